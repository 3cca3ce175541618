// How a match becomes symbols of the LZ stream, and the decoder's match
// history as the encoder mirrors it.
#pragma once
#include <array>

#include "archive/lz_codes.h"

// Flat index of a table's first length among the 404 of a table block.
constexpr u32 kMainAt = 0;
constexpr u32 kDistAt = kMainAt + kLzMainSymbols;
constexpr u32 kLowAt = kDistAt + kLzDistSymbols;
constexpr u32 kRepLenAt = kLowAt + kLzLowDistSymbols;

// Longest copy the decoder makes in one step: a long match at a distance of
// kLzLongerFrom2 or more.
constexpr u32 kMaxMatch = kLzLengthBase[kLzLengthSlots - 1] + (1u << 5) - 1 + kLzLongLengthMin + 2;
static_assert(kMaxMatch == kLzWriteMargin, "no copy is longer than the decoder's margin");
constexpr u32 kMaxRepLength = kLzLengthBase[kLzLengthSlots - 1] + (1u << 5) - 1 + kLzRepLengthMin;
constexpr u32 kMaxShortDistance = kLzShortBase[kLzShortSlots - 1] + (1u << 6);  // 256

enum class TokenKind : u8 { kLiteral, kRepeatLast, kRepeat, kShort, kLong };

// One step of a parse. length holds the byte of a literal.
struct LzToken {
  TokenKind kind;
  u8 rep;      // kRepeat: index into the recent distances
  u8 lowCode;  // kLong with a distance slot >= 10: 0..15, kLzLowBitsRepeat, or kLowForced
  u16 length;
  u32 distance;
};
// The low bits come from the decoder's memo without a code.
constexpr u8 kLowForced = 0xFF;

// Length slot for a value (length minus the code's minimum), 0..255.
inline u32 LengthSlot(u32 value) {
  if (value < 8) return value;
  u32 bits = 31 - static_cast<u32>(__builtin_clz(value));  // 3..7
  return 4 * bits - 4 + ((value >> (bits - 2)) & 3);
}
inline u32 LongLengthBonus(u32 distance) {
  return (distance >= kLzLongerFrom1 ? 1 : 0) + (distance >= kLzLongerFrom2 ? 1 : 0);
}
inline u32 LongMinLength(u32 distance) { return kLzLongLengthMin + LongLengthBonus(distance); }
inline u32 LongMaxLength(u32 distance) {
  return kLzLengthBase[kLzLengthSlots - 1] + 31 + LongMinLength(distance);
}
// Distance slot for distance - 1.
u32 DistanceSlot(u32 value);
inline u32 ShortSlot(u32 value) {  // value = distance - 1, < 256
  if (value < 8) return value >> 2;
  if (value < 128) return 31 - static_cast<u32>(__builtin_clz(value)) - 1;
  return value < 192 ? 6 : 7;
}

// The decoder's match history: recent distances, the last match for
// kLzRepeatLast.
struct MatchHistory {
  std::array<u32, kLzRecentDistances> recent{};
  u32 lastDistance = 0, lastLength = 0;

  void Push(u32 distance) {
    for (u32 i = kLzRecentDistances - 1; i > 0; i--) recent[i] = recent[i - 1];
    recent[0] = distance;
  }
  void Apply(const LzToken& t) {
    switch (t.kind) {
      case TokenKind::kLiteral:
      case TokenKind::kRepeatLast:
        break;
      case TokenKind::kRepeat: {
        u32 d = recent[t.rep];
        for (u32 i = t.rep; i > 0; i--) recent[i] = recent[i - 1];
        recent[0] = d;
        lastDistance = d;
        lastLength = t.length;
        break;
      }
      case TokenKind::kShort:
      case TokenKind::kLong:
        Push(t.distance);
        lastDistance = t.distance;
        lastLength = t.length;
        break;
    }
  }
};

// The cheapest kind of code for a copy of `length` bytes from `distance`
// under `history`, the length cut to what that code holds. False when no code
// holds it (a long match shorter than its distance allows).
bool ChooseCode(const MatchHistory& history, u32 length, u32 distance, LzToken* token);

// Prices in bits of every symbol, from code lengths; a symbol without a code
// gets a price that keeps it possible but unattractive.
struct LzPrices {
  std::array<u32, kLzTableLengths> bits;
  void FromLengths(const u8* lengths);
  u32 Literal(u32 c) const { return bits[kMainAt + c]; }
  u32 RepeatLast() const { return bits[kMainAt + kLzRepeatLast]; }
  u32 Repeat(u32 rep, u32 length) const {
    u32 slot = LengthSlot(length - kLzRepLengthMin);
    return bits[kMainAt + kLzRepeatDist + rep] + bits[kRepLenAt + slot] + kLzLengthBits[slot];
  }
  u32 Short(u32 distance) const {
    u32 k = ShortSlot(distance - 1);
    return bits[kMainAt + kLzShortDist + k] + kLzShortBits[k];
  }
  // Distance part of a long match (the low bits at their coded price).
  u32 LongDistance(u32 distance) const {
    u32 slot = DistanceSlot(distance - 1);
    u32 extra = kLzDistanceSlots.bits[slot];
    if (slot < kLzLowBitsFirstSlot) return bits[kDistAt + slot] + extra;
    return bits[kDistAt + slot] + extra - kLzLowBits + bits[kLowAt + ((distance - 1) & 15)];
  }
  u32 LongLength(u32 length, u32 distance) const {
    u32 slot = LengthSlot(length - LongMinLength(distance));
    return bits[kMainAt + kLzLongMatch + slot] + kLzLengthBits[slot];
  }
};
