// kez's writer and the engine's extraction, end to end: the input chooses the
// options and a small tree, the writer archives it, and extracting the
// archive must give the tree back, byte for byte, with exit code 0; anything
// else aborts. The work lies in a throw-away folder under the temporary
// directory (on a memory file system where one exists).
//
// Input: byte 0 the level (% 6; bit 3 solid, bits 4..5 the coder: default,
// LZ, PPM, auto; bit 6 no filters, bit 7 with byte 1's bit 7 encryption with
// the password below), byte 1 (bit 0 headers encrypted too, bits 1..3 the PPM
// order, bits 4..6 volumes of (n + 1) * 4 KiB where n > 0), then entries:
// a byte (bit 7 a folder, bits 0..2 the name's length - 1, bit 6 the file
// below the last folder), the name's letters, and for a file a byte k and
// data: k < 128 takes the next k * 4 bytes as they are, otherwise the next
// byte repeated (k - 128) * 256 times, so that long runs cost few bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "extract/decryptors.h"
#include "extract/extraction.h"
#include "pack/archive_writer.h"
#include "pack/input_list.h"
#include "pack/temp_outputs.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "held_charsets.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPassword[] = "fuzz";
constexpr size_t kMaxTree = size_t{1} << 18;

using Tree = std::map<std::string, std::string>;  // path -> contents, "/" for a folder

Tree TreeOf(const fs::path& root) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Lexically: fs::relative resolves both paths through the file system,
    // a dozen system calls per entry.
    const std::string name = e.path().lexically_relative(root).generic_string();
    if (e.is_directory()) {
      tree[name] = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      tree[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

// The tree the input describes; names are lower-case letters, so that no
// two can be one name where case is folded.
Tree TreeFrom(const uint8_t* data, size_t size) {
  Tree tree;
  std::string folder;
  size_t total = 0;
  size_t at = 0;
  while (at < size && total < kMaxTree) {
    const uint8_t kind = data[at++];
    std::string name;
    for (int k = 0; k <= (kind & 7) && at < size; k++)
      name += static_cast<char>('a' + data[at++] % 26);
    if (name.empty()) break;
    const std::string path = (kind & 0x40) && !folder.empty() ? folder + "/" + name : name;
    if (tree.count(path)) continue;
    if (kind & 0x80) {
      // A name already taken by a file cannot hold a folder.
      bool clash = false;
      for (std::string up = path; !clash && up.find('/') != std::string::npos;)
        up.erase(up.rfind('/')), clash = tree.count(up) && tree[up] != "/";
      if (clash) continue;
      tree[path] = "/";
      folder = path;
      continue;
    }
    std::string contents;
    if (at < size) {
      const uint8_t k = data[at++];
      if (k < 128) {
        const size_t n = std::min<size_t>(k * 4u, size - at);
        contents.assign(reinterpret_cast<const char*>(data + at), n);
        at += n;
      } else if (at < size) {
        contents.assign((k - 128u) * 256u, static_cast<char>(data[at++]));
      }
    }
    total += contents.size();
    tree[path] = contents;
  }
  return tree;
}

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "round trip: %s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path work = [] {
    InstallReporting();
    InstallAesDecryptors();
    HoldCharsets();
    return MakeScratchFolder("tvx-fuzz-roundtrip");
  }();
  if (size < 2) return 0;
  const uint8_t a = data[0], b = data[1];
  const Tree tree = TreeFrom(data + 2, size - 2);
  if (tree.empty()) return 0;

  std::error_code ec;
  fs::remove_all(work, ec);
  const fs::path in = work / "in", out = work / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  for (const auto& [name, contents] : tree) {
    if (contents == "/") {
      fs::create_directories(in / name);
    } else {
      fs::create_directories((in / name).parent_path());
      std::ofstream(in / name, std::ios::binary) << contents;
    }
  }

  WriterOptions options;
  options.pack.method = a % 6;
  options.pack.solid = a & 8;
  static const Coder kCoders[] = {Coder::kDefault, Coder::kLz, Coder::kPpm, Coder::kAuto};
  options.pack.coder = kCoders[(a >> 4) & 3];
  options.pack.filters = !(a & 0x40);
  options.pack.ppmOrder = ((b >> 1) & 7) ? 2 + ((b >> 1) & 7) * 8 : 0;
  const bool encrypted = (a & 0x80) && (b & 0x80);
  if (encrypted) {
    options.encryption.password = kPassword;
    options.encryption.headers = b & 1;
  }
  if ((b >> 4) & 7) options.volumeSize = (((b >> 4) & 7) + 1) * 4096u;
  InputList list = CollectInputs({in / "."});
  if (list.error) Fail("inputs", list.error->reason);
  ArchiveWriter writer(options);
  if (!writer.Write(work / "a.kez", list.entries)) {
    // A volume too small for the headers is a setting the writer refuses.
    if (writer.Error().badSetting) {
      RemoveTempOutputs();
      return 0;
    }
    Fail("write", writer.Error().reason);
  }

  const fs::path home = fs::current_path();
  fs::current_path(out);
  g_run = RunState{};
  ExtractCommand command;
  InitExtractCommand(&command);
  if (encrypted) std::strcpy(command.headerPassword, kPassword);
  command.archivePaths.Append(writer.Volumes().front().c_str(), nullptr);
  RunExtractionWith(command);
  WipeExtractCommand(&command);
  fs::current_path(home);

  if (g_errors.exitCode != 0) Fail("exit code", std::to_string(g_errors.exitCode));
  const Tree back = TreeOf(out);
  for (const auto& [name, contents] : tree) {
    auto it = back.find(name);
    if (it == back.end()) Fail("missing", name);
    if (it->second != contents) Fail("differs", name);
  }
  if (back.size() != tree.size()) Fail("extra entries", std::to_string(back.size()));
  RemoveTempOutputs();
  return 0;
}
