// DirectSound: playback and capture buffers as rings over the audio back end (platform/audio.h),
// and the private device property set that lists one device GUID per Wave device.
//
// A buffer is a block of memory whose cursors follow the layer's clock (platform/clock.h) at the
// format's byte rate while it plays or captures. Whenever a cursor is read, a region is locked or
// the buffer's own pump runs (every 5 ms of real time), the bytes the play cursor has passed are
// handed to the device's stream (the back end's file device writes them to OUT.wav), and the
// bytes the capture cursor has passed are taken from the device. So a test on a ManualClock sees
// exactly the bytes of the clock's time come out, and a real device is fed in real time.
//   - The write cursor runs 10 ms ahead of the play cursor while playing (equal when stopped);
//     the capture cursor runs 10 ms ahead of the read cursor.
//   - A buffer played once stops when its play cursor reaches the end; the cursor is then 0.
//   - A buffer whose device went away (ZelccAudioSetEndpointPresent) is lost: Lock and Play answer
//     DSERR_BUFFERLOST until Restore, which succeeds once the device is back, reopens its stream
//     and clears the memory.
//   - Volume in hundredths of a decibel, -10000 (silence) to 0; it scales what is handed on.
//   - 8- and 16-bit PCM, 1 or 2 channels, at a rate the device runs.
// Primary buffers, 3D, effects, position notifications, frequency changes and flags the system
// does not use fail with DSERR_UNSUPPORTED (capabilities with E_NOTIMPL) and a log line.
#pragma once

#include <platform/audio.h>
#include <platform/com.h>
#include <platform/types.h>

#define DS_OK S_OK
#define DSERR_ALLOCATED ZELCC_HR(0x8878000A)
#define DSERR_CONTROLUNAVAIL ZELCC_HR(0x8878001E)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL ZELCC_HR(0x88780032)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED ZELCC_HR(0x88780046)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT ZELCC_HR(0x88780064)
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER ZELCC_HR(0x88780078)
#define DSERR_ALREADYINITIALIZED ZELCC_HR(0x88780082)
#define DSERR_NOAGGREGATION CLASS_E_NOAGGREGATION
#define DSERR_BUFFERLOST ZELCC_HR(0x88780096)
#define DSERR_UNINITIALIZED ZELCC_HR(0x887800AA)

#define DSSCL_NORMAL 0x00000001
#define DSSCL_PRIORITY 0x00000002
#define DSSCL_EXCLUSIVE 0x00000003
#define DSSCL_WRITEPRIMARY 0x00000004

#define DSBCAPS_PRIMARYBUFFER 0x00000001
#define DSBCAPS_STATIC 0x00000002
#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
#define DSBCAPS_CTRL3D 0x00000010
#define DSBCAPS_CTRLFREQUENCY 0x00000020
#define DSBCAPS_CTRLPAN 0x00000040
#define DSBCAPS_CTRLVOLUME 0x00000080
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100
#define DSBCAPS_CTRLFX 0x00000200
#define DSBCAPS_STICKYFOCUS 0x00004000
#define DSBCAPS_GLOBALFOCUS 0x00008000
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000

#define DSBPLAY_LOOPING 0x00000001
#define DSBSTATUS_PLAYING 0x00000001
#define DSBSTATUS_BUFFERLOST 0x00000002
#define DSBSTATUS_LOOPING 0x00000004
#define DSBLOCK_FROMWRITECURSOR 0x00000001
#define DSBLOCK_ENTIREBUFFER 0x00000002
#define DSBVOLUME_MIN -10000
#define DSBVOLUME_MAX 0

#define DSCBCAPS_WAVEMAPPED 0x80000000
#define DSCBCAPS_CTRLFX 0x00000200
#define DSCBLOCK_ENTIREBUFFER 0x00000001
#define DSCBSTATUS_CAPTURING 0x00000001
#define DSCBSTATUS_LOOPING 0x00000002
#define DSCBSTART_LOOPING 0x00000001

struct DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
  GUID guid3DAlgorithm;
};
using LPDSBUFFERDESC = DSBUFFERDESC*;
using LPCDSBUFFERDESC = const DSBUFFERDESC*;

struct DSCEFFECTDESC;
struct DSCBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
  DWORD dwFXCount;
  DSCEFFECTDESC* lpDSCFXDesc;
};
using LPCDSCBUFFERDESC = const DSCBUFFERDESC*;

struct DSCAPS;
struct DSBCAPS;
struct DSCCAPS;
struct DSCBCAPS;

struct IDirectSoundBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCaps(DSBCAPS* caps) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVolume(LPLONG volume) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPan(LPLONG pan) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD frequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(struct IDirectSound* directSound, LPCDSBUFFERDESC desc) = 0;
  virtual HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD bytes1, LPVOID* audio2,
                                         LPDWORD bytes2, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD newPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX format) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPan(LONG pan) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFrequency(DWORD frequency) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock(LPVOID audio1, DWORD bytes1, LPVOID audio2, DWORD bytes2) = 0;
  virtual HRESULT STDMETHODCALLTYPE Restore() = 0;
};
using LPDIRECTSOUNDBUFFER = IDirectSoundBuffer*;

struct IDirectSound : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer,
                                                      LPUNKNOWN outer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCaps(DSCAPS* caps) = 0;
  virtual HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                                         LPDIRECTSOUNDBUFFER* duplicate) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD level) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compact() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD config) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(const GUID* device) = 0;
};
using LPDIRECTSOUND = IDirectSound*;

struct IDirectSoundCaptureBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCaps(DSCBCAPS* caps) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD captureCursor, LPDWORD readCursor) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(struct IDirectSoundCapture* capture, LPCDSCBUFFERDESC desc) = 0;
  virtual HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD bytes1, LPVOID* audio2,
                                         LPDWORD bytes2, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock(LPVOID audio1, DWORD bytes1, LPVOID audio2, DWORD bytes2) = 0;
};
using LPDIRECTSOUNDCAPTUREBUFFER = IDirectSoundCaptureBuffer*;

struct IDirectSoundCapture : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                                        LPUNKNOWN outer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCaps(DSCCAPS* caps) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(const GUID* device) = 0;
};
using LPDIRECTSOUNDCAPTURE = IDirectSoundCapture*;

// Kernel-streaming property sets (only the DirectSound device property set is answered).
struct IKsPropertySet : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Get(REFGUID set, ULONG id, LPVOID instanceData, ULONG instanceLength,
                                        LPVOID propertyData, ULONG dataLength, PULONG bytesReturned) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set(REFGUID set, ULONG id, LPVOID instanceData, ULONG instanceLength,
                                        LPVOID propertyData, ULONG dataLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE QuerySupport(REFGUID set, ULONG id, PULONG typeSupport) = 0;
};

inline constexpr IID IID_IDirectSound = {0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr IID IID_IDirectSoundBuffer = {
    0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr IID IID_IDirectSoundCapture = {
    0xB0210781, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
inline constexpr IID IID_IDirectSoundCaptureBuffer = {
    0xB0210782, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
inline constexpr IID IID_IKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
inline constexpr GUID DSDEVID_DefaultPlayback = {
    0xDEF00000, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
inline constexpr GUID DSDEVID_DefaultCapture = {
    0xDEF00001, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
inline constexpr GUID DSDEVID_DefaultVoicePlayback = {
    0xDEF00002, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
inline constexpr GUID DSDEVID_DefaultVoiceCapture = {
    0xDEF00003, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};

// The private class whose IKsPropertySet answers the device property set.
inline constexpr CLSID CLSID_DirectSoundPrivate = {
    0x11AB3EC0, 0x25EC, 0x11D1, {0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
inline constexpr GUID DSPROPSETID_DirectSoundDevice = {
    0x84624F82, 0x25EC, 0x11D1, {0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
#define DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W 7
#define KSPROPERTY_SUPPORT_GET 0x00000001

enum DIRECTSOUNDDEVICE_TYPE {
  DIRECTSOUNDDEVICE_TYPE_EMULATED,
  DIRECTSOUNDDEVICE_TYPE_VXD,
  DIRECTSOUNDDEVICE_TYPE_WDM
};
enum DIRECTSOUNDDEVICE_DATAFLOW { DIRECTSOUNDDEVICE_DATAFLOW_RENDER, DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE };

struct DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA {
  DIRECTSOUNDDEVICE_TYPE Type;
  DIRECTSOUNDDEVICE_DATAFLOW DataFlow;
  GUID DeviceId;
  LPWSTR Description;
  LPWSTR Module;
  LPWSTR Interface;
  ULONG WaveDeviceId;
};
using PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA = DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA*;
// TRUE to go on, FALSE to stop.
using LPFNDIRECTSOUNDDEVICEENUMERATECALLBACKW = BOOL (*)(PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA, LPVOID);
struct DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA {
  LPFNDIRECTSOUNDDEVICEENUMERATECALLBACKW Callback;
  LPVOID Context;
};

// A null device or DSDEVID_Default[Voice]Playback opens the default render endpoint; otherwise the
// GUID is one the property set lists (DSERR_NODRIVER for any other).
HRESULT DirectSoundCreate(const GUID* device, LPDIRECTSOUND* directSound, LPUNKNOWN outer);
HRESULT DirectSoundCaptureCreate(const GUID* device, LPDIRECTSOUNDCAPTURE* capture, LPUNKNOWN outer);

namespace dsound {
// DSOUND.DLL's class-object entry point: CLSID_DirectSoundPrivate with IID_IClassFactory.
HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object);
}  // namespace dsound
