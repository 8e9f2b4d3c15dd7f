// Wave device numbers in the Core Audio and DirectSound worlds, and mixer actions, on the file
// device and on an ALSA configuration of null devices.
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/coreaudio.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "call/sound/devices.h"
#include "platform/audio_file_device.h"

namespace {

using wavtest::FileDevice;
using wavtest::Wav;

// The tests map Wave device numbers to endpoint indices and DirectSound GUIDs, and run mixer
// actions whose effect they read back. The helper types set up COM, the ALSA devices and a mixer
// handle in their constructors and undo that in their destructors. Declaration order therefore
// matters: COM comes before the devices that need it, and a mixer is opened after its device and
// closed before it.
struct Com {
  Com() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~Com() { CoUninitialize(); }
};

// Three null devices: the default one and two more, in this order.
struct AlsaNullDevices {
  std::string dir;
  // The configuration must be written and closed before the reset, since the audio layer is to
  // start afresh with the new settings. The "!" makes the entry replace an existing default
  // instead of being merged with it, and the hints make the devices show up in ALSA's device list.
  AlsaNullDevices() {
    char tmpl[] = "/tmp/zelcc-sound-alsa-XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream conf(dir + "/asound.conf");
    conf << "pcm.!default { type null hint { show on description \"Null One\" } }\n"
            "pcm.zelcctwo { type null hint { show on description \"Null Two\" } }\n"
            "pcm.zelccthree { type null hint { show on description \"Null Three\" } }\n";
    conf.close();
    setenv("ALSA_CONFIG_PATH", (dir + "/asound.conf").c_str(), 1);
    setenv("ZELCC_AUDIO", "alsa", 1);
    ZelccAudioReset();
  }
  // ZELCC_AUDIO is unset before the reset, so the audio layer does not come back on the ALSA
  // devices whose folder is being removed.
  ~AlsaNullDevices() {
    unsetenv("ZELCC_AUDIO");
    ZelccAudioReset();
    std::system(("rm -rf " + dir).c_str());
  }
};

TEST(SoundDevices, WaveNumbersOfTheFileDevice) {
  Com com;
  FileDevice device(Wav{8000, 1, {0}});
  EXPECT_EQ(WaveOutToEndpointIndex(0), 0);
  EXPECT_EQ(WaveInToEndpointIndex(0), 0);
  // The file device offers a single endpoint, so number 1 is past the end. The next check passes
  // -1, which is no device number either.
  EXPECT_EQ(WaveOutToEndpointIndex(1), -1);
  EXPECT_EQ(WaveInToEndpointIndex(-1), -1);
  GUID render{}, capture{};
  EXPECT_EQ(WaveDeviceToDirectSoundGuid(&render, SOUND_DATAFLOW_RENDER, 0), 1);
  EXPECT_EQ(WaveDeviceToDirectSoundGuid(&capture, SOUND_DATAFLOW_CAPTURE, 0), 1);
  EXPECT_NE(render, GUID_NULL);
  EXPECT_NE(render, capture);
  IDirectSound* ds = nullptr;
  // The GUID is useful only if DirectSound accepts it, so it is tried on a real open.
  ASSERT_EQ(DirectSoundCreate(&render, &ds, nullptr), DS_OK);
  ds->Release();
}

TEST(SoundDevices, EndpointIndexFollowsTheActiveEndpointsNotTheWaveNumber) {
  Com com;
  AlsaNullDevices alsa;
  ASSERT_EQ(waveOutGetNumDevs(), 3u);
  EXPECT_EQ(WaveOutToEndpointIndex(1), 1);
  // With the first endpoint gone, Wave device 1 is the first active endpoint.
  ZelccAudioSetEndpointPresent(eRender, 0, FALSE);
  // A Wave number keeps its place when its endpoint goes away, but it no longer has an index.
  EXPECT_EQ(WaveOutToEndpointIndex(0), -1);
  EXPECT_EQ(WaveOutToEndpointIndex(1), 0);
  // An index counts the endpoints still present before the device: number 2 has only number 1
  // ahead of it now, so it gets 1.
  EXPECT_EQ(WaveOutToEndpointIndex(2), 1);
  // Only a render endpoint was removed, so the capture side still maps 2 to 2.
  EXPECT_EQ(WaveInToEndpointIndex(2), 2);
  ZelccAudioSetEndpointPresent(eRender, 0, TRUE);

  GUID guid{};
  ASSERT_EQ(WaveDeviceToDirectSoundGuid(&guid, SOUND_DATAFLOW_RENDER, 2), 1);
  GUID other{};
  ASSERT_EQ(WaveDeviceToDirectSoundGuid(&other, SOUND_DATAFLOW_RENDER, 1), 1);
  EXPECT_NE(guid, other);
  // Given a non-null value first, so the check after the failed lookup shows that the call cleared
  // it.
  guid = other;
  EXPECT_EQ(WaveDeviceToDirectSoundGuid(&guid, SOUND_DATAFLOW_RENDER, 7), 0);
  EXPECT_EQ(guid, GUID_NULL);
}

struct Mixer {
  HMIXER handle = nullptr;
  Mixer() {
    // 99 is no id the call would give here, so the 0 checked below must have been written by it.
    UINT id = 99;
    EXPECT_EQ(MixerOpenDevice(nullptr, &handle, 0, &id), 1);
    EXPECT_EQ(id, 0u);
  }
  ~Mixer() {
    if (handle) mixerClose(handle);
  }
  // Reads a control by its id through the plain mixer API, so a test sees the device's own state
  // and not what MixerPerformAction reports.
  DWORD Control(DWORD id) {
    DWORD value = 0;
    MIXERCONTROLDETAILS d{sizeof d, id, 1, {}, sizeof value, &value};
    EXPECT_EQ(mixerGetControlDetailsW(handle, &d, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
    return value;
  }
};

TEST(SoundMixer, OpenVolumeAndActingOnTheDestinationOnly) {
  FileDevice device(Wav{8000, 1, {0}}, ";mux");
  Mixer mixer;
  HMIXER held = mixer.handle;
  UINT id = 7;
  // The handle must be null on entry. Otherwise the call fails and leaves both the handle and the
  // id as they were, so an open mixer is not lost.
  EXPECT_EQ(MixerOpenDevice(nullptr, &mixer.handle, 0, &id), 0);  // the slot is taken
  EXPECT_EQ(mixer.handle, held);
  EXPECT_EQ(id, 7u);

  DWORD value = 30000;
  const DWORD speakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, waveIn = MIXERLINE_COMPONENTTYPE_DST_WAVEIN,
              mic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  // Naming the same component type as destination and source addresses the destination line
  // itself.
  EXPECT_EQ(MixerPerformAction(mixer.handle, &value, speakers, speakers, MIXER_ACTION_SET_VOLUME), 1);
  // Cleared so that the 30000 below can only come from the mixer.
  value = 0;
  EXPECT_EQ(MixerPerformAction(mixer.handle, &value, speakers, speakers, MIXER_ACTION_GET_VOLUME), 1);
  EXPECT_EQ(value, 30000u);
  // The wave-out source has no controls, and the recording destination only its source list.
  EXPECT_EQ(MixerPerformAction(mixer.handle, &value, speakers, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT,
                               MIXER_ACTION_GET_VOLUME),
            0);
  EXPECT_EQ(MixerPerformAction(mixer.handle, &value, waveIn, waveIn, MIXER_ACTION_GET_VOLUME), 0);
  value = 12345;
  EXPECT_EQ(MixerPerformAction(mixer.handle, &value, waveIn, mic, MIXER_ACTION_SET_VOLUME), 1);
  EXPECT_EQ(MixerPerformAction(nullptr, &value, waveIn, mic, MIXER_ACTION_SET_VOLUME), 0);
  // An action number the function does not handle gives 0, even with a valid handle and line.
  EXPECT_EQ(MixerPerformAction(mixer.handle, &value, waveIn, mic, 6), 0);
}

TEST(SoundMixer, MuteOnTheRecordingDestinationIsSourceDeselection) {
  FileDevice device(Wav{8000, 1, {0}}, ";mux");
  Mixer mixer;
  const DWORD waveIn = MIXERLINE_COMPONENTTYPE_DST_WAVEIN, mic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE,
              cd = MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
  BOOL selected = 0;
  ASSERT_EQ(MixerGetRecordingSource(mixer.handle, waveIn, mic, &selected), 1);
  EXPECT_EQ(selected, 1);  // the microphone is the first item and selected
  DWORD value = 1;
  ASSERT_EQ(MixerPerformAction(mixer.handle, &value, waveIn, mic, MIXER_ACTION_SET_MUTE), 1);
  ASSERT_EQ(MixerGetRecordingSource(mixer.handle, waveIn, cd, &selected), 1);
  EXPECT_EQ(selected, 1);  // the selection moved to the first other input
  value = 0;
  ASSERT_EQ(MixerPerformAction(mixer.handle, &value, waveIn, mic, MIXER_ACTION_GET_MUTE), 1);
  // Mute is read back as "not selected": the list now points at another input, so the microphone
  // counts as muted.
  EXPECT_EQ(value, 1u);
  // The mute control of the microphone's line stayed as it was.
  EXPECT_EQ(mixer.Control(4), 0u);
  value = 0;
  ASSERT_EQ(MixerPerformAction(mixer.handle, &value, waveIn, mic, MIXER_ACTION_SET_MUTE), 1);
  ASSERT_EQ(MixerPerformAction(mixer.handle, &value, waveIn, mic, MIXER_ACTION_GET_MUTE), 1);
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(MixerGetRecordingSource(mixer.handle, waveIn, cd, &selected), 1);
  // One input is selected at a time here, so unmuting the microphone takes the selection away from
  // the CD.
  EXPECT_EQ(selected, 0);
  // A source type that is not in the list makes the query fail, which differs from finding it
  // unselected.
  EXPECT_EQ(MixerGetRecordingSource(mixer.handle, waveIn, MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE, &selected), 0);
}

TEST(SoundMixer, MuteWithoutASourceListUsesTheMuteControl) {
  // Without ";mux" the recording destination has no source list, so the mute action has to fall
  // back on a control.
  FileDevice device(Wav{8000, 1, {0}});
  Mixer mixer;
  const DWORD waveIn = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  DWORD value = 1;
  ASSERT_EQ(MixerPerformAction(mixer.handle, &value, waveIn, waveIn, MIXER_ACTION_SET_MUTE), 1);
  EXPECT_EQ(mixer.Control(4), 1u);
  BOOL selected = 0;
  // With no list to work on, both the set and the get report failure.
  EXPECT_EQ(MixerSetRecordingSource(mixer.handle, waveIn, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, TRUE), 0);
  EXPECT_EQ(MixerGetRecordingSource(mixer.handle, waveIn, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, &selected), 0);
}

TEST(SoundMixer, BoostIsTheFirstControlWhoseNameHasABoostWord) {
  const DWORD waveIn = MIXERLINE_COMPONENTTYPE_DST_WAVEIN, mic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  {
    // Controls in line order: Recording Volume, Recording Mute, AGC, +20 dB Boost, Microphone Boost.
    FileDevice device(Wav{8000, 1, {0}}, ";mux;micswitches=AGC|+20 dB Boost");
    Mixer mixer;
    DWORD value = 1;
    ASSERT_EQ(MixerPerformAction(mixer.handle, &value, waveIn, mic, MIXER_ACTION_SET_BOOST), 1);
    // "AGC" itself counts as a boost word. It comes first on the line, so the search ends there
    // and the two later controls keep their 0.
    EXPECT_EQ(mixer.Control(16), 1u);  // AGC
    EXPECT_EQ(mixer.Control(17), 0u);  // +20 dB Boost
    EXPECT_EQ(mixer.Control(5), 0u);   // Microphone Boost
    // Cleared so that the 1 below shows the get action reading the same control that the set
    // action switched.
    value = 0;
    ASSERT_EQ(MixerPerformAction(mixer.handle, &value, waveIn, mic, MIXER_ACTION_GET_BOOST), 1);
    EXPECT_EQ(value, 1u);
  }
  {
    FileDevice device(Wav{8000, 1, {0}}, ";mux;micswitches=Mic Gain");
    Mixer mixer;
    DWORD value = 1;
    ASSERT_EQ(MixerPerformAction(mixer.handle, &value, waveIn, mic, MIXER_ACTION_SET_BOOST), 1);
    // Line order decides, not the id: control 16 stands before Microphone Boost, whose id is 5.
    EXPECT_EQ(mixer.Control(16), 1u);
    EXPECT_EQ(mixer.Control(5), 0u);
  }
  {
    FileDevice device(Wav{8000, 1, {0}}, ";mux");
    Mixer mixer;
    DWORD value = 1;
    ASSERT_EQ(MixerPerformAction(mixer.handle, &value, waveIn, mic, MIXER_ACTION_SET_BOOST), 1);
    EXPECT_EQ(mixer.Control(5), 1u);  // Microphone Boost, by "boost"
  }
}

}  // namespace
