// The small common controls: "msctls_progress32" (range, position, steps, colours),
// "msctls_trackbar32" (range, position, ticks, selection, keyboard and mouse with TB_* codes),
// "SysTabControl32" (tabs on one or several rows, selection with TCN_SELCHANGING veto, hit tests,
// the display area) and "msctls_statusbar32" (parts, texts, simple mode, size grip).
#include <platform/commctrl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ctl_internal.h"

namespace platform::ctl {

namespace {

// Control type put in DRAWITEMSTRUCT for owner-drawn tabs, so a parent's WM_DRAWITEM can tell them
// from other controls.
constexpr UINT kOdtTab = 101;

// Progress bars ---------------------------------------------------------------------------------

struct Progress : Control {
  // low may be greater than high, because the range messages store what they get; SetProgress and
  // PaintProgress allow for it.
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;
  COLORREF bar = CLR_DEFAULT;
  COLORREF back = CLR_DEFAULT;
};

// All position changes go through here. It clamps to the range, whichever way round its ends are,
// redraws only when the position really changes and returns the old position, which the messages
// pass on. With range 0 to 100, a request for 130 stores 100.
int SetProgress(Progress& p, int pos) {
  const int old = p.pos;
  p.pos = std::clamp(pos, std::min(p.low, p.high), std::max(p.low, p.high));
  if (old != p.pos) InvalidateRect(p.hwnd, nullptr, FALSE);
  return old;
}

void PaintProgress(Progress& p, HDC dc, const RECT& client) {
  const bool vertical = (GetWindowLongA(p.hwnd, GWL_STYLE) & PBS_VERTICAL) != 0;
  HBRUSH back = CreateSolidBrush(p.back == CLR_DEFAULT ? GetSysColor(COLOR_3DFACE) : p.back);
  FillRect(dc, &client, back);
  DeleteObject(back);
  RECT inner = client;
  DrawEdge(dc, &inner, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  InflateRect(&inner, -1, -1);
  const int span = p.high - p.low;
  const int length = vertical ? inner.bottom - inner.top : inner.right - inner.left;
  // The product is formed in 64 bits so a large range does not overflow it. A length of 200 with
  // position 30 in 0 to 100 fills 60 pixels; an empty or reversed range fills none.
  const int filled = span > 0 ? static_cast<int>(static_cast<long long>(length) * (p.pos - p.low) / span) : 0;
  RECT bar = inner;
  if (vertical)
    bar.top = inner.bottom - filled;
  else
    bar.right = inner.left + filled;
  HBRUSH fill = CreateSolidBrush(p.bar == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : p.bar);
  if (GetWindowLongA(p.hwnd, GWL_STYLE) & PBS_SMOOTH) {
    FillRect(dc, &bar, fill);
  } else {
    // Blocks of two thirds of the bar's thickness with a gap between them.
    const int thick = vertical ? inner.right - inner.left : inner.bottom - inner.top;
    // A bar 18 pixels thick gets blocks of 12, one every 14 pixels. With filled at 60 they start
    // at 0, 14, 28, 42 and 56, and the last is cut at 60. The minimum of 2 keeps the blocks of a
    // very thin bar visible.
    const int block = std::max(2, thick * 2 / 3);
    for (int at = 0; at < filled; at += block + 2) {
      RECT b = bar;
      if (vertical) {
        // A vertical bar fills upwards, so its blocks are counted from the bottom.
        b.bottom = inner.bottom - at;
        b.top = std::max<LONG>(bar.top, b.bottom - block);
      } else {
        b.left = inner.left + at;
        b.right = std::min<LONG>(bar.right, b.left + block);
      }
      FillRect(dc, &b, fill);
    }
  }
  DeleteObject(fill);
}

// Track bars ------------------------------------------------------------------------------------

struct Track : Control {
  int min = 0;
  int max = 100;
  int pos = 0;
  int line = 1;
  int page = 20;
  int frequency = 1;
  std::vector<int> tics;
  // A selection is drawn only when selStart is 0 or more and selEnd is greater, so -1 in both
  // means none.
  int selStart = -1;
  int selEnd = -1;
  bool dragging = false;
  bool focus = false;
};

bool Vertical(const Track& t) {
  return (GetWindowLongA(t.hwnd, GWL_STYLE) & TBS_VERT) != 0;
}

// The groove the thumb's centre travels along. The 11 pixels kept free at each end leave room for
// the half of the thumb that sticks out there. PosToPixel and PixelToPos both measure on this
// rectangle, so drawing and mouse input agree.
RECT Channel(const Track& t) {
  RECT c;
  GetClientRect(t.hwnd, &c);
  const int thumb = 11;
  if (Vertical(t)) return {c.right / 2 - 2, c.top + thumb, c.right / 2 + 2, c.bottom - thumb};
  return {c.left + thumb, c.bottom / 2 - 2, c.right - thumb, c.bottom / 2 + 2};
}

// Maps a value to the thumb's centre along the channel. In a bar 222 pixels wide the channel runs
// from 11 to 211, so position 25 of 0 to 100 lands on pixel 61.
int PosToPixel(const Track& t, int pos) {
  const RECT ch = Channel(t);
  const int length = Vertical(t) ? ch.bottom - ch.top : ch.right - ch.left;
  // Avoids dividing by zero when both ends of the range are equal.
  const int span = std::max(1, t.max - t.min);
  return (Vertical(t) ? ch.top : ch.left) + static_cast<int>(static_cast<long long>(length) * (pos - t.min) / span);
}

int PixelToPos(const Track& t, int pixel) {
  const RECT ch = Channel(t);
  const int length = std::max<int>(1, Vertical(t) ? ch.bottom - ch.top : ch.right - ch.left);
  const int from = Vertical(t) ? ch.top : ch.left;
  // Adding half the length rounds to the nearest value. On a 200-pixel channel starting at 11 with
  // range 0 to 100, pixel 61 gives 25 and pixel 62, halfway, gives 26. Pixels outside the channel
  // are clamped to the ends, so a drag may leave the bar.
  const int pos = t.min + static_cast<int>((static_cast<long long>(pixel - from) * (t.max - t.min) + length / 2) / length);
  return std::clamp(pos, t.min, t.max);
}

RECT Thumb(const Track& t) {
  RECT c;
  GetClientRect(t.hwnd, &c);
  const int at = PosToPixel(t, t.pos);
  if (Vertical(t)) return {c.right / 2 - 10, at - 5, c.right / 2 + 10, at + 6};
  return {at - 5, c.bottom / 2 - 10, at + 6, c.bottom / 2 + 10};
}

// Tells the parent through the scroll message that fits the orientation. Only the low 16 bits of
// the position fit in wParam; a parent with a larger range asks with TBM_GETPOS. The parent runs
// before this returns and may destroy the bar, so a caller must test IsWindow before using t
// again.
void SendTrack(Track& t, WORD code) {
  const UINT message = Vertical(t) ? WM_VSCROLL : WM_HSCROLL;
  SendMessageA(GetParent(t.hwnd), message, MAKEWPARAM(code, static_cast<WORD>(t.pos)), reinterpret_cast<LPARAM>(t.hwnd));
}

void MoveTrack(Track& t, int pos, WORD code) {
  // Keys and channel clicks pass values beyond the range and rely on this clamp: with a maximum of
  // 100, position 95 plus a page of 20 becomes 100.
  pos = std::clamp(pos, t.min, t.max);
  HWND self = t.hwnd;
  if (pos != t.pos) {
    t.pos = pos;
    InvalidateRect(self, nullptr, FALSE);
  }
  // Sent even when the position did not change, so the parent also hears of a key press at the end
  // of the range.
  SendTrack(t, code);
}

void PaintTrack(Track& t, HDC dc, const RECT& client) {
  HBRUSH back = ParentBrush(t.hwnd, dc, WM_CTLCOLORSTATIC);
  FillRect(dc, &client, back);
  RECT ch = Channel(t);
  FillRect(dc, &ch, GetSysColorBrush(COLOR_WINDOW));
  DrawEdge(dc, &ch, EDGE_SUNKEN, BF_RECT);
  const DWORD style = static_cast<DWORD>(GetWindowLongA(t.hwnd, GWL_STYLE));
  if ((style & TBS_ENABLESELRANGE) && t.selStart >= 0 && t.selEnd > t.selStart) {
    RECT sel = ch;
    InflateRect(&sel, -1, -1);
    if (Vertical(t)) {
      sel.top = PosToPixel(t, t.selStart);
      sel.bottom = PosToPixel(t, t.selEnd);
    } else {
      sel.left = PosToPixel(t, t.selStart);
      sel.right = PosToPixel(t, t.selEnd);
    }
    FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
  }
  if (!(style & TBS_NOTICKS)) {
    // The two ends are marked whenever ticks are shown. Automatic ticks lie strictly between them:
    // range 0 to 100 with frequency 10 adds 10 to 90.
    std::vector<int> marks{t.min, t.max};
    if (style & TBS_AUTOTICKS)
      for (int v = t.min + t.frequency; v < t.max; v += std::max(1, t.frequency)) marks.push_back(v);
    marks.insert(marks.end(), t.tics.begin(), t.tics.end());
    HBRUSH ink = GetSysColorBrush(COLOR_WINDOWTEXT);
    for (int v : marks) {
      const int at = PosToPixel(t, v);
      RECT mark = Vertical(t) ? RECT{client.right - 6, at, client.right - 2, at + 1}
                              : RECT{at, client.bottom - 6, at + 1, client.bottom - 2};
      FillRect(dc, &mark, ink);
    }
  }
  if (!(style & TBS_NOTHUMB)) {
    RECT thumb = Thumb(t);
    FillRect(dc, &thumb, GetSysColorBrush(COLOR_3DFACE));
    DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
  }
  if (t.focus) {
    RECT f = client;
    DrawFocusRect(dc, &f);
  }
}

// Tabs ------------------------------------------------------------------------------------------

struct Tab {
  std::string text;
  int image = -1;
  LPARAM lParam = 0;
  DWORD state = 0;
};

struct Tabs : Control {
  std::vector<Tab> tabs;
  // Index into tabs, or -1 for none. Inserting and deleting other tabs shift it so that it keeps
  // naming the same tab.
  int selected = -1;
  int focusTab = -1;
  HIMAGELIST images = nullptr;
  // A width above zero replaces the width worked out from text and image for every tab.
  SIZE fixed{0, 0};
  SIZE padding{6, 3};
  bool focus = false;
};

// Row height, used for layout, page and painting alike: a text height of 13 with the default
// padding of 3 gives 13 + 6 + 4 = 23.
int TabHeight(Tabs& t) {
  return Measure(FontOf(t)).height + 2 * t.padding.cy + 4;
}

// Tab rectangles laid out in rows from the top; the selected tab's row sits next to the page.
std::vector<RECT> TabRects(Tabs& t, int* rows) {
  // Two passes: the first assigns widths and row numbers from left to right, the second moves each
  // row to its vertical place. Nothing is cached, so each caller sees the current tabs, selection
  // and window width.
  RECT c;
  GetClientRect(t.hwnd, &c);
  const DWORD style = static_cast<DWORD>(GetWindowLongA(t.hwnd, GWL_STYLE));
  const int h = TabHeight(t);
  std::vector<RECT> rects(t.tabs.size());
  std::vector<int> rowOf(t.tabs.size(), 0);
  int x = 2, row = 0;
  for (size_t i = 0; i < t.tabs.size(); ++i) {
    int w = t.fixed.cx > 0 ? t.fixed.cx : static_cast<int>(TextExtent(FontOf(t), t.tabs[i].text).cx) + 2 * t.padding.cx;
    if (t.images && t.tabs[i].image >= 0 && t.fixed.cx <= 0) {
      int ix, iy;
      ImageList_GetIconSize(t.images, &ix, &iy);
      w += ix + 3;
    }
    // The test on x lets the first tab of a row stay there even when it is wider than the control,
    // so no row is left empty.
    if ((style & TCS_MULTILINE) && x + w > c.right - 2 && x > 2) {
      ++row;
      x = 2;
    }
    rects[i] = {x, 0, x + w, h};
    rowOf[i] = row;
    x += w;
  }
  const int count = row + 1;
  *rows = t.tabs.empty() ? 0 : count;
  // The row of the selected tab goes last (next to the page); the others keep their order above.
  const int selRow = t.selected >= 0 && t.selected < static_cast<int>(rowOf.size()) ? rowOf[static_cast<size_t>(t.selected)] : count - 1;
  for (size_t i = 0; i < rects.size(); ++i) {
    // With three rows of height 23 and the selection in row 0, row 0 goes to place 2 and rows 1
    // and 2 move up to 0 and 1, so their tops are 48, 2 and 25. Without a selection the last row
    // counts as selected and nothing moves.
    int r = rowOf[i];
    int place = r == selRow ? count - 1 : (r > selRow ? r - 1 : r);
    OffsetRect(&rects[i], 0, place * h + 2);
  }
  return rects;
}

RECT PageRect(Tabs& t) {
  RECT c;
  GetClientRect(t.hwnd, &c);
  int rows = 0;
  TabRects(t, &rows);
  // One row is reserved even with no tabs, so the page does not jump when the first tab is added.
  c.top = std::max(rows, 1) * TabHeight(t) + 2;
  return c;
}

int TabAt(Tabs& t, POINT p) {
  int rows = 0;
  const std::vector<RECT> rects = TabRects(t, &rows);
  for (size_t i = 0; i < rects.size(); ++i)
    if (PtInRect(&rects[i], p)) return static_cast<int>(i);
  return -1;
}

// Selects a tab as the user does: TCN_SELCHANGING (TRUE refuses), then TCN_SELCHANGE.
void UserSelectTab(Tabs& t, int index) {
  // Callers may pass an index one step outside the tabs, as the arrow keys do at either end; it is
  // ignored, so the selection does not wrap round.
  if (index < 0 || index >= static_cast<int>(t.tabs.size()) || index == t.selected) return;
  HWND self = t.hwnd;
  NMHDR nm{};
  if (NotifyParent(self, TCN_SELCHANGING, &nm)) return;
  // The parent's handler may have destroyed the control or removed tabs, so window, state and
  // index are checked again before t is changed.
  if (!IsWindow(self) || StateOf<Tabs>(self) != &t || index >= static_cast<int>(t.tabs.size())) return;
  // Set before TCN_SELCHANGE, so a parent that sends TCM_GETCURSEL from its handler gets the new
  // tab; during TCN_SELCHANGING it still gets the old one.
  t.selected = t.focusTab = index;
  InvalidateRect(self, nullptr, TRUE);
  NMHDR done{};
  NotifyParent(self, TCN_SELCHANGE, &done);
}

void PaintTabs(Tabs& t, HDC dc, const RECT& client) {
  SelectObject(dc, FontOf(t));
  HBRUSH back = ParentBrush(t.hwnd, dc, WM_CTLCOLORSTATIC);
  FillRect(dc, &client, back);
  // The page is painted before the tabs. The last row reaches 2 pixels over the page's top edge,
  // so its tabs hide the edge where they stand.
  RECT page = PageRect(t);
  page.top -= 2;
  FillRect(dc, &page, GetSysColorBrush(COLOR_3DFACE));
  DrawEdge(dc, &page, EDGE_RAISED, BF_RECT | BF_SOFT);
  int rows = 0;
  const std::vector<RECT> rects = TabRects(t, &rows);
  const DWORD style = static_cast<DWORD>(GetWindowLongA(t.hwnd, GWL_STYLE));
  for (size_t i = 0; i < rects.size(); ++i) {
    RECT r = rects[i];
    const bool sel = static_cast<int>(i) == t.selected;
    // The selected tab is drawn 2 pixels larger on each side, but TabRects keeps the plain size,
    // which hit tests use.
    if (sel) InflateRect(&r, 2, 2);
    // The parent draws the whole tab itself, using the index and the tab's lParam from the
    // structure, so the default drawing is skipped.
    if (style & TCS_OWNERDRAWFIXED) {
      DRAWITEMSTRUCT di{kOdtTab, static_cast<UINT>(GetDlgCtrlID(t.hwnd)), static_cast<UINT>(i), ODA_DRAWENTIRE,
                        sel ? static_cast<UINT>(ODS_SELECTED) : 0u, t.hwnd, dc, r,
                        static_cast<ULONG_PTR>(t.tabs[i].lParam)};
      SendMessageA(GetParent(t.hwnd), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
      continue;
    }
    FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
    DrawEdge(dc, &r, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT | BF_SOFT);
    RECT text = r;
    if (t.images && t.tabs[i].image >= 0) {
      int ix, iy;
      ImageList_GetIconSize(t.images, &ix, &iy);
      ImageList_Draw(t.images, t.tabs[i].image, dc, text.left + t.padding.cx, (text.top + text.bottom - iy) / 2,
                     ILD_TRANSPARENT);
      text.left += ix + 3;
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(IsWindowEnabled(t.hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    DrawTextA(dc, t.tabs[i].text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    if (sel && t.focus) {
      RECT f = rects[i];
      InflateRect(&f, -2, -2);
      DrawFocusRect(dc, &f);
    }
  }
}

// Status bars -----------------------------------------------------------------------------------

struct Part {
  // Right edge in client pixels; below zero means up to the bar's right end.
  int right = -1;
  std::string text;
  UINT type = 0;
};

struct Status : Control {
  // Never empty: it starts with one part and SB_SETPARTS refuses a count below 1, so parts[0] can
  // be used without a check.
  std::vector<Part> parts{Part{}};
  bool simple = false;
  // Kept apart from parts, so turning simple mode on and off loses no text.
  Part simplePart;
  int minHeight = 0;
  COLORREF back = CLR_DEFAULT;
};

int StatusHeight(Status& s) {
  return std::max(s.minHeight, Measure(FontOf(s)).height + 8);
}

RECT PartRect(Status& s, int index) {
  RECT c;
  GetClientRect(s.hwnd, &c);
  // Simple mode has one area over the full width, whatever the index.
  if (s.simple) return {0, 2, c.right, c.bottom};
  // Each part starts 2 pixels after the one before. Right edges 100, 200 and -1 in a bar 300 wide
  // give 0 to 100, 102 to 200 and 202 to 300.
  const int left = index == 0 ? 0 : s.parts[static_cast<size_t>(index) - 1].right + 2;
  const int right = s.parts[static_cast<size_t>(index)].right < 0 ? c.right : s.parts[static_cast<size_t>(index)].right;
  // Keeps the rectangle from turning inside out when a right edge lies left of the part's start.
  return {left, 2, std::max(left, right), c.bottom};
}

void Fit(Status& s) {
  // A status bar lies along its parent's bottom edge.
  HWND parent = GetParent(s.hwnd);
  if (!parent) return;
  RECT pc;
  GetClientRect(parent, &pc);
  const int h = StatusHeight(s);
  // This can send WM_SIZE back to StatusProc, which calls Fit again only while width or height
  // differ, so the exchange ends.
  SetWindowPos(s.hwnd, nullptr, 0, pc.bottom - h, pc.right, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void PaintStatus(Status& s, HDC dc, const RECT& client) {
  SelectObject(dc, FontOf(s));
  HBRUSH back = CreateSolidBrush(s.back == CLR_DEFAULT ? GetSysColor(COLOR_3DFACE) : s.back);
  FillRect(dc, &client, back);
  DeleteObject(back);
  const int n = s.simple ? 1 : static_cast<int>(s.parts.size());
  for (int i = 0; i < n; ++i) {
    const Part& p = s.simple ? s.simplePart : s.parts[static_cast<size_t>(i)];
    RECT r = PartRect(s, i);
    if (!(p.type & SBT_NOBORDERS)) DrawEdge(dc, &r, (p.type & SBT_POPOUT) ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
    if (p.type & SBT_OWNERDRAW) {
      DRAWITEMSTRUCT di{0, static_cast<UINT>(GetDlgCtrlID(s.hwnd)), static_cast<UINT>(i), ODA_DRAWENTIRE, 0, s.hwnd, dc, r,
                        reinterpret_cast<ULONG_PTR>(p.text.c_str())};
      SendMessageA(GetParent(s.hwnd), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
      continue;
    }
    InflateRect(&r, -3, -1);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    // Tabs split a part's text into left, centred and right pieces.
    std::string pieces[3];
    // The first two tab characters split the text and a later one stays in the right piece. A text
    // of one tab character followed by "Page 3" fills only the centred piece.
    int at = 0;
    for (char ch : p.text) {
      if (ch == '\t' && at < 2)
        ++at;
      else
        pieces[at] += ch;
    }
    const UINT align[3] = {DT_LEFT, DT_CENTER, DT_RIGHT};
    for (int k = 0; k < 3; ++k)
      if (!pieces[k].empty())
        DrawTextA(dc, pieces[k].c_str(), -1, &r, align[k] | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  if (GetWindowLongA(s.hwnd, GWL_STYLE) & SBARS_SIZEGRIP) {
    const int size = GetSystemMetrics(SM_CXVSCROLL);
    RECT grip{client.right - size, client.bottom - size, client.right, client.bottom};
    DrawFrameControl(dc, &grip, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
  }
}

}  // namespace

LRESULT CALLBACK ProgressProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* p = StateOf<Progress>(w);
  // State is attached before the default handling, so messages sent later while the window is
  // being created already find it. Messages that arrive without state go to the default procedure.
  if (message == WM_NCCREATE) {
    Attach(w, new Progress);
    return DefWindowProcA(w, message, wParam, lParam);
  }
  if (!p) return DefWindowProcA(w, message, wParam, lParam);
  LRESULT result = 0;
  if (CommonMessage(p, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_NCDESTROY:
      Detach(w);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(w, message, wParam, [&](HDC dc, const RECT& client) { PaintProgress(*p, dc, client); });
    // The paint code fills the whole client area, so erasing first would only flicker.
    case WM_ERASEBKGND:
      return 1;
    // Both limits arrive as unsigned 16-bit values; PBM_SETRANGE32 takes full integers, though its
    // answer packs the old limits into 16 bits each.
    case PBM_SETRANGE: {
      const LRESULT old = MAKELRESULT(p->low, p->high);
      p->low = LOWORD(lParam);
      p->high = HIWORD(lParam);
      SetProgress(*p, p->pos);
      // Needed besides SetProgress: the filled length depends on the range, even when the position
      // stays the same.
      InvalidateRect(w, nullptr, FALSE);
      return old;
    }
    case PBM_SETRANGE32: {
      const LRESULT old = MAKELRESULT(p->low, p->high);
      p->low = static_cast<int>(wParam);
      p->high = static_cast<int>(lParam);
      SetProgress(*p, p->pos);
      InvalidateRect(w, nullptr, FALSE);
      return old;
    }
    case PBM_GETRANGE: {
      if (auto* r = reinterpret_cast<PBRANGE*>(lParam)) *r = {p->low, p->high};
      return wParam ? p->low : p->high;
    }
    case PBM_SETPOS:
      return SetProgress(*p, static_cast<int>(wParam));
    case PBM_DELTAPOS:
      return SetProgress(*p, p->pos + static_cast<int>(wParam));
    case PBM_GETPOS:
      return p->pos;
    case PBM_SETSTEP: {
      const int old = p->step;
      p->step = static_cast<int>(wParam);
      return old;
    }
    case PBM_STEPIT: {
      // Past the end it starts again from the beginning.
      int next = p->pos + p->step;
      // With range 0 to 100 and step 10, position 95 goes to 105 and wraps to 5. A negative step
      // wraps the other way: 5 minus 10 becomes 95. SetProgress still clamps the result of a step
      // larger than the range.
      if (next > p->high) next = p->low + (next - p->high);
      if (next < p->low) next = p->high - (p->low - next);
      return SetProgress(*p, next);
    }
    case PBM_SETBARCOLOR: {
      const COLORREF old = p->bar;
      p->bar = static_cast<COLORREF>(lParam);
      InvalidateRect(w, nullptr, FALSE);
      return static_cast<LRESULT>(old);
    }
    case PBM_SETBKCOLOR: {
      const COLORREF old = p->back;
      p->back = static_cast<COLORREF>(lParam);
      InvalidateRect(w, nullptr, FALSE);
      return static_cast<LRESULT>(old);
    }
    case PBM_SETMARQUEE:
      return TRUE;
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

LRESULT CALLBACK TrackBarProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* t = StateOf<Track>(w);
  if (message == WM_NCCREATE) {
    Attach(w, new Track);
    return DefWindowProcA(w, message, wParam, lParam);
  }
  if (!t) return DefWindowProcA(w, message, wParam, lParam);
  LRESULT result = 0;
  if (CommonMessage(t, message, wParam, lParam, &result)) return result;
  // The flag is the message's wParam, so a program can send several changes and have them painted
  // once.
  auto redraw = [&](WPARAM flag) {
    if (flag) InvalidateRect(w, nullptr, FALSE);
  };
  switch (message) {
    case WM_NCDESTROY:
      Detach(w);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(w, message, wParam, [&](HDC dc, const RECT& client) { PaintTrack(*t, dc, client); });
    case WM_ERASEBKGND:
      return 1;
    case WM_GETDLGCODE:
      // Asks the dialog manager to pass arrow keys here instead of moving the focus with them.
      return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      t->focus = message == WM_SETFOCUS;
      InvalidateRect(w, nullptr, FALSE);
      return 0;
    case WM_KEYDOWN: {
      // Up and left lower the value, as on the platform.
      int pos = t->pos;
      WORD code;
      switch (wParam) {
        case VK_LEFT:
        case VK_UP:
          pos -= t->line;
          code = TB_LINEUP;
          break;
        case VK_RIGHT:
        case VK_DOWN:
          pos += t->line;
          code = TB_LINEDOWN;
          break;
        case VK_PRIOR:
          pos -= t->page;
          code = TB_PAGEUP;
          break;
        case VK_NEXT:
          pos += t->page;
          code = TB_PAGEDOWN;
          break;
        case VK_HOME:
          pos = t->min;
          code = TB_TOP;
          break;
        case VK_END:
          pos = t->max;
          code = TB_BOTTOM;
          break;
        default:
          return 0;
      }
      MoveTrack(*t, pos, code);
      // A key press counts as a finished movement, so the end code follows at once, unless the
      // parent destroyed the bar in between.
      if (IsWindow(w)) SendTrack(*t, TB_ENDTRACK);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      SetFocus(w);
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const RECT thumb = Thumb(*t);
      // On the thumb a drag starts, and capture keeps the mouse messages coming outside the
      // window. Elsewhere the bar moves one page towards the click.
      if (PtInRect(&thumb, p)) {
        t->dragging = true;
        SetCapture(w);
        return 0;
      }
      const int at = Vertical(*t) ? p.y : p.x;
      const bool before = at < PosToPixel(*t, t->pos);
      MoveTrack(*t, t->pos + (before ? -t->page : t->page), before ? TB_PAGEUP : TB_PAGEDOWN);
      if (IsWindow(w)) SendTrack(*t, TB_ENDTRACK);
      return 0;
    }
    case WM_MOUSEMOVE:
      // Once another window has the capture the drag is no longer live, so the flag alone is not
      // enough. The parent hears only of real changes.
      if (t->dragging && GetCapture() == w) {
        const int at = Vertical(*t) ? GET_Y_LPARAM(lParam) : GET_X_LPARAM(lParam);
        const int pos = PixelToPos(*t, at);
        if (pos != t->pos) MoveTrack(*t, pos, TB_THUMBTRACK);
      }
      return 0;
    case WM_LBUTTONUP:
      if (t->dragging) {
        // Cleared before the capture is released and the parent is told, so neither can find the
        // drag still on.
        t->dragging = false;
        if (GetCapture() == w) ReleaseCapture();
        SendTrack(*t, TB_THUMBPOSITION);
        if (IsWindow(w)) SendTrack(*t, TB_ENDTRACK);
      }
      return 0;
    case TBM_GETPOS:
      return t->pos;
    case TBM_SETPOS:
      t->pos = std::clamp(static_cast<int>(lParam), t->min, t->max);
      redraw(wParam);
      return 0;
    case TBM_GETRANGEMIN:
      return t->min;
    case TBM_GETRANGEMAX:
      return t->max;
    case TBM_SETRANGE:
      // Read as signed 16-bit values, so a range of -50 to 50 works.
      t->min = static_cast<short>(LOWORD(lParam));
      t->max = static_cast<short>(HIWORD(lParam));
      t->pos = std::clamp(t->pos, t->min, t->max);
      redraw(wParam);
      return 0;
    case TBM_SETRANGEMIN:
      t->min = static_cast<int>(lParam);
      // The upper bound is raised to the new minimum if need be, since std::clamp needs ordered
      // bounds. Going from 0 to 100 to 200 to 300 passes through a minimum of 200 with a maximum
      // of 100, and the position is 200 until the maximum follows.
      t->pos = std::clamp(t->pos, t->min, std::max(t->min, t->max));
      redraw(wParam);
      return 0;
    case TBM_SETRANGEMAX:
      t->max = static_cast<int>(lParam);
      t->pos = std::clamp(t->pos, std::min(t->min, t->max), t->max);
      redraw(wParam);
      return 0;
    case TBM_SETTIC:
      // Only values strictly inside the range are taken, because both ends have ticks already.
      if (static_cast<int>(lParam) <= t->min || static_cast<int>(lParam) >= t->max) return FALSE;
      t->tics.push_back(static_cast<int>(lParam));
      InvalidateRect(w, nullptr, FALSE);
      return TRUE;
    case TBM_GETTIC:
      return wParam < t->tics.size() ? t->tics[wParam] : -1;
    case TBM_CLEARTICS:
      t->tics.clear();
      redraw(wParam);
      return 0;
    case TBM_GETNUMTICS: {
      const DWORD style = static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE));
      if (style & TBS_NOTICKS) return 0;
      int n = 2 + static_cast<int>(t->tics.size());
      // Counts the automatic ticks as PaintTrack draws them: range 0 to 100 with frequency 10
      // gives 99 / 10 = 9, and 11 with both ends.
      if (style & TBS_AUTOTICKS) n += std::max(0, (t->max - t->min - 1) / std::max(1, t->frequency));
      return n;
    }
    case TBM_SETTICFREQ:
      t->frequency = std::max(1, static_cast<int>(wParam));
      InvalidateRect(w, nullptr, FALSE);
      return 0;
    case TBM_SETSEL:
      t->selStart = LOWORD(lParam);
      t->selEnd = HIWORD(lParam);
      redraw(wParam);
      return 0;
    case TBM_SETSELSTART:
      t->selStart = static_cast<int>(lParam);
      redraw(wParam);
      return 0;
    case TBM_SETSELEND:
      t->selEnd = static_cast<int>(lParam);
      redraw(wParam);
      return 0;
    case TBM_GETSELSTART:
      return t->selStart;
    case TBM_GETSELEND:
      return t->selEnd;
    case TBM_CLEARSEL:
      t->selStart = t->selEnd = -1;
      redraw(wParam);
      return 0;
    case TBM_SETPAGESIZE: {
      const int old = t->page;
      t->page = static_cast<int>(lParam);
      return old;
    }
    case TBM_GETPAGESIZE:
      return t->page;
    case TBM_SETLINESIZE: {
      const int old = t->line;
      t->line = static_cast<int>(lParam);
      return old;
    }
    case TBM_GETLINESIZE:
      return t->line;
    case TBM_GETTHUMBRECT:
      if (lParam) *reinterpret_cast<RECT*>(lParam) = Thumb(*t);
      return 0;
    case TBM_GETCHANNELRECT:
      if (lParam) *reinterpret_cast<RECT*>(lParam) = Channel(*t);
      return 0;
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

LRESULT CALLBACK TabProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* t = StateOf<Tabs>(w);
  if (message == WM_NCCREATE) {
    Attach(w, new Tabs);
    return DefWindowProcA(w, message, wParam, lParam);
  }
  if (!t) return DefWindowProcA(w, message, wParam, lParam);
  LRESULT result = 0;
  if (CommonMessage(t, message, wParam, lParam, &result)) return result;
  const int count = static_cast<int>(t->tabs.size());
  switch (message) {
    case WM_NCDESTROY:
      Detach(w);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(w, message, wParam, [&](HDC dc, const RECT& client) { PaintTabs(*t, dc, client); });
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      t->focus = message == WM_SETFOCUS;
      InvalidateRect(w, nullptr, FALSE);
      return 0;
    case WM_KEYDOWN: {
      NMHDR nm{};
      NotifyParent(w, TCN_KEYDOWN, &nm);
      if (!IsWindow(w)) return 0;
      if (wParam == VK_LEFT || wParam == VK_UP) UserSelectTab(*t, t->selected - 1);
      if (wParam == VK_RIGHT || wParam == VK_DOWN) UserSelectTab(*t, t->selected + 1);
      if (wParam == VK_HOME) UserSelectTab(*t, 0);
      if (wParam == VK_END) UserSelectTab(*t, count - 1);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // The hit test comes before the focus change and NM_CLICK, whose handlers may change the
      // tabs, so it uses the layout the user clicked on.
      const int index = TabAt(*t, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      if (!(GetWindowLongA(w, GWL_STYLE) & TCS_FOCUSNEVER)) SetFocus(w);
      if (!IsWindow(w)) return 0;
      NMHDR nm{};
      NotifyParent(w, NM_CLICK, &nm);
      if (IsWindow(w) && index >= 0) UserSelectTab(*t, index);
      return 0;
    }
    case TCM_GETITEMCOUNT:
      return count;
    case TCM_INSERTITEMA: {
      const auto* in = reinterpret_cast<const TCITEMA*>(lParam);
      if (!in) return -1;
      const int index = std::clamp(static_cast<int>(wParam), 0, count);
      Tab tab;
      if ((in->mask & TCIF_TEXT) && in->pszText) tab.text = in->pszText;
      if (in->mask & TCIF_IMAGE) tab.image = in->iImage;
      if (in->mask & TCIF_PARAM) tab.lParam = in->lParam;
      t->tabs.insert(t->tabs.begin() + index, tab);
      // The selection stays on the same tab: with tab 2 selected, an insertion at 1 makes it 3. If
      // nothing was selected, the first tab becomes selected without a notification.
      if (t->selected >= index) ++t->selected;
      if (t->selected < 0) t->selected = 0;
      InvalidateRect(w, nullptr, TRUE);
      return index;
    }
    case TCM_SETITEMA:
    case TCM_GETITEMA: {
      auto* item = reinterpret_cast<TCITEMA*>(lParam);
      const int index = static_cast<int>(wParam);
      if (!item || index < 0 || index >= count) return FALSE;
      Tab& tab = t->tabs[static_cast<size_t>(index)];
      if (message == TCM_GETITEMA) {
        if (item->mask & TCIF_TEXT) CopyOut(tab.text, item->pszText, item->cchTextMax);
        if (item->mask & TCIF_IMAGE) item->iImage = tab.image;
        if (item->mask & TCIF_PARAM) item->lParam = tab.lParam;
        if (item->mask & TCIF_STATE) item->dwState = tab.state & item->dwStateMask;
        return TRUE;
      }
      if ((item->mask & TCIF_TEXT) && item->pszText) tab.text = item->pszText;
      if (item->mask & TCIF_IMAGE) tab.image = item->iImage;
      if (item->mask & TCIF_PARAM) tab.lParam = item->lParam;
      // Changes only the bits in dwStateMask: state 5 with mask 3 and new value 2 gives 6.
      if (item->mask & TCIF_STATE) tab.state = (tab.state & ~item->dwStateMask) | (item->dwState & item->dwStateMask);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case TCM_DELETEITEM: {
      const int index = static_cast<int>(wParam);
      if (index < 0 || index >= count) return FALSE;
      t->tabs.erase(t->tabs.begin() + index);
      // Deleting the selected tab leaves none selected; deleting an earlier one moves the index
      // down with its tab. The parent is not notified.
      if (t->selected == index) t->selected = -1;
      else if (t->selected > index) --t->selected;
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case TCM_DELETEALLITEMS:
      t->tabs.clear();
      t->selected = -1;
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case TCM_GETITEMRECT: {
      const int index = static_cast<int>(wParam);
      if (index < 0 || index >= count || !lParam) return FALSE;
      int rows = 0;
      *reinterpret_cast<RECT*>(lParam) = TabRects(*t, &rows)[static_cast<size_t>(index)];
      return TRUE;
    }
    case TCM_GETCURSEL:
      return t->selected;
    case TCM_SETCURSEL: {
      // By message: no notifications.
      const int index = static_cast<int>(wParam);
      if (index < 0 || index >= count) return -1;
      const int old = t->selected;
      t->selected = t->focusTab = index;
      InvalidateRect(w, nullptr, TRUE);
      return old;
    }
    case TCM_GETCURFOCUS:
      return t->focusTab;
    case TCM_SETCURFOCUS:
      UserSelectTab(*t, static_cast<int>(wParam));
      return 0;
    case TCM_HITTEST: {
      auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
      if (!info) return -1;
      const int index = TabAt(*t, info->pt);
      info->flags = index >= 0 ? TCHT_ONITEMLABEL : TCHT_NOWHERE;
      return index;
    }
    case TCM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return 0;
      RECT client;
      GetClientRect(w, &client);
      const RECT page = PageRect(*t);
      // With one row 23 pixels high the page starts at 25 and the display area 2 pixels further
      // in, at 27. A window area of 0, 0, 300, 200 gives 2, 27, 298, 198, and the other direction
      // undoes it exactly.
      const int top = page.top + 2, border = 2;
      if (wParam) {  // display area -> window area
        r->top -= top;
        r->left -= border;
        r->right += border;
        r->bottom += border;
      } else {
        r->top += top;
        r->left += border;
        r->right -= border;
        r->bottom -= border;
      }
      return 0;
    }
    case TCM_SETITEMSIZE: {
      const LRESULT old = MAKELRESULT(t->fixed.cx, t->fixed.cy);
      // A width of 0 goes back to widths measured from text and image.
      t->fixed = {LOWORD(lParam), HIWORD(lParam)};
      InvalidateRect(w, nullptr, TRUE);
      return old;
    }
    case TCM_SETPADDING:
      t->padding = {LOWORD(lParam), HIWORD(lParam)};
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case TCM_GETROWCOUNT: {
      int rows = 0;
      TabRects(*t, &rows);
      return rows;
    }
    case TCM_SETIMAGELIST: {
      // The old handle is returned and not destroyed, so the caller decides what happens to it.
      HIMAGELIST old = t->images;
      t->images = reinterpret_cast<HIMAGELIST>(lParam);
      InvalidateRect(w, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case TCM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(t->images);
    case TCM_SETITEMEXTRA:
      return TRUE;
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

LRESULT CALLBACK StatusProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* s = StateOf<Status>(w);
  if (message == WM_NCCREATE) {
    Attach(w, new Status);
    return DefWindowProcA(w, message, wParam, lParam);
  }
  if (!s) return DefWindowProcA(w, message, wParam, lParam);
  LRESULT result = 0;
  // WM_SETFONT is kept from CommonMessage because a new font changes the bar's height and calls
  // for Fit.
  if (message != WM_SETFONT && CommonMessage(s, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_NCDESTROY:
      Detach(w);
      return 0;
    case WM_CREATE: {
      // The window's title becomes the first part, up to 511 characters.
      char text[512];
      GetWindowTextA(w, text, sizeof text);
      s->parts[0].text = text;
      Fit(*s);
      return 0;
    }
    case WM_SIZE:
      // The parent passes its WM_SIZE on: lie along its bottom again.
      if (lParam == 0 || wParam == SIZE_RESTORED) {
        RECT r;
        GetWindowRect(w, &r);
        RECT pc;
        GetClientRect(GetParent(w), &pc);
        if (r.right - r.left != pc.right || r.bottom - r.top != StatusHeight(*s)) Fit(*s);
      }
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wParam);
      Fit(*s);
      if (LOWORD(lParam)) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(w, message, wParam, [&](HDC dc, const RECT& client) { PaintStatus(*s, dc, client); });
    case WM_ERASEBKGND:
      return 1;
    case WM_SETTEXT:
      s->parts[0].text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
      InvalidateRect(w, nullptr, TRUE);
      return DefWindowProcA(w, message, wParam, lParam);
    case WM_NCHITTEST: {
      if (GetWindowLongA(w, GWL_STYLE) & SBARS_SIZEGRIP) {
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ScreenToClient(w, &p);
        RECT c;
        GetClientRect(w, &c);
        if (p.x >= c.right - GetSystemMetrics(SM_CXVSCROLL) && p.y >= 0) return HTBOTTOMRIGHT;
      }
      return HTCLIENT;
    }
    case SB_SETPARTS: {
      const int n = static_cast<int>(wParam);
      const auto* rights = reinterpret_cast<const int*>(lParam);
      if (n <= 0 || n > 256 || !rights) return FALSE;
      // Parts that remain keep their text and type; new ones start empty and parts beyond the new
      // count are dropped.
      std::vector<Part> parts(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        parts[static_cast<size_t>(i)].right = rights[i];
        if (i < static_cast<int>(s->parts.size())) {
          parts[static_cast<size_t>(i)].text = s->parts[static_cast<size_t>(i)].text;
          parts[static_cast<size_t>(i)].type = s->parts[static_cast<size_t>(i)].type;
        }
      }
      s->parts = std::move(parts);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case SB_GETPARTS: {
      auto* out = reinterpret_cast<int*>(lParam);
      const int n = static_cast<int>(s->parts.size());
      // Writes at most wParam entries but returns the full count, so a call with 0 shows how much
      // room is needed.
      for (int i = 0; out && i < n && i < static_cast<int>(wParam); ++i) out[i] = s->parts[static_cast<size_t>(i)].right;
      return n;
    }
    case SB_SETTEXTA: {
      // The low byte is the part and the next byte the drawing type; SB_SIMPLEID reaches the
      // simple text whether or not simple mode is on.
      const int index = static_cast<int>(wParam & 0xFF);
      const UINT type = static_cast<UINT>(wParam) & 0xFF00;
      Part* p = index == SB_SIMPLEID ? &s->simplePart : index < static_cast<int>(s->parts.size()) ? &s->parts[static_cast<size_t>(index)] : nullptr;
      if (!p) return FALSE;
      p->type = type;
      p->text = (type & SBT_OWNERDRAW) ? std::string() : (lParam ? reinterpret_cast<LPCSTR>(lParam) : "");
      // Keeps the window's text equal to part 0. Calling the default procedure directly avoids
      // running the WM_SETTEXT case above, which would set the part again.
      if (index == 0) DefWindowProcA(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(p->text.c_str()));
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case SB_GETTEXTA:
    case SB_GETTEXTLENGTHA: {
      const int index = static_cast<int>(wParam);
      const Part* p = s->simple && index == 0 ? &s->simplePart
                      : index < static_cast<int>(s->parts.size()) ? &s->parts[static_cast<size_t>(index)] : nullptr;
      if (!p) return 0;
      if (message == SB_GETTEXTA && lParam) std::memcpy(reinterpret_cast<char*>(lParam), p->text.c_str(), p->text.size() + 1);
      return MAKELRESULT(static_cast<WORD>(p->text.size()), static_cast<WORD>(p->type));
    }
    case SB_GETRECT: {
      const int index = static_cast<int>(wParam);
      if (!lParam || index < 0 || index >= static_cast<int>(s->parts.size())) return FALSE;
      *reinterpret_cast<RECT*>(lParam) = PartRect(*s, index);
      return TRUE;
    }
    case SB_GETBORDERS: {
      if (auto* b = reinterpret_cast<int*>(lParam)) {
        // Border widths as PartRect uses them: none at the sides, 2 pixels above and 2 between
        // parts.
        b[0] = 0;
        b[1] = 2;
        b[2] = 2;
      }
      return TRUE;
    }
    case SB_SETMINHEIGHT:
      // Takes effect at the next Fit, which WM_SIZE or WM_SETFONT can bring about.
      s->minHeight = static_cast<int>(wParam);
      return 0;
    case SB_SIMPLE:
      s->simple = wParam != 0;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case SB_ISSIMPLE:
      return s->simple ? TRUE : FALSE;
    case SB_SETBKCOLOR: {
      const COLORREF old = s->back;
      s->back = static_cast<COLORREF>(lParam);
      InvalidateRect(w, nullptr, TRUE);
      return static_cast<LRESULT>(old);
    }
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace platform::ctl
