// Files held in memory for fuzz targets. memory_files.cpp defines every
// handle call of platform/os_file.h, so a target that links it ahead of the
// engine gets this file layer in place of the system's (the POSIX object is
// then never pulled from the library): DiskFile, the reader and the
// extraction run unchanged above it, with no system call per input.
//
// Only handles live here. Names (folders, attributes, searches, deletion)
// still reach the real file system, where no file of this layer exists.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace memory_files {

// Data kept of a file written here; what goes beyond is counted, not kept,
// so that output a hostile header asks for cannot exhaust memory.
constexpr size_t kKeptBytes = size_t{1} << 20;

// Makes or replaces the file name with the given bytes.
void Put(const std::string& name, const uint8_t* data, size_t size);
// Drops every file; the open handles must all be closed by then.
void Clear();
// The kept bytes of a file, or null.
const std::vector<uint8_t>* Find(const std::string& name);
// Names of the files created through the handle calls since the last Clear.
std::vector<std::string> CreatedNames();
// Handles not closed yet.
int OpenCount();

}  // namespace memory_files
