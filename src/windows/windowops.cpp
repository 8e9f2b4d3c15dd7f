#include "windows/windowops.h"

#include <platform/display.h>
#include <platform/threads.h>

namespace {

bool OnOtherThread(HWND window) {
  return GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId();
}

bool OfThisProcess(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

}  // namespace

BOOL SetWindowPosExt(UINT flags, HWND window, HWND insertAfter, int x, int y, int cx, int cy) {
  flags |= SWP_NOACTIVATE;
  if (OnOtherThread(window)) flags |= SWP_ASYNCWINDOWPOS;
  if (GetPropA(window, "TRANSPARENT")) flags |= SWP_NOCOPYBITS;
  return SetWindowPos(window, insertAfter, x, y, cx, cy, flags);
}

BOOL ShowWindowExt(HWND window, int command) {
  if (!IsWindow(window)) return FALSE;
  if (IsIconic(window)) {
    command = SW_RESTORE;
  } else if (OfThisProcess(window)) {
    const bool maximized = GetPropA(window, "SHOWWINDOW::MAXIMIZED") != nullptr;
    const bool minimized = GetPropA(window, "SHOWWINDOW::MINIMIZED") != nullptr;
    const bool plain =
        command == SW_SHOWNOACTIVATE || command == SW_SHOW || command == SW_SHOWNA || command == SW_SHOWDEFAULT;
    if (plain && maximized) {
      command = SW_SHOWMAXIMIZED;
    } else if (plain && minimized) {
      command = SW_SHOWMINIMIZED;
    }
    RemovePropA(window, "SHOWWINDOW::MAXIMIZED");
    RemovePropA(window, "SHOWWINDOW::MINIMIZED");
  }
  const BOOL result = ShowWindow(window, command);
  if (!OnOtherThread(window)) UpdateWindow(window);
  return result;
}

BOOL HideWindowExt(HWND window) {
  if (!IsWindow(window)) return FALSE;
  if (OfThisProcess(window) && GetPropA(window, "ZELAPPBAR")) return FALSE;
  return ShowWindow(window, SW_HIDE);
}

BOOL GetWindowScreenSize(SIZE* size, HWND window) {
  size->cx = GetSystemMetrics(SM_CXSCREEN);
  size->cy = GetSystemMetrics(SM_CYSCREEN);
  // Placed against the first visible window up the parent (or owner) chain.
  HWND near = window;
  for (;;) {
    const bool child = (GetWindowLongA(near, GWL_STYLE) & WS_CHILD) != 0;
    near = child ? GetParent(near) : GetWindow(near, GW_OWNER);
    if (!near || near == GetDesktopWindow() || IsWindowVisible(near)) break;
  }
  HMONITOR monitor = MonitorFromWindow(near ? near : window, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!monitor || !GetMonitorInfoA(monitor, &info)) return FALSE;
  size->cx = info.rcWork.right;
  size->cy = info.rcWork.bottom;
  return TRUE;
}

BOOL ZELCenterWindow(HWND window, DWORD mode) {
  RECT rect{};
  GetWindowRect(window, &rect);
  LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
  SIZE screen{};
  GetWindowScreenSize(&screen, window);
  if (mode & ZELCENTER_SHRINK) {
    if (w > screen.cx) w = screen.cx;
    if (h > screen.cy) h = screen.cy;
  }
  SetWindowPosExt(SWP_NOZORDER, window, nullptr, screen.cx / 2 - w / 2, screen.cy / 2 - h / 2, w, h);
  if (!(mode & ZELCENTER_KEEPHIDDEN) && !IsWindowVisible(window)) ShowWindowExt(window, SW_SHOW);
  return TRUE;
}
