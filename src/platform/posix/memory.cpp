/*
 * Forwards heap requests to the C allocator, which gives null on failure.
 */
#include <cstdlib>
#include <cstring>

#include "platform/memory.h"

void* MemAlloc(usize bytes) { return std::malloc(bytes ? bytes : 1); }
void* MemAllocZeroed(usize bytes) { return std::calloc(bytes ? bytes : 1, 1); }
void MemFree(void* p) { std::free(p); }
// Zero becomes one because realloc to zero bytes may free p.
void* MemResize(void* p, usize bytes) { return std::realloc(p, bytes ? bytes : 1); }

void SecureWipe(void* p, usize count) { explicit_bzero(p, count); }
