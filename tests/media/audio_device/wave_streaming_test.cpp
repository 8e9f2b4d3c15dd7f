// The Wave device's streaming thread on file devices that misbehave on purpose (a narrow
// position counter, a slow render clock, a stalled input, failing input queues), as a table of
// cases with the trace lines and flags each must produce; and its start-up cadence.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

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
// threshold, then every 10 ms. Each block is judged by the queue the thread found when it fetched
// it, not by when it came: a busy machine that holds the thread up drains the queue, and the
// thread rightly asks for 5 ms again while it refills (and raises the threshold, 150 ms at most,
// after the queue ran dry). So the run lasts until the thread has found the queue about its
// threshold often enough to judge, not a time.
struct Look {
  int32_t queue = 0, threshold = 0, minimum = 0;  // as the thread found them, in ms
  uint16_t asked = 0;                             // the interval it asked for then
};

// Blocks are fetched while the queue is under the threshold + 9 ms.
bool AboutTheThreshold(const Look& l) {
  return l.queue >= l.threshold - 9;
}

// Records, on the streaming thread, what the thread found and asked for at each block.
class ScheduleTransport : public SlowTransport {
 public:
  AudioDeviceWindowsWave* wave = nullptr;
  std::mutex lock;
  std::condition_variable more;
  std::vector<Look> looks;
  size_t settled = 0;  // looks about the threshold
  int32_t NeedMorePlayData(uint32_t n, uint8_t b, uint8_t c, uint32_t r, void* out, uint32_t& written) override {
    Look l;
    l.queue = wave->PlayoutQueueMsAtCheck();
    l.threshold = wave->PlayoutThresholdMsAtCheck();
    l.minimum = wave->PlayoutMinimumMsAtCheck();
    l.asked = wave->PlayoutCheckIntervalMs();
    {
      std::lock_guard<std::mutex> guard(lock);
      looks.push_back(l);
      settled += AboutTheThreshold(l);
    }
    more.notify_all();
    return SlowTransport::NeedMorePlayData(n, b, c, r, out, written);
  }
};

constexpr size_t kStartUpBlocks = 150;  // 1.5 s of blocks at least
constexpr size_t kSettledBlocks = 40;

std::vector<Look> RunStartUp() {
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
    // However slowly a busy machine lets the thread run.
    std::unique_lock<std::mutex> guard(t.lock);
    EXPECT_TRUE(t.more.wait_for(guard, std::chrono::seconds(60), [&] {
      return t.looks.size() >= kStartUpBlocks && t.settled >= kSettledBlocks;
    })) << t.looks.size() << " blocks in a minute, " << t.settled << " of them about the threshold";
  }
  EXPECT_EQ(wave.StopRecording(), 0);
  EXPECT_EQ(wave.StopPlayout(), 0);
  wave.Terminate();
  return t.looks;
}

TEST(WaveStreamingStartUp, FillsAtFiveMillisecondsThenSettlesAtTen) {
  const std::vector<Look> looks = RunStartUp();
  ASSERT_FALSE(HasFailure());
  // The first five blocks cannot have filled the queue (at most 30 ms + 40 ms < 80 - 9, whatever
  // the clock did meanwhile): each asks for the next in 5 ms (10 ms in, 5 out: 5 ms more each step).
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(looks[i].asked, 5) << "block " << i;
  // A queue about its threshold (and over the minimum) is kept there by one block per 10 ms; one
  // under it is filled at one per 5 ms.
  size_t tens = 0, wrong = 0;
  std::string first;
  for (size_t i = 0; i < looks.size(); ++i) {
    const Look& l = looks[i];
    const int expected = AboutTheThreshold(l) && l.queue >= l.minimum ? 10 : 5;
    tens += expected == 10;
    if (l.asked == expected) continue;
    if (wrong++ == 0) {
      first = "block " + std::to_string(i) + " asked " + std::to_string(l.asked) + " ms with " +
              std::to_string(l.queue) + " ms queued under a threshold of " + std::to_string(l.threshold);
    }
  }
  EXPECT_EQ(wrong, 0u) << "first: " << first;
  std::printf("%zu blocks, %zu of them about the threshold; threshold %d ms at the end\n", looks.size(), tens,
              looks.back().threshold);
}

}  // namespace
}  // namespace dederi
