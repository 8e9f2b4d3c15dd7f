// Filter graphs that play compressed audio: the filter graph manager, the ASF reader, the sample
// grabber, and the system device enumerator with one audio renderer per Wave output device.
//
// Audio only. A graph is a chain source -> (sample grabber ->) audio renderer. The source opens a
// file or an http/https location with libavformat (no other scheme is opened) and has one output
// pin, for the first audio stream (none when there is no audio: rendering it fails); decoding and
// conversion to 16-bit interleaved PCM at the stream's rate (at most two channels) go through
// libavcodec and libswresample. While the graph runs, one streaming thread decodes, hands every
// buffer to the grabber's callback (buffer mode only) and queues it on the renderer's Wave device
// of the audio back end, which plays it in real time. A stream that delivers nothing for 15 s, and
// the end of the data, end the run with EC_COMPLETE.
//   - IGraphBuilder: AddFilter, RemoveFilter, Render (an output pin to the grabber and renderer in
//     the graph, or a new default renderer), RenderFile (a new source rendered the same way).
//   - IMediaControl: Run, Pause, Stop, GetState. IMediaSeeking: media time (100 ns) only;
//     SetPositions with absolute positions. IBasicAudio: volume in hundredths of a decibel.
//   - IMediaEventEx: GetEvent and FreeEventParams (EC_COMPLETE).
//   - IVideoWindow answers every call with E_NOINTERFACE, as an audio-only graph does.
// Anything else (video, capture, other categories, sample callbacks) fails with E_NOTIMPL and a
// log line.
#pragma once

#include <platform/audio.h>
#include <platform/com.h>
#include <platform/coreaudio.h>
#include <platform/ole.h>
#include <platform/oleauto.h>
#include <platform/types.h>

using AM_MEDIA_TYPE = DMO_MEDIA_TYPE;
using OAFilterState = LONG;
using OAHWND = LONG_PTR;
using OAEVENT = LONG_PTR;

// The top bit of 0x00040237 is clear, so SUCCEEDED holds for this code, while the 0x8004xxxx codes
// below are failures. A caller of GetState has to compare with the code itself, because a plain
// success test cannot tell a state change still under way from a finished one.
#define VFW_S_STATE_INTERMEDIATE ZELCC_HR(0x00040237)
#define VFW_E_NOT_CONNECTED ZELCC_HR(0x80040209)
#define VFW_E_CANNOT_RENDER ZELCC_HR(0x80040218)
#define VFW_E_NOT_FOUND ZELCC_HR(0x80040216)
#define VFW_E_ALREADY_CONNECTED ZELCC_HR(0x80040204)
#define VFW_E_WRONG_STATE ZELCC_HR(0x80040227)
#define VFW_E_UNKNOWN_FILE_TYPE ZELCC_HR(0x80040240)
#define VFW_E_NOT_IN_GRAPH ZELCC_HR(0x8004025F)
#ifndef E_ABORT
// The guard keeps a definition from a header included earlier, so the macro is not defined twice
// with different text.
#define E_ABORT ZELCC_HR(0x80004004)
#endif

#define EC_COMPLETE 0x01

// IMediaControl::GetState delivers these values through an OAFilterState, which is a plain LONG,
// so the numbers are part of the contract: a graph that reports 2 is running.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// The low two bits are one value from 0 to 3, not two independent flags: incremental (3) has both
// the absolute (1) and the relative (2) bit set. Mask first and then compare, as in (flags &
// AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning; testing the absolute bit
// alone would also accept 3.
enum AM_SEEKING_SEEKING_FLAGS {
  AM_SEEKING_NoPositioning = 0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  AM_SEEKING_PositioningBitsMask = 0x3,
};
// Capability bits for GetCapabilities and CheckCapabilities; unlike the positioning values above
// they combine freely, so the three together give 0x109. The 0x1 here and
// AM_SEEKING_AbsolutePositioning share a number but belong to different parameters.
#define AM_SEEKING_CanSeekAbsolute 0x1
#define AM_SEEKING_CanGetCurrentPos 0x8
#define AM_SEEKING_CanGetDuration 0x100

// Filters, pins and graphs refer to each other in a circle (IBaseFilter takes an IFilterGraph,
// which takes an IBaseFilter), so no order of definitions would compile without these names. A
// forward declaration is enough for pointers in signatures; calling through one needs the full
// definition.
struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IReferenceClock;
struct IEnumFilters;
struct IEnumMediaTypes;
struct IMediaSample;

struct FILTER_INFO {
  // Holds at most 127 characters, as the terminating zero takes the last place; a longer name has
  // to be cut by whoever fills the record.
  WCHAR achName[128];
  // By the COM rule for interface pointers handed out, the receiver of this record owns a
  // reference when the pointer is not null and has to release it. The same goes for
  // PIN_INFO::pFilter; callers that read just the name easily leak it.
  IFilterGraph* pGraph;
};

struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[128];
};

// Both ends of a connection take part: Connect is called on the output pin, which then calls
// ReceiveConnection on the input pin it was given. Disconnect works on one end, so breaking a
// connection takes a call on both pins. The methods are pure virtual, so a class that leaves one
// out cannot be instantiated, even if nothing calls that method.
struct IPin : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* receive, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) = 0;
  // The caller provides the AM_MEDIA_TYPE record, but the format block it points to is allocated
  // for the caller, who has to free it as well as any interface held in the record.
  virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IEnumPins : IUnknown {
  // By the COM enumerator rule S_OK means that the full count was delivered and S_FALSE that fewer
  // were. S_FALSE is a success code too, so a loop reading one pin at a time has to run while the
  // result equals S_OK; with SUCCEEDED it would not stop at the end. Each pin delivered carries a
  // reference that the caller releases.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** clone) = 0;
};

// The per-filter counterpart of IMediaControl. Stop and Pause have the same signature in both, so
// in a class that derives from both interfaces one override serves the two; Run and GetState
// differ in their parameters and need an override for each interface.
struct IMediaFilter : IPersist {
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) = 0;
};

struct IBaseFilter : IMediaFilter {
  virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) = 0;
  // Called by the graph when a filter is added, and with a null graph when it is removed. By
  // convention the filter keeps this pointer without taking a reference: the graph already holds
  // one on the filter, and counted references in both directions would keep the two alive forever.
  virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) = 0;
};

struct IFilterGraph : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // Joins exactly these two pins, while IGraphBuilder::Connect may put other filters between them.
  virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) = 0;
  // A sample grabber or a chosen renderer has to be in the graph (AddFilter) before this call. If
  // no renderer has been added by then, a default one is created, and the sound goes to that
  // device instead of the intended one.
  virtual HRESULT STDMETHODCALLTYPE Render(IPin* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR file) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
  virtual HRESULT STDMETHODCALLTYPE ShouldOperationContinue() = 0;
};

// The automation face of the graph: strings are BSTRs, which carry their length in front of the
// characters, so a plain wide literal must not be passed to RenderFile or AddSourceFilter here.
// The methods of the same names in IGraphBuilder take ordinary wide strings and have different
// parameter lists.
struct IMediaControl : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // The timeout is in milliseconds; -1 has the same bits as INFINITE.
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG timeout, OAFilterState* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderFile(BSTR file) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR file, IDispatch** unknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** unknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** unknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;
};

struct IMediaEvent : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* event) = 0;
  // The two parameters are LONG_PTR because some events carry a pointer or a string in them. After
  // a successful call, give the same code and both values to FreeEventParams, so that whatever
  // they refer to is released.
  virtual HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG timeout, LONG* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG code) = 0;
  virtual HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG code) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
  // The window arrives as an integer as wide as a pointer, so a handle passes through unshortened.
  // The message posted there is just a signal: its receiver still has to fetch the events with
  // GetEvent, until none is left, since several may be waiting.
  virtual HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* flags) = 0;
};

// Positions and durations count in units of the current time format. In media time one second is
// 10,000,000 units, so a duration of 2,400,000,000 is 240 s, or four minutes.
struct IMediaSeeking : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                      const GUID* sourceFormat) = 0;
  // Each position has its own flags, so one can move while the other stays. To jump to 90 s, pass
  // 900,000,000 with AM_SEEKING_AbsolutePositioning as the start and AM_SEEKING_NoPositioning for
  // the stop.
  virtual HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                 DWORD stopFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRate(double rate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRate(double* rate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) = 0;
};

struct IBasicAudio : IDispatch {
  // The scale is logarithmic, not a percentage: -600 is 6 dB of attenuation, about half the
  // amplitude, and -2000 is 20 dB, a tenth of it. A linear slider value has to be converted with
  // 2000 * log10(fraction).
  virtual HRESULT STDMETHODCALLTYPE put_Volume(LONG volume) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Volume(LONG* volume) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Balance(LONG balance) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Balance(LONG* balance) = 0;
};

// Getting this interface from a graph does not mean that there is a video window: the failure
// shows in the result of the single calls, so check that before reading an out parameter.
struct IVideoWindow : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE put_Caption(BSTR caption) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Caption(BSTR* caption) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_WindowStyle(LONG style) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowStyle(LONG* style) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_WindowStyleEx(LONG style) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowStyleEx(LONG* style) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AutoShow(LONG autoShow) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AutoShow(LONG* autoShow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_WindowState(LONG state) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowState(LONG* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_BackgroundPalette(LONG palette) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BackgroundPalette(LONG* palette) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Visible(LONG visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Visible(LONG* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Left(LONG left) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Left(LONG* left) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Width(LONG width) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Width(LONG* width) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Top(LONG top) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Top(LONG* top) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Height(LONG height) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Height(LONG* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Owner(OAHWND owner) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Owner(OAHWND* owner) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MessageDrain(OAHWND drain) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MessageDrain(OAHWND* drain) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BorderColor(LONG* color) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_BorderColor(LONG color) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FullScreenMode(LONG* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FullScreenMode(LONG mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetWindowForeground(LONG focus) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyOwnerMessage(OAHWND window, LONG message, LONG_PTR wParam,
                                                       LONG_PTR lParam) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMinIdealImageSize(LONG* width, LONG* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxIdealImageSize(LONG* width, LONG* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE HideCursor(LONG hide) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsCursorHidden(LONG* hidden) = 0;
};

struct IFileSourceFilter : IUnknown {
  // The output pin depends on the audio stream found in the opened file, so Load has to come
  // before looking for a pin to render.
  virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR file, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* type) = 0;
};

struct ISampleGrabberCB : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SampleCB(double time, IMediaSample* sample) = 0;
  // Runs on the streaming thread, between decoding a buffer and queueing it for playback, so slow
  // work here delays the sound, and data shared with other threads needs a lock. The length is in
  // bytes: 4096 bytes of 16-bit stereo are 4096 / 4 = 1024 sample frames.
  virtual HRESULT STDMETHODCALLTYPE BufferCB(double time, BYTE* buffer, LONG length) = 0;
};

struct ISampleGrabber : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetOneShot(BOOL oneShot) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentBuffer(LONG* size, LONG* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample** sample) = 0;
  // which: 0 SampleCB (not supported), 1 BufferCB.
  virtual HRESULT STDMETHODCALLTYPE SetCallback(ISampleGrabberCB* callback, LONG which) = 0;
};

struct IEnumMoniker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** clone) = 0;
};

// S_FALSE passes a SUCCEEDED test, so compare the result with S_OK before using the enumerator.
struct ICreateDevEnum : IUnknown {
  // S_FALSE and no enumerator for a category without devices.
  virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator,
                                                          DWORD flags) = 0;
};

struct IErrorLog;
struct IPropertyBag : IUnknown {
  // The VARIANT is both input and output: its type on entry says which type is wanted, so
  // initialise it before the call, and clear it afterwards to free a string it received.
  virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) = 0;
};

// Being inline, these constants have one definition for the whole program, so the header can be
// included in many source files without a separate file that defines the ids.
inline constexpr CLSID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr CLSID CLSID_WMAsfReader = {0x187463A0, 0x5BB7, 0x11D3, {0xAC, 0xBE, 0x00, 0x80, 0xC7, 0x5E, 0x24, 0x6E}};
inline constexpr CLSID CLSID_SampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr CLSID CLSID_SystemDeviceEnum = {
    0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
// Names a device category to pass to CreateClassEnumerator, not a class to create an object from.
inline constexpr CLSID CLSID_AudioRendererCategory = {
    0xE0F158E1, 0xCB04, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
// An id must go with a pointer of the matching interface: QueryInterface takes an untyped pointer,
// so the compiler does not notice a mismatch, and calls would then land on the wrong methods. Many
// ids here differ in the first field alone. C++ inheritance does not link them either: an object
// offering IGraphBuilder has to answer for IID_IFilterGraph as well.
inline constexpr IID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IFilterGraph = {0x56A8689F, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEvent = {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEventEx = {0x56A868C0, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSeeking = {0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IBasicAudio = {0x56A868B3, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IVideoWindow = {0x56A868B4, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaFilter = {0x56A86899, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IPin = {0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumPins = {0x56A86892, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IFileSourceFilter = {
    0x56A868A6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_ISampleGrabber = {0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F}};
inline constexpr IID IID_ISampleGrabberCB = {
    0x0579154A, 0x2B53, 0x4994, {0xB0, 0xD0, 0xE7, 0x73, 0x14, 0x8E, 0xFF, 0x85}};
inline constexpr IID IID_ICreateDevEnum = {0x29840822, 0x5B84, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr IID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
// The time format methods take this by address, but a caller may pass a copy, so compare the
// contents, not the pointers.
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = {
    0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
