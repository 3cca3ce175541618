// Huffman tables from any code lengths, decoding any bits. The first byte
// picks the alphabet size (one of the LZ decoder's five), the next bytes
// are the code lengths, the rest is the bit stream, read symbol by symbol,
// on past its end and at the end of the reader's memory. Every symbol must
// lie in the alphabet; every read must stay in the reader's memory (the
// sanitizers check that).
#include <cstdint>
#include <cstdlib>

#include "ui/report.h"
#include "ui/ui.h"
#include "unpack/bit_reader.h"
#include "unpack/huff_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstallReporting();
  static const u32 kAlphabets[] = {kLzMainSymbols, kLzDistSymbols, kLzLowDistSymbols,
                                   kLzRepLenSymbols, kLzBitLenSymbols};
  if (size < 1) return 0;
  const u32 n = kAlphabets[data[0] % 5];
  data++;
  size--;
  u8 lengths[kHuffMaxSymbols] = {};
  const size_t given = size < n ? size : n;
  for (size_t i = 0; i < given; i++) lengths[i] = data[i];
  data += given;
  size -= given;

  static HuffTable table;
  table.Build(lengths, n);
  static BitReader* reader = new BitReader();
  reader->Load(data, static_cast<u32>(size));
  // Through the data and past its end; then, skipped to where bytePos
  // stops, on at the cap, where the look-ahead reads the zeros behind the
  // buffer. Past the data every look-ahead is zero, so a few symbols there
  // show all that a long run would.
  auto decode = [&](u32 count) {
    for (u32 k = 0; k < count; k++) {
      const u32 symbol = table.Lookup(*reader);
      if (symbol >= n) __builtin_trap();
      if (reader->bytePos > kBitPosCap) __builtin_trap();
    }
  };
  decode(static_cast<u32>(size) * 8 + 64);
  while (reader->bytePos < kBitPosCap) reader->SkipBits(32);
  decode(64);
  reader->ReadNumber();
  return 0;
}
