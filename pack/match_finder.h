// Match finder over the encoder's history: hash chains or binary trees.
//
// Positions are stream offsets (u32). The caller passes a pointer `data` with
// the byte of position p at data[p - dataStart]; no position below dataStart
// is read or offered, whatever the tables still hold. Chains hold the previous position with the
// same 4-byte hash; two one-entry tables remember the last position of each
// 3-byte and 2-byte hash for the short matches a chain misses.
//
// With `binaryTree` the positions of one 4-byte hash form a tree sorted by
// the bytes that follow them (up to niceLength), newest at the root: a
// search walks from the root towards older positions and meets, for every
// length, the nearest match at least that long, at a depth that grows with
// the log of the positions rather than their number. Positions go in in
// increasing order; Skip costs about as much as Find, since an insert
// splits the tree along the path a search would take.
//
// The finder tolerates a rewound stream (the encoder takes back an item it
// decided to store): entries at or beyond the current position are taken for
// stale and end a chain or a walk, and nothing it returns is trusted without
// comparing the bytes.
#pragma once
#include <utility>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "archive/lz_codes.h"

struct Match {
  u32 length;
  u32 distance;
};

struct MatchFinderSettings {
  u32 chainDepth;     // candidates looked at per search
  u32 niceLength;     // a match this long ends the search
  bool shortMatches;  // also look for 2- and 3-byte matches
  // Distances reach 2^reachBits back (at most the window); smaller tables
  // stay in the cache, which the fast levels need more than far matches.
  u32 reachBits;
  u32 hashBits;  // of the 4-byte hash
  bool binaryTree;
};

class MatchFinder {
 public:
  // With indexBits above settings.reachBits (chains only), the finder is an
  // index: its tables keep, for each of 2^indexBits positions in a row, the
  // previous position of each hash, so that once they are all in, Search
  // finds at any of them what Find would have found there, from any number
  // of threads at once.
  explicit MatchFinder(const MatchFinderSettings& settings, u32 indexBits = 0);

  // Matches found before `floor` are no longer offered (a new non-solid item).
  void SetFloor(u32 to) { floor = to; }
  u32 Floor() const { return floor; }
  // How far back matches are offered.
  u32 Reach() const { return reach; }
  // Empty, as made (a finder for another stretch). An index keeps its
  // chains: they are written for every position put in before any is read.
  void Reset();
  // Subtracts `shift` from every stored position (all are above it or stale).
  // A journal in progress is given up.
  void Rebase(u32 shift);

  // From here every table entry the finder changes is logged with its old
  // value, so that Undo puts the tables back as they stood here, at a cost
  // that follows the changes rather than the window. Past `limit` entries
  // the journal is given up: Journaled() turns false.
  void StartJournal(usize limit);
  void StopJournal();
  bool Journaled() const { return journaling; }
  // Back to the state at StartJournal (Journaled() must hold); stops it.
  void Undo();

  // Records position pos in the hash chains; at least 4 bytes must be
  // readable from it. Chains only: a tree takes positions through Skip.
  void Insert(const u8* data, u32 dataStart, u32 pos);
  // Insert of every position in [from, to), on up to `threads` threads,
  // with the tables as Insert in order leaves them: each thread takes the
  // heads of its share of the hashes, in position order.
  void InsertRange(const u8* data, u32 dataStart, u32 from, u32 to, u32 threads);
  // Matches at pos with lengths up to maxLength, each longer than the one
  // before, each at the smallest distance found for it; at most 4 bytes past
  // pos must be readable beyond maxLength. Inserts pos. Returns the count.
  // With binaryTree, maxLength should be all that is readable (at most
  // kMaxMatch): the tree is sorted by as many bytes as it sees.
  u32 Find(const u8* data, u32 dataStart, u32 pos, u32 maxLength, Match* out);
  // An index's Find at pos, all of whose positions up to pos are in.
  u32 Search(const u8* data, u32 dataStart, u32 pos, u32 maxLength, Match* out) const;
  // Records pos as Find does, without a search where the finder can do
  // without one; maxLength as for Find.
  void Skip(const u8* data, u32 dataStart, u32 pos, u32 maxLength);

 private:
  static constexpr u32 kHash3Bits = 16;
  u32 Candidate(u32 stored, u32 pos, u32 dataStart) const;
  void InsertShort(u32 v, u32 pos);
  // Puts pos at the root of its tree; with out, appends the matches longer
  // than best met on the way. Returns the new count.
  u32 TreeInsert(const u8* data, u32 dataStart, u32 pos, u32 maxLength, u32 best, Match* out,
                 u32 count);

  // The hash chain from candidate c on, for matches longer than best,
  // appended to out from count; returns the new count.
  u32 WalkChain(const u8* data, u32 dataStart, u32 pos, u32 c, u32 maxLength, u32 best, Match* out,
                u32 count) const;
  void Set(u32& slot, u32 value) {
    if (journaling) Log(slot);
    slot = value;
  }
  void Log(u32& slot);

  MatchFinderSettings settings;
  u32 floor = 0;
  bool journaling = false;
  usize journalLimit = 0;
  std::vector<std::pair<u32*, u32>> journal;  // slot, its value before
  // Zeroed by the allocator, not by a loop: the system hands out fresh pages
  // as zeros, so a small input touches only the slots it uses of tables that
  // reach tens of MiB.
  class ZeroedTable {
   public:
    explicit ZeroedTable(usize n) : slots(static_cast<u32*>(std::calloc(n ? n : 1, 4))), n(n) {
      if (!slots) throw std::bad_alloc();
    }
    ~ZeroedTable() { std::free(slots); }
    ZeroedTable(ZeroedTable&& other) noexcept : slots(other.slots), n(other.n) {
      other.slots = nullptr, other.n = 0;
    }
    ZeroedTable& operator=(ZeroedTable&& other) noexcept {
      std::swap(slots, other.slots), std::swap(n, other.n);
      return *this;
    }
    u32& operator[](usize i) { return slots[i]; }
    const u32& operator[](usize i) const { return slots[i]; }
    u32* begin() { return slots; }
    u32* end() { return slots + n; }
    usize size() const { return n; }
    bool empty() const { return n == 0; }

   private:
    u32* slots;
    usize n;
  };
  ZeroedTable head4, head3, head2;  // position + 1, 0 for none
  // By position mod reach: previous position + 1; with binaryTree, a pair
  // (smaller, larger) of subtree roots + 1.
  ZeroedTable chain;
  // An index's short tables by position, as head3 and head2 were before it.
  ZeroedTable chain3, chain2;
  u32 reach, chainMask;
  // InsertRange's: the positions of each range in each share of the
  // hashes, with the chain slots they take.
  std::vector<std::vector<std::pair<u32, u32>>> rangeLinks;
};

// Length of the common run of a and b, at most limit; compares 8 bytes at a
// time while 8 are within the limit.
inline u32 MatchLength(const u8* a, const u8* b, u32 limit) {
  u32 n = 0;
  while (n + 8 <= limit) {
    u64 x, y;
    __builtin_memcpy(&x, a + n, 8);
    __builtin_memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<u32>(__builtin_ctzll(x ^ y)) / 8;
    n += 8;
  }
  while (n < limit && a[n] == b[n]) n++;
  return n;
}
