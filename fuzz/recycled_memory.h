// The mapped blocks of recycled_memory.cpp, for a target that also routes
// the C heap's large zeroed blocks there (recycled_new.cpp).
#pragma once
#include "platform/types.h"

// The heap's bookkeeping runs on every allocation and free; its edges and
// comparisons tell the fuzzer nothing about the code under test.
#if defined(__clang__)
#define HEAP_PLUMBING __attribute__((no_sanitize("coverage")))
#else
#define HEAP_PLUMBING
#endif

// A fresh zeroed mapping with a guard page behind it, or null when the
// block is small or every slot is taken (then the caller's heap serves it).
void* MapZeroed(usize bytes);
// Whether p lies in a block of MapZeroed.
bool Mapped(const void* p);
// Unmaps p when it lies in a block of MapZeroed; false otherwise.
bool Unmap(void* p);
