// The Gdiplus classes: thin owners of the flat objects of gdiplus.h (include that header). Each
// method calls its flat function and keeps the last status (GetLastStatus); objects are not
// copyable, Clone makes copies.
#pragma once

#include <type_traits>

namespace Gdiplus {

using ::ARGB;
using ::BitmapData;
using ::ColorMatrix;
using ::EncoderParameter;
using ::EncoderParameters;
using ::GdiplusShutdown;
using ::GdiplusStartup;
using ::GdiplusStartupInput;
using ::GdiplusStartupOutput;
using ::GraphicsState;
using ::ImageCodecInfo;
using ::PixelFormat;
using ::REAL;
using ::Status;
using enum ::GpStatus;
using ::Unit;
using enum ::Unit;
using ::SmoothingMode;
using enum ::SmoothingMode;
using ::InterpolationMode;
using enum ::InterpolationMode;
using ::PixelOffsetMode;
using enum ::PixelOffsetMode;
using ::TextRenderingHint;
using enum ::TextRenderingHint;
using ::CompositingMode;
using enum ::CompositingMode;
using ::CompositingQuality;
using enum ::CompositingQuality;
using ::FillMode;
using enum ::FillMode;
using ::MatrixOrder;
using enum ::MatrixOrder;
using ::CombineMode;
using enum ::CombineMode;
using ::PenAlignment;
using enum ::PenAlignment;
using ::LineJoin;
using enum ::LineJoin;
using ::LineCap;
using enum ::LineCap;
using ::DashStyle;
using enum ::DashStyle;
using ::DashCap;
using enum ::DashCap;
using ::LinearGradientMode;
using enum ::LinearGradientMode;
using ::WrapMode;
using enum ::WrapMode;
using ::BrushType;
using enum ::BrushType;
using ::FontStyle;
using enum ::FontStyle;
using ::StringFormatFlags;
using enum ::StringFormatFlags;
using ::StringAlignment;
using enum ::StringAlignment;
using ::StringTrimming;
using enum ::StringTrimming;
using ::HotkeyPrefix;
using enum ::HotkeyPrefix;
using ::ImageLockMode;
using enum ::ImageLockMode;
using ::ImageType;
using enum ::ImageType;
using ::ColorMatrixFlags;
using enum ::ColorMatrixFlags;
using ::ColorAdjustType;
using enum ::ColorAdjustType;
using ::PathPointType;
using enum ::PathPointType;
using ::EncoderParameterValueType;
using enum ::EncoderParameterValueType;
using ::ImageCodecFlags;
using enum ::ImageCodecFlags;

// Value type for one colour packed as 32-bit ARGB, with alpha in the top byte, then red, green and
// blue. It owns no native object and keeps no status, so unlike the owners below it copies freely;
// the wrappers unpack it with GetValue when they call a flat function.
class Color {
 public:
  // Opaque black, not zero: a zero value would have alpha 0 and draw nothing.
  Color() : argb_(0xFF000000) {}
  // The number is taken as it stands, alpha included, so 0x00FF0000 is fully transparent red and
  // not red. Being implicit, it lets a raw ARGB or an enumerator such as Color::Red go where a
  // const Color& is expected.
  Color(ARGB argb) : argb_(argb) {}  // NOLINT: the platform converts implicitly
  Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}
  // Each getter shifts its channel to the low byte and lets the cast drop the rest. For
  // 0x80FF4020, GetA gives 0x80, GetR gives 0xFF (from 0x80FF), GetG gives 0x40 and GetB gives
  // 0x20.
  BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(argb_); }
  BYTE GetAlpha() const { return GetA(); }
  BYTE GetRed() const { return GetR(); }
  BYTE GetGreen() const { return GetG(); }
  BYTE GetBlue() const { return GetB(); }
  ARGB GetValue() const { return argb_; }
  void SetValue(ARGB argb) { argb_ = argb; }
  // COLORREF holds red in the low byte, the reverse of ARGB, so the channels must go through RGB
  // and not be copied as a number. 0xFF102030 becomes 0x00302010; alpha is lost.
  COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }
  // COLORREF has no alpha, so the result is made opaque. A half-transparent colour sent through
  // ToCOLORREF and back therefore returns with alpha 255.
  void SetFromCOLORREF(COLORREF c) { argb_ = MakeARGB(255, GetRValue(c), GetGValue(c), GetBValue(c)); }
  // The casts come before the shifts because a BYTE would otherwise promote to signed int, where
  // an alpha of 128 or more shifted by 24 does not fit. MakeARGB(255, 16, 32, 48) gives
  // 0xFF102030.
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return static_cast<ARGB>(a) << 24 | static_cast<ARGB>(r) << 16 | static_cast<ARGB>(g) << 8 | b;
  }
  // The fixed ARGB underlying type gives the enumerators the full unsigned 32-bit range and lets
  // them convert to Color. Green is the half-intensity 0x008000; full-intensity green is Lime.
  enum : ARGB {
    Black = 0xFF000000,
    White = 0xFFFFFFFF,
    Red = 0xFFFF0000,
    Green = 0xFF008000,
    Lime = 0xFF00FF00,
    Blue = 0xFF0000FF,
    Yellow = 0xFFFFFF00,
    Gray = 0xFF808080,
    // Alpha is 0 but the colour channels are white, so comparing GetValue with 0 does not detect
    // this colour; test GetA instead.
    Transparent = 0x00FFFFFF,
  };

 private:
  ARGB argb_;
};

// Font, Bitmap and Region name Graphics in their signatures before it is defined. Their methods
// that read its native_ are only declared in the class and are defined after Graphics, at the end.
class Graphics;
class GraphicsPath;
class FontCollection;

// What every class keeps: its last failure, which GetLastStatus answers and clears.
class StatusHolder {
 public:
  // Reading resets the status to Ok, so a second call in a row answers Ok. Store the result if it
  // is needed twice.
  Status GetLastStatus() const {
    Status s = status_;
    status_ = Ok;
    return s;
  }

 protected:
  // Success does not erase an earlier failure, so a run of calls can be checked once at its end:
  // InvalidParameter, Ok, Ok still leaves InvalidParameter. A later failure does replace an
  // earlier one. The caller gets the status of this call, not the stored one.
  Status Keep(Status s) const {
    if (s != Ok) status_ = s;
    return s;
  }
  // What a flat getter answers for `native`, or `fallback` (and the failure kept).
  template <class Arg, class Native, class T>
  T Query(Status (*get)(Arg, T*), Native native, std::type_identity_t<T> fallback) const {
    // Starting from the fallback covers a getter that fails without writing. T is deduced from the
    // getter's out parameter alone, because type_identity_t keeps the fallback out of deduction;
    // that is why callers can pass a plain 0 for a REAL or UINT. Native is separate from Arg so
    // that a handle may still convert, for instance to a pointer to const.
    T value = fallback;
    Keep(get(native, &value));
    return value;
  }
  // Mutable because const methods record failures too and GetLastStatus clears it. Constructors
  // assign it directly, as there is no earlier failure to preserve. Access is not synchronised, so
  // even const calls on one object from two threads touch shared state.
  mutable Status status_ = Ok;
};

// Owns an affine transform of six numbers in the order m11, m12, m21, m22, dx, dy. Graphics and
// GraphicsPath read it through native_, and Graphics::GetTransform writes into it.
class Matrix : public StatusHolder {
 public:
  // A constructor cannot return a status, so here and in the other owners the result of creation
  // goes to status_. Call GetLastStatus after construction to learn whether it worked.
  Matrix() { status_ = GdipCreateMatrix(&native_); }
  Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
    status_ = GdipCreateMatrix2(m11, m12, m21, m22, dx, dy, &native_);
  }
  ~Matrix() { GdipDeleteMatrix(native_); }
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
  // The caller owns the returned object and must delete it. A failure shows only as a null result;
  // it is not passed to Keep, so this object's last status does not change.
  Matrix* Clone() const {
    GpMatrix* copy = nullptr;
    return GdipCloneMatrix(native_, &copy) == Ok ? new Matrix(copy) : nullptr;
  }
  // The array must have room for six values; dx arrives at index 4 and dy at index 5.
  Status GetElements(REAL* elements) const { return Keep(GdipGetMatrixElements(native_, elements)); }
  Status SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
    return Keep(GdipSetMatrixElements(native_, m11, m12, m21, m22, dx, dy));
  }
  // Writes the identity: unit scale on the diagonal, no shear, no offset.
  Status Reset() { return SetElements(1, 0, 0, 1, 0, 0); }
  // The other matrix must not be null. Order decides which transform a point meets first: with
  // prepend the new one, with append the existing one. On a matrix that moves by (10, 0), scaling
  // by 2 with prepend takes (1, 0) to (2, 0) and then (12, 0); with append it goes to (11, 0) and
  // then (22, 0).
  Status Multiply(const Matrix* other, MatrixOrder order = MatrixOrderPrepend) {
    return Keep(GdipMultiplyMatrix(native_, other->native_, order));
  }
  Status Translate(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend) {
    return Keep(GdipTranslateMatrix(native_, dx, dy, order));
  }
  Status Scale(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend) {
    return Keep(GdipScaleMatrix(native_, sx, sy, order));
  }
  // The angle is in degrees, clockwise when y points down.
  Status Rotate(REAL angle, MatrixOrder order = MatrixOrderPrepend) {
    return Keep(GdipRotateMatrix(native_, angle, order));
  }
  // Replaces the matrix by its inverse. One without an inverse, such as a matrix scaled by 0,
  // makes the call fail, and the failure is kept.
  Status Invert() { return Keep(GdipInvertMatrix(native_)); }
  // Overwrites the points in place; copy them first if the untransformed values are still needed.
  Status TransformPoints(PointF* points, INT count = 1) const {
    return Keep(GdipTransformMatrixPoints(native_, points, count));
  }
  // FALSE can also mean that the query failed; GetLastStatus tells the two apart.
  BOOL IsIdentity() const { return Query(GdipIsMatrixIdentity, native_, FALSE); }
  REAL OffsetX() const {
    REAL e[6];
    GetElements(e);
    return e[4];
  }
  REAL OffsetY() const {
    REAL e[6];
    GetElements(e);
    return e[5];
  }
  // Public so that the other wrappers can hand it to flat functions. The object still owns it, so
  // code that borrows it must not delete it.
  GpMatrix* native_ = nullptr;

 private:
  // Adopts a handle that already exists, which the destructor will then delete. Private, so that
  // only Clone can pass ownership this way.
  explicit Matrix(GpMatrix* m) : native_(m) {}
};

// Base of the brush kinds, holding the one handle they share. Derived classes create their own
// native type and store it here as a GpBrush*, so this destructor releases any of them and Pen and
// Graphics can take a Brush without knowing its kind.
class Brush : public StatusHolder {
 public:
  // Virtual because brushes may be deleted through a Brush pointer.
  virtual ~Brush() { GdipDeleteBrush(native_); }
  Brush(const Brush&) = delete;
  Brush& operator=(const Brush&) = delete;
  // The native copy keeps its real kind, but the C++ object is a plain Brush, since neither
  // derived class overrides this. Do not cast the result to SolidBrush or LinearGradientBrush;
  // GetType still reports the native kind. The caller deletes it.
  virtual Brush* Clone() const {
    GpBrush* copy = nullptr;
    return GdipCloneBrush(native_, &copy) == Ok ? new Brush(copy) : nullptr;
  }
  // The fallback is itself a valid kind, so a failed query looks like a solid brush until
  // GetLastStatus is read.
  BrushType GetType() const { return Query(GdipGetBrushType, native_, BrushTypeSolidColor); }
  GpBrush* native_ = nullptr;

 protected:
  // Leaves the handle null for a derived constructor to fill.
  Brush() = default;
  explicit Brush(GpBrush* b) : native_(b) {}
};

class SolidBrush : public Brush {
 public:
  // The flat call writes a GpSolidFill*, so it goes through a local of that type before being
  // stored as the base handle. If creation writes nothing, native_ ends up null.
  explicit SolidBrush(const Color& color) {
    GpSolidFill* b = nullptr;
    status_ = GdipCreateSolidFill(color.GetValue(), &b);
    native_ = reinterpret_cast<GpBrush*>(b);
  }
  // A null colour pointer is allowed and simply skips the write. When the getter fails without
  // writing, the caller's colour is overwritten with 0, transparent black, so check the returned
  // status first.
  Status GetColor(Color* color) const {
    ARGB argb = 0;
    Status s = Keep(GdipGetSolidFillColor(reinterpret_cast<GpSolidFill*>(native_), &argb));
    if (color) color->SetValue(argb);
    return s;
  }
  Status SetColor(const Color& color) {
    return Keep(GdipSetSolidFillColor(reinterpret_cast<GpSolidFill*>(native_), color.GetValue()));
  }
};

// Brush that blends between colours along a line. Its constructors differ in how the line is given
// (two points, or a rectangle with a mode or an angle) and in float or integer coordinates. They
// all start with WrapModeTile, which SetWrapMode can change later.
class LinearGradientBrush : public Brush {
 public:
  LinearGradientBrush(const PointF& a, const PointF& b, const Color& c1, const Color& c2) {
    status_ = GdipCreateLineBrush(&a, &b, c1.GetValue(), c2.GetValue(), WrapModeTile, Out());
  }
  LinearGradientBrush(const Point& a, const Point& b, const Color& c1, const Color& c2) {
    status_ = GdipCreateLineBrushI(&a, &b, c1.GetValue(), c2.GetValue(), WrapModeTile, Out());
  }
  // The line is derived from the rectangle and the mode. An enumerator picks this overload and a
  // number picks the angle one, because a number does not convert to the enum.
  LinearGradientBrush(const RectF& r, const Color& c1, const Color& c2, LinearGradientMode mode) {
    status_ = GdipCreateLineBrushFromRect(&r, c1.GetValue(), c2.GetValue(), mode, WrapModeTile, Out());
  }
  LinearGradientBrush(const Rect& r, const Color& c1, const Color& c2, LinearGradientMode mode) {
    status_ = GdipCreateLineBrushFromRectI(&r, c1.GetValue(), c2.GetValue(), mode, WrapModeTile, Out());
  }
  // The angle is in degrees. The scalable flag tells GDI+ whether the angle is to follow the
  // rectangle's proportions.
  LinearGradientBrush(const RectF& r, const Color& c1, const Color& c2, REAL angle, BOOL scalable = FALSE) {
    status_ =
        GdipCreateLineBrushFromRectWithAngle(&r, c1.GetValue(), c2.GetValue(), angle, scalable, WrapModeTile, Out());
  }
  LinearGradientBrush(const Rect& r, const Color& c1, const Color& c2, REAL angle, BOOL scalable = FALSE) {
    status_ =
        GdipCreateLineBrushFromRectWithAngleI(&r, c1.GetValue(), c2.GetValue(), angle, scalable, WrapModeTile, Out());
  }
  Status SetLinearColors(const Color& c1, const Color& c2) {
    return Keep(GdipSetLineColors(Line(), c1.GetValue(), c2.GetValue()));
  }
  // Factors and positions are parallel arrays, each holding count entries.
  Status SetBlend(const REAL* factors, const REAL* positions, INT count) {
    return Keep(GdipSetLineBlend(Line(), factors, positions, count));
  }
  // The flat call wants raw ARGB numbers, so the colours are unpacked into a stack array first.
  // Positions go through unchanged and must hold count entries as well.
  Status SetInterpolationColors(const Color* colors, const REAL* positions, INT count) {
    ARGB values[256];
    // The limit is the size of the local array, and the test must come before the loop that fills
    // it: 256 colours are accepted, 257 or 0 give InvalidParameter without reading the input.
    if (count <= 0 || count > 256) return Keep(InvalidParameter);
    for (INT i = 0; i < count; ++i) values[i] = colors[i].GetValue();
    return Keep(GdipSetLinePresetBlend(Line(), values, positions, count));
  }
  Status SetGammaCorrection(BOOL gamma) { return Keep(GdipSetLineGammaCorrection(Line(), gamma)); }
  Status SetWrapMode(WrapMode wrap) { return Keep(GdipSetLineWrapMode(Line(), wrap)); }
  Status GetRectangle(RectF* rect) const { return Keep(GdipGetLineRect(Line(), rect)); }

 private:
  // The base stores the handle as GpBrush*; the line functions need it under its own type.
  GpLineGradient* Line() const { return reinterpret_cast<GpLineGradient*>(native_); }
  // Gives the address of the base field itself, so the flat constructors write the new handle
  // straight into native_, where the Brush destructor finds it.
  GpLineGradient** Out() { return reinterpret_cast<GpLineGradient**>(&native_); }
};

// Owns a native pen: a width, a colour or brush, and the line style used by the Draw methods of
// Graphics. GraphicsPath::GetBounds takes one too, to allow for the stroke.
class Pen : public StatusHolder {
 public:
  // The width is in world units, so the transform of the Graphics scales the stroke: width 2 under
  // a scale of 3 draws 6 units wide.
  Pen(const Color& color, REAL width = 1.0f) { status_ = GdipCreatePen1(color.GetValue(), width, UnitWorld, &native_); }
  // The brush must not be null, as its handle is read at once.
  Pen(const Brush* brush, REAL width = 1.0f) { status_ = GdipCreatePen2(brush->native_, width, UnitWorld, &native_); }
  ~Pen() { GdipDeletePen(native_); }
  Pen(const Pen&) = delete;
  Pen& operator=(const Pen&) = delete;
  // Same contract as Matrix::Clone: null on failure, otherwise a new object that the caller
  // deletes.
  Pen* Clone() const {
    GpPen* copy = nullptr;
    return GdipClonePen(native_, &copy) == Ok ? new Pen(copy) : nullptr;
  }
  Status SetWidth(REAL width) { return Keep(GdipSetPenWidth(native_, width)); }
  REAL GetWidth() const { return Query(GdipGetPenWidth, native_, 0); }
  Status SetColor(const Color& color) { return Keep(GdipSetPenColor(native_, color.GetValue())); }
  // As in SolidBrush::GetColor, null is accepted and a failure can leave 0 in the caller's colour.
  Status GetColor(Color* color) const {
    ARGB argb = 0;
    Status s = Keep(GdipGetPenColor(native_, &argb));
    if (color) color->SetValue(argb);
    return s;
  }
  // Needs a non-null brush, unlike the optional arguments elsewhere that are tested before use.
  Status SetBrush(const Brush* brush) { return Keep(GdipSetPenBrushFill(native_, brush->native_)); }
  Status SetAlignment(PenAlignment alignment) { return Keep(GdipSetPenMode(native_, alignment)); }
  // The fallbacks of this and the other style getters are ordinary values, so only GetLastStatus
  // reveals a failed query.
  PenAlignment GetAlignment() const { return Query(GdipGetPenMode, native_, PenAlignmentCenter); }
  Status SetLineJoin(LineJoin join) { return Keep(GdipSetPenLineJoin(native_, join)); }
  LineJoin GetLineJoin() const { return Query(GdipGetPenLineJoin, native_, LineJoinMiter); }
  Status SetStartCap(LineCap cap) { return Keep(GdipSetPenStartCap(native_, cap)); }
  Status SetEndCap(LineCap cap) { return Keep(GdipSetPenEndCap(native_, cap)); }
  Status SetLineCap(LineCap start, LineCap end, DashCap dash) {
    return Keep(GdipSetPenLineCap197819(native_, start, end, dash));
  }
  Status SetMiterLimit(REAL limit) { return Keep(GdipSetPenMiterLimit(native_, limit)); }
  Status SetDashStyle(DashStyle style) { return Keep(GdipSetPenDashStyle(native_, style)); }
  DashStyle GetDashStyle() const { return Query(GdipGetPenDashStyle, native_, DashStyleSolid); }
  // Lengths alternate dash and gap and are multiples of the pen width: {3, 1} on a pen of width 2
  // draws 6 units and skips 2.
  Status SetDashPattern(const REAL* dashes, INT count) { return Keep(GdipSetPenDashArray(native_, dashes, count)); }
  Status SetDashOffset(REAL offset) { return Keep(GdipSetPenDashOffset(native_, offset)); }
  GpPen* native_ = nullptr;

 private:
  explicit Pen(GpPen* p) : native_(p) {}
};

// Owns a font family, or nothing. The empty state is a normal one here: a name that is not found
// leaves it, and Clone, Font::GetFamily and the shared generic families start from it.
class FontFamily : public StatusHolder {
 public:
  // Creates no native object and leaves the status Ok, so use IsAvailable, not the status, to see
  // whether a family is present.
  FontFamily() = default;
  // A null collection means the installed fonts. The const_cast is needed because the flat
  // function takes a non-const pointer.
  explicit FontFamily(const WCHAR* name, const FontCollection* collection = nullptr) {
    status_ = GdipCreateFontFamilyFromName(name, const_cast<FontCollection*>(collection), &native_);
  }
  ~FontFamily() {
    if (native_) GdipDeleteFontFamily(native_);
  }
  FontFamily(const FontFamily&) = delete;
  FontFamily& operator=(const FontFamily&) = delete;
  // The three generic families are shared objects owned by this class; callers must not delete
  // them. Use Clone for a private copy.
  static const FontFamily* GenericSansSerif() { return Generic(0); }
  static const FontFamily* GenericSerif() { return Generic(1); }
  static const FontFamily* GenericMonospace() { return Generic(2); }
  // The new wrapper starts empty, so the copied handle can be stored without releasing anything
  // first.
  FontFamily* Clone() const {
    GpFontFamily* copy = nullptr;
    if (GdipCloneFontFamily(native_, &copy) != Ok) return nullptr;
    auto* f = new FontFamily;
    f->native_ = copy;
    return f;
  }
  // The buffer must hold LF_FACESIZE characters. The array bound in the signature is only
  // documentation, since the parameter is really a pointer.
  Status GetFamilyName(WCHAR name[LF_FACESIZE], LANGID language = 0) const {
    return Keep(GdipGetFamilyName(native_, name, language));
  }
  BOOL IsAvailable() const { return native_ != nullptr; }
  // Query handles getters with a single input, so this one, which also needs the style, keeps the
  // status by hand.
  BOOL IsStyleAvailable(INT style) const {
    BOOL available = FALSE;
    Keep(GdipIsStyleAvailable(native_, style, &available));
    return available;
  }
  // This and the next three metrics are in the font's design units, not pixels. Scale them by size
  // over em height: an ascent of 1854 with an em height of 2048 at size 16 is 16 * 1854 / 2048,
  // about 14.5.
  UINT16 GetEmHeight(INT style) const { return Metric(GdipGetEmHeight, style); }
  UINT16 GetCellAscent(INT style) const { return Metric(GdipGetCellAscent, style); }
  UINT16 GetCellDescent(INT style) const { return Metric(GdipGetCellDescent, style); }
  UINT16 GetLineSpacing(INT style) const { return Metric(GdipGetLineSpacing, style); }
  GpFontFamily* native_ = nullptr;

 private:
  // Creates each generic family on first request and returns the same object from then on. The
  // index must be 0 to 2 and match the order of the getter table: sans-serif, serif, monospace.
  // GDI+ must have been started before the first request.
  static const FontFamily* Generic(int which) {
    static FontFamily families[3];
    static bool made[3] = {false, false, false};
    if (!made[which]) {
      // Set before the call, so creation is tried once per family. If that attempt fails, the
      // empty family is what later callers receive as well.
      made[which] = true;
      Status (*get[3])(GpFontFamily**) = {GdipGetGenericFontFamilySansSerif, GdipGetGenericFontFamilySerif,
                                          GdipGetGenericFontFamilyMonospace};
      families[which].status_ = get[which](&families[which].native_);
    }
    return &families[which];
  }
  // Shared body of the four metric getters, which differ only in the flat function. A failed call
  // that writes nothing gives 0, so check for that before dividing by an em height.
  UINT16 Metric(Status (*fn)(const GpFontFamily*, INT, UINT16*), INT style) const {
    UINT16 v = 0;
    Keep(fn(native_, style, &v));
    return v;
  }
};

// Owns a native font built from a family, a family name, a device context or a GDI font. Graphics
// uses it to draw and measure text.
class Font : public StatusHolder {
 public:
  // The size is read in the given unit, points by default. A null family is passed on as null, and
  // the flat call's answer becomes the status.
  Font(const FontFamily* family, REAL size, INT style = FontStyleRegular, Unit unit = UnitPoint) {
    status_ = GdipCreateFont(family ? family->native_ : nullptr, size, style, unit, &native_);
  }
  Font(const WCHAR* familyName, REAL size, INT style = FontStyleRegular, Unit unit = UnitPoint,
       const FontCollection* collection = nullptr) {
    FontFamily family(familyName, collection);
    // GetLastStatus also clears the temporary family's status, which does not matter because the
    // object ends with this constructor.
    status_ = family.GetLastStatus();
    // Both branches overwrite status_, so after a successful fallback the font reports Ok and
    // nothing shows that the requested family was missing. Size, style and unit are the same in
    // either case.
    if (status_ != Ok) {
      // As on the platform, a missing family falls back to the generic sans-serif one.
      status_ = GdipCreateFont(FontFamily::GenericSansSerif()->native_, size, style, unit, &native_);
    } else {
      status_ = GdipCreateFont(family.native_, size, style, unit, &native_);
    }
  }
  // Uses the font currently selected into the device context.
  explicit Font(HDC dc) { status_ = GdipCreateFontFromDC(dc, &native_); }
  Font(HDC dc, const LOGFONTA* logfont) { status_ = GdipCreateFontFromLogfontA(dc, logfont, &native_); }
  Font(HDC dc, const LOGFONTW* logfont) { status_ = GdipCreateFontFromLogfontW(dc, logfont, &native_); }
  // GDI+ has no direct route from an HFONT here, so the font is first described as a LOGFONTA and
  // then created from that description.
  Font(HDC dc, HFONT font) {
    LOGFONTA lf{};
    // GetObjectA returns the number of bytes written, 0 on failure. A null or unreadable font
    // therefore falls back to the one selected in the device context.
    if (font && GetObjectA(font, sizeof lf, &lf)) {
      status_ = GdipCreateFontFromLogfontA(dc, &lf, &native_);
    } else {
      status_ = GdipCreateFontFromDC(dc, &native_);
    }
  }
  ~Font() { GdipDeleteFont(native_); }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  Font* Clone() const {
    GpFont* copy = nullptr;
    return GdipCloneFont(native_, &copy) == Ok ? new Font(copy) : nullptr;
  }
  BOOL IsAvailable() const { return native_ != nullptr; }
  // The size is expressed in the font's own unit, so read it together with GetUnit.
  REAL GetSize() const { return Query(GdipGetFontSize, native_, 0); }
  INT GetStyle() const { return Query(GdipGetFontStyle, native_, 0); }
  Unit GetUnit() const { return Query(GdipGetFontUnit, native_, UnitPixel); }
  REAL GetHeight(const Graphics* graphics) const;
  // Line height at a resolution given by the caller, for use when there is no Graphics at hand. It
  // is 0 if the call fails without writing.
  REAL GetHeight(REAL dpi) const {
    REAL height = 0;
    Keep(GdipGetFontHeightGivenDPI(native_, dpi, &height));
    return height;
  }
  // Replaces whatever family the argument held. Failures are recorded in this font, not in the
  // family.
  Status GetFamily(FontFamily* family) const {
    if (!family) return Keep(InvalidParameter);
    // The old handle is released first because the call below overwrites the only pointer to it.
    if (family->native_) GdipDeleteFontFamily(family->native_);
    // Cleared so that, if the call below fails without writing, the family is empty; otherwise its
    // destructor would delete the released handle a second time.
    family->native_ = nullptr;
    return Keep(GdipGetFamily(native_, &family->native_));
  }
  Status GetLogFontA(const Graphics* graphics, LOGFONTA* logfont) const;
  Status GetLogFontW(const Graphics* graphics, LOGFONTW* logfont) const;
  GpFont* native_ = nullptr;

 private:
  explicit Font(GpFont* f) : native_(f) {}
};

// Owns the layout settings for text: flags, alignment, trimming and hotkey prefix. The text
// methods of Graphics and GraphicsPath accept one or null.
class StringFormat : public StatusHolder {
 public:
  explicit StringFormat(INT flags = 0, LANGID language = 0) {
    status_ = GdipCreateStringFormat(flags, language, &native_);
  }
  // Copies from a pointer. A null source is reported as InvalidParameter and leaves the handle
  // null.
  explicit StringFormat(const StringFormat* other) {
    status_ = other ? GdipCloneStringFormat(other->native_, &native_) : InvalidParameter;
  }
  ~StringFormat() { GdipDeleteStringFormat(native_); }
  StringFormat(const StringFormat&) = delete;
  StringFormat& operator=(const StringFormat&) = delete;
  // One shared object for the whole program. It is returned as const, so the setters are out of
  // reach; Clone it to change settings, and do not delete it.
  static const StringFormat* GenericDefault() {
    static StringFormat format(0);
    return &format;
  }
  // Built by the lambda on the first call only, then shared like GenericDefault. It is allocated
  // with new and not deleted, so it lasts for the life of the process.
  static const StringFormat* GenericTypographic() {
    static StringFormat* format = [] {
      auto* f = new StringFormat(0);
      // The constructor has already made an ordinary format. It must go before the next line
      // overwrites the only pointer to it.
      GdipDeleteStringFormat(f->native_);
      f->status_ = GdipStringFormatGetGenericTypographic(&f->native_);
      return f;
    }();
    return format;
  }
  // Unlike the other Clone methods this one does not return null on failure: look at the copy's
  // GetLastStatus instead. The caller deletes the result.
  StringFormat* Clone() const { return new StringFormat(this); }
  // Replaces the whole set of flags. To add one, combine it with GetFormatFlags first.
  Status SetFormatFlags(INT flags) { return Keep(GdipSetStringFormatFlags(native_, flags)); }
  INT GetFormatFlags() const { return Query(GdipGetStringFormatFlags, native_, 0); }
  // For horizontal text this places each line across the layout box; SetLineAlignment places the
  // block of lines from top to bottom.
  Status SetAlignment(StringAlignment align) { return Keep(GdipSetStringFormatAlign(native_, align)); }
  StringAlignment GetAlignment() const { return Query(GdipGetStringFormatAlign, native_, StringAlignmentNear); }
  Status SetLineAlignment(StringAlignment align) { return Keep(GdipSetStringFormatLineAlign(native_, align)); }
  StringAlignment GetLineAlignment() const { return Query(GdipGetStringFormatLineAlign, native_, StringAlignmentNear); }
  Status SetTrimming(StringTrimming trimming) { return Keep(GdipSetStringFormatTrimming(native_, trimming)); }
  StringTrimming GetTrimming() const { return Query(GdipGetStringFormatTrimming, native_, StringTrimmingNone); }
  Status SetHotkeyPrefix(HotkeyPrefix prefix) { return Keep(GdipSetStringFormatHotkeyPrefix(native_, prefix)); }
  GpStringFormat* native_ = nullptr;
};

// Owns colour adjustments that Graphics::DrawImage applies while drawing; the image itself is not
// altered. Settings are held per ColorAdjustType, so a Clear or Reset affects just the type it is
// given.
class ImageAttributes : public StatusHolder {
 public:
  ImageAttributes() { status_ = GdipCreateImageAttributes(&native_); }
  ~ImageAttributes() { GdipDisposeImageAttributes(native_); }
  ImageAttributes(const ImageAttributes&) = delete;
  ImageAttributes& operator=(const ImageAttributes&) = delete;
  // The copy is made first, so a failure returns null before any wrapper exists. The wrapper's
  // constructor creates a native object of its own, which must be disposed before the copy takes
  // its place.
  ImageAttributes* Clone() const {
    GpImageAttributes* copy = nullptr;
    if (GdipCloneImageAttributes(native_, &copy) != Ok) return nullptr;
    auto* a = new ImageAttributes;
    GdipDisposeImageAttributes(a->native_);
    a->native_ = copy;
    return a;
  }
  // TRUE switches the adjustment on; the null is the separate matrix for greys, which this wrapper
  // does not offer.
  Status SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags flags = ColorMatrixFlagsDefault,
                        ColorAdjustType type = ColorAdjustTypeDefault) {
    return Keep(GdipSetImageAttributesColorMatrix(native_, type, TRUE, matrix, nullptr, flags));
  }
  // The same flat call with FALSE switches the matrix off, which is why no matrix is needed.
  Status ClearColorMatrix(ColorAdjustType type = ColorAdjustTypeDefault) {
    return Keep(GdipSetImageAttributesColorMatrix(native_, type, FALSE, nullptr, nullptr, ColorMatrixFlagsDefault));
  }
  // Colours whose channels lie between low and high are drawn as transparent.
  Status SetColorKey(const Color& low, const Color& high, ColorAdjustType type = ColorAdjustTypeDefault) {
    return Keep(GdipSetImageAttributesColorKeys(native_, type, TRUE, low.GetValue(), high.GetValue()));
  }
  Status ClearColorKey(ColorAdjustType type = ColorAdjustTypeDefault) {
    return Keep(GdipSetImageAttributesColorKeys(native_, type, FALSE, 0, 0));
  }
  Status Reset(ColorAdjustType type = ColorAdjustTypeDefault) { return Keep(GdipResetImageAttributes(native_, type)); }
  GpImageAttributes* native_ = nullptr;
};

// Owns a native image of any kind and offers what the kinds share: size, format, resolution,
// saving. Bitmap derives from it and keeps its handle in the same field, so this destructor
// releases both.
class Image : public StatusHolder {
 public:
  // The colour management argument has no effect on loading. A file that cannot be loaded shows up
  // in GetLastStatus.
  explicit Image(const WCHAR* file, BOOL useEmbeddedColorManagement = FALSE) {
    (void)useEmbeddedColorManagement;
    status_ = GdipLoadImageFromFile(file, &native_);
  }
  // Virtual because a Bitmap may be deleted through an Image pointer, as with the result of Clone.
  virtual ~Image() {
    if (native_) GdipDisposeImage(native_);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  // The result is not null even when loading fails, so test GetLastStatus on it rather than the
  // pointer. The caller deletes it.
  static Image* FromFile(const WCHAR* file, BOOL useEmbeddedColorManagement = FALSE) {
    return new Image(file, useEmbeddedColorManagement);
  }
  virtual Image* Clone() const {
    GpImage* copy = nullptr;
    return GdipCloneImage(native_, &copy) == Ok ? new Image(copy) : nullptr;
  }
  // Size in pixels for a bitmap. 0 is the answer on failure as well, so check it before dividing
  // by it.
  UINT GetWidth() const { return Query(GdipGetImageWidth, native_, 0); }
  UINT GetHeight() const { return Query(GdipGetImageHeight, native_, 0); }
  PixelFormat GetPixelFormat() const { return Query(GdipGetImagePixelFormat, native_, PixelFormatUndefined); }
  ImageType GetType() const { return Query(GdipGetImageType, native_, ImageTypeUnknown); }
  Status GetRawFormat(GUID* format) const { return Keep(GdipGetImageRawFormat(native_, format)); }
  REAL GetHorizontalResolution() const { return Query(GdipGetImageHorizontalResolution, native_, 0); }
  REAL GetVerticalResolution() const { return Query(GdipGetImageVerticalResolution, native_, 0); }
  // The encoder's class identifier, not the file extension, decides the format written.
  Status Save(const WCHAR* file, const CLSID* encoder, const EncoderParameters* params = nullptr) {
    return Keep(GdipSaveImageToFile(native_, file, encoder, params));
  }
  GpImage* native_ = nullptr;

 protected:
  // Leaves the handle null for Bitmap's constructors to fill.
  Image() = default;
  explicit Image(GpImage* image) : native_(image) {}
};

// An image with accessible pixels. It adds no field: the inherited handle is used as a GpBitmap
// through Native and filled through Out.
class Bitmap : public Image {
 public:
  explicit Bitmap(const WCHAR* file, BOOL useEmbeddedColorManagement = FALSE) {
    (void)useEmbeddedColorManagement;
    status_ = GdipCreateBitmapFromFile(file, Out());
  }
  // Stride 0 and no buffer make GDI+ allocate the pixels itself.
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB) {
    status_ = GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, Out());
  }
  // Wraps the caller's memory instead of allocating, so the buffer must stay valid as long as the
  // bitmap. Stride is the byte distance between rows and must be a multiple of 4: five 24-bit
  // pixels take 15 bytes, so the stride is 16.
  Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0) {
    status_ = GdipCreateBitmapFromScan0(width, height, stride, format, scan0, Out());
  }
  Bitmap(INT width, INT height, Graphics* target);
  Bitmap(HBITMAP bitmap, HPALETTE palette) { status_ = GdipCreateBitmapFromHBITMAP(bitmap, palette, Out()); }
  Bitmap(const BITMAPINFO* info, void* bits) { status_ = GdipCreateBitmapFromGdiDib(info, bits, Out()); }
  explicit Bitmap(HICON icon) { status_ = GdipCreateBitmapFromHICON(icon, Out()); }
  // As with the other From functions of this class, the result is a new object even on failure;
  // check its status and delete it after use.
  static Bitmap* FromFile(const WCHAR* file, BOOL useEmbeddedColorManagement = FALSE) {
    return new Bitmap(file, useEmbeddedColorManagement);
  }
  static Bitmap* FromHBITMAP(HBITMAP bitmap, HPALETTE palette) { return new Bitmap(bitmap, palette); }
  static Bitmap* FromBITMAPINFO(const BITMAPINFO* info, void* bits) { return new Bitmap(info, bits); }
  static Bitmap* FromHICON(HICON icon) { return new Bitmap(icon); }
  // Declared to return Image* to match the base, but the object created is a Bitmap, so it may be
  // cast to Bitmap*. Null on failure.
  Image* Clone() const override {
    GpImage* copy = nullptr;
    return GdipCloneImage(native_, &copy) == Ok ? new Bitmap(reinterpret_cast<GpBitmap*>(copy)) : nullptr;
  }
  // Copies only the given area, converted to the given format. Null on failure, for example when
  // the area lies outside the bitmap; the reason is not kept in this object.
  Bitmap* Clone(const Rect& rect, PixelFormat format) const {
    GpBitmap* copy = nullptr;
    return GdipCloneBitmapAreaI(rect.X, rect.Y, rect.Width, rect.Height, format, Native(), &copy) == Ok
               ? new Bitmap(copy)
               : nullptr;
  }
  // Gives direct access to pixels through data. Each successful lock must be ended by UnlockBits
  // with the same BitmapData. Flags combine ImageLockMode values for reading and writing, and a
  // null rectangle means the whole bitmap.
  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
    return Keep(GdipBitmapLockBits(Native(), rect, flags, format, data));
  }
  Status UnlockBits(BitmapData* data) { return Keep(GdipBitmapUnlockBits(Native(), data)); }
  // Coordinates outside the bitmap give a failed status, and the colour may then be set to 0. A
  // null colour pointer is accepted.
  Status GetPixel(INT x, INT y, Color* color) const {
    ARGB argb = 0;
    Status s = Keep(GdipBitmapGetPixel(Native(), x, y, &argb));
    if (color) color->SetValue(argb);
    return s;
  }
  Status SetPixel(INT x, INT y, const Color& color) {
    return Keep(GdipBitmapSetPixel(Native(), x, y, color.GetValue()));
  }
  Status SetResolution(REAL dpiX, REAL dpiY) { return Keep(GdipBitmapSetResolution(Native(), dpiX, dpiY)); }
  // Creates a new GDI bitmap that the caller must free with DeleteObject. The background stands
  // behind transparent pixels.
  Status GetHBITMAP(const Color& background, HBITMAP* out) {
    return Keep(GdipCreateHBITMAPFromBitmap(Native(), out, background.GetValue()));
  }
  // The icon belongs to the caller, who frees it with DestroyIcon.
  Status GetHICON(HICON* icon) { return Keep(GdipCreateHICONFromBitmap(Native(), icon)); }

 private:
  // Adopts a native bitmap; the base destructor disposes it.
  explicit Bitmap(GpBitmap* b) : Image(reinterpret_cast<GpImage*>(b)) {}
  GpBitmap* Native() const { return reinterpret_cast<GpBitmap*>(native_); }
  // Address of the inherited handle under the bitmap type, so that creation writes into the field
  // ~Image releases.
  GpBitmap** Out() { return reinterpret_cast<GpBitmap**>(&native_); }
};

// Owns an outline made of figures, each a chain of lines and curves. Add methods extend the
// outline; Graphics then fills, strokes or clips with it, and Region can be built from it.
class GraphicsPath : public StatusHolder {
 public:
  explicit GraphicsPath(FillMode mode = FillModeAlternate) { status_ = GdipCreatePath(mode, &native_); }
  ~GraphicsPath() { GdipDeletePath(native_); }
  GraphicsPath(const GraphicsPath&) = delete;
  GraphicsPath& operator=(const GraphicsPath&) = delete;
  // Same replacement as in ImageAttributes::Clone: the default path's own handle is deleted before
  // the copy is stored.
  GraphicsPath* Clone() const {
    GpPath* copy = nullptr;
    if (GdipClonePath(native_, &copy) != Ok) return nullptr;
    auto* p = new GraphicsPath;
    GdipDeletePath(p->native_);
    p->native_ = copy;
    return p;
  }
  Status Reset() { return Keep(GdipResetPath(native_)); }
  FillMode GetFillMode() const { return Query(GdipGetPathFillMode, native_, FillModeAlternate); }
  Status SetFillMode(FillMode mode) { return Keep(GdipSetPathFillMode(native_, mode)); }
  // Begins a new figure and leaves the current one open. Without it, the next segment added is
  // joined to the end of the current figure.
  Status StartFigure() { return Keep(GdipStartPathFigure(native_)); }
  // Joins the last point to the first in the current figure only; CloseAllFigures does so for
  // every open one.
  Status CloseFigure() { return Keep(GdipClosePathFigure(native_)); }
  Status CloseAllFigures() { return Keep(GdipClosePathFigures(native_)); }
  // The REAL and INT versions lead to different flat functions. Pass arguments of one type, since
  // a mix such as (1, 2.0f, 3, 4.0f) is ambiguous.
  Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2) { return Keep(GdipAddPathLine(native_, x1, y1, x2, y2)); }
  Status AddLine(const PointF& a, const PointF& b) { return AddLine(a.X, a.Y, b.X, b.Y); }
  Status AddLine(INT x1, INT y1, INT x2, INT y2) { return Keep(GdipAddPathLineI(native_, x1, y1, x2, y2)); }
  Status AddLines(const PointF* points, INT count) { return Keep(GdipAddPathLine2(native_, points, count)); }
  Status AddLines(const Point* points, INT count) { return Keep(GdipAddPathLine2I(native_, points, count)); }
  // The arc is part of the ellipse that fits the box. Angles are in degrees, measured clockwise
  // from the x axis: start 0 with sweep 90 runs from the right edge to the bottom.
  Status AddArc(REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
    return Keep(GdipAddPathArc(native_, x, y, w, h, start, sweep));
  }
  Status AddArc(const RectF& r, REAL start, REAL sweep) { return AddArc(r.X, r.Y, r.Width, r.Height, start, sweep); }
  Status AddArc(INT x, INT y, INT w, INT h, REAL start, REAL sweep) {
    return Keep(GdipAddPathArcI(native_, x, y, w, h, start, sweep));
  }
  Status AddArc(const Rect& r, REAL start, REAL sweep) { return AddArc(r.X, r.Y, r.Width, r.Height, start, sweep); }
  // The first and last points are the ends of the curve; the middle two are control points that it
  // generally does not pass through.
  Status AddBezier(const PointF& a, const PointF& b, const PointF& c, const PointF& d) {
    return Keep(GdipAddPathBezier(native_, a.X, a.Y, b.X, b.Y, c.X, c.Y, d.X, d.Y));
  }
  Status AddBezier(REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4) {
    return Keep(GdipAddPathBezier(native_, x1, y1, x2, y2, x3, y3, x4, y4));
  }
  // Curves share end points, so the count is 4 for the first and 3 more for each further one: 4,
  // 7, 10.
  Status AddBeziers(const PointF* points, INT count) { return Keep(GdipAddPathBeziers(native_, points, count)); }
  Status AddRectangle(const RectF& r) { return Keep(GdipAddPathRectangle(native_, r.X, r.Y, r.Width, r.Height)); }
  Status AddRectangle(const Rect& r) { return Keep(GdipAddPathRectangleI(native_, r.X, r.Y, r.Width, r.Height)); }
  Status AddEllipse(const RectF& r) { return AddEllipse(r.X, r.Y, r.Width, r.Height); }
  Status AddEllipse(REAL x, REAL y, REAL w, REAL h) { return Keep(GdipAddPathEllipse(native_, x, y, w, h)); }
  Status AddEllipse(const Rect& r) { return Keep(GdipAddPathEllipseI(native_, r.X, r.Y, r.Width, r.Height)); }
  Status AddPolygon(const PointF* points, INT count) { return Keep(GdipAddPathPolygon(native_, points, count)); }
  Status AddPolygon(const Point* points, INT count) { return Keep(GdipAddPathPolygonI(native_, points, count)); }
  // The path must not be null. With connect set, its first figure is joined to this path's last
  // one.
  Status AddPath(const GraphicsPath* path, BOOL connect) {
    return Keep(GdipAddPathPath(native_, path->native_, connect));
  }
  // Adds the outlines of the glyphs, which can then be filled or stroked like any shape. A length
  // of -1 means the text is null-terminated. Family and format may be null and are passed on as
  // such.
  Status AddString(const WCHAR* text, INT length, const FontFamily* family, INT style, REAL emSize, const RectF& layout,
                   const StringFormat* format) {
    return Keep(GdipAddPathString(native_, text, length, family ? family->native_ : nullptr, style, emSize, &layout,
                                  format ? format->native_ : nullptr));
  }
  // A layout box of zero size stands for a bare starting point, so the text is not wrapped to a
  // width.
  Status AddString(const WCHAR* text, INT length, const FontFamily* family, INT style, REAL emSize,
                   const PointF& origin, const StringFormat* format) {
    const RectF layout(origin.X, origin.Y, 0, 0);
    return AddString(text, length, family, style, emSize, layout, format);
  }
  Status AddString(const WCHAR* text, INT length, const FontFamily* family, INT style, REAL emSize, const Rect& layout,
                   const StringFormat* format) {
    return Keep(GdipAddPathStringI(native_, text, length, family ? family->native_ : nullptr, style, emSize, &layout,
                                   format ? format->native_ : nullptr));
  }
  Status AddString(const WCHAR* text, INT length, const FontFamily* family, INT style, REAL emSize, const Point& origin,
                   const StringFormat* format) {
    const Rect layout(origin.X, origin.Y, 0, 0);
    return AddString(text, length, family, style, emSize, layout, format);
  }
  // Call this first to size the arrays for GetPathPoints and GetPathTypes, which are parallel:
  // entry i of one describes entry i of the other.
  INT GetPointCount() const { return Query(GdipGetPointCount, native_, 0); }
  Status GetPathPoints(PointF* points, INT count) const { return Keep(GdipGetPathPoints(native_, points, count)); }
  Status GetPathTypes(BYTE* types, INT count) const { return Keep(GdipGetPathTypes(native_, types, count)); }
  // Both extras are optional: the matrix gives the bounds as they would be after that transform,
  // the pen enlarges them for its stroke.
  Status GetBounds(RectF* bounds, const Matrix* matrix = nullptr, const Pen* pen = nullptr) const {
    return Keep(
        GdipGetPathWorldBounds(native_, bounds, matrix ? matrix->native_ : nullptr, pen ? pen->native_ : nullptr));
  }
  // Changes the stored points themselves, so applying the same matrix twice transforms twice.
  Status Transform(const Matrix* matrix) {
    return Keep(GdipTransformPath(native_, matrix ? matrix->native_ : nullptr));
  }
  GpPath* native_ = nullptr;
};

// Owns an area of the plane. The combining methods change it in place: with a region spanning 0 to
// 10 and an operand spanning 5 to 15, Intersect leaves 5 to 10, Union 0 to 15, Xor 0 to 5 and 10
// to 15, Exclude 0 to 5, Complement 10 to 15. Path and region operands must not be null.
class Region : public StatusHolder {
 public:
  // A new region is infinite, not empty. Call MakeEmpty before building one up with Union, or the
  // result stays infinite.
  Region() { status_ = GdipCreateRegion(&native_); }
  explicit Region(const RectF& r) { status_ = GdipCreateRegionRect(&r, &native_); }
  explicit Region(const Rect& r) { status_ = GdipCreateRegionRectI(&r, &native_); }
  explicit Region(const GraphicsPath* path) { status_ = GdipCreateRegionPath(path->native_, &native_); }
  explicit Region(HRGN hrgn) { status_ = GdipCreateRegionHrgn(hrgn, &native_); }
  ~Region() { GdipDeleteRegion(native_); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  static Region* FromHRGN(HRGN hrgn) { return new Region(hrgn); }
  // The temporary infinite region made by the constructor is deleted so that the copy can take its
  // place.
  Region* Clone() const {
    GpRegion* copy = nullptr;
    if (GdipCloneRegion(native_, &copy) != Ok) return nullptr;
    auto* r = new Region;
    GdipDeleteRegion(r->native_);
    r->native_ = copy;
    return r;
  }
  Status MakeInfinite() { return Keep(GdipSetInfinite(native_)); }
  Status MakeEmpty() { return Keep(GdipSetEmpty(native_)); }
  Status Intersect(const RectF& r) { return Keep(GdipCombineRegionRect(native_, &r, CombineModeIntersect)); }
  Status Intersect(const Rect& r) { return Keep(GdipCombineRegionRectI(native_, &r, CombineModeIntersect)); }
  Status Intersect(const GraphicsPath* p) {
    return Keep(GdipCombineRegionPath(native_, p->native_, CombineModeIntersect));
  }
  Status Intersect(const Region* r) { return Keep(GdipCombineRegionRegion(native_, r->native_, CombineModeIntersect)); }
  Status Union(const RectF& r) { return Keep(GdipCombineRegionRect(native_, &r, CombineModeUnion)); }
  Status Union(const Rect& r) { return Keep(GdipCombineRegionRectI(native_, &r, CombineModeUnion)); }
  Status Union(const GraphicsPath* p) { return Keep(GdipCombineRegionPath(native_, p->native_, CombineModeUnion)); }
  Status Union(const Region* r) { return Keep(GdipCombineRegionRegion(native_, r->native_, CombineModeUnion)); }
  Status Xor(const RectF& r) { return Keep(GdipCombineRegionRect(native_, &r, CombineModeXor)); }
  Status Xor(const Rect& r) { return Keep(GdipCombineRegionRectI(native_, &r, CombineModeXor)); }
  Status Xor(const GraphicsPath* p) { return Keep(GdipCombineRegionPath(native_, p->native_, CombineModeXor)); }
  Status Xor(const Region* r) { return Keep(GdipCombineRegionRegion(native_, r->native_, CombineModeXor)); }
  Status Exclude(const RectF& r) { return Keep(GdipCombineRegionRect(native_, &r, CombineModeExclude)); }
  Status Exclude(const Rect& r) { return Keep(GdipCombineRegionRectI(native_, &r, CombineModeExclude)); }
  Status Exclude(const GraphicsPath* p) { return Keep(GdipCombineRegionPath(native_, p->native_, CombineModeExclude)); }
  Status Exclude(const Region* r) { return Keep(GdipCombineRegionRegion(native_, r->native_, CombineModeExclude)); }
  // The mirror image of Exclude: what remains is the part of the operand that was outside this
  // region.
  Status Complement(const RectF& r) { return Keep(GdipCombineRegionRect(native_, &r, CombineModeComplement)); }
  Status Complement(const Rect& r) { return Keep(GdipCombineRegionRectI(native_, &r, CombineModeComplement)); }
  Status Complement(const Region* r) {
    return Keep(GdipCombineRegionRegion(native_, r->native_, CombineModeComplement));
  }
  Status Translate(REAL dx, REAL dy) { return Keep(GdipTranslateRegion(native_, dx, dy)); }
  // These queries take a Graphics because the answer depends on its transform and resolution. They
  // are defined after that class.
  BOOL IsEmpty(const Graphics* g) const;
  BOOL IsInfinite(const Graphics* g) const;
  BOOL IsVisible(REAL x, REAL y, const Graphics* g = nullptr) const;
  Status GetBounds(RectF* rect, const Graphics* g) const;
  HRGN GetHRGN(const Graphics* g) const;
  GpRegion* native_ = nullptr;
};

// Draws onto a device context or an image. Drawing calls combine the arguments with state held in
// the native object (transform, clip, quality modes), which stays in force until changed, reset or
// restored. Shapes, pens and brushes are borrowed through their native_ for the call, and pointers
// to them must not be null except where a method tests them.
class Graphics : public StatusHolder {
 public:
  explicit Graphics(HDC dc) { status_ = GdipCreateFromHDC(dc, &native_); }
  // A null image is turned into InvalidParameter here, because its handle could not be read. The
  // image must outlive this object.
  explicit Graphics(Image* image) {
    status_ = image ? GdipGetImageGraphicsContext(image->native_, &native_) : InvalidParameter;
  }
  ~Graphics() { GdipDeleteGraphics(native_); }
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  // FromHDC and FromImage return a new object even if creation failed; check GetLastStatus and
  // delete it when done.
  static Graphics* FromHDC(HDC dc) { return new Graphics(dc); }
  static Graphics* FromImage(Image* image) { return new Graphics(image); }

  Status SetSmoothingMode(SmoothingMode mode) { return Keep(GdipSetSmoothingMode(native_, mode)); }
  // The Invalid fallback makes a failed query visible in the result itself. Getters below that
  // fall back to a usable value, such as UnitPixel, need GetLastStatus for that.
  SmoothingMode GetSmoothingMode() const { return Query(GdipGetSmoothingMode, native_, SmoothingModeInvalid); }
  Status SetInterpolationMode(InterpolationMode mode) { return Keep(GdipSetInterpolationMode(native_, mode)); }
  InterpolationMode GetInterpolationMode() const {
    return Query(GdipGetInterpolationMode, native_, InterpolationModeInvalid);
  }
  Status SetPixelOffsetMode(PixelOffsetMode mode) { return Keep(GdipSetPixelOffsetMode(native_, mode)); }
  PixelOffsetMode GetPixelOffsetMode() const { return Query(GdipGetPixelOffsetMode, native_, PixelOffsetModeInvalid); }
  Status SetTextRenderingHint(TextRenderingHint hint) { return Keep(GdipSetTextRenderingHint(native_, hint)); }
  TextRenderingHint GetTextRenderingHint() const {
    return Query(GdipGetTextRenderingHint, native_, TextRenderingHintSystemDefault);
  }
  Status SetCompositingMode(CompositingMode mode) { return Keep(GdipSetCompositingMode(native_, mode)); }
  CompositingMode GetCompositingMode() const {
    return Query(GdipGetCompositingMode, native_, CompositingModeSourceOver);
  }
  Status SetCompositingQuality(CompositingQuality q) { return Keep(GdipSetCompositingQuality(native_, q)); }
  CompositingQuality GetCompositingQuality() const {
    return Query(GdipGetCompositingQuality, native_, CompositingQualityInvalid);
  }
  Status SetPageUnit(Unit unit) { return Keep(GdipSetPageUnit(native_, unit)); }
  Unit GetPageUnit() const { return Query(GdipGetPageUnit, native_, UnitPixel); }
  REAL GetDpiX() const { return Query(GdipGetDpiX, native_, REAL(0)); }
  REAL GetDpiY() const { return Query(GdipGetDpiY, native_, REAL(0)); }
  // Returns a token for the current state, to be given to Restore; 0 if saving failed. Pairs may
  // nest, and restoring an outer token also discards the states saved after it.
  GraphicsState Save() const { return Query(GdipSaveGraphics, native_, 0); }
  Status Restore(GraphicsState state) { return Keep(GdipRestoreGraphics(native_, state)); }

  // Replaces the current transform; MultiplyTransform and the three after it build on it instead.
  Status SetTransform(const Matrix* m) { return Keep(GdipSetWorldTransform(native_, m->native_)); }
  // Writes into the native matrix that m already owns, so m must be a constructed Matrix; it is a
  // snapshot, and changing it later does not affect the drawing.
  Status GetTransform(Matrix* m) const { return Keep(GdipGetWorldTransform(native_, m->native_)); }
  Status ResetTransform() { return Keep(GdipResetWorldTransform(native_)); }
  Status MultiplyTransform(const Matrix* m, MatrixOrder order = MatrixOrderPrepend) {
    return Keep(GdipMultiplyWorldTransform(native_, m->native_, order));
  }
  // With the default prepend, the call made last is applied to points first:
  // TranslateTransform(10, 0) then ScaleTransform(2, 2) draws x = 1 at 12. Pass append to have it
  // the other way round.
  Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend) {
    return Keep(GdipTranslateWorldTransform(native_, dx, dy, order));
  }
  Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend) {
    return Keep(GdipScaleWorldTransform(native_, sx, sy, order));
  }
  Status RotateTransform(REAL angle, MatrixOrder order = MatrixOrderPrepend) {
    return Keep(GdipRotateWorldTransform(native_, angle, order));
  }

  // The default mode discards the clip in force, in this and the other overloads. IntersectClip
  // and ExcludeClip narrow it instead, by forwarding with a different mode.
  Status SetClip(const Graphics* g, CombineMode mode = CombineModeReplace) {
    return Keep(GdipSetClipGraphics(native_, g->native_, mode));
  }
  Status SetClip(const RectF& r, CombineMode mode = CombineModeReplace) {
    return Keep(GdipSetClipRect(native_, r.X, r.Y, r.Width, r.Height, mode));
  }
  Status SetClip(const Rect& r, CombineMode mode = CombineModeReplace) {
    return Keep(GdipSetClipRectI(native_, r.X, r.Y, r.Width, r.Height, mode));
  }
  Status SetClip(const GraphicsPath* p, CombineMode mode = CombineModeReplace) {
    return Keep(GdipSetClipPath(native_, p->native_, mode));
  }
  Status SetClip(const Region* r, CombineMode mode = CombineModeReplace) {
    return Keep(GdipSetClipRegion(native_, r->native_, mode));
  }
  Status SetClip(HRGN hrgn, CombineMode mode = CombineModeReplace) {
    return Keep(GdipSetClipHrgn(native_, hrgn, mode));
  }
  Status IntersectClip(const RectF& r) { return SetClip(r, CombineModeIntersect); }
  Status IntersectClip(const Rect& r) { return SetClip(r, CombineModeIntersect); }
  Status IntersectClip(const Region* r) { return SetClip(r, CombineModeIntersect); }
  Status ExcludeClip(const RectF& r) { return SetClip(r, CombineModeExclude); }
  Status ExcludeClip(const Rect& r) { return SetClip(r, CombineModeExclude); }
  Status ExcludeClip(const Region* r) { return SetClip(r, CombineModeExclude); }
  Status ResetClip() { return Keep(GdipResetClip(native_)); }
  // Fills an existing Region with a copy of the clip; the region must not be null.
  Status GetClip(Region* region) const { return Keep(GdipGetClip(native_, region->native_)); }
  Status GetClipBounds(RectF* rect) const { return Keep(GdipGetClipBounds(native_, rect)); }
  Status GetClipBounds(Rect* rect) const { return Keep(GdipGetClipBoundsI(native_, rect)); }
  // A failed query answers FALSE, the same as a clip with some area.
  BOOL IsClipEmpty() const { return Query(GdipIsClipEmpty, native_, FALSE); }

  Status Clear(const Color& color) { return Keep(GdipGraphicsClear(native_, color.GetValue())); }
  // The float and integer forms use separate flat functions. The rectangle overloads forward by
  // member type: RectF members are REAL and reach this one, Rect members are INT and reach the
  // integer one.
  Status FillRectangle(const Brush* b, REAL x, REAL y, REAL w, REAL h) {
    return Keep(GdipFillRectangle(native_, b->native_, x, y, w, h));
  }
  Status FillRectangle(const Brush* b, const RectF& r) { return FillRectangle(b, r.X, r.Y, r.Width, r.Height); }
  Status FillRectangle(const Brush* b, INT x, INT y, INT w, INT h) {
    return Keep(GdipFillRectangleI(native_, b->native_, x, y, w, h));
  }
  Status FillRectangle(const Brush* b, const Rect& r) { return FillRectangle(b, r.X, r.Y, r.Width, r.Height); }
  Status FillEllipse(const Brush* b, REAL x, REAL y, REAL w, REAL h) {
    return Keep(GdipFillEllipse(native_, b->native_, x, y, w, h));
  }
  Status FillEllipse(const Brush* b, const RectF& r) { return FillEllipse(b, r.X, r.Y, r.Width, r.Height); }
  Status FillEllipse(const Brush* b, INT x, INT y, INT w, INT h) {
    return Keep(GdipFillEllipseI(native_, b->native_, x, y, w, h));
  }
  Status FillEllipse(const Brush* b, const Rect& r) { return FillEllipse(b, r.X, r.Y, r.Width, r.Height); }
  // The outline is closed automatically from last point to first. The mode matters where it
  // crosses itself: alternate leaves holes where an even number of edges is crossed, winding need
  // not.
  Status FillPolygon(const Brush* b, const PointF* points, INT count, FillMode mode = FillModeAlternate) {
    return Keep(GdipFillPolygon(native_, b->native_, points, count, mode));
  }
  Status FillPolygon(const Brush* b, const Point* points, INT count, FillMode mode = FillModeAlternate) {
    return Keep(GdipFillPolygonI(native_, b->native_, points, count, mode));
  }
  Status FillPath(const Brush* b, const GraphicsPath* p) { return Keep(GdipFillPath(native_, b->native_, p->native_)); }
  Status FillRegion(const Brush* b, const Region* r) { return Keep(GdipFillRegion(native_, b->native_, r->native_)); }
  Status DrawLine(const Pen* p, REAL x1, REAL y1, REAL x2, REAL y2) {
    return Keep(GdipDrawLine(native_, p->native_, x1, y1, x2, y2));
  }
  Status DrawLine(const Pen* p, const PointF& a, const PointF& b) { return DrawLine(p, a.X, a.Y, b.X, b.Y); }
  Status DrawLine(const Pen* p, INT x1, INT y1, INT x2, INT y2) {
    return Keep(GdipDrawLineI(native_, p->native_, x1, y1, x2, y2));
  }
  Status DrawLine(const Pen* p, const Point& a, const Point& b) { return DrawLine(p, a.X, a.Y, b.X, b.Y); }
  // Draws an open chain; DrawPolygon also joins the last point to the first.
  Status DrawLines(const Pen* p, const PointF* points, INT count) {
    return Keep(GdipDrawLines(native_, p->native_, points, count));
  }
  Status DrawLines(const Pen* p, const Point* points, INT count) {
    return Keep(GdipDrawLinesI(native_, p->native_, points, count));
  }
  // The stroke is centred on the outline, so it reaches past the box that FillRectangle would
  // cover: with width 10 and a 1-pixel pen the default settings touch columns 0 to 10, eleven in
  // all, against ten when filled.
  Status DrawRectangle(const Pen* p, REAL x, REAL y, REAL w, REAL h) {
    return Keep(GdipDrawRectangle(native_, p->native_, x, y, w, h));
  }
  Status DrawRectangle(const Pen* p, const RectF& r) { return DrawRectangle(p, r.X, r.Y, r.Width, r.Height); }
  Status DrawRectangle(const Pen* p, INT x, INT y, INT w, INT h) {
    return Keep(GdipDrawRectangleI(native_, p->native_, x, y, w, h));
  }
  Status DrawRectangle(const Pen* p, const Rect& r) { return DrawRectangle(p, r.X, r.Y, r.Width, r.Height); }
  Status DrawEllipse(const Pen* p, REAL x, REAL y, REAL w, REAL h) {
    return Keep(GdipDrawEllipse(native_, p->native_, x, y, w, h));
  }
  Status DrawEllipse(const Pen* p, const RectF& r) { return DrawEllipse(p, r.X, r.Y, r.Width, r.Height); }
  Status DrawEllipse(const Pen* p, INT x, INT y, INT w, INT h) {
    return Keep(GdipDrawEllipseI(native_, p->native_, x, y, w, h));
  }
  Status DrawEllipse(const Pen* p, const Rect& r) { return DrawEllipse(p, r.X, r.Y, r.Width, r.Height); }
  Status DrawArc(const Pen* p, REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep) {
    return Keep(GdipDrawArc(native_, p->native_, x, y, w, h, start, sweep));
  }
  Status DrawArc(const Pen* p, const RectF& r, REAL start, REAL sweep) {
    return DrawArc(p, r.X, r.Y, r.Width, r.Height, start, sweep);
  }
  Status DrawPolygon(const Pen* p, const PointF* points, INT count) {
    return Keep(GdipDrawPolygon(native_, p->native_, points, count));
  }
  Status DrawPath(const Pen* p, const GraphicsPath* path) {
    return Keep(GdipDrawPath(native_, p->native_, path->native_));
  }
  // Without a size, the image is drawn at its physical size, which depends on both resolutions:
  // 100 pixels at 96 dpi cover 200 pixels on a 192 dpi target. Pass a width and height for a fixed
  // result.
  Status DrawImage(Image* image, REAL x, REAL y) { return Keep(GdipDrawImage(native_, image->native_, x, y)); }
  Status DrawImage(Image* image, INT x, INT y) { return Keep(GdipDrawImageI(native_, image->native_, x, y)); }
  Status DrawImage(Image* image, const PointF& at) { return DrawImage(image, at.X, at.Y); }
  Status DrawImage(Image* image, const Point& at) { return DrawImage(image, at.X, at.Y); }
  Status DrawImage(Image* image, REAL x, REAL y, REAL w, REAL h) {
    return Keep(GdipDrawImageRect(native_, image->native_, x, y, w, h));
  }
  Status DrawImage(Image* image, const RectF& r) { return DrawImage(image, r.X, r.Y, r.Width, r.Height); }
  Status DrawImage(Image* image, INT x, INT y, INT w, INT h) {
    return Keep(GdipDrawImageRectI(native_, image->native_, x, y, w, h));
  }
  Status DrawImage(Image* image, const Rect& r) { return DrawImage(image, r.X, r.Y, r.Width, r.Height); }
  // Draws the source part stretched to the destination: a 100 by 50 source on a 200 by 100
  // destination is doubled. Attributes are optional; callback, given data, lets the caller abort a
  // long draw.
  Status DrawImage(Image* image, const RectF& dest, REAL srcX, REAL srcY, REAL srcW, REAL srcH, Unit srcUnit,
                   const ImageAttributes* attributes = nullptr, DrawImageAbort callback = nullptr,
                   void* data = nullptr) {
    return Keep(GdipDrawImageRectRect(native_, image->native_, dest.X, dest.Y, dest.Width, dest.Height, srcX, srcY,
                                      srcW, srcH, srcUnit, attributes ? attributes->native_ : nullptr, callback, data));
  }
  Status DrawImage(Image* image, const Rect& dest, INT srcX, INT srcY, INT srcW, INT srcH, Unit srcUnit,
                   const ImageAttributes* attributes = nullptr, DrawImageAbort callback = nullptr,
                   void* data = nullptr) {
    return Keep(GdipDrawImageRectRectI(native_, image->native_, dest.X, dest.Y, dest.Width, dest.Height, srcX, srcY,
                                       srcW, srcH, srcUnit, attributes ? attributes->native_ : nullptr, callback,
                                       data));
  }
  // Uses the source width and height as the destination size too: x 10, y 20, srcW 30, srcH 40
  // gives the box (10, 20, 30, 40). There is no scaling when srcUnit and the drawing unit agree.
  Status DrawImage(Image* image, REAL x, REAL y, REAL srcX, REAL srcY, REAL srcW, REAL srcH, Unit srcUnit) {
    return DrawImage(image, RectF(x, y, srcW, srcH), srcX, srcY, srcW, srcH, srcUnit);
  }
  // Font, format and brush are tested for null and passed on as null, so a missing one is judged
  // by the flat call and reported through the status. A length of -1 takes the text up to its
  // terminator.
  Status DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout, const StringFormat* format,
                    const Brush* brush) {
    return Keep(GdipDrawString(native_, text, length, font ? font->native_ : nullptr, &layout,
                               format ? format->native_ : nullptr, brush ? brush->native_ : nullptr));
  }
  // Uses a zero-size box as an origin, so lines are not wrapped, and a null format, which means
  // the default settings.
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush) {
    return DrawString(text, length, font, RectF(origin.X, origin.Y, 0, 0), nullptr, brush);
  }
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const StringFormat* format,
                    const Brush* brush) {
    return DrawString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, brush);
  }
  // Bounds receives the box the text would occupy. Fitted and lines are optional and tell how many
  // characters and lines fit into the layout. Measure with the same font, format and layout as the
  // later DrawString, or the sizes will not match.
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout, const StringFormat* format,
                       RectF* bounds, INT* fitted = nullptr, INT* lines = nullptr) const {
    return Keep(GdipMeasureString(native_, text, length, font ? font->native_ : nullptr, &layout,
                                  format ? format->native_ : nullptr, bounds, fitted, lines));
  }
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                       const StringFormat* format, RectF* bounds) const {
    return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), format, bounds);
  }
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout, RectF* bounds) const {
    return MeasureString(text, length, font, layout, nullptr, bounds);
  }
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin, RectF* bounds) const {
    return MeasureString(text, length, font, RectF(origin.X, origin.Y, 0, 0), nullptr, bounds);
  }
  // Places the area at the origin, measures through the main overload and hands back just the
  // width and height.
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const SizeF& area, const StringFormat* format,
                       SizeF* size, INT* fitted = nullptr, INT* lines = nullptr) const {
    RectF bounds;
    Status s = MeasureString(text, length, font, RectF(0, 0, area.Width, area.Height), format, &bounds, fitted, lines);
    // A null size is skipped, which allows a call made only for fitted or lines. The size is
    // written even after a failure, so check the returned status before using it.
    if (size) *size = SizeF(bounds.Width, bounds.Height);
    return s;
  }
  GpGraphics* native_ = nullptr;

 private:
};

// Graphics is a complete type from here on, so its native_ can be read. A null graphics is passed
// on as null; a failed call that writes nothing gives height 0.
inline REAL Font::GetHeight(const Graphics* graphics) const {
  REAL height = 0;
  Keep(GdipGetFontHeight(native_, graphics ? graphics->native_ : nullptr, &height));
  return height;
}
inline Status Font::GetLogFontA(const Graphics* graphics, LOGFONTA* logfont) const {
  return Keep(GdipGetLogFontA(native_, graphics ? graphics->native_ : nullptr, logfont));
}
inline Status Font::GetLogFontW(const Graphics* graphics, LOGFONTW* logfont) const {
  return Keep(GdipGetLogFontW(native_, graphics ? graphics->native_ : nullptr, logfont));
}
// The target supplies the new bitmap's resolution; its contents are not copied.
inline Bitmap::Bitmap(INT width, INT height, Graphics* target) {
  status_ = GdipCreateBitmapFromGraphics(width, height, target ? target->native_ : nullptr, Out());
}
// FALSE is also the answer when the query fails, so a failure reads as a region with some area.
// IsInfinite and IsVisible behave alike.
inline BOOL Region::IsEmpty(const Graphics* g) const {
  BOOL empty = FALSE;
  Keep(GdipIsEmptyRegion(native_, g ? g->native_ : nullptr, &empty));
  return empty;
}
inline BOOL Region::IsInfinite(const Graphics* g) const {
  BOOL infinite = FALSE;
  Keep(GdipIsInfiniteRegion(native_, g ? g->native_ : nullptr, &infinite));
  return infinite;
}
// Without a graphics the point is tested in the region's own coordinates, with no transform
// applied.
inline BOOL Region::IsVisible(REAL x, REAL y, const Graphics* g) const {
  BOOL visible = FALSE;
  Keep(GdipIsVisibleRegionPoint(native_, x, y, g ? g->native_ : nullptr, &visible));
  return visible;
}
// Gives the smallest upright box around the region, which can be much larger than the region
// itself.
inline Status Region::GetBounds(RectF* rect, const Graphics* g) const {
  return Keep(GdipGetRegionBounds(native_, g ? g->native_ : nullptr, rect));
}
// The returned handle is a new GDI region that the caller frees with DeleteObject. Null does not
// by itself mean failure, as an infinite region also yields null; GetLastStatus separates the two.
inline HRGN Region::GetHRGN(const Graphics* g) const {
  HRGN hrgn = nullptr;
  Keep(GdipGetRegionHRgn(native_, g ? g->native_ : nullptr, &hrgn));
  return hrgn;
}

}  // namespace Gdiplus
