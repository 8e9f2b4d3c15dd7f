// "tooltips_class32": tool tips for tools given by window or by rectangle, fed by relayed mouse
// messages or by subclassing the tool window (TTF_SUBCLASS); shown after the initial delay,
// hidden after the pop delay or when the mouse leaves; tracking tips at a given point; balloons with
// titles; colours, maximum width, margins and TTN_* notifications. The tip is a topmost popup that
// never takes the activation and always lies within the screen.
#include <platform/clock.h>
#include <platform/commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ctl_internal.h"

namespace {

// Null means the system tick count.
std::atomic<DWORD (*)()> g_clock{nullptr};

// Milliseconds that wrap around as a DWORD. Ages are taken by unsigned subtraction, which stays
// right across the wrap.
DWORD Now() {
  DWORD (*clock)() = g_clock.load();
  return clock ? clock() : GetTickCount();
}

}  // namespace

// Passing null goes back to GetTickCount. Stamps already stored in a tip are not converted to the
// new clock.
void ZelccSetToolTipClock(DWORD (*clock)()) {
  g_clock.store(clock);
}

namespace platform::ctl {

namespace {

constexpr UINT_PTR kTickTimer = 0x7001;
// Delays are checked only on ticks, so a tip can appear or go up to about 50 ms later than its
// delay says.
constexpr UINT kTickMs = 50;

// A tool is identified by the pair hwnd and id. With TTF_IDISHWND the id is itself a window handle
// and rect is not used; otherwise rect is in client coordinates of hwnd. When callback is set,
// text is empty and the owner is asked for it.
struct Tool {
  UINT flags = 0;
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  RECT rect{0, 0, 0, 0};
  HINSTANCE instance = nullptr;
  std::string text;
  bool callback = false;
  LPARAM lParam = 0;
};

// current and shown are indexes into tools, so whatever removes a tool must shift them too.
// shownText keeps the text resolved for the visible tip, and timer tells whether the tick timer is
// running.
struct Tip : Control {
  std::vector<Tool> tools;
  bool active = true;
  int current = -1;    // the tool under the mouse
  int shown = -1;      // the tool whose tip shows
  bool tracking = false;
  POINT trackAt{0, 0};
  DWORD hoverSince = 0;
  DWORD shownSince = 0;
  int delays[4] = {-1, -1, -1, -1};  // TTDT_*: -1 = the default
  COLORREF back = CLR_DEFAULT;
  COLORREF textColor = CLR_DEFAULT;
  int maxWidth = -1;
  RECT margin{0, 0, 0, 0};
  std::string title;
  UINT titleIcon = TTI_NONE;
  std::string shownText;
  bool timer = false;
};

// An explicit delay wins, and the rest follow from the initial one. With nothing set and a
// double-click time of 500, reshow is 100 and autopop 5000; setting only the initial delay to 200
// gives 40 and 2000.
int Delay(const Tip& t, int which) {
  if (t.delays[which] >= 0) return t.delays[which];
  const int initial = t.delays[TTDT_INITIAL] >= 0 ? t.delays[TTDT_INITIAL] : static_cast<int>(GetDoubleClickTime());
  switch (which) {
    case TTDT_RESHOW:
      return initial / 5;
    case TTDT_AUTOPOP:
      return initial * 10;
    default:
      return initial;
  }
}

bool Balloon(const Tip& t) {
  return (GetWindowLongA(t.hwnd, GWL_STYLE) & TTS_BALLOON) != 0;
}

// The window a tool's rectangle is in, and that rectangle on the screen.
RECT ToolScreenRect(const Tool& tool) {
  RECT r{0, 0, 0, 0};
  if (tool.flags & TTF_IDISHWND) {
    GetWindowRect(reinterpret_cast<HWND>(tool.id), &r);
    return r;
  }
  r = tool.rect;
  // A RECT is laid out as two POINTs, so both corners are mapped in one call.
  MapWindowPoints(tool.hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int FindTool(const Tip& t, HWND hwnd, UINT_PTR id) {
  for (size_t i = 0; i < t.tools.size(); ++i)
    if (t.tools[i].hwnd == hwnd && t.tools[i].id == id) return static_cast<int>(i);
  return -1;
}

// Where tools overlap, the one earliest in the list wins. Tracking tools are passed over, since
// they are shown by message and not by hovering.
int ToolAt(const Tip& t, POINT screen) {
  for (size_t i = 0; i < t.tools.size(); ++i) {
    if (t.tools[i].flags & TTF_TRACK) continue;
    // A hidden or minimised window keeps its place, but nobody points at its tools there.
    HWND top = t.tools[i].hwnd ? GetAncestor(t.tools[i].hwnd, GA_ROOT) : nullptr;
    if (top && (!IsWindowVisible(t.tools[i].hwnd) || IsIconic(top))) continue;
    const RECT r = ToolScreenRect(t.tools[i]);
    if (PtInRect(&r, screen)) return static_cast<int>(i);
  }
  return -1;
}

// The header may be the first member of a larger record, which the receiver reaches through the
// same pointer. The send is synchronous: the handler can change the tools or destroy the tip
// before it returns, so callers must check again what they use afterwards.
LRESULT NotifyTool(Tip& t, const Tool& tool, UINT code, NMHDR* header) {
  header->hwndFrom = t.hwnd;
  header->idFrom = tool.id;
  header->code = code;
  return SendMessageA(tool.hwnd, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(header));
}

std::string ToolText(Tip& t, int index) {
  // A copy, because the handler of TTN_GETDISPINFOA may add or remove tools and so move the
  // vector's elements.
  Tool tool = t.tools[static_cast<size_t>(index)];
  if (!tool.callback) return tool.text;
  NMTTDISPINFOA info{};
  info.hinst = tool.instance;
  info.uFlags = tool.flags;
  info.lParam = tool.lParam;
  // Saved before the send, as t may no longer exist after it.
  HWND self = t.hwnd;
  NotifyTool(t, tool, TTN_GETDISPINFOA, &info.hdr);
  std::string text;
  // A real pointer is preferred; null or a resource number falls back to the record's own szText
  // buffer. Both reads are bounded in case the terminator is absent.
  if (info.lpszText && !IS_INTRESOURCE(info.lpszText))
    text.assign(info.lpszText, strnlen(info.lpszText, 4096));
  else
    text.assign(info.szText, strnlen(info.szText, sizeof info.szText));
  // TTF_DI_SETITEM asks to keep the answer, so later calls return the stored text without
  // notifying. The window and its state are checked before t is touched again.
  if ((info.uFlags & TTF_DI_SETITEM) && IsWindow(self) && StateOf<Tip>(self) == &t &&
      index < static_cast<int>(t.tools.size())) {
    t.tools[static_cast<size_t>(index)].text = text;
    t.tools[static_cast<size_t>(index)].callback = false;
  }
  return text;
}

// Makes a new bold copy of the tip's font on each call; the caller must delete it.
HFONT TitleFont(Tip& t) {
  LOGFONTA lf{};
  GetObjectA(FontOf(t), sizeof lf, &lf);
  lf.lfWeight = 700;
  return CreateFontIndirectA(&lf);
}

// The text area's size for a text (wrapped at the maximum width), and the title line.
SIZE TextArea(Tip& t, const std::string& text) {
  HDC dc = ScratchDC();
  HGDIOBJ old = SelectObject(dc, FontOf(t));
  // Without a maximum width the text stays on one line, measured in a rectangle wide enough not to
  // limit it.
  RECT r{0, 0, t.maxWidth > 0 ? t.maxWidth : 32767, 0};
  UINT format = DT_CALCRECT | DT_EXPANDTABS | (t.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
  if (GetWindowLongA(t.hwnd, GWL_STYLE) & TTS_NOPREFIX) format |= DT_NOPREFIX;
  // Empty text is measured as a space so that its line still has a height.
  DrawTextA(dc, text.empty() ? " " : text.c_str(), -1, &r, format);
  SIZE size{r.right - r.left, r.bottom - r.top};
  if (!t.title.empty()) {
    HFONT bold = TitleFont(t);
    SelectObject(dc, bold);
    RECT tr{0, 0, 32767, 0};
    DrawTextA(dc, t.title.c_str(), -1, &tr, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    // The icon takes 16 pixels and a gap of 4. A title 13 high adds 16 + 4 = 20 to the height with
    // an icon, and 13 + 4 = 17 without. The title never wraps, so it can make the tip wider than
    // maxWidth.
    const int icon = t.titleIcon != TTI_NONE ? 16 + 4 : 0;
    size.cx = std::max<LONG>(size.cx, tr.right - tr.left + icon);
    size.cy += std::max<LONG>(tr.bottom - tr.top, icon ? 16 : 0) + 4;
    // The bold font must be out of the DC before it is deleted.
    SelectObject(dc, FontOf(t));
    DeleteObject(bold);
  }
  SelectObject(dc, old);
  return size;
}

// Window rectangle <-> text rectangle: the border, the margins and the padding.
RECT Frame(Tip& t) {
  const int pad = Balloon(t) ? 8 : 3;
  return {pad + t.margin.left, pad + t.margin.top, pad + t.margin.right, pad + t.margin.bottom};
}

// at is in screen coordinates. exact places the tip right there; otherwise it goes 20 pixels lower
// to leave room for the cursor.
void Show(Tip& t, int index, POINT at, bool exact) {
  HWND self = t.hwnd;
  // The text comes first because asking for it can run the owner's handler; the next line then
  // checks that the window and the tool are still there.
  const std::string text = ToolText(t, index);
  if (!IsWindow(self) || index >= static_cast<int>(t.tools.size())) return;
  if (text.empty() && t.title.empty()) return;
  t.shownText = text;
  const SIZE area = TextArea(t, text);
  const RECT f = Frame(t);
  int w = area.cx + f.left + f.right, h = area.cy + f.top + f.bottom;
  int x = at.x, y = at.y;
  if (!exact) {
    // Below and right of the mouse, clear of the cursor.
    x += 0;
    y += 20;
  }
  // Centring under the tool overrides both the mouse and the tracking position. A tool from 100 to
  // 200 with a tip 60 wide gives x = (100 + 200 - 60) / 2 = 120.
  if (t.tools[static_cast<size_t>(index)].flags & TTF_CENTERTIP) {
    const RECT r = ToolScreenRect(t.tools[static_cast<size_t>(index)]);
    x = (r.left + r.right - w) / 2;
    y = r.bottom;
  }
  // On the screen's work area, whole.
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // The size is cut to the primary screen before clamping; otherwise sw - w could be negative and
  // std::clamp would get an upper bound below its lower one. On a screen 1920 wide, a tip 100 wide
  // asked for at 1900 ends up at 1820.
  w = std::min(w, sw);
  h = std::min(h, sh);
  x = std::clamp(x, 0, sw - w);
  y = std::clamp(y, 0, sh - h);
  // The state is set before the window appears, so a TTN_SHOW handler that queries or pops the tip
  // finds it already current.
  t.shown = index;
  t.shownSince = Now();
  SetWindowPos(self, HWND_TOPMOST, x, y, w, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  InvalidateRect(self, nullptr, TRUE);
  NMHDR nm{};
  NotifyTool(t, t.tools[static_cast<size_t>(index)], TTN_SHOW, &nm);
}

void Hide(Tip& t) {
  if (t.shown < 0) return;
  const int index = t.shown;
  // Cleared before TTN_POP goes out, so a handler that pops the tip again finds nothing to hide.
  t.shown = -1;
  SetWindowPos(t.hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
  if (index < static_cast<int>(t.tools.size())) {
    NMHDR nm{};
    NotifyTool(t, t.tools[static_cast<size_t>(index)], TTN_POP, &nm);
  }
}

// The flag keeps mouse moves from calling SetTimer again, which would restart the interval and
// hold back the ticks while the mouse is moving.
void EnsureTimer(Tip& t) {
  if (!t.timer) {
    SetTimer(t.hwnd, kTickTimer, kTickMs, nullptr);
    t.timer = true;
  }
}

// Where the mouse is now, for the tools (screen coordinates).
void MouseAt(Tip& t, POINT screen) {
  if (!t.active || t.tracking) return;
  const int tool = ToolAt(t, screen);
  if (tool != t.current) {
    // Sampled before Hide clears shown, as the reshow delay depends on it. With an initial delay
    // of 500 and a reshow delay of 100, hoverSince is set 400 ms back, so Tick shows the next tip
    // after another 100 ms. Moves within the same tool leave hoverSince alone.
    const bool wasShown = t.shown >= 0;
    if (wasShown && tool != t.shown) Hide(t);
    t.current = tool;
    // Moving on from a shown tip shows the next one after the short reshow delay.
    t.hoverSince = Now() - (wasShown ? static_cast<DWORD>(Delay(t, TTDT_INITIAL) - Delay(t, TTDT_RESHOW)) : 0);
  }
  if (tool >= 0) EnsureTimer(t);
}

void Tick(Tip& t) {
  // Tracking tips are shown and hidden by message alone, so neither the mouse nor the delays apply
  // to them.
  if (t.tracking) return;
  POINT cursor;
  GetCursorPos(&cursor);
  const int under = ToolAt(t, cursor);
  if (under != t.current) {
    // The mouse left without a message (no relay for this window).
    if (t.shown >= 0) Hide(t);
    t.current = under;
    // A change noticed here, unlike one in MouseAt, starts the full initial delay.
    t.hoverSince = Now();
  }
  const DWORD now = Now();
  if (t.current >= 0 && t.shown < 0 && now - t.hoverSince >= static_cast<DWORD>(Delay(t, TTDT_INITIAL))) {
    Show(t, t.current, cursor, false);
    // Show stamps shownSince after now was read, so going on to the test below could make the
    // unsigned difference wrap and hide the new tip at once.
    return;
  }
  if (t.shown >= 0 && now - t.shownSince >= static_cast<DWORD>(Delay(t, TTDT_AUTOPOP))) {
    Hide(t);
    t.hoverSince = now + 0x40000000u;  // not again until the mouse moves on
  }
  // With no tool under the mouse and no tip up there is nothing to time; MouseAt starts the timer
  // again.
  if (t.current < 0 && t.shown < 0 && t.timer) {
    KillTimer(t.hwnd, kTickTimer);
    t.timer = false;
  }
}

// Tool windows subclassed for their tips: the previous procedure and the tips that watch them.
struct Watched {
  WNDPROC old = nullptr;
  std::vector<HWND> tips;
};
std::map<HWND, Watched>& WatchedWindows() {
  // The map belongs to one thread, and a window procedure runs on the thread that created its
  // window. A tip and the tools it subclasses must therefore live on the same thread.
  thread_local std::map<HWND, Watched> watched;
  return watched;
}

void Relay(HWND tip, const MSG& msg);

LRESULT CALLBACK ToolSubclass(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& all = WatchedWindows();
  auto it = all.find(w);
  if (it == all.end()) return DefWindowProcA(w, message, wParam, lParam);
  // Copied out because the entry may be erased below, before the final call needs it.
  const WNDPROC old = it->second.old;
  if (message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
      message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_MBUTTONUP) {
    // The time and cursor fields stay zero; Relay uses only the window, the message and lParam.
    MSG msg{w, message, wParam, lParam, 0, {0, 0}};
    // A copy, since relaying can notify an owner that destroys a tip, and Unwatch would then
    // change the list during the loop.
    const std::vector<HWND> tips = it->second.tips;
    for (HWND tip : tips)
      if (IsWindow(tip)) Relay(tip, msg);
  }
  // This is the last message a window gets. The entry is dropped so that a later window with the
  // same handle value starts afresh.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    all.erase(w);
  }
  return CallWindowProcA(old, w, message, wParam, lParam);
}

void Watch(HWND tip, HWND w) {
  if (!IsWindow(w)) return;
  auto& all = WatchedWindows();
  auto it = all.find(w);
  // Subclassing a window twice would save ToolSubclass as its own predecessor, and each message
  // would then recurse without end.
  if (it == all.end()) {
    Watched entry;
    entry.old = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ToolSubclass)));
    it = all.emplace(w, entry).first;
  }
  if (std::find(it->second.tips.begin(), it->second.tips.end(), tip) == it->second.tips.end()) it->second.tips.push_back(tip);
}

// The tool windows stay subclassed, perhaps with an empty list, until they are destroyed.
void Unwatch(HWND tip) {
  for (auto& [w, entry] : WatchedWindows()) entry.tips.erase(std::remove(entry.tips.begin(), entry.tips.end(), tip), entry.tips.end());
}

void Relay(HWND tip, const MSG& msg) {
  auto* t = StateOf<Tip>(tip);
  if (!t) return;
  // Mouse positions in lParam are relative to the client area of msg.hwnd, while the tools are
  // compared on the screen.
  POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
  ClientToScreen(msg.hwnd, &p);
  if (msg.message == WM_MOUSEMOVE) {
    MouseAt(*t, p);
  } else if (t->shown >= 0 || t->current >= 0) {
    // A click puts the tip away until the mouse moves to another tool.
    Hide(*t);
    t->hoverSince = Now() + 0x40000000u;
  }
}

void ReadTool(const TTTOOLINFOA& in, Tool* tool) {
  tool->flags = in.uFlags;
  tool->hwnd = in.hwnd;
  tool->id = in.uId;
  tool->rect = in.rect;
  tool->instance = in.hinst;
  tool->callback = in.lpszText == LPSTR_TEXTCALLBACKA;
  // Null and string resource numbers are stored as empty text; a callback tool keeps none either.
  tool->text = tool->callback || !in.lpszText || IS_INTRESOURCE(in.lpszText) ? std::string() : in.lpszText;
  // An older, shorter record ends before lParam. The stored value is then left as it was: 0 for a
  // new tool, the former one when an existing tool is updated.
  if (in.cbSize >= offsetof(TTTOOLINFOA, lpReserved)) tool->lParam = in.lParam;
}

void WriteTool(const Tool& tool, TTTOOLINFOA* out, bool withText) {
  out->uFlags = tool.flags;
  out->hwnd = tool.hwnd;
  out->uId = tool.id;
  out->rect = tool.rect;
  out->hinst = tool.instance;
  if (withText && out->lpszText) {
    // A callback tool is reported by replacing the pointer with the marker; the caller's buffer is
    // not written and the owner is not asked.
    if (tool.callback)
      out->lpszText = LPSTR_TEXTCALLBACKA;
    else
      std::memcpy(out->lpszText, tool.text.c_str(), tool.text.size() + 1);
  }
  if (out->cbSize >= offsetof(TTTOOLINFOA, lpReserved)) out->lParam = tool.lParam;
}

// Requires the fields up to and including lpszText, so the shorter record without lParam passes
// too.
bool ValidInfo(LPARAM lParam) {
  const auto* in = reinterpret_cast<const TTTOOLINFOA*>(lParam);
  return in && in->cbSize >= offsetof(TTTOOLINFOA, lParam);
}

void Paint(Tip& t, HDC dc, const RECT& client) {
  const COLORREF back = t.back == CLR_DEFAULT ? GetSysColor(COLOR_INFOBK) : t.back;
  const COLORREF fore = t.textColor == CLR_DEFAULT ? GetSysColor(COLOR_INFOTEXT) : t.textColor;
  HBRUSH brush = CreateSolidBrush(back);
  if (Balloon(t)) {
    // The window itself is rectangular, so the corners outside the rounded shape need a colour of
    // their own.
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWFRAME));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    RoundRect(dc, client.left, client.top, client.right, client.bottom, 12, 12);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
  } else {
    FillRect(dc, &client, brush);
    FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
  }
  DeleteObject(brush);
  const RECT f = Frame(t);
  RECT text{client.left + f.left, client.top + f.top, client.right - f.right, client.bottom - f.bottom};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, fore);
  if (!t.title.empty()) {
    int x = text.left;
    if (t.titleIcon != TTI_NONE) {
      LPCSTR which = t.titleIcon == TTI_INFO ? IDI_INFORMATION : t.titleIcon == TTI_WARNING ? IDI_WARNING : IDI_ERROR;
      DrawIconEx(dc, x, text.top, LoadIconA(nullptr, which), 16, 16, 0, nullptr, DI_NORMAL);
      // The same 16 pixels and gap of 4 that TextArea counted.
      x += 20;
    }
    HFONT bold = TitleFont(t);
    HGDIOBJ old = SelectObject(dc, bold);
    RECT title{x, text.top, text.right, text.bottom};
    DrawTextA(dc, t.title.c_str(), -1, &title, DT_SINGLELINE | DT_NOPREFIX);
    // A second, measuring pass gives the title's height, so that the text starts as far down as
    // TextArea assumed.
    RECT calc = title;
    DrawTextA(dc, t.title.c_str(), -1, &calc, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    SelectObject(dc, old);
    DeleteObject(bold);
    text.top += std::max<LONG>(calc.bottom - calc.top, t.titleIcon != TTI_NONE ? 16 : 0) + 4;
  }
  SelectObject(dc, FontOf(t));
  // These flags must match those in TextArea, or the text would wrap differently from the size the
  // window was given.
  UINT format = DT_EXPANDTABS | (t.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
  if (GetWindowLongA(t.hwnd, GWL_STYLE) & TTS_NOPREFIX) format |= DT_NOPREFIX;
  // Draws the stored text, so a repaint never sends the owner a notification.
  DrawTextA(dc, t.shownText.c_str(), -1, &text, format);
}

}  // namespace

LRESULT CALLBACK ToolTipProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* t = StateOf<Tip>(w);
  if (message == WM_NCCREATE) {
    Attach(w, new Tip);
    // A tip is a topmost tool window whatever it was made with.
    SetWindowLongA(w, GWL_EXSTYLE, GetWindowLongA(w, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE);
    return DefWindowProcA(w, message, wParam, lParam);
  }
  // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE, when there is no state
  // yet.
  if (!t) return DefWindowProcA(w, message, wParam, lParam);
  LRESULT result = 0;
  if (CommonMessage(t, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_NCDESTROY:
      // Done before Detach, so that no tool window still lists this tip once its state is gone.
      Unwatch(w);
      Detach(w);
      return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
      return PaintWith(w, message, wParam, [&](HDC dc, const RECT& client) { Paint(*t, dc, client); });
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_NCHITTEST:
      // Transparent to the mouse unless it is a tracking tip.
      return t->tracking ? HTCLIENT : HTTRANSPARENT;
    case WM_TIMER:
      if (wParam == kTickTimer) Tick(*t);
      return 0;
    case WM_SETTEXT:
      return DefWindowProcA(w, message, wParam, lParam);
    case TTM_ACTIVATE:
      t->active = wParam != 0;
      if (!t->active) Hide(*t);
      return 0;
    case TTM_SETDELAYTIME: {
      // Read as a signed 16-bit number: 0xFFFF becomes -1, which brings the default back.
      const int value = static_cast<short>(LOWORD(lParam));
      if (wParam == TTDT_AUTOMATIC) {
        // Clearing all the delays lets reshow and autopop follow from the new initial value in
        // Delay.
        for (int& d : t->delays) d = -1;
        if (value >= 0) t->delays[TTDT_INITIAL] = value;
      } else if (wParam <= TTDT_INITIAL) {
        t->delays[wParam] = value;
      }
      return 0;
    }
    case TTM_GETDELAYTIME:
      return wParam <= TTDT_INITIAL ? Delay(*t, static_cast<int>(wParam)) : 0;
    case TTM_ADDTOOLA: {
      if (!ValidInfo(lParam)) return FALSE;
      const auto* in = reinterpret_cast<const TTTOOLINFOA*>(lParam);
      Tool tool;
      ReadTool(*in, &tool);
      // Replacing a tool in place keeps the pair hwnd and id unique and leaves the indexes in
      // current and shown valid.
      const int existing = FindTool(*t, tool.hwnd, tool.id);
      if (existing >= 0)
        t->tools[static_cast<size_t>(existing)] = tool;
      else
        t->tools.push_back(tool);
      // A tool that is a window is watched directly; for a rectangle, the window containing it is.
      if (tool.flags & TTF_SUBCLASS) Watch(w, (tool.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(tool.id) : tool.hwnd);
      return TRUE;
    }
    case TTM_DELTOOLA: {
      if (!ValidInfo(lParam)) return 0;
      const auto* in = reinterpret_cast<const TTTOOLINFOA*>(lParam);
      const int index = FindTool(*t, in->hwnd, in->uId);
      if (index < 0) return 0;
      // Hidden while the index still names this tool, so that TTN_POP goes to its owner.
      if (t->shown == index) Hide(*t);
      t->tools.erase(t->tools.begin() + index);
      // Later tools move down by one: if current is 4 and tool 2 goes, current becomes 3.
      if (t->current == index) t->current = -1;
      else if (t->current > index) --t->current;
      if (t->shown > index) --t->shown;
      return 0;
    }
    case TTM_NEWTOOLRECTA:
    case TTM_SETTOOLINFOA:
    case TTM_UPDATETIPTEXTA: {
      if (!ValidInfo(lParam)) return 0;
      const auto* in = reinterpret_cast<const TTTOOLINFOA*>(lParam);
      const int index = FindTool(*t, in->hwnd, in->uId);
      if (index < 0) return 0;
      Tool& tool = t->tools[static_cast<size_t>(index)];
      if (message == TTM_NEWTOOLRECTA) {
        tool.rect = in->rect;
      } else if (message == TTM_SETTOOLINFOA) {
        ReadTool(*in, &tool);
      } else {
        tool.callback = in->lpszText == LPSTR_TEXTCALLBACKA;
        tool.text = tool.callback || !in->lpszText || IS_INTRESOURCE(in->lpszText) ? std::string() : in->lpszText;
      }
      // Paint draws shownText, not the tool's text, so a visible tip has to resolve it again.
      if (t->shown == index) {
        t->shownText = ToolText(*t, index);
        if (IsWindow(w)) InvalidateRect(w, nullptr, TRUE);
      }
      return 0;
    }
    case TTM_GETTOOLINFOA: {
      if (!ValidInfo(lParam)) return FALSE;
      auto* out = reinterpret_cast<TTTOOLINFOA*>(lParam);
      const int index = FindTool(*t, out->hwnd, out->uId);
      if (index < 0) return FALSE;
      WriteTool(t->tools[static_cast<size_t>(index)], out, true);
      return TRUE;
    }
    case TTM_GETTEXTA: {
      if (!ValidInfo(lParam)) return 0;
      auto* out = reinterpret_cast<TTTOOLINFOA*>(lParam);
      const int index = FindTool(*t, out->hwnd, out->uId);
      if (index < 0 || !out->lpszText) return 0;
      // Unlike TTM_GETTOOLINFOA, this asks the owner of a callback tool for its text.
      const std::string text = ToolText(*t, index);
      // The platform's record has no room size here; wParam gives it when set.
      const size_t room = wParam ? static_cast<size_t>(wParam) : 80;
      CopyOut(text, out->lpszText, static_cast<int>(room));
      return 0;
    }
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(t->tools.size());
    case TTM_ENUMTOOLSA: {
      if (wParam >= t->tools.size() || !ValidInfo(lParam)) return FALSE;
      WriteTool(t->tools[wParam], reinterpret_cast<TTTOOLINFOA*>(lParam), true);
      return TRUE;
    }
    case TTM_GETCURRENTTOOLA: {
      // Reports the tool whose tip is visible, not the one under the mouse. With a null lParam the
      // message just tells whether a tip is up.
      const int index = t->shown;
      if (index < 0) return FALSE;
      if (ValidInfo(lParam)) WriteTool(t->tools[static_cast<size_t>(index)], reinterpret_cast<TTTOOLINFOA*>(lParam), true);
      return TRUE;
    }
    case TTM_HITTESTA: {
      auto* info = reinterpret_cast<TTHITTESTINFOA*>(lParam);
      if (!info) return FALSE;
      POINT p = info->pt;
      // The point arrives in client coordinates of info->hwnd, but all the tools are searched, not
      // just those of that window.
      ClientToScreen(info->hwnd, &p);
      const int index = ToolAt(*t, p);
      if (index < 0) return FALSE;
      if (info->ti.cbSize >= offsetof(TTTOOLINFOA, lParam)) WriteTool(t->tools[static_cast<size_t>(index)], &info->ti, false);
      return TRUE;
    }
    case TTM_WINDOWFROMPOINT:
      return lParam ? reinterpret_cast<LRESULT>(WindowFromPoint(*reinterpret_cast<const POINT*>(lParam))) : 0;
    case TTM_RELAYEVENT:
      if (lParam) Relay(w, *reinterpret_cast<const MSG*>(lParam));
      return 0;
    case TTM_TRACKACTIVATE: {
      if (!ValidInfo(lParam)) return 0;
      const auto* in = reinterpret_cast<const TTTOOLINFOA*>(lParam);
      const int index = FindTool(*t, in->hwnd, in->uId);
      if (wParam && index >= 0) {
        // While this is set, MouseAt and Tick leave the tip alone. Turning tracking on for an
        // unknown tool takes the other branch and ends it.
        t->tracking = true;
        const bool exact = (t->tools[static_cast<size_t>(index)].flags & TTF_ABSOLUTE) != 0;
        Show(*t, index, t->trackAt, exact);
      } else {
        t->tracking = false;
        Hide(*t);
      }
      return 0;
    }
    case TTM_TRACKPOSITION:
      t->trackAt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // A visible tip moves by going through Show again, so its text is resolved and TTN_SHOW sent
      // on each move.
      if (t->tracking && t->shown >= 0) Show(*t, t->shown, t->trackAt, (t->tools[static_cast<size_t>(t->shown)].flags & TTF_ABSOLUTE) != 0);
      return 0;
    case TTM_SETTIPBKCOLOR:
      t->back = static_cast<COLORREF>(wParam);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case TTM_SETTIPTEXTCOLOR:
      t->textColor = static_cast<COLORREF>(wParam);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case TTM_GETTIPBKCOLOR:
      return static_cast<LRESULT>(t->back == CLR_DEFAULT ? GetSysColor(COLOR_INFOBK) : t->back);
    case TTM_GETTIPTEXTCOLOR:
      return static_cast<LRESULT>(t->textColor == CLR_DEFAULT ? GetSysColor(COLOR_INFOTEXT) : t->textColor);
    case TTM_SETMAXTIPWIDTH: {
      const int old = t->maxWidth;
      // Zero or a negative width means a single line. The new width counts from the next time the
      // tip is measured.
      t->maxWidth = static_cast<int>(static_cast<LONG>(lParam));
      return old;
    }
    case TTM_GETMAXTIPWIDTH:
      return t->maxWidth;
    case TTM_SETMARGIN:
      if (lParam) t->margin = *reinterpret_cast<const RECT*>(lParam);
      return 0;
    case TTM_GETMARGIN:
      if (lParam) *reinterpret_cast<RECT*>(lParam) = t->margin;
      return 0;
    case TTM_POP:
      Hide(*t);
      return 0;
    case TTM_POPUP: {
      POINT cursor;
      GetCursorPos(&cursor);
      // Shows the tip at once, without the initial delay, and prefers the tool already being
      // hovered.
      const int index = t->current >= 0 ? t->current : ToolAt(*t, cursor);
      if (index >= 0) Show(*t, index, cursor, false);
      return 0;
    }
    case TTM_UPDATE:
      if (t->shown >= 0) {
        t->shownText = ToolText(*t, t->shown);
        if (IsWindow(w)) InvalidateRect(w, nullptr, TRUE);
      }
      return 0;
    case TTM_GETBUBBLESIZE: {
      if (!ValidInfo(lParam)) return 0;
      const auto* in = reinterpret_cast<const TTTOOLINFOA*>(lParam);
      const int index = FindTool(*t, in->hwnd, in->uId);
      if (index < 0) return 0;
      const SIZE area = TextArea(*t, ToolText(*t, index));
      const RECT f = Frame(*t);
      // The size Show would start from, before it is cut to the screen: width in the low word,
      // height in the high word.
      return MAKELRESULT(area.cx + f.left + f.right, area.cy + f.top + f.bottom);
    }
    case TTM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return FALSE;
      const RECT f = Frame(*t);
      // Nonzero turns a text rectangle into the window rectangle around it, zero does the reverse.
      // For a plain tip without margins, (10, 10, 50, 20) grows by 3 on each side to (7, 7, 53,
      // 23).
      if (wParam) {
        r->left -= f.left;
        r->top -= f.top;
        r->right += f.right;
        r->bottom += f.bottom;
      } else {
        r->left += f.left;
        r->top += f.top;
        r->right -= f.right;
        r->bottom -= f.bottom;
      }
      return TRUE;
    }
    case TTM_SETTITLEA:
      t->titleIcon = static_cast<UINT>(wParam);
      // Null removes the title, and with it the icon, which is drawn only beside a title.
      t->title = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
      if (t->title.size() > 99) t->title.resize(99);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    default:
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace platform::ctl
