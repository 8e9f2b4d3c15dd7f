// Image files: decoders and encoders of BMP, ICO, CUR, PNG, JPEG, GIF and TIFF shared by GDI
// (LoadImage, icons), GDI+ and window images; not part of the layer's interface.
//
// Decoders check header sizes, colour counts, offsets and width x height against the data before
// allocating anything; images are at most kMaxDimension on each side. A file that is refused
// gives no image and one log line.
#pragma once

#include <platform/types.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::codec {

constexpr int kMaxDimension = 16384;

enum class Format { Unknown, Bmp, Ico, Cur, Png, Jpeg, Gif, Tiff };

// A decoded picture: BGRA values with straight (not premultiplied) alpha, rows top-down.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  bool hasAlpha = false;  // the file carries alpha (or transparency)
  int bitsPerPixel = 32;  // of the file, for the pixel format GDI+ reports
  bool indexed = false;
  Format format = Format::Unknown;
  double dpiX = 96;
  double dpiY = 96;
  POINT hotspot{0, 0};  // cursors
};

Format Sniff(const BYTE* data, size_t size);
// Decodes the first image (for icons: the largest, deepest entry).
bool Decode(const BYTE* data, size_t size, Image* out);
// The entry of an icon or cursor file whose width is nearest `wantSize` (0: the largest and
// deepest), decoded.
bool DecodeIconEntry(const BYTE* data, size_t size, int wantSize, Image* image);
// The bytes of a BMP-style icon image (a DIB whose height counts the AND mask) or a PNG.
bool DecodeIconImage(const BYTE* data, size_t size, Image* image);
// jpegQuality 0..100 (-1: the default 75).
bool Encode(Format format, const Image& image, int jpegQuality, std::vector<BYTE>* out);

bool ReadWholeFile(const std::string& hostPath, std::vector<BYTE>* out);
bool WriteWholeFile(const std::string& hostPath, const std::vector<BYTE>& data);
// Logs "zelcc platform: image: <text>".
void LogImage(const char* format, ...);

inline uint32_t Premultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 255) return p;
  auto m = [a](uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (m((p >> 16) & 0xFF) << 16) | (m((p >> 8) & 0xFF) << 8) | m(p & 0xFF);
}
inline uint32_t Unpremultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 255 || a == 0) return a ? p : 0;
  auto u = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (u((p >> 16) & 0xFF) << 16) | (u((p >> 8) & 0xFF) << 8) | u(p & 0xFF);
}

}  // namespace platform::codec
