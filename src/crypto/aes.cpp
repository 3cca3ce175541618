#include "crypto/aes.h"

#include "crypto/xmm_features.h"
#include "platform/memory.h"

// All zero until BuildAesTables; g_aesSbox[0] (0x63 once built) is written
// last and tells the rest are complete. g_aesTd[r][x] is the InvMixColumns
// column of InvSubBytes(x) for a byte in row r, as a little-endian word
// (row 0 in the low byte): the decryption rounds and the conversion of the
// round keys both read it.
u8 g_aesSbox[256];
static u8 g_aesInvSbox[256];
static u32 g_aesTd[4][256];

namespace {

inline u8 Xtime(u8 x) { return static_cast<u8>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
inline u8 Rol8(u8 x, int n) { return static_cast<u8>((x << n) | (x >> (8 - n))); }
inline u32 Rol32(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

inline u32 LoadLe32(const u8* p) {
  u32 v;
  __builtin_memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void StoreLe32(u8* p, u32 v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  __builtin_memcpy(p, &v, 4);
}

inline void EnsureTables() {
  if (g_aesSbox[0] == 0) BuildAesTables();
}

// ---- Table path -------------------------------------------------------

void ExpandKeyTables(const u8 key[16], u8 roundKeys[11][16]) {
  EnsureTables();
  u8* w = &roundKeys[0][0];
  MemCopy(w, key, 16);
  u8 rcon = 1;
  for (int i = 16; i < 176; i += 4) {
    u8 t[4] = {w[i - 4], w[i - 3], w[i - 2], w[i - 1]};
    if (i % 16 == 0) {  // RotWord, SubWord, round constant
      const u8 first = t[0];
      t[0] = static_cast<u8>(g_aesSbox[t[1]] ^ rcon);
      t[1] = g_aesSbox[t[2]];
      t[2] = g_aesSbox[t[3]];
      t[3] = g_aesSbox[first];
      rcon = Xtime(rcon);
    }
    for (int n = 0; n < 4; n++) w[i + n] = static_cast<u8>(w[i - 16 + n] ^ t[n]);
  }
}

// InvMixColumns of one round-key column: Td[r][S[b]] is the column's share
// of byte b in row r.
u32 InvMixColumn(u32 column) {
  return g_aesTd[0][g_aesSbox[column & 0xFF]] ^ g_aesTd[1][g_aesSbox[(column >> 8) & 0xFF]] ^
         g_aesTd[2][g_aesSbox[(column >> 16) & 0xFF]] ^ g_aesTd[3][g_aesSbox[column >> 24]];
}

void SetupTables(AesDecryptor* aes, const u8 key[16]) {
  ExpandKeyTables(key, aes->roundKeys);
  for (int r = 1; r < kAesRounds; r++)
    for (int c = 0; c < 4; c++)
      StoreLe32(aes->roundKeys[r] + 4 * c, InvMixColumn(LoadLe32(aes->roundKeys[r] + 4 * c)));
}

// The equivalent inverse cipher over columns held as little-endian words.
// InvShiftRows moves row r one column right per row, so column c of a round
// takes row r from column c - r.
void DecryptBlockTables(const u8 roundKeys[11][16], const u8 in[16], u8 out[16]) {
  const u32(*td)[256] = g_aesTd;
  u32 s0 = LoadLe32(in) ^ LoadLe32(roundKeys[10]);
  u32 s1 = LoadLe32(in + 4) ^ LoadLe32(roundKeys[10] + 4);
  u32 s2 = LoadLe32(in + 8) ^ LoadLe32(roundKeys[10] + 8);
  u32 s3 = LoadLe32(in + 12) ^ LoadLe32(roundKeys[10] + 12);
  for (int r = kAesRounds - 1; r >= 1; r--) {
    const u8* k = roundKeys[r];
    const u32 t0 = td[0][s0 & 0xFF] ^ td[1][(s3 >> 8) & 0xFF] ^ td[2][(s2 >> 16) & 0xFF] ^
                   td[3][s1 >> 24] ^ LoadLe32(k);
    const u32 t1 = td[0][s1 & 0xFF] ^ td[1][(s0 >> 8) & 0xFF] ^ td[2][(s3 >> 16) & 0xFF] ^
                   td[3][s2 >> 24] ^ LoadLe32(k + 4);
    const u32 t2 = td[0][s2 & 0xFF] ^ td[1][(s1 >> 8) & 0xFF] ^ td[2][(s0 >> 16) & 0xFF] ^
                   td[3][s3 >> 24] ^ LoadLe32(k + 8);
    const u32 t3 = td[0][s3 & 0xFF] ^ td[1][(s2 >> 8) & 0xFF] ^ td[2][(s1 >> 16) & 0xFF] ^
                   td[3][s0 >> 24] ^ LoadLe32(k + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  const u8* inv = g_aesInvSbox;
  const u32 cols[4] = {s0, s1, s2, s3};
  for (int c = 0; c < 4; c++) {
    const u32 v = static_cast<u32>(inv[cols[c] & 0xFF]) |
                  static_cast<u32>(inv[(cols[(c + 3) & 3] >> 8) & 0xFF]) << 8 |
                  static_cast<u32>(inv[(cols[(c + 2) & 3] >> 16) & 0xFF]) << 16 |
                  static_cast<u32>(inv[cols[(c + 1) & 3] >> 24]) << 24;
    StoreLe32(out + 4 * c, v ^ LoadLe32(roundKeys[0] + 4 * c));
  }
}

void DecryptCbcTables(AesDecryptor* aes, u8* p, usize blocks) {
  EnsureTables();
  for (; blocks != 0; blocks--, p += 16) {
    u8 cipher[16];
    MemCopy(cipher, p, 16);
    DecryptBlockTables(aes->roundKeys, cipher, p);
    for (int n = 0; n < 16; n++) p[n] ^= aes->chainBlock[n];
    MemCopy(aes->chainBlock, cipher, 16);
  }
}

// ---- AES-NI path ------------------------------------------------------

#if defined(__x86_64__) || defined(__i386__)
#define TVX_HAVE_AESNI 1

typedef long long AesVec __attribute__((vector_size(16)));
typedef u32 AesWords __attribute__((vector_size(16)));

#define TVX_AESNI_INLINE __attribute__((target("aes,sse2"), always_inline)) inline
#if defined(__i386__)
// 32-bit callers (the system's among them) may hand over a stack aligned to
// 4 bytes only; the vector spills need 16.
#define TVX_AESNI_ENTRY __attribute__((target("aes,sse2"), force_align_arg_pointer))
// One block at a time: some 1 GB/s, far above what the decoder behind it
// takes, in a fraction of the code of blocks in flight.
constexpr usize kAesNiLanes = 1;
#else
#define TVX_AESNI_ENTRY __attribute__((target("aes,sse2")))
// Enough independent blocks to cover the latency of AESDEC on every
// processor that has it (4 to 7 cycles at up to two per cycle).
constexpr usize kAesNiLanes = 8;
#endif

TVX_AESNI_INLINE AesVec LoadVec(const u8* p) {
  AesVec v;
  __builtin_memcpy(&v, p, 16);
  return v;
}

TVX_AESNI_INLINE void StoreVec(u8* p, AesVec v) { __builtin_memcpy(p, &v, 16); }

// The key schedule by AES-NI where code size is free. The 32-bit builds
// (the module, kez.exe) make it with the tables, which give the same round
// keys: it is made once a file, so the instructions would buy nothing there.
#if !defined(__i386__)
#define TVX_AESNI_KEYS 1

// One step of the key expansion: the assist's word 3 is
// SubWord(RotWord(w3)) ^ rcon, and each new word is the previous new word
// xor the word four back, i.e. a running xor over the old key's words.
TVX_AESNI_INLINE AesVec ExpandStep(AesVec key, AesVec assist) {
  const AesWords k = (AesWords)key;
  const AesWords a = (AesWords)assist;
  const AesWords zero = {0, 0, 0, 0};
  const AesWords t = __builtin_shufflevector(a, a, 3, 3, 3, 3);
  const AesWords w = k ^ __builtin_shufflevector(k, zero, 4, 0, 1, 2) ^
                     __builtin_shufflevector(k, zero, 4, 4, 0, 1) ^
                     __builtin_shufflevector(k, zero, 4, 4, 4, 0) ^ t;
  return (AesVec)w;
}

// The round constants are immediates of AESKEYGENASSIST.
TVX_AESNI_INLINE void ExpandKeyVectors(const u8 key[16], AesVec k[11]) {
  k[0] = LoadVec(key);
#define TVX_STEP(r, rcon) \
  k[r] = ExpandStep(k[r - 1], __builtin_ia32_aeskeygenassist128(k[r - 1], rcon))
  TVX_STEP(1, 0x01);
  TVX_STEP(2, 0x02);
  TVX_STEP(3, 0x04);
  TVX_STEP(4, 0x08);
  TVX_STEP(5, 0x10);
  TVX_STEP(6, 0x20);
  TVX_STEP(7, 0x40);
  TVX_STEP(8, 0x80);
  TVX_STEP(9, 0x1B);
  TVX_STEP(10, 0x36);
#undef TVX_STEP
}

TVX_AESNI_ENTRY void ExpandKeyAesNi(const u8 key[16], u8 roundKeys[11][16]) {
  AesVec k[11];
  ExpandKeyVectors(key, k);
  for (int r = 0; r <= kAesRounds; r++) StoreVec(roundKeys[r], k[r]);
  SecureWipe(k, sizeof(k));
}

TVX_AESNI_ENTRY void SetupAesNi(AesDecryptor* aes, const u8 key[16]) {
  AesVec k[11];
  ExpandKeyVectors(key, k);
  StoreVec(aes->roundKeys[0], k[0]);
  for (int r = 1; r < kAesRounds; r++) StoreVec(aes->roundKeys[r], __builtin_ia32_aesimc128(k[r]));
  StoreVec(aes->roundKeys[kAesRounds], k[kAesRounds]);
  SecureWipe(k, sizeof(k));
}

#endif

// kLanes blocks at p, decrypted independently; each is then chained with
// the ciphertext before it, which is read before that block is overwritten
// (the stores run from the last block down), so the buffer may be the
// ciphertext itself.
template <usize kLanes>
TVX_AESNI_INLINE void DecryptGroup(const AesVec k[11], AesVec* chain, u8* p) {
  AesVec x[kLanes];
#pragma GCC unroll 8
  for (usize i = 0; i < kLanes; i++) x[i] = LoadVec(p + 16 * i) ^ k[10];
#pragma GCC unroll 9
  for (int r = kAesRounds - 1; r >= 1; r--) {
    const AesVec key = k[r];
#pragma GCC unroll 8
    for (usize i = 0; i < kLanes; i++) x[i] = __builtin_ia32_aesdec128(x[i], key);
  }
#pragma GCC unroll 8
  for (usize i = 0; i < kLanes; i++) x[i] = __builtin_ia32_aesdeclast128(x[i], k[0]);
  const AesVec next = LoadVec(p + 16 * (kLanes - 1));
#pragma GCC unroll 8
  for (usize i = kLanes - 1; i > 0; i--) StoreVec(p + 16 * i, x[i] ^ LoadVec(p + 16 * (i - 1)));
  StoreVec(p, x[0] ^ *chain);
  *chain = next;
}

TVX_AESNI_ENTRY void DecryptCbcAesNi(AesDecryptor* aes, u8* p, usize blocks) {
  AesVec k[11];
  for (int r = 0; r <= kAesRounds; r++) k[r] = LoadVec(aes->roundKeys[r]);
  AesVec chain = LoadVec(aes->chainBlock);
  for (; blocks >= kAesNiLanes; blocks -= kAesNiLanes, p += 16 * kAesNiLanes)
    DecryptGroup<kAesNiLanes>(k, &chain, p);
  // Where eight go together, four of the rest still do; the last few
  // blocks of a call (a call is most often a whole buffer) one by one.
  if (kAesNiLanes > 4 && blocks >= 4) {
    DecryptGroup<4>(k, &chain, p);
    blocks -= 4;
    p += 64;
  }
  if (kAesNiLanes > 1)
    for (; blocks != 0; blocks--, p += 16) DecryptGroup<1>(k, &chain, p);
  StoreVec(aes->chainBlock, chain);
  SecureWipe(k, sizeof(k));
}

bool AesNiUsable() { return (XmmFeatures() >> 25) & 1; }

#else

bool AesNiUsable() { return false; }

#endif

AesPath Resolve(AesPath path) {
  return path == AesPath::kAesNi && AesNiUsable() ? AesPath::kAesNi : AesPath::kTables;
}

}  // namespace

void BuildAesTables() {
  // Powers and logarithms of the generator 3 in GF(2^8) mod 0x11B.
  u8 power[255];
  u8 log[256];
  u8 p = 1;
  for (int i = 0; i < 255; i++) {
    power[i] = p;
    log[p] = static_cast<u8>(i);
    p = static_cast<u8>(p ^ Xtime(p));
  }
  auto mul = [&](u8 a, u8 b) -> u8 { return a && b ? power[(log[a] + log[b]) % 255] : 0; };
  for (int x = 255; x >= 0; x--) {
    const u8 inverse = x ? power[(255 - log[x]) % 255] : 0;
    const u8 s = static_cast<u8>(inverse ^ Rol8(inverse, 1) ^ Rol8(inverse, 2) ^ Rol8(inverse, 3) ^
                                 Rol8(inverse, 4) ^ 0x63);
    g_aesInvSbox[s] = static_cast<u8>(x);
    if (x) g_aesSbox[x] = s;
  }
  for (int x = 0; x < 256; x++) {
    const u8 y = g_aesInvSbox[x];
    const u32 column = static_cast<u32>(mul(y, 0x0E)) | static_cast<u32>(mul(y, 0x09)) << 8 |
                       static_cast<u32>(mul(y, 0x0D)) << 16 | static_cast<u32>(mul(y, 0x0B)) << 24;
    for (int r = 0; r < 4; r++) g_aesTd[r][x] = r ? Rol32(column, 8 * r) : column;
  }
  g_aesSbox[0] = 0x63;  // the affine constant: S(0) = 0x63
}

bool AesPathAvailable(AesPath path) { return Resolve(path) == path; }

void AesExpandKeyBy(AesPath path, const u8 key[16], u8 roundKeys[11][16]) {
#if defined(TVX_AESNI_KEYS)
  if (Resolve(path) == AesPath::kAesNi) return ExpandKeyAesNi(key, roundKeys);
#endif
  ExpandKeyTables(key, roundKeys);
}

void AesSetupBy(AesPath path, AesDecryptor* aes, const u8 key[16], const u8 iv[16]) {
  aes->direction = 1;
  MemCopy(aes->chainBlock, iv, 16);
#if defined(TVX_AESNI_KEYS)
  if (Resolve(path) == AesPath::kAesNi) return SetupAesNi(aes, key);
#endif
  SetupTables(aes, key);
}

isize AesDecryptCbcBy(AesPath path, AesDecryptor* aes, u8* buffer, isize length) {
  if (buffer == nullptr || length <= 0) return 0;
  const usize blocks = static_cast<usize>(length) / 16;
  if (blocks == 0) return 0;
#if defined(TVX_HAVE_AESNI)
  if (Resolve(path) == AesPath::kAesNi) {
    DecryptCbcAesNi(aes, buffer, blocks);
    return static_cast<isize>(blocks * 16);
  }
#endif
  DecryptCbcTables(aes, buffer, blocks);
  return static_cast<isize>(blocks * 16);
}

void AesExpandKey(const u8 key[16], u8 roundKeys[11][16]) {
  AesExpandKeyBy(AesPath::kAesNi, key, roundKeys);
}

void AesSetup(AesDecryptor* aes, const u8 key[16], const u8 iv[16]) {
  AesSetupBy(AesPath::kAesNi, aes, key, iv);
}

isize AesDecryptCbc(AesDecryptor* aes, u8* buffer, isize length) {
  return AesDecryptCbcBy(AesPath::kAesNi, aes, buffer, length);
}

void AesWipe(AesDecryptor* aes) { SecureWipe(aes, sizeof(*aes)); }
