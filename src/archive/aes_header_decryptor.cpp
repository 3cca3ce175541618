/*
 * Decrypts headers in AES-CBC with one file-local key state, which Key must set up before
 * DecryptInPlace uses it.
 */
#include "archive/aes_header_decryptor.h"

#include "crypto/key_derivation.h"

constinit AesHeaderDecryptor g_aesHeaderDecryptor;

namespace {
// Shared by all callers, so a new Key call replaces the previous header's key.
AesDecryptor aes;
}  // namespace

void AesHeaderDecryptor::Key(const char* password, const u8* salt, bool newDerivation) {
  AesWipe(&aes);
  DeriveKey(&aes, password, salt, newDerivation, false);
}

void AesHeaderDecryptor::DecryptInPlace(u8* data, usize length) {
  AesDecryptCbc(&aes, data, static_cast<isize>(length));
}

void AesHeaderDecryptor::Wipe() { AesWipe(&aes); }
