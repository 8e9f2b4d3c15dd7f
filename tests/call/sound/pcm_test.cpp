// The PCM routines of the sound threads: tone, mixing, folding, gain with level metering.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "call/sound/audio.h"

namespace {

TEST(Pcm, ToneStartsAtItsPeakAndTruncatesTowardsZero) {
  INT16 samples[6] = {};
  ASSERT_EQ(PcmTone(sizeof samples, 8000, samples, 1000), 1);
  const INT16 expected[6] = {8192, 5792, 0, -5792, -8191, -5792};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(samples[i], expected[i]) << i;
}

TEST(Pcm, SilenceMixAndStereoFold) {
  BYTE eight[4] = {1, 2, 3, 4};
  PcmFillSilence(4, eight, 8);
  for (BYTE b : eight) EXPECT_EQ(b, 0x80);
  INT16 sixteen[2] = {5, 6};
  PcmFillSilence(4, sixteen, 16);  // 16-bit blocks are the callers' to clear
  EXPECT_EQ(sixteen[0], 5);

  const struct {
    INT16 source, destination, sum;
  } mixes[] = {{30000, 10000, 32767}, {-30000, -10000, -32768}, {100, -300, -200}, {32767, 0, 32767}};
  for (const auto& m : mixes) {
    INT16 d = m.destination;
    PcmMixSaturate(1, &m.source, &d);
    EXPECT_EQ(d, m.sum) << m.source << " + " << m.destination;
  }

  const INT16 stereo[] = {-3, 0, 32767, 32767, -32768, -32768, 1, 2};
  INT16 mono[4];
  EXPECT_EQ(PcmStereoToMono(stereo, 4, mono), stereo + 8);
  const INT16 expected[] = {-2, 32767, -32768, 1};  // rounded towards minus infinity, no overflow
  for (int i = 0; i < 4; ++i) EXPECT_EQ(mono[i], expected[i]) << i;
}

TEST(Pcm, GainIsLimitedToFullScaleAndMeteredAsApplied) {
  std::vector<INT16> in(160, 0);
  in[7] = 16384;
  in[9] = -8000;
  std::vector<INT16> out(160, 1);
  LevelMeter meter;
  ASSERT_EQ(PcmGainAndLevel(in.data(), out.data(), 320, 16, 4.0, PCM_LEVEL_ENERGY, &meter), 1);
  const double limited = 32767.0 / 16384.0;
  EXPECT_DOUBLE_EQ(meter.appliedGain, limited);
  EXPECT_EQ(out[7], 32767);
  EXPECT_EQ(out[9], static_cast<INT16>(-8000 * limited));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(meter.peak, 16384);
  EXPECT_EQ(meter.positivePeak, 16384);
  EXPECT_EQ(meter.negativePeak, -8000);
  EXPECT_DOUBLE_EQ(meter.energy, std::sqrt(16384.0 * 16384.0 + 8000.0 * 8000.0));
  // Counters: samples processed while the running peak was at or above each threshold.
  EXPECT_EQ(meter.count1, 160 - 7);
  EXPECT_EQ(meter.count2, 160 - 7);

  // A negative gain divides; measuring only writes nothing; 8-bit samples are biased by 128.
  BYTE in8[4] = {128, 228, 28, 128};
  BYTE out8[4] = {};
  ASSERT_EQ(PcmGainAndLevel(in8, out8, 4, 8, -2.0, 0, nullptr), 1);
  EXPECT_EQ(out8[1], 178);
  EXPECT_EQ(out8[2], 78);
  BYTE untouched[4] = {9, 9, 9, 9};
  ASSERT_EQ(PcmGainAndLevel(in8, untouched, 4, 8, 0.0, PCM_LEVEL_MEASURE_ONLY, nullptr), 1);
  EXPECT_EQ(untouched[0], 9);
  ASSERT_EQ(PcmGainAndLevel(in8, untouched, 4, 8, 0.0, 0, nullptr), 1);
  EXPECT_EQ(untouched[1], 0x80);
}

TEST(Pcm, SilenceReadsMinusNinetyDecibels) {
  std::vector<INT16> silence(160, 0);
  LevelMeter meter;
  ASSERT_EQ(PcmGainAndLevel(silence.data(), nullptr, 320, 16, 1.0, 0, &meter), 1);
  EXPECT_EQ(meter.mean, 0.0);
  EXPECT_EQ(meter.decibels, -90.0);
  EXPECT_NEAR(meter.percent, 100.0 * std::pow(10.0, -4.5), 1e-12);
  EXPECT_EQ(meter.level, 0.0);

  // The mean is averaged with the silent block before it, and truncated for the decibels.
  std::vector<INT16> loud(160, 3277);
  ASSERT_EQ(PcmGainAndLevel(loud.data(), nullptr, 320, 16, 1.0, 0, &meter), 1);
  EXPECT_DOUBLE_EQ(meter.mean, 3277.0 / 2);
  EXPECT_NEAR(meter.decibels, 20 * std::log10(1638.0 / 32767), 1e-9);
}

TEST(Pcm, HangCounterKeepsTheSignalActiveForThirteenQuietBlocks) {
  LevelMeter meter;
  meter.activityThreshold = 32;
  std::vector<INT16> loud(160, 1000), quiet(160, 0);
  ASSERT_EQ(PcmGainAndLevel(loud.data(), nullptr, 320, 16, 1.0, PCM_LEVEL_ACTIVITY, &meter), 1);
  EXPECT_EQ(meter.hangCounter, 2000);
  EXPECT_EQ(meter.active, 1);
  // The loud block stays in the average of the last five: four quiet blocks keep the mean up.
  for (int i = 0; i < 4; ++i) PcmGainAndLevel(quiet.data(), nullptr, 320, 16, 1.0, PCM_LEVEL_ACTIVITY, &meter);
  EXPECT_EQ(meter.hangCounter, 2000);
  int active = 0;
  for (int i = 0; i < 20 && meter.active; ++i) {
    PcmGainAndLevel(quiet.data(), nullptr, 320, 16, 1.0, PCM_LEVEL_ACTIVITY, &meter);
    if (meter.active) ++active;
  }
  EXPECT_EQ(active, 13);
  EXPECT_EQ(meter.active, 0);
}

TEST(Pcm, MillisecondsBecomeWholeByteOffsetsWithinTheData) {
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 16, 0};
  EXPECT_EQ(SoundMsToByteOffset(&f, 100000, 10.9), 220u);  // 22050 / 1000 = 22 bytes per ms
  EXPECT_EQ(SoundMsToByteOffset(&f, 100000, 0), 0u);
  EXPECT_EQ(SoundMsToByteOffset(&f, 1000, 60000), 1000u);
}

}  // namespace
