// The binary-tree match finder against a search of every distance: at each
// position, for every length from 4 on, the nearest match at least that long.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pack/lz_symbols.h"
#include "pack/match_finder.h"

namespace {

constexpr u32 kPad = 8;

// Matches of 4 bytes or more at pos, nearest first for each length, with
// distances below `reach` and not reaching before `floor`.
std::vector<Match> Nearest(const std::vector<u8>& data, u32 pos, u32 maxLength, u32 reach,
                           u32 floor) {
  std::vector<Match> out;
  u32 best = 3;
  for (u32 d = 1; d < reach && d <= pos - floor; d++) {
    const u32 len = MatchLength(data.data() + pos, data.data() + pos - d, maxLength);
    if (len > best) out.push_back({len, d}), best = len;
  }
  return out;
}

std::vector<Match> Long(const Match* found, u32 count) {
  std::vector<Match> out;
  for (u32 k = 0; k < count; k++)
    if (found[k].length >= 4) out.push_back(found[k]);
  return out;
}

std::string Show(const std::vector<Match>& m) {
  std::string s;
  for (const Match& x : m) s += std::to_string(x.length) + "@" + std::to_string(x.distance) + " ";
  return s;
}

std::vector<u8> Periodic(u32 size, u32 period, std::mt19937& rng) {
  std::vector<u8> unit(period);
  for (u8& b : unit) b = static_cast<u8>(rng());
  std::vector<u8> v(size);
  for (u32 i = 0; i < size; i++) v[i] = unit[i % period];
  return v;
}

// size bytes of 2 to 4 letters, then the padding: many long, close matches.
std::vector<u8> FewLetters(u32 size, std::mt19937& rng) {
  std::vector<u8> data(size + kPad, 0);
  const u32 letters = 2 + rng() % 3;
  for (u32 i = 0; i < size; i++) data[i] = static_cast<u8>('a' + rng() % letters);
  return data;
}

// A tree finder with a random depth, nice length and (small) hash.
MatchFinderSettings RandomTree(std::mt19937& rng) {
  const u32 depth = 4 + rng() % 64, nice = 8 + rng() % 64, hashBits = 2 + rng() % 6;
  return {depth, nice, false, 12, hashBits, true};
}

// Every reported match lies inside the data and is as long as it says.
void ExpectReal(const std::vector<u8>& data, u32 pos, u32 maxLength, const Match* found,
                u32 count) {
  for (u32 k = 0; k < count; k++) {
    const Match m = found[k];
    ASSERT_TRUE(m.distance >= 1 && m.distance <= pos && m.length <= maxLength) << pos;
    ASSERT_EQ(MatchLength(&data[pos], &data[pos - m.distance], m.length), m.length)
        << "at " << pos << ": " << m.length << "@" << m.distance;
  }
}

MatchFinderSettings Exhaustive(u32 reachBits) {
  // Few hash bits: unrelated 4-byte prefixes share a tree.
  return {1u << 30, kMaxMatch, false, reachBits, 6, true};
}

TEST(BinaryTreeFinder, FindsTheNearestMatchOfEveryLength) {
  struct Case {
    const char* name;
    std::vector<u8> data;
    u32 reachBits;
    u32 skipEvery;  // positions recorded without a search: every n-th (0: none)
    u32 floor;
  };
  std::mt19937 rng(7);
  std::vector<u8> random(3000), small(3000), text, mixed;
  for (u8& b : random) b = static_cast<u8>(rng());
  for (u8& b : small) b = static_cast<u8>("ab"[rng() % 2]);
  const char* words[] = {"the ", "tree ", "finds ", "a ", "match ", "nearer ", "than ", "that "};
  while (text.size() < 4000) {
    const char* w = words[rng() % 8];
    text.insert(text.end(), w, w + std::char_traits<char>::length(w));
  }
  // Runs, then copies of earlier stretches with changed bytes, longer than
  // the longest match.
  mixed.assign(600, 0);
  for (int k = 0; k < 8; k++) {
    std::vector<u8> piece(mixed.end() - 500, mixed.end() - 100);
    piece[rng() % piece.size()] ^= 1;
    mixed.insert(mixed.end(), piece.begin(), piece.end());
    for (int i = 0; i < 40; i++) mixed.push_back(static_cast<u8>(rng()));
  }
  const Case cases[] = {
      {"one run", std::vector<u8>(2000, 'x'), 12, 0, 0},
      {"period 3", Periodic(2000, 3, rng), 12, 0, 0},
      {"period 37, window 256", Periodic(3000, 37, rng), 8, 0, 0},
      {"period 300, window 256: no match", Periodic(3000, 300, rng), 8, 0, 0},
      {"random", random, 12, 0, 0},
      {"two letters, window 512", small, 9, 0, 0},
      {"two letters, every third skipped", small, 12, 3, 0},
      {"words, window 1024", text, 10, 0, 0},
      {"words, a floor at 1500", text, 12, 0, 1500},
      {"copies longer than a match, skips", mixed, 12, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> data = c.data;
    const u32 size = static_cast<u32>(data.size());
    data.resize(size + kPad, 0);
    MatchFinder finder(Exhaustive(c.reachBits));
    Match found[kMaxMatch + 4];
    u32 mismatches = 0;
    for (u32 pos = 0; pos < size; pos++) {
      if (pos == c.floor) finder.SetFloor(c.floor);
      const u32 maxLength = std::min(kMaxMatch, size - pos);
      if (c.skipEvery && pos % c.skipEvery == 0) {
        finder.Skip(data.data(), 0, pos, maxLength);
        continue;
      }
      const u32 count = finder.Find(data.data(), 0, pos, maxLength, found);
      const std::vector<Match> want =
          maxLength < 4 ? std::vector<Match>{}
                        : Nearest(data, pos, maxLength, 1u << c.reachBits, finder.Floor());
      const std::vector<Match> got = Long(found, count);
      if (Show(got) != Show(want) && mismatches++ < 5)
        ADD_FAILURE() << "at " << pos << ": got " << Show(got) << "want " << Show(want);
    }
  }
}

// Taking back an item rewinds the stream over bytes that then change: a
// head may name a position the second pass has put into another tree, which
// leaves nodes out of order, but what the finder reports must still be true.
// Random settings and data; the first seeds listed are ones where a length
// taken from the walk alone was wrong.
TEST(BinaryTreeFinder, ReportsOnlyRealMatchesAfterARewind) {
  std::vector<u32> seeds = {876, 2223, 2950};
  for (u32 s = 0; s < 200; s++) seeds.push_back(s);
  for (u32 seed : seeds) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const u32 size = 3000;
    std::vector<u8> data = FewLetters(size, rng);
    MatchFinder finder(RandomTree(rng));
    Match found[kMaxMatch + 4];
    const u32 first = 500 + rng() % 2000, back = 100 + rng() % (first - 100);
    for (u32 pos = 0; pos < first; pos++)
      finder.Find(data.data(), 0, pos, std::min(kMaxMatch, size - pos), found);
    const u32 letters2 = 2 + rng() % 4, from = rng() % 3;
    for (u32 i = back; i < size; i++) data[i] = static_cast<u8>('a' + from + rng() % letters2);
    for (u32 pos = back; pos < size; pos++) {
      const u32 maxLength = std::min(kMaxMatch, size - pos);
      const u32 count = finder.Find(data.data(), 0, pos, maxLength, found);
      ExpectReal(data, pos, maxLength, found, count);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Bytes taken in without a search (what another coder codes) go into the
// tree sorted by the bytes there are so far; the few positions before each
// piece's end are sorted by fewer bytes than they have once the next piece
// comes. Searches after that must still report only what is true.
TEST(BinaryTreeFinder, ReportsOnlyRealMatchesAfterPiecesTakenInShort) {
  for (u32 seed = 0; seed < 100; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const u32 size = 6000;
    std::vector<u8> data = FewLetters(size, rng);
    MatchFinder finder(RandomTree(rng));
    Match found[kMaxMatch + 4];
    for (u32 pos = 0; pos < size;) {
      const u32 end = std::min(size, pos + 1 + static_cast<u32>(rng() % 300));
      const bool search = rng() % 2;
      for (; pos < end; pos++) {
        const u32 maxLength = std::min(kMaxMatch, end - pos);
        if (!search) {
          finder.Skip(data.data(), 0, pos, maxLength);
          continue;
        }
        const u32 count = finder.Find(data.data(), 0, pos, maxLength, found);
        ExpectReal(data, pos, maxLength, found, count);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// The encoder's buffer keeps a window before the oldest position it may
// return to, and a take-back puts that window into the finder again. The
// last bytes of an item went in unsearched (too short for a hash); put in
// now, their heads name older positions, which can lie below the buffer.
// The buffer here is a copy of just the kept bytes (the sanitizer build
// sees any read before it), rewound and slid as the encoder does: items of
// 2 windows, then one ending just past the window before the take-back.
TEST(BinaryTreeFinder, ReadsNothingBelowTheBufferAfterATakeBack) {
  for (u32 seed = 0; seed < 40; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const u32 reach = 1u << 12;
    MatchFinder finder(
        {4 + static_cast<u32>(rng() % 64), 8 + static_cast<u32>(rng() % 64), false, 12, 10, true});
    Match found[kMaxMatch + 4];
    std::vector<u8> stream;  // position = index
    u32 start = 0;           // first position the buffer holds
    std::vector<u8> buf;
    auto hold = [&](u32 end) {
      buf.assign(stream.begin() + start, stream.begin() + end);
      buf.resize(buf.size() + kPad, 0);
    };
    auto item = [&](u32 size) {
      const u32 begin = static_cast<u32>(stream.size());
      for (u32 i = 0; i < size; i++) stream.push_back(static_cast<u8>(rng()));
      const u32 end = begin + size;
      hold(end);
      for (u32 pos = begin; pos < end; pos++) {
        const u32 count =
            finder.Find(buf.data(), start, pos, std::min(kMaxMatch, end - pos), found);
        for (u32 k = 0; k < count; k++) ASSERT_LE(found[k].distance, pos - start) << pos;
      }
    };
    item(2 * reach);
    item(100 + rng() % 100);
    item(reach - 20 - rng() % 40);
    const u32 checkpoint = static_cast<u32>(stream.size());
    item(500);
    start = checkpoint - reach - static_cast<u32>(rng() % 64);
    stream.resize(checkpoint);
    hold(checkpoint);
    for (u32 q = checkpoint - reach; q < checkpoint; q++)
      finder.Skip(buf.data(), start, q, std::min(kMaxMatch, checkpoint - q));
    item(reach);
  }
}

}  // namespace

// A journal's Undo after an item leaves the finder as if it had never seen
// the item: a second finder that skipped it finds the same matches at every
// position of what comes instead, for chains (with and without short
// matches) and trees, also after Skip and Insert; a journal that outgrows
// its limit says so rather than undoing half.
TEST(FinderJournal, UndoForgetsTheItem) {
  const MatchFinderSettings kinds[] = {
      {8, 48, false, 12, 10, false},
      {16, 64, true, 12, 10, false},
      {24, 96, true, 12, 10, true},
  };
  for (const MatchFinderSettings& settings : kinds) {
    for (u32 seed = 0; seed < 20; seed++) {
      SCOPED_TRACE(std::to_string(settings.binaryTree) + std::to_string(settings.shortMatches) +
                   " seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      const u32 size = 12000, prefix = 2000 + rng() % 6000, item = 1 + rng() % 3000;
      std::vector<u8> before = FewLetters(size, rng), after = before;
      for (u32 i = prefix; i < size; i++) after[i] = static_cast<u8>('a' + rng() % 3);
      MatchFinder undone(settings), fresh(settings);
      Match found[kMaxMatch + 4], again[kMaxMatch + 4];
      // Positions go in by each of the three calls.
      auto feed = [&](MatchFinder& f, const std::vector<u8>& data, u32 pos, u32 end) {
        const u32 maxLength = std::min(kMaxMatch, end - pos);
        if (pos % 3 == 0)
          f.Find(data.data(), 0, pos, maxLength, found);
        else if (pos % 3 == 1 || settings.binaryTree)
          f.Skip(data.data(), 0, pos, maxLength);
        else
          f.Insert(data.data(), 0, pos);
      };
      for (u32 pos = 0; pos < prefix; pos++) {
        feed(undone, before, pos, size);
        feed(fresh, before, pos, size);
      }
      undone.StartJournal(usize{1} << 20);
      for (u32 pos = prefix; pos < prefix + item; pos++) feed(undone, before, pos, size);
      ASSERT_TRUE(undone.Journaled());
      undone.Undo();
      EXPECT_FALSE(undone.Journaled());
      for (u32 pos = prefix; pos < size; pos++) {
        const u32 maxLength = std::min(kMaxMatch, size - pos);
        const u32 a = undone.Find(after.data(), 0, pos, maxLength, found);
        const u32 b = fresh.Find(after.data(), 0, pos, maxLength, again);
        ASSERT_EQ(Show(std::vector<Match>(found, found + a)),
                  Show(std::vector<Match>(again, again + b)))
            << "at " << pos;
      }
      undone.StartJournal(10);
      for (u32 pos = 0; pos < 100; pos++) feed(undone, after, pos, size);
      EXPECT_FALSE(undone.Journaled());
    }
  }
}
