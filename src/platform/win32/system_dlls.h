// Loading of system libraries that must never come from the installer's own
// folder: an installer typically runs from a downloads folder, where anyone
// may have left a DLL of a system name.
#pragma once
#include <windows.h>

// Takes the application folder and the current directory out of the search
// order where the system allows it (SetDefaultDllDirectories on Windows 8,
// and on 7 / Vista with KB2533623; SetDllDirectory("") from XP SP1 on).
void RestrictDllSearch();

// Loads name from the system folder by its full path; null when absent.
HMODULE LoadSystemDll(const char* name);
