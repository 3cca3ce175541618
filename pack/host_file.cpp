/*
 * Answers the same questions about the host's files twice, once with the Windows API and once with
 * POSIX calls, so that callers see one form of kinds, attributes, times and paths. Windows
 * attribute bits and file times are that common form; the POSIX half converts to them. Failures
 * come back as false or null with a text in *reason, and the opening functions take that text from
 * errno, which the Windows half therefore fills in itself where an API call does not.
 */
#include "pack/host_file.h"

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

namespace {

// Two outcomes get fixed wording; other codes take the system's text less its final line break and
// full stop, so that it can stand inside a longer message.
std::string WindowsErrorText(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    default:
      break;
  }
  char text[512];
  // IGNORE_INSERTS is needed because no arguments are passed for placeholders such as %1.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) n--;
  if (n == 0) return "system error " + std::to_string(code);
  return std::string(text, n);
}

}  // namespace

bool ExamineHostFile(const std::filesystem::path& path, HostFileInfo* info, std::string* reason) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    *reason = WindowsErrorText(GetLastError());
    return false;
  }
  const DWORD a = data.dwFileAttributes;
  // The reparse test comes first because a link to a folder carries the directory bit as well.
  info->kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? HostKind::kLink
               : (a & FILE_ATTRIBUTE_DIRECTORY)   ? HostKind::kDirectory
               : (a & FILE_ATTRIBUTE_DEVICE)      ? HostKind::kOther
                                                  : HostKind::kFile;
  info->size = info->kind == HostKind::kFile
                   ? (static_cast<u64>(data.nFileSizeHigh) << 32 | data.nFileSizeLow)
                   : 0;
  info->attributes =
      a & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
  info->modified = static_cast<u64>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                   data.ftLastWriteTime.dwLowDateTime;
  return true;
}

std::FILE* OpenHostFile(const std::filesystem::path& path, bool create, std::string* reason) {
  std::FILE* f = nullptr;
  if (!create) {
    f = _wfopen(path.c_str(), L"rb");
  } else {
    // Shared for deletion, so that a console control handler can delete a
    // temporary output while it is open (temp_outputs.h).
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      // CreateFileW reports through GetLastError, while the text below comes from errno, so the
      // code is carried over.
      errno = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS      ? EEXIST
              : e == ERROR_ACCESS_DENIED                               ? EACCES
              : e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND ? ENOENT
                                                                       : EIO;
    } else {
      int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
      // Ownership moves from handle to descriptor to stream: closing the descriptor closes the
      // handle too, so each failure releases only the current owner.
      if (fd < 0) CloseHandle(h);
      if (fd >= 0) f = _fdopen(fd, "wb");
      if (!f && fd >= 0) _close(fd);
    }
  }
  if (!f) *reason = LastErrorText();
  return f;
}

bool SeekHostFile(std::FILE* file, u64 offset) {
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::optional<std::string> PathToUtf8(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  // A length of 0 makes the conversion return 0, which would look like a failure below.
  if (wide.empty()) return std::string();
  // The first call only measures. WC_ERR_INVALID_CHARS makes it return 0 for an unpaired surrogate
  // instead of putting in a replacement character.
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<usize>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<usize>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return std::filesystem::path(wide);
}

std::string DisplayPath(const std::filesystem::path& path) {
  std::optional<std::string> utf8 = PathToUtf8(path);
  return utf8 ? *utf8 : path.string();
}

#else

bool ExamineHostFile(const std::filesystem::path& path, HostFileInfo* info, std::string* reason) {
  struct stat st;
  // lstat describes a link itself, where stat would report its target.
  if (lstat(path.c_str(), &st) != 0) {
    *reason = LastErrorText();
    return false;
  }
  info->kind = S_ISLNK(st.st_mode)   ? HostKind::kLink
               : S_ISDIR(st.st_mode) ? HostKind::kDirectory
               : S_ISREG(st.st_mode) ? HostKind::kFile
                                     : HostKind::kOther;
  info->size = info->kind == HostKind::kFile ? static_cast<u64>(st.st_size) : 0;
  info->attributes = info->kind == HostKind::kDirectory
                         ? kAttrDirectory
                         : kAttrArchive | ((st.st_mode & 0222) == 0 ? kAttrReadOnly : 0);
  // Seconds from 1601 to 1970; a time before 1601 counts as none.
  constexpr i64 kEpochDelta = 11644473600;
  // One second and 500 ns after the start of 1970 gives 116444736010000005.
  i64 seconds = static_cast<i64>(st.st_mtim.tv_sec) + kEpochDelta;
  info->modified = seconds < 0 ? 0
                               : static_cast<u64>(seconds) * 10000000 +
                                     static_cast<u64>(st.st_mtim.tv_nsec) / 100;
  return true;
}

std::FILE* OpenHostFile(const std::filesystem::path& path, bool create, std::string* reason) {
  std::FILE* f = nullptr;
  if (!create) {
    f = std::fopen(path.c_str(), "rb");
  } else {
    // O_EXCL makes an existing name, even a dangling link, fail with EEXIST; the umask narrows
    // 0666.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      f = fdopen(fd, "wb");
      // A failed fdopen leaves the descriptor with the caller.
      if (!f) close(fd);
    }
  }
  if (!f) *reason = LastErrorText();
  return f;
}

bool SeekHostFile(std::FILE* file, u64 offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// The bytes pass unchecked, so here the result is never nullopt.
std::optional<std::string> PathToUtf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string DisplayPath(const std::filesystem::path& path) { return path.native(); }

#endif

// A later library call may change errno, so ask straight after the failure.
std::string LastErrorText() { return std::strerror(errno); }
