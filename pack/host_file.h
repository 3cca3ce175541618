// The host's files as kez's writer meets them: a name examined without
// following links, files opened by their full (wide on Windows) path with the
// system's reason when that fails, and 64-bit positions. The only part of
// pack/ that differs between Windows and POSIX.
#pragma once
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

enum class HostKind { kFile, kDirectory, kLink, kOther };

struct HostFileInfo {
  HostKind kind = HostKind::kOther;
  u64 size = 0;        // files only
  u32 attributes = 0;  // Windows bits: directory, archive, read-only, hidden, system
  u64 modified = 0;    // file time (100 ns since 1601, UTC); 0 when the system gives none
};

// A symbolic link (on Windows any reparse point) is reported as kLink, never
// followed. On POSIX a directory is kAttrDirectory and anything else
// kAttrArchive, with kAttrReadOnly when no write permission bit is set: the
// rule the extraction applies in reverse. False with *reason set (the
// system's text) when the name cannot be examined.
bool ExamineHostFile(const std::filesystem::path& path, HostFileInfo* info, std::string* reason);

// fopen by path: "rb", or "wb" creating a new file that must not exist yet.
// Null with *reason set on failure.
std::FILE* OpenHostFile(const std::filesystem::path& path, bool create, std::string* reason);
bool SeekHostFile(std::FILE* file, u64 offset);

// The text of the system's last error (errno).
std::string LastErrorText();

// UTF-8 forms of a path and back, the same on every host (on POSIX the bytes
// as they are). nullopt for a Windows name with an unpaired surrogate.
std::optional<std::string> PathToUtf8(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(std::string_view utf8);
// For messages: the UTF-8 form, or the closest the host can give.
std::string DisplayPath(const std::filesystem::path& path);
