// The resources of a 32-bit Windows image (PE32) as kez changes them in its
// copy of the module: the resource tree read into a flat list, and the image
// written again with a new resource section. The section must be the last of
// the image, in memory and in the file, so that nothing else moves; the data
// directory, the section's sizes, the image size and the checksum follow it.
// The image comes from the command line (kez sfx --module), so every offset,
// size and count in it is checked before use.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "platform/types.h"

using ByteVector = std::vector<u8>;

// A type or name: a number, or (text not empty) a string as stored.
struct ResourceName {
  u16 id = 0;
  std::u16string text;
  bool operator==(const ResourceName&) const = default;
};

struct Resource {
  ResourceName type, name;
  u16 language = 0;
  u32 codePage = 0;
  ByteVector data;
};

// Standard type numbers.
constexpr u16 kRtIcon = 3;
constexpr u16 kRtGroupIcon = 14;
constexpr u16 kRtVersion = 16;
constexpr u16 kRtManifest = 24;

// Read limits against a tree that shares its directories to multiply itself.
constexpr usize kMaxResources = 10000;

class PeImage {
 public:
  // False with *reason (a phrase for "MODULE: reason") when bytes are not a
  // PE32 image whose resources can be rebuilt. With trailing, bytes past the
  // image's last section (an installer's archive) are cut off first.
  bool Parse(ByteVector image, std::string* reason, bool trailing = false);

  std::vector<Resource> resources;
  // Set by a failed Parse of a PE32 image that has no resources at all.
  bool noResources = false;

  // The first resource of that type and name, any language, or null.
  Resource* Find(u16 type, u16 name);
  // Removes every resource of that type whose name is one of ids.
  void Remove(u16 type, const std::vector<u16>& ids);

  // The image with a resource section built from `resources` and its
  // checksum set.
  ByteVector Build() const;

 private:
  ByteVector bytes;
  u32 optionalHeader = 0;  // file offset of the optional header
  u32 sectionHeader = 0;   // file offset of the resource section's header
  u32 sectionRva = 0;
  u32 fileAlignment = 0, sectionAlignment = 0;
};

// The image checksum of a file (the sum the loader checks for drivers):
// 16-bit words summed with end-around carry, the 4-byte field at
// checksumOffset left out, plus the file's length.
class PeChecksum {
 public:
  explicit PeChecksum(u64 checksumOffset) : skip(checksumOffset) {}
  void Add(const u8* data, usize size);
  u32 Finish() const;

 private:
  u64 skip;
  u64 position = 0;
  u64 sum = 0;  // unfolded: folding at the end gives the end-around carry sum
};

// Where the checksum field of the image in bytes lies (0: not a PE image).
u64 PeChecksumOffset(const u8* bytes, usize size);

// Sets the checksum field of the PE image at the start of file to the
// checksum of the whole file, whatever follows the image. False with
// *reason.
bool UpdateFileChecksum(const std::filesystem::path& file, std::string* reason);
