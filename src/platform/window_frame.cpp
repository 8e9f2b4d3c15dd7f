// The default frame of DefWindowProc: the non-client area that a window's styles ask for (borders,
// dialog and sizing frames, client and static edges, captions with their buttons, window scroll
// bars), its picture, and what a point on it is.
#include <algorithm>
#include <cstring>

#include "ctl_internal.h"

namespace platform::ctl {

namespace {

// The outer frame's width: sizing, dialog or thin border.
int OuterFrame(DWORD style, DWORD exStyle) {
  // The order decides which width wins: a captioned window also has the WS_DLGFRAME and WS_BORDER
  // bits, so WS_THICKFRAME is tested first and WS_BORDER last. The one width serves all four
  // sides.
  if (style & WS_THICKFRAME) return GetSystemMetrics(SM_CXFRAME);
  if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) return GetSystemMetrics(SM_CXDLGFRAME);
  if (style & WS_BORDER) return GetSystemMetrics(SM_CXBORDER);
  return 0;
}

// WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set; either one alone
// gives a frame without a caption.
int CaptionHeight(DWORD style, DWORD exStyle) {
  if ((style & WS_CAPTION) != WS_CAPTION) return 0;
  return GetSystemMetrics((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
}

// The two edge styles add up when a window has both, the static edge lying inside the client edge.
int InnerEdges(DWORD exStyle) {
  return ((exStyle & WS_EX_CLIENTEDGE) ? GetSystemMetrics(SM_CXEDGE) : 0) +
         ((exStyle & WS_EX_STATICEDGE) ? GetSystemMetrics(SM_CXBORDER) : 0);
}

// Rectangles of parts the window lacks stay all zero, which painting tests with IsRectEmpty and
// hit testing relies on, as PtInRect finds no point in them.
struct Layout {
  RECT window;   // window coordinates: 0, 0, width, height
  RECT caption;  // empty without one
  RECT close, maximize, minimize;
  RECT edges;    // inside the outer frame and caption, outside the client edges
};

// Takes the frame and then the caption off the window's rectangle, in the same order as
// FrameClientArea. The two must stay in step, or the painted frame and the client area would no
// longer meet.
Layout LayoutOf(HWND window) {
  Layout l{};
  RECT outer;
  GetWindowRect(window, &outer);
  l.window = {0, 0, outer.right - outer.left, outer.bottom - outer.top};
  const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE));
  const int frame = OuterFrame(style, exStyle);
  RECT inside = l.window;
  InflateRect(&inside, -frame, -frame);
  const int caption = CaptionHeight(style, exStyle);
  if (caption > 0) {
    // The caption's last row is kept out of this rectangle; PaintFrame draws it as a separating
    // line.
    l.caption = {inside.left, inside.top, inside.right, inside.top + caption - 1};
    inside.top += caption;
    // With a caption height of 19, the rectangle is 18 high and size is 14, so a button is 16 wide
    // and 14 high. Close spans right-18 to right-2, maximize right-36 to right-20 and minimize
    // right-52 to right-36: a gap of 2 after close, none between the other two.
    const int size = l.caption.bottom - l.caption.top - 4;
    RECT button{l.caption.right - 2 - size - 2, l.caption.top + 2, l.caption.right - 2, l.caption.top + 2 + size};
    if (style & WS_SYSMENU) {
      l.close = button;
      // Either box style reserves both places, so maximize and minimize are both set or both
      // empty.
      if ((style & (WS_MAXIMIZEBOX | WS_MINIMIZEBOX)) && !(exStyle & WS_EX_TOOLWINDOW)) {
        OffsetRect(&button, -(size + 2 + 2), 0);
        l.maximize = button;
        OffsetRect(&button, -(size + 2), 0);
        l.minimize = button;
      }
    }
  }
  l.edges = inside;
  return l;
}

}  // namespace

SIZE FrameBorders(DWORD style, DWORD exStyle) {
  const int w = OuterFrame(style, exStyle) + InnerEdges(exStyle);
  return {w, w};
}

// Works from the styles alone, and the result is in whatever coordinates windowRect uses.
RECT FrameClientArea(HWND, DWORD style, DWORD exStyle, const RECT& windowRect) {
  RECT c = windowRect;
  const int frame = OuterFrame(style, exStyle);
  InflateRect(&c, -frame, -frame);
  c.top += CaptionHeight(style, exStyle);
  const int edges = InnerEdges(exStyle);
  InflateRect(&c, -edges, -edges);
  // A scroll bar takes its space only when the area left is at least as wide as the bar.
  if ((style & WS_VSCROLL) && c.right - c.left >= GetSystemMetrics(SM_CXVSCROLL)) c.right -= GetSystemMetrics(SM_CXVSCROLL);
  if ((style & WS_HSCROLL) && c.bottom - c.top >= GetSystemMetrics(SM_CYHSCROLL))
    c.bottom -= GetSystemMetrics(SM_CYHSCROLL);
  // A window smaller than its frame would come out inverted: 6 wide with a frame of 4 gives left 4
  // and right 2. This makes it an empty area at left 4.
  c.right = std::max(c.left, c.right);
  c.bottom = std::max(c.top, c.bottom);
  return c;
}

void PaintFrame(HWND window) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE));
  const Layout l = LayoutOf(window);
  HDC dc = GetWindowDC(window);
  if (!dc) return;
  // Keep the client area out of it.
  RECT client;
  GetClientRect(window, &client);
  POINT at{0, 0};
  ClientToScreen(window, &at);
  RECT outer;
  GetWindowRect(window, &outer);
  // The window DC starts at the window's top-left corner, so the client rectangle is moved from
  // client to window coordinates before it is clipped out. The fill below covers the whole window
  // and would otherwise paint over the client area.
  OffsetRect(&client, at.x - outer.left, at.y - outer.top);
  ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);

  RECT r = l.window;
  if (style & (WS_THICKFRAME | WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
    FillRect(dc, &r, GetSysColorBrush((style & WS_THICKFRAME) ? COLOR_ACTIVEBORDER : COLOR_3DFACE));
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
  } else if (style & WS_BORDER) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
  }
  if (!IsRectEmpty(&l.caption)) {
    const bool active = GetActiveWindow() == window || GetForegroundWindow() == window;
    FillRect(dc, &l.caption, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    RECT line{l.caption.left, l.caption.bottom, l.caption.right, l.caption.bottom + 1};
    FillRect(dc, &line, GetSysColorBrush(COLOR_3DFACE));
    char title[256];
    GetWindowTextA(window, title, sizeof title);
    LOGFONTA lf{};
    lf.lfHeight = -12;
    lf.lfWeight = 700;
    std::strcpy(lf.lfFaceName, "Tahoma");
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    RECT text = l.caption;
    text.left += 4;
    // The title ends before the leftmost button: minimize when there is one, else close.
    if (!IsRectEmpty(&l.minimize))
      text.right = l.minimize.left - 2;
    else if (!IsRectEmpty(&l.close))
      text.right = l.close.left - 2;
    DrawTextA(dc, title, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    // The font has to leave the DC before it is deleted.
    SelectObject(dc, old);
    DeleteObject(font);
    if (!IsRectEmpty(&l.close)) {
      RECT b = l.close;
      DrawFrameControl(dc, &b, DFC_CAPTION, DFCS_CAPTIONCLOSE);
    }
    // Testing maximize is enough for both buttons; the one whose style is missing is drawn
    // inactive.
    if (!IsRectEmpty(&l.maximize)) {
      RECT b = l.maximize;
      DrawFrameControl(dc, &b, DFC_CAPTION,
                       ((style & WS_MAXIMIZE) ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX) |
                           ((style & WS_MAXIMIZEBOX) ? 0 : DFCS_INACTIVE));
      b = l.minimize;
      DrawFrameControl(dc, &b, DFC_CAPTION, DFCS_CAPTIONMIN | ((style & WS_MINIMIZEBOX) ? 0 : DFCS_INACTIVE));
    }
  }
  RECT edges = l.edges;
  if (exStyle & WS_EX_CLIENTEDGE) {
    // BF_ADJUST shrinks the rectangle, so a static edge drawn next lands inside this one.
    DrawEdge(dc, &edges, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  }
  if (exStyle & WS_EX_STATICEDGE) DrawEdge(dc, &edges, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  PaintWindowScrollBars(window, dc);
  ReleaseDC(window, dc);
}

LRESULT FrameHitTest(HWND window, POINT screen) {
  RECT outer;
  if (!GetWindowRect(window, &outer) || !PtInRect(&outer, screen)) return HTNOWHERE;
  POINT client = screen;
  ScreenToClient(window, &client);
  RECT inner;
  GetClientRect(window, &inner);
  if (PtInRect(&inner, client)) return HTCLIENT;
  // Window coordinates, as LayoutOf and the scroll bar functions use.
  const POINT p{screen.x - outer.left, screen.y - outer.top};
  const Layout l = LayoutOf(window);
  const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  if (const LRESULT bar = WindowScrollHit(window, p); bar != HTNOWHERE) return bar;
  if (PtInRect(&l.caption, p)) {
    // The buttons lie within the caption, so they are tried before HTCAPTION.
    if (PtInRect(&l.close, p)) return HTCLOSE;
    if (PtInRect(&l.maximize, p)) return HTMAXBUTTON;
    if (PtInRect(&l.minimize, p)) return HTMINBUTTON;
    return HTCAPTION;
  }
  if (style & WS_THICKFRAME) {
    // Corners reach further along the border than its thickness. With a frame of 4 and a caption
    // of 18, grab is 13: the point (10, 2) gives HTTOPLEFT, while (20, 2) gives HTTOP. The corners
    // must therefore be tested before the plain sides.
    const int grab = GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
    const bool left = p.x < GetSystemMetrics(SM_CXFRAME), right = p.x >= l.window.right - GetSystemMetrics(SM_CXFRAME);
    const bool top = p.y < GetSystemMetrics(SM_CYFRAME), bottom = p.y >= l.window.bottom - GetSystemMetrics(SM_CYFRAME);
    const bool nearLeft = p.x < grab, nearRight = p.x >= l.window.right - grab;
    const bool nearTop = p.y < grab, nearBottom = p.y >= l.window.bottom - grab;
    if ((top && nearLeft) || (left && nearTop)) return HTTOPLEFT;
    if ((top && nearRight) || (right && nearTop)) return HTTOPRIGHT;
    if ((bottom && nearLeft) || (left && nearBottom)) return HTBOTTOMLEFT;
    if ((bottom && nearRight) || (right && nearBottom)) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
  }
  if (PtInRect(&l.edges, p)) {
    // Between the scroll bars: the size box of a sizing window.
    if (style & WS_THICKFRAME) {
      RECT corner;
      GetClientRect(window, &corner);
      // Mapping two points converts both corners of the rectangle to screen coordinates; a point
      // beyond the client area both to the right and below is the size box.
      MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&corner), 2);
      if (screen.x >= corner.right && screen.y >= corner.bottom) return HTGROWBOX;
    }
  }
  return HTBORDER;
}

// Acts only on presses on the window's own scroll bars; other hit codes are left alone.
void FrameButtonDown(HWND window, WPARAM hit, POINT screen) {
  RECT outer;
  GetWindowRect(window, &outer);
  const POINT p{screen.x - outer.left, screen.y - outer.top};
  switch (hit) {
    case HTVSCROLL:
      TrackWindowScrollBar(window, SB_VERT, p);
      break;
    case HTHSCROLL:
      TrackWindowScrollBar(window, SB_HORZ, p);
      break;
    default:
      break;
  }
}

}  // namespace platform::ctl
