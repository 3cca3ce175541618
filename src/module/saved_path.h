// "SavePath": the destination last chosen for a script's "Path", kept under
// HKEY_CURRENT_USER\Software\Tolvex SFX in a value named after that path.
#pragma once
#include "platform/types.h"

// The value name for path: every ':', '\' and '/' becomes '%', so
// "C:\Apps\Tool" is stored as "C%%Apps%Tool". name has kPathCapacity bytes.
void SavedPathValueName(const char* path, char* name);

// When savePath is set, the remembered folder for destination (a
// kPathCapacity buffer, also the value's name) replaces it. Any failure
// leaves it as it was.
void LoadSavedPath(char* destination);

// When savePath is set and the script named a "Path", remembers destination
// for it. Failures are ignored.
void StoreSavedPath(const char* destination);
