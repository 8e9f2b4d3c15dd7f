// Regions (cairo regions: rectangles banded by y, then x), region data, and the clipping of DCs.
#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gdi_internal.h"

namespace platform::gdi {

// Builds and combines regions, serves the handle-based region calls, and keeps the clip of a DC.
// Region turns a handle into a shared object whose lock guards its cairo region; calls that need
// longer work on a Snapshot taken under that lock. Changes to a clip are made on a copy and stored
// by SetClip, which reports the kind of what can still be drawn. Painting calls move a region from
// logical to device position and fill it on the DC's targets. Masks and drawn figures become
// regions by way of one-row runs.
Rgn EmptyRgn() {
  return Rgn(cairo_region_create());
}

// Right and bottom are exclusive. Edges in the wrong order give an empty region here, so callers
// that accept corners in any order use Normalized first.
Rgn RectRgn(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return EmptyRgn();
  const cairo_rectangle_int_t r{left, top, right - left, bottom - top};
  return Rgn(cairo_region_create_rectangle(&r));
}

// Null gives an empty region, so the caller has a region of its own to change either way.
Rgn CopyRgn(const cairo_region_t* r) {
  return Rgn(r ? cairo_region_copy(r) : cairo_region_create());
}

// Null counts as empty. One rectangle is simple and two or more are complex, which relies on cairo
// keeping its rectangles merged.
int RegionKind(const cairo_region_t* r) {
  const int n = r ? cairo_region_num_rectangles(r) : 0;
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

RECT RegionBox(const cairo_region_t* r) {
  if (!r || cairo_region_is_empty(r)) return {0, 0, 0, 0};
  cairo_rectangle_int_t e;
  cairo_region_get_extents(r, &e);
  return {e.x, e.y, e.x + e.width, e.y + e.height};
}

namespace {

// The first column from `col` on (up to `width`) whose byte is above 127 when `set`, else the first
// at or below it. A window's shape is a few runs a row over hundreds of columns: sixteen bytes are
// looked at a step (a byte above 127 is one with its top bit set).
int NextMaskEdge(const BYTE* m, int col, int width, bool set) {
#if defined(__SSE2__)
  // A full step is taken only while 16 bytes remain before `width`, so nothing past the row is
  // read. The byte loop below handles the tail, or the whole row without SSE2.
  for (; col + 16 <= width; col += 16) {
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + col))));
    // Inverting also sets the upper 16 bits, which stand for no byte; left in, they would report
    // an edge beyond the 16 bytes looked at.
    if (!set) bits = ~bits & 0xFFFFu;
    // The lowest bit belongs to the first byte, so the count of trailing zeros is the distance to
    // the edge.
    if (bits) return col + __builtin_ctz(bits);
  }
#endif
  while (col < width && (m[col] > 127) != set) ++col;
  return col;
}

// Appends the runs of an A8 mask's pixels above 127, placed at (x, y).
void AppendMaskRuns(const BYTE* mask, int width, int height, int stride, int x, int y,
                    std::vector<cairo_rectangle_int_t>* runs) {
  for (int row = 0; row < height; ++row) {
    const BYTE* m = mask + static_cast<size_t>(row) * stride;
    // Alternates between the start and the end of a run. The bytes 0, 255, 255, 0, 0, 255 give a
    // run at 1 of width 2 and a run at 5 of width 1; a run still open at the right edge ends at
    // `width`.
    for (int col = NextMaskEdge(m, 0, width, true); col < width;) {
      const int start = col;
      col = NextMaskEdge(m, col, width, false);
      runs->push_back({x + start, y + row, col - start, 1});
      col = NextMaskEdge(m, col, width, true);
    }
  }
}

// The most mask bytes a figure is drawn into at once. A window-sized region (a skinned window's
// shape) would otherwise take a fresh mask of megabytes, paged in and thrown away at every build.
constexpr size_t kMaskBandBytes = 64 * 1024;

}  // namespace

// Places the mask's top left corner at (x, y). A mask with no byte above 127 gives an empty
// region.
Rgn RegionFromMask(const BYTE* mask, int width, int height, int stride, int x, int y) {
  std::vector<cairo_rectangle_int_t> runs;
  AppendMaskRuns(mask, width, height, stride, x, y, &runs);
  return Rgn(cairo_region_create_rectangles(runs.data(), static_cast<int>(runs.size())));
}

// Draws the figure and collects the pixels it covers. `figure` uses the coordinates of `bounds`
// and is called once for each band, so it must draw the same thing at every call. Whatever falls
// outside `bounds` is lost.
Rgn RasterizeFigure(const RECT& bounds, const std::function<void(cairo_t*)>& figure) {
  const int w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
  if (w <= 0 || h <= 0) return EmptyRgn();
  // The figure is drawn band by band into one small mask, each band shifted by whole pixels: the
  // samples at pixel centres fall as they would on one mask of the whole height.
  const size_t stride = static_cast<size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_A8, w));
  // For a width of 1000 the stride is 1000 and 65536 / 1000 gives bands of 65 rows; a height of
  // 200 then takes four bands, the last of 5 rows. The clamp keeps one row for very wide figures
  // and no more rows than the figure has.
  const int band = static_cast<int>(std::clamp<size_t>(kMaskBandBytes / std::max<size_t>(stride, 1), 1, h));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, band);
  std::vector<cairo_rectangle_int_t> runs;
  for (int top = 0; top < h; top += band) {
    const int rows = std::min(band, h - top);
    if (top > 0) {
      // The surface is reused, so the previous band must be wiped or its pixels would show up
      // again lower down. Cairo wants a flush before its bytes are touched directly and a dirty
      // mark afterwards. A new image surface starts out cleared.
      cairo_surface_flush(s);
      std::memset(cairo_image_surface_get_data(s), 0, stride * static_cast<size_t>(band));
      cairo_surface_mark_dirty(s);
    }
    // A new context for each band keeps a transform, clip or path left by `figure` from reaching
    // the next one.
    cairo_t* cr = cairo_create(s);
    // Without smoothing a pixel is either covered or not, so the threshold of 127 does not move
    // the edge.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_translate(cr, -bounds.left, -(bounds.top + top));
    figure(cr);
    cairo_destroy(cr);
    // Drawing must be finished before the bytes are read.
    cairo_surface_flush(s);
    // Only `rows` rows are read, since the last band may be shorter than the surface.
    AppendMaskRuns(cairo_image_surface_get_data(s), w, rows, cairo_image_surface_get_stride(s), bounds.left,
                   bounds.top + top, &runs);
  }
  cairo_surface_destroy(s);
  return Rgn(cairo_region_create_rectangles(runs.data(), static_cast<int>(runs.size())));
}

namespace {

// Sets the last error for a bad handle, so callers need not. The shared pointer keeps the object
// alive while a call is using it.
std::shared_ptr<RegionObj> Region(HRGN h) {
  auto r = Lookup<RegionObj>(h, Kind::Region);
  if (!r) SetLastError(ERROR_INVALID_HANDLE);
  return r;
}

// Holds the lock only for the copy. Calls with several regions therefore never hold two locks at
// once, and the same handle may be given twice.
Rgn Snapshot(RegionObj& r) {
  std::lock_guard<std::mutex> guard(r.lock);
  return CopyRgn(r.rgn.get());
}

HRGN NewRegion(Rgn rgn) {
  auto r = std::make_shared<RegionObj>();
  r->rgn = std::move(rgn);
  return static_cast<HRGN>(AddObject(r));
}

// The DC's clip before a change: its clip region, or everything it can draw.
Rgn CurrentClip(DcObj& d) {
  return d.st.clip ? CopyRgn(d.st.clip.get()) : DrawableRegion(d);
}

// Takes over `rgn` and replaces the clip as a whole. The clip is stored as given, even where it
// reaches beyond the drawable area; the returned kind describes only the part inside that area.
int SetClip(DcObj& d, Rgn rgn) {
  cairo_region_t* raw = rgn.release();
  d.st.clip = std::shared_ptr<cairo_region_t>(raw, cairo_region_destroy);
  Rgn effective = DrawableRegion(d);
  cairo_region_intersect(effective.get(), raw);
  return RegionKind(effective.get());
}

// Changes `target` in place. RGN_COPY has no case and would leave it as it was, so callers deal
// with that mode first.
void CombineInto(cairo_region_t* target, const cairo_region_t* other, int mode) {
  switch (mode) {
    case RGN_AND:
      cairo_region_intersect(target, other);
      break;
    case RGN_OR:
      cairo_region_union(target, other);
      break;
    case RGN_XOR:
      cairo_region_xor(target, other);
      break;
    case RGN_DIFF:
      cairo_region_subtract(target, other);
      break;
    default:
      break;
  }
}

// Moves the region by the device position of logical (0, 0); its shape and size stay the same.
Rgn LogicalToDevice(const DcObj& d, Rgn r) {
  const POINT o = ToDevice(d, 0, 0);
  cairo_region_translate(r.get(), o.x, o.y);
  return r;
}

}  // namespace

}  // namespace platform::gdi

using namespace platform::gdi;

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  const RECT r = Normalized({left, top, right, bottom});
  return NewRegion(RectRgn(r));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

int CombineRgn(HRGN destination, HRGN source1, HRGN source2, int mode) {
  auto d = Region(destination);
  auto a = Region(source1);
  if (!d || !a || mode < RGN_AND || mode > RGN_COPY) {
    // A bad handle has already set its own error in Region; only a bad mode still needs one.
    if (mode < RGN_AND || mode > RGN_COPY) SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  Rgn result = Snapshot(*a);
  // The second source is looked up only when it is used, so a plain copy may pass null for it.
  if (mode != RGN_COPY) {
    auto b = Region(source2);
    if (!b) return ERROR;
    Rgn other = Snapshot(*b);
    CombineInto(result.get(), other.get(), mode);
  }
  // Must come before the move below, which empties `result`. The destination may also be one of
  // the sources, since the result was built from copies.
  const int kind = RegionKind(result.get());
  std::lock_guard<std::mutex> guard(d->lock);
  d->rgn = std::move(result);
  return kind;
}

int OffsetRgn(HRGN region, int dx, int dy) {
  auto r = Region(region);
  if (!r) return ERROR;
  std::lock_guard<std::mutex> guard(r->lock);
  cairo_region_translate(r->rgn.get(), dx, dy);
  return RegionKind(r->rgn.get());
}

int GetRgnBox(HRGN region, LPRECT rect) {
  auto r = Region(region);
  if (!r || !rect) return ERROR;
  std::lock_guard<std::mutex> guard(r->lock);
  *rect = RegionBox(r->rgn.get());
  return RegionKind(r->rgn.get());
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  auto r = Region(region);
  if (!r) return FALSE;
  std::lock_guard<std::mutex> guard(r->lock);
  // The old region is replaced inside the same object, so the handle stays valid.
  r->rgn = RectRgn(Normalized({left, top, right, bottom}));
  return TRUE;
}

BOOL PtInRegion(HRGN region, int x, int y) {
  auto r = Region(region);
  if (!r) return FALSE;
  std::lock_guard<std::mutex> guard(r->lock);
  return cairo_region_contains_point(r->rgn.get(), x, y) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN region, const RECT* rect) {
  auto r = Region(region);
  if (!r || !rect) return FALSE;
  const RECT n = Normalized(*rect);
  const cairo_rectangle_int_t c{n.left, n.top, n.right - n.left, n.bottom - n.top};
  std::lock_guard<std::mutex> guard(r->lock);
  // A partial overlap is enough.
  return cairo_region_contains_rectangle(r->rgn.get(), &c) != CAIRO_REGION_OVERLAP_OUT ? TRUE : FALSE;
}

BOOL EqualRgn(HRGN a, HRGN b) {
  auto ra = Region(a);
  auto rb = Region(b);
  if (!ra || !rb) return ERROR;
  Rgn x = Snapshot(*ra);
  Rgn y = Snapshot(*rb);
  return cairo_region_equal(x.get(), y.get()) ? TRUE : FALSE;
}

HRGN ExtCreateRegion(const XFORM* transform, DWORD count, const RGNDATA* data) {
  if (!data || count < sizeof(RGNDATAHEADER) || data->rdh.dwSize < sizeof(RGNDATAHEADER) ||
      data->rdh.iType != RDH_RECTANGLES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DWORD n = data->rdh.nCount;
  // Refuses a count that the buffer cannot hold: 64 bytes with a 32-byte header leave room for two
  // rectangles. If the header size exceeds `count` the unsigned subtraction wraps, and the second
  // test refuses that case.
  if (n > (count - data->rdh.dwSize) / sizeof(RECT) || data->rdh.dwSize > count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int dx = 0, dy = 0;
  if (transform) {
    // Rectangles can be moved but not scaled or turned, so the matrix part must be exactly the
    // identity.
    if (transform->eM11 != 1.0f || transform->eM22 != 1.0f || transform->eM12 != 0.0f || transform->eM21 != 0.0f) {
      LogUnsupported("ExtCreateRegion with a scaling or rotating transform");
      return nullptr;
    }
    // The cast drops the fraction toward zero: 2.9 becomes 2 and -2.9 becomes -2.
    dx = static_cast<int>(transform->eDx);
    dy = static_cast<int>(transform->eDy);
  }
  // The rectangles start after the header size the caller states, which may be larger than the
  // structure known here.
  const BYTE* base = reinterpret_cast<const BYTE*>(data) + data->rdh.dwSize;
  std::vector<cairo_rectangle_int_t> rects;
  rects.reserve(n);
  for (DWORD i = 0; i < n; ++i) {
    RECT r;
    std::memcpy(&r, base + i * sizeof(RECT), sizeof r);
    if (r.right <= r.left || r.bottom <= r.top) continue;
    rects.push_back({r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top});
  }
  return NewRegion(Rgn(cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size()))));
}

// With null `data` the call only tells the size needed, for example 32 + 3 * 16 = 80 bytes for
// three rectangles. The caller then passes a buffer of at least that size.
DWORD GetRegionData(HRGN region, DWORD count, LPRGNDATA data) {
  auto r = Region(region);
  if (!r) return 0;
  // Working on a copy keeps the count and the rectangles in step if another thread changes the
  // region meanwhile.
  Rgn copy = Snapshot(*r);
  const int n = cairo_region_num_rectangles(copy.get());
  const DWORD needed = static_cast<DWORD>(sizeof(RGNDATAHEADER) + n * sizeof(RECT));
  if (!data) return needed;
  if (count < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  data->rdh.dwSize = sizeof(RGNDATAHEADER);
  data->rdh.iType = RDH_RECTANGLES;
  data->rdh.nCount = static_cast<DWORD>(n);
  data->rdh.nRgnSize = static_cast<DWORD>(n * sizeof(RECT));
  data->rdh.rcBound = RegionBox(copy.get());
  BYTE* out = reinterpret_cast<BYTE*>(data) + sizeof(RGNDATAHEADER);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t c;
    cairo_region_get_rectangle(copy.get(), i, &c);
    const RECT rc{c.x, c.y, c.x + c.width, c.y + c.height};
    std::memcpy(out + i * sizeof(RECT), &rc, sizeof rc);
  }
  // Success returns the size the caller passed in, which may be more than was written.
  return count;
}

namespace {

// The common path of FillRgn and PaintRgn. The area and the fill are worked out once and then used
// for the DC's targets, so these show the same colours and pattern.
BOOL PaintLogicalRegion(HDC dc, HRGN region, const std::shared_ptr<BrushObj>& brush, int rop2) {
  auto d = LookupDc(dc);
  auto r = Region(region);
  if (!d || !r || !brush) return FALSE;
  Rgn area = LogicalToDevice(*d, Snapshot(*r));
  const Fill fill = FillOfBrush(*d, brush.get());
  return ForEachTarget(*d, [&](Target& t) { FillRegion(t, area.get(), fill, rop2); }) ? TRUE : FALSE;
}

}  // namespace

BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush) {
  return PaintLogicalRegion(dc, region, ResolveBrush(brush), R2_COPYPEN);
}

BOOL PaintRgn(HDC dc, HRGN region) {
  auto d = LookupDc(dc);
  if (!d) return FALSE;
  return PaintLogicalRegion(dc, region, d->st.brush, d->st.rop2);
}

// The inner part is what remains of the region after intersecting it with copies of itself moved
// in four directions; the frame is the rest. For a span of 0 to 10 and width 2, the copies cover 2
// to 12 and -2 to 8, so the inner part is 2 to 8 and the frame is 0 to 2 and 8 to 10.
BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height) {
  auto r = Region(region);
  if (!r) return FALSE;
  Rgn outer = Snapshot(*r);
  Rgn inner = CopyRgn(outer.get());
  const int shifts[4][2] = {{width, 0}, {-width, 0}, {0, height}, {0, -height}};
  for (const auto& s : shifts) {
    Rgn moved = CopyRgn(outer.get());
    cairo_region_translate(moved.get(), s[0], s[1]);
    cairo_region_intersect(inner.get(), moved.get());
  }
  cairo_region_subtract(outer.get(), inner.get());
  // FillRgn works on handles, so the frame gets a temporary one, which is deleted whether or not
  // the fill succeeds.
  HRGN frame = NewRegion(std::move(outer));
  const BOOL ok = FillRgn(dc, frame, brush);
  DeleteObject(frame);
  return ok;
}

BOOL InvertRgn(HDC dc, HRGN region) {
  auto d = LookupDc(dc);
  auto r = Region(region);
  if (!d || !r) return FALSE;
  Rgn area = LogicalToDevice(*d, Snapshot(*r));
  // DSTINVERT depends on the destination alone, so an empty fill and no source will do.
  return ForEachTarget(*d, [&](Target& t) { RopRegion(t, area.get(), Fill{}, nullptr, DSTINVERT); }) ? TRUE : FALSE;
}

int SelectClipRgn(HDC dc, HRGN region) {
  return ExtSelectClipRgn(dc, region, RGN_COPY);
}

// The region is taken in device coordinates and is not moved by the DC's origin, unlike in the
// painting calls. It is copied, so the handle may be changed or deleted afterwards without
// touching the clip.
int ExtSelectClipRgn(HDC dc, HRGN region, int mode) {
  auto d = LookupDc(dc);
  if (!d) return ERROR;
  if (mode < RGN_AND || mode > RGN_COPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  // Null means no clip at all, which makes sense only as a copy; with the other modes there is
  // nothing to combine.
  if (!region) {
    if (mode != RGN_COPY) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
    }
    d->st.clip.reset();
    return RegionKind(DrawableRegion(*d).get());
  }
  auto r = Region(region);
  if (!r) return ERROR;
  Rgn given = Snapshot(*r);
  if (mode == RGN_COPY) return SetClip(*d, std::move(given));
  // Without a clip the combination starts from the drawable area, so RGN_DIFF cuts a hole in it
  // instead of failing.
  Rgn current = CurrentClip(*d);
  CombineInto(current.get(), given.get(), mode);
  return SetClip(*d, std::move(current));
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
  auto d = LookupDc(dc);
  if (!d) return ERROR;
  Rgn current = CurrentClip(*d);
  // The rectangle is logical while the clip is in device coordinates, so it is converted first;
  // its corners may come in either order.
  Rgn cut = RectRgn(Normalized(ToDevice(*d, RECT{left, top, right, bottom})));
  cairo_region_subtract(current.get(), cut.get());
  return SetClip(*d, std::move(current));
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  auto d = LookupDc(dc);
  if (!d) return ERROR;
  Rgn current = CurrentClip(*d);
  Rgn keep = RectRgn(Normalized(ToDevice(*d, RECT{left, top, right, bottom})));
  cairo_region_intersect(current.get(), keep.get());
  return SetClip(*d, std::move(current));
}

int OffsetClipRgn(HDC dc, int dx, int dy) {
  auto d = LookupDc(dc);
  if (!d) return ERROR;
  // With no clip set there is nothing to move, and the call only reports the drawable area.
  if (!d->st.clip) return RegionKind(DrawableRegion(*d).get());
  Rgn moved = CopyRgn(d->st.clip.get());
  cairo_region_translate(moved.get(), dx, dy);
  return SetClip(*d, std::move(moved));
}

int GetClipBox(HDC dc, LPRECT rect) {
  auto d = LookupDc(dc);
  if (!d || !rect) return ERROR;
  Rgn effective = DrawableRegion(*d);
  if (d->st.clip) cairo_region_intersect(effective.get(), d->st.clip.get());
  const RECT box = RegionBox(effective.get());
  // The box is handed back in logical coordinates by taking the device position of (0, 0) off
  // again: device 10 to 110 with an origin of 10 becomes 0 to 100.
  const POINT o = ToDevice(*d, 0, 0);
  *rect = {box.left - o.x, box.top - o.y, box.right - o.x, box.bottom - o.y};
  return RegionKind(effective.get());
}

// Returns -1 for a bad DC or region, 0 when no clip is set, leaving the region as it was, and 1
// after copying the clip into it.
int GetClipRgn(HDC dc, HRGN region) {
  auto d = LookupDc(dc);
  auto r = Region(region);
  if (!d || !r) return -1;
  if (!d->st.clip) return 0;
  Rgn copy = CopyRgn(d->st.clip.get());
  std::lock_guard<std::mutex> guard(r->lock);
  r->rgn = std::move(copy);
  return 1;
}

BOOL RectVisible(HDC dc, const RECT* rect) {
  auto d = LookupDc(dc);
  if (!d || !rect) return FALSE;
  // What can be seen is the drawable area cut by the clip, if there is one. The rectangle counts
  // as visible when some part of it lies inside.
  Rgn effective = DrawableRegion(*d);
  if (d->st.clip) cairo_region_intersect(effective.get(), d->st.clip.get());
  const RECT n = Normalized(ToDevice(*d, *rect));
  const cairo_rectangle_int_t c{n.left, n.top, n.right - n.left, n.bottom - n.top};
  return cairo_region_contains_rectangle(effective.get(), &c) != CAIRO_REGION_OVERLAP_OUT ? TRUE : FALSE;
}

BOOL PtVisible(HDC dc, int x, int y) {
  auto d = LookupDc(dc);
  if (!d) return FALSE;
  Rgn effective = DrawableRegion(*d);
  if (d->st.clip) cairo_region_intersect(effective.get(), d->st.clip.get());
  const POINT p = ToDevice(*d, x, y);
  return cairo_region_contains_point(effective.get(), p.x, p.y) ? TRUE : FALSE;
}

BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // Built in a local first, so `out` may be one of the inputs. Rectangles that only touch, such as
  // 0 to 10 and 10 to 20, have no common part.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (r.right <= r.left || r.bottom <= r.top) {
    *out = {0, 0, 0, 0};
    return FALSE;
  }
  *out = r;
  return TRUE;
}

// Gives the smallest rectangle around both, including any gap between them. An empty input is
// ignored, so its position does not stretch the result.
BOOL UnionRect(LPRECT out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  const bool ea = IsRectEmpty(a), eb = IsRectEmpty(b);
  if (ea && eb) {
    *out = {0, 0, 0, 0};
    return FALSE;
  }
  if (ea) {
    *out = *b;
  } else if (eb) {
    *out = *a;
  } else {
    *out = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
            std::max(a->bottom, b->bottom)};
  }
  return TRUE;
}

// Cutting 6 to 20 at full height from a rectangle of 0 to 10 leaves 0 to 6. A cut from 4 to 6
// would leave two pieces, which one rectangle cannot hold, so it comes back unchanged.
BOOL SubtractRect(LPRECT out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  RECT r = *a;
  RECT i;
  if (IntersectRect(&i, a, b)) {
    // Only a cut across a whole side shrinks the rectangle.
    if (i.top == r.top && i.bottom == r.bottom) {
      if (i.left == r.left)
        r.left = i.right;
      else if (i.right == r.right)
        r.right = i.left;
    } else if (i.left == r.left && i.right == r.right) {
      if (i.top == r.top)
        r.top = i.bottom;
      else if (i.bottom == r.bottom)
        r.bottom = i.top;
    }
  }
  // When `b` covers `a`, the first branch moves the left edge onto the right one, which leaves an
  // empty rectangle and is reported here as FALSE.
  if (IsRectEmpty(&r)) {
    *out = {0, 0, 0, 0};
    return FALSE;
  }
  *out = r;
  return TRUE;
}
