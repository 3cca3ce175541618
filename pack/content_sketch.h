// What a solid stream's order needs to know of a file without holding it:
// its kind by its first bytes, a digest of all of it (identical files have
// equal ones) and a small sample of its content that two files share about
// in proportion to what they have in common.
#pragma once
#include <span>
#include <vector>

#include "platform/types.h"

// In the order a solid stream takes them: the filters' kinds first, each
// kind's files together, so the filter programs and the models they leave
// serve the files that follow.
enum class ContentKind : u8 { kExecutable, kPicture, kAudio, kText, kOther };

// From the first bytes of a file (kSketchHead of them or all it has).
ContentKind KindOf(std::span<const u8> head);
constexpr usize kSketchHead = 64 << 10;

struct ContentSketch {
  ContentKind kind = ContentKind::kOther;
  u64 size = 0;
  u64 digest = 0;  // of every byte; with the size it tells identical files
  // The kSketchValues smallest distinct hashes of the file's 16-byte
  // windows (one of the whole file when it is shorter), ascending. Two
  // files' shared values estimate how much of their content repeats.
  std::vector<u64> sample;
};
constexpr usize kSketchValues = 64;

// Builds a sketch from a file's bytes handed in pieces of any size; the
// result does not depend on how they are cut.
class SketchBuilder {
 public:
  SketchBuilder();
  void Add(std::span<const u8> data);
  ContentSketch Finish();

 private:
  void Keep(u64 value);

  ContentSketch sketch;
  std::vector<u8> head;  // the first bytes, for the kind
  u8 window[16] = {};    // the last 16 bytes, a ring
  u64 rolling = 0;
  u64 digest;
  std::vector<u64> candidates;  // below the threshold, not yet trimmed
  u64 threshold = ~u64{0};      // values above the sample's largest cannot enter
};

// Shared sample values of two sketches.
usize SharedValues(const ContentSketch& a, const ContentSketch& b);
