// platform/'s reporting table: which entry each failure of the file object
// reaches, what happens when an entry returns, and the quiet default of a
// program that installed none.
#include "platform/reporting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/containers.h"
#include "platform/disk_file.h"
#include "scripted_ui.h"
#include "test_files.h"
#include "ui/report.h"

namespace {

namespace fs = std::filesystem;

// What the recording table was called with, one "entry name" line each.
std::vector<std::string> calls;
int retriesWanted;

void Record(const char* entry, const char* name) {
  calls.push_back(std::string(entry) + " " + name);
}

const PlatformReporting kRecording = {
    [](const char* name) { Record("open", name); },
    [](const char* name) { Record("create", name); },
    [](const char* name) {
      Record("retry", name);
      return retriesWanted-- > 0;
    },
    [](const char* name) { Record("write", name); },
    [](const char* name) { Record("read", name); },
    [](const char* name) { Record("seek", name); },
    [](const char* name) { Record("close", name); },
    [] { Record("memory", "-"); },
};

class PlatformReportingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ui.Reset();
    calls.clear();
    retriesWanted = 0;
    dir = test_files::MakeTempDir("tvx-reporting");
    std::ofstream(Path("s.bin"), std::ios::binary) << std::string(100, 'x');
  }
  // Every other test runs with the front end's table.
  void TearDown() override {
    InstallReporting();
    fs::remove_all(dir);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }

  std::string dir;
};

using PlatformReportingDeathTest = PlatformReportingTest;

// One failure of the file object each: what the operation returns once the
// table's entry has come back (or without a table), and what the recording
// table saw.
struct FailureCase {
  const char* what;
  std::function<std::string()> run;  // the operation's result, as text
  std::string result;
  std::vector<std::string> calls;
};

std::vector<FailureCase> FailureCases(const std::string& dir) {
  const std::string missing = dir + "/missing.bin";
  const std::string noFolder = dir + "/no/such/out.bin";
  const std::string file = dir + "/s.bin";
  return {
      {"open",
       [missing] {
         DiskFile f;
         return std::to_string(f.OpenOrWarn(missing.c_str(), nullptr));
       },
       "0",
       {"open " + missing}},
      {"create",
       [noFolder] {
         DiskFile f;
         return std::to_string(f.CreateOrFail(noFolder.c_str(), nullptr));
       },
       "0",
       {"create " + noFolder}},
      {"write: one retry, then none",
       [] {
         retriesWanted = 1;
         DiskFile full;
         full.OpenExisting("/dev/full", nullptr, true);
         full.WriteBytes("abc", 3);
         return std::string("returned");
       },
       "returned",
       {"retry /dev/full", "retry /dev/full", "write /dev/full"}},
      {"read",
       [] {
         DiskFile mem;  // reading address 0 of the process fails with EIO
         mem.OpenExisting("/proc/self/mem", nullptr);
         u8 b[4];
         return std::to_string(mem.ReadBytes(b, 4));
       },
       "-1",
       {"read /proc/self/mem"}},
      {"seek",
       [file] {
         DiskFile f;
         f.OpenExisting(file.c_str(), nullptr);
         f.SeekTo(7, kSeekStart);
         f.SeekTo(-200, kSeekEnd);
         return std::to_string(f.Position());
       },
       "7",
       {"seek " + file}},
      {"close",
       [file] {
         DiskFile f;
         f.OpenExisting(file.c_str(), nullptr);
         close(static_cast<int>(f.handle));  // behind the object's back
         return std::to_string(f.CloseFile());
       },
       "0",
       {"close " + file}},
  };
}

TEST_F(PlatformReportingTest, EachFailureReachesItsEntryAndFailsWhenTheEntryReturns) {
  g_platformReporting = &kRecording;
  for (const FailureCase& c : FailureCases(dir)) {
    calls.clear();
    EXPECT_EQ(c.run(), c.result) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
  }
  EXPECT_TRUE(g_ui.lines.empty());
  EXPECT_EQ(g_errors.exitCode, 0) << "the exit code is the table's business";
}

TEST_F(PlatformReportingTest, WithoutATableNothingIsShownOrAskedAndTheOperationFails) {
  g_platformReporting = nullptr;
  for (const FailureCase& c : FailureCases(dir)) EXPECT_EQ(c.run(), c.result) << c.what;
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(g_ui.lines.empty());
  EXPECT_TRUE(g_ui.retryAsked.empty());
  EXPECT_EQ(g_errors.exitCode, 0);
}

TEST_F(PlatformReportingDeathTest, RunningOutOfMemoryEndsTheProcessWhateverTheTable) {
  // A block of 2 GiB or more is refused before any allocation is tried.
  const struct {
    const char* what;
    const PlatformReporting* table;
    const char* output;
  } cases[] = {
      {"no table", nullptr, "^$"},
      {"an entry that returns", &kRecording, "^memory -\n$"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          g_platformReporting = c.table;
          std::atexit([] {
            for (const std::string& line : calls) std::fprintf(stderr, "%s\n", line.c_str());
          });
          GrowArray<u8> bytes;
          bytes.Grow(0x80000000u);
        },
        ::testing::ExitedWithCode(8), c.output)
        << c.what;
  }
}

}  // namespace
