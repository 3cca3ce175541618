// SHA-1 (FIPS 180), with one twist the key derivation depends on: unless the
// caller asks to preserve its input, every complete 64-byte block hashed
// where it lies in the caller's data is left holding the last sixteen words
// of the message schedule (W[64] to W[79], machine word form). Blocks
// assembled in the context's own buffer change only the context. The digest
// is the same either way.
#pragma once
#include "platform/types.h"

// Plain data: copying a context forks the hash.
struct Sha1 {
  u32 state[5];                   // h0 to h4
  u32 bitCountLow, bitCountHigh;  // message length in bits
  u8 buffer[64];                  // the partial block not yet hashed
};

void Sha1Start(Sha1* context);

// Which of the caller's bytes get rewritten depends on how the message is
// cut into calls: with j bytes already buffered, the complete blocks at
// 64 - j, 128 - j, ... of this call's data are the ones hashed in place.
void Sha1Add(Sha1* context, u8* data, u32 length, bool preserveInput);
// Never rewrites the data.
inline void Sha1Add(Sha1* context, const void* data, u32 length) {
  Sha1Add(context, static_cast<u8*>(const_cast<void*>(data)), length, true);
}

// Writes h0 to h4 as words (the standard byte form of the digest is each
// word most significant byte first) and wipes the context. The padding is
// assembled in the context, so finishing rewrites nothing of the caller's
// and needs no mode.
void Sha1Finish(Sha1* context, u32 digest[5]);

// One compression step by the chosen form, for tests that hold the two
// forms against each other (each build uses one of them).
void Sha1CompressBy(bool rolled, u32 state[5], u8* block, bool rewrite);
