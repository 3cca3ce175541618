// One file block of the extraction: whether it is wanted, the output name,
// the directory or the output file (with the replace question), the data
// through the extractor's UnpackIO, the CRC check, times and attributes.
// Output that fails its check, or whose data stopped short, is deleted.
#pragma once
#include "archive/archive_reader.h"
#include "archive/reader_command.h"
#include "platform/containers.h"
#include "platform/disk_file.h"
#include "platform/types.h"
#include "unpack/unpack_io.h"

class LzDecoder;

// The request of one run. The reader part carries headerPassword for
// archives with encrypted headers.
struct ExtractCommand : ReaderCommand {
  char operationLetter;  // handed to UnpackIO as its commandLetter
  TextList nameMasks;
  TextList archivePaths;
  bool restoreSecurity;  // "ACL" service blocks are applied
  bool testOnly;         // decode and check every file, write nothing
  bool dropFolders;      // every file straight into the destination; folders make nothing
};

// Empty fields, operation "X", the mask "*", restoreSecurity set.
void InitExtractCommand(ExtractCommand* command);
// Wipes the passwords; the lists are released by the destructor.
void WipeExtractCommand(ExtractCommand* command);

// The extraction state: the UnpackIO every file's data passes through, and
// what one file block leaves for the blocks after it.
class Extractor : public UnpackIO {
 public:
  Extractor();   // makes the decoder; out of memory is fatal
  ~Extractor();  // filePassword is wiped

  // One for the run, reading and writing through this object, so that a
  // solid stream carries from file to file.
  LzDecoder* decoder;

  char filePassword[kPasswordCapacity];
  char archivePath[kPathCapacity];
  wchar16 archivePathW[kPathCapacity];  // empty when there is no wide form
  char targetName[kPathCapacity];       // output name of the current file block
  wchar16 targetNameW[kPathCapacity];   // its wide form, or empty
  int extractedCount;                   // directories and files taken for extraction
  bool lastItemWritten;  // the last file block's output was made: service blocks apply to it
  bool stopFiles;        // no further file block of this volume is processed
};

// The file block just read: true to go on with the next block, false to end
// the archive.
bool ExtractFileBlock(Extractor& extractor, ExtractCommand& command, ArchiveReader& reader);

// Makes the output file (file given) or clears the way for a directory
// (file null) after settling a conflict with an existing entry named name
// (a kPathCapacity buffer; a rename answer changes it, and empties
// wideName). *skipped: the person chose to keep the existing entry. A
// cancelled question ends the run with 255.
bool CreateOutput(ExtractCommand& command, DiskFile* file, char* name, u32 dosTime, u64 size,
                  bool* skipped, wchar16* wideName);

// Frees a name taken only as the 8.3 alias of a file with another long name,
// by giving that file a new alias. True when the name was freed.
bool FreeShortNameAlias(const char* name, const wchar16* wideName);
