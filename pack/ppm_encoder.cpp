/*
 * Codes bytes as symbols of an adaptive PPM model: literals as themselves, and runs, matches,
 * filters and end marks behind an escape symbol. BeginItem or BeginBlock writes a short header and
 * keeps or restarts the model; Encode, Witness and Filter may follow, and FinishItem or EndBlock
 * closes. history, heads and lastByte describe the bytes so far, for finding matches and runs. The
 * first failure sticks in failed and stops further coding until the next start. Save and Restore
 * copy the model and this state, but neither the coder nor the output.
 */
#include "pack/ppm_encoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace {

constexpr u32 kRunMin = kPpmRunMinLength, kRunMax = kPpmRunMinLength + 255;
// A run this long is cheaper as three escape symbols than as bytes the model
// already predicts well.
constexpr u32 kRunWorth = 64;
constexpr u32 kMatchMin = kPpmMatchMinLength, kMatchMax = kPpmMatchMinLength + 255;
// A copy of up to kMatchMax bytes from this far stays clear of the bytes of
// the decoder's window not yet written out.
constexpr u32 kMatchMaxDistance = kLzWindowSize - 512;
constexpr u32 kHashBits = 18;

// Orders up to 16 are kept exactly, higher ones in steps of three: 16 gives 15, 17 to 19 give 16,
// and 20 gives 17.
u32 OrderCode(u32 order) {
  if (order <= 16) return order - 1;
  return 15 + (order - 16 + 2) / 3;
}

u32 Hash4(const u8* p) {
  u32 v = static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
          static_cast<u32>(p[3]) << 24;
  // The multiplication wraps, and its top 18 bits index heads.
  return (v * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

PpmEncoder::PpmEncoder() = default;
PpmEncoder::~PpmEncoder() = default;

bool PpmEncoder::Code(int symbol) {
  if (failed) return false;
  // The core returns the symbol it coded, so any other value means that coding failed.
  if (core.CodeSymbol(coder, symbol) != symbol) failed = true;
  return !failed;
}

bool PpmEncoder::Literal(u8 byte) {
  // A data byte equal to the escape symbol takes two symbols, or it would be read as the start of
  // a command.
  if (byte == escapeSymbol) return Code(escapeSymbol) && Code(kPpmEscLiteral);
  return Code(byte);
}

bool PpmEncoder::BeginItem(const PpmOptions& options, const u8* sample, size_t sampleSize,
                           std::vector<u8>& out) {
  return Start(options, sample, sampleSize, out, true);
}

bool PpmEncoder::BeginBlock(const PpmOptions& options, const u8* sample, size_t sampleSize,
                            std::vector<u8>& out) {
  return Start(options, sample, sampleSize, out, false);
}

bool PpmEncoder::Start(const PpmOptions& options, const u8* sample, size_t sampleSize,
                       std::vector<u8>& out, bool newItem) {
  PpmOptions want = options;
  want.order = std::clamp<u32>(want.order, kPpmMinOrder, kPpmMaxOrder);
  want.memoryMiB = std::clamp<u32>(want.memoryMiB, 1, 256);
  const u32 code = OrderCode(want.order);
  // The order goes through its code and back, so the model runs with the order the header can
  // express and not with the one asked for.
  want.order = PpmOrderFromCode(code);
  const bool reset = !started || want.order != current.order || want.memoryMiB != current.memoryMiB;
  current = want;

  // The rarest byte costs least when it has to be doubled.
  int escape = escapeSymbol;
  if (sampleSize > 0) {
    size_t counts[256] = {};
    for (size_t i = 0; i < sampleSize; i++) counts[sample[i]]++;
    escape = static_cast<int>(std::min_element(counts, counts + 256) - counts);
    // On a tie the current escape symbol stays, which saves the flag and the extra byte.
    if (counts[escape] == counts[escapeSymbol]) escape = escapeSymbol;
  }
  u8 flags = kPpmFlagMark | static_cast<u8>(code);
  if (reset) flags |= kPpmFlagReset;
  if (escape != escapeSymbol) flags |= kPpmFlagEscape;
  out.push_back(flags);
  // Storing one less lets 1 to 256 MiB fit a byte.
  if (reset) out.push_back(static_cast<u8>(want.memoryMiB - 1));
  if (escape != escapeSymbol) out.push_back(static_cast<u8>(escape));
  escapeSymbol = escape;

  if (reset) {
    core.memory.Reserve(want.memoryMiB);
    core.StartModel(want.order);
  }
  started = true;
  failed = !core.Ready();
  coder.Start(out);
  // heads holds positions in history, so both are cleared together. A further block of the same
  // item keeps them, and its matches can reach back into earlier blocks.
  if (newItem || !options.matches) {
    history.clear();
    heads.assign(options.matches ? size_t{1} << kHashBits : 0, 0);
  }
  if (newItem) lastByte = -1;
  return !failed;
}

bool PpmEncoder::Encode(const u8* data, size_t size, std::vector<u8>& out) {
  coder.out = &out;
  for (size_t i = 0; i < size && !failed;) {
    if (current.runs && lastByte >= 0) {
      size_t n = 0;
      while (i + n < size && n < kRunMax && data[i + n] == lastByte) n++;
      // A run repeats lastByte, which therefore stays as it is. Its length fits one symbol, as
      // kRunMax is kRunMin + 255.
      if (n >= kRunWorth && n >= kRunMin) {
        Code(escapeSymbol) && Code(kPpmEscRun) && Code(static_cast<int>(n - kRunMin));
        if (current.matches) history.insert(history.end(), data + i, data + i + n);
        i += n;
        continue;
      }
    }
    if (current.matches && i + 4 <= size) {
      const size_t at = history.size();
      const u32 h = Hash4(data + i);
      const u32 candidate = heads[h];
      // Positions are stored one higher, so 0 means an empty slot. A newer position replaces the
      // older one, and bytes inside a run or match are not entered.
      heads[h] = static_cast<u32>(at + 1);
      // The lower limit keeps the subtraction of the bias below from wrapping.
      if (candidate != 0 && at - (candidate - 1) <= kMatchMaxDistance &&
          at - (candidate - 1) >= kPpmMatchDistanceBias) {
        const size_t from = candidate - 1;
        size_t n = 0;
        // The source may run into the bytes being matched, as the copy does.
        while (i + n < size && n < kMatchMax) {
          const size_t src = from + n;
          // history ends at position at, so the source continues in data: at distance 40, byte 40
          // of the match is compared with data[i].
          const u8 b = src < at ? history[src] : data[i + (src - at)];
          if (b != data[i + n]) break;
          n++;
        }
        if (n >= kMatchMin) {
          const u32 distance = static_cast<u32>(at - from) - kPpmMatchDistanceBias;
          // The distance goes out as three symbols, high byte first, so 0x012345 becomes 01, 23,
          // 45. The chain stops at the first failure, and the loop condition then ends the loop.
          Code(escapeSymbol) && Code(kPpmEscMatch) &&
              Code(static_cast<int>(distance >> 16 & 0xFF)) &&
              Code(static_cast<int>(distance >> 8 & 0xFF)) &&
              Code(static_cast<int>(distance & 0xFF)) && Code(static_cast<int>(n - kMatchMin));
          history.insert(history.end(), data + i, data + i + n);
          lastByte = data[i + n - 1];
          i += n;
          continue;
        }
      }
    }
    Literal(data[i]);
    if (current.matches) history.push_back(data[i]);
    lastByte = data[i];
    i++;
  }
  return !failed;
}

bool PpmEncoder::FinishItem(std::vector<u8>& out) {
  coder.out = &out;
  Code(escapeSymbol) && Code(kPpmEscEnd);
  coder.Flush();
  history.clear();
  // After a failure the model's state is of no use, so the next start has to reset it.
  if (failed) started = false;
  return !failed;
}

// history and lastByte stay, for the next block of the item.
bool PpmEncoder::EndBlock(std::vector<u8>& out) {
  coder.out = &out;
  Code(escapeSymbol) && Code(kPpmEscNewTables);
  coder.Flush();
  return !failed;
}

void PpmEncoder::Witness(const u8* data, size_t size) {
  if (size == 0) return;
  // Positions of these bytes are not hashed: matches start in coded bytes
  // only, but may reach back over these.
  if (current.matches) history.insert(history.end(), data, data + size);
  // The next run is measured against these bytes, although they were not coded here.
  lastByte = data[size - 1];
}

bool PpmEncoder::Filter(const std::vector<u8>& block, std::vector<u8>& out) {
  coder.out = &out;
  if (!(Code(escapeSymbol) && Code(kPpmEscFilter))) return false;
  // The bytes go as bare symbols, without the escaping Literal does.
  for (u8 b : block)
    if (!Code(b)) return false;
  return true;
}

bool PpmEncoder::EncodeItem(const u8* data, size_t size, const PpmOptions& options,
                            std::vector<u8>& out) {
  bool ok = BeginItem(options, data, size, out);
  ok = ok && Encode(data, size, out);
  // FinishItem comes first in the condition so that it runs even after a failure, flushing the
  // coder and clearing history.
  return FinishItem(out) && ok;
}

namespace {
// The model's fields after its heap, as bytes (PpmCore is standard-layout).
constexpr usize kFieldsAt = offsetof(PpmCore, curCtx);
// Everything from curCtx to the end is copied as raw bytes; a member placed before it needs its
// own handling in Save and Restore.
constexpr usize kFieldsSize = sizeof(PpmCore) - kFieldsAt;
// The pool size is rounded down to whole units of 12 bytes and one unit is added: 100 gives 96 +
// 12 = 108.
usize HeapBytes(const PpmMemory& m) { return m.poolSize ? (m.poolSize / 12) * 12 + 12 : 0; }
}  // namespace

std::unique_ptr<PpmEncoder::Snapshot> PpmEncoder::Save() const {
  auto s = std::make_unique<Snapshot>();
  s->started = started, s->escapeSymbol = escapeSymbol, s->failed = failed;
  s->current = current, s->lastByte = lastByte, s->history = history, s->heads = heads;
  const u8* c = reinterpret_cast<const u8*>(&core);
  s->fields.assign(c + kFieldsAt, c + kFieldsAt + kFieldsSize);
  const PpmMemory& m = core.memory;
  s->poolSize = m.poolSize, s->poolLimit = m.poolLimit, s->symbolTop = m.symbolTop;
  s->unitAreaBase = m.unitAreaBase, s->symbolLimit = m.symbolLimit;
  s->gapLow = m.gapLow, s->gapHigh = m.gapHigh, s->mergeCountdown = m.mergeCountdown;
  std::memcpy(s->bins, m.bins, sizeof m.bins);
  std::memcpy(s->binUnits, m.binUnits, sizeof m.binUnits);
  std::memcpy(s->unitsBin, m.unitsBin, sizeof m.unitsBin);
  // The bytes between gapLow and gapHigh are left out, which keeps the snapshot smaller than the
  // heap; Restore leaves that stretch as it finds it.
  if (m.poolSize) {
    s->below.assign(m.poolBase, m.poolBase + m.gapLow);
    s->above.assign(m.poolBase + m.gapHigh, m.poolBase + HeapBytes(m));
  }
  return s;
}

void PpmEncoder::Restore(const Snapshot& s) {
  started = s.started, escapeSymbol = s.escapeSymbol, failed = s.failed;
  current = s.current, lastByte = s.lastByte, history = s.history, heads = s.heads;
  PpmMemory& m = core.memory;
  if (s.poolSize != m.poolSize) {
    // The heap went away or changed size: without it the model is gone.
    started = false;
    return;
  }
  std::memcpy(reinterpret_cast<u8*>(&core) + kFieldsAt, s.fields.data(), kFieldsSize);
  m.poolLimit = s.poolLimit, m.symbolTop = s.symbolTop, m.unitAreaBase = s.unitAreaBase;
  m.symbolLimit = s.symbolLimit, m.gapLow = s.gapLow, m.gapHigh = s.gapHigh;
  m.mergeCountdown = s.mergeCountdown;
  std::memcpy(m.bins, s.bins, sizeof m.bins);
  std::memcpy(m.binUnits, s.binUnits, sizeof m.binUnits);
  std::memcpy(m.unitsBin, s.unitsBin, sizeof m.unitsBin);
  if (m.poolSize) {
    std::memcpy(m.poolBase, s.below.data(), s.below.size());
    std::memcpy(m.poolBase + s.gapHigh, s.above.data(), s.above.size());
  }
}

bool EncodePpmItem(const u8* data, size_t size, u32 order, u32 memoryMiB, std::vector<u8>& out) {
  // A new encoder has no earlier model, so the item's header always carries the reset.
  auto encoder = std::make_unique<PpmEncoder>();
  PpmOptions options;
  options.order = order;
  options.memoryMiB = memoryMiB;
  return encoder->EncodeItem(data, size, options, out);
}
