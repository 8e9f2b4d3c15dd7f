// AudioDeviceWindowsCore: the platform audio device over Core Audio (endpoints and shared-mode,
// event-driven streams). Two media threads move the audio: "dederi_core_audio_render_thread" asks
// the AudioDeviceBuffer for 10 ms blocks and fills the render buffer, and
// "dederi_core_audio_capture_thread" gathers capture packets in a sync buffer and delivers 10 ms
// blocks with the play and record delays and a drift figure. Speaker volume is the render
// session's volume, microphone volume the capture endpoint's; two volume threads let the gain
// control follow and steer the microphone level. With the built-in echo canceller on, recording
// goes through the platform's voice-capture object instead of a capture stream.
//
// Locks: the main lock (re-entrant) guards every field; the media threads release it around the
// buffer's transport calls and while waiting, and check afterwards that their clients were not
// released. The volume lock serialises the calls on the two stored volume interfaces.
#pragma once

#include <platform/coreaudio.h>

#include <atomic>

#include "media/audio_device/audio_device_generic.h"

namespace dederi {

// Releases a held interface, if any, and clears the pointer.
template <class T>
void SafeRelease(T*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

class CriticalSectionWrapper;

class AudioDeviceWindowsCore : public PlatformAudioDevice {
 public:
  explicit AudioDeviceWindowsCore(const int32_t id);
  ~AudioDeviceWindowsCore() override;

  // True when every active endpoint can be opened through Core Audio.
  static bool CoreAudioIsSupported();

  int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) override;
  int32_t PlayoutIsAvailable(bool& available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool& available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;
  int32_t SetAGC(bool enable) override;
  bool AGC() const override;
  int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) override;
  int32_t WaveOutVolume(uint16_t& volumeLeft, uint16_t& volumeRight) const override;
  int32_t SpeakerIsAvailable(bool& available) override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t MicrophoneIsAvailable(bool& available) override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;
  int32_t SpeakerVolumeIsAvailable(bool& available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t& volume) const override;
  int32_t MaxSpeakerVolume(uint32_t& maxVolume) const override;
  int32_t MinSpeakerVolume(uint32_t& minVolume) const override;
  int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const override;
  int32_t MicrophoneVolumeIsAvailable(bool& available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t& volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const override;
  int32_t MinMicrophoneVolume(uint32_t& minVolume) const override;
  int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const override;
  int32_t SpeakerMuteIsAvailable(bool& available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool& enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool& available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool& enabled) const override;
  int32_t MicrophoneBoostIsAvailable(bool& available) override;
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t MicrophoneBoost(bool& enabled) const override;
  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool& enabled) const override;
  int32_t SetPlayoutBuffer(const AudioDeviceModule::BufferType type, uint16_t sizeMS) override;
  int32_t PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const override;
  int32_t PlayoutDelay(uint16_t& delayMS) const override;
  int32_t RecordingDelay(uint16_t& delayMS) const override;
  int32_t CPULoad(uint16_t& load) const override;
  int32_t EnableBuiltInAEC(bool enable) override;
  bool BuiltInAECIsEnabled() const override;
  bool PlayoutWarning() const override;
  bool PlayoutError() const override;
  bool RecordingWarning() const override;
  bool RecordingError() const override;
  void ClearPlayoutWarning() override;
  void ClearPlayoutError() override;
  void ClearRecordingWarning() override;
  void ClearRecordingError() override;
  void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) override;

  // Figures of the last stream initialisation, for diagnostics and tests.
  uint32_t PlaySampleRate() const { return _playSampleRate; }
  uint32_t PlayBlockSize() const { return _playBlockSize; }
  uint32_t DevicePlayBlockSize() const { return _devicePlayBlockSize; }
  uint32_t RecSampleRate() const { return _recSampleRate; }
  uint32_t RecChannels() const { return _recChannels; }
  uint32_t PlayChannels() const { return _playChannels; }
  float SampleDriftAt48kHz() const { return _sampleDriftAt48kHz; }

 private:
  int32_t Id() const { return _id; }
  int32_t _RefreshDeviceList(EDataFlow dir);
  int16_t _DeviceListCount(EDataFlow dir);
  int32_t _GetDefaultDeviceName(EDataFlow dir, ERole role, LPWSTR szBuffer, int bufferLen);
  int32_t _GetListDeviceName(EDataFlow dir, int index, LPWSTR szBuffer, int bufferLen);
  int32_t _GetDeviceName(IMMDevice* pDevice, LPWSTR pszBuffer, int bufferLen);
  int32_t _GetListDeviceID(EDataFlow dir, int index, LPWSTR szBuffer, int bufferLen);
  int32_t _GetDefaultDeviceID(EDataFlow dir, ERole role, LPWSTR szBuffer, int bufferLen);
  int32_t _GetDefaultDeviceIndex(EDataFlow dir, ERole role, int* index);
  int32_t _GetDeviceID(IMMDevice* pDevice, LPWSTR pszBuffer, int bufferLen);
  int32_t _GetDefaultDevice(EDataFlow dir, ERole role, IMMDevice** ppDevice);
  int32_t _GetListDevice(EDataFlow dir, int index, IMMDevice** ppDevice);
  int32_t _EnumerateEndpointDevicesAll(EDataFlow dataFlow) const;
  void _TraceCOMError(HRESULT hr) const;
  char* WideToUTF8(const WCHAR* src) const;
  template <bool Output>
  int32_t DeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]);
  // Shared format search of both directions; false when no candidate was accepted.
  bool ChooseFormat(IAudioClient* client, const uint16_t* channelsPrioList, WAVEFORMATEX* chosen,
                    WAVEFORMATEX** proposal);

  void UpdateDriftCompensation();
  int32_t InitRecordingDMO();
  int SetDMOProperties();
  int SetBoolProperty(IPropertyStore* ptrPS, REFPROPERTYKEY key, VARIANT_BOOL value);
  int SetVtI4Property(IPropertyStore* ptrPS, REFPROPERTYKEY key, LONG value);
  void RevertCaptureThreadPriority();

  static DWORD WINAPI WSAPICaptureThread(LPVOID context);
  DWORD DoCaptureThread();
  static DWORD WINAPI WSAPICaptureThreadPollDMO(LPVOID context);
  DWORD DoCaptureThreadPollDMO();
  static DWORD WINAPI WSAPIRenderThread(LPVOID context);
  DWORD DoRenderThread();
  static DWORD WINAPI GetCaptureVolumeThread(LPVOID context);
  DWORD DoGetCaptureVolumeThread();
  static DWORD WINAPI SetCaptureVolumeThread(LPVOID context);
  DWORD DoSetCaptureVolumeThread();
  DWORD InitCaptureThreadPriority();
  void NameCurrentThread(const char* name);

  bool _avrtUsable;
  HRESULT _comInit;
  AudioDeviceBuffer* _ptrAudioBuffer;
  CriticalSectionWrapper& _critSect;
  CriticalSectionWrapper& _volumeMutex;
  int32_t _id;

  IMMDeviceEnumerator* _ptrEnumerator;
  IMMDeviceCollection* _ptrRenderCollection;
  IMMDeviceCollection* _ptrCaptureCollection;
  IMMDevice* _ptrDeviceOut;
  IMMDevice* _ptrDeviceIn;
  IAudioClient* _ptrClientOut;
  IAudioClient* _ptrClientIn;
  IAudioRenderClient* _ptrRenderClient;
  IAudioCaptureClient* _ptrCaptureClient;
  IAudioEndpointVolume* _ptrCaptureVolume;
  ISimpleAudioVolume* _ptrRenderSimpleVolume;
  IMediaObject* _dmo;
  IMediaBuffer* _mediaBuffer;
  std::atomic<bool> _builtInAecEnabled;

  HANDLE _hRenderSamplesReadyEvent;
  HANDLE _hPlayThread;
  HANDLE _hRenderStartedEvent;
  HANDLE _hShutdownRenderEvent;
  HANDLE _hCaptureSamplesReadyEvent;
  HANDLE _hRecThread;
  HANDLE _hCaptureStartedEvent;
  HANDLE _hShutdownCaptureEvent;
  HANDLE _hGetCaptureVolumeThread;
  HANDLE _hSetCaptureVolumeThread;
  HANDLE _hSetCaptureVolumeEvent;
  HANDLE _hMmTask;

  uint32_t _playAudioFrameSize;
  uint32_t _playSampleRate;
  uint32_t _devicePlaySampleRate;
  uint32_t _playBlockSize;
  uint32_t _devicePlayBlockSize;
  uint32_t _playChannels;
  std::atomic<int32_t> _sndCardPlayDelay;  // written by the render thread and StopPlayout, read by capture
  UINT64 _writtenSamples;
  LONGLONG _playAcc;

  uint32_t _recAudioFrameSize;
  uint32_t _recSampleRate;
  uint32_t _recBlockSize;
  uint32_t _recChannels;
  std::atomic<uint32_t> _sndCardRecDelay;  // written by the capture thread and StopRecording

  float _sampleDriftAt48kHz;
  float _driftAccumulator;

  uint16_t _recChannelsPrioList[2];
  uint16_t _playChannelsPrioList[2];

  LARGE_INTEGER _perfCounterFreq;
  double _perfCounterFactor;
  std::atomic<float> _avgCPULoad;  // read without the lock by CPULoad

  std::atomic<bool> _initialized;
  std::atomic<bool> _recording;
  std::atomic<bool> _playing;
  std::atomic<bool> _recIsInitialized;
  std::atomic<bool> _playIsInitialized;
  std::atomic<bool> _speakerIsInitialized;
  std::atomic<bool> _microphoneIsInitialized;
  bool _usingInputDeviceIndex;
  bool _usingOutputDeviceIndex;
  AudioDeviceModule::WindowsDeviceType _inputDevice;
  AudioDeviceModule::WindowsDeviceType _outputDevice;
  uint16_t _inputDeviceIndex;
  uint16_t _outputDeviceIndex;
  std::atomic<bool> _AGC;

  std::atomic<uint16_t> _playWarning;
  std::atomic<uint16_t> _playError;
  std::atomic<uint16_t> _recWarning;
  std::atomic<uint16_t> _recError;

  AudioDeviceModule::BufferType _playBufType;
  uint16_t _playBufDelayFixed;
  uint16_t _newMicLevel;
  mutable char _str[512];
};

}  // namespace dederi
