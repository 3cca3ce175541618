/*
 * Checks the narrow and wide string helpers of platform/strings.h against tables of inputs with
 * exact results. The copy cases compare the whole buffer, filler included, so a missing terminator
 * or padding shows up as well as wrong text. The search and number cases widen each narrow input
 * and expect the wide function to agree with the narrow one. The formatter is reached mostly
 * through a small variadic wrapper that returns the text and passes back the reported length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/strings.h"

namespace {

// A buffer pre-filled with '#', so that what a copy did not write shows.
constexpr char kFill = '#';

TEST(NarrowCopy, StrCopyReturnsTheCopiedTerminator) {
  char buf[8];
  char* end = StrCopy(buf, "abc");
  EXPECT_EQ(end, buf + 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(StrCopy(buf, ""), buf);
}

TEST(NarrowCopy, StrCopyNNeitherTerminatesACutCopyNorPads) {
  struct Case {
    const char* src;
    usize n;
    std::string written;  // the buffer's first five bytes afterwards
    usize end;            // returned address minus the buffer
  };
  const Case cases[] = {
      {"abc", 5, std::string("abc\0#", 5), 3},  // complete: stops after the terminator
      {"abc", 4, std::string("abc\0#", 5), 3},
      {"abc", 3, "abc##", 3},  // cut: no terminator
      {"abc", 2, "ab###", 2},
      {"abc", 0, "#####", 0},
      {"", 3, std::string("\0####", 5), 0},
  };
  for (const Case& c : cases) {
    char buf[5];
    std::fill(buf, buf + 5, kFill);
    char* end = StrCopyN(buf, c.src, c.n);
    EXPECT_EQ(std::string(buf, 5), c.written) << c.src << " n=" << c.n;
    // The address alone does not tell whether the copy was terminated: "abc" gives 3 both for n=4,
    // with a terminator, and for n=3, without one.
    EXPECT_EQ(static_cast<usize>(end - buf), c.end) << c.src << " n=" << c.n;
  }
}

TEST(WideCopy, WideCopyNCopiesAtLeastOneUnitAndLeavesACutCopyOpen) {
  struct Case {
    const char16_t* src;
    usize n;
    std::u16string written;
  };
  // Unlike with StrCopyN, a count of 0 is no way to copy nothing: the destination must have room
  // for one unit even then.
  const Case cases[] = {
      {u"abc", 5, std::u16string(u"abc\0#", 5)},
      {u"abc", 3, u"abc##"},
      {u"abc", 1, u"a####"},
      {u"abc", 0, u"a####"},  // at least one unit, whatever the count
      {u"", 0, std::u16string(u"\0####", 5)},
  };
  for (const Case& c : cases) {
    wchar16 buf[5];
    std::fill(buf, buf + 5, u'#');
    WideCopyN(buf, c.src, c.n);
    EXPECT_EQ(std::u16string(buf, 5), c.written) << "n=" << c.n;
  }
  wchar16 buf[8];
  EXPECT_EQ(WideCopy(buf, u"xy"), buf + 2);
  EXPECT_EQ(std::u16string(buf), u"xy");
}

TEST(Append, ReturnsTheDestination) {
  char narrow[16] = "ab";
  EXPECT_EQ(StrAppend(narrow, "cd"), narrow);
  EXPECT_STREQ(narrow, "abcd");
  wchar16 wide[16] = u"ab";
  EXPECT_EQ(WideAppend(wide, u"cd"), wide);
  EXPECT_EQ(std::u16string(wide), u"abcd");
}

TEST(Find, NarrowAndWideAgreeAndNeverFindTheTerminator) {
  struct Case {
    const char* s;
    char c;
    int first, last;  // index, or -1 for null
  };
  // Searching for '\0' gives null here, where the standard strchr would return the address of the
  // terminator.
  const Case cases[] = {
      {"a/b/c", '/', 1, 3}, {"abc", 'x', -1, -1}, {"abc", '\0', -1, -1},
      {"", 'a', -1, -1},    {"aaa", 'a', 0, 2},
  };
  // Turns a found address into an index: the byte distance divided by the unit size, with null as
  // -1. In the wide "a/b/c" the first slash is 2 bytes in, and 2 / 2 gives 1.
  auto index = [](const void* found, const void* base, usize unit) {
    return found ? static_cast<int>(
                       (static_cast<const char*>(found) - static_cast<const char*>(base)) / unit)
                 : -1;
  };
  for (const Case& c : cases) {
    std::u16string w(c.s, c.s + std::char_traits<char>::length(c.s));
    wchar16 wc = static_cast<wchar16>(c.c);
    EXPECT_EQ(index(StrFindChar(c.s, c.c), c.s, 1), c.first) << c.s;
    EXPECT_EQ(index(StrFindLastChar(c.s, c.c), c.s, 1), c.last) << c.s;
    EXPECT_EQ(index(WideFindChar(w.c_str(), wc), w.c_str(), 2), c.first) << c.s;
    EXPECT_EQ(index(WideFindLastChar(w.c_str(), wc), w.c_str(), 2), c.last) << c.s;
  }
  const char* path = "dir\\name.ext";
  // The earliest match in the text wins, not the first character of the set: the backslash at 3
  // comes before the dot at 8.
  EXPECT_EQ(StrFindAny(path, ".\\"), path + 3);
  EXPECT_EQ(StrFindAny(path, "qz"), nullptr);
  EXPECT_EQ(StrFindAny(path, ""), nullptr);
  const char16_t* wpath = u"dir\\name.ext";
  EXPECT_EQ(WideFindAny(wpath, u".\\"), wpath + 3);
  EXPECT_EQ(WideFindAny(wpath, u"qz"), nullptr);
}

TEST(Equal, IsAnEqualityTestWithoutOrdering) {
  struct Case {
    const char* a;
    const char* b;
    int equal;
  };
  // A mismatch gives -1 even for "abd" against "abc", where strcmp would be positive, so the
  // result cannot serve as a sort order.
  const Case cases[] = {
      {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", -1}, {"ab", "abc", -1},
      {"abc", "ab", -1}, {"", "", 0},        {"", "a", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(StrEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;

  struct CaseN {
    const char* a;
    const char* b;
    usize n;
    int equal;
  };
  const CaseN casesN[] = {
      {"abc", "abd", 2, 0}, {"abc", "abd", 3, -1}, {"abd", "abc", 3, -1},
      {"ab", "ab", 10, 0},  // stops at the common terminator
      {"ab", "abc", 3, -1}, {"ab", "abc", 2, 0},   {"x", "y", 0, 0},
  };
  for (const CaseN& c : casesN)
    EXPECT_EQ(StrEqualN(c.a, c.b, c.n), c.equal) << c.a << " / " << c.b << " n=" << c.n;
}

TEST(ParseDecimal, LeadingDigitsOnlyWithoutSignOrOverflowCheck) {
  struct Case {
    const char* s;
    int value;
  };
  const Case cases[] = {
      {"123abc", 123},
      {"", 0},
      {"abc", 0},
      {"-5", 0},
      {"+5", 0},
      {" 5", 0},
      {"007", 7},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MIN},  // the 32-bit accumulator wraps
      {"4294967306", 10},
  };
  // 4294967306 is 2^32 + 10, so 10 is what remains after wrapping; a sign or space is a non-digit
  // and ends the number at once with 0.
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDecimal(c.s), c.value) << c.s;
    std::u16string w(c.s, c.s + std::char_traits<char>::length(c.s));
    EXPECT_EQ(ParseDecimalW(w.c_str()), c.value) << c.s;
  }
  // Wide digits are '0' to '9' only: a full-width digit stops the number.
  EXPECT_EQ(ParseDecimalW(u"12\uFF13"), 12);
}

TEST(WideOrEmpty, NullBecomesAnEmptyString) {
  const char16_t* s = u"x";
  EXPECT_EQ(WideOrEmpty(s), s);
  // Asserted rather than expected, because the next check reads through the pointer.
  ASSERT_NE(WideOrEmpty(nullptr), nullptr);
  EXPECT_EQ(WideOrEmpty(nullptr)[0], 0);
}

std::string Format(int* length, const char* format, ...) {
  // Room for 1,023 characters and the terminator, plus 16 spare; the filler makes a missing
  // terminator visible in the returned text.
  std::vector<char> buf(1024 + 16, kFill);
  VaList args;
  VaStart(args, format);
  *length = FormatTextV(buf.data(), format, args);
  VaEnd(args);
  return std::string(buf.data());
}

TEST(FormatText, TheSharedSubset) {
  int n = 0;
  EXPECT_EQ(Format(&n, "%s=%d", "x", -5), "x=-5");
  EXPECT_EQ(n, 4);
  EXPECT_EQ(Format(&n, "%i %u", 7, 4294967295u), "7 4294967295");
  EXPECT_EQ(Format(&n, "%x %X %04x", 255, 255, 10), "ff FF 000a");
  EXPECT_EQ(Format(&n, "[%5d][%-5d][%05d]", 42, 42, 42), "[   42][42   ][00042]");
  EXPECT_EQ(Format(&n, "[%3s][%-3s]", "a", "b"), "[  a][b  ]");
  EXPECT_EQ(Format(&n, "%c%c 100%%", 'o', 'k'), "ok 100%");
  // 'l' is 32 bits, as with the Windows formatter: the argument is an int.
  EXPECT_EQ(Format(&n, "%ld %lu %lx %08lX", -1, 4000000000u, 0xABCDu, 0xABCDu),
            "-1 4000000000 abcd 0000ABCD");
  EXPECT_EQ(Format(&n, "%d%%%ld", 1, 2), "1%2");
}

TEST(FormatText, CutAt1023Characters) {
  std::string longText(3000, 'n');
  int n = 0;
  std::string out = Format(&n, "<%s>", longText.c_str());
  // The count is what was written, not the full 3,002 characters that snprintf would report. The
  // opening bracket takes one place, so 1,022 letters fit and the closing bracket is lost.
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(out, "<" + std::string(1022, 'n'));
  // The cut applies to literal text in the format as well.
  std::string longFormat(2000, 'f');
  out = Format(&n, longFormat.c_str());
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(out.size(), 1023u);

  char buf[1024];
  EXPECT_EQ(FormatText(buf, "%s-%d", "ab", 12), 5);
  EXPECT_STREQ(buf, "ab-12");
}

}  // namespace
