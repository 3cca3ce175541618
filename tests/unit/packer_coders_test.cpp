// kez's packer with filters and PPM through the engine's decoder, file by
// file as the archive writer drives it: each kind of filtered data, solid
// and not, a filtered stretch across the end of the 4 MiB window, and PPM
// and auto coding of text, binary, empty and 1-byte files, alone and in
// solid sets, auto mixing both coders within a file and across files and
// reaching repeats beyond the window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "pack/packer.h"
#include "item_decoder.h"
#include "scripted_ui.h"
#include "test_files.h"
#include "unpack/lz_decoder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

void Le(Bytes& b, u32 v, int n) {
  for (int i = 0; i < n; i++) b.push_back(static_cast<u8>(v >> (8 * i)));
}

Bytes Bitmap(u32 width, u32 height) {
  const u32 row = (width * 3 + 3) & ~3u;
  Bytes b = {'B', 'M'};
  Le(b, 54 + row * height, 4), Le(b, 0, 4), Le(b, 54, 4);
  Le(b, 40, 4), Le(b, width, 4), Le(b, height, 4), Le(b, 1, 2), Le(b, 24, 2);
  Le(b, 0, 4), Le(b, row * height, 4), Le(b, 2835, 4), Le(b, 2835, 4), Le(b, 0, 4), Le(b, 0, 4);
  for (u32 y = 0; y < height; y++) {
    for (u32 x = 0; x < width; x++) {
      b.push_back(static_cast<u8>(x * 2 + y));
      b.push_back(static_cast<u8>(x + y * 3));
      b.push_back(static_cast<u8>(128 + 100 * std::sin(x / 20.0 + y / 30.0)));
    }
    b.resize(b.size() + row - width * 3, 0);
  }
  return b;
}

Bytes Wave(u32 frames) {
  std::mt19937 rng(5);
  Bytes b = {'R', 'I', 'F', 'F'};
  Le(b, 36 + frames * 4, 4);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<u8>(c));
  Le(b, 16, 4), Le(b, 1, 2), Le(b, 2, 2), Le(b, 44100, 4), Le(b, 44100 * 4, 4), Le(b, 4, 2);
  Le(b, 16, 2);
  for (char c : std::string("data")) b.push_back(static_cast<u8>(c));
  Le(b, frames * 4, 4);
  for (u32 i = 0; i < frames; i++) {
    Le(b,
       static_cast<u32>(static_cast<int>(8000 * std::sin(i / 15.0)) +
                        static_cast<int>(rng() % 100)),
       2);
    Le(b, static_cast<u32>(static_cast<int>(6000 * std::sin(i / 23.0))), 2);
  }
  return b;
}

Bytes Records(u32 count) {
  Bytes b;
  for (u32 i = 0; i < count; i++) Le(b, 1000 + i * 3, 4), Le(b, i % 7, 2), Le(b, i * 13, 2);
  return b;
}

Bytes Text(u32 seed, usize size) {
  std::mt19937 rng(seed);
  const char* words[] = {"the ",   "window ", "of ",     "filter ",
                         "block ", "and ",    "stream ", "model\n"};
  Bytes b;
  while (b.size() < size) {
    const char* w = words[rng() % 8];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(size);
  return b;
}

Bytes Source() { return test_files::ReadAll(fs::path(__FILE__)); }

Bytes Noise(usize size) {
  std::mt19937 rng(9);
  Bytes b(size);
  for (u8& c : b) c = static_cast<u8>(rng());
  return b;
}

// A 32-bit Windows DLL of Wine where there is one, else this program's image.
Bytes Executable() {
  for (const char* dll : {"/usr/lib/i386-linux-gnu/wine/i386-windows/msvcp_win.dll",
                          "/usr/lib/wine/i386-windows/msvcp_win.dll"}) {
    std::error_code ec;
    if (fs::is_regular_file(dll, ec)) return test_files::ReadAll(dll);
  }
  return test_files::ReadAll("/proc/self/exe");
}

u64 Get(const Bytes& b, usize at, int n) {
  u64 v = 0;
  for (int i = n; i-- > 0;) v = v << 8 | b.at(at + i);
  return v;
}

// The .text section of a 32-bit Wine DLL (the rest of it is mostly debug
// data); empty without Wine.
Bytes DllCode() {
  for (const char* dll : {"/usr/lib/i386-linux-gnu/wine/i386-windows/jscript.dll",
                          "/usr/lib/wine/i386-windows/jscript.dll"}) {
    std::error_code ec;
    if (!fs::is_regular_file(dll, ec)) continue;
    const Bytes pe = test_files::ReadAll(dll);
    const usize header = Get(pe, 0x3C, 4), sections = Get(pe, header + 6, 2);
    const usize table = header + 24 + Get(pe, header + 20, 2);
    for (usize i = 0; i < sections; i++) {
      const usize h = table + 40 * i;
      if (std::string(reinterpret_cast<const char*>(pe.data() + h), 5) != ".text") continue;
      const usize at = Get(pe, h + 20, 4), size = Get(pe, h + 16, 4);
      return Bytes(pe.begin() + at, pe.begin() + at + size);
    }
  }
  return {};
}

struct Packed {
  Bytes bytes;
  bool stored, solid;
};

class PackerCoders : public ::testing::Test, protected ItemDecoder {
 protected:
  void SetUp() override { g_ui.Reset(); }

  static Packed Pack(Packer& packer, const Bytes& data) {
    EntryFields entry{};
    entry.unpackedSize = data.size();
    packer.Describe(entry);
    packer.Begin();
    Packed p;
    for (usize at = 0; at < data.size();) {  // in pieces, as files are read
      const usize n = std::min<usize>(data.size() - at, 1 + (at * 7919) % 300000);
      packer.Pack(data.data() + at, n, p.bytes);
      at += n;
    }
    packer.Finish(p.bytes);
    packer.Settle(entry);
    p.stored = entry.packMethod == kPackStored;
    p.solid = (entry.flags & kFileSolid) != 0;
    return p;
  }

  Bytes Decode(const Packed& p, usize size) {
    if (p.stored) return p.bytes;
    return ItemDecoder::Decode(p.bytes, static_cast<i64>(size), p.solid);
  }

  // Packs the files one after another and decodes them in the same order;
  // returns the packed bytes in all.
  usize RoundTrip(const PackOptions& options, const std::vector<Bytes>& files,
                  const std::string& what) {
    std::string reason;
    std::unique_ptr<Packer> packer = MakePacker(options, &reason);
    EXPECT_TRUE(packer) << reason;
    usize total = 0;
    for (usize i = 0; i < files.size(); i++) {
      const Packed p = Pack(*packer, files[i]);
      total += p.bytes.size();
      EXPECT_TRUE(Decode(p, files[i].size()) == files[i])
          << what << ": file " << i << " of " << files[i].size() << " bytes"
          << (p.stored ? ", stored" : "") << (p.solid ? ", solid" : "");
    }
    return total;
  }
};

// Without the decoding budget: the tests of auto's choice below hold it to
// the smallest coding; the budget has its own.
PackOptions Options(int level, bool solid, Coder coder = Coder::kDefault) {
  PackOptions o;
  o.method = level;
  o.solid = solid;
  o.coder = coder;
  o.decodeBudget = false;
  return o;
}

// Bytes from a source of 256 states, each with `fanout` equally likely
// successors: PPM's order-1 contexts code them in about log2(fanout) bits,
// LZ finds only short matches among them.
Bytes Successors(u32 seed, usize size, u32 fanout) {
  std::mt19937 rng(seed);
  std::vector<u8> next(256 * fanout);
  for (u8& c : next) c = static_cast<u8>(rng());
  Bytes b(size);
  u8 c = 0;
  for (u8& x : b) x = c = next[c * fanout + rng() % fanout];
  return b;
}

TEST_F(PackerCoders, FilteredKindsAtEveryFilteringLevel) {
  const struct {
    const char* name;
    Bytes data;
  } kinds[] = {
      {"executable", Executable()},
      {"bitmap", Bitmap(301, 200)},
      {"wave", Wave(50000)},
      {"records", Records(20000)},
  };
  for (int level : {3, 5})
    for (bool solid : {false, true}) {
      std::vector<Bytes> files;
      for (const auto& k : kinds) {
        RoundTrip(Options(level, solid, Coder::kLz), {k.data},
                  std::string(k.name) + " -m" + std::to_string(level));
        files.push_back(k.data);
      }
      // One after another, repeated: programs the decoder knows are reused.
      files.insert(files.end(), files.begin(), files.end());
      RoundTrip(Options(level, solid, Coder::kLz), files, "all kinds, twice");
    }
}

TEST_F(PackerCoders, FilteredStretchAcrossTheWindowEnd) {
  // The first file fills the window up to 5000 bytes before its end; the
  // bitmap's pixels then run across it.
  const Bytes first = Text(3, (4u << 20) - 5000 - 54);
  for (int level : {3, 5})
    RoundTrip(Options(level, true, Coder::kLz), {first, Bitmap(640, 100), Records(5000)},
              "across the window end, -m" + std::to_string(level));
}

TEST_F(PackerCoders, FiltersMakeExecutablesMarkedlySmaller) {
  const Bytes image = DllCode();
  if (image.empty()) GTEST_SKIP() << "no 32-bit Wine DLL";
  PackOptions plain = Options(3, false, Coder::kLz);
  plain.filters = false;
  const usize without = RoundTrip(plain, {image}, "unfiltered");
  const usize with = RoundTrip(Options(3, false, Coder::kLz), {image}, "filtered");
  EXPECT_LT(with, without * 96 / 100) << with << " bytes with filters, " << without << " without";
}

TEST_F(PackerCoders, PpmAndAutoOnEveryKindOfFile) {
  const std::vector<Bytes> files = {Text(1, 300000), Source(),      Noise(20000),  Bytes{},
                                    Bytes{'x'},      Records(3000), Text(2, 5000), Bitmap(50, 20)};
  for (Coder coder : {Coder::kPpm, Coder::kAuto})
    for (bool solid : {false, true}) {
      const std::string what =
          std::string(coder == Coder::kPpm ? "ppm" : "auto") + (solid ? " solid" : "");
      for (const Bytes& f : files) RoundTrip(Options(5, solid, coder), {f}, what + " alone");
      RoundTrip(Options(5, solid, coder), files, what + " in a set");
    }
}

TEST_F(PackerCoders, AutoIsNoLargerThanTheBetterCoder) {
  // Where one coder wins throughout, auto's choice per stretch may cost a
  // switch or two, no more.
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"text", Text(4, 100000)},
      {"an image", Executable()},
      {"noise", Noise(50000)},
      {"records", Records(20000)},
  };
  for (const auto& c : cases) {
    const usize lz = RoundTrip(Options(5, false, Coder::kLz), {c.data}, c.name);
    const usize ppm = RoundTrip(Options(5, false, Coder::kPpm), {c.data}, c.name);
    const usize chosen = RoundTrip(Options(5, false, Coder::kAuto), {c.data}, c.name);
    EXPECT_LE(chosen, std::min(lz, ppm) + std::min(lz, ppm) / 50 + 200)
        << c.name << ": lz " << lz << ", ppm " << ppm;
  }
}

TEST_F(PackerCoders, AutoMixesCodersWithinAFile) {
  // Unique text, where PPM wins, and repeats of text far back, which LZ
  // copies for next to nothing: a file coded both ways beats either coder
  // alone, and so does a solid set of pieces of it.
  const Bytes t[] = {Text(20, 40000), Text(21, 40000), Text(22, 40000), Text(23, 40000)};
  Bytes file;
  for (int i : {0, 1, 0, 2, 1, 3, 0}) file.insert(file.end(), t[i].begin(), t[i].end());
  const usize lz = RoundTrip(Options(5, false, Coder::kLz), {file}, "lz");
  const usize ppm = RoundTrip(Options(5, false, Coder::kPpm), {file}, "ppm");
  const usize chosen = RoundTrip(Options(5, false, Coder::kAuto), {file}, "auto");
  EXPECT_LT(chosen, std::min(lz, ppm)) << "lz " << lz << ", ppm " << ppm;
  std::vector<Bytes> files;
  for (usize at = 0; at < file.size(); at += 45000)
    files.emplace_back(file.begin() + at, file.begin() + std::min(file.size(), at + 45000));
  files.push_back(Bytes{});
  files.push_back(Noise(3000));  // stored, taken back from both coders
  files.push_back(Text(30, 20000));
  const usize solidLz = RoundTrip(Options(5, true, Coder::kLz), files, "solid lz");
  const usize solidPpm = RoundTrip(Options(5, true, Coder::kPpm), files, "solid ppm");
  const usize solidAuto = RoundTrip(Options(5, true, Coder::kAuto), files, "solid auto");
  EXPECT_LT(solidAuto, std::min(solidLz, solidPpm)) << "lz " << solidLz << ", ppm " << solidPpm;
}

TEST_F(PackerCoders, AutoFallsBackToOneCoderWhereTheMixLoses) {
  // Noise repeated far apart: the trial PPM run, which also learned what
  // LZ takes, predicts the repeats; the real model, which did not, cannot.
  const Bytes noise = Noise(30000);
  Bytes file;
  for (u32 i = 0; i < 4; i++) {
    const Bytes text = Text(20 + i, 60000);
    file.insert(file.end(), text.begin(), text.end());
    file.insert(file.end(), noise.begin(), noise.end());
  }
  const usize lz = RoundTrip(Options(5, false, Coder::kLz), {file}, "lz");
  const usize ppm = RoundTrip(Options(5, false, Coder::kPpm), {file}, "ppm");
  const usize chosen = RoundTrip(Options(5, false, Coder::kAuto), {file}, "auto");
  EXPECT_LE(chosen, std::min(lz, ppm) + std::min(lz, ppm) / 50 + 200)
      << "lz " << lz << ", ppm " << ppm;
}

TEST_F(PackerCoders, AutoReachesRepeatsBeyondTheWindow) {
  // Noise, text for more than the window, the noise again: LZ cannot reach
  // the first copy, PPM can when it coded that copy too.
  const Bytes noise = Noise(60000);
  Bytes file = noise;
  const Bytes text = Text(40, 50000);  // repeated: quick to code
  while (file.size() < (4u << 20) + 100000) file.insert(file.end(), text.begin(), text.end());
  file.insert(file.end(), noise.begin(), noise.end());
  const usize lz = RoundTrip(Options(5, false, Coder::kLz), {file}, "lz");
  const usize chosen = RoundTrip(Options(5, false, Coder::kAuto), {file}, "auto");
  EXPECT_LT(chosen + noise.size() * 9 / 10, lz);
}

TEST_F(PackerCoders, DecodingBudgetKeepsPpmOnlyWhereItWinsByFar) {
  // PPM decodes many times slower than LZ: with the budget a stretch goes to
  // it only for a large saving; lifted, auto takes whatever is smaller.
  const struct {
    const char* name;
    Bytes data;
    bool ppmStays;  // with the budget
  } cases[] = {
      // Packed to a third less and under a bit a byte: PPM decodes it fast.
      {"text of few words", Text(5, 200000), true},
      // A seventh less (a fifth) at 4 (6) bits a byte: not worth the time.
      {"this source", Source(), false},
      {"4 successors a byte", Successors(3, 200000, 4), true},
      {"64 successors a byte", Successors(3, 200000, 64), false},
  };
  for (const auto& c : cases)
    for (bool solid : {false, true}) {
      const std::string what = std::string(c.name) + (solid ? " solid" : "");
      PackOptions budget = Options(5, solid, Coder::kAuto);
      budget.decodeBudget = true;
      const usize lz = RoundTrip(Options(5, solid, Coder::kLz), {c.data}, what + " lz");
      const usize any = RoundTrip(Options(5, solid, Coder::kAuto), {c.data}, what + " any");
      const usize kept = RoundTrip(budget, {c.data}, what + " budget");
      // Every case is one PPM wins without the budget.
      EXPECT_LT(any, lz * 99 / 100) << what;
      if (c.ppmStays)
        EXPECT_LE(kept, any + any / 100) << what << ": lz " << lz;
      else
        EXPECT_GE(kept, lz - lz / 200) << what << ": any " << any;
    }
}

TEST_F(PackerCoders, AutoTriesPpmPastItsSampleWhereItWins) {
  // The trial PPM run codes the rest of each 2 MiB of an item only where
  // its first 256 KiB take PPM somewhere: data PPM wins on by far still
  // goes to it, from an item's start and after 2 MiB of noise (skipped),
  // with the decoding budget as by default.
  const Bytes states = Successors(3, 400000, 4);
  Bytes late = Noise(2 << 20);
  late.insert(late.end(), states.begin(), states.end());
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {{"from the start", states}, {"after 2 MiB of noise", late}};
  const usize statesLz = RoundTrip(Options(5, false, Coder::kLz), {states}, "lz");
  const usize statesPpm = RoundTrip(Options(5, false, Coder::kPpm), {states}, "ppm");
  ASSERT_LT(statesPpm, statesLz * 9 / 10);
  for (const auto& c : cases)
    for (bool solid : {false, true}) {
      const std::string what = std::string(c.name) + (solid ? " solid" : "");
      PackOptions budget = Options(5, solid, Coder::kAuto);
      budget.decodeBudget = true;
      const usize lz = RoundTrip(Options(5, solid, Coder::kLz), {c.data}, what + " lz");
      const usize chosen = RoundTrip(budget, {c.data}, what + " auto");
      EXPECT_LT(chosen + (statesLz - statesPpm) / 2, lz) << what;
    }
}

TEST_F(PackerCoders, SolidModelCarriesAcrossFiles) {
  // The second file repeats the first: a model kept across the files codes
  // it in far fewer bytes than a fresh one.
  const Bytes text = Source();
  std::string reason;
  std::unique_ptr<Packer> packer = MakePacker(Options(5, true, Coder::kPpm), &reason);
  const Packed a = Pack(*packer, text), b = Pack(*packer, text);
  EXPECT_TRUE(b.solid);
  EXPECT_LT(b.bytes.size(), a.bytes.size() / 2);
  EXPECT_TRUE(Decode(a, text.size()) == text);
  EXPECT_TRUE(Decode(b, text.size()) == text);
}

TEST_F(PackerCoders, PpmSettingsOutOfRangeAreRefused) {
  const struct { u32 order, memory; } bad[] = {{1, 0}, {65, 0}, {0, 257}};
  for (const auto& c : bad) {
    PackOptions o = Options(5, false, Coder::kPpm);
    o.ppmOrder = c.order;
    o.ppmMemoryMiB = c.memory;
    std::string reason;
    EXPECT_FALSE(MakePacker(o, &reason)) << c.order << " " << c.memory;
    EXPECT_FALSE(reason.empty());
  }
  PackOptions o = Options(5, false, Coder::kPpm);
  o.ppmOrder = 3;
  o.ppmMemoryMiB = 1;
  RoundTrip(o, {Text(7, 100000)}, "order 3 in 1 MiB");
}

}  // namespace

// In a solid stream a small file's cost is its share of the stream: the
// tables it may bring serve the files after it, so only a file that codes
// no smaller than it is (a few bytes, noise) is stored. A lone file pays
// its own tables and is stored when they make it larger.
TEST_F(PackerCoders, SmallFilesOfASolidStreamAreCodedUnlessStoringIsSmaller) {
  std::vector<Bytes> files;
  for (u32 i = 0; i < 300; i++) files.push_back(Text(100 + i, 5 + (i * 37) % 196));
  files.insert(files.begin() + 150, Noise(120));
  struct Case {
    int level;
    bool solid;
  };
  const Case cases[] = {{1, true}, {3, true}, {5, true}, {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "-m" << c.level << (c.solid ? " solid" : ""));
    std::string reason;
    std::unique_ptr<Packer> packer = MakePacker(Options(c.level, c.solid), &reason);
    ASSERT_TRUE(packer) << reason;
    for (usize i = 0; i < files.size(); i++) {
      const Packed p = Pack(*packer, files[i]);
      ASSERT_TRUE(Decode(p, files[i].size()) == files[i]) << "file " << i;
      if (i == 150)
        EXPECT_TRUE(p.stored) << "noise";
      else if (c.solid && files[i].size() > 8)
        EXPECT_FALSE(p.stored) << "file " << i << " of " << files[i].size() << " bytes";
      if (!c.solid && !p.stored) EXPECT_LT(p.bytes.size(), files[i].size()) << "file " << i;
    }
  }
}
