#include "extract/service_data.h"

#include "archive/format.h"
#include "crypto/crc32.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "unpack/lz_decoder.h"
#include "unpack/unpack_io.h"

namespace {

// Ids without text in the message table: the failures set their codes and
// show nothing.
constexpr int kMsgServiceHeaderCrc = 1135;
constexpr int kMsgServiceUnknownMethod = 1136;
constexpr int kMsgServiceDataCrc = 1137;

constexpr u8 kServiceDecoderVersionMax = 36;
// An ANSI character of one UTF-16 unit takes at most this many bytes.
constexpr u32 kAnsiBytesPerUnit = 4;

// The UTF-16LE text in bytes, as ANSI, cut at its first zero byte. An odd
// last byte is dropped; a failed conversion leaves nothing.
void Utf16CommentToAnsi(ByteArray& bytes) {
  const u32 units = bytes.count / 2;
  WideArray wide(units + 1);
  for (u32 i = 0; i < units; i++)
    wide[i] = static_cast<wchar16>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  wide[units] = 0;
  ByteArray ansi;
  const u32 capacity = units * kAnsiBytesPerUnit + 1;
  ansi.Resize(capacity);
  char* text = reinterpret_cast<char*>(ansi.items);
  bytes.Resize(0);
  if (!WideToAnsi(wide.items, text, static_cast<int>(capacity))) return;
  const u32 length = static_cast<u32>(StrLen(text));
  bytes.Resize(length);
  if (length > 0) MemCopy(bytes.items, text, length);
}

}  // namespace

bool UnpackServiceData(ArchiveReader& reader, ByteArray* memOut, DiskFile* file) {
  FileBlock& block = reader.serviceBlock;
  if (reader.computedHeaderCrc != block.checksum) {
    ReportWithExitCode(kMsgServiceHeaderCrc, nullptr, kExitDamaged);
    return false;
  }
  if (block.packMethod < kPackStored || block.packMethod > kPackServiceLast ||
      block.decoderVersion > kServiceDecoderVersionMax) {
    ReportError(LoadMessage(kMsgServiceUnknownMethod));
    return false;
  }
  const bool split = block.flags & kFileContinuesInNext;
  if (block.packedSize == 0 && !split) return true;
  if (!file && (!memOut || block.unpackedSize > kServiceMemoryLimit)) {
    SetExitCode(kExitDamaged);
    return false;
  }
  UnpackIO io;
  if (!file) {
    memOut->Resize(block.unpackedSize);
    io.SetMemoryOutput(memOut->items, block.unpackedSize);
  }
  if (block.flags & kFileEncrypted) {
    const char* password = reader.command.headerPassword;
    // Without a password, or without a cipher in this build, the data
    // cannot be read; either way silently.
    if (password[0] == 0) return false;
    if (!io.SetDecryption(password, block.decoderVersion,
                          (block.flags & kFileHasSalt) ? block.keySalt : nullptr))
      return false;
  }
  io.packedLeft = block.packedSize;
  io.progressEnabled = false;
  io.AttachFiles(&reader, file);
  io.continuesInNextVolume = split;
  io.volumeLength = reader.TotalLength();
  // The block the reader updates as it crosses volumes: the packed CRC of
  // each part and the final check below follow the part being read.
  io.blockOverride = &block;
  if (block.packMethod == kPackStored) {
    io.CopyStored(block.unpackedSize);
  } else {
    // A decoder of its own: service data share no state with the files.
    LzDecoder* decoder = NewObject<LzDecoder>(&io);
    if (!decoder) ReportMemoryError();
    decoder->SetItemSize(block.unpackedSize);
    decoder->DecodeItem(block.decoderVersion, false);
    FreeObject(decoder);
  }

  // Bytes never written are not handed out.
  if (!file) memOut->Resize(block.unpackedSize - io.memLeft);
  if (~io.outputCrc != block.contentCrc) {
    ReportWithExitCode(kMsgServiceDataCrc, block.oemName, kExitDamaged);
    if (memOut) memOut->Resize(0);
    return false;
  }
  return true;
}

bool ReadCommentBlock(ArchiveReader& reader, ByteArray& out) {
  if (!reader.hasComment) return false;
  const i64 savedStart = reader.blockStart;
  const i64 savedFollowing = reader.followingBlock;
  PositionGuard guard(reader);
  bool found = false;
  if (reader.mainBlock.flags & kMainOldComment) {
    // The old comment block is passed over: its text is not decoded.
    reader.SeekTo(reader.archiveStart + kOldCommentStart, kSeekStart);
    reader.ReadBlock();
  } else {
    reader.SeekTo(reader.archiveStart + kMarkerSize + reader.mainBlock.size, kSeekStart);
    if (reader.FindServiceBlock(kServiceComment) > 0 && UnpackServiceData(reader, &out, nullptr)) {
      if (reader.serviceBlock.attributes & kCommentUtf16) Utf16CommentToAnsi(out);
      found = out.count > 0;
    }
  }
  reader.blockStart = savedStart;
  reader.followingBlock = savedFollowing;
  return found;
}

bool ReadArchiveComment(const char* path, const wchar16* widePath, char** text, u32* length) {
  *text = nullptr;
  *length = 0;
  ResetErrors();
  BuildCrc32Table();
  ArchiveReader* reader = NewObject<ArchiveReader>();
  if (!reader) ReportMemoryError();
  ByteArray comment;
  if (reader->OpenArchive(path, widePath) && ReadCommentBlock(*reader, comment)) {
    char* copy = static_cast<char*>(MemAlloc(comment.count + 1));
    if (!copy) ReportMemoryError();
    MemCopy(copy, comment.items, comment.count);
    copy[comment.count] = 0;
    *text = copy;
    *length = comment.count;
  }
  FreeObject(reader);
  return *text != nullptr;
}
