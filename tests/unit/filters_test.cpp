// Filter blocks and the write-out around their jobs, on a window set up
// here. The programs are bytecode whose check byte fails, which every
// filter machine runs as a lone return: each job hands back its stretch
// unchanged, so what is checked is where the output is cut, what runs,
// what waits and what is written.
#include "unpack/filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_ui.h"

namespace {

using Bytes = std::vector<u8>;

// The fields of a filter block, in the bit code of ReadNumber.
struct Block {
  Bytes bytes;
  u32 bits = 0;
  void Put(u32 value, u32 count) {
    for (u32 i = count; i-- > 0; bits++) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<u8>(0x80 >> (bits % 8));
    }
  }
  Block& Number(u32 v) {
    if (v < 16) {
      Put(0, 2);
      Put(v, 4);
    } else if (v < 256) {
      Put(1, 2);
      Put(v, 8);
    } else if (v < 0x10000) {
      Put(2, 2);
      Put(v, 16);
    } else {
      Put(3, 2);
      Put(v >> 16, 16);
      Put(v & 0xFFFF, 16);
    }
    return *this;
  }
  // A new program's code: a check byte that fails.
  Block& Code() {
    Number(2);
    Put(0x01, 8);
    Put(0x00, 8);
    return *this;
  }
};

constexpr u8 kNumber = 0x80, kPlus258 = 0x40, kLength = 0x20, kRegs = 0x10, kGlobals = 0x08;

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ui.Reset();
    history.resize(kLzWindowSize);
    for (u32 i = 0; i < kLzWindowSize; i++) history[i] = static_cast<u8>(i * 7 + (i >> 9));
    window = LzWindow{history.data(), 0, 0, 1 << 30, 0, &io};
    out.resize(1 << 20);
    io.SetMemoryOutput(out.data(), static_cast<u32>(out.size()));
  }
  // A new program (number = programs so far + 1 when given) for the
  // stretch start bytes ahead of windowPos, length bytes long.
  bool NewProgram(u32 number, u32 start, u32 length) {
    Block b;
    b.Number(number).Number(start).Number(length).Code();
    return filters.AddFilter(window, kNumber | kLength, b.bytes.data(),
                             static_cast<u32>(b.bytes.size()));
  }
  Bytes Written() const { return Bytes(out.begin(), out.end() - io.memLeft); }
  // Window bytes from a for n positions, across the end.
  Bytes WindowBytes(u32 a, u32 n) const {
    Bytes b;
    for (u32 i = 0; i < n; i++) b.push_back(history[(a + i) & kLzWindowMask]);
    return b;
  }

  Bytes history, out;
  UnpackIO io;
  LzWindow window{};
  FilterSet filters;
};

TEST_F(FilterTest, ACompleteStretchRunsAndIsWrittenInPlace) {
  ASSERT_TRUE(NewProgram(1, 10, 50));
  window.windowPos = 200;
  filters.WriteOut(window);
  EXPECT_EQ(Written(), WindowBytes(0, 200));
  EXPECT_EQ(window.flushPos, 200u);
  EXPECT_EQ(window.producedCount, 200);
  EXPECT_EQ(filters.PendingJobs(), 0u);
}

TEST_F(FilterTest, AStretchNotCompleteYetStopsTheWriteOutAtItsStart) {
  ASSERT_TRUE(NewProgram(1, 100, 500));
  window.windowPos = 300;
  filters.WriteOut(window);
  EXPECT_EQ(Written(), WindowBytes(0, 100));
  EXPECT_EQ(window.flushPos, 100u);
  EXPECT_EQ(filters.PendingJobs(), 1u);
  window.windowPos = 700;
  filters.WriteOut(window);
  EXPECT_EQ(Written(), WindowBytes(0, 700));
  EXPECT_EQ(filters.PendingJobs(), 0u);
}

TEST_F(FilterTest, AStretchAcrossTheWindowEnd) {
  window.windowPos = window.flushPos = kLzWindowSize - 100;
  ASSERT_TRUE(NewProgram(1, 50, 100));  // kLzWindowSize - 50 .. 50
  window.windowPos = 200;
  filters.WriteOut(window);
  EXPECT_EQ(Written(), WindowBytes(kLzWindowSize - 100, 300));
  EXPECT_EQ(filters.PendingJobs(), 0u);
}

// A job on the same stretch whose length is the first one's result length
// runs on that result; any other stays (its stretch is already written).
TEST_F(FilterTest, JobsOnTheSameStretchChain) {
  struct Case {
    const char* what;
    u32 secondLength;
    u32 pendingAfter;
  } cases[] = {{"chained", 40, 0}, {"another length", 41, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    filters.ClearFilters();
    window.windowPos = window.flushPos = 0;
    window.producedCount = 0;
    io.SetMemoryOutput(out.data(), static_cast<u32>(out.size()));
    ASSERT_TRUE(NewProgram(1, 20, 40));
    ASSERT_TRUE(NewProgram(2, 20, c.secondLength));
    window.windowPos = 100;
    filters.WriteOut(window);
    EXPECT_EQ(Written(), WindowBytes(0, 100));
    EXPECT_EQ(filters.PendingJobs(), c.pendingAfter);
  }
}

TEST_F(FilterTest, AFilteredStretchIsWrittenWholeBeyondTheItemSize) {
  window.itemSize = 50;
  ASSERT_TRUE(NewProgram(1, 20, 100));
  window.windowPos = 200;
  filters.WriteOut(window);
  // 20 plain bytes, the 100 of the stretch, nothing of the plain rest.
  EXPECT_EQ(Written(), WindowBytes(0, 120));
  EXPECT_EQ(window.producedCount, 200);
}

// A stretch that starts beyond the write-out cycle under way (the pending
// bytes reach round to it) is passed over once.
TEST_F(FilterTest, ADeferredJobIsPassedOverOnce) {
  window.windowPos = 100;                              // flushPos 0: 100 bytes pending
  ASSERT_TRUE(NewProgram(1, kLzWindowSize - 50, 20));  // at position 50, a cycle ahead
  filters.WriteOut(window);
  EXPECT_EQ(Written(), WindowBytes(0, 100));
  EXPECT_EQ(filters.PendingJobs(), 1u);
}

TEST_F(FilterTest, ProgramNumbersAndLengthsCarryOver) {
  ASSERT_TRUE(NewProgram(1, 0, 100));
  ASSERT_TRUE(NewProgram(2, 0, 30));
  // Program 1 again, by number and without a length: 100 bytes again.
  Block again;
  again.Number(1).Number(150);
  ASSERT_TRUE(
      filters.AddFilter(window, kNumber, again.bytes.data(), static_cast<u32>(again.bytes.size())));
  // The last program again, without a number: the same.
  Block last;
  last.Number(400);
  ASSERT_TRUE(filters.AddFilter(window, 0, last.bytes.data(), static_cast<u32>(last.bytes.size())));
  EXPECT_EQ(filters.PendingJobs(), 4u);
  window.windowPos = 300;
  filters.WriteOut(window);
  // 0..100 runs; 0..30 does not chain (its length is not the 100 of the
  // result) and stays; 150..250 runs; 400.. has not begun.
  EXPECT_EQ(Written(), WindowBytes(0, 300));
  EXPECT_EQ(filters.PendingJobs(), 2u);
  window.windowPos = 450;
  filters.WriteOut(window);
  EXPECT_EQ(window.flushPos, 400u) << "the reused length is 100, not 0";
}

TEST_F(FilterTest, ProgramNumberZeroStartsAfresh) {
  ASSERT_TRUE(NewProgram(1, 1000, 10));
  ASSERT_TRUE(NewProgram(2, 2000, 10));
  ASSERT_TRUE(NewProgram(0, 3000, 10));  // clears both, defines program 0 anew
  EXPECT_EQ(filters.PendingJobs(), 1u);
  EXPECT_FALSE(NewProgram(3, 0, 10)) << "only program 0 and a new program 1 exist now";
  EXPECT_TRUE(NewProgram(2, 0, 10));
}

TEST_F(FilterTest, DamagedBlocksAreRefusedAndLeaveNothing) {
  ASSERT_TRUE(NewProgram(1, 1000, 10));
  struct Case {
    const char* what;
    u8 flags;
    Block block;
  };
  std::vector<Case> cases;
  {
    Case c{"program number beyond the known ones", kNumber, {}};
    c.block.Number(3).Number(0);
    cases.push_back(c);
  }
  {
    Case c{"code size 0", kNumber, {}};
    c.block.Number(2).Number(0).Number(0);
    cases.push_back(c);
  }
  {
    Case c{"code size 0x10000", kNumber, {}};
    c.block.Number(2).Number(0).Number(0x10000);
    cases.push_back(c);
  }
  {
    Case c{"user data of 0x10000 bytes", kNumber | kGlobals, {}};
    c.block.Number(2).Number(0).Code().Number(0x10000);
    cases.push_back(c);
  }
  {
    Case c{"a negative program number", kNumber, {}};
    c.block.Put(1, 2);
    c.block.Put(0, 4);
    c.block.Put(0x80, 8);
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(filters.AddFilter(window, c.flags, c.block.bytes.data(),
                                   static_cast<u32>(c.block.bytes.size())));
    EXPECT_EQ(filters.PendingJobs(), 1u);
  }
  // Program 2 was never made: the next new program is still number 2.
  EXPECT_TRUE(NewProgram(2, 0, 10));
}

// Registers, user data, the 258 offset and blocks cut short parse; the
// parser reads zeros past the block.
TEST_F(FilterTest, EveryOptionalFieldParses) {
  Block b;
  b.Number(1).Number(5);
  b.Put(0x7F, 7);
  for (u32 r = 0; r < 7; r++) b.Number(r * 1000);
  b.Code().Number(3);
  b.Put(0xAB, 8);
  b.Put(0xCD, 8);
  b.Put(0xEF, 8);
  ASSERT_TRUE(filters.AddFilter(window, kNumber | kPlus258 | kRegs | kGlobals, b.bytes.data(),
                                static_cast<u32>(b.bytes.size())));
  window.windowPos = 270;
  filters.WriteOut(window);
  // No length given: the new program's 0; the stretch at 263 is empty.
  EXPECT_EQ(Written(), WindowBytes(0, 270));
  EXPECT_EQ(filters.PendingJobs(), 0u);
  // An empty block reads as zeros: program number 0 anew, code size 0.
  EXPECT_FALSE(filters.AddFilter(window, kNumber | kLength, nullptr, 0));
}

// The three forms of the block length in the LZ bit stream: in the flags
// (1 to 6 bytes), 7 plus 8 more bits, or 16 more bits.
TEST_F(FilterTest, BlockLengthsInTheBitStream) {
  auto body = [](usize size) {
    Block b;
    b.Number(1).Number(10).Number(20).Code();  // 6 bytes
    while (b.bytes.size() < size) b.Put(0, 8);
    return b.bytes;
  };
  struct Case {
    const char* what;
    Bytes head;
    Bytes block;
  } cases[] = {
      {"in the flags", {kNumber | kLength | 5}, body(6)},
      {"7 plus 8 bits", {kNumber | kLength | 6, 2}, body(9)},
      {"16 bits", {kNumber | kLength | 7, 0x01, 0x02}, body(0x102)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    filters.ClearFilters();
    Bytes stream = c.head;
    stream.insert(stream.end(), c.block.begin(), c.block.end());
    stream.insert(stream.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    BitReader in;
    in.Load(stream.data(), static_cast<u32>(stream.size()));
    ASSERT_TRUE(filters.ReadFilterLz(in, window));
    EXPECT_EQ(in.bytePos, static_cast<i32>(c.head.size() + c.block.size()));
    EXPECT_EQ(filters.PendingJobs(), 1u);
    // Cut inside the block: refused.
    BitReader cut;
    cut.Load(stream.data(), static_cast<u32>(c.head.size() + 3));
    EXPECT_FALSE(filters.ReadFilterLz(cut, window));
  }
}

}  // namespace
