// AES-128-CBC decryption and SHA-1 throughput against `openssl speed` on the
// same machine and the same block sizes, as ratios ours/openssl, and the
// time of one key derivation for an 8-character password.
//
// openssl reports bytes per second for each block size, processing one
// buffer of that size over and over: a decryption call per buffer for the
// cipher, a whole hash (start, add, finish) per buffer for the digest. The
// loops below do the same with our functions. Each figure is the best of
// several timed runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/key_derivation.h"
#include "crypto/sha1.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr double kRunSeconds = 0.2;

struct Peer {
  std::vector<size_t> sizes;
  std::vector<double> bytesPerSecond;  // empty when openssl did not run
};

// Runs `openssl speed -mr` and reads its machine-readable lines:
// "+H:16:64:..." gives the block sizes, "+F:n:name:v16:v64:..." the rates.
Peer RunOpenssl(const std::string& arguments) {
  Peer peer;
  const std::string command = "openssl speed -mr -seconds 1 " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return peer;
  char line[4096];
  while (std::fgets(line, sizeof(line), pipe)) {
    std::string text = line;
    auto fields = [&](size_t skip) {
      std::vector<std::string> out;
      size_t start = 0;
      for (size_t i = 0; i <= text.size(); i++) {
        if (i == text.size() || text[i] == ':' || text[i] == '\n') {
          out.push_back(text.substr(start, i - start));
          start = i + 1;
          if (i < text.size() && text[i] == '\n') break;
        }
      }
      out.erase(out.begin(), out.begin() + static_cast<long>(std::min(skip, out.size())));
      return out;
    };
    if (text.rfind("+H:", 0) == 0) {
      peer.sizes.clear();
      for (const std::string& f : fields(1))
        if (!f.empty()) peer.sizes.push_back(std::stoul(f));
    } else if (text.rfind("+F:", 0) == 0) {
      peer.bytesPerSecond.clear();
      for (const std::string& f : fields(3))
        if (!f.empty()) peer.bytesPerSecond.push_back(std::stod(f));
    }
  }
  pclose(pipe);
  if (peer.bytesPerSecond.size() != peer.sizes.size()) peer.bytesPerSecond.clear();
  return peer;
}

// Calls fn() in batches until kRunSeconds have passed; returns calls per
// second, best of kRuns.
template <class Fn>
double BestRate(Fn fn) {
  double best = 0;
  for (int run = 0; run < kRuns; run++) {
    uint64_t calls = 0;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
      for (int i = 0; i < 64; i++) fn();
      calls += 64;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < kRunSeconds);
    best = std::max(best, calls / elapsed);
  }
  return best;
}

const char* Name(AesPath path) { return path == AesPath::kTables ? "tables" : "AES-NI"; }

void PrintTable(const char* title, const Peer& peer, const std::vector<const char*>& names,
                const std::vector<std::vector<double>>& rates) {
  std::printf("%s (MB/s, MB = 10^6 bytes; ratio ours/openssl in brackets)\n", title);
  std::printf("  %-22s", "block size");
  for (size_t size : peer.sizes) std::printf(" %16zu", size);
  std::printf("\n");
  if (!peer.bytesPerSecond.empty()) {
    std::printf("  %-22s", "openssl");
    for (double r : peer.bytesPerSecond) std::printf(" %16.1f", r / 1e6);
    std::printf("\n");
  }
  for (size_t n = 0; n < names.size(); n++) {
    std::printf("  %-22s", names[n]);
    for (size_t i = 0; i < peer.sizes.size(); i++) {
      if (peer.bytesPerSecond.empty())
        std::printf(" %16.1f", rates[n][i] / 1e6);
      else
        std::printf(" %9.1f (%4.2f)", rates[n][i] / 1e6, rates[n][i] / peer.bytesPerSecond[i]);
    }
    std::printf("\n");
  }
}

}  // namespace

int main() {
  const std::vector<size_t> defaultSizes = {16, 64, 256, 1024, 8192, 16384};

  std::printf("running openssl speed (about 15 seconds)...\n");
  std::fflush(stdout);
  Peer aesPeer = RunOpenssl("-evp aes-128-cbc -decrypt");
  Peer shaPeer = RunOpenssl("-evp sha1");
  const bool haveOpenssl = !aesPeer.bytesPerSecond.empty() && !shaPeer.bytesPerSecond.empty();
  if (!haveOpenssl) {
    std::printf(
        "openssl not found or its output not understood (Debian package `openssl`): "
        "absolute figures only\n");
    aesPeer = {defaultSizes, {}};
    shaPeer = {defaultSizes, {}};
  }
  std::printf("AES-NI: %s\n\n",
              AesPathAvailable(AesPath::kAesNi) ? "yes" : "not on this processor");

  // Cipher: one decryptor, its stream continued over the same buffer.
  std::vector<uint8_t> buffer(aesPeer.sizes.back());
  for (size_t i = 0; i < buffer.size(); i++) buffer[i] = static_cast<uint8_t>(i * 131 + 7);
  const uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                           0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
  const uint8_t iv[16] = {0};
  std::vector<const char*> aesNames;
  std::vector<std::vector<double>> aesRates;
  for (AesPath path : {AesPath::kAesNi, AesPath::kTables}) {
    if (!AesPathAvailable(path)) continue;
    aesNames.push_back(Name(path));
    aesRates.emplace_back();
    for (size_t size : aesPeer.sizes) {
      AesDecryptor aes;
      AesSetupBy(path, &aes, key, iv);
      const double calls =
          BestRate([&] { AesDecryptCbcBy(path, &aes, buffer.data(), static_cast<isize>(size)); });
      aesRates.back().push_back(calls * static_cast<double>(size));
      AesWipe(&aes);
    }
  }
  PrintTable("AES-128-CBC decryption", aesPeer, aesNames, aesRates);

  // Digest: a whole hash per buffer, in each mode.
  std::vector<const char*> shaNames = {"preserving input", "rewriting input"};
  std::vector<std::vector<double>> shaRates(2);
  for (int mode = 0; mode < 2; mode++) {
    for (size_t size : shaPeer.sizes) {
      std::vector<uint8_t> data(size, 0x61);
      const double calls = BestRate([&] {
        Sha1 sha;
        u32 digest[5];
        Sha1Start(&sha);
        Sha1Add(&sha, data.data(), static_cast<u32>(size), mode == 0);
        Sha1Finish(&sha, digest);
        __asm__ volatile("" : : "r"(digest) : "memory");
      });
      shaRates[mode].push_back(calls * static_cast<double>(size));
    }
  }
  std::printf("\n");
  PrintTable("SHA-1", shaPeer, shaNames, shaRates);

  // Derivation: a new salt each time, so that the cache never answers.
  struct Derivation {
    const char* name;
    std::string password;
    bool preserve;
    double bestMs = 1e30;
  };
  Derivation derivations[] = {
      {"8 characters, version 29 form", "Tr0ub4d!", false},
      {"8 characters, version 36 form", "Tr0ub4d!", true},
      {"127 characters, version 29 form", std::string(127, 'k'), false},
      {"127 characters, version 36 form", std::string(127, 'k'), true},
  };
  uint8_t salt[8] = {0};
  for (int run = 0; run < kRuns; run++) {
    for (Derivation& d : derivations) {
      salt[0]++;
      AesDecryptor aes;
      const Clock::time_point start = Clock::now();
      DeriveKey(&aes, d.password.c_str(), salt, d.preserve, false);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      d.bestMs = std::min(d.bestMs, ms);
      AesWipe(&aes);
    }
  }
  WipeDerivedKeyCache();
  std::printf("\nKey derivation with a salt, best of %d (target: under 150 ms for 8 characters)\n",
              kRuns);
  for (const Derivation& d : derivations) std::printf("  %-34s %8.1f ms\n", d.name, d.bestMs);

  if (haveOpenssl) {
    const size_t last = aesPeer.sizes.size() - 1;
    std::printf(
        "\nratio AES-128-CBC decryption ours/openssl at %zu bytes: %.2f (target: at least 0.5)\n",
        aesPeer.sizes[last], aesRates[0][last] / aesPeer.bytesPerSecond[last]);
    const size_t shaLast = shaPeer.sizes.size() - 1;
    std::printf("ratio SHA-1 ours/openssl at %zu bytes: %.2f\n", shaPeer.sizes[shaLast],
                shaRates[0][shaLast] / shaPeer.bytesPerSecond[shaLast]);
  }
  return 0;
}
