/*
 * Turns original bytes into the form a matching decoder filter restores. ApplyForward is the
 * entry: it checks the stretch against the plan, then hands it to the transform for its kind. The
 * two address transforms rewrite operands in place on a copy and keep the length; the others build
 * a new vector. Each predictor works from values the decoder will already have restored at that
 * point, and a broken precondition throws std::invalid_argument through Require.
 */
#include "pack/filter_transforms.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

// A little-endian field; 0 past the end of the data.
u32 Le32(std::span<const u8> d, u64 at) {
  if (at > d.size() || d.size() - at < 4) return 0;
  u32 v = 0;
  for (u32 i = 0; i < 4; i++) v |= static_cast<u32>(d[at + i]) << 8 * i;
  return v;
}

u32 Distance(i32 a, i32 b) { return static_cast<u32>(a > b ? a - b : b - a); }

void Require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

}  // namespace

void ForwardCallAddr(std::span<u8> data, u64 offset, bool jumpsToo) {
  const u64 n = data.size();
  if (n >= kVmAddrFilterLimit) return;  // the decoder leaves such a stretch alone
  Require(offset + n <= kCallFilterOffsetLimit, "call filter beyond 2 GiB into the item");
  for (u64 i = 0; i + 4 < n;) {
    const u8 b = data[i++];
    if (b != 0xE8 && !(jumpsToo && b == 0xE9)) continue;
    // i has already moved past the opcode, so o is the operand's position in the item.
    const i64 o = static_cast<i64>(i + offset);
    const i64 v = static_cast<i32>(Le32(data, i));
    i64 a = v;
    // Together the two cases permute the range -o..2^24-1, which is what makes them reversible:
    // the first lands in 0..2^24-1, the second in -o..-1, and values outside stay as they are.
    // With o = 100, an operand of 80 becomes 180 and one of 0xFFFFFF becomes -1.
    if (v >= -o && v < 0x1000000 - o)
      a = v + o;  // decoded by a - o
    else if (v >= 0x1000000 - o && v < 0x1000000)
      a = v - 0x1000000;  // by a + 2^24
    for (int k = 0; k < 4; k++) data[i + k] = static_cast<u8>(static_cast<u64>(a) >> 8 * k);
    i += 4;
  }
}

void ForwardIa64Branch(std::span<u8> data, u64 offset) {
  const u64 n = data.size();
  if (n >= kVmAddrFilterLimit) return;
  // Indexed by the low five bits of a bundle less 16; bit s of an entry says that slot s may hold
  // a branch.
  static const u8 kBranchSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  auto bits = [&](u64 at, u32 bit, u32 count) {
    return Le32(data, at + bit / 8) >> (bit % 8) & ((1u << count) - 1);
  };
  u32 f = static_cast<u32>(offset) >> 4;
  for (u64 i = 0; i + 21 < n; i += 16, f++) {
    const int t = (data[i] & 0x1F) - 16;
    if (t < 0) continue;
    for (u32 s = 0; s < 3; s++) {
      if (!(kBranchSlots[t] >> s & 1)) continue;
      // Slots are 41 bits wide after a 5-bit template. Slot 1 starts at bit 46, so its 20-bit
      // field starts at bit 59: byte 7, shifted by 3.
      const u32 b = 41 * s + 5;
      if (bits(i, b + 37, 4) != 5) continue;
      const u32 bit = b + 13;
      const u64 at = i + bit / 8;
      const u32 mask = 0xFFFFFu << (bit % 8);
      const u32 value = (bits(i, bit, 20) + f) & 0xFFFFF;
      const u32 word = (Le32(data, at) & ~mask) | (value << (bit % 8));
      for (int k = 0; k < 4; k++) data[at + k] = static_cast<u8>(word >> 8 * k);
    }
  }
}

std::vector<u8> ForwardByteDelta(std::span<const u8> data, u32 channels) {
  const u64 n = data.size();
  Require(n < kVmCopyFilterLimit, "delta stretch too long");
  Require(channels > 0 || n == 0, "delta without channels");
  std::vector<u8> out(n);
  u64 s = 0;
  for (u64 j = 0; j < channels && j < n; j++) {
    u8 prev = 0;
    for (u64 i = j; i < n; i += channels) {
      // Previous minus current: with two channels, 10 50 12 53 becomes 246 254 206 253.
      out[s++] = static_cast<u8>(prev - data[i]);
      prev = data[i];
    }
  }
  return out;
}

std::vector<u8> ForwardRgbPredict(std::span<const u8> data, u32 width, u32 greenStart) {
  const u64 n = data.size();
  Require(n < kVmCopyFilterLimit, "picture stretch too long");
  const u32 back = width - 3;
  Require(width > 3 && back % 3 == 0, "picture width must put the byte above in its own channel");
  std::vector<u8> d(data.begin(), data.end());
  // n >= 3 comes first because n - 2 would wrap. Green itself stays as it was, so it can be added
  // back to its neighbours.
  for (u64 i = greenStart; n >= 3 && i < n - 2; i += 3) {
    d[i] = static_cast<u8>(d[i] - d[i + 1]);
    d[i + 2] = static_cast<u8>(d[i + 2] - d[i + 1]);
  }
  std::vector<u8> out(n);
  u64 s = 0;
  for (u64 j = 0; j < 3 && j < n; j++) {
    i32 prev = 0;
    for (u64 i = j; i < n; i += 3) {
      i32 predicted = prev;
      if (i >= u64{back} + 3) {
        const i32 up = d[i - back], upLeft = d[i - back - 3];
        const i32 guess = prev + up - upLeft;
        // With left 10, above 20 and above-left 10 the guess is 20, so above wins. Ties go to
        // left, then above, and the decoder has to break them the same way.
        const u32 pa = Distance(guess, prev), pb = Distance(guess, up),
                  pc = Distance(guess, upLeft);
        if (pa <= pb && pa <= pc)
          predicted = prev;
        else if (pb <= pc)
          predicted = up;
        else
          predicted = upLeft;
      }
      out[s++] = static_cast<u8>(predicted - d[i]);
      prev = d[i];
    }
  }
  return out;
}

std::vector<u8> ForwardAudioPredict(std::span<const u8> data, u32 channels) {
  const u64 n = data.size();
  Require(n < kVmCopyFilterLimit, "audio stretch too long");
  Require(channels > 0 || n == 0, "audio without channels");
  std::vector<u8> out(n);
  u64 s = 0;
  for (u64 j = 0; j < channels && j < n; j++) {
    u32 prev = 0;
    i32 prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    std::array<u32, 7> dif{};
    u64 step = 0;
    for (u64 i = j; i < n; i += channels, step++) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      // Coefficients count in eighths, so prev is scaled by 8 too; unsigned arithmetic lets a
      // negative sum wrap before the mask.
      const u32 predicted = (8 * prev + static_cast<u32>(k1 * d1 + k2 * d2 + k3 * d3)) >> 3 & 0xFF;
      const u8 b = static_cast<u8>(predicted - data[i]);
      out[s++] = b;
      const u32 p = predicted - b;  // its low byte is data[i]
      prevDelta = static_cast<i8>(p - prev);
      prev = p;

      const i32 e = static_cast<i8>(b) * 8;
      // Each entry is the error, in eighths, that one step of one coefficient would have removed;
      // entry 0 stands for no change.
      const i32 against[7] = {0, d1, -d1, d2, -d2, d3, -d3};
      for (int k = 0; k < 7; k++) dif[k] += Distance(e, against[k]);
      // Adapts at steps 0, 32, 64 and so on. At step 0 the deltas are all zero, the sums tie and
      // min_element returns the first, so nothing changes.
      if (step % 32) continue;
      const int best = static_cast<int>(std::min_element(dif.begin(), dif.end()) - dif.begin());
      dif.fill(0);
      if (best == 0) continue;
      i32& coefficient = best <= 2 ? k1 : best <= 4 ? k2 : k3;
      if (best & 1) {
        if (coefficient >= -16) coefficient--;
      } else if (coefficient < 16) {
        coefficient++;
      }
    }
  }
  return out;
}

std::vector<u8> ForwardCaseRestore(std::span<const u8> data) {
  std::vector<u8> out;
  out.reserve(data.size() + data.size() / 8);
  for (u8 b : data) {
    if (b >= 'A' && b <= 'Z') {
      out.push_back(2);
      out.push_back(static_cast<u8>(b + 32));
    } else {
      out.push_back(b);
      if (b == 2) out.push_back(2);
    }
  }
  // The length depends on the letters met and can double, so it can be checked only after
  // escaping.
  Require(out.size() < kVmCopyFilterLimit, "case stretch too long once escaped");
  return out;
}

std::vector<u8> ApplyForward(const FilterPlan& plan, std::span<const u8> stretch) {
  Require(stretch.size() == plan.length, "stretch and plan differ in length");
  std::vector<u8> out(stretch.begin(), stretch.end());
  switch (plan.kind) {
    case kVmCallAddr:
    case kVmCallJumpAddr:
      Require(out.size() < kVmAddrFilterLimit, "code stretch too long");
      ForwardCallAddr(out, plan.start, plan.kind == kVmCallJumpAddr);
      return out;
    case kVmIa64Branch:
      Require(out.size() < kVmAddrFilterLimit, "code stretch too long");
      ForwardIa64Branch(out, plan.start);
      return out;
    case kVmByteDelta:
      return ForwardByteDelta(stretch, plan.r0);
    case kVmRgbPredict:
      return ForwardRgbPredict(stretch, plan.r0, plan.r1);
    case kVmAudioPredict:
      return ForwardAudioPredict(stretch, plan.r0);
    case kVmCaseRestore:
      return ForwardCaseRestore(stretch);
    default:
      throw std::invalid_argument("not a standard filter kind");
  }
}
