// The questions asked in the middle of an extraction, over the start dialog.
// AskPassword and AskReplace (ui/ui.h) open these.
#pragma once
#include <windows.h>

#include "platform/types.h"

// GETPASSWORD1; the parameter is the name shown. OK puts the field's text
// (at most 127 characters) into the session's password and ends with 1;
// Cancel ends with 0.
INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// REPLACEFILEDLG; the parameter is a ReplaceQuestion. Ends with 1 Yes, 2 No,
// 3 Yes to All, 4 Rename, 5 Cancel, 6 No to All.
INT_PTR CALLBACK ReplaceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// RENAMEDLG; the parameter is the name buffer. Ends with 1 for OK, the new
// name (at most 79 characters) then in the buffer, or 0 for Cancel.
INT_PTR CALLBACK NewNameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// ASKNEXTVOL; the parameter is a VolumeQuestion (prompts.cpp). Ends with 1
// for OK, the field's text then in the name buffer, or 0 for Cancel.
INT_PTR CALLBACK NextVolumeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The open-file dialog for a volume: the filter lists name (when given),
// then all files. buffer (capacity bytes) holds the initial name and
// receives the chosen one; an initial name the dialog refuses is emptied
// and the dialog shown once more. True when a file was chosen.
bool BrowseForVolume(HWND owner, const char* title, char* buffer, usize capacity, const char* name);

struct ReplaceQuestion {
  const char* name;  // the existing file
  u32 newSize;       // low 32 bits of the archived file's size
  u32 newTime;       // its DOS stamp, date in the high half
};
