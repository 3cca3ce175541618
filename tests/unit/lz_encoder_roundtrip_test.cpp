// kez's LZ encoder through the engine's decoder, item by item: every level
// on data shaped to reach each code, and solid sequences in which an item is
// taken back (stored instead) and the next continues as if it had never
// been coded.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "pack/lz_encoder.h"
#include "item_decoder.h"
#include "scripted_ui.h"
#include "test_files.h"
#include "unpack/lz_decoder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

class LzEncoderRoundTrip : public ::testing::Test, protected ItemDecoder {
 protected:
  void SetUp() override { g_ui.Reset(); }

  Bytes Decode(const Bytes& packed, usize size, bool solid) {
    return ItemDecoder::Decode(packed, static_cast<i64>(size), solid);
  }
};

Bytes Encode(LzEncoder& e, const Bytes& data, bool solid) {
  Bytes out;
  e.BeginItem(solid);
  // In uneven pieces, as files are read.
  for (usize at = 0; at < data.size();) {
    usize n = std::min<usize>(data.size() - at, 1 + (at * 7919) % 70000);
    e.Append(data.data() + at, n, out);
    at += n;
  }
  e.FinishItem(out);
  return out;
}

// Data shaped for each code: text, runs, records at distances that share
// their low bits, bytes that repeat after a change, far copies, noise.
Bytes Shaped(u32 seed, usize size) {
  std::mt19937 rng(seed);
  const std::string words[] = {"window ", "table ", "length ", "distance ",
                               "the ",    "of ",    "block\n"};
  Bytes d;
  while (d.size() < size) {
    switch (rng() % 6) {
      case 0:
        for (int i = 0; i < 200; i++) {
          const std::string& w = words[rng() % 7];
          d.insert(d.end(), w.begin(), w.end());
        }
        break;
      case 1:
        d.insert(d.end(), 300 + rng() % 3000, static_cast<u8>(rng()));
        break;
      case 2:
        for (int r = 0; r < 64 && d.size() > 4096; r++) {
          usize from = d.size() - 32 * (2 + rng() % 100);
          for (int k = 0; k < 32; k++) d.push_back(d[from + k]);
        }
        break;
      case 3:
        if (d.size() > 1000) {
          usize from = d.size() - 1 - rng() % 900;
          for (int k = 0; k < 400; k++)
            d.push_back(k % 50 == 7 ? static_cast<u8>(rng()) : d[from + k]);
        }
        break;
      case 4:
        if (d.size() > 300000) {
          usize from = rng() % (d.size() - 200000);
          d.insert(d.end(), d.begin() + static_cast<isize>(from),
                   d.begin() + static_cast<isize>(from + 5000));
        }
        break;
      default:
        for (int i = 0; i < 500; i++) d.push_back(static_cast<u8>(rng()));
    }
  }
  d.resize(size);
  return d;
}

TEST_F(LzEncoderRoundTrip, EveryLevelAndSize) {
  const usize sizes[] = {1, 2, 3, 300, 70000, 700000};
  for (int level = 1; level <= 5; level++) {
    LzEncoder e(level);
    for (usize size : sizes) {
      // Levels 4 and 5 differ from 3 only in the parse, which the smaller
      // inputs exercise as well.
      if (level >= 4 && size > 100000) continue;
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << size << " bytes");
      Bytes data = Shaped(static_cast<u32>(size + level), size);
      Bytes packed = Encode(e, data, false);
      ASSERT_EQ(Decode(packed, data.size(), false), data);
    }
  }
}

// A solid stream: the decoder sees the kept items only. Each taken-back item
// is coded in full first, so the encoder must undo its window, history and
// tables.
TEST_F(LzEncoderRoundTrip, SolidWithItemsTakenBack) {
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    LzEncoder e(level);
    bool first = true;
    for (u32 k = 0; k < 12; k++) {
      Bytes data = Shaped(k * 31 + static_cast<u32>(level), 2000 + (k % 4) * 60000);
      if (k % 3 == 1) {
        Bytes ignored;
        e.BeginItem(true);
        e.Append(data.data(), data.size(), ignored);
        if (k % 2) e.FinishItem(ignored);  // taken back after its end, or before it
        e.TakeBackItem();
        continue;
      }
      Bytes packed = Encode(e, data, true);
      EXPECT_EQ(e.IsSolid(), !first);
      ASSERT_EQ(Decode(packed, data.size(), !first), data) << "item " << k;
      first = false;
    }
  }
}

// The window slides on while a -m5 block is held back: its last parse under
// its own tables reads from the block's first token a window back, past
// what the parse position alone would keep. Copies from nearly a window
// back throughout, so that every held position reaches there.
TEST_F(LzEncoderRoundTrip, HeldBlockKeepsItsWindowWhileTheBufferSlides) {
  std::mt19937 rng(7);
  Bytes unit(kLzWindowSize - 4096);
  for (u8& b : unit) b = static_cast<u8>(rng());
  Bytes data;
  for (int k = 0; k < 3; k++) data.insert(data.end(), unit.begin(), unit.end());
  LzEncoder e(5);
  Bytes packed = Encode(e, data, false);
  ASSERT_EQ(Decode(packed, data.size(), false), data);
}

}  // namespace
