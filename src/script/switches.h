// The module's command line: the silent switch and the switch tail handed on
// to setup programs.
#pragma once
#include "platform/types.h"

struct SwitchScan {
  char switchTail[1024];  // zero-terminated; cut to 1,023 bytes when longer
  int silentMode;         // 1 when the silent switch was found, else 0
  bool silentFromCommandLine;
};

// Fills scan from the whole process command line (program path included).
// Never reads past the terminator, whatever the quoting.
void ScanSwitches(const char* commandLine, SwitchScan* scan);
