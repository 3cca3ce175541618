// Repeats beyond the LZ window: found where the only earlier copy is out of
// reach, not where a nearer copy exists or the repeat is short.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pack/far_repeats.h"

namespace {

using Bytes = std::vector<u8>;
constexpr u64 kReach = 1 << 20, kMin = 256;

Bytes Noise(u32 seed, usize size) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (u8& c : b) c = static_cast<u8>(rng());
  return b;
}

void Put(Bytes& data, u64 at, const Bytes& piece) {
  std::copy(piece.begin(), piece.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST(FarRepeats, FoundOnlyWhereNoCopyIsWithinReach) {
  const Bytes a = Noise(1, 5000);
  const struct {
    const char* name;
    std::vector<u64> copies;  // where a goes, in order
    std::vector<FarRepeat> expected;
  } cases[] = {
      {"two copies far apart", {1000, 1500000}, {{1500000, 1000, 5000}}},
      {"three, the middle one within reach of the last",
       {1000, 1100000, 2000000},
       {{1100000, 1000, 5000}}},
      {"apart by just the reach", {1000, 1000 + kReach}, {}},
      {"apart by one more", {1000, 1001 + kReach}, {{1001 + kReach, 1000, 5000}}},
      {"near the ends of the data", {0, 2500000 - 5000}, {{2500000 - 5000, 0, 5000}}},
      {"once only", {700000}, {}},
  };
  for (const auto& c : cases) {
    Bytes data = Noise(2, 2500000);
    for (u64 at : c.copies) Put(data, at, a);
    const std::vector<FarRepeat> found = FindFarRepeats(data, kReach, kMin);
    ASSERT_EQ(found.size(), c.expected.size()) << c.name;
    for (usize i = 0; i < found.size(); i++) {
      EXPECT_EQ(found[i].at, c.expected[i].at) << c.name;
      EXPECT_EQ(found[i].from, c.expected[i].from) << c.name;
      EXPECT_EQ(found[i].length, c.expected[i].length) << c.name;
    }
  }
}

TEST(FarRepeats, ARepeatStopsWhereANearerCopyBegins) {
  // The second half of a also occurs shortly before its last copy (itself
  // a far repeat of that half): of the last copy only the first half is out
  // of reach.
  const Bytes a = Noise(1, 8000);
  Bytes data = Noise(2, 2500000);
  Put(data, 1000, a);
  Put(data, 2000000, Bytes(a.begin() + 4000, a.end()));
  Put(data, 2100000, a);
  const std::vector<FarRepeat> found = FindFarRepeats(data, kReach, kMin);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].at, 2000000u);
  EXPECT_EQ(found[0].from, 5000u);
  EXPECT_EQ(found[0].length, 4000u);
  EXPECT_EQ(found[1].at, 2100000u);
  EXPECT_EQ(found[1].from, 1000u);
  // Cut where the nearer copy's first anchor is seen.
  EXPECT_GE(found[1].length, 4000u);
  EXPECT_LE(found[1].length, 4000u + 64);
}

TEST(FarRepeats, ShortRepeatsAndSmallDataGiveNone) {
  Bytes data = Noise(2, 2500000);
  const Bytes a = Noise(1, kMin - 1);
  Put(data, 1000, a), Put(data, 2000000, a);
  EXPECT_TRUE(FindFarRepeats(data, kReach, kMin).empty());
  EXPECT_TRUE(FindFarRepeats(Bytes(kReach, 0), kReach, kMin).empty());
  EXPECT_TRUE(FindFarRepeats(Bytes{}, kReach, kMin).empty());
}

TEST(FarRepeats, UniformDataIsAllWithinReach) {
  // Every position has a copy one byte back.
  EXPECT_TRUE(FindFarRepeats(Bytes(3000000, 0x41), kReach, kMin).empty());
}

}  // namespace
