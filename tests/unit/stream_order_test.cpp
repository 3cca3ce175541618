// The solid stream's order by content: kinds first, identical files
// together, resembling files after each other, and nothing else moved; the
// sketch that stands for a file, whatever pieces it is read in.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pack/stream_order.h"

namespace {

using Bytes = std::vector<u8>;

Bytes Noise(u32 seed, usize size) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (u8& c : b) c = static_cast<u8>(rng());
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

ContentSketch Sketch(const Bytes& data) {
  SketchBuilder b;
  b.Add(data);
  return b.Finish();
}

// b with every `every`-th byte changed: most 16-byte windows differ.
Bytes Spoiled(Bytes b, usize every) {
  for (usize i = 0; i < b.size(); i += every) b[i] ^= 0x5A;
  return b;
}

TEST(ContentSketch, SameWhateverThePiecesAndTellsKinds) {
  const Bytes data = Noise(3, 100000);
  SketchBuilder pieces;
  for (usize at = 0; at < data.size();) {
    const usize n = std::min<usize>(data.size() - at, 1 + at % 7777);
    pieces.Add({data.data() + at, n});
    at += n;
  }
  const ContentSketch whole = Sketch(data), cut = pieces.Finish();
  EXPECT_EQ(whole.digest, cut.digest);
  EXPECT_EQ(whole.sample, cut.sample);
  EXPECT_EQ(whole.sample.size(), kSketchValues);
  EXPECT_EQ(SharedValues(whole, cut), kSketchValues);

  Bytes bmp = Text("BM");
  bmp.resize(54 + 12 * 4);
  bmp[10] = 54, bmp[14] = 40, bmp[18] = 4, bmp[22] = 4, bmp[26] = 1, bmp[28] = 24;
  // RIFF, WAVE, a 16-byte "fmt " of PCM in 2 channels of 16 bits, 8 bytes of "data".
  const Bytes wave = {'R', 'I', 'F',  'F',  0, 0, 0, 0, 'W', 'A', 'V', 'E',  'f',
                      'm', 't', ' ',  16,   0, 0, 0, 1, 0,   2,   0,   0x44, 0xAC,
                      0,   0,   0x10, 0xB1, 2, 0, 4, 0, 16,  0,   'd', 'a',  't',
                      'a', 8,   0,    0,    0, 1, 1, 1, 1,   1,   1,   1,    1};
  const struct {
    const char* name;
    Bytes head;
    ContentKind kind;
  } kinds[] = {
      {"PE", Text("MZ\x90\0"), ContentKind::kExecutable},
      {"ELF", Text("\177ELF\x01"), ContentKind::kExecutable},
      {"24-bit BMP", bmp, ContentKind::kPicture},
      {"PCM WAV", wave, ContentKind::kAudio},
      {"text", Text("some words\r\nand lines\t\xC3\xA9\n"), ContentKind::kText},
      {"text with a zero", Text(std::string("some words\0", 11)), ContentKind::kOther},
      {"noise", Noise(1, 4096), ContentKind::kOther},
      {"nothing", {}, ContentKind::kOther},
  };
  for (const auto& k : kinds) EXPECT_EQ(KindOf(k.head), k.kind) << k.name;
}

TEST(ContentOrder, KindsThenIdenticalThenResembling) {
  const Bytes a = Noise(10, 60000), b = Noise(11, 60000), c = Noise(12, 60000);
  Bytes a2 = a;  // a with a little changed: follows a
  a2[30000] ^= 1;
  Bytes code = Text("MZ");
  code.resize(5000, 0x90);
  const struct {
    const char* name;
    std::vector<Bytes> files;
    std::vector<usize> order;
  } cases[] = {
      {"nothing in common keeps the order", {a, b, c}, {0, 1, 2}},
      {"a resembling file is pulled forward", {a, b, c, a2}, {0, 3, 1, 2}},
      {"identical files go with the first", {b, a, c, b, a}, {0, 3, 1, 4, 2}},
      {"kinds first, the order within each kept",
       {Text("text one\n"), a, code, Text("text two\n")},
       {2, 0, 3, 1}},
      {"empty files are one group", {Bytes{}, a, Bytes{}}, {0, 2, 1}},
      {"too little in common is nothing", {a, b, Spoiled(a, 8)}, {0, 1, 2}},
  };
  for (const auto& t : cases) {
    std::vector<ContentSketch> sketches;
    for (const Bytes& f : t.files) sketches.push_back(Sketch(f));
    EXPECT_EQ(ContentOrder(sketches), t.order) << t.name;
  }
}

// The chain follows the nearest file left, not the first listed: with
// versions of one file interleaved with others, each version is followed by
// its nearest relative.
TEST(ContentOrder, ChainsVersionsThroughTheirNearest) {
  Bytes base = Noise(20, 80000);
  std::vector<Bytes> versions;
  Bytes v = base;
  for (int i = 0; i < 4; i++) {
    // Each version changes a fifth of the one before, at another place.
    const Bytes fresh = Noise(30 + i, 16000);
    std::copy(fresh.begin(), fresh.end(), v.begin() + 16000 * i);
    versions.push_back(v);
  }
  // Listed as: version 3, other, version 0, other, version 2, version 1.
  const std::vector<Bytes> files = {versions[3],      Noise(40, 50000), versions[0],
                                    Noise(41, 50000), versions[2],      versions[1]};
  std::vector<ContentSketch> sketches;
  for (const Bytes& f : files) sketches.push_back(Sketch(f));
  EXPECT_EQ(ContentOrder(sketches), (std::vector<usize>{0, 4, 5, 2, 1, 3}));
}

}  // namespace
