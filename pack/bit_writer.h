// Bit output for the LZ stream: fields most significant bit first, as the
// decoder's 16-bit look-ahead takes them.
#pragma once
#include <vector>

#include "platform/types.h"

class BitWriter {
 public:
  // The low `count` bits of value, count at most 32.
  void Put(u32 value, u32 count) {
    acc_ = (acc_ << count) | (value & (count == 32 ? ~0u : (1u << count) - 1));
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      bytes_.push_back(static_cast<u8>(acc_ >> pending_));
    }
  }
  // Zero bits up to the next byte boundary.
  void Align() {
    if (pending_) Put(0, 8 - pending_);
  }
  u64 bitCount() const { return bytes_.size() * 8ull + pending_; }
  // The whole bytes written so far, removed from the writer; the bits of an
  // unfinished byte stay.
  void TakeBytes(std::vector<u8>& out) {
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    bytes_.clear();
  }

 private:
  u64 acc_ = 0;  // the last `pending_` bits are not yet in bytes_
  u32 pending_ = 0;
  std::vector<u8> bytes_;
};
