/*
 * Checks how ScanSwitches cuts the program name off a command line, keeps the rest as the switch
 * tail and looks there for a silent switch. In these cases /s or -s counts in either letter case,
 * but only standing alone and outside quotes. Two further tests pin down the 1,023-byte limit of
 * the tail, which also limits the search.
 */
#include <gtest/gtest.h>

#include <string>

#include "script/switches.h"

namespace {

struct SwitchCase {
  const char* commandLine;
  const char* tail;
  int silent;
};

// A quoted program name ends at its closing quote, so a /s in its folder name is not seen; with no
// closing quote the tail is empty.
const SwitchCase kSwitchCases[] = {
    {"prog.exe /s", " /s", 1},
    {"prog.exe -s", " -s", 1},
    {"prog.exe/S", "/S", 1},
    {"prog.exe /a -s", " /a -s", 1},
    {"prog.exe   ", "", 0},
    {"prog.exe /a \"/s\"", " /a \"/s\"", 0},
    {"prog.exe /sx", " /sx", 0},
    {"prog.exe /a-s", " /a-s", 0},
    {"\"C:\\My Apps /s\\prog.exe\" /b", " /b", 0},
    {"\"C:\\My Apps\\prog.exe\" /s", " /s", 1},
    {"\"C:\\unclosed /s", "", 0},
    {"", "", 0},
    {"prog.exe", "", 0},
    {"\"prog.exe\"", "", 0},
    {"prog.exe /S /D=x", " /S /D=x", 1},
    {"prog.exe /x -S", " /x -S", 1},
    {"prog.exe a-s", " a-s", 0},
    {"prog.exe \"unclosed /s", " \"unclosed /s", 0},
    {"prog.exe \"a\" /s", " \"a\" /s", 1},
};

TEST(ScanSwitches, CommandLines) {
  for (const SwitchCase& c : kSwitchCases) {
    SwitchScan scan;
    ScanSwitches(c.commandLine, &scan);
    EXPECT_STREQ(scan.switchTail, c.tail) << c.commandLine;
    EXPECT_EQ(scan.silentMode, c.silent) << c.commandLine;
    EXPECT_EQ(scan.silentFromCommandLine, c.silent == 1) << c.commandLine;
  }
}

TEST(ScanSwitches, TailLongerThanItsBufferIsCut) {
  std::string line = "prog.exe /a " + std::string(5000, 'x') + " /s";
  SwitchScan scan;
  ScanSwitches(line.c_str(), &scan);
  // Offset 8 is the length of prog.exe, so the tail begins with the space.
  EXPECT_EQ(std::string(scan.switchTail), line.substr(8, 1023));
  // The /s past the cut is not seen.
  EXPECT_EQ(scan.silentMode, 0);
}

TEST(ScanSwitches, SilentSwitchRightAtTheCut) {
  // "/s" ends exactly at byte 1,023 of the tail: seen, since the cut text ends there.
  std::string tail = " " + std::string(1019, 'a') + " /s";
  ASSERT_EQ(tail.size(), 1023u);
  SwitchScan scan;
  // Uncut, the last word would read /sxyz and not count.
  ScanSwitches(("p.exe" + tail + "xyz").c_str(), &scan);
  EXPECT_EQ(std::string(scan.switchTail), tail);
  EXPECT_EQ(scan.silentMode, 1);
}

}  // namespace
