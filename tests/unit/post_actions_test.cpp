// The text steps of running a "Setup" or "Presetup" command: the module's
// own parameters appended, the program's name cut out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lead_byte_scope.h"
#include "module/post_actions.h"
#include "script/script.h"

namespace {

TEST(AppendSwitchTail, PassesTheModulesParametersOn) {
  const struct {
    const char* command;
    const char* tail;
    const char* result;
  } cases[] = {
      {"setup.exe /silent", " /x", "setup.exe /silent /x"},
      {"setup.exe", "/S", "setup.exe /S"},  // prog.exe/S: the tail starts at the '/'
      {"setup.exe", "", "setup.exe"},
      {"", " /x", " /x"},
  };
  for (const auto& c : cases) {
    char command[kScriptLineSize];
    std::strcpy(command, c.command);
    AppendSwitchTail(command, c.tail);
    EXPECT_STREQ(command, c.result) << c.command << " + " << c.tail;
  }
}

TEST(AppendSwitchTail, StopsAtTheEndOfTheBuffer) {
  char command[kScriptLineSize];
  std::string full(kScriptLineSize - 3, 'c');
  std::strcpy(command, full.c_str());
  AppendSwitchTail(command, "/abc");
  EXPECT_EQ(std::string(command), full + " /");
  std::string tail(kScriptLineSize * 2, 't');
  std::strcpy(command, "a");
  AppendSwitchTail(command, tail.c_str());
  EXPECT_EQ(std::strlen(command), kScriptLineSize - 1);
}

TEST(CutProgramName, EndsTheNameAtTheFirstBlankOutsideQuotes) {
  const struct {
    const char* command;
    bool dbcs;
    const char* name;
    const char* parameters;
  } cases[] = {
      {"setup.exe /silent /x", false, "setup.exe", "/silent /x"},
      {"setup.exe", false, "setup.exe", ""},
      {"\"C:\\Program Files\\app\\setup.exe\" /x", false, "C:\\Program Files\\app\\setup.exe",
       " /x"},
      {"\"my setup.exe\"", false, "my setup.exe", ""},
      // No partner: the quote is the name's first character, the rest the name.
      {"\"my setup.exe /x", false, "my setup.exe /x", ""},
      {"driver.inf", false, "driver.inf", ""},
      {"a  b", false, "a", " b"},
      // A trail byte that equals '"' pairs with nothing.
      {"\x81\"x y", true, "\x81\"x", "y"},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    LeadByteScope scope(c.dbcs);
    char command[kScriptLineSize];
    std::strcpy(command, c.command);
    char* parameters = nullptr;
    char* name = CutProgramName(command, &parameters);
    EXPECT_STREQ(name, c.name) << c.command;
    ASSERT_NE(parameters, nullptr) << c.command;
    EXPECT_STREQ(parameters, c.parameters) << c.command;
  }
}

}  // namespace
