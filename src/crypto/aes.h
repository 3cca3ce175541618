// AES-128 (FIPS 197) decryption in CBC mode, in place, whole blocks only.
// Two implementations give the same bytes: AES-NI where the processor and
// the system run it (constant time), and round tables elsewhere (their
// lookups depend on key and data, so they are not).
#pragma once
#include "platform/types.h"

constexpr int kAesBlockSize = 16;
constexpr int kAesKeySize = 16;
constexpr int kAesRounds = 10;  // AES-128: Nk = 4

// Plain data. Holds the expanded key: callers wipe it (AesWipe) when the
// item it decrypts is done.
struct AesDecryptor {
  u32 direction;         // 1 = decryption, the only direction set up here
  u8 chainBlock[16];     // the initial vector, then the last ciphertext block processed
  u8 roundKeys[11][16];  // 0 and 10 as expanded, 1 to 9 through InvMixColumns
  u8 derivedKey[16];     // what DeriveKey last set up (crypto/key_derivation.h)
  u8 derivedIv[16];
};

enum class AesPath {
  kTables,  // every build
  kAesNi,   // x86 with AES-NI and SSE2, and a system that saves the XMM registers
};

// True when this build has the path and the processor (and system) run it.
bool AesPathAvailable(AesPath path);

// The forward S-box, zero until built; filled once from GF(2^8) arithmetic
// together with the inverse S-box and the decryption round tables. Every
// table user below builds them when g_aesSbox[0] is still 0.
extern u8 g_aesSbox[256];
void BuildAesTables();

// The FIPS 197 key expansion: round key r is bytes 16r to 16r + 15 of the
// expanded key. Shared with the archiver's forward cipher.
void AesExpandKey(const u8 key[16], u8 roundKeys[11][16]);

// direction 1, chainBlock = iv, roundKeys for the equivalent inverse cipher.
void AesSetup(AesDecryptor* aes, const u8 key[16], const u8 iv[16]);

// Decrypts length / 16 whole blocks in place and returns their byte count;
// a tail of fewer than 16 bytes is left as it is, a null buffer or a length
// of 0 or less processes nothing. The chaining value carries over to the
// next call, so consecutive calls continue one CBC stream.
isize AesDecryptCbc(AesDecryptor* aes, u8* buffer, isize length);

// Zeroes the decryptor so that the compiler cannot drop it.
void AesWipe(AesDecryptor* aes);

// The same by a given path, or by the table path where that one is not
// available; for the tests and the benchmark. A decryptor set up by one
// path runs on the other.
void AesExpandKeyBy(AesPath path, const u8 key[16], u8 roundKeys[11][16]);
void AesSetupBy(AesPath path, AesDecryptor* aes, const u8 key[16], const u8 iv[16]);
isize AesDecryptCbcBy(AesPath path, AesDecryptor* aes, u8* buffer, isize length);
