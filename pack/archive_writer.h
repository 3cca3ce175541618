// Writes an archive: one file, a set of volumes split at a given size, or the
// archive of an installer behind a module image.
//
// Layout of every volume: marker, main block, blocks, end block. The first
// volume may carry the module in front and the "CMT" comment right after the
// main block, where the reader's comment scan finds it. A file's data runs
// across volumes in parts, each with a header of its own; headers are never
// split, and a header that does not fit the room left moves to the next
// volume. A part that goes on in the next volume carries the CRC-32 of its
// own packed bytes, the last part the CRC of the whole file.
//
// Output goes to temporary files beside the targets and takes the final names
// only when everything was written, so a failed run leaves nothing behind and
// an archive that existed is untouched until then.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pack/block_writer.h"
#include "pack/encryption.h"
#include "pack/packer.h"

// A file or directory to store: its header fields as DescribeHostEntry gives
// them (name, directory bits, attributes, times, unpackedSize: the bytes to
// store), and for a file where they come from.
struct ArchiveEntry {
  EntryFields fields;
  std::filesystem::path source;
  std::string display;  // the name messages use: the host path
};

// What went wrong or was passed over, for a message "kez: file: reason".
struct Problem {
  std::string file;
  std::string reason;
  int exitCode = 0;         // ui/report.h
  bool badSetting = false;  // a setting (method, volume size) that cannot work
};

// How far a write has come, for a display that another thread draws.
struct WriteProgress {
  std::atomic<u64> bytesRead{0};  // of the inputs
  std::atomic<usize> entry{0};    // index of the entry being stored
  PackWork work;                  // the coding of that entry, once it is held whole
};

// How finely the times of the entries are kept: to 100 ns (the extended time
// field, 2 to 5 bytes, wherever the DOS stamp loses something), to the
// second (the field, 2 bytes, for an odd second only) or to the DOS stamp's
// two seconds (never the field).
enum class TimePrecision { kFull, kSecond, kDos };
// A time as an archive of that precision keeps it (the DOS stamp rounds
// down to an even second).
TimeRecord KeptTime(const TimeRecord& t, TimePrecision precision);

struct WriterOptions {
  // How the files are coded; stored unless set. Solid also marks the main
  // block.
  PackOptions pack = {.method = 0};
  // 0: one file. Otherwise no volume is larger (the module counts in the
  // first); the size must hold a volume's headers.
  u64 volumeSize = 0;
  bool oldVolumeNames = false;  // name.kez, name.k00, ... rather than name.part1.kez, ...
  TimePrecision times = TimePrecision::kFull;
  bool overwrite = false;  // existing targets are replaced
  // The comment's bytes: UTF-16LE code units when commentUtf16, else narrow
  // text as the module reads it.
  std::optional<std::string> comment;
  bool commentUtf16 = false;
  TimeRecord commentTime{};
  // Written in front of the first volume. The reader searches for the marker
  // only so far into the file, so the module is at most kMarkerLatestStart
  // bytes and holds no marker of its own.
  ByteVector module;
  std::string moduleName;  // for messages
  EncryptionSettings encryption;
  // A file that cannot be opened ends the run; otherwise it is left out
  // with a warning. (One that fails while it is read ends the run either
  // way: its header is written by then.)
  bool strictInputs = true;
  WriteProgress* progress = nullptr;  // or none
  // Items coded at once (the files of a non-solid archive are coded side
  // by side, the writer taking them in order; a solid stream's stretches
  // are parsed side by side), so the bytes are the same for every count;
  // 0: one per core.
  u32 threads = 1;
  // When set, fewer threads are used until the estimate of the encoder's
  // memory (EncoderMemoryMiB) is within it; one thread is always used.
  u64 memoryLimitMiB = 0;
  // Runs on the first volume's finished temporary file before any volume
  // takes its name, and may rewrite it (kez sfx signs the installer there).
  // False with *problem ends the run, leaving nothing behind.
  std::function<bool(const std::filesystem::path& file, Problem* problem)> finish;
};

// The encoder's memory in MiB at most, for these options with `threads`
// items coded at once, none larger than `largestItem` bytes: each coder's
// tables and models and the items held.
u64 EncoderMemoryMiB(const WriterOptions& options, u32 threads, u64 largestItem);
// The threads the options come to for `files` files of data, none larger
// than `largestItem` bytes: all cores for 0, one where nothing is coded
// side by side (stored), no more than the files unless solid, fewer where
// the memory limit asks.
u32 ThreadsFor(const WriterOptions& options, u64 largestItem, usize files);

// The name of the first volume of a set: in the new scheme ".part1" goes in
// front of the extension unless the name already counts its part; in the old
// scheme the name as given.
std::filesystem::path FirstVolumeName(const std::filesystem::path& archive, bool oldNames);
// The volume after `name`, as the reader forms it (AdvanceVolumeName). False,
// with *reason, where the names run out.
bool NextVolumeName(std::filesystem::path& name, bool oldNames, std::string* reason);
// The first volume and the further volumes of a set that exist already, in
// order, as far as they go on without a gap.
std::vector<std::filesystem::path> ExistingVolumes(const std::filesystem::path& first,
                                                   bool oldNames);

// The header an entry gets before its data is written: the packer's fields,
// the high size fields where the sizes need them and the times as kept. False, with *reason,
// when the entry cannot be represented.
bool EntryHeader(const ArchiveEntry& entry, const Packer& packer, EntryFields* fields,
                 std::string* reason, TimePrecision times = TimePrecision::kFull);

class ArchiveWriter {
 public:
  explicit ArchiveWriter(WriterOptions options) : options(std::move(options)) {}

  // Writes the entries in order. The layout is checked before any output
  // exists (names, module, comment, volume size). False with Error() set;
  // then no output is left.
  bool Write(const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries);

  // The files written, first volume first.
  const std::vector<std::filesystem::path>& Volumes() const { return volumes; }
  // Inputs that changed while they were read.
  const std::vector<Problem>& Warnings() const { return warnings; }
  const Problem& Error() const { return error; }

 private:
  WriterOptions options;
  std::vector<std::filesystem::path> volumes;
  std::vector<Problem> warnings;
  Problem error;
};
