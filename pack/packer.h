// What turns one entry's input bytes into the packed bytes of its data area.
// The archive writer owns the blocks, the volumes and the CRC of the input;
// a packer only transforms. Stored copies; compression and encryption come
// as further packers behind the same interface.
#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pack/block_writer.h"

class Packer {
 public:
  virtual ~Packer() = default;
  // Method, decoder version and the packer's own flags and fields (an
  // encrypted packer: kFileEncrypted and the salt) in the entry's header.
  virtual void Describe(EntryFields& entry) const = 0;
  // What the packing of the current entry has decided since Describe (the
  // method when a file is stored after all, the solid flag), applied to the
  // header before any of its packed bytes are written and again at its end.
  virtual void Settle(EntryFields&) const {}
  // The most packed bytes `size` input bytes can give, so that the header
  // can take its final layout (the high size fields or not) before any data.
  virtual u64 PackedBound(u64 size) const = 0;
  // Starts a new entry; then Pack for its input in pieces, Finish at its end.
  virtual void Begin() = 0;
  // Appends the packed bytes the input gives so far to out.
  virtual void Pack(const u8* data, usize size, ByteVector& out) = 0;
  virtual void Finish(ByteVector& out) = 0;

  // Read-ahead of a solid stream. While Foreseen() (the bytes of the files
  // foreseen and not yet begun) is below ForesightBytes(), the writer may
  // hand over the next files' bytes, in the order their Begin comes, so
  // that their coding starts early (several at once: side by side). A file that comes otherwise is
  // coded as it comes. The packed bytes follow from the calls, so the writer makes them by a rule
  // that does not depend on the thread count.
  virtual u64 ForesightBytes() const { return 0; }
  virtual u64 Foreseen() const { return 0; }
  virtual void Foresee(std::vector<ByteVector>&&) {}
};

// How files are coded at levels 1 to 5: LZ, the PPM model, or whichever is
// smaller per file (text-like files try both); kDefault is auto at level 5,
// LZ below.
enum class Coder { kDefault, kLz, kPpm, kAuto };

// How far the coding of the current item has come, for a display that
// another thread draws: the bytes every pass over a held item (trial runs,
// the coding) has gone through, and the passes it is expected to take.
struct PackWork {
  std::atomic<u64> bytes{0};
  std::atomic<u32> passes{1};
};

struct PackOptions {
  int method = 3;      // 0 stored, 1 to 5 from fastest to strongest
  bool solid = false;  // files continue one stream
  Coder coder = Coder::kDefault;
  u32 ppmOrder = 0;      // 0: by the size of the data
  u32 ppmMemoryMiB = 0;  // 0: by the size of the data; at most 256
  bool filters = true;   // at levels 3 to 5; off only to measure what they give
  // Auto gives a stretch to PPM only where what it saves pays for its slower
  // decoding; off: PPM wherever it is smaller.
  bool decodeBudget = true;
  // Above 1 the trial runs of auto go side by side and the stretches of an
  // item are parsed on this many threads; the bytes do not change.
  u32 threads = 1;
  PackWork* work = nullptr;  // or none
};

// Memory in MiB a packer for these options takes at most beyond the item it
// holds, with items of at most `largestItem` bytes.
u64 PackerMemoryMiB(const PackOptions& options, u64 largestItem);

// The packer for these options, or null with *reason saying why there is none.
std::unique_ptr<Packer> MakePacker(const PackOptions& options, std::string* reason);
inline std::unique_ptr<Packer> MakePacker(int method, std::string* reason, bool solid = false) {
  PackOptions options;
  options.method = method;
  options.solid = solid;
  return MakePacker(options, reason);
}
