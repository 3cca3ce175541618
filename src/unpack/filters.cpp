/*
 * Queues filter blocks from the decoder and applies them as the window is written out. The two
 * readers collect a block's bytes from their source and pass them to AddFilter, which parses them,
 * compiles or finds the program and queues a job. WriteOut later walks the jobs in block order,
 * writes plain window bytes between stretches, and sends each complete stretch through RunJob. The
 * jobs share one machine, so a result must be written or reloaded before another job runs. Jobs
 * borrow their programs, which live until ClearFilters.
 */
#include "unpack/filters.h"

#include "platform/memory.h"
#include "ui/report.h"

namespace {

constexpr u32 kMaxCodeSize = 0x10000;   // bytecode and user data stay below
constexpr u32 kMaxStaticCopy = 0x2000;  // static data of this size or more are not copied
constexpr u32 kGlobalReg = 3, kLengthReg = 4, kRunCountReg = 5, kProducedReg = 6;

void PutLe32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  p[2] = static_cast<u8>(v >> 16);
  p[3] = static_cast<u8>(v >> 24);
}

}  // namespace

// producedCount grows by all n bytes even when the item's size cuts the write short: with 10 bytes
// of room and n = 25, 10 are written and 25 counted.
void LzWindow::WriteCapped(const u8* data, u32 n) {
  if (n == 0) return;
  if (producedCount < itemSize) {
    const i64 room = itemSize - producedCount;
    io->WriteUnpacked(data, room < static_cast<i64>(n) ? static_cast<u32>(room) : n);
  }
  producedCount += n;
}

// Equal positions mean an empty stretch, not a full window.
void LzWindow::WriteStretch(u32 a, u32 b) {
  if (b < a) {
    WriteCapped(history + a, kLzWindowSize - a);
    WriteCapped(history, b);
  } else {
    WriteCapped(history + a, b - a);
  }
}

FilterSet::FilterSet() : lastProgram(0) {}

FilterSet::~FilterSet() { ClearFilters(); }

// The slot is emptied, not removed, so indexes stay valid while WriteOut walks the list; AddFilter
// closes the gaps later.
void FilterSet::DropJob(u32 slot) {
  FreeObject(jobs.items[slot]);
  jobs.items[slot] = nullptr;
}

void FilterSet::ClearFilters() {
  for (u32 i = 0; i < programs.count; i++) FilterVm::Release(programs.items[i].commands);
  for (u32 i = 0; i < jobs.count; i++) DropJob(i);
  programs.Resize(0);
  jobs.Resize(0);
  lastLengths.Resize(0);
  lastProgram = 0;
}

u32 FilterSet::PendingJobs() const {
  u32 n = 0;
  for (u32 i = 0; i < jobs.count; i++) n += jobs.items[i] != nullptr;
  return n;
}

bool FilterSet::ReadFilterLz(BitReader& in, LzWindow& window) {
  const u32 flags = in.ReadBits(8);
  const u32 code = flags & kLzFilterLengthMask;
  u32 length = code + 1;
  if (code == kLzFilterByteLength)
    length = kLzFilterByteLengthMin + in.ReadBits(8);
  else if (code == kLzFilterWordLength)
    length = in.ReadBits(16);
  // Bytes beyond the parser's capacity are still read below, to leave the stream at the block's
  // end, but they are not stored.
  const u32 kept = length < static_cast<u32>(kBitBufferSize) ? length : kBitBufferSize;
  blockBytes.Resize(kept);
  for (u32 i = 0; i < length; i++) {
    // A failed refill is accepted at the last byte, which may still be in the buffer.
    if (in.bytePos >= in.dataEnd - 1 && !in.Refill() && i + 1 < length) return false;
    const u8 b = static_cast<u8>(in.ReadBits(8));
    if (i < kept) blockBytes.items[i] = b;
  }
  return AddFilter(window, static_cast<u8>(flags), blockBytes.items, length);
}

bool FilterSet::ReadFilterPpm(PpmModel& model, LzWindow& window) {
  const int flags = model.DecodeSymbol();
  if (flags < 0) return false;
  const u32 code = static_cast<u32>(flags) & kLzFilterLengthMask;
  u32 length = code + 1;
  if (code == kLzFilterByteLength) {
    const int extra = model.DecodeSymbol();
    if (extra < 0) return false;
    length = kLzFilterByteLengthMin + extra;
  } else if (code == kLzFilterWordLength) {
    const int high = model.DecodeSymbol();
    // The low byte is decoded only if the high one was, so a single test catches either failure.
    const int low = high < 0 ? -1 : model.DecodeSymbol();
    if (low < 0) return false;
    length = static_cast<u32>(high) * 256 + low;
  }
  const u32 kept = length < static_cast<u32>(kBitBufferSize) ? length : kBitBufferSize;
  blockBytes.Resize(kept);
  for (u32 i = 0; i < length; i++) {
    const int b = model.DecodeSymbol();
    if (b < 0) return false;
    if (i < kept) blockBytes.items[i] = static_cast<u8>(b);
  }
  return AddFilter(window, static_cast<u8>(flags), blockBytes.items, length);
}

// A block that fails leaves no program without code and no job behind:
// everything is made first and registered only at the end.
bool FilterSet::AddFilter(LzWindow& window, u8 flags, const u8* bytes, u32 length) {
  vm.EnsureMemory();
  BitReader& in = parser;
  in.Load(bytes, length);

  u32 n = lastProgram;
  if (flags & kLzFilterNewNumber) {
    const u32 v = in.ReadNumber();
    if (v == 0) {
      ClearFilters();
      n = 0;
    } else {
      // Numbers in the stream are one higher than indexes, as 0 means a reset. With 3 programs
      // known, 4 announces a new one and 5 is damage.
      n = v - 1;
    }
  }
  if (n > programs.count || n > lastLengths.count) return false;
  lastProgram = n;
  const bool isNew = n == programs.count;

  // Slots keep the order of their blocks; the empty ones go to the end.
  u32 kept = 0;
  for (u32 i = 0; i < jobs.count; i++)
    if (jobs.items[i]) jobs.items[kept++] = jobs.items[i];
  // Without this the moved pointers would stay in their old slots too, and those jobs would be run
  // and freed twice.
  for (u32 i = kept; i < jobs.count; i++) jobs.items[i] = nullptr;
  if (kept >= kMaxPendingJobs) return false;

  FilterJob* job = NewObject<FilterJob>();
  if (!job) ReportMemoryError();
  // The program's own count is raised only on registration, so a failed block does not change it.
  // The first job gets 0, the second 1.
  job->runCount = isNew ? 0 : programs.items[n].runCount + 1;
  u32 start = in.ReadNumber();
  if (flags & kLzFilterStartPlus) start += kLzFilterStartBias;
  job->stretchStart = (window.windowPos + start) & kLzWindowMask;
  job->stretchLength = (flags & kLzFilterHasLength) ? in.ReadNumber() : isNew ? 0 : lastLengths[n];
  // Detects a start so far ahead that its window position falls among bytes still waiting to be
  // written. With flushPos 100 and windowPos 150, a start of kLzWindowSize - 50 also gives
  // position 100, but one lap later; the flag stops WriteOut from taking the old bytes for it.
  job->deferred = window.flushPos != window.windowPos &&
                  ((window.flushPos - window.windowPos) & kLzWindowMask) <= start;

  job->startRegs[kGlobalReg] = kVmGlobalArea;
  job->startRegs[kLengthReg] = job->stretchLength;
  job->startRegs[kRunCountReg] = job->runCount;
  if (flags & kLzFilterHasRegs) {
    const u32 mask = in.ReadBits(7);
    // Values from the block replace the defaults set above, one for each mask bit, lowest register
    // first.
    for (u32 i = 0; i < 7; i++)
      if (mask & (1u << i)) job->startRegs[i] = in.ReadNumber();
  }

  VmProgram* program = isNew ? nullptr : programs.items[n].commands;
  bool ok = true;
  if (isNew) {
    const u32 size = in.ReadNumber();
    ok = size != 0 && size < kMaxCodeSize;
    if (ok) {
      ByteArray code;
      code.Resize(size);
      for (u32 i = 0; i < size; i++) code.items[i] = static_cast<u8>(in.ReadBits(8));
      program = vm.Compile(code.items, size);
    }
  }
  if (ok) {
    job->program = program;
    u32 staticSize = 0;
    const u8* staticData = FilterVm::StaticData(program, &staticSize);
    if (staticSize > 0 && staticSize < kMaxStaticCopy) {
      job->staticData.Resize(staticSize);
      MemCopy(job->staticData.items, staticData, staticSize);
    }
    job->globalData.Resize(kVmGlobalHeaderSize);
    u8* header = job->globalData.items;
    // The zeros matter: a program that leaves the result position alone gets its result taken from
    // memory 0, where its stretch was loaded.
    MemFill(header, 0, kVmGlobalHeaderSize);
    for (u32 i = 0; i < 7; i++) PutLe32(header + 4 * i, job->startRegs[i]);
    PutLe32(header + kVmGlobalBlockLength, job->stretchLength);
    PutLe32(header + kVmGlobalRunCount, job->runCount);
    if (flags & kLzFilterHasGlobals) {
      const u32 size = in.ReadNumber();
      ok = size < kMaxCodeSize;
      // The machine takes no more than its global area: what lies beyond
      // is never seen, and is not kept.
      const u32 room = kVmGlobalAreaSize - kVmGlobalHeaderSize;
      const u32 keep = !ok ? 0 : size < room ? size : room;
      job->globalData.Resize(kVmGlobalHeaderSize + keep);
      u8* user = job->globalData.items + kVmGlobalHeaderSize;
      for (u32 i = 0; i < keep; i++) user[i] = static_cast<u8>(in.ReadBits(8));
    }
  }
  if (!ok) {
    // A reused program belongs to the list and may serve other jobs, so only one made by this
    // block is released.
    if (isNew && program) FilterVm::Release(program);
    FreeObject(job);
    return false;
  }

  if (isNew) {
    programs.Push(FilterProgram{program, 0});
    // Kept in step with programs, so that every program number has a length entry.
    lastLengths.Push(0);
  } else {
    programs.items[n].runCount++;
  }
  lastLengths[n] = job->stretchLength;
  // After the compaction, kept is the first empty slot or the end of the list, so the new job
  // follows all older ones.
  if (kept == jobs.count)
    jobs.Push(job);
  else
    jobs.items[kept] = job;
  return true;
}

u8* FilterSet::RunJob(FilterJob* job, i64 producedCount, u32* outLength) {
  if (job->globalData.count > 0) {
    // The output count is known only when the job runs. It replaces any R6 value the block
    // supplied.
    job->startRegs[kProducedReg] = static_cast<u32>(producedCount);
    PutLe32(job->globalData.items + kVmGlobalProducedLow, static_cast<u32>(producedCount));
    PutLe32(job->globalData.items + kVmGlobalProducedHigh,
            static_cast<u32>(static_cast<u64>(producedCount) >> 32));
  }
  // Never a null pointer, not even for no static data: the machine may
  // hand it to a copy of 0 bytes.
  const u8* staticData = job->staticData.count ? job->staticData.items : job->globalData.items;
  return vm.Run(job->program, job->startRegs, job->globalData.items, job->globalData.count,
                staticData, job->staticData.count, outLength);
}

void FilterSet::WriteOut(LzWindow& w) {
  u32 a = w.flushPos;
  u32 size = (w.windowPos - a) & kLzWindowMask;
  for (u32 i = 0; i < jobs.count; i++) {
    FilterJob* job = jobs.items[i];
    if (!job) continue;
    if (job->deferred) {
      // The flag holds for one pass; by the next the older bytes at that position are out.
      job->deferred = false;
      continue;
    }
    const u32 start = job->stretchStart;
    if (((start - a) & kLzWindowMask) >= size) continue;  // not begun within the pending bytes
    if (a != start) {
      w.WriteStretch(a, start);
      a = start;
      size = (w.windowPos - a) & kLzWindowMask;
    }
    const u32 length = job->stretchLength;
    if (length > size) {
      // The pass ends early, so the jobs the loop did not reach have their flag cleared here, as
      // if they had been passed over.
      for (u32 j = i; j < jobs.count; j++)
        if (jobs.items[j]) jobs.items[j]->deferred = false;
      w.flushPos = a;
      return;
    }
    // length <= size < kLzWindowSize: at most two pieces.
    const u32 toEnd = kLzWindowSize - start;
    // The stretch may cross the window's end. With 100 bytes left before it and a length of 300,
    // 100 go to memory 0 and 200 from the window's start to memory 100.
    if (length <= toEnd) {
      vm.LoadMemory(0, w.history + start, length);
    } else {
      vm.LoadMemory(0, w.history + start, toEnd);
      vm.LoadMemory(toEnd, w.history, length - toEnd);
    }
    u32 outLength = 0;
    u8* out = RunJob(job, w.producedCount, &outLength);
    DropJob(i);
    // Filters stacked on one stretch run on each other's results. The next job joins if it has the
    // same start and its length equals the last output: after a result of 600 bytes, one expecting
    // 600 runs and one expecting 500 ends the chain.
    while (i + 1 < jobs.count && jobs.items[i + 1]) {
      FilterJob* next = jobs.items[i + 1];
      if (next->stretchStart != start || next->stretchLength != outLength || next->deferred) break;
      // The result may lie anywhere in memory, while a program expects its input at 0.
      vm.LoadMemory(0, out, outLength);
      out = RunJob(next, w.producedCount, &outLength);
      DropJob(++i);
    }
    // A filtered stretch is written whole, past itemSize too.
    if (outLength > 0) w.io->WriteUnpacked(out, outLength);
    w.producedCount += outLength;
    // The window moves on by the input length, while producedCount grew by the output length: 600
    // bytes filtered down to 500 advance them by 600 and 500.
    a = (start + length) & kLzWindowMask;
    size = (w.windowPos - a) & kLzWindowMask;
  }
  w.WriteStretch(a, w.windowPos);
  w.flushPos = w.windowPos;
}
