// The PPM text model of PPM blocks and its carry-less range decoder. The LZ
// decoder owns one; the model and its heap persist across blocks and
// across the files of a solid archive.
//
// PpmCore is the model itself, written once against a coder (see
// range_decoder.h for the contract): PpmModel drives it with the range
// decoder, pack/'s PPM encoder with a range encoder, so both sides predict
// with the same arithmetic and run out of heap at the same symbol.
#pragma once
#include "archive/lz_codes.h"
#include "platform/types.h"
#include "unpack/ppm_memory.h"
#include "unpack/range_decoder.h"

class BitReader;

constexpr u32 kPpmMinOrder = 2;
constexpr u32 kPpmMaxOrder = 64;
constexpr u32 kPpmMaxWeight = 124;  // a weight above this halves the context

// Records in the heap, as offsets into PpmMemory:
//   SymEntry, 6 bytes: sym (u8), weight (u8), link (u32: a context, a text
//     position at or below symbolTop, or 0 for none).
//   CtxNode, one unit: entryCount (u16); then for entryCount 1 the inline
//     SymEntry, else weightSum (u16) and the entry array (u32, two entries a
//     unit); then parent (u32, 0 for the root).
struct SeeCell {
  u16 acc;       // escape estimate scaled by 2^rate
  u8 rate;       // 3..7; adaptation stops at 7
  u8 countdown;  // hits until acc doubles and rate grows
};

class PpmCore {
 public:
  PpmMemory memory;

  // Model state; contexts and states are heap offsets, 0 for none.
  u32 curCtx;      // context the next symbol is coded in
  u32 topCtx;      // longest context of the current position
  u32 hitState;    // state of the last coded symbol; 0 after an escape
  u32 orderLimit;  // 2..64
  u32 orderDrop;   // order deficit; 0: the model stands at full order
  // Run of binary-context hits, a signed count kept in two's complement so
  // that an endless run wraps instead of overflowing; bit 31 is its sign.
  u32 hitRun;
  u32 hitRunStart;  // -min(orderLimit, 12) - 1
  u32 lastHit;      // 0/1: the last symbol was the likely one
  u32 highFlag;     // 0/8: the previous symbol was 0x40 or above
  u32 escapeSeed;   // escape weight of contexts that turn from one state to two
  u32 maskedCount;  // symbols masked at the current position
  u8 maskStamp;     // maskOf[s] == maskStamp: s is masked
  u8 maskOf[256];
  u16 binProb[128][64];  // escape-free probability of binary contexts, scale 2^14
  SeeCell seeTable[25][16];
  SeeCell seeFallback;  // the root, where every symbol is present
  u8 seeRow[256];
  u8 binColumnBase[256];
  u8 highSymbolFlag[256];

  PpmCore();
  // Tables for order (2..64), then Restart. memory must be reserved.
  void StartModel(u32 order);
  // An empty heap with the order-0 root of all 256 symbols.
  void Restart();
  // True when curCtx is usable for the next symbol.
  bool Ready() const { return curCtx != 0 && InHeap(curCtx); }

  // Codes one symbol: the decoder ignores symbol and returns what it found,
  // the encoder codes symbol (0..255) and returns it. -1 for damaged data;
  // the model then has no current context until the next reset.
  template <class Coder>
  int CodeSymbol(Coder& coder, int symbol);

 private:
  // Field access. An offset is read within the allocation: every context
  // and array the model follows lies at or below poolLimit.
  u8* P(u32 at) const { return memory.poolBase + at; }
  u16 Ld16(u32 at) const {
    u16 v;
    __builtin_memcpy(&v, P(at), 2);
    return v;
  }
  u32 Ld32(u32 at) const {
    u32 v;
    __builtin_memcpy(&v, P(at), 4);
    return v;
  }
  void St16(u32 at, u32 v) {
    u16 w = static_cast<u16>(v);
    __builtin_memcpy(P(at), &w, 2);
  }
  void St32(u32 at, u32 v) { __builtin_memcpy(P(at), &v, 4); }
  u32 Count(u32 ctx) const { return Ld16(ctx); }
  u32 Sum(u32 ctx) const { return Ld16(ctx + 2); }
  u32 Stats(u32 ctx) const { return Ld32(ctx + 4); }
  u32 Parent(u32 ctx) const { return Ld32(ctx + 8); }
  u32 Sym(u32 s) const { return *P(s); }
  u32 Weight(u32 s) const { return *P(s + 1); }
  u32 Link(u32 s) const { return Ld32(s + 2); }
  void SetWeight(u32 s, u32 w) { *P(s + 1) = static_cast<u8>(w); }
  void SetLink(u32 s, u32 link) { St32(s + 2, link); }
  void SwapStates(u32 a, u32 b);
  // Strictly above the text, at most poolLimit.
  bool InHeap(u32 at) const { return at > memory.symbolTop && at <= memory.poolLimit; }
  int Fail() {
    curCtx = 0;
    return -1;
  }

  void HitFirst(u32 ctx, u32 state, u32 weight);
  void HitLater(u32 ctx, u32 state);
  void HitMasked(u32 ctx, u32 state);
  void Halve(u32 ctx);
  void Learn();
  u32 BuildLinks(bool skipFound, u32 parentState);
  void RestartExhausted();
  void ClearMasks();
};

class PpmModel {
 public:
  PpmModel();   // no heap until the first block that resets the model
  ~PpmModel();  // releases the heap
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Reads the block parameters byte by byte from input, which stands at
  // the byte-aligned flags byte that marked the block as PPM, and starts the
  // range decoder over input (kept for the following DecodeSymbol calls). A
  // new escape symbol, when the block carries one, is stored in
  // *escapeSymbol. True when a usable model exists.
  bool StartBlock(BitReader& input, int* escapeSymbol);
  // The next byte, 0..255, or -1 for damaged data.
  int DecodeSymbol();
  // Frees the heap; the next block must reset the model.
  void Release();

  PpmCore core;
  RangeDecoder coder;
};

// ---------------------------------------------------------------------------

template <class Coder>
int PpmCore::CodeSymbol(Coder& coder, int symbol) {
  u32 ctx = curCtx;
  if (!InHeap(ctx)) return Fail();
  u32 count = 0;
  if (Count(ctx) != 1) {
    const u32 stats = Stats(ctx);
    if (!InHeap(stats)) return Fail();
    const u32 total = Sum(ctx);
    if (!coder.Scale(total, &count, true)) return Fail();
    u32 s = stats, high = Weight(s);
    if (coder.Picks(count, high, Sym(s), symbol)) {
      coder.Narrow(0, high);
      lastHit = 2 * high > total;
      hitRun += lastHit;
      HitFirst(ctx, s, high);
    } else {
      if (!hitState) return Fail();
      lastHit = 0;
      for (u32 left = Count(ctx) - 1;; left--) {
        s += 6;
        const u32 low = high;
        high += Weight(s);
        if (coder.Picks(count, high, Sym(s), symbol)) {
          coder.Narrow(low, high);
          HitLater(ctx, s);
          break;
        }
        if (left == 1) {
          highFlag = highSymbolFlag[Sym(hitState)];
          coder.Narrow(high, total);
          for (u32 k = 0, n = Count(ctx); k < n; k++) maskOf[Sym(stats + 6 * k)] = maskStamp;
          maskedCount = Count(ctx);
          hitState = 0;
          break;
        }
      }
    }
  } else {
    // One state: a single adaptive probability, no escape weight.
    if (!hitState) return Fail();
    const u32 s = ctx + 2;
    highFlag = highSymbolFlag[Sym(hitState)];
    u16& p = binProb[(Weight(s) - 1) & 127]
                    [lastHit + binColumnBase[(Count(Parent(ctx)) - 1) & 255] + highFlag +
                     2 * highSymbolFlag[Sym(s)] + ((hitRun >> 26) & 0x20)];
    const u32 prob = p;
    coder.Scale(1u << 14, &count, false);
    if (coder.Picks(count, prob, Sym(s), symbol)) {
      coder.Narrow(0, prob);
      hitState = s;
      if (Weight(s) < 128) SetWeight(s, Weight(s) + 1);
      p = static_cast<u16>(prob + 128 - ((prob + 32) >> 7));
      lastHit = 1;
      hitRun++;
    } else {
      coder.Narrow(prob, 1u << 14);
      p = static_cast<u16>(prob - ((prob + 32) >> 7));
      static const u8 kExpansion[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
      escapeSeed = kExpansion[p >> 10];
      maskedCount = 1;
      maskOf[Sym(s)] = maskStamp;
      lastHit = 0;
      hitState = 0;
    }
  }

  while (!hitState) {
    coder.Normalise();
    do {
      orderDrop++;
      ctx = Parent(ctx);
      curCtx = ctx;
      if (!InHeap(ctx)) return Fail();
    } while (Count(ctx) == maskedCount);
    const u32 n = Count(ctx);
    const u32 stats = Stats(ctx);
    if (n < maskedCount || !InHeap(stats)) return Fail();
    const u32 d = n - maskedCount;
    SeeCell* see;
    u32 total;
    if (n != 256) {
      const u32 parent = Parent(ctx);
      if (!InHeap(parent)) return Fail();
      see = &seeTable[seeRow[d - 1]][(static_cast<i32>(d) <
                                      static_cast<i32>(Count(parent)) - static_cast<i32>(n)) +
                                     2 * (Sum(ctx) < 11 * n) + 4 * (maskedCount > d) + highFlag];
      const u32 e = see->acc >> see->rate;
      see->acc = static_cast<u16>(see->acc - e);
      total = e + (e == 0);
    } else {
      see = &seeFallback;
      total = 1;
    }
    // The unmasked states, in array order; other than d of them means the
    // masks and the context disagree, which only damaged data bring about.
    const u32 end = stats + 6 * n;
    u32 found = 0, sum = 0;
    for (u32 s = stats; s != end; s += 6) {
      if (maskOf[Sym(s)] == maskStamp) continue;
      found++;
      sum += Weight(s);
    }
    if (found != d) return Fail();
    total += sum;
    if (!coder.Scale(total, &count, true)) return Fail();
    u32 high = 0, s = stats;
    for (; s != end; s += 6) {
      if (maskOf[Sym(s)] == maskStamp) continue;
      high += Weight(s);
      if (coder.Picks(count, high, Sym(s), symbol)) break;
    }
    if (s != end) {
      coder.Narrow(high - Weight(s), high);
      if (see->rate < 7 && --see->countdown == 0) {
        see->acc = static_cast<u16>(see->acc + see->acc);
        see->countdown = static_cast<u8>(3 << see->rate++);
      }
      HitMasked(ctx, s);
    } else {
      coder.Narrow(sum, total);
      for (s = stats; s != end; s += 6) maskOf[Sym(s)] = maskStamp;
      see->acc = static_cast<u16>(see->acc + total);
      maskedCount = n;
    }
  }

  const int result = static_cast<int>(Sym(hitState));
  const u32 link = Link(hitState);
  if (orderDrop == 0 && link > memory.symbolTop) {
    curCtx = topCtx = link;
  } else {
    Learn();
    if (maskStamp == 0) ClearMasks();
  }
  coder.Normalise();
  return result;
}
