/*
 * Checks the growable arrays and the paired text list by comparing their public counts, capacities
 * and pointers with values worked out by hand. The array tests replay grow and resize steps on a
 * byte array, then push into and copy the other element types. Requests too large to satisfy run
 * in child processes, where the resulting exit can be observed. The list tests share a fixture
 * whose read position carries over from call to call, so the order of reads, restarts and clears
 * within a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/containers.h"
#include "scripted_ui.h"

namespace {

struct Step {
  enum Kind { kGrow, kResize } kind;
  u32 n;
};

// A new capacity is the larger of the needed count and capacity + capacity / 4 + 32. From 100,
// growing by 1 gives 100 + 25 + 32 = 157, while growing by 100 needs 200, which is more than 157
// and is taken exactly.
TEST(GrowArray, GrowsByAQuarterPlus32RaisedToTheNeed) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    u32 count, capacity;
  };
  const Case cases[] = {
      {"empty by 1", {{Step::kGrow, 1}}, 1, 32},
      {"empty by 200", {{Step::kGrow, 200}}, 200, 200},
      {"past 100", {{Step::kGrow, 100}, {Step::kGrow, 1}}, 101, 157},
      {"past 100 by more than the step", {{Step::kGrow, 100}, {Step::kGrow, 100}}, 200, 200},
      {"within the capacity", {{Step::kGrow, 1}, {Step::kGrow, 31}}, 32, 32},
      {"just past 32", {{Step::kGrow, 1}, {Step::kGrow, 31}, {Step::kGrow, 1}}, 33, 72},
      {"by 0 on empty", {{Step::kGrow, 0}}, 0, 0},
      {"resize shrinks the count only", {{Step::kGrow, 100}, {Step::kResize, 10}}, 10, 100},
      {"resize within the capacity", {{Step::kGrow, 1}, {Step::kResize, 30}}, 30, 32},
      {"resize on empty", {{Step::kResize, 5}}, 5, 32},
      {"resize past the capacity grows", {{Step::kGrow, 10}, {Step::kResize, 50}}, 50, 72},
  };
  for (const Case& c : cases) {
    ByteArray a;
    // Grow takes the number of elements to add, Resize the final count: grow 10 then resize 50
    // ends at 50, not 60.
    for (const Step& s : c.steps) s.kind == Step::kGrow ? a.Grow(s.n) : a.Resize(s.n);
    EXPECT_EQ(a.count, c.count) << c.what;
    EXPECT_EQ(a.capacity, c.capacity) << c.what;
    // The pointer is null exactly when the capacity is 0, so growing an empty array by 0 must not
    // allocate.
    EXPECT_EQ(a.items != nullptr, c.capacity != 0) << c.what;
  }
}

TEST(GrowArray, KeepsItsElementsAcrossGrowthAndResize) {
  OffsetArray a;
  for (u32 i = 0; i < 1000; i++) a.Push(i * 7);
  a.Resize(500);
  u32* storage = a.items;
  a.Resize(900);  // within the capacity: the same block
  EXPECT_EQ(a.items, storage);
  a.Grow(5000);
  ASSERT_EQ(a.count, 5900u);
  // Elements 500 to 899 were dropped by Resize(500) and regained by Resize(900); they keep their
  // old values because shrinking leaves the storage untouched.
  for (u32 i = 0; i < 900; i++) ASSERT_EQ(a[i], i * 7) << i;

  ByteArray b;
  for (int i = 0; i < 300; i++) b.PushByte(static_cast<u8>(i));
  ASSERT_EQ(b.count, 300u);
  for (u32 i = 0; i < 300; i++) ASSERT_EQ(b[i], static_cast<u8>(i));
  b.Clear();
  EXPECT_EQ(b.items, nullptr);
  EXPECT_EQ(b.count, 0u);
  EXPECT_EQ(b.capacity, 0u);
}

// Memory exhaustion is the fatal out-of-memory stop (exit code 8), never a
// wrapped size or a short block.
TEST(GrowArray, ExhaustionEndsTheRunWithCode8) {
  struct Case {
    const char* what;
    void (*grow)();
  };
  const Case cases[] = {
      {"bytes",
       [] {
         ByteArray a;
         a.Grow(0xFFFFFFF0u);
       }},
      {"offsets, size overflows 32 bits",
       [] {
         OffsetArray a;
         // At 4 bytes an element this is 0x100000004 bytes, which would wrap to 4 in 32 bits.
         a.Grow(0x40000001u);
       }},
      {"count overflows",
       [] {
         WideArray a;
         a.Grow(10);
         // 10 + 0xFFFFFFFF wraps to 9, a count that would seem to fit the block already held.
         a.Grow(0xFFFFFFFFu);
       }},
      {"sized wide array", [] { WideArray a(0xF0000000u); }},
  };
  for (const Case& c : cases) {
    // The block runs in a child process, so its exit does not end the loop over the remaining
    // cases.
    EXPECT_EXIT(
        {
          g_ui.Reset();
          c.grow();
        },
        ::testing::ExitedWithCode(8), "")
        << c.what;
  }
}

std::u16string Units(const WideArray& a) { return std::u16string(a.items, a.items + a.count); }

TEST(WideArray, SizedConstructionAndCopy) {
  WideArray sized(5);
  EXPECT_EQ(sized.count, 5u);
  EXPECT_EQ(sized.capacity, 5u);
  ASSERT_NE(sized.items, nullptr);
  for (u32 i = 0; i < 5; i++) sized[i] = static_cast<wchar16>(u'a' + i);
  sized.Grow(1);
  // The sized constructor allocates exactly 5, so the first growth adds a quarter rounded down, 1,
  // and 32, giving 38.
  EXPECT_EQ(sized.capacity, 5u + 1 + 32);
  sized[5] = u'f';

  WideArray copy;
  copy.Grow(3);
  copy.CopyFrom(sized);
  EXPECT_EQ(Units(copy), u"abcdef");
  EXPECT_EQ(copy.capacity, 32u) << "copied into a fresh block";

  copy.CopyFrom(copy);
  EXPECT_EQ(Units(copy), u"abcdef") << "copying onto itself keeps the units";

  WideArray empty;
  copy.CopyFrom(empty);
  EXPECT_EQ(copy.count, 0u);
  EXPECT_EQ(copy.items, nullptr);
}

// "a" with the wide form "A", "b" with none, "c" with "C".
class TextListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Append returns the offset of the narrow string in the shared character block. Each
    // one-letter string takes two bytes with its terminator, hence 0, 2 and 4.
    EXPECT_EQ(list.Append("a", u"A"), 0u);
    EXPECT_EQ(list.Append("b", nullptr), 2u);
    EXPECT_EQ(list.Append("c", u"C"), 4u);
  }
  // The pairs ReadNext yields until it returns false.
  std::vector<std::pair<std::string, std::string>> ReadAll() {
    std::vector<std::pair<std::string, std::string>> out;
    const char* narrow;
    const wchar16* wide;
    while (list.ReadNext(&narrow, &wide)) {
      // Wide forms here are ASCII, so a unit-per-byte copy shows them.
      std::string w = "<none>";
      if (wide) w.assign(wide, wide + std::char_traits<char16_t>::length(wide));
      out.push_back({narrow, w});
    }
    // At the end both pointers are set to null, so a caller never keeps the last pair by mistake.
    EXPECT_EQ(narrow, nullptr);
    EXPECT_EQ(wide, nullptr);
    return out;
  }
  TextList list;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(TextListTest, ReadNextPairsEveryStringWithItsWideForm) {
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(ReadAll(), (Pairs{{"a", "A"}, {"b", "<none>"}, {"c", "C"}}));
  EXPECT_EQ(ReadAll(), Pairs{}) << "stays exhausted";
  list.RestartReading();
  EXPECT_EQ(ReadAll(), (Pairs{{"a", "A"}, {"b", "<none>"}, {"c", "C"}}));
}

TEST_F(TextListTest, SkippedWideFormsStillAdvance) {
  // Reading only the narrow string must also step over its wide form; otherwise "c" would later be
  // paired with "A".
  EXPECT_STREQ(list.ReadNextNarrow(), "a");
  EXPECT_STREQ(list.ReadNextNarrow(), "b");
  EXPECT_EQ(ReadAll(), (Pairs{{"c", "C"}}));
  EXPECT_EQ(list.ReadNextNarrow(), nullptr);
}

TEST_F(TextListTest, AnEmptyWideFormCountsAsNone) {
  list.Append("d", u"");
  // An empty narrow string is a real entry and must not be taken for the end of the list.
  list.Append("", u"E");
  EXPECT_EQ(ReadAll(),
            (Pairs{{"a", "A"}, {"b", "<none>"}, {"c", "C"}, {"d", "<none>"}, {"", "E"}}));
}

TEST_F(TextListTest, ReadNextIntoCopiesAtMostMax) {
  list.ClearAll();
  list.Append("abcdef", u"ABCDEF");
  list.Append("xy", nullptr);

  char narrow[8];
  wchar16 wide[8];
  // The filler shows how far a copy wrote: with a limit of 3, index 3 must still hold '#', so no
  // terminator is added to a cut string.
  std::fill(narrow, narrow + 8, '#');
  std::fill(wide, wide + 8, u'#');
  EXPECT_FALSE(list.ReadNextInto(nullptr, wide, 8));
  ASSERT_TRUE(list.ReadNextInto(narrow, wide, 3)) << "a missing narrow buffer consumed nothing";
  EXPECT_EQ(std::string(narrow, 4), "abc#");
  EXPECT_EQ(std::u16string(wide, 4), u"ABC#");

  ASSERT_TRUE(list.ReadNextInto(narrow, wide, 8));
  EXPECT_STREQ(narrow, "xy");
  EXPECT_EQ(wide[0], 0) << "no wide form: an empty string";
  EXPECT_FALSE(list.ReadNextInto(narrow, wide, 8));

  list.RestartReading();
  ASSERT_TRUE(list.ReadNextInto(narrow, nullptr, 8));
  EXPECT_STREQ(narrow, "abcdef");
}

TEST_F(TextListTest, ClearAllEmptiesAndRestarts) {
  // Moves the read position off the start, so the read of "z" below also proves that ClearAll
  // resets it.
  list.ReadNextNarrow();
  list.ClearAll();
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.chars.items, nullptr);
  EXPECT_EQ(list.wideChars.items, nullptr);
  EXPECT_EQ(list.wideOwners.items, nullptr);
  EXPECT_EQ(ReadAll(), Pairs{});
  EXPECT_EQ(list.Append("z", u"Z"), 0u);
  EXPECT_EQ(ReadAll(), (Pairs{{"z", "Z"}}));
}

// Many strings: the blocks move as they grow, and the pairing holds.
TEST(TextList, ManyStringsKeepTheirPairs) {
  TextList list;
  for (int i = 0; i < 2000; i++) {
    std::string narrow = "name" + std::to_string(i);
    std::u16string wide(narrow.begin(), narrow.end());
    // Both strings die at the end of the round, so the list has to hold its own copies.
    list.Append(narrow.c_str(), i % 3 == 0 ? wide.c_str() : nullptr);
  }
  const char* narrow;
  const wchar16* wide;
  // Reading starts only after the last append, since the pointers handed out lead into blocks that
  // move as they grow.
  for (int i = 0; i < 2000; i++) {
    ASSERT_TRUE(list.ReadNext(&narrow, &wide));
    std::string expected = "name" + std::to_string(i);
    ASSERT_EQ(narrow, expected);
    if (i % 3 == 0) {
      ASSERT_NE(wide, nullptr) << i;
      ASSERT_EQ(std::u16string(wide), std::u16string(expected.begin(), expected.end()));
    } else {
      ASSERT_EQ(wide, nullptr) << i;
    }
  }
  EXPECT_FALSE(list.ReadNext(&narrow, &wide));
}

}  // namespace
