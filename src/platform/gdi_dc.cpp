// Device contexts: memory, window and screen DCs, their saved states, origins and attributes, and
// the targets every drawing call paints through.
#include <algorithm>
#include <climits>

#include "display_internal.h"
#include "surface_internal.h"
#include "window_internal.h"

namespace platform::gdi {

namespace {

// A device point p lies at canvas pixel p + origin, so the canvas rectangle is shifted back by the
// origin. With origin (10, 20), a 100 by 50 canvas covers device (-10, -20) to (90, 30).
Rgn BoundsInDevice(const Pixels& px, POINT origin) {
  return RectRgn(-origin.x, -origin.y, px.width - origin.x, px.height - origin.y);
}

// Swaps the DC's whole state and keeps the selection counts in step. The new objects are retained
// before the old ones are released, so an object present in both states never has its count dip in
// between.
void Reselect(DcObj& d, DcState next) {
  Retain(next.pen);
  Retain(next.brush);
  Retain(next.font);
  if (next.bitmap != d.st.bitmap) Retain(next.bitmap);
  Release(d.st.pen);
  Release(d.st.brush);
  Release(d.st.font);
  if (next.bitmap != d.st.bitmap) Release(d.st.bitmap);
  d.st = std::move(next);
  // A memory DC draws on its selected bitmap, so the canvas has to follow the bitmap. ViewSource
  // compares the two and declines to read in place when they differ.
  if (d.dcKind == DcKind::Memory) d.canvas = d.st.bitmap;
}

}  // namespace

// Locks a target's canvas and, when given and another, the canvas a call reads from (both at once,
// so two threads blitting between the same two canvases both ways cannot deadlock).
class TargetLock {
 public:
  // A source that is the target itself is dropped to null, because the lock is a plain mutex and
  // taking it twice on one thread would hang.
  TargetLock(Canvas& target, Canvas* source) : target_(target), source_(source == &target ? nullptr : source) {
    if (source_)
      std::lock(target_.lock, source_->lock);
    else
      target_.lock.lock();
    // Ready runs under the lock and before ForEachTarget copies the canvas's pixel description, so
    // the copy describes the canvas as Ready left it.
    target_.Ready();
    if (source_) source_->Ready();
  }
  ~TargetLock() {
    target_.lock.unlock();
    if (source_) source_->lock.unlock();
  }
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

 private:
  // Neither canvas is owned here. The caller must keep both alive until the guard is gone, as
  // ForEachTarget does for the target with its own shared pointer.
  Canvas& target_;
  Canvas* source_;
};

// Calls `draw` once per window for a screen DC and at most once for others. It returns false only
// when a DC has no canvas; an empty clip or a canvas without pixels counts as success with nothing
// drawn. `draw` runs with the canvas locked, so it must not call anything that locks that canvas
// again.
bool ForEachTarget(DcObj& dc, const std::function<void(Target&)>& draw, Canvas* source) {
  if (dc.dcKind == DcKind::Screen) {
    // The screen draws into every window under each pixel, topmost first.
    Rgn covered = EmptyRgn();
    for (const wm::ScreenWindow& w : wm::ScreenWindows()) {
      Rgn area = CopyRgn(w.area.get());
      // `covered` holds the areas of the windows above, so it is subtracted before this window's
      // own area joins it. If the top window spans columns 0 to 100 and the next 50 to 150 over
      // the same rows, the second is left with 100 to 150.
      cairo_region_subtract(area.get(), covered.get());
      cairo_region_union(covered.get(), w.area.get());
      if (dc.st.clip) cairo_region_intersect(area.get(), dc.st.clip.get());
      TargetLock guard(*w.surface, source);
      Target t;
      t.canvas = w.surface.get();
      t.px = w.surface->px;
      // Screen coordinates become surface coordinates by taking off the window's position: for a
      // window at (280, 150), screen pixel (300, 200) is surface pixel (20, 50).
      t.origin = {-w.rect.left, -w.rect.top};
      // The surface can differ in size from the area listed for the window, so the clip is cut to
      // the pixels that exist.
      cairo_region_intersect(area.get(), BoundsInDevice(t.px, t.origin).get());
      if (cairo_region_is_empty(area.get()) || !t.px.bits) continue;
      // The target only borrows the region, which ends with this pass of the loop; `draw` must not
      // keep the pointer.
      t.clip = area.get();
      draw(t);
    }
    return true;
  }
  // This copy is declared before the guard and so outlives it: the mutex still exists when it is
  // unlocked, even if the DC is given another canvas meanwhile.
  std::shared_ptr<Canvas> canvas = dc.canvas;
  if (!canvas) return false;
  TargetLock guard(*canvas, source);
  Target t;
  t.canvas = canvas.get();
  t.px = canvas->px;
  t.origin = dc.origin;
  if (!t.px.bits) return true;
  Rgn clip = BoundsInDevice(t.px, t.origin);
  // The drawable area is narrowed in turn by the surface, by what is visible of the window and by
  // the program's clip. A null clip means no restriction.
  if (dc.dcKind == DcKind::Window) cairo_region_intersect(clip.get(), dc.visible.get());
  if (dc.st.clip) cairo_region_intersect(clip.get(), dc.st.clip.get());
  if (cairo_region_is_empty(clip.get())) return true;
  t.clip = clip.get();
  draw(t);
  return true;
}

// The result is in device coordinates and leaves out the program's own clip region, which
// ForEachTarget applies separately.
Rgn DrawableRegion(DcObj& dc) {
  switch (dc.dcKind) {
    case DcKind::Screen:
      return RectRgn(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    case DcKind::Window:
      return CopyRgn(dc.visible.get());
    default: {
      std::shared_ptr<Canvas> canvas = dc.canvas;
      if (!canvas) return EmptyRgn();
      std::lock_guard<std::mutex> guard(canvas->lock);
      return BoundsInDevice(canvas->px, dc.origin);
    }
  }
}

// Fills `out` with width * height pixels, row after row without padding, and zero where the DC has
// none. False means the DC has no canvas; a rectangle wholly outside the readable part still
// succeeds, with zeros.
bool ReadDcPixels(DcObj& dc, int x, int y, int width, int height, uint32_t* out) {
  const auto clearAll = [&] { std::fill(out, out + static_cast<size_t>(width) * height, 0u); };
  if (dc.dcKind == DcKind::Screen) {
    // Cleared first, so pixels that neither of the calls below writes stay zero.
    clearAll();
    // What the screen shows, other programs' windows too, where it can be read; else the program's
    // own windows as the window manager composes them.
    if (!wm::Display().ReadScreen(x, y, width, height, out)) wm::ComposeScreen(x, y, width, height, out);
    return true;
  }
  std::shared_ptr<Canvas> canvas = dc.canvas;
  if (!canvas) {
    clearAll();
    return false;
  }
  // The window's size is read before the surface is locked: the window table locks first.
  RECT client;
  bool haveClient = false;
  if (dc.dcKind == DcKind::Window && dc.window) {
    if (dc.windowArea) {
      RECT outer;
      haveClient = GetWindowRect(dc.window, &outer) != FALSE;
      // GetWindowRect answers in screen coordinates, but only the size matters here, so the
      // rectangle is rebased to (0, 0) like a client rectangle.
      client = {0, 0, outer.right - outer.left, outer.bottom - outer.top};
    } else {
      haveClient = GetClientRect(dc.window, &client) != FALSE;
    }
  }
  std::lock_guard<std::mutex> guard(canvas->lock);
  canvas->Ready();
  const Pixels& px = canvas->px;
  // From here on the rectangles are in canvas coordinates. Reading 100 columns from x = 5 with
  // origin.x = 8 covers canvas columns 13 to 113.
  RECT area{x + dc.origin.x, y + dc.origin.y, x + dc.origin.x + width, y + dc.origin.y + height};
  RECT bounds{0, 0, px.width, px.height};
  if (dc.dcKind == DcKind::Window) {
    // A window reads its own client area (or whole window) of the surface, whatever covers it.
    const RECT box = RegionBox(dc.visible.get());
    if (haveClient) {
      bounds = {dc.origin.x, dc.origin.y, dc.origin.x + client.right, dc.origin.y + client.bottom};
    } else {
      // Without a window size, the box around the visible region is the best known limit.
      bounds = {box.left + dc.origin.x, box.top + dc.origin.y, box.right + dc.origin.x, box.bottom + dc.origin.y};
    }
    RECT canvasRect{0, 0, px.width, px.height};
    // The window's size and the surface's can differ, so the bounds are cropped to the canvas to
    // keep ReadSpan inside its pixels.
    IntersectRect(&bounds, &bounds, &canvasRect);
  }
  RECT in;
  if (!px.bits || !IntersectRect(&in, &area, &bounds)) {
    clearAll();
    return true;
  }
  // Only what lies outside the readable part is cleared: a window-sized read is written once.
  const size_t before = static_cast<size_t>(in.left - area.left), after = static_cast<size_t>(area.right - in.right);
  for (int cy = area.top; cy < area.bottom; ++cy) {
    uint32_t* row = out + static_cast<size_t>(cy - area.top) * width;
    if (cy < in.top || cy >= in.bottom) {
      std::fill(row, row + width, 0u);
      continue;
    }
    // Each row is written in three parts. If columns 13 to 113 are wanted and the readable part
    // ends at 93, `before` is 0, 80 pixels are read and the last 20 are zeroed.
    std::fill(row, row + before, 0u);
    ReadSpan(px, in.left, cy, in.right - in.left, row + before);
    std::fill(row + width - after, row + width, 0u);
  }
  return true;
}

// A null window or the desktop gives a screen DC, for which `flags` and `intersect` have no
// effect. For other windows `intersect` is in the DC's device coordinates and is only read, so the
// caller keeps it.
HDC CreateWindowDc(HWND window, DWORD flags, const cairo_region_t* intersect, bool fromPaint) {
  auto d = std::make_shared<DcObj>();
  InitDcState(&d->st);
  d->fromPaint = fromPaint;
  if (!window || window == GetDesktopWindow()) {
    d->dcKind = DcKind::Screen;
  } else {
    wm::DrawPlace place;
    if (!wm::WindowDrawPlace(window, flags, &place)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    d->dcKind = DcKind::Window;
    d->window = window;
    d->windowArea = (flags & DCX_WINDOW) != 0;
    d->canvas = place.surface;
    d->origin = place.origin;
    d->visible = std::move(place.visible);
    // Window DCs must have a region here, since ForEachTarget and ReadDcPixels use it without a
    // null check. An empty one means nothing can be drawn.
    if (!d->visible) d->visible = EmptyRgn();
    if (intersect) cairo_region_intersect(d->visible.get(), intersect);
  }
  Retain(d->st.pen);
  Retain(d->st.brush);
  Retain(d->st.font);
  return static_cast<HDC>(AddObject(d));
}

}  // namespace platform::gdi

using namespace platform::gdi;

// The given DC is only checked for being valid; none of its attributes are copied. The new DC
// starts on the shared default bitmap until another is selected.
HDC CreateCompatibleDC(HDC dc) {
  if (dc && !LookupDc(dc)) return nullptr;
  auto d = std::make_shared<DcObj>();
  InitDcState(&d->st);
  d->dcKind = DcKind::Memory;
  d->st.bitmap = DefaultBitmap();
  d->canvas = d->st.bitmap;
  Retain(d->st.pen);
  Retain(d->st.brush);
  Retain(d->st.font);
  Retain(d->st.bitmap);
  return static_cast<HDC>(AddObject(d));
}

BOOL DeleteDC(HDC dc) {
  if (!LookupDc(dc)) return FALSE;
  RemoveObject(dc);  // the DC lets its objects go as it ends
  return TRUE;
}

HDC GetDC(HWND window) {
  return CreateWindowDc(window, window ? platform::wm::StyleClipFlags(window) : 0, nullptr, false);
}

// DCX_WINDOW belongs to the first branch of the conditional, so a null window passes 0 and gets an
// ordinary screen DC.
HDC GetWindowDC(HWND window) {
  return CreateWindowDc(window, window ? platform::wm::StyleClipFlags(window) | DCX_WINDOW : 0, nullptr, false);
}

// Collects the caller's region and the update region into `extra`, then either narrows the visible
// region with it as the DC is made or subtracts it afterwards.
HDC GetDCEx(HWND window, HRGN clip, DWORD flags) {
  constexpr DWORD kKnown = DCX_WINDOW | DCX_CACHE | DCX_NORESETATTRS | DCX_CLIPCHILDREN | DCX_CLIPSIBLINGS |
                           DCX_PARENTCLIP | DCX_EXCLUDERGN | DCX_INTERSECTRGN | DCX_EXCLUDEUPDATE |
                           DCX_INTERSECTUPDATE | DCX_LOCKWINDOWUPDATE | DCX_VALIDATE | DCX_USESTYLE;
  if (flags & ~kKnown) {
    LogUnsupported("GetDCEx with flags other than the DCX_ clip, region and update flags");
    return nullptr;
  }
  DWORD clipFlags = flags & (DCX_CLIPCHILDREN | DCX_CLIPSIBLINGS | DCX_WINDOW);
  if ((flags & DCX_USESTYLE) && window) clipFlags |= platform::wm::StyleClipFlags(window);
  Rgn extra;
  if (window && (flags & (DCX_EXCLUDERGN | DCX_INTERSECTRGN)) && clip) {
    // The region is in screen coordinates.
    auto r = Lookup<RegionObj>(clip, Kind::Region);
    if (!r) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    {
      std::lock_guard<std::mutex> guard(r->lock);
      // Working on a copy means the shift below does not move the caller's region, and the
      // region's lock is held only briefly.
      extra = CopyRgn(r->rgn.get());
    }
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    // Moves the region from screen to client coordinates: with the client area at (300, 200),
    // screen point (310, 205) becomes (10, 5).
    cairo_region_translate(extra.get(), -origin.x, -origin.y);
  }
  if (window && (flags & (DCX_INTERSECTUPDATE | DCX_EXCLUDEUPDATE))) {
    Rgn update = platform::wm::UpdateRegionOf(window);
    if (flags & DCX_INTERSECTUPDATE) {
      // With both intersect flags and a region, only the overlap of the two remains. With no
      // region, the update region is used alone.
      if (extra && (flags & DCX_INTERSECTRGN))
        cairo_region_intersect(extra.get(), update.get());
      else if (!extra)
        extra = std::move(update);
    }
    // Validation has to come after the update region was fetched, as it would otherwise leave
    // nothing to intersect with.
    if (flags & DCX_VALIDATE) ValidateRect(window, nullptr);
  }
  HDC dc = CreateWindowDc(window, clipFlags, (extra && !(flags & DCX_EXCLUDERGN)) ? extra.get() : nullptr, false);
  // CreateWindowDc can only intersect, so an exclusion is taken out of the new DC's visible region
  // before the handle is returned.
  if (dc && extra && (flags & DCX_EXCLUDERGN)) {
    auto d = LookupDc(dc);
    cairo_region_subtract(d->visible.get(), extra.get());
  }
  return dc;
}

// The window argument is ignored. Memory DCs are refused with 0 and have to be ended with
// DeleteDC.
int ReleaseDC(HWND, HDC dc) {
  auto d = LookupDc(dc);
  if (!d || d->dcKind == DcKind::Memory) return 0;
  RemoveObject(dc);
  return 1;
}

HWND WindowFromDC(HDC dc) {
  auto d = LookupDc(dc);
  if (!d) return nullptr;
  return d->dcKind == DcKind::Screen ? GetDesktopWindow() : d->window;
}

// Returns the new depth, which is the number RestoreDC accepts for this state. The copy is stored
// without retaining its objects, so a saved bitmap can be selected into another DC in the
// meantime; RestoreDC checks for that.
int SaveDC(HDC dc) {
  auto d = LookupDc(dc);
  if (!d) return 0;
  d->saved.push_back(d->st);
  return static_cast<int>(d->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
  auto d = LookupDc(dc);
  if (!d) return FALSE;
  const int depth = static_cast<int>(d->saved.size());
  // Negative values count back from the latest save: at depth 3, -1 means level 3 and -2 means
  // level 2. Zero, or going back past the first save, falls outside the range and fails.
  const int target = saved < 0 ? depth + saved + 1 : saved;
  if (target < 1 || target > depth) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Copied out before the resize destroys it. The restored level and all later ones are dropped,
  // so restoring level 2 of 3 leaves a depth of 1.
  DcState state = d->saved[static_cast<size_t>(target - 1)];
  d->saved.resize(static_cast<size_t>(target - 1));
  // A bitmap that differs from the current one yet has a selection count is in use by some other
  // DC. The default bitmap is exempt because many DCs share it.
  if (state.bitmap != d->st.bitmap && state.bitmap && SelectedCount(*state.bitmap) > 0 &&
      state.bitmap != DefaultBitmap()) {
    state.bitmap = d->st.bitmap;  // taken by another DC meanwhile: keep the current one
  }
  Reselect(*d, std::move(state));
  return TRUE;
}

int GetDeviceCaps(HDC dc, int index) {
  if (!LookupDc(dc)) return 0;
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  switch (index) {
    case DRIVERVERSION:
      return 0x4000;
    case TECHNOLOGY:
      return DT_RASDISPLAY;
    case HORZSIZE:
      // Millimetres at the fixed 96 pixels per inch reported below, with 25.4 mm to the inch: 1920
      // pixels give 508.
      return w * 254 / 960;
    case VERTSIZE:
      return h * 254 / 960;
    case HORZRES:
    case DESKTOPHORZRES:
      return w;
    case VERTRES:
    case DESKTOPVERTRES:
      return h;
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    case NUMBRUSHES:
    case NUMPENS:
    case NUMCOLORS:
      return -1;
    case NUMFONTS:
      return 0;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case ASPECTX:
    case ASPECTY:
      return 36;
    case ASPECTXY:
      // The diagonal of the two aspects above: the square root of 36² + 36² is about 50.9.
      return 51;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    case SIZEPALETTE:
    case NUMRESERVED:
      return 0;
    case COLORRES:
      return 24;
    case VREFRESH:
      return 60;
    case BLTALIGNMENT:
      return 0;
    case SHADEBLENDCAPS:
      // Triangle gradients are not advertised, matching GradientFill, which refuses them.
      return SB_CONST_ALPHA | SB_PIXEL_ALPHA | SB_GRAD_RECT;
    default:
      return 0;
  }
}

// As no other mode is accepted, the previous mode returned is MM_TEXT too, and logical units stay
// equal to pixels. DPtoLP depends on this.
int SetMapMode(HDC dc, int mode) {
  auto d = LookupDc(dc);
  if (!d) return 0;
  if (mode != MM_TEXT) {
    LogUnsupported("SetMapMode other than MM_TEXT");
    return 0;
  }
  return MM_TEXT;
}

int GetMapMode(HDC dc) {
  return LookupDc(dc) ? MM_TEXT : 0;
}

namespace {

// Shared by the origin and position setters, with `field` choosing the point. With `offset`, x and
// y are added to the current value instead of replacing it.
BOOL SetPoint(HDC dc, POINT DcState::*field, int x, int y, bool offset, LPPOINT old) {
  auto d = LookupDc(dc);
  if (!d) return FALSE;
  POINT& p = d->st.*field;
  // Stored before the change, so the caller gets the previous point; on an invalid DC `old` is
  // left untouched.
  if (old) *old = p;
  if (offset) {
    p.x += x;
    p.y += y;
  } else {
    p = {x, y};
  }
  return TRUE;
}

BOOL GetPoint(HDC dc, POINT DcState::*field, LPPOINT out) {
  auto d = LookupDc(dc);
  if (!d || !out) return FALSE;
  *out = d->st.*field;
  return TRUE;
}

// Swaps one attribute and returns its old value. `failure` is returned for an invalid DC, so it
// should be a value the attribute cannot hold.
template <class T>
T SetField(HDC dc, T DcState::*field, T value, T failure) {
  auto d = LookupDc(dc);
  if (!d) return failure;
  const T old = d->st.*field;
  d->st.*field = value;
  return old;
}

template <class T>
T GetField(HDC dc, T DcState::*field, T failure) {
  auto d = LookupDc(dc);
  return d ? d->st.*field : failure;
}

}  // namespace

BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old) {
  return SetPoint(dc, &DcState::viewportOrg, x, y, false, old);
}
BOOL GetViewportOrgEx(HDC dc, LPPOINT origin) {
  return GetPoint(dc, &DcState::viewportOrg, origin);
}
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT old) {
  return SetPoint(dc, &DcState::viewportOrg, dx, dy, true, old);
}
BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT old) {
  return SetPoint(dc, &DcState::windowOrg, x, y, false, old);
}
BOOL GetWindowOrgEx(HDC dc, LPPOINT origin) {
  return GetPoint(dc, &DcState::windowOrg, origin);
}
BOOL OffsetWindowOrgEx(HDC dc, int dx, int dy, LPPOINT old) {
  return SetPoint(dc, &DcState::windowOrg, dx, dy, true, old);
}
BOOL SetBrushOrgEx(HDC dc, int x, int y, LPPOINT old) {
  return SetPoint(dc, &DcState::brushOrg, x, y, false, old);
}
BOOL GetBrushOrgEx(HDC dc, LPPOINT origin) {
  return GetPoint(dc, &DcState::brushOrg, origin);
}

BOOL LPtoDP(HDC dc, LPPOINT points, int count) {
  auto d = LookupDc(dc);
  if (!d || (count > 0 && !points)) return FALSE;
  for (int i = 0; i < count; ++i) points[i] = ToDevice(*d, points[i].x, points[i].y);
  return TRUE;
}

// With MM_TEXT the mapping is a pure shift, so the device position of logical (0, 0) is all that
// has to be taken off. If that is (30, 10), device point (35, 12) becomes (5, 2).
BOOL DPtoLP(HDC dc, LPPOINT points, int count) {
  auto d = LookupDc(dc);
  if (!d || (count > 0 && !points)) return FALSE;
  const POINT o = ToDevice(*d, 0, 0);
  for (int i = 0; i < count; ++i) {
    points[i].x -= o.x;
    points[i].y -= o.y;
  }
  return TRUE;
}

int SetROP2(HDC dc, int mode) {
  // Modes are checked before the DC is touched, so a bad one leaves the attribute as it was. Valid
  // modes start at 1, which keeps 0 free to mean failure.
  if (mode < R2_BLACK || mode > R2_WHITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return SetField(dc, &DcState::rop2, mode, 0);
}
int GetROP2(HDC dc) {
  return GetField(dc, &DcState::rop2, 0);
}
int SetBkMode(HDC dc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return SetField(dc, &DcState::bkMode, mode, 0);
}
int GetBkMode(HDC dc) {
  return GetField(dc, &DcState::bkMode, 0);
}
COLORREF SetBkColor(HDC dc, COLORREF color) {
  // Dropping the top byte keeps a stored colour from ever equalling CLR_INVALID, so a returned old
  // colour cannot be mistaken for failure. The type is named explicitly so that it is not deduced
  // from the constants.
  return SetField<COLORREF>(dc, &DcState::bkColor, color & 0xFFFFFF, CLR_INVALID);
}
COLORREF GetBkColor(HDC dc) {
  return GetField<COLORREF>(dc, &DcState::bkColor, CLR_INVALID);
}
COLORREF SetTextColor(HDC dc, COLORREF color) {
  return SetField<COLORREF>(dc, &DcState::textColor, color & 0xFFFFFF, CLR_INVALID);
}
COLORREF GetTextColor(HDC dc) {
  return GetField<COLORREF>(dc, &DcState::textColor, CLR_INVALID);
}
// The flags are stored unchecked, unlike the modes around it.
UINT SetTextAlign(HDC dc, UINT align) {
  return SetField<UINT>(dc, &DcState::textAlign, align, GDI_ERROR);
}
UINT GetTextAlign(HDC dc) {
  return GetField<UINT>(dc, &DcState::textAlign, GDI_ERROR);
}
// Blit reads this mode from the destination DC: HALFTONE makes it average source pixels when
// shrinking, and the other modes take the nearest pixel.
int SetStretchBltMode(HDC dc, int mode) {
  if (mode < BLACKONWHITE || mode > HALFTONE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return SetField(dc, &DcState::stretchMode, mode, 0);
}
int GetStretchBltMode(HDC dc) {
  return GetField(dc, &DcState::stretchMode, 0);
}
int SetPolyFillMode(HDC dc, int mode) {
  if (mode != ALTERNATE && mode != WINDING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return SetField(dc, &DcState::polyFillMode, mode, 0);
}
int GetPolyFillMode(HDC dc) {
  return GetField(dc, &DcState::polyFillMode, 0);
}
COLORREF SetDCBrushColor(HDC dc, COLORREF color) {
  return SetField<COLORREF>(dc, &DcState::dcBrushColor, color & 0xFFFFFF, CLR_INVALID);
}
COLORREF GetDCBrushColor(HDC dc) {
  return GetField<COLORREF>(dc, &DcState::dcBrushColor, CLR_INVALID);
}
COLORREF SetDCPenColor(HDC dc, COLORREF color) {
  return SetField<COLORREF>(dc, &DcState::dcPenColor, color & 0xFFFFFF, CLR_INVALID);
}
COLORREF GetDCPenColor(HDC dc) {
  return GetField<COLORREF>(dc, &DcState::dcPenColor, CLR_INVALID);
}

// The position is stored as given, without conversion to device coordinates. It is part of the DC
// state, so SaveDC and RestoreDC cover it.
BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old) {
  return SetPoint(dc, &DcState::position, x, y, false, old);
}

BOOL GetCurrentPositionEx(HDC dc, LPPOINT point) {
  return GetPoint(dc, &DcState::position, point);
}
