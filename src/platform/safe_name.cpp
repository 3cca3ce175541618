#include "platform/safe_name.h"

#include "platform/paths.h"
#include "platform/strings.h"

namespace {

// One cleaner for narrow and wide names; only the stepping differs. No trail
// byte of any double-byte code page is a dot, blank or colon, so runs of
// those are compared unit by unit once a scan stands on a character
// boundary; a trail byte can equal '\', so separators are looked for
// character by character.
inline const char* Next(const char* p) { return NextPathChar(p); }
inline const wchar16* Next(const wchar16* p) { return p + 1; }

template <class Ch>
usize Length(const Ch* s) {
  const Ch* p = s;
  while (*p) p++;
  return static_cast<usize>(p - s);
}

// Copies at most max units and terminates. src and dest may overlap when
// dest does not lie after src.
template <class Ch>
void CopyCapped(Ch* dest, const Ch* src, usize max) {
  usize i = 0;
  for (; i < max && src[i]; i++) dest[i] = src[i];
  dest[i] = 0;
}

template <class Ch>
const Ch* FindBackslash(const Ch* p) {
  for (; *p; p = Next(p))
    if (*p == '\\') return p;
  return nullptr;
}

// Where the name starts once drives, network roots, leading separators and
// dots, and everything up to the last parent step are dropped.
template <class Ch>
const Ch* SkipUnsafePrefix(const Ch* path) {
  const Ch* start = path;
  // Byte-wise on purpose: a trail byte that looks like a separator only
  // makes this cut more.
  for (const Ch* p = path; *p; p++)
    if (IsSeparator(p[0]) && p[1] == '.' && p[2] == '.' && IsSeparator(p[3])) start = p + 4;

  while (*start) {
    const Ch* p = start;
    // A colon as second byte or after a first double-byte character: either
    // way Windows may read a drive-relative name.
    if (IsColon(p[1]))
      p += 2;
    else if (IsColon(*Next(p)))
      p = Next(p) + 1;
    if (p[0] == '\\' && p[1] == '\\') {
      const Ch* server = FindBackslash(p + 2);
      const Ch* share = server ? FindBackslash(server + 1) : nullptr;
      if (share) p = share + 1;
    }
    const Ch* lastSeparator = nullptr;
    for (const Ch* q = p; IsSeparator(*q) || *q == '.'; q++)
      if (IsSeparator(*q)) lastSeparator = q;
    if (lastSeparator) p = lastSeparator + 1;
    if (p == start) break;
    start = p;
  }
  if (start[0] == '.' && start[1] == '.' && start[2] == 0) start += 2;
  return start;
}

template <class Ch>
Ch AsciiUpper(Ch c) {
  return c >= 'a' && c <= 'z' ? static_cast<Ch>(c - 32) : c;
}

template <class Ch>
bool StartsWithName(const Ch* s, usize length, const char* name) {
  usize i = 0;
  for (; name[i]; i++)
    if (i >= length || AsciiUpper(s[i]) != name[i]) return false;
  return true;
}

// The digit of COMn and LPTn: 0-9 or superscript 1, 2, 3 (U+00B9, U+00B2,
// U+00B3, which Windows 10 and later also open as ports). A narrow name holds
// them as the single bytes of the Western code pages or as UTF-8 on POSIX.
bool IsPortDigit(const char* s, usize length) {
  u8 c = static_cast<u8>(s[0]);
  if (length == 1) return IsDecimalDigit(c) || c == 0xB9 || c == 0xB2 || c == 0xB3;
  u8 c2 = static_cast<u8>(s[1]);
  return length == 2 && c == 0xC2 && (c2 == 0xB9 || c2 == 0xB2 || c2 == 0xB3);
}
bool IsPortDigit(const wchar16* s, usize length) {
  return length == 1 && (IsDecimalDigit(s[0]) || s[0] == 0xB9 || s[0] == 0xB2 || s[0] == 0xB3);
}

const char* const kPlainDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};

// Windows opens a component as a device when the text before its first '.'
// or ':', without trailing blanks, is a device name in any letter case.
template <class Ch>
bool IsDeviceName(const Ch* component, usize length) {
  usize base = 0;
  while (base < length && component[base] != '.' && !IsColon(component[base])) base++;
  while (base > 0 && component[base - 1] == ' ') base--;
  for (const char* name : kPlainDevices)
    if (Length(name) == base && StartsWithName(component, base, name)) return true;
  if (base > 3 &&
      (StartsWithName(component, base, "COM") || StartsWithName(component, base, "LPT")))
    return IsPortDigit(component + 3, base - 3);
  return false;
}

// Rewrites a name in place, component by component: separator runs become
// their first separator, trailing dots and blanks are dropped, components
// left empty disappear with their separator, device names are defused. The
// write position never passes the read position. Returns whether anything
// changed.
template <class Ch>
bool CleanComponents(Ch* name) {
  Ch* o = name;
  const Ch* p = name;
  bool defused = false;
  while (*p) {
    Ch separator = *p;
    while (IsSeparator(*p)) p++;
    const Ch* begin = p;
    const Ch* keepEnd = p;
    while (*p && !IsSeparator(*p)) {
      const Ch* next = Next(p);
      if (*p != '.' && *p != ' ') keepEnd = next;
      p = next;
    }
    if (keepEnd == begin) continue;
    // The separator in front of the first component is never written, so
    // the result cannot start at a root.
    if (o != name) *o++ = separator;
    Ch* component = o;
    for (const Ch* q = begin; q < keepEnd; q++) *o++ = *q;
    if (IsDeviceName(component, static_cast<usize>(o - component))) {
      component[2] = '_';
      defused = true;
    }
  }
  bool shortened = o != p;
  *o = 0;
  return shortened || defused;
}

template <class Ch>
Ch* StripUnsafe(Ch* path, Ch* dest) {
  Ch* rest = const_cast<Ch*>(SkipUnsafePrefix(path));
  Ch clean[kPathCapacity];
  CopyCapped(clean, rest, kPathCapacity - 1);
  // Dropping a first component can bring a drive to the front (" \C:x"), so
  // both steps repeat until neither changes anything. Every round that does
  // not end the loop shortens the text or defuses a device name, which then
  // stays defused, so the rounds are bounded by the length.
  for (;;) {
    bool changed = CleanComponents(clean);
    const Ch* again = SkipUnsafePrefix(clean);
    if (!changed && again == clean) break;
    CopyCapped(clean, again, kPathCapacity - 1);
  }
  // A colon left here would name a stream or an index of the file or folder
  // (no trail byte of a double-byte code page is one).
  for (Ch* q = clean; *q; q++)
    if (IsColon(*q)) *q = '_';
  // The result is no longer than rest, so it fits where rest stood.
  Ch* result = dest ? dest : rest;
  CopyCapped(result, clean, kPathCapacity - 1);
  return result;
}

bool IsRefusedByte(char c) {
  return c == '?' || c == '*' || c == '<' || c == '>' || c == '|' || c == '"';
}

}  // namespace

char* StripUnsafePrefix(char* path, char* dest) { return StripUnsafe(path, dest); }

wchar16* StripUnsafePrefixW(wchar16* path, wchar16* dest) { return StripUnsafe(path, dest); }

bool IsDeviceNameW(const wchar16* name, usize length) { return IsDeviceName(name, length); }

bool NameIsSafe(const char* name) {
  if (name[0] == 0) return false;
  for (const char* p = name; *p; p = NextPathChar(p)) {
    if (IsColon(*p) && p - name >= 2) return false;
    if (static_cast<u8>(*p) < 32) return false;
  }
  for (const char* p = name; *p; p++)
    if (IsRefusedByte(*p)) return false;
  return true;
}

void ReplaceBadChars(char* name, bool strict) {
  for (char* p = name; *p; p = NextPathChar(p)) {
    bool bad = strict ? IsRefusedByte(*p) || static_cast<u8>(*p) < 32 : *p == '?' || *p == '*';
    if (bad || (IsColon(*p) && p - name >= 2)) *p = '_';
  }
}
