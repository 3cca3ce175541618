#include "pack/optimal_parser.h"

#include <algorithm>

namespace {

constexpr u32 kUnreached = ~0u;
constexpr u32 kMaxPaths = 3;

struct Path {
  u32 price;
  u32 from;
  u8 fromPath;
  // A copy, a literal and the first copy's distance again reach the node in
  // one step: the path keeps that distance where a step-by-step search would
  // have lost it to a cheaper neighbour.
  u8 stepsBefore;  // 0 or 2
  LzToken token;
  LzToken before[2];
  MatchHistory history;
};

struct Node {
  Path path[kMaxPaths];
};

// Paths count as alike when their recent distances are: keeping apart ones
// that differ in the last length alone (which only symbol 258 reads) would
// spend a slot that another set of distances uses better.
bool SameHistory(const MatchHistory& a, const MatchHistory& b) { return a.recent == b.recent; }

// Puts a path into the node when it is cheaper than one there; a path alike
// one there replaces only that one.
void Offer(Node& to, u32 paths, const Path& p) {
  u32 at = paths - 1;  // the slot p takes before it moves up
  for (u32 k = 0; k < paths; k++) {
    const Path& q = to.path[k];
    if (q.price == kUnreached || !SameHistory(q.history, p.history)) continue;
    if (p.price >= q.price) return;
    at = k;
    break;
  }
  while (at > 0 && to.path[at - 1].price > p.price) {
    to.path[at] = to.path[at - 1];
    at--;
  }
  to.path[at] = p;
}

}  // namespace

void OptimalParse(const OptimalBlock& b, const LzPrices& prices, const MatchHistory& start,
                  std::vector<LzToken>& out, MatchHistory* end) {
  const u32 n = b.length;
  const u32 paths = std::clamp(b.paths, 1u, kMaxPaths);
  std::vector<Node> nodes(n + 1);
  for (Node& node : nodes)
    for (Path& p : node.path) p.price = kUnreached;
  // Prices by length, looked up in the relax loops: a repeat of each recent
  // distance, a long match of each length bonus.
  u32 repeatPrice[kLzRecentDistances][kMaxMatch + 1];
  u32 longPrice[3][kMaxMatch + 1];
  for (u32 r = 0; r < kLzRecentDistances; r++)
    for (u32 l = kLzRepLengthMin; l <= kMaxRepLength; l++) repeatPrice[r][l] = prices.Repeat(r, l);
  for (u32 bonus = 0; bonus < 3; bonus++) {
    const u32 d = bonus == 0 ? 1 : bonus == 1 ? kLzLongerFrom1 : kLzLongerFrom2;
    for (u32 l = LongMinLength(d); l <= LongMaxLength(d); l++)
      longPrice[bonus][l] = prices.LongLength(l, d);
  }
  nodes[0].path[0].price = 0;
  nodes[0].path[0].history = start;

  for (u32 i = 0; i < n; i++) {
    u32 longestAll = 0;
    for (u32 s = 0; s < paths; s++) {
      const Path& cur = nodes[i].path[s];
      if (cur.price == kUnreached) continue;
      const u8* p = b.data + i;
      const MatchHistory& h = cur.history;
      const u32 curPrice = cur.price;
      // Offers node j a path ending in t, after the copy and literal in
      // `before` when there are such (a literal leaves the history alone).
      auto relax = [&](u32 j, u32 price, const LzToken& t, const LzToken* before = nullptr) {
        Node& to = nodes[j];
        if (price >= to.path[paths - 1].price) return;
        Path np;
        np.price = price;
        np.from = i;
        np.fromPath = static_cast<u8>(s);
        np.token = t;
        np.stepsBefore = before ? 2 : 0;
        np.history = h;
        if (before) {
          np.before[0] = before[0], np.before[1] = before[1];
          np.history.Apply(before[0]);
        }
        np.history.Apply(t);
        Offer(to, paths, np);
      };
      // After a copy of `len` from distance d priced `price`: a literal, then
      // d again as recent distance 0 (or as the last match when as long).
      auto copyLiteralRepeat = [&](u32 len, u32 d, u32 price, const LzToken& copy) {
        const u32 j = i + len;
        if (j + 1 + kLzRepLengthMin > n) return;
        const u32 len2 =
            MatchLength(p + len + 1, p + len + 1 - d, std::min(kMaxRepLength, n - j - 1));
        if (len2 < kLzRepLengthMin) return;
        const LzToken lit{TokenKind::kLiteral, 0, 0, p[len], 0};
        LzToken again{TokenKind::kRepeat, 0, 0, static_cast<u16>(len2), d};
        u32 againPrice = prices.Repeat(0, len2);
        if (len2 == copy.length && prices.RepeatLast() < againPrice) {
          again.kind = TokenKind::kRepeatLast;
          againPrice = prices.RepeatLast();
        }
        const LzToken before[2] = {copy, lit};
        relax(j + 1 + len2, price + prices.Literal(p[len]) + againPrice, again, before);
      };
      auto reachable = [&](u32 d) { return d >= 1 && d <= i + b.reach && d <= kLzWindowSize; };

      relax(i + 1, curPrice + prices.Literal(p[0]), {TokenKind::kLiteral, 0, 0, p[0], 0});
      const u32 maxLen = std::min(kMaxMatch, n - i);
      if (maxLen < 2) continue;
      u32 longest = 0;

      if (h.lastLength && h.lastLength <= maxLen && reachable(h.lastDistance) &&
          MatchLength(p, p - h.lastDistance, h.lastLength) == h.lastLength) {
        relax(i + h.lastLength, curPrice + prices.RepeatLast(),
              {TokenKind::kRepeatLast, 0, 0, static_cast<u16>(h.lastLength), h.lastDistance});
        longest = h.lastLength;
      }
      for (u32 r = 0; r < kLzRecentDistances; r++) {
        const u32 d = h.recent[r];
        if (!reachable(d) ||
            std::find(h.recent.begin(), h.recent.begin() + r, d) != h.recent.begin() + r)
          continue;
        const u32 len = MatchLength(p, p - d, std::min(maxLen, kMaxRepLength));
        if (len < kLzRepLengthMin) continue;
        longest = std::max(longest, len);
        const u32 from = len >= b.niceLength ? len : kLzRepLengthMin;
        for (u32 l = from; l <= len; l++)
          relax(i + l, curPrice + repeatPrice[r][l],
                {TokenKind::kRepeat, static_cast<u8>(r), 0, static_cast<u16>(l), d});
        if (len < b.niceLength)
          copyLiteralRepeat(len, d, curPrice + prices.Repeat(r, len),
                            {TokenKind::kRepeat, static_cast<u8>(r), 0, static_cast<u16>(len), d});
      }

      u32 covered = 1;  // lengths up to this are done
      for (u32 k = b.matchIndex[i]; k < b.matchIndex[i + 1]; k++) {
        const Match m = b.matches[k];
        const u32 len = std::min(m.length, maxLen);
        if (std::find(h.recent.begin(), h.recent.end(), m.distance) != h.recent.end()) {
          covered = std::max(covered, len);
          continue;
        }
        longest = std::max(longest, len);
        const u32 distancePrice = prices.LongDistance(m.distance);
        const u32* lengthPrice = longPrice[LongLengthBonus(m.distance)];
        const u32 minLong = LongMinLength(m.distance);
        const u32 maxLong = std::min(len, LongMaxLength(m.distance));
        u32 l = covered + 1;
        if (l == kLzShortMatchLength) {
          if (m.distance <= kMaxShortDistance)
            relax(i + l, curPrice + prices.Short(m.distance),
                  {TokenKind::kShort, 0, 0, static_cast<u16>(l), m.distance});
          l++;
        }
        l = std::max(l, minLong);
        if (len >= b.niceLength) l = std::max(l, maxLong);
        for (; l <= maxLong; l++)
          relax(i + l, curPrice + lengthPrice[l] + distancePrice,
                {TokenKind::kLong, 0, 0, static_cast<u16>(l), m.distance});
        if (maxLong >= minLong && len < b.niceLength)
          copyLiteralRepeat(maxLong, m.distance,
                            curPrice + prices.LongLength(maxLong, m.distance) + distancePrice,
                            {TokenKind::kLong, 0, 0, static_cast<u16>(maxLong), m.distance});
        covered = std::max(covered, len);
      }
      if (s == 0) longestAll = longest;
    }
    // A long copy is taken as it is: the positions it covers are not weighed.
    const u32 longest = longestAll;
    if (longest >= b.niceLength && nodes[i + longest].path[0].price != kUnreached &&
        nodes[i + longest].path[0].from == i)
      i += longest - 1;
  }

  out.clear();
  u32 slot = 0;
  for (u32 j = n; j > 0;) {
    const Path& path = nodes[j].path[slot];
    out.push_back(path.token);
    for (u32 k = path.stepsBefore; k-- > 0;) out.push_back(path.before[k]);
    j = path.from;
    slot = path.fromPath;
  }
  std::reverse(out.begin(), out.end());
  *end = nodes[n].path[0].history;
}
