// What kez a leaves out (-x, --exclude-from). A pattern holds '*' (any run
// of characters but '/') and '?' (one character but '/'), matched against
// the path as stored ("dir/sub/name", '/' between folders, letter case as
// it is). A pattern without '/' is matched against every component: "*.o"
// leaves out every .o file, ".git" every folder of that name with all it
// holds. A pattern with '/' is matched against the stored path from its
// start, and also leaves out everything below a folder it matches.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "pack/archive_writer.h"

bool GlobMatch(std::string_view pattern, std::string_view text);
bool Excluded(const std::vector<std::string>& patterns, std::string_view storedPath);

// The path an entry gets in the archive, '/' between folders.
std::string StoredPath(const ArchiveEntry& entry);

// Drops the entries the patterns leave out.
void ApplyExcludes(const std::vector<std::string>& patterns, std::vector<ArchiveEntry>& entries);

// The patterns of a file, one a line (empty lines passed over, a CR before
// the line end dropped). False with *reason.
bool ReadPatternFile(const std::string& file, std::vector<std::string>* patterns,
                     std::string* reason);
