/*
 * Turns the raw header bytes of archive blocks into structures held in memory. Each block parser
 * clears its structure, goes through one shared check of the common header and byte count, then
 * reads its own fields once they are known to fit in the stored header size. The file parser does
 * the most: it walks a variable layout with a moving offset and calls on the name decoders, the
 * extended time parser and the header checksum. Results travel back through a status and the
 * filled structure, and nothing is kept between calls. The attribute rule for extraction is a
 * separate step, meant for a block that has already been parsed.
 */
#include "archive/blocks.h"

#include "crypto/crc32.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/strings.h"

namespace {

// Little-endian, byte by byte: header fields have no alignment.
u16 Get16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
u32 Get32(const u8* p) {
  // Each byte is widened before it is shifted: as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

// The common header, and the bytes the reader reads for it must be present.
BlockStatus BeginBlock(const u8* bytes, usize length, BlockHeader* header) {
  BlockStatus status = ParseBlockHeader(bytes, length, header);
  if (status != kBlockOk) return status;
  // HeaderReadSize needs the type, flags and size, so it can be asked only after the common header
  // has parsed. Once this passes, a parser may compare its fields with the header size alone.
  return length < HeaderReadSize(*header) ? kBlockTruncated : kBlockOk;
}

// Fills oemName and unicodeName from the kept name bytes (at most 4,095).
void DecodeNames(const u8* name, u32 kept, bool service, FileBlock* block) {
  // Index of the first zero byte, or kept when there is none. It ends the narrow name and also
  // tells the two Unicode forms apart below.
  u32 zero = 0;
  while (zero < kept && name[zero] != 0) zero++;
  u32 narrow = zero < kNameCapacity - 1 ? zero : kNameCapacity - 1;
  MemCopy(block->oemName, name, narrow);
  block->oemName[narrow] = 0;
  block->unicodeName[0] = 0;
  // Service names stay narrow and keep their slashes; unicodeName has already been terminated as
  // empty.
  if (service) return;

  if (block->flags & kFileUnicodeName) {
    if (zero == kept) {
      // No zero byte: the whole field is UTF-8, and the narrow name is made
      // from it through the ANSI code page.
      DecodeUtf8Name(name, kept, block->unicodeName, kUtf8NameCapacity);
      char ansi[kNameCapacity];
      if (!WideToAnsi(block->unicodeName, ansi, static_cast<int>(sizeof(ansi))))
        ansi[sizeof(ansi) - 1] = 0;
      CharToOemText(ansi, block->oemName);
    } else {
      // The compact form starts right behind the zero byte. With 6 kept bytes and the zero at
      // index 2, the narrow part is 2 bytes long and the encoded part is the 3 bytes from index 3.
      DecodeUnicodeName(name, zero, name + zero + 1, kept - zero - 1, block->unicodeName,
                        kNameCapacity);
    }
    // A name that decoded to nothing loses its flag, so the flag can be relied on to mean that
    // unicodeName is filled. The caller's layout decisions use its own copy of the flags.
    if (block->unicodeName[0] == 0) block->flags &= static_cast<u16>(~kFileUnicodeName);
  }

  // Double-byte stepping, so that a trail byte is never taken for "/".
  for (char* p = block->oemName; *p; p = NextChar(p))
    if (*p == '/') *p = '\\';
  for (wchar16* p = block->unicodeName; *p; p++)
    if (*p == u'/') *p = u'\\';
}

// Reads a 16-bit mode word holding four bits per time, then the bytes of each time marked present.
// *pos must not lie beyond end, and moves only on success; times completed before a failure stay
// in the block.
BlockStatus ParseExtendedTime(const u8* bytes, u32 end, u32* pos, FileBlock* block) {
  u32 at = *pos;
  if (end - at < 2) return kBlockExtTimeBeyondSize;
  u16 mode = Get16(bytes + at);
  at += 2;
  TimeRecord* times[kExtTimeGroups] = {&block->modTime, &block->createTime, &block->accessTime,
                                       &block->archiveTime};
  for (int i = 0; i < kExtTimeGroups; i++) {
    // The first group sits in the top four bits: the shifts are 12, 8, 4 and 0 for modification,
    // creation, access and archive time.
    u32 group = (mode >> (12 - 4 * i)) & 0xF;
    if (!(group & kExtTimeGroupPresent)) continue;
    u32 stamp = block->dosTime;
    // The modification time reuses the stamp from the fixed part, so only the other three bring
    // four stamp bytes of their own.
    if (i > 0) {
      if (end - at < 4) return kBlockExtTimeBeyondSize;
      stamp = Get32(bytes + at);
      at += 4;
    }
    TimeRecord time;
    TimeFromDosStamp(&time, stamp);
    // DOS seconds are even, so the added second stays within the minute.
    if (group & kExtTimePlusSecond) time.second++;
    u32 count = group & kExtTimeCountMask;
    if (end - at < count) return kBlockExtTimeBeyondSize;
    // The bytes are the high end of the fraction: the last one read lands at bit 8 *
    // (kExtTimeFractionBytes - 1) whatever the count, and low bytes that were left out stay zero.
    for (u32 j = 0; j < count; j++)
      time.remainder |= static_cast<u32>(bytes[at + j])
                        << (8 * (j + kExtTimeFractionBytes - count));
    at += count;
    *times[i] = time;
  }
  *pos = at;
  return kBlockOk;
}

}  // namespace

u16 HeaderChecksum(const u8* bytes, usize end) {
  u32 crc = 0xFFFFFFFF;
  // The sum starts behind the checksum field, which cannot cover itself. The guard also keeps the
  // unsigned subtraction from wrapping.
  if (end > kChecksumStart) crc = Crc32Update(crc, bytes + kChecksumStart, end - kChecksumStart);
  return static_cast<u16>(~crc);
}

BlockStatus ParseBlockHeader(const u8* bytes, usize length, BlockHeader* header) {
  if (length < kBlockHeaderSize) return kBlockIncomplete;
  header->checksum = Get16(bytes + kHeaderChecksumOffset);
  header->type = bytes[kHeaderTypeOffset];
  header->flags = Get16(bytes + kHeaderFlagsOffset);
  header->size = Get16(bytes + kHeaderSizeOffset);
  return header->size < kBlockHeaderSize ? kBlockSizeBelowMinimum : kBlockOk;
}

u32 HeaderReadSize(const BlockHeader& header) {
  u32 read = header.size;
  if (header.type == kBlockMain && (header.flags & kMainOldComment))
    read = (header.flags & kMainHasCryptVersion) ? kMainBlockSizeWithCrypt : kMainBlockSize;
  else if (header.type == kBlockOldComment)
    read = kOldCommentReadSize;
  // A main block flagged with an old comment but only 9 bytes in size gives 9 here, not 13, and
  // ParseMainBlock then refuses it as too small for its fields.
  return read < header.size ? read : header.size;
}

BlockStatus ParseMainBlock(const u8* bytes, usize length, MainBlock* block) {
  MemFill(block, 0, sizeof(*block));
  BlockStatus status = BeginBlock(bytes, length, block);
  if (status != kBlockOk) return status;
  bool hasCrypt = block->flags & kMainHasCryptVersion;
  if (HeaderReadSize(*block) < (hasCrypt ? kMainBlockSizeWithCrypt : kMainBlockSize))
    return kBlockFieldsBeyondSize;
  block->extraWord = Get16(bytes + kMainExtraWordOffset);
  block->extraDword = Get32(bytes + kMainExtraDwordOffset);
  if (hasCrypt) block->cryptVersion = bytes[kMainCryptVersionOffset];
  return kBlockOk;
}

// Walks the header in stored order: fixed part, optional high size halves, name, service data,
// salt, extended time. pos never passes end, so every "end - pos" is the true number of bytes left
// and cannot wrap.
BlockStatus ParseFileBlock(const u8* bytes, usize length, FileBlock* block) {
  MemFill(block, 0, sizeof(*block));
  BlockStatus status = BeginBlock(bytes, length, block);
  if (status != kBlockOk) return status;
  const u16 flags = block->flags;  // the layout follows the stored flags
  const bool service = block->type == kBlockService;
  const u32 end = block->size;

  const u32 fixed = (flags & kFileLargeSizes) ? kFileFixedSizeLarge : kFileFixedSize;
  if (end < fixed) return kBlockFieldsBeyondSize;
  block->packedSize = Get32(bytes + kFilePackedSizeOffset);
  block->unpackedSize = Get32(bytes + kFileUnpackedSizeOffset);
  block->hostSystem = bytes[kFileHostSystemOffset];
  block->contentCrc = Get32(bytes + kFileContentCrcOffset);
  block->dosTime = Get32(bytes + kFileDosTimeOffset);
  block->decoderVersion = bytes[kFileDecoderVersionOffset];
  block->packMethod = bytes[kFilePackMethodOffset];
  block->nameLength = Get16(bytes + kFileNameLengthOffset);
  block->attributes = Get32(bytes + kFileAttributesOffset);
  // Without high halves, the low value kUnrecordedSize marks an unknown size. It is turned into a
  // low half of 0 with a special high half, which must happen before the 64-bit sizes are joined
  // below.
  if (flags & kFileLargeSizes) {
    block->packedSizeHigh = Get32(bytes + kFilePackedSizeHighOffset);
    block->unpackedSizeHigh = Get32(bytes + kFileUnpackedSizeHighOffset);
  } else if (block->unpackedSize == kUnrecordedSize) {
    block->unpackedSize = 0;
    block->unpackedSizeHigh = kUnrecordedSizeHigh;
  }
  block->packedSize64 = static_cast<u64>(block->packedSizeHigh) << 32 | block->packedSize;
  block->unpackedSize64 = static_cast<u64>(block->unpackedSizeHigh) << 32 | block->unpackedSize;

  u32 pos = fixed;
  if (block->nameLength > end - pos) return kBlockNameBeyondSize;
  // Only the bytes to decode are capped. pos still moves by the full nameLength, or the fields
  // behind an overlong name would be read from the wrong place.
  u32 kept = block->nameLength < kNameBytesMax ? block->nameLength : kNameBytesMax;
  DecodeNames(bytes + pos, kept, service, block);
  pos += block->nameLength;

  if (service) {
    // The count is reckoned from the short fixed part whatever the flags: a
    // service block with the high size fields or the extended time field has
    // its fields overlap, and comes out as too small for them.
    i32 count = static_cast<i32>(end) - block->nameLength - static_cast<i32>(kFileFixedSize);
    if (flags & kFileHasSalt) count -= static_cast<i32>(kSaltSize);
    // What the name and salt leave over is service data. A size of kFileFixedSize + 23 with a
    // 3-byte name gives 20 bytes, less kSaltSize when salted. The count is signed because it can
    // fall below zero, which means no data.
    if (count > 0) {
      if (static_cast<u32>(count) > end - pos) return kBlockFieldsBeyondSize;
      block->serviceDataOffset = static_cast<u16>(pos);
      block->serviceDataSize = static_cast<u16>(count);
      pos += static_cast<u32>(count);
    }
  }
  if (flags & kFileHasSalt) {
    if (end - pos < kSaltSize) return kBlockFieldsBeyondSize;
    MemCopy(block->keySalt, bytes + pos, kSaltSize);
    pos += kSaltSize;
  }
  // Set first as the default; the extended time field replaces it only when its first group is
  // present.
  TimeFromDosStamp(&block->modTime, block->dosTime);
  if (flags & kFileExtendedTime) {
    status = ParseExtendedTime(bytes, end, &pos, block);
    if (status != kBlockOk) return status;
  }
  block->describedEnd = static_cast<u16>(pos);

  if (!service) {
    // This must come before the host rule: it tests the stored directory attribute, which the next
    // step may overwrite, and sets the flag bits that IsDirectory reads there.
    if (block->decoderVersion < kDecoderVersionDirectoryBits &&
        (block->attributes & kAttrDirectory))
      block->flags |= kFileDirectoryMask;
    if (block->hostSystem >= kHostAttributesReplacedOnRead)
      block->attributes = IsDirectory(*block) ? kAttrDirectory : kAttrArchive;
  }

  u32 checked = (flags & kFilePartialChecksum) ? pos : end;
  // A mismatch does not change the status: the caller has to look at checksumOk.
  block->checksumOk = HeaderChecksum(bytes, checked) == block->checksum;
  if (service && !block->checksumOk) {
    usize n = StrLen(block->oemName);
    for (const char* s = kServiceDamagedSuffix; *s && n < kNameCapacity - 1; s++)
      block->oemName[n++] = *s;
    block->oemName[n] = 0;
  }
  return kBlockOk;
}

BlockStatus ParseEndBlock(const u8* bytes, usize length, EndBlock* block) {
  MemFill(block, 0, sizeof(*block));
  BlockStatus status = BeginBlock(bytes, length, block);
  if (status != kBlockOk) return status;
  u32 pos = kEndFieldsOffset;
  if (block->flags & kEndArchiveCrc) {
    if (block->size < pos + 4) return kBlockFieldsBeyondSize;
    block->archiveCrc = Get32(bytes + pos);
    pos += 4;
  }
  // The index has no fixed place: it follows the archive CRC when that is present and otherwise
  // takes its position.
  if (block->flags & kEndVolumeIndex) {
    if (block->size < pos + 2) return kBlockFieldsBeyondSize;
    block->volumeIndex = Get16(bytes + pos);
  }
  return kBlockOk;
}

BlockStatus ParseOtherBlock(const u8* bytes, usize length, OtherBlock* block) {
  MemFill(block, 0, sizeof(*block));
  BlockStatus status = BeginBlock(bytes, length, block);
  if (status != kBlockOk) return status;
  if (block->flags & kBlockHasData) {
    // Measured against the bytes actually read, not the size, since an old comment block is read
    // only in part.
    if (HeaderReadSize(*block) < kOtherWithDataSize) return kBlockFieldsBeyondSize;
    block->dataSize = Get32(bytes + kOtherDataSizeOffset);
  }
  return kBlockOk;
}

void ApplyExtractionAttributes(FileBlock* block) {
  // The outcome depends on the directory flags and not on the old attributes, so applying the rule
  // twice changes nothing.
  if (block->hostSystem > kHostLastWithAttributes)
    block->attributes = IsDirectory(*block) ? kAttrDirectory : kAttrArchive;
}

bool IsVolumeLabel(const FileBlock& block) {
  return block.hostSystem <= kHostLastWithAttributes && (block.attributes & kAttrVolumeLabel);
}

// The first encoded byte is a high byte shared by many units; then come flag bytes, each holding
// four 2-bit codes, top bits first. For 04 50 1F 20, flag byte 0x50 holds codes 1, 1, 0, 0, so 1F
// and 20 become 0x041F and 0x0420, and the input ends there.
void DecodeUnicodeName(const u8* narrow, usize narrowLength, const u8* encoded, usize encodedLength,
                       wchar16* out, usize capacity) {
  usize q = 0;
  if (encodedLength > 0) {
    const u32 high = static_cast<u32>(encoded[0]) << 8;
    usize p = 1;
    u32 flagByte = 0;
    int flagBits = 0;
    auto narrowAt = [&](usize i) -> u32 { return i < narrowLength ? narrow[i] : 0; };
    // Every read is checked against the end of the encoded bytes: a name cut
    // inside a code keeps what was decoded before it.
    while (p < encodedLength && q < capacity) {
      if (flagBits == 0) {
        flagByte = encoded[p++];
        flagBits = 8;
      }
      // Counted after a possible flag byte fetch, which may have used up the last byte; hence the
      // check in every case.
      usize left = encodedLength - p;
      bool cut = false;
      switch (flagByte >> 6) {
        case 0:
          if (left < 1) {
            cut = true;
            break;
          }
          out[q++] = encoded[p++];
          break;
        case 1:
          if (left < 1) {
            cut = true;
            break;
          }
          out[q++] = static_cast<wchar16>(high | encoded[p++]);
          break;
        case 2:
          if (left < 2) {
            cut = true;
            break;
          }
          out[q++] = static_cast<wchar16>(encoded[p] | encoded[p + 1] << 8);
          p += 2;
          break;
        default: {
          if (left < 1) {
            cut = true;
            break;
          }
          u32 run = encoded[p++];
          if (run & 0x80) {
            // left was taken before the run byte was consumed, so 2 stands for the run byte and
            // its correction.
            if (left < 2) {
              cut = true;
              break;
            }
            u32 correction = encoded[p++];
            // q indexes both names, so a run copies from the same position in the narrow name. Run
            // byte 0x81 gives 3 units, each the narrow byte plus the correction modulo 256, under
            // the shared high byte; 0x03 gives 5 plain copies.
            for (u32 n = (run & 0x7F) + 2; n > 0 && q < capacity; n--, q++)
              out[q] = static_cast<wchar16>(high | ((narrowAt(q) + correction) & 0xFF));
          } else {
            for (u32 n = run + 2; n > 0 && q < capacity; n--, q++)
              out[q] = static_cast<wchar16>(narrowAt(q));
          }
          break;
        }
      }
      if (cut) break;
      flagByte = (flagByte << 2) & 0xFF;
      flagBits -= 2;
    }
  }
  // A full buffer gives up its last unit to the terminator.
  if (q >= capacity) q = capacity - 1;
  out[q] = 0;
}

void DecodeUtf8Name(const u8* utf8, usize length, wchar16* out, usize capacity) {
  const usize room = capacity - 1;  // one unit for the terminator
  usize o = 0;
  usize i = 0;
  while (i < length && utf8[i] != 0) {
    u32 value;
    const usize taken = DecodeUtf8Char(utf8 + i, length - i, &value);
    if (value <= 0xFFFF) {
      if (room - o < 1) break;
      out[o++] = static_cast<wchar16>(value);
    } else {
      // A surrogate pair is written whole or not at all. U+1F600 gives 0xD83D and 0xDE00; the low
      // half needs no subtraction, as 0x10000 has no bits in the lowest ten.
      if (room - o < 2) break;
      out[o++] = static_cast<wchar16>(0xD800 + ((value - 0x10000) >> 10));
      out[o++] = static_cast<wchar16>(0xDC00 + (value & 0x3FF));
    }
    i += taken;
  }
  out[o] = 0;
}
