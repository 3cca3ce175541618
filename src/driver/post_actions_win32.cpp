#include "driver/post_actions.h"

// TEMPORARY: the programs, deletions and shortcuts land with the
// post-extraction actions; until then the script's commands reach these and
// nothing happens.
void RunProgram(char* command, bool presetup) {
  (void)command;
  (void)presetup;
}

void DeleteByMask(const char* mask) { (void)mask; }

void CreateShortcut(char fields[][4096]) { (void)fields; }
