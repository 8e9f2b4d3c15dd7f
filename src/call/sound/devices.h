// Wave device numbers translated into the other device worlds (Core Audio endpoint indexes,
// DirectSound device GUIDs), and the mixer operations behind the script's mixer functions. Plain
// functions without state; they run on the calling thread and take no lock.
#pragma once

#include <platform/audio.h>
#include <platform/dsound.h>
#include <platform/types.h>

// Data flows of the Core Audio and DirectSound device enumerations.
#define SOUND_DATAFLOW_RENDER 0
#define SOUND_DATAFLOW_CAPTURE 1

// The endpoint's index among the active endpoints of its data flow, or -1.
INT32 WaveOutToEndpointIndex(INT32 waveDevice);
INT32 WaveInToEndpointIndex(INT32 waveDevice);

// 1 with the device's GUID, else 0 with the GUID zeroed.
BOOL WaveDeviceToDirectSoundGuid(GUID* guid, INT32 dataFlow, INT32 waveDevice);
// S_OK with the device property set, else E_INVALIDARG and null.
HRESULT DirectSoundPrivatePropertySet(IKsPropertySet** propertySet);
// The search record of WaveDeviceToDirectSoundGuid.
struct DirectSoundDeviceSearch {
  BOOL found;
  INT32 dataFlow;
  INT32 waveDevice;
  GUID device;
};
BOOL DirectSoundDeviceEnumMatch(PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA description, LPVOID search);

enum MixerAction {
  MIXER_ACTION_SET_VOLUME = 0,
  MIXER_ACTION_GET_VOLUME = 1,
  MIXER_ACTION_SET_MUTE = 2,
  MIXER_ACTION_GET_MUTE = 3,
  MIXER_ACTION_SET_BOOST = 4,
  MIXER_ACTION_GET_BOOST = 5,
};

// 1 when opened into the empty slot, with the mixer id of the open handle.
BOOL MixerOpenDevice(HWND window, HMIXER* slot, UINT mixerId, UINT* openedId);
// 1 when the action succeeded on at least one matching line; a get leaves the value of the last
// line read in `value`.
BOOL MixerPerformAction(HMIXER mixer, DWORD* value, DWORD destinationType, DWORD sourceType, INT32 action);
BOOL MixerLineAction(MIXERLINEA* line, DWORD* value, HMIXER mixer, DWORD destinationType, DWORD sourceType,
                     INT32 action);
// A wave-in destination's list control: is the source selected; select or deselect it.
BOOL MixerGetRecordingSource(HMIXER mixer, DWORD destinationType, DWORD sourceType, BOOL* selected);
BOOL MixerSetRecordingSource(HMIXER mixer, DWORD destinationType, DWORD sourceType, BOOL select);
