// "TempMode": extraction into a fresh folder under the system's temporary
// folder, removed when the run ends.
#pragma once

// Puts the first free name TEMP\KezSFXn (n = 0, 1, ...) into the start
// dialog's destination field; the folder is created on Install.
void ChooseTempFolder(void* window);

// Removes the current directory with everything in it, unless the question
// was declined or the directory's name no longer starts with "KezSFX" (the
// setup program moved elsewhere).
void RemoveTempFolder();
