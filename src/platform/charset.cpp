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

usize DecodeUtf8Char(const u8* p, usize length, u32* cp) {
  // The smallest code point that needs 2, 3 or 4 bytes.
  static const u32 kLeast[] = {0, 0x80, 0x800, 0x10000};
  const u32 lead = p[0];
  *cp = lead;
  if (lead < 0x80) return 1;
  *cp = kReplacementChar;
  const usize extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (extra == 0 || lead >= 0xF8) return 1;
  u32 value = lead & (0x3F >> extra);
  usize k = 1;
  for (; k <= extra; k++) {
    // Also stops at a zero byte.
    if (k >= length || (p[k] & 0xC0) != 0x80) return k;
    value = value << 6 | (p[k] & 0x3F);
  }
  if (value >= kLeast[extra] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
    *cp = value;
  return k;
}

const char* Utf8ToWide(const char* utf8, wchar16* dest, usize capacityUnits) {
  const u8* p = reinterpret_cast<const u8*>(utf8);
  if (capacityUnits == 0) return utf8;  // not even the terminator fits
  usize room = capacityUnits - 1;       // one unit kept for the terminator
  usize out = 0;
  while (*p) {
    u32 cp;
    const usize taken = DecodeUtf8Char(p, ~static_cast<usize>(0), &cp);
    if (cp <= 0xFFFF) {
      if (room - out < 1) break;
      dest[out++] = static_cast<wchar16>(cp);
    } else {
      if (room - out < 2) break;
      dest[out++] = static_cast<wchar16>(0xD800 + ((cp - 0x10000) >> 10));
      dest[out++] = static_cast<wchar16>(0xDC00 + (cp & 0x3FF));
    }
    p += taken;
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
