// The filter machine: a 32-bit register machine with 256 KiB of memory that
// runs the programs of filter blocks over stretches of decoded output. A
// program is compiled from its bytecode once and run for every job that
// uses it; the well-known programs, recognised by the length and CRC-32 of
// their bytecode, run as native code.
//
// The filter framework of the LZ decoder owns the programs and jobs; this
// machine owns its memory and the compiled command lists.
#pragma once
#include "platform/types.h"

constexpr u32 kVmMemorySize = 0x40000;  // addresses are taken modulo this
constexpr u32 kVmMemoryMask = kVmMemorySize - 1;
constexpr u32 kVmGlobalArea = 0x3C000;  // globalData, then staticData
constexpr u32 kVmGlobalAreaSize = 0x2000;
constexpr u32 kVmGlobalHeaderSize = 64;  // fixed header before user data
// Offsets in the global header (32-bit little-endian values).
constexpr u32 kVmGlobalBlockLength = 0x1C;  // in: stretch length; out: result length
constexpr u32 kVmGlobalResultPos = 0x20;    // out: memory position of the result
constexpr u32 kVmGlobalProducedLow = 0x24;
constexpr u32 kVmGlobalProducedHigh = 0x28;
constexpr u32 kVmGlobalRunCount = 0x2C;
constexpr u32 kVmStepBudget = 25000000;  // steps of one run before it fails

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "memory words are read natively");
// 32-bit access at any byte address of the machine's memory; the 4 bytes of
// slack make an access at kVmMemoryMask safe.
inline u32 VmRead32(const u8* p) {
  u32 v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline void VmWrite32(u8* p, u32 v) { __builtin_memcpy(p, &v, 4); }

// A compiled program: its command list and static data. Shared by every
// job that runs it; a program that once failed is turned into a lone
// return for good.
struct VmProgram;
struct VmCommand;
struct VmOperand;

class FilterVm {
 public:
  FilterVm();   // allocates nothing
  ~FilterVm();  // releases the memory
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  // Allocates the memory on first use; out of memory is fatal.
  void EnsureMemory();
  // kVmMemorySize bytes plus 4 of slack; null before EnsureMemory.
  u8* Memory() { return memory; }

  // A new program from length bytes of bytecode; never null (out of memory
  // is fatal). A bytecode that fails its check byte compiles to a lone
  // return; one with a standard filter's length and CRC-32 to that filter.
  // Commands are parsed from the first kBitBufferSize bytes at most, all a
  // filter block's parser holds.
  VmProgram* Compile(const u8* code, u32 length);
  static void Release(VmProgram* program);
  // The static data that came with the bytecode (may be empty).
  static const u8* StaticData(const VmProgram* program, u32* length);
  // The standard filter (VmStandardFilter) the program was recognised as,
  // or 0 for an interpreted one.
  static u32 StandardFilterOf(const VmProgram* program);

  // Steps a run may take before it fails (kVmStepBudget); the fuzzer
  // lowers it to keep endless programs short.
  void SetStepBudget(u32 steps) { stepBudget = steps; }

  // Copies min(length, kVmMemorySize - position) bytes of source to memory
  // at position; nothing when position >= kVmMemorySize or when source is
  // already that memory position.
  void LoadMemory(u32 position, const u8* source, u32 length);

  // Runs program over the stretch loaded at 0: R0..R6 from startRegs, R7 at
  // the top of memory, globalData (globalSize bytes) and then staticData
  // copied into the global area. Returns the result stretch inside memory
  // and its length in *outLength (both 0 when the header points outside).
  // The program is changed for its later jobs by writes to its immediates
  // and, once it runs out of steps, by becoming a lone return.
  u8* Run(VmProgram* program, const u32 startRegs[7], const u8* globalData, u32 globalSize,
          const u8* staticData, u32 staticSize, u32* outLength);

 private:
  // The reference of an operand for this step: a register, the operand's
  // own value field, or a byte of memory (address masked).
  u8* Locate(VmOperand* op);
  u8* Stack();  // memory at R7, masked
  // False when the step budget ran out.
  bool Execute(VmCommand* commands, u32 count);

  u32 regs[9];     // R0..R7; regs[8] stays 0, the base of absolute addresses
  u32 flags;       // C = 1, Z = 2, S = 0x80000000 (or any word pop flags loads)
  u32 stepBudget;  // at most 2^31 - 1
  u8* memory;      // kVmMemorySize + 4 bytes, owned; null until EnsureMemory
};
