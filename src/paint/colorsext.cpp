/*
 * Colours are parsed by the base helpers and then have their red and blue bytes exchanged, while
 * an image is saved by mapping the path's extension to a MIME type and looking up the encoder that
 * carries it.
 */
#include "paint/colorsext.h"

#include <platform/text.h>
#include <strings.h>

#include <cstring>
#include <vector>

#include "base/colors.h"
#include "base/encodings.h"
#include "base/heap.h"
#include "base/variants.h"

namespace {

// Bytes 0 and 2 trade places while alpha and green stay, so 0xFF112233 becomes 0xFF332211.
// Applying it twice gives the first value back, which is why one function serves both directions.
DWORD SwapRedBlue(DWORD color) {
  return (color & 0xFF00FF00u) | ((color & 0xFF) << 16) | ((color >> 16) & 0xFF);
}

}  // namespace

DWORD VariantToARGB(VARIANT value) {
  return SwapRedBlue(VariantToColor(value));
}

DWORD ColorTextToColorRef(const WCHAR* text) {
  return SwapRedBlue(ParseColorW(text));
}

int GetEncoderClsid(const WCHAR* mimeType, CLSID* clsid) {
  UINT count = 0, size = 0;
  if (GdipGetImageEncodersSize(&count, &size) != Ok || count == 0 || size == 0) return -1;
  // Sized by the byte count GDI+ reports, not count * sizeof(ImageCodecInfo), because the strings
  // the records point to, MimeType among them, lie in the same buffer.
  std::vector<BYTE> buffer(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  if (GdipGetImageEncoders(count, size, codecs) != Ok) return -1;
  for (UINT i = 0; i < count; ++i) {
    if (codecs[i].MimeType && !wcscmp(codecs[i].MimeType, mimeType)) {
      *clsid = codecs[i].Clsid;
      return static_cast<int>(i);
    }
  }
  return -1;
}

BOOL SaveImageByExtension(const char* path, Gdiplus::Image* image) {
  if (!path || !image) return FALSE;
  const char* dot = strrchr(path, '.');
  if (!dot) return FALSE;
  const char* ext = dot + 1;
  const WCHAR* mime = !strcasecmp(ext, "bmp")   ? u"image/bmp"
                      : !strcasecmp(ext, "jpg") ? u"image/jpeg"
                      : !strcasecmp(ext, "gif") ? u"image/gif"
                      : !strcasecmp(ext, "tif") ? u"image/tiff"
                      : !strcasecmp(ext, "png") ? u"image/png"
                                                : nullptr;
  if (!mime) return FALSE;
  CLSID encoder{};
  GetEncoderClsid(mime, &encoder);
  WCHAR* wide = AnsiToWide(path, 0);
  if (!wide) return FALSE;
  const Status status = image->Save(wide, &encoder, nullptr);
  // The wide path is released whether or not the save succeeded.
  HeapFreeExt(wide);
  return status == Ok;
}
