/*
 * Generates dual-tone keypad signals as 10 ms blocks of 16-bit samples and queues the events
 * waiting to be played. Events enter the queue through AddDtmf, and StartQueuedTone moves the
 * oldest one to the generator once no tone is running and the gap since the last one has passed.
 * AddTone starts a tone of fixed length, while StartTone runs until StopTone. While IsAddingTone
 * is true, each Get10msTone call yields the next block, with the oscillator state carried from
 * block to block so the wave stays continuous. Queue and generator have separate locks.
 */
#include "media/voice/dtmf_inband.h"

#include <cmath>

#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"

namespace dederi::voe {
namespace {

// Row (low tone) and column (high tone) of each event code 0..15 on the keypad.
constexpr int kRow[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
// Event 5 has row 1 and column 1, so it sounds 770 Hz with 1336 Hz; event 0 has row 3 and column
// 1, giving 941 Hz with 1336 Hz.
constexpr int kColumn[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};

// Oscillator coefficients (Q14) and start values for 697, 770, 852, 941, 1209, 1336, 1477 and
// 1633 Hz at 8, 16 and 32 kHz.
constexpr int16_t kCoefficient[3][8] = {
    {27978, 26956, 25701, 24219, 19073, 16325, 13085, 9314},
    {31548, 31281, 30951, 30556, 29144, 28361, 27409, 26258},
    {32462, 32394, 32311, 32210, 31849, 31647, 31400, 31098},
};
// Each value is 16384 times the sine of the phase step per sample, which sets the oscillator's
// peak near 16384. For 697 Hz at 8 kHz, 16384 * sin(2 * pi * 697 / 8000) is 8527.
constexpr int16_t kStartValue[3][8] = {
    {8527, 9315, 10163, 11036, 13322, 14206, 15021, 15708},
    {4429, 4879, 5380, 5918, 7490, 8207, 8979, 9801},
    {2235, 2468, 2728, 3010, 3853, 4249, 4685, 5164},
};

// The index picks the table row; -1 also serves SetSampleRate as its test for an unsupported rate.
int RateIndex(uint16_t fs) {
  switch (fs) {
    case 8000:
      return 0;
    case 16000:
      return 1;
    case 32000:
      return 2;
    default:
      return -1;
  }
}

// The output scale for an attenuation of 0..36 dB.
int32_t Volume(int attenuationDb) {
  // In Q14, so 16141 is just under unity: 0 dB gives 16141, 20 dB gives 1614 and 36 dB gives 256.
  return static_cast<int32_t>(std::lround(16141.0 * std::pow(10.0, -attenuationDb / 20.0)));
}

}  // namespace

DtmfInbandQueue::DtmfInbandQueue(int32_t id)
    : id_(id), lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

DtmfInbandQueue::~DtmfInbandQueue() = default;

int DtmfInbandQueue::AddDtmf(uint8_t key, uint16_t len, uint8_t level) {
  CriticalSectionScoped lock(*lock_);
  if (next_empty_index_ >= kMaxTones) {
    Trace::Add(kTraceWarning, kTraceVoice, id_, "DtmfInbandQueue::AddDtmf() unable to add Dtmf tone");
    return -1;
  }
  key_[next_empty_index_] = key;
  len_[next_empty_index_] = len;
  level_[next_empty_index_] = level;
  ++next_empty_index_;
  return 0;
}

int8_t DtmfInbandQueue::NextDtmf(uint16_t* len, uint8_t* level) {
  CriticalSectionScoped lock(*lock_);
  // On an empty queue the output arguments stay untouched.
  if (next_empty_index_ == 0) return -1;
  const int8_t key = static_cast<int8_t>(key_[0]);
  *len = len_[0];
  *level = level_[0];
  // Index 0 is always the oldest event, so the rest move down one place to keep their order.
  for (int i = 1; i < next_empty_index_; ++i) {
    key_[i - 1] = key_[i];
    len_[i - 1] = len_[i];
    level_[i - 1] = level_[i];
  }
  --next_empty_index_;
  return key;
}

bool DtmfInbandQueue::PendingDtmf() {
  CriticalSectionScoped lock(*lock_);
  return next_empty_index_ > 0;
}

void DtmfInbandQueue::ResetDtmf() {
  CriticalSectionScoped lock(*lock_);
  next_empty_index_ = 0;
}

DtmfInband::DtmfInband(int32_t id) : lock_(CriticalSectionWrapper::CreateCriticalSection()), id_(id) {}

DtmfInband::~DtmfInband() = default;

void DtmfInband::Init() {
  CriticalSectionScoped lock(*lock_);
  ReInit();
}

void DtmfInband::ReInit() {
  frame_length_samples_ = 0;
  remaining_samples_ = 0;
  event_code_ = 0;
  attenuation_db_ = 0;
  length_ms_ = 0;
  re_init_ = true;
  old_output_low_[0] = old_output_low_[1] = 0;
  old_output_high_[0] = old_output_high_[1] = 0;
  // Starts from 1000 ms rather than 0, so a fresh generator does not look as if a tone had just
  // ended.
  delay_since_last_tone_ = 1000;
}

int DtmfInband::AddTone(uint8_t eventCode, int32_t lengthMs, int32_t attenuationDb) {
  CriticalSectionScoped lock(*lock_);
  if (attenuationDb > 36 || attenuationDb < 0 || eventCode > 15) return -1;
  // IsAddingTone takes lock_ again while it is held here, so the critical section must be
  // re-entrant.
  if (IsAddingTone()) {
    Trace::Add(kTraceWarning, kTraceVoice, id_, "DtmfInband::AddTone() new tone interrupts ongoing tone");
  }
  frame_length_samples_ = static_cast<int16_t>(out_fs_ / 100);
  event_code_ = eventCode;
  // Length is counted in samples: 100 ms at 16 kHz is 1600, used up by ten blocks of 160.
  remaining_samples_ = lengthMs * (out_fs_ / 1000);
  length_ms_ = lengthMs;
  re_init_ = true;
  attenuation_db_ = static_cast<int16_t>(attenuationDb);
  return 0;
}

int8_t DtmfInband::StartQueuedTone(DtmfInbandQueue& queue, uint16_t* lengthMs, uint8_t* attenuationDb) {
  if (!queue.PendingDtmf() || IsAddingTone() || DelaySinceLastTone() <= kDigitGapMs) return -1;
  const int8_t eventCode = queue.NextDtmf(lengthMs, attenuationDb);
  // The queue may have been emptied between PendingDtmf and NextDtmf, since each locks on its own;
  // the negative code then starts nothing.
  if (eventCode >= 0) AddTone(static_cast<uint8_t>(eventCode), *lengthMs, *attenuationDb);
  return eventCode;
}

int DtmfInband::StartTone(uint8_t eventCode, int32_t attenuationDb) {
  CriticalSectionScoped lock(*lock_);
  // Unlike AddTone, this refuses to interrupt a running tone.
  if (attenuationDb > 36 || attenuationDb < 0 || eventCode > 15 || IsAddingTone()) return -1;
  frame_length_samples_ = static_cast<int16_t>(out_fs_ / 100);
  event_code_ = eventCode;
  re_init_ = true;
  attenuation_db_ = static_cast<int16_t>(attenuationDb);
  playing_ = true;
  return 0;
}

int DtmfInband::StopTone() {
  CriticalSectionScoped lock(*lock_);
  // Ends only an open-ended tone; one with samples remaining plays on.
  playing_ = false;
  return 0;
}

int DtmfInband::ResetTone() {
  CriticalSectionScoped lock(*lock_);
  // Block size and remaining length are worked out again from the current rate, since
  // SetSampleRate leaves both as they were. The tone restarts at its full length.
  frame_length_samples_ = static_cast<int16_t>(out_fs_ / 100);
  remaining_samples_ = static_cast<int32_t>(out_fs_ / 1000) * length_ms_;
  re_init_ = true;
  return 0;
}

bool DtmfInband::IsAddingTone() {
  CriticalSectionScoped lock(*lock_);
  // The remaining count can fall below zero, as whole blocks are subtracted: 25 ms at 8 kHz is 200
  // samples, and three blocks of 80 leave -40.
  return remaining_samples_ > 0 || playing_;
}

int DtmfInband::SetSampleRate(uint16_t frequency) {
  if (RateIndex(frequency) < 0) return -1;
  CriticalSectionScoped lock(*lock_);
  out_fs_ = frequency;
  return 0;
}

int DtmfInband::GetSampleRate(uint16_t& frequency) {
  CriticalSectionScoped lock(*lock_);
  frequency = out_fs_;
  return 0;
}

int DtmfInband::Get10msTone(int16_t output[320], uint16_t& outputSizeInSamples) {
  CriticalSectionScoped lock(*lock_);
  // Whether a tone is active is not checked here, so callers ask IsAddingTone first. The buffer
  // needs room for 320 samples, one block at 32 kHz.
  if (Generate(output, frame_length_samples_) == -1) return -1;
  remaining_samples_ -= frame_length_samples_;
  outputSizeInSamples = static_cast<uint16_t>(frame_length_samples_);
  delay_since_last_tone_ = 0;
  return 0;
}

void DtmfInband::UpdateDelaySinceLastTone() {
  delay_since_last_tone_ += 10;
  // Going back to 1000 keeps the counter from ever wrapping to a small value, which would look
  // like a recent tone.
  if (delay_since_last_tone_ > (1u << 30)) delay_since_last_tone_ = 1000;
}

// Two second-order recursive oscillators, y[n] = ((a y[n-1] + 8192) >> 14) - y[n-2], the low one
// 3 dB under the high one, scaled by the attenuation's volume.
int DtmfInband::Generate(int16_t* output, int16_t samples) {
  const int rate = RateIndex(out_fs_);
  if (rate < 0 || samples < 0 || samples > 320) return -1;
  const int row = kRow[event_code_ & 15], column = kColumn[event_code_ & 15] + 4;
  const int32_t aLow = kCoefficient[rate][row], aHigh = kCoefficient[rate][column];
  // Only a new or restarted tone reloads the state; doing so for every block would break the phase
  // at each boundary.
  if (re_init_) {
    old_output_low_[0] = kStartValue[rate][row];
    old_output_low_[1] = 0;
    old_output_high_[0] = kStartValue[rate][column];
    old_output_high_[1] = 0;
    re_init_ = false;
  }
  const int32_t volume = Volume(attenuation_db_);
  for (int i = 0; i < samples; ++i) {
    // With 697 Hz at 8 kHz the first sample is 0 - 8527 = -8527 and the second -14561.
    const int32_t low = ((aLow * old_output_low_[1] + 8192) >> 14) - old_output_low_[0];
    const int32_t high = ((aHigh * old_output_high_[1] + 8192) >> 14) - old_output_high_[0];
    old_output_low_[0] = old_output_low_[1];
    old_output_low_[1] = static_cast<int16_t>(low);
    old_output_high_[0] = old_output_high_[1];
    old_output_high_[1] = static_cast<int16_t>(high);
    // 23171 / 32768 is about 0.707, the 3 dB step. Peaks add up to roughly 11585 + 16384 = 27969,
    // so the sum still fits 16 bits after the volume scaling.
    const int32_t mixed = (low * 23171 + high * 32768 + 16384) >> 15;
    output[i] = static_cast<int16_t>((volume * mixed + 8192) >> 14);
  }
  return 0;
}

}  // namespace dederi::voe
