// Xlib calls of the SDL back end (display_x11.cpp). Each answers false when the window is not shown
// by an X11 desktop.
#pragma once

#include <cstdint>
#include <vector>

struct SDL_Window;
struct SDL_SysWMmsg;

namespace platform::wm {

// Whether a window manager runs on the X server named by DISPLAY (asked through a connection of
// its own, so any thread may ask); false when it cannot be reached.
bool X11ScreenHasDesktop();
// Whether a window manager runs on the window's X11 screen (_NET_SUPPORTING_WM_CHECK).
bool X11DesktopRuns(SDL_Window* window);
// The desktop's kind of window, told before the window maps.
enum class X11Kind { Normal, Utility, PopupMenu, Tooltip };
// Sets _NET_WM_WINDOW_TYPE and takes the window out of the window group that SDL puts every window
// of the program in: a desktop keeps a group's utility windows above all its other windows. An
// undecorated window also asks for no frame (_MOTIF_WM_HINTS).
bool X11SetKind(SDL_Window* window, X11Kind kind, bool undecorated);
// WM_TRANSIENT_FOR: the window belongs to `owner` (null: to none).
bool X11SetTransientFor(SDL_Window* window, SDL_Window* owner);
// What the desktop's frame of the window offers its user (_MOTIF_WM_HINTS' functions): moving
// always; sizing, minimising, maximising and closing only where the window's styles have them.
bool X11SetFrameFunctions(SDL_Window* window, bool size, bool minimize, bool maximize, bool close);
// _NET_WM_STATE_MODAL: the window holds the window it is transient for until it goes. Told to the
// window manager while the window is mapped, else written on the window.
bool X11SetModal(SDL_Window* window, bool modal);
// Asks the window manager to activate the window (_NET_ACTIVE_WINDOW) as for the user's own
// request: the program activates a window when its user acted in one of its pages. False without a
// window manager.
bool X11AskActivation(SDL_Window* window);
// Before the window is mapped: a window shown quietly asks a window manager not to give it the
// focus (_NET_WM_USER_TIME 0: a follower shown again with its leader took the keyboard from it).
bool X11MapsQuietly(SDL_Window* window, bool quiet);
// Puts the window on top of its siblings (a window manager keeps it within its layer), and no more:
// SDL's raise also asks the window manager to activate the window, which gave a follower raised
// with its leader the keyboard.
bool X11Raise(SDL_Window* window);
// Takes `going` off the screen and, where the server has the keyboard focus on it then, gives
// `next` (if not null) the focus at once, as one step of the server's: keys typed meanwhile go to
// `next`, not to no window (nor, under a window manager, to the window under the pointer), and a
// manager sees the window go before the focus move. The server's focus is read inside that step:
// SDL's news of the focus may be late (a window manager that moved the focus away and back, its
// return not read yet), and a focus elsewhere (another program's) is left alone.
// Returns 1 when the server had the focus on `going`, 0 when not, -1 when the screen is no X11
// one (nothing done).
int X11WithdrawWithFocusOn(SDL_Window* going, SDL_Window* next);
// The X window the server gives the keys to now, asked through the window's connection: 0 when it
// gives them to no window (None, PointerRoot or the root window: the window that had the focus
// went; or the window manager's own window, where a manager keeps the keys it gives to no window).
// False when the screen is no X11 one.
bool X11InputFocus(SDL_Window* window, unsigned long* focus);
// Gives the keys back to `other`, a window of another client's that had them before SDL gave them
// to `window` (its show), and waits until the server has handled it. A window that went meanwhile
// takes nothing, and no error is reported.
bool X11FocusBack(SDL_Window* window, unsigned long other);
// Whether a button is down on the X server now (asked through the window's connection): a press a
// window manager holds (a synchronous grab, which it hands on once it has focused the pressed
// window) has not reached the program yet. False too when the screen is no X11 one.
bool X11ButtonDown(SDL_Window* window);
// Waits until the server has handled every request sent before: the events it made meanwhile have
// reached the program.
bool X11Sync(SDL_Window* window);
// WM_NORMAL_HINTS' size limits (0: none), the rest of the hints kept: the desktop sizes, maximises
// and restores the window within them.
bool X11SetSizeLimits(SDL_Window* window, int minWidth, int minHeight, int maxWidth, int maxHeight);
// The window becomes a dock (_NET_WM_WINDOW_TYPE_DOCK); desktops read this before the window maps.
bool X11MakeDock(SDL_Window* window);
// The X11 window of the screen's window; 0 when it is none.
unsigned long X11WindowOf(SDL_Window* window);
// _NET_WM_STRUT_PARTIAL for a bar at `edge` (0 left, 1 top, 2 right, 3 bottom) reserving the screen
// rectangle; an empty rectangle removes the property.
bool X11SetStrut(SDL_Window* window, int edge, int left, int top, int right, int bottom);
// Iconifies the window (or brings it back) as a desktop would where none runs: unmapped, with
// _NET_WM_STATE_HIDDEN and WM_STATE Iconic. False when a desktop manages the windows (it does this
// itself when asked) or the screen is no X11 one.
bool X11IconifyWithoutDesktop(SDL_Window* window, bool iconic);
// Sets the window's bounding shape (the input follows it) to rectangles: x, y, width, height each,
// in window coordinates, sorted by y, then x, in rows of one height (YXBanded).
bool X11SetShape(SDL_Window* window, const std::vector<int>& rectangles);
// Sizes the window by a request of the program's own, its place kept. SDL moves a shaped window off
// the screen to size it, and back only once its shape is set again.
bool X11SetSize(SDL_Window* window, int width, int height);
// Puts releases of the buttons `buttons` (SDL's button masks: left, middle, right) at the head of
// the program's X event queue, for the window, as if the X server had sent them. SDL keeps its own
// record of the buttons held and drops a press of a button it holds: a release the server gave to
// no window of the program (the window under the press was hidden or destroyed before it) never
// reaches that record, and the next press would be lost.
bool X11ReleaseButtons(SDL_Window* window, uint32_t buttons);
// While a popup of the program tracks on a server without a window manager: every press of a
// button, wherever it is, comes to the program first as a press on the root window (a passive grab
// there, through a connection of its own, the pointer held until the press goes on), where a press
// outside the program's windows would otherwise reach no window of it. Each such press goes on at
// once, as if nothing had held it, to the window under it, whoever's it is (the program's own
// windows take it as ever), and is then handed to `caught` on a thread of the catcher's own: its
// place on the root window, its X button (1 left, 2 middle, 3 right, 4-7 the wheel, 8 and 9 the
// side buttons) and the root window's child under it. `on` false takes the grab away (a press it
// held still goes on). False when the server refused it (another client grabs a button there) or
// cannot be reached.
struct X11CaughtPress {
  int x = 0, y = 0;
  int button = 0;
  unsigned long under = 0;
};
using X11PressCaught = void (*)(const X11CaughtPress& press);
bool X11CatchPressesOutside(bool on, X11PressCaught caught);
// Ends the catcher's thread and connection (the screen's thread ends).
void X11EndCatchingPresses();
// What an X event of a button (SDL's copy of it) said: a press (+1) or a release (-1) of the X
// button `button`, and where on the root window. SDL's events of a button carry SDL's last record
// of the pointer in a window, which may be of another window or of before a move (a press straight
// after the pointer came over a window that had just been placed): the server's place is the one
// to report.
struct X11Press {
  int change = 0;
  int button = 0;
  int x = 0, y = 0;
  unsigned long window = 0;  // the X window the server gave it to
};
bool X11PressNews(const SDL_SysWMmsg* message, X11Press* out);
// Where the X server has the window's top-left corner on the root window, now. SDL works a
// window's place out of the desktop's notices, and reported doubled places under a window manager
// that had the window framed (the notice's place taken as one inside the window).
bool X11WindowPlace(SDL_Window* window, int* x, int* y);
// The window's state on the X server now: `iconic` 1 when it is iconified (WM_STATE Iconic or
// _NET_WM_STATE_HIDDEN, and not viewable), 0 when it is shown (neither, and viewable), -1 between
// the two (a desktop changing it); `maximized` when _NET_WM_STATE has both maximised states. SDL's
// window news follow flags of its own that each news changes, and may say a state the server no
// longer (or never) had. False when the screen is no X11 one.
bool X11WindowState(SDL_Window* window, int* iconic, bool* maximized);
// Asks the window manager to maximise the window or to take its maximised state away
// (_NET_WM_STATE), and to iconify it (WM_CHANGE_STATE). False where no window manager runs or the
// screen is no X11 one.
bool X11AskMaximized(SDL_Window* window, bool maximized);
bool X11AskIconified(SDL_Window* window);
// Before the window maps: asks the window manager for the frame it will put around the window
// (_NET_REQUEST_FRAME_EXTENTS, which it answers by setting _NET_FRAME_EXTENTS on the window) and
// waits up to `waitMs` for the answer, where the manager names the request among what it supports
// (_NET_SUPPORTED). Once SDL has read the answer (its next round of events) it places the window by
// its client area: the manager puts its frame, not the client, where it is asked. False where no
// window manager runs, it does not name the request, or it did not answer in time.
bool X11AwaitFrameExtents(SDL_Window* window, int waitMs);
// The X11 window whose state (WM_STATE, _NET_WM_STATE) or mapping the event changed; 0 for any
// other event. `mapped` says whether the event is the news of a map (the server showed the window
// then).
unsigned long X11StateChanged(const SDL_SysWMmsg* message, bool* mapped);
// Replaces Xlib's default handler of protocol errors, which ends the process: a request naming a
// window the program destroyed a moment before is answered with an error long after the call
// returned, and must not take the program down. Errors are written to standard error instead.
void X11KeepRunningOnProtocolErrors();
// Replaces Xlib's handler of a lost connection, which calls exit() on whichever thread meets it
// while others still run. The loss is said once on standard error and `gone` runs, once; the
// thread that met it (the screen's) then never returns into Xlib. The connection of X11ReadScreen
// only fails its read.
void X11HandleLostConnection(void (*gone)());
// Runs `call` (SDL's wake-up of the screen's thread, which writes to an X connection) on a thread
// other than the screen's; false when the connection was lost under it: the call is abandoned
// where it stood, and the caller must not call SDL again.
bool X11GuardedCall(void (*call)(void*), void* data);
// What the X server's root window shows in the screen area (every program's windows and the
// desktop), as BGRA values with alpha 255, rows from the top; pixels off the root window are left
// as they were. Read through a connection of its own, so any thread may ask. False when the server
// named by DISPLAY cannot be reached or the area not read.
bool X11ReadScreen(int x, int y, int width, int height, uint32_t* out);

}  // namespace platform::wm
