// What SDL cannot tell an X11 desktop about a window: the dock type and the strut of an app bar;
// and what the screen shows, which SDL cannot read. Kept apart from the SDL back end because
// Xlib's names (Window, Display, None, Bool...) would clash with the window manager's.
#include "display_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <setjmp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::wm {

namespace {

bool X11Of(SDL_Window* window, ::Display** display, ::Window* xwindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *xwindow = info.info.x11.window;
  return true;
}

// Where the X server has the pointer (on the root window and in the window) and its buttons' state.
struct Pointer {
  int x = 0, y = 0, windowX = 0, windowY = 0;
  unsigned mask = 0;
};
Pointer PointerOn(::Display* display, ::Window xwindow) {
  Pointer p;
  ::Window root = 0, child = 0;
  XQueryPointer(display, xwindow, &root, &child, &p.x, &p.y, &p.windowX, &p.windowY, &p.mask);
  return p;
}

// The window manager's own window (_NET_SUPPORTING_WM_CHECK); 0 where none runs.
::Window ManagerWindow(::Display* display) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data) == Success &&
                     count == 1 && data;
  const ::Window manager = found ? *reinterpret_cast<const ::Window*>(data) : 0;
  if (data) XFree(data);
  return found ? std::max<::Window>(manager, 1) : 0;
}

bool DesktopRuns(::Display* display) {
  return ManagerWindow(display) != 0;
}

// Whether the window manager names the atom among what it supports (_NET_SUPPORTED on the root).
bool DesktopSupports(::Display* display, const char* name) {
  const Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
  const Atom wanted = XInternAtom(display, name, True);
  if (supported == None || wanted == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool named = false;
  if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    named = std::find(atoms, atoms + count, wanted) != atoms + count;
  }
  if (data) XFree(data);
  return named;
}

// Adds or takes one state in the window's own _NET_WM_STATE list, keeping the others (for a window
// no window manager changes the list of).
void SetOwnState(::Display* display, ::Window xwindow, Atom value, bool on) {
  Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  std::vector<Atom> atoms;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, xwindow, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32) {
    const auto* items = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i)
      if (items[i] != value) atoms.push_back(items[i]);
  }
  if (data) XFree(data);
  if (on) atoms.push_back(value);
  if (atoms.empty()) {
    XDeleteProperty(display, xwindow, state);
  } else {
    XChangeProperty(display, xwindow, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  }
}

// Sends a window manager a request about the window (a client message to the root window, its
// data from `data`); false where no window manager runs.
template <typename Data>
bool AskDesktop(SDL_Window* window, const char* message, const Data& data) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow) || !DesktopRuns(display)) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xwindow;
  e.xclient.message_type = XInternAtom(display, message, False);
  e.xclient.format = 32;
  const std::array<long, 4> words = data(display);
  std::copy(words.begin(), words.end(), e.xclient.data.l);
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(display);
  return true;
}

// An error the caller on this thread waits for (XSync) and answers itself: not reported.
thread_local int* t_trappedError = nullptr;

int ReportProtocolError(::Display* display, XErrorEvent* error) {
  if (t_trappedError) {
    *t_trappedError = error->error_code;
    return 0;
  }
  // A question about a window that went meanwhile changes nothing and is no fault: SDL asks where
  // the window manager's frame of a window is (its tree and its place on the root window), and the
  // manager destroys the frame whenever it lets the window go (minimised with its owner, closed).
  if (error->error_code == BadWindow &&
      (error->request_code == X_QueryTree || error->request_code == X_TranslateCoords))
    return 0;
  // The focus asked for a window the window manager has just unmapped (minimised) is refused with
  // BadMatch: the window went between the request and the server, which no client can rule out, and
  // nothing changed. Other refused focus requests are reported as before.
  if (error->error_code == BadMatch && error->request_code == X_SetInputFocus) return 0;
  char text[128] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "zelcc platform: the X server refused request %d (%s) for resource 0x%lx\n",
               static_cast<int>(error->request_code), text, static_cast<unsigned long>(error->resourceid));
  return 0;
}

// The connection X11ReadScreen reads through (its lock held while it is used); null once lost.
::Display* g_readDisplay = nullptr;
std::atomic<bool> g_readLost{false};
// The connection that catches presses outside the program's windows (PressCatcher).
std::atomic<::Display*> g_catchDisplay{nullptr};
std::atomic<bool> g_catchLost{false};
std::atomic<void (*)()> g_gone{nullptr};
// Where a call of X11GuardedCall on this thread goes back to when the connection is found lost.
thread_local sigjmp_buf* t_escape = nullptr;

#ifdef ZELCC_HAVE_X_IO_ERROR_EXIT_HANDLER
// The loss of a connection of the program's own besides SDL's ends only the work that met it.
void OwnConnectionLost(::Display*, void*) {}
#endif

int ConnectionLost(::Display* display) {
  if (display == g_readDisplay) {
    g_readLost.store(true);
#ifdef ZELCC_HAVE_X_IO_ERROR_EXIT_HANDLER
    return 0;
#endif
  }
  if (display && display == g_catchDisplay.load()) {
    g_catchLost.store(true);
#ifdef ZELCC_HAVE_X_IO_ERROR_EXIT_HANDLER
    return 0;
#endif
  }
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    std::fprintf(stderr, "zelcc platform: the connection to the X server is lost (%s); the program ends\n",
                 display ? DisplayString(display) : "");
    if (void (*gone)() = g_gone.load()) gone();
  }
  // Returning would have Xlib end the process here and now. A guarded call goes back to where it
  // began (only C frames of SDL and Xlib lie between; what they hold is never taken again, since
  // nothing calls SDL off the screen's thread once the loss is known); the screen's own thread
  // waits for the end instead.
  if (sigjmp_buf* escape = t_escape) {
    t_escape = nullptr;
    siglongjmp(*escape, 1);
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// A colour channel of a visual's pixels: where it sits and how many bits it has.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask) {
    if (!mask) return;
    while (!(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++bits;
    }
  }
  uint32_t Byte(unsigned long pixel) const {
    if (bits == 0) return 0;
    const uint32_t value = static_cast<uint32_t>(pixel >> shift) & ((1u << bits) - 1);
    return bits >= 8 ? value >> (bits - 8) : value * 255 / ((1u << bits) - 1);
  }
};

// The program's own connection for asking about the desktop: SDL's belongs to its thread.
std::mutex g_questions;
::Display* QuestionConnection() {
  static ::Display* display = XOpenDisplay(nullptr);
  return display;
}

}  // namespace

bool X11ScreenHasDesktop() {
  std::lock_guard<std::mutex> guard(g_questions);
  ::Display* display = QuestionConnection();
  return display && DesktopRuns(display);
}

bool X11ReadScreen(int x, int y, int width, int height, uint32_t* out) {
  // The program's own connection for reading: SDL's belongs to its thread.
  static std::mutex lock;
  static ::Display* display = nullptr;
  static bool tried = false;
  std::lock_guard<std::mutex> guard(lock);
  if (!tried) {
    tried = true;
    display = XOpenDisplay(nullptr);
    g_readDisplay = display;
#ifdef ZELCC_HAVE_X_IO_ERROR_EXIT_HANDLER
    if (display) XSetIOErrorExitHandler(display, OwnConnectionLost, nullptr);
#endif
  }
  if (!display || g_readLost.load() || width <= 0 || height <= 0) return false;
  const ::Window root = DefaultRootWindow(display);
  XWindowAttributes shape{};
  if (!XGetWindowAttributes(display, root, &shape)) return false;
  // Asking for more than the root window has is refused: only the part on it is read.
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min(x + width, shape.width), bottom = std::min(y + height, shape.height);
  if (left >= right || top >= bottom) return true;
  XImage* image = XGetImage(display, root, left, top, static_cast<unsigned>(right - left),
                            static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  if (!image || g_readLost.load()) {
    if (image) XDestroyImage(image);
    return false;
  }
  const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
  for (int row = top; row < bottom; ++row) {
    uint32_t* line = out + static_cast<size_t>(row - y) * static_cast<size_t>(width) + (left - x);
    for (int column = left; column < right; ++column) {
      const unsigned long pixel = XGetPixel(image, column - left, row - top);
      *line++ = 0xFF000000u | red.Byte(pixel) << 16 | green.Byte(pixel) << 8 | blue.Byte(pixel);
    }
  }
  XDestroyImage(image);
  return true;
}

void X11KeepRunningOnProtocolErrors() {
  XSetErrorHandler(ReportProtocolError);
}

bool X11GuardedCall(void (*call)(void*), void* data) {
  sigjmp_buf escape;
  if (sigsetjmp(escape, 0)) return false;
  sigjmp_buf* outer = t_escape;
  t_escape = &escape;
  call(data);
  t_escape = outer;
  return true;
}

void X11HandleLostConnection(void (*gone)()) {
  g_gone.store(gone);
  XSetIOErrorHandler(ConnectionLost);
}

bool X11SetShape(SDL_Window* window, const std::vector<int>& rectangles) {
  ::Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(window, &display, &xwindow)) return false;
  int event = 0, error = 0;
  if (!XShapeQueryExtension(display, &event, &error)) return false;
  std::vector<XRectangle> rects;
  rects.reserve(rectangles.size() / 4);
  for (size_t i = 0; i + 3 < rectangles.size(); i += 4)
    rects.push_back({static_cast<short>(rectangles[i]), static_cast<short>(rectangles[i + 1]),
                     static_cast<unsigned short>(rectangles[i + 2]), static_cast<unsigned short>(rectangles[i + 3])});
  XShapeCombineRectangles(display, xwindow, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                          YXBanded);
  XFlush(display);
  return true;
}

bool X11SetSize(SDL_Window* window, int width, int height) {
  ::Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(window, &display, &xwindow)) return false;
  XResizeWindow(display, xwindow, static_cast<unsigned>(std::max(1, width)),
                static_cast<unsigned>(std::max(1, height)));
  XFlush(display);
  return true;
}

bool X11IconifyWithoutDesktop(SDL_Window* window, bool iconic) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow) || DesktopRuns(display)) return false;
  Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
  Atom wmState = XInternAtom(display, "WM_STATE", False);
  long icccm[2] = {iconic ? IconicState : NormalState, None};
  XChangeProperty(display, xwindow, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char*>(icccm), 2);
  // Only "hidden" comes and goes: the window's other states (modal, above) stay as they were.
  SetOwnState(display, xwindow, hidden, iconic);
  if (iconic) {
    XUnmapWindow(display, xwindow);
  } else {
    XMapRaised(display, xwindow);
  }
  XFlush(display);
  return true;
}

bool X11DesktopRuns(SDL_Window* window) {
  ::Display* display;
  ::Window xwindow;
  return X11Of(window, &display, &xwindow) && DesktopRuns(display);
}

bool X11SetKind(SDL_Window* window, X11Kind kind, bool undecorated) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  const char* name = "_NET_WM_WINDOW_TYPE_NORMAL";
  switch (kind) {
    case X11Kind::Utility:
      name = "_NET_WM_WINDOW_TYPE_UTILITY";
      break;
    case X11Kind::PopupMenu:
      name = "_NET_WM_WINDOW_TYPE_POPUP_MENU";
      break;
    case X11Kind::Tooltip:
      name = "_NET_WM_WINDOW_TYPE_TOOLTIP";
      break;
    case X11Kind::Normal:
      break;
  }
  Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom value = XInternAtom(display, name, False);
  XChangeProperty(display, xwindow, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
  if (XWMHints* hints = XGetWMHints(display, xwindow)) {
    if (hints->flags & WindowGroupHint) {
      hints->flags &= ~WindowGroupHint;
      hints->window_group = 0;
      XSetWMHints(display, xwindow, hints);
    }
    XFree(hints);
  }
  if (undecorated) {
    // flags (decorations), functions, decorations (none), input mode, status
    long motif[5] = {2, 0, 0, 0, 0};
    Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, xwindow, hints, hints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  }
  XFlush(display);
  return true;
}

bool X11SetTransientFor(SDL_Window* window, SDL_Window* owner) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  ::Display* ownerDisplay;
  ::Window xowner = 0;
  if (owner && !X11Of(owner, &ownerDisplay, &xowner)) return false;
  if (xowner) {
    XSetTransientForHint(display, xwindow, xowner);
  } else {
    XDeleteProperty(display, xwindow, XA_WM_TRANSIENT_FOR);
  }
  XFlush(display);
  return true;
}

bool X11SetFrameFunctions(SDL_Window* window, bool size, bool minimize, bool maximize, bool close) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  // flags (functions), functions, decorations, input mode, status; the functions' bits are
  // resize 2, move 4, minimise 8, maximise 16, close 32
  long motif[5] = {1, 4, 0, 0, 0};
  if (size) motif[1] |= 2;
  if (minimize) motif[1] |= 8;
  if (maximize) motif[1] |= 16;
  if (close) motif[1] |= 32;
  Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(display, xwindow, hints, hints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  XFlush(display);
  return true;
}

bool X11SetModal(SDL_Window* window, bool modal) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  Atom value = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
  XWindowAttributes attributes{};
  const bool mapped = XGetWindowAttributes(display, xwindow, &attributes) && attributes.map_state != IsUnmapped;
  if (mapped && DesktopRuns(display)) {
    // A managed window's state is the window manager's to change: it is asked (remove 0, add 1).
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xwindow;
    e.xclient.message_type = state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = modal ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(value);
    e.xclient.data.l[3] = 1;  // source: an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(display);
    return true;
  }
  // Unmapped (read when it maps) or without a window manager: the window's own list, other states kept.
  SetOwnState(display, xwindow, value, modal);
  XFlush(display);
  return true;
}

bool X11AskActivation(SDL_Window* window) {
  // source: a direct user action (an application's request with no fresh user time of its own is
  // refused by desktops that prevent focus stealing); time: now; the requester's active window: none
  return AskDesktop(window, "_NET_ACTIVE_WINDOW", [](::Display*) { return std::array<long, 4>{2, CurrentTime, 0, 0}; });
}

bool X11MapsQuietly(SDL_Window* window, bool quiet) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  Atom userTime = XInternAtom(display, "_NET_WM_USER_TIME", False);
  if (quiet) {
    long zero = 0;
    XChangeProperty(display, xwindow, userTime, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&zero), 1);
  } else {
    XDeleteProperty(display, xwindow, userTime);
  }
  XFlush(display);
  return true;
}

bool X11Raise(SDL_Window* window) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  XRaiseWindow(display, xwindow);
  XFlush(display);
  return true;
}

bool X11InputFocus(SDL_Window* window, unsigned long* focus) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  ::Window on = None;
  int revert = 0;
  XGetInputFocus(display, &on, &revert);
  *focus = on == None || on == PointerRoot || on == DefaultRootWindow(display) || on == ManagerWindow(display) ? 0 : on;
  return true;
}

bool X11FocusBack(SDL_Window* window, unsigned long other) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  int error = 0;
  XSync(display, False);
  t_trappedError = &error;
  XSetInputFocus(display, other, RevertToParent, CurrentTime);
  XSync(display, False);
  t_trappedError = nullptr;
  return error == 0;
}

bool X11ButtonDown(SDL_Window* window) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  return (PointerOn(display, xwindow).mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
}

bool X11Sync(SDL_Window* window) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  XSync(display, False);
  return true;
}

int X11WithdrawWithFocusOn(SDL_Window* going, SDL_Window* next) {
  ::Display* display;
  ::Display* same = nullptr;
  ::Window xgoing, xnext = 0;
  if (!X11Of(going, &display, &xgoing)) return -1;
  if (next && (!X11Of(next, &same, &xnext) || same != display)) xnext = 0;
  // (no other client's request, a key made by one among them or a window manager's focus, comes
  // between the reading of the focus, the withdrawal and the focus move)
  XGrabServer(display);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  const bool had = focus == xgoing;
  XWithdrawWindow(display, xgoing, DefaultScreen(display));
  if (had && xnext) XSetInputFocus(display, xnext, RevertToParent, CurrentTime);
  XUngrabServer(display);
  XFlush(display);
  return had ? 1 : 0;
}

bool X11ReleaseButtons(SDL_Window* window, uint32_t buttons) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  // (put where the pointer is: the release's place is reported as the server's)
  const Pointer at = PointerOn(display, xwindow);
  // SDL's buttons 1-3 are the X server's.
  for (unsigned button = SDL_BUTTON_LEFT; button <= SDL_BUTTON_RIGHT; ++button) {
    if (!(buttons & SDL_BUTTON(button))) continue;
    XEvent e{};
    e.xbutton.type = ButtonRelease;
    e.xbutton.display = display;
    e.xbutton.window = xwindow;
    e.xbutton.root = DefaultRootWindow(display);
    e.xbutton.x = at.windowX;
    e.xbutton.y = at.windowY;
    e.xbutton.x_root = at.x;
    e.xbutton.y_root = at.y;
    e.xbutton.time = CurrentTime;
    e.xbutton.button = button;
    e.xbutton.same_screen = True;
    XPutBackEvent(display, &e);
  }
  return true;
}

namespace {

// Presses are caught through a connection of their own: SDL lets go of its connection's pointer
// grabs at every change of the keyboard focus (and takes one for a capture), and either, coming
// between a press the root window's grab held and the press's replay, ended the hold without the
// replay: the press reached no window (a click at once after a menu ended by a key, whose focus
// went back to the main window meanwhile, was lost). Another connection's grab is not SDL's to let
// go. A thread of its own hands each press on and lets it go on the moment it comes, however busy
// the screen's thread is.
class PressCatcher {
 public:
  bool Set(bool on, X11PressCaught caught) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!display_) {
      if (!on) return true;
      if (!Open()) return false;
    }
    if (g_catchLost.load()) return false;
    const ::Window root = DefaultRootWindow(display_);
    caught_.store(caught);
    // (Xlib reads what the server has sent at every flush and sync: a press read so is no longer
    // on the connection for the thread to see, which is woken for it after each call)
    if (!on) {
      XUngrabButton(display_, AnyButton, AnyModifier, root);
      XFlush(display_);
      Wake();
      return true;
    }
    // (another client's grab of a button on the root window refuses ours: then no press outside is
    // heard, as before, and nothing is reported)
    int error = 0;
    XSync(display_, False);
    t_trappedError = &error;
    XGrabButton(display_, AnyButton, AnyModifier, root, True, ButtonPressMask | ButtonReleaseMask, GrabModeSync,
                GrabModeAsync, None, None);
    XSync(display_, False);
    t_trappedError = nullptr;
    Wake();
    return error == 0;
  }

  void End() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!display_) return;
      ending_ = true;
      Wake();
    }
    thread_.join();
    std::lock_guard<std::mutex> guard(lock_);
    g_catchDisplay.store(nullptr);
    if (!g_catchLost.load()) XCloseDisplay(display_);
    display_ = nullptr;
    close(wake_[0]);
    close(wake_[1]);
    ending_ = false;
  }

 private:
  // Under lock_.
  bool Open() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      close(wake_[0]);
      close(wake_[1]);
      return false;
    }
    g_catchLost.store(false);
    g_catchDisplay.store(display_);
#ifdef ZELCC_HAVE_X_IO_ERROR_EXIT_HANDLER
    XSetIOErrorExitHandler(display_, OwnConnectionLost, nullptr);
#endif
    thread_ = std::thread([this, fd = ConnectionNumber(display_), wake = wake_[0]] { Run(fd, wake); });
    return true;
  }

  void Wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
  }

  void Run(int fd, int wake) {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      char bytes[64];
      while (read(wake, bytes, sizeof bytes) > 0) {
      }
      for (;;) {
        X11CaughtPress press{};
        bool pressed = false;
        {
          std::lock_guard<std::mutex> guard(lock_);
          if (ending_ || g_catchLost.load()) return;
          // (XPending reads what came meanwhile: the loop ends with nothing read and left untaken)
          while (!pressed && XPending(display_) > 0 && !g_catchLost.load()) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type != ButtonPress) continue;
            press = {e.xbutton.x_root, e.xbutton.y_root, static_cast<int>(e.xbutton.button), e.xbutton.subwindow};
            pressed = true;
          }
          if (g_catchLost.load()) return;
        }
        if (!pressed) break;
        // Handed on while the server still holds the press: the news is the screen's before the
        // press can reach any window, so that the screen judges it among the windows there were
        // when it was made (told of it after the program had the press, closed the menu pressed
        // on and shown the next at its place, the screen took it for a press outside the next).
        if (X11PressCaught caught = caught_.load()) caught(press);
        std::lock_guard<std::mutex> guard(lock_);
        if (g_catchLost.load()) return;
        // The press goes on as if nothing had held it, to the window under it (with its own grab
        // till the release).
        XAllowEvents(display_, ReplayPointer, CurrentTime);
        XFlush(display_);
      }
    }
  }

  std::mutex lock_;  // held for every call on display_
  ::Display* display_ = nullptr;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  bool ending_ = false;
  std::atomic<X11PressCaught> caught_{nullptr};
};

// (never destroyed: its thread may still run when the process ends)
PressCatcher& Catcher() {
  static PressCatcher* catcher = new PressCatcher;
  return *catcher;
}

}  // namespace

bool X11CatchPressesOutside(bool on, X11PressCaught caught) {
  return Catcher().Set(on, caught);
}

void X11EndCatchingPresses() {
  Catcher().End();
}

bool X11PressNews(const SDL_SysWMmsg* message, X11Press* out) {
  if (!message || message->subsystem != SDL_SYSWM_X11) return false;
  const XEvent& e = message->msg.x11.event;
  if (e.type != ButtonPress && e.type != ButtonRelease) return false;
  *out = {e.type == ButtonPress ? 1 : -1, static_cast<int>(e.xbutton.button), e.xbutton.x_root, e.xbutton.y_root,
          e.xbutton.window};
  return true;
}

bool X11WindowPlace(SDL_Window* window, int* x, int* y) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  ::Window child = 0;
  return XTranslateCoordinates(display, xwindow, DefaultRootWindow(display), 0, 0, x, y, &child) != 0;
}

bool X11WindowState(SDL_Window* window, int* iconic, bool* maximized) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, xwindow, &attributes)) return false;
  bool hidden = false;
  *maximized = false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  if (XGetWindowProperty(display, xwindow, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count >= 1)
    hidden = reinterpret_cast<const long*>(data)[0] == IconicState;
  if (data) XFree(data);
  data = nullptr;
  const Atom netState = XInternAtom(display, "_NET_WM_STATE", False),
             hiddenState = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False),
             vertical = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False),
             horizontal = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  int both = 0;
  if (XGetWindowProperty(display, xwindow, netState, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32) {
    const auto* items = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      hidden = hidden || items[i] == hiddenState;
      both |= items[i] == vertical ? 1 : items[i] == horizontal ? 2 : 0;
    }
  }
  if (data) XFree(data);
  *maximized = both == 3;
  const bool viewable = attributes.map_state == IsViewable;
  *iconic = hidden && !viewable ? 1 : !hidden && viewable ? 0 : -1;
  return true;
}

bool X11AskMaximized(SDL_Window* window, bool maximized) {
  // _NET_WM_STATE_ADD or _REMOVE, both maximised states; source: an application
  return AskDesktop(window, "_NET_WM_STATE", [maximized](::Display* display) {
    return std::array<long, 4>{maximized ? 1 : 0,
                               static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                               static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)), 1};
  });
}

bool X11AwaitFrameExtents(SDL_Window* window, int waitMs) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  const auto answered = [&] {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool has = XGetWindowProperty(display, xwindow, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                                        &after, &data) == Success &&
                     data && format == 32 && count == 4;
    if (data) XFree(data);
    return has;
  };
  if (answered()) return true;
  // (a manager that does not name the request would leave it unanswered: nothing is waited for)
  if (!DesktopSupports(display, "_NET_REQUEST_FRAME_EXTENTS")) return false;
  if (!AskDesktop(window, "_NET_REQUEST_FRAME_EXTENTS", [](::Display*) { return std::array<long, 4>{0, 0, 0, 0}; }))
    return false;
  // (each look is a round trip: the manager's answer, made as it reads the request, is there as soon
  // as the manager has run)
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (answered()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool X11AskIconified(SDL_Window* window) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow) || !DesktopRuns(display)) return false;
  XIconifyWindow(display, xwindow, DefaultScreen(display));
  XFlush(display);
  return true;
}

unsigned long X11StateChanged(const SDL_SysWMmsg* message, bool* mapped) {
  *mapped = false;
  if (!message || message->subsystem != SDL_SYSWM_X11) return 0;
  const XEvent& e = message->msg.x11.event;
  *mapped = e.type == MapNotify;
  if (e.type == MapNotify) return e.xmap.window;
  if (e.type == UnmapNotify) return e.xunmap.window;
  if (e.type != PropertyNotify) return 0;
  ::Display* display = e.xproperty.display;
  if (e.xproperty.atom != XInternAtom(display, "_NET_WM_STATE", False) &&
      e.xproperty.atom != XInternAtom(display, "WM_STATE", False))
    return 0;
  return e.xproperty.window;
}

bool X11SetSizeLimits(SDL_Window* window, int minWidth, int minHeight, int maxWidth, int maxHeight) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return false;
  long supplied = 0;
  if (!XGetWMNormalHints(display, xwindow, hints, &supplied)) hints->flags = 0;
  hints->flags &= ~(PMinSize | PMaxSize);
  if (minWidth > 0 || minHeight > 0) {
    hints->flags |= PMinSize;
    hints->min_width = std::max(1, minWidth);
    hints->min_height = std::max(1, minHeight);
  }
  if (maxWidth > 0 && maxHeight > 0) {
    hints->flags |= PMaxSize;
    hints->max_width = std::max(maxWidth, hints->flags & PMinSize ? hints->min_width : 1);
    hints->max_height = std::max(maxHeight, hints->flags & PMinSize ? hints->min_height : 1);
  }
  XSetWMNormalHints(display, xwindow, hints);
  XFree(hints);
  XFlush(display);
  return true;
}

unsigned long X11WindowOf(SDL_Window* window) {
  ::Display* display;
  ::Window xwindow;
  return X11Of(window, &display, &xwindow) ? static_cast<unsigned long>(xwindow) : 0;
}

bool X11MakeDock(SDL_Window* window) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display, xwindow, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
  XFlush(display);
  return true;
}

bool X11SetStrut(SDL_Window* window, int edge, int left, int top, int right, int bottom) {
  ::Display* display;
  ::Window xwindow;
  if (!X11Of(window, &display, &xwindow)) return false;
  Atom strut = XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False);
  if (left >= right || top >= bottom) {
    XDeleteProperty(display, xwindow, strut);
    XFlush(display);
    return true;
  }
  // Struts are measured from the root window's edges: left, right, top, bottom, then the start and
  // end (inclusive) of each along its edge.
  const int screen = DefaultScreen(display);
  const long rootWidth = DisplayWidth(display, screen);
  const long rootHeight = DisplayHeight(display, screen);
  long values[12] = {};
  switch (edge) {
    case 0:
      values[0] = right;
      values[4] = top;
      values[5] = bottom - 1;
      break;
    case 2:
      values[1] = rootWidth - left;
      values[6] = top;
      values[7] = bottom - 1;
      break;
    case 1:
      values[2] = bottom;
      values[8] = left;
      values[9] = right - 1;
      break;
    default:
      values[3] = rootHeight - top;
      values[10] = left;
      values[11] = right - 1;
      break;
  }
  XChangeProperty(display, xwindow, strut, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(values),
                  12);
  XFlush(display);
  return true;
}

}  // namespace platform::wm
