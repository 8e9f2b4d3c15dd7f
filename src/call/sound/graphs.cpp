// The MP3 playback graph and the ZELRadio stream graph.
#include "call/sound/graphs.h"

#include <platform/oleauto.h>
#include <platform/text.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/strings.h"

namespace {

// Converts ANSI text to a BSTR that the caller frees with SysFreeString. n counts the terminator:
// "a.mp3" gives 6, the string is allocated with length 5, and SysAllocStringLen adds the room for
// the terminator that the second conversion writes.
BSTR Bstr(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n - 1));
  if (b) MultiByteToWideChar(CP_ACP, 0, text, -1, b, n);
  return b;
}

template <typename T>
void ReleaseInto(T** slot) {
  if (*slot) (*slot)->Release();
  *slot = nullptr;
}

// Creates the filter graph and takes its interfaces in order, stopping at the first that fails.
bool MakeGraph(IGraphBuilder** graph, std::initializer_list<std::pair<REFIID, void**>> interfaces) {
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(graph)))) {
    return false;
  }
  for (const auto& [iid, slot] : interfaces) {
    // Interfaces taken before the failure stay in their slots, for the record's release function
    // to give back.
    if (FAILED((*graph)->QueryInterface(iid, slot))) return false;
  }
  return true;
}

// Whole seconds in media time, the stop position untouched.
HRESULT SeekSeconds(IMediaSeeking* seeking, double seconds) {
  // Media time counts units of 100 ns, 10,000,000 to the second: 2.9 is cut to 2 and seeks to
  // 20,000,000.
  LONGLONG position = static_cast<LONGLONG>(std::trunc(seconds)) * 10000000;
  return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

// Resets what it frees, so RadioGraphLoad can call it after copying the format and again in its
// shared cleanup.
void MediaTypeFree(AM_MEDIA_TYPE* type) {
  if (type->cbFormat) CoTaskMemFree(type->pbFormat);
  type->cbFormat = 0;
  type->pbFormat = nullptr;
  if (type->pUnk) type->pUnk->Release();
  type->pUnk = nullptr;
}

// The graph builder's Render on every output pin; the last outcome, E_FAIL without one.
HRESULT RenderOutputPins(IGraphBuilder* graph, IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return E_FAIL;
  HRESULT result = E_FAIL;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    // Render tries filters already in the graph, which is how the grabber and renderer added
    // beforehand get into the chain.
    if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) result = graph->Render(pin);
    pin->Release();
  }
  pins->Release();
  return result;
}

}  // namespace

// Finds the DirectShow renderer whose friendly name begins with the wave device's name. The caller
// owns the returned reference; null means no match or a failed step.
IBaseFilter* AudioRendererForWaveOut(INT32 waveDevice) {
  ICreateDevEnum* devices = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(&devices)))) {
    return nullptr;
  }
  IEnumMoniker* monikers = nullptr;
  // An empty category answers S_FALSE with a null enumerator, which a SUCCEEDED test would let
  // through.
  if (devices->CreateClassEnumerator(CLSID_AudioRendererCategory, &monikers, 0) != S_OK || !monikers) {
    devices->Release();
    return nullptr;
  }
  WAVEOUTCAPSA caps{};
  const auto device = static_cast<UINT_PTR>(static_cast<UINT>(waveDevice));
  // A device that does not exist has no name, which would begin every renderer's name.
  if (waveOutGetDevCapsA(device, &caps, sizeof caps) != MMSYSERR_NOERROR) {
    monikers->Release();
    devices->Release();
    return nullptr;
  }
  // szPname holds at most 31 characters, so a longer name arrives cut: "Speakers (High Definition
  // Audio Device)" becomes "Speakers (High Definition Audio". Comparing only this length still
  // matches the full name.
  const size_t length = std::strlen(caps.szPname);
  IBaseFilter* filter = nullptr;
  IMoniker* moniker = nullptr;
  while (!filter && monikers->Next(1, &moniker, nullptr) == S_OK) {
    IPropertyBag* bag = nullptr;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
      VARIANT name;
      VariantInit(&name);
      if (SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) {
        char ansi[256] = {};
        WideCharToMultiByte(CP_ACP, 0, name.bstrVal, -1, ansi, sizeof ansi - 1, nullptr, nullptr);
        if (std::strncmp(ansi, caps.szPname, length) == 0) {
          moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        }
      }
      VariantClear(&name);
      bag->Release();
    }
    moniker->Release();
  }
  monikers->Release();
  devices->Release();
  return filter;
}

// Has to run before the first open, since DirectShowPlaybackRelease tells taken interfaces by
// their non-null slots. On an open record it would lose the references.
void DirectShowPlaybackInit(DirectShowPlayback* playback) {
  std::memset(playback, 0, sizeof *playback);
}

// A failure leaves what was created so far in the record, to be given back by
// DirectShowPlaybackRelease.
INT32 DirectShowPlaybackOpen(const char* file, DirectShowPlayback* playback, INT32 waveDevice) {
  if (!MakeGraph(&playback->graph, {{IID_IMediaControl, reinterpret_cast<void**>(&playback->control)},
                                    {IID_IMediaEventEx, reinterpret_cast<void**>(&playback->events)},
                                    {IID_IMediaSeeking, reinterpret_cast<void**>(&playback->seeking)}})) {
    return 0;
  }
  GUID format;
  playback->seeking->GetTimeFormat(&format);
  IBaseFilter* renderer = AudioRendererForWaveOut(waveDevice);
  if (renderer) {
    // The renderer goes in before RenderFile, so that the graph builder can use it instead of
    // picking the default device.
    playback->graph->AddFilter(renderer, nullptr);
    BSTR name = Bstr(file);
    // Only S_OK counts, because RenderFile also has success codes for a file rendered in part.
    if (name && playback->graph->RenderFile(name, nullptr) == S_OK) playback->loaded = 1;
    SysFreeString(name);
    if (playback->loaded) {
      LONGLONG duration = 0;
      playback->seeking->GetDuration(&duration);
      // From 100 ns units to milliseconds: 35,000,000 for 3.5 seconds becomes 3500.
      playback->duration = duration / 10000;
    }
    // The graph holds its own reference to an added filter, so this one can go.
    renderer->Release();
  }
  return playback->loaded;
}

INT32 DirectShowPlaybackRun(DirectShowPlayback* playback) {
  if (playback->loaded) playback->control->Run();
  return playback->loaded;
}

INT32 DirectShowPlaybackPause(DirectShowPlayback* playback) {
  if (playback->loaded) playback->control->Pause();
  return playback->loaded;
}

// Stop leaves the position where it was; the seek is what makes the next run begin at the start.
INT32 DirectShowStopAndRewind(DirectShowPlayback* playback) {
  if (playback->loaded) {
    playback->control->Stop();
    SeekSeconds(playback->seeking, 0);
  }
  return playback->loaded;
}

BOOL DirectShowPlaybackSeek(DirectShowPlayback* playback, double seconds) {
  return playback->seeking && SUCCEEDED(SeekSeconds(playback->seeking, seconds)) ? 1 : 0;
}

void DirectShowPlaybackRelease(DirectShowPlayback* playback) {
  if (playback->control) playback->control->Stop();
  ReleaseInto(&playback->seeking);
  ReleaseInto(&playback->events);
  ReleaseInto(&playback->control);
  ReleaseInto(&playback->graph);
}

HRESULT CISampleGrabberCB::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG CISampleGrabberCB::AddRef() {
  return static_cast<ULONG>(++references_);
}

// The count is kept in a local because the member is gone once the object has deleted itself.
ULONG CISampleGrabberCB::Release() {
  const LONG left = --references_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// Carries no data here: SetCallback in RadioGraphLoad selects BufferCB.
HRESULT CISampleGrabberCB::SampleCB(double, IMediaSample*) {
  return S_OK;
}

// Called by the graph while it streams. The ring pointer is loaded once, so the check and the
// write use the same ring; with none set, the sound is dropped. The answer is S_OK in each case,
// so the stream goes on.
HRESULT CISampleGrabberCB::BufferCB(double, BYTE* buffer, LONG length) {
  ZELCBUFFER* ring = ring_.load();
  if (!ring || !buffer || length <= 0) return S_OK;
  // Limits the block to the ring: of 200,000 bytes for a capacity of 176,400, the first 176,400
  // are passed on.
  RingBufferWrite(ring, buffer, std::min(static_cast<DWORD>(length), ring->capacity));
  return S_OK;
}

BOOL RadioGraphCreate(RadioGraph* radio) {
  return MakeGraph(&radio->graph, {{IID_IMediaControl, reinterpret_cast<void**>(&radio->control)},
                                   {IID_IMediaEventEx, reinterpret_cast<void**>(&radio->events)},
                                   {IID_IMediaSeeking, reinterpret_cast<void**>(&radio->seeking)},
                                   {IID_IBasicAudio, reinterpret_cast<void**>(&radio->audio)},
                                   {IID_IVideoWindow, reinterpret_cast<void**>(&radio->videoWindow)}})
             ? 1
             : 0;
}

// Needs the graph and interfaces of a successful RadioGraphCreate. After a failure, the filters
// and callback made so far stay in radio until RadioGraphRelease.
BOOL RadioGraphLoad(INT32 waveDevice, RadioGraph* radio, const char* location) {
  if (!radio->graph) return 0;
  IBaseFilter* renderer = AudioRendererForWaveOut(waveDevice);
  // Without a renderer nothing is built; the answer is the state of an earlier load, with its
  // duration read anew.
  if (!renderer) {
    if (radio->loaded) {
      LONGLONG duration = 0;
      radio->seeking->GetDuration(&duration);
      radio->duration = duration / 10000;
    }
    return radio->loaded;
  }
  BOOL result = 0;
  IFileSourceFilter* fileSource = nullptr;
  ISampleGrabber* sampleGrabber = nullptr;
  BSTR name = nullptr;
  AM_MEDIA_TYPE type{};
  // A single pass, so that break leads from a failed step to the shared cleanup below.
  do {
    if (FAILED(CoCreateInstance(CLSID_WMAsfReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&radio->source))) ||
        FAILED(radio->graph->AddFilter(radio->source, u"ASF Reader")) ||
        FAILED(radio->graph->AddFilter(renderer, u"Audio Renderer")) ||
        FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&radio->grabber))) ||
        FAILED(radio->graph->AddFilter(radio->grabber, u"Sample Grabber"))) {
      break;
    }
    name = Bstr(location);
    if (!name || FAILED(radio->source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fileSource))) ||
        FAILED(fileSource->Load(name, nullptr))) {
      break;
    }
    if (FAILED(radio->grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&sampleGrabber)))) break;
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = 0;
    type.formattype = FORMAT_WaveFormatEx;
    // Accepting only PCM audio makes the graph put a decoder ahead of the grabber. Sample rate and
    // channel count stay open until the pins connect.
    if (FAILED(sampleGrabber->SetMediaType(&type))) break;
    sampleGrabber->SetOneShot(FALSE);
    sampleGrabber->SetBufferSamples(TRUE);
    // The ring cannot be sized before the connected format is known, so the callback starts
    // without one.
    radio->callback = new CISampleGrabberCB(nullptr);
    if (FAILED(sampleGrabber->SetCallback(radio->callback, 1))) break;
    if (FAILED(RenderOutputPins(radio->graph, radio->source))) break;
    // An audio graph has no video window; the calls answer so and change nothing.
    radio->videoWindow->put_AutoShow(0);
    radio->videoWindow->put_Visible(0);
    radio->videoWindow->SetWindowPosition(0, 0, 0, 0);
    // The wave format fields up to wBitsPerSample take 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes; a shorter
    // block is refused.
    if (FAILED(sampleGrabber->GetConnectedMediaType(&type)) || type.cbFormat < 16 || !type.pbFormat) break;
    std::memset(&radio->format, 0, sizeof radio->format);
    // The minimum keeps a longer format block from overrunning the member; after a shorter one,
    // the rest stays zero from the memset.
    std::memcpy(&radio->format, type.pbFormat, std::min<size_t>(type.cbFormat, sizeof radio->format));
    // One second of sound: 44,100 Hz in 16-bit stereo is 44,100 * 4 = 176,400 bytes.
    radio->ring = ZELCBufferCreate(radio->format.nAvgBytesPerSec,
                                   static_cast<ZELCBUFFER*>(HeapAllocExt(sizeof(ZELCBUFFER))));
    radio->callback->SetRing(radio->ring);
    MediaTypeFree(&type);
    radio->flags |= RADIO_LOADED;
    radio->loaded = 1;
    GUID format;
    radio->seeking->GetTimeFormat(&format);
    LONGLONG duration = 0;
    radio->seeking->GetDuration(&duration);
    radio->duration = duration / 10000;
    result = 1;
  } while (false);
  MediaTypeFree(&type);
  SysFreeString(name);
  if (fileSource) fileSource->Release();
  if (sampleGrabber) sampleGrabber->Release();
  renderer->Release();
  return result;
}

namespace {

// Run, Pause or Stop; S_FALSE (still changing state) counts as done.
bool Command(RadioGraph* radio, HRESULT (IMediaControl::*command)()) {
  if (!radio->loaded) return false;
  const HRESULT hr = (radio->control->*command)();
  return hr == S_OK || hr == S_FALSE;
}

}  // namespace

BOOL RadioPlay(RadioGraph* radio) {
  if (!Command(radio, &IMediaControl::Run)) return 0;
  // Playing and paused exclude each other, so setting one clears the other.
  radio->flags = (radio->flags | RADIO_PLAYING) & ~RADIO_PAUSED;
  return 1;
}

BOOL RadioPause(RadioGraph* radio) {
  if (!Command(radio, &IMediaControl::Pause)) return 0;
  radio->flags = (radio->flags | RADIO_PAUSED) & ~RADIO_PLAYING;
  return 1;
}

BOOL RadioStop(RadioGraph* radio) {
  if (!radio->loaded) return 0;
  const bool stopped = Command(radio, &IMediaControl::Stop);
  if (stopped) radio->flags &= ~(RADIO_PLAYING | RADIO_PAUSED);
  // Rewinds even when the stop failed; the result tells only about the stop.
  SeekSeconds(radio->seeking, 0);
  return stopped ? 1 : 0;
}

BOOL RadioSetPosition(RadioGraph* radio, double seconds) {
  radio->position = seconds;
  return radio->seeking && SUCCEEDED(SeekSeconds(radio->seeking, seconds)) ? 1 : 0;
}

// The graph has to be stopped before this call, because the ring is freed ahead of the Stop below.
// Detaching the ring first means a later buffer would find null and be dropped.
void RadioGraphRelease(RadioGraph* radio) {
  // Stopped already: no buffer callback runs any more.
  if (radio->callback) radio->callback->SetRing(nullptr);
  if (radio->ring) ZELCBufferFree(radio->ring);
  radio->ring = nullptr;
  if (radio->control) radio->control->Stop();
  ReleaseInto(&radio->source);
  ReleaseInto(&radio->callback);
  ReleaseInto(&radio->graph);
  ReleaseInto(&radio->control);
  ReleaseInto(&radio->events);
  ReleaseInto(&radio->audio);
  ReleaseInto(&radio->videoWindow);
  ReleaseInto(&radio->grabber);
  ReleaseInto(&radio->seeking);
  radio->loaded = 0;
  radio->flags = 0;
}

// DirectShow volume is in hundredths of a decibel, with -10000 for silence and 0 for full. 50
// percent gives 20 * log10(0.5) = -6.02 dB, so -602. Zero has its own case because its logarithm
// is minus infinity.
BOOL RadioSetVolume(RadioGraph* radio, double percent) {
  if (!radio->audio) return 0;
  LONG volume = -10000;
  if (percent != 0.0) {
    const double decibels = std::min(20.0 * std::log10(percent / 100.0), 100.0);
    volume = static_cast<LONG>(decibels * 100.0);
  }
  return SUCCEEDED(radio->audio->put_Volume(volume)) ? 1 : 0;
}

BOOL RadioGetVolume(RadioGraph* radio, double* percent) {
  LONG volume = 0;
  if (!radio->audio || FAILED(radio->audio->get_Volume(&volume))) return 0;
  // Integer division drops the fraction of a decibel, so a value set before comes back rounded:
  // -602 becomes -6 dB and then about 50.1 percent.
  const LONG decibels = volume / 100;
  *percent = std::max(0.0, 100.0 * std::pow(10.0, decibels / 20.0));
  return 1;
}

// Empties the event queue without waiting, so a completion is reported by one call and is gone for
// the next. The loop goes on after EC_COMPLETE because each fetched event's parameters have to be
// freed.
BOOL RadioGraphEnded(RadioGraph* radio) {
  if (!radio->events) return 0;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  BOOL ended = 0;
  while (radio->events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    if (code == EC_COMPLETE) ended = 1;
    radio->events->FreeEventParams(code, p1, p2);
  }
  return ended;
}

// text needs room for 129 bytes, as the terminator goes to index 128. Without a graph it is left
// untouched and the result is still 1.
BOOL RadioStateText(char* text, const RadioState* state) {
  if (!state->graph) return 1;
  std::string s;
  if (state->graph->flags & RADIO_LOADED) s += " loaded ";
  if (state->graph->flags & RADIO_PLAYING) s += " playing ";
  if (state->graph->flags & RADIO_PAUSED) s += " paused ";
  std::strncpy(text, s.c_str(), 128);
  text[128] = 0;
  // Each word brings its own spaces, so loaded and playing meet with two between them.
  StrCollapseDoubled(' ', text);
  return 1;
}
