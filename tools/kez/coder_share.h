// kez l -v: how much of each file the PPM coder took. The block kinds are
// inside the compressed stream, so the walk decodes every symbol (without
// the window and the filters: the counts need neither) in the stream's
// order; a solid archive is walked from its first file on.
#pragma once
#include "archive/lz_codes.h"
#include "platform/types.h"
#include "unpack/bit_reader.h"
#include "unpack/huff_table.h"
#include "unpack/ppm_model.h"

struct CoderShare {
  u64 unpacked = 0, ppmUnpacked = 0;  // bytes the symbols give, by PPM
  u64 packed = 0, ppmPacked = 0;      // packed bytes read, in PPM blocks
  void Add(const CoderShare& o) {
    unpacked += o.unpacked, ppmUnpacked += o.ppmUnpacked;
    packed += o.packed, ppmPacked += o.ppmPacked;
  }
};

// The decoder's state between the items of a stream, as far as the symbols
// depend on it.
class CoderWalk {
 public:
  CoderWalk();
  ~CoderWalk();
  CoderWalk(const CoderWalk&) = delete;
  CoderWalk& operator=(const CoderWalk&) = delete;

  // One item of `size` unpacked bytes from source, in unpack version 29 or
  // 36; solid: it continues the stream of the item before. Damaged data end
  // the walk of the item where the decoder would end.
  CoderShare Item(ByteSource source, u64 size, bool solid);

 private:
  static i32 Counted(void* self, u8* buffer, u32 count);
  u64 Consumed() const;
  bool ReadTables();
  bool WalkLz(CoderShare& share, u64 size);
  bool PpmStep(CoderShare& share);

  ByteSource inner{};
  u64 readBytes = 0;  // handed to the reader in this item
  BitReader input;
  PpmModel model;
  HuffTable mainTable, distTable, lowDistTable, repLenTable, bitLenTable;
  u8 prevLengths[kLzTableLengths] = {};
  bool tablesValid = false, inPpm = false;
  int escapeSymbol = kPpmDefaultEscape;
  u32 repeatLength = 0, lowBitsMemo = 0, lowBitsReuse = 0;
  u64 ppmFrom = 0, ppmPacked = 0;  // of the current item
};
