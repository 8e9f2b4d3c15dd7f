// Reading and writing 16-bit PCM WAV files in tests of the audio back end and its users.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace wavtest {

struct Wav {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

inline bool WriteWav(const std::string& path, const Wav& w) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const uint32_t data = static_cast<uint32_t>(w.samples.size() * 2);
  const uint32_t riff = 36 + data, fmt = 16, bytesPerSec = w.rate * w.channels * 2;
  const uint16_t pcm = 1, align = static_cast<uint16_t>(w.channels * 2), bits = 16;
  std::fwrite("RIFF", 1, 4, f);
  std::fwrite(&riff, 4, 1, f);
  std::fwrite("WAVEfmt ", 1, 8, f);
  std::fwrite(&fmt, 4, 1, f);
  std::fwrite(&pcm, 2, 1, f);
  std::fwrite(&w.channels, 2, 1, f);
  std::fwrite(&w.rate, 4, 1, f);
  std::fwrite(&bytesPerSec, 4, 1, f);
  std::fwrite(&align, 2, 1, f);
  std::fwrite(&bits, 2, 1, f);
  std::fwrite("data", 1, 4, f);
  std::fwrite(&data, 4, 1, f);
  if (!w.samples.empty()) std::fwrite(w.samples.data(), 2, w.samples.size(), f);
  std::fclose(f);
  return true;
}

// Reads a 16-bit PCM WAV file; false when it is not one. The data size comes from the header.
inline bool ReadWav(const std::string& path, Wav* w) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<unsigned char> b;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return false;
  bool fmt = false;
  for (size_t pos = 12; pos + 8 <= b.size();) {
    uint32_t size;
    std::memcpy(&size, &b[pos + 4], 4);
    if (std::memcmp(&b[pos], "fmt ", 4) == 0) {
      uint16_t tag, bits;
      std::memcpy(&tag, &b[pos + 8], 2);
      std::memcpy(&w->channels, &b[pos + 10], 2);
      std::memcpy(&w->rate, &b[pos + 12], 4);
      std::memcpy(&bits, &b[pos + 22], 2);
      fmt = tag == 1 && bits == 16;
    } else if (std::memcmp(&b[pos], "data", 4) == 0 && fmt) {
      const size_t avail = std::min<size_t>(size, b.size() - pos - 8);
      w->samples.resize(avail / 2);
      if (!w->samples.empty()) std::memcpy(w->samples.data(), &b[pos + 8], w->samples.size() * 2);
      return size <= b.size() - pos - 8;  // a header that overstates the data is a fault
    }
    pos += 8 + size + (size & 1);
  }
  return false;
}

}  // namespace wavtest
