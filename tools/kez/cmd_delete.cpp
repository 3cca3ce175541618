// kez d ARCHIVE NAMES_OR_WILDCARDS...: deletes entries. The blocks that stay
// are copied as they are, data included, without decoding (an encrypted
// file without its password); a file's service blocks (ACL, streams) go
// with it, the comment stays. The result is written under a temporary name
// and replaces the archive only when complete.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/format.h"
#include "pack/host_file.h"
#include "pack/temp_outputs.h"
#include "platform/containers.h"
#include "platform/wildcard.h"
#include "tools/kez/commands.h"
#include "tools/kez/support.h"
#include "ui/console/console_ui.h"
#include "ui/report.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

struct DeleteRun {
  std::string archive;
  std::vector<std::string> names;
  bool quiet = false;
};

struct Span {
  i64 start, end;
};

int Refuse(const std::string& archive, const std::string& why) {
  PrintProblem(archive, why);
  return kExitFatal;
}

int RunDelete(const DeleteRun& run) {
  ResetErrors();
  g_console.subject = run.archive.c_str();
  g_console.showInfo = false;
  std::unique_ptr<ArchiveReader> reader = OpenArchiveForReading(run.archive);
  if (!reader) return g_errors.exitCode;
  if (!reader->IsOpen()) return g_errors.exitCode;
  if (g_run.errorCount > 0) return Refuse(run.archive, "damaged, so it is left as it is");
  if (reader->archiveStart > 0)
    return Refuse(run.archive,
                  "an installer: make it anew with kez sfx, which kez d does not change");
  if (reader->isSolid)
    return Refuse(run.archive,
                  "solid: deleting from it means coding the rest again, which kez d does not do; "
                  "make it anew with kez a");
  if (reader->encryptedHeaders)
    return Refuse(run.archive, "its headers are encrypted; make it anew with kez a");
  if (reader->mainBlock.flags & kMainNewNumbering)
    return Refuse(run.archive, "a volume of a set, which kez d does not change");

  TextList masks;
  for (std::string name : run.names) {
    for (char& c : name)
      if (c == '/') c = '\\';
    masks.Append(name.c_str(), nullptr);
  }

  // What stays: the marker and main block, then block by block.
  std::vector<Span> keep;
  int deleted = 0;
  bool lastFileDeleted = false;
  bool first = true;
  for (;;) {
    const int n = reader->ReadBlock();
    if (n <= 0) return Refuse(run.archive, "ends without an end block, so it is left as it is");
    if (first) {
      keep.push_back({0, reader->blockStart});
      first = false;
    }
    const Span span{reader->blockStart, reader->followingBlock};
    const u8 type = reader->currentType;
    if (type == kBlockFile) {
      const FileBlock& block = reader->fileBlock;
      if (block.flags & (kFileContinuedFromPrevious | kFileContinuesInNext))
        return Refuse(run.archive, "a volume of a set, which kez d does not change");
      lastFileDeleted =
          SelectName(masks, block.oemName,
                     (block.flags & kFileUnicodeName) ? block.unicodeName : nullptr, nullptr) != 0;
      if (lastFileDeleted) {
        deleted++;
        if (!run.quiet) {
          std::string shown = block.oemName;
          for (char& c : shown)
            if (c == '\\') c = '/';
          std::printf("Deleting %s\n", shown.c_str());
        }
      }
      if (!lastFileDeleted) keep.push_back(span);
    } else if (type == kBlockService) {
      // Before any file (the comment) or after a file that stays.
      if (!lastFileDeleted) keep.push_back(span);
    } else {
      if (type == kBlockEnd && (reader->endBlock.flags & kEndNextVolume))
        return Refuse(run.archive, "a volume of a set, which kez d does not change");
      keep.push_back(span);
    }
    if (type == kBlockEnd) break;
    reader->SeekNextBlock();
  }
  reader.reset();
  if (deleted == 0) {
    PrintProblem(run.archive, "no entry matches; the archive is left as it is");
    return kExitWarning;
  }

  const fs::path target = ArgumentPath(run.archive);
  fs::path temp = target;
  temp += ".kez-tmp";
  std::error_code ec;
  fs::remove(temp, ec);
  RemoveOutputOnBreak();
  {
    std::ifstream in(target, std::ios::binary);
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      PrintProblem(DisplayPath(temp), std::string("cannot create: ") + std::strerror(errno));
      return kExitCreate;
    }
    RegisterTempOutput(temp);
    std::vector<char> buffer(1 << 20);
    for (const Span& s : keep) {
      in.seekg(s.start);
      for (i64 left = s.end - s.start; left > 0;) {
        const std::streamsize want = static_cast<std::streamsize>(
            left < static_cast<i64>(buffer.size()) ? left : buffer.size());
        in.read(buffer.data(), want);
        if (in.gcount() != want) {
          out.close();
          fs::remove(temp, ec);
          ForgetTempOutput(temp);
          PrintProblem(run.archive, "cannot read: " + std::string(std::strerror(errno)));
          return kExitFatal;
        }
        out.write(buffer.data(), want);
        left -= want;
      }
    }
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      ForgetTempOutput(temp);
      PrintProblem(DisplayPath(temp), std::string("cannot write: ") + std::strerror(errno));
      return kExitWrite;
    }
  }
  if (const int code = ReplaceArchive(temp, target, run.archive)) return code;
  if (!run.quiet) std::printf("%d entr%s deleted\n", deleted, deleted == 1 ? "y" : "ies");
  return kExitSuccess;
}

}  // namespace

CommandRun DefineDelete(CLI::App* sub) {
  auto run = std::make_shared<DeleteRun>();
  sub->add_flag("-q,--quiet", run->quiet, "Print errors and warnings only");
  sub->add_option("ARCHIVE", run->archive, "The archive to change")
      ->required()
      ->check(NotStandardStream());
  sub->add_option("NAME", run->names, "Entries or wildcards to delete, as kez x takes them")
      ->type_name("")
      ->required();
  sub->footer(
      "A folder named goes with all below it. The entries that stay are copied block\n"
      "for block, without decoding (encrypted ones need no password); a file's ACL and\n"
      "stream blocks go with it, the comment stays. The new archive is written as\n"
      "ARCHIVE.kez-tmp and replaces ARCHIVE when complete. Refused, with the archive left\n"
      "as it is: solid archives (the rest would have to be coded again: make them anew\n"
      "with kez a), volume sets, installers, archives with encrypted headers, damaged\n"
      "ones.\n"
      "Exit codes: 0 deleted, 1 nothing matched (unchanged), 2 refused or not an archive,\n"
      "5 write error, 6 cannot open, 7 bad command line, 9 cannot create, 255 user break.");
  return [run] { return RunDelete(*run); };
}
