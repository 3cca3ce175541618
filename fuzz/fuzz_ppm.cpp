// The PPM decoder over any bytes: the input is a PPM block (flags, memory
// byte, escape symbol, range-coded symbols) read as the LZ decoder reads
// one, symbol by symbol, until -1 or a bound; then the rest of the input,
// if any, is offered as a second block that may continue the model, as the
// next file of a solid set would. Every heap access must stay inside the
// heap (the sanitizers check that), every symbol must be 0..255 or -1, and
// the decoder may read only the reader's memory. The reader refills from the
// input as the LZ decoder's does, so a block may be longer than its buffer.
//
// The heap is cut to 1..4 MiB (the memory byte's low two bits) so that each
// input runs quickly; what runs out of heap then restarts more often, which
// only widens what is covered.
//
// The corpus in corpus/ppm/ holds blocks written by pack/'s encoder over
// text, code and binary data at orders 2, 6, 16 and 64.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/memory.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "unpack/bit_reader.h"
#include "unpack/ppm_model.h"

namespace {

// Symbols of one block, up to a bound that keeps every run short: at most
// kSymbolBound, and no more than kSymbolsPerByte for each byte of the block
// (beyond a few to start with). A model sure of its next symbol codes it in
// a small part of a bit, so a few bytes could otherwise run to the bound,
// in one state all the way; the encoder's blocks stay well within it.
constexpr size_t kSymbolBound = 1 << 17;
constexpr size_t kSymbolsPerByte = 64;
constexpr size_t kSymbolsAlways = 1024;
// Symbols decoded once the reader has passed the last byte: beyond it come
// only zeros, which show nothing new after the first few.
constexpr size_t kPastEndSymbols = 1024;

void Block(PpmModel& model, const uint8_t* data, size_t size, int* escape) {
  std::vector<uint8_t> block(data, data + size);
  if (!block.empty() && (block[0] & kPpmFlagReset) && block.size() > 1) block[1] &= 3;
  MemoryBytes bytes{block.data(), block.size()};
  BitReader reader(bytes.Source());
  reader.Refill();
  if (!model.StartBlock(reader, escape)) return;
  if (*escape < 0 || *escape > 255) __builtin_trap();
  const size_t bound = std::min(kSymbolBound, kSymbolsAlways + kSymbolsPerByte * size);
  size_t pastEnd = 0;
  for (size_t k = 0; k < bound; k++) {
    const int c = model.DecodeSymbol();
    if (c < -1 || c > 255) __builtin_trap();
    if (reader.bytePos > kBitPosCap) __builtin_trap();
    if (c < 0) break;
    // Past the data the reader yields zeros forever; a model that still
    // decodes then stops 64 bytes or kPastEndSymbols symbols later.
    if (bytes.left == 0 && reader.bytePos >= reader.dataEnd + 64) break;
    if (bytes.left == 0 && reader.bytePos >= reader.dataEnd && ++pastEnd > kPastEndSymbols) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstallReporting();
  if (size < 1) return 0;
  // Made as the engine makes it, so that its memory is recycled.
  PpmModel* model = NewObject<PpmModel>();
  int escape = 2;
  // The first byte splits the input: that many 64-byte pieces (at least
  // one) belong to the first block, the rest to the second.
  const size_t cut = 1 + static_cast<size_t>(data[0]) * 64;
  data++;
  size--;
  const size_t first = cut < size ? cut : size;
  Block(*model, data, first, &escape);
  if (first < size) Block(*model, data + first, size - first, &escape);
  FreeObject(model);
  return 0;
}
