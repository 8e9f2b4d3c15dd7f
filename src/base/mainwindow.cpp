/*
 * Runs the process's hidden window and turns what reaches it into script events, log writes or
 * calls to installed hooks. The window procedure tests the private message ids first, then
 * switches on the system messages, and hands most of what it leaves to Default. Hooks, flags and
 * the statistics window handle sit in atomics, while the network address cache has its own mutex.
 * The set-up hook and the recycle interval must be set before the window is created, because the
 * timer and the hook call are decided once, in WM_CREATE.
 */
#include "base/mainwindow.h"

#include <platform/clock.h>
#include <platform/gdi.h>
#include <platform/process.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "base/appbar.h"
#include "base/appstate.h"
#include "base/helpers.h"
#include "base/hosthooks.h"
#include "base/instance.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/pipechannel.h"
#include "base/timers.h"

namespace {

constexpr char kMainClass[] = "ZELCC Main Window";

std::atomic<LONG> g_recycleInterval{-1};
std::atomic<BOOL> g_signed{FALSE};
std::atomic<HWND> g_statisticsWindow{nullptr};
std::atomic<ZELStatisticsProvider> g_statisticsProvider{nullptr};
std::atomic<void (*)(HWND)> g_mainSetUp{nullptr};
std::atomic<ZELNotificationAreaRouter> g_notificationAreaRouter{nullptr};
std::atomic<WNDPROC> g_topWindowProc{nullptr};
// Taken during static initialisation, so the running time in the statistics counts from about
// process start.
const time_t g_startTime = time(nullptr);

// The hook is read again for each message, so a procedure installed after the window exists takes
// over from the next message on.
LRESULT Default(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (WNDPROC top = g_topWindowProc.load()) return top(window, message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

// The values reach the script as unsigned numbers in the order of the braces. The array belongs to
// this function and is destroyed once ZELDeliverEvent returns.
void DeliverValues(const char* event, std::initializer_list<DWORD> values, DWORD flags) {
  JSARRAY arguments;
  JSArrayInit(&arguments);
  for (DWORD value : values) JSArrayPushUInt(&arguments, value);
  ZELDeliverEvent(ZELGetMainContainerWindow(), event, &arguments, nullptr, flags);
  JSArrayDestroy(&arguments);
}

// The first script argument tells the shape of the rest: 0 is followed by the interface name, 1 by
// the volume's unit mask and flags. In the mask bit 0 is drive A, so 0x8 means D. Other device
// events and other device types deliver nothing.
void OnDeviceChange(WPARAM wParam, LPARAM lParam) {
  if (wParam != DBT_DEVICEARRIVAL && wParam != DBT_DEVICEREMOVECOMPLETE) return;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
  if (!header) return;
  const char* event = wParam == DBT_DEVICEARRIVAL ? "ZELOnDeviceInsert" : "ZELOnDeviceRemove";
  JSARRAY arguments;
  JSArrayInit(&arguments);
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
    JSArrayPushUInt(&arguments, 0);
    JSArrayPushString(&arguments, reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header)->dbcc_name);
  } else if (header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
    const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(header);
    JSArrayPushUInt(&arguments, 1);
    JSArrayPushUInt(&arguments, volume->dbcv_unitmask);
    JSArrayPushUInt(&arguments, volume->dbcv_flags);
  } else {
    // The array is already initialised here, so this early way out has to release it as well.
    JSArrayDestroy(&arguments);
    return;
  }
  ZELDeliverEvent(ZELGetMainContainerWindow(), event, &arguments, nullptr, 0x101);
  JSArrayDestroy(&arguments);
}

void CALLBACK StatisticsTimerProc(HWND window, UINT, UINT_PTR, DWORD) {
  HWND statistics = g_statisticsWindow.load();
  // The signed flag can be set while the statistics show; the next tick then stops the timer but
  // leaves the window open.
  if (!g_signed && statistics && IsWindow(statistics)) {
    ZELPostStatistics(statistics);
    return;
  }
  // The statistics went (closed on their own): nothing to tick for.
  KillTimer(window, kZELStatisticsTimer);
}

// The statistics window, and the timer that feeds it while it shows.
void ToggleStatisticsWindow(HWND window) {
  // A stored handle whose window is already gone counts as closed, so the toggle opens a new
  // window instead of needing a second key press.
  if (HWND statistics = g_statisticsWindow.load(); statistics && IsWindow(statistics)) {
    SendMessageA(statistics, WM_CLOSE, 0, 0);
    g_statisticsWindow = nullptr;
    KillTimer(window, kZELStatisticsTimer);
    return;
  }
  const ZELHostHooks hooks = ZELGetHostHooks();
  g_statisticsWindow = hooks.createStatisticsWindow ? hooks.createStatisticsWindow(window) : nullptr;
  // Ticks come every 100 ms and DispatchMessage calls StatisticsTimerProc directly, so they bypass
  // the WM_TIMER case of the window procedure.
  if (g_statisticsWindow.load()) SetTimer(window, kZELStatisticsTimer, 100, StatisticsTimerProc);
}

const char* Enabled(BOOL flag) {
  return flag ? "ENABLED" : "DISABLED";
}

std::string Grouped(double value) {
  char text[64] = "";
  FormatGroupedNumber(value, text);
  return text;
}

}  // namespace

// Null clears both hooks. A new setUp matters only to a window created afterwards.
void ZELSetMainWindowHooks(const ZELMainWindowHooks* hooks) {
  g_mainSetUp = hooks ? hooks->setUp : nullptr;
  g_topWindowProc = hooks ? hooks->topWindowProc : nullptr;
}

// Does not touch a timer that is already armed: the value is read when the window is created and
// when the statistics show the recycle state.
void ZELSetRecycleInterval(LONG milliseconds) {
  g_recycleInterval = milliseconds;
}

LONG ZELGetRecycleInterval() {
  return g_recycleInterval.load();
}

namespace {

std::mutex g_networkCacheLock;
// Callers must hold g_networkCacheLock. The vector is deliberately left allocated, so code that
// runs during static destruction can still use it.
std::vector<std::string>& NetworkCache() {
  static auto* cache = new std::vector<std::string>;
  return *cache;
}

}  // namespace

void ZELNetworkMonitorCacheSet(const std::vector<std::string>& addresses) {
  std::lock_guard<std::mutex> hold(g_networkCacheLock);
  NetworkCache() = addresses;
}

// The result is copied before the lock is released, so the caller may keep it while another thread
// replaces or clears the cache.
std::vector<std::string> ZELNetworkMonitorCacheGet() {
  std::lock_guard<std::mutex> hold(g_networkCacheLock);
  return NetworkCache();
}

void ClearNetworkMonitorCache() {
  std::lock_guard<std::mutex> hold(g_networkCacheLock);
  NetworkCache().clear();
}

void ZELSetNotificationAreaRouter(ZELNotificationAreaRouter router) {
  g_notificationAreaRouter = router;
}

void ZELSetMainWindowSigned(BOOL isSigned) {
  g_signed = isSigned;
}

void ZELSetStatisticsProvider(ZELStatisticsProvider provider) {
  g_statisticsProvider = provider;
}

HWND ZELGetStatisticsWindow() {
  return g_statisticsWindow.load();
}

int ZELPostStatistics(HWND window) {
  // Zeroed first, so without a provider the counters are shown as 0.
  ZELStatisticsCounters c{};
  if (ZELStatisticsProvider provider = g_statisticsProvider.load()) provider(&c);
  struct tm start {};
  localtime_r(&g_startTime, &start);
  char running[128] = "";
  DurationText(static_cast<DWORD>(time(nullptr) - g_startTime), running);
  char path[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, path, sizeof path);
  // tolower is undefined for negative values other than EOF, and a path byte such as 0xE9 is
  // negative where char is signed, hence the cast to unsigned char.
  for (char* p = path; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  const BOOL recycle = ZELGetRecycleInterval() > 0;
  int posted = 0;
  // tm_mon counts from 0 and tm_year from 1900: March 2024 is held as 2 and 124 and printed as 03
  // and 2024.
  posted += PostThrottledUserMessage(0, nullptr, window, 0, "!%s - [STARTED] %02d/%02d/%04d - %02d:%02d:%02d - %s running...\r\n",
                                     "RELEASE", start.tm_mday, start.tm_mon + 1, start.tm_year + 1900, start.tm_hour,
                                     start.tm_min, start.tm_sec, running);
  posted += PostThrottledUserMessage(0, nullptr, window, 10, "!ZELCC Location: \"%s\"", path);
  posted += PostThrottledUserMessage(0, nullptr, window, 20, "!%s", LogGetVersionBanner().c_str());
  // The temporary strings from Grouped live until the end of the full statement, so their c_str
  // pointers stay valid during the call. PagefileUsage is the process's commit charge.
  posted += PostThrottledUserMessage(0, nullptr, window, 30,
                                     "Memory: Process Working Set: %s - Process Virtual Memory: %s - Recycle: %s",
                                     Grouped(static_cast<double>(memory.WorkingSetSize)).c_str(),
                                     Grouped(static_cast<double>(memory.PagefileUsage)).c_str(), Enabled(recycle));
  posted += PostThrottledUserMessage(0, nullptr, window, -60, "ZELSPOBJ: DISABLED");
  posted += PostThrottledUserMessage(100, nullptr, window, -60, "IBW: %d", c.topWindows);
  posted += PostThrottledUserMessage(200, nullptr, window, -60, "IBC: %d", c.containers);
  posted += PostThrottledUserMessage(300, nullptr, window, -60, "HDC Files: %d", c.scriptFiles);
  posted += PostThrottledUserMessage(400, nullptr, window, -60, "IBS Classes: %d", c.scriptClasses);
  posted += PostThrottledUserMessage(500, nullptr, window, -60, "IBS Extensions: %d", c.classExtensions);
  posted += PostThrottledUserMessage(0, nullptr, window, -50, "PlaySound: %d", c.playSound);
  posted += PostThrottledUserMessage(0, nullptr, window, -40, "ZELInvokeInterface: %d", c.invokeInterface);
  posted += PostThrottledUserMessage(
      0, nullptr, window, -30,
      "SIP - Transactions( Allocated: %d, Registers: %d, Pushed: %d ), Sockets( %d ), Dialogs( Allocated: %d, Pushed: "
      "%d ), Subscriptions( Handles: %d, Pending: %d ), ZEL( SIP Objects: %d, JS Refs: %d ), VE( Initialized: %d )",
      c.sipTransactions, c.sipRegisters, c.sipPushed, c.sipSockets, c.sipDialogs, c.sipDialogsPushed,
      c.sipSubscriptionHandles, c.sipSubscriptionsPending, c.sipObjects, c.sipScriptRefs, c.voiceEngineInitialized);
  posted += PostThrottledUserMessage(
      0, nullptr, window, -20,
      "SIP - Connections( Send: %s, Receive: %s, DNS Resolver: %s, Count: %d, Default Weak Id: %d ), Presence( "
      "Subscribed: %d )",
      Enabled(c.sipSend), Enabled(c.sipReceive), Enabled(c.sipResolver), c.sipConnections, c.sipDefaultWeakId,
      c.presenceSubscribed);
  return posted;
}

void LogApplicationInitialized(const char* applicationName, double seconds) {
  ZELTrace("*** %s initialized in %.03f seconds", applicationName ? applicationName : "", seconds);
}

LRESULT CALLBACK ZELCCInstanceReceiveCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Message 0 is WM_NULL. It skips the private ids, so an id holding 0 could not claim it, and
  // ends in the default case.
  if (message != 0) {
    // Timers armed for the hidden main window (the SIP transaction timers) run here, as they do in
    // every top-level window.
    if (message == CMSG_ZELTIMER) {
      // An exception must not unwind through the system's dispatch code, so it stops here; the
      // answer 0 instead of 1 tells that the timer's work failed.
      try {
        ZELTimerRunFromMessage(lParam);
      } catch (...) {
        ZELTrace("!ZELCCInstanceReceiveCommand: Unexpected exception...");
        return 0;
      }
      return 1;
    }
    if (message == CMSG_IPCBASEONCOMMAND) return PipeServerOnCommand(wParam, lParam);
    if (message == CMSG_NOTIFICATIONAREADUMMY) {
      if (ZELNotificationAreaRouter route = g_notificationAreaRouter.load()) route(wParam, lParam);
      return 0;
    }
    if (message == CMSG_ZELCCMICACCESSDENIED) {
      // The senders put the error code into lParam.
      DeliverValues("ZELOnMicrophoneAccessDenied", {static_cast<DWORD>(lParam)}, 0x101);
      return 0;
    }
    if (message == CMSG_ZELCCLASTSESSIONNOTPROPERLYCLOSED) {
      DeliverValues("ZELOnZELCCLastSessionNotProperlyClosed", {static_cast<DWORD>(wParam)}, 0x101);
      return 0;
    }
    if (message == CMSG_ZELCCNOTIFY_SYSTEMBROADCAST) {
      // Unlike the neighbouring private messages, this one also goes on to Default after the
      // script has been told.
      DeliverValues("ZELOnZELCCBroadcastNotification", {static_cast<DWORD>(wParam), static_cast<DWORD>(lParam)}, 1);
      return Default(window, message, wParam, lParam);
    }
    if (message == CMSG_ZELCCNOTIFY) {
      ZELCCInstanceReceive(window, wParam, lParam);
      return 0;
    }
    if (message == CMSG_ZELCCHOTKEY) {
      if (!g_signed && wParam == 1) ToggleStatisticsWindow(window);
      return 0;
    }
    if (message == CMSG_ZELCCASYNCHLOG) {
      // The record is freed by this call, so lParam must not be used afterwards.
      LogAsyncRecordWrite(reinterpret_cast<LogAsyncRecord*>(lParam));
      return 0;
    }
  }
  switch (message) {
    case WM_CREATE:
      // Stored before the other steps, so that code run by them can already find the window
      // through GetZELMainWindow.
      SetZELMainWindow(window);
      AppBarRegisterAndRemove(window);
      if (auto setUp = g_mainSetUp.load()) setUp(window);
      // With a null callback the ticks arrive as WM_TIMER carrying this id. An interval of 0 or
      // below arms nothing.
      if (ZELGetRecycleInterval() > 0) SetTimer(window, kZELRecycleTimer, static_cast<UINT>(ZELGetRecycleInterval()), nullptr);
      return 0;
    case WM_DESTROY:
      ZELCCCloseInstanceMutex();
      KillTimer(window, kZELStatisticsTimer);
      KillTimer(window, kZELRecycleTimer);
      // Only a window marked with this property ends the message loop; destroying an unmarked one
      // posts no quit. Properties have to be removed before the window is gone.
      if (GetPropA(window, "POSTQUITONDESTROY")) {
        RemovePropA(window, "POSTQUITONDESTROY");
        PostQuitMessage(0);
      }
      return Default(window, message, wParam, lParam);
    case WM_NCDESTROY:
      // WM_NCDESTROY is the last message a window gets, so the log stays open through the
      // WM_DESTROY work and is closed here.
      ZELSetApplicationState(0x80000000);
      LogClose(ZELLog());
      // The check keeps a different window, registered in the meantime, from being forgotten.
      if (GetZELMainWindow() == window) SetZELMainWindow(nullptr);
      return Default(window, message, wParam, lParam);
    case WM_COMMAND:
      // The low word of wParam holds the command id; for the loader command lParam carries a
      // window handle that is passed to the hook.
      if (LOWORD(wParam) == kZELOpenLoaderCommand) {
        const ZELHostHooks hooks = ZELGetHostHooks();
        if (hooks.openLoader) hooks.openLoader(reinterpret_cast<HWND>(lParam));
      } else if (LOWORD(wParam) == kZELExitCommand) {
        ZELCCExitProcess();
      }
      return 0;
    case WM_QUERYENDSESSION:
      ZELCCExitProcess();
    case WM_TIMER:
      if (wParam == kZELRecycleTimer) return 0;
      return Default(window, message, wParam, lParam);
    case WM_POWERBROADCAST:
      ZELTrace("WM_POWERBROADCAST: wParam: %08X, lParam: %08X", static_cast<unsigned>(wParam),
               static_cast<unsigned>(lParam));
      if (wParam == PBT_APMRESUMEAUTOMATIC) {
        // Emptied before the event goes out, so a script reacting to the resume does not get
        // addresses read before the sleep.
        ClearNetworkMonitorCache();
        ZELDeliverEventCallback(ZELGetMainContainerWindow(), "ZELOnSystemResume", 0x101);
      }
      return Default(window, message, wParam, lParam);
    case WM_DEVICECHANGE:
      OnDeviceChange(wParam, lParam);
      // A nonzero answer also grants requests such as DBT_DEVICEQUERYREMOVE, which OnDeviceChange
      // ignores.
      return 1;
    case WM_CONTEXTMENU:
      return 1;
    default:
      return Default(window, message, wParam, lParam);
  }
}

BOOL ZELCCRegisterMainWindowClass() {
  WNDCLASSEXA type{};
  type.cbSize = sizeof type;
  type.style = CS_DBLCLKS | CS_PARENTDC;
  type.lpfnWndProc = ZELCCInstanceReceiveCommand;
  type.hInstance = GetModuleHandleA(nullptr);
  type.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  type.lpszClassName = kMainClass;
  // GetLastError is consulted only when registration failed. An existing class counts as success,
  // so the function can be called repeatedly.
  return RegisterClassExA(&type) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// A real top-level window without WS_VISIBLE, because message-only windows do not receive
// broadcasts such as WM_POWERBROADCAST. WM_CREATE runs inside CreateWindowExA, so the set-up hook
// has finished and the main window is stored before the handle is returned.
HWND ZELCCCreateMainWindow() {
  if (!ZELCCRegisterMainWindowClass()) return nullptr;
  return CreateWindowExA(0, kMainClass, kMainClass, WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, -1024, -1024, 10, 10,
                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}
