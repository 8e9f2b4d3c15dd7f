// Window classes, windows and their tree, window words, text, placement, focus, properties,
// surfaces and update regions.
#include <platform/system.h>
#include <platform/text.h>
#include <platform/textkit.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ctl_internal.h"
#include "display_internal.h"
#include "surface_internal.h"
#include "window_internal.h"

namespace gdi = platform::gdi;

namespace platform::wm {

namespace {

struct WindowClass {
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int classExtra = 0;
  int windowExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  HICON smallIcon = nullptr;
  bool unicode = false;
  int windows = 0;
};

struct Window {
  HWND handle = nullptr;
  DWORD threadId = 0;
  std::shared_ptr<WindowClass> windowClass;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // for child windows
  HWND owner = nullptr;   // for top-level windows
  bool messageOnly = false;
  RECT rect{};                     // relative to the parent's client area (the screen for top-level windows)
  RECT client{};                   // the client area within the window rectangle (window coordinates)
  RECT insets{};                   // the frame's width on each side
  bool frameDue = false;           // WM_NCPAINT owed
  HWND lastFocus = nullptr;        // top-level windows: the focus when the window lost the activation
  HWND lastActivePopup = nullptr;  // top-level windows: the window it owns that was active last
  HWND heldBy = nullptr;           // disabled top-level windows: the window that holds it (its modal window)
  unsigned serial = 0;             // the order of creation
  std::string text;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  std::vector<BYTE> extra;
  std::vector<std::pair<std::string, HANDLE>> props;
  std::vector<HWND> children;  // z-order, top first
  bool destroying = false;
  std::shared_ptr<Surface> surface;  // top-level windows
  gdi::Rgn update;                   // client coordinates
  bool erase = false;
  bool internalPaint = false;
  // What the screen shows of top-level windows (display.h).
  gdi::Rgn region;  // SetWindowRgn, window coordinates; null: none
  DWORD layers = 0;
  BYTE alpha = 255;
  COLORREF colorKey = 0;
  bool perPixel = false;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  RECT restore{};  // the normal placement while minimised or maximised
  SIZE minTrack{0, 0};
  SIZE maxTrack{0, 0};
  bool restoreMaximized = false;  // a minimised window that was maximised
  bool hiddenWithOwner = false;   // hidden because a window up its owner chain was minimised
  unsigned raise = 0;
  unsigned activated = 0;  // when it was last made active (0: never)
  int taskbarTab = 0;      // ITaskbarList: 1 added, -1 deleted, 0 as the style says
  int placing = 0;         // SetWindowPos calls under way (their WM_SIZE may still set the shape)
};

struct ThreadInput {
  HWND focus = nullptr;
  HWND active = nullptr;
};

struct State {
  std::recursive_mutex lock;
  std::unordered_map<UINT_PTR, std::shared_ptr<Window>> windows;
  std::vector<HWND> topLevel;  // z-order, top first
  std::vector<std::shared_ptr<WindowClass>> classes;
  ATOM nextAtom = 0xC100;
  std::unordered_map<DWORD, ThreadInput> input;
  // Threads attached to another thread's input state (AttachThreadInput): thread -> the thread
  // whose focus and active window it shares.
  std::unordered_map<DWORD, DWORD> attached;
  HWND capture = nullptr;
  HWND foreground = nullptr;
  unsigned raises = 0;
  unsigned activations = 0;
  unsigned serials = 0;
};

State& S() {
  static State* state = new State;
  return *state;
}

using Guard = std::lock_guard<std::recursive_mutex>;

// The thread whose input state a thread uses: its own unless attached (under the lock).
DWORD InputOf(DWORD thread) {
  for (int hops = 0; hops < 64; ++hops) {
    auto it = S().attached.find(thread);
    if (it == S().attached.end()) break;
    thread = it->second;
  }
  return thread;
}

constexpr UINT_PTR kDesktopValue = 0x10010;

std::shared_ptr<Window> Get(HWND window) {
  auto& s = S();
  auto it = s.windows.find(reinterpret_cast<UINT_PTR>(window));
  return it == s.windows.end() ? nullptr : it->second;
}

// The same without taking a reference: only while the caller holds the lock.
Window* PeekWindow(HWND window) {
  auto& s = S();
  auto it = s.windows.find(reinterpret_cast<UINT_PTR>(window));
  return it == s.windows.end() ? nullptr : it->second.get();
}

// Looks the window up and sets ERROR_INVALID_WINDOW_HANDLE when it is not one of ours.
std::shared_ptr<Window> Lookup(HWND window) {
  Guard guard(S().lock);
  auto found = Get(window);
  if (!found) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return found;
}

std::string AtomName(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
  return name;
}

std::shared_ptr<WindowClass> FindRegistered(LPCSTR name) {
  auto& s = S();
  for (auto& c : s.classes) {
    if (IS_INTRESOURCE(name) ? c->atom == reinterpret_cast<ULONG_PTR>(name)
                             : name && platform::EqualNoCase(c->name, name))
      return c;
  }
  return nullptr;
}

std::shared_ptr<WindowClass> FindClass(LPCSTR name) {
  return FindRegistered(name);
}

// The system's classes (controls, dialogs) are registered at their first use; called without the
// lock, since registering draws on GDI (cursors, brushes).
void PrepareClass(LPCSTR name) {
  if (!name || IS_INTRESOURCE(name)) return;
  {
    Guard guard(S().lock);
    if (FindRegistered(name)) return;
  }
  platform::ctl::RegisterSystemClass(name);
}

ATOM AddClass(std::shared_ptr<WindowClass> c) {
  if (!c->proc || c->name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Guard guard(S().lock);
  if (FindRegistered(c->name.c_str())) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  c->atom = S().nextAtom++;
  S().classes.push_back(c);
  return c->atom;
}

std::string Narrow(LPCWSTR text) {
  if (!text) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(window, message, wParam, lParam);
}

POINT Origin(const Window& w);

// With the lock held: the screen position of a window's top-left corner.
POINT WindowOrigin(const Window& w) {
  POINT p{w.rect.left, w.rect.top};
  if (w.parent) {
    if (auto parent = Get(w.parent)) {
      const POINT up = Origin(*parent);
      p.x += up.x;
      p.y += up.y;
    }
  }
  return p;
}

// With the lock held: the screen position of a window's client origin.
POINT Origin(const Window& w) {
  POINT p = WindowOrigin(w);
  p.x += w.client.left;
  p.y += w.client.top;
  return p;
}

bool HasFrame(const Window& w) {
  return w.client.left != 0 || w.client.top != 0 || w.client.right != w.rect.right - w.rect.left ||
         w.client.bottom != w.rect.bottom - w.rect.top;
}

// Asks the window for its client area (WM_NCCALCSIZE) after its size or frame changed; true when
// the frame's shape changed (the client area moved against the window's edges).
bool CalcClient(HWND window) {
  RECT r;
  {
    Guard guard(S().lock);
    auto w = Get(window);
    if (!w) return false;
    r = w->rect;
  }
  RECT c = r;
  Send(window, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&c));
  Guard guard(S().lock);
  auto w = Get(window);
  if (!w) return false;
  const LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
  RECT local{c.left - r.left, c.top - r.top, c.right - r.left, c.bottom - r.top};
  local.left = std::clamp<LONG>(local.left, 0, width);
  local.top = std::clamp<LONG>(local.top, 0, height);
  local.right = std::clamp<LONG>(local.right, local.left, width);
  local.bottom = std::clamp<LONG>(local.bottom, local.top, height);
  const RECT insets{local.left, local.top, width - local.right, height - local.bottom};
  const bool changed = !EqualRect(&insets, &w->insets);
  w->insets = insets;
  w->client = local;
  if (HasFrame(*w)) w->frameDue = true;
  return changed;
}

std::vector<HWND>& Siblings(const Window& w) {
  if (w.parent) {
    if (auto parent = Get(w.parent)) return parent->children;
  }
  return S().topLevel;
}

void Unlink(const Window& w) {
  auto& list = Siblings(w);
  list.erase(std::remove(list.begin(), list.end(), w.handle), list.end());
}

void CollectDescendants(const Window& w, std::vector<HWND>* out) {
  for (HWND child : w.children) {
    out->push_back(child);
    if (auto c = Get(child)) CollectDescendants(*c, out);
  }
}

bool IsTopLevelPublished(const Window& w) {
  return !w.parent && !w.messageOnly;
}

// Windows removed from the table without messages (their thread ended, or after WM_NCDESTROY).
void Remove(const std::shared_ptr<Window>& w) {
  bool captured = false;
  {
    Guard guard(S().lock);
    auto& s = S();
    Unlink(*w);
    s.windows.erase(reinterpret_cast<UINT_PTR>(w->handle));
    if (w->windowClass) --w->windowClass->windows;
    w->props.clear();
    for (auto& [tid, input] : s.input) {
      if (input.focus == w->handle) input.focus = nullptr;
      if (input.active == w->handle) input.active = nullptr;
    }
    captured = s.capture == w->handle;
    if (captured) s.capture = nullptr;
    if (s.foreground == w->handle) s.foreground = nullptr;
    if (w->surface) {
      w->surface.reset();
      NoteWindowGone(w->handle, w->threadId);
    }
  }
  if (captured) Display().CaptureChanged(false);
  if (!w->parent && !w->messageOnly) {
    Display().WindowDestroyed(w->handle);
    AppBarsWindowGone(w->handle);
  }
  ForgetWindowInQueues(w->handle);
  platform::ctl::ForgetScrollBars(w->handle);
  platform::ctl::ForgetControl(w->handle);
}

void DestroyTree(const std::shared_ptr<Window>& w) {
  std::vector<HWND> children;
  {
    Guard guard(S().lock);
    w->destroying = true;
    children = w->children;
  }
  for (HWND child : children) {
    if (auto c = Lookup(child)) DestroyTree(c);
  }
  Send(w->handle, WM_DESTROY, 0, 0);
  Send(w->handle, WM_NCDESTROY, 0, 0);
  ForgetDropTarget(w->handle);
  const bool published = IsTopLevelPublished(*w);
  Remove(w);
  if (published) PublishTopLevelWindows();
}

LRESULT PositionChanged(HWND window, const WINDOWPOS* pos) {
  RECT r{};
  GetWindowRect(window, &r);
  auto w = Lookup(window);
  if (!w) return 0;
  RECT local;
  DWORD style;
  {
    Guard guard(S().lock);
    local = {w->rect.left + w->client.left, w->rect.top + w->client.top, w->rect.left + w->client.right,
             w->rect.top + w->client.bottom};
    style = w->style;
  }
  if (!(pos->flags & SWP_NOMOVE)) Send(window, WM_MOVE, 0, MAKELONG(local.left, local.top));
  if (!(pos->flags & SWP_NOSIZE)) {
    const WPARAM kind = (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : (style & WS_MINIMIZE) ? SIZE_MINIMIZED : SIZE_RESTORED;
    Send(window, WM_SIZE, kind, MAKELONG(local.right - local.left, local.bottom - local.top));
  }
  return 0;
}

}  // namespace

DWORD WindowThread(HWND window) {
  Guard guard(S().lock);
  auto w = Get(window);
  return w ? w->threadId : 0;
}

bool IsLocalWindow(HWND window) {
  Guard guard(S().lock);
  return PeekWindow(window) != nullptr;
}

std::vector<HWND> WindowAndDescendants(HWND window) {
  Guard guard(S().lock);
  std::vector<HWND> out{window};
  if (auto w = Get(window)) CollectDescendants(*w, &out);
  return out;
}

std::vector<HWND> LocalTopLevelWindows(bool includeMessageOnly) {
  Guard guard(S().lock);
  std::vector<HWND> out;
  for (HWND h : S().topLevel) {
    auto w = Get(h);
    if (w && (includeMessageOnly || !w->messageOnly)) out.push_back(h);
  }
  return out;
}

void DropThreadWindows(DWORD threadId) {
  std::vector<std::shared_ptr<Window>> gone;
  {
    Guard guard(S().lock);
    for (auto& [value, w] : S().windows) {
      if (w->threadId == threadId) gone.push_back(w);
    }
    S().input.erase(threadId);
    S().attached.erase(threadId);
    std::erase_if(S().attached, [&](const auto& entry) { return entry.second == threadId; });
  }
  bool published = false;
  for (auto& w : gone) {
    published |= IsTopLevelPublished(*w);
    Remove(w);
  }
  if (published) PublishTopLevelWindows();
}

std::vector<RemoteWindow> LocalPublishedWindows() {
  Guard guard(S().lock);
  std::vector<RemoteWindow> out;
  for (HWND h : S().topLevel) {
    auto w = Get(h);
    if (!w || w->messageOnly) continue;
    out.push_back({static_cast<DWORD>(reinterpret_cast<UINT_PTR>(h)), 0, w->threadId,
                   w->windowClass ? w->windowClass->name : std::string(), w->text});
  }
  return out;
}

}  // namespace platform::wm

using namespace platform::wm;

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = AtomName(wc->lpszClassName);
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->classExtra = std::max(0, wc->cbClsExtra);
  c->windowExtra = std::max(0, wc->cbWndExtra);
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  c->smallIcon = wc->hIconSm;
  return AddClass(c);
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                 wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                 wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassExA(&ex);
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = Narrow(wc->lpszClassName);
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->classExtra = std::max(0, wc->cbClsExtra);
  c->windowExtra = std::max(0, wc->cbWndExtra);
  c->instance = wc->hInstance;
  c->unicode = true;
  return AddClass(c);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  Guard guard(S().lock);
  auto c = FindClass(className);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  auto& list = S().classes;
  list.erase(std::remove(list.begin(), list.end(), c), list.end());
  return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE, LPCSTR className, WNDCLASSEXA* wc) {
  PrepareClass(className);
  Guard guard(S().lock);
  auto c = FindClass(className);
  if (!c || !wc) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wc = {sizeof(WNDCLASSEXA), c->style,      c->proc, c->classExtra, c->windowExtra, c->instance, c->icon,
         c->cursor,           c->background, nullptr, className,     c->smallIcon};
  return c->atom;
}

namespace {

// The class whose style word a call reads or writes (under the lock); null, with the error set,
// for a handle that is not a window and for any index but GCL_STYLE.
WindowClass* StyleWordOf(HWND window, int index, const char* caller) {
  auto w = Get(window);
  if (!w || !w->windowClass) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (index != GCL_STYLE) {
    std::fprintf(stderr, "zelcc platform: %s(%d) is not supported\n", caller, index);
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return w->windowClass.get();
}

}  // namespace

DWORD GetClassLongA(HWND window, int index) {
  Guard guard(S().lock);
  const WindowClass* c = StyleWordOf(window, index, "GetClassLongA");
  return c ? c->style : 0;
}

DWORD SetClassLongA(HWND window, int index, LONG value) {
  Guard guard(S().lock);
  WindowClass* c = StyleWordOf(window, index, "SetClassLongA");
  if (!c) return 0;
  const DWORD old = c->style;
  c->style = static_cast<UINT>(value);
  return old;
}

int GetClassNameA(HWND window, LPSTR className, int maxCount) {
  auto w = Lookup(window);
  if (!w || !className || maxCount <= 0) return 0;
  const std::string& name = w->windowClass->name;
  const int n = std::min<int>(static_cast<int>(name.size()), maxCount - 1);
  std::memcpy(className, name.data(), n);
  className[n] = '\0';
  return n;
}

namespace {

HWND CreateCommon(DWORD exStyle, LPCSTR className, const std::string& title, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param, const void* wideClass,
                  const void* wideTitle) {
  auto w = std::make_shared<Window>();
  PrepareClass(className);
  // The first top-level window chooses where windows are shown (never under the lock).
  if (!(style & WS_CHILD) && parent != HWND_MESSAGE) StartDisplay();
  {
    Guard guard(S().lock);
    auto c = FindClass(className);
    if (!c) {
      std::fprintf(stderr, "zelcc platform: CreateWindowEx: no window class \"%s\"\n", AtomName(className).c_str());
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    const bool child = (style & WS_CHILD) != 0;
    if (parent == HWND_MESSAGE) {
      w->messageOnly = true;
      parent = nullptr;
    } else if (parent && !Get(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    } else if (child && !parent) {
      SetLastError(ERROR_INVALID_PARAMETER);  // a child needs a parent
      return nullptr;
    }
    w->handle = reinterpret_cast<HWND>(static_cast<UINT_PTR>(AllocateWindowValue()));
    w->threadId = GetCurrentThreadId();
    w->windowClass = c;
    w->proc = c->proc;
    w->style = style & ~static_cast<DWORD>(WS_VISIBLE);
    w->exStyle = exStyle;
    if (child) {
      w->parent = parent;
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else {
      w->owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    }
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
      width = child ? 0 : 800;
      height = child ? 0 : 600;
    }
    w->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
    w->client = {0, 0, std::max(0, width), std::max(0, height)};
    w->text = title;
    w->instance = instance;
    w->extra.assign(static_cast<size_t>(c->windowExtra), 0);
    w->update = gdi::EmptyRgn();
    if (!child && !w->messageOnly) {
      w->surface = std::make_shared<Surface>(w->handle, w->threadId);
      w->surface->Resize(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
    }
    ++c->windows;
    w->serial = ++S().serials;
    S().windows[reinterpret_cast<UINT_PTR>(w->handle)] = w;
    if (child) {
      Get(parent)->children.push_back(w->handle);
    } else {
      S().topLevel.insert(S().topLevel.begin(), w->handle);
    }
  }
  CurrentQueue();  // a thread with windows has a queue
  HWND hwnd = w->handle;
  CREATESTRUCTA cs{param,         instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                   title.c_str(), className, exStyle};
  CREATESTRUCTW csw{param,
                    instance,
                    menu,
                    parent,
                    height,
                    width,
                    y,
                    x,
                    static_cast<LONG>(style),
                    static_cast<LPCWSTR>(wideTitle),
                    static_cast<LPCWSTR>(wideClass),
                    exStyle};
  const LPARAM create = wideClass ? reinterpret_cast<LPARAM>(&csw) : reinterpret_cast<LPARAM>(&cs);
  if (!Send(hwnd, WM_NCCREATE, 0, create)) {
    if (auto still = Lookup(hwnd)) {
      Send(hwnd, WM_NCDESTROY, 0, 0);
      Remove(still);
    }
    return nullptr;
  }
  CalcClient(hwnd);
  if (Send(hwnd, WM_CREATE, 0, create) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;
  RECT client{};
  {
    Guard guard(S().lock);
    if (auto still = Get(hwnd)) {
      client = still->client;
      OffsetRect(&client, still->rect.left, still->rect.top);
    }
  }
  Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELONG(client.right - client.left, client.bottom - client.top));
  Send(hwnd, WM_MOVE, 0, MAKELONG(client.left, client.top));
  if (auto still = Lookup(hwnd); still && IsTopLevelPublished(*still)) PublishTopLevelWindows();
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

}  // namespace

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateCommon(exStyle, className, windowName ? windowName : "", style, x, y, width, height, parent, menu,
                      instance, param, nullptr, nullptr);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  static const WCHAR empty[] = {0};
  const std::string name = IS_INTRESOURCE(className) ? std::string() : Narrow(className);
  LPCSTR narrowClass = IS_INTRESOURCE(className) ? reinterpret_cast<LPCSTR>(className) : name.c_str();
  return CreateCommon(exStyle, narrowClass, Narrow(windowName), style, x, y, width, height, parent, menu, instance,
                      param, className, windowName ? windowName : empty);
}

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, void* filter, DWORD flags) {
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
  if (!header || (flags & 0x3) != DEVICE_NOTIFY_WINDOW_HANDLE ||
      (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE && header->dbch_devicetype != DBT_DEVTYP_VOLUME)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(static_cast<HWND>(recipient))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return new HWND(static_cast<HWND>(recipient));
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete static_cast<HWND*>(handle);
  return TRUE;
}

namespace {

// With the lock held: whether a window up the owner chain is minimised (its owned windows are
// off the screen with it and take no activation).
bool OwnerMinimized(const Window& w) {
  int hops = 0;
  for (auto o = Get(w.owner); o && hops < 64; o = Get(o->owner), ++hops)
    if (o->style & WS_MINIMIZE) return true;
  return false;
}

// With the lock held: the windows `owner` owns (at any depth) that lie below it among the
// top-level windows go straight above it, in their order, and are raised on the screen after it.
// Owned windows stand above their owner: a window manager keeps them there on the screen, but on a
// bare X server the owner's activation covered them. The windows moved, bottom first.
std::vector<HWND> LiftOwnedAbove(HWND owner) {
  auto& list = S().topLevel;
  const auto owns = [owner](HWND h) {
    int hops = 0;
    for (auto o = Get(h) ? Get(Get(h)->owner) : nullptr; o && hops < 64; o = Get(o->owner), ++hops)
      if (o->handle == owner) return true;
    return false;
  };
  auto at = std::find(list.begin(), list.end(), owner);
  if (at == list.end()) return {};
  std::vector<HWND> below;  // top first
  std::copy_if(at + 1, list.end(), std::back_inserter(below), owns);
  if (below.empty()) return below;
  list.erase(std::remove_if(at + 1, list.end(), owns), list.end());
  list.insert(std::find(list.begin(), list.end(), owner), below.begin(), below.end());
  std::reverse(below.begin(), below.end());
  for (HWND h : below) Get(h)->raise = ++S().raises;
  return below;
}

// The activation goes from this thread's active window to `next` (of thread `nextThread`).
void HandActivationTo(HWND next, DWORD nextThread) {
  if (InputOf(nextThread) == InputOf(GetCurrentThreadId())) {
    SetActiveWindow(next);
  } else {
    // Another thread's window is activated on its own thread; meanwhile the keys go to it, those
    // typed ahead to this thread's window too.
    {
      Guard guard(S().lock);
      S().foreground = next;
    }
    KeysFollowKeyboard(nextThread);
    PostCallToThread(nextThread, [next] {
      if (IsWindowVisible(next) && IsWindowEnabled(next) && !IsIconic(next)) SetForegroundWindow(next);
    });
  }
}

// The active window of this thread goes (hidden, destroyed or minimised): the window that owns it
// is active again, else the program's window that was active last, and with it has the focus and
// the keys, as the window that opened a box, menu or dialog gets its keys back when that closes.
void ActivateOwnerOf(HWND window) {
  if (GetActiveWindow() != window) return;
  HWND next = nullptr;
  DWORD nextThread = 0;
  {
    Guard guard(S().lock);
    auto w = Get(window);
    // (of this process: the desktop activates another program's window by itself)
    const auto takes = [&](const std::shared_ptr<Window>& o) {
      return o && o->handle != window && !o->parent && !o->messageOnly && !o->destroying &&
             !(o->style & (WS_DISABLED | WS_MINIMIZE)) && (o->style & WS_VISIBLE) && !(o->exStyle & WS_EX_NOACTIVATE) &&
             !OwnerMinimized(*o);
    };
    auto o = w ? Get(w->owner) : nullptr;
    if (takes(o)) {
      next = o->handle;
    } else if (o && !o->destroying && (o->style & WS_DISABLED)) {
      // (a modal window's owner, enabled as the window goes, takes the activation then; one that
      // another of its modal windows still holds hands it to that one, where the user answers)
      auto holder = Get(o->heldBy);
      if (!takes(holder)) return;
      next = holder->handle;
    } else {
      unsigned latest = 0;
      for (HWND h : S().topLevel) {
        auto other = Get(h);
        if (takes(other) && other->activated > latest) {
          latest = other->activated;
          next = h;
        }
      }
    }
    if (auto n = Get(next)) nextThread = n->threadId;
  }
  if (next) HandActivationTo(next, nextThread);
}

}  // namespace

BOOL DestroyWindow(HWND window) {
  auto w = Lookup(window);
  if (!w) return FALSE;
  if (w->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<HWND> owned;
  {
    Guard guard(S().lock);
    if (w->destroying) return TRUE;
    for (auto& [value, other] : S().windows) {
      if (other->owner == window && !other->destroying && other->threadId == w->threadId)
        owned.push_back(other->handle);
    }
  }
  for (HWND o : owned) DestroyWindow(o);
  const bool wasActive = !w->parent && GetActiveWindow() == window;
  const bool wasForeground = wasActive && GetForegroundWindow() == window;
  if (!w->parent) ActivateOwnerOf(window);
  const HWND owner = w->owner;
  DestroyTree(w);
  // A modal window enables its owner as it goes (WM_DESTROY): the owner takes the activation then,
  // also on another thread (a box a thread showed over a page's window).
  if (wasActive && owner && !GetActiveWindow()) {
    bool ready = false;
    DWORD ownerThread = 0;
    {
      Guard guard(S().lock);
      auto o = Get(owner);
      ready = o && !o->destroying && !(o->style & (WS_DISABLED | WS_MINIMIZE)) && (o->style & WS_VISIBLE);
      if (o) ownerThread = o->threadId;
    }
    // (an owner on another thread takes it only from the foreground window)
    if (ready && (wasForeground || InputOf(ownerThread) == InputOf(GetCurrentThreadId())))
      HandActivationTo(owner, ownerThread);
  }
  return TRUE;
}

BOOL IsWindow(HWND window) {
  if (reinterpret_cast<UINT_PTR>(window) == kDesktopValue) return TRUE;
  if (IsLocalWindow(window)) return TRUE;
  RemoteWindow remote;
  return window && FindRemoteWindow(window, &remote) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  {
    Guard guard(S().lock);
    if (const Window* w = PeekWindow(window)) {
      if (processId) *processId = GetCurrentProcessId();
      return w->threadId;
    }
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  RemoteWindow remote;
  if (window && FindRemoteWindow(window, &remote)) {
    if (processId) *processId = remote.processId;
    return remote.threadId;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

HWND GetParent(HWND window) {
  Guard guard(S().lock);
  auto w = Lookup(window);
  if (!w) return nullptr;
  return w->parent ? w->parent : w->owner;
}

HWND GetDesktopWindow() {
  return reinterpret_cast<HWND>(kDesktopValue);
}

HWND SetParent(HWND child, HWND newParent) {
  HWND old;
  {
    Guard guard(S().lock);
    auto w = Lookup(child);
    if (!w) return nullptr;
    if (newParent == GetDesktopWindow()) newParent = nullptr;
    if (newParent && !Get(newParent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // A window cannot become its own descendant.
    for (HWND p = newParent; p; p = Get(p) ? Get(p)->parent : nullptr) {
      if (p == child) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
    }
    old = w->parent ? w->parent : GetDesktopWindow();
    Unlink(*w);
    w->parent = newParent;
    if (newParent) {
      Get(newParent)->children.insert(Get(newParent)->children.begin(), child);
      if (w->surface) {
        w->surface.reset();
        NoteWindowGone(child, w->threadId);
      }
    } else {
      S().topLevel.insert(S().topLevel.begin(), child);
      if (!w->surface && !w->messageOnly) {
        w->surface = std::make_shared<Surface>(child, w->threadId);
        w->surface->layered = (w->exStyle & WS_EX_LAYERED) && w->perPixel;
        w->surface->Resize(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
      }
    }
  }
  RedrawWindow(child, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  PublishTopLevelWindows();
  if (newParent) {
    Display().WindowDestroyed(child);
  } else {
    NoteScreenChange(child);
  }
  return old;
}

HWND GetAncestor(HWND window, UINT flags) {
  Guard guard(S().lock);
  const Window* found = PeekWindow(window);
  if (!found) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  switch (flags) {
    case GA_PARENT:
      return found->parent ? found->parent : GetDesktopWindow();
    case GA_ROOT:
    case GA_ROOTOWNER: {
      auto cur = Get(window);
      while (cur->parent) cur = Get(cur->parent);
      if (flags == GA_ROOTOWNER) {
        while (cur->owner && Get(cur->owner)) cur = Get(cur->owner);
      }
      return cur->handle;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

HWND GetWindow(HWND window, UINT command) {
  Guard guard(S().lock);
  auto w = Lookup(window);
  if (!w) return nullptr;
  if (command == GW_OWNER) return w->owner;
  if (command == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  const auto& list = Siblings(*w);
  auto it = std::find(list.begin(), list.end(), window);
  switch (command) {
    case GW_HWNDFIRST:
      return list.front();
    case GW_HWNDLAST:
      return list.back();
    case GW_HWNDNEXT:
      return it == list.end() || it + 1 == list.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return it == list.begin() || it == list.end() ? nullptr : *(it - 1);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

BOOL IsChild(HWND parent, HWND window) {
  Guard guard(S().lock);
  auto w = Get(window);
  while (w && w->parent) {
    if (w->parent == parent) return TRUE;
    w = Get(w->parent);
  }
  return FALSE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM param) {
  if (!callback) return FALSE;
  std::vector<HWND> all;
  if (parent == nullptr || parent == GetDesktopWindow()) {
    for (HWND top : LocalTopLevelWindows(false)) {
      auto more = WindowAndDescendants(top);
      all.insert(all.end(), more.begin(), more.end());
    }
  } else {
    all = WindowAndDescendants(parent);
    all.erase(all.begin());
  }
  for (HWND h : all) {
    if (IsLocalWindow(h) && !callback(h, param)) return FALSE;
  }
  return TRUE;
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM param) {
  if (!callback) return FALSE;
  for (HWND h : LocalTopLevelWindows(false)) {
    if (IsLocalWindow(h) && !callback(h, param)) return FALSE;
  }
  return TRUE;
}

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC callback, LPARAM param) {
  if (!callback) return FALSE;
  bool any = false;
  // Message-only windows are not listed (they belong to whatever made them, often this layer).
  for (HWND h : LocalTopLevelWindows(false)) {
    if (WindowThread(h) != threadId) continue;
    any = true;
    if (!callback(h, param)) return FALSE;
  }
  return any ? TRUE : FALSE;
}

HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName) {
  auto matches = [&](const std::string& cls, const std::string& title) {
    if (className && !(IS_INTRESOURCE(className) ? false : platform::EqualNoCase(cls, className))) {
      if (!IS_INTRESOURCE(className)) return false;
      Guard guard(S().lock);
      auto c = FindClass(className);
      if (!c || !platform::EqualNoCase(c->name, cls)) return false;
    }
    return !windowName || title == windowName;
  };
  bool passed = childAfter == nullptr;
  std::vector<HWND> candidates;
  if (parent == nullptr || parent == GetDesktopWindow()) {
    candidates = LocalTopLevelWindows(false);
  } else if (parent == HWND_MESSAGE) {
    Guard guard(S().lock);
    for (HWND h : S().topLevel) {
      if (Get(h) && Get(h)->messageOnly) candidates.push_back(h);
    }
  } else {
    Guard guard(S().lock);
    auto p = Lookup(parent);
    if (!p) return nullptr;
    candidates = p->children;
  }
  for (HWND h : candidates) {
    if (!passed) {
      passed = h == childAfter;
      continue;
    }
    std::string cls;
    std::string title;
    {
      Guard guard(S().lock);
      auto w = Get(h);
      if (!w) continue;
      cls = w->windowClass->name;
      title = w->text;
    }
    if (matches(cls, title)) return h;
  }
  if (parent == nullptr || parent == GetDesktopWindow()) {
    for (const RemoteWindow& r : RemoteTopLevelWindows()) {
      HWND h = reinterpret_cast<HWND>(static_cast<UINT_PTR>(r.hwnd));
      if (!passed) {
        passed = h == childAfter;
        continue;
      }
      if (matches(r.className, r.title)) return h;
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
  return FindWindowExA(nullptr, nullptr, className, windowName);
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  Guard guard(S().lock);
  auto w = Lookup(window);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(w->exStyle);
    case GWLP_USERDATA:
      return w->userData;
    default:
      break;
  }
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
    if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG) <= w->extra.size()) {
      LONG v;
      std::memcpy(&v, w->extra.data() + index, sizeof v);
      return v;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR v;
  std::memcpy(&v, w->extra.data() + index, sizeof v);
  return v;
}

namespace {

LONG_PTR SetWindowWord(HWND window, int index, LONG_PTR value) {
  Guard guard(S().lock);
  auto w = Lookup(window);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      // Any thread of the process may subclass the window (only another process may not, and its
      // windows are not in this table); the window's own thread calls the new procedure.
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_HWNDPARENT:
      old = reinterpret_cast<LONG_PTR>(w->owner);
      if (!w->parent) w->owner = reinterpret_cast<HWND>(value);
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      return old;
    case GWL_STYLE:
      old = static_cast<LONG>(w->style);
      w->style = static_cast<DWORD>(value);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      if (w->surface) {
        std::lock_guard<std::mutex> surfaceGuard(w->surface->lock);
        w->surface->layered = (w->exStyle & WS_EX_LAYERED) && w->perPixel;
      }
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    default:
      break;
  }
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
  }
  if (index >= 0 && static_cast<size_t>(index) + sizeof(LONG) <= w->extra.size()) {
    LONG o;
    const LONG v = static_cast<LONG>(value);
    std::memcpy(&o, w->extra.data() + index, sizeof o);
    std::memcpy(w->extra.data() + index, &v, sizeof v);
    return o;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

}  // namespace

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  const LONG_PTR old = SetWindowWord(window, index, value);
  if (index == GWL_STYLE || index == GWL_EXSTYLE || index == GWLP_HWNDPARENT) NoteScreenChange(window);
  return old;
}

BOOL IsWindowUnicode(HWND window) {
  Guard guard(S().lock);
  auto w = Get(window);
  return w && w->windowClass && w->windowClass->unicode ? TRUE : FALSE;
}

LONG GetWindowLongA(HWND window, int index) {
  return static_cast<LONG>(GetWindowLongPtrA(window, index));
}

LONG SetWindowLongA(HWND window, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrA(window, index, value));
}

LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

namespace {

LRESULT DefaultProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool wide) {
  if (LRESULT framed; FrameDefault(window, message, wParam, lParam, &framed)) return framed;
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_SETTEXT: {
      std::string text;
      if (lParam) text = wide ? Narrow(reinterpret_cast<LPCWSTR>(lParam)) : reinterpret_cast<LPCSTR>(lParam);
      bool published = false;
      {
        Guard guard(S().lock);
        auto w = Get(window);
        if (!w) return FALSE;
        w->text = text;
        published = IsTopLevelPublished(*w);
      }
      if (published) {
        PublishTopLevelWindows();
        NoteScreenChange(window);
      }
      return TRUE;
    }
    case WM_GETTEXT: {
      if (wide) {
        std::string text;
        {
          Guard guard(S().lock);
          if (auto w = Get(window)) text = w->text;
        }
        if (wParam == 0 || !lParam) return 0;
        const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, reinterpret_cast<LPWSTR>(lParam),
                                          static_cast<int>(wParam));
        if (n <= 0) {
          reinterpret_cast<LPWSTR>(lParam)[wParam - 1] = 0;
          return static_cast<LRESULT>(wParam - 1);
        }
        return n - 1;
      }
      return GetWindowTextA(window, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    }
    case WM_GETTEXTLENGTH:
      return GetWindowTextLengthA(window);
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = nullptr;
      {
        Guard guard(S().lock);
        if (auto w = Get(window)) brush = w->windowClass ? w->windowClass->background : nullptr;
      }
      if (!brush || !wParam) return 0;
      RECT box;
      GetClipBox(reinterpret_cast<HDC>(wParam), &box);
      FillRect(reinterpret_cast<HDC>(wParam), &box, brush);
      return 1;
    }
    case WM_WINDOWPOSCHANGED:
      return lParam ? PositionChanged(window, reinterpret_cast<const WINDOWPOS*>(lParam)) : 0;
    case WM_NCCALCSIZE: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (r) {
        *r = platform::ctl::FrameClientArea(window, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)),
                                            static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)), *r);
      }
      return 0;
    }
    case WM_NCPAINT:
      platform::ctl::PaintFrame(window);
      return 0;
    case WM_NCHITTEST:
      return platform::ctl::FrameHitTest(window,
                                         {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      // The window's own scroll bars (the caption, its buttons and the edges are FrameDefault's).
      platform::ctl::FrameButtonDown(window, wParam,
                                     {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      return 0;
    case WM_CONTEXTMENU:
      // Children hand it to their parents.
      if (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) return Send(GetParent(window), message, wParam, lParam);
      return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      const bool field = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(field ? COLOR_WINDOW : COLOR_3DFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(field ? COLOR_WINDOW : COLOR_3DFACE));
    }
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
      return -1;
    case WM_SETICON: {
      HICON old = nullptr;
      if (SetIconOf(window, wParam == ICON_BIG, reinterpret_cast<HICON>(lParam), &old)) NoteScreenChange(window);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON:
      return reinterpret_cast<LRESULT>(IconOf(window, wParam == ICON_BIG));
    case WM_ACTIVATE:
      // An activated window takes the focus unless it is minimised.
      if (LOWORD(wParam) != WA_INACTIVE && !(GetWindowLongA(window, GWL_STYLE) & WS_MINIMIZE)) SetFocus(window);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefaultProcedure(window, message, wParam, lParam, false);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefaultProcedure(window, message, wParam, lParam, true);
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  if (!IsLocalWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return Send(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

int GetWindowTextA(HWND window, LPSTR text, int maxCount) {
  std::string value;
  {
    Guard guard(S().lock);
    auto w = Get(window);
    if (!w) {
      RemoteWindow remote;
      if (!window || !FindRemoteWindow(window, &remote)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        if (text && maxCount > 0) text[0] = '\0';
        return 0;
      }
      value = remote.title;
    } else {
      value = w->text;
    }
  }
  if (!text || maxCount <= 0) return 0;
  const int n = std::min<int>(static_cast<int>(value.size()), maxCount - 1);
  std::memcpy(text, value.data(), n);
  text[n] = '\0';
  return n;
}

int GetWindowTextLengthA(HWND window) {
  Guard guard(S().lock);
  auto w = Lookup(window);
  return w ? static_cast<int>(w->text.size()) : 0;
}

namespace platform::wm {

namespace {

// Asks a top-level window for its size limits (WM_GETMINMAXINFO, defaults from its monitor's work
// area) and keeps its tracking limits for the screen.
MINMAXINFO QueryMinMax(HWND window) {
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
  GetMonitorInfoA(monitor, &info);
  const RECT all = VirtualScreen();
  MINMAXINFO mm{};
  mm.ptMaxSize = {info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top};
  mm.ptMaxPosition = {info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top};
  mm.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  mm.ptMaxTrackSize = {all.right - all.left, all.bottom - all.top};
  Send(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  Guard guard(S().lock);
  if (auto w = Get(window)) {
    w->minTrack = {std::max<LONG>(0, mm.ptMinTrackSize.x), std::max<LONG>(0, mm.ptMinTrackSize.y)};
    w->maxTrack = {std::max<LONG>(0, mm.ptMaxTrackSize.x), std::max<LONG>(0, mm.ptMaxTrackSize.y)};
  }
  return mm;
}

// Where a maximised window goes: its limits' place and size on its monitor.
RECT MaximizedRect(HWND window, const MINMAXINFO& mm) {
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
  GetMonitorInfoA(monitor, &info);
  const LONG cx = std::min(mm.ptMaxSize.x, mm.ptMaxTrackSize.x);
  const LONG cy = std::min(mm.ptMaxSize.y, mm.ptMaxTrackSize.y);
  const LONG left = info.rcMonitor.left + mm.ptMaxPosition.x, top = info.rcMonitor.top + mm.ptMaxPosition.y;
  return {left, top, left + cx, top + cy};
}

}  // namespace

void RefitMaximizedWindows() {
  for (HWND top : LocalTopLevelWindows(false)) {
    DWORD thread = 0;
    {
      Guard guard(S().lock);
      auto w = Get(top);
      if (!w || (w->style & (WS_MAXIMIZE | WS_MINIMIZE)) != WS_MAXIMIZE) continue;
      thread = w->threadId;
    }
    UINT edge;
    RECT reserved;
    if (AppBarOf(top, &edge, &reserved)) continue;
    PostCallToThread(thread, [top] {
      if (!IsZoomed(top) || IsIconic(top)) return;
      const RECT r = MaximizedRect(top, QueryMinMax(top));
      SetWindowPos(top, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    });
  }
}

namespace {

// A window hidden with its minimised owner (or shown again as the owner is restored): on its own
// thread, and only while that still holds when the call runs there.
void ShowWithOwner(HWND window, bool show) {
  DWORD thread = 0;
  {
    Guard guard(S().lock);
    auto w = Get(window);
    if (!w || w->destroying || w->parent) return;
    const bool visible = (w->style & WS_VISIBLE) != 0;
    if (show ? (!w->hiddenWithOwner || visible || OwnerMinimized(*w)) : (!visible || !OwnerMinimized(*w))) return;
    thread = w->threadId;
  }
  if (thread != GetCurrentThreadId()) {
    PostCallToThread(thread, [window, show] { ShowWithOwner(window, show); });
    return;
  }
  // (shown again at the top, above the owner, as owned windows stand)
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
               (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW | SWP_NOZORDER) | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Guard guard(S().lock);
  if (auto w = Get(window)) w->hiddenWithOwner = !show;
}

// A minimised window takes the windows it owns (and theirs) off the screen; restored, it brings
// back those it took. They neither stay on the screen without it nor take the activation from it.
void ShowOwnedWindows(HWND window, bool show) {
  std::vector<HWND> owned;
  {
    Guard guard(S().lock);
    for (HWND h : S().topLevel) {
      auto o = Get(h);
      if (!o || o->destroying || o->messageOnly) continue;
      int hops = 0;
      for (auto cur = Get(o->owner); cur && hops < 64; cur = Get(cur->owner), ++hops) {
        if (cur->handle != window) continue;
        if (show ? o->hiddenWithOwner : (o->style & WS_VISIBLE) != 0) owned.push_back(h);
        break;
      }
    }
  }
  // (shown bottom first, so that they keep their order)
  if (show) std::reverse(owned.begin(), owned.end());
  for (HWND h : owned) ShowWithOwner(h, show);
}

// A window held by its modal window, restored, activates that one, which comes back with it
// (shown on its own thread, after the owner): the keyboard goes where the user can answer, not to
// a window that takes no keys.
bool ActivateHolderOf(HWND window) {
  HWND holder = nullptr;
  DWORD thread = 0;
  {
    Guard guard(S().lock);
    auto w = Get(window);
    if (!w || !(w->style & WS_DISABLED)) return false;
    if (auto h = Get(w->heldBy);
        h && !h->destroying && !(h->style & WS_DISABLED) && ((h->style & WS_VISIBLE) || h->hiddenWithOwner)) {
      holder = h->handle;
      thread = h->threadId;
    }
  }
  if (!holder) return ActivatePopupOf(window);
  const auto activate = [holder] {
    if (!IsWindow(holder) || !IsWindowVisible(holder)) return;
    SetForegroundWindow(holder);
    RaiseOnScreen(holder);
  };
  // (calls posted to a thread run in order: its show, posted before, has run)
  if (thread == GetCurrentThreadId()) {
    activate();
  } else {
    PostCallToThread(thread, activate);
  }
  return true;
}

}  // namespace

}  // namespace platform::wm

BOOL ShowWindow(HWND window, int command) {
  auto w = Lookup(window);
  if (!w) return FALSE;
  const bool wasVisible = (GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE) != 0;
  if (command == SW_HIDE) {
    if (!wasVisible) return FALSE;
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
  }
  const bool minimize = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE ||
                        command == SW_FORCEMINIMIZE;
  const bool maximize = command == SW_MAXIMIZE;
  const bool restore =
      command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_SHOWNOACTIVATE || command == SW_SHOWDEFAULT;
  UINT flags = SWP_SHOWWINDOW | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE;
  RECT target{};
  MINMAXINFO mm{};
  if (maximize) mm = QueryMinMax(window);
  DWORD before;
  DWORD after;
  {
    Guard guard(S().lock);
    if (!Get(window)) return FALSE;
    before = w->style;
    const bool wasMin = (w->style & WS_MINIMIZE) != 0;
    const bool wasMax = (w->style & WS_MAXIMIZE) != 0;
    if (maximize && !wasMax) {
      if (!wasMin) w->restore = w->rect;
      target = MaximizedRect(window, mm);
      w->style = (w->style | WS_MAXIMIZE) & ~static_cast<DWORD>(WS_MINIMIZE);
      flags &= ~static_cast<UINT>(SWP_NOMOVE | SWP_NOSIZE);
    } else if (maximize && wasMin) {
      w->style &= ~static_cast<DWORD>(WS_MINIMIZE);
    } else if (minimize && !wasMin) {
      if (!wasMax) w->restore = w->rect;
      w->restoreMaximized = wasMax;
      w->style = (w->style | WS_MINIMIZE) & ~static_cast<DWORD>(WS_MAXIMIZE);
    } else if (restore && wasMin) {
      w->style &= ~static_cast<DWORD>(WS_MINIMIZE);
      if (w->restoreMaximized) {
        w->style |= WS_MAXIMIZE;
      } else if (!EqualRect(&w->restore, &w->rect) && !IsRectEmpty(&w->restore)) {
        target = w->restore;
        flags &= ~static_cast<UINT>(SWP_NOMOVE | SWP_NOSIZE);
      }
    } else if (restore && wasMax) {
      w->style &= ~static_cast<DWORD>(WS_MAXIMIZE);
      if (!IsRectEmpty(&w->restore)) {
        target = w->restore;
        flags &= ~static_cast<UINT>(SWP_NOMOVE | SWP_NOSIZE);
      }
    }
    after = w->style;
  }
  if (command == SW_SHOWNOACTIVATE || command == SW_SHOWNA || command == SW_SHOWMINNOACTIVE || command == SW_MINIMIZE ||
      command == SW_FORCEMINIMIZE)
    flags |= SWP_NOACTIVATE;
  SetWindowPos(window, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top, flags);
  // A change of state is a change of size to the window (minimised windows keep their rectangle).
  const DWORD states = WS_MINIMIZE | WS_MAXIMIZE;
  if ((before & states) != (after & states) && (flags & SWP_NOSIZE) && IsWindow(window)) {
    RECT client{};
    GetClientRect(window, &client);
    const WPARAM kind = (after & WS_MINIMIZE) ? SIZE_MINIMIZED : (after & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
    Send(window, WM_SIZE, kind, kind == SIZE_MINIMIZED ? 0 : MAKELONG(client.right, client.bottom));
    NoteScreenChange(window);
  }
  const bool minimized = !(before & WS_MINIMIZE) && (after & WS_MINIMIZE) && !w->parent && IsWindow(window);
  const bool restored = (before & WS_MINIMIZE) && !(after & WS_MINIMIZE) && !w->parent && IsWindow(window);
  if (minimized || restored) ShowOwnedWindows(window, restored);
  // A minimised window hands the activation on, as a hidden one does; one restored or maximised
  // from its icon takes it back unless asked not to (it was visible all along, so showing it did
  // not activate it).
  if (minimized) ActivateOwnerOf(window);
  // (a window held by its modal window, restored, activates that one: the keyboard goes where
  // the user can answer)
  if (restored && !(flags & SWP_NOACTIVATE) && w->threadId == GetCurrentThreadId() && !ActivateHolderOf(window))
    SetActiveWindow(window);
  return wasVisible ? TRUE : FALSE;
}

BOOL ShowWindowAsync(HWND window, int command) {
  auto w = Lookup(window);
  if (!w) return FALSE;
  if (w->threadId == GetCurrentThreadId()) {
    ShowWindow(window, command);
    return TRUE;
  }
  return PostCallToThread(w->threadId, [window, command] { ShowWindow(window, command); }) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  Guard guard(S().lock);
  auto w = Get(window);
  if (!w) return FALSE;
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    w = w->parent ? Get(w->parent) : nullptr;
  }
  return TRUE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  bool wasDisabled;
  {
    Guard guard(S().lock);
    auto w = Lookup(window);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable)
      w->style &= ~static_cast<DWORD>(WS_DISABLED);
    else
      w->style |= WS_DISABLED;
  }
  if (wasDisabled == (enable != FALSE)) {
    // A window is disabled for a modal window that it owns, made just before: the newest of its
    // owned windows holds it (a press on it goes there; the screen shows that one as modal) until
    // it is enabled again.
    std::vector<HWND> owned;
    {
      Guard guard(S().lock);
      auto w = Get(window);
      if (w) w->heldBy = nullptr;
      unsigned newest = 0;
      for (HWND h : S().topLevel) {
        auto o = Get(h);
        if (!o || o->owner != window) continue;
        owned.push_back(h);
        if (w && !enable && !o->destroying && o->serial > newest) {
          newest = o->serial;
          w->heldBy = h;
        }
      }
    }
    Send(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    for (HWND h : owned) NoteScreenChange(h);
  }
  // A disabled window takes no keys: the focus leaves it and its children.
  if (!enable) {
    HWND focus = GetFocus();
    if (focus && (focus == window || IsChild(window, focus))) SetFocus(nullptr);
  }
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
  Guard guard(S().lock);
  auto w = Get(window);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

namespace platform::wm {

namespace {

bool ChainVisible(const Window& w) {
  for (const Window* cur = &w; cur;) {
    if (!(cur->style & WS_VISIBLE)) return false;
    if (!cur->parent) return true;
    auto parent = Get(cur->parent);
    cur = parent.get();
  }
  return false;
}

RECT ClientOf(const Window& w) {
  return {0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top};
}

struct Touched {
  HWND hwnd;
  DWORD thread;
  bool pending;
};

// With the lock held: adds the area to (RDW_INVALIDATE) or takes it from (RDW_VALIDATE) the
// update region of the window and, as the flags and the window's WS_CLIPCHILDREN say, of the
// children under it.
void ChangeUpdate(Window& w, gdi::Rgn area, UINT flags, std::vector<Touched>* touched) {
  if (!w.update) w.update = gdi::EmptyRgn();
  cairo_region_intersect(area.get(), gdi::RectRgn(ClientOf(w)).get());
  if (flags & RDW_INVALIDATE) {
    if (!ChainVisible(w)) return;
    if (!cairo_region_is_empty(area.get())) {
      cairo_region_union(w.update.get(), area.get());
      if (flags & RDW_ERASE) w.erase = true;
    }
  } else if (flags & RDW_VALIDATE) {
    cairo_region_subtract(w.update.get(), area.get());
  }
  if (flags & RDW_NOERASE) w.erase = false;
  if (flags & RDW_INTERNALPAINT) w.internalPaint = true;
  if (flags & RDW_NOINTERNALPAINT) w.internalPaint = false;
  if ((flags & RDW_FRAME) && (flags & RDW_INVALIDATE) && HasFrame(w) && ChainVisible(w)) w.frameDue = true;
  if ((flags & RDW_NOFRAME) || ((flags & RDW_VALIDATE) && (flags & RDW_FRAME))) w.frameDue = false;
  if (cairo_region_is_empty(w.update.get())) w.erase = false;
  touched->push_back({w.handle, w.threadId, !cairo_region_is_empty(w.update.get()) || w.internalPaint || w.frameDue});
  const bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w.style & WS_CLIPCHILDREN));
  if (!children) return;
  for (HWND c : w.children) {
    auto child = Get(c);
    if (!child) continue;
    gdi::Rgn part = gdi::CopyRgn(area.get());
    cairo_region_translate(part.get(), -child->rect.left - child->client.left, -child->rect.top - child->client.top);
    cairo_region_intersect(part.get(), gdi::RectRgn(ClientOf(*child)).get());
    if (cairo_region_is_empty(part.get())) continue;
    ChangeUpdate(*child, std::move(part), flags & ~static_cast<UINT>(RDW_INTERNALPAINT | RDW_NOINTERNALPAINT), touched);
  }
}

void ApplyPaintPending(const std::vector<Touched>& touched) {
  for (const Touched& t : touched) SetPaintPending(t.hwnd, t.thread, t.pending);
}

// Sends WM_ERASEBKGND now for an erase that is due, with a DC clipped to the update region.
void EraseNow(HWND window) {
  gdi::Rgn update;
  {
    Guard guard(S().lock);
    auto w = Get(window);
    if (!w || !w->erase) return;
    w->erase = false;
    update = gdi::CopyRgn(w->update.get());
  }
  HDC dc = gdi::CreateWindowDc(window, StyleClipFlags(window), update.get(), false);
  if (!dc) return;
  Send(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ReleaseDC(window, dc);
}

// RedrawWindow for an area in client coordinates (null: the client area).
bool Redraw(HWND window, gdi::Rgn area, UINT flags) {
  std::vector<Touched> touched;
  {
    Guard guard(S().lock);
    auto w = Lookup(window);
    if (!w) return false;
    if (!area) area = gdi::RectRgn(ClientOf(*w));
    ChangeUpdate(*w, std::move(area), flags, &touched);
  }
  ApplyPaintPending(touched);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
    for (const Touched& t : touched) {
      if (flags & RDW_UPDATENOW) {
        if (IsLocalWindow(t.hwnd) && IsPaintPending(t.hwnd, t.thread)) Send(t.hwnd, WM_PAINT, 0, 0);
      } else {
        EraseNow(t.hwnd);
      }
    }
  }
  return true;
}

// After SetWindowPos: surfaces follow sizes, and what was uncovered or moved gets painted.
void PlacementChanged(HWND window, HWND parent, const RECT& before, const RECT& after, UINT flags, bool show, bool hide,
                      UINT classStyle) {
  const int oldW = before.right - before.left, oldH = before.bottom - before.top;
  const int newW = after.right - after.left, newH = after.bottom - after.top;
  const bool sized = oldW != newW || oldH != newH;
  const bool moved = before.left != after.left || before.top != after.top;
  const bool redraw = !(flags & SWP_NOREDRAW);
  if (!parent) {
    std::shared_ptr<Surface> surface;
    DWORD owner = 0;
    {
      Guard guard(S().lock);
      if (auto w = Get(window)) {
        surface = w->surface;
        owner = w->threadId;
      }
    }
    if (surface && sized) {
      surface->Resize(newW, newH);
      if (redraw) {
        // The kept pixels stay; the rest (or all, for CS_HREDRAW/CS_VREDRAW classes) is painted.
        const bool all = ((classStyle & CS_HREDRAW) && oldW != newW) || ((classStyle & CS_VREDRAW) && oldH != newH);
        gdi::Rgn area = gdi::RectRgn(0, 0, newW, newH);
        if (!all) cairo_region_subtract(area.get(), gdi::RectRgn(0, 0, oldW, oldH).get());
        Redraw(window, std::move(area), RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      }
    }
    if (surface && (moved || hide)) NoteWindowGone(window, owner);
  } else if (redraw && ((sized || moved) || hide)) {
    RECT both;
    UnionRect(&both, &before, &after);
    Redraw(parent, gdi::RectRgn(hide ? before : both), RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  } else if (redraw && !(flags & SWP_NOZORDER) && !show) {
    Redraw(window, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
  if (show) Redraw(window, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  if (hide) Redraw(window, nullptr, RDW_VALIDATE | RDW_ALLCHILDREN | RDW_NOINTERNALPAINT);
}

}  // namespace

bool WindowDrawPlace(HWND window, DWORD dcxFlags, DrawPlace* out) {
  Guard guard(S().lock);
  auto w = Get(window);
  if (!w) return false;
  RECT client = ClientOf(*w);
  const bool whole = (dcxFlags & DCX_WINDOW) != 0;
  if (whole) {
    client = {-w->client.left, -w->client.top, w->rect.right - w->rect.left - w->client.left,
              w->rect.bottom - w->rect.top - w->client.top};
  }
  out->visible = ChainVisible(*w) ? gdi::RectRgn(client) : gdi::EmptyRgn();
  POINT off{0, 0};  // the current window's client origin in the window's client coordinates
  const Window* cur = w.get();
  // A window's region (window coordinates) clips what it and its children draw.
  const auto clipToRegion = [&](const Window& c, POINT at) {
    if (!c.region) return;
    gdi::Rgn shape = gdi::CopyRgn(c.region.get());
    cairo_region_translate(shape.get(), at.x, at.y);
    cairo_region_intersect(out->visible.get(), shape.get());
  };
  for (;;) {
    clipToRegion(*cur, off);
    if (!cur->parent) break;
    auto parent = Get(cur->parent);
    if (!parent) break;
    const POINT parentOff{off.x - cur->rect.left - cur->client.left, off.y - cur->rect.top - cur->client.top};
    const RECT pc = ClientOf(*parent);
    gdi::Rgn inParent = gdi::RectRgn(parentOff.x, parentOff.y, parentOff.x + pc.right, parentOff.y + pc.bottom);
    cairo_region_intersect(out->visible.get(), inParent.get());
    const bool clipSiblings = cur == w.get() ? (dcxFlags & DCX_CLIPSIBLINGS) != 0 : (cur->style & WS_CLIPSIBLINGS) != 0;
    if (clipSiblings) {
      for (HWND sibling : parent->children) {
        if (sibling == cur->handle) break;  // only the ones above
        auto sw = Get(sibling);
        if (!sw || !(sw->style & WS_VISIBLE)) continue;
        RECT r = sw->rect;
        OffsetRect(&r, parentOff.x, parentOff.y);
        cairo_region_subtract(out->visible.get(), gdi::RectRgn(r).get());
      }
    }
    off = parentOff;
    cur = parent.get();
  }
  if (dcxFlags & DCX_CLIPCHILDREN) {
    // Only the part of a child inside the client area hides anything: a child wider than the
    // client (a list's header) must not cut the frame's scroll bar out of a window DC.
    const RECT inside = ClientOf(*w);
    for (HWND c : w->children) {
      auto cw = Get(c);
      RECT shown;
      if (cw && (cw->style & WS_VISIBLE) && IntersectRect(&shown, &cw->rect, &inside))
        cairo_region_subtract(out->visible.get(), gdi::RectRgn(shown).get());
    }
  }
  out->surface = cur->surface;
  out->origin = {cur->client.left - off.x, cur->client.top - off.y};
  if (whole) {
    cairo_region_translate(out->visible.get(), w->client.left, w->client.top);
    out->origin.x -= w->client.left;
    out->origin.y -= w->client.top;
  }
  return true;
}

DWORD StyleClipFlags(HWND window) {
  Guard guard(S().lock);
  auto w = Get(window);
  if (!w) return 0;
  return ((w->style & WS_CLIPCHILDREN) ? DCX_CLIPCHILDREN : 0) | ((w->style & WS_CLIPSIBLINGS) ? DCX_CLIPSIBLINGS : 0);
}

std::vector<ScreenWindow> ScreenWindows() {
  Guard guard(S().lock);
  std::vector<ScreenWindow> out;
  for (HWND h : S().topLevel) {
    auto w = Get(h);
    if (!w || !w->surface || !(w->style & WS_VISIBLE)) continue;
    {
      std::lock_guard<std::mutex> surfaceGuard(w->surface->lock);
      w->surface->Ready();
    }
    gdi::Rgn area = gdi::RectRgn(w->rect);
    if (w->region) {
      gdi::Rgn shape = gdi::CopyRgn(w->region.get());
      cairo_region_translate(shape.get(), w->rect.left, w->rect.top);
      cairo_region_intersect(area.get(), shape.get());
    }
    const DWORD layers = (w->exStyle & WS_EX_LAYERED) ? w->layers : 0;
    out.push_back({h, w->rect, w->surface, std::move(area), layers, w->alpha, w->colorKey});
  }
  return out;
}

void NoteScreenChange(HWND window) {
  {
    Guard guard(S().lock);
    auto w = Get(window);
    if (!w || w->parent || w->messageOnly) return;
  }
  Display().WindowChanged(window);
}

unsigned RaiseCountOf(HWND topLevel) {
  Guard guard(S().lock);
  auto w = Get(topLevel);
  return w ? w->raise : 0;
}

bool ScreenStateOf(HWND topLevel, ScreenState* out) {
  Guard guard(S().lock);
  auto w = Get(topLevel);
  if (!w || w->parent || w->messageOnly) return false;
  out->window = topLevel;
  out->owner = w->owner;
  out->threadId = w->threadId;
  out->style = w->style;
  out->exStyle = w->exStyle;
  out->rect = w->rect;
  out->client = w->client;  // in window coordinates: where the frame ends
  out->restore = IsRectEmpty(&w->restore) ? w->rect : w->restore;
  out->title = w->text;
  out->className = w->windowClass ? w->windowClass->name : std::string();
  out->icon = w->bigIcon ? w->bigIcon : w->smallIcon;
  if (!out->icon && w->windowClass) out->icon = w->windowClass->icon ? w->windowClass->icon : w->windowClass->smallIcon;
  out->region = w->region ? gdi::CopyRgn(w->region.get()) : gdi::Rgn();
  out->layered = (w->exStyle & WS_EX_LAYERED) ? w->layers : 0;
  out->alpha = w->alpha;
  out->colorKey = w->colorKey;
  out->perPixel = (w->exStyle & WS_EX_LAYERED) && w->perPixel;
  out->minTrack = w->minTrack;
  out->maxTrack = w->maxTrack;
  out->raise = w->raise;
  out->foreground = S().foreground == topLevel;
  out->placing = w->placing > 0;
  out->skipTaskbar = w->taskbarTab < 0 || (w->taskbarTab == 0 && (w->exStyle & WS_EX_TOOLWINDOW));
  out->dock = AppBarOf(topLevel, &out->dockEdge, &out->dockReserved);
  auto owner = Get(w->owner);
  out->modal = owner && (owner->style & WS_DISABLED) && owner->heldBy == topLevel && !(w->style & WS_DISABLED);
  return true;
}

bool SetTaskbarTabOf(HWND window, int tab) {
  {
    Guard guard(S().lock);
    auto w = Get(window);
    if (!w || w->parent || w->messageOnly) return false;
    w->taskbarTab = tab;
  }
  NoteScreenChange(window);
  return true;
}

namespace {

// With the lock held: whether a visible window (and its region) holds a screen point.
bool Holds(const Window& w, POINT screen) {
  // (the whole window with its frame and caption, as its region is measured)
  const POINT o = WindowOrigin(w);
  const RECT r{o.x, o.y, o.x + (w.rect.right - w.rect.left), o.y + (w.rect.bottom - w.rect.top)};
  if (!PtInRect(&r, screen)) return false;
  return !w.region || cairo_region_contains_point(w.region.get(), screen.x - o.x, screen.y - o.y);
}

// With the lock held: the windows in `w` under the point, deepest first, then `w` itself. Hidden
// and disabled children (with what they hold) are passed over.
void CollectAt(const Window& w, POINT screen, std::vector<HWND>* out) {
  for (HWND c : w.children) {
    auto child = Get(c);
    if (!child || !(child->style & WS_VISIBLE) || (child->style & WS_DISABLED) || !Holds(*child, screen)) continue;
    CollectAt(*child, screen, out);
  }
  out->push_back(w.handle);
}

}  // namespace

std::vector<HWND> WindowsAt(POINT screen, HWND over) {
  Guard guard(S().lock);
  std::vector<HWND> out;
  std::vector<HWND> order = S().topLevel;
  // The screen's own idea of which window is on top wins where our z-order differs.
  if (auto first = Get(over); first && !first->parent && (first->style & WS_VISIBLE) && Holds(*first, screen)) {
    order.erase(std::remove(order.begin(), order.end(), over), order.end());
    order.insert(order.begin(), over);
  }
  for (HWND h : order) {
    auto w = Get(h);
    if (!w || w->messageOnly || !(w->style & WS_VISIBLE) || !Holds(*w, screen)) continue;
    CollectAt(*w, screen, &out);
  }
  return out;
}

HWND CaptureWindow() {
  Guard guard(S().lock);
  return S().capture;
}

void RaiseOnScreen(HWND window) {
  {
    Guard guard(S().lock);
    auto w = Get(window);
    if (!w || w->parent) return;
    w->raise = ++S().raises;
  }
  NoteScreenChange(window);
}

HWND EnabledPopupOf(HWND window) {
  Guard guard(S().lock);
  const auto answers = [window](const Window* w) {
    if (!w || w->handle == window || w->messageOnly || w->destroying || !(w->style & WS_VISIBLE) ||
        (w->style & WS_DISABLED))
      return false;
    int hops = 0;
    for (auto cur = Get(w->owner); cur && hops < 64; cur = Get(cur->owner), ++hops)
      if (cur->handle == window) return true;
    return false;
  };
  // The window that holds it, else the one it owns that was active last, not one that merely lies
  // above it (a follower, a notice).
  if (auto self = Get(window)) {
    for (HWND preferred : {self->heldBy, self->lastActivePopup})
      if (preferred && answers(Get(preferred).get())) return preferred;
  }
  for (HWND h : S().topLevel)
    if (answers(Get(h).get())) return h;
  return nullptr;
}

UINT ClassStyleOf(HWND window) {
  Guard guard(S().lock);
  auto w = Get(window);
  return w && w->windowClass ? w->windowClass->style : 0;
}

HCURSOR ClassCursorOf(HWND window) {
  Guard guard(S().lock);
  auto w = Get(window);
  return w && w->windowClass ? w->windowClass->cursor : nullptr;
}

bool SetRegionOf(HWND window, gdi::Rgn region) {
  Guard guard(S().lock);
  auto w = Get(window);
  if (!w) return false;
  w->region = std::move(region);
  return true;
}

gdi::Rgn RegionOf(HWND window) {
  Guard guard(S().lock);
  auto w = Get(window);
  return w && w->region ? gdi::CopyRgn(w->region.get()) : gdi::Rgn();
}

bool SetLayersOf(HWND window, DWORD flags, BYTE alpha, COLORREF key, bool perPixel) {
  Guard guard(S().lock);
  auto w = Get(window);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) return false;
  w->layers = flags;
  w->alpha = alpha;
  w->colorKey = key;
  w->perPixel = perPixel;
  if (w->surface) {
    std::lock_guard<std::mutex> surfaceGuard(w->surface->lock);
    w->surface->layered = perPixel;
  }
  return true;
}

bool SetIconOf(HWND window, bool big, HICON icon, HICON* old) {
  Guard guard(S().lock);
  auto w = Get(window);
  if (!w) return false;
  HICON& slot = big ? w->bigIcon : w->smallIcon;
  *old = slot;
  slot = icon;
  return true;
}

HICON IconOf(HWND window, bool big) {
  Guard guard(S().lock);
  auto w = Get(window);
  return w ? (big ? w->bigIcon : w->smallIcon) : nullptr;
}

std::shared_ptr<Surface> SurfaceFor(HWND window) {
  Guard guard(S().lock);
  auto w = Get(window);
  while (w && w->parent) w = Get(w->parent);
  return w ? w->surface : nullptr;
}

gdi::Rgn UpdateRegionOf(HWND window) {
  Guard guard(S().lock);
  auto w = Get(window);
  return gdi::CopyRgn(w ? w->update.get() : nullptr);
}

}  // namespace platform::wm

namespace {

// The placements of this thread under way (SetWindowPos within SetWindowPos: a window's handler
// placing another), and those asked meanwhile with SWP_ASYNCWINDOWPOS, carried out once the
// outermost is done.
struct Placements {
  int depth = 0;
  std::vector<std::function<void()>> later;
};
thread_local Placements t_placements;

// Held while SetWindowPos places a window; the last one out carries out what was put off.
struct PlacementUnderWay {
  PlacementUnderWay() { ++t_placements.depth; }
  ~PlacementUnderWay() {
    if (--t_placements.depth > 0) return;
    while (!t_placements.later.empty()) {
      std::vector<std::function<void()>> due;
      due.swap(t_placements.later);
      for (auto& place : due) place();
    }
  }
  PlacementUnderWay(const PlacementUnderWay&) = delete;
  PlacementUnderWay& operator=(const PlacementUnderWay&) = delete;
};

}  // namespace

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  auto w = Lookup(window);
  if (!w) return FALSE;
  if ((flags & SWP_ASYNCWINDOWPOS) && w->threadId != GetCurrentThreadId()) {
    flags &= ~static_cast<UINT>(SWP_ASYNCWINDOWPOS);
    return PostCallToThread(w->threadId, [=] { SetWindowPos(window, insertAfter, x, y, width, height, flags); })
               ? TRUE
               : FALSE;
  }
  // Asked from a handler of another window's placement on this thread (a follower moved from its
  // leader's WM_WINDOWPOSCHANGING): the window is placed once that placement is done, so that the
  // screen has the leader at its new place before its followers. (Placed at once, the follower
  // showed under the leader's new place while the leader was still at its old one.)
  if ((flags & SWP_ASYNCWINDOWPOS) && t_placements.depth > 0) {
    flags &= ~static_cast<UINT>(SWP_ASYNCWINDOWPOS);
    t_placements.later.push_back([=] { SetWindowPos(window, insertAfter, x, y, width, height, flags); });
    return TRUE;
  }
  const PlacementUnderWay underWay;
  WINDOWPOS pos{window, insertAfter, x, y, width, height, flags};
  {
    Guard guard(S().lock);
    if (flags & SWP_NOMOVE) {
      pos.x = w->rect.left;
      pos.y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
      pos.cx = w->rect.right - w->rect.left;
      pos.cy = w->rect.bottom - w->rect.top;
    }
  }
  // The window may take the show or hide back (or add one): it is decided by what it answers.
  if (!(flags & SWP_NOSENDCHANGING)) Send(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  flags = (flags & ~static_cast<UINT>(SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_NOACTIVATE)) |
          (pos.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_NOACTIVATE));
  const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  const bool show = (flags & SWP_SHOWWINDOW) && !(style & WS_VISIBLE);
  const bool hide = (flags & SWP_HIDEWINDOW) && (style & WS_VISIBLE);
  if (show || hide) Send(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  RECT oldRect;
  RECT newRect;
  HWND parent;
  UINT classStyle;
  bool hiddenPending = false;
  std::vector<HWND> lifted;
  {
    Guard guard(S().lock);
    if (!Get(window)) return FALSE;
    ++w->placing;
    const RECT old = w->rect;
    oldRect = old;
    if (!(pos.flags & SWP_NOMOVE)) {
      const LONG cx = w->rect.right - w->rect.left;
      const LONG cy = w->rect.bottom - w->rect.top;
      w->rect = {pos.x, pos.y, pos.x + cx, pos.y + cy};
    }
    if (!(pos.flags & SWP_NOSIZE)) {
      w->rect.right = w->rect.left + std::max(0, pos.cx);
      w->rect.bottom = w->rect.top + std::max(0, pos.cy);
    }
    if (old.left == w->rect.left && old.top == w->rect.top) pos.flags |= SWP_NOMOVE;
    if (old.right - old.left == w->rect.right - w->rect.left && old.bottom - old.top == w->rect.bottom - w->rect.top)
      pos.flags |= SWP_NOSIZE;
    if (!(pos.flags & SWP_NOZORDER)) {
      auto& list = Siblings(*w);
      list.erase(std::remove(list.begin(), list.end(), window), list.end());
      HWND after = pos.hwndInsertAfter;
      if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      if (after == HWND_NOTOPMOST) w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
      auto at = std::find(list.begin(), list.end(), after);
      if (after == HWND_BOTTOM) {
        list.push_back(window);
        if (!w->parent && DisplayOnScreen()) {
          LogDisplayLimit("HWND_BOTTOM orders the window list only: the screen keeps the window where it stands");
        }
      } else if (at != list.end()) {
        list.insert(at + 1, window);
      } else {
        // The top of the window's band: topmost windows stay above the others.
        auto top = list.begin();
        if (!w->parent && !(w->exStyle & WS_EX_TOPMOST)) {
          while (top != list.end() && Get(*top) && (Get(*top)->exStyle & WS_EX_TOPMOST)) ++top;
        }
        list.insert(top, window);
      }
      if (!w->parent && after != HWND_BOTTOM) {
        w->raise = ++S().raises;
        lifted = LiftOwnedAbove(window);
      }
    }
    // (shown or hidden by the program: no longer one that comes back with its owner)
    if (show || hide) w->hiddenWithOwner = false;
    if (show) w->style |= WS_VISIBLE;
    if (hide) {
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
      // A hidden window has no frame to paint (showing it paints the frame again): a frame left
      // due would ask for WM_PAINT forever from a window whose client area needs none.
      w->frameDue = false;
      w->internalPaint = false;
      hiddenPending = w->update && !cairo_region_is_empty(w->update.get());
    }
    newRect = w->rect;
    parent = w->parent;
    classStyle = w->windowClass ? w->windowClass->style : 0;
  }
  if (hide) SetPaintPending(window, w->threadId, hiddenPending);
  const bool sized = oldRect.right - oldRect.left != newRect.right - newRect.left ||
                     oldRect.bottom - oldRect.top != newRect.bottom - newRect.top;
  bool framed = false;
  if (sized || (flags & SWP_FRAMECHANGED)) {
    const bool clientMoved = CalcClient(window);
    Guard guard(S().lock);
    if (auto still = Get(window)) framed = HasFrame(*still) || clientMoved;
  }
  PlacementChanged(window, parent, oldRect, newRect, pos.flags, show, hide, classStyle);
  // A frame moves with the size: the whole window is painted again.
  if (framed && !(pos.flags & SWP_NOREDRAW))
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
  if (show) RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_NOCHILDREN);
  Send(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  // The screen limits the desktop's sizing by what the window answers.
  // (asked again when the frame changes: a window's new frame may come with new limits)
  if ((show || (flags & SWP_FRAMECHANGED)) && !parent && w->threadId == GetCurrentThreadId() && DisplayOnScreen()) {
    QueryMinMax(window);
    NoteScreenChange(window);
  }
  // A top-level window shown active is the program's foreground window, whichever of its threads
  // shows it (a picker or a box on a thread of its own): activated on its thread alone, it stayed
  // behind the foreground window of another thread, without the keyboard, while it held its owner.
  if (show && !(flags & SWP_NOACTIVATE) && !w->parent && w->threadId == GetCurrentThreadId())
    SetForegroundWindow(window);
  if (hide && !w->parent) ActivateOwnerOf(window);
  // A hidden window holds the mouse no longer.
  if (hide) {
    HWND capture = CaptureWindow();
    if (capture && (capture == window || IsChild(window, capture))) ReleaseCapture();
  }
  {
    Guard guard(S().lock);
    --w->placing;
  }
  if (!parent) {
    NoteScreenChange(window);
    AppBarsWindowChanged(window);
  }
  for (HWND h : lifted) NoteScreenChange(h);
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(window, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  if (!rect) return FALSE;
  Guard guard(S().lock);
  if (reinterpret_cast<UINT_PTR>(window) == kDesktopValue) {
    *rect = Monitors().front().rect;
    return TRUE;
  }
  auto w = Lookup(window);
  if (!w) return FALSE;
  const POINT o = WindowOrigin(*w);
  *rect = {o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
  return TRUE;
}

namespace {

// The client area on the screen.
bool ScreenClient(HWND window, RECT* out) {
  Guard guard(S().lock);
  if (reinterpret_cast<UINT_PTR>(window) == kDesktopValue) {
    *out = Monitors().front().rect;
    return true;
  }
  auto w = Lookup(window);
  if (!w) return false;
  const POINT o = Origin(*w);
  *out = {o.x, o.y, o.x + (w->client.right - w->client.left), o.y + (w->client.bottom - w->client.top)};
  return true;
}

}  // namespace

BOOL GetClientRect(HWND window, LPRECT rect) {
  if (!rect) return FALSE;
  RECT r;
  if (!ScreenClient(window, &r)) return FALSE;
  *rect = {0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
  RECT r;
  if (!point || !ScreenClient(window, &r)) return FALSE;
  point->x += r.left;
  point->y += r.top;
  return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
  RECT r;
  if (!point || !ScreenClient(window, &r)) return FALSE;
  point->x -= r.left;
  point->y -= r.top;
  return TRUE;
}

BOOL GetWindowInfo(HWND window, PWINDOWINFO info) {
  if (!info) return FALSE;
  RECT outer, inner;
  if (!GetWindowRect(window, &outer) || !ScreenClient(window, &inner)) return FALSE;
  const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE));
  *info = {};
  info->cbSize = sizeof(WINDOWINFO);
  info->rcWindow = outer;
  info->rcClient = inner;
  info->dwStyle = style;
  info->dwExStyle = exStyle;
  info->dwWindowStatus = GetActiveWindow() == window ? WS_ACTIVECAPTION : 0;
  const SIZE borders = platform::ctl::FrameBorders(style, exStyle);
  info->cxWindowBorders = static_cast<UINT>(borders.cx);
  info->cyWindowBorders = static_cast<UINT>(borders.cy);
  WNDCLASSEXA wc{};
  char name[256];
  if (GetClassNameA(window, name, sizeof name))
    info->atomWindowType = static_cast<ATOM>(GetClassInfoExA(nullptr, name, &wc));
  info->wCreatorVersion = 0x0601;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  RECT a{0, 0, 0, 0};
  RECT b{0, 0, 0, 0};
  if ((from && !ScreenClient(from, &a)) || (to && !ScreenClient(to, &b))) return 0;
  const LONG dx = a.left - b.left;
  const LONG dy = a.top - b.top;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  SetLastError(0);
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

HWND SetFocus(HWND window) {
  const DWORD self = GetCurrentThreadId();
  HWND old;
  {
    Guard guard(S().lock);
    if (window) {
      auto w = Lookup(window);
      if (!w) return nullptr;
      if (InputOf(w->threadId) != InputOf(self) || (w->style & WS_DISABLED)) return nullptr;
    }
    old = S().input[InputOf(self)].focus;
    if (old == window) return old;
    S().input[InputOf(self)].focus = window;
  }
  if (old && IsLocalWindow(old)) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (window) Send(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  Guard guard(S().lock);
  auto it = S().input.find(InputOf(GetCurrentThreadId()));
  return it == S().input.end() ? nullptr : it->second.focus;
}

namespace platform::wm {

void BringToTop(HWND window) {
  bool atTop = false;
  std::vector<HWND> lifted;
  {
    Guard guard(S().lock);
    auto w = Get(window);
    if (!w || w->parent) return;
    for (HWND h : S().topLevel) {
      auto other = Get(h);
      if (!other || (!(w->exStyle & WS_EX_TOPMOST) && (other->exStyle & WS_EX_TOPMOST) && h != window)) continue;
      atTop = h == window;
      break;
    }
    if (atTop) {
      w->raise = ++S().raises;
      lifted = LiftOwnedAbove(window);
    }
  }
  if (atTop) {
    NoteScreenChange(window);
    for (HWND h : lifted) NoteScreenChange(h);
  } else {
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

namespace {

bool IsDescendant(HWND top, HWND window) {
  for (auto w = Get(window); w && w->parent; w = Get(w->parent))
    if (w->parent == top) return true;
  return false;
}

// With the lock held: whether the window lies in `top` or in a window `top` owns (a popup it
// dropped, a box it opened), at any depth. False for no `top`.
bool OwnedBy(HWND window, HWND top) {
  if (!top) return false;
  auto w = Get(GetAncestor(window, GA_ROOT));
  for (int hops = 0; w && hops < 64; w = Get(w->owner), ++hops)
    if (w->handle == top) return true;
  return false;
}

// An active window has the keyboard focus, as a desktop user expects, also where its procedure
// set none (a window that answers WM_ACTIVATE itself): the control that had it when the window
// was last active, else the window (which may hand it on to its page).
void GiveActiveFocus(HWND window) {
  HWND focus = GetFocus();
  HWND target = nullptr;
  {
    Guard guard(S().lock);
    auto w = Get(window);
    if (!w || (w->style & (WS_DISABLED | WS_MINIMIZE)) || !(w->style & WS_VISIBLE)) return;
    if (S().input[InputOf(GetCurrentThreadId())].active != window) return;
    if (focus && (focus == window || IsDescendant(window, focus))) return;
    target = window;
    auto last = Get(w->lastFocus);
    if (last && IsDescendant(window, last->handle) && !last->destroying && ChainVisible(*last) &&
        !(last->style & WS_DISABLED))
      target = last->handle;
  }
  SetFocus(target);
}

std::atomic<unsigned> g_ownActivations{0};
thread_local int t_screenNews = 0;

}  // namespace

unsigned OwnActivations() {
  return g_ownActivations.load();
}

ScreenNews::ScreenNews() {
  ++t_screenNews;
}

ScreenNews::~ScreenNews() {
  --t_screenNews;
}

HWND ActivateWindow(HWND window, WORD how) {
  const DWORD self = GetCurrentThreadId();
  HWND old;
  HWND loose = nullptr;
  bool keysHere = false;
  {
    Guard guard(S().lock);
    if (window) {
      auto w = Lookup(window);
      if (!w || InputOf(w->threadId) != InputOf(self)) return nullptr;
      window = GetAncestor(window, GA_ROOT);
    }
    old = S().input[InputOf(self)].active;
    if (old == window) return old;
    S().input[InputOf(self)].active = window;
    // Each window up the owner chain remembers it: a press on a disabled owner goes to it.
    if (auto w = Get(window); w && w->owner) {
      int hops = 0;
      for (auto o = Get(w->owner); o && hops < 64; o = Get(o->owner), ++hops) o->lastActivePopup = window;
    }
    // The active window of the foreground thread is the foreground window.
    auto foreground = Get(S().foreground);
    if (window && (!foreground || foreground->threadId == self)) S().foreground = window;
    keysHere = window && !foreground;
    if (!window && S().foreground == old) S().foreground = nullptr;
    if (auto w = Get(window)) w->activated = ++S().activations;
    if (window && !t_screenNews) ++g_ownActivations;
    // A capture of this thread's windows ends with the activation it was taken in: once another
    // window is active (or none), the mouse goes to the windows under it again (a capture whose
    // release never came held every window of the program's clicks).
    if (auto c = Get(S().capture); c && InputOf(c->threadId) == InputOf(self) && !OwnedBy(c->handle, window))
      loose = c->handle;
  }
  if (loose && CaptureWindow() == loose) ReleaseCapture();
  // (keys typed ahead to a window that went and left the keyboard with none wait for its thread)
  if (keysHere) {
    KeysFollowKeyboard(self);
  } else if (window) {
    ClaimTypedInput(self);
  }
  if (window) BringToTop(window);
  if (old && IsLocalWindow(old)) {
    // The window keeps where its focus was, for when it is activated again.
    HWND focus = GetFocus();
    {
      Guard guard(S().lock);
      if (auto o = Get(old); o && focus && (focus == old || IsDescendant(old, focus))) o->lastFocus = focus;
    }
    Send(old, WM_NCACTIVATE, FALSE, 0);
    Send(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window));
    NoteScreenChange(old);
  }
  if (window) {
    Send(window, WM_NCACTIVATE, TRUE, 0);
    Send(window, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(old));
    GiveActiveFocus(window);
  }
  return old;
}

}  // namespace platform::wm

HWND SetActiveWindow(HWND window) {
  return ActivateWindow(window, WA_ACTIVE);
}

HWND GetActiveWindow() {
  Guard guard(S().lock);
  auto it = S().input.find(InputOf(GetCurrentThreadId()));
  return it == S().input.end() ? nullptr : it->second.active;
}

BOOL SetForegroundWindow(HWND window) {
  DWORD owner;
  HWND root;
  bool wasForeground;
  {
    Guard guard(S().lock);
    auto w = Lookup(window);
    if (!w) return FALSE;
    root = GetAncestor(window, GA_ROOT);
    wasForeground = S().foreground == root;
    S().foreground = root;
    owner = w->threadId;
  }
  KeysFollowKeyboard(owner);
  if (owner == GetCurrentThreadId()) {
    // A window that stayed its thread's active window while another thread's window had the
    // foreground (a picker or box of that thread over it) is activated on the screen again: its
    // activation changed nothing on its thread, and under a window manager the keyboard stayed
    // where the manager put it when the other window went.
    if (SetActiveWindow(window) == root && !wasForeground) BringToTop(root);
  } else {
    BringToTop(root);
  }
  return TRUE;
}

HWND GetForegroundWindow() {
  Guard guard(S().lock);
  return S().foreground;
}

HWND SetCapture(HWND window) {
  HWND old;
  {
    Guard guard(S().lock);
    if (!Lookup(window)) return nullptr;
    old = S().capture;
    S().capture = window;
  }
  if (!old) Display().CaptureChanged(true);
  if (old && old != window && IsLocalWindow(old)) Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return old;
}

HWND GetCapture() {
  Guard guard(S().lock);
  return S().capture && WindowThread(S().capture) == GetCurrentThreadId() ? S().capture : nullptr;
}

BOOL ReleaseCapture() {
  HWND old;
  {
    Guard guard(S().lock);
    old = S().capture;
    S().capture = nullptr;
  }
  if (old) Display().CaptureChanged(false);
  if (old && IsLocalWindow(old)) Send(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD exStyle) {
  if (!rect) return FALSE;
  // The frame of a 1000 x 1000 window tells the widths on each side.
  const RECT outer{0, 0, 1000, 1000};
  const RECT inner =
      platform::ctl::FrameClientArea(nullptr, style & ~static_cast<DWORD>(WS_VSCROLL | WS_HSCROLL), exStyle, outer);
  rect->left -= inner.left;
  rect->top -= inner.top;
  rect->right += outer.right - inner.right;
  rect->bottom += outer.bottom - inner.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) {
  return AdjustWindowRectEx(rect, style, menu, 0);
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CYFULLSCREEN:
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CYVIRTUALSCREEN:
    case SM_CMONITORS: {
      const std::vector<Monitor> monitors = Monitors();
      const RECT& primary = monitors.front().rect;
      const RECT& work = monitors.front().work;
      const RECT all = VirtualScreen();
      switch (index) {
        case SM_CXSCREEN:
          return primary.right - primary.left;
        case SM_CYSCREEN:
          return primary.bottom - primary.top;
        case SM_CXFULLSCREEN:
          return work.right - work.left;
        case SM_CYFULLSCREEN:
          return work.bottom - work.top - 23;
        case SM_XVIRTUALSCREEN:
          return all.left;
        case SM_YVIRTUALSCREEN:
          return all.top;
        case SM_CXVIRTUALSCREEN:
          return all.right - all.left;
        case SM_CYVIRTUALSCREEN:
          return all.bottom - all.top;
        default:
          return static_cast<int>(monitors.size());
      }
    }
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHTHUMB:
    case SM_CYVTHUMB:
      return 17;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXSIZE:
    case SM_CYSIZE:
      return 23;
    case SM_CYSMCAPTION:
      return 16;
    case SM_CXMINTRACK:
      return 136;
    case SM_CYMINTRACK:
      return 39;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    case SM_CXMAXIMIZED:
    case SM_CYMAXIMIZED: {
      const RECT work = Monitors().front().work;
      return (index == SM_CXMAXIMIZED ? work.right - work.left : work.bottom - work.top) + 16;
    }
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK:
      return 13;
    case SM_SWAPBUTTON:
      return 0;
    case SM_CYCAPTION:
      return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CYMENU:
      return 20;
    case SM_SAMEDISPLAYFORMAT:
      return 1;
    default:
      return 0;
  }
}

BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags) {
  if (!window) {
    for (HWND top : LocalTopLevelWindows(false)) RedrawWindow(top, nullptr, nullptr, flags | RDW_ALLCHILDREN);
    return TRUE;
  }
  gdi::Rgn area;
  if (region) {
    auto r = gdi::Lookup<gdi::RegionObj>(region, gdi::Kind::Region);
    if (!r) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    std::lock_guard<std::mutex> guard(r->lock);
    area = gdi::CopyRgn(r->rgn.get());
  } else if (rect) {
    area = gdi::RectRgn(gdi::Normalized(*rect));
  }
  return Redraw(window, std::move(area), flags) ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  if (window && !IsLocalWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return RedrawWindow(window, window ? rect : nullptr, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL InvalidateRgn(HWND window, HRGN region, BOOL erase) {
  if (!IsLocalWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return RedrawWindow(window, nullptr, region, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL ValidateRect(HWND window, const RECT* rect) {
  if (!IsLocalWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return RedrawWindow(window, rect, nullptr, RDW_VALIDATE | RDW_NOCHILDREN);
}

BOOL ValidateRgn(HWND window, HRGN region) {
  if (!IsLocalWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return RedrawWindow(window, nullptr, region, RDW_VALIDATE | RDW_NOCHILDREN);
}

BOOL UpdateWindow(HWND window) {
  const DWORD owner = WindowThread(window);
  if (owner == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (IsPaintPending(window, owner)) Send(window, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase) {
  if (!IsLocalWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    if (rect) *rect = {0, 0, 0, 0};
    return FALSE;
  }
  gdi::Rgn update = UpdateRegionOf(window);
  if (erase && !cairo_region_is_empty(update.get())) EraseNow(window);
  const RECT box = gdi::RegionBox(update.get());
  if (rect) *rect = box;
  return IsRectEmpty(&box) ? FALSE : TRUE;
}

int GetUpdateRgn(HWND window, HRGN region, BOOL erase) {
  auto r = gdi::Lookup<gdi::RegionObj>(region, gdi::Kind::Region);
  if (!IsLocalWindow(window) || !r) {
    SetLastError(r ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_HANDLE);
    return ERROR;
  }
  gdi::Rgn update = UpdateRegionOf(window);
  if (erase && !cairo_region_is_empty(update.get())) EraseNow(window);
  const int kind = gdi::RegionKind(update.get());
  std::lock_guard<std::mutex> guard(r->lock);
  r->rgn = std::move(update);
  return kind;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  if (!paint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  gdi::Rgn update;
  bool erase;
  DWORD owner;
  bool frame = false;
  {
    Guard guard(S().lock);
    auto w = Lookup(window);
    if (!w) return nullptr;
    frame = w->frameDue;
    w->frameDue = false;
  }
  if (frame) Send(window, WM_NCPAINT, 1, 0);
  {
    Guard guard(S().lock);
    auto w = Lookup(window);
    if (!w) return nullptr;
    update = std::move(w->update);
    w->update = gdi::EmptyRgn();
    erase = w->erase;
    w->erase = false;
    w->internalPaint = false;
    owner = w->threadId;
  }
  SetPaintPending(window, owner, false);
  *paint = {};
  HDC dc = gdi::CreateWindowDc(window, StyleClipFlags(window), update.get(), true);
  if (!dc) return nullptr;
  RECT client;
  GetClientRect(window, &client);
  const RECT box = gdi::RegionBox(update.get());
  IntersectRect(&paint->rcPaint, &box, &client);
  paint->hdc = dc;
  paint->fErase = erase ? TRUE : FALSE;
  if (erase && Send(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)) paint->fErase = FALSE;
  return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  ReleaseDC(window, paint->hdc);
  return TRUE;
}

BOOL SetPropA(HWND window, LPCSTR name, HANDLE data) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Guard guard(S().lock);
  auto w = Lookup(window);
  if (!w) return FALSE;
  const std::string key = AtomName(name);
  for (auto& [k, v] : w->props) {
    if (platform::EqualNoCase(k, key)) {
      v = data;
      return TRUE;
    }
  }
  w->props.emplace_back(key, data);
  return TRUE;
}

HANDLE GetPropA(HWND window, LPCSTR name) {
  if (!name) return nullptr;
  // Asked on every look-up of a page's container: a name is compared as it stands (only an atom is
  // written out first), and the window is read under the lock without taking a reference.
  const std::string atom = IS_INTRESOURCE(name) ? AtomName(name) : std::string();
  const std::string_view key = IS_INTRESOURCE(name) ? std::string_view(atom) : std::string_view(name);
  auto& s = S();
  Guard guard(s.lock);
  auto it = s.windows.find(reinterpret_cast<UINT_PTR>(window));
  if (it == s.windows.end() || !it->second) return nullptr;
  for (auto& [k, v] : it->second->props) {
    if (platform::EqualNoCase(k, key)) return v;
  }
  return nullptr;
}

HANDLE RemovePropA(HWND window, LPCSTR name) {
  if (!name) return nullptr;
  Guard guard(S().lock);
  auto w = Get(window);
  if (!w) return nullptr;
  const std::string key = AtomName(name);
  for (auto it = w->props.begin(); it != w->props.end(); ++it) {
    if (platform::EqualNoCase(it->first, key)) {
      HANDLE data = it->second;
      w->props.erase(it);
      return data;
    }
  }
  return nullptr;
}

int EnumPropsA(HWND window, PROPENUMPROCA callback) {
  std::vector<std::pair<std::string, HANDLE>> props;
  {
    Guard guard(S().lock);
    auto w = Get(window);
    if (!w || !callback) return -1;
    props = w->props;
  }
  if (props.empty()) return -1;
  int last = -1;
  for (auto& [name, data] : props) {
    last = callback(window, name.c_str(), data);
    if (!last) break;
  }
  return last;
}

BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL doAttach) {
  if (attach == 0 || attachTo == 0 || attach == attachTo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Guard guard(S().lock);
  if (!doAttach) {
    // Detaching: the thread takes its own state again, starting empty.
    if (S().attached.erase(attach) == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    S().input.erase(attach);
    return TRUE;
  }
  // Joining a thread that already shares this thread's state would make a cycle.
  const DWORD shared = InputOf(attachTo);
  if (shared == InputOf(attach)) return TRUE;
  if (shared == attach) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  S().attached[attach] = shared;
  return TRUE;
}

namespace {

// Virtual key and scan code pairs of the US keyboard (scan code set 1).
struct KeyCode {
  BYTE vk;
  BYTE scan;
  char character;
};
constexpr KeyCode kKeys[] = {
    {0x08, 0x0E, 8},  {0x09, 0x0F, 9},  {0x0D, 0x1C, 13}, {0x10, 0x2A, 0},   {0x11, 0x1D, 0},  {0x12, 0x38, 0},
    {0x13, 0x45, 0},  {0x14, 0x3A, 0},  {0x1B, 0x01, 27}, {0x20, 0x39, ' '}, {0x21, 0x49, 0},  {0x22, 0x51, 0},
    {0x23, 0x4F, 0},  {0x24, 0x47, 0},  {0x25, 0x4B, 0},  {0x26, 0x48, 0},   {0x27, 0x4D, 0},  {0x28, 0x50, 0},
    {0x2D, 0x52, 0},  {0x2E, 0x53, 0},  {'0', 0x0B, '0'}, {'1', 0x02, '1'},  {'2', 0x03, '2'}, {'3', 0x04, '3'},
    {'4', 0x05, '4'}, {'5', 0x06, '5'}, {'6', 0x07, '6'}, {'7', 0x08, '7'},  {'8', 0x09, '8'}, {'9', 0x0A, '9'},
    {'A', 0x1E, 'A'}, {'B', 0x30, 'B'}, {'C', 0x2E, 'C'}, {'D', 0x20, 'D'},  {'E', 0x12, 'E'}, {'F', 0x21, 'F'},
    {'G', 0x22, 'G'}, {'H', 0x23, 'H'}, {'I', 0x17, 'I'}, {'J', 0x24, 'J'},  {'K', 0x25, 'K'}, {'L', 0x26, 'L'},
    {'M', 0x32, 'M'}, {'N', 0x31, 'N'}, {'O', 0x18, 'O'}, {'P', 0x19, 'P'},  {'Q', 0x10, 'Q'}, {'R', 0x13, 'R'},
    {'S', 0x1F, 'S'}, {'T', 0x14, 'T'}, {'U', 0x16, 'U'}, {'V', 0x2F, 'V'},  {'W', 0x11, 'W'}, {'X', 0x2D, 'X'},
    {'Y', 0x15, 'Y'}, {'Z', 0x2C, 'Z'}, {0x70, 0x3B, 0},  {0x71, 0x3C, 0},   {0x72, 0x3D, 0},  {0x73, 0x3E, 0},
    {0x74, 0x3F, 0},  {0x75, 0x40, 0},  {0x76, 0x41, 0},  {0x77, 0x42, 0},   {0x78, 0x43, 0},  {0x79, 0x44, 0},
    {0x7A, 0x57, 0},  {0x7B, 0x58, 0},
};

}  // namespace

UINT MapVirtualKeyA(UINT code, UINT mapType) {
  for (const KeyCode& key : kKeys) {
    switch (mapType) {
      case MAPVK_VK_TO_VSC:
        if (key.vk == code) return key.scan;
        break;
      case MAPVK_VSC_TO_VK:
        if (key.scan == code) return key.vk;
        break;
      case MAPVK_VK_TO_CHAR:
        if (key.vk == code) return static_cast<BYTE>(key.character);
        break;
      default:
        return 0;
    }
  }
  return 0;
}
