#include "g729/g729a_vad.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "g729/g729_tables.h"
#include "g729/sc.h"
#include "g729/vec.h"
#include "g729a_coding.h"
#include "test_tree.h"

namespace {

// The encoder's analysis front end with 12 lags: high-pass, window, autocorrelation with its
// exponent, Levinson, LSP, normalised LSF; then the detector.
struct Classifier {
  static constexpr int16_t kHp[6] = {4096, 7807, -3733, 1899, -3798, 1899};
  int16_t speech[240] = {};
  int16_t lsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
  int16_t prevA[11] = {4096}, prevRc[2] = {};
  ScIirState hp;
  G729VadState vad;

  Classifier() {
    ScIirStateInit(kHp, &hp);
    G729VadInit(&vad);
  }

  int16_t Frame(const int16_t* pcm) {
    std::memcpy(speech + 160, pcm, 80 * sizeof(int16_t));
    ScIirFilter2(speech + 160, 80, 12, &hp);
    int16_t win[240];
    ScMulScaled16(speech, g729_tables::kHamwindow, win, 240, 15);
    int32_t r[13] = {}, scale = 0, exponent = 1;
    while (ScAutocorrNormalize(win, 240, r, 13, &scale) == kPrimSaturated) {
      VecShiftRightInPlace16(2, win, 240);
      exponent += 4;
    }
    exponent -= scale;
    int32_t rw[13];
    std::memcpy(rw, r, sizeof r);
    ScLagWindow(rw + 1, 12);
    int16_t a[11], rc[2], err;
    if (ScLevinson10(rw, a, rc, &err) == kPrimSaturated) {
      std::memcpy(a, prevA, sizeof a);
      std::memcpy(rc, prevRc, sizeof rc);
    } else {
      std::memcpy(prevA, a, sizeof a);
      std::memcpy(prevRc, rc, sizeof rc);
    }
    int16_t newLsp[10], lsf[10];
    ScLpcToLsp50(a, lsp, newLsp);
    std::memcpy(lsp, newLsp, sizeof lsp);
    ScLspToLsfNorm(lsp, lsf);
    int16_t d = -1;
    G729Vad(speech, rc[1], lsf, r, exponent, &vad, &d);
    vad.prevPrevDecision = vad.prevDecision;
    vad.prevDecision = d;
    std::memmove(speech, speech + 80, 160 * sizeof(int16_t));
    return d;
  }
};

std::vector<int16_t> Classify(const std::vector<int16_t>& x) {
  Classifier c;
  std::vector<int16_t> out;
  for (size_t f = 0; f + 80 <= x.size(); f += 80) out.push_back(c.Frame(&x[f]));
  return out;
}

double Rms(const std::vector<int16_t>& x, size_t frame) {
  double e = 0;
  for (size_t i = 0; i < 80; ++i) e += double(x[frame * 80 + i]) * x[frame * 80 + i];
  return std::sqrt(e / 80);
}

}  // namespace

TEST(G729Vad, ZeroCrossingsAndBoundaries) {
  int16_t alt[81], flat[81];
  for (int i = 0; i < 81; ++i) alt[i] = (i & 1) ? 100 : -100, flat[i] = 5;
  EXPECT_EQ(G729ZeroCrossings(alt), 80);
  EXPECT_EQ(G729ZeroCrossings(flat), 0);
  alt[3] = 0;  // a zero sample is no sign change on either side
  EXPECT_EQ(G729ZeroCrossings(alt), 78);
  // Frame equal to the background: noise. Much louder, or a distant spectrum: speech.
  EXPECT_EQ(G729VadDecision(0, 0, 0, 0), 0);
  EXPECT_EQ(G729VadDecision(0, -2000, 0, 0), 1);
  EXPECT_EQ(G729VadDecision(0, 0, 40, 0), 1);
}

TEST(G729Vad, FirstFramesByEnergyAndCounterWrap) {
  // Silence is noise from the first frame; a loud tone is speech during the first 31 frames.
  std::vector<int16_t> zero(80 * 40, 0), tone(80 * 31);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(0.3 * i));
  for (int16_t d : Classify(zero)) EXPECT_EQ(d, 0);
  const auto t = Classify(tone);
  for (size_t f = 3; f < t.size(); ++f) EXPECT_EQ(t[f], 1) << f;

  Classifier c;
  c.vad.frameCount = 32767;
  c.Frame(zero.data());
  EXPECT_EQ(c.vad.frameCount, 256);
}

TEST(G729Vad, DistantSpectrumNeverUpdatesTheBackground) {
  // A quiet frame whose LSFs sit far from the background mean is no background: its
  // distortion must read as large, not wrap past 16 or 32 bits to a small or negative value.
  const struct {
    int16_t distance;
    bool updates;
  } cases[] = {{10, true}, {2000, false}, {11000, false}, {25000, false}};
  int16_t speech[240] = {}, d = -1;
  const int32_t r[13] = {1 << 20};
  G729VadState first;
  G729VadInit(&first);
  int16_t lsf[10] = {};
  G729Vad(speech, 0, lsf, r, 0, &first, &d);  // learns the frame's energy
  for (const auto& c : cases) {
    G729VadState st;
    G729VadInit(&st);
    st.frameCount = 199;
    st.meanSE = first.prevEnergy;  // the frame is at the background energy
    for (int16_t& m : st.meanLsf) m = 500;
    for (int16_t& l : lsf) l = static_cast<int16_t>(500 + c.distance);
    G729Vad(speech, 0, lsf, r, 0, &st, &d);
    EXPECT_EQ(st.countUpdate, c.updates ? 1 : 0) << c.distance;
  }
}

TEST(G729Vad, SpeechFixtureWithBackgroundNoise) {
  auto x = g729test::ReadWavSamples(test_tree::Source("tests/g729/data/speech_8k.wav").c_str());
  ASSERT_GT(x.size(), 40000u);
  // A quiet noise floor, so that the pauses are real background rather than digital zero.
  std::mt19937 rng(7);
  std::normal_distribution<double> n(0, 60);
  for (int16_t& s : x) s = static_cast<int16_t>(std::clamp(s + n(rng), -32768.0, 32767.0));
  const auto d = Classify(x);
  // Skip the first 40 frames, where the background estimate is still forming.
  int loud = 0, loudSpeech = 0, pause = 0, pauseNoise = 0;
  for (size_t f = 40; f < d.size(); ++f) {
    const double rms = Rms(x, f);
    if (rms > 3000) ++loud, loudSpeech += d[f];
    // Inside the long pauses, past the hang-over.
    bool quiet = true;
    for (size_t k = f - 8; k <= f; ++k) quiet = quiet && Rms(x, k) < 100;
    if (quiet) ++pause, pauseNoise += d[f] == 0;
  }
  ASSERT_GT(loud, 50);
  ASSERT_GT(pause, 20);
  EXPECT_GE(loudSpeech, loud * 95 / 100) << loudSpeech << "/" << loud;
  std::printf("vad: loud %d/%d speech, pause %d/%d noise\n", loudSpeech, loud, pauseNoise, pause);
  EXPECT_GE(pauseNoise, pause * 90 / 100) << pauseNoise << "/" << pause;
}
