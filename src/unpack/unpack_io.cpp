/*
 * Carries packed bytes from the archive to a decoder or the stored copy, and unpacked bytes on to
 * file or memory. ReadPacked takes bytes through ReadArchive, which serves them from the
 * read-ahead buffer, then adds them to the packed CRC, crosses to the next volume when a part is
 * used up, and last decrypts the gathered bytes in place. The read-ahead hangs on packedLeft:
 * ReadArchive stores the value ReadPacked is about to leave there, and a different value on the
 * next call voids the buffered bytes.
 */
#include "unpack/unpack_io.h"

#include "crypto/crc32.h"
#include "platform/memory.h"
#include "ui/report.h"
#include "ui/ui.h"

DataDecryptorFactory g_dataDecryptorFactory = nullptr;

namespace {
// Versions 29 to 35 set neither flag in the call to Key.
constexpr int kVersionNewDerivation = 36;
constexpr int kVersionOldDerivationBelow = 29;
// Keeps ReadBytes's count below 2^31 and whole cipher blocks whole.
constexpr u32 kLargestRead = 0x7FFFFFF0;

i32 ReadPackedInto(void* io, u8* buffer, u32 count) {
  return static_cast<UnpackIO*>(io)->ReadPacked(buffer, count);
}
}  // namespace

// The source holds a bare pointer to this object, so it must not be used after the object is gone.
ByteSource UnpackIO::PackedInput() { return ByteSource{&ReadPackedInto, this}; }

UnpackIO::UnpackIO() : archive(nullptr), outputFile(nullptr), decryptor(nullptr) {
  // One block: the copy buffer, then the read-ahead buffer.
  copyBuffer = static_cast<u8*>(MemAlloc(kCopyBufferSize + kReadAheadSize));
  if (!copyBuffer) ReportMemoryError();
  ahead = copyBuffer + kCopyBufferSize;
  if (g_dataDecryptorFactory) {
    decryptor = g_dataDecryptorFactory();
    if (!decryptor) ReportMemoryError();
  }
  Reset();
}

UnpackIO::~UnpackIO() {
  if (decryptor) decryptor->Destroy();
  // Frees the read-ahead buffer too, since ahead points into the same block.
  MemFree(copyBuffer);
}

void UnpackIO::DropReadAhead() {
  aheadPos = aheadEnd = 0;
  aheadArchive = nullptr;
}

i32 UnpackIO::ReadArchive(u8* buffer, u32 count) {
  // The low halves suffice: the bytes of another item would have to match
  // both to 4 GiB.
  if (aheadArchive != archive || aheadCloseCount != archive->closeCount ||
      aheadBlockStart != static_cast<u32>(archive->blockStart) ||
      aheadPackedLeft != static_cast<u32>(packedLeft))
    aheadPos = aheadEnd = 0;
  // ReadPacked's count is within packedLeft, so neither the reads nor the
  // bytes handed out go past the item.
  u32 done = 0;
  while (done < count) {
    if (aheadPos == aheadEnd) {
      // ReadPacked lowers packedLeft only after this call, so what was handed out here is taken
      // off by hand. With 300000 left and as many asked for, the first read is 262144 bytes and
      // the second 37856.
      const i64 left = packedLeft - done;
      const i32 n = archive->ReadBytes(
          ahead, left < kReadAheadSize ? static_cast<u32>(left) : kReadAheadSize);
      if (n <= 0) {
        // An error or end met after some bytes were gathered shows as a short count; a bare n is
        // returned only when there is nothing to hand over.
        if (done == 0) return n;
        break;
      }
      aheadPos = 0;
      aheadEnd = static_cast<u32>(n);
    }
    u32 take = aheadEnd - aheadPos;
    if (take > count - done) take = count - done;
    MemCopy(buffer + done, ahead + aheadPos, take);
    aheadPos += take;
    done += take;
  }
  aheadArchive = archive;
  aheadCloseCount = archive->closeCount;
  aheadBlockStart = static_cast<u32>(archive->blockStart);
  // ReadPacked subtracts the same count next: with 100 left and 30 handed out, 70 is stored here
  // and found there on the following call.
  aheadPackedLeft = static_cast<u32>(packedLeft) - done;
  return static_cast<i32>(done);
}

void UnpackIO::Reset() {
  packedLeft = 0;
  packedReadInPart = 0;
  volumeLength = 0;
  partCrc = 0xFFFFFFFF;
  continuesInNextVolume = false;
  blockOverride = nullptr;
  volumeChangeFailed = false;
  commandLetter = 0;
  progressEnabled = true;
  skipWrite = false;
  noChecksum = false;
  memoryOutput = false;
  memCursor = nullptr;
  memLeft = 0;
  outputCrc = 0xFFFFFFFF;
  decryptVersion = 0;
  cipherMissing = false;
  DropReadAhead();
}

void UnpackIO::AttachFiles(ArchiveReader* a, DiskFile* output) {
  if (a) archive = a;
  if (output) outputFile = output;
}

bool UnpackIO::SetDecryption(const char* password, int unpackVersion, const u8* salt) {
  cipherMissing = false;
  decryptVersion = password && password[0] ? unpackVersion : 0;
  if (decryptVersion == 0) return true;
  if (!decryptor) {
    cipherMissing = true;
    return false;
  }
  decryptor->Key(password, salt, unpackVersion >= kVersionNewDerivation,
                 unpackVersion < kVersionOldDerivationBelow);
  return true;
}

void UnpackIO::SetMemoryOutput(u8* buffer, u32 size) {
  memoryOutput = true;
  memCursor = buffer;
  memLeft = size;
}

i32 UnpackIO::ReadPacked(u8* buffer, u32 count) {
  if (cipherMissing) return -1;
  if (count > kLargestRead) count = kLargestRead;
  // Whole blocks only, so that rounding the result up never reaches past
  // what the caller gave.
  if (decryptVersion != 0) count &= ~(kDataCipherBlock - 1);
  // With decryption on, a count of 100 is 96 by now and one below 16 is 0, which skips the loop
  // and returns 0 just as the end of the data does.
  i32 total = 0;
  i32 last = 0;
  u8* fill = buffer;
  while (count > 0) {
    if (!archive || !archive->IsOpen()) return -1;
    // Compared in 64 bits before narrowing, so a part of 5 GiB yields count and not the low half
    // of its size.
    const u32 n = packedLeft <= 0                        ? 0
                  : packedLeft < static_cast<i64>(count) ? static_cast<u32>(packedLeft)
                                                         : count;
    last = n == 0 ? 0 : ReadArchive(fill, n);
    if (last < 0) break;
    const FileBlock& governing = blockOverride ? *blockOverride : archive->fileBlock;
    // Taken over the bytes as stored, before decryption.
    if (governing.flags & kFileContinuesInNext) partCrc = Crc32Update(partCrc, fill, last);
    packedReadInPart += last;
    total += last;
    fill += last;
    count -= static_cast<u32>(last);
    packedLeft -= last;
    // The crossing is made as soon as a part is used up, even if count is already met. The next
    // pass reads packedLeft again, so it relies on NextVolume having set it for the new part.
    if (packedLeft != 0 || !continuesInNextVolume) break;
    DropReadAhead();
    if (!archive->NextVolume(this, commandLetter)) {
      volumeChangeFailed = true;
      return -1;
    }
    // Only reading on after a crossing; a short read ends the call.
  }
  // archive is tested again because a count of 0 never reaches the check inside the loop.
  if (progressEnabled && archive)
    ReportProgress(volumeLength, archive->blockStart + packedReadInPart);
  // A read error after a crossing fails the whole call, although the earlier part's bytes are
  // already off packedLeft.
  i32 result = last < 0 ? -1 : total;
  if (result > 0 && decryptVersion != 0) {
    // Decrypting waits until the call's bytes are all together, so a cipher block split between
    // two volumes is handled in one piece. A result of 20 is decrypted as 32 bytes.
    const u32 whole = (static_cast<u32>(result) + kDataCipherBlock - 1) & ~(kDataCipherBlock - 1);
    decryptor->DecryptInPlace(buffer, whole);
  }
  IdleStep();
  return result;
}

void UnpackIO::WriteUnpacked(const u8* data, u32 size) {
  if (memoryOutput) {
    // A dropped piece moves nothing, so a later one may still fit: with 10 bytes left, 12 are
    // dropped and a following 8 are stored.
    if (size <= memLeft && size > 0) {
      MemCopy(memCursor, data, size);
      memCursor += size;
      memLeft -= size;
    }
  } else if (!skipWrite && outputFile) {
    outputFile->WriteBytes(data, size);
  }
  if (!noChecksum) outputCrc = Crc32Update(outputCrc, data, size);
  IdleStep();
}

void UnpackIO::CopyStored(i64 destinationSize) {
  for (;;) {
    const i32 r = ReadPacked(copyBuffer, kCopyBufferSize);
    if (r <= 0) return;
    u32 n = static_cast<u32>(r);
    // n is cut first, so the limit stops at 0 and never turns negative, which would mean no limit.
    // With 20 to write and 32 read, 20 are written, and later reads write 0 bytes.
    if (destinationSize >= 0) {
      if (static_cast<i64>(n) > destinationSize) n = static_cast<u32>(destinationSize);
      destinationSize -= n;
    }
    WriteUnpacked(copyBuffer, n);
  }
}
