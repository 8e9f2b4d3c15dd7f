/*
 * Fills and copies fixed-capacity PCM records, checking the shape of the audio before any sample
 * moves. Copying and refilling both work out the total sample count in 64 bits, so a huge
 * per-channel count cannot wrap and slip under the limit. Only that many samples are written;
 * whatever lies beyond them in the buffer stays from earlier use.
 */
#include "media/coding/audio_frame.h"

#include <cstring>

namespace dederi {

AudioFrame::AudioFrame() {
  std::memset(data_, 0, sizeof(data_));
}

// Runs the default constructor first, so a source that the assignment rejects yields a zeroed
// frame with default fields.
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

int AudioFrame::UpdateFrame(int32_t id, uint32_t timestamp, const int16_t* data, int32_t samplesPerChannel,
                            int32_t sampleRateHz, int32_t speechType, int32_t vadActivity, int32_t channels,
                            uint32_t energy) {
  id_ = id;
  timestamp_ = timestamp;
  sample_rate_hz_ = sampleRateHz;
  speech_type_ = speechType;
  vad_activity_ = vadActivity;
  num_channels_ = channels;
  energy_ = energy;
  const int64_t total = static_cast<int64_t>(samplesPerChannel) * channels;
  if ((channels != 1 && channels != 2) || samplesPerChannel < 0 || total > kMaxDataSizeSamples) {
    // With 0 samples the product with num_channels_ is 0 too, even though num_channels_ may now
    // hold the rejected count.
    samples_per_channel_ = 0;
    return -1;
  }
  samples_per_channel_ = samplesPerChannel;
  if (data != nullptr) {
    std::memcpy(data_, data, static_cast<size_t>(total) * sizeof(int16_t));
  } else {
    std::memset(data_, 0, static_cast<size_t>(total) * sizeof(int16_t));
  }
  return 0;
}

}  // namespace dederi
