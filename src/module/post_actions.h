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
// matches: files and whole folders. A mask that would reach outside the
// destination, or through a linked folder, deletes nothing; a link that
// matches is removed itself (where the system can), never what it leads to.
void DeleteByMask(const char* mask);

// One "Shortcut" command from its six fields (location, target with
// arguments, sub-folder, description, name, icon).
void CreateShortcut(char fields[][4096]);

// One shortcut file through the shell-link object; an empty description,
// arguments or icon is none. True when the file was saved.
bool CreateShellLink(const char* target, const char* link, const char* description,
                     const char* arguments, const char* icon);

// A folder and everything in it. A link inside is removed itself (where the
// system can) and never entered; what cannot be removed stays.
void DeleteTree(const char* folder);

// ---- The pure steps of RunProgram ----

// Appends tail (the module's own parameters) to command, a kScriptLineSize
// buffer, behind a blank unless tail starts with one; as much as fits.
void AppendSwitchTail(char* command, const char* tail);

// Cuts the program's name out of command in place: it starts after one
// leading '"'; a '"' pairs with the next one, which becomes a blank; the
// first blank outside quotes ends the name. Returns the name; *parameters
// is the text after that blank (empty when there is none).
char* CutProgramName(char* command, char** parameters);
