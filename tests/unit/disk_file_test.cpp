// The file object over real files, each test in a fresh temporary folder.
// Fatal reports end the process, so those cases run as death tests; their
// child prints what the scripted front end saw just before it exits.
#include "platform/disk_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/file_system.h"
#include "scripted_ui.h"
#include "ui/report.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// A test's local files are destroyed at the end of its body, before TearDown runs. The table check
// there therefore sees what the destructors left behind, and the folder is removed only after they
// are done with it.
class DiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ui.Reset();
    dir = test_files::MakeTempDir("tvx-disk");
  }
  void TearDown() override {
    // A destroyed file must never stay listed: a later fatal stop would use it.
    for (DiskFile* f : g_openFiles.slots) EXPECT_EQ(f, nullptr) << "left in the open-file table";
    fs::remove_all(dir);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void MakeFile(const std::string& name, size_t size) const {
    // The temporary stream closes at the end of the statement, so the whole content is in the file
    // before a test opens it.
    std::ofstream(Path(name), std::ios::binary) << std::string(size, 'x');
  }
  // Compares addresses only, so it also works for a closed file or one that never got a slot.
  static bool Listed(const DiskFile* f) {
    return std::find(std::begin(g_openFiles.slots), std::end(g_openFiles.slots), f) !=
           std::end(g_openFiles.slots);
  }

  std::string dir;
};

using DiskFileDeathTest = DiskFileTest;

// Registered inside a death test's child: one line with the prompts asked
// and the panel lines, so the parent can match them.
void PrintUiRecordAtExit() {
  // The record lives in the child's memory and would be lost with it. An exit handler runs after
  // the fatal stop has asked its prompts and added its lines, and stderr is what the parent
  // matches.
  std::atexit([] {
    std::fprintf(stderr, "asked %zu |", g_ui.retryAsked.size());
    for (const PanelLine& line : g_ui.lines) std::fprintf(stderr, " %s |", line.text.c_str());
    std::fprintf(stderr, "\n");
  });
}

// Turns a UTF-8 path into the wide form that the open calls accept. A path that does not fit the
// buffer fails the calling test.
std::u16string Wide(const std::string& utf8) {
  wchar16 buffer[kPathCapacity];
  EXPECT_TRUE(AnsiToWide(utf8.c_str(), buffer, kPathCapacity));
  return std::u16string(buffer);
}

TEST_F(DiskFileTest, WritesReadsAndMeasures) {
  DiskFile f;
  ASSERT_TRUE(f.CreateAlways(Path("a.bin").c_str(), nullptr));
  EXPECT_TRUE(f.createdHere);
  EXPECT_TRUE(Listed(&f));
  u8 data[100];
  for (int i = 0; i < 100; i++) data[i] = static_cast<u8>(i);
  f.WriteBytes(data, sizeof(data));
  EXPECT_EQ(f.Position(), 100);

  f.SeekTo(10, kSeekStart);
  EXPECT_EQ(f.TotalLength(), 100);
  EXPECT_EQ(f.Position(), 10) << "TotalLength moved the position";
  u8 got[5];
  ASSERT_EQ(f.ReadBytes(got, 5), 5);
  EXPECT_EQ(got[0], 10);
  EXPECT_EQ(got[4], 14);
  // The five bytes read above were 10 to 14, so the single-byte read goes on at 15.
  EXPECT_EQ(f.ReadOneByte(), 15);

  f.SeekTo(0, kSeekEnd);
  EXPECT_EQ(f.ReadBytes(got, 5), 0);
  // At the end of the file this returns 0, the same as for a zero byte. Only ReadBytes, with its
  // count of 0, tells the two apart.
  EXPECT_EQ(f.ReadOneByte(), 0);
  EXPECT_TRUE(f.CloseFile());
  EXPECT_FALSE(Listed(&f));
  EXPECT_EQ(fs::file_size(Path("a.bin")), 100u);
}

// Each case starts again from 50, so the relative ones do not depend on their order: -20 from the
// current position gives 30. A position past the end, such as 150 in 100 bytes, is allowed.
TEST_F(DiskFileTest, SeeksFromEveryOrigin) {
  struct Case {
    i64 offset;
    SeekOrigin origin;
    i64 expected;  // starting from 50 in a 100-byte file
  };
  const Case cases[] = {
      {10, kSeekStart, 10},    {-10, kSeekEnd, 90},    {0, kSeekEnd, 100},
      {-20, kSeekCurrent, 30}, {20, kSeekCurrent, 70}, {150, kSeekStart, 150},
      {-50, kSeekCurrent, 0},
  };
  MakeFile("s.bin", 100);
  DiskFile f;
  ASSERT_TRUE(f.OpenExisting(Path("s.bin").c_str(), nullptr));
  for (const Case& c : cases) {
    f.SeekTo(50, kSeekStart);
    f.SeekTo(c.offset, c.origin);
    EXPECT_EQ(f.Position(), c.expected) << c.offset << " from origin " << c.origin;
  }
}

TEST_F(DiskFileTest, CreateAlwaysTruncates) {
  MakeFile("t.bin", 100);
  DiskFile f;
  ASSERT_TRUE(f.CreateAlways(Path("t.bin").c_str(), nullptr));
  EXPECT_EQ(f.TotalLength(), 0);
  // The object is still open from the creation. Opening again replaces that file and clears
  // createdHere, which decides whether destruction may delete the file.
  ASSERT_TRUE(f.OpenExisting(Path("t.bin").c_str(), nullptr));
  EXPECT_FALSE(f.createdHere);
}

TEST_F(DiskFileTest, ReserveLengthThenCutAtPosition) {
  DiskFile f;
  ASSERT_TRUE(f.CreateAlways(Path("r.bin").c_str(), nullptr));
  // Beyond 4 GiB: the offsets are 64-bit all the way down (a sparse file).
  const i64 big = i64{5} << 30;
  f.ReserveLength(big);
  EXPECT_EQ(f.TotalLength(), big);
  // Reserving changes the length but leaves the position at the start, where writing begins.
  EXPECT_EQ(f.Position(), 0);
  f.SeekTo(-1, kSeekEnd);
  EXPECT_EQ(f.Position(), big - 1);
  f.SeekTo(0, kSeekStart);
  f.WriteBytes("0123456789", 10);
  // Cuts at the current position, 10 after the write, so the reserved 5 GiB shrink to the ten
  // bytes written.
  EXPECT_TRUE(f.CutAtPosition());
  EXPECT_EQ(f.TotalLength(), 10);
}

// Destruction deletes a file only when this object created it, it is still open and
// deleteIfIncomplete is set. Each of the last three cases breaks one of these conditions, and the
// file stays.
TEST_F(DiskFileTest, DestructionDeletesOnlyUnfinishedOutput) {
  struct Case {
    const char* what;
    bool create;  // else the file exists and is opened
    bool closeFirst;
    bool deleteIfIncomplete;
    bool remains;
  };
  const Case cases[] = {
      {"created, still open", true, false, true, false},
      {"created, still open, kept", true, false, false, true},
      {"created, closed", true, true, true, true},
      {"opened, still open", false, false, true, true},
  };
  for (const Case& c : cases) {
    std::string path = Path(c.what);
    if (!c.create) MakeFile(c.what, 3);
    {
      // The inner scope ends the object's life before the checks, since the deletion happens in
      // its destructor.
      DiskFile f;
      ASSERT_TRUE(c.create ? f.CreateAlways(path.c_str(), nullptr)
                           : f.OpenExisting(path.c_str(), nullptr, true));
      // An opened file starts with three bytes, which this overwrites from position 0, so each
      // file that remains has a size of 3.
      f.WriteBytes("abc", 3);
      f.deleteIfIncomplete = c.deleteIfIncomplete;
      if (c.closeFirst) f.CloseFile();
    }
    EXPECT_EQ(fs::exists(path), c.remains) << c.what;
    if (c.remains) EXPECT_EQ(fs::file_size(path), 3u) << c.what;
  }
}

// Covers the three kinds a fatal stop can meet: an input, an output to delete and an output to
// keep. All end closed with reportErrors off, but only the unfinished output leaves the disk.
TEST_F(DiskFileTest, CloseAllOpenFilesClosesAndDeletesIncompleteOutput) {
  MakeFile("in.bin", 10);
  DiskFile in, out, kept;
  ASSERT_TRUE(in.OpenExisting(Path("in.bin").c_str(), nullptr));
  ASSERT_TRUE(out.CreateAlways(Path("out.bin").c_str(), nullptr));
  ASSERT_TRUE(kept.CreateAlways(Path("kept.bin").c_str(), nullptr));
  kept.deleteIfIncomplete = false;

  EXPECT_TRUE(CloseAllOpenFiles());
  for (DiskFile* f : {&in, &out, &kept}) {
    EXPECT_FALSE(f->IsOpen());
    EXPECT_FALSE(f->reportErrors);
  }
  EXPECT_TRUE(fs::exists(Path("in.bin")));
  EXPECT_FALSE(fs::exists(Path("out.bin")));
  EXPECT_TRUE(fs::exists(Path("kept.bin")));
}

TEST_F(DiskFileTest, TableListsAtMost256Files) {
  std::vector<std::unique_ptr<DiskFile>> files;
  // Opens one file more than the table has slots, so the last one finds no room.
  for (int i = 0; i < kOpenFileSlots + 1; i++) {
    files.push_back(std::make_unique<DiskFile>());
    ASSERT_TRUE(files.back()->CreateAlways(Path("f" + std::to_string(i)).c_str(), nullptr));
  }
  DiskFile& extra = *files.back();
  EXPECT_FALSE(Listed(&extra));
  extra.WriteBytes("abc", 3);
  EXPECT_EQ(extra.TotalLength(), 3) << "an unlisted file still works";

  // A freed slot is taken by the next file opened.
  files[5]->CloseFile();
  DiskFile late;
  ASSERT_TRUE(late.CreateAlways(Path("late").c_str(), nullptr));
  // Slot 5 is the only free one, so the new file must land exactly there.
  EXPECT_EQ(g_openFiles.slots[5], &late);

  EXPECT_TRUE(CloseAllOpenFiles());
  // This includes file 5, which was closed by hand above; its slot now belongs to the late file,
  // which is checked separately.
  for (int i = 0; i < kOpenFileSlots; i++) EXPECT_FALSE(files[i]->IsOpen()) << i;
  EXPECT_TRUE(extra.IsOpen()) << "not listed, so not closed by a fatal stop";
  EXPECT_FALSE(late.IsOpen());
  extra.CloseFile();
}

// The guard remembers position 5 both times. In the first scope it moves the file back from 40. In
// the second the file was closed and opened again meanwhile, so the remembered position no longer
// applies and 2 must stay.
TEST_F(DiskFileTest, PositionGuardRestoresUnlessTheFileWasReopened) {
  MakeFile("g.bin", 100);
  std::string path = Path("g.bin");
  DiskFile f;
  ASSERT_TRUE(f.OpenExisting(path.c_str(), nullptr));
  f.SeekTo(5, kSeekStart);
  {
    PositionGuard guard(f);
    f.SeekTo(40, kSeekStart);
  }
  EXPECT_EQ(f.Position(), 5);
  {
    PositionGuard guard(f);
    f.CloseFile();
    ASSERT_TRUE(f.OpenExisting(path.c_str(), nullptr));
    f.SeekTo(2, kSeekStart);
  }
  EXPECT_EQ(f.Position(), 2) << "a reopened file keeps its own position";
}

// An open that fails must leave the earlier handle, name and table slot in place, so that the
// object can still be written to. Only createdHere changes.
TEST_F(DiskFileTest, FailedOpenLeavesTheOpenFileAlone) {
  MakeFile("a.bin", 10);
  std::string path = Path("a.bin");
  DiskFile f;
  ASSERT_TRUE(f.CreateAlways(path.c_str(), nullptr));
  EXPECT_FALSE(f.OpenExisting(Path("missing").c_str(), nullptr));
  EXPECT_FALSE(f.createdHere) << "cleared even by a failed open";
  EXPECT_TRUE(f.IsOpen());
  EXPECT_TRUE(Listed(&f));
  EXPECT_EQ(std::string(f.name), path);
  f.WriteBytes("abc", 3);
  // CreateAlways had already emptied the ten bytes, so only the three just written count.
  EXPECT_EQ(f.TotalLength(), 3);
}

// With only a wide name the narrow one is derived from it, so name is filled in each case. The
// reverse does not happen: given only a narrow name, wideName stays empty.
TEST_F(DiskFileTest, StoresTheNamesItWasGiven) {
  std::string path = Path("grüße.txt");
  MakeFile("grüße.txt", 1);
  std::u16string wide = Wide(path);
  struct Case {
    const char* what;
    const char* narrow;
    const char16_t* wide;
    bool wideStored;
  };
  const Case cases[] = {
      {"wide only", nullptr, wide.c_str(), true},
      {"both", path.c_str(), wide.c_str(), true},
      {"narrow only", path.c_str(), nullptr, false},
  };
  for (const Case& c : cases) {
    DiskFile f;
    ASSERT_TRUE(f.OpenExisting(c.narrow, c.wide)) << c.what;
    EXPECT_EQ(std::string(f.name), path) << c.what;
    EXPECT_EQ(std::u16string(f.wideName), c.wideStored ? wide : u"") << c.what;
  }
}

TEST_F(DiskFileTest, OverlongNamesAreNotOpened) {
  // The last part alone has kPathCapacity characters, so with the folder in front the path cannot
  // fit the name buffer. It must be refused and not cut short, since a shortened path could name
  // another file.
  std::string longName = Path(std::string(kPathCapacity, 'n'));
  DiskFile f;
  EXPECT_FALSE(f.OpenExisting(longName.c_str(), nullptr));
  EXPECT_FALSE(f.CreateAlways(longName.c_str(), nullptr));
  EXPECT_EQ(f.name[0], 0);
}

// On an object without an open file, seeking and closing succeed without doing anything, even a
// seek to before the start that would be fatal on a real file. The close is still counted.
TEST_F(DiskFileTest, ClosedObjectNeedsNoSystemCall) {
  DiskFile f;
  f.WriteBytes("x", 0);
  EXPECT_TRUE(f.SeekQuiet(10, kSeekStart));
  f.SeekTo(-5, kSeekEnd);
  EXPECT_FALSE(f.IsCharOrPipe());
  EXPECT_TRUE(f.CloseFile());
  EXPECT_EQ(f.closeCount, 1u);
  EXPECT_TRUE(g_ui.retryAsked.empty());
  EXPECT_TRUE(g_ui.lines.empty());
}

TEST_F(DiskFileTest, TellsDevicesFromFiles) {
  MakeFile("plain", 1);
  struct Case {
    std::string path;
    bool charOrPipe;
  };
  const Case cases[] = {{"/dev/null", true}, {Path("plain"), false}};
  for (const Case& c : cases) {
    DiskFile f;
    ASSERT_TRUE(f.OpenExisting(c.path.c_str(), nullptr)) << c.path;
    EXPECT_EQ(f.IsCharOrPipe(), c.charOrPipe) << c.path;
  }
}

TEST_F(DiskFileTest, SetsTimesAndAttributesOfTheOpenFile) {
  std::string path = Path("t.bin");
  DiskFile f;
  ASSERT_TRUE(f.CreateAlways(path.c_str(), nullptr));
  TimeRecord modified{2021, 6, 30, 12, 34, 56, 1234567};
  TimeRecord accessed{2022, 1, 2, 3, 4, 5, 0};
  ASSERT_TRUE(f.SetTimes(&modified, nullptr, &accessed));
  // Left without a time on purpose: passing it must not overwrite the modification time set just
  // above, which is compared at the end.
  TimeRecord none;
  ASSERT_TRUE(f.SetTimes(&none, nullptr, nullptr)) << "a record without time changes nothing";
  EXPECT_TRUE(f.SetAttributes(kAttrReadOnly));
  // Closing marks the created file as finished. Left open, it would be deleted on destruction.
  f.CloseFile();

  FoundEntry entry;
  ASSERT_TRUE(LookUpFile(path.c_str(), nullptr, &entry));
  EXPECT_TRUE(TimesEqual(entry.modified, modified));
  EXPECT_TRUE(TimesEqual(entry.accessed, accessed));
  EXPECT_NE(ReadAttributes(path.c_str(), nullptr) & kAttrReadOnly, 0u);
}

TEST_F(DiskFileTest, FailedOpensAndCreatesAreReportedAndTheRunGoesOn) {
  std::string missing = Path("missing.bin");
  std::string noFolder = Path("no/such/folder/out.bin");
  struct Case {
    const char* what;
    // OpenExisting takes a further parameter, so its address does not fit this type. A null
    // pointer stands for it and the loop calls it directly.
    bool (DiskFile::*call)(const char*, const wchar16*);
    std::string name;
    std::vector<PanelLine> lines;
    int exitCode;
  };
  // Only CreateOrFail changes the exit code, and even it returns to the caller. The folder case is
  // there because the system's own open for reading succeeds on a folder, so the refusal has to
  // come from the file object.
  const Case cases[] = {
      {"OpenOrWarn", &DiskFile::OpenOrWarn, missing, {{true, "Cannot open " + missing}}, 0},
      {"CreateOrFail", &DiskFile::CreateOrFail, noFolder, {{true, "Cannot create " + noFolder}}, 9},
      {"OpenExisting", nullptr, missing, {}, 0},
      {"CreateAlways", &DiskFile::CreateAlways, noFolder, {}, 0},
      {"a folder", &DiskFile::OpenOrWarn, dir, {{true, "Cannot open " + dir}}, 0},
  };
  for (const Case& c : cases) {
    // The case after CreateOrFail expects exit code 0 again, so the 9 must not carry over.
    g_ui.Reset();
    DiskFile f;
    bool opened =
        c.call ? (f.*c.call)(c.name.c_str(), nullptr) : f.OpenExisting(c.name.c_str(), nullptr);
    EXPECT_FALSE(opened) << c.what;
    EXPECT_FALSE(f.IsOpen()) << c.what;
    EXPECT_EQ(g_ui.lines, c.lines) << c.what;
    EXPECT_EQ(g_errors.exitCode, c.exitCode) << c.what;
  }
}

TEST_F(DiskFileTest, QuietFailuresReportNothing) {
  DiskFile full;
  // Writing to this device fails as if the disk were full. With reportErrors off, the failure must
  // not lead to a retry prompt.
  ASSERT_TRUE(full.OpenExisting("/dev/full", nullptr, true));
  full.reportErrors = false;
  full.WriteBytes("abc", 3);
  EXPECT_TRUE(g_ui.retryAsked.empty());

  DiskFile mem;  // reading address 0 of the process fails with EIO
  ASSERT_TRUE(mem.OpenExisting("/proc/self/mem", nullptr));
  mem.reportErrors = false;
  u8 b[4];
  // A failed read returns -1, which differs from the 0 returned at the end of a file.
  EXPECT_EQ(mem.ReadBytes(b, 4), -1);

  MakeFile("s.bin", 100);
  DiskFile f;
  ASSERT_TRUE(f.OpenExisting(Path("s.bin").c_str(), nullptr));
  f.SeekTo(7, kSeekStart);
  // -200 from the end of 100 bytes lies before the start. The quiet seek returns false and leaves
  // the position at 7, where SeekTo would end the run.
  EXPECT_FALSE(f.SeekQuiet(-200, kSeekEnd));
  EXPECT_FALSE(f.SeekQuiet(-1, kSeekStart));
  EXPECT_EQ(f.Position(), 7);
  EXPECT_TRUE(g_ui.lines.empty());
}

TEST_F(DiskFileTest, FailedCloseInsideCloseAllOpenFilesIsIgnored) {
  MakeFile("c.bin", 1);
  DiskFile f;
  ASSERT_TRUE(f.OpenExisting(Path("c.bin").c_str(), nullptr));
  // The descriptor is now invalid, so the object's own close fails. CloseAllOpenFiles returns
  // false for it, yet must neither report nor stop, because it is itself part of a fatal stop.
  ASSERT_EQ(close(static_cast<int>(f.handle)), 0);  // behind the object's back
  EXPECT_FALSE(CloseAllOpenFiles());
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(Listed(&f)) << "a failed close keeps its slot";
  EXPECT_TRUE(g_ui.lines.empty());
  // Destroying f must still take it out of the table (checked in TearDown).
}

TEST_F(DiskFileDeathTest, WriteErrorAsksThenCancelIsFatalAndRemovesOutput) {
  std::string partial = Path("partial.bin");
  // Opened before the child starts, so it is in the child's table too. The child's fatal stop
  // deletes the file, and the parent sees that on the shared disk.
  DiskFile out;
  ASSERT_TRUE(out.CreateAlways(partial.c_str(), nullptr));
  out.WriteBytes("abc", 3);
  // The first prompt is answered with Retry; the write fails again, and with no answers left the
  // second prompt counts as Cancel. Hence two prompts, one panel line and exit code 5.
  EXPECT_EXIT(
      {
        PrintUiRecordAtExit();
        DiskFile full;
        full.OpenExisting("/dev/full", nullptr, true);
        g_ui.retryAnswers = {true};  // Retry once, then Cancel
        full.WriteBytes("0123456789", 10);
      },
      ::testing::ExitedWithCode(5),
      "asked 2 \\| Write error in the file /dev/full. Probably the disk is full \\|");
  EXPECT_FALSE(fs::exists(partial)) << "the fatal stop deletes incomplete output";
}

// Unlike a write error, none of these offers a retry: the run ends with code 2. For the seek, the
// pattern needs the line break right after the prompt count, which proves that no panel line was
// added.
TEST_F(DiskFileDeathTest, ReadSeekAndCloseErrorsAreFatal) {
  MakeFile("s.bin", 100);
  std::string path = Path("s.bin");
  EXPECT_EXIT(
      {
        PrintUiRecordAtExit();
        DiskFile mem;
        mem.OpenExisting("/proc/self/mem", nullptr);
        u8 b[4];
        mem.ReadBytes(b, 4);
      },
      ::testing::ExitedWithCode(2), "Read error in the file /proc/self/mem \\|");
  // The seek message has no text: the stop is silent.
  EXPECT_EXIT(
      {
        PrintUiRecordAtExit();
        DiskFile f;
        f.OpenExisting(path.c_str(), nullptr);
        f.SeekTo(-200, kSeekEnd);
      },
      ::testing::ExitedWithCode(2), "asked 0 \\|\n");
  // Closing the descriptor directly makes the object's own close fail. Outside CloseAllOpenFiles
  // that failure is reported and ends the run.
  EXPECT_EXIT(
      {
        PrintUiRecordAtExit();
        DiskFile f;
        f.OpenExisting(path.c_str(), nullptr);
        close(static_cast<int>(f.handle));
        f.CloseFile();
      },
      ::testing::ExitedWithCode(2), "File close error \\|");
}

}  // namespace
