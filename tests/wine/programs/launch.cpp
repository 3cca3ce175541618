// launch APP COMMAND-LINE: starts APP with exactly COMMAND-LINE as its
// command line and returns APP's exit code. A shell (and Wine's own start)
// always builds a well-formed, quoted command line from arguments; this one
// can hand a program an unclosed quote or a line of any length. (An empty
// line it cannot: Wine then passes the quoted program path instead.)
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: launch APP COMMAND-LINE\n");
    return 200;
  }
  const char* text = argv[2];
  // CreateProcessA may write into the command line.
  static char commandLine[65536];
  size_t n = strlen(text);
  if (n >= sizeof(commandLine)) {
    fprintf(stderr, "launch: command line too long\n");
    return 200;
  }
  memcpy(commandLine, text, n + 1);
  printf("launch: %s with a command line of %u bytes\n", argv[1], (unsigned)n);
  fflush(stdout);

  STARTUPINFOA si;
  memset(&si, 0, sizeof(si));
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(argv[1], commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    fprintf(stderr, "launch: cannot start %s: error %lu\n", argv[1], GetLastError());
    return 200;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 200;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
