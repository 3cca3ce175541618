// The archive reader over files built block by block: the marker search,
// the main block, the header checks and what they report, encrypted headers
// through a stand-in cipher, volume changes, and the reference archives.
// Fatal stops end the process, so those cases run as death tests.
//
// Under AddressSanitizer the reader's header storage is poisoned past the
// bytes it read, so every case here also checks that no parser looks beyond
// them.
#include "archive/archive_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive/header_buffer.h"
#include "crypto/crc32.h"
#include "pack/block_writer.h"
#include "reference_archives.h"
#include "scripted_ui.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

void Set16(Bytes& h, usize at, u32 v) {
  h[at] = static_cast<u8>(v);
  h[at + 1] = static_cast<u8>(v >> 8);
}
void Set32(Bytes& h, usize at, u32 v) {
  for (int i = 0; i < 4; i++) h[at + i] = static_cast<u8>(v >> (8 * i));
}
// A fresh checksum over the whole header.
void Seal(Bytes& h) { Set16(h, kHeaderChecksumOffset, HeaderChecksum(h.data(), h.size())); }

// ---- Blocks and archives ----------------------------------------------------

// One block as it lies in the archive: its header, then its data area.
struct Block {
  Bytes header;
  Bytes data;
};

Block Entry(const std::string& name, Bytes data, u16 flags = 0, u8 type = kBlockFile) {
  EntryFields e;
  e.type = type;
  e.flags = flags;
  e.oemName = name;
  e.packedSize = e.unpackedSize = data.size();
  e.contentCrc = Crc32Update(0xFFFFFFFF, data.data(), data.size()) ^ 0xFFFFFFFF;
  if (flags & kFileDirectoryMask) e.attributes = kAttrDirectory;
  if (type == kBlockFile) e.modTime = {2024, 5, 17, 13, 45, 30, 0};
  Block b;
  EXPECT_TRUE(AppendFileBlock(b.header, e)) << name;
  b.data = std::move(data);
  return b;
}
Block Dir(const std::string& name) { return Entry(name, {}, kFileDirectoryMask); }
Block Service(const std::string& name, Bytes data = {}) {
  return Entry(name, std::move(data), 0, kBlockService);
}
Block Main(u16 flags = 0, u8 cryptVersion = 0) {
  MainBlock m{};
  m.flags = flags;
  m.cryptVersion = cryptVersion;
  if (cryptVersion) m.flags |= kMainHasCryptVersion;
  Block b;
  AppendMainBlock(b.header, m);
  return b;
}
Block End(u16 flags = 0) {
  EndBlock e{};
  e.flags = flags;
  Block b;
  AppendEndBlock(b.header, e);
  return b;
}
// A block of a type the reader passes over; with data, its size sits at
// offset 7.
Block Other(u8 type, u16 headerSize, std::optional<Bytes> data = std::nullopt) {
  Block b;
  b.header.assign(headerSize, 0x5A);
  b.header[kHeaderTypeOffset] = type;
  Set16(b.header, kHeaderFlagsOffset, data ? kBlockHasData : 0);
  Set16(b.header, kHeaderSizeOffset, headerSize);
  if (data) {
    Set32(b.header, kOtherDataSizeOffset, static_cast<u32>(data->size()));
    b.data = *data;
  }
  Seal(b.header);
  return b;
}

// The stand-in header cipher: CBC over a block "cipher" that XORs a key made
// from password and salt. Weak, but it chains, so a header decrypted in the
// wrong pieces, twice, or with the wrong key comes out as garbage.
using Key16 = std::array<u8, 16>;
Key16 StandInKey(const char* password, const u8* salt) {
  Key16 k;
  usize n = std::strlen(password);
  for (int i = 0; i < 16; i++) k[i] = static_cast<u8>(password[i % n] ^ salt[i % 8] ^ (i * 29));
  return k;
}

class StandInDecryptor final : public HeaderDecryptor {
 public:
  void Key(const char* password, const u8* salt, bool newDerivation) override {
    key = StandInKey(password, salt);
    chain.fill(0);
    keyed++;
    lastNewDerivation = newDerivation;
  }
  void DecryptInPlace(u8* data, usize length) override {
    EXPECT_EQ(length % kHeaderCipherBlock, 0u);
    for (usize at = 0; at + 16 <= length; at += 16)
      for (int i = 0; i < 16; i++) {
        u8 c = data[at + i];
        data[at + i] = c ^ key[i] ^ chain[i];
        chain[i] = c;
      }
  }
  Key16 key{}, chain{};
  int keyed = 0;
  bool lastNewDerivation = false;
};

Bytes Encrypt(const Key16& key, Bytes plain) {
  plain.resize((plain.size() + 15) / 16 * 16, 0);
  Key16 chain{};
  for (usize at = 0; at < plain.size(); at += 16)
    for (int i = 0; i < 16; i++) {
      u8 c = plain[at + i] ^ key[i] ^ chain[i];
      plain[at + i] = c;
      chain[i] = c;
    }
  return plain;
}

// An archive laid out from its blocks (the first one the main block), with
// where each block and each data area begins.
struct Layout {
  Bytes bytes;
  std::vector<usize> starts;
  std::vector<usize> dataStarts;
};

// With a password every block after the main block is stored as an 8-byte
// salt and the header encrypted in whole 16-byte units.
Layout Build(const std::vector<Block>& blocks, const Bytes& prefix = {},
             const char* password = nullptr) {
  Layout l;
  l.bytes = prefix;
  AppendMarker(l.bytes);
  for (usize i = 0; i < blocks.size(); i++) {
    l.starts.push_back(l.bytes.size());
    if (password && i > 0) {
      u8 salt[kSaltSize];
      for (usize j = 0; j < kSaltSize; j++) salt[j] = static_cast<u8>(i * 8 + j + 1);
      l.bytes.insert(l.bytes.end(), salt, salt + kSaltSize);
      Bytes cipher = Encrypt(StandInKey(password, salt), blocks[i].header);
      l.bytes.insert(l.bytes.end(), cipher.begin(), cipher.end());
    } else {
      l.bytes.insert(l.bytes.end(), blocks[i].header.begin(), blocks[i].header.end());
    }
    l.dataStarts.push_back(l.bytes.size());
    l.bytes.insert(l.bytes.end(), blocks[i].data.begin(), blocks[i].data.end());
  }
  return l;
}

constexpr char kPassword[] = "header secret";

// Every kind of block, headers of many sizes: 7 and 16 bytes fit the first
// cipher unit, the others need one, two or three more.
std::vector<Block> EveryKind(u16 mainFlags = 0, u8 cryptVersion = 0) {
  return {Main(mainFlags, cryptVersion),
          Service(kServiceComment, Str("hello")),
          Dir("dir"),
          Entry("dir\\a.txt", Str("0123456789")),
          Other(0x77, 11, Bytes(5, 0xEE)),
          Other(0x78, 16),
          Entry("a-much-longer-name-for-a-header-of-three-units.txt", Str("xyz")),
          End()};
}

// ---- Reading ------------------------------------------------------------------

struct Seen {
  int type;
  std::string name;
  i64 start;
  i64 dataAt;  // position right after ReadBlock
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> Walk(ArchiveReader& r) {
  std::vector<Seen> seen;
  // Bounded, so that a reader that stops advancing fails instead of hanging.
  for (int guard = 0; guard < 10000 && r.ReadBlock() > 0; guard++) {
    std::string name;
    if (r.currentType == kBlockFile) name = r.fileBlock.oemName;
    if (r.currentType == kBlockService) name = r.serviceBlock.oemName;
    seen.push_back({r.currentType, name, r.blockStart, r.Position()});
    r.SeekNextBlock();
  }
  return seen;
}

std::vector<Seen> Expected(const std::vector<Block>& blocks, const Layout& l, usize from = 1) {
  std::vector<Seen> seen;
  for (usize i = from; i < blocks.size(); i++) {
    Bytes h = blocks[i].header;
    std::string name;
    u8 type = h[kHeaderTypeOffset];
    if (type == kBlockFile || type == kBlockService) {
      usize at = (h[kHeaderFlagsOffset + 1] & (kFileLargeSizes >> 8)) ? kFileFixedSizeLarge
                                                                      : kFileFixedSize;
      name.assign(h.begin() + at, h.begin() + at + (h[26] | h[27] << 8));
    }
    seen.push_back({type, name, static_cast<i64>(l.starts[i]), static_cast<i64>(l.dataStarts[i])});
  }
  return seen;
}

std::vector<std::string> Lines() {
  std::vector<std::string> out;
  for (const PanelLine& line : g_ui.lines) out.push_back(line.text);
  return out;
}

std::string Corrupt(const std::string& name) {
  return "The file \"" + name + "\" header is corrupt";
}
const std::string kDamaged = Corrupt("???");
const std::string kUnexpectedEnd = "Unexpected end of archive";
const std::string kNotArchive = "The archive is either in unknown format or damaged";
const std::string kBadMain = "The archive header is corrupt";
std::string WrongPassword(const std::string& path) {
  return "CRC failed in the encrypted file " + path + " (wrong password ?)";
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ui.Reset();
    dir = test_files::MakeTempDir("tvx-reader");
  }
  void TearDown() override {
    g_headerDecryptor = nullptr;
    for (DiskFile* f : g_openFiles.slots) EXPECT_EQ(f, nullptr) << "left in the open-file table";
    fs::remove_all(dir);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }
  void UseCipher(ArchiveReader& r, const char* password = kPassword) {
    g_headerDecryptor = &cipher;
    std::strcpy(r.command.headerPassword, password);
  }

  std::string dir;
  StandInDecryptor cipher;
};

using ReaderDeathTest = ReaderTest;

// Registered inside a death test's child: the panel lines on stderr just
// before it exits, for the parent to match.
void PrintLinesAtExit() {
  std::atexit([] {
    for (const PanelLine& line : g_ui.lines) std::fprintf(stderr, "[%s]", line.text.c_str());
  });
}

TEST_F(ReaderTest, WalksEveryKindOfBlockPlainAndEncrypted) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted headers" : "plain headers");
    g_ui.Reset();
    cipher = StandInDecryptor{};
    const std::vector<Block> blocks =
        encrypted ? EveryKind(kMainEncryptedHeaders, kCryptVersionNewDerivation) : EveryKind();
    const Layout l = Build(blocks, {}, encrypted ? kPassword : nullptr);
    const std::string path = Write("every.kez", l.bytes);

    ArchiveReader r;
    if (encrypted) UseCipher(r);
    ASSERT_TRUE(r.OpenArchive(path.c_str(), nullptr));
    EXPECT_EQ(r.archiveStart, 0u);
    EXPECT_TRUE(r.hasComment);
    EXPECT_EQ(r.encryptedHeaders, encrypted);
    // Identification leaves the position at the block after the main block.
    ASSERT_TRUE(r.IsOpen());
    EXPECT_EQ(r.Position(), static_cast<i64>(l.starts[1]));
    EXPECT_EQ(Walk(r), Expected(blocks, l));
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(g_errors.exitCode, 0);
    EXPECT_FALSE(r.headerDamaged);
    if (encrypted) {
      // Keyed once per header: two in the comment scan, seven in the walk.
      EXPECT_EQ(cipher.keyed, 9);
      EXPECT_TRUE(cipher.lastNewDerivation);
    }
  }
}

TEST_F(ReaderTest, ReadBlockLeavesTheLastBlockOfEachKind) {
  const std::vector<Block> blocks = EveryKind();
  ArchiveReader r;
  ASSERT_TRUE(r.OpenArchive(Write("every.kez", Build(blocks).bytes).c_str(), nullptr));
  Walk(r);
  EXPECT_STREQ(r.fileBlock.oemName, "a-much-longer-name-for-a-header-of-three-units.txt");
  EXPECT_EQ(r.fileBlock.packedSize64, 3u);
  EXPECT_EQ(r.fileBlock.modTime.year, 2024u);
  EXPECT_STREQ(r.serviceBlock.oemName, kServiceComment);
  EXPECT_EQ(r.endBlock.type, kBlockEnd);
  EXPECT_EQ(r.currentType, kBlockEnd);
  // After the end block the chain ends without a message.
  EXPECT_EQ(r.ReadBlock(), 0);
  EXPECT_TRUE(Lines().empty());
}

// A module image in front: the search looks at the bytes equal to the
// marker's first byte, among them many false starts.
Bytes ModuleImage(usize size) {
  Bytes image(size);
  std::mt19937 random(size);
  for (u8& b : image) b = static_cast<u8>(random());
  for (usize at = 0; at + 8 < size; at += 97) image[at] = kMarker[0];
  for (usize at = 50; at + 8 < size; at += 4099) {
    std::memcpy(image.data() + at, kMarker, kMarkerSize);
    image[at + kMarkerSize - 1] = 1;  // all but the last byte
  }
  return image;
}

TEST_F(ReaderTest, FindsTheMarkerOnlyWithinTheSearchWindow) {
  struct Case {
    usize prefix;
    bool found;
  };
  const Case cases[] = {
      {0, true},        // no search at all
      {3, true},        // overlapping the first seven bytes
      {100864, true},   // a module image of the usual size
      {524272, true},   // the last start the window holds
      {524273, false},  // one byte too late
  };
  const std::vector<Block> blocks = {Main(), Entry("a.txt", Str("abc")), End()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    g_ui.Reset();
    const std::string path = Write("setup.exe", Build(blocks, ModuleImage(c.prefix)).bytes);
    ArchiveReader r;
    ASSERT_EQ(r.OpenArchive(path.c_str(), nullptr), c.found);
    if (!c.found) {
      EXPECT_EQ(Lines(), std::vector<std::string>{kNotArchive});
      EXPECT_FALSE(r.IsOpen());
      continue;
    }
    EXPECT_EQ(r.archiveStart, c.prefix);
    ASSERT_GT(r.ReadBlock(), 0);
    EXPECT_STREQ(r.fileBlock.oemName, "a.txt");
    EXPECT_TRUE(Lines().empty());
  }
}

TEST_F(ReaderTest, ChecksTheMainBlock) {
  Block badMain = Main();
  badMain.header[0] ^= 1;
  struct Case {
    const char* what;
    std::vector<Block> blocks;
    bool tolerate;
    bool identified;
    std::vector<std::string> lines;
    int exitCode;
  };
  const Case cases[] = {
      {"checksum wrong", {badMain, Entry("a.txt", {}), End()}, false, false, {kBadMain}, 0},
      {"checksum wrong, tolerated",
       {badMain, Entry("a.txt", {}), End()},
       true,
       true,
       {kBadMain},
       0},
      {"crypt version above 36", {Main(0, 37), End()}, true, false, {}, kExitWarning},
      {"crypt version 36", {Main(0, 36), End()}, false, true, {}, 0},
      {"no main block behind the marker", {Entry("a.txt", {}), End()}, true, false, {kBadMain}, 0},
      {"nothing behind the marker", {}, true, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui.Reset();
    ArchiveReader r;
    ASSERT_TRUE(r.OpenExisting(Write("a.kez", Build(c.blocks).bytes).c_str(), nullptr));
    EXPECT_EQ(r.IdentifyArchive(c.tolerate), c.identified);
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(g_errors.exitCode, c.exitCode);
  }

  // Opening reports both the main block and the refusal, and closes.
  g_ui.Reset();
  ArchiveReader r;
  const Layout l = Build({badMain, Entry("a.txt", {}), End()});
  EXPECT_FALSE(r.OpenArchive(Write("bad.kez", l.bytes).c_str(), nullptr));
  EXPECT_EQ(Lines(), (std::vector<std::string>{kBadMain, kNotArchive}));
  EXPECT_FALSE(r.IsOpen());
  // A tolerated bad main block still leads to the blocks behind it.
  ASSERT_TRUE(r.OpenExisting(Path("bad.kez").c_str(), nullptr));
  ASSERT_TRUE(r.IdentifyArchive(true));
  ASSERT_GT(r.ReadBlock(), 0);
  EXPECT_STREQ(r.fileBlock.oemName, "a.txt");
}

TEST_F(ReaderTest, FindsACommentOnlyRightBehindTheMainBlock) {
  struct Case {
    const char* what;
    std::vector<Block> blocks;
    bool hasComment;
  };
  const Case cases[] = {
      {"first block", {Main(), Service("CMT"), Entry("a", {}), End()}, true},
      {"among other service blocks",
       {Main(), Service("ACL"), Service("CMT"), Entry("a", {}), End()},
       true},
      {"behind a file block", {Main(), Entry("a", {}), Service("CMT"), End()}, false},
      {"behind an unknown block", {Main(), Other(0x77, 7), Service("CMT"), End()}, false},
      {"another service name", {Main(), Service("CMTX"), End()}, false},
      {"old comment flag", {Main(kMainOldComment), Other(kBlockOldComment, 13), End()}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui.Reset();
    const Layout l = Build(c.blocks);
    ArchiveReader r;
    ASSERT_TRUE(r.OpenArchive(Write("c.kez", l.bytes).c_str(), nullptr));
    EXPECT_EQ(r.hasComment, c.hasComment);
    // The scan puts the position back.
    ASSERT_TRUE(r.IsOpen());
    EXPECT_EQ(r.Position(), static_cast<i64>(l.starts[1]));
    EXPECT_EQ(Walk(r), Expected(c.blocks, l));
  }
}

TEST_F(ReaderTest, FindsBlocksByTypeAndServiceName) {
  const std::vector<Block> blocks = {
      Main(), Entry("a", Str("1")),   Service("STM", Str("22")), Entry("b", {}), Service("CMT"),
      End(),  Entry("after end", {}),
  };
  const Layout l = Build(blocks);
  ArchiveReader r;
  ASSERT_TRUE(r.OpenArchive(Write("f.kez", l.bytes).c_str(), nullptr));
  const i64 first = r.Position();

  EXPECT_GT(r.FindBlockOfType(kBlockService), 0);
  EXPECT_STREQ(r.serviceBlock.oemName, "STM");
  EXPECT_EQ(r.blockStart, static_cast<i64>(l.starts[2]));
  r.SeekTo(first, kSeekStart);
  EXPECT_GT(r.FindServiceBlock("CMT"), 0);
  EXPECT_EQ(r.blockStart, static_cast<i64>(l.starts[4]));
  r.SeekTo(first, kSeekStart);
  EXPECT_GT(r.FindBlockOfType(kBlockEnd), 0);
  EXPECT_EQ(r.blockStart, static_cast<i64>(l.starts[5]));
  // The end block ends every other search.
  r.SeekTo(l.starts[4], kSeekStart);
  EXPECT_EQ(r.FindBlockOfType(kBlockFile), 0);
  r.SeekTo(l.starts[4], kSeekStart);
  EXPECT_EQ(r.FindServiceBlock("AV"), 0);
  EXPECT_EQ(r.currentType, kBlockEnd);
  EXPECT_TRUE(Lines().empty());
}

// ---- Damaged headers ------------------------------------------------------------

TEST_F(ReaderTest, ReportsDamagedHeaders) {
  auto withSize = [](Block b, u16 size) {
    Set16(b.header, kHeaderSizeOffset, size);
    b.header.resize(std::max<usize>(size, kBlockHeaderSize));
    Seal(b.header);
    return b;
  };
  auto withFlags = [](Block b, u16 flags) {
    Set16(b.header, kHeaderFlagsOffset, flags);
    Seal(b.header);
    return b;
  };
  auto withNameLength = [](Block b, u16 length) {
    Set16(b.header, kFileNameLengthOffset, length);
    Seal(b.header);
    return b;
  };
  auto withChecksum = [](Block b) {
    b.header[0] ^= 0x55;
    return b;
  };
  Block endTooSmall = End();
  endTooSmall = withFlags(endTooSmall, kEndArchiveCrc);
  Block huge;
  {
    EntryFields e;
    e.oemName = "huge";
    e.packedSize = 0x8000000000000000;
    EXPECT_TRUE(AppendFileBlock(huge.header, e));
  }

  struct Case {
    const char* what;
    Block block;
    bool returned;  // ReadBlock still gives the block
    std::vector<std::string> lines;
    int exitCode;
  };
  const Case cases[] = {
      {"size below 7", withSize(Other(0x77, 11), 6), false, {kDamaged}, kExitDamaged},
      {"file block of 20 bytes", withSize(Entry("a.txt", {}), 20), false, {kDamaged}, kExitDamaged},
      {"name longer than the header",
       withNameLength(Entry("a.txt", {}), 200),
       false,
       {kDamaged},
       kExitDamaged},
      {"extended time flag without the field",
       withFlags(Entry("a.txt", {}), kBlockHasData | kFileExtendedTime),
       false,
       {kDamaged},
       kExitDamaged},
      {"end block without room for its CRC", endTooSmall, false, {kDamaged}, kExitDamaged},
      {"data size beyond a 9-byte header",
       withSize(Other(0x77, 11, Bytes(3)), 9),
       false,
       {kDamaged},
       kExitDamaged},
      {"data area beyond any offset", huge, false, {kDamaged}, kExitDamaged},
      {"file block checksum wrong",
       withChecksum(Entry("bad.txt", Str("x"))),
       true,
       {Corrupt("bad.txt")},
       kExitWarning},
      {"service block checksum wrong",
       withChecksum(Service("CMT")),
       true,
       {Corrupt("CMT- ???")},
       kExitDamaged},  // its data is lost
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui.Reset();
    const std::vector<Block> blocks = {Main(), c.block, Entry("next", {}), End()};
    ArchiveReader r;
    ASSERT_TRUE(r.OpenArchive(Write("d.kez", Build(blocks).bytes).c_str(), nullptr));
    // The comment scan met the block first; the walk reads it again and the
    // damage is reported once.
    const std::vector<Seen> seen = Walk(r);
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(g_errors.exitCode, c.exitCode);
    EXPECT_TRUE(r.headerDamaged);
    EXPECT_FALSE(r.hasComment);
    if (c.returned) {
      ASSERT_EQ(seen.size(), 3u);
      EXPECT_EQ(seen[1].name, "next");
    } else {
      EXPECT_TRUE(seen.empty());
    }
  }
}

// Every cut of a small archive: before the main block is whole the file is
// not an archive; at a block boundary the chain ends quietly; inside a
// header the header is damaged (encrypted: as a wrong password); inside a
// data area the archive ends unexpectedly.
TEST_F(ReaderTest, CutAtEveryByte) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted headers" : "plain headers");
    const std::vector<Block> blocks = encrypted ? EveryKind(kMainEncryptedHeaders) : EveryKind();
    const Layout l = Build(blocks, {}, encrypted ? kPassword : nullptr);
    for (usize cut = 0; cut < l.bytes.size(); cut++) {
      SCOPED_TRACE(cut);
      g_ui.Reset();
      const std::string path =
          Write("cut.kez", Bytes(l.bytes.begin(), l.bytes.begin() + static_cast<long>(cut)));
      ArchiveReader r;
      if (encrypted) UseCipher(r);
      ASSERT_TRUE(r.OpenExisting(path.c_str(), nullptr));
      const bool identified = r.IdentifyArchive(false);
      std::vector<Seen> seen;
      if (identified) seen = Walk(r);

      usize block = 0;  // the block the cut falls in
      while (block + 1 < l.starts.size() && l.starts[block + 1] <= cut) block++;
      std::vector<std::string> lines;
      int code = 0;
      if (cut <= l.starts[0] || cut == l.starts[block]) {
        // nothing, the marker alone, or whole blocks
      } else if (cut < l.dataStarts[block]) {
        lines = {encrypted && block > 0 ? WrongPassword(path) : kDamaged};
        code = kExitDamaged;
      } else {
        lines = {kUnexpectedEnd};
        code = kExitWarning;
      }
      EXPECT_EQ(identified, cut >= l.starts[1]);
      EXPECT_EQ(Lines(), lines);
      EXPECT_EQ(g_errors.exitCode, code);
      // Only whole headers come out. A wrong password closes the archive,
      // so one met by the comment scan (the comment and the block after it)
      // leaves nothing to walk.
      if (identified) {
        usize whole = block - 1 + (cut >= l.dataStarts[block] ? 1 : 0);
        if (encrypted && code == kExitDamaged && block <= 2) whole = 0;
        EXPECT_EQ(seen.size(), whole);
      }
    }
  }
}

// ---- Encrypted headers ------------------------------------------------------------

TEST_F(ReaderTest, EncryptedHeadersWithoutACipherCannotBeRead) {
  const Layout l = Build(EveryKind(kMainEncryptedHeaders), {}, kPassword);
  ArchiveReader r;
  std::strcpy(r.command.headerPassword, kPassword);
  ASSERT_TRUE(r.OpenArchive(Write("e.kez", l.bytes).c_str(), nullptr));
  EXPECT_TRUE(Walk(r).empty());
  EXPECT_EQ(r.ReadBlock(), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{kNotArchive});
  EXPECT_EQ(g_errors.exitCode, kExitFatal);
}

TEST_F(ReaderTest, WrongHeaderPasswordClosesTheArchive) {
  const Layout l = Build(EveryKind(kMainEncryptedHeaders), {}, kPassword);
  const std::string path = Write("e.kez", l.bytes);
  ArchiveReader r;
  UseCipher(r, "not the password");
  ASSERT_TRUE(r.OpenArchive(path.c_str(), nullptr));
  EXPECT_FALSE(r.IsOpen());
  EXPECT_TRUE(Walk(r).empty());
  EXPECT_EQ(Lines(), std::vector<std::string>{WrongPassword(path)});
  EXPECT_EQ(g_errors.exitCode, kExitDamaged);
  EXPECT_TRUE(r.headerDamaged);
}

// An encrypted end block whose checksum fails is accepted when flag 0x0004
// is set and the seven stored bytes before the read position are zero.
TEST_F(ReaderTest, EncryptedEndBlockOverZerosIsTolerated) {
  for (u16 flags : {static_cast<u16>(kEndZeroTolerant), static_cast<u16>(0)}) {
    SCOPED_TRACE(flags);
    g_ui.Reset();
    const std::vector<Block> blocks = {Main(kMainEncryptedHeaders), Entry("a", {}), End(flags)};
    Layout l = Build(blocks, {}, kPassword);
    // Stored as a salt and one unit whose last seven bytes are zero, which
    // decrypts to an end block with a wrong checksum.
    const usize at = l.starts[2];
    const Key16 key = StandInKey(kPassword, l.bytes.data() + at);
    Bytes plain = blocks[2].header;
    Set16(plain, 0, HeaderChecksum(plain.data(), plain.size()) + 1);
    plain.resize(16, 0);
    for (usize i = 0; i < 16; i++) l.bytes[at + kSaltSize + i] = i < 9 ? plain[i] ^ key[i] : 0;
    const std::string path = Write("z.kez", l.bytes);

    ArchiveReader r;
    UseCipher(r);
    ASSERT_TRUE(r.OpenArchive(path.c_str(), nullptr));
    const std::vector<Seen> seen = Walk(r);
    if (flags) {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1].type, kBlockEnd);
      EXPECT_TRUE(Lines().empty());
    } else {
      EXPECT_EQ(seen.size(), 1u);
      EXPECT_EQ(Lines(), std::vector<std::string>{WrongPassword(path)});
    }
  }
}

TEST_F(ReaderDeathTest, MissingHeaderPasswordIsAUserBreak) {
  const Layout l = Build(EveryKind(kMainEncryptedHeaders), {}, kPassword);
  const std::string path = Write("e.kez", l.bytes);
  EXPECT_EXIT(
      {
        ArchiveReader r;
        UseCipher(r, "");
        r.OpenArchive(path.c_str(), nullptr);
      },
      ::testing::ExitedWithCode(kExitUserBreak), "");
}

// ---- Volumes ------------------------------------------------------------------------

const Bytes kPart1 = Str("first part of the file|");
const Bytes kPart2 = Str("second part|");
const Bytes kPart3 = Str("third");

// A set of three volumes holding one file split over all three, with the
// part CRCs of the continuing parts.
std::vector<Layout> SplitSet(u16 mainFlags) {
  const u16 next = kFileContinuesInNext, previous = kFileContinuedFromPrevious;
  return {
      Build({Main(mainFlags), Entry("first.txt", Str("one")), Entry("big.bin", kPart1, next),
             End(kEndNextVolume)},
            ModuleImage(1000)),
      Build({Main(mainFlags), Entry("big.bin", kPart2, previous | next), End(kEndNextVolume)}),
      Build({Main(mainFlags), Entry("big.bin", kPart3, previous), End()}),
  };
}

u32 CrcRegister(const Bytes& b) { return Crc32Update(0xFFFFFFFF, b.data(), b.size()); }

TEST_F(ReaderTest, NextVolumeContinuesASplitFile) {
  const std::vector<Layout> set = SplitSet(0);
  const std::string first = Write("setup.exe", set[0].bytes);
  Write("setup.k00", set[1].bytes);
  Write("setup.k01", set[2].bytes);

  ArchiveReader r;
  ASSERT_TRUE(r.OpenArchive(first.c_str(), nullptr));
  ASSERT_GT(r.FindBlockOfType(kBlockFile), 0);
  r.SeekNextBlock();
  ASSERT_GT(r.ReadBlock(), 0);
  ASSERT_STREQ(r.fileBlock.oemName, "big.bin");

  VolumeIO io{};
  const Bytes* parts[] = {&kPart2, &kPart3};
  const u32 partCrcs[] = {CrcRegister(kPart1), CrcRegister(kPart2)};
  const std::string names[] = {"setup.k00", "setup.k01"};
  for (int v = 0; v < 2; v++) {
    SCOPED_TRACE(names[v]);
    io.partCrc = partCrcs[v];
    io.packedLeft = 0;
    io.packedReadInPart = 99;
    ASSERT_TRUE(r.NextVolume(&io, 'X'));
    EXPECT_EQ(std::string(r.name), Path(names[v]));
    EXPECT_TRUE(r.fileBlock.flags & kFileContinuedFromPrevious);
    EXPECT_EQ(r.Position(), static_cast<i64>(set[v + 1].dataStarts[1]));
    EXPECT_EQ(io.packedLeft, static_cast<i64>(parts[v]->size()));
    EXPECT_EQ(io.continuesInNextVolume, v == 0);
    EXPECT_EQ(io.volumeLength, static_cast<i64>(set[v + 1].bytes.size()));
    EXPECT_EQ(io.packedReadInPart, 0);
    EXPECT_EQ(io.partCrc, 0xFFFFFFFFu);
    Bytes data(parts[v]->size());
    ASSERT_EQ(r.ReadBytes(data.data(), static_cast<u32>(data.size())),
              static_cast<i32>(data.size()));
    EXPECT_EQ(data, *parts[v]);
  }
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"Extracting from setup.k00", "Extracting from setup.k01"}));
  EXPECT_TRUE(g_ui.volumeAsked.empty());
}

TEST_F(ReaderTest, NextVolumeChecksThePartCrc) {
  const std::vector<Layout> set = SplitSet(0);
  const std::string first = Write("setup.exe", set[0].bytes);
  Write("setup.k00", set[1].bytes);
  ArchiveReader r;
  ASSERT_TRUE(r.OpenArchive(first.c_str(), nullptr));
  r.SeekTo(set[0].starts[2], kSeekStart);
  ASSERT_GT(r.ReadBlock(), 0);
  VolumeIO io{};
  io.partCrc = CrcRegister(kPart2);
  ASSERT_TRUE(r.NextVolume(&io, 'X'));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Packed data CRC failed in big.bin",
                                               "Extracting from setup.k00"}));
  EXPECT_EQ(g_errors.exitCode, 0);
}

// Moving on from an end block: how the next name is found, and what giving
// up leaves behind.
TEST_F(ReaderTest, NextVolumeFindsOrAsksForTheNextName) {
  struct Case {
    const char* what;
    const char* first;
    bool newNumbering;
    const char* present;  // where the second volume is
    std::vector<std::optional<std::string>> answers;
    bool moved;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"old scheme", "setup.exe", false, "setup.k00", {}, true, {}},
      {"new scheme", "setup.part1.exe", true, "setup.part2.kez", {}, true, {}},
      {"new scheme set with an old-style name",
       "setup.part1.exe",
       true,
       "setup.part1.k00",
       {},
       true,
       {}},
      {"asked, and given another name",
       "setup.exe",
       false,
       "elsewhere.bin",
       {"elsewhere.bin"},
       true,
       {"setup.k00"}},
      {"asked twice, the first answer wrong",
       "setup.exe",
       false,
       "elsewhere.bin",
       {"wrong.bin", "elsewhere.bin"},
       true,
       {"setup.k00", "wrong.bin"}},
      {"asked, and given up",
       "setup.exe",
       false,
       "elsewhere.bin",
       {std::nullopt},
       false,
       {"setup.k00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui.Reset();
    fs::remove_all(dir);
    fs::create_directory(dir);
    const u16 mainFlags = c.newNumbering ? kMainNewNumbering : 0;
    const Layout l = Build({Main(mainFlags), Entry("one", {}), End(kEndNextVolume)});
    const std::string first = Write(c.first, l.bytes);
    Write(c.present, Build({Main(mainFlags), Entry("two", {}), End()}).bytes);
    for (const auto& answer : c.answers)
      g_ui.volumeAnswers.push_back(answer ? std::optional(Path(*answer)) : std::nullopt);

    ArchiveReader r;
    ASSERT_TRUE(r.OpenArchive(first.c_str(), nullptr));
    ASSERT_GT(r.FindBlockOfType(kBlockEnd), 0);
    const i64 position = r.Position();
    VolumeIO io{};
    io.continuesInNextVolume = true;
    EXPECT_EQ(r.NextVolume(&io, 'X'), c.moved);
    std::vector<std::string> asked;
    for (const std::string& a : c.asked) asked.push_back(Path(a));
    EXPECT_EQ(g_ui.volumeAsked, asked);
    if (c.moved) {
      EXPECT_EQ(std::string(r.name), Path(c.present));
      EXPECT_EQ(r.currentType, kBlockFile);
      EXPECT_STREQ(r.fileBlock.oemName, "two");
      EXPECT_FALSE(io.continuesInNextVolume);
      EXPECT_EQ(Lines(), std::vector<std::string>{std::string("Extracting from ") + c.present});
    } else {
      // Back on the first volume where it was.
      EXPECT_EQ(std::string(r.name), first);
      ASSERT_TRUE(r.IsOpen());
      EXPECT_EQ(r.Position(), position);
      EXPECT_EQ(Lines(), std::vector<std::string>{"The required volume is absent"});
    }
  }
}

TEST_F(ReaderDeathTest, NextVolumeThatIsNoArchiveIsFatal) {
  const std::string first = Write("setup.exe", Build({Main(), End(kEndNextVolume)}).bytes);
  Write("setup.k00", Str("this is not an archive"));
  EXPECT_EXIT(
      {
        PrintLinesAtExit();
        ArchiveReader r;
        r.OpenArchive(first.c_str(), nullptr);
        r.FindBlockOfType(kBlockEnd);
        r.NextVolume(nullptr, 'X');
      },
      ::testing::ExitedWithCode(kExitFatal), "\\[" + kNotArchive + "\\]");
}

// ---- Reference archives ----------------------------------------------------------------

// The reader walks every reference archive, volumes included, and finds
// exactly the entries the manifest lists.
TEST(ReferenceArchives, ReaderListsTheManifest) {
  if (!reference::Present())
    GTEST_SKIP() << "REFERENCE ARCHIVES ABSENT: nothing checked against " << reference::Dir();
  const reference::json manifest = reference::Manifest();
  ASSERT_FALSE(manifest["archives"].empty());
  for (const reference::json& archive : manifest["archives"]) {
    SCOPED_TRACE(archive["name"].get<std::string>());
    g_ui.Reset();
    const std::string path = (reference::Dir() / archive["archive"].get<std::string>()).string();
    ArchiveReader r;
    ASSERT_TRUE(r.OpenArchive(path.c_str(), nullptr));
    EXPECT_EQ(r.archiveStart, archive["module_prefix_bytes"].get<u32>());
    EXPECT_EQ(r.isSolid, archive["solid"].get<bool>());
    EXPECT_EQ(r.hasComment, archive["comment"].is_string());

    std::vector<reference::SeenEntry> entries;
    usize volumes = 1;
    for (int n = r.ReadBlock(); n > 0; n = r.ReadBlock()) {
      if (r.currentType == kBlockFile) {
        reference::RecordPart(&entries, r.fileBlock,
                              reference::NameForm(r.headerBytes.items, r.fileBlock));
      } else if (r.currentType == kBlockEnd && (r.endBlock.flags & kEndNextVolume)) {
        ASSERT_TRUE(r.NextVolume(nullptr, 'L'));
        volumes++;
        // The first block of the new volume is read again by the loop.
        r.SeekTo(r.blockStart, kSeekStart);
        continue;
      }
      r.SeekNextBlock();
    }
    EXPECT_EQ(volumes, archive["volumes"].size());
    // Only the volume changes are logged.
    EXPECT_EQ(Lines().size(), volumes - 1);
    EXPECT_EQ(g_errors.exitCode, 0);
    reference::ExpectEntriesMatch(archive, entries);
  }
}

// ---- Fuzz seeds --------------------------------------------------------------------------

// The seeds of fuzz/corpus/reader are these archives; each reads without a
// complaint. With TVX_WRITE_READER_CORPUS set to a folder they are written
// there (the fuzz target uses the same password and stand-in cipher).
TEST_F(ReaderTest, FuzzSeedsAreSoundArchives) {
  struct Seed {
    const char* name;
    Layout layout;
    bool encrypted;
  };
  const Seed seeds[] = {
      {"every_kind.kez", Build(EveryKind()), false},
      {"module_prefix.exe", Build({Main(), Entry("a.txt", Str("abc")), End()}, ModuleImage(300)),
       false},
      {"encrypted_headers.kez", Build(EveryKind(kMainEncryptedHeaders, 36), {}, "fuzz"), true},
      {"split_first_volume.kez", SplitSet(kMainNewNumbering)[0], false},
      {"split_middle_volume.kez", SplitSet(0)[1], false},
  };
  const char* out = std::getenv("TVX_WRITE_READER_CORPUS");
  for (const Seed& s : seeds) {
    SCOPED_TRACE(s.name);
    g_ui.Reset();
    ArchiveReader r;
    if (s.encrypted) UseCipher(r, "fuzz");
    ASSERT_TRUE(r.OpenArchive(Write(s.name, s.layout.bytes).c_str(), nullptr));
    EXPECT_EQ(Walk(r).size(), s.layout.starts.size() - 1);
    EXPECT_TRUE(Lines().empty());
    if (out) {
      std::ofstream f(fs::path(out) / s.name, std::ios::binary);
      f.write(reinterpret_cast<const char*>(s.layout.bytes.data()),
              static_cast<std::streamsize>(s.layout.bytes.size()));
    }
  }
}

}  // namespace
