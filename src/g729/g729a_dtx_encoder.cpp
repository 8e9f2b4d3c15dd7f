// Encoder side of discontinuous transmission: noise frames are described by SID frames, sent
// after speech and then only when the background changes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "g729/g729a_dtx.h"
#include "g729/g729a_encoder.h"
#include "g729/sc.h"
#include "g729/vec.h"

namespace {

constexpr int16_t kThreshCur = 4855;   // current filter against the reference
constexpr int16_t kThreshPast = 3161;  // current filter against the past average

// True when filter a predicts the signal of autocorrelation acf (11 lags) worse than the
// residual energy err by more than thresh/32768: the filter no longer fits.
bool FilterDiffers(const int16_t* a, const int16_t* acf, int16_t err, int32_t thresh) {
  int64_t dot = 0;
  for (int k = 0; k <= 10; ++k) {
    int64_t ra = 0;  // Q24 autocorrelation of the filter
    for (int i = 0; i + k <= 10; ++i) ra += static_cast<int64_t>(a[i]) * a[i + k];
    dot += (k == 0 ? ra : 2 * ra) * acf[k];
  }
  // The filter products are Q24, while 32768 + thresh is Q15, so the shift by 9 puts both sides on
  // one scale. A threshold of 4855 tolerates an excess of about 15 percent.
  return dot > (static_cast<int64_t>(err) * (32768 + thresh)) << 9;
}

// LPC of an autocorrelation in high words; false when the filter is unusable.
bool Lpc(const int16_t* acf, int16_t* a, int16_t* rc, int16_t* err) {
  int32_t r[11];
  for (int k = 0; k <= 10; ++k) r[k] = static_cast<int32_t>(static_cast<uint32_t>(acf[k]) << 16);
  return ScLevinson10(r, a, rc, err) != kPrimSaturated;
}

void ShiftSums(const G729EncoderState* st, int16_t* sum, int16_t* exp) {
  G729SumAutocorr(st->curAcf, st->curAcfExp, sum, exp, 2);
}

void UpdateSums(G729EncoderState* st) {
  // sumAcf holds three sets of 11 lags, newest first, each the sum of two frames. The regions
  // overlap, hence memmove.
  std::memmove(st->sumAcf + 11, st->sumAcf, 22 * sizeof(int16_t));
  st->sumAcfExp[2] = st->sumAcfExp[1];
  st->sumAcfExp[1] = st->sumAcfExp[0];
  ShiftSums(st, st->sumAcf, &st->sumAcfExp[0]);
}

}  // namespace

void G729SumAutocorr(const int16_t* acf, const int16_t* exps, int16_t* out, int16_t* out_exp, int32_t count) {
  int32_t minExp = exps[0];
  // A value is its mantissa times 2^-exponent, so the smallest exponent marks the largest scale
  // and the other vectors are shifted right to it. Leading mantissas of 16384 with exponents 5 and
  // 6 sum to 24576 with exponent 5.
  for (int i = 1; i < count; ++i) minExp = std::min<int32_t>(minExp, exps[i]);
  int64_t s[11] = {};
  for (int i = 0; i < count; ++i) {
    // The cap keeps the shift count below the 64-bit width, beyond which the shift would be
    // undefined.
    const int32_t sh = std::min(exps[i] - minExp, 62);
    for (int k = 0; k <= 10; ++k) s[k] += (static_cast<int64_t>(acf[11 * i + k]) * 65536) >> sh;
  }
  int64_t mag = 0;
  for (int64_t v : s) mag = std::max(mag, v < 0 ? -v : v);
  int32_t n = 0;
  // An all-zero sum must leave here, because the normalising loop below would never bring zero up
  // to 2^30.
  if (mag == 0) {
    std::fill(out, out + 11, int16_t{0});
    *out_exp = static_cast<int16_t>(minExp);
    return;
  }
  while (mag >= (int64_t{1} << 31)) mag >>= 1, --n;
  while (mag < (int64_t{1} << 30)) mag <<= 1, ++n;
  for (int k = 0; k <= 10; ++k) {
    const int64_t v = n >= 0 ? s[k] * (int64_t{1} << n) : s[k] >> -n;
    out[k] = static_cast<int16_t>(v >> 16);
  }
  *out_exp = static_cast<int16_t>(minExp + n);
}

void G729CngEncoderInit(G729EncoderState* st) {
  std::memset(st->curAcf, 0, sizeof st->curAcf);
  std::memset(st->sumAcf, 0, sizeof st->sumAcf);
  std::memset(st->ener, 0, sizeof st->ener);
  // Empty slots get a large exponent, so that any real vector with a smaller one sets the common
  // scale in G729SumAutocorr.
  for (int16_t& e : st->curAcfExp) e = 40;
  for (int16_t& e : st->sumAcfExp) e = 40;
  for (int16_t& e : st->enerExp) e = 40;
  st->curGain = 0;
  st->frCur = 0;
  st->flagChange = 0;
}

void G729CngUpdate(const int16_t* acf, int32_t exponent, int16_t decision, G729EncoderState* st) {
  std::memmove(st->curAcf + 11, st->curAcf, 11 * sizeof(int16_t));
  std::memcpy(st->curAcf, acf, 11 * sizeof(int16_t));
  st->curAcfExp[1] = st->curAcfExp[0];
  // The mantissas are the high words of 32-bit values, which accounts for the 16. The sign flips
  // because stored exponents count negative powers of two.
  st->curAcfExp[0] = static_cast<int16_t>(-(16 + exponent));
  if (++st->frCur == 2) {
    st->frCur = 0;
    // For a noise frame the sums are left alone here; G729DtxEncode first derives its past-average
    // filter from them and adds the new pair at its end.
    if (decision == 1) UpdateSums(st);
  }
}

void G729DtxEncode(int16_t* exc, int16_t* prev_lspq, int16_t* aq, int16_t* prm, G729EncoderState* st) {
  st->ener[1] = st->ener[0];
  st->enerExp[1] = st->enerExp[0];
  int16_t acf[11], acfExp, cur[11], rc[2], err = 0;
  G729SumAutocorr(st->curAcf, st->curAcfExp, acf, &acfExp, 2);
  if (acf[0] == 0) {
    std::memcpy(cur, st->prevLpc, sizeof cur);
  } else if (!Lpc(acf, cur, rc, &err)) {
    std::memcpy(cur, st->prevLpc, sizeof cur);
  }
  st->ener[0] = err;
  st->enerExp[0] = acfExp;

  // The first noise frame after speech always sends a SID, with the gain taken from its own energy
  // alone; later frames average two energies.
  const bool afterSpeech = st->vadState.prevDecision == 1;
  int16_t energyq = 0, index = 0, kind;
  if (afterSpeech) {
    kind = 2;
    st->countFrames = 0;
    st->nbEner = 1;
    G729SidGain(st->ener, st->enerExp, 1, &energyq, &index);
  } else {
    st->nbEner = static_cast<int16_t>(std::min(st->nbEner + 1, 2));
    G729SidGain(st->ener, st->enerExp, st->nbEner, &energyq, &index);
    // The flag stays set until a SID goes out, so a change seen while sending is still held back
    // is not lost. An energy move from 30 to 32 is ignored, one from 30 to 34 counts.
    if (FilterDiffers(st->refLpc, acf, err, kThreshCur) || std::abs(energyq - st->prevEnergy) > 2) st->flagChange = 1;
    ++st->countFrames;
    // countFrames restarts at 0 with each SID, so at least two untransmitted frames follow before
    // another may be sent.
    if (st->countFrames < 3) {
      kind = 0;
    } else {
      kind = st->flagChange ? 2 : 0;
      st->countFrames = 3;
    }
  }

  if (kind == 2) {
    st->countFrames = 0;
    st->flagChange = 0;
    int16_t sum[11], sumExp;
    G729SumAutocorr(st->sumAcf, st->sumAcfExp, sum, &sumExp, 3);
    int16_t prc[2], perr;
    if (sum[0] == 0 || !Lpc(sum, st->pastLpc, prc, &perr)) {
      std::fill(st->pastLpc, st->pastLpc + 11, int16_t{0});
      st->pastLpc[0] = 4096;
    }
    std::memcpy(st->refLpc, st->pastLpc, sizeof st->refLpc);
    const int16_t* sent = st->pastLpc;
    // The past average is sent if it fits the current frame, otherwise the current filter is.
    // refLpc keeps whichever was chosen, as the reference for later change tests.
    if (FilterDiffers(st->pastLpc, acf, err, kThreshPast)) {
      sent = cur;
      std::memcpy(st->refLpc, cur, sizeof st->refLpc);
    }
    int16_t lsp[10], lsf[10], lsfq[10], rec[3];
    ScLpcToLsp50(sent, st->prevLsp, lsp);
    ScLspToLsf(lsp, lsf);
    // Keep the frequencies ordered and apart before quantising.
    lsf[0] = std::max<int16_t>(lsf[0], 40);
    for (int i = 1; i < 10; ++i) lsf[i] = static_cast<int16_t>(std::max<int32_t>(lsf[i], lsf[i - 1] + 642));
    lsf[9] = std::min<int16_t>(lsf[9], 25681);
    // The cap on the last frequency can drop it below its neighbour. If lsf[8] is 25700, lsf[9] is
    // raised to 26342 and capped to 25681, so lsf[8] moves to 25360.
    if (lsf[9] < lsf[8]) lsf[8] = static_cast<int16_t>(lsf[9] - 321);
    ScLsfQuantizeSid(lsf, &st->lsfMem[0][0], lsfq, rec);
    ScLsfToLsp(lsfq, st->sidLsp);
    st->prevEnergy = energyq;
    std::memset(prm, 0, 12 * sizeof(int16_t));
    prm[1] = rec[0];
    prm[2] = rec[1];
    prm[3] = rec[2];
    prm[4] = index;
    st->sidGain = G729SidGainValue(index);
  }
  prm[0] = kind;

  if (afterSpeech) {
    st->curGain = st->sidGain;
  } else {
    // Seven eighths of the old gain plus one eighth of the SID gain avoids audible steps: 800
    // moving towards 1600 becomes 900.
    st->curGain = static_cast<int16_t>(((st->curGain * 28672 + 16384) >> 15) + ((st->sidGain * 4096 + 16384) >> 15));
  }

  // With no gain the excitation is silent and the seed does not advance. The taming history still
  // moves on by two subframes, each entry at the floor of 16384.
  if (st->curGain == 0) {
    std::fill(exc + 154, exc + 234, int16_t{0});
    G729TamingUpdate(0, 41, st->tamingErr);
    G729TamingUpdate(0, 41, st->tamingErr);
  } else {
    for (int sf = 0; sf < 2; ++sf) {
      int16_t gp = 0, delay = 0;
      G729NoiseExcitation(st->curGain, exc + 40 * sf, &st->seed, &st->gaussCount, &gp, &delay);
      G729TamingUpdate(gp, delay, st->tamingErr);
    }
  }

  int16_t mid[10];
  // The first subframe uses the midpoint between the previous and the SID spectrum, so the average
  // must be taken before prev_lspq is overwritten.
  ScAverage16(prev_lspq, st->sidLsp, mid, 10);
  ScLspToLpc(mid, aq);
  ScLspToLpc(st->sidLsp, aq + 11);
  std::memcpy(prev_lspq, st->sidLsp, 10 * sizeof(int16_t));

  if (st->frCur == 0) UpdateSums(st);
}
