// A writer of LZ streams for tests: symbol by symbol with fixed code lengths
// (main codes 9 bits, distance 6, low-distance and repeat-length 5), beside
// a plain model of what each symbol must produce.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/types.h"

namespace lz_stream {

using Bytes = std::vector<u8>;

constexpr u32 kMainBits = 9, kDistBits = 6, kSmallBits = 5;

struct Slots {
  u32 lengthBase[28], lengthBits[28], distBase[60], distBits[60];
  Slots() {
    u32 base = 0;
    for (u32 s = 0; s < 28; s++) {
      lengthBits[s] = s < 8 ? 0 : s / 4 - 1;
      lengthBase[s] = base;
      base += 1u << lengthBits[s];
    }
    const u32 perBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    base = 0;
    u32 s = 0;
    for (u32 b = 0; b < 19; b++)
      for (u32 k = 0; k < perBits[b]; k++, s++) {
        distBits[s] = b;
        distBase[s] = base;
        base += 1u << b;
      }
  }
  static u32 Find(const u32* base, const u32* bits, u32 n, u32 value) {
    for (u32 s = 0; s < n; s++)
      if (value >= base[s] && value - base[s] < (1u << bits[s])) return s;
    ADD_FAILURE() << "no slot for " << value;
    return 0;
  }
};
inline const Slots kSlots;
constexpr u32 kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr u32 kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Writes symbols and keeps the output they stand for.
struct Stream {
  Bytes bytes;
  u32 bits = 0;
  Bytes expected;  // everything decoded so far, over all items
  u32 recent[4] = {};
  u32 lastDistance = 0, lastLength = 0;
  u32 lowMemo = 0, lowReuse = 0;
  u8 tableLengths[404] = {};

  void Put(u32 value, u32 count) {
    for (u32 i = count; i-- > 0; bits++) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<u8>(0x80 >> (bits % 8));
    }
  }
  void Align() {
    while (bits % 8) Put(0, 1);
  }
  // A table block giving every symbol of a table the same code length; with
  // keep, the lengths are coded as deltas 0 from the previous tables.
  void Tables(bool keep = false) {
    Align();
    Put(0, 1);
    Put(keep, 1);
    for (int i = 0; i < 20; i++) Put(5, 4);  // bit-length symbol c: code c, 5 bits
    u8 lengths[404];
    for (int i = 0; i < 404; i++)
      lengths[i] = i < 299 ? kMainBits : i < 359 ? kDistBits : kSmallBits;
    for (int i = 0; i < 404; i++) Put(keep ? (lengths[i] - tableLengths[i]) & 15 : lengths[i], 5);
    std::copy(lengths, lengths + 404, tableLengths);
    lowMemo = lowReuse = 0;
  }
  void Literal(u8 b) {
    Put(b, kMainBits);
    expected.push_back(b);
  }
  void Copy(u32 length, u32 distance) {
    ASSERT_LE(distance, expected.size()) << "a match before the start";
    for (u32 i = 0; i < length; i++) expected.push_back(expected[expected.size() - distance]);
  }
  void Push(u32 distance) {
    recent[3] = recent[2];
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = distance;
  }
  // reuseLow: code the low bits with symbol 16 (this and the next 15 long
  // matches of slot 10 or more take the remembered low bits).
  void Long(u32 length, u32 distance, bool reuseLow = false) {
    const u32 coded = length - 3 - (distance >= 0x2000) - (distance >= 0x40000);
    const u32 s = Slots::Find(kSlots.lengthBase, kSlots.lengthBits, 28, coded);
    Put(271 + s, kMainBits);
    Put(coded - kSlots.lengthBase[s], kSlots.lengthBits[s]);
    const u32 d = Slots::Find(kSlots.distBase, kSlots.distBits, 60, distance - 1);
    Put(d, kDistBits);
    const u32 extra = distance - 1 - kSlots.distBase[d], n = kSlots.distBits[d];
    if (d >= 10) {
      if (n > 4) Put(extra >> 4, n - 4);
      if (lowReuse > 0) {
        EXPECT_EQ(extra & 15, lowMemo) << "a reused low part must match";
        lowReuse--;
      } else if (reuseLow) {
        EXPECT_EQ(extra & 15, lowMemo);
        Put(16, kSmallBits);
        lowReuse = 15;
      } else {
        Put(extra & 15, kSmallBits);
        lowMemo = extra & 15;
      }
    } else {
      Put(extra, n);
    }
    Push(distance);
    lastDistance = distance;
    lastLength = length;
    Copy(length, distance);
  }
  void Short(u32 distance) {
    u32 k = 7;
    while (distance - 1 < kShortBase[k]) k--;
    Put(263 + k, kMainBits);
    Put(distance - 1 - kShortBase[k], kShortBits[k]);
    Push(distance);
    lastDistance = distance;
    lastLength = 2;
    Copy(2, distance);
  }
  void Rep(u32 i, u32 length) {
    Put(259 + i, kMainBits);
    const u32 s = Slots::Find(kSlots.lengthBase, kSlots.lengthBits, 28, length - 2);
    Put(s, kSmallBits);
    Put(length - 2 - kSlots.lengthBase[s], kSlots.lengthBits[s]);
    const u32 distance = recent[i];
    for (u32 k = i; k > 0; k--) recent[k] = recent[k - 1];
    recent[0] = distance;
    lastDistance = distance;
    lastLength = length;
    Copy(length, distance);
  }
  void Repeat() {
    Put(258, kMainBits);
    Copy(lastLength, lastDistance);
  }
  // A filter block for a new program whose check byte fails (every filter
  // machine runs it as a lone return), over the stretch start bytes ahead,
  // length long; codeSize 0 makes the block damaged.
  void Filter(u32 start, u32 length, u32 codeSize = 2) {
    Stream body;
    auto number = [&](u32 v) {
      if (v < 16) {
        body.Put(0, 2);
        body.Put(v, 4);
      } else if (v < 256) {
        body.Put(1, 2);
        body.Put(v, 8);
      } else {
        body.Put(2, 2);
        body.Put(v, 16);
      }
    };
    number(0);  // program number 0: all programs cleared, program 0 anew
    number(start);
    number(length);
    number(codeSize);
    for (u32 i = 0; i < codeSize; i++) body.Put(i == 0 ? 1 : 0, 8);
    const Bytes block = body.Take();
    Put(257, kMainBits);
    ASSERT_LE(block.size(), 6u);
    Put(0xA0 | static_cast<u32>(block.size() - 1), 8);
    for (u8 b : block) Put(b, 8);
  }
  void EndItem(bool newTables) {
    Put(256, kMainBits);
    Put(0, 1);
    Put(newTables, 1);
  }
  void NewTables(bool keep) {
    Put(256, kMainBits);
    Put(1, 1);
    Tables(keep);
  }
  // The packed bytes of the item written since the last Take.
  Bytes Take() {
    Align();
    Bytes out;
    out.swap(bytes);
    bits = 0;
    return out;
  }
};

}  // namespace lz_stream
