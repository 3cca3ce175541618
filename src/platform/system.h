// The few process-wide services the pure code needs from the operating system.
#pragma once
#include "platform/types.h"

// Milliseconds since some fixed point; wraps like GetTickCount.
u32 TickCount();
// The thread's last-error value (GetLastError / errno), saved and restored
// around reports so that a report never changes what a caller inspects.
u32 LastErrorValue();
void SetLastErrorValue(u32 value);
// Ends the process with the code at once. Does not return.
[[noreturn]] void EndProcess(int code);
// Major version on the NT family, 0 elsewhere (and always 0 on POSIX, so
// every call takes its narrow form there).
int NtMajorVersion();
