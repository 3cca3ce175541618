/*
 * Parse checks the headers and the section table, then has TreeReader walk the three-level tree
 * into the flat resources vector, which callers edit directly or through Find and Remove. Build
 * sorts that list, lays out a new section and appends it to a copy of the bytes in front of the
 * old one. It relies on the offsets and alignments Parse stored, so it needs a Parse that returned
 * true. PeChecksum is a running sum fed in pieces: Build gives it the image in memory,
 * UpdateFileChecksum a file block by block.
 */
#include "pack/pe_resources.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// These helpers work in little-endian order byte by byte, so host byte order and alignment do not
// matter. None of them checks bounds; the caller must have tested the range.
u32 Get16(const ByteVector& b, u64 at) { return b[at] | b[at + 1] << 8; }
u32 Get32(const ByteVector& b, u64 at) {
  // The top byte is widened before its shift, since a promoted int shifted by 24 could reach the
  // sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24;
}
void Put16(ByteVector& b, u64 at, u32 v) {
  b[at] = static_cast<u8>(v);
  b[at + 1] = static_cast<u8>(v >> 8);
}
void Put32(ByteVector& b, u64 at, u32 v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

bool PowerOfTwo(u32 v) { return v && !(v & (v - 1)); }
// The result is the next multiple of a, which must not be zero: 10 by 8 gives 16, and 16 stays 16.
u64 AlignUp(u64 v, u64 a) { return (v + a - 1) / a * a; }

// Offsets of the headers, from "PE\0\0".
constexpr u32 kFileHeader = 4;
// The signature takes 4 bytes and the file header 20.
constexpr u32 kOptional = 24;
constexpr u32 kSectionHeaderSize = 40;
constexpr u32 kResourceDirectory = 2;

// The resource section's tree, read with every offset checked against it.
class TreeReader {
 public:
  // The tree's own offsets count from start, a place in the file, while data entries hold image
  // addresses that need rva taken off. The reader keeps a reference to b and the pointer out, so
  // both must outlive it.
  TreeReader(const ByteVector& b, u64 start, u64 size, u32 rva, std::vector<Resource>* out)
      : b(b), start(start), size(size), rva(rva), out(out) {}

  // path carries the type and name of the current branch down to its leaves. After a failure out
  // may already hold the resources read before the damage.
  bool Read(std::string* reason) {
    ResourceName path[2];
    if (!Directory(0, 0, path)) {
      *reason = problem;
      return false;
    }
    return true;
  }

 private:
  const ByteVector& b;
  u64 start, size;
  u32 rva;
  std::vector<Resource>* out;
  std::string problem;

  bool Fail(const std::string& what) {
    problem = "damaged resources: " + what;
    return false;
  }
  // Subtracting instead of adding keeps a huge offset or length from wrapping: with size 100,
  // offset 96 and length 8 fail because 8 is more than 4.
  bool Inside(u64 offset, u64 length) const { return offset <= size && length <= size - offset; }

  bool Name(u32 field, ResourceName* name) {
    // The high bit tells the two forms apart: clear, the field is the number itself; set, the
    // other 31 bits are the offset of a string that starts with its length in 16-bit units.
    if (!(field & 0x80000000u)) {
      if (field > 0xFFFF) return Fail("a number above 65535");
      name->id = static_cast<u16>(field);
      return true;
    }
    const u64 at = field & 0x7FFFFFFFu;
    if (!Inside(at, 2)) return Fail("a name outside the section");
    const u32 n = Get16(b, start + at);
    // A string of length 0 is refused because an empty text marks a number in ResourceName, so the
    // entry would turn into number 0.
    if (n == 0 || !Inside(at + 2, 2ull * n)) return Fail("a name outside the section");
    for (u32 i = 0; i < n; i++)
      name->text += static_cast<char16_t>(Get16(b, start + at + 2 + 2 * i));
    return true;
  }

  // Level 0 lists types, 1 names, 2 languages, whose entries are the data.
  bool Directory(u64 at, int level, ResourceName* path) {
    if (!Inside(at, 16)) return Fail("a directory outside the section");
    // Named and numbered entries form one array behind the 16-byte header, so the counts add up: 1
    // named and 2 numbered make 3 entries, 24 bytes.
    const u64 count = Get16(b, start + at + 12) + Get16(b, start + at + 14);
    if (!Inside(at + 16, 8 * count)) return Fail("a directory outside the section");
    for (u64 i = 0; i < count; i++) {
      const u64 entry = start + at + 16 + 8 * i;
      const u32 nameField = Get32(b, entry), offset = Get32(b, entry + 4);
      const bool sub = offset & 0x80000000u;
      // The high bit marks a subdirectory. Requiring it at levels 0 and 1 and refusing it at level
      // 2 keeps the recursion three deep even when a directory points back to itself.
      if (sub != (level < 2)) return Fail("a tree deeper or shallower than type, name, language");
      if (level < 2) {
        // Name appends to text, so the previous entry's name has to be cleared first.
        path[level] = ResourceName();
        if (!Name(nameField, &path[level])) return false;
        if (!Directory(offset & 0x7FFFFFFFu, level + 1, path)) return false;
        continue;
      }
      if (nameField > 0xFFFF) return Fail("a language above 65535");
      if (!Inside(offset, 16)) return Fail("a data entry outside the section");
      const u32 dataRva = Get32(b, start + offset), dataSize = Get32(b, start + offset + 4);
      // The first comparison keeps dataRva - rva from wrapping. With rva 0x5000, data at 0x5120
      // lies at offset 0x120 of the section.
      if (dataRva < rva || !Inside(dataRva - rva, dataSize))
        return Fail("data outside the section");
      if (out->size() >= kMaxResources) return Fail("more than 10000 resources");
      Resource r{path[0], path[1], static_cast<u16>(nameField), Get32(b, start + offset + 8), {}};
      const auto data = b.begin() + static_cast<isize>(start + dataRva - rva);
      r.data.assign(data, data + dataSize);
      out->push_back(std::move(r));
    }
    return true;
  }
};

// Strings first, in code-unit order, then numbers: the order the loader's
// binary search expects.
bool NameLess(const ResourceName& a, const ResourceName& b) {
  if (a.text.empty() != b.text.empty()) return !a.text.empty();
  return a.text.empty() ? a.id < b.id : a.text < b.text;
}

}  // namespace

bool PeImage::Parse(ByteVector image, std::string* reason, bool trailing) {
  // The image is taken over before any check, so a failed Parse leaves the rejected bytes in the
  // object.
  bytes = std::move(image);
  const ByteVector& b = bytes;
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') {
    *reason = "not a module: no 32-bit Windows program (PE32) in it";
    return false;
  }
  const u64 pe = Get32(b, 0x3C);
  // The size test covers everything this condition reads, up to the two bytes of the optional
  // header's magic. 0x14C is the x86 machine type, 0x10B the PE32 magic.
  if (pe % 4 || pe > b.size() || b.size() - pe < kOptional + 2 ||
      std::memcmp(&b[pe], "PE\0\0", 4) != 0 || Get16(b, pe + kFileHeader) != 0x14C ||
      Get16(b, pe + kOptional) != 0x10B) {
    *reason = "not a module: no 32-bit Windows program (PE32) in it";
    return false;
  }
  const u32 sections = Get16(b, pe + kFileHeader + 2);
  const u32 optionalSize = Get16(b, pe + kFileHeader + 16);
  optionalHeader = static_cast<u32>(pe + kOptional);
  const u64 table = optionalHeader + optionalSize;
  if (table > b.size()) {
    *reason = "damaged image: its headers do not fit it";
    return false;
  }
  // The size test comes first because it shields the two reads after it: the resource entry, third
  // in the directory list, ends at 96 + 8 * 3 = 120 bytes.
  noResources = optionalSize < 96 + 8 * (kResourceDirectory + 1) ||
                Get32(b, optionalHeader + 92) < kResourceDirectory + 1 ||
                Get32(b, optionalHeader + 96 + 8 * kResourceDirectory) == 0;
  if (noResources) {
    *reason = "the module has no resources, so its icon, version and manifest cannot be set";
    return false;
  }
  // The 8ull makes the product 64 bits wide, so a huge directory count cannot wrap to a small one.
  // table is already known to lie within the file, so the subtraction cannot wrap either.
  if (96 + 8ull * Get32(b, optionalHeader + 92) > optionalSize || sections == 0 || sections > 96 ||
      kSectionHeaderSize * sections > b.size() - table) {
    *reason = "damaged image: its headers do not fit it";
    return false;
  }
  fileAlignment = Get32(b, optionalHeader + 36);
  sectionAlignment = Get32(b, optionalHeader + 32);
  if (!PowerOfTwo(fileAlignment) || fileAlignment < 512 || fileAlignment > 65536 ||
      !PowerOfTwo(sectionAlignment) || sectionAlignment < fileAlignment) {
    *reason = "damaged image: its section or file alignment is not one Windows loads";
    return false;
  }
  const u32 resourceRva = Get32(b, optionalHeader + 96 + 8 * kResourceDirectory);
  // The resource section: the one that starts at the directory, and the last
  // in memory and in the file.
  u64 lastRva = 0, lastEnd = 0;
  // 0 can mean not found, since the section table starts behind the other headers.
  sectionHeader = 0;
  for (u32 i = 0; i < sections; i++) {
    const u64 h = table + kSectionHeaderSize * i;
    // A section without raw data takes no room in the file, so its file offset is neither checked
    // nor counted in lastEnd.
    const u64 va = Get32(b, h + 12), raw = Get32(b, h + 16), at = Get32(b, h + 20);
    if (raw && (at > b.size() || raw > b.size() - at)) {
      *reason = "damaged image: a section lies beyond the end of the file";
      return false;
    }
    if (va == resourceRva) sectionHeader = static_cast<u32>(h);
    lastRva = std::max(lastRva, va);
    if (raw) lastEnd = std::max(lastEnd, at + raw);
  }
  if (!sectionHeader) {
    *reason = "its resources do not start a section of their own";
    return false;
  }
  if (trailing && lastEnd < b.size()) bytes.resize(lastEnd);
  sectionRva = resourceRva;
  const u64 rawSize = Get32(b, sectionHeader + 16), rawAt = Get32(b, sectionHeader + 20);
  if (lastRva != sectionRva || rawAt + rawSize != b.size() || lastEnd != b.size() ||
      rawAt % fileAlignment) {
    *reason =
        "its resources are not the last section of the image and of the file, so kez cannot "
        "rebuild them";
    return false;
  }
  // The virtual size leaves out the padding of the raw data, as with 0x1234 used of 0x1400 bytes.
  // One below 16 counts as 16, the length of the root directory, and the raw size stays the upper
  // limit.
  const u64 size = std::min<u64>(rawSize, std::max<u64>(Get32(b, sectionHeader + 8), 16));
  resources.clear();
  return TreeReader(b, rawAt, size, sectionRva, &resources).Read(reason);
}

// The text tests matter because a string name has id 0 and would otherwise match number 0. The
// pointer leads into resources, so adding or removing elements can invalidate it.
Resource* PeImage::Find(u16 type, u16 name) {
  for (Resource& r : resources)
    if (r.type.text.empty() && r.type.id == type && r.name.text.empty() && r.name.id == name)
      return &r;
  return nullptr;
}

void PeImage::Remove(u16 type, const std::vector<u16>& ids) {
  std::erase_if(resources, [&](const Resource& r) {
    return r.type.text.empty() && r.type.id == type && r.name.text.empty() &&
           std::find(ids.begin(), ids.end(), r.name.id) != ids.end();
  });
}

ByteVector PeImage::Build() const {
  std::vector<const Resource*> sorted;
  for (const Resource& r : resources) sorted.push_back(&r);
  // Only pointers are sorted, so resources keeps its order. The ranges below need equal types and
  // names side by side. Entries equal in all three keys are all written, in list order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Resource* a, const Resource* b) {
    if (!(a->type == b->type)) return NameLess(a->type, b->type);
    if (!(a->name == b->name)) return NameLess(a->name, b->name);
    return a->language < b->language;
  });
  // The tree as ranges of sorted: types, and for each the names.
  struct Range {
    usize first, end;
  };
  std::vector<Range> types, names;
  for (usize i = 0; i < sorted.size(); i++) {
    if (i == 0 || !(sorted[i]->type == sorted[i - 1]->type)) types.push_back({i, i});
    // A new type opens a new name range even when the name stays the same: icon 1 and version 1
    // are two ranges. No name range spans two types, which the walk with nameIndex relies on.
    if (i == 0 || !(sorted[i]->type == sorted[i - 1]->type) ||
        !(sorted[i]->name == sorted[i - 1]->name))
      names.push_back({i, i});
    types.back().end = names.back().end = i + 1;
  }
  // Layout: the directories level by level, the data entries, the strings,
  // then the data, each item on an 8-byte boundary.
  const u64 level0 = 16 + 8 * types.size();
  const u64 level1 = 16 * types.size() + 8 * names.size();
  const u64 level2 = 16 * names.size() + 8 * sorted.size();
  const u64 entries = level0 + level1 + level2;
  u64 strings = entries + 16 * sorted.size(), end = strings;
  for (const Resource* r : sorted) {
    // This is an upper bound, as each resource counts its strings but a range writes them once:
    // two resources of type AB with one numbered name reserve 12 bytes and use 6.
    end += r->type.text.empty() ? 0 : 2 + 2 * r->type.text.size();
    end += r->name.text.empty() ? 0 : 2 + 2 * r->name.text.size();
  }
  u64 data = AlignUp(end, 8);
  for (const Resource* r : sorted) data = AlignUp(data + r->data.size(), 8);
  // The vector starts zeroed, which fills the padding and the header fields that are not written
  // below.
  ByteVector s(data);

  u64 stringAt = strings;
  // A string is also written at stringAt, which then moves on, so this runs once per directory
  // entry.
  auto nameField = [&](const ResourceName& n) -> u32 {
    if (n.text.empty()) return n.id;
    const u64 at = stringAt;
    Put16(s, at, static_cast<u32>(n.text.size()));
    for (usize i = 0; i < n.text.size(); i++) Put16(s, at + 2 + 2 * i, n.text[i]);
    stringAt += 2 + 2 * n.text.size();
    return 0x80000000u | static_cast<u32>(at);
  };
  auto header = [&](u64 at, usize named, usize numbered) {
    Put16(s, at + 8, 4);  // major version, as resource compilers write it
    Put16(s, at + 12, static_cast<u32>(named));
    Put16(s, at + 14, static_cast<u32>(numbered));
  };
  // A directory's entries: the named ones counted apart from the numbered.
  auto countNamed = [&](usize first, usize end, int level, const std::vector<Range>& groups) {
    usize named = 0;
    for (const Range& g : groups)
      if (g.first >= first && g.end <= end) {
        const ResourceName& n = level == 0 ? sorted[g.first]->type : sorted[g.first]->name;
        named += !n.text.empty();
      }
    return named;
  };
  u64 dirAt1 = level0, dirAt2 = level0 + level1, dataAt = AlignUp(end, 8);
  u64 entryAt = entries;
  {
    const usize named = countNamed(0, sorted.size(), 0, types);
    header(0, named, types.size() - named);
  }
  usize nameIndex = 0;
  for (usize t = 0; t < types.size(); t++) {
    Put32(s, 16 + 8 * t, nameField(sorted[types[t].first]->type));
    Put32(s, 16 + 8 * t + 4, 0x80000000u | static_cast<u32>(dirAt1));
    const u64 dir1 = dirAt1;
    usize count1 = 0;
    // nameIndex runs on across the types; the names of type t are the next ranges that end within
    // it.
    while (nameIndex < names.size() && names[nameIndex].end <= types[t].end) {
      const Range& n = names[nameIndex++];
      Put32(s, dir1 + 16 + 8 * count1, nameField(sorted[n.first]->name));
      Put32(s, dir1 + 16 + 8 * count1 + 4, 0x80000000u | static_cast<u32>(dirAt2));
      count1++;
      const u64 dir2 = dirAt2;
      header(dir2, 0, n.end - n.first);
      for (usize i = n.first; i < n.end; i++) {
        const Resource& r = *sorted[i];
        Put32(s, dir2 + 16 + 8 * (i - n.first), r.language);
        // The clear high bit marks a leaf. This field is an offset from the section's start, while
        // the data entry it leads to holds an image address, hence sectionRva below.
        Put32(s, dir2 + 16 + 8 * (i - n.first) + 4, static_cast<u32>(entryAt));
        Put32(s, entryAt, sectionRva + static_cast<u32>(dataAt));
        Put32(s, entryAt + 4, static_cast<u32>(r.data.size()));
        Put32(s, entryAt + 8, r.codePage);
        entryAt += 16;
        std::copy(r.data.begin(), r.data.end(), s.begin() + static_cast<isize>(dataAt));
        dataAt = AlignUp(dataAt + r.data.size(), 8);
      }
      dirAt2 += 16 + 8 * (n.end - n.first);
    }
    // count1 is known only once the names have been walked, so this header is filled in after its
    // entries.
    const usize named = countNamed(types[t].first, types[t].end, 1, names);
    header(dir1, named, count1 - named);
    dirAt1 += 16 + 8 * count1;
  }

  // The image: everything before the section as it was, then the section.
  const u64 rawAt = Get32(bytes, sectionHeader + 20);
  const u64 oldRaw = Get32(bytes, sectionHeader + 16);
  // The file size is padded, the virtual size is not: at an alignment of 512, a section of 1300
  // bytes takes 1536 in the file.
  const u64 newRaw = AlignUp(s.size(), fileAlignment);
  ByteVector out(bytes.begin(), bytes.begin() + static_cast<isize>(rawAt));
  out.insert(out.end(), s.begin(), s.end());
  out.resize(rawAt + newRaw);
  Put32(out, sectionHeader + 8, static_cast<u32>(s.size()));
  Put32(out, sectionHeader + 16, static_cast<u32>(newRaw));
  Put32(out, optionalHeader + 96 + 8 * kResourceDirectory + 4, static_cast<u32>(s.size()));
  // The total of initialized data swaps the old raw size for the new one: 0x3000 with 0x400
  // replaced by 0x600 becomes 0x3200.
  Put32(out, optionalHeader + 8,
        static_cast<u32>(Get32(out, optionalHeader + 8) - oldRaw + newRaw));
  // The section is the last in memory, so its rounded end is the image size: 0x5000 + 0x1234 at
  // alignment 0x1000 gives 0x7000.
  Put32(out, optionalHeader + 56,
        static_cast<u32>(AlignUp(sectionRva + s.size(), sectionAlignment)));
  Put32(out, optionalHeader + 64, 0);
  // The sum covers the header fields changed above, so it has to come after them.
  PeChecksum sum(optionalHeader + 64);
  sum.Add(out.data(), out.size());
  Put32(out, optionalHeader + 64, sum.Finish());
  return out;
}

// position lives on between calls, so pieces of odd length still put each byte in the right half
// of its word.
void PeChecksum::Add(const u8* data, usize size) {
  for (usize i = 0; i < size; i++, position++) {
    // The subtraction is unsigned: positions before skip wrap to huge values, so only the four
    // bytes of the field are left out.
    if (position - skip < 4) continue;
    sum += position & 1 ? static_cast<u64>(data[i]) << 8 : data[i];
  }
}

// A sum of 0x1FFFF folds to 0x10000 and then to 1. The length is added after folding, so the
// result can exceed 16 bits.
u32 PeChecksum::Finish() const {
  u64 folded = sum;
  while (folded >> 16) folded = (folded & 0xFFFF) + (folded >> 16);
  return static_cast<u32>(folded + position);
}

u64 PeChecksumOffset(const u8* b, usize size) {
  if (size < 0x40 || b[0] != 'M' || b[1] != 'Z') return 0;
  const u64 pe = b[0x3C] | b[0x3D] << 8 | b[0x3E] << 16 | static_cast<u64>(b[0x3F]) << 24;
  // The 68 bytes reach to the end of the checksum field, at 64 in the optional header. A found
  // offset is at least 88, which leaves 0 free to mean none.
  if (pe > size || size - pe < kOptional + 68 || std::memcmp(b + pe, "PE\0\0", 4) != 0) return 0;
  return pe + kOptional + 64;
}

bool UpdateFileChecksum(const std::filesystem::path& file, std::string* reason) {
#ifdef _WIN32
  std::FILE* opened = _wfopen(file.c_str(), L"r+b");
#else
  std::FILE* opened = std::fopen(file.c_str(), "r+b");
#endif
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(opened, std::fclose);
  if (!f) {
    *reason = "cannot open to set its checksum: " + std::string(std::strerror(errno));
    return false;
  }
  std::vector<u8> buffer(1 << 20);
  // The headers must lie within this first block. The loop below then sums the same block before
  // it reads on.
  usize n = std::fread(buffer.data(), 1, buffer.size(), f.get());
  const u64 offset = PeChecksumOffset(buffer.data(), n);
  if (offset == 0) {
    *reason = "not a PE image";
    return false;
  }
  PeChecksum sum(offset);
  while (n > 0) {
    sum.Add(buffer.data(), n);
    n = std::fread(buffer.data(), 1, buffer.size(), f.get());
  }
  const u32 value = sum.Finish();
  const u8 field[4] = {static_cast<u8>(value), static_cast<u8>(value >> 8),
                       static_cast<u8>(value >> 16), static_cast<u8>(value >> 24)};
  // A read error ends the loop just as the end of the file does, so ferror keeps a partial sum
  // from being written. The seek is also what C requires between reading and writing one stream.
  // fflush brings out write errors here, because the result of the closing fclose is dropped.
  if (std::ferror(f.get()) || std::fseek(f.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
      std::fwrite(field, 1, 4, f.get()) != 4 || std::fflush(f.get()) != 0) {
    *reason = "cannot set its checksum: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}
