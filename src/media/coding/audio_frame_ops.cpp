/*
 * Changes the channel layout and loudness of PCM held in frames or plain arrays. The frame
 * versions check the channel count or bound their loops by the buffer capacity, because the public
 * fields of a frame can hold any value. Both scaling operations pass each sample through
 * ScaleSample, so they round and saturate alike.
 */
#include "media/coding/audio_frame_ops.h"

#include <cstring>

namespace dederi {

int16_t ScaleSample(int16_t sample, float scale) {
  const float product = static_cast<float>(sample) * scale;
  // The clamp is done while the value is still a float, since converting one outside the int16_t
  // range is undefined. 20000 x 2.0 returns 32767, and -3 x 0.5 returns -1.
  if (product >= 32767.0f) return 32767;
  if (product <= -32768.0f) return -32768;
  return static_cast<int16_t>(product);  // the conversion truncates toward zero
}

int AudioFrameOps::MonoToStereo(const int16_t* src, int samples_per_channel, int16_t* dst) {
  for (int i = 0; i < samples_per_channel; ++i) {
    dst[2 * i] = src[i];
    dst[2 * i + 1] = src[i];
  }
  return samples_per_channel;
}

int AudioFrameOps::MonoToStereo(AudioFrame* frame) {
  // The limit itself is refused: 1919 samples per channel pass, 1920 return -1.
  if (frame->num_channels_ != 1 || frame->samples_per_channel_ < 0 ||
      2 * frame->samples_per_channel_ >= AudioFrame::kMaxDataSizeSamples) {
    return -1;
  }
  int16_t mono[AudioFrame::kMaxDataSizeSamples / 2];
  // Expanding writes at 2i and 2i + 1, ahead of the read position, so without this copy it would
  // overwrite mono samples not yet read.
  std::memcpy(mono, frame->data_, sizeof(int16_t) * static_cast<size_t>(frame->samples_per_channel_));
  MonoToStereo(mono, frame->samples_per_channel_, frame->data_);
  frame->num_channels_ = 2;
  return 0;
}

int AudioFrameOps::StereoToMono(const int16_t* src, int samples_per_channel, int16_t* dst) {
  for (int i = 0; i < samples_per_channel; ++i) {
    // The sum needs 32 bits. The shift floors: 3 and 4 give 3, -3 and -4 give -4. Since i never
    // passes 2i, dst may be the same array as src.
    dst[i] = static_cast<int16_t>((static_cast<int32_t>(src[2 * i]) + src[2 * i + 1]) >> 1);
  }
  return samples_per_channel;
}

void AudioFrameOps::SwapChannels(AudioFrame* frame) {
  if (frame->num_channels_ != 2) return;
  for (int i = 0; i < 2 * frame->samples_per_channel_ && i < AudioFrame::kMaxDataSizeSamples; i += 2) {
    const int16_t left = frame->data_[i];
    frame->data_[i] = frame->data_[i + 1];
    frame->data_[i + 1] = left;
  }
}

void AudioFrameOps::Mute(AudioFrame* frame) {
  const int total = frame->samples_per_channel_ * frame->num_channels_;
  // An empty or oversized frame skips the clearing but still gets energy 0.
  if (total > 0 && total <= AudioFrame::kMaxDataSizeSamples) {
    std::memset(frame->data_, 0, sizeof(int16_t) * static_cast<size_t>(total));
  }
  frame->energy_ = 0;
}

int AudioFrameOps::ScaleChannels(float left, float right, AudioFrame* frame) {
  if (frame->num_channels_ != 2) return -1;
  for (int i = 0; i < 2 * frame->samples_per_channel_ && i < AudioFrame::kMaxDataSizeSamples; i += 2) {
    frame->data_[i] = ScaleSample(frame->data_[i], left);
    frame->data_[i + 1] = ScaleSample(frame->data_[i + 1], right);
  }
  return 0;
}

int AudioFrameOps::ScaleSaturating(float scale, AudioFrame* frame) {
  const int total = frame->samples_per_channel_ * frame->num_channels_;
  for (int i = 0; i < total && i < AudioFrame::kMaxDataSizeSamples; ++i) {
    frame->data_[i] = ScaleSample(frame->data_[i], scale);
  }
  return 0;
}

}  // namespace dederi
