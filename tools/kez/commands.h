// Each kez command lives in its own file and registers itself here: it adds
// its subcommand with options to the parser and returns what runs it.
#pragma once
#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

// Exit codes of kez beyond the engine's (ui/report.h): a command line it
// cannot understand.
constexpr int kExitUsage = 7;

struct KezCommand {
  CLI::App* parser;
  std::function<int()> run;  // returns the process exit code
};

using CommandList = std::vector<KezCommand>;

// kez a: archives and volume sets (cmd_add.cpp).
KezCommand AddCommand(CLI::App& app);
// kez sfx: installers, the module followed by an archive (cmd_sfx.cpp).
KezCommand SfxCommand(CLI::App& app);
// kez l: lists an archive and its volumes (cmd_list.cpp).
KezCommand ListCommand(CLI::App& app);
// kez x and kez t: extract, or decode and check (cmd_extract.cpp, cmd_test.cpp).
KezCommand ExtractCommandLine(CLI::App& app);
KezCommand TestCommand(CLI::App& app);
// kez lang-template: a translation block to fill in (cmd_lang.cpp).
KezCommand LangTemplateCommand(CLI::App& app);
// kez c: prints the comment (cmd_comment.cpp); kez l -v uses the printer.
KezCommand CommentCommand(CLI::App& app);
bool PrintArchiveComment(const char* archive);
