// What a reader takes from the operation it serves. The extraction's request
// embeds one; a reader made without a request uses one of its own, whose
// password is empty.
#pragma once
#include "platform/memory.h"
#include "platform/types.h"

// 127 characters and the terminator, as every password prompt gives them.
constexpr usize kPasswordCapacity = 128;

struct ReaderCommand {
  // The key of an archive whose headers are encrypted; empty while unknown.
  char headerPassword[kPasswordCapacity];
};

// Whoever owns the command wipes it when the operation ends.
inline void WipeReaderCommand(ReaderCommand* command) {
  SecureWipe(command->headerPassword, sizeof(command->headerPassword));
}
