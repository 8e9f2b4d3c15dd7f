// The back end of the audio layer kDummyAudio: initialises and fails everything else.
#pragma once

#include "media/audio_device/audio_device_generic.h"

namespace dederi {

// Lets a module be created and initialised with no audio hardware: CreatePlatformSpecificObjects
// picks it for kDummyAudio, and the module then hands each -1 from here on to its caller. It keeps
// no state and starts no thread. The optional methods of PlatformAudioDevice are not overridden,
// so sample rate, loudspeaker, reset and built-in AEC calls end in the base defaults, which also
// write an ERROR trace.
class AudioDeviceDummy : public PlatformAudioDevice {
 public:
  explicit AudioDeviceDummy(int32_t /*id*/) {}
  // Leaves the reference unwritten; the module's ActiveAudioLayer sees the -1 and returns before
  // it reads its local.
  int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer&) const override { return -1; }
  // Has to differ from -1: the module's Init would otherwise leave _initialized false and never
  // count as set up.
  int32_t Init() override { return 0; }
  int32_t Terminate() override { return 0; }
  // True even before Init, as there is no state to track; the module goes by its own _initialized
  // flag.
  bool Initialized() const override { return true; }
  // A failed query, not an empty list: the caller of the module also gets -1, where 0 would mean
  // that no device is present.
  int16_t PlayoutDevices() override { return -1; }
  int16_t RecordingDevices() override { return -1; }
  int32_t PlayoutDeviceName(uint16_t, char*, char*) override { return -1; }
  int32_t RecordingDeviceName(uint16_t, char*, char*) override { return -1; }
  int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType) override { return -1; }
  int32_t SetPlayoutDevice(uint16_t) override { return -1; }
  int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType) override { return -1; }
  int32_t SetRecordingDevice(uint16_t) override { return -1; }
  // Fails instead of answering "not available": QUERY_BOOL copies the flag out only on success, so
  // the caller's bool keeps its old value.
  int32_t PlayoutIsAvailable(bool&) override { return -1; }
  int32_t InitPlayout() override { return -1; }
  // With false here the module's SetStereoPlayout and SetPlayoutBuffer pass their "already
  // initialised" test and fail at the back-end call instead.
  bool PlayoutIsInitialized() const override { return false; }
  int32_t RecordingIsAvailable(bool&) override { return -1; }
  int32_t InitRecording() override { return -1; }
  bool RecordingIsInitialized() const override { return false; }
  int32_t StartPlayout() override { return -1; }
  int32_t StopPlayout() override { return -1; }
  bool Playing() const override { return false; }
  int32_t StartRecording() override { return -1; }
  int32_t StopRecording() override { return -1; }
  bool Recording() const override { return false; }
  int32_t SetAGC(bool) override { return -1; }
  bool AGC() const override { return false; }
  int32_t SetWaveOutVolume(uint16_t, uint16_t) override { return -1; }
  int32_t WaveOutVolume(uint16_t&, uint16_t&) const override { return -1; }
  int32_t SpeakerIsAvailable(bool&) override { return -1; }
  int32_t InitSpeaker() override { return -1; }
  bool SpeakerIsInitialized() const override { return false; }
  int32_t MicrophoneIsAvailable(bool&) override { return -1; }
  int32_t InitMicrophone() override { return -1; }
  bool MicrophoneIsInitialized() const override { return false; }
  int32_t SpeakerVolumeIsAvailable(bool&) override { return -1; }
  int32_t SetSpeakerVolume(uint32_t) override { return -1; }
  int32_t SpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MaxSpeakerVolume(uint32_t&) const override { return -1; }
  int32_t MinSpeakerVolume(uint32_t&) const override { return -1; }
  int32_t SpeakerVolumeStepSize(uint16_t&) const override { return -1; }
  int32_t MicrophoneVolumeIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneVolume(uint32_t) override { return -1; }
  int32_t MicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MaxMicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MinMicrophoneVolume(uint32_t&) const override { return -1; }
  int32_t MicrophoneVolumeStepSize(uint16_t&) const override { return -1; }
  int32_t SpeakerMuteIsAvailable(bool&) override { return -1; }
  int32_t SetSpeakerMute(bool) override { return -1; }
  int32_t SpeakerMute(bool&) const override { return -1; }
  int32_t MicrophoneMuteIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneMute(bool) override { return -1; }
  int32_t MicrophoneMute(bool&) const override { return -1; }
  int32_t MicrophoneBoostIsAvailable(bool&) override { return -1; }
  int32_t SetMicrophoneBoost(bool) override { return -1; }
  int32_t MicrophoneBoost(bool&) const override { return -1; }
  int32_t StereoPlayoutIsAvailable(bool&) override { return -1; }
  int32_t SetStereoPlayout(bool) override { return -1; }
  int32_t StereoPlayout(bool&) const override { return -1; }
  int32_t StereoRecordingIsAvailable(bool&) override { return -1; }
  int32_t SetStereoRecording(bool) override { return -1; }
  // The module's SetRecordingChannel asks this first, so with the dummy it stops there and does
  // not reach the buffer.
  int32_t StereoRecording(bool&) const override { return -1; }
  int32_t SetPlayoutBuffer(const AudioDeviceModule::BufferType, uint16_t) override { return -1; }
  int32_t PlayoutBuffer(AudioDeviceModule::BufferType&, uint16_t&) const override { return -1; }
  int32_t PlayoutDelay(uint16_t&) const override { return -1; }
  int32_t RecordingDelay(uint16_t&) const override { return -1; }
  int32_t CPULoad(uint16_t&) const override { return -1; }
  // Process polls these four flags; as they stay false, the observer hears nothing from this back
  // end.
  bool PlayoutWarning() const override { return false; }
  bool PlayoutError() const override { return false; }
  bool RecordingWarning() const override { return false; }
  bool RecordingError() const override { return false; }
  void ClearPlayoutWarning() override {}
  void ClearPlayoutError() override {}
  void ClearRecordingWarning() override {}
  void ClearRecordingError() override {}
  // The pointer is dropped, so nothing here sets the buffer's rates or channels, delivers recorded
  // blocks or requests playout.
  void AttachAudioBuffer(AudioDeviceBuffer*) override {}
};

// The partner of AudioDeviceDummy: the module's Init needs a utility as well as a back end, so the
// dummy layer has to bring one.
class AudioDeviceUtilityDummy : public AudioDeviceUtility {
 public:
  explicit AudioDeviceUtilityDummy(int32_t /*id*/) {}
  int32_t Init() override { return 0; }
};

}  // namespace dederi
