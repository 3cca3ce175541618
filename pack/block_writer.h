// Serialises the blocks of an archive: marker, main block, file blocks
// (directories too), service blocks such as the "CMT" comment, end block.
// Layout and numbers come from archive/format.h, the reader's definition; each
// block gets its header checksum. Data areas are the caller's: a block's
// header is appended, the caller appends its packed data behind it.
#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/blocks.h"
#include "archive/format.h"
#include "pack/host_file.h"

using ByteVector = std::vector<u8>;

// Which form a name's Unicode form takes. kShorter picks the form with the
// fewer name bytes (the compact one on a tie); the other two force a form,
// falling back to the other where the forced one cannot hold the name.
enum class NameForm { kShorter, kCompact, kUtf8 };

// What pack/ knows about one file, directory or service entry.
struct EntryFields {
  u8 type = kBlockFile;  // kBlockFile or kBlockService
  // The caller's bits: split parts, encryption, solid, directory, partial
  // checksum, older version. The writer adds kFileLargeSizes,
  // kFileUnicodeName, kFileHasSalt, kFileExtendedTime and kBlockHasData.
  u16 flags = 0;
  u64 packedSize = 0;  // size of the data area the caller appends
  u64 unpackedSize = 0;
  bool unpackedSizeUnrecorded = false;  // written as "not recorded"; unpackedSize ignored
  bool largeSizes = false;              // the high size fields even when the sizes fit
  u8 hostSystem = kHostLastWithAttributes;
  u32 contentCrc = 0;
  u8 decoderVersion = kDecoderVersion29;
  u8 packMethod = kPackStored;
  u32 attributes = kAttrArchive;
  std::string oemName;         // narrow name, OEM code page, "\\" as separator
  std::u16string unicodeName;  // empty: the name has no Unicode form
  NameForm nameForm = NameForm::kShorter;
  ByteVector serviceData;  // service blocks only
  std::optional<std::array<u8, kSaltSize>> keySalt;
  // Local times; year 0 leaves a time out (modTime then writes a zero stamp).
  // A DOS stamp holds years 1980 to 2107 and even seconds; the extended time
  // field carries the odd second and the remainder, and the other three.
  TimeRecord modTime{};
  TimeRecord createTime{}, accessTime{}, archiveTime{};
  // Off: only the DOS stamp of modTime is written. Service blocks never carry
  // the field: their service data runs to the end of the header.
  bool extendedTime = true;
  // Raw bytes after the described fields, outside a partial checksum.
  ByteVector trailing;
};

// The marker as plain bytes, for the writer side (the engine keeps it
// complemented so that the module never carries it).
inline constexpr u8 kMarker[kMarkerSize] = {MarkerByte(0), MarkerByte(1), MarkerByte(2),
                                            MarkerByte(3), MarkerByte(4), MarkerByte(5),
                                            MarkerByte(6)};

void AppendMarker(ByteVector& out);
// Uses flags, extraWord, extraDword and cryptVersion (with
// kMainHasCryptVersion); size and checksum are computed.
void AppendMainBlock(ByteVector& out, const MainBlock& block);
// Uses flags, archiveCrc and volumeIndex.
void AppendEndBlock(ByteVector& out, const EndBlock& block);
// The header of a file or service block. False, with out unchanged, when the
// entry cannot be represented so that it reads back the same: a time outside
// the DOS range, a name too long for the reader's buffers, a header above
// 65,535 bytes, a service block whose sizes need the high fields.
bool AppendFileBlock(ByteVector& out, const EntryFields& entry);
// The archive comment: a "CMT" service block with the text stored in its data
// area; utf16: the text is UTF-16LE, which the block's attributes say.
bool AppendCommentBlock(ByteVector& out, std::string_view text, const TimeRecord& time,
                        bool utf16 = false);

// Sets oemName and unicodeName from a UTF-8 name ("/" becomes "\\"); a name
// of plain ASCII gets no Unicode form.
void SetEntryName(EntryFields& entry, std::string_view utf8Name);
// An entry for a file or directory on the host: the name given, type,
// size, attributes (directory or archive, read-only without write permission;
// on Windows also hidden and system) and modification time to 100 ns, clamped
// into the DOS range.
void DescribeHostEntry(const HostFileInfo& info, std::string_view archiveName, EntryFields& entry);
// The same for a path examined here. False when it cannot be examined or is
// neither a file nor a directory (a symbolic link is not followed).
bool DescribeHostFile(const std::filesystem::path& path, std::string_view archiveName,
                      EntryFields& entry);

// The name field of a file block with a Unicode form, and the flag whether
// it is the compact form (else UTF-8). nullopt when neither form can hold it.
struct NameField {
  ByteVector bytes;
  bool compact;
};
std::optional<NameField> EncodeNameField(std::string_view oemName, std::u16string_view unicodeName,
                                         NameForm form);
// The compact form's encoded part (what follows the zero byte), decoded
// against the narrow name.
ByteVector EncodeCompactName(std::string_view narrow, std::u16string_view unicodeName);
