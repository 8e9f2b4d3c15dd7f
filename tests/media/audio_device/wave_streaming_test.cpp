// The Wave device's streaming thread on file devices that misbehave on purpose (a narrow
// position counter, a slow render clock, a stalled input, failing input queues), as a table of
// cases with the trace lines and flags each must produce; and its start-up cadence.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "media/audio_device/audio_test_support.h"
#include "media/audio_device/win/audio_device_wave_win.h"
#include "media/system/trace_capture.h"
#include "platform/audio_file_device.h"

namespace dederi {
namespace {

using Clock = std::chrono::steady_clock;

// A tone transport that can hold up one playout call, or every one.
class SlowTransport : public audiotest::ToneTransport {
 public:
  int stallAtCall = -1;   // this call sleeps stallMs
  int stallMs = 0;
  int everyCallMs = 0;    // every call sleeps this long
  std::vector<Clock::time_point> calls;
  int32_t NeedMorePlayData(uint32_t n, uint8_t b, uint8_t c, uint32_t r, void* out, uint32_t& written) override {
    calls.push_back(Clock::now());
    if (static_cast<int>(calls.size()) == stallAtCall) std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
    if (everyCallMs) std::this_thread::sleep_for(std::chrono::milliseconds(everyCallMs));
    return ToneTransport::NeedMorePlayData(n, b, c, r, out, written);
  }
};

struct Case {
  const char* name;
  const char* options;  // file device options
  bool play, record;
  std::function<void(SlowTransport&)> setup;
  std::vector<const char*> lines;  // every one must be traced
  std::function<void(AudioDeviceWindowsWave&, SlowTransport&)> check;
  int limitMs;
};

class WaveStreaming : public testing::TestWithParam<Case> {};

TEST_P(WaveStreaming, TracesAndFlags) {
  const Case& c = GetParam();
  wavtest::FileDevice device({48000, 1, std::vector<int16_t>(48000 * 30, 700)}, c.options);
  test::TraceCapture capture;
  test::ScopedTraceCapture scope(&capture);
  SlowTransport t;
  if (c.setup) c.setup(t);
  AudioDeviceBuffer buffer;
  buffer.RegisterAudioCallback(&t);
  AudioDeviceWindowsWave wave(5);
  wave.AttachAudioBuffer(&buffer);
  ASSERT_EQ(wave.Init(), 0);
  ASSERT_EQ(wave.SetPlayoutDevice(AudioDeviceModule::kDefaultDevice), 0);
  ASSERT_EQ(wave.SetRecordingDevice(AudioDeviceModule::kDefaultDevice), 0);
  if (c.play) {
    ASSERT_EQ(wave.InitPlayout(), 0);
    ASSERT_EQ(wave.StartPlayout(), 0);
  }
  if (c.record) {
    ASSERT_EQ(wave.InitRecording(), 0);
    ASSERT_EQ(wave.StartRecording(), 0);
  }
  for (const char* line : c.lines) {
    EXPECT_TRUE(capture.WaitFor(line, std::chrono::milliseconds(c.limitMs))) << "no line: " << line;
  }
  if (c.check) c.check(wave, t);
  EXPECT_EQ(wave.StopRecording(), 0);
  EXPECT_EQ(wave.StopPlayout(), 0);
  EXPECT_EQ(wave.Terminate(), 0);
}

std::vector<Case> Cases() {
  return {
      // A 16-bit position counter wraps after 1.4 s; the written and read totals are repaired.
      {"NarrowPositionCounter", ";posbits=16", true, true, nullptr,
       {"msecleft() => wrap around occured: 16 bits used by sound card)", "WRAP 1 (recDifference ="},
       [](AudioDeviceWindowsWave& w, SlowTransport&) {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         uint16_t play = 0, rec = 0;
         w.PlayoutDelay(play);
         w.RecordingDelay(rec);
         EXPECT_LT(play, 200);  // not a huge figure after the wrap
         EXPECT_LT(rec, 200);
       },
       5000},
      // A sound card whose clock runs 10 % slow: the delay estimate switches to the headers. The
      // filter starts over after any 40 ms gap between calls, so a busy machine may need longer
      // than the usual two seconds; the tone lasts 30.
      {"SlowRenderClockSwitchesToTheHeaderMethod", ";speed=0.9", true, false, nullptr,
       {"Modification #1: _useHeader = 1, _minPlayBufDelay = 80",
        "kPlayoutWarning message posted: switching to alternative playout delay method"},
       [](AudioDeviceWindowsWave& w, SlowTransport&) { EXPECT_TRUE(w.PlayoutWarning()); }, 20000},
      // An input that stalls 5 ms into a block: the partial block is waited for four times, then
      // stored but not delivered; after 8 s without input the recording error is raised.
      {"StalledInput", ";stallin=505", false, true, nullptr,
       {"nBytesRecorded=480 => don't use", "kRecordingError message posted: time-_prevRecByteCheckTime="},
       [](AudioDeviceWindowsWave& w, SlowTransport& t) {
         EXPECT_TRUE(w.RecordingError());
         EXPECT_EQ(t.RecordedBlocks(), 50);  // 500 ms of full blocks, the part block not delivered
       },
       12000},
      // Input headers that cannot be queued again: the put-back delay grows to 50, then the error.
      {"FailingInputQueue", ";failaddbuffer=200", false, true, nullptr,
       {"_recPutBackDelay increased to 5", "_recPutBackDelay increased to 50",
        "kRecordingError message posted: _recPutBackDelay=50"},
       [](AudioDeviceWindowsWave& w, SlowTransport&) { EXPECT_TRUE(w.RecordingError()); }, 5000},
      // Playout calls of 12 ms keep the thread from its 2 ms timer: the watchdog restarts it.
      {"TimerWatchdog", "", true, false, [](SlowTransport& t) { t.everyCallMs = 12; },
       {" timer issue detected => timer is restarted"}, nullptr, 5000},
      // A transport that holds playout up for 150 ms empties the queue: threshold and minimum grow.
      {"EmptyBufferAdaptation", "", true, false,
       [](SlowTransport& t) {
         t.stallAtCall = 40;
         t.stallMs = 150;
       },
       {"playout buffer is empty => we must adapt...", "New playout states (er=0, erZero=1): minPlayBufDelay=35"},
       nullptr, 5000},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, WaveStreaming, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Right after start the output holds 30 ms of silence under an 80 ms threshold: blocks are
// fetched every 5 ms until about 89 ms are queued, then the queue is checked every 10 ms.
struct StartUp {
  std::vector<Clock::time_point> calls;  // of NeedMorePlayData
  uint16_t delay = 0;                    // the playout delay after 1.5 s
};

StartUp RunStartUp() {
  StartUp run;
  wavtest::FileDevice device({48000, 1, {}});
  SlowTransport t;
  AudioDeviceBuffer buffer;
  buffer.RegisterAudioCallback(&t);
  AudioDeviceWindowsWave wave(5);
  wave.AttachAudioBuffer(&buffer);
  EXPECT_EQ(wave.Init(), 0);
  EXPECT_EQ(wave.SetPlayoutDevice(AudioDeviceModule::kDefaultDevice), 0);
  EXPECT_EQ(wave.SetRecordingDevice(AudioDeviceModule::kDefaultDevice), 0);
  EXPECT_EQ(wave.InitPlayout(), 0);
  EXPECT_EQ(wave.StartPlayout(), 0);
  // The playout delay is measured on each recorded block.
  EXPECT_EQ(wave.InitRecording(), 0);
  EXPECT_EQ(wave.StartRecording(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  wave.PlayoutDelay(run.delay);
  EXPECT_EQ(wave.StopRecording(), 0);
  EXPECT_EQ(wave.StopPlayout(), 0);
  wave.Terminate();
  run.calls = t.calls;
  return run;
}

double GapMs(const StartUp& run, size_t i) {
  return std::chrono::duration<double, std::milli>(run.calls[i] - run.calls[i - 1]).count();
}

// Gaps over 12 ms: the thread woke that late (and then fetched a second block at once), so the
// cadence it keeps cannot show in that run. A busy machine (other tests beside this one) does it.
size_t LateWakes(const StartUp& run) {
  size_t late = 0;
  for (size_t i = 1; i < run.calls.size(); ++i) late += GapMs(run, i) > 12.0;
  return late;
}

TEST(WaveStreamingStartUp, FillsAtFiveMillisecondsThenSettlesAtTen) {
  // A run the scheduler kept the thread from is run again, up to five times in all; the checks
  // read the run with the fewest late wakes. A thread that keeps another cadence fails every run.
  StartUp run = RunStartUp();
  ASSERT_FALSE(HasFailure());
  for (int attempt = 1; attempt < 5 && LateWakes(run) > 0; ++attempt) {
    StartUp again = RunStartUp();
    ASSERT_FALSE(HasFailure());
    if (LateWakes(again) < LateWakes(run)) run = std::move(again);
  }
  const std::vector<Clock::time_point>& calls = run.calls;
  ASSERT_GT(calls.size(), 60u);
  auto medianGap = [&](size_t from, size_t to) {
    std::vector<double> gaps;
    for (size_t i = from + 1; i < to; ++i) gaps.push_back(GapMs(run, i));
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
  };
  // Six 5 ms steps each add 5 ms net (10 in, 5 out) to the 30 ms of silence: about 60 ms ...
  EXPECT_NEAR(medianGap(0, 10), 5.0, 1.5) << LateWakes(run) << " late wakes";
  // ... and once the queue holds about the threshold, one block per 10 ms keeps it there.
  EXPECT_NEAR(medianGap(calls.size() - 40, calls.size()), 10.0, 1.5) << LateWakes(run) << " late wakes";
  // About the 80 ms threshold, which may have adapted upwards on a loaded machine (150 at most).
  EXPECT_GE(run.delay, 60);
  EXPECT_LE(run.delay, 150);
}

}  // namespace
}  // namespace dederi
