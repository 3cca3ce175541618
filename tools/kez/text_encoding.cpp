#include "tools/kez/text_encoding.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace {

constexpr u32 kAnsiCodePages[] = {874,  932,  936,  949,  950,  1250, 1251,
                                  1252, 1253, 1254, 1255, 1256, 1257, 1258};

// The code point of the sequence at bytes[*at], moving *at past it; false
// (with *at unchanged) where the bytes are not UTF-8.
bool NextUtf8(std::string_view bytes, usize* at, char32_t* out) {
  const u8 lead = static_cast<u8>(bytes[*at]);
  if (lead < 0x80) {
    *out = lead;
    ++*at;
    return true;
  }
  usize length;
  char32_t c, least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return false;
  }
  if (bytes.size() - *at < length) return false;
  for (usize i = 1; i < length; i++) {
    const u8 b = static_cast<u8>(bytes[*at + i]);
    if ((b & 0xC0) != 0x80) return false;
    c = c << 6 | (b & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  *out = c;
  *at += length;
  return true;
}

// The bytes of one character in the code page; false where it has none.
class CodePageEncoder {
 public:
#ifdef _WIN32
  explicit CodePageEncoder(u32 codePage) : codePage(codePage) {}
#else
  explicit CodePageEncoder(u32 codePage)
      : cd(iconv_open(("CP" + std::to_string(codePage)).c_str(), "UTF-32LE")) {}
#endif
  ~CodePageEncoder() {
#ifndef _WIN32
    if (Ready()) iconv_close(cd);
#endif
  }
  CodePageEncoder(const CodePageEncoder&) = delete;
  CodePageEncoder& operator=(const CodePageEncoder&) = delete;

#ifdef _WIN32
  bool Ready() const { return IsValidCodePage(codePage) != 0; }
  bool Encode(char32_t c, std::string* out) {
    wchar_t wide[2];
    int units = 1;
    if (c >= 0x10000) {
      wide[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      wide[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      units = 2;
    } else {
      wide[0] = static_cast<wchar_t>(c);
    }
    char bytes[16];
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, units, bytes,
                                      sizeof bytes, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    out->append(bytes, static_cast<usize>(n));
    return true;
  }
#else
  bool Ready() const { return cd != reinterpret_cast<iconv_t>(-1); }
  bool Encode(char32_t c, std::string* out) {
    unsigned char in[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                           static_cast<unsigned char>(c >> 16),
                           static_cast<unsigned char>(c >> 24)};
    char bytes[16];
    char* inAt = reinterpret_cast<char*>(in);
    size_t inLeft = sizeof in;
    char* outAt = bytes;
    size_t outLeft = sizeof bytes;
    if (iconv(cd, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 ||
        iconv(cd, nullptr, nullptr, &outAt, &outLeft) == static_cast<size_t>(-1)) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      return false;
    }
    out->append(bytes, static_cast<usize>(outAt - bytes));
    return true;
  }
#endif

 private:
#ifdef _WIN32
  u32 codePage;
#else
  iconv_t cd;
#endif
};

}  // namespace

TextFile ClassifyText(std::string_view bytes) {
  TextFile file;
  usize at = 0;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    file.bom = true;
    at = 3;
  }
  bool ascii = true;
  while (at < bytes.size()) {
    char32_t c;
    if (!NextUtf8(bytes, &at, &c)) {
      file.chars.clear();
      file.kind = file.bom ? TextFile::kMalformed : TextFile::kOther;
      file.badOffset = at;
      return file;
    }
    ascii = ascii && c < 0x80;
    file.chars.push_back(c);
  }
  file.kind = ascii ? TextFile::kAscii : TextFile::kUtf8;
  return file;
}

std::u16string Utf16Of(std::u32string_view chars) {
  std::u16string out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

bool IsAnsiCodePage(u32 codePage) {
  for (u32 cp : kAnsiCodePages)
    if (cp == codePage) return true;
  return false;
}

std::string AnsiCodePageList() {
  std::string list;
  for (u32 cp : kAnsiCodePages) list += (list.empty() ? "" : ", ") + std::to_string(cp);
  return list;
}

bool ToCodePage(std::u32string_view chars, u32 codePage, std::string* out,
                std::vector<usize>* starts, Unmappable* failure) {
  out->clear();
  if (starts) starts->clear();
  CodePageEncoder encoder(codePage);
  if (!encoder.Ready()) {
    *failure = {};
    return false;
  }
  usize line = 1;
  for (usize i = 0; i < chars.size(); i++) {
    const char32_t c = chars[i];
    if (starts) starts->push_back(out->size());
    if (!encoder.Encode(c, out)) {
      *failure = {line, c};
      return false;
    }
    if (c == '\n' || (c == '\r' && (i + 1 == chars.size() || chars[i + 1] != '\n'))) ++line;
  }
  return true;
}

std::string CodePointName(char32_t ch) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(ch));
  return name;
}
