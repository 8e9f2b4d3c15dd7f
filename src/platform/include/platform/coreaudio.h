// Core Audio endpoints and streams, the multimedia class scheduler, and the voice-capture echo
// canceller, over the same audio back end as the wave functions (platform/audio.h).
//
// CoCreateInstance(CLSID_MMDeviceEnumerator) lists the driver's endpoints as IMMDevice objects
// (ids and friendly names from the driver; roles all map to the driver's default endpoint).
// IAudioClient runs shared-mode streams only, event-driven or polled: the event fires once per
// 10 ms device period, GetCurrentPadding counts the frames queued (render) or waiting (capture),
// and only 16-bit PCM formats the driver runs answer S_OK (others S_FALSE with the closest). A
// removed endpoint (ZelccAudioSetEndpointPresent) makes every call on it fail with
// AUDCLNT_E_DEVICE_INVALIDATED. ISimpleAudioVolume scales what the session plays;
// IAudioEndpointVolume is the driver's endpoint control (E_NOTIMPL where the driver has none).
// Strings and formats handed out are freed with CoTaskMemFree.
//
// AvSetMmThreadCharacteristicsA("Pro Audio") asks for SCHED_FIFO; when the system refuses, it
// fails with ERROR_ACCESS_DENIED and one log line, and callers run at their normal priority.
//
// The voice-capture object (CLSID_CWMAudioAEC, IMediaObject) is ours: see platform/audio/
// voice_capture.cpp for what it supports.
#pragma once

#include <platform/audio.h>
#include <platform/com.h>
#include <platform/oleauto.h>

// ---------------------------------------------------------------------------------------------
// Property values and keys.

struct PROPERTYKEY {
  // Two keys are equal only when both fields match. The two device keys below share one fmtid and
  // differ only in pid (14 against 2), so comparing fmtid alone would mix them up.
  GUID fmtid;
  DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

// A tagged value: vt says which union member is live, and reading another one reinterprets its
// bytes. The four 16-bit words in front put the union at offset 8.
struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    CHAR cVal;
    LONG lVal;
    ULONG ulVal;
    // VARIANT_BOOL is 16 bits wide and its true value is -1, not 1. Store VARIANT_TRUE or
    // VARIANT_FALSE rather than a BOOL, and test against zero.
    VARIANT_BOOL boolVal;
    // Owned by the value when vt is VT_LPWSTR. It must come from CoTaskMemAlloc, since
    // PropVariantClear hands it to CoTaskMemFree; a literal or a borrowed text must not be stored
    // in a value that will be cleared.
    LPWSTR pwszVal;
    LONGLONG hVal;
    ULONGLONG uhVal;
    FLOAT fltVal;
    // Sets the size of the union: two pointers take 16 bytes on a 64-bit build, so the whole
    // struct is 8 + 16 = 24 bytes.
    void* pvReserved[2];
  };
};
using REFPROPVARIANT = const PROPVARIANT&;

// Needed before a fresh value goes to PropVariantClear, which reads vt to decide what to free. It
// frees nothing itself, so calling it on a value that still owns a text leaks that text.
void PropVariantInit(PROPVARIANT* value);
// Frees what the value owns (a VT_LPWSTR text through CoTaskMemFree) and empties it.
HRESULT PropVariantClear(PROPVARIANT* value);

inline constexpr PROPERTYKEY PKEY_Device_FriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
inline constexpr PROPERTYKEY PKEY_Device_DeviceDesc = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 2};

// As in every COM interface here, the methods follow those of IUnknown in vtable order. Callers
// reach them by slot, so inserting or reordering one breaks code built against the old order.
struct IPropertyStore : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) = 0;
  // The caller owns what comes back and ends with PropVariantClear. Check vt before reading a
  // member.
  virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
};

inline constexpr IID IID_IPropertyStore = {0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};

// ---------------------------------------------------------------------------------------------
// Endpoints.

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
// The OR of the four states above, 1 + 2 + 4 + 8 = 0xF. Each state is a single bit, so that
// EnumAudioEndpoints can take several in one mask.
#define DEVICE_STATEMASK_ALL 0x0000000F

#define HARDWARE_SUPPORT_VOLUME 0x00000001
#define HARDWARE_SUPPORT_MUTE 0x00000002
#define HARDWARE_SUPPORT_METER 0x00000004

// The failure codes from here on have the top bit set, so FAILED catches them.
#define AUDCLNT_E_NOT_INITIALIZED ZELCC_HR(0x88890001)
#define AUDCLNT_E_ALREADY_INITIALIZED ZELCC_HR(0x88890002)
#define AUDCLNT_E_WRONG_ENDPOINT_TYPE ZELCC_HR(0x88890003)
#define AUDCLNT_E_DEVICE_INVALIDATED ZELCC_HR(0x88890004)
#define AUDCLNT_E_NOT_STOPPED ZELCC_HR(0x88890005)
#define AUDCLNT_E_BUFFER_TOO_LARGE ZELCC_HR(0x88890006)
#define AUDCLNT_E_OUT_OF_ORDER ZELCC_HR(0x88890007)
#define AUDCLNT_E_UNSUPPORTED_FORMAT ZELCC_HR(0x88890008)
#define AUDCLNT_E_INVALID_SIZE ZELCC_HR(0x88890009)
#define AUDCLNT_E_BUFFER_ERROR ZELCC_HR(0x88890018)
#define AUDCLNT_E_EVENTHANDLE_NOT_SET ZELCC_HR(0x88890014)
// The top bit is clear, so this is a success code and SUCCEEDED is true although no packet was
// delivered. Capture loops must compare with it, or with S_OK, before they touch the data.
#define AUDCLNT_S_BUFFER_EMPTY ZELCC_HR(0x08890001)

#define AUDCLNT_STREAMFLAGS_LOOPBACK 0x00020000
// A stream initialised with this flag also needs SetEventHandle before Start;
// AUDCLNT_E_EVENTHANDLE_NOT_SET reports that the step was left out.
#define AUDCLNT_STREAMFLAGS_EVENTCALLBACK 0x00040000
#define AUDCLNT_STREAMFLAGS_NOPERSIST 0x00080000

// Bits that travel both ways: a capture GetBuffer returns them with a packet, and a render
// ReleaseBuffer takes them from the writer.
#define AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY 0x1
// On render the writer may leave the buffer unfilled and have it played as silence. On capture the
// reader treats the packet as zeros, whatever the bytes hold.
#define AUDCLNT_BUFFERFLAGS_SILENT 0x2
#define AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR 0x4

enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };
using REFERENCE_TIME = LONGLONG;  // 100 ns units

// Declared ahead because IMMDeviceCollection::Item names it before its body appears. The three
// after it are only passed as pointers in this header, so a declaration is enough for them.
struct IMMDevice;
struct IMMNotificationClient;
struct IAudioEndpointVolumeCallback;
struct IAudioSessionControl;

struct IMMDeviceCollection : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* count) = 0;
  // Indexes run from 0 to GetCount - 1. The device comes back with a reference that the caller
  // releases.
  virtual HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) = 0;
};

struct IMMDevice : IUnknown {
  // The way from an endpoint to its working interfaces: iid chooses one, such as IID_IAudioClient
  // or IID_IAudioEndpointVolume, and must match the pointer type behind object. An audio client
  // takes a single successful Initialize, so a second stream or a changed format needs another
  // Activate.
  virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD clsContext, PROPVARIANT* params, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) = 0;
  // The text identifies the endpoint for IMMDeviceEnumerator::GetDevice, so a caller can keep it
  // and find the same device again. The friendly name is not suited to that, as two devices may
  // share one.
  virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* state) = 0;
};

struct IMMDeviceEnumerator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                                       IMMDeviceCollection** devices) = 0;
  // flow names one direction here, eRender or eCapture; eAll is meant for enumeration.
  virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
};

// Format and period queries may come first. Initialize then fixes the format and the buffer,
// GetBufferSize, SetEventHandle and GetService follow, and Start comes last. Calls that need a
// stream report AUDCLNT_E_NOT_INITIALIZED when made too early.
struct IAudioClient : IUnknown {
  // Both durations are in 100 ns units: 100 ms is 1,000,000, which at 48,000 Hz is 4,800 frames.
  // Shared mode takes a periodicity of 0.
  virtual HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME bufferDuration,
                                               REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                               const GUID* session) = 0;
  // The length granted, which can differ from the duration asked for. Compute free space from this
  // value, not from the request.
  virtual HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) = 0;
  // A render writer may queue GetBufferSize minus this many frames: with a buffer of 4,800 and
  // 1,440 still queued, 3,360 are free.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) = 0;
  // S_FALSE passes SUCCEEDED, so compare with S_OK to learn whether the format itself is accepted.
  // When a closest format is returned, the caller frees it.
  virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                                      WAVEFORMATEX** closest) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) = 0;
  // To turn a period into frames, multiply by the rate and divide by 10,000,000: 100,000 * 48,000
  // / 10,000,000 = 480. The product, 4.8 billion, does not fit in 32 bits, so keep the arithmetic
  // in REFERENCE_TIME.
  virtual HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Drops the queued data and sets the stream position back to zero. It needs a stopped stream,
  // hence AUDCLNT_E_NOT_STOPPED; Stop alone keeps what is queued.
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) = 0;
  // The service must suit the direction of the endpoint: a render client comes from a render
  // stream and a capture client from a capture stream, with AUDCLNT_E_WRONG_ENDPOINT_TYPE for a
  // mismatch.
  virtual HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) = 0;
};

struct IAudioRenderClient : IUnknown {
  // Counts are frames, not bytes: 480 frames of 16-bit stereo are 480 * 2 * 2 = 1,920 bytes.
  // Asking for more than the free space gives AUDCLNT_E_BUFFER_TOO_LARGE. The pointer is valid
  // only until the matching ReleaseBuffer.
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) = 0;
  // Closes the GetBuffer before it; a second GetBuffer in between is AUDCLNT_E_OUT_OF_ORDER.
  // frames may be smaller than the number obtained, and 0 queues nothing.
  virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) = 0;
};

struct IAudioCaptureClient : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                                              UINT64* qpcPosition) = 0;
  // Takes the full count that GetBuffer reported, or 0 to leave the packet in place for the next
  // read. A partial count is AUDCLNT_E_INVALID_SIZE.
  virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) = 0;
  // Read packets in a loop until this gives 0, as several may be waiting after one wake-up.
  virtual HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) = 0;
};

// Position has no fixed unit. Divide it by GetFrequency to get seconds, and do not assume that it
// counts frames.
struct IAudioClock : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetFrequency(UINT64* frequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPosition(UINT64* position, UINT64* qpcPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) = 0;
};

struct ISimpleAudioVolume : IUnknown {
  // level is a linear factor from 0.0 to 1.0, not decibels. context lets a listener recognise
  // changes it made itself.
  virtual HRESULT STDMETHODCALLTYPE SetMasterVolume(float level, const GUID* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMasterVolume(float* level) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMute(BOOL mute, const GUID* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) = 0;
};

struct IAudioSessionManager : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetAudioSessionControl(const GUID* session, DWORD flags,
                                                           IAudioSessionControl** control) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(const GUID* session, DWORD crossProcess,
                                                         ISimpleAudioVolume** volume) = 0;
};

// Acts on the endpoint, so a change is heard in every stream on it, unlike ISimpleAudioVolume,
// which concerns one session. Levels come in two scales: decibels within GetVolumeRange, and a
// scalar from 0.0 to 1.0.
struct IAudioEndpointVolume : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float levelDB, const GUID* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float level, const GUID* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float* levelDB) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* level) = 0;
  // Channels count from 0, so the last valid one is GetChannelCount - 1.
  virtual HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT channel, float levelDB, const GUID* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT channel, float level, const GUID* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT channel, float* levelDB) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT channel, float* level) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMute(BOOL mute, const GUID* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) = 0;
  // step runs from 0 to stepCount - 1.
  virtual HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT* step, UINT* stepCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE VolumeStepUp(const GUID* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE VolumeStepDown(const GUID* context) = 0;
  // Fills a mask of the HARDWARE_SUPPORT_* bits.
  virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVolumeRange(float* minDB, float* maxDB, float* incrementDB) = 0;
};

// A CLSID names the class to create and an IID the interface to ask it for. Both are compared as
// whole 128-bit values, so one changed digit makes a lookup fail at run time, not at compile time.
inline constexpr CLSID CLSID_MMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
inline constexpr IID IID_IMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
inline constexpr IID IID_IMMDeviceCollection = {
    0x0BD7A1BE, 0x7A1A, 0x44DB, {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
inline constexpr IID IID_IMMDevice = {0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
inline constexpr IID IID_IAudioClient = {0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
inline constexpr IID IID_IAudioRenderClient = {
    0xF294ACFC, 0x3146, 0x4483, {0xA7, 0xBF, 0xAD, 0xDC, 0xA7, 0xC2, 0x60, 0xE2}};
inline constexpr IID IID_IAudioCaptureClient = {
    0xC8ADBD64, 0xE71E, 0x48A0, {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};
inline constexpr IID IID_IAudioClock = {0xCD63314F, 0x3FBA, 0x4A1B, {0x81, 0x2C, 0xEF, 0x96, 0x35, 0x87, 0x28, 0xE7}};
inline constexpr IID IID_ISimpleAudioVolume = {
    0x87CE5498, 0x68D6, 0x44E5, {0x92, 0x15, 0x6D, 0xA4, 0x7E, 0xF8, 0x83, 0xD8}};
inline constexpr IID IID_IAudioSessionManager = {
    0xBFA971F1, 0x4D5E, 0x40BB, {0x93, 0x5E, 0x96, 0x70, 0x39, 0xBF, 0xBE, 0xE4}};
inline constexpr IID IID_IAudioEndpointVolume = {
    0x5CDF2C82, 0x841E, 0x4546, {0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A}};

// Test hook: takes an endpoint away (or brings it back). Streams on it stop and every call on it
// fails with AUDCLNT_E_DEVICE_INVALIDATED; lists no longer show it.
void ZelccAudioSetEndpointPresent(EDataFlow flow, UINT index, BOOL present);

// ---------------------------------------------------------------------------------------------
// Multimedia class scheduler (Avrt).

#define AVRT_PRIORITY_LOW (-1)
#define AVRT_PRIORITY_NORMAL 0
#define AVRT_PRIORITY_HIGH 1
#define AVRT_PRIORITY_CRITICAL 2

// Applies to the calling thread. Start taskIndex at 0; further threads of the same task pass the
// value they got back. NULL means failure, and such a result must not go to the two calls below.
HANDLE AvSetMmThreadCharacteristicsA(LPCSTR taskName, LPDWORD taskIndex);
BOOL AvSetMmThreadPriority(HANDLE task, int priority);
// Call it on the thread that obtained the handle, which is no longer usable afterwards.
BOOL AvRevertMmThreadCharacteristics(HANDLE task);

// ---------------------------------------------------------------------------------------------
// Media objects and the voice-capture echo canceller.

struct IMediaBuffer : IUnknown {
  // Sets how many bytes are valid, not the capacity, so it must not exceed GetMaxLength.
  virtual HRESULT STDMETHODCALLTYPE SetLength(DWORD length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) = 0;
  // Lends the pointer: the memory belongs to the buffer object and lives no longer than the
  // references to it.
  virtual HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;
};

// A plain struct that owns two things, pUnk and pbFormat. Assigning it copies only the pointers,
// and running MoFreeMediaType on both copies would free the block twice.
struct DMO_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Meaningful only when bFixedSizeSamples is set.
  ULONG lSampleSize;
  // Says how to read pbFormat. Check that it is FORMAT_WaveFormatEx and that cbFormat covers a
  // WAVEFORMATEX before casting the block.
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};

struct DMO_OUTPUT_DATA_BUFFER {
  // Supplied by the caller; ProcessOutput fills it and sets the fields below. The two times count
  // only when dwStatus has the TIME and TIMELENGTH bits.
  IMediaBuffer* pBuffer;
  DWORD dwStatus;
  REFERENCE_TIME rtTimestamp;
  REFERENCE_TIME rtTimelength;
};

#define DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT 0x00000001
#define DMO_OUTPUT_DATA_BUFFERF_TIME 0x00000002
#define DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH 0x00000004
// More output is ready than fitted in the buffer: call ProcessOutput again until the bit is clear.
#define DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE 0x01000000
#define DMO_E_INVALIDSTREAMINDEX ZELCC_HR(0x80040201)
#define DMO_E_INVALIDTYPE ZELCC_HR(0x80040202)
#define DMO_E_TYPE_NOT_SET ZELCC_HR(0x80040203)
#define DMO_E_NOTACCEPTING ZELCC_HR(0x80040204)
#define DMO_E_TYPE_NOT_ACCEPTED ZELCC_HR(0x80040207)

// Types are set on the streams first, then data is pushed with ProcessInput and pulled with
// ProcessOutput. AUDIO format and size queries rely on the types already chosen;
// DMO_E_TYPE_NOT_SET reports a missing one.
struct IMediaObject : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD stream, DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream, DWORD* flags) = 0;
  // typeIndex walks the offered types from 0 upwards until the call fails. The type returned
  // carries its own format block, which the caller frees with MoFreeMediaType.
  virtual HRESULT STDMETHODCALLTYPE GetInputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputType(DWORD stream, DWORD typeIndex, DMO_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead,
                                                     DWORD* alignment) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputMaxLatency(DWORD stream, REFERENCE_TIME* latency) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInputMaxLatency(DWORD stream, REFERENCE_TIME latency) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
  virtual HRESULT STDMETHODCALLTYPE Discontinuity(DWORD stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE AllocateStreamingResources() = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeStreamingResources() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD stream, DWORD* flags) = 0;
  // The object may keep a reference to the buffer after returning, so do not refill it until that
  // reference is released. DMO_E_NOTACCEPTING means output must be pulled first.
  virtual HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags,
                                                 REFERENCE_TIME timestamp, REFERENCE_TIME timelength) = 0;
  // buffers is an array of count entries, one for each output stream. S_FALSE is a success code
  // that means nothing was produced.
  virtual HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers,
                                                  DWORD* status) = 0;
  // Nonzero takes the lock and 0 gives it back, so the calls must pair up.
  virtual HRESULT STDMETHODCALLTYPE Lock(LONG lock) = 0;
};

// Allocates the format block (CoTaskMemAlloc) of `type`; MoFreeMediaType frees it and releases pUnk.
HRESULT MoInitMediaType(DMO_MEDIA_TYPE* type, DWORD formatBytes);
// Frees what the struct holds, not the struct itself, which may therefore live on the stack.
HRESULT MoFreeMediaType(DMO_MEDIA_TYPE* type);

inline constexpr IID IID_IMediaObject = {0xD8AD0F58, 0x5494, 0x4102, {0x97, 0xC5, 0xEC, 0x79, 0x8E, 0x59, 0xBC, 0xF4}};
inline constexpr IID IID_IMediaBuffer = {0x59EFF8B9, 0x938C, 0x4A26, {0x82, 0xF2, 0x95, 0xCB, 0x84, 0xCD, 0xC8, 0x37}};
inline constexpr CLSID CLSID_CWMAudioAEC = {
    0x745057C7, 0xF353, 0x4F2D, {0xA7, 0xEE, 0x58, 0x43, 0x44, 0x77, 0x73, 0x0E}};
inline constexpr GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIASUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID FORMAT_WaveFormatEx = {
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// The echo canceller's properties (format id of the platform's MFPKEY_WMAAECMA keys).
inline constexpr GUID kWmaAecMaProperties = {
    0x6F52C567, 0x0360, 0x4BD2, {0x96, 0x17, 0xCC, 0xBF, 0x14, 0x21, 0xC9, 0x39}};
// The pid numbers have gaps and are the identity of each key, so they must not be renumbered.
// Values are set through the object's IPropertyStore before streaming starts.
inline constexpr PROPERTYKEY MFPKEY_WMAAECMA_SYSTEM_MODE = {kWmaAecMaProperties, 2};
inline constexpr PROPERTYKEY MFPKEY_WMAAECMA_DMO_SOURCE_MODE = {kWmaAecMaProperties, 3};
// One 32-bit value holds both devices, capture in the low word and render in the high word:
// capture 2 with render 1 is 0x00010002.
inline constexpr PROPERTYKEY MFPKEY_WMAAECMA_DEVICE_INDEXES = {kWmaAecMaProperties, 4};
// Switches on manual settings; the FEATR keys below and the gain bounder take effect only with
// this set to VARIANT_TRUE.
inline constexpr PROPERTYKEY MFPKEY_WMAAECMA_FEATURE_MODE = {kWmaAecMaProperties, 5};
inline constexpr PROPERTYKEY MFPKEY_WMAAECMA_FEATR_NS = {kWmaAecMaProperties, 8};
inline constexpr PROPERTYKEY MFPKEY_WMAAECMA_FEATR_AES = {kWmaAecMaProperties, 10};
inline constexpr PROPERTYKEY MFPKEY_WMAAECMA_FEATR_AGC = {kWmaAecMaProperties, 11};
inline constexpr PROPERTYKEY MFPKEY_WMAAECMA_FEATR_ECHO_LENGTH = {kWmaAecMaProperties, 15};
inline constexpr PROPERTYKEY MFPKEY_WMAAECMA_MIC_GAIN_BOUNDER = {kWmaAecMaProperties, 21};
