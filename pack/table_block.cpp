#include "pack/table_block.h"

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
      if (run >= 3) {
        run = std::min<u32>(run, 15 + kLzBitLenZeroRunBias);
        put(kLzBitLenEscape, kLzBitLenFieldBits);
        put(run - kLzBitLenZeroRunBias, kLzBitLenFieldBits);
        i += run;
        continue;
      }
    }
    put(bl[i], kLzBitLenFieldBits);
    if (bl[i] == kLzBitLenEscape) put(0, kLzBitLenFieldBits);
    i++;
  }
}

struct Choice {
  bool deltas;
  std::vector<Step> steps;
  std::vector<u8> bl;
  u64 bits;
};

Choice Cheapest(const u8* lengths, const u8* previous) {
  static const u8 kZero[kLzTableLengths] = {};
  Choice best{false, {}, {}, ~0ull};
  for (int deltas = 0; deltas < 2; deltas++) {
    for (u32 minRun : {3u, 5u, 8u}) {
      std::vector<Step> steps = Plan(lengths, deltas ? previous : kZero, minRun);
      std::vector<u32> counts(kLzBitLenSymbols, 0);
      for (const Step& s : steps) counts[s.symbol]++;
      std::vector<u8> bl = BuildCodeLengths(counts, kLzMaxCodeLength);
      u64 bits = 2;
      PutBitLengths(bl, [&bits](u32, u32 n) { bits += n; });
      for (const Step& s : steps) bits += bl[s.symbol] + s.extraBits;
      if (bits < best.bits) best = {deltas != 0, std::move(steps), std::move(bl), bits};
    }
  }
  return best;
}

}  // namespace

u64 TableBlockBits(const u8* lengths, const u8* previous) {
  return Cheapest(lengths, previous).bits;
}

void WriteTableBlock(BitWriter& out, const u8* lengths, const u8* previous) {
  Choice c = Cheapest(lengths, previous);
  out.Put(0, 1);  // not PPM
  out.Put(c.deltas ? 1 : 0, 1);
  PutBitLengths(c.bl, [&out](u32 v, u32 n) { out.Put(v, n); });
  std::vector<u16> codes = CanonicalCodes(c.bl);
  for (const Step& s : c.steps) {
    out.Put(codes[s.symbol], c.bl[s.symbol]);
    if (s.extraBits) out.Put(s.extra, s.extraBits);
  }
}
