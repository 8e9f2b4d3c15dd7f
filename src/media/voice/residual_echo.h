// Residual echo suppression by bands, for the audio processing module: what the echo canceller
// leaves of the far end's echo is taken out band by band and frame by frame, by what the far end
// played, not by how loud a frame is. Under a steady noise as loud as the echo the canceller
// learns for many seconds, and a frame's level tells an echo neither from the noise nor from a
// quiet near talker. The suppressor learns instead, band by band, how the power the far end
// played at each delay within reach shows up in the power of the capture (a regression of the two
// powers over the last second or so: a steady noise adds to the capture's power but does not
// follow the far end, so it blurs the regression without hiding the echo), and takes that much
// away in each band where it lies; a near talker louder than the echo in a band keeps that band.
// What the canceller cannot model is learnt the same way: a loudspeaker's distortion, from the far
// end's whole power, and a room's tail past the canceller's filter, from the far end's power past
// its reach reverberated at the room's decay. On a clean line, what the canceller leaves of a
// loudspeaker's distortion is also modelled on the logarithms of the powers, and taken away where
// the capture follows that model from frame to frame (the far end talking alone).
// Until the far end's power is seen in the capture at some delay, frames pass exactly as they
// came; from then on they come out one frame late (overlapping windows of two frames). The far
// end given with a frame is the one the canceller was given for it.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace dederi {

class ResidualEchoSuppressor {
 public:
  // For frames of `frame` samples (10 ms), following delays of 0..`delays`-1 frames.
  void Init(int frame, int delays);
  // The most a band is taken down by and how much more echo than estimated is taken away there
  // (the echo control's suppression level).
  void SetStrength(double floorDb, double overEstimate);
  // The canceller's filter reaches `frames` frames past the far end given with a frame (all the
  // delays followed until told; a tail past those is not estimated).
  void SetCancellerReach(int frames);
  // Takes in the capture frame `x` after the canceller, the far end `ref` and what the canceller
  // took out of the frame `cancelled` (all `frame` samples) and hands back in `x` the previous
  // frame with the echo taken out (the frame itself, untouched, while no echo is seen). `learn`:
  // the far end played within reach of the frame, so that the frame tells how its echo comes
  // back.
  void Process(int16_t* x, const int16_t* ref, const int16_t* cancelled, bool learn);
  // Whether the capture handed in holds the whole echo (the canceller's output is not used): the
  // echo's power then follows the far end's at its delay from the first frame of a phrase on, and
  // its regression takes the far end's means at that delay. After the canceller, what is left at
  // a phrase's start is what the canceller's filter misfits, taken with the means of now.
  void SetWholeEcho(bool whole) { whole_ = whole; }
  // The echo path changed (the canceller started afresh on an echo that moved): the means learnt
  // of the old one count from now on as a few frames do (see kRelearnFrames), so that the delay
  // and the regressions follow the new path within a few tenths of a second of far-end signal. The
  // echo stays found meanwhile.
  void Relearn();
  // The far end's power is seen in the capture (held for a while after it was last seen).
  bool EchoFound() const { return hold_ > 0; }
  // How closely the steps of the capture's band powers follow the far end's at that delay (their
  // correlation, on average over the bands) at the last frame learnt from.
  double EchoCorrelation() const { return correlation_; }
  // The delay the far end's power shows up at in the capture, in frames (the last one found).
  int EchoDelayFrames() const { return delay_; }

 private:
  // An in-place forward transform of `size` points (size_ or half of it), real and imaginary parts
  // apart, taken in in bit-reversed order (reversed_, shifted right by one for half the size)
  // and handed back in order; the inverse is the forward transform of the conjugate.
  void Fft(float* re, float* im, int size) const;
  // The bins of what the canceller took out into cancelledSpectrum_, their band powers into
  // cancelledPower_.
  void CancelledPowers();
  // Per band, the power of the capture that follows the canceller's estimate bin by bin
  // (following_; see kFollowRate).
  void TrackFollowing();
  // The real signal of the bins in spectrum_ into synthesis_.
  void RealInverse();
  void Learn();
  // Learns, at the delay found, how the capture's band powers follow the far end's in the band and
  // its whole power, and its band powers past the canceller's reach reverberated at the room's
  // decay (found here too).
  void LearnUnmodelled(double rate);
  // How much of the far end's whole power (distortion) and of its reverberation past the
  // canceller's reach (tail) shows up in band `k`, as far as their regressions explain the band's
  // power (see OnTwo).
  double Distortion(size_t k) const;
  double Tail(size_t k) const;
  // Learns, while the far end plays, how the logarithm of the capture's power in each band follows
  // those of the far end's power in the band and of its whole power `whole` at the delay found, and
  // sets leftover_ from it (see kLeftoverFloor).
  void LearnLeftover(double whole);
  // While the far end is silent at the delay found, the leftover decays as the capture's band
  // powers were seen to fall in its earlier pauses; learns that fall (see kDecayOverNoise).
  void DecayLeftover();
  // The regression of the capture's power in band `k` on the far end's power there at the delay
  // found and a second power at once (the second's spread, its covariance with the first and with
  // the capture's power): the second's gain, and how far it counts (the share of the capture's
  // variance it explains past the first alone).
  struct Regression {
    double gain = 0, explained = 0;
  };
  Regression OnTwo(size_t k, double spreadBand, double spread, double together, double out) const;
  // The magnitude-squared coherence of capture and far end at delay `d`, over the bins.
  double Coherence(int d) const;
  // The noise's level in each band: the least of its smoothed power over the last few seconds.
  void TrackNoise();
  // Follows how much the canceller takes out against what it leaves and the noise (misfit_).
  void TrackMisfit();
  // Sets gain_ from the echo estimated in each band; false when every band passes whole.
  bool Gains();
  // Where in meanFar_ and meanFar2_ the far end's means at delay `d` lie (those of now unless the
  // capture holds the whole echo).
  size_t FarMeans(int d) const;
  float Random();

  int frame_ = 0, size_ = 0, bands_ = 0, delays_ = 0;
  double floor_ = 0.1, over_ = 2.0;
  std::vector<float> window_;             // sine window over two frames
  // The twiddles of the transform's stages: those of a butterfly's half span h at h..2h-1.
  std::vector<float> twiddleRe_, twiddleIm_;
  std::vector<int> reversed_;
  std::vector<int> bandOf_;     // the band of each bin
  std::vector<float> re_, im_;  // the transform's buffer
  std::vector<float> synthesis_;  // a frame's two halves, synthesized
  std::vector<std::complex<float>> spectrum_;  // the capture's (after the canceller)
  std::vector<float> input_, reference_, cancelled_;  // the last two frames of each
  std::vector<float> overlap_;            // the second half of the last frame's synthesis
  std::vector<int16_t> held_;             // the last frame as it came
  // This frame's band powers: capture, far end, and what the canceller took out (the echo it
  // estimated and removed).
  std::vector<float> power_, far_, cancelledPower_;
  // This frame's bins of what the canceller took out; per bin, the smoothed cross spectrum of the
  // capture with them and the powers of both; per band, the capture's power that follows them.
  std::vector<std::complex<float>> cancelledSpectrum_, leftCross_;
  std::vector<float> leftPower_, takenPower_, following_;
  std::vector<float> history_;            // far-end band powers, delays_ + 1 frames, newest first
  // Running means over the frames learned from: of the capture's power and its square, of the
  // far end's and its square, and of their product at each delay. The far end's means as they
  // were after each of the last delays_ frames learnt from (a ring, newest at meanFarAt_): those
  // of the far end at delay d are those of d frames ago, and a regression at delay d takes them
  // (the means of now run ahead of the echo by d at the start of a phrase).
  std::vector<double> meanOut_, meanOut2_, meanFar_, meanFar2_, meanProduct_;
  int meanFarAt_ = 0;
  // The same of the steps from one frame to the next, by which the delay is found.
  std::vector<float> lastPower_;
  std::vector<double> meanStep2_, meanFarStep2_, meanStepProduct_, stepNorm_;
  std::vector<double> scratch_;  // 2 bands_ values
  // A new echo must also be coherent with the far end: the capture's spectrum follows the far
  // end's, phase and all, at the delay found (a near talker in the far end's rhythm follows its
  // powers, not its waveform). Far-end spectra of the last delays_ frames (a ring, newest at
  // farAt_), the running means of each bin's power (capture, far end) and of the cross spectrum
  // at each delay, updated around the delay found while no echo is seen.
  std::vector<std::complex<float>> farSpectra_, cross_;
  std::vector<float> binOut_, binFar_;
  std::vector<int> coherent_;  // frames taken in at each delay
  std::vector<float> farEnergy_;  // of each far-end spectrum in farSpectra_
  std::vector<float> guard_;      // per delay: the mean of a sample step's power, at the capture's scale
  int farAt_ = 0;
  // Running means over the frames learnt from, at the delay found: of the far end's power in each
  // band, its square and its product with the far end's whole power, of the capture's products
  // with both, and of the whole power and its square; the whole power at the last frame learnt.
  std::vector<double> meanBand_, meanBand2_, meanBandWhole_, meanOutBand_, meanOutWhole_;
  double meanWhole_ = 0, meanWhole2_ = 0, farWhole_ = 0;
  // Per room decay tried: the far end's whole power reverberated at it, the running means of that,
  // its square and its product with the capture's whole power; that power's mean; the decay that
  // fits best.
  static constexpr int kRoomDecayCount = 8;
  double roomReverb_[kRoomDecayCount] = {}, meanRoomReverb_[kRoomDecayCount] = {}, meanRoomReverb2_[kRoomDecayCount] = {},
         meanCaptureReverb_[kRoomDecayCount] = {};
  double meanCapture_ = 0;
  float roomDecay_ = 0.5f;
  // Per band: the far end's power past the canceller's reach reverberated at the room's decay, the
  // running means of that, its square, its product with the capture's power and with the far end's
  // power in the band at the delay found.
  std::vector<double> tail_, meanTail_, meanTail2_, meanOutTail_, meanBandTail_;
  int reach_ = 0;  // see SetCancellerReach
  std::vector<float> distortionGain_, tailGain_;  // per band: Distortion and Tail, last solved
  // Per band, the running means of the logarithms of the far end's power in the band at the delay
  // found, of its whole power there and of the capture's power, of their squares and products,
  // over the frames learnt from (see kLeftoverFloor); the leftover so modelled for this frame; the
  // logarithm of this frame's capture power.
  std::vector<double> logMeans_;
  std::vector<float> leftover_;
  std::vector<double> leftoverLog_;
  int logLearned_ = 0;
  // While the far end plays (leftoverPlays_): how far this frame's capture lies over the model, in
  // standard deviations on average over the bands, and the correlation of the sums of the bands'
  // logarithms, captured and modelled, over the last frames (see kLeftoverAloneOver), from the
  // running means of those sums, their squares and product.
  double leftoverOver_ = 0, leftoverFollows_ = 0;
  double follows_[5] = {};
  bool leftoverPlays_ = false;
  // Per band, over the far end's pauses (see kDecayOverNoise): the means of what the capture
  // holds over its noise and of that of the frame before, the frames taken in, whether this pause
  // is taken in; the capture's power of the frame before; and the decay so read.
  std::vector<double> decayNow_, decayBefore_;
  std::vector<int> decayFrames_;
  std::vector<char> decaying_;
  std::vector<float> lastCapture_, leftoverDecay_;
  bool pause_ = false;
  // Per band: the gain applied, the echo estimated, the comfort noise's amplitude per bin.
  std::vector<float> gain_, echo_, comfort_;
  // Per band: what the canceller left while the far end talked alone and what it took out, held
  // (see kLeftDecay).
  std::vector<float> left_, taken_;
  std::vector<float> smoothed_, noise_;  // per band: the power smoothed, the noise's level
  // Per band, the least smoothed power of each of the last few spans of frames (the newest first,
  // still open) and how many spans closed so far.
  std::vector<float> spanMinima_;
  int spanFrames_ = 0, spans_ = 0;
  uint32_t seed_ = 1;     // of the comfort noise
  uint64_t frames_ = 0;   // frames processed
  int learned_ = 0;
  int delay_ = 0;  // the delay the echo shows up at, in frames
  double correlation_ = 0;  // see EchoCorrelation
  int hold_ = 0;
  // The means of what the canceller took out and of what it left over the last few frames, of what
  // it took out and of the noise over the last second or so, and the share of what it took out
  // that a band's echo is taken to be at least (0..1; see kMisfitRate).
  double takenMean_ = 0, leftMean_ = 0, cleanTaken_ = 0, cleanNoise_ = 0;
  float misfit_ = 0;
  // How far the line counts as clean (0..1: the canceller's take stands kCleanLineDb over the
  // noise; misfit_ is this times how far the far end talks alone), and the far end as talking
  // alone for what is held under a noise (0..1: the canceller takes out no more than kNoisyAloneDb
  // less than it leaves).
  float cleanLine_ = 0, farAloneNoisy_ = 0;
  int nearHold_ = 0;  // frames a near talker heard still counts (see kNearHoldFrames)
  bool unity_ = true;     // the last frame went out untouched
  bool delayed_ = false;  // frames go out a frame late
  bool whole_ = false;    // see SetWholeEcho
};

}  // namespace dederi
