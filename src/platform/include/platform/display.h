// Windows on a real screen: monitors and display settings, window regions, layered windows,
// window states, flashing, file drops, and the input layer that the screen and tests feed.
//
// With a display (DISPLAY or WAYLAND_DISPLAY set, and ZELCC_DISPLAY not "headless"), the first
// top-level window (or the first question about the screen) starts an SDL2 back end on a thread of
// its own. Visible top-level windows then are windows on the desktop showing their surfaces: a
// window with WS_CAPTION gets the desktop's frame around its client area, any other is borderless
// and shows its whole surface (skins paint their own frames), cut to its region. What the desktop
// does to them (moves, sizes, states, focus, close) and its mouse, keyboard, clipboard text and
// file drops come back as the platform's messages on the windows' own threads. One surface pixel is
// one screen pixel.
//
// Without a display everything stays headless: monitors come from ZELCC_DESKTOP ("WxH", or several
// "WxH+X+Y" separated by commas, the primary first; 1920x1080 by default) and tests drive windows
// through the same input layer as the screen does (platform::wm::InjectMouse, InjectKey).
//
// Limits: on Wayland without X11 window positions are not honoured; HWND_BOTTOM is not shown on
// the screen; per-pixel alpha shows as a shape (alpha 0 cut out, the rest opaque) and constant alpha
// needs a compositing desktop. Each logs once.
// Stands on SDL2 (the screen), the window manager (windowing.h) and GDI (gdi.h).
#pragma once

#include <platform/gdi.h>
#include <platform/windowing.h>

#include <string>
#include <vector>

// Monitors.
#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002
#define MONITORINFOF_PRIMARY 0x00000001
#define CCHDEVICENAME 32
#define CCHFORMNAME 32
struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
using LPMONITORINFO = MONITORINFO*;
struct MONITORINFOEXA : MONITORINFO {
  CHAR szDevice[CCHDEVICENAME];
};
using LPMONITORINFOEXA = MONITORINFOEXA*;
using MONITORENUMPROC = BOOL(CALLBACK*)(HMONITOR, HDC, LPRECT, LPARAM);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags);
// By the window rectangle; a minimised window by where it would be restored.
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
// cbSize says which record: MONITORINFO or MONITORINFOEXA (szDevice "\\.\DISPLAYn").
BOOL GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info);
// Every monitor that meets the clip rectangle (screen coordinates) and the DC's visible area.
BOOL EnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data);

// Display settings: the current mode of a monitor (device "\\.\DISPLAYn", null for the primary).
#define ENUM_CURRENT_SETTINGS (static_cast<DWORD>(-1))
#define ENUM_REGISTRY_SETTINGS (static_cast<DWORD>(-2))
#define DM_POSITION 0x00000020L
#define DM_BITSPERPEL 0x00040000L
#define DM_PELSWIDTH 0x00080000L
#define DM_PELSHEIGHT 0x00100000L
#define DM_DISPLAYFLAGS 0x00200000L
#define DM_DISPLAYFREQUENCY 0x00400000L
#ifndef ZELCC_POINTL_DEFINED  // also in ole.h
#define ZELCC_POINTL_DEFINED
struct POINTL {
  LONG x;
  LONG y;
};
#endif
struct DEVMODEA {
  BYTE dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  union {
    struct {
      short dmOrientation;
      short dmPaperSize;
      short dmPaperLength;
      short dmPaperWidth;
      short dmScale;
      short dmCopies;
      short dmDefaultSource;
      short dmPrintQuality;
    };
    struct {
      POINTL dmPosition;
      DWORD dmDisplayOrientation;
      DWORD dmDisplayFixedOutput;
    };
  };
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  BYTE dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  union {
    DWORD dmDisplayFlags;
    DWORD dmNup;
  };
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
using LPDEVMODEA = DEVMODEA*;
// ENUM_CURRENT_SETTINGS and ENUM_REGISTRY_SETTINGS give the current mode; 0, 1, ... the modes the
// screen offers (headless: only the current one). FALSE past the last mode or for no such device.
BOOL EnumDisplaySettingsA(LPCSTR deviceName, DWORD modeNumber, DEVMODEA* mode);

// System parameters: SPI_GETWORKAREA (the primary monitor's work area), the mouse hover
// rectangle and time and the lines a wheel notch scrolls (the desktop's default, 3); others fail
// with ERROR_NOT_SUPPORTED.
#define SPI_GETWORKAREA 0x0030
#define SPI_GETWHEELSCROLLLINES 0x0068
#define SPI_GETMOUSEHOVERWIDTH 0x0062
#define SPI_GETMOUSEHOVERHEIGHT 0x0064
#define SPI_GETMOUSEHOVERTIME 0x0066
BOOL SystemParametersInfoA(UINT action, UINT param, PVOID value, UINT winIni);

// Sent (as notifications) to every top-level window when the monitors change: wParam bits per
// pixel, lParam the primary monitor's width and height.
#define WM_DISPLAYCHANGE 0x007E

// Window regions (window coordinates). The window owns the region from then on (the handle is
// gone); it clips painting and hit tests, and on the screen it is the window's shape.
int SetWindowRgn(HWND window, HRGN region, BOOL redraw);
// The region kind copied into `region`, or ERROR when the window has none.
int GetWindowRgn(HWND window, HRGN region);

// Layered windows (WS_EX_LAYERED).
#define LWA_COLORKEY 0x00000001
#define LWA_ALPHA 0x00000002
#define ULW_COLORKEY 0x00000001
#define ULW_ALPHA 0x00000002
#define ULW_OPAQUE 0x00000004
BOOL SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags);
BOOL GetLayeredWindowAttributes(HWND window, COLORREF* key, BYTE* alpha, DWORD* flags);
// Copies `source` (at `sourcePoint`, `size` pixels) into the window's surface and places the
// window at `destination` with that size. With ULW_ALPHA the pixels keep their premultiplied
// alpha (scaled by the blend's constant alpha); ULW_COLORKEY makes `key` transparent.
BOOL UpdateLayeredWindow(HWND window, HDC screen, POINT* destination, SIZE* size, HDC source, POINT* sourcePoint,
                         COLORREF key, BLENDFUNCTION* blend, DWORD flags);


// Window states. Maximising asks the window for its limits (WM_GETMINMAXINFO, defaults from the
// work area of its monitor); restoring returns to the placement before. A minimised window keeps its
// rectangle and gets WM_SIZE with SIZE_MINIMIZED.
#define SW_FORCEMINIMIZE 11
#define WA_CLICKACTIVE 2
struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};
using LPMINMAXINFO = MINMAXINFO*;
// Window icons (WM_SETICON, WM_GETICON): the screen shows the big one, else the small one, else the
// class's.
#define ICON_SMALL 0
#define ICON_BIG 1
// WM_SYSCOMMAND: what DefWindowProc does for them (SC_MOVE and SC_SIZE run the move and size loop
// with the mouse; the low four bits of SC_SIZE name the edge, WMSZ_*).
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_MOUSEMENU 0xF090
#define SC_KEYMENU 0xF100
#define SC_RESTORE 0xF120
BOOL IsIconic(HWND window);
BOOL IsZoomed(HWND window);
// Flashes the window's task bar entry until it is activated (invert TRUE) or stops (FALSE); the
// result tells whether the window was active.
BOOL FlashWindow(HWND window, BOOL invert);

// File drops from the desktop reach a registered drop target of the window or its ancestors as
// DragEnter and Drop with CF_HDROP (ole.h); otherwise they arrive as WM_DROPFILES (wParam an HDROP
// of clipboard.h) at windows that accept them (WS_EX_ACCEPTFILES).
#define WM_DROPFILES 0x0233
#define WS_EX_ACCEPTFILES 0x00000010L
void DragAcceptFiles(HWND window, BOOL accept);

#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))

// Messages and codes of mouse and keyboard input.
#define WM_NCRBUTTONDBLCLK 0x00A6
#define WM_NCMBUTTONDOWN 0x00A7
#define WM_NCMBUTTONUP 0x00A8
#define WM_NCMBUTTONDBLCLK 0x00A9
#define WM_NCXBUTTONDOWN 0x00AB
#define WM_NCXBUTTONUP 0x00AC
#define WM_NCXBUTTONDBLCLK 0x00AD
#define WM_XBUTTONDOWN 0x020B
#define WM_XBUTTONUP 0x020C
#define WM_XBUTTONDBLCLK 0x020D
#define WM_MOUSEHWHEEL 0x020E
#define WM_SIZING 0x0214
#define WM_MOVING 0x0216
#define WM_ENTERSIZEMOVE 0x0231
#define WM_EXITSIZEMOVE 0x0232
#define WM_NCMOUSEHOVER 0x02A0
#define WM_NCMOUSELEAVE 0x02A2
#define XBUTTON1 0x0001
#define XBUTTON2 0x0002
#define MK_XBUTTON1 0x0020
#define MK_XBUTTON2 0x0040
#define WMSZ_LEFT 1
#define WMSZ_RIGHT 2
#define WMSZ_TOP 3
#define WMSZ_TOPLEFT 4
#define WMSZ_TOPRIGHT 5
#define WMSZ_BOTTOM 6
#define WMSZ_BOTTOMLEFT 7
#define WMSZ_BOTTOMRIGHT 8
#define VK_XBUTTON1 0x05
#define VK_XBUTTON2 0x06
#define VK_F24 0x87
#define VK_PACKET 0xE7

BOOL IsWindowUnicode(HWND window);

// ShowCursor counts; the cursor (SetCursor) shows while the count is 0 or more.
int ShowCursor(BOOL show);

// WM_MOUSELEAVE (and WM_NCMOUSELEAVE with TME_NONCLIENT) when the pointer leaves the window, and
// WM_MOUSEHOVER when it rests there for the hover time; each once per request.
#define TME_HOVER 0x00000001
#define TME_LEAVE 0x00000002
#define TME_NONCLIENT 0x00000010
#define TME_QUERY 0x40000000
#define TME_CANCEL 0x80000000
#define HOVER_DEFAULT 0xFFFFFFFF
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
using LPTRACKMOUSEEVENT = TRACKMOUSEEVENT*;
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track);

// When the user last gave input (the screen's or synthesized), in GetTickCount time.
struct LASTINPUTINFO {
  UINT cbSize;
  DWORD dwTime;
};
using PLASTINPUTINFO = LASTINPUTINFO*;
BOOL GetLastInputInfo(PLASTINPUTINFO info);

// Synthesized input goes through the input layer like the screen's (this process's windows only).
#define INPUT_MOUSE 0
#define INPUT_KEYBOARD 1
#define INPUT_HARDWARE 2
#define KEYEVENTF_UNICODE 0x0004
#define KEYEVENTF_SCANCODE 0x0008
#define MOUSEEVENTF_MOVE 0x0001
#define MOUSEEVENTF_LEFTDOWN 0x0002
#define MOUSEEVENTF_LEFTUP 0x0004
#define MOUSEEVENTF_RIGHTDOWN 0x0008
#define MOUSEEVENTF_RIGHTUP 0x0010
#define MOUSEEVENTF_MIDDLEDOWN 0x0020
#define MOUSEEVENTF_MIDDLEUP 0x0040
#define MOUSEEVENTF_XDOWN 0x0080
#define MOUSEEVENTF_XUP 0x0100
#define MOUSEEVENTF_WHEEL 0x0800
#define MOUSEEVENTF_HWHEEL 0x1000
#define MOUSEEVENTF_VIRTUALDESK 0x4000
#define MOUSEEVENTF_ABSOLUTE 0x8000
struct MOUSEINPUT {
  LONG dx;
  LONG dy;
  DWORD mouseData;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};
struct KEYBDINPUT {
  WORD wVk;
  WORD wScan;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};
struct HARDWAREINPUT {
  DWORD uMsg;
  WORD wParamL;
  WORD wParamH;
};
struct INPUT {
  DWORD type;
  union {
    MOUSEINPUT mi;
    KEYBDINPUT ki;
    HARDWAREINPUT hi;
  };
};
using LPINPUT = INPUT*;
// The number of events taken (hardware input is refused).
UINT SendInput(UINT count, LPINPUT inputs, int size);
void mouse_event(DWORD flags, DWORD dx, DWORD dy, DWORD data, ULONG_PTR extraInfo);

// The id of the screen's window that shows a top-level window (its SDL window id), 0 when it is
// not shown on a screen.
DWORD ZelccScreenWindowId(HWND window);
// The X11 window that shows a top-level window, 0 when it is not shown on an X11 screen.
unsigned long ZelccScreenX11Window(HWND window);

namespace platform::wm {

// True when windows are shown on a screen (the SDL back end runs).
bool DisplayOnScreen();

// What the program does when its screen goes away (the X server ends or the connection to it
// breaks): called once, on a thread of its own. The screen's windows are gone then and the
// program cannot go on showing any, so it should end in order. Without one the process is sent
// SIGTERM.
using ScreenLostHandler = void (*)();
void SetScreenLostHandler(ScreenLostHandler handler);

// The input layer. The screen feeds it, and so do keybd_event, mouse_event, SendInput and tests;
// it reaches only this process's windows. Input is queued for the thread of the window it goes to
// (at most 512 records a thread; the oldest moves go first when full) and becomes messages when
// that thread takes them: hit tests, cursor and activation messages on the way.
enum class MouseAction {
  Move,
  LeftDown,
  LeftUp,
  RightDown,
  RightUp,
  MiddleDown,
  MiddleUp,
  X1Down,
  X1Up,
  X2Down,
  X2Up,
  Wheel,
  HWheel,
};
// Mouse input at a screen point: the capture window gets it, else the window under the point.
// `wheel` is the turn of Wheel and HWheel in WHEEL_DELTA units; `time` 0 means now; `over` names
// the top-level window the screen saw the pointer in (null: the z-order decides).
void InjectMouse(POINT point, MouseAction action = MouseAction::Move, int wheel = 0, DWORD time = 0,
                 HWND over = nullptr);
// A key going down or up, for the focus window of the foreground thread (else its active window).
// `text` is what the key typed (TranslateMessage makes the characters from it); null takes the US
// keyboard's character for the key and the key state.
void InjectKey(UINT vk, UINT scan, bool extended, bool down, const std::u16string* text = nullptr, DWORD time = 0);
// Text that comes without a key (an input method's committed text): characters for the focus window.
void InjectText(const std::u16string& text);
// A press of `press`'s button that the screen saw outside every window of the program while the
// popup (a menu, a dropped list) tracks, with its release: they go to the capture window where
// there is one, else to the popup, as to a capture (client coordinates off its client area). The
// release follows at once: the rest of the click belongs to the desktop.
void InjectPressOutside(POINT point, MouseAction press, HWND popup);
// The pointer left the screen's windows for the desktop's.
void InjectPointerLeft();
// Files (host paths) dropped from the desktop on a window at a screen point.
void InjectDrop(HWND window, POINT point, const std::vector<std::string>& files);

}  // namespace platform::wm

