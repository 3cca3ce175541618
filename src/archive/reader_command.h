// What a reader takes from the operation it serves. The extraction's request
// embeds one; a reader made without a request uses one of its own, whose
// password is empty.
#pragma once
#include "crypto/key_derivation.h"  // kPasswordCapacity: what a prompt gives and a key takes
#include "platform/memory.h"
#include "platform/types.h"

struct ReaderCommand {
  // The key of an archive whose headers are encrypted; empty while unknown.
  char headerPassword[kPasswordCapacity];
};

// Whoever owns the command wipes it when the operation ends.
inline void WipeReaderCommand(ReaderCommand* command) {
  SecureWipe(command->headerPassword, sizeof(command->headerPassword));
}
