#include "g729/g729a_bitstream.h"

namespace {

constexpr int kSpeechWidths[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
constexpr int kSidWidths[4] = {1, 5, 4, 5};

struct BitWriter {
  uint8_t* p;
  int offset;  // bits already used in *p
};

void PutBits(BitWriter& w, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    const uint8_t bit = static_cast<uint8_t>((value >> i) & 1u);
    if (w.offset == 0) *w.p = 0;
    *w.p = static_cast<uint8_t>(*w.p | (bit << (7 - w.offset)));
    if (++w.offset == 8) {
      w.offset = 0;
      ++w.p;
    }
  }
}

struct BitReader {
  const uint8_t* p;
  int offset;  // 0..7
};

int16_t GetBits(BitReader& r, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const int pos = r.offset + i;
    v = (v << 1) | ((r.p[pos >> 3] >> (7 - (pos & 7))) & 1u);
  }
  r.p += (r.offset + n) / 8;
  r.offset = (r.offset + n) % 8;
  return static_cast<int16_t>(v);
}

uint32_t Masked(int16_t word, int width) {
  return static_cast<uint32_t>(static_cast<uint16_t>(word)) & ((1u << width) - 1u);
}

}  // namespace

int32_t G729FrameBytes(int32_t frame_type) {
  switch (frame_type) {
    case kG729FrameSid:
      return 2;
    case kG729FrameRate6k4:
      return 8;
    case kG729FrameSpeech:
      return 10;
    case kG729FrameRate11k8:
      return 15;
    default:
      return 0;
  }
}

int16_t G729PitchParity(int16_t p1) {
  int ones = 0;
  for (int b = 2; b <= 7; ++b) ones += (p1 >> b) & 1;
  return static_cast<int16_t>((1 + ones) & 1);
}

void G729PackSpeech(const int16_t prm[kG729ParamWords], uint8_t out[kG729SpeechBytes]) {
  BitWriter w{out, 0};
  for (int i = 0; i < 11; ++i) PutBits(w, Masked(prm[i + 1], kSpeechWidths[i]), kSpeechWidths[i]);
}

void G729PackSid(const int16_t prm[kG729ParamWords], uint8_t out[kG729SidBytes]) {
  BitWriter w{out, 0};
  for (int i = 0; i < 4; ++i) PutBits(w, Masked(prm[i + 1], kSidWidths[i]), kSidWidths[i]);
  PutBits(w, 0, 1);
}

void G729UnpackSpeech(const uint8_t in[kG729SpeechBytes], int16_t words[11]) {
  BitReader r{in, 0};
  for (int i = 0; i < 11; ++i) words[i] = GetBits(r, kSpeechWidths[i]);
}

void G729UnpackSid(const uint8_t in[kG729SidBytes], int16_t words[4]) {
  BitReader r{in, 0};
  for (int i = 0; i < 4; ++i) words[i] = GetBits(r, kSidWidths[i]);
}
