// What every control shares: the system classes and their registration at first use, fonts and
// measuring, parent notifications, text conversion; the key state, the cursor position and the
// caret of the input functions (windowing.h).
#include <platform/commctrl.h>
#include <platform/text.h>
#include <platform/threads.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "ctl_internal.h"
#include "window_internal.h"

namespace platform::ctl {

namespace {

// Provides the groundwork the controls stand on. RegisterSystemClass turns a name into a
// registered class, first from the table here and then from the common controls. Attach ties a
// state object to its window, both in the window's extra bytes and in a locked map, and Detach or
// ForgetControl frees it. Text helpers measure on a DC kept per thread and convert through the
// ANSI code page. The caret functions keep one record per thread under a lock, and invalidate or
// draw from a copy once the lock is released.
struct SystemClass {
  const char* name;
  WNDPROC proc;
  int windowExtra;
  UINT style;
  LPCSTR cursor;
  int background;  // COLOR_* + 1, or 0
};

// The common-control classes are registered by their own files (commctrl_classes), the standard
// ones here.
constexpr UINT kGlobal = CS_GLOBALCLASS | CS_DBLCLKS;
// Attach stores the state pointer at window index 0, so the control classes reserve room for one
// pointer. The dialog class reserves DLGWINDOWEXTRA instead.
const SystemClass kStandard[] = {
    {"BUTTON", ButtonProc, sizeof(void*), kGlobal | CS_HREDRAW | CS_VREDRAW, IDC_ARROW, 0},
    {"EDIT", EditProc, sizeof(void*), kGlobal, IDC_IBEAM, 0},
    {"STATIC", StaticProc, sizeof(void*), kGlobal, IDC_ARROW, 0},
    {"LISTBOX", ListBoxProc, sizeof(void*), kGlobal, IDC_ARROW, 0},
    {"ComboLBox", ComboListProc, sizeof(void*), kGlobal, IDC_ARROW, 0},
    {"COMBOBOX", ComboBoxProc, sizeof(void*), kGlobal, IDC_ARROW, 0},
    {"SCROLLBAR", ScrollBarProc, sizeof(void*), kGlobal | CS_HREDRAW | CS_VREDRAW, IDC_ARROW, 0},
    {"#32770", DialogProc, DLGWINDOWEXTRA, kGlobal, IDC_ARROW, 0},
    {"RICHEDIT20A", RichEditProc, sizeof(void*), kGlobal, IDC_IBEAM, 0},
};

}  // namespace

bool RegisterCommonClass(const char* name);  // commctrl_classes

// Names match without regard to case. Null and integer atoms are refused before strcasecmp could
// read them as strings.
bool RegisterSystemClass(const char* name) {
  if (!name || IS_INTRESOURCE(name)) return false;
  for (const SystemClass& c : kStandard) {
    if (strcasecmp(c.name, name) != 0) continue;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = c.style;
    wc.lpfnWndProc = c.proc;
    wc.cbWndExtra = c.windowExtra;
    wc.hCursor = LoadCursorA(nullptr, c.cursor);
    // The table holds the colour index plus one, because index 0 is a real system colour and 0 has
    // to mean no brush here.
    wc.hbrBackground = c.background ? GetSysColorBrush(c.background - 1) : nullptr;
    wc.lpszClassName = c.name;
    return RegisterClassExA(&wc) != 0;
  }
  return RegisterCommonClass(name);
}

namespace {

// The states of control windows by window, so that a window removed without WM_NCDESTROY still
// has its state freed (ForgetControl).
struct AttachedStates {
  std::mutex lock;
  std::unordered_map<HWND, Control*> byWindow;
};
AttachedStates& Attached() {
  static auto* states = new AttachedStates();  // threads may still end their windows during exit
  return *states;
}

}  // namespace

// The window's extra bytes give the fast lookup for messages; the map is the second record that
// ForgetControl can use when the window's own bytes can't be relied on.
void Attach(HWND window, Control* state) {
  state->hwnd = window;
  {
    std::lock_guard<std::mutex> guard(Attached().lock);
    Attached().byWindow[window] = state;
  }
  SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(state));
}

void Detach(HWND window) {
  auto* state = reinterpret_cast<Control*>(GetWindowLongPtrA(window, 0));
  // Both records go before the delete, so nothing can reach the state while its destructor runs.
  // The delete also stays outside the lock: a destructor that ended another control would
  // otherwise lock the same mutex twice.
  SetWindowLongPtrA(window, 0, 0);
  {
    std::lock_guard<std::mutex> guard(Attached().lock);
    Attached().byWindow.erase(window);
  }
  delete state;
}

void ForgetControl(HWND window) {
  Control* state = nullptr;
  {
    std::lock_guard<std::mutex> guard(Attached().lock);
    const auto found = Attached().byWindow.find(window);
    // A window that went through Detach is no longer in the map, so its state isn't deleted a
    // second time.
    if (found == Attached().byWindow.end()) return;
    state = found->second;
    Attached().byWindow.erase(found);
  }
  delete state;
}

// The result is borrowed in both cases: a font set by message or a stock object. Callers must not
// delete it.
HFONT FontOf(const Control& c) {
  return c.font ? c.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// One memory DC per thread, made at first use and deleted when the thread ends. All users on a
// thread share it, so each puts the old font back after measuring; a font left selected would get
// in the way of deleting it later.
HDC ScratchDC() {
  struct Holder {
    HDC dc = CreateCompatibleDC(nullptr);
    ~Holder() { DeleteDC(dc); }
  };
  thread_local Holder holder;
  return holder.dc;
}

FontSize Measure(HFONT font) {
  HDC dc = ScratchDC();
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SelectObject(dc, old);
  return {tm.tmHeight, tm.tmAscent, tm.tmAveCharWidth, tm.tmExternalLeading};
}

SIZE TextExtent(HFONT font, const std::string& text) {
  HDC dc = ScratchDC();
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{0, 0};
  GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
  if (text.empty()) size.cx = 0;
  SelectObject(dc, old);
  return size;
}

// The ID travels in the low word of wParam and the notification code in the high word. The send is
// synchronous, so the parent may destroy the control before this returns, and callers that go on
// using the control must check it with IsWindow.
void CommandParent(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  const int id = static_cast<int>(GetWindowLongPtrA(control, GWLP_ID));
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(control));
}

// For a larger notification structure, the NMHDR has to be its first member, as the parent gets
// the header's address and casts it. The parent's answer is passed back.
LRESULT NotifyParent(HWND control, UINT code, NMHDR* header) {
  HWND parent = GetParent(control);
  if (!parent) return 0;
  header->hwndFrom = control;
  header->idFrom = static_cast<UINT_PTR>(GetWindowLongPtrA(control, GWLP_ID));
  header->code = code;
  return SendMessageA(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// The parent may set the text and background colours on the DC while it handles the message. When
// it returns no brush, both colours and the brush are chosen here. The caller doesn't own the
// brush in either case.
HBRUSH ParentBrush(HWND control, HDC dc, UINT message) {
  HWND parent = GetParent(control);
  HBRUSH brush = parent ? reinterpret_cast<HBRUSH>(SendMessageA(parent, message, reinterpret_cast<WPARAM>(dc),
                                                                reinterpret_cast<LPARAM>(control)))
                        : nullptr;
  if (brush) return brush;
  // The platform's defaults (what DefWindowProc answers).
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX) {
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return GetSysColorBrush(COLOR_WINDOW);
  }
  SetBkColor(dc, GetSysColor(COLOR_3DFACE));
  return GetSysColorBrush(COLOR_3DFACE);
}

std::string Narrow(const WCHAR* text, int length) {
  if (!text) return {};
  // A negative length means the text ends at its first zero, which is then not counted or
  // converted.
  if (length < 0) {
    length = 0;
    while (text[length]) ++length;
  }
  if (length == 0) return {};
  // The first call only asks for the size. A byte count can differ from the character count, so
  // the buffer can't be sized from length. A failed conversion gives an empty string.
  const int n = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

std::u16string Widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(std::max(n, 0)), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

int CopyOut(const std::string& text, char* buffer, int max) {
  if (!buffer || max <= 0) return 0;
  // One place is kept for the terminator: "hello" with max 4 copies "hel" and returns 3.
  const int n = std::min<int>(static_cast<int>(text.size()), max - 1);
  std::memcpy(buffer, text.data(), static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

int CopyOutW(const std::string& text, WCHAR* buffer, int max) {
  if (!buffer || max <= 0) return 0;
  const std::u16string w = Widen(text);
  // Here max and the result count WCHARs, not bytes; the copy below scales by their size.
  const int n = std::min<int>(static_cast<int>(w.size()), max - 1);
  std::memcpy(buffer, w.data(), static_cast<size_t>(n) * sizeof(WCHAR));
  buffer[n] = 0;
  return n;
}

// One tool with ID 1 stands for whichever item is under the mouse, and onto 0 means none. Moving
// to another item deletes the tool and adds it again with the new rectangle, so the tip of the old
// item ends. The mouse move is relayed in any case, since the tooltip times itself by it.
void ItemTips::Track(HWND control, UINT_PTR onto, const RECT& rect, WPARAM keys, LPARAM at) {
  if (!tips) {
    tips = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, control, nullptr, nullptr,
                           nullptr);
    own = tips != nullptr;
    if (!tips) return;
  }
  if (onto != item) {
    TTTOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = control;
    tool.uId = 1;
    SendMessageA(tips, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    item = onto;
    if (onto) {
      tool.rect = rect;
      // The text isn't given here: the tooltip asks the control for it by notification when it is
      // about to show.
      tool.lpszText = LPSTR_TEXTCALLBACKA;
      SendMessageA(tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    }
  }
  MSG move{control, WM_MOUSEMOVE, keys, at, 0, {0, 0}};
  SendMessageA(tips, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&move));
}

// The caller gets the old tooltip and the duty to destroy it. Clearing own keeps Destroy from
// ending a replacement that belongs to someone else, and clearing item makes the next Track add
// its tool there.
HWND ItemTips::Replace(HWND replacement) {
  HWND old = tips;
  tips = replacement;
  own = false;
  item = 0;
  return old;
}

void ItemTips::Destroy() {
  // The tooltip was created with the control as owner, so the system may already have destroyed it
  // along with the control.
  if (own && IsWindow(tips)) DestroyWindow(tips);
  tips = nullptr;
  own = false;
  item = 0;
}

// Returns true with *result set when the message is dealt with here; otherwise *result is left
// alone and the control goes on itself. A control that must lay out again for a new font has to
// take WM_SETFONT before calling this.
bool CommonMessage(Control* c, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_SETFONT:
      c->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(c->hwnd, nullptr, TRUE);
      *result = 0;
      return true;
    case WM_GETFONT:
      *result = reinterpret_cast<LRESULT>(c->font);
      return true;
    case WM_SETREDRAW:
      c->redraw = wParam != 0;
      if (c->redraw) InvalidateRect(c->hwnd, nullptr, TRUE);
      *result = 0;
      return true;
    case WM_ENABLE:
      InvalidateRect(c->hwnd, nullptr, TRUE);
      *result = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace platform::ctl

// Multiplies in 64 bits and rounds halves away from zero: -7 * 1 / 2 becomes (7 + 1) / 2 = 4, then
// -4. A zero denominator or a result beyond 0x7FFFFFFF gives -1, which a caller can't tell from a
// true -1.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  long long product = static_cast<long long>(number) * numerator;
  const bool negative = (product < 0) != (denominator < 0);
  // Widened before the sign is turned, since the smallest int has no positive counterpart in 32
  // bits.
  const long long d = denominator < 0 ? -static_cast<long long>(denominator) : denominator;
  if (product < 0) product = -product;
  const long long q = (product + d / 2) / d;
  if (q > 0x7FFFFFFFll) return -1;
  return static_cast<int>(negative ? -q : q);
}

// The point is in the parent's client coordinates. Children are tried from the top of the z-order
// down, so the uppermost match wins. A point in the client area but on no child gives the parent;
// one outside gives null.
HWND ChildWindowFromPointEx(HWND parent, POINT point, UINT flags) {
  RECT client;
  if (!GetClientRect(parent, &client)) return nullptr;
  if (!PtInRect(&client, point)) return nullptr;
  POINT screen = point;
  ClientToScreen(parent, &screen);
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if ((flags & CWP_SKIPINVISIBLE) && !IsWindowVisible(child)) continue;
    if ((flags & CWP_SKIPDISABLED) && !IsWindowEnabled(child)) continue;
    if ((flags & CWP_SKIPTRANSPARENT) && (GetWindowLongA(child, GWL_EXSTYLE) & WS_EX_TRANSPARENT)) continue;
    RECT r;
    GetWindowRect(child, &r);
    if (PtInRect(&r, screen)) return child;
  }
  return parent;
}

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  return ChildWindowFromPointEx(parent, point, CWP_ALL);
}

HWND RealChildWindowFromPoint(HWND parent, POINT point) {
  return ChildWindowFromPointEx(parent, point, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
}

// The caret ----------------------------------------------------------------------------------

namespace {

struct Caret {
  HWND window = nullptr;
  HBITMAP bitmap = nullptr;
  int width = 0;
  int height = 0;
  POINT pos{0, 0};
  // Starts at 1, so a new caret stays unseen until ShowCaret. Two HideCaret calls need two
  // ShowCaret calls to undo them.
  int hidden = 1;  // ShowCaret calls owed
};

struct Carets {
  std::mutex lock;
  std::unordered_map<DWORD, Caret> byThread;
  UINT blink = 530;
};

Carets& K() {
  // Allocated once and not deleted, so the lock and the map still exist for threads that run
  // during exit.
  static Carets* carets = new Carets;
  return *carets;
}

// Takes a copy, so callers can release the lock before calling into the window code. A hidden
// caret or an empty record invalidates nothing.
void InvalidateCaret(const Caret& c) {
  if (!c.window || c.hidden > 0) return;
  RECT r{c.pos.x, c.pos.y, c.pos.x + std::max(1, c.width), c.pos.y + c.height};
  InvalidateRect(c.window, &r, TRUE);
}

}  // namespace

BOOL CreateCaret(HWND window, HBITMAP bitmap, int width, int height) {
  // A caret belongs to the calling thread, so the window has to be one of that thread's own.
  if (!IsWindow(window) || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Caret old;
  {
    std::lock_guard<std::mutex> guard(K().lock);
    Caret& c = K().byThread[GetCurrentThreadId()];
    old = c;
    c = {};
    c.window = window;
    c.bitmap = bitmap;
    c.width = width ? width : GetSystemMetrics(SM_CXBORDER);
    c.height = height ? height : GetSystemMetrics(SM_CYBORDER);
    // The value 1 asks for a grey caret and isn't a real bitmap, so its size mustn't be queried. A
    // real bitmap's size overrides width and height.
    if (bitmap && reinterpret_cast<UINT_PTR>(bitmap) > 1) {
      BITMAP bm{};
      if (GetObjectA(bitmap, sizeof bm, &bm)) {
        c.width = bm.bmWidth;
        c.height = bm.bmHeight;
      }
    }
  }
  InvalidateCaret(old);
  return TRUE;
}

BOOL DestroyCaret() {
  Caret old;
  {
    std::lock_guard<std::mutex> guard(K().lock);
    auto it = K().byThread.find(GetCurrentThreadId());
    if (it == K().byThread.end() || !it->second.window) return FALSE;
    old = it->second;
    K().byThread.erase(it);
  }
  InvalidateCaret(old);
  return TRUE;
}

BOOL ShowCaret(HWND window) {
  Caret now;
  {
    std::lock_guard<std::mutex> guard(K().lock);
    auto it = K().byThread.find(GetCurrentThreadId());
    if (it == K().byThread.end() || !it->second.window || (window && it->second.window != window)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // The count stops at 0, so surplus ShowCaret calls aren't saved up against later HideCaret
    // calls.
    if (it->second.hidden > 0) --it->second.hidden;
    now = it->second;
  }
  InvalidateCaret(now);
  return TRUE;
}

BOOL HideCaret(HWND window) {
  Caret before;
  {
    std::lock_guard<std::mutex> guard(K().lock);
    auto it = K().byThread.find(GetCurrentThreadId());
    if (it == K().byThread.end() || !it->second.window || (window && it->second.window != window)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Copied before the count rises: with the raised count InvalidateCaret would take the caret as
    // hidden and leave its picture on the screen.
    before = it->second;
    ++it->second.hidden;
  }
  InvalidateCaret(before);
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  Caret before, after;
  {
    std::lock_guard<std::mutex> guard(K().lock);
    auto it = K().byThread.find(GetCurrentThreadId());
    if (it == K().byThread.end() || !it->second.window) return FALSE;
    before = it->second;
    it->second.pos = {x, y};
    after = it->second;
  }
  // The old place is repainted to remove the caret and the new one to draw it. An unchanged
  // position costs no repaint.
  if (before.pos.x != x || before.pos.y != y) {
    InvalidateCaret(before);
    InvalidateCaret(after);
  }
  return TRUE;
}

BOOL GetCaretPos(LPPOINT point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> guard(K().lock);
  auto it = K().byThread.find(GetCurrentThreadId());
  if (it == K().byThread.end() || !it->second.window) return FALSE;
  *point = it->second.pos;
  return TRUE;
}

UINT GetCaretBlinkTime() {
  std::lock_guard<std::mutex> guard(K().lock);
  return K().blink;
}

BOOL SetCaretBlinkTime(UINT milliseconds) {
  std::lock_guard<std::mutex> guard(K().lock);
  K().blink = milliseconds;
  return TRUE;
}

namespace platform::ctl {

// Called by a control at the end of its own painting. The DC's current text colour becomes the
// caret's colour, so the caller has to set it beforehand.
void PaintCaret(HWND window, HDC dc) {
  Caret c;
  {
    std::lock_guard<std::mutex> guard(K().lock);
    auto it = K().byThread.find(GetCurrentThreadId());
    if (it == K().byThread.end()) return;
    c = it->second;
  }
  if (c.window != window || c.hidden > 0) return;
  // A solid caret in the text colour (no blinking: a picture of the window stays stable).
  RECT r{c.pos.x, c.pos.y, c.pos.x + std::max(1, c.width), c.pos.y + c.height};
  HBRUSH brush = CreateSolidBrush(GetTextColor(dc));
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

}  // namespace platform::ctl
