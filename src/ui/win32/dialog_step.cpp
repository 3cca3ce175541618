// What every dialog procedure of the module does first (start_dialog.h).
#include <windows.h>

#include "ui/win32/catalog_hook.h"
#include "ui/win32/start_dialog.h"

namespace {

// WM_DPICHANGED, which the headers define for Windows 8.1 and later only.
constexpr UINT kDpiChanged = 0x02E0;

// The picture at the size of its control, from the one bitmap: halftone
// keeps it smooth at any scale (Windows 9x has no halftone and keeps its
// default mode, which is as good when enlarging).
void DrawPicture(const DRAWITEMSTRUCT* item) {
  HBITMAP bitmap = static_cast<HBITMAP>(g_frontEnd.appBitmap);
  BITMAP size;
  if (!bitmap || !GetObjectA(bitmap, sizeof size, &size)) return;
  HDC source = CreateCompatibleDC(item->hDC);
  HGDIOBJ old = SelectObject(source, bitmap);
  SetStretchBltMode(item->hDC, HALFTONE);
  const RECT& r = item->rcItem;
  StretchBlt(item->hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, source, 0, 0,
             size.bmWidth, size.bmHeight, SRCCOPY);
  SelectObject(source, old);
  DeleteDC(source);
}

}  // namespace

void CommonDialogStep(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                      const char* templateName) {
  DialogHook(dialog, message, wParam, lParam, templateName);
  // The one owner-drawn control of a dialog is its picture.
  if (message == WM_DRAWITEM) DrawPicture(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
  // Sent to per-monitor aware windows that move to a screen of another
  // resolution. On Windows 10 1703 and later (per-monitor v2) the dialog
  // manager then scales the controls and the fonts it made from the
  // template, the panel (whose font is the dialog's) and the browser's host
  // window with them; the picture follows its control. The module makes no
  // font of its own.
  if (message == kDpiChanged) {
    const RECT* r = reinterpret_cast<const RECT*>(lParam);
    SetWindowPos(dialog, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}
