#include "g729/g729a_postfilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

constexpr int16_t kFlat[11] = {4096, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr int16_t kShaped[11] = {4096, -5000, 2500, -800, 300, 0, 0, 0, 0, 0, 0};

G729DecoderState FreshDecoder() {
  G729DecoderState st;
  EXPECT_EQ(G729DecoderInit(&st, 1), 0);
  return st;
}

// A pulse train of period 50 with a little noise, written as a frame of synthesis.
void FillSynthesis(G729DecoderState& st, int frame) {
  std::mt19937 rng(static_cast<unsigned>(frame));
  for (int i = 0; i < 90; ++i) {
    const int n = frame * 80 + i;
    st.syn[i] = static_cast<int16_t>((n % 50 == 0 ? 6000 : 0) + static_cast<int>(rng() % 201) - 100);
  }
}

TEST(G729PostFilter, SilenceStaysSilent) {
  G729DecoderState st = FreshDecoder();
  int16_t out[40];
  for (int sf = 0; sf < 4; ++sf) {
    G729PostFilterA(60, (sf & 1) * 40, kShaped, out, 3, &st);
    for (int16_t v : out) ASSERT_EQ(v, 0);
  }
}

TEST(G729PostFilter, FlatFilterOutsideSpeechPassesSynthesis) {
  // With A(z) = 1 every weighted filter is the identity and the long-term stage is off.
  G729DecoderState st = FreshDecoder();
  FillSynthesis(st, 0);
  int16_t out[40];
  G729PostFilterA(50, 0, kFlat, out, 0, &st);
  for (int i = 0; i < 40; ++i) EXPECT_LE(std::abs(out[i] - st.syn[10 + i]), 1) << i;
}

TEST(G729PostFilter, LongTermStageOnlyForSpeech) {
  // Outside speech the delay cannot matter; in speech it does.
  int16_t out[4][40];
  const struct { int32_t t0, kind; } runs[4] = {{50, 0}, {100, 0}, {50, 3}, {100, 3}};
  for (int r = 0; r < 4; ++r) {
    G729DecoderState st = FreshDecoder();
    for (int f = 0; f < 3; ++f) {
      FillSynthesis(st, f);
      G729PostFilterA(runs[r].t0, 0, kShaped, out[r], runs[r].kind, &st);
      G729PostFilterA(runs[r].t0, 40, kShaped, out[r], runs[r].kind, &st);
    }
  }
  EXPECT_EQ(0, std::memcmp(out[0], out[1], sizeof out[0]));
  EXPECT_NE(0, std::memcmp(out[2], out[3], sizeof out[2]));
  EXPECT_NE(0, std::memcmp(out[0], out[2], sizeof out[0]));
}

}  // namespace
