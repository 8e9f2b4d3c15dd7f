// Echoes the canceller cannot model or follow, as the far end hears them: a loudspeaker that
// clips, a room's tail past the canceller's filter, a path that moves in the middle of a call, a
// noise that steps up while an echo is found, and a headset that has no echo path at all. The
// capture processing a call switches on (high-pass filter, echo canceller, noise suppression) is
// driven frame by frame, the far end coming through the call's codec, each row over four draws.
// As in the echo-under-noise test, what is left of the echo is half the difference of two runs
// with the echo's sign turned, and what is left of a near talker half the difference of two runs
// with its sign turned.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/coding/audio_frame.h"
#include "media/coding/codecs/g711/g711.h"
#include "media/coding/codecs/g722/g722.h"
#include "media/voice/audio_processing.h"
#include "media/voice/echo_rig.h"

namespace dederi {
namespace {

using coding_test::FrameLabel;
using echo_rig::kFullScale;
using echo_rig::Level;

constexpr int kDraws = 4;
constexpr double kCallS = 12.0;
// A clean line: a faint noise, which tells the draws apart (the talkers' own pauses hold noise at
// -60 dBov).
constexpr double kClean = -70;

enum class Codec { kPcmu, kG722 };

// An echo path: taps of (delay in ms, gain in dB) and, optionally, an exponential tail from the
// first tap on, its level the tail's whole power against the far end.
struct Path {
  std::vector<std::pair<double, double>> taps;
  double tailDb = 0;     // 0: no tail
  double rt60S = 0;
};

struct Scene {
  std::string name;
  Codec codec = Codec::kPcmu;
  double noiseDbov = kClean;
  double farDbov = -26;
  double clipDbfs = 0;  // the loudspeaker clips there (0: it does not)
  Path path;
  double moveAtS = 0;  // the path becomes `moved` then (0: it stays)
  Path moved;
  bool reported = false;  // the device reports the first tap's delay
  double stepAtS = 0;     // the noise steps up by stepDb then (0: it stays)
  double stepDb = 0;
  double nearStartS = 5.0;  // the near talker's start
  bool nearOtherWords = false;  // see Near
};

int RateOf(Codec c) { return c == Codec::kG722 ? 16000 : 8000; }

// The far end as it is played: through the codec, at the scene's level.
std::vector<int16_t> FarEnd(const Scene& s) {
  const int rate = RateOf(s.codec);
  const coding_test::Speech far = echo_rig::Talker("en-us+f3", s.farDbov, rate, 800);
  std::vector<int16_t> out;
  if (far.samples.empty()) return out;
  const size_t length = static_cast<size_t>(rate * kCallS), n = static_cast<size_t>(rate / 100);
  std::vector<int16_t> in(length);
  for (size_t i = 0; i < length; ++i) in[i] = far.samples[i % far.samples.size()];
  out.resize(length);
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
std::vector<FrameLabel> FarLabels(const Scene& s) {
  const int rate = RateOf(s.codec);
  const coding_test::Speech far = echo_rig::Talker("en-us+f3", s.farDbov, rate, 800);
  std::vector<FrameLabel> labels;
  for (size_t f = 0; f < static_cast<size_t>(kCallS * 100); ++f) labels.push_back(far.frames[f % far.frames.size()]);
  return labels;
}

// The near talker from `startS`, at -26 dBov of speech, and its labels.
// `otherWords`: it starts with the far end's second phrase, so that the two do not say the same
// words at once.
coding_test::Speech Near(int rate, double startS, bool otherWords) {
  coding_test::Speech near = echo_rig::Talker("en-us+m3", -26, rate, 300);
  coding_test::Speech c;
  if (near.samples.empty()) return c;
  const size_t length = static_cast<size_t>(rate * kCallS), n = static_cast<size_t>(rate / 100);
  if (otherWords) {
    const size_t frames = near.phraseStart[1] / n - 30;  // from the pause before the second phrase
    std::rotate(near.samples.begin(), near.samples.begin() + static_cast<std::ptrdiff_t>(frames * n), near.samples.end());
    std::rotate(near.frames.begin(), near.frames.begin() + static_cast<std::ptrdiff_t>(frames), near.frames.end());
  }
  const size_t start = static_cast<size_t>(rate * startS);
  c.rate = rate;
  c.samples.assign(length, 0);
  c.frames.assign(length / n, FrameLabel::kOther);
  for (size_t i = 0; i < near.samples.size() && start + i < length; ++i) c.samples[start + i] = near.samples[i];
  for (size_t f = 0; f < near.frames.size() && start / n + f < length / n; ++f) c.frames[start / n + f] = near.frames[f];
  return c;
}

// The echo of `far` (clipped as the scene's loudspeaker clips) on `path`, from sample `from` on.
void AddEcho(const std::vector<int16_t>& far, const Scene& s, const Path& path, size_t from, std::vector<double>* echo) {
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

const Signals& SignalsOf(const Scene& s) {
  static std::mutex lock;
  static std::map<std::string, Signals> made;
  std::lock_guard<std::mutex> guard(lock);
  auto found = made.find(s.name);
  if (found != made.end()) return found->second;
  Signals& m = made[s.name];
  m.far = FarEnd(s);
  if (m.far.empty()) return m;
  m.farLabels = FarLabels(s);
  m.near = Near(RateOf(s.codec), s.nearStartS, s.nearOtherWords);
  m.echo.assign(m.far.size(), 0.0);
  if (!s.path.taps.empty()) {
    AddEcho(m.far, s, s.path, 0, &m.echo);
    if (s.moveAtS > 0) AddEcho(m.far, s, s.moved, static_cast<size_t>(RateOf(s.codec) * s.moveAtS), &m.echo);
  }
  return m;
}

// What the capture processing sends of a microphone that holds `echoSign` times the echo, the
// noise and `nearGain` times the near talker.
std::vector<int16_t> Send(const Scene& s, const Signals& sig, const std::vector<double>& noise, double echoSign,
                          double nearGain, bool cancel = true) {
  const int rate = RateOf(s.codec), n = rate / 100;
  AudioProcessing* apm = AudioProcessing::Create(1);
  EXPECT_EQ(apm->set_sample_rate_hz(rate), 0);
  EXPECT_EQ(apm->high_pass_filter()->Enable(true), 0);
  EXPECT_EQ(apm->echo_cancellation()->Enable(cancel), 0);
  EXPECT_EQ(apm->noise_suppression()->set_level(AudioProcessing::NoiseSuppression::kModerate), 0);
  EXPECT_EQ(apm->noise_suppression()->Enable(true), 0);
  std::vector<int16_t> out(sig.far.size());
  int16_t mic[480];
  for (size_t at = 0; at + static_cast<size_t>(n) <= sig.far.size(); at += static_cast<size_t>(n)) {
    AudioFrame reverse, capture;
    reverse.UpdateFrame(0, 0, &sig.far[at], n, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    EXPECT_EQ(apm->AnalyzeReverseStream(&reverse), 0);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      const size_t t = at + i;
      const double v = echoSign * sig.echo[t] + noise[t] + nearGain * sig.near.samples[t];
      mic[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    capture.UpdateFrame(0, 0, mic, n, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    const bool moved = s.moveAtS > 0 && static_cast<double>(at) >= rate * s.moveAtS;
    const Path& path = moved ? s.moved : s.path;
    const int delay = s.reported && !path.taps.empty() ? static_cast<int>(path.taps.front().first) : 0;
    EXPECT_EQ(apm->set_stream_delay_ms(delay), 0);
    EXPECT_EQ(apm->ProcessStream(&capture), 0);
    std::copy(capture.data_, capture.data_ + n, out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  AudioProcessing::Destroy(apm);
  return out;
}

std::vector<double> NoiseOf(const Scene& s, size_t length, int draw) {
  std::vector<double> noise = echo_rig::Noise(length, false, s.noiseDbov, 2000u + static_cast<unsigned>(draw));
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
EchoFigures EchoLeft(const Scene& s, const Signals& sig, const std::vector<int16_t>& plus,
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

// The share of the near talker's speech frames between `lo` and `hi` (powers at full scale) that
// lose more than 6 dB, the talker `g` times its level (the echo on).
double CutShare(const Scene& s, const Signals& sig, const std::vector<double>& noise, double g, double lo,
                double hi) {
  const int rate = RateOf(s.codec);
  const size_t n = static_cast<size_t>(rate / 100), length = sig.far.size();
  const std::vector<int16_t> on = Send(s, sig, noise, 1, g), off = Send(s, sig, noise, 1, -g);
  std::vector<double> part(length);
  for (size_t i = 0; i < length; ++i) part[i] = (double(on[i]) - off[i]) / 2;
  size_t lag = 0;
  double best = -1;
  for (size_t l = 0; l <= 2 * n; ++l) {
    double xy = 0;
    for (size_t i = static_cast<size_t>(rate * s.nearStartS); i + l < length; ++i) xy += part[i + l] * sig.near.samples[i];
    if (xy > best) {
      best = xy;
      lag = l;
    }
  }
  size_t weak = 0, cut = 0;
  for (size_t f = 0; f < sig.near.frames.size() && (f + 1) * n + lag <= length; ++f) {
    if (sig.near.frames[f] != FrameLabel::kSpeech) continue;
    const double in = g * g * Level(&sig.near.samples[f * n], n);
    if (in < lo || in > hi) continue;
    double e = 0;
    for (size_t i = f * n; i < (f + 1) * n; ++i) e += part[i + lag] * part[i + lag];
    ++weak;
    if (e / static_cast<double>(n) < in * std::pow(10.0, -0.6)) ++cut;
  }
  return weak == 0 ? 0 : static_cast<double>(cut) / static_cast<double>(weak);
}

// The share of the near talker's weak speech frames (0-6 dB over the noise, after any step) that
// lose more than 6 dB, with the talker `snrDb` over that noise (the echo on).
double NearCut(const Scene& s, const Signals& sig, const std::vector<double>& noise, double snrDb) {
  const double noiseDbov = s.noiseDbov + s.stepDb;
  const double noiseLevel = kFullScale * kFullScale * std::pow(10.0, noiseDbov / 10.0);
  return CutShare(s, sig, noise, std::pow(10.0, (noiseDbov + snrDb + 26) / 20.0), noiseLevel,
                  noiseLevel * std::pow(10.0, 0.6));
}

// Runs `measure(draw)` for every draw, four at a time.
template <typename T, typename F>
std::vector<T> Draws(F measure) {
  std::vector<T> out(kDraws);
  std::vector<std::thread> threads;
  for (int d = 0; d < kDraws; ++d) threads.emplace_back([&, d] { out[static_cast<size_t>(d)] = measure(d); });
  for (std::thread& t : threads) t.join();
  return out;
}

bool Missing(const Signals& sig) { return sig.far.empty() || sig.near.samples.empty(); }

// ---------------------------------------------------------------------------------------------

const Path kClipPath{{{100, -20}}};
const Path kRoom06{{{40, -15}}, -15, 0.6};
const Path kRoom12{{{40, -15}}, -15, 1.2};

Scene UnmodelledScene(const char* what, Codec codec, double noise) {
  Scene s;
  s.name = std::string(what) + (codec == Codec::kPcmu ? "_pcmu" : "_g722") + (noise <= kClean ? "_clean" : "_white46");
  s.codec = codec;
  s.noiseDbov = noise;
  if (std::string(what) == "clipped") {
    s.farDbov = -16;
    s.clipDbfs = -12;
    s.path = kClipPath;
  } else {
    s.path = std::string(what) == "room06" ? kRoom06 : kRoom12;
  }
  return s;
}

std::vector<Scene> UnmodelledScenes(double noise) {
  std::vector<Scene> out;
  for (const char* what : {"clipped", "room06", "room12"})
    for (const Codec codec : {Codec::kPcmu, Codec::kG722}) out.push_back(UnmodelledScene(what, codec, noise));
  return out;
}

class Unmodelled : public ::testing::TestWithParam<Scene> {};

// An echo the canceller cannot model (a loudspeaker that clips; a room's tail past its filter) is
// 20 dB down or 6 dB under the noise heard after 2.3 s of the far end talking alone, and a near
// talker 6 and 10 dB over the noise keeps its weak syllables (at most 15 % of them lose over
// 6 dB). Every draw. On a clean line the echo itself is measured.
TEST_P(Unmodelled, TheEchoGoesAndAWeakNearTalkerIsKept) {
  const Scene& s = GetParam();
  const Signals& sig = SignalsOf(s);
  if (Missing(sig)) GTEST_SKIP() << "espeak-ng is missing";
  struct Fig {
    EchoFigures echo;
    double cut[2] = {};
  };
  const std::vector<Fig> figs = Draws<Fig>([&](int d) {
    const std::vector<double> noise = NoiseOf(s, sig.far.size(), d);
    Fig f;
    f.echo = EchoLeft(s, sig, Send(s, sig, noise, 1, 0), Send(s, sig, noise, -1, 0), 2.3, s.nearStartS);
    if (s.noiseDbov > kClean) {
      f.cut[0] = NearCut(s, sig, noise, 6);
      f.cut[1] = NearCut(s, sig, noise, 10);
    }
    return f;
  });
  for (int d = 0; d < kDraws; ++d) {
    const Fig& f = figs[static_cast<size_t>(d)];
    SCOPED_TRACE("draw " + std::to_string(d));
    std::printf("%s draw %d: ERLE %5.1f dB, %5.1f dB under the noise, near cut %3.0f %% / %3.0f %%\n", s.name.c_str(),
                d, f.echo.erle, f.echo.underNoise, 100 * f.cut[0], 100 * f.cut[1]);
    EXPECT_TRUE(f.echo.erle >= 20.0 || f.echo.underNoise >= 6.0)
        << "ERLE " << f.echo.erle << " dB, " << f.echo.underNoise << " dB under the noise";
    EXPECT_LE(f.cut[0], 0.15);
    EXPECT_LE(f.cut[1], 0.15);
  }
}

INSTANTIATE_TEST_SUITE_P(Clean, Unmodelled, ::testing::ValuesIn(UnmodelledScenes(kClean)),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(UnderNoise, Unmodelled, ::testing::ValuesIn(UnmodelledScenes(-46.0)),
                         [](const auto& info) { return info.param.name; });

// A path that moves past the canceller's reach at 6 s (60 ms/-20 dB to 250 ms/-10 dB, a device
// whose latency grows, reported or not) on a clean line is 20 dB down again within 3 s: over
// 9-12 s.
TEST(MovingEcho, APathThatMovesPastTheCancellerIsFollowed) {
  for (const auto& [codec, reported] : {std::pair{Codec::kPcmu, false}, std::pair{Codec::kG722, false},
                                        std::pair{Codec::kPcmu, true}, std::pair{Codec::kG722, true}}) {
    Scene s;
    s.name = std::string(codec == Codec::kPcmu ? "moving_pcmu" : "moving_g722") + (reported ? "_reported" : "");
    s.codec = codec;
    s.reported = reported;
    s.path = Path{{{60, -20}}};
    s.moveAtS = 6;
    s.moved = Path{{{250, -10}}};
    s.nearStartS = kCallS;
    const Signals& sig = SignalsOf(s);
    if (Missing(sig)) GTEST_SKIP() << "espeak-ng is missing";
    const std::vector<EchoFigures> figs = Draws<EchoFigures>([&](int d) {
      const std::vector<double> noise = NoiseOf(s, sig.far.size(), d);
      const auto a = Send(s, sig, noise, 1, 0), b = Send(s, sig, noise, -1, 0);
      return EchoLeft(s, sig, a, b, 9, 12);
    });
    for (int d = 0; d < kDraws; ++d) {
      std::printf("%s draw %d: ERLE %5.1f dB over 9-12 s\n", s.name.c_str(), d, figs[static_cast<size_t>(d)].erle);
      EXPECT_GE(figs[static_cast<size_t>(d)].erle, 20.0) << s.name << " draw " << d;
    }
  }
}

// On a clean line with the delay reported, an echo of 100-250 ms is taken down at least as far as
// the code before the band suppressor took it (the least of four draws there, less 1 dB): over
// 2.3-5 s, while the canceller converges, and over 5-10 s. Its filter misfits for a few frames at
// a time there, which only a whole-frame cut took away before.
TEST(CleanLine, AReportedEchoIsTakenDownAsFarAsBefore) {
  struct Case {
    Codec codec;
    double ms, db, early, late;  // the bounds over 2.3-5 s and 5-10 s
  };
  const Case cases[] = {{Codec::kPcmu, 100, -10, 31.5, 38.0}, {Codec::kPcmu, 250, -10, 32.5, 36.5},
                        {Codec::kG722, 100, -10, 33.0, 41.5}, {Codec::kG722, 250, -10, 35.5, 39.0},
                        {Codec::kPcmu, 100, -20, 21.0, 31.0}, {Codec::kPcmu, 250, -20, 21.0, 31.0},
                        {Codec::kG722, 100, -20, 20.0, 29.5}, {Codec::kG722, 250, -20, 19.5, 29.0}};
  for (const Case& c : cases) {
    Scene s;
    s.name = std::string(c.codec == Codec::kPcmu ? "clean_pcmu_" : "clean_g722_") + std::to_string(int(c.ms)) + "ms_" +
             std::to_string(int(-c.db)) + "dB";
    s.codec = c.codec;
    s.path = Path{{{c.ms, c.db}}};
    s.reported = true;
    s.nearStartS = kCallS;
    const Signals& sig = SignalsOf(s);
    if (Missing(sig)) GTEST_SKIP() << "espeak-ng is missing";
    const std::vector<std::pair<EchoFigures, EchoFigures>> figs = Draws<std::pair<EchoFigures, EchoFigures>>([&](int d) {
      const std::vector<double> noise = NoiseOf(s, sig.far.size(), d);
      const auto a = Send(s, sig, noise, 1, 0), b = Send(s, sig, noise, -1, 0);
      return std::pair{EchoLeft(s, sig, a, b, 2.3, 5), EchoLeft(s, sig, a, b, 5, 10)};
    });
    for (int d = 0; d < kDraws; ++d) {
      const auto& [early, late] = figs[static_cast<size_t>(d)];
      std::printf("%s draw %d: ERLE %5.1f dB over 2.3-5 s, %5.1f dB over 5-10 s\n", s.name.c_str(), d, early.erle, late.erle);
      EXPECT_GE(early.erle, c.early) << s.name << " draw " << d;
      EXPECT_GE(late.erle, c.late) << s.name << " draw " << d;
    }
  }
}

// A noise that steps up 20 dB while an echo is found (from -46 to -26 dBov at 6 s) goes out at
// the microphone's level (within 6 dB of it, over 100 ms) for at most 0.8 s.
TEST(NoiseStep, TheNoiseSuppressionFollowsANoiseThatStepsUpUnderAnEcho) {
  for (const Codec codec : {Codec::kPcmu, Codec::kG722}) {
    Scene s;
    s.name = codec == Codec::kPcmu ? "step_pcmu" : "step_g722";
    s.codec = codec;
    s.noiseDbov = -46;
    s.path = Path{{{80, -12}}};
    s.reported = true;
    s.stepAtS = 6;
    s.stepDb = 20;
    s.nearStartS = kCallS;
    const Signals& sig = SignalsOf(s);
    if (Missing(sig)) GTEST_SKIP() << "espeak-ng is missing";
    const int rate = RateOf(codec);
    const size_t w = static_cast<size_t>(rate / 10);
    const std::vector<double> seconds = Draws<double>([&](int d) {
      const std::vector<double> noise = NoiseOf(s, sig.far.size(), d);
      const std::vector<int16_t> plus = Send(s, sig, noise, 1, 0), minus = Send(s, sig, noise, -1, 0);
      const double mic = kFullScale * kFullScale * std::pow(10.0, (s.noiseDbov + s.stepDb - 6) / 10.0);
      double last = s.stepAtS;
      for (size_t at = static_cast<size_t>(rate * s.stepAtS); at + w <= plus.size(); at += w / 10) {
        double e = 0;
        for (size_t i = at; i < at + w; ++i) e += ((double(plus[i]) + minus[i]) / 2) * ((double(plus[i]) + minus[i]) / 2);
        if (e / static_cast<double>(w) >= mic) last = static_cast<double>(at + w) / rate;
      }
      return last - s.stepAtS;
    });
    for (int d = 0; d < kDraws; ++d) {
      std::printf("%s draw %d: the noise at the microphone's level for %.2f s\n", s.name.c_str(), d,
                  seconds[static_cast<size_t>(d)]);
      EXPECT_LE(seconds[static_cast<size_t>(d)], 0.8) << s.name << " draw " << d;
    }
  }
}

// Double talk on a headset (no echo path at all): no echo is found, so what is sent is what the
// processing sends with the canceller off, frame for frame, and the talker keeps its level.
TEST(Headset, DoubleTalkWithoutAnEchoPathFindsNoEcho) {
  for (const Codec codec : {Codec::kPcmu, Codec::kG722}) {
    for (const double noise : {kClean, -46.0}) {
      Scene s;
      s.name = std::string(codec == Codec::kPcmu ? "headset_pcmu" : "headset_g722") + (noise <= kClean ? "_clean" : "_white46");
      s.codec = codec;
      s.noiseDbov = noise;
      const int rate = RateOf(codec);
      const size_t n = static_cast<size_t>(rate / 100);
      struct Fig {
        size_t frames = 0;  // frames that differ from the canceller off
        double db = 0;      // the talker's level against the canceller off
      };
      const std::vector<Fig> figs = Draws<Fig>([&](int d) {
        Scene drawn = s;
        drawn.name += "_" + std::to_string(d);
        drawn.nearStartS = 0.3 + 0.17 * d;  // the talkers meet differently in each draw
        drawn.nearOtherWords = true;
        const Signals& sig = SignalsOf(drawn);
        Fig f;
        if (Missing(sig)) return f;
        const std::vector<double> noiseIn = NoiseOf(drawn, sig.far.size(), d);
        const std::vector<int16_t> on = Send(drawn, sig, noiseIn, 0, 1), off = Send(drawn, sig, noiseIn, 0, 1, false);
        double eOn = 0, eOff = 0;
        for (size_t i = 0; i < on.size(); ++i) {
          eOn += double(on[i]) * on[i];
          eOff += double(off[i]) * off[i];
        }
        for (size_t at = 0; at + n <= on.size(); at += n)
          f.frames += std::equal(on.begin() + static_cast<std::ptrdiff_t>(at), on.begin() + static_cast<std::ptrdiff_t>(at + n),
                                 off.begin() + static_cast<std::ptrdiff_t>(at))
                          ? 0
                          : 1;
        f.db = 10 * std::log10((eOn + 1) / (eOff + 1));
        return f;
      });
      for (int d = 0; d < kDraws; ++d) {
        const Fig& f = figs[static_cast<size_t>(d)];
        std::printf("%s draw %d: %zu frames unlike the canceller off, the talker %+.2f dB\n", s.name.c_str(), d, f.frames,
                    f.db);
        EXPECT_EQ(f.frames, 0u) << s.name << " draw " << d;
        EXPECT_LE(std::fabs(f.db), 0.1) << s.name << " draw " << d;
      }
    }
  }
}

// A near talker 6 and 10 dB over a white noise at -40 dBov beside a strong echo (-10 dB, at 150
// and 250 ms, not reported) keeps its weak syllables: at most 15 % of them lose over 6 dB; beside
// a weak one (120 ms, -20 dB) at most 12 %.
TEST(NearTalker, KeepsItsWeakSyllablesBesideAnEcho) {
  struct Case {
    const char* name;
    double ms, db, bound;
  };
  const Case cases[] = {{"near_echo150_10dB", 150, -10, 0.15},
                        {"near_echo250_10dB", 250, -10, 0.15},
                        {"near_echo120_20dB", 120, -20, 0.12}};
  for (const Case& c : cases) {
    Scene s;
    s.name = c.name;
    s.noiseDbov = -40;
    s.path = Path{{{c.ms, c.db}}};
    const Signals& sig = SignalsOf(s);
    if (Missing(sig)) GTEST_SKIP() << "espeak-ng is missing";
    struct Fig {
      double cut[2] = {};
    };
    const std::vector<Fig> figs = Draws<Fig>([&](int d) {
      const std::vector<double> noise = NoiseOf(s, sig.far.size(), d);
      Fig f;
      f.cut[0] = NearCut(s, sig, noise, 6);
      f.cut[1] = NearCut(s, sig, noise, 10);
      return f;
    });
    for (int d = 0; d < kDraws; ++d) {
      const Fig& f = figs[static_cast<size_t>(d)];
      std::printf("%s draw %d: near cut %3.0f %% / %3.0f %%\n", c.name, d, 100 * f.cut[0], 100 * f.cut[1]);
      EXPECT_LE(f.cut[0], c.bound) << c.name << " draw " << d;
      EXPECT_LE(f.cut[1], c.bound) << c.name << " draw " << d;
    }
  }
}

// A scene of a near talker beside the echo on `path`, named `what` with its codec and path.
Scene NearScene(const std::string& what, Codec codec, const Path& path) {
  Scene s;
  s.name = what + (codec == Codec::kPcmu ? "_pcmu" : "_g722") + (path.tailDb < 0 ? "_room12" : "_100ms");
  s.codec = codec;
  s.path = path;
  return s;
}

// On a clean line a near talker at -26 dBov talking at once with the far end keeps its syllables
// over -45 dBov beside an echo, one the canceller models (100 ms, -10 dB) or a room's tail past
// its filter: what the suppression holds of the echo the canceller leaves takes no more than
// about the share taken without it (16-19 % with PCMU, 8 % with G.722; 16 % and 7 % without);
// holding the whole echo estimated as long took 26-27 % and 13-15 %.
TEST(NearTalker, OnACleanLineKeepsItsSyllablesBesideAnEcho) {
  for (const Codec codec : {Codec::kPcmu, Codec::kG722}) {
    for (const Path& path : {Path{{{100, -10}}}, kRoom12}) {
      Scene s = NearScene("clean_near", codec, path);
      s.nearOtherWords = true;
      const Signals& sig = SignalsOf(s);
      if (Missing(sig)) GTEST_SKIP() << "espeak-ng is missing";
      const double bound = codec == Codec::kPcmu ? 0.20 : 0.11;
      const std::vector<double> cuts = Draws<double>([&](int d) {
        return CutShare(s, sig, NoiseOf(s, sig.far.size(), d), 1.0, kFullScale * kFullScale * std::pow(10.0, -4.5),
                        kFullScale * kFullScale);
      });
      for (int d = 0; d < kDraws; ++d) {
        std::printf("%s draw %d: %.1f %% of the syllables over -45 dBov cut\n", s.name.c_str(), d,
                    100 * cuts[static_cast<size_t>(d)]);
        EXPECT_LE(cuts[static_cast<size_t>(d)], bound) << s.name << " draw " << d;
      }
    }
  }
}

// A line that turns noisy in a call (-70 to -46 dBov at 4 s, a fan switched on) stops counting as
// clean once the noise is heard: a near talker 6 dB over the new noise from 6 s keeps its weak
// syllables beside an echo as on a line noisy from the start (6-12 % of them cut by more than
// 6 dB, 7-14 % there). Judged by the capture's floor in the far end's pauses, which a far end that
// talks on never reaches, the line stayed clean and 35-42 % of them were cut.
TEST(NearTalker, KeepsItsWeakSyllablesWhenTheLineTurnsNoisy) {
  for (const Codec codec : {Codec::kPcmu, Codec::kG722}) {
    for (const Path& path : {Path{{{100, -10}}}, kRoom12}) {
      Scene s = NearScene("turns_noisy", codec, path);
      s.noiseDbov = -70;
      s.stepAtS = 4;
      s.stepDb = 24;
      s.nearStartS = 6;
      const Signals& sig = SignalsOf(s);
      if (Missing(sig)) GTEST_SKIP() << "espeak-ng is missing";
      const std::vector<double> cuts =
          Draws<double>([&](int d) { return NearCut(s, sig, NoiseOf(s, sig.far.size(), d), 6); });
      for (int d = 0; d < kDraws; ++d) {
        std::printf("%s draw %d: near cut %3.0f %%\n", s.name.c_str(), d, 100 * cuts[static_cast<size_t>(d)]);
        EXPECT_LE(cuts[static_cast<size_t>(d)], 0.2) << s.name << " draw " << d;
      }
    }
  }
}

}  // namespace
}  // namespace dederi
