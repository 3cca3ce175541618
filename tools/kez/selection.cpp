/*
 * Decides which collected entries are dropped before archiving. ApplyExcludes turns each entry
 * into its stored path, Excluded cuts that path into the candidates a pattern may match, and
 * GlobMatch compares one candidate with one pattern. ReadPatternFile adds patterns to the same
 * kind of list from a file.
 */
#include "tools/kez/selection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "tools/kez/support.h"

bool GlobMatch(std::string_view pattern, std::string_view text) {
  // Iterative, with one point to go back to: the last '*'. Linear in
  // practice, at worst pattern length times text length.
  usize p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes nothing. For "*.o" against "a.b.o" the match fails at 'a' and again
      // after the first dot, and each time the star takes one character more, until ".o" fits the
      // end.
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && text[t] != '/' &&
               (pattern[p] == '?' || pattern[p] == text[t])) {
      p++, t++;
    } else if (p < pattern.size() && pattern[p] == '/' && text[t] == '/') {
      // A slash is matched by a slash alone, neither by '?' nor by a star, which is why the retry
      // below gives up when the star would have to take one.
      p++, t++;
    } else if (starP != std::string_view::npos && text[starT] != '/') {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  return p == pattern.size();
}

bool Excluded(const std::vector<std::string>& patterns, std::string_view path) {
  for (std::string_view pattern : patterns) {
    while (pattern.substr(0, 2) == "./") pattern.remove_prefix(2);
    while (pattern.size() > 1 && pattern.back() == '/') pattern.remove_suffix(1);
    if (pattern.empty()) continue;
    // Tested after the trimming, so "build/" counts as a pattern without '/' and is tried against
    // components at any depth.
    const bool anchored = pattern.find('/') != std::string_view::npos;
    // Every component (unanchored) or every leading run of components
    // (anchored, so that a folder takes what is below it).
    usize start = 0;
    for (;;) {
      const usize end = std::min(path.find('/', start), path.size());
      // For "dir/sub/name" the anchored candidates are "dir", "dir/sub" and the whole path; the
      // others are "dir", "sub" and "name".
      const std::string_view candidate =
          anchored ? path.substr(0, end) : path.substr(start, end - start);
      if (GlobMatch(pattern, candidate)) return true;
      if (end == path.size()) break;
      start = end + 1;
    }
  }
  return false;
}

std::string StoredPath(const ArchiveEntry& entry) {
  std::string path;
  const std::u16string& wide = entry.fields.unicodeName;
  if (wide.empty()) {
    path = entry.fields.oemName;
  } else {
    path = Utf8Of(wide);
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

void ApplyExcludes(const std::vector<std::string>& patterns, std::vector<ArchiveEntry>& entries) {
  if (patterns.empty()) return;
  std::erase_if(entries, [&](const ArchiveEntry& e) { return Excluded(patterns, StoredPath(e)); });
}

// Adds to the list without clearing it. Lines are taken literally, blanks included, and those read
// before a failure stay in the list.
bool ReadPatternFile(const std::string& file, std::vector<std::string>* patterns,
                     std::string* reason) {
  std::ifstream in(ArgumentPath(file), std::ios::binary);
  if (!in) {
    *reason = "cannot open: " + std::string(std::strerror(errno));
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) patterns->push_back(line);
  }
  if (in.bad()) {
    *reason = "cannot read: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}
