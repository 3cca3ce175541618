// ask-replace MODULE NAME SIZE STAMP [ASKS]: asks the module's replace
// question ASKS times (default 1) about the existing file NAME, for an
// archived file of SIZE bytes with the DOS stamp STAMP (hexadecimal), with
// the module's own AskReplace, LoadMessage and catalogue, and with the
// templates, texts and translation block of the module file. Prints one line
// per answer: "ask-replace: answer A name NAME overwriteAll N skipAll N
// cancelState N"; exit code 200 for bad arguments or a module that cannot
// be loaded.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ui/report.h"
#include "ui/ui.h"
#include "ui/win32/front_end.h"

FrontEnd g_frontEnd;

// The engine's reporters (linked for the file layer the catalogue reads
// with) have no log panel here; their lines go to stdout.
void AppendToPanel(bool, const char* text) { printf("ask-replace: log: %s\n", text); }
void PumpOneMessage() {}
void FinishAfterFatalError() {}
bool AskRetryWrite(const char*) { return false; }

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    fprintf(stderr, "usage: ask-replace MODULE NAME SIZE STAMP [ASKS]\n");
    return 200;
  }
  InstallReporting();
  g_frontEnd.instance = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!g_frontEnd.instance) {
    fprintf(stderr, "ask-replace: cannot load %s: error %lu\n", argv[1], GetLastError());
    return 200;
  }
  LoadModuleCatalog(argv[1]);
  static char name[1024];
  snprintf(name, sizeof name, "%s", argv[2]);
  u32 size = static_cast<u32>(strtoul(argv[3], nullptr, 10));
  u32 stamp = static_cast<u32>(strtoul(argv[4], nullptr, 16));
  int asks = argc == 6 ? atoi(argv[5]) : 1;
  setvbuf(stdout, nullptr, _IONBF, 0);
  for (int i = 0; i < asks; ++i) {
    ReplaceAnswer answer = static_cast<ReplaceAnswer>('-');
    AskReplace(&answer, name, size, stamp);
    printf("ask-replace: answer %c name %s overwriteAll %d skipAll %d cancelState %d\n",
           static_cast<char>(answer), name, g_frontEnd.overwriteAll, g_frontEnd.skipAll,
           g_run.cancelState);
  }
  return 0;
}
