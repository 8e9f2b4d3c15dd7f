// The input layer: mouse and keyboard input from the screen, from keybd_event, mouse_event and
// SendInput, and from tests, routed as the platform routes hardware input.
//
// Injection (any thread) keeps the asynchronous state (cursor position, keys and buttons down, the
// time of the last input), finds the thread the input is for (the capture's, else the window's under
// the pointer; keys and wheels the foreground thread's) and queues a raw record there. The thread
// turns it into a message when it takes messages (CookNext), one record at a time so that what the
// messages before it did (a capture taken, a window moved) counts: hit tests (WM_NCHITTEST, with
// HTTRANSPARENT letting the point through to the windows below), WM_SETCURSOR, WM_MOUSEACTIVATE and
// activation, client or non-client messages, double clicks and TrackMouseEvent's leave and hover.
// Taking an input message moves the thread's own key state (GetKeyState) and remembers the text the
// key typed for TranslateMessage.
#include <platform/clock.h>
#include <platform/files.h>
#include <platform/text.h>
#include <platform/threads.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "display_internal.h"
#include "internal.h"
#include "window_internal.h"

namespace platform::wm {

namespace {

constexpr size_t kMaxInput = 512;  // raw records a thread may have waiting

// The asynchronous state: what the newest input says.
struct AsyncState {
  std::mutex lock;
  std::array<BYTE, 256> keys{};
  POINT cursor{0, 0};
  DWORD lastInput = 0;
  DWORD mouseThread = 0;  // the thread that got the last mouse input
  DWORD pressThread = 0;  // while buttons are held: the thread that got the first press
  bool altAlone = false;  // Alt went down and nothing else since
  DWORD keysTyped = 0;    // keys pressed so far, the modifiers aside
  HCURSOR shape = nullptr;
  int shown = 0;  // ShowCursor's count
};

AsyncState& A() {
  static AsyncState* state = new AsyncState;
  return *state;
}

// The generic keys (VK_SHIFT, VK_CONTROL, VK_MENU) follow their left and right keys.
void MoveKey(std::array<BYTE, 256>& keys, BYTE vk, bool down) {
  if (down && !(keys[vk] & 0x80)) keys[vk] ^= 0x01;
  keys[vk] = static_cast<BYTE>((keys[vk] & 0x01) | (down ? 0x80 : 0));
  const auto follow = [&](BYTE generic, BYTE left, BYTE right) {
    if (vk != left && vk != right) return;
    const bool any = ((keys[left] | keys[right]) & 0x80) != 0;
    if (any && !(keys[generic] & 0x80)) keys[generic] ^= 0x01;
    keys[generic] = static_cast<BYTE>((keys[generic] & 0x01) | (any ? 0x80 : 0));
  };
  follow(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
  follow(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
  follow(VK_MENU, VK_LMENU, VK_RMENU);
}

// A key's own side: VK_SHIFT by its scan code, VK_CONTROL and VK_MENU by the extended bit.
BYTE SpecificKey(UINT vk, UINT scan, bool extended) {
  switch (vk) {
    case VK_SHIFT:
      return scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
    case VK_CONTROL:
      return extended ? VK_RCONTROL : VK_LCONTROL;
    case VK_MENU:
      return extended ? VK_RMENU : VK_LMENU;
    default:
      return static_cast<BYTE>(vk);
  }
}

BYTE GenericKey(BYTE vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
      return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
      return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
      return VK_MENU;
    default:
      return vk;
  }
}

bool IsModifierKey(BYTE vk) {
  const BYTE generic = GenericKey(vk);
  return generic == VK_SHIFT || generic == VK_CONTROL || generic == VK_MENU || vk == VK_LWIN || vk == VK_RWIN;
}

WORD ButtonFlags(const std::array<BYTE, 256>& keys) {
  WORD flags = 0;
  if (keys[VK_LBUTTON] & 0x80) flags |= MK_LBUTTON;
  if (keys[VK_RBUTTON] & 0x80) flags |= MK_RBUTTON;
  if (keys[VK_MBUTTON] & 0x80) flags |= MK_MBUTTON;
  if (keys[VK_XBUTTON1] & 0x80) flags |= MK_XBUTTON1;
  if (keys[VK_XBUTTON2] & 0x80) flags |= MK_XBUTTON2;
  if (keys[VK_SHIFT] & 0x80) flags |= MK_SHIFT;
  if (keys[VK_CONTROL] & 0x80) flags |= MK_CONTROL;
  return flags;
}

// The button of a mouse action, and whether it goes down.
BYTE ButtonOf(MouseAction action, bool* down) {
  switch (action) {
    case MouseAction::LeftDown:
    case MouseAction::LeftUp:
      *down = action == MouseAction::LeftDown;
      return VK_LBUTTON;
    case MouseAction::RightDown:
    case MouseAction::RightUp:
      *down = action == MouseAction::RightDown;
      return VK_RBUTTON;
    case MouseAction::MiddleDown:
    case MouseAction::MiddleUp:
      *down = action == MouseAction::MiddleDown;
      return VK_MBUTTON;
    case MouseAction::X1Down:
    case MouseAction::X1Up:
      *down = action == MouseAction::X1Down;
      return VK_XBUTTON1;
    case MouseAction::X2Down:
    case MouseAction::X2Up:
      *down = action == MouseAction::X2Down;
      return VK_XBUTTON2;
    default:
      *down = false;
      return 0;
  }
}

// Queues a raw record for a thread: moves replace a move still waiting at the end, and a full queue
// loses its oldest move first (else its oldest record), so a hung thread holds only so much.
bool Enqueue(DWORD threadId, RawInput input) {
  auto queue = QueueOf(threadId);
  if (!queue) return false;
  std::lock_guard<std::mutex> lock(WaitLock());
  if (!queue->alive) return false;
  auto& raw = queue->raw;
  const auto isMove = [](const RawInput& r) {
    return r.kind == RawInput::Kind::Mouse && r.action == MouseAction::Move;
  };
  if (isMove(input) && !raw.empty() && isMove(raw.back())) {
    raw.back() = std::move(input);
  } else {
    if (raw.size() >= kMaxInput) {
      // (the screen's news waiting among the input is never lost)
      auto oldest = std::find_if(raw.begin(), raw.end(), isMove);
      if (oldest == raw.end())
        oldest = std::find_if(raw.begin(), raw.end(), [](const RawInput& r) { return r.kind != RawInput::Kind::Call; });
      if (oldest != raw.end()) raw.erase(oldest);
    }
    raw.push_back(std::move(input));
  }
  WakeWaiters(*queue);
  return true;
}

void RouteMouse(POINT point, MouseAction action, int wheel, DWORD time, HWND over, bool user, HWND popup = nullptr) {
  RawInput r;
  r.kind = RawInput::Kind::Mouse;
  r.time = time ? time : GetTickCount();
  r.point = point;
  r.action = action;
  r.wheel = wheel;
  r.over = over;
  r.popup = popup;
  bool down = false;
  const BYTE button = ButtonOf(action, &down);
  DWORD previous, pressThread;
  bool held;  // a button is down after this input
  {
    std::lock_guard<std::mutex> guard(A().lock);
    A().cursor = point;
    if (button) MoveKey(A().keys, button, down);
    if (user) A().lastInput = r.time;
    if (button && down) A().altAlone = false;
    r.buttons = ButtonFlags(A().keys);
    r.keysTyped = A().keysTyped;
    held = (r.buttons & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON | MK_XBUTTON1 | MK_XBUTTON2)) != 0;
    previous = A().mouseThread;
    pressThread = A().pressThread;
  }
  DWORD target = 0;
  // (the wheel too goes to the window under the pointer, as the desktop's wheel does)
  if (HWND capture = CaptureWindow()) {
    target = WindowThread(capture);
  } else if (pressThread && QueueOf(pressThread)) {
    // While buttons are held the mouse stays with the thread that took the press: it may not have
    // taken the press yet (and with it the capture or a new place for its window).
    target = pressThread;
  } else if (popup) {
    target = WindowThread(popup);
  }
  if (!target) {
    const std::vector<HWND> under = WindowsAt(point, over);
    if (!under.empty()) target = WindowThread(under.front());
  }
  if (!target && (action == MouseAction::Wheel || action == MouseAction::HWheel)) target = KeyboardThread();
  {
    std::lock_guard<std::mutex> guard(A().lock);
    A().mouseThread = target;
    A().pressThread = held ? (A().pressThread ? A().pressThread : target) : 0;
  }
  // The thread the pointer left learns it (TrackMouseEvent).
  if (previous && previous != target) {
    RawInput leave;
    leave.kind = RawInput::Kind::Leave;
    leave.time = r.time;
    Enqueue(previous, std::move(leave));
  }
  if (target) Enqueue(target, std::move(r));
}

// ---- The owner thread's side ---------------------------------------------------------------

struct ThreadInput {
  std::array<BYTE, 256> keys{};  // as of the last input message taken
  DWORD messagePos = 0;
  // The last key message taken, and the text its key typed, for TranslateMessage.
  MSG lastKey{};
  bool lastKeyTextKnown = false;
  std::u16string lastKeyText;
  // The last button press, for double clicks.
  UINT clickMessage = 0;
  HWND clickWindow = nullptr;
  DWORD clickTime = 0;
  POINT clickPoint{0, 0};
  bool clickWasDouble = false;
  DWORD clickKeysTyped = 0;
  // The window of each button's press, until its release is turned into a message.
  std::array<HWND, VK_XBUTTON2 + 1> pressedOn{};
  // Where the mouse is in this thread's windows, and what TrackMouseEvent watches.
  HWND mouseWindow = nullptr;
  bool mouseInClient = false;
  HWND tracked = nullptr;
  DWORD trackFlags = 0;
  DWORD hoverTime = 400;
  RECT hoverRect{};
  POINT hoverPoint{0, 0};
};

thread_local ThreadInput t_input;

UINT ButtonMessage(MouseAction action, bool client, bool twice) {
  UINT base;
  switch (action) {
    case MouseAction::LeftDown:
      base = twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
      break;
    case MouseAction::LeftUp:
      base = WM_LBUTTONUP;
      break;
    case MouseAction::RightDown:
      base = twice ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN;
      break;
    case MouseAction::RightUp:
      base = WM_RBUTTONUP;
      break;
    case MouseAction::MiddleDown:
      base = twice ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN;
      break;
    case MouseAction::MiddleUp:
      base = WM_MBUTTONUP;
      break;
    case MouseAction::X1Down:
    case MouseAction::X2Down:
      base = twice ? WM_XBUTTONDBLCLK : WM_XBUTTONDOWN;
      break;
    case MouseAction::X1Up:
    case MouseAction::X2Up:
      base = WM_XBUTTONUP;
      break;
    default:
      base = WM_MOUSEMOVE;
      break;
  }
  // The non-client messages lie 0x160 below the client ones.
  return client ? base : base - (WM_MOUSEMOVE - WM_NCMOUSEMOVE);
}

bool IsDown(MouseAction a) {
  return a == MouseAction::LeftDown || a == MouseAction::RightDown || a == MouseAction::MiddleDown ||
         a == MouseAction::X1Down || a == MouseAction::X2Down;
}

WORD XButtonOf(MouseAction a) {
  if (a == MouseAction::X1Down || a == MouseAction::X1Up) return XBUTTON1;
  if (a == MouseAction::X2Down || a == MouseAction::X2Up) return XBUTTON2;
  return 0;
}

void EndTracking(bool post) {
  ThreadInput& in = t_input;
  if (post && in.tracked && (in.trackFlags & TME_LEAVE) && IsWindow(in.tracked))
    PostMessageA(in.tracked, (in.trackFlags & TME_NONCLIENT) ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0);
  in.tracked = nullptr;
  in.trackFlags = 0;
  auto queue = CurrentQueue();
  std::lock_guard<std::mutex> lock(WaitLock());
  queue->hoverDue = 0;
}

void StartHover(POINT screen) {
  ThreadInput& in = t_input;
  const UINT w = 4, h = 4;
  in.hoverPoint = screen;
  in.hoverRect = {static_cast<LONG>(screen.x - w / 2), static_cast<LONG>(screen.y - h / 2),
                  static_cast<LONG>(screen.x + w / 2 + 1), static_cast<LONG>(screen.y + h / 2 + 1)};
  auto queue = CurrentQueue();
  std::lock_guard<std::mutex> lock(WaitLock());
  queue->hoverDue = GetTickCount64() + in.hoverTime;
  WakeWaiters(*queue);
}

// The pointer is over `window` (in its client area or not), or over none of the thread's windows.
void PointerOver(HWND window, bool client, POINT screen) {
  ThreadInput& in = t_input;
  in.mouseWindow = window;
  in.mouseInClient = client;
  if (!in.tracked) return;
  const bool wantsClient = !(in.trackFlags & TME_NONCLIENT);
  if (window != in.tracked || client != wantsClient) {
    EndTracking(true);
    return;
  }
  if ((in.trackFlags & TME_HOVER) && !PtInRect(&in.hoverRect, screen)) StartHover(screen);
}

// The window and hit code of a mouse record among this thread's windows (HTTRANSPARENT passes the
// point on); null when none, with `other` the thread whose window lies there instead.
HWND HitTest(const RawInput& r, LRESULT* hit, DWORD* other) {
  const DWORD self = GetCurrentThreadId();
  *other = 0;
  for (HWND w : WindowsAt(r.point, r.over)) {
    const DWORD owner = WindowThread(w);
    if (owner != self) {
      *other = owner;
      return nullptr;
    }
    *hit = SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(r.point.x, r.point.y));
    if (*hit != HTTRANSPARENT) return w;
  }
  return nullptr;
}

void CookMouse(const RawInput& r, std::vector<CookedInput>* out) {
  ThreadInput& in = t_input;
  const bool wheel = r.action == MouseAction::Wheel || r.action == MouseAction::HWheel;
  if (wheel) {
    // The window under the pointer turns (the capture's while there is one); where none of this
    // thread's windows lies, the focus window.
    HWND target = nullptr;
    HWND capture = CaptureWindow();
    if (capture && WindowThread(capture) == GetCurrentThreadId()) {
      target = capture;
    } else {
      LRESULT hit = HTCLIENT;
      DWORD other = 0;
      target = HitTest(r, &hit, &other);
      if (!target && other) {
        Enqueue(other, r);
        return;
      }
      if (target && !IsWindowEnabled(GetAncestor(target, GA_ROOT))) return;
    }
    if (!target) target = GetFocus();
    if (!target) target = GetActiveWindow();
    if (!target) return;
    CookedInput c;
    c.msg = {target, r.action == MouseAction::Wheel ? static_cast<UINT>(WM_MOUSEWHEEL) : static_cast<UINT>(WM_MOUSEHWHEEL),
             MAKEWPARAM(r.buttons, static_cast<WORD>(static_cast<SHORT>(r.wheel))), MAKELPARAM(r.point.x, r.point.y),
             r.time, r.point};
    out->push_back(std::move(c));
    return;
  }
  HWND target = nullptr;
  LRESULT hit = HTCLIENT;
  HWND capture = CaptureWindow();
  // A press outside the program's windows is the tracking popup's, as a capture's would be (while
  // it shows: once it is gone the press is nobody's, not that of a window shown at its place since).
  if (!capture && r.popup) {
    if (!IsWindowVisible(r.popup) || WindowThread(r.popup) != GetCurrentThreadId()) return;
    capture = r.popup;
  }
  if (capture && WindowThread(capture) == GetCurrentThreadId()) {
    target = capture;
  } else {
    DWORD other = 0;
    target = HitTest(r, &hit, &other);
    bool pressed = false;
    const BYTE button = ButtonOf(r.action, &pressed);
    if (!target && button && !pressed) {
      // A release away from every window of the thread goes to the window of its press, as the
      // screen's own grab of a press has it: one turned into a message before the window took the
      // capture (a look for other messages in the press's handler) would else be lost, and the
      // press's loop would wait on for it.
      HWND on = in.pressedOn[button];
      if (on && IsWindow(on) && WindowThread(on) == GetCurrentThreadId()) {
        target = on;
        hit = HTNOWHERE;
      }
    }
    if (!target) {
      PointerOver(nullptr, false, r.point);
      // The windows moved since: the input belongs to the thread whose window is there now.
      if (other) Enqueue(other, r);
      return;
    }
  }
  const bool down = IsDown(r.action);
  const UINT mouseMessage = ButtonMessage(r.action, true, false);
  if (!capture) {
    HWND top = GetAncestor(target, GA_ROOT);
    if (!IsWindowEnabled(top)) {
      // A disabled window (a modal window's owner) takes no input; only its cursor is asked for.
      // A press on it activates the window that holds it disabled.
      SendMessageA(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTERROR, mouseMessage));
      if (down) ActivatePopupOf(top);
      return;
    }
    SendMessageA(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(hit, mouseMessage));
    if (!IsWindow(target)) return;
    if (down && (GetActiveWindow() != top || GetForegroundWindow() != top)) {
      const LRESULT answer =
          SendMessageA(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELPARAM(hit, mouseMessage));
      const bool activate = answer == MA_ACTIVATE || answer == MA_ACTIVATEANDEAT || answer == 0;
      if (activate && IsWindow(top) && !(GetWindowLongA(top, GWL_EXSTYLE) & WS_EX_NOACTIVATE)) {
        ActivateWindow(top, WA_CLICKACTIVE);
        if (GetForegroundWindow() != top) SetForegroundWindow(top);
      }
      if (answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT) return;
      if (!IsWindow(target)) return;
    } else if (down) {
      // A press on the active window brings it up as well, as a desktop does: a window shown
      // above it without the activation (a follower, a tool window) no longer covers it.
      BringToTop(top);
    }
  }
  const bool client = hit == HTCLIENT;
  PointerOver(target, client, r.point);
  // A second press of the same button on the same window, soon enough and near enough, is a double
  // click: in the client area only for classes that ask for them. A key typed between parts the two
  // (a button clicked again right after a menu it opened was chosen with the keys is clicked again).
  bool twice = false;
  if (down) {
    const UINT press = ButtonMessage(r.action, client, false);
    const int cx = GetSystemMetrics(SM_CXDOUBLECLK), cy = GetSystemMetrics(SM_CYDOUBLECLK);
    const bool wanted = !client || (ClassStyleOf(target) & CS_DBLCLKS);
    twice = wanted && !in.clickWasDouble && in.clickMessage == press && in.clickWindow == target &&
            in.clickKeysTyped == r.keysTyped && r.time - in.clickTime <= GetDoubleClickTime() &&
            std::abs(r.point.x - in.clickPoint.x) <= cx / 2 && std::abs(r.point.y - in.clickPoint.y) <= cy / 2;
    in.clickMessage = press;
    in.clickWindow = target;
    in.clickTime = r.time;
    in.clickPoint = r.point;
    in.clickWasDouble = twice;
    in.clickKeysTyped = r.keysTyped;
  }
  CookedInput c;
  c.buttons = static_cast<int>(r.buttons);
  c.msg.hwnd = target;
  c.msg.message = ButtonMessage(r.action, client, twice);
  c.msg.time = r.time;
  c.msg.pt = r.point;
  bool pressed = false;
  c.vk = ButtonOf(r.action, &pressed);
  if (c.vk) in.pressedOn[c.vk] = pressed ? target : nullptr;
  const WORD x = XButtonOf(r.action);
  if (client) {
    POINT local = r.point;
    ScreenToClient(target, &local);
    c.msg.wParam = MAKEWPARAM(r.buttons, x);
    c.msg.lParam = MAKELPARAM(local.x, local.y);
  } else {
    c.msg.wParam = x ? MAKEWPARAM(hit, x) : static_cast<WPARAM>(hit);
    c.msg.lParam = MAKELPARAM(r.point.x, r.point.y);
  }
  out->push_back(std::move(c));
}

// The window keys go to: the focus window, else the active window (then as system keys).
HWND KeyTarget(bool* system) {
  HWND target = GetFocus();
  *system = false;
  if (!target) {
    target = GetActiveWindow();
    *system = target != nullptr;
  }
  return target;
}

void CookKey(const RawInput& r, std::vector<CookedInput>* out) {
  bool system;
  HWND target = KeyTarget(&system);
  // No window of the thread has the keyboard now (the one that had it went, or the desktop took the
  // activation away for a moment): the key waits for the window activated next.
  if (!target) {
    HoldTypedInput(r, true);
    return;
  }
  // A disabled window (a modal window's owner) takes no keys.
  if (!IsWindowEnabled(GetAncestor(target, GA_ROOT))) return;
  const BYTE generic = GenericKey(r.vk);
  // Alt makes system keys, unless Ctrl is down too (AltGr); F10 is one on its own.
  system = system || (r.alt && !r.control) || generic == VK_F10 || (generic == VK_MENU && (r.down || r.alone));
  UINT message = r.down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  DWORD bits = 1u | (static_cast<DWORD>(r.scan) << 16);
  if (r.extended) bits |= 0x01000000u;
  if (r.alt && (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP)) bits |= 0x20000000u;
  if (r.wasDown) bits |= 0x40000000u;
  if (!r.down) bits |= 0x80000000u;
  CookedInput c;
  c.msg = {target, message, generic, static_cast<LPARAM>(bits), r.time, r.point};
  c.vk = r.vk;
  c.textKnown = r.textKnown;
  c.text = r.text;
  out->push_back(std::move(c));
}

// Characters as a window takes them: UTF-16 units for "W" windows, Windows-1252 ("?" for what it
// cannot hold) for "A" windows.
std::vector<WPARAM> CharactersFor(HWND window, const std::u16string& text) {
  std::vector<WPARAM> out;
  if (IsWindowUnicode(window)) {
    for (char16_t unit : text) out.push_back(unit);
    return out;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const bool pair = text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size();
    const int units = pair ? 2 : 1;
    char ansi[4] = {0};
    BOOL lost = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data() + i, units, ansi, sizeof ansi, "?", &lost);
    out.push_back(n == 1 && !lost ? static_cast<BYTE>(ansi[0]) : static_cast<WPARAM>('?'));
    i += units - 1;
  }
  return out;
}

void CookText(const RawInput& r, std::vector<CookedInput>* out) {
  bool system;
  HWND target = KeyTarget(&system);
  if (!target) {
    HoldTypedInput(r, true);  // (as a key)
    return;
  }
  for (WPARAM ch : CharactersFor(target, r.text)) {
    CookedInput c;
    c.msg = {target, WM_CHAR, ch, 1, r.time, r.point};
    out->push_back(std::move(c));
  }
}

void CookDrop(const RawInput& r, std::vector<CookedInput>* out) {
  if (!IsWindow(r.window)) return;
  // The block of CF_HDROP: DROPFILES, then the names (UTF-16), each ending in a zero, one more at the end.
  std::u16string names;
  for (const std::string& file : r.files) {
    const std::string path = SystemPath(file);
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::u16string wide(static_cast<size_t>(std::max(n, 1)), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
    names += wide.substr(0, wide.size() - 1);
    names += u'\0';
  }
  names += u'\0';
  struct Header {
    DWORD pFiles;
    POINT pt;
    BOOL fNC;
    BOOL fWide;
  };
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(Header) + names.size() * sizeof(char16_t));
  if (!block) return;
  auto* header = static_cast<Header*>(GlobalLock(block));
  POINT local = r.point;
  ScreenToClient(r.window, &local);
  *header = {static_cast<DWORD>(sizeof(Header)), local, FALSE, TRUE};
  std::memcpy(reinterpret_cast<BYTE*>(header) + sizeof(Header), names.data(), names.size() * sizeof(char16_t));
  GlobalUnlock(block);
  // A registered drop target takes the files before WM_DROPFILES would.
  if (DropFilesOnTarget(r.window, r.point, block)) {
    GlobalFree(block);
    return;
  }
  if (!(GetWindowLongA(r.window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) {
    GlobalFree(block);
    return;
  }
  CookedInput c;
  c.msg = {r.window, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0, r.time, r.point};
  out->push_back(std::move(c));
}

}  // namespace

// The thread that keys go to: the foreground window's.
DWORD KeyboardThread() {
  HWND foreground = GetForegroundWindow();
  return foreground ? WindowThread(foreground) : 0;
}

bool ActivatePopupOf(HWND disabled) {
  HWND popup = EnabledPopupOf(disabled);
  if (!popup) return false;
  const auto activate = [popup] {
    if (!IsWindow(popup)) return;
    SetForegroundWindow(popup);
    RaiseOnScreen(popup);
  };
  if (WindowThread(popup) == GetCurrentThreadId()) {
    activate();
  } else {
    PostCallToThread(WindowThread(popup), activate);
  }
  return true;
}

bool CookNext(ThreadQueue& queue) {
  RawInput r;
  {
    std::lock_guard<std::mutex> lock(WaitLock());
    if (queue.raw.empty()) return false;
    r = std::move(queue.raw.front());
    queue.raw.pop_front();
  }
  std::vector<CookedInput> cooked;
  switch (r.kind) {
    case RawInput::Kind::Mouse:
      CookMouse(r, &cooked);
      break;
    case RawInput::Kind::Key:
      CookKey(r, &cooked);
      break;
    case RawInput::Kind::Text:
      CookText(r, &cooked);
      break;
    case RawInput::Kind::Drop:
      CookDrop(r, &cooked);
      break;
    case RawInput::Kind::Leave:
      PointerOver(nullptr, false, r.point);
      break;
    case RawInput::Kind::Call:
      r.call();
      break;
  }
  std::lock_guard<std::mutex> lock(WaitLock());
  for (CookedInput& c : cooked) {
    // Moves to the same window are one move, as on the platform.
    auto& list = queue.cooked;
    if (!list.empty() && c.msg.message == WM_MOUSEMOVE && list.back().msg.message == WM_MOUSEMOVE &&
        list.back().msg.hwnd == c.msg.hwnd) {
      list.back() = std::move(c);
    } else {
      list.push_back(std::move(c));
    }
  }
  return true;
}

void InputTaken(const CookedInput& input) {
  ThreadInput& in = t_input;
  const UINT m = input.msg.message;
  in.messagePos = MAKELONG(static_cast<WORD>(input.msg.pt.x), static_cast<WORD>(input.msg.pt.y));
  if (m >= WM_KEYFIRST && m <= WM_KEYLAST && input.vk) {
    MoveKey(in.keys, input.vk, m == WM_KEYDOWN || m == WM_SYSKEYDOWN);
    in.lastKey = input.msg;
    in.lastKeyTextKnown = input.textKnown;
    in.lastKeyText = input.text;
  } else if (input.vk) {
    const bool up = m == WM_LBUTTONUP || m == WM_RBUTTONUP || m == WM_MBUTTONUP || m == WM_XBUTTONUP ||
                    m == WM_NCLBUTTONUP || m == WM_NCRBUTTONUP || m == WM_NCMBUTTONUP || m == WM_NCXBUTTONUP;
    MoveKey(in.keys, input.vk, !up);
  }
  // The buttons are as they were when the message was made, though input between went to no window
  // of the thread (a release over none, as under a window that shrank away from the pointer).
  if (input.buttons >= 0) {
    for (const auto& [flag, vk] :
         {std::pair{MK_LBUTTON, VK_LBUTTON}, std::pair{MK_RBUTTON, VK_RBUTTON}, std::pair{MK_MBUTTON, VK_MBUTTON},
          std::pair{MK_XBUTTON1, VK_XBUTTON1}, std::pair{MK_XBUTTON2, VK_XBUTTON2}}) {
      const bool held = (input.buttons & flag) != 0;
      if (held != ((in.keys[vk] & 0x80) != 0)) MoveKey(in.keys, static_cast<BYTE>(vk), held);
    }
  }
}

void NoteMessageTaken(MSG* message) {
  {
    std::lock_guard<std::mutex> guard(A().lock);
    message->pt = A().cursor;
  }
  t_input.messagePos = MAKELONG(static_cast<WORD>(message->pt.x), static_cast<WORD>(message->pt.y));
}

bool DueInput(ThreadQueue& queue, ULONGLONG now, MSG* out) {
  ThreadInput& in = t_input;
  if (!queue.hoverDue || queue.hoverDue > now || !in.tracked) return false;
  const bool client = !(in.trackFlags & TME_NONCLIENT);
  POINT at = in.hoverPoint;
  if (client) ScreenToClient(in.tracked, &at);
  *out = {in.tracked, static_cast<UINT>(client ? WM_MOUSEHOVER : WM_NCMOUSEHOVER),
          client ? static_cast<WPARAM>(ButtonFlags(in.keys)) : static_cast<WPARAM>(HTCLIENT), MAKELPARAM(at.x, at.y),
          static_cast<DWORD>(now), in.hoverPoint};
  // Hover is reported once per request.
  in.trackFlags &= ~static_cast<DWORD>(TME_HOVER);
  if (!(in.trackFlags & TME_LEAVE)) in.tracked = nullptr;
  return true;
}

void InjectMouse(POINT point, MouseAction action, int wheel, DWORD time, HWND over) {
  RouteMouse(point, action, wheel, time, over, true);
}

void InjectKey(UINT vk, UINT scan, bool extended, bool down, const std::u16string* text, DWORD time) {
  if (vk == 0 || vk > 0xFF) return;
  RawInput r;
  r.kind = RawInput::Kind::Key;
  r.time = time ? time : GetTickCount();
  r.vk = SpecificKey(vk, scan, extended);
  r.scan = static_cast<BYTE>(scan ? scan : MapVirtualKeyA(GenericKey(r.vk), MAPVK_VK_TO_VSC));
  r.extended = extended;
  r.down = down;
  if (text) {
    r.textKnown = true;
    r.text = *text;
  }
  {
    std::lock_guard<std::mutex> guard(A().lock);
    auto& keys = A().keys;
    r.wasDown = (keys[r.vk] & 0x80) != 0;
    MoveKey(keys, r.vk, down);
    r.alt = (keys[VK_MENU] & 0x80) != 0 || (GenericKey(r.vk) == VK_MENU && !down);
    r.control = (keys[VK_CONTROL] & 0x80) != 0;
    r.point = A().cursor;
    A().lastInput = r.time;
    // Alt pressed and let go alone gives a system key up; with a key between, a plain one.
    if (GenericKey(r.vk) == VK_MENU) {
      if (down && !r.wasDown) A().altAlone = true;
      if (!down) {
        r.alone = A().altAlone;
        A().altAlone = false;
      }
    } else if (down) {
      A().altAlone = false;
    }
    // (a modifier held for a shift or control double click parts no clicks)
    if (down && !IsModifierKey(r.vk)) ++A().keysTyped;
  }
  if (const DWORD target = KeyboardThread()) {
    Enqueue(target, std::move(r));
  } else {
    HoldTypedInput(std::move(r));
  }
}

void InjectText(const std::u16string& text) {
  if (text.empty()) return;
  RawInput r;
  r.kind = RawInput::Kind::Text;
  r.time = GetTickCount();
  r.text = text;
  {
    std::lock_guard<std::mutex> guard(A().lock);
    r.point = A().cursor;
    A().lastInput = r.time;
  }
  if (const DWORD target = KeyboardThread()) {
    Enqueue(target, std::move(r));
  } else {
    HoldTypedInput(std::move(r));
  }
}

void InjectPressOutside(POINT point, MouseAction press, HWND popup) {
  bool down = false;
  const BYTE button = ButtonOf(press, &down);
  if (!button || !down) return;
  MouseAction release = MouseAction::LeftUp;
  switch (press) {
    case MouseAction::RightDown:
      release = MouseAction::RightUp;
      break;
    case MouseAction::MiddleDown:
      release = MouseAction::MiddleUp;
      break;
    case MouseAction::X1Down:
      release = MouseAction::X1Up;
      break;
    case MouseAction::X2Down:
      release = MouseAction::X2Up;
      break;
    default:
      break;
  }
  RouteMouse(point, press, 0, 0, nullptr, true, popup);
  RouteMouse(point, release, 0, 0, nullptr, true, popup);
}

void InjectPointerLeft() {
  DWORD previous;
  {
    std::lock_guard<std::mutex> guard(A().lock);
    previous = A().mouseThread;
    A().mouseThread = 0;
  }
  if (!previous) return;
  RawInput leave;
  leave.kind = RawInput::Kind::Leave;
  leave.time = GetTickCount();
  Enqueue(previous, std::move(leave));
}

void InjectDrop(HWND window, POINT point, const std::vector<std::string>& files) {
  RawInput r;
  r.kind = RawInput::Kind::Drop;
  r.time = GetTickCount();
  r.point = point;
  r.window = window;
  r.files = files;
  if (const DWORD target = WindowThread(window)) Enqueue(target, std::move(r));
}

}  // namespace platform::wm

using namespace platform::wm;

namespace {

// The US keyboard's character for a key, with Shift and Caps Lock; 0 for none.
WCHAR UsCharacter(UINT vk, bool shift, bool caps) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<WCHAR>((shift != caps) ? vk : vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') return shift ? static_cast<WCHAR>(")!@#$%^&*("[vk - '0']) : static_cast<WCHAR>(vk);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return static_cast<WCHAR>('0' + vk - VK_NUMPAD0);
  struct Pair {
    UINT vk;
    char plain;
    char shifted;
  };
  static const Pair kKeys[] = {{VK_SPACE, ' ', ' '}, {0xBA, ';', ':'},   {0xBB, '=', '+'},        {0xBC, ',', '<'},
                               {0xBD, '-', '_'},     {0xBE, '.', '>'},   {0xBF, '/', '?'},        {0xC0, '`', '~'},
                               {0xDB, '[', '{'},     {0xDC, '\\', '|'},  {0xDD, ']', '}'},        {0xDE, '\'', '"'},
                               {VK_MULTIPLY, '*', '*'}, {VK_ADD, '+', '+'}, {VK_SUBTRACT, '-', '-'}, {VK_DECIMAL, '.', '.'},
                               {VK_DIVIDE, '/', '/'}};
  for (const Pair& p : kKeys)
    if (p.vk == vk) return static_cast<WCHAR>(static_cast<BYTE>(shift ? p.shifted : p.plain));
  return 0;
}

}  // namespace

BOOL TranslateMessage(const MSG* message) {
  if (!message || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) return FALSE;
  const ThreadInput& in = t_input;
  const UINT vk = static_cast<UINT>(message->wParam);
  const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
  const bool system = message->message == WM_SYSKEYDOWN;
  // Keys that make control characters whatever the layout.
  std::u16string text;
  bool known = false;
  if (vk == VK_RETURN) {
    text = control ? u"\n" : u"\r";
    known = true;
  } else if (vk == VK_BACK) {
    text = control ? std::u16string(1, char16_t{0x7F}) : std::u16string(1, char16_t{8});
    known = true;
  } else if (vk == VK_TAB && !control) {
    text = u"\t";
    known = true;
  } else if (vk == VK_ESCAPE) {
    text = std::u16string(1, char16_t{27});
    known = true;
  } else if (control && !alt && vk >= 'A' && vk <= 'Z') {
    text = std::u16string(1, static_cast<char16_t>(vk - 'A' + 1));
    known = true;
  } else if (control && !alt && (vk == VK_SPACE || vk == 0xDB || vk == 0xDC || vk == 0xDD)) {
    // Ctrl+Space, Ctrl+[, Ctrl+\ and Ctrl+] of the US keyboard.
    text = std::u16string(1, static_cast<char16_t>(vk == VK_SPACE ? 0x20 : 27 + (vk - 0xDB)));
    known = true;
  } else if (control && !alt) {
    known = true;  // no characters for other keys with Ctrl
  }
  if (!known) {
    const bool fromScreen = in.lastKey.hwnd == message->hwnd && in.lastKey.message == message->message &&
                            in.lastKey.wParam == message->wParam && in.lastKey.lParam == message->lParam &&
                            in.lastKey.time == message->time && in.lastKeyTextKnown;
    if (fromScreen) {
      text = in.lastKeyText;
    } else if (vk == VK_PACKET) {
      text.clear();
    } else if (const WCHAR ch = UsCharacter(vk, (GetKeyState(VK_SHIFT) & 0x8000) != 0, (GetKeyState(VK_CAPITAL) & 1) != 0)) {
      text = std::u16string(1, ch);
    }
  }
  if (text.empty()) return TRUE;
  const UINT charMessage = system ? WM_SYSCHAR : WM_CHAR;
  for (WPARAM ch : CharactersFor(message->hwnd, text)) PostMessageA(message->hwnd, charMessage, ch, message->lParam);
  return TRUE;
}

SHORT GetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  const BYTE k = t_input.keys[static_cast<size_t>(virtualKey)];
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  std::lock_guard<std::mutex> guard(A().lock);
  return static_cast<SHORT>((A().keys[static_cast<size_t>(virtualKey)] & 0x80) ? 0x8000 : 0);
}

BOOL GetKeyboardState(PBYTE state) {
  if (!state) return FALSE;
  std::memcpy(state, t_input.keys.data(), 256);
  return TRUE;
}

BOOL SetKeyboardState(PBYTE state) {
  if (!state) return FALSE;
  std::memcpy(t_input.keys.data(), state, 256);
  return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> guard(A().lock);
  *point = A().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  const RECT all = VirtualScreen();
  const POINT p{std::clamp<LONG>(x, all.left, all.right - 1), std::clamp<LONG>(y, all.top, all.bottom - 1)};
  // Put where the program last saw it, the pointer stays: the screen's news of it comes later than
  // the hand, and a warp there would take back a move on its way (put back "where it is" to have
  // the window under it ask for its cursor again, the pointer went back to a box just closed, and
  // the press the hand made on the window it had moved to landed there).
  bool there;
  {
    std::lock_guard<std::mutex> guard(A().lock);
    there = A().cursor.x == p.x && A().cursor.y == p.y;
  }
  if (!there) Display().WarpPointer(p);
  // The window under the pointer hears of it again (a fresh move and WM_SETCURSOR).
  RouteMouse(p, MouseAction::Move, 0, 0, nullptr, false);
  return TRUE;
}

DWORD GetMessagePos() {
  return t_input.messagePos;
}

UINT GetDoubleClickTime() {
  return 500;
}

HWND WindowFromPoint(POINT point) {
  const DWORD self = GetCurrentThreadId();
  for (HWND w : WindowsAt(point, nullptr)) {
    if (WindowThread(w) == self &&
        SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y)) == HTTRANSPARENT)
      continue;
    return w;
  }
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old;
  int shown;
  {
    std::lock_guard<std::mutex> guard(A().lock);
    old = A().shape;
    A().shape = cursor;
    shown = A().shown;
  }
  if (old != cursor) Display().CursorChanged(cursor, shown >= 0);
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> guard(A().lock);
  return A().shape;
}

int ShowCursor(BOOL show) {
  int count;
  HCURSOR shape;
  bool changed;
  {
    std::lock_guard<std::mutex> guard(A().lock);
    const int before = A().shown;
    count = A().shown += show ? 1 : -1;
    changed = (before >= 0) != (count >= 0);
    shape = A().shape;
  }
  if (changed) Display().CursorChanged(shape, count >= 0);
  return count;
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track) {
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ThreadInput& in = t_input;
  if (track->dwFlags & TME_QUERY) {
    track->dwFlags = in.tracked ? in.trackFlags : 0;
    track->hwndTrack = in.tracked;
    track->dwHoverTime = in.hoverTime;
    return TRUE;
  }
  if (!IsWindow(track->hwndTrack) || WindowThread(track->hwndTrack) != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const DWORD wanted = track->dwFlags & (TME_HOVER | TME_LEAVE | TME_NONCLIENT);
  if (track->dwFlags & TME_CANCEL) {
    if (in.tracked == track->hwndTrack) {
      in.trackFlags &= ~(wanted & (TME_HOVER | TME_LEAVE));
      if (!(in.trackFlags & (TME_HOVER | TME_LEAVE))) EndTracking(false);
    }
    return TRUE;
  }
  const bool client = !(wanted & TME_NONCLIENT);
  if (in.mouseWindow != track->hwndTrack || in.mouseInClient != client) {
    // Not over it now: the leave is due at once.
    if (wanted & TME_LEAVE)
      PostMessageA(track->hwndTrack, client ? WM_MOUSELEAVE : WM_NCMOUSELEAVE, 0, 0);
    return TRUE;
  }
  in.tracked = track->hwndTrack;
  in.trackFlags = wanted;
  if (wanted & TME_HOVER) {
    in.hoverTime = track->dwHoverTime == HOVER_DEFAULT ? 400 : track->dwHoverTime;
    POINT p;
    GetCursorPos(&p);
    StartHover(p);
  }
  return TRUE;
}

BOOL GetLastInputInfo(PLASTINPUTINFO info) {
  if (!info || info->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(A().lock);
  info->dwTime = A().lastInput;
  return TRUE;
}

void keybd_event(BYTE virtualKey, BYTE scanCode, DWORD flags, ULONG_PTR) {
  InjectKey(virtualKey, scanCode, (flags & KEYEVENTF_EXTENDEDKEY) != 0, !(flags & KEYEVENTF_KEYUP));
}

namespace {

POINT MousePoint(DWORD flags, LONG dx, LONG dy) {
  POINT now;
  GetCursorPos(&now);
  if (!(flags & MOUSEEVENTF_MOVE)) return now;
  if (!(flags & MOUSEEVENTF_ABSOLUTE)) return {now.x + dx, now.y + dy};
  // 0..65535 over the primary monitor, or over the virtual screen.
  const RECT area = (flags & MOUSEEVENTF_VIRTUALDESK) ? VirtualScreen() : Monitors().front().rect;
  return {area.left + static_cast<LONG>((static_cast<long long>(dx) * (area.right - area.left)) / 65536),
          area.top + static_cast<LONG>((static_cast<long long>(dy) * (area.bottom - area.top)) / 65536)};
}

void SendMouse(DWORD flags, LONG dx, LONG dy, DWORD data, DWORD time) {
  const POINT p = MousePoint(flags, dx, dy);
  if (flags & MOUSEEVENTF_MOVE) InjectMouse(p, MouseAction::Move, 0, time);
  const struct {
    DWORD flag;
    MouseAction action;
  } kButtons[] = {{MOUSEEVENTF_LEFTDOWN, MouseAction::LeftDown},     {MOUSEEVENTF_LEFTUP, MouseAction::LeftUp},
                  {MOUSEEVENTF_RIGHTDOWN, MouseAction::RightDown},   {MOUSEEVENTF_RIGHTUP, MouseAction::RightUp},
                  {MOUSEEVENTF_MIDDLEDOWN, MouseAction::MiddleDown}, {MOUSEEVENTF_MIDDLEUP, MouseAction::MiddleUp}};
  for (const auto& b : kButtons)
    if (flags & b.flag) InjectMouse(p, b.action, 0, time);
  if (flags & MOUSEEVENTF_XDOWN) InjectMouse(p, (data & XBUTTON2) ? MouseAction::X2Down : MouseAction::X1Down, 0, time);
  if (flags & MOUSEEVENTF_XUP) InjectMouse(p, (data & XBUTTON2) ? MouseAction::X2Up : MouseAction::X1Up, 0, time);
  if (flags & MOUSEEVENTF_WHEEL) InjectMouse(p, MouseAction::Wheel, static_cast<int>(static_cast<LONG>(data)), time);
  if (flags & MOUSEEVENTF_HWHEEL) InjectMouse(p, MouseAction::HWheel, static_cast<int>(static_cast<LONG>(data)), time);
}

}  // namespace

void mouse_event(DWORD flags, DWORD dx, DWORD dy, DWORD data, ULONG_PTR) {
  SendMouse(flags, static_cast<LONG>(dx), static_cast<LONG>(dy), data, 0);
}

UINT SendInput(UINT count, LPINPUT inputs, int size) {
  if (!inputs || size != static_cast<int>(sizeof(INPUT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT done = 0;
  for (UINT i = 0; i < count; ++i) {
    const INPUT& in = inputs[i];
    if (in.type == INPUT_MOUSE) {
      SendMouse(in.mi.dwFlags, in.mi.dx, in.mi.dy, in.mi.mouseData, in.mi.time);
    } else if (in.type == INPUT_KEYBOARD) {
      const bool down = !(in.ki.dwFlags & KEYEVENTF_KEYUP);
      if (in.ki.dwFlags & KEYEVENTF_UNICODE) {
        // A character without a key of its own.
        const std::u16string text(1, static_cast<char16_t>(in.ki.wScan));
        InjectKey(VK_PACKET, 0, false, down, down ? &text : nullptr, in.ki.time);
      } else {
        UINT vk = in.ki.wVk;
        if (in.ki.dwFlags & KEYEVENTF_SCANCODE) vk = MapVirtualKeyA(in.ki.wScan, MAPVK_VSC_TO_VK);
        InjectKey(vk, in.ki.wScan, (in.ki.dwFlags & KEYEVENTF_EXTENDEDKEY) != 0, down, nullptr, in.ki.time);
      }
    } else {
      SetLastError(ERROR_NOT_SUPPORTED);
      return done;
    }
    ++done;
  }
  return done;
}
