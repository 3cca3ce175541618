#include "archive/header_buffer.h"

HeaderDecryptor* g_headerDecryptor;

namespace {

// Under AddressSanitizer the storage past the header bytes handed out stays
// poisoned between fills and after the last, so that a read beyond them is
// reported even though it stays inside the allocation (the array keeps spare
// capacity, and decrypted headers keep the spare bytes of their last block).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVX_POISON_HEADER_TAIL 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TVX_POISON_HEADER_TAIL 1
#endif

#ifdef TVX_POISON_HEADER_TAIL
extern "C" void __asan_poison_memory_region(void const volatile* addr, usize size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, usize size);
void Unpoison(ByteArray& bytes) {
  if (bytes.items) __asan_unpoison_memory_region(bytes.items, bytes.capacity);
}
void PoisonFrom(ByteArray& bytes, u32 from) {
  if (bytes.items) __asan_poison_memory_region(bytes.items + from, bytes.capacity - from);
}
#else
void Unpoison(ByteArray&) {}
void PoisonFrom(ByteArray&, u32) {}
#endif

}  // namespace

HeaderBuffer::HeaderBuffer(DiskFile& f, ByteArray& storage, HeaderDecryptor* d)
    : file(f), bytes(storage), decryptor(d), filled(0), readFromFile(0) {
  Unpoison(bytes);
  bytes.Resize(0);
  PoisonFrom(bytes, 0);
}

u32 HeaderBuffer::Append(u32 count) {
  if (count == 0) return 0;
  u32 start = bytes.count;
  bytes.Grow(count);
  // One read may stop short of the end on some files (pipes); go on until
  // the bytes are there or the file has none left.
  u32 got = 0;
  while (got < count) {
    i32 n = file.ReadBytes(bytes.items + start + got, count - got);
    if (n <= 0) break;
    got += static_cast<u32>(n);
  }
  bytes.Resize(start + got);
  readFromFile += got;
  return got;
}

void HeaderBuffer::Fill(u32 n) {
  Unpoison(bytes);
  FillBytes(n);
  PoisonFrom(bytes, filled);
}

void HeaderBuffer::FillBytes(u32 n) {
  if (decryptor == nullptr) {
    filled += Append(n);
    return;
  }
  u32 spare = bytes.count - filled;
  if (n <= spare) {
    filled += n;
    return;
  }
  u32 need = n - spare;
  need = (need + kHeaderCipherBlock - 1) / kHeaderCipherBlock * kHeaderCipherBlock;
  u32 start = bytes.count;
  u32 got = Append(need);
  // A cut-off last block cannot be decrypted: it is dropped, and the header
  // comes out short.
  u32 whole = got / kHeaderCipherBlock * kHeaderCipherBlock;
  bytes.Resize(start + whole);
  if (whole > 0) decryptor->DecryptInPlace(bytes.items + start, whole);
  u32 available = bytes.count - filled;
  filled += n < available ? n : available;
}
