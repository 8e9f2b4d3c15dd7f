/*
 * Mixes the participants' 10 ms frames into one frame per round and hands it to a registered
 * receiver. Process drives a round: it settles the mixing rate, polls the participants, picks the
 * frames to mix, sums them at half level, limits and doubles the sum, then reports. Participants
 * are either ranked for a limited number of slots or anonymous, which are mixed outside those
 * slots. The callback lock guards the participant lists and receivers, the mixer lock guards rate,
 * counters and limiter; where both are needed the callback lock is taken first. Frames come from a
 * pool and go back to it at the end of the round.
 */
#include "media/voice/conference_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/coding/audio_frame.h"
#include "media/coding/audio_frame_ops.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/tick_util.h"
#include "media/system/trace.h"
#include "media/voice/audio_level.h"
#include "media/voice/audio_processing.h"
#include "media/voice/utility.h"

namespace dederi {
namespace {

constexpr int kRampSamples = 80;
constexpr int kSchedulerPeriodMs = 10;

// Factor k of the fade-in ramp: k / 79 rounded to four decimals.
struct Ramp {
  // Factor 0 is 0.0, factor 1 is 0.0127 and factor 79 is 1.0, so a ramp meets the untouched
  // samples without a step. RampOut reads the same table backwards.
  float factor[kRampSamples];
  Ramp() {
    for (int k = 0; k < kRampSamples; ++k) factor[k] = static_cast<float>(std::round(k / 79.0 * 10000.0) / 10000.0);
  }
};
const Ramp kRamp;

// The first 80 samples (whatever the channel count) rise from silence.
void RampIn(AudioFrame& frame) {
  // The count runs over interleaved samples: 80 of them last 10 ms in mono at 8 kHz, 5 ms in mono
  // at 16 kHz, and cover only 40 sample pairs in stereo.
  const int n = std::min(kRampSamples, frame.samples_per_channel_ * frame.num_channels_);
  for (int i = 0; i < n; ++i) frame.data_[i] = static_cast<int16_t>(kRamp.factor[i] * frame.data_[i]);
}

// The first 80 samples fall to silence and the samples after them up to samples per channel
// are cleared.
void RampOut(AudioFrame& frame) {
  const int n = std::min(kRampSamples, frame.samples_per_channel_ * frame.num_channels_);
  for (int i = 0; i < n; ++i) {
    frame.data_[i] = static_cast<int16_t>(kRamp.factor[kRampSamples - 1 - i] * frame.data_[i]);
  }
  for (int i = kRampSamples; i < frame.samples_per_channel_; ++i) frame.data_[i] = 0;
}

// Sum of squares, computed once per round and kept in the frame.
uint32_t FrameEnergy(AudioFrame& frame) {
  if (frame.energy_ != 0xFFFFFFFF) return frame.energy_;
  // Summed in 64 bits because four samples of -32768 already make 4294967296, one more than 32
  // bits hold. Frames whose sums reach the clamp compare as equally loud.
  uint64_t e = 0;
  const int n = frame.samples_per_channel_ * frame.num_channels_;
  for (int i = 0; i < n; ++i) e += static_cast<uint64_t>(static_cast<int32_t>(frame.data_[i]) * frame.data_[i]);
  // Clamped below the "not computed" mark.
  frame.energy_ = static_cast<uint32_t>(std::min<uint64_t>(e, 0xFFFFFFFEu));
  return frame.energy_;
}

// Adds `other` to `mixed`: equal channel counts of 1 or 2 only; an empty mix takes the other
// frame's samples; samples are clipped.
void AddFrame(AudioFrame& mixed, const AudioFrame& other) {
  if (mixed.num_channels_ != other.num_channels_ || (mixed.num_channels_ != 1 && mixed.num_channels_ != 2)) return;
  if (mixed.samples_per_channel_ != other.samples_per_channel_) {
    // Only an empty mix may take over another length. Two filled frames of different lengths are
    // not combined, and the mix stays as it was.
    if (mixed.samples_per_channel_ != 0) return;
    mixed.samples_per_channel_ = other.samples_per_channel_;
    std::memcpy(mixed.data_, other.data_,
                sizeof(int16_t) * static_cast<size_t>(other.samples_per_channel_ * other.num_channels_));
  } else {
    voe::MixSaturated(mixed.data_, 1, other.data_, 1, other.samples_per_channel_ * other.num_channels_);
  }
  // Active wins over unknown and unknown over passive, so the mix ends passive only when it
  // started passive and each added frame was passive too.
  if (mixed.vad_activity_ == AudioFrame::kVadActive || other.vad_activity_ == AudioFrame::kVadActive) {
    mixed.vad_activity_ = AudioFrame::kVadActive;
  } else if (mixed.vad_activity_ == AudioFrame::kVadUnknown || other.vad_activity_ == AudioFrame::kVadUnknown) {
    mixed.vad_activity_ = AudioFrame::kVadUnknown;
  }
  if (mixed.speech_type_ != other.speech_type_) mixed.speech_type_ = AudioFrame::kUndefined;
  // The samples changed, so an energy computed earlier no longer holds.
  mixed.energy_ = 0xFFFFFFFF;
}

}  // namespace

ConferenceMixer* ConferenceMixer::Create(int32_t id) {
  ConferenceMixer* mixer = new ConferenceMixer(id);
  if (!mixer->Init()) {
    delete mixer;
    return nullptr;
  }
  return mixer;
}

ConferenceMixer::ConferenceMixer(int32_t id)
    : mixer_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      callback_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      id_(id) {}

bool ConferenceMixer::Init() {
  // The limiter must exist before SetOutputFrequency, which sets its rate. If a later step fails,
  // Create deletes the mixer and the destructor releases what was made.
  limiter_ = AudioProcessing::Create(id_);
  if (limiter_ == nullptr) return false;
  pool_.reserve(8);
  if (SetOutputFrequency(16000) != 0) return false;
  AudioProcessing::GainControl* gc = limiter_->gain_control();
  // The gain is 0 dB, so this stage only limits, to 7 dB below full scale or roughly 14600.
  // Process doubles the samples afterwards, which brings that peak to about 29300, still under
  // 32767.
  return limiter_->set_num_channels(1, 1) == 0 && gc->set_mode(AudioProcessing::GainControl::kFixedDigital) == 0 &&
         gc->set_target_level_dbfs(7) == 0 && gc->set_compression_gain_db(0) == 0 && gc->enable_limiter(true) == 0 &&
         gc->Enable(true) == 0;
}

ConferenceMixer::~ConferenceMixer() {
  // Only frames lying in the pool are freed here. A frame handed out by PopFrame must have come
  // back first, so no round may be running.
  for (AudioFrame* frame : pool_) delete frame;
  AudioProcessing::Destroy(limiter_);
}

AudioFrame* ConferenceMixer::PopFrame() {
  std::lock_guard<std::mutex> guard(pool_lock_);
  if (!pool_.empty()) {
    // A reused frame still carries the samples and fields of its last use. Callers set what they
    // rely on, such as the rate and the energy mark.
    AudioFrame* frame = pool_.back();
    pool_.pop_back();
    return frame;
  }
  ++pool_created_;
  pool_.reserve(static_cast<size_t>(pool_created_));  // room to take every frame back without growing then
  return new AudioFrame();
}

void ConferenceMixer::PushFrame(AudioFrame* frame) {
  if (frame == nullptr) return;
  std::lock_guard<std::mutex> guard(pool_lock_);
  pool_.push_back(frame);
}

int32_t ConferenceMixer::ChangeUniqueId(int32_t id) {
  id_ = id;
  return 0;
}

int32_t ConferenceMixer::TimeUntilNextProcess() {
  CriticalSectionScoped lock(*mixer_lock_);
  if (missed_periods_ > 0) return 0;
  if (!scheduler_started_) return kSchedulerPeriodMs;
  // With the last mark at 1000 and the time now 1004, the answer is 6; from 1010 on it is 0.
  // Rounds still owed make it 0 at once, above.
  return static_cast<int32_t>(std::max<int64_t>(0, kSchedulerPeriodMs + last_period_mark_ - TickTime::Now()));
}

int ConferenceMixer::OutputFrequency() const {
  CriticalSectionScoped lock(*mixer_lock_);
  return output_frequency_;
}

int32_t ConferenceMixer::SetOutputFrequency(int frequency) {
  CriticalSectionScoped lock(*mixer_lock_);
  // The limiter goes first: if it refuses the rate, the stored frequency and frame length keep
  // their old values and still match each other.
  const int error = limiter_->set_sample_rate_hz(frequency);
  if (error != AudioProcessing::kNoError) {
    Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "Error from AudioProcessing: %d", error);
    return -1;
  }
  output_frequency_ = frequency;
  // 16000 Hz gives 160 samples per channel.
  samples_per_10ms_ = static_cast<uint16_t>(frequency * 10 / 1000);
  return 0;
}

// The highest rate that a participant or the configured minimum asks for, and at least 8000. It
// walks both participant lists without locking them, so the caller must hold the callback lock.
int32_t ConferenceMixer::MixingFrequency() {
  int highest = 8000;
  for (ConferenceParticipant* p : participants_) highest = std::max(highest, p->NeededFrequency(id_));
  for (ConferenceParticipant* p : anonymous_) highest = std::max(highest, p->NeededFrequency(id_));
  CriticalSectionScoped lock(*mixer_lock_);
  if (minimum_mixing_frequency_ != -1) highest = std::max(highest, minimum_mixing_frequency_);
  return highest;
}

int32_t ConferenceMixer::Process() {
  {
    CriticalSectionScoped lock(*mixer_lock_);
    ++process_calls_;
    // Time scheduler: the first round starts it; later rounds claim the periods that passed.
    const int64_t now = TickTime::Now();
    if (!scheduler_started_) {
      scheduler_started_ = true;
      last_period_mark_ = now;
    } else if (missed_periods_ > 0) {
      --missed_periods_;
    } else {
      // With the mark at 1000 and the time now 1034, three periods have passed: the mark moves to
      // 1030 and two rounds stay owed, which TimeUntilNextProcess then requests without waiting.
      // The remaining 4 ms count towards the next period. A round that comes early still claims
      // one period.
      const int64_t periods = std::max<int64_t>(1, (now - last_period_mark_) / kSchedulerPeriodMs);
      last_period_mark_ += periods * kSchedulerPeriodMs;
      missed_periods_ = static_cast<int32_t>(periods - 1);
    }
  }
  auto endRound = [this](int32_t result) {
    CriticalSectionScoped lock(*mixer_lock_);
    --process_calls_;
    return result;
  };

  // The lists are members, kept to reuse their storage, and are used partly outside the locks. Two
  // rounds must therefore not run at the same time.
  mix_list_.clear();
  ramp_out_list_.clear();
  additional_list_.clear();
  {
    CriticalSectionScoped lock(*callback_lock_);
    int frequency = MixingFrequency();
    // The limiter serves only 8, 16, 32 and 48 kHz, so 12 and 24 kHz move up to the next of these.
    // Another rate ends the round here, before a participant is polled or the receiver called.
    if (frequency == 12000) frequency = 16000;
    if (frequency == 24000) frequency = 32000;
    if (frequency != 8000 && frequency != 16000 && frequency != 32000 && frequency != 48000) return endRound(-1);
    if (frequency != OutputFrequency()) SetOutputFrequency(frequency);

    size_t slotsLeft = kMaximumAmountOfMixedParticipants;
    UpdateToMix(mix_list_, ramp_out_list_, slotsLeft);
    GetAdditionalAudio(additional_list_);
    // Must follow UpdateToMix, which still needs the flags of the previous round to decide who is
    // faded in or out.
    UpdateMixedStatus();
    CriticalSectionScoped mixerLock(*mixer_lock_);
    mixed_count_ = 0;
  }

  AudioFrame* mixedAudio = PopFrame();
  int32_t result = 0;
  bool reportDue = false;
  {
    CriticalSectionScoped lock(*mixer_lock_);
    // The mix is as wide as its widest frame: one stereo frame makes the whole round stereo, and
    // MixFromList widens the mono ones.
    int channels = 1;
    for (const std::vector<AudioFrame*>* list : {&ramp_out_list_, &additional_list_, &mix_list_}) {
      for (const AudioFrame* frame : *list) channels = std::max(channels, frame->num_channels_);
    }
    if (limiter_->set_num_channels(channels, channels) != AudioProcessing::kNoError) result = -1;
    // The mix starts with no samples, which tells AddFrame to copy the first frame and, if nothing
    // is added, leads to the silence below. Passive is the starting activity because AddFrame can
    // only raise it.
    mixedAudio->UpdateFrame(-1, timestamp_, nullptr, 0, output_frequency_, AudioFrame::kNormalSpeech,
                            AudioFrame::kVadPassive, channels);
    timestamp_ += samples_per_10ms_;

    Trace::Add(kTraceStream, kTraceAudioMixerServer, id_, "MixFromList(mixedAudio, audioFrameList)");
    // Only this list is recorded for the status report. Anonymous frames and frames being faded
    // out are heard but not listed.
    MixFromList(*mixedAudio, mix_list_, true);
    Trace::Add(kTraceStream, kTraceAudioMixerServer, id_, "MixAnonomouslyFromList(mixedAudio, audioFrameList)");
    MixFromList(*mixedAudio, additional_list_, false);
    Trace::Add(kTraceStream, kTraceAudioMixerServer, id_, "MixAnonomouslyFromList(mixedAudio, audioFrameList)");
    MixFromList(*mixedAudio, ramp_out_list_, false);

    if (mixedAudio->samples_per_channel_ == 0) {
      // Nothing was mixed: 10 ms of silence.
      mixedAudio->samples_per_channel_ = samples_per_10ms_;
      std::memset(mixedAudio->data_, 0, sizeof(int16_t) * samples_per_10ms_ * static_cast<size_t>(channels));
    } else if (mixed_participants_ != 1) {
      // With exactly one mixed participant the frame was copied at full level, so it must be
      // neither limited nor doubled. The test matches the one in MixFromList, and both run under
      // one hold of the mixer lock, so the count cannot change in between. A limiter error is
      // returned, yet the frame is still delivered.
      const int error = limiter_->ProcessStream(mixedAudio);
      if (error != AudioProcessing::kNoError) {
        Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "Error from AudioProcessing: %d", error);
        result = -1;
      }
      // Every frame was halved before it was added; doubling gives back the level.
      const int n = mixedAudio->samples_per_channel_ * mixedAudio->num_channels_;
      voe::MixSaturated(mixedAudio->data_, 1, mixedAudio->data_, 1, n);
    }
    UpdateLevel(*mixedAudio);

    if (status_reporting_) {
      Trace::Add(kTraceStream, kTraceAudioMixerServer, id_, "UpdateVADPositiveParticipants(mixList)");
      UpdateVadPositiveParticipants(mix_list_);
      // The first round after registration reports at once. With an interval of 10, ten rounds
      // then count down without a report, so reports come in rounds 1, 12 and 23.
      if (rounds_to_report_ == 0) {
        rounds_to_report_ = status_interval_;
        reportDue = true;
      } else {
        --rounds_to_report_;
      }
    }
  }

  {
    CriticalSectionScoped lock(*callback_lock_);
    // Called under the callback lock, so unregistering from another thread waits until the call is
    // over. The frame goes back to the pool right afterwards, so the receiver must copy whatever
    // it wants to keep.
    if (mixed_receiver_ != nullptr) mixed_receiver_->NewMixedAudio(id_, *mixedAudio, nullptr, 0);
    if (reportDue && status_receiver_ != nullptr) {
      CriticalSectionScoped mixerLock(*mixer_lock_);
      status_receiver_->MixedParticipants(id_, mixed_, static_cast<uint32_t>(mixed_count_));
      status_receiver_->VADPositiveParticipants(id_, vad_positive_, static_cast<uint32_t>(vad_positive_count_));
      status_receiver_->MixedAudioLevel(id_, static_cast<uint32_t>(level_));
    }
  }

  PushFrame(mixedAudio);
  ClearAudioFrameList(mix_list_);
  ClearAudioFrameList(additional_list_);
  ClearAudioFrameList(ramp_out_list_);
  return endRound(result);
}

// Finds whose frame has this id in the current round. The id is read from the frame, not from the
// participant; if two entries shared one, the first would be found.
ConferenceParticipant* ConferenceMixer::MappedParticipant(int32_t frameId) const {
  for (const Entry& e : map_) {
    if (e.frame->id_ == frameId) return e.participant;
  }
  return nullptr;
}

void ConferenceMixer::MapRemove(int32_t frameId) {
  for (auto it = map_.begin(); it != map_.end(); ++it) {
    if (it->frame->id_ == frameId) {
      map_.erase(it);
      return;
    }
  }
}

// Chooses the frames for the slots: active ones first, the loudest when there are too many, then
// passive ones that were mixed last round, then new passive ones. map_ follows each choice so that
// UpdateMixedStatus can tell who was mixed. A frame that loses its slot after being heard last
// round goes to rampOutList.
void ConferenceMixer::UpdateToMix(std::vector<AudioFrame*>& mixList, std::vector<AudioFrame*>& rampOutList,
                                  size_t& slotsLeft) {
  Trace::Add(kTraceStream, kTraceAudioMixerServer, id_, "UpdateToMix(mixList,rampOutList,mixParticipantList,%d)",
             static_cast<int>(slotsLeft));
  const size_t mixListStart = mixList.size();
  active_.clear();
  passive_was_mixed_.clear();
  passive_not_mixed_.clear();
  map_.clear();

  for (ConferenceParticipant* participant : participants_) {
    // Counts what is held so far. With 3 slots, one active and two passive frames, a further
    // passive newcomer is turned away, while an active one is still considered.
    const bool roomForPassive =
        slotsLeft > active_.size() + passive_was_mixed_.size() + passive_not_mixed_.size();
    const bool wasMixed = participant->mixed_last_round_;
    AudioFrame* frame = PopFrame();
    // The frame carries the wanted rate to the participant.
    frame->sample_rate_hz_ = output_frequency_;
    if (participant->GetAudioFrame(id_, *frame) != 0) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "failed to GetAudioFrame() from participant");
      PushFrame(frame);
      continue;
    }
    frame->energy_ = 0xFFFFFFFF;  // computed at most once in this round
    if (frame->vad_activity_ == AudioFrame::kVadUnknown) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "invalid VAD state from participant");
    }
    // Unknown activity is treated like passive after the warning.
    if (frame->vad_activity_ != AudioFrame::kVadActive) {
      if (wasMixed) {
        passive_was_mixed_.push_back({frame, participant});
      } else if (roomForPassive) {
        RampIn(*frame);
        passive_not_mixed_.push_back({frame, participant});
      } else {
        PushFrame(frame);
      }
      continue;
    }
    // Faded in before its energy is measured, so a newcomer competes with its softened start.
    if (!wasMixed) RampIn(*frame);
    if (active_.size() < slotsLeft) {
      active_.push_back({frame, participant});
      map_.push_back({frame, participant});
      continue;
    }
    // Full: the quietest active frame (the earliest of equals) gives way to a louder newcomer.
    const uint32_t energy = FrameEnergy(*frame);
    auto quietest = active_.end();
    uint32_t lowest = energy;
    for (auto it = active_.begin(); it != active_.end(); ++it) {
      const uint32_t e = FrameEnergy(*it->frame);
      // Strictly lower, so a tie keeps the frame already held. With energies 500, 300 and 300
      // held, a newcomer of 400 replaces the first 300, while a newcomer of 300 is itself the
      // loser.
      if (e < lowest) {
        lowest = e;
        quietest = it;
      }
    }
    AudioFrame* loser = frame;
    bool loserWasMixed = wasMixed;
    if (quietest != active_.end()) {
      // The frame pointer is saved here because erasing the entry invalidates the iterator, and
      // the loser is still needed below.
      AudioFrame* replaced = quietest->frame;
      ConferenceParticipant* replacedParticipant = MappedParticipant(replaced->id_);
      if (replacedParticipant == nullptr) {
        PushFrame(frame);
        continue;
      }
      loserWasMixed = replacedParticipant->mixed_last_round_;
      MapRemove(replaced->id_);
      active_.erase(quietest);
      active_.push_back({frame, participant});
      map_.push_back({frame, participant});
      loser = replaced;
    }
    // Only a voice heard last round needs a fade to avoid an abrupt cut. The faded frame is mixed
    // on top of the full slots, for this one round.
    if (loserWasMixed) {
      RampOut(*loser);
      rampOutList.push_back(loser);
    } else {
      PushFrame(loser);
    }
  }

  for (const Entry& e : active_) mixList.push_back(e.frame);
  for (const std::vector<Entry>* list : {&passive_was_mixed_, &passive_not_mixed_}) {
    for (const Entry& e : *list) {
      // Active entries entered map_ when they were chosen; passive ones enter only if a slot is
      // left, so those turned away count as not mixed next round.
      if (mixList.size() < slotsLeft + mixListStart) {
        mixList.push_back(e.frame);
        map_.push_back(e);
      } else {
        PushFrame(e.frame);
      }
    }
  }
  slotsLeft -= mixList.size() - mixListStart;
}

void ConferenceMixer::GetAdditionalAudio(std::vector<AudioFrame*>& additionalList) {
  for (ConferenceParticipant* participant : anonymous_) {
    AudioFrame* frame = PopFrame();
    frame->sample_rate_hz_ = output_frequency_;
    if (participant->GetAudioFrame(id_, *frame) != 0) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "failed to GetAudioFrame() from participant");
      PushFrame(frame);
      continue;
    }
    // A frame without samples adds nothing, yet its channel count could still widen the mix.
    if (frame->samples_per_channel_ == 0) {
      PushFrame(frame);
      continue;
    }
    additionalList.push_back(frame);
  }
}

void ConferenceMixer::UpdateMixedStatus() {
  Trace::Add(kTraceStream, kTraceAudioMixerServer, id_, "UpdateMixedStatus(mixedParticipantsMap)");
  for (ConferenceParticipant* participant : participants_) {
    // A participant missing from map_, whether displaced, passive without a slot or failing to
    // deliver, is cleared here and fades in when it is next chosen.
    participant->mixed_last_round_ =
        std::any_of(map_.begin(), map_.end(), [&](const Entry& e) { return e.participant == participant; });
  }
}

// Adds each frame of the list to the mix, changing the frames themselves on the way. The frames go
// back to the pool after the round, so their samples need not be kept.
void ConferenceMixer::MixFromList(AudioFrame& mixedAudio, const std::vector<AudioFrame*>& list, bool recordIds) {
  for (AudioFrame* frame : list) {
    if (recordIds) {
      if (mixed_count_ >= kMaximumAmountOfMixedParticipants) {
        Trace::Add(kTraceMemory, kTraceAudioMixerServer, id_,
                   "Trying to mix more than max amount of mixed participants:%d!", kMaximumAmountOfMixedParticipants);
        mixed_count_ = 0;
      }
      mixed_[mixed_count_].participant = frame->id_;
      mixed_[mixed_count_].level = 0;
      ++mixed_count_;
    }
    if (mixed_participants_ == 1) {
      // A single participant passes unchanged.
      mixedAudio = *frame;
      continue;
    }
    const int n = frame->samples_per_channel_ * frame->num_channels_;
    // Halving leaves headroom: two samples of 32767 become 16383 each and add up to 32766. With
    // more loud frames the sum can still reach the clipping in AddFrame.
    for (int i = 0; i < n; ++i) frame->data_[i] = static_cast<int16_t>(frame->data_[i] >> 1);
    // AddFrame ignores a frame whose channel count differs from the mix, so a mono frame is
    // widened first.
    if (frame->num_channels_ < mixedAudio.num_channels_) AudioFrameOps::MonoToStereo(frame);
    AddFrame(mixedAudio, *frame);
  }
}

void ConferenceMixer::UpdateVadPositiveParticipants(const std::vector<AudioFrame*>& mixList) {
  vad_positive_count_ = 0;
  for (AudioFrame* frame : mixList) {
    FrameEnergy(*frame);
    // Passive frames that merely filled free slots are left out of this list, although they appear
    // in the list of mixed participants.
    if (frame->vad_activity_ == AudioFrame::kVadActive && vad_positive_count_ < kMaximumAmountOfMixedParticipants) {
      vad_positive_[vad_positive_count_].participant = frame->id_;
      vad_positive_[vad_positive_count_].level = 0;
      ++vad_positive_count_;
    }
  }
}

void ConferenceMixer::ClearAudioFrameList(std::vector<AudioFrame*>& list) {
  Trace::Add(kTraceStream, kTraceAudioMixerServer, id_, "ClearAudioFrameList(audioFrameList)");
  for (AudioFrame* frame : list) PushFrame(frame);
  list.clear();
}

// Every eleventh round the level follows the largest sample seen, which is then halved.
void ConferenceMixer::UpdateLevel(const AudioFrame& mixedAudio) {
  const int n = std::min<int>(samples_per_10ms_, mixedAudio.samples_per_channel_ * mixedAudio.num_channels_);
  level_max_ = std::max<int32_t>(level_max_, voe::MaxAbsValue(mixedAudio.data_, n));
  if (level_count_++ < 10) return;
  level_count_ = 0;
  // A largest sample of 5200 gives position 5, and 251 to 999 gives 1 instead of 0. Halving lets
  // the level fall gradually: in silence 5200 is followed by 2600, 1300, 650, 325 and 162, which
  // give positions 2, 1, 1, 1 and 0.
  int position = level_max_ / 1000;
  if (position == 0 && level_max_ > 250) position = 1;
  level_ = voe::LevelForPosition(position);
  level_max_ >>= 1;
}

int32_t ConferenceMixer::RegisterMixedAudioReceiver(AudioMixerOutputReceiver& receiver) {
  CriticalSectionScoped lock(*callback_lock_);
  if (mixed_receiver_ != nullptr) return -1;
  mixed_receiver_ = &receiver;
  return 0;
}

int32_t ConferenceMixer::UnregisterMixedAudioReceiver() {
  CriticalSectionScoped lock(*callback_lock_);
  if (mixed_receiver_ == nullptr) return -1;
  mixed_receiver_ = nullptr;
  return 0;
}

int32_t ConferenceMixer::RegisterStatusReceiver(AudioMixerStatusReceiver& receiver,
                                                uint32_t amountOf10MsBetweenCallbacks) {
  if (amountOf10MsBetweenCallbacks == 0) {
    Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "amountOf10MsBetweenCallbacks(%d) needs to be larger than 0",
               static_cast<int>(amountOf10MsBetweenCallbacks));
    return -1;
  }
  {
    CriticalSectionScoped lock(*callback_lock_);
    if (status_receiver_ != nullptr) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "Mixer status callback already registered");
      return -1;
    }
    // The receiver is stored before reporting is switched on, and UnregisterStatusReceiver goes
    // the other way round. Process checks the pointer as well, since a round may fall between the
    // two steps.
    status_receiver_ = &receiver;
  }
  CriticalSectionScoped lock(*mixer_lock_);
  status_interval_ = amountOf10MsBetweenCallbacks;
  rounds_to_report_ = 0;
  status_reporting_ = true;
  return 0;
}

int32_t ConferenceMixer::UnregisterStatusReceiver() {
  {
    CriticalSectionScoped lock(*mixer_lock_);
    if (!status_reporting_) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "Mixer status callback not registered");
      return -1;
    }
    status_reporting_ = false;
  }
  CriticalSectionScoped lock(*callback_lock_);
  status_receiver_ = nullptr;
  return 0;
}

int32_t ConferenceMixer::SetMixabilityStatus(ConferenceParticipant& participant, bool mixable) {
  // Brings an anonymous participant back to the ordinary list, where the search below can find and
  // erase it. For one that is not anonymous the call changes nothing.
  if (!mixable) SetAnonymousMixabilityStatus(participant, false);
  size_t participants = 0, anonymous = 0;
  {
    CriticalSectionScoped lock(*callback_lock_);
    auto it = std::find(participants_.begin(), participants_.end(), &participant);
    const bool isMixed = it != participants_.end();
    if (isMixed == mixable) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "Mixable is aready %s", isMixed ? "ON" : "off");
      return -1;
    }
    // A participant that joins must count as not heard, so that its first active frame is faded
    // in.
    participant.mixed_last_round_ = false;
    if (mixable) {
      participants_.push_back(&participant);
    } else {
      participants_.erase(it);
    }
    participants = participants_.size();
    anonymous = anonymous_.size();
  }
  CriticalSectionScoped lock(*mixer_lock_);
  // Ordinary participants count only up to the slot limit, anonymous ones in full: with a limit of
  // 3, five ordinary and two anonymous make 5. A value of 1 selects the unscaled path in
  // MixFromList and Process.
  mixed_participants_ =
      std::min(participants, static_cast<size_t>(kMaximumAmountOfMixedParticipants)) + anonymous;
  return 0;
}

int32_t ConferenceMixer::MixabilityStatus(ConferenceParticipant& participant, bool& mixable) {
  CriticalSectionScoped lock(*callback_lock_);
  mixable = std::find(participants_.begin(), participants_.end(), &participant) != participants_.end();
  return 0;
}

// Moves a registered participant between the ordinary and the anonymous list. Asking for the state
// it already has succeeds without a change; making an unregistered one anonymous fails.
int32_t ConferenceMixer::SetAnonymousMixabilityStatus(ConferenceParticipant& participant, bool anonymous) {
  CriticalSectionScoped lock(*callback_lock_);
  auto anon = std::find(anonymous_.begin(), anonymous_.end(), &participant);
  const bool isAnonymous = anon != anonymous_.end();
  if (isAnonymous && !anonymous) {
    anonymous_.erase(anon);
    participants_.push_back(&participant);
    return 0;
  }
  if (!isAnonymous && anonymous) {
    auto it = std::find(participants_.begin(), participants_.end(), &participant);
    if (it == participants_.end()) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_,
                 "participant must be registered before turning it into anonymous");
      return -1;
    }
    participants_.erase(it);
    anonymous_.push_back(&participant);
  }
  return 0;
}

int32_t ConferenceMixer::AnonymousMixabilityStatus(ConferenceParticipant& participant, bool& anonymous) {
  CriticalSectionScoped lock(*callback_lock_);
  anonymous = std::find(anonymous_.begin(), anonymous_.end(), &participant) != anonymous_.end();
  return 0;
}

int32_t ConferenceMixer::SetMinimumMixingFrequency(int freq) {
  if (freq == 12000) freq = 16000;
  if (freq == 24000) freq = 32000;
  // A value of -1 removes the minimum. The new value takes effect when the next round calls
  // MixingFrequency, and participants may still push the rate above it.
  if (freq != 8000 && freq != 16000 && freq != 32000 && freq != -1) {
    Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "SetMinimumMixingFrequency incorrect frequency: %i", freq);
    return -1;
  }
  CriticalSectionScoped lock(*mixer_lock_);
  minimum_mixing_frequency_ = freq;
  return 0;
}

}  // namespace dederi
