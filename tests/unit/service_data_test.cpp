// The archive comment and service data: archives laid out block by block,
// the comment kez writes, and the reference archives' comments bit for bit.
#include "extract/service_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crc32.h"
#include "pack/archive_writer.h"
#include "pack/block_writer.h"
#include "platform/memory.h"
#include "reference_archives.h"
#include "lz_stream.h"
#include "scripted_ui.h"
#include "ui/report.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

// Lays out small archives in memory, writes them to a temporary directory and checks what comes
// back from their service blocks, along with the exit code and the lines reported. ServiceBlock,
// FileBlockWith and OldCommentBlock each give the bytes of one block, Archive frames them with
// marker, main block and end block, and the fixture's Write puts the result on disk. Comment reads
// it through ReadArchiveComment, while other tests drive an ArchiveReader themselves. The report
// state is global, so it is reset before a read whose result is judged by it. The last test reads
// the reference archives instead and is skipped where they are absent.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct ServiceSpec {
  Bytes data;  // as stored
  u32 attributes = 0;
  u8 packMethod = kPackStored;
  u16 flags = 0;
  bool badCrc = false;
  Bytes unpacked;  // for compressed data: what they unpack to
};

// The packed size counts the bytes stored, but the unpacked size and the CRC describe the content
// after unpacking. With unpacked left empty the two are the same: Str("text") gives 4 for both
// sizes.
Bytes ServiceBlock(const char* name, const ServiceSpec& s) {
  EntryFields e;
  e.type = kBlockService;
  e.oemName = name;
  e.flags = s.flags;
  e.attributes = s.attributes;
  e.packMethod = s.packMethod;
  const Bytes& content = s.unpacked.empty() ? s.data : s.unpacked;
  e.packedSize = s.data.size();
  e.unpackedSize = content.size();
  e.contentCrc = Crc32Update(0xFFFFFFFF, content.data(), content.size()) ^ 0xFFFFFFFF;
  // Flipped before the header is built, so the header stays intact and only the check of the data
  // can fail.
  if (s.badCrc) e.contentCrc ^= 1;
  Bytes out;
  EXPECT_TRUE(AppendFileBlock(out, e));
  out.insert(out.end(), s.data.begin(), s.data.end());
  return out;
}
Bytes FileBlockWith(const char* name, const Bytes& data) {
  EntryFields e;
  e.oemName = name;
  e.packedSize = e.unpackedSize = data.size();
  e.contentCrc = Crc32Update(0xFFFFFFFF, data.data(), data.size()) ^ 0xFFFFFFFF;
  e.modTime = {2024, 5, 17, 13, 45, 30, 0};
  Bytes out;
  EXPECT_TRUE(AppendFileBlock(out, e));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
// A bare header with no comment text behind it. The checksum comes last because it is computed
// over the type and size set before it.
Bytes OldCommentBlock() {
  Bytes h(kOldCommentReadSize, 0);
  h[kHeaderTypeOffset] = kBlockOldComment;
  h[kHeaderSizeOffset] = kOldCommentReadSize;
  const u16 sum = HeaderChecksum(h.data(), h.size());
  // Low byte first: a sum of 0x1234 is stored as 0x34, 0x12.
  h[0] = static_cast<u8>(sum);
  h[1] = static_cast<u8>(sum >> 8);
  return h;
}
// Blocks go in exactly in the order given, which is how a case puts a comment before or behind a
// file. The main flags are not derived from the blocks, so a case with an old comment block has to
// pass kMainOldComment itself.
Bytes Archive(const std::vector<Bytes>& blocks, u16 mainFlags = 0) {
  Bytes out;
  AppendMarker(out);
  MainBlock m{};
  m.flags = mainFlags;
  AppendMainBlock(out, m);
  for (const Bytes& b : blocks) out.insert(out.end(), b.begin(), b.end());
  EndBlock end{};
  AppendEndBlock(out, end);
  return out;
}

class ServiceDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ui.Reset();
    dir = test_files::MakeTempDir("tvx-service");
  }
  void TearDown() override {
    // Runs after the test body, so any file that the code or the test left open shows up here as a
    // slot that is not null.
    for (DiskFile* f : g_openFiles.slots) EXPECT_EQ(f, nullptr) << "left in the open-file table";
    fs::remove_all(dir);
  }
  std::string Write(const Bytes& bytes) {
    const fs::path path = dir / "a.kez";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // path is handed out for reading. Opening truncates, so each case replaces the archive of the
    // one before.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  fs::path dir;
};

// The comment through ReadArchiveComment, or nullopt.
std::optional<std::string> Comment(const std::string& path) {
  char* text = nullptr;
  // A start value other than 0 shows that the length is really set to 0 when there is no comment.
  u32 length = 99;
  const bool found = ReadArchiveComment(path.c_str(), nullptr, &text, &length);
  EXPECT_EQ(found, text != nullptr);
  if (!text) {
    EXPECT_EQ(length, 0u);
    return std::nullopt;
  }
  // The text ends in a zero that length does not count.
  EXPECT_EQ(text[length], 0);
  std::string s(text, length);
  // The caller owns the buffer, so it is copied first and then released with MemFree.
  MemFree(text);
  return s;
}

TEST_F(ServiceDataTest, ReadsTheCommentBehindTheMainBlock) {
  const ServiceSpec kPlain{Str("Title=Setup\r\n")};
  // Attribute 0x01 marks the text as UTF-16LE: 41 00 62 00 reads as "Ab".
  ServiceSpec utf16{{0x41, 0x00, 0x62, 0x00}, 0x01};
  ServiceSpec utf16Odd{{0x41, 0x00, 0x62}, 0x01};
  ServiceSpec utf16Zero{{0x41, 0x00, 0x00, 0x00, 0x62, 0x00}, 0x01};
  ServiceSpec badData = kPlain;
  badData.badCrc = true;
  ServiceSpec compressed = kPlain;
  compressed.packMethod = 0x33;
  // The text as an LZ stream: literals, a match, the end of the item.
  lz_stream::Stream stream;
  stream.Tables();
  for (char c : std::string("Title=Setup\r\nText=Setup")) stream.Literal(static_cast<u8>(c));
  // A match of 5 bytes from 11 back. After 23 literals that is offset 12, the line feed before
  // "Text=Setup", so it repeats "\nText" at the end.
  stream.Long(5, 11);
  stream.EndItem(false);
  ServiceSpec lz{stream.Take()};
  // ServiceBlock takes the unpacked size and the CRC from this, not from the packed stream.
  lz.unpacked = stream.expected;
  lz.packMethod = 0x33;
  ServiceSpec unknownMethod = kPlain;
  unknownMethod.packMethod = 0x36;
  ServiceSpec encrypted = kPlain;
  // Only the flag is set; the data stay plain. No password is scripted, so a prompt would be
  // answered with Cancel.
  encrypted.flags = kFileEncrypted;
  struct Case {
    const char* what;
    Bytes archive;
    std::optional<std::string> comment;
    int exitCode;
  };
  const Bytes file = FileBlockWith("a.txt", Str("abc"));
  const Case cases[] = {
      {"stored", Archive({ServiceBlock("CMT", kPlain), file}), "Title=Setup\r\n", 0},
      {"behind another service block",
       Archive({ServiceBlock("ACL", {Str("x")}), ServiceBlock("CMT", kPlain)}), "Title=Setup\r\n",
       0},
      {"UTF-16LE", Archive({ServiceBlock("CMT", utf16)}), "Ab", 0},
      {"UTF-16LE, odd last byte dropped", Archive({ServiceBlock("CMT", utf16Odd)}), "A", 0},
      {"UTF-16LE, cut at a zero", Archive({ServiceBlock("CMT", utf16Zero)}), "A", 0},
      {"behind a file block", Archive({file, ServiceBlock("CMT", kPlain)}), std::nullopt, 0},
      {"old comment flag",
       Archive({OldCommentBlock(), ServiceBlock("CMT", kPlain)}, kMainOldComment), std::nullopt, 0},
      {"0 bytes", Archive({ServiceBlock("CMT", {})}), std::nullopt, 0},
      {"data CRC wrong", Archive({ServiceBlock("CMT", badData)}), std::nullopt, kExitDamaged},
      {"compressed", Archive({ServiceBlock("CMT", lz)}), "Title=Setup\r\nText=Setup\nText", 0},
      // Plain text taken for a compressed stream fails its CRC.
      {"compressed, not a stream", Archive({ServiceBlock("CMT", compressed)}), std::nullopt,
       kExitDamaged},
      {"unknown method", Archive({ServiceBlock("CMT", unknownMethod)}), std::nullopt, 0},
      {"encrypted, no password", Archive({ServiceBlock("CMT", encrypted)}), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the exit code of a damaged case would carry over into the next one.
    g_ui.Reset();
    EXPECT_EQ(Comment(Write(c.archive)), c.comment);
    EXPECT_EQ(g_errors.exitCode, c.exitCode);
    // 1135..1137 have no text: nothing is shown.
    EXPECT_TRUE(g_ui.lines.empty());
  }
}

TEST_F(ServiceDataTest, ADamagedCommentHeaderGivesNoComment) {
  Bytes archive = Archive({ServiceBlock("CMT", {Str("text")})});
  // The comment block follows the main block directly, so this hits the low byte of its stored
  // checksum and leaves the rest of the header alone.
  archive[kMarkerSize + kMainBlockSize + kHeaderChecksumOffset] ^= 0xFF;
  EXPECT_EQ(Comment(Write(archive)), std::nullopt);
  EXPECT_FALSE(g_ui.lines.empty());  // the reader reports the header
}

// The whole header's checksum decides, not the partial one the reader may
// have accepted. (The block parsers count every byte after a service
// block's name as service data, so no header built here passes the partial
// check with a different whole value; the reader's record stands in.)
TEST_F(ServiceDataTest, ServiceDataCheckTheWholeHeader) {
  const std::string path = Write(Archive({ServiceBlock("CMT", {Str("text")})}));
  ArchiveReader reader;
  ASSERT_TRUE(reader.OpenArchive(path.c_str(), nullptr));
  // Has to come first: it brings the reader to the block whose header and data UnpackServiceData
  // then works on.
  ASSERT_GT(reader.FindServiceBlock("CMT"), 0);
  reader.computedHeaderCrc ^= 1;
  ByteArray out;
  // A byte put in beforehand tells an untouched array from one that was emptied or filled.
  out.PushByte('k');
  EXPECT_FALSE(UnpackServiceData(reader, &out, nullptr));
  EXPECT_EQ(g_errors.exitCode, kExitDamaged);
  EXPECT_EQ(out.count, 1u);  // left as it was
  reader.CloseFile();
}

TEST_F(ServiceDataTest, ReadCommentBlockLeavesTheReaderWhereItWas) {
  const std::string path =
      Write(Archive({ServiceBlock("CMT", {Str("hi")}), FileBlockWith("a", Str("1"))}));
  ArchiveReader reader;
  ASSERT_TRUE(reader.OpenArchive(path.c_str(), nullptr));
  // All three values are taken right after opening, so a caller can go on to the file block as if
  // the comment had not been read.
  const i64 position = reader.Position();
  const i64 start = reader.blockStart, following = reader.followingBlock;
  ByteArray out;
  ASSERT_TRUE(ReadCommentBlock(reader, out));
  EXPECT_EQ(std::string(out.items, out.items + out.count), "hi");
  EXPECT_EQ(reader.Position(), position);
  EXPECT_EQ(reader.blockStart, start);
  EXPECT_EQ(reader.followingBlock, following);
  reader.CloseFile();
}

TEST_F(ServiceDataTest, UnpacksIntoAFile) {
  const Bytes data = Str("stream bytes");
  const std::string path =
      Write(Archive({FileBlockWith("a", Str("1")), ServiceBlock("STM", {data})}));
  ArchiveReader reader;
  ASSERT_TRUE(reader.OpenArchive(path.c_str(), nullptr));
  // The block lies behind a file block and is still found, unlike a comment in that place, which
  // ReadArchiveComment does not return.
  ASSERT_GT(reader.FindServiceBlock("STM"), 0);
  DiskFile out;
  ASSERT_TRUE(out.CreateAlways((dir / "stream").c_str(), nullptr));
  EXPECT_TRUE(UnpackServiceData(reader, nullptr, &out));
  // Closed before the comparison so that everything written is on disk, and so that TearDown finds
  // the slot free.
  out.CloseFile();
  reader.CloseFile();
  EXPECT_EQ(reference::ReadWhole(dir / "stream"), data);
}

TEST_F(ServiceDataTest, ReadsTheCommentKezWrites) {
  // 25 bytes of lines and 5000 of filling: all 5025 must come back, line ends included.
  const std::string text = "Path=Tolvex\r\nTitle=Test\r\n" + std::string(5000, 'x');
  fs::create_directories(dir / "in");
  std::ofstream(dir / "in" / "f.txt") << "content";
  EntryFields fields;
  ASSERT_TRUE(DescribeHostFile(dir / "in" / "f.txt", "f.txt", fields));
  WriterOptions options;
  options.comment = text;
  options.commentTime = {2024, 5, 17, 13, 45, 30, 0};
  ArchiveWriter writer(options);
  ASSERT_TRUE(writer.Write(dir / "c.kez", {ArchiveEntry{fields, dir / "in" / "f.txt", "f.txt"}}))
      << writer.Error().reason;
  EXPECT_EQ(Comment((dir / "c.kez").string()), text);
}

TEST(ReferenceComments, EveryStoredCommentBitForBit) {
  if (!reference::Present())
    GTEST_SKIP() << "REFERENCE ARCHIVES ABSENT: no comment checked against " << reference::Dir();
  // Counts the comments compared, so a manifest that lists none fails instead of passing without a
  // check.
  int compared = 0;
  const reference::json manifest = reference::Manifest();
  for (const auto& archive : manifest["archives"]) {
    const std::string name = archive["archive"];
    SCOPED_TRACE(name);
    g_ui.Reset();
    const std::optional<std::string> got = Comment((reference::Dir() / name).string());
    if (archive["comment"].is_string()) {
      // On this host the ANSI code page is UTF-8, the manifest's encoding.
      EXPECT_EQ(got, archive["comment"].get<std::string>());
      compared++;
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
