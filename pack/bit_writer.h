// Bit output for the LZ stream: fields most significant bit first, as the
// decoder's 16-bit look-ahead takes them.
#pragma once
#include <vector>

#include "platform/types.h"

class BitWriter {
 public:
  // The low `count` bits of value, count at most 32.
  void Put(u32 value, u32 count) {
    acc = (acc << count) | (value & (count == 32 ? ~0u : (1u << count) - 1));
    pending += count;
    while (pending >= 8) {
      pending -= 8;
      bytes.push_back(static_cast<u8>(acc >> pending));
    }
  }
  // Zero bits up to the next byte boundary.
  void Align() {
    if (pending) Put(0, 8 - pending);
  }
  u64 BitCount() const { return bytes.size() * 8ull + pending; }
  // The whole bytes written so far, removed from the writer; the bits of an
  // unfinished byte stay.
  void TakeBytes(std::vector<u8>& out) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    bytes.clear();
  }

 private:
  u64 acc = 0;  // the last `pending` bits are not yet in bytes
  u32 pending = 0;
  std::vector<u8> bytes;
};
