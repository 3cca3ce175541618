#include "pack/filter_bytecode.h"

#include <array>
#include <stdexcept>

#include "crypto/crc32.h"

namespace {

// Byte 1 of the bytecode: no static data (bit 7 clear), then the return
// opcode 22 in its 6-bit form 22 + 24 = 0b101110, then a zero bit.
constexpr u8 kReturnFirst = 0b0'101110'0;

u32 StandardCrc(const std::vector<u8>& bytes) {
  return Crc32Update(0xFFFFFFFF, bytes.data(), bytes.size()) ^ 0xFFFFFFFF;
}

// The CRC of the message once its check byte is set. With the check byte
// a XOR of the others and CRC-32 affine in the message bits over GF(2), this
// is affine in every other bit of the message.
u32 CrcWithCheck(std::vector<u8> bytes) {
  u8 check = 0;
  for (size_t i = 1; i < bytes.size(); i++) check ^= bytes[i];
  bytes[0] = check;
  return StandardCrc(bytes);
}

}  // namespace

std::vector<u8> BytecodeWithCrc(u32 length, u32 crc) {
  if (length < kBytecodeFreeBytes + 2) throw std::invalid_argument("bytecode too short");
  constexpr u32 kUnknowns = kBytecodeFreeBytes * 8;
  static_assert(kUnknowns < 64, "one row per CRC bit in a 64-bit word, the right side in bit 63");
  std::vector<u8> bytes(length, 0);
  bytes[1] = kReturnFirst;
  const u32 freeStart = length - kBytecodeFreeBytes;

  // Column j: how flipping free bit j changes the CRC.
  const u32 base = CrcWithCheck(bytes);
  std::array<u32, kUnknowns> column{};
  for (u32 j = 0; j < kUnknowns; j++) {
    std::vector<u8> flipped = bytes;
    flipped[freeStart + j / 8] ^= static_cast<u8>(1 << j % 8);
    column[j] = CrcWithCheck(flipped) ^ base;
  }
  // Rows: for CRC bit r, the free bits that reach it, and in bit 63 the
  // bit the sum must take.
  const u32 wanted = crc ^ base;
  std::array<u64, 32> row{};
  for (u32 r = 0; r < 32; r++) {
    for (u32 j = 0; j < kUnknowns; j++) row[r] |= static_cast<u64>(column[j] >> r & 1) << j;
    row[r] |= static_cast<u64>(wanted >> r & 1) << 63;
  }
  // Gauss-Jordan elimination; unknowns without a pivot stay 0.
  std::array<int, 32> pivotOf{};
  u32 rank = 0;
  for (u32 j = 0; j < kUnknowns && rank < 32; j++) {
    u32 p = rank;
    while (p < 32 && !(row[p] >> j & 1)) p++;
    if (p == 32) continue;
    std::swap(row[p], row[rank]);
    for (u32 r = 0; r < 32; r++)
      if (r != rank && (row[r] >> j & 1)) row[r] ^= row[rank];
    pivotOf[rank++] = static_cast<int>(j);
  }
  for (u32 r = rank; r < 32; r++)
    if (row[r] >> 63) throw std::logic_error("CRC system without a solution");
  for (u32 r = 0; r < rank; r++) {
    if (!(row[r] >> 63)) continue;
    const int j = pivotOf[r];
    bytes[freeStart + j / 8] ^= static_cast<u8>(1 << j % 8);
  }
  u8 check = 0;
  for (u32 i = 1; i < length; i++) check ^= bytes[i];
  bytes[0] = check;
  if (StandardCrc(bytes) != crc) throw std::logic_error("CRC system solved wrongly");
  return bytes;
}

const std::vector<u8>& StandardBytecode(VmStandardFilter kind) {
  static const std::array<std::vector<u8>, kVmStandardFilterCount + 1> codes = [] {
    std::array<std::vector<u8>, kVmStandardFilterCount + 1> all;
    for (const VmStandardCode& code : kVmStandardCodes)
      all[code.kind] = BytecodeWithCrc(code.length, code.crc);
    return all;
  }();
  if (kind == kVmNoStandardFilter || kind > kVmStandardFilterCount)
    throw std::invalid_argument("not a standard filter kind");
  return codes[kind];
}
