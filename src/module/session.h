// The state of one module run: a single zero-filled global. cancelState and
// errorCount live in g_run (ui/ui.h) because the engine's reporters and every
// front end share them; what the windows share with the run is the front
// end's (g_frontEnd, ui/win32/front_end.h); everything here is the run's own.
#pragma once
#include "platform/types.h"

struct SfxSession {
  // Command line (ScanSwitches).
  char switchTail[1024];  // text after the program name from the first space or '/', unchanged
  int silentMode;  // 0 wait for Install; 1 extract during initialisation; 2.. start once shown
  bool silentFromCommandLine;  // the silent switch was on the command line

  // The module itself: full path of the running module; also "sfxname".
  char modulePath[kPathCapacity];

  // The comment and what the script collects from it.
  char* commentText;  // owned; released at exit when commentLength > 0
  int commentLength;
  char* dialogText;   // owned text or null
  char* licenseText;  // owned text or null
  char scriptPath[kPathCapacity];
  bool savePath;
  bool tempDeclined;
  bool tempMode;
};
extern SfxSession g_session;
