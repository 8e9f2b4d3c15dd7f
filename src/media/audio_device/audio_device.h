// The audio device module: the voice engine's only door to the sound card. Made by
// AudioDeviceModuleImpl::Create (audio_device_impl.h); every operation returns 0 (or a count, a
// flag) on success and -1 on failure, and all but the first thirteen fail before Init.
#pragma once

#include <cstdint>

#include "media/audio_device/audio_device_defines.h"
#include "media/system/module.h"

namespace dederi {

// Controls for playing and recording sound: a caller picks a device for each direction, prepares
// it, starts and stops it, and adjusts levels, mute, channels and buffering. The class adds no
// data and its methods are pure virtual, so state and locking belong to the implementation. Values
// such as volumes and rates come back through pointers because the return value carries the
// status. No method here hands over samples; they pass through an AudioTransport, which
// AudioDeviceBuffer gives recorded blocks and asks for playout blocks.
class AudioDeviceModule : public Module {
 public:
  // LastError returns this by value, apart from the 0 or -1 status of the operations.
  enum ErrorCode { kAdmErrNone = 0, kAdmErrArgument = 1 };
  enum AudioLayer {
    kPlatformDefaultAudio = 0,
    kWindowsWaveAudio = 1,
    kWindowsCoreAudio = 2,
    kLinuxAlsaAudio = 3,
    kLinuxPulseAudio = 4,
    kDummyAudio = 5,
  };
  // Negative, so that no enumerator equals a uint16_t device index.
  enum WindowsDeviceType { kDefaultCommunicationDevice = -1, kDefaultDevice = -2 };
  enum BufferType { kFixedBufferSize = 0, kAdaptiveBufferSize = 1 };
  // AudioDeviceBuffer reads these as positions in an interleaved stereo block: left takes samples
  // 0, 2, 4, right takes 1, 3, 5, and both keeps the block whole.
  enum ChannelType { kChannelLeft = 0, kChannelRight = 1, kChannelBoth = 2 };

  // Reference counting of the object Create returns; the last Release deletes it.
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

  virtual int32_t ActiveAudioLayer(AudioLayer* audioLayer) const = 0;
  virtual ErrorCode LastError() const = 0;
  virtual int32_t RegisterEventObserver(AudioDeviceObserver* eventCallback) = 0;
  // AudioDeviceBuffer's method of this name keeps the bare pointer, so the transport must stay
  // alive for as long as it is registered there.
  virtual int32_t RegisterAudioCallback(AudioTransport* audioCallback) = 0;

  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  // Test for a negative result before using the count as an index bound: -1 converted to uint16_t
  // would become 65535.
  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  // `name` and `guid` are 128-byte UTF-8 buffers; `guid` may be null.
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  // The array bounds in these parameters are documentation only: C++ passes plain pointers, so a
  // shorter buffer compiles without complaint.
  virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
  // Overload resolution tells the two forms apart: an enumerator picks this one, while a plain
  // integer picks the index form. A literal -1 would therefore arrive as index 65535, not as
  // kDefaultCommunicationDevice.
  virtual int32_t SetPlayoutDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;

  // Status and answer are separate: 0 with `*available` false means the question succeeded and the
  // answer is no.
  virtual int32_t PlayoutIsAvailable(bool* available) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool* available) = 0;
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

  // Takes a 16-bit level for each side, whereas SetSpeakerVolume takes one 32-bit level for the
  // speaker.
  virtual int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) = 0;
  virtual int32_t WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const = 0;

  virtual int32_t SpeakerIsAvailable(bool* available) = 0;
  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t MicrophoneIsAvailable(bool* available) = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;

  virtual int32_t SpeakerVolumeIsAvailable(bool* available) = 0;
  // The interface fixes no scale, so ask MinSpeakerVolume, MaxSpeakerVolume and
  // SpeakerVolumeStepSize instead of assuming one.
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t* maxVolume) const = 0;
  virtual int32_t MinSpeakerVolume(uint32_t* minVolume) const = 0;
  virtual int32_t SpeakerVolumeStepSize(uint16_t* stepSize) const = 0;

  virtual int32_t MicrophoneVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const = 0;
  virtual int32_t MinMicrophoneVolume(uint32_t* minVolume) const = 0;
  virtual int32_t MicrophoneVolumeStepSize(uint16_t* stepSize) const = 0;

  virtual int32_t SpeakerMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool* enabled) const = 0;
  virtual int32_t MicrophoneMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool* enabled) const = 0;
  virtual int32_t MicrophoneBoostIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneBoost(bool enable) = 0;
  virtual int32_t MicrophoneBoost(bool* enabled) const = 0;

  virtual int32_t StereoPlayoutIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool* enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool* enabled) const = 0;
  // AudioDeviceBuffer refuses such a choice with -1 when its recording channel count is 1.
  virtual int32_t SetRecordingChannel(const ChannelType channel) = 0;
  virtual int32_t RecordingChannel(ChannelType* channel) const = 0;

  // Default arguments of virtual methods follow the static type of the pointer, so an override
  // should repeat `sizeMS = 0` or callers will get different sizes through different types.
  virtual int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS = 0) = 0;
  virtual int32_t PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const = 0;
  // Milliseconds in 16 bits, so at most 65535. AudioDeviceBuffer keeps a delay for each direction
  // and passes their sum to the transport.
  virtual int32_t PlayoutDelay(uint16_t* delayMS) const = 0;
  virtual int32_t RecordingDelay(uint16_t* delayMS) const = 0;
  virtual int32_t CPULoad(uint16_t* load) const = 0;

  // Raw 16-bit PCM of what is played (output) or recorded (input).
  virtual int32_t StartRawOutputFileRecording(const char* pcmFileNameUTF8) = 0;
  virtual int32_t StopRawOutputFileRecording() = 0;
  virtual int32_t StartRawInputFileRecording(const char* pcmFileNameUTF8) = 0;
  virtual int32_t StopRawInputFileRecording() = 0;

  virtual int32_t SetRecordingSampleRate(const uint32_t samplesPerSec) = 0;
  virtual int32_t RecordingSampleRate(uint32_t* samplesPerSec) const = 0;
  virtual int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec) = 0;
  virtual int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const = 0;

  virtual int32_t ResetAudioDevice() = 0;
  virtual int32_t SetLoudspeakerStatus(bool enable) = 0;
  virtual int32_t GetLoudspeakerStatus(bool* enabled) const = 0;

  // The platform's own echo canceller (Core Audio only); set while recording is not initialised.
  virtual int32_t EnableBuiltInAEC(bool enable) = 0;
  // Returns the bare flag, so unlike EnableBuiltInAEC it has no way to report a failure.
  virtual bool BuiltInAECIsEnabled() const = 0;
};

}  // namespace dederi
