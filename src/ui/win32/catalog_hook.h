// The message catalogue's part in every dialog of the module. Each dialog
// procedure passes every message here first, with its template name; the
// hook acts on WM_SETFONT and WM_INITDIALOG only, where it mirrors the
// layout for right-to-left languages and translates and rescales the
// dialog. The catalogue's other users here: LoadMessage (ui/ui.h), the
// string table translated, and LoadModuleCatalog (ui/win32/front_end.h).
#pragma once
#include <windows.h>

void DialogHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const char* templateName);

// The title and the control texts of a dialog through the catalogue, and its
// scale entry applied to it and to every control.
void TranslateDialog(HWND window, const char* templateName);
