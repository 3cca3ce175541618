// kez's side of the ui/ seam: per-file lines on stdout, messages on stderr,
// errors marked as such, prompts on the terminal. The dialogue itself is in
// console_terminal.cpp; this file binds it to the process's streams.
#include "ui/console/console_ui.h"

#include <unistd.h>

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
#include "ui/ui.h"

ConsoleSettings g_console = {nullptr, true, true, {false, false}, nullptr};

namespace {

// A prompt needs someone to answer it: input and the prompt's output both
// on a terminal. Scripts and pipes get "no" at once instead of a hang.
bool CanAsk() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

ConsoleStreams& Terminal() {
  // Made on first use (no thread can race it) and never destroyed, so a
  // line written from an exit path still finds it.
  static ConsoleStreams* streams = new ConsoleStreams(std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
  return *streams;
}

}  // namespace

const char* LoadMessage(int id) { return EnglishMessage(id); }

void AppendToPanel(bool emphasised, const char* text) {
  if (!emphasised && !g_console.showInfo) return;
  std::string line = emphasised ? "kez: error: " : "kez: ";
  if (emphasised && g_console.subject) line += std::string(g_console.subject) + ": ";
  line += text;
  Terminal().ErrorLine(line);
}

void PumpOneMessage() {}

void ReportProgress(i64 total, i64 done) {
  ConsoleProgress(total > 0 ? static_cast<u64>(total) : 0, done > 0 ? static_cast<u64>(done) : 0);
}

void FinishAfterFatalError() {
  // kez ends through std::exit, past the code that wipes these.
  WipeLiveExtractionPasswords();
  Terminal().ClearBar();
  std::cout << std::flush;
  std::fflush(stdout);
}

bool AskRetryWrite(const char* name) {
  (void)name;
  return false;
}

bool AskNextVolume(char* name, usize capacity) {
  Terminal().ClearBar();
  bool again = RunNextVolumePrompt(std::cin, std::cerr, CanAsk(), name, capacity);
  std::cin.clear();
  return again;
}

bool AskPassword(int purpose, const char* name, char* out, usize size) {
  (void)purpose;
  Terminal().ClearBar();
  char* kept = g_console.password;
  if (kept && kept[0] == 0 &&
      !ConsolePasswordPrompt(STDIN_FILENO, std::cerr, nullptr, name, kept, kPasswordCapacity)) {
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
  *answer = RunReplacePrompt(std::cin, std::cerr, CanAsk(), g_console.replace, name, kPathCapacity, facts);
  // A read interrupted by Ctrl-C leaves the stream failed; a later prompt
  // (after a cancelled break, say) should still be able to read.
  std::cin.clear();
  if (*answer == kReplaceYes) ResetAttributes(name, nullptr);
}

bool ReportFileProgress(const char* name, bool skipping) {
  if (g_console.showFiles) {
    char line[1024];
    FormatText(line, LoadMessage(skipping ? kMsgSkipping : kMsgExtracting), name);
    Terminal().FileLine(line);
  }
  PumpOneMessage();
  return g_run.cancelState == 0;
}

void ConsoleProgress(u64 total, u64 done) { Terminal().Progress(total, done, TickCount()); }

void ConsoleClearProgress() { Terminal().ClearBar(); }
