// Placing top-level windows: the window size a wanted container size needs, the windows bound to a
// leader (its followers) moving, showing, hiding and restacking with it, and slides of a window
// from one rectangle to another, also in from and out to the screen's right and bottom edges.
//
// Follower lists live in the leader's window record; each item's key is a follower's container and
// its value an envelope of that container, so a follower that goes away is passed over. A slide
// runs on the calling thread in 10 ms steps, moving either the window itself or a snapshot of it
// painted by a blank dialog that takes the window's place while it is hidden.
#pragma once

#include <platform/controls.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "browser/basecontainer.h"
#include "paint/skin.h"

// Follower operations (ZELWindowMoveFollowers).
inline constexpr DWORD ZELFOLLOW_HIDEWITHPOSITION = 0x1;  // hide them when the position hides the leader
inline constexpr DWORD ZELFOLLOW_SHOWWITHPOSITION = 0x2;  // show them when the position shows the leader
inline constexpr DWORD ZELFOLLOW_MOVE = 0x4;              // move the position followers
inline constexpr DWORD ZELFOLLOW_ZORDER = 0x8;            // walk the z-order followers
inline constexpr DWORD ZELFOLLOW_VISIBILITY = 0x10;       // the leader's visibility to its followers
inline constexpr DWORD ZELFOLLOW_RESTACK = 0x20;          // restack the visible z-order followers
inline constexpr DWORD ZELFOLLOW_SHOWALL = 0x80;
inline constexpr DWORD ZELFOLLOW_HIDEALL = 0x100;
inline constexpr DWORD ZELFOLLOW_ASYNC = 0x200;  // every positioning asynchronous

// Slide flags.
inline constexpr DWORD ZELSLIDE_SHOWOFFSCREEN = 0x1;    // show the hidden window off-screen for its snapshot
inline constexpr DWORD ZELSLIDE_LONGER = 0x4;           // the length rule lengthened by half
inline constexpr DWORD ZELSLIDE_EXACT = 0x8;            // the length is the duration given
inline constexpr DWORD ZELSLIDE_TOPMOST = 0x10;         // "TOPMOST" on the window and the snapshot
inline constexpr DWORD ZELSLIDE_DIRECT = 0x20;          // move the window itself, no snapshot
inline constexpr DWORD ZELSLIDE_HOVERPAUSE = 0x40;      // wait while the cursor rests on the window
inline constexpr DWORD ZELSLIDE_PUMP = 0x80;            // handle messages between steps
inline constexpr DWORD ZELSLIDE_CONTAINERAREA = 0x100;  // the target is a container area
inline constexpr DWORD ZELSLIDE_NOHINTS = 0x80000000;   // no snapshot hints

// The window size that gives the container window's window the given container size: the skin's
// frame margins are added. 1 when the window has a record with a skin (width and height changed),
// else 0 with nothing changed. x and y keep their values.
BOOL ZELWindowSizeFromContainerSize(HWND containerWindow, LONG* x, LONG* y, LONG* width, LONG* height);
// The size of a top-level window whose content (the area its container fills) is to be width x
// height: the asked size grown by the window's skin frame, or by its system frame when it has no
// skin. x and y keep their values. FALSE for a window without a record.
BOOL ZELAdjustWindowToContainerSize(HWND window, LONG* x, LONG* y, LONG* width, LONG* height);

// Moves, shows, hides or restacks the leader's followers by the operation (ZELFOLLOW_*). The
// position is the leader's new place (null: none); z-order followers on the excluded window's
// top-level window are left as they are. 1.
BOOL ZELWindowMoveFollowers(const WINDOWPOS* position, HWND excluded, DWORD operation, const ZELWindowPtr& leader);

// How long a slide from a rectangle of one width to another runs, in ms: the exact duration with
// ZELSLIDE_EXACT, else the change of width (clamped to 175..400), lengthened by half with
// ZELSLIDE_LONGER, never more than the duration; a duration of 0 stands for 1000.
DWORD ZELSlideLength(DWORD duration, DWORD flags, LONG startWidth, LONG targetWidth);
// The rectangle `elapsed` ms into a slide of `length` ms (integer steps from start to target).
RECT ZELSlideStep(const RECT& start, const RECT& target, DWORD elapsed, DWORD length);

// Slides the window to the target (ZELSLIDE_* flags), stacked after insertAfter; with
// ZELSLIDE_CONTAINERAREA the target grows by the skin frame first. 0.
int ZELSlideWindowRect(HWND window, HWND insertAfter, RECT* target, DWORD duration, DWORD flags);
// The animation of a slide: the moving window (the window or its snapshot) goes from start to
// target in 10 ms steps; `window` gives the record and skin whose shape follows the size. 0.
int ZELAnimateWindowRect(HWND moving, HWND window, HWND insertAfter, DWORD duration, DWORD flags, RECT start,
                         RECT target);
// The "BLANK" dialog template: a tool-window popup without items in "Tahoma" 8 points.
const DLGTEMPLATE* ZELBlankDialogTemplate();
// The procedure of the snapshot dialog.
INT_PTR CALLBACK ZELSlideSurfaceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Draws the dialog's "BACKGROUNDBITMAP" at the dialog's size, keeping the right part in view with
// "SSW_OPTIMIZEFORRIGHTLEFT" and the bottom part with "SSW_OPTIMIZEFORBOTTOMTOP".
void PaintSlideSnapshot(HWND dialog, HDC dc);

// In to the bottom-right corner of the primary monitor's work area, from the right (RightLeft) or
// from below (BottomTop); out past the screen's right or bottom edge (a hidden window stays as it
// is). `extra` is added to the slide flags. 1.
BOOL ZELSlideInRightLeft(HWND window, DWORD extra);
BOOL ZELSlideInBottomTop(HWND window, DWORD extra);
BOOL ZELSlideOutRightLeft(HWND window, DWORD extra);
BOOL ZELSlideOutBottomTop(HWND window, DWORD extra);

// Gives the target window the skin's shape for the window's present size (or takes its shape away
// when the skin has none); a "BUTTON::CHECKBOX" target is left alone. 1.
BOOL ZELSkinApplyWindowRegion(HWND window, const ZELSkinPtr& skin, HWND target);
