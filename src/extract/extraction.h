// The extraction of one archive: the loop over its blocks.
#pragma once

// Extracts every file of the archive in archivePath (for the module, its own
// file) into the current directory. Resets the exit code first (ResetErrors),
// so that the code the process ends with reflects this extraction. Problems
// are reported through ui/report.h and leave their code in g_errors; each
// file goes through ReportFileProgress, whose false (a requested break)
// stops the loop. A fatal error ends the process from inside (FatalStop)
// and never returns here.
void RunExtraction(const char* archivePath);
