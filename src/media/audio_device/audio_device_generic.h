// What an audio back end implements for the audio device module (PlatformAudioDevice), and the
// platform utility beside it.
//
// Contract with the AudioDeviceBuffer (all on the back end's audio thread): per recorded 10 ms
// block SetRecordedBuffer, SetDelayEstimates, then DeliverRecordedData with the back end's lock
// released (and NewMicLevel when the gain control is on); per 10 ms of playout RequestPlayoutData
// with the lock released, then GetPlayoutData. Warning and error flags are raised on the audio
// thread and read and cleared once a second by the module.
#pragma once

#include <cstdint>

#include "media/audio_device/audio_device.h"
#include "media/audio_device/audio_device_buffer.h"

namespace dederi {

// One object serves one AudioDeviceModuleImpl, which creates it, attaches the buffer, calls Init
// and finally deletes it. The int32_t methods report failure as -1, and the module tests for
// exactly that value in many places, so another negative code could pass for success. Out
// references need to be written before success is returned, because the module copies them to its
// caller.
class PlatformAudioDevice {
 public:
  // Returns -1 when there is no layer to report; the module then leaves its caller's output alone.
  virtual int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  // The count, or -1 on failure, which the module returns unchanged.
  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  // The array sizes are only a promise, as both parameters are plain pointers: the caller provides
  // that many bytes. The module refuses a null name but passes a null guid through, so
  // implementations have to cope with one.
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
  // Two overloads, by role and by index. A plain integer picks the index form, since integers do
  // not convert to an enum. A back end has to override both, as both are pure.
  virtual int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;

  virtual int32_t PlayoutIsAvailable(bool& available) = 0;
  // The module calls InitPlayout on the buffer just before this, and likewise for recording.
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool& available) = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;

  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;

  virtual int32_t SetAGC(bool enable) = 0;
  virtual bool AGC() const = 0;

  virtual int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) = 0;
  virtual int32_t WaveOutVolume(uint16_t& volumeLeft, uint16_t& volumeRight) const = 0;

  virtual int32_t SpeakerIsAvailable(bool& available) = 0;
  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t MicrophoneIsAvailable(bool& available) = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;

  virtual int32_t SpeakerVolumeIsAvailable(bool& available) = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t& volume) const = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t& maxVolume) const = 0;
  virtual int32_t MinSpeakerVolume(uint32_t& minVolume) const = 0;
  virtual int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const = 0;

  virtual int32_t MicrophoneVolumeIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t& volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const = 0;
  virtual int32_t MinMicrophoneVolume(uint32_t& minVolume) const = 0;
  virtual int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const = 0;

  virtual int32_t SpeakerMuteIsAvailable(bool& available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool& enabled) const = 0;
  virtual int32_t MicrophoneMuteIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool& enabled) const = 0;
  virtual int32_t MicrophoneBoostIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneBoost(bool enable) = 0;
  virtual int32_t MicrophoneBoost(bool& enabled) const = 0;

  // The module refuses a channel change while that direction is initialised. It takes any nonzero
  // result of SetStereoPlayout as failure but only -1 from SetStereoRecording, so -1 is the value
  // to use in both.
  virtual int32_t StereoPlayoutIsAvailable(bool& available) = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool& enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool& available) = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool& enabled) const = 0;

  // The module has checked sizeMS only for kFixedBufferSize; with other types it arrives as the
  // caller gave it.
  virtual int32_t SetPlayoutBuffer(const AudioDeviceModule::BufferType type, uint16_t sizeMS) = 0;
  virtual int32_t PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const = 0;
  virtual int32_t PlayoutDelay(uint16_t& delayMS) const = 0;
  virtual int32_t RecordingDelay(uint16_t& delayMS) const = 0;
  virtual int32_t CPULoad(uint16_t& load) const = 0;

  // Defaults: an ERROR trace and failure.
  virtual int32_t SetRecordingSampleRate(const uint32_t samplesPerSec);
  virtual int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec);
  virtual int32_t SetLoudspeakerStatus(bool enable);
  // The reference is the module caller's own variable, not a local copy, so a write made before a
  // failure is visible to that caller.
  virtual int32_t GetLoudspeakerStatus(bool& enable) const;
  virtual int32_t ResetAudioDevice();
  // Default arguments come from the static type of the call: through a PlatformAudioDevice pointer
  // these zeros apply, whatever an override declares.
  virtual int32_t SoundDeviceControl(unsigned int par1 = 0, unsigned int par2 = 0, unsigned int par3 = 0,
                                     unsigned int par4 = 0);
  virtual int32_t EnableBuiltInAEC(bool enable);
  virtual bool BuiltInAECIsEnabled() const;

  // Reading is const and has to leave the flag up: Process reads it, tells the observer and only
  // then calls the matching Clear method.
  virtual bool PlayoutWarning() const = 0;
  virtual bool PlayoutError() const = 0;
  virtual bool RecordingWarning() const = 0;
  virtual bool RecordingError() const = 0;
  virtual void ClearPlayoutWarning() = 0;
  virtual void ClearPlayoutError() = 0;
  virtual void ClearRecordingWarning() = 0;
  virtual void ClearRecordingError() = 0;

  // Stores the module's buffer and sets its rates and channels.
  virtual void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) = 0;

  // Virtual because the module deletes its back end through a pointer to this base.
  virtual ~PlatformAudioDevice() = default;
};

class AudioDeviceUtility {
 public:
  // The module ignores this result; only the back end's Init decides whether the module comes up.
  virtual int32_t Init() = 0;
  virtual ~AudioDeviceUtility() = default;
};

}  // namespace dederi
