/*
 * Looks at and acts on an X11 desktop for tests: window state, stacking, focus, pixels, grabs, and
 * messages to the window manager. Most calls go through one shared connection, while taking maps,
 * holding a press and watching places have a connection each. One lock covers them all, because
 * they swap Xlib's process-wide error handler. Three groups depend on call order: XTakeMaps before
 * XMapIconifiedAtOnce; XHoldNextPress, then XHeldPress, then XPassPressOn; XWatchPlaces before
 * XPlacesSince.
 */
#include "desktopx11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <mutex>

namespace desktoptest {

namespace {

// One connection for the test's questions (any thread; one at a time).
std::mutex g_lock;

::Display* Connection() {
  // Opened on first use and kept for the life of the process. A failed open is kept too: later
  // calls get the same null, so callers check it.
  static ::Display* display = XOpenDisplay(nullptr);
  return display;
}

// Xlib's default handler ends the process on a protocol error. Returning from this one lets the
// failed call report its failure instead.
int IgnoreErrors(::Display*, XErrorEvent*) {
  return 0;
}

// Reads a list property of 32-bit items, at most 4096 of them. A missing property, another type or
// another format gives an empty list, so callers can't tell these apart.
std::vector<long> Items(::Display* display, ::Window window, const char* name, Atom type) {
  std::vector<long> out;
  Atom property = XInternAtom(display, name, False);
  Atom got = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &got, &format, &count, &after, &data) ==
          Success &&
      data && format == 32) {
    // Xlib hands over format 32 data as an array of long, even where long has 64 bits, so the cast
    // must not be to a 32-bit type.
    const long* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

// Xlib calls whose errors (a window that went) are answered, not fatal.
struct Quiet {
  // Declared first, so the lock is taken before the handler is swapped and released after it is
  // put back. The mutex isn't recursive: a function holding a Quiet must not call another that
  // makes one.
  std::lock_guard<std::mutex> guard{g_lock};
  int (*old)(::Display*, XErrorEvent*) = XSetErrorHandler(IgnoreErrors);
  ~Quiet() {
    // Errors arrive later than the requests that cause them. The sync brings them in while
    // IgnoreErrors is still installed, and also sends out what the function left buffered.
    if (Connection()) XSync(Connection(), False);
    XSetErrorHandler(old);
  }
};

}  // namespace

bool XManagerRuns() {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d) return false;
  const std::vector<long> check = Items(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (check.empty()) return false;
  XWindowAttributes attributes;
  // The property can outlive the manager that set it, so the window it names must still exist as
  // well.
  return XGetWindowAttributes(d, static_cast<::Window>(check.front()), &attributes) != 0;
}

void XForgetManager() {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d) return;
  XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False));
  XSync(d, False);
}

// Zero creates a new 8 by 8 window. A window from an earlier call is unmapped and mapped again,
// which gives a manager a fresh map to handle.
unsigned long XMapProbe(unsigned long again) {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d) return 0;
  ::Window probe = again;
  if (probe) {
    XUnmapWindow(d, probe);
  } else {
    probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 8, 8, 0, 0, 0);
  }
  XMapWindow(d, probe);
  return probe;
}

unsigned long XMapTitled(const std::string& title, int width, int height) {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d) return 0;
  const ::Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                              static_cast<unsigned>(height), 0, 0, 0xFFFFFF);
  XStoreName(d, window, title.c_str());
  // The same title again as UTF-8, with its length in bytes and no terminator; XStoreName sets the
  // older WM_NAME.
  XChangeProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XMapWindow(d, window);
  return window;
}

// A manager that adds a frame reparents the window into it, so a parent other than the root means
// framed. A window that no longer exists counts as unframed.
bool XFramed(unsigned long window) {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d || !window) return false;
  ::Window top = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  const bool known = XQueryTree(d, window, &top, &parent, &children, &count) != 0;
  if (children) XFree(children);
  return known && parent != DefaultRootWindow(d);
}

void XDropProbe(unsigned long window) {
  Quiet quiet;
  ::Display* d = Connection();
  if (d && window) XDestroyWindow(d, window);
}

// Leaves *out untouched when it returns false.
bool XGeometry(unsigned long window, XBox* out) {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d || !window) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window, &a)) return false;
  ::Window child;
  int x = 0, y = 0;
  // The attributes give a position relative to the parent, which may be a frame. Translating the
  // window's own corner (0, 0) gives its place on the root.
  if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return false;
  *out = {x, y, a.width, a.height, a.map_state == IsViewable};
  return true;
}

// Windows from bottom to top: the manager's list if one runs, otherwise the root's viewable
// children.
std::vector<unsigned long> XStacking() {
  std::vector<unsigned long> out;
  // Must come before the Quiet below, since XManagerRuns takes the same lock itself.
  bool managed = XManagerRuns();
  Quiet quiet;
  ::Display* d = Connection();
  if (!d) return out;
  if (managed) {
    for (long w : Items(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW))
      out.push_back(static_cast<unsigned long>(w));
    return out;
  }
  ::Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a;
      // A child may be destroyed between the query and this call; it then fails and the child is
      // left out.
      if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) out.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  return out;
}

std::vector<std::string> XAtoms(unsigned long window, const char* property) {
  std::vector<std::string> out;
  Quiet quiet;
  ::Display* d = Connection();
  if (!d || !window) return out;
  for (long atom : Items(d, window, property, XA_ATOM)) {
    char* name = XGetAtomName(d, static_cast<Atom>(atom));
    if (name) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  return out;
}

// Accepts items of any type, not just cardinals, as long as the format is 32.
std::vector<long> XCardinals(unsigned long window, const char* property) {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d || !window) return {};
  return Items(d, window, property, AnyPropertyType);
}

unsigned long XTransientFor(unsigned long window) {
  Quiet quiet;
  ::Display* d = Connection();
  ::Window owner = 0;
  if (!d || !window || !XGetTransientForHint(d, window, &owner)) return 0;
  return owner;
}

bool XOverrideRedirect(unsigned long window) {
  Quiet quiet;
  ::Display* d = Connection();
  XWindowAttributes a;
  // The order matters: the attributes are filled in only once the call before them has succeeded.
  return d && window && XGetWindowAttributes(d, window, &a) && a.override_redirect;
}

namespace {

// A client message to the root window, as a pager or task bar sends the window manager.
void AskManager(unsigned long window, const char* type, long l0, long l1, long l2, long l3) {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d || !window) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, type, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  // Managers listen on the root window with these two masks, so the event goes there, while its
  // window field names the window meant.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

// Sends both directions in one message, so the manager sees a single change. The inner scope frees
// the lock before AskManager takes it again.
void AskMaximisedState(unsigned long window, long action) {
  long vertical = 0, horizontal = 0;
  {
    Quiet quiet;
    ::Display* d = Connection();
    if (!d) return;
    vertical = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    horizontal = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  }
  // (source 2: from a pager or the user)
  AskManager(window, "_NET_WM_STATE", action, vertical, horizontal, 2);
}

}  // namespace

void XAskMaximised(unsigned long window) {
  AskMaximisedState(window, 1);  // add
}

void XAskRestored(unsigned long window) {
  AskMaximisedState(window, 0);  // remove
}

void XAskActive(unsigned long window) {
  // 2 is again the source, a pager or the user.
  AskManager(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0, 0);
}

void XAskMinimised(unsigned long window) {
  AskManager(window, "WM_CHANGE_STATE", IconicState, 0, 0, 0);
}

namespace {

// Writes the properties a window manager would keep on a window. The caller holds the lock and
// syncs; the connection is a parameter because XMapIconifiedAtOnce uses its own.
void SetManagerState(::Display* d, unsigned long window, long icccmState, bool hidden) {
  const Atom wmState = XInternAtom(d, "WM_STATE", False);
  // WM_STATE holds the state and an icon window; 0 means no icon window.
  long icccm[2] = {icccmState, 0};
  XChangeProperty(d, window, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char*>(icccm), 2);
  Atom hiddenState = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  // Replaces the whole list, so other states such as maximised are dropped. With hidden false the
  // count is 0 and the list is left empty.
  XChangeProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&hiddenState), hidden ? 1 : 0);
  if (icccmState == IconicState) XUnmapWindow(d, window);
}

// The connection that takes the root window's maps (XTakeMaps), and whether the server refused
// a request of it.
::Display* g_maps = nullptr;
// Cleared and read by XTakeMaps under g_lock, set by NoteRefusal in between.
bool g_refused = false;

int NoteRefusal(::Display*, XErrorEvent*) {
  g_refused = true;
  return 0;
}

}  // namespace

void XSetManagerState(unsigned long window, long icccmState, bool hidden) {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d) return;
  SetManagerState(d, window, icccmState, hidden);
  XSync(d, False);
}

// The server allows one client at a time to redirect the root's maps, so this fails while a window
// manager runs. It installs its own handler instead of a Quiet, because here the error is the
// answer.
bool XTakeMaps() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_maps) g_maps = XOpenDisplay(nullptr);
  if (!g_maps) return false;
  g_refused = false;
  int (*old)(::Display*, XErrorEvent*) = XSetErrorHandler(NoteRefusal);
  XSelectInput(g_maps, DefaultRootWindow(g_maps), SubstructureRedirectMask);
  // XSelectInput has no reply. Only after this round trip is it certain that a refusal has reached
  // NoteRefusal.
  XSync(g_maps, False);
  XSetErrorHandler(old);
  if (g_refused) {
    XCloseDisplay(g_maps);
    g_maps = nullptr;
  }
  return g_maps != nullptr;
}

// Plays the manager until the given window asks to be mapped, then maps and iconifies it in one
// go. Needs a successful XTakeMaps first and gives up that connection on the way out, even on a
// timeout, so each use needs a new XTakeMaps.
bool XMapIconifiedAtOnce(unsigned long window, int limitMs) {
  std::lock_guard<std::mutex> guard(g_lock);
  ::Display* d = g_maps;
  if (!d) return false;
  int (*old)(::Display*, XErrorEvent*) = XSetErrorHandler(IgnoreErrors);
  bool done = false;
  for (int waited = 0; !done && waited < limitMs;) {
    if (!XPending(d)) {
      usleep(5000);
      // Only idle sleeps count towards the limit: 20 ms allows four of them, plus whatever time
      // the events take.
      waited += 5;
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    // While redirected, a client's configure or map request does nothing until this connection
    // carries it out, so other windows are served too and don't hang.
    if (e.type == ConfigureRequest) {
      const XConfigureRequestEvent& r = e.xconfigurerequest;
      XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
      XConfigureWindow(d, r.window, static_cast<unsigned>(r.value_mask), &changes);
    } else if (e.type == MapRequest && e.xmaprequest.window != window) {
      XMapWindow(d, e.xmaprequest.window);
    } else if (e.type == MapRequest) {
      // (no other client's request comes between: it reads the window iconic after the map)
      XGrabServer(d);
      XMapWindow(d, window);
      SetManagerState(d, window, IconicState, true);
      XUngrabServer(d);
      done = true;
    }
  }
  // Gives up the redirect, so that later maps take effect directly again.
  XSelectInput(d, DefaultRootWindow(d), NoEventMask);
  XSync(d, False);
  XSetErrorHandler(old);
  XCloseDisplay(d);
  g_maps = nullptr;
  return done;
}

unsigned long XInputFocus() {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d) return 0;
  ::Window focus = 0;
  int revert = 0;
  // Besides a window, the answer can be None (0) or PointerRoot (1).
  XGetInputFocus(d, &focus, &revert);
  return focus;
}

void XSetFocus(unsigned long window) {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d) return;
  // The server refuses focus to a window that isn't viewable. That error is swallowed, so
  // XInputFocus is the way to see whether it worked.
  XSetInputFocus(d, static_cast<::Window>(window), RevertToPointerRoot, CurrentTime);
  XSync(d, False);
}

// Returns what the property says, without checking as XManagerRuns does that the window still
// exists.
unsigned long XManagerWindow() {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d) return 0;
  const std::vector<long> check = Items(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  return check.empty() ? 0 : static_cast<unsigned long>(check.front());
}

namespace {
::Display* g_holder = nullptr;
}  // namespace

// Sets a passive grab on the left button. The synchronous pointer mode freezes the pointer at the
// next press until XPassPressOn lets it go.
bool XHoldNextPress() {
  Quiet quiet;
  if (!g_holder) g_holder = XOpenDisplay(nullptr);
  if (!g_holder) return false;
  XGrabButton(g_holder, Button1, AnyModifier, DefaultRootWindow(g_holder), False, ButtonPressMask | ButtonReleaseMask,
              GrabModeSync, GrabModeAsync, None, None);
  // Quiet syncs only the shared connection, so this one is synced here. True discards queued
  // events, so an old press can't be taken for the new one.
  XSync(g_holder, True);
  return true;
}

// Looks every 5 ms, and at least once: a limit of 20 gives looks at 0, 5, 10, 15 and 20. The lock
// is held all the while, so other threads' calls wait.
bool XHeldPress(int limitMs) {
  Quiet quiet;
  if (!g_holder) return false;
  for (int waited = 0; waited <= limitMs; waited += 5) {
    XEvent e;
    if (XCheckTypedEvent(g_holder, ButtonPress, &e)) return true;
    usleep(5000);
  }
  return false;
}

void XPassPressOn() {
  Quiet quiet;
  if (!g_holder) return;
  // Ends the freeze and has the server process the press again as if this grab weren't there, so
  // it reaches the window beneath.
  XAllowEvents(g_holder, ReplayPointer, CurrentTime);
  // Removes the passive grab, so that later presses aren't held. It wouldn't end a grab already
  // active, which is why the replay comes first.
  XUngrabButton(g_holder, Button1, AnyModifier, DefaultRootWindow(g_holder));
  XSync(g_holder, True);
}

// Finds out by trying: the grab fails while another client holds the pointer, for instance with an
// open menu. A successful one is released at once.
bool XPointerGrabbable() {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d) return false;
  const int answer = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                                  GrabModeAsync, None, None, CurrentTime);
  if (answer == GrabSuccess) XUngrabPointer(d, CurrentTime);
  XSync(d, False);
  return answer == GrabSuccess;
}

bool XKeyboardGrabbable() {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d) return false;
  const int answer = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (answer == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
  XSync(d, False);
  return answer == GrabSuccess;
}

namespace {

// The length is in 32-bit units, so 1024 reads at most 4096 bytes and a longer text is cut.
std::string Utf8Property(::Display* d, ::Window w, const char* name) {
  Atom property = XInternAtom(d, name, False), type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 8)
    out.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return out;
}

// Walks the tree depth first and adds windows whose _NET_WM_PID matches. The caller holds the
// lock.
void Collect(::Display* d, ::Window w, long pid, int depth, std::vector<XProgramWindow>* out) {
  const std::vector<long> owner = Items(d, w, "_NET_WM_PID", XA_CARDINAL);
  if (!owner.empty() && owner.front() == pid) {
    XWindowAttributes a;
    ::Window child;
    int x = 0, y = 0;
    if (XGetWindowAttributes(d, w, &a) && XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
      XProgramWindow p;
      p.id = w;
      p.box = {x, y, a.width, a.height, a.map_state == IsViewable};
      p.title = Utf8Property(d, w, "_NET_WM_NAME");
      p.overrideRedirect = a.override_redirect;
      const Atom menu = XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
      const Atom tip = XInternAtom(d, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
      for (long type : Items(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
        p.popupMenu |= static_cast<Atom>(type) == menu;
        p.tooltip |= static_cast<Atom>(type) == tip;
      }
      out->push_back(p);
    }
    // Stops at a match, so the program's child windows inside it aren't listed separately.
    return;
  }
  // Starting from 3 at the root, windows three levels down are still checked, but not their
  // children.
  if (depth == 0) return;
  ::Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) Collect(d, children[i], pid, depth - 1, out);
  }
  if (children) XFree(children);
}

}  // namespace

std::vector<XProgramWindow> XWindowsOf(long pid) {
  std::vector<XProgramWindow> out;
  Quiet quiet;
  ::Display* d = Connection();
  if (!d) return out;
  // (a manager's frame holds the client window one or two levels down)
  Collect(d, DefaultRootWindow(d), pid, 3, &out);
  return out;
}

// 0xFFFFFFFF marks failure, such as a point off the screen. It can't be mistaken for a colour,
// since real pixels are cut to 24 bits.
unsigned long XPixel(int x, int y) {
  Quiet quiet;
  ::Display* d = Connection();
  if (!d) return 0xFFFFFFFF;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xFFFFFFFF;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

// Fetches the row as one image, so its pixels belong to the same moment and cost one round trip.
// Empty on failure.
std::vector<unsigned long> XRow(int y, int width) {
  Quiet quiet;
  std::vector<unsigned long> row;
  ::Display* d = Connection();
  if (!d) return row;
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, y, static_cast<unsigned>(width), 1, AllPlanes, ZPixmap);
  if (!image) return row;
  row.resize(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) row[static_cast<size_t>(x)] = XGetPixel(image, x, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return row;
}

namespace {

// (a connection of its own: its queue holds the server's news of the watched window only)
::Display* g_watch = nullptr;
::Window g_watched = 0;

}  // namespace

// Starts a watch on the window's outermost ancestor below the root, because that is what moves
// when a manager has framed it.
void XWatchPlaces(unsigned long window) {
  Quiet quiet;
  if (!g_watch) g_watch = XOpenDisplay(nullptr);
  if (!g_watch || !window) return;
  const ::Window root = DefaultRootWindow(g_watch);
  // The root window's child that holds the window: a manager's frame, or the window itself.
  ::Window top = window;
  for (;;) {
    ::Window r = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    const bool known = XQueryTree(g_watch, top, &r, &parent, &children, &count) != 0;
    if (children) XFree(children);
    // Ends at the root's child, on a failed query, or when there is no parent, as for the root
    // itself.
    if (!known || parent == root || !parent) break;
    top = parent;
  }
  g_watched = top;
  // Selecting on the root reports changes to all of its children, so XPlacesSince has to pick out
  // g_watched.
  XSelectInput(g_watch, root, SubstructureNotifyMask);
  // Discards events queued so far, so the record begins here.
  XSync(g_watch, True);
}

// Returns the places in the order they happened and empties the queue, so the next call gives only
// newer ones. For a framed window, they are the frame's place and size.
std::vector<XBox> XPlacesSince() {
  std::vector<XBox> out;
  Quiet quiet;
  if (!g_watch) return out;
  // Waits until events for everything done so far have arrived, and keeps them in the queue.
  XSync(g_watch, False);
  while (XPending(g_watch)) {
    XEvent e;
    XNextEvent(g_watch, &e);
    if (e.type == ConfigureNotify && e.xconfigure.window == g_watched)
      out.push_back({e.xconfigure.x, e.xconfigure.y, e.xconfigure.width, e.xconfigure.height, true});
  }
  return out;
}

}  // namespace desktoptest
