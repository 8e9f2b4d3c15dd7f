// Centring a window on the work area it is placed against. The cross-thread window operations it
// builds on are in base/windowext.h.
#pragma once

#include <platform/types.h>
#include <platform/windowing.h>

#include "base/windowext.h"

// ZELCenterWindow modes.
inline constexpr DWORD ZELCENTER_KEEPHIDDEN = 0x8;  // a hidden window is not shown
inline constexpr DWORD ZELCENTER_SHRINK = 0x80;     // a window larger than the area is made smaller first

// Centres the window inside the work area it is placed against and shows it unless the mode keeps
// it hidden. 1.
BOOL ZELCenterWindow(HWND window, DWORD mode);
