// The standard filters: seven well-known filter programs, recognised by the
// length and CRC-32 of their bytecode and run as native loops instead of
// being interpreted. Each one works on the machine's memory with the
// stretch loaded at 0 and its length in R4.
#pragma once
#include "platform/types.h"

// The kind is the operand of the machine's standard-filter command.
enum VmStandardFilter : u8 {
  kVmNoStandardFilter = 0,
  kVmCallAddr = 1,      // x86 E8 call addresses; R6 = bytes produced before
  kVmCallJumpAddr = 2,  // x86 E8 and E9; R6 as above
  kVmIa64Branch = 3,    // IA-64 branch bundles; R6 as above
  kVmRgbPredict = 4,    // R0 = 3 + distance to the byte above, R1 = first green-corrected byte
  kVmAudioPredict = 5,  // R0 = interleaved byte channels
  kVmByteDelta = 6,     // R0 = interleaved byte channels
  kVmCaseRestore = 7,   // upper case from the 2-escape
};
constexpr u32 kVmStandardFilterCount = 7;

// How a standard bytecode is known: its length in bytes and the standard
// CRC-32 of all of them. The encoder builds bytecodes that match these.
struct VmStandardCode {
  u32 length;
  u32 crc;
  VmStandardFilter kind;
};
constexpr VmStandardCode kVmStandardCodes[kVmStandardFilterCount] = {
    {53, 0xAD576887, kVmCallAddr},    {57, 0x3CD7E57E, kVmCallJumpAddr},
    {120, 0x3769893F, kVmIa64Branch}, {29, 0x0E06077D, kVmByteDelta},
    {149, 0x1C2C5DC8, kVmRgbPredict}, {216, 0xBC85E701, kVmAudioPredict},
    {40, 0x46B9C560, kVmCaseRestore},
};

// Largest stretch each kind transforms; a longer one is left as it is (the
// address filters) or yields no defined result (the others), so an encoder
// never plans one.
constexpr u32 kVmAddrFilterLimit = 0x3C000;  // below the global area
constexpr u32 kVmCopyFilterLimit = 0x1E000;  // input and output both below it

// Runs filter kind over memory (kVmMemorySize + 4 bytes) with the machine's
// registers R0..R7; an unknown kind does nothing. Results follow the
// machine's header convention (kVmGlobalResultPos, kVmGlobalBlockLength).
void RunStandardFilter(u32 kind, u8* memory, const u32* regs);
