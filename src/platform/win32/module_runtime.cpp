// What a C/C++ runtime would otherwise supply to the module: the memory
// primitives the compiler emits calls to, and the allocation operators.
// Linked into tolvex.sfx only; every other build takes these from its
// runtime. -fno-tree-loop-distribute-patterns keeps GCC from turning these
// loops back into calls to themselves.
#include "platform/memory.h"

extern "C" {

// rep movsb / stosb: a few bytes of code, and on processors with fast string
// moves (every x86 since 2012) as quick as an unrolled loop for large blocks.
void* memcpy(void* dest, const void* src, usize n) {
  void* d = dest;
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dest;
}

void* memset(void* dest, int value, usize n) {
  void* d = dest;
  __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return dest;
}

void* memmove(void* dest, const void* src, usize n) {
  u8* d = static_cast<u8*>(dest);
  const u8* s = static_cast<const u8*>(src);
  if (d <= s || d >= s + n) return memcpy(dest, src, n);
  // Overlap with the destination above: copy backwards.
  d += n - 1;
  s += n - 1;
  __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dest;
}

int memcmp(const void* a, const void* b, usize n) {
  const u8* x = static_cast<const u8*>(a);
  const u8* y = static_cast<const u8*>(b);
  for (usize i = 0; i < n; i++)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// A pure virtual call can only come from a broken object; end quietly.
void __cxa_pure_virtual() { __builtin_trap(); }

}  // extern "C"

// Plain new is not used by the engine (NewObject checks for null); these
// make a stray one fail visibly rather than link against nothing.
void* operator new(usize n) { return MemAlloc(n); }
void* operator new[](usize n) { return MemAlloc(n); }
void operator delete(void* p) noexcept { MemFree(p); }
void operator delete[](void* p) noexcept { MemFree(p); }
void operator delete(void* p, usize) noexcept { MemFree(p); }
void operator delete[](void* p, usize) noexcept { MemFree(p); }
