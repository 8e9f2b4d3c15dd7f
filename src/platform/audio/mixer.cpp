// mixer* over the driver's mixers. Every mixer has two destinations:
//   0 "Speakers" (speakers, one wave-out source) with the speaker's volume and mute, and
//   1 "Wave In" (wave-in) with one microphone source and the microphone's volume, mute and boost
//     (an on/off control) on the destination; in the MUX layout the destination has three
//     sources (line, CD, microphone), one MUX control, and the controls sit on the microphone.
// A control the endpoint does not have is not listed, so a driver without controls shows lines
// without controls.
#include <platform/audio.h>
#include <platform/kernel_object.h>
#include <platform/text.h>

#include <algorithm>
#include <vector>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "driver.h"

using platform::audio::CurrentDriver;
using platform::audio::EndpointControls;
using platform::audio::Flow;
using platform::audio::MixerInfo;

namespace platform::audio {
// Resolve takes a negative result to mean that the handle is not a wave handle of this flow.
int WaveHandleEndpoint(const void* handle, Flow flow);
}

namespace {

// Apart from kMicSwitch, these values also serve as control ids that programs see, so renumbering
// them changes the ids. They must start above 0 and stay below kFirstSwitchId to keep ids unique.
enum ControlKind { kSpeakerVolume = 1, kSpeakerMute, kMicVolume, kMicMute, kMicBoost, kMux, kMicSwitch };
// A switch's id minus this is its index in both micSwitches and micSwitchValues.
constexpr DWORD kFirstSwitchId = 16;  // the microphone's named switches: 16, 17, ...

struct Control {
  DWORD id;
  ControlKind kind;
};

// One mixer line, built fresh by Lines for each request. The names point at string literals, so
// copying a Line is harmless.
struct Line {
  DWORD destination;
  DWORD source;  // 0xFFFFFFFF for a destination
  DWORD lineId;
  DWORD component;
  DWORD channels;
  // Number of source lines feeding a destination, 0 for a source. It has to agree with the sources
  // that Lines adds.
  DWORD connections;
  const char16_t* shortName;
  const char16_t* name;
  DWORD target;
  std::vector<Control> controls;
};

// Adding 1 to this wraps to 0, so the line id formula gives a destination its bare number, while
// source 0 of destination 1 gets 0x10001.
constexpr DWORD kNoSource = 0xFFFFFFFFu;

// Control ids are the kinds; line ids are (source + 1) << 16 | destination.
std::vector<Line> Lines(const MixerInfo& m) {
  std::vector<Line> lines;
  Line speakers{0, kNoSource, 0, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, 1, u"Speakers", u"Speakers",
                MIXERLINE_TARGETTYPE_WAVEOUT, {}};
  // Controls are listed only if the endpoint object exists and has the feature. Details relies on
  // this when it uses the speaker or microphone pointer without a null check.
  if (m.speaker && m.speaker->HasVolume()) speakers.controls.push_back({kSpeakerVolume, kSpeakerVolume});
  if (m.speaker && m.speaker->HasMute()) speakers.controls.push_back({kSpeakerMute, kSpeakerMute});
  lines.push_back(speakers);
  lines.push_back(Line{0, 0, 1u << 16, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, 2, 0, u"Wave", u"Wave",
                       MIXERLINE_TARGETTYPE_WAVEOUT, {}});
  // The microphone's controls are gathered once and then attached to one line only, depending on
  // the layout. Their order here is the order in which they are reported, and it decides which one
  // a search by type finds first.
  std::vector<Control> mic;
  if (m.microphone && m.microphone->HasVolume()) mic.push_back({kMicVolume, kMicVolume});
  if (m.microphone && m.microphone->HasMute()) mic.push_back({kMicMute, kMicMute});
  // Switch ids follow the index: the third name gets id 18.
  for (size_t i = 0; i < m.micSwitches.size(); ++i) mic.push_back({kFirstSwitchId + static_cast<DWORD>(i), kMicSwitch});
  if (m.microphone && m.microphone->HasBoost()) mic.push_back({kMicBoost, kMicBoost});
  Line waveIn{1, kNoSource, 1, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 1, m.mux ? 3u : 1u, u"Recording", u"Recording Control",
              MIXERLINE_TARGETTYPE_WAVEIN, {}};
  // In this layout the sources get line ids 0x10001, 0x20001 and 0x30001. The list text in Details
  // computes the same ids, so both have to change together.
  if (m.mux) {
    waveIn.controls.push_back({kMux, kMux});
    lines.push_back(waveIn);
    lines.push_back(Line{1, 0, (1u << 16) | 1, MIXERLINE_COMPONENTTYPE_SRC_LINE, 2, 0, u"Line In", u"Line In",
                         MIXERLINE_TARGETTYPE_UNDEFINED, {}});
    lines.push_back(Line{1, 1, (2u << 16) | 1, MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, 2, 0, u"CD Audio", u"CD Audio",
                         MIXERLINE_TARGETTYPE_UNDEFINED, {}});
    lines.push_back(Line{1, 2, (3u << 16) | 1, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, 0, u"Microphone",
                         u"Microphone", MIXERLINE_TARGETTYPE_WAVEIN, mic});
  } else {
    // Without a MUX the controls belong to the destination, and the microphone source below is
    // listed with none.
    waveIn.controls = mic;
    lines.push_back(waveIn);
    lines.push_back(Line{1, 0, (1u << 16) | 1, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 1, 0, u"Microphone",
                         u"Microphone", MIXERLINE_TARGETTYPE_WAVEIN, {}});
  }
  return lines;
}

// Guards g_open. It is not recursive, so it must not be held while calling Resolve, which locks it
// too.
std::mutex g_lock;
std::unordered_map<const void*, UINT> g_open;  // open mixer handles -> mixer id

// Copies at most capacity - 1 characters and always terminates, so capacity must be at least 1.
// With a capacity of 16, the 16-character "Recording Volume" is cut to "Recording Volum".
void CopyText(WCHAR* dst, size_t capacity, const char16_t* text) {
  size_t n = 0;
  for (; text[n] && n + 1 < capacity; ++n) dst[n] = text[n];
  dst[n] = 0;
}

// The mixer id an object names; MMSYSERR_* on failure.
MMRESULT Resolve(HMIXEROBJ object, DWORD flags, UINT* id) {
  auto driver = CurrentDriver();
  const UINT count = static_cast<UINT>(driver->Mixers().size());
  // Depending on the flags, the same argument is an index or a handle, so it is kept as an integer
  // for the range checks.
  const UINT_PTR value = reinterpret_cast<UINT_PTR>(object);
  // The top four bits give the object's type. The lower bits, where callers pass their query, are
  // ignored here. MIXER_OBJECTF_MIXER is zero, so flags without a type mean a mixer index.
  switch (flags & 0xF0000000u) {
    case MIXER_OBJECTF_MIXER:
      if (value >= count) return MMSYSERR_BADDEVICEID;
      *id = static_cast<UINT>(value);
      return MMSYSERR_NOERROR;
    case MIXER_OBJECTF_HMIXER: {
      std::lock_guard<std::mutex> guard(g_lock);
      // Only handles from mixerOpen that are still open are found. The map compares addresses and
      // the handle itself is not dereferenced.
      auto it = g_open.find(object);
      if (it == g_open.end()) return MMSYSERR_INVALHANDLE;
      *id = it->second;
      return MMSYSERR_NOERROR;
    }
    case MIXER_OBJECTF_WAVEOUT:
    case MIXER_OBJECTF_WAVEIN: {
      const Flow flow = (flags & 0xF0000000u) == MIXER_OBJECTF_WAVEOUT ? Flow::kRender : Flow::kCapture;
      // The comparison is unsigned, so a value such as 0xFFFFFFFF is out of range instead of
      // negative. A bad wave device is reported before the lack of any mixer.
      if (value >= static_cast<UINT_PTR>(driver->Count(flow))) return MMSYSERR_BADDEVICEID;
      if (count == 0) return MMSYSERR_NODRIVER;
      *id = driver->MixerOf(flow, static_cast<int>(value));
      return MMSYSERR_NOERROR;
    }
    case MIXER_OBJECTF_HWAVEOUT:
    case MIXER_OBJECTF_HWAVEIN: {
      const Flow flow = (flags & 0xF0000000u) == MIXER_OBJECTF_HWAVEOUT ? Flow::kRender : Flow::kCapture;
      // A wave handle is first turned into its endpoint index; from there the path is the same as
      // for a wave device id.
      const int endpoint = platform::audio::WaveHandleEndpoint(object, flow);
      if (endpoint < 0) return MMSYSERR_INVALHANDLE;
      if (count == 0) return MMSYSERR_NODRIVER;
      *id = driver->MixerOf(flow, endpoint);
      return MMSYSERR_NOERROR;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
}

MMRESULT Mixer(HMIXEROBJ object, DWORD flags, MixerInfo* info) {
  UINT id = 0;
  const MMRESULT r = Resolve(object, flags, &id);
  if (r != MMSYSERR_NOERROR) return r;
  const auto mixers = CurrentDriver()->Mixers();
  // Checked again because the id may come from g_open, where it was stored when the handle was
  // opened, or from MixerOf, whose result Resolve passes on unchecked.
  if (id >= mixers.size()) return MMSYSERR_BADDEVICEID;
  *info = mixers[id];
  return MMSYSERR_NOERROR;
}

// Writes the result over the caller's query fields, so the line must have been chosen before.
// cbStruct is left as the caller set it.
void FillLine(const Line& l, MIXERLINEW* out, const MixerInfo& m) {
  out->dwDestination = l.destination;
  // A destination reports source 0, the same number as its first source. Programs tell the two
  // apart by MIXERLINE_LINEF_SOURCE in the flags.
  out->dwSource = l.source == kNoSource ? 0 : l.source;
  out->dwLineID = l.lineId;
  out->fdwLine = MIXERLINE_LINEF_ACTIVE | (l.source == kNoSource ? 0 : MIXERLINE_LINEF_SOURCE);
  out->dwUser = 0;
  out->dwComponentType = l.component;
  out->cChannels = l.channels;
  out->cConnections = l.connections;
  out->cControls = static_cast<DWORD>(l.controls.size());
  CopyText(out->szShortName, MIXER_SHORT_NAME_CHARS, l.shortName);
  CopyText(out->szName, MIXER_LONG_NAME_CHARS, l.name);
  out->Target.dwType = l.target;
  out->Target.dwDeviceID = 0;
  // These ids, the version and the name are the ones mixerGetDevCapsW reports for this mixer; keep
  // both places equal.
  out->Target.wMid = 1;
  out->Target.wPid = 3;
  out->Target.vDriverVersion = 0x0100;
  CopyText(out->Target.szPname, MAXPNAMELEN, m.name.c_str());
}

// Expects the MixerInfo that the control was listed from, since a switch's name is looked up in it
// by index.
void FillControl(const Control& c, const MixerInfo& m, MIXERCONTROLW* out) {
  // Clears the record first, so the cases below set only what is not zero; minimums, step counts
  // and item counts they leave out are 0.
  std::memset(out, 0, sizeof *out);
  out->cbStruct = sizeof *out;
  out->dwControlID = c.id;
  const char16_t* name = u"";
  switch (c.kind) {
    case kSpeakerVolume:
    case kMicVolume:
      out->dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
      out->Bounds.dwMinimum = 0;
      out->Bounds.dwMaximum = 65535;
      out->Metrics.cSteps = 65535;
      name = c.kind == kSpeakerVolume ? u"Master Volume" : u"Recording Volume";
      break;
    case kSpeakerMute:
    case kMicMute:
      out->dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
      out->fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
      out->Bounds.dwMaximum = 1;
      name = c.kind == kSpeakerMute ? u"Master Mute" : u"Recording Mute";
      break;
    case kMicBoost:
      out->dwControlType = MIXERCONTROL_CONTROLTYPE_ONOFF;
      out->fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
      out->Bounds.dwMaximum = 1;
      name = u"Microphone Boost";
      break;
    case kMicSwitch:
      out->dwControlType = MIXERCONTROL_CONTROLTYPE_ONOFF;
      out->fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
      out->Bounds.dwMaximum = 1;
      // Lines created the id from this same list, so the index is in range. The pointer stays
      // valid until the copies below, because m outlives the call.
      name = m.micSwitches[c.id - kFirstSwitchId].c_str();
      break;
    case kMux:
      out->dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
      out->fdwControl = MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE;
      out->cMultipleItems = 3;
      // Highest item index, for items 0 to 2.
      out->Bounds.dwMaximum = 2;
      out->Metrics.cSteps = 3;
      name = u"Recording Source";
      break;
  }
  CopyText(out->szShortName, MIXER_SHORT_NAME_CHARS, name);
  CopyText(out->szName, MIXER_LONG_NAME_CHARS, name);
}

// The returned pointers lead into lines, so the caller must keep that vector alive and unchanged
// while using them. owner is written only when the control is found. Ids are unique across a
// mixer's lines, so the first match is the only one.
const Control* FindControl(const std::vector<Line>& lines, DWORD id, const Line** owner = nullptr) {
  for (const Line& l : lines) {
    for (const Control& c : l.controls) {
      if (c.id == id) {
        if (owner) *owner = &l;
        return &c;
      }
    }
  }
  return nullptr;
}

}  // namespace

UINT mixerGetNumDevs() {
  return static_cast<UINT>(CurrentDriver()->Mixers().size());
}

MMRESULT mixerGetDevCapsW(UINT_PTR mixerId, LPMIXERCAPSW caps, UINT size) {
  // The buffer must hold the complete record; a shorter size is refused instead of being filled in
  // part.
  if (!caps || size < sizeof(MIXERCAPSW)) return MMSYSERR_INVALPARAM;
  {
    // The argument may also be an open handle, so the map is tried first and a hit replaces it
    // with the mixer's id. The block ends the lock before the driver is called.
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_open.find(reinterpret_cast<const void*>(mixerId));
    if (it != g_open.end()) mixerId = it->second;
  }
  const auto mixers = CurrentDriver()->Mixers();
  if (mixerId >= mixers.size()) return MMSYSERR_BADDEVICEID;
  MIXERCAPSW c{};
  c.wMid = 1;
  c.wPid = 3;
  c.vDriverVersion = 0x0100;
  CopyText(c.szPname, MAXPNAMELEN, mixers[mixerId].name.c_str());
  // The two destinations that Lines always builds, whatever controls the endpoints have.
  c.cDestinations = 2;
  *caps = c;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerOpen(LPHMIXER handle, UINT mixerId, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  if (!handle) return MMSYSERR_INVALPARAM;
  // Change notifications are not delivered, so a request for them fails openly, before any handle
  // is created.
  if ((flags & CALLBACK_TYPEMASK) != CALLBACK_NULL || callback) {
    platform::LogUnsupported("mixerOpen", "a callback");
    return MMSYSERR_NOTSUPPORTED;
  }
  UINT id = 0;
  // The object type in the flags applies here as well, so a mixer can be opened through, for
  // instance, a wave-out device id.
  const MMRESULT r = Resolve(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(mixerId)),
                             flags & 0xF0000000u, &id);
  if (r != MMSYSERR_NOERROR) return r;
  // The handle is the address of a one-byte allocation: non-null and different from any other
  // handle that is open. The byte's content is not used.
  HMIXER h = reinterpret_cast<HMIXER>(new char);
  // Locked only after Resolve has returned, because Resolve takes the same mutex for a mixer
  // handle and would deadlock.
  std::lock_guard<std::mutex> guard(g_lock);
  g_open[h] = id;
  *handle = h;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Erasing comes first and decides whether the pointer may be freed. Closing an unknown or
  // already closed handle finds no entry and returns without touching the memory.
  if (g_open.erase(handle) == 0) return MMSYSERR_INVALHANDLE;
  delete reinterpret_cast<char*>(handle);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetID(HMIXEROBJ object, UINT* mixerId, DWORD flags) {
  if (!mixerId) return MMSYSERR_INVALPARAM;
  return Resolve(object, flags, mixerId);
}

MMRESULT mixerGetLineInfoW(HMIXEROBJ object, LPMIXERLINEW line, DWORD flags) {
  if (!line || line->cbStruct < sizeof(MIXERLINEW)) return MMSYSERR_INVALPARAM;
  MixerInfo m;
  const MMRESULT r = Mixer(object, flags, &m);
  if (r != MMSYSERR_NOERROR) return r;
  // found points into this vector, so it has to live until FillLine has copied the line.
  const auto lines = Lines(m);
  const Line* found = nullptr;
  // The query sits in the low bits of the same flags whose top bits named the object. Each query
  // reads only its own input fields of the caller's record.
  switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
      for (const Line& l : lines) {
        if (l.source == kNoSource && l.destination == line->dwDestination) found = &l;
      }
      break;
    case MIXER_GETLINEINFOF_SOURCE:
      for (const Line& l : lines) {
        if (l.source != kNoSource && l.destination == line->dwDestination && l.source == line->dwSource) found = &l;
      }
      break;
    case MIXER_GETLINEINFOF_LINEID:
      for (const Line& l : lines) {
        if (l.lineId == line->dwLineID) found = &l;
      }
      break;
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
      // The first match wins, in the order Lines built them.
      for (const Line& l : lines) {
        if (!found && l.component == line->dwComponentType) found = &l;
      }
      break;
    case MIXER_GETLINEINFOF_TARGETTYPE:
      // Only destinations qualify, so wave-out finds "Speakers" and not its "Wave" source, and
      // wave-in finds "Recording Control" even when a microphone source has the same target.
      for (const Line& l : lines) {
        if (!found && l.source == kNoSource && l.target == line->Target.dwType) found = &l;
      }
      break;
    default:
      return MMSYSERR_INVALFLAG;
  }
  if (!found) return MIXERR_INVALLINE;
  FillLine(*found, line, m);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsW(HMIXEROBJ object, LPMIXERLINECONTROLSW controls, DWORD flags) {
  if (!controls || controls->cbStruct < sizeof(MIXERLINECONTROLSW) || !controls->pamxctrl ||
      controls->cbmxctrl < sizeof(MIXERCONTROLW)) {
    return MMSYSERR_INVALPARAM;
  }
  MixerInfo m;
  const MMRESULT r = Mixer(object, flags, &m);
  if (r != MMSYSERR_NOERROR) return r;
  const auto lines = Lines(m);
  switch (flags & MIXER_GETLINECONTROLSF_QUERYMASK) {
    case MIXER_GETLINECONTROLSF_ALL:
      for (const Line& l : lines) {
        if (l.lineId != controls->dwLineID) continue;
        // The caller must pass exactly the count that mixerGetLineInfoW gave in cControls. A line
        // without controls is an error too, not an empty success.
        if (controls->cControls != l.controls.size() || l.controls.empty()) return MMSYSERR_INVALPARAM;
        for (size_t i = 0; i < l.controls.size(); ++i) FillControl(l.controls[i], m, &controls->pamxctrl[i]);
        return MMSYSERR_NOERROR;
      }
      return MIXERR_INVALLINE;
    case MIXER_GETLINECONTROLSF_ONEBYID: {
      const Line* owner = nullptr;
      const Control* c = FindControl(lines, controls->dwControlID, &owner);
      if (!c) return MIXERR_INVALCONTROL;
      // The id alone identifies the control, so the line it belongs to is handed back to the
      // caller.
      controls->dwLineID = owner->lineId;
      FillControl(*c, m, controls->pamxctrl);
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYTYPE:
      for (const Line& l : lines) {
        if (l.lineId != controls->dwLineID) continue;
        for (const Control& c : l.controls) {
          MIXERCONTROLW probe;
          // The type is known only from the filled record, so each control is built and then
          // compared. The first match wins: with named switches present, asking for ONOFF returns
          // the switch with id 16, and the boost only if there are no switches.
          FillControl(c, m, &probe);
          if (probe.dwControlType == controls->dwControlType) {
            *controls->pamxctrl = probe;
            return MMSYSERR_NOERROR;
          }
        }
        // The line exists but has no control of this type; an unknown line gets the other error
        // below.
        return MIXERR_INVALCONTROL;
      }
      return MIXERR_INVALLINE;
    default:
      return MMSYSERR_INVALFLAG;
  }
}

namespace {

// Does the work for both reading and setting. The mixer is a copy, but its controls, MUX item and
// switch values sit behind pointers shared with the driver's list, so a change made here is seen
// by later calls.
MMRESULT Details(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags, bool set) {
  if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS) || !details->paDetails) return MMSYSERR_INVALPARAM;
  MixerInfo m;
  const MMRESULT r = Mixer(object, flags & 0xF0000000u, &m);
  if (r != MMSYSERR_NOERROR) return r;
  const auto lines = Lines(m);
  const Control* c = FindControl(lines, details->dwControlID);
  if (!c) return MIXERR_INVALCONTROL;
  const DWORD query = flags & MIXER_GETCONTROLDETAILSF_QUERYMASK;
  // A channel count of 0 is treated as 1.
  const DWORD channels = details->cChannels ? details->cChannels : 1;
  if (c->kind == kMux) {
    if (details->cMultipleItems != 3) return MMSYSERR_INVALPARAM;
    // List text can only be read. On a set the same query value falls through to the check below
    // and is refused.
    if (!set && query == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
      if (details->cbDetails < sizeof(MIXERCONTROLDETAILS_LISTTEXTW)) return MMSYSERR_INVALPARAM;
      auto* items = static_cast<MIXERCONTROLDETAILS_LISTTEXTW*>(details->paDetails);
      // Items name the sources in reverse order.
      const char16_t* names[3] = {u"Microphone", u"CD Audio", u"Line In"};
      for (int i = 0; i < 3; ++i) {
        // The line id of the source named by the item: item 0 gives 0x30001 (microphone), item 1
        // gives 0x20001 and item 2 gives 0x10001.
        items[i].dwParam1 = ((2u - static_cast<DWORD>(i) + 1) << 16) | 1;
        items[i].dwParam2 = 0;
        CopyText(items[i].szName, MIXER_LONG_NAME_CHARS, names[i]);
      }
      return MMSYSERR_NOERROR;
    }
    if (query != MIXER_GETCONTROLDETAILSF_VALUE || details->cbDetails < sizeof(MIXERCONTROLDETAILS_BOOLEAN)) {
      return MMSYSERR_INVALPARAM;
    }
    auto* values = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(details->paDetails);
    if (set) {
      // The first non-zero flag selects the item and later ones are ignored. The stored number is
      // the position in the reversed list, so 0 stands for the microphone. With no flag set, the
      // selection stays as it was.
      for (DWORD i = 0; i < 3; ++i) {
        if (values[i].fValue) {
          m.muxItem->store(i);
          return MMSYSERR_NOERROR;
        }
      }
      return MIXERR_INVALVALUE;
    }
    for (DWORD i = 0; i < 3; ++i) values[i].fValue = m.muxItem->load() == i ? 1 : 0;
    return MMSYSERR_NOERROR;
  }
  // Boolean and unsigned details are both four bytes wide, so from here on one DWORD array serves
  // volumes, mutes and switches.
  if (query != MIXER_GETCONTROLDETAILSF_VALUE || details->cbDetails < sizeof(DWORD)) return MMSYSERR_INVALPARAM;
  if (c->kind == kMicSwitch) {
    auto* values = static_cast<DWORD*>(details->paDetails);
    std::atomic<DWORD>& cell = (*m.micSwitchValues)[c->id - kFirstSwitchId];
    if (set) {
      // Stored as 0 or 1, whatever non-zero value was passed. Only the first channel's value is
      // read.
      cell = values[0] != 0;
    } else {
      for (DWORD i = 0; i < channels; ++i) values[i] = cell.load();
    }
    return MMSYSERR_NOERROR;
  }
  // The pointer is not null: the control was found, so Lines saw this endpoint object in the same
  // m. m also keeps the object alive during the call.
  EndpointControls* target = (c->kind == kSpeakerVolume || c->kind == kSpeakerMute) ? m.speaker.get()
                                                                                       : m.microphone.get();
  auto* values = static_cast<DWORD*>(details->paDetails);
  bool ok = false;
  if (c->kind == kSpeakerVolume || c->kind == kMicVolume) {
    if (set) {
      // There is one volume for all channels: a set takes the first value, and a read repeats it
      // for each requested channel.
      ok = target->SetVolume(values[0]);
    } else {
      DWORD v = 0;
      ok = target->Volume(&v);
      // After a failed read, ok is false and the caller's buffer is left untouched.
      for (DWORD i = 0; ok && i < channels; ++i) values[i] = v;
    }
  } else {
    bool b = false;
    if (set) {
      ok = c->kind == kMicBoost ? target->SetBoost(values[0] != 0) : target->SetMute(values[0] != 0);
    } else {
      ok = c->kind == kMicBoost ? target->Boost(&b) : target->Mute(&b);
      for (DWORD i = 0; ok && i < channels; ++i) values[i] = b ? 1 : 0;
    }
  }
  return ok ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

}  // namespace

MMRESULT mixerGetControlDetailsW(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
  return Details(object, details, flags, false);
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
  return Details(object, details, flags, true);
}

// The ANSI forms convert the wide records.
namespace {

// Converts to the ANSI code page, terminator included. The conversion returns 0 when the text does
// not fit, so such a name becomes empty instead of being shortened.
void Narrow(char* dst, int capacity, const WCHAR* text) {
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, dst, capacity, nullptr, nullptr) == 0) dst[0] = 0;
  dst[capacity - 1] = 0;
}

void NarrowControl(const MIXERCONTROLW& w, MIXERCONTROLA* a) {
  a->cbStruct = sizeof *a;
  a->dwControlID = w.dwControlID;
  a->dwControlType = w.dwControlType;
  a->fdwControl = w.fdwControl;
  a->cMultipleItems = w.cMultipleItems;
  Narrow(a->szShortName, MIXER_SHORT_NAME_CHARS, w.szShortName);
  Narrow(a->szName, MIXER_LONG_NAME_CHARS, w.szName);
  // Bounds and Metrics hold only numbers and have the same layout in both records, so they are
  // copied as raw bytes.
  std::memcpy(&a->Bounds, &w.Bounds, sizeof a->Bounds);
  std::memcpy(&a->Metrics, &w.Metrics, sizeof a->Metrics);
}

}  // namespace

MMRESULT mixerGetDevCapsA(UINT_PTR mixerId, LPMIXERCAPSA caps, UINT size) {
  if (!caps || size < sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
  MIXERCAPSW w;
  // The wide call also resolves open handles. The caller's record is written only after it
  // succeeds.
  const MMRESULT r = mixerGetDevCapsW(mixerId, &w, sizeof w);
  if (r != MMSYSERR_NOERROR) return r;
  caps->wMid = w.wMid;
  caps->wPid = w.wPid;
  caps->vDriverVersion = w.vDriverVersion;
  Narrow(caps->szPname, MAXPNAMELEN, w.szPname);
  caps->fdwSupport = w.fdwSupport;
  caps->cDestinations = w.cDestinations;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ object, LPMIXERLINEA line, DWORD flags) {
  if (!line || line->cbStruct < sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  MIXERLINEW w{};
  w.cbStruct = sizeof w;
  // Copies the input fields of all five queries, since only the wide function looks at which one
  // was asked.
  w.dwDestination = line->dwDestination;
  w.dwSource = line->dwSource;
  w.dwLineID = line->dwLineID;
  w.dwComponentType = line->dwComponentType;
  w.Target.dwType = line->Target.dwType;
  const MMRESULT r = mixerGetLineInfoW(object, &w, flags);
  if (r != MMSYSERR_NOERROR) return r;
  line->dwDestination = w.dwDestination;
  line->dwSource = w.dwSource;
  line->dwLineID = w.dwLineID;
  line->fdwLine = w.fdwLine;
  line->dwUser = w.dwUser;
  line->dwComponentType = w.dwComponentType;
  line->cChannels = w.cChannels;
  line->cConnections = w.cConnections;
  line->cControls = w.cControls;
  Narrow(line->szShortName, MIXER_SHORT_NAME_CHARS, w.szShortName);
  Narrow(line->szName, MIXER_LONG_NAME_CHARS, w.szName);
  line->Target.dwType = w.Target.dwType;
  line->Target.dwDeviceID = w.Target.dwDeviceID;
  line->Target.wMid = w.Target.wMid;
  line->Target.wPid = w.Target.wPid;
  line->Target.vDriverVersion = w.Target.vDriverVersion;
  Narrow(line->Target.szPname, MAXPNAMELEN, w.Target.szPname);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ object, LPMIXERLINECONTROLSA controls, DWORD flags) {
  if (!controls || controls->cbStruct < sizeof(MIXERLINECONTROLSA) || !controls->pamxctrl ||
      controls->cbmxctrl < sizeof(MIXERCONTROLA)) {
    return MMSYSERR_INVALPARAM;
  }
  const bool all = (flags & MIXER_GETLINECONTROLSF_QUERYMASK) == MIXER_GETLINECONTROLSF_ALL;
  // Room for as many records as the wide call may fill. At least one is allocated so that data()
  // is not null, which the wide call would reject; a count of 0 is then refused there.
  std::vector<MIXERCONTROLW> w(all ? std::max<DWORD>(controls->cControls, 1) : 1);
  MIXERLINECONTROLSW wc{};
  wc.cbStruct = sizeof wc;
  wc.dwLineID = controls->dwLineID;
  // The control type of a search by type shares a union with this field, so this one copy serves
  // both queries.
  wc.dwControlID = controls->dwControlID;
  wc.cControls = controls->cControls;
  wc.cbmxctrl = sizeof(MIXERCONTROLW);
  wc.pamxctrl = w.data();
  const MMRESULT r = mixerGetLineControlsW(object, &wc, flags);
  if (r != MMSYSERR_NOERROR) return r;
  controls->dwLineID = wc.dwLineID;
  // For all controls the wide call succeeds only when cControls equals the real count, so each
  // record up to n has been filled.
  const size_t n = all ? controls->cControls : 1;
  for (size_t i = 0; i < n; ++i) {
    // Steps by the caller's record size, which may be larger than MIXERCONTROLA.
    auto* a = reinterpret_cast<MIXERCONTROLA*>(reinterpret_cast<BYTE*>(controls->pamxctrl) + i * controls->cbmxctrl);
    NarrowControl(w[i], a);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
  // Only list text contains characters. Values have the same form in both versions, so they go
  // straight to the wide function.
  if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) != MIXER_GETCONTROLDETAILSF_LISTTEXT) {
    return mixerGetControlDetailsW(object, details, flags);
  }
  if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS) || !details->paDetails ||
      details->cbDetails < sizeof(MIXERCONTROLDETAILS_LISTTEXTA)) {
    return MMSYSERR_INVALPARAM;
  }
  // One record per channel and item, each count taken as at least 1: the MUX with one channel
  // needs 3. Details refuses any item count but 3 before it writes, so the vector is large enough.
  const size_t items = static_cast<size_t>(std::max<DWORD>(details->cChannels, 1)) *
                       std::max<DWORD>(details->cMultipleItems, 1);
  std::vector<MIXERCONTROLDETAILS_LISTTEXTW> w(items);
  // A copy with the wide record size and buffer. The caller's own cbDetails describes the smaller
  // ANSI records and would fail the size check in Details.
  MIXERCONTROLDETAILS wd = *details;
  wd.cbDetails = sizeof(MIXERCONTROLDETAILS_LISTTEXTW);
  wd.paDetails = w.data();
  const MMRESULT r = mixerGetControlDetailsW(object, &wd, flags);
  if (r != MMSYSERR_NOERROR) return r;
  for (size_t i = 0; i < items; ++i) {
    // Records in the caller's buffer are cbDetails apart, which may be more than the size of the
    // ANSI record.
    auto* a = reinterpret_cast<MIXERCONTROLDETAILS_LISTTEXTA*>(static_cast<BYTE*>(details->paDetails) +
                                                                 i * details->cbDetails);
    a->dwParam1 = w[i].dwParam1;
    a->dwParam2 = w[i].dwParam2;
    Narrow(a->szName, MIXER_LONG_NAME_CHARS, w[i].szName);
  }
  return MMSYSERR_NOERROR;
}
