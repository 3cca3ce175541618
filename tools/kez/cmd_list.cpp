// kez l: what an archive holds, read with the module's own reader. The
// volumes of a set are followed, so a file split over them is one entry.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/archive_reader.h"
#include "archive/format.h"
#include "pack/installer_identity.h"
#include "platform/charset.h"
#include "tools/kez/coder_share.h"
#include "tools/kez/commands.h"
#include "tools/kez/support.h"
#include "ui/console/console_ui.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "unpack/unpack_io.h"

namespace {

struct ListOptions {
  std::string archive;
  bool verbose = false;
  bool json = false;
};

struct Entry {
  std::string name;  // UTF-8, '/' between folders
  bool directory = false;
  u64 size = 0;    // unpacked, as the last part gives it
  u64 packed = 0;  // over all parts
  TimeRecord modTime{}, createTime{}, accessTime{};
  std::string rawName;  // UTF-8 as stored, control characters kept
  u32 attributes = 0;
  u8 method = 0, version = 0, host = 0;
  u32 crc = 0;  // of the whole file, from its last part
  bool encrypted = false, solid = false, oldVersion = false;
  bool headerDamaged = false;
  bool firstPartMissing = false;  // listing began in a later volume
  bool continues = false;         // the last part read goes on in a volume not read
  int parts = 0;
  bool shareKnown = false;  // -v: the PPM share was walked
  CoderShare share;
};

// The name as stored, in UTF-8 as far as the host's code page gives it, '/'
// between folders.
std::string StoredName(const FileBlock& block) {
  std::string name;
  if ((block.flags & kFileUnicodeName) && block.unicodeName[0]) {
    name = Utf8Of(block.unicodeName);
  } else {
    char converted[kPathCapacity];
    OemToCharText(block.oemName, converted);
    name = converted;
  }
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// The name as shown: the Unicode form when the block has one, else the
// narrow name from the OEM code page; '/' between folders. Control
// characters come from the archive, not from a person, and would reach the
// terminal as commands: they show as '?'.
std::string DisplayName(const FileBlock& block) {
  std::string name = StoredName(block);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return name;
}

Entry EntryOf(const FileBlock& block, bool damaged) {
  FileBlock attributes = block;
  ApplyExtractionAttributes(&attributes);
  Entry e;
  e.name = DisplayName(block);
  e.directory = IsDirectory(block);
  e.modTime = block.modTime;
  e.createTime = block.createTime;
  e.accessTime = block.accessTime;
  e.rawName = StoredName(block);
  e.attributes = attributes.attributes;
  e.firstPartMissing = block.flags & kFileContinuedFromPrevious;
  e.headerDamaged = damaged;
  return e;
}

// Parts must come in volume order, as the last one wins for size and CRC while packed sizes add
// up. Two parts of 700 and 300 packed bytes that both give 5000 unpacked make 1000 and 5000, not
// 10000. The encrypted mark stays once any part has set it.
void AddPart(Entry& e, const FileBlock& block) {
  e.size = block.unpackedSize64;
  e.packed += block.packedSize64;
  e.method = block.packMethod;
  e.version = block.decoderVersion;
  e.host = block.hostSystem;
  e.crc = block.contentCrc;
  e.encrypted |= (block.flags & kFileEncrypted) != 0;
  e.solid = block.flags & kFileSolid;
  e.oldVersion = block.flags & kFileOldVersion;
  e.continues = block.flags & kFileContinuesInNext;
  e.parts++;
}

// Rounds to the nearest percent: 2 of 3 bytes is 66.7 + 0.5, cut to 67%. Data that grew in packing
// shows more than 100%. A size of zero has no ratio and must not reach the division.
std::string Ratio(u64 packed, u64 size) {
  if (size == 0) return "--";
  char text[16];
  std::snprintf(
      text, sizeof(text), "%" PRIu64 "%%",
      static_cast<u64>(static_cast<double>(packed) * 100.0 / static_cast<double>(size) + 0.5));
  return text;
}

// A year of 0 counts as no time; the 19 dashes are as wide as a printed date and time, so the
// columns stay aligned.
std::string TimeText(const TimeRecord& t) {
  if (t.year == 0) return std::string(19, '-');
  char text[64];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// Each letter has a fixed place, so a read-only file with the archive bit shows as ".R..A".
std::string AttributeText(u32 a) {
  std::string s = ".....";
  if (a & kAttrDirectory) s[0] = 'D';
  if (a & kAttrReadOnly) s[1] = 'R';
  if (a & kAttrHidden) s[2] = 'H';
  if (a & kAttrSystem) s[3] = 'S';
  if (a & kAttrArchive) s[4] = 'A';
  return s;
}

// Methods count up from kPackStored, so kPackStored + 3 shows as m3. A value outside the known
// range is shown as its raw byte in hex instead of being refused.
std::string MethodText(const Entry& e) {
  if (e.directory) return "";
  if (e.method == kPackStored) return "stored";
  char text[8];
  if (e.method > kPackStored && e.method <= kPackServiceLast)
    std::snprintf(text, sizeof(text), "m%d", e.method - kPackStored);
  else
    std::snprintf(text, sizeof(text), "?%02X", e.method);
  return text;
}

std::string FlagText(const Entry& e) {
  std::vector<std::string> flags;
  if (e.encrypted) flags.push_back("encrypted");
  if (e.solid) flags.push_back("solid");
  if (e.parts > 1) flags.push_back("split:" + std::to_string(e.parts));
  if (e.firstPartMissing) flags.push_back("continued");
  if (e.continues) flags.push_back("continues");
  if (e.oldVersion) flags.push_back("old");
  if (e.headerDamaged) flags.push_back("damaged");
  std::string text;
  for (const std::string& f : flags) text += (text.empty() ? "" : ",") + f;
  return text.empty() ? "-" : text;
}

// ISO 8601 as stored (the archive keeps local time, no zone), to 100 ns;
// null when there is none.
nlohmann::ordered_json JsonTime(const TimeRecord& t) {
  if (t.year == 0) return nullptr;
  char text[64];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u.%07u", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.remainder);
  return text;
}

nlohmann::ordered_json JsonEntry(const Entry& e) {
  char crc[16];
  std::snprintf(crc, sizeof(crc), "%08X", e.crc);
  nlohmann::ordered_json j;
  j["name"] = e.rawName;
  j["directory"] = e.directory;
  j["size"] = e.size;
  j["packedSize"] = e.packed;
  j["modified"] = JsonTime(e.modTime);
  j["created"] = JsonTime(e.createTime);
  j["accessed"] = JsonTime(e.accessTime);
  j["attributes"] = e.attributes;
  j["attributeText"] = AttributeText(e.attributes);
  j["method"] = e.directory ? "" : MethodText(e);
  j["methodCode"] = e.method;
  j["unpackVersion"] = e.version;
  j["solid"] = e.solid;
  j["encrypted"] = e.encrypted;
  j["crc32"] = crc;
  j["host"] = e.host;
  j["parts"] = e.parts;
  j["continuedFromPrevious"] = e.firstPartMissing;
  j["continuesInNext"] = e.continues;
  j["oldVersion"] = e.oldVersion;
  j["headerDamaged"] = e.headerDamaged;
  return j;
}

void PrintEntry(const Entry& e, bool verbose) {
  const std::string size = e.directory ? "" : std::to_string(e.size);
  const std::string packed = e.directory ? "" : std::to_string(e.packed);
  std::printf("%12s %12s %5s  %s  %s  %-6s  %-14s", size.c_str(), packed.c_str(),
              e.directory ? "" : Ratio(e.packed, e.size).c_str(), TimeText(e.modTime).c_str(),
              AttributeText(e.attributes).c_str(), MethodText(e).c_str(), FlagText(e).c_str());
  if (verbose) {
    std::printf("  %08X  %4u  %3u", e.crc, e.host, e.version);
    if (e.shareKnown && e.share.unpacked > 0)
      std::printf("  %4s", Ratio(e.share.ppmUnpacked, e.share.unpacked).c_str());
    else
      std::printf("  %4s", e.directory || e.method == kPackStored ? "" : "-");
  }
  std::printf("  %s\n", e.name.c_str());
}

int RunList(const ListOptions& options) {
  ResetErrors();
  g_console.subject = options.archive.c_str();
  g_console.showInfo = false;  // the reader's volume lines speak of extraction

  std::unique_ptr<ArchiveReader> reader = OpenArchiveForReading(options.archive);
  if (!reader) return g_errors.exitCode;

  const bool json = options.json;
  nlohmann::ordered_json jsonEntries = nlohmann::ordered_json::array();
  if (!json) {
    std::printf("Archive: %s\n", options.archive.c_str());
    std::printf("%12s %12s %5s  %-19s  %-5s  %-6s  %-14s", "Size", "Packed", "Ratio", "Modified",
                "Attr", "Method", "Flags");
    if (options.verbose) std::printf("  %-8s  %4s  %3s  %4s", "CRC32", "Host", "Ver", "PPM");
    std::printf("  Name\n");
  }

  // An entry is printed once its last part has been read, or when the walk
  // ends without it.
  std::optional<Entry> pending;
  u64 totalSize = 0, totalPacked = 0;
  int files = 0, folders = 0;
  // -v: the coders' shares, walked file by file in the stream's order; a
  // stream that cannot be walked (encrypted, split, damaged) stays unknown
  // up to its next non-solid file.
  std::unique_ptr<CoderWalk> walk;
  std::unique_ptr<UnpackIO> io;
  if (options.verbose && !json)
    walk = std::make_unique<CoderWalk>(), io = std::make_unique<UnpackIO>();
  bool streamKnown = false;
  CoderShare totalShare;
  int unknownShares = 0;
  auto finish = [&] {
    if (!pending) return;
    if (json)
      jsonEntries.push_back(JsonEntry(*pending));
    else
      PrintEntry(*pending, options.verbose);
    if (pending->directory) {
      folders++;
    } else {
      files++;
      totalSize += pending->size;
      totalPacked += pending->packed;
    }
    pending.reset();
  };

  bool comment = reader->hasComment;
  int volumes = 1;
  const bool encryptedHeaders = reader->encryptedHeaders;
  const bool solid = reader->isSolid;
  const bool installer = reader->archiveStart > 0;
  const u32 reader_start = reader->archiveStart;
  const bool newNumbering = reader->mainBlock.flags & kMainNewNumbering;
  for (;;) {
    const bool damagedBefore = reader->headerDamaged;
    int n = reader->ReadBlock();
    bool moveOn = false;
    if (n > 0) {
      switch (reader->currentType) {
        case kBlockFile: {
          const FileBlock& block = reader->fileBlock;
          const bool damaged = reader->headerDamaged && !damagedBefore;
          // A part that continues the pending entry joins it; anything else
          // starts an entry of its own.
          if (!(block.flags & kFileContinuedFromPrevious) || !pending || !pending->continues) {
            finish();
            pending = EntryOf(block, damaged);
          }
          AddPart(*pending, block);
          if (walk && !pending->directory && block.packMethod != kPackStored) {
            const bool solidItem = block.flags & kFileSolid;
            const bool walkable = (block.decoderVersion == kDecoderVersion29 ||
                                   block.decoderVersion == kDecoderVersion36) &&
                                  !(block.flags & (kFileEncrypted | kFileContinuedFromPrevious |
                                                   kFileContinuesInNext)) &&
                                  !damaged && (!solidItem || streamKnown);
            if (walkable) {
              io->Reset();
              io->progressEnabled = false;
              io->skipWrite = true;
              io->packedLeft = static_cast<i64>(block.packedSize64);
              io->AttachFiles(reader.get(), nullptr);
              const i64 dataStart = reader->followingBlock - static_cast<i64>(block.packedSize64);
              if (dataStart >= 0) reader->SeekTo(dataStart, kSeekStart);
              pending->share = walk->Item(io->PackedInput(), block.unpackedSize64, solidItem);
              pending->shareKnown = true;
              totalShare.Add(pending->share);
            } else {
              unknownShares++;
            }
            streamKnown = walkable;
          }
          if (!pending->continues) finish();
          break;
        }
        case kBlockService:
          if (std::strcmp(reader->serviceBlock.oemName, kServiceComment) == 0) comment = true;
          break;
        case kBlockEnd:
          moveOn = reader->endBlock.flags & kEndNextVolume;
          break;
        default:
          break;
      }
    } else {
      // Cut short, or a volume that lost its end block: said as extraction
      // says it, and a set goes on with the next volume all the same. A
      // volume that ends inside a split file goes on too.
      if (reader->endMissing) reader->ReportEndMissing();
      moveOn =
          reader->IsOpen() && ((pending && pending->continues) ||
                               (reader->endMissing && (reader->mainBlock.flags & kMainVolume)));
    }
    if (moveOn) {
      if (!reader->NextVolume(nullptr, 'L')) {
        SetExitCode(kExitWarning);
        break;
      }
      volumes++;
      if (options.verbose && !json) std::printf("Volume %s\n", reader->name);
      // The block NextVolume read is read again by the loop.
      reader->SeekTo(reader->blockStart, kSeekStart);
      continue;
    }
    if (n == 0 || reader->currentType == kBlockEnd) break;
    reader->SeekNextBlock();
  }
  reader.reset();
  finish();
  // A damaged main block was reported and read on.
  if (g_errors.exitCode == 0 && g_run.errorCount > 0) SetExitCode(kExitWarning);

  if (json) {
    nlohmann::ordered_json j;
    j["archive"] = options.archive;
    j["installer"] = installer;
    j["moduleSize"] = installer ? reader_start : 0;
    j["solid"] = solid;
    j["encryptedHeaders"] = encryptedHeaders;
    j["comment"] = comment;
    j["volumes"] = volumes;
    j["newVolumeNames"] = newNumbering;
    j["entries"] = std::move(jsonEntries);
    j["files"] = files;
    j["folders"] = folders;
    j["size"] = totalSize;
    j["packedSize"] = totalPacked;
    const auto replace = nlohmann::ordered_json::error_handler_t::replace;
    std::printf("%s\n", j.dump(2, ' ', false, replace).c_str());
    std::fflush(stdout);
    return g_errors.exitCode;
  }
  std::printf("%12" PRIu64 " %12" PRIu64 " %5s  %d file%s, %d folder%s\n", totalSize, totalPacked,
              Ratio(totalPacked, totalSize).c_str(), files, files == 1 ? "" : "s", folders,
              folders == 1 ? "" : "s");
  std::vector<std::string> notes;
  if (solid) notes.push_back("solid");
  if (comment) notes.push_back("comment");
  if (encryptedHeaders) notes.push_back("encrypted headers");
  if (volumes > 1) notes.push_back(std::to_string(volumes) + " volumes");
  if (!notes.empty()) {
    std::string text;
    for (const std::string& note : notes) text += (text.empty() ? "" : ", ") + note;
    std::printf("Archive is: %s\n", text.c_str());
  }
  if (walk && totalShare.packed > 0) {
    std::printf("PPM blocks: %" PRIu64 " of %" PRIu64 " packed bytes (%s), coding %" PRIu64
                " of %" PRIu64 " unpacked bytes (%s)%s\n",
                totalShare.ppmPacked, totalShare.packed,
                Ratio(totalShare.ppmPacked, totalShare.packed).c_str(), totalShare.ppmUnpacked,
                totalShare.unpacked, Ratio(totalShare.ppmUnpacked, totalShare.unpacked).c_str(),
                unknownShares ? "; files not walked (encrypted, split or damaged) left out" : "");
  }
  if (installer && options.verbose) {
    // The module in front, read again: the reader has no use for it.
    ByteVector module(reader_start);
    std::ifstream in(ArgumentPath(options.archive), std::ios::binary);
    in.read(reinterpret_cast<char*>(module.data()), static_cast<std::streamsize>(module.size()));
    const std::string level = in ? RequestedElevation(module) : "";
    std::printf("Installer requests: %s\n", level.empty() ? "no elevation level" : level.c_str());
  }
  if (comment && options.verbose) {
    std::printf("Comment:\n");
    std::fflush(stdout);
    PrintArchiveComment(options.archive);
  }
  std::fflush(stdout);
  return g_errors.exitCode;
}

}  // namespace

CommandRun DefineList(CLI::App* sub) {
  auto options = std::make_shared<ListOptions>();
  sub->add_flag("-v,--verbose", options->verbose,
                "Also show each entry's CRC-32, host system and decoder version, the share of "
                "its bytes that PPM decodes (found by walking every block of the data, which "
                "takes about as long as kez t), and each volume as it is opened");
  sub->add_flag("--json", options->json,
                "One JSON document on stdout instead of the table (below)");
  sub->add_option("ARCHIVE", options->archive, "The archive, or the first volume of a set")
      ->required()
      ->check(NotStandardStream());
  sub->footer(
      "Attributes: D directory, R read-only, H hidden, S system, A archive.\n"
      "Methods: stored, or m1 (fastest) to m5 (best). Flags: encrypted, solid,\n"
      "split:N (parts over N volumes), continued (begun in a volume before the one\n"
      "listed), continues (goes on in a volume that is not there), old (an older\n"
      "version of a file), damaged (its header failed its check).\n"
      "--json prints one object: archive (as named), installer (a module in front),\n"
      "moduleSize, solid, encryptedHeaders, comment (one is there), volumes (read),\n"
      "newVolumeNames, files, folders, size, packedSize, and entries: for each its\n"
      "name (UTF-8, '/' between folders), directory, size, packedSize, modified,\n"
      "created, accessed (as stored, local time: \"YYYY-MM-DDThh:mm:ss.fffffff\", or\n"
      "null), attributes (the number) and attributeText, method (as in the table)\n"
      "and methodCode, unpackVersion, solid, encrypted, crc32 (8 hex digits), host\n"
      "(0 MS-DOS ... 3 Unix), parts, continuedFromPrevious, continuesInNext,\n"
      "oldVersion, headerDamaged. Problems still go to stderr, with the exit codes.\n"
      "Exit codes: 0 listed, 1 warning (a volume missing, an archive cut short, a header\n"
      "checksum wrong), 2 not an archive or a password needed and none given, 3\n"
      "damaged headers, 6 cannot open, 7 bad command line, 8 out of memory.");
  return [options] { return RunList(*options); };
}
