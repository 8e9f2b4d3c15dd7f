// The hidden main window ("ZELCC Main Window"): the process's switchboard. It opens the loader
// page (WM_COMMAND 1000, through the host's hook), receives the instance commands and pipe
// messages of other instances and the process-level events of the system, and turns them into
// events for the page script of the main container (base/hosthooks.h).
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include <string>
#include <vector>

inline constexpr UINT kZELOpenLoaderCommand = 1000;
inline constexpr UINT kZELExitCommand = 1001;
inline constexpr UINT_PTR kZELRecycleTimer = 220;
inline constexpr UINT_PTR kZELStatisticsTimer = 221;

// The window procedure of "ZELCC Main Window".
LRESULT CALLBACK ZELCCInstanceReceiveCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Registers the class (an existing class is no error) and creates the hidden window: popup,
// at (-1024, -1024), 10 x 10. Null on failure.
BOOL ZELCCRegisterMainWindowClass();
HWND ZELCCCreateMainWindow();

// What the windows library adds to the main window (start-up sets it; null entries do nothing):
// its set-up at creation (its window record and frame) and the default processing of top-level
// windows, which gets every message the window leaves (DefWindowProcA without it).
struct ZELMainWindowHooks {
  void (*setUp)(HWND window);
  WNDPROC topWindowProc;
};
void ZELSetMainWindowHooks(const ZELMainWindowHooks* hooks);

// The recycle interval in milliseconds (-1 off); the main window arms its recycle timer with it.
void ZELSetRecycleInterval(LONG milliseconds);
LONG ZELGetRecycleInterval();
// The signed flag of the running executable, as the loader's side tells it (the statistics window
// exists only while it is clear).
void ZELSetMainWindowSigned(BOOL isSigned);

// The counters the developer statistics window shows; their owners fill them through the provider.
struct ZELStatisticsCounters {
  int topWindows, containers, scriptFiles, scriptClasses, classExtensions;
  int playSound, invokeInterface;
  int sipTransactions, sipRegisters, sipPushed, sipSockets, sipDialogs, sipDialogsPushed, sipSubscriptionHandles,
      sipSubscriptionsPending, sipObjects, sipScriptRefs, voiceEngineInitialized;
  BOOL sipSend, sipReceive, sipResolver;
  int sipConnections, sipDefaultWeakId, presenceSubscribed;
};
using ZELStatisticsProvider = void (*)(ZELStatisticsCounters* counters);
void ZELSetStatisticsProvider(ZELStatisticsProvider provider);
// The statistics window (null while it is closed).
HWND ZELGetStatisticsWindow();
// One round of the statistics texts posted to the window (the 100 ms timer's work). Answers how
// many texts were posted.
int ZELPostStatistics(HWND statisticsWindow);

// Where the main window sends a notification-area icon's mouse message (CMSG_NOTIFICATIONAREADUMMY,
// wParam the icon's id, lParam the mouse message): set by the library that owns the icons; without
// it the message is dropped.
using ZELNotificationAreaRouter = void (*)(WPARAM icon, LPARAM message);
void ZELSetNotificationAreaRouter(ZELNotificationAreaRouter router);

// The network state the network monitors read last (the host's addresses as dotted texts), kept
// for the process under its lock; emptied when the system resumes, since it may be stale then.
void ZELNetworkMonitorCacheSet(const std::vector<std::string>& addresses);
std::vector<std::string> ZELNetworkMonitorCacheGet();
void ClearNetworkMonitorCache();

// "*** %s initialized in %.03f seconds" with the application name and the seconds since start.
void LogApplicationInitialized(const char* applicationName, double seconds);
