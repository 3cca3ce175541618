// The C++ heap of the roundtrip target: large blocks go through the recycled
// engine heap (recycled_memory.cpp), the rest to malloc. kez's encoder makes
// its buffers (up to 36 MiB at the strong levels) afresh for every archive;
// under the sanitizers each would be mapped, faulted in and unmapped again
// per input. A freed block waits poisoned, so a use after free is still
// seen.
//
// Its match tables come from calloc, counting on fresh pages that cost only
// where they are touched; the sanitizer's heap poisons and clears their
// shadow whole at each allocation and free instead, which made up most of a
// small input's run. Large calloc blocks are mapped here (MapZeroed), behind
// the sanitizer's own calls, which stay the weak definitions of the C heap.
#include <cstdlib>
#include <new>

#include "platform/memory.h"
#include "recycled_memory.h"

// Only under clang's address sanitizer, whose calls these are; elsewhere
// calloc maps large blocks itself.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" {
void* __interceptor_calloc(size_t count, size_t size);
void __interceptor_free(void* p);
void* __interceptor_realloc(void* p, size_t size);

HEAP_PLUMBING void* calloc(size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  void* p = MapZeroed(bytes);
  return p ? p : __interceptor_calloc(count, size);
}

HEAP_PLUMBING void free(void* p) {
  if (!Unmap(p)) __interceptor_free(p);
}

HEAP_PLUMBING void* realloc(void* p, size_t size) {
  return p && Mapped(p) ? MemResize(p, size) : __interceptor_realloc(p, size);
}
}
#endif
#endif

namespace {

HEAP_PLUMBING void* Allocate(std::size_t bytes) {
  void* p = MemAlloc(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t bytes) { return Allocate(bytes); }
void* operator new[](std::size_t bytes) { return Allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return MemAlloc(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return MemAlloc(bytes); }
void operator delete(void* p) noexcept { MemFree(p); }
void operator delete[](void* p) noexcept { MemFree(p); }
void operator delete(void* p, std::size_t) noexcept { MemFree(p); }
void operator delete[](void* p, std::size_t) noexcept { MemFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemFree(p); }
