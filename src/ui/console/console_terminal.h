// The console's dialogue and drawing on explicit streams and descriptors, so
// that tests can drive them: console_ui.cpp binds them to stdin, stdout and
// stderr. Nothing here defines a function of the ui/ seam.
#pragma once
#include <iosfwd>
#include <string>

#include "platform/types.h"
#include "ui/ui.h"

// Bar position in percent of done against total, on the low 32 bits of both
// counts: above 1,000,000 done both are shifted right by 8 first (so the
// product with 100 stays in 32 bits); a total of 0 gives 0, done above
// total 100.
int ConsolePercent(u64 total, u64 done);

// "YYYY-MM-DD HH:MM": a local time, and a DOS stamp taken as it is stored.
std::string ConsoleTimeText(u32 year, u32 month, u32 day, u32 hour, u32 minute);
std::string ConsoleDosStampText(u32 stamp);

// Per-file lines go to out; other lines and the bar to err. The bar is drawn
// only when barAllowed (err is a terminal) and is wiped before any line.
class ConsoleStreams {
 public:
  ConsoleStreams(std::ostream& out, std::ostream& err, bool barAllowed);
  void FileLine(const std::string& text);
  void ErrorLine(const std::string& text);
  // Before a prompt writes to err.
  void ClearBar();
  // now: milliseconds from any fixed point (TickCount). Redraws at most every
  // 100 ms, except to show 100 %, and only when the percentage changed or
  // the bar was wiped.
  void Progress(u64 total, u64 done, u32 now);

  static constexpr int kBarWidth = 30;

 private:
  std::ostream& out;
  std::ostream& err;
  bool barAllowed;
  bool shown = false;
  bool everDrawn = false;
  int shownPercent = -1;
  u32 lastDraw = 0;
};

// Yes to All / No to All, sticky for the rest of the run once chosen.
struct ReplaceChoices {
  bool overwriteAll;
  bool skipAll;
};

// What the replace prompt says about the two files.
struct ReplaceFacts {
  bool existingKnown;  // the existing file could be looked up
  u64 existingSize;
  std::string existingDate;  // ConsoleTimeText of its local modification time
  u64 newSize;               // the archive's copy
  u32 newTime;               // its DOS stamp
};

// The replace dialogue. A sticky choice answers at once. Without interactive
// the file is kept and a line on out says so. Otherwise asks on out, reading
// lines from in, until it gets one of
//   y yes   replace            n no     keep
//   A all   replace, sticky    N never  keep, sticky
//   r       ask for a new name (an empty one asks the question again);
//           it goes into name (capacity bytes) and the answer is R
//   q quit  a user break: cancelState 1, answer C
// Only n and N differ by case. The end of input or a failed read (Ctrl-C) is
// quit.
ReplaceAnswer RunReplacePrompt(std::istream& in, std::ostream& out, bool interactive,
                               ReplaceChoices& choices, char* name, usize capacity,
                               const ReplaceFacts& facts);

// The next-volume dialogue: name (capacity bytes) is the volume looked for.
// Without interactive a line on out says that it is missing and nobody can
// be asked, and the result is false. Otherwise asks on out, reading a line
// from in: a path replaces name, an empty line looks for name again, q (or
// the end of input) gives up. A path that does not fit is refused and name
// looked for again. True when the volume is to be looked for again.
bool RunNextVolumePrompt(std::istream& in, std::ostream& out, bool interactive, char* name,
                         usize capacity);

// The password prompt on the descriptor inFd, which must be a terminal; the
// question and any complaint go to err. given (a password from the command
// line) is answered without asking. Without a terminal and without given
// there is nobody to ask: a line says so and the result is false, no break.
// Typing is not echoed; the end of input or Ctrl-C is a user break. out
// receives at most 127 characters (fewer when size is smaller), terminated,
// and is empty after every failure. True when out is
// non-empty; the prompt's own copy of what was typed is wiped.
bool ConsolePasswordPrompt(int inFd, std::ostream& err, const char* given, const char* name,
                           char* out, usize size);

// Shows question on err and reads one line from the terminal inFd without
// echo: at most size - 1 bytes go to out, terminated, without the line's CR
// and LF; *tooLong tells that the line held more. False, with out wiped, for
// the end of input before anything was typed, a read error or Ctrl-C, which
// are a user break (cancelState 1). Nothing but out holds what was typed.
bool ConsoleReadSecret(int inFd, std::ostream& err, const char* question, char* out, usize size,
                       bool* tooLong);

// Makes Ctrl-C (SIGINT, or the console's Ctrl-C and Ctrl-Break events) a
// user break: the first sets cancelState to 1, so the next IdleStep stops the
// run with 255 and deletes incomplete output; the second puts the terminal's
// echo back and ends the process with 255 at once. Safe to call more than
// once. The password prompt installs it itself, so that echo comes back
// however the prompt ends.
void InstallBreakHandler();
