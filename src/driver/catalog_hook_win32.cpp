#include "driver/catalog_hook_win32.h"

// TEMPORARY: no catalogue is loaded yet, so every dialog keeps its English
// template as it is. The catalogue fills this body.
void DialogHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const char* templateName) {
  (void)window;
  (void)message;
  (void)wParam;
  (void)lParam;
  (void)templateName;
}
