// App bars (SHAppBarMessage) and the taskbar list object: see shell.h.
//
// The table's lock is a leaf: it is taken under the window manager's lock (the screen state and
// the monitors read it) and nothing is called while it is held. Notifications are posted, so a bar
// that places itself again on ABN_POSCHANGED never runs inside another bar's call.
#include <platform/shell.h>
#include <platform/windowing.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "com_internal.h"
#include "com_object.h"
#include "display_internal.h"
#include "window_internal.h"

namespace platform::wm {

namespace {

struct Bar {
  HWND window = nullptr;
  UINT callback = 0;
  UINT edge = ABE_LEFT;
  RECT reserved{};  // empty until ABM_SETPOS
};

struct Table {
  std::mutex lock;
  std::vector<Bar> bars;      // in the order of registration: earlier bars keep their place
  std::vector<RECT> covered;  // monitors a full-screen window covers (told to their bars)
};

Table& T() {
  static Table* table = new Table;
  return *table;
}

std::atomic<size_t> g_count{0};

std::vector<Bar> Snapshot() {
  std::lock_guard<std::mutex> guard(T().lock);
  return T().bars;
}

// The base monitor (without any bar) that holds most of the rectangle, else the nearest.
RECT MonitorRectOf(const RECT& r, const std::vector<Monitor>& all) {
  size_t best = 0;
  LONG bestArea = -1;
  for (size_t i = 0; i < all.size(); ++i) {
    RECT common;
    const LONG area =
        IntersectRect(&common, &all[i].rect, &r) ? (common.right - common.left) * (common.bottom - common.top) : 0;
    if (area > bestArea) {
      best = i;
      bestArea = area;
    }
  }
  if (bestArea <= 0) {
    MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
    if (GetMonitorInfoA(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info)) return info.rcMonitor;
  }
  return all[best].rect;
}

bool Vertical(UINT edge) {
  return edge == ABE_LEFT || edge == ABE_RIGHT;
}

bool SameMonitor(const RECT& a, const RECT& monitor) {
  RECT common;
  return IntersectRect(&common, &a, &monitor) != FALSE;
}

// Moves the side of `area` at a bar's edge past the bar's strip; `keepOrder` stops it at the
// opposite side (a work area), otherwise the caller sets the opposite side itself (a proposal).
void StepPast(UINT edge, const RECT& strip, RECT* area, bool keepOrder) {
  switch (edge) {
    case ABE_LEFT:
      area->left = std::max(area->left, strip.right);
      if (keepOrder) area->left = std::min(area->left, area->right);
      break;
    case ABE_RIGHT:
      area->right = std::min(area->right, strip.left);
      if (keepOrder) area->right = std::max(area->right, area->left);
      break;
    case ABE_TOP:
      area->top = std::max(area->top, strip.bottom);
      if (keepOrder) area->top = std::min(area->top, area->bottom);
      break;
    default:
      area->bottom = std::min(area->bottom, strip.top);
      if (keepOrder) area->bottom = std::max(area->bottom, area->top);
      break;
  }
}

// Moves the proposed rectangle off the bars registered before `self` on its monitor and into the
// monitor: the outer side steps past bars at the same edge, the ends stop at crossing bars.
void Propose(const std::vector<Bar>& bars, HWND self, UINT edge, RECT* rc) {
  const RECT monitor = MonitorRectOf(*rc, BaseMonitors());
  for (const Bar& other : bars) {
    if (other.window == self) break;
    const RECT& r = other.reserved;
    if (IsRectEmpty(&r) || !SameMonitor(r, monitor)) continue;
    if (other.edge == edge || Vertical(edge) != Vertical(other.edge)) StepPast(other.edge, r, rc, false);
  }
  rc->left = std::max(rc->left, monitor.left);
  rc->top = std::max(rc->top, monitor.top);
  rc->right = std::min(rc->right, monitor.right);
  rc->bottom = std::min(rc->bottom, monitor.bottom);
  if (rc->right < rc->left) rc->right = rc->left;
  if (rc->bottom < rc->top) rc->bottom = rc->top;
}

// A reservation came, changed or went: the other bars place themselves again, maximised windows
// move out of (or into) the strip, and the screen shows the new strut.
void ReservationsChanged(HWND changed, const std::vector<Bar>& others) {
  for (const Bar& bar : others)
    if (bar.window != changed && bar.callback) PostMessageA(bar.window, bar.callback, ABN_POSCHANGED, 0);
  RefitMaximizedWindows();
  NoteScreenChange(changed);
}

bool IsBar(const std::vector<Bar>& bars, HWND window) {
  return std::any_of(bars.begin(), bars.end(), [&](const Bar& b) { return b.window == window; });
}

// Tells the bars of each monitor when one of this process's other windows starts or stops
// covering all of it.
void CheckFullScreen() {
  const std::vector<Bar> bars = Snapshot();
  if (bars.empty()) return;
  std::vector<RECT> monitors;
  for (const Bar& bar : bars) {
    RECT r{};
    if (!IsRectEmpty(&bar.reserved)) {
      r = MonitorRectOf(bar.reserved, BaseMonitors());
    } else if (RECT w; GetWindowRect(bar.window, &w)) {
      r = MonitorRectOf(w, BaseMonitors());
    } else {
      continue;
    }
    if (std::none_of(monitors.begin(), monitors.end(), [&](const RECT& m) { return EqualRect(&m, &r); }))
      monitors.push_back(r);
  }
  std::vector<RECT> covered;
  for (HWND top : LocalTopLevelWindows(false)) {
    if (IsBar(bars, top) || !IsWindowVisible(top)) continue;
    RECT w;
    if (!GetWindowRect(top, &w)) continue;
    for (const RECT& m : monitors) {
      if (w.left <= m.left && w.top <= m.top && w.right >= m.right && w.bottom >= m.bottom &&
          std::none_of(covered.begin(), covered.end(), [&](const RECT& c) { return EqualRect(&c, &m); }))
        covered.push_back(m);
    }
  }
  std::vector<std::pair<RECT, bool>> told;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    for (const RECT& m : monitors) {
      auto& was = T().covered;
      auto at = std::find_if(was.begin(), was.end(), [&](const RECT& c) { return EqualRect(&c, &m); });
      const bool now = std::any_of(covered.begin(), covered.end(), [&](const RECT& c) { return EqualRect(&c, &m); });
      if (now == (at != was.end())) continue;
      if (now) {
        was.push_back(m);
      } else {
        was.erase(at);
      }
      told.emplace_back(m, now);
    }
  }
  for (const auto& [monitor, now] : told) {
    for (const Bar& bar : bars) {
      RECT w{};
      if (!IsRectEmpty(&bar.reserved)) {
        w = bar.reserved;
      } else if (!GetWindowRect(bar.window, &w)) {
        continue;
      }
      if (bar.callback && SameMonitor(w, monitor))
        PostMessageA(bar.window, bar.callback, ABN_FULLSCREENAPP, now ? TRUE : FALSE);
    }
  }
}

void Unsupported(DWORD message) {
  static std::once_flag once[16];
  std::call_once(once[message & 15], [message] {
    std::fprintf(stderr, "zelcc platform: SHAppBarMessage(%u) is not supported\n", static_cast<unsigned>(message));
  });
}

}  // namespace

void ApplyAppBars(std::vector<Monitor>* monitors) {
  if (g_count.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> guard(T().lock);
  for (const Bar& bar : T().bars) {
    const RECT& r = bar.reserved;
    if (IsRectEmpty(&r)) continue;
    for (Monitor& m : *monitors) {
      if (!SameMonitor(r, m.rect)) continue;
      // (max and min, not subtraction: a desktop that already took the strut out changes nothing)
      StepPast(bar.edge, r, &m.work, true);
      break;
    }
  }
}

bool AppBarOf(HWND window, UINT* edge, RECT* reserved) {
  if (g_count.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> guard(T().lock);
  for (const Bar& bar : T().bars) {
    if (bar.window != window) continue;
    *edge = bar.edge;
    *reserved = bar.reserved;
    return true;
  }
  return false;
}

void AppBarsWindowChanged(HWND) {
  if (g_count.load(std::memory_order_acquire) == 0) return;
  CheckFullScreen();
}

void AppBarsWindowGone(HWND window) {
  if (g_count.load(std::memory_order_acquire) == 0) return;
  bool reserved = false;
  std::vector<Bar> others;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    auto& bars = T().bars;
    auto it = std::find_if(bars.begin(), bars.end(), [&](const Bar& b) { return b.window == window; });
    if (it != bars.end()) {
      reserved = !IsRectEmpty(&it->reserved);
      bars.erase(it);
      g_count.store(bars.size(), std::memory_order_release);
      if (bars.empty()) T().covered.clear();
    }
    others = bars;
  }
  if (reserved) ReservationsChanged(window, others);
  CheckFullScreen();
}

}  // namespace platform::wm

using namespace platform::wm;

UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  switch (message) {
    case ABM_NEW: {
      if (!IsLocalWindow(data->hWnd) || GetAncestor(data->hWnd, GA_PARENT) != GetDesktopWindow()) return FALSE;
      {
        std::lock_guard<std::mutex> guard(T().lock);
        auto& bars = T().bars;
        if (std::any_of(bars.begin(), bars.end(), [&](const Bar& b) { return b.window == data->hWnd; })) return FALSE;
        bars.push_back({data->hWnd, data->uCallbackMessage, ABE_LEFT, {}});
        g_count.store(bars.size(), std::memory_order_release);
      }
      NoteScreenChange(data->hWnd);
      return TRUE;
    }
    case ABM_REMOVE: {
      UINT edge;
      RECT reserved;
      const bool wasBar = AppBarOf(data->hWnd, &edge, &reserved);
      AppBarsWindowGone(data->hWnd);
      if (wasBar) NoteScreenChange(data->hWnd);
      return TRUE;
    }
    case ABM_QUERYPOS:
    case ABM_SETPOS: {
      if (data->uEdge > ABE_BOTTOM) return FALSE;
      const std::vector<Bar> bars = Snapshot();
      if (!IsBar(bars, data->hWnd)) return FALSE;
      Propose(bars, data->hWnd, data->uEdge, &data->rc);
      if (message == ABM_QUERYPOS) return TRUE;
      bool changed = false;
      std::vector<Bar> others;
      {
        std::lock_guard<std::mutex> guard(T().lock);
        for (Bar& bar : T().bars) {
          if (bar.window != data->hWnd) continue;
          changed = bar.edge != data->uEdge || !EqualRect(&bar.reserved, &data->rc);
          bar.edge = data->uEdge;
          bar.reserved = data->rc;
        }
        others = T().bars;
      }
      if (changed) ReservationsChanged(data->hWnd, others);
      return TRUE;
    }
    case ABM_GETSTATE:
      return ABS_ALWAYSONTOP;
    case ABM_ACTIVATE:
      return TRUE;
    case ABM_WINDOWPOSCHANGED:
      CheckFullScreen();
      return TRUE;
    default:
      Unsupported(message);
      SetLastError(ERROR_NOT_SUPPORTED);
      return 0;
  }
}

namespace platform {

namespace {

class TaskbarList final : public ITaskbarList, public RefCounted {
 public:
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<ITaskbarList>(this, riid, IID_ITaskbarList, object);
  }
  HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddTab(HWND window) override {
    return wm::SetTaskbarTabOf(window, 1) ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND window) override {
    return wm::SetTaskbarTabOf(window, -1) ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override {
    ComLogUnsupported("ITaskbarList", "ActivateTab", 0);
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override {
    ComLogUnsupported("ITaskbarList", "SetActiveAlt", 0);
    return E_NOTIMPL;
  }
};

}  // namespace

bool CreateTaskbarListObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object, HRESULT* result) {
  if (!(clsid == CLSID_TaskbarList)) return false;
  if (outer) {
    *result = CLASS_E_NOAGGREGATION;
    return true;
  }
  auto* list = new TaskbarList;
  *result = list->QueryInterface(riid, object);
  list->Release();
  return true;
}

}  // namespace platform

BOOL ZelccHasTaskbarButton(HWND window) {
  ScreenState state;
  return ScreenStateOf(window, &state) && !state.skipTaskbar ? TRUE : FALSE;
}
