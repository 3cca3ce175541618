/*
 * Tests the translation catalogue from the inside out: keys and text decoding alone, then lookups
 * in a block held in memory, then loading a block from a file. An entry is a line of eight hex
 * digits, an equals sign and a quoted text, and its key is a CRC that the tests compute with
 * CatalogKey or spell out. The in-memory tests pass a block through DecodeCatalogText before
 * TranslateFrom searches it; the file tests write raw bytes and leave that to LoadCatalog. Those
 * share the global g_catalog, which the fixture frees after each test.
 */
#include "script/message_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/format.h"
#include "test_files.h"

namespace {

// Decoding works in place, so the string is taken by value. The returned length must be the index
// of the terminator, and the result is cut there.
std::string Decoded(std::string raw) {
  raw.push_back(0);  // room for the terminator
  usize n = DecodeCatalogText(raw.data(), raw.size() - 1);
  EXPECT_EQ(raw[n], 0);
  return std::string(raw.data(), n);
}

std::string ArchiveMarker() {
  std::string m;
  for (u32 i = 0; i < kMarkerSize; ++i) m.push_back(static_cast<char>(MarkerByte(i)));
  return m;
}

TEST(CatalogKey, IsTheCrcOfKindPrefixAndText) {
  // A null and an empty prefix must give the same key. The first two values are also the literal
  // keys in kBlock.
  EXPECT_EQ(CatalogKey(kCatalogMessage, nullptr, "Extracting %s"), 0xc2f7663du);
  EXPECT_EQ(CatalogKey(kCatalogDialog, "STARTDLG", "Install"), 0x077e53dfu);
  EXPECT_EQ(CatalogKey(kCatalogMessage, "", "Extracting %s"), 0xc2f7663du);
}

// Each raw CR or LF becomes one form feed, so CR LF gives two. That keeps line ends apart from the
// real newlines that escapes put into a text.
TEST(DecodeCatalogText, EscapesAndLineEnds) {
  struct Case {
    const char* raw;
    const char* decoded;
  } cases[] = {
      {"a\\nb\\rc\\td", "a\nb\rc\td"},
      {"say \\\"hi\\\" \\\\ done", "say \"hi\" \\ done"},
      {"keep \\x and \\",
       "keep \\x and \\"},  // other escapes and a final backslash stand for themselves
      {"one\rtwo\nthree\r\nfour", "one\ftwo\fthree\f\ffour"},
      {"\\\\n", "\\n"},  // an escaped backslash does not start another escape
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.raw), c.decoded) << c.raw;
  // The length 9 is given because the literal holds a zero byte, at which decoding must stop.
  EXPECT_EQ(Decoded(std::string("ends\0here", 9)), "ends");
}

// One catalogue with the faults a hand-edited block has.
const std::string kBlock = Decoded(
    "***messages**\r\n"
    "c2f7663d=\"Entpacke %s\"\r\n"                  // Extracting %s
    "077e53df=\"Installieren\" trailing words\r\n"  // $STARTDLG Install: cut at the last quote
    "C2F7663E=\"upper-case key\"\n"                 // never matches
    "xxxxxxxx=\"not a key\"\n"
    " 8c5cd8b4=\"indented\"\n"  // a leading blank: no entry
    "%KEY1%=no quotes\n"
    "%KEY2%=\"no closing quote\n"
    "%KEY3%=\"say \\\"hi\\\"\\nnow\"\n"
    "%KEY4%=\"\"\n");

// Puts computed keys in place of the 6-character marks. A key has 8 digits, so the block grows by
// 2 with each one, and every mark is searched for afresh.
std::string Block() {
  std::string b = kBlock;
  auto put = [&](const char* mark, const char* english) {
    char key[9];
    snprintf(key, sizeof key, "%08x", CatalogKey(kCatalogMessage, nullptr, english));
    b.replace(b.find(mark), 6, key);
  };
  put("%KEY1%", "No quotes");
  put("%KEY2%", "Open");
  put("%KEY3%", "Greeting");
  put("%KEY4%", "Emptied");
  return b;
}

// The '#' filling keeps a missing terminator from being hidden by zeros that were there before the
// call.
std::string Tr(const std::string& block, const char* english, usize capacity = 1024,
               const char* prefix = nullptr, char kind = kCatalogMessage) {
  std::vector<char> out(capacity, '#');
  TranslateFrom(block.c_str(), english, out.data(), capacity, prefix, kind);
  return out.data();
}

// A miss gives back the English text. "No quotes" with its capital N is therefore the fallback,
// not the entry's own "no quotes", while "Emptied" is a hit whose text is empty.
TEST(TranslateFrom, EntriesAndMalformedLines) {
  const std::string block = Block();
  struct Case {
    const char* english;
    const char* prefix;
    char kind;
    const char* want;
  } cases[] = {
      {"Extracting %s", nullptr, kCatalogMessage, "Entpacke %s"},
      {"Install", "STARTDLG", kCatalogDialog, "Installieren"},
      {"Install", "LICENSEDLG", kCatalogDialog, "Install"},         // the prefix is part of the key
      {"Extracting %s", nullptr, kCatalogDialog, "Extracting %s"},  // so is the kind
      {"Skipping %s", nullptr, kCatalogMessage, "Skipping %s"},     // no entry
      {"No quotes", nullptr, kCatalogMessage, "No quotes"},
      {"Open", nullptr, kCatalogMessage,
       "no closing quote\f"},  // the separator is part of the text
      {"Greeting", nullptr, kCatalogMessage, "say \"hi\"\nnow"},
      {"Emptied", nullptr, kCatalogMessage, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Tr(block, c.english, 1024, c.prefix, c.kind), c.want) << c.english;
}

TEST(TranslateFrom, KeysAreLowerCaseOnly) {
  // The same entry is tried with both spellings, so the second lookup proves that only the case
  // made the first one miss. This needs a key with at least one digit from a to f.
  char key[9];
  snprintf(key, sizeof key, "%08X", CatalogKey(kCatalogMessage, nullptr, "Cannot open %s"));
  EXPECT_EQ(Tr(Decoded(std::string(key) + "=\"Kann %s nicht oeffnen\""), "Cannot open %s"),
            "Cannot open %s");
  snprintf(key, sizeof key, "%08x", CatalogKey(kCatalogMessage, nullptr, "Cannot open %s"));
  EXPECT_EQ(Tr(Decoded(std::string(key) + "=\"Kann %s nicht oeffnen\""), "Cannot open %s"),
            "Kann %s nicht oeffnen");
}

TEST(TranslateFrom, StaysInsideTheOutputBuffer) {
  const std::string longText(5000, 'x');
  const std::string middle = Decoded("c2f7663d=\"" + longText + "\"\nafter");
  // A capacity of 256 leaves 255 characters and the terminator.
  EXPECT_EQ(Tr(middle, "Extracting %s", 256), std::string(255, 'x'));
  // The last line gives at most 255 bytes, whatever the buffer.
  const std::string last = Decoded("c2f7663d=\"" + longText);
  EXPECT_EQ(Tr(last, "Extracting %s", 1024), std::string(255, 'x'));
  // The English text is cut as well.
  EXPECT_EQ(Tr(std::string(), longText.c_str(), 16), std::string(15, 'x'));
}

TEST(TranslateFrom, InPlaceAndWithoutCatalogue) {
  const std::string block = Block();
  char text[256] = "Extracting %s";
  // Source and destination are one buffer here, so the key has to be taken from the English text
  // before the translation overwrites it.
  TranslateFrom(block.c_str(), text, text, sizeof text, nullptr, kCatalogMessage);
  EXPECT_STREQ(text, "Entpacke %s");
  TranslateFrom(nullptr, text, text, sizeof text, nullptr, kCatalogMessage);
  EXPECT_STREQ(text, "Entpacke %s");
  char out[8];
  TranslateFrom(nullptr, "Cancel", out, sizeof out, nullptr, kCatalogMessage);
  EXPECT_STREQ(out, "Cancel");
}

class CatalogueFile : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeCatalog();
    std::filesystem::remove_all(dir);
  }
  std::string Write(const std::string& bytes) {
    std::string path = dir + "/module.exe";
    test_files::WriteAll(path, test_files::Bytes(bytes.begin(), bytes.end()));
    return path;
  }
  // With '*' and the first marker byte replaced, neither a block's opening line nor an archive
  // marker can start inside the filler.
  std::string Image(usize size) {
    test_files::Bytes b = test_files::Pattern(size, 7);
    for (u8& c : b)
      if (c == '*' || c == MarkerByte(0)) c = 'x';  // no accidental marker
    return std::string(b.begin(), b.end());
  }
  // The framework builds a new fixture object for each test, so each test gets its own directory.
  std::string dir = test_files::MakeTempDir("catalogue");
};

const char kGerman[] = "***messages**\nc2f7663d=\"Entpacke %s\"\n";

std::string Translated(const char* english) {
  char out[256];
  Translate(english, out, sizeof out, nullptr, kCatalogMessage);
  return out;
}

TEST_F(CatalogueFile, WhereTheBlockIsFound) {
  // The zero byte that ends the block is added by hand, since building a string from kGerman stops
  // before its terminator.
  const std::string block = std::string(kGerman) + '\0';
  struct Case {
    const char* what;
    std::string file;
    bool found;
  } cases[] = {
      {"after the image", Image(60000) + block + ArchiveMarker() + Image(100), true},
      {"across two windows", Image(8192 - 5) + block, true},
      {"after the archive marker", Image(1000) + ArchiveMarker() + Image(100) + block, false},
      {"beyond 64 windows", Image(64 * 8192) + block, false},
      {"within the last window", Image(63 * (8192 - 16)) + block, true},
      {"not at all", Image(20000), false},
      {"in a file too short to search", "***messages**", false},
  };
  // Offsets count in windows of 8192 bytes. At 8192 - 5 the 13-character opening line has 5 bytes
  // in the first window and 8 in the next. 64 * 8192 = 524288 lies beyond the search, 63 * 8176 =
  // 515088 still within it.
  for (const Case& c : cases) {
    // No FreeCatalog comes between the rounds, so a load that finds nothing must also drop the
    // catalogue of the round before.
    LoadCatalog(Write(c.file).c_str());
    EXPECT_EQ(g_catalog.text != nullptr, c.found) << c.what;
    EXPECT_EQ(Translated("Extracting %s"), c.found ? "Entpacke %s" : "Extracting %s") << c.what;
    EXPECT_FALSE(g_catalog.rightToLeft) << c.what;
  }
  LoadCatalog((dir + "/missing.exe").c_str());
  EXPECT_EQ(g_catalog.text, nullptr);
}

TEST_F(CatalogueFile, BlockWithoutEndIsCutAt64KiB) {
  // No zero byte follows the text. The one entry stands at the front, so it survives the cut.
  std::string block = std::string(kGerman) + std::string(100000, 'y');
  LoadCatalog(Write(Image(3000) + block).c_str());
  ASSERT_NE(g_catalog.text, nullptr);
  EXPECT_EQ(g_catalog.size, 65536);
  EXPECT_EQ(Translated("Extracting %s"), "Entpacke %s");
}

TEST_F(CatalogueFile, DirectionAndScaleEntries) {
  char rtl[9], scale[9], other[9];
  snprintf(rtl, sizeof rtl, "%08x", CatalogKey(kCatalogDialog, "LTR", "LTR"));
  // A dialog's scale is stored under its name as prefix and an empty English text.
  snprintf(scale, sizeof scale, "%08x", CatalogKey(kCatalogDialog, "STARTDLG", ""));
  snprintf(other, sizeof other, "%08x", CatalogKey(kCatalogDialog, "RENAMEDLG", ""));
  // 99999999999 does not fit a 32-bit int; it must come out as kCatalogMaxScale and leave the 5
  // behind the star intact.
  const std::string block = std::string("***messages**\n") + rtl + "=\"RTL\"\n" + scale +
                            "=\"150*120\"\n" + other + "=\"99999999999*5\"\n";
  LoadCatalog(Write(Image(100) + block + '\0').c_str());
  EXPECT_TRUE(g_catalog.rightToLeft);
  // ASKNEXTVOL has no entry and gets the default of 100 for both values.
  struct Case {
    const char* name;
    int x, y;
  } cases[] = {
      {"STARTDLG", 150, 120}, {"RENAMEDLG", kCatalogMaxScale, 5}, {"ASKNEXTVOL", 100, 100}};
  for (const Case& c : cases) {
    int x, y;
    CatalogScale(c.name, &x, &y);
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
  }
  // Only the exact text "RTL" switches the direction, and each load must clear the flag set by the
  // first block.
  for (const char* other : {"rtl", "RTLX", "LTR"}) {
    LoadCatalog(
        Write(Image(100) + "***messages**\n" + rtl + "=\"" + other + "\"\n" + scale + "=\"*\"")
            .c_str());
    EXPECT_FALSE(g_catalog.rightToLeft) << other;
  }
  int x, y;
  // Reads the catalogue left by the last round of the loop. Its entry exists, so the default of
  // 100 does not apply.
  CatalogScale("STARTDLG", &x, &y);
  EXPECT_EQ(x, 0);  // no digits on either side of the star
  EXPECT_EQ(y, 0);
}

}  // namespace
