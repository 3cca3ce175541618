// misbehave exit N | hang | crash | crash-in-wine: the ways a program under
// test can end, for the tests of the Wine runner itself; crash-in-wine
// faults inside one of Wine's DLLs rather than in the program.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "exit") == 0) return atoi(argv[2]);
  if (argc == 2 && strcmp(argv[1], "hang") == 0) {
    // A child of its own as well, so the runner must end more than one process.
    STARTUPINFOA si;
    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    char child[] = "misbehave.exe hang-alone";
    CreateProcessA(nullptr, child, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    Sleep(INFINITE);
  }
  if (argc == 2 && strcmp(argv[1], "hang-alone") == 0) Sleep(INFINITE);
  if (argc == 2 && strcmp(argv[1], "crash") == 0) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  if (argc == 2 && strcmp(argv[1], "crash-in-wine") == 0) {
    // Through a pointer, so that the compiler cannot put the store inline.
    typedef void* (*Fill)(void*, int, size_t);
    Fill fill = reinterpret_cast<Fill>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("msvcrt.dll"), "memset")));
    if (fill) fill(reinterpret_cast<void*>(4), 1, 4);
  }
  fprintf(stderr, "usage: misbehave exit N | hang | crash | crash-in-wine\n");
  return 2;
}
