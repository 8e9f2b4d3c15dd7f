// AudioDeviceWindowsCore: stream initialisation with the shared-mode format search, start and
// stop, the render and capture threads, the volume threads and the built-in echo canceller.
#include <platform/clock.h>
#include <platform/threads.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/audio_device/win/audio_device_core_win.h"
#include "media/system/critical_section_wrapper.h"
#include "media/system/sleep.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

// StopRecording applies this limit to each of its three threads in turn, so it can block for up to
// 6 seconds in all; StopPlayout waits for one thread.
constexpr DWORD kRenderShutdownTimeoutMs = 2000;
// A new render or capture thread signals that its stream runs, or ends when the stream cannot
// start. On a loaded machine it may take more than a second to get there (the playout of a call
// failed at load 40 with a limit of one second), so the limit only guards against a thread that
// hangs.
constexpr DWORD kStreamStartTimeoutMs = 10000;

// Whether `thread` signalled `started` (true) or ended or hung first (false).
bool StreamThreadStarted(HANDLE started, HANDLE thread) {
  // WaitForMultipleObjects reports the lowest signalled index, so a thread that signalled and then
  // ended at once still counts as started. A thread handle becomes signalled when the thread ends,
  // which gives index 1 and therefore false, as does a timeout.
  const HANDLE handles[2] = {started, thread};
  return WaitForMultipleObjects(2, handles, FALSE, kStreamStartTimeoutMs) == WAIT_OBJECT_0;
}

// The media buffer the voice-capture object writes its output into.
class MediaBufferImpl final : public IMediaBuffer {
 public:
  // The count starts at 0, so the creator must call AddRef straight after new, as InitRecordingDMO
  // does. A Release before that would take the count to -1 and the object would not be deleted.
  // The trailing parentheses zero the data.
  explicit MediaBufferImpl(DWORD maxLength) : _data(new BYTE[maxLength]()), _length(0), _maxLength(maxLength), _refCount(0) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The two identifiers share one pointer, because IMediaBuffer derives from IUnknown. For any
    // other identifier the output is nulled, as COM requires of a failed query.
    if (riid != IID_IMediaBuffer && riid != IID_IUnknown) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IMediaBuffer*>(this);
    // The pointer handed out counts as a new reference, which the caller has to release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++_refCount); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the object, and _refCount with it, may be gone
    // after the delete. Using the result of the decrement also ensures that just one of several
    // racing callers sees 0.
    const LONG refCount = --_refCount;
    if (refCount == 0) delete this;
    return static_cast<ULONG>(refCount);
  }
  HRESULT STDMETHODCALLTYPE SetLength(DWORD length) override {
    // A length above the capacity is refused and the old length stays. The polling thread sets 0
    // after each round to empty the buffer.
    if (length > _maxLength) return E_INVALIDARG;
    _length = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) override {
    if (!maxLength) return E_POINTER;
    *maxLength = _maxLength;
    return S_OK;
  }
  // The caller gets a pointer into the object's own storage, not a copy. It is valid while the
  // object lives, and the contents change when the voice-capture object writes its next output.
  HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** buffer, DWORD* length) override {
    if (!buffer || !length) return E_POINTER;
    *buffer = _data;
    *length = _length;
    return S_OK;
  }

 private:
  // Private, so the object can be neither placed on the stack nor deleted from outside; Release is
  // the way it ends.
  ~MediaBufferImpl() { delete[] _data; }
  BYTE* _data;
  DWORD _length;
  const DWORD _maxLength;
  std::atomic<LONG> _refCount;
};

// The heading is passed as the format string itself, so it must not contain percent signs. The
// format pointer is read without a test and must not be null.
void TraceFormat(int32_t id, const char* heading, const WAVEFORMATEX* f) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, id, heading);
  Trace::Add(kTraceInfo, kTraceAudioDevice, id, "wFormatTag     : 0x%X (%u)", f->wFormatTag, f->wFormatTag);
  Trace::Add(kTraceInfo, kTraceAudioDevice, id, "nChannels      : %d", f->nChannels);
  Trace::Add(kTraceInfo, kTraceAudioDevice, id, "nSamplesPerSec : %d", f->nSamplesPerSec);
  Trace::Add(kTraceInfo, kTraceAudioDevice, id, "nAvgBytesPerSec: %d", f->nAvgBytesPerSec);
  Trace::Add(kTraceInfo, kTraceAudioDevice, id, "nBlockAlign    : %d", f->nBlockAlign);
  Trace::Add(kTraceInfo, kTraceAudioDevice, id, "wBitsPerSample : %d", f->wBitsPerSample);
  Trace::Add(kTraceInfo, kTraceAudioDevice, id, "cbSize         : %d", f->cbSize);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Format choice and stream initialisation.

bool AudioDeviceWindowsCore::ChooseFormat(IAudioClient* client, const uint16_t* channelsPrioList, WAVEFORMATEX* chosen,
                                          WAVEFORMATEX** proposal) {
  // The order is the preference. Both channel counts are tried at one rate before the next rate,
  // so 48000 Hz with the second channel choice beats 44100 Hz with the first. At most 12
  // candidates are asked about.
  static const int freqs[] = {48000, 44100, 16000, 96000, 32000, 8000};
  WAVEFORMATEX Wfx{};
  Wfx.wFormatTag = WAVE_FORMAT_PCM;
  Wfx.wBitsPerSample = 16;
  Wfx.cbSize = 0;
  for (int freq : freqs) {
    for (int chan = 0; chan < 2; ++chan) {
      Wfx.nChannels = channelsPrioList[chan];
      Wfx.nSamplesPerSec = static_cast<DWORD>(freq);
      // Two channels of 16 bits give 2 * 16 / 8 = 4 bytes per frame, and at 48000 Hz 192000 bytes
      // per second. Both fields must agree with the others, so they are computed again for each
      // candidate.
      Wfx.nBlockAlign = static_cast<WORD>(Wfx.nChannels * Wfx.wBitsPerSample / 8);
      Wfx.nAvgBytesPerSec = Wfx.nSamplesPerSec * Wfx.nBlockAlign;
      // IsFormatSupported may allocate a closest match, so the one from the previous candidate is
      // freed before the pointer is reused. CoTaskMemFree accepts null. The last proposal is left
      // for the caller, who traces and frees it.
      CoTaskMemFree(*proposal);
      *proposal = nullptr;
      const HRESULT hr = client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &Wfx, proposal);
      *chosen = Wfx;  // the last candidate is handed to Initialize even when none was accepted
      // The test is for S_OK exactly: S_FALSE is a success code as well, but means that the engine
      // merely offers a similar format in the proposal.
      if (hr == S_OK) return true;
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "nChannels=%d, nSamplesPerSec=%d is not supported", Wfx.nChannels,
                 Wfx.nSamplesPerSec);
    }
  }
  // At this point the chosen format is the last candidate, 8000 Hz with the second channel count,
  // and the proposal holds what the engine offered for it, if anything.
  return false;
}

// Both InitPlayout and InitRecording call this, since the drift depends on the pair of rates and
// either side may be set up last. DoCaptureThread adds _sampleDriftAt48kHz to the accumulator once
// for each 10 ms block it delivers.
void AudioDeviceWindowsCore::UpdateDriftCompensation() {
  _sampleDriftAt48kHz = 0;
  _driftAccumulator = 0;
  // 44000 is the rate noted for a device that really runs at 44100 Hz. When both sides are such
  // devices they are off by the same amount and the drift stays 0. With playout alone at 44000,
  // each block adds 48 / 44, about 1.09 samples.
  if (_playSampleRate == 44000 && _recSampleRate != 44000) {
    _sampleDriftAt48kHz = 48.0f / 44.0f;
  } else if (_recSampleRate == 44000 && _playSampleRate != 44000) {
    _sampleDriftAt48kHz = -48.0f / 44.1f;
  }
}

// Availability is found by trying: playout is initialised and then stopped again, so playout is
// closed after the call whatever its state was before. The return value is 0 in either case, and
// the answer is in the argument.
int32_t AudioDeviceWindowsCore::PlayoutIsAvailable(bool& available) {
  available = false;
  const int32_t res = InitPlayout();
  StopPlayout();
  if (res != -1) available = true;
  return 0;
}

// The same probe for the capture side. With the built-in echo canceller on, it goes through
// InitRecordingDMO and so tests that path instead of the audio client.
int32_t AudioDeviceWindowsCore::RecordingIsAvailable(bool& available) {
  available = false;
  const int32_t res = InitRecording();
  StopRecording();
  if (res != -1) available = true;
  return 0;
}

// Repeating the call on an initialised stream returns 0 and changes nothing, while a playing
// stream gives -1. The steps follow the order WASAPI demands: activate the client, choose a
// format, Initialize, then set the event and fetch the render service, which both need an
// initialised client.
int32_t AudioDeviceWindowsCore::InitPlayout() {
  CriticalSectionScoped lock(_critSect);
  if (_playing) return -1;
  if (_playIsInitialized) return 0;
  if (_ptrDeviceOut == nullptr) return -1;
  if (InitSpeaker() == -1) Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "InitSpeaker() failed");
  // Tested a second time because InitSpeaker ran in between. Its failure alone is just a warning:
  // a stream can play without volume control.
  if (_ptrDeviceOut == nullptr) return -1;
  // The echo canceller learns the render endpoint chosen after recording was set up.
  if (_builtInAecEnabled && _recIsInitialized && SetDMOProperties() == -1) return -1;

  // Everything the Exit label uses is declared before the first goto, and later variables sit in
  // their own braces, because C++ forbids a jump over an initialised variable into its scope.
  HRESULT hr = S_OK;
  WAVEFORMATEX* pWfxOut = nullptr;
  WAVEFORMATEX Wfx{};
  WAVEFORMATEX* pWfxClosestMatch = nullptr;
  // Activate overwrites the pointer, so a client left from an earlier attempt has to be released
  // first or its reference would leak.
  SafeRelease(_ptrClientOut);
  hr = _ptrDeviceOut->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&_ptrClientOut));
  if (FAILED(hr)) goto Exit;
  hr = _ptrClientOut->GetMixFormat(&pWfxOut);
  // The mix format is fetched for the trace alone, so a failure here does not stop the
  // initialisation.
  if (SUCCEEDED(hr)) TraceFormat(_id, "Audio Engine's current rendering mix format:", pWfxOut);

  if (ChooseFormat(_ptrClientOut, _playChannelsPrioList, &Wfx, &pWfxClosestMatch)) {
    _playAudioFrameSize = Wfx.nBlockAlign;
    // Blocks are 10 ms long: 48000 / 100 = 480 frames, which at 4 bytes per frame is 1920 bytes.
    _playBlockSize = Wfx.nSamplesPerSec / 100;
    _playSampleRate = Wfx.nSamplesPerSec;
    // This pair keeps the real device rate, while the _play pair above may be rounded just below.
    // Times computed from frames in the endpoint buffer must use the real one: 441 frames, not
    // 440, last 10 ms on a 44.1 kHz device.
    _devicePlaySampleRate = Wfx.nSamplesPerSec;
    _devicePlayBlockSize = Wfx.nSamplesPerSec / 100;
    if (_playBlockSize == 441) {
      // A 44.1 kHz device runs as 44 kHz in 440-frame blocks.
      _playSampleRate = 44000;
      _playBlockSize = 440;
    }
    _playChannels = Wfx.nChannels;
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "VoE selected this rendering format:");
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "wFormatTag         : 0x%X (%u)", Wfx.wFormatTag, Wfx.wFormatTag);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "nChannels          : %d", Wfx.nChannels);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "nSamplesPerSec     : %d", Wfx.nSamplesPerSec);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "nAvgBytesPerSec    : %d", Wfx.nAvgBytesPerSec);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "nBlockAlign        : %d", Wfx.nBlockAlign);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "wBitsPerSample     : %d", Wfx.wBitsPerSample);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "cbSize             : %d", Wfx.cbSize);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "Additional settings:");
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "_playAudioFrameSize: %d", _playAudioFrameSize);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "_playBlockSize     : %d", _playBlockSize);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "_playChannels      : %d", _playChannels);
  }
  UpdateDriftCompensation();

  {
    // A 44.1 kHz device gets 30 ms of buffer, others the engine's minimum.
    const REFERENCE_TIME hnsBufferDuration = _devicePlaySampleRate == 44100 ? 300000 : 0;
    // REFERENCE_TIME counts units of 100 ns, so 300000 is 30 ms. The period argument must be 0 in
    // shared mode. The event flag makes SetEventHandle compulsory before the stream is started.
    hr = _ptrClientOut->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, hnsBufferDuration, 0,
                                   &Wfx, nullptr);
  }
  if (FAILED(hr)) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "IAudioClient::Initialize() failed:");
    if (pWfxClosestMatch != nullptr) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "closest mix format: #channels=%d, samples/sec=%d, bits/sample=%d",
                 pWfxClosestMatch->nChannels, pWfxClosestMatch->nSamplesPerSec, pWfxClosestMatch->wBitsPerSample);
    } else {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "no format suggested");
    }
    goto Exit;
  }
  if (_ptrAudioBuffer) {
    // The buffer is told the rounded rate, which matches the block size: 44000 with blocks of 440
    // frames, not 44100.
    _ptrAudioBuffer->SetPlayoutSampleRate(_playSampleRate);
    _ptrAudioBuffer->SetPlayoutChannels(static_cast<uint8_t>(_playChannels));
  } else {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "AudioDeviceBuffer must be attached before streaming can start");
  }
  {
    UINT bufferFrameCount = 0;
    if (SUCCEEDED(_ptrClientOut->GetBufferSize(&bufferFrameCount))) {
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "IAudioClient::GetBufferSize() => %u (<=> %u bytes)",
                 bufferFrameCount, bufferFrameCount * _playAudioFrameSize);
    }
  }
  // The engine signals this event when it wants more data, and DoRenderThread sleeps on it. It has
  // to be set after Initialize and before Start.
  hr = _ptrClientOut->SetEventHandle(_hRenderSamplesReadyEvent);
  if (FAILED(hr)) goto Exit;
  SafeRelease(_ptrRenderClient);
  hr = _ptrClientOut->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&_ptrRenderClient));
  if (FAILED(hr)) goto Exit;
  CoTaskMemFree(pWfxOut);
  CoTaskMemFree(pWfxClosestMatch);
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "render side is now initialized");
  // Set as the last step, so after any failure StartPlayout still refuses to run.
  _playIsInitialized = true;
  return 0;

// The failure path for each step after the device checks, with hr holding the cause. Both formats
// may still be null, which CoTaskMemFree accepts. Releasing the two clients lets a later call
// begin from nothing.
Exit:
  _TraceCOMError(hr);
  CoTaskMemFree(pWfxOut);
  CoTaskMemFree(pWfxClosestMatch);
  SafeRelease(_ptrClientOut);
  SafeRelease(_ptrRenderClient);
  return -1;
}

// This mirrors InitPlayout on the capture side, with two additions: the performance counter is
// calibrated for the delay estimate, and the built-in echo canceller branches off to a set-up of
// its own.
int32_t AudioDeviceWindowsCore::InitRecording() {
  CriticalSectionScoped lock(_critSect);
  if (_recording) return -1;
  if (_recIsInitialized) return 0;
  if (!QueryPerformanceFrequency(&_perfCounterFreq)) return -1;
  // The factor turns counter ticks into units of 100 ns, the unit of the capture time that
  // GetBuffer returns. At 2500000 ticks per second it is 4.0, so 25000 ticks become 100000 units,
  // or 10 ms.
  _perfCounterFactor = 10000000.0 / static_cast<double>(_perfCounterFreq.QuadPart);
  if (_ptrDeviceIn == nullptr) return -1;
  if (InitMicrophone() == -1) Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "InitMicrophone() failed");
  if (_ptrDeviceIn == nullptr) return -1;
  // The voice-capture object opens the microphone itself, so no audio client or capture client is
  // set up on this path. The branch runs with _critSect held.
  if (_builtInAecEnabled) return InitRecordingDMO();

  HRESULT hr = S_OK;
  WAVEFORMATEX* pWfxIn = nullptr;
  WAVEFORMATEX Wfx{};
  WAVEFORMATEX* pWfxClosestMatch = nullptr;
  SafeRelease(_ptrClientIn);
  hr = _ptrDeviceIn->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&_ptrClientIn));
  if (FAILED(hr)) goto Exit;
  hr = _ptrClientIn->GetMixFormat(&pWfxIn);
  if (SUCCEEDED(hr)) TraceFormat(_id, "Audio Engine's current capturing mix format:", pWfxIn);

  if (ChooseFormat(_ptrClientIn, _recChannelsPrioList, &Wfx, &pWfxClosestMatch)) {
    _recAudioFrameSize = Wfx.nBlockAlign;
    _recSampleRate = Wfx.nSamplesPerSec;
    _recBlockSize = Wfx.nSamplesPerSec / 100;
    _recChannels = Wfx.nChannels;
    if (_recBlockSize == 441) {
      _recSampleRate = 44000;
      _recBlockSize = 440;
    }
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "VoE selected this capturing format:");
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "wFormatTag        : 0x%X (%u)", Wfx.wFormatTag, Wfx.wFormatTag);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "nChannels         : %d", Wfx.nChannels);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "nSamplesPerSec    : %d", Wfx.nSamplesPerSec);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "nAvgBytesPerSec   : %d", Wfx.nAvgBytesPerSec);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "nBlockAlign       : %d", Wfx.nBlockAlign);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "wBitsPerSample    : %d", Wfx.wBitsPerSample);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "cbSize            : %d", Wfx.cbSize);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "Additional settings:");
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "_recAudioFrameSize: %d", _recAudioFrameSize);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "_recBlockSize     : %d", _recBlockSize);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "_recChannels      : %d", _recChannels);
  }
  UpdateDriftCompensation();

  // The no-persist flag keeps the volume and mute state of this session from being remembered
  // across restarts. A duration of 0 asks for the engine's minimum buffer.
  hr = _ptrClientIn->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST, 0, 0, &Wfx, nullptr);
  // Anything other than S_OK is traced, but a success code such as S_FALSE still carries on; just
  // a real failure leaves through Exit below.
  if (hr != S_OK) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "IAudioClient::Initialize() failed:");
    if (pWfxClosestMatch != nullptr) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "closest mix format: #channels=%d, samples/sec=%d, bits/sample=%d",
                 pWfxClosestMatch->nChannels, pWfxClosestMatch->nSamplesPerSec, pWfxClosestMatch->wBitsPerSample);
    } else {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "no format suggested");
    }
    if (FAILED(hr)) goto Exit;
  }
  if (_ptrAudioBuffer) {
    _ptrAudioBuffer->SetRecordingSampleRate(_recSampleRate);
    _ptrAudioBuffer->SetRecordingChannels(static_cast<uint8_t>(_recChannels));
  } else {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "AudioDeviceBuffer must be attached before streaming can start");
  }
  {
    UINT bufferFrameCount = 0;
    if (SUCCEEDED(_ptrClientIn->GetBufferSize(&bufferFrameCount))) {
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "IAudioClient::GetBufferSize() => %u (<=> %u bytes)",
                 bufferFrameCount, bufferFrameCount * _recAudioFrameSize);
    }
  }
  hr = _ptrClientIn->SetEventHandle(_hCaptureSamplesReadyEvent);
  if (FAILED(hr)) goto Exit;
  SafeRelease(_ptrCaptureClient);
  hr = _ptrClientIn->GetService(IID_IAudioCaptureClient, reinterpret_cast<void**>(&_ptrCaptureClient));
  if (FAILED(hr)) goto Exit;
  CoTaskMemFree(pWfxIn);
  CoTaskMemFree(pWfxClosestMatch);
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "capture side is now initialized");
  _recIsInitialized = true;
  return 0;

Exit:
  _TraceCOMError(hr);
  CoTaskMemFree(pWfxIn);
  CoTaskMemFree(pWfxClosestMatch);
  SafeRelease(_ptrClientIn);
  SafeRelease(_ptrCaptureClient);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Start and stop.

int32_t AudioDeviceWindowsCore::StartPlayout() {
  // Playout must have been initialised. A thread that already exists makes the call return 0, so
  // no second render thread is created on the same stream.
  if (!_playIsInitialized) return -1;
  if (_hPlayThread != nullptr || _playing) return 0;
  {
    CriticalSectionScoped lock(_critSect);
    ResetEvent(_hRenderStartedEvent);  // a signal a thread gave after an earlier start gave up
    _hPlayThread = CreateThread(nullptr, 0, WSAPIRenderThread, this, 0, nullptr);
    if (_hPlayThread == nullptr) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to create the playout thread");
      return -1;
    }
    SetThreadPriority(_hPlayThread, THREAD_PRIORITY_TIME_CRITICAL);
  }
  // The wait happens with _critSect released, because DoRenderThread takes that lock before it
  // signals. Holding it here would block the thread until the 10 second limit ran out. After a
  // failure the handle stays in _hPlayThread, and StopPlayout is what waits for the thread and
  // clears it.
  if (!StreamThreadStarted(_hRenderStartedEvent, _hPlayThread)) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "rendering did not start up properly");
    return -1;
  }
  // Set once the stream is known to run; StartRecording relies on this when the echo canceller is
  // on.
  _playing = true;
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "rendering audio stream has now started...");
  return 0;
}

int32_t AudioDeviceWindowsCore::StopPlayout() {
  if (!_playIsInitialized) return 0;
  {
    CriticalSectionScoped lock(_critSect);
    // The stream was initialised but not started, which is also the state PlayoutIsAvailable
    // leaves for this call. There is no thread to wait for, so the clients can go at once.
    if (_hPlayThread == nullptr) {
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "no rendering stream is active => close down WASAPI only");
      SafeRelease(_ptrClientOut);
      SafeRelease(_ptrRenderClient);
      _playIsInitialized = false;
      _playing = false;
      return 0;
    }
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "closing down the dederi_core_audio_render_thread...");
    SetEvent(_hShutdownRenderEvent);
  }
  // Waited for without the lock, since the render thread needs _critSect to finish its current
  // pass and could not end while it was held here.
  if (WaitForSingleObject(_hPlayThread, kRenderShutdownTimeoutMs) != WAIT_OBJECT_0) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to close down dederi_core_audio_render_thread");
    // The handle is kept: the thread still runs this object's code and is waited for before the
    // object goes.
    _playIsInitialized = false;
    _playing = false;
    return -1;
  }
  {
    CriticalSectionScoped lock(_critSect);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "dederi_core_audio_render_thread is now closed");
    // A thread that ended by itself, for example after a render timeout, has not consumed the
    // shutdown signal. Left set, it would end the next render thread on its first wait.
    ResetEvent(_hShutdownRenderEvent);
    // The clients are released after the thread has ended because it uses both until its last
    // step.
    SafeRelease(_ptrClientOut);
    SafeRelease(_ptrRenderClient);
    _playIsInitialized = false;
    _playing = false;
    CloseHandle(_hPlayThread);
    _hPlayThread = nullptr;
    if (_builtInAecEnabled && _recording) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
                 "Recording should be stopped before playout when using the built-in AEC");
    }
  }
  _sndCardPlayDelay = 0;
  return 0;
}

int32_t AudioDeviceWindowsCore::StartRecording() {
  if (!_recIsInitialized) return -1;
  if (_hRecThread != nullptr || _recording) return 0;
  {
    CriticalSectionScoped lock(_critSect);
    // The thread function must match the path InitRecording took. EnableBuiltInAEC refuses a
    // change once recording is initialised, so the flag still has the value it had then.
    LPTHREAD_START_ROUTINE lpStartAddress = WSAPICaptureThread;
    if (_builtInAecEnabled) {
      // The echo canceller listens to what is played, so playout must run first.
      if (!_playing) {
        Trace::Add(kTraceError, kTraceAudioDevice, _id,
                   "Playout must be started before recording when using the built-in AEC");
        return -1;
      }
      lpStartAddress = WSAPICaptureThreadPollDMO;
    }
    // Clears a signal left by an earlier capture thread, which would otherwise make the new one
    // look started before it is.
    ResetEvent(_hCaptureStartedEvent);
    _hRecThread = CreateThread(nullptr, 0, lpStartAddress, this, 0, nullptr);
    if (_hRecThread == nullptr) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to create the recording thread");
      return -1;
    }
    SetThreadPriority(_hRecThread, THREAD_PRIORITY_TIME_CRITICAL);
    // Both volume threads are created whether or not AGC is on, because the getter checks the
    // setting on each round and AGC can thus be switched while recording. If one cannot be
    // created, the threads made before it keep running until StopRecording.
    _hGetCaptureVolumeThread = CreateThread(nullptr, 0, GetCaptureVolumeThread, this, 0, nullptr);
    if (_hGetCaptureVolumeThread == nullptr) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "  failed to create the volume getter thread");
      return -1;
    }
    _hSetCaptureVolumeThread = CreateThread(nullptr, 0, SetCaptureVolumeThread, this, 0, nullptr);
    if (_hSetCaptureVolumeThread == nullptr) {
      Trace::Add(kTraceError, kTraceAudioDevice, _id, "  failed to create the volume setter thread");
      return -1;
    }
  }
  // As in StartPlayout, the lock is free during this wait because DoCaptureThread enters it before
  // signalling.
  if (!StreamThreadStarted(_hCaptureStartedEvent, _hRecThread)) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "capturing did not start up properly");
    return -1;
  }
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "capture audio stream has now started...");
  CriticalSectionScoped lock(_critSect);  // the media threads update both figures under it
  _avgCPULoad = 0;
  _playAcc = 0;
  _recording = true;
  return 0;
}

int32_t AudioDeviceWindowsCore::StopRecording() {
  int32_t err = 0;
  if (!_recIsInitialized) return 0;
  {
    CriticalSectionScoped lock(_critSect);
    if (_hRecThread == nullptr) {
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "no capturing stream is active => close down WASAPI only");
      SafeRelease(_ptrClientIn);
      SafeRelease(_ptrCaptureClient);
      _recIsInitialized = false;
      _recording = false;
      return 0;
    }
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "closing down the dederi_core_audio_capture_thread...");
    // Manual-reset: one signal ends the capture thread and both volume threads.
    SetEvent(_hShutdownCaptureEvent);
  }
  // The table holds the addresses of the handle members, so the loop can null each one once its
  // thread has ended and a later stop does not wait for it or close it again.
  struct {
    HANDLE* thread;
    const char* failed;
    const char* closed;
  } const threads[] = {
      {&_hRecThread, "failed to close down dederi_core_audio_capture_thread",
       "dederi_core_audio_capture_thread is now closed"},
      {&_hGetCaptureVolumeThread, "  failed to close down volume getter thread", "  volume getter thread is now closed"},
      {&_hSetCaptureVolumeThread, "  failed to close down volume setter thread", "  volume setter thread is now closed"},
  };
  bool allEnded = true;
  for (const auto& t : threads) {
    // A handle is null when StartRecording failed before creating that thread, or when an earlier
    // stop already closed it.
    if (*t.thread == nullptr) continue;
    if (WaitForSingleObject(*t.thread, kRenderShutdownTimeoutMs) == WAIT_OBJECT_0) {
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, t.closed);
      CloseHandle(*t.thread);
      *t.thread = nullptr;
    } else {
      // Kept, so that the object is not freed under the thread.
      Trace::Add(kTraceError, kTraceAudioDevice, _id, t.failed);
      err = -1;
      allEnded = false;
    }
  }
  CriticalSectionScoped lock(_critSect);
  // The event is manual-reset and shared, so it must stay set while any of the threads still runs;
  // clearing it would take away the signal that thread has yet to see.
  if (allEnded) ResetEvent(_hShutdownCaptureEvent);
  _recIsInitialized = false;
  _recording = false;
  // This matches AllocateStreamingResources in InitRecordingDMO and comes after the wait for the
  // polling thread, which calls ProcessOutput on the same object.
  if (_builtInAecEnabled && _dmo != nullptr) {
    const HRESULT hr = _dmo->FreeStreamingResources();
    if (FAILED(hr)) {
      _TraceCOMError(hr);
      err = -1;
    }
  }
  _sndCardRecDelay = 0;
  return err;
}

// ---------------------------------------------------------------------------------------------
// Threads.

DWORD WINAPI AudioDeviceWindowsCore::WSAPIRenderThread(LPVOID context) {
  // CreateThread takes a plain function, so each of these static entry points receives the object
  // as its context and passes control to the member function. The object must outlive the thread,
  // which is why a stop waits for it.
  return static_cast<AudioDeviceWindowsCore*>(context)->DoRenderThread();
}

DWORD WINAPI AudioDeviceWindowsCore::WSAPICaptureThread(LPVOID context) {
  return static_cast<AudioDeviceWindowsCore*>(context)->DoCaptureThread();
}

DWORD WINAPI AudioDeviceWindowsCore::WSAPICaptureThreadPollDMO(LPVOID context) {
  return static_cast<AudioDeviceWindowsCore*>(context)->DoCaptureThreadPollDMO();
}

DWORD WINAPI AudioDeviceWindowsCore::GetCaptureVolumeThread(LPVOID context) {
  return static_cast<AudioDeviceWindowsCore*>(context)->DoGetCaptureVolumeThread();
}

DWORD WINAPI AudioDeviceWindowsCore::SetCaptureVolumeThread(LPVOID context) {
  return static_cast<AudioDeviceWindowsCore*>(context)->DoSetCaptureVolumeThread();
}

// Widens the name byte by byte, which is right for ASCII. The cast through unsigned char keeps
// bytes above 127 from being sign-extended. Names longer than 63 characters are cut to leave room
// for the terminator.
void AudioDeviceWindowsCore::NameCurrentThread(const char* name) {
  WCHAR wide[64];
  size_t i = 0;
  for (; name[i] && i + 1 < 64; ++i) wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(name[i]));
  wide[i] = 0;
  SetThreadDescription(GetCurrentThread(), wide);
}

// Once a second, and once right at the start, the current microphone level is passed to the audio
// buffer as the input for AGC. The wait on the shutdown event doubles as the timer, so a stop ends
// the thread without waiting out the second.
DWORD AudioDeviceWindowsCore::DoGetCaptureVolumeThread() {
  HANDLE waitObject = _hShutdownCaptureEvent;
  for (;;) {
    if (AGC()) {
      uint32_t currentMicLevel = 0;
      // The device is asked before this function takes the lock, which covers just the use of
      // _ptrAudioBuffer.
      if (MicrophoneVolume(currentMicLevel) == 0) {
        CriticalSectionScoped lock(_critSect);
        if (_ptrAudioBuffer) _ptrAudioBuffer->SetCurrentMicLevel(currentMicLevel);
      }
    }
    const DWORD waitResult = WaitForSingleObject(waitObject, 1000);
    switch (waitResult) {
      case WAIT_OBJECT_0:
        return 0;
      case WAIT_TIMEOUT:
        break;
      default:
        Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "  unknown wait termination on get volume thread");
        return static_cast<DWORD>(-1);
    }
  }
}

DWORD AudioDeviceWindowsCore::DoSetCaptureVolumeThread() {
  // Shutdown stands first because the lowest signalled index is reported: when a stop and a volume
  // request are both pending, the stop wins.
  HANDLE waitArray[2] = {_hShutdownCaptureEvent, _hSetCaptureVolumeEvent};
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
    // DoCaptureThread writes _newMicLevel while holding this lock. The value is copied and the
    // lock released before the device is called. If several levels were requested before the
    // thread woke, the latest one is applied.
    _critSect.Enter();
    const uint32_t newMicLevel = _newMicLevel;
    _critSect.Leave();
    if (SetMicrophoneVolume(newMicLevel) == -1) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "  the required modification of the microphone volume failed");
    }
  }
}

// The thread fills the endpoint buffer with silence, starts the stream, signals StartPlayout and
// then tops the buffer up in 10 ms blocks each time the engine signals. Leaving with keepPlaying
// still true means that nobody asked for the end, and it is reported as a playout error.
DWORD AudioDeviceWindowsCore::DoRenderThread() {
  bool keepPlaying = true;
  HANDLE waitArray[2] = {_hShutdownRenderEvent, _hRenderSamplesReadyEvent};
  HRESULT hr = S_OK;
  HANDLE hMmTask = nullptr;
  LARGE_INTEGER t1;
  LARGE_INTEGER t2;
  int32_t time = 0;
  // Mirrors whether this thread holds _critSect, so that the shared Exit code leaves the lock
  // exactly when needed. Every Enter and Leave before Exit has to be paired with an update of it.
  bool locked = false;
  IAudioClock* clock = nullptr;
  UINT32 bufferLength = 0;
  double endpointBufferSizeMS = 10.0;

  // COM is set up per thread. On failure the thread ends without signalling, which StartPlayout
  // notices through the thread handle.
  hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to initialize COM in render thread");
    return static_cast<DWORD>(-1);
  }
  NameCurrentThread("dederi_core_audio_render_thread");

  // MMCSS raises the thread's priority for steady audio. It is optional: without it the thread
  // runs on with the priority StartPlayout gave it.
  if (_avrtUsable) {
    DWORD taskIndex = 0;
    hMmTask = AvSetMmThreadCharacteristicsA("Pro Audio", &taskIndex);
    if (hMmTask) {
      if (!AvSetMmThreadPriority(hMmTask, AVRT_PRIORITY_CRITICAL)) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "failed to boost play-thread using MMCSS");
      }
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "render thread is now registered with MMCSS (taskIndex=%d)",
                 taskIndex);
    } else {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "failed to enable MMCSS on render thread (err=%d)",
                 GetLastError());
      _TraceCOMError(HRESULT_FROM_WIN32(GetLastError()));
    }
  }

  _critSect.Enter();
  locked = true;
  {
    hr = _ptrClientOut ? _ptrClientOut->GetBufferSize(&bufferLength) : AUDCLNT_E_NOT_INITIALIZED;
    if (FAILED(hr)) goto Exit;
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "[REND] size of buffer       : %u", bufferLength);
    REFERENCE_TIME latency = 0;
    _ptrClientOut->GetStreamLatency(&latency);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "[REND] max stream latency   : %u (%3.2f ms)",
               static_cast<DWORD>(latency), static_cast<double>(latency) / 10000.0);
    REFERENCE_TIME devPeriod = 0;
    REFERENCE_TIME devPeriodMin = 0;
    _ptrClientOut->GetDevicePeriod(&devPeriod, &devPeriodMin);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "[REND] device period        : %u (%3.2f ms)",
               static_cast<DWORD>(devPeriod), static_cast<double>(devPeriod) / 10000.0);
    // Keeps the division below from dividing by 0 when no block size has been set.
    const uint32_t playBlockSize = _playBlockSize ? _playBlockSize : 1;
    // The first estimate in milliseconds: whole 10 ms blocks in the buffer plus latency and
    // period, both in 100 ns units. With 1056 frames, blocks of 480, no latency and a period of
    // 100000 it is 10 * 2 + 10 = 30.
    _sndCardPlayDelay = static_cast<int32_t>(10 * (bufferLength / playBlockSize) + (latency + devPeriod) / 10000);
    _writtenSamples = 0;
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "[REND] initial delay        : %u", _sndCardPlayDelay.load());
    // Unlike the estimate above, this keeps fractions and uses the real device rate: 1056 frames
    // at 48 kHz are 22.0 ms. It sets how long the thread sleeps at the end.
    endpointBufferSizeMS = 10.0 * (static_cast<double>(bufferLength) / static_cast<double>(_devicePlayBlockSize));
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "[REND] endpointBufferSizeMS : %3.2f", endpointBufferSizeMS);

    // Silence fills the whole endpoint buffer first, so the first pass never underruns.
    BYTE* pData = nullptr;
    hr = _ptrRenderClient->GetBuffer(bufferLength, &pData);
    if (FAILED(hr)) goto Exit;
    hr = _ptrRenderClient->ReleaseBuffer(bufferLength, AUDCLNT_BUFFERFLAGS_SILENT);
    if (FAILED(hr)) goto Exit;
    // The silence is played like any other data and moves the device position, so it has to count
    // as written or the delay computed from that position would come out too small.
    _writtenSamples += bufferLength;

    // The clock refines the delay while playing. Without it the initial estimate simply stays in
    // place.
    hr = _ptrClientOut->GetService(IID_IAudioClock, reinterpret_cast<void**>(&clock));
    if (FAILED(hr)) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "failed to get IAudioClock interface from the IAudioClient");
      clock = nullptr;
    }
    hr = _ptrClientOut->Start();
    if (FAILED(hr)) goto Exit;
  }
  _critSect.Leave();
  locked = false;
  SetEvent(_hRenderStartedEvent);

  while (keepPlaying) {
    // The engine signals regularly while a stream runs, so half a second without an event is taken
    // as a dead stream. Shutdown is first in the array and wins when both events are set.
    const DWORD waitResult = WaitForMultipleObjects(2, waitArray, FALSE, 500);
    switch (waitResult) {
      case WAIT_OBJECT_0 + 0:
        keepPlaying = false;
        break;
      case WAIT_OBJECT_0 + 1:
        break;
      case WAIT_TIMEOUT:
        Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "render event timed out after 0.5 seconds");
        goto Exit;
      default:
        Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "unknown wait termination on render side");
        goto Exit;
    }
    // Repeats until less than one block is free, because the device goes on playing while blocks
    // are written and may have made room for another. The lock is taken anew for each pass.
    while (keepPlaying) {
      _critSect.Enter();
      locked = true;
      if (_ptrRenderClient == nullptr || _ptrClientOut == nullptr) {
        _critSect.Leave();
        locked = false;
        Trace::Add(kTraceCritical, kTraceAudioDevice, _id, "output state has been modified during unlocked period");
        goto Exit;
      }
      UINT32 padding = 0;
      hr = _ptrClientOut->GetCurrentPadding(&padding);
      if (FAILED(hr)) goto Exit;
      // Padding is what is queued and not yet played. With a buffer of 1056 frames and 96 queued,
      // 960 are free, which is two blocks of 480.
      const UINT32 framesAvailable = bufferLength - padding;
      if (framesAvailable < _playBlockSize) {
        _critSect.Leave();
        locked = false;
        break;
      }
      const uint32_t n10msBuffers = framesAvailable / _playBlockSize;
      for (uint32_t n = 0; n < n10msBuffers; ++n) {
        BYTE* pData = nullptr;
        hr = _ptrRenderClient->GetBuffer(_playBlockSize, &pData);
        if (FAILED(hr)) goto Exit;
        QueryPerformanceCounter(&t1);
        if (_ptrAudioBuffer) {
          // The lock is released while the buffer obtains its samples, so that methods such as
          // StopPlayout are not held up by that call. Anything it protects may change meanwhile,
          // hence the new test of both clients afterwards.
          _critSect.Leave();
          locked = false;
          const int32_t nSamples = _ptrAudioBuffer->RequestPlayoutData(_playBlockSize);
          _critSect.Enter();
          locked = true;
          if (nSamples == -1) {
            _critSect.Leave();
            locked = false;
            Trace::Add(kTraceCritical, kTraceAudioDevice, _id, "failed to read data from render client");
            goto Exit;
          }
          if (_ptrRenderClient == nullptr || _ptrClientOut == nullptr) {
            _critSect.Leave();
            locked = false;
            Trace::Add(kTraceCritical, kTraceAudioDevice, _id, "output state has been modified during unlocked period");
            goto Exit;
          }
          // A wrong count is traced and no more; the whole block is still released to the device.
          if (nSamples != static_cast<int32_t>(_playBlockSize)) {
            Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "nSamples(%d) != _playBlockSize(%d)", nSamples,
                       _playBlockSize);
          }
          _ptrAudioBuffer->GetPlayoutData(pData);
        }
        QueryPerformanceCounter(&t2);
        time = static_cast<int32_t>(t2.QuadPart - t1.QuadPart);
        // Counter ticks spent on playout pile up here until DoCaptureThread adds them to its load
        // figure and clears them.
        _playAcc += time;
        hr = _ptrRenderClient->ReleaseBuffer(_playBlockSize, 0);
        if (FAILED(hr)) goto Exit;
        _writtenSamples += _playBlockSize;
      }
      if (clock) {
        UINT64 pos = 0;
        UINT64 freq = 1;
        clock->GetPosition(&pos, nullptr);
        clock->GetFrequency(&freq);
        // The delay is the time written minus the time played. With 48480 frames written at 48000
        // Hz, 1.010 s, and a clock position of 0.990 s, it is 20 ms. The real device rate is used
        // because that is the speed at which the frames are consumed.
        _sndCardPlayDelay = static_cast<int32_t>(std::lround(
            (static_cast<double>(_writtenSamples) / _devicePlaySampleRate - static_cast<double>(pos) / freq) * 1000.0));
      }
      _critSect.Leave();
      locked = false;
    }
  }
  // Let what is queued play out.
  SleepMs(static_cast<int>(endpointBufferSizeMS + 0.5));
  // The result goes into hr, so a failed stop is traced at Exit just like a failure inside the
  // loop.
  hr = _ptrClientOut->Stop();

// Both the normal and the early end arrive here. A failed hr means that a COM call failed, locked
// says whether _critSect is held, and keepPlaying whether shutdown was requested. A render timeout
// arrives with a successful hr and is still an error, because keepPlaying is true.
Exit:
  SafeRelease(clock);
  if (FAILED(hr)) {
    if (locked) {
      _critSect.Leave();
      locked = false;
    }
    if (_ptrClientOut) _ptrClientOut->Stop();
    _TraceCOMError(hr);
  }
  if (locked) {
    _critSect.Leave();
    locked = false;
  }
  if (_avrtUsable && hMmTask != nullptr) AvRevertMmThreadCharacteristics(hMmTask);
  if (keepPlaying) {
    _critSect.Enter();
    if (_ptrClientOut) {
      const HRESULT hrStop = _ptrClientOut->Stop();
      if (FAILED(hrStop)) _TraceCOMError(hrStop);
      // Reset discards the frames still queued and works on a stopped stream, so it follows Stop.
      const HRESULT hrReset = _ptrClientOut->Reset();
      if (FAILED(hrReset)) _TraceCOMError(hrReset);
    }
    _critSect.Leave();
    // No observer is called from this thread; the flag is left to be picked up elsewhere.
    _playError = 1;
    Trace::Add(kTraceError, kTraceUtility, _id, "kPlayoutError message posted: rendering thread has ended pre-maturely");
  } else {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "_Rendering thread is now terminated properly");
  }
  CoUninitialize();
  return static_cast<DWORD>(hr);
}

// Shared by both capture threads. The handle is kept in a member because
// RevertCaptureThreadPriority gives it back at the end, and it is nulled first so that nothing is
// reverted when registration did not happen. Failures are traced and 0 is returned regardless.
DWORD AudioDeviceWindowsCore::InitCaptureThreadPriority() {
  _hMmTask = nullptr;
  NameCurrentThread("dederi_core_audio_capture_thread");
  if (_avrtUsable) {
    DWORD taskIndex = 0;
    _hMmTask = AvSetMmThreadCharacteristicsA("Pro Audio", &taskIndex);
    if (_hMmTask) {
      if (!AvSetMmThreadPriority(_hMmTask, AVRT_PRIORITY_CRITICAL)) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "failed to boost rec-thread using MMCSS");
      }
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "capture thread is now registered with MMCSS (taskIndex=%d)",
                 taskIndex);
    } else {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "failed to enable MMCSS on capture thread (err=%d)",
                 GetLastError());
      _TraceCOMError(HRESULT_FROM_WIN32(GetLastError()));
    }
  }
  return 0;
}

void AudioDeviceWindowsCore::RevertCaptureThreadPriority() {
  if (_avrtUsable && _hMmTask != nullptr) AvRevertMmThreadCharacteristics(_hMmTask);
  _hMmTask = nullptr;
}

// Packets from the engine vary in size, so they are gathered in a sync buffer, cut into 10 ms
// blocks and delivered one at a time. The error rule is that of the render thread: an end with
// keepRecording still true sets _recError.
DWORD AudioDeviceWindowsCore::DoCaptureThread() {
  bool keepRecording = true;
  HANDLE waitArray[2] = {_hShutdownCaptureEvent, _hCaptureSamplesReadyEvent};
  HRESULT hr = S_OK;
  LARGE_INTEGER t1;
  LARGE_INTEGER t2;
  int32_t time = 0;
  BYTE* syncBuffer = nullptr;
  UINT32 syncBufIndex = 0;
  bool locked = false;
  UINT32 bufferLength = 0;

  hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to initialize COM in capture thread");
    return static_cast<DWORD>(-1);
  }
  hr = static_cast<HRESULT>(InitCaptureThreadPriority());
  _critSect.Enter();
  locked = true;
  {
    hr = _ptrClientIn ? _ptrClientIn->GetBufferSize(&bufferLength) : AUDCLNT_E_NOT_INITIALIZED;
    if (FAILED(hr)) goto Exit;
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "[CAPT] size of buffer       : %u", bufferLength);
    // There must be room for a whole packet behind the frames left over from the last one, which
    // are fewer than one block. With 1056 frames of 4 bytes the size is 2 * 4224 = 8448 bytes.
    // syncBufIndex counts frames, so each offset is multiplied by the frame size.
    const UINT32 syncBufferSize = 2 * (bufferLength * _recAudioFrameSize);
    syncBuffer = new BYTE[syncBufferSize];
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "[CAPT] size of sync buffer  : %u [bytes]", syncBufferSize);
    REFERENCE_TIME latency = 0;
    _ptrClientIn->GetStreamLatency(&latency);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "[CAPT] max stream latency   : %u (%3.2f ms)",
               static_cast<DWORD>(latency), static_cast<double>(latency) / 10000.0);
    REFERENCE_TIME devPeriod = 0;
    REFERENCE_TIME devPeriodMin = 0;
    _ptrClientIn->GetDevicePeriod(&devPeriod, &devPeriodMin);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "[CAPT] device period        : %u (%3.2f ms)",
               static_cast<DWORD>(devPeriod), static_cast<double>(devPeriod) / 10000.0);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "[CAPT] extraDelayMS         : %3.2f",
               static_cast<double>(latency + devPeriod) / 10000.0);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "[CAPT] endpointBufferSizeMS : %3.2f",
               10.0 * static_cast<double>(bufferLength) / static_cast<double>(_recBlockSize));
    hr = _ptrClientIn->Start();
    if (FAILED(hr)) goto Exit;
  }
  _critSect.Leave();
  locked = false;
  // Signalled after the lock is released and the stream is running; StartRecording waits for this.
  SetEvent(_hCaptureStartedEvent);

  while (keepRecording) {
    const DWORD waitResult = WaitForMultipleObjects(2, waitArray, FALSE, 500);
    switch (waitResult) {
      case WAIT_OBJECT_0 + 0:
        keepRecording = false;
        break;
      case WAIT_OBJECT_0 + 1:
        break;
      case WAIT_TIMEOUT:
        Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "capture event timed out after 0.5 seconds");
        goto Exit;
      default:
        Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "unknown wait termination on capture side");
        goto Exit;
    }
    // One event may stand for several packets, so the loop reads until the engine reports that
    // nothing is left.
    while (keepRecording) {
      BYTE* pData = nullptr;
      UINT32 framesAvailable = 0;
      DWORD flags = 0;
      UINT64 recTime = 0;
      UINT64 recPos = 0;
      _critSect.Enter();
      locked = true;
      if (_ptrCaptureClient == nullptr || _ptrClientIn == nullptr) {
        _critSect.Leave();
        locked = false;
        Trace::Add(kTraceCritical, kTraceAudioDevice, _id, "input state has been modified during unlocked period");
        goto Exit;
      }
      hr = _ptrCaptureClient->GetBuffer(&pData, &framesAvailable, &flags, &recPos, &recTime);
      if (SUCCEEDED(hr)) {
        // An empty buffer is a success code, so it has to be told apart here and not among the
        // failures. No packet was handed out, so there is nothing to release.
        if (hr == AUDCLNT_S_BUFFER_EMPTY) {
          _critSect.Leave();
          locked = false;
          break;
        }
        // With this flag the packet's contents are to be ignored. Nulling the pointer sends it to
        // the branch that writes zeros, so the frames still count and the timing is kept.
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
          Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "AUDCLNT_BUFFERFLAGS_SILENT");
          pData = nullptr;
        }
        if (pData) {
          std::memcpy(&syncBuffer[syncBufIndex * _recAudioFrameSize], pData, framesAvailable * _recAudioFrameSize);
        } else {
          std::memset(&syncBuffer[syncBufIndex * _recAudioFrameSize], 0, framesAvailable * _recAudioFrameSize);
        }
        // The packet has been copied, so it goes back to the engine before the slower delivery
        // below.
        hr = _ptrCaptureClient->ReleaseBuffer(framesAvailable);
        if (FAILED(hr)) goto Exit;
        syncBufIndex += framesAvailable;

        // For a packet captured 12 ms ago, 600 frames in the sync buffer and blocks of 480, the
        // delay is 12 + 12 - 10 = 14 ms. The middle term is the integer division 6000 / 480.
        QueryPerformanceCounter(&t1);
        // How long ago the packet's first frame was captured, plus what waits in the sync buffer.
        const double recDelay = (static_cast<double>(t1.QuadPart) * _perfCounterFactor - static_cast<double>(recTime)) /
                                    10000.0 +
                                static_cast<double>(10 * syncBufIndex / _recBlockSize) - 10.0;
        // Clamped at 0: a packet stamped in the future must not become a huge delay.
        _sndCardRecDelay = recDelay > 0 ? static_cast<uint32_t>(recDelay) : 0;
        uint32_t sndCardRecDelay = _sndCardRecDelay;
        // The render thread's figure is signed and may dip below 0; converted to unsigned as it
        // is, it would become an enormous delay.
        const uint32_t sndCardPlayDelay = static_cast<uint32_t>(std::max<int32_t>(_sndCardPlayDelay, 0));

        // With 600 frames gathered, one block of 480 is delivered and 120 stay for the next
        // packet. A packet that does not complete a block delivers nothing.
        while (syncBufIndex >= _recBlockSize) {
          if (_ptrAudioBuffer) {
            _ptrAudioBuffer->SetRecordedBuffer(syncBuffer, _recBlockSize);
            // Drift is reported in whole samples and the fraction is carried over. At 1.09 per
            // block the first report is 1 and 0.09 remains, so about every eleventh block reports
            // 2.
            _driftAccumulator += _sampleDriftAt48kHz;
            const int32_t clockDrift = static_cast<int32_t>(_driftAccumulator);
            _driftAccumulator -= static_cast<float>(clockDrift);
            _ptrAudioBuffer->SetDelayEstimates(sndCardPlayDelay, sndCardRecDelay, clockDrift);
            QueryPerformanceCounter(&t1);
            // Delivery hands the samples on, so the lock is released meanwhile, as around
            // RequestPlayoutData in the render thread. The clients may be gone afterwards, which
            // the test below catches.
            _critSect.Leave();
            locked = false;
            _ptrAudioBuffer->DeliverRecordedData();
            _critSect.Enter();
            locked = true;
            QueryPerformanceCounter(&t2);
            time = static_cast<int32_t>(t2.QuadPart - t1.QuadPart);
            // A decaying sum of the seconds spent per block. If each 10 ms block costs 1 ms for
            // both directions, it settles at 0.001 / (1 - 0.99) = 0.1, which is the share of time
            // used.
            _avgCPULoad = static_cast<float>((time + _playAcc) / static_cast<double>(_perfCounterFreq.QuadPart) +
                                             0.99 * _avgCPULoad.load());
            _playAcc = 0;
            if (_ptrCaptureClient == nullptr || _ptrClientIn == nullptr) {
              _critSect.Leave();
              locked = false;
              Trace::Add(kTraceCritical, kTraceAudioDevice, _id, "input state has been modified during unlocked period");
              goto Exit;
            }
          }
          // The regions can overlap, which memcpy does not allow: with 1000 frames and blocks of
          // 480, 520 frames move down by 480.
          std::memmove(syncBuffer, &syncBuffer[_recBlockSize * _recAudioFrameSize],
                       (syncBufIndex - _recBlockSize) * _recAudioFrameSize);
          syncBufIndex -= _recBlockSize;
          // Each further block from the same packet was captured 10 ms later and so has waited 10
          // ms less: 25, 15, 5, then 0 instead of wrapping below it.
          sndCardRecDelay = sndCardRecDelay >= 10 ? sndCardRecDelay - 10 : 0;
        }
        // A level of 0 means that no change is wanted. A new level is left in _newMicLevel and
        // DoSetCaptureVolumeThread is woken to apply it, so that the volume call does not delay
        // the capture.
        if (_AGC && _ptrAudioBuffer) {
          const uint32_t newMicLevel = _ptrAudioBuffer->NewMicLevel();
          if (newMicLevel != 0) {
            Trace::Add(kTraceStream, kTraceAudioDevice, _id, "AGC change of volume: new=%u", newMicLevel);
            _newMicLevel = static_cast<uint16_t>(newMicLevel);
            SetEvent(_hSetCaptureVolumeEvent);
          }
        }
      } else {
        Trace::Add(kTraceError, kTraceAudioDevice, _id,
                   "IAudioCaptureClient::GetBuffer returned AUDCLNT_E_BUFFER_ERROR, hr = 0x%08X",
                   static_cast<unsigned>(hr));
        goto Exit;
      }
      _critSect.Leave();
      locked = false;
    }
  }
  if (_ptrClientIn) hr = _ptrClientIn->Stop();

Exit:
  if (FAILED(hr)) {
    if (locked) {
      _critSect.Leave();
      locked = false;
    }
    if (_ptrClientIn) _ptrClientIn->Stop();
    _TraceCOMError(hr);
  }
  if (locked) {
    _critSect.Leave();
    locked = false;
  }
  RevertCaptureThreadPriority();
  _critSect.Enter();
  // Still true when the loop was left without a shutdown request, including after a timeout, where
  // hr holds no failure.
  if (keepRecording) {
    if (_ptrClientIn != nullptr) {
      const HRESULT hrStop = _ptrClientIn->Stop();
      if (FAILED(hrStop)) _TraceCOMError(hrStop);
      const HRESULT hrReset = _ptrClientIn->Reset();
      if (FAILED(hrReset)) _TraceCOMError(hrReset);
    }
    _recError = 1;
    Trace::Add(kTraceError, kTraceUtility, _id, "kRecordingError message posted: capturing thread has ended pre-maturely");
  } else {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "_Capturing thread is now terminated properly");
  }
  // When a capture thread exists, StopRecording does not release the clients, so it is done here,
  // under the lock, at the end of the thread.
  SafeRelease(_ptrClientIn);
  SafeRelease(_ptrCaptureClient);
  _critSect.Leave();
  delete[] syncBuffer;
  CoUninitialize();
  return static_cast<DWORD>(hr);
}

// ---------------------------------------------------------------------------------------------
// Built-in echo canceller.

int32_t AudioDeviceWindowsCore::EnableBuiltInAEC(bool enable) {
  // InitRecording chooses between the audio client and the voice-capture object by this flag, and
  // StartRecording chooses the thread by it. A change between the two would start a thread for a
  // stream that was not set up.
  if (_recIsInitialized) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "Attempt to set Windows AEC with recording already initialized");
    return -1;
  }
  if (_dmo == nullptr) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "Built-in AEC DMO was not initialized properly at create time");
    return -1;
  }
  _builtInAecEnabled = enable;
  return 0;
}

bool AudioDeviceWindowsCore::BuiltInAECIsEnabled() const {
  return _builtInAecEnabled;
}

// The store takes typed variants, so vt must name the member that is filled in. The result is
// saved before the variant is cleared, and a failure is traced and becomes -1.
int AudioDeviceWindowsCore::SetBoolProperty(IPropertyStore* ptrPS, REFPROPERTYKEY key, VARIANT_BOOL value) {
  PROPVARIANT pv;
  PropVariantInit(&pv);
  pv.vt = VT_BOOL;
  pv.boolVal = value;
  const HRESULT hr = ptrPS->SetValue(key, pv);
  PropVariantClear(&pv);
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    return -1;
  }
  return 0;
}

int AudioDeviceWindowsCore::SetVtI4Property(IPropertyStore* ptrPS, REFPROPERTYKEY key, LONG value) {
  PROPVARIANT pv;
  PropVariantInit(&pv);
  pv.vt = VT_I4;
  pv.lVal = value;
  const HRESULT hr = ptrPS->SetValue(key, pv);
  PropVariantClear(&pv);
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    return -1;
  }
  return 0;
}

// Called when recording is initialised, and again from InitPlayout so that the render device index
// is up to date. The settings are made in a chain that stops at the first failure, and the
// property store is released on every path.
int AudioDeviceWindowsCore::SetDMOProperties() {
  IPropertyStore* ps = nullptr;
  const HRESULT hr = _dmo->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&ps));
  if (FAILED(hr) || ps == nullptr) {
    _TraceCOMError(hr);
    SafeRelease(ps);
    return -1;
  }
  int result = 0;
  // Single-channel echo cancellation only; the object captures by itself and is polled; the
  // settings below override its defaults.
  if (SetVtI4Property(ps, MFPKEY_WMAAECMA_SYSTEM_MODE, 0) == -1 ||
      SetBoolProperty(ps, MFPKEY_WMAAECMA_DMO_SOURCE_MODE, VARIANT_TRUE) == -1 ||
      SetBoolProperty(ps, MFPKEY_WMAAECMA_FEATURE_MODE, VARIANT_TRUE) == -1 ||
      SetBoolProperty(ps, MFPKEY_WMAAECMA_MIC_GAIN_BOUNDER, VARIANT_FALSE) == -1 ||
      SetVtI4Property(ps, MFPKEY_WMAAECMA_FEATR_NS, 0) == -1) {
    result = -1;
  }
  int inDevIndex = _inputDeviceIndex;
  int outDevIndex = _outputDeviceIndex;
  // The device property takes indexes, so a default device has to be looked up first, for the
  // console or the communications role depending on what was selected.
  if (result == 0 && !_usingInputDeviceIndex) {
    const ERole role = _inputDevice == AudioDeviceModule::kDefaultDevice ? eConsole : eCommunications;
    if (_GetDefaultDeviceIndex(eCapture, role, &inDevIndex) == -1) result = -1;
  }
  if (result == 0 && !_usingOutputDeviceIndex) {
    const ERole role = _outputDevice == AudioDeviceModule::kDefaultDevice ? eConsole : eCommunications;
    if (_GetDefaultDeviceIndex(eRender, role, &outDevIndex) == -1) result = -1;
  }
  if (result == 0) {
    // Both indexes share one 32-bit value, render in the upper half and capture in the lower.
    // Render 1 and capture 2 give 65536 + 2 = 65538. The mask keeps a negative capture index from
    // spilling into the render half.
    const LONG devIndex = static_cast<LONG>((static_cast<uint32_t>(outDevIndex) << 16) +
                                            (static_cast<uint32_t>(inDevIndex) & 0xFFFF));
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "Capture device index: %d, render device index: %d", inDevIndex,
               outDevIndex);
    if (SetVtI4Property(ps, MFPKEY_WMAAECMA_DEVICE_INDEXES, devIndex) == -1) result = -1;
  }
  SafeRelease(ps);
  return result;
}

int32_t AudioDeviceWindowsCore::InitRecordingDMO() {
  if (SetDMOProperties() == -1) return -1;
  DMO_MEDIA_TYPE mt{};
  // This allocates the format block that pbFormat points to; MoFreeMediaType has to release it on
  // each way out.
  HRESULT hr = MoInitMediaType(&mt, sizeof(WAVEFORMATEX));
  if (FAILED(hr)) {
    MoFreeMediaType(&mt);
    _TraceCOMError(hr);
    return -1;
  }
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.formattype = FORMAT_WaveFormatEx;
  // Mono 16 kHz 16-bit: what the echo canceller hands out.
  auto* ptrWav = reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat);
  ptrWav->wFormatTag = WAVE_FORMAT_PCM;
  ptrWav->nChannels = 1;
  ptrWav->nSamplesPerSec = 16000;
  ptrWav->nAvgBytesPerSec = 32000;
  ptrWav->nBlockAlign = 2;
  ptrWav->wBitsPerSample = 16;
  ptrWav->cbSize = 0;
  // These are copied before MoFreeMediaType frees the block behind ptrWav. A block is 16000 / 100
  // = 160 frames of 2 bytes.
  _recAudioFrameSize = ptrWav->nBlockAlign;
  _recSampleRate = ptrWav->nSamplesPerSec;
  _recBlockSize = ptrWav->nSamplesPerSec / 100;
  _recChannels = ptrWav->nChannels;
  hr = _dmo->SetOutputType(0, &mt, 0);
  MoFreeMediaType(&mt);
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    return -1;
  }
  if (_ptrAudioBuffer) {
    _ptrAudioBuffer->SetRecordingSampleRate(_recSampleRate);
    _ptrAudioBuffer->SetRecordingChannels(static_cast<uint8_t>(_recChannels));
  } else {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "AudioDeviceBuffer must be attached before streaming can start");
  }
  // The capacity is 160 * 2 = 320 bytes, one 10 ms block. When the object has more to give, it
  // says so in its status and the polling thread asks again.
  IMediaBuffer* buffer = new MediaBufferImpl(_recBlockSize * _recAudioFrameSize);
  // Takes the reference that _mediaBuffer holds, as a new buffer starts with a count of 0.
  buffer->AddRef();
  SafeRelease(_mediaBuffer);
  _mediaBuffer = buffer;
  hr = _dmo->AllocateStreamingResources();
  if (FAILED(hr)) {
    _TraceCOMError(hr);
    return -1;
  }
  _recIsInitialized = true;
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "Capture side is now initialized");
  return 0;
}

DWORD AudioDeviceWindowsCore::DoCaptureThreadPollDMO() {
  bool keepRecording = true;
  HRESULT hr = S_OK;
  hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to initialize COM in polling DMO thread");
    return static_cast<DWORD>(-1);
  }
  InitCaptureThreadPriority();
  // There is no audio client to start on this path, so the thread reports itself ready as soon as
  // COM and its priority are set up.
  SetEvent(_hCaptureStartedEvent);
  hr = S_OK;
  while (keepRecording) {
    // Poll every 5 ms; the object hands out 10 ms blocks.
    const DWORD waitResult = WaitForSingleObject(_hShutdownCaptureEvent, 5);
    if (waitResult == WAIT_OBJECT_0) {
      keepRecording = false;
      break;
    }
    if (waitResult != WAIT_TIMEOUT) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "Unknown wait termination on capture side");
      hr = static_cast<HRESULT>(-1);
      break;
    }
    // Empties the object: each round fetches up to one buffer, and the loop repeats while the
    // status says that more output is waiting.
    for (;;) {
      CriticalSectionScoped critScoped(_critSect);
      DWORD dwStatus = 0;
      {
        DMO_OUTPUT_DATA_BUFFER dmoBuffer{};
        dmoBuffer.pBuffer = _mediaBuffer;
        // The structure gets a reference of its own, dropped right after the call, while
        // _mediaBuffer keeps the one that holds the buffer alive.
        dmoBuffer.pBuffer->AddRef();
        hr = _dmo->ProcessOutput(0, 1, &dmoBuffer, &dwStatus);
        SafeRelease(dmoBuffer.pBuffer);
        dwStatus = dmoBuffer.dwStatus;
      }
      if (FAILED(hr)) {
        _TraceCOMError(hr);
        // The break leaves just the inner loop, so the flag is cleared as well to end the outer
        // one.
        keepRecording = false;
        break;
      }
      ULONG bytesProduced = 0;
      BYTE* data = nullptr;
      hr = _mediaBuffer->GetBufferAndLength(&data, &bytesProduced);
      if (FAILED(hr)) {
        _TraceCOMError(hr);
        keepRecording = false;
        break;
      }
      // The object may succeed without producing anything, in which case nothing is delivered. A
      // full buffer of 320 bytes is 160 frames.
      if (bytesProduced > 0) {
        const int kSamplesProduced = static_cast<int>(bytesProduced / _recAudioFrameSize);
        _ptrAudioBuffer->SetRecordedBuffer(data, static_cast<uint32_t>(kSamplesProduced));
        // The echo is already gone, so no delays or drift go on.
        _ptrAudioBuffer->SetDelayEstimates(0, 0, 0);
        // The scoped lock is given up before delivery, so the rest of this round enters and leaves
        // _critSect by hand.
        critScoped.Leave();
        _ptrAudioBuffer->DeliverRecordedData();
        _critSect.Enter();
        // The length must be back at 0 before the next ProcessOutput, or the block just delivered
        // would still count as content.
        hr = _mediaBuffer->SetLength(0);
        _critSect.Leave();
      } else {
        hr = _mediaBuffer->SetLength(0);
      }
      if (FAILED(hr)) {
        _TraceCOMError(hr);
        keepRecording = false;
        break;
      }
      if (!(dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE)) break;
    }
  }
  RevertCaptureThreadPriority();
  // Errors clear keepRecording on this thread too, so a failed hr is what marks a premature end
  // here. The value -1 set after an unknown wait result counts as failed because it is negative.
  if (FAILED(hr)) {
    _recError = 1;
    Trace::Add(kTraceError, kTraceUtility, _id, "kRecordingError message posted: capturing thread has ended prematurely");
  } else {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "Capturing thread is now terminated properly");
  }
  CoUninitialize();
  return static_cast<DWORD>(hr);
}

}  // namespace dederi
