#include "script/message_catalog.h"

#include "archive/format.h"
#include "crypto/crc32.h"
#include "platform/disk_file.h"
#include "platform/memory.h"
#include "platform/strings.h"

MessageCatalog g_catalog;

namespace {

// The internal line separator of the decoded text.
constexpr char kLineBreak = 0x0C;
// Matches are tried up to this many bytes before a window's end, so that a
// marker across the end is found whole in the next window.
constexpr u32 kWindowOverlap = 16;
// The block marker is two '*' and these 11 characters: the module's image
// never holds all 13 in a row, so the search cannot find its own copy.
constexpr char kMarkerTail[] = "*messages**";
constexpr u32 kArchiveMarkerTest = 6;

bool ArchiveMarkerAt(const u8* p) {
  for (u32 i = 0; i < kArchiveMarkerTest; ++i)
    if (p[i] != MarkerByte(i)) return false;
  return true;
}

bool BlockMarkerAt(const u8* p) {
  return p[0] == '*' && p[1] == '*' && BytesEqual(p + 2, kMarkerTail, sizeof kMarkerTail - 1);
}

void HexKey(u32 key, char* out) {
  for (int i = 7; i >= 0; --i, key >>= 4) out[i] = "0123456789abcdef"[key & 15];
}

// Leading digits, stopping (not wrapping) at the cap.
int ScaleNumber(const char* s) {
  int value = 0;
  for (; IsDecimalDigit(*s); ++s) {
    value = value * 10 + (*s - '0');
    if (value > kCatalogMaxScale) value = kCatalogMaxScale;
  }
  return value;
}

}  // namespace

isize FindCatalogMarker(const u8* data, usize length, bool* archive) {
  *archive = false;
  if (length < kWindowOverlap) return -1;
  for (usize i = 0; i <= length - kWindowOverlap; ++i) {
    if (BlockMarkerAt(data + i)) return static_cast<isize>(i);
    if (ArchiveMarkerAt(data + i)) {
      *archive = true;
      return -1;
    }
  }
  return -1;
}

usize DecodeCatalogText(char* text, usize size) {
  usize w = 0;
  for (usize r = 0; r < size;) {
    char c = text[r++];
    if (c == 0) break;
    if (c == '\\' && r < size) {
      char e = text[r];
      char decoded = e == 'n'                ? '\n'
                     : e == 'r'              ? '\r'
                     : e == 't'              ? '\t'
                     : e == '"' || e == '\\' ? e
                                             : 0;
      if (decoded) {
        text[w++] = decoded;
        ++r;
        continue;
      }
    }
    text[w++] = c == '\r' || c == '\n' ? kLineBreak : c;
  }
  text[w] = 0;
  return w;
}

void LoadCatalog(const char* path) {
  FreeCatalog();
  DiskFile file;
  file.reportErrors = false;
  if (!file.OpenExisting(path, nullptr)) return;
  u8* window = static_cast<u8*>(MemAlloc(kCatalogWindowSize));
  i64 start = -1;
  i64 position = 0;
  for (u32 n = 0; window && n < kCatalogWindows; ++n) {
    if (!file.SeekQuiet(position, kSeekStart)) break;
    i32 got = file.ReadOnce(window, kCatalogWindowSize);
    if (got < static_cast<i32>(kWindowOverlap)) break;
    bool archive;
    isize at = FindCatalogMarker(window, static_cast<usize>(got), &archive);
    if (at >= 0) start = position + at;
    // A short read was the file's end: the next window would hold no new start.
    if (at >= 0 || archive || got < static_cast<i32>(kCatalogWindowSize)) break;
    position += got - kWindowOverlap;
  }
  MemFree(window);
  char* text = nullptr;
  if (start >= 0 && file.SeekQuiet(start, kSeekStart)) {
    // The slack past the block keeps the terminator inside the allocation.
    text = static_cast<char*>(MemAlloc(kCatalogMaxBlock + 1024));
    i32 got = text ? file.ReadOnce(text, kCatalogMaxBlock) : -1;
    if (got < 0) {
      MemFree(text);
      text = nullptr;
    } else {
      g_catalog.size = static_cast<int>(DecodeCatalogText(text, static_cast<usize>(got)));
    }
  }
  file.CloseFile();
  g_catalog.text = text;
  char direction[8];  // room to tell "RTL" from a longer text
  Translate("LTR", direction, sizeof direction, "LTR", kCatalogDialog);
  g_catalog.rightToLeft = StrEqual(direction, "RTL") == 0;
}

void FreeCatalog() {
  MemFree(g_catalog.text);
  g_catalog.text = nullptr;
  g_catalog.size = 0;
  g_catalog.rightToLeft = false;
}

u32 CatalogKey(char kind, const char* prefix, const char* english) {
  u32 crc = Crc32Update(0xFFFFFFFF, &kind, 1);
  if (prefix) crc = Crc32Update(crc, prefix, StrLen(prefix));
  return Crc32Update(crc, english, StrLen(english)) ^ 0xFFFFFFFF;
}

void TranslateFrom(const char* catalog, const char* english, char* out, usize capacity,
                   const char* prefix, char kind) {
  const char* found = nullptr;
  if (catalog) {
    char key[8];
    HexKey(CatalogKey(kind, prefix, english), key);
    for (const char* line = catalog; *line && !found;) {
      // A zero byte stops the comparison before the line's end is passed.
      usize i = 0;
      while (i < 8 && line[i] == key[i]) ++i;
      if (i == 8 && line[8] == '=' && line[9] == '"') found = line + 10;
      while (*line && *line != kLineBreak) ++line;
      while (*line == kLineBreak) ++line;
    }
  }
  if (!found) {
    if (out != english) {
      StrCopyN(out, english, capacity - 1);
      out[capacity - 1] = 0;
    }
    return;
  }
  // The whole line with its separator; the last line at most 255 bytes.
  usize n = 0;
  while (found[n] && found[n] != kLineBreak) ++n;
  if (found[n])
    ++n;
  else if (n > 255)
    n = 255;
  if (n > capacity - 1) n = capacity - 1;
  MemMove(out, found, n);
  out[n] = 0;
  if (char* quote = StrFindLastChar(out, '"')) *quote = 0;
}

void Translate(const char* english, char* out, usize capacity, const char* prefix, char kind) {
  TranslateFrom(g_catalog.text, english, out, capacity, prefix, kind);
}

void CatalogScale(const char* templateName, int* x, int* y) {
  char entry[64];
  Translate("", entry, sizeof entry, templateName, kCatalogDialog);
  *x = *y = 100;
  if (const char* star = StrFindChar(entry, '*')) {
    *x = ScaleNumber(entry);
    *y = ScaleNumber(star + 1);
  }
}
