// Core Audio endpoints, shared-mode streams, volumes and the scheduler calls over the audio back
// end's drivers (see platform/coreaudio.h).
#include <platform/clock.h>
#include <platform/coreaudio.h>
#include <platform/kernel_object.h>
#include <platform/sync.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "../com_internal.h"
#include "../com_object.h"
#include "driver.h"

using platform::audio::CurrentDriver;
using platform::audio::Driver;
using platform::audio::EndpointControls;
using platform::audio::Flow;
using platform::audio::Format;
using platform::audio::PcmStream;

// Zeroed memory is VT_EMPTY. Earlier contents are overwritten without being freed, so a value that
// still owns a string belongs in PropVariantClear.
void PropVariantInit(PROPVARIANT* value) {
  if (value) std::memset(value, 0, sizeof *value);
}

// Frees the string that PropertyStore::GetValue allocates. Zeroing afterwards resets the type to
// VT_EMPTY, so clearing the same value twice does not free it twice.
HRESULT PropVariantClear(PROPVARIANT* value) {
  if (!value) return S_OK;
  if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
  std::memset(value, 0, sizeof *value);
  return S_OK;
}

namespace {

constexpr REFERENCE_TIME kPeriod = 100000;  // 10 ms in 100 ns units
// The smallest shared-mode buffer: five periods, so that a client thread woken up to 40 ms late
// on a loaded machine still finds queued audio.
constexpr REFERENCE_TIME kMinBuffer = 5 * kPeriod;

using platform::Answer;
using platform::RefCounted;

// Copies a string, terminator included, into task memory that the receiver must release with
// CoTaskMemFree. Null means the allocation failed, which callers turn into E_OUTOFMEMORY.
WCHAR* TaskString(const std::u16string& s) {
  auto* out = static_cast<WCHAR*>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
  if (!out) return nullptr;
  std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
  return out;
}

// Describes a 16-bit PCM format in task memory that the caller frees. 48000 Hz stereo gives a
// block of 4 bytes and 192000 bytes per second.
WAVEFORMATEX* TaskFormat(const Format& f) {
  auto* w = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
  if (!w) return nullptr;
  *w = WAVEFORMATEX{WAVE_FORMAT_PCM, f.channels, f.rate, f.rate * f.channels * 2u, static_cast<WORD>(f.channels * 2),
                    16, 0};
  return w;
}

// Accepts plain 16-bit PCM with a consistent block size, and false for null.
// WAVE_FORMAT_EXTENSIBLE is refused even when it wraps 16-bit PCM, because the tag differs.
bool Pcm16(const WAVEFORMATEX* f) {
  return f && f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 16 && f->nChannels > 0 &&
         f->nBlockAlign == f->nChannels * 2 && f->nSamplesPerSec > 0;
}

// Anything other than eCapture becomes render, so the enumerator rejects eAll and unknown values
// before it converts.
Flow ToFlow(EDataFlow flow) {
  return flow == eCapture ? Flow::kCapture : Flow::kRender;
}

// Reports an unsupported feature once per process for each pair of function and text, so a client
// that polls does not flood the log.
void LogOnce(const char* function, const char* what) {
  static std::mutex lock;
  static std::set<std::string> seen;
  std::lock_guard<std::mutex> guard(lock);
  if (seen.insert(std::string(function) + what).second) platform::LogUnsupported(function, what);
}

// The volume and mute of the one audio session of each endpoint.
struct Session {
  // Atomics, because SimpleVolume changes these without taking the lock under which an AudioClient
  // applies them.
  std::atomic<float> level{1.0f};
  std::atomic<bool> mute{false};
  // Scales samples in place; count is in samples, not frames. At level 0.5 a sample of 1001
  // becomes 500.5 and rounds to 500. The gain stays below 1 here, so the result fits 16 bits.
  // Audio that is already queued is not touched by a later change.
  void Apply(int16_t* samples, size_t count) const {
    if (mute.load()) {
      std::memset(samples, 0, count * sizeof(int16_t));
      return;
    }
    const float g = level.load();
    if (g >= 1.0f) return;
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(std::lrint(samples[i] * g));
  }
};

// Returns the session shared by all clients of an endpoint, made at full volume on first use. The
// static map keeps its entries, so a volume that one client sets still applies to a client
// activated after the first has gone.
std::shared_ptr<Session> SessionOf(const Driver* driver, Flow flow, int index) {
  static std::mutex lock;
  static std::map<std::tuple<const Driver*, int, int>, std::shared_ptr<Session>> sessions;
  std::lock_guard<std::mutex> guard(lock);
  auto& s = sessions[{driver, static_cast<int>(flow), index}];
  if (!s) s = std::make_shared<Session>();
  return s;
}

// ---------------------------------------------------------------------------------------------
// Streams.

class AudioClient;

// Live clients, so that taking an endpoint away stops its streams.
std::mutex g_clientsLock;
// Plain pointers without a reference. Construction adds them and destruction removes them under
// g_clientsLock, so holding that lock keeps a listed client from being destroyed.
std::set<AudioClient*> g_clients;

// One shared-mode stream on one endpoint. Initialize creates stream_ once and it stays until
// destruction; before that, most calls answer AUDCLNT_E_NOT_INITIALIZED. The service objects below
// forward to the Render, Capture and Clock methods, which share one staging buffer and one grant
// flag, so a GetBuffer has to be matched by a ReleaseBuffer before the next.
class AudioClient final : public IAudioClient, public RefCounted {
 public:
  AudioClient(std::shared_ptr<Driver> driver, Flow flow, int index)
      : driver_(std::move(driver)), flow_(flow), index_(index), session_(SessionOf(driver_.get(), flow, index)) {
    std::lock_guard<std::mutex> guard(g_clientsLock);
    g_clients.insert(this);
  }
  ~AudioClient() override {
    {
      // Leaves the list first, so that taking the endpoint away can no longer reach a client that
      // is being torn down.
      std::lock_guard<std::mutex> guard(g_clientsLock);
      g_clients.erase(this);
    }
    // Stopped while event_ still exists: the tick reads it, and members are destroyed in reverse
    // order, event_ before stream_.
    if (stream_) stream_->Stop();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IAudioClient>(this, riid, IID_IAudioClient, object);
  }
  ZELCC_REFCOUNT

  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME bufferDuration,
                                       REFERENCE_TIME, const WAVEFORMATEX* format, const GUID*) override {
    std::lock_guard<std::mutex> guard(lock_);
    // A client is set up once; another format needs a new client from Activate.
    if (stream_) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (!driver_->Present(flow_, index_)) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (mode != AUDCLNT_SHAREMODE_SHARED || (flags & AUDCLNT_STREAMFLAGS_LOOPBACK)) {
      LogOnce("IAudioClient::Initialize", mode != AUDCLNT_SHAREMODE_SHARED ? "exclusive mode" : "loopback");
      return E_NOTIMPL;
    }
    // Flags beyond these two, such as requests for conversion, are refused rather than ignored,
    // since the client would otherwise rely on something that does not happen.
    if (flags & ~static_cast<DWORD>(AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST)) {
      return E_INVALIDARG;
    }
    if (!format) return E_POINTER;
    const Format f{format->nSamplesPerSec, format->nChannels};
    // The format must be one the device takes as it is; there is no conversion. IsFormatSupported
    // applies the same test.
    if (!Pcm16(format) || !driver_->Supports(flow_, index_, f)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    // Short requests are raised to kMinBuffer. A request of 10 ms becomes 500000 units, which at
    // 48000 Hz is 500000 * 48000 / 10000000 = 2400 frames.
    const REFERENCE_TIME duration = std::max(bufferDuration, kMinBuffer);
    bufferFrames_ = static_cast<UINT32>(duration * f.rate / 10000000);
    // 10 ms in frames, the same length as kPeriod: 480 at 48000 Hz, 441 at 44100 Hz.
    period_ = f.rate / 100;
    stream_ = driver_->Open(flow_, index_, f, period_);
    if (!stream_) return E_FAIL;
    if (flow_ == Flow::kRender) stream_->SetTap(driver_->Tap(index_));
    format_ = *format;
    eventDriven_ = (flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
    // The tick uses this pointer rather than stream_ itself, so it does not read the member that
    // is guarded by lock_.
    PcmStream* stream = stream_.get();
    stream_->SetTick([this, stream] {
      // Loaded once into a local, so the handle tested is the handle signalled even if
      // SetEventHandle runs meanwhile. A failed stream stops signalling.
      HANDLE event = event_.load();
      if (event && !stream->Failed()) SetEvent(event);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
    if (!frames) return E_POINTER;
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    *frames = bufferFrames_;
    return S_OK;
  }
  // Reports one period, whatever buffer size was agreed.
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override {
    if (!latency) return E_POINTER;
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    *latency = kPeriod;
    return S_OK;
  }
  // Frames still queued, plus a capture packet that was read from the stream but not yet released.
  // For render, held_ stays 0, and the buffer size minus this value is what RenderGetBuffer will
  // grant: with 2400 frames of buffer and 1440 pending, 960.
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override {
    if (!frames) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    if (Gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
    *frames = static_cast<UINT32>(std::min<size_t>(stream_->Pending() + held_, bufferFrames_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                              WAVEFORMATEX** closest) override {
    // Cleared first so that the caller finds null on the paths that offer no alternative.
    if (closest) *closest = nullptr;
    if (!format) return E_POINTER;
    if (!driver_->Present(flow_, index_)) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (mode != AUDCLNT_SHAREMODE_SHARED) {
      LogOnce("IAudioClient::IsFormatSupported", "exclusive mode");
      return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    if (Pcm16(format) && driver_->Supports(flow_, index_, Format{format->nSamplesPerSec, format->nChannels})) {
      return S_OK;
    }
    // Without a place to put a suggestion the answer is a plain refusal. With one, S_FALSE comes
    // with the driver's preferred format, which the caller frees.
    if (!closest) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    *closest = TaskFormat(driver_->Preferred(flow_, index_));
    return *closest ? S_FALSE : E_OUTOFMEMORY;
  }
  // The driver's preferred format stands for the mix format. The caller owns the copy and frees it
  // with CoTaskMemFree.
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
    if (!format) return E_POINTER;
    if (!driver_->Present(flow_, index_)) return AUDCLNT_E_DEVICE_INVALIDATED;
    *format = TaskFormat(driver_->Preferred(flow_, index_));
    return *format ? S_OK : E_OUTOFMEMORY;
  }
  // Either pointer may be null, but not both. Default and minimum are equal because the layer
  // works in fixed 10 ms periods.
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override {
    if (!defaultPeriod && !minimumPeriod) return E_POINTER;
    if (defaultPeriod) *defaultPeriod = kPeriod;
    if (minimumPeriod) *minimumPeriod = kPeriod;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Start() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    if (Gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
    // An event-driven client without an event would never be woken, so the start is refused until
    // SetEventHandle was called.
    if (eventDriven_ && !event_.load()) return AUDCLNT_E_EVENTHANDLE_NOT_SET;
    // Starting twice is an error, in contrast to stopping twice, which gives S_FALSE.
    if (stream_->Running()) return AUDCLNT_E_NOT_STOPPED;
    return stream_->Start() ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    std::unique_lock<std::mutex> guard(lock_);
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    if (!stream_->Running()) return S_FALSE;
    // The raw pointer stays valid without the lock, because stream_ is not replaced or reset once
    // Initialize has set it.
    PcmStream* stream = stream_.get();
    guard.unlock();  // the stream's last tick may be setting the event
    stream->Stop();
    return Gone() ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
  }
  // Allowed on a stopped stream. It drops the queued frames and also the capture packet kept in
  // staging_, which would otherwise be handed out as stale audio after the next start.
  HRESULT STDMETHODCALLTYPE Reset() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    if (stream_->Running()) return AUDCLNT_E_NOT_STOPPED;
    stream_->Flush();
    held_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
    if (!event) return E_INVALIDARG;
    if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
    // The handle is stored as it is, not duplicated, so the caller has to keep the event open for
    // as long as ticks can signal it.
    event_ = event;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) override;

  // Render side.
  HRESULT RenderGetBuffer(UINT32 frames, BYTE** data) {
    if (!data) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    // stream_ is used below without a null check: a RenderClient comes from GetService, which
    // refuses until Initialize has succeeded.
    if (Gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
    // A second grant would reassign staging_ and could move the memory that the client is still
    // writing to.
    if (granted_) return AUDCLNT_E_OUT_OF_ORDER;
    // The min keeps the unsigned subtraction from wrapping when more is pending than the nominal
    // buffer; the free space is then 0.
    if (frames > bufferFrames_ - std::min<size_t>(stream_->Pending(), bufferFrames_)) return AUDCLNT_E_BUFFER_TOO_LARGE;
    // Filled with zeros, so frames that the client does not write play as silence and not as the
    // previous packet.
    staging_.assign(static_cast<size_t>(frames) * format_.nChannels, 0);
    *data = reinterpret_cast<BYTE*>(staging_.data());
    granted_ = true;
    grantedFrames_ = frames;
    return S_OK;
  }
  // Queues up to the granted number of frames; fewer is fine, and 0 gives the grant back without
  // audio. A count that is too large leaves the grant open, so the client can release again with a
  // valid one.
  HRESULT RenderReleaseBuffer(UINT32 frames, DWORD flags) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!granted_) return AUDCLNT_E_OUT_OF_ORDER;
    if (frames > grantedFrames_) return AUDCLNT_E_INVALID_SIZE;
    granted_ = false;
    if (Gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
    const size_t samples = static_cast<size_t>(frames) * format_.nChannels;
    // With the silent flag the client need not have written anything, so its contents are replaced
    // before they are queued.
    if (flags & AUDCLNT_BUFFERFLAGS_SILENT) std::fill(staging_.begin(), staging_.begin() + samples, int16_t{0});
    // The session volume is applied here, once per packet and before queueing.
    session_->Apply(staging_.data(), samples);
    stream_->Write(staging_.data(), frames);
    return S_OK;
  }

  // Capture side: packets of at most one period, handed out again until released.
  HRESULT CaptureGetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition, UINT64* qpcPosition) {
    if (!data || !frames || !flags) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    if (Gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
    // The previous packet must be released first, even when it was released with 0 frames to be
    // read again.
    if (granted_) return AUDCLNT_E_OUT_OF_ORDER;
    // Taken before the read, which shortens the queue: both the position and the time of the first
    // frame are counted back from this value.
    const size_t waiting = stream_->Pending();
    // A packet that was released with 0 frames is still held. It is then returned again unchanged,
    // with its original position and time, and nothing new is read.
    if (held_ == 0) {
      // At most 10 ms per packet. With 1000 frames waiting at 48000 Hz the client gets 480 now and
      // the rest through further calls.
      const size_t n = std::min<size_t>(waiting, period_);
      if (n == 0) {
        *data = nullptr;
        *frames = 0;
        *flags = 0;
        return AUDCLNT_S_BUFFER_EMPTY;
      }
      staging_.resize(n * format_.nChannels);
      held_ = stream_->Read(staging_.data(), n);
      session_->Apply(staging_.data(), held_ * format_.nChannels);
      // The stream position less the frames that were waiting gives the first frame of the packet:
      // position 4800 with 960 waiting gives 3840.
      heldPosition_ = stream_->Position() - waiting;
      LARGE_INTEGER now;
      // The subtraction below treats the counter as 100 ns units: 960 frames waiting at 48000 Hz
      // put the first frame 200000 units, or 20 ms, before now.
      QueryPerformanceCounter(&now);
      // When the first frame of the packet was captured.
      heldQpc_ = static_cast<UINT64>(now.QuadPart) - static_cast<UINT64>(waiting) * 10000000ull / format_.nSamplesPerSec;
    }
    *data = reinterpret_cast<BYTE*>(staging_.data());
    *frames = static_cast<UINT32>(held_);
    *flags = 0;
    if (devicePosition) *devicePosition = heldPosition_;
    if (qpcPosition) *qpcPosition = heldQpc_;
    granted_ = true;
    return S_OK;
  }
  // Takes the whole packet or nothing. 0 keeps it for the next CaptureGetBuffer, the full size
  // drops it, and another size is an error that ends the grant but leaves the packet held.
  HRESULT CaptureReleaseBuffer(UINT32 frames) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!granted_) return AUDCLNT_E_OUT_OF_ORDER;
    granted_ = false;
    if (frames != 0 && frames != held_) return AUDCLNT_E_INVALID_SIZE;
    if (frames != 0) held_ = 0;
    return S_OK;
  }
  // Matches what CaptureGetBuffer would return next: the held packet if there is one, otherwise up
  // to one period of what is waiting. 0 tells the client to stop draining.
  HRESULT CaptureNextPacketSize(UINT32* frames) {
    if (!frames) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    if (Gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
    *frames = static_cast<UINT32>(held_ ? held_ : std::min<size_t>(stream_->Pending(), period_));
    return S_OK;
  }
  // The position is in frames and Rate gives the matching frequency, so 96000 at 48000 Hz means 2
  // seconds. The counter is read right after the position so that the two belong together.
  HRESULT ClockPosition(UINT64* position, UINT64* qpc) {
    if (!position) return E_POINTER;
    if (Gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
    *position = stream_->Position();
    if (qpc) {
      LARGE_INTEGER now;
      QueryPerformanceCounter(&now);
      *qpc = static_cast<UINT64>(now.QuadPart);
    }
    return S_OK;
  }
  UINT64 Rate() const { return format_.nSamplesPerSec; }
  Flow flow() const { return flow_; }
  const Driver* driver() const { return driver_.get(); }
  int index() const { return index_; }
  std::shared_ptr<Session> session() const { return session_; }
  // The endpoint went away: the stream stops moving and every call fails from now on.
  void Invalidate() {
    // A client that was not initialized has no stream to mark; Gone still reports the loss through
    // the driver's Present.
    if (stream_) stream_->MarkFailed();
  }

 private:
  // True when the endpoint is absent or the stream has failed. The second test keeps an old client
  // unusable after its endpoint comes back; a new client is needed then.
  bool Gone() const { return !driver_->Present(flow_, index_) || (stream_ && stream_->Failed()); }

  std::shared_ptr<Driver> driver_;
  Flow flow_;
  int index_;
  std::shared_ptr<Session> session_;
  // Guards the stream setup, the buffer grant and the held packet. event_ is atomic instead,
  // because the tick reads it without this lock.
  std::mutex lock_;
  std::unique_ptr<PcmStream> stream_;
  WAVEFORMATEX format_{};
  UINT32 bufferFrames_ = 0;
  DWORD period_ = 0;
  bool eventDriven_ = false;
  std::atomic<HANDLE> event_{nullptr};
  // The memory behind the pointers given to clients, used for render and capture alike. It must
  // not be resized while granted_ is true.
  std::vector<int16_t> staging_;
  bool granted_ = false;
  UINT32 grantedFrames_ = 0;
  // Frames in staging_ that were read from the stream but not yet consumed. Capture uses it; for
  // render it remains 0.
  size_t held_ = 0;
  UINT64 heldPosition_ = 0;
  UINT64 heldQpc_ = 0;
};

// The services share the client's lifetime through one reference each.
class RenderClient final : public IAudioRenderClient, public RefCounted {
 public:
  // The reference taken here is dropped in the destructor, so the client and its stream outlive
  // the application's own release of IAudioClient for as long as a service is in use.
  explicit RenderClient(AudioClient* client) : client_(client) { client_->AddRef(); }
  ~RenderClient() override { client_->Release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IAudioRenderClient>(this, riid, IID_IAudioRenderClient, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
    return client_->RenderGetBuffer(frames, data);
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) override {
    return client_->RenderReleaseBuffer(frames, flags);
  }

 private:
  AudioClient* client_;
};

// The capture counterpart of RenderClient: it holds one reference and leaves the checks and the
// locking to the client.
class CaptureClient final : public IAudioCaptureClient, public RefCounted {
 public:
  explicit CaptureClient(AudioClient* client) : client_(client) { client_->AddRef(); }
  ~CaptureClient() override { client_->Release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IAudioCaptureClient>(this, riid, IID_IAudioCaptureClient, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                                      UINT64* qpcPosition) override {
    return client_->CaptureGetBuffer(data, frames, flags, devicePosition, qpcPosition);
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override { return client_->CaptureReleaseBuffer(frames); }
  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
    return client_->CaptureNextPacketSize(frames);
  }

 private:
  AudioClient* client_;
};

// Reads the stream's clock through the client, on which it holds a reference. Position and
// frequency must be used together, since the position counts frames.
class AudioClockImpl final : public IAudioClock, public RefCounted {
 public:
  explicit AudioClockImpl(AudioClient* client) : client_(client) { client_->AddRef(); }
  ~AudioClockImpl() override { client_->Release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IAudioClock>(this, riid, IID_IAudioClock, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE GetFrequency(UINT64* frequency) override {
    if (!frequency) return E_POINTER;
    *frequency = client_->Rate();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPosition(UINT64* position, UINT64* qpc) override {
    return client_->ClockPosition(position, qpc);
  }
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override {
    if (!characteristics) return E_POINTER;
    *characteristics = 0;
    return S_OK;
  }

 private:
  AudioClient* client_;
};

// Holds the session and not the client, so it goes on working after the client is gone. A change
// affects the other clients of the same endpoint too, as they share the session.
class SimpleVolume final : public ISimpleAudioVolume, public RefCounted {
 public:
  explicit SimpleVolume(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<ISimpleAudioVolume>(this, riid, IID_ISimpleAudioVolume, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE SetMasterVolume(float level, const GUID*) override {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    session_->level = level;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMasterVolume(float* level) override {
    if (!level) return E_POINTER;
    *level = session_->level.load();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMute(BOOL mute, const GUID*) override {
    session_->mute = mute != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override {
    if (!mute) return E_POINTER;
    *mute = session_->mute.load() ? TRUE : FALSE;
    return S_OK;
  }

 private:
  std::shared_ptr<Session> session_;
};

HRESULT STDMETHODCALLTYPE AudioClient::GetService(REFIID iid, void** service) {
  // Creates a new service object on each successful call and passes its first reference to the
  // caller.
  if (!service) return E_POINTER;
  *service = nullptr;
  if (!stream_) return AUDCLNT_E_NOT_INITIALIZED;
  if (Gone()) return AUDCLNT_E_DEVICE_INVALIDATED;
  // The cast to the interface comes before the conversion to void*: these classes have two bases,
  // and the caller will use the pointer as exactly this interface. The flow test keeps a render
  // service off a capture stream and the reverse.
  if (iid == IID_IAudioRenderClient) {
    if (flow_ != Flow::kRender) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    *service = static_cast<IAudioRenderClient*>(new RenderClient(this));
  } else if (iid == IID_IAudioCaptureClient) {
    if (flow_ != Flow::kCapture) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    *service = static_cast<IAudioCaptureClient*>(new CaptureClient(this));
  } else if (iid == IID_IAudioClock) {
    *service = static_cast<IAudioClock*>(new AudioClockImpl(this));
  } else if (iid == IID_ISimpleAudioVolume) {
    *service = static_cast<ISimpleAudioVolume*>(new SimpleVolume(session_));
  } else {
    return E_NOINTERFACE;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Endpoint objects.

class SessionManager final : public IAudioSessionManager, public RefCounted {
 public:
  explicit SessionManager(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IAudioSessionManager>(this, riid, IID_IAudioSessionManager, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE GetAudioSessionControl(const GUID*, DWORD, IAudioSessionControl** control) override {
    if (control) *control = nullptr;
    LogOnce("IAudioSessionManager", "session controls");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(const GUID*, DWORD, ISimpleAudioVolume** volume) override {
    if (!volume) return E_POINTER;
    *volume = new SimpleVolume(session_);
    return S_OK;
  }

 private:
  std::shared_ptr<Session> session_;
};

// The bottom of the reported decibel range, which the conversions below equate with a scalar of 0.
constexpr float kMinDB = -65.25f;

// Volume and mute of the endpoint itself, through the driver's controls. This is separate from
// Session, whose gain is applied to the samples. The decibel, channel and step methods end up in
// the two scalar methods, where the conversion to the driver's 0..65535 takes place.
class EndpointVolume final : public IAudioEndpointVolume, public RefCounted {
 public:
  EndpointVolume(std::shared_ptr<Driver> driver, Flow flow, int index)
      : driver_(std::move(driver)), flow_(flow), index_(index), controls_(driver_->Controls(flow, index)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IAudioEndpointVolume>(this, riid, IID_IAudioEndpointVolume, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override {
    LogOnce("IAudioEndpointVolume", "change notifications");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = driver_->Preferred(flow_, index_).channels;
    return Check();
  }
  // Converts decibels to a scalar: -20 dB gives 0.1. The lowest level maps to exactly 0 rather
  // than to a small remainder. NaN passes this range test but is refused by the scalar method.
  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float levelDB, const GUID* context) override {
    if (levelDB < kMinDB || levelDB > 0.0f) return E_INVALIDARG;
    return SetMasterVolumeLevelScalar(levelDB <= kMinDB ? 0.0f : std::pow(10.0f, levelDB / 20.0f), context);
  }
  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float level, const GUID*) override {
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    // The endpoint may have gone, or have no volume control, since this object was activated.
    if (HRESULT hr = Check(true); FAILED(hr)) return hr;
    // Rounds to the nearest driver unit; 1.0 gives 65535 and 0.5 gives 32768.
    return controls_->SetVolume(static_cast<DWORD>(std::lrint(level * 65535.0f))) ? S_OK : E_FAIL;
  }
  // The inverse of SetMasterVolumeLevel: 0.1 reads as -20 dB. Zero has no logarithm and reads as
  // kMinDB, and quieter values than that are raised to it.
  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float* levelDB) override {
    float scalar = 0;
    const HRESULT hr = GetMasterVolumeLevelScalar(&scalar);
    if (FAILED(hr)) return hr;
    *levelDB = scalar <= 0.0f ? kMinDB : std::max(kMinDB, 20.0f * std::log10(scalar));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* level) override {
    if (!level) return E_POINTER;
    if (HRESULT hr = Check(true); FAILED(hr)) return hr;
    DWORD v = 0;
    if (!controls_->Volume(&v)) return E_FAIL;
    *level = static_cast<float>(v) / 65535.0f;
    return S_OK;
  }
  // The channel number is ignored here and in the three methods below: the controls have one
  // level, so setting one channel moves them all.
  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, float levelDB, const GUID* context) override {
    return SetMasterVolumeLevel(levelDB, context);
  }
  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, float level, const GUID* context) override {
    return SetMasterVolumeLevelScalar(level, context);
  }
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT, float* levelDB) override {
    return GetMasterVolumeLevel(levelDB);
  }
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT, float* level) override {
    return GetMasterVolumeLevelScalar(level);
  }
  HRESULT STDMETHODCALLTYPE SetMute(BOOL mute, const GUID*) override {
    // Asks for the mute control alone, so an endpoint that has mute but no volume still works.
    if (HRESULT hr = Check(false, true); FAILED(hr)) return hr;
    return controls_->SetMute(mute != FALSE) ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override {
    if (!mute) return E_POINTER;
    if (HRESULT hr = Check(false, true); FAILED(hr)) return hr;
    bool m = false;
    if (!controls_->Mute(&m)) return E_FAIL;
    *mute = m ? TRUE : FALSE;
    return S_OK;
  }
  // Presents the level as 101 steps from 0 to 100, rounded to the nearest: v = 32768 gives
  // (3276800 + 32767) / 65535 = 50.
  HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT* step, UINT* stepCount) override {
    if (!step || !stepCount) return E_POINTER;
    DWORD v = 0;
    if (HRESULT hr = Check(true); FAILED(hr)) return hr;
    controls_->Volume(&v);
    *stepCount = 101;
    *step = static_cast<UINT>((v * 100 + 32767) / 65535);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE VolumeStepUp(const GUID* context) override { return Step(+1, context); }
  HRESULT STDMETHODCALLTYPE VolumeStepDown(const GUID* context) override { return Step(-1, context); }
  HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) override {
    if (!mask) return E_POINTER;
    // Software controls (the file driver's) are not hardware; a card's mixer is.
    const bool software = dynamic_cast<platform::audio::SoftwareControls*>(controls_.get()) != nullptr;
    *mask = software ? 0
                     : (controls_->HasVolume() ? HARDWARE_SUPPORT_VOLUME : 0) |
                           (controls_->HasMute() ? HARDWARE_SUPPORT_MUTE : 0);
    return Check();
  }
  // Fixed values that match the limits SetMasterVolumeLevel enforces, not the range of the card's
  // own mixer.
  HRESULT STDMETHODCALLTYPE GetVolumeRange(float* minDB, float* maxDB, float* incrementDB) override {
    if (!minDB || !maxDB || !incrementDB) return E_POINTER;
    *minDB = kMinDB;
    *maxDB = 0.0f;
    *incrementDB = 0.03125f;
    return Check();
  }

 private:
  // Common test for the methods above: the endpoint must be present, and the controls asked for
  // must exist. A lost endpoint takes precedence over a missing control. With the defaults it
  // tests just the presence and that there are controls at all.
  HRESULT Check(bool volume = false, bool mute = false) const {
    if (!driver_->Present(flow_, index_)) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!controls_ || (volume && !controls_->HasVolume()) || (mute && !controls_->HasMute())) {
      LogOnce("IAudioEndpointVolume", "an endpoint without volume or mute controls");
      return E_NOTIMPL;
    }
    return S_OK;
  }
  // Moves by one hundredth: step 50 up sets 0.51. At either end the clamp repeats the limit, which
  // is a success and not an error.
  HRESULT Step(int direction, const GUID* context) {
    UINT step = 0, count = 0;
    if (HRESULT hr = GetVolumeStepInfo(&step, &count); FAILED(hr)) return hr;
    const int next = std::clamp(static_cast<int>(step) + direction, 0, 100);
    return SetMasterVolumeLevelScalar(static_cast<float>(next) / 100.0f, context);
  }

  // Keeping the driver alive also keeps open the mixer that controls_ may point into.
  std::shared_ptr<Driver> driver_;
  Flow flow_;
  int index_;
  std::shared_ptr<EndpointControls> controls_;
};

// A read-only store with two properties, both answered with the endpoint's name.
class PropertyStore final : public IPropertyStore, public RefCounted {
 public:
  explicit PropertyStore(std::u16string name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IPropertyStore>(this, riid, IID_IPropertyStore, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
    if (!key) return E_POINTER;
    if (index > 1) return E_INVALIDARG;
    *key = index == 0 ? PKEY_Device_FriendlyName : PKEY_Device_DeviceDesc;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    // Starts from VT_EMPTY so that the caller can clear the value whatever the outcome. Old
    // contents are not freed.
    PropVariantInit(value);
    const bool known = key.fmtid == PKEY_Device_FriendlyName.fmtid &&
                       (key.pid == PKEY_Device_FriendlyName.pid || key.pid == PKEY_Device_DeviceDesc.pid);
    if (!known) return S_OK;  // VT_EMPTY, as for any property the endpoint does not have
    value->vt = VT_LPWSTR;
    // A fresh copy for each call, released by the caller through PropVariantClear.
    value->pwszVal = TaskString(name_);
    return value->pwszVal ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Commit() override { return E_ACCESSDENIED; }

 private:
  std::u16string name_;
};

// Stands for one endpoint by driver, direction and index. Name and id are read once at
// construction, whereas the presence is asked of the driver each time, so an existing object
// notices that its endpoint went away.
class Device final : public IMMDevice, public RefCounted {
 public:
  Device(std::shared_ptr<Driver> driver, Flow flow, int index) : driver_(std::move(driver)), flow_(flow), index_(index) {
    driver_->Info(flow, index, &info_);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IMMDevice>(this, riid, IID_IMMDevice, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD clsContext, PROPVARIANT*, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // At least one known context bit must be set; which one makes no difference, as the objects
    // are created in this process.
    if ((clsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
    if (!driver_->Present(flow_, index_)) return AUDCLNT_E_DEVICE_INVALIDATED;
    // Each activation makes a new object. Two clients of the same endpoint have their own streams
    // but share the session from SessionOf.
    if (iid == IID_IAudioClient) {
      *object = static_cast<IAudioClient*>(new AudioClient(driver_, flow_, index_));
    } else if (iid == IID_IAudioEndpointVolume) {
      *object = static_cast<IAudioEndpointVolume*>(new EndpointVolume(driver_, flow_, index_));
    } else if (iid == IID_IAudioSessionManager) {
      *object = static_cast<IAudioSessionManager*>(new SessionManager(SessionOf(driver_.get(), flow_, index_)));
    } else {
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override {
    if (!store) return E_POINTER;
    *store = nullptr;
    // The properties cannot be written, so other access modes are refused when opening rather than
    // at SetValue.
    if (access != STGM_READ) return E_INVALIDARG;
    *store = new PropertyStore(info_.name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    if (!id) return E_POINTER;
    *id = TaskString(info_.id);
    return *id ? S_OK : E_OUTOFMEMORY;
  }
  // An absent endpoint is a valid answer here and not an error, so a client can still ask after
  // the device is gone.
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    if (!state) return E_POINTER;
    *state = driver_->Present(flow_, index_) ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
    return S_OK;
  }

 private:
  std::shared_ptr<Driver> driver_;
  Flow flow_;
  int index_;
  platform::audio::EndpointInfo info_;
};

// A snapshot of the driver indexes that matched when it was made. If endpoint 1 of 0, 1 and 2 was
// absent, an active-only list holds 0 and 2, and Item(1) is endpoint 2.
class DeviceCollection final : public IMMDeviceCollection, public RefCounted {
 public:
  DeviceCollection(std::shared_ptr<Driver> driver, Flow flow, std::vector<int> indexes)
      : driver_(std::move(driver)), flow_(flow), indexes_(std::move(indexes)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IMMDeviceCollection>(this, riid, IID_IMMDeviceCollection, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<UINT>(indexes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
    if (!device) return E_POINTER;
    *device = nullptr;
    if (index >= indexes_.size()) return E_INVALIDARG;
    *device = new Device(driver_, flow_, indexes_[index]);
    return S_OK;
  }

 private:
  std::shared_ptr<Driver> driver_;
  Flow flow_;
  std::vector<int> indexes_;
};

// The entry point of the API. It takes the current driver once at creation and passes it on to the
// devices and collections it makes, which keep it alive.
class DeviceEnumerator final : public IMMDeviceEnumerator, public RefCounted {
 public:
  DeviceEnumerator() : driver_(CurrentDriver()) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IMMDeviceEnumerator>(this, riid, IID_IMMDeviceEnumerator, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                               IMMDeviceCollection** devices) override {
    if (!devices) return E_POINTER;
    *devices = nullptr;
    if (flow == eAll) {
      LogOnce("IMMDeviceEnumerator::EnumAudioEndpoints", "eAll");
      return E_NOTIMPL;
    }
    if (flow != eRender && flow != eCapture) return E_INVALIDARG;
    // An empty mask would match nothing, and unknown bits are refused.
    if (stateMask == 0 || (stateMask & ~DEVICE_STATEMASK_ALL)) return E_INVALIDARG;
    const Flow f = ToFlow(flow);
    std::vector<int> list;
    for (int i = 0; i < driver_->Count(f); ++i) {
      // An endpoint is in one of two states here, so a mask of just disabled or unplugged gives an
      // empty collection and S_OK.
      const DWORD state = driver_->Present(f, i) ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
      if (state & stateMask) list.push_back(i);
    }
    *devices = new DeviceCollection(driver_, f, std::move(list));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override {
    if (!endpoint) return E_POINTER;
    *endpoint = nullptr;
    // The role is checked for range but does not influence the choice: the three roles share one
    // default.
    if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
    const Flow f = ToFlow(flow);
    int index = driver_->DefaultIndex(f);
    // With the default gone, the next present endpoint takes its place.
    if (index >= 0 && !driver_->Present(f, index)) {
      index = -1;
      for (int i = 0; i < driver_->Count(f) && index < 0; ++i) {
        if (driver_->Present(f, i)) index = i;
      }
    }
    // Reached with a negative index when the direction has no endpoint or none is present.
    if (index < 0) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *endpoint = new Device(driver_, f, index);
    return S_OK;
  }
  // Compares the id with that of each endpoint, render before capture, so an id used in both
  // directions gives the render endpoint. The presence is not tested; the returned Device reports
  // it through GetState.
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
    if (!id || !device) return E_POINTER;
    *device = nullptr;
    for (const Flow f : {Flow::kRender, Flow::kCapture}) {
      for (int i = 0; i < driver_->Count(f); ++i) {
        platform::audio::EndpointInfo info;
        if (driver_->Info(f, i, &info) && info.id == id) {
          *device = new Device(driver_, f, i);
          return S_OK;
        }
      }
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  // Clients have to manage without notifications: a lost endpoint shows in the error codes of
  // their next calls.
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
    LogOnce("IMMDeviceEnumerator", "endpoint notifications");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
    return E_NOTIMPL;
  }

 private:
  std::shared_ptr<Driver> driver_;
};

// ---------------------------------------------------------------------------------------------
// Scheduler.

struct MmTask {
  int policy;
  sched_param param;
};

}  // namespace

namespace platform {

bool CreateVoiceCaptureObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object, HRESULT* result);

// Classes the layer serves itself (see com_internal.h).
bool CreateBuiltInAudioObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object, HRESULT* result) {
  // The return value tells whether the class was recognized, and *result holds the outcome. A
  // recognized class that fails, as with aggregation, therefore returns true as well.
  if (clsid == CLSID_MMDeviceEnumerator) {
    if (outer) {
      *result = CLASS_E_NOAGGREGATION;
      return true;
    }
    auto* enumerator = new DeviceEnumerator();
    *result = enumerator->QueryInterface(riid, object);
    // QueryInterface took a reference for the caller, so this drops the one from creation. If the
    // interface was refused, the object is destroyed here.
    enumerator->Release();
    return true;
  }
  return CreateVoiceCaptureObject(clsid, outer, riid, object, result);
}

}  // namespace platform

void ZelccAudioSetEndpointPresent(EDataFlow flow, UINT index, BOOL present) {
  const std::shared_ptr<Driver> driver = CurrentDriver();
  const Flow f = ToFlow(flow);
  // The driver is told first. A client that is activated during the loop below already finds the
  // endpoint absent.
  driver->SetPresent(f, static_cast<int>(index), present != FALSE);
  // When an endpoint returns there is nothing to revive: streams that were marked failed stay so.
  if (present) return;
  // Held over the whole loop so that no listed client can finish its destruction while it is being
  // invalidated.
  std::lock_guard<std::mutex> guard(g_clientsLock);
  for (AudioClient* client : g_clients) {
    if (client->driver() == driver.get() && client->flow() == f && client->index() == static_cast<int>(index)) {
      client->Invalidate();
    }
  }
}

// Moves the calling thread to real-time FIFO scheduling. The task name must be given but does not
// select a profile. The result must go to AvRevertMmThreadCharacteristics, which restores the
// thread and frees it.
HANDLE AvSetMmThreadCharacteristicsA(LPCSTR taskName, LPDWORD taskIndex) {
  if (!taskName || !taskIndex) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* task = new MmTask;
  // Saved before the change, as this is what the revert goes back to.
  pthread_getschedparam(pthread_self(), &task->policy, &task->param);
  sched_param fifo{};
  // One above the lowest real-time level, which is 2 on Linux and leaves room for
  // AvSetMmThreadPriority to go up.
  fifo.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
  const int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo);
  // Usual without the privilege or limit for real-time scheduling. The thread keeps its old
  // scheduling, the caller gets null, and the message is printed for the first refusal alone.
  if (rc != 0) {
    delete task;
    static std::once_flag logged;
    std::call_once(logged, [rc] {
      std::fprintf(stderr, "platform: AvSetMmThreadCharacteristicsA: the system refused SCHED_FIFO (%s)\n",
                   std::strerror(rc));
    });
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  *taskIndex = 1;
  return task;
}

// Acts on the calling thread; the task is merely checked for null, so call this from the thread
// that obtained it.
BOOL AvSetMmThreadPriority(HANDLE task, int priority) {
  if (!task || priority < AVRT_PRIORITY_LOW || priority > AVRT_PRIORITY_CRITICAL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  sched_param fifo{};
  // The offset of 2 allows for a negative low priority: with -1 for low and a minimum of 1 on
  // Linux, low gives 2, normal 3 and critical 5.
  fifo.sched_priority = sched_get_priority_min(SCHED_FIFO) + 2 + priority;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

// Must run on the thread that was raised, since it restores the saved scheduling to the caller.
// The handle is freed here and must not be used again.
BOOL AvRevertMmThreadCharacteristics(HANDLE task) {
  if (!task) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* t = static_cast<MmTask*>(task);
  pthread_setschedparam(pthread_self(), t->policy, &t->param);
  delete t;
  return TRUE;
}
