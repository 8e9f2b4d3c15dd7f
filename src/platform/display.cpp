// The display seam: choosing the back end, the monitors (the screen's or ZELCC_DESKTOP's), display
// settings, and the window functions whose state the screen shows (regions, layers, states,
// flashing, file drops).
#include <platform/msgbox.h>
#include <platform/text.h>
#include <platform/threads.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "display_internal.h"
#include "surface_internal.h"
#include "window_internal.h"

namespace platform::wm {

// The SDL back end (display_sdl.cpp); null when the screen cannot be opened.
std::unique_ptr<DisplayBackend> StartSdlDisplay();

namespace {

// The base DisplayBackend serves as the headless back end. The object is never deleted, so a
// reference to it stays valid even while statics are torn down at exit.
DisplayBackend& Headless() {
  static DisplayBackend* headless = new DisplayBackend;
  return *headless;
}

// Null until SelectDisplay has finished; Display() answers with the headless back end in the
// meantime. The release store and acquire load pair up so that another thread sees the chosen back
// end fully built.
std::atomic<DisplayBackend*> g_backend{nullptr};

// ZELCC_DISPLAY=headless wins over the rest. Otherwise one non-empty display variable is enough; a
// variable set to an empty string counts as unset.
bool WantsScreen() {
  const char* choice = std::getenv("ZELCC_DISPLAY");
  if (choice && std::strcmp(choice, "headless") == 0) return false;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// The lock guards the list. Two rules hold for it: it is never empty once M() has built it,
// because SetMonitors refuses an empty list, and index 0 is the primary. Callers rely on both when
// they use front().
struct MonitorState {
  std::mutex lock;
  std::vector<Monitor> monitors;
};

// Right and bottom are exclusive: 1280x1024 at (1920, 0) gives {1920, 0, 3200, 1024}. The work
// area starts out equal to the whole monitor, and the monitor's own size is its one mode.
Monitor MakeMonitor(int x, int y, int width, int height) {
  Monitor m;
  m.rect = {x, y, x + width, y + height};
  m.work = m.rect;
  m.modes = {{width, height}};
  return m;
}

// ZELCC_DESKTOP: "WxH", or "WxH+X+Y" entries separated by commas (the first is the primary).
std::vector<Monitor> DesktopFromEnvironment() {
  std::vector<Monitor> out;
  if (const char* text = std::getenv("ZELCC_DESKTOP")) {
    std::string all = text;
    size_t start = 0;
    // The <= lets an empty text or a trailing comma yield an empty entry, which sscanf rejects;
    // substr is still valid when start equals the length.
    while (start <= all.size()) {
      const size_t comma = all.find(',', start);
      const std::string entry = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      int w = 0, h = 0, x = 0, y = 0;
      char sx = '+', sy = '+';
      // "1920x1080" fills 2 fields and "1920x1080+1920+0" fills 6. Counts in between mean a
      // half-written position, and such an entry is dropped without affecting its neighbours.
      const int n = std::sscanf(entry.c_str(), "%dx%d%c%d%c%d", &w, &h, &sx, &x, &sy, &y);
      if ((n == 2 || n == 6) && w > 0 && h > 0) {
        if (n == 6) {
          // The sign was read as a character of its own, so it is applied here: "800x600-800+0"
          // puts the monitor at x = -800, left of the primary.
          if (sx == '-') x = -x;
          if (sy == '-') y = -y;
        } else {
          x = y = 0;
        }
        out.push_back(MakeMonitor(x, y, w, h));
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  // Keeps the list non-empty when the variable is missing or no entry in it is usable.
  if (out.empty()) out.push_back(MakeMonitor(0, 0, 1920, 1080));
  return out;
}

// The environment is read once, on first use; the static's initialisation is thread-safe. Like the
// headless back end, the state is never freed.
MonitorState& M() {
  static MonitorState* state = [] {
    auto* s = new MonitorState;
    s->monitors = DesktopFromEnvironment();
    return s;
  }();
  return *state;
}

// Runs the choice once; threads that arrive meanwhile wait for it. Code reached from
// StartSdlDisplay must not call StartDisplay, BaseMonitors or Monitors, since entering the same
// call_once again would deadlock. A null result leaves the headless back end chosen.
void SelectDisplay() {
  static std::once_flag once;
  std::call_once(once, [] {
    DisplayBackend* chosen = &Headless();
    if (WantsScreen()) {
      if (auto sdl = StartSdlDisplay()) {
        // Ownership passes to g_backend, which never deletes it, so references from Display() stay
        // valid.
        chosen = sdl.release();
        // Someone sees the screen: message boxes show and wait for an answer.
        ZelccSetInteractive(TRUE);
      }
    }
    g_backend.store(chosen, std::memory_order_release);
  });
}

// Added to the monitor's index so that the primary, index 0, does not get a null handle.
constexpr UINT_PTR kMonitorBase = 0x4D4F0000;

HMONITOR MonitorHandle(size_t index) {
  return reinterpret_cast<HMONITOR>(kMonitorBase + index);
}

// Handles are plain numbers checked against the given list: with two monitors, base and base + 1
// pass. A handle kept from a longer list fails once its index is past the end. On failure *index
// is left unwritten.
bool MonitorIndex(HMONITOR monitor, const std::vector<Monitor>& all, size_t* index) {
  const UINT_PTR value = reinterpret_cast<UINT_PTR>(monitor);
  if (value < kMonitorBase || value >= kMonitorBase + all.size()) return false;
  *index = value - kMonitorBase;
  return true;
}

// Squared distance, enough for comparing and zero inside the rectangle. The + 1 follows from the
// exclusive right and bottom: with right = 1920, a point at x = 1920 is already one pixel outside.
LONG Distance(const RECT& r, POINT p) {
  const LONG dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - r.right + 1 : 0;
  const LONG dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - r.bottom + 1 : 0;
  return dx * dx + dy * dy;
}

// Applies the MONITOR_DEFAULTTO... flags once nothing was hit directly. A flag other than the
// primary or nearest one gives null.
HMONITOR Fallback(const std::vector<Monitor>& all, const RECT& r, DWORD flags) {
  if (flags == MONITOR_DEFAULTTOPRIMARY) return MonitorHandle(0);
  if (flags != MONITOR_DEFAULTTONEAREST) return nullptr;
  // The monitor closest to the rectangle's nearest corner or edge.
  size_t best = 0;
  // Negative means no candidate yet, since real distances start at 0.
  LONG bestDistance = -1;
  for (size_t i = 0; i < all.size(); ++i) {
    // The distance is taken from the rectangle's centre.
    const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    const LONG d = Distance(all[i].rect, centre);
    // The strict comparison keeps the lower index on a tie.
    if (bestDistance < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return MonitorHandle(best);
}

// Names count from 1 while indexes count from 0, so the primary is \\.\DISPLAY1.
std::string DeviceName(size_t index) {
  return "\\\\.\\DISPLAY" + std::to_string(index + 1);
}

}  // namespace

// Does not trigger the choice itself. A reference taken before StartDisplay has finished stays on
// the headless back end, so fetch it anew for each use.
DisplayBackend& Display() {
  DisplayBackend* backend = g_backend.load(std::memory_order_acquire);
  return backend ? *backend : Headless();
}

bool DisplayOnScreen() {
  return Display().OnScreen();
}

void StartDisplay() {
  SelectDisplay();
}

// Makes sure the back end is chosen before the list is read, then returns a copy, so callers can
// walk it without holding the lock.
std::vector<Monitor> BaseMonitors() {
  SelectDisplay();
  std::lock_guard<std::mutex> guard(M().lock);
  return M().monitors;
}

// ApplyAppBars works on the copy, so its changes do not reach the stored list.
std::vector<Monitor> Monitors() {
  std::vector<Monitor> all = BaseMonitors();
  ApplyAppBars(&all);
  return all;
}

// Replaces the whole list and tells the local top-level windows when something relevant differs.
// An empty list is ignored, which keeps front() valid elsewhere.
void SetMonitors(std::vector<Monitor> monitors) {
  if (monitors.empty()) return;
  bool changed;
  int bits;
  LPARAM size;
  {
    // The lock ends with this block, before the messages go out: a window procedure handling
    // WM_DISPLAYCHANGE may well ask for the monitors, and the mutex is not recursive.
    std::lock_guard<std::mutex> guard(M().lock);
    // Modes and frequency are not compared, so a change in those alone is stored without a
    // message.
    auto same = [](const Monitor& a, const Monitor& b) {
      return EqualRect(&a.rect, &b.rect) && EqualRect(&a.work, &b.work) && a.bitsPerPixel == b.bitsPerPixel;
    };
    // The sizes must be compared first: std::equal gets no end for the second range and would run
    // past a shorter list.
    changed = monitors.size() != M().monitors.size() ||
              !std::equal(monitors.begin(), monitors.end(), M().monitors.begin(), same);
    M().monitors = std::move(monitors);
    const RECT& primary = M().monitors.front().rect;
    // Width in the low word, height in the high word, as WM_DISPLAYCHANGE expects: 1920x1080
    // becomes 0x04380780.
    size = MAKELONG(primary.right - primary.left, primary.bottom - primary.top);
    bits = M().monitors.front().bitsPerPixel;
  }
  if (!changed) return;
  for (HWND top : LocalTopLevelWindows(false)) SendNotifyMessageA(top, WM_DISPLAYCHANGE, static_cast<WPARAM>(bits), size);
}

// The left and top can be negative: 1920x1080 at the origin with 1280x1024 at x = -1280 gives
// {-1280, 0, 1920, 1080}.
RECT VirtualScreen() {
  const std::vector<Monitor> all = Monitors();
  RECT out = all.front().rect;
  for (const Monitor& m : all) UnionRect(&out, &out, &m.rect);
  return out;
}

RECT WorkAreaFor(HWND window) {
  const std::vector<Monitor> all = Monitors();
  size_t index = 0;
  // MonitorFromWindow takes its own snapshot of the monitors, so its handle may not fit this one
  // if the list changed in between; the primary then stands in.
  if (!MonitorIndex(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), all, &index)) index = 0;
  return all[index].work;
}

// Prints each distinct text once per process, so callers may report a limit from a path that runs
// often.
void LogDisplayLimit(const char* what) {
  static std::mutex lock;
  static std::set<std::string> logged;
  std::lock_guard<std::mutex> guard(lock);
  if (logged.insert(what).second) std::fprintf(stderr, "zelcc platform: %s\n", what);
}

}  // namespace platform::wm

using namespace platform::wm;
namespace gdi = platform::gdi;

void ZelccSetVirtualDesktop(int width, int height) {
  if (width <= 0 || height <= 0) return;
  SetMonitors({MakeMonitor(0, 0, width, height)});
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  const std::vector<Monitor> all = Monitors();
  // PtInRect leaves out the right and bottom edges, so on adjoining monitors a point on the shared
  // edge belongs to one of them.
  for (size_t i = 0; i < all.size(); ++i) {
    if (PtInRect(&all[i].rect, point)) return MonitorHandle(i);
  }
  return Fallback(all, {point.x, point.y, point.x + 1, point.y + 1}, flags);
}

// The monitor sharing the largest area wins, and the lower index wins a tie. A rectangle from x =
// 1820 to 2120 across an edge at 1920 has 100 columns on the left and 200 on the right, so the
// right one is chosen at equal height.
HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::vector<Monitor> all = Monitors();
  size_t best = 0;
  LONG bestArea = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    RECT common;
    if (!IntersectRect(&common, &all[i].rect, rect)) continue;
    const LONG area = (common.right - common.left) * (common.bottom - common.top);
    if (area > bestArea) {
      best = i;
      bestArea = area;
    }
  }
  if (bestArea > 0) return MonitorHandle(best);
  return Fallback(all, *rect, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  RECT r{};
  ScreenState state;
  // A minimized top-level window is judged by its restore rectangle, which tells where it will
  // come back; a child follows its root here.
  if (window && ScreenStateOf(GetAncestor(window, GA_ROOT), &state) && (state.style & WS_MINIMIZE)) {
    r = state.restore;
  } else if (!window || !GetWindowRect(window, &r)) {
    const std::vector<Monitor> all = Monitors();
    // Without a rectangle there is nothing to be nearest to, so that flag turns into the primary.
    // Other flags keep their meaning, including a null result.
    return Fallback(all, all.front().rect, flags == MONITOR_DEFAULTTONEAREST ? MONITOR_DEFAULTTOPRIMARY : flags);
  }
  // An empty rectangle intersects nothing, so a window of zero size is widened to one pixel and
  // can still hit the monitor it lies on.
  if (r.right <= r.left) r.right = r.left + 1;
  if (r.bottom <= r.top) r.bottom = r.top + 1;
  return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info) {
  // cbSize tells which of the two structures the caller passed and must be set beforehand; the
  // device name is written just for the larger one.
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<Monitor> all = Monitors();
  size_t index;
  if (!MonitorIndex(monitor, all, &index)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  info->rcMonitor = all[index].rect;
  info->rcWork = all[index].work;
  info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXA)) {
    auto* ex = static_cast<MONITORINFOEXA*>(info);
    std::snprintf(ex->szDevice, sizeof ex->szDevice, "%s", DeviceName(index).c_str());
  }
  return TRUE;
}

BOOL EnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC callback, LPARAM data) {
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A window DC limits the monitors to what it can draw on, in its own coordinates.
  POINT origin{0, 0};
  RECT area = VirtualScreen();
  if (HWND window = dc ? WindowFromDC(dc) : nullptr) {
    // The origin becomes the screen position of the client area's corner. It converts the DC's box
    // and the clip to screen coordinates here, and the results back below.
    ClientToScreen(window, &origin);
    RECT box;
    if (GetClipBox(dc, &box) == ERROR) return FALSE;
    OffsetRect(&box, origin.x, origin.y);
    area = box;
  }
  if (clip) {
    RECT screenClip = *clip;
    OffsetRect(&screenClip, origin.x, origin.y);
    // Nothing in view is still success: the callback is not run.
    if (!IntersectRect(&area, &area, &screenClip)) return TRUE;
  }
  // The loop walks a snapshot with no lock held, so a callback may itself query or change the
  // monitors.
  const std::vector<Monitor> all = Monitors();
  for (size_t i = 0; i < all.size(); ++i) {
    RECT part;
    if (!IntersectRect(&part, &all[i].rect, &area)) continue;
    OffsetRect(&part, -origin.x, -origin.y);
    // A callback returning FALSE ends the enumeration and becomes the result.
    if (!callback(MonitorHandle(i), dc, &part, data)) return FALSE;
  }
  return TRUE;
}

BOOL EnumDisplaySettingsA(LPCSTR deviceName, DWORD modeNumber, DEVMODEA* mode) {
  if (!mode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<Monitor> all = Monitors();
  size_t index = 0;
  // A null or empty name means the primary; otherwise the name must match one from DeviceName,
  // ignoring case.
  if (deviceName && *deviceName) {
    for (index = 0; index < all.size(); ++index) {
      if (strcasecmp(DeviceName(index).c_str(), deviceName) == 0) break;
    }
    if (index == all.size()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  const Monitor& m = all[index];
  SIZE size{m.rect.right - m.rect.left, m.rect.bottom - m.rect.top};
  // The two special mode numbers keep the size from the monitor's rectangle; others index its mode
  // list, and running past the end is how an enumerating caller learns to stop.
  if (modeNumber != ENUM_CURRENT_SETTINGS && modeNumber != ENUM_REGISTRY_SETTINGS) {
    if (modeNumber >= m.modes.size()) {
      SetLastError(ERROR_NO_MORE_FILES);
      return FALSE;
    }
    size = m.modes[modeNumber];
  }
  // Saved because the memset below wipes it. The memset covers the fixed structure and leaves the
  // driver's extra bytes behind it alone.
  const WORD extra = mode->dmDriverExtra;
  std::memset(mode, 0, sizeof(DEVMODEA));
  std::snprintf(reinterpret_cast<char*>(mode->dmDeviceName), sizeof mode->dmDeviceName, "%s",
                DeviceName(index).c_str());
  mode->dmSpecVersion = 0x0401;
  mode->dmSize = sizeof(DEVMODEA);
  mode->dmDriverExtra = extra;
  mode->dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  mode->dmPosition = {m.rect.left, m.rect.top};
  mode->dmBitsPerPel = static_cast<DWORD>(m.bitsPerPixel);
  mode->dmPelsWidth = static_cast<DWORD>(size.cx);
  mode->dmPelsHeight = static_cast<DWORD>(size.cy);
  mode->dmDisplayFrequency = static_cast<DWORD>(m.frequency);
  return TRUE;
}

// A supported action with a null value breaks out of the switch to the invalid-parameter exit at
// the end.
BOOL SystemParametersInfoA(UINT action, UINT, PVOID value, UINT) {
  switch (action) {
    case SPI_GETWORKAREA:
      if (!value) break;
      *static_cast<RECT*>(value) = Monitors().front().work;
      return TRUE;
    case SPI_GETMOUSEHOVERWIDTH:
    case SPI_GETMOUSEHOVERHEIGHT:
      if (!value) break;
      *static_cast<UINT*>(value) = 4;
      return TRUE;
    case SPI_GETMOUSEHOVERTIME:
      if (!value) break;
      *static_cast<UINT*>(value) = 400;
      return TRUE;
    case SPI_GETWHEELSCROLLLINES:
      if (!value) break;
      *static_cast<UINT*>(value) = 3;
      return TRUE;
    default:
      std::fprintf(stderr, "zelcc platform: SystemParametersInfoA(%u) is not supported\n", action);
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// A null region removes the shape. On success the region handle is deleted, so the caller must not
// use it again; on failure it still belongs to the caller.
int SetWindowRgn(HWND window, HRGN region, BOOL redraw) {
  gdi::Rgn shape;
  if (region) {
    auto r = gdi::Lookup<gdi::RegionObj>(region, gdi::Kind::Region);
    if (!r) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    {
      // The shape is copied under the region's own lock, so another thread cannot change it
      // halfway through.
      std::lock_guard<std::mutex> guard(r->lock);
      shape = gdi::CopyRgn(r->rgn.get());
    }
  }
  if (!SetRegionOf(window, std::move(shape))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The window owns the region now.
  if (region) DeleteObject(region);
  if (redraw) RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  // What was outside the old shape shows now (or what the new one cuts away shows what lies below).
  if (SurfaceFor(window)) NoteWindowGone(window, WindowThread(window));
  NoteScreenChange(window);
  return 1;
}

// Hands the window's shape to the caller's region, replacing its contents. When the window has no
// shape the result is ERROR and the region keeps what it had.
int GetWindowRgn(HWND window, HRGN region) {
  auto r = gdi::Lookup<gdi::RegionObj>(region, gdi::Kind::Region);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return ERROR;
  }
  gdi::Rgn shape = RegionOf(window);
  if (!shape) return ERROR;
  // Must be read before the move below, which leaves shape empty.
  const int kind = gdi::RegionKind(shape.get());
  std::lock_guard<std::mutex> guard(r->lock);
  r->rgn = std::move(shape);
  return kind;
}

BOOL SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags) {
  ScreenState state;
  // The window must already carry WS_EX_LAYERED, and flag bits beyond the two known ones are
  // refused.
  if (!ScreenStateOf(window, &state) || !(state.exStyle & WS_EX_LAYERED) || (flags & ~(LWA_ALPHA | LWA_COLORKEY))) {
    SetLastError(IsWindow(window) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The final false switches off per-pixel alpha, the value UpdateLayeredWindow passes in the same
  // place.
  SetLayersOf(window, flags, alpha, key, false);
  if (SurfaceFor(window)) NoteWindowGone(window, WindowThread(window));
  NoteScreenChange(window);
  return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND window, COLORREF* key, BYTE* alpha, DWORD* flags) {
  ScreenState state;
  // Fails for a window in per-pixel mode, which has no single alpha to report. The three outputs
  // are optional.
  if (!ScreenStateOf(window, &state) || !(state.exStyle & WS_EX_LAYERED) || state.perPixel) {
    SetLastError(IsWindow(window) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (key) *key = state.colorKey;
  if (alpha) *alpha = state.alpha;
  if (flags) *flags = state.layered;
  return TRUE;
}

// Checks the arguments and reads the source pixels before touching the window, so a failure up to
// that point changes nothing. Then it sets the layers, moves or resizes the window and copies the
// picture in.
BOOL UpdateLayeredWindow(HWND window, HDC, POINT* destination, SIZE* size, HDC source, POINT* sourcePoint, COLORREF key,
                         BLENDFUNCTION* blend, DWORD flags) {
  ScreenState state;
  if (!ScreenStateOf(window, &state) || !(state.exStyle & WS_EX_LAYERED) ||
      (flags & ~(ULW_ALPHA | ULW_COLORKEY | ULW_OPAQUE)) || ((flags & ULW_ALPHA) && !blend)) {
    SetLastError(IsWindow(window) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RECT r = state.rect;
  const int width = size ? size->cx : r.right - r.left;
  const int height = size ? size->cy : r.bottom - r.top;
  // A new size needs a picture to go with it; a null size keeps the window's present one.
  if (width < 0 || height < 0 || (size && !source)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Per-pixel alpha comes with AC_SRC_ALPHA; a constant alpha alone is the window's opacity.
  const bool perPixel = (flags & ULW_ALPHA) && (blend->AlphaFormat & AC_SRC_ALPHA);
  const BYTE constant = (flags & ULW_ALPHA) ? blend->SourceConstantAlpha : 255;
  // The constant alpha is the window's opacity just when the pixels carry no alpha of their own.
  // With AC_SRC_ALPHA, LWA_ALPHA stays off and the constant is multiplied into the pixels below,
  // so it is not applied twice.
  const DWORD layers = ((flags & ULW_COLORKEY) ? LWA_COLORKEY : 0) | ((flags & ULW_ALPHA) && !perPixel ? LWA_ALPHA : 0);
  std::vector<uint32_t> pixels;
  if (source) {
    auto dc = gdi::LookupDc(source);
    if (!dc) return FALSE;
    pixels.resize(static_cast<size_t>(width) * height);
    const POINT from = sourcePoint ? *sourcePoint : POINT{0, 0};
    if (!gdi::ReadDcPixels(*dc, from.x, from.y, width, height, pixels.data())) return FALSE;
  }
  SetLayersOf(window, layers, constant, key, perPixel);
  UINT move = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW;
  if (!destination) move |= SWP_NOMOVE;
  if (!size) move |= SWP_NOSIZE;
  SetWindowPos(window, nullptr, destination ? destination->x : 0, destination ? destination->y : 0, width, height, move);
  // Looked up after SetWindowPos, so that the copy sees the surface as the resize left it.
  if (auto surface = SurfaceFor(window); surface && source) {
    // The new picture replaces the window's pixels whole; the window paints nothing itself.
    std::lock_guard<std::mutex> guard(surface->lock);
    surface->Ready();
    const gdi::Pixels& px = surface->px;
    // The surface may differ in size from the picture, so the copy stays within the smaller of the
    // two.
    const int w = std::min(width, px.width), h = std::min(height, px.height);
    for (int y = 0; y < h; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(px.bits + static_cast<size_t>(y) * px.stride);
      // Source rows are packed at width pixels, while surface rows are stride bytes apart.
      const uint32_t* in = pixels.data() + static_cast<size_t>(y) * width;
      for (int x = 0; x < w; ++x) {
        uint32_t p = in[x];
        if (perPixel && constant != 255) {
          uint32_t scaled = 0;
          // All four bytes are scaled, alpha included, as premultiplied colour needs: with a
          // constant of 128, a byte of 200 becomes about 100.
          for (int sh = 0; sh < 32; sh += 8) scaled |= gdi::Mul255((p >> sh) & 0xFF, constant) << sh;
          p = scaled;
        }
        // Without per-pixel alpha the top byte of the source means nothing, so the pixel is made
        // opaque.
        row[x] = perPixel ? p : (p | 0xFF000000u);
      }
    }
    surface->Changed({0, 0, w, h});
  }
  // The picture is complete, so a pending paint request is dropped.
  if (source) ValidateRect(window, nullptr);
  NoteScreenChange(window);
  return TRUE;
}

BOOL IsIconic(HWND window) {
  return (GetWindowLongA(window, GWL_STYLE) & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND window) {
  return (GetWindowLongA(window, GWL_STYLE) & WS_MAXIMIZE) ? TRUE : FALSE;
}

// A child flashes its top-level window. The result tells whether that window was in the
// foreground, read before the back end is asked to flash it.
BOOL FlashWindow(HWND window, BOOL invert) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const HWND root = GetAncestor(window, GA_ROOT);
  const BOOL wasActive = GetForegroundWindow() == root ? TRUE : FALSE;
  Display().Flash(root, invert != FALSE);
  return wasActive;
}

// Changes the one extended style bit and keeps the others.
void DragAcceptFiles(HWND window, BOOL accept) {
  const LONG ex = GetWindowLongA(window, GWL_EXSTYLE);
  if (accept)
    SetWindowLongA(window, GWL_EXSTYLE, ex | WS_EX_ACCEPTFILES);
  else
    SetWindowLongA(window, GWL_EXSTYLE, ex & ~WS_EX_ACCEPTFILES);
}
