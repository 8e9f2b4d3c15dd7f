// GDI+ paths (figures of lines and Béziers, arcs as Béziers) and regions (rectangles, paths and
// pixel sets combined in order, rasterised to device pixels when used).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gdiplus_internal.h"

namespace platform::gdiplus {

// Appends one run of points and is shared by the shape functions below. `types` needs an entry per
// point, but the first entry is ignored: that point becomes a Start when a new figure is due or
// the path is empty, and otherwise a Line joining it to the previous end. Adding two open
// two-point lines to an empty path therefore gives Start, Line, Line, Line: one figure with a
// connecting segment. An empty run changes nothing, not even newFigure.
void AddFigure(GpPath* path, const std::vector<GpPointF>& points, const std::vector<BYTE>& types, bool closed) {
  if (points.empty()) return;
  if (closed) path->newFigure = true;
  for (size_t i = 0; i < points.size(); ++i) {
    BYTE type = types[i];
    if (i == 0) type = path->newFigure || path->points.empty() ? PathPointTypeStart : PathPointTypeLine;
    path->points.push_back(points[i]);
    path->types.push_back(type);
  }
  // An open run leaves its figure open, so the next run joins on. A closed one sets the flag again
  // below, because nothing may be joined behind a closing point.
  path->newFigure = false;
  if (closed) {
    path->types.back() |= PathPointTypeCloseSubpath;
    path->newFigure = true;
  }
}

// Appends a start point and then three points per curve, so a full ellipse gives 1 + 4 * 3 = 13
// points. With y pointing down, a positive sweep runs clockwise.
void ArcBeziers(std::vector<GpPointF>* out, REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
  const double rx = w / 2.0, ry = h / 2.0, cx = x + rx, cy = y + ry;
  // Angles are of rays from the centre; the ellipse's own parameter follows them.
  auto parameter = [&](double degrees) {
    const double a = degrees * M_PI / 180;
    // Scaling the sine by rx and the cosine by ry finds the parameter whose point lies on the ray.
    // With rx = 2, ry = 1 and 45 degrees, t is about 63.4 degrees, and the point (2 cos t, sin t)
    // = (0.894, 0.894) is on the diagonal.
    double t = std::atan2(std::sin(a) * rx, std::cos(a) * ry);
    // Keep whole turns so that sweeps beyond 360 degrees wind on.
    const double turns = std::floor((a + M_PI) / (2 * M_PI));
    // atan2 yields only -180 to 180 degrees, so the turns are put back: 450 degrees gives 90 from
    // atan2 plus one turn. At the seam this can be a turn too many: 180 degrees gives 180 + 360,
    // which the loops below bring back to within half a turn of the ray's angle.
    t += turns * 2 * M_PI;
    while (t - a > M_PI) t -= 2 * M_PI;
    while (a - t > M_PI) t += 2 * M_PI;
    return t;
  };
  sweep = std::clamp(sweep, -360.0f, 360.0f);
  const double t0 = parameter(start), t1 = parameter(start + sweep);
  // A full turn is set to exactly 2 pi instead of the difference of two rounded parameters, so the
  // curve ends where it began.
  const double total = sweep == 360 || sweep == -360 ? (sweep > 0 ? 2 * M_PI : -2 * M_PI) : t1 - t0;
  // One Bézier covers at most a quarter turn. On a circle, 90 degrees takes one piece, 100 takes
  // two and 360 takes four. The 1e-9 stops a rounding error just above a whole quarter from adding
  // a piece, and a zero sweep still yields one piece, with its points all in one place.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(total) / (M_PI / 2) - 1e-9)));
  const double step = total / pieces;
  // Length of the control arms relative to the radii, about 0.5523 for a quarter turn. It takes
  // the sign of step, so negative sweeps need no separate case.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  auto at = [&](double t) {
    return GpPointF(static_cast<REAL>(cx + rx * std::cos(t)), static_cast<REAL>(cy + ry * std::sin(t)));
  };
  out->push_back(at(t0));
  for (int i = 0; i < pieces; ++i) {
    const double a = t0 + step * i, b = a + step;
    const GpPointF p0 = at(a), p3 = at(b);
    // The control points lie along the tangents at both ends, whose direction is (-rx sin, ry
    // cos). For a unit circle from 0 to 90 degrees they are (1, 0.5523) and (0.5523, 1).
    out->push_back({static_cast<REAL>(p0.X - k * rx * std::sin(a)), static_cast<REAL>(p0.Y + k * ry * std::cos(a))});
    out->push_back({static_cast<REAL>(p3.X + k * rx * std::sin(b)), static_cast<REAL>(p3.Y - k * ry * std::cos(b))});
    out->push_back(p3);
  }
}

// Replaces the current path of cr with this one. Points go through the matrix set on cr at the
// time of the call, so a caller must apply its transform first, as ShapePixels does.
void PathToCairo(cairo_t* cr, const GpPath& path) {
  cairo_new_path(cr);
  for (size_t i = 0; i < path.points.size(); ++i) {
    const GpPointF& p = path.points[i];
    // The type shares its byte with flags such as the closing one, which must be masked off before
    // comparing.
    const BYTE type = path.types[i] & PathPointTypePathTypeMask;
    if (type == PathPointTypeStart) {
      cairo_move_to(cr, p.X, p.Y);
    } else if (type == PathPointTypeBezier && i + 2 < path.points.size()) {
      const GpPointF& b = path.points[i + 1];
      const GpPointF& c = path.points[i + 2];
      cairo_curve_to(cr, p.X, p.Y, b.X, b.Y, c.X, c.Y);
      // Steps to the curve's end point. The closing flag is then read from that point, which is
      // where AddFigure puts it.
      i += 2;
    } else {
      cairo_line_to(cr, p.X, p.Y);
    }
    if (path.types[i] & PathPointTypeCloseSubpath) cairo_close_path(cr);
  }
}

namespace {

// The value is 4194304. The full width of 8388608 still fits an int, and both numbers are exact in
// a float, which GdipGetRegionBounds relies on when it writes them as literals.
constexpr int kFar = 1 << 22;  // the extent of "everything" in device pixels

// Device box that bounds the rasterising of a shape. All four corners are transformed, since under
// rotation or shear two opposite ones do not give the extremes. Values are rounded outwards and
// widened by a pixel: 2.3 to 7.1 becomes 1 to 9.
RECT Extent(const GpRectF& r, const cairo_matrix_t& m) {
  double xs[4] = {r.X, r.X + r.Width, r.X, r.X + r.Width}, ys[4] = {r.Y, r.Y, r.Y + r.Height, r.Y + r.Height};
  double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
  for (int i = 0; i < 4; ++i) {
    cairo_matrix_transform_point(&m, &xs[i], &ys[i]);
    x0 = std::min(x0, xs[i]);
    y0 = std::min(y0, ys[i]);
    x1 = std::max(x1, xs[i]);
    y1 = std::max(y1, ys[i]);
  }
  // The clamp comes before the cast because converting a double that is out of range for LONG is
  // undefined behaviour.
  auto clamp = [](double v) {
    return static_cast<LONG>(std::clamp(v, -static_cast<double>(kFar), static_cast<double>(kFar)));
  };
  return {clamp(std::floor(x0)) - 1, clamp(std::floor(y0)) - 1, clamp(std::ceil(x1)) + 1, clamp(std::ceil(y1)) + 1};
}

// Box of the stored points, Bézier control points included. A Bézier curve stays within the hull
// of its control points, so the box encloses the path but can be larger than the drawn curve. A
// path without points gives a zero rectangle.
GpRectF PathBounds(const GpPath& path) {
  if (path.points.empty()) return {};
  REAL x0 = path.points[0].X, y0 = path.points[0].Y, x1 = x0, y1 = y0;
  for (const GpPointF& p : path.points) {
    x0 = std::min(x0, p.X);
    y0 = std::min(y0, p.Y);
    x1 = std::max(x1, p.X);
    y1 = std::max(y1, p.Y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// Pixels whose centres the shape covers.
gdi::Rgn ShapePixels(const GpRegion::Part& part, const cairo_matrix_t& m) {
  switch (part.kind) {
    case GpRegion::Part::Infinite:
      return gdi::RectRgn(-kFar, -kFar, kFar, kFar);
    case GpRegion::Part::Empty:
      return gdi::EmptyRgn();
    case GpRegion::Part::Pixels: {
      // Works on a copy, because the part's pixels are held by a shared_ptr and both the shift
      // here and the combining in RegionPixels modify the region in place. Of the matrix, a pixel
      // set takes just the translation, rounded to whole pixels.
      gdi::Rgn r = gdi::CopyRgn(part.pixels.get());
      cairo_region_translate(r.get(), static_cast<int>(std::lround(m.x0)), static_cast<int>(std::lround(m.y0)));
      return r;
    }
    case GpRegion::Part::Rect:
      if (m.xy == 0 && m.yx == 0) {
        // Axis-aligned: the exact pixel rectangle without rasterising.
        double x0 = part.rect.X, y0 = part.rect.Y, x1 = part.rect.X + part.rect.Width,
               y1 = part.rect.Y + part.rect.Height;
        cairo_matrix_transform_point(&m, &x0, &y0);
        cairo_matrix_transform_point(&m, &x1, &y1);
        // A mirroring matrix or a negative size can reverse the edges, so they are put in order
        // before rounding.
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        // Pixel i has its centre at i + 0.5, so the first one at or after an edge v is ceil(v -
        // 0.5). Edges at 1.2 and 3.6 become 1 and 4: pixels 1, 2 and 3, with centres 1.5, 2.5 and
        // 3.5. An edge exactly on a centre includes that pixel on the left and excludes it on the
        // right, so rectangles sharing an edge do not overlap.
        auto edge = [](double v) { return static_cast<int>(std::clamp(std::ceil(v - 0.5), -1.0 * kFar, 1.0 * kFar)); };
        return gdi::RectRgn(edge(x0), edge(y0), edge(x1), edge(y1));
      }
      // A rotated or sheared rectangle has to be drawn. cairo_transform puts m in front of
      // whatever matrix cr already carries instead of replacing it.
      return gdi::RasterizeFigure(Extent(part.rect, m), [&](cairo_t* cr) {
        cairo_transform(cr, &m);
        cairo_rectangle(cr, part.rect.X, part.rect.Y, part.rect.Width, part.rect.Height);
        cairo_fill(cr);
      });
    case GpRegion::Part::Path:
      // The bounds are taken in path coordinates and then transformed, so the raster area encloses
      // the path under m as well.
      return gdi::RasterizeFigure(Extent(PathBounds(*part.path), m), [&](cairo_t* cr) {
        cairo_transform(cr, &m);
        PathToCairo(cr, *part.path);
        cairo_set_fill_rule(cr,
                            part.path->fill == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
      });
  }
  return gdi::EmptyRgn();
}

}  // namespace

// Replays the parts in their stored order, starting from nothing, and returns device pixels under
// m. A null result means everything, not empty, and each caller has to handle it before using the
// pointer.
std::shared_ptr<cairo_region_t> RegionPixels(const GpRegion& region, const cairo_matrix_t& m) {
  gdi::Rgn result = gdi::EmptyRgn();
  for (const GpRegion::Part& p : region.parts) {
    gdi::Rgn shape = ShapePixels(p, m);
    switch (p.mode) {
      case CombineModeReplace:
        result = std::move(shape);
        break;
      case CombineModeIntersect:
        cairo_region_intersect(result.get(), shape.get());
        break;
      case CombineModeUnion:
        cairo_region_union(result.get(), shape.get());
        break;
      case CombineModeXor:
        cairo_region_xor(result.get(), shape.get());
        break;
      case CombineModeExclude:
        cairo_region_subtract(result.get(), shape.get());
        break;
      // The reverse of Exclude: what the new shape has and the result so far lacks. With a result
      // of 0 to 10 and a shape of 5 to 15, Exclude leaves 0 to 5 and Complement 10 to 15. The
      // subtraction is done in shape, which then becomes the result.
      case CombineModeComplement:
        cairo_region_subtract(shape.get(), result.get());
        result = std::move(shape);
        break;
    }
  }
  // "Everything" is the far rectangle: a result that still covers it all is infinite.
  const cairo_rectangle_int_t all{-kFar, -kFar, 2 * kFar, 2 * kFar};
  if (cairo_region_contains_rectangle(result.get(), &all) == CAIRO_REGION_OVERLAP_IN) return nullptr;
  // release gives up the unique ownership, so that the shared_ptr alone destroys the region.
  return std::shared_ptr<cairo_region_t>(result.release(), cairo_region_destroy);
}

}  // namespace platform::gdiplus

using namespace platform::gdiplus;

// ---- Paths ------------------------------------------------------------------------------------

Status GdipCreatePath(GpFillMode mode, GpPath** path) {
  if (!path) return InvalidParameter;
  *path = new GpPath;
  (*path)->fill = mode;
  return Ok;
}

Status GdipClonePath(GpPath* path, GpPath** clone) {
  return CloneObject(path, clone);
}

Status GdipDeletePath(GpPath* path) {
  return DeleteOf(path);
}

Status GdipResetPath(GpPath* path) {
  if (!path) return InvalidParameter;
  // The assignment below resets every field, so the fill mode is saved first and put back after
  // it.
  const FillMode fill = path->fill;
  *path = GpPath{};
  path->fill = fill;
  return Ok;
}

Status GdipGetPointCount(GpPath* path, INT* count) {
  if (!path || !count) return InvalidParameter;
  *count = static_cast<INT>(path->points.size());
  return Ok;
}

// count is the capacity of the caller's buffer, not the number wanted. It must be at least
// GdipGetPointCount's value, and entries beyond the copied points stay untouched.
Status GdipGetPathPoints(GpPath* path, GpPointF* points, INT count) {
  if (!path || !points || count < static_cast<INT>(path->points.size())) return InvalidParameter;
  std::copy(path->points.begin(), path->points.end(), points);
  return Ok;
}

Status GdipGetPathTypes(GpPath* path, BYTE* types, INT count) {
  if (!path || !types || count < static_cast<INT>(path->types.size())) return InvalidParameter;
  std::copy(path->types.begin(), path->types.end(), types);
  return Ok;
}

Status GdipSetPathFillMode(GpPath* path, GpFillMode mode) {
  return SetField(path, &GpPath::fill, mode);
}

Status GdipGetPathFillMode(GpPath* path, GpFillMode* mode) {
  return GetField(path, &GpPath::fill, mode);
}

// Adds no point: it makes the next run begin with a Start instead of a line from the current end.
Status GdipStartPathFigure(GpPath* path) {
  return SetField(path, &GpPath::newFigure, true);
}

// Closes the figure that holds the last point. On an empty path there is nothing to mark, and the
// call still succeeds.
Status GdipClosePathFigure(GpPath* path) {
  if (!path) return InvalidParameter;
  if (!path->types.empty()) path->types.back() |= PathPointTypeCloseSubpath;
  path->newFigure = true;
  return Ok;
}

Status GdipClosePathFigures(GpPath* path) {
  if (!path) return InvalidParameter;
  for (size_t i = 0; i < path->types.size(); ++i) {
    // A figure ends where the next point is a Start or the path runs out. For Start, Line, Start,
    // Line the points at 1 and 3 are marked. Marking a figure that is already closed changes
    // nothing.
    const bool last =
        i + 1 == path->types.size() || (path->types[i + 1] & PathPointTypePathTypeMask) == PathPointTypeStart;
    if (last) path->types[i] |= PathPointTypeCloseSubpath;
  }
  path->newFigure = true;
  return Ok;
}

// A single point is accepted, and extends an open figure by one segment.
Status GdipAddPathLine2(GpPath* path, const GpPointF* points, INT count) {
  if (!path || !points || count < 1) return InvalidParameter;
  AddFigure(path, std::vector<GpPointF>(points, points + count), std::vector<BYTE>(count, PathPointTypeLine), false);
  return Ok;
}

Status GdipAddPathLine2I(GpPath* path, const GpPoint* points, INT count) {
  // count is checked here as well as in the float version, since the loop below reads the points
  // before that version runs.
  if (!path || !points || count < 1) return InvalidParameter;
  std::vector<GpPointF> f;
  // A float holds whole numbers exactly up to 16777216; beyond that, coordinates may be rounded.
  for (INT i = 0; i < count; ++i) f.emplace_back(static_cast<REAL>(points[i].X), static_cast<REAL>(points[i].Y));
  return GdipAddPathLine2(path, f.data(), count);
}

Status GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2) {
  const GpPointF p[2] = {{x1, y1}, {x2, y2}};
  return GdipAddPathLine2(path, p, 2);
}

Status GdipAddPathLineI(GpPath* path, INT x1, INT y1, INT x2, INT y2) {
  return GdipAddPathLine(path, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2),
                         static_cast<REAL>(y2));
}

Status GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL start, REAL sweep) {
  if (!path || width <= 0 || height <= 0) return InvalidParameter;
  std::vector<GpPointF> pts;
  ArcBeziers(&pts, x, y, width, height, start, sweep);
  // The first Bezier entry is replaced in AddFigure by Start or Line. What remains is whole groups
  // of three, as PathToCairo expects, and an arc added to an open figure is joined to it by a
  // straight line.
  std::vector<BYTE> types(pts.size(), PathPointTypeBezier);
  AddFigure(path, pts, types, false);
  return Ok;
}

Status GdipAddPathArcI(GpPath* path, INT x, INT y, INT width, INT height, REAL start, REAL sweep) {
  return GdipAddPathArc(path, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                        static_cast<REAL>(height), start, sweep);
}

Status GdipAddPathBeziers(GpPath* path, const GpPointF* points, INT count) {
  // The first point starts the chain and each curve adds two controls and an end, so valid counts
  // are 4, 7, 10 and so on. Six points are refused, as (6 - 1) % 3 is 2.
  if (!path || !points || count < 4 || (count - 1) % 3) return InvalidParameter;
  AddFigure(path, std::vector<GpPointF>(points, points + count), std::vector<BYTE>(count, PathPointTypeBezier), false);
  return Ok;
}

Status GdipAddPathBeziersI(GpPath* path, const GpPoint* points, INT count) {
  if (!path || !points) return InvalidParameter;
  std::vector<GpPointF> f;
  // A zero or negative count leaves f empty, and the float version then refuses the count without
  // reading any points.
  for (INT i = 0; i < count; ++i) f.emplace_back(static_cast<REAL>(points[i].X), static_cast<REAL>(points[i].Y));
  return GdipAddPathBeziers(path, f.data(), count);
}

Status GdipAddPathBezier(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4) {
  const GpPointF p[4] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
  return GdipAddPathBeziers(path, p, 4);
}

Status GdipAddPathBezierI(GpPath* path, INT x1, INT y1, INT x2, INT y2, INT x3, INT y3, INT x4, INT y4) {
  return GdipAddPathBezier(path, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2),
                           static_cast<REAL>(y2), static_cast<REAL>(x3), static_cast<REAL>(y3), static_cast<REAL>(x4),
                           static_cast<REAL>(y4));
}

Status GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL width, REAL height) {
  if (!path) return InvalidParameter;
  // A rectangle without area adds nothing but still succeeds, and an open figure stays open for
  // the next run.
  if (width <= 0 || height <= 0) return Ok;
  path->newFigure = true;
  // The fourth side comes from the closing flag, so the first corner is not repeated.
  AddFigure(path, {{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}},
            {PathPointTypeStart, PathPointTypeLine, PathPointTypeLine, PathPointTypeLine}, true);
  return Ok;
}

Status GdipAddPathRectangleI(GpPath* path, INT x, INT y, INT width, INT height) {
  return GdipAddPathRectangle(path, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                              static_cast<REAL>(height));
}

Status GdipAddPathEllipse(GpPath* path, REAL x, REAL y, REAL width, REAL height) {
  if (!path) return InvalidParameter;
  std::vector<GpPointF> pts;
  // Starts at the middle of the right edge and returns there after four curves. The closing flag
  // then makes it a proper closed figure rather than one whose ends merely meet.
  ArcBeziers(&pts, x, y, width, height, 0, 360);
  path->newFigure = true;
  AddFigure(path, pts, std::vector<BYTE>(pts.size(), PathPointTypeBezier), true);
  return Ok;
}

Status GdipAddPathEllipseI(GpPath* path, INT x, INT y, INT width, INT height) {
  return GdipAddPathEllipse(path, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                            static_cast<REAL>(height));
}

Status GdipAddPathPolygon(GpPath* path, const GpPointF* points, INT count) {
  if (!path || !points || count < 3) return InvalidParameter;
  // Ends an open figure first, so that no line is drawn from it to the polygon.
  path->newFigure = true;
  AddFigure(path, std::vector<GpPointF>(points, points + count), std::vector<BYTE>(count, PathPointTypeLine), true);
  return Ok;
}

Status GdipAddPathPolygonI(GpPath* path, const GpPoint* points, INT count) {
  if (!path || !points) return InvalidParameter;
  std::vector<GpPointF> f;
  for (INT i = 0; i < count; ++i) f.emplace_back(static_cast<REAL>(points[i].X), static_cast<REAL>(points[i].Y));
  return GdipAddPathPolygon(path, f.data(), count);
}

// Appends the points of `added` with their types. Only the first point is adapted: it becomes a
// Start, or, when connect is set and a figure is open here, a Line from the current end. Later
// figures within `added` stay separate.
Status GdipAddPathPath(GpPath* path, const GpPath* added, BOOL connect) {
  if (!path || !added) return InvalidParameter;
  for (size_t i = 0; i < added->points.size(); ++i) {
    BYTE type = added->types[i];
    // Start is the type value zero, so clearing the type bits makes a Start and leaves the flags
    // alone.
    if (i == 0 && (!connect || path->newFigure || path->points.empty()))
      type = (type & ~PathPointTypePathTypeMask);
    else if (i == 0)
      type = PathPointTypeLine | (type & PathPointTypeCloseSubpath);
    path->points.push_back(added->points[i]);
    path->types.push_back(type);
  }
  // Whether the next run joins on now depends on how the added path ended.
  path->newFigure = added->newFigure;
  return Ok;
}

Status GdipGetPathWorldBounds(GpPath* path, GpRectF* bounds, const GpMatrix* matrix, const GpPen* pen) {
  if (!path || !bounds) return InvalidParameter;
  GpRectF b = PathBounds(*path);
  // Transforms each point rather than the corners of the box, which gives a tighter result under
  // rotation. An empty path must skip this, or the 1e30 starting values would end up in the
  // bounds.
  if (matrix && !path->points.empty()) {
    REAL x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (const GpPointF& p : path->points) {
      double x = p.X, y = p.Y;
      cairo_matrix_transform_point(&matrix->m, &x, &y);
      x0 = std::min(x0, static_cast<REAL>(x));
      y0 = std::min(y0, static_cast<REAL>(y));
      x1 = std::max(x1, static_cast<REAL>(x));
      y1 = std::max(y1, static_cast<REAL>(y));
    }
    b = {x0, y0, x1 - x0, y1 - y0};
  }
  // Half the pen's width is added on each side, after the matrix: a width of 4 moves every edge
  // out by 2.
  if (pen) b.Inflate(pen->width / 2, pen->width / 2);
  *bounds = b;
  return Ok;
}

Status GdipTransformPath(GpPath* path, GpMatrix* matrix) {
  if (!path) return InvalidParameter;
  // A missing matrix counts as identity, so the points stay as they are.
  if (!matrix) return Ok;
  for (GpPointF& p : path->points) {
    double x = p.X, y = p.Y;
    cairo_matrix_transform_point(&matrix->m, &x, &y);
    p = {static_cast<REAL>(x), static_cast<REAL>(y)};
  }
  return Ok;
}

// ---- Regions ----------------------------------------------------------------------------------

namespace {

// Without a graphics object a region is evaluated at identity, so its coordinates are pixels.
cairo_matrix_t WorldOf(const GpGraphics* graphics) {
  cairo_matrix_t m;
  if (graphics)
    m = graphics->st.world;
  else
    cairo_matrix_init_identity(&m);
  return m;
}

// Records the part without computing any pixels; RegionPixels does that later under the matrix of
// the moment. The mode passed here overwrites the one in the part. The range check relies on
// Replace being the lowest mode and Complement the highest.
Status Combine(GpRegion* region, GpRegion::Part part, CombineMode mode) {
  if (!region || mode < CombineModeReplace || mode > CombineModeComplement) return InvalidParameter;
  part.mode = mode;
  // Replace discards whatever came before, so the old parts are dropped and the list does not keep
  // growing.
  if (mode == CombineModeReplace) region->parts.clear();
  region->parts.push_back(std::move(part));
  return Ok;
}

}  // namespace

Status GdipCreateRegion(GpRegion** region) {
  if (!region) return InvalidParameter;
  *region = new GpRegion;
  return Ok;
}

Status GdipCreateRegionRect(const GpRectF* rect, GpRegion** region) {
  if (!rect || !region) return InvalidParameter;
  *region = new GpRegion;
  (*region)->parts = {{CombineModeReplace, GpRegion::Part::Rect, *rect, nullptr, nullptr}};
  return Ok;
}

Status GdipCreateRegionRectI(const GpRect* rect, GpRegion** region) {
  if (!rect) return InvalidParameter;
  const GpRectF r(static_cast<REAL>(rect->X), static_cast<REAL>(rect->Y), static_cast<REAL>(rect->Width),
                  static_cast<REAL>(rect->Height));
  return GdipCreateRegionRect(&r, region);
}

// Stores a copy of the path, so later edits to the caller's path, or its deletion, do not affect
// the region.
Status GdipCreateRegionPath(GpPath* path, GpRegion** region) {
  if (!path || !region) return InvalidParameter;
  *region = new GpRegion;
  (*region)->parts = {{CombineModeReplace, GpRegion::Part::Path, {}, std::make_shared<GpPath>(*path), nullptr}};
  return Ok;
}

Status GdipCreateRegionHrgn(HRGN hrgn, GpRegion** region) {
  auto r = platform::gdi::Lookup<platform::gdi::RegionObj>(hrgn, platform::gdi::Kind::Region);
  if (!r || !region) return InvalidParameter;
  std::shared_ptr<cairo_region_t> pixels;
  {
    // The lock is held just while copying. After that the new region has its own pixels and no
    // longer depends on the HRGN.
    std::lock_guard<std::mutex> guard(r->lock);
    pixels.reset(cairo_region_copy(r->rgn.get()), cairo_region_destroy);
  }
  *region = new GpRegion;
  (*region)->parts = {{CombineModeReplace, GpRegion::Part::Pixels, {}, nullptr, pixels}};
  return Ok;
}

Status GdipCloneRegion(GpRegion* region, GpRegion** clone) {
  return CloneObject(region, clone);
}

Status GdipDeleteRegion(GpRegion* region) {
  return DeleteOf(region);
}

Status GdipSetInfinite(GpRegion* region) {
  return Combine(region, {CombineModeReplace, GpRegion::Part::Infinite, {}, nullptr, nullptr}, CombineModeReplace);
}

Status GdipSetEmpty(GpRegion* region) {
  return Combine(region, {CombineModeReplace, GpRegion::Part::Empty, {}, nullptr, nullptr}, CombineModeReplace);
}

Status GdipCombineRegionRect(GpRegion* region, const GpRectF* rect, CombineMode mode) {
  if (!rect) return InvalidParameter;
  return Combine(region, {mode, GpRegion::Part::Rect, *rect, nullptr, nullptr}, mode);
}

Status GdipCombineRegionRectI(GpRegion* region, const GpRect* rect, CombineMode mode) {
  if (!rect) return InvalidParameter;
  const GpRectF r(static_cast<REAL>(rect->X), static_cast<REAL>(rect->Y), static_cast<REAL>(rect->Width),
                  static_cast<REAL>(rect->Height));
  return GdipCombineRegionRect(region, &r, mode);
}

Status GdipCombineRegionPath(GpRegion* region, GpPath* path, CombineMode mode) {
  if (!path) return InvalidParameter;
  return Combine(region, {mode, GpRegion::Part::Path, {}, std::make_shared<GpPath>(*path), nullptr}, mode);
}

Status GdipCombineRegionRegion(GpRegion* region, GpRegion* other, CombineMode mode) {
  if (!region || !other) return InvalidParameter;
  // The other region taken as its pixels (at identity), which keeps every combination exact.
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  // Resolved before Combine touches the list, so a region can be combined with itself even under
  // Replace, which clears its parts.
  std::shared_ptr<cairo_region_t> pixels = RegionPixels(*other, identity);
  // Null stands for everything and cannot be stored as a pixel set, so it becomes an Infinite
  // part.
  if (!pixels) return Combine(region, {mode, GpRegion::Part::Infinite, {}, nullptr, nullptr}, mode);
  return Combine(region, {mode, GpRegion::Part::Pixels, {}, nullptr, pixels}, mode);
}

// Shifts each part and leaves the modes alone, since moving all operands equally moves the
// combined result. Infinite and Empty parts have no position to change.
Status GdipTranslateRegion(GpRegion* region, REAL dx, REAL dy) {
  if (!region) return InvalidParameter;
  for (GpRegion::Part& p : region->parts) {
    switch (p.kind) {
      case GpRegion::Part::Rect:
        p.rect.Offset(dx, dy);
        break;
      case GpRegion::Part::Path: {
        // A moved copy replaces the path instead of editing it in place, so another region holding
        // the same shared_ptr keeps its shape. The pixel case below does the same.
        auto moved = std::make_shared<GpPath>(*p.path);
        for (GpPointF& pt : moved->points) pt = {pt.X + dx, pt.Y + dy};
        p.path = moved;
        break;
      }
      case GpRegion::Part::Pixels: {
        std::shared_ptr<cairo_region_t> moved(cairo_region_copy(p.pixels.get()), cairo_region_destroy);
        // Pixel sets move by whole pixels: 2.6 shifts by 3 and 0.4 not at all, while rectangles
        // and paths keep the fraction.
        cairo_region_translate(moved.get(), static_cast<int>(std::lround(dx)), static_cast<int>(std::lround(dy)));
        p.pixels = moved;
        break;
      }
      default:
        break;
    }
  }
  return Ok;
}

// Tests pixels rather than geometry: a shape too thin to cover a pixel centre counts as empty. An
// infinite region comes back as null and is reported as not empty.
Status GdipIsEmptyRegion(GpRegion* region, GpGraphics* graphics, BOOL* empty) {
  if (!region || !empty) return InvalidParameter;
  auto pixels = RegionPixels(*region, WorldOf(graphics));
  *empty = pixels && cairo_region_is_empty(pixels.get());
  return Ok;
}

Status GdipIsInfiniteRegion(GpRegion* region, GpGraphics* graphics, BOOL* infinite) {
  if (!region || !infinite) return InvalidParameter;
  *infinite = RegionPixels(*region, WorldOf(graphics)) == nullptr;
  return Ok;
}

Status GdipGetRegionBounds(GpRegion* region, GpGraphics* graphics, GpRectF* rect) {
  if (!region || !rect) return InvalidParameter;
  auto pixels = RegionPixels(*region, WorldOf(graphics));
  // These literals are -kFar and 2 * kFar from above and have to change together with it.
  if (!pixels) {
    *rect = {-4194304.0f, -4194304.0f, 8388608.0f, 8388608.0f};
    return Ok;
  }
  const RECT b = platform::gdi::RegionBox(pixels.get());
  *rect = {static_cast<REAL>(b.left), static_cast<REAL>(b.top), static_cast<REAL>(b.right - b.left),
           static_cast<REAL>(b.bottom - b.top)};
  return Ok;
}

// The point is floored to the pixel containing it: 2.9 falls in pixel 2 and -0.5 in pixel -1,
// where a bare cast would give 0. An infinite region contains every point.
Status GdipIsVisibleRegionPoint(GpRegion* region, REAL x, REAL y, GpGraphics* graphics, BOOL* visible) {
  if (!region || !visible) return InvalidParameter;
  auto pixels = RegionPixels(*region, WorldOf(graphics));
  *visible = !pixels || cairo_region_contains_point(pixels.get(), static_cast<int>(std::floor(x)),
                                                    static_cast<int>(std::floor(y)));
  return Ok;
}

Status GdipGetRegionHRgn(GpRegion* region, GpGraphics* graphics, HRGN* hrgn) {
  if (!region || !hrgn) return InvalidParameter;
  auto pixels = RegionPixels(*region, WorldOf(graphics));
  // This case returns Ok with a null handle, so a caller tells it from a failure by the status.
  if (!pixels) {
    *hrgn = nullptr;  // an infinite region has no HRGN
    return Ok;
  }
  auto r = std::make_shared<platform::gdi::RegionObj>();
  // The new object gets its own copy of the pixels, so the handle does not follow later changes to
  // the region.
  r->rgn = platform::gdi::CopyRgn(pixels.get());
  *hrgn = static_cast<HRGN>(platform::gdi::AddObject(r));
  return *hrgn ? Ok : OutOfMemory;
}
