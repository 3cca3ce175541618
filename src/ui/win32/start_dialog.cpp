// STARTDLG, the module's one main window, its licence dialog, and the
// module's side of the log and progress calls of the seam. The install
// controller (module/) runs inside the dialog's handlers, the extraction
// inside Install's; the progress calls pump one message each so that the
// dialog stays responsive and Cancel can be pressed meanwhile.
#include "ui/win32/start_dialog.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include "module/install_controller.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "ui/win32/catalog_hook.h"
#include "ui/win32/dialog_ids.h"
#include "ui/win32/html_viewer.h"

FrontEnd g_frontEnd;

namespace {

// The caret is put after the last character by selecting from a position
// no log reaches.
constexpr LPARAM kEndOfText = 100000000;
// SHACF_FILESYS_ONLY of shlwapi.h.
constexpr DWORD kAutoCompleteFileSystem = 0x10;

void EnableItem(HWND dialog, int id, BOOL enable) { EnableWindow(GetDlgItem(dialog, id), enable); }

// The percentage the bar shows; none at first, so the first report sets it.
u32 shownPercent = 0xFFFFFFFF;

// The log panel and the progress bar, kept so that a line or a step of the
// bar costs no look-up of the control (under Wine a round trip to the
// server); only used while the dialog exists.
HWND logPanel;
HWND progressBar;
// Where the last line left the caret (EM_GETSEL's units).
DWORD logEnd;
// A line with its CR LF: 1,023 characters, the cut every formatted line
// already has.
constexpr usize kLineWithBreak = 1026;

// Plain lines written while the dialog is hidden (silent level 1 extracts
// before the dialog is ever shown; only the extraction writes plain lines)
// are gathered here and go in with one insertion: under Wine each insertion
// costs the panel's redraw and caret round trips to the window server. They
// are in the panel before anything can show it: at the dialog's
// WM_SHOWWINDOW, before an error line, and when the buffer is full.
char pendingLines[32768];
usize pendingLength;

void FlushPendingLines() {
  if (pendingLength) AppendToPanel(false, nullptr);
}

// The template's plain edit is replaced by a rich-edit control at the same
// place, for bold and coloured error lines. Without riched32.dll the plain
// edit stays and the log is simply uncoloured.
void ReplacePanel(HWND dialog) {
  HWND plain = GetDlgItem(dialog, IDC_START_TEXT);
  RECT r;
  GetWindowRect(plain, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  logPanel = plain;
  SetWindowLongA(plain, GWL_ID, 0);
  HWND rich = CreateWindowExA(0, "RichEdit", "",
                              WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP |
                                  ES_READONLY | ES_MULTILINE | ES_AUTOVSCROLL,
                              r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1, dialog,
                              reinterpret_cast<HMENU>(IDC_START_TEXT), ModuleInstance(), nullptr);
  if (!rich) {
    SetWindowLongA(plain, GWL_ID, IDC_START_TEXT);
    return;
  }
  logPanel = rich;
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
  if (NtMajorVersion() < 5) return;
  HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
  if (!shlwapi) return;
  typedef HRESULT(WINAPI * AutoComplete)(HWND, DWORD);
  AutoComplete attach = reinterpret_cast<AutoComplete>(
      reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
  if (!attach) return;
  char className[8];
  if (!GetClassNameA(field, className, sizeof className) || CompareNoCase(className, "EDIT") != 0)
    field = FindWindowExA(field, nullptr, "EDIT", nullptr);
  attach(field, kAutoCompleteFileSystem);
}

INT_PTR CALLBACK LicenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  CommonDialogStep(dialog, message, wParam, lParam, "LICENSEDLG");
  if (message == WM_INITDIALOG) {
    // Read-only, the edit already paints on the button face.
    HWND text = GetDlgItem(dialog, IDC_LICENSE_TEXT);
    SendMessageA(text, EM_LIMITTEXT, 65536, 0);
    char* license = TakeLicenseText(dialog);
    // Without a licence there is nothing to accept.
    if (!license) {
      EndDialog(dialog, 1);
      return TRUE;
    }
    if (g_frontEnd.licenseViewer)
      ShowHtmlText(g_frontEnd.licenseViewer, ModuleInstance(), text, license);
    MemFree(license);
    // Focus given by the dialog manager would select the whole text and
    // scroll to its end; the licence is read from its top.
    SetFocus(text);
    SendMessageA(text, EM_SETSEL, 0, 0);
    return FALSE;
  }
  if (message != WM_COMMAND) return FALSE;
  if (LOWORD(wParam) == IDOK) EndDialog(dialog, 1);
  if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
  return TRUE;
}

BOOL InitStartDialog(HWND dialog) {
  g_frontEnd.dialogWindow = dialog;
  if (g_frontEnd.appIcon)
    SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_frontEnd.appIcon));
  ReplacePanel(dialog);
  progressBar = GetDlgItem(dialog, IDC_START_PROGRESS);

  char folder[kPathCapacity];
  if (GetCurrentDirectoryA(sizeof folder, folder) >= sizeof folder) folder[0] = 0;
  SetDlgItemTextA(dialog, IDC_START_FOLDER, folder);
  AttachAutoComplete(GetDlgItem(dialog, IDC_START_FOLDER));
  PrepareInstall(dialog);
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

void Cancel(HWND dialog) {
  if (g_frontEnd.extracting) g_run.cancelState = 1;
  // With errors already in the log the dialog stays, so that they can be
  // read; the extraction stops at its next progress call.
  if (!g_frontEnd.extracting || g_run.errorCount == 0) {
    g_run.cancelState = 2;
    EndDialog(dialog, 0);
  }
}

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  CommonDialogStep(dialog, message, wParam, lParam, "STARTDLG");
  if (message == WM_INITDIALOG) return InitStartDialog(dialog);
  if (message == WM_SHOWWINDOW) FlushPendingLines();
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      if (!g_frontEnd.finished) {
        Install(dialog);
      } else {
        // Close: after a fatal stop the run may end.
        if (g_frontEnd.fatalStop) g_run.cancelState = 2;
        EndDialog(dialog, 1);
      }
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

}  // namespace

void RunStartDialog() {
  DialogBoxParamA(ModuleInstance(), "STARTDLG", nullptr, StartDialogProc, 0);
  g_frontEnd.dialogWindow = nullptr;
}

void ShowStartText(const char* text) {
  if (g_frontEnd.startViewer)
    ShowHtmlText(g_frontEnd.startViewer, ModuleInstance(),
                 GetDlgItem(OwnerWindow(), IDC_START_TEXT), text);
}

bool ShowLicense() {
  return DialogBoxParamA(ModuleInstance(), "LICENSEDLG", OwnerWindow(), LicenseDialogProc, 0) != 0;
}

void AppendToPanel(bool emphasised, const char* text) {
  HWND dialog = OwnerWindow();
  HWND panel = dialog ? logPanel : nullptr;
  if (!g_frontEnd.logActive) {
    if (g_frontEnd.startViewer) CloseHtmlView(g_frontEnd.startViewer);
    ShowWindow(panel, SW_SHOW);
    SetWindowTextA(panel, "");
    g_frontEnd.logActive = true;
  }
  // Without text the gathered lines go in. A plain line goes in with them,
  // an error line after them.
  if (text) {
    if (emphasised || pendingLength + kLineWithBreak > sizeof pendingLines) FlushPendingLines();
    // A plain line's break has the line's format: both go in at once.
    char* lineEnd = StrCopyN(pendingLines + pendingLength, text, kLineWithBreak - 3);
    StrCopy(lineEnd, "\r\n");
    if (emphasised) *lineEnd = 0;
    pendingLength = static_cast<usize>(lineEnd + 2 - pendingLines);
    if (!emphasised && !(GetWindowLongA(dialog, GWL_STYLE) & WS_VISIBLE)) return;
  }
  pendingLength = 0;
  const char* line = pendingLines;
  // Every call costs the same however long the log is: the caret goes to
  // the end (the control finds it without walking the text) and the line is
  // inserted there; the text is never rewritten. The panel has the focus,
  // so each move of the caret is a round trip to the window server under
  // Wine: it is moved only when it no longer stands where the last line
  // left it (a click into the log).
  DWORD start = 0, end = 0;
  SendMessageA(panel, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  if (start != logEnd || end != logEnd) SendMessageA(panel, EM_SETSEL, kEndOfText, kEndOfText);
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
  // An insertion leaves the caret after it, at the end.
  SendMessageA(panel, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line));
  if (emphasised) {
    format.dwEffects = CFE_AUTOCOLOR;
    SendMessageA(panel, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    SendMessageA(panel, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
  }
  SendMessageA(panel, EM_GETSEL, reinterpret_cast<WPARAM>(&logEnd), 0);
}

bool ReportFileProgress(const char* name, bool skipping) {
  LogInfo(LoadMessage(skipping ? kMsgSkipping : kMsgExtracting), name);
  PacedPump();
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
  // The bar is redrawn only when what it shows changes.
  if (percent != shownPercent) {
    shownPercent = percent;
    SendMessageA(progressBar, PBM_SETPOS, percent, 0);
  }
  PacedPump();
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

void HoldLogAfterFatalError(bool nothingToRead) {
  HWND dialog = OwnerWindow();
  g_frontEnd.finished = true;
  g_frontEnd.extracting = false;
  g_frontEnd.fatalStop = true;
  if (!dialog) return;
  // Install was disabled for the extraction; as Close it must be pressable.
  SetDlgItemTextA(dialog, IDOK, LoadMessage(kMsgClose));
  EnableItem(dialog, IDOK, TRUE);
  // Silent level 1 has not shown the dialog yet.
  ShowWindow(dialog, SW_SHOWNORMAL);
  // Install, now Close, ends it at once.
  if (nothingToRead && !g_frontEnd.logActive) SendMessageA(dialog, WM_COMMAND, IDOK, 0);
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
