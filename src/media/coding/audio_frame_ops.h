// Channel and gain operations on 10 ms AudioFrames and plain interleaved sample arrays, shared by
// the voice engine's channels and mixers. They work in place unless they take a destination.
// Each touches only the samples in use, the channel count and (Mute) the energy.
#pragma once

#include <cstdint>

#include "media/coding/audio_frame.h"

namespace dederi {

class AudioFrameOps {
 public:
  // dst[2i] = dst[2i+1] = src[i]; returns samples_per_channel. dst holds twice as many samples.
  static int MonoToStereo(const int16_t* src, int samples_per_channel, int16_t* dst);
  // 0; -1 unless the frame is mono and twice its samples stay below kMaxDataSizeSamples (the
  // frame is then left untouched).
  static int MonoToStereo(AudioFrame* frame);
  // dst[i] = (left + right) >> 1 (floor); returns samples_per_channel.
  static int StereoToMono(const int16_t* src, int samples_per_channel, int16_t* dst);
  // Exchanges left and right of a stereo frame; other frames stay as they are.
  static void SwapChannels(AudioFrame* frame);
  // Zeroes the samples in use and the energy.
  static void Mute(AudioFrame* frame);
  // Scales left and right of a stereo frame, truncating toward zero and saturating; -1 for a
  // frame that is not stereo.
  static int ScaleChannels(float left, float right, AudioFrame* frame);
  // Scales every sample in use, truncating toward zero and saturating; 0.
  static int ScaleSaturating(float scale, AudioFrame* frame);
};

// sample x scale truncated toward zero, clamped to the 16-bit range.
int16_t ScaleSample(int16_t sample, float scale);

}  // namespace dederi
