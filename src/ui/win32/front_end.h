// The module's front end (ui/win32/) as the module's run sees it: the state
// the windows share with the run, the start dialog, the text viewers and the
// message catalogue. Free of Windows headers, so that the run's pure code
// (the script's commands) may use it on every build.
#pragma once

struct HtmlViewer;

// One zero-filled global; the run fills the first block before the start
// dialog opens.
struct FrontEnd {
  void* instance;             // module handle: templates, texts, icon and bitmap
  void* appIcon;              // icon resource 100, or null
  void* appBitmap;            // bitmap resource 101, or null
  HtmlViewer* startViewer;    // null when memory was short
  HtmlViewer* licenseViewer;  // likewise

  void* dialogWindow;  // the start dialog: owner of every prompt and box; null when there is none
  bool logActive;      // the panel shows the log, no longer the start text
  bool extracting;     // inside Install's extraction: Cancel breaks it
  bool finished;       // the log stays for reading: Install is now Close
  bool fatalStop;      // a fatal error ended the extraction

  // The replace question's Yes to All and No to All; the script's
  // "Overwrite" presets them.
  bool overwriteAll;
  bool skipAll;
  // The password typed once for the whole run; wiped (128 zero bytes)
  // before the process ends.
  char password[128];
};
extern FrontEnd g_frontEnd;

// Opens the start dialog modally and returns when it has closed, with
// dialogWindow null again. Everything from reading the comment to the end of
// the extraction happens while it runs (module/install_controller.h).
void RunStartDialog();

// FinishAfterFatalError's part in the windows (the run's own part is the
// install controller's): turns Install into an enabled Close and keeps the
// log open until the person closes it; when nothingToRead (the run had no
// comment) and no log line was written, it closes at once. Returns at once
// without a start dialog.
void HoldLogAfterFatalError(bool nothingToRead);

// Shows markup text in the start dialog's panel (through startViewer).
void ShowStartText(const char* text);

// LICENSEDLG over the start dialog; true when the licence was accepted or
// there was none.
bool ShowLicense();

// An empty viewer, or null when memory is short; destroying one
// uninitialises OLE if it initialised it.
HtmlViewer* CreateHtmlViewer();
void DestroyHtmlViewer(HtmlViewer* viewer);

// LoadCatalog for the module: a name without '\' is taken from the module's
// folder, and a dialog resource named "RTL" in the module also asks for the
// right-to-left layout.
void LoadModuleCatalog(const char* path);
