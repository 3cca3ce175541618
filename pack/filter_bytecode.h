// Bytecode for the standard filters. The decoder knows a standard filter
// only by the length and CRC-32 of its bytecode (kVmStandardCodes), so the
// encoder needs, for each kind, a bytecode of exactly that length and CRC
// whose first byte is the XOR of the others. As a program it is a single
// return, which passes its stretch through unchanged.
#pragma once
#include <vector>

#include "platform/types.h"
#include "unpack/standard_filters.h"

// The bytecode of a standard filter kind (kVmCallAddr .. kVmCaseRestore);
// built on first use, the same bytes every time. Throws
// std::invalid_argument for kVmNoStandardFilter or an unknown kind.
const std::vector<u8>& StandardBytecode(VmStandardFilter kind);

// A bytecode of length bytes (at least kBytecodeFreeBytes + 2) with the given
// CRC-32 and a valid check byte: a return command, zeros and, in its last
// kBytecodeFreeBytes bytes, the solution of the linear system that CRC-32
// and the check byte form over those bytes' bits.
std::vector<u8> BytecodeWithCrc(u32 length, u32 crc);
constexpr u32 kBytecodeFreeBytes = 6;
