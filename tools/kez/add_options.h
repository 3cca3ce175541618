// What `kez a` and `kez sfx` share: the options that shape an archive and
// the run that collects the inputs and writes it (cmd_add.cpp).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "pack/block_writer.h"
#include "pack/packer.h"
#include "tools/kez/commands.h"

struct AddSettings {
  std::string archive;
  std::vector<std::string> paths;
  int method = 3;
  bool solid = false;
  Coder coder = Coder::kDefault;
  u32 ppmOrder = 0, ppmMemoryMiB = 0;
  bool noFilters = false;
  u64 volumeSize = 0;
  bool oldVolumeNames = false;
  std::string commentFile;
  bool force = false;
};

// -m, -v, --old-volume-names, -z, -f and the positional ARCHIVE and PATH...
void AddArchiveOptions(CLI::App* command, AddSettings& settings);

// The help text's part on volumes, overwriting and exit codes.
extern const char kAddFooter[];

// A command-line argument as a path (on Windows the argument is in the ANSI
// code page).
std::filesystem::path ArgumentPath(const std::string& argument);

// Writes the archive `settings` describe with `module` (read from the file
// moduleName) in front; a name without an extension gets `defaultExtension`.
// Returns the exit code.
int WriteArchive(const AddSettings& settings, const ByteVector& module,
                 const std::string& moduleName, const char* defaultExtension);

// "kez: file: reason" on stderr.
void PrintProblem(const std::string& file, const std::string& reason);
