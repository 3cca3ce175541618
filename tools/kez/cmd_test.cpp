// kez t: decodes every file of an archive and checks its CRC, writing nothing.
#include <memory>

#include "tools/kez/commands.h"
#include "tools/kez/extract_run.h"

CommandRun DefineTest(CLI::App* sub) {
  auto run = std::make_shared<ExtractRun>();
  run->testOnly = true;
  sub->add_flag("-q,--quiet", run->quiet,
                "Print errors and warnings only: no line per file, no \"All OK\" (the exit code "
                "says it)");
  sub->add_option("ARCHIVE", run->archive, "The archive, or the first volume of a set")
      ->required()
      ->check(NotStandardStream());
  AddNameArguments(sub, *run);
  sub->footer(std::string(kNamesHelp) +
              "Prints \"All OK\" when every file checks. Exit codes: 0 all OK, 1 warning, 2 fatal\n"
              "error, 3 damaged data, 6 cannot open, 7 bad command line, 8 out of memory,\n"
              "255 user break.");
  return [run] { return RunExtractCommand(*run); };
}
