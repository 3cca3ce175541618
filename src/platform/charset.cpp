#include "platform/charset.h"

LeadByteTable g_leadBytes;

namespace {
bool IsLeadByte(char c) { return g_leadBytes.isLead[static_cast<u8>(c)] != 0; }
}  // namespace

const char* NextChar(const char* p) {
  // A lead byte right before the terminator is malformed; stepping over the
  // pair would run past the end of the string.
  if (IsLeadByte(*p) && p[1] != 0) return p + 2;
  return p + 1;
}

char* NextChar(char* p) { return const_cast<char*>(NextChar(static_cast<const char*>(p))); }

// c is a single-byte character, so a lead byte never matches it, not even a
// lone one before the terminator.
char* FindCharDbcs(const char* s, char c) {
  for (; *s; s = NextChar(s))
    if (*s == c && !IsLeadByte(*s)) return const_cast<char*>(s);
  return nullptr;
}

char* FindLastCharDbcs(const char* s, char c) {
  const char* found = nullptr;
  for (; *s; s = NextChar(s))
    if (*s == c && !IsLeadByte(*s)) found = s;
  return const_cast<char*>(found);
}

void WideToBytesLE(const wchar16* wide, u8* dest, usize maxUnits) {
  for (usize i = 0; i < maxUnits; i++) {
    wchar16 unit = wide[i];
    dest[2 * i] = static_cast<u8>(unit);
    dest[2 * i + 1] = static_cast<u8>(unit >> 8);
    if (unit == 0) break;
  }
}

void BytesLEToWide(const u8* bytes, wchar16* dest, usize maxUnits) {
  for (usize i = 0; i < maxUnits; i++) {
    wchar16 unit = static_cast<wchar16>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    dest[i] = unit;
    if (unit == 0) break;
  }
}

const char* Utf8ToWide(const char* utf8, wchar16* dest, usize capacityUnits) {
  const u8* p = reinterpret_cast<const u8*>(utf8);
  if (capacityUnits == 0) return utf8;  // not even the terminator fits
  usize room = capacityUnits - 1;       // one unit kept for the terminator
  usize out = 0;
  while (*p) {
    u32 b = *p;
    u32 cp;
    int extra;
    if (b < 0x80) {
      cp = b;
      extra = 0;
    } else if (b >> 5 == 6) {
      cp = b & 0x1F;
      extra = 1;
    } else if (b >> 4 == 14) {
      cp = b & 0x0F;
      extra = 2;
    } else if (b >> 3 == 30) {
      cp = b & 0x07;
      extra = 3;
    } else {
      break;
    }
    int i = 1;
    for (; i <= extra; i++) {
      if ((p[i] & 0xC0) != 0x80) break;  // also stops at the terminator
      cp = cp << 6 | (p[i] & 0x3F);
    }
    if (i <= extra) break;
    if (cp > 0x10FFFF) break;
    if (cp <= 0xFFFF) {
      if (room - out < 1) break;
      dest[out++] = static_cast<wchar16>(cp);
    } else {
      if (room - out < 2) break;
      dest[out++] = static_cast<wchar16>(0xD800 + ((cp - 0x10000) >> 10));
      dest[out++] = static_cast<wchar16>(0xDC00 + (cp & 0x3FF));
    }
    p += 1 + extra;
  }
  dest[out] = 0;
  return reinterpret_cast<const char*>(p);
}

namespace {
char oemStatic[kPathCapacity];
}

const char* OemToCharStatic(const char* src) {
  OemToCharText(src, oemStatic);
  return oemStatic;
}
