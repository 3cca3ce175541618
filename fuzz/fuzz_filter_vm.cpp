// The filter machine on any bytecode, registers and data. Input: byte 0
// chooses the program (bit 7 set: the standard bytecode of kind byte0 & 7,
// else the bytecode below), bytes 1..28 are R0..R6, bytes 29..30 the
// bytecode length L (little-endian), then L bytes of bytecode, and the rest
// is the stretch loaded at 0. Each program runs twice, as a later job
// would. Every result must lie inside the machine's memory, and nothing may
// read or write outside it (the sanitizers check that).
#include <cstdint>
#include <cstdlib>

#include "pack/filter_bytecode.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "unpack/filter_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstallReporting();
  if (size < 31) return 0;
  static FilterVm* vm = [] {
    FilterVm* v = new FilterVm;
    v->EnsureMemory();
    v->SetStepBudget(200000);  // endless programs end soon; the limit itself is a unit test
    return v;
  }();
  u32 regs[7];
  for (int r = 0; r < 7; r++)
    regs[r] = data[1 + 4 * r] | data[2 + 4 * r] << 8 | data[3 + 4 * r] << 16 |
              static_cast<u32>(data[4 + 4 * r]) << 24;
  u32 codeLength = data[29] | data[30] << 8;
  data += 31;
  size -= 31;
  if (codeLength > size) codeLength = static_cast<u32>(size);
  const u8* code = data;
  const u8 mode = data[-31];
  if (mode & 0x80) {
    const u32 kind = mode & 7;
    if (kind == 0) return 0;
    const std::vector<u8>& standard = StandardBytecode(static_cast<VmStandardFilter>(kind));
    code = standard.data();
    codeLength = static_cast<u32>(standard.size());
  } else {
    data += codeLength;
    size -= codeLength;
  }
  VmProgram* program = vm->Compile(code, codeLength);
  u8 global[kVmGlobalHeaderSize] = {};
  for (int r = 0; r < 7; r++)
    for (int k = 0; k < 4; k++) global[4 * r + k] = static_cast<u8>(regs[r] >> 8 * k);
  for (int k = 0; k < 4; k++) global[kVmGlobalBlockLength + k] = static_cast<u8>(regs[4] >> 8 * k);
  u32 staticSize;
  const u8* statics = FilterVm::StaticData(program, &staticSize);
  for (int round = 0; round < 2; round++) {
    vm->LoadMemory(0, data, static_cast<u32>(size));
    u32 length = 0;
    const u8* out = vm->Run(program, regs, global, sizeof global, statics, staticSize, &length);
    const u8* memory = vm->Memory();
    if (out < memory || out + length > memory + kVmMemorySize) __builtin_trap();
  }
  FilterVm::Release(program);
  return 0;
}
