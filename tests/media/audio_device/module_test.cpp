// The module's own rules: layer choice, the init check of every slot, argument checks and the
// once-a-second reports to the observer.
#include <gtest/gtest.h>
#include <platform/com.h>

#include <functional>

#include "media/audio_device/audio_device_impl.h"
#include "media/audio_device/audio_test_support.h"
#include "media/system/trace_capture.h"
#include "platform/audio_file_device.h"

namespace dederi {
namespace {

// Holds one reference to a module for the length of a test. The destructor also runs when an
// ASSERT leaves the test early, and it terminates the module before giving up the reference,
// because the release may destroy the object. A null module is tolerated here, so a test can check
// the pointer after construction. Do not copy a ModuleRef: the copy would release a reference that
// it never added.
struct ModuleRef {
  AudioDeviceModule* module;
  explicit ModuleRef(AudioDeviceModule::AudioLayer layer) : module(AudioDeviceModuleImpl::Create(7, layer)) {
    if (module) module->AddRef();
  }
  ~ModuleRef() {
    if (module) {
      module->Terminate();
      module->Release();
    }
  }
  AudioDeviceModule* operator->() { return module; }
};

TEST(AudioDeviceModuleTest, LayersWithoutABackEndCreateNothing) {
  test::TraceCapture capture;
  test::ScopedTraceCapture scope(&capture);
  for (AudioDeviceModule::AudioLayer layer : {AudioDeviceModule::kLinuxAlsaAudio, AudioDeviceModule::kLinuxPulseAudio}) {
    // Cleared for each layer so that the line traced for the first cannot satisfy the check for
    // the second.
    capture.Clear();
    EXPECT_EQ(AudioDeviceModuleImpl::Create(1, layer), nullptr);
    EXPECT_TRUE(capture.Contains("unable to create the platform specific audio device implementation"));
  }
}

// Calls the module without Init and expects -1 from each entry of the table. The file device is
// declared before the module reference, so it is destroyed after it and outlives the module's
// termination.
TEST(AudioDeviceModuleTest, EverySlotButTheFirstThirteenFailsBeforeInit) {
  wavtest::FileDevice device({48000, 1, {}});
  ModuleRef m(AudioDeviceModule::kWindowsWaveAudio);
  ASSERT_NE(m.module, nullptr);
  AudioDeviceModule::AudioLayer layer;
  EXPECT_EQ(m->ActiveAudioLayer(&layer), 0);
  EXPECT_EQ(layer, AudioDeviceModule::kWindowsWaveAudio);
  EXPECT_FALSE(m->Initialized());
  bool b = false;
  uint32_t u = 0;
  uint16_t s = 0;
  char name[128];
  AudioDeviceModule::BufferType type;
  AudioDeviceModule::ChannelType channel;
  // The lambdas give calls with different arguments one common signature, so a single loop can
  // check them and name a failure by its index. They capture the locals above by reference, so
  // those must outlive the table.
  const std::vector<std::function<int32_t()>> calls = {
      [&] { return m->PlayoutDevices(); },
      [&] { return m->RecordingDeviceName(0, name, nullptr); },
      [&] { return m->SetPlayoutDevice(AudioDeviceModule::kDefaultDevice); },
      [&] { return m->SetRecordingDevice(uint16_t{0}); },
      [&] { return m->PlayoutIsAvailable(&b); },
      [&] { return m->InitPlayout(); },
      [&] { return m->StartRecording(); },
      [&] { return m->StopPlayout(); },
      [&] { return m->SetAGC(true); },
      [&] { return m->SpeakerVolume(&u); },
      [&] { return m->SetMicrophoneVolume(1); },
      [&] { return m->MicrophoneVolumeStepSize(&s); },
      [&] { return m->SetSpeakerMute(true); },
      [&] { return m->SetStereoRecording(true); },
      [&] { return m->SetRecordingChannel(AudioDeviceModule::kChannelLeft); },
      [&] { return m->RecordingChannel(&channel); },
      [&] { return m->SetPlayoutBuffer(AudioDeviceModule::kFixedBufferSize, 20); },
      [&] { return m->PlayoutBuffer(&type, &s); },
      [&] { return m->PlayoutDelay(&s); },
      [&] { return m->CPULoad(&s); },
      [&] { return m->StartRawOutputFileRecording("/tmp/x.pcm"); },
      [&] { return m->RecordingSampleRate(&u); },
      [&] { return m->ResetAudioDevice(); },
      [&] { return m->EnableBuiltInAEC(true); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), -1) << "call " << i;
  // These queries return a plain bool and have no error code to give, so before Init their answer
  // is false.
  EXPECT_FALSE(m->Playing());
  EXPECT_FALSE(m->PlayoutIsInitialized());
  EXPECT_FALSE(m->AGC());
  EXPECT_FALSE(m->BuiltInAECIsEnabled());
}

// Runs as one sequence on a single module, where later checks depend on the state that earlier
// calls leave, such as the buffer type, the last error and the initialised playout.
TEST(AudioDeviceModuleTest, ArgumentChecksOfTheWaveLayer) {
  wavtest::FileDevice device({48000, 1, {}});
  test::TraceCapture capture;
  test::ScopedTraceCapture scope(&capture);
  ModuleRef m(AudioDeviceModule::kWindowsWaveAudio);
  ASSERT_EQ(m->Init(), 0);
  // A repeated Init must succeed as well.
  ASSERT_EQ(m->Init(), 0);
  // A fixed size is accepted from 10 to 250 ms inclusive, so 9 and 251 fail just outside the
  // limits. The adaptive type is not held to that range, which is why 5 passes. Keep the adaptive
  // entry last: the PlayoutBuffer check below reads the type that the final successful call left.
  struct Case {
    AudioDeviceModule::BufferType type;
    uint16_t ms;
    int32_t result;
  } const cases[] = {{AudioDeviceModule::kFixedBufferSize, 9, -1},   {AudioDeviceModule::kFixedBufferSize, 10, 0},
                     {AudioDeviceModule::kFixedBufferSize, 250, 0},  {AudioDeviceModule::kFixedBufferSize, 251, -1},
                     {AudioDeviceModule::kAdaptiveBufferSize, 5, 0}};
  for (const Case& c : cases) EXPECT_EQ(m->SetPlayoutBuffer(c.type, c.ms), c.result) << c.ms;
  AudioDeviceModule::BufferType type;
  uint16_t size = 0;
  ASSERT_EQ(m->PlayoutBuffer(&type, &size), 0);
  EXPECT_EQ(type, AudioDeviceModule::kAdaptiveBufferSize);
  EXPECT_EQ(size, 80);  // the adaptive threshold, not the 5 ms asked for

  // The sizes refused above leave no last error behind, whereas the null name pointer in the next
  // call records an argument error.
  EXPECT_EQ(m->LastError(), AudioDeviceModule::kAdmErrNone);
  EXPECT_EQ(m->PlayoutDeviceName(0, nullptr, nullptr), -1);
  EXPECT_EQ(m->LastError(), AudioDeviceModule::kAdmErrArgument);
  char name[128], guid[128];
  // The index 0xFFFF, which is -1 in 16 bits, is not rejected as out of range but resolves to the
  // capture device.
  ASSERT_EQ(m->RecordingDeviceName(0xFFFF, name, guid), 0);
  EXPECT_STREQ(name, "Microphone (in.wav)");
  EXPECT_STREQ(guid, "{0.0.1.00000000}.{zelcc-file-capture}");
  EXPECT_EQ(m->PlayoutDevices(), 1);

  capture.Clear();
  EXPECT_EQ(m->SetLoudspeakerStatus(true), -1);
  EXPECT_TRUE(capture.Contains("Set loudspeaker status not supported on this platform"));
  // With a single playout device the only valid index is 0, hence the range [0,0] in the trace.
  EXPECT_EQ(m->SetPlayoutDevice(uint16_t{3}), -1);
  EXPECT_TRUE(capture.Contains("device index is out of range [0,0]"));

  // Stereo settings are refused once the side is initialised.
  ASSERT_EQ(m->SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
  ASSERT_EQ(m->InitPlayout(), 0);
  // Initialising playout again is harmless, but the settings that follow are refused until playout
  // is stopped.
  EXPECT_EQ(m->InitPlayout(), 0);
  EXPECT_EQ(m->SetStereoPlayout(false), -1);
  EXPECT_EQ(m->SetPlayoutBuffer(AudioDeviceModule::kFixedBufferSize, 20), -1);
  EXPECT_EQ(m->SetPlayoutDevice(uint16_t{0}), -1);  // no trace while playout is initialised
  // Succeeds although StartPlayout was never called.
  EXPECT_EQ(m->StopPlayout(), 0);
  EXPECT_EQ(m->Terminate(), 0);
  // Terminate must be repeatable, since the ModuleRef destructor calls it once more after this.
  EXPECT_EQ(m->Terminate(), 0);
}

// Needs no file device, because the dummy layer offers no devices: Init works while device and
// playout calls return -1.
TEST(AudioDeviceModuleTest, DummyLayerInitialisesAndFailsTheRest) {
  ModuleRef m(AudioDeviceModule::kDummyAudio);
  ASSERT_NE(m.module, nullptr);
  ASSERT_EQ(m->Init(), 0);
  EXPECT_EQ(m->PlayoutDevices(), -1);
  EXPECT_EQ(m->InitPlayout(), -1);
  AudioDeviceModule::AudioLayer layer;
  EXPECT_EQ(m->ActiveAudioLayer(&layer), -1);
  EXPECT_EQ(m->Process(), 0);
  // Process has just run, so nearly the whole second until the next report should remain. The
  // bound of 900 leaves about 100 ms for a slow machine between the two calls.
  EXPECT_GT(m->TimeUntilNextProcess(), 900);
}

}  // namespace
}  // namespace dederi
