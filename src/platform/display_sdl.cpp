// The screen: top-level windows shown as SDL2 windows, and the desktop's input and window changes
// brought back to the window manager.
//
// SDL runs on one thread of its own. Other threads queue work for it and wake it with a user event;
// it never calls window procedures and never holds the window manager's lock while in SDL: it reads
// a window's state (ScreenStateOf), shows it, and hands what the desktop did to the input layer or,
// as the platform's message sequence, to the window's own thread. What it last showed or last heard
// from the desktop is kept per window, so a change it made itself is not taken back as the desktop's
// and a change the window refused (a cancelled WM_SYSCOMMAND) is undone on the screen.
//
// Who owns what. The window code (window.cpp, input.cpp) alone decides which window is active,
// which has the keyboard focus, which holds the capture and which is held by a modal window. This
// back end reports what the X server did and carries out what the window code asks; what it keeps
// of them is only what it asked of the server and heard from it (to tell the server's news from
// the answers to its own requests), and where SDL takes such a state by itself (a pointer grab for
// a focused window, the X focus for a window it shows, a raise that asks for activation) the back
// end steers around it rather than letting it stand beside the window code's.
//
// A press: SDL's button event (placed where the X server had the pointer at that event, PressAt)
// goes to InjectMouse, which queues it to the thread of the window under the pointer, or of the
// capture, or of the window that took the press while a button is held. That thread cooks it
// (CookMouse): the capture's window takes it, else the hit-tested window; a disabled window brings
// up the window that holds it (ActivatePopupOf); a press on an inactive window asks
// WM_MOUSEACTIVATE and activates it. The X server's own grab holds the pointer only while a button
// is down; a capture kept after the release is the window code's alone, and ends with its button
// or its activation. While a popup shows, presses outside every window of the program are caught
// on the root window and handed to the popup (PressOutside).
//
// A key: SDL's key event (with the text it typed) goes to InjectKey, which queues it to the thread
// of the program's foreground window (KeyboardThread); that thread cooks it for its focus window,
// else its active window as a system key (CookKey). The X focus only decides whether the program
// hears the key at all: it is kept on the window the program made active.
//
// An activation the program makes (SetActiveWindow, SetForegroundWindow, a click): ActivateWindow
// records the active and foreground window, sends WM_NCACTIVATE and WM_ACTIVATE, places the focus
// and raises the window (its raise count); NoteScreenChange wakes this thread, whose Sync reads the
// window's state (ScreenStateOf) and carries it out: it restacks the window, and for the
// foreground window asks a window manager for the activation (_NET_ACTIVE_WINDOW) or, without one,
// sets the X focus itself. A minimised window is raised and focused only once it is restored.
// Where the manager hands the keyboard to another window of the program after the request (the
// click that led to it, handled late), the request is made again (HoldActivation).
//
// An activation the desktop makes (a click a window manager turned into a focus, a task bar, the
// manager's close or minimise): SDL's focus and state events come here, and FromScreen hands them
// to the window's own thread as the platform's messages (SetForegroundWindow, WM_SYSCOMMAND); the
// news of the focus after the input the screen handed on to that thread before it (a key the
// server gave the window before the keyboard went elsewhere reaches it, not the next window). News
// that the program's own later request overtook (FocusNewsIsStale, OwnActivations) changes nothing,
// so the two never take the activation back and forth; a focus lost to no window of the program
// deactivates it.
//
// Modality: a window disabled for its modal window (EnableWindow) stays the window code's; here it
// only becomes _NET_WM_STATE_MODAL and transient for its owner, so that a desktop keeps the modal
// window above its owner and hands it the focus meant for the owner.
#include <SDL.h>
#include <SDL_shape.h>
#include <platform/clock.h>
#include <platform/files.h>
#include <platform/surface.h>
#include <platform/text.h>
#include <platform/threads.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "display_internal.h"
#include "display_x11.h"
#include "window_internal.h"

namespace platform::wm {

namespace {

std::string Utf8OfAnsi(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string wide(static_cast<size_t>(std::max(n, 0)), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(m, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

std::u16string Utf16OfUtf8(const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  if (length == 0) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
  std::u16string out(static_cast<size_t>(std::max(n, 0)), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, length, out.data(), n);
  return out;
}

// An icon or cursor as straight ARGB pixels: the colour bitmap's alpha when it has any, else the
// AND mask; monochrome pictures are black and white (inverted pixels show black).
struct Picture {
  int width = 0;
  int height = 0;
  POINT hot{0, 0};
  std::vector<uint32_t> argb;
};

// A bitmap given for an icon (a window's icon loaded from a PNG): its pixels, premultiplied when
// they hold alpha, opaque when none does.
bool PictureOfBitmap(HANDLE bitmap, Picture* out) {
  auto obj = gdi::Lookup<gdi::BitmapObj>(bitmap, gdi::Kind::Bitmap);
  if (!obj) return false;
  std::lock_guard<std::mutex> guard(obj->lock);
  obj->Ready();
  const gdi::Pixels& px = obj->px;
  if (px.width <= 0 || px.height <= 0) return false;
  out->width = px.width;
  out->height = px.height;
  out->hot = {0, 0};
  out->argb.assign(static_cast<size_t>(px.width) * px.height, 0);
  for (int y = 0; y < px.height; ++y)
    gdi::ReadSpan(px, 0, y, px.width, out->argb.data() + static_cast<size_t>(y) * px.width);
  const bool alpha =
      px.bpp == 32 && std::any_of(out->argb.begin(), out->argb.end(), [](uint32_t p) { return (p >> 24) != 0; });
  for (uint32_t& p : out->argb) {
    const uint32_t a = alpha ? p >> 24 : 255;
    if (!alpha) {
      p |= 0xFF000000u;
    } else if (a && a < 255) {
      const auto part = [&](int shift) { return std::min<uint32_t>(255, ((p >> shift) & 0xFF) * 255 / a) << shift; };
      p = (a << 24) | part(16) | part(8) | part(0);
    }
  }
  return true;
}

bool PictureOfIcon(HICON icon, Picture* out) {
  auto obj = gdi::Lookup<gdi::IconObj>(icon, gdi::Kind::Icon);
  if (!obj || obj->width <= 0 || obj->height <= 0 || !obj->mask) return false;
  const int w = obj->width, h = obj->height;
  out->width = w;
  out->height = h;
  out->hot = {static_cast<LONG>(obj->hotX), static_cast<LONG>(obj->hotY)};
  out->argb.assign(static_cast<size_t>(w) * h, 0);
  std::vector<uint32_t> mask(static_cast<size_t>(w) * h * (obj->color ? 1 : 2));
  {
    std::lock_guard<std::mutex> guard(obj->mask->lock);
    const gdi::Pixels& px = obj->mask->px;
    const int rows = std::min(px.height, obj->color ? h : 2 * h);
    for (int y = 0; y < rows; ++y) gdi::ReadSpan(px, 0, y, std::min(w, px.width), mask.data() + static_cast<size_t>(y) * w);
  }
  const auto set = [&](size_t i) { return (mask[i] & 0xFFFFFFu) != 0; };
  if (!obj->color) {
    for (size_t i = 0; i < out->argb.size(); ++i) {
      const bool andBit = set(i), xorBit = set(i + out->argb.size());
      out->argb[i] = andBit && !xorBit ? 0u : (!andBit && xorBit ? 0xFFFFFFFFu : 0xFF000000u);
    }
    return true;
  }
  bool anyAlpha = false;
  {
    std::lock_guard<std::mutex> guard(obj->color->lock);
    const gdi::Pixels& px = obj->color->px;
    for (int y = 0; y < std::min(h, px.height); ++y)
      gdi::ReadSpan(px, 0, y, std::min(w, px.width), out->argb.data() + static_cast<size_t>(y) * w);
    anyAlpha = px.bpp == 32;
  }
  if (anyAlpha) anyAlpha = std::any_of(out->argb.begin(), out->argb.end(), [](uint32_t p) { return (p >> 24) != 0; });
  if (!anyAlpha) {
    for (size_t i = 0; i < out->argb.size(); ++i) out->argb[i] = set(i) ? 0u : (out->argb[i] | 0xFF000000u);
  }
  return true;
}

SDL_Surface* SurfaceOfPicture(const Picture& picture) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, picture.width, picture.height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!s) return nullptr;
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(static_cast<BYTE*>(s->pixels) + static_cast<size_t>(y) * s->pitch,
                picture.argb.data() + static_cast<size_t>(y) * picture.width, static_cast<size_t>(picture.width) * 4);
  return s;
}

struct KeyCode {
  BYTE vk;
  BYTE scan;
  bool extended;
};

// SDL's keys as the platform's: virtual keys of the US layout (letters and digits by the layout's
// own keys) with set-1 scan codes.
bool KeyOfScancode(const SDL_Keysym& key, KeyCode* out) {
  static const BYTE kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  const SDL_Scancode sc = key.scancode;
  const SDL_Keycode sym = key.sym;
  const auto letter = [&](BYTE position) {
    BYTE vk = static_cast<BYTE>('A' + position);
    if (sym >= 'a' && sym <= 'z') vk = static_cast<BYTE>(sym - 'a' + 'A');
    *out = {vk, kLetterScans[position], false};
    return true;
  };
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return letter(static_cast<BYTE>(sc - SDL_SCANCODE_A));
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0) {
    const int i = sc - SDL_SCANCODE_1;  // 1..9, 0
    *out = {static_cast<BYTE>(i == 9 ? '0' : '1' + i), static_cast<BYTE>(0x02 + i), false};
    return true;
  }
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) {
    const int i = sc - SDL_SCANCODE_F1;
    *out = {static_cast<BYTE>(0x70 + i), static_cast<BYTE>(i < 10 ? 0x3B + i : 0x57 + (i - 10)), false};
    return true;
  }
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) {
    const int i = sc - SDL_SCANCODE_F13;
    *out = {static_cast<BYTE>(0x7C + i), static_cast<BYTE>(i < 11 ? 0x64 + i : 0x76), false};
    return true;
  }
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_PERIOD) {
    // The keypad's digits with Num Lock, its navigation keys without.
    static const BYTE kScans[11] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53};
    static const BYTE kNavigation[11] = {0x23, 0x28, 0x22, 0x25, 0x0C, 0x27, 0x24, 0x26, 0x21, 0x2D, 0x2E};
    const int i = sc - SDL_SCANCODE_KP_1;
    const bool numLock = (key.mod & KMOD_NUM) != 0;
    BYTE vk = kNavigation[i];
    if (numLock) vk = i == 10 ? 0x6E : (i == 9 ? 0x60 : static_cast<BYTE>(0x61 + i));
    *out = {vk, kScans[i], false};
    return true;
  }
  struct Entry {
    SDL_Scancode sc;
    KeyCode key;
  };
  static const Entry kOthers[] = {
      {SDL_SCANCODE_RETURN, {0x0D, 0x1C, false}},      {SDL_SCANCODE_ESCAPE, {0x1B, 0x01, false}},
      {SDL_SCANCODE_BACKSPACE, {0x08, 0x0E, false}},   {SDL_SCANCODE_TAB, {0x09, 0x0F, false}},
      {SDL_SCANCODE_SPACE, {0x20, 0x39, false}},       {SDL_SCANCODE_MINUS, {0xBD, 0x0C, false}},
      {SDL_SCANCODE_EQUALS, {0xBB, 0x0D, false}},      {SDL_SCANCODE_LEFTBRACKET, {0xDB, 0x1A, false}},
      {SDL_SCANCODE_RIGHTBRACKET, {0xDD, 0x1B, false}}, {SDL_SCANCODE_BACKSLASH, {0xDC, 0x2B, false}},
      {SDL_SCANCODE_NONUSHASH, {0xDC, 0x2B, false}},   {SDL_SCANCODE_SEMICOLON, {0xBA, 0x27, false}},
      {SDL_SCANCODE_APOSTROPHE, {0xDE, 0x28, false}},  {SDL_SCANCODE_GRAVE, {0xC0, 0x29, false}},
      {SDL_SCANCODE_COMMA, {0xBC, 0x33, false}},       {SDL_SCANCODE_PERIOD, {0xBE, 0x34, false}},
      {SDL_SCANCODE_SLASH, {0xBF, 0x35, false}},       {SDL_SCANCODE_CAPSLOCK, {0x14, 0x3A, false}},
      {SDL_SCANCODE_PRINTSCREEN, {0x2C, 0x37, true}},  {SDL_SCANCODE_SCROLLLOCK, {0x91, 0x46, false}},
      {SDL_SCANCODE_PAUSE, {0x13, 0x45, false}},       {SDL_SCANCODE_INSERT, {0x2D, 0x52, true}},
      {SDL_SCANCODE_HOME, {0x24, 0x47, true}},         {SDL_SCANCODE_PAGEUP, {0x21, 0x49, true}},
      {SDL_SCANCODE_DELETE, {0x2E, 0x53, true}},       {SDL_SCANCODE_END, {0x23, 0x4F, true}},
      {SDL_SCANCODE_PAGEDOWN, {0x22, 0x51, true}},     {SDL_SCANCODE_RIGHT, {0x27, 0x4D, true}},
      {SDL_SCANCODE_LEFT, {0x25, 0x4B, true}},         {SDL_SCANCODE_DOWN, {0x28, 0x50, true}},
      {SDL_SCANCODE_UP, {0x26, 0x48, true}},           {SDL_SCANCODE_NUMLOCKCLEAR, {0x90, 0x45, true}},
      {SDL_SCANCODE_KP_DIVIDE, {0x6F, 0x35, true}},    {SDL_SCANCODE_KP_MULTIPLY, {0x6A, 0x37, false}},
      {SDL_SCANCODE_KP_MINUS, {0x6D, 0x4A, false}},    {SDL_SCANCODE_KP_PLUS, {0x6B, 0x4E, false}},
      {SDL_SCANCODE_KP_ENTER, {0x0D, 0x1C, true}},     {SDL_SCANCODE_NONUSBACKSLASH, {0xE2, 0x56, false}},
      {SDL_SCANCODE_APPLICATION, {0x5D, 0x5D, true}},  {SDL_SCANCODE_LCTRL, {0xA2, 0x1D, false}},
      {SDL_SCANCODE_LSHIFT, {0xA0, 0x2A, false}},      {SDL_SCANCODE_LALT, {0xA4, 0x38, false}},
      {SDL_SCANCODE_LGUI, {0x5B, 0x5B, true}},         {SDL_SCANCODE_RCTRL, {0xA3, 0x1D, true}},
      {SDL_SCANCODE_RSHIFT, {0xA1, 0x36, false}},      {SDL_SCANCODE_RALT, {0xA5, 0x38, true}},
      {SDL_SCANCODE_RGUI, {0x5C, 0x5C, true}},
  };
  for (const Entry& e : kOthers) {
    if (e.sc == sc) {
      *out = e.key;
      return true;
    }
  }
  return false;
}

constexpr BYTE kVkPacket = 0xE7;  // characters without a key of their own

// What one top-level window looks like on the screen. Display thread only.
struct Shown {
  SDL_Window* window = nullptr;
  Uint32 id = 0;
  DWORD threadId = 0;
  Uint32 kind = 0;          // the SDL flags it was made with that cannot change later
  bool decorated = false;   // the desktop's frame around the client area
  bool shaped = false;      // made as a shaped window
  POINT offset{0, 0};       // where on the surface the screen's window begins
  RECT frame{};             // what the screen's window covers (screen coordinates)
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  // The window's state on the X server as last read (X11WindowState; -1 not read yet).
  int serverIconic = -1;
  bool serverMaximized = false;
  // Hidden or minimised by the program while it had the keyboard (without a window manager): the
  // focus loss that follows is the program's own doing, whose activation it already moved.
  bool dropsFocus = false;
  // Hidden by the program while it had the X focus: keys the server sent it before the focus moved
  // on may not have been read when it is destroyed (see Destroy).
  bool hadKeys = false;
  bool topmost = false;
  std::string title;
  HICON icon = nullptr;
  unsigned raise = 0;
  unsigned shownOrder = 0;  // when it was last shown: the newest popup is the one that tracks
  HWND owner = nullptr;
  BYTE opacity = 255;
  SIZE minSize{0, 0};
  SIZE maxSize{0, 0};
  bool limitsShown = false;  // the size hints say minSize and maxSize
  bool modal = false;        // told the desktop it holds its owner
  int frameFunctions = -1;   // what the desktop's frame was told it offers (-1: nothing told)
  ULONGLONG showAsked = 0;  // when the window became visible while it had not painted yet
  SIZE maskSize{0, 0};      // the size SDL last sized the window (and a shaped window's mask buffer) to
  std::vector<RECT> shape;  // the region's rectangles (empty: none)
  bool contentShape = false;  // the shape follows the pixels (colour key, per-pixel alpha)
  DWORD layered = 0;
  COLORREF colorKey = 0;
  bool perPixel = false;
  bool placeAgain = false;
  bool dock = false;  // made as an app bar's dock
  int dockEdge = 0;
  RECT strut{};  // the reservation the desktop was told
  // Positions and sizes this thread asked for and the desktop has not reported yet.
  std::deque<POINT> movesAsked;
  std::deque<SIZE> sizesAsked;
  int fromScreen = 0;  // desktop changes on their way to the window's thread
  std::vector<std::string> drops;
};

std::vector<RECT> RectsOf(const cairo_region_t* region) {
  std::vector<RECT> out;
  if (!region) return out;
  for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    out.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
  }
  return out;
}

bool SameRects(const std::vector<RECT>& a, const std::vector<RECT>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const RECT& x, const RECT& y) {
           return EqualRect(&x, &y);
         });
}

constexpr Uint32 kCoreButtons = SDL_BUTTON_LMASK | SDL_BUTTON_MMASK | SDL_BUTTON_RMASK;

// ZELCC_TRACE_PRESSES=1: each press and release on its way from the X server to the input layer,
// the catching of presses outside, the changes of the keyboard focus SDL reports and the program
// asks for, each key SDL reports, where a window that leaves the screen had the focus, and the
// windows' states read from the server, on stderr, to follow a press or a key that reached no
// window or a focus that moved.
const bool g_tracePresses = [] {
  const char* on = std::getenv("ZELCC_TRACE_PRESSES");
  return on && *on && *on != '0';
}();
void TracePress(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TracePress(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "zelcc presses %llu: %s\n", static_cast<unsigned long long>(GetTickCount64()), line);
}

class SdlDisplay final : public DisplayBackend {
 public:
  bool Start();

  bool OnScreen() const override { return true; }
  void WindowChanged(HWND window) override {
    Queue([this, window] { NoteDue(sync_, window); });
  }
  void WindowDestroyed(HWND window) override { WindowChanged(window); }
  void CursorChanged(HCURSOR cursor, bool shown) override {
    Queue([this, cursor, shown] { ShowCursorNow(cursor, shown); });
  }
  void CaptureChanged(bool captured) override {
    // The X server holds the pointer for the window under a pressed button by itself, and lets go
    // when the buttons are released; SDL's capture, asked while a window of the program holds the
    // mouse, also brings the moves outside the window, and is let go with it. SDL captures for the
    // window with the keyboard focus: not when that is a popup (a menu, a drop-down list or a tip
    // given the focus when shown on a server without a window manager), which goes away at a click
    // and would take the click's release with it.
    // The screen's grab is held only while a button is down: a capture taken without one, or
    // kept after its release went elsewhere, is the program's alone (see ReleaseStaleGrab).
    Queue([this, captured] {
      captured_ = captured;
      if (captured) {
        SDL_Window* focus = SDL_GetKeyboardFocus();
        if (focus && (SDL_GetWindowFlags(focus) & (SDL_WINDOW_POPUP_MENU | SDL_WINDOW_TOOLTIP))) return;
        if (!(SDL_GetGlobalMouseState(nullptr, nullptr) & kCoreButtons)) return;
      }
      grabbed_ = captured && SDL_CaptureMouse(SDL_TRUE) == 0;
      if (!captured) SDL_CaptureMouse(SDL_FALSE);
    });
  }
  void WarpPointer(POINT p) override {
    Queue([p] { SDL_WarpMouseGlobal(p.x, p.y); });
  }
  void Flash(HWND window, bool on) override {
    Queue([this, window, on] {
      auto it = shown_.find(window);
      if (it != shown_.end() && it->second.window)
        SDL_FlashWindow(it->second.window, on ? SDL_FLASH_UNTIL_FOCUSED : SDL_FLASH_CANCEL);
    });
  }
  // (The answers live in shared blocks: a question that times out may still be answered later.)
  bool ClipboardText(std::string* utf8) override {
    auto text = std::make_shared<std::string>();
    if (!Ask([text] {
          if (!SDL_HasClipboardText()) return false;
          char* got = SDL_GetClipboardText();
          if (!got) return false;
          *text = got;
          SDL_free(got);
          return true;
        }))
      return false;
    *utf8 = *text;
    return true;
  }
  bool SetClipboardText(const std::string& utf8) override {
    auto text = std::make_shared<std::string>(utf8);
    return Ask([text] { return SDL_SetClipboardText(text->c_str()) == 0; });
  }
  bool ReadScreen(int x, int y, int width, int height, uint32_t* out) override {
    if (x11_) {
      // The screen is read as the program left it: the windows it showed and the frames they
      // painted leave for the X server from this thread some time after the calls that made them
      // (on a busy machine, seconds), and the read goes through another connection. The first
      // question is answered in the round that takes the changes asked before it, the second once
      // that round has sent them, and the server has them all once SDL's connection is synced.
      if (std::this_thread::get_id() != threadId_) {
        Ask([] { return true; });
        Ask([this] {
          for (const auto& [h, s] : shown_)
            if (s.window) return X11Sync(s.window);
          return true;
        });
      }
      return X11ReadScreen(x, y, width, height, out);
    }
    LogDisplayLimit("the screen cannot be read on Wayland without X11: a copy of it shows only this program's windows");
    return false;
  }
  DWORD ScreenId(HWND window) {
    auto id = std::make_shared<DWORD>(0);
    Ask([this, window, id] {
      auto it = shown_.find(window);
      *id = it != shown_.end() ? it->second.id : 0;
      return true;
    });
    return *id;
  }
  unsigned long X11Window(HWND window) {
    auto id = std::make_shared<unsigned long>(0);
    Ask([this, window, id] {
      auto it = shown_.find(window);
      *id = it != shown_.end() && it->second.window ? X11WindowOf(it->second.window) : 0;
      return true;
    });
    return *id;
  }

 private:
  void Run(std::promise<bool>* started);
  void Queue(std::function<void()> work);
  // Runs `question` on the display thread and waits (bounded) for its answer.
  bool Ask(const std::function<bool()>& question);
  void RunQueued();
  void Handle(const SDL_Event& e);
  void HandleWindowEvent(const SDL_WindowEvent& e);
  void HandleKey(const SDL_KeyboardEvent& e);
  void ReadMonitors();
  // Shows the window as the window manager has it now.
  void Sync(HWND window);
  void Create(HWND window, const ScreenState& state, Shown* s);
  // Whether a window that became visible has painted (or waited long enough) to be shown; if not,
  // it is asked again at the next turn of the loop.
  bool FirstPaintDone(HWND window, Shown& s);
  void Destroy(HWND window);
  // A modal window stopped holding its owner (no longer modal, hidden or gone): the desktop, which
  // sent the owner's activation to it while it held it, is asked again for the owner when that is
  // the program's foreground window.
  void ModalGone(const Shown& s);
  // Under a window manager, a window of the program that had the keyboard is off the screen
  // (hidden or destroyed): the program's foreground window, if another, asks for the activation
  // again. The manager hands the keyboard of a window that goes to a window of its choice, or to
  // none; and an activation asked while the window still showed (a picker's owner, as the picker
  // ends) the manager may have handed to it, as the owner's transient.
  void KeyboardAfterGone(HWND gone);
  void Present(HWND window, RECT area);
  void UpdateShape(HWND window, Shown& s, const SurfacePixels* pixels);
  void ShowCursorNow(HCURSOR cursor, bool shown);
  // A window with a caption gets the desktop's frame where a window manager draws frames; on a
  // bare X server it shows the frame and caption the window paints itself.
  bool FramedByDesktop(const ScreenState& st) const;
  // Runs a change the desktop made on the window's thread; the window's screen state is read
  // again when it is done, which undoes what the window refused.
  // (`afterInput`: taken after the input handed on to the window's thread before it, as news of the
  // keyboard's move must be: a key the server gave the window before it left is that window's)
  void FromScreen(HWND window, Shown& s, std::function<void()> change, bool afterInput = false);
  // The program takes a move of the window that it did not ask for (`had`: where the window was for
  // it when the move was made; `to`: where it goes), unless it has moved the window since.
  void ProgramTakesMove(HWND window, Shown& s, POINT had, POINT to);
  // The desktop's minimise, maximise and restore, taken from the window's state on the X server
  // where it changed: false when the screen is no X11 one.
  // `mapped`: the news is that of a map.
  bool ServerStateNews(HWND window, Shown& s, bool mapped = false);
  Shown* ByScreenId(Uint32 id, HWND* window);
  POINT PointerAt(const Shown& s, int x, int y) const;
  // Where the X server had the pointer at the press (+1) or release (-1) of SDL's button `button`
  // (kWheelButton: a turn of the wheel) that SDL made its event of; where it has it now for an event
  // SDL made itself. Without X11, SDL's place in the window (x, y).
  POINT PressAt(int change, int button, const Shown* s, int x, int y);
  static constexpr int kWheelButton = -1;
  void ReleaseMissedButtons(MouseAction pressed);
  void CatchUpReleases(SDL_Window* window);
  // SDL keeps its capture, and takes it again for each window that gets the focus, until it is
  // let go: once no button is down any more (its release went to another window, the window was
  // hidden or lost the activation) the screen's grab ends, whatever the program still holds.
  void ReleaseStaleGrab();
  // Another thread wakes this one (SDL_PushEvent) with an X event sent to the newest window of
  // SDL's, through a connection of SDL's own: a window destroyed here meanwhile made the server
  // refuse it. The newest window is therefore always a hidden one of this thread's own, made anew
  // after each window, and the one before it is destroyed only once no wake-up can be on its way.
  void RenewWakeAnchor();
  // Without a window manager the X focus reverts to none when the window that had it goes (a
  // closed window, a menu or tip that had it): the program's foreground window takes it again.
  // `shown`: a window just shown quietly, which SDL gave the focus, gives it back.
  void KeepFocus(HWND shown = nullptr);
  // Whether the X window is one of the program's windows on the screen.
  bool ShowsX11Window(unsigned long x11Window) const;
  // A window leaves the screen (hidden, or destroyed). One that has the X focus then gives it to
  // the program's foreground window, another one, in the same step, so that keys typed meanwhile
  // reach that one. Left to itself the server gave them to none (or, under a window manager, to
  // the window under the pointer), until the program or the manager set the focus again: a key
  // typed at once after the key or click that ended a box was lost. (Given just before the window
  // went, the focus came back to it: openbox hands the focus a window's owner gets to its modal
  // window.) Whether it has the focus is the server's word, read in that step: SDL's news of it
  // may be late (a manager that moved the focus from a box to its owner and back, the return not
  // read yet when the box ended). Returns whether the window had the keyboard (the server's word
  // or SDL's).
  bool HideWithFocusOn(HWND window, const Shown& s);
  // Without a window manager nothing tells the program of a press outside its windows, which ends
  // a menu that tracks (with a manager the press moves the focus away, which does): while a popup
  // (menu or dropped list) shows, every press is seen first on the root window (a passive grab)
  // and goes on at once; one outside the program's windows is handed to the popup as its capture
  // would get it. The catching ends the moment the last popup hides.
  void CatchPressesOutside();
  // The newest visible popup (null when none shows).
  SDL_Window* NewestPopup(HWND* window);
  // A press the root window caught; `under` is the X window under it. Caught hands it here from
  // the catcher's thread.
  void PressOutside(POINT at, int button, unsigned long under);
  static void Caught(const X11CaughtPress& press);
  // The program gives one of its windows the keyboard: asked of the window manager where one runs
  // (an activation), else set at once. Until the screen answers, its news of an earlier focus is
  // stale (see FocusNewsIsStale).
  void GiveFocus(HWND window, const Shown& s, bool asActivation);
  // An activation the program asked of a window manager holds: where the server has the keyboard
  // on another window of the program's a while after the request (the manager handed it on after
  // answering: the click that led to the request, handled late, focused the clicked window; or it
  // never answered), the request is made again, a few times, while the program still has that
  // window active. A focus on another program's window (its user clicked there) is left alone.
  void HoldActivation();
  // A loss of the keyboard to no window under a window manager, or of the program's last window on
  // the screen, deactivates the program once the keyboard stayed off its windows a moment; news of a
  // window of its own gaining it first cancels.
  void SettleLoss();
  // A popup given the keyboard a moment ago (200 ms), losing it with no press of the user's since
  // to a window of the program's or to none, is given it again; false when the loss stands. So too,
  // for a while (kLongestAnswer), a popup given the keyboard as a window of the program's that had
  // it left the screen under a window manager: the manager then hands the keyboard to a window of
  // its choice, as late as it reads the window's going (a busy manager, hundreds of milliseconds).
  bool TakesFocusBack(HWND window, Shown& s);
  // A focus gained that the screen gave before the program's latest request: acting on it would
  // activate that window again, whose request the screen answers after the latest, and so on.
  bool FocusNewsIsStale(HWND window);
  // The server has the keyboard on another window already when its news of the window's gain is
  // read: the news is old (a window shown quietly, which SDL gave the focus the program gave back at
  // once; a window that left the screen since), and the news of the window that has it follows.
  bool FocusMovedOn(const Shown& s) const;
  // A request the screen does not answer (a window manager may refuse it, or the window went)
  // holds no longer than this.
  static constexpr ULONGLONG kLongestAnswer = 1500;
  // The window the program gave the keyboard last.
  void NoteFocusAsked(HWND window) {
    focusAsked_ = window;
    focusAskedAt_ = GetTickCount64();
  }
  void NoteOwnFocusDrop(Shown& s) const {
    if (x11_ && !desktopRuns_ && (SDL_GetWindowFlags(s.window) & SDL_WINDOW_INPUT_FOCUS)) s.dropsFocus = true;
  }
  void DropOldAnchors();

  // At the process's end the X library frees its locks (a destructor of its own) while this thread
  // may still be inside it: the exit first has the thread leave its loop, and waits a little for it.
  void StopForExit();
  // The X server is gone, and this thread with it (it stays in the Xlib call that met the loss):
  // nobody waits for it any more, and the program is told on a thread of its own.
  static void ScreenGone();

  std::thread thread_;
  std::thread::id threadId_;
  std::promise<void> left_;            // set by the thread once it makes no more SDL calls
  std::atomic<bool> leaving_{false};   // the exit asked it to leave
  inline static std::atomic<SdlDisplay*> running_{nullptr};
  Uint32 wakeEvent_ = 0;
  Uint32 caughtEvent_ = 0;  // a press caught outside (Caught): code the X button, data1 x, y, data2 under
  std::mutex lock_;
  std::deque<std::function<void()>> queued_;  // guarded by lock_
  std::atomic<bool> woken_{false};
  int listener_ = 0;
  // Display thread only.
  // The windows to bring to the screen in the next round, in the order their changes came.
  std::vector<HWND> sync_;
  static void NoteDue(std::vector<HWND>& due, HWND window) {
    if (std::find(due.begin(), due.end(), window) == due.end()) due.push_back(window);
  }
  std::set<HWND> waiting_;  // visible windows not shown until their first paint
  std::map<HWND, RECT> presents_;
  std::unordered_map<HWND, Shown> shown_;
  std::unordered_map<Uint32, HWND> byId_;
  std::map<int, SDL_Cursor*> systemCursors_;
  std::map<HCURSOR, SDL_Cursor*> pictureCursors_;
  bool captured_ = false;
  X11Press press_;                  // the newest X event of a button (SDL's copy of it)
  bool pressFresh_ = false;         // no SDL event of it was handled yet
  bool grabbed_ = false;            // SDL's capture (an X pointer grab) was asked for
  bool catching_ = false;           // presses outside the program's windows are caught (a popup shows)
  unsigned shows_ = 0;              // windows shown so far (Shown::shownOrder)
  SDL_Window* anchor_ = nullptr;    // the wake-ups' window (RenewWakeAnchor)
  std::deque<std::pair<SDL_Window*, ULONGLONG>> oldAnchors_;
  bool appActive_ = false;
  HWND focusAsked_ = nullptr;  // the window the program last gave the keyboard, till the screen says so
  // A window shown quietly whose focus (SDL's show gave it) went back to another program's window,
  // until its news of that focus comes; then until the loss that follows.
  HWND focusGivenBack_ = nullptr;
  HWND focusLossIgnored_ = nullptr;
  ULONGLONG focusAskedAt_ = 0;
  // The program's latest activation asked of a window manager (HoldActivation), when it was asked
  // first and last, and how many times.
  HWND activationAsked_ = nullptr;
  ULONGLONG activationAskedAt_ = 0, activationAskedLast_ = 0;
  int activationAsks_ = 0;
  bool holding_ = false;  // the request is made again (HoldActivation, TakesFocusBack), not anew
  // The window the program gave the keyboard last, when, and how often it took it back since.
  HWND focusGiven_ = nullptr;
  ULONGLONG focusGivenAt_ = 0;
  int focusTakes_ = 0;
  ULONGLONG lastPressAt_ = 0;  // when the latest press of a button on a window of the program was read
  ULONGLONG keyboardWentAt_ = 0;  // when a window of the program's left the screen with the keyboard (manager)
  ULONGLONG lossPendingAt_ = 0;  // a loss to no window waits (SettleLoss), since then
  bool x11_ = false;  // set before the back end is handed out
  bool desktopRuns_ = true;  // a window manager frames windows (X11: asked at each new window)
};

bool SdlDisplay::Start() {
  std::promise<bool> started;
  auto result = started.get_future();
  thread_ = std::thread([this, &started] { Run(&started); });
  const bool ok = result.get();
  if (!ok) {
    thread_.join();
    return false;
  }
  threadId_ = thread_.get_id();
  thread_.detach();
  running_.store(this);
  std::atexit([] {
    if (SdlDisplay* display = running_.load()) display->StopForExit();
  });
  // What windows draw is shown when their threads take messages.
  listener_ = AddSurfaceListener([this](HWND window, const RECT& changed) {
    if (IsRectEmpty(&changed)) {
      WindowChanged(window);
      return;
    }
    Queue([this, window, changed] {
      auto [it, fresh] = presents_.try_emplace(window, changed);
      if (!fresh) UnionRect(&it->second, &it->second, &changed);
    });
  });
  return true;
}

void SdlDisplay::Run(std::promise<bool>* started) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // A press stays with the window it was made on by the X server's own grab. SDL's automatic
  // capture would move it to the window with the keyboard focus, which on a server without a window
  // manager is a menu or tip SDL gave the focus to when it showed it: when that popup goes away
  // during the click (a press outside a menu closes it), the release went with it, SDL's button
  // stayed down and it swallowed the next press (the next click was lost).
  SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_APP_NAME, "zelcc");
  // Window surfaces in memory: an accelerated one would make the screen's windows anew, off their
  // places and shapes.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  const char* x11 = std::getenv("DISPLAY");
  if (x11 && *x11) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  } else {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
    LogDisplayLimit("the screen is Wayland without X11: window positions are not honoured");
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "zelcc platform: the screen cannot be opened (%s); windows stay headless\n", SDL_GetError());
    SDL_TLSCleanup();  // the thread's own SDL blocks (its error text): SDL frees them only for threads it made
    started->set_value(false);
    return;
  }
  if (x11 && *x11) {
    X11KeepRunningOnProtocolErrors();
    X11HandleLostConnection(ScreenGone);
    x11_ = true;
  }
  wakeEvent_ = SDL_RegisterEvents(2);
  caughtEvent_ = wakeEvent_ + 1;
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  // (the X events of windows SDL does not know come only as SDL's copies of them)
  if (x11_) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  ReadMonitors();
  started->set_value(true);
  while (!leaving_.load()) {
    SDL_Event e;
    // (windows waiting for their first paint are looked at again every few milliseconds)
    const int wait = !waiting_.empty() ? 10 : activationAsked_ || lossPendingAt_ ? 50 : !oldAnchors_.empty() ? 500 : -1;
    if (SDL_WaitEventTimeout(&e, wait)) Handle(e);
    while (SDL_PollEvent(&e)) Handle(e);
    RunQueued();
    ReleaseStaleGrab();
    DropOldAnchors();
    KeepFocus();
    HoldActivation();
    SettleLoss();
    CatchPressesOutside();
  }
  X11EndCatchingPresses();
  SDL_TLSCleanup();
  left_.set_value();
}

std::atomic<ScreenLostHandler> g_screenLost{nullptr};

void SdlDisplay::ScreenGone() {
  if (SdlDisplay* display = running_.load()) display->leaving_.store(true);
  std::thread([] {
    if (ScreenLostHandler handler = g_screenLost.load())
      handler();
    else
      kill(getpid(), SIGTERM);
  }).detach();
}

// SDL's wake-up of a thread waiting for events writes to the X server: from another thread it is
// made so that a lost connection does not end the process there.
bool PushFromElsewhere(SDL_Event event) {
  return X11GuardedCall([](void* e) { SDL_PushEvent(static_cast<SDL_Event*>(e)); }, &event);
}

bool PushWake(Uint32 type) {
  SDL_Event wake{};
  wake.type = type;
  return PushFromElsewhere(wake);
}

void SdlDisplay::StopForExit() {
  if (std::this_thread::get_id() == threadId_ || leaving_.exchange(true)) return;
  if (!PushWake(wakeEvent_)) return;
  left_.get_future().wait_for(std::chrono::seconds(2));
}

void SdlDisplay::Queue(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    queued_.push_back(std::move(work));
  }
  // (once the screen is gone nobody waits for the wake-up, and SDL is not called again)
  if (!woken_.exchange(true) && !leaving_.load()) {
    if (std::this_thread::get_id() == threadId_) {
      SDL_Event wake{};
      wake.type = wakeEvent_;
      SDL_PushEvent(&wake);
    } else {
      PushWake(wakeEvent_);
    }
  }
}

bool SdlDisplay::Ask(const std::function<bool()>& question) {
  if (leaving_.load()) return false;  // the thread is gone or about to be
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  Queue([answer, question] { answer->set_value(question()); });
  if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return false;
  return result.get();
}

void SdlDisplay::RunQueued() {
  woken_.store(false);
  std::deque<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> guard(lock_);
    work.swap(queued_);
  }
  for (auto& w : work) w();
  std::vector<HWND> due;
  due.swap(sync_);
  for (HWND h : waiting_) NoteDue(due, h);
  waiting_.clear();
  // Windows raised since the last round in the order the window code raised them (an owner and the
  // window it owns, brought up after it, are stacked on the screen as the program has them), after
  // the others in the order of their changes: a leader placed before its followers shows at its new
  // place first. (By their raise counts alone, followers below their leader came first: the screen
  // showed them under the leader's new place beside the leader still at its old one.)
  std::vector<std::pair<unsigned, HWND>> sync;
  for (HWND h : due) {
    const unsigned raise = RaiseCountOf(h);
    const auto it = shown_.find(h);
    sync.emplace_back(it != shown_.end() && it->second.raise == raise ? 0 : raise, h);
  }
  std::stable_sort(sync.begin(), sync.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [raise, h] : sync) Sync(h);
  std::map<HWND, RECT> presents;
  presents.swap(presents_);
  for (auto& [h, r] : presents) Present(h, r);
}

void SdlDisplay::ReadMonitors() {
  std::vector<Monitor> monitors;
  const int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    SDL_Rect bounds, usable;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = bounds;
    Monitor m;
    m.rect = {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    m.work = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(i, &mode) == 0) {
      m.bitsPerPixel = SDL_BITSPERPIXEL(mode.format) >= 24 ? 32 : static_cast<int>(SDL_BITSPERPIXEL(mode.format));
      if (mode.refresh_rate > 0) m.frequency = mode.refresh_rate;
    }
    for (int k = 0, modes = SDL_GetNumDisplayModes(i); k < modes; ++k) {
      if (SDL_GetDisplayMode(i, k, &mode) != 0) continue;
      const SIZE size{mode.w, mode.h};
      if (std::none_of(m.modes.begin(), m.modes.end(), [&](const SIZE& s) { return s.cx == size.cx && s.cy == size.cy; }))
        m.modes.push_back(size);
    }
    if (m.modes.empty()) m.modes.push_back({bounds.w, bounds.h});
    monitors.push_back(std::move(m));
  }
  if (!monitors.empty()) SetMonitors(std::move(monitors));
}

Shown* SdlDisplay::ByScreenId(Uint32 id, HWND* window) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return nullptr;
  *window = it->second;
  auto s = shown_.find(it->second);
  return s == shown_.end() ? nullptr : &s->second;
}

POINT SdlDisplay::PointerAt(const Shown& s, int x, int y) const {
  // While a window holds the mouse it moves under the pointer: the desktop's own position is the
  // one to trust then.
  if (captured_) {
    int gx = 0, gy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    return {gx, gy};
  }
  return {s.frame.left + x, s.frame.top + y};
}

POINT SdlDisplay::PressAt(int change, int button, const Shown* s, int x, int y) {
  if (pressFresh_ && press_.change == change) {
    // (X's buttons 4-7 turn the wheel; 8 and 9 are SDL's 4 and 5)
    const bool wheel = press_.button >= 4 && press_.button <= 7;
    const int sdl = press_.button > 7 ? press_.button - 4 : press_.button;
    if (button == kWheelButton ? wheel : !wheel && sdl == button) {
      pressFresh_ = false;
      return {press_.x, press_.y};
    }
  }
  if (s && !x11_) return PointerAt(*s, x, y);
  // (an event SDL made itself, as the releases it gives when a window loses the pointer)
  int gx = 0, gy = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  return {gx, gy};
}

// The kinds of screen windows that float without taking the focus.
constexpr Uint32 kNoActivationKinds = SDL_WINDOW_POPUP_MENU | SDL_WINDOW_TOOLTIP;
// How long a new window waits at most for a window manager that answers the request to say what
// frame it gets. It answers as soon as it reads the request, but on a busy machine it reads it late,
// and a window placed without the answer shows lower than the program placed it, its frame where
// its client should have been (openbox: 19 pixels, under a 300 ms bound beside a busy loop on every
// core). The bound is there only for a manager that hangs.
constexpr int kFrameAnswerMs = 3000;

// The kind of screen window a top-level window is: tips and menus float without taking the focus.
Uint32 KindOf(const ScreenState& st) {
  Uint32 kind = 0;
  if (strcasecmp(st.className.c_str(), "tooltips_class32") == 0) {
    kind = SDL_WINDOW_TOOLTIP;
  } else if ((st.style & WS_POPUP) && ((st.exStyle & WS_EX_NOACTIVATE) || strcasecmp(st.className.c_str(), "ComboLBox") == 0 ||
                                      st.className == "#32768")) {
    kind = SDL_WINDOW_POPUP_MENU;
  } else if (st.exStyle & WS_EX_TOOLWINDOW) {
    kind = SDL_WINDOW_UTILITY;
  }
  if (st.skipTaskbar) kind |= SDL_WINDOW_SKIP_TASKBAR;
  return kind;
}

X11Kind X11KindOf(Uint32 kind) {
  if (kind & SDL_WINDOW_TOOLTIP) return X11Kind::Tooltip;
  if (kind & SDL_WINDOW_POPUP_MENU) return X11Kind::PopupMenu;
  if (kind & SDL_WINDOW_UTILITY) return X11Kind::Utility;
  return X11Kind::Normal;
}

bool Decorated(const ScreenState& st) {
  return (st.style & WS_CAPTION) == WS_CAPTION;
}

bool SdlDisplay::FramedByDesktop(const ScreenState& st) const {
  return Decorated(st) && (!x11_ || desktopRuns_);
}

// How far the program moves a window that the desktop frames so that the frame (its widths in
// `borders`: left, top, right, bottom) lies inside the work area on each side where the window's
// own rectangle does: a desktop's caption may be taller than the one the program counts in the
// window's rectangle (openbox's 20 pixels over a tool window's 19), and a window placed at the work
// area's edge would have the frame's edge off it. A frame that cannot fit keeps its top and left
// edges inside.
POINT FrameShiftIntoWork(const RECT& rect, const RECT& client, const RECT& borders) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoA(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &monitor)) return {0, 0};
  const RECT& work = monitor.rcWork;
  const auto shift = [](LONG outerLow, LONG outerHigh, LONG frameLow, LONG frameHigh, LONG workLow, LONG workHigh) {
    if (frameLow < workLow && outerLow >= workLow) return workLow - frameLow;
    if (frameHigh > workHigh && outerHigh <= workHigh)
      return std::min<LONG>(0, std::max(workHigh - frameHigh, workLow - frameLow));
    return LONG{0};
  };
  return {
      shift(rect.left, rect.right, client.left - borders.left, client.right + borders.right, work.left, work.right),
      shift(rect.top, rect.bottom, client.top - borders.top, client.bottom + borders.bottom, work.top, work.bottom)};
}

void SdlDisplay::Create(HWND window, const ScreenState& st, Shown* s) {
  // (asked at each new window: a window manager may have started or ended since)
  if (x11_) desktopRuns_ = X11ScreenHasDesktop();
  s->decorated = FramedByDesktop(st);
  s->kind = KindOf(st);
  s->offset = s->decorated ? POINT{st.client.left, st.client.top} : POINT{0, 0};
  s->frame = s->decorated ? RECT{st.rect.left + st.client.left, st.rect.top + st.client.top, st.rect.left + st.client.right,
                                 st.rect.top + st.client.bottom}
                          : st.rect;
  const int w = std::max<int>(1, s->frame.right - s->frame.left), h = std::max<int>(1, s->frame.bottom - s->frame.top);
  const std::string title = Utf8OfAnsi(st.title);
  Uint32 flags = SDL_WINDOW_HIDDEN | s->kind;
  if (st.style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
  if (!s->decorated) {
    // Borderless windows are shaped windows, so that regions and colour keys can cut them.
    s->window = SDL_CreateShapedWindow(title.c_str(), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                       flags | SDL_WINDOW_BORDERLESS);
    s->shaped = s->window != nullptr;
    if (!s->window) {
      LogDisplayLimit("shaped windows are not available on this screen: regions show as rectangles");
      s->window = SDL_CreateWindow(title.c_str(), s->frame.left, s->frame.top, w, h, flags | SDL_WINDOW_BORDERLESS);
    }
  } else {
    s->window = SDL_CreateWindow(title.c_str(), s->frame.left, s->frame.top, w, h, flags);
  }
  if (!s->window) {
    std::fprintf(stderr, "zelcc platform: a window cannot be shown on the screen (%s)\n", SDL_GetError());
    return;
  }
  RenewWakeAnchor();
  // The desktop's kind of window, before it maps.
  X11SetKind(s->window, X11KindOf(s->kind), !s->decorated);
  s->maskSize = {w, h};
  // Where the screen first put it is no move of the desktop's.
  int x = 0, y = 0;
  SDL_GetWindowPosition(s->window, &x, &y);
  s->movesAsked.push_back({x, y});
  // A window manager puts its frame where a window it maps asks to be, and the client inside it
  // (openbox: 1 pixel in and 20 down), past where the program placed the window: the frame is asked
  // for before the map, SDL reads it (and places the window by its client area from then on), and
  // the window is placed again while it is still off the screen, so that it shows where the program
  // has it and never moves after.
  if (s->decorated && x11_ && desktopRuns_ && X11AwaitFrameExtents(s->window, kFrameAnswerMs)) {
    SDL_PumpEvents();
    SDL_SetWindowPosition(s->window, s->frame.left, s->frame.top);
    s->movesAsked.push_back({s->frame.left, s->frame.top});
  }
  s->id = SDL_GetWindowID(s->window);
  s->threadId = st.threadId;
  s->title = st.title;
  s->raise = st.raise;
  byId_[s->id] = window;
  s->shape = RectsOf(st.region.get());
  s->layered = st.layered;
  s->colorKey = st.colorKey;
  s->perPixel = st.perPixel;
  s->contentShape = (st.layered & LWA_COLORKEY) || st.perPixel;
  UpdateShape(window, *s, nullptr);
  s->placeAgain = true;  // where it goes once shown (a shaped window starts off the screen)
}

void SdlDisplay::Destroy(HWND window) {
  auto it = shown_.find(window);
  if (it == shown_.end()) return;
  const Shown gone = it->second;
  bool keyboard = false;
  if (it->second.window) {
    byId_.erase(it->second.id);
    const bool hadFocus = gone.visible ? HideWithFocusOn(window, gone)
                                       : (SDL_GetWindowFlags(gone.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    keyboard = gone.visible && hadFocus && !(gone.kind & kNoActivationKinds);
    // SDL drops the X events of a window it no longer knows: the keys the server sent a window that
    // had the keyboard (a box ended by a key, another typed at once after) are read first, once the
    // server has handled what the program asked before (the focus given on above).
    if (x11_ && (gone.hadKeys || hadFocus) && X11Sync(gone.window)) SDL_PumpEvents();
    SDL_DestroyWindow(it->second.window);
  }
  shown_.erase(it);
  // The program's last window on the screen gone, nothing of it is active any more (the screen sends
  // no news of a loss for a window that is no more), unless a window it shows meanwhile takes the
  // keyboard (a menu tracked with the focus at once after a box closed): settled as a loss to no
  // window is (SettleLoss).
  if (appActive_ && std::none_of(shown_.begin(), shown_.end(), [](const auto& e) { return e.second.window; }))
    lossPendingAt_ = GetTickCount64();
  if (focusAsked_ == window) focusAsked_ = nullptr;
  if (focusGivenBack_ == window) focusGivenBack_ = nullptr;
  if (focusGiven_ == window) focusGiven_ = nullptr;
  if (activationAsked_ == window) activationAsked_ = nullptr;
  if (focusLossIgnored_ == window) focusLossIgnored_ = nullptr;
  if (gone.window && gone.visible) ModalGone(gone);
  if (keyboard) KeyboardAfterGone(window);
}

void SdlDisplay::ModalGone(const Shown& s) {
  if (!s.modal || !x11_ || !desktopRuns_ || !s.owner || GetForegroundWindow() != s.owner) return;
  auto owner = shown_.find(s.owner);
  if (owner != shown_.end() && owner->second.window && owner->second.visible) GiveFocus(s.owner, owner->second, true);
}

void SdlDisplay::KeyboardAfterGone(HWND gone) {
  if (!x11_ || !desktopRuns_) return;
  auto it = shown_.find(GetForegroundWindow());
  if (it == shown_.end() || it->first == gone || !it->second.window || !it->second.visible || it->second.minimized ||
      (it->second.kind & kNoActivationKinds))
    return;
  GiveFocus(it->first, it->second, true);
}

bool SdlDisplay::HideWithFocusOn(HWND window, const Shown& s) {
  const bool heard = (SDL_GetWindowFlags(s.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
  // (the window that owns it when the program has not moved its activation on yet)
  HWND next = GetForegroundWindow();
  if (!next || next == window) next = s.owner;
  auto it = next && next != window ? shown_.find(next) : shown_.end();
  const bool takes = it != shown_.end() && it->second.window && it->second.visible && !it->second.minimized;
  const int had = x11_ ? X11WithdrawWithFocusOn(s.window, takes ? it->second.window : nullptr) : -1;
  if (g_tracePresses)
    TracePress("hidden %p: the server had the focus on it %d, SDL said %d; next %p", static_cast<void*>(window), had,
               heard, static_cast<void*>(takes ? next : nullptr));
  // (the news of the focus on the window that went, and of its move to the next, are older)
  if (had == 1 && takes && (focusAsked_ || !(SDL_GetWindowFlags(it->second.window) & SDL_WINDOW_INPUT_FOCUS))) {
    NoteFocusAsked(next);
  }
  // (a manager hands the keyboard on when a window of its own goes: not a menu or tip, which it
  // never managed; a menu opened just after another ended still ends on a press outside)
  if (had == 1 && desktopRuns_ && !(s.kind & kNoActivationKinds)) keyboardWentAt_ = GetTickCount64();
  // (SDL's record of the window: off the screen already, it asks the server nothing more)
  SDL_HideWindow(s.window);
  return had == 1 || heard;
}

void SdlDisplay::GiveFocus(HWND window, const Shown& s, bool asActivation) {
  if (!x11_) return;
  if (!holding_) {
    focusGiven_ = window;
    focusGivenAt_ = GetTickCount64();
    focusTakes_ = 0;
  }
  if (g_tracePresses) TracePress("focus given to %p%s", static_cast<void*>(window), asActivation ? " (asked)" : "");
  if (asActivation) {
    // (an activation that follows the screen's own news, the keyboard on the window already, is
    // held against nothing: a later hand-over of the keyboard is the manager's or the user's)
    unsigned long on = 0;
    const bool hasIt = !holding_ && X11InputFocus(s.window, &on) && on == X11WindowOf(s.window);
    if (!X11AskActivation(s.window)) return;
    const ULONGLONG now = GetTickCount64();
    if (!holding_) {
      activationAsked_ = hasIt ? nullptr : window;
      activationAskedAt_ = now;
      activationAsks_ = 0;
    }
    activationAskedLast_ = now;
    ++activationAsks_;
  } else {
    SDL_SetWindowInputFocus(s.window);
  }
  // (a window that has the focus already hears nothing more of it)
  if (focusAsked_ || !(SDL_GetWindowFlags(s.window) & SDL_WINDOW_INPUT_FOCUS)) NoteFocusAsked(window);
}

bool SdlDisplay::TakesFocusBack(HWND window, Shown& s) {
  // (the manager's focus follows the request within milliseconds; a press outside the program's
  // windows, which the program does not see, moves the focus to none later, and ends a menu. The
  // manager's own hand-over after a window with the keyboard went comes when it reads the going,
  // which may be after the popup that took the keyboard then, a menu tracked just after a box closed)
  constexpr ULONGLONG kAtOnce = 200, kWithGoing = 500;
  constexpr int kMostTakes = 2;
  const ULONGLONG now = GetTickCount64();
  const bool handingOn = keyboardWentAt_ && now - keyboardWentAt_ < kLongestAnswer &&
                         (focusGivenAt_ > keyboardWentAt_ ? focusGivenAt_ - keyboardWentAt_
                                                           : keyboardWentAt_ - focusGivenAt_) < kWithGoing;
  if (!x11_ || !desktopRuns_ || window != focusGiven_ || !s.visible || (now - focusGivenAt_ >= kAtOnce && !handingOn) ||
      lastPressAt_ >= focusGivenAt_ || focusTakes_ >= kMostTakes)
    return false;
  unsigned long on = 0;
  if (!X11InputFocus(s.window, &on) || on == X11WindowOf(s.window) || (on && !ShowsX11Window(on))) return false;
  if (g_tracePresses) TracePress("focus taken back by %p from 0x%lx", static_cast<void*>(window), on);
  ++focusTakes_;
  holding_ = true;
  GiveFocus(window, s, false);
  holding_ = false;
  return true;
}

void SdlDisplay::SettleLoss() {
  constexpr ULONGLONG kSettled = 200;
  if (!lossPendingAt_) return;
  const auto any = std::find_if(shown_.begin(), shown_.end(), [](const auto& e) { return e.second.window; });
  unsigned long on = 0;
  if (x11_ && any != shown_.end() && X11InputFocus(any->second.window, &on) && on && ShowsX11Window(on)) {
    lossPendingAt_ = 0;  // (its news comes next)
    return;
  }
  if (GetTickCount64() - lossPendingAt_ < kSettled) return;
  lossPendingAt_ = 0;
  if (!appActive_) return;
  if (g_tracePresses) TracePress("the keyboard stayed off the program's windows: it is inactive");
  appActive_ = false;
  for (HWND top : LocalTopLevelWindows(false)) SendNotifyMessageA(top, WM_ACTIVATEAPP, FALSE, 0);
}

void SdlDisplay::HoldActivation() {
  // (a manager answers within milliseconds; its contrary focus comes at once after the answer)
  constexpr ULONGLONG kHeld = kLongestAnswer, kAnswer = 150;
  constexpr int kMostAsks = 4;
  if (!activationAsked_) return;
  const ULONGLONG now = GetTickCount64();
  auto it = shown_.find(activationAsked_);
  if (!x11_ || !desktopRuns_ || now - activationAskedAt_ > kHeld || lastPressAt_ > activationAskedAt_ || it == shown_.end() ||
      !it->second.window || !it->second.visible || it->second.minimized || activationAsks_ >= kMostAsks ||
      GetForegroundWindow() != activationAsked_) {
    activationAsked_ = nullptr;
    return;
  }
  if (now - activationAskedLast_ < kAnswer) return;
  unsigned long on = 0;
  if (!X11InputFocus(it->second.window, &on) || on == X11WindowOf(it->second.window) || !on || !ShowsX11Window(on))
    return;
  // (a press of the user's since the request, read or still on its way, is the user's choice of
  // window: the manager focused the window pressed on, and the program activates that one. A
  // manager focuses that window before it hands the press on: while a button is down the press
  // may not have left the server yet)
  if (X11ButtonDown(it->second.window)) return;
  SDL_Event pending;
  if (X11Sync(it->second.window)) SDL_PumpEvents();
  if (SDL_PeepEvents(&pending, 1, SDL_PEEKEVENT, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONDOWN) == 1) return;
  if (lastPressAt_ > activationAskedAt_) {
    activationAsked_ = nullptr;
    return;
  }
  if (g_tracePresses)
    TracePress("activation of %p asked again: the server has the keyboard on 0x%lx", static_cast<void*>(it->first), on);
  holding_ = true;
  GiveFocus(it->first, it->second, true);
  holding_ = false;
}

bool SdlDisplay::FocusNewsIsStale(HWND window) {
  if (!focusAsked_) return false;
  if (focusAsked_ != window && GetTickCount64() - focusAskedAt_ < kLongestAnswer) return true;
  focusAsked_ = nullptr;
  return false;
}

bool SdlDisplay::FocusMovedOn(const Shown& s) const {
  unsigned long on = 0;
  return x11_ && s.window && X11InputFocus(s.window, &on) && on && on != X11WindowOf(s.window);
}

bool SdlDisplay::FirstPaintDone(HWND window, Shown& s) {
  // A window that does not paint within a while (a busy thread) is shown as it is.
  constexpr ULONGLONG kLongestWait = 500;
  const ULONGLONG now = GetTickCount64();
  if (!s.showAsked) s.showAsked = now;
  if (now - s.showAsked >= kLongestWait) return true;
  for (HWND h : WindowAndDescendants(window)) {
    if (IsPaintPending(h, WindowThread(h))) {
      waiting_.insert(window);
      return false;
    }
  }
  return true;
}

void SdlDisplay::Sync(HWND window) {
  ScreenState st;
  if (!ScreenStateOf(window, &st)) {
    Destroy(window);
    return;
  }
  // A new size with the old shape would take clicks only where the window was; the placing's end
  // brings the window here again.
  if (st.placing) return;
  auto it = shown_.find(window);
  const bool visible = (st.style & WS_VISIBLE) != 0;
  if (it != shown_.end() && it->second.window &&
      (FramedByDesktop(st) != it->second.decorated || KindOf(st) != it->second.kind || st.dock != it->second.dock)) {
    // What the screen's window is made as cannot change: it is made again.
    Destroy(window);
    it = shown_.end();
  }
  if (it == shown_.end()) {
    if (!visible) return;
    it = shown_.emplace(window, Shown{}).first;
    Create(window, st, &it->second);
  }
  Shown& s = it->second;
  if (!s.window) return;
  if (st.dock && (!s.dock || st.dockEdge != static_cast<UINT>(s.dockEdge) || !EqualRect(&st.dockReserved, &s.strut))) {
    // (a new screen window is still unmapped here: the desktop reads the type when it maps)
    const bool x11 = (s.dock || X11MakeDock(s.window)) &&
                     X11SetStrut(s.window, static_cast<int>(st.dockEdge), st.dockReserved.left, st.dockReserved.top,
                                 st.dockReserved.right, st.dockReserved.bottom);
    if (!x11) LogDisplayLimit("app bars reserve their strip only for this program's windows on this screen");
    s.dock = true;
    s.dockEdge = static_cast<int>(st.dockEdge);
    s.strut = st.dockReserved;
  }
  if (st.title != s.title) {
    s.title = st.title;
    SDL_SetWindowTitle(s.window, Utf8OfAnsi(st.title).c_str());
  }
  if (st.icon != s.icon) {
    s.icon = st.icon;
    Picture picture;
    if (st.icon && (PictureOfIcon(st.icon, &picture) || PictureOfBitmap(st.icon, &picture))) {
      if (SDL_Surface* icon = SurfaceOfPicture(picture)) {
        SDL_SetWindowIcon(s.window, icon);
        SDL_FreeSurface(icon);
      }
    }
  }
  const bool topmost = (st.exStyle & WS_EX_TOPMOST) != 0;
  if (topmost != s.topmost) {
    s.topmost = topmost;
    SDL_SetWindowAlwaysOnTop(s.window, topmost ? SDL_TRUE : SDL_FALSE);
  }
  if (st.owner != s.owner) {
    // An owned window stays above its owner: it is transient for it once the owner is shown.
    auto owner = shown_.find(st.owner);
    SDL_Window* ownerWindow = owner != shown_.end() ? owner->second.window : nullptr;
    if (!st.owner || ownerWindow) {
      s.owner = st.owner;
      if (!X11SetTransientFor(s.window, ownerWindow) && ownerWindow) SDL_SetWindowModalFor(s.window, ownerWindow);
    }
  }
  // The window that holds its owner disabled is a modal dialog to the desktop, which then keeps it
  // above its owner and hands it the focus that the owner is given.
  const bool modal = st.modal && s.owner == st.owner && st.owner;
  if (modal != s.modal && x11_ && X11SetModal(s.window, modal)) {
    if (!modal && s.visible) ModalGone(s);
    s.modal = modal;
  }
  // What the desktop's frame lets its user do is what the caption offers: a window without a
  // sizing frame keeps its size, one without a minimise or maximise box is not minimised or
  // maximised from the frame.
  if (s.decorated && x11_) {
    const int functions = ((st.style & WS_THICKFRAME) ? 1 : 0) | ((st.style & WS_MINIMIZEBOX) ? 2 : 0) |
                          ((st.style & WS_MAXIMIZEBOX) ? 4 : 0) | ((st.style & WS_SYSMENU) ? 8 : 0);
    if (functions != s.frameFunctions &&
        X11SetFrameFunctions(s.window, functions & 1, functions & 2, functions & 4, functions & 8)) {
      s.frameFunctions = functions;
      s.limitsShown = false;  // (a sizing frame given or taken changes the size hints too)
    }
  }
  const BYTE opacity = (st.layered & LWA_ALPHA) ? st.alpha : 255;
  if (opacity != s.opacity) {
    s.opacity = opacity;
    if (SDL_SetWindowOpacity(s.window, opacity / 255.0f) != 0 || opacity != 255)
      LogDisplayLimit("constant alpha of layered windows shows only on a compositing desktop");
  }
  // The desktop's sizing, maximising and restoring keep to the window's limits (WM_GETMINMAXINFO),
  // never to its current size. On X11 they are the size hints (SDL's own hints of a window it does
  // not make resizable say min = max = its size, and are replaced after each size SDL sets). On
  // other screens SDL's limits of a framed window stand for them; setting those moves the window
  // back to where the screen first had it, so it is placed again.
  const bool limited = !(s.kind & kNoActivationKinds);
  const SIZE frameExtra{s.decorated ? (st.rect.right - st.rect.left) - (st.client.right - st.client.left) : 0,
                        s.decorated ? (st.rect.bottom - st.rect.top) - (st.client.bottom - st.client.top) : 0};
  const auto limitsToScreen = [&] {
    // (widened to hold the size the program gave the window: limits bound the user's sizing, and a
    // desktop would otherwise size the window to them at once)
    const LONG width = s.frame.right - s.frame.left, height = s.frame.bottom - s.frame.top;
    // A captioned window without a sizing frame is not sized by its user: it keeps the size the
    // program gives it.
    if ((st.style & WS_CAPTION) == WS_CAPTION && !(st.style & WS_THICKFRAME))
      return X11SetSizeLimits(s.window, width, height, width, height);
    const SIZE min{std::min(width, std::max<LONG>(0, st.minTrack.cx - frameExtra.cx)),
                   std::min(height, std::max<LONG>(0, st.minTrack.cy - frameExtra.cy))};
    const SIZE max{st.maxTrack.cx > 0 ? std::max(width, std::max<LONG>(1, st.maxTrack.cx - frameExtra.cx)) : 0,
                   st.maxTrack.cy > 0 ? std::max(height, std::max<LONG>(1, st.maxTrack.cy - frameExtra.cy)) : 0};
    return X11SetSizeLimits(s.window, min.cx, min.cy, max.cx, max.cy);
  };
  if (x11_ && limited) {
    if (st.minTrack.cx != s.minSize.cx || st.minTrack.cy != s.minSize.cy || st.maxTrack.cx != s.maxSize.cx ||
        st.maxTrack.cy != s.maxSize.cy || !s.limitsShown) {
      s.minSize = st.minTrack;
      s.maxSize = st.maxTrack;
      s.limitsShown = limitsToScreen();
    }
  } else if (s.decorated && (st.style & WS_THICKFRAME)) {
    if (st.minTrack.cx != s.minSize.cx || st.minTrack.cy != s.minSize.cy) {
      s.minSize = st.minTrack;
      SDL_SetWindowMinimumSize(s.window, std::max<int>(1, st.minTrack.cx), std::max<int>(1, st.minTrack.cy));
      s.placeAgain = true;
    }
    if ((st.maxTrack.cx != s.maxSize.cx || st.maxTrack.cy != s.maxSize.cy) && st.maxTrack.cx > 0 && st.maxTrack.cy > 0) {
      s.maxSize = st.maxTrack;
      SDL_SetWindowMaximumSize(s.window, st.maxTrack.cx, st.maxTrack.cy);
      s.placeAgain = true;
    }
  }
  // A framed window that the program places (shows, moves or sizes) keeps the desktop's frame
  // inside the work area: where it would not, the program takes the shift first (the geometry below
  // waits for it), and the window goes there after.
  if (s.fromScreen == 0 && s.decorated && x11_ && visible && !(st.style & (WS_MINIMIZE | WS_MAXIMIZE))) {
    const RECT client{st.rect.left + st.client.left, st.rect.top + st.client.top, st.rect.left + st.client.right,
                      st.rect.top + st.client.bottom};
    const bool placed = !s.visible || !EqualRect(&client, &s.frame);
    int top = 0, left = 0, bottom = 0, right = 0;
    if (placed && SDL_GetWindowBordersSize(s.window, &top, &left, &bottom, &right) == 0 &&
        (top || left || bottom || right)) {
      const POINT shift = FrameShiftIntoWork(st.rect, client, RECT{left, top, right, bottom});
      if (shift.x || shift.y) {
        if (g_tracePresses)
          TracePress("%p shifted by %ld,%ld to keep its frame in the work area", static_cast<void*>(window),
                     static_cast<long>(shift.x), static_cast<long>(shift.y));
        ProgramTakesMove(window, s, {st.rect.left, st.rect.top}, {st.rect.left + shift.x, st.rect.top + shift.y});
      }
    }
  }
  // Geometry and states wait while the desktop's own changes are on their way to the window.
  if (s.fromScreen == 0) {
    const RECT frame = s.decorated ? RECT{st.rect.left + st.client.left, st.rect.top + st.client.top,
                                          st.rect.left + st.client.right, st.rect.top + st.client.bottom}
                                   : st.rect;
    s.offset = s.decorated ? POINT{st.client.left, st.client.top} : POINT{0, 0};
    const bool minimized = (st.style & WS_MINIMIZE) != 0;
    const bool maximized = (st.style & WS_MAXIMIZE) != 0;
    const SIZE size{std::max<LONG>(1, frame.right - frame.left), std::max<LONG>(1, frame.bottom - frame.top)};
    const SIZE had{std::max<LONG>(1, s.frame.right - s.frame.left), std::max<LONG>(1, s.frame.bottom - s.frame.top)};
    const bool sized = size.cx != had.cx || size.cy != had.cy;
    const auto showMaximized = [&] {
      s.maximized = maximized;
      // (without a window manager the program sizes the window itself; SDL's requests would reach
      // nobody, and its restore maps the window anew, which drops the X focus)
      if (!x11_ || desktopRuns_) {
        // (asked of the desktop directly: SDL asks only where its own flags, which its news of the
        // states change, say the window is not so already)
        if (X11AskMaximized(s.window, maximized)) return;
        if (maximized) {
          SDL_MaximizeWindow(s.window);
        } else {
          SDL_RestoreWindow(s.window);
        }
      }
    };
    // A window manager restores a maximised window to the place and size it had before, and sizes
    // no maximised window: the restore comes before the program's own size and place.
    if (visible && s.visible && !minimized && !s.minimized && s.maximized && !maximized) showMaximized();
    // A shaped window is sized by the program's own request, once cut to its new shape (never shown
    // with the old one, which would take clicks only where the window was), and placed after. SDL
    // moves a shaped window off the screen to size it, and back only once its shape is set again:
    // the window was away for as long as the screen's thread took, and a window manager took the
    // move for the user's.
    const bool ownSize = sized && s.shaped && x11_;
    if (sized && !ownSize) {
      SDL_SetWindowSize(s.window, size.cx, size.cy);
      s.maskSize = size;
    }
    if (sized) s.sizesAsked.push_back(size);
    const bool moved = frame.left != s.frame.left || frame.top != s.frame.top;
    if (moved && g_tracePresses)
      TracePress("move of %p to %ld,%ld asked", static_cast<void*>(window), static_cast<long>(frame.left),
                 static_cast<long>(frame.top));
    if (moved && !ownSize) {
      SDL_SetWindowPosition(s.window, frame.left, frame.top);
      s.movesAsked.push_back({frame.left, frame.top});
    }
    s.frame = frame;
    // (SDL's hints of a window it does not make resizable say its new size only: replaced; before
    // the program's own size, which a window manager keeps within the hints)
    if (sized && x11_ && limited) limitsToScreen();
    std::vector<RECT> shape = RectsOf(st.region.get());
    const bool contentShape = (st.layered & LWA_COLORKEY) || st.perPixel;
    if (s.shaped &&
        (!SameRects(shape, s.shape) || sized || contentShape != s.contentShape || st.colorKey != s.colorKey)) {
      s.shape = std::move(shape);
      s.contentShape = contentShape;
      s.layered = st.layered;
      s.colorKey = st.colorKey;
      s.perPixel = st.perPixel;
      UpdateShape(window, s, nullptr);
    } else if (!s.shaped && st.region) {
      LogDisplayLimit("window regions of framed windows are not shown on the screen");
    }
    s.layered = st.layered;
    s.colorKey = st.colorKey;
    s.perPixel = st.perPixel;
    if (ownSize) {
      X11SetSize(s.window, size.cx, size.cy);
      if (moved) {
        SDL_SetWindowPosition(s.window, frame.left, frame.top);
        s.movesAsked.push_back({frame.left, frame.top});
      }
    }
    bool shownNow = false;
    if (visible && !s.visible && !FirstPaintDone(window, s)) {
      // Shown once it has painted: its first frame on the screen is its picture.
    } else if (visible && !s.visible) {
      s.showAsked = 0;
      // Shown with the focus when the program activated it (a tool window too), else quietly.
      const bool quiet = (st.exStyle & WS_EX_NOACTIVATE) || (s.kind & kNoActivationKinds) || !st.foreground;
      SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, quiet ? "1" : "0");
      if (x11_ && desktopRuns_) X11MapsQuietly(s.window, quiet);
      // (SDL gives every window it shows the keyboard where it found no window manager when it
      // started, whether one runs now or not: a window shown quietly gives it back to the window
      // that had it, another program's (a notice or tip shown while the user types elsewhere) or,
      // under a window manager, the program's own (a follower shown with its leader, which took
      // the keyboard from the leader the program had active); without a manager, to the window the
      // program has active)
      unsigned long elsewhere = 0;
      if (quiet && x11_ && !st.foreground &&
          (!X11InputFocus(s.window, &elsewhere) || (ShowsX11Window(elsewhere) && !desktopRuns_)))
        elsewhere = 0;
      SDL_ShowWindow(s.window);
      if (g_tracePresses)
        TracePress("shown %p as 0x%lx%s", static_cast<void*>(window), X11WindowOf(s.window), quiet ? " quietly" : "");
      s.shownOrder = ++shows_;
      // A window without an owner belongs to no other window (nothing may have made it transient
      // for the root window).
      if (!s.owner) X11SetTransientFor(s.window, nullptr);
      s.visible = true;
      shownNow = true;
      s.raise = st.raise;
      if (st.foreground && x11_ && (!desktopRuns_ || (s.kind & kNoActivationKinds))) GiveFocus(window, s, false);
      if (!quiet && x11_ && desktopRuns_) GiveFocus(window, s, true);
      unsigned long took = 0;
      if (elsewhere && X11InputFocus(s.window, &took) && took == X11WindowOf(s.window)) {
        if (g_tracePresses)
          TracePress("focus given back to 0x%lx, %s", elsewhere, ShowsX11Window(elsewhere) ? "ours" : "another program's");
        // (the news of the focus SDL gave the window comes after this: it is stale; that of the
        // focus given back to a window of the program's answers the program)
        if (X11FocusBack(s.window, elsewhere)) {
          focusGivenBack_ = window;
          for (const auto& [other, shown] : shown_)
            if (shown.window && X11WindowOf(shown.window) == elsewhere) NoteFocusAsked(other);
        }
      } else if (quiet && x11_ && !desktopRuns_) {
        KeepFocus(window);
      }
      presents_[window] = {0, 0, st.rect.right - st.rect.left, st.rect.bottom - st.rect.top};
    } else if (!visible && s.visible) {
      NoteOwnFocusDrop(s);
      if (focusAsked_ == window) focusAsked_ = nullptr;
      const bool hadFocus = HideWithFocusOn(window, s);
      if (x11_ && hadFocus) s.hadKeys = true;
      const bool keyboard = hadFocus && !(s.kind & kNoActivationKinds);
      s.visible = false;
      ModalGone(s);
      if (keyboard) KeyboardAfterGone(window);
    } else if (!visible) {
      s.showAsked = 0;
    }
    if (s.visible && s.placeAgain) {
      s.placeAgain = false;
      SDL_SetWindowPosition(s.window, frame.left, frame.top);
      s.movesAsked.push_back({frame.left, frame.top});
    }
    // (a window still waiting for its first paint is neither mapped nor raised by its state: mapped
    // by the un-iconify before its show, it stayed under every window raised meanwhile, as the
    // raise of a window not yet shown is left to its show, which found it mapped already)
    if (visible && s.visible && minimized != s.minimized) {
      s.minimized = minimized;
      // (without a desktop that iconifies windows, the window is iconified here)
      if (minimized) {
        NoteOwnFocusDrop(s);
        if (focusAsked_ == window) focusAsked_ = nullptr;
        if (!X11IconifyWithoutDesktop(s.window, true) && !X11AskIconified(s.window)) SDL_MinimizeWindow(s.window);
      } else if (X11IconifyWithoutDesktop(s.window, false)) {
        // (activated while it was iconified, it could not take the keyboard then: it takes it now)
        if (st.foreground) GiveFocus(window, s, false);
      } else if (shownNow && !st.foreground) {
        // (mapped by its show, which brings a window back from an icon: a follower shown quietly
        // with its owner, which a window manager iconified with the owner before the program took
        // it off the screen, is not activated, or it would take the keyboard from the owner)
      } else if (X11AskActivation(s.window)) {
        if (g_tracePresses) TracePress("restored %p by asking its activation", static_cast<void*>(window));
        // The desktop's activation brings the window back as the program has it (SDL's restore
        // un-maximised it too, and did nothing where SDL's flags said it was neither minimised nor
        // maximised).
        X11AskMaximized(s.window, maximized);
        s.maximized = maximized;
      } else {
        SDL_RestoreWindow(s.window);
      }
    }
    if (visible && !minimized && maximized != s.maximized) showMaximized();
  }
  // A minimised window is raised and given the keyboard when it is restored, not before: asked of
  // a window manager after the window's iconifying (a press on the window raised it, and the
  // release on the skin's minimise came in the same round), the activation brought the window
  // straight back, and the click seemed lost.
  if (st.raise != s.raise && s.visible && (st.style & WS_MINIMIZE)) s.raise = st.raise;
  if (st.raise != s.raise && s.visible) {
    s.raise = st.raise;
    if (!X11Raise(s.window)) SDL_RaiseWindow(s.window);
    // The program activated the window: it gets the keyboard. A window manager gives it the
    // focus when asked (_NET_ACTIVE_WINDOW); without one, and for windows it does not manage
    // (menus), the program sets the focus itself. A window only raised (a follower with its
    // leader) gets neither.
    if (st.foreground && (!desktopRuns_ || (s.kind & kNoActivationKinds)) && x11_) GiveFocus(window, s, false);
    if (st.foreground && desktopRuns_ && x11_ && !(s.kind & kNoActivationKinds) && !(st.exStyle & WS_EX_NOACTIVATE))
      GiveFocus(window, s, true);
  }
}

void SdlDisplay::UpdateShape(HWND window, Shown& s, const SurfacePixels* pixels) {
  if (!s.shaped) return;
  const int w = std::max<int>(1, s.frame.right - s.frame.left), h = std::max<int>(1, s.frame.bottom - s.frame.top);
  SDL_Surface* mask = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!mask) return;
  auto* bits = static_cast<BYTE*>(mask->pixels);
  const auto row = [&](int y) { return reinterpret_cast<uint32_t*>(bits + static_cast<size_t>(y) * mask->pitch); };
  if (s.shape.empty()) {
    for (int y = 0; y < h; ++y) std::fill(row(y), row(y) + w, 0xFFFFFFFFu);
  } else {
    for (int y = 0; y < h; ++y) std::fill(row(y), row(y) + w, 0u);
    for (const RECT& r : s.shape) {
      const RECT c{std::max<LONG>(0, r.left), std::max<LONG>(0, r.top), std::min<LONG>(w, r.right), std::min<LONG>(h, r.bottom)};
      for (LONG y = c.top; y < c.bottom; ++y) std::fill(row(y) + c.left, row(y) + std::max(c.left, c.right), 0xFFFFFFFFu);
    }
  }
  if (s.contentShape) {
    // The colour key and fully transparent pixels are cut out of the window.
    SurfacePixels own;
    if (!pixels) {
      own = SurfaceOf(window);
      pixels = &own;
    }
    if (pixels->pixels) {
      const uint32_t key = gdi::PixelFromColorRef(s.colorKey) & 0xFFFFFFu;
      const int cw = std::min(w, pixels->width - s.offset.x), ch = std::min(h, pixels->height - s.offset.y);
      for (int y = 0; y < ch; ++y) {
        const auto* src = reinterpret_cast<const uint32_t*>(pixels->pixels + static_cast<size_t>(y + s.offset.y) * pixels->stride) +
                          s.offset.x;
        uint32_t* dst = row(y);
        for (int x = 0; x < cw; ++x) {
          if (((s.layered & LWA_COLORKEY) && (src[x] & 0xFFFFFFu) == key) || (s.perPixel && (src[x] >> 24) == 0)) dst[x] = 0;
        }
      }
    }
  }
  int sdlWidth = 0, sdlHeight = 0;
  SDL_GetWindowSize(s.window, &sdlWidth, &sdlHeight);
  if (w != s.maskSize.cx || h != s.maskSize.cy || w != sdlWidth || h != sdlHeight) {
    // SDL's mask fits only the size SDL last sized the window to, and SDL takes a mask only of the
    // size it knows the window to have (SDL sizes its mask only with the window, and moves a shaped
    // window off the screen meanwhile): any other size, the program's or a desktop's, is cut here,
    // in rows of the mask.
    std::vector<int> rects;
    for (int y = 0; y < h; ++y) {
      const uint32_t* line = row(y);
      for (int x = 0; x < w;) {
        if (!line[x]) {
          ++x;
          continue;
        }
        const int from = x;
        while (x < w && line[x]) ++x;
        rects.insert(rects.end(), {from, y, x - from, 1});
      }
    }
    X11SetShape(s.window, rects);
    SDL_FreeSurface(mask);
    return;
  }
  SDL_WindowShapeMode mode{};
  mode.mode = ShapeModeDefault;
  if (SDL_SetWindowShape(s.window, mask, &mode) != 0)
    std::fprintf(stderr, "zelcc platform: a window's shape cannot be set (%s)\n", SDL_GetError());
  SDL_FreeSurface(mask);
}

void SdlDisplay::Present(HWND window, RECT area) {
  auto it = shown_.find(window);
  if (it == shown_.end() || !it->second.window || !it->second.visible) return;
  Shown& s = it->second;
  SDL_Surface* target = SDL_GetWindowSurface(s.window);
  if (!target) return;
  SDL_Rect done{0, 0, 0, 0};
  {
    SurfacePixels px = SurfaceOf(window);
    if (!px.pixels) return;
    // Surface coordinates to the screen window's.
    OffsetRect(&area, -s.offset.x, -s.offset.y);
    RECT bounds{0, 0, std::min(target->w, px.width - s.offset.x), std::min(target->h, px.height - s.offset.y)};
    if (!IntersectRect(&area, &area, &bounds)) return;
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
    const bool direct = target->format->format == SDL_PIXELFORMAT_RGB888 || target->format->format == SDL_PIXELFORMAT_ARGB8888;
    std::vector<uint32_t> line(static_cast<size_t>(area.right - area.left));
    for (LONG y = area.top; y < area.bottom; ++y) {
      const auto* src = reinterpret_cast<const uint32_t*>(px.pixels + static_cast<size_t>(y + s.offset.y) * px.stride) +
                        (area.left + s.offset.x);
      for (size_t x = 0; x < line.size(); ++x) {
        uint32_t p = src[x];
        const uint32_t a = p >> 24;
        if (px.layered && a != 0 && a != 255) {
          // Translucent pixels show opaque with their own colour.
          uint32_t out = 0;
          for (int sh = 0; sh < 24; sh += 8) out |= std::min<uint32_t>(255, ((p >> sh) & 0xFF) * 255 / a) << sh;
          p = out;
        }
        line[x] = p | 0xFF000000u;
      }
      BYTE* dst = static_cast<BYTE*>(target->pixels) + static_cast<size_t>(y) * target->pitch;
      if (direct) {
        std::memcpy(dst + static_cast<size_t>(area.left) * 4, line.data(), line.size() * 4);
      } else {
        SDL_ConvertPixels(static_cast<int>(line.size()), 1, SDL_PIXELFORMAT_ARGB8888, line.data(),
                          static_cast<int>(line.size()) * 4, target->format->format,
                          dst + static_cast<size_t>(area.left) * target->format->BytesPerPixel, target->pitch);
      }
    }
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    if (s.contentShape) UpdateShape(window, s, &px);
    done = {area.left, area.top, area.right - area.left, area.bottom - area.top};
  }
  SDL_UpdateWindowSurfaceRects(s.window, &done, 1);
}

void SdlDisplay::ShowCursorNow(HCURSOR cursor, bool shown) {
  SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
  if (!cursor) return;
  static const struct {
    LPCSTR id;
    SDL_SystemCursor sdl;
  } kSystem[] = {{IDC_ARROW, SDL_SYSTEM_CURSOR_ARROW},       {IDC_IBEAM, SDL_SYSTEM_CURSOR_IBEAM},
                 {IDC_WAIT, SDL_SYSTEM_CURSOR_WAIT},         {IDC_CROSS, SDL_SYSTEM_CURSOR_CROSSHAIR},
                 {IDC_APPSTARTING, SDL_SYSTEM_CURSOR_WAITARROW}, {IDC_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENWSE},
                 {IDC_SIZENESW, SDL_SYSTEM_CURSOR_SIZENESW}, {IDC_SIZEWE, SDL_SYSTEM_CURSOR_SIZEWE},
                 {IDC_SIZENS, SDL_SYSTEM_CURSOR_SIZENS},     {IDC_SIZEALL, SDL_SYSTEM_CURSOR_SIZEALL},
                 {IDC_SIZE, SDL_SYSTEM_CURSOR_SIZEALL},      {IDC_NO, SDL_SYSTEM_CURSOR_NO},
                 {IDC_HAND, SDL_SYSTEM_CURSOR_HAND}};
  for (const auto& system : kSystem) {
    if (LoadCursorA(nullptr, system.id) != cursor) continue;
    SDL_Cursor*& c = systemCursors_[system.sdl];
    if (!c) c = SDL_CreateSystemCursor(system.sdl);
    if (c) SDL_SetCursor(c);
    return;
  }
  SDL_Cursor*& c = pictureCursors_[cursor];
  if (!c) {
    Picture picture;
    if (!PictureOfIcon(cursor, &picture)) return;
    SDL_Surface* s = SurfaceOfPicture(picture);
    if (!s) return;
    c = SDL_CreateColorCursor(s, picture.hot.x, picture.hot.y);
    SDL_FreeSurface(s);
  }
  if (c) SDL_SetCursor(c);
}

void SdlDisplay::FromScreen(HWND window, Shown& s, std::function<void()> change, bool afterInput) {
  ++s.fromScreen;
  auto call = [this, window, change = std::move(change)] {
    change();
    Queue([this, window] {
      auto it = shown_.find(window);
      if (it != shown_.end() && it->second.fromScreen > 0) --it->second.fromScreen;
      NoteDue(sync_, window);
    });
  };
  const bool posted =
      afterInput ? PostCallAfterInput(s.threadId, std::move(call)) : PostCallToThread(s.threadId, std::move(call));
  if (!posted) --s.fromScreen;
}

void SdlDisplay::ProgramTakesMove(HWND window, Shown& s, POINT had, POINT to) {
  FromScreen(window, s, [window, had, to] {
    RECT now{};
    if (!GetWindowRect(window, &now) || now.left != had.x || now.top != had.y) {
      if (g_tracePresses)
        TracePress("the desktop's move of %p to %ld,%ld passed over: the program moved it since",
                   static_cast<void*>(window), static_cast<long>(to.x), static_cast<long>(to.y));
      return;
    }
    SetWindowPos(window, nullptr, to.x, to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

bool SdlDisplay::ServerStateNews(HWND window, Shown& s, bool mapped) {
  // SDL's news of these states follow flags of its own that each news changes: a maximised window
  // a window manager iconified was reported, read late on a busy machine, minimised, restored,
  // maximised and restored again while the server had it iconified throughout (the program
  // restored it and un-maximised it while the screen kept it maximised, and clicks on the screen's
  // window fell outside the program's), and its later un-maximise was not reported at all. The
  // server's own state is the news: a change of it the program has not made is the desktop's.
  int iconic = -1;
  bool maximized = false;
  if (!X11WindowState(s.window, &iconic, &maximized)) return false;
  if (iconic < 0) return true;  // (the desktop is changing it: the change's end is the news)
  // The server showed an iconic window at its map, whenever the news is read: read with the window
  // iconic again, the desktop iconified it anew (a window manager's minimise at once after it showed
  // the window for the program's restore, before a busy program read the news of the map).
  if (mapped && iconic == 1 && s.serverIconic == 1) s.serverIconic = 0;
  if (g_tracePresses)
    TracePress("state of %p on the server: iconic %d, maximised %d (had %d, %d; shown %d, %d)", static_cast<void*>(window),
               iconic, maximized, s.serverIconic, s.serverMaximized, s.minimized, s.maximized);
  const bool iconicNow = iconic == 1, wasIconic = s.serverIconic == 1, read = s.serverIconic >= 0;
  const bool maximizedChanged = !read || maximized != s.serverMaximized;
  s.serverIconic = iconic;
  s.serverMaximized = maximized;
  // A window the program has off the screen is neither minimised nor restored by the desktop's
  // news of it. A window manager that read an owner's iconify before the withdrawal of the owner's
  // follower iconified the follower with it; taken for minimised, the follower shown again with
  // its restored owner asked the manager for its activation, and the keyboard went to the
  // follower instead of the owner the program had activated (for news read before the
  // withdrawal, see the show in Sync).
  if (!s.visible) return true;
  if (iconicNow) {
    if ((read && wasIconic) || s.minimized) return true;
    s.minimized = true;
    // (a window the program has off the screen takes no minimise: a window manager minimises a
    // window's transients with it, and the news of an owned window came after its owner's
    // minimise had hidden it, which showed it again, minimised, and kept it from coming back with
    // its owner)
    FromScreen(window, s, [window] {
      if (IsWindowVisible(window) && !IsIconic(window)) SendMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    });
  } else if (s.minimized) {
    if (read && !wasIconic) return true;
    // Shown again by the desktop: the program restores it (a window it had maximised comes back so).
    s.minimized = false;
    s.maximized = maximized;
    FromScreen(window, s, [window] {
      if (IsIconic(window)) SendMessageA(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    });
  } else if (maximizedChanged && maximized != s.maximized) {
    // (states, not toggles: the system commands of a window manager's maximise and restore)
    s.maximized = maximized;
    FromScreen(window, s, [window, maximized] {
      if (maximized && !IsZoomed(window)) SendMessageA(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
      if (!maximized && IsZoomed(window)) SendMessageA(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    });
  }
  return true;
}

void SdlDisplay::HandleWindowEvent(const SDL_WindowEvent& e) {
  HWND window = nullptr;
  Shown* s = ByScreenId(e.windowID, &window);
  if (!s) return;
  if (g_tracePresses && (e.event == SDL_WINDOWEVENT_FOCUS_GAINED || e.event == SDL_WINDOWEVENT_FOCUS_LOST))
    TracePress("focus %s %p", e.event == SDL_WINDOWEVENT_FOCUS_GAINED ? "gained" : "lost", static_cast<void*>(window));
  switch (e.event) {
    case SDL_WINDOWEVENT_EXPOSED:
      // The kept surface is shown again; the window paints nothing.
      presents_[window] = {s->offset.x, s->offset.y, s->offset.x + (s->frame.right - s->frame.left),
                           s->offset.y + (s->frame.bottom - s->frame.top)};
      break;
    case SDL_WINDOWEVENT_MOVED: {
      POINT at{e.data1, e.data2};
      int x = 0, y = 0;
      if (x11_ && X11WindowPlace(s->window, &x, &y)) at = {x, y};
      if (g_tracePresses)
        TracePress("moved %p to %ld,%ld on the server (program's %ld,%ld; shown %d; asked %zu; held %d)",
                   static_cast<void*>(window), static_cast<long>(at.x), static_cast<long>(at.y),
                   static_cast<long>(s->frame.left), static_cast<long>(s->frame.top), s->visible ? 1 : 0,
                   s->movesAsked.size(), s->fromScreen);
      if (!s->visible) break;
      auto asked = std::find_if(s->movesAsked.begin(), s->movesAsked.end(),
                                [&](const POINT& p) { return p.x == at.x && p.y == at.y; });
      if (asked != s->movesAsked.end()) {
        s->movesAsked.erase(s->movesAsked.begin(), asked + 1);
        break;
      }
      if (at.x == s->frame.left && at.y == s->frame.top) break;
      // (the place the window had for the program when the news came: a move the program made
      // after it, which waits in Sync until the news is handled, is the newer one and stands)
      const POINT had{s->frame.left - s->offset.x, s->frame.top - s->offset.y};
      OffsetRect(&s->frame, at.x - s->frame.left, at.y - s->frame.top);
      ProgramTakesMove(window, *s, had, {at.x - s->offset.x, at.y - s->offset.y});
      break;
    }
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      const SIZE size{e.data1, e.data2};
      // The screen's window surface is new: all of it is shown again.
      presents_[window] = {s->offset.x, s->offset.y, s->offset.x + size.cx, s->offset.y + size.cy};
      if (!s->visible) break;
      auto asked = std::find_if(s->sizesAsked.begin(), s->sizesAsked.end(),
                                [&](const SIZE& z) { return z.cx == size.cx && z.cy == size.cy; });
      if (asked != s->sizesAsked.end()) {
        s->sizesAsked.erase(s->sizesAsked.begin(), asked + 1);
        break;
      }
      if (size.cx == s->frame.right - s->frame.left && size.cy == s->frame.bottom - s->frame.top) break;
      // (the size the window had for the program when the news came, as for a move)
      const SIZE had{s->frame.right - s->frame.left, s->frame.bottom - s->frame.top};
      s->frame.right = s->frame.left + size.cx;
      s->frame.bottom = s->frame.top + size.cy;
      // The shape follows the desktop's size at once (cut for the new size, not left at the old).
      if (s->shaped) UpdateShape(window, *s, nullptr);
      FromScreen(window, *s, [window, size, had, decorated = s->decorated] {
        // The desktop sized the client area of a framed window; the frame stays around it.
        RECT outer{}, inner{};
        GetWindowRect(window, &outer);
        GetClientRect(window, &inner);
        const SIZE now{decorated ? inner.right : outer.right - outer.left,
                       decorated ? inner.bottom : outer.bottom - outer.top};
        if (now.cx != had.cx || now.cy != had.cy) return;
        const LONG extraX = (outer.right - outer.left) - inner.right, extraY = (outer.bottom - outer.top) - inner.bottom;
        SetWindowPos(window, nullptr, 0, 0, size.cx + (decorated ? extraX : 0), size.cy + (decorated ? extraY : 0),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      });
      break;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
      if (x11_ && ServerStateNews(window, *s)) break;
      if (e.event == SDL_WINDOWEVENT_MINIMIZED) {
        if (s->minimized) break;
        s->minimized = true;
        FromScreen(window, *s, [window] {
          if (IsWindowVisible(window)) SendMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        });
      } else if (e.event == SDL_WINDOWEVENT_MAXIMIZED) {
        if (s->maximized) break;
        s->maximized = true;
        s->minimized = false;
        FromScreen(window, *s, [window] { SendMessageA(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0); });
      } else {
        if (!s->minimized && !s->maximized) break;
        s->minimized = s->maximized = false;
        FromScreen(window, *s, [window] { SendMessageA(window, WM_SYSCOMMAND, SC_RESTORE, 0); });
      }
      break;
    case SDL_WINDOWEVENT_CLOSE:
      FromScreen(window, *s, [window] { SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0); });
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: {
      // A window that floats without taking the focus (a menu, a tip) may still get it from the
      // screen (the pointer's window has it when no window manager runs): that is no activation,
      // which would take the activation from the window the menu serves.
      s->dropsFocus = false;  // (the loss it expected came first, or never will)
      // (news that answers the program's own request takes no activation from another window: the
      // program may have activated that one since, before this news was read, as a menu tracked
      // with the focus just after the window that had the keyboard closed)
      const bool answer = focusAsked_ == window && GetTickCount64() - focusAskedAt_ < kLongestAnswer;
      // (acted on, old news activated the window until the next news: a key typed meanwhile
      // reached a page the keyboard had left, a notice's whose show took the focus the program gave
      // back)
      const bool stale = FocusNewsIsStale(window) || FocusMovedOn(*s);
      // (the focus a show gave the window went back to another program's window at once: the
      // program was not activated, and loses nothing when that focus's end is told)
      if (window == focusGivenBack_) {
        focusGivenBack_ = nullptr;
        unsigned long on = 0;
        if (X11InputFocus(s->window, &on) && on != X11WindowOf(s->window)) {
          focusLossIgnored_ = window;
          break;
        }
      }
      if (s->kind & kNoActivationKinds) break;
      // A popup that took the keyboard with the program's activation (a menu tracked with the
      // focus) keeps it when a window manager hands the focus to another window of the program
      // meanwhile: it carried out an activation the program asked for before the popup took the
      // focus (the click that opened the menu activated its window). A press that ends the menu,
      // or the focus going to another program, ends it as ever.
      if (x11_ && desktopRuns_ && appActive_) {
        const HWND foreground = GetForegroundWindow();
        const auto popup = shown_.find(foreground);
        if (popup != shown_.end() && popup->first != window && popup->second.window && popup->second.visible &&
            (popup->second.kind & kNoActivationKinds) && popup->second.threadId == s->threadId) {
          GiveFocus(popup->first, popup->second, false);
          break;
        }
        // So too a popup the program activated that is not on the screen yet: this news is older
        // than its activation, which the popup's showing carries out.
        ScreenState st;
        if (foreground && foreground != window && (popup == shown_.end() || !popup->second.visible) &&
            ScreenStateOf(foreground, &st) && (st.style & WS_VISIBLE) && (KindOf(st) & kNoActivationKinds) &&
            st.threadId == s->threadId) {
          if (g_tracePresses)
            TracePress("focus news of %p older than the activation of %p", static_cast<void*>(window),
                       static_cast<void*>(foreground));
          break;
        }
      }
      lossPendingAt_ = 0;
      const bool appWasActive = appActive_;
      appActive_ = true;
      // (news that reaches the program after it activated a window of its own accord is older)
      const unsigned own = OwnActivations();
      FromScreen(
          window, *s,
          [window, appWasActive, stale, answer, own] {
            const ScreenNews news;
            if (!appWasActive) {
              for (HWND top : LocalTopLevelWindows(false)) SendNotifyMessageA(top, WM_ACTIVATEAPP, TRUE, 0);
            }
            if (stale || OwnActivations() != own) return;
            if (answer) {
              const HWND active = GetForegroundWindow();
              if (active && active != window) return;
            }
            // A disabled window (a modal window's owner) is not activated: the window that holds it
            // disabled is, and the screen shows that one on top with the focus.
            if (!IsWindowEnabled(window) && ActivatePopupOf(window)) return;
            SetForegroundWindow(window);
          },
          true);
      break;
    }
    case SDL_WINDOWEVENT_FOCUS_LOST: {
      // (a menu tracked with the focus is the program's active window: its loss is the program's)
      if ((s->kind & kNoActivationKinds) && GetForegroundWindow() != window) break;
      if (window == focusLossIgnored_) {
        focusLossIgnored_ = nullptr;
        break;
      }
      // A popup the program has just given the keyboard (a menu tracked with the focus) that loses
      // it at once, with no press of the user's on the program's windows since, to another window of the program's or to
      // none, lost it to a window manager's focus made after the program's request (its focus
      // after a window of the program went): it takes the keyboard back.
      if ((s->kind & kNoActivationKinds) && TakesFocusBack(window, *s)) break;
      // Focus going to another of our windows is that window's activation, not a loss.
      SDL_Event next;
      if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) == 1 &&
          next.window.event == SDL_WINDOWEVENT_FOCUS_GAINED && byId_.count(next.window.windowID)) {
        HWND other = byId_[next.window.windowID];
        if (shown_.count(other) && shown_[other].threadId == s->threadId) break;
      }
      // The program stays active while the server has the keyboard on a window of its own, whatever
      // SDL has read of it yet: the news of the window that took it (a picker or box of another
      // thread, a menu tracked with the focus) may still wait unread behind this loss.
      unsigned long on = 0;
      const bool ours = x11_ && X11InputFocus(s->window, &on) && on && ShowsX11Window(on);
      if (g_tracePresses && ours) TracePress("focus lost by %p to 0x%lx, ours", static_cast<void*>(window), on);
      const bool last = !ours && std::none_of(shown_.begin(), shown_.end(), [&](const auto& entry) {
        return entry.first != window && entry.second.window &&
               (SDL_GetWindowFlags(entry.second.window) & SDL_WINDOW_INPUT_FOCUS);
      });
      // A window manager may hand the keyboard on in steps, through no window (its own) to another
      // window of the program: a loss to no window deactivates the program only once the keyboard
      // stayed away a moment (SettleLoss).
      const bool deactivates = last && (!x11_ || !desktopRuns_ || on);
      if (last && !deactivates) {
        lossPendingAt_ = GetTickCount64();
      }
      if (deactivates) appActive_ = false;
      // (by the time the program hears of a loss it caused, it may have activated the window again)
      const bool own = s->dropsFocus;
      s->dropsFocus = false;
      FromScreen(
          window, *s,
          [window, deactivates, own] {
            if (!own && GetActiveWindow() == window) {
              ActivateWindow(nullptr, WA_INACTIVE);
              SetFocus(nullptr);
            }
            if (deactivates) {
              for (HWND top : LocalTopLevelWindows(false)) SendNotifyMessageA(top, WM_ACTIVATEAPP, FALSE, 0);
            }
          },
          true);
      break;
    }
    case SDL_WINDOWEVENT_TAKE_FOCUS:
      // (an offer made before the program hid or minimised the window is declined: the window
      // manager unmaps it after our request, and a focus set after that the server refuses)
      if (s->kind == 0 && s->visible && !s->minimized) SDL_SetWindowInputFocus(s->window);
      break;
    case SDL_WINDOWEVENT_LEAVE:
      InjectPointerLeft();
      break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
      ReadMonitors();
      break;
    default:
      break;
  }
}

void SdlDisplay::HandleKey(const SDL_KeyboardEvent& e) {
  // The text a key typed comes as the next event.
  std::u16string text;
  SDL_Event next;
  if (e.state == SDL_PRESSED && SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
      next.type == SDL_TEXTINPUT) {
    SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
    text = Utf16OfUtf8(next.text.text);
  }
  if (g_tracePresses) {
    HWND window = nullptr;
    ByScreenId(e.windowID, &window);
    TracePress("key %d %s on %p", static_cast<int>(e.keysym.scancode), e.state == SDL_PRESSED ? "down" : "up",
               static_cast<void*>(window));
  }
  KeyCode key;
  if (!KeyOfScancode(e.keysym, &key)) {
    if (text.empty()) return;
    key = {kVkPacket, 0, false};
  }
  InjectKey(key.vk, key.scan, key.extended, e.state == SDL_PRESSED, &text);
}

void SdlDisplay::Handle(const SDL_Event& e) {
  if (e.type == wakeEvent_) return;
  if (e.type == caughtEvent_) {
    const auto place = reinterpret_cast<uintptr_t>(e.user.data1);
    const POINT at{static_cast<int32_t>(static_cast<uint32_t>(place >> 32)),
                   static_cast<int32_t>(static_cast<uint32_t>(place))};
    if (g_tracePresses)
      TracePress("caught button %d at %ld,%ld over 0x%lx%s", e.user.code, static_cast<long>(at.x),
                 static_cast<long>(at.y), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e.user.data2)),
                 catching_ ? "" : " (no longer catching)");
    if (catching_) PressOutside(at, e.user.code, reinterpret_cast<uintptr_t>(e.user.data2));
    return;
  }
  HWND window = nullptr;
  switch (e.type) {
    case SDL_WINDOWEVENT:
      HandleWindowEvent(e.window);
      break;
    case SDL_DISPLAYEVENT:
      ReadMonitors();
      break;
    case SDL_MOUSEMOTION: {
      if (e.motion.which == SDL_TOUCH_MOUSEID) break;
      // Only the last of several queued moves counts.
      SDL_Event next;
      if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION) == 1 &&
          next.motion.windowID == e.motion.windowID)
        break;
      if (Shown* s = ByScreenId(e.motion.windowID, &window)) {
        CatchUpReleases(s->window);
        InjectMouse(PointerAt(*s, e.motion.x, e.motion.y), MouseAction::Move, 0, 0, window);
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.which == SDL_TOUCH_MOUSEID) break;
      Shown* s = ByScreenId(e.button.windowID, &window);
      const bool down = e.type == SDL_MOUSEBUTTONDOWN;
      // A release over no window of ours (the pressed window went meanwhile) still ends the press,
      // where the pointer is: else the button would stay down for the program.
      if (!s && down) break;
      MouseAction action;
      switch (e.button.button) {
        case SDL_BUTTON_LEFT:
          action = down ? MouseAction::LeftDown : MouseAction::LeftUp;
          break;
        case SDL_BUTTON_RIGHT:
          action = down ? MouseAction::RightDown : MouseAction::RightUp;
          break;
        case SDL_BUTTON_MIDDLE:
          action = down ? MouseAction::MiddleDown : MouseAction::MiddleUp;
          break;
        case SDL_BUTTON_X1:
          action = down ? MouseAction::X1Down : MouseAction::X1Up;
          break;
        case SDL_BUTTON_X2:
          action = down ? MouseAction::X2Down : MouseAction::X2Up;
          break;
        default:
          return;
      }
      if (down) ReleaseMissedButtons(action);
      const POINT at = PressAt(down ? 1 : -1, e.button.button, s, e.button.x, e.button.y);
      if (g_tracePresses)
        TracePress("button %d %s on %p at %ld,%ld", e.button.button, down ? "down" : "up", static_cast<void*>(window),
                   static_cast<long>(at.x), static_cast<long>(at.y));
      // The pointer's move to where the button changed comes first: the X server may report that
      // move after the button (a drag sent in one burst under load came as a press, a release away
      // from it and only then the move, which the window took for a click and never moved).
      if (POINT heard{}; GetCursorPos(&heard) && (heard.x != at.x || heard.y != at.y))
        InjectMouse(at, MouseAction::Move, 0, 0, s ? window : nullptr);
      InjectMouse(at, action, 0, 0, s ? window : nullptr);
      break;
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
      Shown* s = ByScreenId(e.wheel.windowID, &window);
      if (!s) break;
      const int flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      const POINT at = PressAt(1, kWheelButton, s, e.wheel.mouseX, e.wheel.mouseY);
      if (e.wheel.y) InjectMouse(at, MouseAction::Wheel, e.wheel.y * flip * 120, 0, window);
      if (e.wheel.x) InjectMouse(at, MouseAction::HWheel, e.wheel.x * flip * 120, 0, window);
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      HandleKey(e.key);
      break;
    case SDL_TEXTINPUT:
      // Text without a key before it: an input method's committed text.
      InjectText(Utf16OfUtf8(e.text.text));
      break;
    case SDL_TEXTEDITING:
      LogDisplayLimit("input method windows are not shown: composed text arrives when it is committed");
      break;
    case SDL_DROPBEGIN:
      if (Shown* s = ByScreenId(e.drop.windowID, &window)) s->drops.clear();
      break;
    case SDL_DROPFILE:
      if (Shown* s = ByScreenId(e.drop.windowID, &window)) s->drops.push_back(e.drop.file);
      SDL_free(e.drop.file);
      break;
    case SDL_DROPCOMPLETE:
      if (Shown* s = ByScreenId(e.drop.windowID, &window); s && !s->drops.empty()) {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        InjectDrop(window, {x, y}, s->drops);
        s->drops.clear();
      }
      break;
    case SDL_DROPTEXT:
      SDL_free(e.drop.file);
      break;
    case SDL_SYSWMEVENT: {
      if (X11PressNews(e.syswm.msg, &press_)) {
        pressFresh_ = true;
        if (press_.change > 0) lastPressAt_ = GetTickCount64();
        if (g_tracePresses)
          TracePress("X button %d %s at %d,%d on 0x%lx", press_.button, press_.change > 0 ? "press" : "release",
                     press_.x, press_.y, press_.window);
      }
      bool mapped = false;
      if (const unsigned long changed = X11StateChanged(e.syswm.msg, &mapped))
        for (auto& [shownWindow, shown] : shown_)
          if (shown.window && shown.visible && X11WindowOf(shown.window) == changed) {
            ServerStateNews(shownWindow, shown, mapped);
            break;
          }
      break;
    }
    default:
      break;
  }
}

void SdlDisplay::ReleaseMissedButtons(MouseAction pressed) {
  // A release the screen gave to no window of ours (another program's, the desktop's, a window
  // that went) leaves the button down for the program: a press that follows ends it first.
  int x = 0, y = 0;
  const Uint32 held = SDL_GetGlobalMouseState(&x, &y);
  static const struct {
    int vk;
    Uint32 mask;
    MouseAction press, release;
  } kButtons[] = {{VK_LBUTTON, SDL_BUTTON_LMASK, MouseAction::LeftDown, MouseAction::LeftUp},
                  {VK_RBUTTON, SDL_BUTTON_RMASK, MouseAction::RightDown, MouseAction::RightUp},
                  {VK_MBUTTON, SDL_BUTTON_MMASK, MouseAction::MiddleDown, MouseAction::MiddleUp},
                  {VK_XBUTTON1, SDL_BUTTON_X1MASK, MouseAction::X1Down, MouseAction::X1Up},
                  {VK_XBUTTON2, SDL_BUTTON_X2MASK, MouseAction::X2Down, MouseAction::X2Up}};
  for (const auto& b : kButtons) {
    if (!(GetAsyncKeyState(b.vk) & 0x8000)) continue;
    if (b.press == pressed || !(held & b.mask)) InjectMouse({x, y}, b.release, 0, 0, nullptr);
  }
}

bool SdlDisplay::ShowsX11Window(unsigned long x11Window) const {
  return std::any_of(shown_.begin(), shown_.end(), [&](const auto& entry) {
    return entry.second.window && X11WindowOf(entry.second.window) == x11Window;
  });
}

void SdlDisplay::KeepFocus(HWND shown) {
  if (!x11_ || desktopRuns_) return;
  // (SDL gives every window it shows the focus when no window manager runs: a tool tip, which no
  // key is for, gives it back at once)
  SDL_Window* focus = SDL_GetKeyboardFocus();
  if (!shown && focus && !(SDL_GetWindowFlags(focus) & SDL_WINDOW_TOOLTIP)) return;
  // The foreground window, else (minimised or hidden) the nearest window up its owners shown.
  auto it = shown_.find(GetForegroundWindow());
  for (int hops = 0; it != shown_.end() && hops < 16; ++hops) {
    if (it->second.window && it->second.visible && !it->second.minimized) break;
    it = it->second.owner ? shown_.find(it->second.owner) : shown_.end();
  }
  if (it == shown_.end() || it->first == shown || (!shown && it->second.window == focus)) return;
  // Only a focus that went to no window is taken: one another program's window has (its user
  // clicked it, or it took the focus itself) stays there. SDL tells of either as no focus, and
  // the program is still active until its window's thread hears of the loss.
  unsigned long on = 0;
  if (!shown && X11InputFocus(it->second.window, &on) && on && !ShowsX11Window(on)) {
    if (g_tracePresses) TracePress("focus left on 0x%lx, another program's", on);
    return;
  }
  if (g_tracePresses) TracePress("focus kept: SDL's focus %p, shown %p", static_cast<void*>(focus), static_cast<void*>(shown));
  GiveFocus(it->first, it->second, false);
  // (the news of the focus SDL gave the shown window comes after this request: it is stale)
  if (shown) NoteFocusAsked(it->first);
}

SDL_Window* SdlDisplay::NewestPopup(HWND* window) {
  const Shown* newest = nullptr;
  for (const auto& [h, s] : shown_) {
    if (!s.window || !s.visible || s.minimized || !(s.kind & SDL_WINDOW_POPUP_MENU)) continue;
    if (!newest || s.shownOrder > newest->shownOrder) {
      newest = &s;
      *window = h;
    }
  }
  return newest ? newest->window : nullptr;
}

void SdlDisplay::CatchPressesOutside() {
  HWND popup = nullptr;
  const bool wanted = x11_ && !desktopRuns_ && !leaving_.load() && NewestPopup(&popup);
  if (wanted == catching_) return;
  if (g_tracePresses) TracePress("catching %s (popup %p)", wanted ? "on" : "off", static_cast<void*>(popup));
  if (wanted) {
    catching_ = X11CatchPressesOutside(true, Caught);
    return;
  }
  catching_ = false;
  X11CatchPressesOutside(false, Caught);
}

void SdlDisplay::Caught(const X11CaughtPress& press) {
  // (an event of its own, not queued work: it comes in turn with SDL's events of the presses after
  // it, which the queued work would follow)
  SdlDisplay* display = running_.load();
  if (!display || display->leaving_.load()) return;
  SDL_Event e{};
  e.type = display->caughtEvent_;
  e.user.code = press.button;
  e.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(press.x)) << 32 |
                                         static_cast<uint32_t>(press.y));
  e.user.data2 = reinterpret_cast<void*>(static_cast<uintptr_t>(press.under));
  PushFromElsewhere(e);
}

void SdlDisplay::PressOutside(POINT at, int button, unsigned long under) {
  // (a press on a window of the program is that window's, as ever)
  if (under && ShowsX11Window(under)) return;
  // (X's buttons 4-7 turn the wheel: no press)
  static const MouseAction kPresses[] = {MouseAction::LeftDown, MouseAction::MiddleDown, MouseAction::RightDown,
                                         MouseAction::X1Down, MouseAction::X2Down};
  int index = -1;
  if (button >= 1 && button <= 3) index = button - 1;
  if (button == 8 || button == 9) index = button - 5;
  HWND popup = nullptr;
  if (index < 0 || !NewestPopup(&popup)) return;
  ReleaseMissedButtons(kPresses[index]);
  InjectPressOutside(at, kPresses[index], popup);
}

void SdlDisplay::RenewWakeAnchor() {
  SDL_Window* fresh = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
  if (!fresh) return;
  if (anchor_) oldAnchors_.emplace_back(anchor_, GetTickCount64());
  anchor_ = fresh;
}

void SdlDisplay::DropOldAnchors() {
  // (a wake-up is sent and flushed in microseconds: a second is ample)
  while (!oldAnchors_.empty() && GetTickCount64() - oldAnchors_.front().second >= 1000) {
    SDL_DestroyWindow(oldAnchors_.front().first);
    oldAnchors_.pop_front();
  }
}

void SdlDisplay::ReleaseStaleGrab() {
  if (!grabbed_ || (SDL_GetGlobalMouseState(nullptr, nullptr) & kCoreButtons)) return;
  grabbed_ = false;
  SDL_CaptureMouse(SDL_FALSE);
}

void SdlDisplay::CatchUpReleases(SDL_Window* window) {
  // SDL's record of the buttons held outlives a release the X server gave to no window of ours (the
  // window under the press went before it), and SDL drops the next press of that button. The
  // server's own state, asked only while SDL holds a button, ends them: a release that is merely
  // still on its way comes after the one put back, and SDL, no longer holding the button, drops it.
  if (!x11_) return;
  const Uint32 held = SDL_GetMouseState(nullptr, nullptr) & kCoreButtons;
  if (!held) return;
  const Uint32 lost = held & ~SDL_GetGlobalMouseState(nullptr, nullptr);
  if (lost) X11ReleaseButtons(window, lost);
}

SdlDisplay* g_sdl = nullptr;

}  // namespace

std::unique_ptr<DisplayBackend> StartSdlDisplay() {
  auto display = std::make_unique<SdlDisplay>();
  if (!display->Start()) return nullptr;
  g_sdl = display.get();
  return display;
}

}  // namespace platform::wm

void platform::wm::SetScreenLostHandler(ScreenLostHandler handler) {
  g_screenLost.store(handler);
}

DWORD ZelccScreenWindowId(HWND window) {
  using namespace platform::wm;
  if (!g_sdl || !DisplayOnScreen()) return 0;
  return g_sdl->ScreenId(window);
}

unsigned long ZelccScreenX11Window(HWND window) {
  using namespace platform::wm;
  if (!g_sdl || !DisplayOnScreen()) return 0;
  return g_sdl->X11Window(window);
}
