// Settings of kez's front end that only kez's commands touch, and the few
// console services kez calls itself.
//
// How the console behaves:
//   - One line per file on stdout, saying what happens to it: "Testing
//     NAME", "Extracting NAME", or "Skipping NAME" (passed over in a solid
//     stream, or kept after No to the replace prompt). "Extracting" waits
//     until the file is being written, so it comes after the prompt; other
//     plain lines and errors on stderr, prefixed "kez: ", come after it.
//   - A progress bar on stderr when stderr is a terminal, redrawn in place
//     with carriage returns (no escape codes, so every Windows console shows
//     it) at most ten times a second, and wiped before any other line.
//     Without a terminal there is no bar, only the plain lines.
//   - Prompts need a terminal on stdin and stderr. Without one:
//       the replace prompt answers by the setting below: replace.overwriteAll
//       (kez's -y) replaces, replace.skipAll keeps quietly; otherwise the
//       file is kept and a line says so, so a script never hangs and never
//       loses a file it did not ask to replace;
//       the password prompt takes the run's password (below), and fails
//       (no break) when there is none;
//       the next-volume prompt says that nobody can be asked, and gives up.
//   - Ctrl-C (after InstallBreakHandler, console_terminal.h) is a user break: the run stops at
//     its next check, incomplete output is deleted and kez ends with 255. A
//     second Ctrl-C ends kez at once with 255, after putting the terminal
//     back; output open at that moment is left as it is.
#pragma once
#include "platform/types.h"
#include "ui/console/console_terminal.h"

struct ConsoleSettings {
  // Named in front of every error line ("kez: error: NAME: text"), so that
  // the engine's messages say which file they are about; null for none.
  const char* subject;
  // Plain log lines (a volume being opened) go to stderr only when set.
  bool showInfo;
  // The per-file lines on stdout; kez's quiet option clears it.
  bool showFiles;
  // kez t: the files are tested, not extracted.
  bool testing;
  // Counted by the console: files cut short by a volume that was not there
  // (the engine calls them failed CRCs), and files that failed their check
  // otherwise. kez ends with the code for a missing volume when only the
  // former happened.
  int missingVolumeFiles;
  int damagedFiles;
  // No lines on stderr at all: kez looks at an archive before a run that
  // reports on it again.
  bool muted;
  // Yes to All / No to All of the replace prompt, for the rest of the run.
  // kez's -y sets overwriteAll before the run.
  ReplaceChoices replace;
  // The run's password: kez's one buffer of kPasswordCapacity bytes, or
  // null. Holding a password, it answers every prompt without asking; empty,
  // the first prompt on a terminal fills it, so that the rest of the run is
  // not asked again (as the module keeps what was typed). Null: every prompt
  // asks. kez owns and wipes it.
  char* password;
};
extern ConsoleSettings g_console;

// The progress bar for the whole run: done of total bytes. A no-op when
// stderr is not a terminal. ReportProgress of this front end calls it.
void ConsoleProgress(u64 total, u64 done);

// Wipes the bar, if one is shown, before kez writes output of its own.
void ConsoleClearProgress();
