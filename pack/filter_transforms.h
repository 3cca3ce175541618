// The encoder's side of the standard filters: where in an item's data each
// filter pays, and the forward transforms whose decoding by the filter
// machine gives back the original bytes exactly.
//
// How the LZ encoder uses it, per item (one file's data):
//
//   for (const FilterPlan& plan : PlanFilterJobs(data, level)) {  // filter_planner.h
//     std::vector<u8> stretch = ApplyForward(plan, data.subspan(plan.start, plan.length));
//     // Emit a filter block: program StandardBytecode(plan.kind) (new, or
//     // its number again), block start where `stretch` begins in the
//     // window, block length stretch.size(), registers R0 = plan.r0 and
//     // R1 = plan.r1 when they are not 0; then code `stretch` in place of
//     // the original bytes [plan.start, plan.start + plan.length).
//   }
//
// Plans come sorted, do not overlap, and each is one filter job: its length
// is within the kind's limit, and the decoder gives R6 (bytes produced for
// the item before the job) = plan.start, which the transforms assume. Only
// CaseRestore changes the length (stretch.size() >= plan.length).
#pragma once
#include <optional>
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

// The detectors' plan for an item (FindFilterRegions cut into jobs), with
// nothing yet to tell whether a filter pays; the packer's planner
// (filter_planner.h) weighs each job first.
std::vector<FilterPlan> PlanFilters(std::span<const u8> data);

// The bytes to code in place of the stretch data[plan.start, + plan.length).
// Throws std::invalid_argument when the plan breaks what exact decoding
// needs (see the transforms below); plans from PlanFilters never do.
std::vector<u8> ApplyForward(const FilterPlan& plan, std::span<const u8> stretch);

// --- Forward transforms, one per standard filter --------------------------
// Each is the inverse of the decoding loop of its filter for a stretch of
// that length; offset is the stretch's position in the item (R6).

// x86 call (E8) and, with jumpsToo, jump (E9) targets made absolute. Exact
// for offset + data.size() <= 2^31, where the decoder's signed 32-bit sums
// cannot overflow.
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

// --- Detection: pure functions over an item's bytes ----------------------

struct FilterRegion {
  u64 start;
  u64 length;
  VmStandardFilter kind;
  u32 r0, r1;  // as in FilterPlan
  u32 unit;    // jobs are cut at multiples of this: rows, frames, records, bundles
  bool byContent = false;  // found by what the bytes look like, not by headers
};

// Code sections of a PE or ELF image for x86, x86-64 or IA-64 (by the
// headers), or else stretches of raw data that look like x86 code: many E8
// whose displacement is near (below 16 MiB either way). CallJumpAddr where
// most E9 also look like near jumps, CallAddr otherwise.
std::vector<FilterRegion> FindExecutableCode(std::span<const u8> data);

struct Bitmap24 {
  u64 pixelStart;   // offset of the pixel rows in the data
  u64 pixelLength;  // rows present in the data, whole rows
  u32 width;        // pixels per row
  u32 rowBytes;     // bytes per row, padded to 4
};
// An uncompressed 24-bit BMP (BITMAPINFOHEADER or later).
std::optional<Bitmap24> FindBitmap24(std::span<const u8> data);

struct PcmWave {
  u64 dataStart;   // offset of the samples
  u64 dataLength;  // whole sample frames present in the data
  u32 channels;
  u32 bitsPerSample;
  u32 blockAlign;  // bytes per frame: the filter's byte channels
};
// A RIFF WAVE with integer PCM samples (format 1, or extensible PCM).
std::optional<PcmWave> FindPcmWave(std::span<const u8> data);

// Every stretch a filter may pay on, sorted and apart. First what headers
// tell, at any offset (a tar, an installer's payload and a DLL's resources
// hold such files inside one stream): code sections of PE and ELF images,
// pixels of 24-bit bitmaps (BMP files, and the headerless ones resources
// hold) and samples of PCM sounds; then in the gaps, block by block, raw x86
// code by its calls and fixed-width records by FindRecordWidth. Where
// header regions overlap the earlier one keeps the bytes.
std::vector<FilterRegion> FindFilterRegions(std::span<const u8> data);

// Regions cut into filter jobs of at most `piece` bytes (a multiple of
// each region's unit, within its kind's limit); ends shorter than a filter
// block is worth are left out.
std::vector<FilterPlan> SplitRegions(const std::vector<FilterRegion>& regions, u64 piece);

// A 24-bit picture without a file header as resources hold it: a
// BITMAPINFOHEADER, colour table, rows. An icon's header counts its AND
// mask in the height, which is twice the width then; only the colour rows
// are taken.
std::optional<Bitmap24> FindDib24(std::span<const u8> data);

// The ByteDelta channel count (1..32) that most lowers the order-0 entropy
// of the block, tried one after another; 0 when none saves a quarter, as
// also when none does so over the block's first 4 KiB.
u32 FindRecordWidth(std::span<const u8> block);

// Order-0 entropy of the bytes in bits: the cost the trials compare.
double ByteEntropyBits(std::span<const u8> data);
