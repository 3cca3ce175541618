// The module file as kez sfx and kez lang-template use it.
#pragma once
#include <string>

#include "pack/block_writer.h"

// Finds the module (given, or tolvex.sfx where kez looks for it) and reads
// it into bytes; displayName names it in messages. False after a message.
bool LoadModuleFile(const std::string& given, ByteVector* bytes, std::string* displayName);

// Appends the translation block of the file at path to the module bytes,
// with the zero byte that ends it, after checking that the module will find
// and read all of it: the marker line, no zero byte, at most 65,536 bytes,
// no archive marker, within the module's search. A block in UTF-8 with
// characters beyond ASCII is converted into the ANSI code page codePage,
// which it then needs (0: none given). Lines that look like entries but that
// the module would pass over get a warning. Returns 0, or the exit code
// after a message.
int AppendTranslationBlock(const std::string& path, u32 codePage, ByteVector* bytes);
