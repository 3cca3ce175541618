#include "pack/far_repeats.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u64 kHashed = 32;        // bytes behind each hash
constexpr u64 kAnchorStride = 32;  // positions apart that enter the table
constexpr u64 kMultiplier = 0x100000001B3ull;
constexpr u32 kEmpty = ~u32{0};

}  // namespace

std::vector<FarRepeat> FindFarRepeats(std::span<const u8> data, u64 reach, u64 minLength) {
  std::vector<FarRepeat> found;
  const u64 n = data.size();
  // Positions are kept as u32; items are far smaller.
  if (n <= reach || n < kHashed || n >= kEmpty) return found;
  u32 bits = 10;
  while (bits < 24 && (u64{1} << bits) < 2 * (n / kAnchorStride)) bits++;
  std::vector<u32> latest(usize{1} << bits, kEmpty);  // last anchor by hash
  u64 top = 1;  // kMultiplier^(kHashed - 1), for the byte that leaves
  for (u64 i = 1; i < kHashed; i++) top *= kMultiplier;
  const u8* d = data.data();
  u64 hash = 0;
  for (u64 i = 0; i < kHashed; i++) hash = hash * kMultiplier + d[i];

  bool open = false;
  u64 at = 0, distance = 0, done = 0;  // done: where the last repeat ended
  auto close = [&](u64 end) {
    if (end - at >= minLength) found.push_back({at, at - distance, end - at});
    open = false;
    done = end;
  };
  for (u64 p = 0; p < n; p++) {
    if (open && d[p] != d[p - distance]) close(p);
    if (p + kHashed > n) continue;
    if (p > 0) hash = (hash - d[p - 1] * top) * kMultiplier + d[p + kHashed - 1];
    u32& slot = latest[(hash * 0x9E3779B97F4A7C15ull) >> (64 - bits)];
    const u64 q = slot;
    const bool same = q != kEmpty && std::memcmp(d + q, d + p, kHashed) == 0;
    if (open) {
      // A nearer copy begins here: from here LZ reaches it.
      if (same && p - q <= reach && q != p - distance) close(p);
    } else if (same && p - q > reach) {
      open = true;
      distance = p - q;
      at = p;
      // The repeat began up to an anchor stride earlier than it was seen.
      const u64 low = std::max(done, p > kAnchorStride + kHashed ? p - kAnchorStride - kHashed : 0);
      while (at > low && at - 1 >= distance && d[at - 1] == d[at - 1 - distance]) at--;
    }
    if (p % kAnchorStride == 0) slot = static_cast<u32>(p);
  }
  if (open) close(n);
  return found;
}
