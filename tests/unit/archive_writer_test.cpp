// Archives written by pack/ into a temporary folder and walked from memory
// with the block parsers, as the reader walks them: marker (searched behind a
// module), main block, blocks with their data areas, end block.
#include "pack/archive_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "pack/input_list.h"
#include "platform/volume_name.h"
#include "ui/report.h"

namespace fs = std::filesystem;

namespace {

// Crc32Update works on the raw register, so the starting value of all ones and the closing
// inversion are both supplied here. With no bytes to process the two cancel out and the result is
// 0, the same value the tree test expects for folders.
u32 Crc(const ByteVector& bytes) {
  return Crc32Update(0xFFFFFFFF, bytes.data(), bytes.size()) ^ 0xFFFFFFFF;
}

// Stream buffer iterators copy the bytes as they are, without skipping whitespace. A file that
// can't be opened yields an empty vector rather than an error; Walk then fails at its marker
// search, which needs at least kMarkerSize bytes.
ByteVector ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Repeatable filler: a linear congruential step per byte, taking bits 16 to 23 of the state. Seed
// 1 gives 1103527590 after the first step, and so 198 as the first byte. The same size and seed
// give the same bytes, which lets a test rebuild content instead of keeping it. Size 0 gives an
// empty vector.
ByteVector Pattern(usize size, u32 seed) {
  ByteVector bytes(size);
  for (usize i = 0; i < size; i++) {
    seed = seed * 1103515245 + 12345;
    bytes[i] = static_cast<u8>(seed >> 16);
  }
  return bytes;
}

// One file or service block of a walked volume.
struct Walked {
  std::shared_ptr<FileBlock> block;
  ByteVector header;  // as written
  ByteVector data;    // its data area
};

// What Walk learns about a volume. archiveStart is the offset of the marker, so it equals the
// length of a module in front. The blocks keep their order on disk, and a failed assertion in Walk
// leaves the rest at these initial values.
struct WalkedVolume {
  u64 archiveStart = 0;
  MainBlock main{};
  std::vector<Walked> blocks;
  EndBlock end{};
};

// The reader's marker search: at offset 0, else within the window behind the
// first seven bytes.
bool FindMarker(const ByteVector& bytes, u64* start) {
  // The length test comes first, so memcmp is not reached for an offset with fewer than
  // kMarkerSize bytes behind it. That also covers an empty vector and the last few offsets of the
  // loop below.
  auto at = [&](usize i) {
    return i + kMarkerSize <= bytes.size() && std::memcmp(&bytes[i], kMarker, kMarkerSize) == 0;
  };
  if (at(0)) {
    *start = 0;
    return true;
  }
  // Offsets 1 to kMarkerSize - 1 are skipped, and kMarkerLatestStart itself still counts. The
  // lowest match wins, so a marker inside a module would hide the real archive; one of the failure
  // cases below builds such a module. When nothing matches, *start keeps its old value.
  for (usize i = kMarkerSize; i <= kMarkerLatestStart && i < bytes.size(); i++)
    if (at(i)) {
      *start = i;
      return true;
    }
  return false;
}

// Parsers read exact-size heap copies, so AddressSanitizer sees any read past
// a header.
template <typename Block, typename Parse>
BlockStatus ParseCopy(const ByteVector& bytes, usize at, usize size, Block* block, Parse parse) {
  // The copy is freed on return, so the parsed block has to hold its own values; the tests read
  // its names and sizes long afterwards. The caller must have checked that size bytes exist from
  // at onwards, as Walk does before it parses.
  std::unique_ptr<u8[]> copy(new u8[size]);
  std::memcpy(copy.get(), &bytes[at], size);
  return parse(copy.get(), size, block);
}

// Walks one whole volume; every check of the layout is a test failure here.
void Walk(const ByteVector& bytes, WalkedVolume* v) {
  ASSERT_TRUE(FindMarker(bytes, &v->archiveStart));
  usize pos = v->archiveStart + kMarkerSize;
  bool first = true;
  // The loop has two ways out: the end block, or a failed assertion. Running out of bytes without
  // an end block is therefore a failure and not a normal finish.
  for (;;) {
    BlockHeader h;
    ASSERT_EQ(ParseBlockHeader(&bytes[pos], bytes.size() - pos, &h), kBlockOk) << "at " << pos;
    ASSERT_LE(pos + h.size, bytes.size());
    // The checksum is recomputed from the bytes in the volume, so it also catches a header whose
    // fields were filled in later without renewing the stored checksum.
    ASSERT_EQ(h.checksum, HeaderChecksum(&bytes[pos], h.size)) << "type " << int(h.type);
    // The comparison works in both directions: the first block must be a main block, and a later
    // block must not be one. A single line thus rejects a missing, a misplaced and a repeated main
    // block.
    ASSERT_EQ(first, h.type == kBlockMain) << "at " << pos;
    first = false;
    if (h.type == kBlockMain) {
      ASSERT_EQ(ParseCopy(bytes, pos, h.size, &v->main, ParseMainBlock), kBlockOk);
      pos += h.size;
    } else if (h.type == kBlockEnd) {
      ASSERT_EQ(ParseCopy(bytes, pos, h.size, &v->end, ParseEndBlock), kBlockOk);
      EXPECT_EQ(pos + h.size, bytes.size()) << "bytes after the end block";
      return;
    } else {
      ASSERT_TRUE(h.type == kBlockFile || h.type == kBlockService) << int(h.type);
      Walked w;
      w.block = std::make_shared<FileBlock>();
      ASSERT_EQ(ParseCopy(bytes, pos, h.size, w.block.get(), ParseFileBlock), kBlockOk);
      EXPECT_TRUE(w.block->checksumOk);
      // The raw header is kept beside the parsed block because some checks need what parsing
      // loses: NameIsCompact looks at the bytes of the name field, and the volume tests need the
      // header's exact length.
      w.header.assign(bytes.begin() + pos, bytes.begin() + pos + h.size);
      pos += h.size;
      // The data area is as long as the packed size says, with no terminator of its own. The bound
      // is checked before the copy, since a wrong size would read past the volume, and a wrong
      // size within bounds makes the next header parse or checksum fail.
      ASSERT_LE(pos + w.block->packedSize64, bytes.size());
      w.data.assign(bytes.begin() + pos, bytes.begin() + pos + w.block->packedSize64);
      pos += w.block->packedSize64;
      v->blocks.push_back(std::move(w));
    }
  }
}

// Tells the two Unicode forms apart by their bytes: the compact form has a zero inside the name
// field, while plain UTF-8 has none. The search covers exactly nameLength bytes, so zeros in
// fields behind the name don't count.
bool NameIsCompact(const Walked& w) {
  // The name follows the fixed part, which is longer when the high halves of the sizes are
  // present. Starting at the wrong offset would take bytes of a size field for part of the name.
  usize start = (w.block->flags & kFileLargeSizes) ? kFileFixedSizeLarge : kFileFixedSize;
  return std::find(w.header.begin() + start, w.header.begin() + start + w.block->nameLength, 0) !=
         w.header.begin() + start + w.block->nameLength;
}

// Turns a time into a vector, so that one EXPECT_EQ compares all seven fields and prints them on
// failure. The remainder counts units of 100 ns: 123456789 ns on disk becomes 1234567.
std::vector<u32> Fields(const TimeRecord& t) {
  return {t.year, t.month, t.day, t.hour, t.minute, t.second, t.remainder};
}

class ArchiveWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer. The name
    // is copied to dir only after it succeeded, which gives each test a folder of its own.
    std::string pattern = (fs::temp_directory_path() / "tvx-writer-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // Tests may take write permission away from what they create, so the owner's rights are put
    // back before the removal. Failures go to ec instead of being thrown, and cleaning up cannot
    // turn a passed test into a failed one.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }

  fs::path Make(const std::string& rel, const ByteVector& content) {
    fs::path p = dir / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before Make returns. Callers rely on that: they set times or list sizes right
    // away, and a late write would change both.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    return p;
  }
  fs::path MakeText(const std::string& rel, const std::string& text) {
    return Make(rel, ByteVector(text.begin(), text.end()));
  }

  // Modification time as a local time plus nanoseconds.
  static void SetTime(const fs::path& path, const TimeRecord& t, long nanoseconds) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so March 2021 becomes 121 and 2.
    local.tm_year = static_cast<int>(t.year) - 1900;
    local.tm_mon = static_cast<int>(t.month) - 1;
    local.tm_mday = static_cast<int>(t.day);
    local.tm_hour = static_cast<int>(t.hour);
    local.tm_min = static_cast<int>(t.minute);
    local.tm_sec = static_cast<int>(t.second);
    // A negative value makes mktime work out whether daylight saving time applies. A fixed 0 or 1
    // could shift the stamp by an hour on machines whose time zone has it.
    local.tm_isdst = -1;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::mktime(&local);
    // The fraction comes from the argument; t.remainder is not used. Access and modification time
    // get the same value, and a symbolic link would be stamped itself rather than its target.
    times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // For inputs that are expected to list without an error. Warnings are not looked at here, so
  // tests that care about them call CollectInputs directly.
  std::vector<ArchiveEntry> Collect(const std::vector<fs::path>& paths) {
    InputList list = CollectInputs(paths);
    EXPECT_FALSE(list.error) << list.error->file << ": " << list.error->reason;
    return list.entries;
  }

  // Writes and walks every volume written.
  std::vector<WalkedVolume> WriteAndWalk(const WriterOptions& options, const fs::path& archive,
                                         const std::vector<ArchiveEntry>& entries) {
    ArchiveWriter writer(options);
    EXPECT_TRUE(writer.Write(archive, entries))
        << writer.Error().file << ": " << writer.Error().reason;
    // The paths go to the fixture member because the return value holds parsed contents only. Each
    // call replaces them, so a test must look at volumes before it writes another archive.
    volumes = writer.Volumes();
    std::vector<WalkedVolume> walked(volumes.size());
    for (usize i = 0; i < volumes.size(); i++) {
      SCOPED_TRACE(volumes[i].string());
      Walk(ReadAll(volumes[i]), &walked[i]);
    }
    return walked;
  }

  fs::path dir;
  std::vector<fs::path> volumes;
};

struct Expected {
  std::u16string name;  // as the reader gives it, "\\" separators
  bool directory;
  u32 attributes;
  ByteVector content;
};

TEST_F(ArchiveWriterTest, StoresATreeEntryForEntry) {
  const TimeRecord fileTime{2021, 3, 4, 5, 6, 7, 1234567};
  const TimeRecord dirTime{2019, 12, 31, 23, 59, 58, 0};
  const ByteVector big = Pattern((5 << 20) + 17, 1);  // beyond the output buffer: patched on disk
  const ByteVector small = {'h', 'i', '\n'};
  const char* kana =
      "\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE3\x83\x95\xE3\x82\xA1"
      "\xE3\x82\xA4\xE3\x83\xAB.txt";
  std::vector<fs::path> files = {
      Make("in/dir/empty", {}),
      Make("in/dir/nested/deeper/big.bin", big),
      Make("in/dir/read-only.txt", small),
      Make("in/dir/r\xC3\xA9sum\xC3\xA9.txt", small),
      Make(std::string("in/dir/") + kana, small),
  };
  // The link must show up as a single warning and not as an entry, which is why it is missing from
  // the expected list below.
  fs::create_symlink("read-only.txt", dir / "in/dir/link");
  for (const fs::path& f : files) SetTime(f, fileTime, 123456789);
  fs::permissions(dir / "in/dir/read-only.txt", fs::perms::owner_read | fs::perms::group_read);
  // Folder times are set after the files and the link exist, because creating something in a
  // folder moves that folder's own modification time.
  for (const char* d : {"in/dir/nested/deeper", "in/dir/nested", "in/dir"})
    SetTime(dir / d, dirTime, 0);

  InputList list = CollectInputs({dir / "in/dir"});
  ASSERT_FALSE(list.error);
  ASSERT_EQ(list.warnings.size(), 1u);
  EXPECT_EQ(list.warnings[0].file, (dir / "in/dir/link").string());
  // Default options store the content unpacked, in one volume without a module. That is why the
  // data areas can be compared with the files directly, and why the marker stands at offset 0.
  std::vector<WalkedVolume> v = WriteAndWalk({}, dir / "out.kez", list.entries);
  ASSERT_EQ(volumes, std::vector<fs::path>{dir / "out.kez"});
  EXPECT_EQ(v[0].archiveStart, 0u);
  EXPECT_EQ(v[0].main.flags, 0);
  EXPECT_EQ(v[0].end.flags, 0);

  // The order is part of the test, since row i is compared with block i. A folder comes before its
  // contents, and names follow the byte order of their UTF-8 form: read-only.txt precedes the
  // accented name because 'e' is 0x65 and the accented letter starts with 0xC3.
  const Expected expected[] = {
      {u"dir", true, kAttrDirectory, {}},
      {u"dir\\empty", false, kAttrArchive, {}},
      {u"dir\\nested", true, kAttrDirectory, {}},
      {u"dir\\nested\\deeper", true, kAttrDirectory, {}},
      {u"dir\\nested\\deeper\\big.bin", false, kAttrArchive, big},
      {u"dir\\read-only.txt", false, kAttrArchive | kAttrReadOnly, small},
      {u"dir\\r\u00E9sum\u00E9.txt", false, kAttrArchive, small},
      {u"dir\\\u30C6\u30AD\u30B9\u30C8\u30D5\u30A1\u30A4\u30EB.txt", false, kAttrArchive, small},
  };
  ASSERT_EQ(v[0].blocks.size(), std::size(expected));
  for (usize i = 0; i < std::size(expected); i++) {
    const Expected& e = expected[i];
    const FileBlock& f = *v[0].blocks[i].block;
    // A plain name has no Unicode form, so unicodeName is empty and the single-byte name is
    // widened character by character. Names outside ASCII must come back through unicodeName.
    std::u16string name = f.unicodeName[0]
                              ? std::u16string(f.unicodeName)
                              : std::u16string(f.oemName, f.oemName + std::strlen(f.oemName));
    SCOPED_TRACE(std::string(f.oemName));
    EXPECT_EQ(f.type, kBlockFile);
    EXPECT_EQ(name, e.name);
    EXPECT_EQ(IsDirectory(f), e.directory);
    EXPECT_EQ(f.flags & (kFileContinuedFromPrevious | kFileContinuesInNext), 0);
    EXPECT_EQ(f.attributes, e.attributes);
    EXPECT_EQ(f.hostSystem, kHostLastWithAttributes);
    EXPECT_EQ(f.packMethod, kPackStored);
    EXPECT_EQ(f.decoderVersion, kDecoderVersion29);
    EXPECT_EQ(f.unpackedSize64, e.content.size());
    EXPECT_EQ(v[0].blocks[i].data, e.content);
    EXPECT_EQ(f.contentCrc, e.directory ? 0 : Crc(e.content));
    EXPECT_EQ(Fields(f.modTime), Fields(e.directory ? dirTime : fileTime));
  }
  // The shorter Unicode form wins: UTF-8 for the Latin name, the compact
  // form for the katakana.
  for (usize i : {6, 7}) {
    const EntryFields& e = list.entries[i].fields;
    auto compact = EncodeNameField(e.oemName, e.unicodeName, NameForm::kCompact);
    auto utf8 = EncodeNameField(e.oemName, e.unicodeName, NameForm::kUtf8);
    EXPECT_EQ(NameIsCompact(v[0].blocks[i]), i == 7);
    EXPECT_EQ(v[0].blocks[i].block->nameLength,
              std::min(compact->bytes.size(), utf8->bytes.size()));
  }
}

TEST_F(ArchiveWriterTest, CommentFollowsTheMainBlock) {
  const std::string text = "Title=Test\r\nSilent=1\r\n";
  WriterOptions options;
  options.comment = text;
  options.commentTime = {2024, 5, 17, 13, 45, 30, 0};
  std::vector<WalkedVolume> v =
      WriteAndWalk(options, dir / "c.kez", Collect({MakeText("a.txt", "a")}));
  // The comment is a service block in front of the file, so the file moves to index 1. Its text is
  // checked byte for byte, line ends included, with no terminating zero added.
  ASSERT_EQ(v[0].blocks.size(), 2u);
  const Walked& cmt = v[0].blocks[0];
  EXPECT_EQ(cmt.block->type, kBlockService);
  EXPECT_STREQ(cmt.block->oemName, kServiceComment);
  EXPECT_EQ(cmt.data, ByteVector(text.begin(), text.end()));
  EXPECT_EQ(cmt.block->contentCrc, Crc(cmt.data));
  EXPECT_EQ(cmt.block->packMethod, kPackStored);
  EXPECT_EQ(Fields(cmt.block->modTime), Fields(options.commentTime));
  EXPECT_STREQ(v[0].blocks[1].block->oemName, "a.txt");
}

// A 5 GiB entry is not written; its header is, as the writer makes it first
// (placeholder sizes) and as it fills it in: the layout must not change.
TEST(ArchiveWriterHeader, HighSizeFieldsWhereSizesNeedThem) {
  struct Case {
    u64 size;
    bool large;
  };
  // The boundary lies one below the 32-bit maximum: 0xFFFFFFFE still uses the short header, while
  // 0xFFFFFFFF already takes the high fields although it would fit. The last case, 5 GiB or
  // 0x140000000, needs a high half of 1 and a low half of 0x40000000.
  const Case cases[] = {{0xFFFFFFFEull, false}, {0xFFFFFFFFull, true}, {5ull << 30, true}};
  std::string reason;
  std::unique_ptr<Packer> stored = MakePacker(0, &reason);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ArchiveEntry entry;
    SetEntryName(entry.fields, "huge.bin");
    entry.fields.unpackedSize = c.size;
    entry.fields.modTime = {2024, 1, 2, 3, 4, 5, 0};
    EntryFields fields;
    ASSERT_TRUE(EntryHeader(entry, *stored, &fields, &reason));
    ByteVector placeholder, header;
    ASSERT_TRUE(AppendFileBlock(placeholder, fields));
    fields.packedSize = c.size;
    fields.contentCrc = 0x12345678;
    ASSERT_TRUE(AppendFileBlock(header, fields));
    // The packed size and the CRC are known only after the data has been written behind the
    // header. Filling them in on the spot works only while both headers have the same length; a
    // longer one would overwrite the start of the data.
    EXPECT_EQ(header.size(), placeholder.size());
    FileBlock block;
    ASSERT_EQ(ParseFileBlock(header.data(), header.size(), &block), kBlockOk);
    EXPECT_EQ((block.flags & kFileLargeSizes) != 0, c.large);
    EXPECT_EQ(block.packedSize64, c.size);
    EXPECT_EQ(block.unpackedSize64, c.size);
    EXPECT_EQ(block.packMethod, kPackStored);
  }
}

// How finely times are kept decides the extended time field, and the
// reader must get back exactly the time as kept.
TEST(ArchiveWriterHeader, TimesAsFineAsAskedInTheFewestBytes) {
  struct Case {
    const char* what;
    TimePrecision precision;
    TimeRecord time;
    usize timeBytes;  // beyond the DOS stamp
    TimeRecord readBack;
  };
  const TimeRecord even = {2024, 1, 2, 3, 4, 6, 0}, odd = {2024, 1, 2, 3, 4, 5, 0};
  const TimeRecord fraction = {2024, 1, 2, 3, 4, 6, 1234567};
  const TimeRecord oddFraction = {2024, 1, 2, 3, 4, 5, 1234567};
  // The DOS stamp counts seconds in steps of two. An odd second therefore costs two extra bytes,
  // and the fraction 1234567, too large for two bytes, costs three more, which makes five.
  // Dropping precision rounds down and does not carry: second 59 at the end of 2107 becomes 58
  // instead of running into a year the stamp cannot hold.
  const Case cases[] = {
      {"full: an even second fits the DOS stamp", TimePrecision::kFull, even, 0, even},
      {"full: an odd second", TimePrecision::kFull, odd, 2, odd},
      {"full: 100 ns", TimePrecision::kFull, oddFraction, 5, oddFraction},
      {"second: the fraction goes", TimePrecision::kSecond, fraction, 0, even},
      {"second: an odd second stays", TimePrecision::kSecond, oddFraction, 2, odd},
      {"dos: an odd second rounds down",
       TimePrecision::kDos,
       oddFraction,
       0,
       {2024, 1, 2, 3, 4, 4, 0}},
      {"dos: the last DOS time",
       TimePrecision::kDos,
       {2107, 12, 31, 23, 59, 59, 9999999},
       0,
       {2107, 12, 31, 23, 59, 58, 0}},
  };
  std::string reason;
  std::unique_ptr<Packer> packer = MakePacker(3, &reason);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveEntry entry;
    SetEntryName(entry.fields, "a.txt");
    entry.fields.unpackedSize = 10;
    entry.fields.modTime = c.time;
    EntryFields fields;
    ASSERT_TRUE(EntryHeader(entry, *packer, &fields, &reason, c.precision));
    // EntryHeader must already put the reduced time into the fields, so that what the writer holds
    // agrees with what the reader will get back.
    EXPECT_EQ(Fields(fields.modTime), Fields(KeptTime(c.time, c.precision)));
    ByteVector header;
    ASSERT_TRUE(AppendFileBlock(header, fields));
    // The 5 is the length of "a.txt". An entry of 10 bytes needs no high size fields, so anything
    // beyond the fixed part and the name has to be the extended time.
    EXPECT_EQ(header.size(), kFileFixedSize + 5 + c.timeBytes);
    FileBlock block;
    ASSERT_EQ(ParseFileBlock(header.data(), header.size(), &block), kBlockOk);
    EXPECT_EQ((block.flags & kFileExtendedTime) != 0, c.timeBytes > 0);
    EXPECT_EQ(Fields(block.modTime), Fields(c.readBack));
  }
}

struct VolumeCase {
  const char* what;
  const char* archive;
  bool oldNames;
  usize moduleSize;
  std::vector<const char*> names;  // the volumes, in order
};

TEST_F(ArchiveWriterTest, VolumeSets) {
  const VolumeCase cases[] = {
      {"new names", "set.kez", false, 0, {"set.part1.kez", "set.part2.kez", "set.part3.kez"}},
      {"old names", "set.kez", true, 0, {"set.kez", "set.k00", "set.k01"}},
      {"installer, new names",
       "setup.exe",
       false,
       3000,
       {"setup.part1.exe", "setup.part2.kez", "setup.part3.kez"}},
      {"installer, old names", "setup.exe", true, 3000, {"setup.exe", "setup.k00", "setup.k01"}},
  };
  // The volumes are sized so that the 50000 byte file needs exactly three: about 20000, 20000 and
  // 10000 bytes, less the headers. With the 3000 byte module in the first volume more moves to the
  // third, which still has room for it.
  constexpr u64 kVolume = 20000;
  const ByteVector big = Pattern(50000, 7);
  Make("in/d/a.txt", Pattern(10, 2));
  Make("in/d/big.bin", big);
  Make("in/d/c.txt", Pattern(10, 3));
  Make("in/d/empty", {});
  const std::vector<ArchiveEntry> entries = Collect({dir / "in/d"});

  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir / c.what;
    fs::create_directory(out);
    WriterOptions options;
    options.volumeSize = kVolume;
    options.oldVolumeNames = c.oldNames;
    // A size of 0 gives an empty module, which means a plain archive; the later comparison with
    // the start of the first volume then holds trivially.
    options.module = Pattern(c.moduleSize, 9);
    std::vector<WalkedVolume> v = WriteAndWalk(options, out / c.archive, entries);
    ASSERT_EQ(volumes.size(), c.names.size());

    // Every name is the one the reader forms from the one before.
    for (usize i = 0; i < c.names.size(); i++) {
      EXPECT_EQ(volumes[i], out / c.names[i]);
      if (i == 0) continue;
      char name[kPathCapacity];
      // The step starts from the expected previous name and changes the buffer in place, so the
      // writer's names are held against the function that advances volume names and not only
      // against the table.
      std::strcpy(name, c.names[i - 1]);
      ASSERT_TRUE(AdvanceVolumeName(name, c.oldNames));
      EXPECT_STREQ(name, c.names[i]);
    }
    const ByteVector first = ReadAll(volumes[0]);
    EXPECT_TRUE(std::equal(options.module.begin(), options.module.end(), first.begin()));

    // Frames: sizes, marker, main block, end block with its index and the
    // "another volume follows" bit on all but the last.
    std::vector<const Walked*> parts;
    std::vector<std::u16string> names;
    for (usize i = 0; i < v.size(); i++) {
      SCOPED_TRACE(c.names[i]);
      const u64 size = fs::file_size(volumes[i]);
      EXPECT_LE(size, kVolume);
      EXPECT_EQ(v[i].archiveStart, i == 0 ? c.moduleSize : 0);
      EXPECT_EQ(v[i].main.flags, kMainVolume | (c.oldNames ? 0 : kMainNewNumbering));
      const bool last = i + 1 == v.size();
      EXPECT_EQ(v[i].end.flags, kEndVolumeIndex | (last ? 0 : kEndNextVolume));
      EXPECT_EQ(v[i].end.volumeIndex, i);
      // The checks below take the last block of this volume and the first of the next, which is
      // undefined on an empty vector.
      ASSERT_FALSE(v[i].blocks.empty());
      // A volume is left with room only where the next header would not fit.
      if (!last && !(v[i].blocks.back().block->flags & kFileContinuesInNext))
        EXPECT_LT(kVolume - size, v[i + 1].blocks.front().header.size() + 1);
      // A file is split only because the volume is full, so a volume ending in an unfinished part
      // must have exactly the requested size. Stopping short would waste room and could cost an
      // extra volume.
      if (!last && (v[i].blocks.back().block->flags & kFileContinuesInNext))
        EXPECT_EQ(size, kVolume);
      for (const Walked& w : v[i].blocks) {
        if (std::u16string(w.block->oemName, w.block->oemName + std::strlen(w.block->oemName)) ==
            u"d\\big.bin")
          parts.push_back(&w);
        // A continued part repeats the file's name, so it is skipped here. The three parts of
        // d\big.bin then count once, and the list shows that the entries keep their order across
        // volumes.
        if (!(w.block->flags & kFileContinuedFromPrevious))
          names.push_back(
              std::u16string(w.block->oemName, w.block->oemName + std::strlen(w.block->oemName)));
      }
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"d", u"d\\a.txt", u"d\\big.bin", u"d\\c.txt",
                                                  u"d\\empty"}));

    // The split file: one part per volume, flags chained, the packed CRC of
    // every part but the last, the whole file's CRC on the last.
    ASSERT_EQ(parts.size(), 3u);
    ByteVector joined;
    for (usize k = 0; k < parts.size(); k++) {
      const FileBlock& f = *parts[k]->block;
      const bool first = k == 0, last = k + 1 == parts.size();
      EXPECT_EQ((f.flags & kFileContinuedFromPrevious) != 0, !first);
      EXPECT_EQ((f.flags & kFileContinuesInNext) != 0, !last);
      // Every part carries the size of the whole file, 50000, while its packed size covers only
      // its own share. The parts' data joined in order must give the file back.
      EXPECT_EQ(f.unpackedSize64, big.size());
      EXPECT_GT(f.packedSize64, 0u);
      EXPECT_EQ(f.contentCrc, last ? Crc(big) : Crc(parts[k]->data));
      joined.insert(joined.end(), parts[k]->data.begin(), parts[k]->data.end());
    }
    EXPECT_EQ(joined, big);
  }
}

TEST(ArchiveWriterNames, VolumeNamesFollowTheReader) {
  struct Case {
    const char* archive;
    bool oldNames;
    const char* first;
    const char* second;  // null: the names run out
  };
  // A name that is already numbered is kept as the first volume, and dots or digits in a folder's
  // name are left alone. Only the first volume of an installer keeps .exe. Old numbering ends at
  // z99, where NextVolumeName must fail and give a reason.
  const Case cases[] = {
      {"out/set.kez", false, "out/set.part1.kez", "out/set.part2.kez"},
      {"set.part1.kez", false, "set.part1.kez", "set.part2.kez"},
      {"setup.exe", false, "setup.part1.exe", "setup.part2.kez"},
      {"v2.d/set.kez", false, "v2.d/set.part1.kez", "v2.d/set.part2.kez"},
      {"set.kez", true, "set.kez", "set.k00"},
      {"setup.exe", true, "setup.exe", "setup.k00"},
      {"set.z99", true, "set.z99", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    fs::path name = FirstVolumeName(c.archive, c.oldNames);
    EXPECT_EQ(name, fs::path(c.first));
    std::string reason;
    EXPECT_EQ(NextVolumeName(name, c.oldNames, &reason), c.second != nullptr);
    if (c.second)
      EXPECT_EQ(name, fs::path(c.second));
    else
      EXPECT_FALSE(reason.empty());
  }
}

// A volume with room for a file's header but not for a byte of its data
// ends before the header: no part is empty.
TEST_F(ArchiveWriterTest, AHeaderWithoutRoomForDataMovesOn) {
  Make("in/a.txt", Pattern(100, 1));
  Make("in/b.bin", Pattern(5000, 2));
  const std::vector<ArchiveEntry> entries = Collect({dir / "in/a.txt", dir / "in/b.bin"});
  // An ordinary archive is written first to measure the real header lengths, so the volume size
  // below follows the format instead of relying on fixed numbers.
  std::vector<WalkedVolume> one = WriteAndWalk({}, dir / "one.kez", entries);
  ASSERT_EQ(one[0].blocks.size(), 2u);
  ByteVector endBlock;
  // The same flags as the end block of a volume that has a successor, so that its length matches
  // the one the writer must reserve.
  AppendEndBlock(endBlock, EndBlock{{0, kBlockEnd, kEndNextVolume | kEndVolumeIndex, 0}, 0, 0});
  const u64 headerEnd = kMarkerSize + one[0].main.size + one[0].blocks[0].header.size() + 100 +
                        one[0].blocks[1].header.size();

  WriterOptions options;
  // Exactly enough for marker, main block, a.txt with its 100 bytes, the header of b.bin and the
  // end block, leaving 0 bytes for b.bin's data. The second volume gains the room a.txt took, so
  // b.bin can start there as a fresh file without the continuation flag.
  options.volumeSize = headerEnd + endBlock.size();
  std::vector<WalkedVolume> v = WriteAndWalk(options, dir / "set.kez", entries);
  ASSERT_GE(v.size(), 2u);
  ASSERT_EQ(v[0].blocks.size(), 1u);
  EXPECT_STREQ(v[0].blocks[0].block->oemName, "a.txt");
  EXPECT_STREQ(v[1].blocks[0].block->oemName, "b.bin");
  EXPECT_EQ(v[1].blocks[0].block->flags & kFileContinuedFromPrevious, 0);
}

TEST_F(ArchiveWriterTest, InstallerIsTheModuleFollowedByTheArchive) {
  WriterOptions options;
  options.module = Pattern(100864, 5);
  options.module[0] = 'M';
  options.module[1] = 'Z';
  std::vector<WalkedVolume> v =
      WriteAndWalk(options, dir / "setup.exe", Collect({MakeText("readme.txt", "read me")}));
  ByteVector bytes = ReadAll(dir / "setup.exe");
  EXPECT_TRUE(std::equal(options.module.begin(), options.module.end(), bytes.begin()));
  // The archive starts directly behind the module, without padding. As the search returns the
  // lowest match, this also shows that the filler holds no marker within the window that would be
  // found earlier.
  EXPECT_EQ(v[0].archiveStart, options.module.size());
  ASSERT_EQ(v[0].blocks.size(), 1u);
  EXPECT_STREQ(v[0].blocks[0].block->oemName, "readme.txt");
}

struct FailureCase {
  const char* what;
  // Prepares options and entries; returns the name the error must give.
  std::function<std::string(const fs::path& dir, WriterOptions&, std::vector<ArchiveEntry>&)> setup;
  int exitCode;
  bool badSetting;
};

TEST_F(ArchiveWriterTest, FailuresLeaveNothingBehind) {
  auto entry = [](const fs::path& path) {
    InputList list = CollectInputs({path});
    return list.entries;
  };
  // The setups run in the loop further down, once the output folder exists. Inputs are created
  // beside that folder and not inside it, so whatever the folder holds after the failure came from
  // the writer or was placed there on purpose.
  const FailureCase cases[] = {
      {"volume too small for a header",
       [&](const fs::path& d, WriterOptions& o, std::vector<ArchiveEntry>& e) {
         e = entry(MakeText("in/a-long-name-for-a-tiny-volume.txt", "x"));
         o.volumeSize = 80;
         return e[0].display;
       },
       kExitFatal, true},
      {"volume too small for the module",
       [&](const fs::path&, WriterOptions& o, std::vector<ArchiveEntry>& e) {
         e = entry(MakeText("in/a.txt", "x"));
         o.module = Pattern(1000, 1);
         o.volumeSize = 1000;
         // The option is named instead of a file, because no input is at fault: the module alone
         // fills the 1000 bytes and leaves nothing for the archive.
         return std::string("-v");
       },
       kExitFatal, true},
      {"module holding a marker",
       [&](const fs::path&, WriterOptions& o, std::vector<ArchiveEntry>& e) {
         e = entry(MakeText("in/a.txt", "x"));
         o.module = Pattern(4000, 1);
         // A reader would stop at offset 2000, inside the module, and never get to the archive at
         // 4000. The empty name returned means that the error belongs to no file.
         std::copy(kMarker, kMarker + kMarkerSize, o.module.begin() + 2000);
         return std::string();
       },
       kExitFatal, false},
      {"module beyond the marker search",
       [&](const fs::path&, WriterOptions& o, std::vector<ArchiveEntry>& e) {
         e = entry(MakeText("in/a.txt", "x"));
         o.module = Pattern(kMarkerLatestStart + 1, 1);
         return std::string();
       },
       kExitFatal, false},
      {"input gone since it was listed",
       [&](const fs::path&, WriterOptions&, std::vector<ArchiveEntry>& e) {
         e = entry(MakeText("in/a.txt", "x"));
         fs::remove(e[0].source);
         return e[0].display;
       },
       kExitOpen, false},
      {"input shrank since it was listed",
       [&](const fs::path&, WriterOptions&, std::vector<ArchiveEntry>& e) {
         e = entry(Make("in/a.bin", Pattern(3000, 1)));
         // The entry still carries the listed size of 3000, so reading ends 2000 bytes early. The
         // archive must fail rather than hold an entry that is shorter than its header says.
         fs::resize_file(e[0].source, 1000);
         return e[0].display;
       },
       kExitFatal, false},
      {"name too long for the archive",
       [&](const fs::path&, WriterOptions&, std::vector<ArchiveEntry>& e) {
         e = entry(MakeText("in/a.txt", "x"));
         // The name is replaced after listing, since common file systems don't accept a file name
         // of 1100 bytes.
         SetEntryName(e[0].fields, std::string(1100, 'n'));
         return e[0].display;
       },
       kExitFatal, false},
      {"folder of the archive missing",
       [&](const fs::path& d, WriterOptions&, std::vector<ArchiveEntry>& e) {
         e = entry(MakeText("in/a.txt", "x"));
         fs::remove(d);
         return (d / "out.kez").string();
       },
       kExitCreate, false},
      {"archive exists",
       [&](const fs::path& d, WriterOptions&, std::vector<ArchiveEntry>& e) {
         e = entry(MakeText("in/a.txt", "x"));
         std::ofstream(d / "out.kez") << "older";
         return (d / "out.kez").string();
       },
       kExitCreate, false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir / c.what;
    fs::create_directory(out);
    WriterOptions options;
    std::vector<ArchiveEntry> entries;
    const std::string file = c.setup(out, options, entries);
    // Taken after the setup and before the write, so it tells an archive that was already there
    // from one the writer left behind.
    const bool existed = fs::exists(out / "out.kez");
    ArchiveWriter writer(options);
    EXPECT_FALSE(writer.Write(out / "out.kez", entries));
    EXPECT_EQ(writer.Error().exitCode, c.exitCode) << writer.Error().reason;
    EXPECT_EQ(writer.Error().badSetting, c.badSetting);
    EXPECT_EQ(writer.Error().file, file);
    EXPECT_FALSE(writer.Error().reason.empty());
    EXPECT_TRUE(writer.Volumes().empty());
    // Nothing new in the folder; an archive that was there is untouched.
    std::vector<fs::path> left;
    // One case removes the folder itself. With an error code the listing then ends at once and
    // counts as empty, where the throwing form would abort the test.
    std::error_code ec;
    for (auto it = fs::directory_iterator(out, ec); !ec && it != fs::directory_iterator(); ++it)
      left.push_back(it->path().filename());
    EXPECT_EQ(left, existed ? std::vector<fs::path>{"out.kez"} : std::vector<fs::path>{});
    if (existed) EXPECT_EQ(ReadAll(out / "out.kez"), ByteVector({'o', 'l', 'd', 'e', 'r'}));
  }
}

// Items coded ahead on workers: an input that fails amid many others fails
// the archive with the same error as on one thread and leaves nothing; one
// that grew gives the same warning and the same archive.
TEST_F(ArchiveWriterTest, WorkersReportWhatOneThreadWould) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    int exitCode;  // 0: written, with a warning
    bool strict;   // an input that cannot be opened ends the run
  };
  const auto gone = [](const fs::path& p) { fs::remove(p); };
  const Case cases[] = {
      {"gone", gone, kExitOpen, true},
      {"gone, left out", gone, 0, false},
      {"shrank", [](const fs::path& p) { fs::resize_file(p, 100); }, kExitFatal, true},
      {"grew", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ByteVector> archives;
    // Taken once per case, outside the loop over thread counts, so both runs store the same time.
    // Otherwise the byte comparison at the end could differ through the clock alone.
    const auto time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (u32 threads : {1u, 4u}) {
      SCOPED_TRACE(threads);
      // The same names and times on both runs, so the archives compare whole.
      const fs::path in = dir / c.what / std::to_string(threads) / "in";
      for (int i = 0; i < 40; i++) {
        // Starting at 100 keeps all names at three digits, f100 to f139, so sorting by name agrees
        // with the counter.
        const fs::path file = in / ("f" + std::to_string(100 + i));
        Make(fs::relative(file, dir).string(), Pattern(3000 + 97 * i, static_cast<u8>(i)));
        fs::last_write_time(file, time);
      }
      fs::last_write_time(in, time);
      std::vector<ArchiveEntry> entries = Collect({in});
      // The damage comes after listing, so the entry still describes the old file. Entry 0 is the
      // folder, which makes entry 21 the file f120 of 3000 + 97 * 20 = 4940 bytes, with other
      // files before and behind it for the workers.
      c.damage(entries[21].source);
      WriterOptions options;
      options.pack = PackOptions{};
      options.threads = threads;
      options.strictInputs = c.strict;
      const fs::path out = dir / c.what / ("out" + std::to_string(threads) + ".kez");
      ArchiveWriter writer(options);
      const bool ok = writer.Write(out, entries);
      EXPECT_EQ(ok, c.exitCode == 0) << writer.Error().reason;
      if (ok) {
        ASSERT_EQ(writer.Warnings().size(), 1u);
        EXPECT_EQ(writer.Warnings()[0].file, entries[21].display);
        archives.push_back(ReadAll(out));
      } else {
        EXPECT_EQ(writer.Error().exitCode, c.exitCode);
        EXPECT_EQ(writer.Error().file, entries[21].display);
        EXPECT_TRUE(writer.Volumes().empty());
        EXPECT_FALSE(fs::exists(out));
      }
    }
    // Cases that must fail add nothing to the list, so the comparison runs only when both runs
    // wrote an archive. Equal bytes show that the number of threads does not influence the order
    // or the content.
    if (archives.size() == 2) EXPECT_EQ(archives[0], archives[1]);
  }
}

TEST_F(ArchiveWriterTest, ReplacesAnArchiveWhenAsked) {
  std::ofstream(dir / "out.kez") << "older";
  WriterOptions options;
  options.overwrite = true;
  // The five old bytes are no archive, so the walk can succeed only if they were replaced and the
  // new archive starts at offset 0.
  std::vector<WalkedVolume> v =
      WriteAndWalk(options, dir / "out.kez", Collect({MakeText("a.txt", "a")}));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].blocks.size(), 1u);
}

struct CollectCase {
  const char* what;
  std::vector<const char*> paths;  // below the test folder; "" is the folder itself
  std::vector<std::string> names;  // the entries' archive names
  usize warnings;
};

TEST_F(ArchiveWriterTest, InputsGoInUnderTheirLastComponent) {
  MakeText("in/dir/a.txt", "a");
  MakeText("in/dir/sub/b.txt", "b");
  MakeText("in/other/a.txt", "a");
  fs::create_symlink("dir", dir / "in/link");
  // A pipe is neither a file nor a folder. It is left out with one warning, which accounts for the
  // 1 in each case that goes through sub.
  ASSERT_EQ(mkfifo((dir / "in/dir/sub/pipe").c_str(), 0600), 0);
  // A trailing slash makes no difference, but a final dot means the contents: the folder gets no
  // entry and its name disappears from the paths. Picking b.txt directly does not touch the pipe
  // beside it, hence no warning there.
  const CollectCase cases[] = {
      {"a folder", {"in/dir"}, {"dir", "dir\\a.txt", "dir\\sub", "dir\\sub\\b.txt"}, 1},
      {"a folder with a slash",
       {"in/dir/"},
       {"dir", "dir\\a.txt", "dir\\sub", "dir\\sub\\b.txt"},
       1},
      {"a folder's contents", {"in/dir/."}, {"a.txt", "sub", "sub\\b.txt"}, 1},
      {"a file", {"in/dir/sub/b.txt"}, {"b.txt"}, 0},
      {"a link, not followed", {"in/link"}, {}, 1},
      {"two paths", {"in/other", "in/dir/sub"}, {"other", "other\\a.txt", "sub", "sub\\b.txt"}, 1},
  };
  for (const CollectCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fs::path> paths;
    for (const char* p : c.paths) paths.push_back(dir / p);
    InputList list = CollectInputs(paths);
    ASSERT_FALSE(list.error) << list.error->reason;
    std::vector<std::string> names;
    for (const ArchiveEntry& e : list.entries) names.push_back(e.fields.oemName);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(list.warnings.size(), c.warnings);
  }

  // Errors name the input.
  struct ErrorCase {
    const char* what;
    std::vector<fs::path> paths;
    fs::path file;
    int exitCode;
  };
  // A backslash is an ordinary character in a POSIX file name but separates folders inside the
  // archive. Taken over as it is, this one file would read as slash inside a folder named back.
  MakeText("in/back\\slash", "x");
  // Both files named a.txt would get the same archive name because only the last component counts.
  // The error names the second, the one that collides. In all three cases the entries come back
  // empty, so no partial list can be archived by mistake.
  const ErrorCase errors[] = {
      {"missing", {dir / "in/missing"}, dir / "in/missing", kExitOpen},
      {"same name twice",
       {dir / "in/dir/a.txt", dir / "in/other/a.txt"},
       dir / "in/other/a.txt",
       kExitFatal},
      {"a backslash in a name", {dir / "in/back\\slash"}, dir / "in/back\\slash", kExitFatal},
  };
  for (const ErrorCase& c : errors) {
    SCOPED_TRACE(c.what);
    InputList list = CollectInputs(c.paths);
    ASSERT_TRUE(list.error);
    EXPECT_EQ(list.error->file, c.file.string());
    EXPECT_EQ(list.error->exitCode, c.exitCode);
    EXPECT_TRUE(list.entries.empty());
  }

  // An older version of the archive among the inputs stays out.
  InputList list = CollectInputs({dir / "in/other"}, {dir / "in/other/a.txt"});
  // Only the listed path is left out, not the folder around it, so the entry for "other" remains
  // although nothing is left below it.
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].fields.oemName, "other");
}

}  // namespace
