#include <windows.h>

#include "platform/security.h"
#include "platform/system.h"
#include "platform/win32/long_path.h"

namespace {

// True when the privilege was looked up, adjusted, and the system reports no
// partial failure (AdjustTokenPrivileges succeeds even when not all were
// assigned, and says so only through the last error).
bool EnableOne(HANDLE token, const char* privilege) {
  TOKEN_PRIVILEGES wanted;
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueA(nullptr, privilege, &wanted.Privileges[0].Luid)) return false;
  if (!AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr)) return false;
  return GetLastError() == ERROR_SUCCESS;
}

}  // namespace

bool SecuritySupported() { return NtMajorVersion() > 0; }
bool StreamsSupported() { return NtMajorVersion() > 0; }

bool VolumeHasNamedStreams(const char* path) {
  // Looked up, not imported, so that the module still loads where the
  // system lacks it.
  typedef BOOL(WINAPI * VolumeInformation)(LPCSTR, LPSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPSTR,
                                           DWORD);
  const VolumeInformation info = reinterpret_cast<VolumeInformation>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32"), "GetVolumeInformationA")));
  // A drive path names its root; anything else is taken as relative (the
  // current folder's volume).
  char root[4] = {path[0], ':', '\\', 0};
  DWORD flags;
  if (!info || !info(path[0] && path[1] == ':' ? root : nullptr, nullptr, 0, nullptr, nullptr,
                     &flags, nullptr, 0))
    return true;
  return (flags & FILE_NAMED_STREAMS) != 0;
}

bool EnableSecurityPrivileges() {
  HANDLE token;
  // GetCurrentProcess() is documented to be this pseudo handle; one import less.
  const HANDLE self = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-1));
  if (!OpenProcessToken(self, TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  const bool security = EnableOne(token, "SeSecurityPrivilege");
  EnableOne(token, "SeRestorePrivilege");
  CloseHandle(token);
  return security;
}

bool ApplySecurityDescriptor(const char* name, const wchar16* wideName, const void* descriptor,
                             u32 info) {
  PSECURITY_DESCRIPTOR sd = const_cast<void*>(descriptor);
  LongPathBuffer buffer;
  if (LPCWSTR wide = WideCallName(name, wideName, &buffer))
    return SetFileSecurityW(wide, info, sd) != 0;
  return SetFileSecurityA(name, info, sd) != 0;
}
