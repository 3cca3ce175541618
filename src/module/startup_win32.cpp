#include <windows.h>

#include "module/startup.h"

void PublishModulePath(char* path) {
  DWORD n = GetModuleFileNameA(nullptr, path, kPathCapacity);
  if (n >= kPathCapacity) n = kPathCapacity - 1;  // truncated: Windows XP leaves it unterminated
  path[n] = 0;
  SetEnvironmentVariableA("sfxname", path);
}
