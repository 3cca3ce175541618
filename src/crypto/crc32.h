// CRC-32 with the reflected polynomial 0xEDB88320 (ISO-HDLC). The update
// neither presets nor complements: the standard CRC of a string is
// Crc32Update(0xFFFFFFFF, ...) ^ 0xFFFFFFFF.
#pragma once
#include "platform/types.h"

extern u32 g_crc32Table[256];

// Fills the table (and the slicing tables derived from it); safe to call
// again. Crc32Update calls it itself while entry 1 is still 0, so no start-up
// order can see an unbuilt table.
void BuildCrc32Table();

// Runs the register over length bytes; the result over several pieces in turn
// equals one update over their concatenation, whatever the addresses.
u32 Crc32Update(u32 crc, const void* data, usize length);

// The paths behind Crc32Update, open to the tests and the benchmark so that
// each can be held against the byte loop. Listed from narrow to wide; wider
// is faster on long data, and Crc32Update picks the widest the processor
// runs that pays off at the length.
enum class Crc32Path {
  kSliced,         // table lookups, eight bytes a step: every build
  kCarryless,      // x86 with PCLMULQDQ (and a system that saves XMM): 16-byte lanes
  kCarrylessWide,  // x86-64 with VPCLMULQDQ and AVX2: 32-byte registers
};

// True when this build has the path and the processor (and system) run it.
bool Crc32PathAvailable(Crc32Path path);

// Crc32Update by the given path, or the widest available below it; a length
// too short for a path's first block also goes to a narrower one. Builds the
// table when needed.
u32 Crc32UpdateBy(Crc32Path path, u32 crc, const void* data, usize length);
