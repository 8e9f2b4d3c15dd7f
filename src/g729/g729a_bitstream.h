// Frame types, byte counts and bit packing of coded 10 ms frames.
#pragma once

#include <cstdint>

enum G729FrameType : int32_t {
  kG729FrameErased = -1,   // lost frame, nothing read
  kG729FrameNoData = 0,    // untransmitted frame of a silence period
  kG729FrameSid = 1,       // silence insertion descriptor, 2 bytes
  kG729FrameRate6k4 = 2,   // 8 bytes, second table only
  kG729FrameSpeech = 3,    // 8 kbit/s speech, 10 bytes
  kG729FrameRate11k8 = 4,  // 15 bytes, second table only
  kG729FrameSidReset = 5,  // SID whose gain is taken without smoothing
};

constexpr int kG729ParamWords = 12;  // kind, then the eleven transmitted words
constexpr int kG729SpeechBytes = 10;
constexpr int kG729SidBytes = 2;

// Parameter word positions (index 0 is the frame kind: 1 speech, 2 SID, 0 nothing).
enum G729ParamIndex : int {
  kPrmKind = 0,
  kPrmL0L1 = 1,  // L0 * 128 + L1; for SID: L0
  kPrmL2L3 = 2,  // L2 * 32 + L3; for SID: L1
  kPrmP1 = 3,    // for SID: L2
  kPrmP0 = 4,    // for SID: gain index
  kPrmC1 = 5,
  kPrmS1 = 6,
  kPrmG1 = 7,
  kPrmP2 = 8,
  kPrmC2 = 9,
  kPrmS2 = 10,
  kPrmG2 = 11,
};

// Byte count of a frame type: 1 -> 2, 2 -> 8, 3 -> 10, 4 -> 15, anything else 0.
int32_t G729FrameBytes(int32_t frame_type);

// Parity of the six most significant bits of the 8-bit pitch index, plus one, mod 2.
int16_t G729PitchParity(int16_t p1);

// Writes words 1..11 of prm (80 bits) into out[10], most significant bit first.
void G729PackSpeech(const int16_t prm[kG729ParamWords], uint8_t out[kG729SpeechBytes]);
// Writes the four SID words 1..4 of prm (15 bits and a zero pad) into out[2].
void G729PackSid(const int16_t prm[kG729ParamWords], uint8_t out[kG729SidBytes]);

// Reads the eleven speech fields into words[0..10] (words 2 to 12 of a frame).
void G729UnpackSpeech(const uint8_t in[kG729SpeechBytes], int16_t words[11]);
// Reads the four SID fields into words[0..3].
void G729UnpackSid(const uint8_t in[kG729SidBytes], int16_t words[4]);

// Pitch-error flag of a received frame: 0 when the received parity matches the index.
inline int16_t G729ParityError(int16_t p1, int16_t p0) {
  return static_cast<int16_t>((G729PitchParity(p1) + p0) & 1);
}
