/*
 * Checks path helpers against tables that pair an input with the expected result. Where a helper
 * returns a pointer into its input, the test turns it into an offset from the start; helpers that
 * write text are compared as strings. Cases that depend on double-byte characters set the lead
 * byte through a scope object before calling the helper, so the same bytes can appear twice with
 * different answers. Buffers for written results often start out as "garbage", so a helper that
 * writes nothing for an empty result fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lead_byte_scope.h"
#include "platform/paths.h"

namespace {

// Cases marked dbcs run with 0x81 as the only lead byte.
struct OffsetCase {
  const char* path;
  bool dbcs;
  long offset;  // -1: null result
};

// Lets the tables hold plain numbers. Null becomes -1, which a pointer into the path can't
// produce.
long OffsetIn(const char* path, const char* found) {
  return found ? static_cast<long>(found - path) : -1;
}

// The later of separator and drive colon decides: "C:\x" gives 3, not 2. A path without a name
// yields its end, not null, so "C:" gives 2.
TEST(NamePart, FindsTheNameAfterSeparatorOrDrive) {
  const OffsetCase cases[] = {
      {"C:file", false, 2},
      {"dir\\", false, 4},  // the empty text after the separator
      {"", false, 0},
      {"a/b\\c", false, 4},
      {"C:", false, 2},
      {"name", false, 0},
      {"C:\\x", false, 3},
      {"\\\\srv\\share", false, 6},
      // A trail byte that equals '\' separates nothing.
      {"ab\x81\\c", true, 0},
      {"ab\x81\\c", false, 4},
      // A double-byte first character is no drive letter, even before ':'.
      {"\x81:x", true, 0},
      {"\x81:x", false, 2},
      {"d\\\x81", true, 2},  // a lone lead byte at the end is one character
  };
  for (const OffsetCase& c : cases) {
    // Built inside the loop, before the helper runs, because neighbouring cases expect different
    // answers for the same bytes.
    LeadByteScope scope(c.dbcs);
    EXPECT_EQ(OffsetIn(c.path, NamePart(c.path)), c.offset) << c.path << " dbcs=" << c.dbcs;
  }
}

// Wide units are whole characters, so no lead byte is set here. The unit 0x8100 contains the byte
// 0x81, yet the backslash after it still separates and the name starts at 2.
TEST(NamePartW, ScansWidePaths) {
  struct {
    const char16_t* path;
    long offset;
  } const cases[] = {
      {u"C:file", 2}, {u"a\\b/c", 4}, {u"", 0},          {u"dir\\", 4},
      {u"name", 0},   {u"C:", 2},     {u"\u8100\\x", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(NamePartW(c.path) - c.path, c.offset);
}

// An empty string yields its start, not null. With 0x81 as lead byte, 0x81 0x40 is one character
// starting at 1; otherwise the last character is the byte at 2.
TEST(LastCharOf, StepsOverDoubleByteCharacters) {
  const OffsetCase cases[] = {
      {"", false, 0},          {"abc", false, 2},  {"a\x81\x40", true, 1},
      {"a\x81\x40", false, 2}, {"a\x81", true, 1},
  };
  for (const OffsetCase& c : cases) {
    LeadByteScope scope(c.dbcs);
    EXPECT_EQ(OffsetIn(c.path, LastCharOf(c.path)), c.offset) << c.path << " dbcs=" << c.dbcs;
  }
}

// The result points at the dot itself, and is null when the name part has none; a dot in a
// directory name doesn't count.
TEST(ExtensionOf, LastDotOfTheNamePart) {
  const OffsetCase cases[] = {
      {"a.txt", false, 1},
      {"dir.d\\file", false, -1},
      {"a.b.c", false, 3},
      {"file.", false, 4},
      {".profile", false, 0},
      {"C:.x", false, 2},
      {"", false, -1},
      // 0x81 followed by '.' is one double-byte character.
      {"a\x81.b", true, -1},
      {"a\x81.b", false, 2},
  };
  for (const OffsetCase& c : cases) {
    LeadByteScope scope(c.dbcs);
    EXPECT_EQ(OffsetIn(c.path, ExtensionOf(c.path)), c.offset) << c.path << " dbcs=" << c.dbcs;
  }
}

// The extension is given without its dot. An empty one matches "a." but not "a", so the dot must
// be there, and "tx" shows that a prefix isn't enough.
TEST(ExtensionIs, ComparesWithoutCase) {
  EXPECT_TRUE(ExtensionIs("setup.INF", "inf"));
  EXPECT_TRUE(ExtensionIs("a.", ""));
  EXPECT_FALSE(ExtensionIs("a", ""));
  EXPECT_FALSE(ExtensionIs("a.txt", "tx"));
  EXPECT_FALSE(ExtensionIs("dir.lnk\\a", "lnk"));
}

TEST(CopyDirPart, KeepsTheSeparatorOrDrive) {
  struct {
    const char* path;
    const char* dir;
  } const cases[] = {
      {"dir\\name", "dir\\"}, {"C:name", "C:"}, {"name", ""},
      {"a\\b\\", "a\\b\\"},   {"", ""},         {"/x", "/"},
  };
  for (const auto& c : cases) {
    char dest[kPathCapacity] = "garbage";
    CopyDirPart(c.path, dest);
    EXPECT_STREQ(dest, c.dir) << c.path;
    char inPlace[kPathCapacity];
    std::strcpy(inPlace, c.path);
    // Source and destination are the same buffer, so the helper may not clear the destination
    // before reading the path.
    CopyDirPart(inPlace, inPlace);
    EXPECT_STREQ(inPlace, c.dir) << c.path;
  }
}

// Unlike CopyDirPart, this drops the separator too: "dir\name" becomes "dir". It stays after a
// root, since "C:" without it would mean the drive's current directory.
TEST(CutNamePart, DropsTheNameButKeepsRoots) {
  struct {
    const char* path;
    const char* cut;
  } const cases[] = {
      {"dir\\name", "dir"},
      {"C:\\name", "C:\\"},
      {"\\name", "\\"},
      {"C:name", "C:"},
      {"C:\\dir\\name", "C:\\dir"},
      {"name", ""},
      {"a\\n", "a"},
      {"\\\\srv\\share\\x", "\\\\srv\\share"},
      {"dir\\", "dir"},
  };
  for (const auto& c : cases) {
    char path[kPathCapacity];
    std::strcpy(path, c.path);
    CutNamePart(path);
    EXPECT_STREQ(path, c.cut) << c.path;
  }
}

TEST(HasDriveLetter, LetterAndColon) {
  EXPECT_TRUE(HasDriveLetter("c:"));
  EXPECT_TRUE(HasDriveLetter("Z:\\x"));
  EXPECT_FALSE(HasDriveLetter("1:"));
  EXPECT_FALSE(HasDriveLetter("c"));
  EXPECT_FALSE(HasDriveLetter(""));
  EXPECT_FALSE(HasDriveLetter(":x"));
  EXPECT_FALSE(HasDriveLetter("cd:"));
}

// A drive-relative path gains the backslash, so "C:rel" gives "C:\". A share is returned as far as
// it goes, without an added separator, and a path with neither gives an empty string.
TEST(RootOf, DriveOrShare) {
  struct {
    const char* path;
    const char* root;
  } const cases[] = {
      {"c:\\x\\y", "c:\\"},
      {"C:rel", "C:\\"},
      {"\\\\srv\\share\\x", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"\\\\srv", ""},
      {"\\\\srv\\", "\\\\srv\\"},
      {"dir\\x", ""},
      {"\\x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    char dest[kPathCapacity] = "garbage";
    RootOf(c.path, dest);
    EXPECT_STREQ(dest, c.root) << c.path;
  }
}

// The number after the last semicolon counts. The wide name, which may be null, is consulted when
// the narrow one yields none: "a;x" with "a;5" gives 5, but "a;2" with "a;5" stays 2.
TEST(VersionSuffixOf, NarrowFirstThenWide) {
  struct {
    const char* narrow;
    const char16_t* wide;
    int number;
  } const cases[] = {
      {"a;3", nullptr, 3}, {"a", nullptr, 0},  {"a;1;12", nullptr, 12}, {"a;x", u"a;5", 5},
      {"a", u"a;5", 5},    {"a;2", u"a;5", 2}, {"a;0", u"a", 0},        {"a;", u"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionSuffixOf(c.narrow, c.wide), c.number) << c.narrow;
}

TEST(ToBackslashes, InPlaceOrIntoDestination) {
  char text[kPathCapacity] = "a/b\\c/";
  EXPECT_EQ(ToBackslashes(text, nullptr, 0), text);
  EXPECT_STREQ(text, "a\\b\\c\\");

  char source[] = "x/y";
  char dest[8] = "garbage";
  EXPECT_EQ(ToBackslashes(source, dest, sizeof dest), dest);
  EXPECT_STREQ(dest, "x\\y");
  EXPECT_STREQ(source, "x/y");

  // Exactly one element short: the terminator would not fit.
  char tooLong[] = "abcd/fgh";
  char small[8] = "garbage";
  ToBackslashes(tooLong, small, sizeof small);
  // A destination that is too small ends up empty rather than holding a truncated path, which
  // could name another file.
  EXPECT_STREQ(small, "");
  EXPECT_STREQ(tooLong, "abcd/fgh");
}

TEST(ToBackslashes, LeavesTrailBytesAlone) {
  LeadByteScope scope(true);
  char text[] = "\x81/a/";
  ToBackslashes(text, nullptr, 0);
  EXPECT_STREQ(text, "\x81/a\\");
}

// Components are judged one by one, not by where the path ends up: "sub/../x" is refused though it
// would resolve inside. Dots within a longer name are fine, and a colon is refused for drives and
// streams alike.
TEST(StaysInside, RefusesEveryWayOutOfTheFolder) {
  const struct {
    const char* name;
    bool inside;
  } cases[] = {
      {"*.*", true},
      {"sub\\*.tmp", true},
      {"a/b", true},
      {".hidden", true},
      {"a..b", true},
      {"", false},
      {"..", false},
      {"..\\*.*", false},
      {"sub\\..\\..\\x", false},
      {"sub/../x", false},
      {".. \\x", false},  // Windows drops the blank: ".."
      {"...\\x", false},
      {".\\x", false},
      {"sub\\", true},  // empty components name nothing new
      {"a\\\\b", true},
      {"\\Windows\\*", false},
      {"/etc", false},
      {"C:\\x", false},
      {"C:x", false},
      {"file:stream", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StaysInside(c.name), c.inside) << c.name;
}

}  // namespace
