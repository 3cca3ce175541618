#include "platform/win32/system_dlls.h"

#include "platform/strings.h"

void RestrictDllSearch() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return;
  typedef BOOL(WINAPI * SetDefaultDirs)(DWORD);
  typedef BOOL(WINAPI * SetDllDir)(LPCSTR);
  if (auto setDefault = reinterpret_cast<SetDefaultDirs>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories"))))
    setDefault(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
  if (auto setDir = reinterpret_cast<SetDllDir>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA"))))
    setDir("");
}

HMODULE LoadSystemDll(const char* name) {
  char path[MAX_PATH + 1];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n + 1 + StrLen(name) >= sizeof(path)) return nullptr;
  char* end = path + n;
  if (end[-1] != '\\') *end++ = '\\';
  StrCopy(end, name);
  return LoadLibraryA(path);
}
