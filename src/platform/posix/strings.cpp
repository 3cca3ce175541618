#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/strings.h"

namespace {

// The engine's 'l' is the Windows formatter's: a 32-bit integer. Passed on
// to the C library it would read a 64-bit long here, so it is dropped; the
// rest of the shared subset means the same to both formatters.
std::string WithoutLongPrefix(const char* format) {
  std::string out;
  out.reserve(StrLen(format));
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    out += *p++;
    while (*p == '-' || *p == '0') out += *p++;
    while (IsDecimalDigit(*p)) out += *p++;
    if (*p == 'l') p++;
    if (*p) out += *p++;
  }
  return out;
}

}  // namespace

int FormatTextV(char* dest, const char* format, VaList args) {
  // The same limit as the Windows formatter: 1,023 characters and the terminator.
  int n = std::vsnprintf(dest, 1024, WithoutLongPrefix(format).c_str(), args);
  if (n < 0) {
    dest[0] = 0;
    return 0;
  }
  return n > 1023 ? 1023 : n;
}
