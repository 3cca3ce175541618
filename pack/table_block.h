// Table blocks: the 404 code lengths of the four LZ tables, coded with the
// 20-symbol bit-length code, either as absolute values or as changes (mod 16)
// to the previous tables' lengths, whichever takes fewer bits.
#pragma once
#include "pack/bit_writer.h"

// Bits of the cheapest table block for `lengths` after tables with `previous`
// lengths (the block's two header bits included, alignment not).
u64 TableBlockBits(const u8* lengths, const u8* previous);
// A little above TableBlockBits, in a fraction of its time: for the
// estimates made at every step of the parse.
u64 RoughTableBlockBits(const u8* lengths, const u8* previous);
// Writes that block; the writer must be at a byte boundary.
void WriteTableBlock(BitWriter& out, const u8* lengths, const u8* previous);
