#include "extract/extraction.h"

#include "archive/format.h"
#include "crypto/crc32.h"
#include "extract/service_restore.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "ui/report.h"

namespace {

// The extraction under way, for WipeLiveExtractionPasswords; null between
// runs.
Extractor* liveExtractor;
ExtractCommand* liveCommand;

// A later volume is open and the reader stands where the loop reads on.
bool MoveToNextVolume(Extractor& extractor, ExtractCommand& command, ArchiveReader& reader) {
  if (!reader.NextVolume(nullptr, command.operationLetter)) {
    SetExitCode(kExitWarning);
    return false;
  }
  extractor.stopFiles = false;
  extractor.volumeLength = reader.TotalLength();
  // The block the new volume starts with is read again by the loop.
  reader.SeekTo(reader.blockStart, kSeekStart);
  return true;
}

}  // namespace

void RunExtraction(const char* archivePath) {
  ExtractCommand command;
  InitExtractCommand(&command);
  command.archivePaths.Append(archivePath, nullptr);
  RunExtractionWith(command);
  WipeExtractCommand(&command);
}

void RunExtractionWith(ExtractCommand& command) {
  BuildCrc32Table();
  ResetErrors();
  Extractor* extractor = NewObject<Extractor>();
  if (!extractor) ReportMemoryError();
  liveExtractor = extractor;
  liveCommand = &command;
  extractor->commandLetter = command.operationLetter;
  command.archivePaths.RestartReading();
  const char* path;
  const wchar16* wide;
  while (command.archivePaths.ReadNext(&path, &wide)) {
    if (StrLen(path) >= kPathCapacity) continue;
    StrCopy(extractor->archivePath, path);
    extractor->archivePathW[0] = 0;
    ExtractFromArchive(*extractor, command);
  }
  if (extractor->extractedCount == 0) SetExitCode(kExitWarning);
  liveExtractor = nullptr;
  liveCommand = nullptr;
  FreeObject(extractor);
}

void WipeLiveExtractionPasswords() {
  if (liveExtractor) SecureWipe(liveExtractor->filePassword, sizeof(liveExtractor->filePassword));
  if (liveCommand) WipeExtractCommand(liveCommand);
}

void ExtractFromArchive(Extractor& extractor, ExtractCommand& command) {
  ArchiveReader reader(command);
  if (!reader.OpenOrWarn(extractor.archivePath,
                         extractor.archivePathW[0] ? extractor.archivePathW : nullptr)) {
    SetExitCode(kExitOpen);
    return;
  }
  if (!reader.IdentifyArchive(true)) {
    if (ExtensionIs(extractor.archivePath, "kez")) SetExitCode(kExitWarning);
    return;
  }
  // Headers that fail under the password close the archive while it is
  // identified; that has been reported.
  if (!reader.IsOpen()) return;
  extractor.volumeLength = reader.TotalLength();
  if (command.headerPassword[0]) StrCopy(extractor.filePassword, command.headerPassword);
  extractor.continuesInNextVolume = false;
  extractor.lastItemWritten = false;
  extractor.stopFiles = false;
  extractor.archive = &reader;
  for (;;) {
    const int n = reader.ReadBlock();
    if (!ProcessBlock(extractor, command, reader, n)) break;
  }
  // The reader goes with this scope; nothing may point at it afterwards.
  extractor.archive = nullptr;
  extractor.outputFile = nullptr;
}

bool ProcessBlock(Extractor& extractor, ExtractCommand& command, ArchiveReader& reader, int n) {
  if (n == 0) {
    // Cut short, or a volume that lost its end block: a set goes on with
    // the next volume all the same.
    if (reader.endMissing) {
      reader.ReportEndMissing();
      if (reader.mainBlock.flags & kMainVolume) extractor.continuesInNextVolume = true;
    }
    // A volume that ends inside a file going on in the next one.
    if (!extractor.continuesInNextVolume || !reader.IsOpen()) return false;
    return MoveToNextVolume(extractor, command, reader);
  }
  switch (reader.currentType) {
    case kBlockFile:
      return ExtractFileBlock(extractor, command, reader);
    case kBlockStopsFiles76:
    case kBlockStopsFiles79:
      extractor.stopFiles = true;
      reader.SeekNextBlock();
      return true;
    case kBlockService:
      if (StrEqual(reader.serviceBlock.oemName, kServiceStopsFiles) == 0)
        extractor.stopFiles = true;
      if (extractor.lastItemWritten)
        RestoreServiceData(command, extractor.targetName, reader,
                           extractor.targetNameW[0] ? extractor.targetNameW : nullptr);
      reader.SeekNextBlock();
      return true;
    case kBlockEnd:
      if (!(reader.endBlock.flags & kEndNextVolume)) return false;
      return MoveToNextVolume(extractor, command, reader);
    default:
      reader.SeekNextBlock();
      return true;
  }
}
