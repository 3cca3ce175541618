// Names, attributes, times and scans over POSIX.
//
// Attributes: a directory is kAttrDirectory; any other entry is kAttrArchive,
// plus kAttrReadOnly when no write permission bit is set, plus
// kAttrReparsePoint when it is a symbolic link (whose other bits describe the
// target, when there is one). Writing changes only the write permission of a
// file that is not a directory: read-only takes every write bit away,
// clearing it gives the owner write permission back. Hidden, system and the
// rest have no POSIX meaning and are ignored.
//
// Times: modification and access are kept; POSIX has no creation time, so a
// scan reports none and setting it does nothing. There are no 8.3 aliases.
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/os_file.h"
#include "platform/posix/native.h"
#include "platform/strings.h"

namespace {

using posix::NativeName;

u32 AttributesFromMode(mode_t mode) {
  if (S_ISDIR(mode)) return kAttrDirectory;
  return kAttrArchive | ((mode & 0222) == 0 ? kAttrReadOnly : 0);
}

// lstat, and for a link the target's stat where it resolves. False when the
// name does not exist at all.
bool StatEntry(const char* path, struct stat* st, u32* attributes) {
  if (lstat(path, st) != 0) return false;
  if (!S_ISLNK(st->st_mode)) {
    *attributes = AttributesFromMode(st->st_mode);
    return true;
  }
  struct stat target;
  if (stat(path, &target) == 0) *st = target;
  *attributes =
      kAttrReparsePoint | (S_ISLNK(st->st_mode) ? kAttrArchive : AttributesFromMode(st->st_mode));
  return true;
}

void FillEntry(const struct stat& st, u32 attributes, FoundEntry* entry) {
  entry->attributes = attributes;
  // Windows reports no size for directories.
  entry->size = S_ISDIR(st.st_mode) ? 0 : static_cast<u64>(st.st_size);
  entry->rawModified = posix::FileTimeFromTimespec(st.st_mtim);
  entry->rawAccessed = posix::FileTimeFromTimespec(st.st_atim);
  entry->rawCreated = 0;
  entry->shortName[0] = 0;
}

inline u8 FoldAscii(u8 c) { return c >= 'a' && c <= 'z' ? static_cast<u8>(c - 32) : c; }

// One UTF-8 character on: a lead byte and its continuation bytes.
const char* NextUtf8(const char* p) {
  if (*p == 0) return p;
  p++;
  while ((static_cast<u8>(*p) & 0xC0) == 0x80) p++;
  return p;
}

// The name part of a search mask against one name, as the Windows searches
// match: '*' any run, '?' one character, ASCII letter case ignored, "*.*"
// every name, and a mask ending in ".*" also the name without extension.
bool MaskMatches(const char* mask, const char* name) {
  if (std::strcmp(mask, "*.*") == 0) return true;
  usize maskLen = StrLen(mask);
  if (maskLen >= 2 && mask[maskLen - 2] == '.' && mask[maskLen - 1] == '*' &&
      StrFindChar(name, '.') == nullptr) {
    char shorter[kPathCapacity];
    MemCopy(shorter, mask, maskLen - 2);
    shorter[maskLen - 2] = 0;
    if (MaskMatches(shorter, name)) return true;
  }
  const char* m = mask;
  const char* n = name;
  const char* starMask = nullptr;
  const char* starName = nullptr;
  while (*n) {
    if (*m == '*') {
      starMask = ++m;
      starName = n;
    } else if (*m == '?') {
      m++;
      n = NextUtf8(n);
    } else if (*m != 0 && FoldAscii(static_cast<u8>(*m)) == FoldAscii(static_cast<u8>(*n))) {
      m++;
      n++;
    } else if (starMask) {
      m = starMask;
      starName = NextUtf8(starName);
      n = starName;
    } else {
      return false;
    }
  }
  while (*m == '*') m++;
  return *m == 0;
}

// The state behind a search handle. dir is null for a mask without
// wildcards, whose one entry the first step delivered.
struct Search {
  DIR* dir;
  char dirPart[kPathCapacity];  // the mask up to its last '/', inclusive
  char pattern[kPathCapacity];
};

bool ReadNext(Search* s, FoundEntry* entry, char* foundName) {
  if (s->dir == nullptr) return false;
  usize dirBytes = StrLen(s->dirPart);
  char path[kPathCapacity];
  StrCopy(path, s->dirPart);
  while (dirent* d = readdir(s->dir)) {
    usize nameBytes = StrLen(d->d_name);
    if (dirBytes + nameBytes >= kPathCapacity || !MaskMatches(s->pattern, d->d_name)) continue;
    StrCopy(path + dirBytes, d->d_name);
    struct stat st;
    u32 attributes;
    if (!StatEntry(path, &st, &attributes)) continue;  // gone since it was listed
    FillEntry(st, attributes, entry);
    StrCopy(foundName, d->d_name);
    return true;
  }
  return false;
}

}  // namespace

// Times.

void TimeFromFileTime(TimeRecord* record, u64 fileTime) {
  timespec ts = posix::TimespecFromFileTime(fileTime);
  tm local;
  if (localtime_r(&ts.tv_sec, &local) == nullptr) {
    *record = TimeRecord{};
    return;
  }
  record->year = static_cast<u32>(local.tm_year + 1900);
  record->month = static_cast<u32>(local.tm_mon + 1);
  record->day = static_cast<u32>(local.tm_mday);
  record->hour = static_cast<u32>(local.tm_hour);
  record->minute = static_cast<u32>(local.tm_min);
  // A leap second (60) would not survive the way back.
  record->second = static_cast<u32>(local.tm_sec > 59 ? 59 : local.tm_sec);
  record->remainder = static_cast<u32>(fileTime % posix::kUnitsPerSecond);
}

u64 TimeToFileTime(const TimeRecord& record) {
  if (!TimeIsValid(record)) return 0;
  tm local = {};
  local.tm_year = static_cast<int>(record.year) - 1900;
  local.tm_mon = static_cast<int>(record.month) - 1;
  local.tm_mday = static_cast<int>(record.day);
  local.tm_hour = static_cast<int>(record.hour);
  local.tm_min = static_cast<int>(record.minute);
  local.tm_sec = static_cast<int>(record.second);
  local.tm_isdst = -1;  // whatever daylight saving the zone had on that day
  errno = 0;
  time_t t = mktime(&local);
  if (t == static_cast<time_t>(-1) && errno != 0) return 0;
  i64 seconds = static_cast<i64>(t) + posix::kEpochDelta;
  if (seconds < 0) return 0;
  return static_cast<u64>(seconds) * posix::kUnitsPerSecond + record.remainder;
}

// Names.

u32 ReadAttributes(const char* name, const wchar16* wideName) {
  char buffer[kPathCapacity];
  struct stat st;
  u32 attributes;
  return StatEntry(NativeName(name, wideName, buffer), &st, &attributes) ? attributes
                                                                         : kNoAttributes;
}

bool WriteAttributes(const char* name, const wchar16* wideName, u32 attributes) {
  char buffer[kPathCapacity];
  const char* path = NativeName(name, wideName, buffer);
  struct stat st;
  if (stat(path, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = (attributes & kAttrReadOnly) ? mode & ~0222
                  : (mode & 0222) == 0         ? mode | S_IWUSR
                                               : mode;
  return wanted == mode || chmod(path, wanted) == 0;
}

bool RemoveFile(const char* name, const wchar16* wideName) {
  char buffer[kPathCapacity];
  return unlink(NativeName(name, wideName, buffer)) == 0;
}

bool RemoveLink(const char* name, const wchar16* wideName) {
  char buffer[kPathCapacity];
  const char* path = NativeName(name, wideName, buffer);
  struct stat st;
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && unlink(path) == 0;
}

bool RenameFile(const char* from, const char* to) {
  // rename() replaces an existing target; a link does not.
  if (link(from, to) != 0) return false;
  return unlink(from) == 0;
}

void ExpandFullPath(const char* name, char* dest) {
  // Built in full before dest is touched, since dest may be name.
  if (name[0] == 0) {
    dest[0] = 0;
    return;
  }
  char result[kPathCapacity];
  usize length = 0;
  if (name[0] != '/') {
    if (getcwd(result, sizeof(result)) == nullptr) {
      if (dest != name) StrCopy(dest, name);
      return;
    }
    length = StrLen(result);
    if (length == 1) length = 0;  // the root: components add their own '/'
  }
  const char* p = name;
  while (*p) {
    while (*p == '/') p++;
    const char* end = p;
    while (*end && *end != '/') end++;
    usize n = static_cast<usize>(end - p);
    if (n == 0 || (n == 1 && p[0] == '.')) {
    } else if (n == 2 && p[0] == '.' && p[1] == '.') {
      while (length > 0 && result[length - 1] != '/') length--;
      if (length > 0) length--;
    } else {
      if (length + 1 + n >= kPathCapacity) {
        if (dest != name) StrCopy(dest, name);
        return;
      }
      result[length++] = '/';
      MemCopy(result + length, p, n);
      length += n;
    }
    p = end;
  }
  usize nameLength = StrLen(name);
  bool trailing = nameLength > 0 && name[nameLength - 1] == '/';
  if ((length == 0 || trailing) && length + 1 < kPathCapacity) result[length++] = '/';
  result[length] = 0;
  StrCopy(dest, result);
}

int OsCreateDirectory(const char* name, const wchar16* wideName) {
  char buffer[kPathCapacity];
  if (mkdir(NativeName(name, wideName, buffer), 0777) == 0) return 0;
  // ENOTDIR: a parent is a file, which Windows reports as a missing path.
  return errno == ENOENT || errno == ENOTDIR ? 2 : 1;
}

bool OsCanStampByName() { return true; }

bool OsStampTimesByName(const char* name, const wchar16* wideName, const u64* created,
                        const u64* accessed, const u64* modified) {
  (void)created;
  char buffer[kPathCapacity];
  timespec times[2];
  times[0] = accessed ? posix::TimespecFromFileTime(*accessed) : timespec{0, UTIME_OMIT};
  times[1] = modified ? posix::TimespecFromFileTime(*modified) : timespec{0, UTIME_OMIT};
  return utimensat(AT_FDCWD, NativeName(name, wideName, buffer), times, 0) == 0;
}

// Scans.

uptr OsFindFirst(const char* mask, FoundEntry* entry, char* foundName) {
  const char* slash = StrFindLastChar(mask, '/');
  const char* pattern = slash ? slash + 1 : mask;
  if (*pattern == 0) {
    errno = ENOENT;
    return kNoSearch;
  }
  Search* s = new (std::nothrow) Search;
  if (s == nullptr) return kNoSearch;
  usize dirBytes = static_cast<usize>(pattern - mask);
  MemCopy(s->dirPart, mask, dirBytes);
  s->dirPart[dirBytes] = 0;
  StrCopy(s->pattern, pattern);
  s->dir = nullptr;
  if (StrFindAny(pattern, "*?") == nullptr) {
    struct stat st;
    u32 attributes;
    if (!StatEntry(mask, &st, &attributes)) {
      delete s;
      return kNoSearch;
    }
    FillEntry(st, attributes, entry);
    StrCopy(foundName, pattern);
    return reinterpret_cast<uptr>(s);
  }
  s->dir = opendir(dirBytes ? s->dirPart : ".");
  if (s->dir == nullptr || !ReadNext(s, entry, foundName)) {
    if (s->dir) closedir(s->dir);
    delete s;
    errno = ENOENT;
    return kNoSearch;
  }
  return reinterpret_cast<uptr>(s);
}

bool OsFindNext(uptr search, FoundEntry* entry, char* foundName) {
  return ReadNext(reinterpret_cast<Search*>(search), entry, foundName);
}

uptr OsFindFirstW(const wchar16* mask, FoundEntry* entry, wchar16* foundName) {
  char narrowMask[kPathCapacity];
  char found[kPathCapacity];
  if (!WideToAnsi(mask, narrowMask, kPathCapacity)) return kNoSearch;
  uptr search = OsFindFirst(narrowMask, entry, found);
  if (search != kNoSearch && !AnsiToWide(found, foundName, kPathCapacity)) foundName[0] = 0;
  return search;
}

bool OsFindNextW(uptr search, FoundEntry* entry, wchar16* foundName) {
  char found[kPathCapacity];
  if (!OsFindNext(search, entry, found)) return false;
  if (!AnsiToWide(found, foundName, kPathCapacity)) foundName[0] = 0;
  return true;
}

void OsFindClose(uptr search) {
  Search* s = reinterpret_cast<Search*>(search);
  if (s->dir) closedir(s->dir);
  delete s;
}
