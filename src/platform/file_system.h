// Operations on names in the file system that need no open file: directories,
// attributes, deletion, full paths, times by name, folder scans, and the
// conversions between file times, local broken-down times and DOS stamps.
//
// Names come as a pair: narrow (ANSI code page on Windows, UTF-8 on POSIX)
// and an optional wide form (null or empty when absent). Windows uses the
// wide call on the NT family when the wide form is given, the narrow call
// otherwise; POSIX uses the narrow form, or the wide one converted to UTF-8
// when only it is given. On POSIX only '/' separates directories.
//
// Nothing here reports: every operation returns its result to the caller.
#pragma once
#include "platform/types.h"

// A broken-down local time. year 0 means "no time"; the other fields are
// meaningful only when year is set.
struct TimeRecord {
  u32 year = 0;
  u32 month = 0;      // 1..12
  u32 day = 0;        // 1..31
  u32 hour = 0;       // 0..23
  u32 minute = 0;     // 0..59
  u32 second = 0;     // 0..59
  u32 remainder = 0;  // below one second, in 100 ns units (0..9,999,999)
};

// File times count 100 ns units since 1601-01-01 UTC, as on Windows.
// 0 is never a real file time: it stands for "no time" where one is absent.
void TimeFromFileTime(TimeRecord* record, u64 fileTime);
// 0 for a record that is not a valid calendar time (month 0, 30 February...)
// or that lies before 1601; such a record is never stamped on a file.
u64 TimeToFileTime(const TimeRecord& record);
// 0 when year is 0, else TimeToFileTime.
u64 TimeAsNumber(const TimeRecord& record);
bool TimesEqual(const TimeRecord& a, const TimeRecord& b);
bool TimeIsNewer(const TimeRecord& a, const TimeRecord& b);
bool TimeIsNewerOrEqual(const TimeRecord& a, const TimeRecord& b);

// MS-DOS stamp, date in the high half: 7 bits year - 1980, 4 bits month,
// 5 bits day, 5 bits hour, 6 bits minute, 5 bits second / 2. Decoding takes
// every field as stored, valid or not.
void TimeFromDosStamp(TimeRecord* record, u32 stamp);
// The reverse for writing archives. A record without time gives 0; the year
// is clamped to 1980..2107 (earlier times become 1980-01-01 00:00:00, later
// ones 2107-12-31 23:59:58), every other field to its valid range, and odd
// seconds round down.
u32 TimeToDosStamp(const TimeRecord& record);
bool IsLeapYear(u32 year);
// 0 for a month outside 1..12.
u32 DaysInMonth(u32 year, u32 month);
// A real calendar time between the years 1601 and 30827, the range both
// systems convert.
bool TimeIsValid(const TimeRecord& record);

// Attribute bits as Windows defines them. On POSIX a directory reports
// directory; anything else reports archive (as every freshly written Windows
// file does) and read-only when it has no write permission bit; a symbolic
// link adds reparse-point. Writing honours read-only only, and for
// directories not at all, as Windows ignores it there.
constexpr u32 kAttrReadOnly = 0x01;
constexpr u32 kAttrHidden = 0x02;
constexpr u32 kAttrSystem = 0x04;
constexpr u32 kAttrDirectory = 0x10;
constexpr u32 kAttrArchive = 0x20;
constexpr u32 kAttrReparsePoint = 0x400;
constexpr u32 kNoAttributes = 0xFFFFFFFF;

// 0 created; 2 a parent directory is missing; 1 any other failure
// (including an existing name). On success the attributes are written.
int CreateOneDir(const char* name, const wchar16* wideName, u32 attributes);
// Creates every directory of the path, level by level, ignoring failures of
// single levels (a drive prefix or an existing directory simply fails).
// skipLast leaves out the last component, for a path that names a file.
void CreateDirChain(const char* path, const wchar16* widePath, bool skipLast);

// For a name relative to the current directory (the destination, which may
// itself be a link and is not looked at): true when one of its components,
// the last one too unless skipLast, is a symbolic link or another reparse
// point; link (a path buffer) then receives the name up to that component.
// Output must never pass through such a component: it may lead anywhere.
// A component that does not exist ends the search, as nothing lies below it.
bool FindLinkOnPath(const char* name, const wchar16* wideName, bool skipLast, char* link);

// Stamps the given times (null or year 0: left alone) on a file or directory
// by name, lifting a read-only attribute for the moment. Windows 9x cannot
// open directories, so nothing happens there.
void StampTimesByName(const char* name, const TimeRecord* modified, const TimeRecord* created,
                      const TimeRecord* accessed, const wchar16* wideName = nullptr);

bool NameExists(const char* name, const wchar16* wideName);
// kNoAttributes when the name does not exist.
u32 ReadAttributes(const char* name, const wchar16* wideName);
bool WriteAttributes(const char* name, const wchar16* wideName, u32 attributes);
// Clears read-only and the other settable bits.
bool ResetAttributes(const char* name, const wchar16* wideName);
bool AttrIsDirectory(u32 attributes);
bool RemoveFile(const char* name, const wchar16* wideName);
// Removes the symbolic link (or other reparse point) name itself, never what
// it leads to. False when it cannot, and where the system would act on the
// link's target instead: then nothing is removed.
bool RemoveLink(const char* name, const wchar16* wideName);
// Narrow names; an existing target is not replaced.
bool RenameFile(const char* from, const char* to);
// dest (kPathCapacity bytes, may be name itself) receives the absolute form
// of name, or name unchanged when that cannot be formed. On POSIX "." and
// ".." are resolved by text, without following links, as Windows does.
void ExpandFullPath(const char* name, char* dest);

// Every unit (byte) in 32..127. The empty string is plain.
bool IsPlainAscii(const char* text);
bool IsPlainAsciiW(const wchar16* text);

// One entry of a folder scan or a look-up.
struct FoundEntry {
  char name[kPathCapacity];         // the mask's directory part and the entry's name
  wchar16 wideName[kPathCapacity];  // the same; empty when name is plain ASCII
  u64 size;
  u32 attributes;
  bool isDirectory;
  TimeRecord modified, created, accessed;    // year 0 where the system keeps no such time
  char shortName[kPathCapacity];             // the 8.3 alias; always empty on POSIX
  u64 rawCreated, rawAccessed, rawModified;  // as the system gave them; 0 when absent
};

// The search handle of a scan that has none.
constexpr uptr kNoSearch = ~static_cast<uptr>(0);

// Lists the entries matching one mask ("dir\*.txt"), never "." or "..".
// Masks are the system's: '*' and '?' in the name part only, letter case
// ignored, "*.*" matching every name. A mask without wildcards finds that
// one name. Names whose joined form would not fit a path buffer are skipped.
class FolderScan {
 public:
  FolderScan();
  ~FolderScan();
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

  // Once per scanner. Without a wide mask the narrow one is converted, and
  // the other way round. A mask that does not fit a path buffer scans nothing.
  void SetMask(const char* mask, const wchar16* wideMask = nullptr);
  // False at the end of the scan, for an empty mask and for a failed search:
  // an empty folder and a missing one look the same.
  bool NextEntry(FoundEntry* entry);

  char mask[kPathCapacity];
  wchar16 wideMask[kPathCapacity];
  bool first;         // no entry read yet
  uptr searchHandle;  // kNoSearch when none
};

// The entry for exactly this name; false when it does not exist or the name
// has wildcards.
bool LookUpFile(const char* name, const wchar16* wideName, FoundEntry* entry);
