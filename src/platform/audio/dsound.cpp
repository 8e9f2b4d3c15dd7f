// DirectSound playback and capture buffers over the audio back end's streams, and the private
// device property set (see platform/dsound.h).
#include <platform/clock.h>
#include <platform/dsound.h>
#include <platform/kernel_object.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../com_object.h"
#include "driver.h"

using platform::audio::CurrentDriver;
using platform::audio::Driver;
using platform::audio::EndpointInfo;
using platform::audio::Flow;
using platform::audio::Format;
using platform::audio::PcmStream;

namespace {

// One block of the widest format ValidFormat lets through is 2 channels of 16 bits, 4 bytes. With
// this floor a ring holds at least one whole block, which the modulo arithmetic on its size
// depends on.
constexpr DWORD kMinBufferBytes = 4;
constexpr DWORD kMaxBufferBytes = 0x0FFFFFFF;
// Upper bound for one pass through the scratch vector, so a late update does not grow it without
// limit.
constexpr size_t kChunkFrames = 4096;

using platform::Answer;
using platform::RefCounted;

// Logs the refused feature and hands back the result, so a refusing method is a single return
// statement. Callers pass E_NOTIMPL where the default does not fit.
HRESULT Unsupported(const char* function, const char* what, HRESULT result = DSERR_UNSUPPORTED) {
  platform::LogUnsupported(function, what);
  return result;
}

// One GUID per Wave device: the direction and the device number, and a hash of the endpoint's id so
// that a GUID does not name another device once the list changes.
GUID DeviceGuid(Flow flow, int index, const std::u16string& id) {
  // Each UTF-16 unit is XORed in and the product wraps at 64 bits, so both the characters and
  // their order affect the result. The eight hash bytes fill Data4 exactly. They are compared only
  // with GUIDs built by this same function, so the byte order of the copy does not matter.
  uint64_t hash = 1469598103934665603ull;
  for (char16_t c : id) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  GUID g{0x7A656C63, static_cast<WORD>(flow), static_cast<WORD>(index), {}};
  std::memcpy(g.Data4, &hash, sizeof g.Data4);
  return g;
}

// The endpoint a device GUID names, or -1.
int ResolveDevice(Driver* driver, const GUID* device, Flow flow) {
  // A null pointer, GUID_NULL and the default GUIDs of the requested direction all mean the
  // default device. Voice and ordinary defaults are not told apart.
  const bool render = flow == Flow::kRender;
  if (!device || *device == GUID_NULL ||
      *device == (render ? DSDEVID_DefaultPlayback : DSDEVID_DefaultCapture) ||
      *device == (render ? DSDEVID_DefaultVoicePlayback : DSDEVID_DefaultVoiceCapture)) {
    return driver->DefaultIndex(flow);
  }
  // GUIDs are not stored anywhere; each one is rebuilt from the current list and compared. An
  // endpoint that moved to another index, or an index now held by another endpoint, no longer
  // matches, and the caller gets -1 instead of the wrong device.
  for (int i = 0; i < driver->Count(flow); ++i) {
    EndpointInfo info;
    if (driver->Info(flow, i, &info) && DeviceGuid(flow, i, info.id) == *device) return i;
  }
  return -1;
}

// 8- or 16-bit PCM, one or two channels, consistent.
bool ValidFormat(const WAVEFORMATEX* f) {
  // The derived fields must agree with the basic ones because later code divides and rounds by
  // nBlockAlign and turns time into bytes with nAvgBytesPerSec. For 16-bit stereo at 44100 Hz they
  // have to be 4 and 176400. The floor of 1000 Hz keeps a hundredth of a second at 10 frames or
  // more.
  return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) &&
         (f->nChannels == 1 || f->nChannels == 2) && f->nSamplesPerSec >= 1000 &&
         f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8 &&
         f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

// Opens the device's stream in the buffer's format; DS_OK or why not.
HRESULT OpenStream(Driver* driver, Flow flow, int index, const WAVEFORMATEX& f, std::unique_ptr<PcmStream>* out) {
  // The index was resolved when the device object was created, so the endpoint may have gone
  // since; presence is checked again on every open.
  if (index < 0 || !driver->Present(flow, index)) return DSERR_NODRIVER;
  // The last argument is a hundredth of the sample rate, for instance 441 at 44100 Hz. The sample
  // width is not passed on: the streams take 16-bit samples, and the buffers convert 8-bit data
  // themselves.
  auto stream = driver->Open(flow, index, Format{f.nSamplesPerSec, f.nChannels}, f.nSamplesPerSec / 100);
  if (!stream) {
    platform::LogUnsupported("DirectSound buffer", "a format the device does not run");
    return DSERR_BADFORMAT;
  }
  // Only playback streams get the device's tap. `out` is assigned after the last check, so a
  // failed open leaves the caller's pointer as it was.
  if (flow == Flow::kRender) stream->SetTap(driver->Tap(index));
  *out = std::move(stream);
  return DS_OK;
}

// With a null `out` this is a size query and `written` receives the full structure size. Otherwise
// a short `size` truncates the copy: a caller passing 16 gets the first 16 bytes, and `written`
// says 16.
HRESULT CopyFormat(const WAVEFORMATEX& f, LPWAVEFORMATEX out, DWORD size, LPDWORD written) {
  if (!out && !written) return DSERR_INVALIDPARAM;
  if (out) std::memcpy(out, &f, std::min<size_t>(size, sizeof f));
  if (written) *written = out ? std::min<DWORD>(size, sizeof f) : sizeof f;
  return DS_OK;
}

// Bytes of `elapsed` nanoseconds at the format's rate, whole blocks only.
uint64_t BytesOf(ULONGLONG elapsed, const WAVEFORMATEX& f) {
  // The product needs 128 bits: at 176400 bytes per second a 64-bit one would overflow after about
  // 29 hours of nanoseconds. Rounding down to blocks keeps a frame from being split: 5 ms at that
  // rate is 882 bytes, which becomes 880 with 4-byte blocks. Callers measure from a fixed origin
  // each time, so the 2 bytes dropped here are counted by a later update rather than lost.
  const uint64_t bytes =
      static_cast<uint64_t>((static_cast<unsigned __int128>(elapsed) * f.nAvgBytesPerSec) / 1000000000ull);
  return bytes - bytes % f.nBlockAlign;
}

// Ten milliseconds of whole blocks, at most the buffer.
DWORD LeadOf(const WAVEFORMATEX& f, DWORD size) {
  // For 16-bit stereo at 11025 Hz, 44100 / 100 gives 441, cut to 440. In a very small ring the
  // lead equals the whole size, and the write cursor then wraps back onto the play cursor.
  DWORD lead = f.nAvgBytesPerSec / 100;
  lead -= lead % f.nBlockAlign;
  return std::min(lead, size - size % f.nBlockAlign);
}

// The one time source for both buffer kinds; origins and later readings must both come from here
// for their difference to mean anything.
ULONGLONG Now() {
  return CurrentClockSource()->MonotonicNanoseconds();
}

// A thread that keeps a running buffer moving in real time, whatever the calls of its owner.
class Pump {
 public:
  ~Pump() { Stop(); }
  void Start(std::function<bool()> tick) {
    // Joins the previous thread first, even one that already ended by itself: assigning to a
    // std::thread that is still joinable terminates the program. It also means no other thread
    // reads stop_ when it is reset.
    Stop();
    stop_ = false;
    thread_ = std::thread([this, tick = std::move(tick)] {
      std::unique_lock<std::mutex> guard(lock_);
      while (!stop_) {
        // An early or spurious wake-up does no harm, since the tick works from the clock and not
        // from the number of calls.
        wake_.wait_for(guard, std::chrono::milliseconds(5));
        if (stop_) break;
        // The tick runs without the pump's lock, so Stop can set stop_ meanwhile; the flag is seen
        // when the loop condition is next tested.
        guard.unlock();
        const bool more = tick();
        guard.lock();
        if (!more) break;
      }
    });
  }
  // Never called by the tick itself.
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// What the two buffer kinds share: the memory, its format and region locking.
struct Ring {
  WAVEFORMATEX format{};
  DWORD size = 0;
  std::vector<BYTE> data;

  void Init(const WAVEFORMATEX& f, DWORD bytes) {
    format = f;
    // Only plain PCM is accepted, so no extra format bytes follow, and GetFormat must not announce
    // any.
    format.cbSize = 0;
    // The size is cut to whole blocks, so a frame never straddles the end of the ring: 1001 bytes
    // with 4-byte blocks become 1000. Callers make sure that at least one block remains.
    size = bytes - bytes % f.nBlockAlign;
    // 8-bit PCM is unsigned with its midpoint at 0x80, while 16-bit silence is zero.
    data.assign(size, f.wBitsPerSample == 8 ? 0x80 : 0);
  }
  // Hands out pointers straight into `data`, split in two where the region passes the end. In a
  // ring of 1000 bytes, offset 900 and 300 bytes give 100 bytes at 900 and 200 bytes at 0. The
  // vector is not resized after Init, so the pointers keep referring to the ring's memory until
  // the buffer is destroyed.
  HRESULT LockRegion(DWORD offset, DWORD bytes, LPVOID* a1, LPDWORD b1, LPVOID* a2, LPDWORD b2) {
    if (!a1 || !b1 || offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
    const DWORD first = std::min(bytes, size - offset);
    *a1 = data.data() + offset;
    *b1 = first;
    if (a2) *a2 = first < bytes ? data.data() : nullptr;
    if (b2) *b2 = first < bytes ? bytes - first : 0;
    if (first < bytes && !a2) return DSERR_INVALIDPARAM;
    return DS_OK;
  }
  // There is nothing to copy back, because the caller wrote into the ring itself; this only checks
  // that both pieces lie inside it. A null pointer passes only with a length of 0, which is what
  // LockRegion reports for an absent second piece.
  HRESULT UnlockRegion(LPVOID a1, DWORD b1, LPVOID a2, DWORD b2) {
    auto inside = [&](LPVOID p, DWORD n) {
      if (!p) return n == 0;
      const BYTE* b = static_cast<const BYTE*>(p);
      return b >= data.data() && b + n <= data.data() + size;
    };
    return inside(a1, b1) && inside(a2, b2) ? DS_OK : DSERR_INVALIDPARAM;
  }
};

// A playback ring whose play cursor is computed from the clock. Update sends the device whatever
// the clock says is due; the pump calls it regularly, and most methods call it first so that they
// act on the current state. lock_ guards the cursors, the flags, the volume and the stream, and is
// released before the pump is stopped.
class PlaybackBuffer final : public IDirectSoundBuffer, public RefCounted {
 public:
  PlaybackBuffer(std::shared_ptr<Driver> driver, int index, DWORD flags, const WAVEFORMATEX& f, DWORD bytes,
                 std::unique_ptr<PcmStream> stream)
      : driver_(std::move(driver)), index_(index), flags_(flags), stream_(std::move(stream)) {
    ring_.Init(f, bytes);
    lead_ = LeadOf(f, ring_.size);
  }
  ~PlaybackBuffer() override {
    // The pump goes first and without lock_ held, because its tick locks lock_ and uses the
    // stream. Only afterwards can the stream be released without a tick in the way.
    pump_.Stop();
    std::lock_guard<std::mutex> guard(lock_);
    if (playing_) stream_->Unprepare();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IDirectSoundBuffer>(this, riid, IID_IDirectSoundBuffer, object);
  }
  ZELCC_REFCOUNT

  HRESULT STDMETHODCALLTYPE GetCaps(DSBCAPS*) override {
    return Unsupported("IDirectSoundBuffer::GetCaps", "capabilities", E_NOTIMPL);
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    if (!play && !write) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(lock_);
    // Brings the state up to this moment, so the position does not lag by up to a pump interval.
    Update();
    const DWORD p = PlayCursor();
    if (play) *play = p;
    // While playing, the write cursor runs lead_ ahead of the play cursor. With a ring of 8000
    // bytes, a play cursor at 7000 and a lead of 1764, it is 764. When stopped, both are equal.
    if (write) *write = playing_ ? (p + lead_) % ring_.size : p;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override {
    return CopyFormat(ring_.format, format, size, written);
  }
  HRESULT STDMETHODCALLTYPE GetVolume(LPLONG volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard<std::mutex> guard(lock_);
    *volume = volume_;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPan(LPLONG) override { return Unsupported("IDirectSoundBuffer::GetPan", "panning"); }
  HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD) override {
    return Unsupported("IDirectSoundBuffer::GetFrequency", "frequency control");
  }
  HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(lock_);
    // The update may find that playback has ended or the device is gone, so it has to come before
    // the flags are read.
    Update();
    *status = (playing_ ? DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0) : 0) |
              (lost_ ? DSBSTATUS_BUFFERLOST : 0);
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Initialize(IDirectSound*, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }
  HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* a1, LPDWORD b1, LPVOID* a2, LPDWORD b2,
                                 DWORD flags) override {
    std::lock_guard<std::mutex> guard(lock_);
    Update();
    if (lost_) return DSERR_BUFFERLOST;
    // The flag replaces the caller's offset with the write cursor. It can be combined with
    // DSBLOCK_ENTIREBUFFER, which replaces only the length, so the region may then start in the
    // middle and wrap. lock_ is held only for this call, not until Unlock.
    if (flags & DSBLOCK_FROMWRITECURSOR) offset = playing_ ? (PlayCursor() + lead_) % ring_.size : PlayCursor();
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = ring_.size;
    return ring_.LockRegion(offset, bytes, a1, b1, a2, b2);
  }
  HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD priority, DWORD flags) override {
    if (priority != 0 || (flags & ~DSBPLAY_LOOPING)) return Unsupported("IDirectSoundBuffer::Play", "play flags");
    {
      std::lock_guard<std::mutex> guard(lock_);
      Update();
      if (lost_) return DSERR_BUFFERLOST;
      // Play on a running buffer changes just the looping flag; the cursor, the clock origin and
      // the pump carry on.
      if (playing_) {
        looping_ = (flags & DSBPLAY_LOOPING) != 0;
        return DS_OK;
      }
    }
    // lock_ had to be released above, since this joins a thread whose tick takes it.
    pump_.Stop();  // a pump that saw the end has left already
    std::lock_guard<std::mutex> guard(lock_);
    // On failure the buffer is still stopped and cursor_ is unchanged, so Play can be tried again.
    if (!stream_->Prepare()) return DSERR_GENERIC;
    looping_ = (flags & DSBPLAY_LOOPING) != 0;
    playing_ = true;
    // The clock starts only after Prepare has returned, so time spent preparing is not counted as
    // played.
    Restart(cursor_);
    // The tick holds a plain `this` and no reference; the destructor's pump_.Stop() keeps it from
    // outliving the buffer. Once Update has halted playback the tick returns false and the thread
    // ends.
    pump_.Start([this] {
      std::lock_guard<std::mutex> g(lock_);
      Update();
      return playing_;
    });
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (position >= ring_.size) return DSERR_INVALIDPARAM;
    // Sends what was due from the old position before the cursor moves. It may also end playback,
    // so playing_ is tested after it.
    Update();
    // Rounds down to a frame start, so 10 becomes 8 with 4-byte blocks. Emit relies on this to
    // read whole frames.
    position -= position % ring_.format.nBlockAlign;
    if (playing_) {
      Restart(position);
    } else {
      cursor_ = position;
    }
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX) override { return DSERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(lock_);
    Update();  // what was played so far keeps the old volume
    volume_ = volume;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPan(LONG) override { return Unsupported("IDirectSoundBuffer::SetPan", "panning"); }
  HRESULT STDMETHODCALLTYPE SetFrequency(DWORD) override {
    return Unsupported("IDirectSoundBuffer::SetFrequency", "frequency control");
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      Update();
      // Update may already have halted the buffer, and a second Halt would release the stream
      // twice. The current play cursor is kept, so the next Play continues from there.
      if (playing_) Halt(PlayCursor());
    }
    // Outside the locked block, as the pump's last tick may still need lock_.
    pump_.Stop();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID a1, DWORD b1, LPVOID a2, DWORD b2) override {
    std::lock_guard<std::mutex> guard(lock_);
    return ring_.UnlockRegion(a1, b1, a2, b2);
  }
  // Makes a lost buffer usable again but does not resume it: playing_ stays false, the cursor
  // stays where the loss halted it, and the contents become silence for the caller to refill.
  HRESULT STDMETHODCALLTYPE Restore() override {
    std::lock_guard<std::mutex> guard(lock_);
    Update();
    if (!lost_) return DS_OK;
    if (!driver_->Present(Flow::kRender, index_)) return DSERR_BUFFERLOST;
    // A stream that has not failed is kept. A replacement is opened before the old one is dropped,
    // so if opening fails the buffer is still lost but keeps a stream object, and Restore can be
    // called again.
    if (stream_->Failed()) {
      std::unique_ptr<PcmStream> fresh;
      if (OpenStream(driver_.get(), Flow::kRender, index_, ring_.format, &fresh) != DS_OK) return DSERR_BUFFERLOST;
      stream_ = std::move(fresh);
    }
    std::fill(ring_.data.begin(), ring_.data.end(), ring_.format.wBitsPerSample == 8 ? 0x80 : 0);
    lost_ = false;
    return DS_OK;
  }

 private:
  DWORD PlayCursor() const {
    // While playing, the position is derived from the start and the byte count, so cursor_ is out
    // of date until Halt stores it. With start_ 600, emitted_ 700 and a ring of 1000 it is 300.
    return playing_ ? static_cast<DWORD>((start_ + emitted_) % ring_.size) : cursor_;
  }
  // Sets position, count and origin together, because emitted_ has meaning only relative to the
  // other two. Lock held.
  void Restart(DWORD position) {
    start_ = position;
    emitted_ = 0;
    origin_ = Now();
  }
  // Takes the cursor as an argument because PlayCursor gives the running position only while
  // playing_ is set; callers evaluate it before this clears the flag. The pump is left alone,
  // since this can run inside its tick. Lock held.
  void Halt(DWORD cursor) {
    playing_ = false;
    cursor_ = cursor;
    stream_->Unprepare();
  }
  // Hands the device what the play cursor passed since the last update. Lock held.
  void Update() {
    if (!playing_) return;
    // Checked before anything is sent: a vanished device or failed stream marks the buffer lost
    // and stops it at the last position reached. The mark stays until Restore clears it.
    if (!driver_->Present(Flow::kRender, index_) || stream_->Failed()) {
      lost_ = true;
      Halt(PlayCursor());
      return;
    }
    const ULONGLONG now = Now();
    if (now <= origin_) return;
    // The total due since the origin is compared with what was already sent, so irregular calls
    // balance out. If 8820 bytes are due and 7056 were sent, this update sends 1764, whoever calls
    // it.
    const uint64_t due = BytesOf(now - origin_, ring_.format);
    if (due <= emitted_) return;
    uint64_t n = due - emitted_;
    bool end = false;
    if (!looping_) {
      const uint64_t left = ring_.size - start_ - emitted_;
      if (n >= left) {
        n = left;
        end = true;
      }
    }
    Emit((start_ + emitted_) % ring_.size, n);
    emitted_ += n;
    // A buffer that played to its end rests at 0, so the next Play begins at the start. This comes
    // after Emit, as Halt releases the stream.
    if (end) Halt(0);
  }
  // Converts ring bytes to 16-bit samples, applies the volume and passes them on in chunks.
  // `bytes` must be a multiple of the block size: a smaller remainder would give 0 frames and the
  // loop would not end. One second at 44100 Hz takes ten chunks of 4096 frames and one of 3140.
  void Emit(uint64_t offset, uint64_t bytes) {
    const WAVEFORMATEX& f = ring_.format;
    // The volume is in hundredths of a decibel, so -2000 means -20 dB and a factor of 0.1. The
    // minimum is treated as full silence, not as a very small factor.
    const double gain = volume_ <= DSBVOLUME_MIN ? 0.0 : std::pow(10.0, volume_ / 2000.0);
    const size_t bytesPerSample = f.wBitsPerSample / 8;
    while (bytes > 0) {
      const size_t frames = static_cast<size_t>(std::min<uint64_t>(bytes / f.nBlockAlign, kChunkFrames));
      const size_t samples = frames * f.nChannels;
      scratch_.resize(samples);
      for (size_t i = 0; i < samples; ++i) {
        const size_t at = (offset + i * bytesPerSample) % ring_.size;
        int v;
        if (bytesPerSample == 1) {
          // Moves the unsigned midpoint to zero and widens to 16 bits: 0 becomes -32768, 128
          // becomes 0 and 255 becomes 32512.
          v = (static_cast<int>(ring_.data[at]) - 128) * 256;
        } else {
          // Samples are stored low byte first; the cast restores the sign.
          v = static_cast<int16_t>(ring_.data[at] | (ring_.data[(at + 1) % ring_.size] << 8));
        }
        if (volume_ != 0) v = static_cast<int>(v * gain);
        scratch_[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
      }
      stream_->EmitNow(scratch_.data(), frames);
      offset = (offset + frames * f.nBlockAlign) % ring_.size;
      bytes -= frames * f.nBlockAlign;
    }
  }

  // Declared before stream_, so it is destroyed after it and the back end outlives the stream
  // opened from it.
  std::shared_ptr<Driver> driver_;
  const int index_;
  const DWORD flags_;
  std::mutex lock_;
  Ring ring_;
  DWORD lead_ = 0;
  std::unique_ptr<PcmStream> stream_;
  bool playing_ = false;
  bool looping_ = false;
  bool lost_ = false;
  DWORD cursor_ = 0;      // the play cursor while stopped
  DWORD start_ = 0;       // the play cursor when the clock started counting
  uint64_t emitted_ = 0;  // bytes handed on since then
  ULONGLONG origin_ = 0;
  LONG volume_ = 0;
  std::vector<int16_t> scratch_;
  // Declared last and so destroyed first, before the lock and the stream its tick uses.
  Pump pump_;
};

// The recording counterpart: Update takes from the device the bytes the clock says have arrived
// and writes them to the ring. Positions come from total_, which only grows, so a stopped capture
// continues where it left off. Locking and pump rules are the same as for playback.
class CaptureBuffer final : public IDirectSoundCaptureBuffer, public RefCounted {
 public:
  CaptureBuffer(std::shared_ptr<Driver> driver, const WAVEFORMATEX& f, DWORD bytes, std::unique_ptr<PcmStream> stream)
      : driver_(std::move(driver)), stream_(std::move(stream)) {
    ring_.Init(f, bytes);
    lead_ = LeadOf(f, ring_.size);
  }
  ~CaptureBuffer() override {
    // Stopped without lock_ held, since a tick may be waiting for it.
    pump_.Stop();
    std::lock_guard<std::mutex> guard(lock_);
    if (capturing_) stream_->Unprepare();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IDirectSoundCaptureBuffer>(this, riid, IID_IDirectSoundCaptureBuffer, object);
  }
  ZELCC_REFCOUNT

  HRESULT STDMETHODCALLTYPE GetCaps(DSCBCAPS*) override {
    return Unsupported("IDirectSoundCaptureBuffer::GetCaps", "capabilities", E_NOTIMPL);
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD capture, LPDWORD read) override {
    if (!capture && !read) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(lock_);
    Update();
    // Everything before the read cursor has been written to the ring. While capturing, the capture
    // cursor is reported lead_ further on; that stretch does not hold new data yet.
    const DWORD r = static_cast<DWORD>(total_ % ring_.size);
    if (read) *read = r;
    if (capture) *capture = capturing_ ? (r + lead_) % ring_.size : r;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override {
    return CopyFormat(ring_.format, format, size, written);
  }
  HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(lock_);
    Update();
    *status = capturing_ ? DSCBSTATUS_CAPTURING | (looping_ ? DSCBSTATUS_LOOPING : 0) : 0;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Initialize(IDirectSoundCapture*, LPCDSCBUFFERDESC) override {
    return DSERR_ALREADYINITIALIZED;
  }
  HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* a1, LPDWORD b1, LPVOID* a2, LPDWORD b2,
                                 DWORD flags) override {
    std::lock_guard<std::mutex> guard(lock_);
    Update();
    if (flags & DSCBLOCK_ENTIREBUFFER) bytes = ring_.size;
    return ring_.LockRegion(offset, bytes, a1, b1, a2, b2);
  }
  HRESULT STDMETHODCALLTYPE Start(DWORD flags) override {
    if (flags & ~DSCBSTART_LOOPING) return DSERR_INVALIDPARAM;
    {
      std::lock_guard<std::mutex> guard(lock_);
      Update();
      // A running capture only takes over the new looping flag. Without looping, it then ends when
      // the ring next wraps.
      if (capturing_) {
        looping_ = (flags & DSCBSTART_LOOPING) != 0;
        return DS_OK;
      }
    }
    pump_.Stop();
    std::lock_guard<std::mutex> guard(lock_);
    if (!stream_->Prepare()) return DSERR_GENERIC;
    looping_ = (flags & DSCBSTART_LOOPING) != 0;
    capturing_ = true;
    // total_ is not reset, so base_ marks where this run began and total_ - base_ is what the run
    // has captured, the figure Update compares with the clock.
    base_ = total_;
    origin_ = Now();
    pump_.Start([this] {
      std::lock_guard<std::mutex> g(lock_);
      Update();
      return capturing_;
    });
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Collects what arrived up to this call before the stream is released. It may also reach the
      // end of the ring and stop the capture itself, hence the test that follows.
      Update();
      if (capturing_) {
        capturing_ = false;
        stream_->Unprepare();
      }
    }
    pump_.Stop();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID a1, DWORD b1, LPVOID a2, DWORD b2) override {
    std::lock_guard<std::mutex> guard(lock_);
    return ring_.UnlockRegion(a1, b1, a2, b2);
  }

 private:
  // Takes from the device what the capture cursor passed since the last update. Lock held.
  void Update() {
    if (!capturing_) return;
    const ULONGLONG now = Now();
    if (now <= origin_) return;
    const uint64_t due = BytesOf(now - origin_, ring_.format);
    const uint64_t done = total_ - base_;
    if (due <= done) return;
    uint64_t n = due - done;
    bool end = false;
    if (!looping_) {
      // Room up to the end of the ring. With size 1000 and total_ 2300 the write position is 300
      // and 700 bytes are left. Filling them makes total_ a multiple of the size, so a later Start
      // begins at offset 0.
      const uint64_t left = ring_.size - total_ % ring_.size;
      if (n >= left) {
        n = left;
        end = true;
      }
    }
    // Must come before the stream is released below, because the final bytes are still read from
    // it.
    Take(n);
    if (end) {
      capturing_ = false;
      stream_->Unprepare();
    }
  }
  // Reads 16-bit samples in chunks and stores them in the ring's format, advancing total_ chunk by
  // chunk. As with Emit, `bytes` has to be whole blocks or the loop would not end. Lock held.
  void Take(uint64_t bytes) {
    const WAVEFORMATEX& f = ring_.format;
    const size_t bytesPerSample = f.wBitsPerSample / 8;
    while (bytes > 0) {
      const size_t frames = static_cast<size_t>(std::min<uint64_t>(bytes / f.nBlockAlign, kChunkFrames));
      const size_t samples = frames * f.nChannels;
      scratch_.resize(samples);
      stream_->CaptureNow(scratch_.data(), frames);
      uint64_t at = total_ % ring_.size;
      for (size_t i = 0; i < samples; ++i) {
        if (bytesPerSample == 1) {
          // Keeps the high byte and shifts it to unsigned: -32768 becomes 0, 0 becomes 128 and
          // 32767 becomes 255.
          ring_.data[at] = static_cast<BYTE>((scratch_[i] >> 8) + 128);
        } else {
          ring_.data[at] = static_cast<BYTE>(scratch_[i] & 0xFF);
          ring_.data[(at + 1) % ring_.size] = static_cast<BYTE>((scratch_[i] >> 8) & 0xFF);
        }
        at = (at + bytesPerSample) % ring_.size;
      }
      total_ += frames * f.nBlockAlign;
      bytes -= frames * f.nBlockAlign;
    }
  }

  std::shared_ptr<Driver> driver_;
  std::mutex lock_;
  Ring ring_;
  DWORD lead_ = 0;
  std::unique_ptr<PcmStream> stream_;
  bool capturing_ = false;
  bool looping_ = false;
  uint64_t total_ = 0;  // bytes captured since the buffer was made
  uint64_t base_ = 0;   // total_ when the clock started counting
  ULONGLONG origin_ = 0;
  std::vector<int16_t> scratch_;
  Pump pump_;
};

// Bound to one render endpoint when created. Buffers receive a share of the driver and the index
// but no pointer back to this object, so they can outlive it.
class DirectSound final : public IDirectSound, public RefCounted {
 public:
  DirectSound(std::shared_ptr<Driver> driver, int index) : driver_(std::move(driver)), index_(index) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IDirectSound>(this, riid, IID_IDirectSound, object);
  }
  ZELCC_REFCOUNT

  HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer,
                                              LPUNKNOWN outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    // A structure that ends before guid3DAlgorithm is accepted, so callers using the shorter
    // layout work; that member is not read here.
    if (!desc || desc->dwSize < offsetof(DSBUFFERDESC, guid3DAlgorithm)) return DSERR_INVALIDPARAM;
    constexpr DWORD kSupported = DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLVOLUME |
                                 DSBCAPS_STICKYFOCUS | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    // An unknown flag fails the call instead of being ignored, so the caller learns that the
    // feature is absent.
    if (desc->dwFlags & ~kSupported) return Unsupported("IDirectSound::CreateSoundBuffer", "buffer flags");
    if (desc->dwBufferBytes < kMinBufferBytes || desc->dwBufferBytes > kMaxBufferBytes) return DSERR_INVALIDPARAM;
    if (!ValidFormat(desc->lpwfxFormat)) return DSERR_BADFORMAT;
    if (desc->dwBufferBytes < desc->lpwfxFormat->nBlockAlign) return DSERR_INVALIDPARAM;
    std::unique_ptr<PcmStream> stream;
    // The stream is opened before the object is built, so an unusable format or missing device is
    // reported here and a PlaybackBuffer starts out with a stream.
    const HRESULT hr = OpenStream(driver_.get(), Flow::kRender, index_, *desc->lpwfxFormat, &stream);
    if (hr != DS_OK) return hr;
    *buffer = new PlaybackBuffer(driver_, index_, desc->dwFlags, *desc->lpwfxFormat, desc->dwBufferBytes,
                                 std::move(stream));
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCaps(DSCAPS*) override {
    return Unsupported("IDirectSound::GetCaps", "capabilities", E_NOTIMPL);
  }
  HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER, LPDIRECTSOUNDBUFFER*) override {
    return Unsupported("IDirectSound::DuplicateSoundBuffer", "duplicate buffers");
  }
  // Every buffer mixes into its device whatever window has the focus.
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD level) override {
    // The level is only checked for range, not stored, and the window is not used.
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    if (level == DSSCL_WRITEPRIMARY) return Unsupported("IDirectSound::SetCooperativeLevel", "DSSCL_WRITEPRIMARY");
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Compact() override { return DS_OK; }
  HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD) override {
    return Unsupported("IDirectSound::GetSpeakerConfig", "speaker configuration");
  }
  HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD) override {
    return Unsupported("IDirectSound::SetSpeakerConfig", "speaker configuration");
  }
  HRESULT STDMETHODCALLTYPE Initialize(const GUID*) override { return DSERR_ALREADYINITIALIZED; }

 private:
  std::shared_ptr<Driver> driver_;
  const int index_;
};

// Bound to one capture endpoint; like DirectSound, it gives its buffers a share of the driver and
// no pointer to itself.
class DirectSoundCapture final : public IDirectSoundCapture, public RefCounted {
 public:
  DirectSoundCapture(std::shared_ptr<Driver> driver, int index) : driver_(std::move(driver)), index_(index) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IDirectSoundCapture>(this, riid, IID_IDirectSoundCapture, object);
  }
  ZELCC_REFCOUNT

  HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                                LPUNKNOWN outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    if (!desc || desc->dwSize < offsetof(DSCBUFFERDESC, dwFXCount)) return DSERR_INVALIDPARAM;
    // The effect members are read only when dwSize says the caller's structure contains them; in
    // the shorter layout that memory is not part of the structure.
    if ((desc->dwFlags & ~DSCBCAPS_WAVEMAPPED) ||
        (desc->dwSize >= sizeof(DSCBUFFERDESC) && (desc->dwFXCount || desc->lpDSCFXDesc))) {
      return Unsupported("IDirectSoundCapture::CreateCaptureBuffer", "capture effects");
    }
    if (desc->dwBufferBytes < kMinBufferBytes || desc->dwBufferBytes > kMaxBufferBytes) return DSERR_INVALIDPARAM;
    if (!ValidFormat(desc->lpwfxFormat)) return DSERR_BADFORMAT;
    if (desc->dwBufferBytes < desc->lpwfxFormat->nBlockAlign) return DSERR_INVALIDPARAM;
    std::unique_ptr<PcmStream> stream;
    const HRESULT hr = OpenStream(driver_.get(), Flow::kCapture, index_, *desc->lpwfxFormat, &stream);
    if (hr != DS_OK) return hr;
    *buffer = new CaptureBuffer(driver_, *desc->lpwfxFormat, desc->dwBufferBytes, std::move(stream));
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCaps(DSCCAPS*) override {
    return Unsupported("IDirectSoundCapture::GetCaps", "capabilities", E_NOTIMPL);
  }
  HRESULT STDMETHODCALLTYPE Initialize(const GUID*) override { return DSERR_ALREADYINITIALIZED; }

 private:
  std::shared_ptr<Driver> driver_;
  const int index_;
};

// The device property set: only the enumeration of devices.
class PrivatePropertySet final : public IKsPropertySet, public RefCounted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IKsPropertySet>(this, riid, IID_IKsPropertySet, object);
  }
  ZELCC_REFCOUNT

  HRESULT STDMETHODCALLTYPE Get(REFGUID set, ULONG id, LPVOID, ULONG, LPVOID data, ULONG length,
                                PULONG returned) override {
    if (set != DSPROPSETID_DirectSoundDevice || id != DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W) {
      return Unsupported("IKsPropertySet::Get", "a property other than the device enumeration", E_NOTIMPL);
    }
    // `data` is the request and not an output area: it carries the callback and its context, and
    // the results go out through the callback.
    if (!data || length < sizeof(DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA)) return E_INVALIDARG;
    const auto* request = static_cast<const DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA*>(data);
    if (!request->Callback) return E_INVALIDARG;
    auto driver = CurrentDriver();
    std::u16string module = u"zelcc";
    // Playback devices come first, then capture devices, each in index order. Endpoints whose
    // details cannot be read are skipped, so WaveDeviceId can have gaps.
    for (const Flow flow : {Flow::kRender, Flow::kCapture}) {
      for (int i = 0; i < driver->Count(flow); ++i) {
        EndpointInfo info;
        if (!driver->Info(flow, i, &info)) continue;
        DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA d{};
        d.Type = DIRECTSOUNDDEVICE_TYPE_WDM;
        d.DataFlow = flow == Flow::kRender ? DIRECTSOUNDDEVICE_DATAFLOW_RENDER : DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE;
        // The same function ResolveDevice uses, so the GUID reported here can be passed to
        // DirectSoundCreate or DirectSoundCaptureCreate.
        d.DeviceId = DeviceGuid(flow, i, info.id);
        // The description and interface strings point into `info`, which lasts for one pass of the
        // loop. A callback that wants to keep them has to copy them.
        d.Description = info.name.data();
        d.Module = module.data();
        d.Interface = info.id.data();
        d.WaveDeviceId = static_cast<ULONG>(i);
        // A zero return from the callback ends the enumeration early, which still counts as
        // success.
        if (!request->Callback(&d, request->Context)) {
          if (returned) *returned = sizeof *request;
          return S_OK;
        }
      }
    }
    if (returned) *returned = sizeof *request;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Set(REFGUID, ULONG, LPVOID, ULONG, LPVOID, ULONG) override {
    return Unsupported("IKsPropertySet::Set", "device properties", E_NOTIMPL);
  }
  HRESULT STDMETHODCALLTYPE QuerySupport(REFGUID set, ULONG id, PULONG support) override {
    if (!support) return E_POINTER;
    // Accepts exactly the set and id that Get handles. Only reading is reported, as Set refuses
    // everything.
    if (set != DSPROPSETID_DirectSoundDevice || id != DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W) return E_NOTIMPL;
    *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }
};

class PrivateClassFactory final : public IClassFactory, public RefCounted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IClassFactory>(this, riid, IID_IClassFactory, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The creation reference is dropped after QueryInterface. On success the caller's reference
    // keeps the object alive; for an unknown interface the Release destroys it and the error is
    // returned.
    auto* set = new PrivatePropertySet();
    const HRESULT hr = set->QueryInterface(riid, object);
    set->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

HRESULT DirectSoundCreate(const GUID* device, LPDIRECTSOUND* directSound, LPUNKNOWN outer) {
  if (!directSound) return DSERR_INVALIDPARAM;
  *directSound = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  auto driver = CurrentDriver();
  // Must precede the std::move below, which empties `driver`. The device is chosen once here: if
  // the default changes later, this object stays with its index.
  const int index = ResolveDevice(driver.get(), device, Flow::kRender);
  if (index < 0) return DSERR_NODRIVER;
  *directSound = new DirectSound(std::move(driver), index);
  return DS_OK;
}

HRESULT DirectSoundCaptureCreate(const GUID* device, LPDIRECTSOUNDCAPTURE* capture, LPUNKNOWN outer) {
  if (!capture) return DSERR_INVALIDPARAM;
  *capture = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  auto driver = CurrentDriver();
  // Same steps as DirectSoundCreate, but searching the capture endpoints, so a GUID that
  // enumeration gave for a playback device is not found here.
  const int index = ResolveDevice(driver.get(), device, Flow::kCapture);
  if (index < 0) return DSERR_NODRIVER;
  *capture = new DirectSoundCapture(std::move(driver), index);
  return DS_OK;
}

namespace dsound {

// Serves a single class. The factory is handed over like the property set in CreateInstance: query
// first, then drop the creation reference, so a failed query leaves nothing behind.
HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_DirectSoundPrivate) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new PrivateClassFactory();
  const HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

}  // namespace dsound
