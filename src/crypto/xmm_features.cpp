#include "crypto/xmm_features.h"

#include "platform/system.h"

#if defined(__x86_64__) || defined(__i386__)

// 1 + the answer; 0 not asked yet.
static u32 g_xmmFeatures;

u32 XmmFeatures() {
  if (g_xmmFeatures == 0) {
    u32 features = 0;
    bool usable = true;
#if defined(__i386__) && defined(_WIN32)
    // The XMM registers survive a task switch only where the system saves
    // them, and such a processor may well run (in a virtual machine, say)
    // under a system that does not: Windows 95 and NT 4 predate SSE. Whether
    // the system enabled it (CR4.OSFXSR) cannot be read from user mode, and
    // CPUID reports the processor, not the system. The NT family saves the
    // registers from Windows 2000 (NT 5) on, so the vector paths run there;
    // the 9x family cannot be told apart from here (98 saves them, 95 does
    // not) and keeps the tables. Windows 2000 also needs a Pentium, so CPUID
    // exists wherever it is asked below.
    usable = NtMajorVersion() >= 5;
#endif
    if (usable) {
      u32 a, b, c, d;
      __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0), "c"(0));
      if (a >= 1) {
        __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
        // SSE2 (EDX 26), FXSAVE (EDX 24).
        if (((d >> 26) & 1) && ((d >> 24) & 1)) features = c;
      }
    }
    g_xmmFeatures = 1 + features;
  }
  return g_xmmFeatures - 1;
}

#endif
