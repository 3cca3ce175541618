// sfxname-probe PROGRAM [ARGS]: publishes its own path the way the module
// does at start-up, prints it, then runs the rest of its command line as a
// child and returns the child's exit code.
#include <windows.h>

#include <stdio.h>

#include "module/startup.h"

namespace {

// The command line after the program's own name (quoted or not).
char* CommandLineAfterProgram() {
  char* p = GetCommandLineA();
  if (*p == '"') {
    p++;
    while (*p != 0 && *p != '"') p++;
    if (*p == '"') p++;
  } else {
    while (*p != 0 && *p != ' ' && *p != '\t') p++;
  }
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

}  // namespace

int main() {
  static char modulePath[1024];
  PublishModulePath(modulePath);
  printf("probe: %s\n", modulePath);
  fflush(stdout);

  char* child = CommandLineAfterProgram();
  if (*child == 0) {
    fprintf(stderr, "usage: sfxname-probe PROGRAM [ARGS]\n");
    return 2;
  }
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof(si));
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(nullptr, child, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    fprintf(stderr, "sfxname-probe: cannot start %s: error %lu\n", child, GetLastError());
    return 2;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 2;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
