#include "platform/file_system.h"

#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/os_file.h"
#include "platform/strings.h"
#include "platform/system.h"

namespace {

// Days of each month in a common year.
constexpr u8 kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool Given(const char* s) { return s != nullptr && *s != 0; }
bool GivenW(const wchar16* s) { return s != nullptr && *s != 0; }

// Name parts as the system's searches join them: after the last separator,
// or after a drive prefix "X:" where the system has drives. The narrow form
// steps double-byte characters whole.
char* SearchNamePart(char* path) {
  // Stepping with NextChar matters because the second byte of a double-byte character can equal a
  // backslash. For "dir\*.txt" on Windows part ends up at index 4.
  char* part = path;
  for (char* p = path; *p; p = NextChar(p))
    if (IsSystemSeparator(static_cast<u8>(*p))) part = p + 1;
  if (part == path && kHasDrivePrefix && path[0] != 0 &&
      !g_leadBytes.isLead[static_cast<u8>(path[0])] && path[1] == ':')
    part = path + 2;
  return part;
}

wchar16* SearchNamePartW(wchar16* path) {
  // Wide units need no stepping by character, so the walk runs backwards and ends at the last
  // separator; i is then the index just behind it.
  usize n = WideLen(path);
  for (usize i = n; i > 0; i--)
    if (IsSystemSeparator(path[i - 1])) return path + i;
  if (kHasDrivePrefix && n >= 2 && path[1] == ':') return path + 2;
  return path;
}

bool HasWildcardsIn(const char* name, const wchar16* wide) {
  // A code page conversion can leave '?' in place of a character it lacks, so the narrow name is
  // not consulted when a wide one is given.
  if (GivenW(wide)) return WideFindAny(wide, u"*?") != nullptr;
  return name != nullptr && StrFindAny(name, "*?") != nullptr;
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// An entry may be reused from one step to the next, so all three records are cleared first;
// otherwise a time of the previous file could remain.
void FillTimes(FoundEntry* entry) {
  // Records stay empty for times the system does not keep (raw 0).
  entry->modified = TimeRecord{};
  entry->created = TimeRecord{};
  entry->accessed = TimeRecord{};
  if (entry->rawModified) TimeFromFileTime(&entry->modified, entry->rawModified);
  if (entry->rawCreated) TimeFromFileTime(&entry->created, entry->rawCreated);
  if (entry->rawAccessed) TimeFromFileTime(&entry->accessed, entry->rawAccessed);
}

// One step of a search for mask / wideMask: the first one when *search is
// kNoSearch (which then receives the handle), a later one otherwise. Fills
// *entry; false when there is no further entry.
bool SearchStep(const char* mask, const wchar16* wideMask, uptr* search, FoundEntry* entry) {
  if (NtMajorVersion() != 0) {
    wchar16 text[kPathCapacity];
    if (GivenW(wideMask))
      WideCopy(text, wideMask);
    else if (!AnsiToWide(mask, text, kPathCapacity))
      return false;
    // The system returns bare names, so the part of the mask before namePart is kept to be put in
    // front of each of them.
    wchar16* namePart = SearchNamePartW(text);
    usize dirUnits = static_cast<usize>(namePart - text);
    wchar16 found[kPathCapacity];
    for (;;) {
      if (*search == kNoSearch) {
        *search = OsFindFirstW(text, entry, found);
        if (*search == kNoSearch) return false;
      } else if (!OsFindNextW(*search, entry, found)) {
        return false;
      }
      // Equality is already too long, since the terminator needs a unit as well. By now *search
      // holds a handle, so continue moves on to the next entry instead of starting over.
      if (dirUnits + WideLen(found) >= kPathCapacity) continue;
      // The whole mask is copied, then overwritten from dirUnits on: mask "dir\*.txt" and found
      // name "a.txt" give "dir\a.txt".
      WideCopy(entry->wideName, text);
      WideCopy(entry->wideName + dirUnits, found);
      if (!WideToAnsi(entry->wideName, entry->name, kPathCapacity)) continue;
      break;
    }
    // With an empty wide name UseWideName answers false, so later calls given this pair take the
    // narrow name.
    if (IsPlainAsciiW(entry->wideName)) entry->wideName[0] = 0;
  } else {
    char text[kPathCapacity];
    if (Given(mask))
      StrCopy(text, mask);
    else if (!WideToAnsi(WideOrEmpty(wideMask), text, kPathCapacity))
      return false;
    char* namePart = SearchNamePart(text);
    usize dirBytes = static_cast<usize>(namePart - text);
    char found[kPathCapacity];
    for (;;) {
      if (*search == kNoSearch) {
        *search = OsFindFirst(text, entry, found);
        if (*search == kNoSearch) return false;
      } else if (!OsFindNext(*search, entry, found)) {
        return false;
      }
      if (dirBytes + StrLen(found) >= kPathCapacity) continue;
      StrCopy(entry->name, text);
      StrCopy(entry->name + dirBytes, found);
      break;
    }
    // Here the narrow name is the one the system gave, so a failed conversion only drops the wide
    // form; in the branch above a name without a narrow form is skipped.
    if (IsPlainAscii(entry->name) || !AnsiToWide(entry->name, entry->wideName, kPathCapacity))
      entry->wideName[0] = 0;
  }
  entry->isDirectory = AttrIsDirectory(entry->attributes);
  FillTimes(entry);
  return true;
}

// The file time to stamp for a record, or 0 to leave that time alone.
u64 StampTime(const TimeRecord* record) {
  // An invalid record also ends as 0, because TimeToFileTime refuses it.
  return record && record->year ? TimeToFileTime(*record) : 0;
}

}  // namespace

bool UseWideName(const wchar16* wideName) { return GivenW(wideName) && NtMajorVersion() != 0; }

// Times.

u64 TimeAsNumber(const TimeRecord& record) { return record.year ? TimeToFileTime(record) : 0; }

bool TimesEqual(const TimeRecord& a, const TimeRecord& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.remainder == b.remainder;
}

bool TimeIsNewer(const TimeRecord& a, const TimeRecord& b) {
  // A record without a valid time counts as 0 and is therefore older than any valid one.
  return TimeAsNumber(a) > TimeAsNumber(b);
}

bool TimeIsNewerOrEqual(const TimeRecord& a, const TimeRecord& b) {
  return TimeIsNewer(a, b) || TimesEqual(a, b);
}

void TimeFromDosStamp(TimeRecord* record, u32 stamp) {
  // Two-second steps fit the seconds into five bits, so a stored 29 reads as 58. Nothing is
  // checked: a stamp of 0 gives year 1980 with month 0 and day 0, not the "no time" record.
  record->second = (stamp & 0x1F) * 2;
  record->minute = (stamp >> 5) & 0x3F;
  record->hour = (stamp >> 11) & 0x1F;
  record->day = (stamp >> 16) & 0x1F;
  record->month = (stamp >> 21) & 0x0F;
  record->year = (stamp >> 25) + 1980;
  record->remainder = 0;
}

u32 TimeToDosStamp(const TimeRecord& record) {
  if (record.year == 0) return 0;
  // Both year limits are tested before the subtraction below: the year is unsigned, so 1979 - 1980
  // would wrap, and 2108 - 1980 = 128 no longer fits seven bits.
  if (record.year < 1980) return 1u << 21 | 1u << 16;  // 1980-01-01 00:00:00
  if (record.year > 2107) return 127u << 25 | 12 << 21 | 31 << 16 | 23 << 11 | 59 << 5 | 29;
  u32 month = record.month < 1 ? 1 : record.month > 12 ? 12 : record.month;
  // The month has to be clamped first, as DaysInMonth returns 0 for a bad one and the day would
  // then be clamped to 0. 31 February 2024 becomes the 29th.
  u32 lastDay = DaysInMonth(record.year, month);
  u32 day = record.day < 1 ? 1 : record.day > lastDay ? lastDay : record.day;
  u32 hour = record.hour > 23 ? 23 : record.hour;
  u32 minute = record.minute > 59 ? 59 : record.minute;
  u32 second = record.second > 59 ? 59 : record.second;
  return (record.year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 |
         second / 2;
}

bool IsLeapYear(u32 year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

u32 DaysInMonth(u32 year, u32 month) {
  // Keeps month - 1 within the table.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kMonthDays[month - 1];
}

bool TimeIsValid(const TimeRecord& r) {
  // The month is checked through DaysInMonth: month 13 has 0 days, so no day from 1 up can pass.
  return r.year >= 1601 && r.year <= 30827 && r.day >= 1 && r.day <= DaysInMonth(r.year, r.month) &&
         r.hour <= 23 && r.minute <= 59 && r.second <= 59 && r.remainder < 10000000;
}

// Directories and attributes.

int CreateOneDir(const char* name, const wchar16* wideName, u32 attributes) {
  int result = OsCreateDirectory(name ? name : "", wideName);
  // Attributes go only onto a directory made just now; one that already existed keeps its own. A
  // failure here does not change the result.
  if (result == 0) WriteAttributes(name, wideName, attributes);
  return result;
}

void CreateDirChain(const char* path, const wchar16* widePath, bool skipLast) {
  const char* narrow = path ? path : "";
  // Walk the form the system calls will use: the wide path on the NT family,
  // or when it is all there is. Walking the narrow path elsewhere keeps its
  // prefixes whole where one wide unit is several narrow bytes (UTF-8).
  bool walkWide = GivenW(widePath) && (UseWideName(widePath) || *narrow == 0);
  char narrowPrefix[kPathCapacity];
  wchar16 widePrefix[kPathCapacity];
  if (walkWide) {
    // np follows the wide walk one character at a time, so that each wide prefix can be paired
    // with the caller's own narrow spelling. Once the narrow name has run out, the prefix is
    // converted instead.
    const char* np = narrow;
    for (usize i = 0; widePath[i] != 0 && i < kPathCapacity; i++) {
      if (widePath[i] == static_cast<wchar16>(kDirSeparator)) {
        WideCopyN(widePrefix, widePath, i);
        widePrefix[i] = 0;
        usize narrowBytes = static_cast<usize>(np - narrow);
        if (*np != 0 && narrowBytes < kPathCapacity) {
          MemCopy(narrowPrefix, narrow, narrowBytes);
          narrowPrefix[narrowBytes] = 0;
        } else if (!WideToAnsi(widePrefix, narrowPrefix, kPathCapacity)) {
          narrowPrefix[0] = 0;
        }
        // A leading separator gives an empty prefix, which is skipped. For "a\b\c" on Windows the
        // loop creates "a" and "a\b"; the last level is left to the end of the function.
        if (i > 0) CreateOneDir(narrowPrefix, widePrefix, 0);
      }
      if (*np != 0) np = NextChar(np);
    }
  } else {
    for (const char* p = narrow; *p != 0 && p - narrow < kPathCapacity; p = NextChar(p)) {
      if (*p != kDirSeparator) continue;
      usize n = static_cast<usize>(p - narrow);
      MemCopy(narrowPrefix, narrow, n);
      narrowPrefix[n] = 0;
      if (n > 0) CreateOneDir(narrowPrefix, nullptr, 0);
    }
  }
  if (skipLast) return;
  // A path ending in a separator has had its last level created already.
  u32 last = 0;
  if (*narrow != 0) {
    // Walks whole characters so that a trailing byte equal to a backslash is not taken for a
    // closing separator.
    for (const char* p = narrow; *p; p = NextChar(p)) last = static_cast<u8>(*p);
  } else if (GivenW(widePath)) {
    last = widePath[WideLen(widePath) - 1];
  }
  if (last == 0 || last == '\\' || last == '/') return;
  CreateOneDir(narrow, walkWide ? widePath : nullptr, 0);
}

bool FindLinkOnPath(const char* name, const wchar16* wideName, bool skipLast, char* link) {
  // One walk over the wide form serves both systems. On Windows 9x, which
  // has no links, the wide calls find nothing.
  wchar16 prefix[kPathCapacity];
  if (GivenW(wideName))
    WideCopyN(prefix, wideName, kPathCapacity - 1)[0] = 0;
  else if (!AnsiToWide(name ? name : "", prefix, kPathCapacity))
    return false;
  link[0] = 0;  // also the empty narrow name of every look-up
  for (usize i = 1; prefix[i - 1] != 0; i++) {
    const wchar16 c = prefix[i];
    if (c != 0 ? !IsSystemSeparator(c) || IsSystemSeparator(prefix[i - 1]) : skipLast) continue;
    prefix[i] = 0;
    const u32 attributes = ReadAttributes(link, prefix);
    if (attributes == kNoAttributes) return false;
    if (attributes & kAttrReparsePoint) {
      if (!WideToAnsi(prefix, link, kPathCapacity)) link[0] = 0;
      return true;
    }
    prefix[i] = c;
  }
  return false;
}

void StampTimesByName(const char* name, const TimeRecord* modified, const TimeRecord* created,
                      const TimeRecord* accessed, const wchar16* wideName) {
  if (!OsCanStampByName()) return;
  // The order created, accessed, modified is the one OsStampTimesByName expects; a 0 is passed on
  // as null, which leaves that time alone.
  u64 times[3] = {StampTime(created), StampTime(accessed), StampTime(modified)};
  // A read-only file does not open for writing; the bit is lifted for the
  // moment and put back whatever happens.
  u32 attributes = ReadAttributes(name, wideName);
  // kNoAttributes has every bit set, so without the first test a missing name would look
  // read-only.
  bool lifted = attributes != kNoAttributes && (attributes & kAttrReadOnly) != 0;
  if (lifted) WriteAttributes(name, wideName, 0);
  OsStampTimesByName(name, wideName, times[0] ? &times[0] : nullptr, times[1] ? &times[1] : nullptr,
                     times[2] ? &times[2] : nullptr);
  if (lifted) WriteAttributes(name, wideName, attributes);
}

bool NameExists(const char* name, const wchar16* wideName) {
  return ReadAttributes(name, wideName) != kNoAttributes;
}

bool ResetAttributes(const char* name, const wchar16* wideName) {
  return WriteAttributes(name, wideName, 0);
}

bool AttrIsDirectory(u32 attributes) {
  return attributes != kNoAttributes && (attributes & kAttrDirectory) != 0;
}

bool IsPlainAscii(const char* text) {
  for (const u8* p = reinterpret_cast<const u8*>(text); *p; p++)
    if (*p < 32 || *p > 127) return false;
  return true;
}

bool IsPlainAsciiW(const wchar16* text) {
  for (; *text; text++)
    if (*text < 32 || *text > 127) return false;
  return true;
}

// Scanning.

FolderScan::FolderScan() : first(true), searchHandle(kNoSearch) {
  mask[0] = 0;
  wideMask[0] = 0;
}

FolderScan::~FolderScan() {
  if (searchHandle != kNoSearch) OsFindClose(searchHandle);
}

void FolderScan::SetMask(const char* newMask, const wchar16* newWideMask) {
  first = true;
  mask[0] = 0;
  wideMask[0] = 0;
  // Either form being too long rejects the pair, and the mask left empty makes NextEntry return
  // false at once.
  bool fits = (newMask == nullptr || StrLen(newMask) < kPathCapacity) &&
              (newWideMask == nullptr || WideLen(newWideMask) < kPathCapacity);
  if (!fits) return;
  // The wide form is stored first because the narrow one may be made from it, and the other way
  // round below. If no narrow mask results, the scan finds nothing.
  if (GivenW(newWideMask)) WideCopy(wideMask, newWideMask);
  if (Given(newMask))
    StrCopy(mask, newMask);
  else if (wideMask[0] != 0 && !WideToAnsi(wideMask, mask, kPathCapacity))
    mask[0] = 0;
  if (wideMask[0] == 0 && mask[0] != 0 && !AnsiToWide(mask, wideMask, kPathCapacity))
    wideMask[0] = 0;
}

bool FolderScan::NextEntry(FoundEntry* entry) {
  if (mask[0] == 0) return false;
  // searchHandle itself tells a first step from a later one: a first step
  // that found nothing is simply tried again by the next call.
  for (;;) {
    if (!SearchStep(mask, wideMask, &searchHandle, entry)) return false;
    first = false;
    // Tests the name part only, since entry->name also carries the mask's directory.
    if (!IsDotOrDotDot(SearchNamePart(entry->name))) return true;
  }
}

bool LookUpFile(const char* name, const wchar16* wideName, FoundEntry* entry) {
  // With wildcards the search would return whichever entry came first, so such names are refused.
  // One step is enough for an exact name, but its handle still has to be closed.
  if (HasWildcardsIn(name, wideName)) return false;
  uptr search = kNoSearch;
  bool found = SearchStep(name ? name : "", wideName, &search, entry);
  if (search != kNoSearch) OsFindClose(search);
  return found;
}
