// record-run: a program for installers to start, which writes down how it was
// started, and the checks the Wine tests make afterwards in the same prefix.
//
//   record-run [--sleep=MS] [ARG...]   appends one record to the file named
//                                      by %TVX_RECORD%, after sleeping MS:
//                                      its arguments, current directory,
//                                      %sfxname%, the names in its current
//                                      directory (sorted) and whether the
//                                      start dialog is visible
//   record-run --await N               waits (10 s at most) until the file
//                                      holds N records and prints it
//   record-run --gone                  the current directory of the last
//                                      record no longer exists
//   record-run --exists PATH...        every PATH exists
//   record-run --fetch D|P|S|T NAME TO copies NAME from the desktop, programs,
//                                      start menu or startup folder to TO
//   record-run --spawn PROGRAM ARG...  starts PROGRAM and ends a second
//                                      later, without waiting for it
//
// Exit code 0 when the record was written or the check holds, 1 when the
// check fails, 2 for a bad command line or, where a record is read or
// written, no %TVX_RECORD%.
#include <windows.h>

#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char kEnd[] = "record-run: end\n";

std::string RecordPath() {
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("TVX_RECORD", path, sizeof path);
  return n && n < sizeof path ? path : "";
}

std::string ReadRecords() {
  std::string text;
  if (FILE* f = fopen(RecordPath().c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
  }
  return text;
}

int Record(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && strncmp(argv[1], "--sleep=", 8) == 0) {
    Sleep(static_cast<DWORD>(atoi(argv[1] + 8)));
    first = 2;
  }
  std::string text = "record-run: start\narguments:";
  for (int i = first; i < argc; i++) text += std::string(" ") + argv[i];
  char buffer[32768];
  DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
  text += "\ncwd: " + std::string(n && n < sizeof buffer ? buffer : "?");
  n = GetEnvironmentVariableA("sfxname", buffer, sizeof buffer);
  text += "\nsfxname: " + std::string(n && n < sizeof buffer ? buffer : "(not set)");
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("*", &found);
  if (search != INVALID_HANDLE_VALUE) {
    do
      if (strcmp(found.cFileName, ".") && strcmp(found.cFileName, ".."))
        names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
  }
  std::sort(names.begin(), names.end());
  text += "\nentries:";
  for (const std::string& name : names) text += " " + name;
  HWND dialog = FindWindowA(nullptr, "Tolvex self-extracting archive");
  text += std::string("\nstart dialog: ") + (!dialog                   ? "none"
                                             : IsWindowVisible(dialog) ? "visible"
                                                                       : "hidden");
  text += "\n";
  text += kEnd;
  FILE* f = fopen(RecordPath().c_str(), "ab");
  if (!f) return 2;
  fputs(text.c_str(), f);
  fclose(f);
  return 0;
}

int Await(int count) {
  std::string text;
  for (int waited = 0; waited <= 10000; waited += 100) {
    text = ReadRecords();
    int records = 0;
    for (size_t at = 0; (at = text.find(kEnd, at)) != std::string::npos; at++) records++;
    if (records >= count) {
      fputs(text.c_str(), stdout);
      return 0;
    }
    Sleep(100);
  }
  printf("record-run: fewer than %d records:\n%s", count, text.c_str());
  return 1;
}

int Gone() {
  std::string text = ReadRecords();
  size_t at = text.rfind("\ncwd: ");
  if (at == std::string::npos) {
    printf("record-run: no record\n");
    return 1;
  }
  std::string cwd = text.substr(at + 6, text.find('\n', at + 6) - at - 6);
  bool exists = GetFileAttributesA(cwd.c_str()) != INVALID_FILE_ATTRIBUTES;
  printf("record-run: %s %s\n", cwd.c_str(), exists ? "still exists" : "is gone");
  return exists ? 1 : 0;
}

int Exists(int argc, char** argv) {
  int missing = 0;
  for (int i = 2; i < argc; i++) {
    bool exists = GetFileAttributesA(argv[i]) != INVALID_FILE_ATTRIBUTES;
    printf("record-run: %s %s\n", argv[i], exists ? "exists" : "is missing");
    missing += !exists;
  }
  return missing ? 1 : 0;
}

int Fetch(const char* place, const char* name, const char* to) {
  int csidl = CSIDL_DESKTOPDIRECTORY;
  if (*place == 'P') csidl = CSIDL_PROGRAMS;
  if (*place == 'S') csidl = CSIDL_STARTMENU;
  if (*place == 'T') csidl = CSIDL_STARTUP;
  char folder[MAX_PATH];
  if (!SHGetSpecialFolderPathA(nullptr, folder, csidl, FALSE)) {
    printf("record-run: no folder for %s\n", place);
    return 1;
  }
  std::string from = std::string(folder) + "\\" + name;
  bool copied = CopyFileA(from.c_str(), to, FALSE);
  printf("record-run: %s %s\n", from.c_str(), copied ? "copied" : "not there");
  return copied ? 0 : 1;
}

int Spawn(int argc, char** argv) {
  std::string line = std::string("\"") + argv[2] + "\"";
  for (int i = 3; i < argc; i++) line += std::string(" ") + argv[i];
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(argv[2], &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    printf("record-run: cannot start %s\n", argv[2]);
    return 1;
  }
  // Ends only once the program has surely loaded (and so holds its image).
  Sleep(1000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--exists" && argc > 2) return Exists(argc, argv);
  if (mode == "--fetch" && argc == 5) return Fetch(argv[2], argv[3], argv[4]);
  if (mode == "--spawn" && argc > 2) return Spawn(argc, argv);
  if (RecordPath().empty()) {
    fprintf(stderr, "record-run: TVX_RECORD is not set\n");
    return 2;
  }
  if (mode == "--await" && argc == 3) return Await(atoi(argv[2]));
  if (mode == "--gone" && argc == 2) return Gone();
  if (mode.rfind("--", 0) == 0 && mode.rfind("--sleep=", 0) != 0) {
    fprintf(stderr, "record-run: bad command line\n");
    return 2;
  }
  return Record(argc, argv);
}
