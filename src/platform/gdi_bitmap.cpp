// Bitmaps: device-dependent bitmaps, DIB sections, DIB transfers (GetDIBits, SetDIBits,
// StretchDIBits), pixels and copies.
#include <platform/heap.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gdi_internal.h"

namespace platform::gdi {

namespace {

// The limit is inclusive: NewBitmap refuses a bitmap only when stride times height comes to more
// than 2^31 bytes.
constexpr size_t kMaxBitmapBytes = size_t{1} << 31;

// RGBQUAD stores blue, green, red and a reserved byte. Index 0 is black and index 1 is white, so a
// set bit in a monochrome bitmap reads as white.
const RGBQUAD kMono[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};

// The 16 VGA colours and, for 8 bits, a 6x6x6 cube with greys: what GetDIBits gives a colour
// bitmap read at 4 or 8 bits.
std::vector<RGBQUAD> DefaultTable(int bpp) {
  std::vector<RGBQUAD> t;
  if (bpp == 1) return {kMono[0], kMono[1]};
  static const BYTE vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                  {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                  {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                  {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  // The rows above are written red, green, blue, while RGBQUAD starts with blue, hence the
  // reversed indexes.
  for (const auto& c : vga) t.push_back({c[2], c[1], c[0], 0});
  if (bpp == 4) return t;
  // Red varies slowest and blue fastest, so cube colour (r, g, b) lands at index 16 + 36r + 6g +
  // b. The steps of 51 run from 0 to 255: (1, 0, 2) is index 54 with red 51 and blue 102.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        t.push_back({static_cast<BYTE>(b * 51), static_cast<BYTE>(g * 51), static_cast<BYTE>(r * 51), 0});
  // The 16 fixed colours and 216 cube colours fill indexes 0 to 231. The 24 left become greys from
  // 0 at index 232 up to 230 at index 255.
  while (t.size() < 256) {
    const BYTE v = static_cast<BYTE>((t.size() - 232) * 10);
    t.push_back({v, v, v, 0});
  }
  return t;
}

// Sets the last error itself on a bad handle, so callers can just return. The shared pointer keeps
// the object alive while the caller works on it, even if the handle is deleted meanwhile.
std::shared_ptr<BitmapObj> BitmapOf(HBITMAP h) {
  auto b = Lookup<BitmapObj>(h, Kind::Bitmap);
  if (!b) SetLastError(ERROR_INVALID_HANDLE);
  return b;
}

// Gatekeeper for headers supplied by the application; SetBitmapFormat and the size calculations
// rely on it having passed. Run-length compression is refused, and so are bit fields at any depth
// other than 16 or 32.
bool ValidHeader(const BITMAPINFOHEADER& h) {
  switch (h.biSize) {
    case 40:
    case 44:
    case 52:
    case 56:
    case 108:
    case 124:
      break;
    default:
      return false;
  }
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1) return false;
  // Besides limiting the size, the lower bound on biHeight lets callers negate a top-down height
  // without integer overflow.
  if (h.biWidth > 65535 || h.biHeight > 65535 || h.biHeight < -65535) return false;
  switch (h.biBitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
      return h.biCompression == BI_RGB;
    case 16:
    case 32:
      return h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS;
    default:
      return false;
  }
}

}  // namespace

// NewBitmap gets storage from calloc, so it has to go back through free. A pointer handed out by
// CreateDIBSection points into this block and dies with it.
BitmapObj::~BitmapObj() {
  std::free(storage);
}

// Blocks below 256 KiB are left alone. At 4 bytes a pixel, a 256x256 bitmap is exactly 262,144
// bytes and is the smallest square one that gets prefaulted.
void PrefaultForWriting(void* start, size_t bytes) {
  constexpr size_t kAtLeast = 256 * 1024;
  if (bytes >= kAtLeast) HeapPrefaultForWriting(start, bytes);
}

// Returns null for an empty size, one over the limit, or a failed allocation, and leaves the last
// error to the caller. Pixels start as zero because of calloc. Only 1-bit bitmaps get a colour
// table here; for 4 and 8 bits the caller must attach one.
std::shared_ptr<BitmapObj> NewBitmap(int width, int height, int bpp, bool bottomUp) {
  if (width <= 0 || height <= 0) return nullptr;
  const size_t stride = static_cast<size_t>(DibStride(width, bpp));
  if (stride * static_cast<size_t>(height) > kMaxBitmapBytes) return nullptr;
  auto b = std::make_shared<BitmapObj>();
  b->storage = static_cast<BYTE*>(std::calloc(stride * height, 1));
  if (!b->storage) return nullptr;
  PrefaultForWriting(b->storage, stride * height);
  b->px.bits = b->storage;
  b->px.width = width;
  b->px.height = height;
  b->px.bpp = bpp;
  b->px.stride = static_cast<int>(stride);
  b->px.bottomUp = bottomUp;
  if (bpp == 1) {
    b->table.assign(kMono, kMono + 2);
    // px.colors points into the object's own vector, so code that resizes or replaces table must
    // set this pointer again, as SetBitmapFormat and CopyBitmapObj do.
    b->px.colors = b->table.data();
    b->px.colorCount = 2;
  }
  return b;
}

// For indexed depths a biClrUsed of 0 means a full table. At 8 bits, 0 gives 256, 20 gives 20 and
// 300 is cut to 256. Deeper formats need no table, so there 0 means none.
int DibColorCount(const BITMAPINFOHEADER& h) {
  if (h.biBitCount <= 8) {
    const int full = 1 << h.biBitCount;
    return h.biClrUsed ? std::min<int>(static_cast<int>(h.biClrUsed), full) : full;
  }
  return static_cast<int>(std::min<DWORD>(h.biClrUsed, 256));
}

// Distance from the start of the header to the end of the colour table. An 8-bit DIB with a
// 40-byte header and biClrUsed 0 gives 40 + 256 * 4 = 1064; a 32-bit one with bit fields and no
// colours gives 40 + 12 = 52.
int DibHeaderBytes(const BITMAPINFOHEADER& h) {
  int bytes = static_cast<int>(h.biSize);
  if (h.biCompression == BI_BITFIELDS && h.biSize < 52) bytes += 12;
  return bytes + DibColorCount(h) * 4;
}

// Fills in the masks and colour table of bm from info, leaving its size and pixels alone. The
// header must have passed ValidHeader, because biSize is used here as an offset without another
// check.
bool SetBitmapFormat(BitmapObj* bm, const BITMAPINFO* info, UINT usage) {
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const BYTE* after = reinterpret_cast<const BYTE*>(info) + h.biSize;
  if (h.biCompression == BI_BITFIELDS) {
    // Headers of 52 bytes or more contain the three colour masks at offset 40; shorter ones have
    // them directly after the header.
    const BYTE* masks = h.biSize >= 52 ? reinterpret_cast<const BYTE*>(info) + 40 : after;
    std::memcpy(bm->bitfields, masks, 12);
    std::memcpy(bm->px.masks, bm->bitfields, 12);
    if (h.biSize < 52) after += 12;
  }
  if (h.biBitCount <= 8) {
    const int n = DibColorCount(h);
    // With this usage the entries are palette indexes and not RGBQUADs, so they can't be copied as
    // colours. Deeper formats don't get here, and their usage is not looked at.
    if (usage == DIB_PAL_COLORS) {
      LogUnsupported("DIB_PAL_COLORS colour tables");
      return false;
    }
    // The resize may move the vector's memory, so px.colors is taken only afterwards. This also
    // replaces the black and white table that NewBitmap gives a 1-bit bitmap.
    bm->table.resize(static_cast<size_t>(n));
    std::memcpy(bm->table.data(), after, static_cast<size_t>(n) * 4);
    bm->px.colors = bm->table.data();
    bm->px.colorCount = n;
  }
  return true;
}

// Describes the caller's DIB as a Pixels view without copying pixels. The view points into both
// bits and *table, so both must outlive it and the table must not be resized meanwhile.
bool PixelsOfDib(const BITMAPINFO* info, UINT usage, const void* bits, Pixels* px, std::vector<RGBQUAD>* table) {
  if (!info || !bits || !ValidHeader(info->bmiHeader)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // A throwaway object that lets SetBitmapFormat do the parsing. Its table goes away on return,
  // which is why px->colors is set to the copy in *table.
  BitmapObj scratch;
  if (!SetBitmapFormat(&scratch, info, usage)) return false;
  *table = scratch.table;
  *px = Pixels{};
  // One view type serves for reading and writing, so const is cast away. SetDIBits only reads
  // through the view; GetDIBits passes a buffer that it may write.
  px->bits = static_cast<BYTE*>(const_cast<void*>(bits));
  px->width = h.biWidth;
  px->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  px->bpp = h.biBitCount;
  px->stride = DibStride(h.biWidth, h.biBitCount);
  px->bottomUp = h.biHeight > 0;
  px->colors = table->data();
  px->colorCount = static_cast<int>(table->size());
  std::memcpy(px->masks, scratch.px.masks, sizeof px->masks);
  return true;
}

// Makes a deep copy with the same size, depth and row order. The source's lock is not taken here;
// CopyImage holds it around the call.
std::shared_ptr<BitmapObj> CopyBitmapObj(const BitmapObj& source, bool dibSection) {
  auto b = NewBitmap(source.px.width, source.px.height, source.px.bpp, source.px.bottomUp);
  if (!b) return nullptr;
  // A single block copy works because NewBitmap derives the stride from the same width and depth,
  // so the rows line up.
  std::memcpy(b->storage, source.px.bits, static_cast<size_t>(source.px.stride) * source.px.height);
  b->table = source.table;
  // Must point at the copy's own table; the source's pointer would dangle once the source is
  // destroyed.
  b->px.colors = b->table.empty() ? nullptr : b->table.data();
  b->px.colorCount = static_cast<int>(b->table.size());
  std::memcpy(b->bitfields, source.bitfields, sizeof b->bitfields);
  std::memcpy(b->px.masks, source.px.masks, sizeof b->px.masks);
  b->dibSection = dibSection;
  b->header = source.header;
  // A source that isn't a DIB section has no header from CreateDIBSection, so one is built from
  // its pixels. A negative height marks top-down rows.
  if (dibSection && !source.dibSection) {
    b->header = {40,
                 source.px.width,
                 source.px.bottomUp ? source.px.height : -source.px.height,
                 1,
                 static_cast<WORD>(source.px.bpp),
                 BI_RGB,
                 0,
                 0,
                 0,
                 0,
                 0};
  }
  return b;
}

// Copies `count` rows between two pixel views, converting the format.
void CopyRows(const Pixels& from, int fromLine, const Pixels& to, int toLine, int count) {
  // Only the width common to both views is copied, so further pixels of a wider destination keep
  // their values. Each row passes through 32-bit pixels, which does the format conversion. Row
  // numbers are not checked here and must be within both views.
  const int width = std::min(from.width, to.width);
  std::vector<uint32_t> span(static_cast<size_t>(width));
  for (int i = 0; i < count; ++i) {
    ReadSpan(from, 0, fromLine + i, width, span.data());
    WriteSpan(to, 0, toLine + i, width, span.data());
  }
}

}  // namespace platform::gdi

using namespace platform::gdi;

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (width < 0 || height < 0 || planes != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // An empty size yields the handle of the shared default bitmap, and no new object is added.
  if (width == 0 || height == 0) return static_cast<HBITMAP>(DefaultBitmap()->handle);
  if (bitsPerPixel != 1 && bitsPerPixel != 32) {
    LogUnsupported("CreateBitmap with other than 1 or 32 bits per pixel");
    return nullptr;
  }
  auto b = NewBitmap(width, height, static_cast<int>(bitsPerPixel), false);
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bits) {
    // The caller's rows are padded to 16 bits: 10 pixels at 1 bit take (10 + 15) / 16 * 2 = 2
    // bytes. The bitmap has its own stride, so rows are copied one by one, and the min below keeps
    // each inside its destination row.
    const int from = ((width * static_cast<int>(bitsPerPixel) + 15) / 16) * 2;
    for (int y = 0; y < height; ++y)
      std::memcpy(b->px.Row(y), static_cast<const BYTE*>(bits) + static_cast<size_t>(y) * from,
                  static_cast<size_t>(std::min(from, b->px.stride)));
  }
  return static_cast<HBITMAP>(AddObject(b));
}

// Only the size, planes, depth and bits are passed on. The row length is worked out again from the
// width, so bmWidthBytes has no influence.
HBITMAP CreateBitmapIndirect(const BITMAP* bitmap) {
  if (!bitmap) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateBitmap(bitmap->bmWidth, bitmap->bmHeight, bitmap->bmPlanes, bitmap->bmBitsPixel, bitmap->bmBits);
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  auto d = LookupDc(dc);
  if (!d) return nullptr;
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (width == 0 || height == 0) return static_cast<HBITMAP>(DefaultBitmap()->handle);
  // A memory DC still holding its default bitmap (or another monochrome one) makes monochrome.
  const bool mono = d->dcKind == DcKind::Memory && d->st.bitmap && d->st.bitmap->px.bpp == 1;
  // Anything not monochrome becomes 32 bits, whatever the depth of the DC's own bitmap.
  auto b = NewBitmap(width, height, mono ? 1 : 32, false);
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return static_cast<HBITMAP>(AddObject(b));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared first so that each failure below leaves the caller with a null pointer.
  if (bits) *bits = nullptr;
  if (section) {
    LogUnsupported("CreateDIBSection on a file mapping");
    return nullptr;
  }
  if (!info || !ValidHeader(info->bmiHeader)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // The sign of biHeight gives the row order: positive is bottom-up, negative is top-down.
  auto b = NewBitmap(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, h.biBitCount, h.biHeight > 0);
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!SetBitmapFormat(b.get(), info, usage)) return nullptr;
  b->dibSection = true;
  b->header = h;
  // The application gets the real pixel storage, not a copy. What it writes there changes the
  // bitmap directly, and the pointer is valid only as long as the bitmap object exists.
  if (bits) *bits = b->px.bits;
  return static_cast<HBITMAP>(AddObject(b));
}

// The first header sets the size and whether the result is monochrome or 32-bit; info describes
// only the initial bits, which SetDIBits converts.
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
  if (!header || header->biWidth <= 0 || header->biHeight == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int width = header->biWidth, height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  auto b = NewBitmap(width, height, header->biBitCount == 1 ? 1 : 32, false);
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The object needs a handle before it is filled, since SetDIBits finds its target by handle. If
  // no lines are copied, the handle is deleted again.
  HBITMAP handle = static_cast<HBITMAP>(AddObject(b));
  if ((init & CBM_INIT) && bits && info &&
      !SetDIBits(dc, handle, 0, static_cast<UINT>(std::abs(info->bmiHeader.biHeight)), bits, info, usage)) {
    DeleteObject(handle);
    return nullptr;
  }
  return handle;
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
  auto b = BitmapOf(bitmap);
  if (!b || !info || (dc && !LookupDc(dc))) {
    // If b is null, BitmapOf has already set ERROR_INVALID_HANDLE, which must not be overwritten.
    if (b) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Held until return, so the description, colour table and pixels all come from the same state of
  // the bitmap.
  std::lock_guard<std::mutex> guard(b->lock);
  const Pixels& from = b->px;
  // A zero bit count is a query: the header is filled in and bits is ignored.
  if (h.biBitCount == 0) {
    // Describe the bitmap.
    h.biWidth = from.width;
    h.biHeight = from.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(from.bpp);
    h.biCompression = (from.bpp == 16 || from.bpp == 32) && b->bitfields[0] ? BI_BITFIELDS : BI_RGB;
    h.biSizeImage = static_cast<DWORD>(DibStride(from.width, from.bpp) * from.height);
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    // The masks take the first 12 bytes of bmiColors, so in this case the caller needs room for
    // three DWORDs there.
    if (h.biCompression == BI_BITFIELDS) std::memcpy(info->bmiColors, b->bitfields, 12);
    return TRUE;
  }
  if (h.biWidth <= 0) h.biWidth = from.width;
  if (h.biHeight == 0) h.biHeight = from.height;
  if (h.biPlanes == 0) h.biPlanes = 1;
  h.biSizeImage = static_cast<DWORD>(DibStride(h.biWidth, h.biBitCount) * std::abs(h.biHeight));
  // The colour table the bits will use.
  std::vector<RGBQUAD> table;
  if (h.biBitCount <= 8) {
    // The bitmap's own table is used only when it has exactly as many entries as the requested
    // depth. An 8-bit DIB section with 20 colours read at 8 bits therefore gets the default table,
    // and its pixels are matched to that.
    table = (from.colorCount == (1 << h.biBitCount) && from.colors)
                ? std::vector<RGBQUAD>(from.colors, from.colors + from.colorCount)
                : DefaultTable(h.biBitCount);
    // Writes a full table, so at 8 bits the caller needs 1024 bytes after the header. It happens
    // before the check on bits, so a call with null bits still gets the colours.
    if (usage == DIB_RGB_COLORS) std::memcpy(info->bmiColors, table.data(), table.size() * 4);
    h.biClrUsed = 0;
  }
  if (!bits) return TRUE;
  Pixels to;
  std::vector<RGBQUAD> storage;
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32))) {
    LogUnsupported("GetDIBits into compressed formats");
    return 0;
  }
  // Passes DIB_RGB_COLORS instead of usage, because SetBitmapFormat would refuse palette colours.
  if (!PixelsOfDib(info, DIB_RGB_COLORS, bits, &to, &storage)) return 0;
  // Puts the table chosen above into the view. With another usage it was not written to info, so
  // what PixelsOfDib read from there may be different.
  if (h.biBitCount <= 8) {
    storage = table;
    to.colors = storage.data();
    to.colorCount = static_cast<int>(storage.size());
  }
  if (start >= static_cast<UINT>(from.height)) return 0;
  const int count =
      static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(std::min(from.height, to.height)) - start));
  // Scan lines count from the bottom of a bottom-up DIB; memory row r of `bits` holds scan start + r.
  for (int r = 0; r < count; ++r) {
    const int scan = static_cast<int>(start) + r;
    const int fromLine = to.bottomUp ? from.height - 1 - scan : scan;
    const int toLine = to.bottomUp ? to.height - 1 - r : r;
    CopyRows(from, fromLine, to, toLine, 1);
  }
  return count;
}

// The reverse of GetDIBits: bits holds the band beginning at scan start. Returns the number of
// lines copied, or 0 on failure. The DC only has to be valid; nothing is taken from it.
int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  auto b = BitmapOf(bitmap);
  if (!b || (dc && !LookupDc(dc))) return 0;
  Pixels from;
  std::vector<RGBQUAD> table;
  if (!PixelsOfDib(info, usage, bits, &from, &table)) return 0;
  std::lock_guard<std::mutex> guard(b->lock);
  const Pixels& to = b->px;
  if (start >= static_cast<UINT>(to.height)) return 0;
  const int count =
      static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(std::min(from.height, to.height)) - start));
  for (int r = 0; r < count; ++r) {
    const int scan = static_cast<int>(start) + r;
    const int toLine = from.bottomUp ? to.height - 1 - scan : scan;
    const int fromLine = from.bottomUp ? from.height - 1 - r : r;
    CopyRows(from, fromLine, to, toLine, 1);
  }
  return count;
}

LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, LPVOID bits) {
  auto b = BitmapOf(bitmap);
  if (!b || bytes < 0) return 0;
  std::lock_guard<std::mutex> guard(b->lock);
  const int rowBytes = ((b->px.width * b->px.bpp + 15) / 16) * 2;
  const LONG total = rowBytes * b->px.height;
  // With a null buffer the result is the size needed, whatever bytes says.
  if (!bits) return total;
  LONG done = 0;
  for (int y = 0; y < b->px.height && done < bytes; ++y) {
    // The last row may be cut short. A 10x4 monochrome bitmap has 2-byte rows, so a 5-byte buffer
    // receives 2, 2 and 1 bytes, and 5 is returned.
    const LONG n = std::min<LONG>(rowBytes, bytes - done);
    std::memcpy(static_cast<BYTE*>(bits) + done, b->px.Row(y), static_cast<size_t>(n));
    done += n;
  }
  return done;
}

// Takes rows padded to 16 bits, as GetBitmapBits gives them, and stops at the end of the input or
// of the bitmap. Rows beyond a short input keep their old pixels.
LONG SetBitmapBits(HBITMAP bitmap, DWORD bytes, const void* bits) {
  auto b = BitmapOf(bitmap);
  if (!b || !bits) return 0;
  std::lock_guard<std::mutex> guard(b->lock);
  const int rowBytes = ((b->px.width * b->px.bpp + 15) / 16) * 2;
  DWORD done = 0;
  for (int y = 0; y < b->px.height && done < bytes; ++y) {
    const DWORD n = std::min<DWORD>(static_cast<DWORD>(rowBytes), bytes - done);
    std::memcpy(b->px.Row(y), static_cast<const BYTE*>(bits) + done, n);
    done += n;
  }
  return static_cast<LONG>(done);
}

COLORREF GetPixel(HDC dc, int x, int y) {
  auto d = LookupDc(dc);
  if (!d) return CLR_INVALID;
  const POINT p = ToDevice(*d, x, y);
  Rgn visible = DrawableRegion(*d);
  // The application's clip region is optional; without one the drawable region alone decides. A
  // point outside gives CLR_INVALID and no pixel is read.
  if (d->st.clip) cairo_region_intersect(visible.get(), d->st.clip.get());
  if (!cairo_region_contains_point(visible.get(), p.x, p.y)) return CLR_INVALID;
  uint32_t value;
  if (!ReadDcPixels(*d, p.x, p.y, 1, 1, &value)) return CLR_INVALID;
  return ColorRefFromPixel(value);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  auto d = LookupDc(dc);
  if (!d) return CLR_INVALID;
  const POINT p = ToDevice(*d, x, y);
  Rgn one = RectRgn(p.x, p.y, p.x + 1, p.y + 1);
  // Stays CLR_INVALID if no target's clip contains the point, which is how SetPixelV recognises
  // failure.
  COLORREF result = CLR_INVALID;
  ForEachTarget(*d, [&](Target& t) {
    if (!cairo_region_contains_point(t.clip, p.x, p.y)) return;
    FillRegion(t, one.get(), SolidFill(PixelFromColorRef(color) & 0xFFFFFF), R2_COPYPEN);
    uint32_t stored;
    // The pixel is read back so that the result is the colour the target really stored, which on a
    // monochrome bitmap can differ from the one asked for. The origin turns device coordinates
    // into the target's own. With several targets the last one drawn decides.
    ReadSpan(t.px, p.x + t.origin.x, p.y + t.origin.y, 1, &stored);
    result = ColorRefFromPixel(stored);
  });
  return result;
}

BOOL SetPixelV(HDC dc, int x, int y, COLORREF color) {
  return SetPixel(dc, x, y, color) != CLR_INVALID ? TRUE : FALSE;
}

HANDLE CopyImage(HANDLE image, UINT type, int width, int height, UINT flags) {
  if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
    HICON copy = CopyIcon(static_cast<HICON>(image));
    // A size of 0 by 0 keeps the icon as it is. Otherwise its bitmaps are scaled by calling
    // CopyImage again and a new icon is built from them.
    if (copy && (width || height)) {
      ICONINFO ii;
      if (GetIconInfo(copy, &ii)) {
        HBITMAP color =
            ii.hbmColor ? static_cast<HBITMAP>(CopyImage(ii.hbmColor, IMAGE_BITMAP, width, height, 0)) : nullptr;
        BITMAP mb{};
        GetObjectA(ii.hbmMask, sizeof mb, &mb);
        // Without a colour bitmap the mask holds two images stacked on each other, so it is twice
        // the icon's height: 64 rows for a 32-pixel icon. A height of 0 stays 0 and keeps the
        // source's.
        const int maskHeight = ii.hbmColor ? height : height * 2;
        HBITMAP mask = static_cast<HBITMAP>(CopyImage(ii.hbmMask, IMAGE_BITMAP, width, maskHeight, 0));
        ICONINFO sized{ii.fIcon, ii.xHotspot, ii.yHotspot, mask, color};
        HICON resized = CreateIconIndirect(&sized);
        // GetIconInfo gives the caller its own bitmaps and CreateIconIndirect copies what it is
        // given, so both the original pair and the scaled pair must be deleted here.
        DeleteObject(ii.hbmColor);
        DeleteObject(ii.hbmMask);
        DeleteObject(color);
        DeleteObject(mask);
        DestroyIcon(copy);
        copy = resized;
      }
    }
    // The original is destroyed only when there is a copy to replace it.
    if (copy && (flags & LR_COPYDELETEORG)) DestroyIcon(static_cast<HICON>(image));
    return copy;
  }
  if (type != IMAGE_BITMAP) {
    LogUnsupported("CopyImage of other than bitmaps, icons and cursors");
    return nullptr;
  }
  auto b = BitmapOf(static_cast<HBITMAP>(image));
  if (!b) return nullptr;
  std::shared_ptr<BitmapObj> copy;
  {
    std::lock_guard<std::mutex> guard(b->lock);
    // Each dimension of zero or less falls back to the source's own, independently of the other.
    const int w = width > 0 ? width : b->px.width, h = height > 0 ? height : b->px.height;
    const bool dib = (flags & LR_CREATEDIBSECTION) != 0;
    const int bpp = (flags & LR_MONOCHROME) ? 1 : b->px.bpp;
    if (w == b->px.width && h == b->px.height && bpp == b->px.bpp) {
      copy = CopyBitmapObj(*b, dib || b->dibSection);
    } else {
      copy = NewBitmap(w, h, bpp, b->px.bottomUp);
      if (copy) {
        // An indexed copy of the same depth needs the source's colours. When LR_MONOCHROME lowers
        // the depth, the black and white table from NewBitmap stays.
        if (bpp == b->px.bpp && bpp <= 8) {
          copy->table = b->table;
          copy->px.colors = copy->table.data();
          copy->px.colorCount = static_cast<int>(copy->table.size());
        }
        std::vector<uint32_t> src(static_cast<size_t>(b->px.width)), dst(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
          // Scaling picks one source pixel for each target pixel, without blending. Going from 4
          // rows to 2 takes rows 0 and 2; from 2 to 4 takes 0, 0, 1, 1. The division rounds down,
          // so the index stays below the source size, and the 64-bit product can't overflow.
          ReadSpan(b->px, 0, static_cast<int>((static_cast<int64_t>(y) * b->px.height) / h), b->px.width, src.data());
          for (int x = 0; x < w; ++x) dst[x] = src[static_cast<size_t>((static_cast<int64_t>(x) * b->px.width) / w)];
          WriteSpan(copy->px, 0, y, w, dst.data());
        }
        // A DIB section stays one even without LR_CREATEDIBSECTION; the flag only adds the
        // property to other bitmaps.
        copy->dibSection = dib || b->dibSection;
        copy->header = {40, w, copy->px.bottomUp ? h : -h, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0, 0, 0};
      }
    }
  }
  if (!copy) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE out = AddObject(copy);
  // Comes after the lock is released and the copy has its handle, so a failed copy leaves the
  // original in place.
  if (flags & LR_COPYDELETEORG) DeleteObject(image);
  return out;
}
