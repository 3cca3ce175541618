/*
 * Checks the platform layer's text conversions against tables of exact results: UTF-8 to 16-bit
 * units, units to little-endian bytes and back, steps and searches in double-byte text, native and
 * OEM narrow forms, and comparison without regard to case. Several tests fill the buffer with a
 * marker first, so they see both what a call wrote and what it left alone. The double-byte tests
 * change the process-wide g_leadBytes through a fixture that saves and restores it. Many sizes sit
 * right at an edge, where one unit more or less changes the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/strings.h"

namespace {

// None of the cases decodes to this value, so a unit that still holds it was not written.
constexpr wchar16 kUnwritten = 0xFFFF;

TEST(Utf8ToWide, DecodesReplacesFaultsAndStopsWhereTheInputOrTheRoomEnds) {
  struct Case {
    const char* what;
    std::string utf8;
    // Counted in 16-bit units and including the terminator: "abc" into 3 gives "ab" and a zero,
    // and the returned position is 2 bytes in.
    usize capacity;
    std::u16string units;
    usize consumed;  // bytes before the returned position
  };
  // A complete sequence with a forbidden value becomes a single U+FFFD: F4 90 80 80 would be
  // 0x110000, just above the range, and C1 81 is an overlong 0x41. Bytes that cannot start a
  // sequence are replaced one by one, so the five bytes from F8 on give five. A bad continuation
  // byte is not swallowed: C3 28 gives U+FFFD and then the parenthesis. A four-byte character
  // takes two units, so after one letter it needs a capacity of 4; at 3 it is left out whole and
  // unconsumed.
  const Case cases[] = {
      {"ascii", "abc", 16, u"abc", 3},
      {"two bytes", "\xC3\xA9", 16, u"\u00E9", 2},
      {"three bytes", "\xE2\x82\xAC", 16, u"\u20AC", 3},
      {"four bytes", "\xF0\x9F\x98\x80", 16, u"\xD83D\xDE00", 4},
      {"highest code point", "\xF4\x8F\xBF\xBF", 16, u"\xDBFF\xDFFF", 4},
      {"bad continuation", "\xC3\x28", 16, u"\uFFFD(", 2},
      {"lone continuation", "a\x80z", 16, u"a\uFFFDz", 3},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", 16, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", 5},
      {"cut at terminator, 2", "a\xC3", 16, u"a\uFFFD", 2},
      {"cut at terminator, 3", "a\xE2\x82", 16, u"a\uFFFD", 3},
      {"cut at terminator, 4", "\xF0\x9F\x98", 16, u"\uFFFD", 3},
      {"above 0x10FFFF", "x\xF4\x90\x80\x80y", 16, u"x\uFFFDy", 6},
      {"overlong A", "\xC1\x81", 16, u"\uFFFD", 2},
      {"overlong dots and slash", "\xC0\xAE\xE0\x80\xAE\xF0\x80\x80\xAF", 16, u"\uFFFD\uFFFD\uFFFD",
       9},
      {"overlong zero", "\xC0\x80x", 16, u"\uFFFDx", 3},
      {"smallest of each length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", 16,
       u"\u0080\u0800\xD800\xDC00", 9},
      {"encoded surrogate", "\xED\xA0\x80", 16, u"\uFFFD", 3},
      {"highest below the surrogates", "\xED\x9F\xBF", 16, u"\uD7FF", 3},
      {"room for two of three", "abc", 3, u"ab", 2},
      {"pair not split", "a\xF0\x9F\x98\x80", 3, u"a", 1},
      {"pair just fits", "a\xF0\x9F\x98\x80z", 4, u"a\xD83D\xDE00", 5},
      {"room for the terminator only", "abc", 1, u"", 0},
  };
  for (const Case& c : cases) {
    // Two units more than the function is told of, so that a write past the capacity lands in
    // memory the test owns and can be detected.
    std::vector<wchar16> dest(c.capacity + 2, kUnwritten);
    const char* end = Utf8ToWide(c.utf8.c_str(), dest.data(), c.capacity);
    EXPECT_EQ(static_cast<usize>(end - c.utf8.c_str()), c.consumed) << c.what;
    EXPECT_EQ(std::u16string(dest.data(), c.units.size()), c.units) << c.what;
    EXPECT_EQ(dest[c.units.size()], 0) << c.what << ": terminated where it ended";
    EXPECT_TRUE(std::all_of(dest.begin() + c.capacity, dest.end(),
                            [](wchar16 u) { return u == kUnwritten; }))
        << c.what << ": wrote beyond the capacity";
  }
  // With no room at all not even a terminator is written, and the returned position is the start
  // of the input.
  wchar16 none = kUnwritten;
  const char* text = "abc";
  EXPECT_EQ(Utf8ToWide(text, &none, 0), text);
  EXPECT_EQ(none, kUnwritten);
}

TEST(ByteOrder, WideToBytesLEStopsAfterTheTerminatorOrAtTheMaximum) {
  struct Case {
    const char16_t* wide;
    usize maxUnits;
    std::vector<u8> bytes;  // what was written, the rest stays 0xEE
  };
  // The maximum wins over the terminator: with 2 units the text fills the room and no zero follows
  // it, while 8 leaves room for the zero unit.
  const Case cases[] = {
      {u"A\u1234", 8, {0x41, 0x00, 0x34, 0x12, 0x00, 0x00}},
      {u"A\u1234", 2, {0x41, 0x00, 0x34, 0x12}},
      {u"A\u1234", 0, {}},
      {u"", 4, {0x00, 0x00}},
  };
  for (const Case& c : cases) {
    std::vector<u8> dest(20, 0xEE);
    WideToBytesLE(c.wide, dest.data(), c.maxUnits);
    std::vector<u8> expected = c.bytes;
    // The padding makes the comparison cover all 20 bytes, so a write past the expected ones fails
    // too.
    expected.resize(20, 0xEE);
    EXPECT_EQ(dest, expected) << "max " << c.maxUnits;
  }
}

TEST(ByteOrder, BytesLEToWideStopsAfterAZeroUnitOrAtTheMaximum) {
  // The unit 0x0042 behind the zero is bait: a maximum of 4 reaches it, yet it must not be copied.
  const u8 bytes[] = {0x41, 0x00, 0x34, 0x12, 0x00, 0x00, 0x42, 0x00};
  struct Case {
    usize maxUnits;
    std::u16string units;  // what was written, the rest stays kUnwritten
  };
  // The explicit length of 3 keeps the zero unit in the expected text; built from the literal
  // alone, the string would end before it.
  const Case cases[] = {
      {4, std::u16string(u"A\u1234\0", 3)},
      {2, u"A\u1234"},
      {0, u""},
  };
  for (const Case& c : cases) {
    std::u16string dest(6, kUnwritten);
    BytesLEToWide(bytes, dest.data(), c.maxUnits);
    std::u16string expected = c.units;
    expected.resize(6, kUnwritten);
    EXPECT_EQ(dest, expected) << "max " << c.maxUnits;
  }
}

// A double-byte code page in the shape of Shift-JIS: leads 0x81-0x9F and
// 0xE0-0xFC, trail bytes that include '\\' (0x5C). The process-wide table is
// restored afterwards.
class DoubleByte : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the table is changed, as TearDown puts this copy back for the tests that
    // follow.
    saved = g_leadBytes;
    for (int b = 0; b < 256; b++)
      g_leadBytes.isLead[b] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    g_leadBytes.dbcsMode = true;
  }
  void TearDown() override { g_leadBytes = saved; }

  // The text in a heap block of exactly its size, so that a step past the
  // terminator is caught by the address sanitizer.
  static std::vector<char> Exact(const std::string& s) {
    return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1);
  }

 private:
  LeadByteTable saved;
};

TEST_F(DoubleByte, NextCharStepsOverPairsButNeverOverTheTerminator) {
  // The literal is in two parts because a hex escape takes in every hex digit that follows, and
  // 'a' is one.
  std::vector<char> pair = Exact(
      "\x81\x5C"
      "a");
  EXPECT_EQ(NextChar(pair.data()), pair.data() + 2);
  EXPECT_EQ(NextChar(pair.data() + 2), pair.data() + 3);
  // The byte after this lead is the terminator. A step of two from index 1 would land at 3, past
  // the end of the block, and a loop would miss the end of the text.
  std::vector<char> lone = Exact("a\x81");
  EXPECT_EQ(NextChar(lone.data() + 1), lone.data() + 2) << "the lone lead byte is one character";
  EXPECT_EQ(*NextChar(lone.data() + 1), 0);
}

TEST_F(DoubleByte, SearchesSkipTrailBytesAndNeverMatchALeadByte) {
  struct Case {
    const char* what;
    std::string s;
    char c;
    int first, last;  // index, or -1 for null
  };
  // In 81 5C 'x' 5C the backslash at index 1 is the second half of a pair, so both searches give
  // 3. A search for 0x81 finds nothing in 81 41 81, even though the last byte has no trail byte.
  const Case cases[] = {
      {"trail byte equal to c",
       "\x81\x5C"
       "x\\y",
       '\\', 3, 3},
      {"only a trail byte", "\x95\x5C", '\\', -1, -1},
      {"before and after a pair", "\\\xE0\x5C\\", '\\', 0, 3},
      {"lone lead before the terminator", "a\\\x81", '\\', 1, 1},
      {"lone lead, nothing found", "ab\x81", 'z', -1, -1},
      {"a lead byte as c", "\x81\x41\x81", '\x81', -1, -1},
      {"single-byte text", "a/b/c", '/', 1, 3},
  };
  for (const Case& c : cases) {
    std::vector<char> s = Exact(c.s);
    char* first = FindCharDbcs(s.data(), c.c);
    char* last = FindLastCharDbcs(s.data(), c.c);
    EXPECT_EQ(first ? first - s.data() : -1, c.first) << c.what;
    EXPECT_EQ(last ? last - s.data() : -1, c.last) << c.what;
  }
}

TEST_F(DoubleByte, WithoutLeadBytesEveryByteIsACharacter) {
  // dbcsMode stays true from SetUp, so the emptied table alone must make the pair count as two
  // characters.
  for (int b = 0; b < 256; b++) g_leadBytes.isLead[b] = 0;
  const char* s = "\x81\x5C";
  EXPECT_EQ(NextChar(s), s + 1);
  EXPECT_EQ(FindCharDbcs(s, '\\'), s + 1);
  EXPECT_EQ(FindLastCharDbcs(s, '\\'), s + 1);
}

// The native narrow form is UTF-8.
TEST(NativeCodePage, WideAndNarrowConvertWholeStringsOrFail) {
  const char16_t* wide = u"a\u00E9\u20AC\xD83D\xDE00";  // 1 + 2 + 3 + 4 UTF-8 bytes
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  char narrow[16];
  ASSERT_TRUE(WideToAnsi(wide, narrow, 11));  // exactly the text and its terminator
  EXPECT_EQ(std::string(narrow), utf8);
  // The first three characters take 6 bytes and the terminator 1, which leaves 3 of the 10 for a
  // character of 4, so it is dropped whole and the call reports failure.
  EXPECT_FALSE(WideToAnsi(wide, narrow, 10));
  EXPECT_EQ(std::string(narrow), "a\xC3\xA9\xE2\x82\xAC") << "terminated, whole characters only";

  wchar16 units[8];
  // Three single units, a surrogate pair and the terminator make exactly 6.
  ASSERT_TRUE(AnsiToWide(utf8.c_str(), units, 6));
  EXPECT_EQ(std::u16string(units), std::u16string(wide));
  EXPECT_FALSE(AnsiToWide(utf8.c_str(), units, 5));
  EXPECT_EQ(std::u16string(units), u"a\u00E9\u20AC") << "the pair is not split";
  ASSERT_TRUE(AnsiToWide("", units, 1));
  EXPECT_EQ(units[0], 0);
}

TEST(OemCodePage, ConvertsBothWays) {
  char text[kPathCapacity];
  OemToCharText("\x82t\xC4\x81", text);
  EXPECT_STREQ(text, "\xC3\xA9t\xE2\x94\x80\xC3\xBC");  // e-acute, 't', box line, u-umlaut
  EXPECT_STREQ(OemToCharStatic("\x8E"
                               "x"),
               "\xC3\x84x");
  // The eight bytes of UTF-8 become four in the same buffer, so writing must not overtake reading.
  CharToOemText(text, text);  // in place
  EXPECT_STREQ(text, "\x82t\xC4\x81");

  // Every byte survives the way there and back.
  std::string all;
  // Starts at 1 because a zero would end the text.
  for (int b = 1; b < 256; b++) all += static_cast<char>(b);
  char utf8[kPathCapacity];
  char back[kPathCapacity];
  OemToCharText(all.c_str(), utf8);
  CharToOemText(utf8, back);
  EXPECT_EQ(std::string(back), all);
}

TEST(OemCodePage, LongerResultsAreCutAtWholeCharactersInAPathBuffer) {
  struct Case {
    char oem;
    std::string utf8;  // what each byte becomes
    usize fits;        // characters that fit in 1,023 bytes
  };
  // 511 times 2 is 1022: the last byte stays unused rather than hold half a character. 341 times 3
  // is 1023 and fills the room exactly.
  const Case cases[] = {
      {'\x82', "\xC3\xA9", 511},
      {'\xC4', "\xE2\x94\x80", 341},
      {'a', "a", 1023},
  };
  for (const Case& c : cases) {
    std::string src(kPathCapacity - 1, c.oem);  // a full path buffer
    std::vector<char> dest(kPathCapacity, '#');
    OemToCharText(src.c_str(), dest.data());
    std::string expected;
    for (usize i = 0; i < c.fits; i++) expected += c.utf8;
    EXPECT_EQ(std::string(dest.data()), expected)
        << "byte " << static_cast<int>(static_cast<u8>(c.oem));
  }
}

TEST(CaseFolding, CompareNoCase) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // "a" before "B" shows that case is folded before ordering: by raw ASCII codes, 97 against 66,
  // the result would be the other way round.
  const Case cases[] = {
      {"README", "readme", 0}, {"a", "B", -1},    {"B", "a", 1},
      {"exe", "EXE", 0},       {"ab", "abc", -1}, {"", "", 0},
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases)
    EXPECT_EQ(sign(CompareNoCase(c.a, c.b)), c.sign) << c.a << " / " << c.b;
  // The count ends the comparison: 6 stops before the digits, and the differing Y and x are the
  // sixth characters, so they matter with a count of 6 but not with 5.
  EXPECT_EQ(CompareNoCaseN("KezSFX123", "kezsfx", 6), 0);
  EXPECT_NE(CompareNoCaseN("KezSFY", "kezsfx", 6), 0);
  EXPECT_EQ(CompareNoCaseN("KezSFY", "kezsfx", 5), 0);
}

TEST(CaseFolding, UpperOemChar) {
  struct Case {
    u8 c, upper;
  };
  // Letters above 0x7F fold as well, such as 0x82 to 0x90, while digits, signs and zero come back
  // unchanged.
  const Case cases[] = {
      {'a', 'A'},
      {'z', 'Z'},
      {'D', 'D'},
      {'1', '1'},
      {':', ':'},
      {0, 0},
      {0x82, 0x90},
      {0x81, 0x9A},
      {0x87, 0x80},
      {0xA4, 0xA5},  // e-acute, u-umlaut, c-cedilla,
                     // n-tilde
      {0x90, 0x90},
      {0xC4, 0xC4},  // already upper case; no case at all
  };
  for (const Case& c : cases) EXPECT_EQ(UpperOemChar(c.c), c.upper) << static_cast<int>(c.c);
}

}  // namespace
