// The module's side of the ui/ seam. Until the start dialog exists there is
// no panel to append to: lines go to the debugger output, which is what a
// developer running the module under a debugger wants to see.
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

void AppendToPanel(bool emphasised, const char* text) {
  (void)emphasised;
  OutputDebugStringA(text);
}

void PumpOneMessage() {
  MSG msg;
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void FinishAfterFatalError() {}

// The start dialog's progress bar shows this once the dialog exists.
void ReportProgress(i64 total, i64 done) {
  (void)total;
  (void)done;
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

bool AskPassword(int purpose, const char* name, char* out, usize size) {
  // The GETPASSWORD1 dialog comes with the prompt dialogs; until then there
  // is no password, which the caller reports for the file.
  (void)purpose;
  (void)name;
  if (size > 0) out[0] = 0;
  return false;
}

void AskReplace(ReplaceAnswer* answer, char* name, u64 newSize, u32 newTime) {
  // No REPLACEFILEDLG yet: the answer stays as the caller set it, as when a
  // dialog cannot be shown.
  (void)answer;
  (void)name;
  (void)newSize;
  (void)newTime;
}

bool ReportFileProgress(const char* name, bool skipping) {
  LogInfo(LoadMessage(skipping ? kMsgSkipping : kMsgExtracting), name);
  PumpOneMessage();
  return g_run.cancelState == 0;
}
