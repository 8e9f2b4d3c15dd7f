#include "windows/windowops.h"

#include <platform/display.h>
#include <platform/threads.h>

BOOL ZELCenterWindow(HWND window, DWORD mode) {
  RECT rect{};
  GetWindowRect(window, &rect);
  LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
  // Centred inside the work area, also on a monitor whose work area does not start at 0.
  RECT area{};
  GetMonitorWorkArea(&area, window);
  const LONG areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
  if (mode & ZELCENTER_SHRINK) {
    if (w > areaWidth) w = areaWidth;
    if (h > areaHeight) h = areaHeight;
  }
  SetWindowPosExt(window, nullptr, area.left + areaWidth / 2 - w / 2, area.top + areaHeight / 2 - h / 2, w, h,
                  SWP_NOZORDER);
  if (!(mode & ZELCENTER_KEEPHIDDEN) && !IsWindowVisible(window)) ShowWindowExt(window, SW_SHOW);
  return TRUE;
}
