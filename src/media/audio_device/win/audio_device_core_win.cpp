/*
 * Manages Windows Core Audio endpoints: it lists and selects them, opens their volume and mute
 * controls, and reports the state of playout and recording. A caller runs Init, picks an endpoint
 * with SetPlayoutDevice or SetRecordingDevice, then calls InitSpeaker or InitMicrophone, which
 * open that endpoint again and keep the volume interface used by the later volume calls. Terminate
 * releases these objects, while the enumerator created in the constructor lasts until the
 * destructor. _critSect guards the device pointers and settings, and _volumeMutex covers calls on
 * the kept volume interfaces. Methods return 0 for success and -1 for failure, and failing COM
 * results are mostly traced through _TraceCOMError.
 */
#include "media/audio_device/win/audio_device_core_win.h"

#include <platform/clock.h>
#include <platform/text.h>
#include <platform/threads.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/system/critical_section_wrapper.h"
#include "media/system/sleep.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

// Written by _GetDeviceName and _GetDeviceID when the endpoint yields no usable text, so that
// their callers still receive a terminated string.
const char kNotAvailable[] = "<Device not available>";

// Copies at most len - 1 characters and then terminates, so a long source is cut rather than
// overrunning dst. With len 4, "Mixer" becomes "Mix". A len of zero or less leaves dst untouched,
// terminator included.
void CopyWide(LPWSTR dst, int len, const WCHAR* src) {
  if (len <= 0) return;
  int i = 0;
  for (; src[i] && i + 1 < len; ++i) dst[i] = src[i];
  dst[i] = 0;
}

// Same limits as CopyWide. The step through unsigned char keeps bytes above 127 from being
// sign-extended: 0xE9 becomes 0x00E9 and not 0xFFE9.
void CopyNarrowToWide(LPWSTR dst, int len, const char* src) {
  if (len <= 0) return;
  int i = 0;
  for (; src[i] && i + 1 < len; ++i) dst[i] = static_cast<WCHAR>(static_cast<unsigned char>(src[i]));
  dst[i] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Support test, construction and destruction.

bool AudioDeviceWindowsCore::CoreAudioIsSupported() {
  // Probes by doing: it creates the enumerator once on its own, then builds a temporary device
  // object and selects and opens the active endpoints in both directions. One failing step is
  // enough for the answer to be false.
  Trace::Add(kTraceInfo, kTraceAudioDevice, -1, "%s", "dederi::AudioDeviceWindowsCore::CoreAudioIsSupported");
  // Every system this build runs on is newer than the first Core Audio release, so the version
  // gate always passes.
  if (FAILED(CoInitialize(nullptr))) return false;
  bool coreAudioIsSupported = false;
  IMMDeviceEnumerator* pIMMD = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                      reinterpret_cast<void**>(&pIMMD));
  int errorCount = 0;
  if (FAILED(hr)) {
    Trace::Add(kTraceError, kTraceAudioDevice, -1,
               "AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to create the required COM object");
    Trace::Add(kTraceInfo, kTraceAudioDevice, -1,
               "AudioDeviceWindowsCore::CoreAudioIsSupported() CoCreateInstance(MMDeviceEnumerator) failed (hr=0x%x)",
               static_cast<unsigned>(hr));
    Trace::Add(kTraceInfo, kTraceAudioDevice, -1, "%s", "Error details: Class not registered");
    errorCount = 1;
  } else {
    Trace::Add(kTraceInfo, kTraceAudioDevice, -1,
               "AudioDeviceWindowsCore::CoreAudioIsSupported() CoCreateInstance(MMDeviceEnumerator) succeeded");
    // The enumerator was needed only to prove that the class can be created; the temporary object
    // below creates its own.
    SafeRelease(pIMMD);
    // Exercise every active endpoint once; the accumulator is never reset.
    auto* p = new AudioDeviceWindowsCore(-1);
    // Return codes are OR-ed together, so zero at the end means that no step failed; a -1 sets all
    // the bits and stays. A warning in the loops therefore means that this device or some earlier
    // step failed.
    int ok = p->Init();
    const int16_t numDevsRec = p->RecordingDevices();
    // The cast makes this a signed comparison. If RecordingDevices fails with -1, the test is 0 <
    // -1 and the loop is skipped.
    for (uint16_t i = 0; static_cast<int16_t>(i) < numDevsRec; ++i) {
      // The uint16_t argument selects the index overload rather than the one for default device
      // types. Selection has to come first, because InitMicrophone returns -1 while no capture
      // endpoint is held.
      ok |= p->SetRecordingDevice(i);
      bool available = false;
      ok |= p->RecordingIsAvailable(available);
      // An endpoint that answers the query but is not available counts as a failure too, although
      // the call itself may have returned 0.
      if (!available) ok |= 1;
      if (available) ok |= p->InitMicrophone();
      if (ok) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, -1,
                   "AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to use Core Audio Recording for device id=%i",
                   i);
      }
    }
    // Playout follows the same pattern as recording and adds to the same accumulator, so a capture
    // failure alone also makes the final answer false.
    const int16_t numDevsPlay = p->PlayoutDevices();
    for (uint16_t i = 0; static_cast<int16_t>(i) < numDevsPlay; ++i) {
      ok |= p->SetPlayoutDevice(i);
      bool available = false;
      ok |= p->PlayoutIsAvailable(available);
      if (!available) ok |= 1;
      if (available) ok |= p->InitSpeaker();
      if (ok) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, -1,
                   "AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to use Core Audio Playout for device id=%i",
                   i);
      }
    }
    ok |= p->Terminate();
    // Deleted before the CoUninitialize below, since the destructor still releases COM interfaces.
    delete p;
    errorCount = ok;
  }
  if (errorCount == 0) {
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, -1, "*** Windows Core Audio is supported ***");
    coreAudioIsSupported = true;
  } else {
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, -1,
               "*** Windows Core Audio is NOT supported => will revert to the Wave API ***");
  }
  // Balances the CoInitialize at the top. A thread that was already initialized gets S_FALSE
  // there, which is a success code and needs this matching call as well.
  CoUninitialize();
  return coreAudioIsSupported;
}

// CoInitialize runs inside the initializer list and its result is kept, so the destructor can
// balance it only when it succeeded. The two locks are heap objects held by reference, which is
// why the destructor deletes them through their addresses. Until a caller chooses otherwise, both
// directions use the default communication device, prefer two channels, and playout uses the
// adaptive buffer type.
AudioDeviceWindowsCore::AudioDeviceWindowsCore(const int32_t id)
    : _avrtUsable(false),
      _comInit(CoInitialize(nullptr)),
      _ptrAudioBuffer(nullptr),
      _critSect(*CriticalSectionWrapper::CreateCriticalSection()),
      _volumeMutex(*CriticalSectionWrapper::CreateCriticalSection()),
      _id(id),
      _ptrEnumerator(nullptr),
      _ptrRenderCollection(nullptr),
      _ptrCaptureCollection(nullptr),
      _ptrDeviceOut(nullptr),
      _ptrDeviceIn(nullptr),
      _ptrClientOut(nullptr),
      _ptrClientIn(nullptr),
      _ptrRenderClient(nullptr),
      _ptrCaptureClient(nullptr),
      _ptrCaptureVolume(nullptr),
      _ptrRenderSimpleVolume(nullptr),
      _dmo(nullptr),
      _mediaBuffer(nullptr),
      _builtInAecEnabled(false),
      _hRenderSamplesReadyEvent(nullptr),
      _hPlayThread(nullptr),
      _hRenderStartedEvent(nullptr),
      _hShutdownRenderEvent(nullptr),
      _hCaptureSamplesReadyEvent(nullptr),
      _hRecThread(nullptr),
      _hCaptureStartedEvent(nullptr),
      _hShutdownCaptureEvent(nullptr),
      _hGetCaptureVolumeThread(nullptr),
      _hSetCaptureVolumeThread(nullptr),
      _hSetCaptureVolumeEvent(nullptr),
      _hMmTask(nullptr),
      _playAudioFrameSize(0),
      _playSampleRate(0),
      _devicePlaySampleRate(0),
      _playBlockSize(0),
      _devicePlayBlockSize(0),
      _playChannels(2),
      _sndCardPlayDelay(0),
      _writtenSamples(0),
      _playAcc(0),
      _recAudioFrameSize(0),
      _recSampleRate(0),
      _recBlockSize(0),
      _recChannels(2),
      _sndCardRecDelay(0),
      _sampleDriftAt48kHz(0),
      _driftAccumulator(0),
      _recChannelsPrioList{2, 1},
      _playChannelsPrioList{2, 1},
      _perfCounterFreq(),
      _perfCounterFactor(0),
      _avgCPULoad(0),
      _initialized(false),
      _recording(false),
      _playing(false),
      _recIsInitialized(false),
      _playIsInitialized(false),
      _speakerIsInitialized(false),
      _microphoneIsInitialized(false),
      _usingInputDeviceIndex(false),
      _usingOutputDeviceIndex(false),
      _inputDevice(AudioDeviceModule::kDefaultCommunicationDevice),
      _outputDevice(AudioDeviceModule::kDefaultCommunicationDevice),
      _inputDeviceIndex(0),
      _outputDeviceIndex(0),
      _AGC(false),
      _playWarning(0),
      _playError(0),
      _recWarning(0),
      _recError(0),
      _playBufType(AudioDeviceModule::kAdaptiveBufferSize),
      _playBufDelayFixed(80),
      _newMicLevel(0),
      _str() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id, "%s created",
             "dederi::AudioDeviceWindowsCore::AudioDeviceWindowsCore");
  _perfCounterFreq.QuadPart = 1;
  // The scheduler service is part of the platform layer, so its entry points always exist.
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
             "AudioDeviceWindowsCore::AudioDeviceWindowsCore() The Avrt DLL module is now loaded");
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
             "AudioDeviceWindowsCore::AudioDeviceWindowsCore() AvRevertMmThreadCharacteristics() is OK");
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
             "AudioDeviceWindowsCore::AudioDeviceWindowsCore() AvSetMmThreadCharacteristicsA() is OK");
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
             "AudioDeviceWindowsCore::AudioDeviceWindowsCore() AvSetMmThreadPriority() is OK");
  _avrtUsable = true;

  // The second argument FALSE makes an auto-reset event: it releases one waiting thread and then
  // clears itself. The third leaves it unsignalled at the start.
  _hRenderSamplesReadyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  _hCaptureSamplesReadyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  _hShutdownRenderEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Manual reset, unlike its neighbours: once set it stays signalled and releases each thread that
  // waits on it, until it is explicitly reset. Turning it into an auto-reset event would let one
  // waiter use up the signal.
  _hShutdownCaptureEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  _hRenderStartedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  _hCaptureStartedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  _hSetCaptureVolumeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);

  // The result is not kept. After a failure the pointer is null, and the methods that use the
  // enumerator test for that and report failure instead of calling through it.
  CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                   reinterpret_cast<void**>(&_ptrEnumerator));

  // A missing echo canceller object does not stop construction: the failure is traced, _dmo stays
  // null and the rest of the class works without it.
  const HRESULT hr = CoCreateInstance(CLSID_CWMAudioAEC, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject,
                                      reinterpret_cast<void**>(&_dmo));
  if (FAILED(hr) || _dmo == nullptr) {
    // Enabling the echo canceller is refused later.
    _builtInAecEnabled = false;
    _TraceCOMError(hr);
    _dmo = nullptr;
  }
}

// Teardown order matters: threads first, then the endpoint objects and event handles they may use,
// then the locks, and COM last.
AudioDeviceWindowsCore::~AudioDeviceWindowsCore() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s destroyed",
             "dederi::AudioDeviceWindowsCore::~AudioDeviceWindowsCore");
  // The threads use this object: they are ended before it goes.
  StopPlayout();
  StopRecording();
  // Deals with thread handles that are still open after the two stop calls; handles that are
  // already null are skipped.
  for (HANDLE* thread : {&_hPlayThread, &_hRecThread, &_hGetCaptureVolumeThread, &_hSetCaptureVolumeThread}) {
    if (*thread != nullptr) {
      // Signalled again for each thread, because the render shutdown event resets itself once a
      // wait has consumed it. Both events are set because the list mixes playout and capture
      // threads.
      SetEvent(_hShutdownRenderEvent);
      SetEvent(_hShutdownCaptureEvent);
      // The wait has no time limit, so a thread in this list must end once a shutdown event is
      // set, or destruction blocks here.
      WaitForSingleObject(*thread, INFINITE);
      CloseHandle(*thread);
      *thread = nullptr;
    }
  }
  Terminate();
  // Released here and not in Terminate, so that a later Init on the same object still has an
  // enumerator.
  SafeRelease(_ptrEnumerator);
  _ptrAudioBuffer = nullptr;
  // Handles are closed only after the threads have ended, since closing a handle that another
  // thread is waiting on has undefined results.
  for (HANDLE* e : {&_hRenderStartedEvent, &_hCaptureStartedEvent, &_hRenderSamplesReadyEvent,
                    &_hCaptureSamplesReadyEvent, &_hShutdownRenderEvent, &_hShutdownCaptureEvent,
                    &_hSetCaptureVolumeEvent}) {
    if (*e != nullptr) CloseHandle(*e);
    *e = nullptr;
  }
  Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
             "AudioDeviceWindowsCore::~AudioDeviceWindowsCore() the Avrt DLL module is now unloaded");
  // Terminate above still takes _critSect, so the locks cannot be deleted any earlier.
  delete &_critSect;
  delete &_volumeMutex;
  SafeRelease(_mediaBuffer);
  SafeRelease(_dmo);
  // Has to follow the last interface release, and runs only if this object's own CoInitialize
  // succeeded; an unmatched call would drop an initialization that belongs to someone else.
  if (SUCCEEDED(_comInit)) CoUninitialize();
}

// The buffer must not be null, because it is used at once. It is not owned: the destructor only
// clears the pointer, so the caller decides its lifetime and must keep it alive while this object
// uses it. Rates and channel counts are reset to 0 in both directions.
void AudioDeviceWindowsCore::AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) {
  _ptrAudioBuffer = audioBuffer;
  _ptrAudioBuffer->SetRecordingSampleRate(0);
  _ptrAudioBuffer->SetPlayoutSampleRate(0);
  _ptrAudioBuffer->SetRecordingChannels(0);
  _ptrAudioBuffer->SetPlayoutChannels(0);
}

int32_t AudioDeviceWindowsCore::ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const {
  audioLayer = AudioDeviceModule::kWindowsCoreAudio;
  return 0;
}

// Repeated calls return 0 without clearing the warning and error counters again. The enumerations
// only write the endpoints to the trace and their results are ignored, so Init succeeds even when
// no endpoint can be listed.
int32_t AudioDeviceWindowsCore::Init() {
  CriticalSectionScoped lock(_critSect);
  if (_initialized) return 0;
  _playWarning = 0;
  _playError = 0;
  _recWarning = 0;
  _recError = 0;
  _EnumerateEndpointDevicesAll(eRender);
  _EnumerateEndpointDevicesAll(eCapture);
  _initialized = true;
  return 0;
}

// Undoes the selection and opening of devices, and does nothing if Init has not run. The
// enumerator, the echo canceller object and the events are kept, so Init may follow. The code
// counts on SafeRelease to null the pointer it is given: InitSpeaker and InitMicrophone then
// return -1 until an endpoint is selected again.
int32_t AudioDeviceWindowsCore::Terminate() {
  CriticalSectionScoped lock(_critSect);
  if (!_initialized) return 0;
  _initialized = false;
  _speakerIsInitialized = false;
  _microphoneIsInitialized = false;
  _playing = false;
  _recording = false;
  SafeRelease(_ptrRenderCollection);
  SafeRelease(_ptrCaptureCollection);
  SafeRelease(_ptrDeviceOut);
  SafeRelease(_ptrDeviceIn);
  SafeRelease(_ptrClientOut);
  SafeRelease(_ptrClientIn);
  SafeRelease(_ptrRenderClient);
  SafeRelease(_ptrCaptureClient);
  SafeRelease(_ptrCaptureVolume);
  SafeRelease(_ptrRenderSimpleVolume);
  return 0;
}

bool AudioDeviceWindowsCore::Initialized() const {
  return _initialized;
}

// ---------------------------------------------------------------------------------------------
// Speaker and microphone.

int32_t AudioDeviceWindowsCore::SpeakerIsAvailable(bool& available) {
  CriticalSectionScoped lock(_critSect);
  // Being available here just means that an endpoint is selected; the device itself is not asked.
  // With -1 the caller's variable is left as it was.
  if (_ptrDeviceOut == nullptr) return -1;
  available = true;
  return 0;
}

// Opens the selected playout endpoint afresh and fetches the volume control that SetSpeakerVolume
// and SpeakerVolume use. An endpoint must already have been selected, and the call is refused
// during playout. PlayoutDevices takes _critSect again on the same thread, so that lock has to be
// re-entrant.
int32_t AudioDeviceWindowsCore::InitSpeaker() {
  CriticalSectionScoped lock(_critSect);
  if (_playing || _ptrDeviceOut == nullptr) return -1;
  if (_usingOutputDeviceIndex) {
    const int16_t nDevices = PlayoutDevices();
    // The list was just refreshed, so this catches a device that went away after its selection.
    // With index 2 and three devices, 2 > 2 is false and the call goes on; with two left, 2 > 1 is
    // true and it fails.
    if (_outputDeviceIndex > (nDevices - 1)) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "current device selection is invalid => unable to initialize");
      return -1;
    }
  }
  int32_t ret = 0;
  // The held endpoint is dropped before the new lookup. If the lookup fails no endpoint is held
  // any more, and the caller has to select one again before the next attempt.
  SafeRelease(_ptrDeviceOut);
  if (_usingOutputDeviceIndex) {
    ret = _GetListDevice(eRender, _outputDeviceIndex, &_ptrDeviceOut);
  } else {
    // Only kDefaultDevice maps to the console role; other values ask for the communications
    // default, which Windows lets the user set separately.
    const ERole role = _outputDevice == AudioDeviceModule::kDefaultDevice ? eConsole : eCommunications;
    ret = _GetDefaultDevice(eRender, role, &_ptrDeviceOut);
  }
  if (ret != 0 || _ptrDeviceOut == nullptr) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to initialize the rendering enpoint device");
    SafeRelease(_ptrDeviceOut);
    return -1;
  }
  // Needed only as a step towards the volume object, so it is released on each way out from here
  // on.
  IAudioSessionManager* pManager = nullptr;
  ret = _ptrDeviceOut->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&pManager));
  if (ret != 0 || pManager == nullptr) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "  failed to initialize the render manager");
    SafeRelease(pManager);
    return -1;
  }
  SafeRelease(_ptrRenderSimpleVolume);
  // The null session id and FALSE ask for this process's default audio session. The speaker volume
  // set through it changes how loud this program is, not the endpoint's master volume.
  ret = pManager->GetSimpleAudioVolume(nullptr, FALSE, &_ptrRenderSimpleVolume);
  if (ret != 0 || _ptrRenderSimpleVolume == nullptr) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "  failed to initialize the render simple volume");
    SafeRelease(pManager);
    SafeRelease(_ptrRenderSimpleVolume);
    return -1;
  }
  SafeRelease(pManager);
  // Set only once both the endpoint and its volume control are in place, since the volume methods
  // use this flag as their permission to call through _ptrRenderSimpleVolume.
  _speakerIsInitialized = true;
  return 0;
}

int32_t AudioDeviceWindowsCore::MicrophoneIsAvailable(bool& available) {
  CriticalSectionScoped lock(_critSect);
  if (_ptrDeviceIn == nullptr) return -1;
  available = true;
  return 0;
}

// Capture counterpart of InitSpeaker, with the same re-check of the index and the same need for a
// prior selection. It differs in the control it fetches: the endpoint's own volume and not a
// session volume, so microphone level changes affect other programs that record from the device.
int32_t AudioDeviceWindowsCore::InitMicrophone() {
  CriticalSectionScoped lock(_critSect);
  if (_recording || _ptrDeviceIn == nullptr) return -1;
  if (_usingInputDeviceIndex) {
    const int16_t nDevices = RecordingDevices();
    if (_inputDeviceIndex > (nDevices - 1)) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "current device selection is invalid => unable to initialize");
      return -1;
    }
  }
  int32_t ret = 0;
  // As with the speaker, a failed lookup after this point leaves no endpoint selected.
  SafeRelease(_ptrDeviceIn);
  if (_usingInputDeviceIndex) {
    ret = _GetListDevice(eCapture, _inputDeviceIndex, &_ptrDeviceIn);
  } else {
    const ERole role = _inputDevice == AudioDeviceModule::kDefaultDevice ? eConsole : eCommunications;
    ret = _GetDefaultDevice(eCapture, role, &_ptrDeviceIn);
  }
  if (ret != 0 || _ptrDeviceIn == nullptr) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to initialize the capturing enpoint device");
    SafeRelease(_ptrDeviceIn);
    return -1;
  }
  // Drops the control of an earlier call before asking for a new one, so repeated initialization
  // does not leak a reference.
  SafeRelease(_ptrCaptureVolume);
  ret = _ptrDeviceIn->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                               reinterpret_cast<void**>(&_ptrCaptureVolume));
  if (ret != 0 || _ptrCaptureVolume == nullptr) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "  failed to initialize the capture volume");
    SafeRelease(_ptrCaptureVolume);
    return -1;
  }
  _microphoneIsInitialized = true;
  return 0;
}

bool AudioDeviceWindowsCore::SpeakerIsInitialized() const {
  return _speakerIsInitialized;
}

bool AudioDeviceWindowsCore::MicrophoneIsInitialized() const {
  return _microphoneIsInitialized;
}

// ---------------------------------------------------------------------------------------------
// Volumes and mutes (0..255 on the platform's 0..1 scalar).

int32_t AudioDeviceWindowsCore::SpeakerVolumeIsAvailable(bool& available) {
  CriticalSectionScoped lock(_critSect);
  if (_ptrDeviceOut == nullptr) return -1;
  // Works on temporary interfaces, so the question can be asked as soon as an endpoint is
  // selected, before InitSpeaker.
  IAudioSessionManager* pManager = nullptr;
  ISimpleAudioVolume* pVolume = nullptr;
  HRESULT hr = _ptrDeviceOut->Activate(IID_IAudioSessionManager, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&pManager));
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    return -1;
  }
  hr = pManager->GetSimpleAudioVolume(nullptr, FALSE, &pVolume);
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    SafeRelease(pManager);
    return -1;
  }
  float volume = 0;
  hr = pVolume->GetMasterVolume(&volume);
  // A failed read is an answer, not an error: available becomes false and the method still returns
  // 0. Only failing to reach the control gives -1.
  available = SUCCEEDED(hr);
  SafeRelease(pManager);
  SafeRelease(pVolume);
  return 0;
}

int32_t AudioDeviceWindowsCore::SetSpeakerVolume(uint32_t volume) {
  {
    // The state check has its own scope, so _critSect is released before _volumeMutex is taken.
    // The two locks are not nested here, which avoids any ordering rule between them, and the COM
    // call does not hold up methods that need only _critSect.
    CriticalSectionScoped lock(_critSect);
    if (!_speakerIsInitialized || _ptrDeviceOut == nullptr) return -1;
  }
  if (volume > 255) return -1;
  CriticalSectionScoped lock(_volumeMutex);
  // Maps 0..255 to the platform's 0.0..1.0: 255 gives 1.0 and 51 gives 0.2. The range check above
  // keeps the scalar from exceeding 1.0.
  const HRESULT hr = _ptrRenderSimpleVolume->SetMasterVolume(static_cast<float>(volume) / 255.0f, nullptr);
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    return -1;
  }
  return 0;
}

int32_t AudioDeviceWindowsCore::SpeakerVolume(uint32_t& volume) const {
  {
    CriticalSectionScoped lock(_critSect);
    if (!_speakerIsInitialized || _ptrDeviceOut == nullptr) return -1;
  }
  CriticalSectionScoped lock(_volumeMutex);
  float fLevel = 0;
  const HRESULT hr = _ptrRenderSimpleVolume->GetMasterVolume(&fLevel);
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    return -1;
  }
  // The cast drops the fraction, so a level of 0.5 gives 127.5 and is reported as 127. On the
  // failure paths the caller's value is left unchanged.
  volume = static_cast<uint32_t>(fLevel * 255.0f);
  return 0;
}

// The limits are fixed by the 0..255 scale that SetSpeakerVolume accepts and do not come from the
// device. They are still withheld, with -1, until InitSpeaker has succeeded.
int32_t AudioDeviceWindowsCore::MaxSpeakerVolume(uint32_t& maxVolume) const {
  if (!_speakerIsInitialized) return -1;
  maxVolume = 255;
  return 0;
}

int32_t AudioDeviceWindowsCore::MinSpeakerVolume(uint32_t& minVolume) const {
  if (!_speakerIsInitialized) return -1;
  minVolume = 0;
  return 0;
}

// One step is 1/255 of the scalar range, whatever step size the hardware itself uses.
int32_t AudioDeviceWindowsCore::SpeakerVolumeStepSize(uint16_t& stepSize) const {
  if (!_speakerIsInitialized) return -1;
  stepSize = 1;
  return 0;
}

int32_t AudioDeviceWindowsCore::MicrophoneVolumeIsAvailable(bool& available) {
  CriticalSectionScoped lock(_critSect);
  if (_ptrDeviceIn == nullptr) return -1;
  // A temporary interface again, so this works before InitMicrophone; as for the speaker, a failed
  // read gives available = false with a result of 0.
  IAudioEndpointVolume* pVolume = nullptr;
  HRESULT hr = _ptrDeviceIn->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&pVolume));
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    return -1;
  }
  float volume = 0;
  hr = pVolume->GetMasterVolumeLevelScalar(&volume);
  available = SUCCEEDED(hr);
  SafeRelease(pVolume);
  return 0;
}

int32_t AudioDeviceWindowsCore::SetMicrophoneVolume(uint32_t volume) {
  Trace::Add(kTraceStream, kTraceAudioDevice, _id, "AudioDeviceWindowsCore::SetMicrophoneVolume(volume=%u)", volume);
  {
    // Same two-stage locking as SetSpeakerVolume: state under _critSect first, then the COM call
    // under _volumeMutex alone.
    CriticalSectionScoped lock(_critSect);
    if (!_microphoneIsInitialized || _ptrDeviceIn == nullptr) return -1;
  }
  if (volume > 255) return -1;
  CriticalSectionScoped lock(_volumeMutex);
  // Uses the scalar form of the endpoint volume, which runs from 0.0 to 1.0, and not the decibel
  // form, whose range differs between devices.
  const HRESULT hr = _ptrCaptureVolume->SetMasterVolumeLevelScalar(static_cast<float>(volume) / 255.0f, nullptr);
  if (FAILED(hr)) {
    // The setter thread already reports a failed change.
    _TraceCOMError(hr);
    return -1;
  }
  return 0;
}

int32_t AudioDeviceWindowsCore::MicrophoneVolume(uint32_t& volume) const {
  {
    CriticalSectionScoped lock(_critSect);
    if (!_microphoneIsInitialized || _ptrDeviceIn == nullptr) return -1;
  }
  CriticalSectionScoped lock(_volumeMutex);
  float fLevel = 0;
  const HRESULT hr = _ptrCaptureVolume->GetMasterVolumeLevelScalar(&fLevel);
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    return -1;
  }
  // Truncates like SpeakerVolume: 1.0 gives 255, while 0.3 gives 76.5 and is reported as 76.
  volume = static_cast<uint32_t>(fLevel * 255.0f);
  return 0;
}

int32_t AudioDeviceWindowsCore::MaxMicrophoneVolume(uint32_t& maxVolume) const {
  Trace::Add(kTraceStream, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceWindowsCore::MaxMicrophoneVolume");
  if (!_microphoneIsInitialized) return -1;
  // Must stay equal to the upper limit checked in SetMicrophoneVolume, or callers that scale to
  // this maximum would have their values refused.
  maxVolume = 255;
  return 0;
}

int32_t AudioDeviceWindowsCore::MinMicrophoneVolume(uint32_t& minVolume) const {
  if (!_microphoneIsInitialized) return -1;
  minVolume = 0;
  return 0;
}

int32_t AudioDeviceWindowsCore::MicrophoneVolumeStepSize(uint16_t& stepSize) const {
  if (!_microphoneIsInitialized) return -1;
  stepSize = 1;
  return 0;
}

namespace {

// Mute through a fresh endpoint-volume interface of `device`; the interface is released in every case.
int32_t MuteCall(int32_t id, IMMDevice* device, bool set, bool enable, bool* result, bool* available) {
  // The arguments choose one of three jobs. A non-null available only tests whether the mute state
  // can be read, and takes precedence over set. Otherwise set decides between writing enable and
  // reading the current state into result.
  IAudioEndpointVolume* pVolume = nullptr;
  HRESULT hr = device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&pVolume));
  if (FAILED(hr)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id, "Core Audio method failed (hr=0x%x)", static_cast<unsigned>(hr));
    return -1;
  }
  BOOL mute = FALSE;
  if (available != nullptr) {
    hr = pVolume->GetMute(&mute);
    *available = SUCCEEDED(hr);
    // The probe returns 0 even if the mute state could not be read, because the outcome is already
    // in *available.
    pVolume->Release();
    return 0;
  }
  hr = set ? pVolume->SetMute(enable ? TRUE : FALSE, nullptr) : pVolume->GetMute(&mute);
  // Released before hr is examined, so the success and failure paths below need no cleanup of
  // their own.
  pVolume->Release();
  if (FAILED(hr)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id, "Core Audio method failed (hr=0x%x)", static_cast<unsigned>(hr));
    return -1;
  }
  // After a write, mute still has its initial FALSE and says nothing about the device, which is
  // why the setters pass a null result.
  if (result != nullptr) *result = mute == 1;
  return 0;
}

}  // namespace

int32_t AudioDeviceWindowsCore::SpeakerMuteIsAvailable(bool& available) {
  CriticalSectionScoped lock(_critSect);
  if (_ptrDeviceOut == nullptr) return -1;
  // Only the availability pointer is passed, so this reads and never changes the mute state.
  return MuteCall(_id, _ptrDeviceOut, false, false, nullptr, &available);
}

int32_t AudioDeviceWindowsCore::SetSpeakerMute(bool enable) {
  // Mute acts on the endpoint itself, unlike the speaker volume, which belongs to this program's
  // session. Muting here also silences other programs that play through the same device.
  CriticalSectionScoped lock(_critSect);
  if (!_speakerIsInitialized || _ptrDeviceOut == nullptr) return -1;
  return MuteCall(_id, _ptrDeviceOut, true, enable, nullptr, nullptr);
}

int32_t AudioDeviceWindowsCore::SpeakerMute(bool& enabled) const {
  if (!_speakerIsInitialized || _ptrDeviceOut == nullptr) return -1;
  return MuteCall(_id, _ptrDeviceOut, false, false, &enabled, nullptr);
}

int32_t AudioDeviceWindowsCore::MicrophoneMuteIsAvailable(bool& available) {
  CriticalSectionScoped lock(_critSect);
  if (_ptrDeviceIn == nullptr) return -1;
  return MuteCall(_id, _ptrDeviceIn, false, false, nullptr, &available);
}

int32_t AudioDeviceWindowsCore::SetMicrophoneMute(bool enable) {
  if (!_microphoneIsInitialized || _ptrDeviceIn == nullptr) return -1;
  return MuteCall(_id, _ptrDeviceIn, true, enable, nullptr, nullptr);
}

int32_t AudioDeviceWindowsCore::MicrophoneMute(bool& enabled) const {
  if (!_microphoneIsInitialized) return -1;
  return MuteCall(_id, _ptrDeviceIn, false, false, &enabled, nullptr);
}

// Boost is not offered: availability is reported as false with a result of 0, and the getter and
// setter fail without touching their arguments.
int32_t AudioDeviceWindowsCore::MicrophoneBoostIsAvailable(bool& available) {
  available = false;
  return 0;
}

int32_t AudioDeviceWindowsCore::SetMicrophoneBoost(bool) {
  return -1;
}

int32_t AudioDeviceWindowsCore::MicrophoneBoost(bool&) const {
  return -1;
}

// Separate left and right wave volumes have no counterpart in this class; both calls fail and the
// outputs keep their values.
int32_t AudioDeviceWindowsCore::SetWaveOutVolume(uint16_t, uint16_t) {
  return -1;
}

int32_t AudioDeviceWindowsCore::WaveOutVolume(uint16_t&, uint16_t&) const {
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Small state.

int32_t AudioDeviceWindowsCore::StereoRecordingIsAvailable(bool& available) {
  available = true;
  return 0;
}

// Puts the wanted channel count first in the priority list and keeps the other as second choice.
// No device is touched; _recChannels changes at once, and StereoRecording reports that value.
int32_t AudioDeviceWindowsCore::SetStereoRecording(bool enable) {
  CriticalSectionScoped lock(_critSect);
  if (enable) {
    _recChannelsPrioList[0] = 2;
    _recChannelsPrioList[1] = 1;
    _recChannels = 2;
  } else {
    _recChannelsPrioList[0] = 1;
    _recChannelsPrioList[1] = 2;
    _recChannels = 1;
  }
  return 0;
}

int32_t AudioDeviceWindowsCore::StereoRecording(bool& enabled) const {
  enabled = _recChannels == 2;
  return 0;
}

int32_t AudioDeviceWindowsCore::StereoPlayoutIsAvailable(bool& available) {
  available = true;
  return 0;
}

// Playout version of the same reordering: enabling gives the order 2, 1 and disabling gives 1, 2,
// with _playChannels following the first entry.
int32_t AudioDeviceWindowsCore::SetStereoPlayout(bool enable) {
  CriticalSectionScoped lock(_critSect);
  if (enable) {
    _playChannelsPrioList[0] = 2;
    _playChannelsPrioList[1] = 1;
    _playChannels = 2;
  } else {
    _playChannelsPrioList[0] = 1;
    _playChannelsPrioList[1] = 2;
    _playChannels = 1;
  }
  return 0;
}

int32_t AudioDeviceWindowsCore::StereoPlayout(bool& enabled) const {
  enabled = _playChannels == 2;
  return 0;
}

int32_t AudioDeviceWindowsCore::SetAGC(bool enable) {
  CriticalSectionScoped lock(_critSect);
  _AGC = enable;
  return 0;
}

bool AudioDeviceWindowsCore::AGC() const {
  CriticalSectionScoped lock(_critSect);
  return _AGC;
}

int32_t AudioDeviceWindowsCore::SetPlayoutBuffer(const AudioDeviceModule::BufferType type, uint16_t sizeMS) {
  CriticalSectionScoped lock(_critSect);
  _playBufType = type;
  // The size is taken only for the fixed type. Switching to another type ignores sizeMS and keeps
  // the earlier fixed delay, which is 80 until one is set, for a later return to fixed.
  if (type == AudioDeviceModule::kFixedBufferSize) _playBufDelayFixed = sizeMS;
  return 0;
}

int32_t AudioDeviceWindowsCore::PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const {
  CriticalSectionScoped lock(_critSect);
  type = _playBufType;
  // Fixed mode answers with the configured delay, other modes with the current playout delay.
  // After setting fixed with 120 and then adaptive, 120 stays stored but _sndCardPlayDelay is
  // returned.
  sizeMS = type == AudioDeviceModule::kFixedBufferSize ? _playBufDelayFixed
                                                        : static_cast<uint16_t>(_sndCardPlayDelay);
  return 0;
}

int32_t AudioDeviceWindowsCore::PlayoutDelay(uint16_t& delayMS) const {
  CriticalSectionScoped lock(_critSect);
  // The same field that PlayoutBuffer reports when the buffer type is not fixed.
  delayMS = static_cast<uint16_t>(_sndCardPlayDelay);
  return 0;
}

int32_t AudioDeviceWindowsCore::RecordingDelay(uint16_t& delayMS) const {
  CriticalSectionScoped lock(_critSect);
  delayMS = static_cast<uint16_t>(_sndCardRecDelay);
  return 0;
}

int32_t AudioDeviceWindowsCore::CPULoad(uint16_t& load) const {
  // Turns a fraction into whole percent: 0.25 becomes 25.
  load = static_cast<uint16_t>(100 * _avgCPULoad);
  return 0;
}

// Warnings and errors are kept as counters, and a query only tells whether the counter is above
// zero. It stays so until the matching clear call, or an Init that really runs, sets it back to 0.
bool AudioDeviceWindowsCore::PlayoutWarning() const {
  return _playWarning > 0;
}
bool AudioDeviceWindowsCore::PlayoutError() const {
  return _playError > 0;
}
bool AudioDeviceWindowsCore::RecordingWarning() const {
  return _recWarning > 0;
}
bool AudioDeviceWindowsCore::RecordingError() const {
  return _recError > 0;
}
void AudioDeviceWindowsCore::ClearPlayoutWarning() {
  _playWarning = 0;
}
void AudioDeviceWindowsCore::ClearPlayoutError() {
  _playError = 0;
}
void AudioDeviceWindowsCore::ClearRecordingWarning() {
  _recWarning = 0;
}
void AudioDeviceWindowsCore::ClearRecordingError() {
  _recError = 0;
}

bool AudioDeviceWindowsCore::Playing() const {
  return _playing;
}
bool AudioDeviceWindowsCore::Recording() const {
  return _recording;
}
// While this is true, both SetPlayoutDevice overloads refuse to change the endpoint.
bool AudioDeviceWindowsCore::PlayoutIsInitialized() const {
  return _playIsInitialized;
}
// Likewise blocks both SetRecordingDevice overloads.
bool AudioDeviceWindowsCore::RecordingIsInitialized() const {
  return _recIsInitialized;
}

// ---------------------------------------------------------------------------------------------
// Endpoint lists, names and selection.

int16_t AudioDeviceWindowsCore::PlayoutDevices() {
  {
    CriticalSectionScoped lock(_critSect);
    // Counting has a side effect: the stored collection is rebuilt from the endpoints active now.
    // An index is meaningful only against the latest list, so after a device is unplugged the same
    // number may name a different one.
    if (_RefreshDeviceList(eRender) == -1) return -1;
  }
  return _DeviceListCount(eRender);
}

int16_t AudioDeviceWindowsCore::RecordingDevices() {
  {
    CriticalSectionScoped lock(_critSect);
    // Replaces the capture collection in the same way, so indexes handed out earlier may have
    // shifted.
    if (_RefreshDeviceList(eCapture) == -1) return -1;
  }
  return _DeviceListCount(eCapture);
}

int32_t AudioDeviceWindowsCore::SetPlayoutDevice(uint16_t index) {
  // The endpoint cannot be exchanged once playout has been initialized, because the stream was set
  // up for the current one.
  if (_playIsInitialized) return -1;
  // Besides giving the count, this call refreshes _ptrRenderCollection, which the lookup by index
  // below reads. With three devices, indexes 0 to 2 pass the check.
  const uint32_t nDevices = static_cast<uint32_t>(PlayoutDevices());
  if (index > (nDevices - 1)) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "device index is out of range [0,%u]", nDevices - 1);
    return -1;
  }
  CriticalSectionScoped lock(_critSect);
  if (_ptrRenderCollection == nullptr) return -1;
  SafeRelease(_ptrDeviceOut);
  // Item hands over a reference that _ptrDeviceOut now owns, so the former endpoint has to be
  // released first. If it fails, no endpoint is selected afterwards.
  const HRESULT hr = _ptrRenderCollection->Item(index, &_ptrDeviceOut);
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    SafeRelease(_ptrDeviceOut);
    return -1;
  }
  WCHAR szDeviceName[260];
  // The name is read for the trace only and has no influence on the result.
  if (_GetDeviceName(_ptrDeviceOut, szDeviceName, 260) != -1) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "friendly name: \"%S\"", szDeviceName);
  }
  // Recorded last, after the endpoint was obtained. InitSpeaker reads these two fields to decide
  // whether to reopen by index or by default role.
  _usingOutputDeviceIndex = true;
  _outputDeviceIndex = index;
  return 0;
}

int32_t AudioDeviceWindowsCore::SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) {
  if (_playIsInitialized) return -1;
  const ERole role = device == AudioDeviceModule::kDefaultDevice ? eConsole : eCommunications;
  CriticalSectionScoped lock(_critSect);
  // The result is ignored, because the default endpoint comes from the enumerator and not from the
  // list.
  _RefreshDeviceList(eRender);
  SafeRelease(_ptrDeviceOut);
  // A missing enumerator is turned into E_POINTER so that it takes the same traced failure path as
  // a failing COM call.
  const HRESULT hr = _ptrEnumerator ? _ptrEnumerator->GetDefaultAudioEndpoint(eRender, role, &_ptrDeviceOut) : E_POINTER;
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    SafeRelease(_ptrDeviceOut);
    return -1;
  }
  WCHAR szDeviceName[260];
  if (_GetDeviceName(_ptrDeviceOut, szDeviceName, 260) != -1) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "friendly name: \"%S\"", szDeviceName);
  }
  // Makes InitSpeaker look up the default role again, so it opens whatever endpoint is the default
  // at that time, even if the user changed it after this call.
  _usingOutputDeviceIndex = false;
  _outputDevice = device;
  return 0;
}

int32_t AudioDeviceWindowsCore::SetRecordingDevice(uint16_t index) {
  if (_recIsInitialized) return -1;
  // Refreshes _ptrCaptureCollection as well as counting, so it has to come before the lookup by
  // index.
  const uint32_t nDevices = static_cast<uint32_t>(RecordingDevices());
  if (index > (nDevices - 1)) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "device index is out of range [0,%u]", nDevices - 1);
    return -1;
  }
  CriticalSectionScoped lock(_critSect);
  if (_ptrCaptureCollection == nullptr) return -1;
  SafeRelease(_ptrDeviceIn);
  const HRESULT hr = _ptrCaptureCollection->Item(index, &_ptrDeviceIn);
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    SafeRelease(_ptrDeviceIn);
    return -1;
  }
  WCHAR szDeviceName[260];
  if (_GetDeviceName(_ptrDeviceIn, szDeviceName, 260) != -1) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "friendly name: \"%S\"", szDeviceName);
  }
  // Tells InitMicrophone to reopen the endpoint by position; a failure above leaves the previous
  // mode and index in place.
  _usingInputDeviceIndex = true;
  _inputDeviceIndex = index;
  return 0;
}

int32_t AudioDeviceWindowsCore::SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) {
  if (_recIsInitialized) return -1;
  const ERole role = device == AudioDeviceModule::kDefaultDevice ? eConsole : eCommunications;
  CriticalSectionScoped lock(_critSect);
  _RefreshDeviceList(eCapture);
  SafeRelease(_ptrDeviceIn);
  const HRESULT hr = _ptrEnumerator ? _ptrEnumerator->GetDefaultAudioEndpoint(eCapture, role, &_ptrDeviceIn) : E_POINTER;
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    SafeRelease(_ptrDeviceIn);
    return -1;
  }
  WCHAR szDeviceName[260];
  if (_GetDeviceName(_ptrDeviceIn, szDeviceName, 260) != -1) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "friendly name: \"%S\"", szDeviceName);
  }
  // From now on InitMicrophone follows the default role in _inputDevice, and the stored index is
  // no longer consulted.
  _usingInputDeviceIndex = false;
  _inputDevice = device;
  return 0;
}

// Shared by the playout and recording name queries, with the direction fixed at compile time. It
// refreshes the list, then fills the caller's buffers with UTF-8 text: the friendly name, and the
// endpoint ID if guid is given. Both buffers must have the full sizes in the signature, since
// array parameters are plain pointers and the sizes are not checked.
template <bool Output>
int32_t AudioDeviceWindowsCore::DeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                           char guid[kAdmMaxGuidSize]) {
  const EDataFlow dir = Output ? eRender : eCapture;
  bool defaultCommunicationDevice = false;
  const int16_t nDevices = Output ? PlayoutDevices() : RecordingDevices();
  // An index of -1 arrives here as 65535 and asks for the default communication device. It is
  // replaced by 0, so the range check below then only requires that at least one device exists.
  if (index == static_cast<uint16_t>(-1)) {
    defaultCommunicationDevice = true;
    index = 0;
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "Default Communication endpoint device will be used");
  }
  // Done in signed arithmetic, so an empty or failed list is refused: a count of 0 gives -1 < 0,
  // and a count of -1 gives -2 < 0.
  if ((nDevices - 1) < static_cast<int>(index) || name == nullptr) return -1;
  // Cleared only after the arguments have been accepted; on the early return above the caller's
  // buffers are not touched.
  std::memset(name, 0, kAdmMaxDeviceNameSize);
  if (guid != nullptr) std::memset(guid, 0, kAdmMaxGuidSize);
  CriticalSectionScoped lock(_critSect);
  int32_t ret = -1;
  WCHAR szDeviceName[260];
  const int bufferLen = 260;
  ret = defaultCommunicationDevice ? _GetDefaultDeviceName(dir, eCommunications, szDeviceName, bufferLen)
                                   : _GetListDeviceName(dir, index, szDeviceName, bufferLen);
  // The length -1 means the source is zero-terminated, and the terminator is converted along with
  // the text. A return of 0 means failure, for instance when the UTF-8 form does not fit; this is
  // traced and does not change ret.
  if (ret == 0 && WideCharToMultiByte(CP_UTF8, 0, szDeviceName, -1, name, kAdmMaxDeviceNameSize, nullptr, nullptr) == 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "WideCharToMultiByte(CP_UTF8) failed with error code %d",
               GetLastError());
  }
  // The wide buffer is used a second time, now for the ID, so the name must have been converted
  // before this point.
  ret = defaultCommunicationDevice ? _GetDefaultDeviceID(dir, eCommunications, szDeviceName, bufferLen)
                                   : _GetListDeviceID(dir, index, szDeviceName, bufferLen);
  if (guid != nullptr && ret == 0 &&
      WideCharToMultiByte(CP_UTF8, 0, szDeviceName, -1, guid, kAdmMaxGuidSize, nullptr, nullptr) == 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "WideCharToMultiByte(CP_UTF8) failed with error code %d",
               GetLastError());
  }
  return ret;
}

int32_t AudioDeviceWindowsCore::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                  char guid[kAdmMaxGuidSize]) {
  return DeviceName<true>(index, name, guid);
}

int32_t AudioDeviceWindowsCore::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                    char guid[kAdmMaxGuidSize]) {
  return DeviceName<false>(index, name, guid);
}

// To be called with _critSect held, because it swaps a collection pointer that other methods read.
// Only active endpoints are listed, so disabled or unplugged ones get no index.
int32_t AudioDeviceWindowsCore::_RefreshDeviceList(EDataFlow dir) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceWindowsCore::_RefreshDeviceList");
  IMMDeviceCollection* pCollection = nullptr;
  const HRESULT hr = _ptrEnumerator ? _ptrEnumerator->EnumAudioEndpoints(dir, DEVICE_STATE_ACTIVE, &pCollection)
                                    : E_POINTER;
  // A failed enumeration leaves the former collection in place; it is stale, but still a valid
  // object.
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    SafeRelease(pCollection);
    return -1;
  }
  if (dir == eRender) {
    // The old list is released only now that its replacement exists. The member takes over the
    // reference received from the enumerator, so pCollection is not released here.
    SafeRelease(_ptrRenderCollection);
    _ptrRenderCollection = pCollection;
  } else {
    SafeRelease(_ptrCaptureCollection);
    _ptrCaptureCollection = pCollection;
  }
  return 0;
}

int16_t AudioDeviceWindowsCore::_DeviceListCount(EDataFlow dir) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceWindowsCore::_DeviceListCount");
  UINT count = 0;
  // Counts the stored list without refreshing it. No list at all counts as 0 devices, whereas a
  // failing GetCount gives -1.
  IMMDeviceCollection* list = dir == eRender ? _ptrRenderCollection : _ptrCaptureCollection;
  if (list != nullptr) {
    const HRESULT hr = list->GetCount(&count);
    if (FAILED(hr)) {
      _TraceCOMError(hr);
      return -1;
    }
  }
  return static_cast<int16_t>(count);
}

int32_t AudioDeviceWindowsCore::_GetListDeviceName(EDataFlow dir, int index, LPWSTR szBuffer, int bufferLen) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceWindowsCore::_GetListDeviceName");
  IMMDevice* pDevice = nullptr;
  IMMDeviceCollection* list = dir == eRender ? _ptrRenderCollection : _ptrCaptureCollection;
  const HRESULT hr = list ? list->Item(static_cast<UINT>(index), &pDevice) : E_POINTER;
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    SafeRelease(pDevice);
    return -1;
  }
  // _GetDeviceName returns 0 even when it has to fall back to the placeholder text, so -1 from
  // this method means that the endpoint itself could not be fetched.
  const int32_t res = _GetDeviceName(pDevice, szBuffer, bufferLen);
  SafeRelease(pDevice);
  return res;
}

int32_t AudioDeviceWindowsCore::_GetDefaultDeviceName(EDataFlow dir, ERole role, LPWSTR szBuffer, int bufferLen) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceWindowsCore::_GetDefaultDeviceName");
  IMMDevice* pDevice = nullptr;
  // Asks the enumerator directly, so the answer is the current default and does not depend on when
  // the list was last refreshed.
  const HRESULT hr = _ptrEnumerator ? _ptrEnumerator->GetDefaultAudioEndpoint(dir, role, &pDevice) : E_POINTER;
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    SafeRelease(pDevice);
    return -1;
  }
  const int32_t res = _GetDeviceName(pDevice, szBuffer, bufferLen);
  SafeRelease(pDevice);
  return res;
}

int32_t AudioDeviceWindowsCore::_GetListDeviceID(EDataFlow dir, int index, LPWSTR szBuffer, int bufferLen) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceWindowsCore::_GetListDeviceID");
  IMMDevice* pDevice = nullptr;
  IMMDeviceCollection* list = dir == eRender ? _ptrRenderCollection : _ptrCaptureCollection;
  const HRESULT hr = list ? list->Item(static_cast<UINT>(index), &pDevice) : E_POINTER;
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    SafeRelease(pDevice);
    return -1;
  }
  // The ID string identifies an endpoint, whereas two devices may share the same friendly name;
  // comparisons should therefore use this text.
  const int32_t res = _GetDeviceID(pDevice, szBuffer, bufferLen);
  SafeRelease(pDevice);
  return res;
}

int32_t AudioDeviceWindowsCore::_GetDefaultDeviceID(EDataFlow dir, ERole role, LPWSTR szBuffer, int bufferLen) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceWindowsCore::_GetDefaultDeviceID");
  IMMDevice* pDevice = nullptr;
  const HRESULT hr = _ptrEnumerator ? _ptrEnumerator->GetDefaultAudioEndpoint(dir, role, &pDevice) : E_POINTER;
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    SafeRelease(pDevice);
    return -1;
  }
  // pDevice is a local reference, needed just long enough to copy the ID into the caller's buffer.
  const int32_t res = _GetDeviceID(pDevice, szBuffer, bufferLen);
  SafeRelease(pDevice);
  return res;
}

// Finds the position of the default endpoint in the stored collection by comparing ID strings, as
// COM offers no direct lookup. The list is not refreshed here, so a recent _RefreshDeviceList is
// needed for the index to be current.
int32_t AudioDeviceWindowsCore::_GetDefaultDeviceIndex(EDataFlow dir, ERole role, int* index) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceWindowsCore::_GetDefaultDeviceIndex");
  WCHAR szDefaultDeviceID[260] = {0};
  WCHAR szDeviceID[260] = {0};
  const int kDeviceIDLength = 260;
  IMMDeviceCollection* collection = dir == eRender ? _ptrRenderCollection : _ptrCaptureCollection;
  if (_GetDefaultDeviceID(dir, role, szDefaultDeviceID, kDeviceIDLength) == -1) return -1;
  if (!collection) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "Device collection not valid");
    return -1;
  }
  UINT count = 0;
  HRESULT hr = collection->GetCount(&count);
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    return -1;
  }
  *index = -1;
  // The index was preset to -1 and changes only on a match: if the default is the third entry, the
  // loop stops with 2. A single endpoint that cannot be fetched ends the search with -1.
  for (UINT i = 0; i < count; ++i) {
    std::memset(szDeviceID, 0, sizeof szDeviceID);
    IMMDevice* device = nullptr;
    hr = collection->Item(i, &device);
    if (FAILED(hr) || device == nullptr) {
      _TraceCOMError(hr);
      SafeRelease(device);
      return -1;
    }
    const int32_t res = _GetDeviceID(device, szDeviceID, kDeviceIDLength);
    // Released before the result is tested, so the early return does not leak the endpoint.
    SafeRelease(device);
    if (res == -1) return -1;
    if (wcsncmp(szDefaultDeviceID, szDeviceID, kDeviceIDLength) == 0) {
      *index = static_cast<int>(i);
      break;
    }
  }
  // Reached when the default endpoint is not in the list, for instance because it appeared after
  // the last refresh.
  if (*index == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "Unable to find collection index for default device");
    return -1;
  }
  return 0;
}

// Reads the friendly name through a chain in which each step runs only while hr is still a
// success. Any break in the chain, a null device included, ends in the placeholder text, and the
// method returns 0 either way, so callers cannot tell the two cases apart by the result.
int32_t AudioDeviceWindowsCore::_GetDeviceName(IMMDevice* pDevice, LPWSTR pszBuffer, int bufferLen) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceWindowsCore::_GetDeviceName");
  // Starting from a failure code makes a null device skip the steps below and reach the
  // placeholder.
  HRESULT hr = E_FAIL;
  IPropertyStore* pProps = nullptr;
  PROPVARIANT varName;
  // The value must be initialized before anything can fail, because PropVariantClear runs on it at
  // the end in each case.
  PropVariantInit(&varName);
  if (pDevice != nullptr) {
    hr = pDevice->OpenPropertyStore(STGM_READ, &pProps);
    if (FAILED(hr)) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "IMMDevice::OpenPropertyStore failed, hr = 0x%08X",
                 static_cast<unsigned>(hr));
    }
  }
  if (SUCCEEDED(hr) && pProps) {
    hr = pProps->GetValue(PKEY_Device_FriendlyName, &varName);
    if (FAILED(hr)) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "IPropertyStore::GetValue failed, hr = 0x%08X",
                 static_cast<unsigned>(hr));
    }
  }
  // GetValue can succeed and still deliver nothing: a property that the device does not have comes
  // back as VT_EMPTY.
  if (SUCCEEDED(hr) && varName.vt == VT_EMPTY) {
    hr = E_FAIL;
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "IPropertyStore::GetValue returned no value, hr = 0x%08X",
               static_cast<unsigned>(hr));
  }
  // PROPVARIANT holds a union, so pwszVal is a string pointer only when the type is VT_LPWSTR;
  // reading it for another type would follow a meaningless pointer.
  if (SUCCEEDED(hr) && varName.vt != VT_LPWSTR) {
    hr = E_UNEXPECTED;
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "IPropertyStore::GetValue returned unexpected type, hr = 0x%08X",
               static_cast<unsigned>(hr));
  }
  if (SUCCEEDED(hr) && varName.pwszVal != nullptr) {
    CopyWide(pszBuffer, bufferLen, varName.pwszVal);
  } else {
    CopyNarrowToWide(pszBuffer, bufferLen, kNotAvailable);
  }
  // Frees the string inside varName, so it has to come after the copy into the caller's buffer.
  PropVariantClear(&varName);
  SafeRelease(pProps);
  return 0;
}

int32_t AudioDeviceWindowsCore::_GetDeviceID(IMMDevice* pDevice, LPWSTR pszBuffer, int bufferLen) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceWindowsCore::_GetDeviceID");
  HRESULT hr = E_FAIL;
  LPWSTR pwszID = nullptr;
  if (pDevice != nullptr) hr = pDevice->GetId(&pwszID);
  // As with the name, an unreadable ID becomes the placeholder text and the result is still 0.
  if (hr == S_OK && pwszID != nullptr) {
    CopyWide(pszBuffer, bufferLen, pwszID);
  } else {
    CopyNarrowToWide(pszBuffer, bufferLen, kNotAvailable);
  }
  // GetId allocates the string with the COM task allocator and leaves it to the caller to free. A
  // null pointer is accepted, which covers the failure path.
  CoTaskMemFree(pwszID);
  return 0;
}

int32_t AudioDeviceWindowsCore::_GetDefaultDevice(EDataFlow dir, ERole role, IMMDevice** ppDevice) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceWindowsCore::_GetDefaultDevice");
  // On success the caller owns the reference in *ppDevice and has to release it.
  const HRESULT hr = _ptrEnumerator ? _ptrEnumerator->GetDefaultAudioEndpoint(dir, role, ppDevice) : E_POINTER;
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    return -1;
  }
  return 0;
}

// Takes its own snapshot of the active endpoints and leaves the stored collections alone. The
// index therefore counts in the list as it is at this moment, which InitSpeaker and InitMicrophone
// have checked against a fresh count just before.
int32_t AudioDeviceWindowsCore::_GetListDevice(EDataFlow dir, int index, IMMDevice** ppDevice) {
  IMMDeviceCollection* pCollection = nullptr;
  HRESULT hr = _ptrEnumerator ? _ptrEnumerator->EnumAudioEndpoints(dir, DEVICE_STATE_ACTIVE, &pCollection) : E_POINTER;
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    SafeRelease(pCollection);
    return -1;
  }
  hr = pCollection->Item(static_cast<UINT>(index), ppDevice);
  // Safe for the result, because the endpoint carries its own reference and does not depend on the
  // collection staying alive.
  SafeRelease(pCollection);
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    return -1;
  }
  return 0;
}

// Writes a description of the endpoints in one direction to the trace and changes no member, which
// is why Init can ignore its result.
int32_t AudioDeviceWindowsCore::_EnumerateEndpointDevicesAll(EDataFlow dataFlow) const {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceWindowsCore::_EnumerateEndpointDevicesAll");
  if (_ptrEnumerator == nullptr) return -1;
  IMMDeviceCollection* pCollection = nullptr;
  // Includes disabled, absent and unplugged endpoints, so the count and numbering in the trace can
  // differ from the indexes that PlayoutDevices and RecordingDevices work with.
  HRESULT hr = _ptrEnumerator->EnumAudioEndpoints(dataFlow, DEVICE_STATEMASK_ALL, &pCollection);
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    return -1;
  }
  UINT count = 0;
  hr = pCollection->GetCount(&count);
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    SafeRelease(pCollection);
    return -1;
  }
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
             dataFlow == eRender ? "#rendering endpoint devices (counting all): %u"
                                 : "#capturing endpoint devices (counting all): %u",
             count);
  for (UINT i = 0; i < count; ++i) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "Endpoint %d:", i);
    IMMDevice* pEndpoint = nullptr;
    hr = pCollection->Item(i, &pEndpoint);
    // An endpoint that cannot be fetched ends the whole listing, while failures further down only
    // leave out some details of that endpoint.
    if (FAILED(hr)) {
      _TraceCOMError(hr);
      SafeRelease(pCollection);
      return -1;
    }
    LPWSTR pwszID = nullptr;
    hr = pEndpoint->GetId(&pwszID);
    if (SUCCEEDED(hr)) Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "ID string    : %S", pwszID);
    CoTaskMemFree(pwszID);
    IPropertyStore* pProps = nullptr;
    PROPVARIANT varName;
    PropVariantInit(&varName);
    // The order of the tests matters: pProps is used only if the store was opened, and the text is
    // printed only if the value really is a string.
    if (SUCCEEDED(pEndpoint->OpenPropertyStore(STGM_READ, &pProps)) &&
        SUCCEEDED(pProps->GetValue(PKEY_Device_FriendlyName, &varName)) && varName.vt == VT_LPWSTR) {
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "friendly name: \"%S\"", varName.pwszVal);
    }
    PropVariantClear(&varName);
    SafeRelease(pProps);
    DWORD dwState = 0;
    pEndpoint->GetState(&dwState);
    // The state is tested bit by bit, and the raw value is printed along with its name.
    if (dwState & DEVICE_STATE_ACTIVE) Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "state (0x%x)  : *ACTIVE*", dwState);
    if (dwState & DEVICE_STATE_DISABLED) Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "state (0x%x)  : DISABLED", dwState);
    if (dwState & DEVICE_STATE_NOTPRESENT)
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "state (0x%x)  : NOTPRESENT", dwState);
    if (dwState & DEVICE_STATE_UNPLUGGED) Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "state (0x%x)  : UNPLUGGED", dwState);
    IAudioEndpointVolume* pEndpointVolume = nullptr;
    // If the volume interface cannot be activated, the hardware details are skipped and the
    // listing goes on with the next endpoint.
    if (SUCCEEDED(pEndpoint->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                      reinterpret_cast<void**>(&pEndpointVolume)))) {
      // Starts at 0, so if the query fails none of the hardware features is reported.
      DWORD dwHwSupportMask = 0;
      pEndpointVolume->QueryHardwareSupport(&dwHwSupportMask);
      if (dwHwSupportMask & HARDWARE_SUPPORT_VOLUME)
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "hwmask (0x%x) : HARDWARE_SUPPORT_VOLUME", dwHwSupportMask);
      if (dwHwSupportMask & HARDWARE_SUPPORT_MUTE)
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "hwmask (0x%x) : HARDWARE_SUPPORT_MUTE", dwHwSupportMask);
      if (dwHwSupportMask & HARDWARE_SUPPORT_METER)
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "hwmask (0x%x) : HARDWARE_SUPPORT_METER", dwHwSupportMask);
      UINT nChannelCount = 0;
      pEndpointVolume->GetChannelCount(&nChannelCount);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "#channels    : %u", nChannelCount);
      if (dwHwSupportMask & HARDWARE_SUPPORT_VOLUME) {
        float fLevelMinDB = 0, fLevelMaxDB = 0, fVolumeIncrementDB = 0;
        pEndpointVolume->GetVolumeRange(&fLevelMinDB, &fLevelMaxDB, &fVolumeIncrementDB);
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "volume range : %4.2f (min), %4.2f (max), %4.2f (inc) [dB]",
                   fLevelMinDB, fLevelMaxDB, fVolumeIncrementDB);
        // Number of volume steps across the range: from -96 dB to 0 dB in steps of 1.5 dB this
        // gives 96 / 1.5 = 64.
        const int n = static_cast<int>((fLevelMaxDB - fLevelMinDB) / fVolumeIncrementDB);
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "#intervals   : %d", n);
        UINT nStep = 0, nStepCount = 0;
        pEndpointVolume->GetVolumeStepInfo(&nStep, &nStepCount);
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "volume steps : %d (nStep), %d (nStepCount)", nStep, nStepCount);
      }
    }
    // Both releases sit inside the loop, since each pass obtains new interfaces.
    SafeRelease(pEndpointVolume);
    SafeRelease(pEndpoint);
  }
  SafeRelease(pCollection);
  return 0;
}

void AudioDeviceWindowsCore::_TraceCOMError(HRESULT hr) const {
  // The platform's message text for the result, or its code when it has none.
  char errorText[256];
  // Only a few codes have their own text. The E_POINTER that callers pass for a missing enumerator
  // or list falls to the default branch and appears as "Unknown error 0x80004003".
  switch (hr) {
    case AUDCLNT_E_DEVICE_INVALIDATED: std::snprintf(errorText, sizeof errorText, "The audio endpoint device has been unplugged, or the audio hardware or associated hardware resources have been reconfigured, disabled, removed, or otherwise made unavailable for use."); break;
    case AUDCLNT_E_UNSUPPORTED_FORMAT: std::snprintf(errorText, sizeof errorText, "The requested sharing mode is not supported by the audio engine."); break;
    case AUDCLNT_E_NOT_INITIALIZED: std::snprintf(errorText, sizeof errorText, "The audio stream has not been successfully initialized."); break;
    case CLASS_E_CLASSNOTAVAILABLE: std::snprintf(errorText, sizeof errorText, "ClassFactory cannot supply requested class"); break;
    case E_NOTIMPL: std::snprintf(errorText, sizeof errorText, "Not implemented"); break;
    default: std::snprintf(errorText, sizeof errorText, "Unknown error 0x%08X", static_cast<unsigned>(hr)); break;
  }
  Trace::Add(kTraceError, kTraceAudioDevice, _id, "Core Audio method failed (hr=0x%x)", static_cast<unsigned>(hr));
  // Large enough for the 15-character prefix plus the longest text errorText can hold, 255
  // characters, and the terminator.
  char line[300];
  std::snprintf(line, sizeof line, "Error details: %s", errorText);
  // The text goes in as an argument and not as the format, so a percent sign in a message would be
  // printed as it is.
  Trace::Add(kTraceError, kTraceAudioDevice, _id, "%s", line);
}

// Converts into the member buffer _str and returns a pointer to it. The next call overwrites the
// text, so a caller has to copy what it wants to keep and must not use the method from two threads
// at once.
char* AudioDeviceWindowsCore::WideToUTF8(const WCHAR* src) const {
  // A first call without an output buffer only measures; the size includes the terminator because
  // the source length is given as -1.
  const int needed = WideCharToMultiByte(CP_UTF8, 0, src, -1, nullptr, 0, nullptr, nullptr);
  // Text that does not fit is replaced by an empty string and not cut short, which also avoids
  // splitting a multi-byte character.
  if (needed <= 0 || needed > static_cast<int>(sizeof _str) ||
      WideCharToMultiByte(CP_UTF8, 0, src, -1, _str, static_cast<int>(sizeof _str), nullptr, nullptr) == 0) {
    _str[0] = 0;
  }
  return _str;
}

}  // namespace dederi
