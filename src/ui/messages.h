// The English message table: one definition for the module's string table
// (generated into the resource script at configure time) and for kez, which
// has no resources. Ids are fixed: translation blocks and callers rely on
// them. There is no text 122.
//
// X(id, name, text) -- text in C escapes; the resource generator turns \" into "".
#pragma once

// Each row is expanded by whatever macro is passed as X, so one list can produce both the ids and
// the texts without the two drifting apart. The texts serve as format strings: ReportOpenError
// passes one name for the single %s of 109, while ReportCloseError passes no argument for 118, so
// a %s added there would read an argument that nobody supplied. A literal percent sign in a text
// would likewise be taken as the start of a conversion. An emptied text silences its message,
// because ReportError returns on an empty format before anything is logged or counted.
#define TVX_MESSAGES(X)                                                                           \
  X(100, kMsgSelectFolder, "Select destination folder")                                           \
  X(101, kMsgExtracting, "Extracting %s")                                                         \
  X(102, kMsgSkipping, "Skipping %s")                                                             \
  X(103, kMsgUnexpectedEnd, "Unexpected end of archive")                                          \
  X(104, kMsgFileHeaderCorrupt, "The file \"%s\" header is corrupt")                              \
  X(105, kMsgCommentHeaderCorrupt, "The archive comment header is corrupt")                       \
  X(106, kMsgCommentCorrupt, "The archive comment is corrupt")                                    \
  X(107, kMsgNoMemory, "Not enough memory")                                                       \
  X(108, kMsgUnknownMethod, "Unknown method in %s")                                               \
  X(109, kMsgCannotOpen, "Cannot open %s")                                                        \
  X(110, kMsgCannotCreate, "Cannot create %s")                                                    \
  X(111, kMsgCannotCreateFolder, "Cannot create folder %s")                                       \
  X(112, kMsgEncryptedCrc, "CRC failed in the encrypted file %s (wrong password ?)")              \
  X(113, kMsgCrcFailed, "CRC failed in %s")                                                       \
  X(114, kMsgPackedCrcFailed, "Packed data CRC failed in %s")                                     \
  X(115, kMsgWrongPassword, "Wrong password for %s")                                              \
  X(116, kMsgWriteError, "Write error in the file %s. Probably the disk is full")                 \
  X(117, kMsgReadError, "Read error in the file %s")                                              \
  X(118, kMsgCloseError, "File close error")                                                      \
  X(119, kMsgVolumeAbsent, "The required volume is absent")                                       \
  X(120, kMsgNotArchive, "The archive is either in unknown format or damaged")                    \
  X(121, kMsgExtractingFrom, "Extracting from %s")                                                \
  X(123, kMsgNextVolume, "Next volume")                                                           \
  X(124, kMsgArchiveHeaderCorrupt, "The archive header is corrupt")                               \
  X(125, kMsgClose, "Close")                                                                      \
  X(126, kMsgError, "Error")                                                                      \
  X(127, kMsgErrorsSummary,                                                                       \
    "Errors encountered while performing the operation\nLook at the information window for more " \
    "details")                                                                                    \
  X(128, kMsgBytes, "bytes")                                                                      \
  X(129, kMsgModifiedOn, "modified on")                                                           \
  X(130, kMsgFolderNotAccessible, "folder is not accessible")                                     \
  X(131, kMsgCreateSummary,                                                                       \
    "Some files could not be created.\nPlease close all applications, reboot Windows and "        \
    "restart this installation")                                                                  \
  X(132, kMsgCorruptSummary,                                                                      \
    "Some installation files are corrupt.\nPlease download a fresh copy and retry the "           \
    "installation")                                                                               \
  X(133, kMsgAllFiles, "All files")                                                               \
  X(134, kMsgUnsafeStream, "Unsafe stream name, the stream of %s is skipped")                     \
  X(135, kMsgNoEndBlock,                                                                          \
    "The archive ends without its end-of-archive block: "                                         \
    "it may be cut short")                                                                        \
  X(136, kMsgOnlyHeaderCrc, "Only the header CRC failed in %s")                                   \
  X(137, kMsgLinkNotFollowed, "%s is a symbolic link: not followed")                              \
  X(150, kMsgStartText0, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>") \
  X(151, kMsgStartText1, "<li>Use <b>Browse</b> button to select the destination")                \
  X(152, kMsgStartText2, "folder from the folders tree. It can be also entered")                  \
  X(153, kMsgStartText3, "manually.</lI><br><br>")                                                \
  X(154, kMsgStartText4, "<lI>If the destination folder does not exist, it will be")              \
  X(155, kMsgStartText5, "created automatically before extraction.</lI></ul>")

// A plain enum, not a scoped one, so that its values convert silently to the int which
// LoadMessage, EnglishMessage and ReportWithExitCode take and compare against. The values have
// gaps, for example between 137 and 150, so an id can't serve directly as an index into a dense
// array, nor can a loop assume that each number in the range has a text. The compiler rejects a
// repeated name but accepts a repeated number, so a new row needs an id checked by hand against
// the others.
enum MessageId {
// Keeps the id and the name of a row and drops its text: X(110, kMsgCannotCreate, "Cannot create
// %s") becomes kMsgCannotCreate = 110 with a comma. The comma belongs to this macro, which is why
// the rows carry no separators and why another enumerator can follow the list directly.
#define TVX_MESSAGE_ENUM(id, name, text) name = id,
  // The helper goes in by name alone, without parentheses, so it is expanded only once per row
  // inside the list. It must stay defined until this line has been processed; undefining it
  // afterwards keeps it from leaking into the files that include this header, while TVX_MESSAGES
  // itself stays available to them for other expansions.
  TVX_MESSAGES(TVX_MESSAGE_ENUM)
#undef TVX_MESSAGE_ENUM
  // Asked for by the seek reporter; it has no text, so nothing is logged.
  kMsgSeekError = 516,
};

// The English text of a message, or "" for an id without text: the front
// ends without a string table (kez, tests) answer LoadMessage with it.
const char* EnglishMessage(int id);
