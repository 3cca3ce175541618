// The LZ decoder over any bytes, as one item or as two items of a solid
// stream. Input: a mode byte (bit 0: version 36 rather than 29; bit 1: a
// second, solid item; bits 2..6: the item size, 2^n bytes), then, for two
// items, two bytes giving the first item's packed length (little-endian),
// then the packed data. The packed bytes are read from memory as an
// extraction reads them from the UnpackIO; the output is counted and
// checksummed, not kept. Every read must stay inside the decoder's memory
// (the sanitizers watch), every item must end (the fuzzer's time limit
// watches). No more packed bytes can be taken than the item has: the
// decoder's source holds no others.
//
// The corpus in corpus/lz/ comes from the decoder tests' stream writer: run
// unit_tests --gtest_filter='*FuzzSeeds*' with TVX_WRITE_LZ_CORPUS set to
// that folder.
#include <cstdint>
#include <cstdlib>

#include "platform/memory.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "unpack/bit_reader.h"
#include "unpack/lz_decoder.h"
#include "unpack/unpack_io.h"

namespace {

// One item of length packed bytes at data.
void DecodeItem(MemoryBytes& input, UnpackIO& io, LzDecoder& decoder, const u8* data, usize length,
                i64 itemSize, int version, bool solid) {
  input = MemoryBytes{data, length};
  io.Reset();
  io.skipWrite = true;
  io.progressEnabled = false;
  decoder.SetItemSize(itemSize);
  decoder.DecodeItem(version, solid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstallReporting();
  if (size < 1) return 0;
  const u8 mode = data[0];
  const bool twoItems = mode & 2;
  const usize head = twoItems ? 3 : 1;
  if (size < head) return 0;
  const usize packed = size - head;
  usize first = packed;
  if (twoItems) {
    first = static_cast<usize>(data[1] | data[2] << 8);
    if (first > packed) first = packed;
  }
  g_run = RunState{};
  g_errors = ErrorState{};

  MemoryBytes input{nullptr, 0};
  UnpackIO io;
  // One per input, so that nothing carries from one input to the next; made
  // as the engine makes it, so that its window is recycled.
  LzDecoder* decoder = NewObject<LzDecoder>(&io, input.Source());
  const int version = (mode & 1) ? 36 : 29;
  const i64 itemSize = i64{1} << ((mode >> 2) & 31) % 24;
  DecodeItem(input, io, *decoder, data + head, first, itemSize, version, false);
  if (decoder->ProducedCount() < 0) std::abort();
  if (twoItems)
    DecodeItem(input, io, *decoder, data + head + first, packed - first, itemSize, version, true);
  FreeObject(decoder);
  return 0;
}
