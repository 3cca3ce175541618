// On POSIX the narrow form is UTF-8; archive names without a Unicode form are
// in the OEM code page of the archive's maker, taken as code page 437.
#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <cwctype>

#include "platform/charset.h"
#include "platform/strings.h"

void BuildLeadByteTable() {
  // UTF-8 continuation and lead bytes never equal a path separator or any
  // other ASCII byte, so byte-wise stepping is safe and dbcsMode stays clear.
  for (int b = 0; b < 256; b++) g_leadBytes.isLead[b] = 0;
  g_leadBytes.dbcsMode = false;
}

namespace {

// Converts a zero-terminated string between two iconv encodings into dest of
// capacity bytes; the result is always terminated. False when the input
// could not be converted completely.
bool Convert(const char* to, const char* from, const char* src, usize srcBytes, char* dest,
             usize capacity) {
  if (capacity == 0) return false;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    dest[0] = 0;
    return false;
  }
  char* in = const_cast<char*>(src);
  size_t inLeft = srcBytes;
  char* out = dest;
  size_t outLeft = capacity;
  size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  bool ok = r != static_cast<size_t>(-1) && inLeft == 0;
  // Keep whole output; make room for the terminator where needed.
  usize produced = capacity - outLeft;
  if (produced >= capacity) produced = capacity - 1;
  dest[produced] = 0;
  return ok;
}

usize WideBytes(const wchar16* wide) { return WideLen(wide) * 2; }

}  // namespace

bool WideToAnsi(const wchar16* wide, char* dest, int capacityBytes) {
  if (capacityBytes <= 0) return false;
  return Convert("UTF-8", "UTF-16LE", reinterpret_cast<const char*>(wide), WideBytes(wide), dest,
                 static_cast<usize>(capacityBytes));
}

bool AnsiToWide(const char* narrow, wchar16* dest, int capacityUnits) {
  if (capacityUnits <= 0) return false;
  // Output in bytes, terminated by two zero bytes.
  usize capacity = static_cast<usize>(capacityUnits) * 2;
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(narrow);
  size_t inLeft = StrLen(narrow);
  char* out = reinterpret_cast<char*>(dest);
  size_t outLeft = capacity - 2;
  size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  usize units = (capacity - 2 - outLeft) / 2;
  dest[units] = 0;
  return r != static_cast<size_t>(-1) && inLeft == 0;
}

void CharToOemText(const char* src, char* dest) {
  char tmp[kPathCapacity];
  Convert("CP437//TRANSLIT", "UTF-8", src, StrLen(src), tmp, sizeof(tmp));
  StrCopy(dest, tmp);
}

void OemToCharText(const char* src, char* dest) {
  char tmp[kPathCapacity];
  Convert("UTF-8", "CP437", src, StrLen(src), tmp, sizeof(tmp));
  StrCopy(dest, tmp);
}

int CompareNoCase(const char* a, const char* b) { return strcasecmp(a, b); }

int CompareNoCaseN(const char* a, const char* b, int n) {
  return strncasecmp(a, b, static_cast<size_t>(n < 0 ? 0 : n));
}

u8 UpperOemChar(u8 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<u8>(c - 32) : c;
  char oem[2] = {static_cast<char>(c), 0};
  char utf8[8];
  if (!Convert("UTF-8", "CP437", oem, 1, utf8, sizeof(utf8))) return c;
  wchar16 w[4];
  if (!AnsiToWide(utf8, w, 4) || w[0] == 0 || w[1] != 0) return c;
  wchar16 upper[2] = {static_cast<wchar16>(std::towupper(w[0])), 0};
  char back[8];
  if (!WideToAnsi(upper, back, sizeof(back))) return c;
  char result[4];
  if (!Convert("CP437", "UTF-8", back, StrLen(back), result, sizeof(result)) || StrLen(result) != 1)
    return c;
  return static_cast<u8>(result[0]);
}
