// Encryption of the archives kez writes, as the engine's reader undoes it:
// AES-128 in CBC mode under a key and initial vector derived from the
// password and an 8-byte salt (crypto/key_derivation.h).
//
//   File data: every file gets a fresh salt from the system's random
//   source; its packed stream (whatever the packer made of it) is padded
//   with zeros to whole 16-byte units and the padded size is its packed
//   size. The file is marked kFileEncrypted with kFileHasSalt, unpack
//   version 36, whose derivation hashes the password as it is.
//   Headers: every block after the main block is its salt followed by the
//   header padded to whole units and encrypted on its own, starting from
//   the derived vector. The main block carries kMainEncryptedHeaders and
//   encryption version 36. One salt serves all headers of an archive: a
//   salt of their own would cost a derivation (2^18 SHA-1 rounds) per block
//   on both sides, and each header's leading checksum already sets its
//   cipher text apart.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "archive/blocks.h"
#include "crypto/key_derivation.h"
#include "pack/aes_encrypt.h"
#include "pack/block_writer.h"

// The longest password the engine takes (the installer's prompt takes no
// more); a longer one is refused rather than cut, so that nobody relies on
// characters that would not count.
constexpr usize kPasswordMaxLength = kPasswordCapacity - 1;

// What the writer is asked to encrypt. The password is the caller's buffer,
// never copied here (the key cache of crypto/ keeps copies until
// WipeDerivedKeyCache).
struct EncryptionSettings {
  const char* password = nullptr;  // null or empty: nothing is encrypted
  bool headers = false;            // every block after the main block as well
};

// Fills bytes from the operating system's random source (getrandom,
// BCryptGenRandom). False when that fails; nothing here falls back to a
// weaker source.
bool FillRandom(u8* bytes, usize size, std::string* reason);

// The encryption of one archive being written. Holds the header key; wipes
// it on destruction.
class ArchiveCipher {
 public:
  ArchiveCipher() = default;
  ArchiveCipher(const ArchiveCipher&) = delete;
  ArchiveCipher& operator=(const ArchiveCipher&) = delete;
  ~ArchiveCipher();

  // False, with *reason, when the settings cannot work (a password too long)
  // or no salt can be had.
  bool Start(const EncryptionSettings& settings, std::string* reason);

  bool EncryptsFiles() const { return password != nullptr; }
  bool EncryptsHeaders() const { return headers; }
  const char* Password() const { return password; }

  // kMainEncryptedHeaders and encryption version 36, with encrypted headers.
  void MarkMainBlock(MainBlock& block) const;
  // A file entry (not a directory) becomes encrypted with a fresh salt and
  // unpack version 36; the high size fields are asked for when the padded
  // packed size may need them. packedBound: the packer's bound for the
  // entry's size.
  bool MarkEntry(EntryFields& entry, u64 packedBound, std::string* reason) const;
  // The bytes a header of headerSize bytes takes in the archive.
  usize SealedSize(usize headerSize) const;
  // The header as it is stored: unchanged without encrypted headers.
  ByteVector Seal(const ByteVector& header) const;
  // The archive comment as a "CMT" block: with encrypted headers its header
  // is sealed and its text encrypted like a file's data.
  bool AppendComment(ByteVector& out, std::string_view text, bool utf16, const TimeRecord& time,
                     std::string* reason) const;

 private:
  const char* password = nullptr;
  bool headers = false;
  u8 headerSalt[kSaltSize] = {};
  u8 headerKey[16] = {};
  u8 headerIv[16] = {};
};

// Packed bytes of one item rounded up to whole cipher units.
constexpr u64 PaddedSize(u64 size) { return (size + 15) & ~static_cast<u64>(15); }

// Encrypts the packed stream of one entry as it is produced. Passes the bytes
// through unchanged when the entry is not encrypted.
class ItemEncryptor {
 public:
  ItemEncryptor(const ArchiveCipher& cipher, const EntryFields& entry);
  ItemEncryptor(const ItemEncryptor&) = delete;
  ItemEncryptor& operator=(const ItemEncryptor&) = delete;
  ~ItemEncryptor();

  // bytes: the stream's next bytes, replaced by the cipher text of the whole
  // units they complete; a tail of fewer than 16 bytes is held back.
  void Encrypt(ByteVector& bytes);
  // The same for the stream's last bytes, with the tail padded with zeros
  // to a whole unit.
  void Finish(ByteVector& bytes);

 private:
  bool active = false;
  AesEncryptor aes{};
  u8 pending[16] = {};
  usize pendingSize = 0;
};
