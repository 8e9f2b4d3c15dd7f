/*
 * Checks mono/stereo conversion, gain, channel swap and muting on 16-bit samples. A builder hands
 * the tests frames with known contents; an operation changes the frame in place, so a test that
 * needs the old samples copies or rebuilds it first. Return values are part of the contract: -1
 * marks a refused frame, 0 success, and the array forms return samples per channel.
 */
#include "media/coding/audio_frame_ops.h"

#include <gtest/gtest.h>

#include <vector>

namespace dederi {
namespace {

// The ramp runs from 1 to 100 and repeats, so an untouched sample is never 0, and the nonzero
// energy lets a reset show. Values in leading overwrite the start of the ramp.
AudioFrame MakeFrame(int channels, int samples_per_channel, std::vector<int16_t> leading = {}) {
  AudioFrame frame;
  frame.num_channels_ = channels;
  frame.samples_per_channel_ = samples_per_channel;
  frame.sample_rate_hz_ = 16000;
  frame.energy_ = 1234;
  for (int i = 0; i < channels * samples_per_channel; ++i) frame.data_[i] = static_cast<int16_t>(i % 100 + 1);
  for (size_t i = 0; i < leading.size(); ++i) frame.data_[i] = leading[i];
  return frame;
}

TEST(AudioFrameOpsTest, MonoToStereoLimits) {
  struct Case {
    int channels;
    int samples;
    int result;
  };
  // Twice the samples must stay below 3840: 1919 per channel is the most.
  for (const Case& c : {Case{1, 960, 0}, Case{1, 1919, 0}, Case{1, 1920, -1}, Case{2, 160, -1}}) {
    AudioFrame frame = MakeFrame(c.channels, c.samples);
    const AudioFrame before = frame;
    EXPECT_EQ(c.result, AudioFrameOps::MonoToStereo(&frame)) << c.samples;
    if (c.result == 0) {
      EXPECT_EQ(2, frame.num_channels_);
      for (int i = 0; i < c.samples; ++i) {
        ASSERT_EQ(before.data_[i], frame.data_[2 * i]);
        ASSERT_EQ(before.data_[i], frame.data_[2 * i + 1]);
      }
    } else {
      // A refused frame must keep its channel count and its whole buffer, including samples beyond
      // those in use.
      EXPECT_EQ(before.num_channels_, frame.num_channels_);
      EXPECT_EQ(0, memcmp(before.data_, frame.data_, sizeof(frame.data_)));
    }
  }
}

TEST(AudioFrameOpsTest, SampleArithmetic) {
  struct Case {
    const char* what;
    int16_t left, right;
    float left_factor, right_factor;
    int16_t mono;                      // StereoToMono of the pair
    int16_t scaled_l, scaled_r;        // ScaleChannels
    int16_t saturated_l, saturated_r;  // ScaleSaturating by left_factor
  };
  // Row one separates flooring from truncation: (-1 + 0) / 2 is -0.5, which floors to -1. In row
  // three 20000 * 2 is 40000 and is held at 32767. In the last row the saturating call takes only
  // the left factor, 0, so both channels become 0.
  const Case cases[] = {
      {"floor average of a negative odd sum", -1, 0, 1.0f, 1.0f, -1, -1, 0, -1, 0},
      {"floor average of a positive odd sum", 1, 2, 1.0f, 1.0f, 1, 1, 2, 1, 2},
      {"doubling saturates both ways", 20000, -20000, 2.0f, 2.0f, 0, 32767, -32768, 32767, -32768},
      {"products truncate toward zero", 3, -3, 0.5f, 0.5f, 0, 1, -1, 1, -1},
      {"each channel its own factor", 1000, 1000, 0.0f, 1.5f, 1000, 0, 1500, 0, 0},
  };
  for (const Case& c : cases) {
    const int16_t pair[2] = {c.left, c.right};
    int16_t mono = 0;
    EXPECT_EQ(1, AudioFrameOps::StereoToMono(pair, 1, &mono));
    EXPECT_EQ(c.mono, mono) << c.what;

    AudioFrame frame = MakeFrame(2, 1, {c.left, c.right});
    EXPECT_EQ(0, AudioFrameOps::ScaleChannels(c.left_factor, c.right_factor, &frame));
    EXPECT_EQ(c.scaled_l, frame.data_[0]) << c.what;
    EXPECT_EQ(c.scaled_r, frame.data_[1]) << c.what;

    frame = MakeFrame(2, 1, {c.left, c.right});
    EXPECT_EQ(0, AudioFrameOps::ScaleSaturating(c.left_factor, &frame));
    EXPECT_EQ(c.saturated_l, frame.data_[0]) << c.what;
    EXPECT_EQ(c.saturated_r, frame.data_[1]) << c.what;
  }
  AudioFrame mono_frame = MakeFrame(1, 160);
  // Mono is refused: had the gain of 2 been applied, the first sample would read 2.
  EXPECT_EQ(-1, AudioFrameOps::ScaleChannels(2.0f, 2.0f, &mono_frame));
  EXPECT_EQ(1, mono_frame.data_[0]);
}

TEST(AudioFrameOpsTest, SwapMuteAndArrays) {
  AudioFrame stereo = MakeFrame(2, 160, {1, 2, 3, 4});
  AudioFrameOps::SwapChannels(&stereo);
  EXPECT_EQ((std::vector<int16_t>{2, 1, 4, 3}), std::vector<int16_t>(stereo.data_, stereo.data_ + 4));
  AudioFrame mono = MakeFrame(1, 160, {1, 2});
  AudioFrameOps::SwapChannels(&mono);
  EXPECT_EQ(1, mono.data_[0]);

  // Only the samples in use are zeroed.
  stereo.data_[320] = 77;
  AudioFrameOps::Mute(&stereo);
  for (int i = 0; i < 320; ++i) ASSERT_EQ(0, stereo.data_[i]);
  EXPECT_EQ(77, stereo.data_[320]);
  EXPECT_EQ(0u, stereo.energy_);

  const int16_t src[3] = {5, -6, 7};
  int16_t dst[6] = {};
  // The result counts samples per channel, 3, although 6 values are written.
  EXPECT_EQ(3, AudioFrameOps::MonoToStereo(src, 3, dst));
  EXPECT_EQ((std::vector<int16_t>{5, 5, -6, -6, 7, 7}), std::vector<int16_t>(dst, dst + 6));
}

}  // namespace
}  // namespace dederi
