// kez's side of the ui/ seam: messages on stderr, errors marked as such,
// prompts on the terminal.
#include "ui/console/console_ui.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ui/messages.h"
#include "ui/ui.h"

ConsoleSettings g_console = {nullptr, true};

namespace {

struct Message {
  int id;
  const char* text;
};
constexpr Message kMessages[] = {
#define TVX_MESSAGE_ROW(id, name, text) {id, text},
    TVX_MESSAGES(TVX_MESSAGE_ROW)
#undef TVX_MESSAGE_ROW
};

// A prompt needs someone to answer it: input and the prompt's output both
// on a terminal. Scripts and pipes get "no" at once instead of a hang.
bool CanAsk() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

}  // namespace

const char* LoadMessage(int id) {
  for (const Message& m : kMessages)
    if (m.id == id) return m.text;
  return "";
}

void AppendToPanel(bool emphasised, const char* text) {
  if (!emphasised && !g_console.showInfo) return;
  std::fputs(emphasised ? "kez: error: " : "kez: ", stderr);
  if (emphasised && g_console.subject) std::fprintf(stderr, "%s: ", g_console.subject);
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
}

void PumpOneMessage() {}

// The progress bar is drawn by a later piece; until then kez shows none.
void ReportProgress(i64 total, i64 done) {
  (void)total;
  (void)done;
}

void FinishAfterFatalError() { std::fflush(stdout); }

bool AskRetryWrite(const char* name) {
  (void)name;
  return false;
}

bool AskNextVolume(char* name, usize capacity) {
  if (!CanAsk()) return false;
  std::fprintf(stderr,
               "kez: volume %s is missing; enter its path, an empty line to look again, or q to "
               "give up: ",
               name);
  std::fflush(stderr);
  char line[4096];
  if (!std::fgets(line, sizeof(line), stdin)) return false;
  bool whole = std::strchr(line, '\n') != nullptr || std::feof(stdin);
  for (int c = 0; !whole && c != '\n' && c != EOF;) c = std::fgetc(stdin);
  line[std::strcspn(line, "\r\n")] = 0;
  if (std::strcmp(line, "q") == 0) return false;
  if (line[0] == 0) return true;
  usize length = std::strlen(line);
  if (!whole || length >= capacity) {
    std::fprintf(stderr, "kez: that path is too long; looking for %s again\n", name);
    return true;
  }
  std::memcpy(name, line, length + 1);
  return true;
}
