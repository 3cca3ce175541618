// kez u [options] ARCHIVE PATH...: adds the files that are new and replaces
// those that changed (another size or modification time). The entries that
// stay are copied block for block without decoding, as kez d does; what is
// new is coded with the options given (those of kez a) and follows them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/format.h"
#include "pack/archive_writer.h"
#include "pack/host_file.h"
#include "pack/input_list.h"
#include "pack/temp_outputs.h"
#include "tools/kez/add_options.h"
#include "tools/kez/password.h"
#include "tools/kez/selection.h"
#include "tools/kez/support.h"
#include "ui/console/console_ui.h"
#include "ui/report.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

struct Span {
  i64 start, end;
};

// The blocks of an archive: what precedes the first block after the main
// block, each file with its service blocks, and the end block.
struct Layout {
  Span head{0, 0};
  struct File {
    std::u16string key;
    bool directory;
    u64 size;
    TimeRecord modTime;
    std::vector<Span> spans;
  };
  std::vector<File> files;
  std::vector<Span> early;  // service blocks before any file (the comment)
  Span end{0, 0};
};

std::u16string KeyOf(const char* oem, const wchar16* wide) {
  std::u16string key;
  if (wide && wide[0])
    for (const wchar16* p = wide; *p; p++) key += static_cast<char16_t>(*p);
  else
    for (const char* p = oem; *p; p++) key += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return key;
}

std::u16string KeyOf(const EntryFields& f) {
  if (!f.unicodeName.empty()) return f.unicodeName;
  return KeyOf(f.oemName.c_str(), nullptr);
}

bool SameTime(const TimeRecord& a, const TimeRecord& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.remainder == b.remainder;
}

// Reads the layout; a message and false for what kez u and kez d do not change.
bool ReadLayout(const std::string& archive, Layout* layout) {
  std::unique_ptr<ArchiveReader> reader = OpenArchiveForReading(archive);
  if (!reader || !reader->IsOpen()) return false;
  const char* why = nullptr;
  if (g_run.errorCount > 0)
    why = "damaged, so it is left as it is";
  else if (reader->archiveStart > 0)
    why = "an installer: make it anew with kez sfx";
  else if (reader->isSolid)
    why =
        "solid: adding to it means coding it all again, which kez u does not do; make it anew with "
        "kez a";
  else if (reader->encryptedHeaders)
    why = "its headers are encrypted; make it anew with kez a";
  else if (reader->mainBlock.flags & kMainNewNumbering)
    why = "a volume of a set, which kez u does not change";
  bool first = true;
  while (!why) {
    if (reader->ReadBlock() <= 0) {
      why = "ends without an end block, so it is left as it is";
      break;
    }
    if (first) layout->head = {0, reader->blockStart};
    first = false;
    const Span span{reader->blockStart, reader->followingBlock};
    if (reader->currentType == kBlockFile) {
      const FileBlock& b = reader->fileBlock;
      if (b.flags & (kFileContinuedFromPrevious | kFileContinuesInNext)) {
        why = "a volume of a set, which kez u does not change";
        break;
      }
      layout->files.push_back(
          {KeyOf(b.oemName, (b.flags & kFileUnicodeName) ? b.unicodeName : nullptr),
           IsDirectory(b),
           b.unpackedSize64,
           b.modTime,
           {span}});
    } else if (reader->currentType == kBlockService) {
      (layout->files.empty() ? layout->early : layout->files.back().spans).push_back(span);
    } else if (reader->currentType == kBlockEnd) {
      if (reader->endBlock.flags & kEndNextVolume)
        why = "a volume of a set, which kez u does not change";
      layout->end = span;
      break;
    } else {
      (layout->files.empty() ? layout->early : layout->files.back().spans).push_back(span);
    }
    reader->SeekNextBlock();
  }
  if (why) {
    PrintProblem(archive, why);
    SetExitCode(kExitFatal);
    return false;
  }
  return true;
}

bool CopySpans(std::ifstream& in, std::ofstream& out, const std::vector<Span>& spans) {
  std::vector<char> buffer(1 << 20);
  for (const Span& s : spans) {
    in.seekg(s.start);
    for (i64 left = s.end - s.start; left > 0;) {
      const std::streamsize want = static_cast<std::streamsize>(
          left < static_cast<i64>(buffer.size()) ? left : static_cast<i64>(buffer.size()));
      in.read(buffer.data(), want);
      if (in.gcount() != want) return false;
      out.write(buffer.data(), want);
      left -= want;
    }
  }
  return static_cast<bool>(out);
}

int Fail(const fs::path& temp, const std::string& file, const std::string& reason, int code) {
  std::error_code ec;
  fs::remove(temp, ec);
  ForgetTempOutput(temp);
  PrintProblem(file, reason);
  return code;
}

int RunUpdate(const AddSettings& s) {
  ResetErrors();
  g_console.subject = s.archive.c_str();
  g_console.showInfo = false;
  if (s.writer.volumeSize || s.writer.pack.solid || !s.commentFile.empty()) {
    PrintProblem("", "kez u takes no -v, -s or -z: it keeps the archive's own layout and comment");
    return kExitUsage;
  }
  Layout old;
  if (!ReadLayout(s.archive, &old)) return g_errors.exitCode ? g_errors.exitCode : kExitFatal;

  std::map<std::u16string, usize> byKey;
  for (usize i = 0; i < old.files.size(); i++) byKey[old.files[i].key] = i;
  std::vector<fs::path> paths;
  for (const std::string& p : s.paths) paths.push_back(ArgumentPath(p));
  const fs::path target = ArgumentPath(s.archive);
  InputList inputs = CollectInputs(paths, {target}, s.writer.strictInputs);
  for (const Problem& w : inputs.warnings) PrintProblem(w.file, w.reason);
  if (inputs.error) {
    PrintProblem(inputs.error->file, inputs.error->reason);
    return inputs.error->exitCode;
  }
  std::vector<std::string> excludes = s.excludes;
  ApplyExcludes(excludes, inputs.entries);

  std::set<usize> replaced;
  std::vector<ArchiveEntry> fresh;
  int added = 0, changed = 0;
  for (ArchiveEntry& e : inputs.entries) {
    auto it = byKey.find(KeyOf(e.fields));
    const bool directory = (e.fields.flags & kFileDirectoryMask) == kFileDirectoryMask;
    if (it != byKey.end()) {
      const Layout::File& f = old.files[it->second];
      if (directory && f.directory) continue;
      if (!directory && !f.directory && f.size == e.fields.unpackedSize &&
          SameTime(f.modTime, KeptTime(e.fields.modTime, s.writer.times)))
        continue;
      replaced.insert(it->second);
      changed++;
      if (!s.quiet) std::printf("Replacing %s\n", StoredPath(e).c_str());
    } else {
      added++;
      if (!s.quiet) std::printf("Adding %s\n", StoredPath(e).c_str());
    }
    fresh.push_back(std::move(e));
  }
  if (fresh.empty()) {
    if (!s.quiet) std::printf("Nothing to update\n");
    return inputs.warnings.empty() ? kExitSuccess : kExitWarning;
  }

  RemoveOutputOnBreak();
  // The new entries as an archive of their own, whose blocks then follow
  // the old ones.
  fs::path part = target;
  part += ".kez-new";
  fs::path temp = target;
  temp += ".kez-tmp";
  WriterOptions options = s.writer;
  options.encryption = WriteEncryption();
  options.overwrite = true;
  ArchiveWriter writer(options);
  if (!writer.Write(part, fresh)) {
    PrintProblem(writer.Error().file, writer.Error().reason);
    return writer.Error().badSetting ? kExitUsage : writer.Error().exitCode;
  }
  RegisterTempOutput(part);
  for (const Problem& w : writer.Warnings()) PrintProblem(w.file, w.reason);
  Layout appended;
  {
    ResetErrors();
    g_console.subject = nullptr;
    const bool ok = ReadLayout(DisplayPath(part), &appended);
    if (!ok)
      return Fail(part, DisplayPath(part), "the new entries cannot be read back", kExitFatal);
  }

  std::error_code ec;
  fs::remove(temp, ec);
  {
    std::ifstream in(target, std::ios::binary), extra(part, std::ios::binary);
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out)
      return Fail(temp, DisplayPath(temp), std::string("cannot create: ") + std::strerror(errno),
                  kExitCreate);
    RegisterTempOutput(temp);
    bool ok = CopySpans(in, out, {old.head}) && CopySpans(in, out, old.early);
    for (usize i = 0; ok && i < old.files.size(); i++)
      if (!replaced.count(i)) ok = CopySpans(in, out, old.files[i].spans);
    for (const Layout::File& f : appended.files) ok = ok && CopySpans(extra, out, f.spans);
    ok = ok && CopySpans(in, out, {old.end});
    out.close();
    if (!ok || !out) {
      fs::remove(part, ec);
      ForgetTempOutput(part);
      return Fail(temp, s.archive,
                  std::string("cannot write the new archive: ") + std::strerror(errno), kExitWrite);
    }
  }
  fs::remove(part, ec);
  ForgetTempOutput(part);
  if (const int code = ReplaceArchive(temp, target, s.archive)) return code;
  if (!s.quiet) std::printf("%d added, %d replaced\n", added, changed);
  return inputs.warnings.empty() && writer.Warnings().empty() ? kExitSuccess : kExitWarning;
}

}  // namespace

CommandRun DefineUpdate(CLI::App* command) {
  auto settings = std::make_shared<AddSettings>();
  AddArchiveOptions(command, *settings);
  command->add_option("ARCHIVE", settings->archive, "the archive to change")
      ->type_name("")
      ->required()
      ->check(NotStandardStream());
  command->add_option("PATH", settings->paths, "files and folders to add or refresh")
      ->type_name("")
      ->required()
      ->check(NotStandardStream());
  command->footer(
      "A file is replaced when its size or modification time differs from the entry of\n"
      "the same stored name; new files and folders are added after the entries there\n"
      "(paths are stored as kez a stores them). The entries that stay are copied block\n"
      "for block, without decoding; the new ones are coded with the options given\n"
      "(-m, -p, ...). The comment stays. The archive is replaced only when the new one\n"
      "is complete. Refused, with the archive left as it is: solid archives (they would\n"
      "have to be coded again: make them anew with kez a), volume sets, installers,\n"
      "archives with encrypted headers, damaged ones; -v, -s and -z.\n"
      "Exit codes: 0 updated or nothing to do, 1 warning (inputs left out), 2 refused or\n"
      "fatal error, 5 write error, 6 cannot open, 7 bad command line, 9 cannot create,\n"
      "255 user break.");
  return [settings] { return RunUpdate(*settings); };
}
