/*
 * Steps the name of one archive volume to the next, in place. AdvanceVolumeName checks the room
 * and settles the extension, then passes the name to NumberExtension, or to CountVolumeNumber,
 * which starts at the digit that VolumeNumberDigit picks. Neither helper checks the buffer size,
 * so both depend on that first test.
 */
#include "platform/volume_name.h"

#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/strings.h"

// Digits and dots never occur as trail bytes, so the backward scans below
// may go byte by byte in any code page.
char* VolumeNumberDigit(const char* name) {
  const char* first = NamePart(name);
  const char* end = first + StrLen(first);
  const char* digit = nullptr;
  for (const char* p = end; p > first;)
    if (IsDecimalDigit(*--p)) {
      digit = p;
      break;
    }
  if (!digit) return const_cast<char*>(first);

  const char* b = digit;
  while (b > first && IsDecimalDigit(b[-1])) b--;
  if (b > first) b--;
  const char* firstDot = FindCharDbcs(first, '.');
  for (; b > first && *b != '.'; b--) {
    if (IsDecimalDigit(*b)) {
      // In "arc.part1x2.kez" the scan goes left from '2' over 'x' to '1', which lies behind the
      // first dot and wins. In "a1b2.kez" the '1' lies before the first dot, so '2' stays.
      if (firstDot && firstDot < b) digit = b;
      break;
    }
  }
  return const_cast<char*>(digit);
}

namespace {

void NumberExtension(char* dot) {
  char* first = dot + 1;
  char* second = NextPathChar(first);
  if (IsDecimalDigit(second[0]) && IsDecimalDigit(second[1])) {
    // "k09" becomes "k10"; in "k99" both nines turn to 0, p passes second, and the carry makes it
    // "l00".
    char* p = second + 1;
    while (p >= second && *p == '9') *p-- = '0';
    if (p >= second)
      (*p)++;
    else if (*first == '9')
      *first = 'A';
    else
      (*first)++;
    return;
  }
  StrCopy(second, "00");
}

void CountVolumeNumber(char* name) {
  char* first = NamePart(name);
  char* p = VolumeNumberDigit(name);
  if (!IsDecimalDigit(*p)) {
    (*p)++;
    return;
  }
  for (;;) {
    if (*p != '9') {
      (*p)++;
      return;
    }
    *p = '0';
    if (p > first && IsDecimalDigit(p[-1])) {
      p--;
      continue;
    }
    // The whole run was nines and is now zeros: the tail moves right with its terminator and '1'
    // goes in front, so "99" becomes "100".
    MemMove(p + 1, p, StrLen(p) + 1);
    *p = '1';
    return;
  }
}

}  // namespace

bool AdvanceVolumeName(char* name, bool oldStyle) {
  // ".kez" appended, then one more digit in front of a full run.
  if (StrLen(name) + 5 > kPathCapacity - 1) return false;
  char* dot = ExtensionOf(name);
  if (!dot) {
    StrAppend(name, ".kez");
    dot = ExtensionOf(name);
  }
  if (dot[1] == 0 || CompareNoCase(dot + 1, "exe") == 0 || CompareNoCase(dot + 1, "sfx") == 0)
    StrCopy(dot + 1, "kez");
  if (oldStyle)
    NumberExtension(dot);
  else
    CountVolumeNumber(name);
  return true;
}
