// One LZ decoder over a series of items, as the files of a solid archive
// reach it: each item's packed bytes are a file of their own in a temporary
// folder, read through an ArchiveReader into memory.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_reader.h"
#include "test_files.h"
#include "unpack/lz_decoder.h"
#include "unpack/unpack_io.h"

class ItemDecoder {
 public:
  explicit ItemDecoder(const char* stem) : dir(test_files::MakeTempDir(stem)) {}
  ~ItemDecoder() {
    reader.CloseFile();
    std::filesystem::remove_all(dir);
  }
  ItemDecoder(const ItemDecoder&) = delete;
  ItemDecoder& operator=(const ItemDecoder&) = delete;

  // The bytes the item gives, at most itemSize + 64 of them.
  std::vector<u8> Decode(const std::vector<u8>& packed, i64 itemSize, bool solid,
                         int version = 29) {
    const std::string path = dir + "/item" + std::to_string(items++);
    test_files::WriteAll(path, packed);
    reader.CloseFile();
    EXPECT_TRUE(reader.OpenExisting(path.c_str(), nullptr));
    io.Reset();
    io.AttachFiles(&reader, nullptr);
    io.packedLeft = static_cast<i64>(packed.size());
    std::vector<u8> out(static_cast<usize>(itemSize) + 64);
    io.SetMemoryOutput(out.data(), static_cast<u32>(out.size()));
    decoder.SetItemSize(itemSize);
    decoder.DecodeItem(version, solid);
    out.resize(out.size() - io.memLeft);
    return out;
  }
  u32 Crc() const { return io.outputCrc ^ 0xFFFFFFFF; }

  const std::string dir;
  ArchiveReader reader;
  UnpackIO io;
  LzDecoder decoder{&io};

 private:
  int items = 0;
};
