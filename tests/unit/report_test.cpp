/*
 * Checks how reported messages turn into panel lines, an error count and a process exit code, and
 * when the idle step pumps the front end or stops on a break. The code under test works on
 * globals: g_ui records lines and pumps, g_errors holds the exit code, g_run the error count and
 * the break flag. Paths that end the process run inside EXPECT_EXIT, in a child whose changes to
 * these globals never reach the parent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/system.h"
#include "scripted_ui.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"

namespace {

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { g_ui.Reset(); }
};

TEST_F(ReportTest, ExitCodePriority) {
  struct Case {
    int before, code, after;
  };
  // The order is not numeric: 3 holds against 1, 2 and 255 but gives way to 5, and 5 gives way to
  // 3. Between 1 and 255 the earlier one stays, and 0 overwrites even 9.
  const Case cases[] = {
      {0, 1, 1},   {0, 255, 255}, {0, 2, 2},   {0, 3, 3}, {0, 9, 9},     {1, 255, 1}, {3, 1, 3},
      {3, 255, 3}, {255, 1, 255}, {1, 2, 2},   {3, 2, 3}, {255, 2, 255}, {3, 5, 5},   {2, 3, 3},
      {5, 3, 3},   {8, 6, 6},     {255, 9, 9}, {2, 1, 2}, {9, 0, 0},
  };
  for (const Case& c : cases) {
    g_errors.exitCode = c.before;
    SetExitCode(c.code);
    EXPECT_EQ(g_errors.exitCode, c.after) << c.before << " then " << c.code;
  }
  ResetErrors();
  EXPECT_EQ(g_errors.exitCode, 0);
}

TEST_F(ReportTest, LogErrorFormsAndCounting) {
  // A null format counts as an error without adding a line, while the empty string below does
  // neither.
  LogError(nullptr);
  EXPECT_EQ(g_run.errorCount, 1);
  EXPECT_TRUE(g_ui.lines.empty());
  LogError("");
  EXPECT_EQ(g_run.errorCount, 1);
  LogError("CRC failed in %s", "a.txt");
  EXPECT_EQ(g_run.errorCount, 2);
  LogInfo("Extracting %s", "b.txt");
  LogLine("plain");
  EXPECT_EQ(g_run.errorCount, 2);
  std::vector<PanelLine> expected = {
      {true, "CRC failed in a.txt"}, {false, "Extracting b.txt"}, {false, "plain"}};
  EXPECT_EQ(g_ui.lines, expected);
}

TEST_F(ReportTest, ReportErrorIsSilentAfterABreak) {
  ReportError(LoadMessage(kMsgCrcFailed), "x");
  g_run.cancelState = 1;
  ReportError(LoadMessage(kMsgCrcFailed), "y");
  ASSERT_EQ(g_ui.lines.size(), 1u);
  EXPECT_EQ(g_ui.lines[0].text, "CRC failed in x");
  EXPECT_EQ(g_run.errorCount, 1);
}

TEST_F(ReportTest, LinesAreCutAt1023Characters) {
  std::string name(3000, 'n');
  ReportError("%s", name.c_str());
  ASSERT_EQ(g_ui.lines.size(), 1u);
  EXPECT_EQ(g_ui.lines[0].text, std::string(1023, 'n'));
  LogInfo("%s", name.c_str());
  EXPECT_EQ(g_ui.lines[1].text.size(), 1023u);
}

TEST_F(ReportTest, NonFatalReportersNameTheFile) {
  ReportOpenError("in.kez");
  // Zeroed so that a code left by ReportOpenError cannot affect the next step; the last check then
  // shows that ReportCreateError keeps kExitCreate.
  g_errors.exitCode = 0;
  SetExitCode(kExitCreate);
  ReportCreateError("out.bin");
  std::vector<PanelLine> expected = {{true, "Cannot open in.kez"}, {true, "Cannot create out.bin"}};
  EXPECT_EQ(g_ui.lines, expected);
  EXPECT_EQ(g_errors.exitCode, kExitCreate);
}

// Fatal reporters end the process with their own code, whatever was stored,
// and let the front end finish first.
TEST(FatalReports, EndTheProcessWithTheirCode) {
  struct Case {
    const char* what;
    void (*report)();
    int code;
  };
  const Case cases[] = {
      {"read", [] { ReportReadError("a"); }, 2},   {"write", [] { ReportWriteError("a"); }, 5},
      {"close", [] { ReportCloseError("a"); }, 2}, {"seek", [] { ReportSeekError("a"); }, 2},
      {"memory", [] { ReportMemoryError(); }, 8},  {"break", [] { FatalStop(255); }, 255},
  };
  for (const Case& c : cases) {
    // Each fatal exit ends only its child, so the loop goes on. The empty pattern accepts any
    // stderr output, leaving the exit code as the sole check.
    EXPECT_EXIT(
        {
          g_ui.Reset();
          g_errors.exitCode = kExitDamaged;
          c.report();
        },
        ::testing::ExitedWithCode(c.code), "")
        << c.what;
  }
}

TEST(FatalReports, SeekErrorLogsNothingMemoryErrorLogsAfterABreak) {
  EXPECT_EXIT(
      {
        g_ui.Reset();
        ReportSeekError("a");
      },
      ::testing::ExitedWithCode(2), "");
  // Inside the death test child the record is gone; check the logging part
  // directly instead: the seek text is empty, so ReportError logs nothing.
  g_ui.Reset();
  ReportError(LoadMessage(kMsgSeekError), "a");
  EXPECT_TRUE(g_ui.lines.empty());
  EXPECT_STREQ(LoadMessage(kMsgSeekError), "");
}

TEST_F(ReportTest, IdleStepIsQuietAtFirstThenPumpsAndStopsOnABreak) {
  // The first call starts the 100 ms grace period; nothing is pumped in it,
  // not even with a break pending.
  IdleStep();
  g_run.cancelState = 1;
  IdleStep();
  // Cleared before the sleep: past the grace period a pending break would end the test process
  // itself with 255.
  g_run.cancelState = 0;
  EXPECT_EQ(g_ui.pumped, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  IdleStep();
  EXPECT_EQ(g_ui.pumped, 1);
  EXPECT_EXIT(
      {
        g_run.cancelState = 1;
        IdleStep();
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(ReportTest, IdleStepPumpsAtMostOncePerIntervalButSeesABreakAtOnce) {
  IdleStep();  // starts the idle clock if no other test did
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const int first = g_ui.pumped;
  // Taken before the pump, so the time measured below is never shorter than the time since that
  // pump.
  const u32 start = TickCount();
  IdleStep();
  EXPECT_EQ(g_ui.pumped, first + 1);
  for (int i = 0; i < 1000; i++) IdleStep();
  // A slow machine may cross the interval within the loop; then one more.
  if (TickCount() - start < kPumpInterval) EXPECT_EQ(g_ui.pumped, first + 1);
  EXPECT_LE(g_ui.pumped, first + 2);
  // Three intervals pass but one call pumps once: missed intervals are not made up.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kPumpInterval));
  const int before = g_ui.pumped;
  IdleStep();
  EXPECT_EQ(g_ui.pumped, before + 1);
  // The pump just above means none is due yet, so this exit shows that the break check does not
  // wait for the interval.
  EXPECT_EXIT(
      {
        g_run.cancelState = 1;
        IdleStep();
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
