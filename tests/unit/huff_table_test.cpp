// Canonical Huffman tables: built from code-length sets, decoded against
// bit strings written with the canonical codes of the same lengths.
#include "unpack/huff_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "unpack/bit_reader.h"

namespace {

using Bytes = std::vector<u8>;

struct BitString {
  Bytes bytes;
  u32 bits = 0;
  void Put(u32 code, u32 length) {
    for (u32 i = length; i-- > 0;) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((code >> i) & 1) bytes.back() |= static_cast<u8>(0x80 >> (bits % 8));
      bits++;
    }
  }
};

// The canonical code of every symbol: by length, then by value.
std::vector<u32> CanonicalCodes(const std::vector<u8>& lengths) {
  std::vector<u32> codes(lengths.size());
  u32 code = 0;
  for (u32 l = 1; l <= 15; l++) {
    for (usize s = 0; s < lengths.size(); s++)
      if (lengths[s] == l) codes[s] = code++;
    code <<= 1;
  }
  return codes;
}

HuffTable Built(const std::vector<u8>& lengths) {
  HuffTable t;
  t.Build(lengths.data(), static_cast<u32>(lengths.size()));
  return t;
}

struct Decoded {
  u32 symbol;
  i32 consumed;
};
Decoded LookupIn(const HuffTable& t, const Bytes& bytes) {
  BitReader r;
  r.Load(bytes.data(), static_cast<u32>(bytes.size()));
  const u32 symbol = t.Lookup(r);
  return {symbol, r.bytePos * 8 + r.bitOffset};
}

TEST(HuffTable, BuildsTheLimitsAndPositions) {
  // Two codes of length 2, two of 3, four of 4: 00 01 100 101 1100..1111.
  const HuffTable t = Built({4, 2, 3, 0, 4, 2, 3, 4, 4, 0});
  EXPECT_EQ(t.symbolCount, 10u);
  const u32 limits[16] = {0,      0,      0x8000, 0xC000, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                          0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  const u32 positions[16] = {0, 0, 0, 2, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  for (int l = 0; l < 16; l++) {
    EXPECT_EQ(t.limit[l], limits[l]) << l;
    EXPECT_EQ(t.position[l], positions[l]) << l;
  }
  const u32 symbols[] = {1, 5, 2, 6, 0, 4, 7, 8, 0, 0};
  for (int i = 0; i < 10; i++) EXPECT_EQ(t.symbols[i], symbols[i]) << i;
}

TEST(HuffTable, EdgeCases) {
  struct Case {
    const char* what;
    std::vector<u8> lengths;
    Bytes input;
    Decoded expected;
  };
  const Case cases[] = {
      {"no codes at all", std::vector<u8>(20, 0), {0x12, 0x34, 0x56}, {0, 15}},
      {"two of length 1, bit 0", {1, 1}, {0x00, 0x00}, {0, 1}},
      {"two of length 1, bit 1", {1, 1}, {0xFF, 0xFF}, {1, 1}},
      {"one code: its 0 bit", {0, 0, 1}, {0x00}, {2, 1}},
      {"one code: past it", {0, 0, 1}, {0x80}, {0, 15}},
      // Lengths count by their low 4 bits: 17 is 1, 16 is none.
      {"lengths above 15", {17, 16, 1}, {0x80}, {2, 1}},
      // More codes than fit: no crash, a symbol of the alphabet.
      {"over-subscribed", {1, 1, 1, 1}, {0xFF, 0xFF}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = LookupIn(Built(c.lengths), c.input);
    EXPECT_EQ(d.symbol, c.expected.symbol);
    EXPECT_EQ(d.consumed, c.expected.consumed);
  }
}

// Complete codes of the LZ decoder's alphabet sizes, lengths up to 15,
// each decoded symbol after symbol from one bit string.
TEST(HuffTable, DecodesCanonicalCodes) {
  std::mt19937 random(1);
  for (u32 n : {2u, 17u, 20u, 28u, 60u, 299u}) {
    for (int round = 0; round < 20; round++) {
      SCOPED_TRACE(testing::Message() << n << " symbols, round " << round);
      // Split a full code space: start from one code of length 0 and
      // lengthen leaves at random, at most to 15.
      std::vector<u8> leaves = {0};
      while (leaves.size() < n) {
        usize pick = random() % leaves.size();
        if (leaves[pick] == 15) continue;
        leaves[pick]++;
        leaves.push_back(leaves[pick]);
      }
      std::vector<u8> lengths(n + 5, 0);  // some symbols without a code
      std::vector<usize> slots(lengths.size());
      for (usize i = 0; i < slots.size(); i++) slots[i] = i;
      std::shuffle(slots.begin(), slots.end(), random);
      for (usize i = 0; i < n; i++) lengths[slots[i]] = leaves[i];
      if (lengths.size() > kHuffMaxSymbols) lengths.resize(kHuffMaxSymbols);
      const std::vector<u32> codes = CanonicalCodes(lengths);

      BitString s;
      std::vector<u32> sent;
      for (int k = 0; k < 200; k++) {
        u32 symbol = random() % lengths.size();
        if (lengths[symbol] == 0) continue;
        s.Put(codes[symbol], lengths[symbol]);
        sent.push_back(symbol);
      }
      const HuffTable t = Built(lengths);
      BitReader r;
      r.Load(s.bytes.data(), static_cast<u32>(s.bytes.size()));
      for (u32 symbol : sent) ASSERT_EQ(t.Lookup(r), symbol);
      EXPECT_EQ(static_cast<u32>(r.bytePos * 8 + r.bitOffset), s.bits);
    }
  }
}

}  // namespace

namespace {

// The quick table agrees with the search over the limits for every 16-bit
// look-ahead, in symbol and in length, whatever the lengths are.
TEST(HuffTable, QuickTableAgreesWithTheSearchEverywhere) {
  std::mt19937 random(7);
  struct Set {
    std::string what;
    std::vector<u8> lengths;
  };
  std::vector<Set> sets = {
      {"all zero", std::vector<u8>(299, 0)},
      {"one code", {0, 0, 0, 1}},
      {"one code of 15 bits", {0, 15, 0}},
      {"two of length 1", {1, 1}},
      {"all 15 bits", std::vector<u8>(299, 15)},
      {"all 9 bits (incomplete)", std::vector<u8>(299, 9)},
      {"all 8 bits (over-subscribed)", std::vector<u8>(299, 8)},
      {"all 1 bit (over-subscribed)", std::vector<u8>(60, 1)},
      {"lengths 1..15 once each", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}},
      {"a 10-bit boundary", {10, 10, 10, 11, 11, 12}},
  };
  const u32 sizes[] = {20, 17, 28, 60, 299};
  for (int round = 0; round < 60; round++) {
    const u32 n = sizes[round % 5];
    std::vector<u8> lengths(n);
    // Random lengths (mostly invalid codes), and complete codes as a
    // canonical encoder would make them.
    if (round % 2) {
      for (u8& l : lengths) l = static_cast<u8>(random() % 16);
    } else {
      std::vector<u8> leaves = {0};
      while (leaves.size() < n) {
        usize pick = random() % leaves.size();
        if (leaves[pick] == 15) continue;
        leaves[pick]++;
        leaves.push_back(leaves[pick]);
      }
      std::shuffle(leaves.begin(), leaves.end(), random);
      lengths = leaves;
    }
    sets.push_back({"random set " + std::to_string(round), lengths});
  }
  for (const Set& set : sets) {
    SCOPED_TRACE(set.what);
    const HuffTable t = Built(set.lengths);
    int mismatches = 0;
    for (u32 v = 0; v < 0x10000 && mismatches < 3; v++) {
      u32 quickLength = 0, searchLength = 0;
      const u32 quick = t.Decode(v, &quickLength);
      const u32 search = t.Search(v, &searchLength);
      if (quick != search || quickLength != searchLength) {
        ADD_FAILURE() << "look-ahead " << v << ": quick " << quick << "/" << quickLength
                      << ", search " << search << "/" << searchLength;
        mismatches++;
      }
    }
  }
}

}  // namespace
