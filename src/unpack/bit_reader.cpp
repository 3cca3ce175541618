#include "unpack/bit_reader.h"

#include "platform/memory.h"
#include "ui/report.h"

i32 MemoryBytes::Read(void* self, u8* buffer, u32 count) {
  MemoryBytes* m = static_cast<MemoryBytes*>(self);
  const u32 n = m->left < count ? static_cast<u32>(m->left) : count;
  if (n > 0) MemCopy(buffer, m->next, n);
  m->next += n;
  m->left -= n;
  return static_cast<i32>(n);
}

BitReader::BitReader(ByteSource from) : source(from) {
  buffer = static_cast<u8*>(MemAlloc(kBitBufferSize + kBitSlack));
  if (!buffer) ReportMemoryError();
  MemFill(buffer, 0, kBitBufferSize + kBitSlack);
  Reset();
}

BitReader::~BitReader() { MemFree(buffer); }

void BitReader::Reset() {
  bytePos = 0;
  bitOffset = 0;
  dataEnd = 0;
  refillMark = 0;
}

void BitReader::Load(const u8* data, u32 length) {
  if (length > static_cast<u32>(kBitBufferSize)) length = kBitBufferSize;
  if (length > 0) MemCopy(buffer, data, length);
  // What lay behind from an earlier use reads as zero, as past the buffer.
  MemFill(buffer + length, 0, kBitBufferSize - length);
  // Reset clears dataEnd and refillMark, so both are set after it.
  Reset();
  dataEnd = static_cast<i32>(length);
  refillMark = dataEnd - kBitRefillMargin;
}

u8 BitReader::ReadByte() {
  if (bytePos > kBitReadByteRefill) Refill();
  const u8 b = buffer[bytePos];
  if (bytePos < kBitPosCap) bytePos++;
  return b;
}

bool BitReader::Refill() {
  const i32 have = dataEnd - bytePos;
  if (have < 0 || !source.read) return false;
  if (bytePos > kBitCompactAfter) {
    if (have > 0) MemMove(buffer, buffer + bytePos, static_cast<usize>(have));
    bytePos = 0;
    dataEnd = have;
  }
  const u32 room = static_cast<u32>(kBitBufferSize - dataEnd) & ~15u;
  const i32 r = source.read(source.context, buffer + dataEnd, room);
  if (r > 0) dataEnd += r;
  refillMark = dataEnd - kBitRefillMargin;
  return r != -1;
}

u32 BitReader::ReadNumber() {
  const u32 v = PeekBits();
  switch (v >> 14) {
    case 0:
      SkipBits(6);
      return (v >> 10) & 0xF;
    case 1:
      // A zero top nibble marks a small negative number: the 14 bits 01 0000 11111111 give
      // 0xFFFFFFFF, that is -1.
      if (((v >> 10) & 0xF) == 0) {
        SkipBits(14);
        return 0xFFFFFF00 | ((v >> 2) & 0xFF);
      }
      SkipBits(10);
      return (v >> 6) & 0xFF;
    case 2: {
      SkipBits(2);
      const u32 value = PeekBits();
      SkipBits(16);
      return value;
    }
    default: {
      SkipBits(2);
      const u32 high = PeekBits();
      SkipBits(16);
      const u32 low = PeekBits();
      SkipBits(16);
      return high << 16 | low;
    }
  }
}
