#include "ui/report.h"

#include "platform/disk_file.h"
#include "platform/reporting.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "ui/messages.h"
#include "ui/ui.h"

ErrorState g_errors;
RunState g_run;

namespace {

// 1,023 characters plus the terminator: the cut of every formatted line.
constexpr usize kLineCapacity = 1024;

// Tick count of the first IdleStep call; idleStarted tells it from a real 0.
u32 idleStartTick;
bool idleStarted;
// Tick count of the last pump (0 before the first: the first is late by
// at most kPumpInterval only within that long of the clock's start).
u32 lastPumpTick;

}  // namespace

void SetExitCode(int code) {
  switch (code) {
    case kExitWarning:
    case kExitUserBreak:
      if (g_errors.exitCode == 0) g_errors.exitCode = code;
      break;
    case kExitFatal:
      if (g_errors.exitCode == 0 || g_errors.exitCode == kExitWarning) g_errors.exitCode = code;
      break;
    default:
      g_errors.exitCode = code;
      break;
  }
}

void ResetErrors() { g_errors.exitCode = 0; }

void FatalStop(int code) {
  CloseAllOpenFiles();
  FinishAfterFatalError();
  EndProcess(code);
}

void LogInfo(const char* format, ...) {
  char line[kLineCapacity];
  VaList args;
  VaStart(args, format);
  FormatTextV(line, format, args);
  VaEnd(args);
  AppendToPanel(false, line);
}

void LogLine(const char* text) { AppendToPanel(false, text); }

void LogError(const char* format, ...) {
  if (format == nullptr) {
    g_run.errorCount++;
    return;
  }
  if (*format == 0) return;
  char line[kLineCapacity];
  VaList args;
  VaStart(args, format);
  FormatTextV(line, format, args);
  VaEnd(args);
  AppendToPanel(true, line);
  g_run.errorCount++;
}

void ReportError(const char* format, ...) {
  if (g_run.cancelState != 0 || format == nullptr || *format == 0) return;
  u32 savedError = LastErrorValue();
  // The system formatter writes at most 1,024 bytes, so this is the whole
  // text; LogError then cuts it to the line length.
  char text[kLineCapacity];
  VaList args;
  VaStart(args, format);
  FormatTextV(text, format, args);
  VaEnd(args);
  LogError("%s", text);
  if (savedError != 0) SetLastErrorValue(savedError);
}

void ReportMemoryError() {
  // Logged even after a break: running out of memory is never the user's doing.
  LogError(LoadMessage(kMsgNoMemory));
  FatalStop(kExitMemory);
}

void ReportOpenError(const char* name) { ReportError(LoadMessage(kMsgCannotOpen), name); }

void ReportCreateError(const char* name) { ReportError(LoadMessage(kMsgCannotCreate), name); }

void ReportReadError(const char* name) {
  ReportError(LoadMessage(kMsgReadError), name);
  FatalStop(kExitFatal);
}

void ReportWriteError(const char* name) {
  ReportError(LoadMessage(kMsgWriteError), name);
  FatalStop(kExitWrite);
}

void ReportCloseError(const char* name) {
  (void)name;  // the text names no file
  ReportError(LoadMessage(kMsgCloseError));
  FatalStop(kExitFatal);
}

void ReportSeekError(const char* name) {
  // Message 516 has no text in the string table, so this logs nothing.
  ReportError(LoadMessage(kMsgSeekError), name);
  FatalStop(kExitFatal);
}

void ReportCreateFailure(const char* name) {
  SetExitCode(kExitCreate);
  ReportCreateError(name);
}

void ReportWithExitCode(int message, const char* name, int code) {
  ReportError(LoadMessage(message), name);
  SetExitCode(code);
}

namespace {

constinit const PlatformReporting kReporting = {
    ReportOpenError, ReportCreateFailure, AskRetryWrite,    ReportWriteError,
    ReportReadError, ReportSeekError,     ReportCloseError, ReportMemoryError,
};

}  // namespace

void InstallReporting() { g_platformReporting = &kReporting; }

void IdleStep() {
  u32 now = TickCount();
  if (!idleStarted) {
    idleStarted = true;
    idleStartTick = now;
    return;
  }
  if (now - idleStartTick < 100) return;
  if (g_run.cancelState != 0) FatalStop(kExitUserBreak);
  PacedPump();
}

void PacedPump() {
  u32 now = TickCount();
  if (now - lastPumpTick < kPumpInterval) return;
  lastPumpTick = now;
  PumpOneMessage();
}
