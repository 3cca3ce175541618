// The service blocks that belong to the file written last: "ACL" applies a
// security descriptor to it, "STM" writes one of its alternate data streams.
// Systems without either (every POSIX system, Windows 9x) pass the blocks
// over silently; a stream whose name could address anything but a stream of
// that one file is refused with a warning on every system.
#pragma once
#include "archive/archive_reader.h"
#include "extract/extract_file.h"
#include "platform/types.h"

// Stream names are at most this many UTF-16 units, the colon and a
// ":$DATA" suffix not counted (the NTFS limit for one name).
constexpr u32 kStreamNameMax = 255;

// True for a stream name that names a data stream of the file it is
// appended to and nothing else: ":name" or ":name:$DATA" (the type in any
// letter case), units the given count, trailing zero units ignored. The name
// must be 1..kStreamNameMax units with no control character, none of
// \ / : < > | " ? *, no unpaired surrogate, not only dots, not ending in a
// dot or blank (Windows would drop those and could land on the file's own
// data), and not a device name (CON, NUL, COM1, ... with any extension).
bool StreamNameIsPlain(const wchar16* units, u32 count);

// Dispatches on the name of reader.serviceBlock: "ACL" (when the command
// restores security) to RestoreSecurity, "STM" to RestoreStream.
void RestoreServiceData(ExtractCommand& command, const char* target, ArchiveReader& reader,
                        const wchar16* targetW);
void RestoreSecurity(ArchiveReader& reader, const char* target, const wchar16* targetW);
void RestoreStream(ArchiveReader& reader, const char* target, const wchar16* targetW);
// Once per process: asks for the privileges a descriptor with a system
// access list and one naming another owner need.
void EnablePrivileges();
