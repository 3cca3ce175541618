// The actions around extraction that the script triggers: programs run
// before and after it, files deleted from the destination, shortcuts. None
// reports an error or changes the exit code; what cannot be done is passed
// over.
#pragma once

// Runs a "Setup" (presetup false) or "Presetup" value. command is a buffer
// of kScriptLineSize bytes that is changed: the module's switch tail is
// appended as far as it fits, and the program name is cut out of it.
void RunProgram(char* command, bool presetup);

// Deletes what mask (relative to the current directory, the destination)
// matches: files and whole folders.
void DeleteByMask(const char* mask);

// One "Shortcut" command from its six fields (location, target with
// arguments, sub-folder, description, name, icon).
void CreateShortcut(char fields[][4096]);
