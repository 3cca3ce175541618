// Names, attributes, times and scans over the Win32 API, wide calls on the
// NT family when a wide name is given (UseWideName), ANSI calls otherwise.
#include "platform/file_system.h"

#include <windows.h>

#include "platform/charset.h"
#include "platform/os_file.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/win32/long_path.h"

namespace {

LPCWSTR W(const wchar16* s) { return reinterpret_cast<LPCWSTR>(s); }

// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
u64 Join(const FILETIME& ft) {
  return static_cast<u64>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

FILETIME Split(u64 t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// A template because the ANSI and wide find structures are distinct types that share these field
// names. The times stay raw 64-bit values.
template <class FindData>
void FillCommon(const FindData& data, FoundEntry* entry) {
  entry->size = static_cast<u64>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  entry->attributes = data.dwFileAttributes;
  entry->rawCreated = Join(data.ftCreationTime);
  entry->rawAccessed = Join(data.ftLastAccessTime);
  entry->rawModified = Join(data.ftLastWriteTime);
}

// The copies are unbounded: foundName must hold a full cFileName, which is MAX_PATH characters
// with its terminator.
void Fill(const WIN32_FIND_DATAA& data, FoundEntry* entry, char* foundName) {
  FillCommon(data, entry);
  StrCopy(entry->shortName, data.cAlternateFileName);
  StrCopy(foundName, data.cFileName);
}

void Fill(const WIN32_FIND_DATAW& data, FoundEntry* entry, wchar16* foundName) {
  FillCommon(data, entry);
  // The short name is narrow even in a wide scan. A failed conversion may leave partial text
  // behind, so the field is emptied.
  if (!WideToAnsi(reinterpret_cast<const wchar16*>(data.cAlternateFileName), entry->shortName,
                  kPathCapacity))
    entry->shortName[0] = 0;
  WideCopy(foundName, reinterpret_cast<const wchar16*>(data.cFileName));
}

}  // namespace

// Times.

void TimeFromFileTime(TimeRecord* record, u64 fileTime) {
  FILETIME utc = Split(fileTime);
  FILETIME local;
  SYSTEMTIME st;
  FILETIME whole;
  // If either conversion fails, the caller gets an all-zero record rather than a half-filled one.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) {
    *record = TimeRecord{};
    return;
  }
  record->year = st.wYear;
  record->month = st.wMonth;
  record->day = st.wDay;
  record->hour = st.wHour;
  record->minute = st.wMinute;
  record->second = st.wSecond;
  // With the milliseconds cleared, whole is the local time cut to the second. The difference is
  // the part below a second in units of 100 ns: 12.5 s leaves 5,000,000, and it stays under
  // 10,000,000, so it fits a u32.
  st.wMilliseconds = 0;
  record->remainder =
      SystemTimeToFileTime(&st, &whole) ? static_cast<u32>(Join(local) - Join(whole)) : 0;
}

// Reverses TimeFromFileTime. A result of 0 stands for an invalid record or a failed conversion.
u64 TimeToFileTime(const TimeRecord& record) {
  if (!TimeIsValid(record)) return 0;
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(record.year);
  st.wMonth = static_cast<WORD>(record.month);
  st.wDayOfWeek = 0;  // ignored by SystemTimeToFileTime
  st.wDay = static_cast<WORD>(record.day);
  st.wHour = static_cast<WORD>(record.hour);
  st.wMinute = static_cast<WORD>(record.minute);
  st.wSecond = static_cast<WORD>(record.second);
  st.wMilliseconds = 0;
  FILETIME local;
  FILETIME utc;
  if (!SystemTimeToFileTime(&st, &local)) return 0;
  // SYSTEMTIME goes down to milliseconds only, so the finer remainder is added here, on the joined
  // 64-bit value, where a carry out of the low half reaches the high one.
  local = Split(Join(local) + record.remainder);
  if (!LocalFileTimeToFileTime(&local, &utc)) return 0;
  return Join(utc);
}

// Names.

u32 ReadAttributes(const char* name, const wchar16* wideName) {
  LongPathBuffer buffer;
  LPCWSTR wide = WideCallName(name, wideName, &buffer);
  return wide ? GetFileAttributesW(wide) : GetFileAttributesA(name);
}

bool WriteAttributes(const char* name, const wchar16* wideName, u32 attributes) {
  // Mostly the attributes a new file or folder already has. Reading them
  // looks at the name only; setting them opens it, under Wine a round trip
  // to the server for each of open, descriptor and close.
  if (ReadAttributes(name, wideName) == attributes) return true;
  LongPathBuffer buffer;
  LPCWSTR wide = WideCallName(name, wideName, &buffer);
  return (wide ? SetFileAttributesW(wide, attributes) : SetFileAttributesA(name, attributes)) != 0;
}

bool RemoveFile(const char* name, const wchar16* wideName) {
  LongPathBuffer buffer;
  LPCWSTR wide = WideCallName(name, wideName, &buffer);
  return (wide ? DeleteFileW(wide) : DeleteFileA(name)) != 0;
}

bool RemoveLink(const char* name, const wchar16* wideName) {
  // Removal by name takes a link itself only where opening one does: Wine
  // shows a Unix link to a folder as a reparse point, but opens (and
  // removes) what it leads to. A handle on the link itself keeps the
  // attribute. Only the NT family has links, so the wide calls serve.
  wchar16 wide[kPathCapacity];
  if (!UseWideName(wideName)) {
    if (!AnsiToWide(name, wide, kPathCapacity)) return false;
    wideName = wide;
  }
  HANDLE h = CreateFileW(
      W(wideName), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool itself = GetFileInformationByHandle(h, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  CloseHandle(h);
  if (!itself) return false;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(W(wideName)) != 0;
  return RemoveFile(nullptr, wideName);
}

bool RenameFile(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_COPY_ALLOWED) != 0;
}

void ExpandFullPath(const char* name, char* dest) {
  // The result is built in a local buffer, so dest may be name itself.
  char full[kPathCapacity];
  char* filePart;
  DWORD n = GetFullPathNameA(name, kPathCapacity, full, &filePart);
  // The call returns the length without the terminator on success, the needed size when the buffer
  // is too small, and 0 on failure. Only the first case lies between 1 and kPathCapacity - 1;
  // otherwise dest receives the name as given.
  if (n > 0 && n < kPathCapacity)
    StrCopy(dest, full);
  else if (dest != name)
    StrCopy(dest, name);
}

int OsCreateDirectory(const char* name, const wchar16* wideName) {
  LongPathBuffer buffer;
  LPCWSTR wide = WideCallName(name, wideName, &buffer);
  BOOL ok = wide ? CreateDirectoryW(wide, nullptr) : CreateDirectoryA(name, nullptr);
  if (ok) return 0;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 2 : 1;
}

// Windows 9x cannot open a directory with CreateFile.
bool OsCanStampByName() { return NtMajorVersion() != 0; }

bool OsStampTimesByName(const char* name, const wchar16* wideName, const u64* created,
                        const u64* accessed, const u64* modified) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Backup semantics let CreateFile open a directory.
  LongPathBuffer buffer;
  LPCWSTR wide = WideCallName(name, wideName, &buffer);
  HANDLE h = wide ? CreateFileW(wide, GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                  : CreateFileA(name, GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = OsSetTimes(reinterpret_cast<OsHandle>(h), created, accessed, modified);
  CloseHandle(h);
  return ok;
}

// Scans. INVALID_HANDLE_VALUE is all bits set, the same value as kNoSearch.

uptr OsFindFirst(const char* mask, FoundEntry* entry, char* foundName) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(mask, &data);
  // On this path entry and foundName are left untouched.
  if (h == INVALID_HANDLE_VALUE) return kNoSearch;
  Fill(data, entry, foundName);
  return reinterpret_cast<uptr>(h);
}

bool OsFindNext(uptr search, FoundEntry* entry, char* foundName) {
  WIN32_FIND_DATAA data;
  // False means the end of the scan or an error alike, and the search stays open until
  // OsFindClose.
  if (!FindNextFileA(reinterpret_cast<HANDLE>(search), &data)) return false;
  Fill(data, entry, foundName);
  return true;
}

uptr OsFindFirstW(const wchar16* mask, FoundEntry* entry, wchar16* foundName) {
  WIN32_FIND_DATAW data;
  LongPathBuffer buffer;
  LPCWSTR wide = WideCallName("", mask, &buffer);
  HANDLE h = FindFirstFileW(wide ? wide : W(mask), &data);
  if (h == INVALID_HANDLE_VALUE) return kNoSearch;
  Fill(data, entry, foundName);
  return reinterpret_cast<uptr>(h);
}

// Continues a search begun by OsFindFirstW, with the same meaning of false as OsFindNext.
bool OsFindNextW(uptr search, FoundEntry* entry, wchar16* foundName) {
  WIN32_FIND_DATAW data;
  if (!FindNextFileW(reinterpret_cast<HANDLE>(search), &data)) return false;
  Fill(data, entry, foundName);
  return true;
}

// Ends narrow and wide searches alike. Search handles need FindClose; CloseHandle is not for them.
void OsFindClose(uptr search) { FindClose(reinterpret_cast<HANDLE>(search)); }
