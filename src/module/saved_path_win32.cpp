#include <windows.h>

#include "module/saved_path.h"
#include "module/session.h"
#include "platform/strings.h"

namespace {
const char kKey[] = "Software\\Tolvex SFX";
}

void LoadSavedPath(char* destination) {
  if (!g_session.savePath) return;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  char name[kPathCapacity];
  char folder[kPathCapacity];
  SavedPathValueName(destination, name);
  // A registry string need not be terminated: one byte is kept for it.
  DWORD size = kPathCapacity - 1;
  DWORD type;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(folder), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    folder[size] = 0;
    StrCopy(destination, folder);
  }
  RegCloseKey(key);
}

void StoreSavedPath(const char* destination) {
  if (!g_session.savePath || !g_session.scriptPath[0]) return;
  HKEY key;
  DWORD disposition;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                      nullptr, &key, &disposition) != ERROR_SUCCESS)
    return;
  char name[kPathCapacity];
  SavedPathValueName(g_session.scriptPath, name);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(destination),
                 static_cast<DWORD>(StrLen(destination) + 1));
  RegCloseKey(key);
}
