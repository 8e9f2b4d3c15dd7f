/*
 * Wraps window calls so that they tolerate dead handles, windows of other threads and windows of
 * other processes. Most functions first test that the handle is live and return a neutral value if
 * it is not; calls that would wait on another thread are replaced by posted or asynchronous ones.
 * Named window properties carry state between calls, such as a pending maximise or disabled
 * painting, and are read only for windows of this process. Climbing the parent or owner chain
 * stops below the desktop, and the container, top-level and monitor lookups build on that. The
 * rest covers child clipping, placement, scaling between logical and physical pixels, tooltips and
 * button presses without activation.
 */
#include "base/windowext.h"

#include <platform/commctrl.h>
#include <platform/controls.h>
#include <platform/display.h>
#include <platform/process.h>
#include <platform/text.h>
#include <platform/threads.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/messages.h"

namespace {

bool IsLive(HWND window) {
  return window && IsWindow(window);
}

bool OnOtherThread(HWND window) {
  // A window of another process also counts, since its thread cannot be the current one.
  return GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId();
}

// The class name, read into the 128-character buffer every class test uses; empty when unreadable.
struct ClassName {
  explicit ClassName(HWND window) {
    // On failure the text is emptied, so later comparisons with a real class name are false
    // instead of using leftovers.
    if (!IsLive(window) || !GetClassNameA(window, text, sizeof text)) text[0] = 0;
  }
  bool Is(const char* name) const { return _stricmp(text, name) == 0; }
  char text[128] = {};
};

bool IsDesktop(HWND window) {
  // The handle comparison covers the current desktop window, and the class name "#32769" covers
  // others of the desktop class.
  return window == GetDesktopWindow() || ClassName(window).Is("#32769");
}

}  // namespace

HANDLE GetPropExt(HWND window, const char* key) {
  if (!IsLive(window)) return nullptr;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // Properties of foreign windows are not trusted to mean the same thing, so they read as absent.
  if (process != GetCurrentProcessId()) return nullptr;
  return GetPropA(window, key);
}

BOOL IsRadioButtonWindow(HWND window) {
  return GetPropExt(window, "BUTTON::RADIOBUTTON") ? TRUE : FALSE;
}

BOOL SetWindowPosExt(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  if (!IsLive(window)) return FALSE;
  // Without this flag the call would wait until the other thread handles the change, and two
  // threads waiting for each other would hang.
  if (OnOtherThread(window)) flags |= SWP_ASYNCWINDOWPOS;
  if (GetPropExt(window, "TRANSPARENT")) flags |= SWP_NOCOPYBITS;
  // Activation is suppressed whatever the caller passes; SetActiveWindowExt is the way to
  // activate.
  return SetWindowPos(window, insertAfter, x, y, cx, cy, flags | SWP_NOACTIVATE);
}

BOOL ShowWindowExt(HWND window, int command) {
  if (!IsLive(window)) return FALSE;
  // An iconic window is restored whatever command was asked for, which includes SW_HIDE.
  if (IsIconic(window)) command = SW_RESTORE;
  const bool maximized = GetPropExt(window, "SHOWWINDOW::MAXIMIZED") != nullptr;
  const bool minimized = GetPropExt(window, "SHOWWINDOW::MINIMIZED") != nullptr;
  // The two properties hold a state to be applied at the next show. Just the plain show commands
  // are replaced, and maximised wins when both are set. They are removed in any case, so the
  // request works once.
  if (maximized || minimized) {
    const bool plain =
        command == SW_SHOW || command == SW_SHOWNOACTIVATE || command == SW_SHOWNA || command == SW_SHOWDEFAULT;
    if (plain) command = maximized ? SW_SHOWMAXIMIZED : SW_SHOWMINIMIZED;
    RemovePropA(window, "SHOWWINDOW::MAXIMIZED");
    RemovePropA(window, "SHOWWINDOW::MINIMIZED");
  }
  if (OnOtherThread(window)) return ShowWindowAsync(window, command);
  const BOOL result = ShowWindow(window, command);
  // Showing runs message handlers that may destroy the window, so the handle is tested again
  // before the repaint.
  if (IsWindow(window)) UpdateWindow(window);
  return result;
}

BOOL HideWindowExt(HWND window) {
  // A window marked "ZELAPPBAR" refuses to be hidden.
  if (!IsLive(window) || GetPropExt(window, "ZELAPPBAR")) return FALSE;
  return OnOtherThread(window) ? ShowWindowAsync(window, SW_HIDE) : ShowWindow(window, SW_HIDE);
}

BOOL DestroyWindowExt(HWND window, BOOL postAlways) {
  if (!IsLive(window)) return FALSE;
  // DestroyWindow works only on the thread that created the window. In other cases the window is
  // asked by message to destroy itself, and TRUE then means that the request was made, not that
  // the window is gone.
  if (!postAlways && !OnOtherThread(window)) return DestroyWindow(window);
  PostMessageA(window, CMSG_DESTROYWND, 0, 0);
  return TRUE;
}

BOOL RestoreIconicOwner(HWND window) {
  HWND owner = IsLive(window) ? GetWindow(window, GW_OWNER) : nullptr;
  if (!owner) return FALSE;
  // The result tells whether there is an owner, not whether it had to be restored.
  if (IsIconic(owner)) ShowWindowExt(owner, SW_RESTORE);
  return TRUE;
}

HWND GetParentWindowExt(HWND window) {
  if (!IsLive(window)) return nullptr;
  // GA_PARENT gives the real parent and not the owner, which GetParent could return. For a
  // top-level window it gives the desktop, which is filtered out below.
  HWND parent = GetAncestor(window, GA_PARENT);
  return parent && !IsDesktop(parent) ? parent : nullptr;
}

HWND GetOwnerWindowExt(HWND window) {
  if (!IsLive(window)) return nullptr;
  HWND owner = GetWindow(window, GW_OWNER);
  return owner && !IsDesktop(owner) ? owner : nullptr;
}

HWND GetTopLevelWindowExt(HWND window) {
  if (!IsLive(window)) return nullptr;
  // Climbs as long as the window has the child style. A child without a usable parent ends the
  // climb and is returned itself.
  while (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) {
    HWND parent = GetParentWindowExt(window);
    if (!parent) break;
    window = parent;
  }
  return window;
}

namespace {
// Null until a resolver is set, and atomic because the setter and the lookup may run on different
// threads.
std::atomic<HWND (*)(HWND)> g_menuOwnerResolver{nullptr};

std::mutex& PresenceLock() {
  static std::mutex lock;
  return lock;
}
std::vector<HWND>& PresenceWindows() {
  // Local statics are created on first use, so the list is ready even for calls made during static
  // initialisation. Access needs PresenceLock.
  static std::vector<HWND> windows;
  return windows;
}
}  // namespace

void ZELAddPresenceWindow(HWND window) {
  if (!window) return;
  std::lock_guard<std::mutex> hold(PresenceLock());
  std::vector<HWND>& windows = PresenceWindows();
  // Destroyed windows are dropped here, so the list does not grow with dead handles when a window
  // leaves without calling the remove function. Adding a window twice has no effect.
  std::erase_if(windows, [](HWND w) { return !IsWindow(w); });
  if (std::find(windows.begin(), windows.end(), window) == windows.end()) windows.push_back(window);
}

void ZELRemovePresenceWindow(HWND window) {
  std::lock_guard<std::mutex> hold(PresenceLock());
  std::erase(PresenceWindows(), window);
}

void ZELRedrawPresenceWindows() {
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> hold(PresenceLock());
    // The list is copied, so the lock is not held during window calls. A window may vanish in
    // between, hence the test in the loop.
    windows = PresenceWindows();
  }
  for (HWND window : windows)
    if (IsWindow(window)) InvalidateRect(window, nullptr, FALSE);
}

void SetMenuOwnerResolver(HWND (*resolve)(HWND window)) {
  g_menuOwnerResolver = resolve;
}

HWND GetBaseContainerWindow(HWND window) {
  const auto resolve = g_menuOwnerResolver.load();
  int jumps = 0;
  for (HWND w = window; w; w = GetParentWindowExt(w)) {
    // A menu's list (or its edit box, below it) answers for the menu's owner.
    if (resolve && jumps < 8) {
      if (HWND owner = resolve(w); owner != w) {
        ++jumps;
        // The owner itself is examined in this same round, before the climb goes on to its parent.
        w = owner;
        if (!w) return nullptr;
      }
    }
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    // The climb ends at the first window of another process, so a container beyond a process
    // border is not found.
    if (process != GetCurrentProcessId()) return nullptr;
    if (GetPropA(w, "ZELBASECONTAINER")) return w;
  }
  return nullptr;
}

int GetControlKind(HWND window) {
  static const struct {
    const char* name;
    int kind;
  } kKinds[] = {{"Internet Explorer_Server", ZELCONTROL_BROWSER},
                {"LISTVIEW", ZELCONTROL_LISTVIEW},
                {"SYSLISTVIEW32", ZELCONTROL_LISTVIEW},
                {"TREEVIEW", ZELCONTROL_TREEVIEW},
                {"SYSTREEVIEW32", ZELCONTROL_TREEVIEW},
                {"LISTBOX", ZELCONTROL_LISTBOX},
                {"TOOLTIPS_CLASS32", ZELCONTROL_TOOLTIP},
                {"SYSHEADER32", ZELCONTROL_HEADER},
                {"SYSTABCONTROL32", ZELCONTROL_TAB}};
  // The name is read once and compared with the table without regard to case. Unknown classes and
  // dead windows give 0.
  const ClassName name(window);
  for (const auto& k : kKinds)
    if (name.Is(k.name)) return k.kind;
  return 0;
}

BOOL IsDialogWindow(HWND window) {
  return ClassName(window).Is("#32770") ? TRUE : FALSE;
}

HWND CreateWindowExt(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  HWND window =
      CreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
  // The title is set once more after creation, so the window also receives it through WM_SETTEXT.
  if (window) SetWindowTextA(window, windowName);
  return window;
}

HWND SetActiveWindowExt(HWND window) {
  return IsLive(window) && IsWindowVisible(window) ? SetActiveWindow(window) : nullptr;
}

void SetFocusExt(HWND window) {
  // Leaving early when the window already has the focus keeps the user's selection in an edit box,
  // which the next step would replace.
  if (!IsLive(window) || GetFocus() == window) return;
  SetFocus(window);
  // 0 and -1 select the whole text, so typing replaces it.
  if (ClassName(window).Is("EDIT")) SendMessageA(window, EM_SETSEL, 0, -1);
}

BOOL InvalidateRectExt(HWND window, const RECT* rect, BOOL erase) {
  return IsLive(window) ? InvalidateRect(window, rect, erase) : FALSE;
}

BOOL InvalidateWindowExt(HWND window) {
  if (!IsLive(window)) return FALSE;
  InvalidateRect(window, nullptr, FALSE);
  return TRUE;
}

BOOL SetPaintDisabled(HWND window, BOOL disabled) {
  if (!IsLive(window)) return FALSE;
  if (disabled) {
    SetPropA(window, "PAINT:DISABLED", reinterpret_cast<HANDLE>(1));
  } else {
    RemovePropA(window, "PAINT:DISABLED");
    // Re-enabling repaints the whole window with its background, because what changed in the
    // meantime may not have been drawn.
    InvalidateRect(window, nullptr, TRUE);
  }
  return TRUE;
}

HWND GetWindowUnderCursor() {
  POINT cursor{};
  GetCursorPos(&cursor);
  return WindowFromPoint(cursor);
}

namespace {

int PrimaryButton() {
  // GetAsyncKeyState reports physical buttons, so with swapped buttons the primary one is the
  // right button.
  return GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
}

}  // namespace

BOOL IsPrimaryButtonDown() {
  // The high bit says the button is down at this moment. The low bit is ignored, since it would
  // also report an earlier press.
  return (GetAsyncKeyState(PrimaryButton()) & 0x8000) != 0;
}

BOOL IsPrimaryButtonDownAtMessage() {
  // GetKeyState answers for the moment of the message being handled, which can differ from the
  // present state when the queue is behind.
  return (GetKeyState(PrimaryButton()) & 0x8000) != 0;
}

POINT GetMessagePoint() {
  const DWORD at = GetMessagePos();
  // The halves are read as signed 16-bit values, so a monitor left of the primary one gives proper
  // negatives: 0xFFF6 is -10 and not 65526.
  return POINT{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
}

BOOL IsPointOverOtherWindow(int x, int y, HWND window) {
  if (!IsLive(window)) return FALSE;
  POINT at{x, y};
  ScreenToClient(window, &at);
  // A point over bare client area gives the window itself, so the result is FALSE. A point outside
  // it gives null, which counts as another window. FALSE also requires that `window` is where the
  // climb to the top level ends.
  HWND child = ChildWindowFromPoint(window, at);
  return GetTopLevelWindowExt(child) != window ? TRUE : FALSE;
}

int GetWindowBorderHeight(HWND window) {
  WINDOWINFO info{};
  info.cbSize = sizeof info;
  return IsLive(window) && GetWindowInfo(window, &info) ? static_cast<int>(info.cyWindowBorders) : 0;
}

int GetWindowBorderWidth(HWND window) {
  WINDOWINFO info{};
  info.cbSize = sizeof info;
  return IsLive(window) && GetWindowInfo(window, &info) ? static_cast<int>(info.cxWindowBorders) : 0;
}

// Turns a screen rectangle into one relative to the window's outer corner, and leaves width and
// height in the right and bottom fields. Parts left of or above the window are cut off. With the
// window at 100,100, the rectangle 90,110,150,130 becomes 0,10,50,20.
BOOL MapRectToWindow(RECT* rect, HWND window) {
  RECT frame{};
  if (!rect || !IsLive(window) || !GetWindowRect(window, &frame)) return FALSE;
  LONG x = rect->left - frame.left, y = rect->top - frame.top;
  LONG width = rect->right - rect->left, height = rect->bottom - rect->top;
  if (x < 0) {
    x = 0;
    width = rect->right - frame.left;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  *rect = RECT{x, y, width, height};
  return TRUE;
}

namespace {

// Calls the visitor with the rectangle ({left, top, right, bottom}, relative to the window) of each
// visible direct child.
template <typename Visit>
void ForEachVisibleChild(HWND window, Visit visit) {
  if (!IsLive(window)) return;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // The parent is checked again because the window order can change during the walk.
    if (!IsWindowVisible(child) || GetAncestor(child, GA_PARENT) != window) continue;
    RECT r{};
    GetWindowRect(child, &r);
    if (!MapRectToWindow(&r, window)) continue;
    // Width and height are turned back into edges: 0,10,50,20 becomes 0,10,50,30.
    visit(RECT{r.left, r.top, r.left + r.right, r.top + r.bottom});
  }
}

}  // namespace

void ExcludeChildWindows(HWND window, HDC dc) {
  // The rectangles start at the window's outer corner, so the device context must have its origin
  // there and not at the client area.
  ForEachVisibleChild(window, [dc](const RECT& r) { ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom); });
}

void ExcludeChildWindowsFromRegion(HWND window, HRGN region) {
  ForEachVisibleChild(window, [region](const RECT& r) {
    HRGN child = CreateRectRgnIndirect(&r);
    CombineRgn(region, region, child, RGN_DIFF);
    // CombineRgn has stored its result in `region`, so the temporary one is deleted to avoid
    // leaking a GDI object for each child.
    DeleteObject(child);
  });
}

namespace {

struct ChildSearch {
  const char* className;
  const char* title;
  HWND found;
};

BOOL CALLBACK MatchChild(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ChildSearch*>(data);
  // Returning TRUE goes on with the enumeration. A null or empty class or title in the search
  // matches anything.
  if (search->className && *search->className && !ClassName(child).Is(search->className)) return TRUE;
  if (search->title && *search->title) {
    char title[1024] = {};
    // GetWindowTextA returns 0 both for an empty title and for an error, so the error code is
    // reset first and tested afterwards.
    SetLastError(0);
    GetWindowTextA(child, title, sizeof title);
    if (GetLastError() != 0 || _stricmp(title, search->title) != 0) return TRUE;
  }
  search->found = child;
  return FALSE;
}

}  // namespace

HWND FindChildWindow(HWND window, const char* className, const char* title) {
  if (!IsLive(window)) return nullptr;
  ChildSearch search{className, title, nullptr};
  // EnumChildWindows also visits children of children, so the match may lie at any depth.
  EnumChildWindows(window, MatchChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

POINT GetDefaultWindowPosition(HWND window) {
  RECT rect{};
  if (IsLive(window)) GetWindowRect(window, &rect);
  // An invisible probe of the same size is created with default coordinates, and the place the
  // system picks is read from it. The class must be registered, otherwise the result is -1,-1.
  HWND probe = CreateWindowExA(0, "ZELCC Dummy Window", "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                               rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
  if (!probe) return {-1, -1};
  RECT placed{};
  GetWindowRect(probe, &placed);
  DestroyWindow(probe);
  return {placed.left, placed.top};
}

BOOL GetMonitorWorkArea(RECT* area, HWND window) {
  *area = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // Placed against the first visible window up the parent (or owner) chain.
  HWND near = window;
  // The window itself is skipped, so a hidden or not yet placed window is judged by its visible
  // parent or owner. If there is none, its own monitor is used.
  for (;;) {
    const bool child = (GetWindowLongA(near, GWL_STYLE) & WS_CHILD) != 0;
    near = child ? GetParentWindowExt(near) : GetOwnerWindowExt(near);
    if (!near || IsWindowVisible(near)) break;
  }
  HMONITOR monitor = MonitorFromWindow(near ? near : window, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!monitor || !GetMonitorInfoA(monitor, &info)) return FALSE;
  *area = info.rcWork;
  return TRUE;
}

BOOL GetMonitorWorkAreaEnd(SIZE* size, HWND window) {
  RECT area{};
  const BOOL found = GetMonitorWorkArea(&area, window);
  // These are the far edges, not a size: a work area from 1920 to 3840 gives 3840.
  size->cx = area.right;
  size->cy = area.bottom;
  return found;
}

BOOL PlaceWindowOnCursorMonitor(HWND window, int x, int y, int cx, int cy, UINT flags) {
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  LONG areaWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN) - GetSystemMetrics(SM_XVIRTUALSCREEN);
  LONG areaHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN) - GetSystemMetrics(SM_YVIRTUALSCREEN);
  POINT cursor{};
  GetCursorPos(&cursor);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTONULL); monitor && GetMonitorInfoA(monitor, &info)) {
    areaWidth = info.rcWork.right - info.rcWork.left;
    areaHeight = info.rcWork.bottom - info.rcWork.top;
  }
  // The position is kept and the size gives way: x 1800 with width 400 in an area of 1920 leaves a
  // width of 120.
  if (x + cx > areaWidth) cx = areaWidth - x;
  if (y + cy > areaHeight) cy = areaHeight - y;
  return SetWindowPosExt(window, nullptr, x, y, cx, cy, flags);
}

double GetMonitorScaleFactor(HWND window) {
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  MONITORINFOEXA info{};
  // The size of the extended structure must be given, because the device name needed below is
  // filled in only then.
  info.cbSize = sizeof info;
  if (!monitor || !GetMonitorInfoA(monitor, &info)) return 1.0;
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  const LONG width = info.rcMonitor.right - info.rcMonitor.left;
  if (!EnumDisplaySettingsA(info.szDevice, ENUM_CURRENT_SETTINGS, &mode) || width <= 0 || !mode.dmPelsWidth) return 1.0;
  // Physical pixels divided by the width this process sees: a 1920 pixel mode seen as 1280 gives
  // 1.5. Missing data gives 1.0, so the scaling functions can divide by the result.
  return static_cast<double>(mode.dmPelsWidth) / width;
}

void ScaleRectDown(RECT* rect, HWND window) {
  const double f = GetMonitorScaleFactor(window);
  *rect = RECT{static_cast<LONG>(rect->left / f), static_cast<LONG>(rect->top / f), static_cast<LONG>(rect->right / f),
               static_cast<LONG>(rect->bottom / f)};
}

void ScaleRectUp(RECT* rect, HWND window) {
  const double f = GetMonitorScaleFactor(window);
  *rect = RECT{static_cast<LONG>(rect->left * f), static_cast<LONG>(rect->top * f), static_cast<LONG>(rect->right * f),
               static_cast<LONG>(rect->bottom * f)};
}

DWORD ControlPaintFlags(HWND window) {
  const ClassName name(window);
  // Radio buttons share the "BUTTON" class, so the property checked by IsRadioButtonWindow tells
  // them apart.
  if (name.Is("BUTTON")) return IsRadioButtonWindow(window) ? 0x2044 : 0x2004;
  return name.Is("STATIC") ? 0x104 : 4;
}

HWND TooltipAddWindow(HWND window, HWND tooltip) {
  SetWindowPosExt(tooltip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
  TOOLINFOA tool{};
  tool.cbSize = TTTOOLINFOA_V2_SIZE;
  // The first flag makes uId a window handle, and the second lets the tooltip watch that window's
  // mouse messages by itself.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  // This window is asked for the text, since the text is a callback. A child leaves that to its
  // parent, while a top-level window answers for itself.
  tool.hwnd = (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) ? GetParent(window) : window;
  tool.uId = reinterpret_cast<UINT_PTR>(window);
  tool.lParam = reinterpret_cast<LPARAM>(window);
  tool.lpszText = LPSTR_TEXTCALLBACKA;
  SendMessageA(tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageA(tooltip, TTM_SETDELAYTIME, TTDT_INITIAL, 600);
  // Setting a maximum width also allows tips of several lines.
  SendMessageA(tooltip, TTM_SETMAXTIPWIDTH, 0, GetSystemMetrics(SM_CXSCREEN));
  return tooltip;
}

void SetActiveIEServerNow(HWND window) {
  if (IsLive(window)) SendMessageA(window, CMSG_SETACTIVEIESERVER, 0, 1);
}

LRESULT CALLBACK ZELCtrlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) return 0;
  return DefWindowProcA(window, message, wParam, lParam);
}

BOOL PressButtonWithoutActivation(int action, HWND button) {
  // FALSE tells the caller that nothing was done here, as the button's top-level window does not
  // carry the property.
  if (!GetPropExt(GetTopLevelWindowExt(button), "NOACTIVATE")) return FALSE;
  switch (action) {
    case 0:
      if (!IsPrimaryButtonDown()) return FALSE;
      // While the button is held, the pressed look follows the cursor: it goes when the cursor
      // leaves the button and returns with it.
      SendMessageA(button, BM_SETSTATE, GetWindowUnderCursor() == button, 0);
      break;
    case 1:
      SendMessageA(button, BM_SETSTATE, TRUE, 0);
      break;
    case 3: {
      SendMessageA(button, BM_SETSTATE, FALSE, 0);
      const auto id = static_cast<WORD>(GetDlgCtrlID(button));
      // BM_SETSTATE changes just the look, so the parent is told of the click separately. Posting
      // lets this call finish before the click is handled.
      PostMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
      break;
    }
    default:
      break;
  }
  return TRUE;
}

HWND ReleaseMouseCaptureExt(HWND window) {
  // Read before the release, because ReleaseCapture notifies the window losing the capture and a
  // handler could change the property.
  const auto stored = reinterpret_cast<UINT_PTR>(GetPropExt(window, "HWNDCAPTUREMOUSE"));
  ReleaseCapture();
  if (IsLive(window)) RemovePropA(window, "HWNDCAPTUREMOUSE");
  // The property holds the handle plus one, so even a null handle can be stored as a value that
  // differs from an absent property.
  return stored ? reinterpret_cast<HWND>(stored - 1) : nullptr;
}
