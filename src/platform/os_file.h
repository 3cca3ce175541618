// The system half under DiskFile and the file-system operations: thin calls
// that platform/win32/ and platform/posix/ implement, with no policy of their
// own. Reporting, the open-file table, the choice between names and every
// other rule live in the pure code above them (disk_file.cpp,
// file_system.cpp); the rest of the engine uses DiskFile and file_system.h,
// never these calls.
//
// A call that fails leaves the system's reason in LastErrorValue().
#pragma once
#include "platform/file_system.h"
#include "platform/types.h"

// A file handle (HANDLE or file descriptor) as an opaque value. Both systems
// mark "no handle" with all bits set: INVALID_HANDLE_VALUE and -1.
typedef uptr OsHandle;
constexpr OsHandle kInvalidOsHandle = ~static_cast<uptr>(0);

// The values of FILE_BEGIN / SEEK_SET and their siblings.
enum SeekOrigin { kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Where the system splits a path into directories. Windows accepts '/' in
// calls too, but only '\' separates the levels a directory chain creates, and
// "X:" ends a drive prefix there. On POSIX a backslash is an ordinary
// character of a name.
#ifdef _WIN32
constexpr char kDirSeparator = '\\';
constexpr bool kHasDrivePrefix = true;
inline bool IsSystemSeparator(u32 c) { return c == '\\' || c == '/'; }
#else
constexpr char kDirSeparator = '/';
constexpr bool kHasDrivePrefix = false;
inline bool IsSystemSeparator(u32 c) { return c == '/'; }
#endif

// Whether a call with this wide name takes the wide (W) form: on the NT
// family when the name is given and not empty. Pure code, one definition.
bool UseWideName(const wchar16* wideName);

// Open handles. Names are passed as the pair described in file_system.h; the
// narrow one is never null (empty when absent).
// Existing file for reading (and writing with forUpdate); other processes may
// read it, and write it with shareWrite. A directory does not open.
OsHandle OsOpenExisting(const char* name, const wchar16* wideName, bool forUpdate, bool shareWrite);
// Read and write; an existing file is truncated; others may read it.
OsHandle OsCreateAlways(const char* name, const wchar16* wideName);
bool OsClose(OsHandle h);
// One read; *done = bytes read (0 at the end of the file).
bool OsRead(OsHandle h, void* buffer, u32 count, u32* done);
// The whole buffer; on failure *done tells how much reached the file.
bool OsWrite(OsHandle h, const void* buffer, u32 count, u32* done);
bool OsSeek(OsHandle h, i64 offset, SeekOrigin origin);
bool OsTell(OsHandle h, i64* position);
// The file ends at the current position (shortened or extended).
bool OsSetEnd(OsHandle h);
// Null leaves that time alone. POSIX has no creation time to set.
bool OsSetTimes(OsHandle h, const u64* created, const u64* accessed, const u64* modified);
// A character device, a pipe (or a socket on POSIX).
bool OsIsCharOrPipe(OsHandle h);

// Names.
// 0 created, 2 a parent is missing, 1 any other failure.
int OsCreateDirectory(const char* name, const wchar16* wideName);
// Whether times can be stamped on a directory by name (not on Windows 9x).
bool OsCanStampByName();
bool OsStampTimesByName(const char* name, const wchar16* wideName, const u64* created,
                        const u64* accessed, const u64* modified);

// Entry search. A first step returns the search handle, or kNoSearch when
// nothing was found. Each found entry fills size, attributes, the raw times
// and shortName of *entry, and its bare name (no directory) into foundName,
// a path buffer. The wide forms are used on the NT family only; POSIX
// implements them over UTF-8 for completeness.
uptr OsFindFirst(const char* mask, FoundEntry* entry, char* foundName);
bool OsFindNext(uptr search, FoundEntry* entry, char* foundName);
uptr OsFindFirstW(const wchar16* mask, FoundEntry* entry, wchar16* foundName);
bool OsFindNextW(uptr search, FoundEntry* entry, wchar16* foundName);
void OsFindClose(uptr search);
