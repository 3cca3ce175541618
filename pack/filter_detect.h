// Where in an item's data a standard filter may pay: pure functions over
// its bytes that read the headers of executables, pictures and sounds and
// look at the rest for x86 code and fixed-width records. They only find
// candidates; the packer's planner (filter_planner.h) weighs each before it
// is coded.
#pragma once
#include <optional>
#include <span>
#include <vector>

#include "pack/filter_transforms.h"
#include "platform/types.h"
#include "unpack/standard_filters.h"

struct FilterRegion {
  u64 start;
  u64 length;
  VmStandardFilter kind;
  u32 r0, r1;              // as in FilterPlan
  u32 unit;                // jobs are cut at multiples of this: rows, frames, records, bundles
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
// block is worth are left out, as are call filter jobs that would reach
// past kCallFilterOffsetLimit.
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
