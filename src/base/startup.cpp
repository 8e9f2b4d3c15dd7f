/*
 * Takes the process from a command line to a running message loop and down again. ZELCCMain calls
 * ZELCCInitialize, whose steps fill the one ZELApplicationRecord in a fixed order, later steps
 * reading what earlier ones stored; it then sets up the browser, runs the loop and undoes the
 * set-up in ZELCCUnregisterWindowClasses. Work of the upper libraries goes through g_services,
 * which has to be filled beforehand. A step that fails is reported through Fail and ZELCCError,
 * which ends the process. ZELCCDestroyGlobals is a separate, later call that frees what the record
 * still holds.
 */
#include "base/startup.h"

#include <platform/clock.h>
#include <platform/com.h>
#include <platform/commctrl.h>
#include <platform/display.h>
#include <platform/surface.h>
#include <platform/files.h>
#include <platform/gdiplus.h>
#include <platform/iphlpapi.h>
#include <platform/msgbox.h>
#include <platform/oleauto.h>
#include <platform/process.h>
#include <platform/resources.h>
#include <platform/system.h>
#include <platform/services.h>
#include <platform/sockets.h>
#include <platform/text.h>
#include <platform/threads.h>
#include <platform/urlmon.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/appstate.h"
#include "base/args.h"
#include "base/comptr.h"
#include "base/heap.h"
#include "base/helpers.h"
#include "base/hosthooks.h"
#include "base/messages.h"
#include "base/instance.h"
#include "base/listvalues.h"
#include "base/log.h"
#include "base/mainwindow.h"
#include "base/msgloop.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/text.h"
#include "base/timers.h"
#include "base/windowext.h"
#include "base/zelccguid.h"

#ifndef MB_SYSTEMMODAL
#define MB_SYSTEMMODAL 0x00001000L
#endif

namespace {

// A copy of the caller's table, all null until ZELSetStartupServices runs; each call through it
// tests its entry first.
ZELStartupServices g_services{};
// The same value as the record's startTick, kept as an atomic so that ZELSecondsSinceStart can
// read it from other threads.
std::atomic<DWORD> g_startTick{0};

constexpr char kDummyClass[] = "ZELCC Dummy Window";
constexpr char kControlClass[] = "ZELCC Ctrl Window";
constexpr char kContainerClass[] = "ZELCC Window";
constexpr char kMenuClass[] = "ZELCC Menu Window";
constexpr char kMessageBoxClass[] = "ZELCC MessageBox Window";
constexpr char kMainClass[] = "ZELCC Main Window";
// The command ZELCCMain posts to the main window just before the message loop starts; its LPARAM
// carries the window that had the focus.
constexpr UINT_PTR kFocusCommandId = 1000;

// The optional system functions, by library: each entry is resolved against this program's own
// functions. Entries whose function has no meaning on this system stay unresolved and are not
// required (their callers fail cleanly).
struct OptionalApiEntry {
  const char* library;
  // Null marks a library without an entry point to resolve. OptionalApi searches by this name
  // alone and ignores the library, so a name has to be unique across the whole table.
  const char* name;
  // The function this program offers, fixed when the table is built. It is not handed out
  // directly; callers get the loaded field.
  void* address;
  bool required;
  // What OptionalApi answers: null before LoadOptionalApis, a copy of address after it, and null
  // again after FreeOptionalApis.
  void* loaded;
};

// Erases the function's type so that functions of different signatures fit one table. Whoever
// fetches the pointer through OptionalApi must cast it back to the exact signature before calling
// it.
template <typename F>
void* Address(F* function) {
  return reinterpret_cast<void*>(function);
}

// The table is a function-local static, so loading, lookup and freeing all work on the same
// entries, and a value stored in one call is seen by the next. Nothing locks it: loading and
// freeing belong to start-up and shutdown.
OptionalApiEntry* OptionalApis(size_t* count) {
  static OptionalApiEntry table[] = {
      {"RICHED20.DLL", nullptr, nullptr, false, nullptr},
      {"PSAPI.DLL", "GetProcessMemoryInfo", Address(&GetProcessMemoryInfo), true, nullptr},
      {"KERNEL32.DLL", "SetProcessWorkingSetSize", nullptr, false, nullptr},
      {"KERNEL32.DLL", "GetVolumeNameForVolumeMountPointA", nullptr, false, nullptr},
      {"USER32.DLL", "GetLastInputInfo", Address(&GetLastInputInfo), true, nullptr},
      {"USER32.DLL", "SetLayeredWindowAttributes", Address(&SetLayeredWindowAttributes), true, nullptr},
      {"USER32.DLL", "UpdateLayeredWindow", Address(&UpdateLayeredWindow), true, nullptr},
      {"USER32.DLL", "AllowSetForegroundWindow", nullptr, false, nullptr},
      {"USER32.DLL", "SetProcessDPIAware", nullptr, false, nullptr},
      {"SHELL32.DLL", "SHFormatDrive", nullptr, false, nullptr},
      {"SETUPAPI.DLL", "CM_Get_Parent", nullptr, false, nullptr},
      {"SETUPAPI.DLL", "CM_Get_Device_IDA", nullptr, false, nullptr},
      {"ADVAPI32.DLL", "CreateProcessWithLogonW", nullptr, false, nullptr},
      {"ADVAPI32.DLL", "QueryServiceStatusEx", nullptr, false, nullptr},
      {"ADVAPI32.DLL", "QueryServiceStatus", Address(&QueryServiceStatus), true, nullptr},
      {"ADVAPI32.DLL", "DeleteService", Address(&DeleteService), true, nullptr},
      {"ADVAPI32.DLL", "CreateServiceA", Address(&CreateServiceA), true, nullptr},
      {"ADVAPI32.DLL", "ControlService", Address(&ControlService), true, nullptr},
      {"ADVAPI32.DLL", "OpenSCManagerA", Address(&OpenSCManagerA), true, nullptr},
      {"ADVAPI32.DLL", "OpenServiceA", Address(&OpenServiceA), true, nullptr},
      {"ADVAPI32.DLL", "StartServiceA", Address(&StartServiceA), true, nullptr},
      {"ADVAPI32.DLL", "CloseServiceHandle", Address(&CloseServiceHandle), true, nullptr},
      {"ADVAPI32.DLL", "OpenProcessToken", nullptr, false, nullptr},
      {"ADVAPI32.DLL", "GetTokenInformation", nullptr, false, nullptr},
      {"ADVAPI32.DLL", "LookupAccountSidA", nullptr, false, nullptr},
      {"ADVAPI32.DLL", "AllocateAndInitializeSid", nullptr, false, nullptr},
      {"ADVAPI32.DLL", "CheckTokenMembership", nullptr, false, nullptr},
      {"ICMP.DLL", "IcmpCreateFile", Address(&IcmpCreateFile), true, nullptr},
      {"ICMP.DLL", "IcmpCloseHandle", Address(&IcmpCloseHandle), true, nullptr},
      {"ICMP.DLL", "IcmpSendEcho", Address(&IcmpSendEcho), true, nullptr},
      {"DNSAPI.DLL", "DnsQuery_A", nullptr, false, nullptr},
      {"DNSAPI.DLL", "DnsRecordListFree", nullptr, false, nullptr},
      {"NETAPI32.DLL", "NetStatisticsGet", Address(&NetStatisticsGet), true, nullptr},
      {"NETAPI32.DLL", "NetApiBufferFree", Address(&NetApiBufferFree), true, nullptr},
      {"URLMON.DLL", "CoInternetSetFeatureEnabled", Address(&CoInternetSetFeatureEnabled), true, nullptr},
      {"DSOUND.DLL", "DllGetClassObject", nullptr, false, nullptr},
      {"OLEAUT32.DLL", "SetOaNoCache", Address(&SetOaNoCache), true, nullptr},
  };
  *count = sizeof table / sizeof table[0];
  return table;
}

bool VersionAtLeast(DWORD major, DWORD minor) {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v) || v.dwPlatformId != VER_PLATFORM_WIN32_NT) return false;
  return v.dwMajorVersion > major || (v.dwMajorVersion == major && v.dwMinorVersion >= minor);
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // accented ANSI letters have where char is signed.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// An argument cut out of the working argument text.
std::string TakeArgument(ZELApplicationRecord* app, const char* name) {
  // GetArgument works in place on a copy padded with ten NULs. Storing buffer.c_str() back keeps
  // the text up to the first NUL, which drops the padding, so the next lookup sees the text as
  // this one left it.
  std::string buffer = app->argumentText;
  buffer.resize(buffer.size() + 10, '\0');
  std::string value;
  GetArgument(&value, name, buffer.data());
  app->argumentText = buffer.c_str();
  // Values are capped at 260 characters, the same limit the instance id gets when it comes from
  // the untouched command line.
  if (value.size() > 260) value.resize(260);
  return value;
}

// Looks only at the first two characters: a leading slash of either kind, or a colon in second
// place. "\logs\a.log" and "c:\a.log" pass; "logs\a.log" does not and is joined to the program
// folder by the log step.
bool IsAbsolute(const std::string& path) {
  return !path.empty() && (path[0] == '\\' || path[0] == '/' || (path.size() > 1 && path[1] == ':'));
}

bool ContainsWord(const std::string& text, const char* word) {
  return base::ContainsNoCase(text, word);
}

BOOL RegisterClassWith(const char* name, WNDPROC procedure, UINT style) {
  WNDCLASSA c{};
  c.style = style;
  // A service table without a procedure for this class still gives a usable window class, with
  // default behaviour.
  c.lpfnWndProc = procedure ? procedure : DefWindowProcA;
  c.hInstance = GetModuleHandleA(nullptr);
  c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  c.lpszClassName = name;
  // A class that is already registered counts as success, so registering twice in one process does
  // not stop the start.
  return RegisterClassA(&c) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Fails with a report; the report of a fatal error does not return.
BOOL Fail(DWORD code, bool withLogPath) {
  // The log path is formed only in step 19, so the code-page and timer-period failures, which ask
  // for it earlier, are reported without a second text. The FALSE answer lets a step write "return
  // Fail(...)".
  const std::string& logPath = ZELApp().logPath;
  ZELCCError(nullptr, code, withLogPath && !logPath.empty() ? logPath.c_str() : nullptr, TRUE);
  return FALSE;
}

// When a parent process ends, the system gives its children a new parent, so a changed getppid
// value means the process that started this one has gone.
bool ParentAlive(pid_t parentAtStart) {
  return getppid() == parentAtStart;
}

// Adapts ZELCCError to the host-hook table, so errors raised through the hooks get the same box
// and the same exit rules.
BOOL ReportHook(const char* description, DWORD code, const char* secondText, BOOL fatal) {
  return ZELCCError(description, code, secondText, fatal);
}

// The windows this thread still has when the program stops (the loader's and the application's
// containers with their pages) are destroyed before their classes go, as the system does when a
// thread ends: only their procedures free what they hold. The hidden main window goes last.
void DestroyThreadWindows(HWND mainWindow) {
  // The handles are collected first and destroyed afterwards, because destroying windows during
  // the enumeration would change the list being walked.
  std::vector<HWND> open;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&open));
  for (HWND window : open) {
    // Destroying one window also destroys its children and the windows it owns, so a handle
    // collected earlier may already be dead when its turn comes.
    if (window != mainWindow && IsWindow(window)) DestroyWindow(window);
  }
  if (mainWindow && IsWindow(mainWindow)) DestroyWindow(mainWindow);
}

}  // namespace

ZELApplicationRecord& ZELApp() {
  // Created on first use and never deleted, so no static destructor removes it while late exit
  // code or a thread such as the parent monitor still reads it. What it holds is released
  // explicitly by ZELCCDestroyGlobals.
  static ZELApplicationRecord* record = new ZELApplicationRecord();
  return *record;
}

void ZELSetStartupServices(const ZELStartupServices* services) {
  // The table is copied, so the caller's structure need not outlive the call. Passing null puts
  // back the empty table.
  g_services = services ? *services : ZELStartupServices{};
}

const ZELStartupServices& ZELGetStartupServices() { return g_services; }

double ZELSecondsSinceStart() {
  // The profiler's stopwatch takes over once step 12 has created it; until then the tick count
  // serves.
  if (ZELApp().profiler.IsSet()) return StopwatchStep(&ZELApp().profiler->watch, FALSE);
  // The subtraction is done in 32-bit unsigned arithmetic, so it stays right when the tick counter
  // wraps: a start at 0xFFFFFF00 and a present tick of 0x100 give 512 ms, or 0.512 seconds.
  return static_cast<double>(GetTickCount() - g_startTick.load()) / 1000.0;
}

BOOL IsWindowsXPOrLater() {
  return VersionAtLeast(5, 1);
}
BOOL IsWindowsVistaOrLater() {
  return VersionAtLeast(6, 0);
}
BOOL IsWindows7OrLater() {
  return VersionAtLeast(6, 1);
}
BOOL IsWindows8OrLater() {
  return VersionAtLeast(6, 2);
}

BOOL LoadOptionalApis() {
  size_t count = 0;
  OptionalApiEntry* table = OptionalApis(&count);
  for (size_t i = 0; i < count; ++i) {
    OptionalApiEntry& api = table[i];
    if (!api.name) continue;  // a library that is only loaded
    // Stops at the first required entry without a function. An optional entry without one passes
    // and is stored as null, so its callers have to test what OptionalApi returns.
    if (!api.address && api.required) return FALSE;
    api.loaded = api.address;
  }
  return TRUE;
}

void FreeOptionalApis() {
  size_t count = 0;
  OptionalApiEntry* table = OptionalApis(&count);
  for (size_t i = 0; i < count; ++i) table[i].loaded = nullptr;
}

void* OptionalApi(const char* name) {
  size_t count = 0;
  OptionalApiEntry* table = OptionalApis(&count);
  for (size_t i = 0; i < count; ++i) {
    // An unknown name, a null name and an entry without a function all end in null; the caller
    // cannot tell them apart.
    if (table[i].name && name && strcmp(table[i].name, name) == 0) return table[i].loaded;
  }
  return nullptr;
}

void FormatVersionBanner(char* buffer, size_t size) {
  // The structure is zeroed and the query's result is not tested, so a failed query prints zeros
  // and an empty service-pack text. snprintf cuts the banner to the given size.
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  snprintf(buffer, size, "ZELCC Version: %u.%u.%u - ZEL Version: %u.%u - Windows version: %d.%d.%d.%d (%s) - Code Page: %d",
           4u, 0u, 10u, 2u, 5u, static_cast<int>(v.dwMajorVersion), static_cast<int>(v.dwMinorVersion),
           static_cast<int>(v.dwBuildNumber), static_cast<int>(v.dwPlatformId), v.szCSDVersion,
           static_cast<int>(GetACP()));
}

// Hashes the tick count and then the process identity in one running value, adds the process id
// and seeds rand with the result. The identity must be set first, which is why InitProcessIdentity
// calls this last.
DWORD SeedRandomGenerator() {
  const std::string tick = std::to_string(GetTickCount());
  const std::string& identity = ZELApp().processIdentity;
  uint32_t h = 0;
  for (const std::string* text : {&tick, &identity}) {
    // Each character is sign-extended, added, multiplied by 31 and increased by 1, modulo 2^32.
    // Starting from 0, "12" gives (0 + 49) * 31 + 1 = 1520, then (1520 + 50) * 31 + 1 = 48671.
    for (char c : *text) h = (h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)))) * 31u + 1u;
  }
  uint32_t value = static_cast<uint32_t>(GetCurrentProcessId()) + h * 31u + 1u;
  srand(value);
  // The limit is read again from the changing value on each pass, so the number of passes is not
  // fixed. It is zero for values below 65536 and cannot exceed 65535, as value >> 16 has 16 bits.
  // Once a pass has run, the returned number is no longer the seed given to srand.
  for (uint32_t i = 0; i < (value >> 16); ++i) value = static_cast<uint32_t>(rand()) * static_cast<uint32_t>(rand());
  return value;
}

void InitProcessIdentity() {
  char user[257] = "";
  // USERNAME is tried first, then USER; with neither set the name part of the identity stays
  // empty.
  if (!GetEnvironmentVariableA("USERNAME", user, sizeof user)) GetEnvironmentVariableA("USER", user, sizeof user);
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  char version[192];
  snprintf(version, sizeof version, "%d.%d.%d.%d.%s", static_cast<int>(v.dwMajorVersion),
           static_cast<int>(v.dwMinorVersion), static_cast<int>(v.dwBuildNumber), static_cast<int>(v.dwPlatformId),
           v.szCSDVersion);
  char identity[640];
  snprintf(identity, sizeof identity, "localhost://%s:%d@ZELCC.%s/%s", user, static_cast<int>(GetCurrentProcessId()),
           kZELCCGuidBraced, version);
  ZELApp().processIdentity = identity;
  SeedRandomGenerator();
}

std::string ZELParentInstanceId(const std::string& instanceId, bool* setup) {
  if (setup) *setup = false;
  const size_t open = instanceId.find(".ZEL{");
  const size_t close = open == std::string::npos ? std::string::npos : instanceId.find("}.", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  // The whole rest of the id, from the dot after the brace, has to equal ".setup" in any letter
  // case. A setup instance answers an empty parent id, and the flag lets the caller tell this from
  // an id without a parent.
  if (strcasecmp(instanceId.c_str() + close + 1, ".setup") == 0) {
    if (setup) *setup = true;
    return {};
  }
  // Keeps both the leading dot and the closing brace. In "a.ZEL{1}.b" open is 1 and close is 7, so
  // seven characters from position 1 are taken: ".ZEL{1}".
  return instanceId.substr(open, close + 1 - open);
}

std::string ZELCCErrorText(const char* description, DWORD code, const char* secondText) {
  char head[64];
  // Only the low 16 bits are shown: 0x80000014 appears as ZELCC.0014. The literal is split after
  // \xF3 because a hexadecimal escape takes in every hex digit that follows, and the "d" of the
  // next letters is one.
  snprintf(head, sizeof head, "C\xF3" "digo: ZELCC.%04X\r\n", static_cast<unsigned>(code & 0xFFFF));
  std::string text = head;
  if (description && *description) text += std::string("\r\nDescri\xE7\xE3o: ") + description;
  if (secondText && *secondText) text += std::string("\r\nURL: ") + secondText;
  text +=
      "\r\nSe este erro persistir, consulte seu servi\xE7o de suporte t\xE9" "cnico ou tente reinstalar a "
      "aplica\xE7\xE3o.";
  return text;
}

BOOL ZELCCError(const char* description, DWORD code, const char* secondText, BOOL fatal) {
  ZELTrace("ZELCCError: Description: \"%s\", Code: %08X", description ? description : "", static_cast<unsigned>(code));
  const std::string text = ZELCCErrorText(description, code, secondText);
  const std::string shown = ExpandMacrosText(text);
  std::string caption = "%applicationname% - Erro durante execu\xE7\xE3o...";
  // Before the application's definitions are read it has no name of its own: the program's stands in.
  char* name = MacroGetValue("%applicationname%");
  // The placeholder is replaced here, before the general expansion, so the caption does not depend
  // on the macro being defined.
  if (!name || !*name) StringReplaceAll(caption, "%applicationname%", ZELApp().executableBaseName);
  HeapFreeExt(name);
  caption = ExpandMacrosText(caption);
  const UINT style = MB_SYSTEMMODAL | MB_ICONHAND | (fatal ? MB_OK : MB_OKCANCEL);
  const int answer = MessageBoxA(nullptr, shown.c_str(), caption.c_str(), style);
  // A fatal report has only an OK button and ends the process whatever the answer; otherwise OK
  // goes on and Cancel ends it. An exit code that is already set is kept; if it is 0 it becomes
  // the low 16 bits of the code, so 0x80000006 ends with 6.
  if (fatal || answer != IDOK) {
    // A start that failed must not look like a success to whoever started the program.
    if (ZELGetExitCode() == 0) ZELSetExitCode(code & 0xFFFF);
    ZELCCExitProcess();
  }
  return TRUE;
}

DWORD WINAPI MonitorMainProcess(void*) {
  // Both values are taken once when the thread starts. The parent id must therefore be in the
  // record before the thread is created, and the parent process is the one found at that moment.
  const std::string parent = ZELApp().parentId;
  const std::string pipe = "\\\\.\\pipe\\" + parent;
  const pid_t parentProcess = getppid();
  for (;;) {
    Sleep(1000);
    // The pipe is only probed: it is opened once a second and closed straight away, so the
    // parent's server is not kept occupied.
    HANDLE h = CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A pipe that is busy serving someone else is alive too.
    const bool alive = h != INVALID_HANDLE_VALUE || GetLastError() == ERROR_PIPE_BUSY;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Both signs of life are needed. If either the pipe or the parent process is gone, the process
    // ends; the loop has no other way out.
    if (alive && ParentAlive(parentProcess)) continue;
    ZELTrace("MonitorMainProcess: Finalizing current process. \"%s\" is not alive anymore", parent.c_str());
    ZELCCExitProcess();
  }
}

// The order of the steps matters: paths come before the names built from them, the arguments
// before the files they name, the main window before the steps that report to it. A step that
// returns early undoes nothing itself; when ZELCCMain is the caller, ZELCCUnregisterWindowClasses
// follows, so that function must cope with a half-finished start.
BOOL ZELCCInitialize(const char* commandLine) {
  ZELApplicationRecord& app = ZELApp();
  SetZELTraceSink(ZELTraceLine);
  // 1. OLE.
  OleInitialize(nullptr);
  // 2. The optional system functions.
  if (!LoadOptionalApis()) return Fail(ZELCC_E_OPTIONALAPIS, false);
  // 3. The command line, untouched and as the working argument text.
  app.commandLine = commandLine ? commandLine : "";
  {
    // The trimming is done in place on a copy, which leaves app.commandLine intact for the second
    // instance-id lookup in step 25. Assigning from c_str() ends the working text at the first
    // NUL.
    std::string text = app.commandLine;
    text.push_back('\0');
    StrTrim(text.data());
    app.argumentText = text.c_str();
  }
  // 4. Priorities (normal); the heap's termination on corruption has no setting here.
  SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  // 5. GDI+.
  GdiplusStartupInput gdiplus;
  // The result is not tested, so start-up goes on without GDI+. ZELCCDestroyGlobals shuts it down
  // only when the token is not 0.
  GdiplusStartup(&app.gdiplusToken, &gdiplus, nullptr);
  // 6. The ANSI code page.
  CPINFO codePage{};
  // Accepts code pages of one or two bytes a character, such as 1252 or 932. UTF-8 as the ANSI
  // code page has a MaxCharSize of 4 and stops the start.
  if (!GetCPInfo(GetACP(), &codePage) || codePage.MaxCharSize > 2) return Fail(ZELCC_E_CODEPAGE, true);
  // 7. The string cache.
  SetOaNoCache();
  // 8. The timer period.
  if (timeBeginPeriod(1) != TIMERR_NOERROR) return Fail(ZELCC_E_TIMERPERIOD, true);
  // 9. Start time, module paths, the root "zelcc".
  app.startTime = time(nullptr);
  app.startTick = GetTickCount();
  g_startTick = app.startTick;
  {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, sizeof path);
    // The program's own path in the system's form (with its drive), so that paths made from its
    // folder count as local ones.
    const std::string full = IsAbsolute(path) && path[1] != ':' && path[1] != '\\'
                                 ? platform::SystemPath(platform::HostPath(path))
                                 : std::string(path);
    // From "C:\Apps\Tool.bin" come the name "tool.bin", the base name "tool", the folder "c:\apps"
    // and the path "c:\apps\tool.bin". The base name later gives the default definitions and log
    // file names.
    const size_t slash = full.find_last_of("\\/");
    app.executableName = Lower(slash == std::string::npos ? full : full.substr(slash + 1));
    const size_t dot = app.executableName.rfind('.');
    app.executableBaseName = dot == std::string::npos ? app.executableName : app.executableName.substr(0, dot);
    std::string folder = slash == std::string::npos ? std::string() : full.substr(0, slash);
    for (char& c : folder) c = c == '/' ? '\\' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
    app.executableFolder = folder;
    if (g_services.mountRoot) g_services.mountRoot(app.executableFolder.c_str(), "zelcc");
    app.executablePath = app.executableFolder + "\\" + app.executableName;
  }
  // 10. The temporary folder.
  {
    char temp[MAX_PATH] = "";
    if (!GetTempPathA(sizeof temp, temp)) {
      ZELTrace("GetWindowsTempPath: [FAILED] - ErrorCode: %d", static_cast<int>(GetLastError()));
    } else {
      app.tempFolder = temp;
      // Trailing separators are removed so that a file name can be appended with one separator. A
      // failed query leaves the folder empty, and start-up goes on.
      while (!app.tempFolder.empty() && (app.tempFolder.back() == '\\' || app.tempFolder.back() == '/'))
        app.tempFolder.pop_back();
      if (!app.tempFolder.empty()) CreateDirectoryA(app.tempFolder.c_str(), nullptr);
    }
  }
  // 11. The signature record.
  if (g_services.clearSignature) g_services.clearSignature();
  // 12. The profiler "ZELCC", named for page script, and the executable's icons. The program file
  // carries no ".exe" here, so its icons are taken from its resources directly.
  app.profiler.InitNew("ZELCC");
  if (g_services.registerProfiler) {
    char name[64];
    // The process id is written as eight hex digits: process 4660 gives
    // "ZELCC.PROFILER.00001234.ZELCC".
    snprintf(name, sizeof name, "ZELCC.%s.%08X.%s", "PROFILER", static_cast<unsigned>(GetCurrentProcessId()), "ZELCC");
    app.profilerHandle = g_services.registerProfiler(app.profiler, name);
  }
  {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, sizeof path);
    // Large and small icons are fetched separately. When the program has none, the handles stay
    // null and the clean-up skips them.
    ExtractIconExA(path, 0, &app.largeIcon, nullptr, 1);
    ExtractIconExA(path, 0, nullptr, &app.smallIcon, 1);
  }
  // 13. The system macros.
  DefineMacro("!%zelccversion%", "4.0.10");
  DefineMacro("!%zelccversionname%", "RELEASE");
  DefineMacro("!%zelccclassid%", kZELCCGuid);
  DefineMacro("!%zelversion%", "2.5.0");
  DefineMacro("!%zelversionname%", "RELEASE");
  // The path and name macros need the values of step 9, and they are defined before step 15 so
  // that they exist when the definitions are read.
  DefineMacro("!%zelccpath%", app.executableFolder.c_str());
  DefineMacro("!%zelccname%", app.executableName.c_str());
  if (g_services.defineFontMacros) g_services.defineFontMacros();
  // 14. id, restart, log, def.
  app.idArgument = TakeArgument(&app, "id");
  app.restart = strcasecmp(TakeArgument(&app, "restart").c_str(), "true") == 0;
  app.logArgument = TakeArgument(&app, "log");
  // The argument only turns logging on. Its absence leaves the flag as it is, and readDefinitions
  // may still change it before step 19.
  if (!app.logArgument.empty()) app.logEnabled = TRUE;
  app.defArgument = TakeArgument(&app, "def");
  // 15. The definitions file.
  app.definitionsPath = !app.defArgument.empty() ? app.defArgument : app.executableBaseName + ".def";
  if (g_services.readDefinitions) g_services.readDefinitions(&app);
  // 16. The option words.
  app.optArgument = TakeArgument(&app, "opt");
  if (ContainsWord(app.optArgument, "naked")) app.naked = TRUE;
  if (ContainsWord(app.optArgument, "noloader")) app.loaderEnabled = FALSE;
  // 17. The package keys.
  if (app.definitions) {
    char password[65] = "", internalKey[65] = "", manifest[261] = "";
    DictionaryGetString(app.definitions, "package", "password", password, sizeof password, "");
    DictionaryGetString(app.definitions, "package", "internal key", internalKey, sizeof internalKey, "");
    DictionaryGetBool(app.definitions, "package", "compress", &app.packageCompress, FALSE);
    DictionaryGetBool(app.definitions, "package", "encrypt", &app.packageEncrypt, FALSE);
    DictionaryGetString(app.definitions, "package", "manifest", manifest, sizeof manifest, "");
    app.packageManifest = manifest;
    if (password[0] || internalKey[0]) {
      struct stat st {};
      // The mask 077 covers the group and other permission bits: mode 0640 leaves 040 and is
      // traced, mode 0600 leaves 0. This is a warning only; start-up goes on either way.
      if (stat(platform::HostPath(app.definitionsPath.c_str()).c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        ZELTrace("!ZELCCInitialize: The definitions file \"%s\" holds package keys and other users can read it",
                 app.definitionsPath.c_str());
    }
    // The service must copy what it needs before it returns, because both buffers are wiped next.
    // explicit_bzero is used since the compiler may drop a plain memset on locals that are not
    // read again.
    if (g_services.setPackageKeys) g_services.setPackageKeys(password, internalKey);
    explicit_bzero(password, sizeof password);
    explicit_bzero(internalKey, sizeof internalKey);
  }
  // 18. The version banner.
  {
    char banner[512];
    FormatVersionBanner(banner, sizeof banner);
    app.versionBanner = "ZELCC Location: \"" + Lower(app.executablePath) + "\"\n" + banner + "\n";
    LogSetVersionBanner(app.versionBanner.c_str());
  }
  // 19. The log.
  if (app.logEnabled) {
    std::string name = !app.logArgument.empty() ? app.logArgument : app.executableBaseName + ".log";
    if (!IsAbsolute(name)) name = app.executableFolder + "\\" + name;
    // Stored before the file is opened, so that the report of a failed open can show the path.
    app.logPath = name;
    if (LogOpen(ZELLog(), name.c_str(), TRUE)) {
      LogFlushPending(ZELLog());
    } else if (!app.ignoreLogErrors) {
      return Fail(ZELCC_E_LOGFILE, true);
    }
  }
  // 20. The virtual-file-system temporary root.
  if (g_services.setVirtualRoot) {
    char root[64];
    snprintf(root, sizeof root, "C:\\ZELCVFS\\PID.%X", static_cast<unsigned>(GetCurrentProcessId()));
    g_services.setVirtualRoot(root);
  }
  // 21. The signature.
  if (g_services.checkSignature && !g_services.checkSignature(&app)) return Fail(ZELCC_E_SIGNATURE, false);
  // 22. The loader.
  if (g_services.adjustLoader) g_services.adjustLoader(&app);
  // 23. The log size limit.
  {
    const BOOL isSigned = g_services.isSigned ? g_services.isSigned() : FALSE;
    // 0x1400000 is 20 MiB (20971520 bytes); 0xFFFFFFFF means no limit. A "max size" entry replaces
    // either default, and its text is read as a decimal number of bytes.
    app.logSizeLimit = isSigned ? 0x1400000 : 0xFFFFFFFF;
    BOOL found = FALSE;
    const char* value = app.definitions ? DictionaryGetValue(app.definitions, "log", "max size", nullptr, &found) : nullptr;
    if (found && value) app.logSizeLimit = static_cast<DWORD>(strtoul(value, nullptr, 10));
    LogSetSizeLimit(app.logSizeLimit);
    if (app.logSizeLimit == 0xFFFFFFFF)
      ZELTrace("Log Size Limit: INFINITE");
    else
      ZELTrace("Log Size Limit: %d Bytes", static_cast<int>(app.logSizeLimit));
  }
  // 24. Process identity and the random seed.
  InitProcessIdentity();
  // 25. The instance id: the argument text, else the real command line, else the default id.
  app.instanceId = TakeArgument(&app, "ipcid");
  if (app.instanceId.empty()) {
    std::string untouched = app.commandLine;
    // The lookup gets a padded copy, so the stored command line stays as the process received it.
    untouched.resize(untouched.size() + 10, '\0');
    std::string value;
    GetCommandLineArgument(untouched.data(), "ipcid", &value);
    app.instanceId = value.substr(0, 260);
  }
  if (app.instanceId.empty()) app.instanceId = app.defaultInstanceId;
  // 26. The timer thread.
  if (!StartTimerThread()) return FALSE;
  // 27. The voice-engine wrapper.
  if (g_services.startVoiceEngine) g_services.startVoiceEngine();
  // 28. Common controls.
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0xFF};
  if (!InitCommonControlsEx(&controls)) return Fail(ZELCC_E_COMMONCONTROLS, false);
  // 29. The browser's version.
  if (g_services.checkBrowserVersion && !g_services.checkBrowserVersion()) return Fail(ZELCC_E_BROWSERVERSION, false);
  // 30. The window classes.
  const UINT style = CS_DBLCLKS | CS_PARENTDC;
  if (!RegisterClassWith(kDummyClass, nullptr, CS_DBLCLKS)) return Fail(ZELCC_E_DUMMYCLASS, false);
  // The chain stops at the first class that fails, and all four share one error code.
  if (!RegisterClassWith(kControlClass, g_services.controlWindowProc, style) ||
      !RegisterClassWith(kContainerClass, g_services.containerWindowProc, style) ||
      !RegisterClassWith(kMenuClass, g_services.menuWindowProc, style) ||
      !RegisterClassWith(kMessageBoxClass, g_services.messageBoxWindowProc, style))
    return Fail(ZELCC_E_WINDOWCLASS, false);
  if (!ZELCCRegisterMainWindowClass()) return Fail(ZELCC_E_MAINCLASS, false);
  // 31. The hidden main window.
  app.mainWindow = ZELCCCreateMainWindow();
  // The device notifications and the pipe server below are both tied to this window, so it has to
  // exist before either is started.
  if (!app.mainWindow) return Fail(ZELCC_E_MAINWINDOW, false);
  // 32. Winsock.
  WSADATA winsock{};
  if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return Fail(ZELCC_E_WINSOCK, false);
  // 33. Device notifications.
  {
    // 32 bytes is the size of the ANSI device-interface filter: 12 bytes of header, a 16-byte
    // class GUID and a one-character name, padded to a multiple of 4. The GUID can stay zero
    // because the flag for all interface classes makes the system ignore it.
    BYTE filter[32] = {};
    auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(filter);
    header->dbch_size = sizeof filter;
    header->dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    app.deviceNotification = RegisterDeviceNotificationA(app.mainWindow, filter,
                                                         DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    if (!app.deviceNotification) return Fail(ZELCC_E_DEVICENOTIFY, false);
  }
  // 34. The global interface table.
  if (!GITInitialize()) return Fail(ZELCC_E_WINDOWCLASS, false);
  // 35. The pipe server and, for a child instance, the parent monitor.
  if (!app.instanceId.empty()) {
    app.pipeServer = PipeServerStart(app.mainWindow, app.instanceId.c_str());
    if (!app.pipeServer.IsSet()) return Fail(ZELCC_E_PIPESERVER, false);
    bool setup = false;
    app.parentId = ZELParentInstanceId(app.instanceId, &setup);
    if (setup) {
      ZELTrace("MonitorMainProcess: Setup \"%s\" must not monitor its associated process id.", app.instanceId.c_str());
    } else if (!app.parentId.empty()) {
      // Closing the handle does not stop the thread, which runs until the process ends. If it
      // cannot be created, the child simply runs without the monitor.
      HANDLE monitor = CreateThread(nullptr, 0, MonitorMainProcess, nullptr, 0, nullptr);
      if (monitor) CloseHandle(monitor);
    }
  }
  return TRUE;
}

int ZELCCMain(const char* commandLine) {
  // The present hooks are read first and only the error report is replaced, so the other entries
  // stay. This is done before start-up so that errors raised during it already reach ZELCCError.
  ZELHostHooks hooks = ZELGetHostHooks();
  hooks.reportError = ReportHook;
  ZELSetHostHooks(&hooks);
  if (ZELCCInitialize(commandLine)) {
    if (g_services.initializeBrowser && !g_services.initializeBrowser()) Fail(ZELCC_E_DUMMYCLASS, false);
    HWND main = ZELApp().mainWindow;
    // Posted rather than sent, so the command waits in the queue until the message loop below
    // takes it out.
    PostMessageA(main, WM_COMMAND, kFocusCommandId, reinterpret_cast<LPARAM>(GetFocus()));
    ZELRunMessageLoop(main, nullptr);
    if (g_services.closeBrowser) g_services.closeBrowser();
  }
  ZELCCUnregisterWindowClasses();
  return static_cast<int>(ZELGetExitCode());
}

void ZELCCUnregisterWindowClasses() {
  ZELApplicationRecord& app = ZELApp();
  ZELSetApplicationState(4);
  // Windows go before their classes, because a class cannot be unregistered while a window of it
  // exists.
  DestroyThreadWindows(app.mainWindow);
  HINSTANCE instance = GetModuleHandleA(nullptr);
  for (const char* name : {kControlClass, kContainerClass, kMenuClass, kMessageBoxClass, kMainClass})
    UnregisterClassA(name, instance);
  DestroyWindowExt(ZELGetStatisticsWindow(), FALSE);
  // The pipe server and the device notification are tested first because a start that stopped
  // early may have neither.
  if (app.pipeServer.IsSet()) {
    PipeServerStop(app.pipeServer.get());
    app.pipeServer.Release();
  }
  if (app.deviceNotification) {
    UnregisterDeviceNotification(app.deviceNotification);
    app.deviceNotification = nullptr;
  }
  WSACleanup();
  FreeOptionalApis();
  StopTimerThread(2000);
  // Must be given the same period as the timeBeginPeriod call in step 8, since the system matches
  // the two.
  timeEndPeriod(1);
  GITUninitialize();
  OleUninitialize();
}

void ZELCCDestroyGlobals() {
  ZELApplicationRecord& app = ZELApp();
  ZELSetApplicationState(0x80000000);
  // The log is closed before the rest is released, so the releases below run with no open log.
  LogClose(ZELLog());
  if (app.gdiplusToken) {
    GdiplusShutdown(app.gdiplusToken);
    app.gdiplusToken = 0;
  }
  // This pointer and the ones below are set to null once released, so the record holds no stale
  // handles and a second pass skips them.
  if (app.definitions) {
    LLRefFree(app.definitions);
    app.definitions = nullptr;
  }
  if (app.profilerHandle) {
    app.profilerHandle->Release();
    app.profilerHandle = nullptr;
  }
  app.profiler.Release();
  // The loop runs over the addresses of the two fields, so the handles are cleared in the record
  // itself and not in copies.
  for (HICON* icon : {&app.largeIcon, &app.smallIcon}) {
    if (*icon) DestroyIcon(*icon);
    *icon = nullptr;
  }
}
