// The whole extraction over any bytes: the input is the archive, opened from
// memory, and every entry is extracted with the password below set, as
// `kez x` does: headers, decryption, the decoders, filters, the checks, the
// output files and their service blocks. Files land in memory
// (memory_files.h); folders are made in a throw-away folder under the
// temporary directory (on a memory file system where one exists), which is
// the destination and is emptied after each input.
//
// Faults beyond what the sanitizers see: a fatal stop (every one needs a
// failing system call, an exhausted heap, a missing password, a break or a
// next volume that is no archive, and none can happen here: the quiet front
// end aborts), an output that lands outside the destination, and a file left
// open after the run.
//
// The corpus in corpus/extract/ holds archives kez made (scripts/fuzz makes
// more of them as seeds), encrypted ones with the password below.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "extract/decryptors.h"
#include "extract/extraction.h"
#include "memory_files.h"
#include "held_charsets.h"
#include "scratch_folder.h"
#include "platform/disk_file.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPassword[] = "fuzz";
constexpr char kInputName[] = "/fuzz/input.kez";

// Below the destination: relative, and no component climbs out of it.
bool StaysBelow(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  for (const auto& part : fs::path(name))
    if (part == "..") return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path destination = [] {
    InstallReporting();
    InstallAesDecryptors();
    HoldCharsets();
    return MakeScratchFolder("tvx-fuzz-extract");
  }();
  // Only for the run: libFuzzer reads its inputs by the names it was given.
  const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0 || chdir(destination.c_str()) != 0) std::abort();
  memory_files::Put(kInputName, data, size);
  g_run = RunState{};

  ExtractCommand command;
  InitExtractCommand(&command);
  std::strcpy(command.headerPassword, kPassword);
  command.archivePaths.Append(kInputName, nullptr);
  RunExtractionWith(command);
  WipeExtractCommand(&command);
  if (fchdir(home) != 0) std::abort();
  close(home);

  for (const std::string& name : memory_files::CreatedNames())
    if (!StaysBelow(name)) __builtin_trap();
  for (DiskFile* file : g_openFiles.slots)
    if (file) __builtin_trap();
  if (memory_files::OpenCount() != 0) __builtin_trap();
  // Nothing of the input outlives it: libFuzzer takes a run that frees less
  // than it allocates for a leak and runs it again to look.
  memory_files::Clear();

  std::error_code ec;
  for (fs::directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec))
    fs::remove_all(it->path(), ec);
  return 0;
}
