// The zelcc executable: fills start-up's services with the libraries above the base and runs the
// application it carries.
#include <platform/display.h>
#include <platform/terminal.h>
#include <platform/win32.h>

#include <sqlite3.h>

#include <malloc.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "base/appstate.h"
#include "base/args.h"
#include "base/dictionary.h"
#include "base/fileext.h"
#include "base/log.h"
#include "base/startup.h"
#include "base/strings.h"
#include "base/timers.h"
#include "base/windowext.h"
#include "behaviors/behavior.h"
#include "behaviors/kinds.h"
#include "behaviors/zimra.h"
#include "browser/handles.h"
#include "browser/hostservices.h"
#include "browser/presence.h"
#include "browser/scriptclasses.h"
#include "browser/settings.h"
#include "browser/zelapp.h"
#include "call/agent/presence.h"
#include "call/media/callmedia.h"
#include "controls/menus/menuwindow.h"
#include "call/media/script.h"
#include "call/media/voiceengine.h"
#include "call/sound/radio.h"
#include "call/sound/script.h"
#include "call/zelsip/presence_script.h"
#include "call/zelsip/startup.h"
#include "call/zelsip/zelsip.h"
#include "controls/install.h"
#include "controls/listscript.h"
#include "controls/listview.h"
#include "controls/menus/menuinstall.h"
#include "controls/treescript.h"
#include "controls/treeview.h"
#include "net/httpserver.h"
#include "net/netfunctions.h"
#include "net/wsobject.h"
#include "net/zelhttp.h"
#include "package/definitions.h"
#include "package/descriptors.h"
#include "package/loader.h"
#include "package/package.h"
#include "package/signature.h"
#include "package/vfs.h"
#include "package/vfshandle.h"
#include "script/globalfunctions.h"
#include "script/ibcmembers.h"
#include "sip/services.h"
#include "browser/ibc.h"
#include "windows/containerobject.h"
#include "windows/containerproc.h"
#include "windows/messagebox.h"
#include "windows/windowclass.h"
#include "windows/windowpaint.h"

namespace {

std::string g_signedLoader;
Dictionary* g_definitions = nullptr;

BOOL MountRoot(const char* folder, const char* name) {
  return ZELVFSMount(folder, name, FALSE);
}

void DefineFontMacros() {
  DefineMacro("!%zelsystemfontname%", GetSystemFontName());
  DefineMacro("!%zelsystemfontsize%", std::to_string(GetSystemFontSize()).c_str());
}

bool ArgumentOverride(const char* key, std::string* value) {
  BOOL found = FALSE;
  const char* text = g_definitions ? DictionaryGetValue(g_definitions, "arguments", key, nullptr, &found) : nullptr;
  if (!found || !text) return false;
  *value = text;
  return true;
}

void ReadDefinitions(ZELApplicationRecord* app) {
  std::string path = app->definitionsPath;
  ZELExpandPath(&path, app->executableFolder.c_str());
  app->definitionsPath = path;
  if (!FileExistsExt(path.c_str())) return;
  app->definitions = ZELPreprocessDefinitions(nullptr, path.c_str(), 0, nullptr, FALSE);
  g_definitions = app->definitions;
  const size_t slash = path.find_last_of('\\');
  app->definitionsFolder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  ZELArgumentDefinitions settings;
  ZELReadArgumentDefinitions(app->definitions, &settings);
  if (settings.hasArguments) app->argumentText = settings.arguments;
  if (settings.hasLogName) {
    std::string name = settings.logName;
    name.push_back('\0');
    StrTrimQuotes(name.data());
    app->logArgument = name.c_str();
  }
  if (settings.hasLogEnable) app->logEnabled = settings.logEnable;
  if (settings.hasIgnoreErrors) app->ignoreLogErrors = settings.ignoreErrors;
  if (app->definitions) SetArgumentOverrideLookup(ArgumentOverride);
}

void SetPackageKeys(const char* password, const char* internalKey) {
  ZELSetConfiguredPackagePassword(password);
  if (internalKey && *internalKey) ZELSetInternalKey(internalKey);
}

void SetVirtualRoot(const char* root) {
  if (!ZELVFSRoot() || !*ZELVFSRoot()) ZELVFSSetRoot(root);
  // Pages held in memory (a signed loader script or page) are named below the per-process path.
  char base[MAX_PATH];
  snprintf(base, sizeof base, "%s\\appid.%d.ic", ZELApp().executableFolder.c_str(), static_cast<int>(GetCurrentProcessId()));
  ZELVFSSetDocumentBase(base);
}

BOOL CheckSignature(ZELApplicationRecord* app) {
  ZELSignatureCheck check;
  check.naked = app->naked != FALSE;
  const BOOL ok = ZELCCCheckSignature(&check);
  g_signedLoader = check.loaderPath;
  return ok;
}

BOOL AdjustLoader(ZELApplicationRecord* app) {
  ZELLoaderChoice choice;
  choice.argumentText = app->argumentText;
  choice.idArgument = app->idArgument;
  choice.loaderEnabled = app->loaderEnabled != FALSE;
  choice.restart = app->restart;
  choice.executableFolder = app->executableFolder;
  choice.executableBaseName = app->executableBaseName;
  choice.logPath = app->logPath;
  choice.signedLoaderPath = g_signedLoader;
  const BOOL ok = ZELCCAdjustLoader(&choice);
  app->argumentText = choice.argumentText;
  app->restart = choice.restart;
  app->defaultInstanceId = choice.defaultInstanceId;
  return ok;
}

IUnknown* RegisterProfiler(LockedPtr<ZELProfiler> profiler, const char* name) {
  return static_cast<IDispatchEx*>(ZELHandleCreate<ZELProfiler>(0, profiler, nullptr, name));
}

// The process-wide voice-engine wrapper, with call media behind the user agent and the sound
// functions. A machine without a sound device starts all the same: the wrapper logs what failed.
void StartVoiceEngine() {
  ZELGetProcessVoiceEngine();
  ZELCallMediaInstall();
}

// Set by a signal that came before the hidden main window existed: start-up ends the session once
// it has made the window.
std::atomic<bool> g_endRequested{false};

// SIGINT and SIGTERM end the session the way the system's session end does: the main window is
// destroyed on its own thread, which ends the message loop and runs the orderly stop.
void EndSession() {
  g_endRequested = true;
  // (not WM_CLOSE: the main window refuses closing while the application runs)
  if (HWND main = ZELApp().mainWindow) DestroyWindowExt(main, TRUE);
}

BOOL InitializeBrowser() {
  ZELInstallHostServices();
  ZELInstallContainerAttach();
  ZELRegisterGlobalFunctions();
  ZELRegisterBehaviors();
  ZELSoundRegisterFunctions();
  ZELRadioRegisterClass();
  ZELSIPRegisterClass();
  ZELSIPStart();
  ZELSIPRegisterPresenceFunction();
  // Menus and trees show a contact's presence as its icon.
  ZELSetPresenceLookup(SIPPresenceLookupStatus);
  ZELHTTPRegisterScriptClass();
  ZELWebSocketServerRegisterScriptClass();
  ZELHTTPServerRegisterScriptClass();
  ZELNetRegisterScriptFunctions();
  ZELCallRegisterScriptFunctions();
  const BOOL ready = ZELCCInitializeMSHTML();
  // A signal during start-up may have found no main window to end: the session ends now.
  if (g_endRequested) EndSession();
  return ready;
}

void CloseBrowser() {
  ZELSIPStop(3000);
  ZELSetProcessPackage(nullptr);
}

// What start-up will soon ask for and every start pays alike, made beside it from the first line
// of main: the registry's database library (the browser version check opens the registry), the
// drawing library with the arrow cursor that the window classes carry, and the font configuration
// with the interface font that the hidden main window measures. Each is kept process-wide where
// the main thread looks for it (and waits for it, when it gets there first), so nothing changes
// what start-up does or in which order it shows or logs anything.
void* PrepareAhead(void*) {
  LoadCursorA(nullptr, IDC_ARROW);
  sqlite3_initialize();
  if (HDC dc = CreateCompatibleDC(nullptr)) {
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  return nullptr;
}

void* WatchSignals(void* set) {
  int signal = 0;
  sigwait(static_cast<sigset_t*>(set), &signal);
  ZELTrace("Signal %d: Finalizing current session", signal);
  EndSession();
  return nullptr;
}

// The display went away with every window it showed: the session ends as on a signal.
void ScreenLost() {
  ZELTrace("The screen is gone: Finalizing current session");
  EndSession();
}

void MirrorToTerminal(const char* text) {
  // Log texts are in the ANSI code page; the terminal reads its own encoding.
  std::fprintf(stderr, "%s\n", ZelccTerminalText(text).c_str());
}

// The command line without the program's own name, as the system hands it to the entry point.
std::string ArgumentsOnly(const char* line) {
  const char* p = line ? line : "";
  while (*p == ' ' || *p == '\t') ++p;
  bool quoted = false;
  for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p) {
    if (*p == '"') quoted = !quoted;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// The list, tree and header kinds' script routines live in the controls library beside the
// behaviors.
HRESULT HeaderMembers(DISPPARAMS* params, VARIANT* result, ZELBehavior* behavior, DISPID id, WORD flags) {
  return HeaderInvoke(params, result, behavior, id, flags);
}

void InstallControls() {
  ZELControlsInstall();
  ZELBehaviorKindServices kinds{};
  kinds.listGetDispID = ListViewGetDispID;
  kinds.listInvoke = ListViewInvoke;
  kinds.treeGetDispID = TreeViewGetDispID;
  kinds.treeInvoke = TreeViewInvoke;
  kinds.headerInvoke = HeaderMembers;
  kinds.listViewPrepare = ListViewPrepare;
  kinds.treeViewPrepare = TreeViewPrepare;
  ZELSetBehaviorKindServices(&kinds);
}

bool Headless() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* forced = std::getenv("ZELCC_DISPLAY");
  if (forced && std::string(forced) == "headless") return true;
  return !(display && *display) && !(wayland && *wayland);
}

// Windows gives every process its application data folders as environment variables.
void SetFolderVariable(const char* name, int folder) {
  char value[MAX_PATH] = "";
  if (GetEnvironmentVariableA(name, value, sizeof value)) return;
  if (SUCCEEDED(SHGetFolderPathA(nullptr, folder | CSIDL_FLAG_CREATE, nullptr, 0, value)))
    SetEnvironmentVariableA(name, value);
}

// The C library gives each new thread that allocates an arena of its own, up to eight per
// processor, and keeps what each arena once held. A call starts up to 18 threads (media, sockets,
// devices), so calls left memory in arenas that later calls did not reuse: a softphone answering
// calls grew from 21 to 37 MB over 50 of them. Capped, the threads share arenas and what one call
// freed the next takes again: 27 MB after 50 calls with two arenas, 25 MB with one, at the same
// processor time per call. Two, so that two threads allocating at once do not wait on each other.
// A cap the user set (MALLOC_ARENA_MAX, or its tunable) is left as it is.
constexpr int kAllocatorArenas = 2;

void CapAllocatorArenas() {
  const char* tunables = getenv("GLIBC_TUNABLES");
  if (getenv("MALLOC_ARENA_MAX") || (tunables && std::strstr(tunables, "glibc.malloc.arena_max"))) return;
  mallopt(M_ARENA_MAX, kAllocatorArenas);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread is started.
  CapAllocatorArenas();
  SetProcessCommandLine(argc, argv);
  // The environment too is complete before a second thread runs: the libraries that the thread
  // beside start-up loads read it from their constructors (getenv), and adding a variable frees the
  // table of variables that a read under way may still be walking (a program ended by SIGSEGV
  // before its first log line).
  SetFolderVariable("APPDATA", CSIDL_APPDATA);
  SetFolderVariable("LOCALAPPDATA", CSIDL_LOCAL_APPDATA);
  static sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, WatchSignals, &signals) == 0) pthread_detach(watcher);
  pthread_t preparer;
  const bool preparing = pthread_create(&preparer, nullptr, PrepareAhead, nullptr) == 0;
  platform::wm::SetScreenLostHandler(ScreenLost);

  if (Headless()) LogSetMirror(MirrorToTerminal);
  SIPSetLogFunction(ZELTraceLine);
  ZELVFSInstallHooks();
  ZELInstallPaintServices();

  ZELStartupServices services{};
  services.mountRoot = MountRoot;
  services.defineFontMacros = DefineFontMacros;
  services.readDefinitions = ReadDefinitions;
  services.setPackageKeys = SetPackageKeys;
  services.setVirtualRoot = SetVirtualRoot;
  services.checkSignature = CheckSignature;
  services.adjustLoader = AdjustLoader;
  services.isSigned = ZELIsSigned;
  services.registerProfiler = RegisterProfiler;
  services.createZimra = ZELZimraCreateDispatch;
  ZELIBCHooks ibcHooks{};
  ibcHooks.zimraCreate = ZELZimraCreateForContainer;
  ZELSetIBCHooks(ibcHooks);
  services.startVoiceEngine = StartVoiceEngine;
  services.checkBrowserVersion = ZELCheckBrowserVersion;
  services.controlWindowProc = ZELCtrlWindowProc;
  services.containerWindowProc = ZELCCWindowProc;
  services.menuWindowProc = VMenuWindowProc;
  ZELMenusInstall(&services);
  InstallControls();
  services.messageBoxWindowProc = dlgMessageBox;
  ZELInstallMessageBoxes();
  ZELSetHostWindowProc(ZELContainerWindowProc);
  ZELInstallMainWindowHooks();
  services.initializeBrowser = InitializeBrowser;
  services.closeBrowser = CloseBrowser;
  ZELSetStartupServices(&services);

  int code = -1;
  try {
    code = ZELCCMain(ArgumentsOnly(GetCommandLineA()).c_str());
  } catch (...) {
    ZELTrace("!WinMain: ZELCCMain - Unexpected exception...");
    code = -1;
  }
  if (preparing) pthread_join(preparer, nullptr);
  ZELCCDestroyGlobals();
  return code;
}
