#include <cstdarg>
#include <cstdio>

#include "platform/strings.h"

int FormatTextV(char* dest, const char* format, VaList args) {
  // The same limit as the Windows formatter: 1,023 characters and the terminator.
  int n = std::vsnprintf(dest, 1024, format, args);
  if (n < 0) {
    dest[0] = 0;
    return 0;
  }
  return n > 1023 ? 1023 : n;
}
