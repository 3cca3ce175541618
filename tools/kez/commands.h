// kez's commands, one table: what each is called, what it does to archives,
// and the function in its own cmd*.cpp file that adds its options and
// arguments to its parser. main.cpp builds the command line from it and the
// password code (password.cpp) asks it which commands take a password.
#pragma once
#include <CLI/CLI.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>

// Runs a parsed command; returns the process exit code.
using CommandRun = std::function<int()>;

struct CommandSpec {
  const char* name;
  const char* alias;        // a second name, or null
  const char* description;  // its line in kez --help
  bool creates;             // makes a new archive (a, sfx), which a password encrypts
  bool reads;               // opens an existing archive (x, t, l, c), which may need one
  // Adds the options and arguments to the command's parser, and returns
  // what runs the command once they are parsed.
  CommandRun (*define)(CLI::App* command);
};

// The password options (-p, -hp, --password-file) go to the commands that
// write or read an archive.
inline bool TakesPassword(const CommandSpec& command) { return command.creates || command.reads; }

// Refuses "-" where a file or folder is named: kez reads no archive from
// standard input and writes none to standard output ("./-" names a file -).
const CLI::Validator& NotStandardStream();

// Every command, in the order kez --help lists them.
std::span<const CommandSpec> Commands();
// The command with this name or alias, or null.
const CommandSpec* FindCommand(std::string_view name);

// The definitions, each in its command's file.
CommandRun DefineAdd(CLI::App* command);           // cmd_add.cpp
CommandRun DefineSfx(CLI::App* command);           // cmd_sfx.cpp
CommandRun DefineList(CLI::App* command);          // cmd_list.cpp
CommandRun DefineExtract(CLI::App* command);       // cmd_extract.cpp
CommandRun DefineTest(CLI::App* command);          // cmd_test.cpp
CommandRun DefineComment(CLI::App* command);       // cmd_comment.cpp
CommandRun DefineDelete(CLI::App* command);        // cmd_delete.cpp
CommandRun DefineUpdate(CLI::App* command);        // cmd_update.cpp
CommandRun DefineLangTemplate(CLI::App* command);  // cmd_lang.cpp

// kez l -v prints the comment as kez c does: the archive's comment on
// stdout, as stored, with a line end after it. False when there is none or
// it cannot be read (then reported).
bool PrintArchiveComment(const std::string& archive);
