// Open handles over POSIX file descriptors. Share modes have no POSIX
// meaning and are ignored: nothing stops another process from writing a file
// that is open here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/os_file.h"
#include "platform/posix/native.h"

static_assert(sizeof(off_t) == 8, "64-bit file offsets");

namespace {

int Fd(OsHandle h) { return static_cast<int>(static_cast<intptr_t>(h)); }
OsHandle Handle(int fd) { return fd < 0 ? kInvalidOsHandle : static_cast<OsHandle>(fd); }

int Whence(SeekOrigin origin) {
  switch (origin) {
    case kSeekCurrent:
      return SEEK_CUR;
    case kSeekEnd:
      return SEEK_END;
    default:
      return SEEK_SET;
  }
}

}  // namespace

OsHandle OsOpenExisting(const char* name, const wchar16* wideName, bool forUpdate,
                        bool shareWrite) {
  (void)shareWrite;
  char buffer[kPathCapacity];
  const char* path = posix::NativeName(name, wideName, buffer);
  int fd = open(path, (forUpdate ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return kInvalidOsHandle;
  // Windows does not open a directory as a file; reading one here would fail
  // later, and as a fatal read error instead of an open that failed.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return kInvalidOsHandle;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Handle(fd);
}

OsHandle OsCreateAlways(const char* name, const wchar16* wideName) {
  char buffer[kPathCapacity];
  const char* path = posix::NativeName(name, wideName, buffer);
  // A symbolic link in place of the file is not written through (the open
  // fails with ELOOP), so output lands only where its own name points.
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  return Handle(fd);
}

bool OsClose(OsHandle h) {
  // Linux releases the descriptor even when close is interrupted.
  return close(Fd(h)) == 0 || errno == EINTR;
}

bool OsRead(OsHandle h, void* buffer, u32 count, u32* done) {
  ssize_t n;
  do n = read(Fd(h), buffer, count);
  while (n < 0 && errno == EINTR);
  *done = n > 0 ? static_cast<u32>(n) : 0;
  return n >= 0;
}

bool OsWrite(OsHandle h, const void* buffer, u32 count, u32* done) {
  // write may stop short (a full disk takes what fits first); like WriteFile
  // this writes the whole buffer or fails, telling how much got through.
  const char* p = static_cast<const char*>(buffer);
  u32 written = 0;
  while (written < count) {
    ssize_t n = write(Fd(h), p + written, count - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      *done = written;
      return false;
    }
    written += static_cast<u32>(n);
  }
  *done = written;
  return true;
}

bool OsSeek(OsHandle h, i64 offset, SeekOrigin origin) {
  return lseek(Fd(h), static_cast<off_t>(offset), Whence(origin)) != static_cast<off_t>(-1);
}

bool OsTell(OsHandle h, i64* position) {
  off_t p = lseek(Fd(h), 0, SEEK_CUR);
  if (p == static_cast<off_t>(-1)) return false;
  *position = static_cast<i64>(p);
  return true;
}

bool OsSetEnd(OsHandle h) {
  off_t p = lseek(Fd(h), 0, SEEK_CUR);
  return p != static_cast<off_t>(-1) && ftruncate(Fd(h), p) == 0;
}

bool OsSetTimes(OsHandle h, const u64* created, const u64* accessed, const u64* modified) {
  (void)created;  // POSIX keeps no creation time
  timespec times[2];
  times[0] = accessed ? posix::TimespecFromFileTime(*accessed) : timespec{0, UTIME_OMIT};
  times[1] = modified ? posix::TimespecFromFileTime(*modified) : timespec{0, UTIME_OMIT};
  return futimens(Fd(h), times) == 0;
}

bool OsIsCharOrPipe(OsHandle h) {
  struct stat st;
  if (fstat(Fd(h), &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}
