#include "extract/extract_file.h"

#include "archive/format.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/os_file.h"
#include "platform/paths.h"
#include "platform/safe_name.h"
#include "platform/strings.h"
#include "platform/wildcard.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "unpack/lz_decoder.h"

namespace {

constexpr u64 kReserveRatio = 2048;
constexpr u64 kLargeOutput = 100000000;
// Below this an output takes few writes, each extending it as a reservation
// would; the reservation is one more request to the server under Wine.
constexpr u64 kReservedFrom = 1 << 20;

const wchar16* WideOrNull(const wchar16* wide) { return wide && wide[0] ? wide : nullptr; }

// Archived names separate folders with '\'; the file layer splits at the
// system's separator only.
void ToSystemSeparators(char* name, wchar16* wide) {
  if (kDirSeparator == '\\') return;
  for (char* p = name; *p; p++)
    if (*p == '\\') *p = kDirSeparator;
  for (wchar16* p = wide; p && *p; p++)
    if (*p == '\\') *p = static_cast<wchar16>(kDirSeparator);
}

bool HasSeparator(const char* name) {
  for (const char* p = name; *p; p = NextPathChar(p))
    if (IsSeparator(static_cast<u8>(*p))) return true;
  return false;
}

// A rename answer: a bare name takes the place of the final component, a
// name with folders the place of the whole, and either is cleaned like an
// archived name, so that it too stays inside the destination.
bool ApplyRename(char* name, const char* answer) {
  // Built in a copy, so that a refused answer leaves name as it was.
  char renamed[kPathCapacity];
  if (HasSeparator(answer)) {
    StrCopy(renamed, answer);
  } else {
    // With the name "docs\a.txt", the answer "b.txt" gives "docs\b.txt".
    CopyDirPart(name, renamed);
    if (StrLen(renamed) + StrLen(answer) >= kPathCapacity) return false;
    StrAppend(renamed, answer);
  }
  StripUnsafePrefix(renamed, renamed);
  ToSystemSeparators(renamed, nullptr);
  // An answer made up only of what the cleaning removes ends here, and the caller asks again.
  if (renamed[0] == 0) return false;
  StrCopy(name, renamed);
  return true;
}

// Whether a link below the destination stands on the way to name (or at
// name, unless skipLast): such an entry is passed over with a warning, so
// that nothing is written wherever the link leads.
bool StoppedByLink(const char* name, const wchar16* wideName, bool skipLast) {
  char link[kPathCapacity];
  if (!FindLinkOnPath(name, WideOrNull(wideName), skipLast, link)) return false;
  ReportWithExitCode(kMsgLinkNotFollowed, link, kExitWarning);
  return true;
}

bool CreateFile(DiskFile* file, const char* name, const wchar16* wideName) {
  return file->CreateAlways(name, WideOrNull(wideName));
}

}  // namespace

void InitExtractCommand(ExtractCommand* command) {
  MemFill(command->headerPassword, 0, sizeof(command->headerPassword));
  command->operationLetter = 'X';
  command->nameMasks.ClearAll();
  command->archivePaths.ClearAll();
  command->nameMasks.Append("*", nullptr);
  command->restoreSecurity = true;
  command->testOnly = false;
  command->dropFolders = false;
}

void WipeExtractCommand(ExtractCommand* command) { WipeReaderCommand(command); }

Extractor::Extractor() : extractedCount(0), lastItemWritten(false), stopFiles(false) {
  // The decoder is tied to this object's address, so an Extractor must stay where it was made.
  decoder = NewObject<LzDecoder>(static_cast<UnpackIO*>(this));
  if (!decoder) ReportMemoryError();
  // An empty password is what makes the first encrypted file ask for one.
  MemFill(filePassword, 0, sizeof(filePassword));
  archivePath[0] = 0;
  archivePathW[0] = 0;
  targetName[0] = 0;
  targetNameW[0] = 0;
}

Extractor::~Extractor() {
  FreeObject(decoder);
  SecureWipe(filePassword, sizeof(filePassword));
}

bool CreateOutput(ExtractCommand& command, DiskFile* file, char* name, u32 dosTime, u64 size,
                  bool* skipped, wchar16* wideName) {
  (void)command;
  // The name itself is looked at once: whether it is a link and whether it
  // exists. Under Wine each look-up of a name that does not exist reads
  // its whole folder.
  const u32 found = ReadAttributes(name, WideOrNull(wideName));
  *skipped = StoppedByLink(name, wideName, found == kNoAttributes || !(found & kAttrReparsePoint));
  if (*skipped) return false;
  bool aliasTried = false;
  for (bool exists = found != kNoAttributes; exists;
       exists = NameExists(name, WideOrNull(wideName))) {
    if (!aliasTried) {
      aliasTried = true;
      if (FreeShortNameAlias(name, wideName)) continue;
    }
    // Nobody to ask keeps the existing file.
    ReplaceAnswer answer = kReplaceNo;
    char asked[kPathCapacity];
    StrCopy(asked, name);
    AskReplace(&answer, asked, size, dosTime);
    if (answer == kReplaceYes) break;
    if (answer == kReplaceCancel) FatalStop(kExitUserBreak);
    if (answer == kReplaceRename && ApplyRename(name, asked)) {
      if (wideName) wideName[0] = 0;
      *skipped = StoppedByLink(name, nullptr, false);
      if (*skipped) return false;
      continue;
    }
    if (answer == kReplaceRename) continue;  // nothing usable: ask again
    *skipped = true;
    return false;
  }
  if (file && CreateFile(file, name, wideName)) return true;
  ResetAttributes(name, WideOrNull(wideName));
  CreateDirChain(name, WideOrNull(wideName), true);
  if (file) return CreateFile(file, name, wideName);
  return RemoveFile(name, WideOrNull(wideName));
}

// If "long file.txt" has the alias "LONGFI~1.TXT", an archived file of that very name would seem
// to exist already and would replace the wrong file. The existing file is moved to a temporary
// name and back while a placeholder occupies its old alias, so that the system must give it
// another.
bool FreeShortNameAlias(const char* name, const wchar16* wideName) {
  FoundEntry found;
  if (!LookUpFile(name, WideOrNull(wideName), &found)) return false;
  const char* longName = NamePart(found.name);
  if (longName[0] == 0 || found.shortName[0] == 0) return false;
  // Equal long and short names mean that the entry really bears this name: a true conflict, left
  // to the replace question.
  if (CompareNoCase(longName, found.shortName) == 0) return false;
  // The entry was found by its long name, not by its alias, so this is a true conflict as well.
  if (CompareNoCase(NamePart(name), found.shortName) != 0) return false;

  char folder[kPathCapacity];
  CopyDirPart(name, folder);
  const usize folderLength = StrLen(folder);
  // The 16 bytes cover the longest temporary name, "rtmp9963", with its terminator.
  if (folderLength + 16 >= kPathCapacity || folderLength + StrLen(longName) >= kPathCapacity)
    return false;
  char temporary[kPathCapacity];
  bool free = false;
  // Tries rtmp0, rtmp123, rtmp246 and so on up to rtmp9963, 82 names in all.
  for (int n = 0; n < 10000; n += 123) {
    StrCopy(temporary, folder);
    FormatText(temporary + folderLength, "rtmp%d", n);
    if (!NameExists(temporary, nullptr)) {
      free = true;
      break;
    }
  }
  if (!free) return false;
  char existing[kPathCapacity];
  StrCopy(existing, folder);
  StrAppend(existing, longName);
  if (!RenameFile(existing, temporary)) return false;
  // The placeholder holds the old alias while the file takes a new one.
  DiskFile placeholder;
  // Only a placeholder made here is removed below; an entry that still holds the name is left
  // alone.
  const bool placed = !NameExists(name, nullptr) && placeholder.CreateAlways(name, nullptr);
  // Done whether or not the placeholder could be made, so that the file gets its long name back.
  RenameFile(temporary, existing);
  if (placed) {
    placeholder.CloseFile();
    RemoveFile(name, nullptr);
  }
  return true;
}

bool ExtractFileBlock(Extractor& extractor, ExtractCommand& command, ArchiveReader& reader) {
  FileBlock& block = reader.fileBlock;
  extractor.lastItemWritten = false;
  if (extractor.stopFiles) return false;

  OemToCharText(block.oemName, block.oemName);
  char localName[kPathCapacity];
  StrCopyN(localName, block.oemName, kPathCapacity - 1);
  localName[kPathCapacity - 1] = 0;
  bool matched = SelectName(command.nameMasks, localName, block.unicodeName, nullptr) != 0;

  const bool useWide = (block.flags & kFileUnicodeName) != 0;
  wchar16 localNameW[kPathCapacity];
  localNameW[0] = 0;
  if (useWide) {
    StripUnsafePrefixW(block.unicodeName, localNameW);
    char converted[kPathCapacity];
    if (WideToAnsi(localNameW, converted, kPathCapacity) && NameIsSafe(converted))
      StrCopy(localName, converted);
  }
  StripUnsafePrefix(localName, localName);
  // After the cleaning, which takes both separators: messages name the file
  // as the system will.
  ToSystemSeparators(localName, localNameW);

  // Selection saw the stored path; only the output loses its folders, and a
  // folder entry, which holds no data even in a solid stream, makes nothing.
  if (IsVolumeLabel(block) || (command.dropFolders && IsDirectory(block))) {
    reader.SeekNextBlock();
    return true;
  }
  if (command.dropFolders) {
    StrCopy(localName, NamePart(localName));
    WideCopy(localNameW, NamePartW(localNameW));
  }
  if (block.flags & kFileOldVersion) matched = false;
  ApplyExtractionAttributes(&block);

  extractor.continuesInNextVolume = (block.flags & kFileContinuesInNext) != 0;
  extractor.volumeChangeFailed = false;
  const i64 dataStart = reader.followingBlock - static_cast<i64>(block.packedSize64);
  if (dataStart >= 0) reader.SeekTo(dataStart, kSeekStart);

  bool skipData = false, testOnly = command.testOnly, extract = false;
  if (!matched) {
    if (!reader.isSolid) goto next;
    skipData = true;
  }
  if (!ReportFileProgress(localName, skipData)) return false;

  if ((block.flags & kFileEncrypted) && extractor.filePassword[0] == 0 &&
      !AskPassword(kPasswordForFile, localName, extractor.filePassword,
                   sizeof(extractor.filePassword))) {
    LogError(nullptr);
    LogError(LoadMessage(kMsgWrongPassword), localName);
    return false;
  }

  StrCopy(extractor.targetName, localName);
  if (useWide)
    WideCopy(extractor.targetNameW, localNameW);
  else
    extractor.targetNameW[0] = 0;

  extract = !skipData && !(block.flags & kFileContinuedFromPrevious);
  {
    const bool knownVersion =
        block.decoderVersion == kDecoderVersion29 || block.decoderVersion == kDecoderVersion36;
    const bool stored = block.packMethod == kPackStored;
    const bool decodable = stored || knownVersion;
    if (!decodable) {
      ReportWithExitCode(kMsgUnknownMethod, localName, kExitWarning);
      extract = false;
    }
    // Nothing is left of a name that only pointed outside the destination.
    if (extract && extractor.targetName[0] == 0) {
      ReportCreateFailure(block.oemName);
      extract = false;
    }

    DiskFile output;
    if (IsDirectory(block)) {
      if (extract && !skipData) {
        extractor.extractedCount++;
        if (!testOnly && !StoppedByLink(extractor.targetName, extractor.targetNameW, false)) {
          const wchar16* wide = WideOrNull(extractor.targetNameW);
          bool made = CreateOneDir(extractor.targetName, wide, block.attributes) == 0;
          bool existedAsDir = false;
          bool declined = false;
          if (!made) {
            const u32 attributes = ReadAttributes(extractor.targetName, wide);
            existedAsDir = attributes != kNoAttributes && AttrIsDirectory(attributes);
            if (attributes != kNoAttributes && !existedAsDir) {
              CreateOutput(command, nullptr, extractor.targetName, block.dosTime,
                           block.unpackedSize64, &declined, extractor.targetNameW);
              wide = WideOrNull(extractor.targetNameW);
            }
            // Kept at the person's word: no folder, and nothing to report.
            if (!declined) {
              CreateDirChain(extractor.targetName, wide, true);
              made = CreateOneDir(extractor.targetName, wide, block.attributes) == 0;
            }
          }
          if (made) {
            extractor.lastItemWritten = true;
          } else if (existedAsDir) {
            WriteAttributes(extractor.targetName, wide, block.attributes);
            extractor.lastItemWritten = true;
          } else if (!declined) {
            ReportWithExitCode(kMsgCannotCreateFolder, extractor.targetName, kExitCreate);
          }
          if (extractor.lastItemWritten)
            StampTimesByName(extractor.targetName, &block.modTime, nullptr, nullptr, wide);
        }
      }
      reader.SeekNextBlock();
      return true;
    }

    if (extract && !testOnly) {
      bool skipped = false;
      if (!CreateOutput(command, &output, extractor.targetName, block.dosTime, block.unpackedSize64,
                        &skipped, extractor.targetNameW)) {
        extract = false;
        if (!skipped) {
          ReportCreateFailure(extractor.targetName);
          if (!NameIsSafe(extractor.targetName)) {
            ReplaceBadChars(extractor.targetName, true);
            extractor.targetNameW[0] = 0;
            if (CreateOutput(command, &output, extractor.targetName, block.dosTime,
                             block.unpackedSize64, &skipped, nullptr))
              extract = true;
            else if (!skipped)
              ReportCreateError(extractor.targetName);
          }
        }
      }
    }
    if (!extract && reader.isSolid && decodable) {
      skipData = true;
      testOnly = true;
      extract = true;
    }
    if (!extract) goto next;

    if (!skipData) {
      if (!testOnly && output.IsCharOrPipe()) ReportWriteError(extractor.targetName);
      extractor.extractedCount++;
    }

    extractor.packedReadInPart = 0;
    extractor.outputCrc = 0xFFFFFFFF;
    extractor.partCrc = 0xFFFFFFFF;
    const bool cipherReady = extractor.SetDecryption(
        extractor.filePassword, (block.flags & kFileEncrypted) ? block.decoderVersion : 0,
        (block.flags & kFileHasSalt) ? block.keySalt : nullptr);
    extractor.packedLeft = static_cast<i64>(block.packedSize64);
    extractor.AttachFiles(&reader, nullptr);
    extractor.outputFile = &output;
    extractor.skipWrite = testOnly;
    extractor.noChecksum = skipData;

    // A split file's later parts replace the block; these stay the first's.
    const TimeRecord modTime = block.modTime;
    const u32 attributes = block.attributes;
    const bool encrypted = (block.flags & kFileEncrypted) != 0;
    const u64 packed = block.packedSize64, unpacked = block.unpackedSize64;
    const bool reserved =
        !testOnly && !reader.headerDamaged && unpacked >= kReservedFrom &&
        packed > unpacked / kReserveRatio &&
        (unpacked < kLargeOutput || packed < static_cast<u64>(reader.TotalLength()));
    if (reserved) output.ReserveLength(static_cast<i64>(unpacked));
    output.deleteIfIncomplete = true;

    bool cutShort = false;
    if (!(block.flags & kFileContinuedFromPrevious)) {
      if (block.packMethod == kPackStored) {
        extractor.CopyStored(static_cast<i64>(unpacked));
        // Data that ended before its packed size: the archive is cut short.
        cutShort = cipherReady && extractor.packedLeft > 0 && reader.IsOpen();
      } else {
        extractor.decoder->SetItemSize(static_cast<i64>(unpacked));
        extractor.decoder->DecodeItem(block.decoderVersion, (block.flags & kFileSolid) != 0);
      }
    }
    // The reservation must not stand for data that never came. Cutting at
    // the reserved length itself would change nothing but cost a call.
    if (reserved && output.IsOpen() && output.Position() != static_cast<i64>(unpacked))
      output.CutAtPosition();
    extractor.outputFile = nullptr;
    if (reader.IsOpen()) reader.SeekNextBlock();

    // Data that stopped at a failed volume change or at the end of the file
    // is incomplete whatever its CRC says: the first part's CRC of a stored
    // file covers exactly the bytes that were read.
    const FileBlock& last = reader.fileBlock;
    const bool incomplete = extractor.volumeChangeFailed || cutShort;
    if (cutShort) ReportError(LoadMessage(kMsgUnexpectedEnd));
    bool crcFailed = false;
    if (!skipData && (incomplete || (last.contentCrc ^ 0xFFFFFFFF) != extractor.outputCrc)) {
      ReportWithExitCode(encrypted ? kMsgEncryptedCrc : kMsgCrcFailed, localName, kExitDamaged);
      crcFailed = true;
    } else if (!skipData && !last.checksumOk) {
      ReportError(LoadMessage(kMsgOnlyHeaderCrc), localName);
    }
    if (!testOnly && !crcFailed) {
      output.SetTimes(&modTime, nullptr, nullptr);
      output.CloseFile();
      output.SetAttributes(attributes);
      extractor.lastItemWritten = true;
    }
    // output goes here: still open (its check failed), it is deleted.
  }

next:
  if (extractor.volumeChangeFailed || !reader.IsOpen()) return false;
  if (!extract) reader.SeekNextBlock();
  return true;
}
