// STARTDLG, the module's one main window, and the module's side of the log
// and progress calls of the seam. The extraction runs inside the Install
// handler; the progress calls pump one message each so that the dialog stays
// responsive and Cancel can be pressed meanwhile.
#include "ui/win32/start_dialog.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include "driver/catalog_hook_win32.h"
#include "driver/saved_path.h"
#include "driver/script.h"
#include "driver/temp_folder.h"
#include "extract/decryptors.h"
#include "extract/extraction.h"
#include "extract/service_data.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "ui/win32/dialog_ids.h"
#include "ui/win32/html_viewer.h"

namespace {

// The caret is put after the last character by selecting from a position
// no log reaches.
constexpr LPARAM kEndOfText = 100000000;
// SHACF_FILESYS_ONLY of shlwapi.h.
constexpr DWORD kAutoCompleteFileSystem = 0x10;

LRESULT SendToItem(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendDlgItemMessageA(dialog, id, message, wParam, lParam);
}

void EnableItem(HWND dialog, int id, BOOL enable) { EnableWindow(GetDlgItem(dialog, id), enable); }

// The template's plain edit is replaced by a rich-edit control at the same
// place, for bold and coloured error lines. Without riched32.dll the plain
// edit stays and the log is simply uncoloured.
void ReplacePanel(HWND dialog) {
  HWND plain = GetDlgItem(dialog, IDC_START_TEXT);
  RECT r;
  GetWindowRect(plain, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  SetWindowLongA(plain, GWL_ID, 0);
  HWND rich = CreateWindowExA(0, "RichEdit", "",
                              WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_READONLY |
                                  ES_MULTILINE | ES_AUTOVSCROLL,
                              r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1, dialog,
                              reinterpret_cast<HMENU>(IDC_START_TEXT), ModuleInstance(), nullptr);
  if (!rich) {
    SetWindowLongA(plain, GWL_ID, IDC_START_TEXT);
    return;
  }
  SetWindowPos(rich, plain, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  DestroyWindow(plain);
  SendMessageA(rich, WM_SETFONT, SendMessageA(dialog, WM_GETFONT, 0, 0), 0);
  SendMessageA(rich, EM_EXLIMITTEXT, 0, 4194304);
}

// File-system completion for the destination. The interface appeared with
// Windows 2000 (NT 5.0); shlwapi.dll is used only when something else has
// already loaded it, as loading it here would cost start-up time on every
// run for a convenience.
void AttachAutoComplete(HWND field) {
  OSVERSIONINFOA version;
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 5)
    return;
  HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
  if (!shlwapi) return;
  typedef HRESULT(WINAPI * AutoComplete)(HWND, DWORD);
  AutoComplete attach =
      reinterpret_cast<AutoComplete>(reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
  if (!attach) return;
  char className[8];
  if (!GetClassNameA(field, className, sizeof className) || lstrcmpiA(className, "EDIT") != 0)
    field = FindWindowExA(field, nullptr, "EDIT", nullptr);
  attach(field, kAutoCompleteFileSystem);
}

void ShowInPanel(HWND dialog, const char* text) {
  if (g_session.startViewer)
    ShowHtmlText(g_session.startViewer, ModuleInstance(), GetDlgItem(dialog, IDC_START_TEXT), text);
}

// The texts the script collected are shown once and then released.
void FreeText(char** text) {
  MemFree(*text);
  *text = nullptr;
}

INT_PTR CALLBACK LicenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, wParam, lParam, "LICENSEDLG");
  if (message == WM_INITDIALOG) {
    if (g_session.appBitmap)
      SendToItem(dialog, IDC_LICENSE_PICTURE, STM_SETIMAGE, IMAGE_BITMAP,
                 reinterpret_cast<LPARAM>(g_session.appBitmap));
    // Read-only, the edit already paints on the button face.
    HWND text = GetDlgItem(dialog, IDC_LICENSE_TEXT);
    SendMessageA(text, EM_LIMITTEXT, 65536, 0);
    RunScriptPass(dialog, g_session.commentText, kPassLicense);
    // Without a licence there is nothing to accept.
    if (!g_session.licenseText) {
      EndDialog(dialog, 1);
      return TRUE;
    }
    if (g_session.licenseViewer) ShowHtmlText(g_session.licenseViewer, ModuleInstance(), text, g_session.licenseText);
    FreeText(&g_session.licenseText);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  if (LOWORD(wParam) == IDOK) EndDialog(dialog, 1);
  if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
  return TRUE;
}

BOOL InitStartDialog(HWND dialog) {
  g_session.dialogWindow = dialog;
  if (g_session.appIcon) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_session.appIcon));
  if (g_session.appBitmap)
    SendToItem(dialog, IDC_START_PICTURE, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(g_session.appBitmap));
  ReplacePanel(dialog);

  char folder[1024];
  if (GetCurrentDirectoryA(sizeof folder, folder) >= sizeof folder) folder[0] = 0;
  SetDlgItemTextA(dialog, IDC_START_FOLDER, folder);
  AttachAutoComplete(GetDlgItem(dialog, IDC_START_FOLDER));

  g_session.logActive = false;
  u32 length;
  ReadArchiveComment(g_session.modulePath, nullptr, &g_session.commentText, &length);
  g_session.commentLength = static_cast<int>(length);
  const char* script = g_session.commentText;
  if (script) RunScriptPass(dialog, script, kPassEarly);

  if (!g_session.logActive) {
    char text[1024];
    text[0] = 0;
    for (int id = kMsgStartText0; id <= kMsgStartText5; ++id) {
      StrAppend(text, " ");
      StrAppend(text, LoadMessage(id));
    }
    if (g_session.silentMode == 0) ShowInPanel(dialog, text);
  }

  if (script) {
    RunScriptPass(dialog, script, kPassDialog);
    if (g_session.dialogText && g_session.silentMode == 0) ShowInPanel(dialog, g_session.dialogText);
    FreeText(&g_session.dialogText);
    if (g_session.silentMode != 1 &&
        DialogBoxParamA(ModuleInstance(), "LICENSEDLG", dialog, LicenseDialogProc, 0) == 0) {
      g_run.cancelState = 1;
      EndDialog(dialog, 1);
      return TRUE;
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
  return TRUE;
}

void Browse(HWND dialog) {
  BROWSEINFOA info;
  MemFill(&info, 0, sizeof info);
  info.hwndOwner = dialog;
  info.lpszTitle = LoadMessage(kMsgSelectFolder);
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST folder = SHBrowseForFolderA(&info);
  if (!folder) return;
  char path[MAX_PATH];
  if (SHGetPathFromIDListA(folder, path)) SetDlgItemTextA(dialog, IDC_START_FOLDER, path);
  CoTaskMemFree(folder);
}

void Install(HWND dialog) {
  char destination[1024];
  GetDlgItemTextA(dialog, IDC_START_FOLDER, destination, sizeof destination);
  if (g_session.finished) {
    if (g_session.fatalStop) g_run.cancelState = 2;
    EndDialog(dialog, 1);
    return;
  }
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
  g_session.extracting = true;
  EnableItem(dialog, IDC_START_BROWSE, FALSE);
  EnableItem(dialog, IDC_START_FOLDER, FALSE);
  EnableItem(dialog, IDOK, FALSE);
  RunScriptPass(dialog, g_session.commentText, kPassPresetup);
  RunScriptPass(dialog, g_session.commentText, kPassDelete);
  RunExtraction(g_session.modulePath);
  RunScriptPass(dialog, g_session.commentText, kPassShortcut);
  EnableItem(dialog, IDOK, TRUE);
  g_session.extracting = false;

  if (g_run.errorCount == 0) {
    EndDialog(dialog, 1);
    return;
  }
  // The log stays for the person to read; Install, now Close, ends it.
  g_session.finished = true;
  SetDlgItemTextA(dialog, IDOK, LoadMessage(kMsgClose));
  int summary = kMsgErrorsSummary;
  if (g_errors.exitCode == kExitCreate) summary = kMsgCreateSummary;
  if (g_errors.exitCode == kExitDamaged) summary = kMsgCorruptSummary;
  MessageBoxA(dialog, LoadMessage(summary), LoadMessage(kMsgError), MB_OK | MB_ICONEXCLAMATION);
}

void Cancel(HWND dialog) {
  if (g_session.extracting) g_run.cancelState = 1;
  // With errors already in the log the dialog stays, so that they can be
  // read; the extraction stops at its next progress call.
  if (!g_session.extracting || g_run.errorCount == 0) {
    g_run.cancelState = 2;
    EndDialog(dialog, 0);
  }
}

}  // namespace

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, wParam, lParam, "STARTDLG");
  if (message == WM_INITDIALOG) return InitStartDialog(dialog);
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      Install(dialog);
      break;
    case IDCANCEL:
      Cancel(dialog);
      break;
    case IDC_START_BROWSE:
      Browse(dialog);
      break;
    default:
      return FALSE;
  }
  return TRUE;
}

void AppendToPanel(bool emphasised, const char* text) {
  HWND panel = GetDlgItem(OwnerWindow(), IDC_START_TEXT);
  if (!g_session.logActive) {
    if (g_session.startViewer) CloseHtmlView(g_session.startViewer);
    ShowWindow(panel, SW_SHOW);
    SetWindowTextA(panel, "");
    g_session.logActive = true;
  }
  SendMessageA(panel, EM_SETSEL, kEndOfText, kEndOfText);
  // Only bold is taken from the default format, so a plain line after an
  // error line is not written bold.
  CHARFORMATA format;
  format.cbSize = sizeof format;
  SendMessageA(panel, EM_GETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&format));
  format.dwMask = CFM_BOLD;
  if (emphasised) {
    format.dwMask = CFM_BOLD | CFM_COLOR;
    format.dwEffects = CFE_BOLD;
    format.crTextColor = RGB(160, 0, 0);
  }
  SendMessageA(panel, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageA(panel, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  SendMessageA(panel, EM_SETSEL, kEndOfText, kEndOfText);
  if (emphasised) {
    format.dwEffects = CFE_AUTOCOLOR;
    SendMessageA(panel, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  SendMessageA(panel, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

bool ReportFileProgress(const char* name, bool skipping) {
  LogInfo(LoadMessage(skipping ? kMsgSkipping : kMsgExtracting), name);
  PumpOneMessage();
  return g_run.cancelState == 0;
}

void ReportProgress(i64 total, i64 done) {
  u32 whole = static_cast<u32>(total);
  u32 part = static_cast<u32>(done);
  // Keeps part * 100 within 32 bits.
  if (part > 1000000) {
    whole >>= 8;
    part >>= 8;
  }
  u32 percent = 0;
  if (whole != 0) percent = part > whole ? 100 : part * 100 / whole;
  SendToItem(OwnerWindow(), IDC_START_PROGRESS, PBM_SETPOS, percent, 0);
  PumpOneMessage();
}

// No IsDialogMessage: during extraction the dialog's keyboard navigation is
// not applied, only its buttons and close box respond.
void PumpOneMessage() {
  MSG msg;
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void FinishAfterFatalError() {
  HWND dialog = OwnerWindow();
  g_session.finished = true;
  g_session.extracting = false;
  g_session.fatalStop = true;
  if (dialog) {
    // Install was disabled for the extraction; as Close it must be pressable.
    SetDlgItemTextA(dialog, IDOK, LoadMessage(kMsgClose));
    EnableItem(dialog, IDOK, TRUE);
    // Silent level 1 has not shown the dialog yet.
    ShowWindow(dialog, SW_SHOWNORMAL);
    // Nothing to read: Install, now Close, ends it at once.
    if (g_session.commentLength == 0 && !g_session.logActive) SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    while (g_run.cancelState != 2) {
      MSG msg;
      // Sleeps while the queue is empty instead of spinning while the
      // person reads the log.
      if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
        PumpOneMessage();
      else
        WaitMessage();
    }
  }
  // The process ends without returning to SfxMain, which wipes these too.
  SecureWipe(g_session.password, sizeof(g_session.password));
  WipeLiveExtractionPasswords();
  WipeAesDecryptors();
  if (g_session.tempMode) RemoveTempFolder();
}
