// In-band DTMF: the queue of tones a channel still has to send in its audio, and the tone
// generator that writes 10 ms blocks of a tone (the output mixer's local tones, a channel's
// in-band tones). Both have their own lock: API threads add tones while the capture or render
// thread generates them.
#pragma once

#include <cstdint>
#include <memory>

namespace dederi {

class CriticalSectionWrapper;

namespace voe {

class DtmfInbandQueue {
 public:
  static constexpr int kMaxTones = 20;

  explicit DtmfInbandQueue(int32_t id);
  ~DtmfInbandQueue();

  // 0; -1 (traced) with kMaxTones queued.
  int AddDtmf(uint8_t key, uint16_t len, uint8_t level);
  // The first tone's event code, with its length (ms) and attenuation (dB); -1 when empty.
  int8_t NextDtmf(uint16_t* len, uint8_t* level);
  bool PendingDtmf();
  void ResetDtmf();

 private:
  int32_t id_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  uint8_t next_empty_index_ = 0;
  uint8_t key_[kMaxTones] = {};
  uint16_t len_[kMaxTones] = {};
  uint8_t level_[kMaxTones] = {};
};

class DtmfInband {
 public:
  // The silence between two queued digits.
  static constexpr uint32_t kDigitGapMs = 100;

  explicit DtmfInband(int32_t id);
  ~DtmfInband();

  void Init();
  // 0; -1 for an event above 15 or an attenuation above 36 dB. A tone still playing is cut off.
  int AddTone(uint8_t eventCode, int32_t lengthMs, int32_t attenuationDb);
  // Starts the queue's first tone once no tone plays and the last one ended more than
  // kDigitGapMs ago (counted by UpdateDelaySinceLastTone): its event code, with its length and
  // attenuation; -1 when none started.
  int8_t StartQueuedTone(DtmfInbandQueue& queue, uint16_t* lengthMs, uint8_t* attenuationDb);
  // A tone without end until StopTone; -1 also while a tone plays.
  int StartTone(uint8_t eventCode, int32_t attenuationDb);
  int StopTone();
  // Plays the last tone's length again.
  int ResetTone();
  // True while a tone has samples left or a continuous tone runs.
  bool IsAddingTone();
  // 8000, 16000 or 32000 (0); others -1 with the rate unchanged.
  int SetSampleRate(uint16_t frequency);
  int GetSampleRate(uint16_t& frequency);
  // One 10 ms block of the current tone into output (room for 320 samples); 0, or -1 when the
  // rate cannot be served.
  int Get10msTone(int16_t output[320], uint16_t& outputSizeInSamples);
  // Milliseconds since the last block was generated (1000 after Init).
  uint32_t DelaySinceLastTone() const { return delay_since_last_tone_; }
  void UpdateDelaySinceLastTone();

 private:
  void ReInit();
  int Generate(int16_t* output, int16_t samples);

  std::unique_ptr<CriticalSectionWrapper> lock_;
  int32_t id_;
  uint16_t out_fs_ = 8000;
  int16_t old_output_low_[2] = {0, 0};
  int16_t old_output_high_[2] = {0, 0};
  int16_t frame_length_samples_ = 0;
  int32_t remaining_samples_ = 0;
  int16_t event_code_ = 0;
  int16_t attenuation_db_ = 0;
  int32_t length_ms_ = 0;
  bool re_init_ = true;
  bool playing_ = false;
  uint32_t delay_since_last_tone_ = 1000;
};

}  // namespace voe
}  // namespace dederi
