#include "script/switches.h"

#include "platform/memory.h"

void ScanSwitches(const char* commandLine, SwitchScan* scan) {
  MemFill(scan, 0, sizeof(*scan));
  const char* p = commandLine;
  if (*p == '"') {
    // Quoted program path: the scan starts at its closing quote, so a " /s"
    // inside the path is never seen. No closing quote: nothing is scanned.
    p++;
    while (*p != 0 && *p != '"') p++;
    if (*p == 0) return;
  }
  while (*p != 0 && *p != ' ' && *p != '/') p++;
  if (*p == 0) return;

  // The tail is handed on unchanged; a longer command line than the buffer is
  // cut at 1,023 bytes (a tail that long is not a real set of switches).
  usize n = 0;
  while (p[n] != 0 && n < sizeof(scan->switchTail) - 1) {
    scan->switchTail[n] = p[n];
    n++;
  }
  scan->switchTail[n] = 0;

  const char* tail = scan->switchTail;
  bool sawNonSpace = false;
  int quotes = 0;
  for (usize i = 0; tail[i] != 0; i++) {
    char c = tail[i];
    if (c != ' ') sawNonSpace = true;
    if (c == '"') {
      quotes++;
      continue;
    }
    if (quotes & 1) continue;
    bool switchStart = c == '/' || (c == '-' && (i == 0 || tail[i - 1] == ' '));
    if (switchStart && (tail[i + 1] == 's' || tail[i + 1] == 'S') &&
        (tail[i + 2] == 0 || tail[i + 2] == ' ')) {
      scan->silentMode = 1;
      scan->silentFromCommandLine = true;
      break;
    }
  }
  if (!sawNonSpace) scan->switchTail[0] = 0;
}
