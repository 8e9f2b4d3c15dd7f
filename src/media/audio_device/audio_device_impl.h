// AudioDeviceModuleImpl: the audio device module over a platform device (Core Audio, with the
// Wave API as fallback, or the dummy device), its utility and one AudioDeviceBuffer. It checks
// arguments and initialisation, traces every result, keeps the stereo and file-recording
// bookkeeping in the buffer, and forwards device errors and warnings to the observer at most once
// a second from Process.
#pragma once

#include "media/audio_device/audio_device.h"
#include "media/audio_device/audio_device_buffer.h"
#include "media/system/atomic32.h"

namespace dederi {

// Pointers and references to these three types need no more than a declaration here.
// AudioDeviceBuffer is held by value below, so its full header has to be included.
class CriticalSectionWrapper;
class PlatformAudioDevice;
class AudioDeviceUtility;

class AudioDeviceModuleImpl : public AudioDeviceModule {
 public:
  // The module with a reference count of 0 (the caller adds the first reference), or null when no
  // platform device can be made for the layer (3, 4 and unknown layers make none).
  static AudioDeviceModule* Create(const int32_t id, const AudioLayer audioLayer = kPlatformDefaultAudio);

  // A constructor has no return value, so the three int32_t steps below can report a failure that
  // construction itself cannot.
  AudioDeviceModuleImpl(const int32_t id, const AudioLayer audioLayer);
  ~AudioDeviceModuleImpl() override;

  int32_t CheckPlatform();
  int32_t CreatePlatformSpecificObjects();
  int32_t AttachAudioBuffer();

  int32_t ChangeUniqueId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  // Create hands out the object with a count of 0, so an AddRef has to come before the first
  // Release.
  int32_t AddRef() override;
  int32_t Release() override;

  int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override;
  ErrorCode LastError() const override;
  int32_t RegisterEventObserver(AudioDeviceObserver* eventCallback) override;
  int32_t RegisterAudioCallback(AudioTransport* audioCallback) override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  // The array bounds in the parameters are documentation for the caller: both decay to char
  // pointers, so the compiler does not check that the buffers hold kAdmMaxDeviceNameSize and
  // kAdmMaxGuidSize characters. The caller must provide that room.
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(WindowsDeviceType device) override;
  // A plain integer argument selects this overload, since an int does not convert to an
  // enumeration by itself. A device role has to be passed as a WindowsDeviceType value to reach
  // the other one.
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetRecordingDevice(WindowsDeviceType device) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  // The Core Audio device answers this by initialising playout and stopping it again, so there it
  // is a real probe of the stream and leaves playout uninitialised.
  int32_t PlayoutIsAvailable(bool* available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool* available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  // With the built-in echo canceller on, the Core Audio device refuses to record until playout is
  // running, so StartPlayout comes first in that mode.
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;
  int32_t SetAGC(bool enable) override;
  bool AGC() const override;
  int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) override;
  int32_t WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const override;
  int32_t SpeakerIsAvailable(bool* available) override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t MicrophoneIsAvailable(bool* available) override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;
  int32_t SpeakerVolumeIsAvailable(bool* available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t* volume) const override;
  int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override;
  int32_t MinSpeakerVolume(uint32_t* minVolume) const override;
  int32_t SpeakerVolumeStepSize(uint16_t* stepSize) const override;
  int32_t MicrophoneVolumeIsAvailable(bool* available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t* volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override;
  int32_t MinMicrophoneVolume(uint32_t* minVolume) const override;
  int32_t MicrophoneVolumeStepSize(uint16_t* stepSize) const override;
  int32_t SpeakerMuteIsAvailable(bool* available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool* enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool* available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool* enabled) const override;
  int32_t MicrophoneBoostIsAvailable(bool* available) override;
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t MicrophoneBoost(bool* enabled) const override;
  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool* enabled) const override;
  int32_t StereoRecordingIsAvailable(bool* available) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool* enabled) const override;
  int32_t SetRecordingChannel(const ChannelType channel) override;
  int32_t RecordingChannel(ChannelType* channel) const override;
  int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS) override;
  int32_t PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const override;
  int32_t PlayoutDelay(uint16_t* delayMS) const override;
  int32_t RecordingDelay(uint16_t* delayMS) const override;
  int32_t CPULoad(uint16_t* load) const override;
  int32_t StartRawOutputFileRecording(const char* pcmFileNameUTF8) override;
  int32_t StopRawOutputFileRecording() override;
  int32_t StartRawInputFileRecording(const char* pcmFileNameUTF8) override;
  int32_t StopRawInputFileRecording() override;
  int32_t SetRecordingSampleRate(const uint32_t samplesPerSec) override;
  int32_t RecordingSampleRate(uint32_t* samplesPerSec) const override;
  int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec) override;
  int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const override;
  int32_t ResetAudioDevice() override;
  int32_t SetLoudspeakerStatus(bool enable) override;
  int32_t GetLoudspeakerStatus(bool* enabled) const override;
  // The Core Audio device accepts a change only while recording is not initialised, because
  // InitRecording picks its capture path from this setting.
  int32_t EnableBuiltInAEC(bool enable) override;
  bool BuiltInAECIsEnabled() const override;

 private:
  AudioLayer PlatformAudioLayer() const;

  // References must be bound in the constructor's initialiser list and cannot be pointed at
  // another lock later.
  CriticalSectionWrapper& _critSect;
  CriticalSectionWrapper& _critSectEventCb;
  CriticalSectionWrapper& _critSectAudioCb;
  AudioDeviceObserver* _ptrCbAudioDeviceObserver;
  AudioDeviceUtility* _ptrAudioDeviceUtility;
  PlatformAudioDevice* _ptrAudioDevice;
  // Members are constructed in declaration order, so this buffer exists before _id has a value. It
  // is destroyed after the destructor body has run, so a device deleted in that body can still
  // reach it until then.
  AudioDeviceBuffer _audioDeviceBuffer;
  int32_t _id;
  AudioLayer _platformAudioLayer;
  // Unsigned, so a difference taken in uint32_t survives a wrap of the clock: 5 - 4294967290 gives
  // 11.
  uint32_t _lastProcessTime;
  int32_t _platformType;
  bool _initialized;
  // Mutable so that the const getters can record an error too.
  mutable ErrorCode _lastError;
  // Atomic so that references can be taken and dropped on different threads without a lock.
  Atomic32 _refCount;
};

}  // namespace dederi
