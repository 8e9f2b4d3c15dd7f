// Accelerate and preemptive expand (remove or insert one pitch period), merge (join
// the first frame after a concealment) and normal playout with un-muting.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/coding/codecs/cng/cng.h"
#include "media/coding/neteq/dsp.h"
#include "media/coding/neteq/neteq_error_codes.h"
#include "media/coding/signal_util.h"

namespace dederi {

namespace {

int FsMultOf(const NetEqDsp* d) {
  return d->fs >= 32000 ? 4 : d->fs >= 16000 ? 2 : 1;
}

// The first column is a position, the other two are the weights of t and s in ParabolicFit, in
// 256ths. Row 8, with 128 and 128, gives back y[1] exactly.
constexpr int16_t kParabola[17][3] = {
    {120, 32, 64},   {140, 44, 75},   {150, 50, 80},   {160, 57, 85},   {180, 72, 96},   {200, 89, 107},
    {210, 98, 112},  {220, 108, 117}, {240, 128, 128}, {260, 150, 139}, {270, 162, 144}, {280, 174, 149},
    {300, 200, 160}, {320, 228, 171}, {330, 242, 176}, {340, 257, 181}, {360, 288, 192}};

// Rows of the table used for each factor, symmetric about row 8.
int RowSet(int fsMult, const int** rows) {
  // One 4 kHz sample spans 2 x F output samples, so F rows on each side of the centre reach
  // half-way to the neighbouring sample. The set for F = 2 therefore has five rows, for offsets -2
  // to 2.
  static const int k1[] = {0, 8, 16};
  static const int k2[] = {0, 4, 8, 12, 16};
  static const int k4[] = {0, 2, 4, 6, 8, 10, 12, 14, 16};
  static const int kOther[] = {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16};
  switch (fsMult) {
    case 1:
      *rows = k1;
      return 3;
    case 2:
      *rows = k2;
      return 5;
    case 4:
      *rows = k4;
      return 9;
    default:
      *rows = kOther;
      return 13;
  }
}

// Pitch period in samples of a 30 ms (or longer) block, from a 4 kHz copy; lags
// are searched from 20 x F on, `lags` of them. Returns 0 when nothing was found.
int PitchSearch(NetEqDsp* d, const int16_t* in, int lags) {
  const int F = FsMultOf(d);
  if (lags <= 0) return 0;
  int16_t x4[110];
  DownsampleTo4kHz(in, 220 * F, d->fs, x4, 110, 1);
  int64_t corr[50];
  int64_t peak = 1;
  for (int k = 0; k < lags; ++k) {
    // The newest 50 samples are compared with those 10 + k earlier. With 50 lags the earliest
    // sample read is x4[1], so more lags would run off the front.
    corr[k] = Dot(x4 + 60, x4 + 60 - (k + 10), 50);
    peak = std::max<int64_t>(peak, corr[k] < 0 ? -corr[k] : corr[k]);
  }
  // One common shift brings all values into 16 bits and keeps their order of size, which is what
  // PeakDetection needs. A peak of 100000 needs a shift of 2, giving 25000.
  int shift = 0;
  while ((peak >> shift) > 32767) ++shift;
  int16_t c16[50];
  for (int k = 0; k < lags; ++k) c16[k] = static_cast<int16_t>(corr[k] >> shift);
  int index = 0;
  int16_t value = 0;
  PeakDetection(c16, lags, 1, F, &index, &value);
  // Entry k stands for a lag of k + 10 at 4 kHz. With F = 1, k = 5 gives index 10 and a period of
  // 30 samples.
  return index + 20 * F;
}

struct Activity {
  bool active;
  int16_t correlation;  // Q14
};

// Compares the period just before sample 120 x F with the one just after it, so bestIndex must not
// exceed 120 x F. The signal is active when its mean energy is above eight times the background:
// with a period of 80 and background 75000, the two energies together must pass 96000000.
Activity ActivityTest(const NetEqDsp* d, const int16_t* in, int bestIndex) {
  const int F = FsMultOf(d);
  const int16_t* b = in + 120 * F;
  const int16_t* a = b - bestIndex;
  const int64_t ea = Energy(a, bestIndex);
  const int64_t eb = Energy(b, bestIndex);
  const int64_t background = d->bgn.initialised ? d->bgn.energy : 75000;
  Activity r;
  r.active = static_cast<int64_t>(bestIndex) * background < (ea + eb) / 16;
  r.correlation = NormalisedCorrelationQ14(Dot(a, b, bestIndex), ea, eb);
  return r;
}

// Best index from the master when this instance is a slave; -1 to search here.
int MasterIndex(const NetEqDsp* d, int notDone) {
  const NetEqMasterSlaveInfo* ms = d->msInfo;
  if (ms->mode != kNetEqSlave) return -1;
  // When the master did not stretch, the slave gets 0 and does not stretch either. Taking the same
  // index keeps both channels the same length.
  return ms->extraInfo == notDone ? 0 : ms->bestIndex;
}

void Copy(const int16_t* in, int length, int16_t* out, int* outLength) {
  if (in != out) std::memmove(out, in, sizeof(int16_t) * length);
  *outLength = length;
}

int64_t EnergyPerSample(const int16_t* x, int n) {
  return n > 0 ? Energy(x, n) / n : 0;
}

// Q14 square root of num / den, at most 16384.
int16_t SqrtRatioQ14(int64_t num, int64_t den) {
  if (den <= 0) return 16384;
  if (num >= den) return 16384;
  double r = std::sqrt(static_cast<double>(num) / static_cast<double>(den));
  return static_cast<int16_t>(std::min(16384.0, r * 16384.0));
}

// The first 8 x F samples fade from `from` into `x`, in 32nds.
void FadeIn(int16_t* x, const int16_t* from, int length, int F) {
  // The step times 8 x F is 32, so the weight of `from` reaches 0 on the last faded sample. It is
  // lowered before use: with F = 1 the first sample already mixes 28 parts to 4.
  const int step = F == 1 ? 4 : F == 2 ? 2 : 1;
  const int count = std::min(length, 8 * F);
  int w = 32;
  for (int i = 0; i < count; ++i) {
    w -= step;
    if (w < 0) w = 0;
    x[i] = static_cast<int16_t>((from[i] * w + x[i] * (32 - w) + 8) >> 5);
  }
}

}  // namespace

int DownsampleTo4kHz(const int16_t* in, int length, int fs, int16_t* out, int outLength, int compensateDelay) {
  // The taps are in Q12 and add up to about 4096, which keeps the signal level; adding 2048 before
  // the shift by 12 rounds.
  static const int16_t k8[] = {1229, 1638, 1229};
  static const int16_t k16[] = {614, 819, 1229, 819, 614};
  static const int16_t k32[] = {584, 512, 625, 667, 625, 512, 584};
  const int16_t* h;
  int taps;
  int factor;
  int delay;
  switch (fs) {
    case 8000:
      h = k8, taps = 3, factor = 2, delay = 2;
      break;
    case 16000:
      h = k16, taps = 5, factor = 4, delay = 3;
      break;
    case 32000:
      h = k32, taps = 7, factor = 8, delay = 4;
      break;
    default:
      return -1;
  }
  // Output k is centred on input k x factor (+ the filter's delay unless compensated).
  const int offset = compensateDelay ? delay - 1 : taps - 1;
  for (int k = 0; k < outLength; ++k) {
    int64_t acc = 0;
    for (int j = 0; j < taps; ++j) {
      int i = k * factor + offset - j;
      // Inputs outside the block count as zero, so outLength may ask for more than the input
      // covers without reading beyond it.
      if (i >= 0 && i < length) acc += static_cast<int64_t>(h[j]) * in[i];
    }
    out[k] = Sat16((acc + 2048) >> 12);
  }
  return 0;
}

int ParabolicFit(const int16_t* y, int fsMult, int* index, int16_t* value) {
  const int* rows;
  const int count = RowSet(fsMult, &rows);
  const int mid = count / 2;
  const int n = mid;
  // For y = 100, 200, 150, s is 350 and t is -150, so the vertex lies at 42000 / 150 = 280, a
  // little right of the peak at 240. With F = 2 the step is 60 and the boundary 270, which makes
  // the offset 1; row 12 then gives the value 201. With F = 1 the boundary is 300, so the offset
  // stays 0 and the value 200. Comparing products avoids the division.
  const int64_t s = 4 * y[1] - 3 * y[0] - y[2];
  const int64_t t = static_cast<int64_t>(y[0]) + y[2] - 2 * y[1];
  // The vertex lies at 120 s / -t in the table's position units (240 = the integer
  // peak); offsets are whole rows of the factor's set, boundaries half-way between.
  const int64_t step = kParabola[rows[mid + 1]][0] - 240;
  const int64_t B = 240 - step / 2;
  int offset;
  if (t >= 0) {
    offset = 0;  // not a peak: keep the integer position
  } else if (120 * s < -t * B) {
    // The search stops at k = n, which holds a far-off vertex at the outermost row and keeps the
    // table index in range. The loop for the other side does the same.
    int k = 1;
    int64_t boundary = B - step;
    while (k < n && 120 * s <= -t * boundary) {
      ++k;
      boundary -= step;
    }
    offset = -k;
  } else if (120 * s <= -t * (B + step)) {
    offset = 0;
  } else {
    int k = 1;
    int64_t boundary = B + 2 * step;
    while (k < n && 120 * s >= -t * boundary) {
      ++k;
      boundary += step;
    }
    offset = k;
  }
  if (offset == 0) {
    *value = y[1];
  } else {
    const int row = rows[mid + offset];
    *value = Sat16((t * kParabola[row][1] + s * kParabola[row][2] + 256 * static_cast<int64_t>(y[0])) >> 8);
  }
  *index += offset;
  return 0;
}

// The data is used up: each pass clears the peak found and two entries on either side, so that the
// next pass finds a different one. Indices are in output samples, 2 x fsMult for each entry.
int PeakDetection(int16_t* data, int length, int peaks, int fsMult, int* index, int16_t* value) {
  for (int p = 0; p < peaks; ++p) {
    int best = 0;
    // The last entry is never chosen, so data[best + 1] exists for each peak found here. Entry 0
    // has no left neighbour and is taken without a fit.
    for (int i = 1; i < length - 1; ++i) {
      if (data[i] > data[best]) best = i;
    }
    if (length <= 1) best = 0;
    int idx = 2 * fsMult * best;
    if (best == 0) {
      value[p] = data[0];
    } else if (best < length - 2) {
      ParabolicFit(data + best - 1, fsMult, &idx, &value[p]);
    } else {
      // At the end of the range.
      if (data[best + 1] >= data[best]) {
        // Only the last but one entry gets here. If the final one is at least as high, the peak is
        // put half-way: 300 and 320 give 310, with fsMult added to the index.
        value[p] = static_cast<int16_t>((data[best] + data[best + 1]) >> 1);
        idx += fsMult;
      } else {
        ParabolicFit(data + best - 1, fsMult, &idx, &value[p]);
      }
    }
    index[p] = idx;
    for (int i = std::max(0, best - 2); i <= std::min(length - 1, best + 2); ++i) data[i] = 0;
  }
  return 0;
}

// The two weights always add up to 16384, which keeps the level when the inputs match. The weight
// of `first` is held at 0 once used up, and its final value goes back to the caller.
void CrossFade(int16_t* out, const int16_t* first, const int16_t* second, int16_t* weight, int16_t step, int count) {
  int32_t w = *weight;
  for (int i = 0; i < count; ++i) {
    out[i] = Sat16((first[i] * w + second[i] * (16384 - w) + 8192) >> 14);
    w = std::max<int32_t>(w - step, 0);
  }
  *weight = static_cast<int16_t>(w);
}

// The period before sample 120 x F and the one after it are faded into a single period. With F =
// 1, length 240 and a period of 80, 40 samples are copied, 80 faded and the last 40 copied, 160 in
// all. Input that is too short or does not repeat well is copied unchanged with the mode set to
// failure.
int Accelerate(NetEqDsp* d, const int16_t* in, int length, int16_t* out, int* outLength) {
  const int F = FsMultOf(d);
  if (length < 239 * F) {
    Copy(in, length, out, outLength);
    d->mode = kNetEqModeAccelerateFail;
    return -kNetEqOtherErrorNumber;
  }
  if (d->msInfo == nullptr) return -kNetEqMasterSlaveError;
  NetEqMasterSlaveInfo* ms = d->msInfo;
  int best = MasterIndex(d, kNetEqExtraStretchFailed);
  bool active = true;
  if (best < 0) {
    best = PitchSearch(d, in, 50);
    Activity a = ActivityTest(d, in, best);
    active = a.active;
    // 14747 is about 0.9 in Q14. Only an active signal has to repeat that closely; a quiet one is
    // shortened at whatever lag was found.
    if (a.active && a.correlation < 14747) best = 0;
    // The outcome is published even when it is a refusal, because MasterIndex on the slave reads
    // both fields.
    if (ms->mode == kNetEqMaster) {
      ms->bestIndex = static_cast<int16_t>(best);
      if (best == 0) ms->extraInfo = kNetEqExtraStretchFailed;
    }
  } else if (best > 0) {
    active = ActivityTest(d, in, best).active;
  }
  // A period longer than 120 x F would start before the input and make the first copy length
  // negative.
  if (best <= 0 || best > 120 * F) {
    Copy(in, length, out, outLength);
    d->mode = kNetEqModeAccelerateFail;
    return 0;
  }
  const int cut = 120 * F;
  // Dividing by best + 1 spreads the fade over the whole period without reaching either end: for
  // 80 the step is 202, and the weight runs from 16182 down to 224.
  int16_t w = static_cast<int16_t>(16384 - 16384 / (best + 1));
  std::memmove(out, in, sizeof(int16_t) * (cut - best));
  CrossFade(out + cut - best, in + cut - best, in + cut, &w, static_cast<int16_t>(16384 / (best + 1)), best);
  std::memmove(out + cut, in + cut + best, sizeof(int16_t) * (length - cut - best));
  *outLength = length - best;
  d->mode = active ? kNetEqModeAccelerateSuccess : kNetEqModeAccelerateLowEnergy;
  d->acceleratedSamples += static_cast<uint32_t>(best);
  return 0;
}

int PreemptiveExpand(NetEqDsp* d, const int16_t* in, int length, int oldLength, int16_t* out, int* outLength) {
  const int F = FsMultOf(d);
  const int overlap = d->expand.overlap;
  // More than `overlap` samples must lie beyond the first oldLength ones, or there is too little
  // new signal to work on.
  if (length < 239 * F || oldLength >= length - overlap) {
    Copy(in, length, out, outLength);
    d->mode = kNetEqModePreemptiveFail;
    return -kNetEqOtherErrorNumber;
  }
  if (d->msInfo == nullptr) return -kNetEqMasterSlaveError;
  NetEqMasterSlaveInfo* ms = d->msInfo;
  int best = MasterIndex(d, kNetEqExtraNoStretchOnSlave);
  bool active = true;
  if (best < 0) {
    // The result must fit 4320 samples.
    const int lags = std::min(50, (4320 - length) / (2 * F) - 10);
    // The limit on lags keeps length plus period within the output. With F = 4 and length 4000, 30
    // lags remain and the period stays below 320.
    best = PitchSearch(d, in, lags);
    if (best > 0) {
      Activity a = ActivityTest(d, in, best);
      active = a.active;
      if (a.active && a.correlation < 14747) best = 0;
      // A quiet period is trimmed to the new samples, since the fade reads that many from the
      // insertion point on.
      if (!a.active) best = std::min(best, length - oldLength);
    }
    if (ms->mode == kNetEqMaster) {
      ms->bestIndex = static_cast<int16_t>(best);
      if (best == 0) ms->extraInfo = kNetEqExtraNoStretchOnSlave;
    }
  } else if (best > 0) {
    active = ActivityTest(d, in, best).active;
  }
  // The insertion point never lies inside the first oldLength samples, so those come out
  // unchanged.
  const int m = std::max(120 * F, oldLength);
  if (best <= 0 || best > 120 * F || m + best > length) {
    Copy(in, length, out, outLength);
    d->mode = kNetEqModePreemptiveFail;
    return 0;
  }
  int16_t w = static_cast<int16_t>(16384 - 16384 / (best + 1));
  std::memmove(out, in, sizeof(int16_t) * m);
  // The fade starts as the signal going on from m and ends as the signal one period earlier, so
  // the copy that follows, again from m, joins without a jump. With F = 1, length 240, oldLength
  // 80 and a period of 80, it is 120 + 80 + 120 = 320 samples.
  CrossFade(out + m, in + m, in + m - best, &w, static_cast<int16_t>(16384 / (best + 1)), best);
  std::memmove(out + m + best, in + m, sizeof(int16_t) * (length - m));
  *outLength = length + best;
  d->mode = active ? kNetEqModePreemptiveSuccess : kNetEqModePreemptiveLowEnergy;
  d->preemptiveSamples += static_cast<uint32_t>(best);
  return 0;
}

// The unplayed samples plus an expansion form a reference, and the decoded frame is scaled,
// aligned and faded into it. The part that overlaps the unplayed samples goes back into the speech
// buffer and only the remainder is returned. `decoded` is changed in place.
int Merge(NetEqDsp* d, int16_t* decoded, int length, int16_t* out, int* outLength) {
  if (d->msInfo == nullptr) return -kNetEqMasterSlaveError;
  const int F = FsMultOf(d);
  NetEqExpandState* e = &d->expand;
  const int overlap = e->overlap;
  const int spc = d->samplesPerCall;
  length = std::max(length, 0);

  // At most 840 unplayed samples take part; the oldest excess is skipped.
  if (d->endPosition - d->currentPosition > 840) d->currentPosition = d->endPosition - 840;
  int16_t expansion[120 * 4 + 8];
  int expansionLength = 0;
  if (int r = ExpandContinuation(d, expansion, &expansionLength, 0)) return r;
  const int E = d->endPosition - d->currentPosition;

  // The expanded vector: the unplayed part, then the expansion repeated.
  constexpr int kExpanded = 840 + 2 * 202 * 4 + 2 * 128 * 4;
  int16_t expanded[kExpanded];
  std::memcpy(expanded, d->speechBuffer + d->currentPosition, sizeof(int16_t) * E);
  int have = E;
  auto extend = [&](int needed) {
    needed = std::min(needed, kExpanded);
    // An empty expansion could never fill the rest, so the loop ends and `have` stays short; later
    // steps limit themselves to it.
    while (have < needed && expansionLength > 0) {
      int take = std::min(expansionLength, needed - have);
      std::memcpy(expanded + have, expansion, sizeof(int16_t) * take);
      have += take;
    }
  };
  extend(std::max(202 * F, E + 1));

  // How loud may the decoded frame start without a jump.
  int32_t mute = (d->muteFactor * e->expandMuteFactor) >> 14;
  const int n = std::min(length, 64 * F);
  const int64_t eExp = EnergyPerSample(expanded, n);
  const int64_t eDec = EnergyPerSample(decoded, n);
  // If the decoded frame is louder, it may start at the gain that matches the energies, unless the
  // present gain is already higher. An expansion with a quarter of the energy gives 8192, half the
  // amplitude.
  if (eExp < eDec) mute = std::max<int32_t>(mute, SqrtRatioQ14(eExp, eDec));
  d->muteFactor = static_cast<int16_t>(std::min<int32_t>(mute, 16384));

  // Alignment of the decoded frame against the expanded vector.
  int bestIndex = 0;
  NetEqMasterSlaveInfo* ms = d->msInfo;
  // This is the earliest position at which the frame still reaches the end of the unplayed samples
  // and fills one call plus the overlap.
  int start = std::max(overlap + spc, E) - length;
  if (start < 0) start = 0;
  if (ms->mode == kNetEqSlave) {
    bestIndex = std::max<int>(ms->bestIndex, 0);
  } else {
    int16_t exp4[100];
    int16_t dec4[40] = {};
    DownsampleTo4kHz(expanded, have, d->fs, exp4, 100, 0);
    DownsampleTo4kHz(decoded, length, d->fs, dec4, std::min(40, length / (2 * F)), 0);
    // Each product takes 40 of the 100 entries in exp4, so 60 lags are the most that stay inside.
    const int lags = std::min(e->maxLag / (2 * F) + 1, 60);
    int64_t corr[60];
    int64_t peak = 1;
    for (int k = 0; k < lags; ++k) {
      corr[k] = Dot(dec4, exp4 + k, 40);
      peak = std::max<int64_t>(peak, corr[k] < 0 ? -corr[k] : corr[k]);
    }
    int shift = 0;
    while ((peak >> shift) > 32767) ++shift;
    int16_t c16[60];
    for (int k = 0; k < lags; ++k) c16[k] = static_cast<int16_t>(corr[k] >> shift);
    // The search begins at `start` in 4 kHz units, so the index found is relative to it and
    // `start` is added back.
    const int from = std::min(start / (2 * F), std::max(lags - 1, 0));
    int index = 0;
    int16_t value = 0;
    if (lags - from > 0) PeakDetection(c16 + from, lags - from, 1, F, &index, &value);
    bestIndex = index + start;
    // A frame that ends too early is moved on by whole pitch periods, which keeps the alignment
    // just found. The minimum of 1 makes sure the loop advances.
    const int step = std::max<int>(e->lags[std::max<int>(e->lagPosition, 0)], 1);
    while (bestIndex + length < overlap + spc || bestIndex + length < E) bestIndex += step;
    if (ms->mode == kNetEqMaster) ms->bestIndex = static_cast<int16_t>(bestIndex);
  }
  bestIndex = std::clamp(bestIndex, 0, kExpanded - 64 * F);

  int fade = std::min({60 * F, 202 * F - bestIndex, length});
  fade = std::max(fade, 0);
  extend(bestIndex + fade);
  // The fade and its start are fitted to the samples really present, so CrossFade never reads an
  // unfilled part of the expanded vector.
  fade = std::min(fade, have);
  bestIndex = std::clamp(bestIndex, 0, have - fade);

  // The gain is applied before mixing, so the fade works on samples already at their playout
  // level.
  UnmuteSignal(decoded, length, &d->muteFactor, 4194 / F, decoded);
  std::memcpy(out, expanded, sizeof(int16_t) * bestIndex);
  // With a fade of 0 the division is by 1 and the frame simply follows the expanded part.
  int16_t step = static_cast<int16_t>(16384 / (fade + 1));
  int16_t w = static_cast<int16_t>(16384 - step);
  CrossFade(out + bestIndex, expanded + bestIndex, decoded, &w, step, fade);
  std::memcpy(out + bestIndex + fade, decoded + fade, sizeof(int16_t) * (length - fade));
  const int total = bestIndex + length;

  // The first E samples replace the unplayed part of the speech buffer.
  const int back = std::min(E, total);
  // These samples were not yet played but may have been changed by the fade, so the merged version
  // replaces them. With E = 40 and a total of 200, 40 go back and 160 are returned.
  std::memcpy(d->speechBuffer + d->currentPosition, out, sizeof(int16_t) * back);
  std::memmove(out, out + back, sizeof(int16_t) * (total - back));
  *outLength = total - back;
  d->mode = kNetEqModeMerge;
  // Only samples beyond what the frame itself brings count as expansion. A mute factor of 0 means
  // the expansion had faded out, so they count as noise.
  const int added = *outLength - length;
  if (added > 0) {
    d->expandedSamples += static_cast<uint32_t>(added);
    if (e->expandMuteFactor == 0) {
      d->expandedNoiseSamples += static_cast<uint32_t>(added);
    } else {
      d->expandedSpeechSamples += static_cast<uint32_t>(added);
    }
  }
  e->consecutiveExpands = 0;
  return 0;
}

int Normal(NetEqDsp* d, int16_t* decoded, int length, int16_t* out, int* outLength) {
  if (length < 0) return -1;
  *outLength = 0;
  if (length == 0) return 0;
  const int F = FsMultOf(d);
  // The flag bit is removed so that an expansion carrying it is still recognised as one.
  const int16_t lastMode = static_cast<int16_t>(d->mode & ~kNetEqModeBgnOnlyFlag);
  if (lastMode == kNetEqModeExpand || lastMode == kNetEqModeFadeToBgn) {
    int16_t continuation[120 * 4 + 8];
    int n = 0;
    d->expand.stopMuting = 1;
    int r = ExpandContinuation(d, continuation, &n, lastMode == kNetEqModeFadeToBgn);
    // The flag is meant for this one call, so it is cleared before the error return.
    d->expand.stopMuting = 0;
    if (r) return r;
    int32_t mute = lastMode == kNetEqModeFadeToBgn ? 0 : (d->muteFactor * d->expand.expandMuteFactor) >> 14;
    const int64_t energy = EnergyPerSample(decoded, std::min(length, 64 * F));
    // The frame starts at least as loud as the background noise. With background energy 100 and
    // frame energy 400 the gain is 8192.
    if (energy > d->bgn.energy) mute = std::max<int32_t>(mute, SqrtRatioQ14(d->bgn.energy, energy));
    for (int i = 0; i < length; ++i) {
      decoded[i] = static_cast<int16_t>((decoded[i] * mute + 8192) >> 14);
      // The step is divided by F, so a rise from 0 to full gain takes about 32 ms at each rate:
      // 256 samples with F = 1.
      mute = std::min(mute + 64 / F, 16384);
    }
    d->muteFactor = static_cast<int16_t>(mute);
    // FadeIn reads up to 8 x F samples of the continuation, so a shorter one is not used.
    if (n >= 8 * F) FadeIn(decoded, continuation, length, F);
  } else if (lastMode == kNetEqModeRfc3389Cng) {
    d->muteFactor = 16384;
    // 32 samples cover the longest fade, 8 x F with F = 4.
    int16_t noise[32] = {};
    if (d->cngDecoder) {
      if (CngGenerate(static_cast<CngDecState*>(d->cngDecoder), noise, 32, 0) < 0) std::memset(noise, 0, sizeof(noise));
    } else {
      // Without a noise decoder the frame is faded with itself, which leaves it unchanged.
      std::memcpy(noise, decoded, sizeof(int16_t) * std::min(length, 32));
    }
    FadeIn(decoded, noise, std::min(length, 32), F);
  } else {
    int32_t mute = d->muteFactor;
    // A frame already at full gain passes through unchanged. Otherwise the ramp goes on from the
    // stored factor, which may take several frames to reach 16384.
    for (int i = 0; i < length && mute < 16384; ++i) {
      decoded[i] = static_cast<int16_t>((decoded[i] * mute + 8192) >> 14);
      mute = std::min(mute + 64 / F, 16384);
    }
    d->muteFactor = static_cast<int16_t>(mute);
  }
  if (out != decoded) std::memmove(out, decoded, sizeof(int16_t) * length);
  *outLength = length;
  d->mode = kNetEqModeNormal;
  d->expand.consecutiveExpands = 0;
  return 0;
}

}  // namespace dederi
