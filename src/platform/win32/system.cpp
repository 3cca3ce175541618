/*
 * Thin calls into Win32 for process and system state; only the version is cached.
 */
#include <windows.h>

#include "platform/system.h"

// Wraps to 0 after about 49.7 days; compare by unsigned subtraction.
u32 TickCount() { return GetTickCount(); }
u32 LastErrorValue() { return GetLastError(); }
void SetLastErrorValue(u32 value) { SetLastError(value); }
void EndProcess(int code) {
  ExitProcess(static_cast<UINT>(code));
}

int NtMajorVersion() {
  // Asked once; -1 marks "not asked yet".
  static int major = -1;
  if (major < 0) {
    OSVERSIONINFOA info;
    info.dwOSVersionInfoSize = sizeof(info);
    // A failed query or non-NT platform gives 0, cached too.
    major = (GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT)
                ? static_cast<int>(info.dwMajorVersion)
                : 0;
  }
  return major;
}
