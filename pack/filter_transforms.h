// The encoder's side of the standard filters: the forward transforms whose
// decoding by the filter machine gives back the original bytes exactly.
// Where in an item each filter pays is found by filter_detect.h and weighed
// by filter_planner.h; here a plan is carried out:
//
//   std::vector<u8> stretch = ApplyForward(plan, data.subspan(plan.start, plan.length));
//   // Emit a filter block: program StandardBytecode(plan.kind) (new, or
//   // its number again; filter_bytecode.h), block start where `stretch`
//   // begins in the window, block length stretch.size(), registers
//   // R0 = plan.r0 and R1 = plan.r1 when they are not 0; then code
//   // `stretch` in place of the original bytes [plan.start, plan.start +
//   // plan.length).
//
// A plan is one filter job: its length is within the kind's limit, and the
// decoder gives R6 (bytes produced for the item before the job) =
// plan.start, which the transforms assume. Only CaseRestore changes the
// length (stretch.size() >= plan.length).
#pragma once
#include <span>
#include <vector>

#include "platform/types.h"
#include "unpack/standard_filters.h"

struct FilterPlan {
  u64 start;   // offset of the stretch in the item's original data
  u32 length;  // original bytes of the stretch
  VmStandardFilter kind;
  u32 r0;  // RgbPredict: 3 + bytes to the pixel above; AudioPredict, ByteDelta: channels
  u32 r1;  // RgbPredict: offset of the first blue byte of a pixel (0..2)
};

// The decoder's sums of 32-bit offsets (R6 + position) stay exact up to
// here: a call or jump filter job ends at or before it.
constexpr u64 kCallFilterOffsetLimit = u64{1} << 31;

// The bytes to code in place of the stretch data[plan.start, + plan.length).
// Throws std::invalid_argument when the plan breaks what exact decoding
// needs (see the transforms below); plans from the detectors
// (SplitRegions) never do.
std::vector<u8> ApplyForward(const FilterPlan& plan, std::span<const u8> stretch);

// --- Forward transforms, one per standard filter --------------------------
// Each is the inverse of the decoding loop of its filter for a stretch of
// that length; offset is the stretch's position in the item (R6).

// x86 call (E8) and, with jumpsToo, jump (E9) targets made absolute. Exact
// for offset + data.size() <= kCallFilterOffsetLimit, where the decoder's
// signed 32-bit sums cannot overflow.
void ForwardCallAddr(std::span<u8> data, u64 offset, bool jumpsToo);
// IA-64 branch targets made absolute; offset a multiple of 16 (bundle
// boundaries).
void ForwardIa64Branch(std::span<u8> data, u64 offset);
// Differences per interleaved byte channel, channel after channel.
std::vector<u8> ForwardByteDelta(std::span<const u8> data, u32 channels);
// Green subtracted from its neighbours (from byte greenStart on), then the
// residues of the left/above/above-left predictor per colour. Exact only
// when the byte above lies in the same channel and before: width - 3 a
// positive multiple of 3.
std::vector<u8> ForwardRgbPredict(std::span<const u8> data, u32 width, u32 greenStart);
// Residues of the adaptive audio predictor per interleaved byte channel.
std::vector<u8> ForwardAudioPredict(std::span<const u8> data, u32 channels);
// Upper-case ASCII letters as 2 and the lower-case letter, 2 as 2, 2.
std::vector<u8> ForwardCaseRestore(std::span<const u8> data);
