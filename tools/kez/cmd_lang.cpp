// kez lang-template [--module FILE]: a translation block with every English
// text of the module (its string table, the titles and control texts of its
// dialog templates), each under its key; and the check of a block that
// kez sfx --lang puts into an installer.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>

#include "archive/format.h"
#include "script/message_catalog.h"
#include "tools/kez/commands.h"
#include "tools/kez/module_file.h"
#include "tools/kez/support.h"
#include "tools/kez/text_encoding.h"
#include "ui/report.h"

namespace {

constexpr char kBlockMarker[] = "***messages**";
// The module tries block starts up to here: 64 windows of 8 KiB that
// overlap by 16 bytes.
constexpr u64 kLatestBlockStart = u64{kCatalogWindows} * (kCatalogWindowSize - 16);

// ---- Reading the module's resources ----
// Every offset is checked against the image, so a file that is not the
// module gives a message, not a crash.
class Image {
 public:
  explicit Image(const ByteVector& bytes) : b(bytes) {}
  bool Has(u64 at, u64 n) const { return at <= b.size() && n <= b.size() - at; }
  u32 U16(u64 at) const { return Has(at, 2) ? b[at] | b[at + 1] << 8 : 0; }
  u32 U32(u64 at) const { return U16(at) | U16(at + 2) << 16; }

  // The file offset of the resource section's start, from the PE headers.
  bool FindResources() {
    u64 pe = U32(0x3C);
    if (!Has(pe, 24) || U32(pe) != 0x4550) return false;  // "PE\0\0"
    u32 sections = U16(pe + 6);
    u64 optional = pe + 24;
    u64 sectionTable = optional + U16(pe + 20);
    if (U16(optional) != 0x10B || U32(optional + 92) < 3) return false;
    u32 rva = U32(optional + 96 + 2 * 8);
    for (u32 i = 0; i < sections; ++i) {
      u64 s = sectionTable + 40 * u64{i};
      if (!Has(s, 40)) return false;
      u32 va = U32(s + 12), rawSize = U32(s + 16), raw = U32(s + 20);
      if (rva >= va && rva - va < rawSize) {
        delta = static_cast<i64>(raw) - va;
        root = raw + (rva - va);
        return Has(root, 16);
      }
    }
    return false;
  }

  // Entries of the resource directory at dir (relative to the section):
  // id or name, and the offset of a subdirectory or data entry.
  struct Entry {
    bool named;
    u32 id;
    std::string name;
    u32 target;
  };
  std::vector<Entry> Directory(u32 dir) const {
    std::vector<Entry> out;
    u64 at = root + dir;
    u32 count = U16(at + 12) + U16(at + 14);
    for (u32 i = 0; i < count && Has(at + 16 + 8 * u64{i}, 8); ++i) {
      u64 e = at + 16 + 8 * u64{i};
      Entry entry{false, 0, "", U32(e + 4) & 0x7FFFFFFF};
      u32 name = U32(e);
      if (name & 0x80000000) {
        entry.named = true;
        u64 s = root + (name & 0x7FFFFFFF);
        for (u32 k = 0, n = U16(s); k < n && Has(s + 2 + 2 * k, 2); ++k)
          entry.name.push_back(static_cast<char>(U16(s + 2 + 2 * k)));
      } else {
        entry.id = name;
      }
      out.push_back(entry);
    }
    return out;
  }

  // The data of each resource of a type: name (or id), file offset, size.
  struct Resource {
    Entry key;
    u64 at;
    u32 size;
  };
  std::vector<Resource> OfType(u32 type) const {
    std::vector<Resource> out;
    for (const Entry& t : Directory(0)) {
      if (t.named || t.id != type) continue;
      for (const Entry& r : Directory(t.target)) {
        std::vector<Entry> languages = Directory(r.target);
        if (languages.empty()) continue;
        u64 data = root + languages[0].target;
        i64 at = static_cast<i64>(U32(data)) + delta;
        if (at >= 0 && Has(static_cast<u64>(at), U32(data + 4)))
          out.push_back({r, static_cast<u64>(at), U32(data + 4)});
      }
    }
    return out;
  }

  // A zero-terminated UTF-16 string at *at, moved past it. The English
  // texts are ASCII; anything else becomes '?'.
  std::string Text(u64* at, u64 end) const {
    std::string s;
    for (; *at + 2 <= end; *at += 2) {
      u32 c = U16(*at);
      if (c == 0) {
        *at += 2;
        break;
      }
      s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return s;
  }
  // sz_Or_Ord: 0 none, 0xFFFF and an ordinal, or a string.
  std::string TextOrOrdinal(u64* at, u64 end) const {
    if (U16(*at) == 0xFFFF) {
      *at += 4;
      return "";
    }
    return Text(at, end);
  }

 private:
  const ByteVector& b;
  i64 delta = 0;  // file offset minus RVA in the resource section
  u64 root = 0;
};

struct DialogTexts {
  std::string name;
  std::vector<std::string> texts;  // title first, then the controls in order
};

// A DLGTEMPLATEEX (the module's, signature 0xFFFF) or a plain DLGTEMPLATE:
// the extended one has a help id before the styles, the style after the
// extended style, a 32-bit id per control, and weight, italic and charset
// after the point size.
bool ReadDialog(const Image& image, const Image::Resource& r, DialogTexts* out) {
  u64 at = r.at, end = r.at + r.size;
  const bool extended = image.U16(at + 2) == 0xFFFF;
  u32 style = image.U32(extended ? at + 12 : at);
  u32 count = image.U16(extended ? at + 16 : at + 8);
  at += extended ? 26 : 18;
  image.TextOrOrdinal(&at, end);  // menu
  image.TextOrOrdinal(&at, end);  // class
  out->texts.push_back(image.Text(&at, end));
  if (style & 0x40) {  // DS_SETFONT (part of DS_SHELLFONT): point size and face
    at += extended ? 6 : 2;
    image.Text(&at, end);
  }
  for (u32 i = 0; i < count && at < end; ++i) {
    at = (at + 3) & ~u64{3};
    at += extended ? 24 : 18;       // (help id,) styles, position, size, id
    image.TextOrOrdinal(&at, end);  // class
    out->texts.push_back(image.TextOrOrdinal(&at, end));
    at += 2 + image.U16(at);  // creation data
  }
  out->name = r.key.named ? r.key.name : std::to_string(r.key.id);
  return true;
}

// "\n" and the other escapes the module decodes.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void Entry(std::ostream& out, char kind, const char* prefix, const std::string& english,
           const std::string& text) {
  char key[16];
  std::snprintf(key, sizeof key, "%08x", CatalogKey(kind, prefix, english.c_str()));
  out << key << "=\"" << Escaped(text) << "\"\n";
}

int RunLangTemplate(const std::string& moduleOption) {
  ByteVector bytes;
  std::string moduleName;
  if (!LoadModuleFile(moduleOption, &bytes, &moduleName)) return kExitOpen;
  Image image(bytes);
  if (!image.FindResources()) {
    PrintProblem(moduleName, "not a module: no resources found");
    return kExitOpen;
  }
  std::ostream& out = std::cout;
  out << kBlockMarker << "\n"
      << "; A translation block for the texts of " << moduleName << ".\n"
      << "; Translate the text between the quotes of each KEY=\"TEXT\" line and keep the key;\n"
      << "; delete the lines you leave in English. \\n is a line break, \\t a tab, \\\" a quote,\n"
      << "; \\\\ a backslash. Lines of any other form are ignored. Save the file in the ANSI\n"
      << "; code page of the language and put it into an installer with kez sfx --lang FILE.\n"
      << "; Each dialog has an entry for its size, X*Y: X percent of its width, Y percent\n"
      << "; of its height. & marks the letter of a shortcut key.\n"
      << ";\n; The layout: \"RTL\" for languages written from right to left.\n";
  Entry(out, kCatalogDialog, "LTR", "LTR", "LTR");
  out << ";\n; Messages, by their number.\n";
  for (const Image::Resource& r : image.OfType(6)) {  // RT_STRING: blocks of 16
    if (r.key.named || r.key.id == 0) continue;
    u64 at = r.at, end = r.at + r.size;
    for (u32 i = 0; i < 16 && at + 2 <= end; ++i) {
      u32 n = image.U16(at);
      at += 2;
      std::string text;
      for (u32 k = 0; k < n && at + 2 <= end; ++k, at += 2) {
        u32 c = image.U16(at);
        text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      }
      if (text.empty()) continue;
      out << "; " << (r.key.id - 1) * 16 + i << "\n";
      Entry(out, kCatalogMessage, nullptr, text, text);
    }
  }
  for (const Image::Resource& r : image.OfType(5)) {  // RT_DIALOG
    DialogTexts dialog;
    if (!ReadDialog(image, r, &dialog)) continue;
    out << ";\n; Dialog " << dialog.name << ": its size, its title, the texts of its controls.\n";
    Entry(out, kCatalogDialog, dialog.name.c_str(), "", "100*100");
    std::set<std::string> seen;
    for (const std::string& text : dialog.texts)
      if (!text.empty() && seen.insert(text).second)
        Entry(out, kCatalogDialog, dialog.name.c_str(), text, text);
  }
  return kExitSuccess;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Lines that begin like an entry but that the module would pass over, or
// read otherwise than meant.
void WarnAboutLines(const std::string& path, const std::string& block) {
  usize line = 0;
  for (usize at = 0; at < block.size();) {
    usize end = block.find_first_of("\r\n", at);
    if (end == std::string::npos) end = block.size();
    std::string text = block.substr(at, end - at);
    ++line;
    at = block.find_first_not_of("\r\n", end);
    if (at == std::string::npos) at = block.size();
    if (text.size() < 9 || text[8] != '=') continue;
    bool hex = true, lower = true;
    for (int i = 0; i < 8; ++i) {
      hex = hex && IsHex(text[i]);
      lower = lower && !(text[i] >= 'A' && text[i] <= 'F');
    }
    if (!hex) continue;
    const char* problem = nullptr;
    if (!lower)
      problem = "the key has upper-case digits: the module does not find it";
    else if (text.size() < 10 || text[9] != '"')
      problem = "no quote after '=': the module passes the line over";
    else if (text.find('"', 10) == std::string::npos)
      problem = "no closing quote: the line break becomes part of the text";
    if (problem) std::cerr << "kez: warning: " << path << ":" << line << ": " << problem << "\n";
  }
}

usize LineOf(std::u32string_view chars, usize index) {
  usize line = 1;
  for (usize i = 0; i < index; i++)
    if (chars[i] == '\n' || (chars[i] == '\r' && (i + 1 == chars.size() || chars[i + 1] != '\n')))
      ++line;
  return line;
}

std::string Shown(char32_t c) { return Utf8Of(Utf16Of(std::u32string_view(&c, 1))); }

// A UTF-8 block in the code page the module will read it in. The module
// decodes escapes byte by byte, so a double-byte character whose second
// byte is a backslash would join the letter after it into an escape: such a
// place is refused, as is a character the code page lacks.
int ConvertBlock(const std::string& path, const TextFile& text, u32 codePage, std::string* out) {
  if (codePage == 0) {
    PrintProblem(path,
                 "is UTF-8 with characters beyond ASCII: --lang-codepage N names the "
                 "ANSI code page to store it in (" +
                     AnsiCodePageList() + ")");
    return kExitUsage;
  }
  const std::string page = "code page " + std::to_string(codePage);
  std::vector<usize> starts;
  Unmappable failure;
  if (!ToCodePage(text.chars, codePage, out, &starts, &failure)) {
    if (failure.line == 0)
      PrintProblem(path, "this system has no table for " + page);
    else
      PrintProblem(path + ":" + std::to_string(failure.line),
                   CodePointName(failure.ch) + " " + Shown(failure.ch) + " is not in " + page);
    return kExitOpen;
  }
  for (usize i = 0; i + 1 < text.chars.size(); i++) {
    const usize end = starts[i + 1];
    if (end - starts[i] < 2 || (*out)[end - 1] != '\\') continue;
    if (std::string_view("nrt\"\\").find(static_cast<char>(text.chars[i + 1])) ==
        std::string_view::npos)
      continue;
    PrintProblem(path + ":" + std::to_string(LineOf(text.chars, i)),
                 CodePointName(text.chars[i]) + " " + Shown(text.chars[i]) + " ends in " + page +
                     " in a backslash, which the module reads as an escape with the '" +
                     static_cast<char>(text.chars[i + 1]) + "' after it");
    return kExitOpen;
  }
  return kExitSuccess;
}

}  // namespace

int AppendTranslationBlock(const std::string& path, u32 codePage, ByteVector* bytes) {
  std::ifstream in(ArgumentPath(path), std::ios::binary);
  if (!in) {
    PrintProblem(path, "cannot open the translation block");
    return kExitOpen;
  }
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const TextFile text = ClassifyText(file);
  if (text.kind == TextFile::kMalformed) {
    PrintProblem(path, "begins with a UTF-8 byte-order mark, but the byte at offset " +
                           std::to_string(text.badOffset) + " is not UTF-8");
    return kExitOpen;
  }
  if (text.kind == TextFile::kUtf8) {
    if (const int code = ConvertBlock(path, text, codePage, &file)) return code;
  }
  usize start = file.find(kBlockMarker);
  if (start == std::string::npos) {
    PrintProblem(path, std::string("not a translation block: no line ") + kBlockMarker +
                           " (the file must be in an ANSI code page, not UTF-16)");
    return kExitOpen;
  }
  std::string block = file.substr(start);
  std::string archive;
  for (u32 i = 0; i < 6; ++i) archive.push_back(static_cast<char>(MarkerByte(i)));
  if (usize zero = block.find('\0'); zero != std::string::npos) {
    PrintProblem(path, "holds a zero byte at offset " + std::to_string(start + zero) +
                           ", where the module would stop reading");
    return kExitOpen;
  }
  if (block.size() > kCatalogMaxBlock) {
    PrintProblem(path, "the block has " + std::to_string(block.size()) +
                           " bytes; the module reads " + std::to_string(kCatalogMaxBlock) +
                           " at most");
    return kExitOpen;
  }
  if (block.find(archive) != std::string::npos) {
    PrintProblem(path, "holds the archive marker, which would hide the archive from the module");
    return kExitOpen;
  }
  if (bytes->size() > kLatestBlockStart) {
    PrintProblem(path, "the module is too large for its search to reach the block");
    return kExitOpen;
  }
  WarnAboutLines(path, block);
  bytes->insert(bytes->end(), block.begin(), block.end());
  bytes->push_back(0);
  return kExitSuccess;
}

CommandRun DefineLangTemplate(CLI::App* command) {
  auto module = std::make_shared<std::string>();
  command
      ->add_option(
          "--module", *module,
          "the module whose texts to list (default: tolvex.sfx where kez sfx looks for it)")
      ->type_name("FILE");
  command->footer(
      "Each line KEY=\"TEXT\" holds an English text under its key. Translate the texts,\n"
      "then build an installer with kez sfx --lang FILE; the module shows the\n"
      "translations instead of its English texts.");
  return [module] { return RunLangTemplate(*module); };
}
