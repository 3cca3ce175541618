// The archive block layout: block types, flags, field offsets and limits.
// The one definition shared by the reader (archive/) and the writer (pack/);
// neither side spells a number of the format anywhere else.
//
// All integers are little-endian and unsigned. Offsets count from the first
// byte of the block.
#pragma once
#include "platform/file_system.h"
#include "platform/types.h"

// ---- Marker ------------------------------------------------------------
// "Kez!" 0x1A 0x07 0x00 starts every volume; it has no checksum of its own.
// The module searches its own file for it, so its image must not hold these
// seven bytes anywhere: the marker is kept complemented and restored byte by
// byte where it is compared or written.
constexpr u32 kMarkerSize = 7;
constexpr u8 kMarkerComplement[kMarkerSize] = {0xB4, 0x9A, 0x85, 0xDE, 0xE5, 0xF8, 0xFF};
constexpr u8 MarkerByte(u32 i) { return static_cast<u8>(~kMarkerComplement[i]); }
// In front of the first volume lies the module image. The reader searches a
// window of 0x80000 bytes less 16 behind the first 7 bytes, so a marker is
// found only when it starts at or before file offset 524,272.
constexpr u32 kMarkerSearchWindow = 0x80000;
constexpr u32 kMarkerLatestStart = kMarkerSearchWindow - 16;

// ---- Common block header (7 bytes) --------------------------------------
constexpr u32 kHeaderChecksumOffset = 0;  // u16: low half of the header CRC-32
constexpr u32 kHeaderTypeOffset = 2;      // u8
constexpr u32 kHeaderFlagsOffset = 3;     // u16, meaning depends on the type
constexpr u32 kHeaderSizeOffset = 5;      // u16: whole header, these 7 bytes included
constexpr u32 kBlockHeaderSize = 7;       // also the smallest valid `size`
// The header checksum covers the header from this offset on (everything but
// the checksum itself).
constexpr u32 kChecksumStart = 2;

enum BlockType : u8 {
  kBlockMain = 0x73,
  kBlockFile = 0x74,
  kBlockOldComment = 0x75,    // located only through kMainOldComment, never decoded
  kBlockStopsFiles76 = 0x76,  // not interpreted: no later file block of the volume is processed
  kBlockStopsFiles79 = 0x79,  // as 0x76
  kBlockService = 0x7A,       // laid out like a file block, plus service data
  kBlockEnd = 0x7B,
};

// Blocks of any type but main, file, service and end: with this flag a u32
// data size sits at offset 7 and that many data bytes follow the header.
// File and service blocks always have a data area (packedSize64 bytes); the
// writer sets the flag on them too, where it means nothing to the reader.
constexpr u16 kBlockHasData = 0x8000;
constexpr u32 kOtherDataSizeOffset = 7;
constexpr u32 kOtherWithDataSize = 11;  // smallest header that holds the data size

// ---- Main block (0x73) -------------------------------------------------
constexpr u16 kMainVolume = 0x0001;            // one volume of a set: a missing end block leads on
constexpr u16 kMainOldComment = 0x0002;        // an old comment block follows directly
constexpr u16 kMainSolid = 0x0008;             // files form one continuous stream
constexpr u16 kMainNewNumbering = 0x0010;      // volumes named name.partN.kez
constexpr u16 kMainEncryptedHeaders = 0x0080;  // every block after the main block is encrypted
constexpr u16 kMainHasCryptVersion = 0x0200;   // cryptVersion is present

constexpr u32 kMainExtraWordOffset = 7;      // u16, no effect
constexpr u32 kMainExtraDwordOffset = 9;     // u32, no effect
constexpr u32 kMainCryptVersionOffset = 13;  // u8, with kMainHasCryptVersion
constexpr u32 kMainBlockSize = 13;
constexpr u32 kMainBlockSizeWithCrypt = 14;
// The old comment block starts right behind marker and main block; of it,
// only its first 13 bytes are ever read.
constexpr u32 kOldCommentStart = kMarkerSize + kMainBlockSize;
constexpr u32 kOldCommentReadSize = 13;
// cryptVersion: archives above 36 are refused; 36 and above derive the header
// key the newer way.
constexpr u8 kMaxCryptVersion = 36;
constexpr u8 kCryptVersionNewDerivation = 36;

// ---- File block (0x74) and service block (0x7A) ------------------------
constexpr u16 kFileContinuedFromPrevious = 0x0001;  // part of a file begun in the previous volume
constexpr u16 kFileContinuesInNext = 0x0002;        // the file goes on in the next volume
constexpr u16 kFileEncrypted = 0x0004;              // the data area is encrypted
constexpr u16 kFilePartialChecksum = 0x0008;        // checksum ends after the described fields
constexpr u16 kFileSolid = 0x0010;                  // decoder keeps the previous file's state
constexpr u16 kFileDirectoryMask = 0x00E0;          // all three bits set: a directory
constexpr u16 kFileLargeSizes = 0x0100;             // the two high size fields are present
constexpr u16 kFileUnicodeName = 0x0200;            // the name carries a Unicode form
constexpr u16 kFileHasSalt = 0x0400;                // keySalt is present
constexpr u16 kFileOldVersion = 0x0800;             // an older version: never extracted
constexpr u16 kFileExtendedTime = 0x1000;           // the extended time field is present

constexpr u32 kFilePackedSizeOffset = 7;         // u32, low half
constexpr u32 kFileUnpackedSizeOffset = 11;      // u32, low half
constexpr u32 kFileHostSystemOffset = 15;        // u8
constexpr u32 kFileContentCrcOffset = 16;        // u32
constexpr u32 kFileDosTimeOffset = 20;           // u32, DOS date and time, local
constexpr u32 kFileDecoderVersionOffset = 24;    // u8
constexpr u32 kFilePackMethodOffset = 25;        // u8
constexpr u32 kFileNameLengthOffset = 26;        // u16
constexpr u32 kFileAttributesOffset = 28;        // u32
constexpr u32 kFilePackedSizeHighOffset = 32;    // u32, with kFileLargeSizes
constexpr u32 kFileUnpackedSizeHighOffset = 36;  // u32, with kFileLargeSizes
// The name follows the fixed fields; then service data (service blocks), the
// salt and the extended time field, each when present.
constexpr u32 kFileFixedSize = 32;
constexpr u32 kFileFixedSizeLarge = 40;
constexpr u32 kSaltSize = 8;

// Without kFileLargeSizes an unpacked size of 0xFFFFFFFF means "not
// recorded"; the size is then taken as 0x7FFFFFFF00000000.
constexpr u32 kUnrecordedSize = 0xFFFFFFFF;
constexpr u32 kUnrecordedSizeHigh = 0x7FFFFFFF;
// contentCrc of a part that continues in the next volume: no CRC given.
constexpr u32 kNoPartCrc = 0xFFFFFFFF;

constexpr u8 kPackStored = 0x30;       // any other method byte means compressed
constexpr u8 kPackServiceLast = 0x35;  // service data is read with methods 0x30..0x35
constexpr u8 kDecoderVersion29 = 29;
constexpr u8 kDecoderVersion36 = 36;
// Below this decoder version a directory was marked by its attribute alone.
constexpr u8 kDecoderVersionDirectoryBits = 20;

// hostSystem: up to this value attributes are Windows bits and kept as they
// are; the extraction replaces them for higher values, the reader already
// from kHostAttributesReplacedOnRead on.
constexpr u8 kHostLastWithAttributes = 2;
constexpr u8 kHostAttributesReplacedOnRead = 6;

// Attribute bits are the file system's (platform/file_system.h); the
// volume label bit matters only to archives.
constexpr u32 kAttrVolumeLabel = 0x08;

// Name field. The reader keeps the first 4,095 name bytes; the narrow (OEM)
// name holds at most 1,023 bytes and the Unicode name at most 1,023 units,
// each with a terminator. A UTF-8 form decodes into 1,023 units with its
// terminator, so it yields at most 1,022.
constexpr u32 kNameBytesMax = 4095;
constexpr u32 kNameCapacity = 1024;
constexpr u32 kUtf8NameCapacity = 1023;

// Service names, compared byte for byte with the narrow name.
constexpr char kServiceComment[] = "CMT";
constexpr u32 kCommentUtf16 = 0x01;  // "CMT" attribute: the text is UTF-16LE
constexpr char kServiceSecurity[] = "ACL";
constexpr char kServiceStream[] = "STM";
constexpr char kServiceStopsFiles[] = "AV";
// Appended to the name of a service block whose checksum fails, so that it
// matches none of the names above.
constexpr char kServiceDamagedSuffix[] = "- ???";

// Extended time field: a u16 mode word of four 4-bit groups, modification
// time in the top nibble, then creation, access and archiving time.
constexpr int kExtTimeGroups = 4;
constexpr u16 kExtTimeGroupPresent = 0x8;  // group present; all but the first read a DOS time
constexpr u16 kExtTimePlusSecond = 0x4;    // one second is added to the base time
constexpr u16 kExtTimeCountMask = 0x3;     // number of fraction bytes that follow (0..3)
// The fraction bytes are the high-order bytes of a 24-bit count of 100 ns
// units within the second.
constexpr u32 kExtTimeFractionBytes = 3;

// ---- End block (0x7B) --------------------------------------------------
constexpr u16 kEndNextVolume = 0x0001;    // another volume follows
constexpr u16 kEndArchiveCrc = 0x0002;    // archiveCrc (u32) present; not checked
constexpr u16 kEndZeroTolerant = 0x0004;  // encrypted: bad checksum over seven zero bytes accepted
constexpr u16 kEndVolumeIndex = 0x0008;   // volumeIndex (u16) present; not used
constexpr u32 kEndFieldsOffset = 7;
