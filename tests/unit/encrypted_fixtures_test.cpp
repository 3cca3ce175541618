// The AES ciphers in the reader's and the data path's slots: the reference
// archive of encrypted files read through the reader and UnpackIO, and
// encrypted headers laid out here (no reference archive has them) with the
// archiver's forward cipher under the same key derivation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive/aes_header_decryptor.h"
#include "archive/archive_reader.h"
#include "crypto/aes.h"
#include "crypto/crc32.h"
#include "crypto/key_derivation.h"
#include "extract/decryptors.h"
#include "pack/aes_encrypt.h"
#include "pack/block_writer.h"
#include "reference_archives.h"
#include "scripted_ui.h"
#include "ui/report.h"
#include "unpack/unpack_io.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;
using reference::json;

u32 Crc(const u8* data, usize size) { return Crc32Update(0xFFFFFFFF, data, size) ^ 0xFFFFFFFF; }

std::vector<std::string> Lines() {
  std::vector<std::string> out;
  for (const PanelLine& line : g_ui.lines) out.push_back(line.text);
  return out;
}

// The ciphers installed as the front ends install them; both slots empty
// again afterwards, as the other tests expect, and no derivation left over.
class CipherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ui.Reset();
    ResetErrors();
    WipeDerivedKeyCache();
    InstallAesDecryptors();
  }
  void TearDown() override {
    WipeAesDecryptors();
    g_headerDecryptor = nullptr;
    g_dataDecryptorFactory = nullptr;
    for (DiskFile* f : g_openFiles.slots) EXPECT_EQ(f, nullptr) << "left in the open-file table";
  }
};

// ---- The reference archive of encrypted files ----------------------------------

class EncryptedFixtureTest : public CipherTest {
 protected:
  void SetUp() override {
    if (!reference::Present())
      GTEST_SKIP() << "SKIPPED: no reference archives at " << reference::Dir()
                   << " (TVX_FIXTURES_DIR); the encrypted fixtures are untested";
    CipherTest::SetUp();
    const json manifest = reference::Manifest();
    for (const json& a : manifest["archives"])
      if (a["name"] == "enc_files") archive = a;
    ASSERT_FALSE(archive.is_null()) << "enc_files missing from the manifest";
    password = archive["password"].get<std::string>();
    path = reference::Dir() / archive["archive"].get<std::string>();
    for (const json& f : archive["files"]) files[f["path"].get<std::string>()] = f;
  }

  // Calls visit(fileBlock) at the data of every file block, in order.
  template <class Visit>
  void EachFile(ArchiveReader& reader, Visit visit) {
    ASSERT_TRUE(reader.OpenArchive(path.c_str(), nullptr));
    for (int guard = 0; guard < 100 && reader.FindBlockOfType(kBlockFile) > 0; guard++) {
      visit(reader.fileBlock);
      reader.SeekNextBlock();
    }
    reader.CloseFile();
  }

  // An item's data as the extraction of a stored file takes it: keyed from
  // its header, copied into memory up to its unpacked size.
  static Bytes CopyOut(ArchiveReader& reader, UnpackIO& io, const char* pass, u32* crc) {
    const FileBlock& f = reader.fileBlock;
    io.Reset();
    io.AttachFiles(&reader, nullptr);
    io.packedLeft = static_cast<i64>(f.packedSize64);
    io.continuesInNextVolume = f.flags & kFileContinuesInNext;
    io.volumeLength = reader.TotalLength();
    io.commandLetter = 'T';
    EXPECT_TRUE(
        io.SetDecryption(pass, f.decoderVersion, (f.flags & kFileHasSalt) ? f.keySalt : nullptr));
    Bytes out(f.unpackedSize64 + 64, 0xA5);
    io.SetMemoryOutput(out.data(), static_cast<u32>(out.size()));
    io.CopyStored(static_cast<i64>(f.unpackedSize64));
    EXPECT_EQ(io.packedLeft, 0) << "the padding is read as well";
    *crc = io.outputCrc ^ 0xFFFFFFFF;
    out.resize(out.size() - io.memLeft);
    return out;
  }

  json archive;
  std::string password;
  fs::path path;
  std::map<std::string, json> files;
};

TEST_F(EncryptedFixtureTest, StoredItemsDecryptWithThePasswordAndFailTheirCrcWithoutIt) {
  const std::string wrong = password + "!";
  struct Case {
    const char* what;
    const std::string* password;
    bool matches;
  } cases[] = {
      {"right password", &password, true},
      {"wrong password", &wrong, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveReader reader;
    UnpackIO io;
    std::vector<std::string> stored;
    EachFile(reader, [&](const FileBlock& f) {
      const std::string name = f.oemName;
      SCOPED_TRACE(name);
      ASSERT_EQ(files.count(name), 1u);
      const json& want = files[name];
      EXPECT_EQ((f.flags & kFileEncrypted) != 0, want.value("encrypted", false));
      // Compressed items wait for the LZ decoder; their keys are derived in
      // the cache test below.
      if (f.packMethod != kPackStored || !(f.flags & kFileEncrypted)) return;
      stored.push_back(name);
      EXPECT_EQ(f.packedSize64 % kDataCipherBlock, 0u);
      u32 crc = 0;
      const Bytes out = CopyOut(reader, io, c.password->c_str(), &crc);
      const Bytes expected =
          reference::ReadWhole(reference::Dir() / "expected" / "enc_files" / name);
      ASSERT_EQ(expected.size(), f.unpackedSize64);
      // Exactly the unpacked size is written, the padding is not.
      EXPECT_EQ(out.size(), expected.size());
      EXPECT_EQ(crc == f.contentCrc, c.matches);
      EXPECT_EQ(out == expected, c.matches);
      EXPECT_EQ(crc, Crc(out.data(), out.size()));
    });
    // One of each derivation, and one without padding.
    EXPECT_EQ(stored, (std::vector<std::string>{"enc_v29_store.bin", "enc_v36_store_16.bin"}));
    // The data path leaves the verdict to its caller.
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(g_errors.exitCode, 0);
  }
}

// The cache advances its next slot once per derivation: every keying that
// leaves it where it was was served from the cache.
TEST_F(EncryptedFixtureTest, ItemsSharingPasswordSaltAndModeDeriveOnce) {
  struct Seen {
    std::string name;
    Bytes salt;
    bool newMode;
  };
  std::vector<Seen> keyed;
  int derivations = 0, hits = 0;
  ArchiveReader reader;
  UnpackIO io;
  EachFile(reader, [&](const FileBlock& f) {
    if (!(f.flags & kFileEncrypted)) return;
    SCOPED_TRACE(f.oemName);
    ASSERT_TRUE(f.flags & kFileHasSalt);
    const Seen now{f.oemName, Bytes(f.keySalt, f.keySalt + kSaltSize), f.decoderVersion >= 36};
    bool seenBefore = false;
    for (const Seen& s : keyed) seenBefore |= s.salt == now.salt && s.newMode == now.newMode;
    // Twice for the same item: the second one never derives.
    for (int round = 0; round < 2; round++) {
      const u32 before = g_derivedKeyCache.nextSlot;
      ASSERT_TRUE(io.SetDecryption(password.c_str(), f.decoderVersion, f.keySalt));
      const bool derived = g_derivedKeyCache.nextSlot != before;
      EXPECT_EQ(derived, round == 0 && !seenBefore) << "round " << round;
      derivations += derived;
      hits += !derived;
    }
    keyed.push_back(now);
  });
  ASSERT_EQ(keyed.size(), 5u);
  // The archive has one item keyed with the salt of an earlier one.
  EXPECT_EQ(derivations, 4);
  EXPECT_EQ(hits, 6);
  EXPECT_EQ(keyed.back().name, "enc_v29_same_salt.txt");
}

// ---- Encrypted headers ---------------------------------------------------------

// A password of more than 28 characters: with the salt it fills more than
// one SHA-1 block, so the two derivation modes give different keys.
constexpr char kHeaderPassword[] = "headers-under-a-password-of-forty-chars";

struct HeaderCipher {
  AesEncryptor aes;
  HeaderCipher(const char* password, const u8* salt, bool newDerivation) {
    AesDecryptor derived{};
    DeriveKey(&derived, password, salt, newDerivation, false);
    AesEncryptSetup(&aes, derived.derivedKey, derived.derivedIv);
    AesWipe(&derived);
  }
  ~HeaderCipher() { AesEncryptWipe(&aes); }
};

// Marker, main block with encrypted headers, a stored file and the end
// block; every header after the main block behind its own salt, padded
// and encrypted under the derivation given.
Bytes EncryptedHeaderArchive(u8 cryptVersion, bool encryptNewDerivation, const Bytes& data) {
  Bytes out;
  AppendMarker(out);
  MainBlock m{};
  m.flags = kMainEncryptedHeaders | kMainHasCryptVersion;
  m.cryptVersion = cryptVersion;
  AppendMainBlock(out, m);
  auto sealed = [&](const Bytes& header, u8 saltSeed) {
    u8 salt[kSaltSize];
    for (u32 i = 0; i < kSaltSize; i++) salt[i] = static_cast<u8>(saltSeed * 31 + i);
    Bytes cipher = header;
    cipher.resize((cipher.size() + 15) / 16 * 16, 0);
    HeaderCipher key(kHeaderPassword, salt, encryptNewDerivation);
    AesEncryptCbc(&key.aes, cipher.data(), cipher.size());
    out.insert(out.end(), salt, salt + kSaltSize);
    out.insert(out.end(), cipher.begin(), cipher.end());
  };
  EntryFields e;
  e.oemName = "inside\\plain.txt";
  e.packedSize = data.size();
  e.unpackedSize = data.size();
  e.contentCrc = Crc(data.data(), data.size());
  e.modTime = {2024, 5, 17, 13, 45, 30, 0};
  Bytes header;
  EXPECT_TRUE(AppendFileBlock(header, e));
  sealed(header, 1);
  out.insert(out.end(), data.begin(), data.end());
  Bytes end;
  AppendEndBlock(end, EndBlock{});
  sealed(end, 2);
  return out;
}

class EncryptedHeaderTest : public CipherTest {
 protected:
  void SetUp() override {
    CipherTest::SetUp();
    dir = test_files::MakeTempDir("tvx-cipher");
  }
  void TearDown() override {
    CipherTest::TearDown();
    fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(EncryptedHeaderTest, HeadersDecryptUnderTheDerivationTheMainBlockNames) {
  const std::string text = "a file behind encrypted headers\n";
  const Bytes data(text.begin(), text.end());
  struct Case {
    const char* what;
    u8 cryptVersion;
    bool encryptNewDerivation;
    const char* password;
    bool readable;
  } cases[] = {
      {"version 36, standard SHA-1", 36, true, kHeaderPassword, true},
      {"version 29, rewriting SHA-1", 29, false, kHeaderPassword, true},
      {"version 36 read with the old derivation", 36, false, kHeaderPassword, false},
      {"version 29 read with the new derivation", 29, true, kHeaderPassword, false},
      {"wrong password", 36, true, "headers-under-a-password-of-forty-chars?", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui.Reset();
    ResetErrors();
    const fs::path file = dir / "headers.kez";
    const Bytes bytes = EncryptedHeaderArchive(c.cryptVersion, c.encryptNewDerivation, data);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    ArchiveReader reader;
    std::strcpy(reader.command.headerPassword, c.password);
    ASSERT_TRUE(reader.OpenArchive(file.c_str(), nullptr));
    EXPECT_TRUE(reader.encryptedHeaders);
    const int got = reader.FindBlockOfType(kBlockFile);
    if (!c.readable) {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(g_errors.exitCode, kExitDamaged);
      EXPECT_EQ(Lines(), (std::vector<std::string>{"CRC failed in the encrypted file " +
                                                   file.string() + " (wrong password ?)"}));
      EXPECT_FALSE(reader.IsOpen());
      WipeReaderCommand(&reader.command);
      continue;
    }
    ASSERT_GT(got, 0);
    EXPECT_STREQ(reader.fileBlock.oemName, "inside\\plain.txt");
    // The data behind an encrypted header are plain here: the position is
    // right past the salt, the header and its padding.
    Bytes read(data.size());
    ASSERT_EQ(reader.ReadBytes(read.data(), static_cast<u32>(read.size())),
              static_cast<i32>(read.size()));
    EXPECT_EQ(read, data);
    reader.SeekNextBlock();
    EXPECT_GT(reader.ReadBlock(), 0);
    EXPECT_EQ(reader.currentType, kBlockEnd);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(g_errors.exitCode, 0);
    reader.CloseFile();
    WipeReaderCommand(&reader.command);
  }
}

}  // namespace
