// The PPM text model of PPM blocks and its carry-less range decoder. The LZ
// decoder owns one; the model and its heap persist across blocks and
// across the files of a solid archive.
#pragma once
#include "platform/types.h"

class BitReader;

class PpmModel {
 public:
  PpmModel();   // no heap until the first block that resets the model
  ~PpmModel();  // releases the heap
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Reads the block parameters byte by byte from input, which stands at
  // the byte-aligned flags byte that marked the block as PPM, and starts the
  // range decoder over input (kept for the following DecodeSymbol calls). A
  // new escape symbol, when the block carries one, is stored in
  // *escapeSymbol. True when a usable model exists.
  bool StartBlock(BitReader& input, int* escapeSymbol);
  // The next byte, 0..255, or -1 for damaged data.
  int DecodeSymbol();
  // Frees the heap; the next block must reset the model.
  void Release();
};
