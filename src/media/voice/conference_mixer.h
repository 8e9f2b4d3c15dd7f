// The audio conference mixer: mixes the 10 ms frames of the engine's playing channels into one.
// Each round (Process, run by the output mixer on the device's render thread) it asks every
// participant for a frame, mixes at most three of them in full (active speakers first, the
// loudest by energy when there are more; then participants mixed before; then new passive ones),
// fades a participant in when it enters the mix and once out when it loses its place, adds the
// anonymous participants (always mixed, such as files played locally), halves and sums the
// frames, holds the sum under a limiter and doubles it again, and hands the result to the
// mixed-audio receiver. Every configured number of rounds it reports who was mixed, who spoke
// and the mix level to the status receiver.
//
// Locks: the callback lock guards the participant lists, the receivers and the participants'
// mix histories; the mixer lock guards the frequency, the limiter, the scheduler and the report
// data. Participants fill their frames under the callback lock, so they must not change their
// mixability from inside GetAudioFrame. Frames come from a pool that keeps what it made: no
// allocation in a round once the pool holds enough frames.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/system/module.h"
#include "media/voice/audio_level.h"

namespace dederi {

class AudioFrame;
class AudioProcessing;
class CriticalSectionWrapper;

// A source of the mix (a voice channel). Called on the render thread.
class ConferenceParticipant {
 public:
  // Fills `audioFrame` (whose rate is set to the wanted rate) with 10 ms; 0 on success. The
  // frame's VAD activity decides whether it competes as a speaker.
  virtual int32_t GetAudioFrame(int32_t id, AudioFrame& audioFrame) = 0;
  // The rate in Hz the participant's audio needs.
  virtual int32_t NeededFrequency(int32_t id) = 0;
  virtual ~ConferenceParticipant() = default;

 private:
  friend class ConferenceMixer;
  bool mixed_last_round_ = false;  // the mix history, kept by the mixer
};

struct ParticipantStatistics {
  int32_t participant;  // the frame id
  int32_t level;
};

class AudioMixerOutputReceiver {
 public:
  // The mixed frame of one round; the mixer passes no unique frames (null, 0).
  virtual void NewMixedAudio(int32_t id, const AudioFrame& generalAudioFrame, const AudioFrame** uniqueAudioFrames,
                             uint32_t size) = 0;
  virtual ~AudioMixerOutputReceiver() = default;
};

class AudioMixerStatusReceiver {
 public:
  virtual void MixedParticipants(int32_t id, const ParticipantStatistics* participantStatistics, uint32_t size) = 0;
  virtual void VADPositiveParticipants(int32_t id, const ParticipantStatistics* participantStatistics,
                                       uint32_t size) = 0;
  // 0..9.
  virtual void MixedAudioLevel(int32_t id, uint32_t level) = 0;
  virtual ~AudioMixerStatusReceiver() = default;
};

class ConferenceMixer : public Module {
 public:
  static constexpr int kMaximumAmountOfMixedParticipants = 3;

  // A mixer at 16 kHz with its limiter, or null when the limiter cannot be set up.
  static ConferenceMixer* Create(int32_t id);
  ~ConferenceMixer() override;

  int32_t ChangeUniqueId(int32_t id) override;
  // Milliseconds until the next 10 ms round is due (0 while rounds are overdue).
  int32_t TimeUntilNextProcess() override;
  // One round; 0, or -1 when the mixing frequency is unusable, the pool is empty or the limiter
  // refused (a mixed frame is still delivered in the last case).
  int32_t Process() override;

  // -1 when one is registered already.
  int32_t RegisterMixedAudioReceiver(AudioMixerOutputReceiver& receiver);
  // -1 when none is registered.
  int32_t UnregisterMixedAudioReceiver();
  // A report in the next round and then every amountOf10MsBetweenCallbacks + 1 rounds; -1 for an
  // interval of 0 or when one is registered already.
  int32_t RegisterStatusReceiver(AudioMixerStatusReceiver& receiver, uint32_t amountOf10MsBetweenCallbacks);
  int32_t UnregisterStatusReceiver();

  // -1 when the participant already is (or is not) mixable. Making it not mixable also ends its
  // anonymity.
  int32_t SetMixabilityStatus(ConferenceParticipant& participant, bool mixable);
  int32_t MixabilityStatus(ConferenceParticipant& participant, bool& mixable);
  // Moves a mixable participant to the anonymous list (always mixed, never counted among the
  // three) or back.
  int32_t SetAnonymousMixabilityStatus(ConferenceParticipant& participant, bool anonymous);
  int32_t AnonymousMixabilityStatus(ConferenceParticipant& participant, bool& anonymous);
  // 8000, 16000, 32000 (12000 and 24000 round up), or -1 for none.
  int32_t SetMinimumMixingFrequency(int freq);

  // The output rate of the last round (16000 before the first).
  int OutputFrequency() const;

 private:
  struct Entry {
    AudioFrame* frame;
    ConferenceParticipant* participant;
  };

  explicit ConferenceMixer(int32_t id);
  bool Init();

  AudioFrame* PopFrame();
  void PushFrame(AudioFrame* frame);
  int32_t SetOutputFrequency(int frequency);
  int32_t MixingFrequency();
  void UpdateToMix(std::vector<AudioFrame*>& mixList, std::vector<AudioFrame*>& rampOutList, size_t& slotsLeft);
  void GetAdditionalAudio(std::vector<AudioFrame*>& additionalList);
  void UpdateMixedStatus();
  void MixFromList(AudioFrame& mixedAudio, const std::vector<AudioFrame*>& list, bool recordIds);
  void UpdateVadPositiveParticipants(const std::vector<AudioFrame*>& mixList);
  void ClearAudioFrameList(std::vector<AudioFrame*>& list);
  void UpdateLevel(const AudioFrame& mixedAudio);
  ConferenceParticipant* MappedParticipant(int32_t frameId) const;
  void MapRemove(int32_t frameId);

  // Report data (mixer lock).
  int32_t mixed_count_ = 0;
  ParticipantStatistics mixed_[kMaximumAmountOfMixedParticipants] = {};
  int32_t vad_positive_count_ = 0;
  ParticipantStatistics vad_positive_[kMaximumAmountOfMixedParticipants] = {};

  std::unique_ptr<CriticalSectionWrapper> mixer_lock_;
  std::unique_ptr<CriticalSectionWrapper> callback_lock_;
  int32_t id_;
  int minimum_mixing_frequency_ = -1;
  AudioMixerOutputReceiver* mixed_receiver_ = nullptr;
  AudioMixerStatusReceiver* status_receiver_ = nullptr;
  uint32_t status_interval_ = 1;
  uint32_t rounds_to_report_ = 0;
  bool status_reporting_ = false;
  int output_frequency_ = 16000;
  uint16_t samples_per_10ms_ = 160;

  // Frame pool: frames not handed out.
  std::mutex pool_lock_;
  std::vector<AudioFrame*> pool_;
  int pool_created_ = 0;

  std::vector<ConferenceParticipant*> participants_;
  std::vector<ConferenceParticipant*> anonymous_;
  size_t mixed_participants_ = 0;  // min(participants, 3) + anonymous participants
  uint32_t timestamp_ = 0;

  // Time scheduler (mixer lock).
  bool scheduler_started_ = false;
  int64_t last_period_mark_ = 0;
  int32_t missed_periods_ = 0;

  // Level indicator of the mix (mixer lock).
  int32_t level_max_ = 0;
  int32_t level_count_ = 0;
  int32_t level_ = 0;

  int16_t process_calls_ = 0;
  AudioProcessing* limiter_ = nullptr;

  // Working lists of a round (callback lock), kept to reuse their room.
  std::vector<Entry> active_, passive_was_mixed_, passive_not_mixed_;
  std::vector<Entry> map_;  // frame id -> participant of the frames to mix
  std::vector<AudioFrame*> mix_list_, ramp_out_list_, additional_list_;
};

}  // namespace dederi
