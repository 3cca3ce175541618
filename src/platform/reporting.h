// Failures that platform/ meets and cannot settle itself: a file that is not
// opened, created, written, read, sought or closed, and memory running out.
// What each one means for the run (a log line, a question, the end of the
// run) is the program's policy: every program installs its table once at
// start-up, as it installs its decryptors (ui/report.h's InstallReporting
// serves every front end), and platform/ passes each failure on through it.
//
// Until a table is installed nothing is shown or asked: the operation fails
// as it does with DiskFile::reportErrors clear, and running out of memory,
// which no caller can go on from, ends the process quietly with exit code 8.
#pragma once

struct PlatformReporting {
  // name is the file's narrow name. The run goes on after these two.
  void (*openFailed)(const char* name);    // DiskFile::OpenOrWarn
  void (*createFailed)(const char* name);  // DiskFile::CreateOrFail
  // A write failed: true to write again.
  bool (*retryWrite)(const char* name);
  // Failures the run cannot go on from: these are not expected to return.
  void (*writeFailed)(const char* name);  // and no retry was wanted
  void (*readFailed)(const char* name);
  void (*seekFailed)(const char* name);
  void (*closeFailed)(const char* name);
  void (*memoryExhausted)();
};
// Null until a program installs its table.
extern const PlatformReporting* g_platformReporting;

// Memory ran out, or a block would reach 2 GiB, where the caller cannot go
// on: passed on, and the process ends here should the table's entry return.
[[noreturn]] void OutOfMemory();
