// LZ and PPM blocks alternating within one item, written by kez's two
// encoders and read back by the engine's decoder: switches both ways in one
// file and across the files of a solid set, LZ copies from bytes a PPM block
// coded, a PPM block at the start and at the end of an item, many short
// blocks, x86 filter blocks in either kind of block and across a switch,
// an item coded again after a take-back, and a PPM model restored from
// its copy.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "pack/filter_bytecode.h"
#include "pack/filter_transforms.h"
#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"
#include "item_decoder.h"
#include "scripted_ui.h"
#include "test_files.h"
#include "unpack/lz_decoder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

Bytes Text(u32 seed, usize size) {
  std::mt19937 rng(seed);
  const char* words[] = {"the ",    "window ", "of ",    "model ", "block ",  "and ",
                         "switch ", "table\n", "range ", "coder ", "escape ", "symbol "};
  Bytes b;
  while (b.size() < size) {
    const char* w = words[rng() % 12];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(size);
  return b;
}

Bytes Noise(u32 seed, usize size) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (u8& c : b) c = static_cast<u8>(rng());
  return b;
}

// x86-like code: calls (E8) to a few targets among other bytes.
Bytes Calls(u32 seed, usize size) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < size) {
    b.push_back(0xE8);
    const u32 target = 0x1000 * (rng() % 8) - static_cast<u32>(b.size());
    for (int i = 0; i < 4; i++) b.push_back(static_cast<u8>(target >> (8 * i)));
    for (u32 k = rng() % 6; k-- > 0;) b.push_back(static_cast<u8>(0x50 + rng() % 8));
  }
  b.resize(size);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A stretch of an item and the coder it goes to; with `call`, its bytes and
// the first `spill` bytes of the next piece are one E8 filter job.
struct Piece {
  bool ppm;
  Bytes data;
  bool call = false;
  u32 spill = 0;
};

// Both encoders over one stream of items, as kez's packer drives them.
class SwitchWriter {
 public:
  explicit SwitchWriter(int level) : lz(level) {}

  Bytes Item(std::vector<Piece> pieces, bool asSolid) {
    Bytes out;
    lz.BeginItem(asSolid);
    if (!lz.IsSolid()) {
      ppm.NewStream();
      programs = 0;
    }
    // The pieces as coded, filtered jobs in place.
    std::vector<bool> marked(pieces.size());
    for (usize i = 0, at = 0; i < pieces.size(); at += pieces[i++].data.size()) {
      if (!pieces[i].call) continue;
      Bytes& next = pieces[i + (pieces[i].spill ? 1 : 0)].data;
      const u32 spill = pieces[i].spill, own = static_cast<u32>(pieces[i].data.size());
      Bytes job = Cat({pieces[i].data, Bytes(next.begin(), next.begin() + spill)});
      job = ApplyForward({at, own + spill, kVmCallAddr, 0, 0}, job);
      std::copy(job.begin(), job.begin() + own, pieces[i].data.begin());
      if (spill) std::copy(job.begin() + own, job.end(), next.begin());
      marked[i] = true;
    }
    bool ppmItem = false;
    u64 at = 0;
    for (usize i = 0; i < pieces.size(); i++) {
      const Piece& p = pieces[i];
      const Bytes& data = p.data;
      FilterMark mark{at, static_cast<u32>(data.size() + p.spill), 0, nullptr, 0, 0};
      // The first job brings the program, the later ones name it.
      if (marked[i] && programs++ == 0) mark.code = &StandardBytecode(kVmCallAddr);
      if (p.ppm) {
        lz.EndForPpm(out);
        EXPECT_TRUE(ppmItem ? ppm.BeginBlock(options, data.data(), data.size(), out)
                            : ppm.BeginItem(options, data.data(), data.size(), out));
        ppmItem = true;
        if (p.call) EXPECT_TRUE(ppm.Filter(FilterBlockBytes(mark, 0), out));
        EXPECT_TRUE(ppm.Encode(data.data(), data.size(), out));
        lz.AppendUncoded(data.data(), data.size());
      } else {
        if (lz.InPpm()) {
          EXPECT_TRUE(ppm.EndBlock(out));
          lz.ResumeAfterPpm();
        }
        if (p.call) lz.AddFilter(mark);
        lz.Append(data.data(), data.size(), out);
        if (ppmItem) ppm.Witness(data.data(), data.size());
      }
      at += data.size();
    }
    if (lz.InPpm()) EXPECT_TRUE(ppm.FinishItem(out));
    lz.FinishItem(out);
    solid = lz.IsSolid();
    return out;
  }
  bool IsSolid() const { return solid; }

 private:
  LzEncoder lz;
  PpmEncoder ppm;
  PpmOptions options;
  u32 programs = 0;
  bool solid = false;
};

class CoderSwitch : public ::testing::Test, protected ItemDecoder {
 protected:
  void SetUp() override { g_ui.Reset(); }

  Bytes Decode(const Bytes& packed, usize size, bool solid) {
    return ItemDecoder::Decode(packed, static_cast<i64>(size), solid);
  }

  // Writes the items in turn (solid after the first when asked) and decodes
  // each; returns the packed size of all.
  usize RoundTrip(int level, const std::vector<std::vector<Piece>>& items, bool solid,
                  const std::string& what) {
    SwitchWriter writer(level);
    usize total = 0;
    for (usize i = 0; i < items.size(); i++) {
      Bytes expected;
      for (const Piece& p : items[i]) expected.insert(expected.end(), p.data.begin(), p.data.end());
      const Bytes packed = writer.Item(items[i], solid);
      total += packed.size();
      EXPECT_EQ(writer.IsSolid(), solid && i > 0) << what << ", item " << i;
      EXPECT_TRUE(Decode(packed, expected.size(), writer.IsSolid()) == expected)
          << what << " at -m" << level << ", item " << i << (solid ? " of a solid set" : "");
    }
    return total;
  }
};

const int kLevels[] = {1, 3, 5};

TEST_F(CoderSwitch, BlocksAlternateWithinOneItem) {
  const Bytes a = Text(1, 30000), b = Text(2, 20000), noise = Noise(3, 5000);
  const struct {
    const char* name;
    std::vector<Piece> item;
  } cases[] = {
      {"LZ, PPM, LZ", {{false, a}, {true, b}, {false, Cat({a, b})}}},
      {"PPM, LZ, PPM", {{true, a}, {false, Cat({b, a})}, {true, Cat({b, noise})}}},
      {"PPM alone", {{true, a}}},
      {"one byte in PPM between LZ", {{false, a}, {true, {'x'}}, {false, b}}},
      {"one byte of LZ between PPM", {{true, a}, {false, {'y'}}, {true, b}}},
      {"noise both ways", {{false, noise}, {true, noise}, {false, noise}, {true, noise}}},
  };
  for (int level : kLevels)
    for (const auto& c : cases) RoundTrip(level, {c.item}, false, c.name);
}

TEST_F(CoderSwitch, ManyShortBlocks) {
  // Blocks of a few bytes each way: every switch starts a table block or a
  // PPM block header, and the model goes on across all of them.
  std::vector<Piece> item;
  std::mt19937 rng(4);
  for (int i = 0; i < 120; i++) item.push_back({i % 2 == 1, Text(10 + i % 5, 1 + rng() % 700)});
  for (int level : kLevels) RoundTrip(level, {item}, false, "short blocks");
}

TEST_F(CoderSwitch, LzCopiesBytesThatPpmCoded) {
  // The noise costs its size wherever it is coded, but only once: the LZ
  // copy of it must reach into the window bytes of the PPM block.
  const Bytes noise = Noise(5, 20000);
  for (int level : kLevels) {
    const usize once = RoundTrip(level, {{{true, noise}, {false, noise}}}, false, "copy");
    EXPECT_LT(once, noise.size() + noise.size() / 10) << "-m" << level;
  }
}

TEST_F(CoderSwitch, SolidSetsSwitchBetweenFiles) {
  const Bytes a = Text(6, 20000), b = Text(7, 15000), noise = Noise(8, 3000);
  // Each file's first and last block, PPM or LZ, meets each of the other
  // file's; later files copy from earlier ones.
  const std::vector<std::vector<Piece>> files = {
      {{false, a}, {true, b}},      // ends with PPM
      {{true, a}},                  // PPM after PPM: the model goes on
      {{false, noise}, {true, b}},  // LZ after PPM
      {{false, Cat({a, noise})}},   // LZ after PPM again, LZ only
      {{true, Cat({noise, b})}},    // PPM after LZ
      {{false, b}, {true, a}, {false, noise}},
      {{true, noise}},
  };
  for (int level : kLevels) {
    RoundTrip(level, files, true, "solid set");
    RoundTrip(level, files, false, "files apart");
  }
}

TEST_F(CoderSwitch, FilterBlocksBesidePpmBlocks) {
  const Bytes code = Calls(9, 12000), more = Calls(10, 9000), text = Text(11, 8000);
  const struct {
    const char* name;
    std::vector<Piece> item;
  } cases[] = {
      {"filtered in PPM", {{false, text}, {true, code, true}, {false, text}}},
      {"filtered in LZ beside PPM", {{true, text}, {false, code, true}, {true, text}}},
      {"filtered in both", {{true, code, true}, {false, more, true}, {true, code, true}}},
      {"filtered PPM, then its bytes again by LZ", {{true, code, true}, {false, code}}},
      {"a job from PPM into LZ", {{true, code, true, 4000}, {false, more}}},
      {"a job from LZ into PPM", {{false, code, true, 4000}, {true, more}, {false, text}}},
  };
  for (int level : kLevels)
    for (const auto& c : cases) {
      RoundTrip(level, {c.item}, false, c.name);
      // A solid second file reuses the program the first brought.
      RoundTrip(level, {c.item, c.item}, true, std::string(c.name) + ", twice");
    }
}

TEST_F(CoderSwitch, ItemTakenBackLeavesTheMatchesBeforeIt) {
  // A coding that loses is taken back and the item coded again: the second
  // try still copies from the item before, as the first did.
  const Bytes noise = Noise(12, 20000);
  for (int level : kLevels) {
    LzEncoder lz(level);
    Bytes first, lost, again;
    lz.BeginItem(false);
    lz.Append(noise.data(), noise.size(), first);
    lz.FinishItem(first);
    EXPECT_TRUE(Decode(first, noise.size(), false) == noise);
    for (Bytes* out : {&lost, &again}) {
      lz.BeginItem(true);
      lz.Append(noise.data(), noise.size(), *out);
      lz.FinishItem(*out);
      if (out == &lost) lz.TakeBackItem();
    }
    EXPECT_TRUE(Decode(again, noise.size(), true) == noise) << "-m" << level;
    EXPECT_LT(again.size(), noise.size() / 10) << "-m" << level;
  }
}

TEST_F(CoderSwitch, PpmModelRestoredAfterATry) {
  // The model as it was before a coding that is thrown away: the next item
  // is coded as if that one had never been, and still knows the first.
  const Bytes a = Noise(13, 10000), other = Text(14, 30000);
  const PpmOptions options;
  for (bool heapExhausted : {false, true}) {
    PpmOptions o = options;
    if (heapExhausted) o.memoryMiB = 1, o.order = 16;  // restarts while coding
    PpmEncoder ppm;
    Bytes first, lost, again;
    ASSERT_TRUE(ppm.EncodeItem(a.data(), a.size(), o, first));
    EXPECT_TRUE(Decode(first, a.size(), false) == a);
    const auto saved = ppm.Save();
    ASSERT_TRUE(ppm.EncodeItem(other.data(), other.size(), o, lost));
    ppm.Restore(*saved);
    ASSERT_TRUE(ppm.EncodeItem(a.data(), a.size(), o, again));
    EXPECT_TRUE(Decode(again, a.size(), true) == a) << (heapExhausted ? "1 MiB" : "");
    if (!heapExhausted) EXPECT_LT(again.size(), first.size() / 2);
  }
}

}  // namespace
