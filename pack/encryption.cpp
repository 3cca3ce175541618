/*
 * Encrypts archive headers and item data, and draws the salts for both. Start must run first: it
 * keeps the password pointer, whose buffer has to stay valid while the cipher is used, and derives
 * the one header key that Seal reuses. MarkEntry gives an entry its salt before its header is
 * written; an ItemEncryptor built from the marked entry derives the matching key and encrypts the
 * data. AppendComment runs both paths for one block.
 */
#include "pack/encryption.h"

#include <algorithm>
#include <cstring>

#include "crypto/crc32.h"
#include "platform/memory.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

namespace {

// The unpack and encryption version of everything kez encrypts: the
// derivation that leaves the password bytes as they are.
constexpr u8 kEncryptionVersion = kDecoderVersion36;

// Key and vector for password and salt, through the engine's derivation
// (and its cache), so that both sides cannot disagree.
void Derive(const char* password, const u8 salt[kSaltSize], u8 key[16], u8 iv[16]) {
  AesDecryptor derived{};
  DeriveKey(&derived, password, salt, true, false);
  std::memcpy(key, derived.derivedKey, 16);
  std::memcpy(iv, derived.derivedIv, 16);
  AesWipe(&derived);
}

}  // namespace

bool FillRandom(u8* bytes, usize size, std::string* reason) {
#ifdef _WIN32
  if (BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) ==
      0)
    return true;
  *reason = "the system's random source failed";
  return false;
#else
  usize done = 0;
  while (done < size) {
    // getrandom may deliver fewer bytes than asked, so done advances by what came. A signal means
    // another try; a return of 0 counts as failure, or the loop could spin forever.
    ssize_t n = getrandom(bytes + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *reason = std::string("the system's random source failed: ") + std::strerror(errno);
      return false;
    }
    done += static_cast<usize>(n);
  }
  return true;
#endif
}

ArchiveCipher::~ArchiveCipher() {
  SecureWipe(headerKey, sizeof(headerKey));
  SecureWipe(headerIv, sizeof(headerIv));
}

bool ArchiveCipher::Start(const EncryptionSettings& settings, std::string* reason) {
  // Cleared first, so an absent or overlong password leaves nothing encrypted, even when encrypted
  // headers were asked for.
  password = nullptr;
  headers = false;
  if (settings.password == nullptr || settings.password[0] == 0) return true;
  if (std::strlen(settings.password) > kPasswordMaxLength) {
    *reason = "a password is at most " + std::to_string(kPasswordMaxLength) + " bytes";
    return false;
  }
  password = settings.password;
  headers = settings.headers;
  if (!headers) return true;
  if (!FillRandom(headerSalt, sizeof(headerSalt), reason)) return false;
  Derive(password, headerSalt, headerKey, headerIv);
  return true;
}

void ArchiveCipher::MarkMainBlock(MainBlock& block) const {
  if (!headers) return;
  block.flags |= kMainEncryptedHeaders | kMainHasCryptVersion;
  block.cryptVersion = kEncryptionVersion;
}

bool ArchiveCipher::MarkEntry(EntryFields& entry, u64 packedBound, std::string* reason) const {
  if (!password || (entry.flags & kFileDirectoryMask) == kFileDirectoryMask) return true;
  std::array<u8, kSaltSize> salt;
  // The salt is drawn before the entry is touched, so a failure leaves the entry unchanged.
  if (!FillRandom(salt.data(), salt.size(), reason)) return false;
  entry.flags |= kFileEncrypted;
  entry.keySalt = salt;
  entry.decoderVersion = kEncryptionVersion;
  // Padding can push a size past 32 bits: a bound of 0xFFFFFFF1 rounds up to 0x100000000, while
  // 0xFFFFFFF0 stays as it is.
  if (PaddedSize(packedBound) > 0xFFFFFFFFu) entry.largeSizes = true;
  return true;
}

usize ArchiveCipher::SealedSize(usize headerSize) const {
  // A 50-byte header, for example, takes kSaltSize + 64 bytes when sealed.
  return headers ? kSaltSize + static_cast<usize>(PaddedSize(headerSize)) : headerSize;
}

ByteVector ArchiveCipher::Seal(const ByteVector& header) const {
  if (!headers) return header;
  ByteVector sealed(headerSalt, headerSalt + kSaltSize);
  sealed.insert(sealed.end(), header.begin(), header.end());
  sealed.resize(SealedSize(header.size()), 0);
  // The reader keys every header afresh, so each chain starts at the vector.
  AesEncryptor aes;
  AesEncryptSetup(&aes, headerKey, headerIv);
  // The salt in front stays readable, since the reader needs it to derive the key.
  AesEncryptCbc(&aes, sealed.data() + kSaltSize, sealed.size() - kSaltSize);
  AesEncryptWipe(&aes);
  return sealed;
}

bool ArchiveCipher::AppendComment(ByteVector& out, std::string_view text, bool utf16,
                                  const TimeRecord& time, std::string* reason) const {
  // Without encrypted headers the comment is stored as plain text, even when the files are
  // encrypted.
  if (!headers) {
    if (!AppendCommentBlock(out, text, time, utf16)) {
      *reason = "the comment is too long to be stored";
      return false;
    }
    return true;
  }
  EntryFields e;
  e.type = kBlockService;
  e.oemName = kServiceComment;
  e.unpackedSize = text.size();
  e.contentCrc = Crc32Update(0xFFFFFFFF, text.data(), text.size()) ^ 0xFFFFFFFF;
  e.attributes = utf16 ? kCommentUtf16 : 0;
  e.modTime = time;
  if (!MarkEntry(e, text.size(), reason)) return false;
  // The header records this size, so the padded value must be set before AppendFileBlock runs: 20
  // bytes of text are recorded as 32, which is what Finish produces below.
  e.packedSize = PaddedSize(text.size());
  ByteVector header;
  if (!AppendFileBlock(header, e)) {
    *reason = "the comment is too long to be stored";
    return false;
  }
  ByteVector data(text.begin(), text.end());
  ItemEncryptor cipher(*this, e);
  cipher.Finish(data);
  const ByteVector sealed = Seal(header);
  // The output grows only here, after the steps that can return false, so a failure leaves it as
  // it was.
  out.insert(out.end(), sealed.begin(), sealed.end());
  out.insert(out.end(), data.begin(), data.end());
  return true;
}

ItemEncryptor::ItemEncryptor(const ArchiveCipher& cipher, const EntryFields& entry) {
  if (!(entry.flags & kFileEncrypted) || !entry.keySalt || !cipher.EncryptsFiles()) return;
  u8 key[16], iv[16];
  Derive(cipher.Password(), entry.keySalt->data(), key, iv);
  AesEncryptSetup(&aes, key, iv);
  SecureWipe(key, sizeof(key));
  SecureWipe(iv, sizeof(iv));
  active = true;
}

ItemEncryptor::~ItemEncryptor() {
  AesEncryptWipe(&aes);
  SecureWipe(pending, sizeof(pending));
}

void ItemEncryptor::Encrypt(ByteVector& bytes) {
  if (!active) return;
  // The held tail goes in front of the new bytes: 5 held and 30 new make 35, of which 32 are
  // encrypted and 3 held again.
  if (pendingSize > 0) {
    bytes.insert(bytes.begin(), pending, pending + pendingSize);
    pendingSize = 0;
  }
  const usize whole = bytes.size() & ~static_cast<usize>(15);
  AesEncryptCbc(&aes, bytes.data(), whole);
  pendingSize = bytes.size() - whole;
  // An empty vector may have no storage at all.
  if (pendingSize == 0) return;
  std::memcpy(pending, bytes.data() + whole, pendingSize);
  // Shrinking the vector does not erase what it cuts off, so the plain tail is wiped first.
  SecureWipe(bytes.data() + whole, pendingSize);
  bytes.resize(whole);
}

void ItemEncryptor::Finish(ByteVector& bytes) {
  if (!active) return;
  Encrypt(bytes);
  // A stream that is empty or ends on a whole unit gets no padding block.
  if (pendingSize == 0) return;
  u8 block[16] = {};
  std::memcpy(block, pending, pendingSize);
  AesEncryptCbc(&aes, block, sizeof(block));
  bytes.insert(bytes.end(), block, block + sizeof(block));
  pendingSize = 0;
}
