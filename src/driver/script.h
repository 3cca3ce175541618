// The comment script: one command a line, KEY=VALUE, run in passes at fixed
// moments of the run. Every pass reads the whole text from its first line;
// each command acts only in its own pass ("Silent" and "Overwrite" in all).
// The text comes from the archive, so nothing here trusts it: every buffer
// is bounded, overlong lines and values are cut, and every loop ends at the
// text's terminator.
#pragma once
#include "platform/types.h"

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

// Key, value and each field: 4,095 bytes and the terminator.
constexpr usize kScriptLineSize = 4096;
constexpr int kScriptFields = 6;
// A text block ("Text", "License"): 65,535 bytes and the terminator.
constexpr usize kTextBlockSize = 65536;

// Reads the line at pos into key (kScriptLineSize bytes). With value (also
// kScriptLineSize bytes), the first '=' splits the line: key is cut there,
// *hasValue is set and value receives the rest with environment variables
// expanded; without value the whole line is the key. A line longer than the
// buffer is cut, its rest passed over. Ends at LF, at CR (with the byte after
// it) or before the terminator. Returns the next line, or null at the end.
const char* ReadScriptLine(const char* pos, char* key, char* value, bool* hasValue);

// The next comma-separated field of a value into field (kScriptLineSize
// bytes), with quotes removed and "" as a literal quote inside quotes.
// Returns where the next field starts, or null when nothing is left.
const char* SplitScriptField(const char* pos, char* field);

// The block of lines after pos up to a line starting with '}': opening '{'
// lines are skipped, trailing blanks removed, each line ends with CR LF. A
// new MemAlloc buffer of kTextBlockSize bytes (the caller frees it); lines
// that no longer fit are left out.
char* ReadTextBlock(const char* pos);

// "\n" becomes a line feed and "\\" one backslash, in place.
void UnescapeQuestion(char* text);

// Runs one pass over text (null: nothing). window is the dialog the
// commands act on: the start dialog, the licence dialog, or null for
// kPassSetup.
void RunScriptPass(void* window, const char* text, ScriptPass pass);
