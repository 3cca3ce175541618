// Shared by the POSIX half of the file layer: the name a call uses and the
// conversion between Windows file times and POSIX time stamps.
#pragma once
#include <time.h>

#include "platform/charset.h"
#include "platform/types.h"

namespace posix {

// The narrow name is UTF-8 and is used when given; otherwise the wide one is
// converted into buffer (a path buffer). "" when neither converts.
inline const char* NativeName(const char* name, const wchar16* wide, char* buffer) {
  if (name != nullptr && *name != 0) return name;
  buffer[0] = 0;
  if (wide != nullptr && *wide != 0 && !WideToAnsi(wide, buffer, kPathCapacity)) buffer[0] = 0;
  return buffer;
}

// Seconds from 1601-01-01 to 1970-01-01, and file-time units per second.
constexpr i64 kEpochDelta = 11644473600;
constexpr i64 kUnitsPerSecond = 10000000;

// 0 (no time) for a stamp before 1601.
inline u64 FileTimeFromTimespec(const timespec& ts) {
  i64 seconds = static_cast<i64>(ts.tv_sec) + kEpochDelta;
  if (seconds < 0) return 0;
  return static_cast<u64>(seconds) * kUnitsPerSecond + static_cast<u64>(ts.tv_nsec) / 100;
}

inline timespec TimespecFromFileTime(u64 fileTime) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(static_cast<i64>(fileTime / kUnitsPerSecond) - kEpochDelta);
  ts.tv_nsec = static_cast<long>(fileTime % kUnitsPerSecond) * 100;
  return ts;
}

}  // namespace posix
