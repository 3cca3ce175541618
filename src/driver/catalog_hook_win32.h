// The message catalogue's part in every dialog of the module. Each dialog
// procedure passes every message here first, with its template name; the
// hook acts on WM_SETFONT and WM_INITDIALOG only, where it mirrors the
// layout for right-to-left languages and translates and rescales the
// dialog.
#pragma once
#include <windows.h>

void DialogHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const char* templateName);
