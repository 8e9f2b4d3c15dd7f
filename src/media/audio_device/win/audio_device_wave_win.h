// AudioDeviceWindowsWave: the platform audio device over the Wave API. It always works at
// 48 kHz, 16-bit, in 10 ms blocks (480 frames), mono recording and stereo playout unless told
// otherwise, with rings of 200 headers per direction. One thread, "dederi_audio_module_thread",
// woken by a 2 ms periodic multimedia timer, starts the streams, keeps the output queue filled to
// an adaptive threshold, delivers filled input blocks with their delay and drift estimates,
// measures its CPU load, restarts a stalled timer and raises the warnings and errors that the
// module reports once a second. Volumes, mutes and boost go through the embedded mixer manager;
// two more threads let the gain control follow and steer the microphone level.
#pragma once

#include <platform/audio.h>
#include <platform/sync.h>

#include <atomic>

#include "media/audio_device/audio_device_generic.h"
#include "media/audio_device/win/audio_mixer_manager_win.h"

namespace dederi {

class CriticalSectionWrapper;
class EventWrapper;
class ThreadWrapper;

class AudioDeviceWindowsWave : public PlatformAudioDevice {
 public:
  enum {
    N_REC_SAMPLES_PER_SEC = 48000,
    N_PLAY_SAMPLES_PER_SEC = 48000,
    N_REC_CHANNELS = 1,
    N_PLAY_CHANNELS = 2,
    N_BUFFERS_IN = 200,
    N_BUFFERS_OUT = 200,
    REC_BUF_SIZE_IN_SAMPLES = N_REC_SAMPLES_PER_SEC / 100,
    PLAY_BUF_SIZE_IN_SAMPLES = N_PLAY_SAMPLES_PER_SEC / 100,
    TIMER_PERIOD_MS = 2,
    REC_CHECK_TIME_PERIOD_MS = 4,
    GET_MIC_VOLUME_INTERVAL_MS = 1000,
    REC_PUT_BACK_DELAY = 4,
  };

  explicit AudioDeviceWindowsWave(const int32_t id);
  ~AudioDeviceWindowsWave() override;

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
  bool PlayoutWarning() const override;
  bool PlayoutError() const override;
  bool RecordingWarning() const override;
  bool RecordingError() const override;
  void ClearPlayoutWarning() override;
  void ClearPlayoutError() override;
  void ClearRecordingWarning() override;
  void ClearRecordingError() override;
  void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) override;

  // How long the streaming thread lets pass before it looks at the playout queue again: 5 ms while
  // the queue fills up to its threshold, 10 once it holds about the threshold, 2 above it. Read on
  // that thread (from the playout callback), or while it is stopped.
  uint16_t PlayoutCheckIntervalMs() const { return _dTcheckPlayBufDelay; }
  // What the thread found at that look: the queue in ms, and the threshold and minimum it held it
  // against. Read as the interval.
  int32_t PlayoutQueueMsAtCheck() const { return _playQueueAtCheck; }
  int32_t PlayoutThresholdMsAtCheck() const { return _playThresholdAtCheck; }
  int32_t PlayoutMinimumMsAtCheck() const { return _playMinimumAtCheck; }

 private:
  void Lock();
  void UnLock();
  int32_t Id() const { return _id; }
  bool IsUsingOutputDeviceIndex() const { return _usingOutputDeviceIndex; }
  bool IsUsingInputDeviceIndex() const { return _usingInputDeviceIndex; }

  int32_t EnumeratePlayoutDevices();
  int32_t EnumerateRecordingDevices();
  void TraceSupportFlags(DWORD dwSupport) const;
  void TraceWaveInError(MMRESULT error) const;
  void TraceWaveOutError(MMRESULT error) const;
  int32_t PrepareStartRecording();
  int32_t PrepareStartPlayout();
  int32_t RecProc(LONGLONG& consumedTime);
  int PlayProc(LONGLONG& consumedTime);
  int32_t GetPlayoutBufferDelay(uint32_t& writtenSamples, uint32_t& playedSamples);
  int32_t GetRecordingBufferDelay(uint32_t& readSamples, uint32_t& recSamples);
  int32_t Write(int8_t* data, uint16_t nSamples);
  int32_t GetClockDrift(const uint32_t plSamp, const uint32_t rcSamp);
  int32_t MonitorRecording(const uint32_t time);
  int32_t RestartTimerIfNeeded(const uint32_t time);

  static bool ThreadFunc(void* context);
  bool ThreadProcess();
  static DWORD WINAPI GetCaptureVolumeThread(LPVOID context);
  DWORD DoGetCaptureVolumeThread();
  static DWORD WINAPI SetCaptureVolumeThread(LPVOID context);
  DWORD DoSetCaptureVolumeThread();

  AudioDeviceBuffer* _ptrAudioBuffer;
  CriticalSectionWrapper& _critSect;
  EventWrapper& _timeEvent;
  EventWrapper& _recStartEvent;
  EventWrapper& _playStartEvent;
  HANDLE _hGetCaptureVolumeThread;
  HANDLE _hShutdownGetVolumeEvent;
  HANDLE _hSetCaptureVolumeThread;
  HANDLE _hShutdownSetVolumeEvent;
  HANDLE _hSetCaptureVolumeEvent;
  ThreadWrapper* _ptrThread;
  uint32_t _threadID;
  int32_t _id;
  AudioMixerManager _mixerManager;
  bool _usingInputDeviceIndex;
  bool _usingOutputDeviceIndex;
  AudioDeviceModule::WindowsDeviceType _inputDevice;
  AudioDeviceModule::WindowsDeviceType _outputDevice;
  uint16_t _inputDeviceIndex;
  uint16_t _outputDeviceIndex;
  bool _inputDeviceIsSpecified;
  bool _outputDeviceIsSpecified;
  WAVEFORMATEX _waveFormatIn;
  WAVEFORMATEX _waveFormatOut;
  HWAVEIN _hWaveIn;
  HWAVEOUT _hWaveOut;
  WAVEHDR _waveHeaderIn[N_BUFFERS_IN];
  WAVEHDR _waveHeaderOut[N_BUFFERS_OUT];
  uint8_t _recChannels;
  uint8_t _playChannels;
  uint16_t _recBufCount;
  uint16_t _recDelayCount;
  uint16_t _recPutBackDelay;
  int8_t _recBuffer[N_BUFFERS_IN][4 * REC_BUF_SIZE_IN_SAMPLES];
  int8_t _playBuffer[N_BUFFERS_OUT][4 * PLAY_BUF_SIZE_IN_SAMPLES];
  AudioDeviceModule::BufferType _playBufType;

  std::atomic<bool> _initialized;
  std::atomic<bool> _recording;
  std::atomic<bool> _playing;
  std::atomic<bool> _recIsInitialized;
  std::atomic<bool> _playIsInitialized;
  std::atomic<bool> _startRec;
  std::atomic<bool> _startPlay;
  std::atomic<bool> _AGC;

  uint32_t _prevPlayTime;
  uint32_t _prevRecTime;
  uint32_t _prevTimerCheckTime;
  uint16_t _playBufCount;
  uint16_t _dTcheckPlayBufDelay;
  int32_t _playQueueAtCheck = 0;
  int32_t _playThresholdAtCheck = 0;
  int32_t _playMinimumAtCheck = 0;
  uint16_t _playBufDelay;
  uint16_t _playBufDelayFixed;
  uint16_t _minPlayBufDelay;
  uint16_t _MAX_minBuffer;
  int32_t _erZeroCounter;
  int32_t _intro;
  int32_t _waitCounter;
  uint32_t _writtenSamples;
  uint32_t _writtenSamplesOld;
  uint32_t _playedSamplesOld;
  uint16_t _sndCardPlayDelay;
  uint16_t _sndCardRecDelay;
  uint32_t _plSampOld;
  uint32_t _rcSampOld;
  uint32_t _read_samples;
  uint32_t _read_samples_old;
  uint32_t _rec_samples_old;
  // Clock-offset filter of the playout delay estimate.
  int32_t _dc_diff_mean;
  int32_t _dc_y_prev;
  int32_t _dc_penalty_counter;
  uint32_t _dc_prevtime;
  uint32_t _dc_prevplay;
  uint32_t _recordedBytes;
  uint32_t _prevRecByteCheckTime;
  LONGLONG _playAcc;
  std::atomic<float> _avgCPULoad;  // read without the lock by CPULoad
  int32_t _timerFaults;
  int32_t _timerRestartAttempts;
  uint16_t _no_of_msecleft_warnings;
  int32_t _useHeader;
  int32_t _playWarningCounter;
  int32_t _partialBlockCounter;
  int32_t _wrapCounter;
  uint32_t _writeErrors;
  std::atomic<uint16_t> _playWarning;
  std::atomic<uint16_t> _playError;
  std::atomic<uint16_t> _recWarning;
  std::atomic<uint16_t> _recError;
  uint32_t _newMicLevel;
  uint32_t _minMicVolume;
  uint32_t _maxMicVolume;
  bool _micVolumeRangeKnown;
  LARGE_INTEGER _perfFreq;
};

}  // namespace dederi
