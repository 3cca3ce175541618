// The module's side of the ui/ seam; the log panel, progress and message
// pumping are the start dialog's (start_dialog.cpp), the prompts are in
// prompts.cpp, LoadMessage is the catalogue's (catalog_hook.cpp).
#include <windows.h>

#include "platform/strings.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"

bool AskRetryWrite(const char* name) {
  DWORD saved = GetLastError();
  char text[1024];
  FormatText(text, LoadMessage(kMsgWriteError), name);
  int answer =
      MessageBoxA(nullptr, text, LoadMessage(kMsgError), MB_RETRYCANCEL | MB_ICONEXCLAMATION);
  SetLastError(saved);
  return answer == IDRETRY;
}
