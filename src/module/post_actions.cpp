#include "module/post_actions.h"

#include "script/script.h"
#include "platform/charset.h"
#include "platform/strings.h"

void AppendSwitchTail(char* command, const char* tail) {
  if (!*tail) return;
  usize n = StrLen(command);
  if (*tail != ' ' && n < kScriptLineSize - 1) command[n++] = ' ';
  while (*tail && n < kScriptLineSize - 1) command[n++] = *tail++;
  command[n] = 0;
}

char* CutProgramName(char* command, char** parameters) {
  char* name = command + (*command == '"');
  char* p = command;
  while (*p) {
    if (*p == '"') {
      char* close = FindCharDbcs(p + 1, '"');
      if (!close) break;
      *close = ' ';
      p = close;
    }
    if (*p == ' ') {
      *p = 0;
      *parameters = p + 1;
      return name;
    }
    p = NextChar(p);
  }
  *parameters = p + StrLen(p);
  return name;
}
