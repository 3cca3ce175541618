// The reference archives of ../shared/fixtures and their manifest: what one
// walk over an archive's blocks saw, and the comparison with what the
// manifest says. Shared by the parser walk (blocks_test) and the reader walk
// (archive_reader_test).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/blocks.h"
#include "archive/format.h"

namespace reference {

using nlohmann::json;

// A test walks an archive's blocks, gets the form of each stored name from NameForm and passes it
// with the file block to RecordPart, which builds a list of SeenEntry in block order.
// ExpectEntriesMatch then compares that list with the manifest by index, so order counts as well
// as content. The small converters bring both sides to the same shape first. Differences surface
// as gtest failures in the running test, not as return values.
inline std::filesystem::path Dir() { return TVX_FIXTURES_DIR; }
inline bool Present() { return std::filesystem::exists(Dir() / "manifest.json"); }
// Parsing throws when the file can't be read, so Present() has to be asked first.
inline json Manifest() { return json::parse(std::ifstream(Dir() / "manifest.json")); }

inline std::vector<u8> ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The input must be well-formed UTF-8: the lead byte alone decides how many bytes are taken after
// it.
inline std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (usize i = 0; i < utf8.size();) {
    u32 c = static_cast<u8>(utf8[i]);
    usize extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    // Strips the length marker from the lead byte. For C3 A9, extra is 1, C3 & 1F leaves 3, and 3
    // << 6 | 29 gives U+00E9.
    c &= extra == 0 ? 0x7F : extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
    for (usize k = 1; k <= extra; k++) c = c << 6 | (static_cast<u8>(utf8[i + k]) & 0x3F);
    if (c >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, giving D83D and
      // DE00. The low half can mask c directly, because the subtraction leaves the lower ten bits
      // alone.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += 1 + extra;
  }
  return out;
}

inline std::vector<u32> Fields(const TimeRecord& t) {
  return {t.year, t.month, t.day, t.hour, t.minute, t.second, t.remainder};
}

// "oem", "compact" or "utf8", from the stored flags and name bytes of a
// file block's header.
inline std::string NameForm(const u8* header, const FileBlock& file) {
  // The flag sits in the upper byte of the 16-bit header flags, hence the next offset and the mask
  // shifted down by eight.
  if (!(header[kHeaderFlagsOffset + 1] & (kFileUnicodeName >> 8))) return "oem";
  usize start = (file.flags & kFileLargeSizes) ? kFileFixedSizeLarge : kFileFixedSize;
  // A zero inside the stored name ends the OEM name and starts the compact Unicode data; without
  // one, the whole field is UTF-8.
  for (usize i = 0; i < file.nameLength; i++)
    if (header[start + i] == 0) return "compact";
  return "utf8";
}

inline std::string HexOf(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that bytes from 0x80 up don't become negative indexes into digits.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline void ExpectTime(const TimeRecord& t, const json& expected, bool withRemainder,
                       const std::string& what) {
  std::vector<u32> want;
  for (const json& v : expected) want.push_back(v.get<u32>());
  std::vector<u32> got = Fields(t);
  // The remainder is the last field. Vectors of different length never compare equal, so it must
  // go when the manifest lists only six values.
  if (!withRemainder) got.pop_back();
  EXPECT_EQ(got, want) << what;
}

// One archived file or directory, its parts over the volumes joined.
struct SeenEntry {
  std::string oemName;
  std::u16string unicodeName;
  std::string nameForm;
  bool directory = false;
  u64 unpackedSize = 0;
  u64 packedSize = 0;  // over all parts
  u32 contentCrc = 0;  // of the last part
  u8 method = 0, version = 0, host = 0;
  u32 attributes = 0;
  bool encrypted = false;
  int parts = 0;
  // Modification, creation, access and archive time, the order of the keys in ExpectEntriesMatch.
  TimeRecord times[4]{};
};

// Adds a file block: a new entry, or the next part of the last one.
inline void RecordPart(std::vector<SeenEntry>* entries, const FileBlock& f,
                       const std::string& nameForm) {
  // A continuation joins whichever entry came last, so the parts of a file must arrive in sequence
  // with no other file between them.
  if (f.flags & kFileContinuedFromPrevious) {
    ASSERT_FALSE(entries->empty());
    EXPECT_EQ(entries->back().oemName, f.oemName);
  } else {
    entries->push_back({});
    entries->back().oemName = f.oemName;
    entries->back().unicodeName = std::u16string(f.unicodeName);
    entries->back().nameForm = nameForm;
  }
  SeenEntry& e = entries->back();
  e.directory = IsDirectory(f);
  e.unpackedSize = f.unpackedSize64;
  // Only the packed size adds up; the other values are overwritten by each part. Parts of 700 and
  // 300 packed bytes leave packedSize 1000 and parts 2.
  e.packedSize += f.packedSize64;
  e.contentCrc = f.contentCrc;
  e.method = f.packMethod;
  e.version = f.decoderVersion;
  e.host = f.hostSystem;
  e.attributes = f.attributes;
  e.encrypted = f.flags & kFileEncrypted;
  e.parts++;
  e.times[0] = f.modTime;
  e.times[1] = f.createTime;
  e.times[2] = f.accessTime;
  e.times[3] = f.archiveTime;
}

// The entries, in order, against the manifest's "files" of one archive.
inline void ExpectEntriesMatch(const json& archive, const std::vector<SeenEntry>& entries) {
  const json& files = archive["files"];
  // Stops here on a different count, since the loop indexes both lists together.
  ASSERT_EQ(entries.size(), files.size());
  for (usize i = 0; i < files.size(); i++) {
    const json& want = files[i];
    const SeenEntry& got = entries[i];
    const std::string path = want["path"].get<std::string>();
    SCOPED_TRACE(path);
    std::u16string wantWide = Utf16(path);
    // The manifest writes paths with forward slashes, while the names from the archive are
    // compared with backslashes.
    std::replace(wantWide.begin(), wantWide.end(), u'/', u'\\');
    std::string wantNarrow = path;
    std::replace(wantNarrow.begin(), wantNarrow.end(), '/', '\\');

    EXPECT_EQ(got.nameForm, want["name_form"].get<std::string>());
    if (got.nameForm == "oem") {
      EXPECT_EQ(got.oemName, wantNarrow);
      EXPECT_TRUE(got.unicodeName.empty());
    } else {
      EXPECT_EQ(got.unicodeName, wantWide);
    }
    if (want.contains("oem_name_hex"))
      EXPECT_EQ(HexOf(got.oemName), want["oem_name_hex"].get<std::string>());
    EXPECT_EQ(got.directory, want["type"].get<std::string>() == "dir");
    // For hosts above this limit the attributes are not compared with the directory flag.
    if (got.host <= kHostLastWithAttributes)
      EXPECT_EQ((got.attributes & kAttrDirectory) != 0, got.directory);
    EXPECT_EQ(got.version, want["decoder_version"].get<int>());
    EXPECT_EQ(got.encrypted, want.value("encrypted", false));
    EXPECT_EQ(got.parts, want.value("split_parts", 1));
    // Sizes, checksum and method are compared for files only.
    if (!got.directory) {
      EXPECT_EQ(got.unpackedSize, want["size"].get<u64>());
      EXPECT_EQ(got.packedSize, want["packed_size"].get<u64>());
      EXPECT_EQ(got.contentCrc, std::stoul(want["crc32"].get<std::string>(), nullptr, 16));
      EXPECT_EQ(got.method == kPackStored, want["method"].get<std::string>() == "stored");
    }
    ExpectTime(got.times[0], want["mtime"], false, "mtime");
    const json ext = want.value("ext_time", json::object());
    const char* keys[] = {"m", "c", "a", "r"};
    // A time missing from ext_time must have been left unset: year 0, or for the modification
    // time, which mtime already covers, a remainder of 0.
    for (int k = 0; k < 4; k++) {
      if (ext.contains(keys[k]))
        ExpectTime(got.times[k], ext[keys[k]], true, keys[k]);
      else if (k == 0)
        EXPECT_EQ(got.times[0].remainder, 0u);
      else
        EXPECT_EQ(got.times[k].year, 0u) << keys[k];
    }
  }
}

}  // namespace reference
