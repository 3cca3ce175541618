// Error state, exit codes and the report functions every layer calls. One
// implementation for all front ends: what a report does to the exit code and
// to the run is the same in the module, in kez and in tests.
#pragma once
#include "platform/types.h"

enum ExitCode {
  kExitSuccess = 0,
  kExitWarning = 1,
  kExitFatal = 2,
  kExitDamaged = 3,
  kExitWrite = 5,
  kExitOpen = 6,
  kExitMemory = 8,
  kExitCreate = 9,
  kExitUserBreak = 255,
};

struct ErrorState {
  int exitCode;  // the code the process ends with; 0 at start
};
extern ErrorState g_errors;

// Priority rule: 1 and 255 are stored only over 0, 2 only over 0 or 1, every
// other code always.
void SetExitCode(int code);
// exitCode to 0 (start of every archive operation).
void ResetErrors();
// Closes every open file, lets the front end finish, and ends the process with
// code, whatever exitCode held. Never returns.
[[noreturn]] void FatalStop(int code);

// Log lines; formatted output is cut at 1,023 characters.
void LogInfo(const char* format, ...);
void LogLine(const char* text);
// Null format: only counts an error. Empty format: nothing. Otherwise an
// emphasised line, counted.
void LogError(const char* format, ...);
// The error line of every other layer: silent after a break was requested
// and for an empty format; keeps the thread's last-error value.
void ReportError(const char* format, ...);

// The file layer's reporters (name is the file's narrow name), which
// InstallReporting gives platform/ as its table, with AskRetryWrite
// (ui/ui.h) for the retry question and exit code 9 recorded before a failed
// create is reported. Every program calls it once at start-up, before any
// file is opened.
void InstallReporting();
[[noreturn]] void ReportMemoryError();
void ReportOpenError(const char* name);
void ReportCreateError(const char* name);
// ReportCreateError with exit code 9 recorded.
void ReportCreateFailure(const char* name);
// ReportError of the message (a string-table id) about name, then
// SetExitCode(code).
void ReportWithExitCode(int message, const char* name, int code);
[[noreturn]] void ReportReadError(const char* name);
[[noreturn]] void ReportWriteError(const char* name);
[[noreturn]] void ReportCloseError(const char* name);
[[noreturn]] void ReportSeekError(const char* name);

// Called after every packed read and unpacked write and during block
// searches. Quiet for the first 100 ms after its first call; then a pending
// break becomes FatalStop(255) at once, and otherwise PacedPump.
void IdleStep();
// One window message is pumped, but at most once per kPumpInterval ms by the
// tick count: under Wine every look at the queue is a round trip to the
// server, and a person notices no delay below a few tens of milliseconds.
constexpr u32 kPumpInterval = 10;
void PacedPump();
