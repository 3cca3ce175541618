// Block parsers: each takes the header bytes as read from the archive (or
// decrypted) and their count, fills the block as the program holds it in
// memory, and never looks at a byte at or past that count. The reader
// decides what to read and how to report a damaged header; these only say
// what is wrong.
#pragma once
#include "archive/format.h"
#include "platform/file_system.h"
#include "platform/types.h"

enum BlockStatus {
  kBlockOk = 0,
  kBlockIncomplete,         // fewer than the 7 bytes of the common header
  kBlockSizeBelowMinimum,   // `size` below 7
  kBlockTruncated,          // fewer bytes than HeaderReadSize asks for
  kBlockFieldsBeyondSize,   // `size` too small for the fields of the type and flags
  kBlockNameBeyondSize,     // the name runs past the end of the header
  kBlockExtTimeBeyondSize,  // the extended time field runs past the end of the header
};

struct BlockHeader {
  u16 checksum;  // low half of the header CRC-32 as stored
  u8 type;       // BlockType, or any other value
  u16 flags;
  u16 size;  // whole header in bytes, at least 7
};

struct MainBlock : BlockHeader {
  u16 extraWord;
  u32 extraDword;
  u8 cryptVersion;  // 0 when absent
};

struct FileBlock : BlockHeader {
  u32 packedSize;    // low half of the data area's size
  u32 unpackedSize;  // low half; 0 when the size was not recorded
  u8 hostSystem;
  u32 contentCrc;  // of the whole file, or of this part's packed bytes when split
  u32 dosTime;     // modification time as stored
  u8 decoderVersion;
  u8 packMethod;
  u16 nameLength;  // name bytes in the header
  u32 attributes;  // after the read-time rules
  u32 packedSizeHigh, unpackedSizeHigh;
  u64 packedSize64, unpackedSize64;

  // Narrow name in the OEM code page and the Unicode name, both terminated,
  // "\\" as separator in file blocks; unicodeName is empty when the block
  // has no Unicode form (kFileUnicodeName is then clear in flags).
  char oemName[kNameCapacity];
  wchar16 unicodeName[kNameCapacity];

  // Service blocks: where serviceData lies in the header bytes handed to the
  // parser; both 0 when there is none.
  u16 serviceDataOffset;
  u16 serviceDataSize;
  u8 keySalt[kSaltSize];  // with kFileHasSalt, else zero

  TimeRecord modTime;                              // from dosTime and the extended time field
  TimeRecord createTime, accessTime, archiveTime;  // year 0 unless the field sets them

  u16 describedEnd;  // end of the last described field: a partial checksum stops here
  bool checksumOk;   // `checksum` matches, partial or whole as the flags say
};

struct EndBlock : BlockHeader {
  u32 archiveCrc;   // with kEndArchiveCrc, else 0
  u16 volumeIndex;  // with kEndVolumeIndex, else 0
};

// Old comment, 0x76, 0x79 and any unknown type.
struct OtherBlock : BlockHeader {
  u32 dataSize;  // data bytes behind the header; with kBlockHasData only
};

// Low 16 bits of the complemented CRC-32 over bytes [2, end) of a header: the
// value `checksum` must hold. 0 for end <= 2.
u16 HeaderChecksum(const u8* bytes, usize end);

// The 7 common bytes.
BlockStatus ParseBlockHeader(const u8* bytes, usize length, BlockHeader* header);

// How many header bytes the reader reads for a block: `size`, except the
// main block with kMainOldComment (13, or 14 with kMainHasCryptVersion, so
// that cryptVersion is always seen) and the old comment block (13), whose
// other bytes are passed over; never more than `size`.
u32 HeaderReadSize(const BlockHeader& header);

// Each takes the header's bytes from its first byte; length is the number of
// bytes available, at least HeaderReadSize, else kBlockTruncated. On a status
// other than kBlockOk only the common fields are meaningful.
BlockStatus ParseMainBlock(const u8* bytes, usize length, MainBlock* block);
// File (0x74) and service (0x7A) blocks, told apart by the type byte. The
// block comes out as held in memory: names decoded and their separators
// turned into "\\" (file blocks), the unrecorded-size rule and the read-time
// attribute rules applied, a failed service checksum marked in oemName.
BlockStatus ParseFileBlock(const u8* bytes, usize length, FileBlock* block);
BlockStatus ParseEndBlock(const u8* bytes, usize length, EndBlock* block);
BlockStatus ParseOtherBlock(const u8* bytes, usize length, OtherBlock* block);

inline bool IsDirectory(const FileBlock& block) {
  return (block.flags & kFileDirectoryMask) == kFileDirectoryMask;
}
// The extraction's attribute rule: for hostSystem above 2 the stored bits are
// not Windows attributes and become directory or archive.
void ApplyExtractionAttributes(FileBlock* block);
// A volume label entry, which the extraction passes over.
bool IsVolumeLabel(const FileBlock& block);

// The compact Unicode name form. narrow: the name bytes before the zero byte
// (read as 0 past narrowLength); encoded: the bytes after it. Writes a
// terminated name of at most capacity - 1 units; stops early, keeping what
// was decoded, where the encoded bytes end. capacity is at least 1.
void DecodeUnicodeName(const u8* narrow, usize narrowLength, const u8* encoded, usize encodedLength,
                       wchar16* out, usize capacity);
// The UTF-8 name form: length bytes, or up to a zero byte. A faulty sequence
// becomes U+FFFD (DecodeUtf8Char); stops before a character whose units do
// not fit in capacity - 1. Always terminates the output.
void DecodeUtf8Name(const u8* utf8, usize length, wchar16* out, usize capacity);
