// kez's console: the replace dialogue on streams, the password prompt on
// pipes and a pseudo-terminal, the progress bar, and Ctrl-C as a user break.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "platform/disk_file.h"
#include "scripted_ui.h"
#include "ui/console/console_terminal.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// The prompts report a break through the global g_run.cancelState, so each test starts with a
// reset; the tests count on finding 0 there.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { g_ui.Reset(); }
};

// 2023-02-03 04:05:06 as a DOS stamp.
constexpr u32 kNewStamp = (43u << 25) | (2u << 21) | (3u << 16) | (4u << 11) | (5u << 5) | 3u;

// The first three values describe the existing file, headed by a flag that they are known; the
// last two are the size and DOS stamp of the file that would replace it.
ReplaceFacts SomeFacts() { return {true, 1234, "2024-05-01 13:45", 99, kNewStamp}; }

struct PromptRun {
  ReplaceAnswer answer;
  std::string name;
  std::string output;
  std::string unread;  // input the prompt left alone
};

// Runs one replace dialogue on string streams for a file named a.txt. The choices are the
// caller's, so an answer for all files given in one call is still in force in the next. The
// capacity is only what the prompt is told; the real buffer stays at 1024 bytes, which lets a test
// pretend that it is small.
PromptRun Ask(const std::string& input, ReplaceChoices& choices, bool interactive = true,
              usize capacity = 1024) {
  std::istringstream in(input);
  std::ostringstream out;
  char name[1024] = "a.txt";
  PromptRun run;
  run.answer = RunReplacePrompt(in, out, interactive, choices, name, capacity, SomeFacts());
  run.name = name;
  run.output = out.str();
  // Reads up to a zero byte, which none of the inputs contains, so line ends are kept and all that
  // is left comes back.
  std::getline(in, run.unread, '\0');
  return run;
}

TEST_F(ConsoleTest, ReplaceRepliesAsATable) {
  struct Case {
    const char* input;
    ReplaceAnswer answer;
    const char* name;
    bool overwriteAll, skipAll;
    int cancelState;
  };
  // Case matters for N alone: "n", "no" and "NO" keep this one file, while "N" and "never" set
  // skipAll, and "a" and "A" both set overwriteAll. Blanks around a reply are dropped, but a new
  // name keeps its leading blank. Both quitting and the end of input, also at the question for the
  // new name, cancel and set cancelState to 1.
  const Case cases[] = {
      {"y\n", kReplaceYes, "a.txt", false, false, 0},
      {"Y\n", kReplaceYes, "a.txt", false, false, 0},
      {"yes\n", kReplaceYes, "a.txt", false, false, 0},
      {"  y \r\n", kReplaceYes, "a.txt", false, false, 0},
      {"n\n", kReplaceNo, "a.txt", false, false, 0},
      {"no\n", kReplaceNo, "a.txt", false, false, 0},
      {"NO\n", kReplaceNo, "a.txt", false, false, 0},
      {"N\n", kReplaceNo, "a.txt", false, true, 0},
      {"never\n", kReplaceNo, "a.txt", false, true, 0},
      {"A\n", kReplaceYes, "a.txt", true, false, 0},
      {"a\n", kReplaceYes, "a.txt", true, false, 0},
      {"All\n", kReplaceYes, "a.txt", true, false, 0},
      {"q\n", kReplaceCancel, "a.txt", false, false, 1},
      {"quit\n", kReplaceCancel, "a.txt", false, false, 1},
      {"", kReplaceCancel, "a.txt", false, false, 1},         // end of input
      {"what\n\nn\n", kReplaceNo, "a.txt", false, false, 0},  // asked again
      {"r\nb.txt\n", kReplaceRename, "b.txt", false, false, 0},
      {"rename\n my b.txt\n", kReplaceRename, " my b.txt", false, false, 0},
      {"r\n\nn\n", kReplaceNo, "a.txt", false, false, 0},  // empty name: the question again
      {"r\n", kReplaceCancel, "a.txt", false, false, 1},   // input ends at the new name
  };
  for (const Case& c : cases) {
    g_ui.Reset();
    // Fresh for each row, as a choice left over from the row before would answer without reading
    // the input.
    ReplaceChoices choices = {false, false};
    PromptRun run = Ask(c.input, choices);
    SCOPED_TRACE(testing::Message() << "input \"" << c.input << "\"");
    EXPECT_EQ(run.answer, c.answer);
    EXPECT_EQ(run.name, c.name);
    EXPECT_EQ(choices.overwriteAll, c.overwriteAll);
    EXPECT_EQ(choices.skipAll, c.skipAll);
    EXPECT_EQ(g_run.cancelState, c.cancelState);
  }
}

TEST_F(ConsoleTest, ReplaceQuestionNamesBothFiles) {
  ReplaceChoices choices = {false, false};
  PromptRun run = Ask("bogus\ny\n", choices);
  const std::string question =
      "a.txt exists (1234 bytes, modified 2024-05-01 13:45). Replace with 99 bytes, modified "
      "2023-02-03 04:05? [y]es, [n]o, [A]ll, [N]ever, [r]ename, [q]uit: ";
  // An unknown reply costs one line of help and then the whole question again.
  EXPECT_EQ(run.output, question + "Please answer y, n, A, N, r or q.\n" + question);

  std::istringstream in("n\n");
  std::ostringstream out;
  char name[16] = "b.txt";
  // With the flag false, the size and time of the existing file are left out of the question,
  // brackets included.
  ReplaceFacts unknown = {false, 0, "", 5, kNewStamp};
  RunReplacePrompt(in, out, true, choices, name, sizeof(name), unknown);
  // A search backwards from position 0 can match only at the start, so this tests the beginning of
  // the text.
  EXPECT_EQ(out.str().rfind("b.txt exists. Replace with 5 bytes", 0), 0u) << out.str();
}

TEST_F(ConsoleTest, StickyChoicesAnswerWithoutAsking) {
  ReplaceChoices choices = {false, false};
  EXPECT_EQ(Ask("A\n", choices).answer, kReplaceYes);
  // The reply "n" is offered but must stay unread: the earlier "A" in choices decides before a
  // question is printed or a line is read.
  PromptRun later = Ask("n\n", choices);
  EXPECT_EQ(later.answer, kReplaceYes);
  EXPECT_EQ(later.output, "");
  EXPECT_EQ(later.unread, "n\n");

  choices = {false, false};
  EXPECT_EQ(Ask("N\n", choices).answer, kReplaceNo);
  later = Ask("y\n", choices);
  EXPECT_EQ(later.answer, kReplaceNo);
  EXPECT_EQ(later.unread, "y\n");

  // Set before the run, as kez's -y does; also without a terminal.
  choices = {true, false};
  // Empty input would cancel and a missing terminal would keep the file, so a yes here proves that
  // the stored choice is looked at before either.
  EXPECT_EQ(Ask("", choices, false).answer, kReplaceYes);
}

TEST_F(ConsoleTest, RenameRefusesANameThatDoesNotFit) {
  ReplaceChoices choices = {false, false};
  // Ten characters do not fit in 8 bytes. The dialogue then goes back to the question, not to the
  // request for a name, which is why the input needs a second "r" before "ok".
  PromptRun run = Ask("r\n0123456789\nr\nok\n", choices, true, 8);
  EXPECT_EQ(run.answer, kReplaceRename);
  EXPECT_EQ(run.name, "ok");
  EXPECT_NE(run.output.find("too long"), std::string::npos);
}

TEST_F(ConsoleTest, WithoutATerminalTheFileIsKept) {
  ReplaceChoices choices = {false, false};
  // The waiting "y" must not be taken as an answer when nobody sits at a terminal. The file is
  // kept without a break, and skipAll stays false, so the decision holds for this file only.
  PromptRun run = Ask("y\n", choices, false);
  EXPECT_EQ(run.answer, kReplaceNo);
  EXPECT_EQ(run.unread, "y\n");
  EXPECT_EQ(run.output, "kez: a.txt exists; kept (-y replaces existing files)\n");
  EXPECT_EQ(g_run.cancelState, 0);
  EXPECT_FALSE(choices.skipAll);
}

// The result says whether to look for the volume again. An empty reply or a name too long for the
// buffer leaves the old name in place and still returns true; "q", the end of input or a missing
// terminal returns false. "a-path-too-long" has 15 characters and needs 16 bytes with its
// terminator, one more than the capacity given.
TEST(ConsoleNextVolume, RepliesAsATable) {
  struct Case {
    const char* input;
    bool interactive;
    usize capacity;
    bool again;
    const char* name;
    const char* said;  // part of the output
  } cases[] = {
      {"/mnt/b/set.part2.kez\n", true, 1024, true, "/mnt/b/set.part2.kez",
       "set.part2.kez is missing; enter"},
      {"d:\\set.part2.kez\r\n", true, 1024, true, "d:\\set.part2.kez", ""},
      {"\n", true, 1024, true, "set.part2.kez", ""},
      {"q\n", true, 1024, false, "set.part2.kez", ""},
      {"", true, 1024, false, "set.part2.kez", ""},
      {"a-path-too-long\n", true, 15, true, "set.part2.kez",
       "too long; looking for set.part2.kez again"},
      {"/mnt/b/set.part2.kez\n", false, 1024, false, "set.part2.kez",
       "kez: volume set.part2.kez is missing, and without a terminal nobody can be asked for it\n"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    char name[1024] = "set.part2.kez";
    EXPECT_EQ(RunNextVolumePrompt(in, out, c.interactive, name, c.capacity), c.again) << c.input;
    EXPECT_STREQ(name, c.name) << c.input;
    // An empty `said` is found at position 0 in whatever was printed, so those rows put no demand
    // on the output.
    EXPECT_NE(out.str().find(c.said), std::string::npos) << c.input << " said: " << out.str();
  }
}

TEST_F(ConsoleTest, QuitDoesNotLowerAClosingState) {
  // State 2 is further along than the 1 that quitting sets, so the prompt may raise the state but
  // not overwrite it.
  g_run.cancelState = 2;
  ReplaceChoices choices = {false, false};
  EXPECT_EQ(Ask("q\n", choices).answer, kReplaceCancel);
  EXPECT_EQ(g_run.cancelState, 2);
}

TEST(ConsolePercent, FollowsTheBarRule) {
  struct Case {
    u64 total, done;
    int percent;
  };
  // The amount done, not the total, selects the method: both rows with a total of 1,000,100 exceed
  // the limit there, yet only the one with 1,000,001 done is shifted. The shift is by 8 bits, so
  // 4,000,000,000 and 2,000,000,000 become 15,625,000 and 7,812,500, and a hundred times the
  // latter still fits in 32 bits. The price is rounding: a total of 100 becomes 0, and the answer
  // is then 0 percent.
  const Case cases[] = {
      {0, 0, 0},
      {0, 5, 0},
      {100, 0, 0},
      {100, 50, 50},
      {3, 1, 33},
      {3, 2, 66},
      {100, 101, 100},
      {100, 100, 100},
      {1000100, 1000000, 99},          // not above 1,000,000: exact
      {1000100, 1000001, 100},         // above: both shifted, 3906 of 3906
      {4000000000u, 2000000000u, 50},  // exact arithmetic would overflow 32 bits
      {4000000000u, 3999999999u, 99},
      {100, 2000000, 0},                            // the shifted total is 0
      {(1ull << 32) + 100, (1ull << 32) + 50, 50},  // only the low halves count
      {(1ull << 32) + 100, 50, 50},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConsolePercent(c.total, c.done), c.percent) << c.total << " " << c.done;
}

// Builds the exact text of one drawing. The leading carriage return puts it over the previous bar,
// and the padded number keeps every bar equally long.
std::string Bar(int percent) {
  int filled = percent * ConsoleStreams::kBarWidth / 100;
  char tail[16];
  std::snprintf(tail, sizeof(tail), "] %3d%%", percent);
  return "\r[" + std::string(filled, '#') + std::string(ConsoleStreams::kBarWidth - filled, '.') +
         tail;
}

// A bar is kBarWidth cells, the opening bracket and the six characters of the tail, such as "]
// 10%", hence the 7. The second carriage return leaves the cursor at the start of the cleared
// line.
const std::string kWipe = "\r" + std::string(ConsoleStreams::kBarWidth + 7, ' ') + "\r";

TEST(ConsoleStreams, BarOnATerminalIsRateLimitedAndWipedBeforeLines) {
  std::ostringstream out, err;
  ConsoleStreams streams(out, err, true);
  // The arguments are total, done and a time in milliseconds. The bar goes to err, so that out
  // receives file lines only.
  streams.Progress(100, 10, 1000);
  EXPECT_EQ(err.str(), Bar(10));
  streams.Progress(100, 20, 1050);  // too soon
  streams.Progress(100, 20, 1150);
  streams.Progress(100, 20, 1400);  // same percentage
  EXPECT_EQ(err.str(), Bar(10) + Bar(20));
  streams.Progress(100, 100, 1410);  // the end is shown at once
  EXPECT_EQ(err.str(), Bar(10) + Bar(20) + Bar(100));

  // Empties the collected text, so the next comparison sees only what is written from here on.
  err.str("");
  // This line wipes the bar on err before it writes to out. The error line after it finds no bar,
  // so only one wipe is expected.
  streams.FileLine("Extracting a.txt");
  streams.ErrorLine("kez: error: CRC failed in a.txt");
  EXPECT_EQ(err.str(), kWipe + "kez: error: CRC failed in a.txt\n");
  EXPECT_EQ(out.str(), "Extracting a.txt\n");

  err.str("");
  // After a wipe the same 100 percent may be drawn again, but the time of the last drawing, 1410,
  // still counts: 1450 is only 40 ms later, 1600 is 190 ms later.
  streams.Progress(100, 100, 1450);  // wiped, but drawn again only after 100 ms
  streams.Progress(100, 100, 1600);
  EXPECT_EQ(err.str(), Bar(100));
  streams.ClearBar();
  // With the bar already gone, the second call writes nothing.
  streams.ClearBar();
  EXPECT_EQ(err.str(), Bar(100) + kWipe);
}

TEST(ConsoleStreams, WithoutATerminalOnlyPlainLines) {
  std::ostringstream out, err;
  ConsoleStreams streams(out, err, false);
  // The calls are 150 ms apart and the percentage grows, so on a terminal the rate limit would let
  // bars through; here only the false flag holds them back.
  for (u32 t = 0; t < 2000; t += 150) streams.Progress(1000, t / 2, t);
  streams.FileLine("Extracting a.txt");
  streams.Progress(1000, 1000, 5000);
  streams.FileLine("Skipping b.txt");
  streams.ErrorLine("kez: error: Cannot create c.txt");
  streams.ClearBar();
  EXPECT_EQ(out.str(), "Extracting a.txt\nSkipping b.txt\n");
  EXPECT_EQ(err.str(), "kez: error: Cannot create c.txt\n");
}

TEST(ConsoleTimeText, DatesAreIsoWithoutSeconds) {
  // The stamp holds 04:05:06; the seconds are dropped, not rounded.
  EXPECT_EQ(ConsoleDosStampText(kNewStamp), "2023-02-03 04:05");
  EXPECT_EQ(ConsoleTimeText(1999, 12, 31, 23, 59), "1999-12-31 23:59");
}

// A pipe whose read end stands for stdin, with text already waiting.
struct Pipe {
  int fds[2];
  explicit Pipe(const std::string& waiting) {
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], waiting.data(), waiting.size()), static_cast<isize>(waiting.size()));
    // With the write end closed, a reader gets the end of input after the waiting text; otherwise
    // Rest would block for ever.
    close(fds[1]);
  }
  ~Pipe() { close(fds[0]); }
  std::string Rest() {
    std::string rest;
    char c;
    while (read(fds[0], &c, 1) == 1) rest += c;
    return rest;
  }
};

TEST_F(ConsoleTest, PasswordPromptNeedsATerminalOrAnOption) {
  struct Case {
    const char* given;
    usize size;
    std::string out;
    bool result;
  };
  const std::string longGiven(200, 'p');
  // A given password is cut to 127 characters even when the buffer is larger, and to the buffer
  // when that is smaller: 4 bytes hold "sec" and the terminator. An empty one counts as none
  // given.
  const Case cases[] = {
      {nullptr, 128, "", false},
      {"secret", 128, "secret", true},
      {"", 128, "", false},
      {longGiven.c_str(), 128, std::string(127, 'p'), true},
      {longGiven.c_str(), 1024, std::string(127, 'p'), true},
      {"secret", 4, "sec", true},
  };
  for (const Case& c : cases) {
    g_ui.Reset();
    Pipe stdinPipe("typed\n");
    std::ostringstream err;
    char out[1024];
    // Filled so that a buffer the prompt did not set shows up as a run of x in the failing rows,
    // where an empty string is expected.
    std::memset(out, 'x', sizeof(out));
    bool result = ConsolePasswordPrompt(stdinPipe.fds[0], err, c.given, "a.txt", out, c.size);
    SCOPED_TRACE(testing::Message() << (c.given ? c.given : "(none)") << " into " << c.size);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::string(out), c.out);
    EXPECT_EQ(stdinPipe.Rest(), "typed\n");  // nothing read from a pipe
    EXPECT_EQ(g_run.cancelState, 0);
    EXPECT_EQ(err.str().find("typed"), std::string::npos);
    if (!c.given) EXPECT_NE(err.str().find("no terminal"), std::string::npos);
  }
}

// A pseudo-terminal: the prompt reads the slave side, the test types on the
// master side once echo is off, and sees what the terminal shows.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after grantpt and unlockpt. On failure it stays -1, Ready is
    // false and the tests skip themselves.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  bool Ready() const { return slave >= 0; }
  // Asks the terminal itself, so it sees the change that the prompt makes through the same slave
  // descriptor.
  bool Echoing() const {
    termios t;
    return tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  // Waits until echo is off, then types text.
  void TypeWhenSilent(const std::string& text) {
    // Text typed earlier would be echoed by the terminal. The wait ends after 500 rounds of 2 ms,
    // about a second, and the text is then typed anyway, so a prompt that leaves echo on fails the
    // test instead of hanging it.
    for (int i = 0; i < 500 && Echoing(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(write(master, text.data(), text.size()), static_cast<isize>(text.size()));
  }
  std::string Shown() {
    std::string shown;
    int flags = fcntl(master, F_GETFL);
    // Without O_NONBLOCK the last read would wait for more output instead of ending the loop. The
    // old flags are put back afterwards.
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    char buffer[256];
    for (isize n; (n = read(master, buffer, sizeof(buffer))) > 0;) shown.append(buffer, n);
    fcntl(master, F_SETFL, flags);
    return shown;
  }
  int master = -1, slave = -1;
};

TEST_F(ConsoleTest, PasswordIsReadWithoutEchoAndEchoComesBack) {
  struct Case {
    const char* typed;
    std::string out;
    bool result;
  };
  const Case cases[] = {
      {"hunter2\n", "hunter2", true},
      {"hunter2\r\n", "hunter2", true},
      {"\n", "", false},  // confirmed empty: no password, no break
  };
  for (const Case& c : cases) {
    g_ui.Reset();
    PseudoTerminal pty;
    if (!pty.Ready()) GTEST_SKIP() << "no pseudo-terminal";
    ASSERT_TRUE(pty.Echoing());
    // The prompt blocks until a line arrives, so the typing needs its own thread. The skip and the
    // assertion come before it because returning while the thread is still joinable would end the
    // whole program. It is joined before the results are checked, as it uses pty and c by
    // reference.
    std::thread typist([&] { pty.TypeWhenSilent(c.typed); });
    std::ostringstream err;
    char out[128];
    bool result = ConsolePasswordPrompt(pty.slave, err, nullptr, "a.txt", out, sizeof(out));
    typist.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::string(out), c.out);
    EXPECT_TRUE(pty.Echoing());
    EXPECT_EQ(pty.Shown().find("hunter"), std::string::npos);
    // With echo off the typed Enter does not move the cursor, so the line end after the prompt
    // comes from the prompt itself.
    EXPECT_EQ(err.str(), "Enter password for a.txt: \n");
    EXPECT_EQ(g_run.cancelState, 0);
  }
}

// A buffer of 8 holds 7 bytes: a line of 7 fits, also with its CR; one
// byte more is a line too long, cut to what fits.
TEST_F(ConsoleTest, SecretLinesTooLongForTheBufferAreToldApart) {
  struct Case {
    const char* typed;
    std::string out;
    bool tooLong;
  };
  // A line that is too long still returns true with its first 7 characters, so only the flag tells
  // it from one that fits. An empty line is also a success here, unlike in ConsolePasswordPrompt,
  // which returns false for it.
  const Case cases[] = {
      {"1234567\n", "1234567", false},
      {"1234567\r\n", "1234567", false},
      {"12345678\n", "1234567", true},
      {"12345678\r\n", "1234567", true},
      {"\n", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    g_ui.Reset();
    PseudoTerminal pty;
    if (!pty.Ready()) GTEST_SKIP() << "no pseudo-terminal";
    std::thread typist([&] { pty.TypeWhenSilent(c.typed); });
    std::ostringstream err;
    char out[8];
    // Starts as the opposite of the expected value, so the check passes only if the call sets the
    // flag, whether to true or to false.
    bool tooLong = !c.tooLong;
    EXPECT_TRUE(ConsoleReadSecret(pty.slave, err, "Secret: ", out, sizeof(out), &tooLong));
    typist.join();
    EXPECT_EQ(std::string(out), c.out);
    EXPECT_EQ(tooLong, c.tooLong);
    EXPECT_EQ(err.str(), "Secret: \n");
    EXPECT_TRUE(pty.Echoing());
  }
}

TEST_F(ConsoleTest, PasswordPromptEndOfInputIsABreak) {
  PseudoTerminal pty;
  if (!pty.Ready()) GTEST_SKIP() << "no pseudo-terminal";
  std::thread typist([&] { pty.TypeWhenSilent("\x04"); });  // Ctrl-D on an empty line
  std::ostringstream err;
  // The old content must be gone after a failed prompt, so the caller cannot take it for a
  // password.
  char out[128] = "stale";
  EXPECT_FALSE(ConsolePasswordPrompt(pty.slave, err, nullptr, "a.txt", out, sizeof(out)));
  typist.join();
  EXPECT_EQ(std::string(out), "");
  EXPECT_EQ(g_run.cancelState, 1);
  EXPECT_TRUE(pty.Echoing());
}

class ConsoleBreakDeathTest : public ConsoleTest {
 protected:
  void SetUp() override {
    // The override hides the base version, so the reset has to be called by name.
    ConsoleTest::SetUp();
    dir = test_files::MakeTempDir("tvx-console");
    output = (dir / "half.bin").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  std::string output;
};

TEST_F(ConsoleBreakDeathTest, CtrlCStopsAtTheNextIdleStepAndDeletesOutput) {
  // The block runs in a child process, and the codes 10 to 13 tell where it stopped if it does not
  // end with 255. The signal alone must only set cancelState, with the file still there. The pause
  // of 150 ms lets the idle clock run on, so that the second IdleStep acts on the break. The file
  // is never closed or deleted by the block, so its removal must come from the way the run ends.
  EXPECT_EXIT(
      {
        InstallBreakHandler();
        DiskFile* file = new DiskFile;
        if (!file->CreateAlways(output.c_str(), nullptr)) std::_Exit(10);
        file->WriteBytes("half", 4);
        IdleStep();  // starts the idle clock if nothing did yet
        std::raise(SIGINT);
        if (g_run.cancelState != 1) std::_Exit(11);  // the handler alone does not end the run
        if (!fs::exists(output)) std::_Exit(12);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        IdleStep();
        std::_Exit(13);
      },
      ::testing::ExitedWithCode(255), "");
  // Checked in the parent: the child's memory is gone, but what it did on disk can be seen.
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(ConsoleBreakDeathTest, SecondCtrlCEndsAtOnce) {
  // No IdleStep is called between the signals, so the second one has to end the process from the
  // handler; returning from it would give 13.
  EXPECT_EXIT(
      {
        InstallBreakHandler();
        std::raise(SIGINT);
        std::raise(SIGINT);
        std::_Exit(13);
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
