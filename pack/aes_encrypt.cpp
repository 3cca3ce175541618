#include "pack/aes_encrypt.h"

#include <cstring>

#include "platform/memory.h"

namespace {

// g_te[r][x]: the MixColumns column of SubBytes(x) for a byte in row r, as a
// little-endian word (row 0 in the low byte). Built from the engine's S-box
// on first use; zero until then.
u32 g_te[4][256];

u8 Xtime(u8 x) { return static_cast<u8>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

void BuildEncryptTables() {
  if (g_aesSbox[0] == 0) BuildAesTables();
  for (int x = 0; x < 256; x++) {
    const u8 s = g_aesSbox[x];
    const u8 s2 = Xtime(s);
    const u32 column = static_cast<u32>(s2) | static_cast<u32>(s) << 8 | static_cast<u32>(s) << 16 |
                       static_cast<u32>(s2 ^ s) << 24;
    for (int r = 0; r < 4; r++)
      g_te[r][x] = r ? (column << (8 * r)) | (column >> (32 - 8 * r)) : column;
  }
}

u32 LoadLe32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

void StoreLe32(u8* p, u32 v) {
  for (int n = 0; n < 4; n++) p[n] = static_cast<u8>(v >> (8 * n));
}

// ShiftRows moves row r one column left per row, so column c of a round
// takes row r from column c + r.
void EncryptBlockTables(const u8 roundKeys[11][16], u8 block[16]) {
  u32 s[4], t[4];
  for (int c = 0; c < 4; c++) s[c] = LoadLe32(block + 4 * c) ^ LoadLe32(roundKeys[0] + 4 * c);
  for (int r = 1; r < kAesRounds; r++) {
    for (int c = 0; c < 4; c++)
      t[c] = g_te[0][s[c] & 0xFF] ^ g_te[1][(s[(c + 1) & 3] >> 8) & 0xFF] ^
             g_te[2][(s[(c + 2) & 3] >> 16) & 0xFF] ^ g_te[3][s[(c + 3) & 3] >> 24] ^
             LoadLe32(roundKeys[r] + 4 * c);
    std::memcpy(s, t, sizeof(s));
  }
  for (int c = 0; c < 4; c++) {
    const u32 v = static_cast<u32>(g_aesSbox[s[c] & 0xFF]) |
                  static_cast<u32>(g_aesSbox[(s[(c + 1) & 3] >> 8) & 0xFF]) << 8 |
                  static_cast<u32>(g_aesSbox[(s[(c + 2) & 3] >> 16) & 0xFF]) << 16 |
                  static_cast<u32>(g_aesSbox[s[(c + 3) & 3] >> 24]) << 24;
    StoreLe32(block + 4 * c, v ^ LoadLe32(roundKeys[kAesRounds] + 4 * c));
  }
}

void EncryptCbcTables(AesEncryptor* aes, u8* p, usize blocks) {
  if (g_te[0][0] == 0) BuildEncryptTables();  // S(0) = 0x63 makes entry 0 non-zero
  for (; blocks != 0; blocks--, p += 16) {
    for (int n = 0; n < 16; n++) p[n] ^= aes->chainBlock[n];
    EncryptBlockTables(aes->roundKeys, p);
    std::memcpy(aes->chainBlock, p, 16);
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define TVX_HAVE_AESNI 1

typedef long long AesVec __attribute__((vector_size(16)));

// Each block waits for the one before it: CBC encryption runs one block at a
// time whatever the path.
__attribute__((target("aes,sse2"))) void EncryptCbcAesNi(AesEncryptor* aes, u8* p, usize blocks) {
  AesVec k[11];
  for (int r = 0; r <= kAesRounds; r++) std::memcpy(&k[r], aes->roundKeys[r], 16);
  AesVec x;
  std::memcpy(&x, aes->chainBlock, 16);
  for (; blocks != 0; blocks--, p += 16) {
    AesVec plain;
    std::memcpy(&plain, p, 16);
    x ^= plain ^ k[0];
    for (int r = 1; r < kAesRounds; r++) x = __builtin_ia32_aesenc128(x, k[r]);
    x = __builtin_ia32_aesenclast128(x, k[kAesRounds]);
    std::memcpy(p, &x, 16);
  }
  std::memcpy(aes->chainBlock, &x, 16);
  SecureWipe(k, sizeof(k));
}

#endif

}  // namespace

void AesEncryptSetup(AesEncryptor* aes, const u8 key[16], const u8 iv[16]) {
  std::memcpy(aes->chainBlock, iv, 16);
  AesExpandKey(key, aes->roundKeys);
}

usize AesEncryptCbcBy(AesPath path, AesEncryptor* aes, u8* buffer, usize length) {
  const usize blocks = length / 16;
  if (buffer == nullptr || blocks == 0) return 0;
#if defined(TVX_HAVE_AESNI)
  if (path == AesPath::kAesNi && AesPathAvailable(AesPath::kAesNi)) {
    EncryptCbcAesNi(aes, buffer, blocks);
    return blocks * 16;
  }
#endif
  EncryptCbcTables(aes, buffer, blocks);
  return blocks * 16;
}

usize AesEncryptCbc(AesEncryptor* aes, u8* buffer, usize length) {
  return AesEncryptCbcBy(AesPath::kAesNi, aes, buffer, length);
}

void AesEncryptWipe(AesEncryptor* aes) { SecureWipe(aes, sizeof(*aes)); }
