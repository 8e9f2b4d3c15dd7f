// TIFF files through libtiff, on memory: the first directory read as RGBA (alpha made straight
// again), written as 8-bit RGB or RGBA (unassociated alpha) with LZW compression.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "codec_formats.h"

namespace platform::codec {

namespace {

// The "file" behind libtiff's callbacks. Decoding sets data and size; encoding sets written, and
// size then follows the furthest byte written. Reads, writes and seeks share the position at.
struct Memory {
  const BYTE* data = nullptr;
  std::vector<BYTE>* written = nullptr;
  size_t size = 0;
  size_t at = 0;
};

// Gives a short count at the end: with size 100 and at 90, a request for 20 returns 10. While
// encoding, libtiff may read back its own output, so the vector's pointer is fetched anew on each
// call, as growth can move it.
tmsize_t ReadProc(thandle_t h, void* to, tmsize_t n) {
  auto* m = static_cast<Memory*>(h);
  if (m->at >= m->size) return 0;
  const size_t count = std::min<size_t>(static_cast<size_t>(n), m->size - m->at);
  std::memcpy(to, (m->written ? m->written->data() : m->data) + m->at, count);
  m->at += count;
  return static_cast<tmsize_t>(count);
}

// Refuses writes when decoding. Writing past the end grows the vector, with any gap zero-filled;
// writing over earlier bytes, as libtiff does to patch offsets, leaves size alone.
tmsize_t WriteProc(thandle_t h, void* from, tmsize_t n) {
  auto* m = static_cast<Memory*>(h);
  if (!m->written) return -1;
  const size_t end = m->at + static_cast<size_t>(n);
  if (end > m->written->size()) m->written->resize(end);
  std::memcpy(m->written->data() + m->at, from, static_cast<size_t>(n));
  m->at = end;
  m->size = std::max(m->size, end);
  return n;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<Memory*>(h);
  int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(m->at)
                 : whence == SEEK_END ? static_cast<int64_t>(m->size)
                                      : 0;
  // toff_t is unsigned, so a backward seek arrives as a huge number and the cast makes it negative
  // again. A target past the end is accepted: reads there return 0 and writes grow the vector.
  const int64_t to = base + static_cast<int64_t>(offset);
  if (to < 0) return static_cast<toff_t>(-1);
  m->at = static_cast<size_t>(to);
  return static_cast<toff_t>(to);
}

int CloseProc(thandle_t) {
  return 0;
}

toff_t SizeProc(thandle_t h) {
  return static_cast<Memory*>(h)->size;
}

// 0 tells libtiff that mapping is not available, so it goes through ReadProc.
int MapProc(thandle_t, void**, toff_t*) {
  return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// Unlike the handlers for JPEG and PNG this one returns, and the failure shows in the result of
// the libtiff call. Longer messages are cut to fit text.
void OnError(const char* module, const char* format, va_list args) {
  char text[400];
  std::vsnprintf(text, sizeof text, format, args);
  LogImage("TIFF: %s%s%s", module ? module : "", module ? ": " : "", text);
}

void OnWarning(const char*, const char*, va_list) {}

// These handlers are global to libtiff, not per file. call_once also makes a second thread wait
// until both are set.
void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(OnError);
    TIFFSetWarningHandler(OnWarning);
  });
}

}  // namespace

bool DecodeTiff(const BYTE* data, size_t size, Image* out) {
  InstallHandlers();
  Memory memory;
  memory.data = data;
  memory.size = size;
  // libtiff keeps the pointer to memory, which must therefore outlive tif. The m in the mode turns
  // memory mapping off.
  TIFF* tif =
      TIFFClientOpen("image", "rm", &memory, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc, UnmapProc);
  if (!tif) return false;
  uint32_t width = 0, height = 0;
  uint16_t extra = 0, *extraTypes = nullptr, bits = 8, samples = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // The Defaulted calls supply the TIFF default when a tag is absent, for example 1 bit and 1
  // sample.
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (!CheckSize(width, height, "TIFF")) {
    TIFFClose(tif);
    return false;
  }
  out->pixels.resize(static_cast<size_t>(width) * height);
  // Asks for top-down rows, since libtiff's plain RGBA read puts the bottom row first. The final 0
  // lets it carry on past damaged data where it can.
  if (!TIFFReadRGBAImageOriented(tif, width, height, out->pixels.data(), ORIENTATION_TOPLEFT, 0)) {
    TIFFClose(tif);
    LogImage("TIFF image unreadable");
    out->pixels.clear();
    return false;
  }
  float resX = 0, resY = 0;
  uint16_t unit = RESUNIT_INCH;
  // Both resolutions must be present and positive, otherwise the dpi is left alone. A unit other
  // than centimetre is taken as inches.
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resX) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &resY) && resX > 0 &&
      resY > 0) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1;
    out->dpiX = resX * scale;
    out->dpiY = resY * scale;
  }
  TIFFClose(tif);
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->hasAlpha = extra > 0;
  // Capped at 32: 8 bits by 3 samples gives 24, while 16 by 3 would give 48.
  out->bitsPerPixel = out->hasAlpha ? 32 : std::min(32, bits * samples);
  // TIFFRGBA gives R in the low byte and alpha multiplied in.
  for (uint32_t& p : out->pixels) {
    // For example 0x80402010 has R 0x10, G 0x20, B 0x40 and alpha 0x80. Swapped and divided by
    // alpha it becomes 0x80204080. Alpha 0 gives 0.
    const uint32_t r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF, a = p >> 24;
    p = Unpremultiply(b | g << 8 | r << 16 | a << 24);
  }
  return true;
}

bool EncodeTiff(const Image& image, std::vector<BYTE>* out) {
  InstallHandlers();
  out->clear();
  Memory memory;
  memory.written = out;
  TIFF* tif =
      TIFFClientOpen("image", "wm", &memory, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc, UnmapProc);
  if (!tif) return false;
  const bool alpha = image.hasAlpha;
  const uint16_t samples = alpha ? 4 : 3;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(image.dpiX));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(image.dpiY));
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // RGB accounts for three samples, so the fourth has to be declared. Unassociated alpha matches
  // the straight alpha of Image. libtiff checks the count against SAMPLESPERPIXEL, which is why
  // that is set earlier.
  if (alpha) {
    const uint16_t types[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, types);
  }
  // The default strip size is computed from the row size, so width, bits and samples must be set
  // by now.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  std::vector<BYTE> row(static_cast<size_t>(image.width) * samples);
  bool ok = true;
  for (int y = 0; y < image.height && ok; ++y) {
    const uint32_t* p = image.pixels.data() + static_cast<size_t>(y) * image.width;
    BYTE* o = row.data();
    for (int x = 0; x < image.width; ++x) {
      *o++ = static_cast<BYTE>(p[x] >> 16);
      *o++ = static_cast<BYTE>(p[x] >> 8);
      *o++ = static_cast<BYTE>(p[x]);
      if (alpha) *o++ = static_cast<BYTE>(p[x] >> 24);
    }
    ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
  }
  // Closing flushes the last strip and writes the directory through WriteProc, so out is complete
  // only after this.
  TIFFClose(tif);
  if (!ok) out->clear();
  return ok && !out->empty();
}

}  // namespace platform::codec
