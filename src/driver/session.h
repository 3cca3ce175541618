// The state of one module run: a single zero-filled global. cancelState and
// errorCount live in g_run (ui/ui.h) because the engine's reporters and every
// front end share them; everything here is the module's own.
#pragma once
#include "platform/types.h"

struct HtmlViewer;

struct SfxSession {
  // Command line (ScanSwitches).
  char switchTail[1024];       // text after the program name from the first space or '/', unchanged
  int silentMode;              // 0 wait for Install; 1 extract during initialisation; 2.. start once shown
  bool silentFromCommandLine;  // the silent switch was on the command line

  // The module itself.
  char modulePath[1024];  // full path of the running module; also "sfxname"
  void* instance;         // module handle
  void* appIcon;          // icon resource 100, or null
  void* appBitmap;        // bitmap resource 101, or null

  // The start dialog and its panels (only while the dialog exists).
  void* dialogWindow;  // owner of every prompt and box; null when there is none
  HtmlViewer* startViewer;
  HtmlViewer* licenseViewer;

  // The comment and what the script collects from it.
  char* commentText;  // owned; released at exit when commentLength > 0
  int commentLength;
  char* dialogText;   // owned text or null
  char* licenseText;  // owned text or null
  char scriptPath[1024];
  bool savePath;
  bool tempDeclined;
  bool tempMode;
  bool overwriteAll;
  bool skipAll;

  // Typed password; wiped (128 zero bytes) before the process ends.
  char password[128];

  // Start dialog state.
  bool logActive;
  bool extracting;
  bool finished;
  bool fatalStop;
};
extern SfxSession g_session;
