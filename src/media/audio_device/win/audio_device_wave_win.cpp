/*
 * Drives 16-bit PCM playout and recording through the Windows waveOut and waveIn functions. Init
 * starts a timer-driven audio thread and two helper threads for the microphone level. InitPlayout
 * and InitRecording open the devices; StartPlayout and StartRecording raise a request that the
 * audio thread carries out and confirms with an event. From then on ThreadProcess tops up the
 * output queue towards an adaptive length and hands filled input blocks, with delay and drift
 * estimates, to the attached audio buffer. The streaming state is guarded by one critical section,
 * which is released while the audio buffer's callbacks run.
 */
#include "media/audio_device/win/audio_device_wave_win.h"

#include <platform/clock.h>
#include <platform/com.h>
#include <platform/text.h>
#include <platform/threads.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <type_traits>

#include "media/system/critical_section_wrapper.h"
#include "media/system/event_wrapper.h"
#include "media/system/thread_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

const char kRuler[] = "===============================================================";

// Shifting a 32-bit value by 32 or more is undefined in C++, so those exponents give 0, which is
// also what 2^32 becomes in 32-bit arithmetic. Pow2(15) is 32768 and Pow2(31) is 0x80000000.
constexpr uint32_t Pow2(int n) {
  return n >= 32 ? 0 : (1u << n);
}

// The header fields the back end writes on its own thread.
DWORD BytesRecorded(WAVEHDR& h) {
  // The acquire load keeps the later reads of the block's samples from being moved ahead of this
  // read. RecProc relies on that order: it looks at the count first and touches the data
  // afterwards.
  return std::atomic_ref<DWORD>(h.dwBytesRecorded).load(std::memory_order_acquire);
}
DWORD Flags(WAVEHDR& h) {
  return std::atomic_ref<DWORD>(h.dwFlags).load(std::memory_order_acquire);
}

// UTF-8 of a wide text into `out` (size bytes); false when it does not convert.
bool ToUtf8(const WCHAR* text, char* out, int size) {
  // The length of -1 makes the conversion run up to and including the terminating zero, so on
  // success `out` is a terminated string.
  return WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, nullptr, nullptr) != 0;
}

// A narrow format rendered and widened, for the "%S" trace lines.
template <typename... Args>
void TraceWide(TraceLevel level, TraceModule module, int32_t id, const char* format, Args... args) {
  // Text beyond 255 characters is cut by snprintf, and the copy loop keeps one slot free for the
  // terminator. Going through unsigned char stops a byte such as 0xE9 from being sign-extended to
  // 0xFFE9 when it is widened.
  char narrow[256];
  std::snprintf(narrow, sizeof narrow, format, args...);
  WCHAR wide[256];
  size_t i = 0;
  for (; narrow[i] && i + 1 < 256; ++i) wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(narrow[i]));
  wide[i] = 0;
  Trace::Add(level, module, id, "%S", wide);
}

}  // namespace

// Sets up state and creates the events, but opens no device and starts no thread; that is left to
// Init. The playout delay figures given here are placeholders, since InitPlayout writes its own
// starting values before a stream can run.
AudioDeviceWindowsWave::AudioDeviceWindowsWave(const int32_t id)
    : _ptrAudioBuffer(nullptr),
      _critSect(*CriticalSectionWrapper::CreateCriticalSection()),
      _timeEvent(*EventWrapper::Create()),
      _recStartEvent(*EventWrapper::Create()),
      _playStartEvent(*EventWrapper::Create()),
      _hGetCaptureVolumeThread(nullptr),
      _hShutdownGetVolumeEvent(nullptr),
      _hSetCaptureVolumeThread(nullptr),
      _hShutdownSetVolumeEvent(nullptr),
      _hSetCaptureVolumeEvent(nullptr),
      _ptrThread(nullptr),
      _threadID(0),
      _id(id),
      _mixerManager(id),
      _usingInputDeviceIndex(false),
      _usingOutputDeviceIndex(false),
      _inputDevice(AudioDeviceModule::kDefaultDevice),
      _outputDevice(AudioDeviceModule::kDefaultDevice),
      _inputDeviceIndex(0),
      _outputDeviceIndex(0),
      _inputDeviceIsSpecified(false),
      _outputDeviceIsSpecified(false),
      _waveFormatIn(),
      _waveFormatOut(),
      _hWaveIn(nullptr),
      _hWaveOut(nullptr),
      _waveHeaderIn(),
      _waveHeaderOut(),
      _recChannels(N_REC_CHANNELS),
      _playChannels(N_PLAY_CHANNELS),
      _recBufCount(0),
      _recDelayCount(0),
      _recPutBackDelay(0),
      _recBuffer(),
      _playBuffer(),
      _playBufType(AudioDeviceModule::kAdaptiveBufferSize),
      _initialized(false),
      _recording(false),
      _playing(false),
      _recIsInitialized(false),
      _playIsInitialized(false),
      _startRec(false),
      _startPlay(false),
      _AGC(false),
      _prevPlayTime(0),
      _prevRecTime(0),
      _prevTimerCheckTime(0),
      _playBufCount(0),
      _dTcheckPlayBufDelay(10),
      _playBufDelay(80),
      _playBufDelayFixed(80),
      _minPlayBufDelay(20),
      _MAX_minBuffer(65),
      _erZeroCounter(0),
      _intro(0),
      _waitCounter(0),
      _writtenSamples(0),
      _writtenSamplesOld(0),
      _playedSamplesOld(0),
      _sndCardPlayDelay(0),
      _sndCardRecDelay(0),
      _plSampOld(0),
      _rcSampOld(0),
      _read_samples(0),
      _read_samples_old(0),
      _rec_samples_old(0),
      _dc_diff_mean(0),
      _dc_y_prev(0),
      _dc_penalty_counter(20),
      _dc_prevtime(0),
      _dc_prevplay(0),
      _recordedBytes(0),
      _prevRecByteCheckTime(0),
      _playAcc(0),
      _avgCPULoad(0),
      _timerFaults(0),
      _timerRestartAttempts(0),
      _no_of_msecleft_warnings(0),
      _useHeader(0),
      _playWarningCounter(0),
      _partialBlockCounter(0),
      _wrapCounter(0),
      _writeErrors(0),
      _playWarning(0),
      _playError(0),
      _recWarning(0),
      _recError(0),
      _newMicLevel(0),
      _minMicVolume(0),
      _maxMicVolume(0),
      _micVolumeRangeKnown(false),
      _perfFreq() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id, "%s created",
             "dederi::AudioDeviceWindowsWave::AudioDeviceWindowsWave");
  // A frequency of 0 marks the performance counter as unusable. ThreadProcess tests for it before
  // dividing, so the CPU load then simply stays at 0.
  if (!QueryPerformanceFrequency(&_perfFreq)) _perfFreq.QuadPart = 0;
  // The three events are auto-reset and start unsignalled. A signal therefore releases one wait
  // and clears itself, and several requests to set the microphone volume that arrive before the
  // setter thread wakes collapse into one.
  _hShutdownGetVolumeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  _hShutdownSetVolumeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  _hSetCaptureVolumeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

// Terminate returns at once when Init never completed, so threads from a half-finished Init are
// ended by the blocks below instead. Unlike Terminate, which gives up after a time limit, these
// waits have no limit, because members would otherwise vanish under a running thread.
AudioDeviceWindowsWave::~AudioDeviceWindowsWave() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s destroyed",
             "dederi::AudioDeviceWindowsWave::~AudioDeviceWindowsWave");
  Terminate();
  // The object is never freed while one of its threads may still run its code: threads that a
  // failed Init or Terminate left behind are waited for until they end.
  if (_ptrThread != nullptr) {
    // The order matters: the thread is first told to end and then woken, so that it finds the
    // request as soon as it leaves its wait on _timeEvent instead of sitting out the timeout.
    _ptrThread->SetNotAlive();
    _timeEvent.Set();
    while (!_ptrThread->Stop()) Sleep(10);
    delete _ptrThread;
    _ptrThread = nullptr;
  }
  if (_hGetCaptureVolumeThread != nullptr) {
    SetEvent(_hShutdownGetVolumeEvent);
    WaitForSingleObject(_hGetCaptureVolumeThread, INFINITE);
    CloseHandle(_hGetCaptureVolumeThread);
  }
  if (_hSetCaptureVolumeThread != nullptr) {
    SetEvent(_hShutdownSetVolumeEvent);
    WaitForSingleObject(_hSetCaptureVolumeThread, INFINITE);
    CloseHandle(_hSetCaptureVolumeThread);
  }
  _timeEvent.StopTimer();
  // These members are references bound to objects made by the Create functions, so they need an
  // explicit delete. It has to come after the threads have ended, because the threads wait on the
  // events and enter the critical section.
  delete &_recStartEvent;
  delete &_playStartEvent;
  delete &_timeEvent;
  delete &_critSect;
  if (_hShutdownGetVolumeEvent) CloseHandle(_hShutdownGetVolumeEvent);
  if (_hShutdownSetVolumeEvent) CloseHandle(_hShutdownSetVolumeEvent);
  if (_hSetCaptureVolumeEvent) CloseHandle(_hSetCaptureVolumeEvent);
}

void AudioDeviceWindowsWave::Lock() {
  _critSect.Enter();
}

void AudioDeviceWindowsWave::UnLock() {
  _critSect.Leave();
}

void AudioDeviceWindowsWave::AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) {
  CriticalSectionScoped lock(_critSect);
  _ptrAudioBuffer = audioBuffer;
  // The buffer is told the fixed rates and channel counts straight away, so the pointer must not
  // be null. The streaming code uses the pointer without a check, which means a buffer has to be
  // attached before playout or recording starts.
  _ptrAudioBuffer->SetRecordingSampleRate(N_REC_SAMPLES_PER_SEC);
  _ptrAudioBuffer->SetPlayoutSampleRate(N_PLAY_SAMPLES_PER_SEC);
  _ptrAudioBuffer->SetRecordingChannels(N_REC_CHANNELS);
  _ptrAudioBuffer->SetPlayoutChannels(N_PLAY_CHANNELS);
}

int32_t AudioDeviceWindowsWave::ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const {
  audioLayer = AudioDeviceModule::kWindowsWaveAudio;
  return 0;
}

// Brings the module up in the order mixer, audio thread, timer, volume threads, and sets
// _initialized only once that whole chain has succeeded. A repeated call on an initialized object
// returns 0 and changes nothing.
int32_t AudioDeviceWindowsWave::Init() {
  CriticalSectionScoped lock(_critSect);
  if (_initialized) return 0;
  // The time marks start at the present moment, so the first intervals measured against them are
  // short. Left at 0 they would look like an enormous gap and could set off the recording monitor.
  const uint32_t nowTime = timeGetTime();
  _recordedBytes = 0;
  _prevRecByteCheckTime = nowTime;
  _prevRecTime = nowTime;
  _prevPlayTime = nowTime;
  _prevTimerCheckTime = nowTime;
  _playWarning = 0;
  _playError = 0;
  _recWarning = 0;
  _recError = 0;
  _mixerManager.EnumerateAll();

  // A thread that an earlier attempt left running is reused rather than doubled. The thread may
  // start before the timer exists: ThreadProcess then finds its wait timing out and returns to
  // wait again.
  if (_ptrThread == nullptr) {
    _ptrThread = ThreadWrapper::CreateThread(ThreadFunc, this, kRealtimePriority, "dederi_audio_module_thread");
    if (_ptrThread == nullptr) {
      Trace::Add(kTraceCritical, kTraceAudioDevice, _id, "failed to create the audio thread");
      return -1;
    }
    unsigned int threadID = 0;
    if (!_ptrThread->Start(threadID)) {
      Trace::Add(kTraceCritical, kTraceAudioDevice, _id, "failed to start the audio thread");
      delete _ptrThread;
      _ptrThread = nullptr;
      return -1;
    }
    _threadID = threadID;
  }

  // This periodic event is the heartbeat of the audio thread. Without it ThreadProcess would leave
  // its wait by timeout and do no streaming work, so a failure here fails Init as a whole.
  if (!_timeEvent.StartTimer(true, TIMER_PERIOD_MS)) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, _id, "failed to start the timer event");
    if (_ptrThread->Stop()) {
      delete _ptrThread;
      _ptrThread = nullptr;
    } else {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "unable to stop the activated thread");
    }
    return -1;
  }
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "periodic timer (dT=%d) is now active", TIMER_PERIOD_MS);

  _hGetCaptureVolumeThread = CreateThread(nullptr, 0, GetCaptureVolumeThread, this, 0, nullptr);
  if (_hGetCaptureVolumeThread == nullptr) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "  failed to create the volume getter thread");
    return -1;
  }
  SetThreadPriority(_hGetCaptureVolumeThread, THREAD_PRIORITY_NORMAL);
  _hSetCaptureVolumeThread = CreateThread(nullptr, 0, SetCaptureVolumeThread, this, 0, nullptr);
  if (_hSetCaptureVolumeThread == nullptr) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "  failed to create the volume setter thread");
    return -1;
  }
  SetThreadPriority(_hSetCaptureVolumeThread, THREAD_PRIORITY_NORMAL);
  _initialized = true;
  return 0;
}

// Shuts down in stages: mixer, audio thread, getter thread, setter thread, timer. When a stage
// fails it returns -1 and leaves _initialized true, so the call can be repeated; a later call
// finds _ptrThread null if the audio thread has already gone and continues with the volume
// threads.
int32_t AudioDeviceWindowsWave::Terminate() {
  if (!_initialized) return 0;
  _critSect.Enter();
  _mixerManager.Close();
  if (_ptrThread) {
    // The lock must be given up before Stop, because the audio thread takes the same lock in
    // ThreadProcess. Waiting for it with the lock held could leave both sides blocked.
    ThreadWrapper* tmpThread = _ptrThread;
    _ptrThread = nullptr;
    _critSect.Leave();
    tmpThread->SetNotAlive();
    _timeEvent.Set();
    if (tmpThread->Stop()) {
      delete tmpThread;
    } else {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "failed to close down the audio thread");
      // Kept: the thread may still run our code, so neither it nor this object may go.
      _ptrThread = tmpThread;
      return -1;
    }
  } else {
    _critSect.Leave();
  }

  _critSect.Enter();
  SetEvent(_hShutdownGetVolumeEvent);
  _critSect.Leave();
  // The getter may be inside a mixer call or waiting for the lock when the event is set, so it
  // gets up to two seconds to finish. The lock is not held during this wait for the same reason as
  // with the audio thread.
  if (WaitForSingleObject(_hGetCaptureVolumeThread, 2000) != WAIT_OBJECT_0) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "  failed to close down volume getter thread");
    // The thread still runs and reads this object, so its handle is kept for a later Terminate.
    return -1;
  }
  _critSect.Enter();
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "  volume getter thread is now closed");
  SetEvent(_hShutdownSetVolumeEvent);
  _critSect.Leave();
  if (WaitForSingleObject(_hSetCaptureVolumeThread, 2000) != WAIT_OBJECT_0) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "  failed to close down volume setter thread");
    return -1;
  }
  _critSect.Enter();
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "  volume setter thread is now closed");
  // Handles are closed and cleared only after both threads have been seen to end. The null values
  // also tell the destructor that there is nothing left to wait for.
  CloseHandle(_hGetCaptureVolumeThread);
  _hGetCaptureVolumeThread = nullptr;
  CloseHandle(_hSetCaptureVolumeThread);
  _hSetCaptureVolumeThread = nullptr;
  _critSect.Leave();
  _timeEvent.StopTimer();
  _initialized = false;
  // The device choice does not survive a shutdown. After the next Init, SetPlayoutDevice and
  // SetRecordingDevice must be called again, or InitPlayout and InitRecording return -1.
  _outputDeviceIsSpecified = false;
  _inputDeviceIsSpecified = false;
  return 0;
}

bool AudioDeviceWindowsWave::Initialized() const {
  return _initialized;
}

DWORD WINAPI AudioDeviceWindowsWave::GetCaptureVolumeThread(LPVOID context) {
  return static_cast<AudioDeviceWindowsWave*>(context)->DoGetCaptureVolumeThread();
}

DWORD WINAPI AudioDeviceWindowsWave::SetCaptureVolumeThread(LPVOID context) {
  return static_cast<AudioDeviceWindowsWave*>(context)->DoSetCaptureVolumeThread();
}

// Polls the microphone level for the gain control. The wait on the shutdown event doubles as the
// poll timer: a timeout means it is time for the next reading, and a signal ends the thread
// without finishing an interval.
DWORD AudioDeviceWindowsWave::DoGetCaptureVolumeThread() {
  HANDLE waitObject = _hShutdownGetVolumeEvent;
  for (;;) {
    const DWORD waitResult = WaitForSingleObject(waitObject, GET_MIC_VOLUME_INTERVAL_MS);
    switch (waitResult) {
      case WAIT_OBJECT_0:
        return 0;
      case WAIT_TIMEOUT:
        break;
      default:
        Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "  unknown wait termination on get volume thread");
        return static_cast<DWORD>(-1);
    }
    if (AGC()) {
      // The mixer is read without the lock, which is taken just to pass the value on. The audio
      // thread is thus not held up by the mixer call, and the buffer pointer is checked under the
      // same lock that AttachAudioBuffer uses.
      uint32_t currentMicLevel = 0;
      if (MicrophoneVolume(currentMicLevel) == 0) {
        CriticalSectionScoped lock(_critSect);
        if (_ptrAudioBuffer) _ptrAudioBuffer->SetCurrentMicLevel(currentMicLevel);
      }
    }
  }
}

// Applies the microphone levels that RecProc asks for. Doing so on a thread of its own keeps the
// mixer call out of the time-critical audio thread, which merely stores the level and sets an
// event.
DWORD AudioDeviceWindowsWave::DoSetCaptureVolumeThread() {
  // The shutdown event comes first because WaitForMultipleObjects reports the lowest signalled
  // index. If shutdown and a volume request are both pending, the thread ends instead of making
  // one more change.
  HANDLE waitArray[2] = {_hShutdownSetVolumeEvent, _hSetCaptureVolumeEvent};
  for (;;) {
    const DWORD waitResult = WaitForMultipleObjects(2, waitArray, FALSE, INFINITE);
    switch (waitResult) {
      case WAIT_OBJECT_0:
        return 0;
      case WAIT_OBJECT_0 + 1:
        break;
      default:
        Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "  unknown wait termination on set volume thread");
        return static_cast<DWORD>(-1);
    }
    Lock();
    // The level is copied under the lock and applied outside it. If several levels were stored
    // since the last pass, this picks up the latest and the earlier ones are skipped.
    const uint32_t newMicLevel = _newMicLevel;
    UnLock();
    if (SetMicrophoneVolume(newMicLevel) == -1) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "  the required modification of the microphone volume failed");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Speaker, microphone and their controls (through the mixer manager).

int32_t AudioDeviceWindowsWave::SpeakerIsAvailable(bool& available) {
  // The question is answered by really opening the speaker mixer, so the result is false while
  // playout runs or before a device has been chosen. The return value is 0 either way; the answer
  // is in `available`, and after a positive answer the mixer is left closed.
  if (InitSpeaker() == -1) {
    available = false;
    return 0;
  }
  available = true;
  _mixerManager.CloseSpeaker();
  return 0;
}

int32_t AudioDeviceWindowsWave::InitSpeaker() {
  // Opens the mixer line that belongs to the chosen output device, by index or by device type. It
  // refuses during playout, so the line cannot be exchanged under a running stream. InitPlayout
  // calls this with the lock already held and therefore needs a critical section that the same
  // thread may enter twice.
  CriticalSectionScoped lock(_critSect);
  if (_playing || !_outputDeviceIsSpecified) return -1;
  if (_mixerManager.EnumerateSpeakers() == -1) return -1;
  if (IsUsingOutputDeviceIndex()) return _mixerManager.OpenSpeaker(_outputDeviceIndex) == -1 ? -1 : 0;
  return _mixerManager.OpenSpeaker(_outputDevice) == -1 ? -1 : 0;
}

int32_t AudioDeviceWindowsWave::MicrophoneIsAvailable(bool& available) {
  if (InitMicrophone() == -1) {
    available = false;
    return 0;
  }
  available = true;
  _mixerManager.CloseMicrophone();
  return 0;
}

int32_t AudioDeviceWindowsWave::InitMicrophone() {
  // Counterpart of InitSpeaker for the input side, with the same refusals: no change while
  // recording and none before a device is chosen.
  CriticalSectionScoped lock(_critSect);
  if (_recording || !_inputDeviceIsSpecified) return -1;
  if (_mixerManager.EnumerateMicrophones() == -1) return -1;
  const int32_t res = IsUsingInputDeviceIndex() ? _mixerManager.OpenMicrophone(_inputDeviceIndex)
                                                : _mixerManager.OpenMicrophone(_inputDevice);
  if (res == -1) return -1;
  uint32_t maxVol = 0, minVol = 0;
  // The volume range is read once here and kept, so MaxMicrophoneVolume and MinMicrophoneVolume
  // can answer without asking the mixer again. The flag becomes true only if both limits were
  // read; otherwise those two methods return -1.
  _micVolumeRangeKnown =
      _mixerManager.MaxMicrophoneVolume(maxVol) == 0 && _mixerManager.MinMicrophoneVolume(minVol) == 0;
  _maxMicVolume = maxVol;
  _minMicVolume = minVol;
  return 0;
}

bool AudioDeviceWindowsWave::SpeakerIsInitialized() const {
  return _mixerManager.SpeakerIsInitialized();
}

bool AudioDeviceWindowsWave::MicrophoneIsInitialized() const {
  return _mixerManager.MicrophoneIsInitialized();
}

// Availability: open the mixer of the direction for the question and close it again.
#define AVAILABLE_THROUGH(init, query, close) \
  do {                                        \
    if (init() == -1) {                       \
      available = false;                      \
      return 0;                               \
    }                                         \
    bool isAvailable = false;                 \
    if (_mixerManager.query(isAvailable) == -1) isAvailable = false; \
    available = isAvailable;                  \
    _mixerManager.close();                    \
    return 0;                                 \
  } while (0)

// As with the other availability questions below, a control is reported as missing while its
// direction is streaming, because the Init call refuses then. Failure of the query also counts as
// missing, and the return value stays 0.
int32_t AudioDeviceWindowsWave::SpeakerVolumeIsAvailable(bool& available) {
  AVAILABLE_THROUGH(InitSpeaker, SpeakerVolumeIsAvailable, CloseSpeaker);
}

int32_t AudioDeviceWindowsWave::SpeakerMuteIsAvailable(bool& available) {
  AVAILABLE_THROUGH(InitSpeaker, SpeakerMuteIsAvailable, CloseSpeaker);
}

int32_t AudioDeviceWindowsWave::MicrophoneVolumeIsAvailable(bool& available) {
  AVAILABLE_THROUGH(InitMicrophone, MicrophoneVolumeIsAvailable, CloseMicrophone);
}

int32_t AudioDeviceWindowsWave::MicrophoneMuteIsAvailable(bool& available) {
  AVAILABLE_THROUGH(InitMicrophone, MicrophoneMuteIsAvailable, CloseMicrophone);
}

int32_t AudioDeviceWindowsWave::MicrophoneBoostIsAvailable(bool& available) {
  AVAILABLE_THROUGH(InitMicrophone, MicrophoneBoostIsAvailable, CloseMicrophone);
}

int32_t AudioDeviceWindowsWave::SetSpeakerVolume(uint32_t volume) {
  return _mixerManager.SetSpeakerVolume(volume);
}

// The level is read into a local first, so the caller's variable keeps its old value when the
// mixer fails. The other getters in this group follow the same rule.
int32_t AudioDeviceWindowsWave::SpeakerVolume(uint32_t& volume) const {
  uint32_t level = 0;
  if (_mixerManager.SpeakerVolume(level) == -1) return -1;
  volume = level;
  return 0;
}

int32_t AudioDeviceWindowsWave::MaxSpeakerVolume(uint32_t& maxVolume) const {
  uint32_t v = 0;
  if (_mixerManager.MaxSpeakerVolume(v) == -1) return -1;
  maxVolume = v;
  return 0;
}

int32_t AudioDeviceWindowsWave::MinSpeakerVolume(uint32_t& minVolume) const {
  uint32_t v = 0;
  if (_mixerManager.MinSpeakerVolume(v) == -1) return -1;
  minVolume = v;
  return 0;
}

int32_t AudioDeviceWindowsWave::SpeakerVolumeStepSize(uint16_t& stepSize) const {
  uint16_t delta = 0;
  if (_mixerManager.SpeakerVolumeStepSize(delta) == -1) return -1;
  stepSize = delta;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetMicrophoneVolume(uint32_t volume) {
  return _mixerManager.SetMicrophoneVolume(volume);
}

int32_t AudioDeviceWindowsWave::MicrophoneVolume(uint32_t& volume) const {
  uint32_t level = 0;
  if (_mixerManager.MicrophoneVolume(level) == -1) return -1;
  volume = level;
  return 0;
}

int32_t AudioDeviceWindowsWave::MaxMicrophoneVolume(uint32_t& maxVolume) const {
  // Answers from the range stored by InitMicrophone, and only while the microphone mixer is open,
  // so a range from a line that has since been closed is not handed out.
  if (!_mixerManager.MicrophoneIsInitialized() || !_micVolumeRangeKnown) return -1;
  maxVolume = _maxMicVolume;
  return 0;
}

int32_t AudioDeviceWindowsWave::MinMicrophoneVolume(uint32_t& minVolume) const {
  if (!_mixerManager.MicrophoneIsInitialized() || !_micVolumeRangeKnown) return -1;
  minVolume = _minMicVolume;
  return 0;
}

int32_t AudioDeviceWindowsWave::MicrophoneVolumeStepSize(uint16_t& stepSize) const {
  uint16_t delta = 0;
  if (_mixerManager.MicrophoneVolumeStepSize(delta) == -1) return -1;
  stepSize = delta;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetSpeakerMute(bool enable) {
  return _mixerManager.SetSpeakerMute(enable);
}

int32_t AudioDeviceWindowsWave::SpeakerMute(bool& enabled) const {
  bool muted = false;
  if (_mixerManager.SpeakerMute(muted) == -1) return -1;
  enabled = muted;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetMicrophoneMute(bool enable) {
  return _mixerManager.SetMicrophoneMute(enable);
}

int32_t AudioDeviceWindowsWave::MicrophoneMute(bool& enabled) const {
  bool muted = false;
  if (_mixerManager.MicrophoneMute(muted) == -1) return -1;
  enabled = muted;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetMicrophoneBoost(bool enable) {
  return _mixerManager.SetMicrophoneBoost(enable);
}

int32_t AudioDeviceWindowsWave::MicrophoneBoost(bool& enabled) const {
  bool onOff = false;
  if (_mixerManager.MicrophoneBoost(onOff) == -1) return -1;
  enabled = onOff;
  return 0;
}

int32_t AudioDeviceWindowsWave::StereoRecordingIsAvailable(bool& available) {
  available = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetStereoRecording(bool enable) {
  // The channel count goes into the wave format when InitRecording opens the device, while RecProc
  // and MonitorRecording compute byte sizes from it on each pass. Choose it before InitRecording,
  // so that the open format and those sizes agree.
  _recChannels = enable ? 2 : 1;
  return 0;
}

int32_t AudioDeviceWindowsWave::StereoRecording(bool& enabled) const {
  enabled = _recChannels == 2;
  return 0;
}

int32_t AudioDeviceWindowsWave::StereoPlayoutIsAvailable(bool& available) {
  available = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetStereoPlayout(bool enable) {
  // To be set before InitPlayout, which fixes the device format and the header lengths from this
  // count. Write uses the same count to work out how many bytes to copy.
  _playChannels = enable ? 2 : 1;
  return 0;
}

int32_t AudioDeviceWindowsWave::StereoPlayout(bool& enabled) const {
  enabled = _playChannels == 2;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetAGC(bool enable) {
  // This switch governs both directions of the gain control: the getter thread reports levels only
  // while it is on, and RecProc asks for new levels only while it is on.
  _AGC = enable;
  return 0;
}

bool AudioDeviceWindowsWave::AGC() const {
  return _AGC;
}

// ---------------------------------------------------------------------------------------------
// Wave-out volume.

int32_t AudioDeviceWindowsWave::SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) {
  CriticalSectionScoped lock(_critSect);
  WAVEOUTCAPSW caps;
  MMRESULT res;
  if (_hWaveOut == nullptr) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "no open playout device exists => using default");
  }
  res = waveOutGetDevCapsW(_hWaveOut ? reinterpret_cast<UINT_PTR>(_hWaveOut) : 0, &caps, sizeof(WAVEOUTCAPSW));
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveOutGetDevCaps() failed (err=%d)", res);
    TraceWaveOutError(res);
  }
  if (!(caps.dwSupport & WAVECAPS_VOLUME)) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "device does not support volume control using the Wave API");
    return -1;
  }
  if (!(caps.dwSupport & WAVECAPS_LRVOLUME)) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "device does not support volume control on both channels");
  }
  // The wave API takes both channels in one value, left in the low word and right in the high
  // word. Left 0x8000 with right 0x4000 gives 0x40008000.
  const DWORD dwVolume = static_cast<DWORD>(volumeLeft) | (static_cast<DWORD>(volumeRight) << 16);
  res = waveOutSetVolume(_hWaveOut, dwVolume);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "waveOutSetVolume() failed (err=%d)", res);
    TraceWaveOutError(res);
    return -1;
  }
  return 0;
}

int32_t AudioDeviceWindowsWave::WaveOutVolume(uint16_t& volumeLeft, uint16_t& volumeRight) const {
  CriticalSectionScoped lock(_critSect);
  WAVEOUTCAPSW caps;
  MMRESULT res;
  if (_hWaveOut == nullptr) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "no open playout device exists => using default");
  }
  res = waveOutGetDevCapsW(_hWaveOut ? reinterpret_cast<UINT_PTR>(_hWaveOut) : 0, &caps, sizeof(WAVEOUTCAPSW));
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveOutGetDevCaps() failed (err=%d)", res);
    TraceWaveOutError(res);
  }
  if (!(caps.dwSupport & WAVECAPS_VOLUME)) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "device does not support volume control using the Wave API");
    return -1;
  }
  if (!(caps.dwSupport & WAVECAPS_LRVOLUME)) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "device does not support volume control on both channels");
  }
  DWORD dwVolume = 0;
  res = waveOutGetVolume(_hWaveOut, &dwVolume);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "waveOutGetVolume() failed (err=%d)", res);
    TraceWaveOutError(res);
    return -1;
  }
  // Undoes the packing used by SetWaveOutVolume: 0x40008000 yields 0x8000 for the left channel and
  // 0x4000 for the right.
  volumeLeft = static_cast<uint16_t>(dwVolume & 0xFFFF);
  volumeRight = static_cast<uint16_t>(dwVolume >> 16);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Devices.

int16_t AudioDeviceWindowsWave::PlayoutDevices() {
  return static_cast<int16_t>(waveOutGetNumDevs());
}

int16_t AudioDeviceWindowsWave::RecordingDevices() {
  return static_cast<int16_t>(waveInGetNumDevs());
}

int32_t AudioDeviceWindowsWave::SetPlayoutDevice(uint16_t index) {
  // The device cannot be changed between InitPlayout and StopPlayout, because the open handle
  // belongs to the old choice. The index must be below the current device count, and a rejected
  // index leaves the earlier choice in force.
  if (_playIsInitialized) return -1;
  const UINT nDevices = waveOutGetNumDevs();
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "number of availiable waveform-audio output devices is %u",
             nDevices);
  if (index >= nDevices) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "device index is out of range [0,%u]", nDevices - 1);
    return -1;
  }
  _usingOutputDeviceIndex = true;
  _outputDeviceIndex = index;
  _outputDeviceIsSpecified = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) {
  if (_playIsInitialized) return -1;
  // Choosing by type switches off the index, so the latest of the two kinds of SetPlayoutDevice
  // call decides what InitPlayout opens.
  _usingOutputDeviceIndex = false;
  _outputDevice = device;
  _outputDeviceIsSpecified = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetRecordingDevice(uint16_t index) {
  if (_recIsInitialized) return -1;
  const UINT nDevices = waveInGetNumDevs();
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "number of availiable waveform-audio input devices is %u", nDevices);
  if (index >= nDevices) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "device index is out of range [0,%u]", nDevices - 1);
    return -1;
  }
  _usingInputDeviceIndex = true;
  _inputDeviceIndex = index;
  _inputDeviceIsSpecified = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) {
  if (_recIsInitialized) return -1;
  _usingInputDeviceIndex = false;
  _inputDevice = device;
  _inputDeviceIsSpecified = true;
  return 0;
}

namespace {

// The device name and, when asked, its function instance id (or the name) in UTF-8.
template <bool Output>
int32_t DeviceName(int32_t id, uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) {
  // The value 0xFFFF, which is -1 as a 16-bit number, is accepted as a request for the first
  // device. With no device present the range test that follows still rejects it.
  if (index == 0xFFFF) index = 0;
  const UINT nDevices = Output ? waveOutGetNumDevs() : waveInGetNumDevs();
  if (index >= nDevices || name == nullptr) return -1;
  // Both outputs are cleared before the device is asked, so a caller that ignores the return value
  // finds empty strings after a failed query and not leftovers.
  std::memset(name, 0, kAdmMaxDeviceNameSize);
  if (guid != nullptr) std::memset(guid, 0, kAdmMaxGuidSize);
  WCHAR productName[MAXPNAMELEN];
  MMRESULT res;
  if constexpr (Output) {
    WAVEOUTCAPSW caps;
    res = waveOutGetDevCapsW(index, &caps, sizeof(WAVEOUTCAPSW));
    std::memcpy(productName, caps.szPname, sizeof productName);
  } else {
    WAVEINCAPSW caps;
    res = waveInGetDevCapsW(index, &caps, sizeof(WAVEINCAPSW));
    std::memcpy(productName, caps.szPname, sizeof productName);
  }
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id,
               Output ? "waveOutGetDevCapsW() failed (err=%d)" : "waveInGetDevCapsW() failed (err=%d)", res);
    return -1;
  }
  if (!ToUtf8(productName, name, kAdmMaxDeviceNameSize)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id, "WideCharToMultiByte(CP_UTF8) failed with error code %d - 1",
               GetLastError());
  }
  if (guid == nullptr) return 0;
  // The message functions accept a device index in the place of a handle, hence the casts. This
  // allows the id to be fetched without opening the device.
  auto message = [&](UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
    if constexpr (Output) {
      return waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(index)), msg, p1, p2);
    } else {
      return waveInMessage(reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(index)), msg, p1, p2);
    }
  };
  size_t cbEndpointId = 0;
  DWORD size = 0;
  // Fetching the id takes two steps: first its size in bytes, then the text into a block of that
  // size. If either step fails, the product name is stored in `guid` instead, so the caller still
  // gets something to identify the device by and the result is 0.
  res = message(DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&size), 0);
  cbEndpointId = size;
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, id,
               Output ? "waveOutMessage(DRV_QUERYFUNCTIONINSTANCEIDSIZE) failed (err=%d)"
                      : "waveInMessage(DRV_QUERYFUNCTIONINSTANCEIDSIZE) failed (err=%d)",
               res);
    if (!ToUtf8(productName, guid, kAdmMaxGuidSize)) {
      Trace::Add(kTraceError, kTraceAudioDevice, id, "WideCharToMultiByte(CP_UTF8) failed with error code %d - 2",
                 GetLastError());
    }
    return 0;
  }
  auto* pstrEndpointId = static_cast<WCHAR*>(CoTaskMemAlloc(cbEndpointId));
  if (pstrEndpointId == nullptr) return -1;
  res = message(DRV_QUERYFUNCTIONINSTANCEID, reinterpret_cast<DWORD_PTR>(pstrEndpointId), cbEndpointId);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, id,
               Output ? "waveOutMessage(DRV_QUERYFUNCTIONINSTANCEID) failed (err=%d)"
                      : "waveInMessage(DRV_QUERYFUNCTIONINSTANCEID) failed (err=%d)",
               res);
    if (!ToUtf8(productName, guid, kAdmMaxGuidSize)) {
      Trace::Add(kTraceError, kTraceAudioDevice, id, "WideCharToMultiByte(CP_UTF8) failed with error code %d - 3",
                 GetLastError());
    }
  } else if (!ToUtf8(pstrEndpointId, guid, kAdmMaxGuidSize)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id, "WideCharToMultiByte(CP_UTF8) failed with error code %d - 4",
               GetLastError());
  }
  // The block from CoTaskMemAlloc has to go back through CoTaskMemFree. Both the success path and
  // the fallback path of the second query arrive here.
  CoTaskMemFree(pstrEndpointId);
  return 0;
}

}  // namespace

int32_t AudioDeviceWindowsWave::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                  char guid[kAdmMaxGuidSize]) {
  return DeviceName<true>(_id, index, name, guid);
}

int32_t AudioDeviceWindowsWave::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                    char guid[kAdmMaxGuidSize]) {
  return DeviceName<false>(_id, index, name, guid);
}

int32_t AudioDeviceWindowsWave::PlayoutIsAvailable(bool& available) {
  // Tests the whole path by opening the output device and closing it again. StopPlayout follows
  // whatever InitPlayout returned, so playout is left uninitialized; ask this before setting up a
  // stream.
  available = false;
  const int32_t res = InitPlayout();
  StopPlayout();
  if (res != -1) available = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::RecordingIsAvailable(bool& available) {
  available = false;
  const int32_t res = InitRecording();
  StopRecording();
  if (res != -1) available = true;
  return 0;
}

// Opens the chosen output device, prepares its headers and resets the adaptive delay state. No
// sound is queued yet; that waits for PrepareStartPlayout on the audio thread. A second call while
// initialized returns 0, and a failure of the speaker mixer is traced but does not prevent
// playout.
int32_t AudioDeviceWindowsWave::InitPlayout() {
  CriticalSectionScoped lock(_critSect);
  if (_playing || !_outputDeviceIsSpecified) return -1;
  if (_playIsInitialized) return 0;
  if (InitSpeaker() == -1) Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "InitSpeaker() failed");
  EnumeratePlayoutDevices();
  MMRESULT res;
  if (_hWaveOut != nullptr) {
    res = waveOutClose(_hWaveOut);
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveOutClose() failed (err=%d)", res);
      TraceWaveOutError(res);
    }
  }
  WAVEFORMATEX waveFormat;
  HWAVEOUT hWaveOut(nullptr);
  waveFormat.wFormatTag = WAVE_FORMAT_PCM;
  waveFormat.nChannels = _playChannels;
  waveFormat.nSamplesPerSec = N_PLAY_SAMPLES_PER_SEC;
  waveFormat.wBitsPerSample = 16;
  // A sample frame holds one 16-bit value per channel: stereo gives 2 * 16 / 8 = 4 bytes, mono
  // gives 2. For PCM the byte rate must be the sample rate times this figure.
  waveFormat.nBlockAlign = static_cast<WORD>(waveFormat.nChannels * waveFormat.wBitsPerSample / 8);
  waveFormat.nAvgBytesPerSec = waveFormat.nSamplesPerSec * waveFormat.nBlockAlign;
  waveFormat.cbSize = 0;

  if (IsUsingOutputDeviceIndex()) {
    // With WAVE_FORMAT_QUERY the call just checks whether the device takes the format and opens
    // nothing, which is why the handle argument is null. The real open follows once the check has
    // passed.
    res = waveOutOpen(nullptr, _outputDeviceIndex, &waveFormat, 0, 0, CALLBACK_NULL | WAVE_FORMAT_QUERY);
    if (res == MMSYSERR_NOERROR) {
      res = waveOutOpen(&hWaveOut, _outputDeviceIndex, &waveFormat, 0, 0, CALLBACK_NULL);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "opening output device corresponding to device ID %u",
                 _outputDeviceIndex);
    }
  } else if (_outputDevice == AudioDeviceModule::kDefaultCommunicationDevice) {
    res = waveOutOpen(nullptr, WAVE_MAPPER, &waveFormat, 0, 0,
                      CALLBACK_NULL | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE | WAVE_FORMAT_QUERY);
    if (res == MMSYSERR_NOERROR) {
      res = waveOutOpen(&hWaveOut, WAVE_MAPPER, &waveFormat, 0, 0, CALLBACK_NULL | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "opening default communication device");
    } else {
      // If the communication device does not take the format, playout falls back to the ordinary
      // default device. Here the result of the open itself decides, without a query before it.
      res = waveOutOpen(&hWaveOut, WAVE_MAPPER, &waveFormat, 0, 0, CALLBACK_NULL);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
                 "unable to open default communication device => using default instead");
    }
  } else {
    res = waveOutOpen(nullptr, WAVE_MAPPER, &waveFormat, 0, 0, CALLBACK_NULL | WAVE_FORMAT_QUERY);
    if (res == MMSYSERR_NOERROR) {
      res = waveOutOpen(&hWaveOut, WAVE_MAPPER, &waveFormat, 0, 0, CALLBACK_NULL);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "opening default output device");
    }
  }
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "waveOutOpen() failed (err=%d)", res);
    TraceWaveOutError(res);
    return -1;
  }

  WAVEOUTCAPSW caps;
  res = waveOutGetDevCapsW(reinterpret_cast<UINT_PTR>(hWaveOut), &caps, sizeof(WAVEOUTCAPSW));
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveOutGetDevCaps() failed (err=%d)", res);
    TraceWaveOutError(res);
  }
  UINT deviceID(0);
  res = waveOutGetID(hWaveOut, &deviceID);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveOutGetID() failed (err=%d)", res);
    TraceWaveOutError(res);
  }
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "utilized device ID : %u", deviceID);
  char productName[128] = "";
  ToUtf8(caps.szPname, productName, sizeof productName);
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "product name       : %s", productName);

  _waveFormatOut = waveFormat;
  _hWaveOut = hWaveOut;

  // Each header is tied to its own slot of _playBuffer and prepared once for the life of the open
  // device. Write then reuses header and slot together by index, so the two arrays must stay in
  // step.
  for (int n = 0; n < N_BUFFERS_OUT; ++n) {
    _waveHeaderOut[n].lpData = reinterpret_cast<LPSTR>(&_playBuffer[n]);
    // Two bytes per sample, times the channels, times the samples per block. The length is fixed
    // here, so each write to the device plays a whole block.
    _waveHeaderOut[n].dwBufferLength = 2 * _playChannels * PLAY_BUF_SIZE_IN_SAMPLES;
    _waveHeaderOut[n].dwFlags = 0;
    _waveHeaderOut[n].dwLoops = 0;
    std::memset(_playBuffer[n], 0, 2 * _playChannels * PLAY_BUF_SIZE_IN_SAMPLES);
    res = waveOutPrepareHeader(_hWaveOut, &_waveHeaderOut[n], sizeof(WAVEHDR));
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveOutPrepareHeader(%d) failed (err=%d)", n, res);
      TraceWaveOutError(res);
    }
    if (_waveHeaderOut[n].dwFlags != WHDR_PREPARED) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveOutPrepareHeader(%d) failed (dwFlags != WHDR_PREPARED)",
                 n);
    }
  }

  // The sample counters and the filter state must restart together with the newly opened device,
  // whose position also begins again. Old values would look like a jump or a wrap in
  // GetPlayoutBufferDelay.
  _playBufCount = 0;
  _playIsInitialized = true;
  _dTcheckPlayBufDelay = 10;
  _playBufDelay = 80;
  _minPlayBufDelay = 25;
  _MAX_minBuffer = 65;
  _intro = 1;
  // PlayProc adds 1 per call and lowers the delay once the counter passes 2000. Starting at 1700
  // puts the first reduction at the 301st call, unless an empty or low queue sets the counter back
  // before that.
  _waitCounter = 1700;
  _erZeroCounter = 0;
  _useHeader = 0;
  _writtenSamples = 0;
  _writtenSamplesOld = 0;
  _playedSamplesOld = 0;
  _plSampOld = 0;
  _rcSampOld = 0;
  _sndCardPlayDelay = 0;
  _sndCardRecDelay = 0;
  _playWarningCounter = 0;
  _no_of_msecleft_warnings = 0;
  _writeErrors = 0;
  Trace::Add(kTraceInfo, kTraceUtility, _id, "initial playout status: _playBufDelay=%d, _minPlayBufDelay=%d",
             _playBufDelay, _minPlayBufDelay);
  return 0;
}

int32_t AudioDeviceWindowsWave::InitRecording() {
  // Opens the input device but prepares no buffers; PrepareStartRecording does that on the audio
  // thread. As on the output side, a microphone mixer that fails to open is traced and recording
  // goes on without it.
  CriticalSectionScoped lock(_critSect);
  if (_recording || !_inputDeviceIsSpecified) return -1;
  if (_recIsInitialized) return 0;
  _avgCPULoad = 0;
  _playAcc = 0;
  if (InitMicrophone() == -1) Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "InitMicrophone() failed");
  EnumerateRecordingDevices();
  MMRESULT res;
  if (_hWaveIn != nullptr) {
    res = waveInClose(_hWaveIn);
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInClose() failed (err=%d)", res);
      TraceWaveInError(res);
    }
  }
  WAVEFORMATEX waveFormat;
  HWAVEIN hWaveIn(nullptr);
  waveFormat.wFormatTag = WAVE_FORMAT_PCM;
  waveFormat.nChannels = _recChannels;
  waveFormat.nSamplesPerSec = N_REC_SAMPLES_PER_SEC;
  waveFormat.wBitsPerSample = 16;
  waveFormat.nBlockAlign = static_cast<WORD>(waveFormat.nChannels * waveFormat.wBitsPerSample / 8);
  waveFormat.nAvgBytesPerSec = waveFormat.nSamplesPerSec * waveFormat.nBlockAlign;
  waveFormat.cbSize = 0;

  if (IsUsingInputDeviceIndex()) {
    res = waveInOpen(nullptr, _inputDeviceIndex, &waveFormat, 0, 0, CALLBACK_NULL | WAVE_FORMAT_QUERY);
    if (res == MMSYSERR_NOERROR) {
      res = waveInOpen(&hWaveIn, _inputDeviceIndex, &waveFormat, 0, 0, CALLBACK_NULL);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "opening input device corresponding to device ID %u",
                 _inputDeviceIndex);
    }
  } else if (_inputDevice == AudioDeviceModule::kDefaultCommunicationDevice) {
    // The same three ways of choosing a device as in InitPlayout: by index, as the communication
    // device with a fallback to the default, or as the default itself.
    res = waveInOpen(nullptr, WAVE_MAPPER, &waveFormat, 0, 0,
                     CALLBACK_NULL | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE | WAVE_FORMAT_QUERY);
    if (res == MMSYSERR_NOERROR) {
      res = waveInOpen(&hWaveIn, WAVE_MAPPER, &waveFormat, 0, 0, CALLBACK_NULL | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "opening default communication device");
    } else {
      res = waveInOpen(&hWaveIn, WAVE_MAPPER, &waveFormat, 0, 0, CALLBACK_NULL);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
                 "unable to open default communication device => using default instead");
    }
  } else {
    res = waveInOpen(nullptr, WAVE_MAPPER, &waveFormat, 0, 0, CALLBACK_NULL | WAVE_FORMAT_QUERY);
    if (res == MMSYSERR_NOERROR) {
      res = waveInOpen(&hWaveIn, WAVE_MAPPER, &waveFormat, 0, 0, CALLBACK_NULL);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "opening default input device");
    }
  }
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "waveInOpen() failed (err=%d)", res);
    TraceWaveInError(res);
    return -1;
  }

  WAVEINCAPSW caps;
  res = waveInGetDevCapsW(reinterpret_cast<UINT_PTR>(hWaveIn), &caps, sizeof(WAVEINCAPSW));
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInGetDevCaps() failed (err=%d)", res);
    TraceWaveInError(res);
  }
  UINT deviceID(0);
  res = waveInGetID(hWaveIn, &deviceID);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInGetID() failed (err=%d)", res);
    TraceWaveInError(res);
  }
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "utilized device ID : %u", deviceID);
  char productName[128] = "";
  ToUtf8(caps.szPname, productName, sizeof productName);
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "product name       : %s", productName);

  _waveFormatIn = waveFormat;
  _hWaveIn = hWaveIn;
  // The ring position and the count of held blocks start at 0 together. RecProc uses both to
  // decide which block it may give back to the device.
  _recBufCount = 0;
  _recDelayCount = 0;
  _recIsInitialized = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::StartRecording() {
  if (!_recIsInitialized) return -1;
  if (_recording) return 0;
  // The request is served by ThreadProcess, which needs the lock to do so. This method therefore
  // waits without holding it; taking the lock around the wait would keep the audio thread from
  // ever confirming.
  _startRec = true;
  if (_recStartEvent.Wait(10000) == kEventTimeout) {
    // The request is withdrawn before cleaning up, so that the audio thread does not act on it
    // after the caller has been told that the start failed.
    _startRec = false;
    StopRecording();
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to activate recording");
    return -1;
  }
  if (!_recording) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to activate recording");
    return -1;
  }
  return 0;
}

int32_t AudioDeviceWindowsWave::StopRecording() {
  CriticalSectionScoped lock(_critSect);
  if (!_recIsInitialized) return 0;
  if (_hWaveIn == nullptr) return -1;
  // The old state is remembered because it tells whether the headers were prepared. A device that
  // was initialized but not started has none, and unpreparing is skipped for it.
  const bool wasRecording = _recording;
  _recIsInitialized = false;
  _recording = false;
  MMRESULT res = waveInStop(_hWaveIn);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInStop() failed (err=%d)", res);
    TraceWaveInError(res);
  }
  // The reset makes the driver return the buffers it still holds. This has to come before
  // unpreparing and closing, since both are refused for buffers that are still queued.
  res = waveInReset(_hWaveIn);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInReset() failed (err=%d)", res);
    TraceWaveInError(res);
  }
  if (wasRecording) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "waveInUnprepareHeader() will be performed");
    for (int n = 0; n < N_BUFFERS_IN; ++n) {
      res = waveInUnprepareHeader(_hWaveIn, &_waveHeaderIn[n], sizeof(WAVEHDR));
      if (res != MMSYSERR_NOERROR) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInUnprepareHeader() failed (err=%d)", res);
        TraceWaveInError(res);
      }
    }
  }
  res = waveInClose(_hWaveIn);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInClose() failed (err=%d)", res);
    TraceWaveInError(res);
  }
  _hWaveIn = nullptr;
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "_hWaveIn is now set to NULL");
  return 0;
}

int32_t AudioDeviceWindowsWave::StartPlayout() {
  // Works like StartRecording: the audio thread does the start and sets _playing before it
  // signals, so the check after the wait sees the final state. The lock must not be held here.
  if (!_playIsInitialized) return -1;
  if (_playing) return 0;
  _startPlay = true;
  if (_playStartEvent.Wait(10000) == kEventTimeout) {
    _startPlay = false;
    StopPlayout();
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to activate playout");
    return -1;
  }
  if (!_playing) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to activate playing");
    return -1;
  }
  return 0;
}

int32_t AudioDeviceWindowsWave::StopPlayout() {
  // Stops and closes the device under the lock. The audio thread can be inside the unlocked part
  // of PlayProc at that moment; it notices the null _hWaveOut when it has the lock again and gives
  // up.
  CriticalSectionScoped lock(_critSect);
  if (!_playIsInitialized) return 0;
  if (_hWaveOut == nullptr) return -1;
  _playIsInitialized = false;
  _playing = false;
  _sndCardPlayDelay = 0;
  _sndCardRecDelay = 0;
  // The reset drops the queued sound and marks the blocks as done, so that the headers can be
  // unprepared and the device closed right after it.
  MMRESULT res = waveOutReset(_hWaveOut);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveOutReset() failed (err=%d)", res);
    TraceWaveOutError(res);
  }
  for (int n = 0; n < N_BUFFERS_OUT; ++n) {
    res = waveOutUnprepareHeader(_hWaveOut, &_waveHeaderOut[n], sizeof(WAVEHDR));
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveOutUnprepareHeader() failed (err=%d)", res);
      TraceWaveOutError(res);
    }
  }
  res = waveOutClose(_hWaveOut);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveOutClose() failed (err=%d)", res);
    TraceWaveOutError(res);
  }
  _hWaveOut = nullptr;
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "_hWaveOut is now set to NULL");
  return 0;
}

int32_t AudioDeviceWindowsWave::PlayoutDelay(uint16_t& delayMS) const {
  CriticalSectionScoped lock(_critSect);
  // The value is refreshed by RecProc as recorded blocks come in and zeroed by StopPlayout. While
  // nothing is being recorded it does not follow the output queue.
  delayMS = _sndCardPlayDelay;
  return 0;
}

int32_t AudioDeviceWindowsWave::RecordingDelay(uint16_t& delayMS) const {
  CriticalSectionScoped lock(_critSect);
  delayMS = _sndCardRecDelay;
  return 0;
}

bool AudioDeviceWindowsWave::Playing() const {
  return _playing;
}

bool AudioDeviceWindowsWave::Recording() const {
  return _recording;
}

bool AudioDeviceWindowsWave::PlayoutIsInitialized() const {
  return _playIsInitialized;
}

bool AudioDeviceWindowsWave::RecordingIsInitialized() const {
  return _recIsInitialized;
}

int32_t AudioDeviceWindowsWave::SetPlayoutBuffer(const AudioDeviceModule::BufferType type, uint16_t sizeMS) {
  CriticalSectionScoped lock(_critSect);
  // The size is stored for the fixed type alone; for other types the argument is ignored and the
  // adaptive value stays in charge. PlayProc reads the setting on each pass, so a change takes
  // effect during playout.
  _playBufType = type;
  if (type == AudioDeviceModule::kFixedBufferSize) _playBufDelayFixed = sizeMS;
  return 0;
}

int32_t AudioDeviceWindowsWave::PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const {
  CriticalSectionScoped lock(_critSect);
  type = _playBufType;
  sizeMS = type == AudioDeviceModule::kFixedBufferSize ? _playBufDelayFixed : _playBufDelay;
  return 0;
}

int32_t AudioDeviceWindowsWave::CPULoad(uint16_t& load) const {
  // Turns the running fraction from ThreadProcess into percent and drops the decimals: an average
  // of 0.127 is reported as 12.
  load = static_cast<uint16_t>(100 * _avgCPULoad);
  return 0;
}

bool AudioDeviceWindowsWave::PlayoutWarning() const {
  // The warning and error flags are latched: the streaming code sets them to 1 and they stay so
  // until the matching Clear method or Init resets them. A new playout start also clears the two
  // playout flags.
  return _playWarning > 0;
}
bool AudioDeviceWindowsWave::PlayoutError() const {
  return _playError > 0;
}
bool AudioDeviceWindowsWave::RecordingWarning() const {
  return _recWarning > 0;
}
bool AudioDeviceWindowsWave::RecordingError() const {
  return _recError > 0;
}
void AudioDeviceWindowsWave::ClearPlayoutWarning() {
  _playWarning = 0;
}
void AudioDeviceWindowsWave::ClearPlayoutError() {
  _playError = 0;
}
void AudioDeviceWindowsWave::ClearRecordingWarning() {
  _recWarning = 0;
}
void AudioDeviceWindowsWave::ClearRecordingError() {
  _recError = 0;
}

// ---------------------------------------------------------------------------------------------
// Device lists and error texts in the trace.

namespace {

// The device list of one direction in the trace; output devices add their support flags.
template <bool Output>
void TraceDeviceList(int32_t id, const std::function<void(DWORD)>& traceSupport) {
  const UINT nDevices = Output ? waveOutGetNumDevs() : waveInGetNumDevs();
  Trace::Add(kTraceInfo, kTraceAudioDevice, id, kRuler);
  Trace::Add(kTraceInfo, kTraceAudioDevice, id, Output ? "#output devices: %u" : "#input devices: %u", nDevices);
  for (UINT deviceID = 0; deviceID < nDevices; ++deviceID) {
    // The structure type follows the direction. A device whose capabilities cannot be read is
    // skipped with a warning and the listing goes on with the next one.
    std::conditional_t<Output, WAVEOUTCAPSW, WAVEINCAPSW> caps;
    MMRESULT res;
    if constexpr (Output) {
      res = waveOutGetDevCapsW(deviceID, &caps, sizeof caps);
    } else {
      res = waveInGetDevCapsW(deviceID, &caps, sizeof caps);
    }
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id,
                 Output ? "waveOutGetDevCaps() failed (err=%d)" : "waveInGetDevCaps() failed (err=%d)", res);
      continue;
    }
    char name[128] = "";
    ToUtf8(caps.szPname, name, sizeof name);
    Trace::Add(kTraceInfo, kTraceAudioDevice, id, kRuler);
    Trace::Add(kTraceInfo, kTraceAudioDevice, id, "Device ID %u:", deviceID);
    Trace::Add(kTraceInfo, kTraceAudioDevice, id, "manufacturer ID      : %u", caps.wMid);
    Trace::Add(kTraceInfo, kTraceAudioDevice, id, "product ID           : %u", caps.wPid);
    Trace::Add(kTraceInfo, kTraceAudioDevice, id, "version of driver    : %u.%u", HIBYTE(caps.vDriverVersion),
               LOBYTE(caps.vDriverVersion));
    Trace::Add(kTraceInfo, kTraceAudioDevice, id, "product name         : %s", name);
    Trace::Add(kTraceInfo, kTraceAudioDevice, id, "dwFormats            : 0x%x", caps.dwFormats);
    if (caps.dwFormats & WAVE_FORMAT_48S16) {
      Trace::Add(kTraceInfo, kTraceAudioDevice, id, "  48kHz,stereo,16bit : SUPPORTED");
    } else {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id, " 48kHz,stereo,16bit  : *NOT* SUPPORTED");
    }
    if (caps.dwFormats & WAVE_FORMAT_48M16) {
      Trace::Add(kTraceInfo, kTraceAudioDevice, id, "  48kHz,mono,16bit   : SUPPORTED");
    } else {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id, " 48kHz,mono,16bit    : *NOT* SUPPORTED");
    }
    Trace::Add(kTraceInfo, kTraceAudioDevice, id, "wChannels            : %u", caps.wChannels);
    if constexpr (Output) traceSupport(caps.dwSupport);
  }
}

}  // namespace

int32_t AudioDeviceWindowsWave::EnumeratePlayoutDevices() {
  TraceDeviceList<true>(_id, [this](DWORD support) { TraceSupportFlags(support); });
  return 0;
}

int32_t AudioDeviceWindowsWave::EnumerateRecordingDevices() {
  // An empty function is enough here, because the call to it is compiled for output devices only.
  TraceDeviceList<false>(_id, nullptr);
  return 0;
}

void AudioDeviceWindowsWave::TraceSupportFlags(DWORD dwSupport) const {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, "support flags        : 0x%x ", dwSupport);
  static const struct {
    DWORD bit;
    const char* name;
  } kFlags[] = {{WAVECAPS_PITCH, "(PITCH)"}, {WAVECAPS_PLAYBACKRATE, "(PLAYBACKRATE)"}, {WAVECAPS_VOLUME, "(VOLUME)"},
                {WAVECAPS_LRVOLUME, "(LRVOLUME)"}, {WAVECAPS_SYNC, "(SYNC)"}, {WAVECAPS_SAMPLEACCURATE, "(SAMPLEACCURATE)"}};
  for (const auto& f : kFlags) {
    // snprintf returns the length the full text would have had, so `n` can pass the end of the
    // buffer after a cut. The comparison stops further writes in that case, before the remaining
    // size could go negative.
    if ((dwSupport & f.bit) && n < static_cast<int>(sizeof buf)) n += std::snprintf(buf + n, sizeof buf - n, "%s", f.name);
  }
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", buf);
}

void AudioDeviceWindowsWave::TraceWaveInError(MMRESULT error) const {
  WCHAR buf[MAXERRORLENGTH];
  waveInGetErrorTextW(error, buf, MAXERRORLENGTH);
  // One UTF-16 unit needs at most three bytes in UTF-8, so three times the length holds the
  // longest text. The message buffer adds 32 bytes, enough for the prefix put in front of it.
  char text[MAXERRORLENGTH * 3] = "";
  ToUtf8(buf, text, sizeof text);
  char msg[sizeof text + 32];
  std::snprintf(msg, sizeof msg, "Error details: %s", text);
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", msg);
}

void AudioDeviceWindowsWave::TraceWaveOutError(MMRESULT error) const {
  WCHAR buf[MAXERRORLENGTH];
  waveOutGetErrorTextW(error, buf, MAXERRORLENGTH);
  char text[MAXERRORLENGTH * 3] = "";
  ToUtf8(buf, text, sizeof text);
  char msg[sizeof text + 32];
  std::snprintf(msg, sizeof msg, "Error details: %s", text);
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", msg);
}

// ---------------------------------------------------------------------------------------------
// Streaming (the audio thread).

int32_t AudioDeviceWindowsWave::PrepareStartPlayout() {
  // Runs on the audio thread when a start has been requested. It returns -1 if the device was
  // closed in the meantime, and ThreadProcess then leaves the request standing and tries again on
  // the next tick.
  CriticalSectionScoped lock(_critSect);
  if (_hWaveOut == nullptr) return -1;
  // 30 ms of silence go to the device at once.
  int8_t zeroVec[4 * PLAY_BUF_SIZE_IN_SAMPLES] = {};
  // The silence gives the device something to play until PlayProc delivers real data. Write
  // accepts it although _playing is still false, because it checks only the handle and
  // _playIsInitialized.
  Write(zeroVec, PLAY_BUF_SIZE_IN_SAMPLES);
  Write(zeroVec, PLAY_BUF_SIZE_IN_SAMPLES);
  Write(zeroVec, PLAY_BUF_SIZE_IN_SAMPLES);
  _playAcc = 0;
  _playWarning = 0;
  _playError = 0;
  // The drift filter starts afresh with each playout start, because the offset between device
  // position and system clock has a new base.
  _dc_diff_mean = 0;
  _dc_y_prev = 0;
  _dc_penalty_counter = 20;
  _dc_prevtime = 0;
  _dc_prevplay = 0;
  return 0;
}

int32_t AudioDeviceWindowsWave::PrepareStartRecording() {
  // Hands the input buffers to the device and starts it. As with playout, a missing handle gives
  // -1 and keeps the request pending.
  CriticalSectionScoped lock(_critSect);
  if (_hWaveIn == nullptr) return -1;
  _playAcc = 0;
  _recordedBytes = 0;
  _recPutBackDelay = REC_PUT_BACK_DELAY;
  MMRESULT res;
  MMTIME mmtime;
  mmtime.wType = TIME_SAMPLES;
  mmtime.u.sample = 0;
  res = waveInGetPosition(_hWaveIn, &mmtime, sizeof(mmtime));
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInGetPosition(TIME_SAMPLES) failed (err=%d)", res);
    TraceWaveInError(res);
  }
  // Reading starts level with the device position, so the difference between the two counters
  // means samples recorded but not yet collected. Starting at 0 against a device that is already
  // further on would show a delay that does not exist.
  _read_samples = mmtime.u.sample;
  _read_samples_old = _read_samples;
  _rec_samples_old = mmtime.u.sample;
  _wrapCounter = 0;
  for (int n = 0; n < N_BUFFERS_IN; ++n) {
    const uint8_t nBytesPerSample = static_cast<uint8_t>(2 * _recChannels);
    _waveHeaderIn[n].lpData = reinterpret_cast<LPSTR>(&_recBuffer[n]);
    _waveHeaderIn[n].dwBufferLength = nBytesPerSample * REC_BUF_SIZE_IN_SAMPLES;
    _waveHeaderIn[n].dwFlags = 0;
    // RecProc takes a count of 0 to mean that the device has not filled the block yet, so the
    // field must be cleared before the block is queued.
    _waveHeaderIn[n].dwBytesRecorded = 0;
    _waveHeaderIn[n].dwUser = 0;
    std::memset(_recBuffer[n], 0, nBytesPerSample * REC_BUF_SIZE_IN_SAMPLES);
    res = waveInPrepareHeader(_hWaveIn, &_waveHeaderIn[n], sizeof(WAVEHDR));
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInPrepareHeader(%d) failed (err=%d)", n, res);
      TraceWaveInError(res);
    }
    // The buffers are queued before waveInStart, so the device has room for the very first
    // samples.
    res = waveInAddBuffer(_hWaveIn, &_waveHeaderIn[n], sizeof(WAVEHDR));
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInAddBuffer(%d) failed (err=%d)", n, res);
      TraceWaveInError(res);
    }
  }
  res = waveInStart(_hWaveIn);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInStart() failed (err=%d)", res);
    TraceWaveInError(res);
  }
  return 0;
}

bool AudioDeviceWindowsWave::ThreadFunc(void* context) {
  return static_cast<AudioDeviceWindowsWave*>(context)->ThreadProcess();
}

// One pass of the audio thread per timer tick: serve start requests, feed the output, then collect
// the input. It returns true on every path, so ending the thread is left to the thread wrapper and
// not decided here.
bool AudioDeviceWindowsWave::ThreadProcess() {
  uint32_t time(0);
  uint32_t playDiff(0);
  uint32_t recDiff(0);
  LONGLONG playTime(0);
  LONGLONG recTime(0);

  switch (_timeEvent.Wait(1000)) {
    case kEventSignaled:
      break;
    case kEventError:
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "EventWrapper::Wait() failed => restarting timer");
      _timeEvent.StopTimer();
      _timeEvent.StartTimer(true, TIMER_PERIOD_MS);
      return true;
    case kEventTimeout:
      return true;
  }

  time = timeGetTime();

  if (_startPlay) {
    if (PrepareStartPlayout() == 0) {
      // The time marks are set to the present tick, so the stream is not considered late right
      // after its start. _playing must be true before the event is set, because StartPlayout
      // checks it as soon as it wakes.
      _prevTimerCheckTime = time;
      _prevPlayTime = time;
      _startPlay = false;
      _playing = true;
      _playStartEvent.Set();
    }
  }
  if (_startRec) {
    if (PrepareStartRecording() == 0) {
      _prevTimerCheckTime = time;
      _prevRecTime = time;
      _prevRecByteCheckTime = time;
      _startRec = false;
      _recording = true;
      _recStartEvent.Set();
    }
  }

  // Unsigned subtraction gives the right interval even when the millisecond clock wraps. From
  // 4294967290 to 5 it yields 11.
  if (_playing) playDiff = time - _prevPlayTime;
  if (_recording) recDiff = time - _prevRecTime;
  if (_playing || _recording) RestartTimerIfNeeded(time);

  // The interval is chosen by PlayProc itself: 10 ms when the queue is near its target, 5 when it
  // is short and 2 when it is too long.
  if (_playing && playDiff >= _dTcheckPlayBufDelay) {
    Lock();
    // The flag was read without the lock above, so it is tested again now that StopPlayout can no
    // longer step in between.
    if (_playing) {
      if (PlayProc(playTime) == -1) Trace::Add(kTraceError, kTraceAudioDevice, _id, "PlayProc() failed");
      _prevPlayTime = time;
      // The time spent fetching playout data is gathered here and added to the load figure when
      // the next recorded block is handled.
      if (playTime != 0) _playAcc += playTime;
    }
    UnLock();
  }
  // Catch up after a late wake-up.
  if (_playing && playDiff > 12) {
    // A tick that comes more than 12 ms after the last playout pass gets a second call to
    // PlayProc, so up to two blocks can be queued. PlayProc measures the queue anew and adds
    // nothing if the first call was enough.
    Lock();
    if (_playing) {
      if (PlayProc(playTime) == -1) Trace::Add(kTraceError, kTraceAudioDevice, _id, "PlayProc() failed");
      _prevPlayTime = time;
      if (playTime != 0) _playAcc += playTime;
    }
    UnLock();
  }

  if (_recording && recDiff > REC_CHECK_TIME_PERIOD_MS) {
    Lock();
    if (_recording) {
      int32_t nRecordedBytes(0);
      uint16_t maxIter(10);
      // RecProc handles one block per call and returns its size in bytes, so the loop empties
      // whatever has piled up since the last tick. It ends on 0 when no usable block is ready and
      // on -1 after a failure.
      while ((nRecordedBytes = RecProc(recTime)) > 0) {
        maxIter--;
        _recordedBytes += static_cast<uint32_t>(nRecordedBytes);
        if (recTime && _perfFreq.QuadPart) {
          // A running average in which each block keeps 0.99 of the old value and adds its own
          // seconds of work. It settles at 100 times the work per block: if blocks last 10 ms and
          // take 1 ms of work, that is 100 * 0.001 = 0.1, a load of 10 percent.
          _avgCPULoad = static_cast<float>(0.99 * _avgCPULoad.load() +
                                           static_cast<double>(recTime + _playAcc) / static_cast<double>(_perfFreq.QuadPart));
          _playAcc = 0;
        }
        if (maxIter == 0) {
          Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "failed to compensate for reduced MM-timer resolution");
        }
      }
      if (nRecordedBytes == -1) Trace::Add(kTraceError, kTraceAudioDevice, _id, "RecProc() failed");
      _prevRecTime = time;
      MonitorRecording(time);
    }
    UnLock();
  }

  if (!_recording) {
    // With no recording the check time moves along with the clock, so that the monitor does not
    // count the idle period as missing audio later on.
    _prevRecByteCheckTime = time;
    _avgCPULoad = 0;
  }
  return true;
}

// Measures the output queue, fetches and queues one block if it is short, and adapts the target
// length to how often it runs low. The caller must hold the lock exactly once, since the method
// releases it in the middle and takes it back. A result of -1 means the device was closed during
// that gap.
int AudioDeviceWindowsWave::PlayProc(LONGLONG& consumedTime) {
  int8_t playBuffer[4 * PLAY_BUF_SIZE_IN_SAMPLES];
  uint32_t writtenSamples(0);
  uint32_t playedSamples(0);
  LARGE_INTEGER t1;
  LARGE_INTEGER t2;
  consumedTime = 0;
  _waitCounter++;

  const int32_t remTimeMS = GetPlayoutBufferDelay(writtenSamples, playedSamples);
  // The adaptive target goes on being adjusted below even when a fixed size is in use; it just has
  // no say in the decision then.
  const int32_t thresholdMS =
      _playBufType == AudioDeviceModule::kAdaptiveBufferSize ? _playBufDelay : _playBufDelayFixed;
  _playQueueAtCheck = remTimeMS;
  _playThresholdAtCheck = thresholdMS;
  _playMinimumAtCheck = _minPlayBufDelay;

  // With a target of 80 ms, a queue of 88 ms or less gets another block, 89 ms is left alone, and
  // anything longer only leads to more frequent checks.
  if (remTimeMS < thresholdMS + 9) {
    _dTcheckPlayBufDelay = 5;
    if (remTimeMS == 0) {
      Trace::Add(kTraceInfo, kTraceUtility, _id, "playout buffer is empty => we must adapt...");
      if (_waitCounter > 30) {
        // An empty queue raises the target and the minimum in three growing steps, provided it
        // does not recover in between. From 80 and 25 the target goes to 95, 110 and 140, and the
        // minimum to 35, 55 and 80, where the limit below brings it back to 65 in normal mode.
        const int32_t n = _erZeroCounter++;
        if (n == 1) {
          _playBufDelay += 15;
          _minPlayBufDelay += 20;
          _waitCounter = 50;
          Trace::Add(kTraceDebug, kTraceUtility, _id,
                     "New playout states (er=0,erZero=2): minPlayBufDelay=%u, playBufDelay=%u", _minPlayBufDelay,
                     _playBufDelay);
        } else if (n == 2) {
          _playBufDelay += 30;
          _minPlayBufDelay += 25;
          _erZeroCounter = 0;
          // After the third step the counter restarts at 0, so 31 more calls must pass before
          // another empty queue has an effect. After the first two steps it is set to 50, which
          // lets the next empty reading act at once.
          _waitCounter = 0;
          Trace::Add(kTraceDebug, kTraceUtility, _id,
                     "New playout states (er=0, erZero=3): minPlayBufDelay=%u, playBufDelay=%u", _minPlayBufDelay,
                     _playBufDelay);
        } else {
          _minPlayBufDelay += 10;
          _playBufDelay += 15;
          _waitCounter = 50;
          Trace::Add(kTraceDebug, kTraceUtility, _id,
                     "New playout states (er=0, erZero=1): minPlayBufDelay=%u, playBufDelay=%u", _minPlayBufDelay,
                     _playBufDelay);
        }
      }
    } else if (remTimeMS >= _minPlayBufDelay) {
      // The queue is above its minimum, so the series of empty readings is over. At a target of
      // 80, a queue of 71 to 88 ms is close enough to return to the relaxed 10 ms interval, while
      // 40 ms keeps the 5 ms one.
      _erZeroCounter = 0;
      if (remTimeMS >= thresholdMS - 9) _dTcheckPlayBufDelay = 10;
    } else if (_waitCounter > 30) {
      // The queue is not empty but under the minimum, so the target grows by 10. In the intro
      // phase the counter is left alone and successive low readings all count; later it is
      // cleared, which allows one such step per 31 calls at most.
      _playBufDelay += 10;
      if (_intro == 0) _waitCounter = 0;
      Trace::Add(kTraceDebug, kTraceUtility, _id, "Playout threshold is increased: playBufDelay=%u", _playBufDelay);
    }

    // The measured time covers the request, regaining the lock and the copy out of the audio
    // buffer, but not the write to the device.
    QueryPerformanceCounter(&t1);
    // The callback may take long or call back into this object, so it runs without the lock. The
    // device can be closed meanwhile, which is why the handle is checked before anything else is
    // done with the output.
    UnLock();
    _ptrAudioBuffer->RequestPlayoutData(PLAY_BUF_SIZE_IN_SAMPLES);
    Lock();
    if (_hWaveOut == nullptr) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "output state has been modified during unlocked period");
      return -1;
    }
    const int32_t nSamplesOut = _ptrAudioBuffer->GetPlayoutData(playBuffer);
    if (nSamplesOut != PLAY_BUF_SIZE_IN_SAMPLES) {
      Trace::Add(kTraceError, kTraceUtility, _id, "invalid number of output samples(%d)", nSamplesOut);
    }
    QueryPerformanceCounter(&t2);
    consumedTime = t2.QuadPart - t1.QuadPart;
    Write(playBuffer, PLAY_BUF_SIZE_IN_SAMPLES);
  } else if (remTimeMS > thresholdMS + 9) {
    _erZeroCounter = 0;
    _dTcheckPlayBufDelay = 2;
    Trace::Add(kTraceDebug, kTraceUtility, _id, "Need to check playout buffer more often (dT=%u, remTimeMS=%u)",
               _dTcheckPlayBufDelay, remTimeMS);
    Trace::Add(kTraceDebug, kTraceUtility, _id, "(thresholdMS=%u, adapdative=%u, delay=%u, delayfixed=%u)",
               thresholdMS, _playBufType == AudioDeviceModule::kAdaptiveBufferSize ? 1 : 0, _playBufDelay,
               _playBufDelayFixed);
  }

  // A long quiet period lets the target shrink again. Falling back to 1990 and not to 0 means that
  // another millisecond is taken off after 11 more calls for as long as no shortage sets the
  // counter back. The first reduction also ends the intro phase.
  if (_waitCounter > 2000) {
    _playBufDelay--;
    _intro = 0;
    _waitCounter = 1990;
    Trace::Add(kTraceDebug, kTraceUtility, _id, "Playout threshold is decreased: playBufDelay=%u", _playBufDelay);
  }
  // The limits are applied after the changes above: first the target is raised to the minimum,
  // then capped at 150. The cap on the minimum itself holds only while _useHeader is 0, because
  // the alternative method deliberately works with minimums of 80 and 100.
  if (_playBufDelay < _minPlayBufDelay) {
    _playBufDelay = _minPlayBufDelay;
    Trace::Add(kTraceDebug, kTraceUtility, _id, "Playout threshold is limited to %u", _playBufDelay);
  }
  if (_playBufDelay > 150) {
    _playBufDelay = 150;
    Trace::Add(kTraceDebug, kTraceUtility, _id, "Playout threshold is limited to %d", _playBufDelay);
  }
  if (_minPlayBufDelay > _MAX_minBuffer && _useHeader == 0) {
    _minPlayBufDelay = _MAX_minBuffer;
    Trace::Add(kTraceDebug, kTraceUtility, _id, "Minimum playout threshold is limited to %d", _MAX_minBuffer);
  }
  return 0;
}

// Copies one block into the next slot of the ring and queues the matching header. It has to be
// called with the lock held, and nSamples must not exceed the slot size, since the copy is not
// bounded here.
int32_t AudioDeviceWindowsWave::Write(int8_t* data, uint16_t nSamples) {
  if (_hWaveOut == nullptr) return -1;
  if (!_playIsInitialized) return 0;
  const uint16_t bufCount = _playBufCount;
  std::memcpy(_playBuffer[bufCount], data, 2 * _playChannels * nSamples);
  const MMRESULT res = waveOutWrite(_hWaveOut, &_waveHeaderOut[bufCount], sizeof(WAVEHDR));
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "waveOutWrite(%d) failed (err=%d)", bufCount, res);
    TraceWaveOutError(res);
    _writeErrors++;
    // Single failures are tolerated because the count returns to 0 with the next successful write.
    // The eleventh failure in a row raises the playout error flag.
    if (_writeErrors > 10) {
      if (_playError != 0) Trace::Add(kTraceWarning, kTraceUtility, _id, "pending playout error exists");
      _playError = 1;
      Trace::Add(kTraceError, kTraceUtility, _id, "kPlayoutError message posted: _writeErrors=%u", _writeErrors);
    }
    return -1;
  }
  // Index and sample count move on only after success, so a failed slot is used again by the next
  // call and samples that were not queued do not enter the delay estimate.
  _playBufCount = static_cast<uint16_t>((_playBufCount + 1) % N_BUFFERS_OUT);
  _writtenSamples += nSamples;
  _writeErrors = 0;
  return 0;
}

int32_t AudioDeviceWindowsWave::GetPlayoutBufferDelay(uint32_t& writtenSamples, uint32_t& playedSamples) {
  // Estimates how many milliseconds of sound are still queued, in two ways: from written minus
  // played samples, and from the headers marked as queued. The first is finer but depends on the
  // sound card's counter, so the second serves as an upper bound and, after drift has been
  // detected, as a replacement. Call it with the lock held.
  if (!_playing) {
    playedSamples = 0;
    return 0;
  }
  MMTIME mmtime;
  mmtime.wType = TIME_SAMPLES;
  mmtime.u.sample = 0;
  const MMRESULT res = waveOutGetPosition(_hWaveOut, &mmtime, sizeof(mmtime));
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveOutGetPosition() failed (err=%d)", res);
    TraceWaveOutError(res);
  }
  writtenSamples = _writtenSamples;
  playedSamples = mmtime.u.sample;
  // At 48 samples per millisecond, 3840 pending samples are 80 ms. The subtraction is unsigned, so
  // it stays right when both counters pass 2^32. If the position should run ahead of the written
  // count, the result becomes huge and the header bound further down takes over.
  int32_t msecInPlayoutBuffer = static_cast<int32_t>((writtenSamples - playedSamples) / 48);

  // A wrap of the full 32 bits does not show up here: going from 4294967000 to 200 gives -496 as a
  // signed number. A large positive result therefore points to a counter that restarted at a
  // smaller power of two.
  const int32_t playedDifference = static_cast<int32_t>(_playedSamplesOld - playedSamples);
  if (playedDifference > 64000) {
    // The position jumped back: the sound card's counter has fewer than 32 bits.
    if (_playedSamplesOld <= 0x80000000u) {
      // Looks for the power of two just above the last position and takes it off the written
      // count. Suppose the position goes from 134217000 to 272 with 134220840 written: the range
      // is 2^27 = 134217728, the written count becomes 3112, and (3112 - 272) / 48 gives 59 ms,
      // the same as without a wrap.
      for (int n = 30; n >= 15; --n) {
        if (Pow2(n) < _playedSamplesOld && _playedSamplesOld <= Pow2(n + 1)) {
          Trace::Add(kTraceDebug, kTraceUtility, _id, "msecleft() => wrap around occured: %d bits used by sound card)",
                     n + 1);
          _writtenSamples -= Pow2(n + 1);
          writtenSamples = _writtenSamples;
          msecInPlayoutBuffer = static_cast<int32_t>((writtenSamples - playedSamples) / 48);
          break;
        }
      }
    }
  } else if (_writtenSamplesOld > 0x80000000u && writtenSamples < 96000) {
    Trace::Add(kTraceDebug, kTraceUtility, _id, "  msecleft() (wrap around occured after having used all 32 bits)");
  } else if (_writtenSamplesOld <= 0x80000000u && writtenSamples < 96000 && playedSamples > 0x80000000u) {
    Trace::Add(kTraceDebug, kTraceUtility, _id, "  msecleft() (wrap around occured: correction of output is done)");
  }
  _writtenSamplesOld = writtenSamples;
  _playedSamplesOld = playedSamples;

  // Clock-offset filter: a sound card whose position runs slower than the system clock makes
  // the position-based estimate drift; then the header count is used instead.
  const uint32_t now = timeGetTime();
  // A nearly empty queue or a gap of more than 40 ms between calls disturbs the position for
  // reasons other than drift. The filter then pauses until about 100 calm calls have gone by.
  if (msecInPlayoutBuffer < 20 || now - _dc_prevtime > 40) _dc_penalty_counter = 100;
  if (playedSamples != 0) {
    const int32_t offset = static_cast<int32_t>(playedSamples / 48 - now);
    if (_dc_y_prev != 0 && _dc_penalty_counter == 0) {
      // Each call adds ten times the change in offset and keeps 99 percent of the old value, so
      // the mean settles near 1000 times the average change. The limit of -200 thus stands for a
      // loss of about 0.2 ms per call. The product is formed in unsigned arithmetic so that a big
      // jump wraps instead of overflowing a signed integer.
      _dc_diff_mean = _dc_diff_mean * 990 / 1000 + static_cast<int32_t>(static_cast<uint32_t>(offset - _dc_y_prev) * 10u);
    }
    _dc_y_prev = offset;
    if (_dc_penalty_counter > 0) _dc_penalty_counter--;
    if (_dc_diff_mean < -200) {
      // The switch to counting headers lasts until the next InitPlayout. The first two detections
      // raise the minimum delay to 80 and then 100 ms, since counting in whole blocks is coarser;
      // later ones only post the warning.
      _useHeader++;
      _dc_diff_mean = 0;
      if (_useHeader == 1) {
        _minPlayBufDelay = 80;
        _playWarning = 1;
        Trace::Add(kTraceInfo, kTraceUtility, -1, "Modification #1: _useHeader = %d, _minPlayBufDelay = %d",
                   _useHeader, _minPlayBufDelay);
      } else if (_useHeader == 2) {
        _minPlayBufDelay = 100;
        Trace::Add(kTraceInfo, kTraceUtility, -1, "Modification #2: _useHeader = %d, _minPlayBufDelay = %d",
                   _useHeader, _minPlayBufDelay);
      } else {
        Trace::Add(kTraceWarning, kTraceUtility, -1, "further actions are required!");
      }
      if (_playWarning == 1) Trace::Add(kTraceWarning, kTraceUtility, _id, "pending playout warning exists");
      _playWarning = 1;
      Trace::Add(kTraceWarning, kTraceUtility, _id,
                 "kPlayoutWarning message posted: switching to alternative playout delay method");
    }
  }
  _dc_prevtime = now;
  _dc_prevplay = playedSamples;

  int32_t ms_Header = 0;
  // Each header still queued counts as a full 10 ms, including the one being played, so the sum
  // tends to lie somewhat above the true value.
  for (int i = 0; i < N_BUFFERS_OUT; ++i) {
    if (Flags(_waveHeaderOut[i]) & WHDR_INQUEUE) ms_Header += 10;
  }
  if (msecInPlayoutBuffer < ms_Header - 50) {
    // Reports a position estimate that falls more than 50 ms short of the queued blocks, on the
    // first occurrence and then on every twentieth, to keep the trace readable.
    if (_playWarningCounter++ % 20 == 0) {
      TraceWide(kTraceWarning, kTraceUtility, _id,
                "writtenSamples=%i, playedSamples=%i, msecInPlayoutBuffer=%i, ms_Header=%i",
                static_cast<int>(writtenSamples), static_cast<int>(playedSamples), msecInPlayoutBuffer, ms_Header);
    }
  }
  if (_useHeader > 0) return ms_Header;
  if (ms_Header < msecInPlayoutBuffer) {
    if (_no_of_msecleft_warnings % 100 == 0) {
      TraceWide(kTraceWarning, kTraceAudioDevice, _id,
                "_no_of_msecleft_warnings=%i, msecInPlayoutBuffer=%i ms_Header=%i (minBuffer=%i buffersize=%i "
                "writtenSamples=%i playedSamples=%i)",
                static_cast<int>(_no_of_msecleft_warnings), msecInPlayoutBuffer, ms_Header,
                static_cast<int>(_minPlayBufDelay), static_cast<int>(_playBufDelay), static_cast<int>(writtenSamples),
                static_cast<int>(playedSamples));
    }
    _no_of_msecleft_warnings++;
    // The queue cannot hold more than its blocks, so the smaller figure wins, less 6 ms for the
    // block that is partly played. With four blocks queued and a position estimate of 47 ms the
    // result is 34; with none queued it is 0.
    return ms_Header - 6 > 0 ? ms_Header - 6 : 0;
  }
  return msecInPlayoutBuffer;
}

int32_t AudioDeviceWindowsWave::GetRecordingBufferDelay(uint32_t& readSamples, uint32_t& recSamples) {
  // Returns how many milliseconds have been recorded but not yet read. It needs _read_samples to
  // include the block at hand, so RecProc adds that block before calling.
  MMTIME mmtime;
  mmtime.wType = TIME_SAMPLES;
  mmtime.u.sample = 0;
  MMRESULT res = waveInGetPosition(_hWaveIn, &mmtime, sizeof(mmtime));
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInGetPosition() failed (err=%d)", res);
    TraceWaveInError(res);
  }
  readSamples = _read_samples;
  recSamples = mmtime.u.sample;

  const int32_t recDifference = static_cast<int32_t>(_rec_samples_old - recSamples);
  if (recDifference > 64000) {
    Trace::Add(kTraceDebug, kTraceUtility, -1, "WRAP 1 (recDifference =%d)", recDifference);
    bool repaired = false;
    if (_rec_samples_old <= 0x80000000u) {
      for (int n = 30; n >= 15; --n) {
        // The same search as in GetPlayoutBufferDelay, applied to the count of samples read.
        // Without this correction the difference would come out far too large after the device
        // counter has wrapped.
        if (Pow2(n) < _rec_samples_old && _rec_samples_old <= Pow2(n + 1)) {
          _read_samples -= Pow2(n + 1);
          readSamples = _read_samples;
          _wrapCounter++;
          repaired = true;
          break;
        }
      }
    }
    if (!repaired) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "AEC (_rec_samples_old %d recSamples %d)",
                 static_cast<int>(_rec_samples_old), static_cast<int>(recSamples));
    }
  }

  // The two cases below return early and count up, while the normal path sets the counter back to
  // 0. More than 200 passes in a row without a normal one are taken as a lasting mismatch, and the
  // counters are then aligned anew.
  if (_wrapCounter <= 200) {
    if (_rec_samples_old <= 0x80000000u && recSamples < 96000 && readSamples > 0x80000000u) {
      Trace::Add(kTraceDebug, kTraceUtility, _id, "WRAP 3 (readSamples %d recSamples %d)",
                 static_cast<int>(readSamples), static_cast<int>(recSamples));
      _read_samples_old = readSamples;
      _rec_samples_old = recSamples;
      _wrapCounter++;
      return static_cast<int32_t>((recSamples - readSamples) / 48);
    }
    if (_rec_samples_old > 0x80000000u && recSamples < 96000) {
      Trace::Add(kTraceDebug, kTraceUtility, _id, "WRAP 2 (_rec_samples_old %d recSamples %d)",
                 static_cast<int>(_rec_samples_old), static_cast<int>(recSamples));
      _read_samples_old = readSamples;
      _rec_samples_old = recSamples;
      _wrapCounter++;
      return static_cast<int32_t>((recSamples - readSamples) / 48);
    }
  }

  _read_samples_old = readSamples;
  _rec_samples_old = recSamples;
  // For example, a position of 48960 against 48000 samples read gives 20 ms. A read count ahead of
  // the position wraps to a huge value and is caught by the check that follows.
  uint32_t msec = (recSamples - readSamples) / 48;
  if (msec > 2000 || _wrapCounter > 200) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, -1, "msec_read error (res %d wrapCounter %d)", static_cast<int>(msec),
               _wrapCounter);
    res = waveInGetPosition(_hWaveIn, &mmtime, sizeof(mmtime));
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInGetPosition failed (mmr=%d)", res);
    }
    // A delay above two seconds is not believed. The read count is set level with the device
    // position, and 20 ms is reported for this one call in place of the unusable figure.
    _read_samples = mmtime.u.sample;
    _read_samples_old = _read_samples;
    _rec_samples_old = mmtime.u.sample;
    msec = 20;
  }
  _wrapCounter = 0;
  return static_cast<int32_t>(msec);
}

// Handles the next block of the input ring: passes it on with fresh delay figures, forwards a new
// microphone level and gives an older block back to the device. It returns the bytes taken, 0 if
// there is nothing to use yet, or -1 on failure. The caller must hold the lock once, because it is
// released during delivery.
int32_t AudioDeviceWindowsWave::RecProc(LONGLONG& consumedTime) {
  MMRESULT res;
  uint32_t nBytesRecorded(0);
  LARGE_INTEGER t1{};
  LARGE_INTEGER t2{};
  consumedTime = 0;

  if (_recBufCount == N_BUFFERS_IN) _recBufCount = 0;
  const uint16_t bufCount = _recBufCount;
  nBytesRecorded = BytesRecorded(_waveHeaderIn[bufCount]);
  const uint32_t fullBufferSizeInBytes = 2u * _recChannels * REC_BUF_SIZE_IN_SAMPLES;
  const bool fullBuffer = nBytesRecorded == fullBufferSizeInBytes;

  if (nBytesRecorded == 0) return 0;
  if (fullBuffer) {
    _partialBlockCounter = 0;
  } else {
    // A block that is only partly filled is usually still being written, so it is left alone for
    // four looks in a row. On the fifth it is taken out of the ring and counted as read, but not
    // delivered.
    _partialBlockCounter++;
    if (_partialBlockCounter < 5) return 0;
    Trace::Add(kTraceDebug, kTraceUtility, _id, "nBytesRecorded=%d => don't use", nBytesRecorded);
    _partialBlockCounter = 0;
  }

  // In stereo, 1920 bytes are 1920 / 4 = 480 samples per channel, which is 10 ms at 48 samples per
  // millisecond.
  const uint32_t nSamplesRecorded = nBytesRecorded / (2u * _recChannels);
  _ptrAudioBuffer->SetRecordedBuffer(_waveHeaderIn[bufCount].lpData, nSamplesRecorded);
  _read_samples += nSamplesRecorded;

  uint32_t writtenSamples(0), playedSamples(0), readSamples(0), recSamples(0);
  // The delays must be known before DeliverRecordedData runs, since they are stored in the audio
  // buffer alongside the samples. While playout is off, the play side counts as 0.
  const int32_t msecOnPlaySide = GetPlayoutBufferDelay(writtenSamples, playedSamples);
  const int32_t msecOnRecordSide = GetRecordingBufferDelay(readSamples, recSamples);
  // Once the output position has been judged unreliable, a drift computed from it would mislead,
  // so 0 is reported instead.
  const int32_t drift = _useHeader > 0 ? 0 : GetClockDrift(playedSamples, recSamples);
  _ptrAudioBuffer->SetDelayEstimates(static_cast<uint32_t>(msecOnPlaySide), static_cast<uint32_t>(msecOnRecordSide),
                                     drift);
  _sndCardPlayDelay = static_cast<uint16_t>(msecOnPlaySide);
  _sndCardRecDelay = static_cast<uint16_t>(msecOnRecordSide);

  if (fullBuffer) {
    QueryPerformanceCounter(&t1);
    // Delivery can take long or call into this object, so the lock is released for it.
    // StopRecording may run in the meantime, and the null handle is then the sign not to touch the
    // headers again.
    UnLock();
    _ptrAudioBuffer->DeliverRecordedData();
    Lock();
    QueryPerformanceCounter(&t2);
    if (_hWaveIn == nullptr) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "input state has been modified during unlocked period");
      return -1;
    }
  }

  if (_AGC) {
    const uint32_t newMicLevel = _ptrAudioBuffer->NewMicLevel();
    // A level of 0 is taken as no change requested. Other values go to the setter thread, and the
    // lock held here protects the stored level against being read half-way through an update.
    if (newMicLevel != 0) {
      Trace::Add(kTraceStream, kTraceUtility, _id, "AGC change of volume: => new=%u", newMicLevel);
      _newMicLevel = newMicLevel;
      SetEvent(_hSetCaptureVolumeEvent);
    }
  }

  // Give back the block that was handed on a few blocks ago.
  if (_recDelayCount >= _recPutBackDelay) {
    // With a delay of 4, handling block 4 gives back block 0. Adding N_BUFFERS_IN keeps the index
    // from going negative near the start of the ring: at position 1 the same delay leads to
    // N_BUFFERS_IN - 3.
    const int putIndex = (static_cast<int>(_recBufCount) - _recPutBackDelay + N_BUFFERS_IN) % N_BUFFERS_IN;
    // The count is cleared before the block is queued again. Otherwise RecProc would take the old
    // data for a new recording when the ring comes round to this block.
    std::atomic_ref<DWORD>(_waveHeaderIn[putIndex].dwBytesRecorded).store(0);
    res = waveInUnprepareHeader(_hWaveIn, &_waveHeaderIn[putIndex], sizeof(WAVEHDR));
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "waveInUnprepareHeader(%d) failed (err=%d)", putIndex, res);
      TraceWaveInError(res);
    }
    res = waveInPrepareHeader(_hWaveIn, &_waveHeaderIn[putIndex], sizeof(WAVEHDR));
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "waveInPrepareHeader(%d) failed (err=%d)", putIndex, res);
      TraceWaveInError(res);
      return -1;
    }
    res = waveInAddBuffer(_hWaveIn, &_waveHeaderIn[putIndex], sizeof(WAVEHDR));
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "waveInAddBuffer(%d) failed (err=%d)", putIndex, res);
      TraceWaveInError(res);
      if (_recPutBackDelay >= 50) {
        if (_recError == 1) Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "pending recording error exists");
        _recError = 1;
        Trace::Add(kTraceError, kTraceUtility, _id, "kRecordingError message posted: _recPutBackDelay=%u",
                   _recPutBackDelay);
      } else {
        // Raising the delay by one makes the next call arrive at the same block again, because
        // position and delay have both grown by 1, so the block is retried and not lost. Once the
        // delay has reached 50, the error flag is raised instead.
        _recPutBackDelay++;
        Trace::Add(kTraceError, kTraceAudioDevice, _id, "_recPutBackDelay increased to %d", _recPutBackDelay);
      }
    }
  }
  // The count stops one above the delay, which keeps it from overflowing during long recordings
  // and still lets it follow when the delay is increased.
  if (_recDelayCount < _recPutBackDelay + 1) _recDelayCount++;
  _recBufCount++;

  if (fullBuffer) {
    consumedTime = t2.QuadPart - t1.QuadPart;
    // A negative time or one above a full second cannot be a useful measurement and is dropped, so
    // that a single outlier does not distort the load average.
    if (consumedTime < 0 || consumedTime > _perfFreq.QuadPart) consumedTime = 0;
  }
  return static_cast<int32_t>(nBytesRecorded);
}

int32_t AudioDeviceWindowsWave::GetClockDrift(const uint32_t plSamp, const uint32_t rcSamp) {
  // A counter that wrapped gains the smallest power of two not below its last value.
  auto diff = [](uint32_t now, uint32_t old) -> uint32_t {
    // A counter that fell from 65500 to 100 is assumed to have wrapped at 65536, which makes the
    // progress 100 + 65536 - 65500 = 136 samples.
    if (now >= old) return now - old;
    uint64_t p = 1;
    while (p < old) p <<= 1;
    return static_cast<uint32_t>(now + p - old);
  };
  const uint32_t plSampDiff = diff(plSamp, _plSampOld);
  const uint32_t rcSampDiff = diff(rcSamp, _rcSampOld);
  _plSampOld = plSamp;
  _rcSampOld = rcSamp;
  // The result is how many more samples were played than recorded since the last call. It is
  // positive when the output side runs faster; the unsigned difference becomes negative through
  // the cast when the input side is ahead.
  return static_cast<int32_t>(plSampDiff - rcSampDiff);
}

int32_t AudioDeviceWindowsWave::MonitorRecording(const uint32_t time) {
  // Checks that audio arrives at about its nominal rate. It is called after each collecting pass,
  // with the lock held, and compares the amount received with the time that has gone by.
  const uint16_t bytesPerSample = static_cast<uint16_t>(2 * _recChannels);
  const uint32_t nRecordedSamples = _recordedBytes / bytesPerSample;
  if (nRecordedSamples > 5 * N_REC_SAMPLES_PER_SEC) {
    // Just over five seconds of audio should take about five seconds to arrive. If it took more
    // than 5700 ms the input is running slow and the warning flag is set; in either case a new
    // measurement begins.
    if (time - _prevRecByteCheckTime > 5700) {
      if (_recWarning == 1) Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "pending recording warning exists");
      _recWarning = 1;
      Trace::Add(kTraceWarning, kTraceUtility, _id, "kRecordingWarning message posted: time-_prevRecByteCheckTime=%d",
                 time - _prevRecByteCheckTime);
    }
    _recordedBytes = 0;
    _prevRecByteCheckTime = time;
  }
  // Reached when eight seconds have gone by without the five seconds of audio that would have
  // restarted the measurement. Moving the time mark on limits the error to one report per eight
  // seconds.
  if (time - _prevRecByteCheckTime > 8000) {
    if (_recError == 1) Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "pending recording error exists");
    _recError = 1;
    Trace::Add(kTraceError, kTraceUtility, _id, "kRecordingError message posted: time-_prevRecByteCheckTime=%d",
               time - _prevRecByteCheckTime);
    _prevRecByteCheckTime = time;
  }
  return 0;
}

int32_t AudioDeviceWindowsWave::RestartTimerIfNeeded(const uint32_t time) {
  // Judges the timer by the gap between two passes of ThreadProcess while a stream is running. One
  // gap of 7 ms or less clears both counters, so only an unbroken run of late ticks leads to a
  // restart.
  const uint32_t diffMS = time - _prevTimerCheckTime;
  _prevTimerCheckTime = time;
  if (diffMS > 7) {
    _timerFaults++;
    if (_timerFaults > 5 && _timerRestartAttempts < 2) {
      Trace::Add(kTraceWarning, kTraceUtility, _id, " timer issue detected => timer is restarted");
      _timeEvent.StopTimer();
      _timeEvent.StartTimer(true, TIMER_PERIOD_MS);
      _timerRestartAttempts++;
      // The first restart comes at the sixth late tick in a row. Starting from -20 afterwards
      // gives the restarted timer 26 late ticks before a second attempt, and after two attempts no
      // more are made until a tick arrives on time.
      _timerFaults = -20;
    }
  } else {
    _timerFaults = 0;
    _timerRestartAttempts = 0;
  }
  return 0;
}

}  // namespace dederi
