#include "pack/lz_encoder.h"

#include <algorithm>
#include <cstring>

#include "pack/huffman_builder.h"
#include "pack/optimal_parser.h"
#include "pack/table_block.h"

enum class ParseKind { kGreedy, kLazy, kOptimal };

struct LzEncoder::Settings {
  ParseKind parse;
  MatchFinderSettings finder;
  u32 passes;  // optimal parses per block
  u32 paths;   // per position in an optimal parse
};

namespace {

// Matches (and positions) kept for the last parse of a block; about 8 bytes
// each.
constexpr usize kHeldMatchesMax = usize{1} << 22;
// Readable zero bytes behind the data: the finder hashes 4 bytes at any position.
constexpr usize kPad = 8;
// Positions parsed at once; levels 4 and 5 join such stretches into one
// block while a table for both costs less than a table each, so theirs are
// short enough to put a block's end near where the statistics change.
constexpr u32 kParseChunk = 1 << 14;
constexpr u32 kOptimalStretch = 1 << 12;
// Greedy and lazy parses code a block once it has this many tokens.
constexpr usize kBlockTokens = 1 << 15;
// Unparsed bytes kept back until the item ends, so copies can run full length.
constexpr u32 kLookahead = kMaxMatch + 8;
// A lazy parse looks one position ahead only past a match shorter than this:
// a longer one rarely loses to its neighbour, and the search costs as much.
constexpr u32 kLazyBelow = 32;
// Positions are rebased before they come near the top of u32.
constexpr u32 kRebaseAt = 0xE0000000u;
// Bytes appended at a time.
constexpr usize kAppendPiece = 1 << 20;

const u32 kTableAt[] = {kMainAt, kDistAt, kLowAt, kRepLenAt, kLzTableLengths};

// Rough cost in bits of a token for greedy and lazy choices.
u32 RoughBits(const LzToken& t) {
  switch (t.kind) {
    case TokenKind::kLiteral:
      return 8;
    case TokenKind::kRepeatLast:
      return 6;
    case TokenKind::kRepeat:
      return 8 + t.rep + (t.length > 9 ? 3 : 0);
    case TokenKind::kShort:
      return 10 + kLzShortBits[ShortSlot(t.distance - 1)];
    case TokenKind::kLong:
      return 12 + kLzDistanceSlots.bits[DistanceSlot(t.distance - 1)] + (t.length > 10 ? 3 : 0);
  }
  return 0;
}

i32 Gain(const LzToken& t) {
  return t.kind == TokenKind::kLiteral ? 0 : static_cast<i32>(8 * t.length) - static_cast<i32>(RoughBits(t));
}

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

// Symbol counts of the tokens as coded (low codes as marked), with one end
// of block, which every table must be able to code.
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

// Bits of the tokens' extra fields, which no table codes.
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

// Bits of a block with these symbol counts and extra bits under tables made
// for it, its table block (coded as absolute lengths) included.
u64 BlockBits(const std::vector<u32>& counts, u64 extra) {
  static const u8 kNoTables[kLzTableLengths] = {};
  u8 lengths[kLzTableLengths];
  BuildLengths(counts, lengths);
  return CodedBits(counts, lengths) + extra + TableBlockBits(lengths, kNoTables);
}

// Bits of a parse under tables made for it (the table block left out), and
// those tables' lengths.
u64 ParseBits(const std::vector<LzToken>& tokens, u8* lengths) {
  std::vector<u32> counts;
  CountSymbols(tokens, false, counts);
  BuildLengths(counts, lengths);
  return CodedBits(counts, lengths) + ExtraBits(tokens);
}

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

const LzEncoder::Settings* SettingsFor(int level) {
  static const LzEncoder::Settings kLevels[] = {
      {ParseKind::kGreedy, {4, 32, false, 16, 15, false}, 0, 0},    // 1
      {ParseKind::kLazy, {8, 64, true, 18, 16, false}, 0, 0},       // 2
      {ParseKind::kLazy, {8, 48, false, 20, 17, false}, 0, 0},      // 3
      {ParseKind::kOptimal, {24, 128, true, 22, 18, true}, 2, 1},   // 4
      {ParseKind::kOptimal, {256, 192, true, 22, 19, true}, 3, 3},  // 5
  };
  return &kLevels[std::clamp(level, 1, 5) - 1];
}

}  // namespace

std::vector<u8> FilterBlockBytes(const FilterMark& mark, u32 ahead) {
  constexpr u32 kNewNumber = 0x80, kStartPlus = 0x40, kHasLength = 0x20, kHasRegs = 0x10;
  u32 flags = kNewNumber | kHasLength;
  BitWriter body;
  PutNumber(body, mark.number + 1);
  if (ahead >= 258) flags |= kStartPlus, ahead -= 258;
  PutNumber(body, ahead);
  PutNumber(body, mark.length);
  if (mark.r0 || mark.r1) {
    flags |= kHasRegs;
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
  if (n <= 6) {
    out.push_back(static_cast<u8>(flags | (n - 1)));
  } else if (n < 7 + 256) {
    out.push_back(static_cast<u8>(flags | 6));
    out.push_back(static_cast<u8>(n - 7));
  } else {
    out.push_back(static_cast<u8>(flags | 7));
    out.push_back(static_cast<u8>(n >> 8));
    out.push_back(static_cast<u8>(n));
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

void LzEncoder::AddFilter(const FilterMark& mark) {
  filters_.push_back({static_cast<u32>(itemStart_ + mark.at), mark});
}

LzEncoder::LzEncoder(int level) : settings_(*SettingsFor(level)), finder_(settings_.finder) {
  buf_.assign(kPad, 0);
}

LzEncoder::~LzEncoder() = default;

void LzEncoder::BeginItem(bool solid) {
  itemSolid_ = solid && started_;
  checkpoint_.valid = itemSolid_;
  if (itemSolid_) {
    checkpoint_.position = dataEnd_;
    checkpoint_.history = history_;
    std::memcpy(checkpoint_.lengths, lengths_, sizeof lengths_);
    checkpoint_.tablesValid = tablesValid_;
    checkpoint_.started = started_;
    checkpoint_.lowMemo = lowMemo_;
    checkpoint_.emitPos = emitPos_;
    itemHasTables_ = tablesValid_;
  } else {
    history_ = {};
    std::memset(lengths_, 0, sizeof lengths_);
    std::memset(codes_, 0, sizeof codes_);
    tablesValid_ = itemHasTables_ = false;
    havePriceLengths_ = false;
    lowMemo_ = 0;
    finder_.SetFloor(dataEnd_);
    buf_.assign(kPad, 0);
    bufStart_ = dataEnd_;
  }
  itemStart_ = dataEnd_;
  emitPos_ = dataEnd_;
  itemCoded_ = 0;
  itemBits_ = 0;
  nextCost_ = 0;
  inPpm_ = false;
  filters_.clear();
  filterNext_ = 0;
  started_ = true;
}

void LzEncoder::TakeBackItem() {
  inPpm_ = false;
  tokens_.clear();
  filters_.clear();
  filterNext_ = 0;
  bits_ = BitWriter();
  if (!checkpoint_.valid) {
    // The next item starts afresh, behind everything appended.
    parsePos_ = emitPos_ = dataEnd_;
    started_ = false;
    return;
  }
  dataEnd_ = parsePos_ = checkpoint_.position;
  emitPos_ = checkpoint_.emitPos;
  buf_.resize(dataEnd_ - bufStart_);
  buf_.insert(buf_.end(), kPad, 0);
  history_ = checkpoint_.history;
  std::memcpy(lengths_, checkpoint_.lengths, sizeof lengths_);
  for (int t = 0; t < 4; t++) {
    std::vector<u8> l(lengths_ + kTableAt[t], lengths_ + kTableAt[t + 1]);
    std::vector<u16> c = CanonicalCodes(l);
    std::copy(c.begin(), c.end(), codes_ + kTableAt[t]);
  }
  tablesValid_ = checkpoint_.tablesValid;
  started_ = checkpoint_.started;
  lowMemo_ = checkpoint_.lowMemo;
  checkpoint_.valid = false;
  // The item's positions, stale now, end the finder's chains: the window
  // before it goes in again so that the next item finds its matches there.
  const u32 back = dataEnd_ > kLzWindowSize ? dataEnd_ - kLzWindowSize : 0;
  const u32 from = std::max({bufStart_, finder_.floor(), back});
  for (u32 q = from; q < dataEnd_; q++)
    finder_.Skip(buf_.data(), bufStart_, q, std::min(kMaxMatch, dataEnd_ - q));
}

void LzEncoder::Rebase() {
  const u32 shift = bufStart_;
  finder_.Rebase(shift);
  bufStart_ -= shift;
  dataEnd_ -= shift;
  parsePos_ -= shift;
  itemStart_ -= shift;
  emitPos_ -= shift;
  for (PendingFilter& f : filters_) f.pos -= shift;
  if (checkpoint_.valid) checkpoint_.emitPos -= shift;
  if (checkpoint_.valid) checkpoint_.position -= shift;
}

void LzEncoder::MakeRoom(usize incoming) {
  // The window before the oldest position still needed stays: a take-back
  // returns to the checkpoint, and the last parse of a held block reads
  // from its first token (emitPos_) a window back.
  u32 oldest = std::min(parsePos_, emitPos_);
  if (checkpoint_.valid) oldest = std::min(oldest, checkpoint_.position);
  u32 keep = oldest > kLzWindowSize ? oldest - kLzWindowSize : 0;
  keep = std::max(keep, bufStart_);
  if (keep - bufStart_ >= kLzWindowSize) {
    buf_.erase(buf_.begin(), buf_.begin() + (keep - bufStart_));
    bufStart_ = keep;
  }
  if (dataEnd_ + incoming > kRebaseAt) Rebase();
}

void LzEncoder::PutBytes(const u8* data, usize n) {
  MakeRoom(n);
  buf_.resize(buf_.size() - kPad);
  buf_.insert(buf_.end(), data, data + n);
  buf_.insert(buf_.end(), kPad, 0);
}

void LzEncoder::Append(const u8* data, usize size, std::vector<u8>& out) {
  while (size > 0) {
    const usize n = std::min(size, kAppendPiece);
    PutBytes(data, n);
    dataEnd_ += static_cast<u32>(n);
    data += n;
    size -= n;
    Parse(false);
    Take(out);
  }
}

void LzEncoder::EndForPpm(std::vector<u8>& out) {
  if (!inPpm_) {
    Parse(true);
    if (!tokens_.empty()) FlushBlock();
    if (itemHasTables_) {
      bits_.Put(codes_[kMainAt + kLzEndOfBlock], lengths_[kMainAt + kLzEndOfBlock]);
      bits_.Put(kLzEndNewTables, 1);
    }
    bits_.Align();
    Take(out);
  }
  // The decoder's tables stay the base of the next table block's changes,
  // but it reads a table block before the next LZ symbol.
  tablesValid_ = itemHasTables_ = false;
  inPpm_ = true;
}

void LzEncoder::AppendUncoded(const u8* data, usize size) {
  while (size > 0) {
    const usize n = std::min(size, kAppendPiece);
    PutBytes(data, n);
    // Sorted by the bytes known so far: the few positions before the end
    // sort by fewer bytes than a tree would like, which costs matches, not
    // correctness.
    const u32 end = dataEnd_ + static_cast<u32>(n);
    for (u32 q = dataEnd_; q < end; q++)
      finder_.Skip(buf_.data(), bufStart_, q, std::min(kMaxMatch, end - q));
    dataEnd_ += static_cast<u32>(n);
    parsePos_ = emitPos_ = dataEnd_;
    itemCoded_ += n;
    data += n;
    size -= n;
  }
}

void LzEncoder::FinishItem(std::vector<u8>& out) {
  if (inPpm_) {  // the PPM block ends the item; the next reads a table block
    inPpm_ = false;
    Take(out);
    return;
  }
  Parse(true);
  FlushBlock();
  if (!itemHasTables_) {  // an empty item still needs tables for its end
    tokens_.clear();
    FlushBlock();
  }
  bits_.Put(codes_[kMainAt + kLzEndOfBlock], lengths_[kMainAt + kLzEndOfBlock]);
  bits_.Put(0, 1);  // the item ends
  bits_.Put(0, 1);  // and the next solid item keeps these tables
  bits_.Align();
  Take(out);
}

void LzEncoder::Parse(bool final) {
  const u32 limit = final ? dataEnd_ : (dataEnd_ - parsePos_ > kLookahead ? dataEnd_ - kLookahead : parsePos_);
  while (parsePos_ < limit) {
    const u32 chunk = settings_.parse == ParseKind::kOptimal ? kOptimalStretch : kParseChunk;
    const u32 end = std::min<u32>(limit, parsePos_ + chunk);
    if (settings_.parse == ParseKind::kOptimal) {
      ParseOptimal(end);
    } else {
      ParseGreedy(end, settings_.parse == ParseKind::kLazy);
      if (tokens_.size() >= kBlockTokens) FlushBlock();
    }
  }
  if (final && settings_.parse == ParseKind::kOptimal) RefineHeld();
}

LzToken LzEncoder::BestAt(const MatchHistory& h, u32 pos, u32 avail, const Match* found,
                          u32 count) const {
  LzToken best{TokenKind::kLiteral, 0, 0, 0, 0};
  i32 bestGain = 0;
  const u8* p = At(pos);
  auto consider = [&](u32 length, u32 distance) {
    LzToken t;
    if (!ChooseCode(h, length, distance, &t)) return;
    i32 g = Gain(t);
    if (g > bestGain) best = t, bestGain = g;
  };
  const u32 reach = pos - finder_.floor();
  for (u32 r = 0; r < kLzRecentDistances; r++) {
    u32 d = h.recent[r];
    if (d == 0 || d > reach || d > kLzWindowSize) continue;
    u32 len = MatchLength(p, p - d, std::min(avail, kMaxRepLength));
    if (len >= kLzRepLengthMin) consider(len, d);
    if (h.lastLength && d == h.lastDistance && len >= h.lastLength)
      consider(h.lastLength, d);
  }
  for (u32 k = count; k-- > 0;) {
    consider(found[k].length, found[k].distance);
    // A shorter entry is nearer; for a long match it may be the only code.
    if (k + 1 < count && found[k].length + 1 < found[k + 1].length) break;
  }
  return best;
}

void LzEncoder::ParseGreedy(u32 end, bool lazy) {
  Match found[kMaxMatch + 4];
  u32 pos = parsePos_;
  u32 count = 0;
  bool haveFound = false;  // found[] holds the matches of pos
  while (pos < end) {
    const u32 avail = std::min(kMaxMatch, dataEnd_ - pos);
    if (!haveFound) count = finder_.Find(buf_.data(), bufStart_, pos, avail, found);
    haveFound = false;
    LzToken t = BestAt(history_, pos, avail, found, count);
    if (lazy && t.kind != TokenKind::kLiteral && t.length < kLazyBelow &&
        pos + 1 < end) {
      const u32 avail1 = std::min(kMaxMatch, dataEnd_ - pos - 1);
      count = finder_.Find(buf_.data(), bufStart_, pos + 1, avail1, found);
      LzToken next = BestAt(history_, pos + 1, avail1, found, count);
      if (Gain(next) > Gain(t) + 4) {
        AddToken({TokenKind::kLiteral, 0, 0, *At(pos), 0});
        pos++;
        haveFound = true;
        continue;
      }
      // pos + 1 is inserted already.
      AddToken(t);
      for (u32 q = pos + 2; q < pos + t.length; q++) finder_.Insert(buf_.data(), bufStart_, q);
      pos += t.length;
      continue;
    }
    if (t.kind == TokenKind::kLiteral) {
      t.length = *At(pos);
      AddToken(t);
      pos++;
      continue;
    }
    AddToken(t);
    for (u32 q = pos + 1; q < pos + t.length; q++) finder_.Insert(buf_.data(), bufStart_, q);
    pos += t.length;
  }
  parsePos_ = pos;
}

void LzEncoder::ParseLazyFromLists(u32 start, u32 n, std::vector<LzToken>& out,
                                   MatchHistory* end) const {
  out.clear();
  MatchHistory h = history_;
  auto best = [&](u32 i) {
    const u32 a = matchIndex_[i], b = matchIndex_[i + 1];
    return BestAt(h, start + i, std::min(kMaxMatch, n - i), matchPool_.data() + a, b - a);
  };
  for (u32 i = 0; i < n;) {
    LzToken t = best(i);
    if (t.kind != TokenKind::kLiteral && i + 1 < n && Gain(best(i + 1)) > Gain(t) + 4)
      t.kind = TokenKind::kLiteral;
    if (t.kind == TokenKind::kLiteral) t = {TokenKind::kLiteral, 0, 0, *At(start + i), 0};
    out.push_back(t);
    h.Apply(t);
    i += t.kind == TokenKind::kLiteral ? 1 : t.length;
  }
  *end = h;
}

void LzEncoder::ParseOptimal(u32 end) {
  const u32 n = end - parsePos_;
  matchIndex_.resize(n + 1);
  matchPool_.clear();
  Match found[kMaxMatch + 4];
  u32 skipUntil = 0;
  for (u32 i = 0; i < n; i++) {
    const u32 pos = parsePos_ + i;
    matchIndex_[i] = static_cast<u32>(matchPool_.size());
    // The finder sees past the stretch (its tree stays sorted by all it
    // can read); copies are cut at the stretch's end.
    const u32 avail = std::min(kMaxMatch, dataEnd_ - pos);
    if (pos < skipUntil) {
      finder_.Skip(buf_.data(), bufStart_, pos, avail);
      continue;
    }
    u32 count = finder_.Find(buf_.data(), bufStart_, pos, avail, found);
    while (count > 1 && found[count - 2].length >= end - pos) count--;
    if (count) found[count - 1].length = std::min(found[count - 1].length, end - pos);
    matchPool_.insert(matchPool_.end(), found, found + count);
    if (count && found[count - 1].length >= settings_.finder.niceLength)
      skipUntil = pos + found[count - 1].length;
  }
  matchIndex_[n] = static_cast<u32>(matchPool_.size());

  OptimalBlock block{At(parsePos_), n, parsePos_ - finder_.floor(), matchIndex_.data(),
                     matchPool_.data(), settings_.finder.niceLength, settings_.paths};
  LzPrices prices;
  if (havePriceLengths_) {
    prices.FromLengths(priceLengths_);
  } else if (tablesValid_) {
    prices.FromLengths(lengths_);
  } else {
    u8 guess[kLzTableLengths];
    std::fill(guess, guess + kLzTableLengths, 0);
    std::fill(guess + kMainAt, guess + kMainAt + 256, 8);
    std::fill(guess + kMainAt + 256, guess + kDistAt, 9);
    std::fill(guess + kDistAt, guess + kLowAt, 6);
    std::fill(guess + kLowAt, guess + kRepLenAt, 4);
    std::fill(guess + kRepLenAt, guess + kLzTableLengths, 4);
    prices.FromLengths(guess);
  }
  // Each pass prices the next by the tables of the cheapest parse so far.
  std::vector<LzToken> best, parse;
  MatchHistory bestAfter, after;
  u64 bestBits = ~0ull;
  u8 lengths[kLzTableLengths], bestLengths[kLzTableLengths];
  auto weigh = [&]() {
    u64 bits = ParseBits(parse, lengths);
    if (bits < bestBits) {
      bestBits = bits;
      best.swap(parse);
      bestAfter = after;
      std::memcpy(bestLengths, lengths, sizeof lengths);
    }
  };
  ParseLazyFromLists(parsePos_, n, parse, &after);
  weigh();
  for (u32 pass = 0; pass < settings_.passes; pass++) {
    OptimalParse(block, prices, history_, parse, &after);
    weigh();
    prices.FromLengths(bestLengths);
  }
  MatchHistory start = history_;
  history_ = bestAfter;
  parsePos_ = end;
  std::memcpy(priceLengths_, bestLengths, sizeof bestLengths);
  havePriceLengths_ = true;

  // The stretch joins the block held back when one table for both costs
  // less than a table each; otherwise the held block is coded first.
  std::vector<u32> counts;
  CountSymbols(best, false, counts);
  u64 extra = ExtraBits(best);
  if (!tokens_.empty()) {
    std::vector<u32> merged(counts);
    for (u32 k = 0; k < kLzTableLengths; k++) merged[k] += heldCounts_[k];
    const u64 apart = BlockBits(heldCounts_, heldExtra_) + BlockBits(counts, extra);
    if (BlockBits(merged, heldExtra_ + extra) >= apart) {
      history_ = start;
      if (RefineHeld()) {
        // The stretch was parsed after another history (most likely): again
        // from this one.
        start = history_;
        OptimalParse(block, prices, start, best, &bestAfter);
        CountSymbols(best, false, counts);
        extra = ExtraBits(best);
      }
      history_ = bestAfter;
      FlushBlock();
    }
  }
  if (tokens_.empty()) {
    heldCounts_.assign(kLzTableLengths, 0);
    heldExtra_ = 0;
    held_.clear();
    heldMatches_ = 0;
  }
  for (u32 k = 0; k < kLzTableLengths; k++) heldCounts_[k] += counts[k];
  heldExtra_ += extra;
  HeldStretch& h = held_.emplace_back();
  h.length = n;
  h.firstToken = static_cast<u32>(tokens_.size());
  h.start = start;
  h.index.swap(matchIndex_);
  h.matches.swap(matchPool_);
  heldMatches_ += h.matches.size() + n;
  // The oldest stretches give up their matches (and their last parse) when
  // the block grows long.
  for (HeldStretch& old : held_) {
    if (heldMatches_ <= kHeldMatchesMax) break;
    heldMatches_ -= old.matches.size() + old.length;
    old.index = {};
    old.matches = {};
  }
  tokens_.insert(tokens_.end(), best.begin(), best.end());
}

bool LzEncoder::RefineHeld() {
  if (tokens_.empty() || held_.empty()) return false;
  usize first = 0;
  u32 pos = emitPos_;
  while (first < held_.size() && held_[first].index.empty()) pos += held_[first++].length;
  if (first == held_.size()) return false;
  u8 lengths[kLzTableLengths];
  BuildLengths(heldCounts_, lengths);
  LzPrices prices;
  prices.FromLengths(lengths);
  std::vector<LzToken> out(tokens_.begin(), tokens_.begin() + held_[first].firstToken), parse;
  std::vector<u32> firsts;
  MatchHistory h = held_[first].start, after;
  for (usize k = first; k < held_.size(); k++) {
    const HeldStretch& st = held_[k];
    OptimalBlock block{At(pos), st.length, pos - finder_.floor(), st.index.data(),
                       st.matches.data(), settings_.finder.niceLength, settings_.paths};
    OptimalParse(block, prices, h, parse, &after);
    firsts.push_back(static_cast<u32>(out.size()));
    out.insert(out.end(), parse.begin(), parse.end());
    h = after;
    pos += st.length;
  }
  std::vector<u32> counts;
  CountSymbols(out, false, counts);
  const u64 extra = ExtraBits(out);
  if (BlockBits(counts, extra) >= BlockBits(heldCounts_, heldExtra_)) return false;
  tokens_.swap(out);
  heldCounts_ = counts;
  heldExtra_ = extra;
  for (usize k = first; k < held_.size(); k++) held_[k].firstToken = firsts[k - first];
  history_ = h;
  return true;
}

void LzEncoder::AddToken(const LzToken& t) {
  tokens_.push_back(t);
  history_.Apply(t);
}

void LzEncoder::FlushBlock() {
  if (tokens_.empty() && itemHasTables_) return;
  // Keeping the tables: the memo goes on. New tables: it starts at 0.
  std::vector<LzToken> keep = tokens_;
  const u32 memoKeep = MarkLowBits(keep, lowMemo_);
  const u32 memoNew = MarkLowBits(tokens_, 0);
  std::vector<u32> countsKeep, countsNew;
  CountSymbols(keep, true, countsKeep);
  CountSymbols(tokens_, true, countsNew);
  u32 blockEnd = emitPos_;
  for (const LzToken& t : tokens_) blockEnd += t.kind == TokenKind::kLiteral ? 1 : t.length;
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
    tokens_.swap(keep);
    lowMemo_ = memoKeep;
  } else {
    if (itemHasTables_) {
      bits_.Put(codes_[kMainAt + kLzEndOfBlock], lengths_[kMainAt + kLzEndOfBlock]);
      bits_.Put(kLzEndNewTables, 1);
    }
    bits_.Align();
    WriteTableBlock(bits_, fresh, lengths_);
    std::memcpy(lengths_, fresh, sizeof lengths_);
    for (int t = 0; t < 4; t++) {
      std::vector<u8> l(lengths_ + kTableAt[t], lengths_ + kTableAt[t + 1]);
      std::vector<u16> c = CanonicalCodes(l);
      std::copy(c.begin(), c.end(), codes_ + kTableAt[t]);
    }
    tablesValid_ = itemHasTables_ = true;
    lowMemo_ = memoNew;
  }
  for (const LzToken& t : tokens_) {
    const u32 length = t.kind == TokenKind::kLiteral ? 1 : t.length;
    // A stretch's block comes before the token holding its first byte.
    while (filterNext_ < filters_.size() && filters_[filterNext_].pos < emitPos_ + length) {
      const PendingFilter& f = filters_[filterNext_++];
      bits_.Put(codes_[kMainAt + kLzFilterBlock], lengths_[kMainAt + kLzFilterBlock]);
      for (u8 b : FilterBlockBytes(f.mark, f.pos - emitPos_)) bits_.Put(b, 8);
    }
    Emit(t);
    emitPos_ += length;
    itemCoded_ += length;
    if (costLog_ && itemCoded_ >= nextCost_) {
      costLog_->push_back({itemCoded_, itemBits_ + bits_.bitCount()});
      nextCost_ = itemCoded_ + costStep_;
    }
  }
  tokens_.clear();
}

void LzEncoder::Emit(const LzToken& t) {
  auto sym = [this](u32 i) { bits_.Put(codes_[i], lengths_[i]); };
  switch (t.kind) {
    case TokenKind::kLiteral:
      sym(kMainAt + t.length);
      break;
    case TokenKind::kRepeatLast:
      sym(kMainAt + kLzRepeatLast);
      break;
    case TokenKind::kRepeat: {
      sym(kMainAt + kLzRepeatDist + t.rep);
      const u32 v = t.length - kLzRepLengthMin, slot = LengthSlot(v);
      sym(kRepLenAt + slot);
      bits_.Put(v - kLzLengthBase[slot], kLzLengthBits[slot]);
      break;
    }
    case TokenKind::kShort: {
      const u32 v = t.distance - 1, k = ShortSlot(v);
      sym(kMainAt + kLzShortDist + k);
      bits_.Put(v - kLzShortBase[k], kLzShortBits[k]);
      break;
    }
    case TokenKind::kLong: {
      const u32 lv = t.length - LongMinLength(t.distance), ls = LengthSlot(lv);
      sym(kMainAt + kLzLongMatch + ls);
      bits_.Put(lv - kLzLengthBase[ls], kLzLengthBits[ls]);
      const u32 dv = t.distance - 1, ds = DistanceSlot(dv);
      sym(kDistAt + ds);
      const u32 extra = dv - kLzDistanceSlots.base[ds], nb = kLzDistanceSlots.bits[ds];
      if (ds < kLzLowBitsFirstSlot) {
        bits_.Put(extra, nb);
      } else {
        bits_.Put(extra >> kLzLowBits, nb - kLzLowBits);
        if (t.lowCode != kLowForced) sym(kLowAt + t.lowCode);
      }
      break;
    }
  }
}
