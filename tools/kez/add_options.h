// What `kez a` and `kez sfx` share: the options that shape an archive and
// the run that collects the inputs and writes it (cmd_add.cpp).
#pragma once
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "tools/kez/commands.h"

struct AddSettings {
  std::string archive;
  std::vector<std::string> paths;
  // The options parse straight into it; the module, the comment and the
  // encryption join when the archive is written.
  WriterOptions writer;
  std::string commentFile;
  bool quiet = false;
  bool progress = false;  // the progress line even where stderr is no terminal
  std::vector<std::string> excludes, excludeFiles;
  bool verbose = false;      // --verbose: threads and memory before the run
  bool orderByName = false;  // --order name: a solid stream in the inputs' order

  // -m3 unless given: the packer's default, not the writer's (stored).
  // Inputs that cannot be read are left out with a warning unless --strict.
  AddSettings() {
    writer.pack = PackOptions{};
    writer.strictInputs = false;
  }
};

// -m, -s, --order, the PPM settings, --no-filters, -v, --old-volume-names, -z, -f,
// -t, --memory, --verbose
// (the positional ARCHIVE and PATH... are each command's own).
void AddArchiveOptions(CLI::App* command, AddSettings& settings);

// The help text's part on volumes, overwriting and exit codes.
extern const char kAddFooter[];

// Writes the archive `settings` describe with `module` (read from the file
// moduleName) in front; a name without an extension gets `defaultExtension`.
// Returns the exit code.
int WriteArchive(const AddSettings& settings, const ByteVector& module,
                 const std::string& moduleName, const char* defaultExtension);
