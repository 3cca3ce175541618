// Security descriptors and streams after a file: which stream names are
// plain, and what kez on POSIX does with the blocks (streams and
// descriptors are passed over; a name that could address anything else is
// still refused with a warning).
#include "extract/service_restore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/format.h"
#include "crypto/crc32.h"
#include "extract/extraction.h"
#include "pack/block_writer.h"
#include "scripted_ui.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::Crc;
using Bytes = std::vector<u8>;

// Tests the rule for stream names on its own, then its effect on whole extractions. The table goes
// straight to StreamNameIsPlain. The other tests build blocks with AppendStored, AppendService and
// AppendEntry, and the fixture's Extract frames them as an archive, unpacks it into out and
// returns the global exit code. A service block belongs to the file block before it, so the order
// of the append calls decides which file it applies to. The extraction tests are built only where
// _WIN32 is not defined.
TEST(StreamNameTest, OnlyAStreamOfTheFileItselfIsPlain) {
  struct Case {
    const char* what;
    std::u16string name;
    bool plain;
  };
  // The limit counts neither the leading colon nor a ":$DATA" at the end: kStreamNameMax letters
  // pass with or without the type, and one letter more is refused.
  const std::u16string longest = u":" + std::u16string(kStreamNameMax, u'x');
  const std::u16string tooLong = u":" + std::u16string(kStreamNameMax + 1, u'x');
  // Names holding zero units are built with an explicit length, since a plain literal would end at
  // the first zero. Zeros at the end are accepted, while one followed by more text is refused. A
  // device name counts up to the dot, so ":aux.txt" is refused, but ":console" passes because it
  // only begins like one.
  const Case cases[] = {
      {"simple", u":stream", true},
      {"with the data type", u":stream:$DATA", true},
      {"data type in other letters", u":stream:$data", true},
      {"a dot inside", u":zone.identifier", true},
      {"the longest", longest, true},
      {"longest with the type", longest + u":$DATA", true},
      {"trailing zero units", std::u16string(u":s\0\0", 4), true},
      {"a surrogate pair", u":\xD83D\xDE00", true},
      {"letters outside ASCII", u":\u00e9t\u00e9", true},
      {"a blank inside", u":a b", true},
      {"device-like but longer", u":console", true},

      {"empty", u"", false},
      {"only the colon", u":", false},
      {"no leading colon", u"stream", false},
      {"empty name with the type", u"::$DATA", false},
      {"backslash", u":a\\b", false},
      {"slash", u":a/b", false},
      {"a step up", u":..\\..\\x", false},
      {"only dots", u":..", false},
      {"one dot", u":.", false},
      {"a drive", u":C:\\x", false},
      {"a second drive after the type", u":s:$DATA:C:", false},
      {"another type", u":s:$INDEX_ALLOCATION", false},
      {"a type without a name", u":s:", false},
      {"a trailing dot", u":s.", false},
      {"a trailing blank", u":s ", false},
      {"over-long", tooLong, false},
      {"a zero inside", std::u16string(u":a\0b", 4), false},
      {"a control character", u":a\x01", false},
      {"a line feed", u":a\nb", false},
      {"a wildcard", u":a*", false},
      {"a question mark", u":a?", false},
      {"a pipe", u":a|b", false},
      {"angle brackets", u":<a>", false},
      {"a quote", u":a\"", false},
      {"device CON", u":CON", false},
      {"device nul in lower case", u":nul", false},
      {"device with an extension", u":aux.txt", false},
      {"device COM1", u":COM1", false},
      {"device LPT9", u":lpt9", false},
      {"device COM with a superscript digit", u":COM\u00b9", false},
      {"device CONIN$", u":CONIN$", false},
      {"a lone high surrogate", u":a\xD83D", false},
      {"a lone low surrogate",
       u":\xDE00"
       u"a",
       false},
      {"surrogates in the wrong order", u":\xDE00\xD83D", false},
  };
  for (const Case& c : cases) {
    std::vector<wchar16> units(c.name.begin(), c.name.end());
    EXPECT_EQ(StreamNameIsPlain(units.data(), static_cast<u32>(units.size())), c.plain) << c.what;
  }
}

// Writes the low byte first whatever the host's byte order: ':' becomes 3A 00. No zero is added at
// the end.
Bytes Utf16Le(const std::u16string& s) {
  Bytes out;
  for (char16_t c : s) {
    out.push_back(static_cast<u8>(c));
    out.push_back(static_cast<u8>(c >> 8));
  }
  return out;
}

// The packed size in the fields must equal the size of data, because the next block is appended
// right behind it. Nothing here checks that.
void AppendEntry(Bytes& out, const EntryFields& fields, const Bytes& data) {
  EXPECT_TRUE(AppendFileBlock(out, fields)) << fields.oemName;
  out.insert(out.end(), data.begin(), data.end());
}

void AppendStored(Bytes& out, const std::string& name, const Bytes& data) {
  EntryFields e;
  e.oemName = name;
  e.packedSize = e.unpackedSize = data.size();
  e.contentCrc = Crc(data);
  e.modTime = {2024, 5, 17, 13, 45, 30, 0};
  AppendEntry(out, e, data);
}

// The block name tells the kind of service, the stream's own name travels in serviceData inside
// the header, and data holds the content. Sizes and CRC cover the content only.
void AppendService(Bytes& out, const char* name, const Bytes& serviceData, const Bytes& data) {
  EntryFields e;
  e.type = kBlockService;
  e.oemName = name;
  e.serviceData = serviceData;
  e.packedSize = e.unpackedSize = data.size();
  e.contentCrc = Crc(data);
  AppendEntry(out, e, data);
}

class ServiceRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ui.Reset();
    dir = test_files::MakeTempDir("tvx-service");
    out = dir / "out";
    fs::create_directories(out);
    home = fs::current_path();
  }
  void TearDown() override {
    // Goes back first, in case a test ended while still inside out: with the working directory
    // removed, the next call to current_path would fail.
    fs::current_path(home);
    fs::remove_all(dir);
  }

  // Marker, main block, the blocks, end block; extracted into out/. The exit code.
  int Extract(const Bytes& blocks) {
    Bytes bytes;
    AppendMarker(bytes);
    MainBlock m{};
    AppendMainBlock(bytes, m);
    bytes.insert(bytes.end(), blocks.begin(), blocks.end());
    EndBlock end{};
    AppendEndBlock(bytes, end);
    // Kept beside out, not in it, so that Entries lists only what was extracted.
    const fs::path archive = dir / "a.kez";
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Files are extracted into the working directory, which belongs to the whole process, so it is
    // changed just for this call.
    fs::current_path(out);
    RunExtraction(archive.c_str());
    fs::current_path(home);
    // The code is read from global state, so a test that extracts more than once must call Reset
    // in between.
    return g_errors.exitCode;
  }

  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    // The order of directory_iterator is unspecified; sorting lets the tests compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Contents(const std::string& name) {
    // A file that cannot be opened reads as an empty string, so the tests check Entries as well.
    std::ifstream in(out / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir, out, home;
};

#ifndef _WIN32

TEST_F(ServiceRestoreTest, ARefusedStreamNameWarnsAndTheFileStays) {
  struct Case {
    const char* what;
    std::u16string name;
  };
  const Case cases[] = {
      {"a step up", u":..\\..\\evil"},
      {"a drive", u":C:\\evil"},
      {"another type", u":s:$INDEX_ALLOCATION"},
      {"a slash", u":../evil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui.Reset();
    // Starts each case with an empty folder; otherwise a.txt and b.txt would already exist from
    // the case before.
    fs::remove_all(out);
    fs::create_directories(out);
    Bytes blocks;
    AppendStored(blocks, "a.txt", {'a'});
    AppendService(blocks, kServiceStream, Utf16Le(c.name), {'e', 'v', 'i', 'l'});
    // A file behind the refused stream shows that extraction goes on after the warning.
    AppendStored(blocks, "b.txt", {'b'});
    EXPECT_EQ(Extract(blocks), kExitWarning);
    char expected[256];
    // The warning names the file the stream belongs to, not the stream.
    snprintf(expected, sizeof expected, EnglishMessage(kMsgUnsafeStream), "a.txt");
    // One line must match in full; other lines may stand around it.
    EXPECT_NE(std::find_if(g_ui.lines.begin(), g_ui.lines.end(),
                           [&](const PanelLine& l) { return l.text == expected; }),
              g_ui.lines.end());
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(Contents("a.txt"), "a");
  }
}

// No stream file "a.txt:s" appears beside the file: POSIX has no streams.
TEST_F(ServiceRestoreTest, APlainStreamIsPassedOverQuietly) {
  Bytes blocks;
  AppendStored(blocks, "a.txt", {'a'});
  AppendService(blocks, kServiceStream, Utf16Le(u":s"), {'d', 'a', 't', 'a'});
  EXPECT_EQ(Extract(blocks), kExitSuccess);
  // Ordinary progress lines are allowed, only emphasised ones are not.
  EXPECT_TRUE(std::none_of(g_ui.lines.begin(), g_ui.lines.end(),
                           [](const PanelLine& l) { return l.emphasised; }));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.txt"}));
}

// Damaged descriptor data would fail its CRC if it were read: on POSIX it
// is not even unpacked.
TEST_F(ServiceRestoreTest, AnAclBlockIsSkippedWithoutError) {
  Bytes blocks;
  AppendStored(blocks, "a.txt", {'a'});
  // Filled in by hand because AppendService would store a matching CRC.
  EntryFields acl;
  acl.type = kBlockService;
  acl.oemName = kServiceSecurity;
  const Bytes descriptor = {1, 0, 4, 0x80, 0, 0, 0, 0};
  acl.packedSize = acl.unpackedSize = descriptor.size();
  acl.contentCrc = Crc(descriptor) ^ 1;
  AppendEntry(blocks, acl, descriptor);
  // Extracting this file shows that the 8 descriptor bytes were stepped over and the next header
  // was found.
  AppendStored(blocks, "b.txt", {'b'});
  EXPECT_EQ(Extract(blocks), kExitSuccess);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(Contents("a.txt"), "a");
}

#endif

}  // namespace
