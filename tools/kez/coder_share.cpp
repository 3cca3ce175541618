/*
 * Walks the symbols of an item's compressed stream without building its bytes, and adds up the
 * unpacked and packed bytes that PPM blocks account for. Item sets up the state, then alternates
 * between WalkLz, which runs through LZ blocks until the item ends or a PPM block begins, and
 * PpmStep, which takes one symbol or escape sequence per call. ReadTables starts a block for both
 * and sets inPpm, by which the loop chooses between them. Tables, previous lengths, model and
 * repeat length carry over to a solid item, so a solid stream's items must go in order through one
 * object.
 */
#include "tools/kez/coder_share.h"

#include <cstring>

#include "archive/lz_codes.h"

namespace {
constexpr i32 kTableMargin = 25;  // bytes a table block's header may take
constexpr i32 kLengthMargin = 5;  // bytes one coded length may take
}  // namespace

// The reader fetches through Counted with this object as its context, so it is tied to this
// object's address. prevLengths is all zeros when the body runs.
CoderWalk::CoderWalk() : input(ByteSource{&CoderWalk::Counted, this}) {
  // A solid item may start with tables never built, as in the decoder.
  mainTable.Build(prevLengths, kLzMainSymbols);
  distTable.Build(prevLengths, kLzDistSymbols);
  lowDistTable.Build(prevLengths, kLzLowDistSymbols);
  repLenTable.Build(prevLengths, kLzRepLenSymbols);
  bitLenTable.Build(prevLengths, kLzBitLenSymbols);
}

CoderWalk::~CoderWalk() { model.Release(); }

// A result of zero or less goes back to the reader unchanged and adds nothing to the count.
i32 CoderWalk::Counted(void* self, u8* buffer, u32 count) {
  CoderWalk& w = *static_cast<CoderWalk*>(self);
  const i32 n = w.inner.read(w.inner.context, buffer, count);
  if (n > 0) w.readBytes += static_cast<u64>(n);
  return n;
}

// Bytes fetched minus bytes still unread in the buffer: with 1000 fetched, dataEnd 300 and bytePos
// 180 the result is 880. A position at or past dataEnd gives readBytes itself. Bits within a byte
// are not counted, so ReadTables aligns first.
u64 CoderWalk::Consumed() const {
  const i64 unread = static_cast<i64>(input.dataEnd) - input.bytePos;
  return unread > 0 ? readBytes - static_cast<u64>(unread) : readBytes;
}

bool CoderWalk::ReadTables() {
  if (input.bytePos > input.dataEnd - kTableMargin && !input.Refill()) return false;
  input.AlignToByte();
  const u32 v = input.PeekBits();
  // The packed bytes from a PPM block's flags byte to the next table block's first.
  if ((v & kLzTablePpm) && !inPpm) ppmFrom = Consumed();
  // A PPM block right after another changes neither value, so the span stays open. One that began
  // at 200 and meets an LZ table block at 950 adds 750.
  if (!(v & kLzTablePpm) && inPpm) ppmPacked += Consumed() - ppmFrom;
  if (v & kLzTablePpm) {
    inPpm = true;
    return model.StartBlock(input, &escapeSymbol);
  }
  inPpm = false;
  lowBitsMemo = lowBitsReuse = 0;
  if (!(v & kLzTableDeltas)) std::memset(prevLengths, 0, sizeof(prevLengths));
  // The two flag bits were only peeked at until here; the PPM branch leaves them in place for
  // StartBlock.
  input.SkipBits(2);
  u8 bitLengths[kLzBitLenSymbols];
  for (u32 i = 0; i < kLzBitLenSymbols;) {
    const u32 length = input.ReadBits(kLzBitLenFieldBits);
    if (length != kLzBitLenEscape) {
      bitLengths[i++] = static_cast<u8>(length);
      continue;
    }
    // A zero count after the escape stands for a length equal to the escape value itself. Other
    // counts give a run of zeros, cut off at the end of the array.
    u32 zeros = input.ReadBits(kLzBitLenFieldBits);
    if (zeros == 0) {
      bitLengths[i++] = kLzBitLenEscape;
      continue;
    }
    for (zeros += kLzBitLenZeroRunBias; zeros > 0 && i < kLzBitLenSymbols; zeros--)
      bitLengths[i++] = 0;
  }
  bitLenTable.Build(bitLengths, kLzBitLenSymbols);
  u8 lengths[kLzTableLengths];
  for (u32 i = 0; i < kLzTableLengths;) {
    if (input.bytePos > input.dataEnd - kLengthMargin && !input.Refill()) return false;
    const u32 c = bitLenTable.Lookup(input);
    if (c < kLzCodeRepeat) {
      // Lengths are coded as differences modulo 16 from the previous block's: 14 before and a code
      // of 3 give 17 & 15 = 1.
      lengths[i] = static_cast<u8>((c + prevLengths[i]) & 15);
      i++;
      continue;
    }
    const u32 run = (c == kLzCodeRepeat || c == kLzCodeZeros)
                        ? kLzRunShortMin + input.ReadBits(kLzRunShortBits)
                        : kLzRunLongMin + input.ReadBits(kLzRunLongBits);
    // A repeat code at index 0 has no length before it to copy, so it gives zeros.
    const u8 value = c >= kLzCodeZeros || i == 0 ? 0 : lengths[i - 1];
    for (u32 k = 0; k < run && i < kLzTableLengths; k++) lengths[i++] = value;
  }
  tablesValid = true;
  if (input.bytePos > input.dataEnd) return false;
  mainTable.Build(lengths, kLzMainSymbols);
  distTable.Build(lengths + kLzMainSymbols, kLzDistSymbols);
  lowDistTable.Build(lengths + kLzMainSymbols + kLzDistSymbols, kLzLowDistSymbols);
  repLenTable.Build(lengths + kLzMainSymbols + kLzDistSymbols + kLzLowDistSymbols,
                    kLzRepLenSymbols);
  std::memcpy(prevLengths, lengths, kLzTableLengths);
  return true;
}

// Symbols of LZ blocks until the item ends (false) or a PPM block begins.
bool CoderWalk::WalkLz(CoderShare& share, u64 size) {
  auto bits = [&](u32 n) {
    return n > 16 ? input.ReadBits(n - 16) << 16 | input.ReadBits(16) : n ? input.ReadBits(n) : 0;
  };
  // With <=, one more symbol is read once the size is reached: the end symbol follows the last
  // byte and decides whether a solid item after this one may keep the tables.
  while (share.unpacked <= size) {
    if (input.NearEnd() && !input.Refill()) return false;
    const u32 s = mainTable.Lookup(input);
    if (s < kLzEndOfBlock) {
      share.unpacked++;
    } else if (s >= kLzLongMatch) {
      const u32 slot = s - kLzLongMatch;
      u32 length = kLzLengthBase[slot] + kLzLongLengthMin + bits(kLzLengthBits[slot]);
      const u32 d = distTable.Lookup(input);
      const u32 n = kLzDistanceSlots.bits[d];
      // The distance is worked out for the length correction below; no bytes are copied from it.
      u32 distance = kLzDistanceSlots.base[d] + 1;
      if (d >= kLzLowBitsFirstSlot) {
        if (n > kLzLowBits) distance += bits(n - kLzLowBits) << kLzLowBits;
        // After a repeat symbol, the next kLzLowBitsRepeatFollowing distances of this kind take
        // the remembered low bits, with no symbol for them in the stream.
        if (lowBitsReuse > 0) {
          lowBitsReuse--;
          distance += lowBitsMemo;
        } else {
          const u32 low = lowDistTable.Lookup(input);
          if (low == kLzLowBitsRepeat) {
            distance += lowBitsMemo;
            lowBitsReuse = kLzLowBitsRepeatFollowing;
          } else {
            distance += low;
            lowBitsMemo = low;
          }
        }
      } else {
        distance += bits(n);
      }
      // This has to come before repeatLength is stored, because kLzRepeatLast counts the corrected
      // length again.
      if (distance >= kLzLongerFrom1) length += distance >= kLzLongerFrom2 ? 2 : 1;
      repeatLength = length;
      share.unpacked += length;
    } else if (s >= kLzShortDist) {
      bits(kLzShortBits[s - kLzShortDist]);
      repeatLength = kLzShortMatchLength;
      share.unpacked += kLzShortMatchLength;
    } else if (s >= kLzRepeatDist) {
      const u32 slot = repLenTable.Lookup(input);
      repeatLength = kLzLengthBase[slot] + kLzRepLengthMin + bits(kLzLengthBits[slot]);
      share.unpacked += repeatLength;
    } else if (s == kLzRepeatLast) {
      share.unpacked += repeatLength;
    } else if (s == kLzFilterBlock) {
      const u32 flags = input.ReadBits(8), code = flags & kLzFilterLengthMask;
      u32 length = code + 1;
      if (code == kLzFilterByteLength)
        length = kLzFilterByteLengthMin + input.ReadBits(8);
      else if (code == kLzFilterWordLength)
        length = input.ReadBits(16);
      for (u32 i = 0; i < length; i++) {
        // A failed refill is let pass at the last byte: with length 3 it ends the walk at i = 0 or
        // 1, but not at 2.
        if (input.bytePos >= input.dataEnd - 1 && !input.Refill() && i + 1 < length) return false;
        input.ReadBits(8);
      }
    } else {
      const u32 v = input.PeekBits();
      if (v >> 15 != kLzEndNewTables) {
        input.SkipBits(2);
        // A set 0x4000 bit makes a solid item that follows call ReadTables before its first
        // symbol.
        tablesValid = !(v & 0x4000);
        return false;
      }
      input.SkipBits(1);
      tablesValid = false;
      if (!ReadTables()) return false;
      if (inPpm) return true;
    }
  }
  return false;
}

bool CoderWalk::PpmStep(CoderShare& share) {
  const int c = model.DecodeSymbol();
  if (c < 0) return false;
  if (c != escapeSymbol) {
    share.unpacked++, share.ppmUnpacked++;
    return true;
  }
  const int x = model.DecodeSymbol();
  if (x < 0) return false;
  // Escape codes that the switch does not name count as one byte.
  u32 length = 1;
  switch (x) {
    case kPpmEscNewTables:
      // The new block may be of either kind; Item's loop looks at inPpm again after this returns
      // true.
      return ReadTables();
    case kPpmEscEnd:
      return false;
    case kPpmEscFilter: {
      const int flags = model.DecodeSymbol();
      if (flags < 0) return false;
      const u32 code = static_cast<u32>(flags) & kLzFilterLengthMask;
      u32 bytes = code + 1;
      if (code == kLzFilterByteLength) {
        const int extra = model.DecodeSymbol();
        if (extra < 0) return false;
        bytes = kLzFilterByteLengthMin + static_cast<u32>(extra);
      } else if (code == kLzFilterWordLength) {
        const int high = model.DecodeSymbol();
        const int low = high < 0 ? -1 : model.DecodeSymbol();
        if (low < 0) return false;
        // The high byte comes first: 1 and then 44 give 300 bytes to pass over.
        bytes = static_cast<u32>(high) * 256 + static_cast<u32>(low);
      }
      for (u32 i = 0; i < bytes; i++)
        if (model.DecodeSymbol() < 0) return false;
      return true;
    }
    case kPpmEscMatch: {
      for (int i = 0; i < 3; i++)
        if (model.DecodeSymbol() < 0) return false;
      const int n = model.DecodeSymbol();
      if (n < 0) return false;
      length = static_cast<u32>(n) + kPpmMatchMinLength;
      break;
    }
    case kPpmEscRun: {
      const int n = model.DecodeSymbol();
      if (n < 0) return false;
      length = static_cast<u32>(n) + kPpmRunMinLength;
      break;
    }
    default:
      break;
  }
  share.unpacked += length, share.ppmUnpacked += length;
  return true;
}

CoderShare CoderWalk::Item(ByteSource source, u64 size, bool solid) {
  inner = source;
  readBytes = 0;
  if (!solid) {
    tablesValid = false;
    repeatLength = 0;
    std::memset(prevLengths, 0, sizeof(prevLengths));
    escapeSymbol = kPpmDefaultEscape;
  }
  // The reader's buffer and readBytes start afresh together, since Consumed subtracts one from the
  // other.
  input.Reset();
  CoderShare share;
  // A solid item that goes on in a PPM block has it from its first byte.
  ppmFrom = 0;
  ppmPacked = 0;
  // A PPM block leaves tablesValid false, so a solid item that follows one reads a block header
  // too, and does not go straight to symbols.
  if (input.Refill() && ((solid && tablesValid) || ReadTables())) {
    for (;;) {
      if (!inPpm) {
        if (!WalkLz(share, size)) break;
        continue;
      }
      // As in WalkLz, reaching the size exactly does not stop the loop, so the escape that ends
      // the item is still decoded.
      if (share.unpacked > size) break;
      if (input.NearEnd() && !input.Refill()) break;
      if (!PpmStep(share)) break;
    }
  }
  // The item's packed bytes as the archive gives them; a PPM block open at
  // its end has the rest.
  share.packed = readBytes;
  share.ppmPacked = ppmPacked + (inPpm ? readBytes - ppmFrom : 0);
  return share;
}
