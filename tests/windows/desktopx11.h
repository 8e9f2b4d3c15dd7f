// What the X server says about the screen, asked through a connection of the test's own (a second
// X client beside the program): window geometry, stacking, properties, pointer grabs. Kept apart
// from the platform's headers: Xlib's names would clash with them.
#pragma once

#include <string>
#include <vector>

namespace desktoptest {

// A window's place and size on the root window (its client window, without a manager's frame).
struct XBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false;
};

// False until a window manager has set _NET_SUPPORTING_WM_CHECK on the root window (with a window
// that exists).
bool XManagerRuns();
// A window manager that has just started may not take windows yet: a small window of the test's own
// (a probe) is mapped (`again`: the probe, unmapped and mapped once more), the manager frames it
// (reparents it) once it does, and the probe is dropped.
unsigned long XMapProbe(unsigned long again = 0);
bool XFramed(unsigned long window);
// A window of the test's own with a title, mapped (its place is the window manager's): a
// reference for what the manager draws in a caption. XDropProbe ends it.
unsigned long XMapTitled(const std::string& title, int width, int height);
void XDropProbe(unsigned long window);
// Removes a stale _NET_SUPPORTING_WM_CHECK of a manager that ended.
void XForgetManager();
bool XGeometry(unsigned long window, XBox* out);
// The managed windows from the bottom to the top (_NET_CLIENT_LIST_STACKING), or, without a
// manager, the root window's mapped children in the same order.
std::vector<unsigned long> XStacking();
// The atoms of an atom-list property by name ("_NET_WM_STATE", "_NET_WM_WINDOW_TYPE").
std::vector<std::string> XAtoms(unsigned long window, const char* property);
// A window or cardinal property's 32-bit items; empty without the property.
std::vector<long> XCardinals(unsigned long window, const char* property);
// The window WM_TRANSIENT_FOR names (0 for none).
unsigned long XTransientFor(unsigned long window);
bool XOverrideRedirect(unsigned long window);
// Asks the window manager to maximise the window, as a user would through the manager
// (_NET_WM_STATE).
void XAskMaximised(unsigned long window);
// The same through the window manager: takes the window out of its maximised state; activates it
// (_NET_ACTIVE_WINDOW, as a task bar does, which brings a minimised window back); minimises it
// (WM_CHANGE_STATE to the iconic state).
void XAskRestored(unsigned long window);
void XAskActive(unsigned long window);
void XAskMinimised(unsigned long window);
// Sets a window's state as a window manager leaves it: WM_STATE (IconicState, NormalState or
// WithdrawnState) and _NET_WM_STATE holding _NET_WM_STATE_HIDDEN or nothing; an iconic window is
// unmapped, as a manager iconifies it.
void XSetManagerState(unsigned long window, long icccmState, bool hidden);
// A window manager's minimise that comes at once after it showed a window: XTakeMaps takes the maps
// asked of the root window's children from then on, as a manager does (false where one runs);
// XMapIconifiedAtOnce then carries out the next map asked of `window` within limitMs and iconifies
// the window at once as XSetManagerState does, in one grab of the server, so that the program reads
// every news of the map with the window iconic again. Other maps and configurations asked
// meanwhile are carried out as asked; the maps are let go after, whether the window's came or not.
bool XTakeMaps();
bool XMapIconifiedAtOnce(unsigned long window, int limitMs);
// The window the X server gives key events to.
unsigned long XInputFocus();
// Gives the keyboard to a window as a window manager does; handled by the server when it returns.
void XSetFocus(unsigned long window);
// The window manager's own window (_NET_SUPPORTING_WM_CHECK); 0 where none runs.
unsigned long XManagerWindow();
// The next press of the left button held as a window manager holds one before it hands it on (a
// synchronous grab of the root window, through a connection of its own): the pointer freezes at
// the press, which reaches no window until XPassPressOn hands it on to the windows below (a
// manager's own grab, or the window under the pointer). XHeldPress waits for the press.
bool XHoldNextPress();
bool XHeldPress(int limitMs);
void XPassPressOn();
// Whether another client can grab the pointer now (XGrabPointer answers GrabSuccess; the grab is
// let go at once).
bool XPointerGrabbable();
// Whether another client can grab the keyboard now (let go at once).
bool XKeyboardGrabbable();
// The windows of a process (_NET_WM_PID) below the root window and the window manager's frames:
// their place, whether they are mapped, their title (_NET_WM_NAME) and kind.
struct XProgramWindow {
  unsigned long id = 0;
  XBox box;
  std::string title;
  bool overrideRedirect = false;
  bool popupMenu = false;  // _NET_WM_WINDOW_TYPE_POPUP_MENU
  bool tooltip = false;    // _NET_WM_WINDOW_TYPE_TOOLTIP
};
std::vector<XProgramWindow> XWindowsOf(long pid);
// The colour the screen shows at a point of the root window (0xRRGGBB; 0xFFFFFFFF when it cannot be
// read).
unsigned long XPixel(int x, int y);
// The places a top-level window had on the root window (its frame's, under a window manager) from
// XWatchPlaces on, as the X server told of each change (ConfigureNotify), however short the stay.
void XWatchPlaces(unsigned long window);
std::vector<XBox> XPlacesSince();
// One row of the root window, width pixels from x 0 (0xRRGGBB each; empty when it cannot be read).
std::vector<unsigned long> XRow(int y, int width);

}  // namespace desktoptest
