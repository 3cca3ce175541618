// The entries an archive gets from the paths named on the command line.
//
// Each path goes in under its last component: "some/dir" gives the entry
// "dir" and below it "dir\...", folders recursively, each folder's entries
// sorted by the bytes of their UTF-8 names, a folder before its contents. A
// path whose last component is "." or ".." (or a root) gives its contents
// without an entry of its own. Symbolic links are not followed and, like
// devices, pipes and sockets, are passed over with a warning.
#pragma once
#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>

#include "pack/archive_writer.h"

struct InputList {
  std::vector<ArchiveEntry> entries;
  std::vector<Problem> warnings;
  std::optional<Problem> error;  // set: the list is incomplete and must not be written
};

// skip: files left out wherever they turn up (the archive's own volumes,
// when an older version of it lies among the inputs). strict: a folder that
// cannot be read, or an entry of one that cannot be examined (gone since it
// was listed), ends the collection; otherwise it is left out with a warning.
// A path named in paths that cannot be examined ends it either way.
// found, when given, counts the entries as they are listed, for a display
// that another thread draws.
InputList CollectInputs(const std::vector<std::filesystem::path>& paths,
                        const std::vector<std::filesystem::path>& skip = {}, bool strict = true,
                        std::atomic<u64>* found = nullptr);
