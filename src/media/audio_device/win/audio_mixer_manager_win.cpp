/*
 * Finds, opens and drives the volume, mute and boost controls of sound devices through the Windows
 * mixer API. The enumerate methods walk the mixers and store, per mixer ID, the line and control
 * IDs of a speaker or wave-in destination. Opening a device maps its wave ID to a mixer ID and
 * succeeds just where enumeration has marked that mixer valid, so enumeration has to run first.
 * The control methods then take the stored control ID of the open mixer and hand it to small query
 * helpers, which address the mixer by ID. Failure shows as -1 or false.
 */
#include "media/audio_device/win/audio_mixer_manager_win.h"

#include <platform/text.h>

#include <cstdio>
#include <cstring>

#include "media/system/critical_section_wrapper.h"
#include "media/system/trace.h"

namespace dederi {

namespace {
// These rulers are handed to Trace::Add as the format string itself, so none of them may contain a
// percent sign.
const char kMixerRuler[] = "===============================================================";
const char kDashes[] = "---------------------------------------------------------------";
const char kDots[] = "...............................................................";
const char kSeparator[] = "- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - -";
}  // namespace

// The critical section is created through a factory and kept as a reference, so this object owns
// it and the destructor deletes it through its address. Both line tables start out cleared, which
// marks each mixer ID invalid: until an enumeration has filled them, OpenMixer turns down whatever
// mixer it is led to.
AudioMixerManager::AudioMixerManager(const int32_t id)
    : _critSect(*CriticalSectionWrapper::CreateCriticalSection()),
      _id(id),
      _outputMixerHandle(nullptr),
      _outputMixerID(0),
      _inputMixerHandle(nullptr),
      _inputMixerID(0),
      _str() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s constructed", "dederi::AudioMixerManager::AudioMixerManager");
  ClearSpeakerState();
  ClearMicrophoneState();
}

AudioMixerManager::~AudioMixerManager() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s destructed", "dederi::AudioMixerManager::~AudioMixerManager");
  // Close enters the critical section, so it has to run before the delete below.
  Close();
  delete &_critSect;
}

// Closes both mixers but leaves the line tables alone, so a device can be opened again without a
// new enumeration. CloseSpeaker and CloseMicrophone differ here, since they also forget the entry
// of the mixer they close. With nothing open it does nothing and still returns 0.
int32_t AudioMixerManager::Close() {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioMixerManager::Close");
  CriticalSectionScoped lock(_critSect);
  if (_outputMixerHandle != nullptr) {
    mixerClose(_outputMixerHandle);
    _outputMixerHandle = nullptr;
  }
  if (_inputMixerHandle != nullptr) {
    mixerClose(_inputMixerHandle);
    _inputMixerHandle = nullptr;
  }
  return 0;
}

// Returns -1 when no output mixer is open. Because the table entry is cleared as well, OpenMixer
// rejects this mixer ID until EnumerateSpeakers has run again. The ID itself keeps its old value,
// which is why the control methods test the handle and not the ID to learn whether a mixer is
// open.
int32_t AudioMixerManager::CloseSpeaker() {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioMixerManager::CloseSpeaker");
  CriticalSectionScoped lock(_critSect);
  if (_outputMixerHandle == nullptr) return -1;
  ClearSpeakerState(_outputMixerID);
  mixerClose(_outputMixerHandle);
  _outputMixerHandle = nullptr;
  return 0;
}

// Input twin of CloseSpeaker: the entry in the microphone table is lost, so EnumerateMicrophones
// must run before this mixer can be opened again.
int32_t AudioMixerManager::CloseMicrophone() {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioMixerManager::CloseMicrophone");
  CriticalSectionScoped lock(_critSect);
  if (_inputMixerHandle == nullptr) return -1;
  ClearMicrophoneState(_inputMixerID);
  mixerClose(_inputMixerHandle);
  _inputMixerHandle = nullptr;
  return 0;
}

// Walks mixers, their destinations and the sources of each destination purely for the trace, by
// passing true as the trace flag of the helpers. It writes nothing to the line tables, so it needs
// no limit on the number of mixers and does not stand in for the two enumerations below. The
// result is 0 even if some queries fail.
int32_t AudioMixerManager::EnumerateAll() {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioMixerManager::EnumerateAll");
  const UINT nDevices = mixerGetNumDevs();
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "#mixer devices: %u", nDevices);
  MIXERCAPSW caps;
  MIXERLINEW destLine;
  MIXERLINEW sourceLine;
  MIXERCONTROLW controlArray[MAX_NUMBER_OF_LINE_CONTROLS];
  for (UINT mixId = 0; mixId < nDevices; ++mixId) {
    if (!GetMixerCaps(mixId, caps, true)) continue;
    for (DWORD destId = 0; destId < caps.cDestinations; ++destId) {
      GetLineInfo(mixId, destId, destLine, true);
      GetAllLineControls(mixId, destLine, controlArray, true);
      for (DWORD sourceId = 0; sourceId < destLine.cConnections; ++sourceId) {
        GetSourceLineInfo(mixId, destId, sourceId, sourceLine, true);
        GetAllLineControls(mixId, sourceLine, controlArray, true);
      }
    }
  }
  return 0;
}

// Rebuilds the speaker table from scratch. For each mixer the first destination that qualifies is
// taken, and its volume and mute control IDs are stored under the mixer ID. The result is 0 as
// soon as one mixer has a valid speaker line, even if that line has no usable volume or mute
// control.
int32_t AudioMixerManager::EnumerateSpeakers() {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioMixerManager::EnumerateSpeakers");
  const UINT nDevices = mixerGetNumDevs();
  // The mixer ID is the index into the fixed-size table, so more devices than entries cannot be
  // handled. This return comes before the table is cleared, so earlier results survive it.
  if (nDevices > MAX_NUMBER_MIXER_DEVICES) return -1;
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "#mixer devices: %u", nDevices);
  ClearSpeakerState();
  MIXERCAPSW caps;
  MIXERLINEW destLine;
  MIXERCONTROLW controlArray[MAX_NUMBER_OF_LINE_CONTROLS];
  for (UINT mixId = 0; mixId < nDevices; ++mixId) {
    if (!GetMixerCaps(mixId, caps, false)) continue;
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "[mixerID=%d] %s: ", mixId, WideToUTF8(caps.szPname));
    for (DWORD destId = 0; destId < caps.cDestinations; ++destId) {
      if (!GetLineInfo(mixId, destId, destLine, false)) continue;
      // A destination qualifies if it is an active, connected speaker or headphone line with at
      // least one control and at least one source. The flags are tested bit by bit because fdwLine
      // can carry several at once.
      if (destLine.cControls != 0 && destLine.cConnections != 0 &&
          !(destLine.fdwLine & MIXERLINE_LINEF_DISCONNECTED) && (destLine.fdwLine & MIXERLINE_LINEF_ACTIVE) &&
          (destLine.dwComponentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS ||
           destLine.dwComponentType == MIXERLINE_COMPONENTTYPE_DST_HEADPHONES)) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "found valid speaker/headphone (name: %s, ID: %u)",
                   WideToUTF8(destLine.szName), destLine.dwLineID);
        // The line is marked valid before its controls are read. If that read fails, the mixer can
        // still be opened, and SpeakerVolumeIsAvailable and SpeakerMuteIsAvailable then report
        // false.
        _speakerState[mixId].dwLineID = destLine.dwLineID;
        _speakerState[mixId].speakerIsValid = true;
        if (GetAllLineControls(mixId, destLine, controlArray, false)) {
          // The loop is bounded by both the line's own count and the array size, because
          // GetAllLineControls fills no more entries than the array holds. If a line has two
          // controls of the same kind, the later one replaces the earlier.
          for (UINT c = 0; c < destLine.cControls && c < MAX_NUMBER_OF_LINE_CONTROLS; ++c) {
            if (controlArray[c].dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME) {
              Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "found volume control (name: %s, ID: %u)",
                         WideToUTF8(controlArray[c].szName), controlArray[c].dwControlID);
              _speakerState[mixId].dwVolumeControlID = controlArray[c].dwControlID;
              _speakerState[mixId].volumeControlIsValid = true;
            } else if (controlArray[c].dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE) {
              Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "found mute control (name: %s, ID: %u)",
                         WideToUTF8(controlArray[c].szName), controlArray[c].dwControlID);
              _speakerState[mixId].dwMuteControlID = controlArray[c].dwControlID;
              _speakerState[mixId].muteControlIsValid = true;
            }
          }
        }
        // One speaker line is kept per mixer, so the search ends at the first match and a later
        // headphone destination on the same mixer is not looked at.
        break;
      }
    }
    if (!SpeakerIsValid(mixId)) {
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "unable to find a valid speaker destination line");
    }
  }
  if (ValidSpeakers() == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "failed to locate any valid speaker line");
    return -1;
  }
  return 0;
}

// Rebuilds the microphone table. For each mixer it looks for an active wave-in destination and
// then decides whose controls to use: those of the microphone sources if the destination's own
// controls cannot be read, those of the selected source if the sole control is a MUX, or the
// destination's own if it has a single source. As with speakers, one valid line is enough for a
// result of 0, whether or not controls were found.
int32_t AudioMixerManager::EnumerateMicrophones() {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", "dederi::AudioMixerManager::EnumerateMicrophones");
  const UINT nDevices = mixerGetNumDevs();
  if (nDevices > MAX_NUMBER_MIXER_DEVICES) return -1;
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "#mixer devices: %u", nDevices);
  ClearMicrophoneState();
  MIXERCAPSW caps;
  MIXERLINEW destLine;
  MIXERLINEW sourceLine;
  MIXERCONTROLW controlArray[MAX_NUMBER_OF_LINE_CONTROLS];

  // The microphone rule (source controls) and the master rule (destination controls, where a
  // plain boolean counts as on/off too).
  auto scan = [&](UINT mixId, UINT count, bool master) {
    // Reads whatever controls are in controlArray at the time of the call, so the array must have
    // been filled for the intended line just before. Within one call, and over several calls for
    // the same mixer, the last control of a kind wins.
    for (UINT c = 0; c < count && c < MAX_NUMBER_OF_LINE_CONTROLS; ++c) {
      const DWORD type = controlArray[c].dwControlType;
      if (type == MIXERCONTROL_CONTROLTYPE_VOLUME) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "found volume control (name: %s, ID: %u)",
                   WideToUTF8(controlArray[c].szName), controlArray[c].dwControlID);
        _microphoneState[mixId].dwVolumeControlID = controlArray[c].dwControlID;
        _microphoneState[mixId].volumeControlIsValid = true;
      } else if (type == MIXERCONTROL_CONTROLTYPE_MUTE) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "found mute control (name: %s, ID: %u)",
                   WideToUTF8(controlArray[c].szName), controlArray[c].dwControlID);
        _microphoneState[mixId].dwMuteControlID = controlArray[c].dwControlID;
        _microphoneState[mixId].muteControlIsValid = true;
      } else if (type == MIXERCONTROL_CONTROLTYPE_ONOFF || type == MIXERCONTROL_CONTROLTYPE_LOUDNESS ||
                 (master && type == MIXERCONTROL_CONTROLTYPE_BOOLEAN)) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "found on/off control (name: %s, ID: %u)",
                   WideToUTF8(controlArray[c].szName), controlArray[c].dwControlID);
        // This is the control that the microphone boost methods switch. An on/off or loudness
        // control is taken from source and destination lines alike, a plain boolean just under the
        // master rule.
        _microphoneState[mixId].dwOnOffControlID = controlArray[c].dwControlID;
        _microphoneState[mixId].onOffControlIsValid = true;
      }
    }
  };

  for (UINT mixId = 0; mixId < nDevices; ++mixId) {
    if (!GetMixerCaps(mixId, caps, false)) continue;
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "[mixerID=%d] %s: ", mixId, WideToUTF8(caps.szPname));
    for (DWORD destId = 0; destId < caps.cDestinations; ++destId) {
      if (!GetLineInfo(mixId, destId, destLine, false)) continue;
      // Recording goes through the wave-in destination, so other destination types are passed
      // over, as are lines without a source, disconnected lines and inactive ones.
      if (destLine.cConnections == 0 || (destLine.fdwLine & MIXERLINE_LINEF_DISCONNECTED) ||
          !(destLine.fdwLine & MIXERLINE_LINEF_ACTIVE) ||
          destLine.dwComponentType != MIXERLINE_COMPONENTTYPE_DST_WAVEIN) {
        continue;
      }
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "found valid Wave In destination (name: %s, ID: %u)",
                 WideToUTF8(destLine.szName), destLine.dwLineID);
      // As for speakers, the line counts as valid before any control is found. A mixer for which
      // no branch below finds a control can still be opened, and the availability methods then
      // answer false.
      _microphoneState[mixId].dwLineID = destLine.dwLineID;
      _microphoneState[mixId].microphoneIsValid = true;
      // A false result covers two cases: the destination has no controls, or the query for them
      // failed. Both lead to the source lines.
      if (!GetAllLineControls(mixId, destLine, controlArray, false)) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "this destination has no controls => must control source");
        for (DWORD sourceId = 0; sourceId < destLine.cConnections; ++sourceId) {
          if (!GetSourceLineInfo(mixId, destId, sourceId, sourceLine, false)) continue;
          // The loop does not stop at the first microphone source. With several of them, the
          // controls of a later source replace those of the same kind found earlier.
          if (sourceLine.dwComponentType != MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) continue;
          Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "found microphone source ( name: %s, ID: %u)",
                     WideToUTF8(sourceLine.szName), sourceId);
          if (GetAllLineControls(mixId, sourceLine, controlArray, false)) scan(mixId, sourceLine.cControls, false);
        }
      } else if (destLine.cControls == 1 && controlArray[0].dwControlType == MIXERCONTROL_CONTROLTYPE_MUX) {
        // A MUX control selects which source feeds the recording, so the controls worth having are
        // those of the source it currently points at. The choice is read once, during enumeration;
        // a source selected afterwards is not noticed until the next one.
        UINT selection = 0;
        if (!GetSelectedMuxSource(mixId, controlArray[0].dwControlID, controlArray[0].cMultipleItems, selection)) {
          Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to detect which source to control");
        } else {
          // The item count is saved here because reading the source's controls below overwrites
          // controlArray, and with it the MUX entry. The trace of the selection range still needs
          // it: 4 items are shown as [0,3].
          const DWORD items = controlArray[0].cMultipleItems;
          if (!GetSourceLineInfo(mixId, destId, selection, sourceLine, false) || sourceLine.cControls == 0 ||
              (sourceLine.fdwLine & MIXERLINE_LINEF_DISCONNECTED) || !(sourceLine.fdwLine & MIXERLINE_LINEF_ACTIVE)) {
            continue;
          }
          // A selected source of another type, such as a line input, is reported but still used,
          // so the microphone volume then acts on that source.
          if (sourceLine.dwComponentType != MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
            TraceComponentType(sourceLine.dwComponentType);
            Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
                       "the selected (to be controlled) source is not a microphone type");
          }
          if (GetAllLineControls(mixId, sourceLine, controlArray, false)) {
            Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "MUX selection is %u [0,%u]", selection, items - 1);
            scan(mixId, sourceLine.cControls, false);
          }
        }
      } else if (destLine.cConnections == 1) {
        // The source is looked up for the trace alone. Whether it is a microphone, has controls of
        // its own, or cannot be read, the destination's controls are the ones that get used.
        if (GetSourceLineInfo(mixId, destId, 0, sourceLine, false)) {
          if (sourceLine.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) {
            Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
                       sourceLine.cControls > 0 ? "microphone source controls will not be controlled"
                                                : "microphone source has no controls => use master controls instead");
          } else {
            TraceComponentType(sourceLine.dwComponentType);
            Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
                       "the connected (to be controlled) source is not a microphone type");
          }
        }
        // The destination's own controls, read above, are still in the array.
        scan(mixId, destLine.cControls, true);
      } else {
        // Reached by a destination that has several sources and controls other than a lone MUX. No
        // control is stored for it here.
        Trace::Add(kTraceError, kTraceAudioDevice, _id, "failed to locate valid microphone controls for this mixer");
      }
      // Ends the search after the first wave-in destination handled, so that a later one does not
      // overwrite its entry.
      break;
    }
    if (!MicrophoneIsValid(mixId)) {
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "unable to find a valid microphone destination line");
    }
  }
  if (ValidMicrophones() == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "failed to locate any valid microphone line");
    return -1;
  }
  return 0;
}

// Shared body of the four open methods. The mixer API is reached by a detour: the wave device is
// opened for a moment, its handle is turned into a mixer ID, and the wave device is closed again
// before the mixer is opened. The index counts just when byIndex is true, the device role just
// when it is false. Any failure returns -1 with no mixer open in this direction.
int32_t AudioMixerManager::OpenMixer(bool output, bool byIndex, AudioDeviceModule::WindowsDeviceType device,
                                     uint16_t index) {
  CriticalSectionScoped lock(_critSect);
  // References select the output or input pair of members, so the rest of the method can be
  // written once for both directions.
  HMIXER& handle = output ? _outputMixerHandle : _inputMixerHandle;
  UINT& mixerId = output ? _outputMixerID : _inputMixerID;
  // The previous mixer is closed before anything is tried. A failed open therefore does not fall
  // back to the old device but leaves the direction uninitialized.
  if (handle != nullptr) {
    mixerClose(handle);
    handle = nullptr;
  }
  const WORD channels = output ? 2 : 1;
  // 16-bit PCM at 48 kHz. For output with 2 channels this gives 96000 * 2 = 192000 bytes per
  // second and a block of 4 bytes; for input with 1 channel it gives 96000 and 2. The API expects
  // these derived fields to agree with rate, channels and sample size.
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, channels, 48000, 96000u * channels, static_cast<WORD>(2 * channels), 16, 0};
  MMRESULT res;
  HWAVEOUT hWaveOut = nullptr;
  HWAVEIN hWaveIn = nullptr;
  // Opens a wave device in the chosen direction. It sets just one of the two handles, and with
  // WAVE_FORMAT_QUERY it sets neither, because that flag asks whether the format is supported
  // without opening the device.
  auto open = [&](UINT id, DWORD flags) {
    return output ? waveOutOpen(&hWaveOut, id, &format, 0, 0, flags) : waveInOpen(&hWaveIn, id, &format, 0, 0, flags);
  };
  if (byIndex) {
    res = open(index, CALLBACK_NULL);
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
                 output ? "waveOutOpen(deviceID=%u) failed (err=%d)" : "waveInOpen(deviceID=%u) failed (err=%d)",
                 index, res);
    }
  } else if (device == AudioDeviceModule::kDefaultCommunicationDevice) {
    // The query tells whether a default communication device accepts the format. If it does not,
    // the plain default device is opened instead. There is no second fallback: if the query
    // succeeds but the real open fails, the whole call fails.
    res = open(WAVE_MAPPER, CALLBACK_NULL | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE | WAVE_FORMAT_QUERY);
    if (res == MMSYSERR_NOERROR) {
      res = open(WAVE_MAPPER, CALLBACK_NULL | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "opening default communication device");
    } else {
      res = open(WAVE_MAPPER, CALLBACK_NULL);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
                 "unable to open default communication device => using default instead");
    }
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
                 output ? "waveOutOpen() failed (err=%d)" : "waveInOpen() failed (err=%d)", res);
    }
  } else {
    // WAVE_MAPPER stands for the system's default device, so no index is needed here.
    res = open(WAVE_MAPPER, CALLBACK_NULL);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
               output ? "opening default output device" : "opening default input device");
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
                 output ? "waveOutOpen() failed (err=%d)" : "waveInOpen() failed (err=%d)", res);
    }
  }
  if (res != MMSYSERR_NOERROR) {
    output ? TraceWaveOutError(res) : TraceWaveInError(res);
    return -1;
  }
  // Mixer IDs and wave device IDs are separate numberings, so the device index cannot be used as a
  // mixer ID. The mixer driver has to be asked through the open wave handle.
  UINT id = 0;
  res = output ? mixerGetID(reinterpret_cast<HMIXEROBJ>(hWaveOut), &id, MIXER_OBJECTF_HWAVEOUT)
               : mixerGetID(reinterpret_cast<HMIXEROBJ>(hWaveIn), &id, MIXER_OBJECTF_HWAVEIN);
  // The wave handle has served its purpose once the ID is known. It is closed before the result is
  // checked, so it is released on the failure path as well.
  output ? waveOutClose(hWaveOut) : waveInClose(hWaveIn);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
               output ? "mixerGetID(MIXER_OBJECTF_HWAVEOUT) failed (err=%d)"
                      : "mixerGetID(MIXER_OBJECTF_HWAVEIN) failed (err=%d)",
               res);
    return -1;
  }
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
             output ? "specified output device <=> mixer ID %u" : "specified input device <=> mixer ID %u", id);
  // Checks both that the ID fits the table and that enumeration found a line for it. The control
  // methods index the tables with the stored ID without a range check of their own and rely on
  // this test.
  if (!(output ? SpeakerIsValid(id) : MicrophoneIsValid(id))) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
               output ? "it is not possible to control the speaker volume for this mixer device"
                      : "it is not possible to control the microphone volume for this mixer device");
    return -1;
  }
  HMIXER opened = nullptr;
  res = mixerOpen(&opened, id, 0, 0, MIXER_OBJECTF_MIXER);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "mixerOpen() failed (err=%d)", res);
    return -1;
  }
  // Handle and ID are stored together, after all steps have succeeded. A non-null handle thus
  // implies that the ID beside it passed the validity check above.
  handle = opened;
  mixerId = id;
  // The handle is cut to 32 bits for the log line alone.
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
             output ? "the output mixer device is now open (0x%x)" : "the input mixer device is now open (0x%x)",
             static_cast<unsigned>(reinterpret_cast<UINT_PTR>(handle)));
  return 0;
}

// The index of 0 passed on is a filler, since OpenMixer ignores it when asked to open by role.
int32_t AudioMixerManager::OpenSpeaker(AudioDeviceModule::WindowsDeviceType device) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
             device == AudioDeviceModule::kDefaultDevice ? "AudioMixerManager::OpenSpeaker(kDefaultDevice)"
                                                          : "AudioMixerManager::OpenSpeaker(kDefaultCommunicationDevice)");
  return OpenMixer(true, false, device, 0);
}

// Here the role is the filler: with byIndex set, OpenMixer uses the wave device index and does not
// look at kDefaultDevice.
int32_t AudioMixerManager::OpenSpeaker(uint16_t index) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::OpenSpeaker(index=%d)", index);
  return OpenMixer(true, true, AudioDeviceModule::kDefaultDevice, index);
}

// Opens the mixer behind the default or default communication recording device.
// EnumerateMicrophones must have marked that mixer valid beforehand.
int32_t AudioMixerManager::OpenMicrophone(AudioDeviceModule::WindowsDeviceType device) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
             device == AudioDeviceModule::kDefaultDevice
                 ? "AudioMixerManager::OpenMicrophone(kDefaultDevice)"
                 : "AudioMixerManager::OpenMicrophone(kDefaultCommunicationDevice)");
  return OpenMixer(false, false, device, 0);
}

int32_t AudioMixerManager::OpenMicrophone(uint16_t index) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::OpenMicrophone(index=%d)", index);
  return OpenMixer(false, true, AudioDeviceModule::kDefaultDevice, index);
}

// The handle doubles as the initialized flag. Apart from being closed, it is not passed to any
// mixer call here, because the helpers address the device by its ID.
bool AudioMixerManager::SpeakerIsInitialized() const {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "dederi::AudioMixerManager::SpeakerIsInitialized");
  return _outputMixerHandle != nullptr;
}

bool AudioMixerManager::MicrophoneIsInitialized() const {
  Trace::Add(kTraceMemory, kTraceAudioDevice, _id, "%s", "dederi::AudioMixerManager::MicrophoneIsInitialized");
  return _inputMixerHandle != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Control operations.

#define NO_OUTPUT_MIXER()                                                                       \
  do {                                                                                          \
    if (_outputMixerHandle == nullptr) {                                                        \
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "no avaliable output mixer exists");  \
      return -1;                                                                                \
    }                                                                                           \
  } while (0)

// Makes the calling method itself return -1 if no input mixer is open, so it fits just in methods
// that return an integer. The do-while wrapper lets it be used like a single statement with a
// semicolon. Where a scoped lock was taken before it, the early return releases that lock.
#define NO_INPUT_MIXER()                                                                       \
  do {                                                                                         \
    if (_inputMixerHandle == nullptr) {                                                        \
      Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "no avaliable input mixer exists");  \
      return -1;                                                                               \
    }                                                                                          \
  } while (0)

// Answers from what enumeration stored and does not ask the device. With no output mixer open it
// returns -1 and leaves the argument untouched, so the caller has to check the result before
// reading it.
int32_t AudioMixerManager::SpeakerVolumeIsAvailable(bool& available) {
  NO_OUTPUT_MIXER();
  available = _speakerState[_outputMixerID].volumeControlIsValid;
  return 0;
}

int32_t AudioMixerManager::SpeakerMuteIsAvailable(bool& available) {
  NO_OUTPUT_MIXER();
  available = _speakerState[_outputMixerID].muteControlIsValid;
  return 0;
}

// Writes the value to the control as given, without clamping it. The valid range is the one that
// MinSpeakerVolume and MaxSpeakerVolume read from the same control. Returns -1 if no mixer is
// open, if its line has no volume control, or if the device rejects the call.
int32_t AudioMixerManager::SetSpeakerVolume(uint32_t volume) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::SetSpeakerVolume(volume=%u)", volume);
  CriticalSectionScoped lock(_critSect);
  NO_OUTPUT_MIXER();
  if (!_speakerState[_outputMixerID].volumeControlIsValid) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
               "it is not possible to control the speaker volume for this mixer device");
    return -1;
  }
  return SetUnsignedControlValue(_outputMixerID, _speakerState[_outputMixerID].dwVolumeControlID, volume) ? 0 : -1;
}

// Reads the current level from the device on each call, so changes made by other programs are
// seen. The argument is written just on success.
int32_t AudioMixerManager::SpeakerVolume(uint32_t& volume) const {
  NO_OUTPUT_MIXER();
  DWORD value = 0;
  if (!GetUnsignedControlValue(_outputMixerID, _speakerState[_outputMixerID].dwVolumeControlID, value)) return -1;
  volume = value;
  return 0;
}

// The limits belong to the control's description and not to its current value, hence
// GetLineControl and not GetUnsignedControlValue. For a fader with bounds 0 to 65535 this yields
// 65535.
int32_t AudioMixerManager::MaxSpeakerVolume(uint32_t& maxVolume) const {
  NO_OUTPUT_MIXER();
  MIXERCONTROLW control;
  if (!GetLineControl(_outputMixerID, _speakerState[_outputMixerID].dwVolumeControlID, control)) return -1;
  maxVolume = control.Bounds.dwMaximum;
  return 0;
}

int32_t AudioMixerManager::MinSpeakerVolume(uint32_t& minVolume) const {
  NO_OUTPUT_MIXER();
  MIXERCONTROLW control;
  if (!GetLineControl(_outputMixerID, _speakerState[_outputMixerID].dwVolumeControlID, control)) return -1;
  minVolume = control.Bounds.dwMinimum;
  return 0;
}

// The value returned is the control's cSteps, which the mixer API defines as the number of steps
// within its bounds, narrowed to 16 bits.
int32_t AudioMixerManager::SpeakerVolumeStepSize(uint16_t& stepSize) const {
  NO_OUTPUT_MIXER();
  MIXERCONTROLW control;
  if (!GetLineControl(_outputMixerID, _speakerState[_outputMixerID].dwVolumeControlID, control)) return -1;
  stepSize = static_cast<uint16_t>(control.Metrics.cSteps);
  return 0;
}

// Depends on the mute control found by EnumerateSpeakers. A mixer with a volume control may lack a
// mute control, in which case the call fails and the volume is left as it is.
int32_t AudioMixerManager::SetSpeakerMute(bool enable) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::SetSpeakerMute(enable=%u)", enable);
  CriticalSectionScoped lock(_critSect);
  NO_OUTPUT_MIXER();
  if (!_speakerState[_outputMixerID].muteControlIsValid) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "it is not possible to mute this speaker line");
    return -1;
  }
  return SetBooleanControlValue(_outputMixerID, _speakerState[_outputMixerID].dwMuteControlID, enable) ? 0 : -1;
}

// Goes through a local value, so the caller's variable keeps its old content if the device cannot
// be read.
int32_t AudioMixerManager::SpeakerMute(bool& enabled) const {
  NO_OUTPUT_MIXER();
  if (!_speakerState[_outputMixerID].muteControlIsValid) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "it is not possible to mute this speaker line");
    return -1;
  }
  bool value = false;
  if (!GetBooleanControlValue(_outputMixerID, _speakerState[_outputMixerID].dwMuteControlID, value)) return -1;
  enabled = value;
  return 0;
}

int32_t AudioMixerManager::MicrophoneMuteIsAvailable(bool& available) {
  NO_INPUT_MIXER();
  available = _microphoneState[_inputMixerID].muteControlIsValid;
  return 0;
}

// Input twin of SetSpeakerMute, working on the control that the enumeration found on the
// microphone source or on the wave-in destination, whichever it chose.
int32_t AudioMixerManager::SetMicrophoneMute(bool enable) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::SetMicrophoneMute(enable=%u)", enable);
  CriticalSectionScoped lock(_critSect);
  NO_INPUT_MIXER();
  if (!_microphoneState[_inputMixerID].muteControlIsValid) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "it is not possible to mute this microphone line");
    return -1;
  }
  return SetBooleanControlValue(_inputMixerID, _microphoneState[_inputMixerID].dwMuteControlID, enable) ? 0 : -1;
}

int32_t AudioMixerManager::MicrophoneMute(bool& enabled) const {
  NO_INPUT_MIXER();
  if (!_microphoneState[_inputMixerID].muteControlIsValid) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "it is not possible to mute this microphone line");
    return -1;
  }
  bool value = false;
  if (!GetBooleanControlValue(_inputMixerID, _microphoneState[_inputMixerID].dwMuteControlID, value)) return -1;
  enabled = value;
  return 0;
}

// Boost is available when enumeration stored an on/off control for this mixer. Which control types
// count as one is decided by the scan in EnumerateMicrophones.
int32_t AudioMixerManager::MicrophoneBoostIsAvailable(bool& available) {
  NO_INPUT_MIXER();
  available = _microphoneState[_inputMixerID].onOffControlIsValid;
  return 0;
}

// Switches the stored on/off control, so boost is either on or off and has no level. Returns -1 if
// the line has no such control.
int32_t AudioMixerManager::SetMicrophoneBoost(bool enable) {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::SetMicrophoneBoost(enable=%u)", enable);
  CriticalSectionScoped lock(_critSect);
  NO_INPUT_MIXER();
  if (!_microphoneState[_inputMixerID].onOffControlIsValid) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "no boost control exists for this wave-in line");
    return -1;
  }
  return SetBooleanControlValue(_inputMixerID, _microphoneState[_inputMixerID].dwOnOffControlID, enable) ? 0 : -1;
}

int32_t AudioMixerManager::MicrophoneBoost(bool& enabled) const {
  NO_INPUT_MIXER();
  if (!_microphoneState[_inputMixerID].onOffControlIsValid) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "no boost control exists for this wave-in line");
    return -1;
  }
  bool value = false;
  if (!GetBooleanControlValue(_inputMixerID, _microphoneState[_inputMixerID].dwOnOffControlID, value)) return -1;
  enabled = value;
  return 0;
}

int32_t AudioMixerManager::MicrophoneVolumeIsAvailable(bool& available) {
  NO_INPUT_MIXER();
  available = _microphoneState[_inputMixerID].volumeControlIsValid;
  return 0;
}

// Same contract as SetSpeakerVolume, applied to the input mixer: the value is in the control's own
// units and is not clamped here.
int32_t AudioMixerManager::SetMicrophoneVolume(uint32_t volume) {
  CriticalSectionScoped lock(_critSect);
  NO_INPUT_MIXER();
  if (!_microphoneState[_inputMixerID].volumeControlIsValid) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id,
               "it is not possible to control the microphone volume for this mixer device");
    return -1;
  }
  return SetUnsignedControlValue(_inputMixerID, _microphoneState[_inputMixerID].dwVolumeControlID, volume) ? 0 : -1;
}

int32_t AudioMixerManager::MicrophoneVolume(uint32_t& volume) const {
  // Holding the lock keeps OpenMixer and CloseMicrophone from replacing the mixer or clearing its
  // entry between the handle check and the query.
  CriticalSectionScoped lock(_critSect);
  NO_INPUT_MIXER();
  DWORD value = 0;
  if (!GetUnsignedControlValue(_inputMixerID, _microphoneState[_inputMixerID].dwVolumeControlID, value)) return -1;
  volume = value;
  return 0;
}

// Reads the upper bound from the control's description, in the same units that SetMicrophoneVolume
// takes.
int32_t AudioMixerManager::MaxMicrophoneVolume(uint32_t& maxVolume) const {
  Trace::Add(kTraceStream, kTraceAudioDevice, _id, "%s", "dederi::AudioMixerManager::MaxMicrophoneVolume");
  NO_INPUT_MIXER();
  MIXERCONTROLW control;
  if (!GetLineControl(_inputMixerID, _microphoneState[_inputMixerID].dwVolumeControlID, control)) return -1;
  maxVolume = control.Bounds.dwMaximum;
  return 0;
}

int32_t AudioMixerManager::MinMicrophoneVolume(uint32_t& minVolume) const {
  NO_INPUT_MIXER();
  MIXERCONTROLW control;
  if (!GetLineControl(_inputMixerID, _microphoneState[_inputMixerID].dwVolumeControlID, control)) return -1;
  minVolume = control.Bounds.dwMinimum;
  return 0;
}

// Returns cSteps of the microphone volume control, with the same meaning and narrowing as in
// SpeakerVolumeStepSize.
int32_t AudioMixerManager::MicrophoneVolumeStepSize(uint16_t& stepSize) const {
  NO_INPUT_MIXER();
  MIXERCONTROLW control;
  if (!GetLineControl(_inputMixerID, _microphoneState[_inputMixerID].dwVolumeControlID, control)) return -1;
  stepSize = static_cast<uint16_t>(control.Metrics.cSteps);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Line states.

void AudioMixerManager::ClearSpeakerState() {
  for (UINT i = 0; i < MAX_NUMBER_MIXER_DEVICES; ++i) ClearSpeakerState(i);
}

void AudioMixerManager::ClearSpeakerState(UINT idx) {
  // An index outside the table is ignored. Clearing sets the IDs to 0 and the flags to false; the
  // flags are what counts, since 0 could also be a real control ID.
  if (idx < MAX_NUMBER_MIXER_DEVICES) _speakerState[idx] = SpeakerLineInfo{0, false, 0, false, 0, false};
}

void AudioMixerManager::ClearMicrophoneState() {
  for (UINT i = 0; i < MAX_NUMBER_MIXER_DEVICES; ++i) ClearMicrophoneState(i);
}

void AudioMixerManager::ClearMicrophoneState(UINT idx) {
  // The microphone entry has one pair more than the speaker entry, for the on/off control that
  // serves as boost.
  if (idx < MAX_NUMBER_MIXER_DEVICES) _microphoneState[idx] = MicrophoneLineInfo{0, false, 0, false, 0, false, 0, false};
}

bool AudioMixerManager::SpeakerIsValid(UINT idx) const {
  // The range test comes first, so an ID beyond the table yields false and the array is not
  // touched. OpenMixer relies on this for IDs that come straight from the driver.
  return idx < MAX_NUMBER_MIXER_DEVICES && _speakerState[idx].speakerIsValid;
}

UINT AudioMixerManager::ValidSpeakers() const {
  // Counts over the whole table, which is sound because entries without a device were cleared
  // before the enumeration.
  UINT n = 0;
  for (UINT i = 0; i < MAX_NUMBER_MIXER_DEVICES; ++i) n += SpeakerIsValid(i) ? 1 : 0;
  return n;
}

bool AudioMixerManager::MicrophoneIsValid(UINT idx) const {
  // Says that a wave-in line was found, not that it can be controlled; the separate flags of the
  // entry tell which controls exist.
  return idx < MAX_NUMBER_MIXER_DEVICES && _microphoneState[idx].microphoneIsValid;
}

UINT AudioMixerManager::ValidMicrophones() const {
  UINT n = 0;
  for (UINT i = 0; i < MAX_NUMBER_MIXER_DEVICES; ++i) n += MicrophoneIsValid(i) ? 1 : 0;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Platform queries.

bool AudioMixerManager::GetMixerCaps(UINT mixId, MIXERCAPSW& caps, bool trace) const {
  // Returns false both when the query fails and when the mixer reports no destinations, so callers
  // can skip the mixer on one test. In the second case caps has been filled nonetheless.
  const MMRESULT res = mixerGetDevCapsW(mixId, &caps, sizeof(MIXERCAPSW));
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "mixerGetDevCaps() failed (err=%d)", res);
    return false;
  }
  if (trace) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, kMixerRuler);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "Mixer ID %u:", mixId);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "manufacturer ID      : %u", caps.wMid);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "product ID           : %u", caps.wPid);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "version of driver    : %u", caps.vDriverVersion);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "product name         : %s", WideToUTF8(caps.szPname));
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "misc. support bits   : %u", caps.fdwSupport);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "count of destinations: %u (+)", caps.cDestinations);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, kMixerRuler);
  }
  // A mixer without destinations has no lines to search, so it is treated like one that could not
  // be read.
  if (caps.cDestinations == 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, _id, "invalid number of mixer destinations");
    return false;
  }
  return true;
}

bool AudioMixerManager::GetLineInfo(UINT mixId, DWORD dwDestination, MIXERLINEW& line, bool trace) const {
  // The API reads its input from the same structure it fills: cbStruct tells it the version and
  // dwDestination the line wanted. Clearing the rest first keeps values from a previous line out
  // of the result, since callers reuse one structure in their loops.
  std::memset(&line, 0, sizeof line);
  line.cbStruct = sizeof(MIXERLINEW);
  line.dwDestination = dwDestination;
  // MIXER_OBJECTF_MIXER says that the first argument is a mixer ID and not a handle, which is why
  // an integer is cast to the handle type. Thanks to this the enumeration can query mixers that
  // have not been opened.
  const MMRESULT res = mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(mixId)), &line,
                                         MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_DESTINATION);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "mixerGetLineInfo(MIXER_GETLINEINFOF_DESTINATION) failed (err=%d)",
               res);
    return false;
  }
  if (trace) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "> Destination Line ID %u:", dwDestination);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, kSeparator);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "destination line index : %u", line.dwDestination);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "dwLineID               : %lu (unique)",
               static_cast<unsigned long>(line.dwLineID));
    TraceStatusAndSupportFlags(line.fdwLine);
    TraceComponentType(line.dwComponentType);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "count of channels      : %u", line.cChannels);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "# audio source lines   : %u (+)", line.cConnections);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "# controls             : %u (*)", line.cControls);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "short name             : %s", WideToUTF8(line.szShortName));
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "full name              : %s", WideToUTF8(line.szName));
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, kSeparator);
    TraceTargetType(line.Target.dwType);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "target device ID       : %lu",
               static_cast<unsigned long>(line.Target.dwDeviceID));
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "manufacturer ID        : %u", line.Target.wMid);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "product ID             : %u", line.Target.wPid);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "driver version         : %u", line.Target.vDriverVersion);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "product name           : %s", WideToUTF8(line.Target.szPname));
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, kDashes);
  }
  return true;
}

// Like GetLineInfo, but for a source feeding a destination. Sources are numbered per destination
// from 0 to cConnections - 1, so it takes both numbers to name one line.
bool AudioMixerManager::GetSourceLineInfo(UINT mixId, DWORD destId, DWORD srcId, MIXERLINEW& line, bool trace) const {
  std::memset(&line, 0, sizeof line);
  line.cbStruct = sizeof(MIXERLINEW);
  line.dwDestination = destId;
  line.dwSource = srcId;
  const MMRESULT res = mixerGetLineInfoW(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(mixId)), &line,
                                         MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_SOURCE);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "mixerGetLineInfo(MIXER_GETLINEINFOF_SOURCE) failed (err=%d)", res);
    return false;
  }
  if (trace) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, " >> Source Line ID %u:", srcId);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "destination line index : %u", line.dwDestination);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "dwSource               : %u", line.dwSource);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "dwLineID               : %lu (unique)",
               static_cast<unsigned long>(line.dwLineID));
    TraceStatusAndSupportFlags(line.fdwLine);
    TraceComponentType(line.dwComponentType);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "# controls             : %u (*)", line.cControls);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "full name              : %s", WideToUTF8(line.szName));
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, kSeparator);
    TraceTargetType(line.Target.dwType);
    Trace::Add(kTraceInfo, kTraceAudioDevice, _id, kDashes);
  }
  return true;
}

bool AudioMixerManager::GetAllLineControls(UINT mixId, const MIXERLINEW& line, MIXERCONTROLW* controlArray,
                                           bool trace) const {
  // A line without controls counts as failure. EnumerateMicrophones builds on this result to turn
  // from the destination to its sources.
  if (line.cControls == 0) return false;
  // A line with more controls than the array holds is read up to the array's size.
  const DWORD count = line.cControls > MAX_NUMBER_OF_LINE_CONTROLS ? MAX_NUMBER_OF_LINE_CONTROLS : line.cControls;
  MIXERCONTROLW all[64];
  // With the ALL flag the API expects cControls to match the line's real count, so a smaller
  // number cannot be requested. The full set is therefore read into a local array, and the
  // caller's share is copied from it afterwards.
  MIXERLINECONTROLSW lineControls{};
  lineControls.cbStruct = sizeof lineControls;
  lineControls.dwLineID = line.dwLineID;
  lineControls.cControls = line.cControls;
  lineControls.cbmxctrl = sizeof(MIXERCONTROLW);
  lineControls.pamxctrl = line.cControls <= 64 ? all : nullptr;
  const MMRESULT res = mixerGetLineControlsW(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(mixId)), &lineControls,
                                             MIXER_OBJECTF_MIXER | MIXER_GETLINECONTROLSF_ALL);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "mixerGetLineControls(MIXER_GETLINECONTROLSF_ALL) failed  (err=%d)",
               res);
    return false;
  }
  // Copies no more than count entries, so the caller's array needs room for
  // MAX_NUMBER_OF_LINE_CONTROLS and not for all controls of the line.
  std::memcpy(controlArray, all, count * sizeof(MIXERCONTROLW));
  if (trace) {
    for (UINT c = 0; c < count; ++c) {
      MIXERCONTROLW& ctrl = controlArray[c];
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, " >> Control ID %u:", c);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "dwControlID            : %u (unique)", ctrl.dwControlID);
      TraceControlType(ctrl.dwControlType);
      TraceControlStatusAndSupportFlags(ctrl.fdwControl);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "cMultipleItems         : %u", ctrl.cMultipleItems);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "short name             : %s", WideToUTF8(ctrl.szShortName));
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "full name              : %s", WideToUTF8(ctrl.szName));
      // The control type packs class, units and kind into one number, and the units decide which
      // member of the bounds union is meaningful. A volume control, 0x50030001, has units
      // 0x00030000, unsigned, so its bounds are read as dwMinimum and dwMaximum. A mute control,
      // 0x20010002, has units 0x00010000, boolean, and takes the same path.
      const DWORD units = ctrl.dwControlType & MIXERCONTROL_CT_UNITS_MASK;
      if (units == MIXERCONTROL_CT_UNITS_SIGNED) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "min signed value       : %d", ctrl.Bounds.lMinimum);
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "max signed value       : %d", ctrl.Bounds.lMaximum);
      } else if (units == MIXERCONTROL_CT_UNITS_UNSIGNED || units == MIXERCONTROL_CT_UNITS_BOOLEAN) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "min unsigned value     : %u", ctrl.Bounds.dwMinimum);
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "max unsigned value     : %u", ctrl.Bounds.dwMaximum);
      }
      if (ctrl.dwControlType != 0) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "cSteps                 : %u", ctrl.Metrics.cSteps);
      }
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, kDots);
      // Adds the current value to the trace. Its result is ignored, so a control whose value
      // cannot be read does not spoil the listing.
      GetControlDetails(mixId, ctrl, true);
      Trace::Add(kTraceInfo, kTraceAudioDevice, _id, kDots);
    }
  }
  return true;
}

// Fetches the description of a single control, with its bounds and steps, by the ID that
// enumeration stored. No line ID is needed, because control IDs are unique within a mixer. The
// contents of control count just when the result is true.
bool AudioMixerManager::GetLineControl(UINT mixId, DWORD dwControlID, MIXERCONTROLW& control) const {
  MIXERLINECONTROLSW lineControl{};
  lineControl.cbStruct = sizeof lineControl;
  lineControl.dwControlID = dwControlID;
  lineControl.cControls = 1;
  lineControl.cbmxctrl = sizeof(MIXERCONTROLW);
  lineControl.pamxctrl = &control;
  const MMRESULT res = mixerGetLineControlsW(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(mixId)), &lineControl,
                                             MIXER_OBJECTF_MIXER | MIXER_GETLINECONTROLSF_ONEBYID);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "mixerGetLineControls(MIXER_GETLINECONTROLSF_ONEBYID) failed (err=%d)",
               res);
    return false;
  }
  return true;
}

// Reads the current value or values of a control and prints them if asked. The values are not
// handed back: the caller learns just whether the read worked.
bool AudioMixerManager::GetControlDetails(UINT mixId, MIXERCONTROLW& control, bool trace) const {
  DWORD items = control.cMultipleItems;
  if (items > MAX_NUMBER_OF_MULTIPLE_ITEMS) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "cMultipleItems > %d", MAX_NUMBER_OF_MULTIPLE_ITEMS);
    items = MAX_NUMBER_OF_MULTIPLE_ITEMS;
  }
  const DWORD units = control.dwControlType & MIXERCONTROL_CT_UNITS_MASK;
  // One DWORD array serves all three kinds, because the API's signed, unsigned and boolean detail
  // structures each hold a single 32-bit member. This is also why cbDetails can be sizeof(DWORD)
  // below.
  DWORD values[MAX_NUMBER_OF_MULTIPLE_ITEMS] = {};
  if (units != MIXERCONTROL_CT_UNITS_SIGNED && units != MIXERCONTROL_CT_UNITS_UNSIGNED &&
      units != MIXERCONTROL_CT_UNITS_BOOLEAN) {
    return true;  // no value array for other units
  }
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = control.dwControlID;
  details.cChannels = 1;
  details.cMultipleItems = items;
  details.cbDetails = sizeof(DWORD);
  details.paDetails = values;
  const MMRESULT res = mixerGetControlDetailsW(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(mixId)), &details,
                                               MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)",
               res);
    return false;
  }
  if (trace) {
    // A control that is not of the multiple-item kind reports 0 items but still has one value, so
    // at least one is printed.
    const UINT n = items > 0 ? items : 1;
    for (UINT i = 0; i < n; ++i) {
      if (units == MIXERCONTROL_CT_UNITS_SIGNED) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "signed value           : %d", static_cast<int>(values[i]));
      } else if (units == MIXERCONTROL_CT_UNITS_UNSIGNED) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "unsigned value         : %u", values[i]);
      } else {
        Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "boolean value          : %u", values[i]);
      }
    }
  }
  return true;
}

// Reads one 32-bit value from a control. It is used for the volumes, and dwValue is written just
// on success.
bool AudioMixerManager::GetUnsignedControlValue(UINT mixId, DWORD dwControlID, DWORD& dwValue) const {
  MIXERCONTROLDETAILS_UNSIGNED value{};
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = dwControlID;
  details.cChannels = 1;
  // Zero items marks a control with a single value per channel; a MUX, by contrast, needs its item
  // count here, as in GetSelectedMuxSource.
  details.cMultipleItems = 0;
  details.cbDetails = sizeof value;
  details.paDetails = &value;
  const MMRESULT res = mixerGetControlDetailsW(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(mixId)), &details,
                                               MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)",
               res);
    return false;
  }
  dwValue = value.dwValue;
  return true;
}

// Sets one 32-bit value and leaves range checks to the driver. The public setters call it under
// the lock, after they have checked that the control exists.
bool AudioMixerManager::SetUnsignedControlValue(UINT mixId, DWORD dwControlID, DWORD dwValue) const {
  Trace::Add(kTraceStream, kTraceAudioDevice, _id,
             "AudioMixerManager::SetUnsignedControlValue(mixId=%u, dwControlID=%d, dwValue=%d)", mixId, dwControlID,
             dwValue);
  MIXERCONTROLDETAILS_UNSIGNED value{dwValue};
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = dwControlID;
  // One channel tells the API to treat the control as uniform, so a single value applies to all
  // channels of the line. For a stereo speaker, left and right thus get the same level.
  details.cChannels = 1;
  details.cMultipleItems = 0;
  details.cbDetails = sizeof value;
  details.paDetails = &value;
  const MMRESULT res = mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(mixId)), &details,
                                              MIXER_OBJECTF_MIXER | MIXER_SETCONTROLDETAILSF_VALUE);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "mixerSetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)",
               res);
    return false;
  }
  return true;
}

// Counterpart of SetUnsignedControlValue for switches; it carries the mute controls of both
// directions and the microphone boost.
bool AudioMixerManager::SetBooleanControlValue(UINT mixId, DWORD dwControlID, bool value) const {
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id,
             "AudioMixerManager::SetBooleanControlValue(mixId=%u, dwControlID=%d, value=%d)", mixId, dwControlID,
             value);
  // The API's boolean is a 32-bit integer, so the C++ bool is turned into an explicit 1 or 0.
  MIXERCONTROLDETAILS_BOOLEAN v{value ? 1 : 0};
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = dwControlID;
  details.cChannels = 1;
  details.cMultipleItems = 0;
  details.cbDetails = sizeof v;
  details.paDetails = &v;
  const MMRESULT res = mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(mixId)), &details,
                                              MIXER_OBJECTF_MIXER | MIXER_SETCONTROLDETAILSF_VALUE);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "mixerSetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)",
               res);
    return false;
  }
  return true;
}

bool AudioMixerManager::GetBooleanControlValue(UINT mixId, DWORD dwControlID, bool& value) const {
  MIXERCONTROLDETAILS_BOOLEAN v{};
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = dwControlID;
  details.cChannels = 1;
  details.cMultipleItems = 0;
  details.cbDetails = sizeof v;
  details.paDetails = &v;
  const MMRESULT res = mixerGetControlDetailsW(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(mixId)), &details,
                                               MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)",
               res);
    return false;
  }
  // Any nonzero value counts as on, since a driver is not bound to report exactly 1.
  value = v.fValue != 0;
  return true;
}

// Reads one flag per MUX item and turns the position of the first one set into a source index for
// GetSourceLineInfo. If no flag is set the call still succeeds, with index 0. On a failed query
// index is left as the caller set it.
bool AudioMixerManager::GetSelectedMuxSource(UINT mixId, DWORD dwControlID, DWORD cMultipleItems, UINT& index) const {
  const DWORD items = cMultipleItems > MAX_NUMBER_OF_MULTIPLE_ITEMS ? MAX_NUMBER_OF_MULTIPLE_ITEMS : cMultipleItems;
  MIXERCONTROLDETAILS_BOOLEAN values[MAX_NUMBER_OF_MULTIPLE_ITEMS] = {};
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = dwControlID;
  details.cChannels = 1;
  details.cMultipleItems = items;
  details.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
  details.paDetails = values;
  const MMRESULT res = mixerGetControlDetailsW(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(mixId)), &details,
                                               MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, _id, "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)",
               res);
    return false;
  }
  // The items name the source lines in reverse order.
  index = 0;
  for (DWORD i = 0; i < items; ++i) {
    if (values[i].fValue > 0) {
      // With 4 items and flag 1 set, the source is 4 - 1 - 1 = 2; with flag 3 set it is 0. The
      // first set flag decides, so later ones are not looked at.
      index = static_cast<UINT>(items - 1 - i);
      break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Value names for the trace.

void AudioMixerManager::TraceStatusAndSupportFlags(DWORD fdwLine) const {
  char buf[128];
  const char* name = "(INVALID)";
  // The flags are compared as whole values and not bit by bit, so the name is given just for these
  // four combinations. An active source matches the last test; a mix such as source plus
  // disconnected prints as (INVALID), and the hex value beside it then shows the real bits.
  if (fdwLine == MIXERLINE_LINEF_ACTIVE) name = "(ACTIVE DESTINATION)";
  if (fdwLine == MIXERLINE_LINEF_DISCONNECTED) name = "(DISCONNECTED)";
  if (fdwLine == MIXERLINE_LINEF_SOURCE) name = "(INACTIVE SOURCE)";
  if (fdwLine == (MIXERLINE_LINEF_SOURCE | MIXERLINE_LINEF_ACTIVE)) name = "(ACTIVE SOURCE)";
  std::snprintf(buf, sizeof buf, "status & support flags : 0x%x %s", fdwLine, name);
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", buf);
}

void AudioMixerManager::TraceComponentType(DWORD type) const {
  // Both tables are indexed by the component type, so the order of the names must follow the
  // numeric order of the platform constants. Destinations start at 0 and sources at 0x1000.
  static const char* const kDst[] = {"(DST_UNDEFINED)", "(DST_DIGITAL)",   "(DST_LINE)",
                                     "(DST_MONITOR)",   "(DST_SPEAKERS)",  "(DST_HEADPHONES)",
                                     "(DST_TELEPHONE)", "(DST_WAVEIN)",    "(DST_VOICEIN)"};
  static const char* const kSrc[] = {"(SRC_UNDEFINED)",   "(SRC_DIGITAL)",     "(SRC_LINE)",
                                     "(SRC_MICROPHONE)",  "(SRC_SYNTHESIZER)", "(SRC_COMPACTDISC)",
                                     "(SRC_TELEPHONE)",   "(SRC_PCSPEAKER)",   "(SRC_WAVEOUT)",
                                     "(SRC_AUXILIARY)",   "(SRC_ANALOG)"};
  const char* name = "(INVALID)";
  // Type 4 gives (DST_SPEAKERS), and 0x1003 gives entry 3 of the source table, (SRC_MICROPHONE).
  // The limits 8 and 0x100A are the last entries of the two tables and have to grow with them.
  // Other values keep the name (INVALID).
  if (type <= 8) name = kDst[type];
  if (type >= 0x1000 && type <= 0x100A) name = kSrc[type - 0x1000];
  char buf[128];
  std::snprintf(buf, sizeof buf, "component type         : 0x%x %s", type, name);
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", buf);
}

void AudioMixerManager::TraceTargetType(DWORD type) const {
  // Indexed by the target type from 0 to 4, with the limit in the line below tied to the table's
  // length.
  static const char* const kNames[] = {"(UNDEFINED)", "(WAVEOUT)", "(WAVEIN)", "(MIDIOUT)", "(MIDIIN)"};
  char buf[128];
  std::snprintf(buf, sizeof buf, "media device type      : 0x%x %s", type, type <= 4 ? kNames[type] : "(INVALID)");
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", buf);
}

// Writes two trace lines: first the class, taken from the top four bits, then the exact type,
// looked up by its full value.
void AudioMixerManager::TraceControlType(DWORD type) const {
  static const char* const kClasses[] = {"(CT_CLASS_CUSTOM)", "(CT_CLASS_METER)",  "(CT_CLASS_SWITCH)",
                                         "(CT_CLASS_NUMBER)", "(CT_CLASS_SLIDER)", "(CT_CLASS_FADER)",
                                         "(CT_CLASS_TIME)",   "(CT_CLASS_LIST)"};
  // Shifting the class down by 28 bits turns it into a table index. For a volume control,
  // 0x50030001, that is 5, (CT_CLASS_FADER); for a mute control, 0x20010002, it is 2,
  // (CT_CLASS_SWITCH). The four bits can go up to 15, hence the test against 8 before the lookup.
  const DWORD cls = (type & MIXERCONTROL_CT_CLASS_MASK) >> 28;
  char buf[128];
  std::snprintf(buf, sizeof buf, "class type             : 0x%x %s", type & MIXERCONTROL_CT_CLASS_MASK,
                cls < 8 ? kClasses[cls] : "(INVALID)");
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", buf);
  static const struct {
    DWORD type;
    const char* name;
  } kTypes[] = {{0x00000000, "CUSTOM"},      {0x10010000, "BOOLEANMETER"}, {0x10020000, "SIGNEDMETER"},
                {0x10020001, "PEAKMETER"},   {0x10030000, "UNSIGNEDMETER"}, {0x20010000, "BOOLEAN"},
                {0x20010001, "ONOFF"},       {0x20010002, "MUTE"},         {0x20010003, "MONO"},
                {0x20010004, "LOUDNESS"},    {0x20010005, "STEREOENH"},    {0x20012277, "BASS_BOOST"},
                {0x21010000, "BUTTON"},      {0x30040000, "DECIBELS"},     {0x30020000, "SIGNED"},
                {0x30030000, "UNSIGNED"},    {0x30050000, "PERCENT"},      {0x40020000, "SLIDER"},
                {0x40020001, "PAN"},         {0x40020002, "QSOUNDPAN"},    {0x50030000, "FADER"},
                {0x50030001, "VOLUME"},      {0x50030002, "BASS"},         {0x50030003, "TREBLE"},
                {0x50030004, "EQUALIZER"},   {0x70010000, "SINGLESELECT"}, {0x70010001, "MUX"},
                {0x71010000, "MULTIPLESELECT"}, {0x71010001, "MIXER"},     {0x60030000, "MICROTIME"},
                {0x61030000, "MILLITIME"}};
  const char* name = nullptr;
  // The table is searched by value, so its order does not matter. A type that is not listed, such
  // as a driver's own, leaves name null and is printed as invalid with its number.
  for (const auto& t : kTypes) {
    if (t.type == type) name = t.name;
  }
  if (name) {
    std::snprintf(buf, sizeof buf, "control type           : 0x%x (CONTROLTYPE_%s)", type, name);
  } else {
    std::snprintf(buf, sizeof buf, "control type           : 0x%x (INVALID)", type);
  }
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", buf);
}

void AudioMixerManager::TraceControlStatusAndSupportFlags(DWORD fdwControl) const {
  char buf[128];
  // n holds the length written so far, and each set flag appends its name at that point. The
  // buffer has room for all of them: the start takes at most 36 characters and the three names 19,
  // 19 and 18, which makes 92 of 128.
  int n = std::snprintf(buf, sizeof buf, "control support flags  : 0x%x ", fdwControl);
  if (fdwControl & MIXERCONTROL_CONTROLF_DISABLED) n += std::snprintf(buf + n, sizeof buf - n, "(CONTROLF_DISABLED)");
  if (fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) n += std::snprintf(buf + n, sizeof buf - n, "(CONTROLF_MULTIPLE)");
  if (fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) std::snprintf(buf + n, sizeof buf - n, "(CONTROLF_UNIFORM)");
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", buf);
}

// Turns a wave-in error code into the system's message text. Input and output have separate lookup
// functions in the API, so OpenMixer picks the tracer that matches the direction.
void AudioMixerManager::TraceWaveInError(MMRESULT error) const {
  WCHAR buf[MAXERRORLENGTH];
  waveInGetErrorTextW(error, buf, MAXERRORLENGTH);
  char msg[MAXERRORLENGTH + 32];
  std::snprintf(msg, sizeof msg, "Error details: %s", WideToUTF8(buf));
  // The message goes through %s and is not used as the format, so a percent sign in the system's
  // text is printed as it stands.
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", msg);
}

// Output twin of TraceWaveInError, using the wave-out message lookup.
void AudioMixerManager::TraceWaveOutError(MMRESULT error) const {
  WCHAR buf[MAXERRORLENGTH];
  waveOutGetErrorTextW(error, buf, MAXERRORLENGTH);
  char msg[MAXERRORLENGTH + 32];
  std::snprintf(msg, sizeof msg, "Error details: %s", WideToUTF8(buf));
  Trace::Add(kTraceInfo, kTraceAudioDevice, _id, "%s", msg);
}

// Converts into the member buffer _str and returns a pointer to it, so the text lasts just until
// the next call. Two calls within one Trace::Add would both show the same string, which is why
// each trace line here converts a single name. The caller must not free the result.
const char* AudioMixerManager::WideToUTF8(const WCHAR* src) const {
  const int needed = WideCharToMultiByte(CP_UTF8, 0, src, -1, nullptr, 0, nullptr, nullptr);
  // The first call measures the text with its terminating zero, since a source length of -1
  // includes it. A text that does not fit, or that cannot be converted, becomes an empty string
  // and is not cut short, so no half of a multi-byte character can reach the trace.
  if (needed <= 0 || needed > static_cast<int>(sizeof _str) ||
      WideCharToMultiByte(CP_UTF8, 0, src, -1, _str, static_cast<int>(sizeof _str), nullptr, nullptr) == 0) {
    _str[0] = 0;
  }
  return _str;
}

}  // namespace dederi
