// The capture half of the voice engine. Each 10 ms capture callback hands it the microphone
// block: PrepareDemux turns it into a frame at the mixing frequency (the highest send rate of the
// sending channels, 8 to 32 kHz), runs the audio processing module with the device delay and
// microphone level, detects typing and saturation, applies mute, measures the input level, plays
// a file into it or records it, and offers it to the external hooks; DemuxAndMix gives every
// sending channel the frame and EncodeAndSend has them encode and send it. A block that could not
// be turned into a frame is given to no channel: the sending channels only advance their send
// timestamps, as during hold.
//
// Threads: the capture path runs on the device's capture thread; the file lock guards the file
// player and recorder against API threads; the callback lock guards the observer and the hooks;
// OnPeriodicProcess runs on the module process thread (about once a second) and delivers the
// typing and saturation warnings to the observer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "media/coding/audio_frame.h"
#include "media/file/file_resampler.h"
#include "media/file/media_file.h"
#include "media/voice/audio_level.h"
#include "media/voice/periodic_monitor.h"
#include "media/voice/voe_media_process.h"

namespace dederi {

class AudioProcessing;
class CriticalSectionWrapper;
class FilePlayer;
class FileRecorder;
class InStream;
class OutStream;
class ProcessThread;
class VoiceEngineObserver;
struct CodecInst;

namespace voe {

class ChannelManager;
class Statistics;

class TransmitMixer : public MonitorObserver, public FileCallback {
 public:
  // Where key presses come from (1 pressed since the last call, 0 not, negative on failure).
  using KeyPressedSource = int (*)();

  static int32_t Create(TransmitMixer*& mixer, uint32_t instanceId);
  // Deletes the mixer and nulls the pointer.
  static void Destroy(TransmitMixer*& mixer);
  ~TransmitMixer() override;

  // Registers the one-second monitor with the process thread. 0.
  int32_t SetEngineInformation(ProcessThread& processThread, Statistics& engineStatistics,
                               ChannelManager& channelManager);
  int32_t SetAudioProcessingModule(AudioProcessing* audioProcessingModule);
  // 8088 when one is set.
  int32_t RegisterVoiceEngineObserver(VoiceEngineObserver& observer);
  int32_t DeRegisterVoiceEngineObserver();

  // The capture path, in this order, once per block. PrepareDemux returns -1 when the block
  // could not be turned into a frame (DemuxAndMix then only advances the send timestamps and
  // EncodeAndSend does nothing).
  int32_t PrepareDemux(const void* audioSamples, uint32_t nSamples, uint8_t nChannels, uint32_t samplesPerSec,
                       uint16_t totalDelayMS, int32_t clockDrift, uint16_t currentMicLevel);
  int32_t DemuxAndMix();
  int32_t EncodeAndSend();
  // The gain control's analog level after the last block (0..255).
  uint32_t CaptureLevel() const { return capture_level_; }
  // The device stopped recording: the input level is cleared.
  int32_t StopSend();
  // The mixing frequency of the last block.
  int MixingFrequency() const { return mixing_frequency_; }

  // A file played as the microphone, replacing it or (SetMixWithMicStatus) added to it.
  int StartPlayingFileAsMicrophone(const char* fileName, bool loop, FileFormat format, int startPosition,
                                   float volumeScaling, int stopPosition, const CodecInst* codecInst);
  int StartPlayingFileAsMicrophone(InStream* stream, FileFormat format, int startPosition, float volumeScaling,
                                   int stopPosition, const CodecInst* codecInst);
  int StopPlayingFileAsMicrophone();
  int IsPlayingFileAsMicrophone() const;
  int ScaleFileAsMicrophonePlayout(float scale);
  void SetMixWithMicStatus(bool mix);

  // Records the processed microphone: raw 16 kHz L16 without a codec, WAV for L16, PCMU and PCMA,
  // a compressed file otherwise. 0 also when already recording.
  int StartRecordingMicrophone(const char* fileName, const CodecInst* codecInst);
  int StartRecordingMicrophone(OutStream* stream, const CodecInst* codecInst);
  int StopRecordingMicrophone();
  bool IsRecordingMic() const { return file_recording_; }

  // Mutes the processed microphone for every channel.
  int SetMute(bool enable);
  bool Mute() const;
  // Mutes the next lengthMs of microphone (while a DTMF tone is sent).
  void UpdateMuteMicrophoneTime(uint32_t lengthMs);
  // The input level, 0..9 and 0..32767.
  int8_t SpeechInputLevel() const { return audio_level_.Level(); }
  int16_t SpeechInputLevelFullRange() const { return audio_level_.LevelFullRange(); }

  // Seconds since the last key press (rounded down). 0.
  int TimeSinceLastTyping(int& seconds);
  // Each argument that is not 0 replaces the parameter in the same place. 0.
  int SetTypingDetectionParameters(int timeWindow, int costPerTyping, int reportingThreshold, int penaltyDecay,
                                   int typeEventDelay);
  void EnableStereoChannelSwapping(bool enable);
  bool IsStereoChannelSwappingEnabled() const;
  // Replaces EventWrapper::KeyPressed (tests, platforms with a keyboard to poll).
  void SetKeyPressedSource(KeyPressedSource source);

  // Hooks of processing types 3 (the mixed, processed signal) and 4 (before processing); -1 for
  // another type or a null hook.
  int RegisterExternalMediaProcessing(VoEMediaProcess* object, ProcessingTypes type);
  int DeRegisterExternalMediaProcessing(ProcessingTypes type);

  // The one-second monitor: delivers pending typing and saturation warnings.
  void OnPeriodicProcess() override;

  void PlayNotification(int32_t id, uint32_t durationMs) override;
  void RecordNotification(int32_t id, uint32_t durationMs) override;
  void PlayFileEnded(int32_t id) override;
  void RecordFileEnded(int32_t id) override;

 private:
  explicit TransmitMixer(uint32_t instanceId);
  void UpdateMixingFrequency();
  int GenerateAudioFrame(const int16_t* audioSamples, int nSamples, int nChannels, int samplesPerSec);
  void ProcessAudio(uint16_t delayMs, int32_t clockDrift, uint16_t currentMicLevel);
  int TypingDetection();
  int MixOrReplaceAudioWithFile(int mixingFrequency);
  void RecordAudioToFile();
  int StartPlaying(const char* fileName, InStream* stream, bool loop, FileFormat format, int startPosition,
                   float volumeScaling, int stopPosition, const CodecInst* codecInst);
  int StartRecording(const char* fileName, OutStream* stream, const CodecInst* codecInst);
  int32_t TraceId() const;

  Statistics* engine_statistics_ = nullptr;
  ChannelManager* channel_manager_ = nullptr;
  std::atomic<AudioProcessing*> audio_processing_module_{nullptr};
  VoiceEngineObserver* voice_engine_observer_ = nullptr;
  ProcessThread* process_thread_ = nullptr;
  PeriodicMonitor monitor_module_;
  AudioFrame audio_frame_;
  FileResampler resampler_;
  FilePlayer* file_player_ = nullptr;
  FileRecorder* file_recorder_ = nullptr;
  const int32_t file_player_id_;
  const int32_t file_recorder_id_;
  std::atomic<bool> file_playing_{false};
  std::atomic<bool> file_recording_{false};
  AudioLevel audio_level_;
  std::unique_ptr<CriticalSectionWrapper> file_lock_;
  std::unique_ptr<CriticalSectionWrapper> callback_lock_;

  // Typing detection (capture thread) and its parameters.
  int time_active_ = 0;
  std::atomic<int> time_since_last_typing_{0};  // also read by API threads
  int penalty_counter_ = 0;
  std::atomic<int> typing_noise_warning_{0};
  std::atomic<int> time_window_{10};
  std::atomic<int> cost_per_typing_{100};
  std::atomic<int> reporting_threshold_{300};
  std::atomic<int> penalty_decay_{1};
  std::atomic<int> type_event_delay_{2};
  KeyPressedSource key_pressed_;

  std::atomic<int> saturation_warning_{0};
  const uint32_t instance_id_;
  std::atomic<bool> mix_file_with_microphone_{false};
  std::atomic<uint32_t> capture_level_{0};
  VoEMediaProcess* external_postproc_ptr_ = nullptr;
  VoEMediaProcess* external_preproc_ptr_ = nullptr;
  std::atomic<bool> mute_{false};
  std::atomic<int32_t> remaining_mute_microphone_ms_{0};
  std::atomic<int> mixing_frequency_{8000};
  bool stereo_codec_ = false;
  std::atomic<bool> swap_stereo_channels_{false};
  bool frame_valid_ = false;  // the last PrepareDemux made a frame
};

}  // namespace voe
}  // namespace dederi
