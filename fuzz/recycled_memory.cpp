// The engine's heap for fuzz targets, in place of platform/posix/memory.cpp
// (linked ahead of the engine, like memory_files.cpp). Large blocks (the
// decoder's window, the models' heaps) are allocated afresh for every input;
// under the sanitizers each is mapped, faulted in and unmapped again, which
// costs far more than the run. Here a freed large block is kept, poisoned,
// and handed out again for the next request of the same size: a use after
// free still trips the sanitizer while the block lies unused.
#include <sanitizer/asan_interface.h>
#include <string.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "platform/memory.h"
#include "recycled_memory.h"

namespace {

// From the filter machine's 256 KiB up: the sanitizer's heap maps each such block
// afresh.
constexpr usize kLarge = usize{1} << 18;
constexpr usize kKeptLimit = usize{512} << 20;  // all kept blocks together
constexpr int kSlots = 16;

// A block is handed out for a request of up to its size and at least half
// of it; the bytes past the request stay poisoned, so that an overrun is
// still seen.
struct Block {
  void* p;
  usize capacity;
  usize size;  // of the request it serves, while lent
};
Block kept[kSlots];  // free blocks
Block lent[kSlots];  // blocks in use, for their capacity
usize keptBytes;

HEAP_PLUMBING Block* FreeSlot(Block* table) {
  for (int i = 0; i < kSlots; i++)
    if (!table[i].p) return &table[i];
  return nullptr;
}

}  // namespace

HEAP_PLUMBING void* MemAlloc(usize bytes) {
  if (bytes < kLarge) return std::malloc(bytes ? bytes : 1);
  Block* best = nullptr;
  for (Block& k : kept)
    if (k.p && k.capacity >= bytes && k.capacity / 2 <= bytes &&
        (!best || k.capacity < best->capacity))
      best = &k;
  Block* record = FreeSlot(lent);
  if (best && record) {
    *record = *best;
    record->size = bytes;
    keptBytes -= best->capacity;
    best->p = nullptr;
    ASAN_UNPOISON_MEMORY_REGION(record->p, bytes);
    return record->p;
  }
  void* p = std::malloc(bytes);
  if (p && record) *record = Block{p, bytes, bytes};
  return p;
}

// A large zeroed block (a model's pool: up to 256 MiB, of which an input
// uses a little) is mapped from the system: fresh pages cost only when
// touched, where the sanitizer's own allocator would poison and clear its
// shadow whole at every allocation and free. A page that cannot be read is
// mapped behind it, so that an overrun still stops the run; the block is
// unmapped when freed, so that a use after free does too.
namespace {
struct Mapping {
  void* p;
  usize length;  // mapped, guard page included
};
Mapping mapped[kSlots];
constexpr usize kPage = 4096;

// Reached from free, also while the sanitizer starts up, before it can
// check an access.
HEAP_PLUMBING __attribute__((no_sanitize("address"))) Mapping* MappingOf(const void* p) {
  for (Mapping& m : mapped)
    if (m.p && p >= m.p && p < static_cast<u8*>(m.p) + m.length) return &m;
  return nullptr;
}
}  // namespace

HEAP_PLUMBING void* MapZeroed(usize bytes) {
  if (bytes < kLarge) return nullptr;
  Mapping* slot = nullptr;
  for (Mapping& m : mapped)
    if (!m.p) slot = &m;
  if (!slot) return nullptr;
  const usize rounded = (bytes + kPage - 1) / kPage * kPage;
  const usize length = rounded + kPage;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  // The block starts 16-aligned as the heap's would and ends within 16
  // bytes of the guard; those few are poisoned, so that a read one byte
  // past the block is seen all the same.
  u8* guard = static_cast<u8*>(base) + rounded;
  mprotect(guard, kPage, PROT_NONE);
  u8* p = guard - (bytes + 15) / 16 * 16;
  ASAN_POISON_MEMORY_REGION(p + bytes, static_cast<usize>(guard - (p + bytes)));
  *slot = Mapping{base, length};
  return p;
}

HEAP_PLUMBING bool Mapped(const void* p) { return MappingOf(p) != nullptr; }

HEAP_PLUMBING bool Unmap(void* p) {
  Mapping* m = MappingOf(p);
  if (!m) return false;
  // The next mapping here must not find the slack poisoned; it lies in the
  // last 16 bytes before the guard, and only there (unpoisoning the whole
  // block would clear an eighth of its size in shadow per free).
  ASAN_UNPOISON_MEMORY_REGION(static_cast<u8*>(m->p) + m->length - kPage - 16, 16);
  munmap(m->p, m->length);
  m->p = nullptr;
  return true;
}

void* MemAllocZeroed(usize bytes) {
  void* p = MapZeroed(bytes);
  return p ? p : std::calloc(bytes ? bytes : 1, 1);
}

HEAP_PLUMBING void MemFree(void* p) {
  if (!p || Unmap(p)) return;
  for (Block& l : lent)
    if (l.p == p) {
      const Block block = l;
      l.p = nullptr;
      Block* slot = FreeSlot(kept);
      if (slot && keptBytes + block.capacity <= kKeptLimit) {
        ASAN_POISON_MEMORY_REGION(block.p, block.capacity);
        *slot = block;
        keptBytes += block.capacity;
        return;
      }
      ASAN_UNPOISON_MEMORY_REGION(block.p, block.capacity);
      break;
    }
  std::free(p);
}

HEAP_PLUMBING void* MemResize(void* p, usize bytes) {
  if (const Mapping* m = MappingOf(p)) {
    const usize had = static_cast<u8*>(m->p) + m->length - kPage - static_cast<u8*>(p);
    void* q = std::malloc(bytes ? bytes : 1);
    if (!q) return nullptr;
    std::memcpy(q, p, bytes < had ? bytes : had);
    MemFree(p);
    return q;
  }
  // A large block moves to the system's heap.
  for (Block& l : lent)
    if (l.p && l.p == p) {
      void* q = std::malloc(bytes ? bytes : 1);
      if (!q) return nullptr;
      std::memcpy(q, p, bytes < l.size ? bytes : l.size);
      MemFree(p);
      return q;
    }
  return std::realloc(p, bytes ? bytes : 1);
}

void SecureWipe(void* p, usize count) { explicit_bzero(p, count); }
