#include "pack/table_block.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/lz_codes.h"
#include "pack/huffman_builder.h"

namespace {

struct Step {
  u8 symbol;
  u8 extraBits;
  u8 extra;
};

// The bit-length symbols for the lengths. Runs of at least `minRun` equal
// lengths become run symbols; in delta form a length equal to its base
// costs a 0 anyway, so longer runs pay there.
std::vector<Step> Plan(const u8* lengths, const u8* base, u32 minRun) {
  std::vector<Step> steps;
  for (u32 i = 0; i < kLzTableLengths;) {
    u32 run = 1;
    while (i + run < kLzTableLengths && lengths[i + run] == lengths[i]) run++;
    if (lengths[i] == 0 && run >= kLzRunShortMin && run >= minRun) {
      u32 n = run < kLzRunLongMin ? run : std::min<u32>(run, kLzRunLongMin + 127);
      if (n < kLzRunLongMin)
        steps.push_back(
            {static_cast<u8>(kLzCodeZeros), kLzRunShortBits, static_cast<u8>(n - kLzRunShortMin)});
      else
        steps.push_back({static_cast<u8>(kLzCodeZerosLong), kLzRunLongBits,
                         static_cast<u8>(n - kLzRunLongMin)});
      i += n;
      continue;
    }
    u8 value = static_cast<u8>((lengths[i] - base[i]) & 15);
    steps.push_back({value, 0, 0});
    i++;
    // Then repeats of this length.
    u32 rest = run - 1;
    while (rest >= kLzRunShortMin && rest + 1 >= minRun) {
      u32 n = rest < kLzRunLongMin ? std::min<u32>(rest, kLzRunShortMin + 7)
                                   : std::min<u32>(rest, kLzRunLongMin + 127);
      if (n < kLzRunLongMin)
        steps.push_back(
            {static_cast<u8>(kLzCodeRepeat), kLzRunShortBits, static_cast<u8>(n - kLzRunShortMin)});
      else
        steps.push_back({static_cast<u8>(kLzCodeRepeatLong), kLzRunLongBits,
                         static_cast<u8>(n - kLzRunLongMin)});
      i += n;
      rest -= n;
    }
    for (; rest > 0; rest--, i++)
      steps.push_back({static_cast<u8>((lengths[i] - base[i]) & 15), 0, 0});
  }
  return steps;
}

// The 20 bit-length code lengths as 4-bit fields, zero runs escaped.
template <typename Sink>
void PutBitLengths(const std::vector<u8>& bl, Sink put) {
  for (u32 i = 0; i < kLzBitLenSymbols;) {
    if (bl[i] == 0) {
      u32 run = 1;
      while (i + run < kLzBitLenSymbols && bl[i + run] == 0) run++;
      // The escape form takes two fields, so two zeros cost the same written plainly.
      if (run >= 3) {
        run = std::min<u32>(run, 15 + kLzBitLenZeroRunBias);
        put(kLzBitLenEscape, kLzBitLenFieldBits);
        put(run - kLzBitLenZeroRunBias, kLzBitLenFieldBits);
        i += run;
        continue;
      }
    }
    put(bl[i], kLzBitLenFieldBits);
    // The extra 0 field marks a real length equal to the escape value, not a zero run.
    if (bl[i] == kLzBitLenEscape) put(0, kLzBitLenFieldBits);
    i++;
  }
}

// The cheapest steps for the lengths when each bit-length symbol costs
// symbolBits: a shortest path over the positions, where a run may stand for
// any count its code holds and may reach past the last length (the decoder
// stops there).
std::vector<Step> PlanCheapest(const u8* lengths, const u8* base, const u32* symbolBits) {
  constexpr u32 n = kLzTableLengths;
  constexpr u32 kFar = ~0u;
  struct Reach {
    u32 bits = kFar;
    u16 from = 0;
    Step step{};
  };
  std::vector<Reach> at(n + 1);
  at[0].bits = 0;
  auto offer = [&](u32 from, u32 to, u32 bits, Step step) {
    to = std::min(to, n);
    if (bits < at[to].bits) at[to] = {bits, static_cast<u16>(from), step};
  };
  for (u32 i = 0; i < n; i++) {
    const u32 here = at[i].bits;
    if (here == kFar) continue;
    const u8 value = static_cast<u8>((lengths[i] - base[i]) & 15);
    offer(i, i + 1, here + symbolBits[value], {value, 0, 0});
    // A repeat copies the length before: none comes first, which readers
    // may refuse.
    for (const bool zeros : {false, true}) {
      if (!zeros && i == 0) continue;
      const u8 v = zeros ? 0 : lengths[i - 1];
      if (lengths[i] != v) continue;
      u32 run = 1;
      while (i + run < n && lengths[i + run] == v) run++;
      const u8 shortCode = zeros ? kLzCodeZeros : kLzCodeRepeat;
      const u8 longCode = zeros ? kLzCodeZerosLong : kLzCodeRepeatLong;
      const bool toEnd = i + run == n;
      for (u32 k = kLzRunShortMin; k < kLzRunLongMin; k++) {
        if (k > run && !toEnd) break;
        offer(i, i + k, here + symbolBits[shortCode] + kLzRunShortBits,
              {shortCode, kLzRunShortBits, static_cast<u8>(k - kLzRunShortMin)});
        if (k >= run) break;
      }
      for (u32 k = kLzRunLongMin; k < kLzRunLongMin + 128; k++) {
        if (k > run && !toEnd) break;
        offer(i, i + k, here + symbolBits[longCode] + kLzRunLongBits,
              {longCode, kLzRunLongBits, static_cast<u8>(k - kLzRunLongMin)});
        if (k >= run) break;
      }
    }
  }
  std::vector<Step> steps;
  for (u32 j = n; j > 0; j = at[j].from) steps.push_back(at[j].step);
  std::reverse(steps.begin(), steps.end());
  return steps;
}

struct Choice {
  bool deltas;
  std::vector<Step> steps;
  std::vector<u8> bl;
  u64 bits;
};

// The bit-length code for the steps, and the block's bits with it.
Choice Price(bool deltas, std::vector<Step> steps) {
  std::vector<u32> counts(kLzBitLenSymbols, 0);
  for (const Step& s : steps) counts[s.symbol]++;
  std::vector<u8> bl = BuildCodeLengths(counts, kLzMaxCodeLength);
  u64 bits = 2;
  PutBitLengths(bl, [&bits](u32, u32 n) { bits += n; });
  for (const Step& s : steps) bits += bl[s.symbol] + s.extraBits;
  return {deltas, std::move(steps), std::move(bl), bits};
}

// A bit-length code made for one plan's steps prices another plan's
// differently: the steps are planned again under the code of the best so
// far, while that pays and at most this often.
constexpr int kPlanRounds = 3;

Choice Cheapest(const u8* lengths, const u8* previous, int rounds) {
  static const u8 kZero[kLzTableLengths] = {};
  Choice best{false, {}, {}, ~0ull};
  for (int deltas = 0; deltas < 2; deltas++) {
    const u8* base = deltas ? previous : kZero;
    Choice mode{false, {}, {}, ~0ull};
    for (u32 minRun : {3u, 5u, 8u}) {
      Choice c = Price(deltas != 0, Plan(lengths, base, minRun));
      if (c.bits < mode.bits) mode = std::move(c);
    }
    for (int round = 0; round < rounds; round++) {
      // A symbol without a code is priced as if it got one of the longest.
      u32 symbolBits[kLzBitLenSymbols];
      u32 longest = 1;
      for (u8 l : mode.bl) longest = std::max<u32>(longest, l);
      for (u32 k = 0; k < kLzBitLenSymbols; k++)
        symbolBits[k] = mode.bl[k] ? mode.bl[k] : std::min<u32>(longest + 1, kLzMaxCodeLength);
      Choice c = Price(deltas != 0, PlanCheapest(lengths, base, symbolBits));
      if (c.bits >= mode.bits) break;
      mode = std::move(c);
    }
    if (mode.bits < best.bits) best = std::move(mode);
  }
  return best;
}

// The block coder prices a table block and then, when it pays, writes that
// same block: the last plan is kept, per thread, for the write to take.
const Choice& Planned(const u8* lengths, const u8* previous) {
  thread_local u8 key[2 * kLzTableLengths];
  thread_local Choice last{false, {}, {}, ~0ull};
  if (last.bits == ~0ull || std::memcmp(key, lengths, kLzTableLengths) != 0 ||
      std::memcmp(key + kLzTableLengths, previous, kLzTableLengths) != 0) {
    last = Cheapest(lengths, previous, kPlanRounds);
    std::memcpy(key, lengths, kLzTableLengths);
    std::memcpy(key + kLzTableLengths, previous, kLzTableLengths);
  }
  return last;
}

}  // namespace

u64 TableBlockBits(const u8* lengths, const u8* previous) {
  return Planned(lengths, previous).bits;
}

u64 RoughTableBlockBits(const u8* lengths, const u8* previous) {
  return Cheapest(lengths, previous, 0).bits;
}

void WriteTableBlock(BitWriter& out, const u8* lengths, const u8* previous) {
  const Choice& c = Planned(lengths, previous);
  out.Put(0, 1);  // not PPM
  out.Put(c.deltas ? 1 : 0, 1);
  PutBitLengths(c.bl, [&out](u32 v, u32 n) { out.Put(v, n); });
  std::vector<u16> codes = CanonicalCodes(c.bl);
  for (const Step& s : c.steps) {
    out.Put(codes[s.symbol], c.bl[s.symbol]);
    if (s.extraBits) out.Put(s.extra, s.extraBits);
  }
}
