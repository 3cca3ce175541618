/*
 * Runs names through AdvanceVolumeName and compares the whole buffer with the expected next volume
 * name. A table covers single steps in both naming styles, two long runs feed each result into the
 * next call, and names near the buffer's limit test the refusal. The last test checks
 * VolumeNumberDigit alone, which finds the character that counting starts from.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/volume_name.h"

namespace {

struct VolumeCase {
  const char* name;
  bool oldStyle;
  const char* next;
};

const VolumeCase kVolumeCases[] = {
    // New style: the volume number inside the name counts up.
    {"arc.part1.exe", false, "arc.part2.kez"},
    {"arc.part09.kez", false, "arc.part10.kez"},
    {"arc.part99.kez", false, "arc.part100.kez"},
    {"arc.part9.kez", false, "arc.part10.kez"},
    {"arc.part07.kez", false, "arc.part08.kez"},
    {"arc.part1.SFX", false, "arc.part2.kez"},
    {"9.kez", false, "10.kez"},
    {"arc.part1.", false, "arc.part2.kez"},
    {"arc.part1", false, "arc.part2"},  // ".part1" is the extension and stays
    // A second digit group in the segment before the last digits counts.
    {"arc.part1x2.kez", false, "arc.part2x2.kez"},
    // Folders keep their digits and their dots.
    {"C:\\disk2\\arc.part1.kez", false, "C:\\disk2\\arc.part2.kez"},
    {"C:\\v1.0\\arc.part9.exe", false, "C:\\v1.0\\arc.part10.kez"},
    {"D:\\set2\\setup.kez", false, "D:\\set2\\tetup.kez"},
    // Old style: the extension is the number.
    {"arc.exe", true, "arc.k00"},
    {"arc.k00", true, "arc.k01"},
    {"arc.k09", true, "arc.k10"},
    {"arc.k99", true, "arc.l00"},
    {"arc.999", true, "arc.A00"},
    {"arc", true, "arc.k00"},
    {"arc.", true, "arc.k00"},
    {"ARC.EXE", true, "ARC.k00"},
    {"arc.r5", true, "arc.r00"},
    {"arc.part1.kez", true, "arc.part1.k00"},
    {"C:\\d.1\\arc.sfx", true, "C:\\d.1\\arc.k00"},
};

TEST(AdvanceVolumeName, Table) {
  for (const VolumeCase& c : kVolumeCases) {
    // The name is edited in place and may grow, as from part99 to part100, so it needs a writable
    // buffer of full size.
    char name[kPathCapacity];
    std::strcpy(name, c.name);
    EXPECT_TRUE(AdvanceVolumeName(name, c.oldStyle));
    EXPECT_STREQ(name, c.next) << c.name << (c.oldStyle ? " old style" : " new style");
  }
}

TEST(AdvanceVolumeName, ASequenceOfVolumes) {
  char name[kPathCapacity] = "arc.part1.exe";
  for (int i = 0; i < 120; i++) ASSERT_TRUE(AdvanceVolumeName(name, false));
  EXPECT_STREQ(name, "arc.part121.kez");
  std::strcpy(name, "arc.exe");
  // The first call only turns .exe into .k00; the other 100 count up to k99 and carry into l00.
  for (int i = 0; i < 101; i++) ASSERT_TRUE(AdvanceVolumeName(name, true));
  EXPECT_STREQ(name, "arc.l00");
}

TEST(AdvanceVolumeName, RefusesANameThatCouldOutgrowItsBuffer) {
  std::string longest(kPathCapacity - 1 - 5, 'a');
  char name[kPathCapacity];
  std::strcpy(name, longest.c_str());
  EXPECT_TRUE(AdvanceVolumeName(name, false));
  EXPECT_EQ(std::strlen(name), kPathCapacity - 1 - 1u);  // ".kez" and a counted first letter

  // Adding ".kez" alone would just fit, but counting up all nines needs one more digit, which
  // leaves no room for the terminator. The refused name must stay unchanged.
  std::string tooLong(kPathCapacity - 1 - 4, '9');
  std::strcpy(name, tooLong.c_str());
  EXPECT_FALSE(AdvanceVolumeName(name, false));
  EXPECT_EQ(std::string(name), tooLong);
}

TEST(VolumeNumberDigit, PicksTheCountingDigit) {
  struct {
    const char* name;
    // Counted from the start of the whole string, folder included. Without a digit it is the first
    // letter of the name part, which is why "setup" advances to "tetup".
    long offset;
  } const cases[] = {
      {"arc.part07.kez", 9}, {"arc.part1x2.kez", 8},
      {"a1b2", 3},           {"abc", 0},
      {"x\\abc", 2},         {"1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(VolumeNumberDigit(c.name) - c.name, c.offset) << c.name;
}

}  // namespace
