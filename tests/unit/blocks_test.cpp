/*
 * Checks the header parsers on bytes laid out by hand: the headers of one sample archive, the name
 * and time encodings, and headers that are damaged or cut short. RawFile::Build makes file and
 * service headers with a matching size and checksum unless a case overrides them, and HeapCopy
 * hands them to the parsers at their exact length. ParseAny reads the common header first and then
 * calls the parser for its type. The last part walks the volumes of reference archives block by
 * block and compares the collected entries and comments with a manifest; it is skipped when that
 * manifest is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/blocks.h"
#include "archive/format.h"
#include "pack/block_writer.h"
#include "crypto/crc32.h"
#include "reference_archives.h"

namespace {

using Bytes = std::vector<u8>;

// Every parse below works on an exact-size heap copy, so that a read past
// the given length is an overread AddressSanitizer reports.
struct HeapCopy {
  std::unique_ptr<u8[]> data;
  usize size;
  explicit HeapCopy(const u8* bytes, usize n) : data(new u8[n]), size(n) {
    // An empty vector may give a null pointer, which memcpy must not get even for a length of 0.
    if (n) std::memcpy(data.get(), bytes, n);
  }
  explicit HeapCopy(const Bytes& b, usize n) : HeapCopy(b.data(), n) {}
  explicit HeapCopy(const Bytes& b) : HeapCopy(b.data(), b.size()) {}
};

Bytes Hex(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<u8>(v));
  return b;
}

// Low byte first, as the headers store it: 0x1234 gives 34 12. Higher bits of v are dropped.
void Put16(Bytes& b, u32 v) {
  b.push_back(static_cast<u8>(v));
  b.push_back(static_cast<u8>(v >> 8));
}
void Put32(Bytes& b, u32 v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<u8>(v >> (8 * i)));
}
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A file or service header laid out by hand, independent of pack/'s writer.
struct RawFile {
  u8 type = kBlockFile;
  u16 flags = kBlockHasData;
  u32 packed = 0, unpacked = 0;
  u8 host = 2;
  u32 crc = 0;
  // The high half 0x3364 splits into 25 (years from 1980), 11 and 4; the low half 0x56F7 into 10,
  // 55 and 23, which counts steps of two seconds and so means 46.
  u32 dos = 0x336456F7;  // 4 November 2005, 10:55:46
  u8 version = 29, method = kPackStored;
  u32 attributes = kAttrArchive;
  u32 packedHigh = 0, unpackedHigh = 0;
  Bytes name = Str("a.txt");
  Bytes after;          // service data, salt, extended time, trailing bytes
  // The three overrides let a case state a length that differs from the bytes laid out, or end the
  // checksum early.
  int nameLength = -1;  // -1: the name's length
  int size = -1;        // -1: the bytes laid out
  int checkedEnd = -1;  // -1: the whole header

  Bytes Build() const {
    Bytes b;
    // The checksum and the size are written as 0 and filled in at the end, once the length is
    // known.
    Put16(b, 0);
    b.push_back(type);
    Put16(b, flags);
    Put16(b, 0);
    Put32(b, packed);
    Put32(b, unpacked);
    b.push_back(host);
    Put32(b, crc);
    Put32(b, dos);
    b.push_back(version);
    b.push_back(method);
    Put16(b, nameLength < 0 ? static_cast<u32>(name.size()) : static_cast<u32>(nameLength));
    Put32(b, attributes);
    // The high halves stand between the 32 fixed bytes and the name, so they move the name back by
    // eight bytes, to offset 40.
    if (flags & kFileLargeSizes) {
      Put32(b, packedHigh);
      Put32(b, unpackedHigh);
    }
    b = Cat(Cat(b, name), after);
    // The size has to be stored before the checksum is taken, because the sum covers it.
    u32 headerSize = size < 0 ? static_cast<u32>(b.size()) : static_cast<u32>(size);
    b[5] = static_cast<u8>(headerSize);
    b[6] = static_cast<u8>(headerSize >> 8);
    // A stated size may exceed the bytes laid out, so the sum stops at whichever is smaller and
    // does not read past b.
    u16 sum = HeaderChecksum(b.data(), checkedEnd < 0 ? std::min<usize>(b.size(), headerSize)
                                                      : static_cast<usize>(checkedEnd));
    b[0] = static_cast<u8>(sum);
    b[1] = static_cast<u8>(sum >> 8);
    return b;
  }
};

// Bytes with a fresh checksum over the whole header.
Bytes Sealed(Bytes b) {
  // The sum starts behind the two checksum bytes, so their old value does not matter.
  u16 sum = HeaderChecksum(b.data(), b.size());
  b[0] = static_cast<u8>(sum);
  b[1] = static_cast<u8>(sum >> 8);
  return b;
}

BlockStatus ParseFile(const Bytes& b, FileBlock* block) {
  HeapCopy copy(b);
  return ParseFileBlock(copy.data.get(), copy.size, block);
}

std::u16string Wide(const wchar16* s) { return std::u16string(s); }

// A call of ParseAny fills header and at most the one member for its type; the others keep what an
// earlier block left there.
struct AnyBlock {
  BlockHeader header;
  MainBlock main;
  FileBlock file;
  EndBlock end;
  OtherBlock other;
};

// Dispatches by type as the reader does.
BlockStatus ParseAny(const u8* bytes, usize length, AnyBlock* out) {
  // With a bad common header the type cannot be relied on, so no parser is chosen and the status
  // goes straight back.
  BlockStatus status = ParseBlockHeader(bytes, length, &out->header);
  if (status != kBlockOk) return status;
  switch (out->header.type) {
    case kBlockMain:
      return ParseMainBlock(bytes, length, &out->main);
    case kBlockFile:
    case kBlockService:
      return ParseFileBlock(bytes, length, &out->file);
    case kBlockEnd:
      return ParseEndBlock(bytes, length, &out->end);
    // Old comment blocks and types without a parser of their own end here; OtherBlock gives the
    // data size needed to step over them.
    default:
      return ParseOtherBlock(bytes, length, &out->other);
  }
}

// ---- The sample archive's headers -----------------------------------------

const Bytes kSampleMain =
    Hex({0xCF, 0x90, 0x73, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
// The name field holds 14 bytes: the ten of the narrow name, a zero byte, the high byte 0x01, the
// flag byte 0xC0 whose first code is 3, and the length byte 0x08, which copies 8 + 2 = 10
// characters of the narrow name. With the 32 fixed bytes the header has 46.
const Bytes kSampleFile = Cat(Hex({0x2D, 0xEF, 0x74, 0x60, 0x82, 0x2E, 0x00, 0xCD, 0x02, 0x00, 0x00,
                                   0xC4, 0x08, 0x00, 0x00, 0x02, 0xD1, 0x21, 0x04, 0xCF, 0xF7, 0x56,
                                   0x64, 0x33, 0x1D, 0x33, 0x0E, 0x00, 0x20, 0x00, 0x00, 0x00}),
                              Cat(Str("readme.txt"), Hex({0x00, 0x01, 0xC0, 0x08})));
const Bytes kSampleEnd = Hex({0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00});

TEST(SampleArchive, MainBlock) {
  HeapCopy copy(kSampleMain);
  MainBlock main;
  ASSERT_EQ(ParseMainBlock(copy.data.get(), copy.size, &main), kBlockOk);
  EXPECT_EQ(main.type, kBlockMain);
  EXPECT_EQ(main.checksum, 0x90CF);
  EXPECT_EQ(main.flags, 0);
  EXPECT_EQ(main.size, 13);
  EXPECT_EQ(main.extraWord, 0);
  EXPECT_EQ(main.extraDword, 0u);
  EXPECT_EQ(main.cryptVersion, 0);
  // The header checksum is the low half of the CRC-32 over everything behind the checksum field:
  // 13 - 2 = 11 bytes give 0x974290CF, of which 0x90CF is kept.
  EXPECT_EQ(Crc32Update(0xFFFFFFFF, copy.data.get() + 2, 11) ^ 0xFFFFFFFF, 0x974290CFu);
  EXPECT_EQ(HeaderChecksum(copy.data.get(), copy.size), 0x90CF);
}

TEST(SampleArchive, FileBlock) {
  FileBlock file;
  ASSERT_EQ(kSampleFile.size(), 46u);
  ASSERT_EQ(ParseFile(kSampleFile, &file), kBlockOk);
  EXPECT_EQ(file.type, kBlockFile);
  EXPECT_EQ(file.checksum, 0xEF2D);
  EXPECT_TRUE(file.checksumOk);
  EXPECT_EQ(file.flags, 0x8260);
  EXPECT_FALSE(IsDirectory(file));
  EXPECT_EQ(file.size, 46);
  EXPECT_EQ(file.packedSize, 717u);
  EXPECT_EQ(file.unpackedSize, 2244u);
  EXPECT_EQ(file.packedSize64, 717u);
  EXPECT_EQ(file.unpackedSize64, 2244u);
  EXPECT_EQ(file.hostSystem, 2);
  EXPECT_EQ(file.contentCrc, 0xCF0421D1u);
  EXPECT_EQ(file.dosTime, 0x336456F7u);
  EXPECT_EQ(file.decoderVersion, 29);
  EXPECT_EQ(file.packMethod, 0x33);
  // nameLength counts the whole name field with its encoded part, not the ten characters of the
  // name.
  EXPECT_EQ(file.nameLength, 14);
  EXPECT_EQ(file.attributes, 0x20u);
  EXPECT_STREQ(file.oemName, "readme.txt");
  EXPECT_EQ(Wide(file.unicodeName), u"readme.txt");
  EXPECT_EQ(file.describedEnd, 46);
  const TimeRecord& t = file.modTime;
  EXPECT_EQ(std::vector<u32>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.remainder}),
            std::vector<u32>({2005, 11, 4, 10, 55, 46, 0}));
  EXPECT_EQ(file.createTime.year, 0u);
  // The next block starts behind header and data area.
  EXPECT_EQ(file.size + file.packedSize64, 46u + 717u);
}

TEST(SampleArchive, EndBlock) {
  HeapCopy copy(kSampleEnd);
  EndBlock end;
  ASSERT_EQ(ParseEndBlock(copy.data.get(), copy.size, &end), kBlockOk);
  EXPECT_EQ(end.checksum, 0x3DC4);
  EXPECT_EQ(end.flags, 0x4000);
  EXPECT_EQ(end.size, 7);
  EXPECT_EQ(end.archiveCrc, 0u);
  EXPECT_EQ(end.volumeIndex, 0);
  EXPECT_EQ(HeaderChecksum(copy.data.get(), copy.size), 0x3DC4);
}

// ---- Name encodings ----------------------------------------------------------

struct UnicodeNameCase {
  // encoded starts with the high byte, then come flag bytes with four two-bit codes each, highest
  // bits first, and the bytes those codes ask for. capacity counts UTF-16 units, the terminator
  // included.
  const char* what;
  std::string narrow;
  Bytes encoded;
  usize capacity;
  std::u16string expected;
};

TEST(DecodeUnicodeName, Codes) {
  // In the case with correction, the length byte 0x80 has its top bit set and copies 0 + 2
  // characters. The correction 0x90 is added to each modulo 256 and the high byte 0x04 put in
  // front: 0x8F gives 0x1F and U+041F, 0xE0 gives 0x70 and U+0470. Where the input runs out, the
  // text ends with the last complete unit.
  const UnicodeNameCase cases[] = {
      {"code 0: low byte only", "", Hex({0x00, 0x00, 'a', 'b', 'c'}), 1024, u"abc"},
      {"code 1: the high byte", "", Hex({0x04, 0x40, 0x1F}), 1024, u"\u041F"},
      {"code 2: both bytes", "", Hex({0x00, 0x80, 0xE5, 0x65}), 1024, u"\u65E5"},
      {"code 3: copy of the narrow name", "readme.txt", Hex({0x01, 0xC0, 0x08}), 1024,
       u"readme.txt"},
      {"code 3 with correction", "\x8F\xE0", Hex({0x04, 0xC0, 0x80, 0x90}), 1024, u"\u041F\u0470"},
      {"four codes per flag byte, then a second flag byte", "abcde",
       Hex({0x30, 0x1B, 'x', 0x34, 0x00, 0x30, 0x00, 0x00, 'z'}), 1024, u"x\u3034\u3000dez"},
      {"copy picks up at the output position", "abcdef", Hex({0x00, 0x30, 'X', 0x00}), 1024,
       u"Xbc"},
      {"encoded part ends before the narrow name is used up", "readme.txt",
       Hex({0x00, 0x00, 'r', 'e'}), 1024, u"re"},
      {"cut inside a two-byte code", "", Hex({0x00, 0x20, 'a', 0xE5}), 1024, u"a"},
      {"cut after a flag byte", "", Hex({0x00, 0x00, 'a', 'b', 'c', 'd', 0x00}), 1024, u"abcd"},
      {"correction byte missing", "ab", Hex({0x04, 0xC0, 0x80}), 1024, u""},
      {"length byte missing", "ab", Hex({0x00, 0xC0}), 1024, u""},
      {"copy past the narrow name ends the text", "ab", Hex({0x00, 0xC0, 0x01}), 1024, u"ab"},
      {"capacity keeps one unit for the terminator", "abcdefgh", Hex({0x00, 0xC0, 0x06}), 4,
       u"abc"},
      {"only the high byte", "x", Hex({0x00}), 1024, u""},
      {"nothing encoded", "x", Bytes{}, 1024, u""},
  };
  // The case with two flag bytes splits 0x1B into the codes 0, 1, 2 and 3. They give x, U+3034,
  // U+3000 and a copy of two characters from output position 3, which are d and e; the next flag
  // byte then brings z.
  for (const UnicodeNameCase& c : cases) {
    HeapCopy narrow(reinterpret_cast<const u8*>(c.narrow.data()), c.narrow.size());
    HeapCopy encoded(c.encoded);
    // Filled with a nonzero value, so that a decoder that leaves out the terminator does not pass
    // by luck.
    std::vector<wchar16> out(c.capacity, 0xEEEE);
    DecodeUnicodeName(narrow.data.get(), narrow.size, encoded.data.get(), encoded.size, out.data(),
                      c.capacity);
    EXPECT_EQ(Wide(out.data()), c.expected) << c.what;
  }
}

struct Utf8Case {
  const char* what;
  std::string bytes;
  usize capacity;
  std::u16string expected;
};

TEST(DecodeUtf8Name, Sequences) {
  // A sign above U+FFFF takes two units. With capacity 3, the letter a, the pair and the
  // terminator would need four, so the pair is left out and the text ends there; b is not put in
  // its place. An overlong or surrogate sequence is replaced as a whole, by one U+FFFD.
  const Utf8Case cases[] = {
      {"ASCII", "dir\\a.txt", 1023, u"dir\\a.txt"},
      {"two-byte sequence", "caf\xC3\xA9", 1023, u"caf\u00E9"},
      {"three-byte sequence", "\xE2\x82\xAC", 1023, u"\u20AC"},
      {"four bytes give a surrogate pair", "x\xF0\x9F\x98\x80", 1023, u"x\U0001F600"},
      // A faulty sequence never stands for what it mimics.
      {"invalid lead byte",
       "a\xFF"
       "b",
       1023, u"a\uFFFDb"},
      {"continuation byte as lead",
       "a\x80"
       "b",
       1023, u"a\uFFFDb"},
      {"missing continuation", "a\xC3(b", 1023, u"a\uFFFD(b"},
      {"above U+10FFFF",
       "a\xF4\x90\x80\x80"
       "b",
       1023, u"a\uFFFDb"},
      {"sequence cut by the end of the field", "a\xE2\x82", 1023, u"a\uFFFD"},
      {"overlong dots and separator",
       "\xC0\xAE\xC0\xAE\xC0\xAF"
       "x",
       1023, u"\uFFFD\uFFFD\uFFFDx"},
      {"overlong three-byte dot", "\xE0\x80\xAE", 1023, u"\uFFFD"},
      {"encoded surrogate", "\xED\xB0\x80", 1023, u"\uFFFD"},
      {"zero byte ends the name", std::string("ab\0c", 4), 1023, u"ab"},
      {"capacity keeps one unit for the terminator", "abc", 3, u"ab"},
      {"a pair that does not fit is left out",
       "a\xF0\x9F\x98\x80"
       "b",
       3, u"a"},
  };
  for (const Utf8Case& c : cases) {
    HeapCopy in(reinterpret_cast<const u8*>(c.bytes.data()), c.bytes.size());
    std::vector<wchar16> out(c.capacity, 0xEEEE);
    DecodeUtf8Name(in.data.get(), in.size, out.data(), c.capacity);
    EXPECT_EQ(Wide(out.data()), c.expected) << c.what;
  }
}

// ---- File and service block fields ------------------------------------------

struct ExtTimeCase {
  const char* what;
  // The mode word has four bits per time, from the top: modification, creation, access, archiving.
  // In a group 8 means present, 4 adds a second and the low two bits count the fraction bytes. All
  // times but the modification time bring a DOS stamp of their own.
  Bytes field;                                    // mode word and what follows
  std::vector<u32> mod, create, access, archive;  // empty: not set
};

TEST(ParseFileBlock, ExtendedTime) {
  // dosTime 0x336456F7: 2005-11-04 10:55:46. 0x4E210000: 2019-01-01 00:00:00.
  const std::vector<u32> dos = {2005, 11, 4, 10, 55, 46, 0};
  // In the last case the mode word is 0xD8E9. D is present, one second more and one fraction byte,
  // 0x12, which becomes 0x120000; 8 is a stamp alone; E is a stamp, one second more and the bytes
  // 56 34, which become 0x345600; 9 is a stamp and one byte.
  const ExtTimeCase cases[] = {
      {"group 0xF: one second more and three fraction bytes",
       Hex({0x00, 0xF0, 0x87, 0xD6, 0x12}),
       {2005, 11, 4, 10, 55, 47, 0x87 + 0xD6 * 256 + 0x12 * 65536},
       {},
       {},
       {}},
      {"one fraction byte is the high byte",
       Hex({0x00, 0x90, 0x12}),
       {2005, 11, 4, 10, 55, 46, 0x120000},
       {},
       {},
       {}},
      {"two fraction bytes",
       Hex({0x00, 0xA0, 0x56, 0x34}),
       {2005, 11, 4, 10, 55, 46, 0x345600},
       {},
       {},
       {}},
      {"present without fraction", Hex({0x00, 0x80}), dos, {}, {}, {}},
      {"empty mode word", Hex({0x00, 0x00}), dos, {}, {}, {}},
      {"bits without the presence bit read nothing", Hex({0x00, 0x70}), dos, {}, {}, {}},
      {"creation time reads its own stamp",
       Hex({0x00, 0x08, 0x00, 0x00, 0x21, 0x4E}),
       dos,
       {2019, 1, 1, 0, 0, 0, 0},
       {},
       {}},
      {"all four groups",
       Hex({0xE9, 0xD8, 0x12, 0x00, 0x00, 0x21, 0x4E, 0xC7, 0x43, 0xC1, 0x58, 0x56, 0x34, 0x00,
            0x48, 0xC2, 0x58, 0x7F}),
       {2005, 11, 4, 10, 55, 47, 0x120000},
       {2019, 1, 1, 0, 0, 0, 0},
       {2024, 6, 1, 8, 30, 15, 0x345600},
       {2024, 6, 2, 9, 0, 0, 0x7F0000}},
  };
  for (const ExtTimeCase& c : cases) {
    RawFile raw;
    raw.flags |= kFileExtendedTime;
    raw.after = c.field;
    FileBlock file;
    ASSERT_EQ(ParseFile(raw.Build(), &file), kBlockOk) << c.what;
    // The field was used up to its last byte, so the parser neither stopped early nor went on into
    // what follows.
    EXPECT_EQ(file.describedEnd, file.size) << c.what;
    EXPECT_EQ(reference::Fields(file.modTime), c.mod) << c.what;
    auto check = [&](const TimeRecord& t, const std::vector<u32>& expected, const char* which) {
      if (expected.empty())
        EXPECT_EQ(t.year, 0u) << c.what << ": " << which;
      else
        EXPECT_EQ(reference::Fields(t), expected) << c.what << ": " << which;
    };
    check(file.createTime, c.create, "creation");
    check(file.accessTime, c.access, "access");
    check(file.archiveTime, c.archive, "archiving");
  }
}

struct NameCase {
  const char* what;
  u8 type;
  u16 flags;
  Bytes name;
  // Kept apart from flags because the parser clears kFileUnicodeName when the encoded part yields
  // no text.
  u16 expectedFlags;
  std::string oem;
  std::u16string unicode;
};

TEST(ParseFileBlock, Names) {
  const u16 d = kBlockHasData;
  const u16 u = kBlockHasData | kFileUnicodeName;
  // A zero byte in the name field marks the compact form; without one the field is UTF-8. In the
  // compact case the codes 3, 0, 0, 0 copy caf and then give three low bytes of their own, since
  // the narrow 0x82 is not the Unicode value of the letter, 0xE9. For file blocks the separators
  // are turned in both names.
  const NameCase cases[] = {
      {"narrow only, separators turned", kBlockFile, d, Str("dir/sub/a.txt"), d, "dir\\sub\\a.txt",
       u""},
      {"compact form", kBlockFile, u,
       Cat(Str("caf\x82/x"), Hex({0x00, 0x00, 0xC0, 0x01, 0xE9, '/', 'x'})), u, "caf\x82\\x",
       u"caf\u00E9\\x"},
      {"UTF-8 form gives the narrow name too", kBlockFile, u, Str("r\xC3\xA9sum\xC3\xA9/b"), u,
       "r\x82sum\x82\\b", u"r\u00E9sum\u00E9\\b"},
      {"UTF-8 form with a surrogate pair", kBlockFile, u, Str("e\xF0\x9F\x98\x80.txt"), u, "e?.txt",
       u"e\U0001F600.txt"},
      {"compact form that decodes to nothing clears the flag", kBlockFile, u,
       Cat(Str("plain"), Hex({0x00, 0x00})), d, "plain", u""},
      {"UTF-8 form with an invalid byte", kBlockFile, u, Hex({0xFF, 'a'}), u, "?a", u"\uFFFDa"},
      {"UTF-8 form with overlong dots", kBlockFile, u, Hex({0xC0, 0xAE, 0xC0, 0xAE, '/', 'x'}), u,
       "??\\x", u"\uFFFD\uFFFD\\x"},
      {"service block: no Unicode form, no separator change", kBlockService, u,
       Cat(Str("S/T"), Hex({0x00, 0x00, 0xC0, 0x01})), u, "S/T", u""},
  };
  for (const NameCase& c : cases) {
    RawFile raw;
    raw.type = c.type;
    raw.flags = c.flags;
    raw.name = c.name;
    FileBlock file;
    ASSERT_EQ(ParseFile(raw.Build(), &file), kBlockOk) << c.what;
    EXPECT_EQ(file.flags, c.expectedFlags) << c.what;
    EXPECT_EQ(std::string(file.oemName), c.oem) << c.what;
    EXPECT_EQ(Wide(file.unicodeName), c.unicode) << c.what;
  }
}

TEST(ParseFileBlock, LongNamesKeepTheirLimits) {
  // 5,000 name bytes: the fields behind the name are found by nameLength,
  // the name buffers keep what they can hold.
  RawFile raw;
  raw.flags |= kFileHasSalt;
  raw.name = Bytes(5000, 'n');
  raw.after = Hex({1, 2, 3, 4, 5, 6, 7, 8});
  FileBlock file;
  ASSERT_EQ(ParseFile(raw.Build(), &file), kBlockOk);
  EXPECT_EQ(std::string(file.oemName), std::string(kNameCapacity - 1, 'n'));
  // The salt is found at offset 32 + 5,000, although oemName holds far fewer characters.
  EXPECT_EQ(Bytes(file.keySalt, file.keySalt + 8), raw.after);

  // Only the first 4,095 bytes are kept: a zero byte behind them is not
  // seen, so the field is taken as UTF-8 (1,022 units at most).
  raw.flags = kBlockHasData | kFileUnicodeName;
  raw.name = Cat(Bytes(4095, 'n'), Hex({0x00, 0x00, 0x00, 'x'}));
  raw.after.clear();
  ASSERT_EQ(ParseFile(raw.Build(), &file), kBlockOk);
  EXPECT_EQ(Wide(file.unicodeName), std::u16string(kUtf8NameCapacity - 1, u'n'));
}

struct RuleCase {
  u8 version;
  u32 attributes;
  u8 host;
  u16 flags;
  bool directory;
  // What the parser leaves in attributes, and what ApplyExtractionAttributes then makes of it.
  u32 readAttributes, extractAttributes;
  bool volumeLabel;
};

TEST(ParseFileBlock, AttributeRules) {
  // Hosts 3 and 5 keep their own attributes on reading and lose them at extraction; 6 and 7 lose
  // them on reading. The replacement is 0x10 for a directory and 0x20 for a file. The volume label
  // bit counts for host 2 but not for host 3.
  const RuleCase cases[] = {
      {15, 0x10, 2, 0, true, 0x10, 0x10, false},   // old version: attribute marks a directory
      {20, 0x10, 2, 0, false, 0x10, 0x10, false},  // from 20 on only the flag bits count
      {29, 0x31, 0, kFileDirectoryMask, true, 0x31, 0x31, false},
      {29, 0x81A4, 3, 0, false, 0x81A4, 0x20, false},  // replaced only by the extraction
      {29, 0x41ED, 5, kFileDirectoryMask, true, 0x41ED, 0x10, false},
      {29, 0x41ED, 6, kFileDirectoryMask, true, 0x10, 0x10, false},  // replaced on reading
      {29, 0x1234, 7, 0, false, 0x20, 0x20, false},
      {29, 0x08, 2, 0, false, 0x08, 0x08, true},
      {29, 0x08, 3, 0, false, 0x08, 0x20, false},
  };
  for (const RuleCase& c : cases) {
    RawFile raw;
    raw.version = c.version;
    raw.attributes = c.attributes;
    raw.host = c.host;
    raw.flags = c.flags;
    FileBlock file;
    ASSERT_EQ(ParseFile(raw.Build(), &file), kBlockOk);
    SCOPED_TRACE(testing::Message() << "version " << int(c.version) << " host " << int(c.host)
                                    << " attributes " << c.attributes);
    EXPECT_EQ(IsDirectory(file), c.directory);
    EXPECT_EQ(file.attributes, c.readAttributes);
    EXPECT_EQ(IsVolumeLabel(file), c.volumeLabel);
    // Changes attributes in place, so the checks on the values as read must come first.
    ApplyExtractionAttributes(&file);
    EXPECT_EQ(file.attributes, c.extractAttributes);
  }
}

struct SizeCase {
  u16 flags;
  u32 packed, unpacked, packedHigh, unpackedHigh;
  u64 packed64, unpacked64;
  u32 unpackedLow, unpackedHighOut;
};

TEST(ParseFileBlock, Sizes) {
  // The high fields add whole multiples of 4 GiB: 1 and 0x40000000 make 0x140000000. A low half of
  // 0xFFFFFFFF without high fields means the size is not recorded, and the parser gives 0x7FFFFFFF
  // as the high and 0 as the low half; with them it is an ordinary size of 4 GiB - 1.
  const SizeCase cases[] = {
      {0, 717, 2244, 0, 0, 717, 2244, 2244, 0},
      {kFileLargeSizes, 1, 0x40000000, 1, 1, 0x100000001ull, 0x140000000ull, 0x40000000, 1},
      // Unrecorded: only without the high fields.
      {0, 5, 0xFFFFFFFF, 0, 0, 5, 0x7FFFFFFF00000000ull, 0, 0x7FFFFFFF},
      {kFileLargeSizes, 5, 0xFFFFFFFF, 0, 0, 5, 0xFFFFFFFFull, 0xFFFFFFFF, 0},
  };
  for (const SizeCase& c : cases) {
    RawFile raw;
    raw.flags |= c.flags;
    raw.packed = c.packed;
    raw.unpacked = c.unpacked;
    raw.packedHigh = c.packedHigh;
    raw.unpackedHigh = c.unpackedHigh;
    FileBlock file;
    ASSERT_EQ(ParseFile(raw.Build(), &file), kBlockOk);
    EXPECT_EQ(file.packedSize64, c.packed64) << c.unpacked;
    EXPECT_EQ(file.unpackedSize64, c.unpacked64) << c.unpacked;
    EXPECT_EQ(file.unpackedSize, c.unpackedLow) << c.unpacked;
    EXPECT_EQ(file.unpackedSizeHigh, c.unpackedHighOut) << c.unpacked;
    EXPECT_STREQ(file.oemName, "a.txt");
  }
}

TEST(ParseFileBlock, Checksums) {
  const Bytes trailer = Str("TRAILER");
  RawFile partial;
  partial.flags |= kFilePartialChecksum;
  partial.after = trailer;
  partial.checkedEnd = kFileFixedSize + 5;  // up to the end of the name
  RawFile whole = partial;
  whole.flags &= static_cast<u16>(~kFilePartialChecksum);
  whole.checkedEnd = -1;

  FileBlock file;
  ASSERT_EQ(ParseFile(partial.Build(), &file), kBlockOk);
  EXPECT_TRUE(file.checksumOk);
  EXPECT_EQ(file.describedEnd, kFileFixedSize + 5);

  // A byte behind the described fields is outside a partial checksum only.
  Bytes b = partial.Build();
  b.back() ^= 1;
  ASSERT_EQ(ParseFile(b, &file), kBlockOk);
  EXPECT_TRUE(file.checksumOk);
  b = whole.Build();
  ASSERT_EQ(ParseFile(b, &file), kBlockOk);
  EXPECT_TRUE(file.checksumOk);
  b.back() ^= 1;
  // A wrong checksum is no parse error: the status stays kBlockOk and checksumOk tells the caller.
  ASSERT_EQ(ParseFile(b, &file), kBlockOk);
  EXPECT_FALSE(file.checksumOk);
  // A name byte is inside either.
  b = partial.Build();
  b[kFileFixedSize] ^= 1;
  ASSERT_EQ(ParseFile(b, &file), kBlockOk);
  EXPECT_FALSE(file.checksumOk);
  EXPECT_STREQ(file.oemName, "`.txt");

  // A damaged service block no longer matches any service name.
  RawFile service;
  service.type = kBlockService;
  service.name = Str(kServiceComment);
  b = service.Build();
  ASSERT_EQ(ParseFile(b, &file), kBlockOk);
  EXPECT_STREQ(file.oemName, "CMT");
  // A flag bit is changed and the name bytes stay as they were, so the new text in oemName comes
  // from the failed checksum.
  b[kHeaderFlagsOffset] ^= 0x40;
  ASSERT_EQ(ParseFile(b, &file), kBlockOk);
  EXPECT_FALSE(file.checksumOk);
  EXPECT_STREQ(file.oemName, "CMT- ???");
}

struct ServiceDataCase {
  const char* what;
  bool salt;
  Bytes after;
  u16 offset, size;
};

TEST(ParseFileBlock, ServiceData) {
  const Bytes salt = Hex({1, 2, 3, 4, 5, 6, 7, 8});
  const Bytes stream = Hex({':', 0, 's', 0});
  // The data starts at 32 + 3 = 35. Its size is what the header has beyond the fixed fields and
  // the name, less eight for a salt: 47 - 35 - 8 = 4. With a salt alone nothing is left, and
  // offset and size are both 0.
  const ServiceDataCase cases[] = {
      {"none", false, {}, 0, 0},
      {"stream name", false, stream, 35, 4},
      {"stream name and salt", true, Cat(stream, salt), 35, 4},
      {"only salt: size - name - 32 is 8", true, salt, 0, 0},
  };
  for (const ServiceDataCase& c : cases) {
    RawFile raw;
    raw.type = kBlockService;
    raw.name = Str(kServiceStream);
    if (c.salt) raw.flags |= kFileHasSalt;
    raw.after = c.after;
    Bytes b = raw.Build();
    FileBlock file;
    ASSERT_EQ(ParseFile(b, &file), kBlockOk) << c.what;
    EXPECT_EQ(file.serviceDataOffset, c.offset) << c.what;
    EXPECT_EQ(file.serviceDataSize, c.size) << c.what;
    if (c.size) EXPECT_EQ(Bytes(b.begin() + c.offset, b.begin() + c.offset + c.size), stream);
    if (c.salt) EXPECT_EQ(Bytes(file.keySalt, file.keySalt + 8), salt) << c.what;
    EXPECT_TRUE(file.checksumOk) << c.what;
  }
}

// ---- Other block types --------------------------------------------------------

TEST(OtherBlocks, MainEndAndUnknown) {
  MainBlock main;
  Bytes b = Sealed(Hex({0, 0, 0x73, 0x08, 0x02, 14, 0, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 36}));
  HeapCopy m(b);
  ASSERT_EQ(ParseMainBlock(m.data.get(), m.size, &main), kBlockOk);
  EXPECT_EQ(main.flags, kMainSolid | kMainHasCryptVersion);
  EXPECT_EQ(main.extraWord, 0x1234);
  EXPECT_EQ(main.extraDword, 0x12345678u);
  EXPECT_EQ(main.cryptVersion, 36);

  // With an old comment only the first bytes are read; the rest is the
  // comment's business.
  b = Hex({0, 0, 0x73, 0x02, 0x00, 40, 0, 0, 0, 0, 0, 0, 0});
  // The size field covers the comment too, so HeaderReadSize limits the read to the main block's
  // own 13 bytes, or 14 with cryptVersion. An old comment block is read up to 13 bytes, or less if
  // its size is smaller.
  EXPECT_EQ(HeaderReadSize(BlockHeader{0, kBlockMain, kMainOldComment, 40}), 13u);
  EXPECT_EQ(HeaderReadSize(BlockHeader{0, kBlockMain, kMainOldComment | kMainHasCryptVersion, 40}),
            14u);
  EXPECT_EQ(HeaderReadSize(BlockHeader{0, kBlockOldComment, 0, 300}), 13u);
  EXPECT_EQ(HeaderReadSize(BlockHeader{0, kBlockOldComment, 0, 9}), 9u);
  HeapCopy oldComment(b);
  // Accepted although size says 40 and just 13 bytes are there; without the old comment flag this
  // would be kBlockTruncated.
  ASSERT_EQ(ParseMainBlock(oldComment.data.get(), oldComment.size, &main), kBlockOk);
  EXPECT_EQ(main.size, 40);

  struct EndCase {
    Bytes bytes;
    u32 archiveCrc;
    u16 volumeIndex;
  };
  // archiveCrc comes before volumeIndex, and a field that is absent reads as 0. The checksum bytes
  // are left at 0 and the status is still kBlockOk, since ParseEndBlock does not judge them.
  const EndCase ends[] = {
      {Hex({0, 0, 0x7B, 0x02, 0, 11, 0, 0x78, 0x56, 0x34, 0x12}), 0x12345678, 0},
      {Hex({0, 0, 0x7B, 0x08, 0, 9, 0, 0x02, 0x01}), 0, 0x0102},
      {Hex({0, 0, 0x7B, 0x0B, 0, 13, 0, 0x79, 0x56, 0x34, 0x12, 0x01, 0x00}), 0x12345679, 1},
  };
  for (const EndCase& c : ends) {
    HeapCopy e(c.bytes);
    EndBlock end;
    ASSERT_EQ(ParseEndBlock(e.data.get(), e.size, &end), kBlockOk);
    EXPECT_EQ(end.archiveCrc, c.archiveCrc);
    EXPECT_EQ(end.volumeIndex, c.volumeIndex);
  }

  struct OtherCase {
    Bytes bytes;
    u32 dataSize;
  };
  // The four bytes behind the header count as a data size only with flag 0x8000 set; without it
  // the same bytes give 0.
  const OtherCase others[] = {
      {Hex({0, 0, 0x77, 0x00, 0x80, 11, 0, 100, 0, 0, 0}), 100},
      {Hex({0, 0, 0x77, 0x00, 0x00, 11, 0, 100, 0, 0, 0}), 0},
      {Hex({0, 0, 0x76, 0x00, 0x00, 7, 0}), 0},
      {Hex({0, 0, 0x75, 0x00, 0x80, 13, 0, 1, 1, 0, 0, 0, 0}), 0x101},
  };
  for (const OtherCase& c : others) {
    HeapCopy o(c.bytes);
    OtherBlock other;
    ASSERT_EQ(ParseOtherBlock(o.data.get(), o.size, &other), kBlockOk);
    EXPECT_EQ(other.dataSize, c.dataSize) << int(other.type);
  }
}

// ---- Damaged headers -----------------------------------------------------------

struct DamagedCase {
  const char* what;
  Bytes bytes;
  BlockStatus expected;
};

// States a size without refreshing the checksum, which has no effect on the status.
Bytes WithSize(Bytes b, u16 size) {
  b[5] = static_cast<u8>(size);
  b[6] = static_cast<u8>(size >> 8);
  return b;
}

TEST(DamagedHeaders, StatusForEachFault) {
  RawFile file;
  RawFile large = file;
  large.flags |= kFileLargeSizes;
  RawFile longName = file;
  // The name has five bytes, so a length of 6 reaches one byte past the header.
  longName.nameLength = 6;
  RawFile salted = file;
  salted.flags |= kFileHasSalt;
  // Seven of the eight salt bytes.
  salted.after = Hex({1, 2, 3, 4, 5, 6, 7});
  RawFile noMode = file;
  noMode.flags |= kFileExtendedTime;
  noMode.after = Hex({0x00});
  RawFile noStamp = file;
  noStamp.flags |= kFileExtendedTime;
  // 0x0800 announces a creation time, whose stamp needs four bytes; three follow.
  noStamp.after = Hex({0x00, 0x08, 1, 2, 3});
  RawFile noFraction = file;
  noFraction.flags |= kFileExtendedTime;
  // 0xB000 asks for three fraction bytes, and one follows.
  noFraction.after = Hex({0x00, 0xB0, 1});
  // Service blocks may have neither the high size fields nor an extended time, even where the
  // bytes for them are all there.
  RawFile serviceLarge;
  serviceLarge.type = kBlockService;
  serviceLarge.flags |= kFileLargeSizes;
  serviceLarge.name = Str("CMT");
  RawFile serviceTime = serviceLarge;
  serviceTime.flags = kBlockHasData | kFileExtendedTime;
  serviceTime.after = Hex({0x00, 0x80});

  const DamagedCase cases[] = {
      {"empty", {}, kBlockIncomplete},
      {"six bytes", Hex({0, 0, 0x74, 0, 0, 46}), kBlockIncomplete},
      {"size 0", Hex({0, 0, 0x74, 0, 0, 0, 0}), kBlockSizeBelowMinimum},
      {"size 6", Hex({0, 0, 0x7B, 0, 0, 6, 0}), kBlockSizeBelowMinimum},
      {"size beyond the bytes read", Hex({0, 0, 0x7B, 0, 0, 8, 0}), kBlockTruncated},
      {"main block of 12", WithSize(kSampleMain, 12), kBlockFieldsBeyondSize},
      {"main block without room for cryptVersion",
       Hex({0, 0, 0x73, 0x00, 0x02, 13, 0, 0, 0, 0, 0, 0, 0}), kBlockFieldsBeyondSize},
      {"main block with old comment, too small", Hex({0, 0, 0x73, 0x02, 0x00, 9, 0, 0, 0}),
       kBlockFieldsBeyondSize},
      {"file block of 20", WithSize(Bytes(kSampleFile.begin(), kSampleFile.begin() + 20), 20),
       kBlockFieldsBeyondSize},
      {"file block of 31", WithSize(Bytes(kSampleFile.begin(), kSampleFile.begin() + 31), 31),
       kBlockFieldsBeyondSize},
      {"name cut off by size", WithSize(Bytes(kSampleFile.begin(), kSampleFile.begin() + 36), 36),
       kBlockNameBeyondSize},
      {"large file block of 39",
       [&] {
         // One byte short of the 40 fixed bytes of a header with high sizes. The size is restated
         // after the cut, or the result would be kBlockTruncated instead.
         Bytes b = large.Build();
         b.resize(39);
         return WithSize(b, 39);
       }(),
       kBlockFieldsBeyondSize},
      {"name longer than the header", longName.Build(), kBlockNameBeyondSize},
      {"name length 65535",
       [&] {
         RawFile f = file;
         f.nameLength = 0xFFFF;
         return f.Build();
       }(),
       kBlockNameBeyondSize},
      {"salt beyond size", salted.Build(), kBlockFieldsBeyondSize},
      {"mode word beyond size", noMode.Build(), kBlockExtTimeBeyondSize},
      {"time stamp beyond size", noStamp.Build(), kBlockExtTimeBeyondSize},
      {"fraction bytes beyond size", noFraction.Build(), kBlockExtTimeBeyondSize},
      {"service block with high size fields", serviceLarge.Build(), kBlockFieldsBeyondSize},
      {"service block with extended time", serviceTime.Build(), kBlockExtTimeBeyondSize},
      {"end block without room for archiveCrc", Hex({0, 0, 0x7B, 0x02, 0, 10, 0, 1, 2, 3}),
       kBlockFieldsBeyondSize},
      {"end block without room for volumeIndex", Hex({0, 0, 0x7B, 0x0A, 0, 12, 0, 1, 2, 3, 4, 5}),
       kBlockFieldsBeyondSize},
      {"data size beyond size", Hex({0, 0, 0x77, 0, 0x80, 10, 0, 1, 2, 3}), kBlockFieldsBeyondSize},
  };
  for (const DamagedCase& c : cases) {
    HeapCopy copy(c.bytes);
    auto block = std::make_unique<AnyBlock>();
    EXPECT_EQ(ParseAny(copy.data.get(), copy.size, block.get()), c.expected) << c.what;
  }
}

TEST(DamagedHeaders, CutAtEveryByte) {
  RawFile timed;
  timed.flags |= kFileExtendedTime | kFileHasSalt | kFileLargeSizes;
  // The salt comes before the extended time, and all four times are present, so the cuts below
  // reach each optional field of a file header.
  timed.after = Cat(Hex({1, 2, 3, 4, 5, 6, 7, 8}),
                    Hex({0xE9, 0xD8, 0x12, 0x00, 0x00, 0x21, 0x4E, 0xC7, 0x43, 0xC1, 0x58, 0x56,
                         0x34, 0x00, 0x48, 0xC2, 0x58, 0x7F}));
  RawFile service;
  service.type = kBlockService;
  service.flags |= kFileHasSalt;
  service.name = Str(kServiceStream);
  service.after = Hex({':', 0, 'x', 0, 1, 2, 3, 4, 5, 6, 7, 8});
  const Bytes blocks[] = {
      kSampleMain,
      kSampleFile,
      Hex({0, 0, 0x7B, 0x0B, 0, 13, 0, 0x79, 0x56, 0x34, 0x12, 0x01, 0x00}),
      Hex({0, 0, 0x77, 0x00, 0x80, 11, 0, 100, 0, 0, 0}),
      Sealed(Hex({0, 0, 0x73, 0x00, 0x02, 14, 0, 0, 0, 0, 0, 0, 0, 29})),
      timed.Build(),
      service.Build(),
  };
  auto block = std::make_unique<AnyBlock>();
  for (const Bytes& whole : blocks) {
    HeapCopy full(whole);
    ASSERT_EQ(ParseAny(full.data.get(), full.size, block.get()), kBlockOk) << int(whole[2]);
    for (usize n = 0; n < whole.size(); n++) {
      HeapCopy cut(whole, n);
      // Seven bytes are needed to know the size at all. From there on the size exceeds the bytes
      // given, so a main block of 13 is incomplete at 0 to 6 and truncated at 7 to 12.
      EXPECT_EQ(ParseAny(cut.data.get(), cut.size, block.get()),
                n < kBlockHeaderSize ? kBlockIncomplete : kBlockTruncated)
          << "type " << int(whole[2]) << " cut to " << n << " of " << whole.size();
    }
  }
}

// ---- Reference archives ---------------------------------------------------------

using reference::json;
using reference::SeenEntry;

// The marker at or before its latest start, as the reader's search finds it.
long FindMarker(const Bytes& file) {
  // Adding to i, rather than subtracting from the unsigned size, keeps the limit from wrapping
  // round for a file shorter than the marker; such a file gives -1.
  for (usize i = 0; i + kMarkerSize <= file.size() && i <= kMarkerLatestStart; i++)
    if (std::memcmp(file.data() + i, kMarker, kMarkerSize) == 0) return static_cast<long>(i);
  return -1;
}

// Walks one volume from memory. Headers are handed to the parsers with only
// the bytes up to the end of the file; data areas are skipped by the sizes
// in the headers.
void WalkVolume(const Bytes& file, usize volume, usize volumeCount, const json& archive,
                std::vector<SeenEntry>* entries, int* comments, bool* headersEncrypted) {
  long marker = FindMarker(file);
  ASSERT_GE(marker, 0) << "no marker";
  // The manifest gives the prefix of the first volume; in later ones the marker just has to be
  // found.
  if (volume == 0) EXPECT_EQ(marker, archive["module_prefix_bytes"].get<long>());
  usize pos = static_cast<usize>(marker) + kMarkerSize;
  auto block = std::make_unique<AnyBlock>();

  ASSERT_EQ(ParseMainBlock(file.data() + pos, file.size() - pos, &block->main), kBlockOk);
  const MainBlock& main = block->main;
  // ParseMainBlock does not fail on a wrong checksum, so the sum is compared here.
  EXPECT_EQ(HeaderChecksum(file.data() + pos, main.size), main.checksum) << "main block";
  EXPECT_EQ((main.flags & kMainSolid) != 0, archive["solid"].get<bool>());
  EXPECT_LE(main.cryptVersion, kMaxCryptVersion);
  // With encrypted headers every later block needs the header key, which
  // is the reader's: such an archive is checked up to its main block here.
  // None of the reference archives encrypts its headers at present.
  if (main.flags & kMainEncryptedHeaders) {
    *headersEncrypted = true;
    return;
  }
  pos += main.size;

  bool ended = false;
  while (pos < file.size() && !ended) {
    const u8* at = file.data() + pos;
    const usize left = file.size() - pos;
    BlockStatus status = ParseAny(at, left, block.get());
    ASSERT_EQ(status, kBlockOk) << "block at " << pos;
    const BlockHeader& h = block->header;
    u64 data = 0;
    switch (h.type) {
      case kBlockFile:
      case kBlockService: {
        const FileBlock& f = block->file;
        EXPECT_TRUE(f.checksumOk) << f.oemName;
        data = f.packedSize64;
        // Checked before the data is touched: a size from the header must not lead the checksum
        // past the end of the file.
        ASSERT_LE(h.size + data, left) << f.oemName;
        const u8* area = at + h.size;
        u32 areaCrc = Crc32Update(0xFFFFFFFF, area, data) ^ 0xFFFFFFFF;
        if (h.type == kBlockService) {
          // Leaves the switch and not the loop, so pos still moves past the block.
          if (std::string(f.oemName) != kServiceComment) break;
          ++*comments;
          EXPECT_EQ(f.packMethod, kPackStored);
          EXPECT_EQ(areaCrc, f.contentCrc) << "comment";
          std::string text(area, area + data);
          std::string want = archive["comment"].get<std::string>();
          if (archive["comment_utf16_stored"].get<bool>()) {
            std::u16string wide;
            // Units are stored low byte first; the inner casts stop a negative char from filling
            // the high bits.
            for (usize i = 0; i + 1 < text.size(); i += 2)
              wide.push_back(static_cast<char16_t>(static_cast<u8>(text[i]) |
                                                   static_cast<u8>(text[i + 1]) << 8));
            EXPECT_EQ(wide, reference::Utf16(want));
          } else {
            EXPECT_EQ(text, want);
          }
          break;
        }
        // contentCrc has two meanings. In a part that continues in the next volume it covers the
        // packed bytes of that part, unless it is kNoPartCrc. Otherwise it covers the unpacked
        // content, which equals the data area only if the file is stored, not encrypted and whole
        // in this volume.
        if (f.flags & kFileContinuesInNext) {
          if (f.contentCrc != kNoPartCrc)
            EXPECT_EQ(areaCrc, f.contentCrc) << "part of " << f.oemName;
        } else if (f.packMethod == kPackStored && !(f.flags & kFileEncrypted) &&
                   !(f.flags & kFileContinuedFromPrevious)) {
          EXPECT_EQ(areaCrc, f.contentCrc) << f.oemName;
        }
        reference::RecordPart(entries, f, reference::NameForm(at, f));
        break;
      }
      case kBlockEnd: {
        const EndBlock& end = block->end;
        EXPECT_EQ((end.flags & kEndNextVolume) != 0, volume + 1 < volumeCount);
        if (end.flags & kEndVolumeIndex) EXPECT_EQ(end.volumeIndex, volume);
        ended = true;
        break;
      }
      case kBlockMain:
        ADD_FAILURE() << "second main block at " << pos;
        return;
      default:
        data = block->other.dataSize;
        break;
    }
    // Both numbers come from the header, so a wrong size shows as a block that does not parse or
    // as a wrong end below.
    pos += h.size + data;
  }
  EXPECT_TRUE(ended) << "no end block";
  EXPECT_EQ(pos, file.size()) << "blocks do not end with the file";
}

TEST(ReferenceArchives, BlocksMatchManifest) {
  const std::filesystem::path dir = TVX_FIXTURES_DIR;
  // The archives are optional: without a manifest the test is skipped with a notice rather than
  // failed.
  if (!std::filesystem::exists(dir / "manifest.json"))
    GTEST_SKIP() << "REFERENCE ARCHIVES ABSENT: nothing checked against " << dir;
  json manifest = json::parse(std::ifstream(dir / "manifest.json"));
  ASSERT_FALSE(manifest["archives"].empty());

  for (const json& archive : manifest["archives"]) {
    SCOPED_TRACE(archive["name"].get<std::string>());
    // Collected over all volumes of one archive and started anew for the next.
    std::vector<SeenEntry> entries;
    int comments = 0;
    bool headersEncrypted = false;
    const json& volumes = archive["volumes"];
    for (usize v = 0; v < volumes.size(); v++) {
      SCOPED_TRACE(volumes[v].get<std::string>());
      Bytes file = reference::ReadWhole(dir / volumes[v].get<std::string>());
      ASSERT_FALSE(file.empty());
      WalkVolume(file, v, volumes.size(), archive, &entries, &comments, &headersEncrypted);
      // Without the header key the later volumes offer nothing more to compare.
      if (headersEncrypted) break;
    }
    if (headersEncrypted) {
      std::cout << "[   NOTE   ] " << archive["name"].get<std::string>()
                << ": headers encrypted, checked up to the main block\n";
      continue;
    }
    EXPECT_EQ(comments, archive["comment"].is_string() ? 1 : 0);

    reference::ExpectEntriesMatch(archive, entries);
  }
}

}  // namespace
