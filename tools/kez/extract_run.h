// What kez x and kez t share: the archive checked, the run in a folder, the
// break handler, the exit code.
#pragma once
#include <string>

struct ExtractRun {
  std::string archive;
  std::string destination = ".";  // x only
  bool yesToAll = false;          // x only
  bool testOnly = false;
  bool quiet = false;  // errors and warnings only
};

// The process exit code.
int RunExtractCommand(const ExtractRun& run);
