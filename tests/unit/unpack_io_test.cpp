// The compressed-data I/O over stored items: archives and volume sets
// written by pack/ into a temporary folder, or laid out block by block where
// a fault needs a header the writer would not produce.
#include "unpack/unpack_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "crypto/crc32.h"
#include "pack/archive_writer.h"
#include "pack/block_writer.h"
#include "pack/input_list.h"
#include "scripted_ui.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::Crc;
using test_files::Pattern;
using test_files::ReadAll;
using test_files::WriteAll;
using Bytes = std::vector<u8>;

// Copies the logged texts in order, so that a test can compare the whole log, including the
// absence of further lines.
std::vector<std::string> Lines() {
  std::vector<std::string> out;
  for (const PanelLine& line : g_ui.lines) out.push_back(line.text);
  return out;
}
bool HasLine(const std::string& text) {
  for (const std::string& l : Lines())
    if (l == text) return true;
  return false;
}

// A stored file laid out by hand: marker, main block, the file's header
// with the sizes and flags given, data, end block.
Bytes StoredArchive(const Bytes& data, u64 packedSize, u16 flags = 0) {
  Bytes out;
  AppendMarker(out);
  MainBlock m{};
  AppendMainBlock(out, m);
  EntryFields e;
  e.oemName = "item.bin";
  e.flags = flags;
  // The packed size comes from the caller, while the unpacked size and the CRC come from the data,
  // so the header can be made to disagree with what follows it.
  e.packedSize = packedSize;
  e.unpackedSize = data.size();
  e.contentCrc = Crc(data);
  e.modTime = {2024, 5, 17, 13, 45, 30, 0};
  // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which a function that returns
  // bytes does not allow.
  EXPECT_TRUE(AppendFileBlock(out, e));
  out.insert(out.end(), data.begin(), data.end());
  EndBlock end{};
  AppendEndBlock(out, end);
  return out;
}

// The stand-in data cipher: XOR with a byte from the password, and a record
// of every piece it was handed.
struct StandInData final : DataDecryptor {
  // Only the first character of the password matters: "secret" gives the key byte 's'. Salt and
  // derivation flags are ignored.
  void Key(const char* password, const u8* salt, bool newDerivation, bool oldDerivation) override {
    key = static_cast<u8>(password[0]);
    keyed++;
    (void)salt;
    (void)newDerivation;
    (void)oldDerivation;
  }
  void DecryptInPlace(u8* data, usize length) override {
    pieces.push_back(length);
    for (usize i = 0; i < length; i++) data[i] ^= key;
  }
  // The object deletes itself, so it must be created with new, as MakeStandIn does.
  void Destroy() override { delete this; }
  u8 key = 0;
  int keyed = 0;
  std::vector<usize> pieces;
};
// The most recently made cipher, kept so that a test can inspect it. It does not own the object
// and is stale once Destroy has run.
StandInData* g_lastCipher = nullptr;
DataDecryptor* MakeStandIn() { return g_lastCipher = new StandInData; }

class UnpackIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ui.Reset();
    dir = test_files::MakeTempDir("tvx-unpackio");
  }
  void TearDown() override {
    g_dataDecryptorFactory = nullptr;
    for (DiskFile* f : g_openFiles.slots) EXPECT_EQ(f, nullptr) << "left in the open-file table";
    fs::remove_all(dir);
  }

  // Writes the files of `contents` (name, bytes) through ArchiveWriter.
  std::vector<fs::path> Pack(const std::vector<std::pair<std::string, Bytes>>& contents,
                             WriterOptions options, const std::string& archive = "set.kez") {
    std::vector<fs::path> inputs;
    for (const auto& [name, bytes] : contents) {
      inputs.push_back(dir / "in" / name);
      fs::create_directories(inputs.back().parent_path());
      WriteAll(inputs.back(), bytes);
    }
    InputList list = CollectInputs(inputs);
    EXPECT_FALSE(list.error);
    ArchiveWriter writer(std::move(options));
    EXPECT_TRUE(writer.Write(dir / archive, list.entries)) << writer.Error().reason;
    return writer.Volumes();
  }

  // Opens the archive and leaves it at the data of the file named name,
  // with io set up for it as the extraction sets it up.
  void Open(const fs::path& first, const char* name) {
    // A failed ASSERT in here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(reader.OpenArchive(first.c_str(), nullptr));
    for (;;) {
      ASSERT_GT(reader.FindBlockOfType(kBlockFile), 0) << name;
      if (std::strcmp(reader.fileBlock.oemName, name) == 0) break;
      reader.SeekNextBlock();
    }
    // These values describe the part whose header was just found, so they can be set only after
    // the search. The flag tells ReadPacked whether the end of this part is the end of the file or
    // a move to the next volume.
    io.packedLeft = static_cast<i64>(reader.fileBlock.packedSize64);
    io.continuesInNextVolume = reader.fileBlock.flags & kFileContinuesInNext;
    io.volumeLength = reader.TotalLength();
    io.commandLetter = 'X';
    io.AttachFiles(&reader, nullptr);
  }

  // Every packed byte, in reads of `piece` bytes.
  Bytes ReadAllPacked(u32 piece) {
    Bytes out, buffer(piece);
    // The guard bounds the loop should ReadPacked never return 0. Even 50,000 bytes in reads of
    // 1,000 need only some fifty passes.
    for (int guard = 0; guard < 100000; guard++) {
      i32 r = io.ReadPacked(buffer.data(), piece);
      EXPECT_GE(r, 0);
      if (r <= 0) break;
      // A read may return less than was asked for, at the end of the data for example, so only the
      // first r bytes are taken.
      out.insert(out.end(), buffer.begin(), buffer.begin() + r);
    }
    return out;
  }

  fs::path dir;
  ArchiveReader reader;
  UnpackIO io;
};

// ---- Packed input ---------------------------------------------------------------

TEST_F(UnpackIOTest, ReadsASplitFileAcrossEveryVolume) {
  const Bytes big = Pattern(50000, 7);
  struct Case {
    const char* what;
    bool oldNames;
    u32 piece;  // read size: small and odd, a cipher multiple, the copy size
  };
  const Case cases[] = {
      {"new names, 1000-byte reads", false, 1000},
      {"old names, 4096-byte reads", true, 4096},
      {"new names, 64 KiB reads", false, kCopyBufferSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui.Reset();
    fs::remove_all(dir / "in");
    for (const fs::path& p : fs::directory_iterator(dir)) fs::remove(p);
    WriterOptions options;
    options.volumeSize = 20000;
    options.oldVolumeNames = c.oldNames;
    const std::vector<fs::path> volumes = Pack({{"big.bin", big}}, options);
    ASSERT_EQ(volumes.size(), 3u);
    reader.CloseFile();
    io.Reset();
    Open(volumes[0], "big.bin");
    ASSERT_TRUE(io.continuesInNextVolume);

    EXPECT_EQ(ReadAllPacked(c.piece), big);
    EXPECT_FALSE(io.volumeChangeFailed);
    EXPECT_FALSE(io.continuesInNextVolume);
    EXPECT_EQ(io.packedLeft, 0);
    EXPECT_EQ(std::string(reader.name), volumes[2].string());
    // Only the volume changes are logged: every part's packed CRC held.
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"Extracting from " + volumes[1].filename().string(),
                                        "Extracting from " + volumes[2].filename().string()}));
    EXPECT_EQ(g_ui.progress.back().total, static_cast<i64>(fs::file_size(volumes[2])));
    reader.CloseFile();
  }
}

TEST_F(UnpackIOTest, AReadThatEndsAPartCrossesAtOnce) {
  WriterOptions options;
  options.volumeSize = 20000;
  const std::vector<fs::path> volumes = Pack({{"big.bin", Pattern(30000, 3)}}, options);
  ASSERT_EQ(volumes.size(), 2u);
  Open(volumes[0], "big.bin");
  // Saved before the read, because crossing into the next volume replaces packedLeft with the size
  // of the next part.
  const i64 firstPart = io.packedLeft;
  Bytes buffer(firstPart);
  EXPECT_EQ(io.ReadPacked(buffer.data(), static_cast<u32>(firstPart)), firstPart);
  // Crossed inside the call, nothing of the next part read yet.
  EXPECT_EQ(std::string(reader.name), volumes[1].string());
  EXPECT_EQ(io.packedReadInPart, 0);
  EXPECT_EQ(io.packedLeft, static_cast<i64>(reader.fileBlock.packedSize64));
  reader.CloseFile();
}

// The packed CRC is kept only while the governing header says the part goes
// on; NextVolume then compares it with the part's stored CRC.
TEST_F(UnpackIOTest, ChecksThePackedCrcOfEachPart) {
  struct Case {
    const char* what;
    bool damage;    // one byte of the first part changed
    bool override;  // blockOverride: a header without the continued flag
    bool reported;
  };
  const Case cases[] = {
      {"sound parts", false, false, false},
      {"damaged first part", true, false, true},
      // No CRC is taken, so the untouched register cannot match.
      {"governed by a header that does not go on", false, true, true},
  };
  const Bytes big = Pattern(30000, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui.Reset();
    for (const fs::path& p : fs::directory_iterator(dir)) fs::remove_all(p);
    WriterOptions options;
    options.volumeSize = 20000;
    const std::vector<fs::path> volumes = Pack({{"big.bin", big}}, options);
    if (c.damage) {
      Bytes v = ReadAll(volumes[0]);
      // Finds the item's data by its first 64 bytes, which works because the data are stored
      // unchanged. Altering byte 100 of the data leaves the headers intact, so the volume still
      // opens and only the packed CRC is wrong.
      auto at = std::search(v.begin(), v.end(), big.begin(), big.begin() + 64);
      ASSERT_NE(at, v.end());
      at[100] ^= 0x55;
      WriteAll(volumes[0], v);
    }
    reader.CloseFile();
    io.Reset();
    Open(volumes[0], "big.bin");
    FileBlock plain = reader.fileBlock;
    plain.flags &= ~kFileContinuesInNext;
    // Open has already taken continuesInNextVolume from the real header, so the read still crosses
    // into the second volume; the override affects only whether a CRC is kept. The pointer refers
    // to a local of this pass, and the Reset in the next pass drops it before it could be used
    // again.
    if (c.override) io.blockOverride = &plain;
    ReadAllPacked(4096);
    EXPECT_EQ(HasLine("Packed data CRC failed in big.bin"), c.reported);
    reader.CloseFile();
  }
}

TEST_F(UnpackIOTest, AMissingVolumeFailsTheRead) {
  WriterOptions options;
  options.volumeSize = 20000;
  const std::vector<fs::path> volumes = Pack({{"big.bin", Pattern(30000, 3)}}, options);
  fs::remove(volumes[1]);
  Open(volumes[0], "big.bin");
  Bytes buffer(kCopyBufferSize);
  // The request is larger than the first part, so the read has to cross. The failure replaces the
  // count of bytes already read from the first part.
  EXPECT_EQ(io.ReadPacked(buffer.data(), kCopyBufferSize), -1);
  EXPECT_TRUE(io.volumeChangeFailed);
  EXPECT_TRUE(HasLine("The required volume is absent"));
  reader.CloseFile();
}

TEST_F(UnpackIOTest, EndsAtThePackedSizeOrTheEndOfTheFile) {
  const Bytes data = Pattern(100, 1);
  struct Case {
    const char* what;
    u64 packedSize;
    usize cut;  // bytes removed from the end of the archive file
    usize read;
    bool unexpectedEnd;
  };
  const Case cases[] = {
      {"empty item", 0, 0, 0, false},
      {"whole item", 100, 0, 100, false},
      {"packed size beyond the end", 100, 30, 100 - 30 + 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui.Reset();
    Bytes archive = StoredArchive(c.packedSize ? data : Bytes{}, c.packedSize);
    archive.resize(archive.size() - c.cut);
    WriteAll(dir / "one.kez", archive);
    reader.CloseFile();
    io.Reset();
    Open(dir / "one.kez", "item.bin");
    Bytes got = ReadAllPacked(64);
    EXPECT_EQ(got.size(), c.read);
    EXPECT_TRUE(
        std::equal(got.begin(), got.begin() + std::min(got.size(), data.size()), data.begin()));
    reader.SeekNextBlock();
    reader.ReadBlock();
    EXPECT_EQ(HasLine("Unexpected end of archive"), c.unexpectedEnd);
    reader.CloseFile();
  }
}

// Packed bytes are read ahead in large blocks; what is handed out must stay
// the current item's, also when the caller moves to another item, or back
// to the start of this one, with bytes still buffered.
TEST_F(UnpackIOTest, ReadsAheadOnlyWithinTheItemItIsAt) {
  const u32 size = kReadAheadSize + 5000;
  Pack({{"a.bin", Pattern(size, 1)}, {"b.bin", Pattern(size, 2)}}, WriterOptions{}, "two.kez");
  const Bytes file = ReadAll(dir / "two.kez");
  // The current item's packed bytes as the file holds them; seeks to them.
  auto packed = [&] {
    const i64 start = reader.followingBlock - static_cast<i64>(reader.fileBlock.packedSize64);
    reader.SeekTo(start, kSeekStart);
    io.packedLeft = static_cast<i64>(reader.fileBlock.packedSize64);
    return Bytes(file.begin() + start, file.begin() + start + io.packedLeft);
  };
  struct Case {
    const char* what;
    usize firstRead;  // bytes of a.bin read before moving on
    bool backToA;     // a.bin again from its start, else b.bin
  };
  const Case cases[] = {
      {"a whole, then b", 0, false},
      {"a begun, then b", 1000, false},
      {"a past the first block, then b", kReadAheadSize + 16, false},
      {"a begun, then a from its start", 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reader.CloseFile();
    io.Reset();
    Open(dir / "two.kez", "a.bin");
    const Bytes a = packed();
    if (c.firstRead == 0) {
      EXPECT_EQ(ReadAllPacked(1000), a);
    } else {
      Bytes buffer(c.firstRead);
      ASSERT_EQ(io.ReadPacked(buffer.data(), static_cast<u32>(c.firstRead)),
                static_cast<i32>(c.firstRead));
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), a.begin()));
    }
    if (!c.backToA) {
      reader.SeekNextBlock();
      ASSERT_GT(reader.FindBlockOfType(kBlockFile), 0);
      ASSERT_STREQ(reader.fileBlock.oemName, "b.bin");
    }
    const Bytes want = packed();
    EXPECT_EQ(ReadAllPacked(4096), want);
  }
  reader.CloseFile();
}

TEST_F(UnpackIOTest, AClosedArchiveFailsAtOnce) {
  WriteAll(dir / "one.kez", StoredArchive(Pattern(10, 1), 10));
  Open(dir / "one.kez", "item.bin");
  reader.CloseFile();
  u8 buffer[16];
  // packedLeft is still 10 here, so the result comes from the closed file and not from having
  // nothing left to read.
  EXPECT_EQ(io.ReadPacked(buffer, sizeof(buffer)), -1);
}

TEST_F(UnpackIOTest, ReportsProgressInTheVolume) {
  WriteAll(dir / "one.kez", StoredArchive(Pattern(100, 1), 100));
  Open(dir / "one.kez", "item.bin");
  u8 buffer[64];
  io.ReadPacked(buffer, 64);
  io.ReadPacked(buffer, 64);
  const i64 length = static_cast<i64>(fs::file_size(dir / "one.kez"));
  const i64 start = reader.blockStart;
  EXPECT_EQ(g_ui.progress,
            (std::vector<ScriptedUi::Progress>{{length, start + 64}, {length, start + 100}}));
  io.progressEnabled = false;
  io.ReadPacked(buffer, 64);
  EXPECT_EQ(g_ui.progress.size(), 2u);
  reader.CloseFile();
}

// ---- Decryption slot ------------------------------------------------------------

TEST_F(UnpackIOTest, WithoutADataCipherEncryptedDataAreNotRead) {
  WriteAll(dir / "one.kez", StoredArchive(Pattern(32, 1), 32, kFileEncrypted));
  Open(dir / "one.kez", "item.bin");
  EXPECT_TRUE(io.SetDecryption("", 29, nullptr));  // no password: plain
  // No factory was set when io was built, so it has no cipher and refuses the password. The reads
  // that follow then fail instead of handing out encrypted bytes.
  EXPECT_FALSE(io.SetDecryption("secret", 29, nullptr));
  u8 buffer[32];
  EXPECT_EQ(io.ReadPacked(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(io.packedLeft, 32);  // nothing taken from the file
  reader.CloseFile();
}

TEST_F(UnpackIOTest, DecryptsWholeCipherBlocks) {
  // Must be set before crypt is built, since the constructor asks the factory for its cipher. The
  // fixture's own io already exists by now, without one, so this test uses a second object.
  g_dataDecryptorFactory = MakeStandIn;
  UnpackIO crypt;
  ASSERT_NE(g_lastCipher, nullptr);
  StandInData* cipher = g_lastCipher;
  Bytes plain = Pattern(40, 2), stored = plain;
  // XOR with the same byte twice restores the data, so this is the encrypted form for any password
  // that starts with 's'.
  for (u8& b : stored) b ^= 's';
  WriteAll(dir / "one.kez", StoredArchive(stored, 40, kFileEncrypted));
  ASSERT_TRUE(reader.OpenArchive((dir / "one.kez").c_str(), nullptr));
  ASSERT_GT(reader.FindBlockOfType(kBlockFile), 0);
  crypt.AttachFiles(&reader, nullptr);
  crypt.packedLeft = 40;
  ASSERT_TRUE(crypt.SetDecryption("secret", 29, nullptr));
  EXPECT_EQ(cipher->keyed, 1);

  u8 buffer[64];
  // A request is cut to whole blocks: 20 asks for 16.
  ASSERT_EQ(crypt.ReadPacked(buffer, 20), 16);
  // The final short read is decrypted up to its whole block.
  ASSERT_EQ(crypt.ReadPacked(buffer + 16, 48), 24);
  // The last 24 bytes are rounded up to 32 for the cipher, though only 24 are returned. The
  // 64-byte buffer has room for 16 + 32.
  EXPECT_EQ(cipher->pieces, (std::vector<usize>{16, 32}));
  EXPECT_EQ(Bytes(buffer, buffer + 40), plain);
  reader.CloseFile();
}

// ---- Unpacked output ------------------------------------------------------------

TEST_F(UnpackIOTest, WritesToMemoryAFileOrNowhere) {
  const Bytes a = Pattern(10, 1), b = Pattern(20, 2);
  const u32 both = Crc32Update(Crc32Update(0xFFFFFFFF, a.data(), a.size()), b.data(), b.size());
  struct Case {
    const char* what;
    u32 room;  // memory output; 0: to the file
    bool skipWrite, noChecksum;
    Bytes kept;  // in memory or in the file
    u32 crc;
  };
  const Case cases[] = {
      {"memory with room", 40, false, false,
       [&] {
         Bytes x = a;
         x.insert(x.end(), b.begin(), b.end());
         return x;
       }(),
       both},
      // The second piece does not fit and is dropped whole; its CRC counts.
      {"memory too small", 25, false, false, a, both},
      {"file", 0, false, false,
       [&] {
         Bytes x = a;
         x.insert(x.end(), b.begin(), b.end());
         return x;
       }(),
       both},
      {"test mode", 0, true, false, {}, both},
      {"solid skip", 0, true, true, {}, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnpackIO out;
    Bytes memory(c.room, 0xEE);
    DiskFile file;
    ASSERT_TRUE(file.CreateAlways((dir / "out.bin").c_str(), nullptr));
    out.AttachFiles(nullptr, &file);
    if (c.room) out.SetMemoryOutput(memory.data(), c.room);
    out.skipWrite = c.skipWrite;
    out.noChecksum = c.noChecksum;
    out.WriteUnpacked(a.data(), static_cast<u32>(a.size()));
    out.WriteUnpacked(b.data(), static_cast<u32>(b.size()));
    file.CloseFile();
    const Bytes written = c.room ? Bytes(memory.begin(), memory.begin() + (c.room - out.memLeft))
                                 : ReadAll(dir / "out.bin");
    EXPECT_EQ(written, c.kept);
    EXPECT_EQ(out.outputCrc, c.crc);
  }
}

TEST_F(UnpackIOTest, CopyStoredReadsEverythingAndWritesTheDestinationSize) {
  const Bytes data = Pattern(70000, 4);  // more than one copy buffer
  struct Case {
    i64 destination;
    usize written;
  };
  // -1 means no limit. A smaller size limits the output only: with 10, all 70,000 packed bytes are
  // still consumed, which is why packedLeft must be 0 in each case.
  const Case cases[] = {{-1, 70000}, {70000, 70000}, {10, 10}, {0, 0}};
  WriteAll(dir / "one.kez", StoredArchive(data, data.size()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    reader.CloseFile();
    io.Reset();
    Open(dir / "one.kez", "item.bin");
    Bytes memory(data.size());
    io.SetMemoryOutput(memory.data(), static_cast<u32>(memory.size()));
    io.CopyStored(c.destination);
    EXPECT_EQ(io.packedLeft, 0);
    EXPECT_EQ(memory.size() - io.memLeft, c.written);
    EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + c.written, data.begin()));
    const Bytes kept(data.begin(), data.begin() + c.written);
    // Inverting the register is the same as the final XOR in Crc. Only written bytes count, so a
    // destination of 0 leaves the start value, whose inverse is 0, the CRC of no data.
    EXPECT_EQ(~io.outputCrc, Crc(kept));
  }
  reader.CloseFile();
}

TEST_F(UnpackIOTest, ResetStartsAFreshUse) {
  u8 memory[4];
  // The fields are first moved away from their defaults, so that a field Reset forgets shows. The
  // memory output points at a local array here.
  io.SetMemoryOutput(memory, 4);
  io.skipWrite = io.noChecksum = io.volumeChangeFailed = true;
  io.progressEnabled = false;
  io.outputCrc = io.partCrc = 7;
  io.packedLeft = io.packedReadInPart = 9;
  io.Reset();
  EXPECT_FALSE(io.memoryOutput || io.skipWrite || io.noChecksum || io.volumeChangeFailed);
  EXPECT_TRUE(io.progressEnabled);
  EXPECT_EQ(io.outputCrc, 0xFFFFFFFFu);
  EXPECT_EQ(io.partCrc, 0xFFFFFFFFu);
  EXPECT_EQ(io.packedLeft, 0);
  EXPECT_EQ(io.packedReadInPart, 0);
  EXPECT_EQ(io.blockOverride, nullptr);
  EXPECT_EQ(io.decryptVersion, 0);
}

}  // namespace
