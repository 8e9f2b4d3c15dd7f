// Sound files for the sound tests: a private folder, WAV files written through the program's own
// header writer, and hand-made RIFF layouts.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fileext.h"
#include "call/sound/wavefile.h"
#include "package/vfshandle.h"

namespace soundtest {

// Builds the input files of the sound tests on disk and reads results back as raw bytes. Folder
// owns a fresh temporary directory and removes it with its contents on destruction, so a path made
// from it is good only while the Folder lives. Files come about in two ways: WriteSound goes
// through the program's own open and header calls, while Riff and FormatBody lay out bytes by
// hand, including layouts meant to be refused, for WriteAll to store.
struct Folder {
  std::string dir;
  Folder() {
    // mkdtemp replaces the six X's in place, so the template has to be a writable array, not a
    // string literal.
    char tmpl[] = "/tmp/zelcc-sound-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Folder() { std::system(("rm -rf " + dir).c_str()); }
  std::string operator/(const std::string& name) const { return dir + "/" + name; }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline uint32_t Dword(const std::vector<uint8_t>& b, size_t at) {
  // Little-endian: 0A 10 00 00 gives 0x100A, 4106. The top byte is cast before the shift because a
  // uint8_t promotes to int, where 0x80 or more shifted by 24 would reach the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Writes audio through ZELWaveFileOpen and ZELWaveFileWriteHeader, with the chunk when a
// description is given.
inline bool WriteSound(const std::string& path, const std::vector<uint8_t>& audio, WORD channels, DWORD rate, WORD bits,
                       const char* description = nullptr, const char* password = "") {
  std::string p = path;
  HANDLE file = ZELWaveFileOpen(nullptr, p.data(), nullptr, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  if (!audio.empty()) WriteFileExt(&written, file, audio.data(), static_cast<DWORD>(audio.size()));
  SoundChunk chunk{};
  // The chunk was zeroed above, so a description cut at 4095 characters still ends in a zero byte.
  if (description) std::strncpy(reinterpret_cast<char*>(chunk.body + kSoundDescriptionOffset), description, 4095);
  // The header comes after the audio: the call is given no length, yet the size fields depend on
  // it.
  const BOOL ok = ZELWaveFileWriteHeader(description ? &chunk : nullptr, file, password, channels, rate, bits);
  CloseHandleExt(&file);
  return ok;
}

inline std::vector<uint8_t> Samples16(size_t count, int step = 37) {
  std::vector<uint8_t> audio(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // A sawtooth from -10000 to at most 9999, which fits 16 bits. With step 37, sample 0 is
    // -10000, sample 1 is -9963, and sample 541 (20017, wrapped to 17) is -9983.
    const int16_t v = static_cast<int16_t>((i * step) % 20000 - 10000);
    std::memcpy(&audio[i * 2], &v, 2);
  }
  return audio;
}

// A RIFF/WAVE file of the given chunks (tag, body), each padded to an even length; the RIFF size
// counts them all unless `riffSize` is given.
inline std::vector<uint8_t> Riff(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks,
                                 int64_t riffSize = -1) {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& [tag, body] : chunks) {
    out.insert(out.end(), tag.begin(), tag.end());
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    // The pad byte is not part of the chunk's own size: a 3-byte body is stored with size 3 but
    // takes four bytes.
    if (n & 1) out.push_back(0);
  }
  const uint32_t size = riffSize < 0 ? static_cast<uint32_t>(out.size() - 8) : static_cast<uint32_t>(riffSize);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  return out;
}

inline std::vector<uint8_t> FormatBody(WORD channels, DWORD rate, WORD bits, WORD tag = 1) {
  // Bytes per sample frame: 2 channels of 16 bits give 4, and at 22050 Hz an average of 88200
  // bytes per second.
  const WORD align = static_cast<WORD>(channels * bits / 8);
  const DWORD avg = rate * align;
  std::vector<uint8_t> b(16);
  std::memcpy(&b[0], &tag, 2);
  std::memcpy(&b[2], &channels, 2);
  std::memcpy(&b[4], &rate, 4);
  std::memcpy(&b[8], &avg, 4);
  std::memcpy(&b[12], &align, 2);
  std::memcpy(&b[14], &bits, 2);
  return b;
}

}  // namespace soundtest
