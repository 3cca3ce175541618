// Repeats the LZ window cannot reach: a stretch of an item whose nearest
// earlier copy lies further back than the window. The PPM model has no
// window, so a packer can code both copies with it, the second at a
// fraction of a bit per byte, where LZ would code the second afresh.
#pragma once
#include <span>
#include <vector>

#include "platform/types.h"

struct FarRepeat {
  u64 at;      // first byte of the later copy
  u64 from;    // first byte of the earlier copy: data[from + i] == data[at + i]
  u64 length;  // of both
};

// The repeats of at least minLength bytes whose earlier copy is more than
// `reach` bytes back and that have no copy within reach, sorted by `at`
// and apart. Found by a hash of every kAnchorStride-th position's next bytes,
// so a repeat is seen from about kAnchorStride + 32 bytes on; a stretch
// stops where a nearer copy begins. Linear in the data, whatever its bytes.
std::vector<FarRepeat> FindFarRepeats(std::span<const u8> data, u64 reach, u64 minLength);
