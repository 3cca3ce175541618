// Start-up steps of the module that other programs of the project reuse
// (the Wine tests' probe runs them to show what a started program sees).
#pragma once
#include "platform/types.h"

// Reads the running module's full path into path (kPathCapacity bytes, always
// terminated) and publishes it as the environment variable "sfxname", which
// every program the module starts inherits.
void PublishModulePath(char* path);
