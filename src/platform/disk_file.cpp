#include "platform/disk_file.h"

#include "platform/charset.h"
#include "platform/reporting.h"
#include "platform/strings.h"
#include "platform/system.h"

OpenFileTable g_openFiles;

namespace {

// Console and pipe reads of more than this fail on older Windows (the
// console's shared buffer is 64 KiB); such a read is tried once more this
// small.
constexpr u32 kCharOrPipeReadLimit = 20000;

// The search runs through the whole table before a slot is taken, so a file already entered does
// not get a second one. With no slot free the file is left out.
void EnterIntoTable(DiskFile* file) {
  int freeSlot = -1;
  for (int i = 0; i < kOpenFileSlots; i++) {
    if (g_openFiles.slots[i] == file) return;
    if (freeSlot < 0 && g_openFiles.slots[i] == nullptr) freeSlot = i;
  }
  if (freeSlot >= 0) g_openFiles.slots[freeSlot] = file;
}

void RemoveFromTable(DiskFile* file) {
  for (int i = 0; i < kOpenFileSlots; i++)
    if (g_openFiles.slots[i] == file) g_openFiles.slots[i] = nullptr;
}

// Passes a failure on through the installed table (nothing without one).
void PassOn(void (*PlatformReporting::*entry)(const char*), const char* name) {
  if (g_platformReporting) (g_platformReporting->*entry)(name);
}

bool FitsNarrow(const char* s) { return s == nullptr || StrLen(s) < kPathCapacity; }
bool FitsWide(const wchar16* s) { return s == nullptr || WideLen(s) < kPathCapacity; }
bool Given(const char* s) { return s != nullptr && *s != 0; }
bool GivenW(const wchar16* s) { return s != nullptr && *s != 0; }

// The narrow name the system call gets: the given one, or the wide one
// converted into buffer when only that was given.
const char* NarrowForCall(const char* name, const wchar16* wide, char* buffer) {
  if (Given(name)) return name;
  buffer[0] = 0;
  if (GivenW(wide) && !WideToAnsi(wide, buffer, kPathCapacity)) buffer[0] = 0;
  return buffer;
}

}  // namespace

DiskFile::DiskFile()
    : handle(kInvalidOsHandle),
      createdHere(false),
      deleteIfIncomplete(true),
      reportErrors(true),
      shareWrite(false),
      closeCount(0) {
  name[0] = 0;
  wideName[0] = 0;
}

DiskFile::~DiskFile() {
  if (IsOpen()) {
    if (createdHere && deleteIfIncomplete)
      CloseAndDelete();
    else
      CloseFile();
  }
  // A close that failed inside CloseAllOpenFiles keeps the slot; the table
  // must never point at a destroyed object.
  RemoveFromTable(this);
}

// The copies have no bound of their own: callers check the lengths with FitsNarrow and FitsWide
// first.
void DiskFile::StoreNames(const char* narrow, const wchar16* wide) {
  if (GivenW(wide))
    WideCopy(wideName, wide);
  else
    wideName[0] = 0;
  if (Given(narrow))
    StrCopy(name, narrow);
  else if (!GivenW(wide) || !WideToAnsi(wide, name, kPathCapacity))
    name[0] = 0;
}

void DiskFile::ReleaseHeldHandle() {
  if (!IsOpen()) return;
  OsClose(handle);
  handle = kInvalidOsHandle;
  RemoveFromTable(this);
  closeCount++;
}

bool DiskFile::OpenExisting(const char* newName, const wchar16* newWide, bool forUpdate,
                            bool shareWriteArg) {
  createdHere = false;
  if (!FitsNarrow(newName) || !FitsWide(newWide)) return false;
  char converted[kPathCapacity];
  const char* callName = NarrowForCall(newName, newWide, converted);
  OsHandle h = OsOpenExisting(callName, newWide, forUpdate, shareWriteArg || shareWrite);
  if (h == kInvalidOsHandle) return false;
  // The old handle is given up only now, so a failed open leaves the file held before, and its
  // names, in place.
  ReleaseHeldHandle();
  handle = h;
  StoreNames(callName, newWide);
  EnterIntoTable(this);
  return true;
}

bool DiskFile::OpenOrWarn(const char* newName, const wchar16* newWide) {
  if (OpenExisting(newName, newWide, false, false)) return true;
  PassOn(&PlatformReporting::openFailed, newName);
  return false;
}

bool DiskFile::CreateAlways(const char* newName, const wchar16* newWide) {
  createdHere = true;
  OsHandle h = kInvalidOsHandle;
  char converted[kPathCapacity];
  const char* callName = "";
  if (FitsNarrow(newName) && FitsWide(newWide)) {
    callName = NarrowForCall(newName, newWide, converted);
    h = OsCreateAlways(callName, newWide);
    StoreNames(callName, newWide);
  } else {
    StoreNames(nullptr, nullptr);
  }
  // Unlike OpenExisting, this drops the old handle even when the creation failed; the object then
  // holds no file.
  ReleaseHeldHandle();
  handle = h;
  if (h == kInvalidOsHandle) return false;
  EnterIntoTable(this);
  return true;
}

bool DiskFile::CreateOrFail(const char* newName, const wchar16* newWide) {
  if (CreateAlways(newName, newWide)) return true;
  PassOn(&PlatformReporting::createFailed, newName);
  return false;
}

bool DiskFile::CloseFile() {
  if (!IsOpen()) {
    closeCount++;
    return true;
  }
  bool closed = OsClose(handle);
  if (closed || g_openFiles.closingAll == 0) RemoveFromTable(this);
  handle = kInvalidOsHandle;
  closeCount++;
  if (!closed && reportErrors) PassOn(&PlatformReporting::closeFailed, name);
  return closed;
}

bool DiskFile::CloseAndDelete() {
  if (!deleteIfIncomplete) return false;
  // Closed first, since Windows does not normally delete a file that is held open. The names
  // outlive the close and serve for the removal.
  if (IsOpen()) CloseFile();
  return RemoveFile(name, wideName);
}

void DiskFile::WriteBytes(const void* buffer, u32 count) {
  if (count == 0) return;
  for (;;) {
    u32 done = 0;
    if (OsWrite(handle, buffer, count, &done) || !reportErrors) return;
    u32 error = LastErrorValue();
    bool retry = g_platformReporting && g_platformReporting->retryWrite(name);
    SetLastErrorValue(error);
    if (!retry) {
      PassOn(&PlatformReporting::writeFailed, name);
      return;
    }
    // Write the whole buffer again from where it began.
    if (done > 0 && done < count) SeekTo(Position() - done, kSeekStart);
  }
}

i32 DiskFile::ReadOnce(void* buffer, u32 count) {
  u32 done = 0;
  if (OsRead(handle, buffer, count, &done)) return static_cast<i32>(done);
  // A failed read of 65,536 bytes from a console is repeated with 20,000, so callers must expect
  // fewer bytes than they asked for. 0 is a read that got nothing, -1 a failure.
  if (count > kCharOrPipeReadLimit && IsCharOrPipe() &&
      OsRead(handle, buffer, kCharOrPipeReadLimit, &done))
    return static_cast<i32>(done);
  return -1;
}

i32 DiskFile::ReadBytes(void* buffer, u32 count) {
  i32 n = ReadOnce(buffer, count);
  if (n == -1 && reportErrors) PassOn(&PlatformReporting::readFailed, name);
  return n;
}

u8 DiskFile::ReadOneByte() {
  u8 b = 0;
  // The end of the file and a failed read both give 0, just as a zero byte does.
  return ReadBytes(&b, 1) == 1 ? b : 0;
}

bool DiskFile::SeekQuiet(i64 offset, SeekOrigin origin) {
  if (!IsOpen()) return true;
  if (offset < 0 && origin != kSeekStart) {
    // Negative moves relative to here or to the end become absolute ones.
    i64 base;
    if (origin == kSeekCurrent) {
      if (!OsTell(handle, &base)) return false;
    } else {
      i64 here;
      // The length is found by going to the end and asking for the position; then the old position
      // is restored. In a file of 100 bytes, -22 from the end becomes 78 from the start.
      if (!OsTell(handle, &here) || !OsSeek(handle, 0, kSeekEnd) || !OsTell(handle, &base))
        return false;
      OsSeek(handle, here, kSeekStart);
    }
    offset += base;
    origin = kSeekStart;
  }
  return OsSeek(handle, offset, origin);
}

void DiskFile::SeekTo(i64 offset, SeekOrigin origin) {
  if (!SeekQuiet(offset, origin) && reportErrors) PassOn(&PlatformReporting::seekFailed, name);
}

i64 DiskFile::Position() {
  i64 position;
  if (OsTell(handle, &position)) return position;
  if (reportErrors) PassOn(&PlatformReporting::seekFailed, name);
  return -1;
}

i64 DiskFile::TotalLength() {
  // The guard is destroyed after the return value is computed, so the caller's position comes back
  // once the length is known.
  PositionGuard guard(*this);
  SeekTo(0, kSeekEnd);
  return Position();
}

void DiskFile::ReserveLength(i64 length) {
  // Setting the end at length gives the file its size up front; the position then returns to 0 for
  // the data to be written.
  if (!SeekQuiet(length, kSeekStart)) return;
  CutAtPosition();
  SeekTo(0, kSeekStart);
}

bool DiskFile::CutAtPosition() { return OsSetEnd(handle); }

bool DiskFile::SetTimes(const TimeRecord* modified, const TimeRecord* created,
                        const TimeRecord* accessed) {
  // A record that converts to 0 is not a real time and is left out.
  u64 times[3] = {
      created && created->year ? TimeToFileTime(*created) : 0,
      accessed && accessed->year ? TimeToFileTime(*accessed) : 0,
      modified && modified->year ? TimeToFileTime(*modified) : 0,
  };
  // The system call takes created, accessed, modified, not the order of the parameters. A null
  // pointer leaves that time of the file as it is.
  return OsSetTimes(handle, times[0] ? &times[0] : nullptr, times[1] ? &times[1] : nullptr,
                    times[2] ? &times[2] : nullptr);
}

bool DiskFile::SetAttributes(u32 attributes) { return WriteAttributes(name, wideName, attributes); }

bool DiskFile::IsCharOrPipe() { return IsOpen() && OsIsCharOrPipe(handle); }

PositionGuard::PositionGuard(DiskFile& f)
    : file(f), position(f.Position()), closeCount(f.closeCount) {}

PositionGuard::~PositionGuard() {
  // After a close the saved position belongs to a handle that is gone, and seeking would move a
  // file opened since.
  if (file.closeCount == closeCount) file.SeekTo(position, kSeekStart);
}

bool CloseAllOpenFiles() {
  // While this is above 0, CloseFile leaves the slot of a failed close alone. One failure does not
  // stop the loop; the remaining files are still closed and the result is false.
  g_openFiles.closingAll++;
  bool result = true;
  for (int i = 0; i < kOpenFileSlots; i++) {
    DiskFile* file = g_openFiles.slots[i];
    if (file == nullptr) continue;
    file->reportErrors = false;
    // Output that its maker asked to keep is closed, not left open.
    bool done =
        file->createdHere && file->deleteIfIncomplete ? file->CloseAndDelete() : file->CloseFile();
    if (done)
      g_openFiles.slots[i] = nullptr;
    else
      result = false;
  }
  g_openFiles.closingAll--;
  return result;
}
