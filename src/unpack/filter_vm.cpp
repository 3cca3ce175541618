// TEMPORARY: the machine's memory and a program that returns its input
// unchanged; the compiler, the interpreter and the standard filters replace
// this.
#include "unpack/filter_vm.h"

#include "platform/memory.h"
#include "ui/report.h"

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

u8* FilterVm::Run(VmProgram*, const u32*, const u8*, u32 globalSize, const u8*, u32, u32* outLength) {
  *outLength = 0;
  return globalSize >= kVmGlobalHeaderSize ? memory : nullptr;
}
