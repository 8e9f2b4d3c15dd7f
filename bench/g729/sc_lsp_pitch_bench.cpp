// Each column of the LSP and pitch primitives at the codec's sizes (ten LSPs, 80-sample
// frames with 143 samples of history, 40-sample subframes with 154 of past excitation), with
// the time of every column also reported as a ratio to the generic column of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "g729/prim_cpu.h"
#include "g729/prim_dispatch.h"
#include "g729/sc_columns.h"
#include "row_bench.h"

namespace {

// Voiced-speech-like inputs: a period-57 signal with noise, a stable filter and its LSPs.
struct Buffers {
  // speech is 143 samples of history plus an 80-sample frame, and exc is 154 plus a 40-sample
  // subframe. memWork and out get no value here; registration's prepare step fills memWork and
  // excWork.
  Buffers() : speech(223), exc(194), excWork(194), xn(40), h(40), y(40), rr(616) {
    std::mt19937 rng(7);
    for (size_t i = 0; i < speech.size(); ++i)
      speech[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * static_cast<double>(i) / 57.0) +
                                       static_cast<int>(rng() % 400) - 200);
    // Repeats the first 57 samples, noise included, so exc is exactly periodic: exc[57] equals
    // exc[0].
    for (size_t i = 0; i < exc.size(); ++i) exc[i] = speech[i % 57];
    for (int i = 0; i < 40; ++i) {
      // The target is the start of the current frame, just after the 143 samples of history.
      xn[i] = speech[143 + i];
      h[i] = static_cast<int16_t>(4096 * std::pow(0.8, i) * (i % 2 ? -1 : 1));
    }
    // Evenly spaced rising values from 2000 to 22700.
    for (int i = 0; i < 10; ++i) lsf[i] = static_cast<int16_t>(2000 + 2300 * i);
    // lsf gives lsp and lsp gives a, so these two calls must stay in this order. Using the generic
    // bodies gives all columns identical inputs.
    g729_generic::ScLsfToLsp(lsf, lsp);
    g729_generic::ScLspToLpc(lsp, a);
    // Four identical sets of ten rising values, each from 1500 to 22200.
    for (int k = 0; k < 40; ++k) mem[k] = static_cast<int16_t>(2300 * (k % 10) + 1500);
  }
  std::vector<int16_t> speech, exc, excWork, xn, h, y;
  std::vector<int32_t> rr;
  int16_t lsf[10], lsp[10], a[11], mem[40], memWork[40], out[16];
};

// The entry carries no type, so nothing detects a wrong Fn; calling through a mismatched type is
// undefined.
template <class Fn>
Fn As(PrimEntry e) {
  return reinterpret_cast<Fn>(e);
}
// Names the body once and gets its type from the generic declaration. The row number next to it
// must be that of the same primitive.
#define FN(name) As<decltype(&g729_generic::name)>(e)

using Bench = g729bench::RowBench<Buffers>;

// The vector is static because the registered benchmarks call through pointers into it long after
// registration has returned.
const std::vector<Bench>& Benches() {
  static const std::vector<Bench> benches = {
      {43,
       [](PrimEntry e, Buffers& b) {
         FN(ScLpcToLsp60)
         (b.a, b.lsp, b.out);
       }},
      {57,
       [](PrimEntry e, Buffers& b) {
         FN(ScLpcToLsp50)
         (b.a, b.lsp, b.out);
       }},
      {40,
       [](PrimEntry e, Buffers& b) {
         FN(ScLspToLpc)
         (b.lsp, b.out);
       }},
      {39,
       [](PrimEntry e, Buffers& b) {
         FN(ScLspToLsfNorm)
         (b.lsp, b.out);
       }},
      {56,
       [](PrimEntry e, Buffers& b) {
         FN(ScLspToLsf)
         (b.lsp, b.out);
       }},
      {54,
       [](PrimEntry e, Buffers& b) {
         FN(ScLsfToLsp)
         (b.lsf, b.out);
       }},
      {42,
       [](PrimEntry e, Buffers& b) {
         // Restores the memory before each call, so every iteration quantises against the same
         // history. The 80-byte copy is included in the time.
         std::memcpy(b.memWork, b.mem, sizeof(b.mem));
         FN(ScLspQuantize)(b.lsp, b.memWork, b.out, b.out + 10);
       }},
      {67,
       [](PrimEntry e, Buffers& b) {
         // Passes mem itself with no copy, and y as a separate area, so this row's time has no
         // copying in it.
         FN(ScLspQuantizeNoUpdate)
         (b.lsp, b.mem, b.y.data(), b.out, b.out + 10);
       }},
      {55,
       [](PrimEntry e, Buffers& b) {
         std::memcpy(b.memWork, b.mem, sizeof(b.mem));
         FN(ScLsfQuantizeSid)(b.lsf, b.memWork, b.out, b.out + 10);
       }},
      {87,
       [](PrimEntry e, Buffers& b) {
         // memWork is not restored here: it starts as a copy of mem for the run, and what a call
         // changes stays for the next.
         const int16_t rec[4] = {1, 77, 12, 30};
         FN(ScLspDecode)(rec, b.memWork, b.out);
       }},
      {88,
       [](PrimEntry e, Buffers& b) {
         const int16_t rec[3] = {1, 17, 9};
         FN(ScLspDecodeSid)(rec, b.memWork, b.out);
       }},
      {86,
       [](PrimEntry e, Buffers& b) {
         FN(ScLspErasureUpdate)
         (1, b.memWork, b.lsf);
       }},
      {37,
       [](PrimEntry e, Buffers& b) {
         // The pointer is at the current frame, with 143 samples readable before it and 80 from it
         // on.
         FN(ScOpenLoopPitch)
         (b.speech.data() + 143, b.out);
       }},
      {74,
       [](PrimEntry e, Buffers& b) {
         FN(ScOpenLoopPitchA)
         (b.speech.data() + 143, b.out);
       }},
      {36,
       [](PrimEntry e, Buffers& b) {
         // excWork is set once per run and not per iteration, so anything a call writes into it is
         // input to the following call. The 57 matches the period of exc.
         FN(ScClosedLoopPitch)(57, b.xn.data(), b.h.data(), b.excWork.data(), b.out, b.y.data(), 0);
       }},
      {63,
       [](PrimEntry e, Buffers& b) {
         FN(ScClosedLoopPitchMR)
         (57, b.xn.data(), b.h.data(), b.exc.data(), 1, b.out);
       }},
      {72,
       [](PrimEntry e, Buffers& b) {
         FN(ScClosedLoopPitchA)(57, b.xn.data(), b.h.data(), b.excWork.data(), b.out, b.y.data(), 0);
       }},
      {53,
       [](PrimEntry e, Buffers& b) {
         // excWork is the one buffer passed, so later iterations start from what earlier ones left
         // in it.
         const int16_t d[2] = {57, -1};
         FN(ScAdaptiveVectorFrac3)(d, b.excWork.data());
       }},
      {33,
       [](PrimEntry e, Buffers& b) {
         FN(ScUpdateTarget40)
         (12000, b.h.data(), b.xn.data(), b.y.data());
       }},
      {34,
       [](PrimEntry e, Buffers& b) {
         // Reloads all 40 samples because the call works on y itself. It is given y + 25 and a
         // length of 15, which ends exactly at 40, with the 25 samples before it as history.
         std::memcpy(b.y.data(), b.xn.data(), 80);
         FN(ScPitchSharpen)(26214, 25, b.y.data() + 25, 15);
       }},
      {35,
       [](PrimEntry e, Buffers& b) {
         FN(ScConvolvePitchGain)
         (b.xn.data(), b.h.data(), b.exc.data(), b.y.data(), b.out);
       }},
      {71,
       [](PrimEntry e, Buffers& b) {
         FN(ScSynthesisPitchGain)
         (b.xn.data(), b.a, b.exc.data(), b.y.data(), b.out);
       }},
      {31,
       [](PrimEntry e, Buffers& b) {
         FN(ScImpulseCorrMatrix)
         (b.h.data(), b.rr.data());
       }},
      {32,
       [](PrimEntry e, Buffers& b) {
         FN(ScTargetImpulseCorr)
         (b.h.data(), b.xn.data(), 40, b.y.data());
       }},
  };
  return benches;
}

// Registered so that each primitive's generic column runs before its other columns.
const bool kRegistered = g729bench::RegisterRowBenches(Benches(), [](Buffers& b) {
  // Runs once per benchmark run, before the clock starts, so unlike the copies inside the rows it
  // adds nothing to the measured time.
  b.excWork = b.exc;
  // Needed by the rows that use memWork without filling it themselves, since the constructor
  // leaves it unset.
  std::memcpy(b.memWork, b.mem, sizeof(b.mem));
});

}  // namespace
