// Splash screens: while its page loads, a container's browser host window (control id 2000) can be
// covered with an animation from the skin of the container of its top-level window ("splash.image",
// a strip of frames of "splash.size", played at "splash.frames/s", placed at "splash.position",
// a negative coordinate centring on that axis). The browser's "Shell Embedding" window is hidden
// meanwhile.
//
// The splash runs on a thread of its own, which owns two "STATIC" children of the host: the outer
// window (id 2002, "ZELSPLASH" = 1) covering the host and painting the background, and inside it
// the inner window (id 2003, "TRANSPARENT", "ZELSPLASH" = the motion record) showing the current
// frame. The record is shared by count: the creator's reference and the inner window's. Removal
// stops the animation at frame 0, drops the inner window's reference at once and the creator's
// 5 s later, and destroys the outer window, which ends the splash thread.
#pragma once

#include <platform/gdi.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include "base/imagerecords.h"
#include "browser/basecontainer.h"

inline constexpr int kSplashWindowId = 2002;
inline constexpr int kSplashImageId = 2003;

// The container whose skin a splash over the window uses: the one hosted in the child 2000 of the
// window's top-level window, when it has a skin. Empty otherwise.
ZELContainerPtr ZELFindSkinnedContainer(HWND window);
// Shows the splash over the host window: 1 when its thread was started. 0 without a skinned
// container, for a skin whose frame height or frame rate leaves nothing to play (nothing is
// hidden then), when a splash is there already, or when the skin's image cannot be loaded or
// copied (the host stays marked and the browser hidden until the removal).
BOOL ZELSplashShow(HWND host);
// The splash thread: makes the two windows, attaches and fits them, starts the frame timer and
// runs its message loop until the outer window is destroyed. 0.
unsigned __stdcall thZELSplash(void* record);
// Makes the record's inner window carry the record (one more reference) and counts its frames:
// 1, or 0 for an invalid record, a bitmap that cannot be measured (the creator's reference is
// dropped then) or a property that cannot be set.
BOOL ZELSplashAttach(ZELMOTION* record);
// Places the splash windows over the host: the outer window covering it, the frame at the record's
// position. 1 when a skinned container was found (nothing moves for a host smaller than a frame or
// without an attached splash), else 0.
BOOL ZELSplashFit(HWND host);
// Stops the animation at frame 0 and drops the inner window's reference. 1 for a valid record.
BOOL ZELSplashStop(ZELMOTION* record);
// Removes the splash from the host: the mark, the record (stopped at once, freed 5 s later), the
// outer window (destroyed on its own thread), and shows the browser again. 1.
BOOL ZELSplashRemove(HWND host);
// The clean-up of a destroyed window: a splash's inner window still carrying its record (the host
// went before the splash was removed) stops the animation and lets go of the record.
void ZELSplashWindowDestroyed(HWND window);
// Paints a splash window into the DC: the inner window's current frame at its top-left corner.
// FALSE for a window that carries no splash record.
BOOL ZELSplashPaintFrame(HWND window, HDC dc);
// Shows a skin image reference in a program static (message boxes, image windows): the window is
// marked "TRANSPARENT" and subclassed; a "motion" reference plays its frames on the window (the
// record attached as a splash's inner window is, so the window's end lets it go) and answers the
// frame size, a still picture is kept as "ZELIMAGE::MARSHAL" and answers its size. 0 when no
// picture could be loaded (the out sizes are then left alone).
BOOL ZELStaticSetImage(HWND window, const char* reference, LONG* width, LONG* height);
// Lets container creation (WB_USESPLASH) show splashes.
void ZELInstallSplash();
