// Window surfaces: pixels of top-level windows, their change listeners, the composed screen and
// window images.
#include <platform/files.h>
#include <platform/threads.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#include "codec_internal.h"
#include "display_internal.h"
#include "surface_internal.h"
#include "window_internal.h"

namespace platform::wm {

namespace {

struct Pending {
  // Weak, so that a queued change does not keep the pixels of a destroyed window alive.
  std::weak_ptr<Surface> surface;  // expired or null: a window change without pixels
  HWND window = nullptr;
};

// `lock` guards the map, the listeners and `nextId`. `pending` counts the queued entries of all
// threads and is atomic so that it can be read without the lock.
struct Changes {
  std::mutex lock;
  std::unordered_map<DWORD, std::vector<Pending>> byThread;
  std::map<int, SurfaceListener> listeners;
  int nextId = 1;
  std::atomic<int> pending{0};
};

// Never freed, so it stays usable while other static objects are destroyed at exit.
Changes& C() {
  static Changes* changes = new Changes;
  return *changes;
}

// Resize calls this with the surface's lock held, so the order is surface first, then this lock.
// Taking a surface's lock while holding this one could deadlock.
void Queue(DWORD owner, Pending entry) {
  auto& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  c.byThread[owner].push_back(std::move(entry));
  c.pending.fetch_add(1, std::memory_order_release);
}

void FreePixels(gdi::Pixels& px) {
  std::free(px.bits);
  px.bits = nullptr;
}

}  // namespace

Surface::Surface(HWND w, DWORD o) : window(w), owner(o) {}

Surface::~Surface() {
  FreePixels(px);
}

// Until Ready has run, only the size is noted and no pixel memory is taken. This takes the
// surface's lock itself, so the caller must not hold it.
void Surface::Resize(int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  std::lock_guard<std::mutex> guard(lock);
  if (made_) {
    if (width == px.width && height == px.height) return;
    Allocate(width, height);
  } else {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
  }
  // Replaces the earlier dirty area instead of joining it, as that could reach beyond a surface
  // that has shrunk.
  dirty_ = made_ ? RECT{0, 0, px.width, px.height} : RECT{0, 0, width, height};
  // One entry per surface is enough: later changes only widen `dirty_` until the flush clears
  // `queued_`.
  if (!queued_) {
    queued_ = true;
    Queue(owner, {weak_from_this(), window});
  }
}

// Takes no lock; SurfaceOf and ZelccSaveWindowImage hold the surface's lock around it.
void Surface::Ready() {
  if (made_) return;
  made_ = true;
  Allocate(width_, height_);
}

// Keeps the top left part common to both sizes and leaves the rest zero: going from 100x50 to
// 80x60 keeps 80x50 and adds ten empty rows. With an empty size or no memory the surface becomes
// 0x0, so loops bounded by its size touch nothing.
void Surface::Allocate(int width, int height) {
  const int stride = width * 4;
  BYTE* bits = width && height ? static_cast<BYTE*>(std::calloc(static_cast<size_t>(stride) * height, 1)) : nullptr;
  if (bits) gdi::PrefaultForWriting(bits, static_cast<size_t>(stride) * height);
  const int keepW = std::min(width, px.width), keepH = std::min(height, px.height);
  // Copied row by row because the strides differ, and before FreePixels releases the old bits.
  for (int y = 0; bits && y < keepH; ++y) std::memcpy(bits + y * stride, px.bits + y * px.stride, keepW * 4u);
  FreePixels(px);
  px.bits = bits;
  px.width = bits ? width : 0;
  px.height = bits ? height : 0;
  px.stride = stride;
  px.bpp = 32;
  px.bottomUp = false;
}

// Grows one bounding rectangle: (0,0,10,10) and (20,20,30,30) give (0,0,30,30). It takes no lock,
// and the flush reads the same fields under the surface's lock, so the caller must hold that.
void Surface::Changed(const RECT& r) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  UnionRect(&dirty_, &dirty_, &r);
  if (!queued_) {
    queued_ = true;
    Queue(owner, {weak_from_this(), window});
  }
}

void NoteWindowGone(HWND window, DWORD owner) {
  Queue(owner, {std::weak_ptr<Surface>(), window});
}

// Counts the entries of all threads, so it may be true when the calling thread has nothing to
// flush.
bool SurfaceChangesPending() {
  return C().pending.load(std::memory_order_acquire) > 0;
}

// Delivers only the changes of windows owned by the calling thread; other threads' entries wait
// for their own flush.
void FlushSurfaceChanges() {
  auto& c = C();
  std::vector<Pending> mine;
  std::vector<SurfaceListener> listeners;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = c.byThread.find(GetCurrentThreadId());
    if (it == c.byThread.end()) return;
    mine.swap(it->second);
    c.byThread.erase(it);
    c.pending.fetch_sub(static_cast<int>(mine.size()), std::memory_order_release);
    // Copied so that listeners run without the lock and may add or remove listeners. One removed
    // meanwhile is still called from this copy.
    for (auto& [id, l] : c.listeners) listeners.push_back(l);
  }
  for (Pending& p : mine) {
    RECT changed{0, 0, 0, 0};
    // Area and flag are cleared together under the lock, so a later change queues a new entry. The
    // lock is released before the listeners run. If the surface is gone they get an empty
    // rectangle.
    if (auto s = p.surface.lock()) {
      std::lock_guard<std::mutex> guard(s->lock);
      changed = s->dirty_;
      s->dirty_ = {0, 0, 0, 0};
      s->queued_ = false;
    }
    for (auto& l : listeners) l(p.window, changed);
  }
}

int AddSurfaceListener(SurfaceListener listener) {
  auto& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  const int id = c.nextId++;
  c.listeners[id] = std::move(listener);
  return id;
}

void RemoveSurfaceListener(int id) {
  auto& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  c.listeners.erase(id);
}

// The result holds the surface's lock until it is released, so a thread must let go of it before
// resizing or reading the same surface again. A window that is not its own root gives an empty
// result.
SurfacePixels SurfaceOf(HWND topLevel) {
  SurfacePixels out;
  auto s = SurfaceFor(topLevel);
  if (!s || GetAncestor(topLevel, GA_ROOT) != topLevel) return out;
  out.keep = s;
  out.lock = std::unique_lock<std::mutex>(s->lock);
  s->Ready();
  out.pixels = s->px.bits;
  out.width = s->px.width;
  out.height = s->px.height;
  out.stride = s->px.stride;
  out.layered = s->layered;
  // (kept alive by `keep` even when its window goes meanwhile; the lock keeps its pixels in place)
  return out;
}

void ComposeScreen(int x, int y, int width, int height, uint32_t* out) {
  std::fill(out, out + static_cast<size_t>(width) * height, 0xFF000000u);
  auto windows = ScreenWindows();
  // Walked in reverse, so the first window of the list is painted last and ends up on top.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    std::lock_guard<std::mutex> guard(it->surface->lock);
    const gdi::Pixels& px = it->surface->px;
    const RECT& r = it->rect;
    const bool perPixel = it->surface->layered;
    // Constant alpha and a colour key of SetLayeredWindowAttributes, over the window's own pixels.
    const uint32_t constant = (it->layers & LWA_ALPHA) ? it->alpha : 255;
    const bool keyed = (it->layers & LWA_COLORKEY) != 0;
    const uint32_t key = gdi::PixelFromColorRef(it->colorKey) & 0xFFFFFFu;
    for (int i = 0, n = cairo_region_num_rectangles(it->area.get()); i < n; ++i) {
      cairo_rectangle_int_t part;
      cairo_region_get_rectangle(it->area.get(), i, &part);
      // Clips to the requested area, the visible part and the surface: for a request of 0 to 800,
      // a part of 700 to 900 and pixels of 650 to 850, columns 700 to 799 are drawn.
      const int x0 = std::max({x, part.x, static_cast<int>(r.left)});
      const int x1 = std::min({x + width, part.x + part.width, static_cast<int>(r.left) + px.width});
      const int y0 = std::max({y, part.y, static_cast<int>(r.top)});
      const int y1 = std::min({y + height, part.y + part.height, static_cast<int>(r.top) + px.height});
      for (int sy = y0; sy < y1; ++sy) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(px.Row(sy - r.top)) + (x0 - r.left);
        uint32_t* dst = out + static_cast<size_t>(sy - y) * width + (x0 - x);
        for (int sx = x0; sx < x1; ++sx, ++src, ++dst) {
          if (keyed && (*src & 0xFFFFFFu) == key) continue;
          // Without per-pixel alpha the top byte means nothing, so it is forced to opaque.
          uint32_t s = perPixel ? *src : (*src | 0xFF000000u);
          if (constant != 255) {
            uint32_t scaled = 0;
            // Colours are premultiplied, so they are scaled together with the alpha.
            for (int sh = 0; sh < 32; sh += 8) scaled |= gdi::Mul255((s >> sh) & 0xFF, constant) << sh;
            s = scaled;
          }
          const uint32_t d = *dst, ia = 255 - (s >> 24);
          if (ia == 0) {
            *dst = s;
            continue;
          }
          // Source plus what its alpha lets through of the destination. The cap at 255 stops a
          // rounding excess from carrying into the next channel.
          uint32_t o = 0;
          for (int sh = 0; sh < 32; sh += 8)
            o |= std::min<uint32_t>(255, ((s >> sh) & 0xFF) + gdi::Mul255((d >> sh) & 0xFF, ia)) << sh;
          *dst = o;
        }
      }
    }
  }
}

}  // namespace platform::wm

using namespace platform::wm;

BOOL ZelccSaveWindowImage(HWND window, LPCSTR path) {
  DrawPlace place;
  if (!path || !WindowDrawPlace(window, 0, &place) || !place.surface) {
    if (path)
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    else
      SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT client;
  GetClientRect(window, &client);
  platform::codec::Image image;
  image.width = client.right;
  image.height = client.bottom;
  // Opaque black remains wherever the client area reaches outside the surface.
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, 0xFF000000u);
  bool layered;
  {
    // Held only while the pixels are copied; encoding and writing the file come after its release.
    std::lock_guard<std::mutex> guard(place.surface->lock);
    place.surface->Ready();
    const platform::gdi::Pixels& px = place.surface->px;
    layered = place.surface->layered;
    for (int y = 0; y < image.height; ++y) {
      // `origin` places the client area in the surface: with an origin of y = 30, image row 0
      // comes from surface row 30.
      const int sy = y + place.origin.y;
      if (sy < 0 || sy >= px.height) continue;
      for (int x = 0; x < image.width; ++x) {
        const int sx = x + place.origin.x;
        if (sx < 0 || sx >= px.width) continue;
        uint32_t p = reinterpret_cast<const uint32_t*>(px.Row(sy))[sx];
        image.pixels[static_cast<size_t>(y) * image.width + x] =
            layered ? platform::codec::Unpremultiply(p) : (p | 0xFF000000u);
      }
    }
  }
  image.hasAlpha = layered;
  std::vector<BYTE> png;
  if (!platform::codec::Encode(platform::codec::Format::Png, image, 0, &png)) return FALSE;
  return platform::codec::WriteWholeFile(platform::HostPath(path), png) ? TRUE : FALSE;
}
