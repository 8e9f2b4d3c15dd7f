// What the walk does to and asks of the X server, on connections of the test's own, fast enough to
// do after every step: a user's hand through the XTest extension (the server takes it as from its
// own mouse and keyboard, so grabs, focus and a window manager see a real press), and the windows
// of a process listed in a round trip per level of the window tree. Each input call returns once the
// server has done it. Kept apart from the platform's headers: Xlib's names would clash with them.
#pragma once

#include <string>
#include <vector>

#include "desktopx11.h"

namespace desktoptest {

// False when the server has no XTest (or no connection).
bool XInputReady();
void XPointerTo(int x, int y);
void XButton(int button, bool down);
// Presses and lets go of keys by their keysym names, "+" between those held together ("Escape",
// "a", "alt+F4").
bool XKeys(const std::string& keys);

// What XWindowsOf answers (the windows of a process below the root window and a manager's
// frames), asked with the requests of each level of the tree sent together.
std::vector<XProgramWindow> XWindowsOfAtOnce(long pid);

}  // namespace desktoptest
