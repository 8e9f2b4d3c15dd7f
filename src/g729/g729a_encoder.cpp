/*
 * Encodes 80 samples at a time into a speech frame, a SID frame or no data, with all history held
 * in G729EncoderState. G729EncodeFrame filters the input, derives a linear predictor and, when
 * detection is on, lets G729Vad choose the path. Noise goes through G729DtxEncode and
 * UpdateNoiseMemories; speech goes through spectrum quantisation and then, for each of two
 * subframes, pitch search, pulse search and gain quantisation. Both paths leave the filter
 * memories and the taming errors ready for the next frame and shift the history buffers by 80
 * samples. G729EncoderInit must run first, and a state serves one stream whose frames arrive in
 * order.
 */
#include "g729/g729a_encoder.h"

#include <algorithm>
#include <cstring>

#include "g729/g729_tables.h"
#include "g729/g729a_bitstream.h"
#include "g729/prim_cpu.h"
#include "g729/sc.h"
#include "g729/vec.h"

namespace {

// This is 60000 times 16384, the value each error entry starts from.
constexpr int32_t kTamingLimit = 983040000;

int32_t Zone(int32_t k) {
  return k / 40;
}

int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

// 16384 + the error grown by the pitch gain, from the high and low halves of e.
int32_t GrownError(int32_t g, int32_t e) {
  // This computes e * g / 2^14 from two halves of e, for a gain in Q14. With g = 16384 (1.0) and e
  // = 16384 the product is 16384 and the result 32768.
  const int64_t hi = e >> 16;
  const int64_t lo = (e & 0xFFFF) >> 1;
  return Sat32(16384 + (hi * g + ((lo * g) >> 15)) * 4);
}

}  // namespace

int32_t G729TamingTest(int32_t t1, const int32_t err[4]) {
  // Each error entry stands for one past 40-sample subframe, newest first. A delay of 100 checks
  // the range 50 to 108, which is entries 1 and 2.
  const int32_t z1 = Zone(std::max(t1 - 50, 0));
  const int32_t z2 = std::min(Zone(t1 + 8), 3);
  for (int32_t z = z2; z >= z1; --z)
    if (err[z] > kTamingLimit) return 1;
  return 0;
}

void G729TamingUpdate(int32_t g, int32_t t0, int32_t err[4]) {
  int32_t worst = -1;
  // A delay shorter than the subframe makes the prediction feed on its own output, so the growth
  // is applied twice to the newest entry.
  if (t0 < 40) {
    const int32_t x = GrownError(g, err[0]);
    worst = std::max(worst, x);
    worst = std::max(worst, GrownError(g, x));
  } else {
    // The samples used reach from t0 - 40 to t0 - 1 back: a delay of 100 covers entries 1 and 2.
    // The worst case is found before the history shifts.
    const int32_t z2 = std::min(Zone(t0 - 1), 3);
    for (int32_t z = Zone(t0 - 40); z <= z2; ++z) worst = std::max(worst, GrownError(g, err[z]));
  }
  err[3] = err[2];
  err[2] = err[1];
  err[1] = err[0];
  err[0] = worst;
}

void G729FilteredCodeVector(int32_t index, const int16_t* code, const int16_t* h, int16_t* out) {
  int32_t pos[4] = {5 * (index & 7), 5 * ((index >> 3) & 7) + 1, 5 * ((index >> 6) & 7) + 2,
                    5 * ((index >> 10) & 7) + 3 + ((index >> 9) & 1)};
  // Four signed copies of h, each from its pulse on; sums of four samples cannot overflow.
  // h follows forty zeros, so that every copy is a whole-subframe sum of fixed length.
  int16_t padded[80] = {};
  std::memcpy(padded + 40, h, 40 * sizeof(int16_t));
  int32_t acc[40] = {};
  for (int32_t k = 0; k < 4; ++k) {
    const int16_t* from = padded + 40 - pos[k];
    if (code[pos[k]] >= 0) {
      for (int32_t i = 0; i < 40; ++i) acc[i] += from[i];
    } else {
      for (int32_t i = 0; i < 40; ++i) acc[i] -= from[i];
    }
  }
  for (int32_t i = 0; i < 40; ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
}

namespace {

constexpr int16_t kInitLsf[10] = {2339, 4679, 7018, 9358, 11698, 14037, 16377, 18717, 21056, 23396};
constexpr int16_t kInitLsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
// 140 Hz high-pass with the input halved (Q12): denominator, then numerator.
constexpr int16_t kHpCoeffs[6] = {4096, 7807, -3733, 1899, -3798, 1899};
constexpr int16_t kGamma75x2[22] = {32767, 24576, 18432, 13824, 10368, 7776, 5832, 4374, 3281, 2461, 1846,
                                    32767, 24576, 18432, 13824, 10368, 7776, 5832, 4374, 3281, 2461, 1846};
constexpr int16_t kMap1[8] = {5, 1, 4, 7, 3, 0, 6, 2};
constexpr int16_t kMap2[16] = {4, 6, 0, 2, 12, 14, 8, 10, 15, 11, 9, 13, 7, 3, 1, 5};
constexpr int kSub = 40;
constexpr int kPastExc = 154;
constexpr int kPastWsp = 143;

int16_t Sat16(int32_t v) {
  return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

}  // namespace

int32_t G729EncoderInit(G729EncoderState* st, int32_t mode, int32_t vad) {
  PrimChooseColumnOnce();
  if (mode < 0 || mode > 4) return -5;
  if (!st) return -3;
  if (mode != 1 || (vad != 0 && vad != 1)) return -1;
  std::memset(st, 0, sizeof *st);
  st->byteSize = kG729EncoderStateBytes;
  st->identity = kG729EncoderIdentity;
  st->mode = mode;
  st->vad = vad;
  G729VadInit(&st->vadState);
  G729CngEncoderInit(st);
  st->seed = 11111;
  for (int16_t& e : st->pastQuaEn) e = -14336;
  ScIirStateInit(kHpCoeffs, &st->hp);
  st->sharp = 3277;
  // 4096 is 1.0 in Q12, so the fallback filter passes the signal unchanged if the very first
  // analysis fails.
  st->prevLpc[0] = 4096;
  std::memcpy(st->prevLsp, kInitLsp, sizeof kInitLsp);
  std::memcpy(st->prevLspq, kInitLsp, sizeof kInitLsp);
  for (int i = 0; i < 4; ++i) std::memcpy(st->lsfMem[i], kInitLsf, sizeof kInitLsf);
  for (int32_t& e : st->tamingErr) e = 16384;
  return 0;
}

int32_t G729SetVad(G729EncoderState* st, int32_t vad) {
  if (!st || (vad != 0 && vad != 1)) return -3;
  st->vad = vad;
  return 0;
}

namespace {

// Filter memories of a frame coded as noise: weighted speech and the target memory follow the
// speech and the comfort-noise excitation.
void UpdateNoiseMemories(G729EncoderState* st, const int16_t* aq) {
  int16_t ap[22];
  ScMulScaled16(aq, kGamma75x2, ap, 22, 15);
  const int16_t* speech = st->speech + 120;
  int16_t* wsp = st->wsp + kPastWsp;
  const int16_t* excf = st->exc + kPastExc;
  for (int sf = 0; sf < 2; ++sf) {
    int16_t res[kSub], tilt[11], zero = 0, diff[kSub], out[kSub];
    ScResidualFilter10x40(speech + sf * kSub, aq + 11 * sf, res);
    // Multiplying the weighted filter by a first-order term of 0.7 (22938 in Q15) adds a tilt to
    // the weighted speech. The memory starts at zero so that the leading coefficient is kept.
    ScPreemphasis(22938, ap + 11 * sf, tilt, 11, &zero);
    ScSynthesisFilter10(tilt, res, wsp + sf * kSub, kSub, 12, st->wspMem);
    std::memcpy(st->wspMem, wsp + sf * kSub + 30, 10 * sizeof(int16_t));
    // The filtered difference between residual and noise excitation takes the place of the coding
    // error a speech frame leaves in wtMem. The next target computation starts from its last ten
    // samples.
    VecSubSat16(excf + sf * kSub, res, diff, kSub);
    ScSynthesisFilter10(ap + 11 * sf, diff, out, kSub, 12, st->wtMem);
    std::memcpy(st->wtMem, out + 30, 10 * sizeof(int16_t));
  }
}

}  // namespace

int32_t G729EncodeFrame(G729EncoderState* st, const int16_t* pcm, uint8_t* frame, int32_t* frame_type) {
  PrimChooseColumnOnce();
  if (!st) return -1;
  if (!pcm || !frame || !frame_type) return -1;
  if (st->byteSize <= 0 || st->identity != kG729EncoderIdentity) return -1;

  // The buffer holds 160 older samples followed by the new 80. Only the new ones are high-pass
  // filtered, since the older ones already were.
  std::memcpy(st->speech + 160, pcm, 80 * sizeof(int16_t));
  ScIirFilter2(st->speech + 160, 80, 12, &st->hp);

  // LP analysis over the whole buffer.
  int16_t win[240];
  ScMulScaled16(st->speech, g729_tables::kHamwindow, win, 240, 15);
  const bool vad = st->vad == 1;
  int32_t r[13] = {}, scale = 0, exponent = 1;
  // Shifting the samples right by 2 divides the energies by 16, so every retry adds 4 to the
  // exponent. One retry and a scale of 3 end with 1 + 4 - 3 = 2.
  while (ScAutocorrNormalize(win, 240, r, vad ? 13 : 11, &scale) == kPrimSaturated) {
    VecShiftRightInPlace16(2, win, 240);
    exponent += 4;
  }
  exponent -= scale;
  int32_t rv[13];
  int16_t acfHi[11];
  if (vad) {
    // The detector and the comfort-noise history take the autocorrelation as it stands before the
    // lag window and the recursion work on r.
    std::memcpy(rv, r, sizeof r);
    for (int k = 0; k <= 10; ++k) acfHi[k] = static_cast<int16_t>(r[k] >> 16);
  }
  ScLagWindow(r + 1, vad ? 12 : 10);
  int16_t a[11], rc[2], err;
  if (ScLevinson10(r, a, rc, &err) == kPrimSaturated) {
    std::memcpy(a, st->prevLpc, sizeof a);
    std::memcpy(rc, st->prevRc, sizeof rc);
  } else {
    std::memcpy(st->prevLpc, a, sizeof a);
    std::memcpy(st->prevRc, rc, sizeof rc);
  }
  int16_t lsp[10];
  ScLpcToLsp50(a, st->prevLsp, lsp);

  int16_t* prm = st->prm;
  if (vad) {
    int16_t lsf[10], decision = 1;
    ScLspToLsfNorm(lsp, lsf);
    G729Vad(st->speech, rc[1], lsf, rv, exponent, &st->vadState, &decision);
    // This runs for speech frames too, so the noise statistics are already filled when a silence
    // begins.
    G729CngUpdate(acfHi, exponent, decision, st);
    if (decision == 0) {
      std::memcpy(st->prevLsp, lsp, sizeof lsp);
      int16_t aqn[22];
      G729DtxEncode(st->exc, st->prevLspq, aqn, prm, st);
      UpdateNoiseMemories(st, aqn);
      // The decision history may move only after G729DtxEncode, which reads prevDecision to
      // recognise the first noise frame after speech.
      st->vadState.prevPrevDecision = st->vadState.prevDecision;
      st->vadState.prevDecision = 0;
      st->sharp = 3277;
      VecMove16(st->speech + 80, st->speech, 160);
      VecMove16(st->wsp + 80, st->wsp, kPastWsp);
      VecMove16(st->exc + 80, st->exc, kPastExc);
      // For an untransmitted frame the caller's buffer is not written; only the frame type tells
      // the outcome.
      if (prm[0] == 0) {
        *frame_type = kG729FrameNoData;
      } else {
        G729PackSid(prm, frame);
        *frame_type = kG729FrameSid;
      }
      return 0;
    }
  }
  // Each speech frame resets the generator, so every following silence starts its random sequence
  // from the same point.
  st->seed = 11111;
  st->gaussCount = 0;
  st->vadState.prevPrevDecision = st->vadState.prevDecision;
  st->vadState.prevDecision = 1;
  std::memset(prm, 0, sizeof st->prm);
  prm[0] = 1;
  int16_t lspq[10], packed[2];
  ScLspQuantize(lsp, &st->lsfMem[0][0], lspq, packed);
  prm[1] = packed[0];
  prm[2] = packed[1];
  int16_t mid[10], aq[22], ap[22];
  ScAverage16(st->prevLspq, lspq, mid, 10);
  ScLspToLpc(mid, aq);
  ScLspToLpc(lspq, aq + 11);
  ScMulScaled16(aq, kGamma75x2, ap, 22, 15);
  std::memcpy(st->prevLsp, lsp, sizeof lsp);
  std::memcpy(st->prevLspq, lspq, sizeof lspq);

  // Residual and weighted speech of the frame (the coded frame lags the input by 40 samples).
  const int16_t* speech = st->speech + 120;
  int16_t* excf = st->exc + kPastExc;
  int16_t* wsp = st->wsp + kPastWsp;
  for (int sf = 0; sf < 2; ++sf) {
    // The residual is placed where the excitation will stand. Each subframe filters it into the
    // target xn before the coded excitation overwrites it.
    ScResidualFilter10x40(speech + sf * kSub, aq + 11 * sf, excf + sf * kSub);
    int16_t tilt[11], zero = 0;
    ScPreemphasis(22938, ap + 11 * sf, tilt, 11, &zero);
    ScSynthesisFilter10(tilt, excf + sf * kSub, wsp + sf * kSub, kSub, 12, st->wspMem);
    std::memcpy(st->wspMem, wsp + sf * kSub + 30, 10 * sizeof(int16_t));
  }
  int16_t tOl = 0;
  ScOpenLoopPitchA(wsp, &tOl);

  int16_t t0Sub1 = tOl;
  for (int sf = 0; sf < 2; ++sf) {
    const int16_t* apS = ap + 11 * sf;
    int16_t h[kSub], xn[kSub], xn2[kSub], y1[kSub], y2[kSub], code[kSub], dn[kSub], vec[kSub];
    ScImpulseResponse(apS, h, kSub, 12);
    ScSynthesisFilter10(apS, excf + sf * kSub, xn, kSub, 12, st->wtMem);
    int16_t delay[2] = {0, 0};
    ScClosedLoopPitchA(sf == 0 ? tOl : t0Sub1, xn, h, st->exc + sf * kSub, delay, vec, sf);
    const int16_t t0 = delay[0], frac = delay[1];
    if (sf == 0) {
      // Delays up to 85 are coded in thirds and longer ones as whole samples: 50 with fraction -1
      // gives 91, 86 gives 198 and 143 gives 255.
      prm[3] = static_cast<int16_t>(t0 <= 85 ? 3 * t0 + frac - 58 : t0 + 112);
      prm[4] = G729PitchParity(prm[3]);
      t0Sub1 = t0;
    } else {
      // The second delay is coded relative to a ten-sample window around the first, kept within
      // 20..143. A first delay of 60 puts the window start at 55, so 58 with fraction 1 becomes
      // 12.
      int32_t t0min = t0Sub1 - 5;
      if (t0min < 20) t0min = 20;
      if (t0min + 9 > 143) t0min = 134;
      prm[8] = static_cast<int16_t>(3 * (t0 - t0min) + frac + 2);
    }
    int16_t gp = 0;
    ScSynthesisPitchGain(xn, apS, vec, y1, &gp);
    // A positive fraction reaches slightly further back, so the test uses the next whole delay.
    // When it trips, the pitch gain is held to 15564, about 0.95 in Q14, and the gain quantiser is
    // told as well.
    const int32_t tame = G729TamingTest(frac > 0 ? t0 + 1 : t0, st->tamingErr);
    if (tame && gp > 15564) gp = 15564;
    ScUpdateTarget40(gp, y1, xn, xn2);
    // Sharpening h here lets the search work with bare pulses yet account for their pitch
    // repetition, so it must precede the correlations. Doubling turns the Q14 factor into Q15.
    if (t0 < kSub) ScPitchSharpen(2 * st->sharp, t0, h + t0, kSub - t0);
    int32_t rr[616];
    ScTargetImpulseCorr(h, xn2, kSub, dn);
    ScImpulseCorrMatrix(h, rr);
    int16_t cb[2];
    ScAlgebraicCodebookSearchC(dn, rr, code, cb);
    G729FilteredCodeVector(cb[1], code, h, y2);
    prm[sf == 0 ? 5 : 9] = cb[1];
    prm[sf == 0 ? 6 : 10] = cb[0];
    // The code vector is sharpened only now, because G729FilteredCodeVector reads the pulse signs
    // from it and already applies the sharpened h.
    if (t0 < kSub) ScPitchSharpen(2 * st->sharp, t0, code + t0, kSub - t0);
    int16_t gains[2], idx[2];
    ScGainQuantize(xn, y1, code, y2, st->pastQuaEn, gains, idx, tame);
    // The mapped indices pack into 7 bits, three above four: indices 2 and 4 map to 4 and 12 and
    // give 76.
    prm[sf == 0 ? 7 : 11] = static_cast<int16_t>(kMap1[idx[0] & 7] * 16 + kMap2[idx[1] & 15]);
    G729TamingUpdate(gains[0], t0, st->tamingErr);
    // The quantised pitch gain sets the sharpening of the next subframe, limited to about
    // 0.2..0.79, so it changes only after this subframe's last use of sharp.
    st->sharp = std::clamp<int16_t>(gains[0], 3277, 13017);
    int16_t* e = excf + sf * kSub;
    ScWeightedSumRound16(e, gains[0], code, gains[1], e, kSub, 14);
    // The last ten samples of the target minus both scaled contributions become the filter memory
    // for the next subframe's target.
    for (int i = 30; i < kSub; ++i) {
      const int32_t sum = ((gains[0] * y1[i]) >> 14) + ((gains[1] * y2[i]) >> 13);
      st->wtMem[i - 30] = Sat16(xn[i] - Sat16(sum));
    }
  }
  VecMove16(st->speech + 80, st->speech, 160);
  VecMove16(st->wsp + 80, st->wsp, kPastWsp);
  VecMove16(st->exc + 80, st->exc, kPastExc);
  G729PackSpeech(prm, frame);
  *frame_type = kG729FrameSpeech;
  return 0;
}
