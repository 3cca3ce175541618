#include <windows.h>

#include "driver/startup.h"

void PublishModulePath(char* path) {
  DWORD n = GetModuleFileNameA(nullptr, path, 1024);
  if (n >= 1024) n = 1023;  // truncated: Windows XP leaves it unterminated
  path[n] = 0;
  SetEnvironmentVariableA("sfxname", path);
}
