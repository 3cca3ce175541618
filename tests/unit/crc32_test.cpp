#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crypto/crc32.h"

namespace {

// Bit at a time, without any table: shares nothing with the code under test.
uint32_t ReferenceCrc(uint32_t crc, const uint8_t* p, size_t length) {
  for (size_t i = 0; i < length; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// Crc32Update's own choice, then every path forced. A path the processor
// lacks falls back to a narrower one, which is then tested twice.
struct Path {
  const char* name;
  u32 (*update)(u32, const void*, usize);
};

template <Crc32Path kPath>
u32 UpdateBy(u32 crc, const void* data, usize length) {
  return Crc32UpdateBy(kPath, crc, data, length);
}

const Path kPaths[] = {
    {"Crc32Update", Crc32Update},
    {"kSliced", UpdateBy<Crc32Path::kSliced>},
    {"kCarryless", UpdateBy<Crc32Path::kCarryless>},
    {"kCarrylessWide", UpdateBy<Crc32Path::kCarrylessWide>},
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

TEST(Crc32, StandardCheckValue) {
  for (const Path& path : kPaths)
    EXPECT_EQ(path.update(0xFFFFFFFFu, "123456789", 9) ^ 0xFFFFFFFFu, 0xCBF43926u) << path.name;
}

TEST(Crc32, EmptyUpdateKeepsRegisterAndBuildsTable) {
  for (const Path& path : kPaths) {
    for (u32& entry : g_crc32Table) entry = 0;
    EXPECT_EQ(path.update(0x12345678u, "", 0), 0x12345678u) << path.name;
    EXPECT_EQ(g_crc32Table[1], 0x77073096u) << path.name;
    EXPECT_EQ(g_crc32Table[255], 0x2D02EF8Du) << path.name;
  }
}

// The processor check agrees with the compiler's own, so the forced paths
// below really run where the processor has them.
TEST(Crc32, PathsAvailableWhereTheProcessorHasThem) {
  EXPECT_TRUE(Crc32PathAvailable(Crc32Path::kSliced));
#if defined(__x86_64__)
  EXPECT_EQ(Crc32PathAvailable(Crc32Path::kCarryless), __builtin_cpu_supports("pclmul") != 0);
  EXPECT_EQ(Crc32PathAvailable(Crc32Path::kCarrylessWide),
            __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx2") &&
                __builtin_cpu_supports("vpclmulqdq"));
#else
  EXPECT_FALSE(Crc32PathAvailable(Crc32Path::kCarryless));
  EXPECT_FALSE(Crc32PathAvailable(Crc32Path::kCarrylessWide));
#endif
}

// Every path against the reference at every address alignment mod 16, for
// all short lengths (each fold's first blocks and remainders, the switches
// between paths) and long ones, from registers that are not the usual preset.
TEST(Crc32, EqualsReferenceAtEveryAlignmentAndLength) {
  const size_t kLong[] = {511, 512, 513, 1000, 4096 + 15, 65536 + 7, (1u << 20) + 3};
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; n++) lengths.push_back(n);
  lengths.insert(lengths.end(), std::begin(kLong), std::end(kLong));
  const std::vector<uint8_t> data = RandomBytes((1u << 20) + 64, 1);
  std::mt19937 gen(2);
  for (size_t length : lengths) {
    for (size_t offset = 0; offset < 16; offset++) {
      const uint32_t start = gen();
      const uint8_t* p = data.data() + offset;
      const uint32_t expected = ReferenceCrc(start, p, length);
      for (const Path& path : kPaths) {
        ASSERT_EQ(path.update(start, p, length), expected)
            << path.name << " length " << length << " offset " << offset;
      }
    }
  }
}

TEST(Crc32, PiecewiseEqualsWhole) {
  const std::vector<uint8_t> data = RandomBytes(5000, 3);
  const uint32_t whole = ReferenceCrc(0xFFFFFFFFu, data.data(), data.size());
  // Two pieces, cut at every point of the first 1,100 bytes.
  for (const Path& path : kPaths) {
    for (size_t cut = 0; cut <= 1100; cut++) {
      u32 crc = path.update(0xFFFFFFFFu, data.data(), cut);
      crc = path.update(crc, data.data() + cut, data.size() - cut);
      ASSERT_EQ(crc, whole) << path.name << " cut " << cut;
    }
  }
  // Many pieces of random sizes, short and long mixed.
  std::mt19937 gen(4);
  for (int round = 0; round < 200; round++) {
    for (const Path& path : kPaths) {
      u32 crc = 0xFFFFFFFFu;
      size_t pos = 0;
      while (pos < data.size()) {
        size_t piece = (gen() % 4 == 0) ? gen() % 2000 : gen() % 40;
        if (piece > data.size() - pos) piece = data.size() - pos;
        crc = path.update(crc, data.data() + pos, piece);
        pos += piece;
      }
      ASSERT_EQ(crc, whole) << path.name << " round " << round;
    }
  }
}

}  // namespace
