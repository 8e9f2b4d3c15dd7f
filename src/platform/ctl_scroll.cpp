// Scroll bars: the "SCROLLBAR" control and the window scroll bars of WS_HSCROLL and WS_VSCROLL, one
// model (range, page, position, track position, disabled arrows), one picture and one modal
// tracking loop for both; ScrollWindowEx.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "ctl_internal.h"

namespace platform::ctl {

namespace {

// Models scroll bars, draws them and runs the mouse loop that drags them, for scroll bar controls
// and window frame bars alike. Callers name a bar by window and SB_ code; ReadBar and WriteBar
// turn that into a copy of a Bar, held in the control's state or in a locked map. MeasureBar turns
// a Bar and a rectangle into arrow and thumb offsets, which painting, hit testing and tracking
// share. Track only reports scroll codes: the receiver must call SetScrollPos or SetScrollInfo to
// move the position. ScrollWindowEx is separate and shifts client pixels and child windows.
struct Bar {
  int min = 0;
  int max = 100;
  // Zero means no page size: the thumb then takes the system's size and pos can reach max.
  UINT page = 0;
  int pos = 0;
  // Position under the dragged thumb. It counts only while tracking is true; pos stays put until
  // the owner sets it.
  int track = 0;
  UINT disabled = 0;  // ESB_DISABLE_* bits
  int pressed = 0;    // the part held down while tracking (see Part)
  bool tracking = false;
};

// The window scroll bars live here (the control's own bar lives in its state), keyed by window.
struct WindowBars {
  // Indexed directly by SB_HORZ (0) and SB_VERT (1), so no other bar code may reach it.
  Bar bars[2];
};

// The lock guards the map for the length of one read or write. It is not held while messages are
// sent, so a scroll handler can call back into these functions.
struct Store {
  std::mutex lock;
  std::unordered_map<HWND, WindowBars> windows;
};

// Allocated once and never freed, so the mutex and map stay usable during static destruction.
Store& Bars() {
  static Store* store = new Store;
  return *store;
}

struct ScrollControl : Control {
  Bar bar;
};

// The values matter: Track indexes kCodes with them and GetScrollBarInfo uses them as rgstate
// indexes.
enum Part { kNone = 0, kLineUp = 1, kPageUp = 2, kThumb = 3, kPageDown = 4, kLineDown = 5 };

// For SB_CTL the direction comes from the control's own style, read anew on each call.
bool Vertical(HWND window, int bar) {
  if (bar == SB_VERT) return true;
  if (bar == SB_HORZ) return false;
  return (GetWindowLongA(window, GWL_STYLE) & SBS_VERT) != 0;
}

// A copy of a bar's model (SB_CTL: the control's). False for none.
bool ReadBar(HWND window, int bar, Bar* out) {
  if (bar == SB_CTL) {
    auto* c = StateOf<ScrollControl>(window);
    if (!c) return false;
    *out = c->bar;
    return true;
  }
  if (bar != SB_HORZ && bar != SB_VERT) return false;
  // A window with no entry reads as a default Bar (range 0 to 100, no page) and none is added;
  // only WriteBar creates entries.
  std::lock_guard<std::mutex> guard(Bars().lock);
  auto it = Bars().windows.find(window);
  *out = it == Bars().windows.end() ? Bar{} : it->second.bars[bar];
  return true;
}

// Replaces the whole Bar, so callers read, change their fields and write back. The first write for
// a window adds a map entry that stays until ForgetScrollBars. Nothing is repainted here.
void WriteBar(HWND window, int bar, const Bar& value) {
  if (bar == SB_CTL) {
    if (auto* c = StateOf<ScrollControl>(window)) c->bar = value;
    return;
  }
  std::lock_guard<std::mutex> guard(Bars().lock);
  Bars().windows[window].bars[bar] = value;
}

// Highest position at which the last page still ends at max: range 0 to 100 with page 10 gives 100
// - 9 = 91. Pages 0 and 1 both give max. The result is never below min, which std::clamp in
// SetScrollInfo relies on.
int MaxPos(const Bar& b) {
  return std::max(b.min, b.max - std::max<int>(static_cast<int>(b.page) - 1, 0));
}

// The bar's rectangle: for SB_CTL the control's client area; for window bars in window
// coordinates (empty when the window does not show it).
RECT BarRect(HWND window, int bar) {
  RECT r{0, 0, 0, 0};
  if (bar == SB_CTL) {
    GetClientRect(window, &r);
    return r;
  }
  const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  if (!(style & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL))) return r;
  RECT outer, inner;
  GetWindowRect(window, &outer);
  GetClientRect(window, &inner);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&inner), 2);
  OffsetRect(&inner, -outer.left, -outer.top);
  // The bar lies just outside the client area, so the frame must already have reserved that strip.
  if (bar == SB_VERT) return {inner.right, inner.top, inner.right + GetSystemMetrics(SM_CXVSCROLL), inner.bottom};
  return {inner.left, inner.bottom, inner.right, inner.bottom + GetSystemMetrics(SM_CYHSCROLL)};
}

struct Geometry {
  int length = 0;  // along the bar
  int arrow = 0;
  int thumbTop = 0;  // from the bar's start; 0 and 0 when there is no thumb
  int thumbBottom = 0;
};

// Example: a bar 16 wide and 200 tall, range 0 to 100, page 10. The arrows take 16 each and leave
// a track of 168; the thumb is 168 * 10 / 101 = 16. At position 45 the offset is 152 * 45 / 91 =
// 75, so the thumb spans 91 to 107. At 91, the highest position, it ends at 184, where the lower
// arrow starts.
Geometry MeasureBar(const Bar& b, const RECT& r, bool vertical) {
  Geometry g;
  g.length = vertical ? r.bottom - r.top : r.right - r.left;
  const int thickness = vertical ? r.right - r.left : r.bottom - r.top;
  // On a bar shorter than two arrows, each gets half the length and no track is left.
  g.arrow = std::min(thickness, g.length / 2);
  const int track = g.length - 2 * g.arrow;
  const int range = b.max - b.min + 1;
  if (range <= 1 || track <= 0 || (b.disabled & ESB_DISABLE_BOTH) == ESB_DISABLE_BOTH) return g;
  // A proportional thumb is at least 8 pixels long so it can still be grabbed in a huge range. The
  // product is taken in 64 bits because track times page can exceed an int.
  int thumb = b.page ? std::max(8, static_cast<int>(static_cast<long long>(track) * b.page / range))
                     : GetSystemMetrics(vertical ? SM_CYVTHUMB : SM_CXHTHUMB);
  // With the whole range on one page, or a track too short for the thumb, both thumb offsets stay
  // 0, which the other functions read as "no thumb".
  if (b.page >= static_cast<UINT>(range) || thumb > track) return g;
  const int span = MaxPos(b) - b.min;
  // During a drag the thumb is drawn at the track position, even if the owner has not moved pos.
  const int pos = (b.tracking ? b.track : b.pos) - b.min;
  const int offset = span > 0 ? static_cast<int>(static_cast<long long>(track - thumb) * pos / span) : 0;
  g.thumbTop = g.arrow + std::clamp(offset, 0, track - thumb);
  g.thumbBottom = g.thumbTop + thumb;
  return g;
}

// The part under a point given along the bar (from its start).
Part PartAt(const Geometry& g, int along) {
  if (along < 0 || along >= g.length) return kNone;
  if (along < g.arrow) return kLineUp;
  if (along >= g.length - g.arrow) return kLineDown;
  if (g.thumbBottom > g.thumbTop) {
    if (along < g.thumbTop) return kPageUp;
    if (along >= g.thumbBottom) return kPageDown;
    return kThumb;
  }
  // Without a thumb the track is split at its middle, so a press still pages one way or the other.
  return along < g.length / 2 ? kPageUp : kPageDown;
}

void Draw(HDC dc, const Bar& b, const RECT& r, bool vertical, bool enabled) {
  const Geometry g = MeasureBar(b, r, vertical);
  auto span = [&](int from, int to) {
    return vertical ? RECT{r.left, r.top + from, r.right, r.top + to} : RECT{r.left + from, r.top, r.left + to, r.bottom};
  };
  // A disabled window or an empty range greys both arrows and drops the thumb, whatever the
  // disabled bits say.
  const bool off = !enabled || b.max <= b.min;
  RECT up = span(0, g.arrow), down = span(g.length - g.arrow, g.length);
  const UINT upKind = vertical ? DFCS_SCROLLUP : DFCS_SCROLLLEFT, downKind = vertical ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT;
  DrawFrameControl(dc, &up, DFC_SCROLL,
                   upKind | (b.pressed == kLineUp ? DFCS_PUSHED | DFCS_FLAT : 0) |
                       ((off || (b.disabled & ESB_DISABLE_LTUP)) ? DFCS_INACTIVE : 0));
  DrawFrameControl(dc, &down, DFC_SCROLL,
                   downKind | (b.pressed == kLineDown ? DFCS_PUSHED | DFCS_FLAT : 0) |
                       ((off || (b.disabled & ESB_DISABLE_RTDN)) ? DFCS_INACTIVE : 0));
  const int trackFrom = g.arrow, trackTo = g.length - g.arrow;
  if (trackTo <= trackFrom) return;
  const bool thumb = g.thumbBottom > g.thumbTop && !off;
  // Without a thumb, `before` covers the whole track and `after` is empty.
  RECT before = span(trackFrom, thumb ? g.thumbTop : trackTo);
  RECT after = span(thumb ? g.thumbBottom : trackTo, trackTo);
  FillRect(dc, &before, GetSysColorBrush(b.pressed == kPageUp ? COLOR_3DDKSHADOW : COLOR_SCROLLBAR));
  FillRect(dc, &after, GetSysColorBrush(b.pressed == kPageDown ? COLOR_3DDKSHADOW : COLOR_SCROLLBAR));
  if (thumb) {
    RECT t = span(g.thumbTop, g.thumbBottom);
    FillRect(dc, &t, GetSysColorBrush(COLOR_3DFACE));
    DrawEdge(dc, &t, EDGE_RAISED, BF_RECT);
  }
}

// Window bars are painted with the frame, when the window next paints.
void Repaint(HWND window, int bar) {
  if (bar == SB_CTL) {
    InvalidateRect(window, nullptr, FALSE);
    return;
  }
  // A null rectangle would invalidate the whole client area; the empty one names none of it, and
  // RDW_FRAME asks for the frame.
  const RECT none{0, 0, 0, 0};
  RedrawWindow(window, &none, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_NOCHILDREN);
}

// While a bar is tracked, it shows at once.
void RepaintNow(HWND window, int bar) {
  if (bar == SB_CTL) {
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
    return;
  }
  // Draws straight into the window's DC without waiting for a paint message, so the thumb keeps up
  // with the mouse.
  HDC dc = GetWindowDC(window);
  Bar b;
  ReadBar(window, bar, &b);
  const RECT r = BarRect(window, bar);
  if (!IsRectEmpty(&r)) Draw(dc, b, r, bar == SB_VERT, IsWindowEnabled(window));
  ReleaseDC(window, dc);
}

// Control bars notify the parent and pass their handle in lParam; window bars notify their own
// window with 0. Only the low 16 bits of the position fit: 70000 arrives as 4464. A receiver with
// a larger range reads nTrackPos through GetScrollInfo.
void SendScroll(HWND window, int bar, bool vertical, WORD code, int pos) {
  const UINT message = vertical ? WM_VSCROLL : WM_HSCROLL;
  const WPARAM w = MAKEWPARAM(code, static_cast<WORD>(pos));
  if (bar == SB_CTL) {
    SendMessageA(GetParent(window), message, w, reinterpret_cast<LPARAM>(window));
  } else {
    SendMessageA(window, message, w, 0);
  }
}

constexpr UINT_PTR kRepeatTimer = 0xFFF5;

// Tracks a press on a bar until the button goes up: arrows and pages repeat while held, the thumb
// follows the mouse with SB_THUMBTRACK and ends with SB_THUMBPOSITION; SB_ENDSCROLL last. `at` is
// in the bar's coordinates (client for SB_CTL, window for window bars).
void Track(HWND window, int bar, POINT at) {
  Bar b;
  if (!ReadBar(window, bar, &b)) return;
  const bool vertical = Vertical(window, bar);
  const RECT r = BarRect(window, bar);
  const Geometry g = MeasureBar(b, r, vertical);
  auto along = [&](POINT p) { return vertical ? p.y - r.top : p.x - r.left; };
  const Part part = PartAt(g, along(at));
  if (part == kNone) return;
  if ((part == kLineUp && (b.disabled & ESB_DISABLE_LTUP)) || (part == kLineDown && (b.disabled & ESB_DISABLE_RTDN)))
    return;
  // Distance from the thumb's start to the press, kept through the drag so the thumb does not jump
  // to the pointer.
  const int grab = along(at) - g.thumbTop;
  b.pressed = part;
  b.tracking = part == kThumb;
  b.track = b.pos;
  // The pressed state is stored before the first notification, so a handler that queries or
  // repaints the bar sees it.
  WriteBar(window, bar, b);
  RepaintNow(window, bar);
  // Indexed by Part. The thumb's 0 is a filler and equals SB_LINEUP, so the thumb must be kept
  // away from this table, as the checks before each use do.
  static const WORD kCodes[] = {0, SB_LINEUP, SB_PAGEUP, 0, SB_PAGEDOWN, SB_LINEDOWN};
  if (part != kThumb) SendScroll(window, bar, vertical, kCodes[part], 0);
  SetCapture(window);
  // The first repeat waits 400 ms; the timer branch then sets the same id again at 100 ms.
  SetTimer(window, kRepeatTimer, 400, nullptr);
  POINT mouse = at;
  int track = b.pos;
  for (;;) {
    // Handlers run inside this loop and may destroy the window or take the capture; either ends
    // the tracking.
    if (!IsWindow(window) || GetCapture() != window) break;
    MSG msg;
    // Messages are fetched for the whole thread, so other windows keep working. WM_QUIT is posted
    // again for the outer loop to find.
    if (!GetMessageA(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.hwnd == window && msg.message == WM_TIMER && msg.wParam == kRepeatTimer) {
      SetTimer(window, kRepeatTimer, 100, nullptr);
      if (part == kThumb) continue;
      Bar now;
      ReadBar(window, bar, &now);
      // The bar is measured again because the last step may have moved the thumb. Paging stops
      // once the thumb reaches the pointer, and repeating pauses while the pointer is off the
      // pressed part. Only the distance along the bar counts, so drifting sideways changes
      // nothing.
      const Part under = PartAt(MeasureBar(now, r, vertical), along(mouse));
      if (under == part) SendScroll(window, bar, vertical, kCodes[part], 0);
      continue;
    }
    if (msg.hwnd == window && (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP)) {
      POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      if (bar != SB_CTL) {
        // Client coordinates to window coordinates.
        RECT outer;
        GetWindowRect(window, &outer);
        ClientToScreen(window, &p);
        p.x -= outer.left;
        p.y -= outer.top;
      }
      mouse = p;
      if (part == kThumb) {
        Bar now;
        ReadBar(window, bar, &now);
        const Geometry cur = MeasureBar(now, r, vertical);
        const int thumb = cur.thumbBottom - cur.thumbTop;
        const int room = g.length - 2 * g.arrow - thumb;
        const int offset = std::clamp(along(p) - grab - g.arrow, 0, std::max(room, 0));
        const int span = MaxPos(now) - now.min;
        // Inverse of the offset in MeasureBar, rounded to the nearest position. With room 152 and
        // span 91, offset 75 gives (6825 + 76) / 152 = 45; plain truncation would give 44 and the
        // thumb would slip back.
        track = now.min + (room > 0 ? static_cast<int>((static_cast<long long>(offset) * span + room / 2) / room) : 0);
        if (track != now.track) {
          // Stored before SB_THUMBTRACK goes out, so GetScrollInfo called in the handler returns
          // the new track position in full.
          now.track = track;
          WriteBar(window, bar, now);
          RepaintNow(window, bar);
          SendScroll(window, bar, vertical, SB_THUMBTRACK, track);
        }
      }
      // Tested after the thumb step, so the point of release still counts.
      if (msg.message == WM_LBUTTONUP) break;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  KillTimer(window, kRepeatTimer);
  if (GetCapture() == window) ReleaseCapture();
  // A write for a destroyed window would leave a new map entry under a dead handle.
  if (!IsWindow(window)) return;
  // Sent while tracking is still set, so nTrackPos holds the final position; once it is cleared,
  // nTrackPos falls back to pos.
  if (part == kThumb) SendScroll(window, bar, vertical, SB_THUMBPOSITION, track);
  SendScroll(window, bar, vertical, SB_ENDSCROLL, 0);
  // Read again because handlers may have changed position or range; writing back `b` would undo
  // that.
  Bar after;
  if (!ReadBar(window, bar, &after)) return;
  after.pressed = kNone;
  after.tracking = false;
  WriteBar(window, bar, after);
  RepaintNow(window, bar);
}

// Shows or hides a window bar by style, recomputing the frame.
void ShowWindowBar(HWND window, int bar, bool show) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  const DWORD bit = bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
  // When the style already matches, the frame is not recomputed, so repeated SetScrollInfo calls
  // stay cheap.
  if (((style & bit) != 0) == show) return;
  SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(show ? style | bit : style & ~bit));
  SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

}  // namespace

// Drops both window bars' models; a later read gives the defaults again. A control's bar is not in
// this map.
void ForgetScrollBars(HWND window) {
  std::lock_guard<std::mutex> guard(Bars().lock);
  Bars().windows.erase(window);
}

void PaintWindowScrollBars(HWND window, HDC windowDc) {
  const bool enabled = IsWindowEnabled(window);
  for (int bar : {SB_HORZ, SB_VERT}) {
    const RECT r = BarRect(window, bar);
    if (IsRectEmpty(&r)) continue;
    Bar b;
    ReadBar(window, bar, &b);
    Draw(windowDc, b, r, bar == SB_VERT, enabled);
  }
  // When both bars show, neither covers the square where they meet, so it is filled here.
  const RECT v = BarRect(window, SB_VERT), h = BarRect(window, SB_HORZ);
  if (!IsRectEmpty(&v) && !IsRectEmpty(&h)) {
    RECT corner{v.left, h.top, v.right, h.bottom};
    FillRect(windowDc, &corner, GetSysColorBrush(COLOR_3DFACE));
  }
}

LRESULT WindowScrollHit(HWND window, POINT inWindow) {
  for (int bar : {SB_VERT, SB_HORZ}) {
    const RECT r = BarRect(window, bar);
    if (PtInRect(&r, inWindow)) return bar == SB_VERT ? HTVSCROLL : HTHSCROLL;
  }
  return HTNOWHERE;
}

// Returns only when the tracking has ended, having dispatched other messages meanwhile.
void TrackWindowScrollBar(HWND window, int bar, POINT inWindow) {
  Track(window, bar, inWindow);
}

LRESULT CALLBACK ScrollBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* c = StateOf<ScrollControl>(window);
  if (message == WM_NCCREATE) {
    auto* state = new ScrollControl;
    state->bar.max = 0;  // a control starts with an empty range
    Attach(window, state);
    return DefWindowProcA(window, message, wParam, lParam);
  }
  // Until WM_NCCREATE has attached the state, and after WM_NCDESTROY has detached it, messages get
  // default handling.
  if (!c) return DefWindowProcA(window, message, wParam, lParam);
  LRESULT result = 0;
  if (CommonMessage(c, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_NCDESTROY:
      Detach(window);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(window, message, wParam, [&](HDC dc, const RECT& client) {
        ParentBrush(window, dc, WM_CTLCOLORSCROLLBAR);
        Draw(dc, c->bar, client, Vertical(window, SB_CTL), IsWindowEnabled(window));
      });
    // Claims the erase as done, since WM_PAINT draws the arrows and track itself; erasing first
    // would flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN:
    // The second press of a fast pair arrives as a double click and must scroll like the first.
    case WM_LBUTTONDBLCLK:
      Track(window, SB_CTL, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_GETDLGCODE:
      return 0;
    case WM_KEYDOWN: {
      const bool vertical = Vertical(window, SB_CTL);
      // Marks a key that does not scroll. Zero would not do, because it is SB_LINEUP.
      WORD code = 0xFFFF;
      switch (wParam) {
        case VK_UP:
        case VK_LEFT:
          code = SB_LINEUP;
          break;
        case VK_DOWN:
        case VK_RIGHT:
          code = SB_LINEDOWN;
          break;
        case VK_PRIOR:
          code = SB_PAGEUP;
          break;
        case VK_NEXT:
          code = SB_PAGEDOWN;
          break;
        case VK_HOME:
          code = SB_TOP;
          break;
        case VK_END:
          code = SB_BOTTOM;
          break;
        default:
          break;
      }
      if (code != 0xFFFF) {
        SendScroll(window, SB_CTL, vertical, code, 0);
        SendScroll(window, SB_CTL, vertical, SB_ENDSCROLL, 0);
      }
      return 0;
    }
    // The SBM_ setters go through the public functions, so control messages and API calls share
    // the same clamping.
    case SBM_SETPOS:
      return SetScrollPos(window, SB_CTL, static_cast<int>(wParam), static_cast<BOOL>(lParam));
    case SBM_GETPOS:
      return GetScrollPos(window, SB_CTL);
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      // Taken first, because the new range may clamp the position.
      const int old = c->bar.pos;
      SetScrollRange(window, SB_CTL, static_cast<int>(wParam), static_cast<int>(lParam), message == SBM_SETRANGEREDRAW);
      return old;
    }
    case SBM_GETRANGE:
      if (wParam) *reinterpret_cast<LPINT>(wParam) = c->bar.min;
      if (lParam) *reinterpret_cast<LPINT>(lParam) = c->bar.max;
      return 0;
    case SBM_ENABLE_ARROWS:
      return EnableScrollBar(window, SB_CTL, static_cast<UINT>(wParam));
    case SBM_SETSCROLLINFO:
      return SetScrollInfo(window, SB_CTL, reinterpret_cast<LPCSCROLLINFO>(lParam), static_cast<BOOL>(wParam));
    case SBM_GETSCROLLINFO:
      return GetScrollInfo(window, SB_CTL, reinterpret_cast<LPSCROLLINFO>(lParam));
    case SBM_GETSCROLLBARINFO:
      return GetScrollBarInfo(window, OBJID_CLIENT, reinterpret_cast<PSCROLLBARINFO>(lParam));
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace platform::ctl

using namespace platform::ctl;

// Merges the fields named in fMask into the stored bar, then brings page and position into range.
// Returns the resulting position, which may differ from the one asked for: with range 0 to 100 and
// page 10, asking for 100 gives 91.
int SetScrollInfo(HWND window, int bar, LPCSCROLLINFO info, BOOL redraw) {
  Bar b;
  if (!info || !ReadBar(window, bar, &b)) {
    SetLastError(info ? ERROR_INVALID_PARAMETER : ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (info->fMask & SIF_RANGE) {
    b.min = info->nMin;
    b.max = std::max(info->nMin, info->nMax);
  }
  if (info->fMask & SIF_PAGE) b.page = info->nPage;
  const UINT range = static_cast<UINT>(b.max - b.min + 1);
  // The page is capped before the clamp below, since MaxPos depends on it. The clamp runs even
  // without SIF_POS, so a smaller range or larger page pulls the old position in.
  if (b.page > range) b.page = range;
  if (info->fMask & SIF_POS) b.pos = info->nPos;
  b.pos = std::clamp(b.pos, b.min, MaxPos(b));
  WriteBar(window, bar, b);
  if (bar != SB_CTL && (info->fMask & (SIF_RANGE | SIF_PAGE))) {
    // A window bar shows while the range is more than a page.
    const bool needed = b.max > b.min && b.page < range;
    // With range 0 to 100, page 101 hides the bar and page 100 shows it. SIF_DISABLENOSCROLL
    // leaves the style alone when the bar is not needed. A call that sets only the position never
    // gets here.
    if (needed || !(info->fMask & SIF_DISABLENOSCROLL)) ShowWindowBar(window, bar, needed);
  }
  if (redraw) Repaint(window, bar);
  return b.pos;
}

BOOL GetScrollInfo(HWND window, int bar, LPSCROLLINFO info) {
  Bar b;
  if (!info || !ReadBar(window, bar, &b)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (info->fMask & SIF_RANGE) {
    info->nMin = b.min;
    info->nMax = b.max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = b.page;
  if (info->fMask & SIF_POS) info->nPos = b.pos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = b.tracking ? b.track : b.pos;
  return TRUE;
}

// Returns the position before the change, unlike SetScrollInfo. SIF_POS alone keeps range, page
// and visibility as they were.
int SetScrollPos(HWND window, int bar, int pos, BOOL redraw) {
  Bar b;
  if (!ReadBar(window, bar, &b)) return 0;
  const int old = b.pos;
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(window, bar, &si, redraw);
  return old;
}

int GetScrollPos(HWND window, int bar) {
  Bar b;
  return ReadBar(window, bar, &b) ? b.pos : 0;
}

// The page is kept and the position clamped to the new range. For a window bar this also sets
// visibility: a range of 0 to 0 hides it.
BOOL SetScrollRange(HWND window, int bar, int minPos, int maxPos, BOOL redraw) {
  SCROLLINFO si{sizeof si, SIF_RANGE, minPos, maxPos, 0, 0, 0};
  Bar b;
  if (!ReadBar(window, bar, &b)) return FALSE;
  SetScrollInfo(window, bar, &si, redraw);
  return TRUE;
}

BOOL GetScrollRange(HWND window, int bar, LPINT minPos, LPINT maxPos) {
  Bar b;
  if (!ReadBar(window, bar, &b)) return FALSE;
  if (minPos) *minPos = b.min;
  if (maxPos) *maxPos = b.max;
  return TRUE;
}

// For SB_CTL the control window itself is shown or hidden. For window bars only the style changes;
// range and position are kept.
BOOL ShowScrollBar(HWND window, int bar, BOOL show) {
  if (!IsWindow(window)) return FALSE;
  if (bar == SB_CTL) {
    ShowWindow(window, show ? SW_SHOW : SW_HIDE);
    return TRUE;
  }
  if (bar == SB_HORZ || bar == SB_BOTH) ShowWindowBar(window, SB_HORZ, show != FALSE);
  if (bar == SB_VERT || bar == SB_BOTH) ShowWindowBar(window, SB_VERT, show != FALSE);
  return TRUE;
}

BOOL EnableScrollBar(HWND window, UINT bar, UINT arrows) {
  for (int which : {SB_HORZ, SB_VERT, SB_CTL}) {
    if (!(static_cast<int>(bar) == which || (bar == SB_BOTH && which != SB_CTL))) continue;
    Bar b;
    if (!ReadBar(window, which, &b)) return FALSE;
    // Replaces both arrow bits at once, so passing 0 enables both. With both set, MeasureBar also
    // drops the thumb.
    b.disabled = arrows & ESB_DISABLE_BOTH;
    WriteBar(window, which, b);
    Repaint(window, which);
  }
  return TRUE;
}

BOOL GetScrollBarInfo(HWND window, LONG object, PSCROLLBARINFO info) {
  if (!info || info->cbSize != sizeof(SCROLLBARINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int bar = object == OBJID_VSCROLL ? SB_VERT : object == OBJID_HSCROLL ? SB_HORZ : SB_CTL;
  Bar b;
  if (!ReadBar(window, bar, &b)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool vertical = Vertical(window, bar);
  // Measured before the move to the screen. Arrow and thumb values are offsets from the bar's
  // start, so they stay valid after it.
  RECT r = BarRect(window, bar);
  const Geometry g = MeasureBar(b, r, vertical);
  // To the screen.
  if (bar == SB_CTL) {
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
  } else {
    RECT outer;
    GetWindowRect(window, &outer);
    OffsetRect(&r, outer.left, outer.top);
  }
  info->rcScrollBar = r;
  info->dxyLineButton = g.arrow;
  info->xyThumbTop = g.thumbTop;
  info->xyThumbBottom = g.thumbBottom;
  info->reserved = 0;
  const bool shown = !IsRectEmpty(&r);
  const bool off = !IsWindowEnabled(window) || b.max <= b.min;
  info->rgstate[0] = (shown ? 0 : STATE_SYSTEM_INVISIBLE) | (off ? STATE_SYSTEM_UNAVAILABLE : 0);
  // Entry 0 describes the bar as a whole; entries 1 to 5 follow the Part values.
  for (int i = 1; i <= CCHILDREN_SCROLLBAR; ++i) info->rgstate[i] = b.pressed == i ? STATE_SYSTEM_PRESSED : 0;
  if (g.thumbBottom <= g.thumbTop) info->rgstate[kThumb] |= STATE_SYSTEM_INVISIBLE;
  return TRUE;
}

// Example: a client area 100 tall scrolled by dy = -10. Rows 10 to 100 are copied to 0 to 90, and
// the band from 90 to 100 is uncovered. Returns the kind of the uncovered region, or ERROR if the
// client area cannot be read.
int ScrollWindowEx(HWND window, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, LPRECT updateRect,
                   UINT flags) {
  RECT client;
  if (!GetClientRect(window, &client)) return ERROR;
  RECT area = scroll ? *scroll : client;
  IntersectRect(&area, &area, &client);
  RECT bound = clip ? *clip : client;
  IntersectRect(&bound, &bound, &client);
  // What the moved pixels land on within the clip.
  RECT moved = area;
  OffsetRect(&moved, dx, dy);
  RECT target;
  IntersectRect(&target, &moved, &bound);
  HDC dc = GetDCEx(window, nullptr, DCX_CACHE | DCX_USESTYLE);
  if (dc && !IsRectEmpty(&target)) {
    // Only pixels landing inside the clip are copied; subtracting dx and dy from the target finds
    // their source. Source and target may overlap, which BitBlt handles.
    BitBlt(dc, target.left, target.top, target.right - target.left, target.bottom - target.top, dc, target.left - dx,
           target.top - dy, SRCCOPY);
  }
  if (dc) ReleaseDC(window, dc);
  // Uncovered: the scrolled area within the clip, less where pixels landed.
  HRGN uncovered = CreateRectRgn(0, 0, 0, 0);
  RECT exposed;
  IntersectRect(&exposed, &area, &bound);
  HRGN a = CreateRectRgnIndirect(&exposed);
  HRGN t = CreateRectRgnIndirect(&target);
  const int kind = CombineRgn(uncovered, a, t, RGN_DIFF);
  DeleteObject(a);
  DeleteObject(t);
  // The caller's region must already exist, as CombineRgn overwrites it and does not create one.
  // It stays the caller's; the three regions made here are deleted.
  if (update) CombineRgn(update, uncovered, nullptr, RGN_COPY);
  if (updateRect) GetRgnBox(uncovered, updateRect);
  if (flags & SW_INVALIDATE) InvalidateRgn(window, uncovered, (flags & SW_ERASE) ? TRUE : FALSE);
  DeleteObject(uncovered);
  if (flags & SW_SCROLLCHILDREN) {
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      RECT r;
      GetWindowRect(child, &r);
      // SetWindowPos places a child in its parent's client coordinates, while GetWindowRect gives
      // screen ones.
      MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
      RECT overlap;
      // With a scroll rectangle only children touching it move, each as a whole; without one,
      // every child moves.
      if (scroll && !IntersectRect(&overlap, &r, &area)) continue;
      SetWindowPos(child, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  return kind;
}

BOOL ScrollWindow(HWND window, int dx, int dy, const RECT* scroll, const RECT* clip) {
  // A scroll that uncovers nothing returns NULLREGION, which differs from ERROR and so counts as
  // success.
  return ScrollWindowEx(window, dx, dy, scroll, clip, nullptr, nullptr, SW_INVALIDATE | SW_ERASE) != ERROR;
}
