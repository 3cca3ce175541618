#include "pack/stream_order.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "pack/host_file.h"

namespace {

// A value held by more files than this says little about which two belong
// together (zeros, padding, common headers), and following it would cost
// time quadratic in the files.
constexpr usize kCommonValue = 32;
// Values two files must share for one to follow the other, out of
// kSketchValues: about 5 % of their content in common.
constexpr usize kMinShared = 3;

ContentSketch SketchFile(const ArchiveEntry& entry, std::vector<u8>& chunk,
                         std::atomic<u64>* bytesRead) {
  SketchBuilder builder;
  std::string reason;
  u64 left = entry.fields.unpackedSize;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      left ? OpenHostFile(entry.source, false, &reason) : nullptr, std::fclose);
  while (file && left > 0) {
    const usize got = std::fread(chunk.data(), 1, std::min<u64>(left, chunk.size()), file.get());
    if (got == 0) break;
    builder.Add({chunk.data(), got});
    left -= got;
    if (bytesRead) *bytesRead += got;
  }
  // What could not be read counts as done, so the count ends at the total.
  if (bytesRead) *bytesRead += left;
  return builder.Finish();
}

bool IsFolder(const ArchiveEntry& e) {
  return (e.fields.flags & kFileDirectoryMask) == kFileDirectoryMask;
}

}  // namespace

std::vector<usize> ContentOrder(const std::vector<ContentSketch>& files) {
  // Identical files form one group, placed where its first member would be.
  std::vector<std::vector<usize>> groups;
  std::map<std::pair<u64, u64>, usize> byContent;
  for (usize i = 0; i < files.size(); i++) {
    auto [it, fresh] =
        byContent.emplace(std::make_pair(files[i].size, files[i].digest), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  std::vector<usize> order;
  order.reserve(files.size());
  for (int kind = 0; kind <= static_cast<int>(ContentKind::kOther); kind++) {
    std::vector<usize> members;  // groups of this kind, in the order they came
    for (usize g = 0; g < groups.size(); g++)
      if (static_cast<int>(files[groups[g][0]].kind) == kind) members.push_back(g);
    if (members.empty()) continue;
    auto sampleOf = [&](usize m) -> const std::vector<u64>& {
      return files[groups[members[m]][0]].sample;
    };
    // (value, member) for every sample value, sorted: the members that hold
    // a value are one run, ascending.
    std::vector<std::pair<u64, u32>> holders;
    for (usize m = 0; m < members.size(); m++)
      for (u64 v : sampleOf(m)) holders.emplace_back(v, static_cast<u32>(m));
    std::sort(holders.begin(), holders.end());
    // Only values that link two members and are not common stay.
    usize kept = 0;
    for (usize a = 0, b = 0; a < holders.size(); a = b) {
      while (b < holders.size() && holders[b].first == holders[a].first) b++;
      if (b - a >= 2 && b - a <= kCommonValue)
        for (usize h = a; h < b; h++) holders[kept++] = holders[h];
    }
    holders.resize(kept);
    // Each member's runs of holders, so the chain below finds them without
    // a search: runs[runsFrom[m] .. runsFrom[m + 1]) index runStart.
    std::vector<u32> runStart, runsFrom(members.size() + 1, 0), runs;
    for (usize a = 0, b = 0; a < holders.size(); a = b) {
      while (b < holders.size() && holders[b].first == holders[a].first) b++;
      runStart.push_back(static_cast<u32>(a));
      for (usize h = a; h < b; h++) runsFrom[holders[h].second + 1]++;
    }
    runStart.push_back(static_cast<u32>(holders.size()));
    for (usize m = 0; m < members.size(); m++) runsFrom[m + 1] += runsFrom[m];
    runs.resize(runsFrom.back());
    {
      std::vector<u32> fill(runsFrom.begin(), runsFrom.end() - 1);
      for (usize r = 0; r + 1 < runStart.size(); r++)
        for (u32 h = runStart[r]; h < runStart[r + 1]; h++)
          runs[fill[holders[h].second]++] = static_cast<u32>(r);
    }
    std::vector<u8> placed(members.size(), 0);
    std::vector<u32> shared(members.size(), 0);
    std::vector<usize> touched;
    usize firstLeft = 0;
    usize current = 0;
    for (usize done = 0; done < members.size(); done++) {
      placed[current] = 1;
      for (usize i : groups[members[current]]) order.push_back(i);
      // The next: the member left that shares most with this one.
      touched.clear();
      for (u32 k = runsFrom[current]; k < runsFrom[current + 1]; k++) {
        for (u32 h = runStart[runs[k]]; h < runStart[runs[k] + 1]; h++) {
          const usize m = holders[h].second;
          if (placed[m]) continue;
          if (shared[m]++ == 0) touched.push_back(m);
        }
      }
      usize best = members.size();
      u32 most = kMinShared - 1;
      for (usize m : touched) {
        if (shared[m] > most || (shared[m] == most && best < members.size() && m < best))
          best = m, most = shared[m];
        shared[m] = 0;
      }
      while (firstLeft < members.size() && placed[firstLeft]) firstLeft++;
      current = best < members.size() ? best : firstLeft;
    }
  }
  return order;
}

void OrderByContent(std::vector<ArchiveEntry>& entries, std::atomic<u64>* bytesRead, u32 threads) {
  std::vector<ArchiveEntry> files, folders;
  for (ArchiveEntry& e : entries) (IsFolder(e) ? folders : files).push_back(std::move(e));
  // Files are sketched side by side, each into its own place: the order
  // does not depend on the thread count.
  std::vector<ContentSketch> sketches(files.size());
  std::atomic<usize> next{0};
  std::exception_ptr failure;
  std::mutex failureLock;
  auto sketchSome = [&] {
    try {
      std::vector<u8> chunk(1 << 20);
      for (usize i; (i = next++) < files.size();)
        sketches[i] = SketchFile(files[i], chunk, bytesRead);
    } catch (...) {
      next = files.size();
      const std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  for (usize t = 1; t < std::min<usize>(threads, files.size()); t++)
    helpers.emplace_back(sketchSome);
  sketchSome();
  for (std::thread& t : helpers) t.join();
  if (failure) std::rethrow_exception(failure);
  entries.clear();
  for (usize i : ContentOrder(sketches)) entries.push_back(std::move(files[i]));
  // Folders came before their contents, so the reverse puts each after its
  // subfolders.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) entries.push_back(std::move(*it));
}
