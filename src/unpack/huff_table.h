// The canonical Huffman decoding table of the LZ decoder: built from code
// lengths of at most 15 bits, consulted with one 16-bit look-ahead per
// symbol. Any length array gives a table (complete, incomplete or
// over-subscribed); a look-ahead that falls outside every code decodes as
// symbols[0].
#pragma once
#include "archive/lz_codes.h"
#include "platform/types.h"
#include "unpack/bit_reader.h"

// The largest alphabet: the LZ decoder's main table.
constexpr u32 kHuffMaxSymbols = kLzMainSymbols;
constexpr u32 kHuffMaxLength = kLzMaxCodeLength;
// Codes of at most this many bits decode through one table lookup on the
// top bits of the look-ahead; longer ones through the search over limit.
constexpr u32 kHuffQuickBits = 10;

struct HuffTable {
  u32 symbolCount;  // N, at most kHuffMaxSymbols
  // limit[L]: left-aligned 16-bit bound below which every code of length
  // <= L lies; limit[0] = 0; non-decreasing; at most 0xFFFF.
  u32 limit[kHuffMaxLength + 1];
  // position[L]: index in symbols of the first symbol of code length L.
  u32 position[kHuffMaxLength + 1];
  // Symbols by code length, and by value within one length; entries past
  // the coded symbols are 0.
  u32 symbols[kHuffMaxSymbols];
  // By the top kHuffQuickBits bits of the look-ahead: symbol << 4 | code
  // length where every look-ahead with those bits has a code of at most
  // kHuffQuickBits bits; 0 where the search decides.
  u16 quick[1u << kHuffQuickBits];

  // lengths[0..count): 0 for no code; only the low 4 bits of each are
  // taken. A count above kHuffMaxSymbols is cut to it.
  void Build(const u8* lengths, u32 count);
  // Consumes the symbol's code length (15 for a look-ahead past every code).
  u32 Lookup(BitReader& reader) const {
    u32 length;
    const u32 symbol = Decode(reader.PeekBits(), &length);
    reader.SkipBits(length);
    return symbol;
  }
  // The symbol for the 16-bit look-ahead v (below 2^16), and its code length.
  __attribute__((always_inline)) u32 Decode(u32 v, u32* length) const {
    const u32 entry = quick[v >> (16 - kHuffQuickBits)];
    if (entry & 15) {
      *length = entry & 15;
      return entry >> 4;
    }
    return Search(v, length);
  }
  // The same by comparing v with the limits: the definition the quick
  // table is built to agree with.
  u32 Search(u32 v, u32* length) const;
};
