// The extraction loop and one file, over stored data: archives written by
// pack/ or laid out block by block into a temporary folder, extracted into
// a folder of their own with the scripted front end answering.
#include "extract/extraction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/format.h"
#include "crypto/crc32.h"
#include "pack/archive_writer.h"
#include "pack/block_writer.h"
#include "pack/input_list.h"
#include "reference_archives.h"
#include "scripted_ui.h"
#include "ui/report.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::Crc;
using test_files::Pattern;
using test_files::ReadAll;
using test_files::WriteAll;
using Bytes = std::vector<u8>;
using Tree = std::map<std::string, std::string>;  // relative path -> contents, "<dir>" for folders

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Flattens a folder into a map so that a whole extraction can be compared in one assertion, extra
// and missing entries included. A root that does not exist gives an empty tree, the same as an
// empty folder.
Tree TreeOf(const fs::path& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    tree[rel] = e.is_directory() ? "<dir>" : Text(ReadAll(e.path()));
  }
  return tree;
}

// Matches a complete line, not a part of one, among those the scripted front end has gathered
// since its last Reset.
bool HasLine(const std::string& text) {
  for (const PanelLine& line : g_ui.lines)
    if (line.text == text) return true;
  return false;
}

// Hand-built archives: marker, main block, entries (header and data as
// given), end block.
struct Item {
  // The header fields and the data are kept apart, so a test can let the header promise a size or
  // checksum that the data do not meet.
  EntryFields fields;
  Bytes data;
};
// Builds a consistent entry: both sizes and the checksum come from the data. Tests then change
// single fields, so that a failure can be traced to that one change. The name is taken over as
// given, with backslashes between folders.
Item StoredItem(const std::string& name, const Bytes& data) {
  Item item;
  item.fields.oemName = name;
  item.fields.packedSize = data.size();
  item.fields.unpackedSize = data.size();
  item.fields.contentCrc = Crc(data);
  item.fields.modTime = {2024, 5, 17, 13, 45, 30, 0};
  item.data = data;
  return item;
}
Bytes Archive(const std::vector<Item>& items, u16 mainFlags = 0) {
  Bytes out;
  AppendMarker(out);
  MainBlock m{};
  m.flags = mainFlags;
  AppendMainBlock(out, m);
  for (const Item& item : items) {
    // Only the header is appended here; the data follow as they are and are not compared with
    // packedSize.
    EXPECT_TRUE(AppendFileBlock(out, item.fields)) << item.fields.oemName;
    out.insert(out.end(), item.data.begin(), item.data.end());
  }
  EndBlock end{};
  AppendEndBlock(out, end);
  return out;
}

// Gives each test a temporary folder holding the archives, an in/ tree to pack and an out/ folder
// to extract into. A test builds an archive with Pack or with Archive and Write, runs Extract on
// it, and compares TreeOf(out) and the lines and questions recorded in g_ui. Loops over several
// cases reset g_ui and recreate out/ themselves, because SetUp runs only once per test.
class ExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ui.Reset();
    dir = test_files::MakeTempDir("tvx-extract");
    out = dir / "out";
    fs::create_directories(out);
    home = fs::current_path();
  }
  void TearDown() override {
    // Leave out/ before it is deleted, in case a test stopped while it was the working directory.
    fs::current_path(home);
    for (DiskFile* f : g_openFiles.slots) EXPECT_EQ(f, nullptr) << "left in the open-file table";
    std::error_code ec;
    // Extracted entries may lack owner permissions, and a folder that cannot be written would keep
    // remove_all from emptying it.
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir);
  }

  // The files (name -> bytes) and folders (name ending in '/') under in/,
  // archived by ArchiveWriter with the names relative to in/.
  std::vector<fs::path> Pack(const std::vector<std::pair<std::string, Bytes>>& contents,
                             WriterOptions options = {}, const std::string& archive = "a.kez") {
    const fs::path in = dir / "in";
    // Start from an empty in/, so that a second call in the same test does not archive files of
    // the first.
    fs::remove_all(in);
    fs::create_directories(in);
    for (const auto& [name, bytes] : contents) {
      // The trailing slash marks a folder; names must not be empty, since back() reads their last
      // character.
      if (name.back() == '/') {
        fs::create_directories(in / name);
      } else {
        // Parents are made on demand, so a file can be listed without an entry for its folder.
        fs::create_directories((in / name).parent_path());
        WriteAll(in / name, bytes);
      }
    }
    InputList list = CollectInputs({in / "."});
    EXPECT_FALSE(list.error);
    ArchiveWriter writer(std::move(options));
    EXPECT_TRUE(writer.Write(dir / archive, list.entries)) << writer.Error().reason;
    return writer.Volumes();
  }
  fs::path Write(const Bytes& bytes, const std::string& name = "hand.kez") {
    WriteAll(dir / name, bytes);
    return dir / name;
  }

  // Runs the extraction into out/; the exit code.
  int Extract(const fs::path& archive, bool testOnly = false) {
    // The extraction writes into the working directory, which is how out/ becomes the destination.
    // A relative archive path would be looked up from there, so callers pass full paths.
    fs::current_path(out);
    if (testOnly) {
      // Test mode needs a command filled in by hand: initialised first, wiped after the run, with
      // both the flag and the operation letter set.
      ExtractCommand command;
      InitExtractCommand(&command);
      command.testOnly = true;
      command.operationLetter = 'T';
      command.archivePaths.Append(archive.c_str(), nullptr);
      RunExtractionWith(command);
      WipeExtractCommand(&command);
    } else {
      RunExtraction(archive.c_str());
    }
    fs::current_path(home);
    // The run leaves its result in the shared error state, so the code has to be read before
    // another run changes it.
    return g_errors.exitCode;
  }

  // dir is the temporary root, out the destination inside it, and home the working directory to
  // return to.
  fs::path dir, out, home;
};

// ---- Whole trees --------------------------------------------------------------

TEST_F(ExtractionTest, ATreeComesOutBitForBitWithTimesAndReadOnly) {
  const std::vector<std::pair<std::string, Bytes>> contents = {
      {"empty.bin", {}},
      {"big.bin", Pattern(200000, 1)},
      {"docs/", {}},
      {"docs/deeper/", {}},
      {"docs/deeper/note.txt", BytesOf("hello\r\n")},
      {"readonly.txt", BytesOf("keep me")},
  };
  const fs::path in = dir / "in";
  Pack(contents);  // lays the tree out; the times and modes are set below
  // Some 400 days back, so a file that merely got the time of its extraction would fail the
  // comparison.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const auto& e : fs::recursive_directory_iterator(in))
    if (!e.is_directory()) fs::last_write_time(e.path(), when);
  fs::permissions(in / "readonly.txt",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // The inputs are collected again because the times and modes changed after Pack had written its
  // archive.
  InputList list = CollectInputs({in / "."});
  WriterOptions options;
  // Pack has already created a.kez at this path.
  options.overwrite = true;
  ArchiveWriter writer(options);
  ASSERT_TRUE(writer.Write(dir / "a.kez", list.entries));

  EXPECT_EQ(Extract(dir / "a.kez"), 0);
  EXPECT_EQ(TreeOf(out), TreeOf(in));
  for (const auto& e : fs::recursive_directory_iterator(in)) {
    if (e.is_directory()) continue;
    const fs::path copy = out / fs::relative(e.path(), in);
    // DOS stamps hold even seconds; the extended field carries the rest.
    EXPECT_LE(std::chrono::abs(fs::last_write_time(copy) - fs::last_write_time(e.path())),
              std::chrono::seconds(1))
        << copy;
  }
  EXPECT_EQ(fs::status(out / "readonly.txt").permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_NE(fs::status(out / "big.bin").permissions() & fs::perms::owner_write, fs::perms::none);
  // Four files and two folders: folder entries are reported to the front end as well.
  EXPECT_EQ(g_ui.files.size(), 6u);

  // Test mode decodes and checks everything and writes nothing.
  fs::remove_all(out);
  // Extract changes into out/, so the folder has to exist even when nothing will be written.
  fs::create_directories(out);
  g_ui.Reset();
  EXPECT_EQ(Extract(dir / "a.kez", true), 0);
  EXPECT_TRUE(TreeOf(out).empty());
}

TEST_F(ExtractionTest, ArchivesWithNothingToExtract) {
  // Only an end block; then a file after a block that stops the files.
  EXPECT_EQ(Extract(Write(Archive({}))), kExitWarning);
  EXPECT_TRUE(TreeOf(out).empty());

  g_ui.Reset();
  Bytes bytes;
  AppendMarker(bytes);
  MainBlock m{};
  AppendMainBlock(bytes, m);
  Bytes stop = {0, 0, kBlockStopsFiles79, 0, 0, 7, 0};
  const u16 checksum = HeaderChecksum(stop.data(), stop.size());
  // The checksum goes into the first two bytes, low byte first: 0x1234 would be stored as 34 12.
  // Without a valid one the block would count as damaged, and the test would not reach the stop it
  // is about.
  stop[0] = static_cast<u8>(checksum);
  stop[1] = static_cast<u8>(checksum >> 8);
  bytes.insert(bytes.end(), stop.begin(), stop.end());
  // A sound entry, so its absence from out/ can only come from the block in front of it.
  const Item item = StoredItem("after.txt", BytesOf("x"));
  ASSERT_TRUE(AppendFileBlock(bytes, item.fields));
  bytes.insert(bytes.end(), item.data.begin(), item.data.end());
  EndBlock end{};
  AppendEndBlock(bytes, end);
  EXPECT_EQ(Extract(Write(bytes, "stop.kez")), kExitWarning);
  EXPECT_TRUE(TreeOf(out).empty());
}

TEST_F(ExtractionTest, EntriesPassedOverWithoutOutput) {
  struct Case {
    const char* what;
    Item item;
  };
  Item label = StoredItem("LABEL", {});
  label.fields.attributes = kAttrVolumeLabel;
  Item older = StoredItem("older.txt", BytesOf("old"));
  older.fields.flags = kFileOldVersion;
  Item continued = StoredItem("continued.bin", BytesOf("tail of a file"));
  continued.fields.flags = kFileContinuedFromPrevious;
  // The internal name lies in a folder, and the expected tree has no "sub" either: passing over
  // the entry must not create its parent.
  Item internal = StoredItem("sub\\__KEZ_setup.txt", BytesOf("internal"));
  const Case cases[] = {
      {"volume label", label},
      {"older version", older},
      {"part continued from a volume before", continued},
      {"internal name", internal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui.Reset();
    fs::remove_all(out);
    fs::create_directories(out);
    // The file behind each entry shows that the data of the passed-over entry were skipped too and
    // the next header was found.
    EXPECT_EQ(Extract(Write(Archive({c.item, StoredItem("after.txt", BytesOf("a"))}))), 0);
    EXPECT_EQ(TreeOf(out), (Tree{{"after.txt", "a"}}));
  }
}

TEST_F(ExtractionTest, ServiceBlocksAfterAFile) {
  // On POSIX "ACL" and "STM" are passed over; "AV" ends the files of the volume.
  auto service = [](const char* name) {
    // Service entries carry no data of their own here, only a header with a name and the extra
    // service bytes.
    Item item;
    item.fields.type = kBlockService;
    item.fields.oemName = name;
    // A plain stream name, so that the stream is passed over as unsupported
    // rather than refused.
    item.fields.serviceData = {':', 0, 's', 0};
    return item;
  };
  EXPECT_EQ(
      Extract(Write(Archive({StoredItem("a.txt", BytesOf("a")), service(kServiceSecurity),
                             service(kServiceStream), StoredItem("b.txt", BytesOf("b")),
                             service(kServiceStopsFiles), StoredItem("c.txt", BytesOf("c"))}))),
      0);
  // c.txt is missing because the last service block ends the files; this is a normal end, so the
  // exit code above is still 0.
  EXPECT_EQ(TreeOf(out), (Tree{{"a.txt", "a"}, {"b.txt", "b"}}));
}

// The converted Unicode name replaces the narrow one when it is safe; one
// with a question mark leaves the stored narrow name.
TEST_F(ExtractionTest, AUnicodeNameIsUsedWhenItIsSafe) {
  Item unicode = StoredItem("caf?.txt", BytesOf("u"));
  // U+00E9 comes out as the UTF-8 bytes C3 A9, the form the checks below look for.
  unicode.fields.unicodeName = u"caf\u00e9.txt";
  Item unsafe = StoredItem("plain.txt", BytesOf("n"));
  unsafe.fields.unicodeName = u"what?.txt";
  unsafe.fields.nameForm = NameForm::kCompact;  // keeps the narrow name apart
  EXPECT_EQ(Extract(Write(Archive({unicode, unsafe}))), 0);
  EXPECT_EQ(g_ui.files, (std::vector<ScriptedUi::FileReport>{{"caf\xc3\xa9.txt", false},
                                                             {"plain.txt", false}}));
  EXPECT_EQ(TreeOf(out), (Tree{{"caf\xc3\xa9.txt", "u"}, {"plain.txt", "n"}}));
}

// ---- Damaged data -----------------------------------------------------------

TEST_F(ExtractionTest, ADamagedFileIsReportedAndDeletedAndTheOthersStay) {
  Item bad = StoredItem("bad.bin", Pattern(5000, 2));
  // Flipping one bit of the stored checksum makes intact data fail.
  bad.fields.contentCrc ^= 1;
  // The damaged entry stands between two good ones, so the result shows both that earlier output
  // stays and that the loop goes on.
  const fs::path archive = Write(Archive(
      {StoredItem("first.txt", BytesOf("one")), bad, StoredItem("last.txt", BytesOf("two"))}));
  for (bool testOnly : {false, true}) {
    SCOPED_TRACE(testOnly ? "test" : "extract");
    g_ui.Reset();
    fs::remove_all(out);
    fs::create_directories(out);
    EXPECT_EQ(Extract(archive, testOnly), kExitDamaged);
    EXPECT_TRUE(HasLine("CRC failed in bad.bin"));
    EXPECT_EQ(TreeOf(out), testOnly ? Tree{} : (Tree{{"first.txt", "one"}, {"last.txt", "two"}}));
  }
}

TEST_F(ExtractionTest, APackedSizeBeyondTheEndDeletesThePartialFile) {
  // The last 1,000 data bytes and the end block are gone; the CRC is made
  // to fit what is left, so only the length can tell.
  Item cut = StoredItem("cut.bin", Pattern(3000, 4));
  // The checksum covers the first 2,000 bytes, while the header still promises 3,000.
  cut.fields.contentCrc = Crc(Bytes(cut.data.begin(), cut.data.end() - 1000));
  const usize endBlockSize = 7;
  Bytes bytes = Archive({StoredItem("whole.txt", BytesOf("fine")), cut});
  // Cuts 7 + 1,000 bytes, which leaves exactly the 2,000 data bytes that the checksum was made
  // for.
  bytes.resize(bytes.size() - endBlockSize - 1000);
  EXPECT_NE(Extract(Write(bytes)), 0);
  EXPECT_TRUE(HasLine("Unexpected end of archive"));
  EXPECT_EQ(TreeOf(out), (Tree{{"whole.txt", "fine"}}));
}

TEST_F(ExtractionTest, UnsupportedVersionsAndBadStreamsLeaveNoOutput) {
  // Bytes that are no compressed stream: decoded, they fail their CRC.
  Item compressed = StoredItem("packed.bin", Pattern(100, 5));
  compressed.fields.packMethod = kPackStored + 3;
  Item unknown = StoredItem("future.bin", Pattern(100, 6));
  unknown.fields.packMethod = kPackStored + 1;
  // This entry is refused before decoding because of its version, so it gives a different message
  // from the one above, whose data are decoded and then fail.
  unknown.fields.decoderVersion = 99;
  EXPECT_EQ(Extract(Write(Archive({compressed, unknown, StoredItem("plain.txt", BytesOf("p"))}))),
            kExitDamaged);
  EXPECT_TRUE(HasLine("CRC failed in packed.bin"));
  EXPECT_TRUE(HasLine("Unknown method in future.bin"));
  EXPECT_EQ(TreeOf(out), (Tree{{"plain.txt", "p"}}));
}

// ---- Volumes ------------------------------------------------------------------

TEST_F(ExtractionTest, VolumeSetsInBothSchemes) {
  const Bytes big = Pattern(50000, 7);
  for (bool oldNames : {false, true}) {
    SCOPED_TRACE(oldNames ? "old names" : "new names");
    g_ui.Reset();
    fs::remove_all(out);
    fs::create_directories(out);
    // Clears the volumes of the round before, so that the extraction cannot continue into a file
    // left by the other naming scheme.
    for (const fs::path& p : fs::directory_iterator(dir))
      if (p.extension() != "" && fs::is_regular_file(p)) fs::remove(p);
    WriterOptions options;
    // Two volumes of 20,000 cannot hold 50,000 stored bytes, so big.bin runs over at least three
    // and one of them holds nothing but a middle part.
    options.volumeSize = 20000;
    options.oldVolumeNames = oldNames;
    const std::vector<fs::path> volumes = Pack(
        {{"a.txt", BytesOf("before")}, {"big.bin", big}, {"z.txt", BytesOf("after")}}, options);
    ASSERT_GE(volumes.size(), 3u);
    // Only the first volume is named; the extraction has to find the following ones by itself.
    EXPECT_EQ(Extract(volumes[0]), 0);
    EXPECT_EQ(TreeOf(out), (Tree{{"a.txt", "before"}, {"big.bin", Text(big)}, {"z.txt", "after"}}));
  }
}

TEST_F(ExtractionTest, ASplitFileKeptAtTheReplaceQuestionIsPassedOver) {
  WriterOptions options;
  options.volumeSize = 20000;
  const std::vector<fs::path> volumes =
      Pack({{"big.bin", Pattern(50000, 10)}, {"z.txt", BytesOf("after")}}, options);
  ASSERT_GE(volumes.size(), 3u);
  WriteAll(out / "big.bin", BytesOf("mine"));
  g_ui.replaceAnswers.push_back({ScriptedUi::Button::kNo, ""});
  EXPECT_EQ(Extract(volumes[0]), 0);
  EXPECT_EQ(TreeOf(out), (Tree{{"big.bin", "mine"}, {"z.txt", "after"}}));
  // The answer holds for the whole file: the parts in later volumes must neither ask again nor
  // write, yet they have to be read past to reach z.txt.
  EXPECT_EQ(g_ui.replaceAsked.size(), 1u);
}

TEST_F(ExtractionTest, AMissingVolumeInTheMiddleOfAFileDeletesIt) {
  // Stored, the first part's CRC covers exactly the bytes read before the
  // gap: the check alone would keep the cut file.
  WriterOptions options;
  options.volumeSize = 20000;
  const std::vector<fs::path> volumes =
      Pack({{"a.txt", BytesOf("before")}, {"big.bin", Pattern(50000, 8)}}, options);
  ASSERT_GE(volumes.size(), 3u);
  // a.txt lies complete in the first volume and survives, while big.bin has begun there and cannot
  // be finished.
  fs::remove(volumes[1]);
  EXPECT_NE(Extract(volumes[0]), 0);
  EXPECT_TRUE(HasLine("The required volume is absent"));
  // The front end is asked for the volume once, and without one the run ends instead of asking
  // again.
  EXPECT_EQ(g_ui.volumeAsked.size(), 1u);
  EXPECT_EQ(TreeOf(out), (Tree{{"a.txt", "before"}}));
}

// ---- Existing files -----------------------------------------------------------

TEST_F(ExtractionTest, TheReplaceAnswers) {
  using B = ScriptedUi::Button;
  const fs::path archive = Write(Archive(
      {StoredItem("one.txt", BytesOf("new1")), StoredItem("sub\\two.txt", BytesOf("new2"))}));
  struct Case {
    const char* what;
    // Replies are used up in order, one for each question. When none are left the question counts
    // as unanswered and the existing file is kept, as the case with no replies shows.
    std::vector<ScriptedUi::ReplaceReply> replies;
    Tree expected;
    // The number of questions expected. An answer "to all" gives 1 for two conflicts, while a
    // rename to a taken name adds one: fresh.txt is accepted, two.txt is taken, and the third
    // question is answered with no.
    int asked;
  };
  const Tree old = {{"one.txt", "old1"}, {"sub", "<dir>"}, {"sub/two.txt", "old2"}};
  const Case cases[] = {
      {"yes, no",
       {{B::kYes, ""}, {B::kNo, ""}},
       {{"one.txt", "new1"}, {"sub", "<dir>"}, {"sub/two.txt", "old2"}},
       2},
      {"yes to all",
       {{B::kYesToAll, ""}},
       {{"one.txt", "new1"}, {"sub", "<dir>"}, {"sub/two.txt", "new2"}},
       1},
      {"no to all", {{B::kNoToAll, ""}}, old, 1},
      {"nobody to ask", {}, old, 2},
      // The bare name keeps sub/, where two.txt is taken: asked again.
      {"rename to a bare name, then a taken one",
       {{B::kRename, "fresh.txt"}, {B::kRename, "two.txt"}, {B::kNo, ""}},
       {{"one.txt", "old1"}, {"fresh.txt", "new1"}, {"sub", "<dir>"}, {"sub/two.txt", "old2"}},
       3},
      {"rename out of the folder stays inside",
       {{B::kRename, "../../escaped.txt"}, {B::kNo, ""}},
       {{"one.txt", "old1"}, {"escaped.txt", "new1"}, {"sub", "<dir>"}, {"sub/two.txt", "old2"}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_ui.Reset();
    fs::remove_all(out);
    // Both existing files are restored for every case, since the case before may have replaced or
    // added to them.
    fs::create_directories(out / "sub");
    WriteAll(out / "one.txt", BytesOf("old1"));
    WriteAll(out / "sub/two.txt", BytesOf("old2"));
    // The first target is read-only, so a positive answer has to replace a file without write
    // permission.
    fs::permissions(out / "one.txt", fs::perms::owner_write, fs::perm_options::remove);
    g_ui.replaceAnswers.assign(c.replies.begin(), c.replies.end());
    Extract(archive);
    EXPECT_EQ(TreeOf(out), c.expected);
    EXPECT_EQ(static_cast<int>(g_ui.replaceAsked.size()), c.asked);
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
  }
}

TEST_F(ExtractionTest, CancelAtTheReplaceQuestionEndsWith255) {
  const fs::path archive = Write(Archive({StoredItem("one.txt", BytesOf("new1"))}));
  WriteAll(out / "one.txt", BytesOf("old1"));
  // Cancelling ends the process, so it happens in a child. The queued reply exists only there, but
  // the disk is shared, which lets the parent check below that the child left the old file alone.
  EXPECT_EXIT(
      {
        g_ui.replaceAnswers.push_back({ScriptedUi::Button::kCancel, ""});
        Extract(archive);
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(Text(ReadAll(out / "one.txt")), "old1");
}

TEST_F(ExtractionTest, AFolderEntryWhoseNameIsAFile) {
  Item folder;
  folder.fields.oemName = "thing";
  // A folder entry is marked twice, in the flags and in the attributes.
  folder.fields.flags = kFileDirectoryMask;
  folder.fields.attributes = kAttrDirectory;
  folder.fields.modTime = {2024, 5, 17, 13, 45, 30, 0};
  const fs::path archive = Write(Archive({folder, StoredItem("thing\\in.txt", BytesOf("i"))}));
  WriteAll(out / "thing", BytesOf("a file"));
  // Agreeing to the replacement removes the file and creates the folder in its place; the second
  // entry could not be written otherwise.
  g_ui.replaceAnswers.push_back({ScriptedUi::Button::kYes, ""});
  EXPECT_EQ(Extract(archive), 0);
  EXPECT_EQ(TreeOf(out), (Tree{{"thing", "<dir>"}, {"thing/in.txt", "i"}}));
}

// ---- Names --------------------------------------------------------------------

TEST_F(ExtractionTest, HostileNamesLandInsideTheDestination) {
  struct Case {
    const char* stored;
    const char* expected;  // relative to out/, '/' between folders
  };
  const Case cases[] = {
      {"..\\..\\x.txt", "x.txt"},
      {"C:\\x\\y.txt", "x/y.txt"},
      {"\\\\server\\share\\unc.txt", "unc.txt"},
      {"\\\\?\\C:\\long.txt", "long.txt"},
      {"\\abs\\rooted.txt", "abs/rooted.txt"},
      {"a\\..\\..\\..\\up.txt", "up.txt"},
      {"dots. \\trail.txt. ", "dots/trail.txt"},
      {"nul.txt", "nu_.txt"},
      {"com1", "co_1"},
      {"back\\slash/mixed.txt", "back/slash/mixed.txt"},
  };
  std::vector<Item> items;
  Tree expected;
  for (const Case& c : cases) {
    // Each file contains its own stored name, so comparing the trees also shows which entry landed
    // where.
    items.push_back(StoredItem(c.stored, BytesOf(c.stored)));
    const std::string rel = c.expected;
    expected[rel] = c.stored;
    // Adds every parent folder of the expected path: back/slash/mixed.txt yields "back" and then
    // "back/slash".
    for (usize slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
      expected[rel.substr(0, slash)] = "<dir>";
  }
  // A name with nothing safe left is refused with a message.
  items.push_back(StoredItem("..\\..", BytesOf("nothing")));
  const fs::path archive = Write(Archive(items));
  // Everything in the temporary folder whose path does not begin with "out", taken before and
  // after the run to catch a file written beside the destination.
  auto outside = [this] {
    Tree tree = TreeOf(dir);
    std::erase_if(tree, [](const auto& e) { return e.first.rfind("out", 0) == 0; });
    return tree;
  };
  // Taken after the archive is written, so hand.kez is part of both snapshots.
  const Tree before = outside();
  // The one refused name is enough for a failing exit code, although the other entries are all
  // extracted.
  EXPECT_NE(Extract(archive), 0);
  EXPECT_EQ(TreeOf(out), expected);
  EXPECT_TRUE(HasLine("Cannot create ..\\.."));
  EXPECT_EQ(outside(), before);
}

// Headers with every field drawn at random, each with a valid checksum so
// that the extraction acts on it: nothing crashes, hangs or lands outside
// the destination.
TEST_F(ExtractionTest, RandomHeadersEndCleanly) {
  // The fixed seed repeats the same series on every run, so a failing round can be run again.
  u32 seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    // The low bits of such a generator repeat after short periods, and the draws below use small
    // remainders, so the lowest eight are dropped.
    return seed >> 8;
  };
  // Mostly characters with a meaning in paths, such as separators, dots, a colon and wildcards,
  // plus a control character, so that short names often form "..", drive prefixes or empty parts.
  const char alphabet[] = "ab.\\/:?*<> \x01~";
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    g_ui.Reset();
    fs::remove_all(out);
    fs::create_directories(out);
    Item item = StoredItem("", Pattern(next() % 300, round));
    std::string name;
    // Draws 1 to 12 characters; sizeof counts the terminating zero of the alphabet, which is left
    // out by the - 1.
    for (u32 n = 1 + next() % 12; n > 0; n--) name += alphabet[next() % (sizeof(alphabet) - 1)];
    item.fields.oemName = name;
    // Four flags are held clear whatever is drawn; large sizes get a draw of their own through
    // largeSizes below.
    item.fields.flags = static_cast<u16>(next()) &
                        ~(kFileLargeSizes | kFileUnicodeName | kFileHasSalt | kFileExtendedTime);
    // Beside the true size these are the edges: nothing, one byte, more than the at most 299 bytes
    // present, the largest 32-bit value, and 2^40, which needs more than 32 bits. The packed and
    // unpacked sizes are drawn separately and may contradict each other.
    const u64 sizes[] = {0, 1, item.data.size(), 5000, 0xFFFFFFFFull, 1ull << 40};
    item.fields.packedSize = sizes[next() % 6];
    item.fields.unpackedSize = sizes[next() % 6];
    item.fields.largeSizes = next() % 2;
    item.fields.attributes = next();
    item.fields.hostSystem = static_cast<u8>(next() % 8);
    // The second factor is 0 half the time, so about two thirds of the entries stay stored and the
    // rest get one of the next two methods.
    item.fields.packMethod = static_cast<u8>(kPackStored + next() % 3 * (next() % 2));
    item.fields.decoderVersion = static_cast<u8>(next() % 40);
    // In half the rounds the data are cut, possibly to nothing, while the header keeps its size
    // and checksum.
    if (next() % 2) item.data.resize(next() % (item.data.size() + 1));
    Bytes bytes = Archive({item, StoredItem("ok.txt", BytesOf("ok"))});
    // Every third round or so loses up to 19 bytes at its end, enough to take the 7-byte end block
    // and reach into the entry for ok.txt.
    if (next() % 3 == 0) bytes.resize(bytes.size() - next() % 20);
    const fs::path archive = Write(bytes);
    // Neither the exit code nor ok.txt is checked, because a random size can rightly swallow the
    // entry that follows. What counts is that the call returns.
    Extract(archive, next() % 2);
    // Only the top level is listed: the archive and the destination are the two names allowed
    // there.
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string leaf = e.path().filename().string();
      EXPECT_TRUE(leaf == "out" || leaf == "hand.kez") << leaf;
    }
  }
}

// ---- The reference archives ---------------------------------------------------

TEST_F(ExtractionTest, EntriesOfTheReferenceArchives) {
  if (!reference::Present()) GTEST_SKIP() << "no reference archives in " << reference::Dir();
  int compared = 0;
  const reference::json manifest = reference::Manifest();
  for (const auto& a : manifest["archives"]) {
    const std::string name = a["name"];
    SCOPED_TRACE(name);
    if (!a["password"].is_null()) continue;  // no data cipher in this test program
    g_ui.Reset();
    fs::remove_all(out);
    fs::create_directories(out);
    // The exit code is not checked, since an archive may hold compressed entries that fail; the
    // files are judged one by one below.
    Extract(reference::Dir() / a["archive"].get<std::string>());
    for (const auto& f : a["files"]) {
      // An entry without a method is not compared here, and the loop below takes it for stored and
      // skips it too.
      if (f.value("method", "") != "stored") continue;
      const std::string path = f["path"];
      EXPECT_EQ(ReadAll(out / path), ReadAll(reference::Dir() / "expected" / name / path)) << path;
      compared++;
    }
    // Compressed entries come out whole or, failing their CRC (where the
    // build lacks a part they need), not at all; never half-written.
    for (const auto& f : a["files"]) {
      const std::string path = f["path"];
      if (f.value("method", "stored") != "stored" && fs::exists(out / path))
        EXPECT_EQ(ReadAll(out / path), ReadAll(reference::Dir() / "expected" / name / path))
            << path;
    }
  }
  // Guards against passing without having compared a single stored file, for instance when the
  // manifest lists none.
  EXPECT_GT(compared, 0);
}

}  // namespace
