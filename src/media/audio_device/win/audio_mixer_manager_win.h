// AudioMixerManager: the Wave device's speaker and microphone volume, mute and boost through the
// multimedia mixer API. For every mixer it finds the speaker (or headphone) destination and the
// wave-in destination that carries the microphone, with their volume, mute and on/off controls;
// it opens the mixer of the chosen wave device and reads or writes those controls, and it can
// describe every mixer in the trace. Embedded in the Wave device, which holds its own lock
// around every call.
#pragma once

#include <platform/audio.h>

#include <cstdint>

#include "media/audio_device/audio_device.h"

namespace dederi {

class CriticalSectionWrapper;

class AudioMixerManager {
 public:
  static constexpr UINT MAX_NUMBER_MIXER_DEVICES = 40;
  static constexpr DWORD MAX_NUMBER_OF_LINE_CONTROLS = 20;
  static constexpr DWORD MAX_NUMBER_OF_MULTIPLE_ITEMS = 20;

  struct SpeakerLineInfo {
    DWORD dwLineID;
    bool speakerIsValid;
    DWORD dwVolumeControlID;
    bool volumeControlIsValid;
    DWORD dwMuteControlID;
    bool muteControlIsValid;
  };
  struct MicrophoneLineInfo {
    DWORD dwLineID;
    bool microphoneIsValid;
    DWORD dwVolumeControlID;
    bool volumeControlIsValid;
    DWORD dwMuteControlID;
    bool muteControlIsValid;
    DWORD dwOnOffControlID;
    bool onOffControlIsValid;
  };

  explicit AudioMixerManager(const int32_t id);
  ~AudioMixerManager();

  // Diagnostic description of every mixer; always 0.
  int32_t EnumerateAll();
  // Fill the line states; -1 with more than 40 mixers or when no line was found.
  int32_t EnumerateSpeakers();
  int32_t EnumerateMicrophones();
  // -1 when the device's mixer has no valid line, or (unlike the platform's mixer id 0
  // fallback) when the wave device, its mixer id or the mixer cannot be opened.
  int32_t OpenSpeaker(AudioDeviceModule::WindowsDeviceType device);
  int32_t OpenSpeaker(uint16_t index);
  int32_t OpenMicrophone(AudioDeviceModule::WindowsDeviceType device);
  int32_t OpenMicrophone(uint16_t index);
  int32_t Close();
  int32_t CloseSpeaker();
  int32_t CloseMicrophone();
  bool SpeakerIsInitialized() const;
  bool MicrophoneIsInitialized() const;

  int32_t SpeakerVolumeIsAvailable(bool& available);
  int32_t SetSpeakerVolume(uint32_t volume);
  int32_t SpeakerVolume(uint32_t& volume) const;
  int32_t MaxSpeakerVolume(uint32_t& maxVolume) const;
  int32_t MinSpeakerVolume(uint32_t& minVolume) const;
  int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const;
  int32_t SpeakerMuteIsAvailable(bool& available);
  int32_t SetSpeakerMute(bool enable);
  int32_t SpeakerMute(bool& enabled) const;
  int32_t MicrophoneMuteIsAvailable(bool& available);
  int32_t SetMicrophoneMute(bool enable);
  int32_t MicrophoneMute(bool& enabled) const;
  int32_t MicrophoneBoostIsAvailable(bool& available);
  int32_t SetMicrophoneBoost(bool enable);
  int32_t MicrophoneBoost(bool& enabled) const;
  int32_t MicrophoneVolumeIsAvailable(bool& available);
  // Volume writes are refused when no volume control was found.
  int32_t SetMicrophoneVolume(uint32_t volume);
  int32_t MicrophoneVolume(uint32_t& volume) const;
  int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const;
  int32_t MinMicrophoneVolume(uint32_t& minVolume) const;
  int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const;

  // The line states, for tests and diagnostics.
  const SpeakerLineInfo& SpeakerState(UINT mixerId) const { return _speakerState[mixerId]; }
  const MicrophoneLineInfo& MicrophoneState(UINT mixerId) const { return _microphoneState[mixerId]; }

 private:
  void ClearSpeakerState();
  void ClearSpeakerState(UINT idx);
  void ClearMicrophoneState();
  void ClearMicrophoneState(UINT idx);
  bool SpeakerIsValid(UINT idx) const;
  UINT ValidSpeakers() const;
  bool MicrophoneIsValid(UINT idx) const;
  UINT ValidMicrophones() const;

  void TraceStatusAndSupportFlags(DWORD fdwLine) const;
  void TraceTargetType(DWORD dwType) const;
  void TraceComponentType(DWORD dwComponentType) const;
  void TraceControlType(DWORD dwControlType) const;
  void TraceControlStatusAndSupportFlags(DWORD fdwControl) const;
  void TraceWaveInError(MMRESULT error) const;
  void TraceWaveOutError(MMRESULT error) const;
  // The platform's wide text as UTF-8 for traces; empty when it does not fit.
  const char* WideToUTF8(const WCHAR* src) const;

  bool GetLineInfo(UINT mixId, DWORD dwDestination, MIXERLINEW& line, bool trace) const;
  bool GetSourceLineInfo(UINT mixId, DWORD destId, DWORD srcId, MIXERLINEW& line, bool trace) const;
  bool GetAllLineControls(UINT mixId, const MIXERLINEW& line, MIXERCONTROLW* controlArray, bool trace) const;
  bool GetLineControl(UINT mixId, DWORD dwControlID, MIXERCONTROLW& control) const;
  bool GetControlDetails(UINT mixId, MIXERCONTROLW& controlArray, bool trace) const;
  bool GetUnsignedControlValue(UINT mixId, DWORD dwControlID, DWORD& dwValue) const;
  bool SetUnsignedControlValue(UINT mixId, DWORD dwControlID, DWORD dwValue) const;
  bool SetBooleanControlValue(UINT mixId, DWORD dwControlID, bool value) const;
  bool GetBooleanControlValue(UINT mixId, DWORD dwControlID, bool& value) const;
  bool GetSelectedMuxSource(UINT mixId, DWORD dwControlID, DWORD cMultipleItems, UINT& index) const;
  bool GetMixerCaps(UINT mixId, MIXERCAPSW& caps, bool trace) const;

  // Opens the wave device of the direction to learn its mixer; -1 when any step fails.
  int32_t OpenMixer(bool output, bool byIndex, AudioDeviceModule::WindowsDeviceType device, uint16_t index);

  CriticalSectionWrapper& _critSect;
  int32_t _id;
  HMIXER _outputMixerHandle;
  UINT _outputMixerID;
  HMIXER _inputMixerHandle;
  UINT _inputMixerID;
  SpeakerLineInfo _speakerState[MAX_NUMBER_MIXER_DEVICES];
  MicrophoneLineInfo _microphoneState[MAX_NUMBER_MIXER_DEVICES];
  mutable char _str[256];
};

}  // namespace dederi
