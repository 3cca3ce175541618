// The archiver's encryption read back by the engine: the item cipher over a
// stream handed in pieces, and whole archives written with a password (files,
// headers, volumes) extracted with the prompts answered by the script.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/header_buffer.h"
#include "crypto/aes.h"
#include "crypto/key_derivation.h"
#include "extract/decryptors.h"
#include "extract/extraction.h"
#include "extract/service_data.h"
#include "pack/archive_writer.h"
#include "pack/encryption.h"
#include "pack/input_list.h"
#include "platform/memory.h"
#include "unpack/unpack_io.h"
#include "scripted_ui.h"
#include "test_files.h"
#include "ui/report.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

constexpr char kPassword[] = "a password longer than thirty-two characters";

// The stream, encrypted in pieces of the sizes given, is one CBC stream over
// the data padded with zeros, whatever the pieces.
TEST(ItemEncryptor, PiecesMakeOneStreamPaddedToWholeUnits) {
  ArchiveCipher cipher;
  std::string reason;
  // The second member asks for encrypted headers as well; here only item data matter.
  ASSERT_TRUE(cipher.Start({kPassword, false}, &reason)) << reason;
  EntryFields entry;
  entry.unpackedSize = 1;
  ASSERT_TRUE(cipher.MarkEntry(entry, 0, &reason));
  ASSERT_TRUE(entry.keySalt);
  EXPECT_EQ(entry.flags & kFileEncrypted, kFileEncrypted);
  EXPECT_EQ(entry.decoderVersion, kDecoderVersion36);

  const Bytes data = test_files::Pattern(100, 7);
  // Each list adds up to 100 and meets the 16-byte block edges differently. In {1, 15, 16, 17, 51}
  // the second piece completes a block and the fourth leaves one byte over; {96, 4} leaves only
  // the tail to Finish; the zeros check that an empty piece disturbs nothing.
  const std::vector<std::vector<usize>> splits = {
      {100}, {0, 100}, {1, 15, 16, 17, 51}, {15, 1, 33, 0, 51}, {99, 1}, {96, 4}};
  Bytes reference;
  for (const std::vector<usize>& split : splits) {
    SCOPED_TRACE(testing::PrintToString(split));
    ItemEncryptor encryptor(cipher, entry);
    Bytes out;
    usize at = 0;
    for (usize i = 0; i < split.size(); i++) {
      ByteVector piece(data.begin() + static_cast<isize>(at),
                       data.begin() + static_cast<isize>(at + split[i]));
      at += split[i];
      if (i + 1 == split.size())
        encryptor.Finish(piece);
      else
        encryptor.Encrypt(piece);
      // The piece is replaced by the blocks that are ready, so a first piece of one byte has to
      // come out empty, its byte held over for the next.
      EXPECT_EQ(piece.size() % 16, 0u);
      out.insert(out.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(out.size(), PaddedSize(data.size()));
    // The first split, all 100 bytes at once, sets the reference that the others must equal.
    if (reference.empty()) reference = out;
    EXPECT_EQ(out, reference);
  }

  // The engine's side of the same item gives the data back, then zeros.
  AesDecryptor aes{};
  DeriveKey(&aes, kPassword, entry.keySalt->data(), true, false);
  // Decrypts reference in place: 100 data bytes and 12 of padding make seven blocks, 112 bytes.
  EXPECT_EQ(AesDecryptCbc(&aes, reference.data(), static_cast<isize>(reference.size())), 112);
  Bytes padded = data;
  padded.resize(112, 0);
  EXPECT_EQ(reference, padded);
  AesWipe(&aes);
  WipeDerivedKeyCache();
}

TEST(ArchiveCipher, WithoutPasswordNothingIsTouched) {
  ArchiveCipher cipher;
  std::string reason;
  // Header encryption is asked for, but the empty password overrides it: Seal below has to return
  // the header unchanged.
  ASSERT_TRUE(cipher.Start({"", true}, &reason));
  EntryFields entry;
  ASSERT_TRUE(cipher.MarkEntry(entry, 10, &reason));
  EXPECT_FALSE(entry.flags & kFileEncrypted);
  EXPECT_FALSE(entry.keySalt);
  const ByteVector header = {1, 2, 3};
  EXPECT_EQ(cipher.Seal(header), header);
  EXPECT_EQ(cipher.SealedSize(3), 3u);

  // The limit itself is accepted and one character more is refused. The same cipher object is
  // started again after the refusal, so a failed Start must not spoil the next one.
  const std::string tooLong(kPasswordMaxLength + 1, 'x');
  EXPECT_FALSE(cipher.Start({tooLong.c_str(), false}, &reason));
  const std::string longest(kPasswordMaxLength, 'x');
  EXPECT_TRUE(cipher.Start({longest.c_str(), false}, &reason));
  EXPECT_TRUE(cipher.EncryptsFiles());
}

// Packs a small tree in a temporary directory and extracts it again. The scripted UI, the error
// state, the key cache and the decryptor hooks are globals shared with other tests in the process,
// so SetUp puts them in a known state and TearDown takes the hooks out.
class EncryptedArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ui.Reset();
    ResetErrors();
    WipeDerivedKeyCache();
    // Has to come before an extraction, because an UnpackIO asks the factory for its decryptor
    // only when it is constructed.
    InstallAesDecryptors();
    dir = test_files::MakeTempDir("tvx-encrypt");
    home = fs::current_path();
    const fs::path in = dir / "in";
    fs::create_directories(in / "sub");
    for (const auto& [name, bytes] : contents) test_files::WriteAll(in / name, bytes);
  }
  void TearDown() override {
    // Leaves the temporary tree before it is removed, in case a test ended inside Extract with the
    // working directory still there.
    fs::current_path(home);
    WipeAesDecryptors();
    g_headerDecryptor = nullptr;
    g_dataDecryptorFactory = nullptr;
    for (DiskFile* f : g_openFiles.slots) EXPECT_EQ(f, nullptr) << "left in the open-file table";
    fs::remove_all(dir);
  }

  // Returns the volumes in order; a volumeSize of 0 gives a single archive. The name is the same
  // on every call, so callers remove the files before packing again. Failures are noted with
  // EXPECT, since ASSERT needs a function returning void, and the test then runs on.
  std::vector<fs::path> Pack(bool headers, u64 volumeSize) {
    InputList list = CollectInputs({dir / "in"});
    EXPECT_FALSE(list.error);
    WriterOptions options;
    options.encryption = {kPassword, headers};
    options.volumeSize = volumeSize;
    options.comment = "Title=encrypted";
    ArchiveWriter writer(std::move(options));
    EXPECT_TRUE(writer.Write(dir / "a.kez", list.entries)) << writer.Error().reason;
    return writer.Volumes();
  }

  // The working directory changes before the archive is opened, so a relative archive path would
  // be looked up under out. Extracted files land in out for the same reason.
  int Extract(const fs::path& archive, const fs::path& out) {
    fs::create_directories(out);
    fs::current_path(out);
    RunExtraction(archive.c_str());
    fs::current_path(home);
    return g_errors.exitCode;
  }

  // A file shorter than one cipher block, one with no data to encrypt, and one large enough to
  // spread over volumes of 30000 bytes.
  const std::vector<std::pair<std::string, Bytes>> contents = {
      {"a.txt", {'o', 'n', 'e', '\n'}},
      {"empty", {}},
      {"sub/big.bin", test_files::Pattern(100000, 3)},
  };
  fs::path dir, home;
};

TEST_F(EncryptedArchiveTest, ExtractsWithOnePromptForTheRun) {
  struct Case {
    const char* what;
    bool headers;
    u64 volumeSize;
    int purpose;  // of the one prompt
  } cases[] = {
      {"files", false, 0, kPasswordForFile},
      {"headers", true, 0, kPasswordForHeaders},
      {"files over volumes", false, 30000, kPasswordForFile},
      {"headers over volumes", true, 30000, kPasswordForHeaders},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui.Reset();
    // Keys derived in the previous case must not be at hand, or the prompt count would depend on
    // the order of the cases.
    WipeDerivedKeyCache();
    const std::vector<fs::path> volumes = Pack(c.headers, c.volumeSize);
    ASSERT_EQ(volumes.size() > 1, c.volumeSize != 0);
    const fs::path out = dir / (std::string("out-") + c.what);
    // A single answer is queued, so the run has to carry the password from file to file and from
    // volume to volume.
    g_ui.passwordAnswers.push_back(kPassword);
    EXPECT_EQ(Extract(volumes[0], out), 0);
    ASSERT_EQ(g_ui.passwordAsked.size(), 1u);
    EXPECT_EQ(g_ui.passwordAsked[0].purpose, c.purpose);
    // Files are asked for by their name, headers by the archive's.
    EXPECT_EQ(g_ui.passwordAsked[0].name, c.headers ? volumes[0].string() : "in/a.txt");
    for (const auto& [name, bytes] : contents)
      EXPECT_EQ(test_files::ReadAll(out / "in" / name), bytes) << name;
    for (const fs::path& v : volumes) fs::remove(v);
  }
}

TEST_F(EncryptedArchiveTest, AWrongPasswordLeavesNoDataBehind) {
  for (bool headers : {false, true}) {
    SCOPED_TRACE(headers ? "headers" : "files");
    g_ui.Reset();
    const std::vector<fs::path> volumes = Pack(headers, 0);
    const fs::path out = dir / (headers ? "out-headers" : "out-files");
    // The right password has 44 characters and this one differs only by a 45th, so the test also
    // shows that the end of a long password counts: a key made from the first 32 characters would
    // be the same for both.
    g_ui.passwordAnswers.push_back(std::string(kPassword) + "?");
    EXPECT_EQ(Extract(volumes[0], out), kExitDamaged);
    EXPECT_EQ(g_ui.passwordAsked.size(), 1u);
    // An output file may have been created, but it must be empty: bytes decrypted with the wrong
    // key may not stay on disk. Extract made out itself, so the iterator has a directory to walk
    // even when no file was created.
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) EXPECT_EQ(fs::file_size(e.path()), 0u) << e.path();
    bool reported = false;
    for (const PanelLine& line : g_ui.lines)
      reported |= line.text.find("(wrong password ?)") != std::string::npos;
    EXPECT_TRUE(reported);
    fs::remove(volumes[0]);
  }
}

// The comment is part of the headers: with -hp it is read only under the
// header password (asked for the archive), with -p it needs none.
TEST_F(EncryptedArchiveTest, TheCommentReadsUnderTheHeaderPassword) {
  struct Case {
    const char* what;
    bool headers;
    const char* answer;  // null: no prompt is expected
    bool readable;
  } cases[] = {
      {"files encrypted", false, nullptr, true},
      {"headers, right password", true, kPassword, true},
      {"headers, wrong password", true, "not it", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui.Reset();
    ResetErrors();
    const fs::path archive = Pack(c.headers, 0)[0];
    if (c.answer) g_ui.passwordAnswers.push_back(c.answer);
    // Starts as null so that a failed read can be told from a comment; text that is returned
    // belongs to this test and goes back through MemFree.
    char* text = nullptr;
    u32 length = 0;
    EXPECT_EQ(ReadArchiveComment(archive.c_str(), nullptr, &text, &length), c.readable);
    EXPECT_EQ(text ? std::string(text, length) : "", c.readable ? "Title=encrypted" : "");
    if (text) MemFree(text);
    // No prompt in the first case shows that encrypting the files alone leaves the comment
    // readable without a key.
    EXPECT_EQ(g_ui.passwordAsked.size(), c.answer ? 1u : 0u);
    if (c.answer) EXPECT_EQ(g_ui.passwordAsked[0].purpose, kPasswordForHeaders);
    fs::remove(archive);
  }
}

}  // namespace
