/*
 * Serves the OS file calls from process memory: a map from names to shared file objects, and a
 * table of open handles that each point at one such object with a position of their own. Opening
 * or creating goes through Take, which fills a slot; the other handle calls that need the file get
 * it back through Slot, which refuses unknown and closed handles. Put, Find and Clear work on the
 * map alone, so a file dropped or replaced there lives on until its last handle closes.
 */
#include "memory_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "platform/os_file.h"
#include "platform/posix/native.h"

namespace {

// The bytes in kept are a prefix of the file and never outnumber length; the logical size may be
// larger, and the difference reads as zeros.
struct File {
  std::vector<uint8_t> kept;
  uint64_t length = 0;
};
struct Open {
  std::shared_ptr<File> file;
  uint64_t position = 0;
  bool writable = false;
};

std::map<std::string, std::shared_ptr<File>> files;
std::vector<Open> handles;  // slot i is handle kFirstHandle + i; a free slot has no file
std::vector<std::string> created;

// Far from any descriptor, so that a handle of this layer given to a real
// call fails.
constexpr OsHandle kFirstHandle = 0x40000000;

// The pointer goes into the handles vector, which Take may reallocate, so it must not be held
// across an open or create.
Open* Slot(OsHandle h) {
  if (h < kFirstHandle || h - kFirstHandle >= handles.size()) return nullptr;
  Open& open = handles[h - kFirstHandle];
  return open.file ? &open : nullptr;
}

// The lowest free slot is reused, so a closed handle's number can come back for another file.
OsHandle Take(std::shared_ptr<File> file, bool writable) {
  size_t i = 0;
  while (i < handles.size() && handles[i].file) i++;
  if (i == handles.size()) handles.emplace_back();
  handles[i] = Open{std::move(file), 0, writable};
  return kFirstHandle + i;
}

std::string NameOf(const char* name, const wchar16* wideName) {
  char buffer[kPathCapacity];
  return posix::NativeName(name, wideName, buffer);
}

}  // namespace

namespace memory_files {

void Put(const std::string& name, const uint8_t* data, size_t size) {
  auto file = std::make_shared<File>();
  file->kept.assign(data, data + size);
  file->length = size;
  files[name] = std::move(file);
}

void Clear() {
  files.clear();
  created.clear();
}

const std::vector<uint8_t>* Find(const std::string& name) {
  auto it = files.find(name);
  return it == files.end() ? nullptr : &it->second->kept;
}

std::vector<std::string> CreatedNames() { return created; }

int OpenCount() {
  int n = 0;
  for (const Open& open : handles) n += open.file != nullptr;
  return n;
}

}  // namespace memory_files

OsHandle OsOpenExisting(const char* name, const wchar16* wideName, bool forUpdate,
                        bool shareWrite) {
  (void)shareWrite;
  auto it = files.find(NameOf(name, wideName));
  if (it == files.end()) {
    errno = ENOENT;
    return kInvalidOsHandle;
  }
  return Take(it->second, forUpdate);
}

OsHandle OsCreateAlways(const char* name, const wchar16* wideName) {
  const std::string path = NameOf(name, wideName);
  if (path.empty()) {
    errno = ENOENT;
    return kInvalidOsHandle;
  }
  auto file = std::make_shared<File>();
  // An existing file of this name is replaced, not truncated: handles already open on it keep the
  // old contents.
  files[path] = file;
  created.push_back(path);
  return Take(std::move(file), true);
}

bool OsClose(OsHandle h) {
  Open* open = Slot(h);
  if (!open) return false;
  open->file.reset();
  return true;
}

bool OsRead(OsHandle h, void* buffer, u32 count, u32* done) {
  *done = 0;
  Open* open = Slot(h);
  if (!open) return false;
  const File& file = *open->file;
  // Reading at or past the end succeeds with zero bytes done.
  if (open->position >= file.length) return true;
  uint64_t n = file.length - open->position;
  if (n > count) n = count;
  // Past the kept bytes a written file reads as zeros.
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // With 100 bytes kept, length 150, position 90 and count 50, n is 50: 10 bytes are copied and 40
  // zeroed.
  const uint64_t kept = open->position < file.kept.size()
                            ? std::min<uint64_t>(n, file.kept.size() - open->position)
                            : 0;
  if (kept) std::memcpy(out, file.kept.data() + open->position, kept);
  if (kept < n) std::memset(out + kept, 0, n - kept);
  open->position += n;
  *done = static_cast<u32>(n);
  return true;
}

bool OsWrite(OsHandle h, const void* buffer, u32 count, u32* done) {
  *done = 0;
  Open* open = Slot(h);
  if (!open || !open->writable) {
    errno = EBADF;
    return false;
  }
  File& file = *open->file;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  const uint64_t end = open->position + count;
  if (open->position < memory_files::kKeptBytes) {
    const uint64_t keptEnd = end < memory_files::kKeptBytes ? end : memory_files::kKeptBytes;
    // Growing fills any gap left by a seek past the kept bytes with zeros.
    if (file.kept.size() < keptEnd) file.kept.resize(keptEnd);
    std::memcpy(file.kept.data() + open->position, in, keptEnd - open->position);
  }
  open->position = end;
  // The length counts bytes beyond the kept limit too, and a write inside the file leaves it
  // alone.
  if (end > file.length) file.length = end;
  *done = count;
  return true;
}

bool OsSeek(OsHandle h, i64 offset, SeekOrigin origin) {
  Open* open = Slot(h);
  if (!open) return false;
  i64 base = 0;
  if (origin == kSeekCurrent) base = static_cast<i64>(open->position);
  if (origin == kSeekEnd) base = static_cast<i64>(open->file->length);
  // Sums that overflow fail as a negative offset does.
  i64 target;
  // A failed seek leaves the position as it was. With length 100, an offset of -20 from the end
  // gives 80, while -101 fails; a target past the end is allowed.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    errno = EINVAL;
    return false;
  }
  open->position = static_cast<uint64_t>(target);
  return true;
}

bool OsTell(OsHandle h, i64* position) {
  Open* open = Slot(h);
  if (!open) return false;
  *position = static_cast<i64>(open->position);
  return true;
}

bool OsSetEnd(OsHandle h) {
  Open* open = Slot(h);
  if (!open || !open->writable) return false;
  File& file = *open->file;
  // The handle's position becomes the length. Growing adds no kept bytes; shrinking trims them, so
  // that cut data cannot reappear if the file grows again.
  file.length = open->position;
  if (file.kept.size() > file.length) file.kept.resize(file.length);
  return true;
}

bool OsSetTimes(OsHandle h, const u64*, const u64*, const u64*) { return Slot(h) != nullptr; }

bool OsIsCharOrPipe(OsHandle) { return false; }
