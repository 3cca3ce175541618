#include <windows.h>

#include "platform/strings.h"

int FormatTextV(char* dest, const char* format, VaList args) {
  // wvsprintfA writes at most 1,024 bytes including the terminator.
  wvsprintfA(dest, format, args);
  return static_cast<int>(StrLen(dest));
}
