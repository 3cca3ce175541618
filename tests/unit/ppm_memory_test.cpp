// The PPM heap's accounting: layout, size classes, carving from both ends,
// splitting, merging and the fall-back to the text area. The model's
// output depends on exactly when this heap runs out, so the offsets are
// checked to the unit.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "unpack/ppm_memory.h"

namespace {

constexpr u32 kUnit = kPpmUnitSize;

std::unique_ptr<PpmMemory> Heap(u32 megabytes) {
  auto m = std::make_unique<PpmMemory>();
  EXPECT_TRUE(m->Reserve(megabytes));
  m->Clear();
  return m;
}

// The blocks on one free list, head first.
std::vector<u32> List(const PpmMemory& m, u32 bin) {
  std::vector<u32> out;
  for (u32 b = m.bins[bin]; b != 0 && out.size() < 100000;) {
    out.push_back(b);
    u32 next;
    __builtin_memcpy(&next, m.At(b), 4);
    b = next;
  }
  return out;
}

u32 FreeUnits(const PpmMemory& m) {
  u32 units = 0;
  for (u32 i = 0; i < kPpmClassCount; i++)
    units += static_cast<u32>(List(m, i).size()) * m.binUnits[i];
  return units;
}

TEST(PpmMemory, LayoutOfOneMebibyte) {
  auto m = Heap(1);
  EXPECT_EQ(m->poolSize, 1048576u);
  EXPECT_EQ(m->poolLimit, 1048572u);
  EXPECT_EQ(m->symbolTop, 0u);
  EXPECT_EQ(m->unitAreaBase, 131128u);  // size1 = 1,048,576 - 84 * 10,922
  EXPECT_EQ(m->symbolLimit, 131128u);
  EXPECT_EQ(m->gapLow, 131128u);
  EXPECT_EQ(m->gapHigh, 1048576u);
  EXPECT_EQ(m->gapHigh - m->gapLow, 917448u);
  EXPECT_EQ(m->mergeCountdown, 0);
}

TEST(PpmMemory, SizeClasses) {
  auto m = Heap(1);
  const u8 expected[kPpmClassCount] = {1,  2,  3,  4,  6,   8,   10,  12,  15,  18,  21,  24, 28,
                                       32, 36, 40, 44, 48,  52,  56,  60,  64,  68,  72,  76, 80,
                                       84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  for (u32 i = 0; i < kPpmClassCount; i++) EXPECT_EQ(m->binUnits[i], expected[i]) << i;
  for (u32 n = 1; n <= kPpmMaxUnits; n++) {
    const u32 k = m->unitsBin[n - 1];
    EXPECT_GE(m->binUnits[k], n);
    if (k > 0) EXPECT_LT(m->binUnits[k - 1], n) << n;
  }
  EXPECT_EQ(m->unitsBin[4], 4);  // 5 units: the 6-unit class
}

TEST(PpmMemory, ReserveTheSameSizeKeepsTheHeapAndItsContents) {
  auto m = Heap(2);
  u8* base = m->poolBase;
  base[100] = 0x5A;
  EXPECT_TRUE(m->Reserve(2));
  EXPECT_EQ(m->poolBase, base);
  EXPECT_EQ(m->poolBase[100], 0x5A);
  EXPECT_TRUE(m->Reserve(3));
  EXPECT_EQ(m->poolSize, 3u << 20);
  EXPECT_EQ(m->poolLimit, 3u << 20) << "3 MiB is a whole number of units";
  m->Release();
  EXPECT_EQ(m->poolSize, 0u);
  EXPECT_FALSE(m->Allocated());
}

TEST(PpmMemory, ContextsFromTheTopArraysFromTheBottom) {
  auto m = Heap(1);
  EXPECT_EQ(m->TakeOne(), 1048576u - kUnit);
  EXPECT_EQ(m->TakeOne(), 1048576u - 2 * kUnit);
  const u32 five = m->Take(5);
  EXPECT_EQ(five, 131128u);
  EXPECT_EQ(m->gapLow, 131128u + 6 * kUnit) << "5 units take the 6-unit class";
  EXPECT_EQ(m->Shrink(five, 6, 5), five) << "same class: the block stays";
  // A freed block is the next one of its class, before the gap.
  m->Give(five, 5);
  EXPECT_EQ(List(*m, 4), std::vector<u32>{five});
  EXPECT_EQ(m->Take(6), five);
  EXPECT_TRUE(List(*m, 4).empty());
  // TakeOne prefers the gap; Take(1) the free list.
  const u32 one = m->Take(1);
  m->Give(one, 1);
  EXPECT_EQ(m->TakeOne(), 1048576u - 3 * kUnit);
  EXPECT_EQ(m->Take(1), one);
}

TEST(PpmMemory, GrowMovesOnlyAcrossAClass) {
  auto m = Heap(1);
  const u32 b = m->Take(4);
  for (u32 k = 0; k < 4 * kUnit; k++) m->At(b)[k] = static_cast<u8>(k);
  const u32 grown = m->Grow(b, 4);
  ASSERT_NE(grown, b);
  for (u32 k = 0; k < 4 * kUnit; k++) ASSERT_EQ(m->At(grown)[k], static_cast<u8>(k));
  EXPECT_EQ(List(*m, 3), std::vector<u32>{b}) << "the old block goes to its own class";
  EXPECT_EQ(m->Grow(grown, 5), grown) << "5 and 6 units share a class";
}

TEST(PpmMemory, ShrinkTakesAFreeBlockOfTheNewClassOrTrims) {
  auto m = Heap(1);
  const u32 spare = m->Take(2);
  const u32 big = m->Take(8);
  m->At(big)[0] = 0x77;
  m->Give(spare, 2);
  EXPECT_EQ(m->Shrink(big, 8, 2), spare);
  EXPECT_EQ(m->At(spare)[0], 0x77);
  EXPECT_EQ(List(*m, 5), std::vector<u32>{big});
  // Nothing free of the new class: the block keeps its head, the rest is freed.
  const u32 other = m->Take(8);
  EXPECT_EQ(m->Shrink(other, 8, 3), other);
  // 5 units left: no class of 5, so 4 and then 1.
  EXPECT_EQ(List(*m, 3), std::vector<u32>{other + 3 * kUnit});
  EXPECT_EQ(List(*m, 0), std::vector<u32>{other + 7 * kUnit});
}

TEST(PpmMemory, TrimSplitsTheRestIntoClasses) {
  auto m = Heap(1);
  const u32 b = m->Take(128);
  // 122 units go back: no class of 122, so 120 and then 2.
  m->Trim(b, 37, 4);
  EXPECT_EQ(List(*m, 35), std::vector<u32>{b + 6 * kUnit});
  EXPECT_EQ(List(*m, 1), std::vector<u32>{b + 126 * kUnit});
  EXPECT_EQ(FreeUnits(*m), 122u);
  // A rest that is a class size goes back whole.
  const u32 c = m->Take(12);
  m->Trim(c, 7, 5);  // 12 -> 8, 4 left
  EXPECT_EQ(List(*m, 3), std::vector<u32>{c + 8 * kUnit});
}

TEST(PpmMemory, MergeJoinsNeighboursAndSortsThemBack) {
  auto m = Heap(1);
  // Side by side from the bottom of the gap: 3 + 4 units, a used unit, then
  // three blocks of 128.
  const u32 a = m->Take(3), b = m->Take(4);
  const u32 used = m->Take(1);
  m->At(used)[0] = 1;  // a used array: first symbol 1
  const u32 c = m->Take(128), d = m->Take(128), e = m->Take(128);
  ASSERT_EQ(b, a + 3 * kUnit);
  ASSERT_EQ(e, c + 256 * kUnit);
  m->Give(b, 4);
  m->Give(a, 3);
  m->Give(e, 128);
  m->Give(c, 128);
  m->Give(d, 128);
  m->Merge();
  // 3 + 4 = 7 units: no class of 7, so 6 at a and 1 behind them.
  EXPECT_EQ(List(*m, 4), std::vector<u32>{a});
  EXPECT_EQ(List(*m, 0), std::vector<u32>{a + 6 * kUnit});
  // 384 units: three of 128, head first.
  EXPECT_EQ(List(*m, 37), (std::vector<u32>{c + 256 * kUnit, c + 128 * kUnit, c}));
  EXPECT_EQ(FreeUnits(*m), 7u + 384u);
  EXPECT_EQ(m->At(m->gapLow)[0], 0) << "the gap is marked as no free block";
}

TEST(PpmMemory, SlowPathMergesFirstThenSplitsThenUsesTheTextArea) {
  auto m = Heap(1);
  // Use up the whole gap with one-unit contexts.
  std::vector<u32> units;
  while (m->gapHigh != m->gapLow) units.push_back(m->TakeOne());
  ASSERT_EQ(units.size(), 917448u / kUnit);
  // Two free neighbours of one unit: the first slow request merges them
  // into the 2-unit block it asks for.
  m->Give(units[10], 1);
  m->Give(units[11], 1);  // units[11] lies just below units[10]
  EXPECT_EQ(m->Take(2), units[11]);
  EXPECT_EQ(m->mergeCountdown, 255);
  EXPECT_TRUE(List(*m, 0).empty());
  // Later ones do not merge again; a larger free block is split.
  m->Give(units[33], 4);  // units[33..30], side by side
  EXPECT_EQ(m->Take(2), units[33]);
  EXPECT_EQ(List(*m, 1), std::vector<u32>{units[33] + 2 * kUnit});
  EXPECT_EQ(m->Take(2), units[33] + 2 * kUnit);
  EXPECT_EQ(m->mergeCountdown, 255);

  // Nothing free at all: units come from the top of the text area, and the
  // countdown goes down by one each time.
  const u32 base = m->unitAreaBase;
  EXPECT_EQ(m->Take(2), base - 2 * kUnit);
  EXPECT_EQ(m->unitAreaBase, base - 2 * kUnit);
  EXPECT_EQ(m->symbolLimit, base - 2 * kUnit);
  EXPECT_EQ(m->mergeCountdown, 254);
  // Until the text area would be reached: a request is refused when no more
  // than its size lies between symbolTop and symbolLimit.
  m->symbolTop = m->symbolLimit - 3 * kUnit;
  EXPECT_EQ(m->Take(3), 0u);
  EXPECT_NE(m->Take(2), 0u);
  EXPECT_EQ(m->TakeOne(), 0u) << "12 bytes left, not more than 12";
}

}  // namespace
