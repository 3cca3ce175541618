/*
 * Hands memory exhaustion to the installed table, if any, then ends the process.
 */
#include "platform/reporting.h"

#include "platform/system.h"

const PlatformReporting* g_platformReporting;

void OutOfMemory() {
  if (g_platformReporting) g_platformReporting->memoryExhausted();
  EndProcess(8);  // kExitMemory of ui/report.h
}
