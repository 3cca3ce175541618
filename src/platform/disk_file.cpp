#include "platform/disk_file.h"

bool CloseAllOpenFiles() { return true; }
