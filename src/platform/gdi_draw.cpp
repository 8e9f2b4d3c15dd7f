// Pens, brushes, lines and shapes, rectangle fills, focus rectangles, PatBlt, edges and frame
// controls.
//
// Cosmetic lines are walked pixel by pixel (Bresenham, the last pixel left out, dashes carried
// from segment to segment); wide pens and curves are stroked by cairo without smoothing, through
// pixel centres. A figure's outline pixels are taken out of its fill, so XOR drawing touches each
// pixel once.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gdi_internal.h"

namespace platform::gdi {

namespace {

// Both regions start as empty regions, so a default PenArea means "no pen pixels" and can go
// straight into region calls. Paint relies on on and gap not overlapping, so code that builds one
// subtracts on from gap.
struct PenArea {
  Rgn on = EmptyRgn();
  Rgn gap = EmptyRgn();  // dash gaps in the background colour (OPAQUE mode)
};

bool IsNullPen(const PenObj& pen) {
  return (pen.style & PS_STYLE_MASK) == PS_NULL;
}

// A stored width of 0 still draws one pixel, so drawing code asks here instead of reading
// pen.width.
int PenWidth(const PenObj& pen) {
  return std::max(1, pen.width);
}

// Decides between the two ways of drawing: false sends straight lines to WalkPolyline, true sends
// them to StrokePath. A CreatePen pen keeps no type bits, so for it the width alone decides: 1 is
// cosmetic, 2 is geometric.
bool Geometric(const PenObj& pen) {
  return PenWidth(pen) > 1 || (pen.style & PS_TYPE_MASK) == PS_GEOMETRIC;
}

// Lengths alternate between drawn and skipped, starting with drawn, so even indexes are dashes and
// odd ones gaps. An empty list means a solid line.
std::vector<int> DashesOf(const PenObj& pen) {
  switch (pen.style & PS_STYLE_MASK) {
    case PS_DASH:
      return {18, 6};
    case PS_DOT:
      return {3, 3};
    case PS_DASHDOT:
      return {9, 6, 3, 6};
    case PS_DASHDOTDOT:
      return {9, 3, 3, 3, 3, 3};
    case PS_ALTERNATE:
      return {1, 1};
    case PS_USERSTYLE: {
      std::vector<int> out;
      // A zero length is raised to 1: the countdown in WalkPolyline tests for exactly 0 after
      // decrementing, and would run past an entry that starts at 0.
      for (DWORD d : pen.dashes) out.push_back(std::max<int>(1, static_cast<int>(d)));
      // An even count keeps the parity rule when the list wraps. With {5, 2, 1} index 2 is a dash
      // and would be followed by index 0, another dash; the list becomes {5, 2, 1, 1}, which ends
      // in a gap.
      if (out.size() % 2) out.push_back(out.back());
      return out;
    }
    default:
      return {};
  }
}

// Pixels of cosmetic lines through the points (each segment without its last pixel).
PenArea WalkPolyline(const DcObj& dc, const PenObj& pen, const std::vector<POINT>& pts, bool closed) {
  std::vector<cairo_rectangle_int_t> on, gap;
  // The dash position lives outside the segment loop, so a corner does not restart the pattern.
  const std::vector<int> dashes = DashesOf(pen);
  size_t dash = 0;
  int left = dashes.empty() ? 0 : dashes[0];
  // The pixel is classified before the counter moves on. With {18, 6} the first 18 calls go to on;
  // the 18th brings left to 0 and selects the gap, which then takes the next 6 calls.
  auto plot = [&](int x, int y) {
    bool inDash = true;
    if (!dashes.empty()) {
      inDash = dash % 2 == 0;
      if (--left == 0) {
        dash = (dash + 1) % dashes.size();
        left = dashes[dash];
      }
    }
    (inDash ? on : gap).push_back({x, y, 1, 1});
  };
  const size_t n = pts.size();
  // A closed figure has one more segment, from the last point back to the first, reached through
  // the modulo below. The test on n keeps n - 1 from wrapping around for an empty list.
  const size_t segments = closed ? n : (n ? n - 1 : 0);
  for (size_t i = 0; i < segments; ++i) {
    const POINT a = pts[i], b = pts[(i + 1) % n];
    int x = a.x, y = a.y;
    const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    // err holds the combined error of both axes, with dy kept negative. From (0,0) to (3,1) dx is
    // 3, dy is -1 and err starts at 2; the loop plots (0,0), (1,0) and (2,1), then stops on
    // reaching (3,1).
    int err = dx + dy;
    while (x != b.x || y != b.y) {
      plot(x, y);
      // Both tests use the error from before this step, so e2 must be taken once, ahead of the
      // updates. When both pass, the step is diagonal.
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
  }
  PenArea out;
  out.on = Rgn(cairo_region_create_rectangles(on.data(), static_cast<int>(on.size())));
  if (dc.st.bkMode == OPAQUE) out.gap = Rgn(cairo_region_create_rectangles(gap.data(), static_cast<int>(gap.size())));
  // Where a line crosses itself a pixel can be in a dash of one part and a gap of another; the
  // dash wins. In transparent mode gap is still empty and this does nothing.
  cairo_region_subtract(out.gap.get(), out.on.get());
  return out;
}

using PathFn = std::function<void(cairo_t*)>;

// A pen stroked along a path (device coordinates) without smoothing.
PenArea StrokePath(const DcObj& dc, const PenObj& pen, const PathFn& path, RECT bounds) {
  const int w = PenWidth(pen);
  // The stroke reaches half the pen width beyond the path, so the area to rasterize has to be
  // larger than the path's own bounds.
  InflateRect(&bounds, w + 2, w + 2);
  cairo_line_cap_t cap = CAIRO_LINE_CAP_ROUND;
  cairo_line_join_t join = CAIRO_LINE_JOIN_ROUND;
  // Only pens made by ExtCreatePen carry cap and join bits. Wide pens from CreatePen keep the
  // round defaults above.
  if (pen.extended && Geometric(pen)) {
    switch (pen.style & PS_ENDCAP_MASK) {
      case PS_ENDCAP_SQUARE:
        cap = CAIRO_LINE_CAP_SQUARE;
        break;
      case PS_ENDCAP_FLAT:
        cap = CAIRO_LINE_CAP_BUTT;
        break;
      default:
        break;
    }
    switch (pen.style & PS_JOIN_MASK) {
      case PS_JOIN_BEVEL:
        join = CAIRO_LINE_JOIN_BEVEL;
        break;
      case PS_JOIN_MITER:
        join = CAIRO_LINE_JOIN_MITER;
        break;
      default:
        break;
    }
  }
  // Round caps would lengthen each one-pixel dash and eat into the gaps, so cosmetic pens end
  // flat.
  if (!Geometric(pen)) {
    cap = CAIRO_LINE_CAP_BUTT;
    join = CAIRO_LINE_JOIN_MITER;
  }
  // Wide pens of CreatePen draw solid whatever their style; cosmetic and geometric dashes scale.
  std::vector<int> dashes = (pen.extended || !Geometric(pen)) ? DashesOf(pen) : std::vector<int>{};
  auto stroke = [&](bool dashed) {
    return RasterizeFigure(bounds, [&](cairo_t* cr) {
      cairo_set_line_width(cr, w);
      cairo_set_line_cap(cr, cap);
      cairo_set_line_join(cr, join);
      if (dashed && !dashes.empty()) {
        std::vector<double> d;
        // Geometric dash lengths count in pen widths: PS_DOT's {3, 3} becomes 12 on and 12 off for
        // a pen 4 wide. Cosmetic lengths stay in pixels.
        for (int v : dashes) d.push_back(static_cast<double>(v) * (Geometric(pen) ? w : 1));
        cairo_set_dash(cr, d.data(), static_cast<int>(d.size()), 0);
      }
      path(cr);
      cairo_stroke(cr);
    });
  };
  PenArea out;
  out.on = stroke(true);
  if (!dashes.empty() && dc.st.bkMode == OPAQUE) {
    // The gaps are what a solid stroke covers and the dashed one does not. This also gives them
    // the right shape along curves and joins.
    out.gap = stroke(false);
    cairo_region_subtract(out.gap.get(), out.on.get());
  }
  return out;
}

// The right and bottom edges are exclusive, hence the + 1: a single point (5,7) gives {5, 7, 6,
// 8}. Even a horizontal or vertical line therefore has a box that is not empty.
RECT BoundsOf(const std::vector<POINT>& pts) {
  RECT r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const POINT& p : pts) {
    r.left = std::min(r.left, p.x);
    r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x + 1);
    r.bottom = std::max(r.bottom, p.y + 1);
  }
  return pts.empty() ? RECT{0, 0, 0, 0} : r;
}

// Fewer than two points or a null pen gives an empty area, which Paint accepts like any other.
// Points are device pixels; the wide branch adds 0.5 to pass through their centres, while the walk
// works on whole pixels.
PenArea PolylinePen(const DcObj& dc, const PenObj& pen, const std::vector<POINT>& pts, bool closed) {
  if (IsNullPen(pen) || pts.size() < 2) return {};
  if (!Geometric(pen)) return WalkPolyline(dc, pen, pts, closed);
  return StrokePath(
      dc, pen,
      [&](cairo_t* cr) {
        cairo_move_to(cr, pts[0].x + 0.5, pts[0].y + 0.5);
        for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x + 0.5, pts[i].y + 0.5);
        if (closed) cairo_close_path(cr);
      },
      BoundsOf(pts));
}

// Fill, background gaps and pen pixels through every target with the DC's ROP2.
bool Paint(DcObj& d, Rgn fill, PenArea pen) {
  cairo_region_subtract(fill.get(), pen.on.get());
  cairo_region_subtract(fill.get(), pen.gap.get());
  const Fill brush = FillOfBrush(d, d.st.brush.get());
  // The mask clears the top byte, leaving just the colour bits to take part in the raster
  // operation.
  const Fill line = SolidFill(PixelFromColorRef(PenColor(d, *d.st.pen)) & 0xFFFFFF);
  const Fill back = SolidFill(PixelFromColorRef(d.st.bkColor) & 0xFFFFFF);
  return ForEachTarget(d, [&](Target& t) {
    FillRegion(t, fill.get(), brush, d.st.rop2);
    FillRegion(t, pen.gap.get(), back, d.st.rop2);
    FillRegion(t, pen.on.get(), line, d.st.rop2);
  });
}

std::vector<POINT> DevicePoints(const DcObj& d, const POINT* pts, size_t n) {
  std::vector<POINT> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = ToDevice(d, pts[i].x, pts[i].y);
  return out;
}

// A box without width or height adds nothing to the path; scaling by zero would also make cairo's
// matrix impossible to invert and put the context into an error state.
void EllipsePath(cairo_t* cr, double l, double t, double r, double b) {
  const double rx = (r - l) / 2, ry = (b - t) / 2;
  if (rx <= 0 || ry <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, l + rx, t + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cr);
  // The path is kept after the restore, but the scale is not. If the scale were still active at
  // cairo_stroke, the pen width would be stretched with the ellipse.
  cairo_restore(cr);
}

void RoundRectPath(cairo_t* cr, double l, double t, double r, double b, double ew, double eh) {
  // Each radius is held to half the side, so opposite corners meet at most in the middle. A box 20
  // by 10 with a corner ellipse of 30 by 30 gets rx 10 and ry 5, which is a full ellipse.
  const double rx = std::min(ew / 2, (r - l) / 2), ry = std::min(eh / 2, (b - t) / 2);
  if (r <= l || b <= t) return;
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, l, t, r - l, b - t);
    return;
  }
  // Draws a quarter turn from the given angle. In cairo's device space y grows downwards, so -pi/2
  // is the top and growing angles run clockwise on the screen.
  auto corner = [&](double cx, double cy, double from) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, from, from + M_PI / 2);
    cairo_restore(cr);
  };
  // Without a fresh sub-path the first arc would be joined by a line to any earlier current point.
  // Between the corners that joining is wanted: cairo_arc draws the straight sides by itself, so
  // the corners have to come in clockwise order.
  cairo_new_sub_path(cr);
  corner(r - rx, t + ry, -M_PI / 2);
  corner(r - rx, b - ry, 0);
  corner(l + rx, b - ry, M_PI / 2);
  corner(l + rx, t + ry, M_PI);
  cairo_close_path(cr);
}

// Ellipses and rounded rectangles: the outline through the pixel centres of the box's edges
// (inside the box for PS_INSIDEFRAME), the fill inside it; without a pen the fill covers the box
// less its right and bottom edges.
BOOL CurvedShape(HDC dc, int left, int top, int right, int bottom,
                 const std::function<void(cairo_t*, double, double, double, double)>& shape) {
  auto d = LookupDc(dc);
  if (!d) return FALSE;
  const RECT r = Normalized(ToDevice(*d, RECT{left, top, right, bottom}));
  const PenObj& pen = *d->st.pen;
  const bool hasBrush = d->st.brush && d->st.brush->style != BS_NULL;
  RECT bounds = r;
  InflateRect(&bounds, 1, 1);
  if (IsNullPen(pen)) {
    Rgn fill = hasBrush ? RasterizeFigure(bounds,
                                          [&](cairo_t* cr) {
                                            shape(cr, r.left, r.top, r.right - 1, r.bottom - 1);
                                            cairo_fill(cr);
                                          })
                        : EmptyRgn();
    return Paint(*d, std::move(fill), {}) ? TRUE : FALSE;
  }
  double inset = 0.5;
  // Half the pen width puts the stroke's outer side on the box edge: for a pen 4 wide the path
  // runs 2 inside and the stroke covers 0 to 4. With 0.5, a box from 0 to 10 gets a path from 0.5
  // to 9.5, the centres of pixels 0 and 9.
  if ((pen.style & PS_STYLE_MASK) == PS_INSIDEFRAME) inset = PenWidth(pen) / 2.0;
  const double l = r.left + inset, t = r.top + inset, rr = r.right - inset, b = r.bottom - inset;
  // One path serves both fill and outline. It refers to local variables, so it must not outlive
  // this call.
  PathFn path = [&](cairo_t* cr) { shape(cr, l, t, rr, b); };
  Rgn fill = hasBrush ? RasterizeFigure(bounds,
                                        [&](cairo_t* cr) {
                                          path(cr);
                                          cairo_fill(cr);
                                        })
                      : EmptyRgn();
  // The fill reaches up to the centre line of the stroke; Paint then takes away the part under the
  // pen, which leaves no seam between the two.
  return Paint(*d, std::move(fill), StrokePath(*d, pen, path, r)) ? TRUE : FALSE;
}

}  // namespace

}  // namespace platform::gdi

using namespace platform::gdi;

HPEN CreatePen(int style, int width, COLORREF color) {
  // The styles above PS_INSIDEFRAME, PS_USERSTYLE and PS_ALTERNATE, are accepted only by
  // ExtCreatePen.
  if ((style & PS_STYLE_MASK) > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<PenObj>();
  // Other bits are dropped, so type, cap and join bits passed here have no effect on drawing.
  p->style = static_cast<DWORD>(style & PS_STYLE_MASK);
  p->width = std::max(0, width);
  p->color = color & 0xFFFFFF;
  return static_cast<HPEN>(AddObject(p));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
  if (!pen) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles) {
  if (!brush) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL) {
    LogUnsupported("ExtCreatePen with a brush other than solid");
    return nullptr;
  }
  // The later copy reads styleCount entries from styles, so a user style without an array, with no
  // entries or with more than 16 is refused first.
  if ((style & PS_STYLE_MASK) == PS_USERSTYLE && (!styles || styleCount == 0 || styleCount > 16)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<PenObj>();
  p->extended = true;
  // A null brush makes an invisible pen, whatever style was asked for; drawing then takes the
  // IsNullPen branches.
  p->style = brush->lbStyle == BS_NULL ? PS_NULL : style;
  // The width argument counts only for geometric pens; a cosmetic pen is one pixel wide even if a
  // larger width is passed.
  p->width = (style & PS_TYPE_MASK) == PS_GEOMETRIC ? static_cast<int>(width) : 1;
  p->color = brush->lbColor & 0xFFFFFF;
  // The pen keeps its own copy, so the caller may free the array. DashesOf reads it only for
  // PS_USERSTYLE.
  if (styles) p->dashes.assign(styles, styles + styleCount);
  return static_cast<HPEN>(AddObject(p));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_shared<BrushObj>();
  b->style = BS_SOLID;
  b->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(AddObject(b));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<BrushObj>();
  b->style = BS_HATCHED;
  b->hatch = hatch;
  b->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(AddObject(b));
}

// Copies the bitmap's pixels into the brush, so later drawing into the bitmap, or deleting it,
// leaves the brush as it was.
HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  auto bm = Lookup<BitmapObj>(bitmap, Kind::Bitmap);
  if (!bm) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto b = std::make_shared<BrushObj>();
  b->style = BS_PATTERN;
  {
    // The lock is held over the size and all rows, so the copy shows one consistent state of the
    // bitmap; it is released before the brush is registered.
    std::lock_guard<std::mutex> guard(bm->lock);
    b->patternWidth = bm->px.width;
    b->patternHeight = bm->px.height;
    b->pattern.resize(static_cast<size_t>(bm->px.width) * bm->px.height);
    for (int y = 0; y < bm->px.height; ++y)
      ReadSpan(bm->px, 0, y, bm->px.width, b->pattern.data() + static_cast<size_t>(y) * bm->px.width);
    if (bm->px.bpp == 1) {
      b->monochrome = true;
      b->mono.resize(b->pattern.size());
      // Keeps one flag per pixel beside the colours: 1 for any colour other than black, 0 for
      // black.
      for (size_t i = 0; i < b->pattern.size(); ++i) b->mono[i] = (b->pattern[i] & 0xFFFFFF) ? 1 : 0;
    }
  }
  return static_cast<HBRUSH>(AddObject(b));
}

// In a packed DIB the pixel bits follow the header and colour table directly, so DibHeaderBytes
// gives their offset. Rows are copied into the brush, and the caller's memory is not needed after
// the return.
HBRUSH CreateDIBPatternBrushPt(const void* packedDib, UINT usage) {
  if (!packedDib) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto* info = static_cast<const BITMAPINFO*>(packedDib);
  Pixels px;
  std::vector<RGBQUAD> table;
  const BYTE* bits = static_cast<const BYTE*>(packedDib) + DibHeaderBytes(info->bmiHeader);
  if (!PixelsOfDib(info, usage, bits, &px, &table)) return nullptr;
  auto b = std::make_shared<BrushObj>();
  b->style = BS_DIBPATTERNPT;
  b->patternWidth = px.width;
  b->patternHeight = px.height;
  b->pattern.resize(static_cast<size_t>(px.width) * px.height);
  for (int y = 0; y < px.height; ++y)
    ReadSpan(px, 0, y, px.width, b->pattern.data() + static_cast<size_t>(y) * px.width);
  return static_cast<HBRUSH>(AddObject(b));
}

// lbHatch changes its meaning with the style: a hatch number, a bitmap handle or a pointer to a
// packed DIB. For a DIB the low word of lbColor carries the colour table usage.
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  if (!brush) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  switch (brush->lbStyle) {
    case BS_SOLID:
      return CreateSolidBrush(brush->lbColor);
    case BS_NULL:
      return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED:
      return CreateHatchBrush(static_cast<int>(brush->lbHatch), brush->lbColor);
    case BS_PATTERN:
      return CreatePatternBrush(reinterpret_cast<HBITMAP>(brush->lbHatch));
    case BS_DIBPATTERNPT:
      return CreateDIBPatternBrushPt(reinterpret_cast<const void*>(brush->lbHatch), brush->lbColor & 0xFFFF);
    default:
      LogUnsupported("CreateBrushIndirect of this brush style");
      return nullptr;
  }
}

BOOL LineTo(HDC dc, int x, int y) {
  auto d = LookupDc(dc);
  if (!d) return FALSE;
  const POINT from = ToDevice(*d, d->st.position.x, d->st.position.y);
  const POINT to = ToDevice(*d, x, y);
  // The current position is kept in logical units, so from has to be converted before this
  // overwrites it. It moves even when the pen is null or nothing gets painted.
  d->st.position = {x, y};
  // Because the end pixel is left out by a cosmetic pen, the next LineTo can start there without
  // drawing that pixel twice.
  return Paint(*d, EmptyRgn(), PolylinePen(*d, *d->st.pen, {from, to}, false)) ? TRUE : FALSE;
}

BOOL Polyline(HDC dc, const POINT* points, int count) {
  auto d = LookupDc(dc);
  if (!d || !points || count < 2) {
    if (d) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto pts = DevicePoints(*d, points, static_cast<size_t>(count));
  return Paint(*d, EmptyRgn(), PolylinePen(*d, *d->st.pen, pts, false)) ? TRUE : FALSE;
}

// The current position comes first, so a single point is enough for a line. Afterwards the last
// point given becomes the current position, in logical units.
BOOL PolylineTo(HDC dc, const POINT* points, DWORD count) {
  auto d = LookupDc(dc);
  if (!d || !points || count == 0) {
    if (d) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<POINT> pts{ToDevice(*d, d->st.position.x, d->st.position.y)};
  auto rest = DevicePoints(*d, points, count);
  pts.insert(pts.end(), rest.begin(), rest.end());
  d->st.position = points[count - 1];
  return Paint(*d, EmptyRgn(), PolylinePen(*d, *d->st.pen, pts, false)) ? TRUE : FALSE;
}

BOOL PolyPolygon(HDC dc, const POINT* points, const INT* counts, int polygons) {
  auto d = LookupDc(dc);
  if (!d || !points || !counts || polygons <= 0) {
    if (d) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::vector<POINT>> shapes;
  // The polygons lie one after another in points, and at is the index where the next one starts.
  // With counts {3, 4} they begin at 0 and 3.
  size_t at = 0;
  RECT bounds{0, 0, 0, 0};
  for (int i = 0; i < polygons; ++i) {
    // All counts are checked while collecting, before any painting, so one bad count means that
    // nothing is drawn.
    if (counts[i] < 2) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    shapes.push_back(DevicePoints(*d, points + at, static_cast<size_t>(counts[i])));
    at += static_cast<size_t>(counts[i]);
    RECT b = BoundsOf(shapes.back());
    // UnionRect ignores an empty rectangle, so the zero start value does not pull the bounds to
    // the origin.
    UnionRect(&bounds, &bounds, &b);
  }
  Rgn fill = EmptyRgn();
  if (d->st.brush && d->st.brush->style != BS_NULL) {
    // All polygons go into one path before the fill, because the fill rule has to see them
    // together: in alternate mode a square inside another one leaves a hole.
    fill = RasterizeFigure(bounds, [&](cairo_t* cr) {
      for (const auto& s : shapes) {
        cairo_move_to(cr, s[0].x, s[0].y);
        for (size_t k = 1; k < s.size(); ++k) cairo_line_to(cr, s[k].x, s[k].y);
        cairo_close_path(cr);
      }
      cairo_set_fill_rule(cr, d->st.polyFillMode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
      cairo_fill(cr);
    });
  }
  PenArea pen;
  for (const auto& s : shapes) {
    PenArea one = PolylinePen(*d, *d->st.pen, s, true);
    cairo_region_union(pen.on.get(), one.on.get());
    cairo_region_union(pen.gap.get(), one.gap.get());
  }
  // Each outline has already lost its own overlap, but a gap of one polygon may lie on a dash of
  // another. This second pass restores the rule that Paint depends on.
  cairo_region_subtract(pen.gap.get(), pen.on.get());
  return Paint(*d, std::move(fill), std::move(pen)) ? TRUE : FALSE;
}

BOOL Polygon(HDC dc, const POINT* points, int count) {
  return PolyPolygon(dc, points, &count, 1);
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  auto d = LookupDc(dc);
  if (!d) return FALSE;
  const RECT r = Normalized(ToDevice(*d, RECT{left, top, right, bottom}));
  const PenObj& pen = *d->st.pen;
  const bool hasBrush = d->st.brush && d->st.brush->style != BS_NULL;
  if (IsNullPen(pen)) {
    // Without a pen the filled rectangle is one pixel smaller.
    return Paint(*d, hasBrush ? RectRgn(r.left, r.top, r.right - 1, r.bottom - 1) : EmptyRgn(), {}) ? TRUE : FALSE;
  }
  if (r.right - r.left < 1 || r.bottom - r.top < 1) return TRUE;
  // Leaves out the one-pixel frame of the outline. A wider pen covers more than that, and Paint
  // removes the rest.
  Rgn fill = hasBrush ? RectRgn(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1) : EmptyRgn();
  if (!Geometric(pen)) {
    // Corners are pixel positions, so the exclusive right and bottom edges lose one. In the closed
    // walk the pixel left out at the end of one side is the first pixel of the next, so each
    // corner is plotted once.
    std::vector<POINT> corners{
        {r.left, r.top}, {r.right - 1, r.top}, {r.right - 1, r.bottom - 1}, {r.left, r.bottom - 1}};
    PenArea outline = WalkPolyline(*d, pen, corners, true);
    // In a box of 1 by 1 all four corners are equal and the walk plots no pixel at all; the region
    // supplies that pixel.
    if (corners[0].x == corners[1].x || corners[0].y == corners[2].y) {
      // A line-thin rectangle: the walk leaves nothing out of a degenerate box.
      outline.on = RectRgn(r.left, r.top, r.right, r.bottom);
    }
    return Paint(*d, std::move(fill), std::move(outline)) ? TRUE : FALSE;
  }
  // A plain pen 3 wide is centred on the edge pixel and covers -1 to 2 relative to the box edge;
  // with PS_INSIDEFRAME the inset is 1.5 and it covers 0 to 3.
  const double inset = (pen.style & PS_STYLE_MASK) == PS_INSIDEFRAME ? PenWidth(pen) / 2.0 : 0.5;
  PathFn path = [&](cairo_t* cr) {
    cairo_rectangle(cr, r.left + inset, r.top + inset, r.right - r.left - 2 * inset, r.bottom - r.top - 2 * inset);
  };
  return Paint(*d, std::move(fill), StrokePath(*d, pen, path, r)) ? TRUE : FALSE;
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
  return CurvedShape(dc, left, top, right, bottom, EllipsePath);
}

BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height) {
  return CurvedShape(dc, left, top, right, bottom, [&](cairo_t* cr, double l, double t, double r, double b) {
    // Negative corner sizes count by their magnitude, which keeps the radii from turning the shape
    // into a plain rectangle.
    RoundRectPath(cr, l, t, r, b, std::abs(width), std::abs(height));
  });
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  auto d = LookupDc(dc);
  auto b = ResolveBrush(brush);
  if (!d || !rect || !b) {
    if (d && rect) SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  Rgn area = RectRgn(ToDevice(*d, *rect));
  const Fill fill = FillOfBrush(*d, b.get());
  // Uses R2_COPYPEN instead of the DC's ROP2, so filling is not affected by SetROP2.
  return ForEachTarget(*d, [&](Target& t) { FillRegion(t, area.get(), fill, R2_COPYPEN); }) ? 1 : 0;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  auto d = LookupDc(dc);
  auto b = ResolveBrush(brush);
  if (!d || !rect || !b) return 0;
  const RECT r = ToDevice(*d, *rect);
  // An empty or reversed rectangle counts as success with nothing drawn.
  if (r.right <= r.left || r.bottom <= r.top) return 1;
  Rgn area = RectRgn(r);
  // Cutting out the rectangle one pixel smaller on each side leaves a ring. The temporary region
  // lives until the end of the statement, long enough for the subtraction.
  cairo_region_subtract(area.get(), RectRgn(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1).get());
  const Fill fill = FillOfBrush(*d, b.get());
  return ForEachTarget(*d, [&](Target& t) { FillRegion(t, area.get(), fill, R2_COPYPEN); }) ? 1 : 0;
}

BOOL InvertRect(HDC dc, const RECT* rect) {
  auto d = LookupDc(dc);
  if (!d || !rect) return FALSE;
  Rgn area = RectRgn(ToDevice(*d, *rect));
  return ForEachTarget(*d, [&](Target& t) { RopRegion(t, area.get(), Fill{}, nullptr, DSTINVERT); }) ? TRUE : FALSE;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
  auto d = LookupDc(dc);
  if (!d || !rect) return FALSE;
  const RECT r = ToDevice(*d, *rect);
  if (r.right <= r.left || r.bottom <= r.top) return TRUE;
  Rgn area = RectRgn(r);
  cairo_region_subtract(area.get(), RectRgn(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1).get());
  // Every other pixel, inverted: drawing the rectangle again takes it away.
  Fill dots;
  dots.type = Fill::Pattern;
  dots.width = dots.height = 2;
  // A checkerboard of two by two pixels. XOR with 0xFFFFFF flips a pixel and XOR with 0 keeps it:
  // 0x123456 turns into 0xEDCBA9 and a second pass turns it back.
  dots.pattern = std::make_shared<std::vector<uint32_t>>(std::vector<uint32_t>{0xFFFFFF, 0, 0, 0xFFFFFF});
  dots.opaque = std::make_shared<std::vector<BYTE>>(std::vector<BYTE>{1, 1, 1, 1});
  return ForEachTarget(*d, [&](Target& t) { RopRegion(t, area.get(), dots, nullptr, PATINVERT); }) ? TRUE : FALSE;
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  auto d = LookupDc(dc);
  if (!d) return FALSE;
  const BYTE code = static_cast<BYTE>(rop >> 16);
  // Bits 2, 3, 6 and 7 of the code are the results for a set source bit, the other four those for
  // a clear one. If both halves agree, the source does not matter. PATCOPY, 0xF0, gives 0x30 on
  // both sides and passes; SRCCOPY, 0xCC, gives 0x33 against 0 and is refused.
  if (((code >> 2) & 0x33) != (code & 0x33)) {
    SetLastError(ERROR_INVALID_PARAMETER);  // the operation needs a source
    return FALSE;
  }
  // A negative width or height gives a rectangle with swapped edges, so it goes through Normalized
  // before it becomes a region.
  Rgn area = RectRgn(Normalized(ToDevice(*d, RECT{x, y, x + width, y + height})));
  const Fill fill = FillOfBrush(*d, d->st.brush.get());
  return ForEachTarget(*d, [&](Target& t) { RopRegion(t, area.get(), fill, nullptr, rop); }) ? TRUE : FALSE;
}

namespace {

// One-pixel lines of a border: left and top in one colour, right and bottom in the other.
void EdgeLines(DcObj& d, const RECT& r, UINT sides, COLORREF topLeft, COLORREF bottomRight) {
  Rgn tl = EmptyRgn(), br = EmptyRgn();
  if (sides & BF_LEFT) cairo_region_union(tl.get(), RectRgn(r.left, r.top, r.left + 1, r.bottom - 1).get());
  if (sides & BF_TOP) cairo_region_union(tl.get(), RectRgn(r.left, r.top, r.right - 1, r.top + 1).get());
  if (sides & BF_RIGHT) cairo_region_union(br.get(), RectRgn(r.right - 1, r.top, r.right, r.bottom).get());
  if (sides & BF_BOTTOM) cairo_region_union(br.get(), RectRgn(r.left, r.bottom - 1, r.right, r.bottom).get());
  const Fill a = SolidFill(PixelFromColorRef(topLeft)), b = SolidFill(PixelFromColorRef(bottomRight));
  ForEachTarget(d, [&](Target& t) {
    FillRegion(t, tl.get(), a, R2_COPYPEN);
    FillRegion(t, br.get(), b, R2_COPYPEN);
  });
}

}  // namespace

BOOL DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags) {
  auto d = LookupDc(dc);
  if (!d || !rect) return FALSE;
  if (flags & BF_DIAGONAL) {
    LogUnsupported("DrawEdge with diagonal edges");
    return FALSE;
  }
  RECT r = ToDevice(*d, *rect);
  const UINT outer = edge & BDR_OUTER, inner = edge & BDR_INNER;
  // BF_MONO goes before BF_FLAT, and both give one colour to all sides. Otherwise the raised bit
  // picks a light top left and a dark bottom right, and a sunken border has them the other way
  // round.
  auto colors = [&](bool isOuter, UINT bits, COLORREF* tl, COLORREF* br) {
    if (flags & BF_MONO) {
      *tl = *br = GetSysColor(isOuter ? COLOR_WINDOWFRAME : COLOR_WINDOW);
    } else if (flags & BF_FLAT) {
      *tl = *br = GetSysColor(isOuter ? COLOR_BTNSHADOW : COLOR_BTNFACE);
    } else if (isOuter) {
      const bool raised = bits & BDR_RAISEDOUTER;
      *tl = GetSysColor(raised ? COLOR_3DLIGHT : COLOR_3DSHADOW);
      *br = GetSysColor(raised ? COLOR_3DDKSHADOW : COLOR_3DHIGHLIGHT);
    } else {
      const bool raised = bits & BDR_RAISEDINNER;
      *tl = GetSysColor(raised ? COLOR_3DHIGHLIGHT : COLOR_3DDKSHADOW);
      *br = GetSysColor(raised ? COLOR_3DSHADOW : COLOR_3DLIGHT);
    }
  };
  COLORREF tl, br;
  if (outer) {
    colors(true, outer, &tl, &br);
    EdgeLines(*d, r, flags, tl, br);
  }
  // Moves only the sides named in flags. A side without a line keeps its place, so the middle
  // fills right up to it.
  auto shrink = [&] {
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
  };
  // The inner border sits directly inside the outer one, so r must shrink between the two.
  // EDGE_RAISED with BF_RECT has both and takes a rectangle from 0 to 20 down to 2 to 18.
  if (outer) shrink();
  if (inner) {
    colors(false, inner, &tl, &br);
    EdgeLines(*d, r, flags, tl, br);
    shrink();
  }
  if (flags & BF_MIDDLE) {
    Rgn middle = RectRgn(r);
    const Fill face = SolidFill(PixelFromColorRef(GetSysColor((flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE)));
    ForEachTarget(*d, [&](Target& t) { FillRegion(t, middle.get(), face, R2_COPYPEN); });
  }
  if (flags & BF_ADJUST) {
    // r is in device coordinates but the caller expects logical ones, so the device position of
    // the logical origin is taken off again.
    const POINT o = ToDevice(*d, 0, 0);
    *rect = {r.left - o.x, r.top - o.y, r.right - o.x, r.bottom - o.y};
  }
  return TRUE;
}

namespace {

// A glyph of the frame controls: polygons in the unit box, scaled into the rectangle.
void Glyph(DcObj& d, const RECT& box, const std::vector<std::vector<std::pair<double, double>>>& shapes,
           COLORREF color) {
  const double w = box.right - box.left, h = box.bottom - box.top;
  Rgn area = RasterizeFigure(box, [&](cairo_t* cr) {
    for (const auto& s : shapes) {
      for (size_t i = 0; i < s.size(); ++i) {
        const double x = box.left + s[i].first * w, y = box.top + s[i].second * h;
        if (i == 0)
          cairo_move_to(cr, x, y);
        else
          cairo_line_to(cr, x, y);
      }
      cairo_close_path(cr);
    }
    cairo_fill(cr);
  });
  const Fill f = SolidFill(PixelFromColorRef(color));
  ForEachTarget(d, [&](Target& t) { FillRegion(t, area.get(), f, R2_COPYPEN); });
}

// Gives a centred square no larger than size or the shorter side. A rectangle of 20 by 16 at the
// origin with size 13 gives {3, 1, 16, 14}; an odd leftover pixel goes to the right or bottom.
RECT Square(const RECT& r, int size) {
  const int s = std::min({size, static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top)});
  const int x = r.left + (r.right - r.left - s) / 2, y = r.top + (r.bottom - r.top - s) / 2;
  return {x, y, x + s, y + s};
}

void FillDevice(DcObj& d, const RECT& r, COLORREF color) {
  Rgn area = RectRgn(r);
  const Fill f = SolidFill(PixelFromColorRef(color));
  ForEachTarget(d, [&](Target& t) { FillRegion(t, area.get(), f, R2_COPYPEN); });
}

}  // namespace

BOOL DrawFrameControl(HDC dc, LPRECT rect, UINT type, UINT state) {
  auto d = LookupDc(dc);
  if (!d || !rect) return FALSE;
  const POINT o = ToDevice(*d, 0, 0);
  const RECT r = ToDevice(*d, *rect);
  const COLORREF ink = GetSysColor((state & DFCS_INACTIVE) ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
  // DrawEdge converts its rectangle to device coordinates itself, so r has to be turned back
  // first; otherwise the origin would be added twice.
  auto logical = [&](RECT x) {
    OffsetRect(&x, -o.x, -o.y);
    return x;
  };
  // BF_ADJUST makes DrawEdge shrink edge to the area within the border, which then goes back to
  // device coordinates. For a pushed button that area moves by one pixel, and so does any glyph
  // placed in it.
  auto button = [&](RECT& inside) {
    RECT edge = logical(r);
    const UINT flags =
        BF_RECT | BF_MIDDLE | BF_ADJUST | ((state & DFCS_FLAT) ? BF_FLAT : 0) | ((state & DFCS_MONO) ? BF_MONO : 0);
    DrawEdge(dc, &edge, (state & (DFCS_PUSHED | DFCS_CHECKED)) ? EDGE_SUNKEN : EDGE_RAISED, flags);
    inside = ToDevice(*d, edge);
    if (state & DFCS_PUSHED) OffsetRect(&inside, 1, 1);
  };
  switch (type) {
    case DFC_BUTTON: {
      // The low byte selects the kind of control; states such as DFCS_PUSHED and DFCS_CHECKED lie
      // above it.
      const UINT kind = state & 0xFF;
      if (kind & DFCS_BUTTONPUSH) {
        RECT inside;
        button(inside);
        if (state & DFCS_ADJUSTRECT) *rect = logical(inside);
        return TRUE;
      }
      const RECT box = Square(r, 13);
      if (kind & (DFCS_BUTTONRADIO | DFCS_BUTTONRADIOIMAGE | DFCS_BUTTONRADIOMASK)) {
        // Approximates a circle by 32 points; inset is a share of the box and shortens the radius
        // of 0.5. In the 13 pixel box 0.08 is about one pixel.
        auto circle = [&](double inset) {
          return std::vector<std::vector<std::pair<double, double>>>{[&] {
            std::vector<std::pair<double, double>> pts;
            for (int i = 0; i < 32; ++i) {
              const double a = 2 * M_PI * i / 32;
              pts.push_back({0.5 + (0.5 - inset) * std::cos(a), 0.5 + (0.5 - inset) * std::sin(a)});
            }
            return pts;
          }()};
        };
        if (kind & DFCS_BUTTONRADIOMASK) {
          Glyph(*d, box, circle(0), 0);
          return TRUE;
        }
        // Discs are painted from large to small, each leaving a ring of about one pixel of the one
        // before, so their order matters.
        Glyph(*d, box, circle(0), GetSysColor(COLOR_3DSHADOW));
        Glyph(*d, box, circle(0.08), GetSysColor(COLOR_3DDKSHADOW));
        Glyph(*d, box, circle(0.16),
              GetSysColor((state & (DFCS_INACTIVE | DFCS_PUSHED)) ? COLOR_BTNFACE : COLOR_WINDOW));
        if (state & DFCS_CHECKED) Glyph(*d, box, circle(0.34), ink);
        return TRUE;
      }
      // Kinds without a push or radio bit end up here, among them DFCS_BUTTONCHECK, which is 0.
      // Two rings of one pixel each leave 9 by 9 pixels of a full 13 pixel box for the field and
      // its check mark.
      EdgeLines(*d, box, BF_RECT, GetSysColor(COLOR_3DSHADOW), GetSysColor(COLOR_3DHIGHLIGHT));
      RECT in = box;
      InflateRect(&in, -1, -1);
      EdgeLines(*d, in, BF_RECT, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT));
      InflateRect(&in, -1, -1);
      FillDevice(*d, in, GetSysColor((state & (DFCS_INACTIVE | DFCS_PUSHED)) ? COLOR_BTNFACE : COLOR_WINDOW));
      if (state & DFCS_CHECKED)
        Glyph(*d, in, {{{0.1, 0.45}, {0.38, 0.72}, {0.9, 0.2}, {0.9, 0.42}, {0.38, 0.92}, {0.1, 0.65}}}, ink);
      return TRUE;
    }
    case DFC_CAPTION:
    case DFC_SCROLL: {
      RECT inside;
      button(inside);
      // The glyph takes three fifths of the shorter side, rounded down: an inner area of 16 by 14
      // gives a square of 8.
      const RECT g = Square(inside, std::min(inside.right - inside.left, inside.bottom - inside.top) * 3 / 5);
      std::vector<std::vector<std::pair<double, double>>> shape;
      const UINT which = state & 0xFF;
      if (type == DFC_CAPTION) {
        switch (which) {
          case DFCS_CAPTIONCLOSE:
            shape = {{{0, 0.1},
                      {0.1, 0},
                      {0.5, 0.4},
                      {0.9, 0},
                      {1, 0.1},
                      {0.6, 0.5},
                      {1, 0.9},
                      {0.9, 1},
                      {0.5, 0.6},
                      {0.1, 1},
                      {0, 0.9},
                      {0.4, 0.5}}};
            break;
          case DFCS_CAPTIONMIN:
            shape = {{{0.1, 0.8}, {0.7, 0.8}, {0.7, 1}, {0.1, 1}}};
            break;
          case DFCS_CAPTIONMAX:
            shape = {{{0, 0}, {1, 0}, {1, 0.25}, {0, 0.25}},
                     {{0, 0}, {0.12, 0}, {0.12, 1}, {0, 1}},
                     {{0.88, 0}, {1, 0}, {1, 1}, {0.88, 1}},
                     {{0, 0.88}, {1, 0.88}, {1, 1}, {0, 1}}};
            break;
          case DFCS_CAPTIONRESTORE:
            shape = {{{0.3, 0}, {1, 0}, {1, 0.2}, {0.3, 0.2}},     {{0.9, 0}, {1, 0}, {1, 0.7}, {0.9, 0.7}},
                     {{0, 0.3}, {0.7, 0.3}, {0.7, 0.5}, {0, 0.5}}, {{0, 0.3}, {0.1, 0.3}, {0.1, 1}, {0, 1}},
                     {{0.6, 0.3}, {0.7, 0.3}, {0.7, 1}, {0.6, 1}}, {{0, 0.9}, {0.7, 0.9}, {0.7, 1}, {0, 1}}};
            break;
          // Every caption value not named above gets the question mark, built from a hook and a
          // separate dot.
          default:
            shape = {{{0.2, 0.25},
                      {0.5, 0},
                      {0.8, 0.25},
                      {0.55, 0.6},
                      {0.45, 0.6},
                      {0.45, 0.45},
                      {0.62, 0.25},
                      {0.5, 0.12},
                      {0.35, 0.25}},
                     {{0.42, 0.8}, {0.58, 0.8}, {0.58, 1}, {0.42, 1}}};
            break;
        }
      } else {
        switch (which) {
          case DFCS_SCROLLUP:
            shape = {{{0.5, 0.25}, {0.95, 0.75}, {0.05, 0.75}}};
            break;
          case DFCS_SCROLLDOWN:
          case DFCS_SCROLLCOMBOBOX:
            shape = {{{0.05, 0.25}, {0.95, 0.25}, {0.5, 0.75}}};
            break;
          case DFCS_SCROLLLEFT:
            shape = {{{0.25, 0.5}, {0.75, 0.05}, {0.75, 0.95}}};
            break;
          case DFCS_SCROLLRIGHT:
            shape = {{{0.25, 0.05}, {0.75, 0.5}, {0.25, 0.95}}};
            break;
          // Any other scroll value draws two diagonal stripes towards the lower right corner, as
          // on a size grip.
          default:
            shape = {{{1, 0}, {1, 0.15}, {0.15, 1}, {0, 1}}, {{1, 0.45}, {1, 0.6}, {0.6, 1}, {0.45, 1}}};
            break;
        }
      }
      Glyph(*d, g, shape, ink);
      return TRUE;
    }
    case DFC_MENU:
    case DFC_POPUPMENU: {
      // Menu glyphs are black on white whatever the system colours are, so ink and the
      // DFCS_INACTIVE state play no part here.
      FillDevice(*d, r, 0xFFFFFF);
      const RECT g = Square(r, std::min(r.right - r.left, r.bottom - r.top) * 2 / 3);
      switch (state & 0xFF) {
        case DFCS_MENUCHECK:
          Glyph(*d, g, {{{0.1, 0.45}, {0.38, 0.72}, {0.9, 0.2}, {0.9, 0.42}, {0.38, 0.92}, {0.1, 0.65}}}, 0);
          break;
        case DFCS_MENUBULLET:
          Glyph(*d, g, {{{0.5, 0.25}, {0.75, 0.5}, {0.5, 0.75}, {0.25, 0.5}}}, 0);
          break;
        // DFCS_MENUARROW is 0, so a state without a menu kind also gives this triangle pointing
        // right.
        default:
          Glyph(*d, g, {{{0.3, 0.1}, {0.75, 0.5}, {0.3, 0.9}}}, 0);
          break;
      }
      return TRUE;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}
