// The file object: the one wrapper around a system file handle. It keeps the
// file's names beside the handle so that errors can name the file and the
// file can be deleted by name, passes I/O failures on through the reporting
// table (platform/reporting.h: a retry question for writes; with the front
// ends' table read, seek and close errors are fatal), and enters itself into
// the open-file table so that a fatal stop can close every file, deleting
// output left incomplete.
#pragma once
#include "platform/file_system.h"
#include "platform/os_file.h"
#include "platform/types.h"

class DiskFile {
 public:
  DiskFile();
  // An open file is closed; one created here with deleteIfIncomplete set is
  // deleted as well, since whoever made it did not finish it.
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Names: narrow and optional wide, each at most 1,023 characters (units);
  // a name that does not fit is not opened. Without a narrow name the wide
  // one is converted for the stored name.
  //
  // On failure nothing changes but createdHere, which becomes false.
  bool OpenExisting(const char* name, const wchar16* wideName, bool forUpdate = false,
                    bool shareWriteArg = false);
  // OpenExisting for reading; a failure is reported and the run goes on.
  bool OpenOrWarn(const char* name, const wchar16* wideName);
  // Read and write, an existing file truncated. Names are stored and
  // createdHere set even on failure.
  bool CreateAlways(const char* name, const wchar16* wideName);
  // CreateAlways; a failure is reported (the front ends' table also records
  // exit code 9), the run goes on.
  bool CreateOrFail(const char* name, const wchar16* wideName);

  // Always counts a close; true for a file that was not open. A failure with
  // reportErrors set is fatal.
  bool CloseFile();
  // Nothing (false) when deleteIfIncomplete is clear; otherwise closes and
  // deletes the file by its names, returning the deletion's result.
  bool CloseAndDelete();

  // A failure asks whether to retry; without a retry it is a write error
  // (fatal with the front ends' table) and the write ends. Silent with
  // reportErrors clear. A count of 0 makes no system call.
  void WriteBytes(const void* buffer, u32 count);
  // Bytes read, 0 at the end; a failure is fatal, or -1 with reportErrors
  // clear. count must stay below 2^31.
  i32 ReadBytes(void* buffer, u32 count);
  // One read without any report: bytes read or -1.
  i32 ReadOnce(void* buffer, u32 count);
  // 0 when nothing was read.
  u8 ReadOneByte();

  // A failure with reportErrors set is a fatal seek error. A closed file
  // does not move and does not fail.
  void SeekTo(i64 offset, SeekOrigin origin);
  bool SeekQuiet(i64 offset, SeekOrigin origin);
  // -1 after a failure with reportErrors clear (fatal otherwise).
  i64 Position();
  // The length; the position stays where it was.
  i64 TotalLength();
  // Sets the length (before writing a large file) and rewinds to the start.
  void ReserveLength(i64 length);
  // The file ends at the current position.
  bool CutAtPosition();

  // Null records and records without time (year 0) are left alone.
  bool SetTimes(const TimeRecord* modified, const TimeRecord* created, const TimeRecord* accessed);
  bool SetAttributes(u32 attributes);
  // A character device or pipe; false when closed.
  bool IsCharOrPipe();
  bool IsOpen() const { return handle != kInvalidOsHandle; }

  OsHandle handle;
  bool createdHere;         // made by CreateAlways, not OpenExisting
  bool deleteIfIncomplete;  // default true; see the destructor and CloseAllOpenFiles
  bool reportErrors;        // default true
  bool shareWrite;          // default false; OpenExisting lets others write too
  char name[kPathCapacity];
  wchar16 wideName[kPathCapacity];  // empty when the caller gave none
  u32 closeCount;                   // every CloseFile call, successful or not

 private:
  void StoreNames(const char* narrow, const wchar16* wide);
  // Quietly drops a handle still held when the object is opened again, so
  // that no handle leaks and the table never lists the object twice.
  void ReleaseHeldHandle();
};

// Records a file's position and puts it back when it goes out of scope,
// unless the file was closed in between (and maybe reopened as another
// volume), which closeCount tells.
class PositionGuard {
 public:
  explicit PositionGuard(DiskFile& file);
  ~PositionGuard();
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

 private:
  DiskFile& file;
  i64 position;
  u32 closeCount;
};

// Every successfully opened DiskFile until it is closed, in the first free
// slot; when all slots are taken a file works but is not listed, so a fatal
// stop does not close it. The table owns nothing.
constexpr int kOpenFileSlots = 256;
struct OpenFileTable {
  DiskFile* slots[kOpenFileSlots];
  int closingAll;  // above 0 while CloseAllOpenFiles runs
};
extern OpenFileTable g_openFiles;

// Closes every listed file, deleting the ones created here with
// deleteIfIncomplete set; used by a fatal stop before the process ends.
// Errors are not reported; a file that failed to close stays listed and the
// result is false.
bool CloseAllOpenFiles();
