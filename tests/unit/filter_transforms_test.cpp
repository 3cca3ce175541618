// The encoder's filters against the decoder's: every forward transform is
// run back through the filter machine with the standard bytecode, as the
// LZ decoder would run it, and must give the original bytes. Detection is
// checked on small hand-made images, sounds and records, and on this
// test program's own code; planning on data where the detectors fire but a
// filter does not pay, and on the kinds where it does.
#include "pack/filter_transforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "crypto/crc32.h"
#include "pack/filter_bytecode.h"
#include "pack/filter_detect.h"
#include "pack/filter_planner.h"
#include "pack/packer.h"
#include "unpack/filter_vm.h"

namespace {

using Bytes = std::vector<u8>;

const VmStandardFilter kAllKinds[] = {kVmCallAddr,   kVmCallJumpAddr, kVmIa64Branch,
                                      kVmRgbPredict, kVmAudioPredict, kVmByteDelta,
                                      kVmCaseRestore};

u32 Crc(const Bytes& b) { return Crc32Update(0xFFFFFFFF, b.data(), b.size()) ^ 0xFFFFFFFF; }

Bytes Random(usize size, u32 seed) {
  Bytes out(size);
  for (u8& b : out) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<u8>(seed >> 16);
  }
  return out;
}

void Put32(Bytes& d, usize at, u32 v) {
  for (int i = 0; i < 4; i++) d[at + i] = static_cast<u8>(v >> 8 * i);
}
void Put16(Bytes& d, usize at, u32 v) {
  d[at] = static_cast<u8>(v);
  d[at + 1] = static_cast<u8>(v >> 8);
}

// The decoder's side of one filter job: the standard program compiled from
// its bytecode and run over the encoded stretch.
class Decoder {
 public:
  Decoder() {
    vm.EnsureMemory();
    for (VmStandardFilter kind : kAllKinds) {
      const Bytes& code = StandardBytecode(kind);
      programs[kind] = vm.Compile(code.data(), static_cast<u32>(code.size()));
    }
  }
  ~Decoder() {
    for (VmProgram* p : programs) FilterVm::Release(p);
  }
  VmProgram* Program(VmStandardFilter kind) { return programs[kind]; }

  Bytes Run(const FilterPlan& plan, const Bytes& encoded) {
    const u32 n = static_cast<u32>(encoded.size());
    const u32 regs[7] = {plan.r0, plan.r1, 0, kVmGlobalArea, n, 0, static_cast<u32>(plan.start)};
    Bytes global(kVmGlobalHeaderSize, 0);
    for (int i = 0; i < 7; i++) Put32(global, 4 * i, regs[i]);
    Put32(global, kVmGlobalBlockLength, n);
    Put32(global, kVmGlobalProducedLow, static_cast<u32>(plan.start));
    Put32(global, kVmGlobalProducedHigh, static_cast<u32>(plan.start >> 32));
    vm.LoadMemory(0, encoded.data(), n);
    u32 length = 0;
    const u8* out =
        vm.Run(programs[plan.kind], regs, global.data(), kVmGlobalHeaderSize, nullptr, 0, &length);
    return Bytes(out, out + length);
  }

 private:
  FilterVm vm;
  VmProgram* programs[kVmStandardFilterCount + 1] = {};
};

// What the detectors alone plan, nothing weighed: every region cut into the
// longest jobs its kind takes.
std::vector<FilterPlan> DetectedPlans(std::span<const u8> data) {
  return SplitRegions(FindFilterRegions(data), UINT64_MAX);
}

// Every plan of data, encoded and decoded, gives its original stretch.
void ExpectPlansRoundTrip(const Bytes& data, const std::vector<FilterPlan>& plans) {
  Decoder decoder;
  for (const FilterPlan& plan : plans) {
    SCOPED_TRACE(testing::Message() << "plan at " << plan.start << " kind " << int(plan.kind));
    ASSERT_LE(plan.start + plan.length, data.size());
    const Bytes original(data.begin() + plan.start, data.begin() + plan.start + plan.length);
    const Bytes encoded = ApplyForward(plan, original);
    EXPECT_EQ(decoder.Run(plan, encoded), original);
  }
}

TEST(FilterBytecode, StandardCodesAreRecognised) {
  Decoder decoder;
  for (const VmStandardCode& standard : kVmStandardCodes) {
    SCOPED_TRACE(int(standard.kind));
    const Bytes& code = StandardBytecode(standard.kind);
    ASSERT_EQ(code.size(), standard.length);
    EXPECT_EQ(Crc(code), standard.crc);
    u8 x = 0;
    for (usize i = 1; i < code.size(); i++) x ^= code[i];
    EXPECT_EQ(code[0], x);
    EXPECT_EQ(FilterVm::StandardFilterOf(decoder.Program(standard.kind)), standard.kind);
    EXPECT_EQ(&StandardBytecode(standard.kind), &code);  // built once
  }
  EXPECT_THROW(StandardBytecode(kVmNoStandardFilter), std::invalid_argument);
}

TEST(FilterBytecode, ANearCodeIsInterpretedAndPassesThrough) {
  // One bit changed (check byte kept valid): the CRC no longer matches, and
  // the code runs as the return it starts with.
  FilterVm vm;
  vm.EnsureMemory();
  Bytes code = StandardBytecode(kVmByteDelta);
  code[5] ^= 0x10;
  code[0] ^= 0x10;
  VmProgram* p = vm.Compile(code.data(), static_cast<u32>(code.size()));
  EXPECT_EQ(FilterVm::StandardFilterOf(p), 0u);
  const Bytes data = {1, 2, 3, 4, 5};
  vm.LoadMemory(0, data.data(), 5);
  Bytes global(kVmGlobalHeaderSize, 0);
  Put32(global, kVmGlobalBlockLength, 5);
  const u32 regs[7] = {1, 0, 0, kVmGlobalArea, 5, 0, 0};
  u32 length;
  const u8* out = vm.Run(p, regs, global.data(), kVmGlobalHeaderSize, nullptr, 0, &length);
  EXPECT_EQ(Bytes(out, out + length), data);
  FilterVm::Release(p);
}

TEST(FilterBytecode, AnyLengthAndCrc) {
  const struct {
    u32 length, crc;
  } cases[] = {{8, 0}, {8, 0xFFFFFFFF}, {100, 0x12345678}, {1000, 0xCBF43926}};
  for (const auto& t : cases) {
    const Bytes code = BytecodeWithCrc(t.length, t.crc);
    ASSERT_EQ(code.size(), t.length);
    EXPECT_EQ(Crc(code), t.crc);
  }
  EXPECT_THROW(BytecodeWithCrc(7, 0), std::invalid_argument);
}

// x86-like bytes: E8 and E9 with displacements around every edge of the
// decoder's cases.
Bytes CallHeavy(usize size, u32 seed) {
  Bytes d = Random(size, seed);
  const u32 displacements[] = {0,          1,          0xFFFFFFFF, 0x00FFFFFF, 0x01000000,
                               0xFF000000, 0x7FFFFFFF, 0x80000000, 0xFFFFF000, 0x00001234};
  u32 k = 0;
  for (usize i = 0; i + 5 <= size; i += 7 + (seed >> (k % 24) & 7), k++) {
    d[i] = (k % 3) ? 0xE8 : 0xE9;
    Put32(d, i + 1, displacements[k % 10] + (k % 5 ? 0 : static_cast<u32>(-static_cast<i32>(i))));
  }
  return d;
}

TEST(FilterTransforms, CodeFiltersRoundTrip) {
  const struct {
    VmStandardFilter kind;
    usize size;
    u64 offset;
  } cases[] = {
      {kVmCallAddr, 5000, 0},
      {kVmCallAddr, 5000, 0xFFFFF0},
      {kVmCallAddr, kVmAddrFilterLimit - 1, 0x12345},
      {kVmCallAddr, 4, 0},
      {kVmCallJumpAddr, 5000, 0},
      {kVmCallJumpAddr, 70000, 0x1000000},
      {kVmCallJumpAddr, 5000, 0x80000000 - 5000},
      {kVmIa64Branch, 4096, 0},
      {kVmIa64Branch, 4100, 0x12340},
      {kVmIa64Branch, 20000, 0x100000010},  // R6 keeps the low 32 bits
      {kVmIa64Branch, 21, 0},
  };
  for (const auto& t : cases) {
    const Bytes data = CallHeavy(t.size, static_cast<u32>(t.size + t.offset));
    FilterPlan plan{t.offset, static_cast<u32>(t.size), t.kind, 0, 0};
    SCOPED_TRACE(testing::Message() << int(t.kind) << " " << t.size << " at " << t.offset);
    const Bytes encoded = ApplyForward(plan, data);
    if (t.size > 100) EXPECT_NE(encoded, data);
    EXPECT_EQ(Decoder().Run(plan, encoded), data);
  }
}

TEST(FilterTransforms, CopyFiltersRoundTrip) {
  Bytes ramp(kVmCopyFilterLimit - 1);
  for (usize i = 0; i < ramp.size(); i++) ramp[i] = static_cast<u8>(i / 7 + (i % 4) * 50);
  Bytes sound(60000);
  for (usize i = 0; i < sound.size(); i += 2)
    Put16(sound, i,
          static_cast<u32>(static_cast<i32>(8000 * std::sin(i * 0.01)) + (i * 7919 % 61)));
  const Bytes noise = Random(40001, 9);
  Bytes text;
  for (const char* p = "Some Text with CAPITALS, \x02 escapes \x02\x02 and the END."; *p; p++)
    text.push_back(*p);
  text.push_back(2);  // a 2 at the very end

  const struct {
    const char* name;
    const Bytes* data;
    VmStandardFilter kind;
    u32 r0, r1;
  } cases[] = {
      {"delta 1", &ramp, kVmByteDelta, 1, 0},
      {"delta 4", &ramp, kVmByteDelta, 4, 0},
      {"delta 7 noise", &noise, kVmByteDelta, 7, 0},
      {"delta more channels than bytes", &text, kVmByteDelta, 1000, 0},
      {"rgb row 300", &ramp, kVmRgbPredict, 303, 0},
      {"rgb above-right", &ramp, kVmRgbPredict, 300, 1},
      {"rgb short rows", &noise, kVmRgbPredict, 6, 2},
      {"rgb green past the end", &noise, kVmRgbPredict, 9, 50000},
      {"audio 2", &sound, kVmAudioPredict, 2, 0},
      {"audio 4", &sound, kVmAudioPredict, 4, 0},
      {"audio 1 long", &ramp, kVmAudioPredict, 1, 0},
      {"audio 3 noise", &noise, kVmAudioPredict, 3, 0},
      {"case", &text, kVmCaseRestore, 0, 0},
  };
  Decoder decoder;
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const FilterPlan plan{0, static_cast<u32>(t.data->size()), t.kind, t.r0, t.r1};
    const Bytes encoded = ApplyForward(plan, *t.data);
    EXPECT_EQ(decoder.Run(plan, encoded), *t.data);
  }
}

// On a ramp the audio predictor learns the slope: every 32 samples the
// first coefficient moves towards the previous delta, until the residues
// are 0 (slope 2: k1 = 8 after 8 adjustments).
TEST(FilterTransforms, AudioPredictorAdaptsToARamp) {
  Bytes ramp(1000);
  for (usize i = 0; i < ramp.size(); i++) ramp[i] = static_cast<u8>(2 * i);
  const Bytes residues = ForwardAudioPredict(ramp, 1);
  EXPECT_EQ(residues[1], 0xFE);  // predicted as the previous sample
  for (usize i = 8 * 32 + 2; i < residues.size(); i++) ASSERT_EQ(residues[i], 0) << i;
  const FilterPlan plan{0, static_cast<u32>(ramp.size()), kVmAudioPredict, 1, 0};
  EXPECT_EQ(Decoder().Run(plan, residues), ramp);
}

TEST(FilterTransforms, CaseRestoreEscapes) {
  const Bytes in = {'a', 'B', 2, 'z'};
  EXPECT_EQ(ForwardCaseRestore(in), (Bytes{'a', 2, 'b', 2, 2, 'z'}));
}

TEST(FilterTransforms, PlansThatCannotDecodeExactlyAreRefused) {
  const Bytes data(300, 1);
  const Bytes big(kVmCopyFilterLimit, 1);
  const Bytes capitals(kVmCopyFilterLimit / 2, 'A');
  const struct {
    const char* name;
    FilterPlan plan;
    const Bytes* data;
  } cases[] = {
      {"rgb above in another channel", {0, 300, kVmRgbPredict, 8, 0}, &data},
      {"rgb without rows", {0, 300, kVmRgbPredict, 3, 0}, &data},
      {"delta without channels", {0, 300, kVmByteDelta, 0, 0}, &data},
      {"audio without channels", {0, 300, kVmAudioPredict, 0, 0}, &data},
      {"delta too long", {0, kVmCopyFilterLimit, kVmByteDelta, 1, 0}, &big},
      {"case too long once escaped", {0, kVmCopyFilterLimit / 2, kVmCaseRestore, 0, 0}, &capitals},
      {"calls past 2 GiB", {0x80000000 - 100, 300, kVmCallAddr, 0, 0}, &data},
      {"length differs", {0, 299, kVmByteDelta, 1, 0}, &data},
      {"no kind", {0, 300, kVmNoStandardFilter, 0, 0}, &data},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_THROW(ApplyForward(t.plan, *t.data), std::invalid_argument);
  }
}

// --- Detection ------------------------------------------------------------

Bytes Bitmap(i32 width, i32 height, u32 bits = 24) {
  const u32 rowBytes = (static_cast<u32>(width) * bits / 8 + 3) & ~3u;
  const u32 rows = static_cast<u32>(height < 0 ? -height : height);
  Bytes d(54 + rowBytes * rows);
  d[0] = 'B', d[1] = 'M';
  Put32(d, 2, static_cast<u32>(d.size()));
  Put32(d, 10, 54);
  Put32(d, 14, 40);
  Put32(d, 18, static_cast<u32>(width));
  Put32(d, 22, static_cast<u32>(height));
  Put16(d, 26, 1);
  Put16(d, 28, bits);
  for (u32 y = 0; y < rows; y++)
    for (u32 x = 0; x < rowBytes; x++)
      d[54 + y * rowBytes + x] = static_cast<u8>((x % 3) * 60 + x / 3 + y * 2 + (x * y % 5));
  return d;
}

TEST(FilterDetection, Bitmap24) {
  auto bmp = FindBitmap24(Bitmap(100, 3));
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->pixelStart, 54u);
  EXPECT_EQ(bmp->rowBytes, 300u);
  EXPECT_EQ(bmp->width, 100u);
  EXPECT_EQ(bmp->pixelLength, 900u);

  bmp = FindBitmap24(Bitmap(5, -4));  // top-down, rows padded to 16 bytes
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->rowBytes, 16u);
  EXPECT_EQ(bmp->pixelLength, 64u);

  Bytes cut = Bitmap(100, 10);
  cut.resize(54 + 300 * 4 + 17);
  ASSERT_TRUE(FindBitmap24(cut));
  EXPECT_EQ(FindBitmap24(cut)->pixelLength, 1200u);  // whole rows present

  EXPECT_FALSE(FindBitmap24(Bitmap(100, 3, 32)));
  Bytes packed = Bitmap(100, 3);
  Put32(packed, 30, 1);  // run-length compressed
  EXPECT_FALSE(FindBitmap24(packed));
  EXPECT_FALSE(FindBitmap24(Bytes(100, 'B')));
}

Bytes Wave(u32 format, u32 channels, u32 bits, u32 frames, bool extra) {
  Bytes d;
  auto text = [&](const char* s) { d.insert(d.end(), s, s + 4); };
  auto u32le = [&](u32 v) {
    for (int i = 0; i < 4; i++) d.push_back(static_cast<u8>(v >> 8 * i));
  };
  auto u16le = [&](u32 v) {
    d.push_back(static_cast<u8>(v)), d.push_back(static_cast<u8>(v >> 8));
  };
  const u32 align = channels * bits / 8;
  text("RIFF"), u32le(0), text("WAVE");
  text("fmt "), u32le(format == 0xFFFE ? 40 : 16);
  u16le(format), u16le(channels), u32le(44100), u32le(44100 * align), u16le(align), u16le(bits);
  if (format == 0xFFFE) {
    u16le(22), u16le(bits), u32le(3), u16le(1);
    for (int i = 0; i < 14; i++) d.push_back(0);
  }
  if (extra)
    text("LIST"), u32le(3), d.push_back('a'), d.push_back('b'), d.push_back('c'), d.push_back(0);
  text("data"), u32le(frames * align);
  for (u32 i = 0; i < frames * align; i++)
    d.push_back(static_cast<u8>(128 + 100 * std::sin(i * 0.003)));
  return d;
}

TEST(FilterDetection, PcmWave) {
  auto wave = FindPcmWave(Wave(1, 2, 16, 1000, true));
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->dataStart, 44u + 12);  // past the padded LIST chunk
  EXPECT_EQ(wave->dataLength, 4000u);
  EXPECT_EQ(wave->channels, 2u);
  EXPECT_EQ(wave->blockAlign, 4u);
  wave = FindPcmWave(Wave(0xFFFE, 6, 24, 10, false));
  ASSERT_TRUE(wave);
  EXPECT_EQ(wave->blockAlign, 18u);
  EXPECT_FALSE(FindPcmWave(Wave(3, 2, 32, 100, false)));  // floating point
  Bytes cut = Wave(1, 2, 16, 1000, false);
  cut.resize(cut.size() - 3);
  EXPECT_EQ(FindPcmWave(cut)->dataLength, 3996u);
}

// A PE image for the machine with a code section at 0x400 and a data
// section behind it.
Bytes PeImage(u32 machine, const Bytes& code) {
  Bytes d(0x400 + code.size() + 0x200, 0);
  d[0] = 'M', d[1] = 'Z';
  Put32(d, 0x3C, 0x80);
  d[0x80] = 'P', d[0x81] = 'E';
  Put16(d, 0x84, machine);
  Put16(d, 0x86, 2);
  Put16(d, 0x94, 0xE0);
  const usize table = 0x80 + 24 + 0xE0;
  auto section = [&](usize h, u32 raw, u32 size, u32 flags) {
    Put32(d, h + 16, size);
    Put32(d, h + 20, raw);
    Put32(d, h + 36, flags);
  };
  section(table, 0x400, static_cast<u32>(code.size()), 0x60000020);
  section(table + 40, static_cast<u32>(0x400 + code.size()), 0x200, 0xC0000040);
  std::copy(code.begin(), code.end(), d.begin() + 0x400);
  return d;
}

TEST(FilterDetection, ExecutableHeaders) {
  const Bytes code = CallHeavy(3000, 5);
  auto regions = FindExecutableCode(PeImage(0x14C, code));
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].start, 0x400u);
  EXPECT_EQ(regions[0].length, code.size());
  EXPECT_TRUE(regions[0].kind == kVmCallAddr || regions[0].kind == kVmCallJumpAddr);
  regions = FindExecutableCode(PeImage(0x200, code));
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].kind, kVmIa64Branch);
  EXPECT_TRUE(FindExecutableCode(PeImage(0x1C0, code)).empty());  // ARM: nothing to do

  // A section table running past the file, one section far beyond it: the
  // regions found stay inside the data.
  Bytes broken = PeImage(0x14C, code);
  Put16(broken, 0x86, 0xFFFF);
  Put32(broken, 0x80 + 24 + 0xE0 + 20, 0xFFFFFFF0);
  for (const FilterRegion& r : FindExecutableCode(broken))
    EXPECT_LE(r.start + r.length, broken.size());
}

Bytes SelfImage() {
  std::ifstream in("/proc/self/exe", std::ios::binary | std::ios::ate);
  Bytes bytes(static_cast<usize>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

TEST(FilterDetection, OwnCodeIsFoundAndRoundTrips) {
  const Bytes self = SelfImage();
  ASSERT_GT(self.size(), 100000u);
  const auto regions = FindExecutableCode(self);
  ASSERT_FALSE(regions.empty());  // the ELF .text
  std::vector<FilterPlan> plans = DetectedPlans(self);
  ASSERT_FALSE(plans.empty());
  if (plans.size() > 6) plans.erase(plans.begin() + 3, plans.end() - 3);  // both ends are enough
  ExpectPlansRoundTrip(self, plans);

  // The same code without its headers is still recognised by content.
  const FilterRegion text =
      *std::max_element(regions.begin(), regions.end(),
                        [](const auto& a, const auto& b) { return a.length < b.length; });
  const Bytes raw(self.begin() + text.start,
                  self.begin() + text.start + std::min<u64>(text.length, 300000));
  EXPECT_FALSE(FindExecutableCode(raw).empty());
}

TEST(FilterDetection, NoCodeInNoiseOrText) {
  EXPECT_TRUE(FindExecutableCode(Random(300000, 3)).empty());
  std::string prose;
  while (prose.size() < 100000)
    prose += "Na\xE8ve caf\xE8s serve ordinary text, line after line.\n";
  EXPECT_TRUE(FindExecutableCode(Bytes(prose.begin(), prose.end())).empty());
}

TEST(FilterDetection, RecordWidthByTrial) {
  // A counter, a random walk (steps -1, 0, 1: cheaper one record back than
  // two), a constant and a slow ramp.
  Bytes records(12 * 5000);
  u32 walk = 0x8000, seed = 1;
  for (u32 i = 0; i < 5000; i++) {
    seed = seed * 1103515245 + 12345;
    walk += (seed >> 16) % 3 - 1;
    Put32(records, 12 * i, 1000 + i);
    Put32(records, 12 * i + 4, walk);
    Put16(records, 12 * i + 8, 0x55AA);
    Put16(records, 12 * i + 10, 5 * i);
  }
  EXPECT_EQ(FindRecordWidth(records), 12u);
  EXPECT_EQ(FindRecordWidth(Random(60000, 4)), 0u);
  std::string prose;
  while (prose.size() < 60000) prose += "Plain words do not gain from differences. ";
  EXPECT_EQ(FindRecordWidth(Bytes(prose.begin(), prose.end())), 0u);

  const auto plans = DetectedPlans(records);
  ASSERT_FALSE(plans.empty());
  for (const FilterPlan& p : plans) {
    EXPECT_EQ(p.kind, kVmByteDelta);
    EXPECT_EQ(p.r0, 12u);
    EXPECT_EQ(p.start % 12, 0u);
  }
  ExpectPlansRoundTrip(records, plans);
}

TEST(FilterPlan, PictureInWholeRowsWithinTheLimit) {
  const Bytes bmp = Bitmap(100, 500);  // 150,000 bytes of pixels: two jobs
  const auto plans = DetectedPlans(bmp);
  ASSERT_EQ(plans.size(), 2u);
  u64 covered = 0;
  for (const FilterPlan& p : plans) {
    EXPECT_EQ(p.kind, kVmRgbPredict);
    EXPECT_LT(p.length, kVmCopyFilterLimit);
    EXPECT_EQ((p.start - 54) % 300, 0u);
    EXPECT_TRUE(p.r0 == 303 || p.r0 == 300);
    covered += p.length;
  }
  EXPECT_EQ(plans[0].start, 54u);
  EXPECT_EQ(covered, 150000u);
  ExpectPlansRoundTrip(bmp, plans);
  // Rows of 16 bytes would make the predictor read a colour not yet decoded.
  for (const FilterPlan& p : DetectedPlans(Bitmap(5, 2000))) EXPECT_NE(p.kind, kVmRgbPredict);
}

TEST(FilterPlan, SoundInWholeFrames) {
  const Bytes wav = Wave(1, 2, 16, 100000, false);
  const auto plans = DetectedPlans(wav);
  ASSERT_EQ(plans.size(), 4u);
  for (const FilterPlan& p : plans) {
    EXPECT_EQ(p.kind, kVmAudioPredict);
    EXPECT_EQ(p.r0, 4u);
    EXPECT_EQ((p.start - 44) % 4, 0u);
    EXPECT_LT(p.length, kVmCopyFilterLimit);
  }
  ExpectPlansRoundTrip(wav, plans);
}

// --- Detection inside a stream ---------------------------------------------

// Files one after another at odd offsets, as in a tar or an installer's
// payload: text, a bitmap, a sound, a PE image and a picture as resources
// hold it (header without the file header, an icon's doubled height).
struct Stream {
  Bytes bytes;
  u64 bitmap, wave, image, dib;
};

Bytes Prose(usize size) {
  std::string prose;
  while (prose.size() < size) prose += "Files follow one another in a stream, headers and all. ";
  return Bytes(prose.begin(), prose.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes Dib(u32 width, i32 height) {
  Bytes bmp = Bitmap(static_cast<i32>(width), height);
  Bytes dib(bmp.begin() + 14, bmp.end());
  Put32(dib, 8, static_cast<u32>(2 * height));  // colour rows and the AND mask
  return dib;
}

Stream MixedStream() {
  Stream s;
  auto add = [&](const Bytes& part) {
    const u64 at = s.bytes.size();
    s.bytes.insert(s.bytes.end(), part.begin(), part.end());
    return at;
  };
  add(Prose(5003));
  s.bitmap = add(Bitmap(64, 40));
  add(Prose(777));
  s.wave = add(Wave(1, 2, 16, 3000, false));
  add(Prose(123));
  s.image = add(PeImage(0x14C, CallHeavy(3000, 8)));
  add(Prose(1001));
  s.dib = add(Dib(32, 32));
  add(Prose(300));
  return s;
}

TEST(FilterDetection, FilesFoundAtAnyOffsetInAStream) {
  const Stream s = MixedStream();
  const auto regions = FindFilterRegions(s.bytes);
  auto find = [&](VmStandardFilter kind, u64 start) {
    return std::any_of(regions.begin(), regions.end(),
                       [&](const FilterRegion& r) { return r.kind == kind && r.start == start; });
  };
  EXPECT_TRUE(find(kVmRgbPredict, s.bitmap + 54));
  EXPECT_TRUE(find(kVmAudioPredict, s.wave + 44));
  const u64 code = s.image + 0x400;
  EXPECT_TRUE(find(kVmCallAddr, code) || find(kVmCallJumpAddr, code));
  EXPECT_TRUE(find(kVmRgbPredict, s.dib + 40));
  for (usize i = 1; i < regions.size(); i++)
    EXPECT_LE(regions[i - 1].start + regions[i - 1].length, regions[i].start);
  ExpectPlansRoundTrip(s.bytes, DetectedPlans(s.bytes));
}

TEST(FilterDetection, HeaderlessPictures) {
  const auto icon = FindDib24(Dib(32, 32));  // height 64 in the header
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->pixelStart, 40u);
  EXPECT_EQ(icon->pixelLength, 32u * 96);
  Bytes picture = Dib(50, 20);
  Put32(picture, 8, 20);  // a plain bitmap: every row is colour
  EXPECT_EQ(FindDib24(picture)->pixelLength, 20u * 152);
  Put32(picture, 32, 3);  // a colour table of three entries before the rows
  EXPECT_EQ(FindDib24(picture)->pixelStart, 52u);
  Bytes eight = Dib(32, 32);
  Put16(eight, 14, 8);
  EXPECT_FALSE(FindDib24(eight));
  EXPECT_FALSE(FindDib24(Bytes(40, 0)));
}

// An x86 ELF image (32- or 64-bit) whose section table lies beyond its end,
// as when the file is cut short: one executable segment at 0x100 and the
// code in it.
Bytes CutElf(bool wide, const Bytes& code) {
  Bytes d(0x100 + code.size(), 0);
  d[0] = 0x7F, d[1] = 'E', d[2] = 'L', d[3] = 'F';
  d[4] = wide ? 2 : 1, d[5] = 1, d[6] = 1;
  Put16(d, 16, 3);  // ET_DYN
  Put16(d, 18, wide ? 62 : 3);
  const usize ph = wide ? 64 : 52;
  if (wide) {
    Put32(d, 32, static_cast<u32>(ph));
    Put32(d, 40, 0x100000);  // section table: far past the end
    Put16(d, 54, 56), Put16(d, 56, 1), Put16(d, 58, 64), Put16(d, 60, 30);
    Put32(d, ph, 1), Put32(d, ph + 4, 5);  // PT_LOAD, R+X
    Put32(d, ph + 8, 0x100), Put32(d, ph + 32, static_cast<u32>(code.size()));
  } else {
    Put32(d, 28, static_cast<u32>(ph));
    Put32(d, 32, 0x100000);
    Put16(d, 42, 32), Put16(d, 44, 1), Put16(d, 46, 40), Put16(d, 48, 30);
    Put32(d, ph, 1), Put32(d, ph + 4, 0x100);
    Put32(d, ph + 16, static_cast<u32>(code.size())), Put32(d, ph + 24, 5);
  }
  std::copy(code.begin(), code.end(), d.begin() + 0x100);
  return d;
}

TEST(FilterDetection, CutElfByItsProgramHeaders) {
  const Bytes code = CallHeavy(5000, 12);
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "64-bit" : "32-bit");
    const auto regions = FindFilterRegions(CutElf(wide, code));
    ASSERT_FALSE(regions.empty());
    EXPECT_EQ(regions[0].start, 0x100u);
    EXPECT_EQ(regions[0].length, code.size());
    EXPECT_FALSE(regions[0].byContent);
    EXPECT_TRUE(regions[0].kind == kVmCallAddr || regions[0].kind == kVmCallJumpAddr);
  }
}

// --- Planning: a filter only where it pays -----------------------------------

// The file as kez's packer codes it at the level (LZ), with or without
// filters.
usize PackedSize(const Bytes& data, int level, bool filters) {
  PackOptions options;
  options.method = level;
  options.coder = Coder::kLz;
  options.filters = filters;
  std::string reason;
  const std::unique_ptr<Packer> packer = MakePacker(options, &reason);
  EntryFields entry{};
  entry.unpackedSize = data.size();
  packer->Describe(entry);
  packer->Begin();
  ByteVector out;
  packer->Pack(data.data(), data.size(), out);
  packer->Finish(out);
  return out.size();
}

// A 4 KiB stretch with a near call every 12 bytes, again and again: LZ
// codes the copies as matches, the call filter makes each copy differ.
Bytes RepeatedCalls(usize size) {
  Bytes chunk = Random(4096, 7);
  for (usize i = 0; i + 5 < chunk.size(); i += 12) {
    chunk[i] = 0xE8;
    Put32(chunk, i + 1, static_cast<u32>(i * 2654435761u % 0x20000) - 0x10000);
  }
  Bytes out;
  while (out.size() < size) out.insert(out.end(), chunk.begin(), chunk.end());
  out.resize(size);
  return out;
}

// Compressed bytes (a PNG's, say) with E8 here and there before a 0 or 0xFF.
Bytes CallsInNoise(usize size) {
  Bytes d = Random(size, 3);
  for (usize i = 0; i + 5 < size; i += 40 + i * 7 % 17) {
    d[i] = 0xE8;
    d[i + 4] = (i & 1) ? 0 : 0xFF;
  }
  return d;
}

// 32-bit pixels in runs of a 16-colour palette, as in icons: their
// differences look cheap to order-0 entropy, but LZ codes the runs better.
Bytes IconRuns(usize size) {
  const Bytes colours = Random(64, 11);
  Bytes d;
  u32 seed = 5;
  while (d.size() < size) {
    seed = seed * 1103515245 + 12345;
    const u32 run = 1 + (seed >> 16) % 9, c = (seed >> 8) % 16;
    for (u32 k = 0; k < run; k++)
      d.insert(d.end(), {colours[4 * c], colours[4 * c + 1], colours[4 * c + 2], 0xFF});
  }
  d.resize(size);
  return d;
}

// 16-bit stereo samples: two tones and a little noise, which no match
// repeats exactly.
Bytes Sound(u32 frames) {
  Bytes d = Wave(1, 2, 16, frames, false);
  u32 seed = 17;
  for (u32 i = 0; i < frames; i++) {
    seed = seed * 1103515245 + 12345;
    const i32 noise = static_cast<i32>(seed >> 16) % 64 - 32;
    Put16(d, 44 + 4 * i, static_cast<u32>(static_cast<i32>(9000 * std::sin(i / 15.0)) + noise));
    Put16(d, 46 + 4 * i,
          static_cast<u32>(static_cast<i32>(7000 * std::sin(i / 37.0) + 2000 * std::sin(i / 5.3))));
  }
  return d;
}

// 16-bit stereo speech as a synthesiser makes it: one period of 97 samples
// over and over, its loudness changing slowly.
Bytes Voiced(u32 frames) {
  Bytes d = Wave(1, 2, 16, frames, false);
  for (u32 i = 0; i < frames; i++) {
    const double phase = 2 * M_PI * (i % 97) / 97, loud = 0.5 + 0.4 * std::sin(i / 3000.0);
    for (u32 c = 0; c < 2; c++)
      Put16(d, 44 + 4 * i + 2 * c,
            static_cast<u32>(static_cast<i32>(20000 * loud * std::sin(phase + c) *
                                              (1 + 0.3 * std::sin(3 * phase)))));
  }
  return d;
}

// The raw .text of this program, at most `size` bytes.
Bytes OwnCode(usize size) {
  const Bytes self = SelfImage();
  const auto regions = FindExecutableCode(self);
  const FilterRegion text =
      *std::max_element(regions.begin(), regions.end(),
                        [](const auto& a, const auto& b) { return a.length < b.length; });
  return Bytes(self.begin() + text.start,
               self.begin() + text.start + std::min<u64>(text.length, size));
}

TEST(FilterPlanner, DetectorsThatMisfireAreOverruled) {
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"repeated calls", RepeatedCalls(150000)},
      {"calls in noise", CallsInNoise(150000)},
      {"icon runs", IconRuns(150000)},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ASSERT_FALSE(DetectedPlans(t.data).empty());  // the detectors fire
    for (int level : {3, 5}) EXPECT_TRUE(PlanFilterJobs(t.data, level).empty()) << "-m" << level;
  }
}

TEST(FilterPlanner, KeepsTheFiltersThatPay) {
  Bytes records(12 * 8000);
  for (u32 i = 0; i < 8000; i++) {
    Put32(records, 12 * i, 1000 + 3 * i);
    Put32(records, 12 * i + 4, 0x10000 - 7 * i);
    Put32(records, 12 * i + 8, i * i);
  }
  const struct {
    const char* name;
    Bytes data;
    VmStandardFilter kind;  // kVmCallAddr: either call filter
    u64 region;             // bytes the kind's detector claims
  } cases[] = {
      {"x86 code", OwnCode(200000), kVmCallAddr, 200000},
      {"picture", Bitmap(200, 150), kVmRgbPredict, 90000},
      {"sound", Sound(30000), kVmAudioPredict, 120000},
      {"records", records, kVmByteDelta, records.size()},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    for (int level : {3, 5}) {
      const auto plans = PlanFilterJobs(t.data, level);
      u64 filtered = 0;
      for (const FilterPlan& p : plans) {
        const bool call = p.kind == kVmCallAddr || p.kind == kVmCallJumpAddr;
        if (p.kind == t.kind || (t.kind == kVmCallAddr && call)) filtered += p.length;
      }
      EXPECT_GE(2 * filtered, t.region) << "-m" << level;
      ExpectPlansRoundTrip(t.data, plans);
    }
  }
}

// A sound's pieces all take one filter: differences where the samples
// repeat, the predictor where it clearly pays.
TEST(FilterPlanner, OneFilterForAllPiecesOfASound) {
  const struct {
    const char* name;
    Bytes data;
    VmStandardFilter kind;
  } cases[] = {
      {"voiced", Voiced(100000), kVmByteDelta},
      {"tones and noise", Sound(100000), kVmAudioPredict},
  };
  for (const auto& t : cases) {
    for (int level : {3, 5}) {
      SCOPED_TRACE(testing::Message() << t.name << " -m" << level);
      const auto plans = PlanFilterJobs(t.data, level);
      u64 filtered = 0;
      for (const FilterPlan& p : plans) {
        EXPECT_EQ(p.kind, t.kind) << "at " << p.start;
        EXPECT_EQ(p.r0, 4u);
        EXPECT_EQ((p.start - 44) % 4, 0u);
        filtered += p.length;
      }
      EXPECT_GE(2 * filtered, t.data.size());
      ExpectPlansRoundTrip(t.data, plans);
    }
  }
}

// Filter blocks and the standard bytecodes cost a few hundred bytes at most;
// beyond them the planner never makes an item larger than no filters do.
TEST(FilterPlanner, NeverLargerThanWithoutFilters) {
  std::string text;
  while (text.size() < 100000)
    text += "A line of ordinary text, plain and \xE8 accented, for the coder.\n";
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"noise", Random(100000, 21)},
      {"text", Bytes(text.begin(), text.end())},
      {"repeated calls", RepeatedCalls(100000)},
      {"calls in noise", CallsInNoise(100000)},
      {"icon runs", IconRuns(100000)},
      {"x86 code", OwnCode(100000)},
      {"picture", Bitmap(150, 200)},
      {"sound", Sound(25000)},
      {"stream of files", MixedStream().bytes},
  };
  for (const auto& t : cases) {
    for (int level : {3, 5}) {
      SCOPED_TRACE(testing::Message() << t.name << " -m" << level);
      EXPECT_LE(PackedSize(t.data, level, true), PackedSize(t.data, level, false) + 300);
    }
  }
}

}  // namespace
