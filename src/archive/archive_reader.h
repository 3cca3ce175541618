// One archive volume opened as a file, with what the reader knows about its
// place in the block chain: where the marker is, which block was read last,
// where the next one begins. Finds the marker behind a module image, checks
// the main block, reads (and decrypts) one header after another, looks for
// blocks by type or service name, and moves on to the next volume of a set.
//
// Every header passes through the block parsers with the number of bytes
// actually read: a header that is cut, too small for its fields or
// otherwise inconsistent is reported as damaged and ends the chain; nothing
// is ever taken from bytes that were not read.
#pragma once
#include "archive/blocks.h"
#include "archive/reader_command.h"
#include "archive/volume_io.h"
#include "platform/containers.h"
#include "platform/disk_file.h"
#include "platform/types.h"

class ArchiveReader : public DiskFile {
 public:
  // Without a command the reader uses its own, with an empty password.
  ArchiveReader();
  explicit ArchiveReader(ReaderCommand& command);
  ~ArchiveReader() override;

  // Opens for reading (a failure is reported as "Cannot open"), then
  // IdentifyArchive(false); when that fails, reports that this is not an
  // archive and closes the file.
  bool OpenArchive(const char* path, const wchar16* widePath);
  // Run at position 0 of a freshly opened file: finds the marker, reads the
  // main block and scans the service blocks right behind it for a comment.
  // Leaves the position at the block after the main block. A main block
  // whose checksum fails is reported and refused unless tolerateBadMain.
  bool IdentifyArchive(bool tolerateBadMain);
  // Reads the header at the current position into the block of its kind and
  // sets currentType. Returns the header bytes taken for the block, 0 at the
  // end of the chain or when the header is damaged (then reported). Leaves
  // the position right behind the header, at the block's data area. Only a
  // file block is used with a checksum that fails (reported as a warning); any
  // other such header, the end block too, is damage (code 3) and ends the
  // chain, since its size cannot be trusted either. The main block at the
  // start is left to IdentifyArchive.
  //
  // Encrypted headers are decrypted through g_headerDecryptor with
  // command.headerPassword. Without a registered cipher the first such
  // header is reported as "not an archive" (code 2) and nothing more is
  // read; without a password the run ends as a user break. A header that
  // fails its check is reported as a wrong password (code 3) and the file
  // is closed.
  int ReadBlock();
  // To followingBlock, or to the end of the file when that lies beyond it
  // (the next ReadBlock then reports the archive as cut short).
  void SeekNextBlock();
  // Read blocks from the current position until one of the type; an end
  // block ends the search for any other type. The matching ReadBlock's
  // result, or 0.
  int FindBlockOfType(int type);
  // The same for a service block whose name equals name byte for byte.
  int FindServiceBlock(const char* name);
  // Closes this volume and opens the next one of the set, asking through
  // the front end when it is not where its name says. With io, checks the
  // packed CRC of the part just finished and sets io up for the next part.
  // When the last block read was a split part, the position ends at the
  // continuation's packed data; otherwise the first block of the new volume
  // has been read. False, back at the old position in the old volume, when
  // no next volume was found. operation is the caller's operation letter,
  // handed on unchanged; nothing here depends on it.
  bool NextVolume(VolumeIO* io, char operation);
  // "The archive ends without its end-of-archive block", code 1.
  void ReportEndMissing();

  ReaderCommand& command;  // headerPassword for encrypted headers
  u32 archiveStart;        // file offset of the marker
  i64 blockStart;          // file offset of the block last read
  i64 followingBlock;      // file offset of the block after it
  int currentType;         // type of the block last read
  // The last block of each kind stays here until the next of that kind is
  // read. mainBlock starts blank: type 0x73, size 13, everything else 0.
  MainBlock mainBlock;
  FileBlock fileBlock;
  FileBlock serviceBlock;
  EndBlock endBlock;
  // The header bytes of the block last read (decrypted), valid until the
  // next ReadBlock: a service block's serviceData lies here at
  // serviceBlock.serviceDataOffset.
  ByteArray headerBytes;
  bool isSolid;           // main flag kMainSolid
  bool hasComment;        // main flag kMainOldComment, or a "CMT" block right behind the main block
  bool encryptedHeaders;  // main flag kMainEncryptedHeaders
  bool headerDamaged;     // some header failed its checks
  // The chain ran into the end of the file where a header should start: no
  // end block closed this volume. Cleared when a volume is identified.
  bool endMissing;
  // A stream was passed over for want of named streams at the destination:
  // reported once per archive.
  bool streamsSkipped;
  u16 computedHeaderCrc;     // checksum over the whole header last read
  u8 headerSalt[kSaltSize];  // salt in front of the last encrypted header

  // The compressed-data I/O that unpacks service data (the comment,
  // security descriptors, streams) is not a member: it lives in unpack/,
  // which builds on this folder. UnpackServiceData (extract/service_data.h)
  // makes one per call, fresh as a reset member would be, and hands it to
  // NextVolume as the VolumeIO of the service block it reads.

 private:
  ReaderCommand ownCommand;
  // The headers are encrypted and no cipher is registered: reported once;
  // ReadBlock reads no encrypted header.
  bool headersUnreadable;
  // Start of the last block reported as damaged or cut short, -1 for none:
  // the comment scan and the walk after it read the same first blocks, and
  // each fault is reported once.
  i64 reportedBlock;
  // Whether the block last read is reported for the first time; marks it.
  bool FirstReport();

  void Clear();
  // The end of the chain where a header should start: reports the archive
  // as cut short when a block was to start beyond the end of the file.
  int EndOfChain();
  // A damaged header; encrypted, the likelier cause is a wrong password.
  int HeaderFailed(bool encrypted);
  bool ZerosBeforePosition();
  // The read of a split part goes on in the next volume without the loop
  // reading the end block of this one: its loss is damage all the same.
  // Reads the block behind the part.
  void CheckEndBlockFollows();
};
