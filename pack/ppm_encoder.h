// The PPM side of the packed stream: the engine's PpmCore driven by a
// carry-less range encoder whose bytes the engine's RangeDecoder reads back
// exactly. An item is one complete PPM block: the flags byte (PPM mark,
// reset, order code), the memory byte, an escape symbol when it changes,
// the coded symbols with literal escape symbols doubled as (escape, 1),
// and the end of the item (escape, 2). Runs (escape, 5, length) and long
// matches (escape, 4, three distance bytes, length) are optional.
//
// One PpmEncoder keeps its model from item to item, as the decoder does
// across the files of a solid set: only the first item (or one whose order
// or memory differ) resets the model. Within an item PPM blocks may
// alternate with LZ blocks: a block ends with (escape, 0), the coder's last
// bytes, and the LZ table block right after them; the next PPM block
// continues the model, which learns only from the symbols it codes.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "archive/lz_codes.h"
#include "platform/types.h"
#include "unpack/ppm_memory.h"
#include "unpack/ppm_model.h"

struct PpmOptions {
  u32 order = 6;         // 2..64; orders above 16 are rounded up to 16 + 3k
  u32 memoryMiB = 16;    // heap size, 1..256
  bool runs = false;     // code runs of 4..259 equal bytes as (escape, 5, length)
  bool matches = false;  // code repeats of 32..287 bytes as (escape, 4, distance, length)
};

// Carry-less range encoder: the mirror of RangeDecoder, emitting the top
// byte of lowBound where the decoder takes one in.
struct RangeEncoder {
  u32 lowBound = 0;
  u32 span = 0xFFFFFFFF;
  std::vector<u8>* out = nullptr;

  void Start(std::vector<u8>& sink) {
    out = &sink;
    lowBound = 0;
    span = 0xFFFFFFFF;
  }
  bool Scale(u32 total, u32*, bool) {
    span /= total;
    return span != 0;
  }
  static bool Picks(u32, u32, u32 sym, int target) { return static_cast<int>(sym) == target; }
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
      out->push_back(static_cast<u8>(lowBound >> 24));
      span <<= 8;
      lowBound <<= 8;
    }
  }
  // The four bytes that the decoder's last reads need.
  void Flush() {
    for (int i = 0; i < 4; i++, lowBound <<= 8) out->push_back(static_cast<u8>(lowBound >> 24));
  }
};

class PpmEncoder {
 public:
  PpmEncoder();
  ~PpmEncoder();
  PpmEncoder(const PpmEncoder&) = delete;
  PpmEncoder& operator=(const PpmEncoder&) = delete;

  // Appends the whole block for data to out. False when the model failed,
  // which a model that runs on its own symbols does not do.
  bool EncodeItem(const u8* data, size_t size, const PpmOptions& options, std::vector<u8>& out);

  // The same in pieces: BeginItem writes the block header (the escape
  // symbol is the rarest byte of sample, which may be empty), Encode the
  // data, FinishItem the end code and the coder's last bytes.
  bool BeginItem(const PpmOptions& options, const u8* sample, size_t sampleSize,
                 std::vector<u8>& out);
  bool Encode(const u8* data, size_t size, std::vector<u8>& out);
  bool FinishItem(std::vector<u8>& out);

  // Blocks within an item: BeginBlock writes a header that continues the
  // model (unless the options differ), EndBlock the switch to a table block
  // and the coder's last bytes. Between blocks, Witness takes the bytes
  // that LZ codes, which matches and runs may copy from.
  bool BeginBlock(const PpmOptions& options, const u8* sample, size_t sampleSize,
                  std::vector<u8>& out);
  bool EndBlock(std::vector<u8>& out);
  void Witness(const u8* data, size_t size);
  // A filter block in PPM symbols: the bytes that follow main symbol 257 in
  // an LZ block.
  bool Filter(const std::vector<u8>& block, std::vector<u8>& out);

  // The escape symbol the decoder holds.
  int Escape() const { return escapeSymbol; }
  // The next block continues a model (it has learned something).
  bool Continues() const { return started; }
  // Forgets an item the decoder does not see (it is stored): the decoder
  // holds `escapeBefore` again, and the next block resets the model.
  void TakeBack(int escapeBefore) {
    started = false;
    escapeSymbol = escapeBefore;
    history.clear();
  }
  // Forgets the model: the next item resets it.
  void Reset() { started = false; }
  // The next item starts a stream (a file block without the solid flag):
  // the decoder holds the default escape symbol and no model.
  void NewStream() {
    started = false;
    escapeSymbol = kPpmDefaultEscape;
  }

  // The whole state, model included, for coding an item again after a try
  // that did not pay. Costs a copy of the heap in use.
  struct Snapshot {
    bool started;
    int escapeSymbol;
    bool failed;
    PpmOptions current;
    int lastByte;
    std::vector<u8> history;
    std::vector<u32> heads;
    // The model: the fields after its heap, the heap's bookkeeping, and the
    // heap below and above the untouched gap.
    std::vector<u8> fields;
    u32 poolSize, poolLimit, symbolTop, unitAreaBase, symbolLimit, gapLow, gapHigh;
    u32 bins[kPpmClassCount];
    u8 binUnits[kPpmClassCount], unitsBin[kPpmMaxUnits], mergeCountdown;
    std::vector<u8> below, above;
  };
  std::unique_ptr<Snapshot> Save() const;
  void Restore(const Snapshot& snapshot);

  PpmCore core;  // the model; public for tests that compare it with a decoder's

 private:
  bool Code(int symbol);
  bool Literal(u8 byte);
  bool Start(const PpmOptions& options, const u8* sample, size_t sampleSize, std::vector<u8>& out,
             bool newItem);

  RangeEncoder coder;
  PpmOptions current;
  bool started = false;                  // core holds a model that the next item continues
  int escapeSymbol = kPpmDefaultEscape;  // what the decoder holds
  bool failed = false;
  // Bytes of the current item, kept only for matches; runs and matches look
  // no further ahead than the piece given to Encode.
  std::vector<u8> history;
  std::vector<u32> heads;  // hash of 4 bytes -> last position in history + 1
  int lastByte = -1;       // last byte of the item so far, for runs
};

// One item with a fresh model: the call the packer makes for a single file.
bool EncodePpmItem(const u8* data, size_t size, u32 order, u32 memoryMiB, std::vector<u8>& out);
