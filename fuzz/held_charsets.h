// The engine converts OEM names through iconv (platform/posix/charset.cpp),
// whose code page module glibc unloads when its last descriptor closes and
// loads again with the next: a dlopen per name, and allocations that outlive
// the input, which libFuzzer then runs again to look for a leak. One
// descriptor held open for the process keeps the module loaded.
#pragma once
#include <iconv.h>

inline void HoldCharsets() {
  static const iconv_t held[] = {iconv_open("UTF-8", "CP437"),
                                 iconv_open("CP437//TRANSLIT", "UTF-8")};
  (void)held;
}
