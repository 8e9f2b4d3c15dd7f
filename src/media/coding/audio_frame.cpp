#include "media/coding/audio_frame.h"

#include <cstring>

namespace dederi {

AudioFrame::AudioFrame() {
  std::memset(data_, 0, sizeof(data_));
}

AudioFrame::AudioFrame(const AudioFrame& other) : AudioFrame() {
  *this = other;
}

AudioFrame& AudioFrame::operator=(const AudioFrame& other) {
  if (this == &other) return *this;
  if (other.num_channels_ != 1 && other.num_channels_ != 2) return *this;
  const int64_t total = static_cast<int64_t>(other.samples_per_channel_) * other.num_channels_;
  if (total > kMaxDataSizeSamples || other.samples_per_channel_ < 0) return *this;
  id_ = other.id_;
  timestamp_ = other.timestamp_;
  sample_rate_hz_ = other.sample_rate_hz_;
  speech_type_ = other.speech_type_;
  vad_activity_ = other.vad_activity_;
  num_channels_ = other.num_channels_;
  energy_ = other.energy_;
  samples_per_channel_ = other.samples_per_channel_;
  std::memcpy(data_, other.data_, static_cast<size_t>(total) * sizeof(int16_t));
  return *this;
}

}  // namespace dederi
