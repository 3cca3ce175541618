// Open handles over the Win32 file API. Each call takes its wide form on the
// NT family when a wide name is given (UseWideName), the ANSI form otherwise:
// Windows 9x has no working wide file calls.
#include <windows.h>

#include "platform/os_file.h"
#include "platform/win32/long_path.h"

namespace {

HANDLE H(OsHandle h) { return reinterpret_cast<HANDLE>(h); }
OsHandle Handle(HANDLE h) { return reinterpret_cast<OsHandle>(h); }

HANDLE Create(const char* name, const wchar16* wideName, DWORD access, DWORD share,
              DWORD disposition, DWORD flags) {
  LongPathBuffer buffer;
  if (LPCWSTR wide = WideCallName(name, wideName, &buffer))
    return CreateFileW(wide, access, share, nullptr, disposition, flags, nullptr);
  return CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
}

// A FILETIME is a 64-bit count stored low half first, as a u64 is on x86,
// so the system reads the caller's times in place; null stays null.
static_assert(sizeof(FILETIME) == sizeof(u64), "FILETIME layout");
const FILETIME* Ft(const u64* t) { return reinterpret_cast<const FILETIME*>(t); }

}  // namespace

static_assert(kSeekStart == FILE_BEGIN && kSeekCurrent == FILE_CURRENT && kSeekEnd == FILE_END,
              "seek origins");

OsHandle OsOpenExisting(const char* name, const wchar16* wideName, bool forUpdate,
                        bool shareWrite) {
  DWORD access = GENERIC_READ | (forUpdate ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
  return Handle(Create(name, wideName, access, share, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
}

OsHandle OsCreateAlways(const char* name, const wchar16* wideName) {
  return Handle(
      Create(name, wideName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, 0));
}

bool OsClose(OsHandle h) { return CloseHandle(H(h)) != 0; }

bool OsRead(OsHandle h, void* buffer, u32 count, u32* done) {
  DWORD n = 0;
  BOOL ok = ReadFile(H(h), buffer, count, &n, nullptr);
  *done = n;
  return ok != 0;
}

bool OsWrite(OsHandle h, const void* buffer, u32 count, u32* done) {
  DWORD n = 0;
  BOOL ok = WriteFile(H(h), buffer, count, &n, nullptr);
  *done = n;
  return ok != 0;
}

// SetFilePointerEx is missing before Windows 2000; the 32-bit call with its
// high half works everywhere. Its 0xFFFFFFFF result is also a valid low half,
// so only a changed last error tells a failure.
bool OsSeek(OsHandle h, i64 offset, SeekOrigin origin) {
  LONG high = static_cast<LONG>(offset >> 32);
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(H(h), static_cast<LONG>(static_cast<u32>(offset)), &high,
                             static_cast<DWORD>(origin));
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool OsTell(OsHandle h, i64* position) {
  LONG high = 0;
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(H(h), 0, &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  *position = static_cast<i64>(static_cast<u64>(static_cast<u32>(high)) << 32 | low);
  return true;
}

bool OsSetEnd(OsHandle h) { return SetEndOfFile(H(h)) != 0; }

bool OsSetTimes(OsHandle h, const u64* created, const u64* accessed, const u64* modified) {
  return SetFileTime(H(h), Ft(created), Ft(accessed), Ft(modified)) != 0;
}

bool OsIsCharOrPipe(OsHandle h) {
  DWORD type = GetFileType(H(h));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}
