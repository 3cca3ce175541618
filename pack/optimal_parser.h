// Optimal parsing of one block: the cheapest sequence of literals and copies
// under given symbol prices, found by a forward pass over the block's
// positions. Each position keeps the cheapest paths to it (up to three) that
// differ in their recent distances, each with its match history, so repeat
// distances and the repeat of the last match are priced as the decoder would
// take them, and a dearer step that leaves a more useful history is not lost
// to its cheaper neighbour.
#pragma once
#include <vector>

#include "pack/lz_symbols.h"
#include "pack/match_finder.h"

struct OptimalBlock {
  const u8* data;         // the block's first byte
  u32 length;             // positions to parse; no copy runs past the end
  u32 reach;              // bytes before data a copy may reach back into
  const u32* matchIndex;  // matches of position i: matches[matchIndex[i] .. matchIndex[i + 1])
  const Match* matches;
  u32 niceLength;  // a copy at least this long is taken without weighing the positions it covers
  u32 paths;       // kept per position, 1..3: more find more, and take longer
};

// Replaces out with the parse; *end is the history after it.
void OptimalParse(const OptimalBlock& block, const LzPrices& prices, const MatchHistory& start,
                  std::vector<LzToken>& out, MatchHistory* end);
