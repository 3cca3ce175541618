// show-dialog MODULE TEMPLATE: opens the named dialog template of a module
// file, modally and without an owner, with a procedure that only ends the
// dialog with the id of the button pressed; that id is the exit code. So a
// test can open each template of the real module and operate it with
// tvx-driver. The picture control (the owner-drawn static) shows the
// module's bitmap 101 at its size and the dialog its icon 100, as the module
// does.
//
// Exit codes besides the button ids (all below 200): 200 bad arguments or
// the module cannot be loaded, 201 no such template, 202 the dialog could
// not be created.
#include <windows.h>

#include <commctrl.h>
#include <stdio.h>

namespace {

HMODULE module;
HBITMAP picture;

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      if (HICON icon = LoadIconA(module, MAKEINTRESOURCEA(100)))
        SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      picture = LoadBitmapA(module, MAKEINTRESOURCEA(101));
      return TRUE;
    }
    case WM_DRAWITEM: {
      const DRAWITEMSTRUCT* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      BITMAP size;
      if (!picture || !GetObjectA(picture, sizeof size, &size)) return TRUE;
      HDC source = CreateCompatibleDC(item->hDC);
      HGDIOBJ old = SelectObject(source, picture);
      SetStretchBltMode(item->hDC, HALFTONE);
      const RECT& r = item->rcItem;
      StretchBlt(item->hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, source, 0, 0,
                 size.bmWidth, size.bmHeight, SRCCOPY);
      SelectObject(source, old);
      DeleteDC(source);
      return TRUE;
    }
    case WM_COMMAND:
      // Edits and combo boxes notify with other codes; only a click ends it.
      if (HIWORD(wparam) == BN_CLICKED) EndDialog(dialog, LOWORD(wparam));
      return TRUE;
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: show-dialog MODULE TEMPLATE\n");
    return 200;
  }
  module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    fprintf(stderr, "show-dialog: cannot load %s: error %lu\n", argv[1], GetLastError());
    return 200;
  }
  if (!FindResourceA(module, argv[2], MAKEINTRESOURCEA(5))) {
    fprintf(stderr, "show-dialog: %s has no dialog template %s\n", argv[1], argv[2]);
    return 201;
  }
  // The start dialog's progress bar is a common control.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  INT_PTR result = DialogBoxParamA(module, argv[2], nullptr, DialogProc, 0);
  if (result == -1 || result == 0) {
    fprintf(stderr, "show-dialog: cannot open %s: error %lu\n", argv[2], GetLastError());
    return 202;
  }
  printf("show-dialog: %s ended with %d\n", argv[2], static_cast<int>(result));
  return static_cast<int>(result);
}
