// The module's run from entry to exit.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include "crypto/crc32.h"
#include "extract/decryptors.h"
#include "module/install_controller.h"
#include "module/script_commands.h"
#include "module/session.h"
#include "module/startup.h"
#include "module/temp_folder.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "platform/win32/system_dlls.h"
#include "script/message_catalog.h"
#include "script/switches.h"
#include "ui/report.h"
#include "ui/ui.h"
#include "ui/win32/front_end.h"

SfxSession g_session;

namespace {

// Rich-edit libraries held for the whole run (either may be null).
struct UiModules {
  HMODULE richEdit1;
  HMODULE richEdit2;
  IMalloc* shellMalloc;
};

void PrepareUiModules(UiModules* ui) {
  ui->richEdit1 = LoadSystemDll("riched32.dll");
  ui->richEdit2 = LoadSystemDll("riched20.dll");
  InitCommonControls();
  // The copy the import mapped (version 6, by the manifest): one loaded by
  // its path in the system folder would be a second copy of the library,
  // registering every class again, whose classes no dialog of ours uses.
  if (HMODULE comctl = GetModuleHandleA("COMCTL32.DLL")) {
    typedef BOOL(WINAPI * InitEx)(const INITCOMMONCONTROLSEX*);
    InitEx init = reinterpret_cast<InitEx>(
        reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
    if (init) {
      INITCOMMONCONTROLSEX icc;
      icc.dwSize = 8;
      icc.dwICC = 0x7FF;
      init(&icc);
    }
  }
  if (SHGetMalloc(&ui->shellMalloc) != S_OK) ui->shellMalloc = nullptr;
}

// A null handle is passed over by FreeLibrary.
void ReleaseUiModules(UiModules* ui) {
  FreeLibrary(ui->richEdit1);
  FreeLibrary(ui->richEdit2);
  if (ui->shellMalloc) ui->shellMalloc->Release();
}

void ScanProcessCommandLine() {
  SwitchScan scan;
  ScanSwitches(GetCommandLineA(), &scan);
  StrCopy(g_session.switchTail, scan.switchTail);
  g_session.silentMode = scan.silentMode;
  g_session.silentFromCommandLine = scan.silentFromCommandLine;
}

}  // namespace

int SfxMain() {
  RestrictDllSearch();
  BuildLeadByteTable();
  BuildCrc32Table();
  InstallReporting();
  InstallAesDecryptors();
  ScanProcessCommandLine();

  PublishModulePath(g_session.modulePath);

  HINSTANCE instance = GetModuleHandleA(nullptr);
  g_frontEnd.instance = instance;
  g_frontEnd.appIcon = LoadIconA(instance, MAKEINTRESOURCEA(100));
  g_frontEnd.appBitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(101));

  UiModules ui;
  PrepareUiModules(&ui);

  LoadModuleCatalog(g_session.modulePath);
  HtmlViewer* startViewer = CreateHtmlViewer();
  HtmlViewer* licenseViewer = CreateHtmlViewer();
  g_frontEnd.startViewer = startViewer;
  g_frontEnd.licenseViewer = licenseViewer;

  RunStartDialog();

  g_frontEnd.licenseViewer = nullptr;
  g_frontEnd.startViewer = nullptr;

  if (g_run.cancelState == 0 && g_run.errorCount == 0)
    RunScriptPass(nullptr, g_session.commentText, kPassSetup);

  DestroyHtmlViewer(startViewer);
  DestroyHtmlViewer(licenseViewer);
  ReleaseUiModules(&ui);
  FreeCatalog();
  WipeAndRemoveTemp();
  if (g_session.commentLength > 0) MemFree(g_session.commentText);
  // Either may be null, which both calls pass over.
  DestroyIcon(static_cast<HICON>(g_frontEnd.appIcon));
  DeleteObject(static_cast<HGDIOBJ>(g_frontEnd.appBitmap));

  if (g_errors.exitCode == 0 && g_run.cancelState != 0) SetExitCode(kExitUserBreak);
  g_run.cancelState = 2;
  ExitProcess(static_cast<UINT>(g_errors.exitCode));
}

// The process entry: no C runtime runs before or after this.
extern "C" void __stdcall ModuleEntry() { ExitProcess(static_cast<UINT>(SfxMain())); }
