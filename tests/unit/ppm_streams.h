// The decoder side of the PPM tests: a PpmModel fed from a whole packed
// stream, and one PPM item read as the LZ decoder's loop reads it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

#include "unpack/bit_reader.h"
#include "unpack/ppm_model.h"

namespace ppm_streams {

using Bytes = std::vector<u8>;

// A BitReader over a whole stream in memory, refilling itself as the LZ
// decoder's reader does.
class StreamInput {
 public:
  explicit StreamInput(const Bytes& s)
      : size(s.size()), bytes{s.data(), s.size()}, reader(bytes.Source()) {
    reader.Refill();
  }
  BitReader& Reader() { return reader; }
  // Bytes of the stream read so far.
  size_t Consumed() const {
    const i64 unread = static_cast<i64>(bytes.left) + reader.dataEnd - reader.bytePos;
    return static_cast<size_t>(static_cast<i64>(size) - unread);
  }

 private:
  const size_t size;
  MemoryBytes bytes;
  BitReader reader;
};

// One PPM item read as the LZ decoder's loop reads it: literals, the escaped
// escape symbol, runs, matches and the end code. Stops at the first -1 or
// after limit bytes.
struct DecodeResult {
  bool started = false;
  bool ended = false;  // the end code came
  Bytes out;
};

inline DecodeResult DecodeItem(PpmModel& model, StreamInput& input, int& escape, size_t limit) {
  DecodeResult r;
  r.started = model.StartBlock(input.Reader(), &escape);
  if (!r.started) return r;
  auto next = [&] { return model.DecodeSymbol(); };
  while (r.out.size() < limit) {
    const int c = next();
    if (c < 0) break;
    if (c != escape) {
      r.out.push_back(static_cast<u8>(c));
      continue;
    }
    const int x = next();
    if (x < 0) break;
    if (x == 2) {
      r.ended = true;
      break;
    }
    if (x == 0 || x == 3) break;  // table and filter blocks are the LZ decoder's
    size_t length, distance;
    if (x == 4) {
      const int d2 = next(), d1 = next(), d0 = next(), n = next();
      if (d2 < 0 || d1 < 0 || d0 < 0 || n < 0) break;
      distance =
          (static_cast<size_t>(d2) << 16 | static_cast<size_t>(d1) << 8 | static_cast<size_t>(d0)) +
          2;
      length = static_cast<size_t>(n) + 32;
    } else if (x == 5) {
      const int n = next();
      if (n < 0) break;
      distance = 1;
      length = static_cast<size_t>(n) + 4;
    } else {
      r.out.push_back(static_cast<u8>(escape));
      continue;
    }
    if (distance > r.out.size()) break;
    for (size_t k = 0; k < length; k++) r.out.push_back(r.out[r.out.size() - distance]);
  }
  return r;
}

}  // namespace ppm_streams
