// Cleaning of names that come out of an archive. Every archived name passes
// StripUnsafePrefix (and its wide form StripUnsafePrefixW) before it is used
// relative to the destination folder; what comes out can only name something
// inside that folder, on Windows and on POSIX alike, whichever of '\' and '/'
// the system takes for a separator.
#pragma once
#include "platform/types.h"

// Makes an archived path relative and harmless:
// - everything up to the last "\..\" (either separator) is dropped, as are
//   leading drives ("X:"), network roots ("\\server\share\", which covers
//   "\\?\X:\" and "\\.\X:\"), separators and "." / ".." steps;
// - trailing dots and blanks of every component are dropped (Windows drops
//   them when it opens the name, so "dir. " and "dir" are one folder there),
//   and components that are left empty go with their separator: this
//   removes ".." and "..." (a step up two levels on Windows 9x) wherever
//   they stand, and ".. " and ". ." that Windows reads as such;
// - a component that Windows would open as a device (CON, PRN, AUX, NUL,
//   COM0-9, LPT0-9, COM/LPT with a superscript digit, CONIN$, CONOUT$,
//   CLOCK$, with any extension, stream or trailing blanks) gets '_' for its
//   third character: "nul.txt" becomes "nu_.txt";
// - every ':' that is left becomes '_', in every component ("a:s" would
//   name a stream of "a"): only the stream service blocks make streams.
// The result is never longer than the input and is empty when nothing safe
// is left. With dest (which may be path) the result is copied there (at most
// kPathCapacity - 1 characters) and dest is returned; path itself changes
// only when it is dest. Without dest the result is written over path from
// the position where the stripped prefix ended, and that position is
// returned.
char* StripUnsafePrefix(char* path, char* dest);
wchar16* StripUnsafePrefixW(wchar16* path, wchar16* dest);

// Whether Windows opens this name (length units, no separator) as a device,
// in the sense of the cleaning above.
bool IsDeviceNameW(const wchar16* name, usize length);

// True for a name the file system takes as it stands: not empty, no ':'
// after the second character, no character below 32, none of ? * < > | "
// (that last test byte-wise).
bool NameIsSafe(const char* name);
// Replaces what NameIsSafe refuses by '_': strict, each of ? * < > | " and
// every character below 32; not strict, only ? and *. In both modes every
// ':' after the second character; a drive colon stays.
void ReplaceBadChars(char* name, bool strict);
