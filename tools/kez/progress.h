// What kez a and kez sfx show while they write: on a terminal a progress
// line on stderr (the share of the input read, bytes, speed, time so far, an
// estimate of the time left while reading, the file being stored), redrawn
// four times a second by a thread of its own, so that its clock moves while
// one large file is coded; at the end a summary line on stdout. -q shows
// neither; without a terminal there is no progress line.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "pack/archive_writer.h"

class AddProgress {
 public:
  // line: draw the progress line (stderr is a terminal, not quiet).
  AddProgress(const std::vector<ArchiveEntry>& entries, bool line);
  ~AddProgress();
  AddProgress(const AddProgress&) = delete;
  AddProgress& operator=(const AddProgress&) = delete;

  WriteProgress* State() { return &state; }
  // Stops the line and wipes it; the destructor does it too.
  void Stop();
  // "3 files, 2 folders: 9.3 MiB in 2.1 MiB (23%), 12.4 s"
  std::string Summary(u64 outputBytes) const;

  // Tells apart the thread's platform parts (progress.cpp).
  struct Ticker;

 private:
  void Draw();

  const std::vector<ArchiveEntry>& entries;
  u64 total = 0;
  int files = 0, folders = 0;
  WriteProgress state;
  std::chrono::steady_clock::time_point start;
  std::atomic<bool> stop{false};
  usize drawn = 0;  // characters of the line on screen
  Ticker* ticker = nullptr;
};

// 9.3 MiB, 512 B, ...
std::string SizeText(u64 bytes);
