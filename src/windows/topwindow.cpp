/*
 * Answers the messages of the program's top-level windows and dialogs: painting from the skin, hit
 * testing, sizing, activation, dragging, closing and clean-up. ZELTopWindowProc takes the
 * program's own messages first, looks up the window's record and passes the rest to Messages,
 * which picks a helper for each message or falls through to the default handling. The helpers
 * share the record, which holds the skin, the container, the window flags and the progress of a
 * press, a drag or a sizing. Event, Coalesced and VisibleEvent carry what happens to the
 * container's page. Painting and erasing are tied together by t_openingPaint, because opening a
 * paint sends an erase to the same window.
 */
#include "windows/topwindow.h"

#include <platform/controls.h>
#include <platform/display.h>
#include <platform/msgbox.h>
#include <platform/shell.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/appstate.h"
#include "base/hosthooks.h"
#include "base/instance.h"
#include "base/jsarray.h"
#include "base/messages.h"
#include "base/resultcodes.h"
#include "base/timers.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "browser/delivery.h"
#include "browser/ibc.h"
#include "browser/lookups.h"
#include "browser/siteservices.h"
#include "paint/cursors.h"
#include "paint/drawing.h"
#include "paint/skinhelpers.h"
#include "paint/textout.h"
#include "windows/appbar.h"
#include "windows/containerpaint.h"
#include "windows/containerproc.h"
#include "windows/modal.h"
#include "windows/placement.h"
#include "windows/skinpaint.h"
#include "windows/skinstate.h"
#include "windows/windowclass.h"
#include "windows/windowservices.h"

namespace {

// The skinned window whose WM_PAINT is opening on this thread: that paint covers every pixel but
// its child windows', so the erase it sends leaves the rest to it.
thread_local HWND t_openingPaint = nullptr;

constexpr int kMaxTrackX = 59;  // SM_CXMAXTRACK
constexpr int kMaxTrackY = 60;  // SM_CYMAXTRACK
// A bit of the container's state: with it set, EraseBackground fills the background directly
// instead of going through SkinPaint.
constexpr DWORD kPlainErase = 0x8000000;
constexpr DWORD kTitleFlags = ZELTEXT_VCENTER | ZELTEXT_ENDELLIPSIS;

HANDLE Prop(HWND window, const char* name) {
  return GetPropExt(window, name);
}

// The buffer holds 15 characters; a longer class name is cut, and a cut name is still too long to
// equal "#32770".
bool IsDialog(HWND window) {
  char name[16] = {};
  return GetClassNameA(window, name, sizeof name) && strcmp(name, "#32770") == 0;
}

// For a dialog, 0 tells the dialog manager that the message was not handled, and it then does the
// default processing itself. Calling DefWindowProc here as well would bypass or repeat that.
LRESULT Default(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return IsDialog(window) ? 0 : DefWindowProcA(window, message, wParam, lParam);
}

// A dialog window's answer also goes into its message result.
LRESULT Answer(HWND window, LRESULT value) {
  // The result of a dialog procedure mostly says just whether the message was handled; the sender
  // gets the value stored in DWLP_MSGRESULT. The value is returned too, for ordinary windows and
  // for messages whose result is taken directly.
  if (IsDialog(window)) SetWindowLongPtrA(window, DWLP_MSGRESULT, value);
  return value;
}

// A skin record without layers counts as no skin, so such a window takes the system-frame paths.
// Callers may use record->skin without a further check once this is true.
bool HasSkin(const ZELWindowPtr& record) {
  return record.IsSet() && SKINHasLayers(record->skin);
}

void HidePopupMenus() {
  if (auto hide = ZELGetWindowServices().hidePopupMenus) hide();
}

// The mask selects which tracking tips go; minimising and destroying the window pass 0xFFFFFFFF,
// with all bits set.
void HideTips(const ZELWindowPtr& record, DWORD mask) {
  if (record.IsSet() && record->container.IsSet()) ZELHideTrackingTooltips(record->container->window, mask);
}

HWND EventWindow(const ZELContainerPtr& container) {
  return container->eventWindow ? container->eventWindow : container->window;
}

// An event for the page of the window's container (none without one): 104 when not delivered.
DWORD Event(const ZELWindowPtr& record, const char* name, DWORD flags, JSARRAY* arguments = nullptr) {
  if (!record.IsSet() || !record->container.IsSet()) return ZELAPC_NOTARGET;
  const ZELContainerPtr container = record->container;
  return ZELDeliverAPCEx(EventWindow(container), name, arguments, nullptr, flags, nullptr, 0, nullptr,
                         ZELPageContainerOf(container));
}

// Used for events that come in quick succession, such as moves: with ZELAPC_COALESCE a newer event
// replaces one still waiting. The array is built only when there is a container, and is destroyed
// here after the delivery call.
void Coalesced(const ZELWindowPtr& record, const char* name, std::initializer_list<LONG> values) {
  if (!record.IsSet() || !record->container.IsSet()) return;
  JSARRAY arguments{};
  JSArrayInit(&arguments);
  for (LONG value : values) JSArrayPushInt(&arguments, value);
  Event(record, name, ZELAPC_COALESCE, &arguments);
  JSArrayDestroy(&arguments);
}

// The caller must have checked that the record has a container; it is used here without a test.
void VisibleEvent(const ZELWindowPtr& record, const char* name, BOOL visible) {
  const ZELContainerPtr container = record->container;
  VARIANT argument;
  VariantFromBool(&argument, visible);
  ZELDeliverAPC(EventWindow(container), name, nullptr, ZELPageContainerOf(container), &argument, nullptr,
                ZELAPC_COALESCE, nullptr, 0, nullptr);
}

bool IsAppBar(HWND window) {
  return Prop(window, "ZELAPPBAR") != nullptr;
}

// Just the size and the window are filled in, which is enough for the messages sent through here:
// state query, activation and position change. Messages that need an edge or a rectangle need more
// fields.
UINT_PTR AppBarMessage(HWND window, DWORD message) {
  APPBARDATA data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  return SHAppBarMessage(message, &data);
}

// The notifications the shell sends a docked window.
LRESULT AppBarNotify(HWND window, WPARAM code, LPARAM lParam) {
  if (code == ABN_POSCHANGED) {
    ZELAppBarOnPosChanged(window);
  } else if (code == ABN_STATECHANGE || code == ABN_FULLSCREENAPP) {
    // The docked window follows the taskbar: topmost while the taskbar is always on top, otherwise
    // at the bottom.
    const bool onTop = (AppBarMessage(window, ABM_GETSTATE) & ABS_ALWAYSONTOP) != 0;
    constexpr UINT kKeep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    // For ABN_FULLSCREENAPP, lParam is nonzero when a full-screen application opens and zero when
    // the last one closes. On closing, the window is raised if the taskbar is on top, and
    // otherwise keeps its place in the order.
    if (code == ABN_STATECHANGE || lParam)
      SetWindowPos(window, onTop ? HWND_TOPMOST : HWND_BOTTOM, 0, 0, 0, 0, kKeep);
    else if (onTop)
      SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, kKeep);
  }
  return DefWindowProcA(window, CMSG_APPBAR, code, lParam);
}

// The screen edge a docked window sits at; -1 for other windows.
LONG AppBarEdge(HWND window) {
  // The bar found has to be released again, so the edge is read before that. -1 is used for "not
  // docked" because 0 is a real edge, ABE_LEFT.
  ZELAPPBAR* bar = ZELAppBarFromWindow(window);
  if (!bar) return -1;
  const LONG edge = bar->edge;
  ZELAppBarRelease(bar);
  return edge;
}

RECT WindowRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

// Whether the window covers its monitor's work area (the skin's maximum size standing in for the
// work area's size where set); the work area's origin is the monitor's own.
bool CoversWorkArea(HWND window, ZELBASESKIN* skin) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) return false;
  const RECT& work = info.rcWork;
  const LONG width = skin->maximumSize.x != -1 ? skin->maximumSize.x : work.right - work.left;
  const LONG height = skin->maximumSize.y != -1 ? skin->maximumSize.y : work.bottom - work.top;
  RECT r = WindowRect(window);
  // Moving the rectangle by the work area's origin makes the test work on a second monitor. With a
  // work area of (1920,0)-(3840,1040), a window at (1920,10)-(3840,1040) becomes
  // (0,10)-(1920,1040) and counts as covering, since touching one of the two edges is enough.
  OffsetRect(&r, -work.left, -work.top);
  return (r.left == 0 || r.top == 0) && r.right >= width && r.bottom >= height;
}

// Needs a record with a skin, which ZELTopWindowProc checks before calling.
void UpdateMaximizedSkinState(HWND window, const ZELWindowPtr& record, const WINDOWPOS* position) {
  ZELBASESKIN* skin = record->skin.get();
  const bool maximized = IsZoomed(window) || IsAppBar(window) || CoversWorkArea(window, skin);
  const bool shown = position && (position->flags & SWP_SHOWWINDOW);
  // This runs for every position change, so an unchanged state ends here. A window just being
  // shown goes on regardless and has its skin state set again.
  if ((maximized ? 1 : 0) == record->maximizedSkinState && !shown) return;
  ZELSkinSetState(skin, maximized ? "maximized" : "default");
  record->maximizedSkinState = maximized ? 1 : 0;
}

LRESULT HitTest(HWND window, const ZELWindowPtr& record, WPARAM wParam, LPARAM lParam) {
  const bool fixed = (record->flags & ZELWF_DONTMOVEFRAME) != 0;
  if (!HasSkin(record)) return fixed ? HTNOWHERE : DefWindowProcA(window, WM_NCHITTEST, wParam, lParam);
  // The skin gets the point before hoverLayer is read below; read earlier, it could still describe
  // the previous mouse position.
  ZELSkinTrackMessage(window, WM_NCHITTEST, wParam, lParam);
  ZELBASESKIN* skin = record->skin.get();
  const LONG hover = skin->hoverLayer;
  if (hover >= 0 && hover < kSkinLayers) {
    static const LRESULT kCodes[] = {-1,       HTCLIENT,     HTLEFT,        HTTOP,   HTTOPLEFT, HTTOPRIGHT,
                                     HTBOTTOM, HTBOTTOMLEFT, HTBOTTOMRIGHT, HTRIGHT, HTGROWBOX, HTCAPTION};
    // The top four bits of hitAction are an index into the table: 0x10000000 gives 1, HTCLIENT,
    // and 0xB0000000 gives 0xB, HTCAPTION. Index 0 and the values 0xC to 0xF go to the default
    // procedure, so the -1 entry is never returned.
    const DWORD kind = skin->layers[hover].hitAction >> 28;
    // HTCAPTION would let the system move the window, which this flag forbids.
    if (kind == 0xB && fixed) return HTNOWHERE;
    if (kind >= 1 && kind <= 0xB) return kCodes[kind];
    return DefWindowProcA(window, WM_NCHITTEST, wParam, lParam);
  }
  const LONG edge = AppBarEdge(window);
  // The flag stops undocked windows here; a docked one goes on, so it can still be sized at its
  // free side.
  if (edge < 0 && fixed) return HTNOWHERE;
  const LRESULT zone = ZELSkinHitTest(GET_X_LPARAM(lParam), window, GET_Y_LPARAM(lParam));
  // A docked window sizes only at its side away from the screen edge.
  if (edge == ABE_LEFT) return zone == HTRIGHT ? zone : HTNOWHERE;
  if (edge == ABE_RIGHT) return zone == HTLEFT ? zone : HTNOWHERE;
  // A window docked at the top or bottom edge offers no sizing zone at all.
  if (edge >= 0) return HTNOWHERE;
  return zone ? zone : DefWindowProcA(window, WM_NCHITTEST, wParam, lParam);
}

// Starts from the system's values in info and overwrites them. In the skin, -1 means "not set" for
// each coordinate, and each axis is handled separately.
void MinMaxInfo(HWND window, ZELBASESKIN* skin, MINMAXINFO* info) {
  const auto set = [](LONG value, LONG* target) {
    if (value != -1) *target = value;
  };
  set(skin->maximumSize.x, &info->ptMaxSize.x);
  set(skin->maximumSize.y, &info->ptMaxSize.y);
  set(skin->maximumPosition.x, &info->ptMaxPosition.x);
  set(skin->maximumPosition.y, &info->ptMaxPosition.y);
  // GetSystemMetrics answers 0 when it has no value; the width of the virtual screen then serves
  // as the limit. The height below works in the same way.
  const LONG trackX =
      GetSystemMetrics(kMaxTrackX) > 0 ? GetSystemMetrics(kMaxTrackX) : GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const LONG trackY =
      GetSystemMetrics(kMaxTrackY) > 0 ? GetSystemMetrics(kMaxTrackY) : GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (skin->maximumTracking.x != -1) info->ptMaxTrackSize.x = std::min(skin->maximumTracking.x, trackX);
  if (skin->maximumTracking.y != -1) info->ptMaxTrackSize.y = std::min(skin->maximumTracking.y, trackY);
  // Without a set minimum the frame's layout is the smallest size.
  const RECT& frame = skin->frame.work.rect;
  // The frame rectangle holds margins, not coordinates, so left plus right is the width of both
  // sides: margins of 4 and 4 give a minimum of 8.
  info->ptMinTrackSize.x = skin->minimumTracking.x != -1 ? skin->minimumTracking.x : frame.left + frame.right;
  info->ptMinTrackSize.y = skin->minimumTracking.y != -1 ? skin->minimumTracking.y : frame.top + frame.bottom;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  // For a window that lies on no monitor, MONITOR_DEFAULTTONULL makes this fail, and the maximum
  // values gathered so far stay.
  if (!GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTONULL), &monitor)) return;
  const RECT& work = monitor.rcWork;
  // Values the skin does not set come from the work area, which leaves the taskbar uncovered by a
  // maximised window.
  if (skin->maximumPosition.x == -1) info->ptMaxPosition.x = work.left;
  if (skin->maximumPosition.y == -1) info->ptMaxPosition.y = work.top;
  if (skin->maximumSize.x == -1) info->ptMaxSize.x = work.right - work.left;
  if (skin->maximumSize.y == -1) info->ptMaxSize.y = work.bottom - work.top;
}

// Leaves the visible child windows out of the DC's clip (window coordinates).
void ExcludeChildren(HWND window, HDC dc) {
  const RECT origin = WindowRect(window);
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // A hidden child paints nothing, so its area must stay in the clip or it would be left
    // unpainted.
    if (!IsWindowVisible(child)) continue;
    RECT r = WindowRect(child);
    // A window DC has its origin at the window's top-left corner: for a window at (100,50), a
    // child at (110,80) is at (10,30).
    OffsetRect(&r, -origin.left, -origin.top);
    ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
  }
}

// Narrows the DC's clip to the visible child windows (window coordinates).
void KeepOnlyChildren(HWND window, HDC dc) {
  const RECT origin = WindowRect(window);
  // An empty region to begin with; each visible child is added to it. Without a visible child it
  // stays empty, and so does the clip, which EraseBackground tests for.
  HRGN children = CreateRectRgn(0, 0, 0, 0);
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    RECT r = WindowRect(child);
    OffsetRect(&r, -origin.left, -origin.top);
    HRGN piece = CreateRectRgnIndirect(&r);
    CombineRgn(children, children, piece, RGN_OR);
    DeleteObject(piece);
  }
  // The clip takes a copy of the region, so it can be deleted right after. RGN_AND keeps the
  // limits the DC already had.
  ExtSelectClipRgn(dc, children, RGN_AND);
  DeleteObject(children);
}

// The whole window painted from its skin (and its title) through a memory DC.
LRESULT SkinPaint(HWND window, const ZELWindowPtr& record, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Prop(window, "PAINTING::DEFAULT") || !HasSkin(record)) return DefWindowProcA(window, message, wParam, lParam);
  // With no update region there is nothing to paint, and the message is answered as done. Erase
  // and print messages skip this test because they bring their own request to draw.
  if ((message == WM_PAINT || message == WM_NCPAINT) && !GetUpdateRect(window, nullptr, FALSE))
    return Answer(window, 1);
  PAINTSTRUCT paint{};
  RECT clip{};
  // The previous value is put back after the opening, so a paint nested inside another window's
  // opening does not clear that window's mark.
  const HWND opening = t_openingPaint;
  if (message == WM_PAINT) t_openingPaint = window;
  HDC dc = BeginPaintExt(message, window, &clip, wParam, lParam, &paint);
  t_openingPaint = opening;
  if (!dc) return Answer(window, 1);
  const RECT area = WindowRect(window);
  const LONG width = area.right - area.left, height = area.bottom - area.top;
  // A DC that came with an erase or print message belongs to the sender, so the clip changed below
  // has to be undone before returning.
  const int saved = SaveDC(dc);
  ExcludeChildren(window, dc);
  // Only what the DC lets through is painted, through a memory DC of that box's size.
  RECT box{0, 0, width, height};
  RECT open{};
  if (GetClipBox(dc, &open) != NULLREGION && IntersectRect(&box, &box, &open)) {
    ZELMemoryPaint memory(dc, box.right - box.left, box.bottom - box.top);
    if (memory.dc) {
      // The bitmap is only as large as the box, yet all drawing uses window coordinates. For a box
      // of (200,100)-(300,150) the bitmap is 100 by 50, and window point (200,100) lands on its
      // pixel (0,0).
      SetViewportOrgEx(memory.dc, -box.left, -box.top, nullptr);
      // Nothing the DC leaves out (the child windows) reaches the window: it is not painted either.
      HRGN kept = CreateRectRgn(0, 0, 0, 0);
      // GetClipRgn answers 1 only when the DC has a clip region. Regions are in device units and
      // ignore the viewport origin, so the shift has to be made by hand before selecting it.
      if (GetClipRgn(dc, kept) == 1) {
        OffsetRgn(kept, -box.left, -box.top);
        SelectClipRgn(memory.dc, kept);
      }
      DeleteObject(kept);
      ZELBASESKIN* skin = record->skin.get();
      // The full width and height are passed along with the box, so that layers are laid out for
      // the whole window even when a small part is repainted.
      ZELSkinPaint(skin, memory.dc, &box, 0, 0, width, height);
      ZELPaintWindowTitle(window, memory.dc, GetActiveWindow() == window, skin);
      // The source is given in window coordinates as well; the viewport origin of the memory DC
      // turns them into its pixel (0,0).
      BitBlt(dc, box.left, box.top, box.right - box.left, box.bottom - box.top, memory.dc, box.left, box.top, SRCCOPY);
    }
  }
  RestoreDC(dc, saved);
  // Each kind of DC is given back its own way: EndPaint for WM_PAINT, ReleaseDC for WM_NCPAINT,
  // nothing for a DC supplied by the sender.
  if (message == WM_PAINT)
    EndPaint(window, &paint);
  else if (message == WM_NCPAINT)
    ReleaseDC(window, dc);
  return Answer(window, 1);
}

// Chooses between leaving the erase to the paint now opening, painting the skin at once, and a
// plain fill. Answers 1 where it handles the erase itself, so that the system does not fill the
// background again.
LRESULT EraseBackground(HWND window, const ZELWindowPtr& record, WPARAM wParam, LPARAM lParam) {
  if (Prop(window, "PAINTING::DEFAULT")) return DefWindowProcA(window, WM_ERASEBKGND, wParam, lParam);
  if (Prop(window, "ZELSPLASH")) return 1;
  const ZELContainerPtr container = record->container;
  const bool opening = t_openingPaint == window;
  // A window with a container normally has its background drawn by SkinPaint. Windows without one,
  // or with the plain-erase bit, go on to the direct fill below.
  if (container.IsSet() && !(container->state & kPlainErase)) {
    // That paint would paint the very same pixels again.
    if (opening) return 1;
    return SkinPaint(window, record, WM_ERASEBKGND, wParam, lParam);
  }
  HDC dc = reinterpret_cast<HDC>(wParam);
  RECT area{};
  if (!dc) return 1;
  // The opening paint leaves out only the child windows: they are what is erased.
  const int saved = opening ? SaveDC(dc) : 0;
  if (opening) KeepOnlyChildren(window, dc);
  // An empty clip during the opening paint means that no visible child needs erasing. The saved DC
  // state must be restored on this way out too.
  if (GetClipBox(dc, &area) == NULLREGION && opening) {
    RestoreDC(dc, saved);
    return 1;
  }
  if (HasSkin(record)) {
    RECT whole{0, 0, 0, 0};
    const RECT r = WindowRect(window);
    whole.right = r.right - r.left;
    whole.bottom = r.bottom - r.top;
    // Drawn straight into the given DC, limited to the clip box but laid out for the whole window.
    ZELSkinPaint(record->skin.get(), dc, &area, 0, 0, whole.right, whole.bottom);
  } else {
    // A message box (and its details window) without a skin has the desktop's dialog face.
    FillRect(dc, &area, GetSysColorBrush(record->messageBox ? COLOR_BTNFACE : COLOR_WINDOW));
  }
  if (opening) RestoreDC(dc, saved);
  return 1;
}

LRESULT DoubleClick(HWND window, const ZELWindowPtr& record, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!record->container.IsSet()) return DefWindowProcA(window, message, wParam, lParam);
  HideTips(record, ZELTIP_HIDEONBUTTON);
  // The event is delivered as an action whose result counts: when the page cancels it, the window
  // is not maximised or restored here.
  if (Event(record, "ZELOnWindowDblClick", ZELAPC_ACTION) == ZELACTION_CANCEL)
    return DefWindowProcA(window, message, wParam, lParam);
  const POINT at = GetMessagePoint();
  const RECT r = WindowRect(window);
  // The caption band is as high as the skin's top margin. With a window top of 100 and a margin of
  // 30, a double click at a height from 100 to 130 maximises or restores; lower ones go to the
  // default procedure.
  const LONG band = HasSkin(record) ? record->skin->frame.work.rect.top : 0;
  if (at.y >= r.top && at.y <= r.top + band && at.x >= r.left && at.x <= r.right) {
    ZELWindowMaximizeOrRestore(window, TRUE);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT SysCommand(HWND window, const ZELWindowPtr& record, WPARAM wParam, LPARAM lParam) {
  HidePopupMenus();
  switch (wParam) {
    case SC_KEYMENU:
    case SC_MOUSEMENU:
      ZELWindowShowMenu(window);
      return 1;
    case SC_CLOSE:
      // Answering here keeps the command from the default procedure, which would turn it into
      // WM_CLOSE.
      if (record->flags & ZELWF_DENYCLOSE) return 1;
      break;
    case SC_MINIMIZE: {
      // A window held by a modal window that is never minimised (a message box) stays on the
      // screen with it: a desktop that minimises the modal window takes its owner along, and the
      // owner alone would be left off the screen, or the pair apart.
      const ZELWindowPtr modal = record->modalChild ? ZELGetWindowParam(record->modalChild) : ZELWindowPtr();
      // Three things must hold before the minimise is refused: the window is held by a modal one,
      // that window has a record, and its flags do not allow minimising.
      if (record->modalDepth > 0 && modal.IsSet() && !(modal->flags & ZELWF_ALLOWSMINIMIZE)) return 0;
      ZELWindowMinimize(window, TRUE);
      return 0;
    }
    case SC_MAXIMIZE:
      ZELWindowMaximizeOrRestore(window, TRUE);
      return 0;
    case SC_MOVE:
      if (record->flags & ZELWF_DONTMOVEFRAME) return 1;
      break;
    case SC_RESTORE:
      ZELWindowToggleMinimize(window, TRUE);
      return 1;
    default:
      break;
  }
  return Default(window, WM_SYSCOMMAND, wParam, lParam);
}

LRESULT Activate(HWND window, const ZELWindowPtr& record, WPARAM wParam) {
  HideTips(record, ZELTIP_NOWINDOW);
  // The title has separate colours for the active and inactive state, so the change needs a
  // repaint.
  if (HasSkin(record)) InvalidateRect(window, nullptr, FALSE);
  if (LOWORD(wParam)) {
    // The owner is brought back from its minimised state before the followers are restacked around
    // the window.
    RestoreIconicOwner(window);
    ZELWindowMoveFollowers(nullptr, nullptr, ZELFOLLOW_ASYNC | ZELFOLLOW_RESTACK | ZELFOLLOW_MOVE, record);
    // The keyboard belongs to the page, so activation is passed on to the browser's own window
    // when there is one.
    if (HWND server = FindIEServerWindow(window)) SetActiveWindowExt(server);
    Event(record, "ZELOnActivateWindow", ZELAPC_COALESCE);
  } else {
    Event(record, "ZELOnDeactivateWindow", ZELAPC_COALESCE);
  }
  // The shell expects a docked window to report its activation, and likewise its position changes
  // in WindowPosChanged.
  if (IsAppBar(window)) AppBarMessage(window, ABM_ACTIVATE);
  return 0;
}

// A minimised window takes its tool tips and its followers off the desktop with it; restored, it
// brings the followers back. (WM_SIZE also comes without a change of state, as 0 when a skin
// changed its state: only a window that is no longer minimised is restored.)
void FollowShowState(HWND window, const ZELWindowPtr& record, WPARAM kind) {
  // The record may be missing or belong to another window; just the record's own window moves its
  // followers.
  if (!record.IsSet() || record->window != window) return;
  if (kind == SIZE_MINIMIZED) {
    HideTips(record, 0xFFFFFFFF);
    if (record->toolTip && IsWindow(record->toolTip)) {
      SendMessageA(record->toolTip, TTM_POP, 0, 0);
      ShowWindow(record->toolTip, SW_HIDE);
    }
    if (!record->minimizedFollowers) {
      // The flag is set before the followers are hidden, so a WM_SIZE arriving meanwhile does not
      // hide them twice.
      record->minimizedFollowers = 1;
      ZELWindowMoveFollowers(nullptr, nullptr, ZELFOLLOW_VISIBILITY | ZELFOLLOW_HIDEALL, record);
    }
  } else if (record->minimizedFollowers && (kind == SIZE_RESTORED || kind == SIZE_MAXIMIZED) && !IsIconic(window)) {
    // Cleared even when the window is hidden; in that case the followers are not shown from here.
    record->minimizedFollowers = 0;
    if (IsWindowVisible(window)) ZELWindowMoveFollowers(nullptr, nullptr, ZELFOLLOW_VISIBILITY | ZELFOLLOW_SHOWALL, record);
  }
}

LRESULT Destroy(HWND window, const ZELWindowPtr& record) {
  // RemovePropA answers the old value, so the menus are hidden only for a window that carried the
  // mark, and the mark goes in the same step.
  if (RemovePropA(window, "IGNOREHIDEPOPUPMENU")) HidePopupMenus();
  HideTips(record, 0xFFFFFFFF);
  ZELWindowUpdateBackgroundBrush(window, nullptr, ZELBRUSH_RELEASE);
  // Wakes whoever waits on this event. It is signalled on WM_DESTROY, while the record and the
  // block still exist.
  if (HANDLE alive = GetPropA(window, "HWND::ALIVEEVENT")) SetEvent(alive);
  return 0;
}

void NcDestroy(HWND window, ZELWindowPtr record) {
  // The tip's handle is read now because the record is let go below. A record that belongs to
  // another window keeps its tip.
  HWND toolTip = record.IsSet() && record->window == window ? record->toolTip : nullptr;
  // The skin's resources are released while the record and the parameter block can still be found;
  // the block is freed afterwards.
  ZELWindowReleaseSkinResources(window);
  record.Release();
  ZELWindowParamBlockFree(window);
  {
    // The inner block ends the holder before the steps below, which may end the thread's loop or
    // the process.
    LLRef holder{ZELTopWindowList()};
    LockedListRemoveKey(window, &holder);
  }
  if (RemovePropA(window, "POSTQUITONDESTROY")) PostQuitMessage(0);
  if (window == ZELGetMainTopWindow() && ZELGetApplicationState() == 0) ZELCCExitProcess();
  if (toolTip && IsWindow(toolTip)) {
    // A window can be destroyed only by the thread that made it, so a tip of another thread is
    // sent a request instead.
    if (GetWindowThreadProcessId(toolTip, nullptr) == GetCurrentThreadId())
      DestroyWindow(toolTip);
    else
      PostMessageA(toolTip, CMSG_DESTROYWND, 0, 0);
  }
  ZELAppBarWindowDestroyed(window);
}

LRESULT WindowPosChanging(HWND window, const ZELWindowPtr& record, LPARAM lParam) {
  auto* position = reinterpret_cast<WINDOWPOS*>(lParam);
  if (!position) return Default(window, WM_WINDOWPOSCHANGING, 0, lParam);
  // The flags are edited in place: whatever stands in the structure when this message returns is
  // what the system carries out.
  if (Prop(window, "NOACTIVATE")) position->flags |= SWP_NOACTIVATE;
  if (ZELWindowIsAlwaysHidden(window)) {
    // An always-hidden window refuses size, place, order and activation, and loses the show
    // request, so no caller can bring it up.
    position->flags |= SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
    position->flags &= ~SWP_SHOWWINDOW;
  }
  if (record->anchor && record->anchor != window) {
    // Keeps the window directly below its anchor. SWP_NOZORDER has to go as well, since the system
    // ignores hwndInsertAfter while it is set.
    position->hwndInsertAfter = record->anchor;
    position->flags &= ~SWP_NOZORDER;
  }
  ZELWindowMoveFollowers(position, nullptr,
                         ZELFOLLOW_ASYNC | ZELFOLLOW_VISIBILITY | ZELFOLLOW_MOVE | ZELFOLLOW_HIDEWITHPOSITION, record);
  if (record->container.IsSet()) {
    // This is the visibility before the change, so the page hears "before" events only for a real
    // change and not when a visible window is shown again.
    const bool visible = IsWindowVisible(window) != FALSE;
    if (position->flags & SWP_SHOWWINDOW) {
      if (record->cachedCapture) {
        record->cachedCapture = 0;
        ReleaseCapture();
      }
      if (!visible) {
        HideTips(record, ZELTIP_HIDEONSHOW);
        VisibleEvent(record, "ZELOnBeforeWindowVisible", TRUE);
      }
    }
    if ((position->flags & SWP_HIDEWINDOW) && visible) {
      HideTips(record, ZELTIP_HIDEONSHOW);
      VisibleEvent(record, "ZELOnBeforeWindowVisible", FALSE);
    }
  }
  // Comes after the anchor so that a topmost window stays topmost even when it has one.
  if (Prop(window, "TOPMOST")) position->hwndInsertAfter = HWND_TOPMOST;
  return Default(window, WM_WINDOWPOSCHANGING, 0, lParam);
}

LRESULT WindowPosChanged(HWND window, const ZELWindowPtr& record, LPARAM lParam) {
  const auto* position = reinterpret_cast<const WINDOWPOS*>(lParam);
  ZELWindowMoveFollowers(position, nullptr,
                         ZELFOLLOW_ASYNC | ZELFOLLOW_VISIBILITY | ZELFOLLOW_ZORDER | ZELFOLLOW_SHOWWITHPOSITION,
                         record);
  if (position && record->container.IsSet()) {
    // Here the change has already happened: a shown window must now be visible, a hidden one not,
    // or the page is told nothing.
    const bool visible = IsWindowVisible(window) != FALSE;
    if ((position->flags & SWP_SHOWWINDOW) && visible) VisibleEvent(record, "ZELOnAfterWindowVisible", TRUE);
    if ((position->flags & SWP_HIDEWINDOW) && !visible) VisibleEvent(record, "ZELOnAfterWindowVisible", FALSE);
  }
  if (IsAppBar(window)) AppBarMessage(window, ABM_WINDOWPOSCHANGED);
  // The default handling of this message is what sends WM_SIZE and WM_MOVE. Without it the region,
  // the skin layout and the page's size and move events would not follow.
  return Default(window, WM_WINDOWPOSCHANGED, 0, lParam);
}

LRESULT CtlColor(HWND window, const ZELWindowPtr& record, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!HasSkin(record)) return Default(window, message, wParam, lParam);
  HWND control = reinterpret_cast<HWND>(lParam);
  HDC dc = reinterpret_cast<HDC>(wParam);
  char name[16] = {};
  GetClassNameA(control, name, sizeof name);
  DWORD flags = 0;
  // A read-only edit takes the disabled look and never the focus look, even when it has the focus.
  // Other controls can combine both flags.
  if (!strcasecmp(name, "EDIT") && (GetWindowLongA(control, GWL_STYLE) & ES_READONLY)) {
    flags = SKINSTATE_DISABLED;
  } else {
    if (!IsWindowEnabled(control)) flags |= SKINSTATE_DISABLED;
    if (GetFocus() == control) flags |= SKINSTATE_FOCUS;
  }
  return Answer(window, reinterpret_cast<LRESULT>(ZELWindowUpdateBackgroundBrush(control, dc, flags)));
}

// Whether a press at the record's press point may become a drag of the window by its caption.
bool MayDrag(HWND window, const ZELWindowPtr& record) {
  // An x of -1 means there is no press to drag from. A result of 0 from the skin's hit test means
  // that the press was not in a sizing zone.
  return record->pressPoint.x != -1 && !(record->flags & ZELWF_DONTMOVEFRAME) &&
         !ZELSkinHitTest(record->pressPoint.x, window, record->pressPoint.y);
}

// The window holds the mouse from such a press until the drag starts or the button goes up: moves
// queued behind a busy thread come as one, and it may already lie over the page.
constexpr char kDragCapture[] = "ZELCAPTIONDRAGCAPTURE";

LRESULT MouseMove(HWND window, const ZELWindowPtr& record, WPARAM wParam, LPARAM lParam) {
  if (HasSkin(record) && record->skin->hoverLayer >= 0) {
    // Reaching a skin layer drops the press for good, so leaving the layer again with the button
    // still down starts no drag.
    record->pressPoint = POINT{-1, -1};
  } else if (record->pressPoint.x != -1 && !ZELSkinHitTest(record->pressPoint.x, window, record->pressPoint.y)) {
    // The threshold test gets pointers to the record's own point and may change it; the copy keeps
    // the place where the press began.
    const POINT from = record->pressPoint;
    if (ZELDragThresholdPassed(&record->pressPoint.x, &record->pressPoint.y) &&
        !(record->flags & ZELWF_DONTMOVEFRAME)) {
      // The mark goes before the drag starts. Buttons then finds none when the button goes up and
      // leaves the capture alone.
      RemovePropA(window, kDragCapture);
      ZELStartWindowDrag(window, &from);
    }
  }
  return Default(window, WM_MOUSEMOVE, wParam, lParam);
}

LRESULT SizeMoveProgress(HWND window, const ZELWindowPtr& record, UINT message, WPARAM wParam, LPARAM lParam) {
  HideTips(record, ZELTIP_HIDEONMOVE);
  const auto* r = reinterpret_cast<const RECT*>(lParam);
  if (!r) return Default(window, message, wParam, lParam);
  if (message == WM_SIZING) {
    // The first WM_SIZING of a sizing is reported as its beginning, with right and bottom only;
    // later ones are reported as progress with all four edges. ExitSizeMove clears the flag for
    // the next time.
    if (!record->userSizing) {
      record->userSizing = 1;
      Coalesced(record, "ZELOnEnterUserWindowSizing", {r->right, r->bottom});
    } else if (record->container.IsSet()) {
      JSARRAY arguments{};
      JSArrayInit(&arguments);
      for (LONG value : {r->left, r->top, r->right, r->bottom}) JSArrayPushInt(&arguments, value);
      JSArrayPushString(&arguments, "12345");
      Event(record, "ZELOnWindowResizing", ZELAPC_COALESCE, &arguments);
      JSArrayDestroy(&arguments);
    }
    return 1;
  }
  // The same scheme as for sizing: the first message announces the move, the following ones report
  // the rectangle.
  if (!record->userMoving) {
    record->userMoving = 1;
    Coalesced(record, "ZELOnEnterUserWindowMoving", {r->left, r->top});
  } else {
    Coalesced(record, "ZELOnWindowMoving", {r->left, r->top, r->right, r->bottom});
  }
  return Default(window, message, wParam, lParam);
}

// The flags tell whether anything really moved or changed size; a press and release on the frame
// alone reports nothing. For a final rectangle of (100,50)-(500,350), a move reports 100 and 50, a
// sizing 400 and 300.
LRESULT ExitSizeMove(HWND window, const ZELWindowPtr& record) {
  const RECT r = WindowRect(window);
  if (record->userMoving) {
    Coalesced(record, "ZELOnLeaveUserWindowMoving", {r.left, r.top});
    record->userMoving = 0;
  }
  if (record->userSizing) {
    Coalesced(record, "ZELOnLeaveUserWindowSizing", {r.right - r.left, r.bottom - r.top});
    record->userSizing = 0;
  }
  return 0;
}

LRESULT Buttons(HWND window, const ZELWindowPtr& record, UINT message, WPARAM wParam, LPARAM lParam) {
  // While input is not allowed, the press is answered with a beep and goes no further, neither to
  // the skin nor to the default procedure.
  if (!ZELUserInputAllowed(window)) {
    MessageBeep(MB_ICONASTERISK);
    return 0;
  }
  const POINT at = GetMessagePoint();
  switch (message) {
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN:
      // A press on a skin layer (a caption button) never starts a drag of the window, also when
      // the next move is already off the layer.
      record->pressPoint = HasSkin(record) && record->skin->hoverLayer >= 0 ? POINT{-1, -1} : at;
      // Only a press in the client area takes the capture here; a press on the non-client area is
      // left to the default procedure.
      if (message == WM_LBUTTONDOWN && MayDrag(window, record)) {
        SetCapture(window);
        SetPropA(window, kDragCapture, reinterpret_cast<HANDLE>(1));
      }
      HideTips(record, ZELTIP_HIDEONBUTTON);
      HidePopupMenus();
      ZELSkinTrackMessage(window, message, wParam, lParam);
      break;
    case WM_NCLBUTTONUP:
    case WM_LBUTTONUP:
      // The mark is removed in any case, but the capture is released only while this window still
      // holds it, so another window's capture is not taken away.
      if (RemovePropA(window, kDragCapture) && GetCapture() == window) ReleaseCapture();
      ZELSkinTrackMessage(window, message, wParam, lParam);
      break;
    case WM_NCLBUTTONDBLCLK:
    case WM_LBUTTONDBLCLK:
      return DoubleClick(window, record, message, wParam, lParam);
    default:  // right button down
      record->rightPressPoint = at;
      HideTips(record, ZELTIP_HIDEONBUTTON);
      HidePopupMenus();
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// A case that returns has fully answered its message; one that breaks lets the default handling
// follow at the end. Which of the two a case uses therefore decides whether the system still acts
// on the message.
LRESULT Messages(HWND window, const ZELWindowPtr& record, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      return Destroy(window, record);
    case WM_NCDESTROY:
      NcDestroy(window, record);
      return Default(window, message, wParam, lParam);
    case WM_MOVE:
      // The coordinates are signed 16-bit values: 0xFF38 is -200, a window on a monitor to the
      // left, and would read as 65336 without the cast.
      Coalesced(record, "ZELOnWindowMoved", {static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))});
      return Default(window, message, wParam, lParam);
    case WM_SIZE:
      if (!(GetWindowLongA(window, GWL_STYLE) & WS_CHILD)) {
        // The region depends on the size, so it is applied again on each WM_SIZE of a window that
        // is not a child.
        ZELSkinApplyWindowRegion(window, record->skin, window);
        FollowShowState(window, record, wParam);
      }
      ZELWindowSkinRefresh(window);
      InvalidateRect(window, nullptr, FALSE);
      Coalesced(record, "ZELOnWindowSized",
                {static_cast<LONG>(LOWORD(lParam)), static_cast<LONG>(HIWORD(lParam)), static_cast<LONG>(wParam)});
      return 0;
    case WM_ACTIVATE:
      return Activate(window, record, wParam);
    case WM_SETFOCUS:
      if (!ZELWindowAcceptsInputAndEnabled(window)) return 0;
      // Unless the page cancels the event, the focus moves on to the browser's window, so typing
      // reaches the page.
      if (Event(record, "ZELOnWindowFocus", ZELAPC_ACTION) != ZELACTION_CANCEL)
        if (HWND server = FindIEServerWindow(window)) SetFocusExt(server);
      ZELSkinTrackMessage(window, message, wParam, lParam);
      return 1;
    case WM_KILLFOCUS:
      Event(record, "ZELOnWindowBlur", ZELAPC_COALESCE);
      ZELSkinTrackMessage(window, message, wParam, lParam);
      return 1;
    case WM_ENABLE:
      // (disabled again at once: the page hears only that)
      if (wParam && ZELWindowKeepHold(window)) return 1;
      if (HasSkin(record)) InvalidateRect(window, nullptr, FALSE);
      Event(record, wParam == 1 ? "ZELOnEnableWindow" : "ZELOnDisableWindow", ZELAPC_COALESCE);
      return 1;
    case WM_SETTEXT: {
      // The text output kept for the window is dropped before the new text is stored, and the
      // repaint requested below draws the new title.
      ZELTextOutFree(window);
      const LRESULT result = DefWindowProcA(window, message, wParam, lParam);
      InvalidateRect(window, nullptr, TRUE);
      return result;
    }
    case WM_PAINT:
    case WM_PRINT:
    case WM_PRINTCLIENT:
      return SkinPaint(window, record, message, wParam, lParam);
    case WM_CLOSE:
      // Does not reach the default procedure, which would destroy the window at once; whether it
      // closes is decided by the close request.
      return ZELWindowRequestClose(FALSE, window, 0);
    case WM_ERASEBKGND:
      return EraseBackground(window, record, wParam, lParam);
    case WM_ACTIVATEAPP:
      // Every top-level window of the program receives this message; acting on the main window
      // alone tells the page once per change.
      if (window != ZELGetMainTopWindow()) break;
      ZELSetApplicationActive(wParam ? TRUE : FALSE);
      Event(record, wParam ? "ZELOnZELCCActivate" : "ZELOnZELCCDeactivate", ZELAPC_COALESCE);
      if (record->flashing >= 1) {
        record->flashing = 0;
        FlashWindow(window, FALSE);
      }
      break;
    case WM_CANCELMODE:
      ReleaseMouseCaptureExt(window);
      break;
    case WM_SETCURSOR:
      if (ZELApplyWindowCursor(window)) return 1;
      break;
    case WM_GETMINMAXINFO:
      if (HasSkin(record) && lParam) MinMaxInfo(window, record->skin.get(), reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_GETFONT:
      // Null until a font was made for the record, which to the asker means the system font.
      return reinterpret_cast<LRESULT>(record->font);
    case WM_WINDOWPOSCHANGING:
      return WindowPosChanging(window, record, lParam);
    case WM_WINDOWPOSCHANGED:
      return WindowPosChanged(window, record, lParam);
    case WM_NOTIFY:
      if (auto notify = ZELGetWindowServices().controlNotify) {
        LRESULT result = 0;
        if (notify(window, wParam, lParam, &result)) return Answer(window, result);
      }
      break;
    case WM_NCCALCSIZE:
      if (HasSkin(record)) {
        // The default procedure takes the frame off the proposed rectangle, and the window borders
        // are then added back. With borders of 4, a 400 by 300 window goes to (4,4)-(396,296) and
        // back to (0,0)-(400,300), so the client area fills the window for the skin to paint.
        DefWindowProcA(window, message, wParam, lParam);
        WINDOWINFO info{};
        info.cbSize = sizeof info;
        // Valid for both forms of the message: when wParam is TRUE, lParam points to
        // NCCALCSIZE_PARAMS, whose first member is this rectangle.
        auto* proposed = reinterpret_cast<RECT*>(lParam);
        if (proposed && GetWindowInfo(window, &info))
          InflateRect(proposed, static_cast<int>(info.cxWindowBorders), static_cast<int>(info.cyWindowBorders));
        return 0;
      }
      break;
    case WM_NCHITTEST:
      return HitTest(window, record, wParam, lParam);
    case WM_NCPAINT:
      if (Prop(window, "PAINTING::DEFAULT") || !HasSkin(record)) break;
      return SkinPaint(window, record, message, wParam, lParam);
    case WM_NCACTIVATE:
      // Refuses the change of the caption's active look for a window marked as not to be
      // activated.
      if (Prop(window, "NOACTIVATE")) return 0;
      HidePopupMenus();
      if (IsDialog(window)) break;
      // The default procedure would draw the system caption here, over the skin; 1 lets the
      // activation proceed without that.
      return 1;
    case WM_GETDLGCODE:
      if (auto code = ZELGetWindowServices().dialogCode) return Answer(window, code(window, wParam, lParam, nullptr));
      break;
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_LBUTTONUP:
    case WM_NCLBUTTONDBLCLK:
    case WM_LBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_RBUTTONDOWN:
      return Buttons(window, record, message, wParam, lParam);
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (auto keys = ZELGetWindowServices().controlKey) {
        LRESULT answered = 0;
        if (keys(window, message, wParam, lParam, nullptr, &answered)) return answered;
      }
      return Answer(window, DefWindowProcA(window, message, wParam, lParam));
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL) ZELWindowRequestClose(FALSE, window, 0);
      if (HIWORD(wParam) == 1 || HIWORD(wParam) == 8) InvalidateRect(reinterpret_cast<HWND>(lParam), nullptr, TRUE);
      break;
    case WM_SYSCOMMAND:
      return SysCommand(window, record, wParam, lParam);
    case WM_TIMER:
      ZELSkinTrackMessage(window, message, wParam, lParam);
      break;
    case WM_MOUSEMOVE:
      return MouseMove(window, record, wParam, lParam);
    case WM_SIZING:
    case WM_MOVING:
      return SizeMoveProgress(window, record, message, wParam, lParam);
    case WM_ENTERSIZEMOVE:
      HidePopupMenus();
      return 0;
    case WM_EXITSIZEMOVE:
      return ExitSizeMove(window, record);
    default:
      // The WM_CTLCOLOR messages have consecutive numbers, so this range covers them from message
      // boxes to statics.
      if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC)
        return CtlColor(window, record, message, wParam, lParam);
      break;
  }
  return Default(window, message, wParam, lParam);
}

}  // namespace

LRESULT ZELTopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The program's message ids are compared only for a nonzero message, because an id that is still
  // 0 would otherwise match WM_NULL. The timer and docking messages come before the record lookup
  // and so work for a window without a record.
  if (message != 0 && message == CMSG_ZELTIMER) return ZELTimerRunFromMessage(lParam) ? 1 : 0;
  if (message != 0 && message == CMSG_APPBAR) return AppBarNotify(window, wParam, lParam);
  if (message != 0 && message == CMSG_APPBARSETPOSITION) return ZELAppBarOnSetPosition(window);
  ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet()) return Default(window, message, wParam, lParam);
  // Done before the message is handed on, so the skin is already in its maximised or default state
  // when the followers move and the default handling sends WM_SIZE.
  if (message == WM_WINDOWPOSCHANGED && record->container.IsSet() && HasSkin(record))
    UpdateMaximizedSkinState(window, record, reinterpret_cast<const WINDOWPOS*>(lParam));
  if (message != 0 && (message == CMSG_DESTROYWND || message == CMSG_CLOSEWINDOW)) {
    DestroyWindowExt(window, FALSE);
    return 0;
  }
  if (message != 0 && message == CMSG_SHOWPOPUPMENU) {
    // A menu bar of the window asks for its tab's menu.
    if (auto show = ZELGetWindowServices().showMenuBarMenu)
      show(reinterpret_cast<HWND>(lParam), static_cast<int>(wParam));
    return 0;
  }
  return Messages(window, record, message, wParam, lParam);
}

// Answers in window coordinates for a skinned window: at 800 by 600 with margins of 4, 30, 4 and 4
// the result is (4,30)-(796,596). A window without a record or a skin record gets its whole
// rectangle.
BOOL ZELWindowContentRect(HWND window, RECT* rect) {
  if (!rect) return FALSE;
  const ZELWindowPtr record = ZELGetWindowParam(window);
  const RECT r = WindowRect(window);
  *rect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
  if (HasSkin(record)) {
    DeflateRectByMargins(rect, &record->skin->frame.work.rect);
  } else if (record.IsSet() && record->skin.IsSet()) {
    // A window without skin: its client area, below the system caption and inside the frame.
    WINDOWINFO info{};
    info.cbSize = sizeof info;
    if (!GetWindowInfo(window, &info)) return FALSE;
    *rect = RECT{0, 0, info.rcClient.right - info.rcClient.left, info.rcClient.bottom - info.rcClient.top};
  }
  return TRUE;
}

// A coordinate that is not negative is used as it stands; a negative one is derived. With content
// (4,30)-(796,596), a position of (10,5,-1,-1) and a font height of 14, the right edge is 796 - 10
// - 4 = 782 and the bottom 14 + 5 = 19.
BOOL ZELWindowTitleRect(ZELBASESKIN* skin, HWND window, RECT* rect) {
  RECT content{};
  ZELWindowContentRect(window, &content);
  const RECT& t = skin->title.position;
  rect->left = t.left < 0 ? content.left : t.left;
  rect->top = t.top < 0 ? content.top : t.top;
  rect->right = t.right < 0 ? content.right - t.left - content.left : t.right;
  rect->bottom = t.bottom < 0 ? skin->title.font.height + t.top : t.bottom;
  return TRUE;
}

BOOL ZELPaintWindowTitle(HWND window, HDC dc, BOOL active, ZELBASESKIN* skin) {
  const ZELWindowPtr record = ZELGetWindowParam(window);
  // A font height of 0 or less means that the skin shows no title. As with child and minimised
  // windows, FALSE then says that nothing was drawn.
  if (!record.IsSet() || !skin || skin->title.font.height <= 0) return FALSE;
  if ((GetWindowLongA(window, GWL_STYLE) & WS_CHILD) || IsIconic(window)) return FALSE;
  // The record's title when one was set, else the window's text.
  std::string title = record->title ? record->title : "";
  if (title.empty()) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    title = text;
  }
  if (title.empty()) return FALSE;
  // A caller without a DC gets the window's own, which is released again at the end; a DC passed
  // in stays the caller's.
  HDC target = dc ? dc : GetWindowDC(window);
  if (!target) return FALSE;
  RECT rect{};
  ZELWindowTitleRect(skin, window, &rect);
  const SkinTitle& t = skin->title;
  const DWORD back = active ? t.activeBack : t.inactiveBack;
  const DWORD fore = active ? t.activeFore : t.inactiveFore;
  // 0 and an unset colour leave the skin's own background.
  if (back != 0 && back != static_cast<DWORD>(-1)) ZELGdipFillRectangle(&rect, target, back);
  ZELTextOutContext blend;
  TextOutContextInit(&blend, target);
  const DWORD flags = kTitleFlags | (t.font.weight >= 700 ? ZELTEXT_BOLD : 0);
  ZELTextOut(nullptr, &blend, title.c_str(), &rect, t.font.face.empty() ? nullptr : t.font.face.c_str(), t.font.height,
             t.font.weight, fore, flags);
  if (!dc) ReleaseDC(window, target);
  return TRUE;
}

BOOL ZELWindowIsAlwaysHidden(HWND window) {
  if (!window) return FALSE;
  char name[32] = {};
  // The window class with this name counts as hidden without a look at any container; other
  // windows are judged by the flag of the container they host.
  if (GetClassNameA(window, name, sizeof name) && strcmp(name, "ZELCC Main Window") == 0) return TRUE;
  const ZELContainerPtr container = ZELGetBaseContainerPtr(GetDlgItem(window, kBrowserHostId));
  return container.IsSet() && (container->flags & WB_ALWAYSHIDDEN) ? TRUE : FALSE;
}

LRESULT ZELWindowSkinRefresh(HWND window) {
  const ZELWindowPtr record = ZELGetWindowParam(window);
  if (!HasSkin(record)) return 0;
  RECT content{};
  ZELWindowContentRect(window, &content);
  // The skin state is reset before the children are asked to adjust and the menu to refresh, so
  // both work from the new state. SendMessage waits for each of them in turn.
  SkinStateReset(record->skin.get());
  SendMessageA(window, CMSG_ADJUSTWINDOWCHILDREN, 0, 0);
  SendMessageA(window, CMSG_REFRESHMENU, 0, 0);
  return 0;
}
