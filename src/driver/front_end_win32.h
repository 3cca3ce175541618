// What the run calls in the module's front end (ui/win32/), which defines
// it. The front end may include driver/ but not the other way round, so the
// run's side of the declaration lives here.
#pragma once
#include <windows.h>

// The procedure of STARTDLG, opened modally with no owner and parameter 0.
// Everything from reading the comment to the end of the extraction happens
// while it runs.
INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The two text viewers of the run (ui/win32/html_viewer.h): an empty one,
// or null when memory is short; destroying one uninitialises OLE if it
// initialised it.
struct HtmlViewer;
HtmlViewer* CreateHtmlViewer();
void DestroyHtmlViewer(HtmlViewer* viewer);
