// The writer's temporary files for the roundtrip target, in place of
// pack/temp_outputs.cpp (linked ahead of the writer, like memory_files.cpp).
// kez's list only grows, so that a signal handler may walk it; a fuzz run
// writes an archive per input, and such a list would grow by every one of
// them, each input would look like a leak to libFuzzer (which then runs it
// again to look) and every lookup would walk all of them. No handler runs
// here: a forgotten file leaves the list.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "pack/temp_outputs.h"

namespace {

std::vector<std::filesystem::path>& Registered() {
  static auto* paths = new std::vector<std::filesystem::path>();
  return *paths;
}

}  // namespace

void RegisterTempOutput(const std::filesystem::path& path) { Registered().push_back(path); }

void ForgetTempOutput(const std::filesystem::path& path) {
  auto& paths = Registered();
  paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
}

// Also what the target calls after each input, so that none carries over.
void RemoveTempOutputs() {
  std::error_code ec;
  for (const auto& path : Registered()) std::filesystem::remove(path, ec);
  Registered().clear();
  Registered().shrink_to_fit();
}
