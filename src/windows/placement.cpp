/*
 * Turns wanted content sizes into window sizes, carries a leader's move, visibility and stacking
 * over to its followers, and animates a window between two rectangles while its region follows its
 * skin. A slide enters through one of the four edge functions or ZELSlideWindowRect, which moves
 * the window itself or builds a dialog that holds a snapshot in its window properties.
 * ZELAnimateWindowRect then runs the timed loop, taking its length from ZELSlideLength and each
 * rectangle from ZELSlideStep. The dialog's procedure paints the snapshot and frees it when the
 * dialog goes. On the snapshot path the order matters: capture, show the dialog, hide the window,
 * animate, show the window at the target, destroy the dialog.
 */
#include "windows/placement.h"

#include <platform/clock.h>
#include <platform/controls.h>
#include <platform/display.h>
#include <platform/gdi.h>
#include <platform/threads.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/imagerecords.h"
#include "base/locks.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/strings.h"
#include "base/windowext.h"
#include "paint/drawing.h"
#include "paint/skinhelpers.h"
#include "paint/skinimages.h"
#include "windows/topwindow.h"

namespace {

// The first three names are properties of the snapshot dialog. Only the first one owns the bitmap;
// the two hints store the same handle merely as a non-null mark.
constexpr const char* kSnapshotProperty = "BACKGROUNDBITMAP";
constexpr const char* kHintRightLeft = "SSW_OPTIMIZEFORRIGHTLEFT";
constexpr const char* kHintBottomTop = "SSW_OPTIMIZEFORBOTTOMTOP";
constexpr const char* kTopmostProperty = "TOPMOST";
constexpr DWORD kStepMs = 10;
constexpr DWORD kDefaultDuration = 1000;
// Limits in ms for a length that is derived from a distance in pixels, one ms per pixel of width
// change.
constexpr LONG kShortestSlide = 175;
constexpr LONG kLongestSlide = 400;

LONG Width(const RECT& r) {
  return r.right - r.left;
}
LONG Height(const RECT& r) {
  return r.bottom - r.top;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

RECT WindowRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

RECT Moved(RECT r, LONG dx, LONG dy) {
  OffsetRect(&r, dx, dy);
  return r;
}

// The containers of a follower list, copied out so that no list lock is held while windows move.
std::vector<ZELContainerPtr> Followers(const LLRef& list) {
  std::vector<ZELContainerPtr> out;
  if (!list.list) return out;
  LockedListLock(list.list);
  const LONG count = LockedListGetCount(list.list);
  for (LONG i = 0; i < count; ++i) {
    ZELContainerPtr container;
    // The item's value, not its key, is unmarshalled; an envelope that yields no container is left
    // out of the result.
    container.Unmarshal(reinterpret_cast<ZELCCMARSHAL*>(LockedListGetItemValue(list.list, i)));
    if (container.IsSet()) out.push_back(container);
  }
  LockedListUnlock(list.list);
  return out;
}

// The window of a follower: the top-level window of its container's host window, when that has a
// record.
ZELWindowPtr FollowerRecord(const ZELContainerPtr& container) {
  // An unset record is a normal answer here, and the callers skip such a follower.
  if (!container.IsSet() || !container->window) return {};
  return ZELGetWindowParam(GetTopLevelWindowExt(container->window));
}

// Where a position follower goes when its leader moves from `old` to `now`: it keeps its offset, or
// with an anchor sits under the leader's new rectangle (under its place before the move it would
// be left behind by every move).
POINT FollowerPlace(const RECT& old, const RECT& now, const RECT& follower, const char* anchor) {
  // Offset case: with the leader going from left 100 to 150 and a follower at left 520, the offset
  // of 420 is kept and the follower goes to 570.
  POINT at{now.left + (follower.left - old.left), now.top + (follower.top - old.top)};
  if (anchor && !TextCompareNoCase(anchor, "bottom")) {
    at.y = now.bottom;
  } else if (anchor && !TextCompareNoCase(anchor, "bottom-center")) {
    // Centred on the leader's new width: a 400 wide leader at 150 and a 200 wide follower give 150
    // + 100 = 250. A follower wider than its leader sticks out equally on both sides.
    at.x = now.left + (Width(now) - Width(follower)) / 2;
    at.y = now.bottom;
  }
  return at;
}

void DestroySnapshot(HWND dialog) {
  // Goes through the helper and not DestroyWindow, because the dialog may belong to another
  // thread; its procedure answers CMSG_DESTROYWND for that case. The bitmap is freed in
  // WM_NCDESTROY.
  DestroyWindowExt(dialog, FALSE);
}

// The slide-in start and target from the primary monitor: the bottom-right corner of its work area.
bool SlideInCorner(HWND window, RECT* target, RECT* monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // On failure neither output is written, so the callers keep the values they filled in
  // beforehand.
  if (!GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info)) return false;
  const RECT r = WindowRect(window);
  const RECT& work = info.rcWork;
  *target = RECT{work.right - Width(r) - 1, work.bottom - Height(r) - 1, work.right - 1, work.bottom - 1};
  *monitor = info.rcMonitor;
  return true;
}

}  // namespace

BOOL ZELWindowSizeFromContainerSize(HWND containerWindow, LONG* x, LONG* y, LONG* width, LONG* height) {
  const ZELWindowPtr record = ZELGetWindowParam(GetTopLevelWindowExt(containerWindow));
  if (!record.IsSet() || !record->skin.IsSet()) return FALSE;
  // The margins are measured by deflating the wanted area and adding back what was lost: a width
  // of 300 with margins of 5 and 5 shrinks to 290, and 300 + 10 gives 310.
  RECT area{*x, *y, *x + *width, *y + *height};
  DeflateRectByMargins(&area, &record->skin->frame.work.rect);
  *width += *width - Width(area);
  *height += *height - Height(area);
  return TRUE;
}

// Works from the window's present state: the difference between its outer and content rectangles
// is taken as the frame and added to the asked size. With 500 outside and 490 inside, an asked
// width of 300 becomes 310.
BOOL ZELAdjustWindowToContainerSize(HWND window, LONG* x, LONG* y, LONG* width, LONG* height) {
  (void)x;
  (void)y;
  RECT content{};
  if (!ZELGetWindowParam(window).IsSet() || !ZELWindowContentRect(window, &content)) return FALSE;
  const RECT r = WindowRect(window);
  *width += Width(r) - Width(content);
  *height += Height(r) - Height(content);
  return TRUE;
}

// The operation's bits select up to three independent passes, each over its own follower list:
// place, visibility, stacking. The leader still has its old rectangle when this is called from
// WM_WINDOWPOSCHANGING, which is why the old place is read from the window and the new one from
// the position.
BOOL ZELWindowMoveFollowers(const WINDOWPOS* position, HWND excluded, DWORD operation, const ZELWindowPtr& leader) {
  if (!leader.IsSet()) return TRUE;
  const UINT base = (operation & ZELFOLLOW_ASYNC) ? SWP_ASYNCWINDOWPOS : 0;
  HWND leaderWindow = leader->window;

  // Without a position this pass still runs with the new rectangle equal to the old one, which
  // puts anchored followers back in their place under the leader.
  if ((operation & ZELFOLLOW_MOVE) && !(position && (position->flags & SWP_NOMOVE))) {
    const RECT old = WindowRect(leaderWindow);
    RECT now = old;
    if (position) {
      // With SWP_NOSIZE the cx and cy of the position carry no meaning, so the present size is
      // used.
      const bool sized = !(position->flags & SWP_NOSIZE);
      now = RECT{position->x, position->y, position->x + (sized ? position->cx : Width(old)),
                 position->y + (sized ? position->cy : Height(old))};
    }
    // On a 1920 pixel wide screen the limit is 3840; ZELSlideWindowRect parks a window at 3890
    // when the virtual screen is equally wide.
    const LONG parkedX = 2 * GetSystemMetrics(SM_CXSCREEN);
    const LONG parkedY = 2 * GetSystemMetrics(SM_CYSCREEN);
    for (const ZELContainerPtr& container : Followers(leader->positionFollowers)) {
      const ZELWindowPtr follower = FollowerRecord(container);
      if (!follower.IsSet()) continue;
      const POINT at = FollowerPlace(old, now, WindowRect(follower->window), leader->anchorText);
      // A follower a slide parked off-screen is not dragged back.
      if (at.x <= parkedX && at.y <= parkedY) {
        SetWindowPosExt(follower->window, follower->anchor, at.x, at.y, 0, 0, base | SWP_NOSIZE | SWP_NOZORDER);
      }
      // The calling thread waits here once for each follower that has a record, moved or not: five
      // of them cost at least about 50 ms.
      Sleep(kStepMs);
    }
  }

  if (operation & ZELFOLLOW_VISIBILITY) {
    // (a follower never takes the activation from its leader)
    constexpr UINT kShow = SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    constexpr UINT kHide = SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE;
    UINT flags = 0;
    // The first match wins: an explicit show or hide of all, then the position's own flags, then
    // the leader's present visibility when there is no position. A position that neither shows nor
    // hides, or whose matching option bit is not given, leaves the flags at 0 and no follower is
    // touched.
    if (operation & ZELFOLLOW_SHOWALL) {
      flags = kShow;
    } else if (operation & ZELFOLLOW_HIDEALL) {
      flags = kHide;
    } else if (position) {
      if (position->flags & SWP_SHOWWINDOW) {
        if (operation & ZELFOLLOW_SHOWWITHPOSITION) flags = kShow;
      } else if ((position->flags & SWP_HIDEWINDOW) && (operation & ZELFOLLOW_HIDEWITHPOSITION)) {
        flags = kHide;
      }
    } else {
      flags = IsWindowVisible(leaderWindow) ? kShow : kHide;
    }
    if (flags) {
      for (const ZELContainerPtr& container : Followers(leader->visibilityFollowers)) {
        const ZELWindowPtr follower = FollowerRecord(container);
        if (follower.IsSet()) SetWindowPosExt(follower->window, follower->anchor, 0, 0, 0, 0, base | flags);
      }
    }
  }

  if (operation & ZELFOLLOW_RESTACK) {
    // The excluded window may be a child; its top-level window is what gets compared with the
    // followers.
    HWND skip = excluded ? GetTopLevelWindowExt(excluded) : nullptr;
    for (const ZELContainerPtr& container : Followers(leader->zOrderFollowers)) {
      const ZELWindowPtr follower = FollowerRecord(container);
      if (!follower.IsSet() || !IsWindowVisible(follower->window) || follower->window == skip) continue;
      // SWP_NOSENDCHANGING keeps WM_WINDOWPOSCHANGING from the follower, so a restack does not set
      // off the work that handlers of that message do, such as moving followers of their own.
      SetWindowPos(follower->window, follower->anchor, 0, 0, 0, 0,
                   base | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOSENDCHANGING);
    }
  }
  return TRUE;
}

DWORD ZELSlideLength(DWORD duration, DWORD flags, LONG startWidth, LONG targetWidth) {
  if (duration == 0) duration = kDefaultDuration;
  if (flags & ZELSLIDE_EXACT) return duration;
  // A pure move has a width change of 0 and so takes 175 ms, or 262 with ZELSLIDE_LONGER. A change
  // of 300 takes 300, or 450 lengthened. The given duration caps the result last, after the
  // lengthening.
  LONG length = std::clamp(std::abs(targetWidth - startWidth), kShortestSlide, kLongestSlide);
  if (flags & ZELSLIDE_LONGER) length = length * 3 / 2;
  return std::min(static_cast<DWORD>(length), duration);
}

RECT ZELSlideStep(const RECT& start, const RECT& target, DWORD elapsed, DWORD length) {
  // Also keeps a zero length from reaching the division below, and gives the target exactly once
  // the time is up.
  if (length == 0 || elapsed >= length) return target;
  const LONGLONG t = elapsed, d = length;
  // Computed in 64 bits so that distance times time cannot overflow. From 100 to 50 at 50 of 200
  // ms: 100 - 50 * 50 / 200 = 100 - 12 = 88, the division rounding towards the start.
  const auto part = [&](LONG from, LONG to) { return static_cast<LONG>(from - (from - to) * t / d); };
  const LONG x = part(start.left, target.left);
  const LONG y = part(start.top, target.top);
  // Left, top, width and height are interpolated, not the four edges, so the size stays constant
  // throughout a pure move instead of jittering by a pixel from rounding.
  const LONG w = part(Width(start), Width(target));
  const LONG h = part(Height(start), Height(target));
  return RECT{x, y, x + w, y + h};
}

int ZELAnimateWindowRect(HWND moving, HWND window, HWND insertAfter, DWORD duration, DWORD flags, RECT start,
                         RECT target) {
  if (duration == 0) duration = kDefaultDuration;
  const DWORD length = ZELSlideLength(duration, flags, Width(start), Width(target));
  const ZELWindowPtr record = ZELGetWindowParam(window);
  const ZELSkinPtr skin = record.IsSet() ? record->skin : ZELSkinPtr{};
  SIZE last{0, 0};
  const DWORD t0 = GetTickCount();
  // The steps follow the clock, not a counter, so a slow step makes the next one larger and does
  // not stretch the slide. The unsigned subtraction stays right when the tick count wraps. The
  // first pass has elapsed 0 and places the window at the start.
  for (DWORD elapsed = 0; elapsed <= length; elapsed = GetTickCount() - t0) {
    const RECT step = ZELSlideStep(start, target, elapsed, length);
    // The shape follows the size only; a pure move keeps it.
    if ((Width(step) != last.cx || Height(step) != last.cy) && skin.IsSet()) {
      ZELSkinApplyWindowRegion(window, skin, moving);
    }
    last = SIZE{Width(step), Height(step)};
    SetWindowPosExt(moving, insertAfter, step.left, step.top, Width(step), Height(step), 0);
    if (flags & ZELSLIDE_HOVERPAUSE) {
      POINT cursor{};
      GetCursorPos(&cursor);
      const auto over = [&] {
        GetCursorPos(&cursor);
        return GetTopLevelWindowExt(WindowFromPoint(cursor)) == moving;
      };
      if (over()) {
        // The loop ends when the cursor leaves or the window is gone; handled messages may destroy
        // it while the slide waits.
        while (over() && IsWindow(moving)) {
          if (flags & ZELSLIDE_PUMP) PumpPendingMessages(nullptr);
          Sleep(kStepMs);
        }
        // The rest of the way is a new slide from where the window stands now, with its length
        // worked out afresh from the original duration and not from the time left.
        return ZELAnimateWindowRect(moving, window, insertAfter, duration, flags, WindowRect(moving), target);
      }
    }
    // Paints at once; without it the steps would wait for a WM_PAINT that this loop need not
    // dispatch.
    UpdateWindow(moving);
    if (flags & ZELSLIDE_PUMP) {
      PumpPendingMessages(nullptr);
    } else {
      // Messages sent to the thread are handled (posted ones wait): the screen's changes of the
      // thread's windows come that way, and the screen shows no step before they are done.
      MSG sent;
      PeekMessageA(&sent, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    Sleep(kStepMs);
  }
  // The last timed step usually falls short of the target, as the loop stops once the time has
  // passed, so the target is set explicitly.
  SetWindowPosExt(moving, insertAfter, target.left, target.top, Width(target), Height(target), 0);
  UpdateWindow(moving);
  return 0;
}

int ZELSlideWindowRect(HWND window, HWND insertAfter, RECT* target, DWORD duration, DWORD flags) {
  if (flags & ZELSLIDE_CONTAINERAREA) {
    const ZELWindowPtr record = ZELGetWindowParam(window);
    if (record.IsSet() && record->container.IsSet()) {
      // The target's right and bottom are taken as width and height, grown by the frame.
      LONG x = target->left, y = target->top, w = target->right, h = target->bottom;
      const LONG oldW = w, oldH = h;
      // When the window has no skin the call changes nothing and both differences below are 0.
      ZELWindowSizeFromContainerSize(record->container->window, &x, &y, &w, &h);
      target->right += w - oldW;
      target->bottom += h - oldH;
    }
    flags &= ~ZELSLIDE_CONTAINERAREA;
  }
  // The value only marks the property as present. On the dialog it is removed in WM_NCDESTROY; on
  // the window it stays after the slide.
  if (flags & ZELSLIDE_TOPMOST) SetPropA(window, kTopmostProperty, reinterpret_cast<HANDLE>(1));

  if (flags & ZELSLIDE_DIRECT) {
    const RECT cur = WindowRect(window);
    SetWindowPosExt(window, insertAfter, cur.left, cur.top, Width(cur), Height(cur), SWP_SHOWWINDOW);
    SendMessageA(window, WM_SIZE, 0, 0);
    // Pumping is forced here because the real window is moving and has to handle its own messages
    // between steps.
    ZELAnimateWindowRect(window, window, insertAfter, duration, flags | ZELSLIDE_PUMP, cur, *target);
    SetWindowPosExt(window, insertAfter, target->left, target->top, Width(*target), Height(*target), SWP_SHOWWINDOW);
    return 0;
  }

  HWND dialog = CreateDialogIndirectParamA(nullptr, ZELBlankDialogTemplate(), GetParentWindowExt(window),
                                           ZELSlideSurfaceDialogProc, 0);
  // Without a dialog nothing slides: the window keeps its place and visibility.
  if (!dialog) return 0;
  if (flags & ZELSLIDE_TOPMOST) SetPropA(dialog, kTopmostProperty, reinterpret_cast<HANDLE>(1));
  // Taken before the window is parked off-screen below; it is the start of the slide.
  const RECT cur = WindowRect(window);
  SetWindowPosExt(dialog, insertAfter, cur.left, cur.top, Width(cur), Height(cur), 0);
  if (flags & ZELSLIDE_SHOWOFFSCREEN) {
    // Parked right of the virtual screen and already at the target size, so the picture shows the
    // window as it will look at the end, laid out by the WM_SIZE that follows.
    SetWindowPosExt(window, insertAfter, 2 * GetSystemMetrics(SM_CXVIRTUALSCREEN) + 50, target->top, Width(*target),
                    Height(*target), SWP_FRAMECHANGED);
    SendMessageA(window, WM_SIZE, 0, 0);
    SetWindowPosExt(window, insertAfter, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
  }
  HBITMAP snapshot = CaptureWindowBitmap(window);
  // From here the dialog owns the bitmap; it must not be deleted in this function.
  SetPropA(dialog, kSnapshotProperty, snapshot);
  if (!(flags & ZELSLIDE_NOHINTS)) {
    // A hint is set only when exactly one of the right and bottom edges moves; a slide that moves
    // both or neither draws the picture from its top-left corner.
    if (cur.right != target->right && cur.bottom == target->bottom) {
      SetPropA(dialog, kHintRightLeft, snapshot);
    } else if (cur.right == target->right && cur.bottom != target->bottom) {
      SetPropA(dialog, kHintBottomTop, snapshot);
    }
  }
  if (SameRect(cur, *target)) {
    DestroySnapshot(dialog);
    return 0;
  }
  // The dialog appears before the window is hidden, so the screen behind does not show through; at
  // the end the window likewise returns before the dialog goes.
  SetWindowPosExt(dialog, insertAfter, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPosExt(window, insertAfter, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE);
  ZELAnimateWindowRect(dialog, window, insertAfter, duration, flags, cur, *target);
  SetWindowPosExt(window, insertAfter, target->left, target->top, Width(*target), Height(*target), SWP_SHOWWINDOW);
  DestroySnapshot(dialog);
  return 0;
}

void PaintSlideSnapshot(HWND dialog, HDC dc) {
  auto* bitmap = static_cast<HBITMAP>(GetPropA(dialog, kSnapshotProperty));
  if (!bitmap) return;
  BITMAP info{};
  if (!GetObjectA(bitmap, sizeof info, &info)) return;
  const RECT r = WindowRect(dialog);
  POINT from{0, 0};
  if (GetPropA(dialog, kHintRightLeft)) {
    // Shifts the source so that the right edges meet: a picture 300 wide in a dialog 100 wide is
    // drawn from x = 200.
    from.x = info.bmWidth - Width(r);
  } else if (GetPropA(dialog, kHintBottomTop)) {
    from.y = info.bmHeight - Height(r);
  }
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(source, bitmap);
  BitBlt(dc, 0, 0, Width(r), Height(r), source, from.x, from.y, SRCCOPY);
  // The bitmap is deselected before the DC goes; the dialog keeps owning it for the next paint.
  SelectObject(source, previous);
  DeleteDC(source);
}

const DLGTEMPLATE* ZELBlankDialogTemplate() {
  // A plain tool-window popup without items.
#pragma pack(push, 2)
  struct BlankTemplate {
    // DS_SETFONT makes the dialog manager read the point size and face after the title, so the
    // order of the members is the format itself. The three zero words mean no menu, the standard
    // dialog class and an empty title, and the packing keeps padding out from between the fields.
    DLGTEMPLATE head{WS_POPUP | DS_SETFONT, WS_EX_TOOLWINDOW, 0, 0, 0, 0, 0};
    WORD menu = 0;
    WORD windowClass = 0;
    WORD title = 0;
    WORD pointSize = 8;
    char16_t face[7] = u"Tahoma";
  };
#pragma pack(pop)
  // Static, so the returned pointer stays valid for the life of the process.
  static const BlankTemplate kBlank{};
  return &kBlank.head;
}

INT_PTR CALLBACK ZELSlideSurfaceDialogProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(dialog, &paint);
      PaintSlideSnapshot(dialog, dc);
      EndPaint(dialog, &paint);
      return 1;
    }
    case WM_ERASEBKGND:
    case WM_NCPAINT:
      // Reported as handled, so no background or frame is drawn between two pictures, which would
      // flicker.
      return 1;
    case WM_WINDOWPOSCHANGING: {
      const ZELWindowPtr record = ZELGetWindowParam(GetTopLevelWindowExt(dialog));
      if (record.IsSet()) {
        // Runs for each step of the slide, before the dialog has moved. ZELFOLLOW_SHOWWITHPOSITION
        // is left out: followers are hidden along with the dialog but not shown by it.
        ZELWindowMoveFollowers(reinterpret_cast<const WINDOWPOS*>(lParam), nullptr,
                               ZELFOLLOW_ASYNC | ZELFOLLOW_VISIBILITY | ZELFOLLOW_MOVE | ZELFOLLOW_HIDEWITHPOSITION,
                               record);
      }
      return 0;
    }
    case WM_NCDESTROY:
      // The one place that frees the snapshot. The hints hold the same handle and are therefore
      // only removed.
      if (HANDLE snapshot = RemovePropA(dialog, kSnapshotProperty)) DeleteIconOrBitmap(snapshot);
      RemovePropA(dialog, kHintRightLeft);
      RemovePropA(dialog, kHintBottomTop);
      RemovePropA(dialog, kTopmostProperty);
      return 0;
    default:
      // A snapshot of another thread is destroyed on its own thread.
      if (message != 0 && message == CMSG_DESTROYWND) DestroyWindow(dialog);
      return 0;
  }
}

// Pulls the window 10 pixels inwards first, then sends it out; the second slide starts where the
// first one ended. From left 1600 on a 1920 wide screen it goes to 1590 and then to 1920. At these
// unchanged sizes the parts take 175 and 262 ms unless extra asks for exact lengths. The window
// ends visible, just beyond the edge.
BOOL ZELSlideOutRightLeft(HWND window, DWORD extra) {
  if (!IsWindowVisible(window)) return TRUE;
  const RECT r = WindowRect(window);
  RECT step = Moved(r, -10, 0);
  ZELSlideWindowRect(window, HWND_TOPMOST, &step, 500, extra | ZELSLIDE_NOHINTS);
  RECT out = Moved(r, GetSystemMetrics(SM_CXSCREEN) - r.left, 0);
  ZELSlideWindowRect(window, HWND_TOPMOST, &out, 1000, extra | ZELSLIDE_NOHINTS | ZELSLIDE_LONGER);
  return TRUE;
}

BOOL ZELSlideOutBottomTop(HWND window, DWORD extra) {
  if (!IsWindowVisible(window)) return TRUE;
  const RECT r = WindowRect(window);
  RECT step = Moved(r, 0, -10);
  ZELSlideWindowRect(window, HWND_TOPMOST, &step, 500, extra | ZELSLIDE_NOHINTS);
  // Moves by the distance from the window's top to the screen's height, so its top edge ends
  // exactly at the bottom of the screen.
  RECT out = Moved(r, 0, GetSystemMetrics(SM_CYSCREEN) - r.top);
  ZELSlideWindowRect(window, HWND_TOPMOST, &out, 1000, extra | ZELSLIDE_NOHINTS | ZELSLIDE_LONGER);
  return TRUE;
}

// Starts at the monitor's right edge, runs 10 pixels past the corner place and settles back on it.
// When the monitor cannot be read, the target remains the window's present rectangle and the
// window only makes the small move and returns.
BOOL ZELSlideInRightLeft(HWND window, DWORD extra) {
  RECT target = WindowRect(window), monitor{};
  if (SlideInCorner(window, &target, &monitor)) {
    SetWindowPosExt(window, nullptr, monitor.right, target.top + 1, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
  }
  RECT near = Moved(target, -10, 0);
  ZELSlideWindowRect(window, HWND_TOPMOST, &near, 1000,
                     extra | ZELSLIDE_NOHINTS | ZELSLIDE_SHOWOFFSCREEN | ZELSLIDE_LONGER);
  // The window is already visible after the first slide, so this one captures it where it stands,
  // without the off-screen step.
  ZELSlideWindowRect(window, HWND_TOPMOST, &target, 500, extra | ZELSLIDE_NOHINTS);
  return TRUE;
}

BOOL ZELSlideInBottomTop(HWND window, DWORD extra) {
  RECT target = WindowRect(window), monitor{};
  if (SlideInCorner(window, &target, &monitor)) {
    SetWindowPosExt(window, nullptr, target.left + 1, monitor.bottom, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
  }
  // Overshoots upwards by 10 pixels; the second slide brings the window down again.
  RECT near = Moved(target, 0, -10);
  ZELSlideWindowRect(window, HWND_TOPMOST, &near, 1000,
                     extra | ZELSLIDE_NOHINTS | ZELSLIDE_SHOWOFFSCREEN | ZELSLIDE_LONGER);
  ZELSlideWindowRect(window, HWND_TOPMOST, &target, 500, extra | ZELSLIDE_NOHINTS);
  return TRUE;
}

BOOL ZELSkinApplyWindowRegion(HWND window, const ZELSkinPtr& skin, HWND target) {
  if (GetPropA(target, "BUTTON::CHECKBOX") || !skin.IsSet()) return TRUE;
  // Built again for the present size and state (a window sized again to the size it has keeps it).
  // Under the skin's lock, as a painter drops the skin's regions: a splash's thread paints the skin
  // of the window it stands over while that window is sized.
  HRGN copy = nullptr;
  LockRecord(&skin->cacheLock);
  if (!SKINWindowRegionCurrent(window, skin.get())) {
    skin->frame.windowRegion.Release();
    SKINBuildWindowRegion(window, skin);
  }
  HRGN shape = skin->frame.windowRegion.IsSet() ? static_cast<HRGN>(skin->frame.windowRegion->handle) : nullptr;
  RECT box{};
  // A shape with no area counts as none, since setting it would leave nothing of the window to be
  // seen.
  if (shape && GetRgnBox(shape, &box) != NULLREGION && !IsRectEmpty(&box)) {
    // A copy, because SetWindowRgn takes over the region it is given, while the skin keeps its own
    // for later use. CombineRgn needs an existing region as its destination.
    copy = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(copy, shape, nullptr, RGN_COPY);
  }
  // Released before the region is set, so the skin's lock is not held while the target window
  // handles the change.
  UnlockRecord(&skin->cacheLock);
  if (copy) {
    SetWindowRgn(target, copy, FALSE);
  } else {
    HRGN present = CreateRectRgn(0, 0, 0, 0);
    // GetWindowRgn gives ERROR for a window without a region, and then there is nothing to take
    // away.
    if (GetWindowRgn(target, present) != ERROR) SetWindowRgn(target, nullptr, FALSE);
    DeleteObject(present);
  }
  return TRUE;
}
