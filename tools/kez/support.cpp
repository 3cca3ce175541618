/*
 * Holds the helpers that the commands share for messages, paths, breaks and archive files.
 * OpenArchiveForReading hands out a reader only when both opening and identifying worked, and
 * otherwise sets the exit code itself. ReplaceArchive ends the life of a temporary output by
 * moving it to its final name, while the break handlers end it by deletion.
 */
#include "tools/kez/support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pack/temp_outputs.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

constexpr char kBreakMessage[] = "\nkez: User break\n";

#ifdef _WIN32
BOOL WINAPI BreakHandler(DWORD) {
  // Deleted before the message and the exit, since ExitProcess does not return.
  RemoveTempOutputs();
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kBreakMessage, sizeof kBreakMessage - 1, &written,
            nullptr);
  ExitProcess(kExitUserBreak);
  return TRUE;
}
#else
void BreakHandler(int) {
  RemoveTempOutputs();
  // The plain write and _exit may be called in a signal handler, unlike stdio and exit. The length
  // leaves out the terminating zero.
  const ssize_t ignored = write(STDERR_FILENO, kBreakMessage, sizeof kBreakMessage - 1);
  (void)ignored;
  _exit(kExitUserBreak);
}
#endif

}  // namespace

void PrintProblem(const std::string& file, const std::string& reason) {
  if (file.empty())
    std::fprintf(stderr, "kez: %s\n", reason.c_str());
  else
    std::fprintf(stderr, "kez: %s: %s\n", file.c_str(), reason.c_str());
}

std::filesystem::path ArgumentPath(const std::string& argument) {
#ifdef _WIN32
  // The first call only measures, the second converts. An empty argument, or one that cannot be
  // converted, gives an empty path.
  int n = MultiByteToWideChar(CP_ACP, 0, argument.data(), static_cast<int>(argument.size()),
                              nullptr, 0);
  std::wstring wide(static_cast<usize>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, argument.data(), static_cast<int>(argument.size()), wide.data(),
                        n);
  return std::filesystem::path(wide);
#else
  return std::filesystem::path(argument);
#endif
}

bool StderrIsTerminal() {
#ifdef _WIN32
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

void RemoveOutputOnBreak() {
#ifdef _WIN32
  SetConsoleCtrlHandler(BreakHandler, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = BreakHandler;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

std::unique_ptr<ArchiveReader> OpenArchiveForReading(const std::string& archive,
                                                     const std::string& path) {
  auto reader = std::make_unique<ArchiveReader>();
  if (!reader->OpenExisting(path.c_str(), nullptr)) {
    // Some failures may leave errno at zero, which would print as success; ENOENT stands in then.
    std::fprintf(stderr, "kez: cannot open %s: %s\n", archive.c_str(),
                 std::strerror(errno ? errno : ENOENT));
    SetExitCode(kExitOpen);
    return nullptr;
  }
  // The engine is silent about a file that is not an archive (the module
  // has checked before); kez says so.
  if (!reader->IdentifyArchive(true)) {
    ReportError(LoadMessage(kMsgNotArchive));
    SetExitCode(kExitFatal);
    return nullptr;
  }
  return reader;
}

int ReplaceArchive(const std::filesystem::path& temp, const std::filesystem::path& target,
                   const std::string& shown) {
  std::error_code ec;
  // Renaming first keeps the old archive in place until the new one takes over. In the second
  // attempt the error of the remove is overwritten, so the last rename alone decides the result.
  std::filesystem::rename(temp, target, ec);
  if (ec) {  // Windows does not rename over an existing file.
    std::filesystem::remove(target, ec);
    std::filesystem::rename(temp, target, ec);
  }
  ForgetTempOutput(temp);
  if (!ec) return 0;
  PrintProblem(shown, "cannot replace: " + ec.message());
  return kExitCreate;
}

std::string Utf8Of(std::u16string_view wide) {
  std::string out;
  for (usize i = 0; i < wide.size() && wide[i] != 0; i++) {
    u32 c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
