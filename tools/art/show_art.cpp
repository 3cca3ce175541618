// Shows the icon and the start-dialog picture as a module carries them: loads
// them from the module file with LoadIconA/LoadBitmapA, which is how the module
// itself loads them, and shows the bitmap in an SS_BITMAP static as the start
// dialog does. Prints what it loaded and exits 1 when something is missing.
//
//   show_art.exe tolvex.sfx [milliseconds]   (default: until the window is closed)
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

namespace {

HICON bigIcon, smallIcon;
HBITMAP picture;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      // Each icon on a light and on a dark patch, since their outer pixels
      // are what a mask gets wrong.
      static const COLORREF patches[] = {RGB(255, 255, 255), RGB(32, 32, 40)};
      for (int i = 0; i < 2; ++i) {
        RECT patch = {120 + i * 60, 10, 170 + i * 60, 90};
        HBRUSH brush = CreateSolidBrush(patches[i]);
        FillRect(dc, &patch, brush);
        DeleteObject(brush);
        DrawIconEx(dc, 129 + i * 60, 18, bigIcon, 32, 32, 0, nullptr, DI_NORMAL);
        DrawIconEx(dc, 137 + i * 60, 62, smallIcon, 16, 16, 0, nullptr, DI_NORMAL);
      }
      EndPaint(window, &paint);
      return 0;
    }
    case WM_TIMER:
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: show_art module [milliseconds]\n");
    return 2;
  }
  HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  bigIcon = LoadIconA(module, MAKEINTRESOURCEA(100));
  smallIcon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(100), IMAGE_ICON, 16, 16, 0));
  picture = LoadBitmapA(module, MAKEINTRESOURCEA(101));
  BITMAP info = {};
  if (picture) GetObjectA(picture, sizeof info, &info);
  printf("LoadIconA(100): %s\n", bigIcon ? "ok" : "failed");
  printf("LoadImageA(100, 16x16): %s\n", smallIcon ? "ok" : "failed");
  printf("LoadBitmapA(101): %s, %ldx%ld\n", picture ? "ok" : "failed", info.bmWidth, info.bmHeight);
  fflush(stdout);
  if (!bigIcon || !smallIcon || !picture) return 1;

  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = "TolvexArt";
  RegisterClassA(&windowClass);
  RECT frame = {0, 0, 300, 330};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowA("TolvexArt", "Tolvex SFX art", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20,
                              20, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                              nullptr, windowClass.hInstance, nullptr);
  SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
  SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
  HWND image = CreateWindowA("STATIC", "", WS_CHILD | WS_VISIBLE | SS_BITMAP, 9, 14, 92, 302,
                             window, nullptr, windowClass.hInstance, nullptr);
  SendMessageA(image, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
  if (argc > 2) SetTimer(window, 1, static_cast<UINT>(atoi(argv[2])), nullptr);

  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
