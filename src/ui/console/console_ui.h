// Settings of kez's front end that only kez's commands touch.
#pragma once

struct ConsoleSettings {
  // Named in front of every error line ("kez: error: NAME: text"), so that
  // the engine's messages say which file they are about; null for none.
  const char* subject;
  // Plain log lines (a volume being opened) go to stderr only when set.
  bool showInfo;
};
extern ConsoleSettings g_console;
