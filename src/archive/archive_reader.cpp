#include "archive/archive_reader.h"

#include "archive/header_buffer.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/volume_name.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"

namespace {

constexpr i64 kLargestOffset = 0x7FFFFFFFFFFFFFFF;
// A search calls the idle step after this many blocks.
constexpr int kBlocksPerIdleStep = 128;
// Parts written for decoders before version 20 carry no packed CRC.
constexpr u8 kDecoderVersionPartCrc = 20;

// Reads until count bytes have come or the file has no more.
u32 ReadUpTo(DiskFile& file, u8* buffer, u32 count) {
  u32 got = 0;
  while (got < count) {
    i32 n = file.ReadBytes(buffer + got, count - got);
    if (n <= 0) break;
    got += static_cast<u32>(n);
  }
  return got;
}

// The first index in [from, length) that holds value, or length. Whole words
// are tested for a matching byte at once; only the word that has one is
// looked at byte by byte.
usize FindByte(const u8* data, usize from, usize length, u8 value) {
  constexpr usize kOnes = ~static_cast<usize>(0) / 0xFF;  // 0x01 in every byte
  constexpr usize kHighs = kOnes << 7;                    // 0x80 in every byte
  const usize pattern = kOnes * value;
  usize i = from;
  while (length - i >= sizeof(usize)) {
    usize word;
    MemCopy(&word, data + i, sizeof(word));
    usize x = word ^ pattern;  // a zero byte where data holds value
    if ((x - kOnes) & ~x & kHighs) break;
    i += sizeof(usize);
  }
  while (i < length && data[i] != value) i++;
  return i;
}

bool IsMarker(const u8* bytes) {
  for (u32 i = 0; i < kMarkerSize; i++)
    if (bytes[i] != MarkerByte(i)) return false;
  return true;
}

}  // namespace

ArchiveReader::ArchiveReader() : command(ownCommand) { Clear(); }

ArchiveReader::ArchiveReader(ReaderCommand& c) : command(c) { Clear(); }

ArchiveReader::~ArchiveReader() { WipeReaderCommand(&ownCommand); }

void ArchiveReader::Clear() {
  MemFill(&ownCommand, 0, sizeof(ownCommand));
  archiveStart = 0;
  blockStart = 0;
  followingBlock = 0;
  currentType = 0;
  MemFill(&mainBlock, 0, sizeof(mainBlock));
  mainBlock.type = kBlockMain;
  mainBlock.size = kMainBlockSize;
  MemFill(&fileBlock, 0, sizeof(fileBlock));
  MemFill(&serviceBlock, 0, sizeof(serviceBlock));
  MemFill(&endBlock, 0, sizeof(endBlock));
  isSolid = false;
  hasComment = false;
  encryptedHeaders = false;
  headerDamaged = false;
  endMissing = false;
  streamsSkipped = false;
  computedHeaderCrc = 0;
  MemFill(headerSalt, 0, sizeof(headerSalt));
  headersUnreadable = false;
  reportedBlock = -1;
}

bool ArchiveReader::OpenArchive(const char* path, const wchar16* widePath) {
  if (!OpenOrWarn(path, widePath)) return false;
  if (IdentifyArchive(false)) return true;
  ReportError(LoadMessage(kMsgNotArchive));
  CloseFile();
  return false;
}

bool ArchiveReader::IdentifyArchive(bool tolerateBadMain) {
  encryptedHeaders = false;
  endMissing = false;
  reportedBlock = -1;
  u8 first[kMarkerSize];
  if (ReadUpTo(*this, first, kMarkerSize) < kMarkerSize) return false;
  archiveStart = 0;
  if (!IsMarker(first)) {
    // A module image lies in front. The window holds the first bytes again,
    // so that window index and file offset agree, and then the rest of the
    // search range: a marker starting at kMarkerLatestStart still fits.
    static_assert(kMarkerSize + kMarkerLatestStart <= kMarkerSearchWindow, "window");
    u8* window = static_cast<u8*>(MemAlloc(kMarkerSearchWindow));
    if (!window) ReportMemoryError();
    MemCopy(window, first, kMarkerSize);
    const usize length = kMarkerSize + ReadUpTo(*this, window + kMarkerSize, kMarkerLatestStart);
    usize found = 0;
    for (usize i = FindByte(window, 1, length, MarkerByte(0)); length - i >= kMarkerSize;
         i = FindByte(window, i + 1, length, MarkerByte(0))) {
      if (IsMarker(window + i)) {
        found = i;
        break;
      }
    }
    MemFree(window);
    if (found == 0) return false;
    archiveStart = static_cast<u32>(found);
    SeekTo(archiveStart + kMarkerSize, kSeekStart);
  }

  if (ReadBlock() == 0) return false;
  if (currentType != kBlockMain) {
    // Nothing to go on with, tolerated or not.
    ReportError(LoadMessage(kMsgArchiveHeaderCorrupt));
    return false;
  }
  SeekNextBlock();
  if (computedHeaderCrc != mainBlock.checksum) {
    ReportError(LoadMessage(kMsgArchiveHeaderCorrupt));
    if (!tolerateBadMain) return false;
  }
  isSolid = mainBlock.flags & kMainSolid;
  hasComment = mainBlock.flags & kMainOldComment;
  encryptedHeaders = mainBlock.flags & kMainEncryptedHeaders;
  if (mainBlock.cryptVersion > kMaxCryptVersion) {
    SetExitCode(kExitWarning);
    return false;
  }

  // A comment is a "CMT" block among the service blocks right behind the
  // main block. With encrypted headers this is where the password is first
  // needed.
  {
    const i64 savedStart = blockStart;
    const i64 savedFollowing = followingBlock;
    PositionGuard guard(*this);
    while (ReadBlock() > 0 && currentType == kBlockService) {
      if (StrEqual(serviceBlock.oemName, kServiceComment) == 0) hasComment = true;
      SeekNextBlock();
    }
    blockStart = savedStart;
    followingBlock = savedFollowing;
  }
  return true;
}

int ArchiveReader::ReadBlock() {
  if (!IsOpen()) return 0;
  blockStart = Position();
  // Every block after the main block is encrypted.
  const bool encrypted =
      encryptedHeaders && blockStart >= archiveStart + kMarkerSize + kMainBlockSize;
  HeaderDecryptor* decryptor = nullptr;
  if (encrypted) {
    decryptor = g_headerDecryptor;
    if (decryptor == nullptr) {
      // No cipher in this build yet: nothing behind the main block can be
      // read.
      SetExitCode(kExitFatal);
      if (!headersUnreadable) ReportError(LoadMessage(kMsgNotArchive));
      headersUnreadable = true;
      return 0;
    }
    u32 salt = ReadUpTo(*this, headerSalt, kSaltSize);
    if (salt == 0) return EndOfChain();
    if (salt < kSaltSize) return HeaderFailed(true);
    // Without the password nothing behind the main block can be read, so a
    // declined or empty answer ends the run.
    if (command.headerPassword[0] == 0 &&
        !AskPassword(kPasswordForHeaders, name, command.headerPassword,
                     sizeof(command.headerPassword))) {
      CloseFile();
      FatalStop(kExitUserBreak);
    }
    decryptor->Key(command.headerPassword, headerSalt,
                   mainBlock.cryptVersion >= kCryptVersionNewDerivation);
  }

  HeaderBuffer header(*this, headerBytes, decryptor);
  header.Fill(kBlockHeaderSize);
  if (header.ReadFromFile() == 0 && !encrypted) return EndOfChain();
  BlockHeader common;
  if (ParseBlockHeader(header.Bytes(), header.Filled(), &common) != kBlockOk)
    return HeaderFailed(encrypted);
  const u32 wanted = HeaderReadSize(common);  // at least 7, as size is
  header.Fill(wanted - kBlockHeaderSize);
  if (header.Filled() < wanted) return HeaderFailed(encrypted);

  // size is at least 7, so followingBlock always lies beyond blockStart.
  followingBlock = blockStart + common.size;
  const u8* bytes = header.Bytes();
  const u32 filled = header.Filled();
  FileBlock* item = nullptr;
  BlockStatus status;
  u64 dataArea = 0;
  switch (common.type) {
    case kBlockMain:
      status = ParseMainBlock(bytes, filled, &mainBlock);
      break;
    case kBlockFile:
    case kBlockService:
      item = common.type == kBlockFile ? &fileBlock : &serviceBlock;
      status = ParseFileBlock(bytes, filled, item);
      dataArea = item->packedSize64;
      break;
    case kBlockEnd:
      status = ParseEndBlock(bytes, filled, &endBlock);
      break;
    default: {
      OtherBlock other;
      status = ParseOtherBlock(bytes, filled, &other);
      dataArea = other.dataSize;
      break;
    }
  }
  if (status != kBlockOk) return HeaderFailed(encrypted);
  // Stored in front of and behind an encrypted header: its salt and the
  // spare bytes of its last cipher block.
  const u64 envelope = encrypted ? kSaltSize + (header.Length() - filled) : 0;
  // A data area no file offset can reach is as damaged as a bad size.
  if (dataArea > static_cast<u64>(kLargestOffset - followingBlock) - envelope)
    return HeaderFailed(encrypted);
  followingBlock += static_cast<i64>(dataArea + envelope);
  computedHeaderCrc = HeaderChecksum(bytes, filled);
  currentType = common.type;

  if (encrypted) {
    // A wrong password shows here; it is reported once, as such, and not
    // also as a damaged file header.
    const bool zeroTolerated =
        common.type == kBlockEnd && (common.flags & kEndZeroTolerant) && ZerosBeforePosition();
    if (common.checksum != computedHeaderCrc && !zeroTolerated) return HeaderFailed(true);
  } else if (item == nullptr && common.checksum != computedHeaderCrc &&
             blockStart != archiveStart + kMarkerSize) {
    return HeaderFailed(false);
  }
  if (item != nullptr && !item->checksumOk) {
    // The block is still used. A service block's name now carries the
    // damage mark, so that no search finds it by name: its data is lost.
    headerDamaged = true;
    SetExitCode(item == &fileBlock ? kExitWarning : kExitDamaged);
    if (FirstReport())
      ReportError(LoadMessage(kMsgFileHeaderCorrupt), OemToCharStatic(item->oemName));
  }
  return static_cast<int>(filled);
}

int ArchiveReader::EndOfChain() {
  endMissing = true;
  const i64 length = TotalLength();
  if (blockStart > length || followingBlock > length) {
    SetExitCode(kExitWarning);
    if (FirstReport()) ReportError(LoadMessage(kMsgUnexpectedEnd));
  }
  return 0;
}

int ArchiveReader::HeaderFailed(bool encrypted) {
  headerDamaged = true;
  SetExitCode(kExitDamaged);
  if (encrypted) {
    ReportError(LoadMessage(kMsgEncryptedCrc), name);
    CloseFile();
    return 0;
  }
  if (FirstReport()) ReportError(LoadMessage(kMsgFileHeaderCorrupt), "???");
  return 0;
}

bool ArchiveReader::FirstReport() {
  const bool first = blockStart != reportedBlock;
  reportedBlock = blockStart;
  return first;
}

void ArchiveReader::CheckEndBlockFollows() {
  if (endMissing) return;
  SeekTo(followingBlock, kSeekStart);
  if (ReadBlock() == 0 ? endMissing : currentType != kBlockEnd) ReportEndMissing();
}

void ArchiveReader::ReportEndMissing() {
  ReportError(LoadMessage(kMsgNoEndBlock));
  SetExitCode(kExitWarning);
}

bool ArchiveReader::ZerosBeforePosition() {
  PositionGuard guard(*this);
  const i64 here = Position();
  if (here < kBlockHeaderSize) return false;
  SeekTo(here - kBlockHeaderSize, kSeekStart);
  u8 before[kBlockHeaderSize];
  if (ReadUpTo(*this, before, kBlockHeaderSize) < kBlockHeaderSize) return false;
  for (u8 b : before)
    if (b != 0) return false;
  return true;
}

void ArchiveReader::SeekNextBlock() {
  if (!IsOpen()) return;
  // Beyond the end, some systems refuse the seek; the end of the file tells
  // the next ReadBlock the same.
  const i64 length = TotalLength();
  SeekTo(followingBlock < length ? followingBlock : length, kSeekStart);
}

int ArchiveReader::FindBlockOfType(int type) {
  for (int count = 1;; count++) {
    int n = ReadBlock();
    if (n == 0) return 0;
    if (type != kBlockEnd && currentType == kBlockEnd) return 0;
    if (count % kBlocksPerIdleStep == 0) IdleStep();
    if (currentType == type) return n;
    SeekNextBlock();
  }
}

int ArchiveReader::FindServiceBlock(const char* serviceName) {
  for (;;) {
    int n = ReadBlock();
    if (n == 0 || currentType == kBlockEnd) return 0;
    if (currentType == kBlockService && StrEqual(serviceBlock.oemName, serviceName) == 0) return n;
    SeekNextBlock();
  }
}

bool ArchiveReader::NextVolume(VolumeIO* io, char operation) {
  (void)operation;
  if (!IsOpen()) return false;
  const int type = currentType;
  const FileBlock& part = type == kBlockService ? serviceBlock : fileBlock;
  const bool split =
      (type == kBlockFile || type == kBlockService) && (part.flags & kFileContinuesInNext);
  if (io && split && part.decoderVersion >= kDecoderVersionPartCrc &&
      part.contentCrc != kNoPartCrc && ~part.contentCrc != io->partCrc)
    ReportError(LoadMessage(kMsgPackedCrcFailed), OemToCharStatic(part.oemName));

  const i64 position = Position();
  if (split) CheckEndBlockFollows();
  CloseFile();
  // A failed open leaves the stored names alone, so these stay the names of
  // the volume just closed.
  char previous[kPathCapacity];
  wchar16 previousWide[kPathCapacity];
  StrCopy(previous, name);
  WideCopy(previousWide, wideName);

  const bool newNumbering = mainBlock.flags & kMainNewNumbering;
  char candidate[kPathCapacity];
  StrCopy(candidate, previous);
  bool opened = false;
  if (AdvanceVolumeName(candidate, !newNumbering)) {
    for (bool first = true;; first = false) {
      if (OpenExisting(candidate, nullptr)) {
        opened = true;
        break;
      }
      // Sets named in the new scheme may still have old-style volumes.
      if (first && newNumbering) {
        char oldStyle[kPathCapacity];
        StrCopy(oldStyle, previous);
        if (AdvanceVolumeName(oldStyle, true) && OpenExisting(oldStyle, nullptr)) {
          opened = true;
          break;
        }
      }
      if (!AskNextVolume(candidate, sizeof(candidate))) break;
      candidate[sizeof(candidate) - 1] = 0;
    }
  }
  if (!opened) {
    ReportError(LoadMessage(kMsgVolumeAbsent));
    if (OpenOrWarn(previous, previousWide[0] ? previousWide : nullptr))
      SeekTo(position, kSeekStart);
    return false;
  }

  if (!IdentifyArchive(true)) {
    ReportError(LoadMessage(kMsgNotArchive));
    FatalStop(kExitFatal);
  }
  LogInfo(LoadMessage(kMsgExtractingFrom), NamePart(name));

  const int n = split ? FindBlockOfType(type) : ReadBlock();
  if (n > 0 && currentType == kBlockFile) {
    ApplyExtractionAttributes(&fileBlock);
    SeekTo(followingBlock - static_cast<i64>(fileBlock.packedSize64), kSeekStart);
  }
  if (io) {
    if (type == kBlockEnd) {
      io->continuesInNextVolume = false;
    } else {
      // No continuation found: the item simply ends here.
      const FileBlock* next = nullptr;
      if (n > 0 && currentType == kBlockFile) next = &fileBlock;
      if (n > 0 && currentType == kBlockService) next = &serviceBlock;
      io->continuesInNextVolume = next && (next->flags & kFileContinuesInNext);
      io->packedLeft = next ? static_cast<i64>(next->packedSize64) : 0;
    }
    io->volumeLength = TotalLength();
    io->packedReadInPart = 0;
    io->partCrc = 0xFFFFFFFF;
  }
  return true;
}
