// The carry-less range decoder of PPM blocks. It takes whole bytes from the
// LZ decoder's BitReader. Together with the encoder in pack/ it is one of the
// two coders PpmCore::CodeSymbol is written against:
//   Scale(total, &count, checked): span /= total; false when the interval is
//       unusable (span 0, or with checked a count at or past total);
//   Picks(count, cumHigh, sym, target): whether the interval ending at
//       cumHigh, which belongs to sym, is the coded one;
//   Narrow(cumLow, cumHigh); Normalise().
#pragma once
#include "platform/types.h"
#include "unpack/bit_reader.h"

constexpr u32 kRangeTop = 1u << 24;     // a byte leaves when the top 8 bits agree
constexpr u32 kRangeBottom = 1u << 15;  // smallest span before it is cut to the boundary

struct RangeDecoder {
  u32 lowBound;      // low end of the interval
  u32 codeWord;      // the 32 bits of input under the interval
  u32 span;          // width of the interval; after Scale, of one count
  BitReader* input;  // not owned; set by Start

  // Reads the first four bytes, most significant first.
  void Start(BitReader& in) {
    input = &in;
    lowBound = 0;
    codeWord = 0;
    span = 0xFFFFFFFF;
    for (int i = 0; i < 4; i++) codeWord = codeWord << 8 | input->ReadByte();
  }
  bool Scale(u32 total, u32* count, bool checked) {
    span /= total;
    if (span == 0) return false;
    *count = (codeWord - lowBound) / span;
    return !checked || *count < total;
  }
  static bool Picks(u32 count, u32 cumHigh, u32, int) { return count < cumHigh; }
  void Narrow(u32 cumLow, u32 cumHigh) {
    lowBound += span * cumLow;
    span *= cumHigh - cumLow;
  }
  void Normalise() {
    for (;;) {
      if ((lowBound ^ (lowBound + span)) >= kRangeTop) {
        if (span >= kRangeBottom) break;
        span = (0u - lowBound) & (kRangeBottom - 1);
      }
      codeWord = codeWord << 8 | input->ReadByte();
      span <<= 8;
      lowBound <<= 8;
    }
  }
};
