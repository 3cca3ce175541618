#include "pack/lz_block_coder.h"

#include <algorithm>
#include <cstring>

#include "pack/huffman_builder.h"
#include "pack/table_block.h"

namespace {

const u32 kTableAt[] = {kMainAt, kDistAt, kLowAt, kRepLenAt, kLzTableLengths};

bool HasLowBits(const LzToken& t) {
  return t.kind == TokenKind::kLong && DistanceSlot(t.distance - 1) >= kLzLowBitsFirstSlot;
}

// Decides the low-bits code of every long match with low bits: the repeat
// symbol where this match and the next 15 share the memo's value inside the
// block (the decoder then takes those without a code, and a table block would
// end the reuse early), else the value itself. Returns the memo after them.
u32 MarkLowBits(std::vector<LzToken>& tokens, u32 memo) {
  std::vector<usize> q;
  for (usize i = 0; i < tokens.size(); i++)
    if (HasLowBits(tokens[i])) q.push_back(i);
  u32 reuse = 0;
  for (usize k = 0; k < q.size(); k++) {
    LzToken& t = tokens[q[k]];
    const u32 low = (t.distance - 1) & 15;
    if (reuse > 0) {
      t.lowCode = kLowForced;
      reuse--;
      continue;
    }
    bool repeat = low == memo && k + kLzLowBitsRepeatFollowing < q.size();
    for (usize m = 1; repeat && m <= kLzLowBitsRepeatFollowing; m++)
      repeat = ((tokens[q[k + m]].distance - 1) & 15) == memo;
    if (repeat) {
      t.lowCode = kLzLowBitsRepeat;
      reuse = kLzLowBitsRepeatFollowing;
    } else {
      t.lowCode = static_cast<u8>(low);
      memo = low;
    }
  }
  return memo;
}

// Bits of the counted symbols under the lengths (extra bits left out: they
// are the same under any tables); ~0 when one has no code.
u64 CodedBits(const std::vector<u32>& counts, const u8* lengths) {
  u64 bits = 0;
  for (u32 i = 0; i < kLzTableLengths; i++) {
    if (!counts[i]) continue;
    if (!lengths[i]) return ~0ull;
    bits += static_cast<u64>(counts[i]) * lengths[i];
  }
  return bits;
}

// Bits of the counted symbols under the lengths; a symbol without a code
// counts twice the longest code, for the table block it would bring.
u64 PricedBits(const std::vector<u32>& counts, const u8* lengths) {
  u64 bits = 0;
  for (u32 i = 0; i < kLzTableLengths; i++)
    bits += static_cast<u64>(counts[i]) * (lengths[i] ? lengths[i] : 2 * kLzMaxCodeLength);
  return bits;
}

// Blocks of fewer tokens in a solid stream get tables for the stream. A
// file of a few dozen tokens would pay a table block of its own several
// times over; from there on, tables made for the block itself (or kept)
// win: stream tables for blocks up to 1,024 tokens make text 0.2 % and an
// application folder's small sources 0.4 % larger.
constexpr usize kStreamTablesBelow = 32;
// What the recent counts hold before they are halved.
constexpr u64 kRecentSymbols = 16 << 10;

// The number code BitReader::ReadNumber reads, in its shortest form.
void PutNumber(BitWriter& w, u32 v) {
  if (v < 16) {
    w.Put(0, 2), w.Put(v, 4);
  } else if (v < 256) {
    w.Put(1, 2), w.Put(v, 8);
  } else if (v < 65536) {
    w.Put(2, 2), w.Put(v, 16);
  } else {
    w.Put(3, 2), w.Put(v, 32);
  }
}

}  // namespace

void CountSymbols(const std::vector<LzToken>& tokens, bool marked, std::vector<u32>& counts) {
  counts.assign(kLzTableLengths, 0);
  counts[kMainAt + kLzEndOfBlock] = 1;
  for (const LzToken& t : tokens) {
    switch (t.kind) {
      case TokenKind::kLiteral:
        counts[kMainAt + t.length]++;
        break;
      case TokenKind::kRepeatLast:
        counts[kMainAt + kLzRepeatLast]++;
        break;
      case TokenKind::kRepeat:
        counts[kMainAt + kLzRepeatDist + t.rep]++;
        counts[kRepLenAt + LengthSlot(t.length - kLzRepLengthMin)]++;
        break;
      case TokenKind::kShort:
        counts[kMainAt + kLzShortDist + ShortSlot(t.distance - 1)]++;
        break;
      case TokenKind::kLong: {
        counts[kMainAt + kLzLongMatch + LengthSlot(t.length - LongMinLength(t.distance))]++;
        u32 slot = DistanceSlot(t.distance - 1);
        counts[kDistAt + slot]++;
        if (slot >= kLzLowBitsFirstSlot) {
          u32 code = marked ? t.lowCode : (t.distance - 1) & 15;
          if (code != kLowForced) counts[kLowAt + code]++;
        }
        break;
      }
    }
  }
}

void BuildLengths(const std::vector<u32>& counts, u8* lengths) {
  for (int t = 0; t < 4; t++) {
    std::vector<u32> part(counts.begin() + kTableAt[t], counts.begin() + kTableAt[t + 1]);
    std::vector<u8> l = BuildCodeLengths(part, kLzMaxCodeLength);
    std::copy(l.begin(), l.end(), lengths + kTableAt[t]);
  }
}

u64 ExtraBits(const std::vector<LzToken>& tokens) {
  u64 bits = 0;
  for (const LzToken& t : tokens) {
    if (t.kind == TokenKind::kRepeat) {
      bits += kLzLengthBits[LengthSlot(t.length - kLzRepLengthMin)];
    } else if (t.kind == TokenKind::kShort) {
      bits += kLzShortBits[ShortSlot(t.distance - 1)];
    } else if (t.kind == TokenKind::kLong) {
      bits += kLzLengthBits[LengthSlot(t.length - LongMinLength(t.distance))];
      u32 slot = DistanceSlot(t.distance - 1), nb = kLzDistanceSlots.bits[slot];
      bits += slot < kLzLowBitsFirstSlot ? nb : nb - kLzLowBits;
    }
  }
  return bits;
}

u64 BlockBits(const std::vector<u32>& counts, u64 extra) {
  static const u8 kNoTables[kLzTableLengths] = {};
  u8 lengths[kLzTableLengths];
  BuildLengths(counts, lengths);
  return CodedBits(counts, lengths) + extra + RoughTableBlockBits(lengths, kNoTables);
}

u64 ParseBits(const std::vector<LzToken>& tokens, u8* lengths) {
  std::vector<u32> counts;
  CountSymbols(tokens, false, counts);
  BuildLengths(counts, lengths);
  return CodedBits(counts, lengths) + ExtraBits(tokens);
}

std::vector<u8> FilterBlockBytes(const FilterMark& mark, u32 ahead) {
  u32 flags = kLzFilterNewNumber | kLzFilterHasLength;
  BitWriter body;
  PutNumber(body, mark.number + 1);
  if (ahead >= kLzFilterStartBias) flags |= kLzFilterStartPlus, ahead -= kLzFilterStartBias;
  PutNumber(body, ahead);
  PutNumber(body, mark.length);
  if (mark.r0 || mark.r1) {
    flags |= kLzFilterHasRegs;
    body.Put((mark.r0 ? 1 : 0) | (mark.r1 ? 2 : 0), 7);
    if (mark.r0) PutNumber(body, mark.r0);
    if (mark.r1) PutNumber(body, mark.r1);
  }
  if (mark.code) {
    PutNumber(body, static_cast<u32>(mark.code->size()));
    for (u8 b : *mark.code) body.Put(b, 8);
  }
  body.Align();
  std::vector<u8> bytes;
  body.TakeBytes(bytes);
  const u32 n = static_cast<u32>(bytes.size());
  std::vector<u8> out;
  if (n <= kLzFilterByteLength) {
    out.push_back(static_cast<u8>(flags | (n - 1)));
  } else if (n < kLzFilterByteLengthMin + 256) {
    out.push_back(static_cast<u8>(flags | kLzFilterByteLength));
    out.push_back(static_cast<u8>(n - kLzFilterByteLengthMin));
  } else {
    out.push_back(static_cast<u8>(flags | kLzFilterWordLength));
    out.push_back(static_cast<u8>(n >> 8));
    out.push_back(static_cast<u8>(n));
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

void LzBlockCoder::SetCodes() {
  for (int t = 0; t < 4; t++) {
    std::vector<u8> l(lengths + kTableAt[t], lengths + kTableAt[t + 1]);
    std::vector<u16> c = CanonicalCodes(l);
    std::copy(c.begin(), c.end(), codes + kTableAt[t]);
  }
}

void LzBlockCoder::BeginItem(u32 pos, bool solid) {
  solidItem = solid;
  if (solid) {
    itemHasTables = tablesValid;
  } else {
    std::memset(lengths, 0, sizeof lengths);
    std::memset(codes, 0, sizeof codes);
    tablesValid = itemHasTables = false;
    lowMemo = 0;
    recent.clear();
    recentTotal = 0;
    haveStreamLengths = false;
    streamTableBits = ~0ull;
  }
  position = pos;
  itemCoded = 0;
  itemBits = 0;
  itemTableBits = 0;
  nextCost = 0;
  filters.clear();
  filterNext = 0;
}

void LzBlockCoder::Save(Saved* saved) const {
  std::memcpy(saved->lengths, lengths, sizeof lengths);
  saved->tablesValid = tablesValid;
  saved->lowMemo = lowMemo;
  saved->position = position;
  saved->recent = recent;
}

void LzBlockCoder::Discard(u32 pos) {
  filters.clear();
  filterNext = 0;
  bits = BitWriter();
  position = pos;
}

void LzBlockCoder::Restore(const Saved& saved) {
  Discard(saved.position);
  std::memcpy(lengths, saved.lengths, sizeof lengths);
  SetCodes();
  tablesValid = saved.tablesValid;
  lowMemo = saved.lowMemo;
  recent = saved.recent;
  streamTableBits = ~0ull;
  recentTotal = 0;
  for (u32 c : recent) recentTotal += c;
}

void LzBlockCoder::AddFilter(u32 pos, const FilterMark& mark) { filters.push_back({pos, mark}); }

void LzBlockCoder::Skip(u32 n) {
  position += n;
  itemCoded += n;
}

void LzBlockCoder::Rebase(u32 shift) {
  position -= shift;
  for (PendingFilter& f : filters) f.pos -= shift;
}

void LzBlockCoder::Take(std::vector<u8>& out) {
  const usize before = out.size();
  bits.TakeBytes(out);
  itemBits += 8 * static_cast<u64>(out.size() - before);
}

void LzBlockCoder::EndForPpm() {
  if (itemHasTables) {
    Put(kMainAt + kLzEndOfBlock);
    bits.Put(kLzEndNewTables, 1);
  }
  bits.Align();
  // The decoder's tables stay the base of the next table block's changes,
  // but it reads a table block before the next LZ symbol.
  tablesValid = itemHasTables = false;
}

void LzBlockCoder::EndItem() {
  if (!itemHasTables) {  // an empty item still needs tables for its end
    std::vector<LzToken> none;
    CodeBlock(none);
  }
  Put(kMainAt + kLzEndOfBlock);
  bits.Put(0, 1);  // the item ends
  bits.Put(0, 1);  // and the next solid item keeps these tables
  bits.Align();
}

void LzBlockCoder::CodeBlock(std::vector<LzToken>& tokens) {
  if (tokens.empty() && itemHasTables) return;
  // Keeping the tables: the memo goes on. New tables: it starts at 0.
  std::vector<LzToken> keep = tokens;
  const u32 memoKeep = MarkLowBits(keep, lowMemo);
  const u32 memoNew = MarkLowBits(tokens, 0);
  std::vector<u32> countsKeep, countsNew;
  CountSymbols(keep, true, countsKeep);
  CountSymbols(tokens, true, countsNew);
  u32 blockEnd = position;
  for (const LzToken& t : tokens) blockEnd += t.kind == TokenKind::kLiteral ? 1 : t.length;
  u32 marks = 0;
  for (usize i = filterNext; i < filters.size() && filters[i].pos < blockEnd; i++) marks++;
  countsKeep[kMainAt + kLzFilterBlock] += marks;
  countsNew[kMainAt + kLzFilterBlock] += marks;
  u8 fresh[kLzTableLengths];
  // The small blocks of a solid stream (a file each) would pay a table
  // block almost every time under tables made for one of them alone: a
  // symbol the last file lacked has no code. Their tables are made for what
  // the stream has shown lately, with a code for every symbol, and the
  // recent blocks count for them: what new tables would save there is what
  // the next files are likely to save.
  const bool streamTables =
      solidItem && itemCoded == 0 && !recent.empty() && tokens.size() < kStreamTablesBelow;
  u64 futureGain = 0;
  if (streamTables) {
    // Made again for each block while the stream is young, then once the
    // counts have moved by an eighth: tables for each file would cost more
    // time than its coding.
    if (!haveStreamLengths || recentTotal < kRecentSymbols / 4 || recentTotal < streamFrom ||
        recentTotal > streamFrom + streamFrom / 8) {
      std::vector<u32> mixed(countsNew);
      for (u32 i = 0; i < kLzTableLengths; i++) mixed[i] += recent[i] + 1;
      BuildLengths(mixed, streamLengths);
      streamFrom = recentTotal;
      haveStreamLengths = true;
      streamTableBits = ~0ull;
    }
    std::memcpy(fresh, streamLengths, sizeof fresh);
    if (itemHasTables) {
      const u64 now = PricedBits(recent, lengths), then = PricedBits(recent, fresh);
      futureGain = now > then ? now - then : 0;
    }
  } else {
    BuildLengths(countsNew, fresh);
  }

  const u64 keepBits = itemHasTables ? CodedBits(countsKeep, lengths) : ~0ull;
  const u64 switchBits = itemHasTables ? lengths[kMainAt + kLzEndOfBlock] + 1 + 4 : 0;
  u64 tableBits;
  if (streamTables) {
    if (streamTableBits == ~0ull) streamTableBits = TableBlockBits(fresh, lengths);
    tableBits = streamTableBits;
  } else {
    tableBits = TableBlockBits(fresh, lengths);
  }
  const u64 newBits = switchBits + tableBits + CodedBits(countsNew, fresh);
  if (keepBits != ~0ull && keepBits + futureGain <= newBits) {
    tokens.swap(keep);
    lowMemo = memoKeep;
  } else {
    const u64 before = itemBits + bits.BitCount();
    if (itemHasTables) {
      Put(kMainAt + kLzEndOfBlock);
      bits.Put(kLzEndNewTables, 1);
    }
    bits.Align();
    WriteTableBlock(bits, fresh, lengths);
    if (streamTables) itemTableBits += itemBits + bits.BitCount() - before;
    std::memcpy(lengths, fresh, sizeof lengths);
    SetCodes();
    streamTableBits = ~0ull;
    tablesValid = itemHasTables = true;
    lowMemo = memoNew;
  }
  for (const LzToken& t : tokens) {
    const u32 length = t.kind == TokenKind::kLiteral ? 1 : t.length;
    // A stretch's block comes before the token holding its first byte.
    while (filterNext < filters.size() && filters[filterNext].pos < position + length) {
      const PendingFilter& f = filters[filterNext++];
      Put(kMainAt + kLzFilterBlock);
      for (u8 b : FilterBlockBytes(f.mark, f.pos - position)) bits.Put(b, 8);
    }
    Emit(t);
    position += length;
    itemCoded += length;
    if (costLog && itemCoded >= nextCost) {
      costLog->push_back({itemCoded, itemBits + bits.BitCount()});
      nextCost = itemCoded + costStep;
    }
  }
  tokens.clear();
  recent.resize(kLzTableLengths);
  recentTotal = 0;
  for (u32 i = 0; i < kLzTableLengths; i++) recentTotal += recent[i] += countsNew[i];
  if (recentTotal > kRecentSymbols) {
    recentTotal = 0;
    for (u32& c : recent) recentTotal += c /= 2;
  }
}

void LzBlockCoder::Emit(const LzToken& t) {
  switch (t.kind) {
    case TokenKind::kLiteral:
      Put(kMainAt + t.length);
      break;
    case TokenKind::kRepeatLast:
      Put(kMainAt + kLzRepeatLast);
      break;
    case TokenKind::kRepeat: {
      Put(kMainAt + kLzRepeatDist + t.rep);
      const u32 v = t.length - kLzRepLengthMin, slot = LengthSlot(v);
      Put(kRepLenAt + slot);
      bits.Put(v - kLzLengthBase[slot], kLzLengthBits[slot]);
      break;
    }
    case TokenKind::kShort: {
      const u32 v = t.distance - 1, k = ShortSlot(v);
      Put(kMainAt + kLzShortDist + k);
      bits.Put(v - kLzShortBase[k], kLzShortBits[k]);
      break;
    }
    case TokenKind::kLong: {
      const u32 lv = t.length - LongMinLength(t.distance), ls = LengthSlot(lv);
      Put(kMainAt + kLzLongMatch + ls);
      bits.Put(lv - kLzLengthBase[ls], kLzLengthBits[ls]);
      const u32 dv = t.distance - 1, ds = DistanceSlot(dv);
      Put(kDistAt + ds);
      const u32 extra = dv - kLzDistanceSlots.base[ds], nb = kLzDistanceSlots.bits[ds];
      if (ds < kLzLowBitsFirstSlot) {
        bits.Put(extra, nb);
      } else {
        bits.Put(extra >> kLzLowBits, nb - kLzLowBits);
        if (t.lowCode != kLowForced) Put(kLowAt + t.lowCode);
      }
      break;
    }
  }
}
