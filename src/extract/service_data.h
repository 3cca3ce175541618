// The archive comment and the data of service blocks (the comment,
// security descriptors, streams): stored, compressed, split over volumes or
// encrypted, unpacked through an UnpackIO of their own and a fresh decoder
// per call, so that service data never share state with the files being
// extracted.
#pragma once
#include "archive/archive_reader.h"
#include "platform/containers.h"
#include "platform/disk_file.h"
#include "platform/types.h"

// Service data unpacked into memory are at most this long; a block that
// claims more is taken as damaged. Comments and security descriptors are far
// smaller; streams go to files.
constexpr u32 kServiceMemoryLimit = 16u << 20;

// The comment of the archive at path, read with a reader of its own (which
// reports an archive that cannot be opened). On success *text is a new
// zero-terminated copy (MemAlloc; the caller frees it with MemFree) and
// *length its length without the terminator; otherwise *text is null and
// *length 0.
bool ReadArchiveComment(const char* path, const wchar16* widePath, char** text, u32* length);

// The comment as ANSI text, not terminated, into out: true when it is not
// empty. Only a "CMT" block among the service blocks right behind the main
// block counts; an archive with an old comment block yields none. The
// reader's position and block offsets are as they were on return.
bool ReadCommentBlock(ArchiveReader& reader, ByteArray& out);

// Unpacks the data of reader.serviceBlock, the service block last read,
// into file when one is given, else into memOut (resized to the bytes
// written). The reader ends after the data consumed. False when the header
// or the data fail their checks (exit code 3), the method or version is
// unknown, or the data are encrypted and no password or cipher is there.
bool UnpackServiceData(ArchiveReader& reader, ByteArray* memOut, DiskFile* file);
