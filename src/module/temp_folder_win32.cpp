#include <windows.h>

#include "module/post_actions.h"
#include "module/session.h"
#include "module/temp_folder.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace {
// The folder ChooseTempFolder proposed; only that one is ever removed.
char chosenFolder[kPathCapacity];
}  // namespace

void ChooseTempFolder(void* window) {
  char temp[kPathCapacity];
  DWORD n = GetTempPathA(kPathCapacity - 16, temp);
  if (n == 0 || n >= kPathCapacity - 16) temp[0] = 0;
  if (temp[0] && *LastCharOf(temp) != '\\') StrAppend(temp, "\\");
  // Made here and fresh, under a name nobody can guess: a folder or link
  // planted ahead of time under a name the run would take could receive, or
  // redirect, what an elevated installer extracts. The system's random
  // source is there from XP on; before that the names are only fresh.
  typedef BOOLEAN(WINAPI * GenRandom)(PVOID, ULONG);
  GenRandom random = reinterpret_cast<GenRandom>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("advapi32.dll"), "SystemFunction036")));
  for (DWORD i = 0; i < 100; i++) {
    DWORD bits[2] = {i, static_cast<DWORD>(reinterpret_cast<uptr>(&i))};
    if (random) random(bits, sizeof bits);
    FormatText(chosenFolder, "%sKezSFX%u%u", temp, bits[0], bits[1]);
    if (CreateDirectoryA(chosenFolder, nullptr)) break;
    chosenFolder[0] = 0;
  }
  SetDlgItemTextA(static_cast<HWND>(window), 101, chosenFolder);
}

void RemoveTempFolder() {
  if (!chosenFolder[0]) return;
  // Never entered (the question declined, the run cancelled): it is empty.
  RemoveDirectoryA(chosenFolder);
  if (g_session.tempDeclined) return;
  char folder[kPathCapacity];
  DWORD n = GetCurrentDirectoryA(kPathCapacity, folder);
  if (n == 0 || n >= kPathCapacity) return;
  if (CompareNoCaseN(NamePart(folder), "KezSFX", 6) != 0) return;
  // Whatever the current directory is named, nothing but the folder this
  // run proposed is deleted: a person may keep a folder of that name.
  char chosen[kPathCapacity];
  ExpandFullPath(chosenFolder, chosen);
  if (CompareNoCase(folder, chosen) != 0) return;
  SetCurrentDirectoryA("..");
  DeleteTree(folder);
}
