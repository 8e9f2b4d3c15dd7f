/*
 * Turns one conference-mixer round into the audio the device plays. MixActiveChannels runs the
 * round, whose result arrives in NewMixedAudio and is copied into audio_frame_;
 * DoOperationsOnCombinedSignal then changes that frame in place and measures it, and GetMixedAudio
 * records it and converts it for the device. The three must run in that order for a block, since
 * they hand audio_frame_ on without a lock. API calls reach this path through atomics, through the
 * tone queue and generator, and through two locks, one for the recorder and one for the media
 * hook.
 */
#include "media/voice/output_mixer.h"

#include <algorithm>

#include "media/coding/audio_frame_ops.h"
#include "media/system/codec_inst.h"
#include "media/file/file_recorder.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"
#include "media/voice/audio_processing.h"
#include "media/voice/statistics.h"
#include "media/voice/utility.h"
#include "media/voice/voe_errors.h"

namespace dederi::voe {

// The constructor cannot return an error, so a null mixer_module_ is its sign of failure. The
// half-made object is then deleted and the pointer nulled, so that a caller does not go on with a
// mixer whose forwarding calls would dereference null.
int32_t OutputMixer::Create(OutputMixer*& mixer, uint32_t instanceId) {
  Trace::Add(kTraceMemory, kTraceVoice, static_cast<int32_t>(instanceId), "OutputMixer::Create(instanceId=%d)",
             instanceId);
  mixer = new OutputMixer(instanceId);
  if (mixer->mixer_module_ == nullptr) {
    // The conference mixer's limiter could not be set up.
    delete mixer;
    mixer = nullptr;
    Trace::Add(kTraceMemory, kTraceVoice, static_cast<int32_t>(instanceId),
               "OutputMixer::Create() unable to allocate memory formixer");
    return -1;
  }
  return 0;
}

void OutputMixer::Destroy(OutputMixer*& mixer) {
  delete mixer;
  mixer = nullptr;
}

OutputMixer::OutputMixer(uint32_t instanceId)
    : callback_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      file_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      mixer_module_(ConferenceMixer::Create(static_cast<int32_t>(instanceId))),
      dtmf_queue_(static_cast<int32_t>(instanceId)),
      dtmf_generator_(static_cast<int32_t>(instanceId)),
      instance_id_(instanceId) {
  Trace::Add(kTraceMemory, kTraceVoice, VoEId(static_cast<int32_t>(instanceId), -1), "OutputMixer::OutputMixer() - ctor");
  if (mixer_module_ == nullptr) return;
  if (mixer_module_->RegisterMixedAudioReceiver(*this) == -1 || mixer_module_->RegisterStatusReceiver(*this, 100) == -1) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(static_cast<int32_t>(instanceId), -1),
               "OutputMixer::OutputMixer() failed to register mixercallbacks");
  }
  dtmf_generator_.Init();
}

// Cuts the paths that lead back into this object before its members go: the media hook, the
// recorder's file callback, then the conference mixer's two receivers.
OutputMixer::~OutputMixer() {
  const int32_t id = VoEId(static_cast<int32_t>(instance_id_), -1);
  Trace::Add(kTraceMemory, kTraceVoice, id, "OutputMixer::~OutputMixer() - dtor");
  if (external_media_) DeRegisterExternalMediaProcessing();
  {
    CriticalSectionScoped lock(*file_lock_);
    if (output_file_recorder_ != nullptr) {
      // The callback goes before the stop, so that stopping the recorder cannot report to an
      // object being destroyed.
      output_file_recorder_->SetFileCallback(nullptr);
      output_file_recorder_->StopRecording();
      FileRecorder::Destroy(output_file_recorder_);
      output_file_recorder_ = nullptr;
    }
  }
  // Null when Create deletes an object whose conference mixer could not be made.
  if (mixer_module_ != nullptr) {
    mixer_module_->UnregisterStatusReceiver();
    mixer_module_->UnregisterMixedAudioReceiver();
  }
}

// Has to come before tones are played or a recording is started: those calls dereference
// engine_statistics_ without a null test. The object is not owned and must outlive its use here.
int32_t OutputMixer::SetEngineInformation(Statistics& engineStatistics) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::SetEngineInformation()");
  engine_statistics_ = &engineStatistics;
  return 0;
}

int32_t OutputMixer::SetAudioProcessingModule(AudioProcessing* audioProcessingModule) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::SetAudioProcessingModule(audioProcessingModule=0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(audioProcessingModule)));
  // Not owned. The render thread loads this pointer once per block, so a module being replaced
  // must stay alive until the block under way is done with it.
  audio_processing_module_ = audioProcessingModule;
  return 0;
}

int32_t OutputMixer::SetMixabilityStatus(ConferenceParticipant& participant, bool mixable) {
  return mixer_module_->SetMixabilityStatus(participant, mixable);
}

int32_t OutputMixer::SetAnonymousMixabilityStatus(ConferenceParticipant& participant, bool mixable) {
  return mixer_module_->SetAnonymousMixabilityStatus(participant, mixable);
}

// The mix is not returned here: the conference mixer delivers it through NewMixedAudio, registered
// in the constructor.
int32_t OutputMixer::MixActiveChannels() {
  return mixer_module_->Process();
}

// The ranges are tested before the values are narrowed for the queue: an attenuation of 300 cast
// to uint8_t would pass as 44. A length is clamped instead of refused, so 70000 ms becomes 65535
// and -5 becomes 0. The same error stands for a bad event, a bad attenuation and a full queue.
// Success means queued, not yet heard.
int OutputMixer::PlayDtmfTone(uint8_t eventCode, int lengthMs, int attenuationDb) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1), "OutputMixer::PlayDtmfTone()");
  // Keys handed over together (a burst of telephone events, keys sent before the playout ran)
  // wait their turn: handing each straight to the generator cut off the one playing.
  if (eventCode > 15 || attenuationDb < 0 || attenuationDb > 36 ||
      dtmf_queue_.AddDtmf(eventCode, static_cast<uint16_t>(std::clamp(lengthMs, 0, 0xFFFF)),
                          static_cast<uint8_t>(attenuationDb)) != 0) {
    engine_statistics_->SetLastError(kVeDtmfToneRefused, kTraceError, "OutputMixer::PlayDtmfTone()");
    return -1;
  }
  return 0;
}

// Goes straight to the generator, past the queue, and is refused while a tone plays. Queued tones
// wait until StopPlayingDtmfTone ends this one and the digit gap has passed.
int OutputMixer::StartPlayingDtmfTone(uint8_t eventCode, int attenuationDb) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::StartPlayingDtmfTone()");
  if (dtmf_generator_.StartTone(eventCode, attenuationDb) != 0) {
    engine_statistics_->SetLastError(kVeDtmfToneRefused, kTraceError, "OutputMixer::StartPlayingDtmfTone())");
    return -1;
  }
  return 0;
}

int OutputMixer::StopPlayingDtmfTone() {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::StopPlayingDtmfTone()");
  // Stops the generator and leaves dtmf_queue_ as it is, so tones still waiting there keep their
  // turn.
  return dtmf_generator_.StopTone();
}

// Reads the level of the last block that DoOperationsOnCombinedSignal measured, so a local tone,
// the pan and the hook's changes are counted in it.
int OutputMixer::GetSpeechOutputLevel(uint32_t& level) {
  level = static_cast<uint32_t>(audio_level_.Level());
  Trace::Add(kTraceStateInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "GetSpeechOutputLevel() => level=%u", level);
  return 0;
}

int OutputMixer::GetSpeechOutputLevelFullRange(uint32_t& level) {
  level = static_cast<uint32_t>(audio_level_.LevelFullRange());
  Trace::Add(kTraceStateInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "GetSpeechOutputLevelFullRange() => level=%u", level);
  return 0;
}

// Stores the gains without a range check; the render thread applies them from its next block on.
int OutputMixer::SetOutputVolumePan(float left, float right) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::SetOutputVolumePan()");
  pan_left_ = left;
  pan_right_ = right;
  return 0;
}

int OutputMixer::GetOutputVolumePan(float& left, float& right) {
  left = pan_left_;
  right = pan_right_;
  Trace::Add(kTraceStateInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "GetOutputVolumePan() => left=%2.1f, right=%2.1f", left, right);
  return 0;
}

// A hook registered earlier is replaced without an error. The pointer and the flag change under
// one lock, which the render thread also holds while it calls the hook.
int OutputMixer::RegisterExternalMediaProcessing(VoEMediaProcess& process) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::RegisterExternalMediaProcessing()");
  CriticalSectionScoped lock(*callback_lock_);
  external_media_callback_ = &process;
  external_media_ = true;
  return 0;
}

int OutputMixer::DeRegisterExternalMediaProcessing() {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::DeRegisterExternalMediaProcessing()");
  // Waits for a hook call in progress on the render thread, so once this returns the hook is no
  // longer used and its owner may delete it.
  CriticalSectionScoped lock(*callback_lock_);
  external_media_ = false;
  external_media_callback_ = nullptr;
  return 0;
}

int OutputMixer::StartRecordingPlayout(const char* fileName, const CodecInst* codecInst) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::StartRecordingPlayout(fileName=%s)", fileName != nullptr ? fileName : "");
  return StartRecording(fileName, nullptr, codecInst);
}

int OutputMixer::StartRecordingPlayout(OutStream* stream, const CodecInst* codecInst) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::StartRecordingPlayout()");
  return StartRecording(nullptr, stream, codecInst);
}

// Either a named file or a stream.
int OutputMixer::StartRecording(const char* fileName, OutStream* stream, const CodecInst* codecInst) {
  const int32_t id = VoEId(static_cast<int32_t>(instance_id_), -1);
  // The new file or stream is ignored here, and the running recording goes on into its old target.
  if (output_file_recording_) {
    Trace::Add(kTraceWarning, kTraceVoice, id, "StartRecordingPlayout() is already recording");
    return 0;
  }
  CriticalSectionScoped lock(*file_lock_);
  if (StartPlayoutRecorder(output_file_recorder_, static_cast<int32_t>(instance_id_), fileName, stream, codecInst, this,
                           *engine_statistics_, "StartRecordingAudioFile() failed to start file recording") != 0) {
    return -1;
  }
  // Set last, so that a recorder that failed to start does not get audio from GetMixedAudio.
  output_file_recording_ = true;
  return 0;
}

int OutputMixer::StopRecordingPlayout() {
  const int32_t id = VoEId(static_cast<int32_t>(instance_id_), -1);
  Trace::Add(kTraceInfo, kTraceVoice, id, "OutputMixer::StopRecordingPlayout()");
  if (!output_file_recording_) {
    Trace::Add(kTraceError, kTraceVoice, id, "StopRecordingPlayout() file isnot recording");
    return -1;
  }
  // Keeps the render thread out of RecordAudioToFile while the recorder is stopped and destroyed.
  CriticalSectionScoped lock(*file_lock_);
  // On failure the recorder and the flag stay as they were, so the recording still counts as
  // running and the stop can be tried again.
  if (output_file_recorder_->StopRecording() != 0) {
    engine_statistics_->SetLastError(kVeStopRecordingFailed, kTraceError, "StopRecording(), could not stop recording");
    return -1;
  }
  output_file_recorder_->SetFileCallback(nullptr);
  FileRecorder::Destroy(output_file_recorder_);
  output_file_recorder_ = nullptr;
  output_file_recording_ = false;
  return 0;
}

int32_t OutputMixer::GetMixedAudio(int sample_rate_hz, int num_channels, AudioFrame& audioFrame) {
  Trace::Add(kTraceStream, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::GetMixedAudio(sample_rate_hz=%d, num_channels=%d)", sample_rate_hz, num_channels);
  {
    CriticalSectionScoped lock(*file_lock_);
    // Records the mix before the conversion below, so the recorder gets it at the mixing rate and
    // channel count, whatever the device asks for.
    if (output_file_recording_ && output_file_recorder_ != nullptr) output_file_recorder_->RecordAudioToFile(audio_frame_);
  }
  // RemixAndResample takes its target format from the destination frame, so both fields must be
  // set before the call. A 10 ms mono block at 16 kHz, 160 samples, becomes 480 per channel for a
  // 48 kHz stereo device.
  audioFrame.num_channels_ = num_channels;
  audioFrame.sample_rate_hz_ = sample_rate_hz;
  return RemixAndResample(audio_frame_, resampler_, audioFrame);
}

// The order of the steps matters: the tone comes first so that the pan scales it too, the
// processing module then gets the far end with both in it, and the level is measured last, after
// the hook had its chance to change the samples.
int32_t OutputMixer::DoOperationsOnCombinedSignal() {
  const int32_t id = VoEId(static_cast<int32_t>(instance_id_), -1);
  // The last rate is remembered so that a change is traced once and not on each block.
  if (audio_frame_.sample_rate_hz_ != mixing_frequency_hz_) {
    Trace::Add(kTraceStream, kTraceVoice, id, "OutputMixer::DoOperationsOnCombinedSignal() => mixing frequency = %d",
               audio_frame_.sample_rate_hz_);
    mixing_frequency_hz_ = audio_frame_.sample_rate_hz_;
  }
  uint16_t lengthMs = 0;
  uint8_t attenuationDb = 0;
  // Tried before the test below, so that a queued tone which may start is heard in this same
  // block. The length and attenuation it reports are not needed here.
  dtmf_generator_.StartQueuedTone(dtmf_queue_, &lengthMs, &attenuationDb);
  if (dtmf_generator_.IsAddingTone()) {
    InsertInbandDtmfTone();
  } else {
    // Counts the silence between digits. Without it the gap would never pass kDigitGapMs and the
    // next queued tone would not start.
    dtmf_generator_.UpdateDelaySinceLastTone();
  }

  // Both gains are read once, so the test and the scaling use the same values even if an API
  // thread changes them meanwhile.
  const float left = pan_left_, right = pan_right_;
  if (left != 1.0f || right != 1.0f) {
    // A mono frame has one sample for both sides, so it needs a second channel before left and
    // right can differ. With (0.5, 1.0) a mono sample of 1000 becomes 500 and 1000.
    if (audio_frame_.num_channels_ == 1) AudioFrameOps::MonoToStereo(&audio_frame_);
    AudioFrameOps::ScaleChannels(left, right, &audio_frame_);
  }

  // Loaded once, so that a change to null after the test cannot reach the calls below.
  AudioProcessing* apm = audio_processing_module_;
  if (apm != nullptr) {
    // The far end goes in as a mono copy at the module's own rate, leaving audio_frame_ as it is
    // for the device. It has its own resampler because its target rate may differ from the
    // device's.
    AudioFrame reverse;
    reverse.num_channels_ = 1;
    reverse.sample_rate_hz_ = apm->sample_rate_hz();
    if (RemixAndResample(audio_frame_, apm_resampler_, reverse) == 0 && apm->AnalyzeReverseStream(&reverse) != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, id, "AudioProcessingModule::AnalyzeReverseStream() => error");
    }
  }

  // The flag spares the lock while no hook is set; the pointer is tested again under it, as the
  // hook may have been removed in between.
  if (external_media_) {
    CriticalSectionScoped lock(*callback_lock_);
    if (external_media_callback_ != nullptr) {
      external_media_callback_->Process(-1, kPlaybackAllChannelsMixed, audio_frame_.data_,
                                        audio_frame_.samples_per_channel_, audio_frame_.sample_rate_hz_,
                                        audio_frame_.num_channels_ == 2);
    }
  }
  audio_level_.ComputeLevel(audio_frame_);
  return 0;
}

// The tone replaces the mix: in a stereo frame it plays on the left channel only.
int OutputMixer::InsertInbandDtmfTone() {
  uint16_t rate = 0;
  dtmf_generator_.GetSampleRate(rate);
  // The generator must run at the mix's rate, or the tone's pitch and length would be off. After a
  // change the tone starts again with its full length.
  if (rate != audio_frame_.sample_rate_hz_) {
    dtmf_generator_.SetSampleRate(static_cast<uint16_t>(audio_frame_.sample_rate_hz_));
    dtmf_generator_.ResetTone();
  }
  // Room for 10 ms at 32 kHz, the generator's highest rate.
  int16_t tone[320];
  uint16_t length = 0;
  // On failure the mix stays as it was for this block; the caller ignores the result.
  if (dtmf_generator_.Get10msTone(tone, length) == -1) {
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
               "OutputMixer::InsertInbandDtmfTone() inserting Dtmftone failed");
    return -1;
  }
  // Keeps the copy within both the generated block and the frame's samples per channel.
  const int n = std::min<int>(length, audio_frame_.samples_per_channel_);
  if (audio_frame_.num_channels_ == 1) {
    std::copy(tone, tone + n, audio_frame_.data_);
  } else {
    for (int i = 0; i < n; ++i) {
      // Stereo samples are interleaved, left first: tone[5] goes to data_[10], and data_[11] is
      // silenced.
      audio_frame_.data_[2 * i] = tone[i];
      audio_frame_.data_[2 * i + 1] = 0;
    }
  }
  return 0;
}

void OutputMixer::NewMixedAudio(int32_t id, const AudioFrame& generalAudioFrame, const AudioFrame**, uint32_t size) {
  Trace::Add(kTraceStream, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::NewMixedAudio(id=%d, size=%u)", id, size);
  // Copied, so that the later steps change this object's frame and not the conference mixer's.
  audio_frame_ = generalAudioFrame;
  audio_frame_.id_ = id;
}

// This and the next two status callbacks trace and do nothing else; the level the API reports
// comes from audio_level_.
void OutputMixer::MixedParticipants(int32_t id, const ParticipantStatistics*, uint32_t size) {
  Trace::Add(kTraceStream, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::MixedParticipants(id=%d, size=%u)", id, size);
}

void OutputMixer::VADPositiveParticipants(int32_t id, const ParticipantStatistics*, uint32_t size) {
  Trace::Add(kTraceStream, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::VADPositiveParticipants(id=%d, size=%u)", id, size);
}

void OutputMixer::MixedAudioLevel(int32_t id, uint32_t level) {
  Trace::Add(kTraceStream, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::MixedAudioLevel(id=%d, level=%u)", id, level);
}

void OutputMixer::PlayNotification(int32_t id, uint32_t durationMs) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::PlayNotification(id=%d, durationMs=%d)", id, durationMs);
}

void OutputMixer::RecordNotification(int32_t id, uint32_t durationMs) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::RecordNotification(id=%d, durationMs=%d)", id, durationMs);
}

void OutputMixer::PlayFileEnded(int32_t id) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(static_cast<int32_t>(instance_id_), -1),
             "OutputMixer::PlayFileEnded(id=%d)", id);
}

void OutputMixer::RecordFileEnded(int32_t id) {
  const int32_t traceId = VoEId(static_cast<int32_t>(instance_id_), -1);
  Trace::Add(kTraceInfo, kTraceVoice, traceId, "OutputMixer::RecordFileEnded(id=%d)", id);
  CriticalSectionScoped lock(*file_lock_);
  // Stops GetMixedAudio from writing. The recorder itself is not destroyed here, since this is its
  // own callback.
  output_file_recording_ = false;
  Trace::Add(kTraceInfo, kTraceVoice, traceId, "OutputMixer::RecordFileEnded() =>output file recorder module is shutdown");
}

}  // namespace dederi::voe
