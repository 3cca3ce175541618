// One LZ decoder over a series of items, as the files of a solid archive
// reach it: each item's packed bytes are read from memory, the output goes
// to memory.
#pragma once
#include <vector>

#include <gtest/gtest.h>

#include "unpack/bit_reader.h"
#include "unpack/lz_decoder.h"
#include "unpack/unpack_io.h"

class ItemDecoder {
 public:
  ItemDecoder() = default;
  ItemDecoder(const ItemDecoder&) = delete;
  ItemDecoder& operator=(const ItemDecoder&) = delete;

  // The bytes the item gives, at most itemSize + 64 of them.
  std::vector<u8> Decode(const std::vector<u8>& packed, i64 itemSize, bool solid,
                         int version = 29) {
    input = MemoryBytes{packed.data(), packed.size()};
    io.Reset();
    std::vector<u8> out(static_cast<usize>(itemSize) + 64);
    io.SetMemoryOutput(out.data(), static_cast<u32>(out.size()));
    decoder.SetItemSize(itemSize);
    decoder.DecodeItem(version, solid);
    // Erased rather than resized: a resize is also a grow, to the compiler.
    out.erase(out.end() - io.memLeft, out.end());
    return out;
  }
  u32 Crc() const { return io.outputCrc ^ 0xFFFFFFFF; }

  MemoryBytes input{nullptr, 0};  // the packed bytes of the item decoded last, those not read
  UnpackIO io;
  LzDecoder decoder{&io, input.Source()};
};
