/*
 * Keeps kez's commands in one constant table and finds a row by name or alias. The parser setup
 * and the password scan both work from these rows, so they agree on what a command is called and
 * whether it takes a password.
 */
#include "tools/kez/commands.h"

namespace {

// The two booleans are creates and then reads. With both false, as for lang-template, a command
// gets no password options.
constexpr CommandSpec kCommands[] = {
    {"a", nullptr, "Store files and folders in a new archive", true, false, DefineAdd},
    {"sfx", nullptr, "Make an installer: the module tolvex.sfx followed by an archive", true, false,
     DefineSfx},
    {"l", "list",
     "List the entries of an archive: size, packed size, ratio, time, attributes,\n"
     "method and flags, then the totals. The volumes of a set are followed.",
     false, true, DefineList},
    {"x", "extract", "Extract an archive with its folders.", false, true, DefineExtract},
    {"t", "test", "Test an archive: decode every file and check it.", false, true, DefineTest},
    {"c", nullptr, "Print the archive comment (an installer's script)", false, true, DefineComment},
    {"u", "update", "Add new files to an archive and replace changed ones", true, false,
     DefineUpdate},
    {"d", "delete", "Delete entries from an archive, copying the rest as it is", false, true,
     DefineDelete},
    // Prints the module's own texts: no archive written or read.
    {"lang-template", nullptr,
     "Print a translation block with every English text of the module, to translate", false, false,
     DefineLangTemplate},
};

}  // namespace

const CLI::Validator& NotStandardStream() {
  // Built on the first call and shared afterwards. An empty string accepts the value; other text
  // is the error shown.
  static const CLI::Validator validator(
      [](const std::string& value) -> std::string {
        return value == "-" ? "'-' would be standard input or output, which kez does not read or "
                              "write; ./- names a file called -"
                            : "";
      },
      "", "not -");
  return validator;
}

std::span<const CommandSpec> Commands() { return kCommands; }

const CommandSpec* FindCommand(std::string_view name) {
  // Names must match in full. The alias is tested for null before the comparison, which would
  // otherwise read through it.
  for (const CommandSpec& c : kCommands)
    if (name == c.name || (c.alias && name == c.alias)) return &c;
  return nullptr;
}
