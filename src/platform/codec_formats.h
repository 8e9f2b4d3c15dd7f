// The decoders and encoders of each image format, behind codec_internal.h.
#pragma once

#include <cstring>

#include "codec_internal.h"

namespace platform::codec {

// Reads a file image in memory from the start; a read past the end gives what is left.
struct MemoryReader {
  const BYTE* data;
  size_t size;
  size_t at = 0;
  size_t Read(void* to, size_t n) {
    n = std::min(n, size - at);
    std::memcpy(to, data + at, n);
    at += n;
    return n;
  }
};

// False, with a log line, for sizes outside 1 .. kMaxDimension.
bool CheckSize(int64_t width, int64_t height, const char* what);

// Decoders: true with the picture in *out, or false with one log line for a file they refuse (bad
// signature or header, a size CheckSize refuses, truncated data). A refused file may leave some
// fields of *out set; callers drop it. GIF gives its first frame on the logical screen (pixels the
// frame leaves uncovered, and its transparent index, are transparent black).
bool DecodePng(const BYTE* data, size_t size, Image* out);
bool DecodeJpeg(const BYTE* data, size_t size, Image* out);
bool DecodeGif(const BYTE* data, size_t size, Image* out);
bool DecodeTiff(const BYTE* data, size_t size, Image* out);
bool DecodeBmp(const BYTE* data, size_t size, Image* out);

// Encoders: true with the file in *out, false when the library refused (out then holds nothing
// usable; EncodeBmp always succeeds). Alpha is written only when image.hasAlpha (PNG, TIFF, 32-bit BMP); JPEG drops it, and
// GIF turns pixels under half opacity into its transparent colour and reduces more than 256
// colours (255 with transparency) to a median-cut palette. EncodePng appends to what *out holds
// (Encode clears it first); the others replace it. JPEG takes quality below 0 as 0.
bool EncodePng(const Image& image, std::vector<BYTE>* out);
bool EncodeJpeg(const Image& image, int quality, std::vector<BYTE>* out);
bool EncodeGif(const Image& image, std::vector<BYTE>* out);
bool EncodeTiff(const Image& image, std::vector<BYTE>* out);
bool EncodeBmp(const Image& image, std::vector<BYTE>* out);

}  // namespace platform::codec
