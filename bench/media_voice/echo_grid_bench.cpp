// The echo and the near talker as the far end hears them over a grid of scenes: echoes of one tap
// (40-250 ms, -10 to -20 dB, the delay not reported), loudspeakers that clip (-6 to -18 dBFS under
// far ends of -10 to -20 dBov), rooms' tails (RT60 0.3-1.5 s), paths that move once or twice, and
// noises that step up, each on a clean line and under white, pink and babble noises of -40 to
// -58 dBov, the far end through PCMU and G.722. Figures, not timings: the capture processing runs
// as a call sets it (see echo_scene.h), four draws a row, and each row prints its worst draw.
//
// The grid has two halves with voices and noise draws of their own: "tune", on which the echo
// suppression's constants may be chosen, and "held", on which none is (--benchmark_filter=held/).
// Per row, over its four draws:
// - miss: draws where the echo is neither 20 dB down (ERLE) nor 6 dB under the noise heard, over
//   2.3-5 s and 5-10 s of the far end talking alone (after a move: over 3-6 s after the last one,
//   and the time the echo is heard after it);
// - pump: how far the noise heard while the far end talks lies under that of its pauses (dB);
// - near: a near talker from 5 s on, 6 dB over the noise (on a clean line at -26 dBov), talking at
//   once with the far end: its level sent against that sent of the same scene without an echo
//   path (dB), and the share of its weak frames (0-6 dB over the noise; -46 to -40 dBov on a clean
//   line) that lose more than 6 dB, against their level in (the sign trick) and against the same
//   frames sent without an echo path (whole frames). Behind a noise step, its frames over the 3 s
//   after the step only.
// ECHO_GRID_DRAWS=1 prints every draw.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "media/voice/echo_scene.h"

using namespace dederi;
using namespace dederi::echo_scene;

namespace {

constexpr int kDraws = 4;

struct Half {
  const char* name;
  std::array<const char*, kDraws> far, near;
  std::vector<std::string> babble;
  unsigned seed;
};
// Voices of neither half are those of the tests (en-us+f3 far, en-us+m3 near).
const Half kHalves[] = {
    {"tune", {"en+m1", "en-us+f4", "de+m2", "es+f1"}, {"en+f2", "en-gb+m4", "en-us+m5", "it+f3"},
     {"pt+m1", "nl+f2", "sv+m3", "pl+f4"}, 3000},
    {"held", {"fr-fr+m3", "en+f5", "en-us+m7", "it+m2"}, {"en+f4", "de+f1", "en-gb+m2", "es+m6"},
     {"fi+m4", "cs+f3", "ro+m2", "hu+f5"}, 5000},
};

struct Draw {
  bool missing = false;
  EchoFigures early, late;  // over 2.3-5 s and 5-10 s (after a move: 3-6 s after the last one)
  double heardS = 0;        // after the last move, the echo heard until then
  double pump = 0;
  bool near = false;
  double levelDb = 0;  // the near talker sent, against without an echo path
  double cutSign = 0, cutWhole = 0;
  size_t weak = 0;
};

bool Miss(const EchoFigures& e) { return e.erle < 20.0 && e.underNoise < 6.0; }

Draw Measure(const Scene& base, const Half& half, int d) {
  Scene s = base;
  s.farVoice = half.far[static_cast<size_t>(d)];
  s.nearVoice = half.near[static_cast<size_t>(d)];
  s.babble = half.babble;
  s.noiseSeed = half.seed;
  const bool clean = s.noiseDbov <= kClean;
  const double heardDbov = s.noiseDbov + s.stepDb;  // the noise the near talker stands over
  const double weakDbov = clean ? -46 : heardDbov;
  s.nearDbov = clean ? -26 : heardDbov + 6;
  Draw out;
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
  double in = 0, sentEcho = 0, sentWithout = 0;
  size_t cutSign = 0, cutWhole = 0;
  for (size_t f = first; f < std::min(last, sig.near.frames.size()); ++f) {
    if (sig.near.frames[f] != FrameLabel::kSpeech || (f + 1) * n > std::min(withEcho.size(), without.size())) continue;
    const double level = Level(&sig.near.samples[f * n], n), a = Level(&withEcho[f * n], n), b = Level(&without[f * n], n);
    sentEcho += a;
    sentWithout += b;
    in += level;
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

void RunRow(benchmark::State& state, const std::string& name, const Scene& scene, const Half& half) {
  std::vector<Draw> draws(kDraws);
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int d = 0; d < kDraws; ++d)
      threads.emplace_back([&, d] { draws[static_cast<size_t>(d)] = Measure(scene, half, d); });
    for (std::thread& t : threads) t.join();
  }
  if (draws[0].missing) {
    state.SkipWithError("espeak-ng is missing");
    return;
  }
  const bool verbose = std::getenv("ECHO_GRID_DRAWS") != nullptr;
  int missEarly = 0, missLate = 0;
  double erleEarly = 1e9, erleLate = 1e9, heard = 0, pump = 0, level = 1e9, cutSign = 0, cutWhole = 0;
  for (int d = 0; d < kDraws; ++d) {
    const Draw& r = draws[static_cast<size_t>(d)];
    missEarly += Miss(r.early);
    missLate += Miss(r.late);
    erleEarly = std::min(erleEarly, r.early.erle);
    erleLate = std::min(erleLate, r.late.erle);
    heard = std::max(heard, r.heardS);
    pump = std::max(pump, std::fabs(r.pump));
    level = std::min(level, r.levelDb);
    cutSign = std::max(cutSign, r.cutSign);
    cutWhole = std::max(cutWhole, r.cutWhole);
    if (verbose)
      std::fprintf(stderr,
                   "  %s draw %d: ERLE %5.1f/%5.1f dB, under the noise %5.1f/%5.1f dB, heard %.1f s, pump %5.1f dB, "
                   "near %+5.1f dB, cut %3.0f/%3.0f %% of %zu\n",
                   name.c_str(), d, r.early.erle, r.late.erle, r.early.underNoise, r.late.underNoise,
                   r.heardS, r.pump, r.levelDb, 100 * r.cutSign, 100 * r.cutWhole, r.weak);
  }
  std::fprintf(stderr, "%-52s miss %d/%d  ERLE %5.1f/%5.1f  pump %4.1f", name.c_str(), missEarly, missLate,
               erleEarly, erleLate, pump);
  if (scene.moveAtS > 0) std::fprintf(stderr, "  heard %.1f s", heard);
  if (draws[0].near) std::fprintf(stderr, "  near %+5.1f dB  cut %3.0f/%3.0f %%", level, 100 * cutSign, 100 * cutWhole);
  std::fprintf(stderr, "\n");
  state.counters["miss_2_5"] = missEarly;
  state.counters["miss_5_10"] = missLate;
  state.counters["erle_2_5_min"] = erleEarly;
  state.counters["erle_5_10_min"] = erleLate;
  state.counters["pump_max"] = pump;
  if (scene.moveAtS > 0) state.counters["heard_s"] = heard;
  if (draws[0].near) {
    state.counters["near_db_min"] = level;
    state.counters["cut_sign_max"] = cutSign;
    state.counters["cut_whole_max"] = cutWhole;
  }
}

struct NoiseOn {
  const char* name;
  NoiseKind kind;
  double dbov;
};
const NoiseOn kClean_{"clean", NoiseKind::kWhite, kClean};
const NoiseOn kWhite40{"white40", NoiseKind::kWhite, -40}, kWhite46{"white46", NoiseKind::kWhite, -46},
    kWhite52{"white52", NoiseKind::kWhite, -52}, kWhite58{"white58", NoiseKind::kWhite, -58},
    kPink46{"pink46", NoiseKind::kPink, -46}, kPink52{"pink52", NoiseKind::kPink, -52},
    kBabble46{"babble46", NoiseKind::kBabble, -46}, kBabble52{"babble52", NoiseKind::kBabble, -52};

std::string Db(double v) { return std::to_string(static_cast<int>(std::lround(-v))); }
std::string Ms(double v) { return std::to_string(static_cast<int>(std::lround(v))); }

// The grid's rows (the codec, the half and the voices are set per run).
std::vector<Scene> Rows() {
  std::vector<Scene> rows;
  auto add = [&](const std::string& what, const NoiseOn& noise, Scene s) {
    s.name = what + "/" + noise.name;
    s.noiseKind = noise.kind;
    s.noiseDbov = noise.dbov;
    rows.push_back(s);
  };
  for (const auto& [ms, db] : std::vector<std::pair<double, double>>{{40, -10}, {100, -10}, {100, -15}, {150, -20}, {250, -10}}) {
    Scene s;
    s.path = Path{{{ms, db}}};
    for (const NoiseOn& noise : {kClean_, kWhite40, kWhite46, kWhite52, kWhite58, kPink52, kBabble52})
      add("tap" + Ms(ms) + "ms" + Db(db) + "dB", noise, s);
  }
  for (const auto& [clip, far] : std::vector<std::pair<double, double>>{{-6, -16}, {-12, -16}, {-18, -16}, {-12, -10}, {-12, -20}}) {
    Scene s;
    s.clipDbfs = clip;
    s.farDbov = far;
    s.path = Path{{{100, -20}}};
    for (const NoiseOn& noise : {kClean_, kWhite46, kBabble52}) add("clip" + Db(clip) + "far" + Db(far), noise, s);
  }
  for (const auto& [rt60, db] : std::vector<std::pair<double, double>>{{0.3, -10}, {0.6, -15}, {0.9, -10}, {1.5, -10}}) {
    Scene s;
    s.path = Path{{{40, db}}, db, rt60};
    for (const NoiseOn& noise : {kClean_, kWhite46, kWhite52, kPink52})
      add("room" + Ms(rt60 * 10) + "tail" + Db(db) + "dB", noise, s);
  }
  {
    Scene out, back, twice;
    out.path = Path{{{60, -20}}};
    out.moveAtS = 6;
    out.moved = Path{{{250, -10}}};
    back.path = Path{{{250, -10}}};
    back.moveAtS = 6;
    back.moved = Path{{{60, -15}}};
    twice.callS = 14;
    twice.path = Path{{{100, -15}}};
    twice.moveAtS = 4;
    twice.moved = Path{{{200, -10}}};
    twice.moveAgainAtS = 8;
    twice.movedAgain = Path{{{60, -15}}};
    for (Scene* s : {&out, &back, &twice}) s->nearStartS = s->callS;
    for (const NoiseOn& noise : {kClean_, kWhite46}) {
      add("move60to250", noise, out);
      add("move250to60", noise, back);
      add("move100to200to60", noise, twice);
    }
  }
  for (const double from : {-58.0, -52.0}) {
    Scene s;
    s.path = Path{{{100, -10}}};
    s.stepAtS = 6;
    s.stepDb = 12;
    add("step" + Db(from) + "to" + Db(from + 12) + "_tap100ms10dB", NoiseOn{"white", NoiseKind::kWhite, from}, s);
  }
  return rows;
}

const bool registered = [] {
  for (const Half& half : kHalves) {
    for (const Codec codec : {Codec::kPcmu, Codec::kG722}) {
      for (Scene s : Rows()) {
        s.codec = codec;
        const std::string name = std::string("grid/") + half.name + "/" + (codec == Codec::kPcmu ? "pcmu/" : "g722/") + s.name;
        benchmark::RegisterBenchmark(name.c_str(), [name, s, &half](benchmark::State& state) { RunRow(state, name, s, half); })
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
      }
    }
  }
  return true;
}();

}  // namespace
