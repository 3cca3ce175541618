// The bytes of one block header as the reader takes them from the file, and
// the seam through which encrypted headers are decrypted.
#pragma once
#include "platform/containers.h"
#include "platform/disk_file.h"
#include "platform/types.h"

// Encrypted headers are stored in whole cipher blocks behind an 8-byte salt.
constexpr u32 kHeaderCipherBlock = 16;

// The header cipher. The crypto layer supplies it by pointing
// g_headerDecryptor at its implementation (a constinit object, so that no
// global constructor runs); while the pointer is null an archive with
// encrypted headers cannot be read. One instance serves every reader: each
// header is keyed afresh before its first byte is decrypted.
class HeaderDecryptor {
 public:
  // Derives the key for one header from the password and the header's salt
  // (kSaltSize bytes); newDerivation selects the key derivation of archives
  // whose cryptVersion is 36 or more. Restarts the chaining.
  virtual void Key(const char* password, const u8* salt, bool newDerivation) = 0;
  // Decrypts length bytes, a multiple of kHeaderCipherBlock, in place,
  // chained to the bytes decrypted since Key.
  virtual void DecryptInPlace(u8* data, usize length) = 0;

 protected:
  ~HeaderDecryptor() = default;  // never destroyed through this interface
};
extern HeaderDecryptor* g_headerDecryptor;

// Fills a byte array from the file's current position. Without a decryptor
// it reads exactly what is asked; with one it reads whole cipher blocks and
// keeps the spare bytes of the last one for the next Fill. Only bytes that
// were read (and, encrypted, whole blocks of them) are ever counted as
// available, so a header cut by the end of the file shows as fewer bytes
// than asked for, never as stale ones.
class HeaderBuffer {
 public:
  // storage is emptied; its capacity is kept from header to header.
  HeaderBuffer(DiskFile& file, ByteArray& storage, HeaderDecryptor* decryptor);
  HeaderBuffer(const HeaderBuffer&) = delete;
  HeaderBuffer& operator=(const HeaderBuffer&) = delete;

  // Makes up to n more header bytes available.
  void Fill(u32 n);

  const u8* Bytes() const { return bytes.items; }
  // Header bytes available to the parsers.
  u32 Filled() const { return filled; }
  // Bytes held: Filled plus the decrypted spare bytes of the last block.
  u32 Length() const { return bytes.count; }
  // Bytes taken from the file so far, before rounding to whole blocks.
  u32 ReadFromFile() const { return readFromFile; }

 private:
  DiskFile& file;
  ByteArray& bytes;
  HeaderDecryptor* decryptor;  // null for a plain header
  u32 filled;
  u32 readFromFile;

  void FillBytes(u32 n);
  // Appends up to count bytes from the file; returns how many came.
  u32 Append(u32 count);
};
