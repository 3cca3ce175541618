/*
 * Takes ticks, the error value and process exit from the C library and POSIX clock.
 */
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/system.h"

u32 TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds wrap at 2^32, about 49.7 days; unsigned subtraction still gives shorter
  // intervals.
  return static_cast<u32>(static_cast<u64>(ts.tv_sec) * 1000 +
                          static_cast<u64>(ts.tv_nsec) / 1000000);
}

u32 LastErrorValue() { return static_cast<u32>(errno); }
void SetLastErrorValue(u32 value) { errno = static_cast<int>(value); }

void EndProcess(int code) { std::exit(code); }

int NtMajorVersion() { return 0; }
