// The reference archive of PPM items (ppm.kez), written by an independent
// implementation: orders 2 to 64, switches between LZ and PPM blocks, a new
// escape symbol, literal escapes, runs, matches, a filter block and an
// encrypted item. Extracted with the engine, every file must equal the
// expected tree byte for byte: the check that our model and theirs agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "crypto/key_derivation.h"
#include "extract/decryptors.h"
#include "extract/extraction.h"
#include "ppm_streams.h"
#include "reference_archives.h"
#include "scripted_ui.h"
#include "test_files.h"
#include "archive/archive_reader.h"
#include "ui/report.h"

namespace {

namespace fs = std::filesystem;
using reference::json;

TEST(PpmFixture, ExtractsBitForBit) {
  if (!reference::Present())
    GTEST_SKIP() << "SKIPPED: no reference archives at " << reference::Dir()
                 << " (TVX_FIXTURES_DIR); ppm.kez is untested";
  const json manifest = reference::Manifest();
  json archive;
  for (const json& a : manifest["archives"])
    if (a["name"] == "ppm") archive = a;
  ASSERT_FALSE(archive.is_null()) << "ppm missing from the manifest";
  const std::string password = archive["password"].get<std::string>();

  g_ui.Reset();
  ResetErrors();
  WipeDerivedKeyCache();
  InstallAesDecryptors();
  for (int k = 0; k < 8; k++) g_ui.passwordAnswers.push_back(password);
  const fs::path dir = test_files::MakeTempDir("tvx-ppm-fixture");
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  RunExtraction((reference::Dir() / archive["archive"].get<std::string>()).c_str());
  fs::current_path(home);
  WipeAesDecryptors();
  g_dataDecryptorFactory = nullptr;

  EXPECT_EQ(g_errors.exitCode, 0);
  for (const PanelLine& line : g_ui.lines) ADD_FAILURE() << "reported: " << line.text;
  const fs::path expected = reference::Dir() / "expected" / "ppm";
  for (const json& f : archive["files"]) {
    const std::string name = f["path"].get<std::string>();
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(dir / name));
    const auto got = test_files::ReadAll(dir / name), want = test_files::ReadAll(expected / name);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
  fs::remove_all(dir);
}

// The items that are one PPM block from the first byte to the end code,
// with literals, runs and matches only, decode without the LZ decoder.
TEST(PpmFixture, SingleBlockItemsDecodeDirectly) {
  if (!reference::Present())
    GTEST_SKIP() << "SKIPPED: no reference archives at " << reference::Dir()
                 << " (TVX_FIXTURES_DIR); ppm.kez is untested";
  const char* kSingleBlock[] = {"ppm_order6.md", "ppm_order64.txt", "ppm_order2_random.bin"};
  g_ui.Reset();
  ArchiveReader reader;
  ASSERT_TRUE(reader.OpenArchive((reference::Dir() / "ppm.kez").c_str(), nullptr));
  const auto whole = test_files::ReadAll(reference::Dir() / "ppm.kez");
  int found = 0;
  while (reader.FindBlockOfType(kBlockFile) > 0) {
    const std::string name = reader.fileBlock.oemName;
    const bool single =
        std::find_if(std::begin(kSingleBlock), std::end(kSingleBlock),
                     [&](const char* n) { return name == n; }) != std::end(kSingleBlock);
    if (single) {
      SCOPED_TRACE(name);
      found++;
      const u64 start = static_cast<u64>(reader.followingBlock) - reader.fileBlock.packedSize64;
      const ppm_streams::Bytes packed(whole.begin() + static_cast<std::ptrdiff_t>(start),
                                      whole.begin() + reader.followingBlock);
      const auto want = test_files::ReadAll(reference::Dir() / "expected" / "ppm" / name);
      PpmModel model;
      ppm_streams::StreamInput input(packed);
      int escape = 2;
      const ppm_streams::DecodeResult r =
          ppm_streams::DecodeItem(model, input, escape, want.size() + 1);
      EXPECT_TRUE(r.started);
      EXPECT_TRUE(r.ended);
      ASSERT_EQ(r.out.size(), want.size());
      EXPECT_TRUE(r.out == want) << "first difference at "
                                 << (std::mismatch(r.out.begin(), r.out.end(), want.begin()).first -
                                     r.out.begin());
    }
    reader.SeekNextBlock();
  }
  EXPECT_EQ(found, 3);
  reader.CloseFile();
}

}  // namespace
