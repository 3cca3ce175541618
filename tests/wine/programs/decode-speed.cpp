// decode-speed ARCHIVE [RUNS]: how fast the engine decodes an archive's
// items from memory, built once for the module's target (the engine as the
// module has it, -Os) and once natively, so that install-bench can set the
// two side by side. The packed bytes of every file item are read first;
// then, RUNS times (default 3), every item is decoded in archive order by
// one decoder (a solid stream goes on from item to item), output counted
// and checksummed, not kept. Prints the unpacked bytes, the best time and
// whether every item's CRC held; also CRC-32 over the same bytes' size of
// memory. Exit code 1 when a CRC did not hold or the archive is unusable.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/format.h"
#include "crypto/crc32.h"
#include "ui/report.h"
#include "unpack/bit_reader.h"
#include "unpack/lz_decoder.h"
#include "unpack/unpack_io.h"

namespace {

struct Item {
  std::vector<u8> packed;
  i64 unpacked;
  u32 crc;
  int version;
  bool solid;
  bool stored;
};

double Seconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decode-speed ARCHIVE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  InstallReporting();
  std::vector<Item> items;
  {
    ArchiveReader reader;
    if (!reader.OpenArchive(argv[1], nullptr)) {
      std::fprintf(stderr, "decode-speed: %s is no archive\n", argv[1]);
      return 1;
    }
    while (reader.FindBlockOfType(kBlockFile) > 0) {
      const FileBlock& b = reader.fileBlock;
      if ((b.flags & kFileDirectoryMask) != kFileDirectoryMask && b.packedSize64 < (1u << 30)) {
        Item item;
        item.packed.resize(b.packedSize64);
        reader.SeekTo(reader.followingBlock - static_cast<i64>(b.packedSize64), kSeekStart);
        if (reader.ReadBytes(item.packed.data(), static_cast<u32>(b.packedSize64)) !=
            static_cast<i32>(b.packedSize64))
          return 1;
        item.unpacked = static_cast<i64>(b.unpackedSize64);
        item.crc = b.contentCrc;
        item.version = b.decoderVersion;
        item.solid = (b.flags & kFileSolid) != 0;
        item.stored = b.packMethod == kPackStored;
        items.push_back(std::move(item));
      }
      reader.SeekNextBlock();
    }
  }
  i64 total = 0;
  for (const Item& i : items) total += i.unpacked;

  double best = 1e9;
  bool ok = true;
  for (int r = 0; r < runs; r++) {
    MemoryBytes input{nullptr, 0};
    UnpackIO io;
    LzDecoder decoder(&io, input.Source());
    const double start = Seconds();
    for (const Item& i : items) {
      input = MemoryBytes{i.packed.data(), i.packed.size()};
      io.Reset();
      io.skipWrite = true;
      io.progressEnabled = false;
      if (i.stored) {
        io.outputCrc = Crc32Update(io.outputCrc, i.packed.data(), i.packed.size());
      } else {
        decoder.SetItemSize(i.unpacked);
        decoder.DecodeItem(i.version, i.solid);
      }
      if ((io.outputCrc ^ 0xFFFFFFFFu) != i.crc) ok = false;
    }
    const double t = Seconds() - start;
    if (t < best) best = t;
  }

  std::vector<u8> block(1 << 20, 0x5A);
  double crcBest = 1e9;
  u32 sink = 0;
  for (int r = 0; r < runs; r++) {
    const double start = Seconds();
    for (i64 done = 0; done < total; done += static_cast<i64>(block.size()))
      sink = Crc32Update(sink, block.data(), block.size());
    const double t = Seconds() - start;
    if (t < crcBest) crcBest = t;
  }
  std::printf("items %zu unpacked %lld decode_s %.4f crc_s %.4f crc_ok %s sink %08x\n",
              items.size(), static_cast<long long>(total), best, crcBest, ok ? "yes" : "no",
              static_cast<unsigned>(sink));
  return ok ? 0 : 1;
}
