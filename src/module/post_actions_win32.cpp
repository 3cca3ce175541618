#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "module/post_actions.h"
#include "module/session.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/wildcard.h"
#include "script/script.h"
#include "ui/win32/front_end.h"

namespace {

// Copies src behind dest's text as far as a kPathCapacity buffer allows;
// false when it was cut.
bool AppendPathText(char* dest, const char* src) {
  usize n = StrLen(dest);
  while (*src && n < kPathCapacity - 1) dest[n++] = *src++;
  dest[n] = 0;
  return *src == 0;
}

void AddBackslash(char* path) {
  if (*path && *LastCharOf(path) != '\\') AppendPathText(path, "\\");
}

// Returns when the program has ended. The start dialog is hidden meanwhile
// and the messages that arrive are dropped, so that it does not act later
// on clicks made while the program ran.
void WaitForProgram(HANDLE process) {
  // Null once the start dialog has closed ("Setup"), which is never visible.
  HWND dialog = static_cast<HWND>(g_frontEnd.dialogWindow);
  bool hidden = IsWindowVisible(dialog);
  if (hidden) ShowWindow(dialog, SW_HIDE);
  WaitForInputIdle(process, 2000);
  while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT) {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  }
  if (hidden) ShowWindow(dialog, SW_SHOW);
}

}  // namespace

void RunProgram(char* command, bool presetup) {
  AppendSwitchTail(command, g_session.switchTail);
  SHELLEXECUTEINFOA request;
  MemFill(&request, 0, sizeof request);
  request.cbSize = sizeof request;
  request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI |
                  SEE_MASK_CONNECTNETDRV;
  request.nShow = SW_SHOWNORMAL;
  char* parameters;
  char* file = CutProgramName(command, &parameters);
  request.lpParameters = parameters;
  if (ExtensionIs(file, "inf")) request.lpVerb = "Install";
  char full[kPathCapacity];
  request.lpFile = file;
  if (NameExists(file, nullptr)) {
    ExpandFullPath(file, full);
    request.lpFile = full;
  } else if (presetup) {
    char withExe[kPathCapacity];
    FormatText(withExe, "%s.exe", file);
    if (!NameExists(withExe, nullptr)) return;
  }
  if (!ShellExecuteExA(&request)) {
    // The second try lets the shell explain what went wrong.
    request.fMask &= ~SEE_MASK_FLAG_NO_UI;
    request.lpFile = command;
    if (!ShellExecuteExA(&request)) return;
  }
  // A document opened by a program that was already running, or through
  // DDE, comes without a process handle.
  if (request.hProcess) {
    if (g_session.tempMode || presetup) WaitForProgram(request.hProcess);
    CloseHandle(request.hProcess);
  }
  if (ExtensionIs(file, "exe")) return;
  // The program registered for a document needs time to open it before the
  // module (or its temporary folder) goes away.
  Sleep(presetup ? 200 : g_session.tempMode ? 7000 : 1000);
}

void DeleteTree(const char* folder) {
  // The shell's delete may enter a linked folder (Wine's does): the walk is
  // ours. Each level's scan lives on the heap, so that the depth a path
  // buffer allows costs little stack.
  struct Level {
    FolderScan scan;
    FoundEntry entry;
    char mask[kPathCapacity];
  };
  Level* level = NewObject<Level>();
  if (!level) return;
  char* mask = level->mask;
  StrCopy(mask, folder);
  AddBackslash(mask);
  usize n = StrLen(mask);
  if (n + 1 < kPathCapacity) {
    mask[n] = '*';
    mask[n + 1] = 0;
    level->scan.SetMask(mask);
    FoundEntry& entry = level->entry;
    while (level->scan.NextEntry(&entry)) {
      if (entry.attributes & kAttrReparsePoint) {
        RemoveLink(entry.name, entry.wideName);
        continue;
      }
      ResetAttributes(entry.name, entry.wideName);
      if (entry.isDirectory)
        DeleteTree(entry.name);
      else
        RemoveFile(entry.name, entry.wideName);
    }
  }
  FreeObject(level);
  RemoveDirectoryA(folder);
}

void DeleteByMask(const char* mask) {
  // The mask comes from the archive: "..\*.*" or "C:\x" must not reach
  // beyond the destination.
  if (!StaysInside(mask)) return;
  // Nor through a linked folder on the way ("lnkdir\*.*").
  char link[kPathCapacity];
  if (FindLinkOnPath(mask, nullptr, true, link)) return;
  char pattern[kPathCapacity];
  DWORD n = GetCurrentDirectoryA(kPathCapacity, pattern);
  if (n == 0 || n >= kPathCapacity) return;
  char root[kPathCapacity + 1];
  RootOf(pattern, root);
  AddBackslash(root);
  // A mask with wildcards at a drive or share root deletes no folder: that
  // would be every program and the system itself.
  bool atRoot = n < 4 || n <= StrLen(root);
  bool wild = HasWildcards(mask, nullptr);
  AddBackslash(pattern);
  if (!AppendPathText(pattern, mask)) return;
  FolderScan scan;
  scan.SetMask(pattern);
  FoundEntry entry;
  while (scan.NextEntry(&entry)) {
    // A link goes itself, never what it leads to, and is never entered.
    if (entry.attributes & kAttrReparsePoint) {
      RemoveLink(entry.name, entry.wideName);
      continue;
    }
    ResetAttributes(entry.name, entry.wideName);
    // On Windows NT 4 a folder is not given to the shell's delete: it goes
    // the way of a file in use below, renamed and removed at the restart.
    if (entry.isDirectory && NtMajorVersion() != 4) {
      if (atRoot && wild) return;
      DeleteTree(entry.name);
    }
    if (!NameExists(entry.name, entry.wideName) || RemoveFile(entry.name, entry.wideName)) continue;
    // In use: out of the way under a free name, deleted at the next restart.
    if (StrLen(entry.name) > kPathCapacity - 16) continue;
    char moved[kPathCapacity];
    int i = 0;
    do FormatText(moved, "%s.%d.tmp", entry.name, i);
    while (NameExists(moved, nullptr) && ++i < 10000);
    if (RenameFile(entry.name, moved) && NtMajorVersion() != 0)
      MoveFileExA(moved, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
}

bool CreateShellLink(const char* target, const char* link, const char* description,
                     const char* arguments, const char* icon) {
  OleInitialize(nullptr);
  bool saved = false;
  IShellLinkA* shellLink;
  if (CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                       reinterpret_cast<void**>(&shellLink)) == S_OK) {
    shellLink->SetPath(target);
    shellLink->SetDescription(description);
    if (*icon) shellLink->SetIconLocation(icon, 0);
    if (*arguments) shellLink->SetArguments(arguments);
    char folder[kPathCapacity];
    StrCopy(folder, target);
    CutNamePart(folder);
    if (folder[0]) shellLink->SetWorkingDirectory(folder);
    IPersistFile* file;
    if (shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)) == S_OK) {
      WCHAR wide[MAX_PATH];
      if (MultiByteToWideChar(CP_ACP, 0, link, -1, wide, MAX_PATH))
        saved = file->Save(wide, TRUE) == S_OK;
      file->Release();
    }
    shellLink->Release();
  }
  OleUninitialize();
  return saved;
}

void CreateShortcut(char fields[][4096]) {
  char* written = fields[1];
  // Only the name of field 5 counts; the sub-folder must stay inside the
  // special folder, whatever the archive says.
  if (!*written || (fields[2][0] && !StaysInside(fields[2]))) return;
  char target[kPathCapacity];
  const char* start = written;
  usize length = StrLen(written);
  const char* arguments = "";
  if (*written == '"') {
    start++;
    const char* close = FindCharDbcs(start, '"');
    length = close ? static_cast<usize>(close - start) : length - 1;
    if (close) arguments = close + 1;
  } else if (!NameExists(written, nullptr)) {
    // "tool.exe /a b": the longest start that names a file is the target.
    for (char* p = written; *p; p = NextPathChar(p)) {
      char c = *p;
      if (c != ' ' && c != '/') continue;
      *p = 0;
      bool exists = NameExists(written, nullptr);
      *p = c;
      if (!exists) continue;
      length = static_cast<usize>(p - written);
      arguments = p;
      if (*p == ' ')
        while (*arguments == ' ') arguments++;
    }
  }
  if (length > kPathCapacity - 1) return;
  MemCopy(target, start, length);
  target[length] = 0;
  ExpandFullPath(target, target);

  // D (or anything else), P, S, T.
  static const u8 kFolders[] = {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS, CSIDL_STARTMENU,
                                CSIDL_STARTUP};
  const char* const kLetters = "PST";
  const char* letter =
      StrFindChar(kLetters, static_cast<char>(UpperOemChar(static_cast<u8>(fields[0][0]))));
  LPITEMIDLIST items;
  if (SHGetSpecialFolderLocation(nullptr, kFolders[letter ? letter - kLetters + 1 : 0], &items) !=
      S_OK)
    return;
  char folder[kPathCapacity];
  bool found = SHGetPathFromIDListA(items, folder) != 0;
  IMalloc* shellMalloc;
  if (SHGetMalloc(&shellMalloc) == S_OK) {
    shellMalloc->Free(items);
    shellMalloc->Release();
  }
  if (!found || !folder[0]) return;
  AddBackslash(folder);
  if (fields[2][0]) {
    if (!AppendPathText(folder, fields[2])) return;
    AddBackslash(folder);
  }
  char link[kPathCapacity];
  StrCopy(link, folder);
  const char* name = NamePart(fields[4][0] ? fields[4] : written);
  if (StrFindChar(name, ':')) return;
  if (!AppendPathText(link, name)) return;
  if (!ExtensionIs(link, "lnk") && !AppendPathText(link, ".lnk")) return;
  CreateDirChain(link, nullptr, true);
  CreateShellLink(target, link, fields[3], arguments, fields[5]);
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, folder, nullptr);
}
