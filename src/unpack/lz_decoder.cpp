#include "unpack/lz_decoder.h"

#include "platform/memory.h"
#include "ui/report.h"

namespace {

constexpr int kVersion29 = 29, kVersion36 = 36;

constexpr u32 kTableRefillMargin = 25;  // bytes a table block's header may take
constexpr u32 kLengthRefillMargin = 5;  // bytes one coded length may take

// Built once per process (zero-initialised: no constructor runs).
LzSlotTables g_slots;
bool g_slotsBuilt;

void BuildSlots() {
  if (g_slotsBuilt) return;
  FillLzDistanceSlots(g_slots.distBase, g_slots.distBits);
  g_slotsBuilt = true;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit loads swap bytes");

// The input bits of the symbol loop in one register, the next one at the
// top: the reader's position is next minus avail bits. Fill loads the word
// at next. A 32-bit register holds less than a whole symbol, so there the
// loop tops it up between the parts of a match too. Word is u32 or u64.
template <typename Word>
struct RegisterBits {
  static constexpr u32 kWordBits = 8 * sizeof(Word);
  static constexpr bool kWide = kWordBits == 64;
  // Counted bits after a Fill, at least.
  static constexpr u32 kFilledBits = kWordBits - 8;

  Word bits;       // unread bits from the top; below avail the bytes that follow, or 0
  u32 avail;       // counted bits at the top, below kWordBits
  const u8* next;  // first byte not yet counted in bits

  __attribute__((always_inline)) void Start(const u8* buf, i32 bytePos, i32 bitOffset) {
    next = buf + bytePos;
    bits = 0;
    avail = 0;
    Fill();
    Skip(static_cast<u32>(bitOffset));
  }
  // At least kFilledBits counted afterwards. The bits already there are the
  // same bytes again, so or-ing leaves them alone.
  __attribute__((always_inline)) void Fill() {
    Word w;
    MemCopy(&w, next, sizeof(w));
    bits |= static_cast<Word>(kWide ? __builtin_bswap64(w) : __builtin_bswap32(w)) >> avail;
    next += (kWordBits - 1 - avail) >> 3;
    avail |= kFilledBits;
  }
  // n <= kFilledBits.
  __attribute__((always_inline)) void Need(u32 n) {
    if (avail < n) Fill();
  }
  __attribute__((always_inline)) u32 Peek16() const {
    return static_cast<u32>(bits >> (kWordBits - 16));
  }
  // n <= avail.
  __attribute__((always_inline)) void Skip(u32 n) {
    bits <<= n;
    avail -= n;
  }
  // n extra bits, 0..16; a shift by one first keeps the count below the
  // width when n is 0.
  __attribute__((always_inline)) u32 Take(u32 n) {
    const u32 v = static_cast<u32>(bits >> 1 >> (kWordBits - 1 - n));
    Skip(n);
    return v;
  }
  __attribute__((always_inline)) u32 Decode(const HuffTable& t) {
    u32 length;
    const u32 symbol = t.Decode(Peek16(), &length);
    Skip(length);
    return symbol;
  }
  // The reader's position, in bits from buf.
  __attribute__((always_inline)) u32 Position(const u8* buf) const {
    return static_cast<u32>(next - buf) * 8 - avail;
  }
};

template <u32 n>
__attribute__((always_inline)) inline void Move(u8* d, const u8* s) {
  u8 chunk[n];
  MemCopy(chunk, s, n);
  MemCopy(d, chunk, n);
}

// Copies length bytes from distance back to history[wp..], as byte after
// byte in increasing order (a distance below the length repeats the last
// distance bytes), wrapping at the window end; returns the new position,
// which may equal kLzWindowSize. wp < kLzWindowSize, length >= 2.
__attribute__((always_inline)) inline u32 CopyMatch(u8* history, u32 wp, u32 length, u32 distance) {
  const u32 src = (wp - distance) & kLzWindowMask;
  if (src < wp && distance >= 8 && wp + length <= kLzWindowSize) {
    // The source lies at least 8 bytes before the destination and neither
    // crosses the window end: every load of up to 8 bytes reads bytes that
    // are final (before the destination, or stored by an earlier chunk), so
    // chunks, the last one overlapping the one before, give the bytes of
    // the byte loop, and nothing beyond length is touched.
    u8* d = history + wp;
    const u8* s = history + src;
    if (length >= 8) {
      u32 i = 0;
      for (; i + 8 <= length; i += 8) Move<8>(d + i, s + i);
      if (i < length) Move<8>(d + length - 8, s + length - 8);
    } else if (length >= 4) {
      Move<4>(d, s);
      Move<4>(d + length - 4, s + length - 4);
    } else {
      Move<2>(d, s);
      d[length - 1] = s[length - 1];
    }
    return wp + length;
  }
  if (src + length <= kLzWindowSize && wp + length <= kLzWindowSize) {
    for (u32 i = 0; i < length; i++) history[wp + i] = history[src + i];
    return wp + length;
  }
  for (u32 i = 0; i < length; i++) {
    history[wp] = history[(wp - distance) & kLzWindowMask];
    wp = (wp + 1) & kLzWindowMask;
  }
  return wp;
}

// Pending bytes come within kLzWriteMargin positions of the next decoded byte.
inline bool WindowNearlyFull(const LzWindow& w, u32 wp) {
  return ((w.flushPos - wp) & kLzWindowMask) - 1 < kLzWriteMargin - 1;
}

}  // namespace

// The symbol loop reads through RegisterBits. At its top the reader's
// bytePos is at most dataEnd (a failed refill ends the loop), so at most
// kBitBufferSize, and next at most 8 bytes further. A symbol takes at most
// 64 bits, in parts each begun with enough bits counted (a Fill counts 56,
// in a 32-bit word 24): the main code with its extra bits (at most 21),
// then the distance code, distance bits and low-distance code (44; in a
// 32-bit word the code with up to 3 bits (18), the high bits (14) and the
// low code (15) apart). So no Fill loads beyond 3 + 8 + 8 bytes past
// kBitBufferSize (a 32-bit word: 8 + 4 + 4), which the zeroed slack
// covers, and the position written back stays within kBitPosCap.
static_assert(kBitBufferSize + 3 + 8 + 8 <= kBitBufferSize + kBitSlack, "Fill stays in the slack");
static_assert(kBitBufferSize + 8 <= kBitPosCap, "bytePos written back stays below the cap");

LzDecoder::LzDecoder(UnpackIO* io) : LzDecoder(io, io->PackedInput()) {}

LzDecoder::LzDecoder(UnpackIO* io, ByteSource packed) : input(packed), model() {
  // A damaged stream may copy from positions never written: they read zero.
  // Zeroed by the allocator, whose fresh pages cost only where they are used.
  window.history = static_cast<u8*>(MemAllocZeroed(kLzWindowSize));
  if (!window.history) ReportMemoryError();
  window.io = io;
  window.windowPos = window.flushPos = 0;
  window.itemSize = window.producedCount = 0;
  for (u32 i = 0; i < kLzRecentDistances; i++) recentDist[i] = 0;
  repeatLength = lowBitsMemo = lowBitsReuse = 0;
  MemFill(prevLengths, 0, sizeof(prevLengths));
  // A table block cut short still marks the tables valid, so a solid item
  // may decode with tables never built: they must hold symbols of their
  // alphabets from the start.
  mainTable.Build(prevLengths, kLzMainSymbols);
  distTable.Build(prevLengths, kLzDistSymbols);
  lowDistTable.Build(prevLengths, kLzLowDistSymbols);
  repLenTable.Build(prevLengths, kLzRepLenSymbols);
  bitLenTable.Build(prevLengths, kLzBitLenSymbols);
  tablesValid = false;
  blockKind = kBlockLz;
  escapeSymbol = kPpmDefaultEscape;
  modelFailed = false;
}

LzDecoder::~LzDecoder() {
  model.Release();
  MemFree(window.history);
}

void LzDecoder::StartItem(bool solid) {
  if (!solid) {
    tablesValid = false;
    for (u32 i = 0; i < kLzRecentDistances; i++) recentDist[i] = 0;
    repeatLength = 0;
    MemFill(prevLengths, 0, sizeof(prevLengths));
    window.windowPos = window.flushPos = 0;
    escapeSymbol = kPpmDefaultEscape;
    filters.ClearFilters();
  }
  input.Reset();
  modelFailed = false;
  window.producedCount = 0;
}

bool LzDecoder::ReadTableBlock() {
  if (input.bytePos > input.dataEnd - static_cast<i32>(kTableRefillMargin) && !input.Refill())
    return false;
  input.AlignToByte();
  const u32 v = input.PeekBits();
  if (v & kLzTablePpm) {
    blockKind = kBlockPpm;
    return model.StartBlock(input, &escapeSymbol);
  }
  blockKind = kBlockLz;
  lowBitsMemo = lowBitsReuse = 0;
  if (!(v & kLzTableDeltas)) MemFill(prevLengths, 0, sizeof(prevLengths));  // absolute lengths
  input.SkipBits(2);

  u8 bitLengths[kLzBitLenSymbols];
  for (u32 i = 0; i < kLzBitLenSymbols;) {
    const u32 length = input.ReadBits(kLzBitLenFieldBits);
    if (length != kLzBitLenEscape) {
      bitLengths[i++] = static_cast<u8>(length);
      continue;
    }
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
    if (input.bytePos > input.dataEnd - static_cast<i32>(kLengthRefillMargin) && !input.Refill())
      return false;
    const u32 c = bitLenTable.Lookup(input);
    if (c < kLzCodeRepeat) {
      lengths[i] = static_cast<u8>((c + prevLengths[i]) & 15);
      i++;
      continue;
    }
    const u32 run = (c == kLzCodeRepeat || c == kLzCodeZeros)
                        ? kLzRunShortMin + input.ReadBits(kLzRunShortBits)
                        : kLzRunLongMin + input.ReadBits(kLzRunLongBits);
    // A repeat as the very first length repeats a 0.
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
  MemCopy(prevLengths, lengths, kLzTableLengths);
  return true;
}

// The PPM block's matches: rare beside its symbols, so the byte loop.
void LzDecoder::Copy(u32 length, u32 distance) {
  u32 wp = window.windowPos;
  for (u32 i = 0; i < length; i++) {
    window.history[wp] = window.history[(wp - distance) & kLzWindowMask];
    wp = (wp + 1) & kLzWindowMask;
  }
  window.windowPos = wp;
}

LzDecoder::LoopEnd LzDecoder::DecodeLz() {
#if __SIZEOF_POINTER__ == 8
  return narrowBits ? DecodeLzAs<u32>() : DecodeLzAs<u64>();
#else
  return DecodeLzAs<u32>();
#endif
}

template <typename Word>
LzDecoder::LoopEnd LzDecoder::DecodeLzAs() {
  constexpr bool kWideWord = RegisterBits<Word>::kWide;
  u8* const history = window.history;
  const u8* const buf = input.buffer;
  // What ends the symbol loop: a call that uses the reader or the window.
  enum Event { kRefill, kWrite, kFilter, kTables, kEnd };
  // Near the end of the data the position stays past the mark: a refill
  // is then followed by one symbol before the next, as long as it succeeds.
  bool refilled = false;
  for (;;) {
    // The loop's state lives in locals, so that it stays in registers; the
    // reader and the window hold it only around the calls.
    u32 wp = window.windowPos;
    const u32 flush = window.flushPos;
    RegisterBits<Word> in;
    in.Start(buf, input.bytePos, input.bitOffset);
    // Refill once next passes this; it may come early (next runs up to a
    // word ahead of the position), which only reads sooner.
    const uptr mark = reinterpret_cast<uptr>(buf) + input.refillMark;
    Event event;
    for (;;) {
      wp &= kLzWindowMask;
      if (reinterpret_cast<uptr>(in.next) > mark && !refilled) {
        event = kRefill;
        break;
      }
      // Fewer than kLzWriteMargin free positions before the unwritten bytes.
      if (((flush - wp) & kLzWindowMask) - 1 < kLzWriteMargin - 1) {
        event = kWrite;
        break;
      }
      refilled = false;
      // A main code and the bits behind it take at most 21 bits.
      in.Need(21);
      const u32 s = in.Decode(mainTable);
      if (s < kLzEndOfBlock) {
        history[wp++] = static_cast<u8>(s);
        continue;
      }
      // Every match ends in the one copy below, so that it is inlined once.
      u32 length, distance, rotate;
      if (s >= kLzShortDist) {
        if (s >= kLzLongMatch) {
          const u32 slot = s - kLzLongMatch;
          length = kLzLengthBase[slot] + kLzLongLengthMin + in.Take(kLzLengthBits[slot]);
          in.Need(kWideWord ? 44 : 18);
          const u32 d = in.Decode(distTable);
          const u32 bits = g_slots.distBits[d];
          distance = g_slots.distBase[d] + 1;
          if (d >= kLzLowBitsFirstSlot) {
            if (!kWideWord) in.Need(14);
            if (bits > kLzLowBits) distance += in.Take(bits - kLzLowBits) << kLzLowBits;
            if (lowBitsReuse > 0) {
              lowBitsReuse--;
              distance += lowBitsMemo;
            } else {
              if (!kWideWord) in.Need(15);
              const u32 low = in.Decode(lowDistTable);
              if (low == kLzLowBitsRepeat) {
                distance += lowBitsMemo;
                lowBitsReuse = kLzLowBitsRepeatFollowing;
              } else {
                distance += low;
                lowBitsMemo = low;
              }
            }
          } else {
            distance += in.Take(bits);
          }
          if (distance >= kLzLongerFrom1) {
            length++;
            if (distance >= kLzLongerFrom2) length++;
          }
        } else {
          const u32 k = s - kLzShortDist;
          distance = kLzShortBase[k] + 1 + in.Take(kLzShortBits[k]);
          length = kLzShortMatchLength;
        }
        rotate = kLzRecentDistances - 1;  // a new distance: the oldest drops out
      } else if (s >= kLzRepeatDist) {
        rotate = s - kLzRepeatDist;
        distance = recentDist[rotate];
        in.Need(20);
        const u32 slot = in.Decode(repLenTable);
        length = kLzLengthBase[slot] + kLzRepLengthMin + in.Take(kLzLengthBits[slot]);
      } else if (s == kLzRepeatLast) {
        // The latest distance leads recentDist: rotating it is a no-op.
        if (repeatLength == 0) continue;
        rotate = 0;
        distance = recentDist[0];
        length = repeatLength;
      } else if (s == kLzFilterBlock) {
        event = kFilter;
        break;
      } else {
        const u32 v = in.Peek16();
        if (v >> 15 != kLzEndNewTables) {
          // End of the item; the second bit asks for new tables in the next
          // file of a solid stream.
          in.Skip(2);
          tablesValid = !(v & 0x4000);
          event = kEnd;
          break;
        }
        in.Skip(1);
        tablesValid = false;
        event = kTables;
        break;
      }
      for (u32 k = rotate; k > 0; k--) recentDist[k] = recentDist[k - 1];
      recentDist[0] = distance;
      repeatLength = length;
      wp = CopyMatch(history, wp, length, distance);
    }
    window.windowPos = wp;
    const u32 pos = in.Position(buf);
    input.bytePos = static_cast<i32>(pos >> 3);
    input.bitOffset = static_cast<i32>(pos & 7);
    if (event == kRefill) {
      if (!input.Refill()) break;
      refilled = true;
    } else if (event == kWrite) {
      filters.WriteOut(window);
      if (window.producedCount > window.itemSize) return kEndNow;
    } else if (event == kFilter) {
      if (!filters.ReadFilterLz(input, window)) break;
    } else if (event == kEnd || !ReadTableBlock()) {
      break;
    } else if (blockKind == kBlockPpm) {
      return kEndSwitch;
    }
  }
  return kEndLeave;
}

bool LzDecoder::DecodePpmStep() {
  const int c = model.DecodeSymbol();
  if (c < 0) {
    modelFailed = true;
    return false;
  }
  if (c != escapeSymbol) {
    window.history[window.windowPos++] = static_cast<u8>(c);
    return true;
  }
  const int x = model.DecodeSymbol();
  if (x < 0) return false;
  switch (x) {
    case kPpmEscNewTables:
      return ReadTableBlock();
    case kPpmEscEnd:
      return false;
    case kPpmEscFilter:
      return filters.ReadFilterPpm(model, window);
    case kPpmEscMatch: {
      u32 distance = 0;
      for (int i = 0; i < 3; i++) {
        const int b = model.DecodeSymbol();
        if (b < 0) return false;
        distance = distance << 8 | static_cast<u32>(b);
      }
      const int length = model.DecodeSymbol();
      if (length < 0) return false;
      Copy(static_cast<u32>(length) + kPpmMatchMinLength, distance + kPpmMatchDistanceBias);
      return true;
    }
    case kPpmEscRun: {
      const int length = model.DecodeSymbol();
      if (length < 0) return false;
      Copy(static_cast<u32>(length) + kPpmRunMinLength, 1);
      return true;
    }
    default:
      window.history[window.windowPos++] = static_cast<u8>(c);
      return true;
  }
}

void LzDecoder::DecodeItem(int unpackVersion, bool solid) {
  if (unpackVersion != kVersion29 && unpackVersion != kVersion36) return;
  BuildSlots();
  StartItem(solid);
  if (!input.Refill()) return;
  if ((!solid || !tablesValid) && !ReadTableBlock()) return;
  for (;;) {
    if (blockKind == kBlockLz) {
      const LoopEnd end = DecodeLz();
      if (end == kEndNow) return;
      if (end == kEndLeave) break;
      continue;
    }
    window.windowPos &= kLzWindowMask;
    if (input.NearEnd() && !input.Refill()) break;
    if (WindowNearlyFull(window, window.windowPos)) {
      filters.WriteOut(window);
      if (window.producedCount > window.itemSize) return;
    }
    if (!DecodePpmStep()) break;
  }
  window.windowPos &= kLzWindowMask;
  filters.WriteOut(window);
}

const LzSlotTables& LzDecoder::SlotTables() {
  BuildSlots();
  return g_slots;
}
