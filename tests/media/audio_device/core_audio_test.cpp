// The Core Audio device on file endpoints with restricted formats: the format search, the
// 44.1 kHz case, a removed endpoint during capture, volume scaling.
#include <gtest/gtest.h>
#include <platform/coreaudio.h>

#include <chrono>
#include <string>
#include <thread>

#include "media/audio_device/audio_device_impl.h"
#include "media/audio_device/audio_test_support.h"
#include "media/audio_device/win/audio_device_core_win.h"
#include "media/system/trace_capture.h"
#include "platform/audio_file_device.h"

namespace dederi {
namespace {

int CountLines(test::TraceCapture& capture, const std::string& text) {
  int n = 0;
  for (const auto& line : capture.Lines()) n += line.text.find(text) != std::string::npos;
  return n;
}

TEST(AudioDeviceCoreTest, FormatSearchSettlesOnTheOnlyFormatTheEndpointRuns) {
  wavtest::FileDevice device({16000, 1, {}}, ";rate=16000;channels=1");
  test::TraceCapture capture;
  test::ScopedTraceCapture scope(&capture);
  AudioDeviceWindowsCore core(2);
  AudioDeviceBuffer buffer;
  core.AttachAudioBuffer(&buffer);
  ASSERT_EQ(core.Init(), 0);
  ASSERT_EQ(core.SetPlayoutDevice(uint16_t{0}), 0);
  capture.Clear();
  ASSERT_EQ(core.InitPlayout(), 0);
  // 48 and 44.1 kHz in both channel counts, then 16 kHz stereo are refused.
  EXPECT_EQ(CountLines(capture, "is not supported"), 5);
  EXPECT_EQ(core.PlaySampleRate(), 16000u);
  EXPECT_EQ(core.PlayChannels(), 1u);
  EXPECT_EQ(buffer.PlayoutSampleRate(), 16000);
  EXPECT_EQ(buffer.PlayoutChannels(), 1);
  EXPECT_EQ(core.StopPlayout(), 0);
  ASSERT_EQ(core.SetPlayoutDevice(uint16_t{5}), -1);
  EXPECT_TRUE(capture.Contains("device index is out of range [0,0]"));
  core.Terminate();
}

TEST(AudioDeviceCoreTest, A441kHzEndpointRunsAs44kHzWithDrift) {
  wavtest::FileDevice device({44100, 2, {}}, ";rate=44100");
  AudioDeviceWindowsCore core(2);
  AudioDeviceBuffer buffer;
  core.AttachAudioBuffer(&buffer);
  ASSERT_EQ(core.Init(), 0);
  ASSERT_EQ(core.SetPlayoutDevice(AudioDeviceModule::kDefaultDevice), 0);
  ASSERT_EQ(core.InitPlayout(), 0);
  EXPECT_EQ(core.PlaySampleRate(), 44000u);
  EXPECT_EQ(core.PlayBlockSize(), 440u);
  EXPECT_EQ(core.DevicePlayBlockSize(), 441u);
  EXPECT_FLOAT_EQ(core.SampleDriftAt48kHz(), 48.0f / 44.0f);
  ASSERT_EQ(core.SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice), 0);
  ASSERT_EQ(core.InitRecording(), 0);
  EXPECT_FLOAT_EQ(core.SampleDriftAt48kHz(), 0.0f);  // both sides at 44 kHz
  EXPECT_EQ(core.StopRecording(), 0);
  EXPECT_EQ(core.StopPlayout(), 0);
  core.Terminate();
}

struct CountingObserver : AudioDeviceObserver {
  std::atomic<int> recordingErrors{0}, other{0};
  void OnErrorIsReported(ErrorCode error) override { (error == kRecordingError ? recordingErrors : other)++; }
  void OnWarningIsReported(WarningCode) override { other++; }
};

TEST(AudioDeviceCoreTest, RemovedCaptureEndpointEndsTheThreadAndIsReportedOnce) {
  wavtest::FileDevice device({48000, 2, std::vector<int16_t>(96000, 500)});
  test::TraceCapture capture;
  test::ScopedTraceCapture scope(&capture);
  AudioDeviceModule* m = AudioDeviceModuleImpl::Create(1, AudioDeviceModule::kWindowsCoreAudio);
  ASSERT_NE(m, nullptr);
  m->AddRef();
  audiotest::ToneTransport t;
  CountingObserver observer;
  m->RegisterAudioCallback(&t);
  ASSERT_EQ(m->Init(), 0);
  ASSERT_EQ(m->SetRecordingDevice(uint16_t{0}), 0);
  ASSERT_EQ(m->InitRecording(), 0);
  ASSERT_EQ(m->StartRecording(), 0);
  ASSERT_TRUE(audiotest::WaitUntil([&] { return t.RecordedBlocks() >= 3; }));
  // Without an observer a pending error is cleared quietly.
  m->Process();
  ZelccAudioSetEndpointPresent(eCapture, 0, FALSE);
  ASSERT_TRUE(capture.WaitFor("kRecordingError message posted: capturing thread has ended pre-maturely"));
  m->RegisterEventObserver(&observer);
  m->Process();
  m->Process();
  EXPECT_EQ(observer.recordingErrors.load(), 1);
  EXPECT_EQ(observer.other.load(), 0);
  EXPECT_TRUE(m->Recording());  // flags stay until the owner stops
  EXPECT_EQ(m->StopRecording(), 0);
  EXPECT_FALSE(m->Recording());
  EXPECT_FALSE(m->RecordingIsInitialized());
  ZelccAudioSetEndpointPresent(eCapture, 0, TRUE);
  m->Terminate();
  m->Release();
}

// Holds up the device's new render and capture threads before they start their streams, as a
// loaded machine does (each trace line is printed on the thread that traces it).
struct SlowStreamStart : TraceCallback {
  void Print(TraceLevel, const char* message, uint16_t) override {
    const std::string text = message;
    if (text.find("[REND] size of buffer") != std::string::npos || text.find("[CAPT] size of buffer") != std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  }
};

// A render or capture thread that takes longer than a second to start its stream still starts
// it: a call's playout and sending start on a loaded machine. One whose stream cannot start
// fails the start without waiting out the limit.
TEST(AudioDeviceCoreTest, StreamsStartWhenTheirThreadsAreSlowToStartThem) {
  wavtest::FileDevice device({16000, 1, std::vector<int16_t>(16000)});
  SlowStreamStart slow;
  Trace::CreateTrace();
  Trace::SetLevelFilter(kTraceAll);
  Trace::SetTraceCallback(&slow);
  AudioDeviceModule* m = AudioDeviceModuleImpl::Create(3, AudioDeviceModule::kWindowsCoreAudio);
  ASSERT_NE(m, nullptr);
  m->AddRef();
  audiotest::ToneTransport t;
  m->RegisterAudioCallback(&t);
  ASSERT_EQ(m->Init(), 0);
  ASSERT_EQ(m->SetPlayoutDevice(uint16_t{0}), 0);
  ASSERT_EQ(m->SetRecordingDevice(uint16_t{0}), 0);
  ASSERT_EQ(m->InitPlayout(), 0);
  EXPECT_EQ(m->StartPlayout(), 0);
  EXPECT_TRUE(m->Playing());
  ASSERT_EQ(m->InitRecording(), 0);
  EXPECT_EQ(m->StartRecording(), 0);
  EXPECT_TRUE(m->Recording());
  EXPECT_TRUE(audiotest::WaitUntil([&] { return t.RecordedBlocks() >= 3; }));
  EXPECT_EQ(m->StopRecording(), 0);
  EXPECT_EQ(m->StopPlayout(), 0);
  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
  Trace::SetLevelFilter(kTraceDefault);
  // A capture endpoint that is gone: the thread ends at once and the start fails as soon.
  ASSERT_EQ(m->InitRecording(), 0);
  ZelccAudioSetEndpointPresent(eCapture, 0, FALSE);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(m->StartRecording(), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  ZelccAudioSetEndpointPresent(eCapture, 0, TRUE);
  m->StopRecording();
  m->Terminate();
  m->Release();
}

TEST(AudioDeviceCoreTest, VolumesOnThe255Scale) {
  wavtest::FileDevice device({48000, 2, {}});
  AudioDeviceWindowsCore core(2);
  AudioDeviceBuffer buffer;
  core.AttachAudioBuffer(&buffer);
  ASSERT_EQ(core.Init(), 0);
  uint32_t v = 0;
  EXPECT_EQ(core.MaxSpeakerVolume(v), -1);  // before InitSpeaker
  ASSERT_EQ(core.SetPlayoutDevice(uint16_t{0}), 0);
  ASSERT_EQ(core.SetRecordingDevice(uint16_t{0}), 0);
  ASSERT_EQ(core.InitSpeaker(), 0);
  ASSERT_EQ(core.InitMicrophone(), 0);
  EXPECT_EQ(core.SetSpeakerVolume(256), -1);
  ASSERT_EQ(core.SetSpeakerVolume(255), 0);
  ASSERT_EQ(core.SpeakerVolume(v), 0);
  EXPECT_EQ(v, 255u);
  // A level of one half reads back truncated.
  IMMDeviceEnumerator* enumerator = nullptr;
  ASSERT_EQ(CoInitialize(nullptr) >= 0, true);
  ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             reinterpret_cast<void**>(&enumerator)),
            S_OK);
  IMMDevice* mic = nullptr;
  ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eCommunications, &mic), S_OK);
  IAudioEndpointVolume* volume = nullptr;
  ASSERT_EQ(mic->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume)), S_OK);
  ASSERT_EQ(volume->SetMasterVolumeLevelScalar(0.5f, nullptr), S_OK);
  ASSERT_EQ(core.MicrophoneVolume(v), 0);
  EXPECT_EQ(v, 127u);
  EXPECT_EQ(core.SetMicrophoneVolume(256), -1);
  bool muted = false;
  ASSERT_EQ(core.SetMicrophoneMute(true), 0);
  ASSERT_EQ(core.MicrophoneMute(muted), 0);
  EXPECT_TRUE(muted);
  BOOL platformMute = FALSE;
  volume->GetMute(&platformMute);
  EXPECT_EQ(platformMute, TRUE);
  bool boost = true;
  EXPECT_EQ(core.MicrophoneBoostIsAvailable(boost), 0);
  EXPECT_FALSE(boost);
  volume->Release();
  mic->Release();
  enumerator->Release();
  CoUninitialize();
  core.Terminate();
}

}  // namespace
}  // namespace dederi
