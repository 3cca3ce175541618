// Whether the vector paths of the ciphers and checksums may run: the
// processor has the instructions, and the system keeps the XMM registers
// across task switches.
#pragma once
#include "platform/types.h"

// CPUID leaf 1's ECX (bit 1 PCLMULQDQ, bit 25 AES) where SSE2 and FXSAVE
// are there and the system saves the XMM registers; 0 where they may not
// be used. Asked of the processor once. x86 only.
u32 XmmFeatures();
