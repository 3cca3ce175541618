// What the comment script's commands do in the module's run. The script is
// run in passes at fixed moments of the run; every pass reads the whole text
// from its first line, and each command acts only in its own pass ("Silent"
// and "Overwrite" in all).
#pragma once

// The numbers the run uses for the passes, in no particular order.
enum ScriptPass {
  kPassDialog = 0,      // start dialog initialisation: "Text", "Title", "Path"
  kPassTempFolder = 1,  // after the licence: "TempMode" folder and question
  kPassDelete = 2,      // Install, before extraction: "Delete"
  kPassLicense = 3,     // licence dialog initialisation: "License"
  kPassSetup = 4,       // after the start dialog has closed: "Setup"
  kPassPresetup = 5,    // Install, before "Delete": "Presetup"
  kPassShortcut = 6,    // Install, after extraction: "Shortcut"
  kPassEarly = 7,       // right after the comment is read: "TempMode", "SavePath"
};

// Runs one pass over text (null: nothing). window is the dialog the
// commands act on: the start dialog, the licence dialog, or null for
// kPassSetup.
void RunScriptPass(void* window, const char* text, ScriptPass pass);
