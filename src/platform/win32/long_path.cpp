#include "platform/win32/long_path.h"

#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/system.h"

LPCWSTR WideCallName(const char* name, const wchar16* wideName, LongPathBuffer* buffer) {
  if (NtMajorVersion() == 0) return nullptr;
  const LPCWSTR given = wideName && *wideName ? reinterpret_cast<LPCWSTR>(wideName) : nullptr;
  wchar16 converted[kPathCapacity];
  LPCWSTR wide = given;
  if (!wide) {
    if (!name || !*name || !AnsiToWide(name, converted, kPathCapacity)) return nullptr;
    wide = reinterpret_cast<LPCWSTR>(converted);
  }
  // The full path goes behind six units, which the prefix then takes over.
  WCHAR* full = buffer->text + 6;
  const DWORD capacity = sizeof buffer->text / sizeof(WCHAR) - 6;
  DWORD n = GetFullPathNameW(wide, capacity, full, nullptr);
  if (n < static_cast<DWORD>(kLongPathFrom) || n >= capacity) return given;
  if (full[0] == '\\' && full[1] == '\\') {
    // Already in the device form (\\?\, \\.\): as it is.
    if (full[2] == '?' || full[2] == '.') return full;
    // \\server\share\x becomes \\?\UNC\server\share\x: the prefix's last
    // separator is the second one of the full path.
    MemCopy(buffer->text, L"\\\\?\\UNC", 7 * sizeof(WCHAR));
    return buffer->text;
  }
  MemCopy(full - 4, L"\\\\?\\", 4 * sizeof(WCHAR));
  return full - 4;
}
