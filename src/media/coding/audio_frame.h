// One 10 ms block of 16-bit PCM as it travels between the audio device, the voice engine, the
// mixers, the media files and the audio coding module.
#pragma once

#include <cstdint>

namespace dederi {

class AudioFrame {
 public:
  // 10 ms of 48 kHz stereo needs 960 x 2; the record holds twice that.
  static constexpr int kMaxDataSizeSamples = 3840;

  enum VADActivity { kVadActive = 0, kVadPassive = 1, kVadUnknown = 2 };
  enum SpeechType { kNormalSpeech = 0, kPLC = 1, kCNG = 2, kPLCCNG = 3, kUndefined = 4 };

  AudioFrame();
  virtual ~AudioFrame() = default;
  // Copying takes the whole description and the samples in use. A source that is the
  // destination, has a channel count other than 1 or 2 or holds more than
  // kMaxDataSizeSamples samples leaves the destination unchanged.
  AudioFrame(const AudioFrame& other);
  AudioFrame& operator=(const AudioFrame& other);

  // Refills the frame from raw samples. The description (id to energy) is always stored; the
  // samples are copied, or zeroed when `data` is null. A channel count other than 1 or 2, or more
  // than kMaxDataSizeSamples samples in all, leaves the frame with 0 samples per channel and
  // returns -1; otherwise 0.
  int UpdateFrame(int32_t id, uint32_t timestamp, const int16_t* data, int32_t samplesPerChannel,
                  int32_t sampleRateHz, int32_t speechType, int32_t vadActivity, int32_t channels = 1,
                  uint32_t energy = 0xFFFFFFFF);

  int32_t id_ = -1;
  uint32_t timestamp_ = 0;  // RTP clock of the first sample, 0 when not set
  int16_t data_[kMaxDataSizeSamples];
  int32_t samples_per_channel_ = 0;
  int32_t sample_rate_hz_ = 0;
  int32_t num_channels_ = 1;
  int32_t speech_type_ = kUndefined;
  int32_t vad_activity_ = kVadUnknown;
  uint32_t energy_ = 0xFFFFFFFF;  // 0xFFFFFFFF: not computed
};

}  // namespace dederi
