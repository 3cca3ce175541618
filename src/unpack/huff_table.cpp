#include "unpack/huff_table.h"

void HuffTable::Build(const u8* lengths, u32 count) {
  if (count > kHuffMaxSymbols) count = kHuffMaxSymbols;
  u32 perLength[kHuffMaxLength + 1] = {};
  for (u32 i = 0; i < kHuffMaxSymbols; i++) symbols[i] = 0;
  // The same 4 bits here and in the placement below, so that the symbols
  // counted are exactly the symbols placed.
  for (u32 i = 0; i < count; i++) perLength[lengths[i] & 15]++;
  perLength[0] = 0;
  limit[0] = 0;
  position[0] = 0;
  u32 next[kHuffMaxLength + 1];
  next[0] = 0;
  u32 code = 0;  // below 2^25 for any counts of at most kHuffMaxSymbols
  for (u32 l = 1; l <= kHuffMaxLength; l++) {
    code = 2 * (code + perLength[l]);
    const u32 bound = code << (kHuffMaxLength - l);
    limit[l] = bound < 0xFFFF ? bound : 0xFFFF;
    position[l] = position[l - 1] + perLength[l - 1];
    next[l] = position[l];
  }
  // Every index stays below the number of coded symbols, hence below count.
  for (u32 i = 0; i < count; i++) {
    const u32 l = lengths[i] & 15;
    if (l != 0) symbols[next[l]++] = i;
  }
  symbolCount = count;

  // Look-aheads from limit[l - 1] up to limit[l] have codes of length l.
  // For l <= kHuffQuickBits both bounds are multiples of 2^(16 - l), hence
  // of the 2^(16 - kHuffQuickBits) look-aheads behind one entry, unless
  // limit[l] is capped at 0xFFFF, which every look-ahead the search sees
  // (the lowest bit cleared) lies below. So each entry filled here stands
  // for look-aheads that all decode alike, as the search decodes them.
  constexpr u32 kShift = 16 - kHuffQuickBits;
  constexpr u32 kEntries = 1u << kHuffQuickBits;
  u32 entry = 0;
  for (u32 l = 1; l <= kHuffQuickBits; l++) {
    const u32 end = limit[l] >= 0xFFFF ? kEntries : limit[l] >> kShift;
    for (; entry < end; entry++) {
      u32 k = (((entry << kShift) - limit[l - 1]) >> (16 - l)) + position[l];
      if (k >= symbolCount) k = 0;
      quick[entry] = static_cast<u16>(symbols[k] << 4 | l);
    }
  }
  for (; entry < kEntries; entry++) quick[entry] = 0;
}

u32 HuffTable::Search(u32 v, u32* length) const {
  v &= 0xFFFE;
  // The smallest L in 1..14 with v < limit[L], else 15; the limits never
  // decrease, so four comparisons find it.
  u32 l;
  if (v < limit[8]) {
    if (v < limit[4]) {
      if (v < limit[2])
        l = v < limit[1] ? 1 : 2;
      else
        l = v < limit[3] ? 3 : 4;
    } else {
      if (v < limit[6])
        l = v < limit[5] ? 5 : 6;
      else
        l = v < limit[7] ? 7 : 8;
    }
  } else {
    if (v < limit[12]) {
      if (v < limit[10])
        l = v < limit[9] ? 9 : 10;
      else
        l = v < limit[11] ? 11 : 12;
    } else {
      if (v < limit[14])
        l = v < limit[13] ? 13 : 14;
      else
        l = 15;
    }
  }
  *length = l;
  // v >= limit[l - 1] by the choice of l, so the difference is no wrap.
  u32 k = ((v - limit[l - 1]) >> (16 - l)) + position[l];
  if (k >= symbolCount) k = 0;
  return symbols[k];
}
