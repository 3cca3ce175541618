#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lead_byte_scope.h"
#include "platform/safe_name.h"

namespace {

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The narrow cleaner in its three forms (separate destination, the path as
// destination, in place without one) must agree; so must the wide one.
std::string StripNarrow(const std::string& input) {
  char path[kPathCapacity];
  std::strcpy(path, input.c_str());
  char dest[kPathCapacity];
  std::memset(dest, 'x', sizeof dest);
  EXPECT_EQ(StripUnsafePrefix(path, dest), dest);
  EXPECT_EQ(std::string(path), input) << "a separate destination leaves the path alone";

  char same[kPathCapacity];
  std::strcpy(same, input.c_str());
  EXPECT_EQ(StripUnsafePrefix(same, same), same);
  EXPECT_STREQ(same, dest) << input;

  char inPlace[kPathCapacity];
  std::strcpy(inPlace, input.c_str());
  char* at = StripUnsafePrefix(inPlace, nullptr);
  EXPECT_TRUE(at >= inPlace && at <= inPlace + input.size()) << input;
  EXPECT_STREQ(at, dest) << input;
  return dest;
}

std::u16string StripWide(const std::u16string& input) {
  wchar16 path[kPathCapacity];
  std::memcpy(path, input.c_str(), (input.size() + 1) * sizeof(wchar16));
  wchar16 dest[kPathCapacity];
  EXPECT_EQ(StripUnsafePrefixW(path, dest), dest);
  wchar16 inPlace[kPathCapacity];
  std::memcpy(inPlace, input.c_str(), (input.size() + 1) * sizeof(wchar16));
  EXPECT_EQ(std::u16string(StripUnsafePrefixW(inPlace, nullptr)), std::u16string(dest));
  return dest;
}

struct StripCase {
  const char* input;
  const char* clean;
};

// Ordinary names keep their form; everything else ends up inside the
// destination or empty.
const StripCase kStripCases[] = {
    {"dir\\file", "dir\\file"},
    {"a/b\\c", "a/b\\c"},
    {".hidden", ".hidden"},
    {"..x", "..x"},
    {"  x", "  x"},
    {"a b\\c d", "a b\\c d"},
    // A colon would name a stream or an index on NTFS.
    {"a\\b:c", "a\\b_c"},
    {"ads.txt:evil_stream", "ads.txt_evil_stream"},
    {"dir::$INDEX_ALLOCATION\\x", "dir__$INDEX_ALLOCATION\\x"},
    {"f:st:$DATA", "st_$DATA"},
    {"a\\C:x", "a\\C_x"},
    {"x\\:", "x\\_"},
    {"console", "console"},
    {"NULL", "NULL"},
    {"COM", "COM"},
    {"COM10", "COM10"},
    // Drives and roots.
    {"C:\\dir\\file", "dir\\file"},
    {"C:x", "x"},
    {"C:/x", "x"},
    {"c:c:c:x", "x"},
    {"\\x", "x"},
    {"/etc/passwd", "etc/passwd"},
    {"\\", ""},
    {"", ""},
    {"\\\\server\\share\\a\\b", "a\\b"},
    {"\\\\server\\share", "server\\share"},
    {"\\\\srv", "srv"},
    {"//srv/share/x", "srv/share/x"},
    {"\\\\?\\C:\\x", "x"},
    {"\\\\.\\C:\\x", "x"},
    {"\\\\.\\PhysicalDrive0", "PhysicalDrive0"},
    {"\\\\?\\UNC\\srv\\share\\x", "srv\\share\\x"},
    // Parent steps, anywhere.
    {"..\\..\\x", "x"},
    {"..\\..\\..\\windows\\system32", "windows\\system32"},
    {"a\\..\\b", "b"},
    {"a\\..\\..\\b", "b"},
    {"a/../b", "b"},
    {"a/..\\b", "b"},
    {"C:..\\x", "x"},
    {"C:\\..\\..\\x", "x"},
    {"./a", "a"},
    {"..", ""},
    {"a\\..", "a"},
    // Dots and blanks that Windows drops: "..." climbs two levels on
    // Windows 9x, ".. " reads as "..".
    {"...", ""},
    {"...\\x", "x"},
    {"x\\...", "x"},
    {"a\\...\\b", "a\\b"},
    {"a\\.. \\b", "a\\b"},
    {".. \\x", "x"},
    {"dir/ ./x", "dir/x"},
    {"a\\.\\b", "a\\b"},
    {"a. \\b.", "a\\b"},
    {"x..", "x"},
    {"a\\\\b", "a\\b"},
    {"dir\\", "dir"},
    // A first component that goes away must not bring a drive to the front.
    {" \\C:\\x", "x"},
    {". .\\C:x", "x"},
    // Devices.
    {"CON", "CO_"},
    {"con.", "co_"},
    {"dir\\nul.txt", "dir\\nu_.txt"},
    {"Aux .log", "Au_ .log"},
    {"x\\prn\\y", "x\\pr_\\y"},
    {"COM1", "CO_1"},
    {"lpt9.x", "lp_9.x"},
    {"LPT0", "LP_0"},
    {"CONIN$", "CO_IN$"},
    {"conout$.x", "co_out$.x"},
    {"clock$", "cl_ck$"},
    {"con:stream", "co__stream"},
};

TEST(StripUnsafePrefix, Table) {
  for (const StripCase& c : kStripCases) {
    EXPECT_EQ(StripNarrow(c.input), c.clean) << c.input;
    EXPECT_EQ(StripWide(Widen(c.input)), Widen(c.clean)) << c.input;
  }
}

TEST(StripUnsafePrefix, SuperscriptPortDigits) {
  EXPECT_EQ(StripNarrow("COM\xB9"), "CO_\xB9");                  // Western code page byte
  EXPECT_EQ(StripNarrow("LPT\xC2\xB2.txt"), "LP_\xC2\xB2.txt");  // UTF-8
  EXPECT_EQ(StripNarrow("COM\xB9x"), "COM\xB9x");
  EXPECT_EQ(StripWide(u"COM\u00B9"), u"CO_\u00B9");
  EXPECT_EQ(StripWide(u"lpt\u00B3.a"), u"lp_\u00B3.a");
  EXPECT_EQ(StripWide(u"COM\u2074"), u"COM\u2074");
}

TEST(StripUnsafePrefix, DoubleByteNames) {
  struct {
    const char* input;
    bool dbcs;
    const char* clean;
  } const cases[] = {
      // A trail byte equal to '\' is no separator for the components...
      {"a\x81\\b", true, "a\x81\\b"},
      {"a\x81\\ ", true, "a\x81\\"},
      {"a\x81\\ ", false, "a\x81"},
      {"x\\\x81.", true, "x\\\x81."},
      {"x\\\x81.", false, "x\\\x81"},
      // ...but still counts for the parent-step cut, which only cuts more.
      {"\x81\\..\\x", true, "x"},
      // A colon after a lead byte is taken as a drive all the same.
      {"\x81:\\x", true, "x"},
  };
  for (const auto& c : cases) {
    LeadByteScope scope(c.dbcs);
    EXPECT_EQ(StripNarrow(c.input), c.clean) << c.input << " dbcs=" << c.dbcs;
  }
}

TEST(StripUnsafePrefix, FullBuffers) {
  std::string climb;
  while (climb.size() + 3 <= kPathCapacity - 1) climb += "..\\";
  EXPECT_EQ(StripNarrow(climb), "");
  std::string deep;
  while (deep.size() + 2 <= kPathCapacity - 1) deep += "a\\";
  deep += "b";
  EXPECT_EQ(StripNarrow(deep), deep);
  EXPECT_EQ(StripWide(Widen(deep)), Widen(deep));
}

// What a cleaned name must be, checked independently of the cleaner: split
// at both separators, every component is a plain name that neither Windows
// nor POSIX reads as a step up, a root, a drive or a device.
std::string Unsafe(const std::string& name) {
  if (name.empty()) return "";
  if (name.size() > 1 && name[1] == ':') return "drive";
  std::vector<std::string> parts(1);
  for (char c : name) {
    if (c == '\\' || c == '/')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  for (const std::string& part : parts) {
    if (part.empty()) return "empty component";
    if (part.back() == '.' || part.back() == ' ') return "trailing dot or blank";
    std::string base = part.substr(0, part.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
      if (base == device) return "device";
    if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
        std::isdigit(base[3]))
      return "port";
  }
  return "";
}

TEST(StripUnsafePrefix, EveryCombinationOfHostilePiecesEndsInside) {
  const char* const pieces[] = {"..", ".", "...", " ",   ". .", "C:",      "\\\\",
                                "\\", "/", "x",   "con", "a.b", "\\\\?\\", ":"};
  std::vector<std::string> names = {""};
  for (int length = 1; length <= 4; length++) {
    std::vector<std::string> longer;
    for (const std::string& name : names)
      for (const char* piece : pieces) longer.push_back(name + piece);
    for (const std::string& name : longer) {
      std::string clean = StripNarrow(name);
      ASSERT_EQ(Unsafe(clean), "") << '"' << name << "\" -> \"" << clean << '"';
      ASSERT_EQ(StripNarrow(clean), clean) << "cleaning again changes \"" << clean << '"';
      ASSERT_EQ(StripWide(Widen(name)), Widen(clean)) << name;
    }
    names = std::move(longer);
  }
}

TEST(NameIsSafe, Table) {
  struct {
    const char* name;
    bool dbcs;
    bool safe;
  } const cases[] = {
      {"", false, false},
      {"a", false, true},
      {"dir\\file.txt", false, true},
      {"a:b", false, true},  // a drive colon
      {"C:\\x", false, true},
      {"ab:c", false, false},
      {"a\x01", false, false},
      {"a\x1f", false, false},
      {"\xE9t\xE9", false, true},  // bytes above 0x7F are not control characters
      {"a?b", false, false},
      {"a*", false, false},
      {"a<", false, false},
      {"a>", false, false},
      {"a|", false, false},
      {"a\"", false, false},
      // A control-valued trail byte is part of a character; a '|' trail
      // byte is refused all the same (that test is byte-wise).
      {"\x81\x1f", true, true},
      {"\x81\x1f", false, false},
      {"\x81|", true, false},
      {"ab\x81:", true, true},
      {"ab\x81:", false, false},
  };
  for (const auto& c : cases) {
    LeadByteScope scope(c.dbcs);
    EXPECT_EQ(NameIsSafe(c.name), c.safe) << c.name << " dbcs=" << c.dbcs;
  }
}

TEST(ReplaceBadChars, Table) {
  struct {
    const char* name;
    bool strict;
    bool dbcs;
    const char* replaced;
  } const cases[] = {
      {"a:b*c", true, false, "a:b_c"},     {"ab:c", true, false, "ab_c"},
      {"C:\\a:b", true, false, "C:\\a_b"}, {"a<b>c|d\"e?f*", true, false, "a_b_c_d_e_f_"},
      {"\x01x\x1f", true, false, "_x_"},   {"\xE9", true, false, "\xE9"},
      {"a<b*c?", false, false, "a<b_c_"},  {"ab:c", false, false, "ab_c"},
      {"\x01", false, false, "\x01"},      {"\x81?x", true, true, "\x81?x"},
      {"\x81?x", true, false, "\x81_x"},   {"ab\x81:", true, true, "ab\x81:"},
  };
  for (const auto& c : cases) {
    LeadByteScope scope(c.dbcs);
    char name[kPathCapacity];
    std::strcpy(name, c.name);
    ReplaceBadChars(name, c.strict);
    EXPECT_STREQ(name, c.replaced) << c.name << " strict=" << c.strict << " dbcs=" << c.dbcs;
  }
}

}  // namespace
