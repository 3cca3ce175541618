// Packed size and speed of our PPM coder against 7-Zip's PPMd coder (the
// `7zz` command of the Debian package 7zip) at order 6 with 16 MiB on the
// same text. Both run the same context model with the same heap, so the
// packed sizes may differ only by what the range coders add: the carry-less
// coder here, 7-Zip's own there. The size of 7-Zip's packed stream comes
// from its technical listing (`7zz l -slt`, "Packed Size"), so the archive's
// headers are not counted; ours is the whole PPM block minus its 2-3 bytes of
// parameters.
//
// Speed: ours is timed in process over the text in memory; 7zz as a whole
// command (start-up, reading and writing files included), compressing to an
// archive and testing it, best of three runs each. The ratio is ours/7zz in
// MB/s (10^6 bytes), so above 1 means faster than 7zz.
//
// The text: a file named on the command line, or else the plain-text
// licence and copyright files under /usr/share, up to 8 MB.
//
// Then the target of kez -m5: `kez a -m5 -s` of the documentation folder of
// the LZ bench corpus (8 MiB, built here as bench/lz builds it, or the
// folder given with --doc DIR) against `xz -9e` of its tar and 7-Zip's
// PPMd at order 8 with 64 MiB on the same tar; the ratio is kez's archive
// (headers included) to the smaller of the two.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "pack/ppm_encoder.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "unpack/bit_reader.h"
#include "unpack/ppm_model.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<u8>;

constexpr u32 kOrder = 6;
constexpr u32 kMemoryMiB = 16;
constexpr size_t kTextLimit = 8000000;
constexpr int kRuns = 3;

Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes DefaultText() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/share/common-licenses", ec))
    if (e.is_regular_file()) files.push_back(e.path());
  for (const auto& e : fs::directory_iterator("/usr/share/doc", ec)) {
    const fs::path c = e.path() / "copyright";
    if (fs::is_regular_file(c)) files.push_back(c);
  }
  std::sort(files.begin(), files.end());
  Bytes text;
  for (const auto& f : files) {
    const Bytes b = ReadFile(f);
    text.insert(text.end(), b.begin(), b.end());
    if (text.size() >= kTextLimit) break;
  }
  if (text.size() > kTextLimit) text.resize(kTextLimit);
  return text;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Ours: decodes one item the way the LZ decoder's loop does.
size_t Decode(const Bytes& packed, Bytes& out) {
  auto model = std::make_unique<PpmModel>();
  MemoryBytes bytes{packed.data(), packed.size()};
  BitReader reader(bytes.Source());
  reader.Refill();
  int escape = 2;
  if (!model->StartBlock(reader, &escape)) return 0;
  auto next = [&] { return model->DecodeSymbol(); };
  out.clear();
  for (;;) {
    const int c = next();
    if (c < 0) break;
    if (c != escape) {
      out.push_back(static_cast<u8>(c));
      continue;
    }
    const int x = next();
    if (x == 2 || x < 0) break;
    out.push_back(static_cast<u8>(escape));  // the encoder here writes no runs or matches
  }
  return out.size();
}

int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

long PackedSizeFromListing(const fs::path& archive) {
  const std::string command = "7zz l -slt '" + archive.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  long size = -1;
  char line[1024];
  while (std::fgets(line, sizeof(line), pipe)) {
    long v;
    if (std::sscanf(line, "Packed Size = %ld", &v) == 1 && size < 0) size = v;
  }
  pclose(pipe);
  return size;
}

}  // namespace

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

long FileSize(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? -1 : static_cast<long>(n);
}

// kez -m5 -s of the corpus text against xz -9e and PPMd o8/64m of its tar.
void Target(fs::path doc) {
  const fs::path dir = fs::temp_directory_path() / ("ppm-bench-target-" + std::to_string(getpid()));
  fs::create_directories(dir);
  if (doc.empty()) {
    const std::string build = "python3 -c \"import sys; sys.path.insert(0, '" TVX_SOURCE_DIR
                              "/bench/lz'); import lz_bench; lz_bench.build_corpus('" +
                              (dir / "corpus").string() + "', 12 * 2**20, 8 * 2**20)\"";
    if (Run(build) != 0) {
      std::printf("target: the corpus could not be built (python3 and bench/lz needed)\n");
      fs::remove_all(dir);
      return;
    }
    doc = dir / "corpus" / "doc";
  }
  doc = fs::absolute(doc);
  const fs::path parent = doc.parent_path(), tar = dir / "doc.tar", kez = dir / "doc.kez";
  const fs::path xz = dir / "doc.tar.xz", sevenZip = dir / "doc.7z";
  Run("tar cf " + Quote(tar) + " -C " + Quote(parent) + " " + Quote(doc.filename()));
  Run("cd " + Quote(parent) + " && " + Quote(KEZ_PATH) + " a -m5 -s " + Quote(kez) + " " +
      Quote(doc.filename()));
  Run("xz -9e -k -f " + Quote(tar));  // writes doc.tar.xz beside it
  const bool peer =
      Run("7zz a -t7z -m0=PPMd:o=8:mem=64m -mhc=off " + Quote(sevenZip) + " " + Quote(tar)) == 0;
  const long text = FileSize(tar), ours = FileSize(kez), xzSize = FileSize(xz);
  const long ppmd = peer ? PackedSizeFromListing(sevenZip) : -1;
  fs::remove_all(dir);
  std::printf("\ntarget: %s, tar %ld bytes\n", doc.string().c_str(), text);
  std::printf("kez a -m5 -s:       %ld bytes\n", ours);
  std::printf("xz -9e:             %ld bytes\n", xzSize);
  if (ppmd > 0)
    std::printf("7zz PPMd o8/64m:    %ld bytes\n", ppmd);
  else
    std::printf("7zz PPMd o8/64m:    not available\n");
  long smaller = xzSize;
  if (ppmd > 0 && (smaller <= 0 || ppmd < smaller)) smaller = ppmd;
  if (ours > 0 && smaller > 0)
    std::printf("kez/smaller peer:   %.4f (target at most 1)\n",
                static_cast<double>(ours) / static_cast<double>(smaller));
}

int main(int argc, char** argv) {
  InstallReporting();
  fs::path doc;
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    if (std::string(argv[i]) == "--doc" && i + 1 < argc)
      doc = argv[++i];
    else
      args.push_back(argv[i]);
  }
  const Bytes text = !args.empty() ? ReadFile(args[0]) : DefaultText();
  if (text.empty()) {
    std::fprintf(stderr, "ppm-bench: no text to compress\n");
    return 1;
  }
  std::printf("text: %zu bytes; order %u, %u MiB\n", text.size(), kOrder, kMemoryMiB);

  // Ours.
  Bytes packed, decoded;
  double encodeBest = 1e9, decodeBest = 1e9;
  for (int r = 0; r < kRuns; r++) {
    packed.clear();
    const auto t0 = Clock::now();
    if (!EncodePpmItem(text.data(), text.size(), kOrder, kMemoryMiB, packed)) {
      std::fprintf(stderr, "ppm-bench: our encoder failed\n");
      return 1;
    }
    const auto t1 = Clock::now();
    Decode(packed, decoded);
    const auto t2 = Clock::now();
    encodeBest = std::min(encodeBest, Seconds(t0, t1));
    decodeBest = std::min(decodeBest, Seconds(t1, t2));
  }
  if (decoded != text) {
    std::fprintf(stderr, "ppm-bench: our round trip differs\n");
    return 1;
  }
  const size_t header = 2 + ((packed[0] & kPpmFlagEscape) ? 1 : 0);
  const long ours = static_cast<long>(packed.size() - header);
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("ours:  %ld bytes packed, encode %.2f MB/s, decode %.2f MB/s\n", ours,
              mb / encodeBest, mb / decodeBest);

  // 7zz, in a folder of its own.
  const fs::path dir = fs::temp_directory_path() / ("ppm-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / "text", archive = dir / "text.7z";
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size()));
  double peerEncode = 1e9, peerDecode = 1e9;
  bool peerRan = true;
  for (int r = 0; r < kRuns && peerRan; r++) {
    fs::remove(archive);
    const auto t0 = Clock::now();
    peerRan = Run("7zz a -t7z -m0=PPMd:o=6:mem=16m -mhc=off '" + archive.string() + "' '" +
                  input.string() + "'") == 0;
    const auto t1 = Clock::now();
    peerRan = peerRan && Run("7zz t '" + archive.string() + "'") == 0;
    const auto t2 = Clock::now();
    peerEncode = std::min(peerEncode, Seconds(t0, t1));
    peerDecode = std::min(peerDecode, Seconds(t1, t2));
  }
  const long peer = peerRan ? PackedSizeFromListing(archive) : -1;
  fs::remove_all(dir);
  if (peer <= 0) {
    std::printf(
        "7zz:   not available (install the Debian package 7zip); our figures stand alone\n");
    Target(doc);
    return 0;
  }
  std::printf("7zz:   %ld bytes packed, encode %.2f MB/s, decode %.2f MB/s\n", peer,
              mb / peerEncode, mb / peerDecode);
  std::printf("size ours/7zz:   %.5f (%+.3f %%)\n",
              static_cast<double>(ours) / static_cast<double>(peer),
              100.0 * (static_cast<double>(ours) / static_cast<double>(peer) - 1.0));
  std::printf("encode ours/7zz: %.2f\n", peerEncode / encodeBest);
  std::printf("decode ours/7zz: %.2f\n", peerDecode / decodeBest);
  Target(doc);
  return 0;
}
