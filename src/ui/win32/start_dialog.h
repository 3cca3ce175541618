// The start dialog (StartDialogProc, declared for the run in
// driver/front_end_win32.h) and what the other dialogs of the front end
// share with it.
#pragma once
#include <windows.h>

#include "driver/front_end_win32.h"
#include "driver/session.h"

// The start dialog while it exists: the owner of every prompt and box, and
// null before it opens and after it has closed.
inline HWND OwnerWindow() { return static_cast<HWND>(g_session.dialogWindow); }
inline HINSTANCE ModuleInstance() { return static_cast<HINSTANCE>(g_session.instance); }
