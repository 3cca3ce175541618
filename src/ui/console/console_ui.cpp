// kez's side of the ui/ seam: per-file lines on stdout, messages on stderr,
// errors marked as such, prompts on the terminal. The dialogue itself is in
// console_terminal.cpp; this file binds it to the process's streams.
#include "ui/console/console_ui.h"

#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "crypto/key_derivation.h"
#include "extract/extraction.h"
#include "platform/file_system.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"

ConsoleSettings g_console = {nullptr, true, true, false, 0, 0, false, {false, false}, nullptr};

namespace {

// A prompt needs someone to answer it: input and the prompt's output both
// on a terminal. Scripts and pipes get "no" at once instead of a hang.
bool CanAsk() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

ConsoleStreams& Terminal() {
  // Made on first use (no thread can race it) and never destroyed, so a
  // line written from an exit path still finds it.
  static ConsoleStreams* streams =
      new ConsoleStreams(std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
  return *streams;
}

// The system's reason for a failed create, taken when its message is
// loaded (the engine loads it right after the call that failed) and added
// to the line that message makes; 0 for none.
u32 pendingReason;

std::string SystemReason(u32 code) {
#ifdef _WIN32
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) n--;
  return std::string(text, n);
#else
  return std::strerror(static_cast<int>(code));
#endif
}

// A password prompt failed for want of a terminal.
bool passwordNotGiven;

// The file whose "Extracting" line waits for its output to be created.
std::string pendingFile;

void FileLine(int message, const char* name) {
  if (!g_console.showFiles) return;
  char line[1024];
  FormatText(line, EnglishMessage(message), name);
  Terminal().FileLine(line);
}

void ShowPendingFile(bool skipped) {
  if (pendingFile.empty()) return;
  const std::string name = std::move(pendingFile);
  pendingFile.clear();
  FileLine(skipped ? kMsgSkipping : kMsgExtracting, name.c_str());
}

}  // namespace

const char* LoadMessage(int id) {
  const bool create = id == kMsgCannotCreate || id == kMsgCannotCreateFolder;
  pendingReason = create ? LastErrorValue() : 0;
  // The file that a missing volume cut short is not damaged: say why it
  // failed.
  static bool volumeAbsent;
  if (id == kMsgVolumeAbsent) volumeAbsent = true;
  if (id == kMsgCrcFailed || id == kMsgEncryptedCrc) {
    const bool cut = volumeAbsent;
    volumeAbsent = false;
    if (cut) {
      g_console.missingVolumeFiles++;
      return "%s is incomplete: the next volume is missing";
    }
    g_console.damagedFiles++;
  }
  return EnglishMessage(id);
}

void AppendToPanel(bool emphasised, const char* text) {
  if (g_console.muted || (!emphasised && !g_console.showInfo)) return;
  ShowPendingFile(false);
  std::string line = emphasised ? "kez: error: " : "kez: ";
  if (emphasised && g_console.subject) line += std::string(g_console.subject) + ": ";
  line += text;
  if (pendingReason != 0) line += ": " + SystemReason(pendingReason);
  pendingReason = 0;
  Terminal().ErrorLine(line);
}

void PumpOneMessage() {}

void ReportProgress(i64 total, i64 done) {
  ShowPendingFile(false);
  ConsoleProgress(total > 0 ? static_cast<u64>(total) : 0, done > 0 ? static_cast<u64>(done) : 0);
}

void FinishAfterFatalError() {
  // kez ends through std::exit, past the code that wipes these.
  WipeLiveExtractionPasswords();
  ShowPendingFile(false);
  Terminal().ClearBar();
  std::cout << std::flush;
  std::fflush(stdout);
  // The engine stops as after a break; but nobody broke off: a password was
  // needed and none was given.
  if (passwordNotGiven) EndProcess(kExitFatal);
}

bool AskRetryWrite(const char* name) {
  (void)name;
  return false;
}

bool AskNextVolume(char* name, usize capacity) {
  ShowPendingFile(false);
  Terminal().ClearBar();
  bool again = RunNextVolumePrompt(std::cin, std::cerr, CanAsk(), name, capacity);
  std::cin.clear();
  return again;
}

bool AskPassword(int purpose, const char* name, char* out, usize size) {
  (void)purpose;
  ShowPendingFile(false);
  Terminal().ClearBar();
  char* kept = g_console.password;
  if (kept && kept[0] == 0 &&
      !ConsolePasswordPrompt(STDIN_FILENO, std::cerr, nullptr, name, kept, kPasswordCapacity)) {
    passwordNotGiven = !isatty(STDIN_FILENO);
    if (size > 0) out[0] = 0;
    return false;
  }
  return ConsolePasswordPrompt(STDIN_FILENO, std::cerr, kept, name, out, size);
}

void AskReplace(ReplaceAnswer* answer, char* name, u64 newSize, u32 newTime) {
  ReplaceFacts facts = {false, 0, "", newSize, newTime};
  FoundEntry existing;
  if (LookUpFile(name, nullptr, &existing)) {
    facts.existingKnown = true;
    facts.existingSize = existing.size;
    const TimeRecord& t = existing.modified;
    facts.existingDate = ConsoleTimeText(t.year, t.month, t.day, t.hour, t.minute);
  }
  Terminal().ClearBar();
  *answer = RunReplacePrompt(std::cin, std::cerr, CanAsk(), g_console.replace, name, kPathCapacity,
                             facts);
  // A read interrupted by Ctrl-C leaves the stream failed; a later prompt
  // (after a cancelled break, say) should still be able to read.
  std::cin.clear();
  if (*answer == kReplaceYes) ResetAttributes(name, nullptr);
  // Renamed, the file is asked about again under its new name.
  if (*answer == kReplaceRename)
    pendingFile = name;
  else
    ShowPendingFile(*answer != kReplaceYes);
}

bool ReportFileProgress(const char* name, bool skipping) {
  ShowPendingFile(false);
  if (g_console.testing && !skipping) {
    if (g_console.showFiles) Terminal().FileLine(std::string("Testing ") + name);
  } else if (skipping) {
    FileLine(kMsgSkipping, name);
  } else {
    pendingFile = name;
  }
  PumpOneMessage();
  return g_run.cancelState == 0;
}

void ConsoleProgress(u64 total, u64 done) { Terminal().Progress(total, done, TickCount()); }

void ConsoleClearProgress() {
  ShowPendingFile(false);
  Terminal().ClearBar();
}
