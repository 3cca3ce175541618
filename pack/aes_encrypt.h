// The forward AES-128 cipher (FIPS 197) in CBC mode, for the archiver's
// encrypted items; the inverse of crypto/aes.h. It lives here and not in
// crypto/ because the module only ever decrypts.
#pragma once
#include "crypto/aes.h"
#include "platform/types.h"

// Holds the expanded key: wipe it (AesEncryptWipe) when the item is done.
struct AesEncryptor {
  u8 chainBlock[16];     // the initial vector, then the last ciphertext block written
  u8 roundKeys[11][16];  // as expanded
};

void AesEncryptSetup(AesEncryptor* aes, const u8 key[16], const u8 iv[16]);

// Encrypts length / 16 whole blocks in place and returns their byte count; a
// tail of fewer than 16 bytes is left as it is (the caller pads the item to
// whole blocks). Consecutive calls continue one CBC stream.
usize AesEncryptCbc(AesEncryptor* aes, u8* buffer, usize length);

void AesEncryptWipe(AesEncryptor* aes);

// AesEncryptCbc by a given path, or by the table path where that one is not
// available; for the tests.
usize AesEncryptCbcBy(AesPath path, AesEncryptor* aes, u8* buffer, usize length);
