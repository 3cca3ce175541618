#include "pack/match_finder.h"

#include <algorithm>
#include <cstring>

// A standard library without threads (the win32 cross build's) fills an
// index on the caller's thread.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define MATCH_THREADS 1
#include <barrier>
#include <thread>
#endif

namespace {

u32 Read32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

MatchFinder::MatchFinder(const MatchFinderSettings& settings, u32 indexBits)
    : settings(settings),
      head4(1u << settings.hashBits),
      head3(settings.shortMatches ? 1u << kHash3Bits : 0),
      head2(settings.shortMatches ? 1u << 16 : 0),
      chain(static_cast<usize>(settings.binaryTree ? 2 : 1)
            << std::max(indexBits, settings.reachBits)),
      chain3(indexBits > settings.reachBits && settings.shortMatches ? usize{1} << indexBits : 0),
      chain2(chain3.size()),
      reach(1u << settings.reachBits),
      chainMask((1u << std::max(indexBits, settings.reachBits)) - 1) {}

void MatchFinder::Reset() {
  StopJournal();
  const bool index = chainMask + 1 > reach;
  for (ZeroedTable* t : {&head4, &head3, &head2, &chain})
    if (t != &chain || !index) std::fill(t->begin(), t->end(), 0);
  floor = 0;
}

void MatchFinder::StartJournal(usize limit) {
  journal.clear();
  journalLimit = limit;
  journaling = true;
}

void MatchFinder::StopJournal() {
  journaling = false;
  journal.clear();
}

void MatchFinder::Log(u32& slot) {
  if (journal.size() == journalLimit) return StopJournal();
  journal.emplace_back(&slot, slot);
}

void MatchFinder::Undo() {
  for (usize i = journal.size(); i-- > 0;) *journal[i].first = journal[i].second;
  StopJournal();
}

void MatchFinder::Rebase(u32 shift) {
  StopJournal();
  auto move = [shift](ZeroedTable& table) {
    for (u32& v : table) v = v > shift ? v - shift : 0;
  };
  move(head4);
  move(head3);
  move(head2);
  move(chain);
  floor = floor > shift ? floor - shift : 0;
}

// A stored entry as a position, or ~0 when it is empty, stale, below the
// floor, out of reach or no longer in the caller's buffer. The last holds by
// itself while positions go in at the front of the data; a rewound stream
// puts in again positions whose reach extends below the bytes still kept.
u32 MatchFinder::Candidate(u32 stored, u32 pos, u32 dataStart) const {
  if (stored == 0) return ~0u;
  u32 c = stored - 1;
  if (c >= pos || c < floor || c < dataStart || pos - c > reach) return ~0u;
  return c;
}

void MatchFinder::InsertShort(u32 v, u32 pos) {
  if (settings.shortMatches) {
    u32& h3 = head3[((v & 0xFFFFFF) * 2654435761u) >> (32 - kHash3Bits)];
    u32& h2 = head2[v & 0xFFFF];
    if (!chain3.empty()) chain3[pos & chainMask] = h3, chain2[pos & chainMask] = h2;
    Set(h3, pos + 1);
    Set(h2, pos + 1);
  }
}

void MatchFinder::Insert(const u8* data, u32 dataStart, u32 pos) {
  const u8* p = data + (pos - dataStart);
  u32 v = Read32(p);
  u32 h4 = (v * 2654435761u) >> (32 - settings.hashBits);
  u32 old = head4[h4];
  Set(chain[pos & chainMask], Candidate(old, pos, dataStart) == ~0u ? 0 : old);
  Set(head4[h4], pos + 1);
  InsertShort(v, pos);
}

void MatchFinder::InsertRange(const u8* data, u32 dataStart, u32 from, u32 to, u32 threads) {
  // Below this many positions a share costs more in threads than it saves;
  // the short tables and a journal go in order.
  constexpr u32 kShareFrom = 1 << 15;
  const u32 n = to - from;
#ifdef MATCH_THREADS
  if (threads > 1 && n / threads >= kShareFrom && !settings.shortMatches && !journaling) {
    // By position ranges, each range's positions sorted by the share of
    // the hashes they fall in; by those shares, the heads in position
    // order; by ranges again, the chain slots the heads gave.
    rangeLinks.resize(usize{threads} * threads);
    auto hashOf = [&](u32 pos) {
      return (Read32(data + (pos - dataStart)) * 2654435761u) >> (32 - settings.hashBits);
    };
    auto shareOf = [&](u32 h) { return static_cast<u32>(u64{h} * threads >> settings.hashBits); };
    std::barrier sync(static_cast<std::ptrdiff_t>(threads));
    auto share = [&](u32 t) {
      const u32 a = from + static_cast<u32>(u64{n} * t / threads),
                b = from + static_cast<u32>(u64{n} * (t + 1) / threads);
      for (u32 p = 0; p < threads; p++) rangeLinks[t * threads + p].clear();
      for (u32 pos = a; pos < b; pos++)
        rangeLinks[t * threads + shareOf(hashOf(pos))].emplace_back(pos, 0);
      sync.arrive_and_wait();
      for (u32 r = 0; r < threads; r++)
        for (std::pair<u32, u32>& link : rangeLinks[r * threads + t]) {
          const u32 pos = link.first, h = hashOf(pos), old = head4[h];
          link.second = Candidate(old, pos, dataStart) == ~0u ? 0 : old;
          head4[h] = pos + 1;
        }
      sync.arrive_and_wait();
      for (u32 p = 0; p < threads; p++)
        for (const std::pair<u32, u32>& link : rangeLinks[t * threads + p])
          chain[link.first & chainMask] = link.second;
    };
    std::vector<std::thread> helpers;
    for (u32 t = 1; t < threads; t++) helpers.emplace_back(share, t);
    share(0);
    for (std::thread& h : helpers) h.join();
    return;
  }
#endif
  (void)threads;
  for (u32 pos = from; pos < to; pos++) Insert(data, dataStart, pos);
}

void MatchFinder::Skip(const u8* data, u32 dataStart, u32 pos, u32 maxLength) {
  if (!settings.binaryTree) return Insert(data, dataStart, pos);
  InsertShort(Read32(data + (pos - dataStart)), pos);
  TreeInsert(data, dataStart, pos, maxLength, ~0u, nullptr, 0);
}

u32 MatchFinder::TreeInsert(const u8* data, u32 dataStart, u32 pos, u32 maxLength, u32 best,
                            Match* out, u32 count) {
  // The last bytes of the data stay out: their hash would take in the padding.
  if (maxLength < 4) return count;
  const u8* p = data + (pos - dataStart);
  const u32 limit = std::min(maxLength, settings.niceLength);
  const u32 h4 = (Read32(p) * 2654435761u) >> (32 - settings.hashBits);
  u32 c = Candidate(head4[h4], pos, dataStart);
  Set(head4[h4], pos + 1);
  // Where the next node smaller (larger) than pos hangs, and how many bytes
  // every node below that point shares with pos.
  u32* smaller = &chain[2 * (pos & chainMask)];
  u32* larger = smaller + 1;
  u32 smallerLength = 0, largerLength = 0;
  for (u32 depth = settings.chainDepth;; depth--) {
    if (c == ~0u || pos - c >= reach || depth == 0) {
      Set(*smaller, 0);
      Set(*larger, 0);
      break;
    }
    u32* node = &chain[2 * (c & chainMask)];
    const u8* q = data + (c - dataStart);
    u32 len = std::min(smallerLength, largerLength);
    if (q[len] == p[len]) {
      len += MatchLength(p + len + 1, q + len + 1, limit - len - 1) + 1;
      if (out && len > best) {
        // Measured again from the first byte: the tree's shared lengths hold
        // only while every node was sorted by as many bytes as it has now,
        // which positions put in near the end of the data so far (or again
        // after a rewind) need not have been.
        u32 real = MatchLength(p, q, len);
        // The longest is followed past the tree's limit.
        if (real == limit) real += MatchLength(p + limit, q + limit, maxLength - limit);
        if (real > best) {
          out[count++] = {real, pos - c};
          best = real;
        }
      }
      if (len >= limit) {  // pos takes c's place, with its subtrees
        Set(*smaller, node[0]);
        Set(*larger, node[1]);
        break;
      }
    }
    if (q[len] < p[len]) {
      Set(*smaller, c + 1);
      smaller = node + 1;
      smallerLength = len;
    } else {
      Set(*larger, c + 1);
      larger = node;
      largerLength = len;
    }
    const u32 n = Candidate(*(q[len] < p[len] ? smaller : larger), pos, dataStart);
    if (n >= c) {  // a stale entry
      Set(*smaller, 0);
      Set(*larger, 0);
      break;
    }
    c = n;
  }
  return count;
}

u32 MatchFinder::Find(const u8* data, u32 dataStart, u32 pos, u32 maxLength, Match* out) {
  const u8* p = data + (pos - dataStart);
  u32 count = 0, best = 1;
  if (maxLength < 2) {
    Skip(data, dataStart, pos, maxLength);
    return 0;
  }
  const u32 v = Read32(p);
  if (settings.shortMatches) {
    u32 c2 = Candidate(head2[v & 0xFFFF], pos, dataStart);
    if (c2 != ~0u && pos - c2 <= 256) {
      const u8* q = data + (c2 - dataStart);
      u32 len = MatchLength(p, q, maxLength);
      if (len >= 2) {
        out[count++] = {len, pos - c2};
        best = len;
      }
    }
    u32 c3 = Candidate(head3[((v & 0xFFFFFF) * 2654435761u) >> (32 - kHash3Bits)], pos, dataStart);
    if (c3 != ~0u && best < maxLength) {
      const u8* q = data + (c3 - dataStart);
      u32 len = MatchLength(p, q, maxLength);
      if (len > best && len >= 3) {
        out[count++] = {len, pos - c3};
        best = len;
      }
    }
  }
  if (settings.binaryTree) {
    InsertShort(v, pos);
    return TreeInsert(data, dataStart, pos, maxLength, best, out, count);
  }
  u32 h4 = (v * 2654435761u) >> (32 - settings.hashBits);
  count = WalkChain(data, dataStart, pos, Candidate(head4[h4], pos, dataStart), maxLength, best,
                    out, count);
  Insert(data, dataStart, pos);
  return count;
}

u32 MatchFinder::WalkChain(const u8* data, u32 dataStart, u32 pos, u32 c, u32 maxLength, u32 best,
                           Match* out, u32 count) const {
  const u8* p = data + (pos - dataStart);
  for (u32 depth = settings.chainDepth; c != ~0u && depth > 0 && best < maxLength; depth--) {
    // The next candidate is fetched while this one is compared: the chain
    // walk is bound by memory latency.
    u32 n = Candidate(chain[c & chainMask], pos, dataStart);
    if (n < c) {
      __builtin_prefetch(&chain[n & chainMask]);
      __builtin_prefetch(data + (n - dataStart) + best);
    }
    const u8* q = data + (c - dataStart);
    if (q[best] == p[best]) {
      u32 len = MatchLength(p, q, maxLength);
      if (len > best) {
        out[count++] = {len, pos - c};
        best = len;
        if (len >= settings.niceLength) break;
      }
    }
    if (n >= c) break;  // none, or the slot was reused by a later position
    c = n;
  }
  return count;
}

u32 MatchFinder::Search(const u8* data, u32 dataStart, u32 pos, u32 maxLength, Match* out) const {
  // Find's search, with the heads as they stood before pos went in.
  const u8* p = data + (pos - dataStart);
  u32 count = 0, best = 1;
  if (maxLength < 2) return 0;
  if (settings.shortMatches) {
    u32 c2 = Candidate(chain2[pos & chainMask], pos, dataStart);
    if (c2 != ~0u && pos - c2 <= 256) {
      const u8* q = data + (c2 - dataStart);
      u32 len = MatchLength(p, q, maxLength);
      if (len >= 2) {
        out[count++] = {len, pos - c2};
        best = len;
      }
    }
    u32 c3 = Candidate(chain3[pos & chainMask], pos, dataStart);
    if (c3 != ~0u && best < maxLength) {
      const u8* q = data + (c3 - dataStart);
      u32 len = MatchLength(p, q, maxLength);
      if (len > best && len >= 3) {
        out[count++] = {len, pos - c3};
        best = len;
      }
    }
  }
  return WalkChain(data, dataStart, pos, Candidate(chain[pos & chainMask], pos, dataStart),
                   maxLength, best, out, count);
}
