/*
 * Walks the named paths and builds the flat list of entries to archive. AddPath settles the stored
 * name of a named path, Add vets one item and records it, and AddContents lists a folder and calls
 * Add for its children, so the two recurse down the tree. Each returns false only after Error has
 * set list.error, and that false unwinds the whole walk; a warning lets it go on.
 */
#include "pack/input_list.h"

#include <algorithm>
#include <map>
#include <string>

#include "pack/host_file.h"
#include "ui/report.h"

namespace fs = std::filesystem;

namespace {

// Holds a reference to the caller's skip list, so it must not outlive the call that made it. One
// instance serves all paths, since names has to catch clashes between them.
class Collector {
 public:
  Collector(const std::vector<fs::path>& skip, bool strict, std::atomic<u64>* found)
      : skip(skip), strict(strict), found(found) {}

  bool AddPath(const fs::path& path) {
    HostFileInfo info;
    std::string reason;
    if (!ExamineHostFile(path, &info, &reason)) return Error(path, reason, kExitOpen);
    // "dir/" names dir; "dir/." and a root name what they hold.
    fs::path last = path.filename();
    if (last.empty()) last = path.lexically_normal().parent_path().filename();
    if (last.empty() || last == "." || last == "..") {
      // An empty prefix puts the children at the top level of the archive.
      if (info.kind == HostKind::kDirectory) return AddContents(path, "");
      return Add(path, info, "");
    }
    std::optional<std::string> name = PathToUtf8(last);
    if (!name) return Error(path, "its name cannot be stored: it is not valid Unicode", kExitFatal);
    return Add(path, info, *name);
  }

  InputList list;

 private:
  bool Error(const fs::path& path, std::string reason, int exitCode) {
    list.error = Problem{DisplayPath(path), std::move(reason), exitCode};
    return false;
  }
  void Warn(const fs::path& path, std::string reason) {
    list.warnings.push_back({DisplayPath(path), std::move(reason), kExitWarning});
  }

  bool Skipped(const fs::path& path) const {
    for (const fs::path& s : skip) {
      std::error_code ec;
      // Compares the files themselves, not the spelling of their paths; a comparison that fails
      // counts as no match.
      if (fs::equivalent(path, s, ec)) return true;
    }
    return false;
  }

  bool Add(const fs::path& path, const HostFileInfo& info, const std::string& name) {
    if (info.kind == HostKind::kLink) {
      Warn(path, "symbolic link, not followed and not stored");
      return true;
    }
    if (info.kind == HostKind::kOther || name.empty()) {
      Warn(path, "neither a file nor a folder, not stored");
      return true;
    }
#ifndef _WIN32
    if (name.find('\\') != std::string::npos)
      return Error(path, "its name holds a '\\', which the archive takes for a folder separator",
                   kExitFatal);
#endif
    if (info.kind == HostKind::kFile && !skip.empty() && Skipped(path)) return true;
    // Named paths a/x and b/x both want x, so the second is refused with the first named in the
    // message.
    auto [taken, fresh] = names.emplace(name, DisplayPath(path));
    if (!fresh)
      return Error(path, "would be stored under the same name as " + taken->second, kExitFatal);
    ArchiveEntry entry;
    DescribeHostEntry(info, name, entry.fields);
    entry.source = path;
    entry.display = DisplayPath(path);
    list.entries.push_back(std::move(entry));
    if (found) ++*found;
    // Pushed before this descent, the folder's entry precedes its contents.
    return info.kind != HostKind::kDirectory || AddContents(path, name);
  }

  bool AddContents(const fs::path& folder, const std::string& prefix) {
    struct Child {
      std::string name;
      fs::path path;
    };
    std::vector<Child> children;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An error from opening or advancing ends the loop; children read up to then are dropped, not
    // stored in part.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& path = it->path();
      std::optional<std::string> name = PathToUtf8(path.filename());
      if (!name)
        return Error(path, "its name cannot be stored: it is not valid Unicode", kExitFatal);
      children.push_back({std::move(*name), path});
    }
    if (ec && !strict) {
      Warn(folder, "cannot read the folder: " + ec.message() + "; its contents are not stored");
      return true;
    }
    if (ec) return Error(folder, "cannot read the folder: " + ec.message(), kExitOpen);
    // Directory order depends on the file system; sorting makes the list repeatable.
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.name < b.name; });
    for (const Child& c : children) {
      HostFileInfo info;
      std::string reason;
      if (!ExamineHostFile(c.path, &info, &reason)) {
        if (strict) return Error(c.path, reason, kExitOpen);
        Warn(c.path, reason + "; not stored");
        continue;
      }
      if (!Add(c.path, info, prefix.empty() ? c.name : prefix + "/" + c.name)) return false;
    }
    return true;
  }

  const std::vector<fs::path>& skip;
  const bool strict;
  std::atomic<u64>* const found;
  std::map<std::string, std::string> names;  // archive name -> the input that has it
};

}  // namespace

InputList CollectInputs(const std::vector<fs::path>& paths, const std::vector<fs::path>& skip,
                        bool strict, std::atomic<u64>* found) {
  Collector c(skip, strict, found);
  for (const fs::path& p : paths)
    if (!c.AddPath(p)) break;
  // A partial list is emptied so that it cannot be written by mistake; warnings stay.
  if (c.list.error) c.list.entries.clear();
  return std::move(c.list);
}
