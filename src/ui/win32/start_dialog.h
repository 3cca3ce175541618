// What the other dialogs of the front end share with the start dialog
// (start_dialog.cpp, which also defines ui/win32/front_end.h).
#pragma once
#include <windows.h>

#include "ui/win32/front_end.h"

// The start dialog while it exists: the owner of every prompt and box, and
// null before it opens and after it has closed.
inline HWND OwnerWindow() { return static_cast<HWND>(g_frontEnd.dialogWindow); }
inline HINSTANCE ModuleInstance() { return static_cast<HINSTANCE>(g_frontEnd.instance); }

// The first step of every dialog procedure of the module, for every message:
// the catalogue's hook (DialogHook), the picture drawn at the size of its
// owner-drawn control, and the size the system suggests on WM_DPICHANGED.
// Handles nothing the procedure must answer for.
void CommonDialogStep(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                      const char* templateName);
