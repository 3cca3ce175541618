/*
 * Undoes the built-in transforms on the n bytes at the start of mem. RunStandardFilter takes the
 * length from regs[4] and picks a routine by kind. The two address routines work in place; the
 * others write their output from mem + n and leave its position, and for case restore also its
 * length, in the global area.
 */
#include "unpack/standard_filters.h"

#include "unpack/filter_vm.h"

// Every loop below reads and writes only below 2 * kVmCopyFilterLimit or
// kVmAddrFilterLimit + 4, whatever the registers say: the length checks come
// first, channel counts are cut to the length, and the picture's look-back
// is masked into memory.
namespace {

// Turns absolute call targets back into relative ones: operand 0x1000 with offset 0x105 becomes
// 0xEFB, and a negative one no further below zero than offset gains 16 MiB. The operand is skipped
// even if unchanged, so its bytes are not taken for opcodes.
void CallAddr(u8* mem, u32 n, u32 produced, bool jumpsToo) {
  if (n >= kVmAddrFilterLimit) return;
  const u8 opcodeMask = jumpsToo ? 0xFE : 0xFF;  // E9 differs from E8 in bit 0
  for (u32 i = 0; i + 4 < n;) {
    if ((mem[i++] & opcodeMask) != 0xE8) continue;
    const u32 offset = i + produced;
    const u32 a = VmRead32(mem + i);
    if (static_cast<i32>(a) < 0) {
      if (static_cast<i32>(a + offset) >= 0) VmWrite32(mem + i, a + 0x1000000);
    } else if (a < 0x1000000) {
      VmWrite32(mem + i, a - offset);
    }
    i += 4;
  }
}

// Works on a single 32-bit read, so bit % 8 + count must not exceed 32.
u32 GetBits(const u8* bundle, u32 bit, u32 count) {
  return VmRead32(bundle + bit / 8) >> (bit % 8) & ((1u << count) - 1);
}

void SetBits(u8* bundle, u32 bit, u32 count, u32 value) {
  u8* p = bundle + bit / 8;
  const u32 mask = ((1u << count) - 1) << (bit % 8);
  VmWrite32(p, (VmRead32(p) & ~mask) | (value << (bit % 8) & mask));
}

void Ia64Branch(u8* mem, u32 n, u32 produced) {
  if (n >= kVmAddrFilterLimit) return;
  // Slots holding a branch, by bundle template 16..31 (bit s = slot s).
  static const u8 kBranchSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  u32 f = produced >> 4;  // bundle number
  // The last slot's 4-bit test starts at bit 124 and reads bytes 15..18, beyond the 16-byte
  // bundle, hence the margin.
  for (u32 i = 0; i + 21 < n; i += 16, f++) {
    u8* bundle = mem + i;
    const i32 t = (bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    const u32 slots = kBranchSlots[t];
    for (u32 s = 0; s < 3; s++) {
      if (!(slots >> s & 1)) continue;
      const u32 b = 41 * s + 5;
      if (GetBits(bundle, b + 37, 4) == 5)
        SetBits(bundle, b + 13, 20, (GetBits(bundle, b + 13, 20) - f) & 0xFFFFF);
    }
  }
}

// The input holds the channels one after another and the output interleaves them: with n 6 and 2
// channels, bytes 0..2 go to 6, 8 and 10. Zero channels do nothing.
void ByteDelta(u8* mem, u32 n, u32 channels) {
  if (channels > n) channels = n;
  const u8* src = mem;
  for (u32 j = 0; j < channels; j++) {
    u8 prev = 0;
    for (u32 d = n + j; d < 2 * n; d += channels) mem[d] = prev = static_cast<u8>(prev - *src++);
  }
}

// |a - b| without a branch: the predictors' choices depend on the data.
u32 Distance(i32 a, i32 b) {
  const i32 d = a - b;
  const i32 sign = d >> 31;
  return static_cast<u32>((d ^ sign) - sign);
}

void RgbPredict(u8* mem, u32 n, u32 width, u32 greenStart) {
  const u32 back = width - 3;  // distance to the "up" byte
  u8* out = mem + n;
  const u8* src = mem;
  for (u32 j = 0; j < 3; j++) {
    i32 prev = 0;
    for (u32 i = j; i < n; i += 3) {
      i32 predicted = prev;
      const i32 u = static_cast<i32>(i - back);
      if (u >= 3) {
        const i32 up = mem[(n + static_cast<u32>(u)) & kVmMemoryMask];
        const i32 upLeft = mem[(n + static_cast<u32>(u) - 3) & kVmMemoryMask];
        // For prev 100, up 110 and upLeft 105 the guess is 105, so upLeft wins. Ties go to prev,
        // then to up.
        const i32 guess = prev + up - upLeft;
        const u32 pa = Distance(guess, prev), pb = Distance(guess, up),
                  pc = Distance(guess, upLeft);
        const i32 other = pb <= pc ? up : upLeft;
        predicted = pa <= pb && pa <= pc ? prev : other;
      }
      prev = static_cast<u8>(predicted - *src++);
      out[i] = static_cast<u8>(prev);
    }
  }
  // Runs after all three planes, since the predictions need the bytes without green added. The
  // test n >= 3 keeps n - 2 from wrapping.
  for (u32 i = greenStart; n >= 3 && i < n - 2; i += 3) {
    const u8 g = out[i + 1];
    out[i] = static_cast<u8>(out[i] + g);
    out[i + 2] = static_cast<u8>(out[i + 2] + g);
  }
}

void AudioPredict(u8* mem, u32 n, u32 channels) {
  if (channels > n) channels = n;
  u8* out = mem + n;
  const u8* src = mem;
  for (u32 j = 0; j < channels; j++) {
    u32 prev = 0;
    i32 prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    u32 dif[7] = {};
    for (u32 i = j, step = 0; i < n; i += channels, step++) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      u32 p = (8 * prev + static_cast<u32>(k1 * d1 + k2 * d2 + k3 * d3)) >> 3 & 0xFF;
      const u8 b = *src++;
      p -= b;
      out[i] = static_cast<u8>(p);
      prevDelta = static_cast<i8>(p - prev);
      prev = p;

      // The input byte in eighths, the scale of the coefficients. dif[0] sums the error as it
      // stands, the other entries what it would be with one coefficient a step lower or higher.
      const i32 e = static_cast<i8>(b) * 8;
      dif[0] += Distance(e, 0);
      dif[1] += Distance(e, d1);
      dif[2] += Distance(e, -d1);
      dif[3] += Distance(e, d2);
      dif[4] += Distance(e, -d2);
      dif[5] += Distance(e, d3);
      dif[6] += Distance(e, -d3);
      // One coefficient at most changes every 32 samples. At step 0 the deltas are all 0, so best
      // stays 0.
      if (step % 32) continue;
      u32 best = 0;
      for (u32 k = 1; k < 7; k++)
        if (dif[k] < dif[best]) best = k;
      for (u32& d : dif) d = 0;
      // Odd entries lower a coefficient, even ones raise it, within -17..16.
      if (best == 0) continue;
      i32* coefficient = best <= 2 ? &k1 : best <= 4 ? &k2 : &k3;
      if (best & 1) {
        if (*coefficient >= -16) --*coefficient;
      } else if (*coefficient < 16) {
        ++*coefficient;
      }
    }
  }
}

// A byte 2 marks the next one to be lowered by 32: 02 61 in hex gives 41. The pair 02 02 yields a
// single 2, and a 2 at the very end is kept.
void CaseRestore(u8* mem, u32 n) {
  u32 src = 0, dst = n;
  while (src < n) {
    u8 b = mem[src++];
    if (b == 2 && src < n) {
      b = mem[src++];
      if (b != 2) b = static_cast<u8>(b - 32);
    }
    mem[dst++] = b;
  }
  VmWrite32(mem + kVmGlobalArea + kVmGlobalBlockLength, dst - n);
}

}  // namespace

void RunStandardFilter(u32 kind, u8* mem, const u32* regs) {
  const u32 n = regs[4];
  switch (kind) {
    case kVmCallAddr:
    case kVmCallJumpAddr:
      CallAddr(mem, n, regs[6], kind == kVmCallJumpAddr);
      return;
    case kVmIa64Branch:
      Ia64Branch(mem, n, regs[6]);
      return;
    case kVmCaseRestore:
      if (n >= kVmCopyFilterLimit) return;
      CaseRestore(mem, n);
      break;
    case kVmByteDelta:
    case kVmRgbPredict:
    case kVmAudioPredict:
      // Stored before the length test, so it is set even when nothing is decoded; case restore
      // sets it only after a run.
      VmWrite32(mem + kVmGlobalArea + kVmGlobalResultPos, n);
      if (n >= kVmCopyFilterLimit) return;
      if (kind == kVmByteDelta)
        ByteDelta(mem, n, regs[0]);
      else if (kind == kVmRgbPredict)
        RgbPredict(mem, n, regs[0], regs[1]);
      else
        AudioPredict(mem, n, regs[0]);
      return;
    default:
      return;
  }
  VmWrite32(mem + kVmGlobalArea + kVmGlobalResultPos, n);
}
