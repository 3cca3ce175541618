// The seam between the engine and whoever talks to the person running it.
// The engine calls these; each front end defines them once:
//   ui/win32/    the module: the start dialog's log panel, message boxes
//                (FinishAfterFatalError is its install controller's, in
//                module/, which asks the dialog to hold the log open)
//   ui/console/  kez: lines on stderr, terminal prompts
//   tests/unit/  a scripted double that records and answers from a table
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

// ---- Prompts and per-file progress ----
// Yes to All and No to All belong to each front end's session, not to the
// engine: the module's, kez's console state, the tests' script.

// purpose: what is encrypted. The text may differ; the behaviour does not.
enum PasswordPurpose { kPasswordForFile = 1, kPasswordForHeaders = 2 };
// Asks for the password of name. out (size bytes) receives at most 127
// characters, terminated; true when it is non-empty. Cancel empties out and
// is a user break (cancelState 1); an empty answer is false without a break,
// so the next encrypted file asks again.
bool AskPassword(int purpose, const char* name, char* out, usize size);

enum ReplaceAnswer : char {
  kReplaceYes = 'Y',     // replace; the existing file's attributes were cleared
  kReplaceNo = 'N',      // keep the existing file
  kReplaceRename = 'R',  // extract under the new name, now in the name buffer
  kReplaceCancel = 'C',  // a user break: cancelState is 1
};
// name (a kPathCapacity buffer) holds the name of the file that exists;
// newSize and newTime (a DOS stamp) describe the archive's copy. When
// nobody can be shown the question, *answer stays as the caller set it.
void AskReplace(ReplaceAnswer* answer, char* name, u64 newSize, u32 newTime);

// Called for each file the extraction reaches: logs "Extracting NAME" or,
// when skipping, "Skipping NAME", pumps one message, and returns true while
// no break was requested (cancelState 0).
bool ReportFileProgress(const char* name, bool skipping);

// Progress of the packed data read: done of total bytes (of the current
// volume). Called after every packed read; cheap, may draw nothing.
void ReportProgress(i64 total, i64 done);
