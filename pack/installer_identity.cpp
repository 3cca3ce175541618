/*
 * Gives an installer module its own look and rights by editing the resources of a PE image in
 * memory: icon, version texts and manifest. Input is checked first and applied later:
 * ParseIconFile fills the images SetIcon takes, and ParseVersionSetting makes the pairs
 * SetVersionInfo relies on. DefaultElevation picks a level from the script, InstallerManifest
 * writes a level into XML and SetManifest stores the text, while RequestedElevation reads the
 * level back from a module's bytes. The setters change only the PeImage passed to them; nothing
 * here writes a file.
 */
#include "pack/installer_identity.h"

#include <algorithm>
#include <cstring>

namespace {

// Neither reader checks bounds; callers make sure the bytes are there.
u32 Get16(const ByteVector& b, usize at) { return b[at] | b[at + 1] << 8; }
u32 Get32(const ByteVector& b, usize at) {
  // The top byte is widened first, as shifting it as an int could reach the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24;
}
void Append16(ByteVector& b, u32 v) {
  b.push_back(static_cast<u8>(v));
  b.push_back(static_cast<u8>(v >> 8));
}
void Append32(ByteVector& b, u32 v) {
  Append16(b, v & 0xFFFF);
  Append16(b, v >> 16);
}
void Put32(ByteVector& b, usize at, u32 v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<u8>(v >> 8 * i);
}

// UTF-8 to UTF-16; false on bytes that are not UTF-8 (overlong forms and
// surrogates included). *characters counts code points.
bool Utf8ToUtf16(const std::string& in, std::u16string* out, usize* characters) {
  out->clear();
  *characters = 0;
  for (usize i = 0; i < in.size();) {
    const u8 c = static_cast<u8>(in[i]);
    const int extra = c < 0x80             ? 0
                      : (c & 0xE0) == 0xC0 ? 1
                      : (c & 0xF0) == 0xE0 ? 2
                      : (c & 0xF8) == 0xF0 ? 3
                                           : -1;
    // The added (extra == 0) lets a single byte pass at the very end; a longer form needs its last
    // byte inside the text.
    if (extra < 0 || i + extra >= in.size() + (extra == 0)) return false;
    u32 cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; k++) {
      const u8 t = static_cast<u8>(in[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    static constexpr u32 kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Two bytes C0 80 decode to 0, below the 0x80 a two-byte form must reach, so they are refused
    // as overlong.
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    if (cp >= 0x10000) {
      // U+1F600 becomes D83D DE00. Taking off 0x10000 does not touch the low ten bits, so the
      // second unit can skip it.
      out->push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    ++*characters;
    i += extra + 1;
  }
  return true;
}

// "1.2.3.4" (one to four numbers, then anything not a digit or dot) into
// the fixed info's two words.
bool ParseVersionNumbers(const std::string& text, u32* ms, u32* ls) {
  // Numbers left out count as 0: "1.2 beta" gives ms 0x00010002 and ls 0.
  u32 parts[4] = {0, 0, 0, 0};
  usize i = 0;
  int n = 0;
  for (; n < 4; n++) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    u32 v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + (text[i++] - '0');
      // Tested after each digit, so v cannot overflow on a long run.
      if (v > 0xFFFF) return false;
    }
    parts[n] = v;
    if (i >= text.size() || text[i] != '.') break;
    // A dot promises another number, so "1." fails on the next turn, and a dot after the fourth
    // number leaves n at 4.
    i++;
  }
  if (n == 4 || (i < text.size() && (text[i] == '.' || (text[i] >= '0' && text[i] <= '9'))))
    return false;
  *ms = parts[0] << 16 | parts[1];
  *ls = parts[2] << 16 | parts[3];
  return true;
}

// One node of a version resource: key, value and children, each child on a
// 4-byte boundary. valueLength is as stored: characters for text (type 1),
// bytes otherwise.
struct VersionNode {
  std::u16string key;
  u16 type = 1;
  u16 valueLength = 0;
  ByteVector value;
  std::vector<VersionNode> children;
};

// Reads a node and its subtree from b[at, end). A child's own length narrows end for everything
// below it, so no read leaves the parent, and depth stops recursion on deeply nested data. On
// false, *node is partly filled.
bool ReadNode(const ByteVector& b, usize at, usize end, int depth, VersionNode* node) {
  if (depth > 4 || at + 6 > end) return false;
  const usize length = Get16(b, at);
  if (length < 6 || length > end - at) return false;
  end = at + length;
  node->valueLength = static_cast<u16>(Get16(b, at + 2));
  node->type = static_cast<u16>(Get16(b, at + 4));
  usize p = at + 6;
  for (;; p += 2) {
    if (p + 2 > end) return false;
    const u32 c = Get16(b, p);
    if (c == 0) break;
    node->key += static_cast<char16_t>(c);
  }
  // Skips the terminating zero and rounds up to 4, counted from the start of b, so the root must
  // sit at a multiple of 4.
  p = (p + 2 + 3) & ~usize{3};
  const usize valueBytes = node->type == 1 ? 2u * node->valueLength : node->valueLength;
  if (valueBytes > 0) {
    // p is compared first because rounding can carry it past end, where end - p would wrap.
    if (p > end || valueBytes > end - p) return false;
    node->value.assign(b.begin() + static_cast<isize>(p),
                       b.begin() + static_cast<isize>(p + valueBytes));
    p += valueBytes;
  }
  for (p = (p + 3) & ~usize{3}; p + 6 <= end; p = (p + 3) & ~usize{3}) {
    node->children.emplace_back();
    if (!ReadNode(b, p, end, depth + 1, &node->children.back())) return false;
    // ReadNode has accepted this length as at least 6, so the loop moves forward.
    p += Get16(b, p);
  }
  return true;
}

void Pad4(ByteVector& b) {
  while (b.size() % 4) b.push_back(0);
}

// Writes what ReadNode reads. Alignment counts from the start of b, which SetVersionInfo empties
// first.
void WriteNode(const VersionNode& node, ByteVector& b) {
  Pad4(b);
  // Taken after the padding: the gap before a node belongs to its parent's length, not its own.
  const usize start = b.size();
  // Placeholder for the length, known once the children are written.
  Append16(b, 0);
  Append16(b, node.valueLength);
  Append16(b, node.type);
  for (char16_t c : node.key) Append16(b, c);
  Append16(b, 0);
  Pad4(b);
  b.insert(b.end(), node.value.begin(), node.value.end());
  for (const VersionNode& child : node.children) WriteNode(child, b);
  const usize length = b.size() - start;
  b[start] = static_cast<u8>(length);
  b[start + 1] = static_cast<u8>(length >> 8);
}

// The pointer goes into parent.children and dies when that vector grows.
VersionNode* Child(VersionNode& parent, const std::u16string& key) {
  for (VersionNode& c : parent.children)
    if (c.key == key) return &c;
  return nullptr;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const usize n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (usize i = 0; i < n; i++) {
    char a = text[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a -= 32;
    if (b >= 'a' && b <= 'z') b -= 32;
    if (a != b) return false;
  }
  return true;
}

// A prefix that is a whole folder name: the text ends there or goes on with
// a backslash.
bool StartsWithFolder(const std::string& text, const char* folder) {
  const usize n = std::strlen(folder);
  // The backslash test keeps "\Program Files" from matching "\Program Files2". The prefix match
  // comes first and proves text[n] is in reach when the sizes differ.
  return StartsWithNoCase(text, folder) && (text.size() == n || text[n] == '\\');
}

}  // namespace

// On false *images may hold the images before the bad one, so it is not to be used.
bool ParseIconFile(const ByteVector& file, std::vector<IconImage>* images, std::string* reason) {
  images->clear();
  if (file.size() < 6 || Get16(file, 0) != 0 || Get16(file, 2) != 1) {
    *reason = "not an icon file: its directory does not start with an icon header";
    return false;
  }
  const usize count = Get16(file, 4);
  if (count == 0) {
    *reason = "not an icon file: its directory lists no image";
    return false;
  }
  if (count > kMaxIconImages) {
    *reason = "holds " + std::to_string(count) + " images; an installer's icon takes at most 64";
    return false;
  }
  if (file.size() < 6 + 16 * count) {
    *reason = "not an icon file: its directory is cut short";
    return false;
  }
  for (usize i = 0; i < count; i++) {
    const usize e = 6 + 16 * i;
    const u64 size = Get32(file, e + 8), offset = Get32(file, e + 12);
    // offset is held within the file before the subtraction, which would otherwise wrap. An image
    // may not start inside the directory.
    if (size == 0 || offset < 6 + 16 * count || offset > file.size() ||
        size > file.size() - offset) {
      *reason = "image " + std::to_string(i + 1) + " of " + std::to_string(count) +
                " lies beyond the end of the file";
      return false;
    }
    // The reserved byte at e + 3 is left out; SetIcon writes 0 in its place.
    IconImage image{file[e],
                    file[e + 1],
                    file[e + 2],
                    static_cast<u16>(Get16(file, e + 4)),
                    static_cast<u16>(Get16(file, e + 6)),
                    {}};
    image.data.assign(file.begin() + static_cast<isize>(offset),
                      file.begin() + static_cast<isize>(offset + size));
    images->push_back(std::move(image));
  }
  return true;
}

void SetIcon(PeImage* image, const std::vector<IconImage>& images) {
  u16 language = 0x409;
  if (const Resource* group = image->Find(kRtGroupIcon, kModuleIconGroup)) {
    // Language and image numbers are copied out before Remove takes the group away.
    language = group->language;
    std::vector<u16> old;
    // A group entry is 14 bytes with a 2-byte image number at 12, where an icon file has 16 with a
    // 4-byte offset.
    for (usize at = 6; at + 14 <= group->data.size(); at += 14)
      old.push_back(static_cast<u16>(Get16(group->data, at + 12)));
    image->Remove(kRtIcon, old);
    image->Remove(kRtGroupIcon, {kModuleIconGroup});
  }
  // Icons of other groups stay, and their numbers must not be reused: with 1 and 3 taken, two
  // images get 2 and 4.
  std::vector<u16> taken;
  for (const Resource& r : image->resources)
    if (r.type.text.empty() && r.type.id == kRtIcon && r.name.text.empty())
      taken.push_back(r.name.id);
  Resource group{{kRtGroupIcon, {}}, {kModuleIconGroup, {}}, language, 0, {}};
  Append16(group.data, 0);
  Append16(group.data, 1);
  Append16(group.data, static_cast<u32>(images.size()));
  u16 next = 1;
  for (const IconImage& i : images) {
    while (std::find(taken.begin(), taken.end(), next) != taken.end()) next++;
    group.data.insert(group.data.end(), {i.width, i.height, i.colors, 0});
    Append16(group.data, i.planes);
    Append16(group.data, i.bitCount);
    Append32(group.data, static_cast<u32>(i.data.size()));
    Append16(group.data, next);
    image->resources.push_back({{kRtIcon, {}}, {next, {}}, language, 0, i.data});
    next++;
  }
  image->resources.push_back(std::move(group));
}

// ParseVersionSetting spells these out again in its message, so the two lists change together.
// Keys are matched with case.
const char* const kVersionKeys[8] = {"FileDescription",  "ProductName",    "CompanyName",
                                     "FileVersion",      "ProductVersion", "LegalCopyright",
                                     "OriginalFilename", "Comments"};

bool ParseVersionSetting(const std::string& setting, std::pair<std::string, std::string>* out,
                         std::string* reason) {
  const usize equals = setting.find('=');
  const std::string key = setting.substr(0, equals);
  if (equals == std::string::npos ||
      std::find_if(std::begin(kVersionKeys), std::end(kVersionKeys),
                   [&](const char* k) { return key == k; }) == std::end(kVersionKeys)) {
    *reason =
        "not KEY=VALUE with KEY one of FileDescription, ProductName, CompanyName, "
        "FileVersion, ProductVersion, LegalCopyright, OriginalFilename, Comments";
    return false;
  }
  // Split at the first equals sign, so the value may hold others.
  const std::string value = setting.substr(equals + 1);
  std::u16string wide;
  usize characters = 0;
  // Stored texts end at a zero, so one inside would cut the value short.
  if (value.find('\0') != std::string::npos) {
    *reason = "the value holds a zero byte";
    return false;
  }
  if (!Utf8ToUtf16(value, &wide, &characters)) {
    *reason = "the value is not UTF-8";
    return false;
  }
  if (characters > 255) {
    *reason = "the value is " + std::to_string(characters) + " characters long; at most 255";
    return false;
  }
  // The numbers are thrown away here; SetVersionInfo parses them again.
  u32 ms, ls;
  if ((key == "FileVersion" || key == "ProductVersion") && !ParseVersionNumbers(value, &ms, &ls)) {
    *reason = key + " must start with one to four numbers up to 65535 (\"1.2.3.4\")";
    return false;
  }
  *out = {key, value};
  return true;
}

bool SetVersionInfo(PeImage* image, const std::vector<std::pair<std::string, std::string>>& values,
                    std::string* reason) {
  Resource* resource = image->Find(kRtVersion, 1);
  VersionNode root;
  // The fixed info has to be 52 bytes with its signature before anything is changed; the size test
  // comes before Get32, which needs four bytes.
  if (!resource || !ReadNode(resource->data, 0, resource->data.size(), 0, &root) ||
      root.key != u"VS_VERSION_INFO" || root.value.size() != 52 ||
      Get32(root.value, 0) != 0xFEEF04BD) {
    *reason = "damaged or missing version resource";
    return false;
  }
  VersionNode* strings = Child(root, u"StringFileInfo");
  if (!strings) {
    root.children.insert(root.children.begin(), VersionNode{u"StringFileInfo", 1, 0, {}, {}});
    // Taken after the insertion, which may move the children.
    strings = &root.children.front();
  }
  // The key is language 0409, US English, and code page 04B0, Unicode.
  if (strings->children.empty()) strings->children.push_back({u"040904B0", 1, 0, {}, {}});
  // Other tables, for further languages, keep their texts.
  VersionNode& table = strings->children.front();
  for (const auto& [key, value] : values) {
    std::u16string wideKey(key.begin(), key.end()), wide;
    usize characters;
    // The result is not looked at, so values must have passed ParseVersionSetting before.
    Utf8ToUtf16(value, &wide, &characters);
    VersionNode* node = Child(table, wideKey);
    if (!node) {
      table.children.push_back({wideKey, 1, 0, {}, {}});
      node = &table.children.back();
    }
    node->type = 1;
    // Counted in UTF-16 units with the closing zero, not in code points.
    node->valueLength = static_cast<u16>(wide.size() + 1);
    node->value.clear();
    for (char16_t c : wide) Append16(node->value, c);
    Append16(node->value, 0);
    u32 ms, ls;
    if ((key == "FileVersion" || key == "ProductVersion") && ParseVersionNumbers(value, &ms, &ls)) {
      // The binary numbers live apart from the texts: file version at 8, product version at 16,
      // and both must agree with the strings.
      const usize at = key == "FileVersion" ? 8 : 16;
      Put32(root.value, at, ms);
      Put32(root.value, at + 4, ls);
    }
  }
  resource->data.clear();
  WriteNode(root, resource->data);
  return true;
}

const char* const kElevationLevels[3] = {"asInvoker", "highestAvailable", "requireAdministrator"};

std::string DefaultElevation(const std::string& script, std::string* why) {
  // The module's rule for Path: ".\" is the current folder, "\" or a drive
  // an absolute path, anything else is put under ProgramFilesDir.
  std::string path;
  bool found = false;
  // A script in UTF-8 may start with a byte-order mark.
  for (usize at = script.starts_with("\xEF\xBB\xBF") ? 3 : 0; at < script.size();) {
    usize end = script.find_first_of("\r\n", at);
    if (end == std::string::npos) end = script.size();
    const std::string line = script.substr(at, end - at);
    // No break here: the last Path line decides. Between CR and LF an empty line is seen, which
    // matches nothing.
    if (StartsWithNoCase(line, "Path=")) {
      path = line.substr(5);
      found = true;
    }
    at = end + 1;
  }
  if (!found) {
    *why = "the script proposes no destination";
    return "asInvoker";
  }
  if (!path.empty() && path.front() == '"') path.erase(0, 1);
  if (!path.empty() && path.back() == '"') path.pop_back();
  // The module expands variables first; one other than these is taken to
  // name a folder outside Program Files (%TEMP%, %APPDATA%, %SystemDrive%).
  static constexpr const char* kProgramFilesVariables[] = {
      "%ProgramFiles%",       "%ProgramFiles(x86)%",       "%ProgramW6432%",
      "%CommonProgramFiles%", "%CommonProgramFiles(x86)%", "%CommonProgramW6432%"};
  // An empty path counts as relative too, so it ends in requireAdministrator.
  const bool relative = !path.starts_with(".\\") && !path.starts_with("\\") &&
                        !path.starts_with("%") && !(path.size() > 1 && path[1] == ':');
  bool variable = false;
  for (const char* name : kProgramFilesVariables) variable |= StartsWithFolder(path, name);
  // Any drive will do: D:\Program Files\App counts as well.
  const bool literal = path.size() > 2 && path[1] == ':' &&
                       (StartsWithFolder(path.substr(2), "\\Program Files") ||
                        StartsWithFolder(path.substr(2), "\\Program Files (x86)"));
  if (relative || variable || literal) {
    *why = "the script's Path lies under Program Files";
    return "requireAdministrator";
  }
  *why = "the script's Path lies outside Program Files";
  return "asInvoker";
}

// level goes between the quotes unescaped, so it has to be one of kElevationLevels.
std::string InstallerManifest(const std::string& level) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
         "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
         "<requestedExecutionLevel level=\"" +
         level +
         "\" uiAccess=\"false\"/></requestedPrivileges></security></trustInfo>\r\n"
         "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>\r\n"
         // Vista, 7, 8, 8.1, 10 and 11 (which shares 10's).
         "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>\r\n"
         "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\r\n"
         "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\r\n"
         "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\r\n"
         "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\r\n"
         "</application></compatibility>\r\n"
         "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>\r\n"
         // Windows 10 1607 and later read dpiAwareness and ignore dpiAware;
         // before them only dpiAware counts. Per monitor only where the
         // system re-lays-out the dialogs itself (v2, from 1703): the first
         // form, per-monitor v1 (8.1, 1607), would leave that to the module,
         // which does not, so those systems get the system-aware form.
         "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true"
         "</dpiAware>\r\n"
         "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
         "PerMonitorV2, System</dpiAwareness>\r\n"
         "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
         "</longPathAware>\r\n"
         "</windowsSettings></application>\r\n"
         "<dependency><dependentAssembly><assemblyIdentity type=\"win32\" "
         "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
         "processorArchitecture=\"x86\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>"
         "</dependentAssembly></dependency>\r\n"
         "</assembly>\r\n";
}

void SetManifest(PeImage* image, const std::string& manifest) {
  u16 language = 0x409;
  // The language is read before Remove drops the manifest it belongs to.
  if (const Resource* old = image->Find(kRtManifest, 1)) language = old->language;
  image->Remove(kRtManifest, {1});
  image->resources.push_back(
      {{kRtManifest, {}}, {1, {}}, language, 0, ByteVector(manifest.begin(), manifest.end())});
}

std::string RequestedElevation(const ByteVector& bytes) {
  PeImage image;
  std::string reason;
  if (!image.Parse(bytes, &reason, true)) return "";
  const Resource* manifest = image.Find(kRtManifest, 1);
  if (!manifest) return "";
  const std::string text(manifest->data.begin(), manifest->data.end());
  const usize element = text.find("requestedExecutionLevel");
  const usize level = text.find("level=\"", element);
  if (element == std::string::npos || level == std::string::npos) return "";
  const usize end = text.find('"', level + 7);
  // 7 is the length of level=" and the text up to the next quote is the level. A missing closing
  // quote gives an empty string, like the other failures.
  return end == std::string::npos ? "" : text.substr(level + 7, end - level - 7);
}
