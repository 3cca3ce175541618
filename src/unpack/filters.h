// Filter blocks: programs of the filter machine that transform stretches of
// the decoded output before it is written. A filter block names a program
// (new bytecode, or one seen before by its number) and a stretch that starts
// B bytes after the current decode position; the job waits until the
// write-out reaches that stretch, then runs, and its result is written in
// place of the window bytes. The LZ decoder owns one FilterSet and one
// LzWindow; both are kept across the files of a solid stream.
#pragma once
#include "archive/lz_codes.h"
#include "platform/containers.h"
#include "platform/types.h"
#include "unpack/bit_reader.h"
#include "unpack/filter_vm.h"
#include "unpack/ppm_model.h"
#include "unpack/unpack_io.h"

// The decoded bytes on their way out. Positions are window offsets, taken
// modulo kLzWindowSize (whatever the block's dictionary bits say).
struct LzWindow {
  u8* history;        // kLzWindowSize bytes, owned by the decoder
  u32 windowPos;      // position of the next decoded byte
  u32 flushPos;       // first position not yet written out
  i64 itemSize;       // unpacked size of the item: plain window writes stop there
  i64 producedCount;  // bytes handed on for this item, counted before the itemSize cap
  UnpackIO* io;       // not owned

  // Window bytes from a up to b (b excluded), across the window end when b
  // is below a; each piece capped at itemSize.
  void WriteStretch(u32 a, u32 b);
  void WriteCapped(const u8* data, u32 n);
};

// A known program; its number is its index in the program list.
struct FilterProgram {
  VmProgram* commands;  // owned; static data come with it (FilterVm::StaticData)
  u32 runCount;         // 0 when made; +1 for every later filter block that uses it
};

// One pending application of a program to a stretch of the output.
struct FilterJob {
  u32 stretchStart;  // window position of the stretch's first byte
  u32 stretchLength;
  u32 runCount;          // the program's runCount when the job was queued
  bool deferred;         // the stretch lies beyond this write-out cycle: passed over once
  VmProgram* program;    // shared with the FilterProgram, not owned
  u32 startRegs[7];      // R0..R6 at the start of a run
  ByteArray globalData;  // kVmGlobalHeaderSize bytes of header, then user data
  ByteArray staticData;  // a copy of the program's static data (empty above kMaxStaticCopy)
};

// Pending jobs beyond this make a filter block count as damaged: a valid
// stream keeps a handful, and every write-out walks the whole list.
constexpr u32 kMaxPendingJobs = 8192;

class FilterSet {
 public:
  FilterSet();   // allocates the parser's buffer; out of memory is fatal
  ~FilterSet();  // frees programs and jobs
  FilterSet(const FilterSet&) = delete;
  FilterSet& operator=(const FilterSet&) = delete;

  // A filter block in the LZ bit stream (main symbol kLzFilterBlock). False for a
  // damaged block; the decoder then ends the item.
  bool ReadFilterLz(BitReader& input, LzWindow& window);
  // A filter block coded in PPM symbols (escape code kPpmEscFilter).
  bool ReadFilterPpm(PpmModel& model, LzWindow& window);
  // Parses and registers a filter block of length bytes with flags byte
  // flags, relative to window.windowPos.
  bool AddFilter(LzWindow& window, u8 flags, const u8* bytes, u32 length);
  // All programs and jobs gone, program numbering from 0 again.
  void ClearFilters();
  // Writes the window from flushPos up to windowPos, running every job
  // whose stretch is complete within it and writing its result instead;
  // stops before a stretch that is not complete yet (flushPos stays there).
  void WriteOut(LzWindow& window);

  // Jobs still queued (a job whose stretch was passed by stays until
  // ClearFilters).
  u32 PendingJobs() const;

 private:
  void DropJob(u32 slot);
  // Runs job over the stretch loaded at memory 0; *outLength bytes at the
  // result.
  u8* RunJob(FilterJob* job, i64 producedCount, u32* outLength);

  GrowArray<FilterProgram> programs;
  GrowArray<FilterJob*> jobs;  // in order of their blocks; null: an empty slot
  GrowArray<u32> lastLengths;  // per program number, the stretch length of its latest use
  u32 lastProgram;             // number used by the latest filter block
  FilterVm vm;
  BitReader parser;      // a private copy of the block being parsed
  ByteArray blockBytes;  // the block as read, at most kBitBufferSize bytes kept
};
