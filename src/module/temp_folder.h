// "TempMode": extraction into a fresh folder under the system's temporary
// folder, removed when the run ends.
#pragma once

// Creates a new folder TEMP\KezSFXn, n a random number (never one that
// exists already), and puts its name into the start dialog's destination
// field, where Install enters it. The field stays empty when no folder could
// be made.
void ChooseTempFolder(void* window);

// Removes the folder ChooseTempFolder made when it is still empty; and the
// current directory with everything in it, unless the question was declined
// or the directory is not that folder (the setup program moved elsewhere).
void RemoveTempFolder();
