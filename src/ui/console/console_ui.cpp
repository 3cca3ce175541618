// kez's side of the ui/ seam: messages on stderr, errors marked as such.
#include <cstdio>
#include <cstring>

#include "ui/messages.h"
#include "ui/ui.h"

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

}  // namespace

const char* LoadMessage(int id) {
  for (const Message& m : kMessages)
    if (m.id == id) return m.text;
  return "";
}

void AppendToPanel(bool emphasised, const char* text) {
  if (emphasised) std::fputs("kez: error: ", stderr);
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
}

void PumpOneMessage() {}

void FinishAfterFatalError() { std::fflush(stdout); }

bool AskRetryWrite(const char* name) {
  (void)name;
  return false;
}
