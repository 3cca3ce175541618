// Bit input of the decoders: fields most-significant bit first, whole bytes
// for the range decoder, and the variable-length number code of filter
// headers and bytecode. The decoder's reader refills itself from a
// ByteSource (in an extraction the UnpackIO); a reader over a private copy
// of a filter's bytes never does.
//
// Reads past the valid bytes (a damaged or cut stream) stay inside the
// reader's memory: bytePos never goes beyond kBitPosCap, and behind the
// buffer lie kBitSlack bytes that are zero and never written, so
// PeekBits's three-byte load is always in bounds. What such reads yield is
// of no meaning; the decoder finds the end when bytePos passes dataEnd.
#pragma once
#include "platform/types.h"

// Where a reader's bytes come from: read places up to count bytes (a
// multiple of 16, below 2^31) at buffer and returns how many, 0 at the end
// of the data, -1 on failure (UnpackIO::ReadPacked's contract). Called once
// per refill, never per bit. A null read: a reader that is only loaded.
struct ByteSource {
  i32 (*read)(void* context, u8* buffer, u32 count);
  void* context;
};

// A source over bytes in memory, handed out in order until none are left:
// the decoders without a file (tests, fuzz targets).
struct MemoryBytes {
  const u8* next;
  usize left;  // bytes not handed out yet
  ByteSource Source() { return ByteSource{&MemoryBytes::Read, this}; }
  static i32 Read(void* self, u8* buffer, u32 count);
};

constexpr i32 kBitBufferSize = 0x8000;  // input bytes held
// Refill moves the unread tail to the front only past this point.
constexpr i32 kBitCompactAfter = 0x4000;
// The decoder refills when bytePos passes dataEnd minus this.
constexpr i32 kBitRefillMargin = 30;
// ReadByte refills first beyond this position.
constexpr i32 kBitReadByteRefill = kBitBufferSize - kBitRefillMargin;
// bytePos stops here, beyond any dataEnd.
constexpr i32 kBitPosCap = kBitBufferSize + 8;
// Zero bytes behind the buffer: more than PeekBits at kBitPosCap needs, and
// what the LZ decoder's 8-byte loads reach (lz_decoder.cpp).
constexpr i32 kBitSlack = 32;
static_assert(kBitPosCap + 3 <= kBitBufferSize + kBitSlack, "PeekBits reads bytePos..bytePos+2");

class BitReader {
 public:
  // The buffer (kBitBufferSize + kBitSlack bytes, zeroed) is allocated
  // here; out of memory is fatal. Without a source the reader is only
  // loaded, never refilled.
  explicit BitReader(ByteSource source = ByteSource{nullptr, nullptr});
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // Start of an item: nothing held, nothing read.
  void Reset();
  // A private copy: the first min(length, kBitBufferSize) bytes of data
  // become the whole input, read from the start; no refill follows.
  void Load(const u8* data, u32 length);

  // The next 16 bits, not consumed.
  u16 PeekBits() const {
    const u8* p = buffer + bytePos;
    const u32 three = static_cast<u32>(p[0]) << 16 | static_cast<u32>(p[1]) << 8 | p[2];
    return static_cast<u16>(three >> (8 - bitOffset));
  }
  // n is at most 32.
  void SkipBits(u32 n) {
    const u32 bits = static_cast<u32>(bitOffset) + n;
    bytePos += static_cast<i32>(bits >> 3);
    bitOffset = static_cast<i32>(bits & 7);
    if (bytePos > kBitPosCap) bytePos = kBitPosCap;
  }
  void AlignToByte() { SkipBits((8 - static_cast<u32>(bitOffset)) & 7); }
  // The next n bits (1..16) as a number, consumed.
  u32 ReadBits(u32 n) {
    const u32 v = static_cast<u32>(PeekBits()) >> (16 - n);
    SkipBits(n);
    return v;
  }
  // Byte-aligned use: refills first near the end of the buffer; goes on
  // (with zeros past the buffer) after a failed refill.
  u8 ReadByte();
  // Moves the unread bytes to the front when more than half the buffer is
  // used, then fills the free room from the source, in whole multiples of
  // 16 bytes. False when the reader already ran past the data, has no
  // source or the read failed; the end of the data is no failure.
  bool Refill();
  // The variable-length number: a 2-bit selector, then 4, 8 (or -256..-1),
  // 16 or 32 bits.
  u32 ReadNumber();
  // The decoder's test before each symbol.
  bool NearEnd() const { return bytePos > refillMark; }

  // Written only by the methods above; in [0, kBitPosCap].
  i32 bytePos;     // byte that holds the next unread bit
  i32 bitOffset;   // 0..7: bits of buffer[bytePos] already consumed, from the top
  i32 dataEnd;     // valid bytes in buffer, 0..kBitBufferSize
  i32 refillMark;  // dataEnd - kBitRefillMargin
  u8* buffer;      // kBitBufferSize + kBitSlack bytes, owned

 private:
  ByteSource source;  // its context not owned
};
