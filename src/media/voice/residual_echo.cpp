#include "media/voice/residual_echo.h"

#include <platform/invariant.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dederi {
namespace {

// 10 ms at 48 kHz.
constexpr int kSuppressorMaxFrame = 480;
// FFT bins per band: 250 Hz up to 32 kHz, 375 Hz at 48 kHz.
constexpr int kBinsPerBand = 8;
// The running means follow about the last second of far-end signal; the first frames count
// equally until there are that many.
constexpr double kLearnRate = 1.0 / 100;
// After the echo path changed (see Relearn), what the running means hold of the old path counts as
// this many frames: the new path's frames outweigh it after as many of them, and the means still
// hold enough frames that the delay search's correlations stay bounded (started from nothing,
// they read up to 100 within a few frames, and the delay they pointed at moved the canceller to
// wrong delays three times over).
constexpr int kRelearnFrames = 20;
// An echo is seen once, after kMinLearned frames, the capture's band powers follow the far end's
// at some delay with a correlation of kFoundCorrelation on average over the bands; it counts for
// kHoldFrames frames of far-end signal after it was last seen. Without an echo the mean
// correlation at the best of the delays stays under 0.1 (it is the largest of many estimates
// around zero).
constexpr int kMinLearned = 50;
constexpr double kFoundCorrelation = 0.06;
constexpr int kHoldFrames = 1000;
// A new echo also needs a mean coherence of capture and far end over the bins at the delay found
// or a neighbour of at least kFoundCoherence and at least kCoherenceOverChance times what
// unrelated signals read by chance: 1 / the number of independent frames its means hold (each
// frame taken in at unit energy, so that a few loud syllables do not stand for the whole; taken
// at their own loudness, a near talker over a headset's far end read up to 0.57 after 60 frames).
// Two talkers at once without an echo path read up to 4 times chance (0.061 after 60 frames,
// 0.037 after 100); an echo 8 dB under a steady noise 0.07-0.08, 4 times chance after 60 frames
// and 8 after about 100; the echoes a call meets under a noise of -40 to -52 dBov 0.27 and more.
// Lower, two talkers on a headset are taken for an echo; higher, a weak echo under a noise is found
// late.
constexpr double kFoundCoherence = 0.04;
constexpr double kCoherenceOverChance = 8.0;
// The coherence at a delay counts once its means took in this many frames.
constexpr int kMinCoherent = 60;
// What is estimated of the echo decays by this much per frame once the far end stops: a room's
// echo does not stop at once.
constexpr float kEchoDecay = 0.5f;
// On a clean line (see kCleanLineDb) what the canceller leaves while the far end talks alone is
// echo, whatever the canceller could not model of it (a room's tail past its filter, a clipping
// loudspeaker's distortion), and nothing covers it. A band's echo is taken to be at least that,
// held and decaying by kLeftDecay per frame as the tail of a room that rings for 1.6 s (60 dB)
// does, and never more than what the canceller takes out of the band, held alike: a near talker
// as loud as the canceller's take (which the test of a far end talking alone cannot tell from
// echo) is then taken for no more than that. Holding the whole estimate as long instead took
// twice the syllables of a near talker talking at once (its frames over -45 dBov beside an echo of
// -10 dB); this takes at most 6 in 100 more of them than without it. Under a noise a near talker's
// weak syllables lie at the noise's level, as the tail does, and the far end talking alone does
// not tell them from it (held as long, the whole estimate took up to 24 % of those of a talker 6 dB
// over a noise at -46 dBov): see kLeftNoiseOver.
constexpr float kLeftDecay = 0.92f;
// Under a noise the same is held of what the canceller leaves over kLeftNoiseOver times the noise's
// level, while the far end talks alone and no near talker was heard for kNearHoldFrames frames:
// one is heard where what the bands hold over their noise and echo (as kRoom counts them) comes to
// kNearShare of those. A weak near talker's syllables sit among louder ones, so the hold keeps
// them. Held from over twice the noise's level, a weak near talker lost up to 18 % of its weak
// frames beside an echo of 200 ms; from over its level, the noise the far end heard pumped by up
// to 3.7 dB; from over four times it, a room's tail of RT60 1.2 s under a noise at -46 dBov stayed
// at the noise's level. While the hold is on, what the canceller cannot model counts as echo too
// (see kDistortionOver), and the far end counts as talking alone where the canceller takes out
// kNoisyAloneDb less than it leaves: under a noise it leaves that much more at a phrase's start,
// and in the lowest bands for a clipping loudspeaker, while its filter finds the echo again.
constexpr float kLeftNoiseOver = 2.5f;
constexpr double kNoisyAloneDb = 3.0;
constexpr int kNearHoldFrames = 50;
constexpr double kNearShare = 0.5;
// What the canceller cannot model is estimated beside what its filter misfits, each by how much of
// it shows up in the capture: a regression of a band's power on the far end's power in the band at
// the echo's delay and on a second power at once, over the frames learnt from.
// - A loudspeaker's distortion spreads the far end's power over the bands: the second power is the
//   far end's whole power at the echo's delay.
// - A room's tail past the canceller's filter: the second power is the far end's power in the band
//   from the filter's reach on, reverberated at the room's decay: the one of kRoomDecays (per
//   frame, RT60s of 0.1 to 2 s) whose reverberation of the far end's whole power follows the
//   capture's whole power best.
// Each counts in proportion to the share of the band's variance it explains past the band's own
// power (a near talker or a noise blurs it; an echo the canceller models leaves little to it), and
// a band loses kDistortionOver times the distortion or kTailOver times the tail so estimated, no
// more, so that a weak near talker keeps what is left. Counted in full from a share of 0.1 or 0.3
// (and taken 2 and 1.2 times), they cut 16-18 % of the weak speech frames of a talker 6 or 10 dB
// over a noise at -46 dBov beside echoes the canceller models (80-200 ms; 12-14 % without them).
// While what the canceller leaves is held under a noise (see kLeftNoiseOver), no near talker was
// heard, and the estimate counts as echo.
constexpr float kRoomDecays[] = {0.5f, 0.63f, 0.75f, 0.82f, 0.86f, 0.89f, 0.91f, 0.93f};
constexpr double kDistortionOver = 3.0;
constexpr double kTailOver = 2.0;
// A band's echo path gain is taken to be at least this share of that of all bands together: a
// band's own regression, of a second or so of a noisy band, may read nothing where the echo lies
// under the noise.
constexpr double kPooledShare = 0.5;
// The echo in a band is at least this share of what the canceller took out there: when the far
// end resumes, the canceller's filter misfits for a few frames and leaves about that much of its
// own estimate behind. More takes more of those frames' echo and more of a near talker's weak
// syllables with it (0.12 cut 16 % of the weak speech frames of a talker 6 dB over a noise at
// -46 dBov beside an echo of 80 ms at -12 dB, 0.08 cuts 13 %).
//
// That share counts only as far as what a band holds follows the canceller's estimate bin by bin
// (see kFollowRate): a filter's misfit is its estimate times a gain in each bin, whereas a near
// talker or a noise at the same power is not. Taken of the whole estimate, it cut 31-37 % of the
// weak frames of a talker 6 dB over a white noise at -52 dBov beside an echo of 40 ms at -10 dB
// (the canceller's take 16 dB over the noise), 19-27 % so.
constexpr float kCancelledShare = 0.08f;
// How closely what the canceller leaves follows what it took out, per bin: their cross spectrum
// and powers smoothed by kFollowRate per frame (about seven frames), and their coherence as the
// share of the bin's power that follows. Unrelated signals read about 1/7 by chance over as many
// frames; taken less that share, a room's tail under a noise at -46 dBov was heard in one more
// draw.
constexpr float kFollowRate = 0.25f;
// On a clean line with the far end talking alone, the canceller's filter misfits for a few frames
// at a time (while it converges, at a syllable's start, in its lowest bands) and leaves a tenth to
// a sixth of what it took out of a band there, over the share above: a whole-frame cut once did
// away with it. Where the canceller takes out, over the last few frames (kMisfitRate per frame),
// as much as it leaves (no near talker, no noise to speak of), and over the last second or so
// (kLearnRate) kCleanLineDb more than the noise (a clean line), a band's echo is taken to be all
// the canceller took out of it, and its near end is judged by its power in the frame rather than
// smoothed (which still holds the louder frames before as the echo falls); each condition
// ramps in over kMisfitRampDb. Under a noise within kCleanLineDb of the echo the canceller takes
// (an echo of -12 dB under -46 dBov), the weak syllables of a near talker 6 and 10 dB over the
// noise are cut as without it; with the noise counted into the first condition instead (at 30
// times its level) up to 28 % of them were.
// Judged so, a quiet line counts as clean too (a white noise at -58 dBov, a pink noise or a babble
// at -52 dBov beside an echo of -10 dB: the noise's least lies 20 dB and more under the canceller's
// take), and a near talker 6 dB over that noise who talks at once with the far end is held with
// what the canceller leaves: on the echo grid's tune half it loses 3.3-6.0 dB and 64-82 % of its
// weak frames, and a babble, held and floored with it and refilled as comfort noise, drops 8-15 dB
// whenever the far end talks (refilled at its mean level in the far end's pauses rather than at its
// least, still 12.5 dB; the bands that hold only noise left whole where the echo lies under it, no
// change). What else was tried to tell that talker from what the canceller leaves held the echo it
// cannot model as well, and missed that in far single talk. The line judged clean only 26 dB over
// the noise: the talker lost at most 3.6 dB and the babble dropped at most 9.5 dB, but 117 draws of
// the tune half were missed over 2.3-5 s against 92 (clipping loudspeakers and rooms' tails under a
// babble or a pink noise). A near talker counted where, 3 frames running, 30 % of the bands the far
// end fills hold more over their noise against the canceller's held take than 95 % of their frames
// did before (in half the weak frames of double talk 30-42 % of those bands do, in 95 % of the
// frames of far single talk at most 15 %; under a babble hardly any in either): the talker lost over
// 2 dB in 7 rows instead of 43, but it fired on the canceller's misfits and rooms' tails and 165
// draws were missed; counted only after 300 frames of far talk in a band, or capping what is held
// at that share while it counts, it kept 1.5-2.5 dB more of the talker at most and still missed more
// over 5-10 s or took up to 7 dB off a clean line's ERLE there. The noise's least over the last
// 0.75 s rather than 2 s (for a noise that steps up under the talker) missed rooms' tails and
// clipping on a clean line in all four draws.
constexpr double kMisfitRate = 0.2;
constexpr double kCleanLineDb = 20.0;
constexpr double kMisfitRampDb = 3.0;
// A band's power is smoothed by kBandSmoothing per frame; its noise is the least of that over
// kNoiseSpans spans of kNoiseSpanFrames frames (2 s: longer than a syllable, shorter than the
// pause a noise change needs), raised by kNoiseBias to the mean of a steady noise (the least of
// many smoothed powers lies about 4 dB under it).
constexpr float kBandSmoothing = 0.3f;
constexpr int kNoiseSpans = 8;
constexpr int kNoiseSpanFrames = 25;
constexpr float kNoiseBias = 2.5f;
// The near end in a band is what its smoothed power holds over kRoom times its noise and its
// echo; under that margin the band counts as echo and noise alone. Less leaves noise and echo in
// place as a near end; more takes a near talker's weak syllables.
constexpr double kRoom = 1.2;
// Of the echo control's over-estimation of the echo, this share is taken: the regression already
// holds the echo's peaks.
constexpr double kOverEstimateShare = 0.75;
// What a canceller cannot model of a loudspeaker driven into its clipping does not grow with the
// far end's power: the louder the far end over the clipping, the less of it comes out, so what it
// leaves in a band follows about the square root of the far end's power (in the band and over all
// bands: the logarithms' slopes come to 0.2-0.6, within 4-5 dB), and a regression of the powers
// themselves, taken by the loud frames, reads it 3-5 dB low (within 6-10 dB). The leftover is
// modelled on the logarithms instead: per band, the capture's power (at least its noise's level)
// on the far end's power in the band and over all bands at the delay found, over the frames the
// far end plays in (its whole power over kLeftoverFloor times its mean), after kLeftoverMinLearned
// of them from the first. A frame whose bands lie more than kLeftoverLearnOver standard
// deviations of the model over it on average (a near talker's) is not learnt from, and a band no
// higher than kLeftoverClip deviations over it; the leftover estimated is kLeftoverSpread
// deviations over the model's mean, and decays as the room does (see kDecayOverNoise).
constexpr double kLeftoverFloor = 1e-3;
constexpr int kLeftoverMinLearned = 100;
constexpr double kLeftoverLearnOver = 2.0;
constexpr double kLeftoverClip = 2.0;
constexpr double kLeftoverSpread = 1.0;
// A deviation is taken to be at least this (in nepers of power), so that a band the model fits
// closely does not weigh alone.
constexpr double kLeftoverMinDeviation = 0.1;
// On a clean line the leftover so modelled counts as echo in the frames where the far end talks
// alone: where the capture's bands lie no more than kLeftoverAloneOver deviations over the model on
// average and the sum of their logarithms follows that of the model's with a correlation of
// kLeftoverFollows over the last frames (kFollowsRate per frame). A frame's level against the
// model does not tell a near talker's weak syllables from the leftover (on a clean line beside a
// room's tail, 57 % of them were cut instead of 38 % by that test alone); their correlation does:
// at least 0.86 in 90 % of the frames of a clipping loudspeaker's far end talking alone (0.94-0.95
// on the median), 0.05-0.15 on the median of those of a near talker talking at once. In the far
// end's pauses it does not count (taken where the bands held no more than the leftover decayed and
// the noise, a near talker beside a room's tail on a clean line with G.722 lost up to 13 % more of
// its weak frames). Under a noise,
// where a weak near talker lies at the noise's level as much of the leftover does, it does not
// count either (under a white noise at -46 dBov a near talker beside a clipping loudspeaker lost
// up to 7 % more of its weak frames, and under a babble the noise heard pumped 2-4 dB more).
constexpr double kLeftoverAloneOver = 1.0;
constexpr double kLeftoverFollows = 0.8;
constexpr double kFollowsRate = 0.1;
// The leftover decays as a room rings: in the far end's pauses (silent at the delay found and the
// two frames before), and while it talks no faster. Per band, the decay is the ratio of the means
// of what the capture holds over its noise in a pause's frames and in the frames before them, over
// the pauses that start kDecayOverNoise times over the noise, each until it falls under the noise
// or for kDecayFrames frames (the ratio of single frames, taken where the frame before was loud,
// reads the frames that happened to be loud and falls too fast), at most kMaxDecay. From
// kLeftoverStartDecay (an echo without a room's tail goes within a frame or two) until a pause
// shows it.
constexpr double kDecayOverNoise = 8.0;
constexpr int kDecayFrames = 50;
constexpr double kMaxDecay = 0.95;
constexpr double kLeftoverStartDecay = 0.5;

// Four floats or two doubles at once (SSE2 and up, NEON), loaded and stored from any address.
typedef float FftLanes __attribute__((vector_size(16)));
typedef double DelayLanes __attribute__((vector_size(16)));
typedef float FarLanes __attribute__((vector_size(8)));
template <typename Lanes, typename T>
inline Lanes LoadLanes(const T* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename Lanes, typename T>
inline void StoreLanes(T* p, Lanes v) {
  std::memcpy(p, &v, sizeof v);
}
// Two far-end band powers, as doubles (for the delay search).
inline DelayLanes LoadFarLanes(const float* p) {
  return __builtin_convertvector(LoadLanes<FarLanes>(p), DelayLanes);
}

// A sample to 16 bits, rounded half away from zero.
int16_t ResidualRound16(float v) {
  return static_cast<int16_t>(std::clamp(v + std::copysign(0.5f, v), -32768.0f, 32767.0f));
}

}  // namespace

void ResidualEchoSuppressor::Init(int frame, int delays) {
  ZELCC_ASSERT(frame <= kSuppressorMaxFrame);
  frame_ = frame;
  size_ = 1;
  while (size_ < 2 * frame) size_ *= 2;
  bands_ = size_ / 2 / kBinsPerBand;
  ZELCC_ASSERT(bands_ % 4 == 0);  // the delay search takes four bands at a time
  delays_ = delays;
  const size_t n2 = static_cast<size_t>(2 * frame);
  window_.resize(n2);
  for (int i = 0; i < 2 * frame; ++i)
    window_[static_cast<size_t>(i)] = static_cast<float>(std::sin(M_PI * (i + 0.5) / (2.0 * frame)));
  twiddleRe_.assign(static_cast<size_t>(size_), 0.0f);
  twiddleIm_.assign(static_cast<size_t>(size_), 0.0f);
  for (int h = 1; h < size_; h *= 2) {
    for (int k = 0; k < h; ++k) {
      twiddleRe_[static_cast<size_t>(h + k)] = static_cast<float>(std::cos(M_PI * k / h));
      twiddleIm_[static_cast<size_t>(h + k)] = static_cast<float>(-std::sin(M_PI * k / h));
    }
  }
  bandOf_.resize(static_cast<size_t>(size_ / 2 + 1));
  for (int k = 0; k <= size_ / 2; ++k) bandOf_[static_cast<size_t>(k)] = std::min(k / kBinsPerBand, bands_ - 1);
  reversed_.resize(static_cast<size_t>(size_));
  int bits = 0;
  while ((1 << bits) < size_) ++bits;
  for (int i = 0; i < size_; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    reversed_[static_cast<size_t>(i)] = r;
  }
  re_.assign(static_cast<size_t>(size_), 0.0f);
  im_.assign(static_cast<size_t>(size_), 0.0f);
  synthesis_.assign(static_cast<size_t>(size_), 0.0f);
  spectrum_.assign(static_cast<size_t>(size_ / 2 + 1), {});
  input_.assign(n2, 0.0f);
  reference_.assign(n2, 0.0f);
  cancelled_.assign(n2, 0.0f);
  overlap_.assign(static_cast<size_t>(frame), 0.0f);
  held_.assign(static_cast<size_t>(frame), 0);
  const size_t b = static_cast<size_t>(bands_), d = static_cast<size_t>(delays);
  power_.assign(b, 0.0f);
  far_.assign(b, 0.0f);
  cancelledPower_.assign(b, 0.0f);
  following_.assign(b, 0.0f);
  const size_t allBins = static_cast<size_t>(size_ / 2 + 1);
  cancelledSpectrum_.assign(allBins, {});
  leftCross_.assign(allBins, {});
  leftPower_.assign(allBins, 0.0f);
  takenPower_.assign(allBins, 0.0f);
  history_.assign(b * (d + 1), 0.0f);
  meanOut_.assign(b, 0.0);
  meanOut2_.assign(b, 0.0);
  meanFar_.assign(b * d, 0.0);
  meanFar2_.assign(b * d, 0.0);
  meanFarAt_ = 0;
  meanProduct_.assign(b * d, 0.0);
  lastPower_.assign(b, 0.0f);
  meanStep2_.assign(b, 0.0);
  meanFarStep2_.assign(b, 0.0);
  meanStepProduct_.assign(b * d, 0.0);
  stepNorm_.assign(b, 0.0);
  scratch_.assign(2 * b, 0.0);
  const size_t bins = static_cast<size_t>(size_ / 2 + 1);
  farSpectra_.assign(bins * d, {});
  cross_.assign(bins * d, {});
  binOut_.assign(bins * d, 0.0f);
  binFar_.assign(bins * d, 0.0f);
  coherent_.assign(d, 0);
  guard_.assign(d, 0.0f);
  farEnergy_.assign(d, 0.0f);
  farAt_ = 0;
  meanBand_.assign(b, 0.0);
  meanBand2_.assign(b, 0.0);
  meanBandWhole_.assign(b, 0.0);
  meanOutBand_.assign(b, 0.0);
  meanOutWhole_.assign(b, 0.0);
  meanWhole_ = meanWhole2_ = farWhole_ = meanCapture_ = 0;
  std::fill(std::begin(roomReverb_), std::end(roomReverb_), 0.0);
  std::fill(std::begin(meanRoomReverb_), std::end(meanRoomReverb_), 0.0);
  std::fill(std::begin(meanRoomReverb2_), std::end(meanRoomReverb2_), 0.0);
  std::fill(std::begin(meanCaptureReverb_), std::end(meanCaptureReverb_), 0.0);
  static_assert(std::size(kRoomDecays) == kRoomDecayCount);
  roomDecay_ = kRoomDecays[0];
  tail_.assign(b, 0.0);
  meanTail_.assign(b, 0.0);
  meanTail2_.assign(b, 0.0);
  meanBandTail_.assign(b, 0.0);
  distortionGain_.assign(b, 0.0f);
  logMeans_.assign(9 * b, 0.0);
  decayNow_.assign(b, 0.0);
  decayBefore_.assign(b, 0.0);
  decayFrames_.assign(b, 0);
  decaying_.assign(b, 0);
  lastCapture_.assign(b, 0.0f);
  leftoverDecay_.assign(b, static_cast<float>(kLeftoverStartDecay));
  pause_ = false;
  leftover_.assign(b, 0.0f);
  leftoverLog_.assign(b, 0.0);
  logLearned_ = 0;
  leftoverOver_ = leftoverFollows_ = 0;
  leftoverPlays_ = false;
  std::fill(std::begin(follows_), std::end(follows_), 0.0);
  tailGain_.assign(b, 0.0f);
  meanOutTail_.assign(b, 0.0);
  reach_ = delays;
  gain_.assign(b, 1.0f);
  echo_.assign(b, 0.0f);
  left_.assign(b, 0.0f);
  taken_.assign(b, 0.0f);
  comfort_.assign(b, 0.0f);
  smoothed_.assign(b, 0.0f);
  noise_.assign(b, 0.0f);
  spanMinima_.assign(b * (kNoiseSpans + 1), 0.0f);
  spanFrames_ = spans_ = 0;
  seed_ = 1;
  frames_ = 0;
  learned_ = 0;
  delay_ = 0;
  correlation_ = 0;
  takenMean_ = leftMean_ = cleanTaken_ = cleanNoise_ = 0;
  misfit_ = cleanLine_ = farAloneNoisy_ = 0;
  nearHold_ = 0;
  hold_ = 0;
  unity_ = true;
  delayed_ = false;
}

void ResidualEchoSuppressor::Relearn() {
  learned_ = std::min(learned_, kRelearnFrames);
}

void ResidualEchoSuppressor::SetCancellerReach(int frames) {
  reach_ = std::max(frames, 0);
}

void ResidualEchoSuppressor::SetStrength(double floorDb, double overEstimate) {
  floor_ = std::pow(10.0, floorDb / 20.0);
  over_ = kOverEstimateShare * overEstimate;
}

float ResidualEchoSuppressor::Random() {
  // A uniform draw of unit variance: the comfort noise sums many bins, so its samples come out
  // about normal.
  seed_ = seed_ * 1664525u + 1013904223u;
  return (static_cast<float>(seed_ >> 8) * (1.0f / static_cast<float>(1u << 24)) - 0.5f) * 3.4641016f;
}

void ResidualEchoSuppressor::Fft(float* re, float* im, int size) const {
  // The first two stages as 4-point transforms.
  for (int s = 0; s < size; s += 4) {
    const float r0 = re[s] + re[s + 1], i0 = im[s] + im[s + 1], r1 = re[s] - re[s + 1], i1 = im[s] - im[s + 1];
    const float r2 = re[s + 2] + re[s + 3], i2 = im[s + 2] + im[s + 3], r3 = re[s + 2] - re[s + 3],
                i3 = im[s + 2] - im[s + 3];
    re[s] = r0 + r2;
    im[s] = i0 + i2;
    re[s + 2] = r0 - r2;
    im[s + 2] = i0 - i2;
    // times -i
    re[s + 1] = r1 + i3;
    im[s + 1] = i1 - r3;
    re[s + 3] = r1 - i3;
    im[s + 3] = i1 + r3;
  }
  for (int half = 4; half < size; half *= 2) {
    const float* wr = &twiddleRe_[static_cast<size_t>(half)];
    const float* wi = &twiddleIm_[static_cast<size_t>(half)];
    for (int s = 0; s < size; s += 2 * half) {
      float *lr = re + s, *li = im + s, *hr = re + s + half, *hi = im + s + half;
      for (int k = 0; k < half; k += 4) {
        const FftLanes cr = LoadLanes<FftLanes>(wr + k), ci = LoadLanes<FftLanes>(wi + k),
                       xr = LoadLanes<FftLanes>(hr + k), xi = LoadLanes<FftLanes>(hi + k),
                       ar = LoadLanes<FftLanes>(lr + k), ai = LoadLanes<FftLanes>(li + k);
        const FftLanes tr = cr * xr - ci * xi, ti = cr * xi + ci * xr;
        StoreLanes<FftLanes>(lr + k, ar + tr);
        StoreLanes<FftLanes>(li + k, ai + ti);
        StoreLanes<FftLanes>(hr + k, ar - tr);
        StoreLanes<FftLanes>(hi + k, ai - ti);
      }
    }
  }
}

void ResidualEchoSuppressor::CancelledPowers() {
  // The real signal's even samples as the real part and its odd ones as the imaginary part of a
  // transform of half the size, then its bins split into those of the two and joined.
  const int half = size_ / 2;
  const size_t n2 = static_cast<size_t>(2 * frame_);
  std::fill(re_.begin(), re_.begin() + half, 0.0f);
  std::fill(im_.begin(), im_.begin() + half, 0.0f);
  for (size_t i = 0; i < n2; i += 2) {
    const size_t at = static_cast<size_t>(reversed_[i / 2] >> 1);
    re_[at] = window_[i] * cancelled_[i];
    im_[at] = window_[i + 1] * cancelled_[i + 1];
  }
  Fft(re_.data(), im_.data(), half);
  const float dc = re_[0] + im_[0], nyquist = re_[0] - im_[0];
  // Summed in a register band by band (see Process), the Nyquist bin first in the last band.
  const size_t last = static_cast<size_t>(bandOf_[static_cast<size_t>(half)]);
  size_t band = static_cast<size_t>(bandOf_[0]);
  float sum = dc * dc + (band == last ? nyquist * nyquist : 0.0f);
  cancelledSpectrum_[0] = {dc, 0.0f};
  cancelledSpectrum_[static_cast<size_t>(half)] = {nyquist, 0.0f};
  for (int k = 1; k < half; ++k) {
    const size_t a = static_cast<size_t>(k), m = static_cast<size_t>(half - k);
    // even = (Z[k] + Z*[half-k]) / 2, odd = (Z[k] - Z*[half-k]) / 2i, bin = even + W^k odd
    const float er = 0.5f * (re_[a] + re_[m]), ei = 0.5f * (im_[a] - im_[m]);
    const float orr = 0.5f * (im_[a] + im_[m]), oi = -0.5f * (re_[a] - re_[m]);
    const float wr = twiddleRe_[static_cast<size_t>(half) + a], wi = twiddleIm_[static_cast<size_t>(half) + a];
    const float br = er + wr * orr - wi * oi, bi = ei + wr * oi + wi * orr;
    cancelledSpectrum_[a] = {br, bi};
    if (static_cast<size_t>(bandOf_[a]) != band) {
      cancelledPower_[band] = sum;
      band = static_cast<size_t>(bandOf_[a]);
      sum = band == last ? nyquist * nyquist : 0.0f;
    }
    sum += br * br + bi * bi;
  }
  cancelledPower_[band] = sum;
}

void ResidualEchoSuppressor::TrackFollowing() {
  const float rate = kFollowRate;
  std::fill(following_.begin(), following_.end(), 0.0f);
  const size_t bins = static_cast<size_t>(size_ / 2 + 1);
  for (size_t k = 0; k < bins; ++k) {
    const std::complex<float> e = spectrum_[k], y = cancelledSpectrum_[k];
    const float ee = std::norm(e);
    leftCross_[k] += rate * (e * std::conj(y) - leftCross_[k]);
    leftPower_[k] += rate * (ee - leftPower_[k]);
    takenPower_[k] += rate * (std::norm(y) - takenPower_[k]);
    // (the constant keeps two silent bins at nothing)
    const float coherence = std::norm(leftCross_[k]) / (leftPower_[k] * takenPower_[k] + 1e-3f);
    following_[static_cast<size_t>(bandOf_[k])] += std::min(1.0f, coherence) * ee;
  }
}

void ResidualEchoSuppressor::RealInverse() {
  // The even and odd samples' transforms from the bins (the imaginary parts of the first and the
  // last bin left out, as the signal is real), as one of half the size: even + i odd.
  const int half = size_ / 2;
  for (int k = 0; k < half; ++k) {
    std::complex<float> x = spectrum_[static_cast<size_t>(k)], mirror = spectrum_[static_cast<size_t>(half - k)];
    if (k == 0) {
      x = x.real();
      mirror = mirror.real();
    }
    // even = X[k] + X*[half-k], odd = (X[k] - X*[half-k]) W^-k
    const float er = x.real() + mirror.real(), ei = x.imag() - mirror.imag();
    const float dr = x.real() - mirror.real(), di = x.imag() + mirror.imag();
    const float wr = twiddleRe_[static_cast<size_t>(half + k)], wi = -twiddleIm_[static_cast<size_t>(half + k)];
    const float orr = dr * wr - di * wi, oi = dr * wi + di * wr;
    // the forward transform of the conjugate
    const size_t at = static_cast<size_t>(reversed_[static_cast<size_t>(k)] >> 1);
    re_[at] = er - oi;
    im_[at] = -(ei + orr);
  }
  Fft(re_.data(), im_.data(), half);
  for (int m = 0; m < half; ++m) {
    synthesis_[static_cast<size_t>(2 * m)] = re_[static_cast<size_t>(m)];
    synthesis_[static_cast<size_t>(2 * m + 1)] = -im_[static_cast<size_t>(m)];
  }
}

void ResidualEchoSuppressor::Learn() {
  const double rate = std::max(kLearnRate, 1.0 / (learned_ + 1));
  ++learned_;
  const size_t b = static_cast<size_t>(bands_);
  // The far end's means go into a ring, so that those of the frames d learnt frames ago (the means
  // of the far end at delay d) are at hand.
  const size_t lastMean = static_cast<size_t>(meanFarAt_) * b;
  meanFarAt_ = (meanFarAt_ + 1) % delays_;
  const size_t nextMean = static_cast<size_t>(meanFarAt_) * b;
  for (size_t k = 0; k < b; ++k) {
    const double p = power_[k], x = history_[k];
    meanOut_[k] += rate * (p - meanOut_[k]);
    meanOut2_[k] += rate * (p * p - meanOut2_[k]);
    const size_t last = lastMean + k, next = nextMean + k;
    meanFar_[next] = meanFar_[last] + rate * (x - meanFar_[last]);
    meanFar2_[next] = meanFar2_[last] + rate * (x * x - meanFar2_[last]);
    const double step = static_cast<double>(power_[k]) - lastPower_[k],
                 farStep = static_cast<double>(history_[k]) - history_[b + k];
    meanStep2_[k] += rate * (step * step - meanStep2_[k]);
    meanFarStep2_[k] += rate * (farStep * farStep - meanFarStep2_[k]);
    const double w = meanStep2_[k] * meanFarStep2_[k];
    stepNorm_[k] = w > 0 ? 1.0 / std::sqrt(w) : 0.0;
  }
  // This frame's capture band powers and their steps, as the sums take them.
  double* power = scratch_.data();
  double* step = power + b;
  for (size_t k = 0; k < b; ++k) {
    power[k] = power_[k];
    step[k] = power[k] - lastPower_[k];
  }
  double best = -1;
  for (int d = 0; d < delays_; ++d) {
    // The delay is the one where the steps of the capture's band powers follow those of the far
    // end's best: the powers themselves follow a syllable's envelope over many delays.
    double* product = &meanProduct_[static_cast<size_t>(d) * b];
    double* stepProduct = &meanStepProduct_[static_cast<size_t>(d) * b];
    const float* far = &history_[static_cast<size_t>(d) * b];
    // Four bands at a time into four sums, so that the additions do not wait on each other
    // (bands_ is a multiple of 4), two to a register: the same operations on each band as one at
    // a time, about half the time.
    DelayLanes score[2] = {};
    for (size_t k = 0; k < b; k += 4) {
      for (size_t j = 0; j < 4; j += 2) {
        const size_t at = k + j;
        const DelayLanes x = LoadFarLanes(far + at), before = LoadFarLanes(far + b + at);
        const DelayLanes p = LoadLanes<DelayLanes>(product + at), q = LoadLanes<DelayLanes>(stepProduct + at);
        const DelayLanes nextP = p + rate * (LoadLanes<DelayLanes>(power + at) * x - p);
        const DelayLanes nextQ = q + rate * (LoadLanes<DelayLanes>(step + at) * (x - before) - q);
        StoreLanes<DelayLanes>(product + at, nextP);
        StoreLanes<DelayLanes>(stepProduct + at, nextQ);
        score[j / 2] += nextQ * LoadLanes<DelayLanes>(&stepNorm_[at]);
      }
    }
    const double total = (score[0][0] + score[0][1]) + (score[1][0] + score[1][1]);
    if (total > best) {
      best = total;
      delay_ = d;
    }
  }
  LearnUnmodelled(rate);
  std::copy(power_.begin(), power_.end(), lastPower_.begin());
  correlation_ = best / bands_;
  if (hold_ > 0) --hold_;
  if (learned_ < kMinLearned || best < kFoundCorrelation * bands_) return;
  if (hold_ > 0) {
    hold_ = kHoldFrames;
    return;
  }
  bool coherent = false;
  for (int d = std::max(0, delay_ - 1); d <= std::min(delays_ - 1, delay_ + 1); ++d) {
    const double c = Coherence(d);
    // The means weigh their frames by kLearnRate from nothing: of n frames, as many independent
    // ones as this.
    const double q = std::pow(1.0 - kLearnRate, coherent_[static_cast<size_t>(d)]);
    const double independent = (2.0 - kLearnRate) / kLearnRate * (1.0 - q) / (1.0 + q);
    if (c >= kFoundCoherence && c * independent >= kCoherenceOverChance) coherent = true;
  }
  if (coherent) hold_ = kHoldFrames;
}

void ResidualEchoSuppressor::LearnUnmodelled(double rate) {
  const size_t b = static_cast<size_t>(bands_);
  const float* far = &history_[static_cast<size_t>(delay_) * b];
  // (past the delays followed the tail is not seen: none is estimated)
  const float* past = reach_ <= delays_ ? &history_[static_cast<size_t>(reach_) * b] : nullptr;
  double whole = 0, capture = 0;
  for (size_t k = 0; k < b; ++k) {
    whole += far[k];
    capture += power_[k];
  }
  farWhole_ = whole;
  meanWhole_ += rate * (whole - meanWhole_);
  meanWhole2_ += rate * (whole * whole - meanWhole2_);
  for (size_t k = 0; k < b; ++k) {
    const double x = far[k], p = power_[k];
    meanBand_[k] += rate * (x - meanBand_[k]);
    meanBand2_[k] += rate * (x * x - meanBand2_[k]);
    meanBandWhole_[k] += rate * (x * whole - meanBandWhole_[k]);
    meanOutBand_[k] += rate * (p * x - meanOutBand_[k]);
    meanOutWhole_[k] += rate * (p * whole - meanOutWhole_[k]);
  }
  meanCapture_ += rate * (capture - meanCapture_);
  double best = 0;
  for (size_t c = 0; c < std::size(kRoomDecays); ++c) {
    const double r = roomReverb_[c] = kRoomDecays[c] * roomReverb_[c] + whole;
    meanRoomReverb_[c] += rate * (r - meanRoomReverb_[c]);
    meanRoomReverb2_[c] += rate * (r * r - meanRoomReverb2_[c]);
    meanCaptureReverb_[c] += rate * (capture * r - meanCaptureReverb_[c]);
    const double cov = meanCaptureReverb_[c] - meanCapture_ * meanRoomReverb_[c];
    const double spread = meanRoomReverb2_[c] - meanRoomReverb_[c] * meanRoomReverb_[c];
    if (spread > 0 && cov > 0 && cov * cov / spread > best) {
      best = cov * cov / spread;
      roomDecay_ = kRoomDecays[c];
    }
  }
  for (size_t k = 0; k < b; ++k) {
    const double r = tail_[k] = roomDecay_ * tail_[k] + (past != nullptr ? past[k] : 0.0f), p = power_[k];
    meanTail_[k] += rate * (r - meanTail_[k]);
    meanTail2_[k] += rate * (r * r - meanTail2_[k]);
    meanBandTail_[k] += rate * (far[k] * r - meanBandTail_[k]);
    meanOutTail_[k] += rate * (p * r - meanOutTail_[k]);
  }
  LearnLeftover(whole);
  for (size_t k = 0; k < b; ++k) {
    distortionGain_[k] = static_cast<float>(Distortion(k));
    tailGain_[k] = static_cast<float>(Tail(k));
  }
}

void ResidualEchoSuppressor::DecayLeftover() {
  const size_t b = static_cast<size_t>(bands_);
  double whole[3] = {};
  for (size_t d = 0; d < 3; ++d) {
    const size_t at = static_cast<size_t>(std::min(delay_ + static_cast<int>(d), delays_)) * b;
    for (size_t k = 0; k < b; ++k) whole[d] += history_[at + k];
  }
  const double silent = kLeftoverFloor * meanWhole_;
  const bool pause = whole[0] <= silent && whole[1] <= silent && whole[2] <= silent, starts = pause && !pause_;
  pause_ = pause;
  for (size_t k = 0; k < b; ++k) {
    if (whole[0] <= silent) leftover_[k] *= leftoverDecay_[k];
    const double noise = kNoiseBias * noise_[k], before = lastCapture_[k] - noise;
    if (starts) decaying_[k] = before > kDecayOverNoise * noise;
    if (!pause || !decaying_[k]) continue;
    if (before < noise) {
      decaying_[k] = 0;
      continue;
    }
    const int frames = ++decayFrames_[k];
    const double rate = std::max(kLearnRate, 1.0 / frames);
    decayNow_[k] += rate * (power_[k] - noise - decayNow_[k]);
    decayBefore_[k] += rate * (before - decayBefore_[k]);
    if (decayBefore_[k] > 0)
      leftoverDecay_[k] = static_cast<float>(std::clamp(decayNow_[k] / decayBefore_[k], 0.0, kMaxDecay));
    if (frames % kDecayFrames == 0) decaying_[k] = 0;
  }
  std::copy(power_.begin(), power_.end(), lastCapture_.begin());
}

void ResidualEchoSuppressor::LearnLeftover(double whole) {
  const size_t b = static_cast<size_t>(bands_);
  leftoverPlays_ = false;
  if (whole <= kLeftoverFloor * meanWhole_ || whole <= 0) return;
  // (a sample step's power in each bin keeps a silent band's logarithm finite)
  const double floor = static_cast<double>(frame_) * kBinsPerBand;
  const float* far = &history_[static_cast<size_t>(delay_) * b];
  const double w = std::log(whole + floor * bands_);
  const bool learnt = logLearned_ > kLeftoverMinLearned;
  // Per band, the model as learnt so far: the mean of the logarithm of the capture's power for this
  // frame's far end and how far a frame lies from it (a standard deviation); the capture's.
  double* mean = scratch_.data();
  double* deviation = mean + b;
  double* capture = leftoverLog_.data();
  double over = 0, sumCapture = 0, sumModel = 0;
  for (size_t k = 0; k < b; ++k) {
    const double* m = &logMeans_[9 * k];  // u, w, y, uu, uw, ww, uy, wy, yy
    const double u = std::log(far[k] + floor);
    const double su = m[3] - m[0] * m[0], sw = m[5] - m[1] * m[1], suw = m[4] - m[0] * m[1];
    const double suy = m[6] - m[0] * m[2], swy = m[7] - m[1] * m[2], sy = m[8] - m[2] * m[2];
    const double det = su * sw - suw * suw;
    double bu = 0, bw = 0;
    if (su > 0 && sw > 0 && det > 1e-6 * su * sw) {
      bu = (suy * sw - swy * suw) / det;
      bw = (swy * su - suy * suw) / det;
    } else if (su > 0) {
      bu = suy / su;
    }
    mean[k] = m[2] + bu * (u - m[0]) + bw * (w - m[1]);
    deviation[k] = std::sqrt(std::max(0.0, sy - bu * suy - bw * swy));
    capture[k] =
        std::log(std::max(static_cast<double>(power_[k]), static_cast<double>(kNoiseBias * noise_[k])) + floor);
    if (!learnt) continue;
    over += (capture[k] - mean[k]) / std::max(deviation[k], kLeftoverMinDeviation);
    sumCapture += capture[k];
    sumModel += mean[k];
    leftover_[k] = static_cast<float>(std::max({0.0, std::exp(mean[k] + kLeftoverSpread * deviation[k]) - floor,
                                                leftoverDecay_[k] * static_cast<double>(leftover_[k])}));
  }
  if (learnt) {
    leftoverPlays_ = true;
    leftoverOver_ = over / static_cast<double>(b);
    const double x = sumCapture, y = sumModel;
    double* f = follows_;  // the means of x, y, x x, y y, x y
    f[0] += kFollowsRate * (x - f[0]);
    f[1] += kFollowsRate * (y - f[1]);
    f[2] += kFollowsRate * (x * x - f[2]);
    f[3] += kFollowsRate * (y * y - f[3]);
    f[4] += kFollowsRate * (x * y - f[4]);
    const double sx = f[2] - f[0] * f[0], sy = f[3] - f[1] * f[1];
    leftoverFollows_ = sx > 0 && sy > 0 ? (f[4] - f[0] * f[1]) / std::sqrt(sx * sy) : 0.0;
    if (leftoverOver_ > kLeftoverLearnOver) return;
  }
  const double rate = std::max(kLearnRate, 1.0 / (logLearned_ + 1));
  ++logLearned_;
  for (size_t k = 0; k < b; ++k) {
    double* m = &logMeans_[9 * k];
    const double u = std::log(far[k] + floor);
    const double y = learnt ? std::min(capture[k], mean[k] + kLeftoverClip * deviation[k]) : capture[k];
    m[0] += rate * (u - m[0]);
    m[1] += rate * (w - m[1]);
    m[2] += rate * (y - m[2]);
    m[3] += rate * (u * u - m[3]);
    m[4] += rate * (u * w - m[4]);
    m[5] += rate * (w * w - m[5]);
    m[6] += rate * (u * y - m[6]);
    m[7] += rate * (w * y - m[7]);
    m[8] += rate * (y * y - m[8]);
  }
}

double ResidualEchoSuppressor::Distortion(size_t k) const {
  const double spreadBand = meanBand2_[k] - meanBand_[k] * meanBand_[k];
  const Regression r =
      OnTwo(k, spreadBand, meanWhole2_ - meanWhole_ * meanWhole_, meanBandWhole_[k] - meanBand_[k] * meanWhole_,
            meanOutWhole_[k] - meanOut_[k] * meanWhole_);
  return r.explained * r.gain;
}

double ResidualEchoSuppressor::Tail(size_t k) const {
  const double spreadBand = meanBand2_[k] - meanBand_[k] * meanBand_[k];
  const Regression r =
      OnTwo(k, spreadBand, meanTail2_[k] - meanTail_[k] * meanTail_[k], meanBandTail_[k] - meanBand_[k] * meanTail_[k],
            meanOutTail_[k] - meanOut_[k] * meanTail_[k]);
  return r.explained * r.gain;
}

ResidualEchoSuppressor::Regression ResidualEchoSuppressor::OnTwo(size_t k, double spreadBand, double spread,
                                                                 double together, double out) const {
  const double spreadOut = meanOut2_[k] - meanOut_[k] * meanOut_[k];
  const double outBand = meanOutBand_[k] - meanOut_[k] * meanBand_[k];
  if (spreadOut <= 0 || spread <= 0) return {};
  // Both at once; the second alone where the band's own takes a negative gain or the two cannot be
  // told apart.
  double a = 0, c = out / spread;
  const double det = spreadBand * spread - together * together;
  if (spreadBand > 0 && det > 1e-6 * spreadBand * spread) {
    a = (outBand * spread - out * together) / det;
    c = (out * spreadBand - outBand * together) / det;
    if (a < 0) {
      a = 0;
      c = out / spread;
    }
  }
  if (c <= 0) return {};
  // The share of the capture's variance explained past what the band's own power explains alone.
  const double alone = spreadBand > 0 && outBand > 0 ? outBand * outBand / spreadBand : 0.0;
  return {c, std::clamp((a * outBand + c * out - alone) / spreadOut, 0.0, 1.0)};
}

double ResidualEchoSuppressor::Coherence(int d) const {
  // Each bin's coherence weighted by the far end's power in it: the bins where the far end plays
  // most carry most of its echo.
  const size_t bins = static_cast<size_t>(size_ / 2 + 1), at = static_cast<size_t>(d) * bins;
  if (coherent_[static_cast<size_t>(d)] < kMinCoherent) return 0.0;
  double sum = 0, weight = 0;
  for (size_t k = 1; k + 1 < bins; ++k) {
    const double out = binOut_[at + k], far = binFar_[at + k];
    weight += far;
    // (a capture bin under a sample step's power holds nothing: in silence the transform leaves
    // a trace of the far end in it, coherent with it)
    sum += std::norm(cross_[at + k]) / (out + static_cast<double>(guard_[static_cast<size_t>(d)]));
  }
  return weight > 0 ? sum / weight : 0.0;
}

void ResidualEchoSuppressor::TrackNoise() {
  const size_t b = static_cast<size_t>(bands_), width = kNoiseSpans + 1;
  for (size_t k = 0; k < b; ++k) {
    // From a whole frame: a smoother rising from nothing would set the noise far under it.
    smoothed_[k] = frames_ <= 2 ? power_[k] : smoothed_[k] + kBandSmoothing * (power_[k] - smoothed_[k]);
    if (frames_ <= 2) continue;
    float* minima = &spanMinima_[k * width];
    if (spanFrames_ == 0 || smoothed_[k] < minima[0]) minima[0] = smoothed_[k];
    float least = minima[0];
    for (int s = 1; s <= std::min(kNoiseSpans, spans_); ++s) least = std::min(least, minima[s]);
    noise_[k] = least;
  }
  if (frames_ <= 2 || ++spanFrames_ < kNoiseSpanFrames) return;
  spanFrames_ = 0;
  ++spans_;
  for (size_t k = 0; k < b; ++k) {
    float* minima = &spanMinima_[k * width];
    std::copy_backward(minima, minima + kNoiseSpans, minima + kNoiseSpans + 1);
  }
}

void ResidualEchoSuppressor::TrackMisfit() {
  double taken = 0, left = 0, noise = 0;
  for (size_t k = 0; k < static_cast<size_t>(bands_); ++k) {
    taken += cancelledPower_[k];
    left += power_[k];
    noise += noise_[k];
  }
  takenMean_ += kMisfitRate * (taken - takenMean_);
  leftMean_ += kMisfitRate * (left - leftMean_);
  cleanTaken_ += kLearnRate * (taken - cleanTaken_);
  cleanNoise_ += kLearnRate * (noise - cleanNoise_);
  const double alone = 10.0 * std::log10((takenMean_ + 1.0) / (leftMean_ + 1.0));
  const double clean = 10.0 * std::log10((cleanTaken_ + 1.0) / (cleanNoise_ + 1.0));
  cleanLine_ = static_cast<float>(std::clamp(1.0 + (clean - kCleanLineDb) / kMisfitRampDb, 0.0, 1.0));
  // (how far the far end talks alone: the canceller takes out as much as it leaves, clean line or not)
  const float farAlone = static_cast<float>(std::clamp(1.0 + alone / kMisfitRampDb, 0.0, 1.0));
  farAloneNoisy_ = static_cast<float>(std::clamp(1.0 + (alone + kNoisyAloneDb) / kMisfitRampDb, 0.0, 1.0));
  misfit_ = farAlone * cleanLine_;
}

size_t ResidualEchoSuppressor::FarMeans(int d) const {
  if (!whole_) d = 0;
  return static_cast<size_t>((meanFarAt_ + delays_ - d) % delays_) * static_cast<size_t>(bands_);
}

bool ResidualEchoSuppressor::Gains() {
  const size_t b = static_cast<size_t>(bands_);
  const int from = std::max(0, delay_ - 1), to = std::min(delays_ - 1, delay_ + 1);
  // The echo path's power gain over all bands together.
  double pooled = 0;
  for (int d = from; d <= to; ++d) {
    double cov = 0, spread = 0;
    for (size_t k = 0; k < b; ++k) {
      const size_t m = FarMeans(d) + k;
      cov += meanProduct_[static_cast<size_t>(d) * b + k] - meanOut_[k] * meanFar_[m];
      spread += meanFar2_[m] - meanFar_[m] * meanFar_[m];
    }
    if (spread > 0) pooled = std::max(pooled, cov / spread);
  }
  size_t means[3] = {};  // FarMeans of from..to
  for (int d = from; d <= to; ++d) means[d - from] = FarMeans(d);
  // A near talker heard (see kLeftNoiseOver), by the echo estimated for the frame before.
  double nearPower = 0, around = 0;
  for (size_t k = 0; k < b; ++k) {
    const double rest = kNoiseBias * noise_[k] + std::max(echo_[k], left_[k]);
    nearPower += std::max(0.0, smoothed_[k] - kRoom * rest);
    around += rest;
  }
  if (nearPower >= kNearShare * around) {
    nearHold_ = kNearHoldFrames;
  } else if (nearHold_ > 0) {
    --nearHold_;
  }
  // What the canceller leaves is held on a clean line while the far end talks alone (see
  // kLeftDecay), and under a noise, over it, while no near talker was heard either.
  const bool holdClean = misfit_ > 0.5f, holdNoisy = cleanLine_ < 0.5f && farAloneNoisy_ > 0.5f && nearHold_ == 0;
  // On a clean line the leftover modelled counts as echo while the far end talks alone (see
  // kLeftoverAloneOver).
  const bool leftoverAlone = cleanLine_ > 0.5f && leftoverPlays_ && leftoverOver_ <= kLeftoverAloneOver &&
                             leftoverFollows_ >= kLeftoverFollows;
  bool unity = true;
  for (size_t k = 0; k < b; ++k) {
    // The echo path's power gain in the band, at the delay found and its neighbours, times the
    // most the far end played there at those delays.
    double slope = 0, far = 0;
    for (int d = from; d <= to; ++d) {
      const size_t at = static_cast<size_t>(d) * b + k, m = means[d - from] + k;
      const double spread = meanFar2_[m] - meanFar_[m] * meanFar_[m];
      if (spread > 0) slope = std::max(slope, (meanProduct_[at] - meanOut_[k] * meanFar_[m]) / spread);
      far = std::max(far, static_cast<double>(history_[at]));
    }
    slope = std::max(slope, kPooledShare * pooled);
    echo_[k] = std::max({static_cast<float>(slope * far), kEchoDecay * echo_[k],
                         std::max(kCancelledShare, misfit_) *
                             std::min(cancelledPower_[k], following_[k] / kCancelledShare)});
    taken_[k] = std::max(kLeftDecay * taken_[k], cancelledPower_[k]);
    const float now = std::min({power_[k], smoothed_[k], taken_[k]});
    const float leftNow = holdClean ? cleanLine_ * now
                        : holdNoisy ? std::max(0.0f, now - kLeftNoiseOver * kNoiseBias * noise_[k])
                                    : 0.0f;
    left_[k] = std::max(kLeftDecay * left_[k], leftNow);
    // What the canceller cannot model goes as far as it is estimated (see kDistortionOver), and
    // counts as echo while what it leaves is held under a noise (see kLeftNoiseOver).
    const double held = std::max(smoothed_[k], power_[k]);
    const double unmodelled =
        std::max(kDistortionOver * distortionGain_[k] * farWhole_, kTailOver * tailGain_[k] * tail_[k]);
    // (the leftover modelled where it stands over the noise: under it, the noise's level holds it)
    const double leftover =
        leftoverAlone && leftover_[k] >= kNoiseBias * noise_[k] ? static_cast<double>(leftover_[k]) : 0.0;
    const double echo = std::max(
        {static_cast<double>(echo_[k]), static_cast<double>(left_[k]), holdNoisy ? unmodelled : 0.0, leftover});
    // What the band holds besides its noise and the echo is the near end's; the echo goes as far
    // as that leaves room, the noise with it where it is louder than the near end (the noise
    // comes back as comfort noise).
    const double heard = misfit_ > 0.5f ? std::min(smoothed_[k], power_[k]) : smoothed_[k];
    const double nearEnd = std::max(0.0, heard - kRoom * (kNoiseBias * noise_[k] + echo));
    const double kept = echo > 0 ? nearEnd / (nearEnd + over_ * echo) : 1.0;
    const double left = held > 0 ? 1.0 - unmodelled / held : 1.0;
    gain_[k] = static_cast<float>(std::sqrt(std::max(floor_ * floor_, std::min({1.0, kept, left}))));
    if (gain_[k] < 1.0f) unity = false;
  }
  return unity;
}

void ResidualEchoSuppressor::Process(int16_t* x, const int16_t* ref, const int16_t* cancelled, bool learn) {
  const size_t n = static_cast<size_t>(frame_), b = static_cast<size_t>(bands_);
  ++frames_;
  for (size_t i = 0; i < n; ++i) {
    input_[i] = input_[n + i];
    input_[n + i] = x[i];
    reference_[i] = reference_[n + i];
    reference_[n + i] = ref[i];
    cancelled_[i] = cancelled_[n + i];
    cancelled_[n + i] = cancelled[i];
  }
  // Both real signals in one transform: the capture as the real part, the far end as the
  // imaginary one.
  std::fill(re_.begin(), re_.end(), 0.0f);
  std::fill(im_.begin(), im_.end(), 0.0f);
  for (size_t i = 0; i < 2 * n; ++i) {
    const size_t r = static_cast<size_t>(reversed_[i]);
    re_[r] = window_[i] * input_[i];
    im_[r] = window_[i] * reference_[i];
  }
  Fft(re_.data(), im_.data(), size_);
  const int half = size_ / 2;
  const size_t bins = static_cast<size_t>(half + 1);
  std::complex<float>* farSpectrum = &farSpectra_[static_cast<size_t>(farAt_) * bins];
  // A band's powers are summed in registers over its bins (which follow each other) and stored
  // once: summed in place, each bin's addition waited on the store of the last.
  size_t band = 0;
  float bandOut = 0, bandFar = 0;
  for (int k = 0; k <= half; ++k) {
    // z = X + iY for real X (capture) and Y (far end), m its mirror: X = (z + m*) / 2,
    // Y = (z - m*) / 2i.
    const size_t at = static_cast<size_t>(k), mirror = static_cast<size_t>((size_ - k) % size_);
    const float zr = re_[at], zi = im_[at], mr = re_[mirror], mi = im_[mirror];
    const float outR = 0.5f * (zr + mr), outI = 0.5f * (zi - mi);
    const float farR = 0.5f * (zi + mi), farI = 0.5f * (mr - zr);
    spectrum_[static_cast<size_t>(k)] = {outR, outI};
    farSpectrum[k] = {farR, farI};
    if (static_cast<size_t>(bandOf_[static_cast<size_t>(k)]) != band) {
      power_[band] = bandOut;
      far_[band] = bandFar;
      band = static_cast<size_t>(bandOf_[static_cast<size_t>(k)]);
      bandOut = bandFar = 0;
    }
    bandOut += outR * outR + outI * outI;
    bandFar += farR * farR + farI * farI;
  }
  power_[band] = bandOut;
  far_[band] = bandFar;
  float outEnergy = 0, farEnergy = 0;
  for (size_t k = 0; k < b; ++k) {
    outEnergy += power_[k];
    farEnergy += far_[k];
  }
  farEnergy_[static_cast<size_t>(farAt_)] = farEnergy;
  const float floorEnergy = static_cast<float>(frame_) * static_cast<float>(bins);
  TrackNoise();
  std::copy_backward(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(b), history_.end());
  std::copy(far_.begin(), far_.end(), history_.begin());
  if (learn && hold_ == 0) {
    // The coherence's means, around the delay last found (before this frame's search), all at
    // one pace from nothing and over the same frames for each delay, so that a mean of few
    // frames does not read as a coherent one.
    const float rate = static_cast<float>(kLearnRate);
    for (int d = std::max(0, delay_ - 1); d <= std::min(delays_ - 1, delay_ + 1); ++d) {
      const std::complex<float>* far = &farSpectra_[static_cast<size_t>((farAt_ + delays_ - d) % delays_) * bins];
      std::complex<float>* cross = &cross_[static_cast<size_t>(d) * bins];
      float* out = &binOut_[static_cast<size_t>(d) * bins];
      float* farPower = &binFar_[static_cast<size_t>(d) * bins];
      const size_t slot = static_cast<size_t>((farAt_ + delays_ - d) % delays_);
      ++coherent_[static_cast<size_t>(d)];
      // Each frame counts once, however loud: its spectra are taken at unit energy (the capture's
      // with a sample step's power in each bin added, so that a silent capture stays silent).
      const float scaleOut = 1.0f / std::sqrt(outEnergy + floorEnergy), scaleFar = 1.0f / std::sqrt(farEnergy_[slot] + floorEnergy);
      const float sc = scaleOut * scaleFar, so2 = scaleOut * scaleOut, sf2 = scaleFar * scaleFar;
      guard_[static_cast<size_t>(d)] += rate * (static_cast<float>(frame_) * so2 - guard_[static_cast<size_t>(d)]);
      for (size_t k = 0; k < bins; ++k) {
        const float sr = spectrum_[k].real(), si = spectrum_[k].imag(), fr = far[k].real(), fi = far[k].imag();
        cross[k] += rate * (sc * std::complex<float>(sr * fr + si * fi, si * fr - sr * fi) - cross[k]);
        out[k] += rate * (so2 * (sr * sr + si * si) - out[k]);
        farPower[k] += rate * (sf2 * (fr * fr + fi * fi) - farPower[k]);
      }
    }
  }
  if (learn) Learn();
  DecayLeftover();
  farAt_ = (farAt_ + 1) % delays_;

  bool unity = true;
  if (EchoFound()) {
    CancelledPowers();
    TrackFollowing();
    TrackMisfit();
    unity = Gains();
  } else {
    std::fill(echo_.begin(), echo_.end(), 0.0f);
    std::fill(left_.begin(), left_.end(), 0.0f);
    std::fill(taken_.begin(), taken_.end(), 0.0f);
    nearHold_ = 0;
    std::fill(gain_.begin(), gain_.end(), 1.0f);
  }

  int16_t out[kSuppressorMaxFrame];
  if (!delayed_ && !EchoFound()) {
    // Without an echo the frame goes out as it came, without delay.
    std::copy(x, x + n, out);
  } else if (unity && unity_) {
    std::copy(held_.begin(), held_.end(), out);
  } else if (unity) {
    for (size_t i = 0; i < n; ++i) out[i] = ResidualRound16(overlap_[i] + window_[i] * window_[i] * input_[i]);
  } else {
    // What the gain takes of a band's noise comes back as noise of the band's level, so that
    // the noise does not drop whenever the far end talks. Its draws follow the time (each frame's
    // start from the frame's count), whatever the frames before took of them. The inverse
    // transform is the forward one of the conjugate spectrum (the output is real).
    seed_ = 1u + static_cast<uint32_t>(frames_) * 2654435761u;
    for (size_t k = 0; k < b; ++k)
      comfort_[k] = std::sqrt(kNoiseBias * noise_[k] / kBinsPerBand * (1.0f - gain_[k] * gain_[k]) / 2.0f);
    for (int k = 0; k <= half; ++k) {
      const size_t band = static_cast<size_t>(bandOf_[static_cast<size_t>(k)]);
      const float g = gain_[band];
      std::complex<float> v = g * spectrum_[static_cast<size_t>(k)];
      if (g < 1.0f) {
        const float nr = Random(), ni = Random();
        v += std::complex<float>(comfort_[band] * nr, comfort_[band] * ni);
      }
      spectrum_[static_cast<size_t>(k)] = v;
    }
    RealInverse();
    const float scale = 1.0f / static_cast<float>(size_);
    for (size_t i = 0; i < n; ++i) {
      out[i] = ResidualRound16(overlap_[i] + window_[i] * synthesis_[i] * scale);
      overlap_[i] = window_[n + i] * synthesis_[n + i] * scale;
    }
  }
  if (unity) {
    for (size_t i = 0; i < n; ++i) overlap_[i] = window_[n + i] * window_[n + i] * input_[n + i];
  }
  unity_ = unity;
  // Into the frame's delay once an echo is seen (a frame said twice), out of it once it is gone
  // and the last two frames went out untouched (a frame left out): once or twice a call.
  delayed_ = EchoFound() || !unity;
  std::copy(x, x + n, held_.begin());
  std::copy(out, out + n, x);
}

}  // namespace dederi
