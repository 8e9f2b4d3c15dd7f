// Wave audio and mixers: waveOut*/waveIn* with their header queues, and mixer* with destination
// lines, source lines and controls.
//
// Both stand on one audio back end (src/platform/audio/) with two drivers, chosen once per process
// (ZelccAudioReset chooses again):
//   - ZELCC_AUDIO=file:IN.wav,OUT.wav[;option...]: one capture endpoint reading IN.wav (converted
//     to the opened format, silence after its end) and one render endpoint writing OUT.wav (its
//     header completed at every stop and close). Streams move 10 ms periods on the layer's clock
//     (platform/clock.h); a render stream that runs dry for up to 100 ms catches up afterwards
//     instead of losing the time, so OUT.wav keeps its pace on a loaded machine. Options, for
//     tests: rate=HZ and channels=N (the only format the endpoints run), posbits=N (the position
//     counters wrap at 2^N samples), mixers=N (N mixer devices), mux (the wave-in destination
//     selects its source through a MUX control), micswitches=NAME|NAME (on/off controls of those
//     names on the microphone's line, after its volume and mute), speed=F (the render clock runs F times the
//     layer's clock), stallin=MS (capture stops after MS ms), failaddbuffer=N (waveInAddBuffer
//     fails from the N+1-th call of a handle on).
//   - ALSA (the default when ALSA lists a device, or ZELCC_AUDIO=alsa): snd_pcm in 10 ms periods,
//     snd_device_name_hint for the endpoints, snd_mixer simple elements of the first card for
//     volume, mute and boost. ZELCC_AUDIO=none gives a back end without endpoints.
// The volume and mute controls are real: they scale and mute the samples (the file driver in
// software, ALSA on the card).
//
// Wave semantics the system relies on: headers are filled and played in queue order; WHDR_INQUEUE
// stays set while the device holds a header and WHDR_DONE is set when it gives it back;
// dwBytesRecorded grows while a capture header fills; positions (TIME_SAMPLES or TIME_BYTES) count
// what was played or recorded since the stream began and wrap at 2^32 (or 2^posbits). Callbacks:
// CALLBACK_NULL, CALLBACK_EVENT and CALLBACK_FUNCTION (called on the back end's thread); window and
// thread callbacks fail with MMSYSERR_NOTSUPPORTED and a log line. Only 16-bit PCM runs.
#pragma once

#include <platform/mmsystem.h>
#include <platform/types.h>

// ---------------------------------------------------------------------------------------------
// Results and flags.

#define MMSYSERR_BASE 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_NOTENABLED 3
#define MMSYSERR_ALLOCATED 4
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOMEM 7
#define MMSYSERR_NOTSUPPORTED 8
#define MMSYSERR_BADERRNUM 9
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_HANDLEBUSY 12
#define MMSYSERR_INVALIDALIAS 13
#define MMSYSERR_NODRIVERCB 20
#define WAVERR_BASE 32
#define WAVERR_BADFORMAT (WAVERR_BASE + 0)
#define WAVERR_STILLPLAYING (WAVERR_BASE + 1)
#define WAVERR_UNPREPARED (WAVERR_BASE + 2)
#define MIXERR_BASE 1024
#define MIXERR_INVALLINE (MIXERR_BASE + 0)
#define MIXERR_INVALCONTROL (MIXERR_BASE + 1)
#define MIXERR_INVALVALUE (MIXERR_BASE + 2)

#define MAXPNAMELEN 32
#define MAXERRORLENGTH 256
#define WAVE_MAPPER static_cast<UINT>(-1)

#define WAVE_FORMAT_QUERY 0x0001
#define WAVE_ALLOWSYNC 0x0002
#define WAVE_MAPPED 0x0004
#define WAVE_FORMAT_DIRECT 0x0008
#define WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE 0x0010

#define CALLBACK_TYPEMASK 0x00070000
#define CALLBACK_NULL 0x00000000
#define CALLBACK_WINDOW 0x00010000
#define CALLBACK_TASK 0x00020000
#define CALLBACK_FUNCTION 0x00030000
#define CALLBACK_THREAD CALLBACK_TASK
#define CALLBACK_EVENT 0x00050000

#define WOM_OPEN 0x3BB
#define WOM_CLOSE 0x3BC
#define WOM_DONE 0x3BD
#define WIM_OPEN 0x3BE
#define WIM_CLOSE 0x3BF
#define WIM_DATA 0x3C0

#define WHDR_DONE 0x00000001
#define WHDR_PREPARED 0x00000002
#define WHDR_BEGINLOOP 0x00000004
#define WHDR_ENDLOOP 0x00000008
#define WHDR_INQUEUE 0x00000010

#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_IEEE_FLOAT 3
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

// dwFormats bits of the capabilities (the system tests the 48 kHz ones).
#define WAVE_FORMAT_1M16 0x00000004
#define WAVE_FORMAT_1S16 0x00000008
#define WAVE_FORMAT_2M16 0x00000040
#define WAVE_FORMAT_2S16 0x00000080
#define WAVE_FORMAT_4M16 0x00000400
#define WAVE_FORMAT_4S16 0x00000800
#define WAVE_FORMAT_48M16 0x00004000
#define WAVE_FORMAT_48S16 0x00008000
#define WAVE_FORMAT_96M16 0x00040000
#define WAVE_FORMAT_96S16 0x00080000

// dwSupport bits of the output capabilities.
#define WAVECAPS_PITCH 0x0001
#define WAVECAPS_PLAYBACKRATE 0x0002
#define WAVECAPS_VOLUME 0x0004
#define WAVECAPS_LRVOLUME 0x0008
#define WAVECAPS_SYNC 0x0010
#define WAVECAPS_SAMPLEACCURATE 0x0020

#define TIME_MS 0x0001
#define TIME_SAMPLES 0x0002
#define TIME_BYTES 0x0004
#define TIME_SMPTE 0x0008
#define TIME_MIDI 0x0010
#define TIME_TICKS 0x0020

// Driver messages of waveOutMessage/waveInMessage: the endpoint's function instance id (a wide
// string) and the size of that string in bytes, terminator included; the device interface path
// (here the endpoint id as well) and its size; on WAVE_MAPPER, the preferred voice device
// (param1 a DWORD for the device index, param2 one for flags, set to 0).
#define DRV_RESERVED 0x0800
#define DRV_QUERYDEVICEINTERFACE (DRV_RESERVED + 12)
#define DRV_QUERYDEVICEINTERFACESIZE (DRV_RESERVED + 13)
#define DRVM_MAPPER_CONSOLEVOICECOM_GET 0x2017
#define DRV_QUERYFUNCTIONINSTANCEID (DRV_RESERVED + 17)
#define DRV_QUERYFUNCTIONINSTANCEIDSIZE (DRV_RESERVED + 18)

// ---------------------------------------------------------------------------------------------
// Records.

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
using PWAVEFORMATEX = WAVEFORMATEX*;
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

struct WAVEHDR {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};
using PWAVEHDR = WAVEHDR*;
using LPWAVEHDR = WAVEHDR*;

using MMVERSION = UINT;

struct WAVEOUTCAPSW {
  WORD wMid;
  WORD wPid;
  MMVERSION vDriverVersion;
  WCHAR szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
  DWORD dwSupport;
};
using LPWAVEOUTCAPSW = WAVEOUTCAPSW*;

struct WAVEOUTCAPSA {
  WORD wMid;
  WORD wPid;
  MMVERSION vDriverVersion;
  char szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
  DWORD dwSupport;
};
using LPWAVEOUTCAPSA = WAVEOUTCAPSA*;

struct WAVEINCAPSW {
  WORD wMid;
  WORD wPid;
  MMVERSION vDriverVersion;
  WCHAR szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
};
using LPWAVEINCAPSW = WAVEINCAPSW*;

struct MMTIME {
  UINT wType;
  union {
    DWORD ms;
    DWORD sample;
    DWORD cb;
    DWORD ticks;
    struct {
      BYTE hour, min, sec, frame, fps, dummy;
      BYTE pad[2];
    } smpte;
    struct {
      DWORD songptrpos;
    } midi;
  } u;
};
using LPMMTIME = MMTIME*;

struct HWAVEOUT__;
struct HWAVEIN__;
struct HMIXER__;
using HWAVEOUT = HWAVEOUT__*;
using HWAVEIN = HWAVEIN__*;
using HMIXER = HMIXER__*;
using LPHWAVEOUT = HWAVEOUT*;
using LPHWAVEIN = HWAVEIN*;
using LPHMIXER = HMIXER*;
using HMIXEROBJ = void*;

// CALLBACK_FUNCTION: (handle, message, instance, param1, param2).
using LPWAVECALLBACK = void (*)(void* handle, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

// ---------------------------------------------------------------------------------------------
// Wave output and input.

UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsW(UINT_PTR deviceId, LPWAVEOUTCAPSW caps, UINT size);
// The ANSI form: the product name in the process's code page.
MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT size);
MMRESULT waveOutGetErrorTextW(MMRESULT error, LPWSTR text, UINT length);
MMRESULT waveOutOpen(LPHWAVEOUT handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags);
MMRESULT waveOutClose(HWAVEOUT handle);  // WAVERR_STILLPLAYING while headers are queued
MMRESULT waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size);
MMRESULT waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT size);
MMRESULT waveOutPause(HWAVEOUT handle);
MMRESULT waveOutRestart(HWAVEOUT handle);
MMRESULT waveOutReset(HWAVEOUT handle);  // gives every queued header back, position to 0
MMRESULT waveOutGetPosition(HWAVEOUT handle, LPMMTIME time, UINT size);
// Left volume in the low word, right in the high word, 0xFFFF each at full scale. A handle or a
// device id (0 .. count - 1) names the device; the volume scales what that device plays from now on.
MMRESULT waveOutGetVolume(HWAVEOUT handle, LPDWORD volume);
MMRESULT waveOutSetVolume(HWAVEOUT handle, DWORD volume);
MMRESULT waveOutGetID(HWAVEOUT handle, UINT* deviceId);
// Handles or device ids (cast) with DRV_QUERYFUNCTIONINSTANCEIDSIZE (param1: DWORD* size) and
// DRV_QUERYFUNCTIONINSTANCEID (param1: WCHAR buffer, param2: its size in bytes).
MMRESULT waveOutMessage(HWAVEOUT handle, UINT message, DWORD_PTR param1, DWORD_PTR param2);

UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsW(UINT_PTR deviceId, LPWAVEINCAPSW caps, UINT size);
MMRESULT waveInGetErrorTextW(MMRESULT error, LPWSTR text, UINT length);
MMRESULT waveInOpen(LPHWAVEIN handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags);
MMRESULT waveInClose(HWAVEIN handle);  // WAVERR_STILLPLAYING while headers are queued
MMRESULT waveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size);
MMRESULT waveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size);
MMRESULT waveInAddBuffer(HWAVEIN handle, LPWAVEHDR header, UINT size);
MMRESULT waveInStart(HWAVEIN handle);
MMRESULT waveInStop(HWAVEIN handle);   // the header being filled is given back
MMRESULT waveInReset(HWAVEIN handle);  // every header is given back, position to 0
MMRESULT waveInGetPosition(HWAVEIN handle, LPMMTIME time, UINT size);
MMRESULT waveInGetID(HWAVEIN handle, UINT* deviceId);
MMRESULT waveInMessage(HWAVEIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2);

// ---------------------------------------------------------------------------------------------
// Mixers.

#define MIXER_SHORT_NAME_CHARS 16
#define MIXER_LONG_NAME_CHARS 64

#define MIXER_OBJECTF_HANDLE 0x80000000
#define MIXER_OBJECTF_MIXER 0x00000000
#define MIXER_OBJECTF_HMIXER (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIXER)
#define MIXER_OBJECTF_WAVEOUT 0x10000000
#define MIXER_OBJECTF_HWAVEOUT (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_WAVEOUT)
#define MIXER_OBJECTF_WAVEIN 0x20000000
#define MIXER_OBJECTF_HWAVEIN (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_WAVEIN)

#define MIXER_GETLINEINFOF_DESTINATION 0x00000000
#define MIXER_GETLINEINFOF_SOURCE 0x00000001
#define MIXER_GETLINEINFOF_LINEID 0x00000002
#define MIXER_GETLINEINFOF_COMPONENTTYPE 0x00000003
#define MIXER_GETLINEINFOF_TARGETTYPE 0x00000004
#define MIXER_GETLINEINFOF_QUERYMASK 0x0000000F

#define MIXER_GETLINECONTROLSF_ALL 0x00000000
#define MIXER_GETLINECONTROLSF_ONEBYID 0x00000001
#define MIXER_GETLINECONTROLSF_ONEBYTYPE 0x00000002
#define MIXER_GETLINECONTROLSF_QUERYMASK 0x0000000F

#define MIXER_GETCONTROLDETAILSF_VALUE 0x00000000
#define MIXER_GETCONTROLDETAILSF_LISTTEXT 0x00000001
#define MIXER_GETCONTROLDETAILSF_QUERYMASK 0x0000000F
#define MIXER_SETCONTROLDETAILSF_VALUE 0x00000000
#define MIXER_SETCONTROLDETAILSF_CUSTOM 0x00000001
#define MIXER_SETCONTROLDETAILSF_QUERYMASK 0x0000000F

#define MIXERLINE_LINEF_ACTIVE 0x00000001
#define MIXERLINE_LINEF_DISCONNECTED 0x00008000
#define MIXERLINE_LINEF_SOURCE 0x80000000

#define MIXERLINE_COMPONENTTYPE_DST_FIRST 0x00000000
#define MIXERLINE_COMPONENTTYPE_DST_UNDEFINED 0
#define MIXERLINE_COMPONENTTYPE_DST_DIGITAL 1
#define MIXERLINE_COMPONENTTYPE_DST_LINE 2
#define MIXERLINE_COMPONENTTYPE_DST_MONITOR 3
#define MIXERLINE_COMPONENTTYPE_DST_SPEAKERS 4
#define MIXERLINE_COMPONENTTYPE_DST_HEADPHONES 5
#define MIXERLINE_COMPONENTTYPE_DST_TELEPHONE 6
#define MIXERLINE_COMPONENTTYPE_DST_WAVEIN 7
#define MIXERLINE_COMPONENTTYPE_DST_VOICEIN 8
#define MIXERLINE_COMPONENTTYPE_SRC_FIRST 0x00001000
#define MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED 0x1000
#define MIXERLINE_COMPONENTTYPE_SRC_DIGITAL 0x1001
#define MIXERLINE_COMPONENTTYPE_SRC_LINE 0x1002
#define MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE 0x1003
#define MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER 0x1004
#define MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC 0x1005
#define MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE 0x1006
#define MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER 0x1007
#define MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT 0x1008
#define MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY 0x1009
#define MIXERLINE_COMPONENTTYPE_SRC_ANALOG 0x100A

#define MIXERLINE_TARGETTYPE_UNDEFINED 0
#define MIXERLINE_TARGETTYPE_WAVEOUT 1
#define MIXERLINE_TARGETTYPE_WAVEIN 2
#define MIXERLINE_TARGETTYPE_MIDIOUT 3
#define MIXERLINE_TARGETTYPE_MIDIIN 4

#define MIXERCONTROL_CONTROLF_UNIFORM 0x00000001
#define MIXERCONTROL_CONTROLF_MULTIPLE 0x00000002
#define MIXERCONTROL_CONTROLF_DISABLED 0x80000000

#define MIXERCONTROL_CT_CLASS_MASK 0xF0000000
#define MIXERCONTROL_CT_CLASS_CUSTOM 0x00000000
#define MIXERCONTROL_CT_CLASS_METER 0x10000000
#define MIXERCONTROL_CT_CLASS_SWITCH 0x20000000
#define MIXERCONTROL_CT_CLASS_NUMBER 0x30000000
#define MIXERCONTROL_CT_CLASS_SLIDER 0x40000000
#define MIXERCONTROL_CT_CLASS_FADER 0x50000000
#define MIXERCONTROL_CT_CLASS_TIME 0x60000000
#define MIXERCONTROL_CT_CLASS_LIST 0x70000000
#define MIXERCONTROL_CT_UNITS_MASK 0x00FF0000
#define MIXERCONTROL_CT_UNITS_CUSTOM 0x00000000
#define MIXERCONTROL_CT_UNITS_BOOLEAN 0x00010000
#define MIXERCONTROL_CT_UNITS_SIGNED 0x00020000
#define MIXERCONTROL_CT_UNITS_UNSIGNED 0x00030000
#define MIXERCONTROL_CT_UNITS_DECIBELS 0x00040000
#define MIXERCONTROL_CT_UNITS_PERCENT 0x00050000

#define MIXERCONTROL_CONTROLTYPE_BOOLEAN 0x20010000
#define MIXERCONTROL_CONTROLTYPE_ONOFF 0x20010001
#define MIXERCONTROL_CONTROLTYPE_MUTE 0x20010002
#define MIXERCONTROL_CONTROLTYPE_LOUDNESS 0x20010004
#define MIXERCONTROL_CONTROLTYPE_VOLUME 0x50030001
#define MIXERCONTROL_CONTROLTYPE_SINGLESELECT 0x70010000
#define MIXERCONTROL_CONTROLTYPE_MUX 0x70010001

struct MIXERCAPSW {
  WORD wMid;
  WORD wPid;
  MMVERSION vDriverVersion;
  WCHAR szPname[MAXPNAMELEN];
  DWORD fdwSupport;
  DWORD cDestinations;
};
using LPMIXERCAPSW = MIXERCAPSW*;

struct MIXERLINEW {
  DWORD cbStruct;
  DWORD dwDestination;
  DWORD dwSource;
  DWORD dwLineID;
  DWORD fdwLine;
  DWORD_PTR dwUser;
  DWORD dwComponentType;
  DWORD cChannels;
  DWORD cConnections;
  DWORD cControls;
  WCHAR szShortName[MIXER_SHORT_NAME_CHARS];
  WCHAR szName[MIXER_LONG_NAME_CHARS];
  struct {
    DWORD dwType;
    DWORD dwDeviceID;
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
  } Target;
};
using LPMIXERLINEW = MIXERLINEW*;

struct MIXERCONTROLW {
  DWORD cbStruct;
  DWORD dwControlID;
  DWORD dwControlType;
  DWORD fdwControl;
  DWORD cMultipleItems;
  WCHAR szShortName[MIXER_SHORT_NAME_CHARS];
  WCHAR szName[MIXER_LONG_NAME_CHARS];
  union {
    struct {
      LONG lMinimum;
      LONG lMaximum;
    };
    struct {
      DWORD dwMinimum;
      DWORD dwMaximum;
    };
    DWORD dwReserved[6];
  } Bounds;
  union {
    DWORD cSteps;
    DWORD cbCustomData;
    DWORD dwReserved[6];
  } Metrics;
};
using LPMIXERCONTROLW = MIXERCONTROLW*;

struct MIXERLINECONTROLSW {
  DWORD cbStruct;
  DWORD dwLineID;
  union {
    DWORD dwControlID;
    DWORD dwControlType;
  };
  DWORD cControls;
  DWORD cbmxctrl;
  LPMIXERCONTROLW pamxctrl;
};
using LPMIXERLINECONTROLSW = MIXERLINECONTROLSW*;

struct MIXERCONTROLDETAILS {
  DWORD cbStruct;
  DWORD dwControlID;
  DWORD cChannels;
  union {
    HWND hwndOwner;
    DWORD cMultipleItems;
  };
  DWORD cbDetails;
  LPVOID paDetails;
};
using LPMIXERCONTROLDETAILS = MIXERCONTROLDETAILS*;

struct MIXERCONTROLDETAILS_BOOLEAN {
  LONG fValue;
};
struct MIXERCONTROLDETAILS_SIGNED {
  LONG lValue;
};
struct MIXERCONTROLDETAILS_UNSIGNED {
  DWORD dwValue;
};
struct MIXERCONTROLDETAILS_LISTTEXTW {
  DWORD dwParam1;
  DWORD dwParam2;
  WCHAR szName[MIXER_LONG_NAME_CHARS];
};

// The ANSI forms of the records: the texts in the process's code page.
struct MIXERCAPSA {
  WORD wMid;
  WORD wPid;
  MMVERSION vDriverVersion;
  char szPname[MAXPNAMELEN];
  DWORD fdwSupport;
  DWORD cDestinations;
};
using LPMIXERCAPSA = MIXERCAPSA*;

struct MIXERLINEA {
  DWORD cbStruct;
  DWORD dwDestination;
  DWORD dwSource;
  DWORD dwLineID;
  DWORD fdwLine;
  DWORD_PTR dwUser;
  DWORD dwComponentType;
  DWORD cChannels;
  DWORD cConnections;
  DWORD cControls;
  char szShortName[MIXER_SHORT_NAME_CHARS];
  char szName[MIXER_LONG_NAME_CHARS];
  struct {
    DWORD dwType;
    DWORD dwDeviceID;
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[MAXPNAMELEN];
  } Target;
};
using LPMIXERLINEA = MIXERLINEA*;

struct MIXERCONTROLA {
  DWORD cbStruct;
  DWORD dwControlID;
  DWORD dwControlType;
  DWORD fdwControl;
  DWORD cMultipleItems;
  char szShortName[MIXER_SHORT_NAME_CHARS];
  char szName[MIXER_LONG_NAME_CHARS];
  union {
    struct {
      LONG lMinimum;
      LONG lMaximum;
    };
    struct {
      DWORD dwMinimum;
      DWORD dwMaximum;
    };
    DWORD dwReserved[6];
  } Bounds;
  union {
    DWORD cSteps;
    DWORD cbCustomData;
    DWORD dwReserved[6];
  } Metrics;
};
using LPMIXERCONTROLA = MIXERCONTROLA*;

struct MIXERLINECONTROLSA {
  DWORD cbStruct;
  DWORD dwLineID;
  union {
    DWORD dwControlID;
    DWORD dwControlType;
  };
  DWORD cControls;
  DWORD cbmxctrl;
  LPMIXERCONTROLA pamxctrl;
};
using LPMIXERLINECONTROLSA = MIXERLINECONTROLSA*;

struct MIXERCONTROLDETAILS_LISTTEXTA {
  DWORD dwParam1;
  DWORD dwParam2;
  char szName[MIXER_LONG_NAME_CHARS];
};

UINT mixerGetNumDevs();
MMRESULT mixerGetDevCapsW(UINT_PTR mixerId, LPMIXERCAPSW caps, UINT size);
// Only CALLBACK_NULL opens; the handle names the mixer in the other calls with MIXER_OBJECTF_HMIXER.
MMRESULT mixerOpen(LPHMIXER handle, UINT mixerId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT mixerClose(HMIXER handle);
// The mixer of a mixer id, an open mixer, a wave device id or an open wave handle.
MMRESULT mixerGetID(HMIXEROBJ object, UINT* mixerId, DWORD flags);
MMRESULT mixerGetLineInfoW(HMIXEROBJ object, LPMIXERLINEW line, DWORD flags);
MMRESULT mixerGetLineControlsW(HMIXEROBJ object, LPMIXERLINECONTROLSW controls, DWORD flags);
MMRESULT mixerGetControlDetailsW(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags);
MMRESULT mixerSetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags);
MMRESULT mixerGetDevCapsA(UINT_PTR mixerId, LPMIXERCAPSA caps, UINT size);
MMRESULT mixerGetLineInfoA(HMIXEROBJ object, LPMIXERLINEA line, DWORD flags);
MMRESULT mixerGetLineControlsA(HMIXEROBJ object, LPMIXERLINECONTROLSA controls, DWORD flags);
// MIXER_GETCONTROLDETAILSF_LISTTEXT fills MIXERCONTROLDETAILS_LISTTEXTA records.
MMRESULT mixerGetControlDetailsA(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags);

// Forgets the chosen driver so that the next call reads ZELCC_AUDIO again (tests switch between
// file devices). Streams still open keep the driver they were opened on.
void ZelccAudioReset();
