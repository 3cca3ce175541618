// What the script's commands need from the system and from the dialogs,
// beside ExpandEnvironment (script/script.h) and the actions of
// post_actions.h, temp_folder.h and saved_path.h. The module defines these in
// script_host_win32.cpp; the unit tests define a recording double, so the
// commands themselves stay pure code.
#pragma once
#include "platform/types.h"

// "ProgramFilesDir" of the local machine's CurrentVersion key into out
// (kPathCapacity bytes); empty when it cannot be read.
void ReadProgramFilesDir(char* out);

// The window text of window.
void SetScriptWindowTitle(void* window, const char* text);

// The start dialog's destination field shows destination; its list gets
// scriptPath and, when different, destination.
void ShowScriptDestination(void* window, const char* destination, const char* scriptPath);

// A Yes/No question over window; true for Yes.
bool AskScriptQuestion(void* window, const char* question, const char* title);

// Ends the start dialog with result 1 (the run goes on to its end without
// extracting).
void EndScriptDialog(void* window);
