// Filter graphs of audio: source, sample grabber and audio renderer filters, the filter graph
// manager that runs them, and the system device enumerator (see platform/dshow.h).
#include <platform/dshow.h>
#include <platform/kernel_object.h>
#include <platform/text.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../audio/driver.h"
#include "../com_object.h"
#include "decoder.h"

using platform::audio::CurrentDriver;
using platform::audio::Driver;
using platform::audio::Flow;
using platform::audio::Format;
using platform::audio::PcmStream;
using platform::media::Decoder;

namespace {

// Our own pins answer this with themselves, so that the graph can connect only pins it knows.
constexpr IID kOwnPin = {0x7A656C63, 0x5049, 0x4E00, {0x7A, 0x65, 0x6C, 0x63, 0x63, 0x50, 0x49, 0x4E}};
// Our filters answer this id with a plain GraphFilter pointer and no added reference. AddFilter
// and RemoveFilter use it to get from an IBaseFilter to the class behind it; a filter of another
// maker does not know the id and is refused.
constexpr IID kOwnFilter = {0x7A656C63, 0x4649, 0x4C00, {0x7A, 0x65, 0x6C, 0x63, 0x63, 0x46, 0x49, 0x4C}};

// Logs the call and gives E_NOTIMPL in one expression, so that a stub can be a single return
// statement.
HRESULT NotImplemented(const char* function, const char* what = "this call") {
  platform::LogUnsupported(function, what);
  return E_NOTIMPL;
}

// UTF-16 to UTF-8 in two passes: the first asks for the size, the second converts. With length -1
// the count includes the terminator, so "abc" gives n = 4 and the string is cut back to 3. Null or
// text that cannot be converted gives an empty string.
std::string Narrow(LPCWSTR text) {
  std::string out;
  if (!text) return out;
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// Copies at most capacity - 1 units and always terminates. `capacity` must be at least 1, because
// 0 would wrap around in the subtraction. A 200-unit name in a 128-unit field keeps its first 127
// units.
void CopyName(WCHAR* dst, size_t capacity, const std::u16string& name) {
  const size_t n = std::min(name.size(), capacity - 1);
  std::memcpy(dst, name.data(), n * sizeof(WCHAR));
  dst[n] = 0;
}

using platform::Answer;
using platform::RefCounted;

// The IDispatch part of the control, event, audio and window interfaces. One set of overrides
// serves all those bases of FilterGraph; callers must use the vtable methods, since nothing can be
// called by name.
#define ZELCC_NO_DISPATCH                                                                          \
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {                               \
    if (count) *count = 0;                                                                         \
    return S_OK;                                                                                   \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {                        \
    return NotImplemented("filter graph IDispatch");                                              \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {       \
    return NotImplemented("filter graph IDispatch");                                              \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, \
                                   UINT*) override {                                               \
    return NotImplemented("filter graph IDispatch");                                              \
  }

// Declared early because pins point to their filter while filters own their pins. Pin methods that
// need the full filter type are defined further down.
class GraphFilter;

// One end of a connection. A pin only records which pin it is linked to: no samples pass through
// it, since the graph's streaming thread moves the data itself. The links serve to find the
// source, grabber and renderer of a chain.
class Pin final : public IPin, public RefCounted {
 public:
  // The name is also the id that QueryId returns and FindPin looks up, so it must be unique within
  // a filter.
  Pin(GraphFilter* owner, PIN_DIRECTION direction, std::u16string name)
      : owner_(owner), direction_(direction), name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == kOwnPin) {
      *object = this;
      return S_OK;  // no reference: only the graph asks, while it holds the pin
    }
    if (riid == IID_IUnknown || riid == IID_IPin) {
      *object = static_cast<IPin*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    // Pins of this class support nothing beyond IUnknown and IPin; the out pointer is null on this
    // path.
    return E_NOINTERFACE;
  }
  ZELCC_REFCOUNT

  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override {
    // Links are made only by FilterGraph::Link, which checks direction, membership and free ends
    // under the graph's lock.
    return NotImplemented("IPin::Connect", "connecting pins other than through the graph");
  }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override {
    return NotImplemented("IPin::ReceiveConnection", "connecting pins other than through the graph");
  }
  // Clears this end only. The other pin keeps its link until it is disconnected too, so a caller
  // that breaks a connection has to do this for both pins.
  HRESULT STDMETHODCALLTYPE Disconnect() override {
    if (!peer_) return S_FALSE;
    peer_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
    if (!pin) return E_POINTER;
    *pin = peer_;
    // The out pointer was already set to null by the assignment above, because peer_ is null here.
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
    if (!direction) return E_POINTER;
    *direction = direction_;
    return S_OK;
  }
  // Returns a copy of the name that the caller frees with CoTaskMemFree. The extra unit in the
  // size is for the terminator that CopyName writes.
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override {
    if (!id) return E_POINTER;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(WCHAR)));
    if (!*id) return E_OUTOFMEMORY;
    CopyName(*id, name_.size() + 1, name_);
    return S_OK;
  }
  // Looks at the major type only; subtype and format block play no part. A null type is answered
  // with S_FALSE rather than an error.
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override {
    return type && type->majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override {
    return NotImplemented("IPin::EnumMediaTypes");
  }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  // The stream notifications are accepted without effect, because end of data and flushing are
  // handled by the graph and its device stream, not passed from pin to pin.
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  GraphFilter* owner() const { return owner_; }
  PIN_DIRECTION direction() const { return direction_; }
  Pin* peer() const { return peer_; }
  // Sets one direction of the link. FilterGraph::Link calls it on both pins, and RemoveFilter
  // clears both, so that neither end points to a filter that has gone.
  void Link(Pin* peer) { peer_ = peer; }
  const std::u16string& name() const { return name_; }

 private:
  GraphFilter* owner_;  // the filter holds the pin and outlives its use
  PIN_DIRECTION direction_;
  std::u16string name_;
  Pin* peer_ = nullptr;  // connections hold no references: filters live in the graph
};

// An enumerator of interfaces; it takes over one reference on each.
template <typename Enum, typename Item, const IID& kIid>
class ItemEnum final : public Enum, public RefCounted {
 public:
  // The caller must have added a reference to each item, or hand over the one it got from `new`;
  // the destructor releases them.
  explicit ItemEnum(std::vector<Item*> items) : items_(std::move(items)) {}
  ~ItemEnum() override {
    for (Item* item : items_) item->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<Enum>(this, riid, kIid, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item** items, ULONG* fetched) override {
    if (!items) return E_POINTER;
    ULONG n = 0;
    // Stops at the requested count or at the end of the list. With three items, next_ at 2 and
    // count 2, one item is returned, n is 1 and the result is S_FALSE. Each returned item carries
    // its own reference for the caller.
    for (; n < count && next_ < items_.size(); ++n, ++next_) {
      items[n] = items_[next_];
      items[n]->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // Clamped to the list size, so a large count leaves next_ at the end and a following Next
    // finds nothing.
    next_ = std::min(items_.size(), next_ + count);
    return next_ < items_.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Enum** clone) override {
    if (!clone) return E_POINTER;
    // The clone's destructor releases every item as well, so it needs a reference of its own on
    // each before it gets the copied list.
    for (Item* item : items_) item->AddRef();
    auto* c = new ItemEnum(items_);
    // A clone continues from the current place, not from the start.
    c->next_ = next_;
    *clone = c;
    return S_OK;
  }

 private:
  std::vector<Item*> items_;
  size_t next_ = 0;
};

using PinEnum = ItemEnum<IEnumPins, IPin, IID_IEnumPins>;
using MonikerEnum = ItemEnum<IEnumMoniker, IMoniker, IID_IEnumMoniker>;

// Tells which concrete class stands behind a GraphFilter pointer. The graph uses static_cast on
// the strength of this value, so each constructor must pass the kind of its own class.
enum class Kind { kSource, kGrabber, kRenderer };

class FilterGraph;

// What the three filters share: pins, a name in a graph, the filter state (kept by the graph).
class GraphFilter : public IBaseFilter, public RefCounted {
 public:
  GraphFilter(Kind kind, CLSID clsid) : kind_(kind), clsid_(clsid) {}
  ~GraphFilter() override {
    // Drops the reference each pin got from AddPin.
    for (Pin* p : pins_) p->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // No reference is added: the graph calls AddRef itself if it keeps the filter. The pointer
    // stored is a GraphFilter, which the caller's cast relies on; a pointer to one of the
    // interface bases could have another address.
    if (riid == kOwnFilter) {
      *object = this;
      return S_OK;
    }
    if (riid == IID_IUnknown || riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
      *object = static_cast<IBaseFilter*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    // Lets the derived class offer its own interface. The out pointer is already null, so a
    // refusal needs no more work.
    return QueryMore(riid, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
  }
  // The graph runs the filters as one.
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    *state = State_Stopped;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
  // SetSyncSource keeps no clock, so there is none to return; the device's own position is what
  // the graph measures time by.
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
    if (!clock) return E_POINTER;
    *clock = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override {
    if (!pins) return E_POINTER;
    // The enumerator takes over one reference on each pin, so these are added before it is made.
    // It works on a copy of the list and does not see pins added later.
    for (Pin* p : pins_) p->AddRef();
    *pins = new PinEnum(std::vector<IPin*>(pins_.begin(), pins_.end()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    // Compares the whole id with the pin names, case included; the out pointer stays null when
    // nothing matches.
    for (Pin* p : pins_) {
      if (p->name() == id) {
        *pin = p;
        p->AddRef();
        return S_OK;
      }
    }
    return VFW_E_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
    if (!info) return E_POINTER;
    CopyName(info->achName, 128, name_);
    // The caller receives a reference on the graph and has to release it. The pointer is null for
    // a filter that is in no graph.
    info->pGraph = graph_;
    if (graph_) graph_->AddRef();
    return S_OK;
  }
  // Called by the graph when it takes the filter in, and with nulls when it lets it go or is
  // destroyed. The second call matters because graph_ is a bare pointer and a filter may outlive
  // its graph.
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    graph_ = graph;  // no reference: the graph holds the filter
    name_ = name ? std::u16string(name) : std::u16string();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  Kind kind() const { return kind_; }
  const std::vector<Pin*>& pins() const { return pins_; }
  IFilterGraph* graph() const { return graph_; }
  // The first pin of the given direction, or null. Grabbers and renderers create their input pin
  // in the constructor, which is why the graph uses that result unchecked; a source has no output
  // pin before a Load that finds audio.
  Pin* PinOf(PIN_DIRECTION direction) const {
    for (Pin* p : pins_) {
      if (p->direction() == direction) return p;
    }
    return nullptr;
  }

 protected:
  // Called by QueryInterface for ids the base does not know. An override that succeeds must add
  // the reference itself.
  virtual HRESULT QueryMore(REFIID, void**) { return E_NOINTERFACE; }
  // The list keeps the reference the new pin starts with; the destructor releases it.
  void AddPin(PIN_DIRECTION direction, const char16_t* name) { pins_.push_back(new Pin(this, direction, name)); }

 private:
  Kind kind_;
  CLSID clsid_;
  std::vector<Pin*> pins_;
  IFilterGraph* graph_ = nullptr;
  std::u16string name_;
};

// A file or stream source with one output pin for its audio.
class SourceFilter final : public GraphFilter, public IFileSourceFilter {
 public:
  SourceFilter() : GraphFilter(Kind::kSource, CLSID_WMAsfReader) {}
  // GraphFilter and IFileSourceFilter each bring their own IUnknown. These overrides make both
  // lead to the one count in RefCounted, and QueryInterface below does the same for interface
  // queries.
  ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
  ULONG STDMETHODCALLTYPE Release() override { return Drop(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return GraphFilter::QueryInterface(riid, object);
  }
  // Opens the file at once and waits for it; with a network location that can take a while.
  HRESULT STDMETHODCALLTYPE Load(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
    if (!file) return E_POINTER;
    // A source holds one file for its whole life. location_ is set only after a successful Open,
    // so a failed Load can be tried again on the same filter.
    if (!location_.empty()) return E_UNEXPECTED;
    auto decoder = std::make_unique<Decoder>();
    if (!decoder->Open(Narrow(file))) return VFW_E_UNKNOWN_FILE_TYPE;
    location_ = file;
    // A file without audio still loads, but gets no pin. So whoever reaches this filter through
    // its output pin can count on a decoder that has a codec.
    if (decoder->HasAudio()) AddPin(PINDIR_OUTPUT, u"Raw Audio 0");
    decoder_ = std::move(decoder);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* type) override {
    if (!file) return E_POINTER;
    *file = nullptr;
    if (type) std::memset(type, 0, sizeof *type);
    // Nothing loaded yet: success with a null name and a cleared type.
    if (location_.empty()) return S_OK;
    *file = static_cast<LPOLESTR>(CoTaskMemAlloc((location_.size() + 1) * sizeof(WCHAR)));
    if (!*file) return E_OUTOFMEMORY;
    CopyName(*file, location_.size() + 1, location_);
    return S_OK;
  }
  // Null before a successful Load. Code that comes here through SourceOf need not check, because
  // the pin it followed was created by Load.
  Decoder* decoder() const { return decoder_.get(); }

 protected:
  HRESULT QueryMore(REFIID riid, void** object) override {
    if (riid == IID_IFileSourceFilter) {
      *object = static_cast<IFileSourceFilter*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 private:
  std::u16string location_;
  std::unique_ptr<Decoder> decoder_;
};

// Hands every buffer that passes to its callback.
class GrabberFilter final : public GraphFilter, public ISampleGrabber {
 public:
  // Both pins exist from the start, so a grabber can be added to a graph and picked up by
  // RenderPin before any source is known.
  GrabberFilter() : GraphFilter(Kind::kGrabber, CLSID_SampleGrabber) {
    AddPin(PINDIR_INPUT, u"Input");
    AddPin(PINDIR_OUTPUT, u"Output");
  }
  ~GrabberFilter() override {
    if (callback_) callback_->Release();
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
  ULONG STDMETHODCALLTYPE Release() override { return Drop(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return GraphFilter::QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE SetOneShot(BOOL oneShot) override {
    if (oneShot) return NotImplemented("ISampleGrabber::SetOneShot", "one-shot mode");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    // GUID_NULL as the subtype means any kind of audio and is accepted. The type is only checked,
    // not stored: the decoder delivers PCM in every case.
    if (type->majortype != MEDIATYPE_Audio ||
        (type->subtype != MEDIASUBTYPE_PCM && type->subtype != GUID_NULL)) {
      return NotImplemented("ISampleGrabber::SetMediaType", "a type other than PCM audio");
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* type) override;
  // No buffer is kept between deliveries, so there is nothing to switch on; GetCurrentBuffer
  // reports that it is not available.
  HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCurrentBuffer(LONG*, LONG*) override {
    return NotImplemented("ISampleGrabber::GetCurrentBuffer");
  }
  HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample**) override {
    return NotImplemented("ISampleGrabber::GetCurrentSample");
  }
  HRESULT STDMETHODCALLTYPE SetCallback(ISampleGrabberCB* callback, LONG which) override {
    // 1 selects BufferCB, the only callback Deliver makes. A null callback clears the current one
    // whatever `which` says.
    if (callback && which != 1) return NotImplemented("ISampleGrabber::SetCallback", "sample callbacks");
    std::lock_guard<std::mutex> guard(lock_);
    // Adds the new reference before dropping the old one, so that setting the same object again
    // cannot destroy it in between.
    if (callback) callback->AddRef();
    if (callback_) callback_->Release();
    callback_ = callback;
    return S_OK;
  }
  // On the streaming thread.
  void Deliver(double time, BYTE* data, LONG length) {
    // Held during the callback, so once SetCallback returns, the previous callback is no longer
    // running. In turn a callback must not call SetCallback on this grabber from BufferCB, because
    // the mutex is not recursive.
    std::lock_guard<std::mutex> guard(lock_);
    if (callback_) callback_->BufferCB(time, data, length);
  }

 protected:
  HRESULT QueryMore(REFIID riid, void** object) override {
    if (riid == IID_ISampleGrabber) {
      *object = static_cast<ISampleGrabber*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 private:
  std::mutex lock_;
  ISampleGrabberCB* callback_ = nullptr;
};

// Plays on one Wave output device.
class RendererFilter final : public GraphFilter {
 public:
  // `device` is the driver's index of an output device. The filter only remembers it; the graph
  // opens the device when it first runs or pauses.
  explicit RendererFilter(int device) : GraphFilter(Kind::kRenderer, CLSID_AudioRendererCategory), device_(device) {
    AddPin(PINDIR_INPUT, u"Audio Input pin (rendered)");
  }
  int device() const { return device_; }

 private:
  int device_;
};

// The source filter upstream of a pin, through a grabber.
SourceFilter* SourceOf(Pin* pin) {
  // From a renderer's input pin the first hop crosses to the grabber's output and moves on to its
  // input, the second crosses to the source. Starting at an input pin, four hops allow up to three
  // grabbers in a row. The limit also ends the walk if grabbers are connected in a ring.
  for (int hops = 0; pin && hops < 4; ++hops) {
    // An input pin leads to its peer; an output pin already belongs to the upstream filter, so it
    // is used as it is.
    Pin* up = pin->direction() == PINDIR_INPUT ? pin->peer() : pin;
    if (!up) return nullptr;
    if (up->owner()->kind() == Kind::kSource) return static_cast<SourceFilter*>(up->owner());
    pin = up->owner()->PinOf(PINDIR_INPUT);
  }
  return nullptr;
}

// Describes the decoder's output as 16-bit PCM. The format block is allocated with CoTaskMemAlloc
// and belongs to the caller, who frees it along with the type.
void FillWaveType(const SourceFilter* source, AM_MEDIA_TYPE* type) {
  std::memset(type, 0, sizeof *type);
  type->majortype = MEDIATYPE_Audio;
  type->subtype = MEDIASUBTYPE_PCM;
  type->bFixedSizeSamples = TRUE;
  type->formattype = FORMAT_WaveFormatEx;
  auto* f = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
  if (!f) return;
  const Decoder* d = source->decoder();
  f->wFormatTag = WAVE_FORMAT_PCM;
  f->nChannels = d->Channels();
  f->nSamplesPerSec = d->Rate();
  f->wBitsPerSample = 16;
  // Bytes per frame: two per sample and channel. Stereo at 44100 Hz gives 4, and 176400 bytes per
  // second on the next line.
  f->nBlockAlign = static_cast<WORD>(d->Channels() * 2);
  f->nAvgBytesPerSec = d->Rate() * f->nBlockAlign;
  f->cbSize = 0;
  type->lSampleSize = f->nBlockAlign;
  type->cbFormat = sizeof(WAVEFORMATEX);
  type->pbFormat = reinterpret_cast<BYTE*>(f);
}

HRESULT Pin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  std::memset(type, 0, sizeof *type);
  SourceFilter* source = SourceOf(this);
  // The peer has to be checked separately, because SourceOf finds the source of an unconnected
  // source pin too. The type has been cleared by then, so on failure the caller sees no format
  // block.
  if (!peer_ || !source) return VFW_E_NOT_CONNECTED;
  FillWaveType(source, type);
  return S_OK;
}

HRESULT Pin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = owner_;
  // The reference is for the caller, who must release pFilter.
  owner_->AddRef();
  info->dir = direction_;
  CopyName(info->achName, 128, name_);
  return S_OK;
}

HRESULT GrabberFilter::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // A grabber does not change the format, so the type at its input is the type of the whole
  // connection.
  return PinOf(PINDIR_INPUT)->ConnectionMediaType(type);
}

// Two locks guard the graph. controlLock_ covers the play state and the calls that start or stop
// the streaming thread, lock_ covers filters, links and events. Where both are needed,
// controlLock_ comes first. The streaming thread takes lock_ to report the end, so nobody may wait
// for that thread while holding lock_.
class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaSeeking,
                          public IBasicAudio,
                          public IVideoWindow,
                          public RefCounted {
 public:
  ~FilterGraph() override {
    // The thread uses the stream, the source and the grabber, so it has to end before any of them
    // is released.
    StopStreaming();
    stream_.reset();
    if (source_) source_->Release();
    if (grabber_) grabber_->Release();
    for (GraphFilter* f : filters_) {
      // Filters that someone else still holds live on, so their bare pointer to this graph is
      // cleared first.
      f->JoinFilterGraph(nullptr, nullptr);
      f->Release();
    }
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown always yields the same base pointer, as COM requires for comparing object identity.
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder || riid == IID_IFilterGraph) {
      *object = static_cast<IGraphBuilder*>(this);
    } else if (riid == IID_IMediaControl) {
      *object = static_cast<IMediaControl*>(this);
    } else if (riid == IID_IMediaEventEx || riid == IID_IMediaEvent) {
      *object = static_cast<IMediaEventEx*>(this);
    } else if (riid == IID_IMediaSeeking) {
      *object = static_cast<IMediaSeeking*>(this);
    } else if (riid == IID_IBasicAudio) {
      *object = static_cast<IBasicAudio*>(this);
    } else if (riid == IID_IVideoWindow) {
      *object = static_cast<IVideoWindow*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ZELCC_REFCOUNT
  ZELCC_NO_DISPATCH

  // IFilterGraph / IGraphBuilder.
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    if (!filter) return E_POINTER;
    GraphFilter* own = nullptr;
    if (FAILED(filter->QueryInterface(kOwnFilter, reinterpret_cast<void**>(&own))) || !own) {
      return NotImplemented("IFilterGraph::AddFilter", "filters of other makers");
    }
    std::lock_guard<std::mutex> guard(lock_);
    // A second entry for the same filter would be joined and released twice.
    if (std::find(filters_.begin(), filters_.end(), own) != filters_.end()) return E_INVALIDARG;
    // The id query gave no reference, so the graph adds the one its list holds.
    own->AddRef();
    own->JoinFilterGraph(static_cast<IGraphBuilder*>(this), name);
    filters_.push_back(own);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override {
    GraphFilter* own = nullptr;
    if (!filter || FAILED(filter->QueryInterface(kOwnFilter, reinterpret_cast<void**>(&own)))) return E_INVALIDARG;
    // controlLock_ before lock_, the same order as in Run, which takes lock_ inside PrepareChain.
    std::lock_guard<std::mutex> control(controlLock_);
    if (state_ != State_Stopped || stream_) return VFW_E_WRONG_STATE;  // the chain has run: it stays
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find(filters_.begin(), filters_.end(), own);
    if (it == filters_.end()) return VFW_E_NOT_IN_GRAPH;
    // Pins hold no references to each other, so both ends are cleared before the filter can go
    // away.
    for (Pin* p : own->pins()) {
      if (p->peer()) p->peer()->Link(nullptr);
      p->Link(nullptr);
    }
    filters_.erase(it);
    // Before Release, which may destroy the filter.
    own->JoinFilterGraph(nullptr, nullptr);
    own->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return NotImplemented("IFilterGraph::EnumFilters"); }
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override {
    return NotImplemented("IFilterGraph::FindFilterByName");
  }
  // The media type is ignored: there is no negotiation, since a chain carries what the decoder
  // produces.
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE*) override {
    std::lock_guard<std::mutex> guard(lock_);
    return Link(out, in);
  }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return NotImplemented("IFilterGraph::Reconnect"); }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override { return pin ? pin->Disconnect() : E_POINTER; }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) override { return ConnectDirect(out, in, nullptr); }
  HRESULT STDMETHODCALLTYPE Render(IPin* out) override {
    std::lock_guard<std::mutex> guard(lock_);
    return RenderPin(out);
  }
  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR) override { return RenderNewSource(file); }
  // Shared by both RenderFile overloads. Load runs before any lock is taken, so a slow network
  // open does not hold up the other calls on the graph.
  HRESULT RenderNewSource(LPCWSTR file) {
    if (!file) return E_POINTER;
    auto* source = new SourceFilter();
    const HRESULT loaded = source->Load(file, nullptr);
    if (FAILED(loaded)) {
      source->Release();
      return loaded;
    }
    // AddFilter takes lock_ itself, so it must be called before the guard below; the mutex cannot
    // be locked twice by one thread.
    HRESULT hr = AddFilter(source, file);
    // From here on the graph's list keeps the source alive.
    source->Release();
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(lock_);
    Pin* out = source->PinOf(PINDIR_OUTPUT);
    // No output pin means the file has no audio. The source stays in the graph even so.
    return out ? RenderPin(out) : VFW_E_CANNOT_RENDER;
  }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override {
    return NotImplemented("IGraphBuilder::AddSourceFilter");
  }
  HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Abort() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override { return S_OK; }

  // IMediaControl.
  HRESULT STDMETHODCALLTYPE Run() override {
    std::lock_guard<std::mutex> control(controlLock_);
    if (state_ == State_Running) return S_OK;
    if (!PrepareChain()) return VFW_E_NOT_CONNECTED;
    // The state changes only once the device has started, so a failed start leaves the graph as it
    // was.
    if (!stream_->Start()) return E_FAIL;
    state_ = State_Running;
    StartStreaming();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    std::lock_guard<std::mutex> control(controlLock_);
    if (state_ == State_Paused) return S_OK;
    // Pausing a stopped graph opens the device too, so a missing chain or an unusable format shows
    // up here already.
    if (!PrepareChain()) return VFW_E_NOT_CONNECTED;
    // The thread writes to the stream, so it is ended before the device is halted. Unlike Stop,
    // this neither flushes nor asks for a seek.
    StopStreaming();
    stream_->Stop();
    state_ = State_Paused;
    return S_OK;
  }
  // Keeps the place instead of going back to the start: a later Run continues at the position the
  // device had reached.
  HRESULT STDMETHODCALLTYPE Stop() override {
    std::lock_guard<std::mutex> control(controlLock_);
    StopStreaming();
    if (stream_) {
      stream_->Stop();
      // Read before Flush, while the stream's count still belongs to the old queuedFrom_.
      // Afterwards queuedFrom_ takes this value, so that PlayedPosition counts on from the same
      // place.
      position_ = PlayedPosition();
      stream_->Flush();
      queuedFrom_ = position_;
      // The decoder is ahead of what was heard by the samples the flush threw away, so it has to
      // go back to position_.
      needSeek_ = true;
    }
    state_ = State_Stopped;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(LONG, OAFilterState* state) override {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RenderFile(BSTR file) override { return RenderNewSource(file); }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR, IDispatch**) override {
    return NotImplemented("IMediaControl::AddSourceFilter");
  }
  HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch**) override {
    return NotImplemented("IMediaControl::get_FilterCollection");
  }
  HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch**) override {
    return NotImplemented("IMediaControl::get_RegFilterCollection");
  }
  HRESULT STDMETHODCALLTYPE StopWhenReady() override { return Stop(); }

  // IMediaEventEx.
  HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT*) override { return NotImplemented("IMediaEvent::GetEventHandle"); }
  HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG) override {
    if (!code || !param1 || !param2) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    // The time-out argument is not used: an empty queue is answered at once, so callers poll.
    // EC_COMPLETE is the only event ever queued, and it reports S_OK as its first parameter.
    if (events_.empty()) return E_ABORT;
    *code = events_.front();
    *param1 = S_OK;
    *param2 = 0;
    events_.pop_front();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG, LONG*) override {
    return NotImplemented("IMediaEvent::WaitForCompletion");
  }
  HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND window, LONG, LONG_PTR) override {
    // Null, which switches notification off, is fine because none is ever sent; a real window is
    // refused so that the caller does not wait for messages.
    return window ? NotImplemented("IMediaEventEx::SetNotifyWindow") : S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* flags) override {
    if (!flags) return E_POINTER;
    *flags = 0;
    return S_OK;
  }

  // IMediaSeeking: media time only.
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override {
    if (!capabilities) return E_POINTER;
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  // Reduces the caller's flags to the supported ones. All supported gives S_OK, some S_FALSE, none
  // E_FAIL. Asking for absolute and forward seeking leaves only the absolute flag and returns
  // S_FALSE.
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) override {
    if (!capabilities) return E_POINTER;
    DWORD own = 0;
    GetCapabilities(&own);
    const DWORD asked = *capabilities;
    *capabilities &= own;
    return *capabilities == asked ? S_OK : (*capabilities ? S_FALSE : E_FAIL);
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override {
    return format && *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) override { return GetTimeFormat(format); }
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) override { return IsFormatSupported(format); }
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override {
    if (!format) return E_POINTER;
    if (*format != TIME_FORMAT_MEDIA_TIME) return NotImplemented("IMediaSeeking::SetTimeFormat", "other time formats");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override {
    if (!duration) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    SourceFilter* source = ConnectedSource();
    // Without a connected chain there is no duration to give. A chain whose length is unknown,
    // such as a live stream, succeeds with 0.
    if (!source) return E_NOTIMPL;
    *duration = source->decoder()->Duration();
    return S_OK;
  }
  // A stop position cannot be set, so the end of the media always serves as one.
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override { return GetDuration(stop); }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override {
    if (!current) return E_POINTER;
    // Keeps the stream and its source from changing while the position is computed. Stopped
    // graphs, and those never run, answer with the stored start position.
    std::lock_guard<std::mutex> control(controlLock_);
    *current = stream_ && state_ != State_Stopped ? PlayedPosition() : position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override {
    return NotImplemented("IMediaSeeking::ConvertTimeFormat");
  }
  // Only the start can be moved, and only to an absolute time. The seek itself happens on the
  // streaming thread, so this call does not wait for it; before the first Run the position is just
  // remembered.
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD stopFlags) override {
    // The mask removes modifier flags, so only the kind of positioning is compared.
    const DWORD how = currentFlags & AM_SEEKING_PositioningBitsMask;
    if ((stopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) {
      return NotImplemented("IMediaSeeking::SetPositions", "stop positions");
    }
    if (how == AM_SEEKING_NoPositioning) return S_OK;
    if (how != AM_SEEKING_AbsolutePositioning) {
      return NotImplemented("IMediaSeeking::SetPositions", "relative positions");
    }
    if (!current) return E_POINTER;
    std::lock_guard<std::mutex> control(controlLock_);
    const bool running = state_ == State_Running;
    // position_, queuedFrom_ and needSeek_ are plain fields that the thread or PlayedPosition rely
    // on, so the thread has to be gone before they change.
    StopStreaming();
    // Times before the start count as 0; there is no check against the duration.
    position_ = std::max<LONGLONG>(0, *current);
    queuedFrom_ = position_;
    needSeek_ = true;
    if (stream_) {
      const bool wasStarted = stream_->Running();
      stream_->Stop();
      // Drops the sound queued from the old position; otherwise it would still be heard, and the
      // device position would not match queuedFrom_.
      stream_->Flush();
      if (wasStarted && running) stream_->Start();
    }
    // Also starts playing again when the data had already ended, because the state stays running
    // after EC_COMPLETE.
    if (running) StartStreaming();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override {
    if (current) GetCurrentPosition(current);
    if (stop) GetDuration(stop);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    if (earliest) *earliest = 0;
    return latest ? GetDuration(latest) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRate(double rate) override {
    return rate == 1.0 ? S_OK : NotImplemented("IMediaSeeking::SetRate", "rates other than 1");
  }
  HRESULT STDMETHODCALLTYPE GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
  }

  // IBasicAudio: hundredths of a decibel, -10000 (silence) to 0.
  HRESULT STDMETHODCALLTYPE put_Volume(LONG volume) override {
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    // Atomic, since the streaming thread reads it for each block. Samples already queued keep the
    // old volume, so a change is heard after the queue has played out.
    volume_ = volume;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Volume(LONG* volume) override {
    if (!volume) return E_POINTER;
    *volume = volume_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Balance(LONG) override { return NotImplemented("IBasicAudio::put_Balance"); }
  HRESULT STDMETHODCALLTYPE get_Balance(LONG* balance) override {
    if (!balance) return E_POINTER;
    *balance = 0;
    return S_OK;
  }

  // IVideoWindow: no video renderer in an audio graph.
#define ZELCC_NO_VIDEO(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOINTERFACE; }
  // Each line defines one method that only refuses. The parameter types come through the variable
  // arguments, because some methods take several.
  ZELCC_NO_VIDEO(put_Caption, BSTR)
  ZELCC_NO_VIDEO(get_Caption, BSTR*)
  ZELCC_NO_VIDEO(put_WindowStyle, LONG)
  ZELCC_NO_VIDEO(get_WindowStyle, LONG*)
  ZELCC_NO_VIDEO(put_WindowStyleEx, LONG)
  ZELCC_NO_VIDEO(get_WindowStyleEx, LONG*)
  ZELCC_NO_VIDEO(put_AutoShow, LONG)
  ZELCC_NO_VIDEO(get_AutoShow, LONG*)
  ZELCC_NO_VIDEO(put_WindowState, LONG)
  ZELCC_NO_VIDEO(get_WindowState, LONG*)
  ZELCC_NO_VIDEO(put_BackgroundPalette, LONG)
  ZELCC_NO_VIDEO(get_BackgroundPalette, LONG*)
  ZELCC_NO_VIDEO(put_Visible, LONG)
  ZELCC_NO_VIDEO(get_Visible, LONG*)
  ZELCC_NO_VIDEO(put_Left, LONG)
  ZELCC_NO_VIDEO(get_Left, LONG*)
  ZELCC_NO_VIDEO(put_Width, LONG)
  ZELCC_NO_VIDEO(get_Width, LONG*)
  ZELCC_NO_VIDEO(put_Top, LONG)
  ZELCC_NO_VIDEO(get_Top, LONG*)
  ZELCC_NO_VIDEO(put_Height, LONG)
  ZELCC_NO_VIDEO(get_Height, LONG*)
  ZELCC_NO_VIDEO(put_Owner, OAHWND)
  ZELCC_NO_VIDEO(get_Owner, OAHWND*)
  ZELCC_NO_VIDEO(put_MessageDrain, OAHWND)
  ZELCC_NO_VIDEO(get_MessageDrain, OAHWND*)
  ZELCC_NO_VIDEO(get_BorderColor, LONG*)
  ZELCC_NO_VIDEO(put_BorderColor, LONG)
  ZELCC_NO_VIDEO(get_FullScreenMode, LONG*)
  ZELCC_NO_VIDEO(put_FullScreenMode, LONG)
  ZELCC_NO_VIDEO(SetWindowForeground, LONG)
  ZELCC_NO_VIDEO(NotifyOwnerMessage, OAHWND, LONG, LONG_PTR, LONG_PTR)
  ZELCC_NO_VIDEO(SetWindowPosition, LONG, LONG, LONG, LONG)
  ZELCC_NO_VIDEO(GetWindowPosition, LONG*, LONG*, LONG*, LONG*)
  ZELCC_NO_VIDEO(GetMinIdealImageSize, LONG*, LONG*)
  ZELCC_NO_VIDEO(GetMaxIdealImageSize, LONG*, LONG*)
  ZELCC_NO_VIDEO(GetRestorePosition, LONG*, LONG*, LONG*, LONG*)
  ZELCC_NO_VIDEO(HideCursor, LONG)
  ZELCC_NO_VIDEO(IsCursorHidden, LONG*)
#undef ZELCC_NO_VIDEO

 private:
  // Connects two pins of filters in this graph. Lock held.
  HRESULT Link(IPin* outPin, IPin* inPin) {
    Pin* out = nullptr;
    Pin* in = nullptr;
    if (!outPin || !inPin) return E_POINTER;
    // Pins of other makers do not know the id and fail here, before anything is cast or changed.
    if (FAILED(outPin->QueryInterface(kOwnPin, reinterpret_cast<void**>(&out))) ||
        FAILED(inPin->QueryInterface(kOwnPin, reinterpret_cast<void**>(&in)))) {
      return NotImplemented("IFilterGraph::ConnectDirect", "pins of other makers");
    }
    if (out->direction() != PINDIR_OUTPUT || in->direction() != PINDIR_INPUT) return E_INVALIDARG;
    if (!InGraph(out->owner()) || !InGraph(in->owner())) return VFW_E_NOT_IN_GRAPH;
    // Both ends must be free; an existing link is never replaced silently.
    if (out->peer() || in->peer()) return VFW_E_ALREADY_CONNECTED;
    out->Link(in);
    in->Link(out);
    return S_OK;
  }
  bool InGraph(GraphFilter* f) const { return std::find(filters_.begin(), filters_.end(), f) != filters_.end(); }
  // Connects an output pin through a free grabber of the graph to a free renderer of the graph, or
  // to a new renderer of the default device. Lock held.
  HRESULT RenderPin(IPin* outPin) {
    Pin* out = nullptr;
    if (!outPin || FAILED(outPin->QueryInterface(kOwnPin, reinterpret_cast<void**>(&out)))) return E_POINTER;
    if (out->direction() != PINDIR_OUTPUT || !InGraph(out->owner())) return E_INVALIDARG;
    if (out->peer()) return VFW_E_ALREADY_CONNECTED;
    GraphFilter* grabber = nullptr;
    GraphFilter* renderer = nullptr;
    // The first free filter of each kind in the order they were added wins. A renderer the
    // application put in therefore decides the device, and the default is used only without one.
    for (GraphFilter* f : filters_) {
      if (!grabber && f->kind() == Kind::kGrabber && !f->PinOf(PINDIR_INPUT)->peer()) grabber = f;
      if (!renderer && f->kind() == Kind::kRenderer && !f->PinOf(PINDIR_INPUT)->peer()) renderer = f;
    }
    if (!renderer) {
      const int device = CurrentDriver()->DefaultIndex(Flow::kRender);
      // A negative index means there is no output device.
      if (device < 0) return VFW_E_CANNOT_RENDER;
      auto* r = new RendererFilter(device);
      r->JoinFilterGraph(static_cast<IGraphBuilder*>(this), u"Default DirectSound Device");
      // The list takes over the reference the new renderer starts with, so there is no AddRef here
      // as there is in AddFilter.
      filters_.push_back(r);
      renderer = r;
    }
    if (grabber) {
      HRESULT hr = Link(out, grabber->PinOf(PINDIR_INPUT));
      // The second link is made only if the first succeeded. The result is source to grabber to
      // renderer.
      if (SUCCEEDED(hr)) hr = Link(grabber->PinOf(PINDIR_OUTPUT), renderer->PinOf(PINDIR_INPUT));
      return hr;
    }
    return Link(out, renderer->PinOf(PINDIR_INPUT));
  }
  // The source and renderer of the connected chain. Lock held.
  SourceFilter* ConnectedSource() const {
    for (GraphFilter* f : filters_) {
      // Connected renderers that lead to no source are passed over, so an unfinished chain does
      // not hide a complete one.
      if (f->kind() == Kind::kRenderer && f->PinOf(PINDIR_INPUT)->peer()) {
        if (SourceFilter* s = SourceOf(f->PinOf(PINDIR_INPUT))) return s;
      }
    }
    return nullptr;
  }
  // Finds the chain and opens the renderer's device once. Control lock held.
  bool PrepareChain() {
    std::lock_guard<std::mutex> guard(lock_);
    // Once the device is open, chain and format are settled for the life of the graph; filters
    // connected later are not looked at.
    if (stream_) return true;
    for (GraphFilter* f : filters_) {
      if (f->kind() != Kind::kRenderer || !f->PinOf(PINDIR_INPUT)->peer()) continue;
      SourceFilter* source = SourceOf(f->PinOf(PINDIR_INPUT));
      if (!source) continue;
      Pin* up = f->PinOf(PINDIR_INPUT)->peer();
      // Only the filter directly before the renderer counts as the grabber. With two grabbers in a
      // row, the one nearer the renderer gets the samples.
      grabber_ = up->owner()->kind() == Kind::kGrabber ? static_cast<GrabberFilter*>(up->owner()) : nullptr;
      if (grabber_) grabber_->AddRef();
      source_ = source;
      // The streaming thread uses source_ and grabber_ without lock_, so the graph holds its own
      // references until it is destroyed.
      source_->AddRef();
      const Decoder* d = source->decoder();
      auto driver = CurrentDriver();
      const int device = static_cast<RendererFilter*>(f)->device();
      // The device runs at the decoder's rate and channel count, so no conversion follows. The
      // last argument is a hundredth of the rate, for example 441 at 44100 Hz.
      stream_ = driver->Open(Flow::kRender, device, Format{d->Rate(), d->Channels()}, d->Rate() / 100);
      if (!stream_) {
        platform::LogUnsupported("audio renderer", "a format the device does not run");
        return false;
      }
      stream_->SetTap(driver->Tap(device));
      return true;
    }
    return false;
  }
  // 100 ns units of what the device played. Control lock held.
  LONGLONG PlayedPosition() {
    const DWORD rate = source_->decoder()->Rate();
    // Frames played become 100 ns units and are added to where the queue began. At 44100 Hz, 66150
    // frames are 15000000 units (1.5 s); with queuedFrom_ at 20000000 the result is 35000000, or
    // 3.5 s. Multiplying before dividing keeps the fraction of a second.
    return queuedFrom_ + static_cast<LONGLONG>(stream_->Position() * 10000000ull / rate);
  }
  // thread_ must not be joinable here, because assigning to a running or unjoined std::thread ends
  // the program. Every way out of the running state goes through StopStreaming first.
  void StartStreaming() {
    stopping_ = false;
    thread_ = std::thread([this] { Stream(); });
  }
  // Returns only when the thread has ended, and does no harm if there is none. lock_ must not be
  // held, since the thread may be waiting for it to queue its event.
  void StopStreaming() {
    // Set before Abort: a Read that gives up returns false, and the thread must then find the flag
    // set, or it would take the failure for the end of the data.
    stopping_ = true;
    if (source_) source_->decoder()->Abort();
    if (thread_.joinable()) thread_.join();
    stopping_ = false;
  }
  // The streaming thread: decode, grab, queue on the device, at most 300 ms ahead.
  void Stream() {
    Decoder* decoder = source_->decoder();
    // The last StopStreaming left the decoder aborted; without this the first Read would give up
    // at once.
    decoder->Unabort();
    // These fields need no lock: control calls write them only while no thread runs, and starting
    // and joining the thread puts the accesses in order.
    if (needSeek_) {
      decoder->Seek(position_);
      needSeek_ = false;
    }
    const DWORD rate = decoder->Rate();
    const size_t channels = decoder->Channels();
    std::vector<int16_t> pcm;
    int64_t time = 0;
    while (!stopping_.load()) {
      // Pending is compared in frames: at 44100 Hz the limit is 13230. The test comes before a
      // whole block is decoded, so the queue can exceed the limit by that block. A short queue
      // keeps volume changes and grabbed samples close to what is heard.
      if (stream_->Pending() > rate * 3 / 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      // Read appends, so the samples of the last round have to go first; the capacity is kept.
      pcm.clear();
      if (!decoder->Read(&pcm, &time)) break;
      if (grabber_) {
        // BufferCB takes seconds, so 15000000 units become 1.5. The grabber sees the block before
        // the volume is applied and ahead of the moment it is heard. It gets the very buffer that
        // is played afterwards, valid only during the call.
        grabber_->Deliver(static_cast<double>(time) / 1e7, reinterpret_cast<BYTE*>(pcm.data()),
                          static_cast<LONG>(pcm.size() * sizeof(int16_t)));
      }
      const LONG volume = volume_.load();
      // Full volume leaves the samples untouched.
      if (volume != 0) {
        // 2000 hundredths of a decibel are a factor of ten in amplitude. A volume of -600 gives
        // 10^-0.3, about 0.501, and turns a sample of 10000 into 5011. The lowest setting is made
        // true silence instead of a factor of 0.00001.
        const double gain = volume <= -10000 ? 0.0 : std::pow(10.0, volume / 2000.0);
        // The gain is never above 1, so the result always fits; the cast cuts off the fraction
        // towards zero.
        for (int16_t& s : pcm) s = static_cast<int16_t>(s * gain);
      }
      size_t done = 0;
      // One frame is a sample for each channel: 2304 stereo samples are 1152 frames.
      const size_t frames = pcm.size() / channels;
      while (done < frames && !stopping_.load()) {
        // Write may take fewer frames than offered. If 1000 of 1152 stereo frames are accepted,
        // the next attempt starts at sample 2000 with the remaining 152, after a short sleep that
        // gives the device time to make room.
        done += stream_->Write(pcm.data() + done * channels, frames - done);
        if (done < frames) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // Stopped from outside rather than at the end of the data: no completion event is queued.
    if (stopping_.load()) return;
    // The end: what is queued plays out, then the run completes.
    while (!stopping_.load() && stream_->Pending() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taken only now, after the wait, so that calls needing lock_ are not held up while the queue
    // plays out.
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(EC_COMPLETE);
  }

  std::mutex controlLock_;  // Run, Pause, Stop, seeking
  std::mutex lock_;         // filters, connections, events
  // Holds one reference on each filter, in the order they were added, which is also the order of
  // the search in RenderPin.
  std::vector<GraphFilter*> filters_;
  std::deque<LONG> events_;
  OAFilterState state_ = State_Stopped;
  // The chain in use, set when the device is opened and kept with a reference of its own; null
  // before the first Run or Pause.
  SourceFilter* source_ = nullptr;
  GrabberFilter* grabber_ = nullptr;
  std::unique_ptr<PcmStream> stream_;
  LONGLONG position_ = 0;    // while stopped: where playing starts
  LONGLONG queuedFrom_ = 0;  // the position of the device's first frame
  // Asks the next streaming thread to move the decoder to position_ before it reads.
  bool needSeek_ = false;
  std::atomic<LONG> volume_{0};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// "FriendlyName" of a renderer.
class PropertyBag final : public IPropertyBag, public RefCounted {
 public:
  explicit PropertyBag(std::u16string name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IPropertyBag>(this, riid, IID_IPropertyBag, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (!name || !value) return E_POINTER;
    // The only property served, and the name is compared with case; any other is an invalid
    // argument.
    if (std::u16string(name) != u"FriendlyName") return E_INVALIDARG;
    // Frees what the caller's variant held, so it must have been initialised before the call. The
    // string put in afterwards belongs to the caller.
    VariantClear(value);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(name_.c_str());
    return value->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR, VARIANT*) override { return E_FAIL; }

 private:
  std::u16string name_;
};

// Stands for one output device in an enumeration. The application reads the name through
// BindToStorage and gets a renderer for the device through BindToObject; no device is opened by
// either.
class RendererMoniker final : public IMoniker, public RefCounted {
 public:
  RendererMoniker(int device, std::u16string name) : device_(device), name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<IMoniker>(this, riid, IID_IMoniker, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** result) override {
    if (!result) return E_POINTER;
    // Each call makes a new filter. QueryInterface adds the caller's reference and Release drops
    // the one from `new`, so the filter is destroyed right here if the interface is not supported.
    auto* filter = new RendererFilter(device_);
    const HRESULT hr = filter->QueryInterface(riid, result);
    filter->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    // The bag gets a copy of the name and does not depend on the moniker afterwards.
    auto* bag = new PropertyBag(name_);
    const HRESULT hr = bag->QueryInterface(riid, object);
    bag->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker**) override { return E_NOTIMPL; }
  // Compares identity, so monikers for the same device from two enumerations are not equal,
  // although Hash gives both the same value.
  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) override { return other == this ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) override {
    if (!hash) return E_POINTER;
    *hash = static_cast<DWORD>(device_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR*) override {
    return NotImplemented("IMoniker::GetDisplayName", "renderer display names");
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* system) override {
    if (system) *system = 0;
    return S_FALSE;
  }

 private:
  int device_;
  std::u16string name_;
};

// Lists the output devices as monikers. The list is built from the driver on each call, so devices
// that appear later are seen only by a new enumerator.
class DeviceEnumerator final : public ICreateDevEnum, public RefCounted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer<ICreateDevEnum>(this, riid, IID_ICreateDevEnum, object);
  }
  ZELCC_REFCOUNT
  HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD) override {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    if (category != CLSID_AudioRendererCategory) {
      platform::LogUnsupported("ICreateDevEnum::CreateClassEnumerator", "categories other than audio renderers");
      // S_FALSE with a null enumerator is how this interface reports an empty category. It counts
      // as success for the SUCCEEDED macro, so callers have to compare with S_OK or check the
      // pointer.
      return S_FALSE;
    }
    auto driver = CurrentDriver();
    std::vector<IMoniker*> monikers;
    for (int i = 0; i < driver->Count(Flow::kRender); ++i) {
      platform::audio::EndpointInfo info;
      // The moniker keeps the driver's index, not its place in the list. If device 1 of three
      // gives no information, the list holds the monikers for 0 and 2, and both still open the
      // right device.
      if (driver->Info(Flow::kRender, i, &info)) monikers.push_back(new RendererMoniker(i, info.name));
    }
    // No devices is reported like an empty category, never as an enumerator without items.
    if (monikers.empty()) return S_FALSE;
    *enumerator = new MonikerEnum(std::move(monikers));
    return S_OK;
  }
};

// Creates an object and asks it for the interface. Release drops the reference from `new`, so on
// success only the caller's remains, and on failure the object is gone.
template <typename T>
HRESULT Make(IUnknown* outer, REFIID riid, void** object) {
  // None of these classes can be part of an outer object.
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* made = new T();
  const HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

}  // namespace

namespace platform {

// The media graph classes the layer serves itself.
bool CreateMediaGraphObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** object, HRESULT* result) {
  // The return value only says whether the class is one of these four. Whether creating it worked
  // is in *result, so a caller has to check both.
  if (clsid == CLSID_FilterGraph) {
    *result = Make<FilterGraph>(outer, riid, object);
  } else if (clsid == CLSID_WMAsfReader) {
    *result = Make<SourceFilter>(outer, riid, object);
  } else if (clsid == CLSID_SampleGrabber) {
    *result = Make<GrabberFilter>(outer, riid, object);
  } else if (clsid == CLSID_SystemDeviceEnum) {
    *result = Make<DeviceEnumerator>(outer, riid, object);
  } else {
    // *result and *object are left untouched, so the caller can look for the class elsewhere.
    return false;
  }
  return true;
}

}  // namespace platform
