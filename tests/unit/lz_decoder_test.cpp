// The LZ decoder over bit streams written symbol by symbol (lz_stream.h),
// beside a plain model of what each symbol must produce.
#include "unpack/lz_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "item_decoder.h"
#include "lz_stream.h"
#include "scripted_ui.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

using namespace lz_stream;

class LzDecoderTest : public ::testing::Test, protected ItemDecoder {
 protected:
  void SetUp() override { g_ui.Reset(); }
};

Bytes Tail(const Bytes& all, usize from) { return Bytes(all.begin() + from, all.end()); }
usize Differ(const Bytes& a, const Bytes& b) {
  usize i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  return i;
}

TEST_F(LzDecoderTest, EveryMatchKind) {
  Stream s;
  s.Tables();
  const std::string text = "the quick brown fox jumps over the lazy dog; ";
  for (char c : text) s.Literal(static_cast<u8>(c));
  s.Repeat();  // before any match: nothing
  for (int i = 0; i < 300; i++) s.Literal(static_cast<u8>(i * 7));
  s.Long(10, 300);
  s.Long(3, 1);   // a run: distance below the length
  s.Long(40, 5);  // overlapping copy
  s.Short(1);
  s.Short(33);
  s.Short(200);
  s.Short(256);  // the largest short distance
  s.Repeat();
  s.Rep(0, 4);
  s.Rep(3, 7);  // the oldest distance comes to the front
  s.Rep(2, 2);
  s.Rep(1, 257);  // the longest
  for (int i = 0; i < 5000; i++) s.Literal(static_cast<u8>(i * 3 + i / 256));
  for (u32 d : {11u, 17u, 100u, 1000u, 5000u}) s.Long(5, d);
  s.EndItem(false);
  const Bytes packed = s.Take();
  EXPECT_EQ(Decode(packed, static_cast<i64>(s.expected.size()), false), s.expected);
  EXPECT_EQ(decoder.ProducedCount(), static_cast<i64>(s.expected.size()));
}

// Far distances lengthen the match by one from 0x2000 and by two from
// 0x40000; the window holds the whole 4 MiB.
TEST_F(LzDecoderTest, FarDistancesAndTheWholeWindow) {
  Stream s;
  s.Tables();
  for (int i = 0; i < 256; i++) s.Literal(static_cast<u8>(i ^ 0x5A));
  while (s.expected.size() < 0x400000 + 1000) s.Long(255, 256);
  for (u32 d : {0x1FFFu, 0x2000u, 0x3FFFFu, 0x40000u, 0x3FFFFFu, 0x400000u})
    for (u32 length : {3u, 5u, 255u}) s.Long(length + (d >= 0x2000) + (d >= 0x40000), d);
  s.EndItem(false);
  const Bytes packed = s.Take();
  const Bytes out = Decode(packed, static_cast<i64>(s.expected.size()), false);
  ASSERT_EQ(out.size(), s.expected.size());
  EXPECT_TRUE(out == s.expected);
}

TEST_F(LzDecoderTest, LowDistanceSymbol16ReusesTheLowBitsSixteenTimes) {
  Stream s;
  s.Tables();
  for (int i = 0; i < 2000; i++) s.Literal(static_cast<u8>(i * 13 + i / 7));
  s.Long(4, 0x123 + 1);  // slot 10 or more: low bits 3 coded
  s.Long(4, 0x563 + 1, true);
  for (u32 k = 0; k < 15; k++) s.Long(5, 0x103 + 0x10 * k + 1);  // no low code
  s.Long(6, 0x18 + 1);   // a slot below 10 takes no part in it
  s.Long(4, 0x777 + 1);  // coded again
  s.EndItem(false);
  const Bytes packed = s.Take();
  EXPECT_EQ(Decode(packed, static_cast<i64>(s.expected.size()), false), s.expected);
}

// Lengths coded as deltas: bit 14 set and deltas 0 keep the tables; bit 14
// clear and all zero lengths give tables in which every look-ahead decodes
// as symbol 0 (a literal 0) of 15 bits.
TEST_F(LzDecoderTest, TableBlocksWithAndWithoutDeltas) {
  Stream s;
  s.Tables();
  s.Literal('a');
  s.NewTables(true);
  s.Literal('b');
  s.Long(3, 1);
  s.NewTables(false);
  s.Literal('c');
  s.EndItem(false);
  Bytes packed = s.Take();
  EXPECT_EQ(Decode(packed, static_cast<i64>(s.expected.size()), false), s.expected);

  Stream zero;
  zero.Tables();
  zero.Literal('x');
  zero.Put(256, kMainBits);
  zero.Put(1, 1);
  zero.Align();
  zero.Put(0, 2);  // bit 14 clear: absolute lengths
  for (int i = 0; i < 20; i++) zero.Put(5, 4);
  for (int i = 0; i < 404; i++) zero.Put(0, 5);  // all lengths 0
  const u32 tail = 15 * 40;
  for (u32 i = 0; i < tail; i++) zero.Put(0, 1);
  packed = zero.Take();
  const Bytes out = Decode(packed, 1 + 100, false);
  ASSERT_GE(out.size(), 1u + 40);
  EXPECT_EQ(out[0], 'x');
  for (usize i = 1; i < out.size(); i++) ASSERT_EQ(out[i], 0) << i;
}

// The state a solid item starts from is the one the previous item left:
// window, distances, tables; the end-of-item bit says whether tables come.
TEST_F(LzDecoderTest, SolidItemsCarryTheStreamOn) {
  struct Case {
    const char* what;
    bool newTables;
  } cases[] = {{"tables kept (00)", false}, {"new tables asked (01)", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream s;
    s.Tables();
    for (int i = 0; i < 500; i++) s.Literal(static_cast<u8>(i % 97));
    s.Long(20, 300);
    s.Short(7);
    s.EndItem(c.newTables);
    const usize first = s.expected.size();
    const Bytes one = s.Take();
    if (c.newTables) s.Tables();
    s.Rep(1, 30);  // the distance of the first item's long match
    s.Repeat();
    s.Long(100, 560);  // reaches into the first item's bytes
    s.EndItem(false);
    const Bytes two = s.Take();
    EXPECT_EQ(Decode(one, static_cast<i64>(first), false),
              Bytes(s.expected.begin(), s.expected.begin() + first));
    const Bytes second = Decode(two, static_cast<i64>(s.expected.size() - first), true);
    EXPECT_EQ(second.size(), s.expected.size() - first);
    EXPECT_TRUE(second == Tail(s.expected, first))
        << "first difference at " << Differ(second, Tail(s.expected, first));
  }
}

// A solid item after an item that asked for new tables must bring them: the
// same bits read with the old tables give other bytes.
TEST_F(LzDecoderTest, ASolidItemWithoutTheTablesAskedForIsDamaged) {
  Stream s;
  s.Tables();
  s.Literal('a');
  s.EndItem(true);
  const Bytes one = s.Take();
  s.Literal('b');
  s.EndItem(false);
  const Bytes two = s.Take();
  Decode(one, 1, false);
  const Bytes out = Decode(two, 1, true);
  EXPECT_NE(out, Bytes{'b'});
}

// A filter job cuts the output where its stretch begins and writes its
// result there; a damaged filter block ends the item after what came
// before it.
TEST_F(LzDecoderTest, FilterBlocksInTheStream) {
  Stream s;
  s.Tables();
  for (int i = 0; i < 100; i++) s.Literal(static_cast<u8>(i));
  s.Filter(20, 50);
  for (int i = 0; i < 200; i++) s.Literal(static_cast<u8>(i * 3));
  s.Long(30, 250);
  s.EndItem(false);
  Bytes packed = s.Take();
  EXPECT_EQ(Decode(packed, static_cast<i64>(s.expected.size()), false), s.expected);

  Stream bad;
  bad.Tables();
  for (int i = 0; i < 100; i++) bad.Literal(static_cast<u8>(i));
  bad.Filter(20, 50, 0);
  const Bytes before = bad.expected;
  for (int i = 0; i < 100; i++) bad.Literal(7);
  bad.EndItem(false);
  packed = bad.Take();
  EXPECT_EQ(Decode(packed, static_cast<i64>(bad.expected.size()), false), before);
}

TEST_F(LzDecoderTest, OutputStopsAtTheItemSize) {
  Stream s;
  s.Tables();
  for (int i = 0; i < 1000; i++) s.Literal(static_cast<u8>(i));
  s.EndItem(false);
  const Bytes packed = s.Take();
  const Bytes out = Decode(packed, 300, false);
  EXPECT_EQ(out, Bytes(s.expected.begin(), s.expected.begin() + 300));
  EXPECT_EQ(decoder.ProducedCount(), 1000);  // counted before the cap
}

TEST_F(LzDecoderTest, OtherVersionsReadNothing) {
  Stream s;
  s.Tables();
  s.Literal('a');
  s.EndItem(false);
  const Bytes packed = s.Take();
  for (int version : {0, 15, 20, 26, 28, 30, 35, 37, 99}) {
    SCOPED_TRACE(version);
    EXPECT_TRUE(Decode(packed, 1, false, version).empty());
    EXPECT_EQ(input.left, packed.size()) << "nothing read";
  }
  EXPECT_EQ(Decode(packed, 1, false, 36), Bytes{'a'});
}

// A PPM block that cannot start (no model yet, and no reset asked for) ends
// the item; what came before it is written out.
TEST_F(LzDecoderTest, APpmBlockWithoutAModelEndsTheItem) {
  Stream s;
  s.Tables();
  s.Literal('a');
  s.Literal('b');
  s.Put(256, kMainBits);
  s.Put(1, 1);
  s.Align();
  s.Put(0x80, 8);  // PPM, no reset, no escape symbol
  s.Put(0, 32);
  const Bytes packed = s.Take();
  EXPECT_EQ(Decode(packed, 10, false), (Bytes{'a', 'b'}));
  EXPECT_FALSE(decoder.ModelFailed());
}

// Streams cut anywhere or with bits flipped end: no crash, no read outside
// the buffers (the sanitizers watch), output within the item size and a
// wrong CRC for what is wrong.
TEST_F(LzDecoderTest, DamagedStreamsEndCleanly) {
  Stream s;
  s.Tables();
  for (int i = 0; i < 3000; i++) s.Literal(static_cast<u8>(i * 31 / 7));
  for (int i = 0; i < 200; i++) {
    s.Long(3 + i % 200, 1 + (i * 977) % 2900);
    s.Short(1 + i % 250);
    s.Rep(i % 4, 2 + i % 50);
  }
  s.EndItem(false);
  const Bytes packed = s.Take();
  const i64 size = static_cast<i64>(s.expected.size());
  const u32 good = test_files::Crc(s.expected);
  for (usize cut = 0; cut < packed.size(); cut += 1 + cut / 8) {
    const Bytes out = Decode(Bytes(packed.begin(), packed.begin() + cut), size, false);
    EXPECT_LE(out.size(), s.expected.size());
    if (cut + 8 < packed.size()) EXPECT_NE(Crc(), good) << cut;
  }
  std::mt19937 random(3);
  for (int round = 0; round < 300; round++) {
    Bytes bad = packed;
    for (int k = 0; k < 1 + round % 4; k++)
      bad[random() % bad.size()] ^= static_cast<u8>(1 << random() % 8);
    const Bytes out = Decode(bad, size, round % 2);
    EXPECT_LE(out.size(), s.expected.size());
  }
  std::vector<u8> noise(20000);
  for (u8& b : noise) b = static_cast<u8>(random());
  Decode(noise, 1 << 20, false);
}

#if __SIZEOF_POINTER__ == 8
// The 32-bit builds' symbol loop tops its bit register up between the parts
// of a match; any stream must decode alike through both registers. Noise
// after an LZ table header gives tables of every code length up to 15 bits
// (over-subscribed and incomplete ones too) and symbols of every kind with
// their longest codes; the written streams give matches of every kind.
TEST_F(LzDecoderTest, TheNarrowBitRegisterDecodesAsTheWideOne) {
  std::vector<Bytes> streams;
  std::mt19937 random(11);
  for (int round = 0; round < 400; round++) {
    Bytes noise(64 + random() % 4000);
    for (u8& b : noise) b = static_cast<u8>(random());
    noise[0] &= 0x7F;  // an LZ block
    streams.push_back(noise);
  }
  Stream s;
  s.Tables();
  for (int i = 0; i < 2000; i++) s.Literal(static_cast<u8>(i * 13 / 5));
  for (int i = 0; i < 300; i++) {
    s.Long(5 + i % 200, 1 + (i * 104729) % s.expected.size());
    s.Short(1 + i % 256);
    s.Rep(i % 4, 2 + i % 256);
    s.Repeat();
  }
  s.EndItem(false);
  streams.push_back(s.Take());
  // Two decoders, as the window and the filter machine keep what earlier
  // items left, which damaged streams read.
  ItemDecoder wide, narrow;
  narrow.decoder.narrowBits = true;
  usize decoded = 0;
  for (usize i = 0; i < streams.size(); i++) {
    SCOPED_TRACE(i);
    const Bytes a = wide.Decode(streams[i], 1 << 22, false);
    const Bytes b = narrow.Decode(streams[i], 1 << 22, false);
    ASSERT_EQ(b.size(), a.size());
    ASSERT_EQ(Differ(b, a), a.size());
    EXPECT_EQ(narrow.decoder.ProducedCount(), wide.decoder.ProducedCount());
    decoded += a.size();
  }
  EXPECT_GT(decoded, streams.size() * 1000);  // the noise decodes to more than a few symbols
}
#endif

// The decoder builds its distance slots at start-up; they must be the ones
// of the shared definition, which the encoder codes with. Both, and the
// shared length slots, must also agree with the test writer's own
// derivation from the rule (slots per extra-bit count), so that a slip in
// the one definition cannot hide behind both sides using it.
TEST(LzSlotTables, DecoderEncoderAndRuleAgree) {
  const LzSlotTables& built = LzDecoder::SlotTables();
  for (u32 s = 0; s < kLzDistSymbols; s++) {
    SCOPED_TRACE(s);
    EXPECT_EQ(built.distBase[s], kLzDistanceSlots.base[s]);
    EXPECT_EQ(built.distBits[s], kLzDistanceSlots.bits[s]);
    EXPECT_EQ(kLzDistanceSlots.base[s], kSlots.distBase[s]);
    EXPECT_EQ(kLzDistanceSlots.bits[s], kSlots.distBits[s]);
  }
  for (u32 s = 0; s < kLzLengthSlots; s++) {
    SCOPED_TRACE(s);
    EXPECT_EQ(kLzLengthBase[s], kSlots.lengthBase[s]);
    EXPECT_EQ(kLzLengthBits[s], kSlots.lengthBits[s]);
  }
  for (u32 k = 0; k < kLzShortSlots; k++) {
    EXPECT_EQ(kLzShortBase[k], lz_stream::kShortBase[k]);
    EXPECT_EQ(kLzShortBits[k], lz_stream::kShortBits[k]);
  }
}

// Seeds for fuzz/fuzz_lz: written only when TVX_WRITE_LZ_CORPUS names a
// folder. Each is the fuzz target's input: mode byte (bit 0 version 36,
// bit 1 two items, bits 2..6 log2 of the item size), for two items the
// first one's packed length, then the packed bytes.
TEST(LzDecoderFuzzSeeds, Write) {
  const char* folder = getenv("TVX_WRITE_LZ_CORPUS");
  if (!folder) GTEST_SKIP() << "TVX_WRITE_LZ_CORPUS not set";
  auto write = [&](const std::string& name, u8 sizeLog, bool v36, const Bytes& one,
                   const Bytes* two = nullptr) {
    Bytes input = {static_cast<u8>(sizeLog << 2 | (two ? 2 : 0) | v36)};
    if (two) {
      input.push_back(static_cast<u8>(one.size()));
      input.push_back(static_cast<u8>(one.size() >> 8));
    }
    input.insert(input.end(), one.begin(), one.end());
    if (two) input.insert(input.end(), two->begin(), two->end());
    test_files::WriteAll(fs::path(folder) / name, input);
  };
  {
    Stream s;
    s.Tables();
    for (int i = 0; i < 64; i++) s.Literal(static_cast<u8>(i * 5));
    s.Long(10, 60);
    for (int i = 0; i < 40; i++) s.Long(255, 64);
    s.Long(250, 0x2000 + 5);
    s.Short(3);
    s.Rep(2, 9);
    s.Repeat();
    s.NewTables(true);
    s.Long(4, 0x123 + 1);
    s.Long(4, 0x563 + 1, true);
    s.Long(5, 0x113 + 1);
    s.EndItem(false);
    write("every_kind", 16, false, s.Take());
  }
  {
    Stream s;
    s.Tables();
    for (int i = 0; i < 40; i++) s.Literal(static_cast<u8>('a' + i % 26));
    s.EndItem(false);
    const Bytes one = s.Take();
    s.Rep(0, 3);
    s.Long(20, 30);
    s.EndItem(true);
    const Bytes two = s.Take();
    write("solid_pair", 10, true, one, &two);
  }
  {
    Stream s;
    s.Tables();
    for (int i = 0; i < 32; i++) s.Literal(static_cast<u8>(i));
    s.Put(257, kMainBits);  // filter: new program 0, stretch 4..20, bad check byte
    const u8 block[] = {0x00, 0x42, 0x44, 0x00, 0x80, 0x40};
    s.Put(0xA0 | (sizeof(block) - 1), 8);
    for (u8 b : block) s.Put(b, 8);
    for (int i = 0; i < 32; i++) s.Literal(static_cast<u8>(i + 100));
    s.EndItem(false);
    write("filter_block", 12, false, s.Take());
  }
  {
    Stream s;
    s.Tables();
    s.Literal('p');
    s.Put(256, kMainBits);
    s.Put(1, 1);
    s.Align();
    const u8 ppm[] = {0xE5, 0x00, 0x03, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    for (u8 b : ppm) s.Put(b, 8);
    write("ppm_block", 12, false, s.Take());
  }
}

}  // namespace
