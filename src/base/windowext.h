// The thin layer through which the rest of the program touches windows. Windows may belong to
// another UI thread of this process, so showing, positioning, hiding and destroying go through the
// cross-thread operations here, which never wait on another thread's message loop; property reads
// go through GetPropExt, which never yields a value of another process's window. Walks up the
// parent and owner chains stop below the desktop. Nothing here keeps state of its own, and every
// operation answers 0 or null for a dead handle without touching it further.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>
#include <platform/windowing.h>

// ---- Properties -------------------------------------------------------------------------------

// GetPropA, but null for a dead window or one of another process (remote windows included).
HANDLE GetPropExt(HWND window, const char* key);
// 1 when the window carries "BUTTON::RADIOBUTTON" (own process), else 0.
BOOL IsRadioButtonWindow(HWND window);

// ---- Cross-thread operations ------------------------------------------------------------------

// SetWindowPos that never activates (SWP_NOACTIVATE always) and never waits on another thread
// (SWP_ASYNCWINDOWPOS for its windows); a "TRANSPARENT" window keeps no old bits (SWP_NOCOPYBITS).
// FALSE for a handle that is not a window, else the result of SetWindowPos.
BOOL SetWindowPosExt(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// ShowWindow with the start state the window was created for: an iconic window is restored
// whatever the command; a plain show (SW_SHOW, SW_SHOWNOACTIVATE, SW_SHOWNA, SW_SHOWDEFAULT) of a
// window carrying "SHOWWINDOW::MAXIMIZED" or "SHOWWINDOW::MINIMIZED" shows it maximised or
// minimised, and both properties go with the first call whatever its command. Another thread's
// window is shown with ShowWindowAsync; on the own thread the window is painted at once.
// 0 for a handle that is not a window, else the show call's result.
BOOL ShowWindowExt(HWND window, int command);
// Hides the window (asynchronously for another thread's window). 0 without hiding for an app bar
// ("ZELAPPBAR") or a handle that is not a window.
BOOL HideWindowExt(HWND window);
// Destroys a window of the own thread at once (the result of DestroyWindow) unless postAlways is
// set; otherwise posts CMSG_DESTROYWND, which the window's own procedure answers by destroying
// itself, and returns 1 at once. 0 for a null or dead handle.
BOOL DestroyWindowExt(HWND window, BOOL postAlways);
// Restores the window's owner when that is iconic. 1 when the window has an owner, else 0.
BOOL RestoreIconicOwner(HWND window);

// ---- Walks ------------------------------------------------------------------------------------

// The parent (GA_PARENT), or null for a top-level window (never the desktop) or a dead handle.
HWND GetParentWindowExt(HWND window);
// The owner (GW_OWNER), or null for an unowned window (never the desktop) or a dead handle.
HWND GetOwnerWindowExt(HWND window);
// Climbs the parents while the window is a child; null for a null or dead handle.
HWND GetTopLevelWindowExt(HWND window);
// From the window up through its parents, the first window of this process that carries
// "ZELBASECONTAINER"; null when none (or when the climb leaves the process).
// A menu's list stands for the window that owns the menu, so that what runs from a menu runs in
// the owner's page.
HWND GetBaseContainerWindow(HWND window);
// The program-wide set of windows that show contacts' presence (a menu's list with a contact's
// item): repainted when a presence or a registration changes. A window is entered once; a window
// that is gone is skipped and dropped.
void ZELAddPresenceWindow(HWND window);
void ZELRemovePresenceWindow(HWND window);
// Invalidates every window of the set (without erasing).
void ZELRedrawPresenceWindows();
// Who answers for a menu's list in GetBaseContainerWindow (the menus fill it at start-up; other
// windows are answered unchanged). Null empties it.
void SetMenuOwnerResolver(HWND (*resolve)(HWND window));

// Control kinds by window class (GetControlKind).
inline constexpr int ZELCONTROL_BROWSER = 0;
inline constexpr int ZELCONTROL_LISTVIEW = 1;
inline constexpr int ZELCONTROL_TREEVIEW = 2;
inline constexpr int ZELCONTROL_LISTBOX = 3;
inline constexpr int ZELCONTROL_TOOLTIP = 4;
inline constexpr int ZELCONTROL_HEADER = 5;
inline constexpr int ZELCONTROL_TAB = 6;
// The kind of a native control by its class name (any case); 0 for the browser's window, any other
// class and a handle that is not a window.
int GetControlKind(HWND window);
// 1 when the window is a dialog (class "#32770").
BOOL IsDialogWindow(HWND window);

// ---- Small utilities --------------------------------------------------------------------------

// CreateWindowExA, then the window's text set once more through SetWindowTextA; the window or null.
HWND CreateWindowExt(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// SetActiveWindow for a visible window; null otherwise.
HWND SetActiveWindowExt(HWND window);
// Gives the window the focus unless it has it or is dead; an edit control gets its text selected.
void SetFocusExt(HWND window);
// InvalidateRect for a live window; FALSE for a dead one.
BOOL InvalidateRectExt(HWND window, const RECT* rect, BOOL erase);
// Invalidates the whole client area without erasing; 0 for a dead window.
BOOL InvalidateWindowExt(HWND window);
// Suspends painting ("PAINT:DISABLED") or resumes it, repainting the whole window with erasing.
// 0 for a dead window, else 1.
BOOL SetPaintDisabled(HWND window, BOOL disabled);
// The window under the mouse cursor.
HWND GetWindowUnderCursor();
// Whether the primary mouse button (the right one when the buttons are swapped) is down.
BOOL IsPrimaryButtonDown();
// The same as of the input message being handled, and that message's screen point: under load a
// press and its release can both be queued before the press is handled, and the live state would
// then already see the button up and the pointer elsewhere.
BOOL IsPrimaryButtonDownAtMessage();
POINT GetMessagePoint();
// 1 when the child of the window at the screen point belongs to another top-level window.
BOOL IsPointOverOtherWindow(int x, int y, HWND window);
// The window's border sizes (GetWindowInfo); 0 for a dead window or a failed call.
int GetWindowBorderHeight(HWND window);
int GetWindowBorderWidth(HWND window);
// A screen rectangle as {x, y, width, height} relative to the window's rectangle; a part left of
// (above) the window is cut off. 0 for a dead window.
BOOL MapRectToWindow(RECT* rect, HWND window);
// Leaves the visible direct children of the window out of the device context's clip region, or
// (the second form) subtracts their rectangles, relative to the window, from the region.
void ExcludeChildWindows(HWND window, HDC dc);
void ExcludeChildWindowsFromRegion(HWND window, HRGN region);
// The first descendant (depth first) whose class and title match without case; an empty or null
// class or title matches any. Null when none.
HWND FindChildWindow(HWND window, const char* className, const char* title);
// Where the system would put a new overlapped window of the window's size; {-1, -1} when the
// probe window cannot be made.
POINT GetDefaultWindowPosition(HWND window);
// The right and bottom edges of the work area of the monitor nearest to the first visible window
// up the window's parent (child windows) or owner chain; the screen size and 0 without a monitor.
BOOL GetMonitorWorkAreaEnd(SIZE* size, HWND window);
// The work area itself of that monitor; the screen's rectangle and 0 without a monitor.
BOOL GetMonitorWorkArea(RECT* area, HWND window);
// Positions the window inside the work area of the monitor under the cursor, cutting its size to
// fit (SetWindowPosExt with the flags).
BOOL PlaceWindowOnCursorMonitor(HWND window, int x, int y, int cx, int cy, UINT flags);
// The ratio of the monitor's display mode width to its rectangle's width (1 when unknown), and the
// four values of a rectangle divided or multiplied by it (each truncated).
double GetMonitorScaleFactor(HWND window);
void ScaleRectDown(RECT* rect, HWND window);
void ScaleRectUp(RECT* rect, HWND window);
// How the child-control painter paints the control: 0x2004 for "BUTTON" (0x2044 for a radio
// button), 4 for other classes, 0x100 more for "STATIC".
DWORD ControlPaintFlags(HWND window);
// Makes the tooltip topmost and adds the window to it as a tool whose text is asked for; returns
// the tooltip.
HWND TooltipAddWindow(HWND window, HWND tooltip);
// Sends CMSG_SETACTIVEIESERVER (0, 1) to a live window.
void SetActiveIEServerNow(HWND window);

// The class procedure of "ZELCC Ctrl Window": 0 to WM_CREATE, the default for the rest.
LRESULT CALLBACK ZELCtrlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Buttons of a top-level window marked "NOACTIVATE" work without activating it. Actions: 0 mouse
// moved (pressed while the primary button is down over the button), 1 button down, 3 button up
// (released and WM_COMMAND posted to the parent). 0 when the top-level window has no such mark
// (and for a move with the button up), else 1.
BOOL PressButtonWithoutActivation(int action, HWND button);
// Releases the mouse capture taken for the window ("HWNDCAPTUREMOUSE", stored plus one); the
// holder it names, or null when there was none.
HWND ReleaseMouseCaptureExt(HWND window);
