// The Wave device's streaming thread on file devices that misbehave on purpose (a narrow
// position counter, a slow render clock, a stalled input, failing input queues), as a table of
// cases with the trace lines and flags each must produce; and its start-up cadence.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
  // Which blocks went unused, and any timer trouble, tell a late device from a late thread.
  if (HasFailure()) {
    for (const test::TraceCapture::Line& l : capture.Lines()) {
      if (l.text.find("don't use") != std::string::npos || l.text.find("timer") != std::string::npos)
        ADD_FAILURE() << "traced: " << l.text;
    }
  }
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

// Right after start the output holds 30 ms of silence under an 80 ms threshold: the thread asks
// to look at the queue every 5 ms (and fetches a block each time) until it holds about the
// threshold, then every 10 ms. What is checked is the schedule the thread asks for at each block
// (and the queue's delay then), not the wall-clock gaps between blocks: those add whatever the
// machine's scheduling adds, and the thread's 2 ms timer rounds a 5 ms wait up to 6.
struct StartUp {
  std::vector<Clock::time_point> calls;  // of NeedMorePlayData
  std::vector<uint16_t> asked;           // the interval the thread asked for at each
  std::vector<uint16_t> delay;           // the playout delay at each
};

// Records, on the streaming thread, what the thread asks for at each block.
class ScheduleTransport : public SlowTransport {
 public:
  AudioDeviceWindowsWave* wave = nullptr;
  std::mutex lock;
  std::condition_variable more;
  std::vector<uint16_t> asked, delay;
  int32_t NeedMorePlayData(uint32_t n, uint8_t b, uint8_t c, uint32_t r, void* out, uint32_t& written) override {
    uint16_t playoutDelay = 0;
    wave->PlayoutDelay(playoutDelay);  // the thread's lock is not held around the callback
    {
      std::lock_guard<std::mutex> guard(lock);
      asked.push_back(wave->PlayoutCheckIntervalMs());
      delay.push_back(playoutDelay);
    }
    more.notify_all();
    return SlowTransport::NeedMorePlayData(n, b, c, r, out, written);
  }
};

constexpr size_t kStartUpBlocks = 150;  // 1.5 s of blocks

StartUp RunStartUp() {
  StartUp run;
  wavtest::FileDevice device({48000, 1, {}});
  AudioDeviceWindowsWave wave(5);
  ScheduleTransport t;
  t.wave = &wave;
  AudioDeviceBuffer buffer;
  buffer.RegisterAudioCallback(&t);
  wave.AttachAudioBuffer(&buffer);
  EXPECT_EQ(wave.Init(), 0);
  EXPECT_EQ(wave.SetPlayoutDevice(AudioDeviceModule::kDefaultDevice), 0);
  EXPECT_EQ(wave.SetRecordingDevice(AudioDeviceModule::kDefaultDevice), 0);
  EXPECT_EQ(wave.InitPlayout(), 0);
  EXPECT_EQ(wave.StartPlayout(), 0);
  // The playout delay is measured on each recorded block.
  EXPECT_EQ(wave.InitRecording(), 0);
  EXPECT_EQ(wave.StartRecording(), 0);
  {
    // However slowly a busy machine lets the thread run, until it has fetched that many blocks.
    std::unique_lock<std::mutex> guard(t.lock);
    EXPECT_TRUE(t.more.wait_for(guard, std::chrono::seconds(60), [&] { return t.asked.size() >= kStartUpBlocks; }))
        << t.asked.size() << " blocks in a minute";
  }
  EXPECT_EQ(wave.StopRecording(), 0);
  EXPECT_EQ(wave.StopPlayout(), 0);
  wave.Terminate();
  run.calls = t.calls;
  run.asked = t.asked;
  run.delay = t.delay;
  run.calls.resize(std::min(run.calls.size(), kStartUpBlocks));
  run.asked.resize(run.calls.size());
  run.delay.resize(run.calls.size());
  return run;
}

double GapMs(const StartUp& run, size_t i) {
  return std::chrono::duration<double, std::milli>(run.calls[i] - run.calls[i - 1]).count();
}

// Gaps over 12 ms: the thread woke that late (and then fetched a second block at once). A long
// stall empties the queue, and the thread rightly asks for 5 ms again while it refills; a busy
// machine (other tests beside this one) does that. It only decides which run is looked at.
size_t LateWakes(const StartUp& run) {
  size_t late = 0;
  for (size_t i = 1; i < run.calls.size(); ++i) late += GapMs(run, i) > 12.0;
  return late;
}

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

TEST(WaveStreamingStartUp, FillsAtFiveMillisecondsThenSettlesAtTen) {
  // A run the scheduler kept the thread from is run again, up to five times in all; the checks
  // read the run with the fewest late wakes. A thread that keeps another schedule fails every run.
  StartUp run = RunStartUp();
  ASSERT_FALSE(HasFailure());
  for (int attempt = 1; attempt < 5 && LateWakes(run) > 0; ++attempt) {
    StartUp again = RunStartUp();
    ASSERT_FALSE(HasFailure());
    if (LateWakes(again) < LateWakes(run)) run = std::move(again);
  }
  ASSERT_EQ(run.asked.size(), kStartUpBlocks);
  // The first five blocks cannot have filled the queue (at most 30 ms + 40 ms < 80 - 9, whatever
  // the clock did meanwhile): each asks for the next in 5 ms (10 ms in, 5 out: 5 ms more each step).
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(run.asked[i], 5) << "block " << i;
  // Once the queue holds about the threshold, one block per 10 ms keeps it there.
  const std::vector<uint16_t> settled(run.asked.end() - 40, run.asked.end());
  EXPECT_EQ(Median(settled), 10) << LateWakes(run) << " late wakes";
  // About the 80 ms threshold, which may have adapted upwards on a loaded machine (150 at most).
  const uint16_t delay = Median(std::vector<uint16_t>(run.delay.end() - 40, run.delay.end()));
  EXPECT_GE(delay, 60);
  EXPECT_LE(delay, 150);
}

}  // namespace
}  // namespace dederi
