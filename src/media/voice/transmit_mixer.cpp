/*
 * Turns each block of captured audio into one frame and hands it to the channels that send. For a
 * block the calls go PrepareDemux, DemuxAndMix, EncodeAndSend: the first resamples, processes,
 * mutes, meters and mixes in a file, and the other two use the resulting audio_frame_ only when
 * frame_valid_ says it was built. Of the two locks, file_lock_ covers the file player and
 * recorder, callback_lock_ the external processors and the observer. Warnings are only flagged on
 * the audio path; OnPeriodicProcess, reached through the monitor module, delivers them later.
 */
#include "media/voice/transmit_mixer.h"

#include <algorithm>

#include "media/coding/audio_frame_ops.h"
#include "media/system/codec_inst.h"
#include "media/file/file_player.h"
#include "media/file/file_recorder.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/event_wrapper.h"
#include "media/system/process_thread.h"
#include "media/system/trace.h"
#include "media/voice/audio_processing.h"
#include "media/voice/channel.h"
#include "media/voice/channel_manager.h"
#include "media/voice/statistics.h"
#include "media/voice/utility.h"
#include "media/voice/voe_base.h"
#include "media/voice/voe_errors.h"

namespace dederi::voe {

// The caller owns the new mixer and gives it back through Destroy, which also nulls the caller's
// pointer.
int32_t TransmitMixer::Create(TransmitMixer*& mixer, uint32_t instanceId) {
  Trace::Add(kTraceMemory, kTraceVoice, VoEId(static_cast<int32_t>(instanceId), -1),
             "TransmitMixer::Create(instanceId=%d)", instanceId);
  mixer = new TransmitMixer(instanceId);
  return 0;
}

void TransmitMixer::Destroy(TransmitMixer*& mixer) {
  delete mixer;
  mixer = nullptr;
}

// The file ids are offsets from the instance id: instance 1 gets player id 1025 and recorder id
// 1026. RecordFileEnded compares notices with the recorder id.
TransmitMixer::TransmitMixer(uint32_t instanceId)
    : file_player_id_(static_cast<int32_t>(instanceId) + 1024),
      file_recorder_id_(static_cast<int32_t>(instanceId) + 1025),
      file_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      callback_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      key_pressed_(&EventWrapper::KeyPressed),
      instance_id_(instanceId) {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "TransmitMixer::TransmitMixer() - ctor");
}

TransmitMixer::~TransmitMixer() {
  Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "TransmitMixer::~TransmitMixer() - dtor");
  // The observer link and the process thread's entry go first, as both lead back into this object
  // through monitor_module_.
  monitor_module_.DeRegisterObserver();
  if (process_thread_ != nullptr) process_thread_->RemoveModule(&monitor_module_);
  DeRegisterExternalMediaProcessing(kRecordingAllChannelsMixed);
  DeRegisterExternalMediaProcessing(kRecordingPreprocessing);
  CriticalSectionScoped lock(*file_lock_);
  if (file_recorder_ != nullptr) {
    // Clearing the callback before stopping keeps an end notice from reaching a mixer that is
    // being destroyed. A recorder or player can still exist while its flag is false, because the
    // end notices clear only the flags.
    file_recorder_->SetFileCallback(nullptr);
    file_recorder_->StopRecording();
    FileRecorder::Destroy(file_recorder_);
    file_recorder_ = nullptr;
  }
  if (file_player_ != nullptr) {
    file_player_->SetFileCallback(nullptr);
    file_player_->StopPlayingFile();
    FilePlayer::Destroy(file_player_);
    file_player_ = nullptr;
  }
}

int32_t TransmitMixer::TraceId() const {
  return VoEId(static_cast<int32_t>(instance_id_), -1);
}

// Must run before the calls that report through engine_statistics_, which they use without a null
// check. The pointers are borrowed, and the process thread must outlive the mixer, whose
// destructor still uses it. A failed module registration is only traced and 0 is still returned;
// OnPeriodicProcess is then not hooked up, so flagged warnings stay undelivered.
int32_t TransmitMixer::SetEngineInformation(ProcessThread& processThread, Statistics& engineStatistics,
                                            ChannelManager& channelManager) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::SetEngineInformation()");
  process_thread_ = &processThread;
  engine_statistics_ = &engineStatistics;
  channel_manager_ = &channelManager;
  if (process_thread_->AddModule(&monitor_module_) == -1) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
               "TransmitMixer::SetEngineInformation() failed toregister the monitor module");
  } else {
    monitor_module_.RegisterObserver(*this);
  }
  return 0;
}

// The pointer is borrowed; the mixer does not destroy the module. With null, PrepareDemux skips
// ProcessAudio and leaves capture_level_ as it was.
int32_t TransmitMixer::SetAudioProcessingModule(AudioProcessing* audioProcessingModule) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::SetAudioProcessingModule(audioProcessingModule=0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(audioProcessingModule)));
  audio_processing_module_ = audioProcessingModule;
  return 0;
}

// There is room for one observer. A second registration fails until DeRegisterVoiceEngineObserver
// has cleared the first.
int32_t TransmitMixer::RegisterVoiceEngineObserver(VoiceEngineObserver& observer) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::RegisterVoiceEngineObserver()");
  CriticalSectionScoped lock(*callback_lock_);
  if (voice_engine_observer_ != nullptr) {
    engine_statistics_->SetLastError(kVeInvalidOperation, kTraceError,
                                     "RegisterVoiceEngineObserver() observer already enabled");
    return -1;
  }
  voice_engine_observer_ = &observer;
  return 0;
}

// Takes the lock under which OnPeriodicProcess calls the observer, so it waits for a callback that
// is running on another thread. Succeeds even when no observer is registered.
int32_t TransmitMixer::DeRegisterVoiceEngineObserver() {
  CriticalSectionScoped lock(*callback_lock_);
  voice_engine_observer_ = nullptr;
  return 0;
}

// The highest send rate of the sending channels, from 8 kHz up to 32 kHz, and whether any of
// them sends stereo.
void TransmitMixer::UpdateMixingFrequency() {
  int frequency = 8000;
  bool stereo = false;
  if (channel_manager_ != nullptr) {
    ChannelScope scope(*channel_manager_);
    int it = 0;
    for (Channel* channel = scope.GetFirstChannel(it); channel != nullptr; channel = scope.GetNextChannel(it)) {
      // The codec of an idle channel must not raise the rate or turn on stereo.
      if (!channel->Sending()) continue;
      CodecInst codec{};
      channel->GetSendCodec(codec);
      if (codec.channels == 2) stereo = true;
      // A rate above the cap counts as 32 kHz instead of being ignored: sending codecs at 16000
      // and 48000 give 32000. With no sending channel the result stays at 8000 and mono.
      if (codec.plfreq > 32000) {
        frequency = 32000;
      } else if (codec.plfreq > frequency) {
        frequency = codec.plfreq;
      }
    }
  }
  mixing_frequency_ = frequency;
  stereo_codec_ = stereo;
}

// Fills audio_frame_ at mixing_frequency_, which UpdateMixingFrequency must have set before.
// nSamples counts samples per channel, so the resampler is given nSamples * nChannels values.
int TransmitMixer::GenerateAudioFrame(const int16_t* audioSamples, int nSamples, int nChannels, int samplesPerSec) {
  int16_t mono[AudioFrame::kMaxDataSizeSamples / 2];
  // Stereo input is kept only when a sending codec is stereo; otherwise it is mixed down before
  // resampling, which halves the work. Mono input stays mono even when a stereo codec is sending.
  if (nChannels == 2 && !stereo_codec_) {
    AudioFrameOps::StereoToMono(audioSamples, std::min(nSamples, AudioFrame::kMaxDataSizeSamples / 2), mono);
    audioSamples = mono;
    nChannels = 1;
  }
  if (resampler_.ResetIfNeeded(samplesPerSec, mixing_frequency_, nChannels) != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "TransmitMixer::GenerateAudioFrame() unable to resample");
    return -1;
  }
  int out = 0;
  if (nSamples * nChannels > AudioFrame::kMaxDataSizeSamples ||
      resampler_.Push(audioSamples, nSamples * nChannels, audio_frame_.data_, AudioFrame::kMaxDataSizeSamples, out) !=
          0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "TransmitMixer::GenerateAudioFrame() resampling failed");
    return -1;
  }
  audio_frame_.id_ = static_cast<int32_t>(instance_id_);
  audio_frame_.timestamp_ = 0xFFFFFFFF;
  // The resampler's count covers all channels: 10 ms of stereo at 48 kHz brought to 32 kHz gives
  // 640 values, hence 320 per channel.
  audio_frame_.samples_per_channel_ = out / nChannels;
  audio_frame_.sample_rate_hz_ = mixing_frequency_;
  audio_frame_.num_channels_ = nChannels;
  audio_frame_.speech_type_ = AudioFrame::kNormalSpeech;
  // Drops the previous block's result. TypingDetection does nothing unless the audio processing
  // replaces this value.
  audio_frame_.vad_activity_ = AudioFrame::kVadUnknown;
  audio_frame_.energy_ = 0xFFFFFFFF;
  return 0;
}

// Builds the frame for one block, each step working on the result of the one before. Returns -1
// only when the audio cannot be brought into the frame; failures in audio processing, typing
// detection or the file steps do not change the result.
int32_t TransmitMixer::PrepareDemux(const void* audioSamples, uint32_t nSamples, uint8_t nChannels,
                                    uint32_t samplesPerSec, uint16_t totalDelayMS, int32_t clockDrift,
                                    uint16_t currentMicLevel) {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(),
             "TransmitMixer::PrepareDemux(nSamples=%u, nChannels=%u,samplesPerSec=%u, totalDelayMS=%u, "
             "clockDrift=%u,currentMicLevel=%u)",
             nSamples, nChannels, samplesPerSec, totalDelayMS, clockDrift, currentMicLevel);
  // Cleared first so that a failed block does not send the previous frame again: DemuxAndMix then
  // only updates timestamps and EncodeAndSend does nothing.
  frame_valid_ = false;
  // Recomputed for each block, since channels may start, stop or change codec in between.
  UpdateMixingFrequency();
  if (GenerateAudioFrame(static_cast<const int16_t*>(audioSamples), static_cast<int>(nSamples), nChannels,
                         static_cast<int>(samplesPerSec)) == -1) {
    return -1;
  }
  {
    CriticalSectionScoped lock(*callback_lock_);
    // This processor gets the audio after resampling but before ProcessAudio has changed it.
    if (external_preproc_ptr_ != nullptr) {
      external_preproc_ptr_->Process(-1, kRecordingPreprocessing, audio_frame_.data_, audio_frame_.samples_per_channel_,
                                     audio_frame_.sample_rate_hz_, audio_frame_.num_channels_ == 2);
    }
  }
  if (audio_processing_module_ != nullptr) ProcessAudio(totalDelayMS, clockDrift, currentMicLevel);
  if (swap_stereo_channels_ && stereo_codec_) AudioFrameOps::SwapChannels(&audio_frame_);
  // Needs the voice activity that ProcessAudio may have set, and must come before a replacing file
  // resets it to unknown.
  TypingDetection();
  const int32_t remaining = remaining_mute_microphone_ms_;
  if (remaining > 0) {
    AudioFrameOps::Mute(&audio_frame_);
    // A block counts as 10 ms, and a shorter rest still mutes a whole one: 25 goes to 15, 5 and 0,
    // which makes three muted blocks.
    remaining_mute_microphone_ms_ = std::max(0, remaining - 10);
  }
  if (mute_) AudioFrameOps::Mute(&audio_frame_);
  // Measured after muting and before the file is added, so a muted microphone is metered as
  // silence and file audio does not count.
  audio_level_.ComputeLevel(audio_frame_);
  // Comes after muting, so a file is heard even while the microphone is muted.
  if (file_playing_) MixOrReplaceAudioWithFile(mixing_frequency_);
  // The recording includes the file audio but not the changes made by the external processor
  // below.
  if (file_recording_) RecordAudioToFile();
  {
    CriticalSectionScoped lock(*callback_lock_);
    if (external_postproc_ptr_ != nullptr) {
      external_postproc_ptr_->Process(-1, kRecordingAllChannelsMixed, audio_frame_.data_,
                                      audio_frame_.samples_per_channel_, audio_frame_.sample_rate_hz_,
                                      audio_frame_.num_channels_ == 2);
    }
  }
  frame_valid_ = true;
  return 0;
}

// Runs the audio processing over audio_frame_ in place. A refused setting or a failed run is
// traced as a warning and the next step still follows, so the frame goes on in whatever state
// ProcessStream leaves it.
void TransmitMixer::ProcessAudio(uint16_t delayMs, int32_t clockDrift, uint16_t currentMicLevel) {
  AudioProcessing* apm = audio_processing_module_;
  const int32_t id = TraceId();
  // Input and output get the same channel count, so the result fits the frame it came from. The
  // comparison avoids setting the module up again for each block when nothing has changed.
  if (audio_frame_.num_channels_ != apm->num_input_channels() &&
      apm->set_num_channels(audio_frame_.num_channels_, audio_frame_.num_channels_) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, id, "AudioProcessing::set_num_channels(%d, %d) => error",
               audio_frame_.num_channels_, apm->num_output_channels());
  }
  if (audio_frame_.sample_rate_hz_ != apm->sample_rate_hz() &&
      apm->set_sample_rate_hz(audio_frame_.sample_rate_hz_) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, id, "AudioProcessing::set_sample_rate_hz(%u) => error",
               audio_frame_.sample_rate_hz_);
  }
  // Delay, analog level and drift describe this one block, so they are handed over before
  // ProcessStream.
  if (apm->set_stream_delay_ms(delayMs) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, id, "AudioProcessing::set_stream_delay_ms(%u) => error", delayMs);
  }
  if (apm->gain_control()->set_stream_analog_level(currentMicLevel) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, id, "AudioProcessing::set_stream_analog_level(%u) => error",
               currentMicLevel);
  }
  if (apm->echo_cancellation()->is_drift_compensation_enabled() &&
      apm->echo_cancellation()->set_stream_drift_samples(clockDrift) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, id, "AudioProcessing::set_stream_drift_samples(%u) => error", clockDrift);
  }
  if (apm->ProcessStream(&audio_frame_) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, id, "AudioProcessing::ProcessStream() => error");
  }
  // Read back only after ProcessStream, so that it reflects what the gain control made of this
  // block.
  capture_level_ = static_cast<uint16_t>(apm->gain_control()->stream_analog_level());
  if (apm->gain_control()->stream_is_saturated()) {
    // A flag, not a queue: saturation in several blocks before the next OnPeriodicProcess leads to
    // one callback. The observer is told from there, not from the audio path.
    if (saturation_warning_ == 1) {
      Trace::Add(kTraceWarning, kTraceVoice, id, "TransmitMixer::APMProcessStream() pending saturation warning exists");
    }
    saturation_warning_ = 1;
    Trace::Add(kTraceWarning, kTraceVoice, id,
               "TransmitMixer::APMProcessStream() VE_SATURATION_WARNING message has been posted for callback");
  }
}

// Looks for voice activity that begins close to a keystroke, a sign that keyboard noise was taken
// for speech. The counters move once per block, and only when the activity is known and the key
// source gives an answer; in other blocks they all keep their values.
int TransmitMixer::TypingDetection() {
  if (audio_frame_.vad_activity_ == AudioFrame::kVadUnknown) return 0;
  const int keyPressed = key_pressed_();
  if (keyPressed < 0) return -1;
  // time_active_ is the length of the current run of active blocks; one inactive block starts it
  // again from 0.
  if (audio_frame_.vad_activity_ == AudioFrame::kVadActive) {
    ++time_active_;
  } else {
    time_active_ = 0;
  }
  if (keyPressed != 0) {
    time_since_last_typing_ = 0;
  } else {
    ++time_since_last_typing_;
  }
  // All three must hold: a key pressed fewer than type_event_delay_ blocks ago, activity now, and
  // a run of activity still shorter than time_window_. A longer run passes for real speech and
  // costs nothing.
  if (time_since_last_typing_ < type_event_delay_ && audio_frame_.vad_activity_ == AudioFrame::kVadActive &&
      time_active_ < time_window_) {
    // With a cost of 100, a threshold of 300 and a decay of 1, hits in a row from 0 leave 99, 198
    // and 297; the fourth reaches 397 and raises the warning. The comparison is strict, so exactly
    // 300 would not.
    penalty_counter_ += cost_per_typing_;
    if (penalty_counter_ > reporting_threshold_) {
      if (typing_noise_warning_ == 1) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "TransmitMixer::TypingDetection() pending noise-saturation warning exists");
      }
      typing_noise_warning_ = 1;
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                 "TransmitMixer::TypingDetection() VE_TYPING_NOISE_WARNING message has been posted forcallback");
    }
  }
  // Applied to hits and other counted blocks alike, so the penalty of occasional keystrokes wears
  // off between them.
  if (penalty_counter_ > 0) penalty_counter_ -= penalty_decay_;
  return 0;
}

// Takes the next 10 ms of the file at the mixing rate and either adds it to the microphone frame
// or puts it in its place. On -1 the frame is untouched, so the microphone audio goes out alone.
int TransmitMixer::MixOrReplaceAudioWithFile(int mixingFrequency) {
  // At the highest mixing rate, 32 kHz, 10 ms of mono is 320 samples, so there is room to spare.
  int16_t fileBuffer[640];
  uint32_t fileSamples = 0;
  {
    CriticalSectionScoped lock(*file_lock_);
    // PrepareDemux tests file_playing_ without this lock, so a stop on another thread may have
    // removed the player by now. The lock then keeps it in place during the read; the mixing below
    // works on the local buffer and needs no lock.
    if (file_player_ == nullptr) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                 "TransmitMixer::MixOrReplaceAudioWithFile()fileplayer doesnot exist");
      return -1;
    }
    if (file_player_->Get10msAudioFromFile(fileBuffer, fileSamples, mixingFrequency) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "TransmitMixer::MixOrReplaceAudioWithFile() file mixing failed");
      return -1;
    }
  }
  fileSamples = std::min<uint32_t>(fileSamples, 640);
  if (mix_file_with_microphone_) {
    // The file is mono while the frame may be stereo. Only the shorter length is mixed: 160 file
    // samples against a 320-sample frame leave the second half as plain microphone audio.
    MixSaturated(audio_frame_.data_, audio_frame_.num_channels_, fileBuffer, 1,
                 std::min<int>(static_cast<int>(fileSamples), audio_frame_.samples_per_channel_));
  } else {
    // The frame is mono from here on, whatever the microphone delivered, and its voice activity is
    // unknown again.
    audio_frame_.UpdateFrame(-1, 0xFFFFFFFF, fileBuffer, static_cast<int32_t>(fileSamples), mixingFrequency,
                             AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
  }
  return 0;
}

void TransmitMixer::RecordAudioToFile() {
  CriticalSectionScoped lock(*file_lock_);
  // As with the player, the recorder may have been removed between the test of file_recording_ and
  // this lock. A failed write below is traced, and the recording stays on for the next block.
  if (file_recorder_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "TransmitMixer::RecordAudioToFile() filerecorder doesnotexist");
    return;
  }
  if (file_recorder_->RecordAudioToFile(audio_frame_) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "TransmitMixer::RecordAudioToFile() file recordingfailed");
  }
}

// First pass over the channels: hands out the frame and has each sending channel prepare it,
// leaving the encoding to EncodeAndSend.
int32_t TransmitMixer::DemuxAndMix() {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "TransmitMixer::DemuxAndMix()");
  if (channel_manager_ == nullptr) return 0;
  ChannelScope scope(*channel_manager_);
  int it = 0;
  for (Channel* channel = scope.GetFirstChannel(it); channel != nullptr; channel = scope.GetNextChannel(it)) {
    // Hold is tested before sending, so a held channel gets no audio, yet its timestamp is updated
    // whether it sends or not. A sending channel is treated the same way when the block gave no
    // valid frame.
    if (channel->InputIsOnHold()) {
      channel->UpdateTimeStamp();
    } else if (channel->Sending()) {
      if (frame_valid_) {
        channel->Demultiplex(audio_frame_);
        channel->PrepareEncodeAndSend(mixing_frequency_);
      } else {
        channel->UpdateTimeStamp();
      }
    }
  }
  return 0;
}

// Second pass, to be made after DemuxAndMix has prepared the channels. Its tests match the ones
// there, so a held channel or a block without a valid frame encodes nothing.
int32_t TransmitMixer::EncodeAndSend() {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "TransmitMixer::EncodeAndSend()");
  if (channel_manager_ == nullptr || !frame_valid_) return 0;
  ChannelScope scope(*channel_manager_);
  int it = 0;
  for (Channel* channel = scope.GetFirstChannel(it); channel != nullptr; channel = scope.GetNextChannel(it)) {
    if (channel->Sending() && !channel->InputIsOnHold()) channel->EncodeAndSend();
  }
  return 0;
}

// Only clears the level meter, which would otherwise keep the last block's value. The sending
// state of the channels is not touched.
int32_t TransmitMixer::StopSend() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::StopSend()");
  audio_level_.Clear();
  return 0;
}

int TransmitMixer::StartPlayingFileAsMicrophone(const char* fileName, bool loop, FileFormat format, int startPosition,
                                                float volumeScaling, int stopPosition, const CodecInst* codecInst) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "TransmitMixer::StartPlayingFileAsMicrophone(fileNameUTF8[]=%s,loop=%d, format=%d, volumeScaling=%5.3f, "
             "startPosition=%d, stopPosition=%d)",
             fileName != nullptr ? fileName : "", loop, static_cast<int>(format), volumeScaling, startPosition,
             stopPosition);
  return StartPlaying(fileName, nullptr, loop, format, startPosition, volumeScaling, stopPosition, codecInst);
}

int TransmitMixer::StartPlayingFileAsMicrophone(InStream* stream, FileFormat format, int startPosition,
                                                float volumeScaling, int stopPosition, const CodecInst* codecInst) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
             "TransmitMixer::StartPlayingFileAsMicrophone(format=%d, volumeScaling=%5.3f, startPosition=%d, "
             "stopPosition=%d)",
             static_cast<int>(format), volumeScaling, startPosition, stopPosition);
  // Rejected here because StartPlaying takes a null stream to mean that a file name is given.
  if (stream == nullptr) {
    engine_statistics_->SetLastError(kVeFileStartFailed, kTraceError,
                                     "StartPlayingFileAsMicrophone() NULL as input stream");
    return -1;
  }
  return StartPlaying(nullptr, stream, false, format, startPosition, volumeScaling, stopPosition, codecInst);
}

// Either a named file or a stream.
int TransmitMixer::StartPlaying(const char* fileName, InStream* stream, bool loop, FileFormat format,
                                int startPosition, float volumeScaling, int stopPosition, const CodecInst* codecInst) {
  // A second start leaves the running file alone, ignores the new one and returns 0; only the last
  // error tells the caller.
  if (file_playing_) {
    engine_statistics_->SetLastError(kVeAlreadyPlaying, kTraceWarning,
                                     "StartPlayingFileAsMicrophone() is already playing");
    return 0;
  }
  CriticalSectionScoped lock(*file_lock_);
  // A player whose file ran to its end is still here, since PlayFileEnded clears only
  // file_playing_.
  if (file_player_ != nullptr) {
    file_player_->SetFileCallback(nullptr);
    FilePlayer::Destroy(file_player_);
    file_player_ = nullptr;
  }
  file_player_ = FilePlayer::Create(file_player_id_, static_cast<int32_t>(format));
  if (file_player_ == nullptr) {
    engine_statistics_->SetLastError(kVeInvalidArgument, kTraceError,
                                     "StartPlayingFileAsMicrophone() filePlayer format isnot correct");
    return -1;
  }
  const uint32_t start = static_cast<uint32_t>(startPosition), stop = static_cast<uint32_t>(stopPosition);
  // A stream takes precedence over a name. With neither, the -1 leads into the same clean-up as a
  // failed start.
  const int32_t started =
      stream != nullptr ? file_player_->StartPlayingFile(*stream, start, volumeScaling, 0, stop, codecInst)
      : fileName != nullptr ? file_player_->StartPlayingFile(fileName, loop, start, volumeScaling, 0, stop, codecInst)
                            : -1;
  if (started != 0) {
    engine_statistics_->SetLastError(kVeFileStartFailed, kTraceError, "StartPlayingFile() failed to start file playout");
    file_player_->StopPlayingFile();
    FilePlayer::Destroy(file_player_);
    file_player_ = nullptr;
    return -1;
  }
  // Set after a successful start, so a failed one sends no notices here. The flag comes last
  // because it is what makes PrepareDemux ask the player for audio.
  file_player_->SetFileCallback(this);
  file_playing_ = true;
  return 0;
}

int TransmitMixer::StopPlayingFileAsMicrophone() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::StopPlayingFileAsMicrophone()");
  // Also the case after a file has ended by itself: the call succeeds with a warning, and the idle
  // player stays until the next start or the destructor.
  if (!file_playing_) {
    engine_statistics_->SetLastError(kVeInvalidOperation, kTraceWarning, "StopPlayingFileAsMicrophone() isnot playing");
    return 0;
  }
  CriticalSectionScoped lock(*file_lock_);
  // On failure the player, its callback and file_playing_ stay as they are, so the stop can be
  // tried again.
  if (file_player_->StopPlayingFile() != 0) {
    engine_statistics_->SetLastError(kVeStopPlayoutFailed, kTraceError, "StopPlayingFile() couldnot stop playing file");
    return -1;
  }
  file_player_->SetFileCallback(nullptr);
  FilePlayer::Destroy(file_player_);
  file_player_ = nullptr;
  file_playing_ = false;
  return 0;
}

int TransmitMixer::IsPlayingFileAsMicrophone() const {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::IsPlayingFileAsMicrophone()");
  return file_playing_ ? 1 : 0;
}

// Unlike a stop, scaling without a playing file is an error. The lock keeps the player in place
// between the test and its use.
int TransmitMixer::ScaleFileAsMicrophonePlayout(float scale) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::ScaleFileAsMicrophonePlayout(scale=%5.3f)", scale);
  CriticalSectionScoped lock(*file_lock_);
  if (!file_playing_ || file_player_ == nullptr) {
    engine_statistics_->SetLastError(kVeInvalidOperation, kTraceError,
                                     "ScaleFileAsMicrophonePlayout() isnot playing file");
    return -1;
  }
  if (file_player_->SetAudioScaling(scale) != 0) {
    engine_statistics_->SetLastError(kVeBadFileParameter, kTraceError, "SetAudioScaling() failed to scale playout");
    return -1;
  }
  return 0;
}

// Looked up for each block, so a change takes effect in the middle of a file: true adds the file
// to the microphone, false replaces the microphone with it.
void TransmitMixer::SetMixWithMicStatus(bool mix) {
  mix_file_with_microphone_ = mix;
}

int TransmitMixer::StartRecordingMicrophone(const char* fileName, const CodecInst* codecInst) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::StartRecordingMicrophone(fileName=%s)",
             fileName != nullptr ? fileName : "");
  return StartRecording(fileName, nullptr, codecInst);
}

// A null stream is not caught here; StartRecording then has neither a stream nor a name and treats
// that as a failed start.
int TransmitMixer::StartRecordingMicrophone(OutStream* stream, const CodecInst* codecInst) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::StartRecordingMicrophone()");
  return StartRecording(nullptr, stream, codecInst);
}

// Either a named file or a stream.
int TransmitMixer::StartRecording(const char* fileName, OutStream* stream, const CodecInst* codecInst) {
  // As with playing, a second start returns 0 and leaves the running recording alone, but here the
  // last error is not set.
  if (file_recording_) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "StartRecordingMicrophone() is already recording");
    return 0;
  }
  // A stream must be mono, while a named file may have 0 to 2 channels. A null codecInst skips the
  // check and goes to RecordingFormat as it is.
  if (codecInst != nullptr && (stream != nullptr ? codecInst->channels != 1
                                                 : codecInst->channels < 0 || codecInst->channels > 2)) {
    engine_statistics_->SetLastError(kVeBadFileParameter, kTraceError,
                                     "StartRecordingMicrophone() invalid compression");
    return -1;
  }
  FileFormat format;
  CodecInst codec;
  RecordingFormat(codecInst, format, codec);

  CriticalSectionScoped lock(*file_lock_);
  // RecordFileEnded leaves the recorder in place, so an old one may have to go first.
  if (file_recorder_ != nullptr) {
    file_recorder_->SetFileCallback(nullptr);
    FileRecorder::Destroy(file_recorder_);
    file_recorder_ = nullptr;
  }
  file_recorder_ = FileRecorder::Create(file_recorder_id_, static_cast<int32_t>(format));
  if (file_recorder_ == nullptr) {
    engine_statistics_->SetLastError(kVeInvalidArgument, kTraceError,
                                     "StartRecordingMicrophone() fileRecorder format isnot correct");
    return -1;
  }
  const int32_t started = stream != nullptr ? file_recorder_->StartRecordingAudioFile(*stream, codec, 0, 2)
                          : fileName != nullptr ? file_recorder_->StartRecordingAudioFile(fileName, codec, 0, 2)
                                                : -1;
  if (started != 0) {
    engine_statistics_->SetLastError(kVeFileStartFailed, kTraceError,
                                     "StartRecordingAudioFile() failed to start file recording");
    file_recorder_->StopRecording();
    FileRecorder::Destroy(file_recorder_);
    file_recorder_ = nullptr;
    return -1;
  }
  // The same order as for playing: the callback after a successful start, and last the flag that
  // makes PrepareDemux hand over frames.
  file_recorder_->SetFileCallback(this);
  file_recording_ = true;
  return 0;
}

int TransmitMixer::StopRecordingMicrophone() {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::StopRecordingMicrophone()");
  if (!file_recording_) {
    Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "StopRecordingMicrophone() isnot recording");
    return 0;
  }
  CriticalSectionScoped lock(*file_lock_);
  // A failed stop keeps the recorder and the flag, so frames are still handed to it and the stop
  // can be repeated.
  if (file_recorder_->StopRecording() != 0) {
    engine_statistics_->SetLastError(kVeStopRecordingFailed, kTraceError, "StopRecording(), could not stop recording");
    return -1;
  }
  file_recorder_->SetFileCallback(nullptr);
  FileRecorder::Destroy(file_recorder_);
  file_recorder_ = nullptr;
  file_recording_ = false;
  return 0;
}

// Lasts until switched off and is separate from the timed mute: a block is silenced when either
// applies.
int TransmitMixer::SetMute(bool enable) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::SetMute(enable=%d)", enable);
  mute_ = enable;
  return 0;
}

bool TransmitMixer::Mute() const {
  return mute_;
}

// Replaces the remaining time instead of adding to it, so 0 ends a timed mute from the next block
// on. PrepareDemux counts the value down.
void TransmitMixer::UpdateMuteMicrophoneTime(uint32_t lengthMs) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::UpdateMuteMicrophoneTime(lengthMs=%d)", lengthMs);
  remaining_mute_microphone_ms_ = static_cast<int32_t>(lengthMs);
}

int TransmitMixer::TimeSinceLastTyping(int& seconds) {
  // The counter runs in blocks of 10 ms, 100 to the second, and is rounded to the nearest second:
  // 149 gives 1 and 150 gives 2. Blocks that TypingDetection skipped are not in it.
  seconds = (time_since_last_typing_ + 50) / 100;
  return 0;
}

// Zero means "keep the current value", so none of the five can be set to zero. The time window and
// the event delay are in blocks, like the counters they are compared with. Values are not
// range-checked.
int TransmitMixer::SetTypingDetectionParameters(int timeWindow, int costPerTyping, int reportingThreshold,
                                                int penaltyDecay, int typeEventDelay) {
  if (timeWindow != 0) time_window_ = timeWindow;
  if (costPerTyping != 0) cost_per_typing_ = costPerTyping;
  if (reportingThreshold != 0) reporting_threshold_ = reportingThreshold;
  if (penaltyDecay != 0) penalty_decay_ = penaltyDecay;
  if (typeEventDelay != 0) type_event_delay_ = typeEventDelay;
  return 0;
}

// PrepareDemux swaps only while a sending codec is stereo; otherwise the setting has no effect.
void TransmitMixer::EnableStereoChannelSwapping(bool enable) {
  swap_stereo_channels_ = enable;
}

bool TransmitMixer::IsStereoChannelSwappingEnabled() const {
  return swap_stereo_channels_;
}

// Null brings back the default source, so TypingDetection can call key_pressed_ without a null
// check.
void TransmitMixer::SetKeyPressedSource(KeyPressedSource source) {
  key_pressed_ = source != nullptr ? source : &EventWrapper::KeyPressed;
}

// Each of the two types has one slot, and a new processor replaces the old one without an error.
// Null is refused, so a slot is emptied only through DeRegisterExternalMediaProcessing. The mixer
// does not own the object.
int TransmitMixer::RegisterExternalMediaProcessing(VoEMediaProcess* object, ProcessingTypes type) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::RegisterExternalMediaProcessing()");
  CriticalSectionScoped lock(*callback_lock_);
  if (object == nullptr) return -1;
  if (type == kRecordingAllChannelsMixed) {
    external_postproc_ptr_ = object;
  } else if (type == kRecordingPreprocessing) {
    external_preproc_ptr_ = object;
  } else {
    return -1;
  }
  return 0;
}

// PrepareDemux holds the same lock while a processor runs, so this waits for a call in progress on
// another thread before clearing the slot. An empty slot is no error; an unsupported type is.
int TransmitMixer::DeRegisterExternalMediaProcessing(ProcessingTypes type) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::DeRegisterExternalMediaProcessing()");
  CriticalSectionScoped lock(*callback_lock_);
  if (type == kRecordingAllChannelsMixed) {
    external_postproc_ptr_ = nullptr;
  } else if (type == kRecordingPreprocessing) {
    external_preproc_ptr_ = nullptr;
  } else {
    return -1;
  }
  return 0;
}

// Turns the flags raised on the audio path into observer callbacks, so the observer's code does
// not run inside PrepareDemux. The observer is called with callback_lock_ held.
void TransmitMixer::OnPeriodicProcess() {
  Trace::Add(kTraceStream, kTraceVoice, TraceId(), "TransmitMixer::OnPeriodicProcess()");
  if (typing_noise_warning_ == 1) {
    CriticalSectionScoped lock(*callback_lock_);
    if (voice_engine_observer_ != nullptr) {
      Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
                 "TransmitMixer::OnPeriodicProcess() => CallbackOnError(VE_TYPING_NOISE_WARNING)");
      voice_engine_observer_->CallbackOnError(-1, kVeTypingNoiseWarning);
    }
    // Cleared even without an observer, so that an old warning is not delivered to one that
    // registers later.
    typing_noise_warning_ = 0;
  }
  if (saturation_warning_ == 1) {
    CriticalSectionScoped lock(*callback_lock_);
    if (voice_engine_observer_ != nullptr) {
      Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
                 "TransmitMixer::OnPeriodicProcess() => CallbackOnError(VE_SATURATION_WARNING)");
      voice_engine_observer_->CallbackOnError(-1, kVeSaturationWarning);
    }
    saturation_warning_ = 0;
  }
}

// Progress notices are only traced; no state of the mixer depends on them.
void TransmitMixer::PlayNotification(int32_t id, uint32_t durationMs) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::PlayNotification(id=%d, durationMs=%d)", id,
             durationMs);
}

void TransmitMixer::RecordNotification(int32_t id, uint32_t durationMs) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::RecordNotification(id=%d, durationMs=%d)", id,
             durationMs);
}

// The notice comes from the player, so destroying it here would delete it in the middle of its own
// call. Only the flag drops, which stops PrepareDemux from asking for more audio.
void TransmitMixer::PlayFileEnded(int32_t id) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::PlayFileEnded(id=%d)", id);
  CriticalSectionScoped lock(*file_lock_);
  file_playing_ = false;
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::PlayFileEnded() =>file player module is shutdown");
}

void TransmitMixer::RecordFileEnded(int32_t id) {
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::RecordFileEnded(id=%d)", id);
  // A notice with another id must not end this recording. The recorder itself stays until the next
  // start or the destructor.
  if (id != file_recorder_id_) return;
  CriticalSectionScoped lock(*file_lock_);
  file_recording_ = false;
  Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "TransmitMixer::RecordFileEnded() => fileRecorder moduleis shutdown");
}

}  // namespace dederi::voe
