#include "ui/win32/catalog_hook.h"

#include "platform/paths.h"
#include "platform/strings.h"
#include "script/message_catalog.h"
#include "ui/ui.h"
#include "ui/win32/front_end.h"

namespace {

// LoadMessage hands these out in turn: a text stays valid until eight
// further texts have been loaded.
constexpr int kRingSize = 8;
constexpr int kMessageCapacity = 256;
char messageRing[kRingSize][kMessageCapacity];
int messageNext;

constexpr int kMaxChildren = 512;

HINSTANCE Instance() { return static_cast<HINSTANCE>(g_frontEnd.instance); }

}  // namespace

const char* LoadMessage(int id) {
  char* text = messageRing[messageNext];
  messageNext = (messageNext + 1) % kRingSize;
  if (LoadStringA(Instance(), static_cast<UINT>(id), text, kMessageCapacity) <= 0) text[0] = 0;
  Translate(text, text, kMessageCapacity, nullptr, kCatalogMessage);
  return text;
}

void LoadModuleCatalog(const char* path) {
  char full[kPathCapacity];
  if (!StrFindChar(path, '\\') && GetModuleFileNameA(Instance(), full, sizeof full) < sizeof full) {
    StrCopyN(NamePart(full), path, sizeof full - (NamePart(full) - full) - 1);
    full[sizeof full - 1] = 0;
    path = full;
  }
  LoadCatalog(path);
  if (FindResourceA(Instance(), "RTL", MAKEINTRESOURCEA(5))) g_catalog.rightToLeft = true;
}

void TranslateDialog(HWND window, const char* templateName) {
  int x, y;
  CatalogScale(templateName, &x, &y);
  const bool scaled = x != 100 || y != 100;
  RECT w, c;
  GetWindowRect(window, &w);
  GetClientRect(window, &c);
  // The frame sizes plus one; half of dx is taken as the left border.
  int dx = (w.right - w.left + 1) - c.right;
  int dy = (w.bottom - w.top + 1) - c.bottom;
  if (scaled)
    SetWindowPos(window, nullptr, 0, 0, c.right * x / 100 + dx, c.bottom * y / 100 + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A mirrored dialog places its controls from its right edge, which the
  // resize has moved: their distance from it is scaled instead.
  const bool mirrored = (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  RECT now;
  GetWindowRect(window, &now);
  char text[1024];
  GetWindowTextA(window, text, sizeof text);
  Translate(text, text, sizeof text, templateName, kCatalogDialog);
  SetWindowTextA(window, text);
  dy -= GetSystemMetrics(SM_CYDLGFRAME);
  HWND first = GetWindow(window, GW_CHILD);
  HWND child = first;
  for (int n = 0; child && n < kMaxChildren; ++n) {
    if (GetWindowTextA(child, text, sizeof text) > 0) {
      Translate(text, text, sizeof text, templateName, kCatalogDialog);
      SetWindowTextA(child, text);
    }
    if (scaled) {
      RECT r;
      GetWindowRect(child, &r);
      int left = mirrored ? now.right - r.right : r.left - w.left;
      MoveWindow(child, (left - dx / 2) * x / 100, (r.top - w.top - dy) * y / 100,
                 (r.right - r.left + 1) * x / 100, (r.bottom - r.top + 1) * y / 100, TRUE);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

void DialogHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const char* templateName) {
  (void)wParam;
  (void)lParam;
  // WM_SETFONT comes before the controls are made, so they inherit the
  // mirrored layout. Windows before 2000 and 98 without a right-to-left
  // edition ignore the style.
  if (message == WM_SETFONT && g_catalog.rightToLeft)
    SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  if (message == WM_INITDIALOG && g_catalog.text) TranslateDialog(window, templateName);
}
