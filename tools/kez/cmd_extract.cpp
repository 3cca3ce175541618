// kez x: extracts an archive with its folders, with the module's own engine;
// kez t (cmd_test.cpp) runs the same without writing.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "extract/extraction.h"
#include "tools/kez/commands.h"
#include "tools/kez/extract_run.h"
#include "tools/kez/support.h"
#include "ui/console/console_terminal.h"
#include "ui/console/console_ui.h"
#include "ui/report.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

int RunExtractCommand(const ExtractRun& run) {
  ResetErrors();
  g_console.subject = run.archive.c_str();
  g_console.showInfo = true;
  g_console.showFiles = !run.quiet;
  g_console.testing = run.testOnly;
  g_console.missingVolumeFiles = g_console.damagedFiles = 0;
  g_console.replace.overwriteAll = run.yesToAll;
  InstallBreakHandler();

  std::error_code ec;
  // Absolute, as the run takes place in the destination folder.
  const std::string archive = fs::absolute(run.archive, ec).string();
  {
    // Only what the engine is silent about is said here: a file that cannot
    // be opened or is no archive. A damaged main block or headers that fail
    // under the password are reported by the run, as in the module.
    g_console.muted = true;
    auto reader = std::make_unique<ArchiveReader>();
    const bool opened = reader->OpenExisting(archive.c_str(), nullptr);
    const bool identified = opened && reader->IdentifyArchive(true);
    const bool headersRead = identified && reader->IsOpen();
    reader.reset();
    g_console.muted = false;
    if (!headersRead) {
      ResetErrors();
      // The same open again, speaking: its messages and exit code.
      if (!OpenArchiveForReading(run.archive, archive)) return g_errors.exitCode;
      return g_errors.exitCode ? g_errors.exitCode : kExitFatal;
    }
    ResetErrors();
  }

  const fs::path home = fs::current_path(ec);
  if (!run.testOnly) {
    fs::create_directories(run.destination, ec);
    if (ec || (fs::current_path(run.destination, ec), ec)) {
      std::fprintf(stderr, "kez: %s: %s\n", run.destination.c_str(), ec.message().c_str());
      return kExitCreate;
    }
  }
  ExtractCommand command;
  InitExtractCommand(&command);
  command.testOnly = run.testOnly;
  command.dropFolders = run.flat;
  if (run.testOnly) command.operationLetter = 'T';
  command.archivePaths.Append(archive.c_str(), nullptr);
  if (!run.names.empty()) {
    command.nameMasks.ClearAll();
    for (std::string name : run.names) {
      // Stored names have '\\' between folders.
      for (char& c : name)
        if (c == '/') c = '\\';
      command.nameMasks.Append(name.c_str(), nullptr);
    }
  }
  RunExtractionWith(command);
  WipeExtractCommand(&command);
  fs::current_path(home, ec);
  ConsoleClearProgress();
  if (g_errors.exitCode == kExitDamaged && g_console.damagedFiles == 0 &&
      g_console.missingVolumeFiles > 0)
    g_errors.exitCode = kExitWarning;
  // The break of Ctrl-C between two files ends the loop without a fatal stop.
  if (g_run.cancelState != 0) return kExitUserBreak;
  // Some errors carry no code of their own (a file left for want of its
  // password); kez does not end with success after one.
  if (g_errors.exitCode == 0 && g_run.errorCount > 0) SetExitCode(kExitWarning);
  if (run.testOnly && g_errors.exitCode == 0 && !run.quiet) std::fputs("All OK\n", stdout);
  std::fflush(stdout);
  return g_errors.exitCode;
}

const char kNamesHelp[] =
    "NAME...: only the entries it names, a folder with all below it, or that\n"
    "match it as a wildcard ('*', '?'; letter case folded, as the installer\n"
    "does; a wildcard without '/' also matches in every folder). In a solid\n"
    "archive the stream is still decoded from its start up to the last entry\n"
    "taken: the entries passed over show as \"Skipping\". Nothing matched is a\n"
    "warning (1).\n";

void AddNameArguments(CLI::App* sub, ExtractRun& run) {
  sub->add_option("NAME", run.names, "Entries or wildcards to take (default: all)")->type_name("");
}

CommandRun DefineExtract(CLI::App* sub) {
  auto run = std::make_shared<ExtractRun>();
  sub->add_option("-o,--output", run->destination, "Destination folder (default: the current one)")
      ->check(NotStandardStream());
  sub->add_flag("-y,--yes", run->yesToAll, "Replace existing files without asking");
  sub->add_flag("-j,--flat", run->flat,
                "Drop the stored folders: every file straight into the destination (files of\n"
                "the same name meet there: the replace question or -y settles it)");
  sub->add_flag("-q,--quiet", run->quiet, "Print errors and warnings only, no line per file");
  sub->add_option("ARCHIVE", run->archive, "The archive, or the first volume of a set")
      ->required()
      ->check(NotStandardStream());
  AddNameArguments(sub, *run);
  sub->footer(std::string(kNamesHelp) +
              "Exit codes: 0 extracted, 1 warning (nothing extracted, a volume missing, an\n"
              "unsupported method), 2 fatal error, 3 damaged data (the file is deleted), 5 write\n"
              "error, 6 cannot open, 7 bad command line, 8 out of memory, 9 cannot create,\n"
              "255 user break.");
  return [run] { return RunExtractCommand(*run); };
}
