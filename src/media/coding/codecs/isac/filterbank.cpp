/*
 * Splits sampled speech into two half-rate bands, joins them again, and runs normalised lattice
 * filters over the sub-bands. Each split sends odd and even samples through different all-pass
 * cascades and takes half the sum and half the difference; each join undoes that and swaps the
 * cascades, so both channels end with matching phase. Filter memory lives in the caller's state,
 * so the blocks of one stream must arrive in order with the same state.
 */
#include "media/coding/codecs/isac/filterbank.h"

#include <cmath>
#include <cstring>

namespace dederi {

namespace {

// All-pass coefficients of the two polyphase branches and of both in series.
constexpr float kUpperBranch[2] = {0.0347f, 0.3826f};
constexpr float kLowerBranch[2] = {0.1544f, 0.744f};
// Running a channel backward through all four and forward through its own two cancels its own
// phase and leaves the other branch's, time-reversed. IsacJoinBands removes that by running the
// other branch forward.
constexpr float kComposite[4] = {0.0347f, 0.1544f, 0.3826f, 0.744f};

// Turn the backward pass's final state into a correction of the forward states.
constexpr float kBackToForward1[2][4] = {{-0.0015867851f, 0.0012715781f, -0.0010480568f, 0.0008483725f},
                                         {0.0013446799f, -0.0010775655f, 0.0008881479f, -0.0007189307f}};
constexpr float kBackToForward2[2][4] = {{-0.0017068604f, 0.0013678011f, -0.0011273653f, 0.0009125706f},
                                         {0.0010309428f, -0.0008261508f, 0.0006809275f, -0.0005511917f}};

// Each section filters the whole block in place before the next one reads it. With a zero state, a
// = 0.5 and x = 1, the output is 0.5 and the state becomes 0.75, which is added to the next
// output.
void AllPassSections(float* x, int count, const float* a, int sections, float* state) {
  for (int j = 0; j < sections; ++j) {
    for (int n = 0; n < count; ++n) {
      const float t = state[j] + a[j] * x[n];
      state[j] = -a[j] * t + x[n];
      x[n] = t;
    }
  }
}

// One polyphase channel of the split: zero-phase (backward) pass over the new samples
// (start picks odd or even) and the stored look-ahead, then the forward branch.
void SplitChannel(const float* hp, int start, float* lookAhead, const float (*backToForward)[4], const float* branch,
                  float* forward, float* ch) {
  float backward[kIsacSubBand];
  // Reads newest to oldest: start 1 takes hp[479] down to hp[1], start 0 takes hp[478] down to
  // hp[0].
  for (int k = 0; k < kIsacSubBand; ++k) backward[k] = hp[kIsacHalfFrame - 2 + start - 2 * k];
  float state[4] = {0, 0, 0, 0};
  AllPassSections(backward, kIsacSubBand, kComposite, 4, state);
  for (int k = 0; k < kIsacSubBand; ++k) ch[kIsacLookAhead + kIsacSubBand - 1 - k] = backward[k];
  float stored[kIsacLookAhead];
  std::memcpy(stored, lookAhead, sizeof stored);
  // The saved samples directly precede this block and are also stored newest first, so the
  // backward pass carries on with the same state.
  AllPassSections(stored, kIsacLookAhead, kComposite, 4, state);
  for (int k = 0; k < kIsacLookAhead; ++k) ch[kIsacLookAhead - 1 - k] = stored[k];
  // Taken from hp because backward has been filtered in place by now.
  for (int k = 0; k < kIsacLookAhead; ++k) lookAhead[k] = hp[kIsacHalfFrame - 2 + start - 2 * k];
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 4; ++i) forward[j] += backToForward[j][i] * state[i];
  // Only the 240 oldest of the 264 samples get the forward pass. The newest 24 come round again
  // through lookAhead in the next block, with a longer backward run before them.
  AllPassSections(ch, kIsacSubBand, branch, 2, forward);
}

}  // namespace

void IsacSplitBands(const float* in, float* low, float* high, float* lookAheadLow, float* lookAheadHigh,
                    IsacPreFilterBank* bank) {
  float hp[kIsacHalfFrame];
  float* s = bank->highPass;
  for (int k = 0; k < kIsacHalfFrame; ++k) {
    // Written out with the state update, the numerator is 1, -1.99997786, 0.99999998: almost a
    // double zero at 0 Hz, which takes out the offset.
    hp[k] = in[k] - 0.05101826f * s[0] + 0.05015484f * s[1];
    const float s0 = in[k] + 1.9489596f * s[0] - 0.94984514f * s[1];
    s[1] = s[0];
    s[0] = s0;
  }
  float ch1[kIsacSubBand + kIsacLookAhead], ch2[kIsacSubBand + kIsacLookAhead];
  SplitChannel(hp, 1, bank->lookAheadOdd, kBackToForward1, kUpperBranch, bank->forward1, ch1);
  SplitChannel(hp, 0, bank->lookAheadEven, kBackToForward2, kLowerBranch, bank->forward2, ch2);
  for (int k = 0; k < kIsacSubBand; ++k) {
    low[k] = 0.5f * (ch1[k] + ch2[k]);
    high[k] = 0.5f * (ch1[k] - ch2[k]);
  }
  // A forward-only pass over the same samples, without the 24-sample delay. It has its own states
  // so that those of the delayed path stay untouched.
  for (int k = 0; k < kIsacSubBand; ++k) {
    ch1[k] = hp[2 * k + 1];
    ch2[k] = hp[2 * k];
  }
  AllPassSections(ch1, kIsacSubBand, kUpperBranch, 2, bank->lookAheadState1);
  AllPassSections(ch2, kIsacSubBand, kLowerBranch, 2, bank->lookAheadState2);
  for (int k = 0; k < kIsacSubBand; ++k) {
    lookAheadLow[k] = 0.5f * (ch1[k] + ch2[k]);
    lookAheadHigh[k] = 0.5f * (ch1[k] - ch2[k]);
  }
}

void IsacJoinBands(const float* low, const float* high, float* out, IsacPostFilterBank* bank) {
  float ch1[kIsacSubBand], ch2[kIsacSubBand];
  // 0.5 * (a + b) + 0.5 * (a - b) gives back a, the odd channel; the difference gives back b, the
  // even one.
  for (int k = 0; k < kIsacSubBand; ++k) {
    ch1[k] = low[k] + high[k];
    ch2[k] = low[k] - high[k];
  }
  AllPassSections(ch1, kIsacSubBand, kLowerBranch, 2, bank->forward1);
  AllPassSections(ch2, kIsacSubBand, kUpperBranch, 2, bank->forward2);
  for (int k = 0; k < kIsacSubBand; ++k) {
    out[2 * k] = ch2[k];
    out[2 * k + 1] = ch1[k];
  }
  // In both rows c[0] + c[2] is about -1.98 and c[1] + c[3] about 0.9801, so each stage has a
  // double zero at 0.99, just inside 0 Hz.
  static const float kHighPass[2][4] = {{-1.9970105f, 0.997142f, 0.017010493f, -0.017042045f},
                                        {-1.9864529f, 0.9867244f, 0.006452945f, -0.0066243554f}};
  float* states[2] = {bank->highPass1, bank->highPass2};
  for (int stage = 0; stage < 2; ++stage) {
    const float* c = kHighPass[stage];
    float* st = states[stage];
    for (int k = 0; k < kIsacHalfFrame; ++k) {
      const float x = out[k];
      out[k] = x + c[2] * st[0] + c[3] * st[1];
      const float s0 = x - c[0] * st[0] - c[1] * st[1];
      st[1] = st[0];
      st[0] = s0;
    }
  }
}

void IsacQmfAnalysis(const int16_t* in, float* low, float* high, float* state1, float* state2) {
  float ch1[160], ch2[160];
  for (int k = 0; k < 160; ++k) {
    ch1[k] = in[2 * k + 1];
    ch2[k] = in[2 * k];
  }
  // There is no backward pass here, so the split has no look-ahead but shifts phase. The synthesis
  // gives each channel the branch it has not yet passed, which makes the shift equal in both.
  AllPassSections(ch1, 160, kUpperBranch, 2, state1);
  AllPassSections(ch2, 160, kLowerBranch, 2, state2);
  for (int k = 0; k < 160; ++k) {
    low[k] = 0.5f * (ch1[k] + ch2[k]);
    high[k] = 0.5f * (ch1[k] - ch2[k]);
  }
}

void IsacQmfSynthesis(const int16_t* low, const int16_t* high, int16_t* out, float* state1, float* state2) {
  float ch1[160], ch2[160];
  for (int k = 0; k < 160; ++k) {
    ch1[k] = static_cast<float>(low[k]) + high[k];
    ch2[k] = static_cast<float>(low[k]) - high[k];
  }
  AllPassSections(ch1, 160, kLowerBranch, 2, state1);
  AllPassSections(ch2, 160, kUpperBranch, 2, state2);
  // Clips before the cast, because converting a float outside the int16_t range is undefined;
  // 40000 becomes 32767.
  auto toSample = [](float v) {
    const float r = std::nearbyint(v);
    return static_cast<int16_t>(r > 32767.0f ? 32767.0f : (r < -32768.0f ? -32768.0f : r));
  };
  for (int k = 0; k < 160; ++k) {
    out[2 * k] = toSample(ch2[k]);
    out[2 * k + 1] = toSample(ch1[k]);
  }
}

// Step-down recursion from the highest order; order must be 1 to 12 and each sine below 1 in
// magnitude. For a = {1, 0.9, 0.5}, sines[1] = 0.5 and c2 = 0.75, so t[1] = (0.9 - 0.45) / 0.75 =
// 0.6, giving sines[0] = 0.6 and cosines[0] = 0.8.
void IsacDirectToLattice(float* a, int order, float* sines, float* cosines) {
  sines[order - 1] = a[order];
  float c2 = 1.0f - sines[order - 1] * sines[order - 1];
  cosines[order - 1] = std::sqrt(c2);
  float t[13];
  for (int m = order - 1; m >= 1; --m) {
    // Goes through t because a[i] is needed again for the mirrored index m + 1 - i.
    for (int i = 1; i <= m; ++i) t[i] = (a[i] - sines[m] * a[m + 1 - i]) / c2;
    for (int i = 1; i < m; ++i) a[i] = t[i];
    sines[m - 1] = t[m];
    c2 = 1.0f - sines[m - 1] * sines[m - 1];
    cosines[m - 1] = std::sqrt(c2);
  }
}

namespace {

// Per sub-frame: lattice sines and cosines and the gain scaled by the product of cosines.
float SubFrameLattice(int order, const double* set, float* sines, float* cosines) {
  float a[13];
  a[0] = 1.0f;
  for (int i = 1; i <= order; ++i) a[i] = static_cast<float>(set[i]);
  IsacDirectToLattice(a, order, sines, cosines);
  float gain = static_cast<float>(set[0]);
  // Each analysis stage divides by its cosine; this product takes that scaling out again.
  for (int i = 0; i < order; ++i) gain *= cosines[i];
  return gain;
}

}  // namespace

void IsacLatticeAnalysis(int order, IsacLatticeState* state, const double* in, const double* coefficients,
                         double* out) {
  for (int sf = 0; sf < kIsacSubFrames; ++sf) {
    float sines[12], cosines[12];
    const float gain = SubFrameLattice(order, coefficients + sf * (order + 1), sines, cosines);
    for (int n = sf * kIsacSubFrameLength; n < (sf + 1) * kIsacSubFrameLength; ++n) {
      float f = static_cast<float>(in[n]);
      float gPrev = state->g[0];  // g[m][n - 1]
      state->g[0] = f;
      for (int m = 0; m < order; ++m) {
        const float fNext = (f + sines[m] * gPrev) / cosines[m];
        const float gNext = cosines[m] * gPrev + sines[m] * fNext;
        // Fetches the previous sample's value before the next line replaces it; this is the
        // lattice's one-sample delay.
        gPrev = state->g[m + 1];
        state->g[m + 1] = gNext;
        f = fNext;
        state->f[m + 1] = f;
      }
      out[n] = gain * f;
    }
  }
}

void IsacLatticeSynthesis(int order, IsacLatticeState* state, const double* in, const double* coefficients,
                          double* out) {
  for (int sf = 0; sf < kIsacSubFrames; ++sf) {
    float sines[12], cosines[12];
    const float gain = SubFrameLattice(order, coefficients + sf * (order + 1), sines, cosines);
    for (int n = sf * kIsacSubFrameLength; n < (sf + 1) * kIsacSubFrameLength; ++n) {
      // A zero gain feeds silence into the lattice, which still rings out from its state.
      float f = gain != 0.0f ? static_cast<float>(in[n]) / gain : 0.0f;
      // Runs the analysis stages backwards. Going down, g[m] still holds the previous sample's
      // value when stage m reads it.
      for (int m = order - 1; m >= 0; --m) {
        const float fLower = cosines[m] * f - sines[m] * state->g[m];
        state->g[m + 1] = sines[m] * f + cosines[m] * state->g[m];
        f = fLower;
      }
      state->g[0] = f;
      out[n] = f;
    }
  }
}

}  // namespace dederi
