/*
 * Has an installer signed by an external tool run as a child process. PrepareSigning comes first:
 * it checks the options, opens the inputs once and finds the tool on PATH, so that these problems
 * show before any signing. SignFile then builds the argument vector, lets Run start the tool and
 * collect its output, and puts the signed copy in place of the file. When the tool fails, its
 * output is searched for a known cause or condensed by Account into the reason.
 */
#include "tools/kez/signing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pack/host_file.h"
#include "pack/temp_outputs.h"
#include "tools/kez/commands.h"
#include "tools/kez/support.h"
#include "ui/report.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char kTool[] = "osslsigncode.exe";
constexpr char kPathSeparator = ';';
#else
constexpr char kTool[] = "osslsigncode";
constexpr char kPathSeparator = ':';
#endif

fs::path FindOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string dirs = path;
  // The bound includes the size itself, and each round moves past a separator, so the last entry
  // is handled whether or not a separator follows it. In "/a::/b" the middle entry has no length
  // and is passed over.
  for (usize at = 0; at <= dirs.size();) {
    usize end = dirs.find(kPathSeparator, at);
    if (end == std::string::npos) end = dirs.size();
    // Absolute entries only: an empty or relative one names the current
    // folder, where a planted tool must not sign (or read the key).
    if (end > at) {
      const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
      std::error_code ec;
      if (candidate.is_absolute() && fs::is_regular_file(candidate, ec)) {
#ifdef _WIN32
        return candidate;
#else
        // A regular file without execute permission does not end the search; a later folder may
        // hold one that can run.
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
#endif
      }
    }
    at = end + 1;
  }
  return {};
}

#ifdef _WIN32
// One argument as the C runtime's parser reads it back: quotes around it,
// backslashes doubled only before a quote.
std::wstring Quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  usize slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      slashes++;
      continue;
    }
    // Before a quote the pending backslashes are doubled and one more escapes the quote: one
    // backslash and a quote become three backslashes and a quote. Before another character they
    // stay as they were.
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  // Backslashes at the end stand before the closing quote, so they are doubled; otherwise the last
  // one would escape that quote and join this argument to the next.
  out.append(2 * slashes, L'\\');
  return out + L"\"";
}

bool Run(const fs::path& tool, const std::vector<fs::path::string_type>& args, std::string* output,
         int* status) {
  std::wstring line = Quoted(tool.wstring());
  for (const std::wstring& a : args) line += L" " + Quoted(a);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  // The pipe was created inheritable for the child's sake, but the child needs the write end only,
  // so the read end is taken out of the inheritance.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = start.hStdError = writeEnd;
  PROCESS_INFORMATION child{};
  // The full path is passed as the program, so Windows does not search for one. The command line
  // has to be a writable buffer, as CreateProcessW may change it.
  const BOOL started = CreateProcessW(tool.wstring().c_str(), line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &start, &child);
  // The parent's copy has to be closed before reading: while a write end is open, ReadFile would
  // wait for more instead of reporting the end.
  CloseHandle(writeEnd);
  if (started) {
    char buffer[4096];
    DWORD n;
    // The output is drained before waiting for the process. The other way round, a child that
    // fills the pipe would block on writing while the parent waits for its exit.
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
      output->append(buffer, n);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    *status = static_cast<int>(code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
  }
  CloseHandle(readEnd);
  return started;
}
#else
// True means that the tool was started, not that it succeeded; its exit code goes to *status, and
// stdout and stderr are joined in *output.
bool Run(const fs::path& tool, const std::vector<fs::path::string_type>& args, std::string* output,
         int* status) {
  int pipeEnds[2];
  // Close-on-exec keeps both pipe ends from the child. The copies that dup2 makes on stdout and
  // stderr do not carry the flag and so survive the exec.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  std::vector<char*> argv{const_cast<char*>(tool.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int failed = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without this the read loop would never see the end of the output, since the parent itself
  // would still hold a write end.
  close(pipeEnds[1]);
  if (!failed) {
    char buffer[4096];
    ssize_t n;
    // A read interrupted by a signal is tried again; the loop ends at the end of the output or at
    // another error.
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) output->append(buffer, static_cast<usize>(n));
    int wstatus = 0;
    // Repeated when interrupted, so that the child is reaped and its status is real. Death by a
    // signal is reported as 128 plus its number, as shells do: signal 9 gives 137, which SignFile
    // takes as a failure like any nonzero status.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  close(pipeEnds[0]);
  return !failed;
}
#endif

// The tool's own account, without the library's error stack ("...:error:...").
std::string Account(const std::string& output) {
  std::string text;
  for (usize at = 0; at < output.size();) {
    usize end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    usize lead = line.find_first_not_of(" \t");
    if (lead == std::string::npos || line.find(":error:") != std::string::npos) continue;
    text += (text.empty() ? "" : "; ") + line.substr(lead);
  }
  return text.empty() ? "no reason given" : text;
}

// Tests by opening the file, which also catches a missing file or lacking rights, and closes it
// again at once.
bool Readable(const fs::path& path, std::string* reason) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(OpenHostFile(path, false, reason), std::fclose);
  return f != nullptr;
}

}  // namespace

int PrepareSigning(const SigningSettings& s, fs::path* tool) {
  if (!s.pkcs12.empty() && (!s.cert.empty() || !s.key.empty())) {
    PrintProblem("",
                 "--sign-pkcs12 holds certificate and key: give it without --sign-cert and "
                 "--sign-key");
    return kExitUsage;
  }
  // This also refuses settings with nothing filled in, so the function is meant for a run where
  // signing is wanted.
  if (s.pkcs12.empty() && (s.cert.empty() || s.key.empty())) {
    PrintProblem("", "signing needs --sign-cert and --sign-key together (or --sign-pkcs12)");
    return kExitUsage;
  }
  for (const std::string* input : {&s.cert, &s.key, &s.pkcs12, &s.passFile}) {
    std::string reason;
    if (!input->empty() && !Readable(ArgumentPath(*input), &reason)) {
      PrintProblem(*input, "cannot open: " + reason);
      return kExitOpen;
    }
  }
  *tool = FindOnPath(kTool);
  if (tool->empty()) {
    PrintProblem(kTool,
                 "not found on PATH, so the installer cannot be signed (Debian: apt "
                 "install osslsigncode); nothing was written");
    return kExitFatal;
  }
  return kExitSuccess;
}

// The tool writes to a second file beside the first, so the unsigned one stays whole until a
// signed one exists, and the rename stays within one folder.
bool SignFile(const fs::path& tool, const SigningSettings& s, const fs::path& file,
              std::string* subject, std::string* reason) {
  fs::path signedFile = file;
  signedFile += ".signed";
  std::vector<fs::path::string_type> args;
  auto word = [&args](const std::string& w) { args.push_back(fs::path(w).native()); };
  // Files go as absolute paths: a name that starts with '-' stays a name.
  auto fileArg = [&args](const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    args.push_back((ec ? path : absolute).native());
  };
  auto add = [&word, &fileArg](const char* option, const std::string& value) {
    word(option);
    fileArg(ArgumentPath(value));
  };
  word("sign");
  word("-h");
  word("sha256");
  // PrepareSigning has refused a PKCS#12 file given together with a certificate or key, so the
  // choice here drops nothing.
  if (!s.pkcs12.empty()) {
    add("-pkcs12", s.pkcs12);
  } else {
    add("-certs", s.cert);
    add("-key", s.key);
  }
  // Only the name of the password file is handed over, so the password itself does not appear
  // among the child's arguments.
  if (!s.passFile.empty()) add("-readpass", s.passFile);
  // The signing time from SOURCE_DATE_EPOCH keeps a signed build reproducible.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    std::string digits = epoch;
    // Digits only: "1700000000" is passed on, while "12a" or "-5" is ignored and no -time is
    // given.
    if (digits.find_first_not_of("0123456789") == std::string::npos) {
      word("-time");
      word(digits);
    }
  }
  word("-in");
  fileArg(file);
  word("-out");
  fileArg(signedFile);

  std::error_code ec;
  // A leftover from an earlier run must not pass the check below as the result of this one.
  fs::remove(signedFile, ec);
  // Registered before the tool starts, so that a break during signing can delete a half-written
  // file.
  RegisterTempOutput(signedFile);
  std::string output;
  int status = 0;
  const bool ran = Run(tool, args, &output, &status);
  // An exit code of zero is not enough; the signed file must be there too before it replaces the
  // other.
  bool ok = ran && status == 0 && fs::is_regular_file(signedFile, ec);
  if (ok) {
    fs::rename(signedFile, file, ec);
    // Where the rename does not go over the existing file, that file is removed and the rename
    // tried once more; ec then tells how the second try went.
    if (ec && fs::remove(file, ec)) fs::rename(signedFile, file, ec);
    ok = !ec;
    if (!ok) {
      *subject = DisplayPath(file);
      *reason = "cannot replace it by its signed form: " + ec.message();
    }
  } else if (!ran) {
    *subject = DisplayPath(tool);
    *reason = "cannot be started: " + LastErrorText();
  } else if (output.find("key values mismatch") != std::string::npos ||
             output.find("consistency of a private key") != std::string::npos) {
    *subject = s.pkcs12.empty() ? s.key : s.pkcs12;
    *reason = "the key does not match the certificate" +
              (s.pkcs12.empty() ? " " + s.cert : std::string()) + "; nothing was written";
  } else {
    *subject = s.pkcs12.empty() ? s.cert : s.pkcs12;
    *reason = std::string(kTool) + " could not sign with it (" + Account(output) +
              "); nothing was written";
  }
  // After a successful rename this finds nothing; after a failed run it clears away what the tool
  // left. The name is forgotten only afterwards, so a break in between is still covered.
  fs::remove(signedFile, ec);
  ForgetTempOutput(signedFile);
  return ok;
}
