// Helpers shared by the codec's speech and interoperability tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "g729/g729a_decoder.h"
#include "g729/g729a_encoder.h"

namespace g729test {

// The samples of a 16-bit mono PCM WAV file (the "data" chunk), or nothing.
inline std::vector<int16_t> ReadWavSamples(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  for (size_t p = 12; p + 8 <= b.size();) {
    uint32_t len;
    std::memcpy(&len, &b[p + 4], 4);
    if (std::memcmp(&b[p], "data", 4) == 0) {
      std::vector<int16_t> s(std::min<size_t>(len, b.size() - p - 8) / 2);
      std::memcpy(s.data(), &b[p + 8], s.size() * 2);
      return s;
    }
    p += 8 + len + (len & 1);
  }
  return {};
}

// Encodes whole frames of x; returns the 10-byte frames back to back.
inline std::vector<uint8_t> Encode(const std::vector<int16_t>& x) {
  G729EncoderState enc;
  G729EncoderInit(&enc, 1, 0);
  std::vector<uint8_t> bits;
  for (size_t f = 0; f + 80 <= x.size(); f += 80) {
    uint8_t frame[10];
    int32_t type = 0;
    G729EncodeFrame(&enc, &x[f], frame, &type);
    bits.insert(bits.end(), frame, frame + 10);
  }
  return bits;
}

inline std::vector<int16_t> Decode(const std::vector<uint8_t>& bits) {
  G729DecoderState dec;
  G729DecoderInit(&dec, 1);
  std::vector<int16_t> y;
  for (size_t f = 0; f + 10 <= bits.size(); f += 10) {
    int16_t out[80];
    G729DecodeFrame(&dec, &bits[f], 10, kG729FrameSpeech, out);
    y.insert(y.end(), out, out + 80);
  }
  return y;
}

// Mean SNR in dB over 80-sample segments of ref against got[n + delay], skipping silent ones.
inline double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t delay) {
  double sum = 0;
  int count = 0;
  for (size_t f = 0; f + 80 + delay <= got.size() && f + 80 <= ref.size(); f += 80) {
    double s = 0, e = 0;
    for (size_t i = 0; i < 80; ++i) {
      const double r = ref[f + i], g = got[f + i + delay];
      s += r * r, e += (r - g) * (r - g);
    }
    if (s < 80.0 * 100 * 100) continue;  // below about -50 dB of full scale
    sum += e > 0 ? std::min(10 * std::log10(s / e), 60.0) : 60.0;
    ++count;
  }
  return count ? sum / count : 0;
}

}  // namespace g729test
