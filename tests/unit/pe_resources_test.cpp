// kez's rebuild of a module's resources: the tree read back as written, the
// checksum, and hostile images, icon files and version values refused
// without reading out of bounds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pack/installer_identity.h"
#include "pack/pe_resources.h"

namespace {

// Stores the low 16 bits, low byte first, as PE and icon files keep their fields. There is no
// bounds check: the caller makes sure that at + 1 lies within the buffer.
void Put16(ByteVector& b, usize at, u32 v) {
  b[at] = static_cast<u8>(v);
  b[at + 1] = static_cast<u8>(v >> 8);
}
void Put32(ByteVector& b, usize at, u32 v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// Offsets in the image below.
constexpr usize kPe = 0x40, kOptional = kPe + 24, kSections = kOptional + 224;
// Section headers are 40 bytes each, so the second one, .rsrc, starts at 0x138 + 40 = 0x160.
constexpr usize kRsrcHeader = kSections + 40;

// The least image kez accepts: a code section and, last, a resource section
// whose tree is an empty root directory.
ByteVector SmallImage() {
  // Three blocks of 0x200 bytes: headers, code, resources. The vector starts zeroed, so fields not
  // set below are zero.
  ByteVector b(0x600);
  b[0] = 'M', b[1] = 'Z';
  Put32(b, 0x3C, kPe);
  b[kPe] = 'P', b[kPe + 1] = 'E';
  Put16(b, kPe + 4, 0x14C);
  Put16(b, kPe + 6, 2);
  // Must agree with the 224 in kSections: the section table is found by adding this size to the
  // start of the optional header.
  Put16(b, kPe + 20, 224);
  Put16(b, kOptional, 0x10B);
  Put32(b, kOptional + 32, 0x1000);
  Put32(b, kOptional + 36, 0x200);
  Put32(b, kOptional + 56, 0x3000);
  Put32(b, kOptional + 60, 0x200);
  Put32(b, kOptional + 92, 16);
  // Data directories take 8 bytes each from offset 96; the resource directory has index 2, hence
  // 96 + 16. The address equals the .rsrc section's, and the size of 16 is that of a directory
  // header without entries.
  Put32(b, kOptional + 96 + 16, 0x2000);
  Put32(b, kOptional + 96 + 20, 16);
  const char* names[] = {".text", ".rsrc"};
  for (int i = 0; i < 2; i++) {
    const usize h = kSections + 40 * i;
    for (int k = 0; names[i][k]; k++) b[h + k] = static_cast<u8>(names[i][k]);
    // For .rsrc this gives 16 bytes in memory at 0x2000 and 0x200 bytes in the file at 0x400. The
    // file therefore ends exactly where the section does, which Parse insists on.
    Put32(b, h + 8, i ? 16 : 0x200);
    Put32(b, h + 12, 0x1000 * (i + 1));
    Put32(b, h + 16, 0x200);
    Put32(b, h + 20, 0x200 * (i + 1));
  }
  return b;
}

// Fill either name or id and leave the other empty or 0. The fixed code page 1252 also serves as
// the mark by which a later test finds data entries in the built bytes.
Resource Make(u16 type, std::u16string name, u16 id, u16 language, ByteVector data) {
  return {{type, {}}, {id, std::move(name)}, language, 1252, std::move(data)};
}

// A few resources of every kind of name: numbered, named, two languages.
ByteVector ImageWithResources() {
  PeImage image;
  std::string reason;
  EXPECT_TRUE(image.Parse(SmallImage(), &reason)) << reason;
  image.resources = {Make(kRtManifest, u"", 1, 0x409, {'<', 'x', '/', '>'}),
                     Make(5, u"STARTDLG", 0, 0x409, ByteVector(37, 7)),
                     Make(5, u"ASKNEXTVOL", 0, 0x409, ByteVector(3, 9)),
                     Make(6, u"", 7, 0x409, {1, 2, 3}), Make(6, u"", 7, 0x407, {4, 5})};
  // Built without Make because its type is a name, not a number. Its code page is 0, so the scan
  // for 1252 passes over it.
  image.resources.push_back({{0, u"CUSTOM"}, {2, {}}, 0, 0, {8}});
  return image.Build();
}

TEST(PeResources, BuildThenParseGivesTheSameResources) {
  const ByteVector built = ImageWithResources();
  PeImage image;
  std::string reason;
  ASSERT_TRUE(image.Parse(built, &reason)) << reason;
  ASSERT_EQ(image.resources.size(), 6u);
  // Requires an empty type text as well, since a named type such as CUSTOM has the numeric id 0.
  // Returns null when nothing matches, so callers assert before using the result.
  auto find = [&](u16 type, const std::u16string& name, u16 id, u16 language) -> const Resource* {
    for (const Resource& r : image.resources)
      if (r.type.id == type && r.type.text.empty() && r.name.text == name && r.name.id == id &&
          r.language == language)
        return &r;
    return nullptr;
  };
  ASSERT_NE(find(5, u"STARTDLG", 0, 0x409), nullptr);
  EXPECT_EQ(find(5, u"STARTDLG", 0, 0x409)->data, ByteVector(37, 7));
  EXPECT_EQ(find(5, u"STARTDLG", 0, 0x409)->codePage, 1252u);
  ASSERT_NE(find(6, u"", 7, 0x407), nullptr);
  EXPECT_EQ(find(6, u"", 7, 0x407)->data, (ByteVector{4, 5}));
  EXPECT_EQ(image.resources.front().type.text, u"CUSTOM");  // named types come first
  // Sizes that follow the section: the raw size in file alignment, the image
  // in section alignment, and the checksum over the file.
  const u32 raw = built[kRsrcHeader + 16] | built[kRsrcHeader + 17] << 8;
  // The section starts at 0x400, so this also proves that nothing follows it. Only the low two
  // bytes of the size are read, enough for so small a tree.
  EXPECT_EQ(built.size(), 0x400u + raw);
  EXPECT_EQ(raw % 0x200, 0u);
  const u32 directorySize = built[kOptional + 116] | built[kOptional + 117] << 8;
  // The directory's size and the section's size in memory must be updated together.
  EXPECT_EQ(directorySize, static_cast<u32>(built[kRsrcHeader + 8] | built[kRsrcHeader + 9] << 8));
  // The constructor takes the offset of the checksum field, which the sum leaves out. That is why
  // it can be computed over the finished file and compared with the value stored there.
  PeChecksum sum(kOptional + 64);
  sum.Add(built.data(), built.size());
  const u32 stored = built[kOptional + 64] | built[kOptional + 65] << 8 |
                     built[kOptional + 66] << 16 | static_cast<u32>(built[kOptional + 67]) << 24;
  EXPECT_EQ(stored, sum.Finish());
}

TEST(PeChecksum, IsTheSameInPiecesOfAnyLength) {
  // An odd length leaves a last byte without a partner for its 16-bit word.
  ByteVector data(1001);
  for (usize i = 0; i < data.size(); i++) data[i] = static_cast<u8>(i * 7 + 3);
  PeChecksum whole(0x98);
  whole.Add(data.data(), data.size());
  // Odd pieces split words between calls, so a byte left over from one Add must be carried into
  // the next. With pieces of 3 the checksum field at 152 to 155 is split as well, between 150-152
  // and 153-155.
  for (usize piece : {1u, 3u, 64u, 999u}) {
    PeChecksum parts(0x98);
    for (usize at = 0; at < data.size(); at += piece)
      parts.Add(data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(parts.Finish(), whole.Finish()) << piece;
  }
  // The field itself does not count.
  ByteVector changed = data;
  changed[0x99] ^= 0xFF;
  PeChecksum other(0x98);
  other.Add(changed.data(), changed.size());
  EXPECT_EQ(other.Finish(), whole.Finish());
}

TEST(PeResources, RefusesBrokenImages) {
  // Offsets of the built image's tree: the root directory starts the section.
  constexpr usize kTree = 0x400;
  // Each case damages one field of a good image. In the tree, the root's 16-byte header is
  // followed by 8-byte entries: name or id first, then an offset whose top bit marks a
  // subdirectory. Clearing that bit turns a directory into data, while 0x80000000 points the entry
  // back at the root.
  const struct {
    const char* what;
    std::function<void(ByteVector&)> damage;
    const char* reason;
  } cases[] = {
      {"no MZ", [](ByteVector& b) { b[0] = 'X'; }, "not a module"},
      {"e_lfanew beyond the file", [](ByteVector& b) { Put32(b, 0x3C, 0x7FFFFFF0); },
       "not a module"},
      {"e_lfanew not aligned", [](ByteVector& b) { Put32(b, 0x3C, 0x41); }, "not a module"},
      {"64-bit image", [](ByteVector& b) { Put16(b, kOptional, 0x20B); }, "not a module"},
      {"no resources", [](ByteVector& b) { Put32(b, kOptional + 112, 0); }, "no resources"},
      {"optional header past the file", [](ByteVector& b) { Put16(b, kPe + 20, 0xFFFF); },
       "headers do not fit"},
      {"too many sections", [](ByteVector& b) { Put16(b, kPe + 6, 0xFFFF); }, "do not fit"},
      {"odd file alignment", [](ByteVector& b) { Put32(b, kOptional + 36, 0x300); }, "alignment"},
      {"section beyond the file", [](ByteVector& b) { Put32(b, kSections + 16, 0x100000); },
       "beyond the end"},
      {"resources not last in the file", [](ByteVector& b) { b.push_back(0); }, "not the last"},
      {"resources not last in memory", [](ByteVector& b) { Put32(b, kSections + 12, 0x9000); },
       "not the last"},
      {"directory not at a section start", [](ByteVector& b) { Put32(b, kOptional + 112, 0x2010); },
       "section of their own"},
      {"entry count beyond the section", [](ByteVector& b) { Put16(b, kTree + 14, 0xFFFF); },
       "outside the section"},
      {"subdirectory beyond the section",
       [](ByteVector& b) { Put32(b, kTree + 16 + 4, 0xFFFFFFFF); }, "outside the section"},
      {"name beyond the section", [](ByteVector& b) { Put32(b, kTree + 16, 0x8000FFF0); },
       "name outside"},
      {"data where a directory belongs", [](ByteVector& b) { b[kTree + 16 + 7] &= 0x7F; },
       "deeper or shallower"},
      {"a directory that contains itself",
       [](ByteVector& b) { Put32(b, kTree + 16 + 4, 0x80000000u); }, "deeper or shallower"},
  };
  for (const auto& c : cases) {
    // A fresh image per case, so that damage doesn't add up.
    ByteVector b = ImageWithResources();
    c.damage(b);
    PeImage image;
    std::string reason;
    EXPECT_FALSE(image.Parse(b, &reason)) << c.what;
    // The reason must match too; otherwise a case could pass because some other check refused the
    // image first.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
  }
}

TEST(PeResources, DataEntriesOutsideTheSectionAreRefused) {
  // Every data entry's address and size, made to point past the section.
  const ByteVector good = ImageWithResources();
  PeImage image;
  std::string reason;
  ASSERT_TRUE(image.Parse(good, &reason));
  const u32 rva = 0x2000;
  int found = 0;
  // Data entries are found by their content rather than by walking the tree. Each takes 16 bytes:
  // address, size, code page and a reserved field, which is why the loop stops 16 bytes before the
  // end.
  for (usize at = 0x400; at + 16 <= good.size(); at += 4) {
    const u32 v =
        good[at] | good[at + 1] << 8 | good[at + 2] << 16 | static_cast<u32>(good[at + 3]) << 24;
    // Taken for a data entry when the first value is an address from 0x2040 to 0x23FF and the code
    // page field holds 1252. The count after the loop guards against this pattern matching too
    // much or too little.
    if (v < rva + 0x40 || v >= rva + 0x400 || (good[at + 8] | good[at + 9] << 8) != 1252) continue;
    found++;
    // No address at all, one byte before the section (0x1FFF), and far behind it (0x12000).
    for (u32 bad : {0u, rva - 1, rva + 0x10000}) {
      ByteVector b = good;
      Put32(b, at, bad);
      EXPECT_FALSE(image.Parse(b, &reason)) << at;
    }
    ByteVector b = good;
    // The address stays good, but adding this size wraps around in 32 bits: 0x2100 + 0xFFFFFFF0
    // gives 0x20F0, which would seem to lie inside the section.
    Put32(b, at + 4, 0xFFFFFFF0);
    EXPECT_FALSE(image.Parse(b, &reason)) << at;
    EXPECT_NE(reason.find("data outside"), std::string::npos) << reason;
  }
  EXPECT_EQ(found, 5);  // every resource with code page 1252
}

TEST(PeResources, EveryCutOfTheImageIsRefusedWithinItsBytes) {
  const ByteVector good = ImageWithResources();
  // Steps of 7 make the cuts fall at changing positions within fields. Each cut is copied to a
  // vector of its own length, so reading past the cut also means reading past the vector's
  // contents.
  for (usize n = 0; n < good.size(); n += 7) {
    PeImage image;
    std::string reason;
    EXPECT_FALSE(image.Parse(ByteVector(good.begin(), good.begin() + n), &reason)) << n;
  }
}

// An icon file of count entries, each a 4-byte image after the directory.
ByteVector IconFile(usize count) {
  // A 6-byte header, 16 bytes per entry, then the images. With two entries the file has 46 bytes,
  // with images at 38 and 42.
  ByteVector b(6 + 16 * count + 4 * count);
  Put16(b, 2, 1);
  Put16(b, 4, static_cast<u32>(count));
  for (usize i = 0; i < count; i++) {
    const usize e = 6 + 16 * i;
    // The size is cut to a byte: the 16th entry's 256 becomes 0, which is how icon files write
    // 256.
    b[e] = b[e + 1] = static_cast<u8>(16 * (i + 1));
    Put16(b, e + 4, 1);
    Put16(b, e + 6, 32);
    Put32(b, e + 8, 4);
    Put32(b, e + 12, static_cast<u32>(6 + 16 * count + 4 * i));
    // The values run on from image to image, so up to 64 images have different contents and a
    // mix-up shows.
    for (int k = 0; k < 4; k++) b[6 + 16 * count + 4 * i + k] = static_cast<u8>(i * 4 + k);
  }
  return b;
}

TEST(IconFile, RefusesBadFiles) {
  // A null damage means that the file is bad as built. For two entries, a size of 5 makes the
  // second image end at 47 of 46 bytes; the offset 0xFFFFFFFF plus 4 wraps to 3, so a 32-bit sum
  // would miss it.
  const struct {
    const char* what;
    ByteVector file;
    std::function<void(ByteVector&)> damage;
    const char* reason;
  } cases[] = {
      {"empty", {}, nullptr, "not an icon file"},
      {"a cursor", IconFile(1), [](ByteVector& b) { b[2] = 2; }, "not an icon file"},
      {"reserved field set", IconFile(1), [](ByteVector& b) { b[0] = 1; }, "not an icon file"},
      {"no image", IconFile(0), nullptr, "lists no image"},
      {"65 images", IconFile(65), nullptr, "65 images"},
      {"directory cut short", IconFile(2), [](ByteVector& b) { b.resize(20); }, "cut short"},
      {"image beyond the file", IconFile(2), [](ByteVector& b) { Put32(b, 6 + 16 + 8, 5); },
       "image 2 of 2 lies beyond"},
      {"offset beyond the file", IconFile(1), [](ByteVector& b) { Put32(b, 6 + 12, 0xFFFFFFFF); },
       "beyond"},
      {"offset inside the directory", IconFile(1), [](ByteVector& b) { Put32(b, 6 + 12, 0); },
       "beyond"},
      {"image of no bytes", IconFile(1), [](ByteVector& b) { Put32(b, 6 + 8, 0); }, "beyond"},
  };
  for (const auto& c : cases) {
    ByteVector file = c.file;
    // Calling an empty std::function throws, so cases without damage skip it.
    if (c.damage) c.damage(file);
    std::vector<IconImage> images;
    std::string reason;
    EXPECT_FALSE(ParseIconFile(file, &images, &reason)) << c.what;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
  }
}

TEST(IconFile, ReplacesTheModulesIconGroup) {
  PeImage image;
  std::string reason;
  ASSERT_TRUE(image.Parse(ImageWithResources(), &reason));
  // The module's own icon: group 100 naming icons 1 and 2; icon 9 is
  // another group's and stays.
  ByteVector group(6 + 2 * 14);
  Put16(group, 2, 1);
  Put16(group, 4, 2);
  // Group entries in a module take 14 bytes and end in the icon's id at offset 12, where an icon
  // file's entry has a file offset.
  Put16(group, 6 + 12, 1);
  Put16(group, 6 + 14 + 12, 2);
  image.resources.push_back(Make(kRtGroupIcon, u"", kModuleIconGroup, 0x409, group));
  for (u16 id : {1, 2, 9}) image.resources.push_back(Make(kRtIcon, u"", id, 0x409, {0}));
  std::vector<IconImage> images;
  // The largest number accepted, as 65 is refused above. So many icons need ids past 9, which
  // makes the clash with the other group's icon a real possibility.
  ASSERT_TRUE(ParseIconFile(IconFile(64), &images, &reason)) << reason;
  SetIcon(&image, images);
  // Build finishes before Parse replaces the image's contents, so what follows checks resources
  // that went through the file format, not those left in memory by SetIcon.
  ASSERT_TRUE(image.Parse(image.Build(), &reason)) << reason;

  const Resource* newGroup = image.Find(kRtGroupIcon, kModuleIconGroup);
  ASSERT_NE(newGroup, nullptr);
  ASSERT_EQ(newGroup->data.size(), 6u + 64 * 14);
  EXPECT_NE(image.Find(kRtIcon, 9), nullptr);
  for (usize i = 0; i < 64; i++) {
    const usize e = 6 + 14 * i;
    const u16 id = static_cast<u16>(newGroup->data[e + 12] | newGroup->data[e + 13] << 8);
    EXPECT_NE(id, 9);
    // The same wrap to a byte as in IconFile: entry 15 has 0 here, not 256.
    EXPECT_EQ(newGroup->data[e], 16 * (i + 1) % 256);
    const Resource* icon = image.Find(kRtIcon, id);
    ASSERT_NE(icon, nullptr) << id;
    EXPECT_EQ(icon->data, images[i].data);
    EXPECT_EQ(newGroup->data[e + 8], 4);  // the image's size
  }
  int icons = 0;
  for (const Resource& r : image.resources) icons += r.type.id == kRtIcon;
  // 64 new icons and icon 9. Had the old icons 1 and 2 been left beside the new ones, there would
  // be more.
  EXPECT_EQ(icons, 65);
}

TEST(VersionSetting, ChecksKeyAndValue) {
  const struct {
    // A std::string, since one setting contains a zero byte that a plain C string would end at.
    std::string setting;
    bool good;
    const char* reason;
  } cases[] = {
      {"ProductName=Acme Tools", true, ""},
      {"Comments=", true, ""},
      {"LegalCopyright=\xC2\xA9 2027 Acme", true, ""},
      {"FileVersion=1.2.3.4", true, ""},
      {"ProductVersion=2.0 beta", true, ""},
      {"ProductVersion=7", true, ""},
      {"FileDescription=" + std::string(255, 'x'), true, ""},
      {"FileDescription=" + std::string(254, 'x') + "\xE2\x82\xAC", true, ""},
      {"FileDescription=" + std::string(256, 'x'), false, "256 characters"},
      {std::string("Comments=a\0b", 12), false, "zero byte"},
      {"Comments=\xC3(", false, "not UTF-8"},
      {"Comments=\xED\xA0\x80", false, "not UTF-8"},  // a surrogate
      {"Comments=\xC0\xAF", false, "not UTF-8"},      // overlong
      {"Comments", false, "KEY=VALUE"},
      {"Version=1", false, "KEY=VALUE"},
      {"productname=x", false, "KEY=VALUE"},
      {"FileVersion=1.2.3.4.5", false, "one to four numbers"},
      {"FileVersion=65536", false, "one to four numbers"},
      {"FileVersion=beta", false, "one to four numbers"},
      {"FileVersion=1..2", false, "one to four numbers"},
  };
  for (const auto& c : cases) {
    std::pair<std::string, std::string> out;
    std::string reason;
    EXPECT_EQ(ParseVersionSetting(c.setting, &out, &reason), c.good) << c.setting;
    // Good settings have an empty reason, which find matches at 0, so this checks only the refused
    // ones. The limit of 255 counts characters, not bytes: 254 letters and a three-byte euro sign
    // make 257 bytes and pass. A file version's parts end at 65535, while a product version may be
    // free text.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.setting << ": " << reason;
  }
}

// A bare relative path counts as Program Files, whereas ".\Acme" does not. Variables and folder
// names must match whole, so "%ProgramFilesX%" and "Program Files Old" don't ask for elevation.
// The key is found in either case and after a UTF-8 byte order mark.
TEST(DefaultElevation, AdministratorForProgramFiles) {
  const struct {
    const char* script;
    const char* level;
  } cases[] = {
      {"", "asInvoker"},
      {"Title=Demo\r\nText=Path=Acme\r\n", "asInvoker"},  // not a Path line
      {"Path=Acme\\Tools\r\n", "requireAdministrator"},   // the module puts it there
      {"path=\"Acme Tools\"\n", "requireAdministrator"},
      {"\xEF\xBB\xBFPath=Acme\n", "requireAdministrator"},
      {"Path=%ProgramFiles%\\Acme\n", "requireAdministrator"},
      {"Path=%programfiles(x86)%\\Acme\n", "requireAdministrator"},
      {"Path=%ProgramFilesX%\\Acme\n", "asInvoker"},
      {"Path=%CommonProgramFiles%\\Acme\n", "requireAdministrator"},
      {"Path=%ProgramFiles%\n", "requireAdministrator"},
      {"Path=C:\\Program Files\\Acme\n", "requireAdministrator"},
      {"Path=D:\\Program Files (x86)\\Acme\n", "requireAdministrator"},
      {"Path=C:\\Program Files Old\\Acme\n", "asInvoker"},
      {"Path=.\\Acme\n", "asInvoker"},
      {"Path=%TEMP%\\Acme\n", "asInvoker"},
      {"Path=\\Acme\n", "asInvoker"},
      {"Path=D:\\Acme\n", "asInvoker"},
      {"Path=Acme\nPath=%LOCALAPPDATA%\\Acme\n", "asInvoker"},  // the last one counts
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(DefaultElevation(c.script, &why), c.level) << c.script;
    // An explanation is due for both levels, not just when elevation is chosen.
    EXPECT_FALSE(why.empty());
  }
}

TEST(Manifest, IsReadBackFromTheImage) {
  for (const char* level : kElevationLevels) {
    PeImage image;
    std::string reason;
    ASSERT_TRUE(image.Parse(ImageWithResources(), &reason));
    // The image already carries a manifest, "<x/>", which names no level. Reading the level back
    // therefore shows that the new manifest took its place.
    SetManifest(&image, InstallerManifest(level));
    ByteVector installer = image.Build();
    // Parse refuses bytes after the resource section, so RequestedElevation has to cope with a
    // file that Parse would turn down as it stands.
    installer.insert(installer.end(), 1000, 'A');  // the archive after it
    EXPECT_EQ(RequestedElevation(installer), level);
  }
  // A manifest without a level and a file cut off after two bytes both give an empty string.
  EXPECT_EQ(RequestedElevation(ImageWithResources()), "");
  EXPECT_EQ(RequestedElevation({'M', 'Z'}), "");
}

}  // namespace
