// CRC-32 with the reflected polynomial 0xEDB88320 (ISO-HDLC). The update
// neither presets nor complements: the standard CRC of a string is
// Crc32Update(0xFFFFFFFF, ...) ^ 0xFFFFFFFF.
#pragma once
#include "platform/types.h"

extern u32 g_crc32Table[256];

// Fills the table; safe to call again. Crc32Update calls it itself while the
// table is still empty, so no start-up order can see an unbuilt table.
void BuildCrc32Table();

// Runs the register over length bytes; the result over several pieces in turn
// equals one update over their concatenation.
u32 Crc32Update(u32 crc, const void* data, usize length);
