// Growable arrays and the text list. Growth failure is OutOfMemory
// (platform/reporting.h), and so is a block that would reach 2 GiB; default
// construction allocates nothing.
#pragma once
#include "platform/memory.h"
#include "platform/types.h"

// The growth rule of every GrowArray: storage for count + n elements of
// elementSize bytes (items may move), the capacity taken to capacity +
// capacity / 4 + 32 elements, or straight to count + n when that is larger,
// so repeated appends are amortised. Called only when count + n exceeds
// *capacity.
void* GrowStorage(void* items, u32 count, u32 n, u32* capacity, usize elementSize);

// Storage, count in use, capacity, in that order. Elements are plain data:
// growing moves their bytes. Any element type will do; the members are
// defined here for that.
template <class T>
struct GrowArray {
  T* items = nullptr;
  u32 count = 0;
  u32 capacity = 0;

  GrowArray() = default;
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  ~GrowArray() { Clear(); }

  void Grow(u32 n) {
    if (n > capacity - count)
      items = static_cast<T*>(GrowStorage(items, count, n, &capacity, sizeof(T)));
    count += n;
  }
  // Larger than the capacity: Grow by the difference; otherwise only the
  // count changes and the storage stays.
  void Resize(u32 n) {
    if (n > capacity)
      Grow(n - count);
    else
      count = n;
  }
  void Push(T value) {
    Grow(1);
    items[count - 1] = value;
  }
  void Clear() {
    MemFree(items);
    items = nullptr;
    count = 0;
    capacity = 0;
  }
  T& operator[](u32 i) { return items[i]; }
  const T& operator[](u32 i) const { return items[i]; }
};

struct ByteArray : GrowArray<u8> {
  void PushByte(u8 b) { Push(b); }
};
struct WideArray : GrowArray<wchar16> {
  WideArray() = default;
  // Storage for n units, count = capacity = n.
  explicit WideArray(u32 n);
  void CopyFrom(const WideArray& other);
};
struct OffsetArray : GrowArray<u32> {};

// Narrow strings back to back in one block, their optional wide forms back to
// back in another, and for every string that has a wide form the offset of
// its narrow string (in insertion order) so that reading pairs them again.
struct TextList {
  ByteArray chars;         // every narrow string with its terminator
  u32 readOffset = 0;      // byte offset of the next string to read
  WideArray wideChars;     // wide forms with their terminators
  u32 wideReadOffset = 0;  // unit offset of the next wide form
  OffsetArray wideOwners;  // chars offset of each string that has a wide form
  u32 wideOwnerPos = 0;    // next index into wideOwners
  u32 count = 0;           // strings added

  // Returns the string's offset in chars. An empty wide form counts as none.
  // Neither text may point into the list itself: growing may move it.
  u32 Append(const char* narrow, const wchar16* wide);
  void RestartReading();
  // False, with narrow null, when the list is exhausted. wide may be null;
  // *wide is null for a string without a wide form.
  bool ReadNext(const char** narrow, const wchar16** wide);
  const char* ReadNextNarrow();
  // Copies at most max bytes / units with StrCopyN / WideCopyN (an empty
  // wide string when the string has no wide form).
  bool ReadNextInto(char* narrow, wchar16* wide, usize max);
  void ClearAll();
};
