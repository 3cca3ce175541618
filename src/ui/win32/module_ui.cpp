// The module's side of the ui/ seam; the log panel, progress and message
// pumping are the start dialog's (start_dialog.cpp).
#include <windows.h>

#include "platform/strings.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"

namespace {

// LoadMessage returns one of these in turn, so a caller may hold a few
// texts at once (a format and its arguments).
constexpr int kRingSize = 4;
char messageRing[kRingSize][1024];
int messageNext;

}  // namespace

const char* LoadMessage(int id) {
  char* buffer = messageRing[messageNext];
  messageNext = (messageNext + 1) % kRingSize;
  if (LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(id), buffer, 1024) <= 0) buffer[0] = 0;
  return buffer;
}

bool AskRetryWrite(const char* name) {
  DWORD saved = GetLastError();
  char text[1024];
  FormatText(text, LoadMessage(kMsgWriteError), name);
  int answer = MessageBoxA(nullptr, text, LoadMessage(kMsgError), MB_RETRYCANCEL | MB_ICONEXCLAMATION);
  SetLastError(saved);
  return answer == IDRETRY;
}

bool AskNextVolume(char* name, usize capacity) {
  // The ASKNEXTVOL dialog comes with the prompt dialogs; until then a
  // missing volume ends the set.
  (void)name;
  (void)capacity;
  return false;
}
