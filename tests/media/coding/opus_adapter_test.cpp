// The Opus adapter against libopus run directly on the same input, and its 48 to 32 kHz step.
#include "media/coding/opus_adapter.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <vector>

#include "acm_test_util.h"
#include "media/coding/signal_util.h"

using namespace dederi;
using coding_test::Sine;

// Checks the adapter by feeding the same sine samples to it and to a plain libopus encoder or
// decoder, then comparing results exactly. The encoder test wants identical bytes; the decoder
// test rebuilds the expected 32 kHz stream by passing libopus's 48 kHz output through
// Resample48khzTo32khz in one run. The last test calls that resampler directly and judges its
// shape and level against a sine generated at 32 kHz. Codec state carries over from packet to
// packet, so both sides must see the same frames in the same order.
TEST(OpusAdapterTest, EncodesLikeLibopusAndRefusesOversizedFrames) {
  OpusEncInst* ours = nullptr;
  ASSERT_EQ(OpusAdapter::EncoderCreate(&ours, 1), 0);
  ASSERT_EQ(OpusAdapter::SetBitRate(ours, 32000), 0);
  int error = 0;
  OpusEncoder* direct = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  ASSERT_EQ(error, OPUS_OK);
  // Must match the rate given to the adapter above, or the packets would differ and the byte
  // comparison below would fail.
  opus_encoder_ctl(direct, OPUS_SET_BITRATE(32000));
  // The loop uses 3840 of these 3844 samples; the 961-sample call starts again at the front, so it
  // stays inside the buffer.
  const std::vector<int16_t> tone = Sine(48000, 700, 9000, 961 * 4);
  uint8_t a[1500], b[1500];
  for (int k = 0; k < 4; ++k) {
    const int16_t n = OpusAdapter::Encode(ours, tone.data() + 960 * k, 960, sizeof(a), a);
    const int m = opus_encode(direct, tone.data() + 960 * k, 960, b, sizeof(b));
    ASSERT_GT(n, 0);
    ASSERT_EQ(n, m);
    EXPECT_EQ(0, std::memcmp(a, b, static_cast<size_t>(n)));
  }
  EXPECT_EQ(OpusAdapter::Encode(ours, tone.data(), 961, sizeof(a), a), -1);
  opus_encoder_destroy(direct);
  OpusAdapter::EncoderFree(ours);
}

TEST(OpusAdapterTest, DecodesTo32kHzContinuouslyAcrossPackets) {
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  OpusDecoder* direct = opus_decoder_create(48000, 1, &error);
  ASSERT_EQ(error, OPUS_OK);
  OpusDecInst* ours = nullptr;
  ASSERT_EQ(OpusAdapter::DecoderCreate(&ours, 1), 0);
  ASSERT_EQ(OpusAdapter::DecoderInit(ours), 0);

  // Packets of 20 and 10 ms; our output must be the 3:2 step of libopus's own 48 kHz output,
  // computed over the whole stream at once.
  const std::vector<int16_t> tone = Sine(48000, 440, 12000, 48000);
  // The resampler reads this many samples ahead of its first block, so zeros stand in for the
  // silence before the stream.
  std::vector<int32_t> all(kResample48To32History, 0);
  std::vector<int16_t> ours32;
  size_t at = 0;
  for (int k = 0; k < 8; ++k) {
    // Alternating sizes put packet boundaries at uneven places: 960 samples become 640 and 480
    // become 320, and any history lost between calls would show in the comparison.
    const int frame = k % 2 ? 480 : 960;
    uint8_t packet[1500];
    const int bytes = opus_encode(enc, tone.data() + at, frame, packet, sizeof(packet));
    ASSERT_GT(bytes, 0);
    at += frame;
    int16_t pcm48[5760];
    ASSERT_EQ(opus_decode(direct, packet, bytes, pcm48, 5760, 0), frame);
    all.insert(all.end(), pcm48, pcm48 + frame);
    int16_t out[OpusAdapter::kMaxOutputSamples];
    // Starts at a value other than the expected 0, so the check below proves that Decode wrote it.
    int16_t speechType = -1;
    ASSERT_EQ(OpusAdapter::Decode(ours, packet, static_cast<int16_t>(bytes), out, &speechType), frame * 2 / 3);
    EXPECT_EQ(speechType, 0);
    ours32.insert(ours32.end(), out, out + frame * 2 / 3);
  }
  // Both frame sizes divide by 3, so nothing is left over: 5760 decoded samples give 1920 blocks
  // and 3840 outputs.
  const int blocks = static_cast<int>((all.size() - kResample48To32History) / 3);
  std::vector<int32_t> expected(2 * blocks);
  Resample48khzTo32khz(all.data(), expected.data(), blocks);
  ASSERT_EQ(ours32.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(ours32[i], Sat16(expected[i] >> 15)) << i;

  // A reset starts the history from zeros again, as a new decoder would.
  ASSERT_EQ(OpusAdapter::DecoderInit(ours), 0);
  OpusDecInst* fresh = nullptr;
  ASSERT_EQ(OpusAdapter::DecoderCreate(&fresh, 1), 0);
  ASSERT_EQ(OpusAdapter::DecoderInit(fresh), 0);
  uint8_t packet[1500];
  // The encoder has already coded eight packets, which does no harm because both decoders get this
  // same packet.
  const int bytes = opus_encode(enc, tone.data(), 960, packet, sizeof(packet));
  int16_t x[3840], y[3840], st;
  ASSERT_EQ(OpusAdapter::Decode(ours, packet, static_cast<int16_t>(bytes), x, &st), 640);
  ASSERT_EQ(OpusAdapter::Decode(fresh, packet, static_cast<int16_t>(bytes), y, &st), 640);
  EXPECT_EQ(0, std::memcmp(x, y, sizeof(int16_t) * 640));
  EXPECT_EQ(OpusAdapter::Decode(fresh, packet, 0, y, &st) > 0, true);  // no payload: libopus conceals
  EXPECT_EQ(OpusAdapter::Decode(fresh, packet, -3, y, &st), -1);

  OpusAdapter::DecoderFree(ours);
  OpusAdapter::DecoderFree(fresh);
  opus_decoder_destroy(direct);
  opus_encoder_destroy(enc);
}

TEST(OpusAdapterTest, ThreeToTwoStepPassesSpeechBandAndKeepsLevel) {
  // A 1 kHz sine through the step keeps its level and shape at 32 kHz.
  const std::vector<int16_t> in = Sine(48000, 1000, 10000, 4800);
  std::vector<int32_t> work(kResample48To32History, 0);
  work.insert(work.end(), in.begin(), in.end());
  const int blocks = 1600;
  std::vector<int32_t> out(2 * blocks);
  Resample48khzTo32khz(work.data(), out.data(), blocks);
  std::vector<int16_t> got(out.size());
  for (size_t i = 0; i < out.size(); ++i) got[i] = Sat16(out[i] >> 15);
  const std::vector<int16_t> ref = Sine(32000, 1000, 10000, 3200);
  double best = 0;
  // A 1 kHz period is 32 samples at 32 kHz, so 40 shifts cover every whole-sample phase.
  for (int shift = 0; shift < 40; ++shift) {
    best = std::max(best, coding_test::Correlation(std::vector<int16_t>(got.begin() + 100, got.end()),
                                                   std::vector<int16_t>(ref.begin() + 100 - shift, ref.end() - shift)));
  }
  EXPECT_GT(best, 0.99);  // the step delays by a fraction of an output sample
  double inRms = 0, outRms = 0;
  // Both sums skip the start-up and span the same time: output sample 300 matches input sample
  // 450, and 2900 outputs match 4350 inputs.
  for (size_t i = 300; i < 3200; ++i) outRms += double(got[i]) * got[i];
  for (size_t i = 450; i < 4800; ++i) inRms += double(in[i]) * in[i];
  EXPECT_NEAR(std::sqrt(outRms / 2900) / std::sqrt(inRms / 4350), 1.0, 0.02);
}
