// Concealment of missing frames (a voiced part repeating the last pitch period and
// an unvoiced part of shaped noise, muted step by step) and the background-noise
// model learnt from quiet stretches of the played signal.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/coding/neteq/dsp.h"
#include "media/coding/neteq/neteq_error_codes.h"
#include "media/coding/signal_util.h"

namespace dederi {

namespace {

constexpr int kMaxOut = 120 * 4 + 8;

// Rate as a multiple of 8 kHz, with 48 kHz handled like 32 kHz. Lengths written as n * F span n /
// 8 ms at 8, 16 and 32 kHz.
int ExpandFsMultOf(const NetEqDsp* d) {
  return d->fs >= 32000 ? 4 : d->fs >= 16000 ? 2 : 1;
}

// 256 zero-mean values; the first eight are fixed, the rest come from a fixed
// Gaussian sequence of similar spread.
struct RandomTable {
  int16_t v[256];
  double rms;
  RandomTable() {
    static const int16_t kFirst[8] = {2680, 5532, 441, 5520, 16170, -5146, -1024, -8733};
    for (int i = 0; i < 8; ++i) v[i] = kFirst[i];
    uint32_t s = 12345;
    auto uniform = [&s]() {
      s = s * 1664525u + 1013904223u;
      return ((s >> 8) + 0.5) / 16777216.0;
    };
    double tail[248];
    double mean = 0;
    for (int i = 0; i < 248; ++i) {
      double g = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()) * 6000.0;
      tail[i] = std::clamp(g, -20000.0, 20000.0);
      mean += tail[i];
    }
    // The eight fixed values sum to 15440, so each of the 248 others is lowered by about 62 on top
    // of their own mean to balance them.
    mean = (mean + 2680 + 5532 + 441 + 5520 + 16170 - 5146 - 1024 - 8733) / 248.0;
    double sq = 0;
    for (int i = 0; i < 248; ++i) v[8 + i] = static_cast<int16_t>(std::lround(tail[i] - mean));
    int32_t sum = 0;
    for (int i = 0; i < 256; ++i) sum += v[i];
    v[255] = static_cast<int16_t>(v[255] - sum);  // exactly zero mean
    for (int i = 0; i < 256; ++i) sq += static_cast<double>(v[i]) * v[i];
    rms = std::sqrt(sq / 256.0);
  }
};

const RandomTable& Table() {
  static const RandomTable table;
  return table;
}

// Gain and shift so that table values times gain >> shift have the given rms.
void GainForRms(double rms, int16_t* gain, int16_t* shift) {
  // The gain is scaled up towards 16384..32767 to keep precision: a ratio of 0.5 becomes gain
  // 16384 with shift 15. Zero rms gives gain 0, which is silence.
  double g = rms / Table().rms;
  int s = 0;
  if (g <= 0) {
    *gain = 0;
    *shift = 0;
    return;
  }
  while (g * (1 << s) < 16384.0 && s < 30) ++s;
  while (g * (1 << s) > 32767.0 && s > 0) --s;
  *gain = static_cast<int16_t>(std::min(32767.0, std::round(g * (1 << s))));
  *shift = static_cast<int16_t>(s);
}

// Least fall per sample in Q20. Doubling the rate halves the slope so that the fade takes the same
// time: 5243 at 8 kHz reaches zero in 200 samples, or 25 ms, and 2621 at 16 kHz in 400.
int16_t MinSlope(int fsMult, int which) {
  static const int16_t k[3][8] = {{0, 5243, 2621, 1747, 1310, 1048, 873, 0},
                                  {0, 1049, 524, 349, 262, 209, 174, 0},
                                  {0, 2097, 1048, 699, 524, 419, 349, 0}};
  return k[which][std::clamp(fsMult, 0, 7)];
}

// Steps 2 to 8 of a new concealment: pitch, periodicity, the two vectors, the
// noise model, the voice mix and the mute slope.
void Analyse(NetEqDsp* d) {
  NetEqExpandState* e = &d->expand;
  const int F = ExpandFsMultOf(d);
  const int16_t* x = d->speechBuffer;
  // The buffer must hold at least 248 * F samples before endPosition, because the searches and
  // vectors below reach back that far.
  const int end = d->endPosition;
  const int overlap = e->overlap;
  NetEqMasterSlaveInfo* ms = d->msInfo;

  int distortionLag = 0;
  int correlationLag = 0;
  // A slave reuses the lags its master stored, which keeps both channels' blocks the same length,
  // so the master has to be expanded first. Without positive stored lags it searches for itself.
  if (ms && ms->mode == kNetEqSlave && ms->distortionLag > 0 && ms->correlationLag > 0) {
    distortionLag = ms->distortionLag;
    correlationLag = ms->correlationLag;
  } else {
    int16_t x4[124];
    DownsampleTo4kHz(x + end - 248 * F, 248 * F, d->fs, x4, 124, 0);
    int64_t corr[54];
    int64_t peak = 1;
    for (int k = 0; k < 54; ++k) {
      corr[k] = Dot(x4 + 64, x4 + 64 - (k + 10), 60);
      peak = std::max<int64_t>(peak, corr[k] < 0 ? -corr[k] : corr[k]);
    }
    int shift = 0;
    while ((peak >> shift) > 32767) ++shift;
    int16_t c16[54];
    for (int k = 0; k < 54; ++k) c16[k] = static_cast<int16_t>(corr[k] >> shift);
    int index[3] = {0, 0, 0};
    int16_t value[3] = {0, 0, 0};
    PeakDetection(c16, 54, 3, F, index, value);

    int64_t bestValue = -1;
    int64_t bestDistortion = 1;
    const int16_t* tail = x + end - 20 * F;
    for (int p = 0; p < 3; ++p) {
      // Index 0 stands for the 4 kHz lag of 10, which is 20 * F samples here. The coarse peak is
      // then refined within 4 * F samples by the smallest absolute difference.
      int candidate = std::clamp(index[p] + 20 * F, 20 * F, 120 * F - 1);
      int from = std::max(candidate - 4 * F, 20 * F);
      int to = std::min(candidate + 4 * F, 120 * F - 1);
      int64_t minDist = INT64_MAX;
      int minLag = candidate;
      for (int lag = from; lag <= to; ++lag) {
        int64_t dist = 0;
        for (int i = 0; i < 20 * F; ++i) dist += std::abs(tail[i] - tail[i - lag]);
        if (dist < minDist) {
          minDist = dist;
          minLag = lag;
        }
      }
      minDist = std::max<int64_t>(minDist, 1);
      int64_t v = std::max<int16_t>(value[p], 0);
      // Picks the peak with the highest correlation per distortion, cross-multiplied to avoid
      // dividing: 300 over 10 replaces 400 over 20 because 300 * 20 > 400 * 10.
      if (bestValue < 0 || v * bestDistortion > bestValue * minDist) {
        bestValue = v;
        bestDistortion = minDist;
        distortionLag = minLag;
        correlationLag = candidate;
      }
    }
    if (ms && ms->mode == kNetEqMaster) {
      ms->distortionLag = static_cast<int16_t>(distortionLag);
      ms->correlationLag = static_cast<int16_t>(correlationLag);
    }
  }
  distortionLag = std::clamp(distortionLag, 20 * F, 120 * F);
  correlationLag = std::clamp(correlationLag, 20 * F, 120 * F);

  const int maxLag = std::max(distortionLag, correlationLag);
  const int window = std::clamp(distortionLag + 10, 60 * F, 120 * F);
  const int16_t* a = x + end - window;
  const int16_t* b = a - distortionLag;
  const int16_t c = NormalisedCorrelationQ14(Dot(a, b, window), Energy(a, window), Energy(b, window));

  // The two expansion vectors and their amplitude ratio (Q13).
  const int vlen = overlap + maxLag;
  // vector0 takes the newest samples and vector1 the same span one distortion lag earlier; mixing
  // them later varies the repeated period.
  std::memset(e->vector0, 0, sizeof(e->vector0));
  std::memset(e->vector1, 0, sizeof(e->vector1));
  std::memcpy(e->vector0, x + end - vlen, sizeof(int16_t) * vlen);
  const int16_t* earlier = x + end - vlen - distortionLag;
  const int64_t e0 = Energy(e->vector0, vlen);
  const int64_t e1 = Energy(earlier, vlen);
  int32_t ratio;
  // Levels are matched only when the energies lie within a factor of four. ratio is recent over
  // earlier amplitude, 8192 meaning equal. Beyond that range a rise counts as 8192, and a drop as
  // 2048, which leads to a strong fade.
  if (e1 > 0 && e0 > 0 && e0 <= 4 * e1 && e1 <= 4 * e0) {
    ratio = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(e0) / static_cast<double>(e1)) * 8192.0));
    for (int i = 0; i < vlen; ++i) e->vector1[i] = Sat16((static_cast<int32_t>(earlier[i]) * ratio + 4096) >> 13);
  } else {
    std::memcpy(e->vector1, earlier, sizeof(int16_t) * vlen);
    ratio = e0 > e1 ? 8192 : 2048;
  }

  // Three close lags to cycle through: correlation lag 80 and distortion lag 85 give 80, 82 and
  // 83.
  if (distortionLag != correlationLag) {
    e->lags[0] = static_cast<int16_t>(correlationLag);
    e->lags[1] = static_cast<int16_t>((distortionLag + correlationLag) / 2);
    e->lags[2] = static_cast<int16_t>((distortionLag + correlationLag + 1) / 2);
  } else {
    e->lags[0] = e->lags[1] = e->lags[2] = static_cast<int16_t>(distortionLag);
  }
  e->maxLag = static_cast<int16_t>(maxLag);

  // Unvoiced model: 6th-order predictor of the last 160 x F samples.
  int32_t r[7];
  Autocorrelation(x + end - 160 * F, 160 * F, 7, r);
  int16_t k[6];
  if (!LevinsonDurbin(r, 6, k, e->arFilter)) {
    std::memset(e->arFilter, 0, sizeof(e->arFilter));
    e->arFilter[0] = 4096;
  }
  int16_t residual[128];
  AnalysisFilter(x + end - 128, 128, e->arFilter, 6, residual);
  GainForRms(std::sqrt(static_cast<double>(Energy(residual, 128)) / 128.0), &e->unvoicedGain, &e->unvoicedGainShift);
  std::memset(e->arFilterState, 0, sizeof(e->arFilterState));

  // Voice mix from the periodicity.
  if (c >= 7876) {
    const double cq = c / 16384.0;
    double p = 5776.0 * cq * cq * cq - 16422.0 * cq * cq + 19931.0 * cq - 5179.0;  // Q12
    e->voiceMixTarget = static_cast<int16_t>(std::clamp(std::lround(p * 4.0), 0L, 16384L));
  } else {
    e->voiceMixTarget = 0;
  }
  e->voiceMixCurrent = 16384;

  const int lag = std::max(distortionLag, 1);
  // Up to 1.5 times the earlier level counts as steady or falling, and the slope carries a
  // measured fall on over one lag: ratio 4096 and lag 80 give 4096 * 128 / 80 = 6553 per sample,
  // about half the level after 80 samples. Strongly periodic sound fades at first only if it was
  // already falling.
  if (ratio < 12289) {
    e->onset = 0;
    if (e->voiceMixTarget < 13108) {
      e->muteSlope = static_cast<int16_t>(std::max<int32_t>(((8192 - ratio) * 128) / lag, MinSlope(F, 0)));
    } else {
      e->muteSlope = static_cast<int16_t>(ratio < 8029 ? ((8192 - ratio) * 128) / lag : 0);
    }
  } else {
    // The level was rising, so the first block plays unmuted. Ratio 16384 with lag 80 gives
    // 33554432 / 5120 = 6553, halved to 3277.
    e->onset = 1;
    int32_t den = std::max<int32_t>(1, (lag * ratio) / 256);
    int32_t slope = ((ratio - 8192) * 4096) / den;
    slope = ratio < 14747 ? (slope + 4) / 8 : (slope + 1) / 2;
    e->muteSlope = static_cast<int16_t>(std::min<int32_t>(slope, 32767));
  }
}

int ExpandInternal(NetEqDsp* d, int16_t* out, int* outLength, int backgroundOnly, bool count) {
  if (d->msInfo == nullptr) return -kNetEqMasterSlaveError;
  NetEqExpandState* e = &d->expand;
  NetEqBackgroundNoise* bgn = &d->bgn;
  const int F = ExpandFsMultOf(d);
  const int overlap = e->overlap;

  // A counter of zero marks a new concealment. Only then is the speech analysed; later calls reuse
  // its lags, vectors and filter until the counter is cleared.
  if (e->consecutiveExpands == 0) {
    e->lagDirection = 1;
    e->lagPosition = -1;
    e->expandMuteFactor = 16384;
    bgn->muteFactor = (backgroundOnly && d->bgnMode != kNetEqBgnOff) ? 16384 : 0;
    if (!backgroundOnly) Analyse(d);
  }
  // Reached when the concealment began as background only, so no analysis has set a lag. Silent
  // vectors and the longest lag stand in.
  if (e->maxLag <= 0) {
    e->lags[0] = e->lags[1] = e->lags[2] = e->maxLag = static_cast<int16_t>(120 * F);
    std::memset(e->vector0, 0, sizeof(e->vector0));
    std::memset(e->vector1, 0, sizeof(e->vector1));
  }

  // Successive calls walk positions 0, 1, 2, 1, 0, so neighbouring blocks can differ in length and
  // mix and the repetition buzzes less.
  e->lagPosition = static_cast<int16_t>(e->lagPosition + e->lagDirection);
  if (e->lagPosition >= 2) {
    e->lagPosition = 2;
    e->lagDirection = -1;
  } else if (e->lagPosition <= 0) {
    e->lagPosition = 0;
    e->lagDirection = 1;
  }
  const int lag = std::clamp<int>(e->lags[e->lagPosition], 1, 120 * F);
  const int length = backgroundOnly ? 120 * F : lag;

  int16_t mix[kMaxOut] = {};
  if (!backgroundOnly) {
    int16_t voiced[kMaxOut + 40];
    // Aligns the span on the newest samples whatever the lag. Its first overlap samples blend with
    // the buffer, and the lag samples after them are the output.
    const int start = std::max(0, e->maxLag - lag);
    for (int i = 0; i < lag + overlap; ++i) {
      int32_t v0 = e->vector0[start + i];
      int32_t v1 = e->vector1[start + i];
      voiced[i] = static_cast<int16_t>(e->lagPosition == 0   ? v0
                                       : e->lagPosition == 1 ? (3 * v0 + v1) >> 2
                                                             : (v0 + v1) >> 1);
    }
    // Smooth the join: the unplayed tail of the speech buffer fades into the voiced part.
    if (e->expandMuteFactor >= 820 && e->voiceMixCurrent > 8192) {
      const int32_t step = F == 1 ? 5461 : F == 2 ? 2979 : 1560;
      int32_t wOld = 32768 - step;
      int32_t wNew = step;
      int16_t* tail = d->speechBuffer + d->endPosition - overlap;
      // Samples already played must stay as they were, so the in-place blend starts no earlier
      // than currentPosition.
      const int first = std::max(0, d->currentPosition - (d->endPosition - overlap));
      for (int i = 0; i < overlap; ++i) {
        if (i >= first) {
          int32_t v = (voiced[i] * e->expandMuteFactor + 8192) >> 14;
          tail[i] = static_cast<int16_t>((tail[i] * wOld + v * wNew + 16384) >> 15);
        }
        wOld -= step;
        wNew += step;
      }
    }
    // Once silent, mono moves to the longest lag from the next call on. Other modes keep theirs,
    // since channels may fall silent at different times and their block lengths would then part.
    if (e->expandMuteFactor == 0 && (d->msInfo->mode == kNetEqMono)) {
      e->lags[0] = e->lags[1] = e->lags[2] = e->maxLag = static_cast<int16_t>(120 * F);
    }

    int16_t unvoiced[kMaxOut];
    int16_t random[kMaxOut];
    RandomVector(&d->seed, random, length, d->seedIncrement);
    for (int i = 0; i < length; ++i) {
      random[i] = Sat16((static_cast<int64_t>(random[i]) * e->unvoicedGain) >> e->unvoicedGainShift);
    }
    SynthesisFilter(random, length, e->arFilter, 6, e->arFilterState, unvoiced);

    // step equals 1 << (n - 18), so the ramp lasts the remaining difference divided by step. With
    // maxLag and length 80, n is 24 and step 64: going from 16384 to 8192 needs 128 samples, is
    // capped at 80, stops at 11264 and goes on in the next call.
    const int n = std::clamp(__builtin_clz(static_cast<uint32_t>(std::max<int>(e->maxLag, 1))) - 1, 18, 26);
    const int step = e->stopMuting ? 0 : (256 >> (26 - n));
    int ramp = e->voiceMixCurrent > e->voiceMixTarget ? (e->voiceMixCurrent - e->voiceMixTarget) >> (n - 18) : 0;
    ramp = std::min(ramp, length);
    int32_t w = e->voiceMixCurrent;
    const int16_t* v = voiced + overlap;
    for (int i = 0; i < length; ++i) {
      if (i == ramp) {
        if (step != 0) w = e->voiceMixTarget;
      }
      mix[i] = Sat16((v[i] * w + unvoiced[i] * (16384 - w) + 8192) >> 14);
      if (i < ramp) w = std::max<int32_t>(w - step, 0);
    }
    e->voiceMixCurrent = static_cast<int16_t>(w);

    // The third and seventh calls in a row impose a minimum slope, so even a steady tone whose
    // slope was 0 fades out.
    if (e->consecutiveExpands == 2) e->muteSlope = std::max(e->muteSlope, MinSlope(F, 1));
    if (e->consecutiveExpands == 6) e->muteSlope = std::max(e->muteSlope, MinSlope(F, 2));

    if (!(e->onset && e->consecutiveExpands == 0)) {
      for (int i = 0; i < length; ++i) mix[i] = static_cast<int16_t>((mix[i] * e->expandMuteFactor + 8192) >> 14);
      if (!e->stopMuting) {
        MuteSignal(mix, e->muteSlope, length);
        // MuteSignal starts each block at full level, so the level reached so far is kept here.
        // Length 80 and slope 5243 take 16384 to 16256 - 6553 = 9703. Using 16256 loses 1/128 per
        // block even at slope 0.
        int32_t f = ((16256 - ((length * e->muteSlope) >> 6)) * e->expandMuteFactor + 8192) >> 14;
        f = std::clamp<int32_t>(f, 0, 16384);
        // Rounding can hold a tiny factor in place, such as 5 with length 80 and slope 1049;
        // dropping it to 0 lets the fade finish.
        if (e->consecutiveExpands >= 3 && f >= e->expandMuteFactor) f = 0;
        e->expandMuteFactor = static_cast<int16_t>(f);
      }
    }
  }

  int16_t noise[kMaxOut] = {};
  if (bgn->initialised) {
    int16_t random[kMaxOut];
    RandomVector(&d->seed, random, length, d->seedIncrement);
    for (int i = 0; i < length; ++i) {
      random[i] = Sat16((static_cast<int64_t>(random[i]) * bgn->scale) >> bgn->scaleShift);
    }
    SynthesisFilter(random, length, bgn->filter, 8, bgn->filterState, noise);
    const bool faded = d->bgnMode == kNetEqBgnFade && e->consecutiveExpands >= 200;
    // After 200 blocks in fade mode the noise itself dies away, over 32768 samples or about 4 s at
    // 8 kHz, and as long at 16 and 32 kHz.
    if (faded && bgn->muteFactor > 0) {
      const int32_t slope = F == 1 ? -32 : F == 2 ? -16 : F == 4 ? -8 : -5;
      UnmuteSignal(noise, length, &bgn->muteFactor, slope, noise);
    } else if (bgn->muteFactor < 16384) {
      // In these cases the noise level is held. Otherwise it rises at the slope by which the voice
      // falls, so one replaces the other.
      if (d->bgnMode == kNetEqBgnOff || e->stopMuting || faded) {
        for (int i = 0; i < length; ++i) noise[i] = static_cast<int16_t>((noise[i] * bgn->muteFactor + 8192) >> 14);
      } else {
        UnmuteSignal(noise, length, &bgn->muteFactor, e->muteSlope, noise);
      }
    }
  }

  for (int i = 0; i < length; ++i) out[i] = backgroundOnly ? noise[i] : Sat16(mix[i] + noise[i]);
  *outLength = length;
  // Falls back to 200, not 0, because 0 would start a new analysis while 200 keeps the faded test
  // true.
  e->consecutiveExpands = static_cast<int16_t>(e->consecutiveExpands >= 32767 - 1 ? 200 : e->consecutiveExpands + 1);
  if (count) {
    d->expandedSamples += static_cast<uint32_t>(length);
    if (e->expandMuteFactor == 0 || backgroundOnly) {
      d->expandedNoiseSamples += static_cast<uint32_t>(length);
    } else {
      d->expandedSpeechSamples += static_cast<uint32_t>(length);
    }
  }
  return 0;
}

}  // namespace

void ExpandReset(NetEqDsp* d) {
  const int F = ExpandFsMultOf(d);
  std::memset(&d->expand, 0, sizeof(d->expand));
  // The overlap depends on fs, so the rate has to be set before the reset.
  d->expand.overlap = static_cast<int16_t>(5 * F);
  d->expand.expandMuteFactor = 16384;
  d->expand.arFilter[0] = 4096;
  d->expand.lagDirection = 1;
  d->expand.lagPosition = -1;
}

int Expand(NetEqDsp* d, int16_t* out, int* outLength, int backgroundOnly) {
  int r = ExpandInternal(d, out, outLength, backgroundOnly, true);
  if (r == 0) d->mode = kNetEqModeExpand;
  return r;
}

// Advances the same lag, mute and noise state as Expand, but leaves mode as it is.
int ExpandContinuation(NetEqDsp* d, int16_t* out, int* outLength, int backgroundOnly) {
  return ExpandInternal(d, out, outLength, backgroundOnly, false);
}

int GenerateBackgroundNoise(NetEqDsp* d, int16_t* out, int count) {
  int16_t chunk[kMaxOut];
  int done = 0;
  // Noise comes in blocks of 120 * F and the surplus of the last one is dropped: 160 samples at 8
  // kHz take two calls.
  while (done < count) {
    int n = 0;
    if (int r = ExpandInternal(d, chunk, &n, 1, true)) return r;
    if (n <= 0) break;
    int take = std::min(n, count - done);
    std::memcpy(out + done, chunk, sizeof(int16_t) * take);
    done += take;
  }
  return 0;
}

void RandomVector(uint32_t* seed, int16_t* out, int length, int16_t increment) {
  const RandomTable& t = Table();
  for (int i = 0; i < length; ++i) {
    out[i] = t.v[(*seed + static_cast<uint32_t>(increment)) & 255];
    *seed += static_cast<uint32_t>(increment);
  }
}

void MuteSignal(int16_t* x, int16_t slope, int length) {
  // This is 1048576 + 32; the extra half unit of Q14 makes the shift by 6 round instead of
  // truncate.
  int32_t factor = 1048608;
  for (int i = 0; i < length; ++i) {
    x[i] = static_cast<int16_t>((x[i] * (factor >> 6) + 8192) >> 14);
    factor = std::max<int32_t>(factor - slope, 0);
  }
}

void UnmuteSignal(const int16_t* in, int length, int16_t* factor, int32_t slope, int16_t* out) {
  int32_t f = static_cast<int32_t>(*factor) << 6;
  for (int i = 0; i < length; ++i) {
    // Each sample is read before it is written, so in and out may be the same buffer, as they are
    // for the noise in ExpandInternal.
    out[i] = Sat16((in[i] * (f >> 6) + 8192) >> 14);
    f = std::clamp<int32_t>(f + slope, 0, 16384 << 6);
  }
  *factor = static_cast<int16_t>(f >> 6);
}

void BackgroundNoiseUpdate(NetEqDsp* d) {
  NetEqBackgroundNoise* b = &d->bgn;
  const NetEqPostDecodeVad* vad = &d->vad;
  if (vad->active && vad->decision == 1) return;
  const int16_t* w = d->speechBuffer + d->endPosition - 256;
  int32_t r[9];
  const int shift = Autocorrelation(w, 256, 9, r);
  const int64_t energy64 = (static_cast<int64_t>(r[0]) << shift) / 256;
  const int32_t energy = static_cast<int32_t>(std::min<int64_t>(energy64, INT32_MAX));

  // Without a detector only signal below the tracked threshold is tried as noise; with one, its
  // passive decision is enough at any level.
  if ((!vad->active && energy < b->energyUpdate) || (vad->active && vad->decision == 0)) {
    if (energy < b->energyUpdate) {
      b->energyUpdate = std::max(energy, 1);
      b->energyUpdateLow = 0;
    }
    int16_t k[8];
    int16_t lpc[9];
    if (LevinsonDurbin(r, 8, k, lpc)) {
      int16_t residual[64];
      AnalysisFilter(w + 256 - 64, 64, lpc, 8, residual);
      const int64_t resEnergy = Energy(residual, 64);
      // Accepts the model only if prediction lowers the energy by no more than a factor of 20,
      // since a higher gain points to tonal or voiced sound. At mean energy 1000 the 64 residual
      // samples must total at least 3200.
      if (energy64 * 64 <= resEnergy * 20 && energy > 0) {
        std::memcpy(b->filter, lpc, sizeof(lpc));
        // Newest sample first, so the synthesised noise carries on from the real signal.
        for (int i = 0; i < 8; ++i) b->filterState[i] = w[255 - i];
        b->energy = std::max(energy, 1);
        b->energyUpdate = b->energy;
        GainForRms(std::sqrt(static_cast<double>(resEnergy) / 64.0), &b->scale, &b->scaleShift);
        b->initialised = 1;
      }
    }
  } else {
    // Track a slowly rising floor so the estimate can climb back after a quiet spell.
    int64_t grown = (static_cast<int64_t>(b->energyUpdate) * 229 + b->energyUpdateLow);
    // Growth is 229 / 65536, about 0.35 %, per call with the remainder carried: a threshold of 100
    // collects 22900 a call and becomes 101 on the third.
    b->energyUpdate = static_cast<int32_t>(std::min<int64_t>(b->energyUpdate + (grown >> 16), INT32_MAX));
    b->energyUpdateLow = static_cast<int32_t>(grown & 0xFFFF);
    b->energyMax -= b->energyMax >> 10;
    if (energy > b->energyMax) b->energyMax = energy;
    // Keeps the threshold from sinking below the decaying peak energy divided by 2^20, about 60 dB
    // under that peak.
    b->energyUpdate =
        std::max(b->energyUpdate, static_cast<int32_t>((static_cast<int64_t>(b->energyMax) + (1 << 19)) >> 20));
  }
}

}  // namespace dederi
