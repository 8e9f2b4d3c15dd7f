// The echo and the near talker as the far end hears them over a grid of scenes: echoes of one tap
// (40-250 ms, -10 to -20 dB, the delay not reported), loudspeakers that clip (-6 to -18 dBFS under
// far ends of -10 to -20 dBov), rooms' tails (RT60 0.3-1.5 s), paths that move once or twice, and
// noises that step up, each on a clean line and under white, pink and babble noises of -40 to
// -58 dBov, the far end through PCMU and G.722. Figures, not timings: the capture processing runs
// as a call sets it (see echo_scene.h), four draws a row, and each row prints its worst draw.
//
// The grid has two halves with voices and noise draws of their own (see VoiceHalf): "tune", on
// which the echo suppression's constants may be chosen, and "held", on which none is
// (--benchmark_filter=held/). Per row, over its four draws (see MeasureCall): misses (the echo
// neither 20 dB down nor 6 dB under the noise heard) over 2.3-5 s and 5-10 s, or after a move and
// for how long it is heard; the noise's pumping (dB); and a near talker 6 dB over the noise
// talking at once with the far end: its level against the same scene without an echo path (dB)
// and the share of its weak frames cut by more than 6 dB, against their level in (the sign trick)
// and against the same frames without an echo path (whole frames).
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

void RunRow(benchmark::State& state, const std::string& name, const Scene& scene, const VoiceHalf& half) {
  std::vector<Figures> draws(kDraws);
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int d = 0; d < kDraws; ++d)
      threads.emplace_back([&, d] { draws[static_cast<size_t>(d)] = MeasureCall(InHalf(scene, half, d), d); });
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
    const Figures& r = draws[static_cast<size_t>(d)];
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
    kPink52{"pink52", NoiseKind::kPink, -52}, kBabble52{"babble52", NoiseKind::kBabble, -52};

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
    Scene out, back, twice = MovedTwice();
    out.path = Path{{{60, -20}}};
    out.moveAtS = 6;
    out.moved = Path{{{250, -10}}};
    back.path = Path{{{250, -10}}};
    back.moveAtS = 6;
    back.moved = Path{{{60, -15}}};
    for (Scene* s : {&out, &back}) s->nearStartS = s->callS;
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
  for (const VoiceHalf& half : {kTuneHalf, kHeldHalf}) {
    for (const Codec codec : {Codec::kPcmu, Codec::kG722}) {
      for (Scene s : Rows()) {
        s.codec = codec;
        const std::string name = std::string("grid/") + half.name + "/" + (codec == Codec::kPcmu ? "pcmu/" : "g722/") + s.name;
        benchmark::RegisterBenchmark(name.c_str(), [name, s, half](benchmark::State& state) { RunRow(state, name, s, half); })
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
      }
    }
  }
  return true;
}();

}  // namespace
