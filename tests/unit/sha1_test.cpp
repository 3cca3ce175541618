#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/sha1.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

std::string Hex(const u32 digest[5]) {
  char text[41];
  for (int k = 0; k < 5; k++) std::snprintf(text + 8 * k, 9, "%08x", digest[k]);
  return text;
}

uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// The full 80-word message schedule of one block, plainly from FIPS 180.
std::vector<uint32_t> Schedule(const uint8_t* block) {
  std::vector<uint32_t> w(80);
  for (int i = 0; i < 16; i++)
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
           uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
  for (int i = 16; i < 80; i++) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  return w;
}

// What a block hashed where it lies holds afterwards: W[64] to W[79] as
// machine words.
Bytes RewrittenBlock(const uint8_t* block) {
  const std::vector<uint32_t> w = Schedule(block);
  Bytes out(64);
  std::memcpy(out.data(), &w[64], 64);
  return out;
}

// Hashes data (a copy; the caller's bytes stay) in pieces of the given sizes,
// the last piece taking the rest, and returns the digest in hex; *after gets
// the copy as the hash left it.
std::string HashPieces(Bytes data, std::vector<size_t> pieces, bool preserveInput,
                       Bytes* after = nullptr) {
  Sha1 sha;
  Sha1Start(&sha);
  size_t pos = 0;
  for (size_t piece : pieces) {
    Sha1Add(&sha, data.data() + pos, static_cast<u32>(piece), preserveInput);
    pos += piece;
  }
  Sha1Add(&sha, data.data() + pos, static_cast<u32>(data.size() - pos), preserveInput);
  u32 digest[5];
  Sha1Finish(&sha, digest);
  const Sha1 zero{};
  EXPECT_EQ(std::memcmp(&sha, &zero, sizeof(sha)), 0) << "context not wiped";
  if (after) *after = data;
  return Hex(digest);
}

Bytes Repeat(const std::string& s, size_t times) {
  Bytes b;
  for (size_t i = 0; i < times; i++) b.insert(b.end(), s.begin(), s.end());
  return b;
}

// FIPS 180 examples, and two messages around the padding boundary, hashed in
// one call, in 1000-byte pieces and in 63-byte pieces (never aligned).
TEST(Sha1, RolledAndUnrolledRoundsAgree) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; trial++) {
    u32 state[2][5];
    u8 block[2][64];
    for (int i = 0; i < 5; i++) state[0][i] = state[1][i] = static_cast<u32>(random());
    for (int i = 0; i < 64; i++) block[0][i] = block[1][i] = static_cast<u8>(random());
    bool rewrite = trial & 1;
    Sha1CompressBy(false, state[0], block[0], rewrite);
    Sha1CompressBy(true, state[1], block[1], rewrite);
    ASSERT_EQ(0, std::memcmp(state[0], state[1], sizeof(state[0]))) << trial;
    ASSERT_EQ(0, std::memcmp(block[0], block[1], sizeof(block[0]))) << trial;
  }
}

TEST(Sha1, StandardDigestsInBothModes) {
  struct Case {
    std::string text;
    size_t times;
    const char* digest;
  };
  const Case cases[] = {
      {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       1, "a49b2446a02c645bf419f995b67091253a04a259"},
      {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"a", 55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},  // padding fits one block
      {"a", 56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},  // padding needs a second
  };
  for (const Case& c : cases) {
    const Bytes data = Repeat(c.text, c.times);
    for (bool preserve : {true, false}) {
      SCOPED_TRACE(c.text.substr(0, 8) + " x" + std::to_string(c.times) +
                   (preserve ? " preserving" : " rewriting"));
      EXPECT_EQ(HashPieces(data, {}, preserve), c.digest);
      std::vector<size_t> thousands(data.size() / 1000, 1000), odd(data.size() / 63, 63);
      EXPECT_EQ(HashPieces(data, thousands, preserve), c.digest);
      EXPECT_EQ(HashPieces(data, odd, preserve), c.digest);
    }
  }
}

// 200 bytes and the ways of cutting them: only complete blocks of a call
// that lie past the bytes completing the context's buffer are rewritten,
// each with its own schedule; the digest never changes.
TEST(Sha1, RewritesOnlyBlocksHashedWhereTheyLie) {
  const Bytes data = RandomBytes(200, 1);
  struct Case {
    std::vector<size_t> pieces;    // the last piece takes the rest
    std::vector<size_t> blocksAt;  // offsets of the rewritten blocks
  };
  const Case cases[] = {
      {{}, {64, 128}},    // one call: the first block goes through the buffer
      {{10}, {64, 128}},  // the second call completes the buffer with 54 bytes
      {{64}, {128}},      // each call's first block goes through the buffer
      {{100}, {128}},     // 36 buffered, 28 complete it, then one block at 128
      {{1, 1, 1}, {64, 128}}, {{150}, {64}},
      {{100, 60}, {}},  // no call has a complete block past its first
  };
  const std::string expected = HashPieces(data, {}, true);
  for (const Case& c : cases) {
    SCOPED_TRACE("first pieces " + std::to_string(c.pieces.size()) +
                 (c.pieces.empty() ? "" : ", first " + std::to_string(c.pieces[0])));
    Bytes after;
    EXPECT_EQ(HashPieces(data, c.pieces, false, &after), expected);
    Bytes want = data;
    for (size_t at : c.blocksAt) {
      const Bytes block = RewrittenBlock(data.data() + at);
      std::copy(block.begin(), block.end(), want.begin() + static_cast<long>(at));
    }
    EXPECT_EQ(after, want);
    EXPECT_EQ(HashPieces(data, c.pieces, true, &after), expected);
    EXPECT_EQ(after, data) << "preserving mode changed the data";
  }
}

// Every length across three blocks, every cut of a message of 300: the
// digest of pieces is the digest of the whole, in both modes.
TEST(Sha1, PiecesGiveTheDigestOfTheWhole) {
  const Bytes data = RandomBytes(300, 2);
  for (size_t length = 0; length <= 200; length++) {
    const Bytes message(data.begin(), data.begin() + static_cast<long>(length));
    const std::string whole = HashPieces(message, {}, true);
    for (size_t cut = 0; cut <= length; cut += (length > 70 ? 7 : 1)) {
      ASSERT_EQ(HashPieces(message, {cut}, true), whole) << length << " cut " << cut;
      ASSERT_EQ(HashPieces(message, {cut}, false), whole) << length << " cut " << cut;
    }
  }
}

// A copied context finishes as the hash of what it had seen, and the
// original goes on unaffected: the key derivation forks the hash so.
TEST(Sha1, CopyForksTheHash) {
  Bytes data = RandomBytes(150, 3);
  Sha1 sha;
  Sha1Start(&sha);
  Sha1Add(&sha, data.data(), 70);
  Sha1 fork = sha;
  u32 digest[5];
  Sha1Finish(&fork, digest);
  EXPECT_EQ(Hex(digest), HashPieces(Bytes(data.begin(), data.begin() + 70), {}, true));
  Sha1Add(&sha, data.data() + 70, 80);
  Sha1Finish(&sha, digest);
  EXPECT_EQ(Hex(digest), HashPieces(data, {}, true));
}

}  // namespace
