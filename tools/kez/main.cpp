// kez: makes archives and self-extracting installers, and lists, tests and
// extracts them with the module's own engine.
#include <cstdio>
#include <string>
#include <vector>

#include "extract/decryptors.h"
#include "tools/kez/commands.h"
#include "tools/kez/password.h"
#include "tools/kez/support.h"
#include "ui/report.h"

// Passwords are taken out of argv before the parser is built, so it does not see -p or -hp. The
// order after that is fixed: define each command, parse, resolve the password, run.
int main(int argc, char** argv) {
  std::string passwordProblem;
  if (!TakePasswordArguments(argc, argv, &passwordProblem)) {
    PrintProblem("", passwordProblem);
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
  struct Defined {
    const CommandSpec* spec;
    CLI::App* parser;
    CommandRun run;
  };
  std::vector<Defined> defined;
  for (const CommandSpec& spec : Commands()) {
    CLI::App* parser = app.add_subcommand(spec.name, spec.description);
    if (spec.alias) parser->alias(spec.alias);
    CommandRun run = spec.define(parser);
    // After the command's own footer, which the password help goes in front of.
    if (TakesPassword(spec)) AddPasswordOptions(parser, spec.creates);
    defined.push_back({&spec, parser, std::move(run)});
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    // Help and version requests also arrive as exceptions, with exit code 0. The parser's other
    // codes are replaced by kez's own usage code.
    return rc == 0 ? 0 : kExitUsage;
  }
  for (const Defined& d : defined) {
    if (!d.parser->parsed()) continue;
    // This waits for the parse because --password-file is filled in by it. A result of -1 means go
    // on; zero or more is the exit code, and the command does not run.
    const int code = ResolvePassword(d.spec->creates);
    return code >= 0 ? code : d.run();
  }
  // Reached when no command was given, which require_subcommand(0, 1) allows.
  std::fputs(app.help().c_str(), stdout);
  return 0;
}
