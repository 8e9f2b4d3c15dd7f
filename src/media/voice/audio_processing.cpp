#include "media/voice/audio_processing.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/coding/audio_frame.h"
#include "media/system/trace.h"
#include "media/voice/residual_echo.h"
#include "media/voice/utility.h"

namespace dederi {
namespace {

std::atomic<uint32_t> g_refused_calls{0};

constexpr int kMaxFrame = 480;  // 10 ms at 48 kHz
// The echo canceller's filter covers this much echo path; the far end is handed to it this much
// earlier than the reported delay says, so that a delay reported too long still leaves the echo
// inside the filter.
constexpr int kTailMs = 200;
constexpr int kAlignMarginMs = 60;
// The far-end read position follows the reported delay, but is moved only when it is this far
// off, so that the jitter of the two device threads does not shift the echo path every frame.
constexpr int kAlignToleranceMs = 60;
constexpr int kReferenceRingMs = 1000;
constexpr int kMaxStreamDelayMs = 500;
// Echo metrics are taken over this many frames with far-end signal; delays are logged this often.
constexpr int kMetricsFrames = 10;
constexpr int kDelayLogFrames = 10;
constexpr int kMaxLoggedDelays = 256;
// A far-end frame with an RMS below this does not count for the metrics.
constexpr double kFarEndActiveRms = 100.0;
// Adaptive analog gain: the recommended level moves at most every 200 ms, and only for a wanted
// gain of at least this much, wanted that many updates in a row: a talker within a few dB of the
// target keeps the microphone where it is, since every move changes the level in the middle of
// what is said (clipping still lowers it at once).
constexpr int kAnalogUpdateFrames = 20;
constexpr int kAnalogDeadBandDb = 5;
constexpr int kAnalogPersistUpdates = 4;
constexpr double kWidebandLoudnessDb = 3.0;
// A far end quieter than this (RMS, about -70 dBFS) plays nothing that could come back as an echo.
constexpr double kFarEndSilentRms = 10.0;
// The residual echo suppression follows echoes up to this long after the far end is read for the
// canceller: past the canceller's reach, so that an echo longer than it is still taken down.
constexpr int kSuppressedEchoMs = kTailMs + 80;
// An echo the residual echo suppression finds at one delay for kLagFrames frames of far-end signal
// in a row outside the canceller's reach (a device that reports no delay, or a delay too short)
// moves the far end handed to the canceller so that the echo lies kAlignMarginMs into its filter
// again: within kLagWindowFrames frames after a new echo is found. Later (an echo that moves in the
// call: a device whose latency grows, a headset swapped for a speaker) only after kLateLagFrames
// such frames in which the capture's band powers follow the far end's there with a correlation of
// at least kLateCorrelation: once the canceller takes out the echo, the delay found on what it
// leaves may stay on a wrong one for a while (double talk, the far end's pauses, at correlations
// up to 0.14), and each move starts the canceller afresh; an echo that moved out of its reach
// reads 0.2-0.7 within a second.
constexpr int kLagFrames = 10;
constexpr int kLagWindowFrames = 200;
constexpr int kLateLagFrames = 50;
constexpr double kLateCorrelation = 0.25;
// A canceller started afresh there learns the echo for seconds under a noise, and until it has, its
// output holds what its half-learnt filter makes of the far end at every delay it spans, which the
// residual echo suppression (which follows the echo at the one delay found) does not foresee. Its
// output is used again only once, over the far end's frames of the last half second or so
// (kSettleRate), it takes out at least kSettledShare of what the capture holds over its noise floor
// (half: the echo left in its output is then at least 3 dB under the one in the capture), after at
// least kSettleFrames such frames; until then the suppression works on the capture itself.
// Those means are led by the far end's loud frames, but counting frames does not tell a canceller
// passed on too early from one passed on in time: on the echo grid's moved echoes (60 to 250 ms,
// G.722, a clean line), of the last 50 far-end frames whose capture held at least twice its floor,
// 60-66 % had half taken out, a median of 3-4 dB per frame, when it was passed on, in the draw
// whose echo was heard for 3.9 s after the move as in those heard for 1.4-1.9 s. Waiting for 80 %
// of such frames kept the suppression on the capture alone for longer: the moved echoes were
// heard for up to 5.8 s (up to 4.9 s before; 60 to 250 ms on a clean line 5.4 s instead of
// 2.0 s) and their ERLE fell by up to 12 dB; deciding on half of such frames instead of the means
// left the moved echoes within 0.2 s of what they were but one, heard for 5.8 s instead of 2.9 s.
constexpr double kSettleRate = 1.0 / 50;
constexpr double kSettledShare = 0.5;
constexpr int kSettleFrames = 50;
// A settled canceller whose output holds kMismatchRatio times what it took in, over the far end's
// frames of the last quarter second or so (kMismatchRate, after at least kMismatchFrames), models
// an echo path that is gone (the echo moved, inside its filter or out of it: it adds the old
// echo's image to the new one) and starts afresh as above, its output left aside until it takes
// out the echo again; the echo found then moves the far end it is given as a new echo does
// (within kLagWindowFrames). An echo moved back from 250 to 60 ms was heard for 4.7-5.8 s before,
// kept by the old image (which the canceller unlearns over seconds), and for 1-4.7 s so; at 1.5
// times it was found later, and some draws still missed 3-6 s after the move. Its means are
// cleared at every frame whose correlation lies under kLateCorrelation, so that under a noise
// (a G.722 echo moved back to 60 ms under a white noise at -46 dBov, correlation 0.18-0.27) it
// may take seconds to be found (heard for 4.9 s); passing those frames over instead of clearing
// the means found it hardly sooner (4.7 s) and kept the echo moved back from 250 to 60 ms for
// 3.6-4.2 s in draws where it had been gone within 1.2-1.7 s, PCMU and G.722, on a clean line too.
// A canceller started afresh on an echo found more than kLagWindowFrames frames before (one that
// moved in the call) has the residual echo suppression learn the echo path afresh as well
// (ResidualEchoSuppressor::Relearn): its means still hold the old path for about a second, so
// that its delay stays on the old echo's (where the canceller's image of the old path kept it
// until the restart) and its regressions on what the canceller left, while it now takes in the
// whole echo at the new delay. An echo moved back from 250 to 60 ms was heard for up to 3.6 s
// after the move, for 1.2-1.4 s so where its canceller's mismatch is found. The first alignment
// on an echo just found leaves the means as they are: they hold nothing but that echo.
constexpr double kMismatchRate = 1.0 / 25;
constexpr double kMismatchRatio = 1.25;
constexpr int kMismatchFrames = 25;
// libspeexdsp's canceller removes the DC with a notch whose width it takes from the rate it is
// told; below these rates that notch reaches well into a male voice (about -10 dB at 100 Hz at
// 8 kHz), so the canceller is told the lowest rate with the narrow notch. Only the notch and the
// adaptation's smoothing follow the rate told.
constexpr int kNarrowNotchRates[] = {12000, 24000};
// Noise suppression acts on the frames near the noise floor and leaves those this far above it
// alone, with a blend between (dB over the floor): the preprocessor's noise estimate climbs during
// speech, most of all under a low voice, and it then takes the quiet parts of the speech for noise.
constexpr double kNsBlendFromDb = 12.0;
constexpr double kNsBlendToDb = 24.0;
// A noise floor is the least frame energy over the last kFloorWindows windows of
// kFloorWindowFrames.
constexpr int kFloorWindows = 8;
constexpr int kFloorWindowFrames = 20;
// The least of many frames of a steady noise lies about 2 dB under its mean.
constexpr double kFloorBias = 1.6;
// A noise that steps up (a fan switched on) is a noise at once: frames whose energies over the
// last kSteadyFrames stay within kSteadyRatio of each other hold no speech (a talker's syllables
// move its energy 10 dB and more within 0.4 s; two talkers at once kept within 6 dB over 0.2 s),
// so their least is a floor, however long the least over the windows above takes to follow.
constexpr int kSteadyFrames = 40;
constexpr double kSteadyRatio = 4.0;
// A steady level this far over the floor is a new noise: the preprocessor starts afresh on it, as
// its own noise estimate would take it for speech for over a second (it learns a noise at once
// only from its first frames).
constexpr double kNoiseStepRatio = 10.0;
// Even afresh it needs about half a second to take the noise down; for up to kNoiseStepFrames after
// the step, a frame that holds the steady noise alone (at most 3 dB over its mean) goes down as far
// as the preprocessor takes a noise it knows.
constexpr int kNoiseStepFrames = 150;
// Crest allowance between the target peak level and the preprocessor's loudness target.
constexpr int kLoudnessBelowPeakDb = 9;
// The limiter's gain rises again by this factor per frame (about 25 dB/s).
constexpr float kLimiterRelease = 1.0292f;

// Noise suppression: the preprocessor's largest noise attenuation per level, in dB.
constexpr int kNoiseSuppressDb[] = {-8, -15, -22, -30};
// Residual echo suppression per suppression level: the most a band is taken down by, and how much
// more than the echo estimated in it is taken away.
constexpr double kEchoFloorDb[] = {-20, -25, -30};
constexpr double kEchoOverEstimate[] = {2.0, 3.0, 4.0};
// Speech probability (percent) to start and to continue speech, per likelihood.
constexpr int kProbStart[] = {90, 80, 70, 60};
constexpr int kProbContinue[] = {80, 65, 55, 45};

bool ValidRate(int rate) {
  return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
}

// Summed in integers, four sums at once: exact (at most 2^40 for the longest frame), and several
// times faster than a chain of double additions, each waiting on the last, which cost 2 % of the
// capture processing's time for the five energies a frame takes.
double Energy(const int16_t* x, int n) {
  int64_t e[4] = {};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int j = 0; j < 4; ++j) e[j] += static_cast<int32_t>(x[i + j]) * x[i + j];
  }
  for (; i < n; ++i) e[0] += static_cast<int32_t>(x[i]) * x[i];
  return static_cast<double>((e[0] + e[1]) + (e[2] + e[3]));
}

int16_t Round16(double v) {
  // Half away from zero, inline (a call to lround on every sample of every stage costs more than
  // the rounding).
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0) + std::copysign(0.5, v));
}

int Db(double numerator, double denominator) {
  if (numerator <= 0 || denominator <= 0) return -100;
  return static_cast<int>(std::lround(10.0 * std::log10(numerator / denominator)));
}

// The noise floor of a signal, frame by frame: the least frame energy (mean square) over the last
// 1.6 s, raised to the mean of a steady noise.
class NoiseFloor {
 public:
  NoiseFloor() { Reset(); }
  void Reset() {
    std::fill(std::begin(least_), std::end(least_), -1.0);
    window_ = 0;
    frames_ = 0;
  }
  // Takes in a frame of mean square `e`; the floor including it.
  double Add(double e) {
    double& current = least_[window_];
    current = current < 0 ? e : std::min(current, e);
    double floor = -1;
    for (double m : least_) {
      if (m >= 0) floor = floor < 0 ? m : std::min(floor, m);
    }
    if (++frames_ >= kFloorWindowFrames) {
      frames_ = 0;
      window_ = (window_ + 1) % kFloorWindows;
      least_[window_] = -1;
    }
    return floor * kFloorBias;
  }

 private:
  double least_[kFloorWindows];  // of each window; -1: none yet
  int window_ = 0;               // the window being filled
  int frames_ = 0;
};

// The level of a signal that stays steady: the least frame energy (mean square) of the last
// kSteadyFrames while they lie within kSteadyRatio of each other, raised to their mean; 0 while
// they do not.
class SteadyLevel {
 public:
  void Reset() {
    std::fill(std::begin(energies_), std::end(energies_), 0.0);
    at_ = 0;
    count_ = 0;
  }
  double Add(double e) {
    energies_[at_] = e;
    at_ = (at_ + 1) % kSteadyFrames;
    if (count_ < kSteadyFrames) ++count_;
    if (count_ < kSteadyFrames) return 0;
    const auto [least, most] = std::minmax_element(std::begin(energies_), std::end(energies_));
    return *most <= *least * kSteadyRatio ? *least * kFloorBias : 0;
  }

 private:
  double energies_[kSteadyFrames] = {};
  int at_ = 0;
  int count_ = 0;
};

struct Figure {
  int instant = -100, maximum = -100, minimum = -100;
  double sum = 0;
  int count = 0;
  void Add(int value) {
    instant = value;
    maximum = count == 0 ? value : std::max(maximum, value);
    minimum = count == 0 ? value : std::min(minimum, value);
    sum += value;
    ++count;
  }
  void Export(AudioProcessing::EchoCancellation::Statistic* s) const {
    s->instant = instant;
    s->average = count == 0 ? -100 : static_cast<int>(std::lround(sum / count));
    s->maximum = maximum;
    s->minimum = minimum;
  }
};

}  // namespace

struct AudioProcessing::State {
  explicit State(int32_t traceId) : id(traceId) {}
  ~State() { FreeStates(); }

  // True (with a trace line) when the call is to be refused for a test.
  bool Refused(Call call, const char* what) const {
    if ((g_refused_calls.load(std::memory_order_relaxed) & call) == 0) return false;
    Trace::Add(kTraceWarning, kTraceAudioProcessing, id, "%s refused", what);
    return true;
  }
  int Unsupported(const char* what) const {
    Trace::Add(kTraceWarning, kTraceAudioProcessing, id, "%s is not supported: %s", what,
               "libspeexdsp has no such function");
    return kUnsupportedError;
  }

  void FreeStates() {
    if (echo != nullptr) speex_echo_state_destroy(echo);
    if (pre != nullptr) speex_preprocess_state_destroy(pre);
    if (agc != nullptr) speex_preprocess_state_destroy(agc);
    echo = nullptr;
    pre = nullptr;
    agc = nullptr;
  }

  // Makes the states for the stream rate when it changed (or none was made yet).
  void PrepareStates() {
    if (state_rate == rate) return;
    FreeStates();
    state_rate = rate;
    frame = rate / 100;
    const int tail = rate * kTailMs / 1000;
    echo = speex_echo_state_init(frame, tail);
    int r = rate;
    for (const int narrow : kNarrowNotchRates) {
      if (r < narrow) {
        r = narrow;
        break;
      }
    }
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
    int irSize = 0;
    speex_echo_ctl(echo, SPEEX_ECHO_GET_IMPULSE_RESPONSE_SIZE, &irSize);
    impulse.assign(static_cast<size_t>(std::max(irSize, 1)), 0);
    pre = speex_preprocess_state_init(frame, rate);
    agc = speex_preprocess_state_init(frame, rate);
    res.Init(frame, kSuppressedEchoMs / 10);
    res.SetCancellerReach(kTailMs / 10);
    canceller_lag_ms = 0;
    lag_frames = lag_delay = lag_window = 0;
    lag_found = false;
    found_frames = 0;
    settling = false;
    mismatch_in = mismatch_out = 0;
    mismatch_frames = 0;
    capture_floor.Reset();
    pre_dirty = true;
    agc_dirty = true;
    hpf_z[0][0] = hpf_z[0][1] = hpf_z[1][0] = hpf_z[1][1] = 0;
    DesignHighPass();
    limiter_gain = 1.0f;
    was_speech = false;
    echo_mix = 0.0f;
    ns_floor.Reset();
    ns_steady.Reset();
    ns_step_frames = 0;
    ns_step_gain = 1.0f;
    ns_pass = 0.0f;
    std::fill(std::begin(ns_held), std::end(ns_held), int16_t{0});
  }

  // The far-end ring holds a second at the stream rate; it is emptied when the rate changes.
  void ResetRing(int ringRate) {
    std::lock_guard<std::mutex> guard(ring_lock);
    ring.assign(static_cast<size_t>(ringRate * kReferenceRingMs / 1000), 0);
    ring_rate = ringRate;
    written = 0;
    read_valid = false;
    ahead_samples = 0;
    seen_written = 0;
    idle_samples = 0;
  }

  // Second-order Butterworth high-pass at 80 Hz (bilinear transform).
  void DesignHighPass() {
    const double k = std::tan(M_PI * 80.0 / rate);
    const double q = std::sqrt(2.0);
    const double norm = 1.0 / (1.0 + q * k + k * k);
    hpf_b[0] = norm;
    hpf_b[1] = -2.0 * norm;
    hpf_b[2] = norm;
    hpf_a[0] = 2.0 * (k * k - 1.0) * norm;
    hpf_a[1] = (1.0 - q * k + k * k) * norm;
  }

  void HighPass(int16_t* x, int n, int channels) {
    for (int c = 0; c < channels; ++c) {
      double z0 = hpf_z[c][0], z1 = hpf_z[c][1];
      for (int i = 0; i < n; ++i) {
        const double in = x[i * channels + c];
        const double out = hpf_b[0] * in + z0;
        z0 = hpf_b[1] * in - hpf_a[0] * out + z1;
        z1 = hpf_b[2] * in - hpf_a[1] * out;
        x[i * channels + c] = Round16(out);
      }
      hpf_z[c][0] = z0;
      hpf_z[c][1] = z1;
    }
  }

  // The canceller runs while the far end played something within the filter's reach; otherwise
  // there is no echo to take away and the capture passes it (and the echo suppression) untouched:
  // its own filtering (a DC notch) would bend clean speech for nothing.
  bool Cancelling() const {
    return ec_enabled && far_silent_samples < static_cast<int64_t>(kTailMs + canceller_lag_ms) * rate / 1000;
  }
  // Moves the far end handed to the canceller to an echo the residual echo suppression finds
  // outside the canceller's filter (see kLagFrames); the canceller starts afresh there.
  void FollowEcho() {
    const bool found = res.EchoFound();
    if (found && !lag_found) lag_window = kLagWindowFrames;
    lag_found = found;
    found_frames = found ? found_frames + 1 : 0;
    if (lag_window > 0) --lag_window;
    const int delay = res.EchoDelayFrames(), at = delay * 10 - canceller_lag_ms;
    const bool outside = found && (at < 0 || at > kTailMs - kAlignMarginMs) &&
                         (lag_window > 0 || res.EchoCorrelation() >= kLateCorrelation);
    lag_frames = outside && (lag_frames == 0 || delay == lag_delay) ? lag_frames + 1 : 0;
    lag_delay = delay;
    if (lag_frames < (lag_window > 0 ? kLagFrames : kLateLagFrames)) return;
    lag_frames = 0;
    canceller_lag_ms = std::max(0, delay * 10 - kAlignMarginMs);
    res.SetCancellerReach((kTailMs + canceller_lag_ms) / 10);
    Restart();
  }

  // Starts the canceller afresh, its output left aside until it settles (see kSettleRate).
  void Restart() {
    speex_echo_state_reset(echo);
    if (found_frames > kLagWindowFrames) res.Relearn();
    settling = true;
    settle_in = settle_out = 0;
    settle_frames = 0;
    mismatch_in = mismatch_out = 0;
    mismatch_frames = 0;
  }

  // Follows a canceller started afresh (see kSettleRate) with the energies of a frame it took in
  // (`eIn`), handed back (`eOut`) and of the far end it was given (`eFar`).
  void Settle(double eIn, double eOut, double eFar, int n) {
    const double floor = capture_floor.Add(eIn / n) * n;
    if (std::sqrt(eFar / n) < kFarEndActiveRms) return;
    if (!settling) {
      Mismatch(eIn, eOut);
      return;
    }
    const double rate = std::max(kSettleRate, 1.0 / ++settle_frames);
    settle_in += rate * (eIn - settle_in);
    settle_out += rate * (eOut - settle_out);
    if (settle_frames >= kSettleFrames && settle_in - settle_out >= kSettledShare * (settle_in - floor)) {
      settling = false;
      mismatch_in = mismatch_out = 0;
      mismatch_frames = 0;
    }
  }

  // Follows a settled canceller over the far end's frames (see kMismatchRate) and starts it afresh
  // once its output holds more than it took in, while what it hands back follows the far end
  // closely (kLateCorrelation): the old echo's image does; a canceller that strays in double talk
  // or under a clipping loudspeaker hands back a near talker or a distortion that follows it
  // less, and finds its way back by itself (started afresh there, its output left aside, a near
  // talker lost syllables to the suppression of the whole echo).
  void Mismatch(double eIn, double eOut) {
    if (!res.EchoFound() || res.EchoCorrelation() < kLateCorrelation) {
      mismatch_in = mismatch_out = 0;
      mismatch_frames = 0;
      return;
    }
    const double rate = std::max(kMismatchRate, 1.0 / ++mismatch_frames);
    mismatch_in += rate * (eIn - mismatch_in);
    mismatch_out += rate * (eOut - mismatch_out);
    if (mismatch_frames < kMismatchFrames || mismatch_out <= kMismatchRatio * mismatch_in) return;
    Restart();
    lag_window = kLagWindowFrames;
    lag_frames = 0;
  }

  // How much of the frame about to be denoised should pass the noise suppression untouched (0..1).
  float NoisePass(const int16_t* x, int n) {
    const double e = Energy(x, n) / n;
    const double longFloor = ns_floor.Add(e), steady = ns_steady.Add(e);
    if (steady > kNoiseStepRatio * longFloor && !(gc_enabled && gc_mode == GainControl::kAdaptiveDigital)) {
      speex_preprocess_state_destroy(pre);
      pre = speex_preprocess_state_init(frame, rate);
      ConfigurePreprocessor();
      ns_floor.Reset();
      ns_step_frames = kNoiseStepFrames;
      ns_step_level = steady;
    }
    const double floor = std::max(longFloor, steady);
    const double snr = 10.0 * std::log10((e + 1.0) / (floor + 1.0));
    return static_cast<float>(std::clamp((snr - kNsBlendFromDb) / (kNsBlendToDb - kNsBlendFromDb), 0.0, 1.0));
  }

  // See kNoiseStepFrames: `x` is what the preprocessor handed back for `in`.
  void CapNoiseStep(int16_t* x, const int16_t* in, int n) {
    float to = 1.0f;
    if (ns_step_frames > 0) {
      --ns_step_frames;
      const double eIn = Energy(in, n), eOut = Energy(x, n);
      if (eIn <= 2.0 * ns_step_level * n && eOut > 0) {
        const double cap = std::pow(10.0, kNoiseSuppressDb[ns_level] / 10.0);
        to = static_cast<float>(std::min(1.0, std::sqrt(cap * eIn / eOut)));
      }
    }
    const float from = ns_step_gain;
    ns_step_gain = to;
    if (from == 1.0f && to == 1.0f) return;
    for (int i = 0; i < n; ++i) {
      const float g = from + (to - from) * static_cast<float>(i + 1) / static_cast<float>(n);
      x[i] = Round16(x[i] * static_cast<double>(g));
    }
  }

  void ConfigurePreprocessor() {
    int denoise = ns_enabled ? 1 : 0;
    int suppress = ns_enabled ? kNoiseSuppressDb[ns_level] : 0;
    int agcOn = gc_enabled && gc_mode == GainControl::kAdaptiveDigital ? 1 : 0;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &agcOn);
    if (agcOn) {
      int target = LoudnessTarget();
      int maxGain = compression_db;
      speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC_TARGET, &target);
      speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &maxGain);
    }
    res.SetStrength(kEchoFloorDb[ec_suppression], kEchoOverEstimate[ec_suppression]);
    pre_dirty = false;
  }

  void ConfigureAnalogAgc() {
    // At wideband rates the preprocessor's loudness takes in the band above 4 kHz as well and reads
    // the same talker about 3 dB louder than at 8 kHz: the target moves with it, so that a talker
    // keeps the microphone level whatever rate the call's codec runs at.
    int off = 0, on = 1,
        target = rate > 8000 ? static_cast<int>(LoudnessTarget() * std::pow(10.0, kWidebandLoudnessDb / 20.0))
                             : LoudnessTarget();
    speex_preprocess_ctl(agc, SPEEX_PREPROCESS_SET_DENOISE, &off);
    speex_preprocess_ctl(agc, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(agc, SPEEX_PREPROCESS_SET_AGC_TARGET, &target);
    agc_dirty = false;
  }

  int LoudnessTarget() const {
    return static_cast<int>(32767.0 * std::pow(10.0, -(target_dbfs + kLoudnessBelowPeakDb) / 20.0));
  }

  // The far-end block that goes with the capture block about to be processed. The capture often
  // starts before the render, and the render may pause while the capture goes on. A render thread
  // a block or two late (a busy machine) leaves the read briefly ahead of what is written: the
  // read keeps its place and the blocks not yet written count as silence, since moving it back
  // would shift the echo path under the canceller at every such hiccup. Only a read that stays
  // ahead for longer than the tolerance is moved back (a read left ahead would hand the canceller
  // silence for the rest of the call); and once the render has written nothing for longer than
  // any delay followed, the far end is silent.
  // `lagged`: the far end canceller_lag_ms earlier, for the canceller (filled only while that is
  // not 0).
  void ReadReference(int16_t* ref, int16_t* lagged, int n) {
    std::lock_guard<std::mutex> guard(ring_lock);
    if (written != seen_written) {
      seen_written = written;
      idle_samples = 0;
    } else {
      idle_samples += n;
    }
    if (idle_samples > static_cast<int64_t>(kMaxStreamDelayMs) * rate / 1000) {
      std::fill(ref, ref + n, int16_t{0});
      std::fill(lagged, lagged + n, int16_t{0});
      read_valid = false;
      return;
    }
    const int64_t capacity = static_cast<int64_t>(ring.size());
    const int delayMs = std::max(0, std::min(stream_delay_ms, kMaxStreamDelayMs) + delay_offset_ms - kAlignMarginMs);
    align_ms = delayMs + canceller_lag_ms;
    const int64_t ideal = static_cast<int64_t>(written) - static_cast<int64_t>(delayMs) * rate / 1000 - n;
    const int64_t tolerance = static_cast<int64_t>(kAlignToleranceMs) * rate / 1000;
    ahead_samples = read_valid && read_pos + n > static_cast<int64_t>(written) ? ahead_samples + n : 0;
    if (!read_valid || ahead_samples > tolerance || std::llabs(read_pos - ideal) > tolerance) {
      read_pos = ideal;
      read_valid = true;
      ahead_samples = 0;
    }
    const int64_t lag = static_cast<int64_t>(canceller_lag_ms) * rate / 1000;
    for (int i = 0; i < n; ++i) {
      const int64_t p = read_pos + i;
      const bool held = p >= 0 && p < static_cast<int64_t>(written) && p >= static_cast<int64_t>(written) - capacity;
      ref[i] = held ? ring[static_cast<size_t>(p % capacity)] : 0;
    }
    for (int i = 0; i < n && lag > 0; ++i) {
      const int64_t q = read_pos + i - lag;
      const bool held = q >= 0 && q < static_cast<int64_t>(written) && q >= static_cast<int64_t>(written) - capacity;
      lagged[i] = held ? ring[static_cast<size_t>(q % capacity)] : 0;
    }
    read_pos += n;
  }

  void Limit(int16_t* x, int total) {
    const double limit = 32767.0 * std::pow(10.0, -target_dbfs / 20.0);
    const double peak = std::max<double>(1.0, voe::MaxAbsValue(x, total));
    const float wanted = static_cast<float>(std::min(1.0, limit / peak));
    const float start = limiter_gain;
    float end = std::min(wanted, std::min(1.0f, start * kLimiterRelease));
    if (wanted < start) end = wanted;  // attack at once
    for (int i = 0; i < total; ++i) {
      // Rising gain is spread over the frame; a falling one applies from the first sample.
      const float g = end < start ? end : start + (end - start) * static_cast<float>(i) / static_cast<float>(total);
      x[i] = Round16(x[i] * static_cast<double>(g));
    }
    limiter_gain = end;
  }

  void UpdateAnalogLevel(int16_t* x, int n) {
    int16_t copy[kMaxFrame];
    std::memcpy(copy, x, sizeof(int16_t) * static_cast<size_t>(n));
    speex_preprocess_run(agc, copy);
    const int level = analog_in;
    analog_out = level;
    if (saturated) {
      analog_out = std::max(analog_min, level - std::max(1, (level - analog_min) / 8));
      analog_frames = 0;
      return;
    }
    if (++analog_frames < kAnalogUpdateFrames) return;
    analog_frames = 0;
    int gainDb = 0;
    speex_preprocess_ctl(agc, SPEEX_PREPROCESS_GET_AGC_GAIN, &gainDb);
    // Only a wanted gain that stays beyond the dead band, the same way, for several updates moves
    // the level: the loud or quiet start of a phrase alone does not.
    const int side = gainDb >= kAnalogDeadBandDb ? 1 : gainDb <= -kAnalogDeadBandDb ? -1 : 0;
    analog_persist = side != 0 && (analog_persist == 0 || (analog_persist > 0) == (side > 0)) ? analog_persist + side : 0;
    if (std::abs(analog_persist) < kAnalogPersistUpdates) return;
    const double want = std::max(level, 1) * std::pow(10.0, gainDb / 20.0);
    const double range = analog_max - analog_min;
    double step = std::clamp((want - level) / 2.0, -range / 8.0, range / 8.0);
    if (std::fabs(step) < 1.0) step = step < 0 ? -1.0 : 1.0;
    analog_out = std::clamp(static_cast<int>(std::lround(level + step)), analog_min, analog_max);
  }

  void UpdateMetrics(double eRef, double eIn, double eEc, double eOut, int n) {
    if (std::sqrt(eRef / n) < kFarEndActiveRms) return;
    acc_ref += eRef;
    acc_in += eIn;
    acc_ec += eEc;
    acc_out += eOut;
    if (++acc_frames < kMetricsFrames) return;
    const int erl = Db(acc_ref, acc_in);
    const int erle = Db(acc_in, acc_ec);
    erl_figure.Add(erl);
    erle_figure.Add(erle);
    rerl_figure.Add(erl == -100 || erle == -100 ? -100 : erl + erle);
    anlp_figure.Add(Db(acc_ec, acc_out));
    acc_ref = acc_in = acc_ec = acc_out = 0;
    acc_frames = 0;
  }

  void LogDelay() {
    if (++delay_frames < kDelayLogFrames) return;
    delay_frames = 0;
    speex_echo_ctl(echo, SPEEX_ECHO_GET_IMPULSE_RESPONSE, impulse.data());
    size_t best = 0;
    for (size_t i = 1; i < impulse.size(); ++i) {
      if (std::abs(impulse[i]) > std::abs(impulse[best])) best = i;
    }
    if (impulse[best] == 0) return;
    if (delay_count < kMaxLoggedDelays) {
      delays[delay_count++] = align_ms + static_cast<int>(best * 1000 / static_cast<size_t>(rate));
    }
  }

  int32_t id;
  std::mutex lock;  // settings and processing

  // Stream.
  std::atomic<int> rate{16000};  // read without the lock by the render thread
  int in_channels = 1;
  int out_channels = 1;
  int reverse_channels = 1;
  int stream_delay_ms = 0;
  int delay_offset_ms = 0;

  // Echo canceller.
  bool ec_enabled = false;
  int device_rate = 48000;
  int ec_suppression = EchoCancellation::kModerateSuppression;
  bool metrics_enabled = false;
  bool delay_logging = false;
  int routing_mode = EchoControlMobile::kSpeakerphone;

  // Gain control.
  bool gc_enabled = false;
  int gc_mode = GainControl::kAdaptiveAnalog;
  int target_dbfs = 3;
  int compression_db = 9;
  bool limiter = true;
  int analog_min = 0;
  int analog_max = 255;
  int analog_in = 0;
  int analog_out = 0;
  int analog_frames = 0;
  int analog_persist = 0;  // updates in a row that wanted more (+) or less (-) gain than the dead band
  bool saturated = false;

  bool ns_enabled = false;
  int ns_level = NoiseSuppression::kModerate;
  bool hpf_enabled = false;
  bool vad_enabled = false;
  int likelihood = VoiceDetection::kLowLikelihood;
  bool has_voice = false;
  bool was_speech = false;
  bool le_enabled = false;
  double le_energy = 0;
  uint64_t le_samples = 0;

  // libspeexdsp states for state_rate.
  int state_rate = 0;
  int frame = 0;
  SpeexEchoState* echo = nullptr;
  SpeexPreprocessState* pre = nullptr;
  SpeexPreprocessState* agc = nullptr;
  bool pre_dirty = true;
  bool agc_dirty = true;
  int64_t far_silent_samples = 0;  // capture since the far end last played something (up to the tail)
  float echo_mix = 0.0f;           // how much of the canceller's output the last frame passed on
  ResidualEchoSuppressor res;
  NoiseFloor ns_floor;              // of what the noise suppression takes in
  SteadyLevel ns_steady;            // the same, while it stays steady
  int ns_step_frames = 0;      // frames left since a noise stepped up (kNoiseStepFrames)
  double ns_step_level = 0;    // that noise's mean square
  float ns_step_gain = 1.0f;   // the last frame's gain for it
  float ns_pass = 0.0f;             // how much of the last frame passed the noise suppression
  int16_t ns_held[kMaxFrame] = {};  // the last frame before the preprocessor, which delays a frame
  bool stereo_refusal_logged = false;
  double hpf_b[3] = {1, 0, 0};
  double hpf_a[2] = {0, 0};
  double hpf_z[2][2] = {{0, 0}, {0, 0}};
  float limiter_gain = 1.0f;

  // Echo metrics and delay logging.
  double acc_ref = 0, acc_in = 0, acc_ec = 0, acc_out = 0;
  int acc_frames = 0;
  Figure erl_figure, erle_figure, rerl_figure, anlp_figure;
  std::vector<int32_t> impulse;
  int delay_frames = 0;
  int align_ms = 0;
  int canceller_lag_ms = 0;  // the far end goes to the canceller this much later than the reported delay says
  int lag_frames = 0;        // frames in a row the echo was found outside the canceller's reach
  int lag_delay = 0;         // at this delay, in frames
  int lag_window = 0;        // frames left to move the canceller's far end after a new echo
  bool lag_found = false;    // the echo was found at the last frame
  int found_frames = 0;      // FollowEcho's frames since the echo was found
  // A canceller started afresh that has not yet shown it takes out the echo (kSettleRate): the
  // means over the far end's frames since of the energies it took in and handed back, their count.
  bool settling = false;
  double settle_in = 0, settle_out = 0;
  int settle_frames = 0;
  // A settled canceller (kMismatchRate): the means of the energies it took in and handed back over
  // the far end's frames since it settled or an echo was found, their count.
  double mismatch_in = 0, mismatch_out = 0;
  int mismatch_frames = 0;
  NoiseFloor capture_floor;  // of what the canceller takes in
  int delays[kMaxLoggedDelays] = {};
  int delay_count = 0;

  // Far-end reference ring, at ring_rate, written by AnalyzeReverseStream.
  std::mutex ring_lock;
  std::vector<int16_t> ring;
  int ring_rate = 0;
  uint64_t written = 0;
  int64_t read_pos = 0;
  bool read_valid = false;
  int64_t ahead_samples = 0;  // capture read ahead of the render without a break, so far
  // The render's progress as the capture last saw it, and the capture since it last moved.
  uint64_t seen_written = 0;
  int64_t idle_samples = 0;
};

AudioProcessing* AudioProcessing::Create(int32_t id) {
  return new AudioProcessing(id);
}

void AudioProcessing::Destroy(AudioProcessing* apm) {
  delete apm;
}

void AudioProcessing::SetRefusedCallsForTesting(uint32_t mask) {
  g_refused_calls.store(mask);
}

AudioProcessing::AudioProcessing(int32_t id) : state_(std::make_unique<State>(id)) {
  state_->ResetRing(state_->rate);
  Trace::Add(kTraceMemory, kTraceAudioProcessing, id, "AudioProcessing created (libspeexdsp)");
}

AudioProcessing::~AudioProcessing() {
  Trace::Add(kTraceMemory, kTraceAudioProcessing, state_->id, "AudioProcessing destroyed");
}

int AudioProcessing::set_sample_rate_hz(int rate) {
  State& s = *state_;
  if (s.Refused(kCallSetSampleRate, "set_sample_rate_hz")) return kUnsupportedError;
  if (!ValidRate(rate)) return kBadSampleRateError;
  std::lock_guard<std::mutex> guard(s.lock);
  if (rate != s.rate) s.ResetRing(rate);
  s.rate = rate;
  return kNoError;
}

int AudioProcessing::sample_rate_hz() const {
  return state_->rate.load();
}

int AudioProcessing::set_num_channels(int input_channels, int output_channels) {
  State& s = *state_;
  if (s.Refused(kCallSetNumChannels, "set_num_channels")) return kUnsupportedError;
  if (input_channels < 1 || input_channels > 2 || output_channels < 1 || output_channels > input_channels) {
    return kBadNumberChannelsError;
  }
  std::lock_guard<std::mutex> guard(s.lock);
  s.in_channels = input_channels;
  s.out_channels = output_channels;
  s.stereo_refusal_logged = false;
  return kNoError;
}

int AudioProcessing::num_input_channels() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->in_channels;
}

int AudioProcessing::num_output_channels() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->out_channels;
}

int AudioProcessing::set_num_reverse_channels(int channels) {
  State& s = *state_;
  if (s.Refused(kCallSetNumReverseChannels, "set_num_reverse_channels")) return kUnsupportedError;
  if (channels != 1) return kBadNumberChannelsError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.reverse_channels = channels;
  return kNoError;
}

int AudioProcessing::num_reverse_channels() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->reverse_channels;
}

int AudioProcessing::set_stream_delay_ms(int delay) {
  State& s = *state_;
  if (s.Refused(kCallSetStreamDelay, "set_stream_delay_ms")) return kUnsupportedError;
  if (delay < 0) return kBadParameterError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.stream_delay_ms = std::min(delay, kMaxStreamDelayMs);
  return kNoError;
}

int AudioProcessing::stream_delay_ms() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->stream_delay_ms;
}

void AudioProcessing::set_delay_offset_ms(int offset) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->delay_offset_ms = offset;
}

int AudioProcessing::delay_offset_ms() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->delay_offset_ms;
}

int AudioProcessing::StartDebugRecording(const char*) {
  return state_->Unsupported("AudioProcessing::StartDebugRecording()");
}

int AudioProcessing::StopDebugRecording() {
  return state_->Unsupported("AudioProcessing::StopDebugRecording()");
}

int AudioProcessing::AnalyzeReverseStream(AudioFrame* frame) {
  State& s = *state_;
  if (frame == nullptr) return kBadParameterError;
  if (s.Refused(kCallAnalyzeReverseStream, "AnalyzeReverseStream")) return kUnsupportedError;
  if (frame->num_channels_ != 1) return kBadNumberChannelsError;
  std::lock_guard<std::mutex> guard(s.ring_lock);
  if (frame->sample_rate_hz_ != s.ring_rate) return kBadSampleRateError;
  if (frame->samples_per_channel_ != s.ring_rate / 100) return kBadDataLengthError;
  const size_t capacity = s.ring.size();
  for (int i = 0; i < frame->samples_per_channel_; ++i) {
    s.ring[static_cast<size_t>((s.written + static_cast<uint64_t>(i)) % capacity)] = frame->data_[i];
  }
  s.written += static_cast<uint64_t>(frame->samples_per_channel_);
  return kNoError;
}

int AudioProcessing::ProcessStream(AudioFrame* frame) {
  State& s = *state_;
  if (frame == nullptr) return kBadParameterError;
  if (s.Refused(kCallProcessStream, "ProcessStream")) return kUnsupportedError;
  std::lock_guard<std::mutex> guard(s.lock);
  if (frame->sample_rate_hz_ != s.rate) return kBadSampleRateError;
  if (frame->num_channels_ != s.in_channels) return kBadNumberChannelsError;
  if (frame->samples_per_channel_ != s.rate / 100) return kBadDataLengthError;
  const int n = frame->samples_per_channel_;
  const int channels = frame->num_channels_;
  int16_t* x = frame->data_;

  const bool analogAgc = s.gc_enabled && s.gc_mode == GainControl::kAdaptiveAnalog;
  const bool digitalAgc = s.gc_enabled && s.gc_mode == GainControl::kAdaptiveDigital;
  const bool speexStages = s.ec_enabled || s.ns_enabled || s.vad_enabled || analogAgc || digitalAgc;
  if (speexStages && channels != 1) {
    if (!s.stereo_refusal_logged) {
      Trace::Add(kTraceWarning, kTraceAudioProcessing, s.id,
                 "ProcessStream() of two channels is not supported with echo control, noise suppression, "
                 "adaptive gain or voice detection on (libspeexdsp is single-channel)");
      s.stereo_refusal_logged = true;
    }
    return kUnsupportedError;
  }
  s.PrepareStates();
  s.saturated = voe::MaxAbsValue(x, n * channels) >= 32767;

  if (s.hpf_enabled) s.HighPass(x, n, channels);

  double eRef = 0, eIn = 0, eEc = 0;
  int16_t ref[kMaxFrame], lagged[kMaxFrame];
  double eFar = 0;
  if (s.ec_enabled) {
    s.ReadReference(ref, lagged, n);
    eFar = Energy(ref, n);
    if (std::sqrt(eFar / n) >= kFarEndSilentRms) {
      s.far_silent_samples = 0;
    } else if (s.Cancelling()) {
      s.far_silent_samples += n;
    }
  }
  const bool cancelling = s.Cancelling();
  int16_t cancelled[kMaxFrame] = {};
  if (cancelling) {
    int16_t out[kMaxFrame];
    const int16_t* far = s.canceller_lag_ms > 0 ? lagged : ref;
    speex_echo_cancellation(s.echo, x, far, out);
    eRef = far == ref ? eFar : Energy(far, n);
    eIn = Energy(x, n);
    eEc = Energy(out, n);
    s.Settle(eIn, eEc, eRef, n);
    // The canceller's output once the far end is seen in the capture (a canceller converged on
    // nothing only bends the near end), into and out of it over a frame so that the switch does
    // not click.
    const float from = s.echo_mix, to = s.res.EchoFound() && !s.settling ? 1.0f : 0.0f;
    if (from == 1.0f && to == 1.0f) {
      // (the blend below, without its arithmetic, in the frames of a call that need none)
      for (int i = 0; i < n; ++i) {
        cancelled[i] = static_cast<int16_t>(std::clamp(x[i] - out[i], -32768, 32767));
        x[i] = out[i];
      }
    } else if (from != 0.0f || to != 0.0f) {
      for (int i = 0; i < n; ++i) {
        const float m = from + (to - from) * static_cast<float>(i + 1) / static_cast<float>(n);
        const int16_t before = x[i];
        x[i] = Round16(x[i] + static_cast<double>(m) * (out[i] - x[i]));
        cancelled[i] = static_cast<int16_t>(std::clamp(before - x[i], -32768, 32767));
      }
    }
    s.echo_mix = to;
    if (s.delay_logging) s.LogDelay();
  } else {
    s.echo_mix = 0.0f;
  }
  // What the canceller left of the echo goes band by band (a frame late once the far end is seen in
  // the capture).
  if (s.ec_enabled) {
    if (s.pre_dirty) s.ConfigurePreprocessor();
    s.res.SetWholeEcho(s.echo_mix == 0.0f);
    s.res.Process(x, ref, cancelled, cancelling);
    if (cancelling) s.FollowEcho();
  }

  if (s.ec_enabled || s.ns_enabled || digitalAgc || s.vad_enabled) {
    if (s.pre_dirty) s.ConfigurePreprocessor();
    if (s.ns_enabled) {
      // The frames well above the noise floor pass the noise suppression as they came (a frame
      // late, as the preprocessor's own output), blended into the suppressed ones; not while the
      // preprocessor also sets the gain.
      int16_t in[kMaxFrame];
      std::memcpy(in, x, sizeof(int16_t) * static_cast<size_t>(n));
      const float from = s.ns_pass, pass = s.NoisePass(x, n), to = digitalAgc ? 0.0f : pass;
      speex_preprocess_run(s.pre, x);
      if (from > 0 || to > 0) {
        for (int i = 0; i < n; ++i) {
          const float w = from + (to - from) * static_cast<float>(i) / static_cast<float>(n);
          x[i] = Round16(x[i] + static_cast<double>(w) * (s.ns_held[i] - x[i]));
        }
      }
      s.CapNoiseStep(x, s.ns_held, n);
      std::memcpy(s.ns_held, in, sizeof(int16_t) * static_cast<size_t>(n));
      s.ns_pass = to;
    } else if (digitalAgc) {
      speex_preprocess_run(s.pre, x);
    } else {
      // Voice detection alone leaves the samples as they are.
      int16_t copy[kMaxFrame];
      std::memcpy(copy, x, sizeof(int16_t) * static_cast<size_t>(n));
      speex_preprocess_run(s.pre, copy);
    }
    if (s.vad_enabled) {
      int probability = 0;
      speex_preprocess_ctl(s.pre, SPEEX_PREPROCESS_GET_PROB, &probability);
      s.has_voice =
          probability >= kProbStart[s.likelihood] || (s.was_speech && probability >= kProbContinue[s.likelihood]);
      s.was_speech = s.has_voice;
    }
  }
  if (s.Cancelling() && s.metrics_enabled) s.UpdateMetrics(eRef, eIn, eEc, Energy(x, n), n);

  if (analogAgc) {
    if (s.agc_dirty) s.ConfigureAnalogAgc();
    s.UpdateAnalogLevel(x, n);
  } else {
    s.analog_out = s.analog_in;
  }
  if (s.gc_enabled && s.gc_mode == GainControl::kFixedDigital && s.compression_db != 0) {
    const double gain = std::pow(10.0, s.compression_db / 20.0);
    for (int i = 0; i < n * channels; ++i) x[i] = Round16(x[i] * gain);
  }
  if (s.gc_enabled && s.limiter && !analogAgc) s.Limit(x, n * channels);

  if (s.le_enabled) {
    s.le_energy += Energy(x, n * channels);
    s.le_samples += static_cast<uint64_t>(n * channels);
  }
  if (s.vad_enabled) frame->vad_activity_ = s.has_voice ? AudioFrame::kVadActive : AudioFrame::kVadPassive;
  return kNoError;
}

// ---------------------------------------------------------------------------------------------
// Echo canceller.

int AudioProcessing::EchoCancellation::Enable(bool enable) {
  State& s = *apm_->state_;
  if (s.Refused(kCallEcEnable, "EchoCancellation::Enable")) return kUnsupportedError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.ec_enabled = enable;
  s.pre_dirty = true;
  return kNoError;
}

bool AudioProcessing::EchoCancellation::is_enabled() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->ec_enabled;
}

int AudioProcessing::EchoCancellation::set_device_sample_rate_hz(int rate) {
  State& s = *apm_->state_;
  if (s.Refused(kCallEcSetDeviceSampleRate, "EchoCancellation::set_device_sample_rate_hz")) return kUnsupportedError;
  if (rate < 8000 || rate > 96000) return kBadParameterError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.device_rate = rate;
  return kNoError;
}

int AudioProcessing::EchoCancellation::device_sample_rate_hz() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->device_rate;
}

int AudioProcessing::EchoCancellation::enable_drift_compensation(bool enable) {
  State& s = *apm_->state_;
  if (s.Refused(kCallEcDriftCompensation, "EchoCancellation::enable_drift_compensation")) return kUnsupportedError;
  return enable ? s.Unsupported("EchoCancellation::enable_drift_compensation()") : kNoError;
}

bool AudioProcessing::EchoCancellation::is_drift_compensation_enabled() const {
  return false;
}

int AudioProcessing::EchoCancellation::set_stream_drift_samples(int) {
  return apm_->state_->Unsupported("EchoCancellation::set_stream_drift_samples()");
}

int AudioProcessing::EchoCancellation::stream_drift_samples() const {
  return 0;
}

int AudioProcessing::EchoCancellation::set_suppression_level(SuppressionLevel level) {
  State& s = *apm_->state_;
  if (s.Refused(kCallEcSuppressionLevel, "EchoCancellation::set_suppression_level")) return kUnsupportedError;
  if (level < kLowSuppression || level > kHighSuppression) return kBadParameterError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.ec_suppression = level;
  s.pre_dirty = true;
  return kNoError;
}

AudioProcessing::EchoCancellation::SuppressionLevel AudioProcessing::EchoCancellation::suppression_level() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return static_cast<SuppressionLevel>(apm_->state_->ec_suppression);
}

int AudioProcessing::EchoCancellation::enable_metrics(bool enable) {
  State& s = *apm_->state_;
  if (s.Refused(kCallEcMetrics, "EchoCancellation::enable_metrics")) return kUnsupportedError;
  std::lock_guard<std::mutex> guard(s.lock);
  if (enable && !s.metrics_enabled) {
    s.erl_figure = s.erle_figure = s.rerl_figure = s.anlp_figure = Figure();
    s.acc_ref = s.acc_in = s.acc_ec = s.acc_out = 0;
    s.acc_frames = 0;
  }
  s.metrics_enabled = enable;
  return kNoError;
}

bool AudioProcessing::EchoCancellation::are_metrics_enabled() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->metrics_enabled;
}

int AudioProcessing::EchoCancellation::GetMetrics(Metrics* metrics) {
  State& s = *apm_->state_;
  if (metrics == nullptr) return kBadParameterError;
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.ec_enabled || !s.metrics_enabled) return kNotEnabledError;
  s.rerl_figure.Export(&metrics->residual_echo_return_loss);
  s.erl_figure.Export(&metrics->echo_return_loss);
  s.erle_figure.Export(&metrics->echo_return_loss_enhancement);
  s.anlp_figure.Export(&metrics->a_nlp);
  return kNoError;
}

int AudioProcessing::EchoCancellation::enable_delay_logging(bool enable) {
  State& s = *apm_->state_;
  if (s.Refused(kCallEcMetrics, "EchoCancellation::enable_delay_logging")) return kUnsupportedError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.delay_logging = enable;
  s.delay_count = 0;
  return kNoError;
}

bool AudioProcessing::EchoCancellation::is_delay_logging_enabled() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->delay_logging;
}

int AudioProcessing::EchoCancellation::GetDelayMetrics(int* median, int* deviation) {
  State& s = *apm_->state_;
  if (median == nullptr || deviation == nullptr) return kBadParameterError;
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.ec_enabled || !s.delay_logging) return kNotEnabledError;
  if (s.delay_count == 0) {
    *median = -1;
    *deviation = -1;
    return kNoError;
  }
  int sorted[kMaxLoggedDelays];
  std::copy(s.delays, s.delays + s.delay_count, sorted);
  std::sort(sorted, sorted + s.delay_count);
  *median = sorted[s.delay_count / 2];
  double mean = 0, square = 0;
  for (int i = 0; i < s.delay_count; ++i) mean += sorted[i];
  mean /= s.delay_count;
  for (int i = 0; i < s.delay_count; ++i) square += (sorted[i] - mean) * (sorted[i] - mean);
  *deviation = static_cast<int>(std::lround(std::sqrt(square / s.delay_count)));
  s.delay_count = 0;
  return kNoError;
}

// ---------------------------------------------------------------------------------------------
// Mobile echo control: never on here.

int AudioProcessing::EchoControlMobile::Enable(bool enable) {
  return enable ? apm_->state_->Unsupported("EchoControlMobile::Enable()") : kNoError;
}

bool AudioProcessing::EchoControlMobile::is_enabled() const {
  return false;
}

int AudioProcessing::EchoControlMobile::set_routing_mode(RoutingMode) {
  return apm_->state_->Unsupported("EchoControlMobile::set_routing_mode()");
}

AudioProcessing::EchoControlMobile::RoutingMode AudioProcessing::EchoControlMobile::routing_mode() const {
  return static_cast<RoutingMode>(apm_->state_->routing_mode);
}

int AudioProcessing::EchoControlMobile::enable_comfort_noise(bool enable) {
  return enable ? apm_->state_->Unsupported("EchoControlMobile::enable_comfort_noise()") : kNoError;
}

bool AudioProcessing::EchoControlMobile::is_comfort_noise_enabled() const {
  return false;
}

// ---------------------------------------------------------------------------------------------
// Gain control.

int AudioProcessing::GainControl::Enable(bool enable) {
  State& s = *apm_->state_;
  if (s.Refused(kCallGcEnable, "GainControl::Enable")) return kUnsupportedError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.gc_enabled = enable;
  s.pre_dirty = true;
  s.limiter_gain = 1.0f;
  return kNoError;
}

bool AudioProcessing::GainControl::is_enabled() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->gc_enabled;
}

int AudioProcessing::GainControl::set_mode(Mode mode) {
  State& s = *apm_->state_;
  if (s.Refused(kCallGcMode, "GainControl::set_mode")) return kUnsupportedError;
  if (mode < kAdaptiveAnalog || mode > kFixedDigital) return kBadParameterError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.gc_mode = mode;
  s.pre_dirty = true;
  return kNoError;
}

AudioProcessing::GainControl::Mode AudioProcessing::GainControl::mode() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return static_cast<Mode>(apm_->state_->gc_mode);
}

int AudioProcessing::GainControl::set_target_level_dbfs(int level) {
  State& s = *apm_->state_;
  if (s.Refused(kCallGcTargetLevel, "GainControl::set_target_level_dbfs")) return kUnsupportedError;
  if (level < 0 || level > 31) return kBadParameterError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.target_dbfs = level;
  s.pre_dirty = true;
  s.agc_dirty = true;
  return kNoError;
}

int AudioProcessing::GainControl::target_level_dbfs() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->target_dbfs;
}

int AudioProcessing::GainControl::set_compression_gain_db(int gain) {
  State& s = *apm_->state_;
  if (s.Refused(kCallGcCompressionGain, "GainControl::set_compression_gain_db")) return kUnsupportedError;
  if (gain < 0 || gain > 90) return kBadParameterError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.compression_db = gain;
  s.pre_dirty = true;
  return kNoError;
}

int AudioProcessing::GainControl::compression_gain_db() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->compression_db;
}

int AudioProcessing::GainControl::enable_limiter(bool enable) {
  State& s = *apm_->state_;
  if (s.Refused(kCallGcLimiter, "GainControl::enable_limiter")) return kUnsupportedError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.limiter = enable;
  s.limiter_gain = 1.0f;
  return kNoError;
}

bool AudioProcessing::GainControl::is_limiter_enabled() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->limiter;
}

int AudioProcessing::GainControl::set_analog_level_limits(int minimum, int maximum) {
  State& s = *apm_->state_;
  if (s.Refused(kCallGcAnalogLimits, "GainControl::set_analog_level_limits")) return kUnsupportedError;
  if (minimum < 0 || maximum > 65535 || minimum >= maximum) return kBadParameterError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.analog_min = minimum;
  s.analog_max = maximum;
  s.analog_in = std::clamp(s.analog_in, minimum, maximum);
  s.analog_out = std::clamp(s.analog_out, minimum, maximum);
  return kNoError;
}

int AudioProcessing::GainControl::analog_level_minimum() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->analog_min;
}

int AudioProcessing::GainControl::analog_level_maximum() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->analog_max;
}

int AudioProcessing::GainControl::set_stream_analog_level(int level) {
  State& s = *apm_->state_;
  if (s.Refused(kCallGcStreamAnalogLevel, "GainControl::set_stream_analog_level")) return kUnsupportedError;
  std::lock_guard<std::mutex> guard(s.lock);
  if (level < s.analog_min || level > s.analog_max) return kBadParameterError;
  s.analog_in = level;
  return kNoError;
}

int AudioProcessing::GainControl::stream_analog_level() {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->analog_out;
}

bool AudioProcessing::GainControl::stream_is_saturated() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->gc_enabled && apm_->state_->saturated;
}

// ---------------------------------------------------------------------------------------------
// High-pass filter, level estimator, noise suppression, voice detection.

int AudioProcessing::HighPassFilter::Enable(bool enable) {
  State& s = *apm_->state_;
  if (s.Refused(kCallHpfEnable, "HighPassFilter::Enable")) return kUnsupportedError;
  std::lock_guard<std::mutex> guard(s.lock);
  if (enable && !s.hpf_enabled) s.hpf_z[0][0] = s.hpf_z[0][1] = s.hpf_z[1][0] = s.hpf_z[1][1] = 0;
  s.hpf_enabled = enable;
  return kNoError;
}

bool AudioProcessing::HighPassFilter::is_enabled() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->hpf_enabled;
}

int AudioProcessing::LevelEstimator::Enable(bool enable) {
  State& s = *apm_->state_;
  if (s.Refused(kCallLeEnable, "LevelEstimator::Enable")) return kUnsupportedError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.le_enabled = enable;
  s.le_energy = 0;
  s.le_samples = 0;
  return kNoError;
}

bool AudioProcessing::LevelEstimator::is_enabled() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->le_enabled;
}

int AudioProcessing::LevelEstimator::RMS() {
  State& s = *apm_->state_;
  std::lock_guard<std::mutex> guard(s.lock);
  int level = 127;
  if (s.le_samples > 0 && s.le_energy > 0) {
    const double rms = std::sqrt(s.le_energy / static_cast<double>(s.le_samples));
    level = std::clamp(static_cast<int>(std::lround(-20.0 * std::log10(rms / 32767.0))), 0, 127);
  }
  s.le_energy = 0;
  s.le_samples = 0;
  return level;
}

int AudioProcessing::NoiseSuppression::Enable(bool enable) {
  State& s = *apm_->state_;
  if (s.Refused(kCallNsEnable, "NoiseSuppression::Enable")) return kUnsupportedError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.ns_enabled = enable;
  s.pre_dirty = true;
  return kNoError;
}

bool AudioProcessing::NoiseSuppression::is_enabled() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->ns_enabled;
}

int AudioProcessing::NoiseSuppression::set_level(Level level) {
  State& s = *apm_->state_;
  if (s.Refused(kCallNsLevel, "NoiseSuppression::set_level")) return kUnsupportedError;
  if (level < kLow || level > kVeryHigh) return kBadParameterError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.ns_level = level;
  s.pre_dirty = true;
  return kNoError;
}

AudioProcessing::NoiseSuppression::Level AudioProcessing::NoiseSuppression::level() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return static_cast<Level>(apm_->state_->ns_level);
}

int AudioProcessing::VoiceDetection::Enable(bool enable) {
  State& s = *apm_->state_;
  if (s.Refused(kCallVadEnable, "VoiceDetection::Enable")) return kUnsupportedError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.vad_enabled = enable;
  s.was_speech = false;
  s.has_voice = false;
  return kNoError;
}

bool AudioProcessing::VoiceDetection::is_enabled() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->vad_enabled;
}

int AudioProcessing::VoiceDetection::set_likelihood(Likelihood likelihood) {
  State& s = *apm_->state_;
  if (s.Refused(kCallVadLikelihood, "VoiceDetection::set_likelihood")) return kUnsupportedError;
  if (likelihood < kVeryLowLikelihood || likelihood > kHighLikelihood) return kBadParameterError;
  std::lock_guard<std::mutex> guard(s.lock);
  s.likelihood = likelihood;
  return kNoError;
}

AudioProcessing::VoiceDetection::Likelihood AudioProcessing::VoiceDetection::likelihood() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return static_cast<Likelihood>(apm_->state_->likelihood);
}

bool AudioProcessing::VoiceDetection::stream_has_voice() const {
  std::lock_guard<std::mutex> guard(apm_->state_->lock);
  return apm_->state_->has_voice;
}

}  // namespace dederi
