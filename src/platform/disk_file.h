// The file object and its open-file table.
#pragma once

// Closes every file still open, deleting output that was created and left
// incomplete; used by a fatal stop before the process ends. The table is
// empty until files are opened through DiskFile.
bool CloseAllOpenFiles();
