#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "pack/aes_encrypt.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// Each path is run whether or not the processor has it: one it lacks falls
// back to the tables, which are then tested twice.
const AesPath kPaths[] = {AesPath::kTables, AesPath::kAesNi};
const char* Name(AesPath path) { return path == AesPath::kTables ? "tables" : "AES-NI"; }

AesDecryptor Decryptor(AesPath path, const Bytes& key, const Bytes& iv) {
  AesDecryptor aes{};
  AesSetupBy(path, &aes, key.data(), iv.data());
  return aes;
}

Bytes Decrypt(AesPath path, const Bytes& key, const Bytes& iv, Bytes data) {
  AesDecryptor aes = Decryptor(path, key, iv);
  EXPECT_EQ(AesDecryptCbcBy(path, &aes, data.data(), static_cast<isize>(data.size())),
            static_cast<isize>(data.size() / 16 * 16));
  return data;
}

Bytes Encrypt(AesPath path, const Bytes& key, const Bytes& iv, Bytes data) {
  AesEncryptor aes{};
  AesEncryptSetup(&aes, key.data(), iv.data());
  EXPECT_EQ(AesEncryptCbcBy(path, &aes, data.data(), data.size()), data.size() / 16 * 16);
  return data;
}

TEST(Aes, PathsAvailableWhereTheProcessorHasThem) {
  EXPECT_TRUE(AesPathAvailable(AesPath::kTables));
#if defined(__x86_64__)
  EXPECT_EQ(AesPathAvailable(AesPath::kAesNi), __builtin_cpu_supports("aes") != 0);
#endif
}

// FIPS 197 appendices B and C.1 (one block, a zero vector) and the CBC
// example of NIST SP 800-38A (F.2.1 / F.2.2), both directions by both paths.
TEST(Aes, StandardVectors) {
  struct Case {
    const char* name;
    const char *key, *iv, *plain, *cipher;
  };
  const Case cases[] = {
      {"FIPS 197 B", "2b7e151628aed2a6abf7158809cf4f3c", "00000000000000000000000000000000",
       "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
      {"FIPS 197 C.1", "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
       "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"SP 800-38A CBC", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
       "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
       "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
  };
  for (const Case& c : cases) {
    const Bytes key = FromHex(c.key), iv = FromHex(c.iv);
    const Bytes plain = FromHex(c.plain), cipher = FromHex(c.cipher);
    for (AesPath path : kPaths) {
      SCOPED_TRACE(std::string(c.name) + " by " + Name(path));
      EXPECT_EQ(Decrypt(path, key, iv, cipher), plain);
      EXPECT_EQ(Encrypt(path, key, iv, plain), cipher);
    }
  }
}

// FIPS 197 A.1: the expansion itself, and the decryptor's form of it, which
// keeps the first and last round keys and passes the others through
// InvMixColumns. The tables are built on demand by whichever path needs them.
TEST(Aes, KeyExpansion) {
  g_aesSbox[0] = 0;  // as before the first use
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  for (AesPath path : kPaths) {
    SCOPED_TRACE(Name(path));
    u8 expanded[11][16];
    AesExpandKeyBy(path, key.data(), expanded);
    EXPECT_EQ(Bytes(expanded[1], expanded[1] + 16), FromHex("a0fafe1788542cb123a339392a6c7605"));
    EXPECT_EQ(Bytes(expanded[10], expanded[10] + 16), FromHex("d014f9a8c9ee2589e13f0cc8b6630ca6"));
    const AesDecryptor aes = Decryptor(path, key, Bytes(16, 0));
    EXPECT_EQ(aes.direction, 1u);
    EXPECT_EQ(std::memcmp(aes.roundKeys[0], expanded[0], 16), 0);
    EXPECT_EQ(std::memcmp(aes.roundKeys[10], expanded[10], 16), 0);
  }
  EXPECT_EQ(g_aesSbox[0], 0x63);
  EXPECT_EQ(g_aesSbox[0x53], 0xED);  // FIPS 197 figure 7
  // Both paths agree on the whole schedule for any key.
  for (uint32_t seed = 0; seed < 50; seed++) {
    const Bytes k = RandomBytes(16, seed);
    const AesDecryptor tables = Decryptor(AesPath::kTables, k, Bytes(16, 0));
    const AesDecryptor aesNi = Decryptor(AesPath::kAesNi, k, Bytes(16, 0));
    ASSERT_EQ(std::memcmp(tables.roundKeys, aesNi.roundKeys, sizeof(tables.roundKeys)), 0) << seed;
  }
}

// Every count of blocks up to 40 (the AES-NI path works in groups of eight,
// four, two and one), in place, at an odd address, split into calls at
// random: the same plaintext as the table path in one call, and the forward
// cipher undoes it.
TEST(Aes, PathsAndCallSplitsAgree) {
  std::mt19937 gen(7);
  for (size_t blocks = 0; blocks <= 40; blocks++) {
    const Bytes key = RandomBytes(16, static_cast<uint32_t>(blocks));
    const Bytes iv = RandomBytes(16, static_cast<uint32_t>(blocks + 100));
    const Bytes cipher = RandomBytes(16 * blocks, static_cast<uint32_t>(blocks + 200));
    const Bytes expected = Decrypt(AesPath::kTables, key, iv, cipher);
    for (AesPath path : kPaths) {
      SCOPED_TRACE(std::string(Name(path)) + ", blocks " + std::to_string(blocks));
      AesDecryptor aes = Decryptor(path, key, iv);
      Bytes storage(cipher.size() + 1);
      uint8_t* data = storage.data() + 1;
      std::copy(cipher.begin(), cipher.end(), data);
      for (size_t pos = 0; pos < blocks;) {
        const size_t take = std::min<size_t>(blocks - pos, 1 + gen() % 12);
        ASSERT_EQ(AesDecryptCbcBy(path, &aes, data + 16 * pos, static_cast<isize>(16 * take)),
                  static_cast<isize>(16 * take));
        pos += take;
      }
      EXPECT_EQ(Bytes(data, data + cipher.size()), expected);
      // The chain ends on the last ciphertext block.
      const Bytes lastChain = blocks ? Bytes(cipher.end() - 16, cipher.end()) : iv;
      EXPECT_EQ(Bytes(aes.chainBlock, aes.chainBlock + 16), lastChain);
      EXPECT_EQ(Encrypt(path, key, iv, expected), cipher);
    }
  }
}

// Only whole blocks are touched; nothing at all for no buffer or no length.
TEST(Aes, TailAndEmptyCallsAreLeftAlone) {
  const Bytes key = RandomBytes(16, 1), iv = RandomBytes(16, 2);
  const Bytes data = RandomBytes(40, 3);
  for (AesPath path : kPaths) {
    SCOPED_TRACE(Name(path));
    Bytes buffer = data;
    AesDecryptor aes = Decryptor(path, key, iv);
    EXPECT_EQ(AesDecryptCbcBy(path, &aes, buffer.data(), 40), 32);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 32),
              Decrypt(AesPath::kTables, key, iv, Bytes(data.begin(), data.begin() + 32)));
    EXPECT_EQ(Bytes(buffer.begin() + 32, buffer.end()), Bytes(data.begin() + 32, data.end()));

    const AesDecryptor before = Decryptor(path, key, iv);
    aes = before;
    buffer = data;
    EXPECT_EQ(AesDecryptCbcBy(path, &aes, nullptr, 32), 0);
    EXPECT_EQ(AesDecryptCbcBy(path, &aes, buffer.data(), 0), 0);
    EXPECT_EQ(AesDecryptCbcBy(path, &aes, buffer.data(), -16), 0);
    EXPECT_EQ(AesDecryptCbcBy(path, &aes, buffer.data(), 15), 0);
    EXPECT_EQ(buffer, data);
    EXPECT_EQ(std::memcmp(&aes, &before, sizeof(aes)), 0);
  }
}

}  // namespace
