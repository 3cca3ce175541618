#include "module/script_commands.h"

#include "module/post_actions.h"
#include "module/saved_path.h"
#include "module/script_host.h"
#include "module/session.h"
#include "module/temp_folder.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "script/script.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "ui/win32/front_end.h"

namespace {

// Table order is the command's number; matched without regard to case.
enum Command {
  kDelete,
  kText,
  kTitle,
  kPath,
  kSilent,
  kOverwrite,
  kSetup,
  kTempMode,
  kLicense,
  kPresetup,
  kExtSign,
  kShortcut,
  kSavePath,
  kCommandCount
};
// In the order of Command, each ended by its zero byte: one string rather
// than a table of pointers, each of which would cost the module a relocation.
constexpr char kKeywords[] =
    "Delete\0Text\0Title\0Path\0Silent\0Overwrite\0Setup\0TempMode\0License\0Presetup\0ExtSign\0Sho"
    "rtcut\0SavePath";

// The keywords are ASCII: folding only A-Z keeps a locale's own case rules
// (the Turkish dotless i) from changing what matches.
int FoldAscii(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

int FindCommand(const char* key) {
  const char* b = kKeywords;
  for (int i = 0; i < kCommandCount; i++) {
    const char* a = key;
    while (*b && FoldAscii(static_cast<u8>(*a)) == FoldAscii(*b)) a++, b++;
    if (!*a && !*b) return i;
    while (*b++ != 0) {
    }
  }
  return -1;
}

// One line's buffers: too large for the module's stack frames.
struct ScriptLine {
  char key[kScriptLineSize];
  char value[kScriptLineSize];
  char fields[kScriptFields][kScriptLineSize];
};

char* NewBuffer(usize size) {
  char* p = static_cast<char*>(MemAlloc(size));
  if (!p) ReportMemoryError();
  return p;
}

// The text is markup: lines of several "Text" commands join with <br>.
void AppendDialogText(const char* text) {
  usize add = StrLen(text);
  if (!g_session.dialogText) {
    g_session.dialogText = NewBuffer(add + 5);
    StrCopy(g_session.dialogText, text);
    return;
  }
  usize old = StrLen(g_session.dialogText) + 4;
  char* grown = static_cast<char*>(MemResize(g_session.dialogText, old + add + 5));
  if (!grown) ReportMemoryError();
  g_session.dialogText = grown;
  StrAppend(StrAppend(grown, "<br>"), text);
}

// Copies as much of src as fits a kPathCapacity buffer after dest's text.
void AppendPath(char* dest, const char* src) {
  usize n = StrLen(dest);
  while (*src && n < kPathCapacity - 1) dest[n++] = *src++;
  dest[n] = 0;
}

void SetPath(void* window, const char* value) {
  if (*value == '"') value++;
  char destination[kPathCapacity];
  destination[0] = 0;
  if (value[0] == '.' && value[1] == '\\') {
    value += 2;
  } else if (value[0] != '\\' && !(value[0] && value[1] == ':')) {
    ReadProgramFilesDir(destination);
    if (destination[0] && *LastCharOf(destination) != '\\') AppendPath(destination, "\\");
  }
  AppendPath(destination, value);
  usize n = StrLen(destination);
  if (n > 0 && destination[n - 1] == '"') destination[n - 1] = 0;
  StrCopy(g_session.scriptPath, destination);
  LoadSavedPath(destination);
  ShowScriptDestination(window, destination, g_session.scriptPath);
}

void SetSilent(const char* value) {
  if (g_session.silentMode == 1) return;
  g_session.silentMode = IsDecimalDigit(value[0]) ? value[0] - '0' : 2;
}

void SetOverwrite(const char* value) {
  switch (value[0]) {
    case 0:
    case '1':
      g_frontEnd.overwriteAll = true;
      g_frontEnd.skipAll = false;
      break;
    case '0':
      g_frontEnd.overwriteAll = false;
      g_frontEnd.skipAll = false;
      break;
    case '2':
      g_frontEnd.overwriteAll = false;
      g_frontEnd.skipAll = true;
      break;
    default:
      break;
  }
}

// The question is "TEXT@TITLE", or fields 1 and 2 ("TEXT, TITLE").
void AskTempQuestion(void* window, ScriptLine* line) {
  char* question = line->value;
  char* title = nullptr;
  if (!StrFindChar(question, ',')) {
    title = StrFindChar(question, '@');
    if (title) *title++ = 0;
  }
  if (!title || !*title) {
    question = line->fields[0];
    title = line->fields[1];
  }
  UnescapeQuestion(question);
  if (StrLen(title) > 511) title[511] = 0;
  if (AskScriptQuestion(window, question, title)) return;
  g_session.tempDeclined = true;
  g_run.cancelState = 1;
  EndScriptDialog(window);
}

void RunCommand(void* window, ScriptPass pass, int command, ScriptLine* line, bool hasValue,
                const char* next) {
  char* value = line->value;
  switch (command) {
    case kDelete:
      if (pass == kPassDelete) DeleteByMask(value);
      break;
    case kText:
      if (pass != kPassDialog) break;
      if (hasValue) {
        AppendDialogText(value);
      } else {
        char* block = ReadTextBlock(next);
        AppendDialogText(block);
        MemFree(block);
      }
      break;
    case kTitle:
      if (pass == kPassDialog) SetScriptWindowTitle(window, value);
      break;
    case kPath:
      if (pass == kPassDialog) SetPath(window, value);
      break;
    case kSilent:
      SetSilent(value);
      break;
    case kOverwrite:
      SetOverwrite(value);
      break;
    case kSetup:
      if (pass == kPassSetup) RunProgram(value, false);
      break;
    case kTempMode:
      if (pass == kPassEarly) {
        g_session.tempMode = true;
        if (g_session.silentMode == 0) g_session.silentMode = 2;
      } else if (pass == kPassTempFolder) {
        ChooseTempFolder(window);
        if (value[0] && !g_session.silentFromCommandLine) AskTempQuestion(window, line);
      }
      break;
    case kLicense:
      if (pass != kPassLicense) break;
      if (value[0]) SetScriptWindowTitle(window, value);
      // A second "License" replaces the first.
      MemFree(g_session.licenseText);
      g_session.licenseText = ReadTextBlock(next);
      break;
    case kPresetup:
      if (pass == kPassPresetup) RunProgram(value, true);
      break;
    case kShortcut:
      if (pass == kPassShortcut) CreateShortcut(line->fields);
      break;
    case kSavePath:
      if (pass == kPassEarly) g_session.savePath = true;
      break;
    default:  // kExtSign: recognised, acts nowhere
      break;
  }
}

}  // namespace

void RunScriptPass(void* window, const char* text, ScriptPass pass) {
  if (!text) return;
  ScriptLine* line = static_cast<ScriptLine*>(static_cast<void*>(NewBuffer(sizeof(ScriptLine))));
  bool hasValue;
  while ((text = ReadScriptLine(text, line->key, line->value, &hasValue)) != nullptr) {
    const char* field = line->value;
    for (int i = 0; i < kScriptFields; i++) field = SplitScriptField(field, line->fields[i]);
    int command = FindCommand(line->key);
    if (command >= 0) RunCommand(window, pass, command, line, hasValue, text);
  }
  MemFree(line);
}
