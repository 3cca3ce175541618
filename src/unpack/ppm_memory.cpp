#include "unpack/ppm_memory.h"

#include "platform/memory.h"
#include "ui/report.h"

namespace {

u32 Load32(const u8* p) {
  u32 v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
void Store32(u8* p, u32 v) { __builtin_memcpy(p, &v, 4); }
u16 Load16(const u8* p) {
  u16 v;
  __builtin_memcpy(&v, p, 2);
  return v;
}
void Store16(u8* p, u16 v) { __builtin_memcpy(p, &v, 2); }

// A free block during Merge: stamp, unit count, next, previous.
constexpr u32 kMergeStamp = 0xFFFF;
constexpr u32 kMergeCount = 2;
constexpr u32 kMergeNext = 4;
constexpr u32 kMergePrev = 8;
// The list head of Merge lives outside the heap; no unit has this offset.
constexpr u32 kMergeHead = 0xFFFFFFFF;

}  // namespace

PpmMemory::PpmMemory() { MemFill(this, 0, sizeof(*this)); }

PpmMemory::~PpmMemory() { Release(); }

bool PpmMemory::Reserve(u32 megabytes) {
  const u32 size = megabytes << 20;
  if (poolSize == size) return true;
  Release();
  const u32 limit = size / kPpmUnitSize * kPpmUnitSize;
  // One unit beyond poolLimit, so that a reference at poolLimit can be read
  // whole; zeroed, as Merge reads the bytes behind the top block as a stamp.
  // Zeroed by the system: a short stream touches little of a large pool.
  poolBase = static_cast<u8*>(MemAllocZeroed(limit + kPpmUnitSize));
  if (!poolBase) ReportMemoryError();
  poolLimit = limit;
  poolSize = size;
  return true;
}

void PpmMemory::Release() {
  if (poolSize != 0) MemFree(poolBase);
  poolBase = nullptr;
  poolSize = 0;
}

void PpmMemory::Clear() {
  for (u32 i = 0; i < kPpmClassCount; i++) bins[i] = 0;
  symbolTop = 0;
  // Seven eighths of the heap, in whole groups of seven units.
  const u32 size2 = 7 * kPpmUnitSize * (poolSize / 8 / kPpmUnitSize);
  const u32 size1 = poolSize - size2;
  unitAreaBase = gapLow = symbolLimit = size1;
  gapHigh = size1 + size2;

  // 1, 2, 3, 4; 6, 8, 10, 12; 15, 18, 21, 24; then steps of 4 up to 128.
  u32 i = 0, units = 1;
  for (; i < 4; i++, units += 1) binUnits[i] = static_cast<u8>(units);
  for (units++; i < 8; i++, units += 2) binUnits[i] = static_cast<u8>(units);
  for (units++; i < 12; i++, units += 3) binUnits[i] = static_cast<u8>(units);
  for (units++; i < kPpmClassCount; i++, units += 4) binUnits[i] = static_cast<u8>(units);
  for (u32 n = 1, k = 0; n <= kPpmMaxUnits; n++) {
    if (binUnits[k] < n) k++;
    unitsBin[n - 1] = static_cast<u8>(k);
  }
  mergeCountdown = 0;
}

void PpmMemory::Insert(u32 block, u32 bin) {
  Store32(At(block), bins[bin]);
  bins[bin] = block;
}

u32 PpmMemory::Pop(u32 bin) {
  const u32 block = bins[bin];
  bins[bin] = Load32(At(block));
  return block;
}

u32 PpmMemory::TakeOne() {
  if (gapHigh != gapLow) return gapHigh -= kPpmUnitSize;
  if (bins[0]) return Pop(0);
  return TakeSlow(0);
}

u32 PpmMemory::Take(u32 units) {
  const u32 bin = unitsBin[units - 1];
  if (bins[bin]) return Pop(bin);
  const u32 bytes = binUnits[bin] * kPpmUnitSize;
  if (gapHigh - gapLow >= bytes) {
    const u32 block = gapLow;
    gapLow += bytes;
    return block;
  }
  return TakeSlow(bin);
}

u32 PpmMemory::TakeSlow(u32 bin) {
  if (mergeCountdown == 0) {
    mergeCountdown = 255;
    Merge();
    if (bins[bin]) return Pop(bin);
  }
  for (u32 j = bin + 1; j < kPpmClassCount; j++) {
    if (bins[j]) {
      const u32 block = Pop(j);
      Trim(block, j, bin);
      return block;
    }
  }
  mergeCountdown--;
  const u32 bytes = binUnits[bin] * kPpmUnitSize;
  if (symbolLimit - symbolTop > bytes) {
    symbolLimit -= bytes;
    unitAreaBase -= bytes;
    return unitAreaBase;
  }
  return 0;
}

void PpmMemory::Trim(u32 block, u32 oldBin, u32 newBin) {
  u32 rest = binUnits[oldBin] - binUnits[newBin];
  u32 p = block + binUnits[newBin] * kPpmUnitSize;
  u32 k = unitsBin[rest - 1];
  if (binUnits[k] != rest) {
    // Not a class size: the largest class below it, then the remainder
    // (fewer than 4 units, always a class size of its own).
    k--;
    Insert(p, k);
    p += binUnits[k] * kPpmUnitSize;
    rest -= binUnits[k];
    k = unitsBin[rest - 1];
  }
  Insert(p, k);
}

u32 PpmMemory::Grow(u32 block, u32 oldUnits) {
  const u32 oldBin = unitsBin[oldUnits - 1];
  if (oldBin == unitsBin[oldUnits]) return block;
  const u32 grown = Take(oldUnits + 1);
  if (grown) {
    MemCopy(At(grown), At(block), oldUnits * kPpmUnitSize);
    Insert(block, oldBin);
  }
  return grown;
}

u32 PpmMemory::Shrink(u32 block, u32 oldUnits, u32 newUnits) {
  const u32 oldBin = unitsBin[oldUnits - 1];
  const u32 newBin = unitsBin[newUnits - 1];
  if (oldBin == newBin) return block;
  if (bins[newBin]) {
    const u32 moved = Pop(newBin);
    MemCopy(At(moved), At(block), newUnits * kPpmUnitSize);
    Insert(block, oldBin);
    return moved;
  }
  Trim(block, oldBin, newBin);
  return block;
}

void PpmMemory::Give(u32 block, u32 units) { Insert(block, unitsBin[units - 1]); }

void PpmMemory::Merge() {
  // The gap must not look like a free block to the one below it.
  if (gapLow != gapHigh) *At(gapLow) = 0;

  // One doubly linked list of every free block, class 0 first, each list
  // in its own order; the head is kMergeHead, its links held here.
  u32 headNext = kMergeHead, headPrev = kMergeHead;
  auto next = [&](u32 b) { return b == kMergeHead ? headNext : Load32(At(b) + kMergeNext); };
  auto setNext = [&](u32 b, u32 v) {
    if (b == kMergeHead)
      headNext = v;
    else
      Store32(At(b) + kMergeNext, v);
  };
  auto setPrev = [&](u32 b, u32 v) {
    if (b == kMergeHead)
      headPrev = v;
    else
      Store32(At(b) + kMergePrev, v);
  };
  for (u32 i = 0; i < kPpmClassCount; i++) {
    while (bins[i]) {
      const u32 b = Pop(i);
      Store16(At(b), kMergeStamp);
      Store16(At(b) + kMergeCount, binUnits[i]);
      const u32 last = headPrev;
      Store32(At(b) + kMergeNext, kMergeHead);
      Store32(At(b) + kMergePrev, last);
      setNext(last, b);
      headPrev = b;
    }
  }

  // Each block swallows the free blocks that follow it in memory. A block
  // never lies at the top of the heap, and what follows the highest one is
  // the zero byte above, a context (entryCount at most 256), an array (whose
  // first weight never reaches 255) or the zeroed tail of the allocation.
  for (u32 b = headNext; b != kMergeHead; b = next(b)) {
    for (;;) {
      const u32 count = Load16(At(b) + kMergeCount);
      const u32 after = b + count * kPpmUnitSize;
      if (Load16(At(after)) != kMergeStamp) break;
      const u32 more = Load16(At(after) + kMergeCount);
      if (count + more >= 0x10000) break;
      const u32 n = Load32(At(after) + kMergeNext), p = Load32(At(after) + kMergePrev);
      setNext(p, n);
      setPrev(n, p);
      Store16(At(b) + kMergeCount, static_cast<u16>(count + more));
    }
  }

  // Back into the classes, in list order, 128 units at a time.
  for (u32 b = headNext; b != kMergeHead;) {
    const u32 following = next(b);
    u32 size = Load16(At(b) + kMergeCount);
    for (; size > kPpmMaxUnits; size -= kPpmMaxUnits, b += kPpmMaxUnits * kPpmUnitSize)
      Insert(b, kPpmClassCount - 1);
    u32 k = unitsBin[size - 1];
    if (binUnits[k] != size) {
      k--;
      const u32 tail = size - binUnits[k];
      Insert(b + (size - tail) * kPpmUnitSize, tail - 1);
    }
    Insert(b, k);
    b = following;
  }
}
