/*
 * Forwards the voice engine's audio calls to one platform back end and owns the buffer through
 * which that back end exchanges sound with the transport. Create picks the back end and attaches
 * the buffer; Init then opens the gate, as device calls fail until _initialized is set. Macros
 * hold the common getter steps. Recorded and played blocks do not pass through these methods: they
 * run between back end and buffer on the audio thread. Process, called periodically, turns the
 * back end's warning and error flags into observer calls.
 */
#include "media/audio_device/audio_device_impl.h"

#include <platform/clock.h>

#include "media/audio_device/audio_device_dummy.h"
#include "media/audio_device/audio_device_generic.h"
#include "media/audio_device/audio_device_utility_win.h"
#include "media/audio_device/win/audio_device_core_win.h"
#include "media/audio_device/win/audio_device_wave_win.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"

// Fail at once when the module is not initialised.
#define CHECK_INITIALIZED() \
  do {                      \
    if (!_initialized) {    \
      return -1;            \
    }                       \
  } while (0)

// The bool twin is needed because -1 would convert to true. Both macros return from the enclosing
// method, and the do/while (0) makes each a single statement that also works in an unbraced if.
#define CHECK_INITIALIZED_BOOL() \
  do {                           \
    if (!_initialized) {         \
      return false;              \
    }                            \
  } while (0)

namespace dederi {

namespace {

// The reference-counted form that Create hands out.
class RefCountedAudioDeviceModule final : public AudioDeviceModuleImpl {
 public:
  using AudioDeviceModuleImpl::AudioDeviceModuleImpl;
};

}  // namespace

// Returns null on failure. The new module starts with a count of 0, so the caller has to call
// AddRef before the first Release.
AudioDeviceModule* AudioDeviceModuleImpl::Create(const int32_t id, const AudioLayer audioLayer) {
  auto* module = new RefCountedAudioDeviceModule(id, audioLayer);
  // The order matters and the || stops at the first failure: AttachAudioBuffer dereferences the
  // back end without a test, so it may run only after CreatePlatformSpecificObjects has succeeded.
  if (module->CheckPlatform() == -1 || module->CreatePlatformSpecificObjects() == -1 ||
      module->AttachAudioBuffer() == -1) {
    // Works on a half-built module too: the device pointers are null until they are created, and
    // deleting null does nothing.
    delete module;
    return nullptr;
  }
  // The signal-processing routines of our audio processing need no process-wide set-up.
  return module;
}

// Creates no back end, as that step can fail and reports it by return value, which a constructor
// lacks. Starting _lastProcessTime at the current time makes the first Process due one second
// after construction instead of at once.
AudioDeviceModuleImpl::AudioDeviceModuleImpl(const int32_t id, const AudioLayer audioLayer)
    : _critSect(*CriticalSectionWrapper::CreateCriticalSection()),
      _critSectEventCb(*CriticalSectionWrapper::CreateCriticalSection()),
      _critSectAudioCb(*CriticalSectionWrapper::CreateCriticalSection()),
      _ptrCbAudioDeviceObserver(nullptr),
      _ptrAudioDeviceUtility(nullptr),
      _ptrAudioDevice(nullptr),
      _id(id),
      _platformAudioLayer(audioLayer),
      _lastProcessTime(timeGetTime()),
      _platformType(0),
      _initialized(false),
      _lastError(kAdmErrNone),
      _refCount(0) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id, "%s created", "dederi::AudioDeviceModuleImpl::AudioDeviceModuleImpl");
}

AudioDeviceModuleImpl::~AudioDeviceModuleImpl() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s destroyed",
             "dederi::AudioDeviceModuleImpl::~AudioDeviceModuleImpl");
  // The back end goes first: it was given a pointer to _audioDeviceBuffer, a member that is
  // destroyed only after this body has run, and so it never outlives the buffer.
  delete _ptrAudioDevice;
  _ptrAudioDevice = nullptr;
  delete _ptrAudioDeviceUtility;
  _ptrAudioDeviceUtility = nullptr;
  // The locks are held as references to heap objects, so they are freed through their addresses,
  // after the objects above are gone.
  delete &_critSect;
  delete &_critSectEventCb;
  delete &_critSectAudioCb;
}

// Accepts every call: this build knows only Windows, recorded as type 1, so the first test in
// Create does not fail.
int32_t AudioDeviceModuleImpl::CheckPlatform() {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceModuleImpl::CheckPlatform");
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "current platform is WIN32");
  _platformType = 1;
  return 0;
}

namespace {
// The text goes to the trace as the format string itself, so a new case must not contain a percent
// sign.
void TraceLayer(int32_t id, AudioDeviceModule::AudioLayer layer, TraceLevel level) {
  const char* text = "output: INVALID";
  switch (layer) {
    case AudioDeviceModule::kPlatformDefaultAudio: text = "output: kPlatformDefaultAudio"; break;
    case AudioDeviceModule::kWindowsWaveAudio: text = "output: kWindowsWaveAudio"; break;
    case AudioDeviceModule::kWindowsCoreAudio: text = "output: kWindowsCoreAudio"; break;
    case AudioDeviceModule::kLinuxAlsaAudio: text = "output: kLinuxAlsaAudio"; break;
    case AudioDeviceModule::kDummyAudio: text = "output: kDummyAudio"; break;
    default: break;
  }
  Trace::Add(level, kTraceAudioDevice, id, text);
}
}  // namespace

// Chooses back end and utility for the requested layer. Core Audio is tried for the default and
// the Core layer, with Wave as the fallback; an explicit Wave request skips the Core test.
int32_t AudioDeviceModuleImpl::CreatePlatformSpecificObjects() {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s",
             "dederi::AudioDeviceModuleImpl::CreatePlatformSpecificObjects");
  PlatformAudioDevice* device = nullptr;
  AudioDeviceUtility* utility = nullptr;
  // A copy taken before the choice: the fallback changes _platformAudioLayer, while the branches
  // below go on testing what was asked for.
  const AudioLayer layer = PlatformAudioLayer();
  TraceLayer(_id, layer, kTraceInfo);
  if (layer == kPlatformDefaultAudio || layer == kWindowsCoreAudio) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "attempting to use the Windows Core Audio APIs...");
    if (AudioDeviceWindowsCore::CoreAudioIsSupported()) {
      device = new AudioDeviceWindowsCore(_id);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "Windows Core Audio APIs will be utilized");
    } else {
      device = new AudioDeviceWindowsWave(_id);
      // Keeps PlatformAudioLayer in line with the fallback. When Core Audio is supported the field
      // stays as requested, so a default request still reads kPlatformDefaultAudio;
      // ActiveAudioLayer asks the back end itself.
      _platformAudioLayer = kWindowsWaveAudio;
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
                 "Windows Core Audio is *not* supported => Wave APIs will be utilized instead");
    }
  } else if (layer == kWindowsWaveAudio) {
    device = new AudioDeviceWindowsWave(_id);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "Windows Wave APIs will be utilized");
  }
  // Both Windows back ends share this utility. The line has to stand before the dummy branch,
  // which brings its own; after it, the dummy's utility would be replaced and leaked.
  if (device != nullptr) utility = new AudioDeviceUtilityWindows(_id);
  if (layer == kDummyAudio) {
    device = new AudioDeviceDummy(_id);
    utility = new AudioDeviceUtilityDummy(_id);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "Dummy Audio APIs will be utilized");
  }
  // Stored before the tests below, so that the destructor frees whatever was created when Create
  // gives up.
  _ptrAudioDevice = device;
  _ptrAudioDeviceUtility = utility;
  // Reached with null for a layer that no branch above handles, such as kLinuxAlsaAudio.
  if (device == nullptr) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, _id,
               "unable to create the platform specific audio device implementation");
    return -1;
  }
  if (utility == nullptr) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, _id, "unable to create the platform specific audio device utility");
    return -1;
  }
  return 0;
}

// The id is set before the back end gets the buffer, so the back end never sees it without one.
// The back end keeps only a pointer; the module remains the owner.
int32_t AudioDeviceModuleImpl::AttachAudioBuffer() {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceModuleImpl::AttachAudioBuffer");
  _audioDeviceBuffer.SetId(static_cast<uint32_t>(_id));
  _ptrAudioDevice->AttachAudioBuffer(&_audioDeviceBuffer);
  return 0;
}

AudioDeviceModule::AudioLayer AudioDeviceModuleImpl::PlatformAudioLayer() const {
  return _platformAudioLayer;
}

int32_t AudioDeviceModuleImpl::ChangeUniqueId(const int32_t id) {
  _id = id;
  return 0;
}

// Milliseconds until Process is due, zero or negative when it is late. With the last run at 5000,
// a call at 5300 gives 700; at 6200 the unsigned result wraps and the cast turns it into -200. The
// unsigned subtraction also survives the wrap of timeGetTime: from 0xFFFFFF00 to 0x00000100 is 512
// ms, which leaves 488.
int32_t AudioDeviceModuleImpl::TimeUntilNextProcess() {
  const uint32_t now = timeGetTime();
  return static_cast<int32_t>(1000 - (now - _lastProcessTime));
}

// Reports each raised flag once, playout before recording and warning before error. The four
// blocks are independent, so one call can make up to four reports.
int32_t AudioDeviceModuleImpl::Process() {
  // Stamped at the start, so the time spent in observer callbacks counts towards the next second.
  _lastProcessTime = timeGetTime();
  if (_ptrAudioDevice->PlayoutWarning()) {
    // Held during the callback, so RegisterEventObserver on another thread waits until the
    // observer returns, and a replaced observer is not called afterwards.
    CriticalSectionScoped lock(_critSectEventCb);
    if (_ptrCbAudioDeviceObserver) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "=> OnWarningIsReported(kPlayoutWarning)");
      _ptrCbAudioDeviceObserver->OnWarningIsReported(AudioDeviceObserver::kPlayoutWarning);
    }
    // Cleared without an observer too, so an old condition is not reported to one registered
    // later.
    _ptrAudioDevice->ClearPlayoutWarning();
  }
  if (_ptrAudioDevice->PlayoutError()) {
    CriticalSectionScoped lock(_critSectEventCb);
    if (_ptrCbAudioDeviceObserver) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "=> OnErrorIsReported(kPlayoutError)");
      _ptrCbAudioDeviceObserver->OnErrorIsReported(AudioDeviceObserver::kPlayoutError);
    }
    _ptrAudioDevice->ClearPlayoutError();
  }
  if (_ptrAudioDevice->RecordingWarning()) {
    CriticalSectionScoped lock(_critSectEventCb);
    if (_ptrCbAudioDeviceObserver) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "=> OnWarningIsReported(kRecordingWarning)");
      _ptrCbAudioDeviceObserver->OnWarningIsReported(AudioDeviceObserver::kRecordingWarning);
    }
    _ptrAudioDevice->ClearRecordingWarning();
  }
  if (_ptrAudioDevice->RecordingError()) {
    CriticalSectionScoped lock(_critSectEventCb);
    if (_ptrCbAudioDeviceObserver) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "=> OnErrorIsReported(kRecordingError)");
      _ptrCbAudioDeviceObserver->OnErrorIsReported(AudioDeviceObserver::kRecordingError);
    }
    _ptrAudioDevice->ClearRecordingError();
  }
  return 0;
}

int32_t AudioDeviceModuleImpl::AddRef() {
  return ++_refCount;
}

// Create, AddRef, Release gives counts 0, 1, 0, and the last one deletes the module. The count is
// copied to a local because no member may be touched after the delete.
int32_t AudioDeviceModuleImpl::Release() {
  const int32_t count = --_refCount;
  if (count == 0) delete this;
  return count;
}

// Names the layer the back end really runs on, which can differ from the one requested. It needs
// no Init, and on failure *audioLayer keeps its value.
int32_t AudioDeviceModuleImpl::ActiveAudioLayer(AudioLayer* audioLayer) const {
  AudioLayer activeAudio;
  if (_ptrAudioDevice->ActiveAudioLayer(activeAudio) == -1) return -1;
  *audioLayer = activeAudio;
  const char* text = "output: NOT_SUPPORTED";
  if (activeAudio == kWindowsWaveAudio) text = "output: kWindowsWaveAudio";
  if (activeAudio == kWindowsCoreAudio) text = "output: kWindowsCoreAudio";
  if (activeAudio == kLinuxAlsaAudio) text = "output: kLinuxAlsaAudio";
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, text);
  return 0;
}

// Within this file only the two name queries change the value, to kAdmErrArgument for a null name;
// later successes do not reset it.
AudioDeviceModule::ErrorCode AudioDeviceModuleImpl::LastError() const {
  return _lastError;
}

// Null removes the observer; Process tests for that before each call.
int32_t AudioDeviceModuleImpl::RegisterEventObserver(AudioDeviceObserver* eventCallback) {
  CriticalSectionScoped lock(_critSectEventCb);
  _ptrCbAudioDeviceObserver = eventCallback;
  return 0;
}

// The transport lives in the buffer, which guards it with its own callback lock. Since that lock
// is held for a whole transport call, a change made here waits for a call running on another
// thread.
int32_t AudioDeviceModuleImpl::RegisterAudioCallback(AudioTransport* audioCallback) {
  CriticalSectionScoped lock(_critSectAudioCb);
  _audioDeviceBuffer.RegisterAudioCallback(audioCallback);
  return 0;
}

// A repeated call returns 0 without touching the back end.
int32_t AudioDeviceModuleImpl::Init() {
  if (_initialized) return 0;
  if (!_ptrAudioDeviceUtility || !_ptrAudioDevice) return -1;
  // The result is ignored: a failing utility does not keep the module from starting.
  _ptrAudioDeviceUtility->Init();
  if (_ptrAudioDevice->Init() == -1) return -1;
  // Set only after the back end has succeeded, so a failed Init leaves the gate shut and can be
  // tried again.
  _initialized = true;
  return 0;
}

// If the back end refuses, _initialized stays true: the other methods keep working and the caller
// can try again.
int32_t AudioDeviceModuleImpl::Terminate() {
  if (!_initialized) return 0;
  if (_ptrAudioDevice->Terminate() == -1) return -1;
  _initialized = false;
  return 0;
}

bool AudioDeviceModuleImpl::Initialized() const {
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: %d", _initialized);
  return _initialized;
}

int16_t AudioDeviceModuleImpl::PlayoutDevices() {
  CHECK_INITIALIZED();
  // The detour through uint16_t does not lose a failure: -1 becomes 65535, which is what the trace
  // shows, and the cast on return makes it -1 again.
  const uint16_t n = static_cast<uint16_t>(_ptrAudioDevice->PlayoutDevices());
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: #playout devices=%d", n);
  return static_cast<int16_t>(n);
}

int16_t AudioDeviceModuleImpl::RecordingDevices() {
  CHECK_INITIALIZED();
  const uint16_t n = static_cast<uint16_t>(_ptrAudioDevice->RecordingDevices());
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: #recording devices=%d", n);
  return static_cast<int16_t>(n);
}

// The caller's name buffer has to hold kAdmMaxDeviceNameSize bytes, and guid, if given,
// kAdmMaxGuidSize. Only name is required; a null one is recorded in _lastError.
int32_t AudioDeviceModuleImpl::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                 char guid[kAdmMaxGuidSize]) {
  CHECK_INITIALIZED();
  if (name == nullptr) {
    _lastError = kAdmErrArgument;
    return -1;
  }
  if (_ptrAudioDevice->PlayoutDeviceName(index, name, guid) == -1) return -1;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: name=%s", name);
  // guid is optional, and printing a null pointer with %s is undefined.
  if (guid != nullptr) Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: guid=%s", guid);
  return 0;
}

int32_t AudioDeviceModuleImpl::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                   char guid[kAdmMaxGuidSize]) {
  CHECK_INITIALIZED();
  if (name == nullptr) {
    _lastError = kAdmErrArgument;
    return -1;
  }
  if (_ptrAudioDevice->RecordingDeviceName(index, name, guid) == -1) return -1;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: name=%s", name);
  if (guid != nullptr) Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: guid=%s", guid);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetPlayoutDevice(WindowsDeviceType device) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetPlayoutDevice(device);
}

int32_t AudioDeviceModuleImpl::SetPlayoutDevice(uint16_t index) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetPlayoutDevice(index);
}

int32_t AudioDeviceModuleImpl::SetRecordingDevice(WindowsDeviceType device) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetRecordingDevice(device);
}

int32_t AudioDeviceModuleImpl::SetRecordingDevice(uint16_t index) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetRecordingDevice(index);
}

// The device writes into a local first; the caller's output changes only on success.
#define QUERY_BOOL(call, out, text)                                              \
  do {                                                                           \
    CHECK_INITIALIZED();                                                         \
    bool value = false;                                                          \
    if (_ptrAudioDevice->call(value) == -1) return -1;                           \
    *(out) = value;                                                              \
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, text, value ? 1 : 0);   \
    return 0;                                                                    \
  } while (0)

// The macro contains each return of the method, so code placed after it would never run. The
// output pointer must not be null; the macro does not test it.
int32_t AudioDeviceModuleImpl::PlayoutIsAvailable(bool* available) {
  QUERY_BOOL(PlayoutIsAvailable, available, "output: available=%d");
}

int32_t AudioDeviceModuleImpl::InitPlayout() {
  CHECK_INITIALIZED();
  // The buffer is prepared before the back end is initialised, and so before StartPlayout can set
  // off requests for blocks. This happens even if the back end then fails.
  _audioDeviceBuffer.InitPlayout();
  return _ptrAudioDevice->InitPlayout();
}

bool AudioDeviceModuleImpl::PlayoutIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  return _ptrAudioDevice->PlayoutIsInitialized();
}

int32_t AudioDeviceModuleImpl::RecordingIsAvailable(bool* available) {
  QUERY_BOOL(RecordingIsAvailable, available, "output: available=%d");
}

// The same order as InitPlayout: buffer first, then the device that will fill it.
int32_t AudioDeviceModuleImpl::InitRecording() {
  CHECK_INITIALIZED();
  _audioDeviceBuffer.InitRecording();
  return _ptrAudioDevice->InitRecording();
}

bool AudioDeviceModuleImpl::RecordingIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  return _ptrAudioDevice->RecordingIsInitialized();
}

int32_t AudioDeviceModuleImpl::StartPlayout() {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->StartPlayout();
}

// Stop has to come before Terminate: once the module is terminated this returns -1 and the back
// end is not reached.
int32_t AudioDeviceModuleImpl::StopPlayout() {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->StopPlayout();
}

bool AudioDeviceModuleImpl::Playing() const {
  CHECK_INITIALIZED_BOOL();
  return _ptrAudioDevice->Playing();
}

int32_t AudioDeviceModuleImpl::StartRecording() {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->StartRecording();
}

int32_t AudioDeviceModuleImpl::StopRecording() {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->StopRecording();
}

bool AudioDeviceModuleImpl::Recording() const {
  CHECK_INITIALIZED_BOOL();
  return _ptrAudioDevice->Recording();
}

int32_t AudioDeviceModuleImpl::SetAGC(bool enable) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetAGC(enable);
}

bool AudioDeviceModuleImpl::AGC() const {
  CHECK_INITIALIZED_BOOL();
  return _ptrAudioDevice->AGC();
}

int32_t AudioDeviceModuleImpl::SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetWaveOutVolume(volumeLeft, volumeRight);
}

// Both channels are fetched into locals first, so a failure changes neither output.
int32_t AudioDeviceModuleImpl::WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const {
  CHECK_INITIALIZED();
  uint16_t left = 0, right = 0;
  if (_ptrAudioDevice->WaveOutVolume(left, right) == -1) return -1;
  *volumeLeft = left;
  *volumeRight = right;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "outputs: volumeLeft=%u, volumeRight=%u", left, right);
  return 0;
}

int32_t AudioDeviceModuleImpl::SpeakerIsAvailable(bool* available) {
  QUERY_BOOL(SpeakerIsAvailable, available, "output: available=%d");
}

int32_t AudioDeviceModuleImpl::InitSpeaker() {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->InitSpeaker();
}

bool AudioDeviceModuleImpl::SpeakerIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  const bool is = _ptrAudioDevice->SpeakerIsInitialized();
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: %d", is);
  return is;
}

int32_t AudioDeviceModuleImpl::MicrophoneIsAvailable(bool* available) {
  QUERY_BOOL(MicrophoneIsAvailable, available, "output: available=%d");
}

int32_t AudioDeviceModuleImpl::InitMicrophone() {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->InitMicrophone();
}

bool AudioDeviceModuleImpl::MicrophoneIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  const bool is = _ptrAudioDevice->MicrophoneIsInitialized();
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: %d", is);
  return is;
}

int32_t AudioDeviceModuleImpl::SpeakerVolumeIsAvailable(bool* available) {
  QUERY_BOOL(SpeakerVolumeIsAvailable, available, "output: available=%d");
}

int32_t AudioDeviceModuleImpl::SetSpeakerVolume(uint32_t volume) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetSpeakerVolume(volume);
}

// QUERY_BOOL for numbers. The type has to match the back end's reference parameter exactly,
// uint32_t for volumes and uint16_t for step sizes, since a reference does not bind to a variable
// of another integer type.
#define QUERY_VALUE(type, call, out, text)                                  \
  do {                                                                      \
    CHECK_INITIALIZED();                                                    \
    type value = 0;                                                         \
    if (_ptrAudioDevice->call(value) == -1) return -1;                      \
    *(out) = value;                                                         \
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, text, value);       \
    return 0;                                                               \
  } while (0)

int32_t AudioDeviceModuleImpl::SpeakerVolume(uint32_t* volume) const {
  QUERY_VALUE(uint32_t, SpeakerVolume, volume, "output: volume=%u");
}

int32_t AudioDeviceModuleImpl::MaxSpeakerVolume(uint32_t* maxVolume) const {
  QUERY_VALUE(uint32_t, MaxSpeakerVolume, maxVolume, "output: maxVolume=%d");
}

int32_t AudioDeviceModuleImpl::MinSpeakerVolume(uint32_t* minVolume) const {
  QUERY_VALUE(uint32_t, MinSpeakerVolume, minVolume, "output: minVolume=%u");
}

// Written out instead of using QUERY_VALUE so that a back-end failure leaves an ERROR trace; the
// microphone counterpart fails silently.
int32_t AudioDeviceModuleImpl::SpeakerVolumeStepSize(uint16_t* stepSize) const {
  CHECK_INITIALIZED();
  uint16_t delta = 0;
  if (_ptrAudioDevice->SpeakerVolumeStepSize(delta) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to retrieve the speaker-volume step size");
    return -1;
  }
  *stepSize = delta;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: stepSize=%u", delta);
  return 0;
}

int32_t AudioDeviceModuleImpl::MicrophoneVolumeIsAvailable(bool* available) {
  QUERY_BOOL(MicrophoneVolumeIsAvailable, available, "output: available=%d");
}

int32_t AudioDeviceModuleImpl::SetMicrophoneVolume(uint32_t volume) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetMicrophoneVolume(volume);
}

// Traces as kTraceStream, unlike the kTraceStateInfo of the speaker getters. The entry trace
// stands before the init check, so a call on an uninitialised module is logged as well.
int32_t AudioDeviceModuleImpl::MicrophoneVolume(uint32_t* volume) const {
  Trace::Add(kTraceStream, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceModuleImpl::MicrophoneVolume");
  CHECK_INITIALIZED();
  uint32_t level = 0;
  if (_ptrAudioDevice->MicrophoneVolume(level) == -1) return -1;
  *volume = level;
  Trace::Add(kTraceStream, kTraceAudioDevice, _id, "output: volume=%u", level);
  return 0;
}

int32_t AudioDeviceModuleImpl::MaxMicrophoneVolume(uint32_t* maxVolume) const {
  Trace::Add(kTraceStream, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceModuleImpl::MaxMicrophoneVolume");
  CHECK_INITIALIZED();
  uint32_t maxVol = 0;
  if (_ptrAudioDevice->MaxMicrophoneVolume(maxVol) == -1) return -1;
  *maxVolume = maxVol;
  Trace::Add(kTraceStream, kTraceAudioDevice, _id, "output: maxVolume=%d", maxVol);
  return 0;
}

int32_t AudioDeviceModuleImpl::MinMicrophoneVolume(uint32_t* minVolume) const {
  QUERY_VALUE(uint32_t, MinMicrophoneVolume, minVolume, "output: minVolume=%u");
}

int32_t AudioDeviceModuleImpl::MicrophoneVolumeStepSize(uint16_t* stepSize) const {
  QUERY_VALUE(uint16_t, MicrophoneVolumeStepSize, stepSize, "output: stepSize=%u");
}

int32_t AudioDeviceModuleImpl::SpeakerMuteIsAvailable(bool* available) {
  QUERY_BOOL(SpeakerMuteIsAvailable, available, "output: available=%d");
}

int32_t AudioDeviceModuleImpl::SetSpeakerMute(bool enable) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetSpeakerMute(enable);
}

int32_t AudioDeviceModuleImpl::SpeakerMute(bool* enabled) const {
  QUERY_BOOL(SpeakerMute, enabled, "output: enabled=%u");
}

// The steps of QUERY_BOOL without the state trace; MicrophoneBoostIsAvailable does the same.
int32_t AudioDeviceModuleImpl::MicrophoneMuteIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  bool value = false;
  if (_ptrAudioDevice->MicrophoneMuteIsAvailable(value) == -1) return -1;
  *available = value;
  return 0;
}

int32_t AudioDeviceModuleImpl::SetMicrophoneMute(bool enable) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetMicrophoneMute(enable);
}

int32_t AudioDeviceModuleImpl::MicrophoneMute(bool* enabled) const {
  QUERY_BOOL(MicrophoneMute, enabled, "output: enabled=%u");
}

int32_t AudioDeviceModuleImpl::MicrophoneBoostIsAvailable(bool* available) {
  CHECK_INITIALIZED();
  bool value = false;
  if (_ptrAudioDevice->MicrophoneBoostIsAvailable(value) == -1) return -1;
  *available = value;
  return 0;
}

int32_t AudioDeviceModuleImpl::SetMicrophoneBoost(bool enable) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetMicrophoneBoost(enable);
}

int32_t AudioDeviceModuleImpl::MicrophoneBoost(bool* enabled) const {
  QUERY_BOOL(MicrophoneBoost, enabled, "output: enabled=%u");
}

int32_t AudioDeviceModuleImpl::StereoPlayoutIsAvailable(bool* available) const {
  QUERY_BOOL(StereoPlayoutIsAvailable, available, "output: available=%d");
}

// The channel count has to agree in back end and buffer, so it may change only before InitPlayout.
// Any nonzero answer from the back end counts as a refusal.
int32_t AudioDeviceModuleImpl::SetStereoPlayout(bool enable) {
  CHECK_INITIALIZED();
  if (_ptrAudioDevice->PlayoutIsInitialized()) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "unable to set stereo mode while playing side is initialized");
    return -1;
  }
  if (_ptrAudioDevice->SetStereoPlayout(enable) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "stereo playout is not supported");
    return -1;
  }
  // Comes after the back end has agreed, so a refusal leaves the buffer at its former channel
  // count.
  _audioDeviceBuffer.SetPlayoutChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoPlayout(bool* enabled) const {
  QUERY_BOOL(StereoPlayout, enabled, "output: enabled=%u");
}

int32_t AudioDeviceModuleImpl::StereoRecordingIsAvailable(bool* available) const {
  QUERY_BOOL(StereoRecordingIsAvailable, available, "output: available=%d");
}

// The recording counterpart of SetStereoPlayout, except that only -1 from the back end counts as
// failure.
int32_t AudioDeviceModuleImpl::SetStereoRecording(bool enable) {
  CHECK_INITIALIZED();
  if (_ptrAudioDevice->RecordingIsInitialized()) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "recording in stereo is not supported");
    return -1;
  }
  if (_ptrAudioDevice->SetStereoRecording(enable) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to enable stereo recording");
    return -1;
  }
  _audioDeviceBuffer.SetRecordingChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoRecording(bool* enabled) const {
  QUERY_BOOL(StereoRecording, enabled, "output: enabled=%u");
}

int32_t AudioDeviceModuleImpl::SetRecordingChannel(const ChannelType channel) {
  CHECK_INITIALIZED();
  bool stereo = false;
  // Only the result matters: the call shows whether the back end can answer about stereo at all.
  // The value is not read, because the buffer itself returns -1 while the recording is mono.
  if (_ptrAudioDevice->StereoRecording(stereo) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "recording in stereo is not supported");
    return -1;
  }
  return _audioDeviceBuffer.SetRecordingChannel(channel);
}

// Answered by the buffer alone, since picking one channel happens there and not in the back end.
int32_t AudioDeviceModuleImpl::RecordingChannel(ChannelType* channel) const {
  CHECK_INITIALIZED();
  ChannelType chType;
  if (_audioDeviceBuffer.RecordingChannel(chType) == -1) return -1;
  *channel = chType;
  return 0;
}

// Has to be called before InitPlayout; once playout is initialised the request is refused and the
// old setting stays.
int32_t AudioDeviceModuleImpl::SetPlayoutBuffer(const BufferType type, uint16_t sizeMS) {
  CHECK_INITIALIZED();
  if (_ptrAudioDevice->PlayoutIsInitialized()) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id,
               "unable to modify the playout buffer while playing side is initialized");
    return -1;
  }
  // The limits are inclusive and apply to a fixed size only: 10 and 250 pass, 9 and 251 fail. For
  // other types sizeMS goes to the back end unchecked.
  if (type == kFixedBufferSize && (sizeMS < 10 || sizeMS > 250)) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "size parameter is out of range");
    return -1;
  }
  const int32_t ret = _ptrAudioDevice->SetPlayoutBuffer(type, sizeMS);
  if (ret == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to set the playout buffer (error: %d)",
               static_cast<int>(LastError()));
  }
  return ret;
}

int32_t AudioDeviceModuleImpl::PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const {
  CHECK_INITIALIZED();
  // Left without a value on purpose of the check below: it is read only after the back end has
  // reported success and so has filled it in.
  BufferType bufType;
  uint16_t size = 0;
  if (_ptrAudioDevice->PlayoutBuffer(bufType, size) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to retrieve the buffer type and size");
    return -1;
  }
  *type = bufType;
  *sizeMS = size;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: type=%u, sizeMS=%u", static_cast<unsigned>(*type),
             *sizeMS);
  return 0;
}

// Like MicrophoneVolume, logs at stream level and before the init check; RecordingDelay follows
// the same steps.
int32_t AudioDeviceModuleImpl::PlayoutDelay(uint16_t* delayMS) const {
  Trace::Add(kTraceStream, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceModuleImpl::PlayoutDelay");
  CHECK_INITIALIZED();
  uint16_t delay = 0;
  if (_ptrAudioDevice->PlayoutDelay(delay) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to retrieve the playout delay");
    return -1;
  }
  *delayMS = delay;
  Trace::Add(kTraceStream, kTraceAudioDevice, _id, "output: delayMS=%u", *delayMS);
  return 0;
}

int32_t AudioDeviceModuleImpl::RecordingDelay(uint16_t* delayMS) const {
  Trace::Add(kTraceStream, kTraceAudioDevice, _id, "%s", "dederi::AudioDeviceModuleImpl::RecordingDelay");
  CHECK_INITIALIZED();
  uint16_t delay = 0;
  if (_ptrAudioDevice->RecordingDelay(delay) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to retrieve the recording delay");
    return -1;
  }
  *delayMS = delay;
  Trace::Add(kTraceStream, kTraceAudioDevice, _id, "output: delayMS=%u", *delayMS);
  return 0;
}

int32_t AudioDeviceModuleImpl::CPULoad(uint16_t* load) const {
  CHECK_INITIALIZED();
  uint16_t cpuLoad = 0;
  if (_ptrAudioDevice->CPULoad(cpuLoad) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to retrieve the CPU load");
    return -1;
  }
  *load = cpuLoad;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: load=%u", *load);
  return 0;
}

// Captures the playout side. The work is done by the buffer, so no back-end support is needed, but
// samples arrive only while a back end moves blocks through the buffer.
int32_t AudioDeviceModuleImpl::StartRawOutputFileRecording(const char* pcmFileNameUTF8) {
  CHECK_INITIALIZED();
  if (pcmFileNameUTF8 == nullptr) return -1;
  return _audioDeviceBuffer.StartOutputFileRecording(pcmFileNameUTF8);
}

int32_t AudioDeviceModuleImpl::StopRawOutputFileRecording() {
  CHECK_INITIALIZED();
  return _audioDeviceBuffer.StopOutputFileRecording();
}

// The microphone side, independent of the playout file: either can run alone or both together.
int32_t AudioDeviceModuleImpl::StartRawInputFileRecording(const char* pcmFileNameUTF8) {
  CHECK_INITIALIZED();
  if (pcmFileNameUTF8 == nullptr) return -1;
  return _audioDeviceBuffer.StartInputFileRecording(pcmFileNameUTF8);
}

int32_t AudioDeviceModuleImpl::StopRawInputFileRecording() {
  CHECK_INITIALIZED();
  return _audioDeviceBuffer.StopInputFileRecording();
}

// Goes to the back end, whose default refuses with -1. Any nonzero answer is reduced to -1.
int32_t AudioDeviceModuleImpl::SetRecordingSampleRate(const uint32_t samplesPerSec) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetRecordingSampleRate(samplesPerSec) != 0 ? -1 : 0;
}

// Reads the buffer, not the back end: the back end sets the rate there in AttachAudioBuffer. The
// result is signed so that -1 can mean failure, and it is cast back only after that test.
int32_t AudioDeviceModuleImpl::RecordingSampleRate(uint32_t* samplesPerSec) const {
  CHECK_INITIALIZED();
  const int32_t rate = _audioDeviceBuffer.RecordingSampleRate();
  if (rate == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to retrieve the sample rate");
    return -1;
  }
  *samplesPerSec = static_cast<uint32_t>(rate);
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: samplesPerSec=%u", *samplesPerSec);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetPlayoutSampleRate(const uint32_t samplesPerSec) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetPlayoutSampleRate(samplesPerSec) != 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::PlayoutSampleRate(uint32_t* samplesPerSec) const {
  CHECK_INITIALIZED();
  const int32_t rate = _audioDeviceBuffer.PlayoutSampleRate();
  if (rate == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to retrieve the sample rate");
    return -1;
  }
  *samplesPerSec = static_cast<uint32_t>(rate);
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, _id, "output: samplesPerSec=%u", *samplesPerSec);
  return 0;
}

// Here only -1 is a failure; any other back-end value becomes 0, unlike the sample-rate setters
// above.
int32_t AudioDeviceModuleImpl::ResetAudioDevice() {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->ResetAudioDevice() == -1 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::SetLoudspeakerStatus(bool enable) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->SetLoudspeakerStatus(enable) != 0 ? -1 : 0;
}

// The back end writes straight into the caller's flag, so what a failure leaves there is up to the
// back end. The PlatformAudioDevice default does not touch it and returns -1.
int32_t AudioDeviceModuleImpl::GetLoudspeakerStatus(bool* enabled) const {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->GetLoudspeakerStatus(*enabled) != 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::EnableBuiltInAEC(bool enable) {
  CHECK_INITIALIZED();
  return _ptrAudioDevice->EnableBuiltInAEC(enable);
}

// False can mean switched off, not supported or not initialised; only the unsupported default
// leaves an ERROR trace.
bool AudioDeviceModuleImpl::BuiltInAECIsEnabled() const {
  CHECK_INITIALIZED_BOOL();
  return _ptrAudioDevice->BuiltInAECIsEnabled();
}

}  // namespace dederi
