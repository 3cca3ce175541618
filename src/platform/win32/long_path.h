// The name a wide system call takes for a name pair. A full path of
// kLongPathFrom characters or more is handed over in its device form
// (\\?\C:\..., or \\?\UNC\server\share\... for a share), which lifts
// MAX_PATH on the NT family; every shorter name goes to the system exactly
// as before.
#pragma once
#include <windows.h>

#include "platform/types.h"

// CreateDirectory's limit is the lowest of the calls': MAX_PATH less room
// for an 8.3 name (248, terminator included).
constexpr int kLongPathFrom = MAX_PATH - 12;

// Room for the prefix, a current directory and a name of kPathCapacity
// units.
struct LongPathBuffer {
  WCHAR text[2048 + 8];
};

// The wide name to call with, or null for the narrow call with name: null
// on Windows 9x, and for a short path without a wide name. A long path is
// made absolute and normalised first (\\?\ turns off the handling of ".."
// and '/'); the result may point into buffer.
LPCWSTR WideCallName(const char* name, const wchar16* wideName, LongPathBuffer* buffer);
