// Wave device numbers as Core Audio endpoint indexes and DirectSound GUIDs, and mixer actions.
#include "call/sound/devices.h"

#include <platform/com.h>
#include <platform/coreaudio.h>
#include <platform/text.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Asks the wave driver for the endpoint id string behind the device number, then walks the active
// endpoints until one has the same id; its position is the result. A failure on the way ends in
// -1. The calling thread needs COM initialised.
INT32 WaveToEndpointIndex(INT32 waveDevice, bool output) {
  auto message = [&](UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
    // Going through UINT keeps -1 as 0xFFFFFFFF, the value of WAVE_MAPPER, instead of
    // sign-extending it to 64 bits.
    const auto device = static_cast<UINT_PTR>(static_cast<UINT>(waveDevice));
    return output ? waveOutMessage(reinterpret_cast<HWAVEOUT>(device), msg, p1, p2)
                  : waveInMessage(reinterpret_cast<HWAVEIN>(device), msg, p1, p2);
  };
  DWORD size = 0;
  if (message(DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&size), 0) != MMSYSERR_NOERROR) return -1;
  // size is in bytes; the extra zeroed WCHAR keeps the string terminated even if the driver fills
  // all of its size bytes.
  auto* id = static_cast<WCHAR*>(CoTaskMemAlloc(size + 2));
  if (!id) return -1;
  std::memset(id, 0, size + 2);
  INT32 result = -1;
  if (message(DRV_QUERYFUNCTIONINSTANCEID, reinterpret_cast<DWORD_PTR>(id), size) == MMSYSERR_NOERROR) {
    IMMDeviceEnumerator* enumerator = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                   reinterpret_cast<void**>(&enumerator)))) {
      IMMDeviceCollection* devices = nullptr;
      if (SUCCEEDED(enumerator->EnumAudioEndpoints(output ? eRender : eCapture, DEVICE_STATE_ACTIVE, &devices))) {
        UINT count = 0;
        devices->GetCount(&count);
        for (UINT i = 0; i < count && result < 0; ++i) {
          IMMDevice* device = nullptr;
          // An endpoint that cannot be read is skipped but still uses up its index.
          if (FAILED(devices->Item(i, &device))) continue;
          LPWSTR endpoint = nullptr;
          if (SUCCEEDED(device->GetId(&endpoint)) && endpoint) {
            if (_wcsicmp(endpoint, id) == 0) result = static_cast<INT32>(i);
            CoTaskMemFree(endpoint);
          }
          device->Release();
        }
        devices->Release();
      }
      enumerator->Release();
    }
  }
  CoTaskMemFree(id);
  return result;
}

constexpr const char* kBoostWords[] = {"db", "sensib", "boost", "gain", "ganh", "agc", "cag", "aument", "amplific"};

// Matches any part of the name without regard to case: "Mic +20dB" becomes "mic +20db" and is
// caught by "db". The words in the table must therefore be lower case.
bool ContainsBoostWord(const char* name) {
  std::string lower(name);
  // The cast matters for accented letters: tolower is undefined for negative values other than
  // EOF, which a signed char above 127 would give.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : kBoostWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

HMIXEROBJ Object(HMIXER mixer) {
  return reinterpret_cast<HMIXEROBJ>(mixer);
}

// One 32-bit value of a control, uniform over its channels.
bool ControlValue(HMIXER mixer, DWORD controlId, DWORD* value, bool set) {
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = controlId;
  // One channel makes the mixer treat the control as uniform, so a set gives all its channels the
  // same value.
  d.cChannels = 1;
  d.cMultipleItems = 0;
  d.cbDetails = sizeof(DWORD);
  d.paDetails = value;
  return (set ? mixerSetControlDetails(Object(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE)
              : mixerGetControlDetailsA(Object(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE)) ==
         MMSYSERR_NOERROR;
}

// Fails when the line has no control of this type. Only dwLineID is taken from line, so it must
// come from a successful line query.
bool ControlOfType(HMIXER mixer, const MIXERLINEA& line, DWORD type, MIXERCONTROLA* control) {
  MIXERLINECONTROLSA lc{};
  lc.cbStruct = sizeof lc;
  lc.dwLineID = line.dwLineID;
  lc.dwControlType = type;
  lc.cControls = 1;
  lc.cbmxctrl = sizeof(MIXERCONTROLA);
  lc.pamxctrl = control;
  return mixerGetLineControlsA(Object(mixer), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
         MMSYSERR_NOERROR;
}

bool AllControls(HMIXER mixer, const MIXERLINEA& line, std::vector<MIXERCONTROLA>* controls) {
  if (line.cControls == 0) return false;
  controls->assign(line.cControls, MIXERCONTROLA{});
  MIXERLINECONTROLSA lc{};
  lc.cbStruct = sizeof lc;
  lc.dwLineID = line.dwLineID;
  lc.cControls = line.cControls;
  lc.cbmxctrl = sizeof(MIXERCONTROLA);
  lc.pamxctrl = controls->data();
  return mixerGetLineControlsA(Object(mixer), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) ==
         MMSYSERR_NOERROR;
}

// The list control of a destination with its items' source types and values.
struct SourceList {
  MIXERCONTROLA control{};
  DWORD channels = 0;
  DWORD items = 0;
  std::vector<DWORD> sourceTypes;  // per item and channel, as the texts come
  std::vector<MIXERCONTROLDETAILS_BOOLEAN> values;
};

// Finds the destination line by component type, takes its first list-class control, and reads the
// item texts and selection flags. The texts serve only for dwParam1, the source line's id, which
// is turned into a component type. A false result may leave list partly filled.
bool ReadSourceList(HMIXER mixer, DWORD destinationType, SourceList* list) {
  MIXERLINEA line{};
  line.cbStruct = sizeof line;
  line.dwComponentType = destinationType;
  if (mixerGetLineInfoA(Object(mixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) !=
      MMSYSERR_NOERROR) {
    return false;
  }
  std::vector<MIXERCONTROLA> controls;
  if (!AllControls(mixer, line, &controls)) return false;
  const MIXERCONTROLA* found = nullptr;
  for (const MIXERCONTROLA& c : controls) {
    if ((c.dwControlType & MIXERCONTROL_CT_CLASS_MASK) == MIXERCONTROL_CT_CLASS_LIST) {
      found = &c;
      break;
    }
  }
  if (!found) return false;
  list->control = *found;
  // A uniform control has one flag per item for all channels. A stereo list of 3 items has 2 * 3 =
  // 6 cells, a uniform one 3.
  list->channels = (found->fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : line.cChannels;
  // Without the multiple flag there are no cells: both detail queries are skipped, and the loops
  // over sourceTypes find nothing.
  list->items = (found->fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) ? found->cMultipleItems : 0;
  const size_t cells = static_cast<size_t>(list->channels) * list->items;
  std::vector<MIXERCONTROLDETAILS_LISTTEXTA> texts(cells);
  list->values.assign(cells, MIXERCONTROLDETAILS_BOOLEAN{});
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = found->dwControlID;
  d.cChannels = list->channels;
  d.cMultipleItems = list->items;
  d.cbDetails = sizeof(MIXERCONTROLDETAILS_LISTTEXTA);
  d.paDetails = texts.data();
  if (cells && mixerGetControlDetailsA(Object(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT) !=
                   MMSYSERR_NOERROR) {
    return false;
  }
  d.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
  d.paDetails = list->values.data();
  if (cells && mixerGetControlDetailsA(Object(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) !=
                   MMSYSERR_NOERROR) {
    return false;
  }
  // A source whose line cannot be queried keeps type 0, which equals no source component type,
  // since those start at 0x1000.
  list->sourceTypes.assign(cells, 0);
  for (size_t i = 0; i < cells; ++i) {
    MIXERLINEA source{};
    source.cbStruct = sizeof source;
    source.dwLineID = texts[i].dwParam1;
    if (mixerGetLineInfoA(Object(mixer), &source, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID) ==
        MMSYSERR_NOERROR) {
      list->sourceTypes[i] = source.dwComponentType;
    }
  }
  return true;
}

// Writes the flags of all items at once. values must keep the size ReadSourceList gave it, as the
// mixer reads channels * items cells from it.
bool WriteSourceList(HMIXER mixer, SourceList* list) {
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = list->control.dwControlID;
  d.cChannels = list->channels;
  d.cMultipleItems = list->items;
  d.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
  d.paDetails = list->values.data();
  return mixerSetControlDetails(Object(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
         MMSYSERR_NOERROR;
}

}  // namespace

INT32 WaveOutToEndpointIndex(INT32 waveDevice) {
  return WaveToEndpointIndex(waveDevice, true);
}

INT32 WaveInToEndpointIndex(INT32 waveDevice) {
  return WaveToEndpointIndex(waveDevice, false);
}

// Takes the class factory straight from the DLL's entry point and has it make the property set.
// The caller releases the set on S_OK; a failure becomes E_INVALIDARG, whatever the inner call
// returned.
HRESULT DirectSoundPrivatePropertySet(IKsPropertySet** propertySet) {
  *propertySet = nullptr;
  // DSOUND.DLL's entry point; this build always has it.
  HRESULT (*getClassObject)(REFCLSID, REFIID, LPVOID*) = dsound::DllGetClassObject;
  IClassFactory* factory = nullptr;
  if (!getClassObject ||
      FAILED(getClassObject(CLSID_DirectSoundPrivate, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
    return E_INVALIDARG;
  }
  const HRESULT hr = factory->CreateInstance(nullptr, IID_IKsPropertySet, reinterpret_cast<void**>(propertySet));
  factory->Release();
  if (FAILED(hr)) {
    *propertySet = nullptr;
    return E_INVALIDARG;
  }
  return S_OK;
}

// Called for the devices in turn during the enumeration: 0 ends it at the first match of flow and
// number, 1 asks for the next device.
BOOL DirectSoundDeviceEnumMatch(PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA description, LPVOID search) {
  auto* s = static_cast<DirectSoundDeviceSearch*>(search);
  if (static_cast<INT32>(description->DataFlow) == s->dataFlow &&
      description->WaveDeviceId == static_cast<ULONG>(s->waveDevice)) {
    s->device = description->DeviceId;
    s->found = 1;
    return 0;
  }
  return 1;
}

BOOL WaveDeviceToDirectSoundGuid(GUID* guid, INT32 dataFlow, INT32 waveDevice) {
  std::memset(guid, 0, sizeof *guid);
  IKsPropertySet* set = nullptr;
  if (FAILED(DirectSoundPrivatePropertySet(&set))) return 0;
  DirectSoundDeviceSearch search{0, dataFlow, waveDevice, GUID_NULL};
  DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA request{DirectSoundDeviceEnumMatch, &search};
  // The callback runs before Get returns, so search can live on the stack. Get's own result is not
  // looked at; search.found decides, and it stays 0 when no device matched.
  set->Get(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W, nullptr, 0, &request,
           sizeof request, nullptr);
  set->Release();
  if (search.found) *guid = search.device;
  return search.found;
}

// An occupied slot is refused and left alone, so the handle in it is not overwritten and lost. The
// caller closes the handle opened here.
BOOL MixerOpenDevice(HWND, HMIXER* slot, UINT mixerId, UINT* openedId) {
  if (*slot) return 0;
  // The platform is always one that delivers no mixer messages to windows (CALLBACK_NULL).
  if (mixerOpen(slot, mixerId, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    *slot = nullptr;
    return 0;
  }
  mixerGetID(Object(*slot), openedId, MIXER_OBJECTF_HMIXER);
  return 1;
}

BOOL MixerPerformAction(HMIXER mixer, DWORD* value, DWORD destinationType, DWORD sourceType, INT32 action) {
  MIXERCAPSA caps{};
  // The mixer API accepts an open handle here in place of a device id, hence the cast.
  if (!mixer || mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(mixer), &caps, sizeof caps) != MMSYSERR_NOERROR ||
      caps.cDestinations == 0) {
    return 0;
  }
  BOOL result = 0;
  for (DWORD d = 0; d < caps.cDestinations; ++d) {
    MIXERLINEA destination{};
    destination.cbStruct = sizeof destination;
    destination.dwDestination = d;
    if (mixerGetLineInfoA(Object(mixer), &destination, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION) !=
            MMSYSERR_NOERROR ||
        destination.dwComponentType != destinationType) {
      continue;
    }
    // Equal types address the destination line itself, such as the master volume of the speakers,
    // rather than a source feeding it.
    if (sourceType == destinationType) {
      result |= MixerLineAction(&destination, value, mixer, destinationType, sourceType, action);
      continue;
    }
    for (DWORD s = 0; s < destination.cConnections; ++s) {
      MIXERLINEA source{};
      source.cbStruct = sizeof source;
      source.dwDestination = d;
      source.dwSource = s;
      if (mixerGetLineInfoA(Object(mixer), &source, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) !=
              MMSYSERR_NOERROR ||
          source.cControls == 0 || source.dwComponentType != sourceType) {
        continue;
      }
      // The results are ORed, so one line that succeeds is enough and a later failure does not
      // take it back.
      result |= MixerLineAction(&source, value, mixer, destinationType, sourceType, action);
    }
  }
  return result;
}

// Volume and mute go to the line's control of that type, boost to a control found by its name. The
// set actions read *value and the get actions write it; an unknown action gives 0.
BOOL MixerLineAction(MIXERLINEA* line, DWORD* value, HMIXER mixer, DWORD destinationType, DWORD sourceType,
                     INT32 action) {
  MIXERCONTROLA control{};
  switch (action) {
    case MIXER_ACTION_SET_VOLUME:
    case MIXER_ACTION_GET_VOLUME:
      return ControlOfType(mixer, *line, MIXERCONTROL_CONTROLTYPE_VOLUME, &control) &&
             ControlValue(mixer, control.dwControlID, value, action == MIXER_ACTION_SET_VOLUME);
    case MIXER_ACTION_SET_MUTE:
    case MIXER_ACTION_GET_MUTE: {
      // On the recording destination a muted source is one that is not selected.
      if (destinationType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN) {
        if (action == MIXER_ACTION_SET_MUTE) {
          // A mute value of 0 selects the source, and another value deselects it. When the list
          // control is missing or the write fails, the line's own mute control below is tried.
          if (MixerSetRecordingSource(mixer, destinationType, sourceType, *value == 0)) return 1;
        } else {
          BOOL selected = 0;
          if (MixerGetRecordingSource(mixer, destinationType, sourceType, &selected)) {
            *value = selected ? 0 : 1;
            return 1;
          }
        }
      }
      return ControlOfType(mixer, *line, MIXERCONTROL_CONTROLTYPE_MUTE, &control) &&
             ControlValue(mixer, control.dwControlID, value, action == MIXER_ACTION_SET_MUTE);
    }
    case MIXER_ACTION_SET_BOOST:
    case MIXER_ACTION_GET_BOOST: {
      std::vector<MIXERCONTROLA> controls;
      if (!AllControls(mixer, *line, &controls)) return 0;
      for (const MIXERCONTROLA& c : controls) {
        // The first control with a fitting name decides; if access to it fails, no later one is
        // tried.
        if (ContainsBoostWord(c.szName)) return ControlValue(mixer, c.dwControlID, value, action == MIXER_ACTION_SET_BOOST);
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Stepping by channels visits each item once and reads its first channel's flag: with 2 channels,
// the second item is at cell 2. When channels is 0, sourceTypes is empty and the loop does not
// run. The first item of the type answers.
BOOL MixerGetRecordingSource(HMIXER mixer, DWORD destinationType, DWORD sourceType, BOOL* selected) {
  SourceList list;
  if (!ReadSourceList(mixer, destinationType, &list)) return 0;
  for (size_t i = 0; i < list.sourceTypes.size(); i += list.channels) {
    if (list.sourceTypes[i] == sourceType) {
      *selected = list.values[i].fValue;
      return 1;
    }
  }
  return 0;
}

// Works in two writes. With the items line and microphone and one channel, selecting the
// microphone writes {1, 0} and then {0, 1}; deselecting it stops after {1, 0}. The flags read from
// the mixer are cleared first, so earlier selections of other sources are not kept.
BOOL MixerSetRecordingSource(HMIXER mixer, DWORD destinationType, DWORD sourceType, BOOL select) {
  SourceList list;
  if (!ReadSourceList(mixer, destinationType, &list)) return 0;
  const bool single = list.control.dwControlType == MIXERCONTROL_CONTROLTYPE_SINGLESELECT ||
                      list.control.dwControlType == MIXERCONTROL_CONTROLTYPE_MUX;
  auto clear = [&] {
    for (auto& v : list.values) v.fValue = 0;
  };
  // i is the item's first cell. With 2 channels the second item covers cells 2 and 3; with 1
  // channel both lines hit the same cell.
  auto mark = [&](size_t i) {
    list.values[i].fValue = 1;
    list.values[i + list.channels - 1].fValue = 1;
  };
  // First move the selection away from the source.
  clear();
  for (size_t i = 0; i < list.sourceTypes.size(); i += list.channels) {
    // If the list has no other source, nothing is marked and the write below clears the whole
    // selection.
    if (list.sourceTypes[i] != sourceType) {
      mark(i);
      break;
    }
  }
  if (!WriteSourceList(mixer, &list)) return 0;
  if (!select) return 1;
  clear();
  for (size_t i = 0; i < list.sourceTypes.size(); i += list.channels) {
    if (list.sourceTypes[i] == sourceType) {
      mark(i);
      // A single-select list takes one item, so the first match ends the search; in other lists
      // each item of the type is marked.
      if (single) break;
    }
  }
  return WriteSourceList(mixer, &list) ? 1 : 0;
}
