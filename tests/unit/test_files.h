// Files and folders for tests that work on disk.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/crc32.h"
#include "platform/types.h"

namespace test_files {

using Bytes = std::vector<u8>;

// A fresh folder under the system's temporary folder, named stem-XXXXXX.
inline std::string MakeTempDir(const char* stem) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder " << pattern;
  return pattern;
}

// Deterministic bytes that compress badly and differ by seed.
inline Bytes Pattern(usize size, u32 seed) {
  Bytes bytes(size);
  for (usize i = 0; i < size; i++) {
    seed = seed * 1103515245 + 12345;
    bytes[i] = static_cast<u8>(seed >> 16);
  }
  return bytes;
}

// The standard CRC-32 of the bytes.
inline u32 Crc(const Bytes& b) { return Crc32Update(0xFFFFFFFF, b.data(), b.size()) ^ 0xFFFFFFFF; }

inline Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace test_files
