// AVI streams as the recorder describes them, and the chunks of a file as a list, for the AVI tests.
#pragma once

#include <string>
#include <vector>

#include "media/file/avi_file.h"
#include "media/file/file_test_util.h"

namespace file_test {

struct AviChunk {
  std::string id;
  size_t offset;  // of the chunk header
  uint32_t size;
};

inline dederi::AviStreamHeader VideoHeader(const char (&handler)[5], int width, int height, int fps) {
  dederi::AviStreamHeader h;
  h.fccType = dederi::MakeFourCc("vids");
  h.fccHandler = dederi::MakeFourCc(handler);
  h.dwScale = 1;
  h.dwRate = static_cast<uint32_t>(fps);
  h.dwSuggestedBufferSize = static_cast<uint32_t>(width / 2 * height * 3);
  h.dwQuality = 0xFFFFFFFF;
  h.rcFrame.right = static_cast<int16_t>(width);
  h.rcFrame.bottom = static_cast<int16_t>(height);
  return h;
}

inline dederi::AviBitmapInfoHeader VideoFormat(const char (&handler)[5], int width, int height) {
  dederi::AviBitmapInfoHeader f;
  f.biSize = 40;
  f.biWidth = width;
  f.biHeight = height;
  f.biPlanes = 1;
  f.biBitCount = 12;
  f.biCompression = dederi::MakeFourCc(handler);
  f.biSizeImage = static_cast<uint32_t>(width * height * 12 / 8);
  return f;
}

// PCMU (tag 7) or 16-bit PCM (tag 1) at `rate`, mono.
inline dederi::AviStreamHeader AudioHeader(int tag, int rate) {
  dederi::AviStreamHeader h;
  h.fccType = dederi::MakeFourCc("auds");
  h.dwScale = 1;
  h.dwRate = static_cast<uint32_t>(tag == 1 ? rate : 8000);
  h.dwSuggestedBufferSize = static_cast<uint32_t>(tag == 1 ? rate / 100 * 2 : 80);
  h.dwQuality = 0xFFFFFFFF;
  h.dwSampleSize = tag == 1 ? 2 : 1;
  return h;
}

inline dederi::AviWaveFormat AudioFormat(int tag, int rate) {
  dederi::AviWaveFormat f;
  f.wFormatTag = static_cast<uint16_t>(tag);
  f.nChannels = 1;
  f.nSamplesPerSec = static_cast<uint32_t>(tag == 1 ? rate : 8000);
  f.nAvgBytesPerSec = f.nSamplesPerSec * (tag == 1 ? 2 : 1);
  f.nBlockAlign = tag == 1 ? 2 : 1;
  f.wBitsPerSample = tag == 1 ? 16 : 8;
  return f;
}

// The chunks of the "movi" list, walked from offset 2048.
inline std::vector<AviChunk> MoviChunks(const Bytes& file) {
  std::vector<AviChunk> chunks;
  const uint32_t moviEnd = 2044 + Get32(file, 2040);
  for (size_t at = 2048; at + 8 <= moviEnd && at + 8 <= file.size();) {
    const uint32_t size = Get32(file, at + 4);
    chunks.push_back(
        {std::string(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 4)), at, size});
    at += 8 + size + (size & 1);
  }
  return chunks;
}

// Every chunk of one stream of an AVI file, read with our reader.
inline std::vector<Bytes> ReadStream(const std::string& path, dederi::AviFile::AVIStreamType type) {
  std::vector<Bytes> chunks;
  dederi::AviFile avi;
  if (avi.OpenAVIFile(type, path.c_str()) != 0) return chunks;
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    int32_t length = static_cast<int32_t>(buffer.size());
    const int32_t result = type == dederi::AviFile::AVI_VIDEO ? avi.ReadVideo(buffer.data(), length)
                                                              : avi.ReadAudio(buffer.data(), length);
    if (result != 0) break;
    chunks.emplace_back(buffer.begin(), buffer.begin() + length);
  }
  return chunks;
}

// A synthetic I420 picture that changes with n.
inline Bytes I420Picture(int width, int height, int n) {
  Bytes p(static_cast<size_t>(width * height * 3 / 2));
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(n) * 13) & 0xFF);
  return p;
}

}  // namespace file_test
