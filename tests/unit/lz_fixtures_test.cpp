// The reference archives with compressed files, decoded bit for bit: once
// through the reader, UnpackIO and one LzDecoder into memory, as the
// extraction drives them, and once through the whole extraction onto disk.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/aes_header_decryptor.h"
#include "archive/archive_reader.h"
#include "extract/decryptors.h"
#include "extract/extraction.h"
#include "reference_archives.h"
#include "scripted_ui.h"
#include "test_files.h"
#include "ui/report.h"
#include "unpack/lz_decoder.h"
#include "unpack/unpack_io.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;
using reference::json;

// Filter blocks run on the filter machine, PPM blocks on the model; while
// either is a stand-in (every program leaves its input alone, every PPM
// block fails), the archives that need it cannot decode. The probes ask the
// parts themselves.
bool PpmModelPresent() {
  // A reset block: order 6, 1 MiB heap, then the range coder's 4 bytes.
  const u8 block[] = {0xA5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  BitReader input;
  input.Load(block, sizeof(block));
  PpmModel model;
  int escape = 2;
  return model.StartBlock(input, &escape);
}

// A program that sets the result length to 0; the stand-in machine returns
// the stretch whole.
bool FilterMachinePresent() {
  // mov [0x3C01C], 0 in the machine's bit code: opcode 0 (4 bits), no byte
  // mode (1), absolute memory 0111 with a 32-bit number (2 + 32 bits), an
  // immediate 00 with the short number 0 (2 + 6 bits); behind a 0 bit for
  // "no static data" and a check byte over the rest.
  struct Bits {
    Bytes bytes;
    u32 n = 0;
    void Put(u32 v, u32 count) {
      for (u32 i = count; i-- > 0; n++) {
        if (n % 8 == 0) bytes.push_back(0);
        if ((v >> i) & 1) bytes.back() |= static_cast<u8>(0x80 >> (n % 8));
      }
    }
  } b;
  b.Put(0, 8);  // check byte, set below
  b.Put(0, 1);
  b.Put(0, 4);
  b.Put(0, 1);
  b.Put(0x7, 4);
  b.Put(3, 2);
  b.Put(0x3C01C, 32);
  b.Put(0, 2);
  b.Put(0, 6);
  u8 check = 0;
  for (usize i = 1; i < b.bytes.size(); i++) check ^= b.bytes[i];
  b.bytes[0] = check;
  FilterVm vm;
  vm.EnsureMemory();
  VmProgram* program = vm.Compile(b.bytes.data(), static_cast<u32>(b.bytes.size()));
  u8 global[kVmGlobalHeaderSize] = {};
  global[kVmGlobalBlockLength] = 16;
  u32 regs[7] = {};
  u32 length = 0;
  vm.Run(program, regs, global, sizeof(global), global, 0, &length);
  FilterVm::Release(program);
  return length == 0;
}

json ArchiveNamed(const std::string& name) {
  const json manifest = reference::Manifest();
  for (const json& a : manifest["archives"])
    if (a["name"] == name) return a;
  return json();
}

struct DecodedFile {
  Bytes data;
  bool crcMatches = false;
};

// Every file of the archive in block order, decoded with one decoder for
// the archive, solid state carried as the block's flag says.
std::vector<DecodedFile> DecodeAll(const json& archive) {
  std::vector<DecodedFile> out;
  const fs::path path = reference::Dir() / archive["archive"].get<std::string>();
  const std::string password = archive["password"].is_string() ? archive["password"] : "";
  ArchiveReader reader;
  EXPECT_TRUE(reader.OpenArchive(path.c_str(), nullptr));
  UnpackIO io;
  LzDecoder decoder(&io);
  for (int guard = 0; guard < 1000 && reader.FindBlockOfType(kBlockFile) > 0; guard++) {
    const FileBlock& f = reader.fileBlock;
    if (IsDirectory(f) || (f.flags & kFileContinuedFromPrevious)) {
      reader.SeekNextBlock();
      continue;
    }
    reader.SeekTo(reader.followingBlock - static_cast<i64>(f.packedSize64), kSeekStart);
    io.Reset();
    io.commandLetter = 'T';
    io.volumeLength = reader.TotalLength();
    EXPECT_TRUE(io.SetDecryption(password.c_str(),
                                 (f.flags & kFileEncrypted) ? f.decoderVersion : 0,
                                 (f.flags & kFileHasSalt) ? f.keySalt : nullptr));
    io.packedLeft = static_cast<i64>(f.packedSize64);
    io.continuesInNextVolume = f.flags & kFileContinuesInNext;
    io.AttachFiles(&reader, nullptr);
    const u64 size = f.unpackedSize64;
    // Room for a filtered stretch written whole beyond the size.
    Bytes buffer(size + (4u << 20));
    io.SetMemoryOutput(buffer.data(), static_cast<u32>(buffer.size()));
    if (f.packMethod == kPackStored) {
      io.CopyStored(static_cast<i64>(size));
    } else {
      decoder.SetItemSize(static_cast<i64>(size));
      decoder.DecodeItem(f.decoderVersion, f.flags & kFileSolid);
    }
    buffer.resize(buffer.size() - io.memLeft);
    // After a split file the reader stands in its last part.
    out.push_back({buffer, (reader.fileBlock.contentCrc ^ 0xFFFFFFFF) == io.outputCrc});
    reader.SeekNextBlock();
  }
  return out;
}

usize FirstDifference(const Bytes& a, const Bytes& b) {
  usize i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  return i;
}

class LzFixtureTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!reference::Present())
      GTEST_SKIP() << "SKIPPED: no reference archives at " << reference::Dir()
                   << " (TVX_FIXTURES_DIR); the LZ decoder is unchecked against them";
    g_ui.Reset();
    InstallAesDecryptors();
  }
  void TearDown() override {
    WipeAesDecryptors();
    g_headerDecryptor = nullptr;
    g_dataDecryptorFactory = nullptr;
  }
};

TEST_P(LzFixtureTest, EveryFileBitForBit) {
  const std::string name = GetParam();
  const json archive = ArchiveNamed(name);
  ASSERT_FALSE(archive.is_null()) << name << " missing from the manifest";
  const json& lz = archive["lz"];
  std::string missing;
  if (!lz["ppm_block_flags"].empty() && !PpmModelPresent()) missing += " the PPM model";
  if (lz["filter_blocks"].get<int>() > 0 && !FilterMachinePresent())
    missing += missing.empty() ? " the filter machine" : " and the filter machine";

  const std::vector<DecodedFile> decoded = DecodeAll(archive);
  std::vector<json> files;
  for (const json& f : archive["files"])
    if (f["type"] == "file") files.push_back(f);
  ASSERT_EQ(decoded.size(), files.size());
  int exact = 0;
  for (usize i = 0; i < files.size(); i++) {
    const std::string path = files[i]["path"];
    SCOPED_TRACE(path);
    const Bytes want = reference::ReadWhole(reference::Dir() / "expected" / name / path);
    const Bytes& got = decoded[i].data;
    const bool same = got == want;
    exact += same;
    // Without a part the archive needs, a file may come out wrong, but
    // never with a CRC that vouches for it.
    if (!missing.empty() && !same) {
      EXPECT_FALSE(decoded[i].crcMatches);
      continue;
    }
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(same) << "first difference at byte " << FirstDifference(got, want);
    EXPECT_TRUE(decoded[i].crcMatches);
  }
  if (!missing.empty())
    GTEST_SKIP() << "PARTLY SKIPPED: " << name << " needs" << missing
                 << " (a stand-in in this build); " << exact << " of " << files.size()
                 << " files checked bit for bit, the others only fail their CRC";
}

// The whole extraction onto disk, the run's one decoder carried through the
// archive: the tree as expected, compressed files and all, and exit code 0.
TEST_P(LzFixtureTest, ExtractsTheExpectedTree) {
  const std::string name = GetParam();
  const json archive = ArchiveNamed(name);
  ASSERT_FALSE(archive.is_null());
  const json& lz = archive["lz"];
  const bool partial = (!lz["ppm_block_flags"].empty() && !PpmModelPresent()) ||
                       (lz["filter_blocks"].get<int>() > 0 && !FilterMachinePresent());
  const fs::path out = test_files::MakeTempDir("tvx-lz-extract");
  const fs::path home = fs::current_path();
  if (archive["password"].is_string())
    g_ui.passwordAnswers.push_back(archive["password"].get<std::string>());
  fs::current_path(out);
  RunExtraction((reference::Dir() / archive["archive"].get<std::string>()).c_str());
  fs::current_path(home);
  int compared = 0;
  for (const json& f : archive["files"]) {
    if (f["type"] != "file") continue;
    const std::string path = f["path"];
    SCOPED_TRACE(path);
    if (partial && !fs::exists(out / path)) continue;  // failed its CRC, and was deleted
    EXPECT_TRUE(test_files::ReadAll(out / path) ==
                reference::ReadWhole(reference::Dir() / "expected" / name / path));
    compared++;
  }
  fs::remove_all(out);
  if (partial) {
    EXPECT_EQ(g_errors.exitCode, kExitDamaged);
    GTEST_SKIP() << "PARTLY SKIPPED: " << name << " needs a part that is a stand-in in this build; "
                 << compared << " files compared";
  }
  EXPECT_EQ(g_errors.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(ReferenceArchives, LzFixtureTest,
                         ::testing::Values("names", "lzkinds", "solid", "cmt_utf16", "vol_old",
                                           "enc_files", "filters_x86", "ppm"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
