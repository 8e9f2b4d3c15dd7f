// Fuzz target: image files as pages, packages and skins hand them in. The first byte picks the
// reader: the platform's decoders by the file's own signature (BMP, ICO, CUR, PNG, JPEG, GIF,
// TIFF), one entry of an icon or cursor file by size, a bare icon image, or the skin engine's own
// PNG, ICO, CUR and BMP readers. A picture that decodes has the pixels its size says, within the
// size the decoders allow.
#include <platform/gdi.h>

#include <cstdint>

#include "paint/skinimages.h"
#include "platform/codec_internal.h"

namespace {

void CheckImage(const platform::codec::Image& image) {
  if (image.width < 1 || image.height < 1 || image.width > platform::codec::kMaxDimension ||
      image.height > platform::codec::kMaxDimension ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const BYTE* file = data + 1;
  const size_t length = size - 1;
  platform::codec::Image image;
  ZELMemoryReader reader{file, length, 0};
  switch (selector % 8) {
    case 0:
      if (platform::codec::Decode(file, length, &image)) CheckImage(image);
      break;
    case 1:
      if (platform::codec::DecodeIconEntry(file, length, (selector >> 3) * 8, &image)) CheckImage(image);
      break;
    case 2:
      if (platform::codec::DecodeIconImage(file, length, &image)) CheckImage(image);
      break;
    case 3: {
      BOOL partial = FALSE;
      if (HBITMAP bitmap = PngToBitmap(&reader, &partial)) DeleteObject(bitmap);
      break;
    }
    case 4:
      if (HICON icon = IcoToIcon(&reader, (selector >> 3) * 8)) DestroyIcon(icon);
      break;
    case 5:
      if (HICON icon = CurToIcon(&reader)) DestroyIcon(icon);
      break;
    case 6:
      if (HBITMAP bitmap = BmpToBitmap(&reader)) DeleteObject(bitmap);
      break;
    default:
      break;
  }
  return 0;
}
