#include "module/install_controller.h"

#include "extract/decryptors.h"
#include "extract/extraction.h"
#include "extract/service_data.h"
#include "module/saved_path.h"
#include "module/script_commands.h"
#include "module/session.h"
#include "module/temp_folder.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "ui/win32/dialog_ids.h"
#include "ui/win32/front_end.h"

namespace {

void EnableItem(HWND dialog, int id, BOOL enable) { EnableWindow(GetDlgItem(dialog, id), enable); }

// The texts the script collected are shown once and then released.
void FreeText(char** text) {
  MemFree(*text);
  *text = nullptr;
}

}  // namespace

void PrepareInstall(HWND dialog) {
  g_frontEnd.logActive = false;
  u32 length;
  ReadArchiveComment(g_session.modulePath, nullptr, &g_session.commentText, &length);
  g_session.commentLength = static_cast<int>(length);
  const char* script = g_session.commentText;
  if (script) RunScriptPass(dialog, script, kPassEarly);

  if (!g_frontEnd.logActive) {
    char text[1024];
    text[0] = 0;
    for (int id = kMsgStartText0; id <= kMsgStartText5; ++id) {
      StrAppend(text, " ");
      StrAppend(text, LoadMessage(id));
    }
    if (g_session.silentMode == 0) ShowStartText(text);
  }

  if (script) {
    RunScriptPass(dialog, script, kPassDialog);
    if (g_session.dialogText && g_session.silentMode == 0) ShowStartText(g_session.dialogText);
    FreeText(&g_session.dialogText);
    if (g_session.silentMode != 1 && !ShowLicense()) {
      g_run.cancelState = 1;
      EndDialog(dialog, 1);
      return;
    }
    RunScriptPass(dialog, script, kPassTempFolder);
  }

  if (g_session.silentMode == 2) EnableItem(dialog, IDC_START_FOLDER, FALSE);
  if (g_session.tempMode) {
    EnableItem(dialog, IDC_START_BROWSE, FALSE);
    EnableItem(dialog, IDC_START_FOLDER, FALSE);
  }
  if (g_session.silentMode != 0 && g_run.cancelState == 0) {
    // Level 1 extracts before the dialog is ever shown; the others show it
    // with its progress first.
    if (g_session.silentMode == 1) {
      SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    } else {
      // A modal dialog is shown once its queue is empty, which the posted
      // Install would prevent until the extraction is over (Windows and
      // Wine alike): it is shown now.
      ShowWindow(dialog, SW_SHOWNORMAL);
      PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    }
  }
}

char* TakeLicenseText(HWND dialog) {
  RunScriptPass(dialog, g_session.commentText, kPassLicense);
  char* text = g_session.licenseText;
  g_session.licenseText = nullptr;
  return text;
}

void Install(HWND dialog) {
  char destination[kPathCapacity];
  GetDlgItemTextA(dialog, IDC_START_FOLDER, destination, sizeof destination);
  HWND panel = GetDlgItem(dialog, IDC_START_TEXT);
  if (g_run.errorCount == 0) SetWindowTextA(panel, "");
  SetFocus(panel);

  CreateDirChain(destination, nullptr, false);
  if (!SetCurrentDirectoryA(destination)) {
    char text[1024];
    FormatText(text, "\"%s\"\n%s", destination, LoadMessage(kMsgFolderNotAccessible));
    SetExitCode(kExitWarning);
    MessageBoxA(dialog, text, LoadMessage(kMsgError), MB_OK | MB_ICONEXCLAMATION);
    g_run.errorCount++;
    EndDialog(dialog, 0);
    return;
  }

  StoreSavedPath(destination);
  g_frontEnd.extracting = true;
  EnableItem(dialog, IDC_START_BROWSE, FALSE);
  EnableItem(dialog, IDC_START_FOLDER, FALSE);
  EnableItem(dialog, IDOK, FALSE);
  RunScriptPass(dialog, g_session.commentText, kPassPresetup);
  RunScriptPass(dialog, g_session.commentText, kPassDelete);
  RunExtraction(g_session.modulePath);
  RunScriptPass(dialog, g_session.commentText, kPassShortcut);
  EnableItem(dialog, IDOK, TRUE);
  g_frontEnd.extracting = false;

  if (g_run.errorCount == 0) {
    EndDialog(dialog, 1);
    return;
  }
  // The log stays for the person to read; Install, now Close, ends it.
  g_frontEnd.finished = true;
  SetDlgItemTextA(dialog, IDOK, LoadMessage(kMsgClose));
  int summary = kMsgErrorsSummary;
  if (g_errors.exitCode == kExitCreate) summary = kMsgCreateSummary;
  if (g_errors.exitCode == kExitDamaged) summary = kMsgCorruptSummary;
  MessageBoxA(dialog, LoadMessage(summary), LoadMessage(kMsgError), MB_OK | MB_ICONEXCLAMATION);
}

void FinishAfterFatalError() {
  HoldLogAfterFatalError(g_session.commentLength == 0);
  // The process ends without returning to SfxMain.
  WipeAndRemoveTemp();
}

void WipeAndRemoveTemp() {
  SecureWipe(g_frontEnd.password, sizeof(g_frontEnd.password));
  WipeLiveExtractionPasswords();
  WipeAesDecryptors();
  if (g_session.tempMode) RemoveTempFolder();
}
