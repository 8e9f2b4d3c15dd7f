// GDI+ images: bitmaps in four pixel formats, their pixels and locks, conversions to and from
// GDI bitmaps and icons, and loading and saving through the image codecs.
#include <platform/com.h>
#include <platform/files.h>
#include <platform/text.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec_internal.h"
#include "gdiplus_internal.h"

// Implements the flat GDI+ bitmap calls over GpBitmap objects, whose `px` describes rows of 24 or
// 32 bit pixels. NewImage builds them on a zeroed buffer of their own or on the caller's memory;
// this destructor frees only the former. ReadArgb and WriteArgb translate between the stored
// format and straight ARGB, and most conversions pass through that pair. Loading runs from file or
// stream through Decode to a new image, and saving goes the other way through an encoder picked
// from kCodecs. LockBits records its request in the bitmap, and UnlockBits relies on that record
// to copy changes back.
GpImage::~GpImage() {
  std::free(owned);
}

namespace platform::gdiplus {

namespace {

// Only these four layouts are understood by ReadArgb and WriteArgb, so a new format has to be
// taught to both before it is let through here.
bool Supported(PixelFormat f) {
  return f == PixelFormat24bppRGB || f == PixelFormat32bppRGB || f == PixelFormat32bppARGB ||
         f == PixelFormat32bppPARGB;
}

// A GDI+ pixel format keeps its bits per pixel in bits 8 to 15: PixelFormat24bppRGB is 0x21808,
// and 0x218 & 0xFF is 0x18, or 24.
int BitsOf(PixelFormat f) {
  return (f >> 8) & 0xFF;
}

// A new image; with scan0 null the pixels are allocated (zeroed), else the caller's are used.
GpBitmap* NewImage(int width, int height, PixelFormat format, int stride, BYTE* scan0) {
  // Null stands for bad arguments as well as for failed allocation, so callers that need to tell
  // the two apart check their arguments first.
  if (width <= 0 || height <= 0 || !Supported(format)) return nullptr;
  auto* img = new GpBitmap;
  img->width = width;
  img->height = height;
  img->format = format;
  img->px.width = width;
  img->px.height = height;
  img->px.bpp = BitsOf(format);
  if (scan0) {
    // The stride is kept as a magnitude, with the direction of the rows apart from it in
    // `bottomUp`.
    img->px.stride = std::abs(stride);
    img->px.bottomUp = stride < 0;
    // With a negative stride, scan0 is the top row and lies last in memory, while `bits` must be
    // the lowest address. For height 3 and stride -8 that is scan0 - 16.
    img->px.bits = stride < 0 ? scan0 + static_cast<ptrdiff_t>(stride) * (height - 1) : scan0;
  } else {
    img->px.stride = gdi::DibStride(width, img->px.bpp);
    // The product is widened to size_t first, so a large picture does not overflow int.
    img->owned = static_cast<BYTE*>(std::calloc(static_cast<size_t>(img->px.stride) * height, 1));
    if (!img->owned) {
      delete img;
      return nullptr;
    }
    img->px.bits = img->owned;
  }
  return img;
}

// The first call measures the text with its terminator, the second fills the buffer, and strlen
// then cuts the terminator off. If the conversion fails, the result is an empty string.
std::string Utf8(const WCHAR* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Cursors report the icon format, as there is no separate raw format for them here.
GUID RawFormatOf(codec::Format f) {
  switch (f) {
    case codec::Format::Bmp:
      return ImageFormatBMP;
    case codec::Format::Png:
      return ImageFormatPNG;
    case codec::Format::Jpeg:
      return ImageFormatJPEG;
    case codec::Format::Gif:
      return ImageFormatGIF;
    case codec::Format::Tiff:
      return ImageFormatTIFF;
    case codec::Format::Ico:
    case codec::Format::Cur:
      return ImageFormatIcon;
    default:
      return ImageFormatUndefined;
  }
}

// `*out` is written only on success, so Load and LoadStream set it to null before they come here.
Status Decode(const std::vector<BYTE>& data, GpBitmap** out) {
  codec::Image image;
  if (!codec::Decode(data.data(), data.size(), &image)) return OutOfMemory;  // as the platform answers
  // Loaded pictures are never indexed here: transparency makes them ARGB, else RGB.
  const PixelFormat format =
      image.hasAlpha ? PixelFormat32bppARGB : (image.bitsPerPixel == 32 ? PixelFormat32bppRGB : PixelFormat24bppRGB);
  GpBitmap* b = NewImage(image.width, image.height, format, 0, nullptr);
  if (!b) return OutOfMemory;
  // Decoded pixels are straight BGRA rows: ARGB takes them as they are.
  for (int y = 0; y < image.height; ++y) {
    const uint32_t* row = image.pixels.data() + static_cast<size_t>(y) * image.width;
    // A 24 bit row has three bytes per pixel and cannot take a straight copy of 32 bit values, so
    // the RGB formats go through WriteSpan.
    if (format == PixelFormat32bppARGB) {
      std::memcpy(b->px.Row(y), row, static_cast<size_t>(image.width) * 4);
    } else {
      gdi::WriteSpan(b->px, 0, y, image.width, row);
    }
  }
  b->dpiX = static_cast<REAL>(image.dpiX);
  b->dpiY = static_cast<REAL>(image.dpiY);
  b->raw = RawFormatOf(image.format);
  *out = b;
  return Ok;
}

// A file that cannot be read gives Win32Error, while one that is read but not understood gives the
// OutOfMemory of Decode.
Status Load(const WCHAR* file, GpBitmap** out) {
  if (!file || !out) return InvalidParameter;
  *out = nullptr;
  std::vector<BYTE> data;
  if (!codec::ReadWholeFile(platform::HostPath(Utf8(file).c_str()), &data)) return Win32Error;
  return Decode(data, out);
}

// The rest of `stream` from where it stands.
Status LoadStream(IStream* stream, GpBitmap** out) {
  if (!stream || !out) return InvalidParameter;
  *out = nullptr;
  std::vector<BYTE> data;
  BYTE chunk[65536];
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
    if (FAILED(hr)) return Win32Error;
    // The bytes are added before the test for the end, because a last short read may return
    // S_FALSE together with data. A stream of 70000 bytes gives 65536 and then 4464, and both must
    // be kept.
    data.insert(data.end(), chunk, chunk + got);
    if (got == 0 || hr == S_FALSE) break;
  }
  return Decode(data, out);
}

// One row of the table behind both the codec lists and saving. A row with `encoder` false appears
// only among the decoders and cannot be chosen for saving.
struct Codec {
  CLSID clsid;
  GUID format;
  const char16_t* name;
  const char16_t* description;
  const char16_t* extensions;
  const char16_t* mime;
  codec::Format kind;
  bool encoder;
};

// The codec ids differ only in the low digits of their first field: Clsid(6) starts with
// 0x557CF406.
constexpr GUID Clsid(DWORD last) {
  return {0x557CF400 | last, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
}

// The order here is the order callers see in both lists. A new row changes the counts and sizes
// that CodecSizes reports without further edits.
const Codec kCodecs[] = {
    {Clsid(0), ImageFormatBMP, u"Built-in BMP Codec", u"BMP", u"*.BMP;*.DIB;*.RLE", u"image/bmp", codec::Format::Bmp,
     true},
    {Clsid(1), ImageFormatJPEG, u"Built-in JPEG Codec", u"JPEG", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg",
     codec::Format::Jpeg, true},
    {Clsid(2), ImageFormatGIF, u"Built-in GIF Codec", u"GIF", u"*.GIF", u"image/gif", codec::Format::Gif, true},
    {Clsid(5), ImageFormatTIFF, u"Built-in TIFF Codec", u"TIFF", u"*.TIF;*.TIFF", u"image/tiff", codec::Format::Tiff,
     true},
    {Clsid(6), ImageFormatPNG, u"Built-in PNG Codec", u"PNG", u"*.PNG", u"image/png", codec::Format::Png, true},
    {Clsid(7), ImageFormatIcon, u"Built-in ICO Codec", u"ICO", u"*.ICO", u"image/x-icon", codec::Format::Ico, false},
};

// The terminator is counted too, so u"BMP" gives 4; the size sums and the copying in FillCodecs
// both depend on that.
size_t Chars(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n + 1;
}

// The size is in bytes and covers one record plus four terminated texts per codec. The BMP row has
// 19 + 4 + 18 + 10 = 51 characters, which adds 102 bytes to its record.
void CodecSizes(bool encoders, UINT* count, UINT* size) {
  *count = 0;
  *size = 0;
  for (const Codec& c : kCodecs) {
    if (encoders && !c.encoder) continue;
    ++*count;
    *size +=
        sizeof(ImageCodecInfo) +
        static_cast<UINT>((Chars(c.name) + Chars(c.description) + Chars(c.extensions) + Chars(c.mime)) * sizeof(WCHAR));
  }
}

Status FillCodecs(bool encoders, UINT count, UINT size, ImageCodecInfo* out) {
  UINT wantCount, wantSize;
  CodecSizes(encoders, &wantCount, &wantSize);
  // Both numbers must be exactly what CodecSizes gives for the same list; a larger buffer is
  // refused as well. This is what keeps the texts written below inside the buffer.
  if (!out || count != wantCount || size != wantSize) return GenericError;
  // The texts follow the records in the same buffer, as the platform lays them out.
  auto* text = reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(out) + count * sizeof(ImageCodecInfo));
  // Copies one text with its terminator, moves the write position past it and returns where it
  // starts. The records thus point into the caller's own buffer and are valid only as long as that
  // buffer is.
  auto put = [&](const char16_t* s) {
    const size_t n = Chars(s);
    std::memcpy(text, s, n * sizeof(WCHAR));
    const WCHAR* at = text;
    text += n;
    return at;
  };
  UINT i = 0;
  for (const Codec& c : kCodecs) {
    // This must skip the same rows as CodecSizes, or the records and texts would no longer fit the
    // checked size.
    if (encoders && !c.encoder) continue;
    ImageCodecInfo& info = out[i++];
    info = {};
    info.Clsid = c.clsid;
    info.FormatID = c.format;
    info.CodecName = put(c.name);
    info.DllName = nullptr;
    info.FormatDescription = put(c.description);
    info.FilenameExtension = put(c.extensions);
    info.MimeType = put(c.mime);
    info.Flags = (c.encoder ? ImageCodecFlagsEncoder : 0) | ImageCodecFlagsDecoder | ImageCodecFlagsSupportBitmap |
                 ImageCodecFlagsBuiltin;
    info.Version = 1;
  }
  return Ok;
}

// Converts rows between an image and a buffer in another of the four formats.
void ConvertOut(GpImage& img, const GpRect& r, PixelFormat format, BYTE* buffer, int stride) {
  for (int y = 0; y < r.Height; ++y) {
    // The stride keeps its sign, so a negative one walks backwards through memory from the first
    // row. Buffer rows count from 0, while image rows count from r.Y.
    BYTE* row = buffer + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < r.Width; ++x) {
      const uint32_t argb = ReadArgb(img, r.X + x, r.Y + y);
      if (format == PixelFormat24bppRGB) {
        // Bytes go out as blue, green, red and the alpha is dropped: 0x80112233 becomes 33 22 11.
        row[x * 3] = static_cast<BYTE>(argb);
        row[x * 3 + 1] = static_cast<BYTE>(argb >> 8);
        row[x * 3 + 2] = static_cast<BYTE>(argb >> 16);
        continue;
      }
      const uint32_t v = format == PixelFormat32bppPARGB
                             ? codec::Premultiply(argb)
                             : (format == PixelFormat32bppRGB ? (argb | 0xFF000000u) : argb);
      std::memcpy(row + x * 4, &v, 4);
    }
  }
}

// The reverse of ConvertOut. Each pixel is first made straight ARGB, and WriteArgb then puts it
// into the image's own format, so neither side needs to know the other's layout.
void ConvertIn(GpImage& img, const GpRect& r, PixelFormat format, const BYTE* buffer, int stride) {
  for (int y = 0; y < r.Height; ++y) {
    const BYTE* row = buffer + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < r.Width; ++x) {
      uint32_t v;
      if (format == PixelFormat24bppRGB) {
        v = row[x * 3] | row[x * 3 + 1] << 8 | static_cast<uint32_t>(row[x * 3 + 2]) << 16 | 0xFF000000u;
      } else {
        // memcpy is used because a caller's buffer need not be aligned to four bytes.
        std::memcpy(&v, row + x * 4, 4);
        if (format == PixelFormat32bppPARGB)
          v = codec::Unpremultiply(v);
        else if (format == PixelFormat32bppRGB)
          v |= 0xFF000000u;
      }
      WriteArgb(img, r.X + x, r.Y + y, v);
    }
  }
}

// Turns an image without pixels into null, so that one test covers both cases before any pixel is
// touched.
GpImage* Check(GpImage* image) {
  return image && image->px.bits ? image : nullptr;
}

}  // namespace

// The result is straight ARGB whatever the storage, with alpha 255 for both RGB formats.
// Coordinates are not checked and no lock is taken; both are left to the caller.
uint32_t ReadArgb(const GpImage& img, int x, int y) {
  const BYTE* p = img.px.Row(y) + x * (img.px.bpp / 8);
  if (img.px.bpp == 24) return p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16 | 0xFF000000u;
  uint32_t v;
  std::memcpy(&v, p, 4);
  if (img.format == PixelFormat32bppRGB) return v | 0xFF000000u;
  if (img.format == PixelFormat32bppPARGB) return codec::Unpremultiply(v);
  return v;
}

// Takes straight ARGB and, like ReadArgb, neither checks coordinates nor locks. Alpha is lost in
// the RGB formats: writing 0x00112233 to a 24 bit image reads back as 0xFF112233.
void WriteArgb(GpImage& img, int x, int y, uint32_t argb) {
  BYTE* p = img.px.Row(y) + x * (img.px.bpp / 8);
  if (img.px.bpp == 24) {
    p[0] = static_cast<BYTE>(argb);
    p[1] = static_cast<BYTE>(argb >> 8);
    p[2] = static_cast<BYTE>(argb >> 16);
    return;
  }
  if (img.format == PixelFormat32bppPARGB)
    argb = codec::Premultiply(argb);
  else if (img.format == PixelFormat32bppRGB)
    argb |= 0xFF000000u;
  std::memcpy(p, &argb, 4);
}

// Returns a new Cairo surface holding a copy of the pixels, or null on failure; the caller must
// destroy it. Later changes to the image do not show in it.
cairo_surface_t* ImageSurface(GpImage& img, const GpImageAttributes* attributes) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.width, img.height);
  // Cairo reports failure through an error surface rather than a null pointer, hence the status
  // test.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // Cairo requires a flush before its pixels are touched directly and cairo_surface_mark_dirty
  // afterwards, or it may work from stale contents.
  cairo_surface_flush(s);
  BYTE* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const bool plain = !attributes || (!attributes->key && !attributes->matrix);
  for (int y = 0; y < img.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    // CAIRO_FORMAT_ARGB32 is premultiplied too, so these rows can be copied whole as long as no
    // colour key or matrix has to change them.
    if (plain && img.format == PixelFormat32bppPARGB) {
      std::memcpy(row, img.px.Row(y), static_cast<size_t>(img.width) * 4);
      continue;
    }
    for (int x = 0; x < img.width; ++x) {
      uint32_t argb = ReadArgb(img, x, y);
      if (!plain) {
        const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
        if (attributes->key) {
          const ARGB lo = attributes->keyLow, hi = attributes->keyHigh;
          auto within = [](int v, ARGB l, ARGB h, int shift) {
            return v >= static_cast<int>((l >> shift) & 0xFF) && v <= static_cast<int>((h >> shift) & 0xFF);
          };
          // All three colours must lie within their limits, ends included; alpha plays no part.
          // With limits 0xFFF0F0F0 and 0xFFFFFFFF, the pixel 0xFFF5FAFF becomes fully transparent.
          if (within(r, lo, hi, 16) && within(g, lo, hi, 8) && within(b, lo, hi, 0)) argb = 0;
        }
        // A pixel that is zero skips the matrix, so one removed by the colour key cannot be made
        // visible again by a matrix that adds alpha.
        if (attributes->matrix && argb && !(attributes->matrixFlags == ColorMatrixFlagsSkipGrays && r == g && b == g)) {
          // The colour is a row vector of red, green, blue, alpha and 1, so the fifth matrix row
          // acts as a constant offset.
          const double v[5] = {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                               (argb >> 24) / 255.0, 1.0};
          uint32_t out[4];
          for (int j = 0; j < 4; ++j) {
            double c = 0;
            for (int i = 0; i < 5; ++i) c += v[i] * attributes->colorMatrix.m[i][j];
            // Clamping comes before scaling, so results outside 0 to 1 cannot spill into the
            // neighbouring channel. Red 51 is 0.2; a factor of 2 makes it 0.4, which is stored as
            // 102.
            out[j] = static_cast<uint32_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
          }
          argb = out[3] << 24 | out[0] << 16 | out[1] << 8 | out[2];
        }
      }
      // Premultiplying comes last because the key and the matrix work on straight colours.
      row[x] = codec::Premultiply(argb);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace platform::gdiplus

using namespace platform::gdiplus;
namespace codec = platform::codec;
namespace gdi = platform::gdi;

Status GdipLoadImageFromFile(const WCHAR* file, GpImage** image) {
  GpBitmap* b = nullptr;
  const Status s = Load(file, &b);
  // A failed load leaves `b` null, so the caller's pointer is null too and never stale.
  if (image) *image = b;
  return s;
}

Status GdipCreateBitmapFromFile(const WCHAR* file, GpBitmap** bitmap) {
  return Load(file, bitmap);
}

Status GdipLoadImageFromStream(IStream* stream, GpImage** image) {
  GpBitmap* b = nullptr;
  const Status s = LoadStream(stream, &b);
  if (image) *image = b;
  return s;
}

Status GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) { return LoadStream(stream, bitmap); }

Status GdipDisposeImage(GpImage* image) {
  if (!image) return InvalidParameter;
  // The cast restores the type NewImage allocated. Pixels passed in through scan0 stay with the
  // caller.
  delete static_cast<GpBitmap*>(image);
  return Ok;
}

Status GdipCloneImage(GpImage* image, GpImage** clone) {
  if (!Check(image) || !clone) return InvalidParameter;
  std::lock_guard<std::mutex> guard(image->lock);
  // The clone always gets memory of its own, even if the source sits on the caller's scan0, and
  // starts out unlocked whatever the state of the source.
  GpBitmap* b = NewImage(image->width, image->height, image->format, 0, nullptr);
  if (!b) return OutOfMemory;
  gdi::CopyRows(image->px, 0, b->px, 0, image->height);
  b->dpiX = image->dpiX;
  b->dpiY = image->dpiY;
  b->raw = image->raw;
  *clone = b;
  return Ok;
}

Status GdipGetImageWidth(GpImage* image, UINT* width) {
  if (!image || !width) return InvalidParameter;
  *width = static_cast<UINT>(image->width);
  return Ok;
}

Status GdipGetImageHeight(GpImage* image, UINT* height) {
  if (!image || !height) return InvalidParameter;
  *height = static_cast<UINT>(image->height);
  return Ok;
}

Status GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
  return GetField(image, &GpImage::format, format);
}

Status GdipGetImageType(GpImage* image, ImageType* type) {
  if (!image || !type) return InvalidParameter;
  *type = ImageTypeBitmap;
  return Ok;
}

Status GdipGetImageRawFormat(GpImage* image, GUID* format) {
  return GetField(image, &GpImage::raw, format);
}

Status GdipGetImageHorizontalResolution(GpImage* image, REAL* dpi) {
  return GetField(image, &GpImage::dpiX, dpi);
}

Status GdipGetImageVerticalResolution(GpImage* image, REAL* dpi) {
  return GetField(image, &GpImage::dpiY, dpi);
}

Status GdipBitmapSetResolution(GpBitmap* bitmap, REAL dpiX, REAL dpiY) {
  if (!bitmap || dpiX <= 0 || dpiY <= 0) return InvalidParameter;
  // Only the recorded resolution changes; the pixels and the size stay as they are.
  bitmap->dpiX = dpiX;
  bitmap->dpiY = dpiY;
  return Ok;
}

Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap) {
  if (!bitmap || width <= 0 || height <= 0) return InvalidParameter;
  if (!Supported(format)) return Unsupported("GDI+ bitmaps in other formats than 24bppRGB and 32bpp(P)(A)RGB");
  // A given stride must hold a full row and be a multiple of four, in either direction. Five
  // pixels at 24 bits need 15 bytes, so 16 is the smallest accepted. Without scan0 the stride is
  // ignored.
  if (scan0 && (std::abs(stride) < width * BitsOf(format) / 8 || stride % 4)) return InvalidParameter;
  // The limit is on the area, not on each side, and is computed in 64 bits so that the product
  // cannot overflow.
  if (static_cast<int64_t>(width) * height > int64_t{platform::codec::kMaxDimension} * platform::codec::kMaxDimension)
    return OutOfMemory;
  *bitmap = NewImage(width, height, format, stride, scan0);
  return *bitmap ? Ok : OutOfMemory;
}

Status GdipCreateBitmapFromGraphics(INT width, INT height, GpGraphics* target, GpBitmap** bitmap) {
  if (!target) return InvalidParameter;
  return GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppPARGB, nullptr, bitmap);
}

namespace {

Status FromPixels(const gdi::Pixels& px, GpBitmap** out) {
  // Anything but 24 bits becomes 32bppRGB, not ARGB, so the spare byte of GDI pixels is never
  // taken for alpha.
  const PixelFormat format = px.bpp == 24 ? PixelFormat24bppRGB : PixelFormat32bppRGB;
  GpBitmap* b = NewImage(px.width, px.height, format, 0, nullptr);
  if (!b) return OutOfMemory;
  gdi::CopyRows(px, 0, b->px, 0, px.height);
  *out = b;
  return Ok;
}

}  // namespace

Status GdipCreateBitmapFromHBITMAP(HBITMAP bitmap, HPALETTE, GpBitmap** out) {
  auto bm = gdi::Lookup<gdi::BitmapObj>(bitmap, gdi::Kind::Bitmap);
  if (!bm || !out) return InvalidParameter;
  // The lock is held while FromPixels copies, so the new bitmap is independent of the handle
  // afterwards.
  std::lock_guard<std::mutex> guard(bm->lock);
  return FromPixels(bm->px, out);
}

Status GdipCreateBitmapFromGdiDib(const BITMAPINFO* info, void* bits, GpBitmap** bitmap) {
  if (!info || !bits || !bitmap) return InvalidParameter;
  gdi::Pixels px;
  std::vector<RGBQUAD> table;
  if (!gdi::PixelsOfDib(info, DIB_RGB_COLORS, bits, &px, &table)) return InvalidParameter;
  // The pixels are copied here, so the caller may free `bits` once this returns.
  return FromPixels(px, bitmap);
}

Status GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* out, ARGB background) {
  if (!Check(bitmap) || !out) return InvalidParameter;
  BITMAPINFO info{};
  // A positive height means a bottom-up DIB, which is why picture row y is written to row height -
  // 1 - y below. At 32 bits a row needs no padding, so the width also serves as the stride.
  info.bmiHeader = {40, bitmap->width, bitmap->height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP h = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!h) return OutOfMemory;
  std::lock_guard<std::mutex> guard(bitmap->lock);
  const uint32_t ba = background >> 24;
  for (int y = 0; y < bitmap->height; ++y) {
    auto* row = static_cast<uint32_t*>(bits) + static_cast<size_t>(bitmap->height - 1 - y) * bitmap->width;
    for (int x = 0; x < bitmap->width; ++x) {
      const uint32_t argb = ReadArgb(*bitmap, x, y);
      // A background with alpha 0 means none: the pixels keep their alpha, premultiplied. Any
      // other alpha only switches blending on and does not weigh in it.
      if (ba == 0) {
        row[x] = codec::Premultiply(argb);
        continue;
      }
      // Over the background colour.
      const uint32_t a = argb >> 24;
      // Each channel is mixed by the pixel's alpha. 0x80FF0000 over white gives red 128 + 127 =
      // 255 and green and blue 0 + 127, so 0xFFFF7F7F.
      uint32_t v = 0;
      for (int sh = 0; sh < 24; sh += 8)
        v |= (gdi::Mul255((argb >> sh) & 0xFF, a) + gdi::Mul255((background >> sh) & 0xFF, 255 - a)) << sh;
      row[x] = v | 0xFF000000u;
    }
  }
  *out = h;
  return Ok;
}

Status GdipCreateBitmapFromHICON(HICON icon, GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  ICONINFO info{};
  // GetIconInfo hands over new bitmaps that the caller owns, so every way out from here on has to
  // delete both.
  if (!GetIconInfo(icon, &info)) return InvalidParameter;
  BITMAP bm{};
  GetObjectA(info.hbmMask, sizeof bm, &bm);
  // An icon without a colour bitmap has a mask of double height, with the mask proper above the
  // picture: 32 by 64 means an icon of 32 by 32.
  const int w = bm.bmWidth, h = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
  GpBitmap* b = NewImage(w, h, PixelFormat32bppARGB, 0, nullptr);
  if (!b) {
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return OutOfMemory;
  }
  auto color = gdi::Lookup<gdi::BitmapObj>(info.hbmColor, gdi::Kind::Bitmap);
  auto mask = gdi::Lookup<gdi::BitmapObj>(info.hbmMask, gdi::Kind::Bitmap);
  std::vector<uint32_t> c(static_cast<size_t>(w)), m(static_cast<size_t>(w));
  bool alpha = false;
  // The whole picture is searched before any pixel is written, since a single alpha other than
  // zero decides how all of them are read. Colour bitmaps without alpha have zero there throughout
  // and would otherwise come out invisible.
  for (int y = 0; y < h && color; ++y) {
    gdi::ReadSpan(color->px, 0, y, w, c.data());
    alpha = alpha || std::any_of(c.begin(), c.end(), [](uint32_t p) { return (p >> 24) != 0; });
  }
  for (int y = 0; y < h; ++y) {
    // Without a colour bitmap the picture is read from the lower half of the mask, starting at row
    // h.
    if (color)
      gdi::ReadSpan(color->px, 0, y, w, c.data());
    else
      gdi::ReadSpan(mask->px, 0, y + h, w, c.data());
    gdi::ReadSpan(mask->px, 0, y, w, m.data());
    for (int x = 0; x < w; ++x) {
      // When no alpha was found, the mask decides: white is transparent and black is opaque.
      const uint32_t a = alpha ? (c[x] >> 24) : ((m[x] & 0xFFFFFF) ? 0 : 255);
      WriteArgb(*b, x, y, (c[x] & 0xFFFFFF) | a << 24);
    }
  }
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  *bitmap = b;
  return Ok;
}

Status GdipCreateHICONFromBitmap(GpBitmap* bitmap, HICON* icon) {
  if (!Check(bitmap) || !icon) return InvalidParameter;
  auto color = gdi::NewBitmap(bitmap->width, bitmap->height, 32, true);
  auto mask = gdi::NewBitmap(bitmap->width, bitmap->height, 1, true);
  if (!color || !mask) return OutOfMemory;
  color->dibSection = true;
  color->header = {40, bitmap->width, bitmap->height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<uint32_t> c(static_cast<size_t>(bitmap->width)), m(c.size());
  {
    std::lock_guard<std::mutex> guard(bitmap->lock);
    for (int y = 0; y < bitmap->height; ++y) {
      for (int x = 0; x < bitmap->width; ++x) {
        c[x] = ReadArgb(*bitmap, x, y);
        // The mask is white only where alpha is exactly 0, matching how GdipCreateBitmapFromHICON
        // reads it; partly transparent pixels count as part of the icon.
        m[x] = (c[x] >> 24) ? 0 : 0xFFFFFF;
      }
      gdi::WriteSpan(color->px, 0, y, bitmap->width, c.data());
      gdi::WriteSpan(mask->px, 0, y, bitmap->width, m.data());
    }
  }
  *icon = gdi::IconFromBitmaps(color, mask, true, static_cast<DWORD>(bitmap->width / 2),
                               static_cast<DWORD>(bitmap->height / 2));
  return *icon ? Ok : OutOfMemory;
}

Status GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format, GpBitmap* source, GpBitmap** out) {
  // The area must lie wholly inside the source; it is refused rather than clipped.
  if (!Check(source) || !out || x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > source->width ||
      y + height > source->height)
    return InvalidParameter;
  if (format == PixelFormatDontCare) format = source->format;
  if (!Supported(format)) return Unsupported("GDI+ bitmaps in other formats than 24bppRGB and 32bpp(P)(A)RGB");
  GpBitmap* b = NewImage(width, height, format, 0, nullptr);
  if (!b) return OutOfMemory;
  std::lock_guard<std::mutex> guard(source->lock);
  // Going through straight ARGB lets the copy have a different format from the source.
  for (int yy = 0; yy < height; ++yy)
    for (int xx = 0; xx < width; ++xx) WriteArgb(*b, xx, yy, ReadArgb(*source, x + xx, y + yy));
  b->dpiX = source->dpiX;
  b->dpiY = source->dpiY;
  *out = b;
  return Ok;
}

Status GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format, BitmapData* data) {
  if (!Check(bitmap) || !data) return InvalidParameter;
  const GpRect r = rect ? *rect : GpRect(0, 0, bitmap->width, bitmap->height);
  if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.X + r.Width > bitmap->width ||
      r.Y + r.Height > bitmap->height)
    return InvalidParameter;
  if (!Supported(format)) return Unsupported("LockBits in other formats than 24bppRGB and 32bpp(P)(A)RGB");
  std::lock_guard<std::mutex> guard(bitmap->lock);
  // The mutex is released when this returns, so it is `locked` that marks the bitmap as taken
  // until GdipBitmapUnlockBits. A second lock is refused even if the areas do not overlap.
  if (bitmap->locked) return WrongState;
  const int bytes = BitsOf(format) / 8;
  // In the bitmap's own format the caller works on the real pixels, so changes show at once and
  // unlocking has nothing to copy.
  if (format == bitmap->format && !(flags & ImageLockModeUserInputBuf)) {
    // The bitmap's own rows.
    data->Scan0 = bitmap->px.Row(r.Y) + r.X * bytes;
    // The sign is put back so that adding the stride to Scan0 leads to the next row down the
    // picture.
    data->Stride = bitmap->px.bottomUp ? -bitmap->px.stride : bitmap->px.stride;
  } else {
    BYTE* buffer;
    int stride;
    if (flags & ImageLockModeUserInputBuf) {
      // Only the row width can be checked; the caller must provide r.Height rows of this stride.
      if (!data->Scan0 || std::abs(data->Stride) < r.Width * bytes) return InvalidParameter;
      buffer = static_cast<BYTE*>(data->Scan0);
      stride = data->Stride;
    } else {
      stride = gdi::DibStride(r.Width, BitsOf(format));
      // The buffer belongs to the bitmap and must keep its place until unlocking, since Scan0
      // points into it.
      bitmap->lockBuffer.assign(static_cast<size_t>(stride) * r.Height, 0);
      buffer = bitmap->lockBuffer.data();
    }
    // Without the read flag the picture is not copied out. The bitmap's own buffer then starts as
    // zeros, and pixels the caller leaves alone are written back as zeros.
    if (flags & ImageLockModeRead) ConvertOut(*bitmap, r, format, buffer, stride);
    data->Scan0 = buffer;
    data->Stride = stride;
  }
  data->Width = static_cast<UINT>(r.Width);
  data->Height = static_cast<UINT>(r.Height);
  data->PixelFormat = format;
  data->Reserved = 0;
  // The request is kept because unlocking takes the rectangle, format and flags from here, not
  // from the caller's BitmapData.
  bitmap->locked = true;
  bitmap->lockFlags = flags;
  bitmap->lockRect = r;
  bitmap->lockFormat = format;
  return Ok;
}

Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data) {
  if (!bitmap || !data) return InvalidParameter;
  std::lock_guard<std::mutex> guard(bitmap->lock);
  if (!bitmap->locked) return WrongState;
  // This must stay the same test as in GdipBitmapLockBits; otherwise direct pixels would be
  // converted onto themselves or a buffer's changes lost.
  const bool direct = bitmap->lockFormat == bitmap->format && !(bitmap->lockFlags & ImageLockModeUserInputBuf);
  if (!direct && (bitmap->lockFlags & ImageLockModeWrite))
    ConvertIn(*bitmap, bitmap->lockRect, bitmap->lockFormat, static_cast<const BYTE*>(data->Scan0), data->Stride);
  // Cleared only after ConvertIn, as Scan0 may point into this buffer.
  bitmap->lockBuffer.clear();
  bitmap->locked = false;
  return Ok;
}

Status GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color) {
  if (!Check(bitmap) || !color || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return InvalidParameter;
  std::lock_guard<std::mutex> guard(bitmap->lock);
  *color = ReadArgb(*bitmap, x, y);
  return Ok;
}

Status GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB color) {
  if (!Check(bitmap) || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return InvalidParameter;
  std::lock_guard<std::mutex> guard(bitmap->lock);
  // The colour is straight ARGB even if the bitmap stores premultiplied pixels; WriteArgb converts
  // it.
  WriteArgb(*bitmap, x, y, color);
  return Ok;
}

Status GdipGetImageEncodersSize(UINT* count, UINT* size) {
  if (!count || !size) return InvalidParameter;
  CodecSizes(true, count, size);
  return Ok;
}

Status GdipGetImageEncoders(UINT count, UINT size, ImageCodecInfo* encoders) {
  // The caller must first ask GdipGetImageEncodersSize and pass both numbers on unchanged.
  return FillCodecs(true, count, size, encoders);
}

Status GdipGetImageDecodersSize(UINT* count, UINT* size) {
  if (!count || !size) return InvalidParameter;
  CodecSizes(false, count, size);
  return Ok;
}

Status GdipGetImageDecoders(UINT count, UINT size, ImageCodecInfo* decoders) {
  return FillCodecs(false, count, size, decoders);
}

Status GdipSaveImageToFile(GpImage* image, const WCHAR* file, const CLSID* encoder, const EncoderParameters* params) {
  if (!Check(image) || !file || !encoder) return InvalidParameter;
  const Codec* chosen = nullptr;
  for (const Codec& c : kCodecs)
    if (c.encoder && c.clsid == *encoder) chosen = &c;
  if (!chosen) return FileNotFound;  // no such encoder, as the platform answers
  // -1 tells the encoder that no quality was given.
  int quality = -1;
  for (UINT i = 0; params && i < params->Count; ++i) {
    const EncoderParameter& p = params->Parameter[i];
    if (p.Guid == EncoderQuality) {
      if (p.NumberOfValues != 1 || p.Type != EncoderParameterValueTypeLong || !p.Value) return InvalidParameter;
      quality = static_cast<int>(*static_cast<const ULONG*>(p.Value));
      if (quality > 100) return InvalidParameter;
    } else {
      // Any other parameter stops the save, even next to a valid quality, so that a setting is not
      // silently ignored.
      return Unsupported("GDI+ encoder parameters other than the quality");
    }
  }
  codec::Image out;
  {
    // The lock covers only the copying of pixels; encoding and writing work on the copy and do not
    // hold up other users of the image.
    std::lock_guard<std::mutex> guard(image->lock);
    out.width = image->width;
    out.height = image->height;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) out.pixels[static_cast<size_t>(y) * out.width + x] = ReadArgb(*image, x, y);
    // The alpha flag is part of the ARGB and PARGB format values and absent from the two RGB ones.
    out.hasAlpha = (image->format & PixelFormatAlpha) != 0;
    out.dpiX = image->dpiX;
    out.dpiY = image->dpiY;
  }
  std::vector<BYTE> bytes;
  // The picture is encoded fully in memory first, so a failed encoding never touches the target
  // file.
  if (!codec::Encode(chosen->kind, out, quality, &bytes)) return GenericError;
  if (!codec::WriteWholeFile(platform::HostPath(Utf8(file).c_str()), bytes)) return Win32Error;
  return Ok;
}
