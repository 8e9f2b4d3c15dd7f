// The playout half of the voice engine. Each 10 ms render callback runs a conference-mixer round
// over the playing channels (MixActiveChannels), applies the operations on the combined signal
// (local DTMF tone, pan, the far-end reference for the echo canceller, the mixed-playout hook,
// the output level) and delivers the mix at the device's rate and channel count
// (GetMixedAudio), recording it to a file when asked.
//
// Threads: mixing and the combined-signal operations run on the device's render thread; API
// threads reach the recorder under the file lock and the hook under the callback lock. The tone
// queue and generator have their own locks. The channels add and remove themselves as participants when their
// playout starts and stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "media/coding/audio_frame.h"
#include "media/file/file_resampler.h"
#include "media/file/media_file.h"
#include "media/voice/audio_level.h"
#include "media/voice/conference_mixer.h"
#include "media/voice/dtmf_inband.h"
#include "media/voice/voe_media_process.h"

namespace dederi {

class AudioProcessing;
class CriticalSectionWrapper;
class FileRecorder;
class OutStream;
struct CodecInst;

namespace voe {

class Statistics;

class OutputMixer : public AudioMixerOutputReceiver, public AudioMixerStatusReceiver, public FileCallback {
 public:
  // 0, or -1 (traced) when the mixer cannot be made.
  static int32_t Create(OutputMixer*& mixer, uint32_t instanceId);
  // Deletes the mixer and nulls the pointer.
  static void Destroy(OutputMixer*& mixer);
  ~OutputMixer() override;

  int32_t SetEngineInformation(Statistics& engineStatistics);
  // The capture side's processing module (null while there is none), which gets the far end.
  int32_t SetAudioProcessingModule(AudioProcessing* audioProcessingModule);

  // Participants of the conference mixer (the playing channels; anonymous ones are always mixed).
  int32_t SetMixabilityStatus(ConferenceParticipant& participant, bool mixable);
  int32_t SetAnonymousMixabilityStatus(ConferenceParticipant& participant, bool mixable);

  // The render callback, in this order: one mixing round, the operations on the combined signal,
  // then the mix at the device's rate and channels (0, or -1 with the unconverted mix).
  int32_t MixActiveChannels();
  int32_t DoOperationsOnCombinedSignal();
  int32_t GetMixedAudio(int sample_rate_hz, int num_channels, AudioFrame& audioFrame);

  // Local DTMF tones, which replace the mixed audio while they play. Event 0..15, attenuation
  // 0..36 dB; a refused tone sets 8036. PlayDtmfTone queues its tone behind those not yet
  // played (DtmfInbandQueue::kMaxTones at most; a tone beyond them is refused): the render
  // thread plays them in turn, each for its length, with the gap between two digits.
  int PlayDtmfTone(uint8_t eventCode, int lengthMs, int attenuationDb);
  int StartPlayingDtmfTone(uint8_t eventCode, int attenuationDb);
  int StopPlayingDtmfTone();

  // The output level, 0..9 and 0..32767.
  int GetSpeechOutputLevel(uint32_t& level);
  int GetSpeechOutputLevelFullRange(uint32_t& level);

  // 0.0 to 1.0 each (checked by the caller); anything but (1, 1) makes the output stereo.
  int SetOutputVolumePan(float left, float right);
  int GetOutputVolumePan(float& left, float& right);

  // The hook for the mixed playout (processing type 1).
  int RegisterExternalMediaProcessing(VoEMediaProcess& process);
  int DeRegisterExternalMediaProcessing();

  // Records the playout: raw 16 kHz L16 without a codec, WAV for L16, PCMU and PCMA, a
  // compressed file otherwise. 0 also when already recording. StopRecordingPlayout without a
  // recording is -1 and leaves the last error as it is.
  int StartRecordingPlayout(const char* fileName, const CodecInst* codecInst);
  int StartRecordingPlayout(OutStream* stream, const CodecInst* codecInst);
  int StopRecordingPlayout();

  // Conference mixer receivers.
  void NewMixedAudio(int32_t id, const AudioFrame& generalAudioFrame, const AudioFrame** uniqueAudioFrames,
                     uint32_t size) override;
  void MixedParticipants(int32_t id, const ParticipantStatistics* participantStatistics, uint32_t size) override;
  void VADPositiveParticipants(int32_t id, const ParticipantStatistics* participantStatistics,
                               uint32_t size) override;
  void MixedAudioLevel(int32_t id, uint32_t level) override;

  // File callbacks of the playout recorder.
  void PlayNotification(int32_t id, uint32_t durationMs) override;
  void RecordNotification(int32_t id, uint32_t durationMs) override;
  void PlayFileEnded(int32_t id) override;
  void RecordFileEnded(int32_t id) override;

  // The conference mixer, for callers that set its minimum frequency.
  ConferenceMixer& conference_mixer() { return *mixer_module_; }

 private:
  explicit OutputMixer(uint32_t instanceId);
  int InsertInbandDtmfTone();
  int StartRecording(const char* fileName, OutStream* stream, const CodecInst* codecInst);

  Statistics* engine_statistics_ = nullptr;
  std::atomic<AudioProcessing*> audio_processing_module_{nullptr};
  std::unique_ptr<CriticalSectionWrapper> callback_lock_;
  std::unique_ptr<CriticalSectionWrapper> file_lock_;
  std::unique_ptr<ConferenceMixer> mixer_module_;
  AudioFrame audio_frame_;
  FileResampler resampler_;     // the mix to the device
  FileResampler apm_resampler_;  // the mix to the processing module's far end
  AudioLevel audio_level_;
  DtmfInbandQueue dtmf_queue_;
  DtmfInband dtmf_generator_;
  uint32_t instance_id_;
  VoEMediaProcess* external_media_callback_ = nullptr;
  std::atomic<bool> external_media_{false};
  std::atomic<float> pan_left_{1.0f};  // written by API threads, read by the render thread
  std::atomic<float> pan_right_{1.0f};
  int mixing_frequency_hz_ = 8000;
  FileRecorder* output_file_recorder_ = nullptr;
  std::atomic<bool> output_file_recording_{false};
};

}  // namespace voe
}  // namespace dederi
