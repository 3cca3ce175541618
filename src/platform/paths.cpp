/*
 * Splits, cuts and checks path strings held in the caller's buffers. ExtensionOf, CopyDirPart and
 * CutNamePart all start from the split that NamePart finds, and RootOf relies on HasDriveLetter.
 * The only shared state is the lead-byte table, read through NextPathChar, so it must be set up
 * before double-byte names are handled.
 */
#include "platform/paths.h"

#include "platform/memory.h"
#include "platform/strings.h"

// Scans forward from the start, since a trail byte can only be told from a separator by stepping
// over whole characters. The drive test runs only when no separator was found.
char* NamePart(const char* path) {
  const char* name = nullptr;
  for (const char* p = path; *p; p = NextPathChar(p))
    if (IsSeparator(*p)) name = p + 1;
  if (name) return const_cast<char*>(name);
  // A first byte that starts a double-byte character is no drive letter.
  if (path[0] && NextPathChar(path) == path + 1 && IsColon(path[1]))
    return const_cast<char*>(path + 2);
  return const_cast<char*>(path);
}

wchar16* NamePartW(const wchar16* path) {
  const wchar16* p = path + WideLen(path);
  while (p > path) {
    if (IsSeparator(p[-1])) return const_cast<wchar16*>(p);
    p--;
  }
  if (path[0] && IsColon(path[1])) return const_cast<wchar16*>(path + 2);
  return const_cast<wchar16*>(path);
}

char* LastCharOf(const char* path) {
  const char* last = path;
  for (const char* p = path; *p; p = NextPathChar(p)) last = p;
  return const_cast<char*>(last);
}

// Searching from the name part keeps a folder's dot out: "a.b\c" gives null.
char* ExtensionOf(const char* path) {
  const char* dot = nullptr;
  for (const char* p = NamePart(path); *p; p = NextPathChar(p))
    if (*p == '.') dot = p;
  return const_cast<char*>(dot);
}

bool ExtensionIs(const char* path, const char* extension) {
  const char* dot = ExtensionOf(path);
  return dot && CompareNoCase(dot + 1, extension) == 0;
}

void CopyDirPart(const char* path, char* dest) {
  usize length = static_cast<usize>(NamePart(path) - path);
  // The length is taken before anything is written, and MemMove allows dest to be path.
  MemMove(dest, path, length);
  dest[length] = 0;
}

void CutNamePart(char* path) {
  usize name = static_cast<usize>(NamePart(path) - path);
  bool drive = path[0] && IsColon(path[1]);
  // "C:\name" splits at 3 and is cut there, keeping the root's separator; "C:\dir\name" splits at
  // 7 and is cut at 6.
  if (name < 2 || (drive && name < 4))
    path[name] = 0;
  else
    path[name - 1] = 0;
}

bool HasDriveLetter(const char* path) {
  u8 upper = UpperOemChar(static_cast<u8>(path[0]));
  return upper >= 'A' && upper <= 'Z' && IsColon(path[1]);
}

namespace {

const char* FindBackslash(const char* p) {
  for (; *p; p = NextPathChar(p))
    if (*p == '\\') return p;
  return nullptr;
}

const char* FindLastSemicolon(const char* p) {
  const char* found = nullptr;
  for (; *p; p = NextPathChar(p))
    if (*p == ';') found = p;
  return found;
}

}  // namespace

void RootOf(const char* path, char* dest) {
  // Cleared before path is read, so dest must not be path.
  dest[0] = 0;
  if (HasDriveLetter(path)) {
    FormatText(dest, "%c:\\", path[0]);
    return;
  }
  if (path[0] != '\\' || path[1] != '\\') return;
  const char* afterServer = FindBackslash(path + 2);
  if (!afterServer) return;
  const char* afterShare = FindBackslash(afterServer + 1);
  // The +1 keeps the separator after the share: "\\srv\share\x" gives length 12.
  usize length = afterShare ? static_cast<usize>(afterShare + 1 - path) : StrLen(path);
  if (length > kPathCapacity - 1) length = kPathCapacity - 1;
  MemMove(dest, path, length);
  dest[length] = 0;
}

int VersionSuffixOf(const char* narrow, const wchar16* wide) {
  int number = 0;
  if (const char* semicolon = FindLastSemicolon(narrow)) number = ParseDecimal(semicolon + 1);
  // A narrow suffix of ";0" also falls through to the wide name.
  if (number == 0 && wide) {
    if (const wchar16* semicolon = WideFindLastChar(wide, ';'))
      number = ParseDecimalW(semicolon + 1);
  }
  return number;
}

char* ToBackslashes(char* src, char* dest, usize destSize) {
  char* text = src;
  if (dest) {
    if (StrLen(src) >= destSize) {
      if (destSize) dest[0] = 0;
      return dest;
    }
    StrCopy(dest, src);
    text = dest;
  }
  for (char* p = text; *p; p = NextPathChar(p))
    if (*p == '/') *p = '\\';
  return text;
}

bool StaysInside(const char* relative) {
  if (!*relative || IsSeparator(*relative)) return false;
  bool dot = false, other = false;
  for (const char* p = relative;; p++) {
    if (!*p || IsSeparator(*p)) {
      // Tested at each component's end, the last included: "a\.. \b" is refused at the second
      // separator, while ".x" passes.
      if (dot && !other) return false;
      if (!*p) return true;
      dot = other = false;
    } else if (IsColon(*p)) {
      return false;
    } else if (*p == '.') {
      dot = true;
    } else if (*p != ' ') {
      other = true;
    }
  }
}
