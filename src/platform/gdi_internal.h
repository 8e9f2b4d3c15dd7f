// Shared between the GDI, GDI+, image and surface files; not part of the layer's interface.
//
// Pixels are handled as 32-bit values in the BGRA byte order of a 32-bit DIB (0xAARRGGBB as a
// little-endian word). Every drawing call resolves its DC into one or more Targets (a canvas with
// its device origin and clip; the screen DC has one per top-level window), turns its figure into
// device pixels and paints them through the functions below.
#pragma once

#include <cairo.h>
#include <platform/gdi.h>
#include <platform/windowing.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::gdi {

// Logs "zelcc platform: <what> is not supported" once per text and sets ERROR_NOT_SUPPORTED.
void LogUnsupported(const char* what);

// ---- Regions -------------------------------------------------------------------------------

struct RegionDeleter {
  void operator()(cairo_region_t* r) const { cairo_region_destroy(r); }
};
using Rgn = std::unique_ptr<cairo_region_t, RegionDeleter>;
Rgn EmptyRgn();
Rgn RectRgn(int left, int top, int right, int bottom);
inline Rgn RectRgn(const RECT& r) {
  return RectRgn(r.left, r.top, r.right, r.bottom);
}
Rgn CopyRgn(const cairo_region_t* r);
// NULLREGION, SIMPLEREGION or COMPLEXREGION.
int RegionKind(const cairo_region_t* r);
RECT RegionBox(const cairo_region_t* r);
// Builds a region from the pixels of an A8 mask whose value is above 127, placed at (x, y).
Rgn RegionFromMask(const BYTE* mask, int width, int height, int stride, int x, int y);
// The pixels a cairo figure covers without smoothing, sampled at pixel centres, over `bounds`.
Rgn RasterizeFigure(const RECT& bounds, const std::function<void(cairo_t*)>& figure);

// ---- Pixels ----------------------------------------------------------------------------------

inline uint32_t PixelFromColorRef(COLORREF c) {
  return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
inline COLORREF ColorRefFromPixel(uint32_t p) {
  return ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16);
}
// Rounded a * b / 255 for bytes.
inline uint32_t Mul255(uint32_t a, uint32_t b) {
  const uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// A view of stored rows in any DIB layout.
struct Pixels {
  BYTE* bits = nullptr;
  int width = 0;
  int height = 0;
  int bpp = 32;
  int stride = 0;  // bytes between rows in memory
  bool bottomUp = false;
  const RGBQUAD* colors = nullptr;  // colour table for 1, 4 and 8 bits
  int colorCount = 0;
  DWORD masks[3] = {0, 0, 0};  // red, green, blue masks of 16 and 32 bits (0: the defaults)

  BYTE* Row(int y) const { return bits + static_cast<ptrdiff_t>(bottomUp ? height - 1 - y : y) * stride; }
  bool Is32() const { return bpp == 32 && (masks[0] == 0 || masks[0] == 0xFF0000u); }
};
// Bytes per row of a DIB (rows rounded up to 4 bytes).
inline int DibStride(int width, int bpp) {
  return ((width * bpp + 31) / 32) * 4;
}
// Pixels x .. x + count - 1 of line y as BGRA values (alpha 0 where the format has none).
void ReadSpan(const Pixels& px, int x, int y, int count, uint32_t* out);
// Stores BGRA values; formats with a colour table take the nearest entry.
void WriteSpan(const Pixels& px, int x, int y, int count, const uint32_t* in);

// ---- Objects ---------------------------------------------------------------------------------

enum class Kind : BYTE { Pen = 1, Brush, Font, Bitmap, Region, Palette, DC, Icon };

struct Object {
  Kind kind;
  HGDIOBJ handle = nullptr;
  bool stock = false;
  // Guarded by the table's lock.
  int selected = 0;
  bool deletePending = false;
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
};

// Something to draw on: a bitmap's pixels or a window surface. Drawing holds `lock`.
struct Canvas {
  std::mutex lock;
  Pixels px;  // guarded by lock (a surface changes size)
  virtual ~Canvas() = default;
  // With the lock held: pixels in `r` (canvas coordinates) changed.
  virtual void Changed(const RECT&) {}
  // With the lock held, before `px` is read or drawn: a canvas that makes its pixels late makes them.
  virtual void Ready() {}
};

struct BitmapObj : Object, Canvas {
  BitmapObj() : Object(Kind::Bitmap) {}
  ~BitmapObj() override;
  BYTE* storage = nullptr;  // owned pixel memory
  std::vector<RGBQUAD> table;
  bool dibSection = false;  // the program sees the bits (bmBits, DIBSECTION)
  BITMAPINFOHEADER header{};
  DWORD bitfields[3] = {0, 0, 0};
};

struct PenObj : Object {
  PenObj() : Object(Kind::Pen) {}
  DWORD style = PS_SOLID;  // with type, end cap and join bits
  int width = 1;
  COLORREF color = 0;
  bool extended = false;
  bool dcPen = false;         // the DC_PEN stock pen: the DC's pen colour
  std::vector<DWORD> dashes;  // PS_USERSTYLE
};

struct BrushObj : Object {
  BrushObj() : Object(Kind::Brush) {}
  UINT style = BS_SOLID;
  COLORREF color = 0;
  int hatch = 0;
  bool dcBrush = false;
  // BS_PATTERN and BS_DIBPATTERN: the pattern as BGRA values; monochrome patterns keep 0/1 in
  // `mono` and take the DC's text and background colours when used.
  int patternWidth = 0;
  int patternHeight = 0;
  std::vector<uint32_t> pattern;
  std::vector<BYTE> mono;
  bool monochrome = false;
};

struct RealFont;
struct FontObj : Object {
  FontObj() : Object(Kind::Font) {}
  LOGFONTW lf{};
  std::once_flag realized;
  // Set once `real` is made: a font is drawn with thousands of times, and the once-flag's own
  // check reaches the C++ runtime's thread-local data on every call.
  std::atomic<bool> ready{false};
  std::shared_ptr<RealFont> real;
};

struct RegionObj : Object {
  RegionObj() : Object(Kind::Region) {}
  std::mutex lock;
  Rgn rgn;
};

struct PaletteObj : Object {
  PaletteObj() : Object(Kind::Palette) {}
  std::vector<PALETTEENTRY> entries;
};

struct IconObj : Object {
  IconObj() : Object(Kind::Icon) {}
  bool isIcon = true;
  DWORD hotX = 0;
  DWORD hotY = 0;
  int width = 0;
  int height = 0;
  std::shared_ptr<BitmapObj> color;  // null for a monochrome icon
  std::shared_ptr<BitmapObj> mask;   // 1 bit; twice the height for a monochrome icon
  bool shared = false;               // system pictures are never destroyed
};

enum class DcKind { Memory, Window, Screen };

struct DcState {
  std::shared_ptr<PenObj> pen;
  std::shared_ptr<BrushObj> brush;
  std::shared_ptr<FontObj> font;
  std::shared_ptr<BitmapObj> bitmap;  // memory DCs
  std::shared_ptr<PaletteObj> palette;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  COLORREF dcBrushColor = 0xFFFFFF;
  COLORREF dcPenColor = 0;
  int bkMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  int stretchMode = BLACKONWHITE;
  int polyFillMode = ALTERNATE;
  UINT textAlign = 0;
  POINT windowOrg{0, 0};
  POINT viewportOrg{0, 0};
  POINT brushOrg{0, 0};
  POINT position{0, 0};
  std::shared_ptr<cairo_region_t> clip;  // device coordinates; null: none
};

struct DcObj : Object {
  DcObj() : Object(Kind::DC) {}
  ~DcObj() override;
  DcKind dcKind = DcKind::Memory;
  HWND window = nullptr;
  bool fromPaint = false;
  bool windowArea = false;         // a window DC of the whole window (frame included)
  std::shared_ptr<Canvas> canvas;  // window DCs: the top-level window's surface
  POINT origin{0, 0};              // canvas position of device (0, 0)
  Rgn visible;                     // window DCs: device coordinates
  DcState st;
  std::vector<DcState> saved;
};

// The object table. Handles are 32-bit values; Lookup checks the kind (Kind{} for any).
HGDIOBJ AddObject(std::shared_ptr<Object> object, bool stock = false);
std::shared_ptr<Object> LookupObject(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> Lookup(HGDIOBJ handle, Kind kind) {
  auto o = LookupObject(handle);
  if (!o || o->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(o);
}
std::shared_ptr<DcObj> LookupDc(HDC dc);  // sets ERROR_INVALID_HANDLE when not a DC
// Selection bookkeeping: selecting counts the object in, releasing may free a pending deletion.
void Retain(const std::shared_ptr<Object>& object);
void Release(const std::shared_ptr<Object>& object);
// Removes an object from the table (DCs and icons have their own deletion rules).
void RemoveObject(HGDIOBJ handle);
int SelectedCount(const Object& object);
std::shared_ptr<PenObj> StockPen(int index);
std::shared_ptr<BrushObj> StockBrush(int index);
std::shared_ptr<FontObj> StockFont(int index);
std::shared_ptr<BitmapObj> DefaultBitmap();
std::shared_ptr<PaletteObj> DefaultPalette();
void InitDcState(DcState* st);

// ---- Bitmaps ---------------------------------------------------------------------------------

// A new bitmap object with zeroed pixels (not yet in the table). Top-down unless bottomUp.
std::shared_ptr<BitmapObj> NewBitmap(int width, int height, int bpp, bool bottomUp);
// Fills the colour table and masks from a DIB header; false for what is not supported.
bool SetBitmapFormat(BitmapObj* bm, const BITMAPINFO* info, UINT usage);
std::shared_ptr<BitmapObj> CopyBitmapObj(const BitmapObj& source, bool dibSection);
// A view of a program's packed DIB (header, colour table, bits); `table` keeps the colours.
bool PixelsOfDib(const BITMAPINFO* info, UINT usage, const void* bits, Pixels* px, std::vector<RGBQUAD>* table);
// Copies rows between two views, converting the format.
void CopyRows(const Pixels& from, int fromLine, const Pixels& to, int toLine, int count);
// Size of the colour table of a DIB header (entries), and where the bits start.
int DibColorCount(const BITMAPINFOHEADER& h);
int DibHeaderBytes(const BITMAPINFOHEADER& h);  // header, masks and colour table

// ---- Pixel memory ----------------------------------------------------------------------------

// Makes the pages of a new pixel buffer that is about to be drawn over whole present in one call,
// instead of one page fault per page as the drawing first touches each (a window-sized buffer has
// a few hundred pages, and a fault costs several times what the bulk call costs per page). Small
// buffers and systems without the call are left alone; the contents do not change.
void PrefaultForWriting(void* start, size_t bytes);

// ---- Drawing ---------------------------------------------------------------------------------

// One place a DC draws to. Device coordinates map to canvas pixels by adding `origin`.
struct Target {
  Canvas* canvas = nullptr;
  Pixels px;
  POINT origin{0, 0};
  cairo_region_t* clip = nullptr;  // device coordinates, already within the canvas
};
// Runs `draw` for each target of the DC with the canvas locked; false when the DC is not one.
// With `source`, that canvas is locked too while `draw` runs (it may be a target's own canvas).
bool ForEachTarget(DcObj& dc, const std::function<void(Target&)>& draw, Canvas* source = nullptr);
// The union of what ForEachTarget would clip to (device coordinates).
Rgn DrawableRegion(DcObj& dc);
// Reads device pixels of a DC (a memory bitmap, a window surface, the composed screen) into a
// width x height BGRA buffer; pixels outside stay 0. False when the DC has nothing to read.
bool ReadDcPixels(DcObj& dc, int x, int y, int width, int height, uint32_t* out);
inline POINT ToDevice(const DcObj& dc, int x, int y) {
  return {x - dc.st.windowOrg.x + dc.st.viewportOrg.x, y - dc.st.windowOrg.y + dc.st.viewportOrg.y};
}
inline RECT ToDevice(const DcObj& dc, const RECT& r) {
  const POINT a = ToDevice(dc, r.left, r.top);
  const POINT b = ToDevice(dc, r.right, r.bottom);
  return {a.x, a.y, b.x, b.y};
}
RECT Normalized(RECT r);
void NoteChange(Target& t, const RECT& deviceRect);
// A window DC (a null or desktop window: the screen) clipped by the DCX_CLIP* flags and, when
// given, to `intersect` (client coordinates).
HDC CreateWindowDc(HWND window, DWORD dcxFlags, const cairo_region_t* intersect, bool fromPaint);

// What fills pixels: a raw colour or a brush pattern (with per-pixel transparency for hatches
// in TRANSPARENT mode).
struct Fill {
  enum Type { None, Solid, Pattern } type = None;
  uint32_t color = 0;
  int width = 0;
  int height = 0;
  std::shared_ptr<std::vector<uint32_t>> pattern;
  std::shared_ptr<std::vector<BYTE>> opaque;  // 0: leave the pixel alone
  POINT origin{0, 0};                         // device position of the pattern's (0, 0)
};
Fill FillOfBrush(const DcObj& dc, const BrushObj* brush);
Fill SolidFill(uint32_t pixel);
COLORREF PenColor(const DcObj& dc, const PenObj& pen);
// Paints the region (device coordinates) with the ROP2 mode.
void FillRegion(Target& t, const cairo_region_t* area, const Fill& fill, int rop2);
// Ternary raster operation over a region; `source` (may be null) gives the source pixel of each
// device pixel.
using SourceFn = std::function<uint32_t(int x, int y)>;
void RopRegion(Target& t, const cairo_region_t* area, const Fill& pattern, const SourceFn& source, DWORD rop);
// Calls `change` with BGRA spans of the target under the area (device coordinates, clipped), and
// stores what it leaves there.
using SpanFn = std::function<void(int x, int y, int count, uint32_t* pixels)>;
void ChangeSpans(Target& t, const cairo_region_t* area, const SpanFn& change);
// Blends `color` into the pixels under an A8 coverage mask placed at device (x, y): the text
// operation (alpha 0 where covered).
void BlendCoverage(Target& t, const BYTE* mask, int width, int height, int stride, int x, int y, uint32_t color);

// ---- System colours --------------------------------------------------------------------------
std::shared_ptr<BrushObj> ResolveBrush(HBRUSH brush);  // also system colour index + 1

// ---- Icons (gdi_icon.cpp), used by images and GDI+ ------------------------------------------
// Ids of the system pictures the shell's file information shows for document kinds (LoadImageA
// with a null instance gives the shared picture).
inline constexpr int kShellPictureDocument = 32700;
inline constexpr int kShellPictureText = 32701;
inline constexpr int kShellPictureImage = 32702;
inline constexpr int kShellPictureAudio = 32703;
inline constexpr int kShellPictureVideo = 32704;
inline constexpr int kShellPictureFolder = 32705;

HICON IconFromBitmaps(const std::shared_ptr<BitmapObj>& color, const std::shared_ptr<BitmapObj>& mask, bool isIcon,
                      DWORD hotX, DWORD hotY);

}  // namespace platform::gdi
