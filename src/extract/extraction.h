// The extraction loop: every archive of the request, block after block.
// Its outcome is on disk and in g_errors.exitCode.
#pragma once
#include "archive/archive_reader.h"
#include "extract/extract_file.h"

// The module's run over its own archive, into the current directory.
void RunExtraction(const char* archivePath);

// The same for a request built by the caller (kez: test mode, several
// archives). Resets the error state first.
void RunExtractionWith(ExtractCommand& command);

// Wipes the passwords of the extraction under way (its request's and its
// extractor's), for a fatal stop, which ends the process without returning
// to the code that would wipe them.
void WipeLiveExtractionPasswords();

// The archive in extractor.archivePath.
void ExtractFromArchive(Extractor& extractor, ExtractCommand& command);
// The block just read, n its ReadBlock result: false ends the archive.
bool ProcessBlock(Extractor& extractor, ExtractCommand& command, ArchiveReader& reader, int n);
