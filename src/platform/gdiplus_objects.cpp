// GDI+ start-up, matrices, pens, brushes (solid and linear gradients), string formats and image
// attributes.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gdiplus_internal.h"

namespace platform::gdiplus {

// Creates, changes and reads the GDI+ objects that describe how to draw, and turns brushes into
// cairo patterns. Creators hand the caller a heap object that the matching delete call frees;
// setters check their arguments and store plain fields, leaving the object as it was when they
// refuse. Gradients keep a matrix from user space to a unit-long x axis, worked out once at
// creation from a line or an angled rectangle, and BrushPattern later combines it with the
// colours, blends and wrap mode set by then. Pens hold private copies of brushes, so later changes
// to the caller's brush do not reach them. Features the layer lacks are logged and answered with
// NotImplemented.
Status Unsupported(const char* what) {
  gdi::LogUnsupported(what);
  return NotImplemented;
}

// Splits the packed colour into cairo's 0 to 1 channels, without premultiplying: 0x80FF0000
// becomes red 1.0 with alpha 128/255, about 0.5. The caller owns the returned pattern and must
// destroy it.
cairo_pattern_t* ColorPattern(ARGB c) {
  return cairo_pattern_create_rgba(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                   (c >> 24) / 255.0);
}

namespace {

// A colour with straight alpha and channels from 0 to 1, so that blends are computed without
// rounding to bytes.
struct Rgba {
  double r, g, b, a;
};

Rgba Unpack(ARGB c) {
  return {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, (c >> 24) / 255.0};
}

// Interpolates each channel, alpha included: t = 0 gives x and t = 1 gives y. The range of t is
// not checked, so a factor outside 0 to 1 extrapolates.
Rgba Mix(const Rgba& x, const Rgba& y, double t) {
  return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

// Decodes a channel with a plain 2.2 power curve. FromLinear must stay its exact inverse, or
// gamma-corrected gradients would miss their own end colours.
double ToLinear(double v) {
  return std::pow(v, 2.2);
}

double FromLinear(double v) {
  return std::pow(v, 1 / 2.2);
}

// A linear gradient along the x axis of the gradient space from 0 to 1.
cairo_pattern_t* GradientPattern(const GpLineGradient& g) {
  // Offset and colour pairs in ascending order. Preset colours win over blend factors, which win
  // over the plain two-colour ramp; the two blend setters clear each other's arrays, so at most
  // one of these is filled.
  std::vector<std::pair<double, Rgba>> stops;
  const Rgba a = Unpack(g.colors[0]), b = Unpack(g.colors[1]);
  if (!g.presetColors.empty()) {
    for (size_t i = 0; i < g.presetColors.size(); ++i)
      stops.push_back({g.presetPositions[i], Unpack(g.presetColors[i])});
  } else if (!g.blendFactors.empty()) {
    // A factor says how far the colour has moved from colors[0] to colors[1] at its position: with
    // black and white, 0.25 gives a grey of 0.25.
    for (size_t i = 0; i < g.blendFactors.size(); ++i)
      stops.push_back({g.blendPositions[i], Mix(a, b, g.blendFactors[i])});
  } else {
    stops = {{0.0, a}, {1.0, b}};
  }
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 1, 0);
  for (size_t i = 0; i < stops.size(); ++i) {
    if (g.gamma && i > 0) {
      // Between stops the colour moves evenly in linear light.
      const auto& [p0, c0] = stops[i - 1];
      const auto& [p1, c1] = stops[i];
      // Cairo interpolates evenly between the stops it is given, so seven extra stops approximate
      // the curve in each interval. Halfway from black to white, k = 4 gives 0.5^(1/2.2), about
      // 0.73, instead of 0.5. Alpha is coverage rather than light and stays evenly spaced.
      for (int k = 1; k < 8; ++k) {
        const double t = k / 8.0;
        const Rgba m{FromLinear(ToLinear(c0.r) + (ToLinear(c1.r) - ToLinear(c0.r)) * t),
                     FromLinear(ToLinear(c0.g) + (ToLinear(c1.g) - ToLinear(c0.g)) * t),
                     FromLinear(ToLinear(c0.b) + (ToLinear(c1.b) - ToLinear(c0.b)) * t), c0.a + (c1.a - c0.a) * t};
        cairo_pattern_add_color_stop_rgba(p, p0 + (p1 - p0) * t, m.r, m.g, m.b, m.a);
      }
    }
    // The interval's own end stop follows its in-between stops. Cairo keeps stops with equal
    // offsets in the order they were added, which is what makes a repeated position a hard edge.
    cairo_pattern_add_color_stop_rgba(p, stops[i].first, stops[i].second.r, stops[i].second.g, stops[i].second.b,
                                      stops[i].second.a);
  }
  // A cairo pattern matrix maps user space to pattern space, the same direction as toGradient, so
  // it is passed without inverting.
  cairo_pattern_set_matrix(p, &g.toGradient);
  cairo_pattern_set_extend(p, g.wrap == WrapModeTile    ? CAIRO_EXTEND_REPEAT
                              : g.wrap == WrapModeClamp ? CAIRO_EXTEND_PAD
                                                        : CAIRO_EXTEND_REFLECT);
  return p;
}

// The gradient space of a line from a to b: x' = projection on a->b, 0 at a and 1 at b.
cairo_matrix_t LineSpace(double ax, double ay, double bx, double by) {
  // Example: from (10, 0) to (30, 0), dx is 20 and l2 is 400, so xx = 0.05 and x0 = -0.5; the
  // point x = 20 then lands on 0.5, the middle of the ramp.
  const double dx = bx - ax, dy = by - ay;
  // The floor avoids dividing by zero when the points are so close that the squared length
  // vanishes.
  const double l2 = std::max(1e-12, dx * dx + dy * dy);
  cairo_matrix_t m;
  // x' = (dx (x - ax) + dy (y - ay)) / l2; y' = (-dy (x - ax) + dx (y - ay)) / l2.
  cairo_matrix_init(&m, dx / l2, -dy / l2, dy / l2, dx / l2, -(dx * ax + dy * ay) / l2, (dy * ax - dx * ay) / l2);
  return m;
}

// The gradient space of an angle over a rectangle: the corners' projections on the direction
// give 0 and 1. A scalable angle is taken in the unit square and stretched to the rectangle.
cairo_matrix_t AngleSpace(const GpRectF& r, double degrees, bool scalable) {
  // Angles arrive in degrees. With y pointing down, as in default device space, a growing angle
  // turns the direction clockwise from the x axis.
  const double t = degrees * M_PI / 180;
  const double ux = std::cos(t), uy = std::sin(t);
  const double w = scalable ? 1 : r.Width, h = scalable ? 1 : r.Height;
  // The lowest and highest corner projections become the ends of the ramp, so the whole rectangle
  // is covered exactly once. For 135 degrees in the unit square they are about -0.707, at the top
  // right corner, and 0.707, at the bottom left.
  double lo = 0, hi = 0;
  bool first = true;
  for (const double cx : {0.0, w})
    for (const double cy : {0.0, h}) {
      const double p = cx * ux + cy * uy;
      // The first corner seeds both limits; starting from 0 would only work as long as the corner
      // at the origin is among those visited.
      lo = first ? p : std::min(lo, p);
      hi = first ? p : std::max(hi, p);
      first = false;
    }
  const double span = std::max(1e-12, hi - lo);
  // In the (scaled) rectangle space: x' = (u . q - lo) / span.
  cairo_matrix_t space;
  // Only x' selects a colour. The y' row is the perpendicular direction and needs no offset, but
  // it must not be zero, since cairo requires an invertible pattern matrix.
  cairo_matrix_init(&space, ux / span, -uy / span, uy / span, ux / span, -lo / span, 0);
  cairo_matrix_t toRect;  // user space to the rectangle's (unit square when scalable)
  cairo_matrix_init_translate(&toRect, -r.X, -r.Y);
  if (scalable) {
    cairo_matrix_t scale;
    cairo_matrix_init_scale(&scale, 1.0 / std::max(1e-12, static_cast<double>(r.Width)),
                            1.0 / std::max(1e-12, static_cast<double>(r.Height)));
    // cairo_matrix_multiply applies its first operand first and allows the result to be one of the
    // operands. The corner moves to the origin before the scaling; the other way round, the offset
    // would have to be scaled too.
    cairo_matrix_multiply(&toRect, &toRect, &scale);
  }
  cairo_matrix_t out;
  cairo_matrix_multiply(&out, &toRect, &space);
  return out;
}

// The common end of the gradient creators. Checks come before the allocation, so a refused call
// leaves the output untouched and leaks nothing. The rectangle is only kept for GdipGetLineRect;
// painting relies on the space matrix.
Status NewGradient(const GpRectF& rect, ARGB c1, ARGB c2, const cairo_matrix_t& space, WrapMode wrap,
                   GpLineGradient** brush) {
  if (!brush) return InvalidParameter;
  // Clamping is refused here and again in GdipSetLineWrapMode, so a gradient made through this
  // interface tiles in one way or another.
  if (wrap == WrapModeClamp) return InvalidParameter;
  auto* g = new GpLineGradient;
  g->rect = rect;
  g->colors[0] = c1;
  g->colors[1] = c2;
  g->toGradient = space;
  g->wrap = wrap;
  *brush = g;
  return Ok;
}

}  // namespace

// The type field decides the cast, and whatever is not a gradient is taken for a solid fill; a new
// kind of brush needs its own branch here. The caller owns the returned pattern.
cairo_pattern_t* BrushPattern(const GpBrush& brush) {
  if (brush.type == BrushTypeLinearGradient) return GradientPattern(static_cast<const GpLineGradient&>(brush));
  return ColorPattern(static_cast<const GpSolidFill&>(brush).color);
}

}  // namespace platform::gdiplus

using namespace platform::gdiplus;

// There is no library state to set up: the call checks its input and hands out a constant token,
// and GdiplusShutdown accepts it without doing anything.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1 && input->GdiplusVersion != 2) return UnsupportedGdiplusVersion;
  // A caller that suppresses the background thread expects hook functions back, so it has to
  // supply somewhere to put them.
  if (input->SuppressBackgroundThread && !output) return InvalidParameter;
  // Both hooks are null, as there is no background thread to hook or unhook.
  if (output) *output = {nullptr, nullptr};
  *token = 1;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR) {}

// Memory from here must go back through GdipFree, which pairs free with this malloc. Null means
// the allocation failed.
void* GdipAlloc(size_t size) {
  return std::malloc(size);
}

void GdipFree(void* memory) {
  std::free(memory);
}

// ---- Matrices ---------------------------------------------------------------------------------

namespace {

// The order matters whenever the transforms do not commute. With m scaling by 2 and op moving by
// 10, x = 1 becomes (1 + 10) * 2 = 22 when prepended and 1 * 2 + 10 = 12 when appended. Both
// arguments may be the same matrix, as when GdipMultiplyMatrix multiplies one by itself.
void Combine(cairo_matrix_t* m, const cairo_matrix_t& op, MatrixOrder order) {
  // Prepend: the new transform applies first.
  if (order == MatrixOrderAppend)
    cairo_matrix_multiply(m, m, &op);
  else
    cairo_matrix_multiply(m, &op, m);
}

}  // namespace

Status GdipCreateMatrix(GpMatrix** matrix) {
  if (!matrix) return InvalidParameter;
  *matrix = new GpMatrix;
  // GpMatrix has no default values, so without this the elements would be indeterminate.
  cairo_matrix_init_identity(&(*matrix)->m);
  return Ok;
}

Status GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix) {
  if (!matrix) return InvalidParameter;
  *matrix = new GpMatrix;
  cairo_matrix_init(&(*matrix)->m, m11, m12, m21, m22, dx, dy);
  return Ok;
}

Status GdipCloneMatrix(GpMatrix* matrix, GpMatrix** clone) {
  return CloneObject(matrix, clone);
}

Status GdipDeleteMatrix(GpMatrix* matrix) {
  return DeleteOf(matrix);
}

Status GdipSetMatrixElements(GpMatrix* matrix, REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
  if (!matrix) return InvalidParameter;
  cairo_matrix_init(&matrix->m, m11, m12, m21, m22, dx, dy);
  return Ok;
}

// The array needs room for six values. The matrix is kept in double precision and narrowed to REAL
// here, so a value read back may be rounded.
Status GdipGetMatrixElements(const GpMatrix* matrix, REAL* e) {
  if (!matrix || !e) return InvalidParameter;
  const cairo_matrix_t& m = matrix->m;
  e[0] = static_cast<REAL>(m.xx);
  // yx comes before xy, because GDI+ lists the elements row by row; swapping these two would
  // mirror every rotation.
  e[1] = static_cast<REAL>(m.yx);
  e[2] = static_cast<REAL>(m.xy);
  e[3] = static_cast<REAL>(m.yy);
  e[4] = static_cast<REAL>(m.x0);
  e[5] = static_cast<REAL>(m.y0);
  return Ok;
}

Status GdipMultiplyMatrix(GpMatrix* matrix, GpMatrix* other, MatrixOrder order) {
  if (!matrix || !other) return InvalidParameter;
  Combine(&matrix->m, other->m, order);
  return Ok;
}

Status GdipTranslateMatrix(GpMatrix* matrix, REAL dx, REAL dy, MatrixOrder order) {
  if (!matrix) return InvalidParameter;
  cairo_matrix_t op;
  cairo_matrix_init_translate(&op, dx, dy);
  Combine(&matrix->m, op, order);
  return Ok;
}

Status GdipScaleMatrix(GpMatrix* matrix, REAL sx, REAL sy, MatrixOrder order) {
  if (!matrix) return InvalidParameter;
  cairo_matrix_t op;
  cairo_matrix_init_scale(&op, sx, sy);
  Combine(&matrix->m, op, order);
  return Ok;
}

Status GdipRotateMatrix(GpMatrix* matrix, REAL angle, MatrixOrder order) {
  if (!matrix) return InvalidParameter;
  cairo_matrix_t op;
  // Cairo takes radians. A positive angle turns the x axis towards the y axis: 90 degrees takes
  // (1, 0) to (0, 1).
  cairo_matrix_init_rotate(&op, angle * M_PI / 180);
  Combine(&matrix->m, op, order);
  return Ok;
}

Status GdipInvertMatrix(GpMatrix* matrix) {
  if (!matrix) return InvalidParameter;
  // The inversion runs on a copy, so a singular matrix, such as one scaled by 0, is refused and
  // keeps its elements.
  cairo_matrix_t copy = matrix->m;
  if (cairo_matrix_invert(&copy) != CAIRO_STATUS_SUCCESS) return InvalidParameter;
  matrix->m = copy;
  return Ok;
}

// The comparison is exact, with no tolerance: a matrix rotated by 360 degrees keeps a tiny
// rounding residue and is not reported as the identity.
Status GdipIsMatrixIdentity(const GpMatrix* matrix, BOOL* identity) {
  if (!matrix || !identity) return InvalidParameter;
  const cairo_matrix_t& m = matrix->m;
  *identity = m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && m.x0 == 0 && m.y0 == 0;
  return Ok;
}

// Transforms the points in place, translation included. An empty array is refused rather than
// treated as nothing to do.
Status GdipTransformMatrixPoints(GpMatrix* matrix, GpPointF* points, INT count) {
  if (!matrix || !points || count <= 0) return InvalidParameter;
  for (INT i = 0; i < count; ++i) {
    double x = points[i].X, y = points[i].Y;
    cairo_matrix_transform_point(&matrix->m, &x, &y);
    points[i].X = static_cast<REAL>(x);
    points[i].Y = static_cast<REAL>(y);
  }
  return Ok;
}

// ---- Pens -------------------------------------------------------------------------------------

namespace {

// The pen stores no unit, so only units whose widths can be taken as they are get through. The
// others are logged and answered with NotImplemented, and the callers pass that on before
// allocating anything.
Status CheckUnit(Unit unit) {
  if (unit == UnitWorld || unit == UnitPixel || unit == UnitDisplay) return Ok;
  return Unsupported("GDI+ pens in other units than pixels");
}

}  // namespace

// A width of 0 is accepted and stored; only negative widths are refused. The pen starts without a
// brush, so the colour is what it draws with.
Status GdipCreatePen1(ARGB color, REAL width, Unit unit, GpPen** pen) {
  if (!pen || width < 0) return InvalidParameter;
  if (Status s = CheckUnit(unit); s != Ok) return s;
  *pen = new GpPen;
  (*pen)->color = color;
  (*pen)->width = width;
  return Ok;
}

// The pen clones the brush, so the caller may change or delete its own afterwards.
Status GdipCreatePen2(GpBrush* brush, REAL width, Unit unit, GpPen** pen) {
  if (!brush || !pen || width < 0) return InvalidParameter;
  if (Status s = CheckUnit(unit); s != Ok) return s;
  *pen = new GpPen;
  (*pen)->brush.reset(brush->Clone());
  // The colour is kept in step with a solid brush because GdipGetPenColor answers from this field,
  // not from the brush.
  if (brush->type == BrushTypeSolidColor) (*pen)->color = static_cast<GpSolidFill*>(brush)->color;
  (*pen)->width = width;
  return Ok;
}

Status GdipClonePen(GpPen* pen, GpPen** clone) {
  if (!pen || !clone) return InvalidParameter;
  *clone = new GpPen(*pen);
  // Copying the pen copies the shared pointer, which would leave both pens on one brush; a clone
  // of the brush makes them independent.
  if (pen->brush) (*clone)->brush.reset(pen->brush->Clone());
  return Ok;
}

Status GdipDeletePen(GpPen* pen) {
  return DeleteOf(pen);
}

Status GdipSetPenWidth(GpPen* pen, REAL width) {
  return SetField(pen, &GpPen::width, width, width >= 0);
}

Status GdipGetPenWidth(GpPen* pen, REAL* width) {
  return GetField(pen, &GpPen::width, width);
}

Status GdipSetPenColor(GpPen* pen, ARGB color) {
  if (!pen) return InvalidParameter;
  pen->color = color;
  // A brush takes precedence over the colour, so it has to go for the new colour to show.
  pen->brush.reset();
  return Ok;
}

Status GdipGetPenColor(GpPen* pen, ARGB* color) {
  if (!pen || !color) return InvalidParameter;
  // A gradient pen has no single colour, and the field may still hold one from before the gradient
  // was set.
  if (pen->brush && pen->brush->type != BrushTypeSolidColor) return InvalidParameter;
  *color = pen->color;
  return Ok;
}

// Replaces the pen's brush with a clone of the given one. For a gradient the colour field keeps
// its old value, which GdipGetPenColor refuses to report.
Status GdipSetPenBrushFill(GpPen* pen, GpBrush* brush) {
  if (!pen || !brush) return InvalidParameter;
  pen->brush.reset(brush->Clone());
  if (brush->type == BrushTypeSolidColor) pen->color = static_cast<GpSolidFill*>(brush)->color;
  return Ok;
}

Status GdipSetPenMode(GpPen* pen, PenAlignment alignment) {
  return SetField(pen, &GpPen::alignment, alignment, alignment == PenAlignmentCenter || alignment == PenAlignmentInset);
}

Status GdipGetPenMode(GpPen* pen, PenAlignment* alignment) {
  return GetField(pen, &GpPen::alignment, alignment);
}

// The join is stored without a range check, and so are the caps; code that draws with the pen has
// to cope with any value.
Status GdipSetPenLineJoin(GpPen* pen, LineJoin join) {
  return SetField(pen, &GpPen::join, join);
}

Status GdipGetPenLineJoin(GpPen* pen, LineJoin* join) {
  return GetField(pen, &GpPen::join, join);
}

Status GdipSetPenStartCap(GpPen* pen, LineCap cap) {
  return SetField(pen, &GpPen::startCap, cap);
}

Status GdipSetPenEndCap(GpPen* pen, LineCap cap) {
  return SetField(pen, &GpPen::endCap, cap);
}

Status GdipSetPenLineCap197819(GpPen* pen, LineCap start, LineCap end, DashCap dash) {
  if (!pen) return InvalidParameter;
  pen->startCap = start;
  pen->endCap = end;
  pen->dashCap = dash;
  return Ok;
}

Status GdipSetPenMiterLimit(GpPen* pen, REAL limit) {
  if (!pen) return InvalidParameter;
  // A limit below 1 is raised to 1 rather than refused, since a miter is never shorter than the
  // line is wide.
  pen->miterLimit = std::max(1.0f, limit);
  return Ok;
}

// Each preset style also fills in its dash array, as alternating drawn and skipped lengths in pen
// widths: on a pen 4 wide, DashStyleDash draws 12 and skips 4. The range check relies on solid
// being the first enumerator and custom the last.
Status GdipSetPenDashStyle(GpPen* pen, DashStyle style) {
  if (!pen || style < DashStyleSolid || style > DashStyleCustom) return InvalidParameter;
  pen->dash = style;
  switch (style) {
    case DashStyleDash:
      pen->dashes = {3, 1};
      break;
    case DashStyleDot:
      pen->dashes = {1, 1};
      break;
    case DashStyleDashDot:
      pen->dashes = {3, 1, 1, 1};
      break;
    case DashStyleDashDotDot:
      pen->dashes = {3, 1, 1, 1, 1, 1};
      break;
    case DashStyleSolid:
      pen->dashes.clear();
      break;
    // Custom keeps the array that is there, which is empty if the pen was solid before.
    default:
      break;
  }
  return Ok;
}

Status GdipGetPenDashStyle(GpPen* pen, DashStyle* style) {
  return GetField(pen, &GpPen::dash, style);
}

// Every length must be above zero, and all are checked before any is stored, so a refused array
// leaves the old pattern in place. Choosing a preset style later overwrites this array.
Status GdipSetPenDashArray(GpPen* pen, const REAL* dashes, INT count) {
  if (!pen || !dashes || count <= 0) return InvalidParameter;
  for (INT i = 0; i < count; ++i)
    if (dashes[i] <= 0) return InvalidParameter;
  pen->dashes.assign(dashes, dashes + count);
  // The style follows the array, so the pen no longer reports the preset it had before.
  pen->dash = DashStyleCustom;
  return Ok;
}

Status GdipSetPenDashOffset(GpPen* pen, REAL offset) {
  return SetField(pen, &GpPen::dashOffset, offset);
}

// ---- Brushes ----------------------------------------------------------------------------------

Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
  if (!brush) return InvalidParameter;
  *brush = new GpSolidFill;
  (*brush)->color = color;
  return Ok;
}

Status GdipSetSolidFillColor(GpSolidFill* brush, ARGB color) {
  // The condition is evaluated before SetField can test for null, hence its own null test. The
  // type check catches a brush of another kind passed as a solid fill, where the write would land
  // in a different structure.
  return SetField(brush, &GpSolidFill::color, color, brush && brush->type == BrushTypeSolidColor);
}

Status GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color) {
  if (!brush || !color || brush->type != BrushTypeSolidColor) return InvalidParameter;
  *color = brush->color;
  return Ok;
}

Status GdipCloneBrush(GpBrush* brush, GpBrush** clone) {
  if (!brush || !clone) return InvalidParameter;
  *clone = brush->Clone();
  return Ok;
}

// Works for each kind of brush through the base pointer, because GpBrush has a virtual destructor.
Status GdipDeleteBrush(GpBrush* brush) {
  return DeleteOf(brush);
}

Status GdipGetBrushType(GpBrush* brush, GpBrushType* type) {
  return GetField(brush, &GpBrush::type, type);
}

Status GdipCreateLineBrush(const GpPointF* from, const GpPointF* to, ARGB color1, ARGB color2, GpWrapMode wrap,
                           GpLineGradient** brush) {
  if (!from || !to || (from->X == to->X && from->Y == to->Y)) return OutOfMemory;  // as the platform answers
  // The reported rectangle is the box around the two points: (10, 40) to (30, 20) gives x 10, y
  // 20, width 20, height 20. A horizontal or vertical line gives a box with no height or no width,
  // which is accepted here.
  const GpRectF rect(std::min(from->X, to->X), std::min(from->Y, to->Y), std::abs(to->X - from->X),
                     std::abs(to->Y - from->Y));
  return NewGradient(rect, color1, color2, LineSpace(from->X, from->Y, to->X, to->Y), wrap, brush);
}

Status GdipCreateLineBrushI(const GpPoint* from, const GpPoint* to, ARGB color1, ARGB color2, GpWrapMode wrap,
                            GpLineGradient** brush) {
  // The points are read for the conversion below, so null is caught here, with InvalidParameter
  // where the REAL version answers OutOfMemory.
  if (!from || !to) return InvalidParameter;
  const GpPointF a(static_cast<REAL>(from->X), static_cast<REAL>(from->Y));
  const GpPointF b(static_cast<REAL>(to->X), static_cast<REAL>(to->Y));
  return GdipCreateLineBrush(&a, &b, color1, color2, wrap, brush);
}

// The angle picks the direction and the rectangle's corners fix where the ramp starts and ends. An
// empty rectangle has no such extent and is refused with OutOfMemory, the same answer as for a
// line of no length.
Status GdipCreateLineBrushFromRectWithAngle(const GpRectF* rect, ARGB color1, ARGB color2, REAL angle, BOOL scalable,
                                            GpWrapMode wrap, GpLineGradient** brush) {
  if (!rect || rect->Width == 0 || rect->Height == 0) return OutOfMemory;
  return NewGradient(*rect, color1, color2, AngleSpace(*rect, angle, scalable != FALSE), wrap, brush);
}

Status GdipCreateLineBrushFromRectWithAngleI(const GpRect* rect, ARGB color1, ARGB color2, REAL angle, BOOL scalable,
                                             GpWrapMode wrap, GpLineGradient** brush) {
  if (!rect) return InvalidParameter;
  const GpRectF r(static_cast<REAL>(rect->X), static_cast<REAL>(rect->Y), static_cast<REAL>(rect->Width),
                  static_cast<REAL>(rect->Height));
  return GdipCreateLineBrushFromRectWithAngle(&r, color1, color2, angle, scalable, wrap, brush);
}

Status GdipCreateLineBrushFromRect(const GpRectF* rect, ARGB color1, ARGB color2, LinearGradientMode mode,
                                   GpWrapMode wrap, GpLineGradient** brush) {
  static const REAL angles[4] = {0, 90, 45, 135};
  // The mode indexes the table above, so this check must come before the lookup.
  if (mode < LinearGradientModeHorizontal || mode > LinearGradientModeBackwardDiagonal) return InvalidParameter;
  // The angle is scalable, so diagonals fit the rectangle's shape. For 200 by 100 and 45 degrees,
  // the top left is 0, the bottom right is 1, and the other two corners both fall on 0.5.
  return GdipCreateLineBrushFromRectWithAngle(rect, color1, color2, angles[mode], TRUE, wrap, brush);
}

Status GdipCreateLineBrushFromRectI(const GpRect* rect, ARGB color1, ARGB color2, LinearGradientMode mode,
                                    GpWrapMode wrap, GpLineGradient** brush) {
  if (!rect) return InvalidParameter;
  const GpRectF r(static_cast<REAL>(rect->X), static_cast<REAL>(rect->Y), static_cast<REAL>(rect->Width),
                  static_cast<REAL>(rect->Height));
  return GdipCreateLineBrushFromRect(&r, color1, color2, mode, wrap, brush);
}

// Blend factors mix between these two colours and pick up the change. Preset colours replace them,
// so while a preset blend is set the change has no visible effect.
Status GdipSetLineColors(GpLineGradient* brush, ARGB color1, ARGB color2) {
  if (!brush) return InvalidParameter;
  brush->colors[0] = color1;
  brush->colors[1] = color2;
  return Ok;
}

Status GdipGetLineColors(GpLineGradient* brush, ARGB* colors) {
  if (!brush || !colors) return InvalidParameter;
  colors[0] = brush->colors[0];
  colors[1] = brush->colors[1];
  return Ok;
}

namespace {

// Positions must run from exactly 0 to exactly 1 without going back. Equal neighbours are allowed
// and make a hard edge: {0, 0.5, 0.5, 1} passes and {0, 0.6, 0.4, 1} does not.
bool ValidPositions(const REAL* positions, INT count) {
  if (!positions || count < 2 || positions[0] != 0 || positions[count - 1] != 1) return false;
  for (INT i = 1; i < count; ++i)
    if (positions[i] < positions[i - 1]) return false;
  return true;
}

}  // namespace

// Factors and positions are parallel arrays of count entries. The factors themselves are not
// range-checked.
Status GdipSetLineBlend(GpLineGradient* brush, const REAL* factors, const REAL* positions, INT count) {
  if (!brush || !factors || count <= 0) return InvalidParameter;
  if (count > 1 && !ValidPositions(positions, count)) return InvalidParameter;
  brush->blendFactors.assign(factors, factors + count);
  brush->blendPositions.assign(positions, positions + count);
  // A single factor is placed at 0, since one position cannot span 0 to 1.
  if (count == 1) brush->blendPositions = {0};
  // GradientPattern looks at the presets first, so leftovers would hide the new factors.
  brush->presetColors.clear();
  brush->presetPositions.clear();
  return Ok;
}

// Needs at least two colours, as ValidPositions asks for both ends. Colours and positions must
// keep equal lengths, because GradientPattern indexes one by the size of the other.
Status GdipSetLinePresetBlend(GpLineGradient* brush, const ARGB* colors, const REAL* positions, INT count) {
  if (!brush || !colors || !ValidPositions(positions, count)) return InvalidParameter;
  brush->presetColors.assign(colors, colors + count);
  brush->presetPositions.assign(positions, positions + count);
  brush->blendFactors.clear();
  brush->blendPositions.clear();
  return Ok;
}

Status GdipSetLineGammaCorrection(GpLineGradient* brush, BOOL gamma) {
  if (!brush) return InvalidParameter;
  brush->gamma = gamma != FALSE;
  return Ok;
}

Status GdipSetLineWrapMode(GpLineGradient* brush, GpWrapMode wrap) {
  // Depends on WrapModeClamp being numbered after all the tiling modes.
  return SetField(brush, &GpLineGradient::wrap, wrap, wrap >= WrapModeTile && wrap < WrapModeClamp);
}

Status GdipGetLineRect(GpLineGradient* brush, GpRectF* rect) {
  return GetField(brush, &GpLineGradient::rect, rect);
}

// ---- String formats ---------------------------------------------------------------------------

Status GdipCreateStringFormat(INT flags, LANGID, GpStringFormat** format) {
  // The language argument is unnamed and has no influence on the format.
  if (!format) return InvalidParameter;
  *format = new GpStringFormat;
  (*format)->flags = flags;
  return Ok;
}

// Each call makes a new object that the caller owns and deletes, not a shared one.
Status GdipStringFormatGetGenericDefault(GpStringFormat** format) {
  return GdipCreateStringFormat(0, 0, format);
}

// Differs from the default format in its flags, in not trimming, and in the typographic mark,
// which has no setter among these functions and can only be had from here or by cloning.
Status GdipStringFormatGetGenericTypographic(GpStringFormat** format) {
  if (!format) return InvalidParameter;
  *format = new GpStringFormat;
  (*format)->flags = StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit | StringFormatFlagsNoClip;
  (*format)->trimming = StringTrimmingNone;
  (*format)->typographic = true;
  return Ok;
}

Status GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** clone) {
  return CloneObject(format, clone);
}

Status GdipDeleteStringFormat(GpStringFormat* format) {
  return DeleteOf(format);
}

// Replaces the whole set of flags; to add one, a caller reads the current flags first and combines
// them.
Status GdipSetStringFormatFlags(GpStringFormat* format, INT flags) {
  return SetField(format, &GpStringFormat::flags, flags);
}

Status GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags) {
  return GetField(format, &GpStringFormat::flags, flags);
}

Status GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align) {
  return SetField(format, &GpStringFormat::align, align, align >= StringAlignmentNear && align <= StringAlignmentFar);
}

Status GdipGetStringFormatAlign(const GpStringFormat* format, StringAlignment* align) {
  return GetField(format, &GpStringFormat::align, align);
}

Status GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align) {
  return SetField(format, &GpStringFormat::lineAlign, align,
                  align >= StringAlignmentNear && align <= StringAlignmentFar);
}

Status GdipGetStringFormatLineAlign(const GpStringFormat* format, StringAlignment* align) {
  return GetField(format, &GpStringFormat::lineAlign, align);
}

Status GdipSetStringFormatTrimming(GpStringFormat* format, StringTrimming trimming) {
  return SetField(format, &GpStringFormat::trimming, trimming,
                  trimming >= StringTrimmingNone && trimming <= StringTrimmingEllipsisPath);
}

Status GdipGetStringFormatTrimming(const GpStringFormat* format, StringTrimming* trimming) {
  return GetField(format, &GpStringFormat::trimming, trimming);
}

Status GdipSetStringFormatHotkeyPrefix(GpStringFormat* format, INT prefix) {
  // The prefix is a plain INT, so the range check is what keeps it to the known hot-key modes.
  return SetField(format, &GpStringFormat::hotkey, prefix, prefix >= HotkeyPrefixNone && prefix <= HotkeyPrefixHide);
}

Status GdipGetStringFormatHotkeyPrefix(const GpStringFormat* format, INT* prefix) {
  return GetField(format, &GpStringFormat::hotkey, prefix);
}

// ---- Image attributes -------------------------------------------------------------------------

Status GdipCreateImageAttributes(GpImageAttributes** attributes) {
  if (!attributes) return InvalidParameter;
  *attributes = new GpImageAttributes;
  return Ok;
}

Status GdipCloneImageAttributes(const GpImageAttributes* attributes, GpImageAttributes** clone) {
  return CloneObject(attributes, clone);
}

Status GdipDisposeImageAttributes(GpImageAttributes* attributes) {
  return DeleteOf(attributes);
}

namespace {

// Pictures are drawn with the default and bitmap adjustments; the others concern brushes,
// pens and text of metafiles, which there are none of.
bool AppliesToPictures(ColorAdjustType type) {
  return type == ColorAdjustTypeDefault || type == ColorAdjustTypeBitmap;
}

}  // namespace

Status GdipSetImageAttributesColorMatrix(GpImageAttributes* attributes, ColorAdjustType type, BOOL enable,
                                         const ColorMatrix* matrix, const ColorMatrix*, ColorMatrixFlags flags) {
  // The type is checked even though most types are then ignored, so a bad value is an error while
  // a valid but irrelevant one succeeds.
  if (!attributes || type < ColorAdjustTypeDefault || type >= ColorAdjustTypeCount) return InvalidParameter;
  if (enable && !matrix) return InvalidParameter;
  // This matrix flag needs the separate grey matrix, the unnamed parameter, which is not used. The
  // test comes before the type test, so it is reported even for types that would be ignored.
  if (flags == ColorMatrixFlagsAltGray) return Unsupported("GDI+ grey colour matrices");
  if (!AppliesToPictures(type)) return Ok;
  attributes->matrix = enable != FALSE;
  // Turning the matrix off may come with a null pointer; the stored matrix then stays but is
  // marked as disabled.
  if (matrix) attributes->colorMatrix = *matrix;
  attributes->matrixFlags = flags;
  return Ok;
}

// Stores the key range as given: low and high are not compared, and they are replaced even when
// the key is being switched off.
Status GdipSetImageAttributesColorKeys(GpImageAttributes* attributes, ColorAdjustType type, BOOL enable, ARGB low,
                                       ARGB high) {
  if (!attributes || type < ColorAdjustTypeDefault || type >= ColorAdjustTypeCount) return InvalidParameter;
  if (!AppliesToPictures(type)) return Ok;
  attributes->key = enable != FALSE;
  attributes->keyLow = low;
  attributes->keyHigh = high;
  return Ok;
}

// The type is ignored: the matrix and the colour key are both cleared, whichever type is named.
Status GdipResetImageAttributes(GpImageAttributes* attributes, ColorAdjustType) {
  if (!attributes) return InvalidParameter;
  *attributes = GpImageAttributes{};
  return Ok;
}
