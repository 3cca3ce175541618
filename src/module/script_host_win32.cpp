#include <windows.h>

#include "module/script_host.h"
#include "script/script.h"

bool ExpandEnvironment(const char* text, char* out) {
  // One byte short of the buffer: the ANSI form on Windows XP and Server
  // 2003 may write one byte more than the size it is given.
  const DWORD size = kScriptLineSize - 1;
  DWORD n = ExpandEnvironmentStringsA(text, out, size);
  return n != 0 && n <= size;
}

void ReadProgramFilesDir(char* out) {
  out[0] = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return;
  // A registry string need not be terminated: one byte is kept for it.
  DWORD size = kPathCapacity - 1;
  DWORD type;
  if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(out),
                       &size) == ERROR_SUCCESS &&
      type == REG_SZ)
    out[size] = 0;
  else
    out[0] = 0;
  RegCloseKey(key);
}

void SetScriptWindowTitle(void* window, const char* text) {
  SetWindowTextA(static_cast<HWND>(window), text);
}

void ShowScriptDestination(void* window, const char* destination, const char* scriptPath) {
  HWND field = GetDlgItem(static_cast<HWND>(window), 101);
  SetWindowTextA(field, destination);
  SendMessageA(field, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(scriptPath));
  if (lstrcmpA(destination, scriptPath) != 0)
    SendMessageA(field, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(destination));
}

bool AskScriptQuestion(void* window, const char* question, const char* title) {
  return MessageBoxA(static_cast<HWND>(window), question, title, MB_YESNO | MB_ICONQUESTION) ==
         IDYES;
}

void EndScriptDialog(void* window) { EndDialog(static_cast<HWND>(window), 1); }
