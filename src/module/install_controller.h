// The install controller: the steps of an installation, from the comment
// to the shortcuts. The start dialog (ui/win32/) calls these from its
// handlers and otherwise only draws; this header is all of module/ that
// ui/win32/ sees. The controller also defines FinishAfterFatalError
// (ui/ui.h), whose part in the windows is ui/win32/front_end.h's.
#pragma once
#include <windows.h>

// The start dialog's initialisation, its controls made: reads the comment,
// runs the early and dialog passes, shows the start text, asks for the
// licence, runs the temporary-folder pass, and starts a silent install.
void PrepareInstall(HWND dialog);

// Install pressed: the destination from the dialog's field is made and
// entered, then the setup programs, deletions, extraction and shortcuts.
// Ends the dialog unless errors stay in the log for reading.
void Install(HWND dialog);

// The licence dialog's initialisation: runs the licence pass over it and
// hands over the licence text (the caller frees it), or null for none.
char* TakeLicenseText(HWND dialog);

// The end of every run, normal or fatal: the passwords are wiped and, in
// temporary mode, the temporary folder is removed.
void WipeAndRemoveTemp();
