// The front end of programs that run the engine with no one to ask: the
// fuzz targets and the benchmarks. It shows nothing and declines every
// question; a fatal stop is a fault of the program that reached it, so it
// says so on stderr and aborts, which a fuzzer records as a crash.
#include <cstdio>
#include <cstdlib>

#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"

const char* LoadMessage(int id) { return EnglishMessage(id); }
void AppendToPanel(bool, const char*) {}
void PumpOneMessage() {}
void FinishAfterFatalError() {
  std::fprintf(stderr, "fatal stop (exit code so far %d)\n", g_errors.exitCode);
  std::abort();
}
bool AskRetryWrite(const char*) { return false; }
bool AskNextVolume(char*, usize) { return false; }
bool AskPassword(int, const char*, char* out, usize size) {
  if (size > 0) out[0] = 0;
  return false;
}
void AskReplace(ReplaceAnswer*, char*, u64, u32) {}  // the caller's default stands
bool ReportFileProgress(const char*, bool) { return true; }
void ReportProgress(i64, i64) {}
