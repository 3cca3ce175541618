#include "pack/lz_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "pack/optimal_parser.h"

// A standard library without threads (the win32 cross build's) parses
// every stretch on the caller's thread.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define LZ_THREADS 1
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

enum class ParseKind { kGreedy, kLazy, kOptimal };

struct LzEncoder::Settings {
  ParseKind parse;
  MatchFinderSettings finder;
  u32 passes;  // optimal parses per block
  u32 paths;   // per position in an optimal parse
  // Bytes between the cuts of an item (a power of two). Chains search one
  // index, so short stretches cost only their repeats at the cut; a tree
  // puts the finder's reach in again first, so its stretches are long
  // against it.
  u32 stretch;
};

// A stretch parsed apart: what the coder takes from it, in order.
struct LzEncoder::Apart {
  u32 begin, end, view;  // the run's pos, copyEnd and viewEnd
  u32 floor;
  Worker* by;  // the worker that parsed it
  std::vector<LzToken> tokens;
  std::vector<Run::Mark> marks;
  std::vector<std::vector<LzToken>> blocks;
  u8 priceLengths[kLzTableLengths];
  bool done = false;
  std::vector<u32> ends;              // of the items within, where copies stop
  usize nextToken = 0, nextMark = 0;  // across items: what is coded
};

struct LzEncoder::Ahead {
  std::deque<Apart> ready;  // contiguous from main.pos
  std::deque<u32> ends;     // item ends known (foreseen or come) past main.pos
#ifdef LZ_THREADS
  // The stretches of `ready` parsed by the helpers while the caller codes;
  // done under the mutex. While any is parsed, buf keeps its bytes before
  // their ends and its place, and the index stays as it is.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Apart*> todo;
  usize busy = 0;
  bool stop = false;
  std::vector<std::thread> helpers;
#endif
};

struct LzEncoder::Worker {
  std::unique_ptr<MatchFinder> finder;  // trees only
  Run run;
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
// Bytes put into the buffer at a time, each making room first.
constexpr usize kAppendPiece = 1 << 20;
// Stretches apart parsed or waiting to be coded, beyond the threads.
constexpr usize kApartAhead = 1;
// Across items: stretches parsed ahead of the coding, at most (about 12
// bytes a position at worst).
constexpr u32 kAheadStretches = 64;
// Positions of the index the chain levels search, window included: room
// for a group of stretches beyond the reach.
constexpr u32 IndexBits(u32 stretch) {
  u32 bits = 22;
  while (bits < 26 && (u32{1} << bits) < 2 * stretch + (1u << 20)) bits++;
  return bits;
}

// Across items: room for the stretches parsed ahead beside those still
// parsed, with the reach before them and an append's bytes, so that the
// index takes new positions while the others are searched.
constexpr u32 AcrossIndexBits(u32 stretch, u32 reachBits) {
  u32 bits = IndexBits(stretch);
  while (bits < 30 && (u64{1} << bits) <
                          u64{kAheadStretches + 2} * stretch + (u64{1} << reachBits) + kAppendPiece)
    bits++;
  return bits;
}

// Bytes of the tokens of n positions at most.
constexpr u64 TokensBytes(u64 n) { return n * sizeof(LzToken); }

u32 SpanOf(const std::vector<LzToken>& tokens) {
  u32 n = 0;
  for (const LzToken& t : tokens) n += t.kind == TokenKind::kLiteral ? 1 : t.length;
  return n;
}

// The stretch size, unless KEZ_LZ_STRETCH (bytes, rounded down to a power
// of two, at least 4 KiB) sets another. For tests and benches only: it lets
// a small input span several stretches, or a large one none; the archive
// stays valid for any value (an index too small for its stretches finds
// fewer matches, since every match is compared).
u32 StretchFor(u32 preset) {
  const char* set = std::getenv("KEZ_LZ_STRETCH");
  if (!set || !*set) return preset;
  const unsigned long long v = std::strtoull(set, nullptr, 10);
  u32 size = 1u << 12;
  while (size < (1u << 30) && u64{size} * 2 <= v) size *= 2;
  return size;
}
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
      {ParseKind::kGreedy, {4, 32, false, 16, 15, false}, 0, 0, 1u << 16},    // 1
      {ParseKind::kLazy, {8, 64, true, 18, 16, false}, 0, 0, 1u << 16},       // 2
      {ParseKind::kLazy, {8, 48, false, 20, 17, false}, 0, 0, 1u << 16},      // 3
      {ParseKind::kOptimal, {24, 128, true, 22, 18, true}, 2, 1, 1u << 21},   // 4
      {ParseKind::kOptimal, {256, 192, true, 22, 19, true}, 3, 3, 1u << 21},  // 5
  };
  return &kLevels[std::clamp(level, 1, 5) - 1];
}

}  // namespace

void LzEncoder::AddFilter(const FilterMark& mark) {
  coder.AddFilter(static_cast<u32>(itemStart + mark.at), mark);
}

LzEncoder::LzEncoder(int level, u32 threads, bool acrossItems)
    : settings(*SettingsFor(level)),
      threads(std::max(threads, 1u)),
      acrossItems(acrossItems && SettingsFor(level)->parse != ParseKind::kOptimal),
      stretch(StretchFor(settings.stretch)),
      finder(settings.finder) {
  buf.assign(kPad, 0);
  main.main = true;
  main.finder = &finder;
  if (this->acrossItems) ahead = std::make_unique<Ahead>();
}

LzEncoder::~LzEncoder() {
#ifdef LZ_THREADS
  if (!ahead) return;
  {
    std::lock_guard<std::mutex> lock(ahead->mutex);
    ahead->stop = true;
  }
  ahead->changed.notify_all();
  for (std::thread& t : ahead->helpers) t.join();
#endif
}

void LzEncoder::Settle() {
#ifdef LZ_THREADS
  if (!ahead || ahead->helpers.empty()) return;
  std::unique_lock<std::mutex> lock(ahead->mutex);
  while (!ahead->todo.empty() || ahead->busy > 0) {
    if (!TakeJob(lock, *workers[0])) ahead->changed.wait(lock);
  }
#endif
}

#ifdef LZ_THREADS
template <typename Lock>
bool LzEncoder::TakeJob(Lock& lock, Worker& w) {
  Ahead& a = *ahead;
  if (a.stop || a.todo.empty()) return false;
  Apart* job = a.todo.front();
  a.todo.pop_front();
  a.busy++;
  lock.unlock();
  ParseApart(*job, w);
  lock.lock();
  job->done = true;
  a.busy--;
  a.changed.notify_all();
  return true;
}
#endif

void LzEncoder::WaitParsed(Apart& job) {
#ifdef LZ_THREADS
  if (ahead->helpers.empty()) return;
  std::unique_lock<std::mutex> lock(ahead->mutex);
  while (!job.done)
    if (!TakeJob(lock, *workers[0])) ahead->changed.wait(lock);
#else
  (void)job;
#endif
}

u64 LzEncoder::ExtraMiB(int level, u32 threads) {
  const Settings& s = *SettingsFor(level);
  const MatchFinderSettings& f = s.finder;
  u64 shared = 0, each = 0;
  if (s.parse == ParseKind::kOptimal) {
    // A finder per thread, and the matches of a block held for its last parse.
    each = 4 * ((u64{1} << f.hashBits) + (u64{2} << f.reachBits)) +
           (f.shortMatches ? 4 * (u64{2} << 16) : 0) + kHeldMatchesMax * (sizeof(Match) + 4);
  } else {
    shared = 4 * ((u64{1} << f.hashBits) +
                  (u64{f.shortMatches ? 3u : 1u} << IndexBits(StretchFor(s.stretch)))) +
             (f.shortMatches ? 4 * (u64{2} << 16) : 0);
  }
  // The tokens of the stretches parsed ahead.
  each += (1 + kApartAhead) * TokensBytes(StretchFor(s.stretch));
  return ((shared + std::max(threads, 1u) * each) >> 20) + 1;
}

u64 LzEncoder::AcrossMiB(int level) {
  const Settings& s = *SettingsFor(level);
  if (s.parse == ParseKind::kOptimal) return 0;
  const u64 stretch = StretchFor(s.stretch);
  const MatchFinderSettings& f = s.finder;
  // The index's fill holds a position and a slot (8 bytes) of each; the
  // index is larger than ExtraMiB's.
  const u64 index = 4 * (u64{f.shortMatches ? 3u : 1u}
                         << AcrossIndexBits(static_cast<u32>(stretch), f.reachBits)) -
                    4 * (u64{f.shortMatches ? 3u : 1u} << IndexBits(static_cast<u32>(stretch)));
  return ((256 * stretch + kAheadStretches * stretch * (sizeof(LzToken) + 8) + index) >> 20) + 1;
}

void LzEncoder::BeginItem(bool solid) {
  itemSolid = solid && started;
  checkpoint.valid = itemSolid;
  if (itemSolid) {
    checkpoint.position = dataEnd;
    checkpoint.history = main.history;
    checkpoint.started = started;
    coder.Save(&checkpoint.coder);
    finder.StartJournal(kJournalMax);
  } else {
    finder.StopJournal();
    indexValid = false;
    main.history = {};
    main.havePriceLengths = false;
    finder.SetFloor(dataEnd);
    // What is foreseen stays.
    Settle();
    buf.erase(buf.begin(), buf.begin() + (dataEnd - bufStart));
    bufStart = dataEnd;
    streamStart = dataEnd;
  }
  coder.BeginItem(dataEnd, itemSolid);
  itemStart = dataEnd;
  inPpm = false;
  started = true;
}

void LzEncoder::TakeBackItem() {
  inPpm = false;
  main.tokens.clear();
  if (acrossItems) {
    // Every forecast was of the stream with the item in it; the index
    // has its positions.
    Settle();
    ahead->ready.clear();
    Mispredict(checkpoint.valid ? checkpoint.position : dataEnd);
    ahead->ends.clear();
    indexValid = false;
  }
  if (!checkpoint.valid) {
    // The next item starts afresh, behind everything appended.
    main.pos = dataEnd;
    coder.Discard(dataEnd);
    started = false;
    return;
  }
  dataEnd = main.pos = foreEnd = checkpoint.position;
  coder.Restore(checkpoint.coder);
  buf.resize(dataEnd - bufStart);
  buf.insert(buf.end(), kPad, 0);
  main.history = checkpoint.history;
  started = checkpoint.started;
  checkpoint.valid = false;
  indexValid = false;
  if (acrossItems) return;  // the index alone finds the matches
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
  indexValid = false;
  bufStart -= shift;
  dataEnd -= shift;
  main.pos -= shift;
  itemStart -= shift;
  foreEnd -= shift;
  streamStart = streamStart > shift ? streamStart - shift : 0;
  if (ahead) {
    for (u32& e : ahead->ends) e -= shift;
    for (Apart& job : ahead->ready) {
      job.begin -= shift, job.end -= shift, job.view -= shift;
      job.floor = job.floor > shift ? job.floor - shift : 0;
      for (u32& e : job.ends) e -= shift;
      for (Run::Mark& m : job.marks) m.pos -= shift;
    }
  }
  coder.Rebase(shift);
  if (checkpoint.valid) checkpoint.coder.position -= shift;
  if (checkpoint.valid) checkpoint.position -= shift;
}

void LzEncoder::MakeRoom(usize incoming) {
  // The window before the oldest position still needed stays: a take-back
  // returns to the checkpoint, the last parse of a held block reads from
  // its first token (the coder's position) a window back, and a stretch
  // apart puts the window before it into its finder.
  u32 oldest = std::min(main.pos, coder.Position());
  if (checkpoint.valid) oldest = std::min(oldest, checkpoint.position);
  u32 keep = oldest > kLzWindowSize ? oldest - kLzWindowSize : 0;
  keep = std::max(keep, bufStart);
  if (keep - bufStart >= kLzWindowSize) {
    Settle();
    buf.erase(buf.begin(), buf.begin() + (keep - bufStart));
    bufStart = keep;
  }
  if (foreEnd + incoming > kRebaseAt) {
    Settle();
    Rebase();
  }
}

void LzEncoder::PutBytes(const u8* data, usize n) {
  MakeRoom(n);
  foreEnd += static_cast<u32>(n);
  buf.resize(buf.size() - kPad);
  buf.insert(buf.end(), data, data + n);
  buf.insert(buf.end(), kPad, 0);
}

void LzEncoder::Append(const u8* data, usize size, std::vector<u8>& out) {
  // All of it goes in before the parse, so that its stretches can go side
  // by side.
  while (size > 0) {
    const usize n = std::min(size, kAppendPiece);
    if (acrossItems) {
      PutAcross(data, n);
    } else {
      PutBytes(data, n);
      dataEnd += static_cast<u32>(n);
    }
    data += n;
    size -= n;
  }
  if (acrossItems)
    ParseAcross(false);
  else
    Parse(false);
  coder.Take(out);
}

void LzEncoder::EndForPpm(std::vector<u8>& out) {
  if (!inPpm) {
    Parse(true);
    if (!main.tokens.empty()) coder.CodeBlock(main.tokens);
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
    main.pos = dataEnd;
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
  if (acrossItems) {
    // The copies of the stretches parsed must stop here.
    std::deque<u32>& ends = ahead->ends;
    if (std::find(ends.begin(), ends.end(), dataEnd) == ends.end()) {
      if (foreEnd > dataEnd) Mispredict(dataEnd);
      ends.push_back(dataEnd);
    }
    ParseAcross(true);
  } else {
    Parse(true);
  }
  coder.CodeBlock(main.tokens);
  coder.EndItem();
  coder.Take(out);
}

void LzEncoder::Foresee(const u8* data, usize size) {
  if (!acrossItems || size == 0) return;
  MakeRoom(size);
  // Bytes past those being parsed may change, but not their place.
  if (buf.capacity() < buf.size() + size) Settle();
  buf.resize(buf.size() - kPad);
  buf.insert(buf.end(), data, data + size);
  buf.insert(buf.end(), kPad, 0);
  foreEnd += static_cast<u32>(size);
  ahead->ends.push_back(foreEnd);
}

void LzEncoder::Mispredict(u32 q) {
  if (!ahead || foreEnd <= q) return;
  Settle();
  buf.resize(q - bufStart);
  buf.insert(buf.end(), kPad, 0);
  foreEnd = q;
  std::deque<u32>& ends = ahead->ends;
  while (!ends.empty() && ends.back() > q) ends.pop_back();
  // A stretch that ends by q holds only copies of bytes before q.
  std::deque<Apart>& ready = ahead->ready;
  while (!ready.empty() && ready.back().end > q) ready.pop_back();
  if (indexFed + 4 > q) indexValid = false;
}

void LzEncoder::PutAcross(const u8* data, usize n) {
  MakeRoom(n);
  usize same = 0;
  if (foreEnd > dataEnd) {
    // Up to the next item end foreseen: the item must end there.
    u32 limit = foreEnd;
    for (u32 e : ahead->ends)
      if (e > dataEnd) {
        limit = e;
        break;
      }
    const usize room = std::min<usize>(n, limit - dataEnd);
    const u8* fore = At(dataEnd);
    while (same < room && fore[same] == data[same]) same++;
    if (same < n) Mispredict(dataEnd + static_cast<u32>(same));
  }
  if (same < n) {
    if (buf.capacity() < buf.size() + (n - same)) Settle();
    buf.resize(buf.size() - kPad);
    buf.insert(buf.end(), data + same, data + n);
    buf.insert(buf.end(), kPad, 0);
    foreEnd = dataEnd + static_cast<u32>(n);
  }
  dataEnd += static_cast<u32>(n);
}

void LzEncoder::CodeReady(u32 limit) {
  std::deque<Apart>& ready = ahead->ready;
  while (!ready.empty()) {
    Apart& job = ready.front();
    if (job.begin >= limit) break;  // nothing of it is to be coded yet
    WaitParsed(job);
    for (; job.nextMark < job.marks.size(); job.nextMark++) {
      const Run::Mark& m = job.marks[job.nextMark];
      if (m.pos > limit) return;
      for (; job.nextToken < m.tokens; job.nextToken++) AddToken(main, job.tokens[job.nextToken]);
      main.pos = m.pos;
      if (main.tokens.size() >= kBlockTokens || m.pos - coder.Position() >= kBlockSpan)
        coder.CodeBlock(main.tokens);
    }
    main.pos = job.end;
    ready.pop_front();
  }
  std::deque<u32>& ends = ahead->ends;
  while (!ends.empty() && ends.front() <= main.pos) ends.pop_front();
}

void LzEncoder::ParseAcross(bool final) {
  std::deque<Apart>& ready = ahead->ready;
  // Whole stretches once their bytes are known; short of a cut only where
  // what is known ends and the item must be coded. Forecasts are parsed
  // kAheadStretches ahead of the coding, again once half of that is coded.
  const u32 parsed = ready.empty() ? main.pos : ready.back().end;
  const u32 reach = parsed - main.pos <= kAheadStretches / 2 * stretch
                        ? main.pos + kAheadStretches * stretch
                        : parsed;
  std::vector<Apart> jobs;
  for (u32 b = parsed; b < foreEnd && (b < reach || b < dataEnd);) {
    const u32 cut = CutAfter(b);
    if (cut > foreEnd && !(final && b < dataEnd)) break;
    const u32 e = std::min(cut, foreEnd);
    Apart& job = jobs.emplace_back();
    job.begin = b;
    job.end = job.view = e;
    job.floor = finder.Floor();
    for (u32 x : ahead->ends)
      if (x > b && x < e) job.ends.push_back(x);
    b = e;
  }
  if (jobs.empty()) return CodeReady(dataEnd);
#ifdef LZ_THREADS
  if (threads > 1 && ahead->helpers.empty()) {
    while (workers.size() < threads) workers.push_back(std::make_unique<Worker>());
    for (u32 k = 1; k < threads; k++)
      ahead->helpers.emplace_back([this, k] {
        std::unique_lock<std::mutex> lock(ahead->mutex);
        while (!ahead->stop)
          if (!TakeJob(lock, *workers[k])) ahead->changed.wait(lock);
      });
  }
#endif
  if (workers.empty()) workers.push_back(std::make_unique<Worker>());
  // Each group's positions fit the index beside those of the stretches
  // still parsed; a new index waits for them.
  const u32 bits = AcrossIndexBits(stretch, settings.finder.reachBits);
  const u32 groupRoom = (1u << bits) - finder.Reach();
  for (usize g = 0; g < jobs.size();) {
    usize h = g + 1;
    while (h < jobs.size() && jobs[h].end - jobs[g].begin <= groupRoom) h++;
    const u32 oldest = main.pos > finder.Reach() ? main.pos - finder.Reach() : 0;
    if (!indexValid || u64{jobs[h - 1].end} - oldest > (u64{1} << bits)) Settle();
    ReadyIndex(bits, jobs[g].begin, jobs[h - 1].end);
    for (; g < h; g++) {
      Apart& job = ready.emplace_back(std::move(jobs[g]));
#ifdef LZ_THREADS
      if (!ahead->helpers.empty()) {
        std::lock_guard<std::mutex> lock(ahead->mutex);
        ahead->todo.push_back(&job);
        continue;
      }
#endif
      ParseApart(job, *workers[0]);
      job.done = true;
    }
#ifdef LZ_THREADS
    ahead->changed.notify_all();
#endif
  }
  CodeReady(dataEnd);
}

void LzEncoder::ParseMain(u32 end) {
  main.copyEnd = std::min(dataEnd, CutAfter(main.pos));
  main.viewEnd = dataEnd;
  while (main.pos < end) {
    const u32 chunk = settings.parse == ParseKind::kOptimal ? kOptimalStretch : kParseChunk;
    const u32 e = std::min<u32>(end, main.pos + chunk);
    if (settings.parse == ParseKind::kOptimal) {
      ParseOptimal(main, e);
    } else {
      ParseGreedy(main, e, settings.parse == ParseKind::kLazy);
      if (main.tokens.size() >= kBlockTokens || main.pos - coder.Position() >= kBlockSpan)
        coder.CodeBlock(main.tokens);
    }
  }
}

void LzEncoder::Parse(bool final) {
  const bool optimal = settings.parse == ParseKind::kOptimal;
  const u32 limit =
      final ? dataEnd : (dataEnd - main.pos > kLookahead ? dataEnd - kLookahead : main.pos);
  auto atCut = [&](u32 pos) {
    return pos != itemStart && ((pos - itemStart) & (stretch - 1)) == 0;
  };
  // The main run up to the next cut, beside the stretches apart from there
  // on: whole ones (the last may be short at the item's end), each once the
  // look-ahead past it is there.
  const bool mainRuns = main.pos < limit && !atCut(main.pos);
  const u32 mainEnd = mainRuns ? std::min(limit, CutAfter(main.pos)) : main.pos;
  std::vector<Apart> jobs;
  if (atCut(mainEnd)) {
    for (u32 b = mainEnd; b < dataEnd;) {
      const u32 e = dataEnd - b > stretch ? b + stretch : dataEnd;
      if (!final && dataEnd - e < kLookahead) break;
      Apart& job = jobs.emplace_back();
      job.begin = b;
      job.end = e;
      job.view = dataEnd - e > kLookahead ? e + kLookahead : dataEnd;
      job.floor = finder.Floor();
      b = e;
    }
  }
  if (jobs.empty()) {
    if (mainRuns) ParseMain(mainEnd);
    if (final && optimal) RefineHeld(main);
    return;
  }
  auto runMain = [&] {
    if (mainRuns) ParseMain(mainEnd);
    // The main run's block ends at the cut.
    if (optimal) {
      RefineHeld(main);
      if (!main.tokens.empty()) coder.CodeBlock(main.tokens);
      main.held.clear();
      main.heldMatches = 0;
    }
  };
  // What follows the stretches (the next item, a PPM block's bytes) goes on
  // with the finder that holds the window before their end: with trees the
  // last stretch's own (a take-back then puts the window in again, the
  // journal being gone); with chains, cheap to put in, the encoder's after
  // it takes the window too.
  const u32 last = jobs.back().end;
  auto catchUp = [&] {
    const u32 from = std::max(
        {main.pos, last > finder.Reach() ? last - finder.Reach() : 0u, finder.Floor(), bufStart});
    for (u32 q = from; q < last; q++) finder.Insert(buf.data(), bufStart, q);
  };
  bool mainPending = true;
  // On the caller's thread beside the first stretches.
  auto beside = [&] {
    if (!mainPending) return;
    mainPending = false;
    runMain();
    if (!optimal) catchUp();
  };
  // Chains search an index of every position of a group of stretches and
  // the window before it; trees have a finder per thread.
  const u32 groupRoom = (1u << IndexBits(stretch)) - finder.Reach();
  for (usize g = 0; g < jobs.size();) {
    usize h = jobs.size();
    if (!optimal) {
      h = g + 1;
      while (h < jobs.size() && jobs[h].end - jobs[g].begin <= groupRoom) h++;
      // Every position goes in once, in order, whoever parses it: the
      // window before a group is there already unless the stream was cut
      // or rewound since.
      ReadyIndex(IndexBits(stretch), jobs[g].begin, jobs[h - 1].end);
    }
    auto code = [&](Apart& job) { CodeApart(job); };
    ParseGroup(jobs.data() + g, h - g, kApartAhead, beside, code);
    g = h;
  }
  if (optimal) {
    std::swap(finder, *jobs.back().by->finder);
    finder.StopJournal();
  }
}

template <typename Beside, typename Done>
void LzEncoder::ParseGroup(Apart* jobs, usize n, usize aheadMax, Beside& beside, Done& done) {
  const usize count = std::min<usize>(threads, n + 1);
  while (workers.size() < count) workers.push_back(std::make_unique<Worker>());
#ifdef LZ_THREADS
  if (count > 1) {
    std::mutex mutex;
    std::condition_variable changed;
    usize taken = 0, coded = 0;
    const usize ahead = count + aheadMax;
    // Takes the next stretch when there is one within reach of the coder.
    auto take = [&](std::unique_lock<std::mutex>& lock, Worker& w) {
      if (taken == n || taken >= coded + ahead) return false;
      Apart& job = jobs[taken++];
      lock.unlock();
      ParseApart(job, w);
      lock.lock();
      job.done = true;
      changed.notify_all();
      return true;
    };
    std::vector<std::thread> helpers;
    for (usize k = 1; k < count; k++)
      helpers.emplace_back([&, k] {
        std::unique_lock<std::mutex> lock(mutex);
        while (taken < n)
          if (!take(lock, *workers[k])) changed.wait(lock);
      });
    beside();
    for (usize i = 0; i < n; i++) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        while (!jobs[i].done)
          if (!take(lock, *workers[0])) changed.wait(lock);
      }
      done(jobs[i]);
      std::lock_guard<std::mutex> lock(mutex);
      coded++;
      changed.notify_all();
    }
    for (std::thread& t : helpers) t.join();
    return;
  }
#endif
  beside();
  for (usize i = 0; i < n; i++) {
    ParseApart(jobs[i], *workers[0]);
    done(jobs[i]);
  }
}

void LzEncoder::ReadyIndex(u32 bits, u32 begin, u32 end) {
  if (!index) index = std::make_unique<MatchFinder>(settings.finder, bits);
  if (!indexValid) {
    index->Reset();
    index->SetFloor(finder.Floor());
    indexFed = 0;
    indexValid = true;
  }
  const u32 back = begin > finder.Reach() ? begin - finder.Reach() : 0;
  FeedIndex(std::max({indexFed, back, finder.Floor(), bufStart}), end);
  indexFed = end;
}

void LzEncoder::FeedIndex(u32 from, u32 end) {
  if (from < end) index->InsertRange(buf.data(), bufStart, from, end, threads);
}

void LzEncoder::ParseApart(Apart& job, Worker& w) {
  job.by = &w;
  Run& r = w.run;
  r.searchOnly = settings.parse != ParseKind::kOptimal;
  if (r.searchOnly) {
    r.finder = index.get();
  } else {
    if (!w.finder) w.finder = std::make_unique<MatchFinder>(settings.finder);
    MatchFinder& f = *w.finder;
    f.Reset();
    f.SetFloor(job.floor);
    const u32 back = job.begin > f.Reach() ? job.begin - f.Reach() : 0;
    for (u32 q = std::max({back, job.floor, bufStart}); q < job.begin; q++)
      f.Skip(buf.data(), bufStart, q, std::min(kMaxMatch, job.view - q));
    r.finder = &f;
  }
  r.main = false;
  r.pos = r.blockFrom = job.begin;
  r.copyEnd = job.end;
  r.viewEnd = job.view;
  r.history = {};
  r.tokens.clear();
  r.blocks.clear();
  r.marks.clear();
  r.havePriceLengths = false;
  r.held.clear();
  r.heldMatches = 0;
  if (settings.parse == ParseKind::kOptimal) {
    while (r.pos < job.end) ParseOptimal(r, std::min(job.end, r.pos + kOptimalStretch));
    RefineHeld(r);
    EmitBlock(r);
    std::memcpy(job.priceLengths, r.priceLengths, sizeof r.priceLengths);
  } else {
    // Copies stop at each item's end.
    for (usize k = 0; k <= job.ends.size(); k++) {
      r.copyEnd = k < job.ends.size() ? job.ends[k] : job.end;
      while (r.pos < r.copyEnd) {
        ParseGreedy(r, std::min(r.copyEnd, r.pos + kParseChunk),
                    settings.parse == ParseKind::kLazy);
        r.marks.push_back({r.tokens.size(), r.pos});
      }
    }
  }
  job.tokens.swap(r.tokens);
  job.marks.swap(r.marks);
  job.blocks.swap(r.blocks);
}

void LzEncoder::CodeApart(Apart& job) {
  // The decoder's history goes on through the stretch: its repeats name
  // distances it pushed itself, at the same places.
  if (settings.parse == ParseKind::kOptimal) {
    for (std::vector<LzToken>& block : job.blocks) {
      for (const LzToken& t : block) main.history.Apply(t);
      coder.CodeBlock(block);
    }
    std::memcpy(main.priceLengths, job.priceLengths, sizeof main.priceLengths);
    main.havePriceLengths = true;
  } else {
    usize from = 0;
    for (const Run::Mark& m : job.marks) {
      for (; from < m.tokens; from++) AddToken(main, job.tokens[from]);
      if (main.tokens.size() >= kBlockTokens || m.pos - coder.Position() >= kBlockSpan)
        coder.CodeBlock(main.tokens);
    }
  }
  main.pos = job.end;
  job.tokens = {};
  job.blocks = {};
}

void LzEncoder::EmitBlock(Run& r) {
  if (r.main) return coder.CodeBlock(r.tokens);
  r.blockFrom += SpanOf(r.tokens);
  r.blocks.push_back(std::move(r.tokens));
  r.tokens.clear();
}

LzToken LzEncoder::BestAt(const Run& r, const MatchHistory& h, u32 pos, u32 avail,
                          const Match* found, u32 count) const {
  LzToken best{TokenKind::kLiteral, 0, 0, 0, 0};
  i32 bestGain = 0;
  const u8* p = At(pos);
  auto consider = [&](u32 length, u32 distance) {
    LzToken t;
    if (!ChooseCode(h, length, distance, &t)) return;
    i32 g = Gain(t);
    if (g > bestGain) best = t, bestGain = g;
  };
  const u32 reach = pos - r.finder->Floor();
  for (u32 k = 0; k < kLzRecentDistances; k++) {
    u32 d = h.recent[k];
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

void LzEncoder::ParseGreedy(Run& r, u32 end, bool lazy) const {
  Match found[kMaxMatch + 4];
  MatchFinder& f = *r.finder;
  auto find = [&](u32 at, u32 avail) {
    return r.searchOnly ? f.Search(buf.data(), bufStart, at, avail, found)
                        : f.Find(buf.data(), bufStart, at, avail, found);
  };
  u32 pos = r.pos;
  u32 count = 0;
  bool haveFound = false;  // found[] holds the matches of pos
  while (pos < end) {
    const u32 avail = std::min(kMaxMatch, r.copyEnd - pos);
    if (!haveFound) count = find(pos, avail);
    haveFound = false;
    LzToken t = BestAt(r, r.history, pos, avail, found, count);
    if (lazy && t.kind != TokenKind::kLiteral && t.length < kLazyBelow && pos + 1 < end) {
      const u32 avail1 = std::min(kMaxMatch, r.copyEnd - pos - 1);
      count = find(pos + 1, avail1);
      LzToken next = BestAt(r, r.history, pos + 1, avail1, found, count);
      if (Gain(next) > Gain(t) + 4) {
        AddToken(r, {TokenKind::kLiteral, 0, 0, *At(pos), 0});
        pos++;
        haveFound = true;
        continue;
      }
      // pos + 1 is inserted already.
      AddToken(r, t);
      if (!r.searchOnly)
        for (u32 q = pos + 2; q < pos + t.length; q++) f.Insert(buf.data(), bufStart, q);
      pos += t.length;
      continue;
    }
    if (t.kind == TokenKind::kLiteral) {
      t.length = *At(pos);
      AddToken(r, t);
      pos++;
      continue;
    }
    AddToken(r, t);
    if (!r.searchOnly)
      for (u32 q = pos + 1; q < pos + t.length; q++) f.Insert(buf.data(), bufStart, q);
    pos += t.length;
  }
  r.pos = pos;
}

void LzEncoder::ParseLazyFromLists(const Run& r, u32 start, u32 n, std::vector<LzToken>& out,
                                   MatchHistory* end) const {
  out.clear();
  MatchHistory h = r.history;
  auto best = [&](u32 i) {
    const u32 a = r.matchIndex[i], b = r.matchIndex[i + 1];
    return BestAt(r, h, start + i, std::min(kMaxMatch, n - i), r.matchPool.data() + a, b - a);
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
void LzEncoder::ParseOptimal(Run& r, u32 end) {
  const u32 n = end - r.pos;
  r.matchIndex.resize(n + 1);
  r.matchPool.clear();
  Match found[kMaxMatch + 4];
  u32 skipUntil = 0;
  for (u32 i = 0; i < n; i++) {
    const u32 pos = r.pos + i;
    r.matchIndex[i] = static_cast<u32>(r.matchPool.size());
    // The finder sees past the stretch (its tree stays sorted by all it
    // can read); copies are cut at the stretch's end.
    const u32 avail = std::min(kMaxMatch, r.viewEnd - pos);
    if (pos < skipUntil) {
      r.finder->Skip(buf.data(), bufStart, pos, avail);
      continue;
    }
    u32 count = r.finder->Find(buf.data(), bufStart, pos, avail, found);
    while (count > 1 && found[count - 2].length >= end - pos) count--;
    if (count) found[count - 1].length = std::min(found[count - 1].length, end - pos);
    r.matchPool.insert(r.matchPool.end(), found, found + count);
    if (count && found[count - 1].length >= settings.finder.niceLength)
      skipUntil = pos + found[count - 1].length;
  }
  r.matchIndex[n] = static_cast<u32>(r.matchPool.size());

  OptimalBlock block{At(r.pos),
                     n,
                     r.pos - r.finder->Floor(),
                     r.matchIndex.data(),
                     r.matchPool.data(),
                     settings.finder.niceLength,
                     settings.paths};
  LzPrices prices;
  if (r.havePriceLengths) {
    prices.FromLengths(r.priceLengths);
  } else if (r.main && coder.TablesValid()) {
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
  ParseLazyFromLists(r, r.pos, n, parse, &after);
  weigh();
  for (u32 pass = 0; pass < settings.passes; pass++) {
    OptimalParse(block, prices, r.history, parse, &after);
    weigh();
    prices.FromLengths(bestLengths);
  }
  MatchHistory start = r.history;
  r.history = bestAfter;
  r.pos = end;
  std::memcpy(r.priceLengths, bestLengths, sizeof bestLengths);
  r.havePriceLengths = true;

  // The stretch joins the block held back when one table for both costs
  // less than a table each; otherwise the held block is coded first.
  std::vector<u32> counts;
  CountSymbols(best, false, counts);
  u64 extra = ExtraBits(best);
  if (!r.tokens.empty()) {
    std::vector<u32> merged(counts);
    for (u32 k = 0; k < kLzTableLengths; k++) merged[k] += r.heldCounts[k];
    const u64 apart = BlockBits(r.heldCounts, r.heldExtra) + BlockBits(counts, extra);
    if (BlockBits(merged, r.heldExtra + extra) >= apart) {
      r.history = start;
      if (RefineHeld(r)) {
        // The stretch was parsed after another history (most likely): again
        // from this one.
        start = r.history;
        OptimalParse(block, prices, start, best, &bestAfter);
        CountSymbols(best, false, counts);
        extra = ExtraBits(best);
      }
      r.history = bestAfter;
      EmitBlock(r);
    }
  }
  if (r.tokens.empty()) {
    r.heldCounts.assign(kLzTableLengths, 0);
    r.heldExtra = 0;
    r.held.clear();
    r.heldMatches = 0;
  }
  for (u32 k = 0; k < kLzTableLengths; k++) r.heldCounts[k] += counts[k];
  r.heldExtra += extra;
  HeldStretch& h = r.held.emplace_back();
  h.length = n;
  h.firstToken = static_cast<u32>(r.tokens.size());
  h.start = start;
  h.index.swap(r.matchIndex);
  h.matches.swap(r.matchPool);
  r.heldMatches += h.matches.size() + n;
  // The oldest stretches give up their matches (and their last parse) when
  // the block grows long.
  for (HeldStretch& old : r.held) {
    if (r.heldMatches <= kHeldMatchesMax) break;
    r.heldMatches -= old.matches.size() + old.length;
    old.index = {};
    old.matches = {};
  }
  r.tokens.insert(r.tokens.end(), best.begin(), best.end());
}

bool LzEncoder::RefineHeld(Run& r) const {
  if (r.tokens.empty() || r.held.empty()) return false;
  usize first = 0;
  u32 pos = r.main ? coder.Position() : r.blockFrom;
  while (first < r.held.size() && r.held[first].index.empty()) pos += r.held[first++].length;
  if (first == r.held.size()) return false;
  u8 lengths[kLzTableLengths];
  BuildLengths(r.heldCounts, lengths);
  LzPrices prices;
  prices.FromLengths(lengths);
  std::vector<LzToken> out(r.tokens.begin(), r.tokens.begin() + r.held[first].firstToken), parse;
  std::vector<u32> firsts;
  MatchHistory h = r.held[first].start, after;
  for (usize k = first; k < r.held.size(); k++) {
    const HeldStretch& st = r.held[k];
    OptimalBlock block{At(pos),         st.length,         pos - r.finder->Floor(),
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
  if (BlockBits(counts, extra) >= BlockBits(r.heldCounts, r.heldExtra)) return false;
  r.tokens.swap(out);
  r.heldCounts = counts;
  r.heldExtra = extra;
  for (usize k = first; k < r.held.size(); k++) r.held[k].firstToken = firsts[k - first];
  r.history = h;
  return true;
}

void LzEncoder::AddToken(Run& r, const LzToken& t) const {
  r.tokens.push_back(t);
  r.history.Apply(t);
}
