// The message catalogue: a translation block placed in the module file, in
// front of the archive, that replaces the English texts of the string table
// and the dialogs. Its text is hostile input: every read is bounded by the
// block, every write by the caller's buffer.
//
// The block: a marker line "***messages**", then one entry per line,
//   KKKKKKKK="translated text"
// where KKKKKKKK is the key in lower-case hex, in the ANSI code page. Lines
// end with CR, LF or both; the block ends at the first zero byte or after
// 65,536 bytes. Other lines are ignored. In the text \n \r \t \" \\ are
// escapes; a backslash before anything else stands for itself.
//
// The key of a text is the CRC-32 of its kind ('s' string-table message,
// '$' dialog text), the prefix (the template name for dialog texts, none for
// messages) and the English text. Special entries, of kind '$':
//   prefix "LTR", text "LTR":  "RTL" lays every dialog out right to left;
//   prefix TEMPLATE, text "":  "X*Y" scales that dialog to X % of its width
//                              and Y % of its height.
#pragma once
#include "platform/types.h"

constexpr char kCatalogMessage = 's';
constexpr char kCatalogDialog = '$';

// Where the search looks, and how much of the block is taken.
constexpr u32 kCatalogWindowSize = 8192;
constexpr u32 kCatalogWindows = 64;
constexpr u32 kCatalogMaxBlock = 65536;
// Scale percentages are capped here while they are read, so that a hostile
// entry cannot overflow the size arithmetic.
constexpr int kCatalogMaxScale = 1000;

struct MessageCatalog {
  char* text;  // decoded block, zero-terminated, lines split by 0x0C; null without a block
  int size;    // bytes in text before its terminator
  bool rightToLeft;
};
extern MessageCatalog g_catalog;

// Loads the block from the file at path: searched in at most 64 windows of
// 8 KiB and only in front of the archive marker. Without a block (or the
// memory for it) text stays null and every text stays English. Decides
// rightToLeft from the "LTR" entry; the module adds its own resource test.
void LoadCatalog(const char* path);
void FreeCatalog();

// Bytes at data[0..length) hold the block marker at the returned offset, or
// -1; *archive is set when the archive marker's first six bytes come first
// (the block must lie in front of the archive). Only offsets up to
// length - 16 are tried, as in each window of the file search.
isize FindCatalogMarker(const u8* data, usize length, bool* archive);

// Decodes escapes and line ends of text[0..size) in place, stopping at a
// zero byte; returns the decoded length and terminates the text there, so
// text must hold size + 1 bytes.
usize DecodeCatalogText(char* text, usize size);

// CRC-32 of kind, prefix (null for none) and English text.
u32 CatalogKey(char kind, const char* prefix, const char* english);

// The translation of english from the decoded catalogue text (null: none)
// into out (capacity bytes, at least 1); english itself when there is none.
// out may be english.
void TranslateFrom(const char* catalog, const char* english, char* out, usize capacity,
                   const char* prefix, char kind);
// TranslateFrom with g_catalog.
void Translate(const char* english, char* out, usize capacity, const char* prefix, char kind);

// The scale entry of a dialog: percentages of width and height, 100 and 100
// without one. Digits only; no digits give 0; each is capped at
// kCatalogMaxScale.
void CatalogScale(const char* templateName, int* x, int* y);
