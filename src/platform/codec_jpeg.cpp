// JPEG files through libjpeg: grey, RGB and CMYK (Adobe's inverted form) read as BGRA, written as
// RGB at the asked quality.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// jmorecfg.h would define INT32 as long; the platform's INT32 (types.h) is the one in use.
#define XMD_H
#include <jpeglib.h>

#include "codec_formats.h"

namespace platform::codec {

namespace {

// libjpeg hands back a pointer to base, which OnError casts to ErrorManager to reach jump, so base
// has to stay the first member.
struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump lands in the setjmp branch of
// DecodeJpeg or EncodeJpeg, whichever set up this ErrorManager.
void OnError(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  LogImage("JPEG: %s", text);
  longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

}  // namespace

bool DecodeJpeg(const BYTE* data, size_t size, Image* out) {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnError;
  errors.base.emit_message = OnMessage;
  // On the heap because a longjmp runs no destructors. The pointer is set before setjmp and not
  // changed afterwards, so the error branch can still delete it.
  std::vector<BYTE>* row = new std::vector<BYTE>;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    delete row;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  // Jumps into the same cleanup as a libjpeg error, before any pixel memory is allocated.
  if (!CheckSize(info.image_width, info.image_height, "JPEG")) longjmp(errors.jump, 1);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // libjpeg turns YCCK into CMYK but not CMYK into RGB, so those files are converted below through
  // row. The others are decoded straight into the pixels, with alpha filled as 255.
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  out->width = static_cast<int>(info.output_width);
  out->height = static_cast<int>(info.output_height);
  out->pixels.resize(static_cast<size_t>(out->width) * out->height);
  row->resize(static_cast<size_t>(out->width) * 4);
  while (info.output_scanline < info.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the target row is worked out before the
    // call.
    uint32_t* o = out->pixels.data() + static_cast<size_t>(info.output_scanline) * out->width;
    JSAMPROW line = cmyk ? row->data() : reinterpret_cast<JSAMPROW>(o);
    jpeg_read_scanlines(&info, &line, 1);
    if (cmyk) {
      // Adobe writes CMYK inverted: the stored values are 255 - ink.
      for (int x = 0; x < out->width; ++x) {
        const BYTE* c = row->data() + x * 4;
        const uint32_t k = c[3];
        // With inverted values a channel is just colour times k: c = {255, 128, 0} and k = 128
        // give R 128, G 64, B 0, that is 0xFF804000.
        o[x] = (c[2] * k / 255) | (c[1] * k / 255) << 8 | (c[0] * k / 255) << 16 | 0xFF000000u;
      }
    }
  }
  jpeg_finish_decompress(&info);
  if (info.saw_JFIF_marker && info.X_density && info.Y_density) {
    // Unit 1 is dots per inch and 2 dots per centimetre: 118 per cm becomes 299.72 dpi. Unit 0
    // gives only an aspect ratio, so the dpi stays as it was.
    const double scale = info.density_unit == 2 ? 2.54 : (info.density_unit == 1 ? 1 : 0);
    if (scale > 0) {
      out->dpiX = info.X_density * scale;
      out->dpiY = info.Y_density * scale;
    }
  }
  out->bitsPerPixel = info.num_components == 1 ? 8 : 24;
  out->hasAlpha = false;
  jpeg_destroy_decompress(&info);
  delete row;
  return true;
}

bool EncodeJpeg(const Image& image, int quality, std::vector<BYTE>* out) {
  jpeg_compress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnError;
  errors.base.emit_message = OnMessage;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &length);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  // The defaults depend on in_color_space and also reset the quality, so this call stands between
  // the two.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, std::max(0, quality), TRUE);
  info.density_unit = 1;
  info.X_density = static_cast<UINT16>(image.dpiX + 0.5);
  info.Y_density = static_cast<UINT16>(image.dpiY + 0.5);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW line = reinterpret_cast<JSAMPROW>(
        const_cast<uint32_t*>(image.pixels.data() + static_cast<size_t>(info.next_scanline) * image.width));
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  // jpeg_finish_compress flushes the last bytes and settles buffer and length. The buffer is
  // malloc memory owned by this function, hence the copy and the free.
  out->assign(buffer, buffer + length);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return true;
}

}  // namespace platform::codec
