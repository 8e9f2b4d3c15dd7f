#include "g729/g729a_dtx.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "g729/g729a_decoder.h"
#include "g729/sc.h"
#include "g729/vec.h"

namespace {

TEST(G729Dtx, Log2AndNorm) {
  const struct {
    int32_t x;
    int16_t e, f;
  } cases[] = {{1, 0, 0}, {2, 1, 0}, {0x40000000, 30, 0}, {3, 1, 19168}, {0x7FFFFFFF, 30, 32767}};
  for (const auto& c : cases) {
    int16_t e, f;
    G729Log2(c.x, &e, &f);
    EXPECT_EQ(e, c.e) << c.x;
    EXPECT_NEAR(f, c.f, 2) << c.x;
  }
  int16_t e = 9, f = 9;
  G729Log2(0, &e, &f);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(G729Norm32(0), 0);
  EXPECT_EQ(G729Norm32(1), 30);
  EXPECT_EQ(G729Norm32(0x40000000), 0);
}

TEST(G729Dtx, SidGainIndexFollowsEnergy) {
  int16_t last = 0, energy, index;
  G729QuantEnergy(0, 10, &energy, &index);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(energy, -12);
  for (int64_t v = 1; v < INT32_MAX; v = v * 9 / 8 + 1) {
    G729QuantEnergy(static_cast<int32_t>(v), 8, &energy, &index);
    ASSERT_GE(index, last) << v;
    last = index;
  }
  EXPECT_EQ(last, 31);
  EXPECT_EQ(energy, 66);
  EXPECT_EQ(G729SidGainValue(0), 2);
  EXPECT_EQ(G729SidGainValue(31), 15962);
}

TEST(G729Dtx, FirstGaussianInverseEnergy) {
  // The first comfort-noise subframe after a reset draws three parameters, then the vector.
  int16_t seed = 11111;
  for (int i = 0; i < 3; ++i) seed = static_cast<int16_t>(seed * 31821 + 13849);
  int16_t g[40];
  ASSERT_EQ(ScGaussNoise(&seed, g, 40), 0);
  int32_t e = 0;
  VecDotProdScaled16(g, g, 40, &e, 0);
  ScInvSqrt32(&e, 1);
  EXPECT_EQ(e, 320863);
}

TEST(G729Dtx, NoiseExcitationFollowsGain) {
  int64_t prev = 0;
  for (int16_t gain : {int16_t{0}, int16_t{100}, int16_t{1000}, int16_t{8000}}) {
    int16_t exc[194] = {}, seed = 11111, counter = 0, gp = -1, delay = 0;
    G729NoiseExcitation(gain, exc, &seed, &counter, &gp, &delay);
    int64_t e = 0;
    for (int i = 154; i < 194; ++i) e += int64_t{exc[i]} * exc[i];
    EXPECT_GE(e, prev) << gain;
    EXPECT_EQ(counter, 1);
    EXPECT_GE(delay, 40);
    EXPECT_LE(delay, 103);
    EXPECT_GE(gp, 0);
    EXPECT_LT(gp, 8192);
    prev = e;
  }
  EXPECT_GT(prev, 0);
}

TEST(G729Dtx, DecoderComfortNoiseGains) {
  int16_t out[80];
  G729DecoderState st;
  ASSERT_EQ(G729DecoderInit(&st, 1), 0);
  // An untransmitted frame right after speech takes its gain from the energy of the last
  // speech excitation; a fresh decoder has none, so the lowest gain.
  ASSERT_EQ(G729DecodeFrame(&st, nullptr, 0, kG729FrameNoData, out), 0);
  EXPECT_EQ(st.sidGain, G729SidGainValue(0));
  EXPECT_EQ(st.curGain, st.sidGain);
  const int16_t before = st.curGain;

  const uint8_t loud[2] = {0x12, 0x3E};  // gain index 31
  ASSERT_EQ(G729DecodeFrame(&st, loud, 2, kG729FrameSid, out), 0);
  // Inside a silence period a SID moves the gain 1/8 of the way.
  const int32_t expect = ((before * 28672 + 16384) >> 15) + ((15962 * 4096 + 16384) >> 15);
  EXPECT_EQ(st.sidGain, 15962);
  EXPECT_EQ(st.curGain, expect);
  // The reset SID applies it at once.
  ASSERT_EQ(G729DecodeFrame(&st, loud, 2, kG729FrameSidReset, out), 0);
  EXPECT_EQ(st.curGain, 15962);
  // Erasures in silence continue the noise; the seed is reset only by speech.
  ASSERT_EQ(G729DecodeFrame(&st, nullptr, 0, kG729FrameErased, out), 0);
  EXPECT_EQ(st.prevKind, 0);
  EXPECT_NE(st.noiseSeed, 11111);
}

}  // namespace
