// The objects behind the flat GDI+ interface, shared between its files; not part of the layer's
// interface. Matrices are cairo matrices (GDI+'s m11 m12 m21 m22 dx dy are xx yx xy yy x0 y0).
#pragma once

#include <cairo.h>
#include <platform/gdiplus.h>

#include <memory>
#include <mutex>
#include <vector>

#include "gdi_internal.h"
#include "text_internal.h"

struct GpMatrix {
  cairo_matrix_t m;
};

struct GpBrush {
  explicit GpBrush(BrushType t) : type(t) {}
  virtual ~GpBrush() = default;
  virtual GpBrush* Clone() const = 0;
  BrushType type;
};

struct GpSolidFill : GpBrush {
  GpSolidFill() : GpBrush(BrushTypeSolidColor) {}
  GpBrush* Clone() const override { return new GpSolidFill(*this); }
  ARGB color = 0xFF000000;
};

struct GpLineGradient : GpBrush {
  GpLineGradient() : GpBrush(BrushTypeLinearGradient) {}
  GpBrush* Clone() const override { return new GpLineGradient(*this); }
  ARGB colors[2] = {0, 0};
  GpRectF rect{};
  cairo_matrix_t toGradient{};  // user space to the gradient's: x runs 0 to 1 from colors[0] to colors[1]
  std::vector<REAL> blendFactors, blendPositions;
  std::vector<ARGB> presetColors;
  std::vector<REAL> presetPositions;
  bool gamma = false;
  WrapMode wrap = WrapModeTile;
};

struct GpPen {
  ARGB color = 0xFF000000;
  std::shared_ptr<GpBrush> brush;  // instead of the colour when set
  REAL width = 1;
  PenAlignment alignment = PenAlignmentCenter;
  LineJoin join = LineJoinMiter;
  LineCap startCap = LineCapFlat;
  LineCap endCap = LineCapFlat;
  DashCap dashCap = DashCapFlat;
  DashStyle dash = DashStyleSolid;
  std::vector<REAL> dashes;  // in pen widths
  REAL dashOffset = 0;
  REAL miterLimit = 10;
};

struct GpPath {
  std::vector<GpPointF> points;
  std::vector<BYTE> types;
  FillMode fill = FillModeAlternate;
  bool newFigure = true;
};

struct GpRegion {
  struct Part {
    CombineMode mode;
    enum Kind { Rect, Path, Infinite, Empty, Pixels } kind;
    GpRectF rect{};
    std::shared_ptr<GpPath> path;
    std::shared_ptr<cairo_region_t> pixels;  // from an HRGN
  };
  std::vector<Part> parts{Part{CombineModeReplace, Part::Infinite, {}, nullptr, nullptr}};
};

struct GpFontFamily {
  std::string name;  // as the platform names it ("Arial")
};

struct GpFont {
  std::string family;
  REAL size = 12;
  INT style = FontStyleRegular;
  Unit unit = UnitPoint;
};

struct GpStringFormat {
  INT flags = 0;
  StringAlignment align = StringAlignmentNear;
  StringAlignment lineAlign = StringAlignmentNear;
  StringTrimming trimming = StringTrimmingCharacter;
  INT hotkey = HotkeyPrefixNone;
  bool typographic = false;  // no padding around the text
};

struct GpImageAttributes {
  bool matrix = false;
  ColorMatrix colorMatrix{};
  ColorMatrixFlags matrixFlags = ColorMatrixFlagsDefault;
  bool key = false;
  ARGB keyLow = 0;
  ARGB keyHigh = 0;
};

// Images are bitmaps (there are no metafiles); the pixels are a view in DIB terms.
struct GpImage {
  ~GpImage();
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat32bppARGB;
  platform::gdi::Pixels px;  // 24 or 32 bits, top-down unless a negative stride was given
  BYTE* owned = nullptr;
  REAL dpiX = 96;
  REAL dpiY = 96;
  GUID raw = ImageFormatMemoryBMP;
  std::mutex lock;
  // LockBits state.
  bool locked = false;
  UINT lockFlags = 0;
  GpRect lockRect{};
  PixelFormat lockFormat = 0;
  std::vector<BYTE> lockBuffer;
};
struct GpBitmap : GpImage {};

struct GraphicsStateRecord {
  cairo_matrix_t world;
  std::shared_ptr<cairo_region_t> clip;  // device pixels; null: no clip
  SmoothingMode smoothing = SmoothingModeNone;
  InterpolationMode interpolation = InterpolationModeBilinear;
  PixelOffsetMode pixelOffset = PixelOffsetModeNone;
  TextRenderingHint textHint = TextRenderingHintSystemDefault;
  CompositingMode compositing = CompositingModeSourceOver;
  CompositingQuality compositingQuality = CompositingQualityDefault;
  Unit unit = UnitDisplay;
};

struct GpGraphics {
  std::shared_ptr<platform::gdi::DcObj> dc;
  GpImage* image = nullptr;
  GraphicsStateRecord st;
  std::vector<std::pair<GraphicsState, GraphicsStateRecord>> saved;
  GraphicsState nextState = 1;
};

namespace platform::gdiplus {

// Per-pixel format conversions of bitmap rows (straight ARGB as 0xAARRGGBB).
uint32_t ReadArgb(const GpImage& image, int x, int y);
void WriteArgb(GpImage& image, int x, int y, uint32_t argb);
// The image as a premultiplied cairo ARGB32 surface (a copy), with the attributes' key and
// matrix applied. Null when it cannot be made.
cairo_surface_t* ImageSurface(GpImage& image, const GpImageAttributes* attributes);

// Paths.
void PathToCairo(cairo_t* cr, const GpPath& path);
void AddFigure(GpPath* path, const std::vector<GpPointF>& points, const std::vector<BYTE>& types, bool closed);
void ArcBeziers(std::vector<GpPointF>* out, REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep);
// The device pixels of a region under a transform; null for an infinite region.
std::shared_ptr<cairo_region_t> RegionPixels(const GpRegion& region, const cairo_matrix_t& m);

// A source pattern for a brush (or a colour), in user space.
cairo_pattern_t* BrushPattern(const GpBrush& brush);
cairo_pattern_t* ColorPattern(ARGB color);

// Text.
std::shared_ptr<gdi::RealFont> RealizeGpFont(const GpFont& font, bool hinted, bool antialias);
REAL FontPixels(const GpFont& font);
struct TextLine {
  std::u32string text;
  std::vector<double> x;  // positions relative to the line's start, one more than characters
  double left = 0;        // the line's start, in layout space
  double top = 0;
  std::vector<size_t> underlined;  // hot-key prefixes
};
struct TextLayout {
  std::vector<TextLine> lines;
  GpRectF bounds{};  // what MeasureString reports
  INT fitted = 0;
  double ascent = 0;
  double lineHeight = 0;
  bool clip = false;
  GpRectF clipRect{};
};
TextLayout LayoutText(gdi::RealFont& font, const WCHAR* text, INT length, const GpRectF& layout,
                      const GpStringFormat& format);

// Logs "<what> is not supported" and answers NotImplemented.
Status Unsupported(const char* what);

// The flat getters and setters of one field: null objects or outputs, and values the setter's
// check refuses, are InvalidParameter.
template <typename Object, typename Field, typename Value>
Status GetField(const Object* object, Field Object::*field, Value* out) {
  if (!object || !out) return InvalidParameter;
  *out = static_cast<Value>(object->*field);
  return Ok;
}
// The flat Clone and Delete functions of a type.
template <typename Object>
Status CloneObject(const Object* object, Object** clone) {
  if (!object || !clone) return InvalidParameter;
  *clone = new Object(*object);
  return Ok;
}
template <typename Object>
Status DeleteOf(Object* object) {
  if (!object) return InvalidParameter;
  delete object;
  return Ok;
}
template <typename Object, typename Field, typename Value>
Status SetField(Object* object, Field Object::*field, Value value, bool valid = true) {
  if (!object || !valid) return InvalidParameter;
  object->*field = static_cast<Field>(value);
  return Ok;
}

}  // namespace platform::gdiplus
