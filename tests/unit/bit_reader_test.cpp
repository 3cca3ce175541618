// Bit input over hand-built bit strings, the refill from memory and from a
// stored item, and reads past the data, which must stay inside the reader's memory (the
// host-asan build checks that).
#include "unpack/bit_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "crypto/crc32.h"
#include "pack/block_writer.h"
#include "scripted_ui.h"
#include "unpack/unpack_io.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

// "01 0000 1111" -> bytes, most significant bit first, zero-padded.
Bytes Bits(const std::string& text) {
  // Characters other than 0 and 1 are skipped, so spaces may group the digits. Each eighth bit
  // opens a new zero byte, which leaves the unused low bits zero: "1" plus "00 0101" is seven bits
  // and gives 0x8A.
  Bytes out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<u8>(0x80 >> (n % 8));
    n++;
  }
  return out;
}

TEST(BitReader, PeeksSixteenBitsAtAnyOffset) {
  BitReader r;
  const Bytes bytes = {0xA5, 0x3C, 0xF0, 0x0F};
  r.Load(bytes.data(), static_cast<u32>(bytes.size()));
  const u32 all = 0xA53CF00F;
  for (u32 skipped = 0; skipped <= 16; skipped++) {
    SCOPED_TRACE(skipped);
    EXPECT_EQ(r.PeekBits(), static_cast<u16>(all >> (16 - skipped)));
    EXPECT_EQ(r.bytePos * 8 + r.bitOffset, static_cast<i32>(skipped));
    r.SkipBits(1);
  }
  r.AlignToByte();
  EXPECT_EQ(r.bitOffset, 0);
  EXPECT_EQ(r.bytePos, 3);
  r.AlignToByte();  // already aligned: stays
  EXPECT_EQ(r.bytePos, 3);
  EXPECT_EQ(r.ReadByte(), 0x0F);
}

TEST(BitReader, ReadsTheNumberCode) {
  struct Case {
    const char* bits;
    u32 value;
    i32 consumed;
  };
  const Case cases[] = {
      {"00 0101", 5, 6},
      {"00 1111", 15, 6},
      {"01 0001 0000", 16, 10},
      {"01 1111 1111", 255, 10},
      {"01 0000 11111111", 0xFFFFFFFF, 14},
      {"01 0000 00000000", 0xFFFFFF00, 14},
      {"10 1010101111001101", 0xABCD, 18},
      {"11 0001001000110100 0101011001111000", 0x12345678, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    BitReader r;
    Bytes bytes = Bits(std::string("1") + c.bits);  // starts off a byte boundary
    r.Load(bytes.data(), static_cast<u32>(bytes.size()));
    r.SkipBits(1);
    EXPECT_EQ(r.ReadNumber(), c.value);
    EXPECT_EQ(r.bytePos * 8 + r.bitOffset, 1 + c.consumed);
  }
}

// Far past the data every read stays in the buffer and its zero slack.
TEST(BitReader, ReadsPastTheDataStayInside) {
  BitReader r;
  const Bytes bytes = {0xFF, 0xFF, 0xFF};
  r.Load(bytes.data(), 3);
  for (int i = 0; i < 40000; i++) {
    r.PeekBits();
    r.SkipBits(16);
  }
  EXPECT_LE(r.bytePos, kBitPosCap);
  EXPECT_EQ(r.PeekBits(), 0);
  EXPECT_FALSE(r.Refill());  // past the data, and no source anyway
  for (int i = 0; i < 40000; i++) r.ReadByte();
  EXPECT_EQ(r.ReadByte(), 0);
  r.ReadNumber();
}

// A source over memory that records what it is asked for and can fail.
struct RecordingSource {
  MemoryBytes bytes;
  int readsBeforeFailure = -1;  // -1: never fails
  std::vector<u32> asked;
  static i32 Read(void* self, u8* buffer, u32 count) {
    RecordingSource* s = static_cast<RecordingSource*>(self);
    s->asked.push_back(count);
    if (s->readsBeforeFailure == 0) return -1;
    if (s->readsBeforeFailure > 0) s->readsBeforeFailure--;
    return MemoryBytes::Read(&s->bytes, buffer, count);
  }
  ByteSource Source() { return ByteSource{&RecordingSource::Read, this}; }
};

// Byte by byte and bit field by bit field through several refills: the
// reader hands out the source's bytes in order and asks for whole multiples
// of 16 bytes; at the end of the data a refill fails only once the reader
// has run past it.
TEST(BitReaderSource, ReadsAWholeStreamThroughRefills) {
  Bytes data(100003);
  for (usize i = 0; i < data.size(); i++) data[i] = static_cast<u8>(i * 13 + (i >> 7));
  for (bool bitFields : {false, true}) {
    SCOPED_TRACE(bitFields ? "ReadBits" : "ReadByte");
    RecordingSource source{{data.data(), data.size()}};
    BitReader r(source.Source());
    ASSERT_TRUE(r.Refill());
    Bytes got;
    while (got.size() < data.size()) {
      if (bitFields) {
        if (r.NearEnd()) ASSERT_TRUE(r.Refill());
        const u32 high = r.ReadBits(3), low = r.ReadBits(5);
        got.push_back(static_cast<u8>(high << 5 | low));
      } else {
        got.push_back(r.ReadByte());
      }
    }
    EXPECT_TRUE(got == data);
    EXPECT_EQ(source.bytes.left, 0u);
    EXPECT_GT(source.asked.size(), 3u);
    for (u32 count : source.asked) EXPECT_EQ(count % 16, 0u) << count;
    r.bytePos = r.dataEnd;
    EXPECT_TRUE(r.Refill()) << "the end of the data is no failure";
    r.SkipBits(8);
    EXPECT_FALSE(r.Refill()) << "past the data";
  }
}

TEST(BitReaderSource, AFailedReadIsReportedAndKeepsWhatCameBefore) {
  Bytes data(50000, 0x5A);
  RecordingSource source{{data.data(), data.size()}, 1};
  BitReader r(source.Source());
  ASSERT_TRUE(r.Refill());
  ASSERT_EQ(r.dataEnd, kBitBufferSize);
  r.bytePos = kBitBufferSize - 10;
  EXPECT_FALSE(r.Refill());
  EXPECT_EQ(r.dataEnd, 10) << "the unread tail moved to the front";
  EXPECT_EQ(r.ReadByte(), 0x5A);
}

// Without a source the reader holds what it was loaded with and no more.
TEST(BitReaderSource, NoSourceNoRefill) {
  BitReader r;
  const Bytes bytes(100, 7);
  r.Load(bytes.data(), static_cast<u32>(bytes.size()));
  EXPECT_FALSE(r.Refill());
  EXPECT_EQ(r.dataEnd, 100);
}

class BitReaderRefill : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ui.Reset();
    dir = test_files::MakeTempDir("tvx-bits");
    data.resize(100000);
    // The added i >> 8 keeps the pattern from repeating after 256 bytes: byte 0 is 0 and byte 256
    // is 1, so a refill that is off by 256 bytes would show.
    for (usize i = 0; i < data.size(); i++) data[i] = static_cast<u8>(i * 7 + (i >> 8));
    Bytes out;
    AppendMarker(out);
    MainBlock m{};
    AppendMainBlock(out, m);
    EntryFields e;
    e.oemName = "item.bin";
    e.packedSize = e.unpackedSize = data.size();
    e.contentCrc = Crc32Update(0xFFFFFFFF, data.data(), data.size()) ^ 0xFFFFFFFF;
    e.modTime = {2024, 5, 17, 13, 45, 30, 0};
    ASSERT_TRUE(AppendFileBlock(out, e));
    out.insert(out.end(), data.begin(), data.end());
    EndBlock end{};
    AppendEndBlock(out, end);
    const fs::path path = dir / "one.kez";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // OpenArchive reads the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    ASSERT_TRUE(reader.OpenArchive(path.c_str(), nullptr));
    ASSERT_GT(reader.FindBlockOfType(kBlockFile), 0);
    io.AttachFiles(&reader, nullptr);
    io.packedLeft = static_cast<i64>(data.size());
  }
  void TearDown() override {
    reader.CloseFile();
    fs::remove_all(dir);
  }
  fs::path dir;
  Bytes data;
  ArchiveReader reader;
  UnpackIO io;
};

TEST_F(BitReaderRefill, FillsWholeBlocksAndMovesTheTailOnlyPastHalf) {
  BitReader r(io.PackedInput());
  ASSERT_TRUE(r.Refill());
  EXPECT_EQ(r.dataEnd, kBitBufferSize);
  EXPECT_EQ(r.refillMark, kBitBufferSize - 30);
  EXPECT_TRUE(std::equal(r.buffer, r.buffer + kBitBufferSize, data.begin()));

  // Not past half: nothing moves, and a full buffer asks for nothing.
  r.bytePos = kBitCompactAfter;
  ASSERT_TRUE(r.Refill());
  EXPECT_EQ(r.bytePos, kBitCompactAfter);
  EXPECT_EQ(io.packedLeft, static_cast<i64>(data.size()) - kBitBufferSize);

  // 20,000 read of 20,010: ten bytes go to the front, 32,752 come behind.
  r.dataEnd = 20010;
  r.bytePos = 20000;
  r.bitOffset = 3;
  const Bytes tail(r.buffer + 20000, r.buffer + 20010);
  const i64 before = io.packedLeft;
  ASSERT_TRUE(r.Refill());
  EXPECT_EQ(r.bytePos, 0);
  EXPECT_EQ(r.bitOffset, 3);
  EXPECT_EQ(before - io.packedLeft, 32752);
  EXPECT_EQ(r.dataEnd, 10 + 32752);
  EXPECT_EQ(Bytes(r.buffer, r.buffer + 10), tail);
  EXPECT_TRUE(std::equal(r.buffer + 10, r.buffer + r.dataEnd, data.begin() + kBitBufferSize));
}

TEST_F(BitReaderRefill, TheEndOfTheDataIsNoFailure) {
  BitReader r(io.PackedInput());
  io.packedLeft = 100;
  ASSERT_TRUE(r.Refill());
  EXPECT_EQ(r.dataEnd, 100);
  r.bytePos = 100;
  EXPECT_TRUE(r.Refill());  // nothing more, not a failure
  EXPECT_EQ(r.dataEnd, 100);
  r.SkipBits(8);
  EXPECT_FALSE(r.Refill());  // ran past the data
  reader.CloseFile();
  r.Reset();
  EXPECT_FALSE(r.Refill());  // the read fails
}

}  // namespace
