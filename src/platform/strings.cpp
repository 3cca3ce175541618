/*
 * Walks zero-terminated text one unit at a time, in narrow and wide routines that largely mirror
 * each other. The append routines are a length scan followed by a copy, and the find-any routines
 * run the single-character search over the set for each character of the text. No routine is told
 * the size of its destination, so the caller must provide the room, and only WideOrEmpty tests for
 * null.
 */
#include "platform/strings.h"

usize StrLen(const char* s) {
  const char* p = s;
  while (*p) p++;
  return static_cast<usize>(p - s);
}

char* StrCopy(char* dest, const char* src) {
  while ((*dest = *src++) != 0) dest++;
  return dest;
}

// Returns the copied terminator's address, or dest + n after a cut: "abcd" with n = 3 writes "abc"
// and returns dest + 3, where the caller can put the terminator.
char* StrCopyN(char* dest, const char* src, usize n) {
  for (; n != 0; n--) {
    if ((*dest = *src++) == 0) break;
    dest++;
  }
  return dest;
}

char* StrAppend(char* dest, const char* src) {
  StrCopy(dest + StrLen(dest), src);
  return dest;
}

char* StrFindChar(const char* s, char c) {
  for (; *s; s++)
    if (*s == c) return const_cast<char*>(s);
  return nullptr;
}

char* StrFindLastChar(const char* s, char c) {
  const char* found = nullptr;
  for (; *s; s++)
    if (*s == c) found = s;
  return const_cast<char*>(found);
}

char* StrFindAny(const char* s, const char* set) {
  for (; *s; s++)
    if (StrFindChar(set, *s)) return const_cast<char*>(s);
  return nullptr;
}

int StrEqual(const char* a, const char* b) {
  for (; *a == *b; a++, b++)
    if (*a == 0) return 0;
  return -1;
}

int StrEqualN(const char* a, const char* b, usize n) {
  for (; n != 0; n--, a++, b++) {
    if (*a != *b) return -1;
    // Both strings end here. Going on to n would read past their terminators.
    if (*a == 0) break;
  }
  return 0;
}

int ParseDecimal(const char* s) {
  unsigned value = 0;  // no overflow check: huge input wraps modulo 2^32
  // "407x" goes 4, 40, 407 and stops at 'x'; text without a leading digit gives 0. The sum is
  // unsigned because signed overflow would be undefined.
  for (; IsDecimalDigit(*s); s++) value = value * 10 + static_cast<unsigned>(*s - '0');
  return static_cast<int>(value);
}

usize WideLen(const wchar16* s) {
  const wchar16* p = s;
  while (*p) p++;
  return static_cast<usize>(p - s);
}

wchar16* WideCopy(wchar16* dest, const wchar16* src) {
  while ((*dest = *src++) != 0) dest++;
  return dest;
}

wchar16* WideCopyN(wchar16* dest, const wchar16* src, usize n) {
  // So even a count of 0 needs room for one unit in dest.
  if (n == 0) n = 1;  // at least one unit, whatever the count
  for (; n != 0; n--) {
    if ((*dest = *src++) == 0) break;
    dest++;
  }
  return dest;
}

wchar16* WideAppend(wchar16* dest, const wchar16* src) {
  WideCopy(dest + WideLen(dest), src);
  return dest;
}

wchar16* WideFindChar(const wchar16* s, wchar16 c) {
  for (; *s; s++)
    if (*s == c) return const_cast<wchar16*>(s);
  return nullptr;
}

wchar16* WideFindLastChar(const wchar16* s, wchar16 c) {
  const wchar16* found = nullptr;
  for (; *s; s++)
    if (*s == c) found = s;
  return const_cast<wchar16*>(found);
}

wchar16* WideFindAny(const wchar16* s, const wchar16* set) {
  for (; *s; s++)
    if (WideFindChar(set, *s)) return const_cast<wchar16*>(s);
  return nullptr;
}

int ParseDecimalW(const wchar16* s) {
  unsigned value = 0;
  for (; *s >= u'0' && *s <= u'9'; s++) value = value * 10 + static_cast<unsigned>(*s - u'0');
  return static_cast<int>(value);
}

const wchar16* WideOrEmpty(const wchar16* s) { return s ? s : u""; }

int FormatText(char* dest, const char* format, ...) {
  VaList args;
  VaStart(args, format);
  int n = FormatTextV(dest, format, args);
  VaEnd(args);
  return n;
}
