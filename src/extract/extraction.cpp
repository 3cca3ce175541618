#include "extract/extraction.h"

#include "ui/report.h"

// TEMPORARY: the block loop arrives with the extraction engine. Until then
// an archive extracts to nothing, without error.
void RunExtraction(const char* archivePath) {
  (void)archivePath;
  ResetErrors();
}
