// The private heap of the PPM model: one block of 1..256 MiB cut into
// 12-byte units. The text area grows upwards from the bottom byte by byte;
// the units area above it hands out units from both ends of its untouched
// gap and recycles them through 38 size-class free lists.
//
// Every reference is a 32-bit offset from poolBase, on every platform, so
// the heap runs out after exactly the same sequence of requests whatever
// the pointer width: a model restart changes the decoded output, and the
// encoder's heap must fill up at the same symbol as the decoder's.
// Offset 0 is the first byte of the text area, which never holds a unit,
// so 0 doubles as "none".
#pragma once
#include "platform/types.h"

constexpr u32 kPpmUnitSize = 12;
constexpr u32 kPpmClassCount = 38;
constexpr u32 kPpmMaxUnits = 128;  // largest block of one request

class PpmMemory {
 public:
  PpmMemory();   // no heap
  ~PpmMemory();  // releases it
  PpmMemory(const PpmMemory&) = delete;
  PpmMemory& operator=(const PpmMemory&) = delete;

  // A heap of megabytes MiB (1..256). The same size as the one held keeps
  // it and its contents. Out of memory is fatal (ReportMemoryError).
  bool Reserve(u32 megabytes);
  void Release();
  // The empty layout: everything in the gap, text area empty.
  void Clear();

  // Each returns a unit offset, or 0 when the heap is exhausted.
  u32 TakeOne();        // one unit, from the top of the gap first (contexts)
  u32 Take(u32 units);  // 1..128 units, from the bottom of the gap after the free list
  u32 Grow(u32 block, u32 oldUnits);  // room for oldUnits + 1 units, contents kept
  // Room for newUnits < oldUnits units, contents kept; never fails.
  u32 Shrink(u32 block, u32 oldUnits, u32 newUnits);
  void Give(u32 block, u32 units);
  // Keeps the first binUnits[newBin] units of a block of class oldBin for
  // the caller and returns the rest to the free lists.
  void Trim(u32 block, u32 oldBin, u32 newBin);
  // Joins free blocks that lie side by side and sorts them into the classes
  // again, 128 units at most each.
  void Merge();

  u8* At(u32 offset) const { return poolBase + offset; }
  bool Allocated() const { return poolSize != 0; }

  // Sizes in bytes; positions are offsets from poolBase.
  u32 poolSize;      // usable size, whole MiB; 0 without a heap
  u8* poolBase;      // start of the allocation: (poolSize / 12) * 12 + 12 bytes, zeroed
  u32 poolLimit;     // (poolSize / 12) * 12: highest offset a model reference may have
  u32 symbolTop;     // next free byte of the text area
  u32 unitAreaBase;  // lower end of the units area; moves down when units come from the text area
  u32 symbolLimit;   // the text area stays below this; moves down with unitAreaBase
  u32 gapLow;        // arrays are carved upwards from here
  u32 gapHigh;       // single contexts downwards from here
  u32 bins[kPpmClassCount];     // heads of the free lists, 0 = empty
  u8 binUnits[kPpmClassCount];  // units of each size class
  u8 unitsBin[kPpmMaxUnits];    // at n - 1: smallest class that holds n units
  u8 mergeCountdown;            // fallbacks to the text area until the next merge

 private:
  void Insert(u32 block, u32 bin);
  u32 Pop(u32 bin);
  u32 TakeSlow(u32 bin);
};
