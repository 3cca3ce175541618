// kez: makes archives and self-extracting installers, and lists, tests and
// extracts them with the module's own engine.
#include <cstdio>
#include <string>

#include "extract/decryptors.h"
#include "tools/kez/commands.h"
#include "tools/kez/password.h"
#include "ui/report.h"

namespace {

// The commands that make archives, and so may encrypt them.
bool Creates(const KezCommand& c) {
  return c.parser->get_name() == "a" || c.parser->get_name() == "sfx";
}

}  // namespace

int main(int argc, char** argv) {
  std::string passwordProblem;
  if (!TakePasswordArguments(argc, argv, &passwordProblem)) {
    std::fprintf(stderr, "kez: %s\n", passwordProblem.c_str());
    return kExitUsage;
  }

  CLI::App app{
      "kez: makes Kez archives and Tolvex self-extracting installers, and lists,\n"
      "tests and extracts them.",
      "kez"};
  app.set_version_flag("-V,--version", std::string("kez ") + TOLVEX_VERSION);
  app.require_subcommand(0, 1);
  app.footer(
      "Exit codes: 0 success, 1 warning, 2 fatal error, 3 damaged data, 5 write error,\n"
      "6 cannot open, 7 bad command line, 8 out of memory, 9 cannot create, 255 user break.\n"
      "Run 'kez COMMAND --help' for the options of a command.");

  InstallReporting();
  InstallAesDecryptors();
  CommandList commands;
  commands.push_back(AddCommand(app));
  commands.push_back(SfxCommand(app));
  commands.push_back(ListCommand(app));
  commands.push_back(ExtractCommandLine(app));
  commands.push_back(TestCommand(app));
  commands.push_back(CommentCommand(app));
  for (const KezCommand& c : commands) AddPasswordOptions(c.parser, Creates(c));
  // Prints the module's own texts: nothing of an archive to open.
  commands.push_back(LangTemplateCommand(app));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return rc == 0 ? 0 : kExitUsage;
  }
  for (const KezCommand& c : commands) {
    if (!c.parser->parsed()) continue;
    const int code = ResolvePassword(Creates(c));
    return code >= 0 ? code : c.run();
  }
  std::fputs(app.help().c_str(), stdout);
  return 0;
}
