// Docking, undocking and placing app bars; see appbar.h.
#include "windows/appbar.h"

#include <platform/com.h>
#include <platform/display.h>
#include <platform/shell.h>

#include "base/variants.h"
#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "browser/delivery.h"
#include "windows/modal.h"

namespace {

// A changed extended style shows in the frame only after a SetWindowPos with SWP_FRAMECHANGED; the
// other flags keep place, size and order as they are.
constexpr UINT kFrameChanged = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED;

// An all-zero rectangle stands for "not placed yet": `saved` stays so until the first
// ZELAppBarReposition fills it.
bool Unset(const RECT& r) {
  return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
}

// The taskbar button through the shell's taskbar list; it stays as it is when the object cannot be
// made (no COM on this thread, for one).
void SetTaskbarButton(HWND window, bool shown) {
  ITaskbarList* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                              reinterpret_cast<void**>(&list))) ||
      !list)
    return;
  if (shown) {
    list->AddTab(window);
  } else {
    list->DeleteTab(window);
  }
  list->Release();
}

// The window does not move here. The record is published before the placing is posted, because the
// message handlers get the bar from the window alone.
void Dock(ZELAPPBAR* bar) {
  HWND window = bar->window;
  AppBarRegister(window, TRUE);  // (a window registered already stays so)
  // Read before the tool-window bit is added below, so that toolWindowBit records what the window
  // had by itself.
  const LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
  ZELAppBarPublish(bar);
  if (ZELWindowPtr record = ZELGetWindowParam(window); record.IsSet()) {
    ZELWindowChangeFlags(record.get(), ZELWF_DONTMOVEFRAME, true);
    {
      // A window docked again keeps the style of its first docking.
      std::lock_guard<std::mutex> guard(ZELAppBarLock());
      if (Unset(bar->saved)) bar->toolWindowBit = static_cast<DWORD>(exStyle) & WS_EX_TOOLWINDOW;
    }
    SetWindowLongA(window, GWL_EXSTYLE, exStyle | WS_EX_TOOLWINDOW);
    SetWindowPosExt(window, nullptr, 0, 0, 0, 0, kFrameChanged);
    SetTaskbarButton(window, false);
  }
  ZELAppBarPostPlacing(bar);
}

void Undock(ZELAPPBAR* bar) {
  HWND window = bar->window;
  AppBarRegister(window, FALSE);
  LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
  RECT saved;
  DWORD toolWindowBit;
  {
    // Unpublishing gives up the window's hold on the record, so what is needed after it is copied
    // out first, under the lock that guards these fields.
    std::lock_guard<std::mutex> guard(ZELAppBarLock());
    saved = bar->saved;
    toolWindowBit = bar->toolWindowBit;
  }
  ZELAppBarUnpublish(window);
  // A bar undocked before its first placing has no saved rectangle and stays where it is.
  if (!Unset(saved))
    SetWindowPosExt(window, nullptr, saved.left, saved.top, saved.right - saved.left, saved.bottom - saved.top,
                    SWP_NOZORDER | SWP_NOACTIVATE);
  if (ZELWindowPtr record = ZELGetWindowParam(window); record.IsSet()) {
    ZELWindowChangeFlags(record.get(), ZELWF_DONTMOVEFRAME, false);
    // The bit goes only if docking added it; a window that was a tool window before keeps it.
    if (!toolWindowBit) exStyle &= ~static_cast<LONG>(WS_EX_TOOLWINDOW);
    SetWindowLongA(window, GWL_EXSTYLE, exStyle);
    SetWindowPosExt(window, nullptr, 0, 0, 0, 0, kFrameChanged);
    SetTaskbarButton(window, true);
  }
}

}  // namespace

LONG ZELAppBarSet(BOOL registerBar, ZELAPPBAR* record) {
  if (!record) return 1;
  if (registerBar) {
    Dock(record);
  } else {
    Undock(record);
  }
  return 1;
}

// Works out the strip at the monitor's edge, lets the shell correct it in two steps, moves the
// window there and then tells the page. It runs for the first placing and again whenever the shell
// reports a change, so it must give a sound result when repeated.
LONG ZELAppBarReposition(ZELAPPBAR* bar) {
  if (!bar) return 0;
  HWND window = bar->window;
  RECT rect{};
  GetWindowRect(window, &rect);
  {
    std::lock_guard<std::mutex> guard(ZELAppBarLock());
    // Only the first placing saves the rectangle. Later ones would save the docked strip, and
    // undocking would then have nowhere to return to.
    if (Unset(bar->saved)) bar->saved = rect;
  }
  MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  if (!monitor || !GetMonitorInfoA(monitor, &info)) info.rcMonitor = {0, 0, 0, 0};
  const RECT& screen = info.rcMonitor;  // the whole monitor: the shell takes the other bars out
  LONG width = bar->size.load();
  // Size -1 means that the bar keeps the width the window has now.
  if (width == -1) width = rect.right - rect.left;
  const LONG edge = bar->edge.load();
  if (edge != ABE_LEFT && edge != ABE_RIGHT) return 0;
  // One screen pixel is one device pixel here: the shell's rectangles need no conversion.
  APPBARDATA data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uEdge = static_cast<UINT>(edge);
  // On a monitor from 0 to 1920 and 1080 high, a right bar 300 wide asks for 1620, 0, 1920, 1080.
  // If the shell moves the right side to 1880, the left side becomes 1580 below.
  data.rc = edge == ABE_LEFT ? RECT{screen.left, screen.top, screen.left + width, screen.bottom}
                             : RECT{screen.right - width, screen.top, screen.right, screen.bottom};
  SHAppBarMessage(ABM_QUERYPOS, &data);
  // The shell moves the outer side off other bars; the bar keeps its width on its inner side.
  if (edge == ABE_LEFT) {
    data.rc.right = data.rc.left + width;
  } else {
    data.rc.left = data.rc.right - width;
  }
  SHAppBarMessage(ABM_SETPOS, &data);
  // ABM_SETPOS may change the rectangle once more, so the window goes where the shell's answer
  // says and not where the bar asked.
  const RECT& r = data.rc;
  SetWindowPosExt(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  if (!IsWindowVisible(window)) ShowWindowExt(window, SW_SHOWNA);
  if (ZELWindowPtr record = ZELGetWindowParam(window); record.IsSet()) {
    if (ZELContainerPtr container = record->container; container.IsSet()) {
      VARIANT argument;
      VariantFromBool(&argument, TRUE);
      // The event goes to the container's eventWindow, which a page can point at another container
      // with ZELSetContainerEventHandler.
      ZELDeliverAPC(container->eventWindow, "ZELOnAfterAppBarPosChange", nullptr, ZELPageContainerOf(container),
                    &argument, nullptr, ZELAPC_COALESCE, nullptr, 0, nullptr);
    }
  }
  return 1;
}

LRESULT ZELAppBarOnSetPosition(HWND window) {
  // The bar comes with a reference that keeps the record alive during the placing, even if the
  // window is undocked meanwhile; the release gives it back.
  if (ZELAPPBAR* bar = ZELAppBarTakePlacing(window)) {
    ZELAppBarReposition(bar);
    ZELAppBarRelease(bar);
  }
  return 0;
}

void ZELAppBarOnPosChanged(HWND window) {
  if (ZELAPPBAR* bar = ZELAppBarFromWindow(window)) {
    ZELAppBarReposition(bar);
    ZELAppBarRelease(bar);
  }
}

void ZELAppBarWindowDestroyed(HWND window) {
  // Without the property the bar was undocked already or never docked, and there is no
  // registration to end.
  if (!GetPropExt(window, "ZELAPPBAR")) return;
  AppBarRegister(window, FALSE);
  ZELAppBarUnpublish(window);
}
