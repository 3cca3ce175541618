// Text files kez stores for the module: UTF-8 recognised, and turned into
// the forms the module reads (UTF-16 for the comment, an ANSI code page for
// the translation block).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

struct TextFile {
  enum Kind {
    kAscii,      // no byte above 127 after an optional UTF-8 byte-order mark
    kUtf8,       // well-formed UTF-8 with characters beyond ASCII, or any text after the mark
    kMalformed,  // the mark, then bytes that are not UTF-8
    kOther,      // no mark, and not UTF-8: bytes of some code page
  } kind = kAscii;
  bool bom = false;
  std::u32string chars;  // kAscii, kUtf8: the characters after the mark
  usize badOffset = 0;   // kMalformed: offset in the file of the first byte that is not UTF-8
};

// Overlong forms, surrogates, code points beyond U+10FFFF and cut-off
// sequences are not UTF-8.
TextFile ClassifyText(std::string_view bytes);

// Characters beyond U+FFFF become surrogate pairs.
std::u16string Utf16Of(std::u32string_view chars);

// The Windows ANSI code pages a text can be converted into, for help texts
// and messages ("874, 932, ...").
bool IsAnsiCodePage(u32 codePage);
std::string AnsiCodePageList();

// A character the code page has no bytes for, with its 1-based line (lines
// end at LF, CR LF or CR).
struct Unmappable {
  usize line = 0;
  char32_t ch = 0;
};

// The characters in code page `codePage` (IsAnsiCodePage), exactly: no
// best-fit replacements. starts, when given, gets the byte offset in *out at
// which each character begins. False with *failure at the first character
// the code page cannot hold (or when the system has no table for it:
// failure->line 0).
bool ToCodePage(std::u32string_view chars, u32 codePage, std::string* out,
                std::vector<usize>* starts, Unmappable* failure);

// "U+05D0" for messages.
std::string CodePointName(char32_t ch);
