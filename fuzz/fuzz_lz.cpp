// The LZ decoder over any bytes, as one item or as two items of a solid
// stream. Input: a mode byte (bit 0: version 36 rather than 29; bit 1: a
// second, solid item; bits 2..6: the item size, 2^n bytes), then, for two
// items, two bytes giving the first item's packed length (little-endian),
// then the packed data. The packed bytes are a file of their own, read
// through UnpackIO as an extraction reads them; the output is counted and
// checksummed, not kept. Every read must stay inside the decoder's memory
// (the sanitizers watch), every item must end (the fuzzer's time limit
// watches) and no more packed bytes may be taken than the item has.
//
// The corpus in corpus/lz/ comes from the decoder tests' stream writer: run
// unit_tests --gtest_filter='*FuzzSeeds*' with TVX_WRITE_LZ_CORPUS set to
// that folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/archive_reader.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "unpack/lz_decoder.h"
#include "unpack/unpack_io.h"

namespace {

std::string InputPath() {
  std::string folder = (std::filesystem::temp_directory_path() / "tvx-fuzz-lz-XXXXXX").string();
  if (!mkdtemp(folder.data())) std::abort();
  return folder + "/packed.bin";
}

// The packed bytes of one item at offset in the file.
void DecodeItem(ArchiveReader& reader, UnpackIO& io, LzDecoder& decoder, i64 offset, i64 length,
                i64 itemSize, int version, bool solid) {
  reader.SeekTo(offset, kSeekStart);
  io.Reset();
  io.AttachFiles(&reader, nullptr);
  io.packedLeft = length;
  io.skipWrite = true;
  io.progressEnabled = false;
  decoder.SetItemSize(itemSize);
  decoder.DecodeItem(version, solid);
  if (io.packedLeft < 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstallReporting();
  if (size < 1) return 0;
  const u8 mode = data[0];
  const bool twoItems = mode & 2;
  const usize head = twoItems ? 3 : 1;
  if (size < head) return 0;
  const i64 packed = static_cast<i64>(size - head);
  i64 first = packed;
  if (twoItems) {
    first = data[1] | data[2] << 8;
    if (first > packed) first = packed;
  }
  static const std::string path = InputPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  g_run = RunState{};
  g_errors = ErrorState{};

  ArchiveReader reader;
  if (!reader.OpenExisting(path.c_str(), nullptr)) return 0;
  UnpackIO io;
  // One per input, so that nothing carries from one input to the next.
  LzDecoder* decoder = new LzDecoder(&io);
  const int version = (mode & 1) ? 36 : 29;
  const i64 itemSize = i64{1} << ((mode >> 2) & 31) % 24;
  DecodeItem(reader, io, *decoder, static_cast<i64>(head), first, itemSize, version, false);
  if (decoder->ProducedCount() < 0) std::abort();
  if (twoItems)
    DecodeItem(reader, io, *decoder, static_cast<i64>(head) + first, packed - first, itemSize,
               version, true);
  delete decoder;
  return 0;
}
