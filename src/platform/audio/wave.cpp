// waveOut*/waveIn* over the driver's paced streams. Each open handle owns one stream; its tick
// moves queued header data into the stream (output) or captured frames into queued headers
// (input) and gives finished headers back.
#include <platform/audio.h>
#include <platform/kernel_object.h>
#include <platform/text.h>
#include <platform/sync.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "driver.h"

using platform::audio::CurrentDriver;
using platform::audio::Driver;
using platform::audio::Flow;
using platform::audio::Format;
using platform::audio::PcmStream;

namespace {

// One queued header with its progress. Output uses end and sent; input keeps its progress in the
// header's own dwBytesRecorded.
struct Entry {
  WAVEHDR* header;
  // For two headers of 480 frames the ends are 480 and 960, so at position 500 only the first has
  // been played.
  uint64_t end;   // output: stream position at which the header has been played
  DWORD sent;     // output: bytes handed to the stream
};

// The state behind one open handle; its address is the handle value given to the application. lock
// guards the queue and the counters against the stream's tick. The format, the endpoint and the
// callback data are set in Open, before the handle is published.
struct WaveHandle {
  Flow flow;
  std::shared_ptr<Driver> driver;
  int endpoint = 0;
  WAVEFORMATEX format{};
  std::unique_ptr<PcmStream> stream;
  std::recursive_mutex lock;
  std::deque<Entry> queue;
  // The end position for the next header is derived from this, so it has to restart whenever the
  // stream is flushed.
  uint64_t enqueued = 0;  // output: frames of every header written since the last reset
  bool paused = false;
  bool started = false;  // input
  int queued = 0;        // input: headers added since open (for the failing-queue test option)
  DWORD callbackType = CALLBACK_NULL;
  DWORD_PTR callback = 0;
  DWORD_PTR instance = 0;
  std::vector<int16_t> scratch;
};

// Guards the table only. It is released before a handle's own lock is taken, so the two are not
// nested.
std::mutex g_handlesLock;
// Shared ownership keeps a handle's memory valid for a call or tick still in progress after Close
// has erased the entry.
std::unordered_map<const void*, std::shared_ptr<WaveHandle>> g_handles;

// Finds a handle without dereferencing the caller's pointer, so an arbitrary value or a closed
// handle simply gives null. So does a handle of the other direction, for example an output handle
// passed to a waveIn function.
std::shared_ptr<WaveHandle> Lookup(const void* handle, Flow flow) {
  std::lock_guard<std::mutex> guard(g_handlesLock);
  auto it = g_handles.find(handle);
  if (it == g_handles.end() || it->second->flow != flow) return nullptr;
  return it->second;
}


// Tells the application in the way chosen at open. An event carries no message, so it is signalled
// for open and close as well as for finished headers. Callers invoke this without holding the
// handle's lock, since a callback runs application code that may call back into these functions.
void Notify(WaveHandle& h, UINT message, WAVEHDR* header) {
  switch (h.callbackType) {
    case CALLBACK_EVENT:
      SetEvent(reinterpret_cast<HANDLE>(h.callback));
      break;
    case CALLBACK_FUNCTION:
      reinterpret_cast<LPWAVECALLBACK>(h.callback)(&h, message, h.instance, reinterpret_cast<DWORD_PTR>(header), 0);
      break;
    default:
      break;
  }
}

// Clears the in-queue flag and sets the done flag in one store, so that an application polling the
// flags does not see a state in between. The release order publishes the recorded data first. From
// then on the application may reuse or free the header, so callers must not read it again.
void GiveBack(WAVEHDR* header) {
  std::atomic_ref<DWORD> flags(header->dwFlags);
  flags.store((flags.load() & ~static_cast<DWORD>(WHDR_INQUEUE)) | WHDR_DONE, std::memory_order_release);
}

// Output: hands queued bytes to the stream and collects the headers that have been played.
void PumpOut(WaveHandle& h, std::vector<WAVEHDR*>* done) {
  const WORD align = h.format.nBlockAlign;
  const DWORD volume = h.driver->WaveOutVolume(h.endpoint);
  for (Entry& e : h.queue) {
    // Counts whole frames only; trailing bytes are ignored. With 4 bytes per frame, a buffer of
    // 1001 bytes counts as 250 frames and is complete at 1000 bytes sent.
    const DWORD frames = e.header->dwBufferLength / align;
    if (e.sent >= frames * align) continue;
    const DWORD left = frames - e.sent / align;
    const int16_t* src = reinterpret_cast<const int16_t*>(e.header->lpData + e.sent);
    // Works on a copy, so that the volume does not alter the application's buffer.
    h.scratch.assign(src, src + static_cast<size_t>(left) * h.format.nChannels);
    if (volume != 0xFFFFFFFFu) {
      // The low word is the left gain and the high word the right one. Formats that are not stereo
      // use the low word for every channel.
      const DWORD gains[2] = {volume & 0xFFFF, volume >> 16};
      for (size_t i = 0; i < h.scratch.size(); ++i) {
        const DWORD g = gains[h.format.nChannels == 2 ? (i & 1) : 0];
        // 65535 leaves a sample unchanged; a gain of 32768 turns 10000 into 5000. Even -32768 *
        // 65535 still fits in 32 bits, so the product does not overflow.
        h.scratch[i] = static_cast<int16_t>(static_cast<int32_t>(h.scratch[i]) * static_cast<int32_t>(g) / 65535);
      }
    }
    const size_t taken = h.stream->Write(h.scratch.data(), left);
    e.sent += static_cast<DWORD>(taken * align);
    // Later headers must wait as well, or their data would overtake the rest of this one. The next
    // tick resumes from sent.
    if (taken < left) break;  // the device is full
  }
  const uint64_t played = h.stream->Position();
  // A header is finished only when it was handed over completely and the position has reached its
  // end. Checking only the front returns headers in the order they were written.
  while (!h.queue.empty() && h.queue.front().end <= played &&
         h.queue.front().sent >= h.queue.front().header->dwBufferLength / align * align) {
    done->push_back(h.queue.front().header);
    GiveBack(h.queue.front().header);
    h.queue.pop_front();
  }
}

// Input: fills queued headers with captured frames; frames that find no header are dropped.
void PumpIn(WaveHandle& h, std::vector<WAVEHDR*>* done) {
  const WORD align = h.format.nBlockAlign;
  for (;;) {
    const size_t avail = h.stream->Pending();
    if (avail == 0) return;
    // Reads the frames into scratch just to remove them, so that a header added later starts with
    // fresh audio and not with a backlog.
    if (h.queue.empty()) {
      h.scratch.resize(avail * h.format.nChannels);
      h.stream->Read(h.scratch.data(), avail);
      return;
    }
    WAVEHDR* header = h.queue.front().header;
    std::atomic_ref<DWORD> recorded(header->dwBytesRecorded);
    const DWORD have = recorded.load(std::memory_order_relaxed);
    // Free space in frames. A 1920-byte mono header with 1280 bytes recorded has 960 - 640 = 320
    // left; of 480 pending frames 320 complete it and the other 160 go to the next header.
    const DWORD room = (header->dwBufferLength / align) - have / align;
    const size_t n = h.stream->Read(reinterpret_cast<int16_t*>(header->lpData + have), std::min<size_t>(room, avail));
    // Updated after the samples are in place, so that an application watching the count finds the
    // data behind it.
    recorded.store(have + static_cast<DWORD>(n * align), std::memory_order_release);
    if (n == room) {
      done->push_back(header);
      GiveBack(header);
      h.queue.pop_front();
    }
    // Without this the loop would spin when a read delivers nothing although frames were reported
    // as pending.
    if (n == 0) return;
  }
}

// Pumps under the lock, then notifies without it. The caller's shared pointer keeps the handle
// alive throughout, even if a callback closes it.
void Tick(const std::shared_ptr<WaveHandle>& h) {
  std::vector<WAVEHDR*> done;
  {
    std::lock_guard<std::recursive_mutex> guard(h->lock);
    // Close has already taken the stream away.
    if (!h->stream) return;
    if (h->flow == Flow::kRender) {
      PumpOut(*h, &done);
    } else {
      PumpIn(*h, &done);
    }
  }
  for (WAVEHDR* header : done) Notify(*h, h->flow == Flow::kRender ? WOM_DONE : WIM_DATA, header);
}

// Turns a device id into an endpoint index, with the mapper standing for the default endpoint. An
// id beyond the count gives -1.
int ResolveDevice(Driver& driver, Flow flow, UINT deviceId) {
  if (deviceId == WAVE_MAPPER) return driver.DefaultIndex(flow);
  return deviceId < static_cast<UINT>(driver.Count(flow)) ? static_cast<int>(deviceId) : -1;
}

// Validates the request, opens the stream, connects its callbacks and then publishes the handle.
// Output starts at once and waits for data; input stays stopped until waveInStart.
MMRESULT Open(Flow flow, void** out, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
              DWORD flags) {
  std::shared_ptr<Driver> driver = CurrentDriver();
  if (!format) return MMSYSERR_INVALPARAM;
  const DWORD type = flags & CALLBACK_TYPEMASK;
  if (type != CALLBACK_NULL && type != CALLBACK_EVENT && type != CALLBACK_FUNCTION) {
    platform::LogUnsupported(flow == Flow::kRender ? "waveOutOpen" : "waveInOpen", "a window or thread callback");
    return MMSYSERR_NOTSUPPORTED;
  }
  if (flags & WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE && deviceId != WAVE_MAPPER) return MMSYSERR_INVALPARAM;
  const int index = ResolveDevice(*driver, flow, deviceId);
  // Distinguishes a system without any endpoint in this direction from an id that is merely out of
  // range.
  if (index < 0) return driver->Count(flow) == 0 ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
  if (format->wFormatTag != WAVE_FORMAT_PCM || format->wBitsPerSample != 16 || format->nChannels == 0 ||
      format->nBlockAlign != format->nChannels * 2) {
    return WAVERR_BADFORMAT;
  }
  const Format f{format->nSamplesPerSec, format->nChannels};
  if (!driver->Supports(flow, index, f)) return WAVERR_BADFORMAT;
  // A query ends here, before the handle pointer is checked, so it may pass a null one. Nothing
  // has been opened yet.
  if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
  if (!out) return MMSYSERR_INVALPARAM;
  auto h = std::make_shared<WaveHandle>();
  h->flow = flow;
  h->driver = driver;
  h->endpoint = index;
  h->format = *format;
  // The format is plain PCM, so no extra bytes follow this copy, whatever the application put in
  // cbSize.
  h->format.cbSize = 0;
  h->callbackType = type;
  h->callback = callback;
  h->instance = instance;
  // The last argument is a hundredth of the rate, for example 480 frames at 48000 Hz, or 10 ms.
  h->stream = driver->Open(flow, index, f, f.rate / 100);
  if (!h->stream) return MMSYSERR_ALLOCATED;
  // Connects the playback to its endpoint's tap, the source from which the voice-capture echo
  // canceller takes its reference.
  if (flow == Flow::kRender) h->stream->SetTap(driver->Tap(index));
  // The handle owns the stream and the stream owns the tick. A shared pointer in the tick would
  // close that circle and the handle would never be freed.
  std::weak_ptr<WaveHandle> weak = h;
  h->stream->SetTick([weak] {
    if (auto strong = weak.lock()) Tick(strong);
  });
  if (flow == Flow::kRender && !h->stream->Start()) return MMSYSERR_ERROR;
  {
    std::lock_guard<std::mutex> guard(g_handlesLock);
    g_handles[h.get()] = h;
  }
  *out = h.get();
  // Sent after the handle is in the table and stored in out, so that a callback can already use
  // it.
  Notify(*h, flow == Flow::kRender ? WOM_OPEN : WIM_OPEN, nullptr);
  return MMSYSERR_NOERROR;
}

// Refuses while headers are queued; the application has to reset first or wait. Erasing the table
// entry makes new calls fail before the stream is torn down.
MMRESULT Close(Flow flow, void* handle) {
  auto h = Lookup(handle, flow);
  if (!h) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::recursive_mutex> guard(h->lock);
    if (!h->queue.empty()) return WAVERR_STILLPLAYING;
  }
  {
    std::lock_guard<std::mutex> guard(g_handlesLock);
    g_handles.erase(handle);
  }
  h->stream->Stop();  // outside the handle's lock: the last tick may want it
  {
    std::lock_guard<std::recursive_mutex> guard(h->lock);
    // A tick that still gets the lock after this finds no stream and returns.
    h->stream.reset();
  }
  Notify(*h, flow == Flow::kRender ? WOM_CLOSE : WIM_CLOSE, nullptr);
  return MMSYSERR_NOERROR;
}

// Nothing is pinned or copied; preparing only checks the header and marks it so that Queue accepts
// it. The check for lpData is made here and not repeated there.
MMRESULT Prepare(Flow flow, void* handle, WAVEHDR* header, UINT size) {
  if (!Lookup(handle, flow)) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR) || !header->lpData) return MMSYSERR_INVALPARAM;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(Flow flow, void* handle, WAVEHDR* header, UINT size) {
  if (!Lookup(handle, flow)) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  // Read atomically because a tick may be giving the header back at this moment. Once the in-queue
  // flag is gone, the header is no longer touched by the queue.
  if (std::atomic_ref<DWORD>(header->dwFlags).load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

// Serves both waveOutWrite and waveInAddBuffer. The header stays the application's memory and only
// its address is queued, so it must remain valid until it is given back.
MMRESULT Queue(Flow flow, void* handle, WAVEHDR* header, UINT size) {
  auto h = Lookup(handle, flow);
  if (!h) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  std::vector<WAVEHDR*> done;
  {
    std::lock_guard<std::recursive_mutex> guard(h->lock);
    if (h->stream->Failed()) return MMSYSERR_NODRIVER;
    const int failAfter = h->driver->FailAddBufferAfter();
    // The option names how many additions succeed: with 2, the third and all later ones fail. A
    // negative value turns it off, and because of the evaluation order nothing is counted then.
    if (flow == Flow::kCapture && failAfter >= 0 && h->queued++ >= failAfter) return MMSYSERR_NOMEM;
    // PumpIn uses this count as its write position, so it has to be zero before the header enters
    // the queue.
    std::atomic_ref<DWORD>(header->dwBytesRecorded).store(0, std::memory_order_relaxed);
    std::atomic_ref<DWORD>(header->dwFlags)
        .store((header->dwFlags & ~static_cast<DWORD>(WHDR_DONE)) | WHDR_INQUEUE, std::memory_order_release);
    Entry e{header, 0, 0};
    if (flow == Flow::kRender) {
      // Adds whole frames, rounded as in PumpOut. Otherwise end could lie beyond what is ever
      // played and the header would not come back.
      h->enqueued += header->dwBufferLength / h->format.nBlockAlign;
      e.end = h->enqueued;
    }
    h->queue.push_back(e);
    // Hands the data over right away instead of waiting for the next tick, which shortens the gap
    // when the queue had run empty.
    if (flow == Flow::kRender) PumpOut(*h, &done);
  }
  for (WAVEHDR* d : done) Notify(*h, WOM_DONE, d);
  return MMSYSERR_NOERROR;
}

// Stops the stream, then gives back queued headers: all of them, or (input stop) only one that
// holds data.
MMRESULT Reset(Flow flow, void* handle, bool all) {
  auto h = Lookup(handle, flow);
  if (!h) return MMSYSERR_INVALHANDLE;
  // Done before taking the handle's lock, for the same reason as in Close.
  h->stream->Stop();
  std::vector<WAVEHDR*> done;
  {
    std::lock_guard<std::recursive_mutex> guard(h->lock);
    // Frames captured since the last tick are moved into the headers first, so that stopping does
    // not lose the end of a recording.
    if (flow == Flow::kCapture) PumpIn(*h, &done);
    while (!h->queue.empty()) {
      WAVEHDR* header = h->queue.front().header;
      // On an input stop an empty front header stays queued, together with those behind it, ready
      // for the next start.
      if (!all && std::atomic_ref<DWORD>(header->dwBytesRecorded).load() == 0) break;
      GiveBack(header);
      done.push_back(header);
      h->queue.pop_front();
      if (!all) break;
    }
    if (all) {
      // The flush and the zeroed counter belong together: header ends are compared with the
      // stream's position, so both have to start again from the same point.
      h->stream->Flush();
      h->enqueued = 0;
      h->started = false;
    }
    h->paused = false;
    // An output keeps running so that later writes play at once.
    if (flow == Flow::kRender) h->stream->Start();
  }
  for (WAVEHDR* d : done) Notify(*h, flow == Flow::kRender ? WOM_DONE : WIM_DATA, d);
  return MMSYSERR_NOERROR;
}

// Reports the stream position in the unit asked for. Half a second at 48000 Hz stereo is 24000
// samples, 500 ms or 96000 bytes.
MMRESULT Position(Flow flow, void* handle, LPMMTIME time, UINT size) {
  auto h = Lookup(handle, flow);
  if (!h) return MMSYSERR_INVALHANDLE;
  if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  const int bits = h->driver->PositionBits();
  uint64_t frames = h->stream->Position();
  // Imitates a device whose position counter wraps: with 32 bits, frame 2^32 + 5 reads as 5. A
  // width of 64 skips the mask, as shifting by the full width is undefined.
  if (bits < 64) frames &= (uint64_t{1} << bits) - 1;
  switch (time->wType) {
    case TIME_SAMPLES:
      time->u.sample = static_cast<DWORD>(frames);
      break;
    case TIME_MS:
      time->u.ms = static_cast<DWORD>(frames * 1000 / h->format.nSamplesPerSec);
      break;
    default:
      // Any other unit is answered in bytes, and wType is changed so that the caller can tell.
      time->wType = TIME_BYTES;
      time->u.cb = static_cast<DWORD>(frames * h->format.nBlockAlign);
      break;
  }
  return MMSYSERR_NOERROR;
}

// The device index of a handle, or of a device id passed in its place.
int DeviceOf(Flow flow, const void* handleOrId) {
  // Open handles are tried first; only a value that is not a handle in this direction is taken as
  // a device id.
  if (auto h = Lookup(handleOrId, flow)) return h->endpoint;
  const UINT_PTR id = reinterpret_cast<UINT_PTR>(handleOrId);
  return id < static_cast<UINT_PTR>(CurrentDriver()->Count(flow)) ? static_cast<int>(id) : -1;
}

MMRESULT Message(Flow flow, void* handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  // Handled before the device is resolved, because this message is addressed to the mapper id,
  // which DeviceOf would reject.
  if (message == DRVM_MAPPER_CONSOLEVOICECOM_GET) {
    // The mapper's preferred voice device: the driver's default endpoint.
    if (reinterpret_cast<UINT_PTR>(handle) != WAVE_MAPPER || !param1) return MMSYSERR_INVALPARAM;
    const int preferred = CurrentDriver()->DefaultIndex(flow);
    if (preferred < 0) return MMSYSERR_NODRIVER;
    *reinterpret_cast<DWORD*>(param1) = static_cast<DWORD>(preferred);
    if (param2) *reinterpret_cast<DWORD*>(param2) = 0;
    return MMSYSERR_NOERROR;
  }
  const int device = DeviceOf(flow, handle);
  if (device < 0) return MMSYSERR_INVALHANDLE;
  platform::audio::EndpointInfo info;
  if (!CurrentDriver()->Info(flow, device, &info)) return MMSYSERR_NODRIVER;
  // The size in bytes with the terminating zero: an id of 38 characters needs 39 * 2 = 78. The
  // size queries return the same number that the copy requires.
  const DWORD bytes = static_cast<DWORD>((info.id.size() + 1) * sizeof(WCHAR));
  switch (message) {
    case DRV_QUERYFUNCTIONINSTANCEIDSIZE:
    case DRV_QUERYDEVICEINTERFACESIZE:
      if (!param1) return MMSYSERR_INVALPARAM;
      *reinterpret_cast<DWORD*>(param1) = bytes;
      return MMSYSERR_NOERROR;
    case DRV_QUERYFUNCTIONINSTANCEID:
    case DRV_QUERYDEVICEINTERFACE:
      if (!param1 || param2 < bytes) return MMSYSERR_INVALPARAM;
      std::memcpy(reinterpret_cast<void*>(param1), info.id.c_str(), bytes);
      return MMSYSERR_NOERROR;
    default:
      return MMSYSERR_NOTSUPPORTED;
  }
}

// Cuts the name to MAXPNAMELEN - 1 characters, so that the terminator fits.
void CopyName(WCHAR* dst, const std::u16string& name) {
  const size_t n = std::min<size_t>(name.size(), MAXPNAMELEN - 1);
  std::memcpy(dst, name.data(), n * sizeof(WCHAR));
  dst[n] = 0;
}

// The caps common to both directions; false for an unknown device.
bool Caps(Flow flow, UINT_PTR deviceId, WCHAR* name, DWORD* formats, WORD* channels) {
  auto driver = CurrentDriver();
  const int index = deviceId == WAVE_MAPPER ? driver->DefaultIndex(flow)
                    : deviceId < static_cast<UINT_PTR>(driver->Count(flow)) ? static_cast<int>(deviceId)
                                                                             : -1;
  platform::audio::EndpointInfo info;
  if (index < 0 || !driver->Info(flow, index, &info)) return false;
  CopyName(name, info.name);
  struct {
    DWORD rate;
    DWORD mono, stereo;
  } const kRates[] = {{11025, WAVE_FORMAT_1M16, WAVE_FORMAT_1S16},
                      {22050, WAVE_FORMAT_2M16, WAVE_FORMAT_2S16},
                      {44100, WAVE_FORMAT_4M16, WAVE_FORMAT_4S16},
                      {48000, WAVE_FORMAT_48M16, WAVE_FORMAT_48S16},
                      {96000, WAVE_FORMAT_96M16, WAVE_FORMAT_96S16}};
  *formats = 0;
  *channels = 1;
  for (const auto& r : kRates) {
    if (driver->Supports(flow, index, Format{r.rate, 1})) *formats |= r.mono;
    if (driver->Supports(flow, index, Format{r.rate, 2})) {
      *formats |= r.stereo;
      *channels = 2;
    }
  }
  // Catches an endpoint whose stereo rate is not in the table. One that runs only at 32000 Hz, for
  // example, reports no standard formats but still two channels.
  if (driver->Supports(flow, index, Format{driver->Preferred(flow, index).rate, 2})) *channels = 2;
  return true;
}

MMRESULT ErrorText(MMRESULT error, LPWSTR text, UINT length) {
  if (!text || length == 0) return MMSYSERR_INVALPARAM;
  const char* message;
  switch (error) {
    case MMSYSERR_NOERROR: message = "The specified command was carried out."; break;
    case MMSYSERR_ERROR: message = "Undefined external error."; break;
    case MMSYSERR_BADDEVICEID: message = "A device ID has been used that is out of range for your system."; break;
    case MMSYSERR_ALLOCATED: message = "The specified device is already in use."; break;
    case MMSYSERR_INVALHANDLE: message = "The specified device handle is invalid."; break;
    case MMSYSERR_NODRIVER: message = "There is no driver installed on your system."; break;
    case MMSYSERR_NOMEM: message = "There is not enough memory available for this task."; break;
    case MMSYSERR_NOTSUPPORTED: message = "This function is not supported."; break;
    case MMSYSERR_INVALFLAG: message = "An invalid flag was passed to a system function."; break;
    case MMSYSERR_INVALPARAM: message = "An invalid parameter was passed to a system function."; break;
    case WAVERR_BADFORMAT: message = "The specified format is not supported or cannot be translated."; break;
    case WAVERR_STILLPLAYING: message = "Cannot perform this operation while media data is still playing."; break;
    case WAVERR_UNPREPARED: message = "The wave header was not prepared."; break;
    default: return MMSYSERR_BADERRNUM;
  }
  // The length counts characters and includes the terminator, so a longer text is cut: a length of
  // 5 yields "The " and a zero. The messages are plain ASCII, so widening each character is
  // enough.
  UINT i = 0;
  for (; message[i] && i + 1 < length; ++i) text[i] = static_cast<WCHAR>(message[i]);
  text[i] = 0;
  return MMSYSERR_NOERROR;
}

}  // namespace

UINT waveOutGetNumDevs() {
  return static_cast<UINT>(CurrentDriver()->Count(Flow::kRender));
}

UINT waveInGetNumDevs() {
  return static_cast<UINT>(CurrentDriver()->Count(Flow::kCapture));
}

MMRESULT waveOutGetDevCapsW(UINT_PTR deviceId, LPWAVEOUTCAPSW caps, UINT size) {
  if (!caps || size < sizeof(WAVEOUTCAPSW)) return MMSYSERR_INVALPARAM;
  // An open handle is accepted in place of a device id and is replaced by its endpoint index.
  if (auto h = Lookup(reinterpret_cast<void*>(deviceId), Flow::kRender)) deviceId = static_cast<UINT_PTR>(h->endpoint);
  WAVEOUTCAPSW c{};
  if (!Caps(Flow::kRender, deviceId, c.szPname, &c.dwFormats, &c.wChannels)) return MMSYSERR_BADDEVICEID;
  c.wMid = 1;
  c.wPid = 1;
  c.vDriverVersion = 0x0100;
  c.dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
  *caps = c;
  return MMSYSERR_NOERROR;
}

// Takes everything from the wide version, so the two cannot disagree, and converts only the name.
MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT size) {
  if (!caps || size < sizeof(WAVEOUTCAPSA)) return MMSYSERR_INVALPARAM;
  WAVEOUTCAPSW w;
  const MMRESULT r = waveOutGetDevCapsW(deviceId, &w, sizeof w);
  if (r != MMSYSERR_NOERROR) return r;
  caps->wMid = w.wMid;
  caps->wPid = w.wPid;
  caps->vDriverVersion = w.vDriverVersion;
  // The conversion fails when the name does not fit in the target code page's bytes; the name is
  // then left empty and the other fields are still filled in.
  if (WideCharToMultiByte(CP_ACP, 0, w.szPname, -1, caps->szPname, MAXPNAMELEN, nullptr, nullptr) == 0) {
    caps->szPname[0] = 0;
  }
  caps->szPname[MAXPNAMELEN - 1] = 0;
  caps->dwFormats = w.dwFormats;
  caps->wChannels = w.wChannels;
  caps->wReserved1 = 0;
  caps->dwSupport = w.dwSupport;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInGetDevCapsW(UINT_PTR deviceId, LPWAVEINCAPSW caps, UINT size) {
  if (!caps || size < sizeof(WAVEINCAPSW)) return MMSYSERR_INVALPARAM;
  if (auto h = Lookup(reinterpret_cast<void*>(deviceId), Flow::kCapture)) deviceId = static_cast<UINT_PTR>(h->endpoint);
  WAVEINCAPSW c{};
  if (!Caps(Flow::kCapture, deviceId, c.szPname, &c.dwFormats, &c.wChannels)) return MMSYSERR_BADDEVICEID;
  c.wMid = 1;
  c.wPid = 2;
  c.vDriverVersion = 0x0100;
  *caps = c;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetErrorTextW(MMRESULT error, LPWSTR text, UINT length) {
  return ErrorText(error, text, length);
}

MMRESULT waveInGetErrorTextW(MMRESULT error, LPWSTR text, UINT length) {
  return ErrorText(error, text, length);
}

MMRESULT waveOutOpen(LPHWAVEOUT handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
  return Open(Flow::kRender, reinterpret_cast<void**>(handle), deviceId, format, callback, instance, flags);
}

MMRESULT waveInOpen(LPHWAVEIN handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags) {
  return Open(Flow::kCapture, reinterpret_cast<void**>(handle), deviceId, format, callback, instance, flags);
}

MMRESULT waveOutClose(HWAVEOUT handle) {
  return Close(Flow::kRender, handle);
}

MMRESULT waveInClose(HWAVEIN handle) {
  return Close(Flow::kCapture, handle);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return Prepare(Flow::kRender, handle, header, size);
}

MMRESULT waveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  return Prepare(Flow::kCapture, handle, header, size);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return Unprepare(Flow::kRender, handle, header, size);
}

MMRESULT waveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  return Unprepare(Flow::kCapture, handle, header, size);
}

MMRESULT waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return Queue(Flow::kRender, handle, header, size);
}

MMRESULT waveInAddBuffer(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  return Queue(Flow::kCapture, handle, header, size);
}

MMRESULT waveOutPause(HWAVEOUT handle) {
  auto h = Lookup(handle, Flow::kRender);
  if (!h) return MMSYSERR_INVALHANDLE;
  // Stopped before the lock is taken, as in Close. Queued headers keep their place and their
  // progress, so waveOutRestart continues where the sound broke off.
  h->stream->Stop();
  std::lock_guard<std::recursive_mutex> guard(h->lock);
  h->paused = true;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT handle) {
  auto h = Lookup(handle, Flow::kRender);
  if (!h) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::recursive_mutex> guard(h->lock);
  h->paused = false;
  return h->stream->Start() ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT waveOutReset(HWAVEOUT handle) {
  return Reset(Flow::kRender, handle, true);
}

MMRESULT waveInReset(HWAVEIN handle) {
  return Reset(Flow::kCapture, handle, true);
}

MMRESULT waveInStart(HWAVEIN handle) {
  auto h = Lookup(handle, Flow::kCapture);
  if (!h) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::recursive_mutex> guard(h->lock);
  h->started = true;
  return h->stream->Start() ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

// Gives back at most one partly filled header besides those the final pump completes; waveInReset
// returns all of them.
MMRESULT waveInStop(HWAVEIN handle) {
  return Reset(Flow::kCapture, handle, false);
}

MMRESULT waveOutGetPosition(HWAVEOUT handle, LPMMTIME time, UINT size) {
  return Position(Flow::kRender, handle, time, size);
}

MMRESULT waveInGetPosition(HWAVEIN handle, LPMMTIME time, UINT size) {
  return Position(Flow::kCapture, handle, time, size);
}

MMRESULT waveOutGetVolume(HWAVEOUT handle, LPDWORD volume) {
  if (!volume) return MMSYSERR_INVALPARAM;
  // A null handle means device 0. Otherwise either an open handle or a device id will do.
  const int device = handle ? DeviceOf(Flow::kRender, handle) : 0;
  if (device < 0 || CurrentDriver()->Count(Flow::kRender) == 0) return MMSYSERR_INVALHANDLE;
  *volume = CurrentDriver()->WaveOutVolume(device);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT handle, DWORD volume) {
  const int device = handle ? DeviceOf(Flow::kRender, handle) : 0;
  if (device < 0 || CurrentDriver()->Count(Flow::kRender) == 0) return MMSYSERR_INVALHANDLE;
  // The volume belongs to the endpoint, not to the handle, so it affects every handle open on it.
  // PumpOut reads it on each run; samples already handed to the stream keep their old gain.
  CurrentDriver()->SetWaveOutVolume(device, volume);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetID(HWAVEOUT handle, UINT* deviceId) {
  auto h = Lookup(handle, Flow::kRender);
  if (!h) return MMSYSERR_INVALHANDLE;
  if (!deviceId) return MMSYSERR_INVALPARAM;
  *deviceId = static_cast<UINT>(h->endpoint);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInGetID(HWAVEIN handle, UINT* deviceId) {
  auto h = Lookup(handle, Flow::kCapture);
  if (!h) return MMSYSERR_INVALHANDLE;
  if (!deviceId) return MMSYSERR_INVALPARAM;
  *deviceId = static_cast<UINT>(h->endpoint);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutMessage(HWAVEOUT handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  return Message(Flow::kRender, handle, message, param1, param2);
}

MMRESULT waveInMessage(HWAVEIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  return Message(Flow::kCapture, handle, message, param1, param2);
}

namespace platform::audio {
// For the mixer: the endpoint of an open wave handle, or -1.
int WaveHandleEndpoint(const void* handle, Flow flow) {
  auto h = Lookup(handle, flow);
  return h ? h->endpoint : -1;
}
}  // namespace platform::audio
