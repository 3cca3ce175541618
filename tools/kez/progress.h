// What kez a and kez sfx show while they work: a progress line on stderr,
// redrawn four times a second by a thread of its own, so that its clock
// moves through every phase: while the inputs are collected (the entries
// found), while a solid stream's content order reads every file once (the
// share of the input read), and while the archive is written (the share of
// the input read, bytes, speed, time so far, an estimate of the time left
// while reading, the file being stored and, once it takes a while, how long
// it has been coded). At the end a summary line on stdout. -q shows neither;
// without a terminal there is no progress line unless it is forced.
#pragma once
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "pack/archive_writer.h"

class AddProgress {
 public:
  // line: draw the progress line. It starts with the collection.
  explicit AddProgress(bool line);
  ~AddProgress();
  AddProgress(const AddProgress&) = delete;
  AddProgress& operator=(const AddProgress&) = delete;

  // The count CollectInputs keeps.
  std::atomic<u64>* Collected() { return &collected; }
  // The content order of these entries begins: the count of bytes it reads.
  std::atomic<u64>* Ordering(const std::vector<ArchiveEntry>& entries);
  // The writing of these entries begins; they stay as they are until Stop.
  WriteProgress* Writing(const std::vector<ArchiveEntry>& entries);
  // Stops the line and wipes it; the destructor does it too.
  void Stop();
  // Draws it again after a Stop (so that messages go between).
  void Start();
  // "3 files, 2 folders: 9.3 MiB in 2.1 MiB (23%), 12.4 s"
  std::string Summary(u64 outputBytes) const;

  // Tells apart the thread's platform parts (progress.cpp).
  struct Ticker;

 private:
  enum Phase : int { kCollecting, kOrdering, kWriting };
  void Count(const std::vector<ArchiveEntry>& entries);
  void Draw();
  std::string WritingText(double seconds);

  // Set before the phase that reads them is published; the drawing thread
  // may still read the last phase's while the next is set.
  std::atomic<const std::vector<ArchiveEntry>*> entries{nullptr};
  std::atomic<u64> total{0};
  std::atomic<std::chrono::steady_clock::rep> phaseStart{0};
  int files = 0, folders = 0;
  std::atomic<int> phase{kCollecting};
  std::atomic<u64> collected{0}, ordered{0};
  WriteProgress state;
  std::chrono::steady_clock::time_point start;
  std::atomic<bool> stop{false};
  usize drawn = 0;  // characters of the line on screen
  // The entry being written when last drawn, and since when.
  usize lastEntry = ~usize{0};
  std::chrono::steady_clock::time_point entryStart;
  Ticker* ticker = nullptr;
  const bool line;
};

// 9.3 MiB, 512 B, ...
std::string SizeText(u64 bytes);
