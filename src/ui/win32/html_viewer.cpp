// The browser is an OLE object embedded in a window of ours. The container
// side (client site, in-place site and frame, and a dispatch interface the
// browser asks for) is built from tables of functions: almost every method
// only answers, so a handful of shared answers fill most slots.
#include "ui/win32/html_viewer.h"

#include <windows.h>
#include <commctrl.h>
#include <exdisp.h>
#include <ole2.h>

#include "platform/memory.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/win32/system_dlls.h"
#include "ui/html_text.h"
#include "ui/ui.h"
#include "ui/win32/front_end.h"

namespace {

const char kClassName[] = "KezHtmlClassName";
// How long the browser may take to produce a document for about:blank.
constexpr DWORD kDocumentWaitMs = 10000;

struct SiteInterface {
  const void* const* table;  // the interface's functions, in vtable order
  BrowserSite* site;
};

}  // namespace

// One reference count for all four interfaces; freed at zero.
struct BrowserSite {
  SiteInterface client;    // IOleClientSite, also IUnknown
  SiteInterface inPlace;   // IOleInPlaceSite, also IOleWindow
  SiteInterface frame;     // IOleInPlaceFrame, also IOleInPlaceUIWindow
  SiteInterface dispatch;  // IDispatch
  LONG refs;
  HWND window;         // the host window
  IOleObject* object;  // the browser, until teardown
  RECT rect;           // the object's place in the host window
};

namespace {

// The shared answers. They are stdcall, so each pops its own arguments: one
// per number of 32-bit argument words (the object pointer included). Every
// argument of the slots they fill is one word, except Scroll's SIZE, which
// is two. Out parameters are emptied.
HRESULT STDMETHODCALLTYPE Ok1(void*) { return S_OK; }
HRESULT STDMETHODCALLTYPE Ok2(void*, void*) { return S_OK; }
HRESULT STDMETHODCALLTYPE Ok3(void*, void*, void*) { return S_OK; }
HRESULT STDMETHODCALLTYPE Ok4(void*, void*, void*, void*) { return S_OK; }
HRESULT STDMETHODCALLTYPE NotImpl1(void*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE NotImpl2(void*, void*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE NotImpl3(void*, void*, void*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE NotImplOut2(void*, void** out) {
  *out = nullptr;
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE NotImplOut4(void*, void*, void*, void** out) {
  *out = nullptr;
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE UnknownName6(void*, void*, void*, void*, void*, void*) {
  return DISP_E_UNKNOWNNAME;
}
HRESULT STDMETHODCALLTYPE MemberNotFound9(void*, void*, void*, void*, void*, void*, void*, void*,
                                          void*) {
  return DISP_E_MEMBERNOTFOUND;
}

bool SameId(REFIID a, const IID& b) { return BytesEqual(&a, &b, sizeof(IID)); }

HRESULT STDMETHODCALLTYPE QueryInterface(SiteInterface* self, REFIID id, void** out) {
  BrowserSite* site = self->site;
  SiteInterface* found = nullptr;
  if (SameId(id, IID_IUnknown) || SameId(id, IID_IOleClientSite)) found = &site->client;
  if (SameId(id, IID_IOleWindow) || SameId(id, IID_IOleInPlaceSite)) found = &site->inPlace;
  if (SameId(id, IID_IOleInPlaceUIWindow) || SameId(id, IID_IOleInPlaceFrame)) found = &site->frame;
  if (SameId(id, IID_IDispatch)) found = &site->dispatch;
  *out = found;
  if (!found) return E_NOINTERFACE;
  site->refs++;
  return S_OK;
}

ULONG STDMETHODCALLTYPE AddRef(SiteInterface* self) {
  return static_cast<ULONG>(++self->site->refs);
}

ULONG STDMETHODCALLTYPE Release(SiteInterface* self) {
  BrowserSite* site = self->site;
  LONG left = --site->refs;
  if (left == 0) MemFree(site);
  return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE GetWindow(SiteInterface* self, HWND* window) {
  *window = self->site->window;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE GetWindowContext(SiteInterface* self, void** frame, void** document,
                                           RECT* position, RECT* clip, OLEINPLACEFRAMEINFO* info) {
  BrowserSite* site = self->site;
  *frame = &site->frame;
  site->refs++;
  *document = nullptr;
  GetClientRect(site->window, position);
  *clip = *position;
  info->fMDIApp = FALSE;
  info->hwndFrame = site->window;
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}

#define SLOT(f) reinterpret_cast<const void*>(f)
#define UNKNOWN_SLOTS SLOT(QueryInterface), SLOT(AddRef), SLOT(Release)

// IOleClientSite: SaveObject, GetMoniker, GetContainer, ShowObject,
// OnShowWindow, RequestNewObjectLayout.
const void* const kClientSiteTable[] = {UNKNOWN_SLOTS,     SLOT(NotImpl1), SLOT(NotImplOut4),
                                        SLOT(NotImplOut2), SLOT(Ok1),      SLOT(Ok2),
                                        SLOT(NotImpl1)};
// IOleWindow: GetWindow, ContextSensitiveHelp; IOleInPlaceSite:
// CanInPlaceActivate, OnInPlaceActivate, OnUIActivate, GetWindowContext,
// Scroll, OnUIDeactivate, OnInPlaceDeactivate, DiscardUndoState,
// DeactivateAndUndo, OnPosRectChange.
const void* const kInPlaceSiteTable[] = {UNKNOWN_SLOTS,
                                         SLOT(GetWindow),
                                         SLOT(NotImpl2),
                                         SLOT(Ok1),
                                         SLOT(Ok1),
                                         SLOT(Ok1),
                                         SLOT(GetWindowContext),
                                         SLOT(NotImpl3),
                                         SLOT(Ok2),
                                         SLOT(Ok1),
                                         SLOT(Ok1),
                                         SLOT(Ok1),
                                         SLOT(Ok2)};
// IOleWindow; IOleInPlaceUIWindow: GetBorder, RequestBorderSpace,
// SetBorderSpace, SetActiveObject; IOleInPlaceFrame: InsertMenus, SetMenu,
// RemoveMenus, SetStatusText, EnableModeless, TranslateAccelerator.
const void* const kFrameTable[] = {UNKNOWN_SLOTS,  SLOT(GetWindow), SLOT(NotImpl2), SLOT(NotImpl2),
                                   SLOT(NotImpl2), SLOT(NotImpl2),  SLOT(Ok3),      SLOT(NotImpl3),
                                   SLOT(Ok4),      SLOT(NotImpl2),  SLOT(Ok2),      SLOT(Ok2),
                                   SLOT(NotImpl3)};
// IDispatch: GetTypeInfoCount, GetTypeInfo, GetIDsOfNames, Invoke. Every
// out slot here is one word, so GetTypeInfoCount's count is emptied too.
const void* const kDispatchTable[] = {UNKNOWN_SLOTS, SLOT(NotImplOut2), SLOT(NotImplOut4),
                                      SLOT(UnknownName6), SLOT(MemberNotFound9)};

BrowserSite* NewSite(HWND window) {
  BrowserSite* site = static_cast<BrowserSite*>(MemAlloc(sizeof(BrowserSite)));
  if (!site) return nullptr;
  MemFill(site, 0, sizeof *site);
  site->client = {kClientSiteTable, site};
  site->inPlace = {kInPlaceSiteTable, site};
  site->frame = {kFrameTable, site};
  site->dispatch = {kDispatchTable, site};
  site->refs = 1;
  site->window = window;
  return site;
}

IOleClientSite* ClientSiteOf(BrowserSite* site) {
  return reinterpret_cast<IOleClientSite*>(&site->client);
}

// Windows 9x before Windows 98 (build 1998) has no UTF-8 code page.
bool CanUseUtf8() {
  OSVERSIONINFOA version;
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return false;
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT || (version.dwBuildNumber & 0xFFFF) >= 1998;
}

// The document as the bytes of an HGLOBAL: UTF-8 after its byte-order mark,
// or the ANSI text with the charset declaration spoilt ("_tf-8") when a
// conversion fails, so that the browser takes its default character set.
HGLOBAL DocumentBytes(char* document, bool utf8, usize* size) {
  usize length = StrLen(document);
  WCHAR* wide = nullptr;
  int units = 0;
  int bytes = 0;
  if (utf8) {
    wide = static_cast<WCHAR*>(MemAlloc((length + 1) * sizeof(WCHAR)));
    if (wide)
      units = MultiByteToWideChar(CP_ACP, 0, document, static_cast<int>(length), wide,
                                  static_cast<int>(length));
    if (units > 0)
      bytes = WideCharToMultiByte(CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
      char* charset = StrFindChar(document, 'u');
      while (charset && !BytesEqual(charset, "utf-8", 5)) charset = StrFindChar(charset + 1, 'u');
      if (charset) *charset = '_';
      utf8 = false;
    }
  }
  *size = utf8 ? 3 + static_cast<usize>(bytes) : length;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, *size);
  char* out = memory ? static_cast<char*>(GlobalLock(memory)) : nullptr;
  if (out) {
    if (utf8) {
      MemCopy(out, "\xEF\xBB\xBF", 3);
      WideCharToMultiByte(CP_UTF8, 0, wide, units, out + 3, bytes, nullptr, nullptr);
    } else {
      MemCopy(out, document, length);
    }
    GlobalUnlock(memory);
  } else if (memory) {
    GlobalFree(memory);
    memory = nullptr;
  }
  MemFree(wide);
  return memory;
}

bool LoadText(IWebBrowser2* browser, const char* text) {
  VARIANT empty;
  MemFill(&empty, 0, sizeof empty);
  BSTR blank = SysAllocString(L"about:blank");
  HRESULT navigated =
      blank ? browser->Navigate(blank, &empty, &empty, &empty, &empty) : E_OUTOFMEMORY;
  SysFreeString(blank);
  if (FAILED(navigated)) return false;

  const bool utf8 = CanUseUtf8();
  char* document = BuildHtmlDocument(text, utf8);
  usize size;
  HGLOBAL memory = DocumentBytes(document, utf8, &size);
  MemFree(document);
  IStream* stream = nullptr;
  if (!memory) return false;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return false;
  }
  // The stream would otherwise take the block's size, which may be rounded up.
  ULARGE_INTEGER exact;
  exact.QuadPart = size;
  stream->SetSize(exact);

  IDispatch* page = nullptr;
  for (DWORD start = GetTickCount(); !page;) {
    if (FAILED(browser->get_Document(&page))) page = nullptr;
    if (page || GetTickCount() - start >= kDocumentWaitMs) break;
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
      PumpOneMessage();
    else
      Sleep(10);
  }
  bool loaded = false;
  IPersistStreamInit* persist = nullptr;
  if (page &&
      SUCCEEDED(page->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
    loaded = SUCCEEDED(persist->InitNew()) && SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  if (page) page->Release();
  stream->Release();
  return loaded;
}

void SetUpBrowserWithEngine(HtmlViewer* viewer, HWND window) {
  BrowserSite* site = NewSite(window);
  if (!site) return;
  viewer->site = site;
  CLSID id;
  IOleObject* object = nullptr;
  if (FAILED(CLSIDFromProgID(L"Shell.Explorer", &id)) ||
      FAILED(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                              IID_IOleObject, reinterpret_cast<void**>(&object))))
    return;
  site->object = object;
  IOleClientSite* client = ClientSiteOf(site);
  object->SetClientSite(client);
  IPersistStreamInit* init = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&init)))) {
    init->InitNew();
    init->Release();
  }
  GetClientRect(window, &site->rect);
  object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, client, 0, window, &site->rect);
  object->DoVerb(OLEIVERB_SHOW, nullptr, client, 0, window, &site->rect);
  object->DoVerb(OLEIVERB_UIACTIVATE, nullptr, client, 0, window, &site->rect);
  IWebBrowser2* browser = nullptr;
  if (FAILED(object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser)))) return;
  viewer->browser = browser;
  browser->put_Offline(VARIANT_TRUE);
  viewer->browserShown = LoadText(browser, viewer->pendingText);
}

// NT 3.x and 4.0 are left to the plain text: their browser control, where
// one is installed at all, is too old for the embedding used here. So is a
// system without the HTML engine: Wine with mshtml disabled (so that it
// never offers to download its engine) still creates the browser, which
// then never produces a document, and every text would wait the full time.
void SetUpBrowser(HtmlViewer* viewer, HWND window) {
  int nt = NtMajorVersion();
  if (nt != 0 && nt < 5) return;
  HMODULE engine = LoadSystemDll("mshtml.dll");
  if (!engine) return;
  SetUpBrowserWithEngine(viewer, window);
  FreeLibrary(engine);
}

void ResizeBrowser(HtmlViewer* viewer, int width, int height) {
  BrowserSite* site = viewer->site;
  IOleInPlaceObject* inPlace = nullptr;
  if (!site || !site->object ||
      FAILED(
          site->object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace))))
    return;
  site->rect = {0, 0, width, height};
  inPlace->SetObjectRects(&site->rect, &site->rect);
  inPlace->Release();
}

void TearDownBrowser(HtmlViewer* viewer) {
  if (viewer->browser) viewer->browser->Release();
  viewer->browser = nullptr;
  BrowserSite* site = viewer->site;
  viewer->site = nullptr;
  if (!site) return;
  if (IOleObject* object = site->object) {
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    IOleInPlaceObject* inPlace = nullptr;
    if (SUCCEEDED(
            object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
      inPlace->UIDeactivate();
      inPlace->InPlaceDeactivate();
      inPlace->Release();
    }
    object->Release();
  }
  Release(&site->client);
}

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HtmlViewer* viewer = reinterpret_cast<HtmlViewer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_CREATE:
      viewer = static_cast<HtmlViewer*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(viewer));
      SetUpBrowser(viewer, window);
      return 0;
    case WM_SIZE:
      if (viewer) ResizeBrowser(viewer, LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_DESTROY:
      if (viewer) {
        TearDownBrowser(viewer);
        // Also when the dialog destroys it with itself.
        if (viewer->viewWindow == window) viewer->viewWindow = nullptr;
      }
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

void ShowPlainText(HWND textControl, const char* text) {
  char* buffer = static_cast<char*>(MemAlloc(HtmlBufferSize(StrLen(text))));
  if (!buffer) return;
  StrCopy(buffer, text);
  if (!IsHtmlText(buffer)) PlainToHtml(buffer);
  char* plain = HtmlToPlain(buffer);
  MemFree(buffer);
  SetWindowTextA(textControl, plain);
  MemFree(plain);
}

}  // namespace

void ShowHtmlText(HtmlViewer* viewer, HINSTANCE instance, HWND textControl, const char* text) {
  if (!viewer->oleReady) {
    OleInitialize(nullptr);
    InitCommonControls();
    viewer->oleReady = true;
  }
  viewer->browserShown = false;
  ShowWindow(textControl, SW_HIDE);
  viewer->instance = instance;
  WNDCLASSA windowClass;
  MemFill(&windowClass, 0, sizeof windowClass);
  windowClass.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  windowClass.lpfnWndProc = HostProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kClassName;
  RegisterClassA(&windowClass);  // fails harmlessly once registered
  viewer->pendingText = text;

  HWND parent = GetParent(textControl);
  RECT r;
  GetWindowRect(textControl, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  CloseHtmlView(viewer);
  viewer->viewWindow =
      CreateWindowExA(0, kClassName, "", WS_CHILD, r.left + 1, r.top, r.right - r.left - 2,
                      r.bottom - r.top, parent, nullptr, instance, viewer);
  if (viewer->viewWindow) {
    ShowWindow(viewer->viewWindow, SW_SHOW);
    UpdateWindow(viewer->viewWindow);
  }
  viewer->pendingText = nullptr;
  if (viewer->browserShown) return;

  CloseHtmlView(viewer);
  ShowWindow(textControl, SW_SHOW);
  ShowPlainText(textControl, text);
}

void CloseHtmlView(HtmlViewer* viewer) {
  if (viewer->viewWindow) DestroyWindow(viewer->viewWindow);
  viewer->viewWindow = nullptr;
}

HtmlViewer* CreateHtmlViewer() {
  HtmlViewer* viewer = static_cast<HtmlViewer*>(MemAlloc(sizeof(HtmlViewer)));
  if (viewer) MemFill(viewer, 0, sizeof *viewer);
  return viewer;
}

void DestroyHtmlViewer(HtmlViewer* viewer) {
  if (!viewer) return;
  CloseHtmlView(viewer);
  if (viewer->oleReady) OleUninitialize();
  MemFree(viewer);
}
