// Table blocks as the encoder writes them: the decoder reads back the
// lengths (runs that reach past the last length, long runs, changes against
// the tables before), and the block has the bits its price said.
#include "pack/table_block.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/lz_codes.h"
#include "item_decoder.h"
#include "pack/bit_writer.h"
#include "pack/huffman_builder.h"
#include "pack/lz_symbols.h"

namespace {

using Lengths = std::vector<u8>;

constexpr u32 kTableAt[] = {kMainAt, kDistAt, kLowAt, kRepLenAt, kLzTableLengths};

// Lengths of codes made for the counts, table by table: complete codes, as
// the encoder's are.
Lengths Made(const std::vector<u32>& counts) {
  Lengths out(kLzTableLengths, 0);
  for (int t = 0; t < 4; t++) {
    std::vector<u32> part(counts.begin() + kTableAt[t], counts.begin() + kTableAt[t + 1]);
    const std::vector<u8> l = BuildCodeLengths(part, kLzMaxCodeLength);
    std::copy(l.begin(), l.end(), out.begin() + kTableAt[t]);
  }
  return out;
}

// Letters and the end of block in the main table, as every case needs.
std::vector<u32> Letters() {
  std::vector<u32> c(kLzTableLengths, 0);
  for (u32 b = 'a'; b <= 'z'; b++) c[kMainAt + b] = 10;
  c[kMainAt + kLzEndOfBlock] = 1;
  return c;
}

Lengths LettersOnly() { return Made(Letters()); }

// The last lengths equal and nonzero: a repeat may run past the end.
Lengths EqualTail(u32 tail) {
  std::vector<u32> c = Letters();
  for (u32 i = kLzTableLengths - tail; i < kLzTableLengths; i++) c[i] = 4;
  return Made(c);
}

// Every symbol used as often as the rest of its table: runs far longer
// than one run symbol holds.
Lengths Flat() {
  std::vector<u32> c(kLzTableLengths, 7);
  return Made(c);
}

std::vector<u32> RandomCounts(u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u32> c = Letters();
  for (u32& v : c)
    if (rng() % 3) v += rng() % 1000;
  return c;
}

Lengths Random(u32 seed) { return Made(RandomCounts(seed)); }

// A few counts of Random(seed) changed: most lengths stay.
Lengths Changed(u32 seed) {
  std::vector<u32> c = RandomCounts(seed);
  std::mt19937 rng(seed + 1);
  for (int k = 0; k < 12; k++) c[kMainAt + 'a' + rng() % 26] *= 5;
  return Made(c);
}

void PutMain(BitWriter& w, const Lengths& l, u32 symbol) {
  const std::vector<u8> main(l.begin() + kMainAt, l.begin() + kDistAt);
  w.Put(CanonicalCodes(main)[symbol], l[kMainAt + symbol]);
}

void PutText(BitWriter& w, const Lengths& l, const std::string& text, std::vector<u8>& expected) {
  for (char ch : text) {
    PutMain(w, l, static_cast<u8>(ch));
    expected.push_back(static_cast<u8>(ch));
  }
}

class TableBlockTest : public ::testing::Test, protected ItemDecoder {};

TEST_F(TableBlockTest, DecoderReadsTheLengthsBackAtThePricedBits) {
  const Lengths none(kLzTableLengths, 0);
  struct Case {
    const char* name;
    Lengths previous, lengths;
  };
  const Case cases[] = {
      {"zeros to the end", none, LettersOnly()},
      {"repeat of two past the end", none, EqualTail(2)},
      {"repeat of one past the end", none, EqualTail(1)},
      {"repeat of ten at the end", none, EqualTail(10)},
      {"runs longer than a run symbol", none, Flat()},
      {"random", none, Random(1)},
      {"changes to the tables before", Random(2), Changed(2)},
      {"letters after flat tables", Flat(), LettersOnly()},
      {"from letters to random", LettersOnly(), Random(5)},
      {"the same tables again", Random(6), Random(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    std::vector<u8> expected;
    // The decoder has `previous` first, or nothing.
    if (c.previous != none) {
      WriteTableBlock(w, c.previous.data(), none.data());
      PutText(w, c.previous, "za", expected);
      PutMain(w, c.previous, kLzEndOfBlock);
      w.Put(kLzEndNewTables, 1);
      w.Align();
    }
    const u64 from = w.BitCount();
    WriteTableBlock(w, c.lengths.data(), c.previous.data());
    EXPECT_EQ(w.BitCount() - from, TableBlockBits(c.lengths.data(), c.previous.data()));
    PutText(w, c.lengths, "table", expected);
    PutMain(w, c.lengths, kLzEndOfBlock);
    w.Put(0, 2);  // the item ends, tables not kept
    w.Align();
    std::vector<u8> packed;
    w.TakeBytes(packed);
    EXPECT_EQ(Decode(packed, static_cast<i64>(expected.size()), false), expected);
  }
}

}  // namespace
