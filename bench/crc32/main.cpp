// Throughput of Crc32Update against zlib's crc32 over the same 256 MiB of
// pseudo-random bytes, best of several runs each, and the ratio ours/zlib.
// Each path is shown too: the table path is what builds without the
// carry-less folds (the 32-bit module among them) run.
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/crc32.h"

namespace {

constexpr size_t kBufferBytes = size_t{256} << 20;
constexpr int kRuns = 5;

struct Timing {
  double bestSeconds = 1e30;
  uint32_t crc = 0;  // the standard CRC, preset and complemented
};

template <class Fn>
void TimeOnce(Timing* t, Fn fn) {
  auto start = std::chrono::steady_clock::now();
  uint32_t crc = fn();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (s < t->bestSeconds) t->bestSeconds = s;
  t->crc = crc;
}

double MegabytesPerSecond(const Timing& t) { return kBufferBytes / t.bestSeconds / 1e6; }

}  // namespace

int main() {
  std::vector<uint8_t> buffer(kBufferBytes);
  uint64_t state = 0x9E3779B97F4A7C15u;  // xorshift64, any non-zero seed
  for (size_t i = 0; i < kBufferBytes; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(&buffer[i], &state, 8);
  }
  const uint8_t* data = buffer.data();

  // Crc32Update as callers see it, each of our paths forced, and the peer.
  struct Candidate {
    const char* name;
    bool available;
    Crc32Path path;  // for the forced paths
    Timing timing;
  };
  Candidate paths[] = {
      {"table path", Crc32PathAvailable(Crc32Path::kSliced), Crc32Path::kSliced, {}},
      {"narrow fold", Crc32PathAvailable(Crc32Path::kCarryless), Crc32Path::kCarryless, {}},
      {"wide fold", Crc32PathAvailable(Crc32Path::kCarrylessWide), Crc32Path::kCarrylessWide, {}},
  };
  Timing ours, zlib;
  // Interleaved, so that all see the same conditions of the machine.
  for (int run = 0; run < kRuns; run++) {
    TimeOnce(&ours, [&] { return Crc32Update(0xFFFFFFFFu, data, kBufferBytes) ^ 0xFFFFFFFFu; });
    for (Candidate& c : paths) {
      if (!c.available) continue;
      TimeOnce(&c.timing, [&] {
        return Crc32UpdateBy(c.path, 0xFFFFFFFFu, data, kBufferBytes) ^ 0xFFFFFFFFu;
      });
    }
    TimeOnce(&zlib, [&] {
      uLong crc = crc32(0, Z_NULL, 0);
      return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(kBufferBytes)));
    });
  }

  bool same = ours.crc == zlib.crc;
  for (const Candidate& c : paths) same = same && (!c.available || c.timing.crc == zlib.crc);
  if (!same) {
    std::printf("MISMATCH: zlib %08X, Crc32Update %08X", zlib.crc, ours.crc);
    for (const Candidate& c : paths)
      if (c.available) std::printf(", %s %08X", c.name, c.timing.crc);
    std::printf("\n");
    return 1;
  }

  const double zlibRate = MegabytesPerSecond(zlib);
  std::printf("CRC-32 over %zu MiB, best of %d runs (MB = 10^6 bytes), CRC %08X\n",
              kBufferBytes >> 20, kRuns, zlib.crc);
  std::printf("  %-22s %9.1f MB/s\n", "zlib crc32", zlibRate);
  for (const Candidate& c : paths) {
    if (c.available)
      std::printf("  %-22s %9.1f MB/s  %.2f x zlib\n", c.name, MegabytesPerSecond(c.timing),
                  MegabytesPerSecond(c.timing) / zlibRate);
    else
      std::printf("  %-22s %9s        (not on this processor)\n", c.name, "-");
  }
  std::printf("  %-22s %9.1f MB/s\n", "Crc32Update", MegabytesPerSecond(ours));
  std::printf("ratio ours/zlib: %.2f\n", MegabytesPerSecond(ours) / zlibRate);
  return 0;
}
