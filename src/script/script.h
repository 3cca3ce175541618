// The comment script's text: one command a line, KEY=VALUE, with
// comma-separated fields and brace-delimited text blocks. What the commands
// do is the module's (module/script_commands.h); this is only the reading.
// The text comes from the archive, so nothing here trusts it: every buffer
// is bounded, overlong lines and values are cut, and every loop ends at the
// text's terminator.
#pragma once
#include "platform/types.h"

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

// Supplied by the program that reads scripts (the module: the system's
// expansion; the unit tests: a table): expands %NAME% references of text
// into out (kScriptLineSize bytes). False when the result does not fit; out
// is then undefined.
bool ExpandEnvironment(const char* text, char* out);
