// Shows a dialog's markup text in the system's web-browser control, hosted
// in a child window over the dialog's text control, or as plain text in the
// control itself when no browser can be used.
#pragma once
#include <windows.h>

struct BrowserSite;
struct IWebBrowser2;

// Zero-filled is the empty viewer; DestroyHtmlViewer (ui/win32/front_end.h)
// ends one.
struct HtmlViewer {
  HINSTANCE instance;       // for the host window's class
  HWND viewWindow;          // the host window, or null
  BrowserSite* site;        // the browser's OLE container while it is hosted
  IWebBrowser2* browser;    // the hosted browser, or null
  const char* pendingText;  // read while the host window is being created
  bool oleReady;            // OLE initialised by this viewer
  bool browserShown;        // the last ShowHtmlText reached the browser
};

// Shows text over textControl, which is hidden while the browser shows it.
void ShowHtmlText(HtmlViewer* viewer, HINSTANCE instance, HWND textControl, const char* text);
// Destroys the host window and with it the browser; the caller shows the
// text control again.
void CloseHtmlView(HtmlViewer* viewer);
