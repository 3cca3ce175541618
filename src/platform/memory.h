// Heap and raw memory routines. The heap side is the operating system's
// (process heap on Windows, malloc on POSIX); the byte routines are one
// definition for every build.
#pragma once
#include "platform/types.h"

// Null on failure; the direct caller checks and reports (OutOfMemory or
// ReportMemoryError).
void* MemAlloc(usize bytes);
// The same, the block reading as zeros: where the system hands out large
// blocks as fresh pages, the pages nobody touches cost nothing.
void* MemAllocZeroed(usize bytes);
// Null is ignored.
void MemFree(void* p);
// A null pointer is allocated afresh. Null on failure, the old block intact.
void* MemResize(void* p, usize bytes);

// The compiler lowers these to memset/memcpy/memmove/memcmp, which the
// module defines itself (platform/win32/module_runtime.cpp) and a native
// build takes from its C library.
inline void MemFill(void* dest, u8 value, usize count) { __builtin_memset(dest, value, count); }
inline void MemCopy(void* dest, const void* src, usize count) {
  __builtin_memcpy(dest, src, count);
}
inline void MemMove(void* dest, const void* src, usize count) {
  __builtin_memmove(dest, src, count);
}
// True when the count bytes at a and at b are the same.
inline bool BytesEqual(const void* a, const void* b, usize count) {
  return __builtin_memcmp(a, b, count) == 0;
}

// Zeroes memory in a way the optimiser may not drop even when the buffer is
// dead afterwards: for passwords and keys.
void SecureWipe(void* p, usize count);

// Objects of the engine are made on the heap without exceptions: null when
// memory runs out, which the caller reports. A tagged placement form keeps
// this header free of <new> and compatible with code that includes it.
struct PlaceAt {};
inline void* operator new(usize, void* where, PlaceAt) noexcept { return where; }
inline void operator delete(void*, void*, PlaceAt) noexcept {}

template <class T, class... Args>
T* NewObject(Args... args) {
  void* p = MemAlloc(sizeof(T));
  return p ? new (p, PlaceAt{}) T(args...) : nullptr;
}
template <class T>
void FreeObject(T* p) {
  if (p) {
    p->~T();
    MemFree(p);
  }
}
