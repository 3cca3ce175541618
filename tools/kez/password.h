// The password of a kez run. It lives in one buffer for the whole process
// (RunPassword), which every command reads and which is wiped when kez
// ends, by any road std::exit takes; the engine's own copies (a command's
// header password, the extractor's file password, the key cache) are wiped
// by the engine.
//
// Where it comes from:
//   -pPASSWORD, -hpPASSWORD  attached to the option, as one argument. It is
//       taken out of the command line before the parser sees it, and the
//       argument is overwritten in place, so /proc/PID/cmdline shows it only
//       until then; other local users may still catch it in that moment, so
//       --password-file and the prompt are the safe forms.
//   -p, -hp alone            asked on the terminal without echo: twice when
//       making an archive, and the two must match; when reading, only when
//       the archive needs one.
//   --password-file FILE     the first line of FILE, without its line end.
// -hp (making an archive) also encrypts the headers; reading takes either
// for the one password it needs.
#pragma once
#include <string>

#include <CLI/CLI.hpp>

#include "crypto/key_derivation.h"
#include "pack/encryption.h"

// The one buffer. Empty while no password is known.
char* RunPassword();

// Takes -p and -hp out of the arguments of the command (argv[1] onwards,
// up to "--"), copying the value into RunPassword and overwriting it in
// argv; argc and argv then hold the rest. Also makes kez wipe the buffer
// and the engine's key cache at exit. False, with *problem, for a password
// option given twice, or one too long for a new archive.
bool TakePasswordArguments(int& argc, char** argv, std::string* problem);

// --password-file and the help text on the commands that take a password;
// creating: a and sfx, which also take -hp.
void AddPasswordOptions(CLI::App* command, bool creating);

// After parsing, before the command runs: reads the password file, or asks
// for the password of a new archive when -p or -hp came without one. The
// exit code to end with, or -1 to go on.
int ResolvePassword(bool creating);

// What a new archive is to encrypt (nothing without a password).
EncryptionSettings WriteEncryption();

// Wipes RunPassword; kez does so at exit in any case.
void WipeRunPassword();
