#include "platform/wildcard.h"

#include "platform/charset.h"
#include "platform/containers.h"
#include "platform/paths.h"
#include "platform/strings.h"

bool HasWildcards(const char* narrow, const wchar16* wide) {
  if (wide && *wide) {
    for (; *wide; wide++)
      if (*wide == '*' || *wide == '?') return true;
    return false;
  }
  return narrow && StrFindAny(narrow, "*?") != nullptr;
}

namespace {

// charset.h has no upper case for a single ANSI character, so letters fold
// in ASCII only and bytes from 0x80 up compare as they are. For the UTF-8
// names of POSIX no byte-wise upper case could do more.
inline u8 Fold(char c) {
  u8 b = static_cast<u8>(c);
  return b >= 'a' && b <= 'z' ? static_cast<u8>(b - 32) : b;
}

constexpr usize kNoDot = ~static_cast<usize>(0);

// One row of the table for a '*': row[j] tells whether "*" + rest matches
// name from j on, given after[k], whether rest alone matches from k on. any
// is scratch of the same size.
void StarRow(const char* rest, const char* name, usize n, const bool* after, bool* row, bool* any) {
  if (rest[0] == 0 || (rest[0] == '.' && rest[1] == '*' && rest[2] == 0)) {
    for (usize j = 0; j <= n; j++) row[j] = true;
    return;
  }
  // The '*' tries every position before the end of the name.
  any[n] = false;
  for (usize k = n; k-- > 0;) any[k] = any[k + 1] || after[k];
  if (rest[0] != '.') {
    for (usize j = 0; j <= n; j++) row[j] = any[j];
    return;
  }
  // "*." goes to the first dot of the rest of the name. When the mask ends
  // there, the name may have no dot after j or a single one at its very end;
  // when the mask goes on without wildcards and that dot is the name's last,
  // the extensions are compared as texts.
  bool endsAtDot = rest[1] == 0;
  bool literal = StrFindAny(rest, "*?") == nullptr;
  const char* lastDot = StrFindLastChar(name, '.');
  int sameExtension = -1;  // computed on first use
  usize nextDot = kNoDot;
  for (usize j = n + 1; j-- > 0;) {
    if (j < n && name[j] == '.') nextDot = j;
    if (endsAtDot) {
      row[j] = nextDot == kNoDot || nextDot == n - 1;
    } else if (nextDot == kNoDot) {
      row[j] = any[j];
    } else if (literal && name + nextDot == lastDot) {
      if (sameExtension < 0) sameExtension = CompareNoCase(rest + 1, lastDot + 1) == 0 ? 1 : 0;
      row[j] = sameExtension == 1;
    } else {
      row[j] = any[nextDot];
    }
  }
}

}  // namespace

// Dynamic programming over the mask from its end: after[j] holds whether the
// part of the mask behind the current character matches the name from j on.
// Each mask character needs one pass over the name, so hostile names cannot
// make a mask with several '*' take exponential time.
bool WildcardMatch(const char* mask, const char* name) {
  usize n = StrLen(name);
  if (n > kPathCapacity - 1) return false;
  bool rows[3][kPathCapacity + 1];
  bool* after = rows[0];
  bool* row = rows[1];
  bool* any = rows[2];
  for (usize j = 0; j <= n; j++) after[j] = j == n;
  for (usize i = StrLen(mask); i-- > 0;) {
    char c = mask[i];
    if (c == '*') {
      StarRow(mask + i + 1, name, n, after, row, any);
    } else if (c == '?') {
      for (usize j = 0; j < n; j++) row[j] = after[j + 1];
      row[n] = false;
    } else {
      u8 folded = Fold(c);
      for (usize j = 0; j < n; j++) row[j] = Fold(name[j]) == folded && after[j + 1];
      // A mask dot also matches the end of the name.
      row[n] = c == '.' && after[n];
    }
    bool* done = after;
    after = row;
    row = done;
  }
  return after[0];
}

namespace {

bool BeginsWithNoCase(const char* text, const char* prefix, usize prefixLength) {
  if (prefixLength == 0) return true;
  return StrLen(text) >= prefixLength &&
         CompareNoCaseN(text, prefix, static_cast<int>(prefixLength)) == 0;
}

}  // namespace

bool PathMatches(const char* mask, const char* name) {
  usize maskLength = StrLen(mask);
  if (maskLength > kPathCapacity - 1 || StrLen(name) > kPathCapacity - 1) return false;
  // The mask is the name itself or a folder above it.
  if (BeginsWithNoCase(name, mask, maskLength) &&
      (name[maskLength] == 0 || IsSeparator(name[maskLength])))
    return true;

  char nameDir[kPathCapacity];
  char maskDir[kPathCapacity];
  CopyDirPart(name, nameDir);
  CopyDirPart(mask, maskDir);
  if (CompareNoCase(mask, nameDir) == 0) return true;
  if (HasWildcards(maskDir, nullptr)) return WildcardMatch(mask, name);

  if (HasWildcards(mask, nullptr)) {
    if (maskDir[0] && !BeginsWithNoCase(nameDir, maskDir, StrLen(maskDir))) return false;
  } else if (CompareNoCase(maskDir, nameDir) != 0) {
    return false;
  }
  const char* namePart = NamePart(name);
  if (BeginsWithNoCase(namePart, "__kez_", 6)) return false;
  return WildcardMatch(NamePart(mask), namePart);
}

int SelectName(TextList& masks, const char* name, const wchar16* wideName, bool* exactMatch) {
  if (exactMatch) *exactMatch = false;
  if (StrLen(name) >= kPathCapacity || (wideName && WideLen(wideName) >= kPathCapacity)) return 0;
  masks.RestartReading();
  int position = 0;
  while (const char* mask = masks.ReadNextNarrow()) {
    position++;
    if (PathMatches(mask, name)) {
      if (exactMatch) *exactMatch = CompareNoCase(mask, name) == 0;
      return position;
    }
  }
  return 0;
}
