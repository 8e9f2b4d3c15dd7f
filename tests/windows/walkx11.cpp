/*
 * Input goes over one Xlib display and window listing over a separate xcb connection, each opened
 * on first use and guarded by its own mutex. The input calls queue XTest events and then sync. The
 * listing searches the window tree level by level, sorts the matches back into tree order, and
 * then asks for their details in one batch. Its speed rests on sending a whole batch of requests
 * before reading the first reply.
 */
#include "walkx11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace desktoptest {

namespace {

// Held for a whole input call, so another thread's events cannot fall between the presses and
// releases of a key combination.
std::mutex g_lock;

::Display* Connection() {
  // Tried once per process: a failed open stays null, and later calls do not retry.
  static ::Display* display = XOpenDisplay(nullptr);
  return display;
}

// (the names xdotool takes for the modifiers)
KeySym Named(const std::string& name) {
  if (name == "alt") return XK_Alt_L;
  if (name == "ctrl") return XK_Control_L;
  if (name == "shift") return XK_Shift_L;
  if (name == "super") return XK_Super_L;
  return XStringToKeysym(name.c_str());
}

}  // namespace

bool XInputReady() {
  std::lock_guard<std::mutex> guard(g_lock);
  ::Display* d = Connection();
  int event = 0, error = 0, major = 0, minor = 0;
  return d && XTestQueryExtension(d, &event, &error, &major, &minor);
}

void XPointerTo(int x, int y) {
  std::lock_guard<std::mutex> guard(g_lock);
  ::Display* d = Connection();
  if (!d) return;
  // Screen -1 means the screen the pointer is on; x and y are root coordinates, not offsets.
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
}

void XButton(int button, bool down) {
  std::lock_guard<std::mutex> guard(g_lock);
  ::Display* d = Connection();
  if (!d) return;
  XTestFakeButtonEvent(d, static_cast<unsigned>(button), down, CurrentTime);
  XSync(d, False);
}

bool XKeys(const std::string& keys) {
  std::lock_guard<std::mutex> guard(g_lock);
  ::Display* d = Connection();
  if (!d) return false;
  std::vector<KeyCode> codes;
  // The bound is <= so that an empty last name is still looked up and refused. "alt+F4" (size 6)
  // gives "alt" at 0 and "F4" at 4, then stops at 7; "a+" reaches 2 and fails on the empty name.
  for (size_t at = 0; at <= keys.size();) {
    size_t end = keys.find('+', at);
    if (end == std::string::npos) end = keys.size();
    const KeySym sym = Named(keys.substr(at, end - at));
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    // Every name is resolved before the first event is sent, so a bad one leaves no key held down.
    if (!code) return false;
    codes.push_back(code);
    at = end + 1;
  }
  for (KeyCode code : codes) XTestFakeKeyEvent(d, code, True, CurrentTime);
  // Released in reverse order: for "alt+F4", F4 goes up while alt is still down.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
  XSync(d, False);
  return true;
}

namespace {

std::mutex g_listLock;

xcb_connection_t* Lister() {
  static xcb_connection_t* connection = [] {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect reports failure through the connection object, not by returning null, so it is
    // turned into null here for callers to test.
    return xcb_connection_has_error(c) ? nullptr : c;
  }();
  return connection;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// A property's reply (freed by the caller), or null (a window that went answers an error).
xcb_get_property_reply_t* Property(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  return xcb_get_property_reply(c, cookie, nullptr);
}

}  // namespace

std::vector<XProgramWindow> XWindowsOfAtOnce(long pid) {
  std::vector<XProgramWindow> out;
  std::lock_guard<std::mutex> guard(g_listLock);
  xcb_connection_t* c = Lister();
  if (!c) return out;
  // Interned once, since each atom costs a round trip of its own.
  static const xcb_atom_t kPid = Atom(c, "_NET_WM_PID"), kName = Atom(c, "_NET_WM_NAME"),
                          kType = Atom(c, "_NET_WM_WINDOW_TYPE"), kMenu = Atom(c, "_NET_WM_WINDOW_TYPE_POPUP_MENU"),
                          kTip = Atom(c, "_NET_WM_WINDOW_TYPE_TOOLTIP");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // (a manager's frame holds the client window one or two levels down; each window carries its
  // path of child indices, so that the windows found keep the order of a walk down the tree)
  struct Node {
    xcb_window_t window;
    std::vector<int> path;
  };
  std::vector<Node> level, found;
  {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return out;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int k = 0; k < xcb_query_tree_children_length(tree); ++k) level.push_back({children[k], {k}});
    std::free(tree);
  }
  // Covers the root's children and two levels below them; the root itself is not tested.
  for (int depth = 3; depth > 0 && !level.empty(); --depth) {
    std::vector<xcb_get_property_cookie_t> pids;
    std::vector<xcb_query_tree_cookie_t> trees;
    for (const Node& n : level) {
      pids.push_back(xcb_get_property(c, 0, n.window, kPid, XCB_ATOM_CARDINAL, 0, 1));
      // The last level sends no tree requests, so trees is empty there and the loop below must
      // skip it before indexing.
      if (depth > 1) trees.push_back(xcb_query_tree(c, n.window));
    }
    std::vector<Node> next;
    for (size_t i = 0; i < level.size(); ++i) {
      bool ours = false;
      if (xcb_get_property_reply_t* p = Property(c, pids[i])) {
        // An absent property comes back with format 0 and no value, so both are checked before the
        // value is read.
        ours = p->format == 32 && xcb_get_property_value_length(p) >= 4 &&
               *static_cast<const uint32_t*>(xcb_get_property_value(p)) == static_cast<uint32_t>(pid);
        std::free(p);
      }
      if (ours) found.push_back(level[i]);
      if (depth == 1) continue;
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, trees[i], nullptr);
      if (!tree) continue;
      const xcb_window_t* children = xcb_query_tree_children(tree);
      // A match's children are not searched, but its tree reply is still collected and freed.
      for (int k = 0; !ours && k < xcb_query_tree_children_length(tree); ++k) {
        next.push_back({children[k], level[i].path});
        next.back().path.push_back(k);
      }
      std::free(tree);
    }
    level = std::move(next);
  }
  // Levels find shallow windows first. Comparing paths element by element restores tree order:
  // {0,2} sorts before {1}, though {1} was found earlier.
  std::sort(found.begin(), found.end(), [](const Node& a, const Node& b) { return a.path < b.path; });
  std::vector<xcb_get_window_attributes_cookie_t> attributes;
  std::vector<xcb_get_geometry_cookie_t> geometries;
  std::vector<xcb_translate_coordinates_cookie_t> places;
  std::vector<xcb_get_property_cookie_t> names, types;
  for (const Node& n : found) {
    const xcb_window_t w = n.window;
    attributes.push_back(xcb_get_window_attributes(c, w));
    geometries.push_back(xcb_get_geometry(c, w));
    places.push_back(xcb_translate_coordinates(c, w, root, 0, 0));
    // The length counts 32-bit units, so a title is cut at 1024 bytes.
    names.push_back(xcb_get_property(c, 0, w, kName, XCB_GET_PROPERTY_TYPE_ANY, 0, 256));
    types.push_back(xcb_get_property(c, 0, w, kType, XCB_ATOM_ATOM, 0, 64));
  }
  for (size_t i = 0; i < found.size(); ++i) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, attributes[i], nullptr);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, geometries[i], nullptr);
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(c, places[i], nullptr);
    xcb_get_property_reply_t* name = Property(c, names[i]);
    xcb_get_property_reply_t* type = Property(c, types[i]);
    // A window destroyed since the search lacks these replies and is dropped; a missing name or
    // type only leaves those fields unset.
    if (a && g && at) {
      XProgramWindow p;
      p.id = found[i].window;
      // Translating the window's own 0,0 gives its place on the root even inside a frame. Viewable
      // also requires every ancestor to be mapped.
      p.box = {at->dst_x, at->dst_y, g->width, g->height, a->map_state == XCB_MAP_STATE_VIEWABLE};
      if (name && name->format == 8)
        p.title.assign(static_cast<const char*>(xcb_get_property_value(name)),
                       static_cast<size_t>(xcb_get_property_value_length(name)));
      p.overrideRedirect = a->override_redirect;
      if (type && type->format == 32) {
        const xcb_atom_t* kinds = static_cast<const xcb_atom_t*>(xcb_get_property_value(type));
        // The value length is in bytes, four to an atom. A window may list several types, so the
        // flags accumulate.
        for (int k = 0; k < xcb_get_property_value_length(type) / 4; ++k) {
          p.popupMenu |= kinds[k] == kMenu;
          p.tooltip |= kinds[k] == kTip;
        }
      }
      out.push_back(p);
    }
    std::free(a);
    std::free(g);
    std::free(at);
    std::free(name);
    std::free(type);
  }
  return out;
}

}  // namespace desktoptest
