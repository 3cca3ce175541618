// The seam between the engine and whoever talks to the person running it.
// The engine calls these; each front end defines them once:
//   ui/win32/    the module: the start dialog's log panel, message boxes
//   ui/console/  kez: lines on stderr, terminal prompts
//   tests/unit/  a scripted double that records and answers from a table
// Prompts and progress join this list as the features that need them land.
#pragma once
#include "platform/types.h"

// State shared by every front end and the engine's reporters. Zero at start.
struct RunState {
  // 0 running; 1 a break was requested (Cancel, a declined prompt, Ctrl-C);
  // 2 the front end is closing. Never returns to 0.
  int cancelState;
  // Error lines and error boxes shown so far; only grows.
  int errorCount;
};
extern RunState g_run;

// Text of a message by id, already translated; an empty string for an id
// without text. Valid until several further calls (a small ring of buffers).
const char* LoadMessage(int id);

// Appends one line to the log; emphasised lines are errors.
void AppendToPanel(bool emphasised, const char* text);

// Handles at most one pending window message, or nothing; returns at once.
void PumpOneMessage();

// Called once when a fatal error stops the run, before the process ends:
// lets the person read the log, then cleans up what the run left behind.
void FinishAfterFatalError();

// Shown when a write fails: true to retry. Must leave the thread's last-error
// value as it found it.
bool AskRetryWrite(const char* name);

// Shown when the next volume of a set is not where its name says. name (a
// buffer of capacity bytes) holds the name looked for; true when the person
// confirmed a name, which is then in name, terminated; false to give up.
bool AskNextVolume(char* name, usize capacity);

// Progress of the extraction. Called for each file with its name; skipping
// is set for a file that is passed over. Returns false once a break was
// requested, which stops the extraction loop.
bool ReportFileProgress(const char* name, bool skipping);
// Position reached (done) in a stream of total bytes: the current volume.
void ReportProgress(u64 total, u64 done);

// An existing file is in the way. name is a buffer of 1,024 bytes holding
// its name; newSize (low 32 bits) and newTime (DOS stamp, date in the high
// half) describe the file from the archive. Sets *answer to 'Y' replace
// (the existing file's attributes are then cleared), 'N' leave it, 'R'
// extract under the new name now in name, or 'C' break; leaves it as the
// caller set it when no question can be asked.
void AskReplace(char* answer, char* name, u32 newSize, u32 newTime);
