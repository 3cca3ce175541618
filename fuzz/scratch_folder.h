// A fresh folder for a fuzz target's files, in memory where the system has
// it (/dev/shm), removed when the process ends.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::filesystem::path MakeScratchFolder(const char* stem) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path shm = "/dev/shm";
  const fs::path base = fs::is_directory(shm, ec) ? shm : fs::temp_directory_path();
  std::string folder = (base / (std::string(stem) + "-XXXXXX")).string();
  if (!mkdtemp(folder.data())) std::abort();
  static std::string made;
  made = folder;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(made, ignored);
  });
  return folder;
}
