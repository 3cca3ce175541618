#include "crypto/crc32.h"

#include "crypto/xmm_features.h"

// g_crc32Table advances the register by one byte; g_crc32Slices[k] by one
// byte followed by k + 1 zero bytes, which lets eight table lookups absorb
// eight bytes at once. Both are zero until built.
u32 g_crc32Table[256];
static u32 g_crc32Slices[7][256];

void BuildCrc32Table() {
  for (u32 i = 0; i < 256; i++) {
    u32 c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    g_crc32Table[i] = c;
  }
  for (u32 i = 0; i < 256; i++) {
    u32 c = g_crc32Table[i];
    for (int k = 0; k < 7; k++) {
      c = g_crc32Table[c & 0xFF] ^ (c >> 8);
      g_crc32Slices[k][i] = c;
    }
  }
}

static inline u32 LoadLe32(const u8* p) {
  u32 v;
  __builtin_memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// Requires the built table.
static u32 SliceBytes(u32 crc, const u8* p, usize length) {
  while (length != 0 && (reinterpret_cast<uptr>(p) & 7) != 0) {
    crc = g_crc32Table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    length--;
  }
  for (; length >= 8; p += 8, length -= 8) {
    u32 a = LoadLe32(p) ^ crc;
    u32 b = LoadLe32(p + 4);
    crc = g_crc32Slices[6][a & 0xFF] ^ g_crc32Slices[5][(a >> 8) & 0xFF] ^
          g_crc32Slices[4][(a >> 16) & 0xFF] ^ g_crc32Slices[3][a >> 24] ^
          g_crc32Slices[2][b & 0xFF] ^ g_crc32Slices[1][(b >> 8) & 0xFF] ^
          g_crc32Slices[0][(b >> 16) & 0xFF] ^ g_crc32Table[b >> 24];
  }
  while (length-- != 0) crc = g_crc32Table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

// The carry-less paths exist on x86 only, the wide one on x86-64 alone.
// There SSE2 is part of the architecture and every system saves the XMM
// registers; the 32-bit build asks XmmFeatures, which keeps the tables
// under systems that may not save them.
#if defined(__x86_64__) || defined(__i386__)

#if defined(__i386__)
// 32-bit callers may hand over a stack aligned to 4 bytes only; the vector
// spills need 16.
#define TVX_CLMUL_TARGET __attribute__((target("pclmul,sse2")))
#define TVX_CLMUL_ENTRY __attribute__((target("pclmul,sse2"), force_align_arg_pointer))
#else
#define TVX_CLMUL_TARGET __attribute__((target("pclmul")))
#define TVX_CLMUL_ENTRY TVX_CLMUL_TARGET
#endif

typedef long long Vec128 __attribute__((vector_size(16)));
typedef long long Vec256 __attribute__((vector_size(32)));

// (x^n mod P) in the reflected bit order, as a 33-bit multiplier: one place
// up because the carry-less product of two reflected operands lands one bit
// low. Folding a 128-bit lane d bits ahead multiplies its first (low) half by
// x^(d+32) and its second half by x^(d-32).
static constexpr long long FoldMultiplier(unsigned n) {
  u32 r = 0x80000000u;  // x^0
  while (n-- != 0) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  return static_cast<long long>(static_cast<u64>(r) << 1);
}

// Multipliers for a lane (or a pair of lanes), d bits ahead; all computed by
// the compiler.
#define TVX_FOLD(d) FoldMultiplier((d) + 32), FoldMultiplier((d)-32)
constexpr Vec128 kFold128 = {TVX_FOLD(128)};
constexpr Vec128 kFold512 = {TVX_FOLD(512)};
#if defined(__x86_64__)
constexpr Vec256 kFold256Pair = {TVX_FOLD(256), TVX_FOLD(256)};
constexpr Vec256 kFold1024Pair = {TVX_FOLD(1024), TVX_FOLD(1024)};
#endif
#undef TVX_FOLD

// Where Crc32Update changes path (measured on x86-64): the narrow fold beats
// the tables from its first 64-byte block on, the wide fold needs a few of
// its 128-byte blocks before it beats the narrow one.
constexpr usize kNarrowMinimum = 64;
constexpr usize kWideMinimum = 256;

TVX_CLMUL_TARGET static inline Vec128 LoadVec128(const u8* p) {
  Vec128 v;
  __builtin_memcpy(&v, p, 16);
  return v;
}

TVX_CLMUL_TARGET static inline Vec128 Fold128(Vec128 x, Vec128 k) {
  return __builtin_ia32_pclmulqdq128(x, k, 0x00) ^ __builtin_ia32_pclmulqdq128(x, k, 0x11);
}

// Folds the lane over the remaining whole 16-byte blocks and turns it back
// into a register: the lane stands for everything before it, so its 16
// bytes run through the table from a register of 0 give the register after
// the whole input. length is a multiple of 16.
TVX_CLMUL_TARGET static inline u32 FinishLane(Vec128 x, const u8* p, usize length) {
  for (; length != 0; p += 16, length -= 16) x = Fold128(x, kFold128) ^ LoadVec128(p);
  alignas(8) u8 lane[16];
  __builtin_memcpy(lane, &x, 16);
  return SliceBytes(0, lane, 16);
}

// Preconditions: the table is built, length >= 64 and a multiple of 16, the
// processor has PCLMULQDQ. Any alignment. Four lanes of 16 bytes are folded
// 512 bits ahead at a time, then into one lane. The 32-bit build folds one
// lane only: a third of the code, and still some five times the tables'
// speed.
TVX_CLMUL_ENTRY static u32 FoldNarrow(u32 crc, const u8* p, usize length) {
  // The register enters as an exclusive-or over the first four bytes.
  Vec128 x0 = LoadVec128(p) ^ Vec128 { crc, 0 };
#if defined(__i386__)
  return FinishLane(x0, p + 16, length - 16);
#else
  Vec128 x1 = LoadVec128(p + 16);
  Vec128 x2 = LoadVec128(p + 32);
  Vec128 x3 = LoadVec128(p + 48);
  p += 64;
  length -= 64;
  for (; length >= 64; p += 64, length -= 64) {
    x0 = Fold128(x0, kFold512) ^ LoadVec128(p);
    x1 = Fold128(x1, kFold512) ^ LoadVec128(p + 16);
    x2 = Fold128(x2, kFold512) ^ LoadVec128(p + 32);
    x3 = Fold128(x3, kFold512) ^ LoadVec128(p + 48);
  }
  Vec128 x = Fold128(x0, kFold128) ^ x1;
  x = Fold128(x, kFold128) ^ x2;
  x = Fold128(x, kFold128) ^ x3;
  return FinishLane(x, p, length);
#endif
}

#if defined(__x86_64__)
#define TVX_WIDE_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul")))

TVX_WIDE_TARGET static inline Vec256 LoadVec256(const u8* p) {
  Vec256 v;
  __builtin_memcpy(&v, p, 32);
  return v;
}

// GCC and clang name the 256-bit carry-less multiply differently.
#if defined(__clang__)
#define TVX_CLMUL256 __builtin_ia32_pclmulqdq256
#else
#define TVX_CLMUL256 __builtin_ia32_vpclmulqdq_v4di
#endif

TVX_WIDE_TARGET static inline Vec256 Fold256(Vec256 x, Vec256 k) {
  return TVX_CLMUL256(x, k, 0x00) ^ TVX_CLMUL256(x, k, 0x11);
}

// Preconditions: the table is built, length >= 128 and a multiple of 16, the
// processor has VPCLMULQDQ and AVX2 and the system saves the YMM registers.
// Any alignment. Four 32-byte registers, each two lanes, are folded 1024 bits
// ahead at a time, then into one register, whose two lanes become one.
TVX_WIDE_TARGET static u32 FoldWide(u32 crc, const u8* p, usize length) {
  Vec256 y0 = LoadVec256(p) ^ Vec256 { crc, 0, 0, 0 };
  Vec256 y1 = LoadVec256(p + 32);
  Vec256 y2 = LoadVec256(p + 64);
  Vec256 y3 = LoadVec256(p + 96);
  p += 128;
  length -= 128;
  for (; length >= 128; p += 128, length -= 128) {
    y0 = Fold256(y0, kFold1024Pair) ^ LoadVec256(p);
    y1 = Fold256(y1, kFold1024Pair) ^ LoadVec256(p + 32);
    y2 = Fold256(y2, kFold1024Pair) ^ LoadVec256(p + 64);
    y3 = Fold256(y3, kFold1024Pair) ^ LoadVec256(p + 96);
  }
  Vec256 y = Fold256(y0, kFold256Pair) ^ y1;
  y = Fold256(y, kFold256Pair) ^ y2;
  y = Fold256(y, kFold256Pair) ^ y3;
  Vec128 x = Fold128(Vec128{y[0], y[1]}, kFold128) ^ Vec128 { y[2], y[3] };
  return FinishLane(x, p, length);
}

// The widest path this processor runs: 1 + Crc32Path, 0 not yet asked.
static u8 g_bestPath;

static Crc32Path BestPath() {
  if (g_bestPath == 0) {
    u32 a, b, c, d;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0), "c"(0));
    const u32 maxLeaf = a;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
    const bool pclmul = (c >> 1) & 1;
    const bool osYmm = ((c >> 27) & 1) && ((c >> 28) & 1);  // OSXSAVE and AVX
    Crc32Path best = pclmul ? Crc32Path::kCarryless : Crc32Path::kSliced;
    if (pclmul && osYmm && maxLeaf >= 7) {
      u32 xcr0, xcr0High;
      __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
      __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(7), "c"(0));
      // XMM and YMM state saved, AVX2 (leaf 7 EBX 5), VPCLMULQDQ (ECX 10).
      if ((xcr0 & 6) == 6 && ((b >> 5) & 1) && ((c >> 10) & 1)) best = Crc32Path::kCarrylessWide;
    }
    g_bestPath = static_cast<u8>(1 + static_cast<int>(best));
  }
  return static_cast<Crc32Path>(g_bestPath - 1);
}

#else

static Crc32Path BestPath() {
  return (XmmFeatures() >> 1) & 1 ? Crc32Path::kCarryless : Crc32Path::kSliced;
}

#endif

bool Crc32PathAvailable(Crc32Path path) { return path <= BestPath(); }

// Folds the whole 16-byte blocks by the chosen path, the rest by the table.
static u32 UpdateVia(Crc32Path path, u32 crc, const u8* p, usize length) {
  const usize folded = length & ~static_cast<usize>(15);
#if defined(__x86_64__)
  if (path == Crc32Path::kCarrylessWide) {
    crc = FoldWide(crc, p, folded);
  } else
#endif
      if (path == Crc32Path::kCarryless) {
    crc = FoldNarrow(crc, p, folded);
  } else {
    return SliceBytes(crc, p, length);
  }
  return SliceBytes(crc, p + folded, length - folded);
}

u32 Crc32UpdateBy(Crc32Path path, u32 crc, const void* data, usize length) {
  if (g_crc32Table[1] == 0) BuildCrc32Table();
  if (path > BestPath()) path = BestPath();
  if (path == Crc32Path::kCarrylessWide && length < 128) path = Crc32Path::kCarryless;
  if (path == Crc32Path::kCarryless && length < 64) path = Crc32Path::kSliced;
  return UpdateVia(path, crc, static_cast<const u8*>(data), length);
}

u32 Crc32Update(u32 crc, const void* data, usize length) {
  if (g_crc32Table[1] == 0) BuildCrc32Table();
  Crc32Path path = Crc32Path::kSliced;
  if (length >= kNarrowMinimum) {
    path = BestPath();
    if (path == Crc32Path::kCarrylessWide && length < kWideMinimum) path = Crc32Path::kCarryless;
  }
  return UpdateVia(path, crc, static_cast<const u8*>(data), length);
}

#else  // the table path only

bool Crc32PathAvailable(Crc32Path path) { return path == Crc32Path::kSliced; }

u32 Crc32UpdateBy(Crc32Path, u32 crc, const void* data, usize length) {
  return Crc32Update(crc, data, length);
}

u32 Crc32Update(u32 crc, const void* data, usize length) {
  if (g_crc32Table[1] == 0) BuildCrc32Table();
  return SliceBytes(crc, static_cast<const u8*>(data), length);
}

#endif
