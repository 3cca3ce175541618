#include "crypto/key_derivation.h"

#include "crypto/sha1.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/strings.h"

DerivedKeyCache g_derivedKeyCache;

namespace {

// A fuzz build (its targets and the kez that makes its seeds) cuts the
// rounds, so that an encrypted input costs what any other does; no other
// build sets this, and archives of one cannot be read by the other.
#ifdef TOLVEX_FUZZ_KEY_ROUNDS
constexpr u32 kRounds = TOLVEX_FUZZ_KEY_ROUNDS;
static_assert(kRounds >= 16 && kRounds % 16 == 0, "one vector byte per sixteenth");
#else
constexpr u32 kRounds = 0x40000;
#endif
// Every kIvStep rounds a fork of the hash gives one byte of the vector.
constexpr u32 kIvStep = kRounds / 16;
// The password's UTF-16 units (at most 127) and the salt.
constexpr usize kSeedCapacity = 2 * (kPasswordCapacity - 1) + 8;

usize BoundedLength(const char* s, usize limit) {
  usize n = 0;
  while (n < limit && s[n] != 0) n++;
  return n;
}

// The password takes time by its length only, not by where it differs.
bool Matches(const DerivedKeyEntry& entry, const char* password, usize length, const u8* salt,
             bool preserveInput) {
  u8 differ = static_cast<u8>(entry.password[length]);
  for (usize i = 0; i < length; i++) differ |= static_cast<u8>(entry.password[i] ^ password[i]);
  if (differ != 0 || entry.hasSalt != (salt != nullptr) || entry.preserveInput != preserveInput)
    return false;
  return salt == nullptr || BytesEqual(entry.salt, salt, 8);
}

// password: length bytes, terminated there.
void Derive(const char* password, const u8* salt, bool preserveInput, u8 key[16], u8 iv[16]) {
  wchar16 wide[kPasswordCapacity];
  MemFill(wide, 0, sizeof(wide));
  AnsiToWide(password, wide, static_cast<int>(kPasswordCapacity));
  wide[kPasswordCapacity - 1] = 0;
  const usize units = WideLen(wide);
  // One buffer through all rounds: without preserveInput the hash rewrites
  // parts of it and the next round hashes what it left.
  u8 seed[kSeedCapacity];
  WideToBytesLE(wide, seed, units);
  SecureWipe(wide, sizeof(wide));
  u32 seedLength = static_cast<u32>(2 * units);
  if (salt != nullptr) {
    MemCopy(seed + seedLength, salt, 8);
    seedLength += 8;
  }

  Sha1 sha;
  Sha1Start(&sha);
  for (u32 i = 0; i < kRounds; i++) {
    Sha1Add(&sha, seed, seedLength, preserveInput);
    u8 counter[3] = {static_cast<u8>(i), static_cast<u8>(i >> 8), static_cast<u8>(i >> 16)};
    Sha1Add(&sha, counter, 3, preserveInput);
    if (i % kIvStep == 0) {
      Sha1 fork = sha;
      u32 digest[5];
      Sha1Finish(&fork, digest);
      iv[i / kIvStep] = static_cast<u8>(digest[4]);  // the last byte of the standard form
      SecureWipe(digest, sizeof(digest));
    }
  }
  u32 digest[5];
  Sha1Finish(&sha, digest);
  // Each word least significant byte first: bytes 3, 2, 1, 0, 7, ... of the
  // standard form.
  for (int k = 0; k < 4; k++)
    for (int n = 0; n < 4; n++) key[4 * k + n] = static_cast<u8>(digest[k] >> (8 * n));
  SecureWipe(digest, sizeof(digest));
  SecureWipe(seed, sizeof(seed));
}

}  // namespace

void DeriveKey(AesDecryptor* aes, const char* password, const u8* salt, bool preserveInput,
               bool skip) {
  if (skip || password == nullptr || password[0] == 0) return;
  const usize length = BoundedLength(password, kPasswordCapacity - 1);
  // A longer password is cut to its first 127 bytes, in a copy of its own.
  char cut[kPasswordCapacity];
  const bool longer = password[length] != 0;
  if (longer) {
    MemCopy(cut, password, length);
    cut[length] = 0;
    password = cut;
  }

  DerivedKeyCache& cache = g_derivedKeyCache;
  const DerivedKeyEntry* hit = nullptr;
  for (const DerivedKeyEntry& entry : cache.entries) {
    if (Matches(entry, password, length, salt, preserveInput)) {
      hit = &entry;
      break;
    }
  }
  if (hit != nullptr) {
    MemCopy(aes->derivedKey, hit->key, 16);
    MemCopy(aes->derivedIv, hit->iv, 16);
  } else {
    Derive(password, salt, preserveInput, aes->derivedKey, aes->derivedIv);
    DerivedKeyEntry& slot = cache.entries[cache.nextSlot];
    MemFill(slot.password, 0, sizeof(slot.password));
    MemCopy(slot.password, password, length);
    slot.hasSalt = salt != nullptr;
    if (salt != nullptr)
      MemCopy(slot.salt, salt, 8);
    else
      MemFill(slot.salt, 0, 8);
    slot.preserveInput = preserveInput;
    MemCopy(slot.key, aes->derivedKey, 16);
    MemCopy(slot.iv, aes->derivedIv, 16);
    cache.nextSlot = (cache.nextSlot + 1) % kDerivedKeyCacheSize;
  }
  if (longer) SecureWipe(cut, sizeof(cut));
  AesSetup(aes, aes->derivedKey, aes->derivedIv);
}

void WipeDerivedKeyCache() { SecureWipe(&g_derivedKeyCache, sizeof(g_derivedKeyCache)); }
