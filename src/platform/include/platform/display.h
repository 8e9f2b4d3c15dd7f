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
struct POINTL {
  LONG x;
  LONG y;
};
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

// System parameters: SPI_GETWORKAREA (the primary monitor's work area) and the mouse hover
// rectangle and time; others fail with ERROR_NOT_SUPPORTED.
#define SPI_GETWORKAREA 0x0030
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
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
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
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define ICON_SMALL 0
#define ICON_BIG 1
BOOL IsIconic(HWND window);
BOOL IsZoomed(HWND window);
// Flashes the window's task bar entry until it is activated (invert TRUE) or stops (FALSE); the
// result tells whether the window was active.
BOOL FlashWindow(HWND window, BOOL invert);

// File drops from the desktop arrive as WM_DROPFILES (wParam an HDROP of clipboard.h) at windows
// that accept them (WS_EX_ACCEPTFILES).
#define WM_DROPFILES 0x0233
#define WS_EX_ACCEPTFILES 0x00000010L
void DragAcceptFiles(HWND window, BOOL accept);

namespace platform::wm {

// True when windows are shown on a screen (the SDL back end runs).
bool DisplayOnScreen();

}  // namespace platform::wm
