/*
 * Turns filter bytecode into command lists and interprets them on a small register machine.
 * Compile tests the check byte, replaces known bytecode with one native filter command, and
 * otherwise decodes operands and jump targets once, so that Execute works on ready structs. Run
 * sets up registers and the global area, calls Execute, then reads the result's place from the
 * header, which the program may have changed. EnsureMemory has to come first, then LoadMemory,
 * then Run. Memory is not cleared between runs, so bytes left by one job can be seen by the next.
 */
#include "unpack/filter_vm.h"

#include "crypto/crc32.h"
#include "platform/memory.h"
#include "ui/report.h"
#include "unpack/bit_reader.h"
#include "unpack/standard_filters.h"

namespace {

// clang-format off
enum VmOpcode : u8 {
  // The order is the encoding: ParseCommands casts decoded numbers to these values and uses them
  // to index kOpcodeTraits. The first eight have 4-bit codes, the other decoded ones 6-bit codes.
  kMov, kCmp, kAdd, kSub, kJz, kJnz, kInc, kDec,
  kJmp, kXor, kAnd, kOr, kTest, kJs, kJns, kJb,
  kJbe, kJa, kJae, kPush, kPop, kCall, kRet, kNot,
  kShl, kShr, kSar, kNeg, kPusha, kPopa, kPushf, kPopf,
  kMovzx, kMovsx, kXchg, kMul, kDiv, kAdc, kSbb, kPrint,
  kStandard,  // built in: never decoded from bytecode
};
// clang-format on

// Per opcode 0..39: operand count (bits 0-1), byte mode allowed, immediate
// target converted to a command index.
constexpr u8 kTwo = 2, kOne = 1, kByte = 4, kJump = 8;
// clang-format off
const u8 kOpcodeTraits[40] = {
    kTwo | kByte, kTwo | kByte, kTwo | kByte, kTwo | kByte, kOne | kJump, kOne | kJump, kOne | kByte,
    kOne | kByte, kOne | kJump, kTwo | kByte, kTwo | kByte, kTwo | kByte, kTwo | kByte, kOne | kJump,
    kOne | kJump, kOne | kJump, kOne | kJump, kOne | kJump, kOne | kJump, kOne, kOne,
    kOne | kJump, 0, kOne | kByte, kTwo | kByte, kTwo | kByte, kTwo | kByte, kOne | kByte,
    0, 0, 0, 0, kTwo, kTwo, kTwo | kByte, kTwo | kByte,
    kTwo | kByte, kTwo | kByte, kTwo | kByte, 0,
};
// clang-format on

constexpr u32 kFlagC = 1, kFlagZ = 2, kFlagS = 0x80000000;

// kOperandNone has to stay 0: commands start out zeroed, and an operand the parser does not fill
// must read as this kind.
enum : u8 { kOperandNone, kOperandRegister, kOperandImmediate, kOperandMemory };

// The register that memory operands without one use: always 0.
constexpr u8 kNoRegister = 8;

// Zero gives kFlagZ alone, 0x80000001 gives kFlagS, and 5 gives no flag. Carry is left clear for
// the caller to add.
u32 FlagsOf(u32 r) { return r ? r & kFlagS : kFlagZ; }

u32 Get(const u8* ref, bool byteMode) { return byteMode ? *ref : VmRead32(ref); }

// A byte store keeps the upper three bytes: putting 0x12 into a register holding 0xAABBCCDD gives
// 0xAABBCC12, as the reference addresses the low byte.
void Put(u8* ref, bool byteMode, u32 v) {
  if (byteMode)
    *ref = static_cast<u8>(v);
  else
    VmWrite32(ref, v);
}

}  // namespace

struct VmOperand {
  u8 kind;
  u8 reg;     // 0..7, or kNoRegister for an absolute address
  u32 value;  // immediate; the reference of operands without a register or memory
  u32 base;   // memory operands: added to the register, then masked
};

struct VmCommand {
  u8 opcode;    // VmOpcode
  u8 byteMode;  // 0 or 1
  VmOperand op[2];
};

struct VmProgram {
  VmCommand* commands;  // count entries, the last one a return
  u32 count;
  u8* staticData;  // staticSize bytes, or null
  u32 staticSize;
};

// The fuzz build ends endless programs sooner: at the full budget one such
// filter would take seconds under its sanitizers.
#ifdef TOLVEX_FUZZ_VM_STEPS
constexpr u32 kStartBudget = TOLVEX_FUZZ_VM_STEPS;
#else
constexpr u32 kStartBudget = kVmStepBudget;
#endif

FilterVm::FilterVm() : regs(), flags(0), stepBudget(kStartBudget), memory(nullptr) {}

FilterVm::~FilterVm() { MemFree(memory); }

void FilterVm::EnsureMemory() {
  if (memory) return;
  memory = static_cast<u8*>(MemAlloc(kVmMemorySize + 4));
  if (!memory) ReportMemoryError();
  MemFill(memory, 0, kVmMemorySize + 4);
}

namespace {

// Callers rely on the zeros: operands, byte modes and memory bases that the parser leaves unset
// have to read as 0.
void* AllocZeroed(usize bytes) {
  void* p = MemAlloc(bytes);
  if (!p) ReportMemoryError();
  MemFill(p, 0, bytes);
  return p;
}

// The leading bits choose the form: 1 is a register, 00 an immediate, 010 a register address, 0110
// a register plus base, 0111 a base alone. For example, leading bits 1011 mean register 3 and take
// 4 bits.
void ReadOperand(BitReader& in, VmOperand* op, bool byteMode) {
  const u32 v = in.PeekBits();
  if (v & 0x8000) {
    op->kind = kOperandRegister;
    op->reg = v >> 12 & 7;
    in.SkipBits(4);
  } else if (!(v & 0x4000)) {
    op->kind = kOperandImmediate;
    if (byteMode) {
      op->value = v >> 6 & 0xFF;
      in.SkipBits(10);
    } else {
      in.SkipBits(2);
      op->value = in.ReadNumber();
    }
  } else {
    op->kind = kOperandMemory;
    if (!(v & 0x2000)) {
      op->reg = v >> 10 & 7;
      in.SkipBits(6);
    } else {
      if (!(v & 0x1000)) {
        op->reg = v >> 9 & 7;
        in.SkipBits(7);
      } else {
        op->reg = kNoRegister;
        in.SkipBits(4);
      }
      op->base = in.ReadNumber();
    }
  }
}

// Parses bytecode after the check byte into commands (room for capacity,
// one kept for the closing return) and the static data; returns the count.
u32 ParseCommands(BitReader& in, u32 end, VmCommand* commands, u32 capacity, VmProgram* program) {
  in.SkipBits(8);
  const bool hasStatic = in.PeekBits() >> 15;
  in.SkipBits(1);
  if (hasStatic) {
    const u32 wanted = in.ReadNumber() + 1;  // 0 after the wrap of 0xFFFFFFFF
    // Capping by the code length keeps a huge stated size from causing a huge allocation. The loop
    // can still stop earlier when input runs out, and size then holds what was really read.
    const u32 room = wanted < end ? wanted : end;
    if (room) program->staticData = static_cast<u8*>(AllocZeroed(room));
    u32 size = 0;
    while (size < room && static_cast<u32>(in.bytePos) < end) {
      program->staticData[size++] = static_cast<u8>(in.PeekBits() >> 8);
      in.SkipBits(8);
    }
    program->staticSize = size;
  }
  u32 count = 0;
  while (static_cast<u32>(in.bytePos) < end && count + 1 < capacity) {
    VmCommand* c = commands + count;
    const u32 v = in.PeekBits();
    if (v & 0x8000) {
      // A leading 1 means a 6-bit code of 32..63, mapped to opcodes 8..39; a leading 0 means a
      // 4-bit code of 0..7. Neither can index past kOpcodeTraits.
      c->opcode = static_cast<u8>((v >> 10) - 24);
      in.SkipBits(6);
    } else {
      c->opcode = static_cast<u8>(v >> 12);
      in.SkipBits(4);
    }
    const u8 traits = kOpcodeTraits[c->opcode];
    if (traits & kByte) {
      c->byteMode = in.PeekBits() >> 15;
      in.SkipBits(1);
    }
    for (u32 k = 0; k < (traits & 3u); k++) ReadOperand(in, &c->op[k], c->byteMode);
    VmOperand& target = c->op[0];
    // Only immediate targets are converted; a target in a register or memory is taken at run time
    // as a command index.
    if ((traits & kJump) && target.kind == kOperandImmediate) {
      u32 t = target.value;
      // Values from 256 up are absolute indexes plus 256. Smaller ones are distances from this
      // jump: 0..7 stand for themselves, 8..15 for -8..-1, 16..135 for 8..127, and 136..255 for
      // -128..-9. So 10 in command 20 becomes 10 - 16 + 20 = 14.
      if (t >= 256) {
        t -= 256;
      } else {
        if (t >= 136)
          t -= 264;
        else if (t >= 16)
          t -= 8;
        else if (t >= 8)
          t -= 16;
        // The sum is unsigned, so a distance reaching before command 0 wraps to a huge index,
        // which Execute treats as the end of the program.
        t += count;
      }
      target.value = t;
    }
    count++;
  }
  return count;
}

}  // namespace

VmProgram* FilterVm::Compile(const u8* code, u32 length) {
  VmProgram* program = static_cast<VmProgram*>(AllocZeroed(sizeof(VmProgram)));
  u8 check = 0;
  for (u32 i = 1; i < length; i++) check ^= code[i];
  // The first byte must equal the XOR of all the others. The length test comes first so that empty
  // code is not read.
  if (length == 0 || check != code[0]) {
    program->commands = static_cast<VmCommand*>(AllocZeroed(sizeof(VmCommand)));
    program->commands[0].opcode = kRet;
    program->count = 1;
    return program;
  }

  const u32 crc = Crc32Update(0xFFFFFFFF, code, length) ^ 0xFFFFFFFF;
  for (const VmStandardCode& standard : kVmStandardCodes) {
    if (standard.length != length || standard.crc != crc) continue;
    VmCommand* c = static_cast<VmCommand*>(AllocZeroed(2 * sizeof(VmCommand)));
    c[0].opcode = kStandard;
    c[0].op[0].kind = kOperandImmediate;
    // The filter number travels as operand 0, where Execute picks it up as x.
    c[0].op[0].value = standard.kind;
    c[1].opcode = kRet;
    program->commands = c;
    program->count = 2;
    return program;
  }

  // The reader holds at most kBitBufferSize bytes; longer code reads as
  // zeros there, so it is cut. Every command takes 6 bits or more.
  const u32 end = length < static_cast<u32>(kBitBufferSize) ? length : kBitBufferSize;
  // The 2 covers the division's remainder and the closing return: 4 bytes are 32 bits, in which 6
  // commands can begin, and 32 / 6 + 2 = 7 leaves one entry over.
  const u32 capacity = end * 8 / 6 + 2;
  VmCommand* commands = static_cast<VmCommand*>(AllocZeroed(capacity * sizeof(VmCommand)));
  BitReader in;
  in.Load(code, length);
  u32 count = ParseCommands(in, end, commands, capacity, program);
  commands[count++].opcode = kRet;  // zeroed: no operands
  // Shrinking only saves memory, so on failure the larger block is kept and the program still
  // works.
  void* shrunk = MemResize(commands, count * sizeof(VmCommand));
  program->commands = shrunk ? static_cast<VmCommand*>(shrunk) : commands;
  program->count = count;
  return program;
}

void FilterVm::Release(VmProgram* program) {
  if (!program) return;
  MemFree(program->commands);
  MemFree(program->staticData);
  MemFree(program);
}

const u8* FilterVm::StaticData(const VmProgram* program, u32* length) {
  *length = program->staticSize;
  return program->staticData;
}

u32 FilterVm::StandardFilterOf(const VmProgram* program) {
  const VmCommand& first = program->commands[0];
  return first.opcode == kStandard ? first.op[0].value : 0;
}

// MemMove is needed because source may lie in this same memory, as when one filter's result is fed
// to the next.
void FilterVm::LoadMemory(u32 position, const u8* source, u32 length) {
  if (position >= kVmMemorySize || source == memory + position) return;
  if (length > kVmMemorySize - position) length = kVmMemorySize - position;
  if (length) MemMove(memory + position, source, length);
}

// An immediate yields the address of its own value field, so a command that writes to it changes
// the program for later steps and runs. Unused operands land there too, which lets Execute read
// both operands without checking.
u8* FilterVm::Locate(VmOperand* op) {
  if (op->kind == kOperandRegister) return reinterpret_cast<u8*>(&regs[op->reg]);
  if (op->kind == kOperandMemory) return memory + ((regs[op->reg] + op->base) & kVmMemoryMask);
  return reinterpret_cast<u8*>(&op->value);
}

u8* FilterVm::Stack() { return memory + (regs[7] & kVmMemoryMask); }

// One step per command; a taken jump checks its target and the budget.
// The last command is a return, so ip stays below count.
bool FilterVm::Execute(VmCommand* commands, u32 count) {
  // Signed, because steps without a taken jump lower it unchecked and may carry it below zero.
  i32 budget = static_cast<i32>(stepBudget);
  u32 ip = 0;
  // An alias of R7, so a program that writes R7 moves its stack.
  u32& sp = regs[7];
  for (;;) {
    VmCommand* c = commands + ip;
    u8* a = Locate(&c->op[0]);
    u8* b = Locate(&c->op[1]);
    const bool bm = c->byteMode;
    const u32 x = Get(a, bm), y = Get(b, bm);
    u32 r, carry;
    bool taken = false;
    u32 target = x;
    switch (c->opcode) {
      case kMov:
        Put(a, bm, y);
        break;
      case kCmp:
      case kSub:
        r = x - y;
        // The result exceeds x exactly when the subtraction borrowed: 3 - 5 gives 0xFFFFFFFE,
        // which sets carry and sign, while 5 - 5 sets only zero.
        flags = r ? (r > x) | (r & kFlagS) : kFlagZ;
        if (c->opcode == kSub) Put(a, bm, r);
        break;
      case kAdd:
        r = x + y;
        flags = r ? (r < x) | (r & kFlagS) : kFlagZ;
        Put(a, bm, r);
        break;
      case kInc:
      case kDec:
        r = c->opcode == kInc ? x + 1 : x - 1;
        Put(a, bm, r);
        flags = FlagsOf(r);
        break;
      case kXor:
      case kAnd:
      case kOr:
        r = c->opcode == kXor ? x ^ y : c->opcode == kAnd ? x & y : x | y;
        Put(a, bm, r);
        flags = FlagsOf(r);
        break;
      case kTest:
        flags = FlagsOf(x & y);
        break;
      case kJz:
        taken = flags & kFlagZ;
        break;
      case kJnz:
        taken = !(flags & kFlagZ);
        break;
      case kJmp:
        taken = true;
        break;
      case kJs:
        taken = flags & kFlagS;
        break;
      case kJns:
        taken = !(flags & kFlagS);
        break;
      case kJb:
        taken = flags & kFlagC;
        break;
      case kJbe:
        taken = flags & (kFlagC | kFlagZ);
        break;
      case kJa:
        taken = !(flags & (kFlagC | kFlagZ));
        break;
      case kJae:
        taken = !(flags & kFlagC);
        break;
      case kPush:  // op1 is read after the decrement: push R7 stores the new R7
        sp -= 4;
        VmWrite32(Stack(), VmRead32(a));
        break;
      case kPop:
        // The store precedes the increment, so popping into R7 leaves the loaded value plus 4.
        Put(a, false, VmRead32(Stack()));
        sp += 4;
        break;
      case kCall:
        sp -= 4;
        VmWrite32(Stack(), ip + 1);
        taken = true;
        break;
      case kRet:
        // Run starts R7 at kVmMemorySize, so a return with nothing pushed ends the program; after
        // a call R7 is 4 lower and the pushed index is used.
        if (sp >= kVmMemorySize) return true;
        target = VmRead32(Stack());
        sp += 4;
        taken = true;
        break;
      case kNot:
        Put(a, bm, ~x);
        break;
      case kShl:
        r = x << (y & 31);
        // Carry is the last bit shifted out: 0x80000001 shifted left by 1 gives 2 with carry set.
        flags = FlagsOf(r) | (x << ((y - 1) & 31) >> 31);
        Put(a, bm, r);
        break;
      case kShr:
      case kSar:
        r = c->opcode == kShr ? x >> (y & 31) : static_cast<u32>(static_cast<i32>(x) >> (y & 31));
        flags = FlagsOf(r) | (x >> ((y - 1) & 31) & kFlagC);
        Put(a, bm, r);
        break;
      case kNeg:
        r = 0 - x;
        flags = r ? kFlagC | (r & kFlagS) : kFlagZ;
        Put(a, bm, r);
        break;
      case kPusha:
        for (u32 i = 0; i < 8; i++)
          VmWrite32(memory + ((sp - 4 * (i + 1)) & kVmMemoryMask), regs[i]);
        // Lowered after the loop, so that the saved R7 is the value from before the push.
        sp -= 32;
        break;
      case kPopa: {
        // The first pass overwrites R7, through which sp reads, so the address is kept in p. The
        // restored R7 also undoes the decrement of 32.
        const u32 p = sp;
        for (u32 i = 0; i < 8; i++) regs[7 - i] = VmRead32(memory + ((p + 4 * i) & kVmMemoryMask));
        break;
      }
      case kPushf:
        sp -= 4;
        VmWrite32(Stack(), flags);
        break;
      case kPopf:
        flags = VmRead32(Stack());
        sp += 4;
        break;
      case kMovzx:
        Put(a, false, *b);
        break;
      case kMovsx:
        Put(a, false, static_cast<u32>(static_cast<i8>(*b)));
        break;
      case kXchg:
        Put(a, bm, y);
        Put(b, bm, x);
        break;
      case kMul:
        Put(a, bm, x * y);
        break;
      case kDiv:
        // Division by zero leaves the target as it was, and division changes no flags.
        if (y) Put(a, bm, x / y);
        break;
      case kAdc:
        carry = flags & kFlagC;
        r = x + y + carry;
        // With a carry coming in, r == x means y was 0xFFFFFFFF and the sum wrapped: 5 +
        // 0xFFFFFFFF + 1 is 5 again, with carry.
        flags = r ? (r < x || (r == x && carry)) | (r & kFlagS) : kFlagZ;
        Put(a, bm, r);
        break;
      case kSbb:
        carry = flags & kFlagC;
        r = x - y - carry;
        flags = r ? (r > x || (r == x && carry)) | (r & kFlagS) : kFlagZ;
        Put(a, bm, r);
        break;
      case kStandard:
        RunStandardFilter(x, memory, regs);
        break;
      default:  // kPrint
        break;
    }
    if (taken) {
      // Leaving the list counts as a normal end, not as a failure.
      if (target >= count) return true;
      if (--budget <= 0) return false;
      ip = target;
    } else {
      // No check is needed here: without a taken jump ip only moves towards the closing return, so
      // fewer than count steps pass between two checks.
      budget--;
      ip++;
    }
  }
}

u8* FilterVm::Run(VmProgram* program, const u32 startRegs[7], const u8* globalData, u32 globalSize,
                  const u8* staticData, u32 staticSize, u32* outLength) {
  for (u32 i = 0; i < 7; i++) regs[i] = startRegs[i];
  regs[7] = kVmMemorySize;
  regs[kNoRegister] = 0;
  flags = 0;
  // Global data take precedence and static data get what is left of the area. It ends at 0x3E000,
  // below the stack's starting point at 0x40000.
  const u32 global = globalSize < kVmGlobalAreaSize ? globalSize : kVmGlobalAreaSize;
  if (global) MemCopy(memory + kVmGlobalArea, globalData, global);
  const u32 room = kVmGlobalAreaSize - global;
  const u32 statics = staticSize < room ? staticSize : room;
  if (statics) MemCopy(memory + kVmGlobalArea + global, staticData, statics);

  // A failed program does nothing in all its later jobs.
  if (!Execute(program->commands, program->count)) {
    // One return at the front is enough, since R7 starts at the top and Execute then stops at
    // once. Later jobs take their result from the header as supplied.
    MemFill(program->commands, 0, sizeof(VmCommand));
    program->commands[0].opcode = kRet;
  }

  const u8* header = memory + kVmGlobalArea;
  u32 position = VmRead32(header + kVmGlobalResultPos) & kVmMemoryMask;
  u32 length = VmRead32(header + kVmGlobalBlockLength) & kVmMemoryMask;
  // Both values are below kVmMemorySize after masking, so the sum cannot overflow. A result that
  // would end exactly at the top of memory is refused as well.
  if (position + length >= kVmMemorySize) position = length = 0;
  *outLength = length;
  return memory + position;
}
