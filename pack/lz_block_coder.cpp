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
  return CodedBits(counts, lengths) + extra + TableBlockBits(lengths, kNoTables);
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
    std::vector<u8> l(lengths_ + kTableAt[t], lengths_ + kTableAt[t + 1]);
    std::vector<u16> c = CanonicalCodes(l);
    std::copy(c.begin(), c.end(), codes_ + kTableAt[t]);
  }
}

void LzBlockCoder::BeginItem(u32 pos, bool solid) {
  if (solid) {
    itemHasTables_ = tablesValid_;
  } else {
    std::memset(lengths_, 0, sizeof lengths_);
    std::memset(codes_, 0, sizeof codes_);
    tablesValid_ = itemHasTables_ = false;
    lowMemo_ = 0;
  }
  position_ = pos;
  itemCoded_ = 0;
  itemBits_ = 0;
  nextCost_ = 0;
  filters_.clear();
  filterNext_ = 0;
}

void LzBlockCoder::Save(Saved* saved) const {
  std::memcpy(saved->lengths, lengths_, sizeof lengths_);
  saved->tablesValid = tablesValid_;
  saved->lowMemo = lowMemo_;
  saved->position = position_;
}

void LzBlockCoder::Discard(u32 pos) {
  filters_.clear();
  filterNext_ = 0;
  bits_ = BitWriter();
  position_ = pos;
}

void LzBlockCoder::Restore(const Saved& saved) {
  Discard(saved.position);
  std::memcpy(lengths_, saved.lengths, sizeof lengths_);
  SetCodes();
  tablesValid_ = saved.tablesValid;
  lowMemo_ = saved.lowMemo;
}

void LzBlockCoder::AddFilter(u32 pos, const FilterMark& mark) { filters_.push_back({pos, mark}); }

void LzBlockCoder::Skip(u32 n) {
  position_ += n;
  itemCoded_ += n;
}

void LzBlockCoder::Rebase(u32 shift) {
  position_ -= shift;
  for (PendingFilter& f : filters_) f.pos -= shift;
}

void LzBlockCoder::Take(std::vector<u8>& out) {
  const usize before = out.size();
  bits_.TakeBytes(out);
  itemBits_ += 8 * static_cast<u64>(out.size() - before);
}

void LzBlockCoder::EndForPpm() {
  if (itemHasTables_) {
    Put(kMainAt + kLzEndOfBlock);
    bits_.Put(kLzEndNewTables, 1);
  }
  bits_.Align();
  // The decoder's tables stay the base of the next table block's changes,
  // but it reads a table block before the next LZ symbol.
  tablesValid_ = itemHasTables_ = false;
}

void LzBlockCoder::EndItem() {
  if (!itemHasTables_) {  // an empty item still needs tables for its end
    std::vector<LzToken> none;
    CodeBlock(none);
  }
  Put(kMainAt + kLzEndOfBlock);
  bits_.Put(0, 1);  // the item ends
  bits_.Put(0, 1);  // and the next solid item keeps these tables
  bits_.Align();
}

void LzBlockCoder::CodeBlock(std::vector<LzToken>& tokens) {
  if (tokens.empty() && itemHasTables_) return;
  // Keeping the tables: the memo goes on. New tables: it starts at 0.
  std::vector<LzToken> keep = tokens;
  const u32 memoKeep = MarkLowBits(keep, lowMemo_);
  const u32 memoNew = MarkLowBits(tokens, 0);
  std::vector<u32> countsKeep, countsNew;
  CountSymbols(keep, true, countsKeep);
  CountSymbols(tokens, true, countsNew);
  u32 blockEnd = position_;
  for (const LzToken& t : tokens) blockEnd += t.kind == TokenKind::kLiteral ? 1 : t.length;
  u32 marks = 0;
  for (usize i = filterNext_; i < filters_.size() && filters_[i].pos < blockEnd; i++) marks++;
  countsKeep[kMainAt + kLzFilterBlock] += marks;
  countsNew[kMainAt + kLzFilterBlock] += marks;
  u8 fresh[kLzTableLengths];
  BuildLengths(countsNew, fresh);

  const u64 keepBits = itemHasTables_ ? CodedBits(countsKeep, lengths_) : ~0ull;
  const u64 switchBits = itemHasTables_ ? lengths_[kMainAt + kLzEndOfBlock] + 1 + 4 : 0;
  const u64 newBits = switchBits + TableBlockBits(fresh, lengths_) + CodedBits(countsNew, fresh);
  if (keepBits <= newBits) {
    tokens.swap(keep);
    lowMemo_ = memoKeep;
  } else {
    if (itemHasTables_) {
      Put(kMainAt + kLzEndOfBlock);
      bits_.Put(kLzEndNewTables, 1);
    }
    bits_.Align();
    WriteTableBlock(bits_, fresh, lengths_);
    std::memcpy(lengths_, fresh, sizeof lengths_);
    SetCodes();
    tablesValid_ = itemHasTables_ = true;
    lowMemo_ = memoNew;
  }
  for (const LzToken& t : tokens) {
    const u32 length = t.kind == TokenKind::kLiteral ? 1 : t.length;
    // A stretch's block comes before the token holding its first byte.
    while (filterNext_ < filters_.size() && filters_[filterNext_].pos < position_ + length) {
      const PendingFilter& f = filters_[filterNext_++];
      Put(kMainAt + kLzFilterBlock);
      for (u8 b : FilterBlockBytes(f.mark, f.pos - position_)) bits_.Put(b, 8);
    }
    Emit(t);
    position_ += length;
    itemCoded_ += length;
    if (costLog_ && itemCoded_ >= nextCost_) {
      costLog_->push_back({itemCoded_, itemBits_ + bits_.bitCount()});
      nextCost_ = itemCoded_ + costStep_;
    }
  }
  tokens.clear();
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
      bits_.Put(v - kLzLengthBase[slot], kLzLengthBits[slot]);
      break;
    }
    case TokenKind::kShort: {
      const u32 v = t.distance - 1, k = ShortSlot(v);
      Put(kMainAt + kLzShortDist + k);
      bits_.Put(v - kLzShortBase[k], kLzShortBits[k]);
      break;
    }
    case TokenKind::kLong: {
      const u32 lv = t.length - LongMinLength(t.distance), ls = LengthSlot(lv);
      Put(kMainAt + kLzLongMatch + ls);
      bits_.Put(lv - kLzLengthBase[ls], kLzLengthBits[ls]);
      const u32 dv = t.distance - 1, ds = DistanceSlot(dv);
      Put(kDistAt + ds);
      const u32 extra = dv - kLzDistanceSlots.base[ds], nb = kLzDistanceSlots.bits[ds];
      if (ds < kLzLowBitsFirstSlot) {
        bits_.Put(extra, nb);
      } else {
        bits_.Put(extra >> kLzLowBits, nb - kLzLowBits);
        if (t.lowCode != kLowForced) Put(kLowAt + t.lowCode);
      }
      break;
    }
  }
}
