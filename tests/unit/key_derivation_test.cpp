#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/blocks.h"
#include "archive/format.h"
#include "pack/block_writer.h"
#include "crypto/aes.h"
#include "crypto/crc32.h"
#include "crypto/key_derivation.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(two, sizeof(two), "%02x", p[i]);
    s += two;
  }
  return s;
}

struct Derived {
  std::string key, iv;
  bool operator==(const Derived&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Derived& d) {
  return os << "key " << d.key << " iv " << d.iv;
}

// Derives into a fresh decryptor and checks that it was set up with the
// result.
Derived DeriveInto(AesDecryptor* aes, const std::string& password, const uint8_t* salt,
                   bool preserveInput) {
  DeriveKey(aes, password.c_str(), salt, preserveInput, false);
  AesDecryptor direct{};
  AesSetup(&direct, aes->derivedKey, aes->derivedIv);
  EXPECT_EQ(std::memcmp(aes->roundKeys, direct.roundKeys, sizeof(direct.roundKeys)), 0);
  EXPECT_EQ(std::memcmp(aes->chainBlock, aes->derivedIv, 16), 0);
  return {Hex(aes->derivedKey, 16), Hex(aes->derivedIv, 16)};
}

Derived Derive(const std::string& password, const uint8_t* salt, bool preserveInput) {
  AesDecryptor aes{};
  return DeriveInto(&aes, password, salt, preserveInput);
}

const uint8_t kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t kOtherSalt[8] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};

// Computed with an independent SHA-1 by hashing the password's UTF-16LE form
// and the salt as the derivation prescribes. Each fits in 64 bytes, so both
// modes give them. The narrow form is UTF-8 on this platform.
TEST(DeriveKey, KnownAnswersInBothModes) {
  struct Case {
    std::string password;
    const uint8_t* salt;
    Derived want;
  };
  const Case cases[] = {
      {"password",
       nullptr,
       {"9bde0a0b8000e732fe25f1ba7e77012c", "353b447f82c586792fc594e64c4e67f9"}},
      {"password", kSalt, {"413960312dec09cdfb250251fe1be37c", "e32ca60bca0ab1c28908804ee237a3a8"}},
      // Two letters outside ASCII: one UTF-16 unit each, not their two bytes.
      {"p\xC3\xA4ssw\xC3\xB6rd",
       kOtherSalt,
       {"86381ae471736b50b2c1e3fabe1a661f", "07368f526856606bdd2ea1f20bd39f16"}},
  };
  for (const Case& c : cases) {
    for (bool preserve : {true, false}) {
      SCOPED_TRACE(c.password + (c.salt ? " with salt" : "") +
                   (preserve ? ", preserving" : ", rewriting"));
      WipeDerivedKeyCache();
      EXPECT_EQ(Derive(c.password, c.salt, preserve), c.want);
    }
  }
}

// The modes part where the password bytes and salt pass 64 bytes: only then
// does some round hash a complete block where it lies in them.
TEST(DeriveKey, ModesDisagreeOnlyPast64Bytes) {
  struct Case {
    size_t units;
    const uint8_t* salt;
    bool agree;
  };
  const Case cases[] = {
      {32, nullptr, true},
      {33, nullptr, false},
      {28, kSalt, true},
      {29, kSalt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.units) + " units" + (c.salt ? " with salt" : ""));
    std::string password;
    for (size_t i = 0; i < c.units; i++) password += static_cast<char>('A' + i % 26);
    const Derived preserving = Derive(password, c.salt, true);
    const Derived rewriting = Derive(password, c.salt, false);
    EXPECT_EQ(preserving == rewriting, c.agree) << preserving << " / " << rewriting;
  }
}

// Each case derives from base inputs, then from changed ones: the cache
// answers only when password, salt (or its absence) and mode are all equal.
TEST(DeriveKey, CacheAnswersOnlyTheSameInputs) {
  struct Inputs {
    std::string password;
    const uint8_t* salt;
    bool preserve;
  };
  const Inputs base = {"password", kSalt, true};
  struct Case {
    const char* name;
    Inputs second;
    bool derivesAgain;
  };
  const Case cases[] = {
      {"same", base, false},
      {"other mode", {"password", kSalt, false}, true},
      {"no salt", {"password", nullptr, true}, true},
      {"other salt", {"password", kOtherSalt, true}, true},
      {"shorter password", {"passwor", kSalt, true}, true},
      {"longer password", {"password1", kSalt, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WipeDerivedKeyCache();
    const Derived first = Derive(base.password, base.salt, base.preserve);
    ASSERT_EQ(g_derivedKeyCache.nextSlot, 1u);
    const Derived second = Derive(c.second.password, c.second.salt, c.second.preserve);
    EXPECT_EQ(g_derivedKeyCache.nextSlot, c.derivesAgain ? 2u : 1u);
    // Salt and password changes change the key; a mode change does not here
    // (8 units and a salt fit in 64 bytes).
    if (!c.derivesAgain) EXPECT_EQ(second, first);
  }
}

// Four slots, refilled oldest first: a fifth combination pushes the first
// out, which is then derived again, to the same result.
TEST(DeriveKey, CacheKeepsTheLastFour) {
  WipeDerivedKeyCache();
  const std::string passwords[] = {"one", "two", "three", "four", "five"};
  std::vector<Derived> first;
  for (const std::string& p : passwords) first.push_back(Derive(p, nullptr, true));
  EXPECT_EQ(g_derivedKeyCache.nextSlot, 1u);  // five derivations, modulo four
  EXPECT_EQ(Derive("two", nullptr, true), first[1]);
  EXPECT_EQ(g_derivedKeyCache.nextSlot, 1u);  // still cached
  EXPECT_EQ(Derive("one", nullptr, true), first[0]);
  EXPECT_EQ(g_derivedKeyCache.nextSlot, 2u);  // derived again, over "two"
}

// Only the first 127 bytes of a password take part: a longer one meets the
// derivation of its first 127 in the cache.
TEST(DeriveKey, LongPasswordIsCutAt127Bytes) {
  WipeDerivedKeyCache();
  std::string cut(127, 'x');
  cut[0] = 'a';
  cut[126] = 'z';
  const Derived derived = Derive(cut, nullptr, false);
  EXPECT_EQ(Derive(cut + "tail", nullptr, false), derived);
  EXPECT_EQ(g_derivedKeyCache.nextSlot, 1u);
}

// No password, or skip, leaves the decryptor (and the cache) as they were.
TEST(DeriveKey, EmptyPasswordOrSkipChangesNothing) {
  WipeDerivedKeyCache();
  AesDecryptor before;
  std::memset(&before, 0xA5, sizeof(before));
  AesDecryptor aes = before;
  DeriveKey(&aes, "", kSalt, true, false);
  EXPECT_EQ(std::memcmp(&aes, &before, sizeof(aes)), 0);
  DeriveKey(&aes, "password", kSalt, true, true);
  EXPECT_EQ(std::memcmp(&aes, &before, sizeof(aes)), 0);
  EXPECT_EQ(g_derivedKeyCache.nextSlot, 0u);
}

// ---- Against the reference archives ------------------------------------
//
// An archive written by an independent implementation, with stored files
// (packed data = the file padded to whole blocks) of decoder versions 29 and
// 36 under a password of more than 32 characters, where the two modes give
// different keys. Its file blocks are walked here directly, since the
// reader cannot decrypt yet.

Bytes ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DeriveKey, DecryptsStoredFilesOfReferenceArchive) {
  const std::filesystem::path dir = TVX_FIXTURES_DIR;
  if (!std::filesystem::exists(dir / "manifest.json"))
    GTEST_SKIP() << "REFERENCE ARCHIVES ABSENT: key derivation not checked against " << dir;
  const nlohmann::json manifest = nlohmann::json::parse(std::ifstream(dir / "manifest.json"));
  std::string password;
  for (const nlohmann::json& archive : manifest["archives"])
    if (archive["name"] == "enc_files") password = archive["password"].get<std::string>();
  ASSERT_GT(password.size(), 32u);

  const Bytes file = ReadWhole(dir / "enc_files.kez");
  ASSERT_GE(file.size(), kMarkerSize);
  ASSERT_EQ(std::memcmp(file.data(), kMarker, kMarkerSize), 0);
  const std::string wanted[] = {"enc_v29_store.bin", "enc_v36_store_16.bin"};
  int decrypted = 0;
  auto block = std::make_unique<FileBlock>();
  for (size_t pos = kMarkerSize; pos < file.size();) {
    BlockHeader header;
    ASSERT_EQ(ParseBlockHeader(file.data() + pos, file.size() - pos, &header), kBlockOk) << pos;
    if (header.type == kBlockEnd) break;
    uint64_t dataSize = 0;
    if (header.type == kBlockFile) {
      ASSERT_EQ(ParseFileBlock(file.data() + pos, file.size() - pos, block.get()), kBlockOk);
      dataSize = block->packedSize64;
      const std::string name = block->oemName;
      if (std::find(std::begin(wanted), std::end(wanted), name) != std::end(wanted)) {
        SCOPED_TRACE(name + ", decoder version " + std::to_string(block->decoderVersion));
        ASSERT_EQ(block->packMethod, kPackStored);
        ASSERT_TRUE(block->flags & kFileEncrypted);
        ASSERT_TRUE(block->flags & kFileHasSalt);
        ASSERT_LE(pos + header.size + dataSize, file.size());
        Bytes data(file.begin() + static_cast<long>(pos + header.size),
                   file.begin() + static_cast<long>(pos + header.size + dataSize));
        AesDecryptor aes{};
        DeriveKey(&aes, password.c_str(), block->keySalt,
                  block->decoderVersion >= kDecoderVersion36, false);
        EXPECT_EQ(AesDecryptCbc(&aes, data.data(), static_cast<isize>(data.size())),
                  static_cast<isize>(data.size()));
        ASSERT_GE(data.size(), block->unpackedSize64);
        data.resize(block->unpackedSize64);
        EXPECT_EQ(data, ReadWhole(dir / "expected" / "enc_files" / name));
        EXPECT_EQ(Crc32Update(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu,
                  block->contentCrc);
        // The other mode gives another key for this password.
        AesDecryptor other{};
        DeriveKey(&other, password.c_str(), block->keySalt,
                  block->decoderVersion < kDecoderVersion36, false);
        EXPECT_NE(std::memcmp(other.derivedKey, aes.derivedKey, 16), 0);
        AesWipe(&aes);
        AesWipe(&other);
        decrypted++;
      }
    } else if (header.type != kBlockMain) {
      ASSERT_EQ(header.type, kBlockService) << "unexpected block at " << pos;
      ASSERT_EQ(ParseFileBlock(file.data() + pos, file.size() - pos, block.get()), kBlockOk);
      dataSize = block->packedSize64;
    }
    pos += header.size + dataSize;
  }
  EXPECT_EQ(decrypted, 2);
  WipeDerivedKeyCache();
}

}  // namespace
