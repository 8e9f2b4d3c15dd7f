// The small shared pieces: the speech level meter, in-band DTMF tones (measured with a Goertzel
// filter), the tone queue, the one-second monitor on a manual clock, the frame converter, the
// saturating mixer and the frame update.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>

#include "media/coding/audio_frame.h"
#include "media/file/file_resampler.h"
#include "media/voice/audio_level.h"
#include "media/voice/dtmf_inband.h"
#include "media/voice/periodic_monitor.h"
#include "media/voice/utility.h"
#include "media/voice/voice_test_util.h"

namespace dederi::voe {
namespace {

// Checks small voice pieces one at a time: each test builds its own objects, feeds them made-up
// input and compares the result with exact numbers or, for tones, with measured amplitudes. The
// helper here makes a silent 10 ms frame whose last sample alone carries the peak, so a meter that
// stops short of the frame's end reads 0. Call counts and their order matter, because the meter,
// the tone generator, the monitor and the resampler keep state from one call to the next. The
// monitor test also swaps the clock source for its own scope.
AudioFrame Frame(int16_t peak, int samples = 80, int channels = 1) {
  AudioFrame f;
  f.UpdateFrame(1, 0, nullptr, samples, samples * 100, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, channels);
  f.data_[samples * channels - 1] = peak;
  return f;
}

TEST(AudioLevel, RenewsEveryEleventhFrameAndDecays) {
  struct Case {
    int16_t peak;
    int8_t level;
  };
  // The table's ends and steps: 250 is still 0, 251 is 1, then peak / 1000 through the table.
  const Case cases[] = {{0, 0},     {250, 0},    {251, 1},    {-251, 1},   {1999, 1},   {2000, 2},  {4000, 4},
                        {5000, 4},  {6000, 5},   {10000, 6},  {15000, 7},  {19000, 8},  {21999, 8}, {22000, 9},
                        {-32768, 9}};
  // Each peak gets a new meter, as the stored peak and the frame count of the case before would
  // otherwise shift the result.
  for (const Case& c : cases) {
    AudioLevel meter;
    // Ten frames must leave the level at 0; only the eleventh publishes the peak gathered so far.
    for (int i = 0; i < 10; ++i) meter.ComputeLevel(Frame(c.peak));
    EXPECT_EQ(meter.Level(), 0) << c.peak;
    meter.ComputeLevel(Frame(c.peak));
    EXPECT_EQ(meter.Level(), c.level) << c.peak;
  }
  // Full scale: 9 and 32767 on the eleventh frame; the stored peak then decays to a quarter.
  AudioLevel meter;
  for (int i = 0; i < 11; ++i) meter.ComputeLevel(Frame(32767));
  EXPECT_EQ(meter.Level(), 9);
  EXPECT_EQ(meter.LevelFullRange(), 32767);
  // The quarter is taken after publishing, so eleven silent frames show 32767 / 4 = 8191 and the
  // next eleven 8191 / 4 = 2047. Through the table, 8191 / 1000 = 8 gives level 5 and 2047 / 1000
  // = 2 gives level 2.
  for (int i = 0; i < 11; ++i) meter.ComputeLevel(Frame(0));
  EXPECT_EQ(meter.LevelFullRange(), 8191);
  EXPECT_EQ(meter.Level(), 5);
  for (int i = 0; i < 11; ++i) meter.ComputeLevel(Frame(0));
  EXPECT_EQ(meter.LevelFullRange(), 2047);
  EXPECT_EQ(meter.Level(), 2);
  // Clearing acts at once on both values, without waiting for an eleventh frame.
  meter.Clear();
  EXPECT_EQ(meter.Level(), 0);
  EXPECT_EQ(meter.LevelFullRange(), 0);
}

// All 16 events at the three rates: the row and column frequencies carry the tone, the other six
// keypad frequencies do not, and the low tone is about 3 dB under the high one.
TEST(DtmfInband, EveryEventAtEveryRateHasItsTwoFrequencies) {
  const double rows[] = {697, 770, 852, 941};
  const double columns[] = {1209, 1336, 1477, 1633};
  // Both tables are indexed by event: 5 is row 1 and column 1, so 770 and 1336 Hz. Events 10 and
  // 11 sit in the bottom row beside 0, and 12 to 15 fill the fourth column.
  const int row[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
  const int column[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};
  for (uint16_t rate : {8000, 16000, 32000}) {
    for (uint8_t event = 0; event < 16; ++event) {
      SCOPED_TRACE(testing::Message() << "rate " << rate << " event " << int(event));
      DtmfInband gen(1);
      gen.Init();
      ASSERT_EQ(gen.SetSampleRate(rate), 0);
      ASSERT_EQ(gen.AddTone(event, 100, 0), 0);
      std::vector<int16_t> tone;
      // The generator ends the tone itself once its length is played. The block holds 320 samples,
      // which is 10 ms at 32 kHz, the highest rate tried.
      while (gen.IsAddingTone()) {
        int16_t block[320];
        uint16_t n = 0;
        ASSERT_EQ(gen.Get10msTone(block, n), 0);
        ASSERT_EQ(n, rate / 100);
        tone.insert(tone.end(), block, block + n);
      }
      // The 100 ms asked for must come out to the sample: 800, 1600 or 3200 by rate.
      ASSERT_EQ(tone.size(), rate / 10u);
      // Hann window against the leakage between the keypad's close frequencies.
      std::vector<int16_t> w(tone.size());
      for (size_t i = 0; i < w.size(); ++i) {
        // The window roughly halves both measured amplitudes alike, so their ratio is unchanged,
        // but the floor of 3000 below applies to the windowed tone.
        w[i] = static_cast<int16_t>(tone[i] * 0.5 * (1 - std::cos(2 * M_PI * i / (w.size() - 1))));
      }
      const double low = voice_test::Goertzel(w.data(), w.size(), rows[row[event]], rate);
      const double high = voice_test::Goertzel(w.data(), w.size(), columns[column[event]], rate);
      // Goertzel's results are compared as amplitudes, hence the factor 20: 3 dB is a ratio of
      // about 1.41.
      EXPECT_NEAR(20 * std::log10(high / low), 3.0, 0.5);
      EXPECT_GT(high, 3000);
      for (int r = 0; r < 4; ++r) {
        const double other = voice_test::Goertzel(w.data(), w.size(), rows[r], rate);
        if (r != row[event]) {
          // A twentieth is 26 dB down, measured against the tone of the same group: rows against
          // the low tone, columns against the high one.
          EXPECT_LT(other, low / 20) << rows[r];
        }
      }
      for (int c = 0; c < 4; ++c) {
        const double other = voice_test::Goertzel(w.data(), w.size(), columns[c], rate);
        if (c != column[event]) {
          EXPECT_LT(other, high / 20) << columns[c];
        }
      }
    }
  }
}

TEST(DtmfInband, AttenuationLengthsAndRefusals) {
  // 0 and 36 dB: the volume steps from 16141 down to 256.
  auto Peak = [](int attenuation) {
    DtmfInband gen(1);
    gen.Init();
    gen.AddTone(5, 50, attenuation);
    std::vector<int16_t> all;
    while (gen.IsAddingTone()) {
      int16_t block[320];
      uint16_t n = 0;
      gen.Get10msTone(block, n);
      all.insert(all.end(), block, block + n);
    }
    return static_cast<double>(MaxAbsValue(all.data(), static_cast<int>(all.size())));
  };
  // 20 * log10(16141 / 256) is 35.99 dB; the tolerance leaves room for the rounding of the quiet
  // tone's small samples.
  EXPECT_NEAR(20 * std::log10(Peak(0) / Peak(36)), 36.0, 0.3);
  EXPECT_GT(Peak(0), 20000);

  // A generator whose rate was never set runs at 8 kHz: 160 ms are 1,280 samples in 16 blocks.
  DtmfInband gen(1);
  gen.Init();
  // A refused rate must leave the 8 kHz default in force, which the following read confirms.
  EXPECT_EQ(gen.SetSampleRate(44100), -1);
  uint16_t rate = 0;
  gen.GetSampleRate(rate);
  EXPECT_EQ(rate, 8000);
  // These are the first values past the ranges: events end at 15 and attenuation at 36 dB. A
  // refusal must not leave a tone half started, so the generator still has to report none.
  EXPECT_EQ(gen.AddTone(16, 100, 0), -1);
  EXPECT_EQ(gen.AddTone(1, 100, 37), -1);
  EXPECT_FALSE(gen.IsAddingTone());
  ASSERT_EQ(gen.AddTone(9, 160, 10), 0);
  int blocks = 0;
  while (gen.IsAddingTone()) {
    int16_t block[320];
    uint16_t n = 0;
    ASSERT_EQ(gen.Get10msTone(block, n), 0);
    EXPECT_EQ(n, 80);
    ++blocks;
  }
  EXPECT_EQ(blocks, 16);
  // The count of silence stands at 0 right after a tone, and one update adds one block of 10 ms.
  // The caller has to do the updating; the count does not follow a clock here.
  EXPECT_EQ(gen.DelaySinceLastTone(), 0u);
  gen.UpdateDelaySinceLastTone();
  EXPECT_EQ(gen.DelaySinceLastTone(), 10u);

  // A continuous tone runs until stopped and refuses company.
  ASSERT_EQ(gen.StartTone(3, 0), 0);
  EXPECT_EQ(gen.StartTone(4, 0), -1);
  // 300 ms of blocks show that no length ends the tone; only the stop does.
  for (int i = 0; i < 30; ++i) {
    int16_t block[320];
    uint16_t n = 0;
    gen.Get10msTone(block, n);
  }
  EXPECT_TRUE(gen.IsAddingTone());
  gen.StopTone();
  EXPECT_FALSE(gen.IsAddingTone());
}

TEST(DtmfInbandQueue, HoldsTwentyTonesInOrder) {
  DtmfInbandQueue queue(1);
  EXPECT_FALSE(queue.PendingDtmf());
  uint16_t len = 0;
  uint8_t level = 0;
  // The event is the return value, so an empty queue answers -1 and event 0 stays a valid result.
  EXPECT_EQ(queue.NextDtmf(&len, &level), -1);
  // Events wrap after 15, so 16 to 19 repeat 0 to 3; the lengths 100 to 119 are all different and
  // identify each entry when it comes out.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(queue.AddDtmf(static_cast<uint8_t>(i % 16), 100 + i, 10), 0);
  EXPECT_EQ(queue.AddDtmf(1, 100, 10), -1);
  EXPECT_EQ(queue.NextDtmf(&len, &level), 0);
  EXPECT_EQ(len, 100);
  EXPECT_EQ(queue.NextDtmf(&len, &level), 1);
  EXPECT_EQ(len, 101);
  // Two tones have been taken, so there is room again. The reset then has to drop the 19 still
  // waiting.
  EXPECT_EQ(queue.AddDtmf(7, 50, 3), 0);
  queue.ResetDtmf();
  EXPECT_FALSE(queue.PendingDtmf());
}

TEST(PeriodicMonitor, CallsItsObserverOnceASecondOnTheClock) {
  ManualClock clock(1000000000ull * 3600);
  // The manual clock is put in place before the monitor is built, so that all its times come from
  // one source.
  ScopedClockSource use(&clock);
  class Observer : public MonitorObserver {
   public:
    void OnPeriodicProcess() override { ++calls; }
    // The monitor gets the observer by reference; being declared first, the observer also outlives
    // it.
    int calls = 0;
  } observer;
  PeriodicMonitor monitor;
  EXPECT_EQ(monitor.TimeUntilNextProcess(), 1000);
  clock.AdvanceMilliseconds(400);
  EXPECT_EQ(monitor.TimeUntilNextProcess(), 600);
  EXPECT_EQ(monitor.Process(), 0);  // no observer yet
  ASSERT_EQ(monitor.RegisterObserver(observer), 0);
  // There is one place for an observer, and even the same one is refused while it is taken.
  EXPECT_EQ(monitor.RegisterObserver(observer), -1);
  clock.AdvanceMilliseconds(1000);
  EXPECT_EQ(monitor.TimeUntilNextProcess(), 0);
  // Processing starts a new second: the time left goes from 0 back to 1000.
  monitor.Process();
  EXPECT_EQ(observer.calls, 1);
  EXPECT_EQ(monitor.TimeUntilNextProcess(), 1000);
  monitor.DeRegisterObserver();
  // With the observer removed, processing goes on without calling it, so the count stays at 1.
  monitor.Process();
  EXPECT_EQ(observer.calls, 1);
}

TEST(RemixAndResample, ChangesRateAndChannels) {
  FileResampler resampler;
  AudioFrame stereo;
  stereo.UpdateFrame(1, 0, nullptr, 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2);
  for (int i = 0; i < 160; ++i) {
    stereo.data_[2 * i] = 1000;
    stereo.data_[2 * i + 1] = 3001;
  }
  AudioFrame mono;
  // The destination's channel count and rate are read as the format wanted, so they must be set
  // before the call.
  mono.num_channels_ = 1;
  mono.sample_rate_hz_ = 8000;
  mono.id_ = 77;
  // The resampler carries its state from frame to frame. The result is looked at after five
  // constant frames, when the start from silence has passed; the channels' mean is (1000 + 3001) /
  // 2, near 2000.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(RemixAndResample(stereo, resampler, mono), 0);
  EXPECT_EQ(mono.samples_per_channel_, 80);
  EXPECT_EQ(mono.num_channels_, 1);
  EXPECT_EQ(mono.id_, 77);  // only the samples, their count and channels change
  EXPECT_NEAR(mono.data_[40], 2000, 5);

  AudioFrame source;
  // The tone is a temporary that is gone after this statement, so the frame has to hold its own
  // copy for the comparisons below.
  source.UpdateFrame(1, 0, voice_test::Tone(500, 5000, 8000, 80).data(), 80, 8000, AudioFrame::kNormalSpeech,
                     AudioFrame::kVadActive, 1);
  AudioFrame both;
  both.num_channels_ = 2;
  both.sample_rate_hz_ = 8000;
  FileResampler same;
  ASSERT_EQ(RemixAndResample(source, same, both), 0);
  ASSERT_EQ(both.num_channels_, 2);
  // With equal rates no filter may touch the samples: both channels must match the mono source
  // exactly.
  for (int i = 0; i < 80; ++i) {
    EXPECT_EQ(both.data_[2 * i], source.data_[i]);
    EXPECT_EQ(both.data_[2 * i + 1], source.data_[i]);
  }
  // A rate the resampler cannot take leaves a copy of the source and fails.
  AudioFrame bad;
  bad.num_channels_ = 1;
  bad.sample_rate_hz_ = 0;
  // A failure still overwrites the destination: the wanted rate of 0 is replaced by the source's
  // 8000.
  EXPECT_EQ(RemixAndResample(source, same, bad), -1);
  EXPECT_EQ(bad.sample_rate_hz_, 8000);
  EXPECT_EQ(bad.data_[5], source.data_[5]);
}

TEST(MixSaturated, AddsWithClippingAcrossChannelCounts) {
  struct Case {
    std::vector<int16_t> target;
    int targetChannels;
    std::vector<int16_t> source;
    int sourceChannels;
    std::vector<int16_t> expected;
  };
  // By row: mono on mono clips at both ends of 16 bits; a mono source is added to both channels,
  // so 1 turns 10 and 20 into 11 and 21; a stereo source is averaged first. There (100 + 300) / 2
  // gives 10 + 200 = 210, and -11 / 2 is rounded down to -6, giving 20 - 6 = 14.
  const Case cases[] = {
      {{1, 2, 30000, -30000}, 1, {1, 2, 5000, -5000}, 1, {2, 4, 32767, -32768}},
      {{10, 20, 30, 40}, 2, {1, 32767}, 1, {11, 21, 32767, 32767}},
      {{10, 20}, 1, {100, 300, -5, -6}, 2, {210, 14}},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> target = c.target;
    // The last argument counts source samples over both channels, not per channel: 4 in the stereo
    // row, which fill 2 mono samples.
    MixSaturated(target.data(), c.targetChannels, c.source.data(), c.sourceChannels,
                 static_cast<int>(c.source.size()));
    EXPECT_EQ(target, c.expected);
  }
}

TEST(AudioFrameUpdate, AcceptsUpTo3840SamplesInOneOrTwoChannels) {
  AudioFrame f;
  // Two channels of 1920 samples are exactly 3840, the limit; 1921 would make 3842.
  EXPECT_EQ(f.UpdateFrame(3, 99, nullptr, 1920, 48000, AudioFrame::kCNG, AudioFrame::kVadPassive, 2, 7), 0);
  EXPECT_EQ(f.samples_per_channel_, 1920);
  EXPECT_EQ(f.timestamp_, 99u);
  EXPECT_EQ(f.energy_, 7u);
  EXPECT_EQ(f.UpdateFrame(3, 99, nullptr, 1921, 48000, AudioFrame::kCNG, AudioFrame::kVadPassive, 2), -1);
  // A refused update empties the frame; the earlier 1920 must not remain.
  EXPECT_EQ(f.samples_per_channel_, 0);
  // Three channels are refused for their number alone, as 30 samples would fit.
  EXPECT_EQ(f.UpdateFrame(3, 99, nullptr, 10, 48000, AudioFrame::kCNG, AudioFrame::kVadPassive, 3), -1);
  const int16_t samples[3] = {5, -6, 7};
  // Without a channel count the frame is mono.
  EXPECT_EQ(f.UpdateFrame(4, 0, samples, 3, 8000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive), 0);
  EXPECT_EQ(f.data_[1], -6);
  EXPECT_EQ(f.num_channels_, 1);
}

}  // namespace
}  // namespace dederi::voe
