// The C++ heap of the roundtrip target: large blocks go through the recycled
// engine heap (recycled_memory.cpp), the rest to malloc. kez's encoder makes
// its match tables (up to 36 MiB at the strong levels) afresh for every
// archive; under the sanitizers each would be mapped, faulted in and
// unmapped again per input. A freed block waits poisoned, so a use after
// free is still seen.
#include <cstdlib>
#include <new>

#include "platform/memory.h"

namespace {

void* Allocate(std::size_t bytes) {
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
