#include "ui/win32/prompts.h"

#include <windows.h>
#include <cderr.h>
#include <commdlg.h>
#include <shellapi.h>

#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "ui/messages.h"
#include "ui/ui.h"
#include "ui/win32/catalog_hook.h"
#include "ui/win32/dialog_ids.h"
#include "ui/win32/start_dialog.h"

namespace {

// The first character of the user's thousands separator, read on first use.
char thousandsSeparator[2];

// "1.234.567 bytes": grouped by three with the user's separator, no decimals.
void FormatSizeLine(char* line, u32 size) {
  char digits[16];
  FormatText(digits, "%u", size);
  if (!thousandsSeparator[0] && !GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND,
                                                thousandsSeparator, sizeof thousandsSeparator))
    thousandsSeparator[0] = ',';
  char decimal[] = ".";
  NUMBERFMTA format = {0, 0, 3, decimal, thousandsSeparator, 0};
  char grouped[64];
  if (!GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &format, grouped, sizeof grouped))
    StrCopy(grouped, digits);
  FormatText(line, "%s %s", grouped, LoadMessage(kMsgBytes));
}

// "modified on" with the user's short date and his time format without
// seconds; time is taken as it is, already local.
void FormatDateLine(char* line, const SYSTEMTIME& time) {
  char date[128], clock[128];
  if (!GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, sizeof date))
    date[0] = 0;
  if (!GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, sizeof clock))
    clock[0] = 0;
  FormatText(line, "%s %s %s", LoadMessage(kMsgModifiedOn), date, clock);
}

void InitReplaceDialog(HWND dialog, const ReplaceQuestion* question) {
  char name[kPathCapacity];
  ToBackslashes(const_cast<char*>(question->name), name, sizeof name);
  SetDlgItemTextA(dialog, IDC_REPLACE_NAME, name);

  SHFILEINFOA shell;
  shell.hIcon = nullptr;
  SHGetFileInfoA(name, 0, &shell, sizeof shell, SHGFI_ICON);
  SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_SETICON,
                      reinterpret_cast<WPARAM>(shell.hIcon), 0);

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  bool folder = AttrIsDirectory(found.dwFileAttributes);

  char line[1024];
  FILETIME local;
  SYSTEMTIME time;
  FileTimeToLocalFileTime(&found.ftLastWriteTime, &local);
  FileTimeToSystemTime(&local, &time);
  FormatDateLine(line, time);
  SetDlgItemTextA(dialog, IDC_REPLACE_OLD_DATE, line);
  if (!folder) {
    FormatSizeLine(line, found.nFileSizeLow);
    SetDlgItemTextA(dialog, IDC_REPLACE_OLD_SIZE, line);
  }

  SendDlgItemMessageA(dialog, IDC_REPLACE_NEW_ICON, STM_SETICON,
                      reinterpret_cast<WPARAM>(shell.hIcon), 0);
  // A DOS stamp is local time already.
  FILETIME stamp;
  DosDateTimeToFileTime(static_cast<WORD>(question->newTime >> 16),
                        static_cast<WORD>(question->newTime), &stamp);
  FileTimeToSystemTime(&stamp, &time);
  FormatDateLine(line, time);
  SetDlgItemTextA(dialog, IDC_REPLACE_NEW_DATE, line);
  if (!folder || question->newSize != 0) {
    FormatSizeLine(line, question->newSize);
    SetDlgItemTextA(dialog, IDC_REPLACE_NEW_SIZE, line);
  }
}

// The name buffer of the open ASKNEXTVOL dialog.
struct VolumeQuestion {
  char* name;
  usize capacity;
};

// Results of the buttons IDC_REPLACE_YES (108) to IDC_REPLACE_CANCEL (113).
constexpr u8 kReplaceResults[] = {1, 2, 4, 3, 6, 5};

}  // namespace

INT_PTR CALLBACK ReplaceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  CommonDialogStep(dialog, message, wParam, lParam, "REPLACEFILEDLG");
  if (message == WM_INITDIALOG) {
    InitReplaceDialog(dialog, reinterpret_cast<const ReplaceQuestion*>(lParam));
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  unsigned id = LOWORD(wParam);
  INT_PTR result;
  if (id == IDCANCEL)  // Escape and the close box
    result = 5;
  else if (id - IDC_REPLACE_YES < sizeof kReplaceResults)
    result = kReplaceResults[id - IDC_REPLACE_YES];
  else
    return FALSE;
  // The new file's control shows the same icon: one to destroy.
  HICON icon =
      reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_GETICON, 0, 0));
  if (icon) DestroyIcon(icon);
  EndDialog(dialog, result);
  return TRUE;
}

INT_PTR CALLBACK NewNameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  CommonDialogStep(dialog, message, wParam, lParam, "RENAMEDLG");
  static char* name;  // the caller's buffer while the dialog is open
  if (message == WM_INITDIALOG) {
    name = reinterpret_cast<char*>(lParam);
    SetDlgItemTextA(dialog, IDC_RENAME_OLD, name);
    SetDlgItemTextA(dialog, IDC_RENAME_NEW, name);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      GetDlgItemTextA(dialog, IDC_RENAME_NEW, name, 80);
      EndDialog(dialog, 1);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  CommonDialogStep(dialog, message, wParam, lParam, "GETPASSWORD1");
  if (message == WM_INITDIALOG) {
    SetDlgItemTextA(dialog, IDC_PASSWORD_NAME, reinterpret_cast<const char*>(lParam));
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  const unsigned id = LOWORD(wParam);
  if (id != IDOK && id != IDCANCEL) return FALSE;
  if (id == IDOK)
    GetDlgItemTextA(dialog, IDC_PASSWORD_FIELD, g_frontEnd.password, sizeof g_frontEnd.password);
  // The field's own copy goes before the dialog does.
  SetDlgItemTextA(dialog, IDC_PASSWORD_FIELD, "");
  EndDialog(dialog, id == IDOK);
  return TRUE;
}

bool AskPassword(int purpose, const char* name, char* out, usize size) {
  (void)purpose;
  if (size == 0) return false;
  // Asked once per run: the answer, right or wrong, serves every later file
  // and the headers.
  if (!g_frontEnd.password[0] &&
      DialogBoxParamA(ModuleInstance(), "GETPASSWORD1", OwnerWindow(), PasswordDialogProc,
                      reinterpret_cast<LPARAM>(name)) == 0) {
    out[0] = 0;
    g_run.cancelState = 1;
    return false;
  }
  StrCopyN(out, g_frontEnd.password, size - 1);
  out[size - 1] = 0;
  return out[0] != 0;
}

void AskReplace(ReplaceAnswer* answer, char* name, u64 newSize64, u32 newTime) {
  // The prompt shows the low 32 bits, as the size line has always done.
  u32 newSize = static_cast<u32>(newSize64);
  for (;;) {
    INT_PTR result;
    if (g_frontEnd.overwriteAll) {
      result = 1;
    } else if (g_frontEnd.skipAll) {
      result = 2;
    } else {
      ReplaceQuestion question = {name, newSize, newTime};
      result = DialogBoxParamA(ModuleInstance(), "REPLACEFILEDLG", OwnerWindow(), ReplaceDialogProc,
                               reinterpret_cast<LPARAM>(&question));
    }
    switch (result) {
      case 3:
        g_frontEnd.overwriteAll = true;
        [[fallthrough]];
      case 1:
        ResetAttributes(name, nullptr);
        *answer = kReplaceYes;
        return;
      case 6:
        g_frontEnd.skipAll = true;
        [[fallthrough]];
      case 2:
        *answer = kReplaceNo;
        return;
      case 4:
        // Cancel here asks the replace question again.
        if (DialogBoxParamA(ModuleInstance(), "RENAMEDLG", OwnerWindow(), NewNameDialogProc,
                            reinterpret_cast<LPARAM>(name)) == 1) {
          *answer = kReplaceRename;
          return;
        }
        break;
      case 5:
        g_run.cancelState = 1;
        *answer = kReplaceCancel;
        return;
      default:  // the dialog could not be shown
        return;
    }
  }
}

bool BrowseForVolume(HWND owner, const char* title, char* buffer, usize capacity,
                     const char* name) {
  // "name\0name\0All files\0*\0\0": only the expected file, then any.
  char filter[2 * kPathCapacity + 300];
  char* p = filter;
  if (name && *name)
    for (int i = 0; i < 2; ++i) p = StrCopy(p, name) + 1;
  p = StrCopy(p, LoadMessage(kMsgAllFiles)) + 1;
  p = StrCopy(p, "*") + 1;
  *p = 0;
  char folder[kPathCapacity];
  OPENFILENAMEA dialog;
  MemFill(&dialog, 0, sizeof dialog);
  // The structure as Windows 95 and NT 4.0 know it; they refuse the larger
  // one of Windows 2000.
  dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  dialog.hwndOwner = owner;
  dialog.hInstance = ModuleInstance();
  dialog.lpstrFilter = filter;
  dialog.lpstrFile = buffer;
  dialog.nMaxFile = static_cast<DWORD>(capacity);
  dialog.lpstrTitle = title;
  dialog.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
  if (NamePart(buffer) == buffer && GetCurrentDirectoryA(sizeof folder, folder) < sizeof folder)
    dialog.lpstrInitialDir = folder;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (GetOpenFileNameA(&dialog)) return true;
    if (CommDlgExtendedError() != FNERR_INVALIDFILENAME) break;
    buffer[0] = 0;
  }
  return false;
}

INT_PTR CALLBACK NextVolumeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  CommonDialogStep(dialog, message, wParam, lParam, "ASKNEXTVOL");
  static VolumeQuestion* question;
  if (message == WM_INITDIALOG) {
    question = reinterpret_cast<VolumeQuestion*>(lParam);
    SetDlgItemTextA(dialog, IDC_NEXTVOL_NAME, question->name);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      GetDlgItemTextA(dialog, IDC_NEXTVOL_NAME, question->name,
                      static_cast<int>(question->capacity));
      EndDialog(dialog, 1);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
    case IDC_NEXTVOL_BROWSE: {
      // A copy: texts loaded while the dialog is open reuse the ring.
      char title[256];
      StrCopy(title, LoadMessage(kMsgNextVolume));
      if (BrowseForVolume(dialog, title, question->name, question->capacity,
                          NamePart(question->name)))
        SetDlgItemTextA(dialog, IDC_NEXTVOL_NAME, question->name);
      return TRUE;
    }
  }
  return FALSE;
}

bool AskNextVolume(char* name, usize capacity) {
  // BrowseForVolume's filter has room for two names of at most kPathCapacity bytes each.
  if (capacity > kPathCapacity) capacity = kPathCapacity;
  VolumeQuestion question = {name, capacity};
  // Comparing with > 0 makes a dialog that could not be created (-1) count as a refusal, like
  // Cancel (0).
  return DialogBoxParamA(ModuleInstance(), "ASKNEXTVOL", OwnerWindow(), NextVolumeDialogProc,
                         reinterpret_cast<LPARAM>(&question)) > 0;
}
