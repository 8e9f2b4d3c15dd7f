// The engine object, its channel registry and the base interface: references and Delete,
// operations before Init, Init step by step (on the file audio device, and with chosen failures
// of the device module and the processing module), Terminate, channels and the device streams
// they start and stop, the observer and the microphone level handed to the transmit mixer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "media/coding/speech_fixture.h"
#include "media/system/process_thread.h"
#include "media/voice/audio_processing.h"
#include "media/voice/channel_manager.h"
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
using voice_test::Traces;

// Drives the registry on its own, without an engine. An id is the lowest free slot of 32, so every
// expectation below follows from which slots are free at that point.
TEST(ChannelRegistry, HandsOutThirtyTwoIdsLowestFirstAndTakesBackFailedOnes) {
  voe::ChannelManager registry(1);
  registry.SetChannelFactory(&TestChannel::Create);
  for (int32_t expected = 0; expected < 32; ++expected) {
    int32_t id = -1;
    ASSERT_TRUE(registry.CreateChannel(id));
    EXPECT_EQ(id, expected);
  }
  int32_t id = -1;
  // With ids 0 to 31 all taken there is no slot for another channel, and the failed attempt leaves
  // the count at 32.
  EXPECT_FALSE(registry.CreateChannel(id));
  EXPECT_EQ(registry.NumOfChannels(), 32);

  // Frees 7 before 3, so that the next id shows the rule: the lowest free slot (3) is taken, not
  // the one freed first. Destroying 3 a second time finds nothing and gives -1.
  EXPECT_EQ(registry.DestroyChannel(7), 0);
  EXPECT_EQ(registry.DestroyChannel(3), 0);
  EXPECT_EQ(registry.DestroyChannel(3), -1);
  ASSERT_TRUE(registry.CreateChannel(id));
  EXPECT_EQ(id, 3);

  // A channel that cannot be made gives its id back: 7 is taken by the next one.
  TestChannel::FailNextCreate() = true;
  // At this point 7 is the one free slot. The failure switch works for a single creation: it is
  // not reset here, yet the next call succeeds.
  EXPECT_FALSE(registry.CreateChannel(id));
  ASSERT_TRUE(registry.CreateChannel(id));
  EXPECT_EQ(id, 7);

  // `count` goes in as the number of ids wanted and comes back as the number written: with 32
  // channels registered, 5 are asked for and 5 returned. They come in ascending order, so the
  // fifth is id 4.
  int32_t ids[40];
  int32_t count = 5;
  registry.GetChannelIds(ids, count);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(ids[4], 4);
  // A scope made without an id covers all the channels, and `it` is the cursor that the First/Next
  // calls move. Ids 3 and 7 have been filled again by now, so the walk must give 0, 1, 2 up to 31
  // without a gap, which lets `seen` serve as both the counter and the expected id.
  voe::ChannelScope all(registry);
  int it = 0, seen = 0;
  for (voe::Channel* c = all.GetFirstChannel(it); c != nullptr; c = all.GetNextChannel(it)) {
    EXPECT_EQ(all.ChannelId(it), seen++);
  }
  EXPECT_EQ(seen, 32);
}

// Checks the rule that lets other threads use a channel pointer: as long as a scope holds the
// channel, DestroyChannel blocks and the object stays alive. Two threads play the user and the
// destroyer, while the test's own thread orders them through the atomic flags.
TEST(ChannelRegistry, DestroyWaitsForAScopeHeldByAnotherThread) {
  voe::ChannelManager registry(1);
  registry.SetChannelFactory(&TestChannel::Create);
  int32_t id = -1;
  ASSERT_TRUE(registry.CreateChannel(id));
  std::atomic<bool> holding{false}, release{false}, destroyed{false};
  // The user raises `holding` once its scope has the channel, then keeps the scope open until
  // `release`. The scope ends with the lambda, and that is what lets the destroyer go on.
  std::thread user([&] {
    voe::ChannelScope scope(registry, id);
    ASSERT_NE(scope.ChannelPtr(), nullptr);
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Still alive while the scope lasts.
    EXPECT_NE(TestChannel::Get(id), nullptr);
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Started after `holding` is seen, so the destroy call is certain to meet a scope that is
  // already open.
  std::thread destroyer([&] {
    EXPECT_EQ(registry.DestroyChannel(id), 0);
    destroyed = true;
  });
  // The pause gives the destroyer time to reach its wait. A slow machine cannot make the next
  // check fail by mistake: a destroyer that has not started yet leaves `destroyed` false as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed);
  // Must come before the joins: the user loops until it sees this flag, and the destroyer waits
  // for the user's scope, so joining first would hang.
  release = true;
  user.join();
  destroyer.join();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(TestChannel::Get(id), nullptr);
  // Opening a scope on an id that is gone is allowed. It holds a null pointer, so users have to
  // check ChannelPtr() before using it.
  EXPECT_EQ(voe::ChannelScope(registry, id).ChannelPtr(), nullptr);
}

// Create and each GetInterface take one reference on a shared count. Here that makes three: Delete
// drops the first, and the two interfaces keep the engine going until their own Release.
TEST(VoiceEngineObject, InterfacesKeepTheEngineAliveAfterDelete) {
  Traces traces;
  EXPECT_EQ(VoEBase::GetInterface(nullptr), nullptr);
  VoiceEngine* none = nullptr;
  EXPECT_FALSE(VoiceEngine::Delete(none));

  VoiceEngine* engine = VoiceEngine::Create();
  ASSERT_NE(engine, nullptr);
  // Opens the filter before Delete, because the warning about the remaining references is checked
  // through the captured trace.
  VoiceEngine::SetTraceFilter(kTraceAll);
  VoEBase* base = VoEBase::GetInterface(engine);
  VoEHardware* hardware = VoEHardware::GetInterface(engine);
  // Delete succeeds and clears the caller's pointer even though the engine itself lives on: 3
  // references less 1 leaves the 2 named in the warning.
  EXPECT_TRUE(VoiceEngine::Delete(engine));
  EXPECT_EQ(engine, nullptr);
  EXPECT_TRUE(traces.Has(kTraceWarning,
                         "VoiceEngine::Delete did not release the very last reference.  2 references remain."));
  // The shared count: the engine lives on through either interface.
  EXPECT_EQ(base->MaxNumOfChannels(), 32);
  // Release returns the references still left, 1 and then 0. The trace is checked between the two
  // calls to show that the engine deletes itself at 0 and not earlier.
  EXPECT_EQ(hardware->Release(), 1);
  EXPECT_FALSE(traces.capture.Contains("VoiceEngineImpl self deleting"));
  EXPECT_EQ(base->Release(), 0);
  EXPECT_TRUE(traces.capture.Contains("VoiceEngineImpl self deleting"));
}

// The call that turns tracing on is itself traced, although the filter was 0 when it was made.
TEST(VoiceEngineObject, SetTraceFilterShowsItselfWhenTracingWasOff) {
  Traces traces;
  ASSERT_EQ(VoiceEngine::SetTraceFilter(0), 0);
  // Clears what was captured so far, so that the single line expected below can come from the
  // second call alone.
  traces.capture.Clear();
  ASSERT_EQ(VoiceEngine::SetTraceFilter(kTraceApiCall), 0);
  const auto lines = traces.capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("SetTraceFilter(filter=0x10)"), std::string::npos);
}

// Runs each operation of the table against an engine that was created but not initialised. Channel
// 0 does not exist either, so the code expected also fixes the order of the checks: the engine's
// state comes before the channel lookup.
TEST(VoiceEngineBase, OperationsBeforeInitFailWith8026) {
  Engine e;
  VoEHardware* hardware = VoEHardware::GetInterface(e.engine);
  VoEVolumeControl* volume = VoEVolumeControl::GetInterface(e.engine);
  int port = 0, rtcp = 0, source = 0, devices = 0;
  unsigned int level = 0;
  bool enabled = false;
  OnHoldModes mode;
  // Pairs a name for the failure message with the call to make. The lambdas capture the locals
  // above by reference, so the out parameters need no values of their own per row.
  const std::pair<const char*, std::function<int()>> calls[] = {
      {"CreateChannel", [&] { return e.base->CreateChannel(); }},
      {"DeleteChannel", [&] { return e.base->DeleteChannel(0); }},
      {"SetLocalReceiver", [&] { return e.base->SetLocalReceiver(0, 5000); }},
      {"GetLocalReceiver", [&] { return e.base->GetLocalReceiver(0, port, rtcp, nullptr); }},
      {"SetSendDestination", [&] { return e.base->SetSendDestination(0, 5000, "127.0.0.1"); }},
      {"GetSendDestination", [&] { return e.base->GetSendDestination(0, port, nullptr, source, rtcp); }},
      {"StartReceive", [&] { return e.base->StartReceive(0); }},
      {"StopListen", [&] { return e.base->StopListen(0); }},
      {"StartPlayout", [&] { return e.base->StartPlayout(0); }},
      {"StopPlayout", [&] { return e.base->StopPlayout(0); }},
      {"StartSend", [&] { return e.base->StartSend(0); }},
      {"StopSend", [&] { return e.base->StopSend(0); }},
      {"GetOnHoldStatus", [&] { return e.base->GetOnHoldStatus(0, enabled, mode); }},
      {"GetNumOfPlayoutDevices", [&] { return hardware->GetNumOfPlayoutDevices(devices); }},
      {"SetPlayoutDevice", [&] { return hardware->SetPlayoutDevice(0); }},
      {"SetSpeakerVolume", [&] { return volume->SetSpeakerVolume(10); }},
      {"GetSpeechInputLevel", [&] { return volume->GetSpeechInputLevel(level); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(e.base->LastError(), kVeNotInitialized);
  }
  // The loudspeaker status fails without looking at the state.
  EXPECT_EQ(hardware->GetLoudspeakerStatus(enabled), -1);
  EXPECT_EQ(e.base->LastError(), kVeFunctionNotSupported);
  // This one returns a bool, and false alone could also mean "not enabled". The last error tells
  // the difference: it was kVeFunctionNotSupported a moment ago, so kVeNotInitialized must have
  // been stored by this call.
  EXPECT_FALSE(hardware->BuiltInAECIsEnabled());
  EXPECT_EQ(e.base->LastError(), kVeNotInitialized);
  // Both interfaces were fetched by this test and hold references of their own, which have to be
  // given back for the engine's count to reach 0.
  hardware->Release();
  volume->Release();
}

// Init without an argument, so the engine makes its own device module, here on top of the file
// device. The file device is declared first and therefore outlives the engine, since locals are
// destroyed in reverse order.
TEST(VoiceEngineBase, InitOverTheFileDeviceSetsUpEveryStep) {
  wavtest::FileDevice device({16000, 1, std::vector<int16_t>(16000, 0)});
  Traces traces;
  Engine e;
  VoiceEngine::SetTraceFilter(kTraceAll);
  ASSERT_EQ(e.base->Init(), 0);
  // Init's return value is not enough to show that each step worked: many steps may fail while
  // Init still returns 0, leaving just an error code and a trace line. That is why the last error
  // and the captured text are checked as well.
  EXPECT_EQ(e.base->LastError(), 0);
  EXPECT_FALSE(traces.capture.Contains("error code is set")) << "a step failed";
  EXPECT_FALSE(traces.capture.Contains("(error="));

  AudioDeviceModule* adm = e.impl()->audio_device();
  ASSERT_NE(adm, nullptr);
  AudioDeviceModule::AudioLayer layer;
  // The layer is written through the pointer, so `layer` has no value before this call.
  adm->ActiveAudioLayer(&layer);
  EXPECT_EQ(layer, AudioDeviceModule::kWindowsCoreAudio);
  EXPECT_TRUE(adm->SpeakerIsInitialized());
  EXPECT_TRUE(adm->MicrophoneIsInitialized());
  // The device module's own AGC flag has to agree with the gain control of the processing module,
  // which is checked to be enabled further down.
  EXPECT_TRUE(adm->AGC());

  AudioProcessing* apm = e.impl()->audio_processing();
  ASSERT_NE(apm, nullptr);
  // Two rates are set apart from each other: the processing starts at 8 kHz, while the echo
  // canceller is told that the device runs at 48 kHz.
  EXPECT_EQ(apm->sample_rate_hz(), 8000);
  EXPECT_EQ(apm->echo_cancellation()->device_sample_rate_hz(), 48000);
  EXPECT_EQ(apm->num_input_channels(), 1);
  EXPECT_EQ(apm->num_reverse_channels(), 1);
  // The state a fresh engine starts in: the high-pass filter and gain control are on, while echo
  // cancellation, noise suppression and voice detection are off. The suppression level is set even
  // so, and applies once suppression is enabled.
  EXPECT_TRUE(apm->high_pass_filter()->is_enabled());
  EXPECT_FALSE(apm->echo_cancellation()->is_enabled());
  EXPECT_FALSE(apm->echo_cancellation()->is_drift_compensation_enabled());
  EXPECT_EQ(apm->noise_suppression()->level(), AudioProcessing::NoiseSuppression::kModerate);
  EXPECT_FALSE(apm->noise_suppression()->is_enabled());
  EXPECT_EQ(apm->gain_control()->mode(), AudioProcessing::GainControl::kAdaptiveAnalog);
  // 255 is the top of the engine's microphone scale, onto which the levels of the device are
  // converted.
  EXPECT_EQ(apm->gain_control()->analog_level_maximum(), 255);
  EXPECT_TRUE(apm->gain_control()->is_enabled());
  EXPECT_FALSE(apm->voice_detection()->is_enabled());

  // A second Init changes nothing.
  traces.capture.Clear();
  // The same two pointers as before show that the modules were kept and not rebuilt.
  EXPECT_EQ(e.base->Init(), 0);
  EXPECT_EQ(e.impl()->audio_device(), adm);
  EXPECT_EQ(e.impl()->audio_processing(), apm);
  EXPECT_FALSE(traces.capture.Contains("An external ADM"));

  // Terminate lets go of both modules and brings back the state before Init, down to the error
  // code that CreateChannel gives.
  EXPECT_EQ(e.base->Terminate(), 0);
  EXPECT_EQ(e.impl()->audio_device(), nullptr);
  EXPECT_EQ(e.impl()->audio_processing(), nullptr);
  EXPECT_EQ(e.base->CreateChannel(), -1);
  EXPECT_EQ(e.base->LastError(), kVeNotInitialized);
  // A later Init makes everything anew.
  EXPECT_EQ(e.base->Init(), 0);
  // Checked against null and not against the old pointer: a new object may land at the address of
  // the freed one, so comparing the two would prove nothing.
  EXPECT_NE(e.impl()->audio_processing(), nullptr);
}

// Each step of Init against a failure of its own: the code, level and text it stores, whether
// Init goes on, and that a failed Init leaves nothing behind (the next Init succeeds).
TEST(VoiceEngineBase, InitStepFailuresTable) {
  // One row is one failure. `admFailure` names the step that the fake device module fails (empty:
  // none), `apmRefusal` the call that the processing module refuses (0: none), and `fatal` tells
  // whether Init gives up with -1 or carries on and returns 0.
  struct Case {
    std::string admFailure;
    uint32_t apmRefusal;
    int code;
    TraceLevel level;
    const char* text;
    bool fatal;
  };
  // On the device side, only Init and SetAGC are fatal; the steps for observers, speaker,
  // microphone and stereo let Init go on. Each refusal by the processing module is fatal. The
  // fatal rows trace at error level, the others at warning or info. The texts are matched
  // literally, odd spacing included, so a changed message in the engine needs the same change
  // here.
  const Case cases[] = {
      {"Init", 0, kVeAudioDeviceModuleError, kTraceError, "Init() failed to initialize the ADM", true},
      {"RegisterEventObserver", 0, kVeAudioDeviceModuleError, kTraceWarning,
       "Init() failed to register event observer for the ADM", false},
      {"RegisterAudioCallback", 0, kVeAudioDeviceModuleError, kTraceWarning,
       "Init() failed to register audio callback for the ADM", false},
      {"SetPlayoutDevice", 0, kVeAudioDeviceModuleError, kTraceInfo, "Init() failed to set the default output device",
       false},
      {"SpeakerIsAvailable", 0, kVeSpeakerError, kTraceInfo,
       "Init() failed to check speaker availability, trying to initialize speaker anyway", false},
      {"speaker unavailable", 0, kVeSpeakerError, kTraceInfo,
       "Init() speaker not available, trying to initialize speaker anyway", false},
      {"InitSpeaker", 0, kVeSpeakerError, kTraceInfo, "Init() failed to initialize the speaker", false},
      {"SetRecordingDevice", 0, kVeDeviceSettingFailed, kTraceInfo, "Init() failed to set the default input device",
       false},
      {"MicrophoneIsAvailable", 0, kVeMicrophoneError, kTraceInfo,
       "Init() failed to check microphone availability, trying to initialize microphone anyway", false},
      {"microphone unavailable", 0, kVeMicrophoneError, kTraceInfo,
       "Init() microphone not available, trying to initialize microphone anyway", false},
      {"InitMicrophone", 0, kVeMicrophoneError, kTraceInfo, "Init() failed to initialize the microphone", false},
      {"StereoPlayoutIsAvailable", 0, kVeDeviceSettingFailed, kTraceWarning,
       "Init() failed to query stereo playout mode", false},
      {"SetStereoPlayout", 0, kVeDeviceSettingFailed, kTraceWarning, "Init() failed to set mono/stereo playout mode",
       false},
      {"SetStereoRecording", 0, kVeDeviceSettingFailed, kTraceWarning,
       "Init() failed to set mono/stereo recording mode", false},
      {"", AudioProcessing::kCallEcSetDeviceSampleRate, kVeApmError, kTraceError,
       "Init() failed to set the device sample rate to 48K for AP  module", true},
      {"", AudioProcessing::kCallSetSampleRate, kVeApmError, kTraceError,
       "Init() failed to set the sample rate to 8K for AP module", true},
      {"", AudioProcessing::kCallSetNumChannels, kVeDeviceSettingFailed, kTraceError,
       "Init() failed to set channels for the primary audio stream", true},
      {"", AudioProcessing::kCallSetNumReverseChannels, kVeDeviceSettingFailed, kTraceError,
       "Init() failed to set channels for the primary audio stream", true},
      {"", AudioProcessing::kCallHpfEnable, kVeApmError, kTraceError,
       "Init() failed to set the high-pass filter for AP module", true},
      {"", AudioProcessing::kCallEcDriftCompensation, kVeApmError, kTraceError,
       "Init() failed to set drift compensation for AP module", true},
      {"", AudioProcessing::kCallEcEnable, kVeApmError, kTraceError,
       "Init() failed to set echo cancellation state for AP module", true},
      {"", AudioProcessing::kCallNsLevel, kVeApmError, kTraceError,
       "Init() failed to set noise reduction level for AP module", true},
      {"", AudioProcessing::kCallNsEnable, kVeApmError, kTraceError,
       "Init() failed to set noise reduction state for AP module", true},
      {"", AudioProcessing::kCallGcAnalogLimits, kVeApmError, kTraceError,
       "Init() failed to set AGC analog level for AP module", true},
      {"", AudioProcessing::kCallGcMode, kVeApmError, kTraceError, "Init() failed to set AGC mode for AP module", true},
      {"", AudioProcessing::kCallGcEnable, kVeApmError, kTraceError, "Init() failed to set AGC state for AP module",
       true},
      {"", AudioProcessing::kCallVadEnable, kVeApmError, kTraceError, "Init() failed to set VAD state for AP module",
       true},
      {"SetAGC", 0, kVeAudioDeviceModuleError, kTraceError, "Init() failed to set default AGC mode in ADM 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The order of these three matters: the engine is destroyed first, while the fake device
    // module it refers to and the trace capture still exist.
    Traces traces;
    FakeAudioDeviceModule adm;
    Engine e;
    VoiceEngine::SetTraceFilter(kTraceAll);
    if (!c.admFailure.empty()) adm.fail.insert(c.admFailure);
    // The refusal is set through a static function, not on an object, because the processing
    // module does not exist until Init makes it. It is taken back right after Init, so that the
    // second Init below and the later rows start without it.
    AudioProcessing::SetRefusedCallsForTesting(c.apmRefusal);
    EXPECT_EQ(e.base->Init(&adm), c.fatal ? -1 : 0);
    AudioProcessing::SetRefusedCallsForTesting(0);
    // Holds for the rows that are not fatal too: Init returns 0 there, yet the code of the failed
    // step stays readable as the last error.
    EXPECT_EQ(e.base->LastError(), c.code);
    EXPECT_TRUE(traces.Has(c.level, std::string(c.text) + " (error=" + std::to_string(c.code) + ")"));
    if (c.fatal) {
      // Nothing is left behind: the device module is released and the next Init works.
      EXPECT_EQ(adm.refs, 0);
      EXPECT_EQ(e.impl()->audio_processing(), nullptr);
      // The same device object is used again, so its failure has to be removed before Init can
      // succeed.
      adm.fail.clear();
      EXPECT_EQ(e.base->Init(&adm), 0);
    }
    // Both ways lead here with one successful Init behind them, the first call or the repeated
    // one, so the engine holds exactly one reference on the device module until Terminate.
    EXPECT_EQ(adm.refs, 1);
    EXPECT_EQ(e.base->Terminate(), 0);
    EXPECT_EQ(adm.refs, 0);
  }
}

// A process thread that already runs makes Init fail. The reference count of 0 shows that the
// device module is not kept after the failure, and once the thread is stopped the same engine and
// device can be initialised.
TEST(VoiceEngineBase, InitFailsWith10011WhileTheProcessThreadRuns) {
  FakeAudioDeviceModule adm;
  Engine e;
  ASSERT_EQ(e.impl()->process_thread()->Start(), 0);
  EXPECT_EQ(e.base->Init(&adm), -1);
  EXPECT_EQ(e.base->LastError(), kVeProcessThreadError);
  EXPECT_EQ(adm.refs, 0);
  e.impl()->process_thread()->Stop();
  EXPECT_EQ(e.base->Init(&adm), 0);
}

// An initialised engine on a fake device module that records the calls made to it. The tests read
// the fake's flags and call list to see what the engine asked of the device.
class BaseChannels : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(e_.base->Init(&adm_), 0);
    // Drops the calls made by Init, so that Count and the size of the list cover the test's own
    // actions.
    adm_.calls.clear();
  }
  int Create() {
    const int id = e_.base->CreateChannel();
    EXPECT_GE(id, 0);
    return id;
  }
  // Compares whole names, so "StartPlayout" does not count other calls that merely contain it.
  int Count(const std::string& call) { return static_cast<int>(std::count(adm_.calls.begin(), adm_.calls.end(), call)); }

  // Declared before the engine and so destroyed after it: the engine can still release the device
  // module while it is being taken down.
  FakeAudioDeviceModule adm_;
  Engine e_;
};

// The limit and the reuse of ids as seen through the base interface. Id 32 is the first one past
// the valid range of 0 to 31 and is reported as a channel not found.
TEST_F(BaseChannels, TheThirtyThirdChannelIsRefused) {
  for (int i = 0; i < 32; ++i) EXPECT_EQ(e_.base->CreateChannel(), i);
  EXPECT_EQ(e_.base->CreateChannel(), -1);
  EXPECT_EQ(e_.base->LastError(), kVeChannelNotCreated);
  EXPECT_EQ(e_.base->DeleteChannel(5), 0);
  EXPECT_EQ(e_.base->CreateChannel(), 5);
  EXPECT_EQ(e_.base->DeleteChannel(32), -1);
  EXPECT_EQ(e_.base->LastError(), kVeChannelNotFound);
}

TEST_F(BaseChannels, AChannelThatFailsItsInitIsDestroyedAndItsIdReused) {
  Traces traces;
  VoiceEngine::SetTraceFilter(kTraceAll);
  // Unlike the switch for a failed creation, this one stays on until it is reset. Here the channel
  // is created and registered first and fails afterwards, so the engine has to take it out of the
  // registry again.
  TestChannel::FailInit() = true;
  EXPECT_EQ(e_.base->CreateChannel(), -1);
  TestChannel::FailInit() = false;
  EXPECT_EQ(e_.base->LastError(), kVeChannelNotCreated);
  EXPECT_TRUE(traces.capture.Contains("CreateChannel() failed to initialize channel. Destroying channel."));
  // Both halves of the clean-up: the object is gone, and its id 0 is free for the next channel.
  EXPECT_EQ(TestChannel::Get(0), nullptr);
  EXPECT_EQ(e_.base->CreateChannel(), 0);
}

TEST_F(BaseChannels, SendingStartsTheRecordingAndTheLastSenderStopsIt) {
  const int a = Create(), b = Create();
  // A missing destination is found before the device is touched, which is why not even
  // InitRecording may show up in the calls.
  TestChannel::Get(a)->destination_set = false;
  EXPECT_EQ(e_.base->StartSend(a), -1);
  EXPECT_EQ(e_.base->LastError(), kVeSendDestinationNotSet);
  EXPECT_FALSE(adm_.recording);
  EXPECT_EQ(Count("InitRecording"), 0);

  TestChannel::Get(a)->destination_set = true;
  // The first sender starts the recording, and the second joins the stream that is already
  // running: two successful starts, one StartRecording.
  EXPECT_EQ(e_.base->StartSend(a), 0);
  EXPECT_EQ(e_.base->StartSend(b), 0);
  EXPECT_EQ(Count("StartRecording"), 1);
  EXPECT_EQ(e_.base->StartSend(a), 0);  // already sending
  EXPECT_EQ(Count("StartRecording"), 1);
  // Two and not three: the repeated StartSend on `a` succeeded without being counted again.
  EXPECT_EQ(e_.impl()->NumOfSendingChannels(), 2);

  // With `b` still sending, stopping `a` must leave the recording on. It ends when the number of
  // sending channels falls from 1 to 0.
  EXPECT_EQ(e_.base->StopSend(a), 0);
  EXPECT_TRUE(adm_.recording);
  EXPECT_EQ(e_.base->StopSend(b), 0);
  EXPECT_FALSE(adm_.recording);
}

TEST_F(BaseChannels, PlayoutStopsWhenTheLastPlayingChannelStopsOrIsDeleted) {
  const int a = Create(), b = Create();
  EXPECT_EQ(e_.base->StartPlayout(a), 0);
  EXPECT_TRUE(adm_.playing);
  // Keeps the length of the whole call list, not the count of one name, so that any recorded call
  // to the device during the repeated start would show.
  const size_t calls = adm_.calls.size();
  EXPECT_EQ(e_.base->StartPlayout(a), 0);  // already playing: the device is not touched
  EXPECT_EQ(adm_.calls.size(), calls);
  EXPECT_EQ(e_.base->StartPlayout(b), 0);
  EXPECT_EQ(Count("StartPlayout"), 1);

  EXPECT_EQ(e_.base->StopPlayout(a), 0);
  EXPECT_TRUE(adm_.playing);
  // `b` is deleted without StopPlayout. Deleting has to count as stopping, or the device would
  // keep playing with no channel behind it.
  EXPECT_EQ(e_.base->DeleteChannel(b), 0);
  EXPECT_FALSE(adm_.playing);

  // The last channel deleted while it plays stops the device as well, also with no channel left.
  EXPECT_EQ(e_.base->StartPlayout(a), 0);
  EXPECT_TRUE(adm_.playing);
  EXPECT_EQ(e_.base->DeleteChannel(a), 0);
  EXPECT_FALSE(adm_.playing);

  // Playout the application runs itself is left alone.
  const int c = Create();
  // With external playout set, StartPlayout still succeeds for the channel, but the engine does
  // not start the device.
  e_.impl()->set_ext_playout(true);
  EXPECT_EQ(e_.base->StartPlayout(c), 0);
  EXPECT_FALSE(adm_.playing);
}

TEST_F(BaseChannels, DeviceStartFailuresReachTheCaller) {
  const int a = Create();
  adm_.fail.insert("StartPlayout");
  // The device's failure becomes the call's own, and the channel must not be left marked as
  // playing, or a later start would be taken for a repeated one and skip the device.
  EXPECT_EQ(e_.base->StartPlayout(a), -1);
  EXPECT_EQ(e_.base->LastError(), kVeAudioDeviceModuleError);
  EXPECT_FALSE(TestChannel::Get(a)->playing);
  // The earlier failure stays in the set, which does not matter here: sending goes through the
  // recording calls.
  adm_.fail.insert("InitRecording");
  EXPECT_EQ(e_.base->StartSend(a), -1);
  EXPECT_EQ(e_.base->LastError(), kVeAudioDeviceModuleError);
}

TEST_F(BaseChannels, AddressesArePortCheckedAndPassedOn) {
  Traces traces;
  VoiceEngine::SetTraceFilter(kTraceAll);
  const int a = Create();
  // 65535 is the highest port, so 65536 is the first value refused. The RTP, RTCP and source ports
  // are checked separately, and each has a message of its own.
  EXPECT_EQ(e_.base->SetLocalReceiver(a, 65536), -1);
  EXPECT_EQ(e_.base->LastError(), kVeInvalidPort);
  EXPECT_TRUE(traces.capture.Contains("SetLocalReceiver() invalid RTP port"));
  EXPECT_EQ(e_.base->SetLocalReceiver(a, 5000, 70000), -1);
  EXPECT_TRUE(traces.capture.Contains("SetLocalReceiver() invalid RTCP port"));
  // An RTCP port of -1 asks for the default. The channel is handed 0 in its place, while the trace
  // shows the -1 that the caller passed.
  EXPECT_EQ(e_.base->SetLocalReceiver(a, 5000, -1, "127.0.0.1"), 0);
  EXPECT_EQ(TestChannel::Get(a)->local_rtcp_port, 0);
  EXPECT_TRUE(traces.capture.Contains("SetLocalReceiver(channel=0, port=5000, RTCPport=-1, ipAddr=127.0.0.1)"));
  // The port is valid this time, so the call gets as far as looking for channel 9, which was not
  // created.
  EXPECT_EQ(e_.base->SetLocalReceiver(9, 5000), -1);
  EXPECT_EQ(e_.base->LastError(), kVeChannelNotFound);

  // The last two arguments are the source port and the RTCP port. With -1 for the latter the
  // channel again gets 0, and the line about a non-default port must be absent. That has to be
  // checked before the next call, which writes it.
  EXPECT_EQ(e_.base->SetSendDestination(a, 6000, "127.0.0.1", -1, -1), 0);
  EXPECT_EQ(TestChannel::Get(a)->dest_rtcp_port, 0);
  EXPECT_FALSE(traces.capture.Contains("non default RTCP port"));
  EXPECT_EQ(e_.base->SetSendDestination(a, 6000, "127.0.0.1", -1, 5005), 0);
  EXPECT_EQ(TestChannel::Get(a)->dest_rtcp_port, 5005);
  EXPECT_TRUE(traces.Has(kTraceInfo, "SetSendDestination() non default RTCP port 5005 will be utilized"));
  EXPECT_EQ(e_.base->SetSendDestination(a, 6000, "127.0.0.1", 70000), -1);
  EXPECT_TRUE(traces.capture.Contains("SetSendDestination() invalid source port"));

  int port = 0, rtcp = 0, source = 0;
  char ip[64] = {};
  // Reads back what the last accepted call set. The RTCP port of 5005 shows that the refused call
  // just before, which left that port at its default, changed nothing.
  EXPECT_EQ(e_.base->GetSendDestination(a, port, ip, source, rtcp), 0);
  EXPECT_EQ(port, 6000);
  EXPECT_EQ(rtcp, 5005);
  EXPECT_TRUE(traces.capture.Contains(
      "GetSendDestination() => port=6000, RTCPport=5005, ipAddr=127.0.0.1, sourcePort=-1, RTCPport=5005"));
}

TEST_F(BaseChannels, ObserverGetsDeviceErrorsAndWarnings) {
  voice_test::ErrorObserver observer;
  // The engine's implementation object is itself the receiver of the device module's reports, so
  // the test calls it directly in place of a device.
  VoEBaseImpl* sink = e_.impl();
  sink->OnErrorIsReported(AudioDeviceObserver::kRecordingError);  // no observer yet
  // Removing an observer when none is registered returns 0 but still stores an error code, so the
  // return value alone does not tell the two cases apart.
  EXPECT_EQ(e_.base->DeRegisterVoiceEngineObserver(), 0);
  EXPECT_EQ(e_.base->LastError(), kVeInvalidOperation);

  ASSERT_EQ(e_.base->RegisterVoiceEngineObserver(observer), 0);
  // There is room for one observer: a second registration is refused, even of the same object, and
  // the first one stays in place.
  EXPECT_EQ(e_.base->RegisterVoiceEngineObserver(observer), -1);
  EXPECT_EQ(e_.base->LastError(), kVeInvalidOperation);
  sink->OnErrorIsReported(AudioDeviceObserver::kRecordingError);
  sink->OnErrorIsReported(AudioDeviceObserver::kPlayoutError);
  sink->OnWarningIsReported(AudioDeviceObserver::kRecordingWarning);
  sink->OnWarningIsReported(AudioDeviceObserver::kPlayoutWarning);
  // Pairs of channel and code in order of arrival. The channel is -1 because a device error
  // belongs to no single channel.
  const std::vector<std::pair<int, int>> expected = {{-1, kVeRuntimeRecError},
                                                     {-1, kVeRuntimePlayError},
                                                     {-1, kVeRuntimeRecWarning},
                                                     {-1, kVeRuntimePlayWarning}};
  EXPECT_EQ(observer.Errors(), expected);
  // Device errors do not touch the last error.
  EXPECT_EQ(e_.base->LastError(), kVeInvalidOperation);
  // Also needed for lifetime: `observer` is a local of the test and is destroyed before the
  // fixture's engine, which must not keep a pointer to it. The report that follows no longer
  // arrives, so the count stays at 4.
  EXPECT_EQ(e_.base->DeRegisterVoiceEngineObserver(), 0);
  sink->OnErrorIsReported(AudioDeviceObserver::kPlayoutError);
  EXPECT_EQ(observer.Errors().size(), 4u);
}

TEST_F(BaseChannels, VersionText) {
  char version[1024];
  ASSERT_EQ(e_.base->GetVersion(version), 0);
  // Compares the whole text, line breaks included, so any change to the version string has to be
  // made here as well.
  EXPECT_STREQ(version,
               "VoiceEngine 4.1.0\nBuild: svn:Unavailable(issue687) Sep 15 2021 10:48:54 r\n"
               "External recording and playout build\n");
  EXPECT_EQ(e_.base->GetVersion(nullptr), -1);
  EXPECT_EQ(e_.base->LastError(), kVeInvalidArgument);
}

// The device's microphone level goes to the transmit mixer on the engine's 0..255 scale; a new
// level recommended by gain control goes back on the device's scale, 0 meaning "unchanged".
TEST_F(BaseChannels, MicrophoneLevelBetweenTheDeviceAndTheEngine) {
  const coding_test::Speech speech = coding_test::SpeechWithPauses(8000, 300);
  if (speech.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  // With 65535 as the device's maximum, one engine step is 65535 / 255 = 257 device steps, so the
  // levels in this test convert without a remainder.
  adm_.max_mic = 65535;
  VoEBaseImpl* sink = e_.impl();
  voe::TransmitMixer* mixer = e_.impl()->transmit_mixer();
  const int16_t silence[80] = {};
  // Starts at a value that is not 0, so that the 0 expected after the first call must have been
  // written by it.
  uint32_t newLevel = 12345;

  // 32896 of 65535 is 128 of 255; an unchanged level asks for no change.
  sink->RecordedDataIsAvailable(silence, 80, 2, 1, 8000, 0, 0, 32896, newLevel);
  EXPECT_EQ(mixer->CaptureLevel(), 128u);
  EXPECT_EQ(newLevel, 0u);
  // A device above its maximum counts as 255.
  sink->RecordedDataIsAvailable(silence, 80, 2, 1, 8000, 0, 0, 70000, newLevel);
  EXPECT_EQ(mixer->CaptureLevel(), 255u);

  // Quiet speech: gain control asks for more, given back on the device's scale.
  std::vector<int16_t> quiet(speech.samples);
  // Dividing by 40 lowers the speech by about 32 dB, quiet enough for the adaptive gain control to
  // want a higher microphone level.
  for (int16_t& s : quiet) s = static_cast<int16_t>(s / 40);
  uint32_t requested = 0, engineLevel = 0;
  for (size_t at = 0; at + 80 <= quiet.size() && requested == 0; at += 80) {
    newLevel = 0;
    // The device reports 16448 for each frame, which is 64 * 257 and so engine level 64. The loop
    // ends at the first frame that brings a request, or when the speech runs out.
    sink->RecordedDataIsAvailable(&quiet[at], 80, 2, 1, 8000, 0, 0, 16448, newLevel);
    requested = newLevel;
    // Read after the call, when the mixer already holds the recommended level and no longer the 64
    // that was reported.
    engineLevel = mixer->CaptureLevel();
  }
  ASSERT_NE(requested, 0u) << "gain control never asked for a new level";
  EXPECT_GT(engineLevel, 64u);
  // The way back to the device's scale, with 127 added to round to the nearest step. An engine
  // level of 70, for example, gives (70 * 65535 + 127) / 255 = 17990, which is 70 * 257.
  EXPECT_EQ(requested, (engineLevel * 65535 + 127) / 255);
  // The device did not follow: its unchanged level stands for the engine level last handed on.
  sink->RecordedDataIsAvailable(silence, 80, 2, 1, 8000, 0, 0, 16448, newLevel);
  // Converting 16448 afresh would give 64 again and undo the recommendation. The mixer keeps the
  // raised level because the device's reading has not changed since.
  EXPECT_EQ(mixer->CaptureLevel(), engineLevel);
}

}  // namespace
}  // namespace dederi
