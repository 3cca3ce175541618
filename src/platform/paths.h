// Taking path names apart and putting them together again, in place on
// zero-terminated buffers of kPathCapacity elements; nothing here allocates.
//
// '\' and '/' both separate; ':' ends a drive. Narrow paths are stepped a
// character at a time while the lead-byte table is in double-byte mode, so a
// trail byte is never taken for a separator, dot or colon. The few scans that
// are byte-wise say so.
#pragma once
#include "platform/charset.h"
#include "platform/types.h"

inline bool IsSeparator(int c) { return c == '\\' || c == '/'; }
inline bool IsColon(int c) { return c == ':'; }

// The next character of a narrow path: NextChar in double-byte mode, the next
// byte otherwise. Never steps over the terminator.
inline const char* NextPathChar(const char* p) {
  return g_leadBytes.dbcsMode ? NextChar(p) : p + 1;
}
inline char* NextPathChar(char* p) { return g_leadBytes.dbcsMode ? NextChar(p) : p + 1; }

// The character after the last separator; without one, the character after a
// leading "X:" (X a single byte), else the path itself.
char* NamePart(const char* path);
// The same for a wide path (no double-byte rule).
wchar16* NamePartW(const wchar16* path);
// Start of the last character; the path itself when it is empty.
char* LastCharOf(const char* path);
// The last '.' of the name part, or null when the name part has none.
char* ExtensionOf(const char* path);
// The text after ExtensionOf's dot equals extension (no dot), ignoring case.
bool ExtensionIs(const char* path, const char* extension);

// dest receives everything before NamePart: the folder with its trailing
// separator, or "X:". dest may be path.
void CopyDirPart(const char* path, char* dest);
// Ends the path before its name part and drops the separator in front of it,
// but leaves a root whole: "\name" keeps "\", "C:name" keeps "C:" and
// "C:\name" keeps "C:\"; "C:\dir\name" becomes "C:\dir".
void CutNamePart(char* path);

// A letter (upper-cased as OEM) followed by ':'.
bool HasDriveLetter(const char* path);
// dest becomes "X:\" for a path with a drive letter, "\\server\share\" for a
// network path (the whole path when nothing follows the share, empty when no
// share follows the server), and empty for anything else.
void RootOf(const char* path, char* dest);

// The number after the last ';' of the narrow name, or, when that is 0, after
// the last ';' of the wide name (which may be null); 0 when there is none.
// Reads an archived name's ";N" version suffix without changing the name.
int VersionSuffixOf(const char* narrow, const wchar16* wide);

// Turns every '/' into '\' in dest (after copying src there) or, with dest
// null, in src itself. A src that does not fit destSize elements with its
// terminator leaves dest empty and unconverted. Returns the changed text.
char* ToBackslashes(char* src, char* dest, usize destSize);

// Whether a relative name, joined to a folder, stays inside that folder: not
// empty, no leading separator, no ':' (drive or stream), and no component of
// dots and blanks with at least one dot (Windows drops trailing dots and
// blanks, so ".. " is ".."); empty components are harmless. Byte-wise, which only ever refuses more
// in double-byte text.
bool StaysInside(const char* relative);
