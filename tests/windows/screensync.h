// Waiting for the screen's thread. The program's window changes (a map, a raise, an activation, an
// unmap, a window made again as another kind) leave for the X server from that thread some time
// after the calls that made them; on a busy machine a user's click or key (another X client's, as
// xdotool's) could reach the X server before one of them, land where the window is not yet (or
// still is), or be undone by it. A test acts as a user does on what the program asked to show.
#pragma once

#include <platform/display.h>

namespace wintest {

// Returns once the screen's thread has sent the X server what the program asked of it so far: two
// questions answered by that thread in turn (it takes the first with the changes asked before it,
// and sends them all before it takes the second). Nothing to wait for without a screen.
inline void ScreenCaughtUp() {
  ZelccScreenX11Window(nullptr);
  ZelccScreenX11Window(nullptr);
}

}  // namespace wintest
