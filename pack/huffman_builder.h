// Length-limited Huffman codes for the LZ tables, in the canonical order the
// decoder builds: codes ascend with their length, and within one length with
// the symbol value.
#pragma once
#include <vector>

#include "platform/types.h"

// Code lengths (0 for an unused symbol, else 1..maxLength) for the given
// symbol counts: a complete prefix code with the smallest total cost found
// within the limit. A single used symbol gets length 1.
std::vector<u8> BuildCodeLengths(const std::vector<u32>& counts, u32 maxLength);

// The canonical codes of the given lengths (the low `length` bits).
std::vector<u16> CanonicalCodes(const std::vector<u8>& lengths);
