// The decoder of the compressed stream of unpack versions 29 and 36: LZ
// blocks coded with four canonical Huffman tables over a 4 MiB window, and
// PPM blocks coded with the text model, both able to announce filter blocks.
// Decoded bytes go into the window and from there, through the filters, to
// the UnpackIO. Between the files of a solid stream the window, the match
// history, the tables, the PPM model and the filters are kept.
//
// The decoder reports nothing: damaged data end the item early or with
// wrong bytes, which the caller's CRC check finds.
#pragma once
#include "archive/lz_codes.h"
#include "platform/types.h"
#include "unpack/bit_reader.h"
#include "unpack/filters.h"
#include "unpack/huff_table.h"
#include "unpack/ppm_model.h"
#include "unpack/unpack_io.h"

// The distance slots, which the decoder builds at start-up rather than
// carry (the module's size); a unit test compares them with lz_codes.h.
struct LzSlotTables {
  u32 distBase[kLzDistSymbols];
  u8 distBits[kLzDistSymbols];
};

class LzDecoder {
 public:
  // Allocates the window and the input buffer; out of memory is fatal.
  // Packed bytes come from io's ReadPacked, or from input; the output goes
  // to io's WriteUnpacked either way.
  explicit LzDecoder(UnpackIO* io);
  LzDecoder(UnpackIO* io, ByteSource input);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // The unpacked size of the next item: output beyond it is not written
  // (a filtered stretch that reaches beyond it is).
  void SetItemSize(i64 size) { window.itemSize = size; }
  // Decodes one item from the UnpackIO as configured by the caller. Any
  // version but 29 and 36 returns at once. solid: the item continues the
  // stream of the previous one.
  void DecodeItem(int unpackVersion, bool solid);
  // Bytes of the last item handed on, counted before the itemSize cap.
  i64 ProducedCount() const { return window.producedCount; }
  // The model reported damaged data in the last item.
  bool ModelFailed() const { return modelFailed; }
#if __SIZEOF_POINTER__ == 8
  // The symbol loop reads through a 32-bit bit register, as in a 32-bit
  // build: the tests hold that loop against the 64-bit one here.
  bool narrowBits = false;
#endif
  // The tables every decoder uses, built on the first call.
  static const LzSlotTables& SlotTables();

 private:
  enum BlockKind { kBlockLz, kBlockPpm };
  // How the LZ symbol loop ended: the item's data are over or damaged
  // (write out what is left), output passed itemSize (stop at once), or a
  // PPM block begins.
  enum LoopEnd { kEndLeave, kEndNow, kEndSwitch };

  void StartItem(bool solid);
  bool ReadTableBlock();
  LoopEnd DecodeLz();
  // The symbol loop over a bit register of Word (u32 or u64).
  template <typename Word>
  LoopEnd DecodeLzAs();
  // One step of a PPM block; false ends the item.
  bool DecodePpmStep();
  void Copy(u32 length, u32 distance);

  BitReader input;  // refills from the UnpackIO or the caller's source
  LzWindow window;  // history, positions, the output side
  FilterSet filters;
  PpmModel model;

  // Match history.
  // The latest match distances, latest first: recentDist[0] and
  // repeatLength are the latest match, for kLzRepeatLast.
  u32 recentDist[kLzRecentDistances];
  u32 repeatLength;
  u32 lowBitsMemo;   // 0..15: the latest low 4 bits of a long distance
  u32 lowBitsReuse;  // long matches that take lowBitsMemo without a code

  HuffTable mainTable, distTable, lowDistTable, repLenTable, bitLenTable;
  u8 prevLengths[kLzTableLengths];  // lengths of the current tables: the base of the next deltas
  bool tablesValid;                 // the tables may carry a solid stream on
  BlockKind blockKind;
  int escapeSymbol;  // of PPM blocks; kPpmDefaultEscape after a non-solid start
  bool modelFailed;
};
