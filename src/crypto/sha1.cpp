#include "crypto/sha1.h"

#include "platform/memory.h"

namespace {

inline u32 Rol(u32 v, int n) { return (v << n) | (v >> (32 - n)); }

inline u32 LoadBe32(const u8* p) {
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 |
         p[3];
}

// The schedule lives in w[0..15]; round i >= 16 replaces w[i mod 16] with
// W[i], so after round 79 w holds W[64] to W[79].
#define TVX_W(i) \
  (w[(i)&15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))

// The roles a..e rotate by one variable per round: the macros are called
// with their arguments rotated instead of moving values.
// clang-format off
#define TVX_R0(a, b, c, d, e, i) e += ((b & (c ^ d)) ^ d) + w[i] + 0x5A827999u + Rol(a, 5); b = Rol(b, 30)
#define TVX_R1(a, b, c, d, e, i) e += ((b & (c ^ d)) ^ d) + TVX_W(i) + 0x5A827999u + Rol(a, 5); b = Rol(b, 30)
#define TVX_R2(a, b, c, d, e, i) e += (b ^ c ^ d) + TVX_W(i) + 0x6ED9EBA1u + Rol(a, 5); b = Rol(b, 30)
#define TVX_R3(a, b, c, d, e, i) e += (((b | c) & d) | (b & c)) + TVX_W(i) + 0x8F1BBCDCu + Rol(a, 5); b = Rol(b, 30)
#define TVX_R4(a, b, c, d, e, i) e += (b ^ c ^ d) + TVX_W(i) + 0xCA62C1D6u + Rol(a, 5); b = Rol(b, 30)
#define TVX_FIVE(R, i) \
  R(a, b, c, d, e, i); R(e, a, b, c, d, i + 1); R(d, e, a, b, c, i + 2); R(c, d, e, a, b, i + 3); \
  R(b, c, d, e, a, i + 4)
// clang-format on

// The 80-round compression of one block. With rewrite the block is left
// holding W[64] to W[79] in machine word form, as the key derivation expects
// of blocks hashed where they lie. Unrolled: about 5 KB of code.
void TransformUnrolled(u32 state[5], u8* block, bool rewrite) {
  u32 w[16];
  for (int i = 0; i < 16; i++) w[i] = LoadBe32(block + 4 * i);
  u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  TVX_FIVE(TVX_R0, 0);
  TVX_FIVE(TVX_R0, 5);
  TVX_FIVE(TVX_R0, 10);
  TVX_R0(a, b, c, d, e, 15);  // the last round on the block's own words
  TVX_R1(e, a, b, c, d, 16);
  TVX_R1(d, e, a, b, c, 17);
  TVX_R1(c, d, e, a, b, 18);
  TVX_R1(b, c, d, e, a, 19);
  TVX_FIVE(TVX_R2, 20);
  TVX_FIVE(TVX_R2, 25);
  TVX_FIVE(TVX_R2, 30);
  TVX_FIVE(TVX_R2, 35);
  TVX_FIVE(TVX_R3, 40);
  TVX_FIVE(TVX_R3, 45);
  TVX_FIVE(TVX_R3, 50);
  TVX_FIVE(TVX_R3, 55);
  TVX_FIVE(TVX_R4, 60);
  TVX_FIVE(TVX_R4, 65);
  TVX_FIVE(TVX_R4, 70);
  TVX_FIVE(TVX_R4, 75);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  if (rewrite) MemCopy(block, w, sizeof(w));
}

// The same rounds as a loop: a tenth of the code at about two thirds of the
// speed, which the module, where every kilobyte counts, prefers.
void TransformRolled(u32 state[5], u8* block, bool rewrite) {
  u32 w[16];
  for (int i = 0; i < 16; i++) w[i] = LoadBe32(block + 4 * i);
  u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; i++) {
    u32 wi = i < 16 ? w[i] : TVX_W(i);
    u32 f, k;
    if (i < 20) {
      f = (b & (c ^ d)) ^ d;
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = ((b | c) & d) | (b & c);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    u32 t = Rol(a, 5) + f + e + k + wi;
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  if (rewrite) MemCopy(block, w, sizeof(w));
}

// The 32-bit Windows build holds the module; elsewhere speed wins.
#if defined(_WIN32) && defined(__i386__)
inline void Transform(u32 state[5], u8* block, bool rewrite) {
  TransformRolled(state, block, rewrite);
}
#else
inline void Transform(u32 state[5], u8* block, bool rewrite) {
  TransformUnrolled(state, block, rewrite);
}
#endif

#undef TVX_FIVE
#undef TVX_R4
#undef TVX_R3
#undef TVX_R2
#undef TVX_R1
#undef TVX_R0
#undef TVX_W

}  // namespace

void Sha1Start(Sha1* context) {
  context->state[0] = 0x67452301u;
  context->state[1] = 0xEFCDAB89u;
  context->state[2] = 0x98BADCFEu;
  context->state[3] = 0x10325476u;
  context->state[4] = 0xC3D2E1F0u;
  context->bitCountLow = 0;
  context->bitCountHigh = 0;
}

void Sha1Add(Sha1* context, u8* data, u32 length, bool preserveInput) {
  if (length == 0) return;  // data may then be null
  u32 j = (context->bitCountLow >> 3) & 63;
  const u32 bits = length << 3;
  context->bitCountLow += bits;
  if (context->bitCountLow < bits) context->bitCountHigh++;
  context->bitCountHigh += length >> 29;
  u32 i = 0;
  if (length > 63 - j) {
    i = 64 - j;
    MemCopy(context->buffer + j, data, i);
    // The context's own buffer needs no rewriting: its stale bytes are
    // overwritten before they are hashed again.
    Transform(context->state, context->buffer, false);
    for (; length - i >= 64; i += 64) Transform(context->state, data + i, !preserveInput);
    j = 0;
  }
  MemCopy(context->buffer + j, data + i, length - i);
}

void Sha1Finish(Sha1* context, u32 digest[5]) {
  u8 lengthBytes[8];
  for (int k = 0; k < 4; k++) {
    lengthBytes[k] = static_cast<u8>(context->bitCountHigh >> (24 - 8 * k));
    lengthBytes[4 + k] = static_cast<u8>(context->bitCountLow >> (24 - 8 * k));
  }
  // 0x80, zeros up to byte 56 of a block, the 64-bit length: what adding
  // them one byte at a time would give, in at most two transforms.
  u32 j = (context->bitCountLow >> 3) & 63;
  context->buffer[j++] = 0x80;
  if (j > 56) {
    MemFill(context->buffer + j, 0, 64 - j);
    Transform(context->state, context->buffer, false);
    j = 0;
  }
  MemFill(context->buffer + j, 0, 56 - j);
  MemCopy(context->buffer + 56, lengthBytes, 8);
  Transform(context->state, context->buffer, false);
  for (int k = 0; k < 5; k++) digest[k] = context->state[k];
  SecureWipe(context, sizeof(*context));
}

void Sha1CompressBy(bool rolled, u32 state[5], u8* block, bool rewrite) {
  if (rolled)
    TransformRolled(state, block, rewrite);
  else
    TransformUnrolled(state, block, rewrite);
}
