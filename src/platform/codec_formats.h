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

bool DecodePng(const BYTE* data, size_t size, Image* out);
bool DecodeJpeg(const BYTE* data, size_t size, Image* out);
bool DecodeGif(const BYTE* data, size_t size, Image* out);
bool DecodeTiff(const BYTE* data, size_t size, Image* out);
bool DecodeBmp(const BYTE* data, size_t size, Image* out);
bool EncodePng(const Image& image, std::vector<BYTE>* out);
bool EncodeJpeg(const Image& image, int quality, std::vector<BYTE>* out);
bool EncodeGif(const Image& image, std::vector<BYTE>* out);
bool EncodeTiff(const Image& image, std::vector<BYTE>* out);
bool EncodeBmp(const Image& image, std::vector<BYTE>* out);

}  // namespace platform::codec
