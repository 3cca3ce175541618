#include "crypto/crc32.h"

u32 g_crc32Table[256];

void BuildCrc32Table() {
  for (u32 i = 0; i < 256; i++) {
    u32 c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    g_crc32Table[i] = c;
  }
}

u32 Crc32Update(u32 crc, const void* data, usize length) {
  if (g_crc32Table[1] == 0) BuildCrc32Table();
  const u8* p = static_cast<const u8*>(data);
  while (length--) crc = g_crc32Table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}
