// TEMPORARY: the machine's memory and programs that return their input
// unchanged; the compiler, the interpreter and the standard filters replace
// this.
#include "unpack/filter_vm.h"

#include "platform/memory.h"
#include "ui/report.h"

namespace {
u32 ReadLe32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
}  // namespace

struct VmProgram {
  u32 unused;
};

FilterVm::FilterVm() : memory(nullptr) {}

FilterVm::~FilterVm() { MemFree(memory); }

void FilterVm::EnsureMemory() {
  if (memory) return;
  memory = static_cast<u8*>(MemAlloc(kVmMemorySize + 4));
  if (!memory) ReportMemoryError();
  MemFill(memory, 0, kVmMemorySize + 4);
}

VmProgram* FilterVm::Compile(const u8*, u32) {
  VmProgram* program = static_cast<VmProgram*>(MemAlloc(sizeof(VmProgram)));
  if (!program) ReportMemoryError();
  return program;
}

void FilterVm::Release(VmProgram* program) { MemFree(program); }

const u8* FilterVm::StaticData(const VmProgram*, u32* length) {
  *length = 0;
  return nullptr;
}

void FilterVm::LoadMemory(u32 position, const u8* source, u32 length) {
  if (position >= kVmMemorySize || source == memory + position) return;
  if (length > kVmMemorySize - position) length = kVmMemorySize - position;
  MemMove(memory + position, source, length);
}

// Only the framing of a run: the global area is loaded and the result is
// read back from its header, so a job returns its stretch unchanged.
u8* FilterVm::Run(VmProgram*, const u32*, const u8* globalData, u32 globalSize, const u8* staticData,
                  u32 staticSize, u32* outLength) {
  u32 global = globalSize < kVmGlobalAreaSize ? globalSize : kVmGlobalAreaSize;
  MemCopy(memory + kVmGlobalArea, globalData, global);
  u32 room = kVmGlobalAreaSize - global;
  MemCopy(memory + kVmGlobalArea + global, staticData, staticSize < room ? staticSize : room);
  const u8* header = memory + kVmGlobalArea;
  u32 position = ReadLe32(header + kVmGlobalResultPos) & kVmMemoryMask;
  u32 length = ReadLe32(header + kVmGlobalBlockLength) & kVmMemoryMask;
  if (position + length >= kVmMemorySize) position = length = 0;
  *outLength = length;
  return memory + position;
}
