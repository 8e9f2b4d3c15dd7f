/*
 * Converts between the parameter words of a coded frame and its bytes, most significant bit first.
 * One table of field widths drives both directions, so packing and unpacking stay inverse as long
 * as they share it. The byte counts by frame type and the parity bit of the pitch index are worked
 * out here too.
 */
#include "g729/g729a_bitstream.h"

namespace {

constexpr int kSpeechWidths[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
constexpr int kSidWidths[4] = {1, 5, 4, 5};

// A frame is at most 80 bits: it is packed and unpacked whole in one register, most
// significant bit first, rather than bit by bit.
using Frame128 = unsigned __int128;

template <int N>
void PackFields(const int16_t* prm, const int (&widths)[N], int bytes, uint8_t* out) {
  Frame128 v = 0;
  int used = 0;
  for (int i = 0; i < N; ++i) {
    // The mask cuts the word to its width, so the sign bits of a negative word cannot spill into
    // fields already packed.
    v = (v << widths[i]) | (static_cast<uint16_t>(prm[i]) & ((1u << widths[i]) - 1u));
    used += widths[i];
  }
  v <<= 8 * bytes - used;  // the unused tail bits are zero
  for (int b = bytes - 1; b >= 0; --b, v >>= 8) out[b] = static_cast<uint8_t>(v);
}

template <int N>
void UnpackFields(const uint8_t* in, int bytes, const int (&widths)[N], int16_t* words) {
  Frame128 v = 0;
  for (int b = 0; b < bytes; ++b) v = (v << 8) | in[b];
  int left = 8 * bytes;
  for (int i = 0; i < N; ++i) {
    left -= widths[i];
    // For speech the first field is read at v >> 72 and the second, 10 bits wide, at v >> 62.
    words[i] = static_cast<int16_t>(static_cast<uint32_t>(v >> left) & ((1u << widths[i]) - 1u));
  }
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
  // Bits 0 and 1 are left out: index 4 has one counted bit and gives parity 0, while index 3 has
  // none and gives 1.
  for (int b = 2; b <= 7; ++b) ones += (p1 >> b) & 1;
  return static_cast<int16_t>((1 + ones) & 1);
}

void G729PackSpeech(const int16_t prm[kG729ParamWords], uint8_t out[kG729SpeechBytes]) {
  PackFields(prm + 1, kSpeechWidths, kG729SpeechBytes, out);
}

void G729PackSid(const int16_t prm[kG729ParamWords], uint8_t out[kG729SidBytes]) {
  PackFields(prm + 1, kSidWidths, kG729SidBytes, out);
}

void G729UnpackSpeech(const uint8_t in[kG729SpeechBytes], int16_t words[11]) {
  UnpackFields(in, kG729SpeechBytes, kSpeechWidths, words);
}

void G729UnpackSid(const uint8_t in[kG729SidBytes], int16_t words[4]) {
  UnpackFields(in, kG729SidBytes, kSidWidths, words);
}
