// The display seam of the window manager: what it tells the back end that shows top-level windows
// on a screen, the state the back end reads back, and the monitors. Not part of the layer's
// interface.
#pragma once

#include <platform/display.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gdi_internal.h"

namespace platform::wm {

// What a top-level window shows on the screen, as the window manager has it now.
struct ScreenState {
  HWND window = nullptr;
  HWND owner = nullptr;
  DWORD threadId = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};    // the window rectangle on the screen
  RECT client{};  // the client area in window coordinates
  RECT restore{};  // where a minimised or maximised window returns to
  std::string title;  // Windows-1252
  std::string className;
  HICON icon = nullptr;  // WM_SETICON's big icon, else the small one, else the class's
  gdi::Rgn region;       // window coordinates; null: none
  DWORD layered = 0;     // LWA_ALPHA | LWA_COLORKEY of SetLayeredWindowAttributes
  BYTE alpha = 255;
  COLORREF colorKey = 0;
  bool perPixel = false;  // UpdateLayeredWindow with ULW_ALPHA gave the surface its alpha
  SIZE minTrack{0, 0};    // WM_GETMINMAXINFO's tracking limits (0: none)
  SIZE maxTrack{0, 0};
  unsigned raise = 0;  // grows whenever the window comes to the top or is activated
  bool foreground = false;  // the foreground window: the screen gives it the keyboard
  bool skipTaskbar = false;  // no taskbar button (ITaskbarList, else WS_EX_TOOLWINDOW)
  bool dock = false;         // registered as an app bar
  UINT dockEdge = 0;         // ABE_*
  RECT dockReserved{};       // the bar's reserved strip (screen coordinates; empty: none yet)
  bool placing = false;      // being moved or sized: its new size may not have its new shape yet
  bool modal = false;        // holds its disabled owner (the newest window it owned when disabled)
};
// False when the window is no top-level window of this process (message-only ones neither).
bool ScreenStateOf(HWND topLevel, ScreenState* out);
// The window's raise count alone (0 for no window).
unsigned RaiseCountOf(HWND topLevel);

// The back end that shows top-level windows. The window manager calls it, from any thread, on every
// change of a top-level window, and with capture, cursor and pointer warps; presents come from the
// surfaces' change listeners. The headless back end does nothing.
class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  virtual bool OnScreen() const { return false; }
  // Created, shown, hidden, placed, restacked, (de)activated, retitled, styled, shaped...
  virtual void WindowChanged(HWND) {}
  virtual void WindowDestroyed(HWND) {}
  virtual void CursorChanged(HCURSOR, bool) {}
  virtual void CaptureChanged(bool) {}
  virtual void WarpPointer(POINT) {}
  virtual void Flash(HWND, bool) {}
  // The desktop's clipboard text (UTF-8); false when there is none or no desktop.
  virtual bool ClipboardText(std::string*) { return false; }
  virtual bool SetClipboardText(const std::string&) { return false; }
  // What the screen shows in the area (BGRA, rows from the top), other programs' windows and the
  // desktop too; false when the screen cannot be read (then only this program's windows are known).
  virtual bool ReadScreen(int, int, int, int, uint32_t*) { return false; }
};
// Chosen once (StartDisplay), at the first top-level window or the first question about the
// screen; headless until then.
DisplayBackend& Display();
void StartDisplay();
// Calls Display().WindowChanged for a top-level window that is no message-only window.
void NoteScreenChange(HWND window);

// Monitors, the primary first; never empty.
struct Monitor {
  RECT rect{};
  RECT work{};
  int bitsPerPixel = 32;
  int frequency = 60;
  std::vector<SIZE> modes;  // what the screen offers (the current one when nothing else is known)
};
// With the work areas less the app bars' strips.
std::vector<Monitor> Monitors();
// As the back end (or ZELCC_DESKTOP) has them, without app bars.
std::vector<Monitor> BaseMonitors();
// The back end's monitors; top-level windows get WM_DISPLAYCHANGE when they differ.
void SetMonitors(std::vector<Monitor> monitors);
RECT VirtualScreen();
// The work area of the monitor nearest to the window (the primary for none).
RECT WorkAreaFor(HWND window);

// Window regions and layers of the window manager (window.cpp).
bool SetRegionOf(HWND window, gdi::Rgn region);  // null: none; false for no window
gdi::Rgn RegionOf(HWND window);                   // a copy, null for none
bool SetLayersOf(HWND window, DWORD flags, BYTE alpha, COLORREF key, bool perPixel);
bool SetIconOf(HWND window, bool big, HICON icon, HICON* old);
HICON IconOf(HWND window, bool big);

// App bars (appbar.cpp). The table's lock is a leaf: these may be called under the window
// manager's lock, and none of them calls out while holding it.
void ApplyAppBars(std::vector<Monitor>* monitors);       // the work areas less the reserved strips
bool AppBarOf(HWND window, UINT* edge, RECT* reserved);  // false for no registered bar
// A top-level window was placed, shown or hidden (full-screen windows); a window went (its bar
// leaves the table). Neither may be called under the window manager's lock.
void AppBarsWindowChanged(HWND window);
void AppBarsWindowGone(HWND window);
// Places maximised top-level windows (app bars aside) again in their monitors' work areas, each on
// its own thread (window.cpp).
void RefitMaximizedWindows();
// The taskbar button of a top-level window: 1 given, -1 taken away, 0 as its style says. False for
// no top-level window of this process (window.cpp).
bool SetTaskbarTabOf(HWND window, int tab);

// Logs a limit of the screen once per process.
void LogDisplayLimit(const char* what);

}  // namespace platform::wm
