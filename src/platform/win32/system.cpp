#include <windows.h>

#include "platform/system.h"

u32 TickCount() { return GetTickCount(); }
u32 LastErrorValue() { return GetLastError(); }
void SetLastErrorValue(u32 value) { SetLastError(value); }
void EndProcess(int code) { ExitProcess(static_cast<UINT>(code)); }

int NtMajorVersion() {
  // Asked once. One more than the answer is kept, so that 0 means "not asked
  // yet" and the cache needs no initialised data in the module's image.
  static int majorPlusOne;
  if (majorPlusOne == 0) {
    OSVERSIONINFOA info;
    info.dwOSVersionInfoSize = sizeof(info);
    majorPlusOne = (GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT)
                       ? static_cast<int>(info.dwMajorVersion) + 1
                       : 1;
  }
  return majorPlusOne - 1;
}
