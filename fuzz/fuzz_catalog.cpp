// The translation block: any bytes as they would follow the block marker,
// decoded and then asked for messages, dialog texts and scale entries with
// small and large output buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "script/message_catalog.h"
#include "ui/report.h"
#include "ui/ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InstallReporting();
  bool archive;
  FindCatalogMarker(data, size, &archive);
  if (size > kCatalogMaxBlock) size = kCatalogMaxBlock;
  std::vector<char> text(data, data + size);
  text.push_back(0);
  size_t decoded = DecodeCatalogText(text.data(), size);
  if (decoded > size || text[decoded] != 0) __builtin_trap();

  g_catalog.text = text.data();
  g_catalog.size = static_cast<int>(decoded);
  static const char* const kEnglish[] = {"Extracting %s", "", "LTR", "Install", "Cancel"};
  static const char* const kPrefixes[] = {nullptr, "STARTDLG", "LTR"};
  for (size_t capacity : {size_t{1}, size_t{4}, size_t{256}, size_t{1024}}) {
    std::vector<char> out(capacity + 1, 'x');
    out[capacity] = '!';  // past the buffer: must stay
    for (const char* english : kEnglish)
      for (const char* prefix : kPrefixes) {
        TranslateFrom(text.data(), english, out.data(), capacity, prefix, kCatalogDialog);
        if (std::strlen(out.data()) >= capacity || out[capacity] != '!') __builtin_trap();
        TranslateFrom(text.data(), english, out.data(), capacity, prefix, kCatalogMessage);
        if (std::strlen(out.data()) >= capacity || out[capacity] != '!') __builtin_trap();
      }
  }
  int x, y;
  CatalogScale("STARTDLG", &x, &y);
  if (x < 0 || x > kCatalogMaxScale || y < 0 || y > kCatalogMaxScale) __builtin_trap();
  g_catalog.text = nullptr;
  g_catalog.size = 0;
  return 0;
}
