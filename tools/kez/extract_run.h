// What kez x and kez t share: the archive checked, the run in a folder, the
// break handler, the exit code.
#pragma once
#include <string>
#include <vector>

struct ExtractRun {
  std::string archive;
  std::string destination = ".";  // x only
  bool yesToAll = false;          // x only
  bool flat = false;              // x only: no stored folders
  bool testOnly = false;
  bool quiet = false;              // errors and warnings only
  std::vector<std::string> names;  // what to take; none: everything
};

// NAME... after ARCHIVE, and its help.
namespace CLI {
class App;
}
void AddNameArguments(CLI::App* sub, ExtractRun& run);
extern const char kNamesHelp[];

// The process exit code.
int RunExtractCommand(const ExtractRun& run);
