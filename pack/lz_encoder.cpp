#include "pack/lz_encoder.h"

#include <algorithm>
#include <cstring>

#include "pack/optimal_parser.h"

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
// Greedy and lazy parses code a block once it has this many tokens, or once
// its tokens cover this many bytes: long runs make few tokens, and what has
// not been coded counts for nothing when the packer weighs the packed size
// against the input coded so far.
constexpr usize kBlockTokens = 1 << 15;
constexpr u32 kBlockSpan = 1 << 20;
// Unparsed bytes kept back until the item ends, so copies can run full length.
constexpr u32 kLookahead = kMaxMatch + 8;
// A lazy parse looks one position ahead only past a match shorter than this:
// a longer one rarely loses to its neighbour, and the search costs as much.
constexpr u32 kLazyBelow = 32;
// Positions are rebased before they come near the top of u32.
constexpr u32 kRebaseAt = 0xE0000000u;
// Bytes appended at a time.
constexpr usize kAppendPiece = 1 << 20;
// Changes to the match finder logged for the take-back of a solid item
// (16 bytes each); a larger item is taken back by putting the window in
// again, which costs no more than coding it did.
constexpr usize kJournalMax = usize{1} << 20;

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
  return t.kind == TokenKind::kLiteral
             ? 0
             : static_cast<i32>(8 * t.length) - static_cast<i32>(RoughBits(t));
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

void LzEncoder::AddFilter(const FilterMark& mark) {
  coder.AddFilter(static_cast<u32>(itemStart + mark.at), mark);
}

LzEncoder::LzEncoder(int level) : settings(*SettingsFor(level)), finder(settings.finder) {
  buf.assign(kPad, 0);
}

LzEncoder::~LzEncoder() = default;

void LzEncoder::BeginItem(bool solid) {
  itemSolid = solid && started;
  checkpoint.valid = itemSolid;
  if (itemSolid) {
    checkpoint.position = dataEnd;
    checkpoint.history = history;
    checkpoint.started = started;
    coder.Save(&checkpoint.coder);
    finder.StartJournal(kJournalMax);
  } else {
    finder.StopJournal();
    history = {};
    havePriceLengths = false;
    finder.SetFloor(dataEnd);
    buf.assign(kPad, 0);
    bufStart = dataEnd;
  }
  coder.BeginItem(dataEnd, itemSolid);
  itemStart = dataEnd;
  inPpm = false;
  started = true;
}

void LzEncoder::TakeBackItem() {
  inPpm = false;
  tokens.clear();
  if (!checkpoint.valid) {
    // The next item starts afresh, behind everything appended.
    parsePos = dataEnd;
    coder.Discard(dataEnd);
    started = false;
    return;
  }
  dataEnd = parsePos = checkpoint.position;
  coder.Restore(checkpoint.coder);
  buf.resize(dataEnd - bufStart);
  buf.insert(buf.end(), kPad, 0);
  history = checkpoint.history;
  started = checkpoint.started;
  checkpoint.valid = false;
  // The finder as it stood before the item, from its journal; without one,
  // the item's positions, stale now, would end the finder's chains, so the
  // window before it goes in again for the next item to find its matches.
  if (finder.Journaled()) return finder.Undo();
  const u32 back = dataEnd > kLzWindowSize ? dataEnd - kLzWindowSize : 0;
  const u32 from = std::max({bufStart, finder.Floor(), back});
  for (u32 q = from; q < dataEnd; q++)
    finder.Skip(buf.data(), bufStart, q, std::min(kMaxMatch, dataEnd - q));
}

void LzEncoder::Rebase() {
  const u32 shift = bufStart;
  finder.Rebase(shift);
  bufStart -= shift;
  dataEnd -= shift;
  parsePos -= shift;
  itemStart -= shift;
  coder.Rebase(shift);
  if (checkpoint.valid) checkpoint.coder.position -= shift;
  if (checkpoint.valid) checkpoint.position -= shift;
}

void LzEncoder::MakeRoom(usize incoming) {
  // The window before the oldest position still needed stays: a take-back
  // returns to the checkpoint, and the last parse of a held block reads
  // from its first token (the coder's position) a window back.
  u32 oldest = std::min(parsePos, coder.Position());
  if (checkpoint.valid) oldest = std::min(oldest, checkpoint.position);
  u32 keep = oldest > kLzWindowSize ? oldest - kLzWindowSize : 0;
  keep = std::max(keep, bufStart);
  if (keep - bufStart >= kLzWindowSize) {
    buf.erase(buf.begin(), buf.begin() + (keep - bufStart));
    bufStart = keep;
  }
  if (dataEnd + incoming > kRebaseAt) Rebase();
}

void LzEncoder::PutBytes(const u8* data, usize n) {
  MakeRoom(n);
  buf.resize(buf.size() - kPad);
  buf.insert(buf.end(), data, data + n);
  buf.insert(buf.end(), kPad, 0);
}

void LzEncoder::Append(const u8* data, usize size, std::vector<u8>& out) {
  while (size > 0) {
    const usize n = std::min(size, kAppendPiece);
    PutBytes(data, n);
    dataEnd += static_cast<u32>(n);
    data += n;
    size -= n;
    Parse(false);
    coder.Take(out);
  }
}

void LzEncoder::EndForPpm(std::vector<u8>& out) {
  if (!inPpm) {
    Parse(true);
    if (!tokens.empty()) coder.CodeBlock(tokens);
    coder.EndForPpm();
    coder.Take(out);
  }
  inPpm = true;
}

void LzEncoder::AppendUncoded(const u8* data, usize size) {
  while (size > 0) {
    const usize n = std::min(size, kAppendPiece);
    PutBytes(data, n);
    // Sorted by the bytes known so far: the few positions before the end
    // sort by fewer bytes than a tree would like, which costs matches, not
    // correctness.
    const u32 end = dataEnd + static_cast<u32>(n);
    for (u32 q = dataEnd; q < end; q++)
      finder.Skip(buf.data(), bufStart, q, std::min(kMaxMatch, end - q));
    dataEnd += static_cast<u32>(n);
    parsePos = dataEnd;
    coder.Skip(static_cast<u32>(n));
    data += n;
    size -= n;
  }
}

void LzEncoder::FinishItem(std::vector<u8>& out) {
  if (inPpm) {  // the PPM block ends the item; the next reads a table block
    inPpm = false;
    coder.Take(out);
    return;
  }
  Parse(true);
  coder.CodeBlock(tokens);
  coder.EndItem();
  coder.Take(out);
}

void LzEncoder::Parse(bool final) {
  const u32 limit =
      final ? dataEnd : (dataEnd - parsePos > kLookahead ? dataEnd - kLookahead : parsePos);
  while (parsePos < limit) {
    const u32 chunk = settings.parse == ParseKind::kOptimal ? kOptimalStretch : kParseChunk;
    const u32 end = std::min<u32>(limit, parsePos + chunk);
    if (settings.parse == ParseKind::kOptimal) {
      ParseOptimal(end);
    } else {
      ParseGreedy(end, settings.parse == ParseKind::kLazy);
      if (tokens.size() >= kBlockTokens || parsePos - coder.Position() >= kBlockSpan)
        coder.CodeBlock(tokens);
    }
  }
  if (final && settings.parse == ParseKind::kOptimal) RefineHeld();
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
  const u32 reach = pos - finder.Floor();
  for (u32 r = 0; r < kLzRecentDistances; r++) {
    u32 d = h.recent[r];
    if (d == 0 || d > reach || d > kLzWindowSize) continue;
    u32 len = MatchLength(p, p - d, std::min(avail, kMaxRepLength));
    if (len >= kLzRepLengthMin) consider(len, d);
    if (h.lastLength && d == h.lastDistance && len >= h.lastLength) consider(h.lastLength, d);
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
  u32 pos = parsePos;
  u32 count = 0;
  bool haveFound = false;  // found[] holds the matches of pos
  while (pos < end) {
    const u32 avail = std::min(kMaxMatch, dataEnd - pos);
    if (!haveFound) count = finder.Find(buf.data(), bufStart, pos, avail, found);
    haveFound = false;
    LzToken t = BestAt(history, pos, avail, found, count);
    if (lazy && t.kind != TokenKind::kLiteral && t.length < kLazyBelow && pos + 1 < end) {
      const u32 avail1 = std::min(kMaxMatch, dataEnd - pos - 1);
      count = finder.Find(buf.data(), bufStart, pos + 1, avail1, found);
      LzToken next = BestAt(history, pos + 1, avail1, found, count);
      if (Gain(next) > Gain(t) + 4) {
        AddToken({TokenKind::kLiteral, 0, 0, *At(pos), 0});
        pos++;
        haveFound = true;
        continue;
      }
      // pos + 1 is inserted already.
      AddToken(t);
      for (u32 q = pos + 2; q < pos + t.length; q++) finder.Insert(buf.data(), bufStart, q);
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
    for (u32 q = pos + 1; q < pos + t.length; q++) finder.Insert(buf.data(), bufStart, q);
    pos += t.length;
  }
  parsePos = pos;
}

void LzEncoder::ParseLazyFromLists(u32 start, u32 n, std::vector<LzToken>& out,
                                   MatchHistory* end) const {
  out.clear();
  MatchHistory h = history;
  auto best = [&](u32 i) {
    const u32 a = matchIndex[i], b = matchIndex[i + 1];
    return BestAt(h, start + i, std::min(kMaxMatch, n - i), matchPool.data() + a, b - a);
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
  const u32 n = end - parsePos;
  matchIndex.resize(n + 1);
  matchPool.clear();
  Match found[kMaxMatch + 4];
  u32 skipUntil = 0;
  for (u32 i = 0; i < n; i++) {
    const u32 pos = parsePos + i;
    matchIndex[i] = static_cast<u32>(matchPool.size());
    // The finder sees past the stretch (its tree stays sorted by all it
    // can read); copies are cut at the stretch's end.
    const u32 avail = std::min(kMaxMatch, dataEnd - pos);
    if (pos < skipUntil) {
      finder.Skip(buf.data(), bufStart, pos, avail);
      continue;
    }
    u32 count = finder.Find(buf.data(), bufStart, pos, avail, found);
    while (count > 1 && found[count - 2].length >= end - pos) count--;
    if (count) found[count - 1].length = std::min(found[count - 1].length, end - pos);
    matchPool.insert(matchPool.end(), found, found + count);
    if (count && found[count - 1].length >= settings.finder.niceLength)
      skipUntil = pos + found[count - 1].length;
  }
  matchIndex[n] = static_cast<u32>(matchPool.size());

  OptimalBlock block{At(parsePos),
                     n,
                     parsePos - finder.Floor(),
                     matchIndex.data(),
                     matchPool.data(),
                     settings.finder.niceLength,
                     settings.paths};
  LzPrices prices;
  if (havePriceLengths) {
    prices.FromLengths(priceLengths);
  } else if (coder.TablesValid()) {
    prices.FromLengths(coder.Lengths());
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
  ParseLazyFromLists(parsePos, n, parse, &after);
  weigh();
  for (u32 pass = 0; pass < settings.passes; pass++) {
    OptimalParse(block, prices, history, parse, &after);
    weigh();
    prices.FromLengths(bestLengths);
  }
  MatchHistory start = history;
  history = bestAfter;
  parsePos = end;
  std::memcpy(priceLengths, bestLengths, sizeof bestLengths);
  havePriceLengths = true;

  // The stretch joins the block held back when one table for both costs
  // less than a table each; otherwise the held block is coded first.
  std::vector<u32> counts;
  CountSymbols(best, false, counts);
  u64 extra = ExtraBits(best);
  if (!tokens.empty()) {
    std::vector<u32> merged(counts);
    for (u32 k = 0; k < kLzTableLengths; k++) merged[k] += heldCounts[k];
    const u64 apart = BlockBits(heldCounts, heldExtra) + BlockBits(counts, extra);
    if (BlockBits(merged, heldExtra + extra) >= apart) {
      history = start;
      if (RefineHeld()) {
        // The stretch was parsed after another history (most likely): again
        // from this one.
        start = history;
        OptimalParse(block, prices, start, best, &bestAfter);
        CountSymbols(best, false, counts);
        extra = ExtraBits(best);
      }
      history = bestAfter;
      coder.CodeBlock(tokens);
    }
  }
  if (tokens.empty()) {
    heldCounts.assign(kLzTableLengths, 0);
    heldExtra = 0;
    held.clear();
    heldMatches = 0;
  }
  for (u32 k = 0; k < kLzTableLengths; k++) heldCounts[k] += counts[k];
  heldExtra += extra;
  HeldStretch& h = held.emplace_back();
  h.length = n;
  h.firstToken = static_cast<u32>(tokens.size());
  h.start = start;
  h.index.swap(matchIndex);
  h.matches.swap(matchPool);
  heldMatches += h.matches.size() + n;
  // The oldest stretches give up their matches (and their last parse) when
  // the block grows long.
  for (HeldStretch& old : held) {
    if (heldMatches <= kHeldMatchesMax) break;
    heldMatches -= old.matches.size() + old.length;
    old.index = {};
    old.matches = {};
  }
  tokens.insert(tokens.end(), best.begin(), best.end());
}

bool LzEncoder::RefineHeld() {
  if (tokens.empty() || held.empty()) return false;
  usize first = 0;
  u32 pos = coder.Position();
  while (first < held.size() && held[first].index.empty()) pos += held[first++].length;
  if (first == held.size()) return false;
  u8 lengths[kLzTableLengths];
  BuildLengths(heldCounts, lengths);
  LzPrices prices;
  prices.FromLengths(lengths);
  std::vector<LzToken> out(tokens.begin(), tokens.begin() + held[first].firstToken), parse;
  std::vector<u32> firsts;
  MatchHistory h = held[first].start, after;
  for (usize k = first; k < held.size(); k++) {
    const HeldStretch& st = held[k];
    OptimalBlock block{At(pos),         st.length,         pos - finder.Floor(),
                       st.index.data(), st.matches.data(), settings.finder.niceLength,
                       settings.paths};
    OptimalParse(block, prices, h, parse, &after);
    firsts.push_back(static_cast<u32>(out.size()));
    out.insert(out.end(), parse.begin(), parse.end());
    h = after;
    pos += st.length;
  }
  std::vector<u32> counts;
  CountSymbols(out, false, counts);
  const u64 extra = ExtraBits(out);
  if (BlockBits(counts, extra) >= BlockBits(heldCounts, heldExtra)) return false;
  tokens.swap(out);
  heldCounts = counts;
  heldExtra = extra;
  for (usize k = first; k < held.size(); k++) held[k].firstToken = firsts[k - first];
  history = h;
  return true;
}

void LzEncoder::AddToken(const LzToken& t) {
  tokens.push_back(t);
  history.Apply(t);
}
