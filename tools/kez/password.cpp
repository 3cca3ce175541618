/*
 * Gathers the run's password from the command line, a file or a prompt into one static buffer,
 * which the console and the archive writer then point to. TakePasswordArguments must run before
 * the parse, since it removes -p and -hp from argv; AddPasswordOptions belongs to the setup of
 * each parser, and ResolvePassword follows the parse, when the file name is known. WriteEncryption
 * hands the result to the writing side. What the first two learn is kept in the static arguments,
 * and the buffers that held a password are wiped after use.
 */
#include "tools/kez/password.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "extract/decryptors.h"
#include "platform/memory.h"
#include "tools/kez/commands.h"
#include "tools/kez/support.h"
#include "ui/console/console_terminal.h"
#include "ui/console/console_ui.h"
#include "ui/report.h"

#ifdef _WIN32
#include <io.h>
#endif

namespace {

// An empty string means that no password was given. The array must hold kPasswordMaxLength bytes
// and the closing zero.
char runPassword[kPasswordCapacity];

struct PasswordArguments {
  bool seen = false;       // -p or -hp
  bool headers = false;    // -hp
  bool withValue = false;  // attached to the option
  std::string file;        // --password-file; a path, not a secret
};
PasswordArguments arguments;

// Runs on a return from main and on exit(), but not when the process is killed or aborts.
void WipeAtExit() {
  WipeRunPassword();
  WipeAesDecryptors();
}

// The engine takes at most this many bytes; a new archive refuses more,
// reading uses the first ones, as the installer's field does.
bool Store(const char* value, usize length, bool creating, const std::string& source,
           std::string* problem) {
  if (length > kPasswordMaxLength) {
    if (creating) {
      *problem = source + ": a password is at most " + std::to_string(kPasswordMaxLength) +
                 " bytes (the installer takes no more)";
      return false;
    }
    PrintProblem(source, "longer than " + std::to_string(kPasswordMaxLength) +
                             " bytes; only the first " + std::to_string(kPasswordMaxLength) +
                             " count, as in the installer");
    length = kPasswordMaxLength;
  }
  // The value need not end in a zero, as a line from the password file does not; the terminator is
  // added here.
  std::memcpy(runPassword, value, length);
  runPassword[length] = 0;
  return true;
}

// The first line of the file, read byte by byte so that no stream buffer
// keeps a copy.
bool ReadPasswordFile(const std::string& name, bool creating, std::string* problem, int* code) {
  *code = kExitOpen;
#ifdef _WIN32
  int fd = _wopen(ArgumentPath(name).c_str(), _O_RDONLY | _O_BINARY);
#else
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
#endif
  if (fd < 0) {
    *problem = name + ": cannot open: " + std::strerror(errno);
    return false;
  }
  char line[kPasswordCapacity + 1];  // one byte more tells a line that is too long
  usize length = 0;
  bool more = false;  // bytes beyond what line holds
  char c = 0;
  for (;;) {
    isize got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *problem = name + ": cannot read: " + std::strerror(errno);
      // The message is built before this call because close may change errno.
      close(fd);
      SecureWipe(line, sizeof(line));
      return false;
    }
    // The end of the file also ends the line, so a file without a final newline works.
    if (got == 0 || c == '\n') break;
    if (length < sizeof(line))
      line[length++] = c;
    else
      more = true;
  }
  close(fd);
  SecureWipe(&c, sizeof(c));
  // Drops the carriage return of a CRLF line end. With more set, the last byte held is not the
  // last of the line, so it stays.
  if (length > 0 && line[length - 1] == '\r' && !more) length--;
  bool ok;
  *code = kExitUsage;
  if (length == 0) {
    *problem = name + ": its first line is empty; a password cannot be";
    ok = false;
  } else {
    // A line that did not fit is passed with the full array size, which is over the limit, so
    // Store refuses it or cuts it as it would any long password.
    ok = Store(line, more ? sizeof(line) : length, creating, name, problem);
  }
  SecureWipe(line, sizeof(line));
  return ok;
}

// A new archive's password, typed twice without echo.
int AskTwice() {
  if (!isatty(STDIN_FILENO)) {
    PrintProblem("",
                 "-p and -hp without a password ask for it on a terminal, and there is none; "
                 "--password-file FILE reads it from a file");
    return kExitUsage;
  }
  char again[kPasswordCapacity];
  bool tooLong = false, tooLongAgain = false;
  int code = -1;
  // The second prompt appears only if the first entry fits and is not empty. Otherwise again stays
  // unset, and the branches below must test those cases before strcmp reads it.
  if (!ConsoleReadSecret(STDIN_FILENO, std::cerr, "Enter password for the new archive: ",
                         runPassword, sizeof(runPassword), &tooLong) ||
      (!tooLong && runPassword[0] &&
       !ConsoleReadSecret(STDIN_FILENO, std::cerr, "Repeat the password: ", again, sizeof(again),
                          &tooLongAgain))) {
    code = kExitUserBreak;
  } else if (tooLong) {
    PrintProblem("", "a password is at most " + std::to_string(kPasswordMaxLength) +
                         " bytes (the installer takes no more); nothing was written");
    code = kExitUsage;
  } else if (runPassword[0] == 0) {
    PrintProblem("", "the password is empty; nothing was written");
    code = kExitUsage;
  } else if (tooLongAgain || std::strcmp(runPassword, again) != 0) {
    PrintProblem("", "the two passwords differ; nothing was written");
    code = kExitUsage;
  }
  SecureWipe(again, sizeof(again));
  // A refused or unconfirmed entry must not remain as the run's password.
  if (code != -1) WipeRunPassword();
  return code;
}

}  // namespace

char* RunPassword() { return runPassword; }

void WipeRunPassword() { SecureWipe(runPassword, sizeof(runPassword)); }

bool TakePasswordArguments(int& argc, char** argv, std::string* problem) {
  // Registered before any return, so that each way out of this function is covered.
  std::atexit(WipeAtExit);
  // Options before the command are stepped over and left alone. Without a command that takes a
  // password, argv stays as it is and the parser reports what it does not know.
  int command = 1;
  while (command < argc && argv[command][0] == '-') command++;
  const CommandSpec* spec = command < argc ? FindCommand(argv[command]) : nullptr;
  if (!spec || !TakesPassword(*spec)) return true;
  const bool creating = spec->creates;
  int kept = command + 1;
  bool ok = true;
  for (int i = command + 1; i < argc; i++) {
    char* arg = argv[i];
    const bool headers = std::strncmp(arg, "-hp", 3) == 0;
    // --password-file starts with two dashes, so neither prefix matches it and it is kept for the
    // parser.
    const bool files = !headers && std::strncmp(arg, "-p", 2) == 0;
    if (std::strcmp(arg, "--") == 0) {
      while (i < argc) argv[kept++] = argv[i++];
      break;
    }
    if (!headers && !files) {
      argv[kept++] = arg;
      continue;
    }
    const char* value = arg + (headers ? 3 : 2);
    const usize length = std::strlen(value);
    // After an error the loop goes on without storing, so that later password arguments are wiped
    // as well.
    if (ok && arguments.seen) {
      *problem = "give the password once (-p or -hp)";
      ok = false;
    } else if (ok) {
      // Reading takes one password for headers and files: -hp is -p there.
      arguments.seen = true;
      arguments.headers = headers && creating;
      arguments.withValue = length > 0;
      if (length > 0) ok = Store(value, length, creating, headers ? "-hp" : "-p", problem);
    }
    // value points into this argument, so the wipe has to follow Store. The argument is not copied
    // to kept, which drops it from the list.
    SecureWipe(arg, std::strlen(arg));
  }
  argc = kept;
  // kept is at most the old argc, so this stays within the array and restores its closing null.
  argv[argc] = nullptr;
  return ok;
}

void AddPasswordOptions(CLI::App* command, bool creating) {
  command
      ->add_option("--password-file", arguments.file,
                   creating ? "encrypt with the password on the first line of FILE"
                            : "the password of an encrypted archive: the first line of FILE")
      ->type_name("FILE");
  const std::string help =
      creating ? "Encryption: -pPASSWORD encrypts the files' data, -hpPASSWORD also every\n"
                 "header (names, sizes, the comment), with AES-128. The password goes right\n"
                 "after the option, in the same argument; -p or -hp alone asks for it twice\n"
                 "without echo; --password-file FILE reads it from FILE. At most 127 bytes.\n"
                 "A password on the command line can be seen by other users of this machine\n"
                 "while kez starts: the prompt and --password-file are the safe forms.\n"
               : "Encrypted archives: -pPASSWORD gives the password (attached to the option);\n"
                 "--password-file FILE reads it from FILE. Without either, kez asks without\n"
                 "echo when the archive needs one. A password on the command line can be\n"
                 "seen by other users of this machine while kez starts.\n";
  command->footer(help + "\n" + command->get_footer());
}

// Returns -1 to go on with the command, or an exit code after a message.
int ResolvePassword(bool creating) {
  // The console gets the buffer's address, so a password stored later is seen there too.
  g_console.password = runPassword;
  std::string problem;
  if (!arguments.file.empty()) {
    // A bare -p or -hp beside --password-file is accepted: the file supplies the password, and -hp
    // still asks for encrypted headers.
    if (arguments.withValue) {
      PrintProblem("", "a password and --password-file: give one");
      return kExitUsage;
    }
    int code;
    if (!ReadPasswordFile(arguments.file, creating, &problem, &code)) {
      PrintProblem("", problem);
      return code;
    }
    return -1;
  }
  // When reading, a bare -p leaves the buffer empty and does not prompt here.
  if (creating && arguments.seen && !arguments.withValue) return AskTwice();
  return -1;
}

EncryptionSettings WriteEncryption() {
  EncryptionSettings settings;
  // The settings point into the static buffer, so they must be used before WipeRunPassword clears
  // it.
  settings.password = runPassword[0] ? runPassword : nullptr;
  settings.headers = arguments.headers;
  return settings;
}
