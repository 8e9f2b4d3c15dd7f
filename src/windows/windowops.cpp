#include "windows/windowops.h"

#include <platform/display.h>
#include <platform/threads.h>

BOOL ZELCenterWindow(HWND window, DWORD mode) {
  RECT rect{};
  GetWindowRect(window, &rect);
  LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
  SIZE screen{};
  GetMonitorWorkAreaEnd(&screen, window);
  if (mode & ZELCENTER_SHRINK) {
    if (w > screen.cx) w = screen.cx;
    if (h > screen.cy) h = screen.cy;
  }
  SetWindowPosExt(window, nullptr, screen.cx / 2 - w / 2, screen.cy / 2 - h / 2, w, h, SWP_NOZORDER);
  if (!(mode & ZELCENTER_KEEPHIDDEN) && !IsWindowVisible(window)) ShowWindowExt(window, SW_SHOW);
  return TRUE;
}
