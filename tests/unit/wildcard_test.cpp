/*
 * Checks mask matching at three levels: a name against a mask, a path with folders against a mask,
 * and a path against a list of masks. WildcardMatch is tested by a table and then against
 * ReferenceMatch, a plain recursive form of the rules, on every pair built by AllStrings from two
 * small alphabets. Long inputs check that many stars still finish and that names too long for a
 * path buffer are refused.
 */
#include <gtest/gtest.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/containers.h"
#include "platform/wildcard.h"

namespace {

struct MatchCase {
  const char* mask;
  const char* name;
  bool matches;
};

const MatchCase kWildcardCases[] = {
    {"*", "", true},
    {"*", "anything.at.all", true},
    {"*.*", "readme", true},
    {"*.*", "a.b", true},
    {"*.", "readme", true},
    {"*.", "a.", true},
    {"*.", "a.b", false},
    {"abc.*", "abc", true},
    {"abc.*", "abc.d", true},
    {"abc.*", "abcd", false},
    {"a.", "a", true},
    {"*.txt", "a.b.txt", true},
    {"*.txt", "FILE.TXT", true},
    {"*.txt", "a.txt.bak", false},
    {"*.txt", "txt", false},
    {"*.t?t", "a.b.txt", true},
    {"a?c", "ac", false},
    {"a?c", "abc", true},
    {"A?C", "abc", true},
    {"a*c", "abbbc", true},
    {"a*c", "abcd", false},
    {"*b", "aab", true},
    {"*b", "aba", false},
    {"?", "", false},
    {"??", "ab", true},
    {"", "", true},
    {"", "a", false},
    {"*x*", "abc", false},
    {"*x*", "abxc", true},
};

TEST(WildcardMatch, Table) {
  for (const MatchCase& c : kWildcardCases)
    EXPECT_EQ(WildcardMatch(c.mask, c.name), c.matches) << c.mask << " vs " << c.name;
}

// The matching rules step by step as recursion over the mask, to hold the
// table-driven matcher against on every small mask and name.
bool ReferenceMatch(const char* m, const char* n) {
  for (;;) {
    if (*m == 0) return *n == 0;
    if (*m == '?') {
      if (*n == 0) return false;
      m++, n++;
      continue;
    }
    if (*m == '*') break;
    if (std::toupper(static_cast<unsigned char>(*m)) ==
        std::toupper(static_cast<unsigned char>(*n))) {
      m++, n++;
      continue;
    }
    // A dot in the mask may match the end of the name, so "a." takes "a" and "abc.*" takes "abc".
    if (*m == '.' && *n == 0) return ReferenceMatch(m + 1, n);
    return false;
  }
  m++;
  if (*m == 0) return true;
  if (*m == '.') {
    if (m[1] == '*' && m[2] == 0) return true;
    const char* dot = std::strchr(n, '.');
    // "*." takes a name without a dot, or one whose first dot is its last character.
    if (m[1] == 0) return !dot || dot[1] == 0;
    if (dot) {
      // The rest of the mask starts with a dot, so no match can begin before the name's first one.
      n = dot;
      // This comparison decides the result and is more than a shortcut: "*.a." fails on "b.a"
      // here, while the loop below would let the final dot match the end of the name.
      if (!std::strpbrk(m, "*?") && !std::strchr(dot + 1, '.'))
        return strcasecmp(m + 1, dot + 1) == 0;
    }
  }
  // Stops before the terminator, so the mask after a star is never tried on an empty rest: "a**"
  // does not match "a".
  for (; *n; n++)
    if (ReferenceMatch(m, n)) return true;
  return false;
}

std::vector<std::string> AllStrings(const std::string& alphabet, size_t maxLength) {
  std::vector<std::string> all = {""};
  // The vector grows while it is walked, shorter strings first. An index stays valid when
  // push_back reallocates; an iterator would not.
  for (size_t first = 0; first < all.size(); first++) {
    if (all[first].size() == maxLength) continue;
    for (char c : alphabet) all.push_back(all[first] + c);
  }
  return all;
}

TEST(WildcardMatch, AgreesWithTheStepwiseRulesOnAllSmallCases) {
  // This gives 781 masks and 1093 names, about 850,000 pairs. The capital B among the names also
  // exercises case folding.
  const std::vector<std::string> masks = AllStrings("ab.*?", 4);
  const std::vector<std::string> names = AllStrings("aB.", 6);
  for (const std::string& mask : masks)
    for (const std::string& name : names)
      ASSERT_EQ(WildcardMatch(mask.c_str(), name.c_str()),
                ReferenceMatch(mask.c_str(), name.c_str()))
          << '"' << mask << "\" vs \"" << name << '"';
}

TEST(WildcardMatch, ManyStarsAgainstALongName) {
  // Backtracking over every '*' would not finish on this pair.
  std::string name(1000, 'a');
  // The name must stay shorter than kPathCapacity, or this would pass because of the length limit
  // and prove nothing about the stars.
  EXPECT_FALSE(WildcardMatch("*a*a*a*a*a*a*a*b", name.c_str()));
  EXPECT_TRUE(WildcardMatch("*a*a*a*a*a*a*a*", name.c_str()));
  std::string tooLong(kPathCapacity, 'a');
  EXPECT_FALSE(WildcardMatch("*", tooLong.c_str()));
}

TEST(PathMatches, Table) {
  const MatchCase cases[] = {
      {"*", "dir\\file.dat", true},
      {"*", "dir\\sub\\file", true},
      {"*", "dir\\__KEZ_tmp.dat", false},
      {"*", "__kez_", false},
      {"*", "__ke", true},
      {"*", "__kez_dir\\file", true},  // only the name part counts
      {"__kez_x", "__kez_x", true},    // named exactly
      // The mask names the file or a folder above it.
      {"dir", "dir\\file", true},
      {"DIR", "dir\\sub\\file", true},
      {"dir", "dirx\\file", false},
      {"dir\\", "DIR\\file", true},
      {"sub\\a.txt", "sub\\a.txt", true},
      {"sub\\a.txt", "x\\sub\\a.txt", false},
      // Wildcards in the folder: the whole path is matched.
      {"d*\\*.txt", "dir\\a.txt", true},
      {"d*\\*.txt", "x\\a.txt", false},
      // Wildcards in the name: the mask's folder, or one below it.
      {"sub\\*.txt", "sub\\a.txt", true},
      {"sub\\*.txt", "sub\\deep\\a.txt", true},
      {"sub\\*.txt", "other\\a.txt", false},
      {"sub\\*.txt", "sub\\a.doc", false},
      {"*.txt", "x\\a.txt", true},
      // No wildcards: the folders must be the same.
      {"a.txt", "x\\a.txt", false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(PathMatches(c.mask, c.name), c.matches) << c.mask << " vs " << c.name;
}

TEST(SelectName, FirstMaskThatTakesTheName) {
  TextList masks;
  masks.Append("*.txt", nullptr);
  masks.Append("docs", nullptr);
  masks.Append("*", nullptr);
  bool exact = true;
  EXPECT_EQ(SelectName(masks, "a.txt", nullptr, &exact), 1);
  EXPECT_FALSE(exact);
  EXPECT_EQ(SelectName(masks, "DOCS", nullptr, &exact), 2);
  EXPECT_TRUE(exact);
  // "docs" takes this file as a folder above it, which selects the name but is not an exact match.
  EXPECT_EQ(SelectName(masks, "docs\\a.doc", nullptr, &exact), 2);
  EXPECT_FALSE(exact);
  EXPECT_EQ(SelectName(masks, "a.doc", u"a.doc", nullptr), 3);
  // Results count masks from 1, and 0 means none matched: even "*" passes over a name part that
  // begins with "__kez_".
  EXPECT_EQ(SelectName(masks, "d\\__kez_a", nullptr, &exact), 0);
}

TEST(SelectName, RefusesNamesTooLongForAPathBuffer) {
  TextList masks;
  masks.Append("*", nullptr);
  std::string longest(kPathCapacity - 1, 'a');
  std::string tooLong(kPathCapacity, 'a');
  std::u16string tooLongWide(kPathCapacity, u'a');
  EXPECT_EQ(SelectName(masks, longest.c_str(), nullptr, nullptr), 1);
  EXPECT_EQ(SelectName(masks, tooLong.c_str(), nullptr, nullptr), 0);
  // The narrow name alone would match; the wide one is refused for its own length.
  EXPECT_EQ(SelectName(masks, "a", tooLongWide.c_str(), nullptr), 0);
}

TEST(HasWildcards, WideFormWinsWhenPresent) {
  EXPECT_TRUE(HasWildcards("a*", nullptr));
  EXPECT_TRUE(HasWildcards("a", u"b?"));
  // The star in the narrow form is ignored because a wide form is given.
  EXPECT_FALSE(HasWildcards("a*", u"b"));
  EXPECT_TRUE(HasWildcards("a?", u""));
  EXPECT_FALSE(HasWildcards("dir\\a", nullptr));
  EXPECT_FALSE(HasWildcards(nullptr, nullptr));
}

}  // namespace
