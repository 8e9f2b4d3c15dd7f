// Process start-up and shutdown: the application record, the fixed sequence of start-up steps
// that turns a command line into a running application with a hidden main window, the error report
// that stops a failed start, the orderly and the abrupt stop, and the thread that ends a child
// instance when its parent instance has gone.
//
// The steps that belong to the libraries above the base (packages and the signature, the browser,
// the window classes of containers, the voice engine) are reached through a table of services that
// the executable's entry fills before it calls ZELCCMain.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <ctime>
#include <string>

#include "base/dictionary.h"
#include "base/lockedptr.h"
#include "base/pipechannel.h"
#include "base/timeutil.h"

struct IUnknown;
struct IDispatch;
struct ZELBASESKIN;

// Start-up and fatal error codes.
inline constexpr DWORD ZELCC_E_COMMONCONTROLS = 0x80000002;
inline constexpr DWORD ZELCC_E_OPTIONALAPIS = 0x80000004;
inline constexpr DWORD ZELCC_E_BROWSERVERSION = 0x80000005;
inline constexpr DWORD ZELCC_E_LOGFILE = 0x80000006;
inline constexpr DWORD ZELCC_E_WINSOCK = 0x80000007;
inline constexpr DWORD ZELCC_E_MAINCLASS = 0x80000008;
inline constexpr DWORD ZELCC_E_MAINWINDOW = 0x80000009;
inline constexpr DWORD ZELCC_E_DEVICENOTIFY = 0x8000000a;
inline constexpr DWORD ZELCC_E_WINDOWCLASS = 0x8000000e;
inline constexpr DWORD ZELCC_E_DUMMYCLASS = 0x8000000f;
inline constexpr DWORD ZELCC_E_SIGNATURE = 0x80000012;
inline constexpr DWORD ZELCC_E_CODEPAGE = 0x80000014;
inline constexpr DWORD ZELCC_E_TIMERPERIOD = 0x80000015;
inline constexpr DWORD ZELCC_E_PIPESERVER = 0x8000001a;

// The process-wide record of start-up state.
struct ZELApplicationRecord {
  time_t startTime = 0;
  DWORD startTick = 0;
  // The executable: file name (lower case), base name, folder ("\" form, lower case), full path.
  std::string executableName, executableBaseName, executableFolder, executablePath;
  std::string tempFolder;
  // The untouched command line and the working argument text the lookups cut their values out of.
  std::string commandLine, argumentText;
  std::string idArgument, logArgument, defArgument, optArgument, instanceId, parentId;
  BOOL restart = FALSE, logEnabled = FALSE, ignoreLogErrors = FALSE, naked = FALSE, loaderEnabled = TRUE;
  std::string definitionsPath, definitionsFolder;
  Dictionary* definitions = nullptr;
  BOOL packageCompress = FALSE, packageEncrypt = FALSE;
  std::string packageManifest;
  std::string processIdentity;
  std::string versionBanner;
  std::string logPath;  // set once the log's path is formed ("URL:" of the reports)
  std::string defaultInstanceId;
  // The executable's icons, and the process profiler "ZELCC" with the handle that names it for
  // page script ("ZELCC.PROFILER.<pid>.ZELCC").
  HICON largeIcon = nullptr, smallIcon = nullptr;
  LockedPtr<ZELProfiler> profiler;
  IUnknown* profilerHandle = nullptr;
  DWORD logSizeLimit = 0xFFFFFFFF;
  HWND mainWindow = nullptr;
  void* deviceNotification = nullptr;
  PipeServerPtr pipeServer;
  ULONG_PTR gdiplusToken = 0;
};
ZELApplicationRecord& ZELApp();

// What start-up asks of the libraries above the base. Null entries are skipped (their steps succeed).
struct ZELStartupServices {
  // Mounts a folder as a named root of the virtual file system.
  BOOL (*mountRoot)(const char* folder, const char* name);
  // Clears the signature record.
  void (*clearSignature)();
  // Defines the system-font macros.
  void (*defineFontMacros)();
  // Reads the definitions file at app->definitionsPath (expanded against the program folder, in
  // place) when it exists into app->definitions, and applies its "arguments", "log" and "zelcc"
  // entries to the record.
  void (*readDefinitions)(ZELApplicationRecord* app);
  // Hands the package keys of the definitions on (the password and the internal key never stay
  // anywhere else); the texts are wiped by the caller afterwards.
  void (*setPackageKeys)(const char* password, const char* internalKey);
  // The virtual-file-system temporary root, when none is set yet.
  void (*setVirtualRoot)(const char* root);
  // The signature check (1: start-up goes on) and the choice of the loader (which may forward to
  // a running instance and end the process); the signed flag.
  BOOL (*checkSignature)(ZELApplicationRecord* app);
  BOOL (*adjustLoader)(ZELApplicationRecord* app);
  BOOL (*isSigned)();
  // Enters the profiler in the handle table under the name; answers the handle (one reference).
  IUnknown* (*registerProfiler)(LockedPtr<ZELProfiler> profiler, const char* name);
  // Builds the voice-engine wrapper record.
  void (*startVoiceEngine)();
  // 1 when the browser is recent enough.
  BOOL (*checkBrowserVersion)();
  // Window procedures of the classes registered at start-up; null ones get the default procedure.
  WNDPROC controlWindowProc, containerWindowProc, menuWindowProc, messageBoxWindowProc;
  // The browser side: set up after start-up (0: fatal 0x8000000f), closed after the message loop.
  BOOL (*initializeBrowser)();
  void (*closeBrowser)();
  // A new script skin object ("ZELZimra") for the skin, with its reference; null when none is made.
  IDispatch* (*createZimra)(const LockedPtr<ZELBASESKIN>& skin);
};
void ZELSetStartupServices(const ZELStartupServices* services);
// The table in force (all null until set).
const ZELStartupServices& ZELGetStartupServices();

// Runs start-up, the browser set-up, the loader opening and the main message loop; answers the
// exit code. Always ends with ZELCCUnregisterWindowClasses.
int ZELCCMain(const char* commandLine);
// 1 when the application may start, otherwise 0 (after the report, which normally ends the process).
BOOL ZELCCInitialize(const char* commandLine);
// Logs "ZELCCError: ..." and shows the system-modal box; a fatal report, or any answer but OK, ends
// the process. Returns 1 when it returns at all.
BOOL ZELCCError(const char* description, DWORD code, const char* secondText, BOOL fatal);
// The text of the report's box ("Código: ZELCC.%04X" ...), before macro expansion.
std::string ZELCCErrorText(const char* description, DWORD code, const char* secondText);
// The last step of the orderly stop: state 4, the classes unregistered, Winsock, the optional
// functions, the timer thread and the timer period ended, OLE uninitialised.
void ZELCCUnregisterWindowClasses();
// The exit-time clean-up of the application record.
void ZELCCDestroyGlobals();

// Thread procedure: ends the process when the parent instance's pipe can no longer be opened, or
// the process that started this one has ended.
DWORD WINAPI MonitorMainProcess(void* unused);
// The parent id of an instance id (".ZEL{...}" of ‘….ZEL{...}.…’), empty when it has none or
// when the text after the "}" is ".setup" (*setup is then set).
std::string ZELParentInstanceId(const std::string& instanceId, bool* setup);

BOOL IsWindowsXPOrLater();
BOOL IsWindowsVistaOrLater();
BOOL IsWindows7OrLater();
BOOL IsWindows8OrLater();

// The optional system functions, loaded by library and entry name from the functions this program
// has; FALSE (0x80000004 at start-up) when a required one is missing.
BOOL LoadOptionalApis();
void FreeOptionalApis();
// An entry's address, or null when it was not loaded (or is not available on this system).
void* OptionalApi(const char* name);

void InitProcessIdentity();
DWORD SeedRandomGenerator();
// "ZELCC Version: 4.0.10 - ZEL Version: 2.5 - Windows version: ..." into the buffer (256 bytes).
void FormatVersionBanner(char* buffer, size_t size);
// Seconds since start-up began, by the process profiler once it exists.
double ZELSecondsSinceStart();
