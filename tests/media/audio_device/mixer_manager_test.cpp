// The Wave device's mixer manager on the file driver's mixers: controls found and used, MUX
// selection, too many mixers, and the Wave device's termination.
#include <gtest/gtest.h>

#include "media/audio_device/audio_test_support.h"
#include "media/audio_device/win/audio_device_wave_win.h"
#include "media/audio_device/win/audio_mixer_manager_win.h"
#include "media/system/trace_capture.h"
#include "platform/audio_file_device.h"

namespace dederi {
namespace {

// Walks one mixer manager through its required order: enumerate a side, open it, then use its
// controls. Each setter is checked through the matching getter, so a setter that returns 0 without
// changing the line is caught.
TEST(AudioMixerManagerTest, SpeakerAndMicrophoneControls) {
  wavtest::FileDevice device({48000, 1, std::vector<int16_t>(4800, 1000)});
  AudioMixerManager mixer(3);
  ASSERT_EQ(mixer.EnumerateSpeakers(), 0);
  ASSERT_EQ(mixer.EnumerateMicrophones(), 0);
  EXPECT_EQ(mixer.SetSpeakerVolume(100), -1);  // not open yet
  ASSERT_EQ(mixer.OpenSpeaker(AudioDeviceModule::kDefaultDevice), 0);
  ASSERT_EQ(mixer.OpenMicrophone(uint16_t{0}), 0);
  EXPECT_TRUE(mixer.SpeakerIsInitialized());
  EXPECT_TRUE(mixer.MicrophoneIsInitialized());
  uint32_t v = 0;
  // The value must come back exactly as written, so any scaling or rounding between this call and
  // the line's control would fail the test.
  ASSERT_EQ(mixer.SetSpeakerVolume(30000), 0);
  ASSERT_EQ(mixer.SpeakerVolume(v), 0);
  EXPECT_EQ(v, 30000u);
  ASSERT_EQ(mixer.MaxSpeakerVolume(v), 0);
  EXPECT_EQ(v, 65535u);
  ASSERT_EQ(mixer.SetMicrophoneVolume(1234), 0);
  ASSERT_EQ(mixer.MicrophoneVolume(v), 0);
  EXPECT_EQ(v, 1234u);
  bool b = false;
  ASSERT_EQ(mixer.SetSpeakerMute(true), 0);
  ASSERT_EQ(mixer.SpeakerMute(b), 0);
  EXPECT_TRUE(b);
  ASSERT_EQ(mixer.MicrophoneBoostIsAvailable(b), 0);
  EXPECT_TRUE(b);
  ASSERT_EQ(mixer.SetMicrophoneBoost(true), 0);
  ASSERT_EQ(mixer.MicrophoneBoost(b), 0);
  EXPECT_TRUE(b);
  ASSERT_EQ(mixer.SetMicrophoneMute(true), 0);
  ASSERT_EQ(mixer.MicrophoneMute(b), 0);
  EXPECT_TRUE(b);
  // Closing clears the line state until the next enumeration.
  ASSERT_EQ(mixer.CloseSpeaker(), 0);
  // Closing is not idempotent: a second close without an open in between is an error, unlike the
  // Wave device's Terminate below.
  EXPECT_EQ(mixer.CloseSpeaker(), -1);
  EXPECT_EQ(mixer.OpenSpeaker(AudioDeviceModule::kDefaultDevice), -1);
  ASSERT_EQ(mixer.EnumerateSpeakers(), 0);
  EXPECT_EQ(mixer.OpenSpeaker(AudioDeviceModule::kDefaultCommunicationDevice), 0);
  // The microphone has stayed open since the start, so the refused boost afterwards shows that
  // Close ends both sides, not just the speaker.
  EXPECT_EQ(mixer.Close(), 0);
  EXPECT_EQ(mixer.SetMicrophoneBoost(false), -1);
}

// IN.wav has no samples because only the mixer's controls are examined and no audio is streamed.
// The capture is installed before the enumeration because the MUX line is traced while the
// microphones are enumerated.
TEST(AudioMixerManagerTest, MuxSelectsTheMicrophoneSource) {
  wavtest::FileDevice device({48000, 1, {}}, ";mux");
  test::TraceCapture capture;
  test::ScopedTraceCapture scope(&capture);
  AudioMixerManager mixer(3);
  ASSERT_EQ(mixer.EnumerateMicrophones(), 0);
  EXPECT_TRUE(capture.Contains("MUX selection is 2 [0,2]"));
  const auto& state = mixer.MicrophoneState(0);
  EXPECT_TRUE(state.microphoneIsValid);
  EXPECT_TRUE(state.volumeControlIsValid);
  EXPECT_TRUE(state.muteControlIsValid);
  EXPECT_TRUE(state.onOffControlIsValid);
  ASSERT_EQ(mixer.OpenMicrophone(AudioDeviceModule::kDefaultDevice), 0);
  EXPECT_EQ(mixer.SetMicrophoneVolume(500), 0);
}

// Uses 41 mixers, one more than the manager accepts, so both enumerations must fail while the
// descriptive walk still succeeds.
TEST(AudioMixerManagerTest, MoreThanFortyMixersAreRefusedButDescribed) {
  wavtest::FileDevice device({48000, 1, {}}, ";mixers=41");
  test::TraceCapture capture;
  test::ScopedTraceCapture scope(&capture);
  AudioMixerManager mixer(3);
  EXPECT_EQ(mixer.EnumerateSpeakers(), -1);
  EXPECT_EQ(mixer.EnumerateMicrophones(), -1);
  // The absence of this line shows that the -1 came from the mixer count and not from a search
  // that found no usable line.
  EXPECT_FALSE(capture.Contains("failed to locate any valid"));
  EXPECT_EQ(mixer.EnumerateAll(), 0);
  // Mixer IDs start at zero, so ID 40 is the forty-first mixer and its line proves that the walk
  // reached the end.
  EXPECT_TRUE(capture.Contains("Mixer ID 40:"));
  EXPECT_TRUE(capture.Contains("(CONTROLTYPE_VOLUME)"));
}

TEST(AudioMixerManagerTest, WaveDeviceVolumesAndTerminateTwice) {
  wavtest::FileDevice device({48000, 1, {}});
  AudioDeviceWindowsWave wave(4);
  AudioDeviceBuffer buffer;
  wave.AttachAudioBuffer(&buffer);
  // Starts as true so that the false expected below must have been written by the call.
  bool available = true;
  EXPECT_EQ(wave.SpeakerVolumeIsAvailable(available), 0);
  EXPECT_FALSE(available);  // no output device selected
  ASSERT_EQ(wave.Init(), 0);
  ASSERT_EQ(wave.SetPlayoutDevice(AudioDeviceModule::kDefaultDevice), 0);
  ASSERT_EQ(wave.SetRecordingDevice(uint16_t{0}), 0);
  ASSERT_EQ(wave.SpeakerIsAvailable(available), 0);
  EXPECT_TRUE(available);
  // Asking whether a speaker is available must not leave it initialized; that takes the explicit
  // InitSpeaker that follows.
  EXPECT_FALSE(wave.SpeakerIsInitialized());
  ASSERT_EQ(wave.InitSpeaker(), 0);
  ASSERT_EQ(wave.InitMicrophone(), 0);
  uint32_t v = 0;
  ASSERT_EQ(wave.MaxMicrophoneVolume(v), 0);
  EXPECT_EQ(v, 65535u);
  ASSERT_EQ(wave.SetMicrophoneVolume(40000), 0);
  ASSERT_EQ(wave.MicrophoneVolume(v), 0);
  EXPECT_EQ(v, 40000u);
  uint16_t left = 0, right = 0;
  // The two sides get different values so that swapped or merged channels would show.
  ASSERT_EQ(wave.SetWaveOutVolume(0x1000, 0x2000), 0);
  ASSERT_EQ(wave.WaveOutVolume(left, right), 0);
  EXPECT_EQ(left, 0x1000);
  EXPECT_EQ(right, 0x2000);
  EXPECT_EQ(wave.SetLoudspeakerStatus(true), -1);
  EXPECT_EQ(wave.Terminate(), 0);
  EXPECT_EQ(wave.Terminate(), 0);
  EXPECT_FALSE(wave.Initialized());
  EXPECT_EQ(wave.InitSpeaker(), -1);  // the selection is forgotten
}

}  // namespace
}  // namespace dederi
