/*
 * Serves blocks from the process heap and wipes memory.
 */
#include <windows.h>

#include "platform/memory.h"

void* MemAlloc(usize bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

void* MemAllocZeroed(usize bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }

void MemFree(void* p) {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}

void* MemResize(void* p, usize bytes) {
  if (!p) return MemAlloc(bytes);
  // On failure the result is null and p stays allocated.
  return HeapReAlloc(GetProcessHeap(), 0, p, bytes);
}

void SecureWipe(void* p, usize count) {
  // Volatile keeps these writes from being optimised away.
  volatile u8* v = static_cast<volatile u8*>(p);
  while (count--) *v++ = 0;
}
