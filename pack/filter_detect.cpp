#include "pack/filter_detect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Fields of little-endian headers; 0 past the end of the data.
u64 Le(std::span<const u8> d, u64 at, u32 bytes) {
  if (at > d.size() || d.size() - at < bytes) return 0;
  u64 v = 0;
  for (u32 i = 0; i < bytes; i++) v |= static_cast<u64>(d[at + i]) << 8 * i;
  return v;
}
u32 Le16(std::span<const u8> d, u64 at) { return static_cast<u32>(Le(d, at, 2)); }
u32 Le32(std::span<const u8> d, u64 at) { return static_cast<u32>(Le(d, at, 4)); }
u64 Le64(std::span<const u8> d, u64 at) { return Le(d, at, 8); }

bool Starts(std::span<const u8> d, const char* magic, u64 at = 0) {
  for (u64 i = 0; magic[i]; i++)
    if (at + i >= d.size() || d[at + i] != static_cast<u8>(magic[i])) return false;
  return true;
}

// Stretches shorter than this are not worth a filter block.
constexpr u64 kMinStretch = 256;
// Content scans and record trials look at blocks of this size.
constexpr u64 kScanBlock = 0x10000;
// Entries of a section table or chunks of a file read at most: data that
// only looks like a header costs little, however many it holds.
constexpr u32 kMaxTableEntries = 1024;

// E8/E9 whose 32-bit displacement reaches less than 16 MiB either way
// (its top byte 0x00 or 0xFF): what x86 calls and jumps look like. Random
// bytes have about one in 128 such; code nearly all.
struct CallCounts {
  u64 e8 = 0, e8Hits = 0, e9 = 0, e9Hits = 0;
};

CallCounts CountCalls(std::span<const u8> d, u64 from, u64 to) {
  CallCounts c;
  to = std::min<u64>(to, d.size() >= 5 ? d.size() - 4 : 0);
  for (u64 i = from; i < to; i++) {
    const u8 b = d[i];
    if (b != 0xE8 && b != 0xE9) continue;
    const u8 top = d[i + 4];
    const bool hit = top == 0 || top == 0xFF;
    if (b == 0xE8)
      c.e8++, c.e8Hits += hit;
    else
      c.e9++, c.e9Hits += hit;
  }
  return c;
}

VmStandardFilter X86Kind(const CallCounts& c) {
  return c.e9Hits > 0 && 2 * c.e9Hits >= c.e9 ? kVmCallJumpAddr : kVmCallAddr;
}

void AddRegion(std::vector<FilterRegion>& out, std::span<const u8> d, u64 start, u64 length,
               VmStandardFilter kind) {
  if (start >= d.size() || length == 0) return;
  length = std::min<u64>(length, d.size() - start);
  if (kind == kVmCallAddr) kind = X86Kind(CountCalls(d, start, start + length));
  out.push_back({start, length, kind, 0, 0, 16});
}

enum class Machine { kNone, kX86, kIa64 };

// PE: sections with the code flag (IMAGE_SCN_CNT_CODE) or executable ones.
bool FindPeCode(std::span<const u8> d, std::vector<FilterRegion>& out) {
  if (!Starts(d, "MZ")) return false;
  const u64 pe = Le32(d, 0x3C);
  if (!Starts(d, "PE\0", pe) || Le16(d, pe + 2) != 0) return false;
  const u32 machine = Le16(d, pe + 4);
  const Machine m = machine == 0x14C || machine == 0x8664 ? Machine::kX86
                    : machine == 0x200                    ? Machine::kIa64
                                                          : Machine::kNone;
  if (m == Machine::kNone) return true;  // an image, but not code we filter
  const u32 sections = std::min<u32>(Le16(d, pe + 6), kMaxTableEntries);
  const u64 table = pe + 24 + Le16(d, pe + 20);
  for (u32 s = 0; s < sections; s++) {
    const u64 h = table + 40 * u64{s};
    if (h + 40 > d.size()) break;
    const u32 flags = Le32(d, h + 36);
    if (!(flags & 0x20) && !(flags & 0x20000000)) continue;
    AddRegion(out, d, Le32(d, h + 20), Le32(d, h + 16),
              m == Machine::kX86 ? kVmCallAddr : kVmIa64Branch);
  }
  return true;
}

// ELF: sections with SHF_EXECINSTR that occupy file bytes.
bool FindElfCode(std::span<const u8> d, std::vector<FilterRegion>& out) {
  if (!Starts(d,
              "\x7F"
              "ELF") ||
      d.size() < 64 || d[5] != 1)
    return false;
  const bool wide = d[4] == 2;
  const u32 machine = Le16(d, 18);
  const Machine m = machine == 3 || machine == 62 ? Machine::kX86
                    : machine == 50               ? Machine::kIa64
                                                  : Machine::kNone;
  if (m == Machine::kNone) return true;
  const u64 table = wide ? Le64(d, 40) : Le32(d, 32);
  const u32 entry = Le16(d, wide ? 58 : 46);
  const u32 count = std::min<u32>(Le16(d, wide ? 60 : 48), kMaxTableEntries);
  const VmStandardFilter kind = m == Machine::kX86 ? kVmCallAddr : kVmIa64Branch;
  const usize before = out.size();
  if (entry >= (wide ? 64u : 40u)) {
    for (u32 s = 0; s < count; s++) {
      const u64 h = table + u64{entry} * s;
      if (h > d.size() || d.size() - h < entry) break;
      if (Le32(d, h + 4) == 8) continue;  // SHT_NOBITS
      const u64 flags = wide ? Le64(d, h + 8) : Le32(d, h + 8);
      if (!(flags & 4)) continue;
      const u64 offset = wide ? Le64(d, h + 24) : Le32(d, h + 16);
      const u64 size = wide ? Le64(d, h + 32) : Le32(d, h + 20);
      AddRegion(out, d, offset, size, kind);
    }
  }
  if (out.size() != before) return true;
  // The section table sits at the end of the file, gone when the file is
  // cut short (or stripped of it); the program headers at its start still
  // name the executable segments.
  const u64 phTable = wide ? Le64(d, 32) : Le32(d, 28);
  const u32 phEntry = Le16(d, wide ? 54 : 42);
  const u32 phCount = std::min<u32>(Le16(d, wide ? 56 : 44), kMaxTableEntries);
  if (phEntry < (wide ? 56u : 32u)) return true;
  for (u32 s = 0; s < phCount; s++) {
    const u64 h = phTable + u64{phEntry} * s;
    if (h > d.size() || d.size() - h < phEntry) break;
    const u32 flags = Le32(d, h + (wide ? 4 : 24));
    if (Le32(d, h) != 1 || !(flags & 1)) continue;  // PT_LOAD with PF_X
    const u64 offset = wide ? Le64(d, h + 8) : Le32(d, h + 4);
    const u64 size = wide ? Le64(d, h + 32) : Le32(d, h + 16);
    AddRegion(out, d, offset, size, kind);
  }
  return true;
}

// Splits a region into filter jobs of at most `chunk` bytes each.
void Split(std::vector<FilterPlan>& plans, const FilterRegion& r, u64 chunk) {
  for (u64 at = r.start; at < r.start + r.length; at += chunk) {
    const u64 length = std::min(chunk, r.start + r.length - at);
    if (length < kMinStretch) break;
    const bool addresses = r.kind == kVmCallAddr || r.kind == kVmCallJumpAddr;
    if (addresses && at + length > kCallFilterOffsetLimit) break;
    plans.push_back({at, static_cast<u32>(length), r.kind, r.r0, r.r1});
  }
}

// Largest multiple of unit below the limit.
u64 Fit(u32 limit, u64 unit) { return (limit - 1) / unit * unit; }

}  // namespace

double ByteEntropyBits(std::span<const u8> data) {
  std::array<u64, 256> count{};
  for (u8 b : data) count[b]++;
  double bits = 0;
  const double n = static_cast<double>(data.size());
  for (u64 c : count)
    if (c) bits += static_cast<double>(c) * std::log2(n / static_cast<double>(c));
  return bits;
}

std::vector<FilterRegion> FindExecutableCode(std::span<const u8> data) {
  std::vector<FilterRegion> out;
  if (FindPeCode(data, out) || FindElfCode(data, out)) return out;
  // Raw x86: blocks with a near call every 256 bytes or more, and most E8
  // near ones. Compiled code has about ten per 256 bytes, random bytes one
  // in 32 KiB, text hardly an E8 at all.
  for (u64 at = 0; at < data.size(); at += kScanBlock) {
    const u64 length = std::min<u64>(kScanBlock, data.size() - at);
    const CallCounts c = CountCalls(data, at, at + length);
    if (c.e8Hits < std::max<u64>(4, length / 256) || 2 * c.e8Hits < c.e8) continue;
    if (!out.empty() && out.back().start + out.back().length == at)
      out.back().length += length;
    else
      out.push_back({at, length, kVmCallAddr, 0, 0, 16});
  }
  for (FilterRegion& r : out) r.kind = X86Kind(CountCalls(data, r.start, r.start + r.length));
  return out;
}

std::optional<Bitmap24> FindBitmap24(std::span<const u8> data) {
  if (!Starts(data, "BM") || data.size() < 54) return std::nullopt;
  const u64 pixels = Le32(data, 10);
  const u32 header = Le32(data, 14);
  const i32 width = static_cast<i32>(Le32(data, 18));
  const i32 height = static_cast<i32>(Le32(data, 22));
  if (header < 40 || Le16(data, 26) != 1 || Le16(data, 28) != 24 || Le32(data, 30) != 0)
    return std::nullopt;
  if (width <= 0 || width > 0x1000000 || height == 0 || height == INT32_MIN) return std::nullopt;
  if (pixels < 14 + u64{header} || pixels >= data.size()) return std::nullopt;
  const u32 rowBytes = (static_cast<u32>(width) * 3 + 3) & ~3u;
  const u64 rows = std::min<u64>(static_cast<u64>(std::abs(static_cast<i64>(height))),
                                 (data.size() - pixels) / rowBytes);
  if (rows == 0) return std::nullopt;
  return Bitmap24{pixels, rows * rowBytes, static_cast<u32>(width), rowBytes};
}

std::optional<PcmWave> FindPcmWave(std::span<const u8> data) {
  if (!Starts(data, "RIFF") || !Starts(data, "WAVE", 8)) return std::nullopt;
  std::optional<PcmWave> wave;
  bool pcm = false;
  u32 chunks = 0;
  for (u64 at = 12; at + 8 <= data.size() && chunks++ < kMaxTableEntries;) {
    const u64 size = Le32(data, at + 4);
    const u64 body = at + 8;
    if (Starts(data, "fmt ", at) && size >= 16) {
      const u32 format = Le16(data, body);
      // WAVE_FORMAT_EXTENSIBLE names its format by a GUID whose first two
      // bytes are the plain format number.
      const u32 real = format == 0xFFFE && size >= 40 ? Le16(data, body + 24) : format;
      pcm = real == 1;
      wave = PcmWave{0, 0, Le16(data, body + 2), Le16(data, body + 14), Le16(data, body + 12)};
    } else if (Starts(data, "data", at) && wave && pcm) {
      if (wave->channels == 0 || wave->blockAlign == 0 || wave->bitsPerSample == 0)
        return std::nullopt;
      if (wave->blockAlign != wave->channels * ((wave->bitsPerSample + 7) / 8)) return std::nullopt;
      const u64 present = std::min<u64>(size, data.size() - body);
      wave->dataStart = body;
      wave->dataLength = present / wave->blockAlign * wave->blockAlign;
      return wave->dataLength ? wave : std::nullopt;
    }
    at = body + size + (size & 1);  // chunks are padded to even sizes
  }
  return std::nullopt;
}

namespace {

u32 BestRecordWidth(std::span<const u8> block) {
  const u64 n = block.size();
  double best = ByteEntropyBits(block) * 0.75;
  u32 width = 0;
  std::array<u32, 256> count{};
  for (u32 c = 1; c <= 32 && c < n; c++) {
    count.fill(0);
    for (u64 i = 0; i < c; i++) count[static_cast<u8>(-block[i])]++;
    for (u64 i = c; i < n; i++) count[static_cast<u8>(block[i - c] - block[i])]++;
    double bits = 0;
    for (u32 k : count)
      if (k) bits += k * std::log2(static_cast<double>(n) / k);
    if (bits < best) best = bits, width = c;
  }
  return width;
}

}  // namespace

u32 FindRecordWidth(std::span<const u8> block) {
  // Most blocks (code, text, packed data) are turned down by their first
  // bytes, at a fraction of the cost.
  constexpr u64 kScreen = 0x1000;
  if (block.size() > 2 * kScreen && !BestRecordWidth(block.first(kScreen))) return 0;
  return BestRecordWidth(block);
}

std::optional<Bitmap24> FindDib24(std::span<const u8> data) {
  if (Le32(data, 0) != 40 || Le16(data, 12) != 1 || Le16(data, 14) != 24 || Le32(data, 16) != 0)
    return std::nullopt;
  const i32 width = static_cast<i32>(Le32(data, 4));
  const i32 height = static_cast<i32>(Le32(data, 8));
  const u32 colours = Le32(data, 32);
  if (width <= 0 || width > 0x10000 || height == 0 || height < -0x10000 || height > 0x10000 ||
      colours > 256)
    return std::nullopt;
  const u64 pixels = 40 + 4 * u64{colours};
  if (pixels >= data.size()) return std::nullopt;
  const u32 rowBytes = (static_cast<u32>(width) * 3 + 3) & ~3u;
  u64 rows = static_cast<u64>(std::abs(height));
  if (height == 2 * width) rows /= 2;  // an icon's colour rows
  rows = std::min<u64>(rows, (data.size() - pixels) / rowBytes);
  if (rows == 0) return std::nullopt;
  return Bitmap24{pixels, rows * rowBytes, static_cast<u32>(width), rowBytes};
}

namespace {

// What looking for headers may cost over an item, in proportion to its
// size: headers whose tables are read, and bytes of pictures transformed
// to choose their width register.
struct HeaderBudget {
  u64 headers, pictureBytes;
};

// Pixels from `at` on, with the reading of the width register that the
// first job's order-0 entropy favours: the predictor's "up" byte right
// above (rowBytes + 3), or one pixel to the right of it (rowBytes, whose
// "up-left" is right above). The first when the budget is spent.
void AddPicture(std::vector<FilterRegion>& out, std::span<const u8> d, u64 at, const Bitmap24& bmp,
                HeaderBudget& budget) {
  if (bmp.rowBytes % 3 || 2 * u64{bmp.rowBytes} >= kVmCopyFilterLimit) return;
  const u64 sample = std::min<u64>(bmp.pixelLength, Fit(kVmCopyFilterLimit, bmp.rowBytes));
  u32 width = bmp.rowBytes + 3;
  if (bmp.rowBytes > 3 && sample <= budget.pictureBytes) {
    budget.pictureBytes -= sample;
    const auto pixels = d.subspan(at + bmp.pixelStart, sample);
    if (ByteEntropyBits(ForwardRgbPredict(pixels, bmp.rowBytes, 0)) <
        ByteEntropyBits(ForwardRgbPredict(pixels, width, 0)))
      width = bmp.rowBytes;
  }
  out.push_back({at + bmp.pixelStart, bmp.pixelLength, kVmRgbPredict, width, 0, bmp.rowBytes});
}

// Regions that headers found at `at` describe. True when a table or a
// chunk list was read, which the budget counts; pictures count their bytes.
bool FindHeadersAt(std::span<const u8> d, u64 at, std::vector<FilterRegion>& out,
                   HeaderBudget& budget) {
  const std::span<const u8> rest = d.subspan(at);
  const usize before = out.size();
  switch (d[at]) {
    case 'B':
      if (const auto bmp = FindBitmap24(rest)) AddPicture(out, d, at, *bmp, budget);
      return false;
    case 40:
      if (const auto dib = FindDib24(rest)) AddPicture(out, d, at, *dib, budget);
      return false;
    case 'R':
      if (!Starts(rest, "RIFF") || !Starts(rest, "WAVE", 8)) return false;
      if (const auto wave = FindPcmWave(rest); wave && wave->blockAlign <= 32)
        out.push_back({at + wave->dataStart, wave->dataLength, kVmAudioPredict, wave->blockAlign, 0,
                       wave->blockAlign});
      return true;
    case 'M':
      if (!FindPeCode(rest, out)) return false;
      break;
    case 0x7F:
      if (!FindElfCode(rest, out)) return false;
      break;
    default:
      return false;
  }
  for (usize i = before; i < out.size(); i++) out[i].start += at;
  return true;
}

}  // namespace

std::vector<FilterRegion> FindFilterRegions(std::span<const u8> data) {
  std::vector<FilterRegion> found;
  static constexpr auto kLeads = [] {
    std::array<bool, 256> lead{};
    for (u8 b : {u8{'B'}, u8{40}, u8{'R'}, u8{'M'}, u8{0x7F}}) lead[b] = true;
    return lead;
  }();
  HeaderBudget budget{64 + data.size() / 1024, (u64{1} << 20) + data.size()};
  for (u64 at = 0; at + 4 <= data.size() && budget.headers; at++)
    if (kLeads[data[at]] && FindHeadersAt(data, at, found, budget)) budget.headers--;
  std::stable_sort(found.begin(), found.end(),
                   [](const FilterRegion& a, const FilterRegion& b) { return a.start < b.start; });

  std::vector<FilterRegion> out;
  u64 claimed = 0;
  // Raw x86 and records in the gap [from, to) before the next header region.
  auto scanGap = [&](u64 from, u64 to) {
    for (u64 at = from; at < to; at += kScanBlock) {
      const u64 length = std::min<u64>(kScanBlock, to - at);
      if (length < kMinStretch) break;
      FilterRegion* last =
          out.empty() || out.back().start + out.back().length != at ? nullptr : &out.back();
      const CallCounts c = CountCalls(data, at, at + length);
      // Compiled code has about ten near calls per 256 bytes, random bytes
      // one in 32 KiB, text hardly an E8 at all.
      if (c.e8Hits >= std::max<u64>(4, length / 256) && 2 * c.e8Hits >= c.e8) {
        if (last && last->kind == kVmCallAddr)
          last->length += length;
        else
          out.push_back({at, length, kVmCallAddr, 0, 0, 16, true});
        continue;
      }
      // The trials look at the first quarter of each block, which keeps
      // them near 8 operations a byte.
      const u32 w = FindRecordWidth(data.subspan(at, std::min<u64>(length, kScanBlock / 4)));
      if (!w) continue;
      if (last && last->kind == kVmByteDelta && last->r0 == w)
        last->length += length;
      else
        out.push_back({at, length, kVmByteDelta, w, 0, w, true});
    }
  };
  for (FilterRegion r : found) {
    if (r.start < claimed) {
      if (r.start + r.length <= claimed) continue;
      r.length -= claimed - r.start;
      r.start = claimed;
    }
    scanGap(claimed, r.start);
    out.push_back(r);
    claimed = r.start + r.length;
  }
  scanGap(claimed, data.size());
  for (FilterRegion& r : out)
    if (r.kind == kVmCallAddr || r.kind == kVmCallJumpAddr)
      r.kind = X86Kind(CountCalls(data, r.start, r.start + r.length));
  return out;
}

std::vector<FilterPlan> SplitRegions(const std::vector<FilterRegion>& regions, u64 piece) {
  std::vector<FilterPlan> plans;
  for (const FilterRegion& r : regions) {
    const bool inPlace =
        r.kind == kVmCallAddr || r.kind == kVmCallJumpAddr || r.kind == kVmIa64Branch;
    const u64 most = Fit(inPlace ? kVmAddrFilterLimit : kVmCopyFilterLimit, r.unit);
    Split(plans, r, std::min(most, std::max<u64>(r.unit, piece / r.unit * r.unit)));
  }
  return plans;
}
