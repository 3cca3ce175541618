/*
 * Maps distances to slots, picks the code for a copy from the match history, and turns code
 * lengths into bit prices. No state is kept here: ChooseCode only reads the history, which moves
 * on through MatchHistory::Apply.
 */
#include "pack/lz_symbols.h"

#include <algorithm>

u32 DistanceSlot(u32 value) {
  // Below 2^17 two slots share each power of two; then 14 slots of 2^16 and
  // 12 of 2^18 (archive/lz_codes.h).
  if (value < 4) return value;
  if (value < (1u << 17)) {
    u32 k = 31 - static_cast<u32>(__builtin_clz(value));
    // The bit below the top one picks the half of the power of two: 5 gives slot 4, 6 gives slot 5
    // (k = 2 for both).
    return 2 * k + ((value >> (k - 1)) & 1);
  }
  if (value < (1u << 20)) return 34 + ((value - (1u << 17)) >> 16);
  return 48 + ((value - (1u << 20)) >> 18);
}

bool ChooseCode(const MatchHistory& h, u32 length, u32 distance, LzToken* t) {
  *t = {TokenKind::kLong, 0, 0, 0, distance};
  if (h.lastLength != 0 && distance == h.lastDistance && length == h.lastLength) {
    t->kind = TokenKind::kRepeatLast;
    t->length = static_cast<u16>(length);
    return true;
  }
  for (u32 r = 0; r < kLzRecentDistances; r++) {
    if (h.recent[r] == distance) {
      t->kind = TokenKind::kRepeat;
      t->rep = static_cast<u8>(r);
      t->length = static_cast<u16>(std::min(length, kMaxRepLength));
      // Too short a copy fails here without trying a short or long code, though the token is
      // already filled in.
      return length >= kLzRepLengthMin;
    }
  }
  if (length == kLzShortMatchLength) {
    t->kind = TokenKind::kShort;
    t->length = static_cast<u16>(length);
    return distance <= kMaxShortDistance;
  }
  t->length = static_cast<u16>(std::min(length, LongMaxLength(distance)));
  return length >= LongMinLength(distance);
}

void LzPrices::FromLengths(const u8* lengths) {
  // An unused symbol is priced a little above the rarest used one of its table.
  const u32 at[] = {kMainAt, kDistAt, kLowAt, kRepLenAt, kLzTableLengths};
  for (int t = 0; t < 4; t++) {
    u32 longest = 0;
    for (u32 i = at[t]; i < at[t + 1]; i++) longest = std::max<u32>(longest, lengths[i]);
    // A table with no codes at all prices its symbols at a flat 8 bits.
    u32 fallback = longest ? std::min<u32>(longest + 2, kLzMaxCodeLength) : 8;
    for (u32 i = at[t]; i < at[t + 1]; i++) bits[i] = lengths[i] ? lengths[i] : fallback;
  }
}
