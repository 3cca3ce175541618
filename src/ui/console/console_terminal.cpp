#include "ui/console/console_terminal.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#endif

#include "platform/file_system.h"
#include "platform/memory.h"

namespace {

// A break never lowers a state already set (2 means the front end is
// closing). Lock-free, so a signal handler and the Windows console handler
// thread may both use it.
void RequestBreak() {
  int expected = 0;
  __atomic_compare_exchange_n(&g_run.cancelState, &expected, 1, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
}

// ---- Echo off and back, also from the break handler ----
#ifdef _WIN32
HANDLE echoHandle = INVALID_HANDLE_VALUE;
DWORD echoSavedMode;
volatile LONG breaks;

void RestoreEcho() {
  HANDLE h = echoHandle;
  if (h == INVALID_HANDLE_VALUE) return;
  SetConsoleMode(h, echoSavedMode);
  echoHandle = INVALID_HANDLE_VALUE;
}

bool EchoOff(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  echoSavedMode = mode;
  echoHandle = h;
  return SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

BOOL WINAPI OnConsoleBreak(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (InterlockedIncrement(&breaks) > 1) {
    RestoreEcho();
    ExitProcess(255);
  }
  RequestBreak();
  return TRUE;
}
#else
termios echoSaved;
volatile sig_atomic_t echoFd = -1;
volatile sig_atomic_t breaks;

// Async-signal-safe: tcsetattr and the flag only.
void RestoreEcho() {
  int fd = echoFd;
  if (fd < 0) return;
  tcsetattr(fd, TCSANOW, &echoSaved);
  echoFd = -1;
}

bool EchoOff(int fd) {
  termios t;
  if (tcgetattr(fd, &t) != 0) return false;
  echoSaved = t;
  echoFd = fd;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  return tcsetattr(fd, TCSAFLUSH, &t) == 0;
}

void OnBreak(int) {
  int before = breaks;
  breaks = before + 1;
  if (before > 0) {
    RestoreEcho();
    _exit(255);
  }
  RequestBreak();
}
#endif

bool IsTerminal(int fd) { return isatty(fd) != 0; }

// Leading and trailing blanks, and the CR of a CRLF line.
std::string Trimmed(const std::string& line) {
  usize first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  usize last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

// The letter a reply stands for, or 0. Only n and N differ by case.
char ReplaceLetter(const std::string& reply) {
  if (reply == "n") return 'n';
  if (reply == "N") return 'N';
  std::string word;
  for (char c : reply) word += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  struct Word {
    const char* text;
    char letter;
  };
  static const Word kWords[] = {
      {"y", 'y'}, {"yes", 'y'},    {"no", 'n'}, {"a", 'A'},    {"all", 'A'}, {"never", 'N'},
      {"r", 'r'}, {"rename", 'r'}, {"q", 'q'},  {"quit", 'q'}, {"c", 'q'},   {"cancel", 'q'},
  };
  for (const Word& w : kWords)
    if (word == w.text) return w.letter;
  return 0;
}

ReplaceAnswer Quit(std::ostream& out) {
  out << '\n' << std::flush;
  RequestBreak();
  return kReplaceCancel;
}

}  // namespace

int ConsolePercent(u64 total, u64 done) {
  u32 t = static_cast<u32>(total);
  u32 d = static_cast<u32>(done);
  if (d > 1000000) {
    t >>= 8;
    d >>= 8;
  }
  if (t == 0) return 0;
  if (d > t) return 100;
  return static_cast<int>(d * 100 / t);
}

std::string ConsoleTimeText(u32 year, u32 month, u32 day, u32 hour, u32 minute) {
  char text[64];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u", year, month, day, hour, minute);
  return text;
}

std::string ConsoleDosStampText(u32 stamp) {
  TimeRecord t;
  TimeFromDosStamp(&t, stamp);
  return ConsoleTimeText(t.year, t.month, t.day, t.hour, t.minute);
}

ConsoleStreams::ConsoleStreams(std::ostream& out, std::ostream& err, bool barAllowed)
    : out(out), err(err), barAllowed(barAllowed) {}

void ConsoleStreams::ClearBar() {
  if (!shown) return;
  // "[", the bar, "] ", "100%": spaces over all of it.
  err << '\r' << std::string(kBarWidth + 7, ' ') << '\r' << std::flush;
  shown = false;
}

void ConsoleStreams::FileLine(const std::string& text) {
  ClearBar();
  out << text << '\n';
  // Flushed so that the bar, drawn on the other stream, follows the line.
  if (barAllowed) out << std::flush;
}

void ConsoleStreams::ErrorLine(const std::string& text) {
  ClearBar();
  err << text << '\n' << std::flush;
}

void ConsoleStreams::Progress(u64 total, u64 done, u32 now) {
  if (!barAllowed) return;
  int percent = ConsolePercent(total, done);
  if (shown && percent == shownPercent) return;
  bool final = percent == 100 && shownPercent != 100;
  if (everDrawn && now - lastDraw < 100 && !final) return;
  int filled = percent * kBarWidth / 100;
  char tail[16];
  std::snprintf(tail, sizeof(tail), "] %3d%%", percent);
  out << std::flush;
  err << "\r[" << std::string(filled, '#') << std::string(kBarWidth - filled, '.') << tail
      << std::flush;
  shown = true;
  everDrawn = true;
  shownPercent = percent;
  lastDraw = now;
}

bool RunNextVolumePrompt(std::istream& in, std::ostream& out, bool interactive, char* name,
                         usize capacity) {
  if (!interactive) {
    out << "kez: volume " << name
        << " is missing, and without a terminal nobody can be asked for it\n"
        << std::flush;
    return false;
  }
  out << "kez: volume " << name
      << " is missing; enter its path, an empty line to look again, or q to give up: "
      << std::flush;
  std::string line;
  if (!std::getline(in, line)) {
    out << '\n' << std::flush;
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line == "q") return false;
  if (line.empty()) return true;
  if (line.size() >= capacity) {
    out << "kez: that path is too long; looking for " << name << " again\n" << std::flush;
    return true;
  }
  std::memcpy(name, line.c_str(), line.size() + 1);
  return true;
}

ReplaceAnswer RunReplacePrompt(std::istream& in, std::ostream& out, bool interactive,
                               ReplaceChoices& choices, char* name, usize capacity,
                               const ReplaceFacts& facts) {
  if (choices.overwriteAll) return kReplaceYes;
  if (choices.skipAll) return kReplaceNo;
  if (!interactive) {
    out << "kez: " << name << " exists; kept (-y replaces existing files)\n" << std::flush;
    return kReplaceNo;
  }
  for (;;) {
    out << name << " exists";
    if (facts.existingKnown)
      out << " (" << facts.existingSize << " bytes, modified " << facts.existingDate << ")";
    out << ". Replace with " << facts.newSize << " bytes, modified "
        << ConsoleDosStampText(facts.newTime)
        << "? [y]es, [n]o, [A]ll, [N]ever, [r]ename, [q]uit: " << std::flush;
    std::string line;
    if (!std::getline(in, line) || g_run.cancelState != 0) return Quit(out);
    switch (ReplaceLetter(Trimmed(line))) {
      case 'y':
        return kReplaceYes;
      case 'n':
        return kReplaceNo;
      case 'A':
        choices.overwriteAll = true;
        return kReplaceYes;
      case 'N':
        choices.skipAll = true;
        return kReplaceNo;
      case 'q':
        return Quit(out);
      case 'r': {
        out << "New name for " << name << ": " << std::flush;
        std::string newName;
        if (!std::getline(in, newName) || g_run.cancelState != 0) return Quit(out);
        if (!newName.empty() && newName.back() == '\r') newName.pop_back();
        if (newName.empty()) continue;  // back to the question
        if (newName.size() >= capacity) {
          out << "kez: that name is too long\n";
          continue;
        }
        std::memcpy(name, newName.c_str(), newName.size() + 1);
        return kReplaceRename;
      }
      default:
        out << "Please answer y, n, A, N, r or q.\n";
        continue;
    }
  }
}

bool ConsoleReadSecret(int inFd, std::ostream& err, const char* question, char* out, usize size,
                       bool* tooLong) {
  *tooLong = false;
  if (size == 0) return false;
  out[0] = 0;
  InstallBreakHandler();
  // Echo goes off before the question shows: switching it drops input not
  // yet read, which must not be an answer typed to the question.
  bool echoOff = EchoOff(inFd);
  err << question << std::flush;
  // Read byte by byte: no stream buffer ends up holding the secret.
  usize length = 0;
  usize beyond = 0;     // bytes of the line that did not fit
  char lastBeyond = 0;  // the last of them
  bool failed = false;  // Ctrl-C, a read error, or the end of input before anything was typed
  char c = 0;
  for (;;) {
    isize got = read(inFd, &c, 1);
    if (got <= 0) {
      failed = got < 0 || length == 0;
      break;
    }
    if (c == '\n') break;
    if (length < size - 1) {
      out[length++] = c;
    } else {
      beyond++;
      lastBeyond = c;
    }
  }
  if (echoOff) RestoreEcho();
  err << '\n' << std::flush;
  // The CR of a CRLF line is not part of the secret, also where it alone
  // did not fit.
  const bool cut = beyond > 1 || (beyond == 1 && lastBeyond != '\r');
  if (beyond == 0 && length > 0 && out[length - 1] == '\r') length--;
  out[length] = 0;
  SecureWipe(&lastBeyond, sizeof(lastBeyond));
  SecureWipe(&c, sizeof(c));
  if (failed || g_run.cancelState != 0) {
    SecureWipe(out, size);
    RequestBreak();
    return false;
  }
  *tooLong = cut;
  return true;
}

bool ConsolePasswordPrompt(int inFd, std::ostream& err, const char* given, const char* name,
                           char* out, usize size) {
  if (size == 0) return false;
  out[0] = 0;
  usize limit = size - 1 < 127 ? size - 1 : 127;
  if (given) {
    usize n = std::strlen(given);
    if (n > limit) n = limit;
    std::memcpy(out, given, n);
    out[n] = 0;
    return n > 0;
  }
  if (!IsTerminal(inFd)) {
    err << "kez: " << name
        << " needs a password, and there is no terminal to ask for it on; give it with"
           " --password-file FILE (or -pPASSWORD)\n"
        << std::flush;
    return false;
  }
  const std::string question = std::string("Enter password for ") + name + ": ";
  // Beyond the limit the line is cut, as the installer's field cuts it.
  bool tooLong;
  if (!ConsoleReadSecret(inFd, err, question.c_str(), out, limit + 1, &tooLong)) return false;
  return out[0] != 0;
}

void InstallBreakHandler() {
#ifdef _WIN32
  static bool installed;
  if (!installed) installed = SetConsoleCtrlHandler(OnConsoleBreak, TRUE) != 0;
#else
  static bool installed;
  if (installed) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a prompt's read ends with the break
  installed = sigaction(SIGINT, &action, nullptr) == 0;
#endif
}
