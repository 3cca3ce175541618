#include "pack/block_writer.h"

#include <algorithm>

#include "crypto/crc32.h"
#include "pack/host_file.h"
#include "platform/charset.h"

namespace {

void Put8(ByteVector& out, u32 v) { out.push_back(static_cast<u8>(v)); }
void Put16(ByteVector& out, u32 v) {
  out.push_back(static_cast<u8>(v));
  out.push_back(static_cast<u8>(v >> 8));
}
void Put32(ByteVector& out, u32 v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<u8>(v >> (8 * i)));
}
void Set16(ByteVector& out, usize at, u32 v) {
  out[at] = static_cast<u8>(v);
  out[at + 1] = static_cast<u8>(v >> 8);
}

// Starts a header with a zero checksum and size, filled in by FinishHeader.
ByteVector StartHeader(u8 type, u16 flags) {
  ByteVector h;
  Put16(h, 0);
  Put8(h, type);
  Put16(h, flags);
  Put16(h, 0);
  return h;
}

// checkedEnd: where the checksum stops (the whole header unless partial).
void FinishHeader(ByteVector& h, usize checkedEnd, ByteVector& out) {
  Set16(h, kHeaderSizeOffset, static_cast<u32>(h.size()));
  Set16(h, kHeaderChecksumOffset, HeaderChecksum(h.data(), checkedEnd));
  out.insert(out.end(), h.begin(), h.end());
}

// A real calendar time in the stamp's range, so that TimeToDosStamp clamps
// nothing and the reader gets back what was written.
bool TimeFitsDos(const TimeRecord& t) {
  return t.year >= 1980 && t.year <= 2107 && t.day >= 1 && t.day <= DaysInMonth(t.year, t.month) &&
         t.hour <= 23 && t.minute <= 59 && t.second <= 59 && t.remainder <= 0xFFFFFF;
}

bool IsSet(const TimeRecord& t) { return t.year != 0; }

// Group bits and fraction bytes of one time: the top bytes of the 24-bit
// remainder, as few as carry every set bit.
u32 TimeGroup(const TimeRecord& t, ByteVector* fraction) {
  u32 count = t.remainder == 0              ? 0
              : (t.remainder & 0xFFFF) == 0 ? 1
              : (t.remainder & 0xFF) == 0   ? 2
                                            : 3;
  for (u32 j = 0; j < count; j++)
    fraction->push_back(static_cast<u8>(t.remainder >> (8 * (j + kExtTimeFractionBytes - count))));
  return kExtTimeGroupPresent | ((t.second & 1) ? kExtTimePlusSecond : 0) | count;
}

// UTF-8 of a UTF-16 text; nullopt on an unpaired surrogate or a zero unit.
std::optional<ByteVector> Utf8Of(std::u16string_view wide) {
  ByteVector out;
  for (usize i = 0; i < wide.size(); i++) {
    u32 c = wide[i];
    if (c == 0) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (c < 0x80) {
      out.push_back(static_cast<u8>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<u8>(0xC0 | c >> 6));
      out.push_back(static_cast<u8>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<u8>(0xE0 | c >> 12));
      out.push_back(static_cast<u8>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<u8>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<u8>(0xF0 | c >> 18));
      out.push_back(static_cast<u8>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<u8>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<u8>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// UTF-16 of a UTF-8 text; a malformed byte stands for itself (Latin-1), so
// a host name that is not UTF-8 still gets a name.
std::u16string WideOf(std::string_view utf8) {
  std::u16string out;
  usize i = 0;
  while (i < utf8.size()) {
    u32 lead = static_cast<u8>(utf8[i]);
    usize extra = lead < 0x80             ? 0
                  : (lead & 0xE0) == 0xC0 ? 1
                  : (lead & 0xF0) == 0xE0 ? 2
                  : (lead & 0xF8) == 0xF0 ? 3
                                          : 4;
    u32 c = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
    bool ok = extra < 4 && i + extra < utf8.size();
    for (usize k = 1; ok && k <= extra; k++) {
      u32 next = static_cast<u8>(utf8[i + k]);
      ok = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    if (!ok || c > 0x10FFFF) {
      out.push_back(static_cast<char16_t>(lead));
      i++;
      continue;
    }
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += 1 + extra;
  }
  return out;
}

}  // namespace

// Greedy: runs copied from the narrow name (plain, or with one correction
// added to every byte) where they are long enough to save bytes, else one
// unit per code in the cheapest form. The high byte is the one most units
// share.
ByteVector EncodeCompactName(std::string_view narrow, std::u16string_view wide) {
  constexpr usize kRunMax = 0x7F + 2;
  u32 counts[256] = {};
  for (char16_t c : wide)
    if (c >> 8) counts[c >> 8]++;
  u32 high = static_cast<u32>(std::max_element(counts, counts + 256) - counts);
  if (counts[high] == 0) high = 0;
  auto narrowAt = [&](usize i) -> u32 {
    return i < narrow.size() ? static_cast<u8>(narrow[i]) : 0;
  };

  struct Code {
    u32 kind;
    u8 bytes[2];
    usize length;
  };
  std::vector<Code> codes;
  const usize n = wide.size();
  usize q = 0;
  while (q < n) {
    usize copy = 0;
    while (q + copy < n && q + copy < narrow.size() && copy < kRunMax &&
           wide[q + copy] == narrowAt(q + copy))
      copy++;
    if (copy >= 2) {
      codes.push_back({3, {static_cast<u8>(copy - 2), 0}, 1});
      q += copy;
      continue;
    }
    if (q < narrow.size() && (wide[q] >> 8) == high) {
      u32 correction = (wide[q] - narrowAt(q)) & 0xFF;
      usize run = 0;
      while (q + run < n && q + run < narrow.size() && run < kRunMax &&
             wide[q + run] == (high << 8 | ((narrowAt(q + run) + correction) & 0xFF)))
        run++;
      if (run >= 3) {
        codes.push_back({3, {static_cast<u8>(0x80 | (run - 2)), static_cast<u8>(correction)}, 2});
        q += run;
        continue;
      }
    }
    u32 c = wide[q];
    if (c < 0x100)
      codes.push_back({0, {static_cast<u8>(c), 0}, 1});
    else if ((c >> 8) == high)
      codes.push_back({1, {static_cast<u8>(c), 0}, 1});
    else
      codes.push_back({2, {static_cast<u8>(c), static_cast<u8>(c >> 8)}, 2});
    q++;
  }

  // A flag byte in front of every four codes, the first code in its top bits.
  ByteVector out;
  out.push_back(static_cast<u8>(high));
  for (usize i = 0; i < codes.size(); i += 4) {
    u32 flagByte = 0;
    for (usize k = 0; k < 4 && i + k < codes.size(); k++)
      flagByte |= codes[i + k].kind << (6 - 2 * k);
    out.push_back(static_cast<u8>(flagByte));
    for (usize k = 0; k < 4 && i + k < codes.size(); k++)
      out.insert(out.end(), codes[i + k].bytes, codes[i + k].bytes + codes[i + k].length);
  }
  return out;
}

std::optional<NameField> EncodeNameField(std::string_view oemName, std::u16string_view wide,
                                         NameForm form) {
  std::optional<NameField> compact;
  // The narrow part ends at the zero byte; the reader keeps 1,023 bytes of
  // it and decodes at most 1,023 units.
  if (oemName.find('\0') == std::string_view::npos && oemName.size() <= kNameCapacity - 1 &&
      wide.find(u'\0') == std::u16string_view::npos && wide.size() <= kNameCapacity - 1) {
    NameField f{ByteVector(oemName.begin(), oemName.end()), true};
    f.bytes.push_back(0);
    ByteVector encoded = EncodeCompactName(oemName, wide);
    f.bytes.insert(f.bytes.end(), encoded.begin(), encoded.end());
    if (f.bytes.size() <= kNameBytesMax) compact = std::move(f);
  }
  std::optional<NameField> utf8;
  if (wide.size() <= kUtf8NameCapacity - 1) {
    std::optional<ByteVector> bytes = Utf8Of(wide);
    if (bytes && bytes->size() <= kNameBytesMax) utf8 = NameField{std::move(*bytes), false};
  }
  if (!compact) return utf8;
  if (!utf8) return compact;
  switch (form) {
    case NameForm::kCompact:
      return compact;
    case NameForm::kUtf8:
      return utf8;
    case NameForm::kShorter:
      break;
  }
  return utf8->bytes.size() < compact->bytes.size() ? utf8 : compact;
}

void AppendMarker(ByteVector& out) { out.insert(out.end(), kMarker, kMarker + kMarkerSize); }

void AppendMainBlock(ByteVector& out, const MainBlock& block) {
  ByteVector h = StartHeader(kBlockMain, block.flags);
  Put16(h, block.extraWord);
  Put32(h, block.extraDword);
  if (block.flags & kMainHasCryptVersion) Put8(h, block.cryptVersion);
  FinishHeader(h, h.size(), out);
}

void AppendEndBlock(ByteVector& out, const EndBlock& block) {
  ByteVector h = StartHeader(kBlockEnd, block.flags);
  if (block.flags & kEndArchiveCrc) Put32(h, block.archiveCrc);
  if (block.flags & kEndVolumeIndex) Put16(h, block.volumeIndex);
  FinishHeader(h, h.size(), out);
}

bool AppendFileBlock(ByteVector& out, const EntryFields& e) {
  const bool service = e.type == kBlockService;
  u16 flags = static_cast<u16>(e.flags | kBlockHasData);
  flags &=
      static_cast<u16>(~(kFileLargeSizes | kFileUnicodeName | kFileHasSalt | kFileExtendedTime));

  // Without the high fields an unpacked size of 0xFFFFFFFF would read as
  // "not recorded".
  const u64 unpacked = e.unpackedSizeUnrecorded ? kUnrecordedSize : e.unpackedSize;
  bool large = e.largeSizes || e.packedSize > 0xFFFFFFFFu ||
               (!e.unpackedSizeUnrecorded && e.unpackedSize >= kUnrecordedSize);
  if (e.unpackedSizeUnrecorded && large) return false;
  // The reader counts a service block's data from the short fixed part.
  if (service && large) return false;
  if (large) flags |= kFileLargeSizes;

  ByteVector name(e.oemName.begin(), e.oemName.end());
  if (!service && !e.unicodeName.empty()) {
    std::optional<NameField> field = EncodeNameField(e.oemName, e.unicodeName, e.nameForm);
    if (!field) return false;
    name = std::move(field->bytes);
    flags |= kFileUnicodeName;
  } else if (e.oemName.size() > kNameCapacity - 1 || e.oemName.find('\0') != std::string::npos) {
    return false;
  }
  if (e.keySalt) flags |= kFileHasSalt;

  const TimeRecord* times[kExtTimeGroups] = {&e.modTime, &e.createTime, &e.accessTime,
                                             &e.archiveTime};
  if (IsSet(e.modTime) && !TimeFitsDos(e.modTime)) return false;
  u32 mode = 0;
  ByteVector timeBytes;
  if (e.extendedTime && !service) {
    for (int i = 0; i < kExtTimeGroups; i++) {
      const TimeRecord& t = *times[i];
      if (!IsSet(t)) continue;
      if (!TimeFitsDos(t)) return false;
      // The modification group only when the stamp alone loses something.
      if (i == 0 && t.second % 2 == 0 && t.remainder == 0) continue;
      ByteVector fraction;
      u32 group = TimeGroup(t, &fraction);
      if (i > 0) Put32(timeBytes, TimeToDosStamp(t));
      timeBytes.insert(timeBytes.end(), fraction.begin(), fraction.end());
      mode |= group << (12 - 4 * i);
    }
    if (mode) flags |= kFileExtendedTime;
  }

  ByteVector h = StartHeader(e.type, flags);
  Put32(h, static_cast<u32>(e.packedSize));
  Put32(h, static_cast<u32>(unpacked));
  Put8(h, e.hostSystem);
  Put32(h, e.contentCrc);
  Put32(h, TimeToDosStamp(e.modTime));
  Put8(h, e.decoderVersion);
  Put8(h, e.packMethod);
  Put16(h, static_cast<u32>(name.size()));
  Put32(h, e.attributes);
  if (large) {
    Put32(h, static_cast<u32>(e.packedSize >> 32));
    Put32(h, static_cast<u32>(unpacked >> 32));
  }
  h.insert(h.end(), name.begin(), name.end());
  if (service) h.insert(h.end(), e.serviceData.begin(), e.serviceData.end());
  if (e.keySalt) h.insert(h.end(), e.keySalt->begin(), e.keySalt->end());
  if (mode) {
    Put16(h, mode);
    h.insert(h.end(), timeBytes.begin(), timeBytes.end());
  }
  usize described = h.size();
  h.insert(h.end(), e.trailing.begin(), e.trailing.end());
  if (h.size() > 0xFFFF) return false;
  FinishHeader(h, (flags & kFilePartialChecksum) ? described : h.size(), out);
  return true;
}

bool AppendCommentBlock(ByteVector& out, std::string_view text, const TimeRecord& time,
                        bool utf16) {
  EntryFields e;
  e.type = kBlockService;
  e.oemName = kServiceComment;
  e.packedSize = e.unpackedSize = text.size();
  e.contentCrc = Crc32Update(0xFFFFFFFF, text.data(), text.size()) ^ 0xFFFFFFFF;
  e.attributes = utf16 ? kCommentUtf16 : 0;
  e.modTime = time;
  if (!AppendFileBlock(out, e)) return false;
  out.insert(out.end(), text.begin(), text.end());
  return true;
}

void SetEntryName(EntryFields& entry, std::string_view utf8Name) {
  std::string name(utf8Name);
  std::replace(name.begin(), name.end(), '/', '\\');
  bool ascii =
      std::all_of(name.begin(), name.end(), [](char c) { return static_cast<u8>(c) < 0x80; });
  if (ascii) {
    entry.oemName = name;
    entry.unicodeName.clear();
    return;
  }
  entry.unicodeName = WideOf(name);
#ifdef _WIN32
  // The ANSI side is the system code page there, reached from the Unicode
  // form; a character it lacks becomes '?', and readers that know the
  // Unicode form never look at the narrow one.
  std::vector<char> ansi(entry.unicodeName.size() * 2 + 1);
  if (WideToAnsi(entry.unicodeName.c_str(), ansi.data(), static_cast<int>(ansi.size())))
    name = ansi.data();
  std::vector<char> oem(std::max<usize>(kPathCapacity, name.size() + 1));
#else
  // On POSIX the ANSI side is UTF-8; the result is cut to a path buffer,
  // which is all the reader keeps of a narrow name anyway.
  std::vector<char> oem(kPathCapacity);
#endif
  CharToOemText(name.c_str(), oem.data());
  entry.oemName = oem.data();
}

void DescribeHostEntry(const HostFileInfo& info, std::string_view archiveName, EntryFields& entry) {
  SetEntryName(entry, archiveName);
  const bool directory = info.kind == HostKind::kDirectory;
  entry.flags =
      static_cast<u16>((entry.flags & ~kFileDirectoryMask) | (directory ? kFileDirectoryMask : 0));
  entry.attributes = directory ? (info.attributes | kAttrDirectory) : info.attributes;
  entry.unpackedSize = directory ? 0 : info.size;

  TimeRecord t{};
  if (info.modified != 0) TimeFromFileTime(&t, info.modified);
  if (t.year < 1980)
    t = {1980, 1, 1, 0, 0, 0, 0};
  else if (t.year > 2107)
    t = {2107, 12, 31, 23, 59, 59, 9999999};
  // A leap second has no place in a DOS stamp.
  t.second = std::min(t.second, 59u);
  entry.modTime = t;
}

bool DescribeHostFile(const std::filesystem::path& path, std::string_view archiveName,
                      EntryFields& entry) {
  HostFileInfo info;
  std::string reason;
  if (!ExamineHostFile(path, &info, &reason)) return false;
  if (info.kind != HostKind::kFile && info.kind != HostKind::kDirectory) return false;
  DescribeHostEntry(info, archiveName, entry);
  return true;
}
