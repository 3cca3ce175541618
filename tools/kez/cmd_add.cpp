// kez a [options] ARCHIVE PATH...: stores files and folders in a new archive
// or volume set.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "pack/archive_writer.h"
#include "pack/host_file.h"
#include "pack/input_list.h"
#include "pack/stream_order.h"
#include "tools/kez/add_options.h"
#include "tools/kez/password.h"
#include "tools/kez/progress.h"
#include "tools/kez/selection.h"
#include "tools/kez/support.h"
#include "tools/kez/text_encoding.h"
#include "ui/report.h"

namespace fs = std::filesystem;

namespace {

// A file that begins with the marker, as every volume after the first does.
bool IsVolumeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char bytes[kMarkerSize];
  if (!in.read(bytes, kMarkerSize)) return false;
  for (u32 i = 0; i < kMarkerSize; i++)
    if (static_cast<u8>(bytes[i]) != MarkerByte(i)) return false;
  return true;
}

// The parts of a replaced set beyond the new set's last would read as its
// continuation; of those, only files that are volumes go.
void RemoveStaleVolumes(const std::vector<fs::path>& old, const std::vector<fs::path>& written) {
  std::error_code ec;
  for (const fs::path& p : old) {
    const bool rewritten = std::any_of(written.begin(), written.end(),
                                       [&](const fs::path& w) { return fs::equivalent(p, w, ec); });
    if (!rewritten && IsVolumeFile(p)) fs::remove(p, ec);
  }
}

// A comment file larger than this is taken for a mistake.
constexpr u64 kCommentLimit = 16u << 20;

// Digits with an optional k, m or g (powers of 1024).
std::optional<u64> ParseSize(const std::string& text) {
  // The bound is tested before each digit is added, so the multiplication cannot wrap. The largest
  // value that passes it is 1844674407370955160, which gives at most 18446744073709551609; the six
  // values above that are refused although 64 bits could hold them.
  u64 value = 0;
  usize i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    if (value > (~0ull - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<u64>(text[i] - '0');
  }
  // Without a leading digit there is no size, so an empty text, "k" and "-5" all end here.
  if (i == 0) return std::nullopt;
  int shift = 0;
  // A suffix counts only when it is the single character left after the digits. For "64k" i is 2
  // and the length 3, so shift becomes 10 and the result 65536. "64kb" leaves two characters and
  // is refused below, and "64" keeps shift at 0.
  if (i + 1 == text.size()) {
    switch (text[i]) {
      case 'k':
      case 'K':
        shift = 10;
        break;
      case 'm':
      case 'M':
        shift = 20;
        break;
      case 'g':
      case 'G':
        shift = 30;
        break;
      default:
        return std::nullopt;
    }
  } else if (i != text.size()) {
    return std::nullopt;
  }
  // Bits shifted out at the top would silently turn a huge size into a small one. With "g" the
  // largest number accepted is 17179869183; one more would be 2 to the 64th.
  if (shift && value > (~0ull >> shift)) return std::nullopt;
  return value << shift;
}

// SOURCE_DATE_EPOCH (seconds since 1970, UTC), when set to one: the time of
// what the archive holds that is no input file, so that a build gives the
// same bytes on every machine.
std::optional<u64> SourceDateEpoch() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text || !*text) return std::nullopt;
  u64 seconds = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9' || seconds > (~0ull - 9) / 10 / 10000000) return std::nullopt;
    seconds = seconds * 10 + static_cast<u64>(*p - '0');
  }
  constexpr u64 kEpochDelta = 11644473600;  // seconds from 1601 to 1970
  return (seconds + kEpochDelta) * 10000000;
}

bool ReadComment(const fs::path& path, std::string* text, TimeRecord* time) {
  const std::string tooLarge =
      "a comment is at most " + std::to_string(kCommentLimit >> 20) + " MiB; this file is larger";
  std::string reason;
  HostFileInfo info;
  if (!ExamineHostFile(path, &info, &reason)) {
    PrintProblem(DisplayPath(path), reason);
    return false;
  }
  if (info.kind == HostKind::kFile && info.size > kCommentLimit) {
    PrintProblem(DisplayPath(path), tooLarge);
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(OpenHostFile(path, false, &reason),
                                                    std::fclose);
  if (!f) {
    PrintProblem(DisplayPath(path), "cannot open: " + reason);
    return false;
  }
  char buffer[65536];
  usize n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
    text->append(buffer, n);
    if (text->size() > kCommentLimit) {
      PrintProblem(DisplayPath(path), tooLarge);
      return false;
    }
  }
  if (std::ferror(f.get())) {
    PrintProblem(DisplayPath(path), "cannot read: " + LastErrorText());
    return false;
  }
  // The comment block is no file of the inputs: its time is the comment
  // file's, which a checkout sets, unless the build gives one.
  if (std::optional<u64> epoch = SourceDateEpoch()) info.modified = *epoch;
  EntryFields stamp;
  DescribeHostEntry(info, "", stamp);
  *time = stamp.modTime;
  return true;
}

// UTF-8 text goes into the comment's UTF-16 form, which the module turns
// into whatever the system's code page is; ASCII (without its byte-order
// mark) and the bytes of some code page stay narrow, as given.
bool StoreComment(const fs::path& path, std::string bytes, WriterOptions* options) {
  const TextFile text = ClassifyText(bytes);
  switch (text.kind) {
    case TextFile::kMalformed:
      PrintProblem(DisplayPath(path),
                   "begins with a UTF-8 byte-order mark, but the byte at offset " +
                       std::to_string(text.badOffset) + " is not UTF-8");
      return false;
    case TextFile::kAscii:
      if (text.bom) bytes.erase(0, 3);
      break;
    case TextFile::kUtf8: {
      const std::u16string wide = Utf16Of(text.chars);
      bytes.clear();
      for (char16_t unit : wide) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
      }
      options->commentUtf16 = true;
      break;
    }
    case TextFile::kOther:
      break;
  }
  options->comment = std::move(bytes);
  return true;
}

}  // namespace

const char kAddFooter[] =
    "Each PATH is stored under its last component: \"some/dir\" becomes \"dir\" with\n"
    "everything below it, folders first, names sorted. \".\" stores the contents of\n"
    "the current folder. Symbolic links are not followed: they are left out with a\n"
    "warning. Attributes (read-only; on Windows also hidden and system) and the\n"
    "modification time, to 100 ns, are kept. A time to 100 ns takes up to 5 bytes\n"
    "of each header beside the 4 of the DOS stamp; with --times second it takes 2\n"
    "bytes for an odd second and none for an even one, with --times dos none.\n"
    "\n"
    "Volumes (-v): every volume is at most SIZE bytes. Names in the new scheme:\n"
    "NAME.part1.kez, NAME.part2.kez, ...; with --old-volume-names: NAME.kez,\n"
    "NAME.k00, NAME.k01, ...\n"
    "\n"
    "An existing archive is not replaced unless --force is given; the new archive\n"
    "is written under a temporary name and takes its name only when complete, so a\n"
    "failed run leaves nothing behind. A set replaced by a set of fewer volumes\n"
    "loses its further volumes too.\n"
    "\n"
    "-x PATTERN: '*' is any run of characters but '/', '?' one character but\n"
    "'/', letter case as it is. A pattern without '/' is matched against every\n"
    "part of the path as stored: -x '*.o' leaves out every .o file, -x .git\n"
    "every .git folder with all it holds. One with '/' is matched against the\n"
    "stored path from its start (\"docs/old\" leaves out that folder).\n"
    "\n"
    "The same inputs and options give the same archive, byte for byte (without a\n"
    "password, whose salts are random). The one time that comes from no stored\n"
    "file, the comment's, is the -z file's, or SOURCE_DATE_EPOCH's when set.\n"
    "\n"
    "An input that cannot be opened (no permission, gone since the folder was\n"
    "read) or a folder that cannot be read is left out with a warning naming it\n"
    "and the reason, and the run goes on; --strict makes that an error. A file\n"
    "that fails or shrinks while it is read ends the run.\n"
    "\n"
    "Exit codes: 0 success, 1 warning (inputs left out or changed), 2 fatal error,\n"
    "5 write error, 6 a PATH does not exist (with --strict: an input cannot be\n"
    "opened), 7 bad command line (also a volume size too small for the headers),\n"
    "9 the archive cannot be created, 255 interrupted (nothing is left behind).";

void AddArchiveOptions(CLI::App* command, AddSettings& settings) {
  PackOptions& pack = settings.writer.pack;
  // A digit is the level; a word says how the files are coded. Both may be given.
  command
      ->add_option_function<std::vector<std::string>>(
          "-m,--method",
          [&pack](const std::vector<std::string>& values) {
            for (const std::string& v : values) {
              if (v == "lz")
                pack.coder = Coder::kLz;
              else if (v == "ppm")
                pack.coder = Coder::kPpm;
              else if (v == "auto")
                pack.coder = Coder::kAuto;
              else
                pack.method = v[0] - '0';
            }
          },
          "0 store, 1 fastest ... 5 smallest (default 3); lz, ppm or auto: how files are coded "
          "(auto, the cheaper of the two per stretch of each file, is the default at 5, lz below)")
      ->type_name("N|lz|ppm|auto")
      // One value per -m, as the help shows: ARCHIVE and PATH... that follow
      // are not methods.
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            if (value == "lz" || value == "ppm" || value == "auto") return "";
            if (value.size() != 1 || value[0] < '0' || value[0] > '9')
              return "methods are 0 (store) to 5, lz, ppm or auto, not '" + value + "'";
            std::string reason;
            return MakePacker(value[0] - '0', &reason) ? "" : reason;
          },
          "", "method"));
  command->add_option("--ppm-order", pack.ppmOrder, "order of the PPM model, 2 to 64 (default 12)")
      ->type_name("N")
      ->check(CLI::Range(2, 64));
  command
      ->add_option("--ppm-memory", pack.ppmMemoryMiB,
                   "memory of the PPM model in MiB, 1 to 256 (default by size)")
      ->type_name("MIB")
      ->check(CLI::Range(1, 256));
  command
      ->add_option_function<std::string>(
          "--unpack-speed", [&pack](const std::string& v) { pack.decodeBudget = v == "budget"; },
          "at -m5 (auto): budget (default) gives a stretch to PPM only where it saves 300 bytes "
          "or more for each millisecond of unpacking it adds (PPM unpacks 10 to 100 times "
          "slower than LZ), so that archives unpack about as fast as the strong LZ-only formats; "
          "any: PPM wherever it is smaller, whatever it costs to unpack")
      ->type_name("budget|any")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            return value == "budget" || value == "any" ? "" : "unpack speeds are budget and any";
          },
          "", "unpack speed"));
  command->add_flag_callback(
      "--no-filters", [&pack] { pack.filters = false; },
      "code every file as it is (filters for executables, pictures, audio and "
      "tables are chosen by content from -m3 on)");
  command
      ->add_option_function<std::string>(
          "-v,--volume-size",
          [&settings](const std::string& text) { settings.writer.volumeSize = *ParseSize(text); },
          "split into volumes of at most SIZE bytes (suffix k, m or g: KiB, MiB, GiB)")
      ->type_name("SIZE")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            std::optional<u64> size = ParseSize(value);
            if (!size) return "'" + value + "' is not a size (digits, then k, m or g)";
            if (*size == 0) return "a volume size must be above 0";
            return "";
          },
          "", "size"));
  command->add_flag("-s,--solid", pack.solid,
                    "solid: each file continues the stream of the one before it");
  command
      ->add_option_function<std::string>(
          "--order",
          [&settings](const std::string& value) { settings.orderByName = value == "name"; },
          "the order of a solid stream: content (default: by kind, then similar and identical "
          "files next to each other, folders after their files) or name (as listed)")
      ->type_name("content|name")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            return value == "content" || value == "name" ? "" : "orders are content and name";
          },
          "", "order"));
  command
      ->add_option_function<std::string>(
          "--times",
          [&settings](const std::string& value) {
            settings.writer.times = value == "second" ? TimePrecision::kSecond
                                    : value == "dos"  ? TimePrecision::kDos
                                                      : TimePrecision::kFull;
          },
          "how finely modification times are kept: full (to 100 ns, the default), second, or "
          "dos (to two seconds, rounded down); coarser times take fewer header bytes a file")
      ->type_name("full|second|dos")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            return value == "full" || value == "second" || value == "dos"
                       ? ""
                       : "times are kept full, to the second or dos";
          },
          "", "times"));
  command->add_flag("--old-volume-names", settings.writer.oldVolumeNames,
                    "name volumes NAME.kez, NAME.k00, NAME.k01, ... (the first keeps ARCHIVE)");
  command
      ->add_option("-z,--comment", settings.commentFile,
                   "store the text of FILE as the archive comment (UTF-8, with or without a "
                   "byte-order mark, in the form that the module reads in any code page)")
      ->type_name("FILE");
  command->add_flag("-f,--force", settings.writer.overwrite, "replace an existing archive");
  command
      ->add_option("-x,--exclude", settings.excludes,
                   "leave out what PATTERN matches (repeatable; see below)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  command
      ->add_option("--exclude-from", settings.excludeFiles,
                   "leave out what the patterns in FILE match, one a line")
      ->type_name("FILE")
      ->allow_extra_args(false);
  command->add_flag("-q,--quiet", settings.quiet,
                    "print errors and warnings only: no progress line (shown on a terminal) and "
                    "no summary line");
  // Hidden: the progress line also where stderr is no terminal (for tests).
  command->add_flag("--progress", settings.progress)->group("");
  command->add_flag("--strict", settings.writer.strictInputs,
                    "end with an error (6) at an input that cannot be opened or a folder that "
                    "cannot be read, instead of leaving it out with a warning (1)");
  settings.writer.threads = 0;
  command
      ->add_option(
          "-t,--threads", settings.writer.threads,
          "threads that code (default: one per core): files side by side, the stretches of a "
          "large file, and at -m1 to -m3 those of a solid stream's next files; the archive is the "
          "same for any N")
      ->type_name("N")
      ->check(CLI::Range(1, 1024));
  command
      ->add_option("--memory", settings.writer.memoryLimitMiB,
                   "use fewer threads where the encoder's memory would exceed MIB")
      ->type_name("MIB")
      ->check(CLI::Range(1, 1 << 30));
  command->add_flag("--verbose", settings.verbose,
                    "print the threads and the encoder's memory estimate first");
}

int WriteArchive(const AddSettings& s, const ByteVector& module, const std::string& moduleName,
                 const char* defaultExtension) {
  fs::path archive = ArgumentPath(s.archive);
  if (!archive.has_extension() || archive.extension() == ".")
    archive.replace_extension(defaultExtension);

  WriterOptions options = s.writer;
  options.module = module;
  options.moduleName = moduleName;
  options.encryption = WriteEncryption();
  if (!s.commentFile.empty()) {
    std::string text;
    const fs::path path = ArgumentPath(s.commentFile);
    if (!ReadComment(path, &text, &options.commentTime) ||
        !StoreComment(path, std::move(text), &options))
      return kExitOpen;
  }

  // An older version of the archive among the inputs stays out of the new one.
  const bool volumes = options.volumeSize != 0;
  const fs::path first = volumes ? FirstVolumeName(archive, options.oldVolumeNames) : archive;
  std::vector<fs::path> skip;
  std::error_code ec;
  if (volumes)
    skip = ExistingVolumes(first, options.oldVolumeNames);
  else if (fs::exists(archive, ec))
    skip.push_back(archive);
  std::vector<fs::path> paths;
  for (const std::string& p : s.paths) paths.push_back(ArgumentPath(p));
  std::vector<std::string> excludes = s.excludes;
  for (const std::string& file : s.excludeFiles) {
    std::string reason;
    if (!ReadPatternFile(file, &excludes, &reason)) {
      PrintProblem(file, reason);
      return kExitOpen;
    }
  }
  RemoveOutputOnBreak();
  AddProgress progress(!s.quiet && (s.progress || StderrIsTerminal()));
  InputList inputs = CollectInputs(paths, skip, options.strictInputs, progress.Collected());
  ApplyExcludes(excludes, inputs.entries);
  progress.Stop();
  for (const Problem& w : inputs.warnings) PrintProblem(w.file, w.reason);
  if (inputs.error) {
    PrintProblem(inputs.error->file, inputs.error->reason);
    return inputs.error->exitCode;
  }
  progress.Start();

  if (options.pack.solid && options.pack.method > 0 && !s.orderByName)
    OrderByContent(
        inputs.entries, progress.Ordering(inputs.entries),
        options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency()));
  options.progress = progress.Writing(inputs.entries);
  if (s.verbose) {
    u64 largest = 0;
    usize files = 0;
    for (const ArchiveEntry& e : inputs.entries) {
      largest = std::max(largest, e.fields.unpackedSize);
      files += e.fields.unpackedSize > 0;
    }
    const u32 threads = ThreadsFor(options, largest, files);
    std::printf("%u thread%s, encoder memory up to %llu MiB\n", threads, threads == 1 ? "" : "s",
                static_cast<unsigned long long>(EncoderMemoryMiB(options, threads, largest)));
    std::fflush(stdout);
  }
  ArchiveWriter writer(options);
  bool ok = writer.Write(archive, inputs.entries);
  progress.Stop();
  for (const Problem& w : writer.Warnings()) PrintProblem(w.file, w.reason);
  if (!ok) {
    PrintProblem(writer.Error().file, writer.Error().reason);
    return writer.Error().badSetting ? kExitUsage : writer.Error().exitCode;
  }
  if (volumes) RemoveStaleVolumes(skip, writer.Volumes());
  // An installer is a program: whoever copies it from Linux to a Windows
  // share or runs it under Wine expects to run it as it is.
  if (!module.empty()) {
    const fs::path installer = volumes ? first : archive;
    fs::permissions(installer,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  }
  if (!s.quiet) {
    u64 written = 0;
    for (const fs::path& v : writer.Volumes()) written += fs::file_size(v, ec);
    std::printf("%s\n", progress.Summary(written).c_str());
  }
  return inputs.warnings.empty() && writer.Warnings().empty() ? kExitSuccess : kExitWarning;
}

CommandRun DefineAdd(CLI::App* command) {
  auto settings = std::make_shared<AddSettings>();
  AddArchiveOptions(command, *settings);
  command
      ->add_option("ARCHIVE", settings->archive,
                   "the archive to create (\".kez\" is added to a name without extension)")
      ->type_name("")
      ->required()
      ->check(NotStandardStream());
  command->add_option("PATH", settings->paths, "files and folders to store")
      ->type_name("")
      ->required()
      ->check(NotStandardStream());
  command->footer(kAddFooter);
  return [settings] { return WriteArchive(*settings, {}, "", ".kez"); };
}
