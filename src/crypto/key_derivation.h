// Turns a password and an item's 8-byte salt into the AES-128 key and the
// initial vector: 2^18 rounds of SHA-1 over the password (UTF-16LE, then the
// salt) and a round counter. preserveInput selects between the two forms of
// the derivation archives use: set, the rounds hash the password bytes as
// they are; clear, every complete block SHA-1 hashes straight out of the
// password buffer is rewritten (crypto/sha1.h) and later rounds hash it so.
// The two agree while password and salt fit in 64 bytes. Callers set it for
// items of unpack version 36 and above.
#pragma once
#include "crypto/aes.h"
#include "platform/types.h"

// A password is at most 127 narrow bytes (the prompt takes no more); only
// that many of a longer one take part.
constexpr usize kPasswordCapacity = 128;
constexpr int kDerivedKeyCacheSize = 4;

// The last four derivations, so that the files of an archive that share a
// password and salt pay for one. A slot never filled holds an empty
// password, which no lookup asks for.
struct DerivedKeyEntry {
  u8 key[16];
  u8 iv[16];
  char password[kPasswordCapacity];
  bool hasSalt;
  u8 salt[8];
  bool preserveInput;
};
struct DerivedKeyCache {
  DerivedKeyEntry entries[kDerivedKeyCacheSize];
  u32 nextSlot;  // filled next; advances by one per derivation, modulo 4
};
extern DerivedKeyCache g_derivedKeyCache;

// Sets up aes for the password and salt (null: none): from the cache when an
// entry has the same password, salt (or none) and mode, else derived and
// stored in the oldest slot. derivedKey and derivedIv receive the result.
// An empty password, or skip, leaves aes as it was.
void DeriveKey(AesDecryptor* aes, const char* password, const u8* salt, bool preserveInput,
               bool skip);

// Clears the cache with its passwords and keys, for the end of the run; the
// next DeriveKey derives afresh.
void WipeDerivedKeyCache();
