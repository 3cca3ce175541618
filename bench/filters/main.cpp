// Throughput of the standard filters as the decoder runs them (native
// loops behind their bytecode), each against two peers measured in the
// same run on the same stretch: memcpy of the stretch, the floor of any
// filter that writes its output, and for ByteDelta the same filter written
// as bytecode for the interpreter. Also the encoder's forward transforms.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pack/filter_bytecode.h"
#include "pack/filter_transforms.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "unpack/filter_vm.h"

namespace {

using Bytes = std::vector<u8>;
constexpr int kRounds = 100;  // stretches per timing
constexpr int kRuns = 5;      // best of

// Fn&& lets a Job be passed as an lvalue and called in place, so its out and length still hold the
// last call's result when the timing returns. Taken by value, the caller's Job would keep a null
// out and a zero length.
template <class Fn>
double BestMegabytesPerSecond(size_t bytes, Fn&& fn) {
  double best = 1e30;
  for (int run = 0; run < kRuns; run++) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; r++) fn();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  // best covers kRounds calls, hence the multiplication: 1,000,000 bytes with a best run of 0.05 s
  // gives 1e6 * 100 / 0.05 / 1e6 = 2000 MB/s.
  return static_cast<double>(bytes) * kRounds / best / 1e6;
}

// With smooth zero the bytes are noise from the middle bits of the generator. Otherwise they are a
// ramp that rises by one every smooth bytes, plus noise of 0 to 15 from the top four bits, which
// gives the delta and prediction filters neighbours that resemble each other.
Bytes Pseudo(size_t n, u32 seed, u32 smooth) {
  Bytes out(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245 + 12345;
    out[i] = static_cast<u8>(smooth ? (i / smooth + (seed >> 28)) : seed >> 16);
  }
  // 0xE8 is the x86 call opcode, planted so that the call filters find addresses to convert. The
  // bound leaves room for the four operand bytes after each one.
  for (size_t i = 0; i + 5 < n; i += 37) out[i] = 0xE8;
  return out;
}

// Bytecode for ByteDelta with the machine's own commands (opcode numbers
// and operand forms as the compiler reads them).
class BitWriter {
 public:
  // Writes the low n bits of v, highest first. New bytes start as zero, so only one bits need
  // setting: Put(5, 3) on a fresh writer makes byte 1 equal to 0xA0.
  void Put(u32 v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (bits / 8 >= bytes.size()) bytes.push_back(0);
      if (v >> i & 1) bytes[bits / 8] |= static_cast<u8>(0x80 >> bits % 8);
      bits++;
    }
  }
  // A two-bit selector gives the width that follows: 4, 8, 16 or 32 bits. 300 is written as
  // selector 2 and 16 bits, 18 bits in all.
  void Number(u32 v) {
    if (v < 16)
      Put(0, 2), Put(v, 4);
    else if (v < 256)
      Put(1, 2), Put(v, 8);
    else if (v < 0x10000)
      Put(2, 2), Put(v, 16);
    else
      Put(3, 2), Put(v, 32);
  }
  // The first bit tells the two lengths apart: opcodes below 8 start with 0 in their four bits,
  // while 8 becomes 32 (100000) and 18 becomes 42 (101010). byteField must be set just for
  // commands that carry a byte-mode bit, or all later bits shift.
  void Op(u32 op, bool byteField, bool byteMode = false) {
    if (op < 8)
      Put(op, 4);
    else
      Put(op + 24, 6);
    if (byteField) Put(byteMode, 1);
  }
  // The operand prefixes are 1 for a register, 00 for an immediate, 010 for memory through a
  // register and 0111 for an absolute address; none is the beginning of another.
  void Reg(u32 r) { Put(1, 1), Put(r, 3); }
  void Imm(u32 v) { Put(0, 2), Number(v); }
  void MemReg(u32 r) { Put(2, 3), Put(r, 3); }
  void Abs(u32 a) { Put(7, 4), Number(a); }
  // Fills the reserved first byte with the XOR of all the others, so it must come after the last
  // command.
  Bytes Finish() {
    u8 x = 0;
    for (size_t i = 1; i < bytes.size(); i++) x ^= bytes[i];
    bytes[0] = x;
    return bytes;
  }

 private:
  Bytes bytes = Bytes(1, 0);
  // Writing starts at bit 8, since byte 0 is kept for the checksum.
  size_t bits = 8;
};

// On entry r0 is the channel count and r4 the length N, as Job sets them. The input holds one
// channel after another; the output is interleaved from N to 2N. The numbers at the right are
// command indexes and serve as jump targets, so inserting a command means renumbering both.
Bytes InterpretedByteDelta() {
  enum { kMov = 0, kCmp = 1, kAdd = 2, kSub = 3, kInc = 6, kJmp = 8, kJae = 18 };
  BitWriter w;
  w.Put(0, 1);  // no static data
  auto two = [&](u32 op, auto a, auto b, bool byteMode = false) {
    w.Op(op, true, byteMode);
    a(), b();
  };
  auto R = [&](u32 r) { return [&w, r] { w.Reg(r); }; };
  auto I = [&](u32 v) { return [&w, v] { w.Imm(v); }; };
  // The target index is written with 256 added, so a jump to command 19 carries 275.
  auto jump = [&](u32 op, u32 target) {
    w.Op(op, false);
    w.Imm(256 + target);
  };
  two(
      kMov, [&] { w.Abs(kVmGlobalArea + kVmGlobalResultPos); }, R(4));  // 0
  two(kMov, R(6), R(4));                                                // 1: r6 = 2N
  two(kAdd, R(6), R(4));                                                // 2
  two(kMov, R(1), I(0));                                                // 3: source
  two(kMov, R(2), I(0));                                                // 4: channel
  two(kCmp, R(2), R(0));                                                // 5
  // 19 is one past the last command, so this leaves the program once each channel is done.
  jump(kJae, 19);                                                       // 6
  two(kMov, R(3), R(4));                                                // 7: destination
  two(kAdd, R(3), R(2));                                                // 8
  two(kMov, R(5), I(0));                                                // 9: prev
  two(kCmp, R(3), R(6));                                                // 10
  jump(kJae, 17);                                                       // 11
  // Byte mode keeps the difference modulo 256: a previous value of 3 minus a source byte of 5
  // gives 254.
  two(
      kSub, R(5), [&] { w.MemReg(1); }, true);  // 12
  two(
      kMov, [&] { w.MemReg(3); }, R(5), true);  // 13
  w.Op(kInc, true), w.Reg(1);                   // 14
  // Stepping by the channel count stays within one channel: with four, channel 1 writes N+1, N+5
  // and so on.
  two(kAdd, R(3), R(0));                        // 15
  jump(kJmp, 10);                               // 16
  w.Op(kInc, true), w.Reg(2);                   // 17
  jump(kJmp, 5);                                // 18
  return w.Finish();
}

struct Job {
  FilterVm* vm;
  VmProgram* program;
  const Bytes* input;
  u32 r0, r1;
  const u8* out = nullptr;
  u32 length = 0;
  void operator()() {
    const u32 n = static_cast<u32>(input->size());
    const u32 regs[7] = {r0, r1, 0, kVmGlobalArea, n, 0, 0};
    u8 global[kVmGlobalHeaderSize] = {};
    std::memcpy(global + kVmGlobalBlockLength, &n, 4);
    // Loaded again for each call, so that every run starts from the encoded bytes; the decode rate
    // therefore includes this copy.
    vm->LoadMemory(0, input->data(), n);
    out = vm->Run(program, regs, global, sizeof global, nullptr, 0, &length);
  }
};

}  // namespace

int main() {
  InstallReporting();
  FilterVm vm;
  vm.EnsureMemory();
  const u32 copyLimit = kVmCopyFilterLimit - 2;  // a multiple of 2 and 3 below the limit
  const u32 addrLimit = kVmAddrFilterLimit - 16;
  struct Case {
    const char* name;
    VmStandardFilter kind;
    u32 size, r0, r1, smooth;
  } cases[] = {
      {"CallAddr", kVmCallAddr, addrLimit, 0, 0, 0},
      {"CallJumpAddr", kVmCallJumpAddr, addrLimit, 0, 0, 0},
      {"Ia64Branch", kVmIa64Branch, addrLimit, 0, 0, 0},
      {"ByteDelta (4)", kVmByteDelta, copyLimit, 4, 0, 64},
      {"RgbPredict (row 3000)", kVmRgbPredict, copyLimit, 3003, 0, 64},
      {"AudioPredict (4)", kVmAudioPredict, copyLimit, 4, 0, 64},
      {"CaseRestore", kVmCaseRestore, 0x18000, 0, 0, 0},  // room for the escapes
  };
  std::printf(
      "Standard filters, one stretch per run as the decoder gives it; best of %d x %d stretches "
      "(MB = 10^6 bytes)\n",
      kRuns, kRounds);
  std::printf("  %-24s %10s %10s %8s %10s %10s\n", "filter", "decode", "memcpy", "ratio", "forward",
              "ratio");
  Bytes sink(kVmAddrFilterLimit);
  for (const Case& c : cases) {
    const Bytes original = Pseudo(c.size, c.size, c.smooth);
    const FilterPlan plan{0, c.size, c.kind, c.r0, c.r1};
    const Bytes encoded = ApplyForward(plan, original);
    const Bytes& code = StandardBytecode(c.kind);
    VmProgram* program = vm.Compile(code.data(), static_cast<u32>(code.size()));
    Job job{&vm, program, &encoded, c.r0, c.r1};
    const double decode = BestMegabytesPerSecond(original.size(), job);
    // This checks the last timed call. The length is compared first, so memcmp runs only on a
    // result of the full size.
    if (job.length != original.size() ||
        std::memcmp(job.out, original.data(), original.size()) != 0) {
      size_t k = 0;
      while (k < original.size() && job.out[k] == original[k]) k++;
      std::printf(
          "MISMATCH: %s does not give back its input (length %u, first difference at %zu)\n",
          c.name, job.length, k);
      return 1;
    }
    const double copy = BestMegabytesPerSecond(original.size(), [&] {
      std::memcpy(sink.data(), original.data(), original.size());
      // Tells the compiler that the copied bytes may be read, so it cannot drop a memcpy whose
      // result is otherwise unused.
      asm volatile("" ::"r"(sink.data()) : "memory");
    });
    const double forward = BestMegabytesPerSecond(original.size(), [&] {
      const Bytes out = ApplyForward(plan, original);
      asm volatile("" ::"r"(out.data()) : "memory");
    });
    std::printf("  %-24s %10.1f %10.1f %8.3f %10.1f %10.3f\n", c.name, decode, copy, decode / copy,
                forward, forward / copy);
    FilterVm::Release(program);
  }

  // ByteDelta interpreted against native on the same stretch.
  const Bytes original = Pseudo(copyLimit, 7, 64);
  const FilterPlan plan{0, copyLimit, kVmByteDelta, 4, 0};
  const Bytes encoded = ApplyForward(plan, original);
  const Bytes bytecode = InterpretedByteDelta();
  VmProgram* interpreted = vm.Compile(bytecode.data(), static_cast<u32>(bytecode.size()));
  const Bytes& code = StandardBytecode(kVmByteDelta);
  VmProgram* native = vm.Compile(code.data(), static_cast<u32>(code.size()));
  Job slow{&vm, interpreted, &encoded, 4, 0};
  Job fast{&vm, native, &encoded, 4, 0};
  const double interpretedRate = BestMegabytesPerSecond(original.size(), slow);
  // Compared before the native job runs on the same vm, while slow.out still belongs to the latest
  // run.
  const bool same = slow.length == original.size() &&
                    std::memcmp(slow.out, original.data(), original.size()) == 0;
  const double nativeRate = BestMegabytesPerSecond(original.size(), fast);
  if (!same) {
    std::printf("MISMATCH: the interpreted ByteDelta does not give back its input\n");
    return 1;
  }
  std::printf(
      "ByteDelta (4): interpreted %.1f MB/s, native %.1f MB/s; ratio native/interpreted %.1f\n",
      interpretedRate, nativeRate, nativeRate / interpretedRate);
  FilterVm::Release(interpreted);
  FilterVm::Release(native);
  return 0;
}
