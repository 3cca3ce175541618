// Times, directories, attributes and scans; the operations on names run in
// a fresh temporary folder per test.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Uses EXPECT rather than ASSERT because a gtest ASSERT returns without a value and so cannot
// stand in a function that returns a string. A failed conversion is therefore reported, and the
// test runs on with whatever the buffer holds.
std::u16string Wide(const std::string& utf8) {
  wchar16 buffer[kPathCapacity];
  EXPECT_TRUE(AnsiToWide(utf8.c_str(), buffer, kPathCapacity));
  return std::u16string(buffer);
}

// Prints the remainder after a plus sign, so two records that differ only below the second still
// look different in a failure message. The stamp 0x5A2E6B5A decodes to a record shown as
// "2025-01-14 13:26:52+0".
std::string Show(const TimeRecord& t) {
  char text[64];
  std::snprintf(text, sizeof(text), "%u-%02u-%02u %02u:%02u:%02u+%u", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.remainder);
  return text;
}

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // no longer be valid once the variable changes.
    const char* old = std::getenv("TZ");
    hadZone = old != nullptr;
    if (hadZone) oldZone = old;
    setenv("TZ", zone, 1);
    // The C library keeps its own idea of the zone. tzset makes it read TZ again, so local time
    // conversions from here on use the new zone.
    tzset();
  }
  ~ZoneGuard() {
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed again instead of being set to an empty string.
    if (hadZone)
      setenv("TZ", oldZone.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Tells an unset TZ from an empty one, which oldZone alone could not do.
  bool hadZone;
  std::string oldZone;
};

// The stamp packs, from the top bit down, 7 bits of years since 1980, 4 of month, 5 of day, 5 of
// hour, 6 of minute and 5 of second in steps of two. In 0x5A2E6B5A these read 45, 1, 14, 13, 26
// and 26, which gives 2025-01-14 13:26:52.
TEST(DosStamp, DecodesEveryFieldAsStored) {
  struct Case {
    u32 stamp;
    TimeRecord expected;
  };
  const Case cases[] = {
      {0, {1980, 0, 0, 0, 0, 0, 0}},
      {0x00210000, {1980, 1, 1, 0, 0, 0, 0}},
      {0x5A2E6B5A, {2025, 1, 14, 13, 26, 52, 0}},
      {0xFFFFFFFF, {2107, 15, 31, 31, 63, 62, 0}},  // invalid fields are not corrected
  };
  for (const Case& c : cases) {
    TimeRecord t;
    // The stamp holds nothing finer than two seconds, so decoding has to clear the remainder
    // itself. The 99 would show up in the comparison if it were left alone.
    t.remainder = 99;
    TimeFromDosStamp(&t, c.stamp);
    EXPECT_TRUE(TimesEqual(t, c.expected)) << std::hex << c.stamp << ": " << Show(t);
  }
}

// A date outside 1980 to 2107 becomes the nearest end of the range as a whole, while inside it
// each field is limited on its own: 30 February 2024 becomes the 29th, month 13 becomes 12, and
// 25:61:75 becomes 23:59:58. Year 0 means no time and gives stamp 0 whatever the other fields
// hold.
TEST(DosStamp, EncodingClampsWhatDoesNotFit) {
  const u32 kEarliest = 0x00210000;  // 1980-01-01 00:00:00
  const u32 kLatest = 0xFF9FBF7D;    // 2107-12-31 23:59:58
  struct Case {
    const char* what;
    TimeRecord record;
    u32 stamp;
  };
  const Case cases[] = {
      {"plain", {2025, 1, 14, 13, 26, 52, 0}, 0x5A2E6B5A},
      {"odd second rounds down", {2025, 1, 14, 13, 26, 53, 9999999}, 0x5A2E6B5A},
      {"no time", {0, 5, 5, 5, 5, 5, 0}, 0},
      {"before 1980", {1970, 6, 1, 12, 0, 0, 0}, kEarliest},
      {"after 2107", {2200, 1, 1, 0, 0, 0, 0}, kLatest},
      {"latest", {2107, 12, 31, 23, 59, 59, 0}, kLatest},
      {"30 February, leap year", {2024, 2, 30, 0, 0, 0, 0}, 0x585D0000},
      {"29 February, common year", {2023, 2, 29, 0, 0, 0, 0}, 0x565C0000},
      {"month 0 and day 0", {1980, 0, 0, 0, 0, 0, 0}, kEarliest},
      {"month 13", {1980, 13, 1, 0, 0, 0, 0}, 0x01810000},
      {"hour, minute, second too large", {1980, 1, 1, 25, 61, 75, 0}, 0x0021BF7D},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeToDosStamp(c.record), c.stamp) << c.what << std::hex;
}

// Only valid dates come back unchanged, because encoding clamps and decoding does not: month 0
// decodes as 0 but encodes as 1.
TEST(DosStamp, ValidStampsRoundTrip) {
  // Both ends of the year range, with leap years in between. 2107 is a common year, so the last
  // day of February is tried as 28 as well as 29.
  const u32 years[] = {1980, 2000, 2024, 2107};
  for (u32 year : years)
    for (u32 month = 1; month <= 12; month++)
      for (u32 day : {1u, 28u, DaysInMonth(year, month)})
        for (u32 hms : {0u, 1u}) {
          // The seconds field counts pairs, so 29 stands for 58 seconds. With hms set, the low
          // half is 0xBF7D, or 23:59:58, the largest valid time a stamp can hold.
          u32 stamp = (year - 1980) << 25 | month << 21 | day << 16 |
                      (hms ? 23u << 11 | 59u << 5 | 29u : 0u);
          TimeRecord t;
          TimeFromDosStamp(&t, stamp);
          ASSERT_EQ(TimeToDosStamp(t), stamp) << Show(t);
        }
}

TEST(Calendar, LeapYearsMonthLengthsAndValidity) {
  struct Leap {
    u32 year;
    bool leap;
  };
  // Covers the century rule: 1900 divides by 100 but not by 400 and is a common year, while 2000
  // divides by 400 and is a leap year.
  for (Leap c : {Leap{1900, false}, Leap{2000, true}, Leap{2024, true}, Leap{2023, false}})
    EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;

  struct Month {
    u32 year, month, days;
  };
  // A month outside 1 to 12 has 0 days rather than being an error, so no day number can fit in it.
  for (Month c : {Month{2024, 2, 29}, Month{1900, 2, 28}, Month{2023, 4, 30}, Month{2023, 12, 31},
                  Month{2023, 0, 0}, Month{2023, 13, 0}})
    EXPECT_EQ(DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;

  struct Validity {
    TimeRecord record;
    bool valid;
  };
  // The earliest valid year is 1601, where file times start counting. The remainder counts units
  // of 100 ns, so 9999999 is the last one within a second and 10000000 would already be the next
  // second.
  const Validity cases[] = {
      {{2024, 2, 29, 23, 59, 59, 9999999}, true}, {{1601, 1, 1, 0, 0, 0, 0}, true},
      {{1600, 12, 31, 0, 0, 0, 0}, false},        {{2023, 2, 29, 0, 0, 0, 0}, false},
      {{2023, 0, 1, 0, 0, 0, 0}, false},          {{2023, 1, 0, 0, 0, 0, 0}, false},
      {{2023, 1, 1, 24, 0, 0, 0}, false},         {{2023, 1, 1, 0, 60, 0, 0}, false},
      {{2023, 1, 1, 0, 0, 60, 0}, false},         {{2023, 1, 1, 0, 0, 0, 10000000}, false},
  };
  for (const Validity& c : cases) EXPECT_EQ(TimeIsValid(c.record), c.valid) << Show(c.record);
}

// File times count 100 ns units since 1601-01-01 UTC, while the records hold local time. One
// second and 5 units after the Unix epoch therefore adds 10000005. Each case is checked in both
// directions.
TEST(FileTimes, ConvertBetweenLocalAndUtc) {
  const u64 kUnixEpoch = 116444736000000000;  // 1970-01-01 00:00:00 UTC
  struct Case {
    const char* zone;
    TimeRecord local;
    u64 utc;
  };
  // The 1601 case uses a remainder of 1 because a file time of 0 is what an invalid record
  // converts to.
  const Case cases[] = {
      {"UTC", {1970, 1, 1, 0, 0, 0, 0}, kUnixEpoch},
      {"UTC", {1601, 1, 1, 0, 0, 0, 1}, 1},
      {"UTC", {1970, 1, 1, 0, 0, 1, 5}, kUnixEpoch + 10000005},
      // POSIX zone names count west as positive: UTC-2 is two hours east.
      {"UTC-2", {1970, 1, 1, 2, 0, 0, 0}, kUnixEpoch},
      {"UTC+5", {1969, 12, 31, 19, 0, 0, 0}, kUnixEpoch},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so the previous zone is back in place before the next one is set.
    ZoneGuard zone(c.zone);
    EXPECT_EQ(TimeToFileTime(c.local), c.utc) << c.zone << " " << Show(c.local);
    TimeRecord back;
    TimeFromFileTime(&back, c.utc);
    EXPECT_TRUE(TimesEqual(back, c.local)) << c.zone << " " << Show(back);
  }
}

// Needs no fixed zone, since both directions apply the same one. The records try a leap day, the
// last 100 ns unit of a year, and the first second that a signed 32-bit count, read as UTC, cannot
// hold.
TEST(FileTimes, LocalTimesRoundTripInTheCurrentZone) {
  const TimeRecord records[] = {
      {2024, 2, 29, 12, 34, 56, 1234567},
      {1999, 12, 31, 23, 59, 59, 9999999},
      {2038, 1, 19, 3, 14, 8, 0},  // past 32-bit time_t
  };
  for (const TimeRecord& r : records) {
    TimeRecord back;
    TimeFromFileTime(&back, TimeToFileTime(r));
    EXPECT_TRUE(TimesEqual(back, r)) << Show(r) << " came back as " << Show(back);
  }
}

// Month 0 and 30 February convert to 0 instead of being corrected, unlike in a DOS stamp, where
// they are clamped.
TEST(FileTimes, InvalidRecordsConvertToZeroAndCompareAsNoTime) {
  // A record left at its defaults stands for no time, and its number is 0.
  TimeRecord none;
  TimeRecord monthZero{2020, 0, 1, 0, 0, 0, 0};
  TimeRecord feb30{2020, 2, 30, 0, 0, 0, 0};
  EXPECT_EQ(TimeToFileTime(monthZero), 0u);
  EXPECT_EQ(TimeToFileTime(feb30), 0u);
  EXPECT_EQ(TimeAsNumber(none), 0u);

  TimeRecord a{2020, 5, 1, 10, 0, 0, 0};
  TimeRecord aLater = a;
  aLater.remainder = 1;
  struct Case {
    const TimeRecord *x, *y;
    bool newer, newerOrEqual;
  };
  // aLater is ahead by a single 100 ns unit, so the comparison has to include the remainder. No
  // time ranks below a real time and equals itself, so it is never newer but does pass
  // newer-or-equal against another empty record.
  const Case cases[] = {
      {&aLater, &a, true, true}, {&a, &aLater, false, false}, {&a, &a, false, true},
      {&none, &a, false, false}, {&a, &none, true, true},     {&none, &none, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeIsNewer(*c.x, *c.y), c.newer) << Show(*c.x) << " vs " << Show(*c.y);
    EXPECT_EQ(TimeIsNewerOrEqual(*c.x, *c.y), c.newerOrEqual) << Show(*c.x) << " vs " << Show(*c.y);
  }
}

TEST(PlainAscii, Boundaries) {
  struct Case {
    const char* text;
    bool plain;
  };
  // Plain runs from the space, 0x20, through 0x7f, which counts as plain; 0x1f lies just below.
  // The last literal is split because a hex escape takes in all hex digits that follow, and the
  // letter e would become part of \x9f.
  const Case cases[] = {{"", true},
                        {" ~\x7f", true},
                        {"a\x1f", false},
                        {"gr\xc3\xbc\xc3\x9f"
                         "e",
                         false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainAscii(c.text), c.plain) << c.text;
    // The narrow and wide checks have to agree, so both get the same text.
    EXPECT_EQ(IsPlainAsciiW(Wide(c.text).c_str()), c.plain) << c.text;
  }
}

// gtest builds a new fixture object for each test, so files made in one test are never seen by
// another.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = test_files::MakeTempDir("tvx-fs"); }
  // Removing a file needs write permission on its folder, not on the file, so read-only files left
  // by a test do not stop this. Symbolic links are removed without being followed.
  void TearDown() override { fs::remove_all(dir); }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  // The stream is a temporary that closes at the end of the statement, so the full size is on disk
  // when this returns. Parent folders must exist already: an open that fails is not reported here.
  void MakeFile(const std::string& name, size_t size) const {
    std::ofstream(Path(name), std::ios::binary) << std::string(size, 'x');
  }
  // Keeps only the permission bits and drops the file type. stat follows links, so for a link this
  // would be the mode of its target.
  mode_t Mode(const std::string& name) const {
    struct stat st;
    EXPECT_EQ(stat(Path(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }

  std::string dir;
};

TEST_F(FileSystemTest, CreateOneDirTellsAMissingParent) {
  MakeFile("file", 1);
  struct Case {
    const char* path;
    int result;
  };
  // The order matters: the second "new" gives 1 because the first one has just made the folder. A
  // parent that is a regular file counts as missing, just like one that does not exist.
  const Case cases[] = {{"new", 0}, {"new", 1}, {"missing/child", 2}, {"file/child", 2}};
  for (const Case& c : cases)
    EXPECT_EQ(CreateOneDir(Path(c.path).c_str(), nullptr, 0), c.result) << c.path;
  EXPECT_TRUE(fs::is_directory(Path("new")));
}

// With skipLast the final part is taken as a file name and only the folders above it are made.
// Levels that exist already are passed over, and a trailing slash adds no further level. A
// backslash is an ordinary character in a name here, not a separator.
TEST_F(FileSystemTest, CreateDirChainMakesEveryLevel) {
  struct Case {
    const char* path;
    bool skipLast;
    bool wideOnly;
    std::vector<std::string> made;
    std::vector<std::string> notMade;
  };
  // The cases share one folder and run in order. By the time "ü/ö/ä.txt" is reached, the case
  // before it has made ü/ö, so what it adds is that existing levels are accepted and the last part
  // is left out.
  const Case cases[] = {
      {"a/b/c", false, false, {"a", "a/b", "a/b/c"}, {}},
      {"d/e/file.txt", true, false, {"d", "d/e"}, {"d/e/file.txt"}},
      {"f/g/", false, false, {"f", "f/g"}, {}},
      {"x/y/z", false, false, {"x", "x/y", "x/y/z"}, {}},  // x exists already
      {"ü/ö/ä", false, true, {"ü", "ü/ö", "ü/ö/ä"}, {}},
      {"ü/ö/ä.txt", true, true, {"ü/ö"}, {"ü/ö/ä.txt"}},
      {"back\\slash/dir", false, false, {"back\\slash", "back\\slash/dir"}, {}},
  };
  fs::create_directory(Path("x"));
  for (const Case& c : cases) {
    std::string path = Path(c.path);
    std::u16string wide = Wide(path);
    // Passing null for one form makes the call work from the other alone, so the wide cases cannot
    // succeed by way of the narrow name.
    if (c.wideOnly)
      CreateDirChain(nullptr, wide.c_str(), c.skipLast);
    else
      CreateDirChain(path.c_str(), nullptr, c.skipLast);
    for (const std::string& d : c.made)
      EXPECT_TRUE(fs::is_directory(Path(d))) << c.path << ": " << d;
    for (const std::string& d : c.notMade) EXPECT_FALSE(fs::exists(Path(d))) << c.path << ": " << d;
  }
}

// Masks follow DOS habits: case is ignored, "*.*" also matches names without a dot, and "noext.*"
// matches "noext". The folder's own "." and ".." entries are not reported, or "*" would give more
// than the five names.
TEST_F(FileSystemTest, FolderScansMatchTheMask) {
  MakeFile("Ab.txt", 3);
  MakeFile("grüße.txt", 5);
  MakeFile("c.dat", 0);
  MakeFile("noext", 1);
  fs::create_directory(Path("sub"));
  struct Case {
    const char* mask;
    std::set<std::string> names;
  };
  const std::set<std::string> all = {"Ab.txt", "grüße.txt", "c.dat", "noext", "sub"};
  const Case cases[] = {
      {"*", all},
      {"*.*", all},
      {"*.txt", {"Ab.txt", "grüße.txt"}},
      {"*.TXT", {"Ab.txt", "grüße.txt"}},
      {"?b.*", {"Ab.txt"}},
      {"noext.*", {"noext"}},
      {"gr??e.txt", {"grüße.txt"}},  // '?' is one character, not one byte
      {"*x*", {"Ab.txt", "grüße.txt", "noext"}},
      {"missing*", {}},
      {"c.dat", {"c.dat"}},
  };
  for (const Case& c : cases) {
    FolderScan scan;
    scan.SetMask(Path(c.mask).c_str());
    // A set, because the order in which a folder lists its entries is not fixed. Repeats would
    // vanish in it unnoticed, so the result of each insert is checked as well.
    std::set<std::string> names;
    FoundEntry entry;
    while (scan.NextEntry(&entry)) {
      std::string name = entry.name;
      // An ASSERT, since the next line cuts off the folder by length and would throw or give
      // nonsense on a name without that prefix.
      ASSERT_EQ(name.rfind(dir + "/", 0), 0u) << "joined to the mask's folder: " << name;
      EXPECT_TRUE(names.insert(name.substr(dir.size() + 1)).second) << "twice: " << name;
    }
    EXPECT_FALSE(scan.NextEntry(&entry)) << "a finished scan stays finished";
    EXPECT_EQ(names, c.names) << c.mask;
  }
}

TEST_F(FileSystemTest, ScanEntriesCarryTheirDetails) {
  MakeFile("Ab.txt", 3);
  MakeFile("grüße.txt", 5);
  fs::create_directory(Path("sub"));
  FolderScan scan;
  scan.SetMask(Path("*").c_str());
  FoundEntry entry;
  // The checks in the loop say nothing about entries that never turn up, so the count is compared
  // at the end.
  int seen = 0;
  while (scan.NextEntry(&entry)) {
    std::string name = fs::path(entry.name).filename().string();
    SCOPED_TRACE(name);
    seen++;
    EXPECT_EQ(entry.shortName[0], 0);
    EXPECT_EQ(entry.created.year, 0u) << "POSIX keeps no creation time";
    EXPECT_GE(entry.modified.year, 2020u);
    EXPECT_NE(entry.rawModified, 0u);
    if (name == "Ab.txt") {
      EXPECT_EQ(entry.wideName[0], 0) << "plain names carry no wide form";
      EXPECT_EQ(entry.size, 3u);
      EXPECT_FALSE(entry.isDirectory);
      EXPECT_EQ(entry.attributes, kAttrArchive);
    } else if (name == "grüße.txt") {
      // Like the narrow name, the wide one holds the whole path and not just the last part.
      EXPECT_EQ(std::u16string(entry.wideName), Wide(Path("grüße.txt")));
      EXPECT_EQ(entry.size, 5u);
    } else {
      EXPECT_EQ(name, "sub");
      EXPECT_TRUE(entry.isDirectory);
      EXPECT_EQ(entry.size, 0u);
    }
  }
  EXPECT_EQ(seen, 3);
}

TEST_F(FileSystemTest, ScansThatFindNothing) {
  // An empty mask, a folder that does not exist, and a path with no name after the slash. Each
  // simply ends the scan at once, and a second call gives the same answer.
  const std::string masks[] = {"", Path("missing/*"), Path("sub/")};
  fs::create_directory(Path("sub"));
  for (const std::string& mask : masks) {
    FolderScan scan;
    scan.SetMask(mask.c_str());
    FoundEntry entry;
    EXPECT_FALSE(scan.NextEntry(&entry)) << mask;
    EXPECT_FALSE(scan.NextEntry(&entry)) << mask;
  }
}

// The name is taken literally: "*.txt" finds nothing although a.txt is there.
TEST_F(FileSystemTest, LookUpFileFindsExactlyOneName) {
  MakeFile("a.txt", 4);
  fs::create_directory(Path("sub"));
  MakeFile("ü.txt", 2);
  struct Case {
    std::string name;
    bool wideOnly;
    bool found;
    bool directory;
  };
  const Case cases[] = {
      {Path("a.txt"), false, true, false},  {Path("sub"), false, true, true},
      {Path("ü.txt"), true, true, false},   {Path("missing"), false, false, false},
      {Path("*.txt"), false, false, false},  // wildcards are not looked up
  };
  for (const Case& c : cases) {
    std::u16string wide = Wide(c.name);
    FoundEntry entry;
    bool found = c.wideOnly ? LookUpFile(nullptr, wide.c_str(), &entry)
                            : LookUpFile(c.name.c_str(), nullptr, &entry);
    ASSERT_EQ(found, c.found) << c.name;
    if (!found) continue;
    // This also holds for the case looked up by its wide form alone, so the narrow name in the
    // entry is filled in by converting back.
    EXPECT_EQ(std::string(entry.name), c.name);
    EXPECT_EQ(entry.isDirectory, c.directory) << c.name;
  }
}

TEST_F(FileSystemTest, AttributesMapToPermissions) {
  MakeFile("f", 1);
  fs::create_directory(Path("d"));
  std::string f = Path("f"), d = Path("d");
  EXPECT_EQ(ReadAttributes(Path("missing").c_str(), nullptr), kNoAttributes);
  EXPECT_FALSE(NameExists(Path("missing").c_str(), nullptr));
  EXPECT_FALSE(WriteAttributes(Path("missing").c_str(), nullptr, 0));
  EXPECT_EQ(ReadAttributes(f.c_str(), nullptr), kAttrArchive);
  EXPECT_EQ(ReadAttributes(d.c_str(), nullptr), kAttrDirectory);

  // Sets a known mode first, because the one a new file gets depends on the umask. Read-only then
  // clears all write bits, 0664 to 0444, and hidden leaves no trace, as the next read shows.
  chmod(f.c_str(), 0664);
  ASSERT_TRUE(WriteAttributes(f.c_str(), nullptr, kAttrReadOnly | kAttrHidden));
  EXPECT_EQ(Mode("f"), 0444u);
  EXPECT_EQ(ReadAttributes(f.c_str(), nullptr), kAttrArchive | kAttrReadOnly);
  // Gives write permission back to the owner only, so the mode ends as 0644 and the group's write
  // bit from 0664 is not restored.
  ASSERT_TRUE(ResetAttributes(f.c_str(), nullptr));
  EXPECT_EQ(Mode("f"), 0644u);
  ASSERT_TRUE(WriteAttributes(f.c_str(), nullptr, 0));
  EXPECT_EQ(Mode("f"), 0644u) << "a writable file stays as it is";

  mode_t dirMode = Mode("d");
  EXPECT_TRUE(WriteAttributes(d.c_str(), nullptr, kAttrReadOnly));
  EXPECT_EQ(Mode("d"), dirMode) << "read-only means nothing for a folder";

  ASSERT_EQ(symlink("f", Path("link").c_str()), 0);
  // The target does not exist, yet the link has attributes of its own and must not read as
  // kNoAttributes.
  ASSERT_EQ(symlink("gone", Path("dangling").c_str()), 0);
  EXPECT_EQ(ReadAttributes(Path("link").c_str(), nullptr), kAttrReparsePoint | kAttrArchive);
  EXPECT_EQ(ReadAttributes(Path("dangling").c_str(), nullptr), kAttrReparsePoint | kAttrArchive);

  struct Dir {
    u32 attributes;
    bool directory;
  };
  // 0x10 is the folder bit, also set in 0x31 but not in 0x20. kNoAttributes has to be told apart
  // from real attributes, or a missing name could pass for a folder.
  for (Dir c : {Dir{kNoAttributes, false}, Dir{0x10, true}, Dir{0x20, false}, Dir{0x31, true}})
    EXPECT_EQ(AttrIsDirectory(c.attributes), c.directory) << std::hex << c.attributes;
}

TEST_F(FileSystemTest, FindLinkOnPathNamesTheFirstLinkBelowTheCurrentFolder) {
  fs::create_directories(Path("real/deeper"));
  MakeFile("real/f", 1);
  fs::create_directory_symlink("real", Path("dlink"));
  fs::create_directory_symlink("dlink", Path("real/back"));
  fs::create_symlink("real/f", Path("flink"));
  fs::create_symlink("gone", Path("dangling"));
  // The names are relative: the current folder is the destination.
  const fs::path home = fs::current_path();
  // The current folder belongs to the whole process. The checks from here on are EXPECTs, which do
  // not leave the test early, so a failed one still reaches the line that restores it.
  fs::current_path(dir);
  struct Case {
    const char* name;
    bool skipLast;
    const char* link;  // null: none found
  };
  // The result is the path up to and including the first link, spelled as it was given, so
  // "real//back/x" yields "real//back". With skipLast the last part is not examined, which is why
  // "dlink" alone then finds none. A link counts even if its target is gone, and below a missing
  // folder there is nothing to find.
  const Case cases[] = {
      {"real/deeper/new.txt", false, nullptr},
      {"missing/dlink/x", false, nullptr},
      {"dlink/x.txt", true, "dlink"},
      {"dlink", false, "dlink"},
      {"dlink", true, nullptr},
      {"flink", false, "flink"},
      {"flink", true, nullptr},
      {"real/back/deeper/x", true, "real/back"},
      {"real//back/x", true, "real//back"},
      {"dangling/x", true, "dangling"},
      {"real/f/x", true, nullptr},
  };
  for (const Case& c : cases) {
    char link[kPathCapacity] = "";
    EXPECT_EQ(FindLinkOnPath(c.name, nullptr, c.skipLast, link), c.link != nullptr)
        << c.name << " " << c.skipLast;
    if (c.link) EXPECT_STREQ(link, c.link) << c.name;
  }
  char link[kPathCapacity] = "";
  EXPECT_TRUE(FindLinkOnPath(nullptr, Wide("real/back/ü").c_str(), true, link));
  EXPECT_STREQ(link, "real/back") << "the wide form alone";
  // Must come before TearDown deletes the folder, or later tests would start in a current folder
  // that no longer exists.
  fs::current_path(home);
}

TEST_F(FileSystemTest, RemoveLinkTakesTheLinkNeverItsTarget) {
  fs::create_directory(Path("real"));
  MakeFile("real/f", 1);
  fs::create_directory_symlink("real", Path("dlink"));
  fs::create_symlink("real/f", Path("flink"));
  EXPECT_TRUE(RemoveLink(Path("dlink").c_str(), nullptr));
  EXPECT_TRUE(RemoveLink(Path("flink").c_str(), nullptr));
  // symlink_status looks at the link itself, where a plain exists would follow it and answer for
  // the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("dlink"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("flink"))));
  EXPECT_TRUE(fs::exists(Path("real/f")));
  EXPECT_FALSE(RemoveLink(Path("real/f").c_str(), nullptr)) << "no link";
  EXPECT_FALSE(RemoveLink(Path("real").c_str(), nullptr)) << "no link";
  EXPECT_TRUE(fs::exists(Path("real/f")));
}

TEST_F(FileSystemTest, RemoveFileDeletesFilesOnly) {
  MakeFile("f", 1);
  fs::create_directory(Path("d"));
  EXPECT_TRUE(RemoveFile(Path("f").c_str(), nullptr));
  EXPECT_FALSE(fs::exists(Path("f")));
  EXPECT_FALSE(RemoveFile(Path("f").c_str(), nullptr));
  // A folder is refused even when it is empty, as this one is.
  EXPECT_FALSE(RemoveFile(Path("d").c_str(), nullptr));
  MakeFile("ü", 1);
  EXPECT_TRUE(RemoveFile(nullptr, Wide(Path("ü")).c_str()));
  EXPECT_FALSE(fs::exists(Path("ü")));
}

TEST_F(FileSystemTest, StampTimesByNameKeepsReadOnly) {
  fs::create_directory(Path("d"));
  MakeFile("ro", 1);
  chmod(Path("ro").c_str(), 0444);
  // The final 8 is 800 ns, so a stamp that kept only whole seconds would fail the comparison
  // below.
  TimeRecord modified{2019, 3, 4, 5, 6, 7, 8};
  TimeRecord accessed{2020, 1, 1, 0, 0, 0, 0};
  TimeRecord none;
  for (const char* name : {"d", "ro"}) {
    std::string path = Path(name);
    StampTimesByName(path.c_str(), &modified, &modified, &accessed);
    // An empty record and a null pointer both mean leave this time alone, so the values from the
    // first call must survive.
    StampTimesByName(path.c_str(), &none, nullptr, nullptr);  // changes nothing
    FoundEntry entry;
    ASSERT_TRUE(LookUpFile(path.c_str(), nullptr, &entry)) << name;
    EXPECT_TRUE(TimesEqual(entry.modified, modified)) << name << " " << Show(entry.modified);
    EXPECT_TRUE(TimesEqual(entry.accessed, accessed)) << name << " " << Show(entry.accessed);
  }
  // Setting times must not leave the file writable.
  EXPECT_EQ(Mode("ro"), 0444u);
}

// Works on the text alone, so "/no/such/dir/.." resolves although none of it exists. A ".." at the
// root stays at the root, repeated slashes collapse, and a trailing slash is kept.
TEST_F(FileSystemTest, ExpandFullPathResolvesDotsByText) {
  std::string cwd = fs::current_path().string();
  struct Case {
    std::string name, full;
  };
  const Case cases[] = {
      {"/a/./b//c", "/a/b/c"},
      {"/a/b/../c/", "/a/c/"},
      {"/a/../..", "/"},
      {"/", "/"},
      {"rel", cwd + "/rel"},
      {"rel/x/../y", cwd + "/rel/y"},
      {"/no/such/dir/..", "/no/such"},
  };
  for (const Case& c : cases) {
    char dest[kPathCapacity];
    ExpandFullPath(c.name.c_str(), dest);
    EXPECT_EQ(std::string(dest), c.full) << c.name;
    char inPlace[kPathCapacity];
    std::snprintf(inPlace, sizeof(inPlace), "%s", c.name.c_str());
    // Source and destination may be the same buffer. "rel" is the telling case: the result is
    // longer than the input, and the current folder lands where the name still stood, so the name
    // has to be saved before anything is written.
    ExpandFullPath(inPlace, inPlace);
    EXPECT_EQ(std::string(inPlace), c.full) << c.name << " in place";
  }
}

}  // namespace
