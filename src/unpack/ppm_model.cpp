/*
 * Adapts the PPM model after a coded symbol and opens the blocks that use it. CodeSymbol passes
 * the matching state of a context with several states to a Hit method, which raises its weight and
 * may call Halve. Unless the state already links to a context at full order, Learn then extends
 * the contexts, with BuildLinks turning text positions into contexts. The methods share the state
 * through hitState, so code that moves an entry must update it. A heap that runs out restarts the
 * whole model, so half-made changes need no undoing.
 */
#include "unpack/ppm_model.h"

#include "platform/memory.h"
#include "unpack/bit_reader.h"

PpmCore::PpmCore() {
  curCtx = topCtx = hitState = 0;
  orderLimit = orderDrop = 0;
  maskStamp = 1;
}

void PpmCore::ClearMasks() {
  maskStamp = 1;
  MemFill(maskOf, 0, sizeof(maskOf));
}

void PpmCore::StartModel(u32 order) {
  MemFill(maskOf, 0, sizeof(maskOf));
  orderLimit = order;
  maskStamp = 1;
  binColumnBase[0] = 0;
  binColumnBase[1] = 2;
  for (u32 i = 2; i < 11; i++) binColumnBase[i] = 4;
  for (u32 i = 11; i < 256; i++) binColumnBase[i] = 6;
  // 0, 1, 2, then each value one time more than the one before: 3 once,
  // 4 twice, ..., 24 twenty-two times.
  for (u32 i = 0, value = 0, left = 1, run = 1; i < 256; i++) {
    seeRow[i] = static_cast<u8>(value);
    if (i < 2) {
      value++;
    } else if (--left == 0) {
      value++;
      left = run++;
    }
  }
  for (u32 i = 0; i < 256; i++) highSymbolFlag[i] = i < 0x40 ? 0 : 8;
  seeFallback.rate = 7;
  Restart();
}

void PpmCore::Restart() {
  MemFill(maskOf, 0, sizeof(maskOf));
  memory.Clear();
  // With order 5 this is -6, so six increments bring hitRun to 0. While it is negative, its sign
  // bit selects the upper 32 columns of binProb.
  hitRunStart = 0u - (orderLimit < 12 ? orderLimit : 12) - 1;
  // The heap is at least 1 MiB, so the root always fits.
  const u32 root = memory.TakeOne();
  St32(root + 8, 0);
  St16(root, 256);
  St16(root + 2, 257);
  const u32 stats = memory.Take(128);
  St32(root + 4, stats);
  for (u32 i = 0; i < 256; i++) {
    u8* s = P(stats + 6 * i);
    s[0] = static_cast<u8>(i);
    s[1] = 1;
    St32(stats + 6 * i + 2, 0);
  }
  curCtx = topCtx = root;
  hitState = stats;
  orderDrop = orderLimit;
  hitRun = hitRunStart;
  lastHit = 0;
  // Initial escape probabilities of binary contexts, by the weight of the
  // state (row) and the eight column groups.
  static const u16 kBinEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
  for (u32 i = 0; i < 128; i++)
    for (u32 k = 0; k < 8; k++)
      for (u32 m = 0; m < 64; m += 8)
        binProb[i][k + m] = static_cast<u16>(16384 - kBinEscape[k] / (i + 2));
  for (u32 i = 0; i < 25; i++) {
    for (u32 k = 0; k < 16; k++) {
      seeTable[i][k].acc = static_cast<u16>((5 * i + 10) << 3);
      seeTable[i][k].rate = 3;
      seeTable[i][k].countdown = 4;
    }
  }
}

void PpmCore::RestartExhausted() {
  Restart();
  // The next coded symbol clears the masks.
  maskStamp = 0;
}

void PpmCore::SwapStates(u32 a, u32 b) {
  u8 t[6];
  MemCopy(t, P(a), 6);
  MemCopy(P(a), P(b), 6);
  MemCopy(P(b), t, 6);
}

void PpmCore::HitFirst(u32 ctx, u32 state, u32 weight) {
  hitState = state;
  SetWeight(state, weight + 4);
  St16(ctx + 2, Sum(ctx) + 4);
  if (weight + 4 > kPpmMaxWeight) Halve(ctx);
}

void PpmCore::HitLater(u32 ctx, u32 state) {
  hitState = state;
  SetWeight(state, Weight(state) + 4);
  St16(ctx + 2, Sum(ctx) + 4);
  if (Weight(state) > Weight(state - 6)) {
    SwapStates(state, state - 6);
    hitState = state - 6;
    if (Weight(hitState) > kPpmMaxWeight) Halve(ctx);
  }
}

void PpmCore::HitMasked(u32 ctx, u32 state) {
  hitState = state;
  SetWeight(state, Weight(state) + 4);
  St16(ctx + 2, Sum(ctx) + 4);
  if (Weight(state) > kPpmMaxWeight) Halve(ctx);
  // The u8 stamp wraps from 255 to 0, the value of cleared masks. The escape before this hit left
  // orderDrop above 0, so CodeSymbol goes through Learn and then clears the masks.
  maskStamp++;
  hitRun = hitRunStart;
}

// Brings the hit state to the front, halves the weights while sorting them, and drops states that
// fall to 0. The escape share, the sum less the weights, is tracked in esc and halved as well.
void PpmCore::Halve(u32 ctx) {
  const u32 oldCount = Count(ctx);
  const u32 stats = Stats(ctx);
  for (u32 s = hitState; s != stats; s -= 6) SwapStates(s, s - 6);
  SetWeight(stats, Weight(stats) + 4);
  St16(ctx + 2, Sum(ctx) + 4);
  i32 esc = static_cast<i32>(Sum(ctx)) - static_cast<i32>(Weight(stats));
  // Below full order the halving rounds up, so a weight of 1 stays 1; at full order it becomes 0
  // and the state is dropped.
  const u32 adder = orderDrop != 0;
  u32 w = (Weight(stats) + adder) >> 1;
  SetWeight(stats, w);
  u32 sum = w;
  u32 s = stats;
  for (u32 i = oldCount - 1; i != 0; i--) {
    s += 6;
    esc -= static_cast<i32>(Weight(s));
    w = (Weight(s) + adder) >> 1;
    SetWeight(s, w);
    sum += w;
    if (w > Weight(s - 6)) {
      // Insertion: keep the array sorted by decreasing weight.
      u8 moving[6];
      MemCopy(moving, P(s), 6);
      u32 to = s;
      do {
        MemCopy(P(to), P(to - 6), 6);
        to -= 6;
      } while (to != stats && moving[1] > Weight(to - 6));
      MemCopy(P(to), moving, 6);
    }
  }
  u32 count = oldCount;
  // Zeros gather at the end of the sorted array. The scan stops because the hit state, above the
  // limit before halving, keeps a nonzero weight.
  if (Weight(s) == 0) {
    u32 zeros = 0;
    do {
      zeros++;
      s -= 6;
    } while (Weight(s) == 0);
    esc += static_cast<i32>(zeros);
    count -= zeros;
    St16(ctx, count);
    if (count == 1) {
      // The entry is copied out before its array is given back, then replaces the sum and array
      // offset. Weight 63 with esc 5 becomes 32 with 2, then 16 with 1.
      u8 only[6];
      MemCopy(only, P(stats), 6);
      do {
        only[1] = static_cast<u8>(only[1] - (only[1] >> 1));
        esc >>= 1;
      } while (esc > 1);
      memory.Give(stats, (oldCount + 1) >> 1);
      MemCopy(P(ctx + 2), only, 6);
      hitState = ctx + 2;
      return;
    }
  }
  esc -= esc >> 1;
  St16(ctx + 2, sum + static_cast<u32>(esc));
  const u32 oldUnits = (oldCount + 1) >> 1, newUnits = (count + 1) >> 1;
  if (oldUnits != newUnits) St32(ctx + 4, memory.Shrink(stats, oldUnits, newUnits));
  hitState = Stats(ctx);
}

// Turns the text position behind hitState into a chain of contexts. It walks the parents,
// collecting states of the same symbol that still hold that position, until one links elsewhere;
// that link becomes the parent of the chain. parentState, if given, saves the first search.
// Returns the longest context, or 0, on which Learn restarts the model.
u32 PpmCore::BuildLinks(bool skipFound, u32 parentState) {
  u32 ctx = curCtx;
  const u32 upBranch = Link(hitState);
  const u32 sym = Sym(hitState);
  u32 list[kPpmMaxOrder];
  u32 listed = 0;
  u32 s = 0;
  if (!skipFound) {
    list[listed++] = hitState;
    if (!Parent(ctx)) goto built;
  }
  if (parentState) {
    s = parentState;
    ctx = Parent(ctx);
    goto check;
  }
  do {
    ctx = Parent(ctx);
    if (Count(ctx) != 1) {
      s = Stats(ctx);
      for (u32 left = Count(ctx); Sym(s) != sym; s += 6)
        if (--left == 0) return 0;
    } else {
      s = ctx + 2;
    }
  check:
    if (Link(s) != upBranch) {
      ctx = Link(s);
      break;
    }
    if (listed == kPpmMaxOrder) return 0;
    list[listed++] = s;
  } while (Parent(ctx));
built:
  if (listed == 0) return ctx;

  // The state every new context starts with: the symbol that followed in
  // the text, weighted after its share in ctx.
  const u32 upSym = *P(upBranch);
  const u32 upLink = upBranch + 1;
  u32 upWeight;
  if (Count(ctx) != 1) {
    if (ctx <= memory.symbolTop) return 0;
    u32 r = Stats(ctx);
    for (u32 left = Count(ctx); Sym(r) != upSym; r += 6)
      if (--left == 0) return 0;
    // Weight 21 in a context of 4 states with sum 34 gives cf 20 and s0 10, hence 1 + 69 / 20 = 4.
    const u32 cf = Weight(r) - 1;
    const u32 s0 = Sum(ctx) - Count(ctx) - cf;
    if (2 * cf <= s0) {
      upWeight = 1 + (5 * cf > s0);
    } else {
      if (s0 == 0) return 0;
      upWeight = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    }
  } else {
    upWeight = Weight(ctx + 2);
  }
  // The list runs from the longest context to the shortest and is used up backwards, because each
  // child stores its parent's offset.
  do {
    const u32 child = memory.TakeOne();
    if (!child) return 0;
    St16(child, 1);
    *P(child + 2) = static_cast<u8>(upSym);
    SetWeight(child + 2, upWeight);
    SetLink(child + 2, upLink);
    St32(child + 8, ctx);
    SetLink(list[--listed], child);
    ctx = child;
  } while (listed);
  return ctx;
}

void PpmCore::Learn() {
  const u32 found = hitState;
  const u32 sym = Sym(found), weight = Weight(found);
  u32 link = Link(found);
  u32 p = 0;
  const u32 parent = Parent(curCtx);
  // The symbol gains weight in the parent too, but only while its weight here is below 31. The
  // entry found also spares BuildLinks a search.
  if (weight < kPpmMaxWeight / 4 && parent) {
    if (Count(parent) != 1) {
      p = Stats(parent);
      if (Sym(p) != sym) {
        u32 left = Count(parent);
        do {
          p += 6;
        } while (Sym(p) != sym && --left > 1);
        if (Sym(p) != sym) {
          RestartExhausted();
          return;
        }
        if (Weight(p) >= Weight(p - 6)) {
          SwapStates(p, p - 6);
          p -= 6;
        }
      }
      if (Weight(p) < kPpmMaxWeight - 9) {
        SetWeight(p, Weight(p) + 2);
        St16(parent + 2, Sum(parent) + 2);
      }
    } else {
      p = parent + 2;
      if (Weight(p) < 32) SetWeight(p, Weight(p) + 1);
    }
  }

  // At full order CodeSymbol calls here only for a link that is no context yet, so contexts are
  // built and no text is added.
  if (orderDrop == 0) {
    const u32 ctx = BuildLinks(true, p);
    SetLink(hitState, ctx);
    curCtx = topCtx = ctx;
    if (!ctx) RestartExhausted();
    return;
  }

  *P(memory.symbolTop++) = static_cast<u8>(sym);
  u32 successor = memory.symbolTop;
  if (memory.symbolTop >= memory.symbolLimit) {
    RestartExhausted();
    return;
  }
  if (link) {
    if (link <= memory.symbolTop) {
      link = BuildLinks(false, p);
      if (!link) {
        RestartExhausted();
        return;
      }
    }
    // Back at full order, new entries link straight to the context, so the text byte just added is
    // withdrawn if there are contexts to extend.
    if (--orderDrop == 0) {
      successor = link;
      memory.symbolTop -= topCtx != curCtx;
    }
  } else {
    SetLink(found, successor);
    link = curCtx;
  }

  const u32 n = Count(curCtx);
  const u32 s0 = Sum(curCtx) - n - (weight - 1);
  for (u32 c = topCtx; c != curCtx && c != 0; c = Parent(c)) {
    const u32 cn = Count(c);
    if (cn != 1) {
      // Two entries share a unit, so an even count means a full array: 4 entries fill 2 units and
      // the fifth needs a third.
      if ((cn & 1) == 0) {
        const u32 grown = memory.Grow(Stats(c), cn >> 1);
        if (!grown) {
          RestartExhausted();
          return;
        }
        St32(c + 4, grown);
      }
      St16(c + 2, Sum(c) + (2 * cn < n) + 2 * ((4 * cn <= n) & (Sum(c) <= 8 * cn)));
    } else {
      const u32 array = memory.Take(1);
      if (!array) {
        RestartExhausted();
        return;
      }
      // The inline state covers the bytes of the array offset, so it must be copied before that
      // offset is stored.
      MemCopy(P(array), P(c + 2), 6);
      St32(c + 4, array);
      u32 w = Weight(array);
      w = w < kPpmMaxWeight / 4 - 1 ? w + w : kPpmMaxWeight - 4;
      SetWeight(array, w);
      St16(c + 2, w + escapeSeed + (n > 3));
    }
    // Weight 5, s0 20 and sum 14 give cf 200 and sf 34; 200 is below 6 * 34, so the entry starts
    // at 1 + 1 + 1 = 3.
    u32 cf = 2 * weight * (Sum(c) + 6);
    const u32 sf = s0 + Sum(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      St16(c + 2, Sum(c) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      St16(c + 2, Sum(c) + cf);
    }
    const u32 added = Stats(c) + 6 * cn;
    *P(added) = static_cast<u8>(sym);
    SetWeight(added, cf);
    SetLink(added, successor);
    St16(c, cn + 1);
  }
  topCtx = curCtx = link;
}

// ---------------------------------------------------------------------------

PpmModel::PpmModel() {
  coder.input = nullptr;
  coder.lowBound = coder.codeWord = 0;
  coder.span = 0xFFFFFFFF;
}

PpmModel::~PpmModel() {}

// Flags, heap size, escape symbol and the coder's four bytes come from one stream, so the order of
// reads is fixed. Without a reset the old model carries on and only the coder starts anew.
bool PpmModel::StartBlock(BitReader& input, int* escapeSymbol) {
  const u32 flags = input.ReadByte();
  const bool reset = (flags & kPpmFlagReset) != 0;
  u32 megabytes = 0;
  if (reset) {
    megabytes = input.ReadByte();
  } else if (!core.memory.Allocated()) {
    return false;
  }
  if (flags & kPpmFlagEscape) *escapeSymbol = input.ReadByte();
  coder.Start(input);
  if (reset) {
    const u32 order = PpmOrderFromCode(flags & kPpmFlagOrderMask);
    if (order == 1) {
      Release();
      return false;
    }
    core.memory.Reserve(megabytes + 1);
    core.StartModel(order);
  }
  return core.Ready();
}

int PpmModel::DecodeSymbol() { return core.CodeSymbol(coder, 0); }

void PpmModel::Release() {
  core.memory.Release();
  // Offset 0 makes Ready and CodeSymbol fail until a reset builds a new model.
  core.curCtx = 0;
}
