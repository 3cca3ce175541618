// kez's reading of text files: what counts as UTF-8, where malformed input
// is found, UTF-16 with surrogate pairs, and exact code-page conversion with
// the line of a character that does not fit.
#include "tools/kez/text_encoding.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::string bytes;
  TextFile::Kind kind;
  usize badOffset;  // kMalformed and kOther
};

TEST(ClassifyText, TellsAsciiUtf8MalformedAndCodePageBytesApart) {
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"empty", "", TextFile::kAscii, 0},
      {"ascii", "Title=x\n", TextFile::kAscii, 0},
      {"ascii after the mark", bom + "Title=x", TextFile::kAscii, 0},
      {"two, three and four bytes", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x8E\xB5", TextFile::kUtf8, 0},
      {"the mark alone", bom, TextFile::kAscii, 0},
      {"latin-1 bytes",
       "Gr\xFC\xDF"
       "e",
       TextFile::kOther, 2},
      {"overlong slash", "a\xC0\xAF", TextFile::kOther, 1},
      {"overlong three bytes", "\xE0\x80\xAF", TextFile::kOther, 0},
      {"surrogate", "ok\xED\xA0\x80", TextFile::kOther, 2},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", TextFile::kOther, 0},
      {"cut at the end", "ab\xE2\x82", TextFile::kOther, 2},
      {"lone continuation byte", "\x80", TextFile::kOther, 0},
      {"the mark, then latin-1", bom + "x\xFC", TextFile::kMalformed, 4},
  };
  for (const Case& c : cases) {
    const TextFile t = ClassifyText(c.bytes);
    EXPECT_EQ(t.kind, c.kind) << c.name;
    if (c.kind == TextFile::kMalformed || c.kind == TextFile::kOther)
      EXPECT_EQ(t.badOffset, c.badOffset) << c.name;
  }
  const TextFile music = ClassifyText("\xF0\x9F\x8E\xB5!");
  EXPECT_EQ(music.chars, std::u32string(U"\U0001F3B5!"));
  EXPECT_EQ(Utf16Of(music.chars), std::u16string(u"\xD83C\xDFB5!"));
}

TEST(ToCodePage, ConvertsExactlyAndNamesTheLineOfAMissingCharacter) {
  std::string out;
  std::vector<usize> starts;
  Unmappable failure;
  ASSERT_TRUE(ToCodePage(U"\u20AC\u00FC\n", 1252, &out, &starts, &failure));
  EXPECT_EQ(out, "\x80\xFC\n");
  ASSERT_TRUE(ToCodePage(U"\u8868a", 932, &out, &starts, &failure));
  EXPECT_EQ(out,
            "\x95\x5C"
            "a");
  EXPECT_EQ(starts, (std::vector<usize>{0, 2}));
  // No best fit: a letter with a diacritic the code page lacks is no plain
  // letter; lines end at LF, CR LF and CR alike.
  EXPECT_FALSE(ToCodePage(U"a\r\nb\rc\n\u0101", 1252, &out, nullptr, &failure));
  EXPECT_EQ(failure.line, 4u);
  EXPECT_EQ(failure.ch, U'\u0101');
  EXPECT_EQ(CodePointName(failure.ch), "U+0101");
  EXPECT_FALSE(IsAnsiCodePage(65001));
  EXPECT_TRUE(IsAnsiCodePage(1255));
}

}  // namespace
