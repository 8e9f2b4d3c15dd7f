// GDI+: the flat Gdip* functions with their Status codes, and the Gdiplus classes over them.
//
// Graphics draw on a DC (its bitmap, window surface or the screen, through the DC's origin and
// clip) or on a Bitmap, anti-aliased by cairo when the smoothing mode asks, with premultiplied
// alpha written into 32-bit pixels. Bitmaps hold 24bppRGB, 32bppRGB, 32bppARGB or 32bppPARGB
// pixels; images load from BMP, ICO, PNG, JPEG, GIF and TIFF files (loaded images report
// 32bppARGB when they carry transparency, else 24bppRGB or 32bppRGB, never an indexed format)
// and save through the platform's encoders (BMP, JPEG with its quality, GIF, TIFF, PNG). Text uses
// the fonts of gdi.h with fractional advances (whole-pixel ones for the grid-fit hints).
//
// Units other than pixels (and world and display, which are pixels here), metafiles, path and
// texture brushes and other pixel formats fail with NotImplemented and a log line.
#pragma once

#include <platform/gdi.h>
#include <platform/guid.h>

#include <new>

using REAL = float;
using ARGB = DWORD;
using PixelFormat = INT;
using GraphicsState = UINT;
using GraphicsContainer = UINT;

// Ok is zero, so a plain truth test on a status catches any failure. The flat functions give this
// as their return value and hand results back through pointer parameters, so check it before using
// an output.
enum GpStatus {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};
using Status = GpStatus;

// The formats defined below pack three things into one number: an index in the low byte, the bits
// per pixel in the next byte, and flags from bit 16 up. For PixelFormat24bppRGB, 8 | 0x1800 |
// 0x20000 gives 0x21808, and (0x21808 >> 8) & 0xff gives back 24.
#define PixelFormatIndexed 0x00010000
#define PixelFormatGDI 0x00020000
// Premultiplied formats set this bit as well as PixelFormatPAlpha, so testing this bit alone does
// not tell straight alpha from premultiplied.
#define PixelFormatAlpha 0x00040000
#define PixelFormatPAlpha 0x00080000
#define PixelFormatCanonical 0x00200000
// Undefined and DontCare are both 0, so a value cannot say which was meant. A zero format also has
// a depth of 0, which matters if the depth is used to compute a stride.
#define PixelFormatUndefined 0
#define PixelFormatDontCare 0
#define PixelFormat1bppIndexed (1 | (1 << 8) | PixelFormatIndexed | PixelFormatGDI)
#define PixelFormat4bppIndexed (2 | (4 << 8) | PixelFormatIndexed | PixelFormatGDI)
#define PixelFormat8bppIndexed (3 | (8 << 8) | PixelFormatIndexed | PixelFormatGDI)
// The two 16-bit formats share depth and flags and differ only in the index (5 against 6), so
// compare the whole value and not just the bits per pixel.
#define PixelFormat16bppRGB555 (5 | (16 << 8) | PixelFormatGDI)
#define PixelFormat16bppRGB565 (6 | (16 << 8) | PixelFormatGDI)
#define PixelFormat24bppRGB (8 | (24 << 8) | PixelFormatGDI)
// 32 bits per pixel without the alpha flag: the fourth byte is padding, so a depth of 32 does not
// prove that a format carries alpha.
#define PixelFormat32bppRGB (9 | (32 << 8) | PixelFormatGDI)
#define PixelFormat32bppARGB (10 | (32 << 8) | PixelFormatAlpha | PixelFormatGDI | PixelFormatCanonical)
// Colour channels are stored already multiplied by alpha. Pure red at alpha 0x80 is 0x80800000
// here but 0x80FF0000 in PixelFormat32bppARGB, so copying raw pixels between the two without
// converting changes the colours.
#define PixelFormat32bppPARGB (11 | (32 << 8) | PixelFormatAlpha | PixelFormatPAlpha | PixelFormatGDI)
#define PixelFormat48bppRGB (12 | (48 << 8))
#define PixelFormat64bppARGB (13 | (64 << 8) | PixelFormatAlpha | PixelFormatCanonical)
#define PixelFormat64bppPARGB (14 | (64 << 8) | PixelFormatAlpha | PixelFormatPAlpha)

// The values come from position, 0 for UnitWorld up to 6 for UnitMillimeter, so inserting or
// reordering a name would renumber the rest. A zero-filled Unit reads as UnitWorld.
enum Unit { UnitWorld, UnitDisplay, UnitPixel, UnitPoint, UnitInch, UnitDocument, UnitMillimeter };
using GpUnit = Unit;
// AntiAlias and AntiAlias8x4 are the same value, so a switch that lists both does not compile.
// HighQuality (2) and AntiAlias8x8 (5) also ask for anti-aliasing in GDI+, so comparing with
// AntiAlias alone misses them.
enum SmoothingMode {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
  SmoothingModeAntiAlias8x4 = 4,
  SmoothingModeAntiAlias8x8 = 5,
};
// The numbers are not a quality scale: NearestNeighbor is 5, above Bicubic at 4. Test for
// particular modes and not for ranges.
enum InterpolationMode {
  InterpolationModeInvalid = -1,
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};
// In GDI+ HighQuality and Half shift the sampling by half a pixel, so that pixel 0 spans 0 to 1.
// With the other valid modes pixel centres lie on whole coordinates and pixel 0 spans -0.5 to 0.5.
enum PixelOffsetMode {
  PixelOffsetModeInvalid = -1,
  PixelOffsetModeDefault = 0,
  PixelOffsetModeHighSpeed = 1,
  PixelOffsetModeHighQuality = 2,
  PixelOffsetModeNone = 3,
  PixelOffsetModeHalf = 4,
};
// The grid-fit hints are the odd values 1, 3 and 5. The hint changes advances as well as looks, so
// text measured under one hint can take a different width when drawn under another.
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};
// SourceOver blends by the source's alpha, while SourceCopy overwrites the destination, alpha
// included. Filling with a fully transparent colour therefore changes nothing under the first and
// erases under the second.
enum CompositingMode { CompositingModeSourceOver, CompositingModeSourceCopy };
enum CompositingQuality {
  CompositingQualityInvalid = -1,
  CompositingQualityDefault = 0,
  CompositingQualityHighSpeed = 1,
  CompositingQualityHighQuality = 2,
  CompositingQualityGammaCorrected = 3,
  CompositingQualityAssumeLinear = 4,
};
// Alternate counts edge crossings and Winding sums their directions. For two nested rectangles
// traced in the same direction, Alternate leaves the inner one as a hole and Winding fills it.
enum FillMode { FillModeAlternate, FillModeWinding };
using GpFillMode = FillMode;
// Points are row vectors, so Prepend applies the new operation before the existing matrix and
// Append applies it after. With a scale of 2 in place, translating by 10 sends x = 1 to (1 + 10) *
// 2 = 22 when prepended and to 1 * 2 + 10 = 12 when appended.
enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
// The current area is the left operand, which matters for the last two modes. With 0 to 10 current
// and 5 to 15 new, Exclude keeps 0 to 5 (current minus new) and Complement keeps 10 to 15 (new
// minus current).
enum CombineMode {
  CombineModeReplace,
  CombineModeIntersect,
  CombineModeUnion,
  CombineModeXor,
  CombineModeExclude,
  CombineModeComplement,
};
enum PenAlignment { PenAlignmentCenter = 0, PenAlignmentInset = 1 };
using GpPenAlignment = PenAlignment;
enum LineJoin { LineJoinMiter = 0, LineJoinBevel = 1, LineJoinRound = 2, LineJoinMiterClipped = 3 };
using GpLineJoin = LineJoin;
// The anchor caps carry bit 0x10 and the plain ones do not, so cap & 0x10 separates the two
// groups. Mask nothing off before comparing: Square (1) and SquareAnchor (0x11) share their low
// bits.
enum LineCap {
  LineCapFlat = 0,
  LineCapSquare = 1,
  LineCapRound = 2,
  LineCapTriangle = 3,
  LineCapNoAnchor = 0x10,
  LineCapSquareAnchor = 0x11,
  LineCapRoundAnchor = 0x12,
  LineCapDiamondAnchor = 0x13,
  LineCapArrowAnchor = 0x14,
};
using GpLineCap = LineCap;
enum DashStyle { DashStyleSolid, DashStyleDash, DashStyleDot, DashStyleDashDot, DashStyleDashDotDot, DashStyleCustom };
using GpDashStyle = DashStyle;
// The gap at 1 is deliberate numbering: Flat, Round and Triangle have the same values as in
// LineCap, and there is no square dash cap.
enum DashCap { DashCapFlat = 0, DashCapRound = 2, DashCapTriangle = 3 };
using GpDashCap = DashCap;
// Forward runs from the top left to the bottom right corner, backward from the top right to the
// bottom left.
enum LinearGradientMode {
  LinearGradientModeHorizontal,
  LinearGradientModeVertical,
  LinearGradientModeForwardDiagonal,
  LinearGradientModeBackwardDiagonal,
};
// FlipXY is 3, which equals FlipX | FlipY, so the two low bits can be read as flip flags. Clamp is
// 4 and has neither bit set.
enum WrapMode { WrapModeTile, WrapModeTileFlipX, WrapModeTileFlipY, WrapModeTileFlipXY, WrapModeClamp };
using GpWrapMode = WrapMode;
enum BrushType {
  BrushTypeSolidColor = 0,
  BrushTypeHatchFill = 1,
  BrushTypeTextureFill = 2,
  BrushTypePathGradient = 3,
  BrushTypeLinearGradient = 4,
};
using GpBrushType = BrushType;
// Apart from Regular these are bits to be combined: bold, italic and underlined is 1 | 2 | 4 = 7.
// Test a style with & and not ==. The font functions take the style as INT because such sums need
// not be named here.
enum FontStyle {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8,
};
// Bit flags, combined with | into the INT that the format functions take. Right-to-left text
// without wrapping is 0x0001 | 0x1000 = 0x1001.
enum StringFormatFlags {
  StringFormatFlagsDirectionRightToLeft = 0x00000001,
  StringFormatFlagsDirectionVertical = 0x00000002,
  StringFormatFlagsNoFitBlackBox = 0x00000004,
  StringFormatFlagsDisplayFormatControl = 0x00000020,
  StringFormatFlagsNoFontFallback = 0x00000400,
  StringFormatFlagsMeasureTrailingSpaces = 0x00000800,
  StringFormatFlagsNoWrap = 0x00001000,
  StringFormatFlagsLineLimit = 0x00002000,
  StringFormatFlagsNoClip = 0x00004000,
};
// Near and Far follow the reading direction instead of naming a side: in right-to-left text, Near
// is the right edge.
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum StringTrimming {
  StringTrimmingNone = 0,
  StringTrimmingCharacter = 1,
  StringTrimmingWord = 2,
  StringTrimmingEllipsisCharacter = 3,
  StringTrimmingEllipsisWord = 4,
  StringTrimmingEllipsisPath = 5,
};
// Show draws the letter after an ampersand underlined, Hide drops the ampersand without
// underlining, and None draws the ampersand as ordinary text.
enum HotkeyPrefix { HotkeyPrefixNone = 0, HotkeyPrefixShow = 1, HotkeyPrefixHide = 2 };
// Bits that go into the UINT flags of GdipBitmapLockBits, so reading and writing together is 1 | 2
// = 3. UserInputBuf means the caller has filled in Scan0 and Stride with its own buffer before the
// lock.
enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };
enum ImageType { ImageTypeUnknown, ImageTypeBitmap, ImageTypeMetafile };
enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0, ColorMatrixFlagsSkipGrays = 1, ColorMatrixFlagsAltGray = 2 };
// Count is 5, the number of types listed before it, so an array of that size has slots for Default
// to Text. Any is 6 and lies outside such an array, so handle it before indexing.
enum ColorAdjustType {
  ColorAdjustTypeDefault,
  ColorAdjustTypeBitmap,
  ColorAdjustTypeBrush,
  ColorAdjustTypePen,
  ColorAdjustTypeText,
  ColorAdjustTypeCount,
  ColorAdjustTypeAny,
};
// A path type byte holds the kind of point in its low three bits plus flags. The last point of a
// closed run of lines is 0x81, so mask with PathPointTypePathTypeMask before comparing: 0x81 &
// 0x07 = 1, a line. Each Bezier segment adds three points of type 3.
enum PathPointType {
  PathPointTypeStart = 0,
  PathPointTypeLine = 1,
  PathPointTypeBezier = 3,
  PathPointTypePathTypeMask = 0x07,
  PathPointTypeCloseSubpath = 0x80,
};
// Goes into EncoderParameter::Type and tells the encoder how to read the memory behind Value.
enum EncoderParameterValueType {
  EncoderParameterValueTypeByte = 1,
  EncoderParameterValueTypeASCII = 2,
  EncoderParameterValueTypeShort = 3,
  EncoderParameterValueTypeLong = 4,
  EncoderParameterValueTypeRational = 5,
};
// A bit mask for ImageCodecInfo::Flags. The low bits tell what a codec can do and the bits from
// 0x10000 up tell where it comes from, so test single bits.
enum ImageCodecFlags {
  ImageCodecFlagsEncoder = 0x00000001,
  ImageCodecFlagsDecoder = 0x00000002,
  ImageCodecFlagsSupportBitmap = 0x00000004,
  ImageCodecFlagsSupportVector = 0x00000008,
  ImageCodecFlagsSeekableEncode = 0x00000010,
  ImageCodecFlagsBlockingDecode = 0x00000020,
  ImageCodecFlagsBuiltin = 0x00010000,
  ImageCodecFlagsSystem = 0x00020000,
  ImageCodecFlagsUser = 0x00040000,
};
enum DebugEventLevel { DebugEventLevelFatal, DebugEventLevelWarning };
using DebugEventProc = void(WINAPI*)(DebugEventLevel level, CHAR* message);

// The member initialisers make a default-constructed input a complete request for version 1, with
// no callback and nothing suppressed, so callers need only set what differs.
struct GdiplusStartupInput {
  UINT32 GdiplusVersion = 1;
  DebugEventProc DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
// These members have no initialisers, so a local variable of this type holds indeterminate
// pointers until something writes them. In GDI+ the hooks matter only to callers that suppress the
// background thread.
struct GdiplusStartupOutput {
  void* NotificationHook;
  void* NotificationUnhook;
};

// Geometry of the classes, shared by the flat interface (GpRect is Gdiplus::Rect): one template a
// shape, over INT for Size, Point and Rect and over REAL for SizeF, PointF and RectF.
namespace Gdiplus {
template <typename T>
class SizeOf {
 public:
  SizeOf() : Width(0), Height(0) {}
  SizeOf(T w, T h) : Width(w), Height(h) {}
  T Width;
  T Height;
};
template <typename T>
class PointOf {
 public:
  PointOf() : X(0), Y(0) {}
  PointOf(T x, T y) : X(x), Y(y) {}
  T X;
  T Y;
};
// Stores an origin and an extent, not four edges, so changing X or Y moves the whole rectangle.
// Negative extents are accepted and kept as given, as nothing here normalises them.
template <typename T>
class RectOf {
 public:
  RectOf() : X(0), Y(0), Width(0), Height(0) {}
  RectOf(T x, T y, T w, T h) : X(x), Y(y), Width(w), Height(h) {}
  RectOf(const PointOf<T>& p, const SizeOf<T>& s) : X(p.X), Y(p.Y), Width(s.Width), Height(s.Height) {}
  T GetLeft() const { return X; }
  T GetTop() const { return Y; }
  // The right edge is exclusive: X = 10 and Width = 5 give 15, the first column outside the
  // rectangle. The sum is computed in T, so with INT it must fit in an INT.
  T GetRight() const { return X + Width; }
  T GetBottom() const { return Y + Height; }
  // Zero or negative in either dimension counts as empty, so a rectangle with a width but no
  // height is empty too.
  BOOL IsEmptyArea() const { return Width <= 0 || Height <= 0; }
  // Moves the origin out by dx and dy and grows the size by twice that, which keeps the centre in
  // place: (10, 10, 20, 20) inflated by 5 and 5 becomes (5, 5, 30, 30). Negative amounts shrink
  // without a lower bound: -15 turns a width of 20 into -10, which IsEmptyArea then reports.
  void Inflate(T dx, T dy) {
    X -= dx;
    Y -= dy;
    Width += 2 * dx;
    Height += 2 * dy;
  }
  void Offset(T dx, T dy) {
    X += dx;
    Y += dy;
  }
  // Half-open test: the left and top edges are inside, the right and bottom ones outside, so a
  // point on the border between two adjoining rectangles belongs to one of them only. An empty
  // rectangle contains no point.
  BOOL Contains(T x, T y) const { return x >= X && x < X + Width && y >= Y && y < Y + Height; }
  T X;
  T Y;
  T Width;
  T Height;
};
using Size = SizeOf<INT>;
using SizeF = SizeOf<REAL>;
using Point = PointOf<INT>;
using PointF = PointOf<REAL>;
using Rect = RectOf<INT>;
using RectF = RectOf<REAL>;
}  // namespace Gdiplus
using GpPointF = Gdiplus::PointF;
using GpPoint = Gdiplus::Point;
using GpRectF = Gdiplus::RectF;
using GpRect = Gdiplus::Rect;
using GpSizeF = Gdiplus::SizeF;

// Describes locked pixels: row y starts at Scan0 plus y * Stride bytes. The format member has the
// same name as its type, and the leading :: makes the declaration name the global type.
struct BitmapData {
  UINT Width;
  UINT Height;
  // Bytes from one row to the next, padding included, so do not derive it from the width: five
  // 24-bit pixels take 15 bytes but a 4-byte aligned row takes 16. It is signed because bottom-up
  // bitmaps step backwards in memory, so do the row arithmetic in signed integers.
  INT Stride;
  ::PixelFormat PixelFormat;
  void* Scan0;
  UINT_PTR Reserved;
};
// Multiplies the row vector [r g b a 1], with channels scaled from 0 to 1. The diagonal scales and
// the last row adds: m[3][3] = 0.5 halves the alpha and m[4][0] = 0.1 adds a tenth of the full
// range to red. An identity matrix leaves colours unchanged.
struct ColorMatrix {
  REAL m[5][5];
};
// Clsid names the codec and is what GdipSaveImageToFile takes, whereas FormatID is the file format
// and compares with the ImageFormat constants. The strings are pointers, so copying the struct
// does not copy the text.
struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  // SigPattern and SigMask each point to SigCount signatures of SigSize bytes, laid end to end. A
  // file's leading bytes are masked before they are compared with the pattern.
  const BYTE* SigPattern;
  const BYTE* SigMask;
};
// NumberOfValues counts values, not bytes, and Value points at memory that the caller keeps alive
// during the save. A JPEG quality uses EncoderQuality as Guid, EncoderParameterValueTypeLong as
// Type, one value, and a pointer to a ULONG from 0 to 100.
struct EncoderParameter {
  GUID Guid;
  ULONG NumberOfValues;
  ULONG Type;
  void* Value;
};
// Parameter is the start of an array of Count entries, of which the struct itself has room for
// one. For three, allocate sizeof(EncoderParameters) plus two more EncoderParameter.
struct EncoderParameters {
  UINT Count;
  EncoderParameter Parameter[1];
};

// Formats and encoder parameters.
inline constexpr GUID ImageFormatUndefined = {
    0xb96b3ca9, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
// What GDI+ reports for a bitmap made in memory and not loaded from a file. The ids in this group
// differ only in their first field, so compare the whole GUID.
inline constexpr GUID ImageFormatMemoryBMP = {
    0xb96b3caa, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr GUID ImageFormatBMP = {0xb96b3cab, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr GUID ImageFormatJPEG = {0xb96b3cae, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr GUID ImageFormatPNG = {0xb96b3caf, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr GUID ImageFormatGIF = {0xb96b3cb0, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr GUID ImageFormatTIFF = {0xb96b3cb1, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr GUID ImageFormatIcon = {0xb96b3cb5, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
inline constexpr GUID EncoderQuality = {0x1d5be4b5, 0xfa4a, 0x452d, {0x9c, 0xdd, 0x5d, 0xb3, 0x51, 0x05, 0xe7, 0xeb}};

// Opaque objects of the flat interface.
struct GpGraphics;
// The types are only declared here, so callers hold pointers and cannot copy or delete the objects
// directly. While they are incomplete the compiler knows no relation between, say, GpBitmap and
// GpImage and will not convert one pointer to the other by itself.
struct GpImage;
struct GpBitmap;
struct GpPen;
struct GpBrush;
struct GpSolidFill;
struct GpLineGradient;
struct GpPath;
struct GpRegion;
struct GpFontFamily;
struct GpFont;
struct GpStringFormat;
struct GpImageAttributes;
struct GpMatrix;
struct GpCachedBitmap;
using DrawImageAbort = BOOL(CALLBACK*)(void*);

// Start-up (kept for the program's start-up order; the functions work without it).
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);
void* GdipAlloc(size_t size);
// Releases memory obtained from GdipAlloc. Do not mix the pair with new and delete or with malloc
// and free.
void GdipFree(void* memory);

// Graphics.
Status GdipCreateFromHDC(HDC dc, GpGraphics** graphics);
// The graphics draws into the image's own pixels, so the image must stay alive until the graphics
// is deleted.
Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
// Ends a graphics from either creating function. It does not release a DC the graphics was made
// from: the caller still owns that, and should delete the graphics first.
Status GdipDeleteGraphics(GpGraphics* graphics);
// This and the settings after it belong to the graphics and affect later drawing only. They stay
// in force until changed or until GdipRestoreGraphics brings back an earlier state.
Status GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode);
Status GdipGetSmoothingMode(GpGraphics* graphics, SmoothingMode* mode);
Status GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode);
Status GdipGetInterpolationMode(GpGraphics* graphics, InterpolationMode* mode);
Status GdipSetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode mode);
Status GdipGetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode* mode);
Status GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint hint);
Status GdipGetTextRenderingHint(GpGraphics* graphics, TextRenderingHint* hint);
Status GdipSetCompositingMode(GpGraphics* graphics, CompositingMode mode);
Status GdipGetCompositingMode(GpGraphics* graphics, CompositingMode* mode);
Status GdipSetCompositingQuality(GpGraphics* graphics, CompositingQuality quality);
Status GdipGetCompositingQuality(GpGraphics* graphics, CompositingQuality* quality);
// UnitPixel, UnitWorld and UnitDisplay are pixels; other units are NotImplemented.
Status GdipSetPageUnit(GpGraphics* graphics, Unit unit);
Status GdipGetPageUnit(GpGraphics* graphics, Unit* unit);
Status GdipGetDpiX(GpGraphics* graphics, REAL* dpi);
Status GdipGetDpiY(GpGraphics* graphics, REAL* dpi);
// The state written here is the key for the matching restore. Saves nest, and restoring an outer
// state also discards the ones saved after it, so their keys must not be used again.
Status GdipSaveGraphics(GpGraphics* graphics, GraphicsState* state);
Status GdipRestoreGraphics(GpGraphics* graphics, GraphicsState state);
Status GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
Status GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
Status GdipResetWorldTransform(GpGraphics* graphics);
Status GdipMultiplyWorldTransform(GpGraphics* graphics, const GpMatrix* matrix, MatrixOrder order);
Status GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, MatrixOrder order);
Status GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, MatrixOrder order);
// The angle is in degrees, clockwise on screen because y grows downward: 90 degrees takes the
// point (1, 0) to (0, 1).
Status GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, MatrixOrder order);
// Clips are kept in device pixels, transformed by the world transform in force when set.
Status GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, CombineMode mode);
Status GdipSetClipRectI(GpGraphics* graphics, INT x, INT y, INT width, INT height, CombineMode mode);
Status GdipSetClipRegion(GpGraphics* graphics, GpRegion* region, CombineMode mode);
Status GdipSetClipPath(GpGraphics* graphics, GpPath* path, CombineMode mode);
Status GdipSetClipHrgn(GpGraphics* graphics, HRGN region, CombineMode mode);
Status GdipSetClipGraphics(GpGraphics* graphics, GpGraphics* source, CombineMode mode);
Status GdipResetClip(GpGraphics* graphics);
// Writes into a region that the caller has already created, unlike the creating functions, which
// take a pointer to a pointer.
Status GdipGetClip(GpGraphics* graphics, GpRegion* region);
Status GdipGetClipBounds(GpGraphics* graphics, GpRectF* rect);
Status GdipGetClipBoundsI(GpGraphics* graphics, GpRect* rect);
Status GdipIsClipEmpty(GpGraphics* graphics, BOOL* empty);
// Colours are 0xAARRGGBB. 0xFF0000FF is opaque blue, while 0x000000FF has zero alpha, so leaving
// out the top byte gives a fully transparent colour.
Status GdipGraphicsClear(GpGraphics* graphics, ARGB color);
Status GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
Status GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width, INT height);
Status GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
Status GdipFillEllipseI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width, INT height);
Status GdipFillPolygon(GpGraphics* graphics, GpBrush* brush, const GpPointF* points, INT count, GpFillMode mode);
Status GdipFillPolygonI(GpGraphics* graphics, GpBrush* brush, const GpPoint* points, INT count, GpFillMode mode);
Status GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
Status GdipFillRegion(GpGraphics* graphics, GpBrush* brush, GpRegion* region);
Status GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
Status GdipDrawLineI(GpGraphics* graphics, GpPen* pen, INT x1, INT y1, INT x2, INT y2);
// Joins neighbouring points, so count points give count - 1 segments and the shape stays open.
// GdipDrawPolygon adds the segment back to the first point.
Status GdipDrawLines(GpGraphics* graphics, GpPen* pen, const GpPointF* points, INT count);
Status GdipDrawLinesI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count);
Status GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
// The pen is centred on the outline, so a one-pixel pen with x = 0 and width = 10 marks columns 0
// to 10, eleven in all, where a fill of the same rectangle covers ten. Pass width - 1 to stay
// inside an area that is width pixels wide.
Status GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT width, INT height);
Status GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
Status GdipDrawEllipseI(GpGraphics* graphics, GpPen* pen, INT x, INT y, INT width, INT height);
// The angles are in degrees, clockwise from the x axis, and sweep is an amount and not an end
// angle: start 90 with sweep 90 runs from the bottom of the ellipse to its left.
Status GdipDrawArc(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height, REAL start, REAL sweep);
Status GdipDrawPolygon(GpGraphics* graphics, GpPen* pen, const GpPointF* points, INT count);
Status GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);
// DrawImage at a point draws at the image's physical size (its resolution against 96 DPI).
Status GdipDrawImage(GpGraphics* graphics, GpImage* image, REAL x, REAL y);
// For example, an image 300 pixels wide at 150 DPI covers 300 * 96 / 150 = 192 pixels. Use the
// Rect versions where the size on screen must not depend on the file's resolution.
Status GdipDrawImageI(GpGraphics* graphics, GpImage* image, INT x, INT y);
Status GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height);
Status GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height);
// Takes the source rectangle out of the image and stretches it to the destination, so it both
// crops and scales. Null attributes mean that the colours are drawn unadjusted.
Status GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height, REAL srcX,
                             REAL srcY, REAL srcWidth, REAL srcHeight, Unit srcUnit,
                             const GpImageAttributes* attributes, DrawImageAbort callback, void* callbackData);
Status GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height, INT srcX,
                              INT srcY, INT srcWidth, INT srcHeight, Unit srcUnit, const GpImageAttributes* attributes,
                              DrawImageAbort callback, void* callbackData);
// A length of -1 means the text ends at its null character. The layout rectangle sets where lines
// wrap and align, and a zero width or height leaves that direction unbounded.
Status GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font, const GpRectF* layout,
                      const GpStringFormat* format, const GpBrush* brush);
// The result fits later drawing only if the font, format, layout and rendering hint are the same.
// With a layout too small for the text, codepointsFitted tells how much of it went in.
Status GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font, const GpRectF* layout,
                         const GpStringFormat* format, GpRectF* bounds, INT* codepointsFitted, INT* linesFilled);

// Images and bitmaps.
Status GdipLoadImageFromFile(const WCHAR* file, GpImage** image);
Status GdipCreateBitmapFromFile(const WCHAR* file, GpBitmap** bitmap);
struct IStream;
// The rest of a stream from its current position, read whole and decoded as a file would be.
Status GdipLoadImageFromStream(IStream* stream, GpImage** image);
Status GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
// Bitmaps are released through this function too, as there is no separate one for them. A clone is
// an object of its own and needs its own call.
Status GdipDisposeImage(GpImage* image);
Status GdipCloneImage(GpImage* image, GpImage** clone);
Status GdipGetImageWidth(GpImage* image, UINT* width);
Status GdipGetImageHeight(GpImage* image, UINT* height);
Status GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);
Status GdipGetImageType(GpImage* image, ImageType* type);
Status GdipGetImageRawFormat(GpImage* image, GUID* format);
Status GdipGetImageHorizontalResolution(GpImage* image, REAL* dpi);
Status GdipGetImageVerticalResolution(GpImage* image, REAL* dpi);
// Changes no pixels, only the resolution, and with it the size at which GdipDrawImage draws the
// bitmap at a point.
Status GdipBitmapSetResolution(GpBitmap* bitmap, REAL dpiX, REAL dpiY);
// A null scan0 allocates; a negative stride means rows from the bottom up.
Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0, GpBitmap** bitmap);
Status GdipCreateBitmapFromGraphics(INT width, INT height, GpGraphics* target, GpBitmap** bitmap);
// A copy of the bitmap's pixels as 32bppRGB (alpha is not read) or 24bppRGB.
Status GdipCreateBitmapFromHBITMAP(HBITMAP bitmap, HPALETTE palette, GpBitmap** out);
Status GdipCreateBitmapFromGdiDib(const BITMAPINFO* info, void* bits, GpBitmap** bitmap);
// A 32-bit DIB section with premultiplied alpha; pixels are first put over an opaque background.
Status GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* out, ARGB background);
Status GdipCreateBitmapFromHICON(HICON icon, GpBitmap** bitmap);
// The icon belongs to the caller, who ends it with DestroyIcon. It does not depend on the bitmap
// afterwards.
Status GdipCreateHICONFromBitmap(GpBitmap* bitmap, HICON* icon);
Status GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format, GpBitmap* source, GpBitmap** out);
// The rectangle selects the part to lock, and Scan0 then addresses its first pixel and not the
// bitmap's. The format asked for may differ from the bitmap's own, in which case the caller sees
// converted pixels.
Status GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format, BitmapData* data);
// Must follow each successful lock with the same BitmapData. Pixels changed through a converted or
// caller-supplied buffer reach the bitmap only here, and Scan0 must not be used afterwards.
Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data);
Status GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color);
Status GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB color);
// First half of a two-step query. size is in bytes and can exceed count * sizeof(ImageCodecInfo),
// because the block also holds the strings the entries point to. Allocate size bytes, not an array
// of count entries.
Status GdipGetImageEncodersSize(UINT* count, UINT* size);
// Pass the count and size just obtained. The entries' strings can lie in the same block, so keep
// it until the last use of them, and copy out the Clsid if only that is needed.
Status GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders);
Status GdipGetImageDecodersSize(UINT* count, UINT* size);
Status GdipGetImageDecoders(UINT count, UINT size, ImageCodecInfo* decoders);
// encoder is the Clsid of an entry from GdipGetImageEncoders, commonly found by its MimeType. An
// ImageFormat constant is a different kind of id and does not work here.
Status GdipSaveImageToFile(GpImage* image, const WCHAR* file, const CLSID* encoder, const EncoderParameters* params);

// Pens.
Status GdipCreatePen1(ARGB color, REAL width, Unit unit, GpPen** pen);
Status GdipCreatePen2(GpBrush* brush, REAL width, Unit unit, GpPen** pen);
Status GdipClonePen(GpPen* pen, GpPen** clone);
Status GdipDeletePen(GpPen* pen);
Status GdipSetPenWidth(GpPen* pen, REAL width);
Status GdipGetPenWidth(GpPen* pen, REAL* width);
Status GdipSetPenColor(GpPen* pen, ARGB color);
Status GdipGetPenColor(GpPen* pen, ARGB* color);
Status GdipSetPenBrushFill(GpPen* pen, GpBrush* brush);
Status GdipSetPenMode(GpPen* pen, PenAlignment alignment);
Status GdipGetPenMode(GpPen* pen, PenAlignment* alignment);
Status GdipSetPenLineJoin(GpPen* pen, LineJoin join);
Status GdipGetPenLineJoin(GpPen* pen, LineJoin* join);
Status GdipSetPenStartCap(GpPen* pen, LineCap cap);
Status GdipSetPenEndCap(GpPen* pen, LineCap cap);
// Sets the start, end and dash caps in one call. The odd number is part of the flat interface's
// name, so keep it.
Status GdipSetPenLineCap197819(GpPen* pen, LineCap start, LineCap end, DashCap dash);
// The limit is the miter's length relative to the pen width. At a limit of 10, corners sharper
// than about 11.5 degrees lose their point, while a right angle needs only about 1.41.
Status GdipSetPenMiterLimit(GpPen* pen, REAL limit);
Status GdipSetPenDashStyle(GpPen* pen, DashStyle style);
Status GdipGetPenDashStyle(GpPen* pen, DashStyle* style);
// Alternating dash and gap lengths in multiples of the pen width, not in pixels: {3, 1} with a pen
// of width 2 gives dashes of 6 and gaps of 2. Changing the width therefore rescales the pattern.
Status GdipSetPenDashArray(GpPen* pen, const REAL* dashes, INT count);
Status GdipSetPenDashOffset(GpPen* pen, REAL offset);

// Brushes.
Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
Status GdipSetSolidFillColor(GpSolidFill* brush, ARGB color);
Status GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color);
Status GdipCloneBrush(GpBrush* brush, GpBrush** clone);
Status GdipDeleteBrush(GpBrush* brush);
// Tells which kind of brush stands behind a GpBrush pointer. Check it before casting to
// GpSolidFill or GpLineGradient.
Status GdipGetBrushType(GpBrush* brush, GpBrushType* type);
// The two points set the direction and length of the gradient, and colour is constant across that
// line. From (0, 0) to (100, 0), x = 25 is a quarter of the way from color1 to color2, and wrap
// decides what follows beyond the ends.
Status GdipCreateLineBrush(const GpPointF* from, const GpPointF* to, ARGB color1, ARGB color2, GpWrapMode wrap,
                           GpLineGradient** brush);
Status GdipCreateLineBrushI(const GpPoint* from, const GpPoint* to, ARGB color1, ARGB color2, GpWrapMode wrap,
                            GpLineGradient** brush);
Status GdipCreateLineBrushFromRect(const GpRectF* rect, ARGB color1, ARGB color2, LinearGradientMode mode,
                                   GpWrapMode wrap, GpLineGradient** brush);
Status GdipCreateLineBrushFromRectI(const GpRect* rect, ARGB color1, ARGB color2, LinearGradientMode mode,
                                    GpWrapMode wrap, GpLineGradient** brush);
// The angle is in degrees clockwise from the x axis; scalable angles follow the rectangle's shape
// (45 degrees runs from corner to corner).
Status GdipCreateLineBrushFromRectWithAngle(const GpRectF* rect, ARGB color1, ARGB color2, REAL angle, BOOL scalable,
                                            GpWrapMode wrap, GpLineGradient** brush);
Status GdipCreateLineBrushFromRectWithAngleI(const GpRect* rect, ARGB color1, ARGB color2, REAL angle, BOOL scalable,
                                             GpWrapMode wrap, GpLineGradient** brush);
Status GdipSetLineColors(GpLineGradient* brush, ARGB color1, ARGB color2);
// Writes both colours, so the array needs room for two entries.
Status GdipGetLineColors(GpLineGradient* brush, ARGB* colors);
// The arrays run in parallel with count entries each, and positions must rise from 0 to 1. A
// factor is the share of the second colour: factors {0, 1, 0} at {0, 0.5, 1} go from the first
// colour to the second and back.
Status GdipSetLineBlend(GpLineGradient* brush, const REAL* factors, const REAL* positions, INT count);
// Gives a colour at each position in place of the two-colour blend. Positions follow the same
// rule, from 0 at the start to 1 at the end.
Status GdipSetLinePresetBlend(GpLineGradient* brush, const ARGB* colors, const REAL* positions, INT count);
Status GdipSetLineGammaCorrection(GpLineGradient* brush, BOOL gamma);
Status GdipSetLineWrapMode(GpLineGradient* brush, GpWrapMode wrap);
Status GdipGetLineRect(GpLineGradient* brush, GpRectF* rect);

// Paths.
Status GdipCreatePath(GpFillMode mode, GpPath** path);
Status GdipClonePath(GpPath* path, GpPath** clone);
Status GdipDeletePath(GpPath* path);
Status GdipResetPath(GpPath* path);
// Gives the number of entries needed for both GdipGetPathPoints and GdipGetPathTypes, whose arrays
// match index by index. Ask again after adding to the path.
Status GdipGetPointCount(GpPath* path, INT* count);
Status GdipGetPathPoints(GpPath* path, GpPointF* points, INT count);
Status GdipGetPathTypes(GpPath* path, BYTE* types, INT count);
Status GdipSetPathFillMode(GpPath* path, GpFillMode mode);
Status GdipGetPathFillMode(GpPath* path, GpFillMode* mode);
Status GdipStartPathFigure(GpPath* path);
// Closes the current figure with a line back to its start, and the next segment begins a new one.
// GdipStartPathFigure also begins a new figure but leaves the old one open, and
// GdipClosePathFigures closes all open figures.
Status GdipClosePathFigure(GpPath* path);
Status GdipClosePathFigures(GpPath* path);
// If a figure is open, a connecting line runs from its last point to the new start. Call
// GdipStartPathFigure first to keep the two apart.
Status GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2);
Status GdipAddPathLineI(GpPath* path, INT x1, INT y1, INT x2, INT y2);
Status GdipAddPathLine2(GpPath* path, const GpPointF* points, INT count);
Status GdipAddPathLine2I(GpPath* path, const GpPoint* points, INT count);
Status GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL start, REAL sweep);
Status GdipAddPathArcI(GpPath* path, INT x, INT y, INT width, INT height, REAL start, REAL sweep);
Status GdipAddPathBezier(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4);
Status GdipAddPathBezierI(GpPath* path, INT x1, INT y1, INT x2, INT y2, INT x3, INT y3, INT x4, INT y4);
// The first curve uses four points and each further one three, starting where the last ended, so
// count must be 4, 7, 10 and so on.
Status GdipAddPathBeziers(GpPath* path, const GpPointF* points, INT count);
Status GdipAddPathBeziersI(GpPath* path, const GpPoint* points, INT count);
Status GdipAddPathRectangle(GpPath* path, REAL x, REAL y, REAL width, REAL height);
Status GdipAddPathRectangleI(GpPath* path, INT x, INT y, INT width, INT height);
Status GdipAddPathEllipse(GpPath* path, REAL x, REAL y, REAL width, REAL height);
Status GdipAddPathEllipseI(GpPath* path, INT x, INT y, INT width, INT height);
Status GdipAddPathPolygon(GpPath* path, const GpPointF* points, INT count);
Status GdipAddPathPolygonI(GpPath* path, const GpPoint* points, INT count);
Status GdipAddPathPath(GpPath* path, const GpPath* added, BOOL connect);
Status GdipAddPathString(GpPath* path, const WCHAR* text, INT length, const GpFontFamily* family, INT style,
                         REAL emSize, const GpRectF* layout, const GpStringFormat* format);
Status GdipAddPathStringI(GpPath* path, const WCHAR* text, INT length, const GpFontFamily* family, INT style,
                          REAL emSize, const GpRect* layout, const GpStringFormat* format);
// The matrix affects only the reported bounds and leaves the path as it is. Without a pen the
// bounds are those of the bare outline, with no room for the stroke.
Status GdipGetPathWorldBounds(GpPath* path, GpRectF* bounds, const GpMatrix* matrix, const GpPen* pen);
// Changes the stored points themselves, so repeated calls accumulate.
Status GdipTransformPath(GpPath* path, GpMatrix* matrix);

// Regions.
Status GdipCreateRegion(GpRegion** region);
Status GdipCreateRegionRect(const GpRectF* rect, GpRegion** region);
Status GdipCreateRegionRectI(const GpRect* rect, GpRegion** region);
Status GdipCreateRegionPath(GpPath* path, GpRegion** region);
Status GdipCreateRegionHrgn(HRGN hrgn, GpRegion** region);
Status GdipCloneRegion(GpRegion* region, GpRegion** clone);
Status GdipDeleteRegion(GpRegion* region);
// Infinite and empty are opposites: an infinite region clips nothing away and an empty one clips
// everything. A region from GdipCreateRegion starts out infinite, so intersect or replace to
// narrow it, because a union leaves it infinite.
Status GdipSetInfinite(GpRegion* region);
Status GdipSetEmpty(GpRegion* region);
Status GdipCombineRegionRect(GpRegion* region, const GpRectF* rect, CombineMode mode);
Status GdipCombineRegionRectI(GpRegion* region, const GpRect* rect, CombineMode mode);
Status GdipCombineRegionPath(GpRegion* region, GpPath* path, CombineMode mode);
Status GdipCombineRegionRegion(GpRegion* region, GpRegion* other, CombineMode mode);
Status GdipTranslateRegion(GpRegion* region, REAL dx, REAL dy);
Status GdipIsEmptyRegion(GpRegion* region, GpGraphics* graphics, BOOL* empty);
Status GdipIsInfiniteRegion(GpRegion* region, GpGraphics* graphics, BOOL* infinite);
Status GdipGetRegionBounds(GpRegion* region, GpGraphics* graphics, GpRectF* rect);
Status GdipIsVisibleRegionPoint(GpRegion* region, REAL x, REAL y, GpGraphics* graphics, BOOL* visible);
// The pixels the region covers under the graphics' world transform; an infinite region gives null.
Status GdipGetRegionHRgn(GpRegion* region, GpGraphics* graphics, HRGN* hrgn);

// Fonts.
Status GdipCreateFontFamilyFromName(const WCHAR* name, void* collection, GpFontFamily** family);
Status GdipCloneFontFamily(GpFontFamily* family, GpFontFamily** clone);
Status GdipDeleteFontFamily(GpFontFamily* family);
Status GdipGetGenericFontFamilySansSerif(GpFontFamily** family);
Status GdipGetGenericFontFamilySerif(GpFontFamily** family);
Status GdipGetGenericFontFamilyMonospace(GpFontFamily** family);
// name must have room for LF_FACESIZE characters, including the terminating null.
Status GdipGetFamilyName(const GpFontFamily* family, WCHAR name[LF_FACESIZE], LANGID language);
Status GdipIsStyleAvailable(const GpFontFamily* family, INT style, BOOL* available);
// Em height, ascent, descent and line spacing are in the font's design units and need scaling by
// size / em height. With an em of 2048 and an ascent of 1854, a size of 16 has an ascent of 16 *
// 1854 / 2048, about 14.5.
Status GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* height);
Status GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* ascent);
Status GdipGetCellDescent(const GpFontFamily* family, INT style, UINT16* descent);
Status GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* spacing);
Status GdipCreateFont(const GpFontFamily* family, REAL size, INT style, Unit unit, GpFont** font);
Status GdipCreateFontFromDC(HDC dc, GpFont** font);
Status GdipCreateFontFromLogfontA(HDC dc, const LOGFONTA* logfont, GpFont** font);
Status GdipCreateFontFromLogfontW(HDC dc, const LOGFONTW* logfont, GpFont** font);
Status GdipCloneFont(GpFont* font, GpFont** clone);
Status GdipDeleteFont(GpFont* font);
// The family handed back is for the caller to release with GdipDeleteFontFamily, separately from
// the font.
Status GdipGetFamily(GpFont* font, GpFontFamily** family);
Status GdipGetFontSize(GpFont* font, REAL* size);
Status GdipGetFontStyle(GpFont* font, INT* style);
Status GdipGetFontUnit(GpFont* font, Unit* unit);
Status GdipGetFontHeight(const GpFont* font, const GpGraphics* graphics, REAL* height);
Status GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height);
Status GdipGetLogFontA(GpFont* font, GpGraphics* graphics, LOGFONTA* logfont);
Status GdipGetLogFontW(GpFont* font, GpGraphics* graphics, LOGFONTW* logfont);

// String formats.
Status GdipCreateStringFormat(INT flags, LANGID language, GpStringFormat** format);
Status GdipStringFormatGetGenericDefault(GpStringFormat** format);
Status GdipStringFormatGetGenericTypographic(GpStringFormat** format);
Status GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** clone);
Status GdipDeleteStringFormat(GpStringFormat* format);
// Replaces the whole set of flags. To add one, read the current flags, combine them with | and set
// the result.
Status GdipSetStringFormatFlags(GpStringFormat* format, INT flags);
Status GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags);
Status GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align);
Status GdipGetStringFormatAlign(const GpStringFormat* format, StringAlignment* align);
// Places the block of lines across the reading direction, which is vertically for horizontal text,
// while GdipSetStringFormatAlign works along the line. Centring text in a box needs both.
Status GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align);
Status GdipGetStringFormatLineAlign(const GpStringFormat* format, StringAlignment* align);
Status GdipSetStringFormatTrimming(GpStringFormat* format, StringTrimming trimming);
Status GdipGetStringFormatTrimming(const GpStringFormat* format, StringTrimming* trimming);
Status GdipSetStringFormatHotkeyPrefix(GpStringFormat* format, INT prefix);
Status GdipGetStringFormatHotkeyPrefix(const GpStringFormat* format, INT* prefix);

// Image attributes (colour matrix and colour key of drawn images).
Status GdipCreateImageAttributes(GpImageAttributes** attributes);
Status GdipCloneImageAttributes(const GpImageAttributes* attributes, GpImageAttributes** clone);
Status GdipDisposeImageAttributes(GpImageAttributes* attributes);
// enable set to FALSE turns the adjustment off for that type. grayMatrix comes into play only with
// ColorMatrixFlagsAltGray, which treats grey pixels apart from the rest.
Status GdipSetImageAttributesColorMatrix(GpImageAttributes* attributes, ColorAdjustType type, BOOL enable,
                                         const ColorMatrix* matrix, const ColorMatrix* grayMatrix,
                                         ColorMatrixFlags flags);
// A pixel turns transparent when its red, green and blue each lie between those of low and high,
// both ends included. Equal bounds key out a single colour.
Status GdipSetImageAttributesColorKeys(GpImageAttributes* attributes, ColorAdjustType type, BOOL enable, ARGB low,
                                       ARGB high);
Status GdipResetImageAttributes(GpImageAttributes* attributes, ColorAdjustType type);

// Matrices: [m11 m12; m21 m22; dx dy], points as row vectors.
Status GdipCreateMatrix(GpMatrix** matrix);
// The elements are given row by row, so x' = x * m11 + y * m21 + dx and y' = x * m12 + y * m22 +
// dy. With 2, 0, 0, 3, 10, 20 the point (1, 1) goes to (12, 23).
Status GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix);
Status GdipCloneMatrix(GpMatrix* matrix, GpMatrix** clone);
Status GdipDeleteMatrix(GpMatrix* matrix);
Status GdipSetMatrixElements(GpMatrix* matrix, REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
// Writes six values in the order that GdipCreateMatrix2 takes them, so elements needs room for
// six.
Status GdipGetMatrixElements(const GpMatrix* matrix, REAL* elements);
Status GdipMultiplyMatrix(GpMatrix* matrix, GpMatrix* other, MatrixOrder order);
Status GdipTranslateMatrix(GpMatrix* matrix, REAL dx, REAL dy, MatrixOrder order);
Status GdipScaleMatrix(GpMatrix* matrix, REAL sx, REAL sy, MatrixOrder order);
Status GdipRotateMatrix(GpMatrix* matrix, REAL angle, MatrixOrder order);
// Replaces the matrix by its inverse. A matrix that flattens the plane, such as a scale by zero,
// has no inverse, so check the status before relying on the result.
Status GdipInvertMatrix(GpMatrix* matrix);
Status GdipIsMatrixIdentity(const GpMatrix* matrix, BOOL* identity);
// Overwrites the points with their transformed positions, so keep a copy if the originals are
// still needed.
Status GdipTransformMatrixPoints(GpMatrix* matrix, GpPointF* points, INT count);

#include <platform/gdiplus_classes.h>
