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
  for (int i = 0; i < 100000; i++) {
    FormatText(chosenFolder, "%s%s%d", temp, "KezSFX", i);
    if (!NameExists(chosenFolder, nullptr)) break;
  }
  SetDlgItemTextA(static_cast<HWND>(window), 101, chosenFolder);
}

void RemoveTempFolder() {
  if (g_session.tempDeclined || !chosenFolder[0]) return;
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
