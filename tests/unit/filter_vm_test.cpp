// The filter machine through its bytecode: a small assembler below writes
// programs in the compiler's bit format, runs them as the framework does and
// reads the results back from memory. The standard filters are checked on
// hand-worked cases here and by round trips in filter_transforms_test.cpp.
#include "unpack/filter_vm.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "crypto/crc32.h"
#include "unpack/standard_filters.h"

namespace {

using Bytes = std::vector<u8>;

// clang-format off
enum Op : u32 {
  kMov, kCmp, kAdd, kSub, kJz, kJnz, kInc, kDec,
  kJmp, kXor, kAnd, kOr, kTest, kJs, kJns, kJb,
  kJbe, kJa, kJae, kPush, kPop, kCall, kRet, kNot,
  kShl, kShr, kSar, kNeg, kPusha, kPopa, kPushf, kPopf,
  kMovzx, kMovsx, kXchg, kMul, kDiv, kAdc, kSbb, kPrint,
};
// clang-format on

// clang-format off
bool TakesByteMode(u32 op) {
  switch (op) {
    case kJz: case kJnz: case kJmp: case kJs: case kJns: case kJb: case kJbe: case kJa: case kJae:
    case kPush: case kPop: case kCall: case kRet: case kPusha: case kPopa: case kPushf: case kPopf:
    case kMovzx: case kMovsx: case kPrint:
      return false;
    default:
      return true;
  }
}
// clang-format on

struct Arg {
  enum Kind { kReg, kImm, kMem, kMemBase, kAbs } kind;
  u32 reg;
  u32 value;
};
Arg R(u32 n) { return {Arg::kReg, n, 0}; }
Arg I(u32 v) { return {Arg::kImm, 0, v}; }
Arg M(u32 reg) { return {Arg::kMem, reg, 0}; }
Arg MB(u32 reg, u32 base) { return {Arg::kMemBase, reg, base}; }
Arg A(u32 address) { return {Arg::kAbs, 0, address}; }
// An immediate jump target that the compiler turns into this command index.
Arg To(u32 index) { return I(256 + index); }

// Writes bytecode bit by bit, most significant first, after a check byte
// that Finish fills in.
class Assembler {
 public:
  Assembler() : bits(8) {}

  Assembler& Static(const Bytes& data) {
    Put(1, 1);
    Number(static_cast<u32>(data.size() - 1));
    for (u8 b : data) Put(b, 8);
    staticDone = true;
    return *this;
  }
  Assembler& Emit(u32 op, std::initializer_list<Arg> args = {}, bool byteMode = false) {
    if (!staticDone) {
      Put(0, 1);
      staticDone = true;
    }
    if (op < 8)
      Put(op, 4);
    else
      Put(op + 24, 6);
    if (TakesByteMode(op)) Put(byteMode, 1);
    for (const Arg& a : args) Operand(a, byteMode);
    return *this;
  }
  Assembler& B(u32 op, std::initializer_list<Arg> args) { return Emit(op, args, true); }

  // The bytecode with a valid check byte (or a wrong one).
  Bytes Finish(bool validCheck = true) const {
    Bytes out = bytes;
    if (out.empty()) out.push_back(0);
    u8 x = 0;
    for (usize i = 1; i < out.size(); i++) x ^= out[i];
    out[0] = validCheck ? x : static_cast<u8>(x ^ 0x5A);
    return out;
  }

  void Number(u32 v) {
    if (v < 16) {
      Put(0, 2), Put(v, 4);
    } else if (v < 256) {
      Put(1, 2), Put(v, 8);
    } else if (v >= 0xFFFFFF00) {
      Put(1, 2), Put(0, 4), Put(v & 0xFF, 8);
    } else if (v < 0x10000) {
      Put(2, 2), Put(v, 16);
    } else {
      Put(3, 2), Put(v, 32);
    }
  }
  void Put(u32 value, int count) {
    for (int i = count - 1; i >= 0; i--) {
      if (bits / 8 >= bytes.size()) bytes.push_back(0);
      if (value >> i & 1) bytes[bits / 8] |= static_cast<u8>(0x80 >> bits % 8);
      bits++;
    }
  }

 private:
  void Operand(const Arg& a, bool byteMode) {
    switch (a.kind) {
      case Arg::kReg:
        Put(1, 1), Put(a.reg, 3);
        break;
      case Arg::kImm:
        Put(0, 2);
        if (byteMode)
          Put(a.value, 8);
        else
          Number(a.value);
        break;
      case Arg::kMem:
        Put(2, 3), Put(a.reg, 3);
        break;
      case Arg::kMemBase:
        Put(6, 4), Put(a.reg, 3), Number(a.value);
        break;
      case Arg::kAbs:
        Put(7, 4), Number(a.value);
        break;
    }
  }

  Bytes bytes = Bytes(1, 0);
  usize bits;
  bool staticDone = false;
};

u32 Word(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
void SetWord(u8* p, u32 v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<u8>(v >> 8 * i);
}

// One machine and the framework's way of running a job on it.
class Machine {
 public:
  Machine() { vm.EnsureMemory(); }
  ~Machine() {
    for (VmProgram* p : programs) FilterVm::Release(p);
  }
  VmProgram* Compile(const Bytes& code) {
    programs.push_back(vm.Compile(code.data(), static_cast<u32>(code.size())));
    return programs.back();
  }
  // Loads data at 0 and runs with R4 = its length, R3 = the global area,
  // the given R0, R1, R6 and a 64-byte header plus user bytes.
  Bytes Job(VmProgram* program, const Bytes& data, u32 r0 = 0, u32 r1 = 0, u32 r6 = 0,
            const Bytes& user = {}) {
    u32 regs[7] = {r0, r1, 0, kVmGlobalArea, static_cast<u32>(data.size()), 0, r6};
    Bytes global(kVmGlobalHeaderSize + user.size());
    for (int i = 0; i < 7; i++) SetWord(&global[4 * i], regs[i]);
    SetWord(&global[kVmGlobalBlockLength], static_cast<u32>(data.size()));
    SetWord(&global[kVmGlobalProducedLow], r6);
    std::copy(user.begin(), user.end(), global.begin() + kVmGlobalHeaderSize);
    vm.LoadMemory(0, data.data(), static_cast<u32>(data.size()));
    u32 staticSize;
    const u8* statics = FilterVm::StaticData(program, &staticSize);
    u32 length = 0;
    const u8* out = vm.Run(program, regs, global.data(), static_cast<u32>(global.size()), statics,
                           staticSize, &length);
    resultPos = static_cast<u32>(out - vm.Memory());
    return Bytes(out, out + length);
  }
  Bytes Job(const Bytes& code, const Bytes& data) { return Job(Compile(code), data); }
  u32 At(u32 address) { return Word(vm.Memory() + address); }

  FilterVm vm;
  u32 resultPos = 0;

 private:
  std::vector<VmProgram*> programs;
};

const Bytes kData = {10, 20, 30, 40, 50, 60, 70, 80};

TEST(FilterVmCompile, WrongCheckBytePassesTheStretchThrough) {
  Machine m;
  Assembler a;
  a.Emit(kMov, {A(0), I(0x11111111)}).Emit(kMov, {A(kVmGlobalArea + kVmGlobalBlockLength), I(2)});
  EXPECT_EQ(m.Job(a.Finish(false), kData), kData);
  EXPECT_EQ(m.Job(a.Finish(true), kData), (Bytes{0x11, 0x11}));
  EXPECT_EQ(m.Job(Bytes{}, kData), kData);  // no bytes at all
}

TEST(FilterVmCompile, EmptyProgramReturnsItsStretch) {
  Machine m;
  EXPECT_EQ(m.Job(Assembler().Finish(), kData), kData);
  EXPECT_EQ(m.resultPos, 0u);
}

TEST(FilterVmCompile, StaticDataFollowsGlobalDataInTheGlobalArea) {
  Machine m;
  Assembler a;
  a.Static({0xAA, 0xBB, 0xCC});
  VmProgram* p = m.Compile(a.Finish());
  u32 size;
  const u8* statics = FilterVm::StaticData(p, &size);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(Bytes(statics, statics + 3), (Bytes{0xAA, 0xBB, 0xCC}));
  m.Job(p, kData, 0, 0, 0, Bytes{1, 2});
  const u8* area = m.vm.Memory() + kVmGlobalArea + kVmGlobalHeaderSize;
  EXPECT_EQ(Bytes(area, area + 5), (Bytes{1, 2, 0xAA, 0xBB, 0xCC}));
}

TEST(FilterVmCompile, StaticDataStopsAtTheEndOfTheCode) {
  Machine m;
  Assembler a;
  a.Put(1, 1);
  a.Number(200);  // 201 bytes announced, 2 present
  a.Put(0x12, 8), a.Put(0x34, 8);
  u32 size;
  FilterVm::StaticData(m.Compile(a.Finish()), &size);
  EXPECT_EQ(size, 3u);  // every byte begun below the end; the last one partly past it
}

// Every operand kind as destination and source; numbers in each width.
TEST(FilterVmCompile, OperandKinds) {
  Machine m;
  Assembler a;
  a.Emit(kMov, {R(1), I(0x100)})
      .Emit(kMov, {M(1), I(0x89ABCDEF)})      // [r1]
      .Emit(kMov, {MB(1, 8), I(0xFFFFFF85)})  // [r1 + 8], negative short form
      .Emit(kMov, {A(0x110), I(0x1234)})      // absolute
      .Emit(kMov, {R(2), A(0x100)})           // memory as source
      .Emit(kMov, {A(0x120), R(2)})
      .B(kMov, {A(0x130), I(0xFE)})  // byte immediate
      .Emit(kMov, {R(3), I(0xFFFFFFFF)})
      .Emit(kMov, {MB(3, 0x141), I(7)});  // address wraps: 0x140
  m.Job(a.Finish(), kData);
  EXPECT_EQ(m.At(0x100), 0x89ABCDEFu);
  EXPECT_EQ(m.At(0x108), 0xFFFFFF85u);
  EXPECT_EQ(m.At(0x110), 0x1234u);
  EXPECT_EQ(m.At(0x120), 0x89ABCDEFu);
  EXPECT_EQ(m.At(0x130), 0xFEu);
  EXPECT_EQ(m.At(0x140), 7u);
}

TEST(FilterVmCompile, WritesToAnImmediateChangeTheSharedCommand) {
  // The exchange stores r1 into its own immediate, so the next job of the
  // same program reads the stored value there.
  Machine m;
  Assembler a;
  a.Emit(kMov, {R(1), I(7)}).Emit(kXchg, {I(100), R(1)}).Emit(kMov, {A(0x200), R(1)});
  VmProgram* p = m.Compile(a.Finish());
  m.Job(p, kData);
  EXPECT_EQ(m.At(0x200), 100u);
  m.Job(p, kData);
  EXPECT_EQ(m.At(0x200), 7u);
}

struct AluCase {
  const char* name;
  u32 op;
  bool byteMode;
  u32 x, y, flagsIn;
  u32 result, flags;
};

// Each case runs: r0 = x; r1 = y; flags = flagsIn; op r0, r1 (one-operand
// ops take r0 only); then stores r0 and the flags.
TEST(FilterVmExecute, Operations) {
  const u32 C = 1, Z = 2, S = 0x80000000;
  const AluCase cases[] = {
      {"mov", kMov, false, 1, 0xDEADBEEF, C, 0xDEADBEEF, C},
      {"mov byte keeps the upper bits", kMov, true, 0x12345678, 0xAB, 0, 0x123456AB, 0},
      {"cmp equal", kCmp, false, 7, 7, 0, 7, Z},
      {"cmp below", kCmp, false, 3, 7, 0, 3, C | S},
      {"cmp above", kCmp, false, 7, 3, C, 7, 0},
      {"add", kAdd, false, 5, 6, 0, 11, 0},
      {"add carry", kAdd, false, 0xFFFFFFFF, 2, 0, 1, C},
      {"add to zero", kAdd, false, 0xFFFFFFFF, 1, 0, 0, Z},
      {"add byte is 32-bit inside", kAdd, true, 0xFF, 0x01, 0, 0x00, 0},
      {"sub", kSub, false, 5, 7, 0, 0xFFFFFFFE, C | S},
      {"inc", kInc, false, 0x7FFFFFFF, 0, C, 0x80000000, S},
      {"dec to zero", kDec, false, 1, 0, C, 0, Z},
      {"xor", kXor, false, 0xF0F0, 0xFF00, C, 0x0FF0, 0},
      {"and", kAnd, false, 0xF0F0, 0x0F0F, 0, 0, Z},
      {"or", kOr, false, 0x80000000, 1, 0, 0x80000001, S},
      {"test leaves op1", kTest, false, 6, 1, 0, 6, Z},
      {"not keeps flags", kNot, false, 0x0000FFFF, 0, C | Z, 0xFFFF0000, C | Z},
      {"not byte", kNot, true, 0x1234560F, 0, 0, 0x123456F0, 0},
      {"shl carry", kShl, false, 0xC0000001, 1, 0, 0x80000002, S | C},
      {"shl count modulo 32", kShl, false, 3, 33, 0, 6, 0},
      {"shl by 0 carries bit 0", kShl, false, 1, 0, 0, 1, C},
      {"shr carry", kShr, false, 0x3, 1, 0, 1, C},
      {"shr to zero", kShr, false, 0x1, 1, 0, 0, Z | C},
      {"sar", kSar, false, 0x80000004, 2, 0, 0xE0000001, S},
      {"sar carry is logical", kSar, false, 0x80000000, 32, 0, 0x80000000, S | C},
      {"neg", kNeg, false, 1, 0, 0, 0xFFFFFFFF, C | S},
      {"neg zero", kNeg, false, 0, 0, C, 0, Z},
      {"movzx", kMovzx, false, 0xFFFFFFFF, 0x1FF, C, 0xFF, C},
      {"movsx", kMovsx, false, 0, 0x180, 0, 0xFFFFFF80, 0},
      {"mul", kMul, false, 0x10001, 0x10001, Z, 0x00020001, Z},
      {"div", kDiv, false, 100, 7, 0, 14, 0},
      {"div by zero leaves op1", kDiv, false, 100, 0, 0, 100, 0},
      {"adc with carry", kAdc, false, 1, 2, C, 4, 0},
      {"adc wraps to itself", kAdc, false, 5, 0xFFFFFFFF, C, 5, C},
      {"adc to zero", kAdc, false, 0xFFFFFFFF, 0, C, 0, Z},
      {"sbb with borrow", kSbb, false, 5, 2, C, 2, 0},
      {"sbb wraps to itself", kSbb, false, 5, 0xFFFFFFFF, C, 5, C},
      {"sbb below", kSbb, false, 0, 0, C, 0xFFFFFFFF, C | S},
      {"print", kPrint, false, 9, 0, C, 9, C},
  };
  for (const AluCase& t : cases) {
    SCOPED_TRACE(t.name);
    Machine m;
    Assembler a;
    a.Emit(kMov, {R(0), I(t.x)}).Emit(kMov, {R(1), I(t.y)});
    a.Emit(kPush, {I(t.flagsIn)}).Emit(kPopf);
    switch (t.op) {
      case kInc:
      case kDec:
      case kNot:
      case kNeg:
        a.Emit(t.op, {R(0)}, t.byteMode);
        break;
      case kPrint:
        a.Emit(t.op);
        break;
      default:
        a.Emit(t.op, {R(0), R(1)}, t.byteMode);
    }
    a.Emit(kMov, {A(0x100), R(0)}).Emit(kPushf).Emit(kPop, {A(0x104)});
    m.Job(a.Finish(), kData);
    EXPECT_EQ(m.At(0x100), t.result);
    EXPECT_EQ(m.At(0x104), t.flags);
  }
}

TEST(FilterVmExecute, ByteModeOnMemoryTouchesOneByte) {
  Machine m;
  Assembler a;
  a.Emit(kMov, {A(0x100), I(0x112233FF)})
      .B(kAdd, {A(0x100), I(1)})
      .Emit(kPushf)
      .Emit(kPop, {A(0x104)})
      .Emit(kMov, {R(0), I(0x101)})
      .B(kXchg, {M(0), A(0x100)});  // swaps bytes 0x101 and 0x100
  m.Job(a.Finish(), kData);
  EXPECT_EQ(m.At(0x100), 0x11220033u);
  EXPECT_EQ(m.At(0x104), 0u);  // the 32-bit sum 0x100 is neither zero nor a carry
}

TEST(FilterVmExecute, ConditionalJumps) {
  const u32 C = 1, Z = 2, S = 0x80000000;
  struct Case {
    u32 op, flags;
    bool taken;
  } cases[] = {
      {kJz, Z, true},      {kJz, 0, false}, {kJnz, 0, true},  {kJnz, Z, false}, {kJs, S, true},
      {kJs, C | Z, false}, {kJns, C, true}, {kJns, S, false}, {kJb, C, true},   {kJb, Z | S, false},
      {kJbe, Z, true},     {kJbe, C, true}, {kJbe, S, false}, {kJa, S, true},   {kJa, C, false},
      {kJa, Z, false},     {kJae, Z, true}, {kJae, C, false}, {kJmp, 0, true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << "op " << t.op << " flags " << t.flags);
    Machine m;
    Assembler a;
    a.Emit(kPush, {I(t.flags)})         // 0
        .Emit(kPopf)                    // 1
        .Emit(t.op, {To(5)})            // 2
        .Emit(kMov, {A(0x100), I(1)})   // 3
        .Emit(kRet)                     // 4
        .Emit(kMov, {A(0x100), I(2)});  // 5
    m.Job(a.Finish(), kData);
    EXPECT_EQ(m.At(0x100), t.taken ? 2u : 1u);
  }
}

// Jumps to every kind of immediate target: a command at index K jumps with
// raw value t; the ladders around it count how far from their end the jump
// landed.
TEST(FilterVmCompile, ImmediateJumpTargets) {
  constexpr u32 K = 140, End = 300;  // the appended return is command End
  struct Case {
    u32 raw, target;
  } cases[] = {
      {1, K + 1},     {7, K + 7},     {8, K - 8},   {9, K - 7},   {16, K + 8},
      {135, K + 127}, {136, K - 128}, {255, K - 9}, {256 + 3, 3}, {256 + 290, 290},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.raw);
    Machine m;
    Assembler a;
    a.Emit(kJmp, {To(K)});                                       // 0
    for (u32 i = 1; i < K - 2; i++) a.Emit(kInc, {R(1)});        // 1 .. K-3
    a.Emit(kMov, {A(0x100), R(1)}).Emit(kRet);                   // K-2, K-1
    a.Emit(kJmp, {I(t.raw)});                                    // K
    for (u32 i = K + 1; i < End - 1; i++) a.Emit(kInc, {R(2)});  // K+1 .. End-2
    a.Emit(kMov, {A(0x104), R(2)});                              // End-1
    m.Job(a.Finish(), kData);
    if (t.target < K)
      EXPECT_EQ(m.At(0x100), K - 2 - t.target);
    else
      EXPECT_EQ(m.At(0x104), End - 1 - t.target);
  }
}

TEST(FilterVmExecute, JumpBeyondTheProgramEndsItSuccessfully) {
  Machine m;
  Assembler a;
  a.Emit(kMov, {A(kVmGlobalArea + kVmGlobalBlockLength), I(3)})
      .Emit(kMov, {R(0), I(1000)})
      .Emit(kJmp, {R(0)})
      .Emit(kMov, {A(kVmGlobalArea + kVmGlobalBlockLength), I(5)});
  VmProgram* p = m.Compile(a.Finish());
  EXPECT_EQ(m.Job(p, kData).size(), 3u);
  EXPECT_EQ(m.Job(p, kData).size(), 3u);  // not disabled
}

TEST(FilterVmExecute, StackOperations) {
  Machine m;
  Assembler a;
  a.Emit(kMov, {R(0), I(0xA0)})
      .Emit(kMov, {R(5), I(0xA5)})
      .Emit(kMov, {R(7), I(0x30000)})
      .Emit(kPusha)  // 3
      .Emit(kMov, {A(0x100), R(7)})
      .Emit(kMov, {R(0), I(0)})
      .Emit(kMov, {R(5), I(0)})
      .Emit(kMov, {R(7), I(0x1234)})
      .Emit(kMov, {R(7), I(0x30000 - 32)})
      .Emit(kPopa)  // R7 comes back from the stack
      .Emit(kMov, {A(0x104), R(0)})
      .Emit(kMov, {A(0x108), R(5)})
      .Emit(kMov, {A(0x10C), R(7)})
      .Emit(kCall, {To(17)})         // 13
      .Emit(kMov, {A(0x114), R(7)})  // 14: back from the call
      .Emit(kMov, {R(7), I(0x40000)})
      .Emit(kRet)              // 16: ends the program
      .Emit(kPop, {A(0x110)})  // 17: the return address, 14
      .Emit(kPush, {A(0x110)})
      .Emit(kRet);
  m.Job(a.Finish(), kData);
  EXPECT_EQ(m.At(0x100), 0x30000u - 32);
  EXPECT_EQ(m.At(0x104), 0xA0u);
  EXPECT_EQ(m.At(0x108), 0xA5u);
  EXPECT_EQ(m.At(0x10C), 0x30000u);
  EXPECT_EQ(m.At(0x110), 14u);
  EXPECT_EQ(m.At(0x114), 0x30000u);
}

TEST(FilterVmExecute, StackAddressesWrapInsideMemory) {
  Machine m;
  Assembler a;
  a.Emit(kMov, {R(7), I(2)})
      .Emit(kPush, {I(0x55667788)})
      .Emit(kPusha)
      .Emit(kMov, {R(7), I(0x40000)});
  m.Job(a.Finish(), kData);  // stores at 0x3FFFE and below 0x40000: inside
  EXPECT_EQ(m.vm.Memory()[0x3FFFE], 0x88);
  EXPECT_EQ(m.vm.Memory()[0x3FFFF], 0x77);
  EXPECT_EQ(m.vm.Memory()[kVmMemorySize], 0x66);  // the word runs into the slack
  EXPECT_EQ(m.vm.Memory()[0], kData[0]);
}

// A loop of n rounds of "dec r0; jnz" after one extra step: the budget
// runs out at the taken jump that brings it to 0.
TEST(FilterVmExecute, StepBudgetEndsAndDisablesTheProgram) {
  struct Case {
    u32 rounds;
    bool fails;
  } cases[] = {{12499999, false}, {12500000, true}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.rounds);
    Machine m;
    Assembler a;
    a.Emit(kMov, {A(0x100), I(1)})  // 0
        .Emit(kMov, {R(0), I(t.rounds)})
        .Emit(kDec, {R(0)})  // 2
        .Emit(kJnz, {To(2)})
        .Emit(kMov, {A(0x104), I(1)});
    VmProgram* p = m.Compile(a.Finish());
    m.Job(p, kData);
    EXPECT_EQ(m.At(0x104), t.fails ? 0u : 1u);
    SetWord(m.vm.Memory() + 0x100, 0);
    m.Job(p, kData);
    EXPECT_EQ(m.At(0x100), t.fails ? 0u : 1u);  // a failed program does nothing again
  }
}

TEST(FilterVmExecute, EndlessLoopStops) {
  Machine m;
  Assembler a;
  a.Emit(kJmp, {To(0)});
  EXPECT_EQ(m.Job(a.Finish(), kData), kData);
}

TEST(FilterVmRun, ResultComesFromTheHeader) {
  struct Case {
    u32 position, length;
    u32 wantPosition, wantLength;
  } cases[] = {
      {0x100, 16, 0x100, 16},
      {0x3FFF0, 15, 0x3FFF0, 15},
      {0x3FFF0, 16, 0, 0},                       // reaches the end of memory
      {0x40000 + 0x200, 0x40000 + 4, 0x200, 4},  // both taken modulo the memory
  };
  for (const Case& t : cases) {
    Machine m;
    Assembler a;
    a.Emit(kMov, {A(kVmGlobalArea + kVmGlobalResultPos), I(t.position)})
        .Emit(kMov, {A(kVmGlobalArea + kVmGlobalBlockLength), I(t.length)});
    EXPECT_EQ(m.Job(a.Finish(), kData).size(), t.wantLength);
    EXPECT_EQ(m.resultPos, t.wantPosition);
  }
}

TEST(FilterVmRun, RegistersAndGlobalAreaAreLoaded) {
  Machine m;
  Assembler a;
  for (u32 r = 0; r < 8; r++) a.Emit(kMov, {A(0x100 + 4 * r), R(r)});
  a.Emit(kMov, {R(0), I(kVmGlobalArea + kVmGlobalHeaderSize)}).Emit(kMovzx, {R(1), M(0)});
  a.Emit(kMov, {A(0x120), R(1)});
  const Bytes data(1000, 1);
  m.Job(m.Compile(a.Finish()), data, 11, 22, 66, Bytes{0x99});
  EXPECT_EQ(m.At(0x100), 11u);
  EXPECT_EQ(m.At(0x104), 22u);
  EXPECT_EQ(m.At(0x10C), kVmGlobalArea);
  EXPECT_EQ(m.At(0x110), 1000u);
  EXPECT_EQ(m.At(0x118), 66u);
  EXPECT_EQ(m.At(0x11C), kVmMemorySize);
  EXPECT_EQ(m.At(0x120), 0x99u);
}

TEST(FilterVmRun, GlobalDataIsCutToTheGlobalArea) {
  Machine m;
  VmProgram* p = m.Compile(Assembler().Finish());
  const Bytes global(kVmGlobalAreaSize + 100, 0x77);
  const Bytes statics(10, 0x88);
  u32 regs[7] = {};
  u32 length;
  SetWord(m.vm.Memory() + kVmGlobalArea + kVmGlobalAreaSize, 0x12345678);
  m.vm.Run(p, regs, global.data(), static_cast<u32>(global.size()), statics.data(), 10, &length);
  EXPECT_EQ(m.At(kVmGlobalArea + kVmGlobalAreaSize), 0x12345678u);
}

TEST(FilterVm, LoadMemoryStaysInside) {
  Machine m;
  const Bytes data(64, 0xEE);
  m.vm.LoadMemory(kVmMemorySize - 8, data.data(), 64);
  EXPECT_EQ(m.vm.Memory()[kVmMemorySize - 1], 0xEE);
  EXPECT_EQ(m.vm.Memory()[kVmMemorySize], 0);  // slack untouched
  m.vm.LoadMemory(kVmMemorySize, data.data(), 64);
  m.vm.LoadMemory(8, m.vm.Memory() + 8, 100);  // already in place
}

// --- Standard filters, with the program recognised from its code --------

// The filters run directly on memory here; their recognition from the
// bytecode is tested with the encoder's standard codes.
class StandardFilter : public testing::Test {
 protected:
  StandardFilter() { vm.EnsureMemory(); }
  Bytes Apply(u32 kind, const Bytes& data, u32 r0 = 0, u32 r1 = 0, u32 r6 = 0,
              u32* position = nullptr) {
    vm.LoadMemory(0, data.data(), static_cast<u32>(data.size()));
    u8* mem = vm.Memory();
    SetWord(mem + kVmGlobalArea + kVmGlobalResultPos, 0);
    SetWord(mem + kVmGlobalArea + kVmGlobalBlockLength, static_cast<u32>(data.size()));
    const u32 regs[8] = {r0, r1,           0, kVmGlobalArea, static_cast<u32>(data.size()), 0,
                         r6, kVmMemorySize};
    RunStandardFilter(kind, mem, regs);
    const u32 p = Word(mem + kVmGlobalArea + kVmGlobalResultPos);
    const u32 l = Word(mem + kVmGlobalArea + kVmGlobalBlockLength);
    if (position) *position = p;
    return Bytes(mem + p, mem + p + l);
  }
  FilterVm vm;
};

TEST_F(StandardFilter, CallAddrTurnsAbsoluteAddressesRelative) {
  Bytes data(16, 0x90);
  data[0] = 0xE8, data[1] = data[2] = data[3] = data[4] = 0;
  Bytes out = Apply(kVmCallAddr, data);
  EXPECT_EQ(Word(&out[1]), 0xFFFFFFFFu);  // address 0 minus offset 1

  // A negative address within reach is pushed up by 2^24; one out of reach
  // and one at 2^24 or above stay; E9 is left to CallJumpAddr.
  Bytes more(32, 0x90);
  more[0] = 0xE8, SetWord(&more[1], static_cast<u32>(-5));     // offset 1 + 100 >= 5
  more[5] = 0xE8, SetWord(&more[6], static_cast<u32>(-1000));  // beyond the start
  more[10] = 0xE8, SetWord(&more[11], 0x1000000);
  more[15] = 0xE9, SetWord(&more[16], 0x500);
  out = Apply(kVmCallAddr, more, 0, 0, 100);
  EXPECT_EQ(Word(&out[1]), 0x1000000u - 5);
  EXPECT_EQ(Word(&out[6]), static_cast<u32>(-1000));
  EXPECT_EQ(Word(&out[11]), 0x1000000u);
  EXPECT_EQ(Word(&out[16]), 0x500u);
  out = Apply(kVmCallJumpAddr, more, 0, 0, 100);
  EXPECT_EQ(Word(&out[16]), 0x500u - 116);
}

TEST_F(StandardFilter, CallAddrLeavesTheLastFourBytesAndShortStretches) {
  Bytes data = {0x90, 0xE8, 1, 2, 3, 0};  // E8 at N - 5: examined
  EXPECT_EQ(Word(&Apply(kVmCallAddr, data)[2]), 0x030201u - 2);
  data = {0xE8, 1, 0, 0, 0, 0xE8, 1, 2, 3};  // second E8 too close to the end
  EXPECT_EQ(Apply(kVmCallAddr, data), (Bytes{0xE8, 0, 0, 0, 0, 0xE8, 1, 2, 3}));
  EXPECT_EQ(Apply(kVmCallAddr, Bytes{0xE8, 0, 0, 0}), (Bytes{0xE8, 0, 0, 0}));
}

TEST_F(StandardFilter, Ia64BranchRebasesTheBranchSlots) {
  // Template 0x10: only slot 2 (bits 87..127) can branch. Opcode field at
  // bit 124 = 5, immediate at bit 100.
  Bytes data(32, 0);
  data[0] = 0x10;
  auto setBits = [&](u32 bit, u32 count, u32 v) {
    for (u32 k = 0; k < count; k++)
      if (v >> k & 1) data[(bit + k) / 8] |= static_cast<u8>(1 << (bit + k) % 8);
  };
  auto getBits = [](const Bytes& d, u32 bit, u32 count) {
    u32 v = 0;
    for (u32 k = 0; k < count; k++)
      v |= static_cast<u32>(d[(bit + k) / 8] >> (bit + k) % 8 & 1) << k;
    return v;
  };
  setBits(124, 4, 5);
  setBits(100, 20, 0x00010);
  setBits(59, 20, 0x77777);  // slot 1 with a branch opcode, not in this template
  setBits(83, 4, 5);
  Bytes out = Apply(kVmIa64Branch, data, 0, 0, 0x30);  // bundle number 3
  EXPECT_EQ(getBits(out, 100, 20), 0x0000Du);
  EXPECT_EQ(getBits(out, 124, 4), 5u);
  EXPECT_EQ(getBits(out, 59, 20), 0x77777u);
  Bytes wrap = Apply(kVmIa64Branch, data, 0, 0, 0x200);  // 0x10 - 0x20 wraps in 20 bits
  EXPECT_EQ(getBits(wrap, 100, 20), 0xFFFF0u);
  data.resize(21);  // the bundle needs 22 bytes of stretch
  EXPECT_EQ(Apply(kVmIa64Branch, data, 0, 0, 0x30), data);
}

TEST_F(StandardFilter, ByteDeltaPerChannel) {
  u32 position;
  EXPECT_EQ(Apply(kVmByteDelta, {1, 2, 3, 4}, 2, 0, 0, &position), (Bytes{0xFF, 0xFD, 0xFD, 0xF9}));
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(Apply(kVmByteDelta, {1, 1, 1}, 1), (Bytes{0xFF, 0xFE, 0xFD}));
  EXPECT_EQ(Apply(kVmByteDelta, {5, 6}, 0xFFFFFFFF), (Bytes{0xFB, 0xFA}));  // one byte per channel
}

TEST_F(StandardFilter, RgbPredictPaethAndGreen) {
  // Width register 9: "up" lies 6 back, "up-left" 9 back. The source is
  // channel after channel: its first four bytes are channel 0, output
  // positions 0, 3, 6, 9; only position 9 (u = 3) has bytes above.
  Bytes data(12, 0);
  data[0] = 0x100 - 10;
  data[1] = 0x100 - 20;
  data[2] = 0x100 - 5;
  data[3] = 0x100 - 7;
  u32 position;
  Bytes out = Apply(kVmRgbPredict, data, 9, 99, 0, &position);  // green pass starts past the end
  EXPECT_EQ(position, 12u);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[3], 30);
  EXPECT_EQ(out[6], 35);
  // guess = 35 + 30 - 10 = 55: pa = 20, pb = 25, pc = 45 -> prev (35); + 7
  EXPECT_EQ(out[9], 42);
  // Green (channel 1) becomes 3, 3 and is added to its neighbours.
  Bytes green = Apply(kVmRgbPredict, Bytes{0, 0, 0x100 - 3, 0, 0, 0}, 100, 0);
  EXPECT_EQ(green, (Bytes{3, 3, 3, 3, 3, 3}));
}

// The choice among left (prev), above (up) and above-left, at position 9
// with R0 = 9: up is D[3], above-left D[0], prev D[6]; a zero source byte
// makes D[9] the prediction itself.
TEST_F(StandardFilter, RgbPredictChoosesTheNearestNeighbour) {
  const struct {
    u8 upLeft, up, prev, predicted;
  } cases[] = {
      {10, 30, 35, 35},  // guess 55: prev nearest
      {10, 30, 12, 30},  // guess 32: up nearest
      {20, 10, 30, 20},  // guess 20: above-left exact
      {30, 40, 10, 10},  // guess 20: prev and above-left tie, prev wins
      {30, 10, 40, 10},  // guess 20: up and above-left tie, up wins
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << int(t.upLeft) << " " << int(t.up) << " " << int(t.prev));
    Bytes data(12, 0);
    data[0] = static_cast<u8>(-t.upLeft);
    data[1] = static_cast<u8>(t.upLeft - t.up);
    data[2] = static_cast<u8>(t.up - t.prev);
    EXPECT_EQ(Apply(kVmRgbPredict, data, 9, 99)[9], t.predicted);
  }
}

TEST_F(StandardFilter, AudioPredictFirstSteps) {
  // With all coefficients 0 the prediction is the previous sample.
  EXPECT_EQ(Apply(kVmAudioPredict, {0xF6, 0xFB, 0}, 1), (Bytes{10, 15, 15}));
  EXPECT_EQ(Apply(kVmAudioPredict, {0xF6, 0xFB, 0}, 3), (Bytes{10, 5, 0}));
}

TEST_F(StandardFilter, CaseRestore) {
  u32 position;
  EXPECT_EQ(Apply(kVmCaseRestore, {0x61, 0x02, 0x62, 0x02, 0x02}, 0, 0, 0, &position),
            (Bytes{0x61, 0x42, 0x02}));
  EXPECT_EQ(position, 5u);
  EXPECT_EQ(Apply(kVmCaseRestore, {0x61, 0x02}), (Bytes{0x61, 0x02}));  // a lone 2 at the end
}

TEST_F(StandardFilter, LongStretchesAreLeftAlone) {
  const Bytes big(kVmCopyFilterLimit, 0x33);
  for (u32 kind : {kVmByteDelta, kVmRgbPredict, kVmAudioPredict}) {
    u32 position;
    Apply(kind, big, 3, 0, 0, &position);
    EXPECT_EQ(position, kVmCopyFilterLimit);
  }
  u32 position;
  EXPECT_EQ(Apply(kVmCaseRestore, big, 0, 0, 0, &position), big);
  EXPECT_EQ(position, 0u);
  const Bytes code(kVmAddrFilterLimit, 0xE8);
  for (u32 kind : {kVmCallAddr, kVmCallJumpAddr, kVmIa64Branch}) EXPECT_EQ(Apply(kind, code), code);
}

TEST_F(StandardFilter, HostileRegistersStayInMemory) {
  const Bytes data(0x1000, 0x80);
  for (u32 r0 : {0u, 1u, 2u, 3u, 0x80000000u, 0xFFFFFFFFu})
    for (u32 r1 : {0u, 1u, 0xFFFFFFFFu})
      for (u32 kind = 0; kind <= 9; kind++) Apply(kind, data, r0, r1, 0xFFFFFFFF);
}

}  // namespace
