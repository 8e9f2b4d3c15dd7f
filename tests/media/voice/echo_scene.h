// A call's scene for the echo tests and the echo grid bench: a far end played through the call's
// codec, its echo on a path of taps and a room's tail (a loudspeaker that may clip, a path that
// may move), a noise that may step up, and a near talker; the capture processing a call switches
// on (high-pass filter, echo canceller, noise suppression) driven frame by frame over it. What is
// left of the echo is half the difference of two runs with the echo's sign turned, and what is
// left of a near talker half the difference of two runs with its sign turned.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "media/coding/audio_frame.h"
#include "media/coding/codecs/g711/g711.h"
#include "media/coding/codecs/g722/g722.h"
#include "media/voice/audio_processing.h"
#include "media/voice/echo_rig.h"

namespace dederi::echo_scene {

using coding_test::FrameLabel;
using echo_rig::kFullScale;
using echo_rig::Level;

// A clean line: a faint noise, which tells the draws apart (the talkers' own pauses hold noise at
// -60 dBov).
constexpr double kClean = -70;

enum class Codec { kPcmu, kG722 };
enum class NoiseKind { kWhite, kPink, kBabble };

// An echo path: taps of (delay in ms, gain in dB) and, optionally, an exponential tail from the
// first tap on, its level the tail's whole power against the far end.
struct Path {
  std::vector<std::pair<double, double>> taps;
  double tailDb = 0;  // 0: no tail
  double rt60S = 0;
};

struct Scene {
  std::string name;
  Codec codec = Codec::kPcmu;
  double callS = 12.0;
  NoiseKind noiseKind = NoiseKind::kWhite;
  double noiseDbov = kClean;
  unsigned noiseSeed = 2000;  // of draw 0; draw d takes noiseSeed + d
  std::vector<std::string> babble;  // the babble's voices (NoiseKind::kBabble)
  std::string farVoice = "en-us+f3", nearVoice = "en-us+m3";
  double farDbov = -26;
  double nearDbov = -26;  // over the near talker's speech frames
  double clipDbfs = 0;  // the loudspeaker clips there (0: it does not)
  Path path;
  double moveAtS = 0;  // the path becomes `moved` then (0: it stays)
  Path moved;
  double moveAgainAtS = 0;  // and `movedAgain` then (0: it stays)
  Path movedAgain;
  bool reported = false;  // the device reports the first tap's delay
  double stepAtS = 0;     // the noise steps up by stepDb then (0: it stays)
  double stepDb = 0;
  double nearStartS = 5.0;  // the near talker's start
  bool nearOtherWords = false;  // see Near
};

inline int RateOf(Codec c) { return c == Codec::kG722 ? 16000 : 8000; }

// An echo that moves twice, delay unreported: 100 ms/-15 dB, at 4 s past the canceller's reach to
// 200 ms/-10 dB, at 8 s back inside it to 60 ms/-15 dB; a call of 14 s without a near talker.
inline Scene MovedTwice() {
  Scene s;
  s.callS = 14;
  s.path = Path{{{100, -15}}};
  s.moveAtS = 4;
  s.moved = Path{{{200, -10}}};
  s.moveAgainAtS = 8;
  s.movedAgain = Path{{{60, -15}}};
  s.nearStartS = s.callS;
  return s;
}

// `voice` looped over the call, from its sample `offset` on.
inline std::vector<int16_t> Looped(const coding_test::Speech& s, size_t length, size_t offset = 0) {
  std::vector<int16_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = s.samples[(offset + i) % s.samples.size()];
  return out;
}

// The far end as it is played: through the codec, at the scene's level.
inline std::vector<int16_t> FarEnd(const Scene& s) {
  const int rate = RateOf(s.codec);
  const coding_test::Speech far = echo_rig::Talker(s.farVoice.c_str(), s.farDbov, rate, 800);
  if (far.samples.empty()) return {};
  const size_t length = static_cast<size_t>(rate * s.callS), n = static_cast<size_t>(rate / 100);
  const std::vector<int16_t> in = Looped(far, length);
  std::vector<int16_t> out(length);
  G722State* g722 = s.codec == Codec::kG722 ? G722Init(nullptr, 64000, 0) : nullptr;
  G722State* g722d = s.codec == Codec::kG722 ? G722Init(nullptr, 64000, 0) : nullptr;
  for (size_t at = 0; at + n <= length; at += n) {
    int16_t type = 0;
    if (s.codec == Codec::kPcmu) {
      int16_t words[240];
      G711EncodeU(nullptr, &in[at], static_cast<int16_t>(n), words);
      G711DecodeU(nullptr, reinterpret_cast<const uint8_t*>(words), static_cast<int16_t>(n), &out[at], &type);
    } else {
      uint8_t bytes[480];
      const int16_t bytesOut = G722Encode(g722, &in[at], static_cast<int16_t>(n), bytes);
      G722Decode(g722d, bytes, bytesOut, &out[at], &type);
    }
  }
  if (g722 != nullptr) G722Free(g722);
  if (g722d != nullptr) G722Free(g722d);
  return out;
}

// The far end's frame labels at the codec's rate.
inline std::vector<FrameLabel> FarLabels(const Scene& s) {
  const int rate = RateOf(s.codec);
  const coding_test::Speech far = echo_rig::Talker(s.farVoice.c_str(), s.farDbov, rate, 800);
  std::vector<FrameLabel> labels;
  for (size_t f = 0; f < static_cast<size_t>(s.callS * 100); ++f) labels.push_back(far.frames[f % far.frames.size()]);
  return labels;
}

// The near talker from the scene's start, at its level, and its labels. `otherWords`: it starts
// with the far end's second phrase, so that the two do not say the same words at once.
inline coding_test::Speech Near(const Scene& s) {
  const int rate = RateOf(s.codec);
  coding_test::Speech near = echo_rig::Talker(s.nearVoice.c_str(), s.nearDbov, rate, 300);
  coding_test::Speech c;
  if (near.samples.empty()) return c;
  const size_t length = static_cast<size_t>(rate * s.callS), n = static_cast<size_t>(rate / 100);
  if (s.nearOtherWords) {
    const size_t frames = near.phraseStart[1] / n - 30;  // from the pause before the second phrase
    std::rotate(near.samples.begin(), near.samples.begin() + static_cast<std::ptrdiff_t>(frames * n), near.samples.end());
    std::rotate(near.frames.begin(), near.frames.begin() + static_cast<std::ptrdiff_t>(frames), near.frames.end());
  }
  const size_t start = static_cast<size_t>(rate * s.nearStartS);
  c.rate = rate;
  c.samples.assign(length, 0);
  c.frames.assign(length / n, FrameLabel::kOther);
  for (size_t i = 0; i < near.samples.size() && start + i < length; ++i) c.samples[start + i] = near.samples[i];
  for (size_t f = 0; f < near.frames.size() && start / n + f < length / n; ++f) c.frames[start / n + f] = near.frames[f];
  return c;
}

// The echo of `far` (clipped as the scene's loudspeaker clips) on `path`, from sample `from` on.
inline void AddEcho(const std::vector<int16_t>& far, const Scene& s, const Path& path, size_t from,
                    std::vector<double>* echo) {
  const int rate = RateOf(s.codec);
  const double clip = s.clipDbfs < 0 ? kFullScale * std::pow(10.0, s.clipDbfs / 20.0) : kFullScale;
  std::vector<double> played(far.size());
  for (size_t i = 0; i < far.size(); ++i) played[i] = std::clamp(static_cast<double>(far[i]), -clip, clip);
  std::vector<std::pair<size_t, double>> taps;
  for (const auto& [ms, db] : path.taps)
    taps.emplace_back(static_cast<size_t>(rate * ms / 1000), std::pow(10.0, db / 20.0));
  if (path.tailDb < 0) {
    // A sparse tail, a tap of random sign every millisecond, decaying by 60 dB over rt60S.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> sign(0, 1);
    const size_t first = taps.front().first, step = static_cast<size_t>(rate / 1000);
    const double decay = std::pow(10.0, -3.0 / (path.rt60S * 1000.0));  // amplitude per ms
    std::vector<std::pair<size_t, double>> tail;
    double power = 0, a = 1;
    for (size_t d = first + step; a > 1e-3; d += step, a *= decay) {
      tail.emplace_back(d, sign(random) ? a : -a);
      power += a * a;
    }
    const double scale = std::pow(10.0, path.tailDb / 20.0) / std::sqrt(power);
    for (auto& t : tail) taps.emplace_back(t.first, t.second * scale);
  }
  for (size_t t = from; t < far.size(); ++t) {
    double v = 0;
    for (const auto& [d, g] : taps) {
      if (t >= d) v += g * played[t - d];
    }
    (*echo)[t] = v;
  }
}

struct Signals {
  std::vector<int16_t> far;
  std::vector<double> echo;  // at the microphone
  std::vector<FrameLabel> farLabels;
  coding_test::Speech near;
};

// The scene's signals; the far end empty without espeak-ng.
inline Signals MakeSignals(const Scene& s) {
  Signals m;
  m.far = FarEnd(s);
  if (m.far.empty()) return m;
  m.farLabels = FarLabels(s);
  m.near = Near(s);
  m.echo.assign(m.far.size(), 0.0);
  if (!s.path.taps.empty()) {
    AddEcho(m.far, s, s.path, 0, &m.echo);
    if (s.moveAtS > 0) AddEcho(m.far, s, s.moved, static_cast<size_t>(RateOf(s.codec) * s.moveAtS), &m.echo);
    if (s.moveAgainAtS > 0)
      AddEcho(m.far, s, s.movedAgain, static_cast<size_t>(RateOf(s.codec) * s.moveAgainAtS), &m.echo);
  }
  return m;
}

inline bool Missing(const Signals& sig) { return sig.far.empty() || sig.near.samples.empty(); }

// What the capture processing sends of a microphone that holds `echoSign` times the echo, the
// noise and `nearGain` times the near talker.
inline std::vector<int16_t> Send(const Scene& s, const Signals& sig, const std::vector<double>& noise, double echoSign,
                                 double nearGain, bool cancel = true) {
  const int rate = RateOf(s.codec), n = rate / 100;
  AudioProcessing* apm = AudioProcessing::Create(1);
  apm->set_sample_rate_hz(rate);
  apm->high_pass_filter()->Enable(true);
  apm->echo_cancellation()->Enable(cancel);
  apm->noise_suppression()->set_level(AudioProcessing::NoiseSuppression::kModerate);
  apm->noise_suppression()->Enable(true);
  std::vector<int16_t> out(sig.far.size());
  int16_t mic[480];
  for (size_t at = 0; at + static_cast<size_t>(n) <= sig.far.size(); at += static_cast<size_t>(n)) {
    AudioFrame reverse, capture;
    reverse.UpdateFrame(0, 0, &sig.far[at], n, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    apm->AnalyzeReverseStream(&reverse);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      const size_t t = at + i;
      const double v = echoSign * sig.echo[t] + noise[t] + nearGain * sig.near.samples[t];
      mic[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    capture.UpdateFrame(0, 0, mic, n, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    const double t = static_cast<double>(at) / rate;
    const Path& path = s.moveAgainAtS > 0 && t >= s.moveAgainAtS ? s.movedAgain
                       : s.moveAtS > 0 && t >= s.moveAtS         ? s.moved
                                                                 : s.path;
    const int delay = s.reported && !path.taps.empty() ? static_cast<int>(path.taps.front().first) : 0;
    apm->set_stream_delay_ms(delay);
    apm->ProcessStream(&capture);
    std::copy(capture.data_, capture.data_ + n, out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  AudioProcessing::Destroy(apm);
  return out;
}

// Several talkers at once (`voices`, each from its own point of its speech), steady over the call
// at `levelDbov`.
inline std::vector<double> Babble(const std::vector<std::string>& voices, int rate, size_t length, double levelDbov,
                                  unsigned seed) {
  std::mt19937 random(seed);
  std::vector<double> out(length, 0.0);
  for (const std::string& v : voices) {
    const coding_test::Speech s = echo_rig::Talker(v.c_str(), -26, rate, 100);
    if (s.samples.empty()) return {};
    const std::vector<int16_t> talk = Looped(s, length, random() % s.samples.size());
    for (size_t i = 0; i < length; ++i) out[i] += talk[i];
  }
  double e = 0;
  for (const double v : out) e += v * v;
  const double scale = kFullScale * std::pow(10.0, levelDbov / 20.0) / std::sqrt(e / static_cast<double>(length) + 1e-9);
  for (double& v : out) v *= scale;
  return out;
}

// The scene's noise of draw `draw`, stepping up as the scene says.
inline std::vector<double> NoiseOf(const Scene& s, size_t length, int draw) {
  const unsigned seed = s.noiseSeed + static_cast<unsigned>(draw);
  std::vector<double> noise = s.noiseKind == NoiseKind::kBabble
                                  ? Babble(s.babble, RateOf(s.codec), length, s.noiseDbov, seed)
                                  : echo_rig::Noise(length, s.noiseKind == NoiseKind::kPink, s.noiseDbov, seed);
  if (noise.empty()) noise.assign(length, 0.0);
  if (s.stepAtS > 0) {
    const double g = std::pow(10.0, s.stepDb / 20.0);
    for (size_t i = static_cast<size_t>(RateOf(s.codec) * s.stepAtS); i < length; ++i) noise[i] *= g;
  }
  return noise;
}

// The echo left against the echo in (ERLE) and against the rest sent (the noise heard), in dB,
// over [fromS, toS).
struct EchoFigures {
  double erle = 0, underNoise = 0;
};
inline EchoFigures EchoLeft(const Scene& s, const Signals& sig, const std::vector<int16_t>& plus,
                            const std::vector<int16_t>& minus, double fromS, double toS) {
  const int rate = RateOf(s.codec);
  double in = 0, left = 0, rest = 0;
  for (size_t i = static_cast<size_t>(rate * fromS); i < static_cast<size_t>(rate * toS); ++i) {
    const double l = (double(plus[i]) - minus[i]) / 2, r = (double(plus[i]) + minus[i]) / 2;
    in += sig.echo[i] * sig.echo[i];
    left += l * l;
    rest += r * r;
  }
  return {10 * std::log10(in / std::max(left, 1.0)), 10 * std::log10(std::max(rest, 1.0) / std::max(left, 1.0))};
}

// The near talker's part of what is sent, `g` times its level, the echo `echoSign` times on
// (half the difference of two runs with its sign turned), moved back by the processing's delay
// (the lag of 0..2 frames where it best matches the talker), so as many samples shorter.
inline std::vector<double> NearPart(const Scene& s, const Signals& sig, const std::vector<double>& noise, double g,
                                    double echoSign = 1) {
  const int rate = RateOf(s.codec);
  const size_t n = static_cast<size_t>(rate / 100), length = sig.far.size();
  const std::vector<int16_t> on = Send(s, sig, noise, echoSign, g), off = Send(s, sig, noise, echoSign, -g);
  std::vector<double> part(length);
  for (size_t i = 0; i < length; ++i) part[i] = (double(on[i]) - off[i]) / 2;
  const size_t lag = echo_rig::BestLag(part, sig.near.samples, static_cast<size_t>(rate * s.nearStartS), 2 * n);
  part.erase(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(lag));
  return part;
}

// The share of the near talker's speech frames between `lo` and `hi` (powers at full scale) that
// lose more than 6 dB, the talker `g` times its level (the echo on).
inline double CutShare(const Scene& s, const Signals& sig, const std::vector<double>& noise, double g, double lo,
                       double hi) {
  const size_t n = static_cast<size_t>(RateOf(s.codec) / 100);
  const std::vector<double> part = NearPart(s, sig, noise, g);
  size_t weak = 0, cut = 0;
  for (size_t f = 0; f < sig.near.frames.size() && (f + 1) * n <= part.size(); ++f) {
    if (sig.near.frames[f] != FrameLabel::kSpeech) continue;
    const double in = g * g * Level(&sig.near.samples[f * n], n);
    if (in < lo || in > hi) continue;
    ++weak;
    if (Level(&part[f * n], n) < in * std::pow(10.0, -0.6)) ++cut;
  }
  return weak == 0 ? 0 : static_cast<double>(cut) / static_cast<double>(weak);
}

// The share of the near talker's weak speech frames (0-6 dB over the noise, after any step) that
// lose more than 6 dB, with the talker `snrDb` over that noise (the echo on).
inline double NearCut(const Scene& s, const Signals& sig, const std::vector<double>& noise, double snrDb) {
  const double noiseDbov = s.noiseDbov + s.stepDb;
  const double noiseLevel = kFullScale * kFullScale * std::pow(10.0, noiseDbov / 10.0);
  return CutShare(s, sig, noise, std::pow(10.0, (noiseDbov + snrDb - s.nearDbov) / 20.0), noiseLevel,
                  noiseLevel * std::pow(10.0, 0.6));
}

// Voices and noise draws for four draws of a scene: the grid bench's half to tune on and the half
// held out (no constant is chosen on the second). Neither holds the tests' own voices (en-us+f3
// far, en-us+m3 near).
struct VoiceHalf {
  const char* name;
  std::array<const char*, 4> far, near;
  std::vector<std::string> babble;
  unsigned seed;
};
inline const VoiceHalf kTuneHalf{"tune", {"en+m1", "en-us+f4", "de+m2", "es+f1"}, {"en+f2", "en-gb+m4", "en-us+m5", "it+f3"},
                                 {"pt+m1", "nl+f2", "sv+m3", "pl+f4"}, 3000};
inline const VoiceHalf kHeldHalf{"held", {"fr-fr+m3", "en+f5", "en-us+m7", "it+m2"}, {"en+f4", "de+f1", "en-gb+m2", "es+m6"},
                                 {"fi+m4", "cs+f3", "ro+m2", "hu+f5"}, 5000};

// `s` with the voices and noise draws of `half`'s draw `d`.
inline Scene InHalf(Scene s, const VoiceHalf& half, int d) {
  s.farVoice = half.far[static_cast<size_t>(d)];
  s.nearVoice = half.near[static_cast<size_t>(d)];
  s.babble = half.babble;
  s.noiseSeed = half.seed;
  return s;
}

// The figures of a call's draw `d` (see MeasureCall).
struct Figures {
  bool missing = false;
  EchoFigures early, late;  // over 2.3-5 s and 5-10 s (after a move: 3-6 s after the last one)
  double heardS = 0;        // after the last move, the echo heard until then
  double pump = 0;
  bool near = false;
  double levelDb = 0;  // the near talker sent, against without an echo path
  double cutSign = 0, cutWhole = 0;
  size_t weak = 0;
};

inline bool Miss(const EchoFigures& e) { return e.erle < 20.0 && e.underNoise < 6.0; }

// The scene's draw `d` as the far end hears it: its echo over 2.3-5 s and 5-10 s of the far end
// talking alone (after a move: over 3-6 s after the last one, and how long it is heard after it),
// how far the noise heard while the far end talks lies under that of its pauses, and a near
// talker 6 dB over the noise (on a clean line at -26 dBov) from nearStartS on: its level against
// the same scene without an echo path and the share of its weak frames (0-6 dB over the noise;
// -46 to -40 dBov on a clean line) that lose over 6 dB, against their level in and against the
// same frames without an echo path. Behind a noise step, its frames over the 3 s after the step.
inline Figures MeasureCall(Scene s, int d) {
  const bool clean = s.noiseDbov <= kClean;
  const double heardDbov = s.noiseDbov + s.stepDb;  // the noise the near talker stands over
  const double weakDbov = clean ? -46 : heardDbov;
  s.nearDbov = clean ? -26 : heardDbov + 6;
  Figures out;
  const Signals sig = MakeSignals(s);
  if (Missing(sig)) {
    out.missing = true;
    return out;
  }
  const int rate = RateOf(s.codec);
  const size_t n = static_cast<size_t>(rate / 100);
  const std::vector<double> noise = NoiseOf(s, sig.far.size(), d);
  const std::vector<int16_t> plus = Send(s, sig, noise, 1, 0), minus = Send(s, sig, noise, -1, 0);
  const double moved = std::max(s.moveAtS, s.moveAgainAtS);
  if (moved > 0) {
    out.early = out.late = EchoLeft(s, sig, plus, minus, moved + 3, std::min(moved + 6, s.callS));
    // The end of the last window of 0.5 s after the move where the echo is heard, among those
    // where the far end's echo comes in at all.
    double in = 0;
    for (const double e : sig.echo) in += e * e;
    in /= static_cast<double>(sig.echo.size());
    out.heardS = 0;
    for (double t = moved; t + 0.5 <= s.callS; t += 0.1) {
      const size_t from = static_cast<size_t>(rate * t), to = static_cast<size_t>(rate * (t + 0.5));
      double e = 0;
      for (size_t i = from; i < to; ++i) e += sig.echo[i] * sig.echo[i];
      if (e / static_cast<double>(to - from) < 0.1 * in) continue;
      if (Miss(EchoLeft(s, sig, plus, minus, t, t + 0.5))) out.heardS = t + 0.5 - moved;
    }
  } else {
    out.early = EchoLeft(s, sig, plus, minus, 2.3, 5);
    out.late = EchoLeft(s, sig, plus, minus, 5, 10);
  }
  double talk = 0, pause = 0;
  size_t talkFrames = 0, pauseFrames = 0;
  const size_t stepFrame = s.stepAtS > 0 ? static_cast<size_t>(s.stepAtS * 100) : sig.farLabels.size();
  for (size_t f = 230; f < std::min(sig.farLabels.size(), stepFrame); ++f) {
    double e = 0;
    for (size_t i = f * n; i < (f + 1) * n; ++i) e += ((double(plus[i]) + minus[i]) / 2) * ((double(plus[i]) + minus[i]) / 2);
    if (sig.farLabels[f] == FrameLabel::kSpeech) {
      talk += e;
      ++talkFrames;
    } else if (sig.farLabels[f] == FrameLabel::kPause) {
      pause += e;
      ++pauseFrames;
    }
  }
  out.pump = 10 * std::log10((pause / static_cast<double>(std::max<size_t>(pauseFrames, 1)) + 1) /
                             (talk / static_cast<double>(std::max<size_t>(talkFrames, 1)) + 1));
  if (s.nearStartS >= s.callS) return out;
  out.near = true;
  const std::vector<double> withEcho = NearPart(s, sig, noise, 1), without = NearPart(s, sig, noise, 1, 0);
  const double lo = kFullScale * kFullScale * std::pow(10.0, weakDbov / 10.0), hi = lo * std::pow(10.0, 0.6);
  const size_t first = s.stepAtS > 0 ? static_cast<size_t>(s.stepAtS * 100) : 0,
               last = s.stepAtS > 0 ? static_cast<size_t>((s.stepAtS + 3) * 100) : sig.near.frames.size();
  double sentEcho = 0, sentWithout = 0;
  size_t cutSign = 0, cutWhole = 0;
  for (size_t f = first; f < std::min(last, sig.near.frames.size()); ++f) {
    if (sig.near.frames[f] != FrameLabel::kSpeech || (f + 1) * n > std::min(withEcho.size(), without.size())) continue;
    const double level = Level(&sig.near.samples[f * n], n), a = Level(&withEcho[f * n], n), b = Level(&without[f * n], n);
    sentEcho += a;
    sentWithout += b;
    if (level < lo || level > hi) continue;
    ++out.weak;
    if (a < level * std::pow(10.0, -0.6)) ++cutSign;
    if (a < b * std::pow(10.0, -0.6)) ++cutWhole;
  }
  out.levelDb = 10 * std::log10((sentEcho + 1) / (sentWithout + 1));
  const double weak = static_cast<double>(std::max<size_t>(out.weak, 1));
  out.cutSign = static_cast<double>(cutSign) / weak;
  out.cutWhole = static_cast<double>(cutWhole) / weak;
  return out;
}

}  // namespace dederi::echo_scene
