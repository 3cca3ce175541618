// The archive reader over any bytes: each input is opened as an archive from
// memory (memory_files.h); every block is walked, a split part and an
// end block that announce a next volume try to move there, and the searches
// run from the first block.
//
// Fatal stops. Every one the reader can reach needs a failing system call on
// the archive (read, seek, close), an exhausted heap (a header is at most
// 64 KiB, the marker window 512 KiB), a missing header password, a user
// break, or a next volume that exists and is no archive. This target reads a
// file that cannot fail, gives the password, never breaks, and holds the
// input as the only file there is, so that no next volume exists. A fatal stop here
// is therefore a fault: the front end below aborts, which the fuzzer reports
// as a crash.
//
// The corpus in corpus/reader/ comes from the unit tests' archive builders:
// run unit_tests --gtest_filter='*FuzzSeeds*' with TVX_WRITE_READER_CORPUS
// set to that folder. Encrypted seeds use the password and stand-in cipher
// below, the same as the tests'.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive_reader.h"
#include "archive/header_buffer.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "held_charsets.h"
#include "memory_files.h"

namespace {

constexpr char kPassword[] = "fuzz";

// CBC over a block "cipher" that XORs a key made from password and salt:
// enough to drive the decrypting path of the header buffer.
class StandInDecryptor final : public HeaderDecryptor {
 public:
  void Key(const char* password, const u8* salt, bool newDerivation) override {
    (void)newDerivation;
    usize n = std::strlen(password);
    for (int i = 0; i < 16; i++) key[i] = static_cast<u8>(password[i % n] ^ salt[i % 8] ^ (i * 29));
    chain.fill(0);
  }
  void DecryptInPlace(u8* data, usize length) override {
    for (usize at = 0; at + 16 <= length; at += 16)
      for (int i = 0; i < 16; i++) {
        u8 c = data[at + i];
        data[at + i] = c ^ key[i] ^ chain[i];
        chain[i] = c;
      }
  }
  std::array<u8, 16> key{}, chain{};
};
StandInDecryptor cipher;

constexpr char kInputName[] = "/fuzz/input.kez";

void Walk(ArchiveReader& reader) {
  VolumeIO io{};
  while (reader.ReadBlock() > 0) {
    const bool splitPart =
        reader.currentType == kBlockFile && (reader.fileBlock.flags & kFileContinuesInNext);
    const bool nextVolume =
        reader.currentType == kBlockEnd && (reader.endBlock.flags & kEndNextVolume);
    if (splitPart || nextVolume) {
      io.partCrc = 0;
      // No next volume exists: the reader must come back to where it was.
      if (reader.NextVolume(&io, 'X')) std::abort();
      if (nextVolume) return;
    }
    reader.SeekNextBlock();
  }
}

void Read() {
  ArchiveReader reader;
  std::strcpy(reader.command.headerPassword, kPassword);
  if (!reader.OpenArchive(kInputName, nullptr) || !reader.IsOpen()) return;
  const i64 first = reader.Position();
  Walk(reader);
  for (int search = 0; search < 2 && reader.IsOpen(); search++) {
    reader.SeekTo(first, kSeekStart);
    if (search == 0)
      reader.FindServiceBlock(kServiceComment);
    else
      reader.FindBlockOfType(kBlockEnd);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstallReporting();
  HoldCharsets();
  memory_files::Put(kInputName, data, size);
  g_run = RunState{};
  g_errors = ErrorState{};
  g_headerDecryptor = &cipher;
  Read();
  // Nothing of the input outlives it: libFuzzer takes a run that frees less
  // than it allocates for a leak and runs it again to look.
  memory_files::Clear();
  return 0;
}
