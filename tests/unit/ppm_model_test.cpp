// The PPM model end to end: pack/'s encoder writes a block, the engine's
// PpmModel reads it back over a BitReader, with the escape sequences of a
// PPM block interpreted as the LZ decoder does. Also the block parameters,
// model restarts when the heap runs out, solid continuation, and damaged
// input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pack/ppm_encoder.h"
#include "ppm_streams.h"
#include "unpack/bit_reader.h"
#include "unpack/ppm_model.h"

namespace {

using Bytes = std::vector<u8>;
using ppm_streams::DecodeItem;
using ppm_streams::DecodeResult;
using ppm_streams::StreamInput;

// Deterministic data of several kinds ------------------------------------

struct Rng {
  u32 state;
  u32 Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

Bytes Text(size_t size, u32 seed) {
  static const char* kWords[] = {
      "the",   "of",     "and",    "archive", "a",       "to",    "in",      "file", "is",
      "that",  "model",  "for",    "it",      "as",      "with",  "context", "be",   "on",
      "not",   "this",   "by",     "symbol",  "from",    "order", "memory",  "at",   "or",
      "which", "window", "stream", "block",   "decoder", "each",  "when",    "heap", "are"};
  Rng r{seed};
  std::string s;
  while (s.size() < size) {
    const u32 n = 4 + r.Next() % 14;
    for (u32 k = 0; k < n; k++) {
      std::string w = kWords[r.Next() % std::size(kWords)];
      if (k == 0) w[0] = static_cast<char>(w[0] - 32);
      s += w;
      s += k + 1 < n ? (r.Next() % 11 == 0 ? ", " : " ") : ".";
    }
    s += r.Next() % 5 == 0 ? "\n\n" : " ";
  }
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

Bytes Logs(size_t size, u32 seed) {
  Rng r{seed};
  static const char* kLevels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  static const char* kWhat[] = {"connection accepted",      "request served", "cache miss",
                                "timeout waiting for peer", "retrying",       "session closed"};
  std::string s;
  char line[200];
  u32 t = 1700000000;
  while (s.size() < size) {
    t += r.Next() % 3;
    std::snprintf(line, sizeof(line), "%u.%03u %s [worker-%u] 10.0.%u.%u:%u %s bytes=%u\n", t,
                  r.Next() % 1000, kLevels[r.Next() % 4], r.Next() % 8, r.Next() % 4,
                  r.Next() % 256, 1024 + r.Next() % 60000, kWhat[r.Next() % 6], r.Next() % 100000);
    s += line;
  }
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

// The project's own sources: real code, several hundred kilobytes.
Bytes SourceCode(size_t limit) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(TVX_SOURCE_DIR) / "src"))
    if (e.is_regular_file() && (e.path().extension() == ".cpp" || e.path().extension() == ".h"))
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  Bytes out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.size() >= limit) break;
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Machine code and tables: this test program's own image.
Bytes Executable(size_t limit) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  Bytes out(limit);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(limit));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

Bytes Random(size_t size, u32 seed) {
  Rng r{seed};
  Bytes out(size);
  for (auto& b : out) b = static_cast<u8>(r.Next());
  return out;
}

Bytes Encode(const Bytes& data, const PpmOptions& options) {
  PpmEncoder encoder;
  Bytes packed;
  EXPECT_TRUE(encoder.EncodeItem(data.data(), data.size(), options, packed));
  return packed;
}

PpmOptions Options(u32 order, u32 memory, bool runs = false, bool matches = false) {
  PpmOptions o;
  o.order = order;
  o.memoryMiB = memory;
  o.runs = runs;
  o.matches = matches;
  return o;
}

// Heaps of encoder and decoder after the same symbols: the same layout to
// the byte, which is what makes them run out at the same symbol.
void ExpectSameHeap(const PpmCore& a, const PpmCore& b) {
  ASSERT_EQ(a.memory.poolSize, b.memory.poolSize);
  EXPECT_EQ(a.memory.symbolTop, b.memory.symbolTop);
  EXPECT_EQ(a.memory.unitAreaBase, b.memory.unitAreaBase);
  EXPECT_EQ(a.memory.gapLow, b.memory.gapLow);
  EXPECT_EQ(a.memory.gapHigh, b.memory.gapHigh);
  EXPECT_EQ(a.curCtx, b.curCtx);
  EXPECT_EQ(0, std::memcmp(a.memory.poolBase, b.memory.poolBase, a.memory.poolLimit))
      << "heap contents differ";
}

// Round trips ---------------------------------------------------------------

struct RoundTrip {
  const char* name;
  Bytes (*data)();
  u32 order;
  u32 memory;
  bool runs;
  bool matches;
  double maxRatio;  // packed / input at most
};

const RoundTrip kRoundTrips[] = {
    {"text_order6", [] { return Text(400000, 1); }, 6, 16, false, false, 0.30},
    {"text_order2", [] { return Text(200000, 2); }, 2, 1, false, false, 0.45},
    {"text_order16", [] { return Text(200000, 3); }, 16, 8, false, false, 0.30},
    {"text_order64", [] { return Text(200000, 4); }, 64, 16, false, false, 0.30},
    {"source_order6", [] { return SourceCode(600000); }, 6, 16, false, false, 0.35},
    {"source_order8_matches", [] { return SourceCode(600000); }, 8, 4, true, true, 0.35},
    {"logs_order5", [] { return Logs(300000, 5); }, 5, 8, false, false, 0.40},
    {"executable_order4", [] { return Executable(400000); }, 4, 8, false, false, 0.80},
    {"random_order3", [] { return Random(100000, 6); }, 3, 1, false, false, 1.03},
    {"runs_and_matches",
     [] {
       Bytes b = Text(50000, 7);
       b.insert(b.end(), 3000, 'x');
       const Bytes copy(b.begin() + 1000, b.begin() + 21000);
       b.insert(b.end(), copy.begin(), copy.end());
       b.insert(b.end(), 300, 0);
       return b;
     },
     6, 2, true, true, 0.30},
    {"every_byte_value",
     [] {
       Bytes b;
       for (int k = 0; k < 40; k++)
         for (int v = 0; v < 256; v++) b.push_back(static_cast<u8>(v * (k + 1)));
       return b;
     },
     4, 1, false, false, 1.0},
    {"one_byte", [] { return Bytes{'a'}; }, 6, 1, false, false, 20.0},
    {"empty", [] { return Bytes{}; }, 6, 1, false, false, 1e9},
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class PpmRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(PpmRoundTrip, DecodesWhatWasEncoded) {
  const RoundTrip& c = GetParam();
  const Bytes data = c.data();
  PpmEncoder encoder;
  Bytes packed;
  ASSERT_TRUE(encoder.EncodeItem(data.data(), data.size(),
                                 Options(c.order, c.memory, c.runs, c.matches), packed));
  if (!data.empty())
    EXPECT_LE(static_cast<double>(packed.size()), c.maxRatio * static_cast<double>(data.size()));

  auto model = std::make_unique<PpmModel>();
  StreamInput input(packed);
  int escape = 2;
  const DecodeResult r = DecodeItem(*model, input, escape, data.size() + 1);
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(r.ended);
  ASSERT_EQ(r.out.size(), data.size());
  EXPECT_TRUE(r.out == data) << "first difference at "
                             << (std::mismatch(r.out.begin(), r.out.end(), data.begin()).first -
                                 r.out.begin());
  EXPECT_EQ(input.Consumed(), packed.size()) << "the decoder reads exactly the encoder's bytes";
  ExpectSameHeap(encoder.core, model->core);
}

INSTANTIATE_TEST_SUITE_P(Data, PpmRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// A 1 MiB heap over several megabytes of text fills up again and again: the
// model restarts, merges free blocks and takes units from the text area,
// and the decoder does all of it at the same symbols as the encoder.
TEST(PpmExhaustion, RestartsAtTheSameSymbolsAsTheEncoder) {
  Bytes data = Text(1500000, 11);
  const Bytes more = Logs(1000000, 12), code = SourceCode(700000);
  data.insert(data.end(), more.begin(), more.end());
  data.insert(data.end(), code.begin(), code.end());

  PpmEncoder encoder;
  Bytes packed;
  ASSERT_TRUE(encoder.BeginItem(Options(8, 1), data.data(), data.size(), packed));
  // Fed byte by byte to watch the heap: a restart empties the text area.
  u32 restarts = 0, merges = 0, fromText = 0;
  u32 lastTop = 0;
  bool merged = false;
  for (size_t i = 0; i < data.size(); i++) {
    ASSERT_TRUE(encoder.Encode(&data[i], 1, packed));
    const PpmMemory& m = encoder.core.memory;
    if (m.symbolTop + 1 < lastTop) restarts++;
    if (m.unitAreaBase < m.poolSize - 7 * kPpmUnitSize * (m.poolSize / 8 / kPpmUnitSize))
      fromText++;
    if (m.mergeCountdown != 0 && !merged) merges++;
    merged = m.mergeCountdown != 0;
    lastTop = m.symbolTop;
  }
  ASSERT_TRUE(encoder.FinishItem(packed));
  EXPECT_GE(restarts, 2u);
  EXPECT_GE(merges, 2u);
  EXPECT_GT(fromText, 0u);

  auto model = std::make_unique<PpmModel>();
  StreamInput input(packed);
  int escape = 2;
  const DecodeResult r = DecodeItem(*model, input, escape, data.size() + 1);
  EXPECT_TRUE(r.ended);
  ASSERT_EQ(r.out.size(), data.size());
  EXPECT_TRUE(r.out == data);
  ExpectSameHeap(encoder.core, model->core);
}

// Solid set: the second and third items continue the model without a reset
// and are smaller for it; the decoder keeps its model across the items.
TEST(PpmSolid, ItemsContinueTheModel) {
  const Bytes items[] = {Text(60000, 21), Text(60000, 22), Logs(40000, 23)};
  PpmEncoder encoder;
  std::vector<Bytes> packed(3);
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE(encoder.EncodeItem(items[i].data(), items[i].size(), Options(6, 4), packed[i]));
  EXPECT_TRUE(packed[0][0] & kPpmFlagReset);
  EXPECT_FALSE(packed[1][0] & kPpmFlagReset);
  EXPECT_FALSE(packed[2][0] & kPpmFlagReset);
  EXPECT_LT(packed[1].size(), Encode(items[1], Options(6, 4)).size());

  auto model = std::make_unique<PpmModel>();
  int escape = 2;
  for (int i = 0; i < 3; i++) {
    StreamInput input(packed[i]);
    const DecodeResult r = DecodeItem(*model, input, escape, items[i].size() + 1);
    ASSERT_TRUE(r.started) << "item " << i;
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.out == items[i]) << "item " << i;
  }
  ExpectSameHeap(encoder.core, model->core);

  // Other parameters start afresh.
  Bytes reset;
  ASSERT_TRUE(encoder.EncodeItem(items[0].data(), items[0].size(), Options(4, 4), reset));
  EXPECT_TRUE(reset[0] & kPpmFlagReset);
}

// The packer's way: header, data in pieces, end, each into the buffer it is
// handed at the time. The pieces joined are the block EncodeItem writes.
TEST(PpmStreaming, PiecesGiveTheSameBlock) {
  const Bytes data = Logs(120000, 61);
  const Bytes whole = Encode(data, Options(5, 2));
  PpmEncoder encoder;
  std::vector<Bytes> parts(1);
  ASSERT_TRUE(encoder.BeginItem(Options(5, 2), data.data(), data.size(), parts.back()));
  for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1) {
    parts.emplace_back();
    ASSERT_TRUE(encoder.Encode(data.data() + at, std::min(step, data.size() - at), parts.back()));
  }
  parts.emplace_back();
  ASSERT_TRUE(encoder.FinishItem(parts.back()));
  Bytes joined;
  for (const Bytes& p : parts) joined.insert(joined.end(), p.begin(), p.end());
  EXPECT_TRUE(joined == whole);
}

// Block parameters ------------------------------------------------------------

struct BlockStart {
  const char* name;
  Bytes header;  // flags, memory byte, escape symbol, then the coder's 4 bytes
  bool ok;
  u32 order;        // when ok
  u32 poolSize;     // after the block; 0: no heap
  int escape;       // the escape symbol afterwards (from 2)
  bool heapBefore;  // an order-6 block of 1 MiB came first
};

const BlockStart kBlockStarts[] = {
    {"order6_1MiB", {0xA5, 0x00, 0, 0, 0, 0}, true, 6, 1u << 20, 2, false},
    {"order64", {0xBF, 0x01, 0, 0, 0, 0}, true, 64, 2u << 20, 2, false},
    {"order19", {0xB0, 0x00, 0, 0, 0, 0}, true, 19, 1u << 20, 2, false},
    {"order16", {0xAF, 0x00, 0, 0, 0, 0}, true, 16, 1u << 20, 2, false},
    {"order2_new_escape", {0xE1, 0x00, 0x7E, 0, 0, 0, 0}, true, 2, 1u << 20, 0x7E, false},
    {"order1_frees_the_heap", {0xA0, 0x00, 0, 0, 0, 0}, false, 0, 0, 2, true},
    {"no_reset_without_a_heap", {0x85, 0, 0, 0, 0}, false, 0, 0, 2, false},
    {"continue_with_new_escape", {0xC5, 0x33, 0, 0, 0, 0}, true, 6, 1u << 20, 0x33, true},
    {"no_reset_new_escape_without_a_heap", {0xC5, 0x33, 0, 0, 0, 0}, false, 0, 0, 2, false},
};

void PrintTo(const BlockStart& c, std::ostream* os) { *os << c.name; }

class PpmBlockStart : public ::testing::TestWithParam<BlockStart> {};

TEST_P(PpmBlockStart, ReadsTheParameters) {
  const BlockStart& c = GetParam();
  auto model = std::make_unique<PpmModel>();
  BitReader reader;
  if (c.heapBefore) {
    const Bytes first = {0xA5, 0x00, 0, 0, 0, 0};
    reader.Load(first.data(), static_cast<u32>(first.size()));
    int e = 2;
    ASSERT_TRUE(model->StartBlock(reader, &e));
  }
  reader.Load(c.header.data(), static_cast<u32>(c.header.size()));
  int escape = 2;
  EXPECT_EQ(model->StartBlock(reader, &escape), c.ok);
  EXPECT_EQ(escape, c.escape);
  EXPECT_EQ(model->core.memory.poolSize, c.poolSize);
  if (c.ok) {
    EXPECT_EQ(model->core.orderLimit, c.order);
    EXPECT_EQ(reader.bytePos, static_cast<i32>(c.header.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, PpmBlockStart, ::testing::ValuesIn(kBlockStarts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PpmOrderCode, CoversTwoToSixtyFour) {
  EXPECT_EQ(PpmOrderFromCode(0), 1u);
  EXPECT_EQ(PpmOrderFromCode(5), 6u);
  EXPECT_EQ(PpmOrderFromCode(15), 16u);
  EXPECT_EQ(PpmOrderFromCode(16), 19u);
  EXPECT_EQ(PpmOrderFromCode(17), 22u);
  EXPECT_EQ(PpmOrderFromCode(31), 64u);
}

// The same heap size again keeps the heap: the memory byte of a second reset
// block with the same size does not reallocate.
TEST(PpmBlockStart, SameMemoryKeepsTheHeap) {
  auto model = std::make_unique<PpmModel>();
  BitReader reader;
  const Bytes header = {0xA5, 0x02, 0, 0, 0, 0};
  int escape = 2;
  reader.Load(header.data(), static_cast<u32>(header.size()));
  ASSERT_TRUE(model->StartBlock(reader, &escape));
  const u8* heap = model->core.memory.poolBase;
  reader.Load(header.data(), static_cast<u32>(header.size()));
  ASSERT_TRUE(model->StartBlock(reader, &escape));
  EXPECT_EQ(model->core.memory.poolBase, heap);
  model->Release();
  EXPECT_EQ(model->core.memory.poolSize, 0u);
  const Bytes resume = {0x85, 0, 0, 0, 0};
  reader.Load(resume.data(), static_cast<u32>(resume.size()));
  EXPECT_FALSE(model->StartBlock(reader, &escape)) << "no heap after Release";
}

// Escape sequences --------------------------------------------------------

// The encoder doubles a literal escape symbol as (escape, 1), picks the
// rarest byte as escape symbol, and codes runs as (escape, 5, length - 4):
// the symbols the model itself sees are checked here, through a decoder
// that reports them raw.
// Escape sequences as whole entries: a literal, or the escape symbol with
// what follows it (one code, plus the length of a run or the four symbols
// of a match).
std::vector<std::vector<int>> RawSymbols(const Bytes& packed, int* escape) {
  auto model = std::make_unique<PpmModel>();
  StreamInput input(packed);
  std::vector<std::vector<int>> entries;
  if (!model->StartBlock(input.Reader(), escape)) return entries;
  auto next = [&] { return model->DecodeSymbol(); };
  while (entries.size() < 100000) {
    std::vector<int> e{next()};
    if (e[0] == *escape) {
      e.push_back(next());
      const int more = e[1] == 4 ? 4 : e[1] == 5 ? 1 : 0;
      for (int k = 0; k < more; k++) e.push_back(next());
    }
    entries.push_back(e);
    if (std::find(e.begin(), e.end(), -1) != e.end() || (e.size() == 2 && e[1] == 2)) break;
  }
  return entries;
}

TEST(PpmEscapes, LiteralEscapeRunAndEnd) {
  // Every byte value but 0xF0 occurs, so 0xF0 is the escape symbol.
  Bytes data;
  for (int v = 0; v < 256; v++)
    if (v != 0xF0) data.push_back(static_cast<u8>(v));
  data.insert(data.end(), 100, 'z');
  Bytes packed = Encode(data, Options(4, 1, true, false));
  EXPECT_EQ(packed[0], kPpmFlagMark | kPpmFlagReset | kPpmFlagEscape | 3);
  EXPECT_EQ(packed[2], 0xF0);
  int escape = 2;
  const auto s = RawSymbols(packed, &escape);
  ASSERT_EQ(escape, 0xF0);
  // 255 literals, one 'z', then the run of the other 99 and the end code.
  const std::vector<std::vector<int>> tail = {{'z'}, {0xF0, 5, 99 - 4}, {0xF0, 2}};
  ASSERT_EQ(s.size(), 255 + tail.size());
  EXPECT_TRUE(
      std::equal(tail.begin(), tail.end(), s.end() - static_cast<std::ptrdiff_t>(tail.size())));

  // When every value occurs, the escape symbol stays 2 and its literals are
  // doubled: (2, 1).
  Bytes all;
  for (int v = 0; v < 256; v++) all.push_back(static_cast<u8>(v));
  packed = Encode(all, Options(4, 1));
  EXPECT_EQ(packed[0], kPpmFlagMark | kPpmFlagReset | 3) << "no escape byte: the default is 2";
  escape = 2;
  const auto t = RawSymbols(packed, &escape);
  ASSERT_EQ(t.size(), 257u);
  EXPECT_EQ(t[1], std::vector<int>{1});
  EXPECT_EQ(t[2], (std::vector<int>{2, 1}));
  EXPECT_EQ(t[3], std::vector<int>{3});
}

// A repeat of 32 bytes or more is one match: (escape, 4, distance - 2 in
// three symbols, most significant first, length - 32).
TEST(PpmEscapes, Matches) {
  Bytes data = Text(5000, 51);
  const Bytes piece(data.begin() + 1000, data.begin() + 1100);
  data.push_back('|');
  data.insert(data.end(), piece.begin(), piece.end());
  int escape = 2;
  const auto s = RawSymbols(Encode(data, Options(6, 1, false, true)), &escape);
  std::vector<std::vector<int>> matches;
  for (const auto& e : s)
    if (e.size() == 6) matches.push_back(e);
  ASSERT_FALSE(matches.empty());
  // The copy starts 4,001 bytes back: distance field 3,999.
  const std::vector<int> first = {escape, 4, 0, 3999 >> 8, 3999 & 0xFF, 100 - 32};
  EXPECT_EQ(matches.back(), first);
}

// Damaged data --------------------------------------------------------------

// Any bytes after a valid header: symbols or -1, never a fault (the
// sanitizers watch the heap accesses) and never a hang. After -1 the model
// has no current context, so a block that continues it fails until a reset.
TEST(PpmDamaged, AnyBytesDecodeOrFailCleanly) {
  const Bytes good = Encode(Text(20000, 31), Options(6, 1));
  for (u32 seed = 1; seed <= 40; seed++) {
    Bytes bad = good;
    Rng r{seed};
    const size_t from = 3 + r.Next() % (bad.size() - 3);
    for (size_t k = from; k < bad.size() && k < from + 1 + r.Next() % 64; k++)
      bad[k] = static_cast<u8>(r.Next());
    if (seed % 4 == 0) bad.resize(from);  // cut short
    if (seed % 5 == 0) bad = Random(5000, seed), bad[0] = 0xA0 | (seed & 0x1F), bad[1] = 0;

    auto model = std::make_unique<PpmModel>();
    StreamInput input(bad);
    int escape = 2;
    const DecodeResult d = DecodeItem(*model, input, escape, 100000);
    if (!d.started) continue;
    const bool failed = !d.ended && d.out.size() < 100000;
    if (failed) {
      const Bytes resume = {0x85, 0, 0, 0, 0};
      BitReader reader;
      reader.Load(resume.data(), static_cast<u32>(resume.size()));
      EXPECT_FALSE(model->StartBlock(reader, &escape)) << "seed " << seed;
    }
  }
}

// Fuzz seeds ------------------------------------------------------------

// The seeds of fuzz/corpus/ppm: one byte giving the size of the first block
// in 64-byte pieces, the first block (a reset) padded to that size, then a
// second block that continues the model. Each pair must decode here as the
// two items they were made from; with TVX_WRITE_PPM_CORPUS set to the corpus
// folder they are written there.
TEST(PpmFuzzSeeds, AreSoundBlocks) {
  struct Seed {
    const char* name;
    Bytes first, second;
    PpmOptions options;
  };
  const Seed seeds[] = {
      {"text_order6", Text(3000, 41), Text(1500, 42), Options(6, 1)},
      {"code_order16_runs_matches", SourceCode(4000), Logs(1500, 43), Options(16, 1, true, true)},
      {"binary_order2", Executable(2500), Random(300, 44), Options(2, 1)},
      {"text_order64", Text(2500, 45), Text(2500, 45), Options(64, 2)},
  };
  const char* out = std::getenv("TVX_WRITE_PPM_CORPUS");
  for (const Seed& s : seeds) {
    SCOPED_TRACE(s.name);
    PpmEncoder encoder;
    Bytes a, b;
    ASSERT_TRUE(encoder.EncodeItem(s.first.data(), s.first.size(), s.options, a));
    ASSERT_TRUE(encoder.EncodeItem(s.second.data(), s.second.size(), s.options, b));
    const size_t pieces = (a.size() + 63) / 64;
    ASSERT_LE(pieces, 256u);
    Bytes seed{static_cast<u8>(pieces - 1)};
    seed.insert(seed.end(), a.begin(), a.end());
    seed.resize(1 + pieces * 64);
    seed.insert(seed.end(), b.begin(), b.end());

    auto model = std::make_unique<PpmModel>();
    int escape = 2;
    StreamInput inA(a), inB(b);
    EXPECT_TRUE(DecodeItem(*model, inA, escape, s.first.size() + 1).out == s.first);
    EXPECT_TRUE(DecodeItem(*model, inB, escape, s.second.size() + 1).out == s.second);
    if (out) {
      std::ofstream f(std::filesystem::path(out) / s.name, std::ios::binary);
      f.write(reinterpret_cast<const char*>(seed.data()),
              static_cast<std::streamsize>(seed.size()));
    }
  }
}

}  // namespace
