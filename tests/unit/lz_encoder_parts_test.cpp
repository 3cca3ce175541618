// The encoder's building blocks against the format: length-limited codes,
// their canonical order as the engine's HuffTable decodes it, the bit
// writer's order, and the slot arithmetic behind every length and distance.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "archive/lz_codes.h"
#include "pack/bit_writer.h"
#include "pack/huffman_builder.h"
#include "pack/lz_symbols.h"
#include "unpack/bit_reader.h"
#include "unpack/huff_table.h"

namespace {

// A complete prefix code sums to exactly 1 << 15: lengths 1, 2, 2 give 16384 + 8192 + 8192 =
// 32768. Length 0 means no code and must not count. The shift needs lengths of at most 15.
u64 KraftUnits(const std::vector<u8>& lengths) {  // in units of 2^-15
  u64 sum = 0;
  for (u8 l : lengths)
    if (l) sum += 1ull << (15 - l);
  return sum;
}

// The size in bits of a message with these counts, code lengths themselves not included.
u64 Cost(const std::vector<u32>& counts, const std::vector<u8>& lengths) {
  u64 c = 0;
  for (usize i = 0; i < counts.size(); i++) c += static_cast<u64>(counts[i]) * lengths[i];
  return c;
}

// Fibonacci counts give Huffman's deepest tree, n - 1 bits for n symbols, which forces a length
// limit to bind. n is at least 2.
std::vector<u32> Fibonacci(usize n) {
  std::vector<u32> f = {1, 1};
  while (f.size() < n) f.push_back(f[f.size() - 1] + f[f.size() - 2]);
  return f;
}

TEST(CodeLengths, CompleteWithinTheLimitAndZeroForUnused) {
  struct Case {
    const char* name;
    std::vector<u32> counts;
    u32 limit;
  };
  std::vector<u32> sparse(299, 0);
  sparse[3] = 5, sparse[256] = 1, sparse[298] = 7;
  std::vector<u32> flat(60, 10);
  // Every case has two or more used symbols, since a lone symbol cannot fill the code space. The
  // tight limit is still feasible: 5 bits offer 32 codes for 20 symbols.
  const Case cases[] = {
      {"two symbols", {0, 4, 0, 9}, 15},
      {"sparse main table", sparse, 15},
      {"flat", flat, 15},
      {"fibonacci needs 29 bits unlimited", Fibonacci(30), 15},
      {"fibonacci under a tight limit", Fibonacci(20), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> lengths = BuildCodeLengths(c.counts, c.limit);
    ASSERT_EQ(lengths.size(), c.counts.size());
    for (usize i = 0; i < lengths.size(); i++) {
      EXPECT_EQ(lengths[i] == 0, c.counts[i] == 0) << i;
      EXPECT_LE(lengths[i], c.limit) << i;
    }
    // Equality checks both sides: a larger sum would make codes collide, a smaller one would leave
    // bit patterns unused.
    EXPECT_EQ(KraftUnits(lengths), 1u << 15);
  }
}

// A lone symbol still gets one bit, as length 0 would mark it unused; half the code space stays
// empty.
TEST(CodeLengths, SingleAndNoSymbol) {
  EXPECT_EQ(BuildCodeLengths({0, 0, 3, 0}, 15), (std::vector<u8>{0, 0, 1, 0}));
  EXPECT_EQ(BuildCodeLengths({0, 0, 0}, 15), (std::vector<u8>{0, 0, 0}));
}

TEST(CodeLengths, OptimalWhenTheLimitDoesNotBind) {
  // Huffman's cost for 1,1,2,3,5,8 (lengths 5,5,4,3,2,1) is 45.
  std::vector<u32> counts = {1, 1, 2, 3, 5, 8};
  EXPECT_EQ(Cost(counts, BuildCodeLengths(counts, 15)), 45u);
  // Where the limit binds, it costs little over the unlimited code.
  std::vector<u32> skew = Fibonacci(24);
  // 24 Fibonacci counts want 23 bits, so 15 binds and 30 does not. The limited code can never be
  // cheaper, and may cost at most 2% more.
  u64 limited = Cost(skew, BuildCodeLengths(skew, 15));
  u64 free = Cost(skew, BuildCodeLengths(skew, 30));
  EXPECT_GE(limited, free);
  EXPECT_LE(limited, free + free / 50);
}

// What the encoder writes with CanonicalCodes and BitWriter, the engine's
// table reads back symbol for symbol.
TEST(CanonicalCodes, DecodeWithTheEnginesTable) {
  std::mt19937 rng(7);
  for (u32 alphabet : {kLzMainSymbols, kLzDistSymbols, kLzLowDistSymbols, kLzBitLenSymbols}) {
    SCOPED_TRACE(alphabet);
    std::vector<u32> counts(alphabet);
    // About a third of the symbols go unused; the others count from 1 up to 32768, skewed enough
    // to mix short and long codes.
    for (u32& c : counts) c = rng() % 3 == 0 ? 0 : 1 + rng() % (1u << (rng() % 16));
    std::vector<u8> lengths = BuildCodeLengths(counts, kLzMaxCodeLength);
    std::vector<u16> codes = CanonicalCodes(lengths);
    std::vector<u32> message;
    for (int i = 0; i < 2000; i++) {
      u32 s = rng() % alphabet;
      // A symbol of length 0 has no code to write, so the message leaves it out.
      if (lengths[s]) message.push_back(s);
    }
    BitWriter w;
    for (u32 s : message) w.Put(codes[s], lengths[s]);
    w.Align();
    std::vector<u8> bytes;
    w.TakeBytes(bytes);
    HuffTable table;
    // The table is given the lengths alone, so it must arrive at the same codes as CanonicalCodes.
    table.Build(lengths.data(), alphabet);
    BitReader reader;
    reader.Load(bytes.data(), static_cast<u32>(bytes.size()));
    // Stops at the first mismatch, because a wrong code length shifts every symbol after it.
    for (usize i = 0; i < message.size(); i++) ASSERT_EQ(table.Lookup(reader), message[i]) << i;
  }
}

TEST(BitWriter, MostSignificantBitFirstAcrossBytes) {
  BitWriter w;
  w.Put(0b101, 3);
  w.Put(0x1FFFF, 17);
  w.Put(0, 0);
  w.Put(0xDEADBEEF, 32);
  // 3 + 17 + 0 + 32 bits; Align then fills the last byte's low four bits with zeros, hence 0xF0.
  EXPECT_EQ(w.BitCount(), 52u);
  w.Align();
  std::vector<u8> b;
  w.TakeBytes(b);
  EXPECT_EQ(b, (std::vector<u8>{0xBF, 0xFF, 0xFD, 0xEA, 0xDB, 0xEE, 0xF0}));
}

TEST(Slots, EveryDistanceFallsInItsSlot) {
  for (u32 v = 0; v < kLzWindowSize; v++) {
    const u32 s = DistanceSlot(v);
    // Checked first, and fatally, because s indexes the slot tables below.
    ASSERT_LT(s, kLzDistSymbols) << v;
    ASSERT_GE(v, kLzDistanceSlots.base[s]) << v;
    // The extra bits must be able to hold the offset from the slot's base.
    ASSERT_LT(v - kLzDistanceSlots.base[s], 1u << kLzDistanceSlots.bits[s]) << v;
  }
}

TEST(Slots, EveryLengthAndShortDistanceFallsInItsSlot) {
  for (u32 v = 0; v < 256; v++) {
    const u32 s = LengthSlot(v);
    ASSERT_LT(s, kLzLengthSlots);
    ASSERT_GE(v, kLzLengthBase[s]) << v;
    ASSERT_LT(v - kLzLengthBase[s], 1u << kLzLengthBits[s]) << v;
    // The same 0..255 range serves the short distances, whose largest, 256, is coded as 255.
    const u32 k = ShortSlot(v);
    ASSERT_LT(k, kLzShortSlots);
    ASSERT_GE(v, kLzShortBase[k]) << v;
    ASSERT_LT(v - kLzShortBase[k], 1u << kLzShortBits[k]) << v;
  }
}

// The code chosen for a copy follows the decoder's history: the last match
// again, a recent distance, a short distance, a long match that holds the
// extra length the far distances demand.
TEST(ChooseCode, FollowsTheHistory) {
  MatchHistory h;
  h.recent = {100, 7, 3000, 50000};
  h.lastDistance = 100;
  h.lastLength = 9;
  struct Case {
    u32 length, distance;
    bool ok;
    TokenKind kind;
    // rep is the index into recent, 0 for the other kinds; codedLength may be less than the length
    // asked for, where the code cannot hold it all.
    u32 rep, codedLength;
  };
  // A long match needs length 3, 4 from 0x2000 and 5 from 0x40000. The same extra explains the two
  // caps: kMaxMatch is reached only at the far distance, and 0x100 stops two short of it.
  const Case cases[] = {
      {9, 100, true, TokenKind::kRepeatLast, 0, 9},
      {10, 100, true, TokenKind::kRepeat, 0, 10},
      {2, 3000, true, TokenKind::kRepeat, 2, 2},
      {300, 50000, true, TokenKind::kRepeat, 3, kMaxRepLength},
      {2, 256, true, TokenKind::kShort, 0, 2},
      {2, 257, false, TokenKind::kShort, 0, 2},
      {3, 0x1FFF, true, TokenKind::kLong, 0, 3},
      {3, 0x2000, false, TokenKind::kLong, 0, 3},
      {4, 0x40000, false, TokenKind::kLong, 0, 4},
      {5, 0x40000, true, TokenKind::kLong, 0, 5},
      {300, 0x40000, true, TokenKind::kLong, 0, kMaxMatch},
      {300, 0x100, true, TokenKind::kLong, 0, kMaxMatch - 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " at " << c.distance);
    LzToken t;
    ASSERT_EQ(ChooseCode(h, c.length, c.distance, &t), c.ok);
    // A refused copy leaves no token to compare; the remaining columns of such a case are not
    // read.
    if (!c.ok) continue;
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.rep, c.rep);
    EXPECT_EQ(t.length, c.codedLength);
  }
}

}  // namespace
