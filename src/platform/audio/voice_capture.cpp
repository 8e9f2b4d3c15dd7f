// The voice-capture echo canceller (CLSID_CWMAudioAEC) in source mode: it captures from the
// chosen microphone endpoint at 16 kHz mono and takes as reference what the back end plays on the
// chosen render endpoint (converted to 16 kHz mono), cancels the echo with libspeexdsp's echo
// canceller (10 ms frames, a tail of at least 200 ms) and suppresses the residual echo, and
// optionally the noise and the level, with its preprocessor. The output is polled with
// ProcessOutput in 10 ms blocks.
//
// Supported: single-channel echo cancellation (system mode 0), source mode, the feature switches
// for noise suppression, residual echo suppression, gain control and echo length, the device
// indexes, and a 16 kHz mono 16-bit output type. Everything else (filter mode, microphone arrays,
// the microphone gain bounder, other output types) fails with E_NOTIMPL and a log line.
#include <platform/coreaudio.h>
#include <platform/kernel_object.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "driver.h"

using platform::audio::CurrentDriver;
using platform::audio::Driver;
using platform::audio::Flow;
using platform::audio::Format;
using platform::audio::PcmStream;
using platform::audio::RenderTap;

// Fills the type with zeros and gives it a zeroed format block. cbFormat is set last, so when the
// allocation fails the caller sees a null pbFormat with a length of 0. With formatBytes 0 nothing
// is allocated.
HRESULT MoInitMediaType(DMO_MEDIA_TYPE* type, DWORD formatBytes) {
  if (!type) return E_POINTER;
  *type = DMO_MEDIA_TYPE{};
  if (formatBytes) {
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(formatBytes));
    if (!type->pbFormat) return E_OUTOFMEMORY;
    std::memset(type->pbFormat, 0, formatBytes);
  }
  type->cbFormat = formatBytes;
  return S_OK;
}

// Releases what the structure owns but not the structure itself. The pointers are nulled
// afterwards, so a second call on the same type does no harm.
HRESULT MoFreeMediaType(DMO_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  CoTaskMemFree(type->pbFormat);
  type->pbFormat = nullptr;
  type->cbFormat = 0;
  if (type->pUnk) {
    type->pUnk->Release();
    type->pUnk = nullptr;
  }
  return S_OK;
}

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;         // 10 ms
// Counted in samples: at 16 kHz mono, kRate samples are one second. Both queues drop their oldest
// samples beyond this, so a client that stops polling does not make them grow without bound.
constexpr size_t kMaxQueued = kRate;  // one second of reference or output at most

// Logs the refused feature and gives back the code to return, so that a refusal stays a single
// return statement.
HRESULT Refuse(const char* what) {
  platform::LogUnsupported("voice-capture echo canceller", what);
  return E_NOTIMPL;
}

// Two callbacks feed one object. OnRender fills far_ with the reference, OnCapture pairs
// microphone frames with it and fills out_, and ProcessOutput empties out_ on the client's thread.
// lock_ joins the three. Properties and the output type have to be set before
// AllocateStreamingResources, which reads them once and builds the speex states from them.
class VoiceCapture final : public IMediaObject, public IPropertyStore {
 public:
  VoiceCapture() = default;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // IUnknown has to come out as the same pointer on every query, because COM compares object
    // identity that way. With two COM bases a direct cast to IUnknown would also be ambiguous, so
    // it goes through IMediaObject.
    if (riid == IID_IUnknown || riid == IID_IMediaObject) {
      *object = static_cast<IMediaObject*>(this);
    } else if (riid == IID_IPropertyStore) {
      *object = static_cast<IPropertyStore*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      // The capture tick and the tap listener hold a raw this pointer, so both are detached before
      // the object is deleted.
      FreeStreamingResources();
      delete this;
    }
    return left;
  }

  // IPropertyStore
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *count = static_cast<DWORD>(props_.size());
    return S_OK;
  }
  // Walks the map in ascending pid order, so an index holds only until another property is set.
  // With pids 2 and 8 stored, index 1 is pid 8; once pid 4 is set, index 1 is pid 4.
  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
    if (!key) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= props_.size()) return E_INVALIDARG;
    auto it = props_.begin();
    std::advance(it, index);
    *key = PROPERTYKEY{kWmaAecMaProperties, it->first};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    PropVariantInit(value);
    std::lock_guard<std::mutex> guard(lock_);
    // A key of another set, or one that was not set, yields an empty variant and S_OK. The
    // defaults that AllocateStreamingResources falls back on are not reported here.
    if (key.fmtid != kWmaAecMaProperties) return S_OK;
    auto it = props_.find(key.pid);
    // A plain structure copy is enough, since SetValue stores only VT_BOOL and VT_I4 values, which
    // own no memory.
    if (it != props_.end()) *value = it->second;
    return S_OK;
  }
  // Checks type and range before anything is stored, so that IntProperty can later read a value
  // without checking it again. A value of the wrong type or out of range gives E_INVALIDARG; a
  // valid request for something not supported is logged and gives E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
    if (key.fmtid != kWmaAecMaProperties) return Refuse("a property of another set");
    const DWORD pid = key.pid;
    const bool isBool = value.vt == VT_BOOL, isI4 = value.vt == VT_I4;
    switch (pid) {
      case 2:  // system mode
        if (!isI4) return E_INVALIDARG;
        if (value.lVal != 0) return Refuse("a system mode other than single-channel echo cancellation");
        break;
      case 3:  // source mode
        if (!isBool) return E_INVALIDARG;
        if (value.boolVal == 0) return Refuse("filter mode");
        break;
      case 5:   // feature mode
      case 11:  // gain control
        if (!isBool) return E_INVALIDARG;
        break;
      case 21:  // microphone gain bounder
        if (!isBool) return E_INVALIDARG;
        if (value.boolVal != 0) return Refuse("the microphone gain bounder");
        break;
      case 8:  // noise suppression
        if (!isI4) return E_INVALIDARG;
        if (value.lVal != 0 && value.lVal != 1) return E_INVALIDARG;
        break;
      case 10:  // residual echo suppression: off, one pass, two passes
        if (!isI4) return E_INVALIDARG;
        if (value.lVal < 0 || value.lVal > 2) return E_INVALIDARG;
        break;
      case 15:  // echo length in ms
        if (!isI4) return E_INVALIDARG;
        // Only these four lengths are accepted. The tail actually used can be longer, because
        // AllocateStreamingResources raises it to at least 200 ms.
        if (value.lVal != 128 && value.lVal != 256 && value.lVal != 512 && value.lVal != 1024) return E_INVALIDARG;
        break;
      case 4:  // device indexes
        // Any integer passes here, because whether the endpoints exist is checked only when
        // streaming starts.
        if (!isI4) return E_INVALIDARG;
        break;
      default:
        return Refuse("this property");
    }
    std::lock_guard<std::mutex> guard(lock_);
    // A non-null echo_ is the mark of streaming throughout the class.
    if (echo_) return E_ACCESSDENIED;  // settings are fixed while streaming
    props_[pid] = value;
    return S_OK;
  }
  // SetValue takes effect at once, so there is nothing left to commit.
  HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }

  // IMediaObject
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) override {
    if (!inputStreams || !outputStreams) return E_POINTER;
    *inputStreams = 2;
    *outputStreams = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, DWORD*) override { return Refuse("input streams"); }
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream, DWORD* flags) override {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!flags) return E_POINTER;
    *flags = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputType(DWORD, DWORD, DMO_MEDIA_TYPE*) override { return Refuse("input types"); }
  // Only index 0 exists. A null type merely asks whether the index is valid. Otherwise the caller
  // owns the allocated format block and releases it with MoFreeMediaType.
  HRESULT STDMETHODCALLTYPE GetOutputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) override {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (typeIndex != 0) return static_cast<HRESULT>(0x80040206);  // DMO_E_NO_MORE_ITEMS
    if (!type) return S_OK;
    const HRESULT hr = MoInitMediaType(type, sizeof(WAVEFORMATEX));
    if (FAILED(hr)) return hr;
    FillType(type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD, const DMO_MEDIA_TYPE*, DWORD) override {
    return Refuse("input types (filter mode)");
  }
  // Only one format is accepted, so all that is remembered is that it was set. Clearing is handled
  // before the type is looked at, and therefore works with a null type.
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (flags & 2) {  // DMO_SET_TYPEF_CLEAR
      typeSet_ = false;
      return S_OK;
    }
    if (!type) return E_POINTER;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    // The size limit is two bytes below WAVEFORMATEX, so a 16-byte PCM format without the cbSize
    // field is accepted too. The size and null tests come before the reads through wf and have to
    // stay in that order.
    const bool ok = type->majortype == MEDIATYPE_Audio && type->subtype == MEDIASUBTYPE_PCM &&
                    type->formattype == FORMAT_WaveFormatEx && type->cbFormat >= sizeof(WAVEFORMATEX) - 2 && wf &&
                    wf->wFormatTag == WAVE_FORMAT_PCM && wf->nChannels == 1 && wf->nSamplesPerSec == kRate &&
                    wf->wBitsPerSample == 16 && wf->nBlockAlign == 2;
    if (!ok) {
      platform::LogUnsupported("voice-capture echo canceller", "an output type other than 16 kHz mono 16-bit PCM");
      return DMO_E_TYPE_NOT_ACCEPTED;
    }
    // A test-only call gets the same verdict but leaves the current state as it was.
    if (!(flags & 1)) typeSet_ = true;  // DMO_SET_TYPEF_TEST_ONLY
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, DMO_MEDIA_TYPE*) override { return Refuse("input types"); }
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!typeSet_) return DMO_E_TYPE_NOT_SET;
    return GetOutputType(0, 0, type);
  }
  HRESULT STDMETHODCALLTYPE GetInputSizeInfo(DWORD, DWORD*, DWORD*, DWORD*) override { return Refuse("input streams"); }
  HRESULT STDMETHODCALLTYPE GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) override {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    // The size reported is one 10 ms frame: 160 samples of 2 bytes, or 320 bytes. ProcessOutput
    // hands out whole frames only, so a smaller buffer would receive nothing.
    if (!size || !alignment) return E_POINTER;
    *size = kFrame * 2;
    *alignment = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputMaxLatency(DWORD, REFERENCE_TIME*) override { return Refuse("input latency"); }
  HRESULT STDMETHODCALLTYPE SetInputMaxLatency(DWORD, REFERENCE_TIME) override { return Refuse("input latency"); }
  // Drops queued audio on both sides but keeps the speex states, so what the canceller has learned
  // about the echo path survives.
  HRESULT STDMETHODCALLTYPE Flush() override {
    std::lock_guard<std::mutex> guard(lock_);
    far_.clear();
    out_.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Discontinuity(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AllocateStreamingResources() override;
  HRESULT STDMETHODCALLTYPE FreeStreamingResources() override;
  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override { return Refuse("input streams"); }
  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD, IMediaBuffer*, DWORD, REFERENCE_TIME, REFERENCE_TIME) override {
    return Refuse("ProcessInput (filter mode)");
  }
  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers,
                                          DWORD* status) override;
  HRESULT STDMETHODCALLTYPE Lock(LONG) override { return S_OK; }

 private:
  // Writes through pbFormat, so the type must already have a block of at least
  // sizeof(WAVEFORMATEX), as GetOutputType arranges with MoInitMediaType.
  static void FillType(DMO_MEDIA_TYPE* type) {
    type->majortype = MEDIATYPE_Audio;
    type->subtype = MEDIASUBTYPE_PCM;
    type->formattype = FORMAT_WaveFormatEx;
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = 2;
    *reinterpret_cast<WAVEFORMATEX*>(type->pbFormat) = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
  }
  // Reads a switch as 0 or 1 and an integer as it is, or gives the fallback when the property was
  // not set. The caller must hold lock_.
  LONG IntProperty(DWORD pid, LONG fallback) const {
    auto it = props_.find(pid);
    return it == props_.end() ? fallback : (it->second.vt == VT_BOOL ? (it->second.boolVal ? 1 : 0) : it->second.lVal);
  }
  void OnRender(const int16_t* frames, size_t count, const Format& format);
  void OnCapture();

  // Starts at one for the creator, which drops that reference after its QueryInterface.
  std::atomic<ULONG> refs_{1};
  std::mutex lock_;  // properties, queues and the speex states
  std::map<DWORD, PROPVARIANT> props_;
  bool typeSet_ = false;
  std::shared_ptr<Driver> driver_;
  std::unique_ptr<PcmStream> capture_;
  std::shared_ptr<RenderTap> tap_;
  int tapId_ = 0;
  // Set together with pre_ and cleared together with it; the callbacks do nothing while it is
  // null.
  SpeexEchoState* echo_ = nullptr;
  SpeexPreprocessState* pre_ = nullptr;
  SpeexResamplerState* resampler_ = nullptr;
  // The render format that resampler_ was built for. OnRender compares it with the incoming one to
  // notice a change.
  Format farFormat_{};
  std::deque<int16_t> far_;
  size_t farDeficit_ = 0;  // reference samples the capture side had to replace with silence
  std::deque<int16_t> out_;
};

// Opens the microphone, builds the speex states and hooks up the reference before it starts
// capture, so that the first tick finds everything in place. A call while already streaming
// succeeds without effect.
HRESULT VoiceCapture::AllocateStreamingResources() {
  std::unique_lock<std::mutex> guard(lock_);
  if (!typeSet_) return DMO_E_TYPE_NOT_SET;
  if (echo_) return S_OK;
  driver_ = CurrentDriver();
  const LONG indexes = IntProperty(4, -1);
  // One integer carries both indexes, capture in the low word and render in the high word. For
  // example 0x00010002 selects microphone 2 and render endpoint 1. The value -1, also used when
  // the property is not set, selects both defaults.
  const int captureIndex = indexes == -1 ? driver_->DefaultIndex(Flow::kCapture) : static_cast<int>(indexes & 0xFFFF);
  const int renderIndex = indexes == -1 ? driver_->DefaultIndex(Flow::kRender) : static_cast<int>((indexes >> 16) & 0xFFFF);
  const Format format{kRate, 1};
  if (captureIndex < 0 || !driver_->Present(Flow::kCapture, captureIndex)) return E_FAIL;
  if (!driver_->Supports(Flow::kCapture, captureIndex, format)) {
    platform::LogUnsupported("voice-capture echo canceller", "a microphone that does not run 16 kHz mono");
    return E_FAIL;
  }
  capture_ = driver_->Open(Flow::kCapture, captureIndex, format, kFrame);
  if (!capture_) return E_FAIL;
  // The tail covers the echo length asked for, and never less than 200 ms.
  const int tailMs = std::max<int>(200, IntProperty(15, 256));
  // Takes the frame and the tail in samples. An echo length of 256 ms gives 16000 * 256 / 1000 =
  // 4096 samples; 128 ms is raised to 200 ms and gives 3200.
  echo_ = speex_echo_state_init(kFrame, kRate * tailMs / 1000);
  int rate = kRate;
  // Speex assumes 8 kHz until told otherwise, so the rate has to be passed on.
  speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  pre_ = speex_preprocess_state_init(kFrame, kRate);
  // Lets the preprocessor take its estimate of the remaining echo from the canceller. From here on
  // pre_ refers to echo_, which fixes the order in which they are destroyed.
  speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
  int denoise = IntProperty(8, 1);
  speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
  int agc = IntProperty(11, 0);
  speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &agc);
  // Residual echo suppression: off, or 40 / 60 dB for one or two passes.
  const LONG aes = IntProperty(10, 1);
  // Speex takes the greatest attenuation as negative decibels. One pass maps to -40, two passes to
  // -60, and 0 means no attenuation. The second value is the milder limit used while the near end
  // is talking.
  int suppress = aes == 0 ? 0 : (aes == 1 ? -40 : -60);
  int suppressActive = aes == 0 ? 0 : (aes == 1 ? -15 : -25);
  speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &suppress);
  speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &suppressActive);
  // Both sides move in 10 ms steps at their own moments: the reference starts 20 ms ahead so that
  // it does not run dry between a render step and a capture step.
  far_.assign(2 * kFrame, 0);
  farDeficit_ = 0;
  out_.clear();
  // Without a render endpoint there is no tap, and capture still works: once the initial silence
  // is used up, OnCapture supplies zeros as the reference.
  std::shared_ptr<RenderTap> tap = renderIndex >= 0 ? driver_->Tap(renderIndex) : nullptr;
  tap_ = tap;
  capture_->SetTick([this] { OnCapture(); });
  guard.unlock();
  // Outside the lock: the tap calls OnRender, which takes it, with the tap's own lock held.
  if (tap) {
    const int id = tap->Add([this](const int16_t* frames, size_t count, const Format& f) { OnRender(frames, count, f); });
    std::lock_guard<std::mutex> relock(lock_);
    tapId_ = id;
  }
  if (!capture_->Start()) {
    // Undoes the whole setup, including the tap listener, so that a later attempt starts from the
    // beginning.
    FreeStreamingResources();
    return E_FAIL;
  }
  return S_OK;
}

// Takes the stream and the tap out of the members under the lock, shuts them down without it, then
// takes it again to destroy the speex states. It also works when nothing was allocated, which
// Release relies on.
HRESULT VoiceCapture::FreeStreamingResources() {
  std::unique_ptr<PcmStream> capture;
  std::shared_ptr<RenderTap> tap;
  {
    std::lock_guard<std::mutex> guard(lock_);
    capture = std::move(capture_);
    tap = std::move(tap_);
  }
  // Outside the lock: the stream's last tick and the tap's listener take it.
  if (tap) tap->Remove(tapId_);
  if (capture) capture->Stop();
  capture.reset();
  std::lock_guard<std::mutex> guard(lock_);
  // The preprocessor goes first because it holds a pointer to the echo state.
  if (pre_) speex_preprocess_state_destroy(pre_);
  if (echo_) speex_echo_state_destroy(echo_);
  if (resampler_) speex_resampler_destroy(resampler_);
  pre_ = nullptr;
  echo_ = nullptr;
  resampler_ = nullptr;
  farFormat_ = Format{};
  far_.clear();
  out_.clear();
  return S_OK;
}

// The reference: what the render endpoint plays, as 16 kHz mono.
void VoiceCapture::OnRender(const int16_t* frames, size_t count, const Format& format) {
  std::lock_guard<std::mutex> guard(lock_);
  // A callback can arrive before the states exist or after they are gone; its frames are then
  // ignored.
  if (!echo_ || count == 0) return;
  // A change of render format needs a new resampler. At 16 kHz there is none and the mono samples
  // are used directly. One channel is enough because the mix to mono comes first.
  if (format.rate != farFormat_.rate || format.channels != farFormat_.channels) {
    if (resampler_) speex_resampler_destroy(resampler_);
    resampler_ = nullptr;
    int err = 0;
    if (format.rate != kRate) resampler_ = speex_resampler_init(1, format.rate, kRate, 5, &err);
    farFormat_ = format;
  }

  std::vector<int16_t> mono(count);
  for (size_t i = 0; i < count; ++i) {
    // Summed as int so that loud channels do not overflow 16 bits: 30000 and 20000 add up to 50000
    // and average to 25000.
    int sum = 0;
    for (WORD c = 0; c < format.channels; ++c) sum += frames[i * format.channels + c];
    mono[i] = static_cast<int16_t>(sum / format.channels);
  }
  if (resampler_) {
    // Room for the converted block with a margin of 16 samples, since the resampler's output count
    // can vary from call to call. 480 frames at 48 kHz give 160 + 16 = 176. outLen goes in as the
    // capacity and comes back as the number written.
    std::vector<int16_t> resampled(count * kRate / format.rate + 16);
    spx_uint32_t inLen = static_cast<spx_uint32_t>(count), outLen = static_cast<spx_uint32_t>(resampled.size());
    speex_resampler_process_int(resampler_, 0, mono.data(), &inLen, resampled.data(), &outLen);
    resampled.resize(outLen);
    mono.swap(resampled);
  }
  // Samples that the capture side already replaced with silence are dropped, so that the
  // reference keeps its place against the microphone.
  size_t skip = std::min(farDeficit_, mono.size());
  farDeficit_ -= skip;
  far_.insert(far_.end(), mono.begin() + static_cast<std::ptrdiff_t>(skip), mono.end());
  while (far_.size() > kMaxQueued) far_.pop_front();
}

// Every captured 10 ms frame is cancelled against the next 10 ms of reference.
void VoiceCapture::OnCapture() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!echo_ || !capture_) return;
  spx_int16_t mic[kFrame], ref[kFrame], clean[kFrame];
  // Takes whole frames only. With 400 samples pending, two frames are processed and 80 stay in the
  // stream for the next tick.
  while (capture_->Pending() >= static_cast<size_t>(kFrame)) {
    capture_->Read(mic, kFrame);
    for (int i = 0; i < kFrame; ++i) {
      if (far_.empty()) {
        ref[i] = 0;
        // Remembered so that OnRender can discard the late sample whose place this silence has
        // taken.
        ++farDeficit_;
      } else {
        ref[i] = far_.front();
        far_.pop_front();
      }
    }
    // Cancellation comes first, because the preprocessor works in place on the cleaned frame and
    // removes what echo is left in it.
    speex_echo_cancellation(echo_, mic, ref, clean);
    speex_preprocess_run(pre_, clean);
    out_.insert(out_.end(), clean, clean + kFrame);
    while (out_.size() > kMaxQueued) out_.pop_front();
  }
}

// Appends finished frames to the client's buffer, after whatever it already holds. S_FALSE means
// that nothing was delivered, which is the normal answer when polled too early.
HRESULT VoiceCapture::ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
  if (!buffers || !status) return E_POINTER;
  if (count != 1) return E_INVALIDARG;
  *status = 0;
  buffers[0].dwStatus = 0;
  std::lock_guard<std::mutex> guard(lock_);
  if (!echo_) return DMO_E_TYPE_NOT_SET;
  IMediaBuffer* buffer = buffers[0].pBuffer;
  if (!buffer) return E_POINTER;
  BYTE* data = nullptr;
  DWORD length = 0, maxLength = 0;
  HRESULT hr = buffer->GetBufferAndLength(&data, &length);
  if (FAILED(hr)) return hr;
  hr = buffer->GetMaxLength(&maxLength);
  if (FAILED(hr)) return hr;
  if (out_.size() < static_cast<size_t>(kFrame)) return S_FALSE;
  // Rounds down to whole frames. An empty 1000-byte buffer has room for 500 samples, cut to 480;
  // with 700 queued, of which 640 form whole frames, 480 samples or 960 bytes are delivered.
  const DWORD room = (maxLength - length) / 2 / kFrame * kFrame;
  const DWORD samples = std::min<DWORD>(room, static_cast<DWORD>(out_.size()) / kFrame * kFrame);
  auto* dst = reinterpret_cast<int16_t*>(data + length);
  for (DWORD i = 0; i < samples; ++i) {
    dst[i] = out_.front();
    out_.pop_front();
  }
  hr = buffer->SetLength(length + samples * 2);
  if (FAILED(hr)) return hr;
  // Tells the client to call again at once, as at least one more whole frame is waiting. In the
  // example above 220 samples remain, so the flag is set.
  if (out_.size() >= static_cast<size_t>(kFrame)) buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
  return samples ? S_OK : S_FALSE;
}

}  // namespace

namespace platform {

// The return value says only whether this class id is handled here; success or failure of the
// creation itself is in result. For another class id result is left untouched.
bool CreateVoiceCaptureObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object, HRESULT* result) {
  if (clsid != CLSID_CWMAudioAEC) return false;
  if (outer) {
    *result = CLASS_E_NOAGGREGATION;
    return true;
  }
  auto* dmo = new VoiceCapture();
  *result = dmo->QueryInterface(riid, object);
  // Drops the creation reference. If QueryInterface succeeded, the caller's reference keeps the
  // object alive; if it failed, this call destroys it.
  dmo->Release();
  return true;
}

}  // namespace platform
