// On POSIX the narrow form is UTF-8; archive names without a Unicode form are
// in the OEM code page of the archive's maker, taken as code page 437.
#include <iconv.h>
#include <strings.h>

#include "platform/charset.h"
#include "platform/strings.h"

void BuildLeadByteTable() {
  // UTF-8 continuation and lead bytes never equal a path separator or any
  // other ASCII byte, so byte-wise stepping is safe and dbcsMode stays clear.
  for (int b = 0; b < 256; b++) g_leadBytes.isLead[b] = 0;
  g_leadBytes.dbcsMode = false;
}

namespace {

// Converts srcBytes bytes between two iconv encodings into dest, which holds
// capacity bytes; the result is always terminated. iconv writes only whole
// characters, and the terminator's byte is kept out of its reach, so a cut
// result never ends inside a multi-byte sequence. False when the input could
// not be converted completely.
bool Convert(const char* to, const char* from, const char* src, usize srcBytes, char* dest,
             usize capacity) {
  if (capacity == 0) return false;
  dest[0] = 0;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(src);
  size_t inLeft = srcBytes;
  char* out = dest;
  size_t outLeft = capacity - 1;
  size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  *out = 0;
  return r != static_cast<size_t>(-1) && inLeft == 0;
}

}  // namespace

bool WideToAnsi(const wchar16* wide, char* dest, int capacityBytes) {
  if (capacityBytes <= 0) return false;
  return Convert("UTF-8", "UTF-16LE", reinterpret_cast<const char*>(wide), WideLen(wide) * 2, dest,
                 static_cast<usize>(capacityBytes));
}

bool AnsiToWide(const char* narrow, wchar16* dest, int capacityUnits) {
  if (capacityUnits <= 0) return false;
  dest[0] = 0;
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(narrow);
  size_t inLeft = StrLen(narrow);
  char* out = reinterpret_cast<char*>(dest);
  // One unit kept for the terminator; iconv never splits a surrogate pair.
  size_t outLeft = (static_cast<usize>(capacityUnits) - 1) * 2;
  size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  dest[(out - reinterpret_cast<char*>(dest)) / 2] = 0;
  return r != static_cast<size_t>(-1) && inLeft == 0;
}

// Both cut at a path buffer: a CP437 byte above 127 becomes two or three
// UTF-8 bytes, so the UTF-8 side may be longer than its source.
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

// ASCII case folding: the C library's comparison in the C locale. The
// callers compare extensions, fixed prefixes and archive names.
int CompareNoCase(const char* a, const char* b) { return strcasecmp(a, b); }

int CompareNoCaseN(const char* a, const char* b, int n) {
  return strncasecmp(a, b, static_cast<size_t>(n < 0 ? 0 : n));
}

u8 UpperOemChar(u8 c) {
  if (c >= 'a' && c <= 'z') return static_cast<u8>(c - 'a' + 'A');
  // The letters of code page 437 that have both cases in it: ü é ä å ç æ ö ñ.
  // Every other byte has no upper-case form there and stays.
  static const u8 kPairs[][2] = {{0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
                                 {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};
  for (const auto& pair : kPairs)
    if (pair[0] == c) return pair[1];
  return c;
}
