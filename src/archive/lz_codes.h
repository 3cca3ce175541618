// The packed stream of decoder versions 29 and 36: window, alphabets, symbol
// numbers, the length and distance codes, table blocks, filter blocks and
// the framing of PPM blocks. One definition for the decoder and for kez's
// encoders.
//
// Bit fields are written most significant bit first; a field of n extra bits
// is read as the top n bits of a 16-bit look-ahead, so no field exceeds 16.
#pragma once
#include "platform/types.h"

constexpr u32 kLzWindowSize = 0x400000;  // 4 MiB, whatever the file block says
constexpr u32 kLzWindowMask = kLzWindowSize - 1;
// The decoder writes pending output out once fewer than this many positions
// are free before it, so no single copy may be longer.
constexpr u32 kLzWriteMargin = 260;

// ---- Alphabets -----------------------------------------------------------
constexpr u32 kLzMainSymbols = 299;
constexpr u32 kLzDistSymbols = 60;
constexpr u32 kLzLowDistSymbols = 17;
constexpr u32 kLzRepLenSymbols = 28;
constexpr u32 kLzBitLenSymbols = 20;
// A table block codes the lengths of the four tables in this order, as one run.
constexpr u32 kLzTableLengths =
    kLzMainSymbols + kLzDistSymbols + kLzLowDistSymbols + kLzRepLenSymbols;  // 404
constexpr u32 kLzMaxCodeLength = 15;

// ---- Main symbols --------------------------------------------------------
// 0..255 are literals.
constexpr u32 kLzEndOfBlock = 256;
constexpr u32 kLzFilterBlock = 257;
constexpr u32 kLzRepeatLast = 258;  // the last match again: same distance, same length
constexpr u32 kLzRepeatDist = 259;  // 259..262: recent distance 0..3, length from repLenTable
constexpr u32 kLzShortDist = 263;   // 263..270: length 2, distance 1..256
constexpr u32 kLzLongMatch = 271;   // 271..298: length slot 0..27, then a distance slot
constexpr u32 kLzRecentDistances = 4;

// After kLzEndOfBlock: a 1 bit means new tables follow within the item
// (byte-aligned); 0 ends the item, and the next bit set makes the next file
// of a solid stream start with new tables.
constexpr u32 kLzEndNewTables = 1;

// ---- Lengths -------------------------------------------------------------
constexpr u32 kLzLengthSlots = 28;
constexpr u8 kLzLengthBase[kLzLengthSlots] = {0,  1,  2,  3,   4,   5,   6,   7,  8,  10,
                                              12, 14, 16, 20,  24,  28,  32,  40, 48, 56,
                                              64, 80, 96, 112, 128, 160, 192, 224};
constexpr u8 kLzLengthBits[kLzLengthSlots] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                              2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Added to the slot's value: repeat-distance lengths, long-match lengths.
constexpr u32 kLzRepLengthMin = 2;
constexpr u32 kLzLongLengthMin = 3;
// A long match at these distances or farther is one byte longer than its code
// says, and at the second one more again.
constexpr u32 kLzLongerFrom1 = 0x2000;
constexpr u32 kLzLongerFrom2 = 0x40000;
// Short distances: one slot per symbol 263..270, distance = base + 1 + bits.
constexpr u32 kLzShortSlots = 8;
constexpr u8 kLzShortBase[kLzShortSlots] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr u8 kLzShortBits[kLzShortSlots] = {2, 2, 3, 4, 5, 6, 6, 6};
constexpr u32 kLzShortMatchLength = 2;

// ---- Long distances ------------------------------------------------------
// 60 slots: 4 with no extra bits, two each with 1..15, 14 with 16, 12 with
// 18; each base is the previous base plus 2^(previous extra bits).
// Distance = base + 1 + extra. The largest is 3,932,160 + 2^18 = the window.
// kLzDistanceSlots is filled at compile time; the decoder fills its own
// copy at start-up, since the table would cost the module 300 bytes.
constexpr void FillLzDistanceSlots(u32* base, u8* bits) {
  u32 slot = 0;
  for (u32 i = 0; i < 4; i++) bits[slot++] = 0;
  for (u32 b = 1; b <= 15; b++)
    bits[slot++] = static_cast<u8>(b), bits[slot++] = static_cast<u8>(b);
  for (u32 i = 0; i < 14; i++) bits[slot++] = 16;
  for (u32 i = 0; i < 12; i++) bits[slot++] = 18;
  base[0] = 0;
  for (u32 s = 1; s < kLzDistSymbols; s++) base[s] = base[s - 1] + (1u << bits[s - 1]);
}
struct LzDistanceSlots {
  u32 base[kLzDistSymbols];
  u8 bits[kLzDistSymbols];
  constexpr LzDistanceSlots() : base(), bits() { FillLzDistanceSlots(base, bits); }
};
inline constexpr LzDistanceSlots kLzDistanceSlots{};
static_assert(kLzDistanceSlots.base[kLzDistSymbols - 1] + (1u << 18) == kLzWindowSize,
              "the last distance slot ends at the window size");

// From this slot on (4 or more extra bits) the low 4 bits of a distance come
// from lowDistTable and the bits above them are read plainly.
constexpr u32 kLzLowBitsFirstSlot = 10;
constexpr u32 kLzLowBits = 4;
// lowDistTable symbol 16: the low bits of the last decoded ones, for this
// match and the next 15 long matches that have low bits.
constexpr u32 kLzLowBitsRepeat = 16;
constexpr u32 kLzLowBitsRepeatFollowing = 15;

// ---- Table blocks --------------------------------------------------------
// Byte-aligned. In the first 16 bits: the top bit set starts a PPM block
// (that byte is the PPM flags byte, kPpmFlagMark); otherwise bit 14 set
// codes the lengths as changes to the previous tables' (mod 16), clear as
// absolute values. Two bits are consumed.
constexpr u32 kLzTablePpm = 0x8000;
constexpr u32 kLzTableDeltas = 0x4000;
// The 20 bit-length code lengths, 4 bits each; 15 is followed by 4 bits z:
// z = 0 is the length 15, z > 0 stands for z + 2 zero lengths.
constexpr u32 kLzBitLenFieldBits = 4;
constexpr u32 kLzBitLenEscape = 15;
constexpr u32 kLzBitLenZeroRunBias = 2;
// Bit-length symbols: 0..15 a length (change), then the runs below.
constexpr u32 kLzCodeRepeat = 16;      // previous length 3 + (3 bits) times
constexpr u32 kLzCodeRepeatLong = 17;  // previous length 11 + (7 bits) times
constexpr u32 kLzCodeZeros = 18;       // 3 + (3 bits) zero lengths
constexpr u32 kLzCodeZerosLong = 19;   // 11 + (7 bits) zero lengths
constexpr u32 kLzRunShortMin = 3, kLzRunShortBits = 3;
constexpr u32 kLzRunLongMin = 11, kLzRunLongBits = 7;

// ---- Filter blocks -------------------------------------------------------
// Main symbol kLzFilterBlock (or PPM escape kPpmEscFilter) is followed by a
// flags byte, the length of the block's body and the body, all in bytes
// (8-bit fields in the LZ stream, symbols in a PPM block). The body is a
// bit field of its own: the numbers of BitReader::ReadNumber and bytecode.
constexpr u32 kLzFilterNewNumber = 0x80;   // a program number + 1 leads the body; 0 clears all
constexpr u32 kLzFilterStartPlus = 0x40;   // the stretch starts kLzFilterStartBias further on
constexpr u32 kLzFilterHasLength = 0x20;   // a stretch length follows the start
constexpr u32 kLzFilterHasRegs = 0x10;     // a 7-bit mask of R0..R6, then their values
constexpr u32 kLzFilterHasGlobals = 0x08;  // user global data follow
constexpr u32 kLzFilterStartBias = 258;
// The low 3 bits code the body's length: 0..5 stand for 1..6 bytes; 6 for
// kLzFilterByteLengthMin plus the next byte; 7 for the next two bytes, high
// byte first.
constexpr u32 kLzFilterLengthMask = 7;
constexpr u32 kLzFilterByteLength = 6;
constexpr u32 kLzFilterWordLength = 7;
constexpr u32 kLzFilterByteLengthMin = 7;

// ---- PPM blocks ----------------------------------------------------------
// A PPM block starts where a table block would, with this flags byte; then
// the memory byte (with kPpmFlagReset: heap size in MiB - 1), the escape
// symbol (with kPpmFlagEscape) and the range-coded symbols.
constexpr u8 kPpmFlagMark = 0x80;       // the block is PPM (kLzTablePpm)
constexpr u8 kPpmFlagEscape = 0x40;     // a new escape symbol follows
constexpr u8 kPpmFlagReset = 0x20;      // the memory byte follows; the model starts afresh
constexpr u8 kPpmFlagOrderMask = 0x1F;  // order code
static_assert(kLzTablePpm == static_cast<u32>(kPpmFlagMark) << 8, "one bit marks a PPM block");
// Order code 0..31 to order: 1..16, then 19, 22, ..., 64.
constexpr u32 PpmOrderFromCode(u32 code) {
  return code + 1 > 16 ? 16 + 3 * (code + 1 - 16) : code + 1;
}
// The escape symbol of a stream that starts without the solid flag.
constexpr int kPpmDefaultEscape = 2;
// After the escape symbol, the next symbol says what it stands for; any
// other than these is the escape symbol as a byte (kPpmEscLiteral is the
// one written).
constexpr int kPpmEscNewTables = 0;  // the block ends; an LZ table block follows
constexpr int kPpmEscLiteral = 1;
constexpr int kPpmEscEnd = 2;     // the item ends
constexpr int kPpmEscFilter = 3;  // a filter block, its bytes as symbols
constexpr int kPpmEscMatch = 4;   // three distance bytes (high first), a length byte
constexpr int kPpmEscRun = 5;     // a length byte: the last byte again
// Copies of those two: length = kPpm*MinLength + the length byte; a match's
// distance = kPpmMatchDistanceBias + the distance bytes; a run's is 1.
constexpr u32 kPpmMatchMinLength = 32;
constexpr u32 kPpmMatchDistanceBias = 2;
constexpr u32 kPpmRunMinLength = 4;
