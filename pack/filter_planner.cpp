#include "pack/filter_planner.h"

#include <algorithm>

#include "pack/filter_bytecode.h"
#include "pack/filter_detect.h"
#include "pack/lz_encoder.h"

namespace {

constexpr u64 kCodePiece = 0x10000;
// Bytes before a piece that the trial codes first: what the piece's matches
// may reach back to (the quick encoder's window is 64 KiB). A short piece
// gets a context as long as itself, at least 4 KiB, so that planning stays
// cheap on data with many small pictures.
constexpr u64 kContext = 0x8000;
constexpr u64 kShortContext = 0x1000;
// A filter block's bytes, without a bytecode.
constexpr u64 kJobBytes = 6;
// Greedy parsing over short chains: a small part of any level's time, and
// it ranks filtered against plain as the levels that code the item do.
constexpr int kTrialLevel = 1;

bool InPlace(VmStandardFilter kind) {
  return kind == kVmCallAddr || kind == kVmCallJumpAddr || kind == kVmIa64Branch;
}

// Bytes the LZ encoder makes of `context` followed by `piece` as an item
// of its own. Both sides of a trial share the context, so only the sum is
// compared.
u64 CodedSize(LzEncoder& encoder, std::span<const u8> context, std::span<const u8> piece) {
  encoder.BeginItem(false);
  std::vector<u8> out;
  encoder.Append(context.data(), context.size(), out);
  encoder.Append(piece.data(), piece.size(), out);
  encoder.FinishItem(out);
  return out.size();
}

// Sound is coded by differences unless the predictor's trial beats theirs
// by this much (in percent) on a run of the sound's pieces. The kind is
// chosen once per sound: a piece of the other kind between them breaks what
// the pieces share. Differences keep a sound's repeats (voiced speech
// repeats its periods) as repeats, which the quick trial finds only in
// part: on speech the predictor came out between 3 % smaller and 7 % larger
// in the trial but 1 to 22 % larger coded; on plucked strings 18 % smaller
// in the trial and 11 % smaller coded.
constexpr u64 kPredictorMargin = 93;
constexpr usize kSoundSample = 4;

// The filter for the pieces of one sound: AudioPredict or ByteDelta.
VmStandardFilter SoundKind(LzEncoder& encoder, std::span<const u8> data,
                           const std::vector<FilterPlan>& pieces) {
  // Pieces next to each other from the middle: a sound often begins and
  // ends in silence, and apart the pieces would not show what they share.
  const usize taken = std::min(pieces.size(), kSoundSample);
  const usize first = (pieces.size() - taken) / 2;
  std::vector<u8> predicted, differences;
  for (usize k = first; k < first + taken; k++) {
    const std::span<const u8> stretch = data.subspan(pieces[k].start, pieces[k].length);
    const std::vector<u8> a = ForwardAudioPredict(stretch, pieces[k].r0),
                          b = ForwardByteDelta(stretch, pieces[k].r0);
    predicted.insert(predicted.end(), a.begin(), a.end());
    differences.insert(differences.end(), b.begin(), b.end());
  }
  const u64 byPredictor = CodedSize(encoder, {}, predicted),
            byDifferences = CodedSize(encoder, {}, differences);
  return 100 * byPredictor < kPredictorMargin * byDifferences ? kVmAudioPredict : kVmByteDelta;
}

}  // namespace

std::vector<FilterPlan> PlanFilterJobs(std::span<const u8> data, int level) {
  struct Piece {
    FilterPlan plan;
    bool sure;  // kept without a trial
  };
  std::vector<Piece> pieces;
  // One encoder for all the trials, each an item of its own that does not
  // continue the one before: its finder's tables are allocated once.
  LzEncoder encoder(kTrialLevel);
  for (const FilterRegion& r : FindFilterRegions(data)) {
    // Code sections that headers name pay on nearly every executable; below
    // level 5 their trial is not worth its time.
    const bool sure = level < 5 && !r.byContent && InPlace(r.kind);
    std::vector<FilterPlan> split = SplitRegions({r}, InPlace(r.kind) ? kCodePiece : UINT64_MAX);
    if (r.kind == kVmAudioPredict && !split.empty()) {
      const VmStandardFilter kind = SoundKind(encoder, data, split);
      for (FilterPlan& p : split) p.kind = kind;
    }
    for (const FilterPlan& p : split) pieces.push_back({p, sure});
  }

  std::vector<FilterPlan> plans;
  // The last piece kept, filtered: the bytes the coder sees there.
  u64 keptStart = 0;
  std::vector<u8> kept, context;
  bool used[kVmStandardFilterCount + 1] = {};
  for (const Piece& p : pieces) {
    FilterPlan piece = p.plan;
    std::vector<u8> filtered;
    if (!p.sure) {
      const std::span<const u8> original = data.subspan(piece.start, piece.length);
      filtered = ApplyForward(piece, original);
      const u64 reach =
          std::min({piece.start, kContext, std::max<u64>(kShortContext, piece.length)});
      const u64 from = piece.start - reach;
      context.assign(data.begin() + from, data.begin() + piece.start);
      if (!kept.empty() && keptStart + kept.size() > from) {
        const u64 lo = std::max(keptStart, from),
                  hi = std::min(keptStart + kept.size(), piece.start);
        std::copy(kept.begin() + (lo - keptStart), kept.begin() + (hi - keptStart),
                  context.begin() + (lo - from));
      }
      u64 best = CodedSize(encoder, context, filtered);
      // Jumps as well as calls, or calls alone: the count of near E9 guesses.
      if (level >= 5 && (piece.kind == kVmCallAddr || piece.kind == kVmCallJumpAddr)) {
        FilterPlan other = piece;
        other.kind = piece.kind == kVmCallAddr ? kVmCallJumpAddr : kVmCallAddr;
        std::vector<u8> alternative = ApplyForward(other, original);
        if (const u64 size = CodedSize(encoder, context, alternative); size < best)
          best = size, piece = other, filtered = std::move(alternative);
      }
      // A kind's first job carries its bytecode too.
      const u64 cost = kJobBytes + (used[piece.kind] ? 0 : StandardBytecode(piece.kind).size());
      if (best + cost >= CodedSize(encoder, context, original)) continue;
    }
    used[piece.kind] = true;
    keptStart = piece.start;
    kept = std::move(filtered);

    FilterPlan* last = plans.empty() ? nullptr : &plans.back();
    const u32 limit = InPlace(piece.kind) ? kVmAddrFilterLimit : kVmCopyFilterLimit;
    if (last && last->kind == piece.kind && last->r0 == piece.r0 && last->r1 == piece.r1 &&
        last->start + last->length == piece.start && u64{last->length} + piece.length < limit)
      last->length += piece.length;
    else
      plans.push_back(piece);
  }
  return plans;
}
