#include "platform/containers.h"

#include "platform/memory.h"
#include "platform/reporting.h"
#include "platform/strings.h"

namespace {

// Bytes for a block of elements. No block reaches 2 GiB on any build: the
// module's 32-bit process could never get one, and the product stays inside
// usize everywhere. Beyond that the run ends as out of memory.
usize BlockBytes(u64 elements, usize elementSize) {
  u64 bytes = elements * elementSize;  // elements < 2^33: no overflow
  if (bytes > 0x7FFFFFFFu) OutOfMemory();
  return static_cast<usize>(bytes);
}

}  // namespace

void* GrowStorage(void* items, u32 count, u32 n, u32* capacity, usize elementSize) {
  const u32 needed = count + n;
  if (needed < count) OutOfMemory();  // the count itself overflowed
  u64 next = static_cast<u64>(*capacity) + *capacity / 4 + 32;
  if (next < needed) next = needed;
  void* grown = MemResize(items, BlockBytes(next, elementSize));
  if (!grown) OutOfMemory();
  *capacity = static_cast<u32>(next);
  return grown;
}

WideArray::WideArray(u32 n) {
  items = static_cast<wchar16*>(MemAlloc(BlockBytes(n, sizeof(wchar16))));
  if (!items && n != 0) OutOfMemory();
  count = capacity = n;
}

void WideArray::CopyFrom(const WideArray& other) {
  if (&other == this) return;  // Clear would drop the very units to copy
  Clear();
  Resize(other.count);
  if (other.count) MemCopy(items, other.items, other.count * sizeof(wchar16));
}

u32 TextList::Append(const char* narrow, const wchar16* wide) {
  // Taken before Grow, which moves count to the new end.
  u32 offset = chars.count;
  u32 length = static_cast<u32>(StrLen(narrow)) + 1;
  chars.Grow(length);
  MemCopy(chars.items + offset, narrow, length);
  if (wide && *wide) {
    wideOwners.Push(offset);
    u32 wideOffset = wideChars.count;
    u32 wideLength = static_cast<u32>(WideLen(wide)) + 1;
    wideChars.Grow(wideLength);
    MemCopy(wideChars.items + wideOffset, wide, wideLength * sizeof(wchar16));
  }
  count++;
  return offset;
}

void TextList::RestartReading() {
  readOffset = 0;
  wideReadOffset = 0;
  wideOwnerPos = 0;
}

bool TextList::ReadNext(const char** narrow, const wchar16** wide) {
  if (readOffset >= chars.count) {
    *narrow = nullptr;
    if (wide) *wide = nullptr;
    return false;
  }
  const char* s = reinterpret_cast<const char*>(chars.items + readOffset);
  *narrow = s;
  const wchar16* w = nullptr;
  // With "a" lacking a wide form and "b" having one, wideOwners holds just 2, the offset of "b".
  // Reading at offset 0 finds no match and leaves the wide cursor alone; reading at 2 takes the
  // first wide form.
  if (wideOwnerPos < wideOwners.count && wideOwners[wideOwnerPos] == readOffset) {
    wideOwnerPos++;
    w = wideChars.items + wideReadOffset;
    wideReadOffset += static_cast<u32>(WideLen(w)) + 1;
  }
  if (wide) *wide = w;
  readOffset += static_cast<u32>(StrLen(s)) + 1;
  return true;
}

const char* TextList::ReadNextNarrow() {
  const char* s;
  ReadNext(&s, nullptr);
  return s;
}

bool TextList::ReadNextInto(char* narrow, wchar16* wide, usize max) {
  if (!narrow) return false;
  const char* s;
  const wchar16* w;
  if (!ReadNext(&s, &w)) return false;
  StrCopyN(narrow, s, max);
  if (wide) WideCopyN(wide, WideOrEmpty(w), max);
  return true;
}

void TextList::ClearAll() {
  RestartReading();
  chars.Clear();
  wideChars.Clear();
  wideOwners.Clear();
  count = 0;
}
