// PNG files through libpng: every colour type read as 8-bit BGRA (grey and palette images become
// 32-bit), written as RGB or RGBA.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "codec_formats.h"

namespace platform::codec {

namespace {

// libpng expects exactly n bytes, so a short read ends in png_error, which goes through OnError to
// the setjmp branch and does not return here.
void ReadFromMemory(png_structp png, png_bytep to, png_size_t n) {
  if (static_cast<MemoryReader*>(png_get_io_ptr(png))->Read(to, n) != n) png_error(png, "truncated");
}

void WriteToVector(png_structp png, png_bytep from, png_size_t n) {
  auto* v = static_cast<std::vector<BYTE>*>(png_get_io_ptr(png));
  v->insert(v->end(), from, from + n);
}

// Passed instead of null, because libpng would then use its stdio flush and treat the vector as a
// FILE.
void Flush(png_structp) {}

// libpng does not expect its error callback to return, so control goes to the setjmp branch of the
// decoder or encoder.
void OnError(png_structp png, png_const_charp message) {
  LogImage("PNG: %s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

}  // namespace

bool DecodePng(const BYTE* data, size_t size, Image* out) {
  // The size test comes first because png_sig_cmp reads 8 bytes. Nothing is consumed here: the
  // reader starts at offset 0 and png_read_info meets the signature again.
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    LogImage("PNG signature missing");
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  MemoryReader memory{data, size};
  std::vector<png_bytep>* rows = new std::vector<png_bytep>;  // freed on both paths below
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    return false;
  }
  png_set_read_fn(png, &memory, ReadFromMemory);
  // Makes png_read_info itself refuse larger images, before CheckSize sees them.
  png_set_user_limits(png, kMaxDimension, kMaxDimension);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  // Colour type and depth are taken before png_read_update_info, which rewrites info to describe
  // the converted output. The choices below need the values of the file.
  const int colorType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (!CheckSize(width, height, "PNG")) png_longjmp(png, 1);
  // The transforms from here on bring each colour type to four 8-bit channels: 16-bit samples lose
  // their low byte, and samples under 8 bits are unpacked to one per byte.
  png_set_strip_16(png);
  png_set_packing(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    // Scales the values as well as widening them: a 2-bit grey of 2 becomes 170.
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  if (transparency) png_set_tRNS_to_alpha(png);
  png_set_bgr(png);
  // Without alpha or tRNS a pixel would be only three bytes. The filler adds an opaque fourth, so
  // that a row fills exactly width uint32_t values.
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Has to follow all the transforms, since it fixes the output row layout for the reads.
  png_read_update_info(png, info);
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->pixels.resize(static_cast<size_t>(width) * height);
  rows->resize(height);
  // Interlaced files are read in several passes over the whole image, so libpng gets all row
  // pointers at once. They point into out->pixels, which must not be resized until the read is
  // done.
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = reinterpret_cast<png_bytep>(out->pixels.data() + y * width);
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  out->hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || transparency;
  out->bitsPerPixel = out->hasAlpha ? 32 : (colorType == PNG_COLOR_TYPE_RGB ? 24 : 32);
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER && resX && resY) {
    // pHYs counts pixels per metre and an inch is 0.0254 m: 2835 becomes about 72 dpi.
    out->dpiX = resX * 0.0254;
    out->dpiY = resY * 0.0254;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  delete rows;
  return true;
}

bool EncodePng(const Image& image, std::vector<BYTE>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<BYTE>* row = new std::vector<BYTE>(static_cast<size_t>(image.width) * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    delete row;
    // WriteToVector may already have appended part of the file, which must not reach the caller.
    out->clear();
    return false;
  }
  png_set_write_fn(png, out, WriteToVector, Flush);
  const bool alpha = image.hasAlpha;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Rounded to whole pixels per metre: 96 dpi gives 3779.53, stored as 3780.
  png_set_pHYs(png, info, static_cast<png_uint_32>(image.dpiX / 0.0254 + 0.5),
               static_cast<png_uint_32>(image.dpiY / 0.0254 + 0.5), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    const uint32_t* p = image.pixels.data() + static_cast<size_t>(y) * image.width;
    BYTE* o = row->data();
    for (int x = 0; x < image.width; ++x) {
      *o++ = static_cast<BYTE>(p[x] >> 16);
      *o++ = static_cast<BYTE>(p[x] >> 8);
      *o++ = static_cast<BYTE>(p[x]);
      // The order is R, G, B, then A: 0x80FF4000 is written as FF 40 00 80. Without alpha the step
      // is three bytes and the tail of row stays unused.
      if (alpha) *o++ = static_cast<BYTE>(p[x] >> 24);
    }
    png_write_row(png, row->data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  delete row;
  return true;
}

}  // namespace platform::codec
