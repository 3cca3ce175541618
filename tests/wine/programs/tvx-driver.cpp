// tvx-driver [-f FILE | STEP]...: operates the windows of other processes as
// a user would, step by step, for the Wine tests. Each STEP argument is one
// step line; -f reads step lines from a file (blank lines and lines starting
// with # are skipped). Words are separated by blanks; 'single quotes' keep a
// text as it is, "double quotes" also take \" and \\.
//
//   start PROGRAM [ARG...]          start a program (found beside the driver
//                                   or on the path); one at a time
//   expect-exit CODE [MS]           the started program ends with CODE
//   wait-window TITLE [MS]          a visible top-level window with exactly
//                                   this title (or, for #CLASS, of this
//                                   class, e.g. #32770) becomes the current one
//   wait-gone [MS]                  the current window is destroyed
//   get-text REF                    print a control's text
//   expect-text REF TEXT            a control's text is exactly TEXT
//   wait-text REF TEXT [MS]         a control's text comes to contain TEXT
//   set-text REF TEXT               put TEXT into an edit or combo box
//   press REF                       click a button: it must be visible and
//                                   enabled; its parent gets BN_CLICKED
//   close                           the close box of the current window
//   key enter|escape|tab|space      a key press to the focused control
//   expect-enabled REF yes|no
//   expect-visible REF yes|no
//   expect-focus REF                REF or a child of it has the focus
//                                   (within two seconds, as keys are posted)
//   expect-id REF ID|none           a control's id (none: IDC_STATIC)
//   expect-class REF CLASS          window class, ignoring case
//   expect-style REF [!]NAME...     style bits (WS_EX_ names: extended
//                                   style bits) by their header names; !
//                                   for bits that must be clear
//   expect-children N               the current window has N child windows
//   expect-rect REF X Y W H         position in the client area and size, in
//                                   dialog units of MS Shell Dlg 2, 8 points
//                                   (the module's font); - skips
//   expect-client-size W H          the current window's client area, likewise
//   scale XPCT YPCT                 the two steps above expect their values
//                                   scaled to XPCT and YPCT percent, within
//                                   2 pixels (a scaled dialog rounds at
//                                   every step); 100 100 is exact again
//   expect-selection REF START END  an edit's selection (EM_GETSEL)
//   select REF START END            select in an edit (EM_SETSEL), as a
//                                   click or a drag in it does
//   expect-first-line REF N         an edit's first visible line
//                                   (EM_GETFIRSTVISIBLELINE), 0 at the top
//   expect-default ID               the dialog's default button (DM_GETDEFID)
//   expect-centred yes|no           centred on the work area, within a pixel
//   expect-position X Y             where the client area starts, in dialog
//                                   units from the owner's client area (the
//                                   screen for a window without owner), which
//                                   is what a template's position gives
//   screenshot FILE.bmp [screen]    capture the current window or the screen
//   sleep MS
//
// REF is a control id, or @N for the N-th child in tab order (@0 is the
// current window itself). Waits default to 10 seconds. The driver prints
// every step, ends with "driver: FAILED at step N: reason" and exit code 1
// at the first failure (2 for a bad script), and exits 0 when all steps
// passed. A started program still running at the end is ended and counts as
// a failure. Messages to another process go through SendMessageTimeout, so
// a hung window fails a step instead of hanging the driver.
#include <windows.h>

#include <commctrl.h>
#include <ctype.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr DWORD kDefaultWaitMs = 10000;
constexpr UINT kSendTimeoutMs = 5000;
constexpr int kMaxWords = 64;

struct Driver {
  HANDLE process = nullptr;
  char program[MAX_PATH] = {};
  HWND window = nullptr;
  int baseX = 0, baseY = 0;         // dialog base units of MS Shell Dlg 2 8, pixels
  long scaleX = 100, scaleY = 100;  // percent, set by the scale step
  char failure[4096] = {};
};

Driver driver;

bool Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(driver.failure, sizeof driver.failure, format, args);
  va_end(args);
  return false;
}

bool ParseNumber(const char* text, long* out) {
  char* end;
  long value = strtol(text, &end, 10);
  if (!*text || *end) return false;
  *out = value;
  return true;
}

bool ParseWait(int argc, char** argv, int index, DWORD* ms) {
  *ms = kDefaultWaitMs;
  if (index >= argc) return true;
  long value;
  if (!ParseNumber(argv[index], &value) || value < 0) return Fail("bad time '%s'", argv[index]);
  *ms = static_cast<DWORD>(value);
  return true;
}

bool ParseYesNo(const char* text, bool* out) {
  if (strcmp(text, "yes") == 0) return *out = true, true;
  if (strcmp(text, "no") == 0) return *out = false, true;
  return Fail("'%s' is neither yes nor no", text);
}

bool ProgramEnded(DWORD* code) {
  if (!driver.process || WaitForSingleObject(driver.process, 0) != WAIT_OBJECT_0) return false;
  GetExitCodeProcess(driver.process, code);
  return true;
}

bool NeedWindow() {
  if (!driver.window) return Fail("no current window (wait-window first)");
  if (!IsWindow(driver.window)) return Fail("the current window is gone");
  return true;
}

// REF: a control id, or @N, the N-th child in tab (Z) order, @0 the window.
bool FindControl(const char* ref, HWND* out) {
  if (!NeedWindow()) return false;
  long n;
  if (ref[0] == '@') {
    if (!ParseNumber(ref + 1, &n) || n < 0) return Fail("bad control reference '%s'", ref);
    HWND child = driver.window;
    if (n > 0) child = GetWindow(driver.window, GW_CHILD);
    for (long i = 1; child && i < n; ++i) child = GetWindow(child, GW_HWNDNEXT);
    if (!child) return Fail("the window has no child %s", ref);
    *out = child;
    return true;
  }
  if (!ParseNumber(ref, &n)) return Fail("bad control reference '%s'", ref);
  HWND control = GetDlgItem(driver.window, static_cast<int>(n));
  if (!control) return Fail("the window has no control %ld", n);
  *out = control;
  return true;
}

bool ReadText(HWND control, const char* ref, char* text, size_t size) {
  DWORD_PTR length = 0;
  text[0] = 0;
  if (!SendMessageTimeoutA(control, WM_GETTEXT, size, reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, kSendTimeoutMs, &length))
    return Fail("%s does not answer WM_GETTEXT", ref);
  text[length < size ? length : size - 1] = 0;
  return true;
}

INT_PTR CALLBACK ProbeProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Dialog units to pixels as the dialog manager maps them: MulDiv by the base
// units of the dialog's font. The base units come from a hidden dialog of
// our own with the module's font; on one display both processes get the
// same font and so the same units.
bool LoadBaseUnits() {
  if (driver.baseX) return true;
  // DLGTEMPLATE, no controls, then menu, class, title, point size, face.
  alignas(4) static WORD probe[64];
  DLGTEMPLATE* header = reinterpret_cast<DLGTEMPLATE*>(probe);
  header->style = WS_POPUP | DS_SETFONT;
  WORD* p = reinterpret_cast<WORD*>(header + 1);
  *p++ = 0;
  *p++ = 0;
  *p++ = 0;
  *p++ = 8;
  for (const char* face = "MS Shell Dlg 2"; *face; ++face) *p++ = static_cast<WORD>(*face);
  *p++ = 0;
  HWND dialog =
      CreateDialogIndirectParamA(GetModuleHandleA(nullptr), header, nullptr, ProbeProc, 0);
  if (!dialog)
    return Fail("cannot create a dialog to measure dialog units: error %lu", GetLastError());
  RECT units = {4, 8, 0, 0};
  MapDialogRect(dialog, &units);
  DestroyWindow(dialog);
  driver.baseX = units.left;
  driver.baseY = units.top;
  printf("driver: dialog base units %dx%d pixels\n", driver.baseX, driver.baseY);
  return driver.baseX > 0 && driver.baseY > 0 ? true : Fail("no dialog base units");
}

int ToPixelsX(long units) { return MulDiv(units, driver.baseX, 4); }
int ToPixelsY(long units) { return MulDiv(units, driver.baseY, 8); }

// ---- steps ----

bool StepStart(int argc, char** argv) {
  DWORD code;
  if (driver.process && !ProgramEnded(&code)) return Fail("%s is still running", driver.program);
  if (driver.process) CloseHandle(driver.process);
  driver.process = nullptr;
  // Quoted as the C runtime splits a command line.
  static char line[32768];
  size_t n = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (n + 2 * strlen(arg) + 4 >= sizeof line) return Fail("command line too long");
    if (i > 1) line[n++] = ' ';
    line[n++] = '"';
    size_t slashes = 0;
    for (const char* c = arg; *c; ++c) {
      if (*c == '\\') {
        ++slashes;
      } else {
        if (*c == '"')
          for (size_t k = 0; k <= slashes; ++k) line[n++] = '\\';
        slashes = 0;
      }
      line[n++] = *c;
    }
    for (size_t k = 0; k < slashes; ++k) line[n++] = '\\';
    line[n++] = '"';
  }
  line[n] = 0;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return Fail("cannot start %s: error %lu", argv[1], GetLastError());
  CloseHandle(pi.hThread);
  driver.process = pi.hProcess;
  snprintf(driver.program, sizeof driver.program, "%s", argv[1]);
  printf("driver: started %s, process %lu\n", argv[1], pi.dwProcessId);
  return true;
}

bool StepExpectExit(int argc, char** argv) {
  long want;
  DWORD ms;
  if (!ParseNumber(argv[1], &want)) return Fail("bad exit code '%s'", argv[1]);
  if (!ParseWait(argc, argv, 2, &ms)) return false;
  if (!driver.process) return Fail("no program started");
  if (WaitForSingleObject(driver.process, ms) != WAIT_OBJECT_0)
    return Fail("%s still running after %lu ms", driver.program, ms);
  DWORD code = 0;
  GetExitCodeProcess(driver.process, &code);
  CloseHandle(driver.process);
  driver.process = nullptr;
  printf("driver: %s exited with code %lu\n", driver.program, code);
  if (code != static_cast<DWORD>(want))
    return Fail("%s exited with code %lu, expected %ld", driver.program, code, want);
  return true;
}

struct WindowSearch {
  const char* title;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
  char text[1024];
  if (search->title[0] == '#') {
    if (!GetClassNameA(window, text, sizeof text) || lstrcmpiA(text, search->title) != 0)
      return TRUE;
  } else {
    GetWindowTextA(window, text, sizeof text);
    if (strcmp(text, search->title) != 0) return TRUE;
  }
  search->found = window;
  return FALSE;
}

bool StepWaitWindow(int argc, char** argv) {
  DWORD ms;
  if (!ParseWait(argc, argv, 2, &ms)) return false;
  DWORD start = GetTickCount();
  for (;;) {
    WindowSearch search = {argv[1], nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      driver.window = search.found;
      return true;
    }
    DWORD code;
    if (ProgramEnded(&code))
      return Fail("%s ended with code %lu before \"%s\" appeared", driver.program, code, argv[1]);
    if (GetTickCount() - start >= ms) return Fail("no window \"%s\" within %lu ms", argv[1], ms);
    Sleep(50);
  }
}

bool StepWaitGone(int argc, char** argv) {
  DWORD ms;
  if (!ParseWait(argc, argv, 1, &ms) || !NeedWindow()) return false;
  DWORD start = GetTickCount();
  while (IsWindow(driver.window)) {
    if (GetTickCount() - start >= ms) return Fail("the window is still there after %lu ms", ms);
    Sleep(50);
  }
  driver.window = nullptr;
  return true;
}

bool StepGetText(int, char** argv) {
  HWND control;
  static char text[65536];
  if (!FindControl(argv[1], &control) || !ReadText(control, argv[1], text, sizeof text))
    return false;
  printf("driver: text of %s: %s\n", argv[1], text);
  return true;
}

bool StepExpectText(int, char** argv) {
  HWND control;
  static char text[65536];
  if (!FindControl(argv[1], &control) || !ReadText(control, argv[1], text, sizeof text))
    return false;
  if (strcmp(text, argv[2]) != 0)
    return Fail("text of %s is \"%s\", expected \"%s\"", argv[1], text, argv[2]);
  return true;
}

bool StepWaitText(int argc, char** argv) {
  HWND control;
  DWORD ms;
  static char text[65536];
  if (!ParseWait(argc, argv, 3, &ms) || !FindControl(argv[1], &control)) return false;
  DWORD start = GetTickCount();
  for (;;) {
    if (!ReadText(control, argv[1], text, sizeof text)) return false;
    if (strstr(text, argv[2])) return true;
    DWORD code;
    if (ProgramEnded(&code))
      return Fail("%s ended with code %lu before %s showed \"%s\"", driver.program, code, argv[1],
                  argv[2]);
    if (GetTickCount() - start >= ms)
      return Fail("%s does not show \"%s\" within %lu ms", argv[1], argv[2], ms);
    Sleep(20);
  }
}

bool StepSetText(int, char** argv) {
  HWND control;
  DWORD_PTR result;
  if (!FindControl(argv[1], &control)) return false;
  if (!SendMessageTimeoutA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[2]),
                           SMTO_ABORTIFHUNG, kSendTimeoutMs, &result))
    return Fail("%s does not answer WM_SETTEXT", argv[1]);
  return true;
}

bool StepPress(int, char** argv) {
  HWND control;
  if (!FindControl(argv[1], &control)) return false;
  if (!IsWindowVisible(control)) return Fail("%s is hidden", argv[1]);
  if (!IsWindowEnabled(control)) return Fail("%s is disabled", argv[1]);
  // Posted, as a click is: the handler may run for long (extraction runs
  // inside the Install handler), and the driver must stay free meanwhile.
  int id = GetDlgCtrlID(control);
  if (!PostMessageA(GetParent(control), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                    reinterpret_cast<LPARAM>(control)))
    return Fail("cannot post to the parent of %s: error %lu", argv[1], GetLastError());
  return true;
}

bool StepClose(int, char**) {
  if (!NeedWindow()) return false;
  PostMessageA(driver.window, WM_SYSCOMMAND, SC_CLOSE, 0);
  return true;
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

bool StepKey(int, char** argv) {
  static const struct {
    const char* name;
    UINT key;
  } keys[] = {{"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"tab", VK_TAB}, {"space", VK_SPACE}};
  if (!NeedWindow()) return false;
  for (const auto& k : keys) {
    if (strcmp(argv[1], k.name) != 0) continue;
    HWND target = FocusOf(driver.window);
    if (!target) target = driver.window;
    // Posted into the queue, where the dialog's IsDialogMessage sees it.
    LPARAM down = 1 | (static_cast<LPARAM>(MapVirtualKeyA(k.key, 0)) << 16);
    PostMessageA(target, WM_KEYDOWN, k.key, down);
    PostMessageA(target, WM_KEYUP, k.key, down | 0xC0000000);
    return true;
  }
  return Fail("unknown key '%s'", argv[1]);
}

bool StepExpectEnabled(int, char** argv) {
  HWND control;
  bool want;
  if (!FindControl(argv[1], &control) || !ParseYesNo(argv[2], &want)) return false;
  bool is = IsWindowEnabled(control) != FALSE;
  if (is != want) return Fail("%s is %s", argv[1], is ? "enabled" : "disabled");
  return true;
}

bool StepExpectVisible(int, char** argv) {
  HWND control;
  bool want;
  if (!FindControl(argv[1], &control) || !ParseYesNo(argv[2], &want)) return false;
  bool is = IsWindowVisible(control) != FALSE;
  if (is != want) return Fail("%s is %s", argv[1], is ? "visible" : "hidden");
  return true;
}

bool StepExpectFocus(int, char** argv) {
  HWND control;
  if (!FindControl(argv[1], &control)) return false;
  HWND focus = FocusOf(driver.window);
  for (DWORD start = GetTickCount();
       focus != control && !IsChild(control, focus) && GetTickCount() - start < 2000;) {
    Sleep(50);
    focus = FocusOf(driver.window);
  }
  if (focus != control && !IsChild(control, focus)) {
    if (!focus) return Fail("nothing has the focus, expected %s", argv[1]);
    return Fail("the focus is on control %d, expected %s", GetDlgCtrlID(focus), argv[1]);
  }
  return true;
}

bool StepExpectId(int, char** argv) {
  HWND control;
  long want;
  if (!FindControl(argv[1], &control)) return false;
  if (strcmp(argv[2], "none") == 0) {
    want = 0xFFFF;  // IDC_STATIC as a DIALOG template's 16-bit id holds it
  } else if (!ParseNumber(argv[2], &want)) {
    return Fail("bad id '%s'", argv[2]);
  }
  int id = GetDlgCtrlID(control) & 0xFFFF;
  if (id != want) return Fail("%s has id %d, expected %s", argv[1], id, argv[2]);
  return true;
}

bool StepExpectChildren(int, char** argv) {
  long want;
  if (!NeedWindow()) return false;
  if (!ParseNumber(argv[1], &want)) return Fail("bad count '%s'", argv[1]);
  long count = 0;
  for (HWND child = GetWindow(driver.window, GW_CHILD); child;
       child = GetWindow(child, GW_HWNDNEXT))
    ++count;
  if (count != want) return Fail("the window has %ld child windows, expected %ld", count, want);
  return true;
}

bool StepExpectClass(int, char** argv) {
  HWND control;
  char name[256];
  if (!FindControl(argv[1], &control)) return false;
  if (!GetClassNameA(control, name, sizeof name))
    return Fail("cannot read the class of %s", argv[1]);
  if (lstrcmpiA(name, argv[2]) != 0)
    return Fail("%s is of class %s, expected %s", argv[1], name, argv[2]);
  return true;
}

// Style names with the bits they occupy: for the type fields (button,
// static, combo box) the whole field must match.
struct StyleName {
  const char* name;
  DWORD mask, value;
};
#define TVX_BIT(s) \
  { #s, s, s }
#define TVX_FIELD(s, m) \
  { #s, m, s }
const StyleName kStyles[] = {
    TVX_BIT(WS_POPUP),
    TVX_BIT(WS_CHILD),
    TVX_BIT(WS_CAPTION),
    TVX_BIT(WS_SYSMENU),
    TVX_BIT(WS_MINIMIZEBOX),
    TVX_BIT(WS_MAXIMIZEBOX),
    TVX_BIT(WS_THICKFRAME),
    TVX_BIT(WS_BORDER),
    TVX_BIT(WS_TABSTOP),
    TVX_BIT(WS_GROUP),
    TVX_BIT(WS_VSCROLL),
    TVX_BIT(WS_HSCROLL),
    TVX_BIT(WS_DISABLED),
    TVX_BIT(DS_MODALFRAME),
    TVX_BIT(DS_CENTER),
    TVX_BIT(ES_MULTILINE),
    TVX_BIT(ES_READONLY),
    TVX_BIT(ES_PASSWORD),
    TVX_BIT(ES_AUTOHSCROLL),
    TVX_BIT(ES_AUTOVSCROLL),
    TVX_FIELD(BS_PUSHBUTTON, BS_TYPEMASK),
    TVX_FIELD(BS_DEFPUSHBUTTON, BS_TYPEMASK),
    TVX_FIELD(BS_GROUPBOX, BS_TYPEMASK),
    TVX_FIELD(CBS_SIMPLE, 3),
    TVX_FIELD(CBS_DROPDOWN, 3),
    TVX_FIELD(CBS_DROPDOWNLIST, 3),
    TVX_BIT(CBS_AUTOHSCROLL),
    TVX_FIELD(SS_LEFT, SS_TYPEMASK),
    TVX_FIELD(SS_CENTER, SS_TYPEMASK),
    TVX_FIELD(SS_ICON, SS_TYPEMASK),
    TVX_FIELD(SS_BITMAP, SS_TYPEMASK),
    TVX_FIELD(SS_OWNERDRAW, SS_TYPEMASK),
    TVX_FIELD(SS_ETCHEDHORZ, SS_TYPEMASK),
    TVX_BIT(SS_NOPREFIX),
    TVX_FIELD(SS_PATHELLIPSIS, SS_ELLIPSISMASK),
    TVX_BIT(PBS_SMOOTH),
    TVX_BIT(WS_EX_CLIENTEDGE),
    TVX_BIT(WS_EX_STATICEDGE),
    TVX_BIT(WS_EX_DLGMODALFRAME),
    TVX_BIT(WS_EX_LAYOUTRTL),
};
#undef TVX_BIT
#undef TVX_FIELD

bool StepExpectStyle(int argc, char** argv) {
  HWND control;
  if (!FindControl(argv[1], &control)) return false;
  DWORD style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
  DWORD exStyle = static_cast<DWORD>(GetWindowLongA(control, GWL_EXSTYLE));
  for (int i = 2; i < argc; ++i) {
    bool absent = argv[i][0] == '!';
    const char* name = argv[i] + (absent ? 1 : 0);
    DWORD bits = strncmp(name, "WS_EX_", 6) == 0 ? exStyle : style;
    const StyleName* found = nullptr;
    for (const auto& s : kStyles)
      if (strcmp(s.name, name) == 0) found = &s;
    if (!found) return Fail("unknown style %s", name);
    bool has = (bits & found->mask) == found->value;
    if (has == absent)
      return Fail("%s %s %s (style 0x%08lx, extended 0x%08lx)", argv[1], has ? "has" : "lacks",
                  name, style, exStyle);
  }
  return true;
}

bool ParseUnits(char** argv, long* out, int count) {
  for (int i = 0; i < count; ++i) {
    if (strcmp(argv[i], "-") == 0) {
      out[i] = LONG_MIN;
    } else if (!ParseNumber(argv[i], &out[i])) {
      return Fail("bad dialog-unit value '%s'", argv[i]);
    }
  }
  return true;
}

// Compares pixel values with dialog units mapped to pixels; LONG_MIN skips.
bool CompareUnits(const char* what, const int* pixels, const long* units, int count) {
  char want[128] = "", got[128] = "";
  bool same = true;
  for (int i = 0; i < count; ++i) {
    int expected =
        units[i] == LONG_MIN ? pixels[i] : (i % 2 == 0 ? ToPixelsX(units[i]) : ToPixelsY(units[i]));
    bool scaled = driver.scaleX != 100 || driver.scaleY != 100;
    if (units[i] != LONG_MIN && scaled)
      expected = expected * (i % 2 == 0 ? driver.scaleX : driver.scaleY) / 100;
    same = same && labs(expected - pixels[i]) <= (scaled ? 2 : 0);
    size_t n = strlen(want), m = strlen(got);
    if (units[i] == LONG_MIN) {
      snprintf(want + n, sizeof want - n, " -");
    } else {
      snprintf(want + n, sizeof want - n, " %d", expected);
    }
    snprintf(got + m, sizeof got - m, " %d", pixels[i]);
  }
  if (!same) return Fail("%s is%s pixels, expected%s", what, got, want);
  return true;
}

bool StepExpectRect(int, char** argv) {
  HWND control;
  long units[4];
  if (!FindControl(argv[1], &control) || !ParseUnits(argv + 2, units, 4) || !LoadBaseUnits())
    return false;
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, driver.window, reinterpret_cast<POINT*>(&r), 2);
  // x, y, width, height: mapped separately, as the dialog manager maps them.
  int pixels[4] = {static_cast<int>(r.left), static_cast<int>(r.top),
                   static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top)};
  char what[64];
  snprintf(what, sizeof what, "%s (x y w h)", argv[1]);
  return CompareUnits(what, pixels, units, 4);
}

bool StepExpectClientSize(int, char** argv) {
  long units[2];
  if (!NeedWindow() || !ParseUnits(argv + 1, units, 2) || !LoadBaseUnits()) return false;
  RECT r;
  GetClientRect(driver.window, &r);
  int pixels[2] = {static_cast<int>(r.right), static_cast<int>(r.bottom)};
  return CompareUnits("the client area (w h)", pixels, units, 2);
}

bool SendTo(HWND control, const char* ref, UINT message, WPARAM wParam, LPARAM lParam,
            DWORD_PTR* result) {
  if (!SendMessageTimeoutA(control, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           result))
    return Fail("%s does not answer message 0x%x", ref, message);
  return true;
}

bool StepExpectSelection(int, char** argv) {
  HWND control;
  long start, end;
  DWORD_PTR result;
  if (!FindControl(argv[1], &control)) return false;
  if (!ParseNumber(argv[2], &start) || !ParseNumber(argv[3], &end))
    return Fail("bad selection '%s' '%s'", argv[2], argv[3]);
  if (!SendTo(control, argv[1], EM_GETSEL, 0, 0, &result)) return false;
  if (LOWORD(result) != start || HIWORD(result) != end)
    return Fail("%s selects %u to %u, expected %ld to %ld", argv[1], LOWORD(result), HIWORD(result),
                start, end);
  return true;
}

bool StepSelect(int, char** argv) {
  HWND control;
  long start, end;
  DWORD_PTR result;
  if (!FindControl(argv[1], &control)) return false;
  if (!ParseNumber(argv[2], &start) || !ParseNumber(argv[3], &end))
    return Fail("bad selection '%s' '%s'", argv[2], argv[3]);
  return SendTo(control, argv[1], EM_SETSEL, static_cast<WPARAM>(start), end, &result);
}

bool StepExpectFirstLine(int, char** argv) {
  HWND control;
  long want;
  DWORD_PTR result;
  if (!FindControl(argv[1], &control)) return false;
  if (!ParseNumber(argv[2], &want)) return Fail("bad line '%s'", argv[2]);
  if (!SendTo(control, argv[1], EM_GETFIRSTVISIBLELINE, 0, 0, &result)) return false;
  if (static_cast<long>(result) != want)
    return Fail("%s shows line %ld first, expected %ld", argv[1], static_cast<long>(result), want);
  return true;
}

bool StepExpectDefault(int, char** argv) {
  long want;
  DWORD_PTR result = 0;
  if (!NeedWindow()) return false;
  if (!ParseNumber(argv[1], &want)) return Fail("bad id '%s'", argv[1]);
  if (!SendMessageTimeoutA(driver.window, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &result))
    return Fail("the window does not answer DM_GETDEFID");
  if (HIWORD(result) != DC_HASDEFID)
    return Fail("the dialog has no default button, expected %ld", want);
  if (LOWORD(result) != want)
    return Fail("the default button is %u, expected %ld", LOWORD(result), want);
  return true;
}

bool StepExpectCentred(int, char** argv) {
  bool want;
  if (!NeedWindow() || !ParseYesNo(argv[1], &want)) return false;
  RECT r;
  GetWindowRect(driver.window, &r);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoA(MonitorFromWindow(driver.window, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& w = monitor.rcWork;
  bool centred = labs((r.left + r.right) - (w.left + w.right)) <= 1 &&
                 labs((r.top + r.bottom) - (w.top + w.bottom)) <= 1;
  if (centred != want)
    return Fail("the window at %ld,%ld-%ld,%ld is %scentred on the work area %ld,%ld-%ld,%ld",
                r.left, r.top, r.right, r.bottom, centred ? "" : "not ", w.left, w.top, w.right,
                w.bottom);
  return true;
}

bool StepExpectPosition(int, char** argv) {
  long units[2];
  if (!NeedWindow() || !ParseUnits(argv + 1, units, 2) || !LoadBaseUnits()) return false;
  POINT corner = {0, 0};
  ClientToScreen(driver.window, &corner);
  if (HWND owner = GetWindow(driver.window, GW_OWNER)) ScreenToClient(owner, &corner);
  int pixels[2] = {static_cast<int>(corner.x), static_cast<int>(corner.y)};
  return CompareUnits("the client area's corner (x y)", pixels, units, 2);
}

bool WriteBitmap(const char* path, HDC screen, int x, int y, int width, int height) {
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BOOL copied = BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY | CAPTUREBLT);
  SelectObject(memory, old);
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;  // bottom-up, as a BMP file stores it
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  info.biSizeImage = stride * static_cast<DWORD>(height);
  char* pixels = static_cast<char*>(malloc(info.biSizeImage));
  bool ok = copied && pixels &&
            GetDIBits(memory, bitmap, 0, height, pixels, reinterpret_cast<BITMAPINFO*>(&info),
                      DIB_RGB_COLORS) == height;
  DeleteObject(bitmap);
  DeleteDC(memory);
  if (!ok) {
    free(pixels);
    return Fail("cannot capture the screen: error %lu", GetLastError());
  }
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + info.biSizeImage;
  FILE* out = fopen(path, "wb");
  ok = out && fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&info, sizeof info, 1, out) == 1 &&
       fwrite(pixels, info.biSizeImage, 1, out) == 1;
  if (out && fclose(out) != 0) ok = false;
  free(pixels);
  if (!ok) return Fail("cannot write %s", path);
  printf("driver: wrote %s, %dx%d\n", path, width, height);
  return true;
}

bool StepScreenshot(int argc, char** argv) {
  bool wholeScreen = argc > 2;
  if (wholeScreen && strcmp(argv[2], "screen") != 0)
    return Fail("screenshot takes 'screen' or nothing after the file");
  if (!wholeScreen && !NeedWindow()) return false;
  // The window paints after it is shown; let its process settle first.
  if (driver.process) WaitForInputIdle(driver.process, 2000);
  if (driver.window)
    RedrawWindow(driver.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(300);
  RECT r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (!wholeScreen) {
    RECT window;
    GetWindowRect(driver.window, &window);
    if (!IntersectRect(&r, &r, &window)) return Fail("the window is off the screen");
  }
  HDC screen = GetDC(nullptr);
  bool ok = WriteBitmap(argv[1], screen, r.left, r.top, r.right - r.left, r.bottom - r.top);
  ReleaseDC(nullptr, screen);
  return ok;
}

bool StepScale(int, char** argv) {
  if (!ParseNumber(argv[1], &driver.scaleX) || !ParseNumber(argv[2], &driver.scaleY) ||
      driver.scaleX <= 0 || driver.scaleY <= 0)
    return Fail("bad percentages '%s' '%s'", argv[1], argv[2]);
  return true;
}

bool StepSleep(int, char** argv) {
  long ms;
  if (!ParseNumber(argv[1], &ms) || ms < 0) return Fail("bad time '%s'", argv[1]);
  Sleep(static_cast<DWORD>(ms));
  return true;
}

struct Step {
  const char* name;
  int minArgs, maxArgs;  // words after the name
  bool (*run)(int argc, char** argv);
};

const Step kSteps[] = {
    {"start", 1, kMaxWords, StepStart},
    {"expect-exit", 1, 2, StepExpectExit},
    {"wait-window", 1, 2, StepWaitWindow},
    {"wait-gone", 0, 1, StepWaitGone},
    {"get-text", 1, 1, StepGetText},
    {"expect-text", 2, 2, StepExpectText},
    {"wait-text", 2, 3, StepWaitText},
    {"set-text", 2, 2, StepSetText},
    {"press", 1, 1, StepPress},
    {"close", 0, 0, StepClose},
    {"key", 1, 1, StepKey},
    {"expect-enabled", 2, 2, StepExpectEnabled},
    {"expect-visible", 2, 2, StepExpectVisible},
    {"expect-focus", 1, 1, StepExpectFocus},
    {"expect-id", 2, 2, StepExpectId},
    {"expect-children", 1, 1, StepExpectChildren},
    {"expect-class", 2, 2, StepExpectClass},
    {"expect-style", 2, kMaxWords, StepExpectStyle},
    {"expect-rect", 5, 5, StepExpectRect},
    {"expect-client-size", 2, 2, StepExpectClientSize},
    {"expect-selection", 3, 3, StepExpectSelection},
    {"select", 3, 3, StepSelect},
    {"expect-first-line", 2, 2, StepExpectFirstLine},
    {"expect-default", 1, 1, StepExpectDefault},
    {"expect-centred", 1, 1, StepExpectCentred},
    {"expect-position", 2, 2, StepExpectPosition},
    {"screenshot", 1, 2, StepScreenshot},
    {"scale", 2, 2, StepScale},
    {"sleep", 1, 1, StepSleep},
};

// Splits a step line in place. Returns the number of words, or -1 for an
// unclosed quote or too many words.
int SplitWords(char* line, char** words) {
  int count = 0;
  char* in = line;
  for (;;) {
    while (*in == ' ' || *in == '\t') ++in;
    if (!*in) return count;
    if (count == kMaxWords) return -1;
    char* out = in;
    words[count++] = out;
    while (*in && *in != ' ' && *in != '\t') {
      if (*in == '\'' || *in == '"') {
        char quote = *in++;
        while (*in != quote) {
          if (!*in) return -1;
          if (quote == '"' && *in == '\\' && (in[1] == '"' || in[1] == '\\')) ++in;
          *out++ = *in++;
        }
        ++in;
      } else {
        *out++ = *in++;
      }
    }
    char* next = *in ? in + 1 : in;
    *out = 0;
    in = next;
  }
}

// Runs one step line; returns 0, or 1 for a failed step, 2 for a bad line.
int RunStep(int number, const char* text) {
  printf("driver: step %d: %s\n", number, text);
  fflush(stdout);
  static char line[65536];
  snprintf(line, sizeof line, "%s", text);
  char* words[kMaxWords];
  int count = SplitWords(line, words);
  if (count <= 0) {
    printf("driver: FAILED at step %d: %s\n", number,
           count < 0 ? "unclosed quote or too many words" : "empty step");
    return 2;
  }
  for (const Step& step : kSteps) {
    if (strcmp(step.name, words[0]) != 0) continue;
    if (count - 1 < step.minArgs || count - 1 > step.maxArgs) {
      printf("driver: FAILED at step %d: %s takes %d to %d words, not %d\n", number, step.name,
             step.minArgs, step.maxArgs, count - 1);
      return 2;
    }
    driver.failure[0] = 0;
    if (step.run(count, words)) return 0;
    printf("driver: FAILED at step %d: %s\n", number, driver.failure);
    return 1;
  }
  printf("driver: FAILED at step %d: no step called '%s'\n", number, words[0]);
  return 2;
}

// Reads the step lines of a file, each one terminated.
char* ReadScript(const char* path) {
  FILE* in = fopen(path, "rb");
  if (!in) return nullptr;
  size_t size = 0, capacity = 4096;
  char* text = static_cast<char*>(malloc(capacity));
  size_t got;
  while (text && (got = fread(text + size, 1, capacity - size - 1, in)) > 0) {
    size += got;
    if (size + 1 == capacity) {
      char* larger = static_cast<char*>(realloc(text, capacity *= 2));
      if (!larger) free(text);
      text = larger;
    }
  }
  fclose(in);
  if (text) text[size] = 0;
  return text;
}

int RunAll(int argc, char** argv) {
  int number = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-f") != 0) {
      if (int status = RunStep(++number, argv[i])) return status;
      continue;
    }
    if (++i == argc) {
      printf("driver: -f needs a file\n");
      return 2;
    }
    char* script = ReadScript(argv[i]);
    if (!script) {
      printf("driver: cannot read %s\n", argv[i]);
      return 2;
    }
    for (char* line = strtok(script, "\r\n"); line; line = strtok(nullptr, "\r\n")) {
      const char* p = line;
      while (isspace(static_cast<unsigned char>(*p))) ++p;
      if (!*p || *p == '#') continue;
      if (int status = RunStep(++number, p)) {
        free(script);
        return status;
      }
    }
    free(script);
  }
  printf("driver: all %d steps passed\n", number);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: tvx-driver [-f FILE | STEP]...\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  int status = RunAll(argc, argv);
  DWORD code;
  if (driver.process && !ProgramEnded(&code)) {
    TerminateProcess(driver.process, 1);
    printf("driver: FAILED: %s still running at the end of the script: ended it\n", driver.program);
    if (status == 0) status = 1;
  }
  return status;
}
