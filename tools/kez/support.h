// What kez's commands share: how a problem is printed, how an argument
// becomes a path, and how x, t, l and c open the archive they read.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "archive/archive_reader.h"

// Exit codes of kez beyond the engine's (ui/report.h): a command line it
// cannot understand.
constexpr int kExitUsage = 7;

// "kez: file: reason" on stderr; "kez: reason" without a file.
void PrintProblem(const std::string& file, const std::string& reason);

// A command-line argument as a path (on Windows the argument is in the ANSI
// code page).
std::filesystem::path ArgumentPath(const std::string& argument);

// stderr is a terminal: progress lines go there.
bool StderrIsTerminal();

// For kez a and kez sfx: Ctrl-C, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break and
// closing the console on Windows) delete the temporary output and end the
// run with kExitUserBreak; an archive that existed under the final name is
// untouched.
void RemoveOutputOnBreak();

// The archive at path (archive as the command line names it, path the file
// to open when that differs) opened and checked to be one, positioned at the
// block after its main block. A main block that fails its checksum is
// reported and read on, as the module does. Null after a message, with the exit code to
// end with in g_errors: kExitOpen when it cannot be opened, kExitFatal or
// the reader's code when it is not an archive. The engine's line for the
// latter names g_console.subject, which the command sets. Encrypted headers
// that fail under the password leave a reader that is no longer open
// (reported by the reader).
std::unique_ptr<ArchiveReader> OpenArchiveForReading(const std::string& archive,
                                                     const std::string& path);
inline std::unique_ptr<ArchiveReader> OpenArchiveForReading(const std::string& archive) {
  return OpenArchiveForReading(archive, archive);
}

// Moves the finished temporary file `temp` over `target` (the archive shown
// as `shown`) and forgets it as a temporary output. Returns 0, or the exit
// code after printing why.
int ReplaceArchive(const std::filesystem::path& temp, const std::filesystem::path& target,
                   const std::string& shown);

// UTF-8 of a UTF-16 name, up to its end or its first zero; an unpaired
// surrogate shows as U+FFFD.
std::string Utf8Of(std::u16string_view wide);
