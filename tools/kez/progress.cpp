/*
 * Keeps one self-overwriting status line on stderr from a background thread while the calling
 * thread works, and words the summary for the end. Ordering and Writing fill the totals through
 * Count and only then publish the phase, by which Draw chooses its text. The working thread
 * reports through the atomics and the WriteProgress counters it was handed, while the fields about
 * the screen belong to the drawing thread as long as it runs. The entry list given to Writing has
 * to outlive that thread, so Stop comes before the list changes or goes away.
 */
#include "tools/kez/progress.h"

#include <cinttypes>
#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>
#endif

namespace {

constexpr int kRedrawMs = 250;

// Asked again for each drawing, so a resized window counts from the next one on. The 80 serves a
// stderr whose size cannot be had, such as a file or a pipe.
int TerminalWidth() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

void Pause(int ms) {
#ifdef _WIN32
  Sleep(static_cast<DWORD>(ms));
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
}

// Rounds to the nearest second, so 59.6 shows as "1:00". From one hour on the hours lead: 3725
// shows as "1:02:05".
std::string Clock(double seconds) {
  const u64 s = static_cast<u64>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, s / 60 % 60,
                  s % 60);
  else
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, s / 60, s % 60);
  return text;
}

// The start comes as the bare tick count that phaseStart keeps, so the time point is rebuilt
// before subtracting.
double SecondsSince(std::chrono::steady_clock::rep from,
                    std::chrono::steady_clock::time_point now) {
  const std::chrono::steady_clock::time_point then{std::chrono::steady_clock::duration(from)};
  return std::chrono::duration<double>(now - then).count();
}

}  // namespace

#ifdef _WIN32
struct AddProgress::Ticker {
  HANDLE thread;
  static DWORD WINAPI Run(void* p) {
    auto* progress = static_cast<AddProgress*>(p);
    while (!progress->stop) {
      progress->Draw();
      // The pause is cut into slices of 50 ms, so that Stop, which waits for this thread, is not
      // held up for a whole redraw interval.
      for (int t = 0; t < kRedrawMs && !progress->stop; t += 50) Pause(50);
    }
    return 0;
  }
};
#else
struct AddProgress::Ticker {
  std::thread thread;
};
#endif

// Divides by 1024 until the value is below it or the last unit is reached: 1536 gives "1.5 KiB",
// and 2048 TiB stays in TiB. Below 1024 the exact count is shown without a decimal.
std::string SizeText(u64 bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) value /= 1024, unit++;
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%" PRIu64 " B", bytes);
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

AddProgress::AddProgress(bool line)
    : phaseStart(std::chrono::steady_clock::now().time_since_epoch().count()),
      start(std::chrono::steady_clock::now()),
      line(line) {
  // The thread reads the other members, so it may start only here, when all of them are
  // initialized.
  Start();
}

void AddProgress::Start() {
  // A second Start while the line runs does nothing. Without a line the ticker stays null, which
  // makes Stop a no-op too.
  if (!line || ticker) return;
  // Still true after an earlier Stop; the new thread would leave at once if this were not cleared
  // before it starts.
  stop = false;
  drawn = 0;
  ticker = new Ticker;
#ifdef _WIN32
  ticker->thread = CreateThread(nullptr, 0, Ticker::Run, this, 0, nullptr);
#else
  ticker->thread = std::thread([this] {
    while (!stop) {
      Draw();
      for (int t = 0; t < kRedrawMs && !stop; t += 50) Pause(50);
    }
  });
#endif
}

void AddProgress::Count(const std::vector<ArchiveEntry>& list) {
  u64 bytes = 0;
  files = folders = 0;
  for (const ArchiveEntry& e : list) {
    // A folder is an entry with every bit of the mask set; it adds nothing to the bytes that the
    // percentages are taken of.
    if ((e.fields.flags & kFileDirectoryMask) == kFileDirectoryMask) {
      folders++;
    } else {
      files++;
      bytes += e.fields.unpackedSize;
    }
  }
  entries = &list;
  total = bytes;
  // Speed and time left are measured from here, so the time spent in earlier phases does not lower
  // them. The clock on the line still runs from construction.
  phaseStart = std::chrono::steady_clock::now().time_since_epoch().count();
}

std::atomic<u64>* AddProgress::Ordering(const std::vector<ArchiveEntry>& list) {
  Count(list);
  // The release store pairs with the acquire load in Draw: a drawing that sees the new phase also
  // sees the totals Count has just set.
  phase.store(kOrdering, std::memory_order_release);
  return &ordered;
}

WriteProgress* AddProgress::Writing(const std::vector<ArchiveEntry>& list) {
  Count(list);
  phase.store(kWriting, std::memory_order_release);
  return &state;
}

AddProgress::~AddProgress() { Stop(); }

void AddProgress::Stop() {
  if (!ticker) return;
  stop = true;
#ifdef _WIN32
  // The handle is null when the thread could not be created; then there is nothing to wait for.
  if (ticker->thread) {
    WaitForSingleObject(ticker->thread, INFINITE);
    CloseHandle(ticker->thread);
  }
#else
  ticker->thread.join();
#endif
  delete ticker;
  ticker = nullptr;
  // Read only after the thread has ended, so the width is that of the last line drawn. That many
  // blanks between two carriage returns leave an empty line with the cursor at its start.
  if (drawn) std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn), "");
  std::fflush(stderr);
}

void AddProgress::Draw() {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - start).count();
  std::string text;
  switch (phase.load(std::memory_order_acquire)) {
    case kCollecting:
      text = "collecting the inputs: " + std::to_string(collected.load()) + " found, " +
             Clock(seconds);
      break;
    case kOrdering: {
      // The order needs a look at every file before the first is coded.
      const u64 done = ordered;
      const double phaseSeconds = SecondsSince(phaseStart, now);
      // Bytes per second in this phase. With 300 of 1200 bytes read after 3 seconds the speed is
      // 100, the share 25% and the time left 9 seconds.
      const double speed = phaseSeconds > 0 ? static_cast<double>(done) / phaseSeconds : 0;
      text = "ordering by content: " + (total ? std::to_string(done * 100 / total) + "% " : "") +
             "read, " + SizeText(done) + " of " + SizeText(total) + ", " + Clock(seconds);
      if (speed > 0 && done > 0 && done < total)
        text += ", " + Clock(static_cast<double>(total - done) / speed) + " left";
      break;
    }
    default: {
      const usize index = state.entry;
      // lastEntry begins at a value no index has, so the first drawing in this phase also sets
      // entryStart.
      if (index != lastEntry) lastEntry = index, entryStart = now;
      text = WritingText(seconds);
      const std::vector<ArchiveEntry>& list = *entries;
      if (index < list.size()) {
        text += ", " + list[index].display;
        // A large file may be coded for a while after it was read: how far
        // its passes have come, and how long it has taken so far.
        const double on = std::chrono::duration<double>(now - entryStart).count();
        const u64 size = list[index].fields.unpackedSize;
        const u64 worked = state.work.bytes;
        if (on >= 2 && worked > 0 && size > 0) {
          // Each pass goes over the whole file, so the full work is size times passes: 500 bytes
          // worked on a file of 1000 in 2 passes is 25%. The cap of 99 keeps an entry still being
          // written from showing as complete.
          const u64 share = std::min<u64>(99, worked * 100 / (size * state.work.passes));
          text += " (coded " + std::to_string(share) + "%, " + Clock(on) + ")";
        } else if (on >= 2) {
          text += " (" + Clock(on) + ")";
        }
      }
    }
  }
  // One column stays free, as a line that fills the last one could wrap, and the carriage return
  // would then go back to the wrong row.
  const usize width = static_cast<usize>(TerminalWidth() - 1);
  if (text.size() > width) text.resize(width);
  const usize shown = text.size();
  // Blanks cover the rest of a longer previous line: after 60 characters, a text of 50 gets 10 of
  // them. They are not counted in drawn, since they leave nothing visible.
  if (shown < drawn) text.append(drawn - shown, ' ');
  std::fprintf(stderr, "\r%s", text.c_str());
  std::fflush(stderr);
  drawn = shown;
}

std::string AddProgress::WritingText(double seconds) {
  const u64 done = state.bytesRead;
  const double phaseSeconds = SecondsSince(phaseStart, std::chrono::steady_clock::now());
  const double speed = phaseSeconds > 0 ? static_cast<double>(done) / phaseSeconds : 0;
  // The coders may take in a whole file before they give anything out, so
  // what is known is how much was read; the clock goes on meanwhile.
  std::string text = total ? std::to_string(done * 100 / total) + "% read, " : "read ";
  text += SizeText(done) + " of " + SizeText(total) + ", " + SizeText(static_cast<u64>(speed)) +
          "/s, " + Clock(seconds);
  if (speed > 0 && done > 0 && done < total)
    text += ", " + Clock(static_cast<double>(total - done) / speed) + " left";
  return text;
}

std::string AddProgress::Summary(u64 outputBytes) const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char ratio[16] = "--";
  // Rounded to the nearest percent by adding half the total: 226 bytes out of 1000 give (22600 +
  // 500) / 1000 = 23. Without input bytes the ratio stays "--", which also avoids dividing by
  // zero.
  if (total)
    std::snprintf(ratio, sizeof ratio, "%" PRIu64 "%%", (outputBytes * 100 + total / 2) / total);
  char time[16];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  return std::to_string(files) + (files == 1 ? " file, " : " files, ") + std::to_string(folders) +
         (folders == 1 ? " folder: " : " folders: ") + SizeText(total) + " in " +
         SizeText(outputBytes) + " (" + ratio + "), " + time;
}
