// The one channel between the archive and the decoders. Input: the packed
// bytes of the item being unpacked, never past the packed size of the
// current volume part, crossing to the next volume where the item goes on,
// with the CRC of a split part's packed bytes, decrypted. Output: the
// unpacked bytes to a file, a caller's memory or nowhere, with their CRC.
// Also the plain copy of stored items.
//
// Per item the caller sets packedLeft, continuesInNextVolume, outputCrc,
// skipWrite, noChecksum, commandLetter and volumeLength, and calls
// AttachFiles and SetDecryption.
#pragma once
#include "archive/archive_reader.h"
#include "archive/blocks.h"
#include "archive/volume_io.h"
#include "platform/disk_file.h"
#include "platform/types.h"
#include "unpack/bit_reader.h"

// Encrypted data are stored in whole cipher blocks.
constexpr u32 kDataCipherBlock = 16;

// The data cipher: one decryptor per UnpackIO, since each keeps the
// chaining of the item it decrypts from one read to the next (and across
// volumes: an encrypted item is one cipher stream over all its parts).
class DataDecryptor {
 public:
  // Derives the key from the password and the item's salt (kSaltSize bytes,
  // or null for an item without one) and restarts the chaining.
  // newDerivation: unpack version 36 or above; oldDerivation: below 29.
  virtual void Key(const char* password, const u8* salt, bool newDerivation,
                   bool oldDerivation) = 0;
  // Decrypts length bytes, a multiple of kDataCipherBlock, in place.
  virtual void DecryptInPlace(u8* data, usize length) = 0;
  // Releases the decryptor and everything it holds (key material wiped).
  virtual void Destroy() = 0;

 protected:
  ~DataDecryptor() = default;  // ended only through Destroy
};

// Makes a fresh decryptor, null when memory runs out. The crypto code
// supplies it by pointing g_dataDecryptorFactory at its function (a
// constant initialiser, so no global constructor runs); an UnpackIO made
// while the pointer is null has no decryptor and reads no encrypted item.
using DataDecryptorFactory = DataDecryptor* (*)();
extern DataDecryptorFactory g_dataDecryptorFactory;

// The size of the buffer CopyStored reads through, and of its reads.
constexpr u32 kCopyBufferSize = 0x10000;
// Packed bytes are read from the archive this many at a time, never past
// the item's packed size in the current part, so that a large item costs
// a few reads per MiB whatever the decoder asks for. A read returns short
// only where the item's data end.
constexpr u32 kReadAheadSize = 0x40000;

class UnpackIO : public VolumeIO {
 public:
  // Allocates the copy and read-ahead buffers and the decryptor (out of
  // memory is fatal), then Reset.
  UnpackIO();
  ~UnpackIO();
  UnpackIO(const UnpackIO&) = delete;
  UnpackIO& operator=(const UnpackIO&) = delete;

  // For a new use: flags false except progressEnabled; counters 0; both
  // CRC registers 0xFFFFFFFF; no memory output, no blockOverride,
  // decryption off. The attached files stay attached.
  void Reset();
  // Null leaves that one as it was.
  void AttachFiles(ArchiveReader* archive, DiskFile* outputFile);
  // An empty password turns decryption off (true). Otherwise keys the
  // decryptor for unpackVersion; salt is kSaltSize bytes or null. False,
  // and every ReadPacked fails until the next SetDecryption or Reset, when
  // this build has no data cipher: encrypted bytes are never handed out as
  // if they were plain.
  bool SetDecryption(const char* password, int unpackVersion, const u8* salt);
  // Output goes to size bytes at buffer from now on.
  void SetMemoryOutput(u8* buffer, u32 size);

  // Up to count packed bytes (decrypted) into buffer: the number placed, 0
  // at the end of the item's data, -1 on failure (file closed, read error,
  // no next volume, encrypted without a cipher). count is below 2^31. With
  // decryption on, count is taken down to whole cipher blocks and the bytes
  // returned rounded up to a whole block are decrypted; the bytes past the
  // result are of no use.
  i32 ReadPacked(u8* buffer, u32 count);
  // ReadPacked as the source of a decoder's bit input.
  ByteSource PackedInput();
  // Memory output drops a piece that does not fit in what is left (its CRC
  // is still taken). Write errors are the output file's to report.
  void WriteUnpacked(const u8* data, u32 size);
  // Copies the whole packed data of a stored item to the output; writes at
  // most destinationSize bytes (negative: no limit) and reads the rest,
  // such as an encrypted item's padding, without writing it.
  void CopyStored(i64 destinationSize);

  // The archive's current block tells whether the part goes on.
  ArchiveReader* archive;  // not owned; null until attached
  DiskFile* outputFile;    // not owned; destination unless memoryOutput or skipWrite
  // The header whose continued-in-next-volume flag decides whether the
  // packed CRC is taken; null: the archive's fileBlock.
  const FileBlock* blockOverride;

  // Run settings.
  bool volumeChangeFailed;  // crossing to the next volume failed: the extraction stops
  char commandLetter;       // the run's operation letter, handed to NextVolume
  bool progressEnabled;     // ReportProgress after each read
  bool skipWrite;           // count and checksum, write nothing (test, solid skip)
  bool noChecksum;          // leave outputCrc alone (with skipWrite, for the solid skip)

  // Memory output.
  bool memoryOutput;
  u8* memCursor;  // next free byte
  u32 memLeft;    // free bytes at memCursor

  u32 outputCrc;       // CRC-32 register over the unpacked bytes, not complemented
  int decryptVersion;  // 0: plain; otherwise the item's unpack version

 private:
  DataDecryptor* decryptor;  // owned; null when the build has no data cipher
  bool cipherMissing;        // decryption asked for without a decryptor
  u8* copyBuffer;            // kCopyBufferSize bytes, owned

  // The next read goes to the archive where it stands. Any change of the
  // archive, its block or packedLeft made between reads does this too.
  void DropReadAhead();
  // Up to count bytes of the item from the archive, through the read-ahead
  // buffer; the ArchiveReader::ReadBytes contract.
  i32 ReadArchive(u8* buffer, u32 count);
  u8* ahead;     // kReadAheadSize bytes behind copyBuffer, in its block
  u32 aheadPos;  // next byte to hand out
  u32 aheadEnd;  // end of the bytes read
  // What the archive looked like when the buffered bytes were read (low
  // halves of the 64-bit values): the bytes are handed out only while all
  // of these still hold.
  const ArchiveReader* aheadArchive;
  u32 aheadCloseCount;
  u32 aheadBlockStart;
  u32 aheadPackedLeft;  // packedLeft as the last read left it
};
