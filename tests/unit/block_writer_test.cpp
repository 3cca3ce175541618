/*
 * Writes headers with the Append functions and reads the bytes back with the Parse functions, so
 * that writer and parser check each other; fixed byte strings pin down the marker, main and end
 * blocks. A round trip starts from BaseEntry, changes a few fields and goes through
 * AppendFileBlock, after which ExpectReadsBack compares the entry with what ReadFileBlock returns.
 * Refused entries must leave the output as it was. The last tests lay out a whole archive and walk
 * it by the sizes in its headers, and fill an entry from a real file on the host.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/blocks.h"
#include "archive/format.h"
#include "crypto/crc32.h"
#include "pack/block_writer.h"

namespace {

// Flag bits the writer sets by itself from the entry's other fields. ExpectReadsBack masks them
// out on both sides, since an entry need not carry them.
constexpr u16 kWriterBits =
    kFileLargeSizes | kFileUnicodeName | kFileHasSalt | kFileExtendedTime | kBlockHasData;

// The parsers read from an exact-size heap copy, so that AddressSanitizer
// sees any read past the written header.
std::unique_ptr<FileBlock> ReadFileBlock(const ByteVector& bytes, BlockStatus* status) {
  std::unique_ptr<u8[]> copy(new u8[bytes.size()]);
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  auto block = std::make_unique<FileBlock>();
  *status = ParseFileBlock(copy.get(), bytes.size(), block.get());
  // The heap copy is freed here, so the block must hold names, salt and times in its own storage.
  // Service data comes back as an offset, which callers apply to their own bytes.
  return block;
}

std::vector<u32> Fields(const TimeRecord& t) {
  return {t.year, t.month, t.day, t.hour, t.minute, t.second, t.remainder};
}

// What is left of a time in a DOS stamp, which counts seconds in steps of two and has no fraction:
// 5 s and 1,234,567 units become 4 s and 0.
TimeRecord AtDosPrecision(TimeRecord t) {
  t.second &= ~1u;
  t.remainder = 0;
  return t;
}

// Tells the two name forms apart by the zero byte that the compact form puts between the narrow
// name and its encoded part; a UTF-8 field has none. The header must start at index 0, and the
// name lies eight bytes further back when the high size fields are present.
bool NameIsCompact(const ByteVector& header, const FileBlock& block) {
  usize start = (block.flags & kFileLargeSizes) ? kFileFixedSizeLarge : kFileFixedSize;
  for (usize i = 0; i < block.nameLength; i++)
    if (header[start + i] == 0) return true;
  return false;
}

// Every field of the entry, as the parser gives it back.
void ExpectReadsBack(const EntryFields& e, const ByteVector& bytes) {
  BlockStatus status;
  std::unique_ptr<FileBlock> f = ReadFileBlock(bytes, &status);
  ASSERT_EQ(status, kBlockOk);
  const bool service = e.type == kBlockService;
  EXPECT_EQ(f->size, bytes.size());
  EXPECT_TRUE(f->checksumOk);
  EXPECT_EQ(f->type, e.type);
  EXPECT_EQ(f->flags & ~kWriterBits, e.flags & ~kWriterBits);
  EXPECT_EQ((f->flags & kFileHasSalt) != 0, e.keySalt.has_value());
  EXPECT_EQ(f->packedSize64, e.packedSize);
  EXPECT_EQ(f->unpackedSize64, e.unpackedSizeUnrecorded ? 0x7FFFFFFF00000000ull : e.unpackedSize);
  EXPECT_EQ(f->hostSystem, e.hostSystem);
  EXPECT_EQ(f->contentCrc, e.contentCrc);
  EXPECT_EQ(f->decoderVersion, e.decoderVersion);
  EXPECT_EQ(f->packMethod, e.packMethod);
  EXPECT_EQ(f->attributes, e.attributes);
  EXPECT_EQ(std::string(f->oemName), e.oemName);
  EXPECT_EQ(std::u16string(f->unicodeName), service ? u"" : e.unicodeName);
  if (e.keySalt)
    EXPECT_EQ(std::vector<u8>(f->keySalt, f->keySalt + kSaltSize),
              std::vector<u8>(e.keySalt->begin(), e.keySalt->end()));
  // The offset counts from the start of the header, so bytes must begin with the header and have
  // nothing in front of it.
  if (service)
    EXPECT_EQ(ByteVector(bytes.begin() + f->serviceDataOffset,
                         bytes.begin() + f->serviceDataOffset + f->serviceDataSize),
              e.serviceData);
  // Exact times need the extended field, which service blocks do not get; without it the
  // modification time falls back to DOS precision and the other three are lost.
  const bool extended = e.extendedTime && !service;
  EXPECT_EQ(Fields(f->modTime), Fields(extended ? e.modTime : AtDosPrecision(e.modTime)));
  const TimeRecord* want[] = {&e.createTime, &e.accessTime, &e.archiveTime};
  const TimeRecord* got[] = {&f->createTime, &f->accessTime, &f->archiveTime};
  // Year 0 marks a time that is not set. With the extended field off it is expected even where the
  // entry holds a time, as in the case that sets createTime.
  for (int i = 0; i < 3; i++) {
    if (extended)
      EXPECT_EQ(Fields(*got[i]), Fields(*want[i])) << "time " << i + 1;
    else
      EXPECT_EQ(got[i]->year, 0u) << "time " << i + 1;
  }
  EXPECT_EQ(f->describedEnd, bytes.size() - e.trailing.size());
}

EntryFields BaseEntry() {
  EntryFields e;
  e.oemName = "docs\\readme.txt";
  e.packedSize = 717;
  e.unpackedSize = 2244;
  e.contentCrc = 0xCF0421D1;
  e.packMethod = 0x33;
  e.modTime = {2005, 11, 4, 10, 55, 46, 0};
  return e;
}

struct RoundTripCase {
  const char* what;
  std::function<void(EntryFields&)> change;
};

TEST(BlockWriter, EveryFieldReadsBack) {
  // The suffix makes the shift 64 bits wide; 5,368,709,120 does not fit in 32 bits, so the high
  // size fields are needed.
  const u64 k5GiB = 5ull << 30;
  const RoundTripCase cases[] = {
      {"file with a DOS time", [](EntryFields&) {}},
      {"directory",
       [](EntryFields& e) {
         e.flags = kFileDirectoryMask;
         e.attributes = kAttrDirectory;
         e.packedSize = e.unpackedSize = 0;
         e.contentCrc = 0;
         e.packMethod = kPackStored;
         e.decoderVersion = 20;
         e.oemName = "docs";
       }},
      {"attributes as given", [](EntryFields& e) { e.attributes = 0x27; }},
      {"foreign host attributes",
       [](EntryFields& e) {
         e.hostSystem = 3;
         e.attributes = 0x81A4;
       }},
      {"odd second and 100 ns", [](EntryFields& e) { e.modTime = {2024, 1, 2, 3, 4, 5, 1234567}; }},
      {"all four times with every fraction width",
       [](EntryFields& e) {
         // The four remainders need one, zero, two and three fraction bytes: 0x120000 has a value
         // in its high byte alone, 0 needs none, 0x345600 fills two and 9,999,999 is 0x98967F.
         e.modTime = {2020, 2, 29, 12, 0, 1, 0x120000};
         e.createTime = {2019, 1, 1, 0, 0, 0, 0};
         e.accessTime = {2024, 6, 1, 8, 30, 15, 0x345600};
         e.archiveTime = {2107, 12, 31, 23, 59, 59, 9999999};
       }},
      {"extended field off keeps DOS precision",
       [](EntryFields& e) {
         e.extendedTime = false;
         e.modTime = {2024, 1, 2, 3, 4, 5, 1234567};
         e.createTime = {2019, 1, 1, 0, 0, 0, 0};
       }},
      {"5 GiB entry",
       [=](EntryFields& e) {
         e.packedSize = k5GiB;
         e.unpackedSize = k5GiB + 1;
       }},
      {"unpacked size 0xFFFFFFFF", [](EntryFields& e) { e.unpackedSize = 0xFFFFFFFF; }},
      {"unpacked size not recorded", [](EntryFields& e) { e.unpackedSizeUnrecorded = true; }},
      {"high size fields for small sizes", [](EntryFields& e) { e.largeSizes = true; }},
      {"encrypted part continuing in the next volume",
       [](EntryFields& e) {
         e.flags = kFileContinuesInNext | kFileEncrypted;
         e.keySalt = std::array<u8, kSaltSize>{1, 2, 3, 4, 5, 6, 7, 8};
       }},
      {"solid continuation of an older version",
       [](EntryFields& e) { e.flags = kFileSolid | kFileContinuedFromPrevious | kFileOldVersion; }},
      {"partial checksum with trailing bytes",
       [](EntryFields& e) {
         e.flags = kFilePartialChecksum;
         e.trailing = {'T', 'R', 'A', 'I', 'L', 'E', 'R'};
         // The odd second needs an extended time field, which then lies between the name and the
         // seven trailing bytes and has to count as described.
         e.modTime.second = 47;
       }},
      {"compact name",
       [](EntryFields& e) {
         SetEntryName(e, "docs/r\xC3\xA9sum\xC3\xA9.txt");
         e.nameForm = NameForm::kCompact;
       }},
      {"UTF-8 name",
       [](EntryFields& e) {
         SetEntryName(e, "\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88.txt");
         e.nameForm = NameForm::kUtf8;
       }},
      {"long name: copy runs of at most 129",
       [](EntryFields& e) {
         // A run is stored as a seven-bit length plus 2, so it covers 129 units at most; 300
         // letters need at least three runs, such as 129, 129 and 42.
         SetEntryName(e, std::string(300, 'a') + "\xC3\xA9" + std::string(200, 'b'));
       }},
      {"mixed scripts",
       [](EntryFields& e) {
         // The letters have different high bytes (0x65, 0x67, 0x8A, 0x04, 0x03) and the last sign
         // is a surrogate pair, so one shared high byte cannot serve them all.
         SetEntryName(e,
                      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xD0\x9F\xD1\x80\xD0\xB8 \xCE\xB1 "
                      "\xF0\x9F\x98\x80");
         e.nameForm = NameForm::kCompact;
       }},
      {"service block with stream name and salt",
       [](EntryFields& e) {
         e.type = kBlockService;
         e.oemName = kServiceStream;
         e.serviceData = {':', 0, 's', 0};
         e.keySalt = std::array<u8, kSaltSize>{8, 7, 6, 5, 4, 3, 2, 1};
         e.modTime.second = 47;  // service blocks keep DOS precision
       }},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.what);
    EntryFields e = BaseEntry();
    c.change(e);
    // A byte already in the buffer shows that the writer appends, and counts size and checksum
    // from its own start and not from the buffer's.
    ByteVector out = {0xAA};
    ASSERT_TRUE(AppendFileBlock(out, e));
    EXPECT_EQ(out[0], 0xAA);
    ExpectReadsBack(e, ByteVector(out.begin() + 1, out.end()));
  }
}

TEST(BlockWriter, WritesOptionalFieldsOnlyWhenNeeded) {
  EntryFields e = BaseEntry();
  ByteVector plain;
  ASSERT_TRUE(AppendFileBlock(plain, e));
  EXPECT_EQ(plain.size(), kFileFixedSize + e.oemName.size());
  BlockStatus status;
  EXPECT_EQ(ReadFileBlock(plain, &status)->flags, kBlockHasData);

  e.modTime.remainder = 0x120000;
  ByteVector timed;
  ASSERT_TRUE(AppendFileBlock(timed, e));
  EXPECT_EQ(timed.size(), plain.size() + 3);  // mode word and one fraction byte
}

struct NameFormCase {
  const char* name;
  NameForm form;
  bool compact;
};

TEST(BlockWriter, NameForms) {
  const char* kana =
      "\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE3\x83\x95\xE3\x82\xA1"
      "\xE3\x82\xA4\xE3\x83\xAB.txt";  // eight katakana
  const char* latin = "r\xC3\xA9sum\xC3\xA9.txt";
  // The eight katakana share the high byte 0x30 and take one byte each in the compact form but
  // three in UTF-8, so compact is shorter even though it carries the narrow name as well. In the
  // Latin name UTF-8 costs just two extra bytes, less than a second copy of the name.
  const NameFormCase cases[] = {
      {kana, NameForm::kShorter, true},
      {latin, NameForm::kShorter, false},
      {kana, NameForm::kUtf8, false},
      {latin, NameForm::kCompact, true},
  };
  for (const NameFormCase& c : cases) {
    SCOPED_TRACE(c.name);
    EntryFields e = BaseEntry();
    SetEntryName(e, c.name);
    e.nameForm = c.form;
    ByteVector out;
    ASSERT_TRUE(AppendFileBlock(out, e));
    BlockStatus status;
    std::unique_ptr<FileBlock> f = ReadFileBlock(out, &status);
    ASSERT_EQ(status, kBlockOk);
    EXPECT_EQ(NameIsCompact(out, *f), c.compact);
    EXPECT_EQ(std::u16string(f->unicodeName), e.unicodeName);
    if (c.form == NameForm::kShorter) {
      auto compact = EncodeNameField(e.oemName, e.unicodeName, NameForm::kCompact);
      auto utf8 = EncodeNameField(e.oemName, e.unicodeName, NameForm::kUtf8);
      EXPECT_EQ(f->nameLength, std::min(compact->bytes.size(), utf8->bytes.size()));
    }
  }

  // Where the forced form cannot hold the name the other one is used.
  const std::u16string unpaired = {u'a', 0xD800, u'b'};
  // A lone high surrogate has no valid UTF-8 sequence, so the request for UTF-8 gives way to the
  // compact form, which stores plain 16-bit units.
  auto field = EncodeNameField("a?b", unpaired, NameForm::kUtf8);
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->compact);
  // 1,023 units fit the compact form only.
  EntryFields e = BaseEntry();
  // Each letter is one unit. The parser keeps at most 1,022 units of a UTF-8 name, so that form
  // would lose the last one on reading back.
  std::string many;
  for (int i = 0; i < 1023; i++) many += "\xC3\xA9";
  SetEntryName(e, many);
  e.nameForm = NameForm::kUtf8;
  ByteVector out;
  ASSERT_TRUE(AppendFileBlock(out, e));
  ExpectReadsBack(e, out);
}

TEST(BlockWriter, RefusesWhatWouldNotReadBack) {
  struct Case {
    const char* what;
    std::function<void(EntryFields&)> change;
  };
  // One unit more than the 1,023 that the previous test still gets through.
  std::string tooMany;
  for (int i = 0; i < 1024; i++) tooMany += "\xC3\xA9";
  // Each change spoils an entry that would otherwise be written. 2023 is no leap year, and 65,535
  // trailing bytes leave no room for the fixed fields in a 16-bit header size.
  const Case cases[] = {
      {"service block over 4 GiB",
       [](EntryFields& e) {
         e.type = kBlockService;
         // A service block cannot have the high size fields, and 5 GiB does not fit without them.
         e.packedSize = 5ull << 30;
       }},
      {"unrecorded size with the high fields",
       [](EntryFields& e) {
         // The mark for an unrecorded size counts only while the high fields are absent, yet this
         // packed size needs them.
         e.unpackedSizeUnrecorded = true;
         e.packedSize = 5ull << 30;
       }},
      {"Unicode name of 1,024 units", [&](EntryFields& e) { SetEntryName(e, tooMany); }},
      {"narrow name of 1,024 bytes", [](EntryFields& e) { e.oemName = std::string(1024, 'x'); }},
      {"year before 1980", [](EntryFields& e) { e.modTime.year = 1979; }},
      {"year after 2107", [](EntryFields& e) { e.createTime = {2108, 1, 1, 0, 0, 0, 0}; }},
      {"second 60", [](EntryFields& e) { e.modTime.second = 60; }},
      {"30 February", [](EntryFields& e) { e.modTime = {2023, 2, 30, 0, 0, 0, 0}; }},
      {"header above 65,535 bytes", [](EntryFields& e) { e.trailing.resize(0xFFFF); }},
  };
  for (const Case& c : cases) {
    EntryFields e = BaseEntry();
    c.change(e);
    // After a refusal the buffer must be just as it was, or the caller would go on with part of a
    // header in its archive.
    ByteVector out = {1, 2, 3};
    EXPECT_FALSE(AppendFileBlock(out, e)) << c.what;
    EXPECT_EQ(out, ByteVector({1, 2, 3})) << c.what;
  }
}

TEST(BlockWriter, MarkerMainAndEndBlocks) {
  ByteVector marker;
  AppendMarker(marker);
  EXPECT_EQ(marker, ByteVector({'K', 'e', 'z', '!', 0x1A, 0x07, 0x00}));

  // The sample archive's main and end blocks, byte for byte.
  ByteVector main;
  AppendMainBlock(main, MainBlock{});
  EXPECT_EQ(main, ByteVector({0xCF, 0x90, 0x73, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00}));
  ByteVector end;
  EndBlock sampleEnd{};
  sampleEnd.flags = 0x4000;
  AppendEndBlock(end, sampleEnd);
  EXPECT_EQ(end, ByteVector({0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00}));

  // size is the expected header length: 13 bytes, or 14 with the cryptVersion byte that
  // kMainHasCryptVersion adds.
  struct MainCase {
    u16 flags, extraWord;
    u32 extraDword;
    u8 cryptVersion;
    u16 size;
  };
  const MainCase mains[] = {
      {kMainSolid | kMainHasCryptVersion, 0, 0, 36, 14},
      {kMainNewNumbering, 0x1234, 0xDEADBEEF, 0, 13},
      {kMainOldComment | kMainHasCryptVersion, 0, 0, 29, 14},
  };
  for (const MainCase& c : mains) {
    MainBlock in{};
    in.flags = c.flags;
    in.extraWord = c.extraWord;
    in.extraDword = c.extraDword;
    in.cryptVersion = c.cryptVersion;
    ByteVector b;
    AppendMainBlock(b, in);
    MainBlock got;
    ASSERT_EQ(ParseMainBlock(b.data(), b.size(), &got), kBlockOk);
    EXPECT_EQ(got.size, c.size);
    EXPECT_EQ(got.checksum, HeaderChecksum(b.data(), b.size()));
    EXPECT_EQ(got.flags, c.flags);
    EXPECT_EQ(got.extraWord, c.extraWord);
    EXPECT_EQ(got.extraDword, c.extraDword);
    EXPECT_EQ(got.cryptVersion, c.cryptVersion);
  }

  // size is 7 for the bare header plus 4 for archiveCrc and 2 for volumeIndex, as the flags ask:
  // 11, 13 and 9.
  struct EndCase {
    u16 flags;
    u32 archiveCrc;
    u16 volumeIndex, size;
  };
  const EndCase ends[] = {
      {kEndArchiveCrc, 0x12345678, 0, 11},
      {kEndNextVolume | kEndArchiveCrc | kEndVolumeIndex, 0x9ABCDEF0, 2, 13},
      {kEndVolumeIndex | kEndZeroTolerant, 0, 7, 9},
  };
  for (const EndCase& c : ends) {
    EndBlock in{};
    in.flags = c.flags;
    in.archiveCrc = c.archiveCrc;
    in.volumeIndex = c.volumeIndex;
    ByteVector b;
    AppendEndBlock(b, in);
    EndBlock got;
    ASSERT_EQ(ParseEndBlock(b.data(), b.size(), &got), kBlockOk);
    EXPECT_EQ(got.size, c.size);
    EXPECT_EQ(got.checksum, HeaderChecksum(b.data(), b.size()));
    EXPECT_EQ(got.flags, c.flags);
    EXPECT_EQ(got.archiveCrc, c.archiveCrc);
    EXPECT_EQ(got.volumeIndex, c.volumeIndex);
  }
}

// A small archive as pack/ lays it out: every header is where the previous
// one's sizes say, and the comment's data area holds the text.
TEST(BlockWriter, ArchiveLayout) {
  const std::string comment = "Title=Test\r\nSilent=1\r\n";
  const std::string content = "hello";
  const TimeRecord when = {2024, 5, 17, 13, 45, 30, 0};
  ByteVector archive(100, 0xEE);  // a module image in front
  AppendMarker(archive);
  AppendMainBlock(archive, MainBlock{});
  ASSERT_TRUE(AppendCommentBlock(archive, comment, when));
  EntryFields dir;
  SetEntryName(dir, "docs");
  dir.flags = kFileDirectoryMask;
  dir.attributes = kAttrDirectory;
  dir.modTime = when;
  ASSERT_TRUE(AppendFileBlock(archive, dir));
  EntryFields file;
  SetEntryName(file, "docs/a.txt");
  file.packedSize = file.unpackedSize = content.size();
  file.contentCrc = Crc32Update(0xFFFFFFFF, content.data(), content.size()) ^ 0xFFFFFFFF;
  file.modTime = when;
  ASSERT_TRUE(AppendFileBlock(archive, file));
  // AppendFileBlock writes the header alone, so the data must be added right behind it, whereas
  // AppendCommentBlock adds the text by itself.
  archive.insert(archive.end(), content.begin(), content.end());
  AppendEndBlock(archive, EndBlock{});

  usize pos = 100;
  ASSERT_EQ(std::memcmp(archive.data() + pos, kMarker, kMarkerSize), 0);
  pos += kMarkerSize;
  MainBlock main;
  ASSERT_EQ(ParseMainBlock(archive.data() + pos, archive.size() - pos, &main), kBlockOk);
  pos += main.size;

  auto f = std::make_unique<FileBlock>();
  ASSERT_EQ(ParseFileBlock(archive.data() + pos, archive.size() - pos, f.get()), kBlockOk);
  EXPECT_EQ(f->type, kBlockService);
  EXPECT_STREQ(f->oemName, "CMT");
  EXPECT_EQ(f->packMethod, kPackStored);
  EXPECT_EQ(f->packedSize64, comment.size());
  EXPECT_EQ(f->unpackedSize64, comment.size());
  std::string stored(archive.begin() + pos + f->size,
                     archive.begin() + pos + f->size + comment.size());
  EXPECT_EQ(stored, comment);
  EXPECT_EQ(f->contentCrc, Crc32Update(0xFFFFFFFF, comment.data(), comment.size()) ^ 0xFFFFFFFF);
  pos += f->size + f->packedSize64;

  ASSERT_EQ(ParseFileBlock(archive.data() + pos, archive.size() - pos, f.get()), kBlockOk);
  EXPECT_TRUE(IsDirectory(*f));
  EXPECT_STREQ(f->oemName, "docs");
  pos += f->size + f->packedSize64;

  ASSERT_EQ(ParseFileBlock(archive.data() + pos, archive.size() - pos, f.get()), kBlockOk);
  EXPECT_STREQ(f->oemName, "docs\\a.txt");
  EXPECT_EQ(std::string(archive.begin() + pos + f->size, archive.begin() + pos + f->size + 5),
            content);
  pos += f->size + f->packedSize64;

  EndBlock end;
  ASSERT_EQ(ParseEndBlock(archive.data() + pos, archive.size() - pos, &end), kBlockOk);
  EXPECT_EQ(pos + end.size, archive.size());
}

class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir =
        std::filesystem::temp_directory_path() / ("tvx_block_writer_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The test takes the write permission away, so it is given back before the removal. Errors
    // such as a missing file are dropped, so that the teardown does not throw.
    std::error_code ignored;
    std::filesystem::permissions(dir / "file.bin", std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir, ignored);
  }
  // Sets the modification time to a local time plus nanoseconds.
  static void SetLocalTime(const std::filesystem::path& path, int year, int month, int day,
                           int hour, int minute, int second, long nanoseconds) {
    // tm counts years from 1900 and months from 0, and -1 for tm_isdst lets mktime work out
    // daylight saving time for that date.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::mktime(&local);
    times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  std::filesystem::path dir;
};

TEST_F(HostFileTest, TimeAttributesAndName) {
  const std::filesystem::path file = dir / "file.bin";
  std::ofstream(file) << "0123456789";
  // 123,456,789 ns are 1,234,567 whole units of 100 ns; the last 89 ns are dropped.
  SetLocalTime(file, 2021, 3, 4, 5, 6, 7, 123456789);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);

  EntryFields e;
  // The literal is split because the e after \xA9 is a hexadecimal digit and would be read as part
  // of the escape.
  ASSERT_TRUE(DescribeHostFile(file,
                               "sub/donn\xC3\xA9"
                               "es.bin",
                               e));
  EXPECT_EQ(e.oemName,
            "sub\\donn\x82"
            "es.bin");
  EXPECT_EQ(e.unicodeName, u"sub\\donn\u00E9es.bin");
  EXPECT_EQ(e.attributes, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(e.unpackedSize, 10u);
  EXPECT_EQ(Fields(e.modTime), std::vector<u32>({2021, 3, 4, 5, 6, 7, 1234567}));
  e.packedSize = 10;
  ByteVector out;
  ASSERT_TRUE(AppendFileBlock(out, e));
  ExpectReadsBack(e, out);

  EntryFields d;
  // Set after file.bin was created, since creating it changes the directory's own time. 1975 lies
  // before the first year a DOS stamp can hold.
  SetLocalTime(dir, 1975, 6, 1, 12, 0, 0, 0);
  ASSERT_TRUE(DescribeHostFile(dir, "sub", d));
  EXPECT_EQ(d.flags, kFileDirectoryMask);
  EXPECT_EQ(d.attributes, kAttrDirectory);
  EXPECT_EQ(d.unpackedSize, 0u);
  EXPECT_TRUE(d.unicodeName.empty());
  EXPECT_EQ(Fields(d.modTime), std::vector<u32>({1980, 1, 1, 0, 0, 0, 0}));  // clamped

  EXPECT_FALSE(DescribeHostFile(dir / "missing", "missing", d));
}

}  // namespace
