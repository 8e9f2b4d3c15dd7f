// GDI+ graphics: state, transforms, clips, and every drawing call, rendered by cairo onto the
// DC's targets or the bitmap. 32-bit premultiplied targets are drawn in place (a bottom-up bitmap
// through a negative stride); other formats through a premultiplied copy.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "codec_internal.h"
#include "gdiplus_internal.h"

namespace platform::gdiplus {

namespace {

// One drawing call's cairo context and the device area it changed.
struct Paint {
  // Created and destroyed by RenderOn; the drawing functions just borrow it.
  cairo_t* cr;
  // Saved by Setup after the canvas shift and before the world transform, so that GdipFillRegion
  // can go back to plain pixel coordinates.
  cairo_matrix_t device{};  // the matrix of DC device (or bitmap pixel) coordinates
  // Starts inside out, so the first point sets all four edges. If nothing is added, right stays
  // below left, which Render takes as "no change".
  RECT damage{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  // Adds a rectangle given in user units. All four corners are transformed, since under a rotation
  // any of them can be the outermost. One pixel more on each side allows for soft edges: 10.3 to
  // 20.6 becomes 9 to 22.
  void AddUser(double x0, double y0, double x1, double y1) {
    const double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i) {
      double x = xs[i], y = ys[i];
      cairo_user_to_device(cr, &x, &y);
      damage.left = std::min<LONG>(damage.left, static_cast<LONG>(std::floor(x)) - 1);
      damage.top = std::min<LONG>(damage.top, static_cast<LONG>(std::floor(y)) - 1);
      damage.right = std::max<LONG>(damage.right, static_cast<LONG>(std::ceil(x)) + 1);
      damage.bottom = std::max<LONG>(damage.bottom, static_cast<LONG>(std::ceil(y)) + 1);
    }
  }
  // The extents must be read before cairo_fill, which clears the path. They take no account of the
  // clip, so the damage can be larger than what was painted.
  void Fill() {
    double x0, y0, x1, y1;
    cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
    AddUser(x0, y0, x1, y1);
    cairo_fill(cr);
  }
  // As with Fill, the extents come before the stroke. They depend on line width, caps and joins,
  // which must be set by then.
  void Stroke() {
    double x0, y0, x1, y1;
    cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
    AddUser(x0, y0, x1, y1);
    cairo_stroke(cr);
  }
};

using DrawFn = std::function<void(Paint&)>;

// Translation from world to DC device coordinates (the DC's origins).
POINT DcOffset(const GpGraphics& g) {
  // A graphics on a bitmap has no DC and so no origin to add.
  if (!g.dc) return {0, 0};
  return gdi::ToDevice(*g.dc, 0, 0);
}

// The device pixels a call may touch: the target's clip (or its bounds) and the graphics' clip.
gdi::Rgn ClipOf(const GpGraphics& g, const gdi::Pixels& px, POINT canvasOrigin, const cairo_region_t* clip) {
  // Without a target clip the whole canvas is allowed, written in the graphics' coordinates by
  // taking off the canvas origin.
  gdi::Rgn all =
      clip ? gdi::CopyRgn(clip)
           : gdi::RectRgn(-canvasOrigin.x, -canvasOrigin.y, px.width - canvasOrigin.x, px.height - canvasOrigin.y);
  // A null graphics clip means unlimited, so there is nothing to cut away.
  if (g.st.clip) cairo_region_intersect(all.get(), g.st.clip.get());
  return all;
}

// Prepares the context in a fixed order: canvas origin, clip, DC origin, half pixel, world
// transform. The clip is in device pixels and must be set before the world transform, which would
// otherwise move or scale it.
void Setup(Paint& p, const GpGraphics& g, POINT canvasOrigin, const cairo_region_t* clip) {
  cairo_t* cr = p.cr;
  cairo_translate(cr, canvasOrigin.x, canvasOrigin.y);
  // All rectangles go into one path and are clipped once; clipping to them one by one would leave
  // their intersection. With no rectangles the path is empty and nothing can be drawn.
  const int n = cairo_region_num_rectangles(clip);
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(clip, i, &r);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  }
  cairo_clip(cr);
  cairo_get_matrix(cr, &p.device);
  const POINT offset = DcOffset(g);
  cairo_translate(cr, offset.x, offset.y);
  const bool half = g.st.pixelOffset == PixelOffsetModeHalf || g.st.pixelOffset == PixelOffsetModeHighQuality;
  // Moves the point (3, 3) to (3.5, 3.5), the middle of that pixel. Applied before
  // cairo_transform, so that the shift stays half a device pixel whatever the world scale is.
  if (!half) cairo_translate(cr, 0.5, 0.5);  // pixel centres lie on whole coordinates
  cairo_transform(cr, &g.st.world);
  const bool smooth = g.st.smoothing == SmoothingModeAntiAlias || g.st.smoothing == SmoothingModeAntiAlias8x8 ||
                      g.st.smoothing == SmoothingModeHighQuality;
  cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  // SOURCE replaces the pixels along with their alpha, where OVER blends with what is there.
  cairo_set_operator(cr, g.st.compositing == CompositingModeSourceCopy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
}

// Draws on 32-bit premultiplied pixels in place; other pixels (straight alpha, other depths)
// through a premultiplied top-down copy of the area the clip leaves.
void RenderOn(const GpGraphics& g, gdi::Pixels px, PixelFormat format, POINT origin, const cairo_region_t* clip,
              const DrawFn& draw, RECT* damage) {
  // area is in device coordinates; adding origin below gives canvas pixels. The damage is cleared
  // at the start so that an early return reports no change.
  gdi::Rgn area = ClipOf(g, px, origin, clip);
  *damage = {0, 0, 0, 0};
  RECT box = gdi::RegionBox(area.get());
  OffsetRect(&box, origin.x, origin.y);  // canvas pixels
  const RECT canvas{0, 0, px.width, px.height};
  // Nothing visible is left, so no surface is made and draw is not called.
  if (!IntersectRect(&box, &box, &canvas)) return;
  // Cairo works on premultiplied colours, so 32-bit pixels with straight alpha cannot be drawn in
  // place.
  const bool direct = px.Is32() && format != PixelFormat32bppARGB;
  const bool straight = format == PixelFormat32bppARGB;
  cairo_surface_t* surface;
  if (direct) {
    // A bottom-up bitmap is the same rows read from its last one with a negative stride.
    surface = cairo_image_surface_create_for_data(px.Row(0), CAIRO_FORMAT_ARGB32, px.width, px.height,
                                                  px.bottomUp ? -px.stride : px.stride);
  } else {
    // The copy covers the clip's bounding box alone, which keeps small drawings on a large bitmap
    // cheap.
    const int w = box.right - box.left, h = box.bottom - box.top;
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(surface);
    BYTE* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      gdi::ReadSpan(px, box.left, box.top + y, w, row);
      // Straight alpha is premultiplied. Pixels that carry no alpha get 0xFF in the top byte, or
      // cairo would take them for transparent and blend wrongly.
      if (px.bpp != 32 || format == PixelFormat32bppRGB || straight)
        for (int x = 0; x < w; ++x) row[x] = straight ? codec::Premultiply(row[x]) : (row[x] | 0xFF000000u);
    }
    // The rows were written past cairo, which has to be told before it draws on them.
    cairo_surface_mark_dirty(surface);
    // Lets the drawing use full canvas coordinates on the smaller copy: canvas pixel (box.left,
    // box.top) lands on its pixel (0, 0).
    cairo_surface_set_device_offset(surface, -box.left, -box.top);
  }
  Paint p{cairo_create(surface)};
  Setup(p, g, origin, area.get());
  draw(p);
  cairo_destroy(p.cr);
  // Finishes pending drawing before the pixels are read, here or by the owner of px.
  cairo_surface_flush(surface);
  if (!direct) {
    const int w = box.right - box.left, h = box.bottom - box.top;
    const BYTE* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Writes the changed box back row by row, turning straight-alpha formats back from
    // premultiplied colours.
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
      const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < w; ++x) row[x] = straight ? codec::Unpremultiply(in[x]) : in[x];
      gdi::WriteSpan(px, box.left, box.top + y, w, row.data());
    }
  }
  cairo_surface_destroy(surface);
  *damage = p.damage;
}

// The one way to the pixels for all drawing calls. draw runs once for each target of a DC, so it
// must build its path and patterns afresh on each run and leave nothing used up.
Status Render(GpGraphics& g, const DrawFn& draw) {
  if (g.image) {
    // The image's lock is held during the whole drawing. draw must not take the same lock, as a
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> guard(g.image->lock);
    // While the image is marked as locked, drawing is refused.
    if (g.image->locked) return WrongState;
    RECT damage;
    RenderOn(g, g.image->px, g.image->format, {0, 0}, nullptr, draw, &damage);
    return Ok;
  }
  if (!g.dc) return InvalidParameter;
  const bool ok = gdi::ForEachTarget(*g.dc, [&](gdi::Target& t) {
    // The target clip is in DC device coordinates; the canvas is offset by the target origin.
    RECT damage;
    RenderOn(g, t.px, PixelFormat32bppPARGB, t.origin, t.clip, draw, &damage);
    // The damage is in canvas pixels; taking off the target origin gives DC device coordinates.
    // The test skips calls that drew nothing.
    if (damage.right > damage.left)
      gdi::NoteChange(t, {damage.left - t.origin.x, damage.top - t.origin.y, damage.right - t.origin.x,
                          damage.bottom - t.origin.y});
  });
  return ok ? Ok : InvalidParameter;
}

// Gives a pattern reference that the caller owns and hands on to SetPattern.
cairo_pattern_t* SourceOf(const GpBrush* brush) {
  return BrushPattern(*brush);
}

// Takes over the caller's reference: the context keeps its own, so the pattern must be fully set
// up before this call and not used after it.
void SetPattern(cairo_t* cr, cairo_pattern_t* pattern) {
  cairo_set_source(cr, pattern);
  cairo_pattern_destroy(pattern);
}

// Strokes the current path with a pen: width 0 is one device pixel; an inset pen stays inside
// closed figures (the path clips a stroke of twice the width).
void StrokeWithPen(Paint& p, const GpPen& pen, bool closed) {
  cairo_t* cr = p.cr;
  // Keeps the clip, dashes, caps and width set here from leaking into later drawing on the same
  // context.
  cairo_save(cr);
  // A brush, when the pen has one, goes before its plain colour.
  SetPattern(cr, pen.brush ? SourceOf(pen.brush.get()) : ColorPattern(pen.color));
  switch (pen.join) {
    case LineJoinBevel:
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
      break;
    case LineJoinRound:
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      break;
    default:
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
      cairo_set_miter_limit(cr, pen.miterLimit);
      break;
  }
  // Cairo has one cap style for both ends, taken from the start cap. Styles other than round and
  // square, with their anchors, end flat.
  const LineCap cap = pen.startCap;
  cairo_set_line_cap(
      cr, cap == LineCapRound || cap == LineCapRoundAnchor
              ? CAIRO_LINE_CAP_ROUND
              : (cap == LineCapSquare || cap == LineCapSquareAnchor ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT));
  // "Inside" has a meaning for closed figures alone, so open lines and zero-width pens are stroked
  // centred.
  const bool inset = pen.alignment == PenAlignmentInset && closed && pen.width > 0;
  double width = pen.width;
  // Dash lengths are multiples of the pen width, but of at least 1: width 3 with {2, 1} gives 6
  // and 3. Computed before an inset pen doubles its width, which would double the dashes too.
  if (!pen.dashes.empty()) {
    std::vector<double> d;
    const double unit = std::max(1.0, width);
    for (REAL v : pen.dashes) d.push_back(v * unit);
    cairo_set_dash(cr, d.data(), static_cast<int>(d.size()), pen.dashOffset * unit);
  }
  // A width of 4 is stroked with 8, and the clip hides the outer half, leaving 4 inside. The clip
  // must keep the path, since the stroke still needs it.
  if (inset) {
    cairo_clip_preserve(cr);
    width *= 2;
  }
  if (pen.width <= 0) {
    // A zero-width pen draws one device pixel whatever the transform.
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Turns a device distance of one pixel into user units: at a scale of 2 the width becomes 0.5.
    // hypot keeps the length right when the transform also rotates.
    double ux = 1, uy = 0;
    cairo_device_to_user_distance(cr, &ux, &uy);
    width = std::hypot(ux, uy);
  }
  cairo_set_line_width(cr, width);
  // Comes after all pen settings, because Stroke measures its extents with them.
  p.Stroke();
  cairo_restore(cr);
}

void EllipsePath(cairo_t* cr, double x, double y, double w, double h) {
  // Scaling by 0 would give a matrix without an inverse and put the context into an error state,
  // so a flat ellipse adds no path.
  if (w == 0 || h == 0) return;
  cairo_save(cr);
  cairo_translate(cr, x + w / 2, y + h / 2);
  // A unit circle is stretched to the ellipse. The matrix is restored before the caller strokes,
  // so the pen's width is not stretched with it.
  cairo_scale(cr, w / 2, h / 2);
  // Without a new figure cairo_arc would draw a line from the current point to the start of the
  // arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cr);
  cairo_restore(cr);
}

// Replaces the current path by one figure through the points. A count of 0 leaves the path empty.
void PolyPath(cairo_t* cr, const GpPointF* points, INT count, bool closed) {
  cairo_new_path(cr);
  for (INT i = 0; i < count; ++i) {
    if (i == 0)
      cairo_move_to(cr, points[i].X, points[i].Y);
    else
      cairo_line_to(cr, points[i].X, points[i].Y);
  }
  if (closed) cairo_close_path(cr);
}

// One closed figure is enough to let an inset pen apply to the whole path.
bool HasClosedFigure(const GpPath& path) {
  return std::any_of(path.types.begin(), path.types.end(), [](BYTE t) { return t & PathPointTypeCloseSubpath; });
}

// A count of 0 or less gives an empty vector; the float versions that get the result test the
// count themselves.
std::vector<GpPointF> ToFloat(const GpPoint* points, INT count) {
  std::vector<GpPointF> out;
  for (INT i = 0; i < count; ++i) out.emplace_back(static_cast<REAL>(points[i].X), static_cast<REAL>(points[i].Y));
  return out;
}

// World to device pixels of the graphics (without the half-pixel offset).
cairo_matrix_t DeviceMatrix(const GpGraphics& g) {
  cairo_matrix_t m = g.st.world, offset;
  const POINT o = DcOffset(g);
  cairo_matrix_init_translate(&offset, o.x, o.y);
  // cairo_matrix_multiply applies its first matrix first: world coordinates are transformed, then
  // shifted by the DC's origin.
  cairo_matrix_multiply(&m, &m, &offset);
  return m;
}

// Joins a shape in device pixels with the graphics' clip. Null means unlimited on both sides and
// is replaced by a huge square while the regions are combined. The range test relies on Replace
// being the first mode and Complement the last.
Status CombineClip(GpGraphics* g, std::shared_ptr<cairo_region_t> shape, CombineMode mode) {
  if (!g || mode < CombineModeReplace || mode > CombineModeComplement) return InvalidParameter;
  // 4194304 pixels to each side, far beyond usual drawing areas, while the full width of 8388608
  // still fits an int.
  constexpr int kFar = 1 << 22;
  // Gives a copy, because the cairo region calls change their first argument and the stored clip
  // may be shared with saved states.
  auto current = [&]() { return g->st.clip ? gdi::CopyRgn(g->st.clip.get()) : gdi::RectRgn(-kFar, -kFar, kFar, kFar); };
  gdi::Rgn other = shape ? gdi::CopyRgn(shape.get()) : gdi::RectRgn(-kFar, -kFar, kFar, kFar);
  gdi::Rgn result;
  switch (mode) {
    case CombineModeReplace:
      result = std::move(other);
      break;
    case CombineModeIntersect:
      result = current();
      cairo_region_intersect(result.get(), other.get());
      break;
    case CombineModeUnion:
      result = current();
      cairo_region_union(result.get(), other.get());
      break;
    case CombineModeXor:
      result = current();
      cairo_region_xor(result.get(), other.get());
      break;
    case CombineModeExclude:
      result = current();
      cairo_region_subtract(result.get(), other.get());
      break;
    // The range test leaves just CombineModeComplement for this branch: the new shape without the
    // current clip, the reverse of Exclude.
    default:
      result = std::move(other);
      cairo_region_subtract(result.get(), current().get());
      break;
  }
  // A result that still covers the whole square is stored as null again, so that "unlimited" has
  // one form. This happens, for example, when a null shape is set with Replace.
  const cairo_rectangle_int_t all{-kFar, -kFar, 2 * kFar, 2 * kFar};
  if (cairo_region_contains_rectangle(result.get(), &all) == CAIRO_REGION_OVERLAP_IN)
    g->st.clip.reset();
  else
    g->st.clip.reset(result.release(), cairo_region_destroy);
  return Ok;
}

// The drawable area in device coordinates. A graphics without an image must have a DC here, as the
// two creating functions see to.
RECT TargetBounds(const GpGraphics& g) {
  if (g.image) return {0, 0, g.image->width, g.image->height};
  return gdi::RegionBox(gdi::DrawableRegion(*g.dc).get());
}

// Draws a source rectangle of an image, stretched to the destination rectangle. The image is a
// cairo pattern whose matrix leads from destination points back to source pixels.
Status DrawImageCore(GpGraphics* g, GpImage* image, double x, double y, double w, double h, double sx, double sy,
                     double sw, double sh, Unit unit, const GpImageAttributes* attributes, DrawImageAbort callback,
                     void* data) {
  if (!g || !image || !image->px.bits) return InvalidParameter;
  if (unit != UnitPixel && unit != UnitWorld && unit != UnitDisplay)
    return Unsupported("DrawImage in other units than pixels");
  // The callback is asked once, before any drawing; a non-zero answer stops the call.
  if (callback && callback(data)) return Aborted;
  // Empty rectangles succeed without drawing, which also keeps the divisions by w and h below from
  // dividing by 0.
  if (w == 0 || h == 0 || sw == 0 || sh == 0) return Ok;
  cairo_surface_t* surface;
  {
    // The lock ends with this block, before Render locks its target. Drawing an image onto itself
    // would otherwise wait for a lock its own thread holds.
    std::lock_guard<std::mutex> guard(image->lock);
    surface = ImageSurface(*image, attributes);
  }
  if (!surface) return OutOfMemory;
  const Status s = Render(*g, [&](Paint& p) {
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    // A user point u maps to (u - x) * sw / w + sx. With x = 10, w = 100, sx = 20 and sw = 50, u =
    // 60 gives 50 * 0.5 + 20 = 45. A negative w mirrors the image.
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, -x, -y);
    cairo_matrix_t scale;
    cairo_matrix_init_scale(&scale, sw / w, sh / h);
    cairo_matrix_multiply(&m, &m, &scale);
    cairo_matrix_t shift;
    cairo_matrix_init_translate(&shift, sx, sy);
    cairo_matrix_multiply(&m, &m, &shift);
    cairo_pattern_set_matrix(pattern, &m);
    // Bilinear holds for the modes not named below, the default one among them.
    cairo_filter_t filter = CAIRO_FILTER_BILINEAR;
    switch (g->st.interpolation) {
      case InterpolationModeNearestNeighbor:
        filter = CAIRO_FILTER_NEAREST;
        break;
      case InterpolationModeHighQuality:
      case InterpolationModeHighQualityBilinear:
      case InterpolationModeHighQualityBicubic:
      case InterpolationModeBicubic:
        filter = CAIRO_FILTER_GOOD;
        break;
      default:
        break;
    }
    cairo_pattern_set_filter(pattern, filter);
    // Repeats the edge pixels outwards, so that filtering at the border does not mix in
    // transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    SetPattern(p.cr, pattern);
    cairo_rectangle(p.cr, x, y, w, h);
    p.Fill();
  });
  // Kept until Render returns, since the drawing function makes a pattern from it for each target.
  cairo_surface_destroy(surface);
  return s;
}

}  // namespace

}  // namespace platform::gdiplus

using namespace platform::gdiplus;
namespace gdi = platform::gdi;

// Starts with an identity transform. The DC is tied to the graphics, so its targets and origins
// are looked up at each drawing call.
Status GdipCreateFromHDC(HDC dc, GpGraphics** graphics) {
  if (!graphics) return InvalidParameter;
  auto d = gdi::LookupDc(dc);
  if (!d) return OutOfMemory;  // as the platform answers a bad DC
  auto* g = new GpGraphics;
  g->dc = d;
  cairo_matrix_init_identity(&g->st.world);
  *graphics = g;
  return Ok;
}

// The image is kept by pointer and not copied: drawing changes its pixels directly, and the image
// has to stay alive while the graphics is used.
Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
  if (!image || !graphics || !image->px.bits) return InvalidParameter;
  auto* g = new GpGraphics;
  g->image = image;
  cairo_matrix_init_identity(&g->st.world);
  *graphics = g;
  return Ok;
}

Status GdipDeleteGraphics(GpGraphics* graphics) {
  return DeleteOf(graphics);
}

// Makes a setter and a getter for one member of the state. Values are stored without a range test;
// Setup and the other readers compare against the ones they know and treat the rest as the default
// case.
#define ZELCC_GRAPHICS_PROPERTY(Name, Type, field)          \
  Status GdipSet##Name(GpGraphics* graphics, Type value) {  \
    if (!graphics) return InvalidParameter;                 \
    graphics->st.field = value;                             \
    return Ok;                                              \
  }                                                         \
  Status GdipGet##Name(GpGraphics* graphics, Type* value) { \
    if (!graphics || !value) return InvalidParameter;       \
    *value = graphics->st.field;                            \
    return Ok;                                              \
  }

ZELCC_GRAPHICS_PROPERTY(SmoothingMode, SmoothingMode, smoothing)
ZELCC_GRAPHICS_PROPERTY(InterpolationMode, InterpolationMode, interpolation)
ZELCC_GRAPHICS_PROPERTY(PixelOffsetMode, PixelOffsetMode, pixelOffset)
ZELCC_GRAPHICS_PROPERTY(TextRenderingHint, TextRenderingHint, textHint)
ZELCC_GRAPHICS_PROPERTY(CompositingMode, CompositingMode, compositing)
ZELCC_GRAPHICS_PROPERTY(CompositingQuality, CompositingQuality, compositingQuality)
#undef ZELCC_GRAPHICS_PROPERTY

Status GdipSetPageUnit(GpGraphics* graphics, Unit unit) {
  if (!graphics) return InvalidParameter;
  // Three units are accepted, and coordinates go through as pixels without a scale for any of
  // them.
  if (unit != UnitPixel && unit != UnitWorld && unit != UnitDisplay)
    return Unsupported("GDI+ page units other than pixels");
  graphics->st.unit = unit;
  return Ok;
}

Status GdipGetPageUnit(GpGraphics* graphics, Unit* unit) {
  if (!graphics || !unit) return InvalidParameter;
  *unit = graphics->st.unit;
  return Ok;
}

// A bitmap answers with its own resolution, a DC with 96.
Status GdipGetDpiX(GpGraphics* graphics, REAL* dpi) {
  if (!graphics || !dpi) return InvalidParameter;
  *dpi = graphics->image ? graphics->image->dpiX : 96.0f;
  return Ok;
}

Status GdipGetDpiY(GpGraphics* graphics, REAL* dpi) {
  if (!graphics || !dpi) return InvalidParameter;
  *dpi = graphics->image ? graphics->image->dpiY : 96.0f;
  return Ok;
}

// The number handed out is a running one and so differs for each save on this graphics. Restoring
// looks it up.
Status GdipSaveGraphics(GpGraphics* graphics, GraphicsState* state) {
  if (!graphics || !state) return InvalidParameter;
  *state = graphics->nextState++;
  // Stores a copy of the whole state. The clip is shared by pointer, which works because
  // CombineClip puts a new region in place and does not change the old one.
  graphics->saved.emplace_back(*state, graphics->st);
  return Ok;
}

Status GdipRestoreGraphics(GpGraphics* graphics, GraphicsState state) {
  if (!graphics) return InvalidParameter;
  auto& saved = graphics->saved;
  // Searches from the newest save backwards. The decrement sits in the condition because i is
  // unsigned and would wrap below 0.
  for (size_t i = saved.size(); i-- > 0;) {
    if (saved[i].first != state) continue;
    graphics->st = saved[i].second;
    // Removes the restored entry as well. After saves 1, 2 and 3, restoring 2 leaves just 1, and
    // restoring 3 later changes nothing.
    saved.resize(i);  // later saves go with it
    return Ok;
  }
  return Ok;  // an unknown state changes nothing
}

// Sets the transform for later calls. The clip stays where it is, being stored in device pixels.
Status GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix) {
  if (!graphics || !matrix) return InvalidParameter;
  graphics->st.world = matrix->m;
  return Ok;
}

Status GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix) {
  if (!graphics || !matrix) return InvalidParameter;
  matrix->m = graphics->st.world;
  return Ok;
}

Status GdipResetWorldTransform(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  cairo_matrix_init_identity(&graphics->st.world);
  return Ok;
}

// Like the translate, scale and rotate calls below, works on a GpMatrix copy so that the order
// argument is handled by the matrix functions in one place.
Status GdipMultiplyWorldTransform(GpGraphics* graphics, const GpMatrix* matrix, MatrixOrder order) {
  if (!graphics || !matrix) return InvalidParameter;
  GpMatrix world{graphics->st.world};
  Status s = GdipMultiplyMatrix(&world, const_cast<GpMatrix*>(matrix), order);
  graphics->st.world = world.m;
  return s;
}

Status GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, MatrixOrder order) {
  if (!graphics) return InvalidParameter;
  GpMatrix world{graphics->st.world};
  Status s = GdipTranslateMatrix(&world, dx, dy, order);
  graphics->st.world = world.m;
  return s;
}

Status GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, MatrixOrder order) {
  if (!graphics) return InvalidParameter;
  GpMatrix world{graphics->st.world};
  Status s = GdipScaleMatrix(&world, sx, sy, order);
  graphics->st.world = world.m;
  return s;
}

Status GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, MatrixOrder order) {
  if (!graphics) return InvalidParameter;
  GpMatrix world{graphics->st.world};
  Status s = GdipRotateMatrix(&world, angle, order);
  graphics->st.world = world.m;
  return s;
}

// The rectangle is in world units and is turned into device pixels with the transform of this
// moment; a later change of the transform does not move the clip.
Status GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, CombineMode mode) {
  if (!graphics) return InvalidParameter;
  GpRegion shape;
  shape.parts = {{CombineModeReplace, GpRegion::Part::Rect, GpRectF(x, y, width, height), nullptr, nullptr}};
  // The shape's own part says Replace because it is the region's first; how it joins the existing
  // clip is decided by mode.
  return CombineClip(graphics, RegionPixels(shape, DeviceMatrix(*graphics)), mode);
}

Status GdipSetClipRectI(GpGraphics* graphics, INT x, INT y, INT width, INT height, CombineMode mode) {
  return GdipSetClipRect(graphics, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                         static_cast<REAL>(height), mode);
}

// As with the rectangle, the region is turned into pixels under the present transform.
Status GdipSetClipRegion(GpGraphics* graphics, GpRegion* region, CombineMode mode) {
  if (!graphics || !region) return InvalidParameter;
  return CombineClip(graphics, RegionPixels(*region, DeviceMatrix(*graphics)), mode);
}

Status GdipSetClipPath(GpGraphics* graphics, GpPath* path, CombineMode mode) {
  if (!graphics || !path) return InvalidParameter;
  GpRegion shape;
  // The part holds its own copy of the path, so the caller's object is neither shared nor changed.
  shape.parts = {{CombineModeReplace, GpRegion::Part::Path, {}, std::make_shared<GpPath>(*path), nullptr}};
  return CombineClip(graphics, RegionPixels(shape, DeviceMatrix(*graphics)), mode);
}

Status GdipSetClipHrgn(GpGraphics* graphics, HRGN region, CombineMode mode) {
  auto r = gdi::Lookup<gdi::RegionObj>(region, gdi::Kind::Region);
  if (!graphics || !r) return InvalidParameter;
  std::shared_ptr<cairo_region_t> pixels;
  {
    // Copied under the region's lock, so that another thread cannot change it half way. The lock
    // is free again before the clip is combined.
    std::lock_guard<std::mutex> guard(r->lock);
    pixels.reset(cairo_region_copy(r->rgn.get()), cairo_region_destroy);
  }
  return CombineClip(graphics, pixels, mode);  // device units already
}

Status GdipSetClipGraphics(GpGraphics* graphics, GpGraphics* source, CombineMode mode) {
  if (!graphics || !source) return InvalidParameter;
  // Clips are kept in device pixels, so the source's is taken without a transform. If it is null,
  // it counts as unlimited.
  return CombineClip(graphics, source->st.clip, mode);
}

Status GdipResetClip(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  // Null is the unlimited clip, so no region has to be built.
  graphics->st.clip.reset();
  return Ok;
}

Status GdipGetClip(GpGraphics* graphics, GpRegion* region) {
  if (!graphics || !region) return InvalidParameter;
  // The unlimited clip has no pixels to copy and is handed out as the infinite region.
  if (!graphics->st.clip) return GdipSetInfinite(region);
  // Back to world units (the translation part of the transform).
  std::shared_ptr<cairo_region_t> pixels(cairo_region_copy(graphics->st.clip.get()), cairo_region_destroy);
  const cairo_matrix_t m = DeviceMatrix(*graphics);
  // Shifts the copy and not the graphics' own clip. The shift is rounded to the nearest pixel, as
  // regions hold whole coordinates.
  cairo_region_translate(pixels.get(), -static_cast<int>(std::lround(m.x0)), -static_cast<int>(std::lround(m.y0)));
  region->parts = {{CombineModeReplace, GpRegion::Part::Pixels, {}, nullptr, pixels}};
  return Ok;
}

// Gives the visible area in world units: the target's bounds cut by the clip and taken back
// through the transform. A 200 by 100 bitmap under a scale of 2 gives 100 by 50.
Status GdipGetClipBounds(GpGraphics* graphics, GpRectF* rect) {
  if (!graphics || !rect) return InvalidParameter;
  RECT box = TargetBounds(*graphics);
  if (graphics->st.clip) {
    const RECT c = gdi::RegionBox(graphics->st.clip.get());
    // When the two do not meet, IntersectRect sets box to all zeros.
    IntersectRect(&box, &box, &c);
  }
  cairo_matrix_t inverse = DeviceMatrix(*graphics);
  // A transform that flattens the plane, such as a scale by 0, has no way back.
  if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return GenericError;
  double xs[4] = {static_cast<double>(box.left), static_cast<double>(box.right), static_cast<double>(box.left),
                  static_cast<double>(box.right)};
  double ys[4] = {static_cast<double>(box.top), static_cast<double>(box.top), static_cast<double>(box.bottom),
                  static_cast<double>(box.bottom)};
  // Starts inside out, so the first corner sets all edges. The result is the box around the four
  // corners, which under a rotation is larger than the visible area itself.
  double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
  for (int i = 0; i < 4; ++i) {
    cairo_matrix_transform_point(&inverse, &xs[i], &ys[i]);
    x0 = std::min(x0, xs[i]);
    y0 = std::min(y0, ys[i]);
    x1 = std::max(x1, xs[i]);
    y1 = std::max(y1, ys[i]);
  }
  *rect = {static_cast<REAL>(x0), static_cast<REAL>(y0), static_cast<REAL>(x1 - x0), static_cast<REAL>(y1 - y0)};
  return Ok;
}

Status GdipGetClipBoundsI(GpGraphics* graphics, GpRect* rect) {
  GpRectF r;
  if (!rect) return InvalidParameter;
  // A null graphics is caught by the float version, whose status is passed on.
  if (Status s = GdipGetClipBounds(graphics, &r); s != Ok) return s;
  *rect = {static_cast<INT>(std::floor(r.X)), static_cast<INT>(std::floor(r.Y)), static_cast<INT>(std::ceil(r.Width)),
           static_cast<INT>(std::ceil(r.Height))};
  return Ok;
}

Status GdipIsClipEmpty(GpGraphics* graphics, BOOL* empty) {
  if (!graphics || !empty) return InvalidParameter;
  *empty = graphics->st.clip && cairo_region_is_empty(graphics->st.clip.get());
  return Ok;
}

Status GdipGraphicsClear(GpGraphics* graphics, ARGB color) {
  if (!graphics) return InvalidParameter;
  return Render(*graphics, [&](Paint& p) {
    SetPattern(p.cr, ColorPattern(color));
    cairo_set_operator(p.cr, CAIRO_OPERATOR_SOURCE);
    double x0, y0, x1, y1;
    cairo_clip_extents(p.cr, &x0, &y0, &x1, &y1);
    p.AddUser(x0, y0, x1, y1);
    cairo_paint(p.cr);
  });
}

// ---- Fills ------------------------------------------------------------------------------------

namespace {

Status FillShape(GpGraphics* graphics, GpBrush* brush, const std::function<void(cairo_t*)>& shape,
                 FillMode mode = FillModeAlternate) {
  if (!graphics || !brush) return InvalidParameter;
  return Render(*graphics, [&](Paint& p) {
    shape(p.cr);
    cairo_set_fill_rule(p.cr, mode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    SetPattern(p.cr, SourceOf(brush));
    p.Fill();
  });
}

Status StrokeShape(GpGraphics* graphics, GpPen* pen, bool closed, const std::function<void(cairo_t*)>& shape) {
  if (!graphics || !pen) return InvalidParameter;
  return Render(*graphics, [&](Paint& p) {
    shape(p.cr);
    StrokeWithPen(p, *pen, closed);
  });
}

}  // namespace

Status GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height) {
  return FillShape(graphics, brush, [&](cairo_t* cr) { cairo_rectangle(cr, x, y, width, height); });
}

Status GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width, INT height) {
  return GdipFillRectangle(graphics, brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                           static_cast<REAL>(height));
}

Status GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height) {
  return FillShape(graphics, brush, [&](cairo_t* cr) { EllipsePath(cr, x, y, width, height); });
}

Status GdipFillEllipseI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width, INT height) {
  return GdipFillEllipse(graphics, brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                         static_cast<REAL>(height));
}

Status GdipFillPolygon(GpGraphics* graphics, GpBrush* brush, const GpPointF* points, INT count, GpFillMode mode) {
  if (!points || count < 3) return InvalidParameter;
  return FillShape(
      graphics, brush, [&](cairo_t* cr) { PolyPath(cr, points, count, true); }, mode);
}

Status GdipFillPolygonI(GpGraphics* graphics, GpBrush* brush, const GpPoint* points, INT count, GpFillMode mode) {
  if (!points) return InvalidParameter;
  const auto f = ToFloat(points, count);
  return GdipFillPolygon(graphics, brush, f.data(), count, mode);
}

Status GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path) {
  if (!path) return InvalidParameter;
  return FillShape(
      graphics, brush, [&](cairo_t* cr) { PathToCairo(cr, *path); }, path->fill);
}

Status GdipFillRegion(GpGraphics* graphics, GpBrush* brush, GpRegion* region) {
  if (!graphics || !brush || !region) return InvalidParameter;
  std::shared_ptr<cairo_region_t> pixels = RegionPixels(*region, DeviceMatrix(*graphics));
  const RECT bounds = TargetBounds(*graphics);
  return Render(*graphics, [&](Paint& p) {
    // The region's device pixels, drawn without the world transform.
    const gdi::Rgn all = pixels ? gdi::CopyRgn(pixels.get()) : gdi::RectRgn(bounds);
    cairo_set_matrix(p.cr, &p.device);
    const int n = cairo_region_num_rectangles(all.get());
    for (int i = 0; i < n; ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(all.get(), i, &r);
      cairo_rectangle(p.cr, r.x, r.y, r.width, r.height);
    }
    cairo_set_antialias(p.cr, CAIRO_ANTIALIAS_NONE);
    SetPattern(p.cr, SourceOf(brush));
    p.Fill();
  });
}

// ---- Lines and outlines -----------------------------------------------------------------------

Status GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  return StrokeShape(graphics, pen, false, [&](cairo_t* cr) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
  });
}

Status GdipDrawLineI(GpGraphics* graphics, GpPen* pen, INT x1, INT y1, INT x2, INT y2) {
  return GdipDrawLine(graphics, pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2),
                      static_cast<REAL>(y2));
}

Status GdipDrawLines(GpGraphics* graphics, GpPen* pen, const GpPointF* points, INT count) {
  if (!points || count < 2) return InvalidParameter;
  return StrokeShape(graphics, pen, false, [&](cairo_t* cr) { PolyPath(cr, points, count, false); });
}

Status GdipDrawLinesI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count) {
  if (!points) return InvalidParameter;
  const auto f = ToFloat(points, count);
  return GdipDrawLines(graphics, pen, f.data(), count);
}

Status GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height) {
  return StrokeShape(graphics, pen, true, [&](cairo_t* cr) { cairo_rectangle(cr, x, y, width, height); });
}

Status GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT width, INT height) {
  return GdipDrawRectangle(graphics, pen, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                           static_cast<REAL>(height));
}

Status GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height) {
  return StrokeShape(graphics, pen, true, [&](cairo_t* cr) { EllipsePath(cr, x, y, width, height); });
}

Status GdipDrawEllipseI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT width, INT height) {
  return GdipDrawEllipse(graphics, pen, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                         static_cast<REAL>(height));
}

Status GdipDrawArc(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height, REAL start, REAL sweep) {
  if (width <= 0 || height <= 0) return InvalidParameter;
  GpPath arc;
  GdipAddPathArc(&arc, x, y, width, height, start, sweep);
  return StrokeShape(graphics, pen, false, [&](cairo_t* cr) { PathToCairo(cr, arc); });
}

Status GdipDrawPolygon(GpGraphics* graphics, GpPen* pen, const GpPointF* points, INT count) {
  if (!points || count < 2) return InvalidParameter;
  return StrokeShape(graphics, pen, true, [&](cairo_t* cr) { PolyPath(cr, points, count, true); });
}

Status GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path) {
  if (!path) return InvalidParameter;
  return StrokeShape(graphics, pen, HasClosedFigure(*path), [&](cairo_t* cr) { PathToCairo(cr, *path); });
}

// ---- Images -----------------------------------------------------------------------------------

Status GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height, REAL srcX,
                             REAL srcY, REAL srcWidth, REAL srcHeight, Unit srcUnit,
                             const GpImageAttributes* attributes, DrawImageAbort callback, void* callbackData) {
  return DrawImageCore(graphics, image, x, y, width, height, srcX, srcY, srcWidth, srcHeight, srcUnit, attributes,
                       callback, callbackData);
}

Status GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height, INT srcX,
                              INT srcY, INT srcWidth, INT srcHeight, Unit srcUnit, const GpImageAttributes* attributes,
                              DrawImageAbort callback, void* callbackData) {
  return DrawImageCore(graphics, image, x, y, width, height, srcX, srcY, srcWidth, srcHeight, srcUnit, attributes,
                       callback, callbackData);
}

Status GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height) {
  if (!image) return InvalidParameter;
  return DrawImageCore(graphics, image, x, y, width, height, 0, 0, image->width, image->height, UnitPixel, nullptr,
                       nullptr, nullptr);
}

Status GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height) {
  return GdipDrawImageRect(graphics, image, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                           static_cast<REAL>(height));
}

Status GdipDrawImage(GpGraphics* graphics, GpImage* image, REAL x, REAL y) {
  if (!graphics || !image) return InvalidParameter;
  // At its physical size: the image's resolution against the graphics'.
  REAL dpiX = 96, dpiY = 96;
  GdipGetDpiX(graphics, &dpiX);
  GdipGetDpiY(graphics, &dpiY);
  return GdipDrawImageRect(graphics, image, x, y, image->width * dpiX / image->dpiX,
                           image->height * dpiY / image->dpiY);
}

Status GdipDrawImageI(GpGraphics* graphics, GpImage* image, INT x, INT y) {
  return GdipDrawImage(graphics, image, static_cast<REAL>(x), static_cast<REAL>(y));
}

// ---- Text -------------------------------------------------------------------------------------

namespace {

bool Hinted(TextRenderingHint hint) {
  return hint != TextRenderingHintAntiAlias && hint != TextRenderingHintSingleBitPerPixel;
}

bool Smooth(TextRenderingHint hint) {
  return hint != TextRenderingHintSingleBitPerPixel && hint != TextRenderingHintSingleBitPerPixelGridFit;
}

}  // namespace

Status GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font, const GpRectF* layout,
                      const GpStringFormat* format, const GpBrush* brush) {
  if (!graphics || !text || !font || !layout || !brush) return InvalidParameter;
  auto f = RealizeGpFont(*font, Hinted(graphics->st.textHint), Smooth(graphics->st.textHint));
  if (!f) return FontFamilyNotFound;
  const GpStringFormat defaults;
  const TextLayout lines = LayoutText(*f, text, length, *layout, format ? *format : defaults);
  return Render(*graphics, [&](Paint& p) {
    cairo_t* cr = p.cr;
    if (lines.clip) {
      cairo_rectangle(cr, lines.clipRect.X, lines.clipRect.Y, lines.clipRect.Width, lines.clipRect.Height);
      cairo_clip(cr);
    }
    cairo_set_antialias(cr, Smooth(graphics->st.textHint) ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    SetPattern(cr, SourceOf(brush));
    const double em = f->request.em;
    for (const TextLine& line : lines.lines) {
      std::vector<double> x(line.x);
      for (double& v : x) v += line.left;
      const double baseline = line.top + lines.ascent;
      gdi::ShowText(cr, *f, line.text, x, baseline);
      p.AddUser(line.left, line.top, line.left + line.x.back() + em / 4, line.top + lines.lineHeight);
      auto rule = [&](double x0, double x1, double y, double thickness) {
        cairo_rectangle(cr, x0, y, x1 - x0, thickness);
        cairo_fill(cr);
      };
      if (font->style & FontStyleUnderline)
        rule(x.front(), x.back(), baseline + f->underlinePosition, f->underlineThickness);
      if (font->style & FontStyleStrikeout) rule(x.front(), x.back(), baseline - f->strikePosition, f->strikeThickness);
      for (size_t u : line.underlined)
        if (u < line.text.size()) rule(x[u], x[u + 1], baseline + f->underlinePosition, f->underlineThickness);
    }
  });
}

Status GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font, const GpRectF* layout,
                         const GpStringFormat* format, GpRectF* bounds, INT* codepointsFitted, INT* linesFilled) {
  if (!graphics || !text || !font || !layout || !bounds) return InvalidParameter;
  auto f = RealizeGpFont(*font, Hinted(graphics->st.textHint), Smooth(graphics->st.textHint));
  if (!f) return FontFamilyNotFound;
  const GpStringFormat defaults;
  const TextLayout lines = LayoutText(*f, text, length, *layout, format ? *format : defaults);
  *bounds = lines.bounds;
  if (codepointsFitted) *codepointsFitted = lines.fitted;
  if (linesFilled) *linesFilled = static_cast<INT>(lines.lines.size());
  return Ok;
}
