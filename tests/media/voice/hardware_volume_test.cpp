// The hardware and volume-control interfaces: the 0..255 scale both ways, mutes, pan and output
// scaling ranges, the audio layer, device lists and names, device switching with a running
// stream stopped and restarted (on a chosen device module and on the file audio device).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "media/voice/transmit_mixer.h"
#include "media/voice/voe_errors.h"
#include "media/voice/voe_hardware.h"
#include "media/voice/voe_volume_control.h"
#include "media/voice/voice_test_util.h"
#include "platform/audio_file_device.h"

namespace dederi {
namespace {

using voice_test::Engine;
using voice_test::FakeAudioDeviceModule;
using voice_test::TestChannel;

// Checks the engine's hardware and volume interfaces mostly against a fake device module whose
// state, recorded calls and injected failures the tests read and set directly. A call goes in
// through an interface, and its effect is then looked for in the fake, in a test channel or in the
// engine's last error. The fixture takes both interfaces before each test but leaves initialising
// the engine to the test, since the audio layer can be chosen only before that. The last test does
// without the fixture and runs real streams on the file audio device, judging the switch by the
// WAV file written.
class HardwareVolume : public testing::Test {
 protected:
  void SetUp() override {
    hardware_ = VoEHardware::GetInterface(e_.engine);
    volume_ = VoEVolumeControl::GetInterface(e_.engine);
  }
  // Runs before the members are destroyed, so both interfaces are given back while the engine
  // still exists.
  void TearDown() override {
    hardware_->Release();
    volume_->Release();
  }
  // Init records device calls of its own; they are cleared so that a test can compare the whole
  // call list with what its own steps caused. The ASSERT leaves only this helper when it fails,
  // and the calling test goes on.
  void Init() {
    ASSERT_EQ(e_.base->Init(&adm_), 0);
    adm_.calls.clear();
  }
  int Error() { return e_.base->LastError(); }

  // Declared before the engine and therefore destroyed after it: the engine is handed a pointer to
  // this module and must not outlive it.
  FakeAudioDeviceModule adm_;
  Engine e_;
  VoEHardware* hardware_ = nullptr;
  VoEVolumeControl* volume_ = nullptr;
};

TEST_F(HardwareVolume, VolumesOnTheEngineScaleBothWays) {
  Init();
  unsigned int v = 0;
  ASSERT_EQ(volume_->SetSpeakerVolume(128), 0);
  // 32896 is 128 x 257, the step that a device maximum of 65535 gives (65535 / 255 = 257). Reading
  // back divides by the same step and gives 128 again.
  EXPECT_EQ(adm_.speaker, 32896u);
  ASSERT_EQ(volume_->GetSpeakerVolume(v), 0);
  EXPECT_EQ(v, 128u);
  EXPECT_EQ(volume_->SetSpeakerVolume(256), -1);
  EXPECT_EQ(Error(), kVeInvalidArgument);
  ASSERT_EQ(volume_->SetMicVolume(128), 0);
  EXPECT_EQ(adm_.mic, 32896u);
  ASSERT_EQ(volume_->GetMicVolume(v), 0);
  EXPECT_EQ(v, 128u);

  // A microphone boosted above its maximum is kept by 255 and reads as 255.
  adm_.max_mic = 1000;
  // The level is put straight into the fake, above its maximum of 1000, because the 0..255 scale
  // cannot ask for more than the maximum.
  adm_.mic = 1500;
  ASSERT_EQ(volume_->SetMicVolume(255), 0);
  EXPECT_EQ(adm_.mic, 1500u);
  ASSERT_EQ(volume_->GetMicVolume(v), 0);
  EXPECT_EQ(v, 255u);
  ASSERT_EQ(volume_->SetMicVolume(1), 0);
  EXPECT_EQ(adm_.mic, 4u);  // (1 x 1000 + 127) / 255

  struct Failure {
    const char* admFailure;
    std::function<int()> call;
    int code;
  };
  // The same device failure maps to different codes by direction: a maximum that cannot be read is
  // a set failure when setting and an access failure when getting. The MicrophoneVolume row sets
  // 255 because that is the request for which the current level matters, to keep a boosted
  // microphone as it is.
  const Failure failures[] = {
      {"MaxSpeakerVolume", [&] { return volume_->SetSpeakerVolume(5); }, kVeVolumeSetFailed},
      {"SetSpeakerVolume", [&] { return volume_->SetSpeakerVolume(5); }, kVeVolumeSetFailed},
      {"SpeakerVolume", [&] { return volume_->GetSpeakerVolume(v); }, kVeVolumeAccessFailed},
      {"MaxSpeakerVolume", [&] { return volume_->GetSpeakerVolume(v); }, kVeVolumeAccessFailed},
      {"MaxMicrophoneVolume", [&] { return volume_->SetMicVolume(5); }, kVeVolumeSetFailed},
      {"MicrophoneVolume", [&] { return volume_->SetMicVolume(255); }, kVeVolumeAccessFailed},
      {"SetMicrophoneVolume", [&] { return volume_->SetMicVolume(5); }, kVeVolumeSetFailed},
      {"MicrophoneVolume", [&] { return volume_->GetMicVolume(v); }, kVeVolumeAccessFailed},
      {"SetSpeakerMute", [&] { return volume_->SetSystemOutputMute(true); }, kVeVolumeAccessFailed},
      {"SetMicrophoneMute", [&] { return volume_->SetSystemInputMute(true); }, kVeVolumeAccessFailed},
  };
  // Each pass replaces the failure list, so one device call fails at a time and the error code can
  // be put down to it.
  for (const Failure& f : failures) {
    adm_.fail = {f.admFailure};
    EXPECT_EQ(f.call(), -1) << f.admFailure;
    EXPECT_EQ(Error(), f.code) << f.admFailure;
  }
  // The last row leaves SetMicrophoneMute failing, which would make the input mute below fail too.
  adm_.fail.clear();
  bool muted = false;
  ASSERT_EQ(volume_->SetSystemOutputMute(true), 0);
  ASSERT_EQ(volume_->GetSystemOutputMute(muted), 0);
  EXPECT_TRUE(muted);
  ASSERT_EQ(volume_->SetSystemInputMute(true), 0);
  ASSERT_EQ(volume_->GetSystemInputMute(muted), 0);
  EXPECT_TRUE(muted);
}

TEST_F(HardwareVolume, MutePanAndScalingOfTheEngineAndOfChannels) {
  Init();
  const int ch = e_.base->CreateChannel();
  TestChannel* c = TestChannel::Get(ch);
  bool enabled = false;
  // Channel -1 means the engine as a whole, whose mute lands in the transmit mixer; a real channel
  // number mutes that channel alone.
  ASSERT_EQ(volume_->SetInputMute(-1, true), 0);
  EXPECT_TRUE(e_.impl()->transmit_mixer()->Mute());
  ASSERT_EQ(volume_->SetInputMute(ch, true), 0);
  EXPECT_TRUE(c->mute);
  ASSERT_EQ(volume_->GetInputMute(ch, enabled), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(volume_->SetInputMute(9, true), -1);
  EXPECT_EQ(Error(), kVeChannelNotFound);

  struct Pan {
    int channel;
    float left, right;
    int result, code;
  };
  // The order matters to the reads after the loop. The first row stores 0.5 as the engine's right
  // pan, and the later refused rows ask for 1.5 and 1.0, so reading 0.5 afterwards also shows that
  // a refused call changes nothing.
  const Pan pans[] = {{-1, 1.0f, 0.5f, 0, 0},
                      {ch, 0.0f, 1.0f, 0, 0},
                      {-1, 1.0f, 1.5f, -1, kVeInvalidArgument},
                      {-1, -0.1f, 1.0f, -1, kVeInvalidArgument},
                      {9, 0.5f, 0.5f, -1, kVeChannelNotFound}};
  for (const Pan& p : pans) {
    EXPECT_EQ(volume_->SetOutputVolumePan(p.channel, p.left, p.right), p.result) << p.channel << " " << p.right;
    if (p.result != 0) {
      // The code is compared for refused rows only; the 0 in the accepted rows is a filler, as a
      // successful call is not expected to set an error.
      EXPECT_EQ(Error(), p.code);
    }
  }
  float left = 0, right = 0;
  ASSERT_EQ(volume_->GetOutputVolumePan(-1, left, right), 0);
  EXPECT_EQ(right, 0.5f);
  EXPECT_EQ(c->pan_left, 0.0f);
  // Without stereo playout every pan call is refused before its range check.
  adm_.stereo_playout_available = false;
  EXPECT_EQ(volume_->SetOutputVolumePan(-1, 1.0f, 1.5f), -1);
  EXPECT_EQ(Error(), kVeStereoPlayoutUnavailable);
  EXPECT_EQ(volume_->GetOutputVolumePan(-1, left, right), -1);
  EXPECT_EQ(Error(), kVeStereoPlayoutUnavailable);

  float scaling = 0;
  EXPECT_EQ(volume_->SetChannelOutputVolumeScaling(ch, 10.0f), 0);
  EXPECT_EQ(volume_->GetChannelOutputVolumeScaling(ch, scaling), 0);
  EXPECT_EQ(scaling, 10.0f);
  // The upper bound 10.0 is itself accepted, so the refusal is tried just above it. Unlike mute
  // and pan, this scaling has no engine-wide form: -1 is treated as a channel that does not exist.
  EXPECT_EQ(volume_->SetChannelOutputVolumeScaling(ch, 10.01f), -1);
  EXPECT_EQ(Error(), kVeInvalidArgument);
  EXPECT_EQ(volume_->SetChannelOutputVolumeScaling(-1, 1.0f), -1);
  EXPECT_EQ(Error(), kVeChannelNotFound);

  unsigned int level = 0;
  ASSERT_EQ(volume_->GetSpeechOutputLevel(ch, level), 0);
  EXPECT_EQ(level, 3u);
  // Here -1 reads the engine's own output, still 0 because this test starts no playout.
  ASSERT_EQ(volume_->GetSpeechOutputLevelFullRange(-1, level), 0);
  EXPECT_EQ(level, 0u);
  ASSERT_EQ(volume_->GetSpeechInputLevelFullRange(level), 0);
}

TEST_F(HardwareVolume, AudioLayerIsChosenBeforeInitOnly) {
  AudioLayers layer = kAudioLinuxPulse;
  // 7 names no known layer, yet the call succeeds and the choice becomes the platform default. The
  // variable starts as another layer so that the read has to overwrite it.
  ASSERT_EQ(hardware_->SetAudioDeviceLayer(static_cast<AudioLayers>(7)), 0);
  ASSERT_EQ(hardware_->GetAudioDeviceLayer(layer), 0);
  EXPECT_EQ(layer, kAudioPlatformDefault);
  ASSERT_EQ(hardware_->SetAudioDeviceLayer(kAudioWindowsWave), 0);
  ASSERT_EQ(hardware_->GetAudioDeviceLayer(layer), 0);
  EXPECT_EQ(layer, kAudioWindowsWave);
  Init();
  EXPECT_EQ(hardware_->SetAudioDeviceLayer(kAudioWindowsCore), -1);
  EXPECT_EQ(Error(), kVeNotAllowedNow);
  // With a device module its own layer counts; one outside 0..4 leaves the answer alone.
  ASSERT_EQ(hardware_->GetAudioDeviceLayer(layer), 0);
  // The layer chosen before Init was kAudioWindowsWave, so this answer comes from the device
  // module.
  EXPECT_EQ(layer, kAudioWindowsCore);
  adm_.layer = AudioDeviceModule::kDummyAudio;
  // Set to a value the module does not report, so an untouched answer can be told from a written
  // one. The call still returns 0, and the trouble shows only in the last error.
  layer = kAudioLinuxAlsa;
  EXPECT_EQ(hardware_->GetAudioDeviceLayer(layer), 0);
  EXPECT_EQ(layer, kAudioLinuxAlsa);
  EXPECT_EQ(Error(), kVeAudioLayerError);
}

TEST_F(HardwareVolume, DevicesLoadsAndWhatIsNotSupported) {
  Init();
  int devices = 0, load = -1;
  ASSERT_EQ(hardware_->GetNumOfPlayoutDevices(devices), 0);
  EXPECT_EQ(devices, 2);
  ASSERT_EQ(hardware_->GetNumOfRecordingDevices(devices), 0);
  EXPECT_EQ(devices, 1);
  char name[128], guid[128];
  ASSERT_EQ(hardware_->GetPlayoutDeviceName(1, name, guid), 0);
  EXPECT_STREQ(name, "Speaker 1");
  EXPECT_STREQ(guid, "{speaker-1}");
  // The guid buffer may be null, but the name buffer is required, as the next call shows.
  ASSERT_EQ(hardware_->GetRecordingDeviceName(0, name, nullptr), 0);
  EXPECT_STREQ(name, "Microphone 0");
  EXPECT_EQ(hardware_->GetRecordingDeviceName(0, nullptr, guid), -1);
  EXPECT_EQ(Error(), kVeInvalidArgument);
  EXPECT_EQ(hardware_->GetPlayoutDeviceName(5, name, guid), -1);
  EXPECT_EQ(Error(), kVeDeviceNameError);
  bool available = false;
  ASSERT_EQ(hardware_->GetPlayoutDeviceStatus(available), 0);
  EXPECT_TRUE(available);
  adm_.fail = {"RecordingIsAvailable"};
  EXPECT_EQ(hardware_->GetRecordingDeviceStatus(available), -1);
  EXPECT_EQ(Error(), kVeRecordingStatusError);
  adm_.fail.clear();

  ASSERT_EQ(hardware_->GetCPULoad(load), 0);
  EXPECT_EQ(load, 7);
  // The system load needs the meter's first second.
  int result = -1;
  // Tries up to 60 times, 100 ms apart, so about six seconds at most, and stops at the first
  // success. The value depends on the machine, so only its range is checked.
  for (int i = 0; i < 60 && result != 0; ++i) {
    result = hardware_->GetSystemCPULoad(load);
    if (result != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(result, 0);
  EXPECT_GE(load, 0);
  EXPECT_LE(load, 100);

  bool enabled = false;
  EXPECT_EQ(hardware_->ResetAudioDevice(), -1);
  EXPECT_EQ(Error(), kVeFunctionNotSupported);
  EXPECT_EQ(hardware_->AudioDeviceControl(1, 2, 3), -1);
  EXPECT_EQ(hardware_->SetLoudspeakerStatus(true), -1);
  EXPECT_EQ(hardware_->GetLoudspeakerStatus(enabled), -1);
  EXPECT_EQ(Error(), kVeFunctionNotSupported);
  EXPECT_EQ(hardware_->EnableBuiltInAEC(true), 0);
  adm_.fail = {"EnableBuiltInAEC"};
  EXPECT_EQ(hardware_->EnableBuiltInAEC(true), -1);
  EXPECT_TRUE(hardware_->BuiltInAECIsEnabled());
}

TEST_F(HardwareVolume, SwitchingDevicesStopsAndRestartsARunningStream) {
  Init();
  // The flags are set directly instead of starting streams, so the switch finds both running while
  // the call list stays empty.
  adm_.playing = adm_.recording = true;
  ASSERT_EQ(hardware_->SetPlayoutDevice(1), 0);
  EXPECT_EQ(adm_.playout_device, 1);
  // The whole list is compared, order included: the stream stops before the device is changed, and
  // the new device is initialised and given its stereo setting before playout starts again.
  EXPECT_EQ(adm_.calls, (std::vector<std::string>{"StopPlayout", "SetPlayoutDevice", "InitSpeaker",
                                                  "SetStereoPlayout", "InitPlayout", "StartPlayout"}));
  adm_.calls.clear();
  // -2 selects the default device and, further down, -1 the default communication device, while
  // numbers from 0 are list indexes. The requested channel is applied after the stop and before
  // the device is chosen.
  ASSERT_EQ(hardware_->SetRecordingDevice(-2, kStereoLeft), 0);
  EXPECT_EQ(adm_.recording_device, AudioDeviceModule::kDefaultDevice);
  EXPECT_EQ(adm_.calls, (std::vector<std::string>{"StopRecording", "SetRecordingChannel 0", "SetRecordingDevice",
                                                  "InitMicrophone", "SetStereoRecording", "InitRecording",
                                                  "StartRecording"}));
  EXPECT_TRUE(adm_.recording);

  // Playout the application runs itself is not restarted; a failed stop or choice stops early.
  e_.impl()->set_ext_playout(true);
  adm_.calls.clear();
  ASSERT_EQ(hardware_->SetPlayoutDevice(-1), 0);
  EXPECT_EQ(adm_.playout_device, AudioDeviceModule::kDefaultCommunicationDevice);
  EXPECT_FALSE(adm_.playing);
  EXPECT_EQ(std::count(adm_.calls.begin(), adm_.calls.end(), "StartPlayout"), 0);
  // Marked as playing again so that the switch has a stream to stop and runs into the failing
  // StopPlayout.
  adm_.playing = true;
  adm_.fail = {"StopPlayout"};
  EXPECT_EQ(hardware_->SetPlayoutDevice(0), -1);
  EXPECT_EQ(Error(), kVeAudioDeviceModuleError);
  adm_.fail = {"SetRecordingDevice"};
  EXPECT_EQ(hardware_->SetRecordingDevice(0), -1);
  EXPECT_EQ(Error(), kVeAudioDeviceModuleError);
}

// On the file audio device: its one endpoint each way, and playout switched while it runs goes
// on writing OUT.wav.
TEST(HardwareOnTheFileDevice, ListsTheEndpointsAndSwitchesWhilePlaying) {
  // Two seconds of 16 kHz mono input at a constant 100. The device is set up before the engine
  // because Init is given no module below, and it outlives the engine, being declared first.
  wavtest::FileDevice device({16000, 1, std::vector<int16_t>(16000 * 2, 100)}, ";rate=16000;channels=1");
  Engine e;
  ASSERT_EQ(e.base->Init(), 0);
  VoEHardware* hardware = VoEHardware::GetInterface(e.engine);
  int devices = 0;
  ASSERT_EQ(hardware->GetNumOfPlayoutDevices(devices), 0);
  EXPECT_EQ(devices, 1);
  ASSERT_EQ(hardware->GetNumOfRecordingDevices(devices), 0);
  EXPECT_EQ(devices, 1);
  char name[128] = {}, guid[128] = {};
  ASSERT_EQ(hardware->GetPlayoutDeviceName(0, name, guid), 0);
  EXPECT_GT(std::strlen(name), 0u);
  ASSERT_EQ(hardware->GetRecordingDeviceName(0, name, guid), 0);
  EXPECT_GT(std::strlen(name), 0u);

  const int ch = e.base->CreateChannel();
  TestChannel* c = TestChannel::Get(ch);
  c->SetPlayout(voice_test::Tone(440, 8000, 8000, 8000 * 3), 8000);
  ASSERT_EQ(e.base->StartPlayout(ch), 0);
  ASSERT_EQ(e.base->StartSend(ch), 0);
  // Uses the channel's count of demuxed frames as proof that playout is moving, polling every 10
  // ms and giving up after ten seconds. Returns whether the count was reached, so a stalled stream
  // fails the test instead of hanging it.
  auto waitFrames = [&](int n) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (c->demuxed < n && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return c->demuxed >= n;
  };
  ASSERT_TRUE(waitFrames(20));
  ASSERT_EQ(hardware->SetPlayoutDevice(0), 0);
  ASSERT_EQ(hardware->SetRecordingDevice(0), 0);
  EXPECT_TRUE(e.impl()->audio_device()->Playing());
  EXPECT_TRUE(e.impl()->audio_device()->Recording());
  // The goal is worked out once, at the call: with 25 frames demuxed it is 45. Reaching it needs
  // 20 more frames after the switch, which a device that merely claims to be playing would not
  // deliver.
  ASSERT_TRUE(waitFrames(c->demuxed + 20));
  EXPECT_EQ(e.base->StopPlayout(ch), 0);
  EXPECT_EQ(e.base->StopSend(ch), 0);
  EXPECT_FALSE(e.impl()->audio_device()->Playing());
  hardware->Release();
  // The engine is shut down before the output file is opened, so the file is not read while
  // playout is still writing it.
  e.base->Terminate();
  wavtest::Wav out;
  ASSERT_TRUE(wavtest::ReadWav(device.out, &out));
  // The bound is 3200 samples, a tenth of the input's 32000, which leaves room for slow starts.
  EXPECT_GT(out.samples.size(), 16000u * 2 / 10);
  // The recorded input has a level of only 100, so a level above 500 has to come from the
  // channel's tone.
  EXPECT_GT(voice_test::Rms(out.samples.data(), out.samples.size()), 500);
}

}  // namespace
}  // namespace dederi
