// Each column of the codebook searches, gain quantisers and decoders, post-filter stages and
// phase dispersion at the codec's sizes (40-sample subframes, 152 or 154 samples of history),
// with the time of every column also reported as a ratio to the generic column of the same run.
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

// Voiced-speech-like inputs: a period-57 signal with noise, a decaying impulse response, its
// correlation matrix, a backward-filtered target and a four-pulse codeword.
struct Buffers {
  // speech has 240 samples so that a pointer at 154 or 160 has the history before it and at least
  // 80 samples from there on. The statements below depend on their order: dn needs h and speech,
  // and y needs code and h.
  Buffers() : speech(240), work(240), h(40), dn(40), code(40), y(40), rr(616), rrWork(616) {
    std::mt19937 rng(7);
    for (size_t i = 0; i < speech.size(); ++i)
      speech[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * static_cast<double>(i) / 57.0) +
                                       static_cast<int>(rng() % 400) - 200);
    // Each value is 0.8 times the last in size with the sign flipped, cut to an integer: 4096,
    // -3276, 2621 and so on.
    for (int i = 0; i < 40; ++i) h[i] = static_cast<int16_t>(4096 * std::pow(0.8, i) * (i % 2 ? -1 : 1));
    // Calls the generic bodies directly, so the inputs are the same for every column and need no
    // entry from the dispatch table.
    g729_generic::ScImpulseCorrMatrix(h.data(), rr.data());
    g729_generic::ScTargetImpulseCorr(h.data(), speech.data() + 154, 40, dn.data());
    // Places the pulses at 0, 16, 32 and 8 with signs plus, minus, plus, minus. For k = 2, 3 * 2 %
    // 8 is 6, giving 2 + 5 * 6 = 32.
    for (int k = 0; k < 4; ++k) code[k + 5 * (3 * k % 8)] = k % 2 ? -8192 : 8191;
    // y is code convolved with h, each product shifted right by 13 before it is added. For n = 0
    // that is (8191 * 4096) >> 13 = 4095.
    for (int n = 0; n < 40; ++n) {
      int32_t s = 0;
      for (int i = 0; i <= n; ++i) s += (code[i] * h[n - i]) >> 13;
      y[n] = static_cast<int16_t>(s);
    }
  }
  std::vector<int16_t> speech, work, h, dn, code, y;
  std::vector<int32_t> rr, rrWork;
  // Passed by pointer and not restored between iterations, so changes made by a call carry over to
  // the next one in the same run.
  int16_t past[4] = {-14336, -14336, -14336, -14336};
  int16_t a[22] = {4096, -2400, 900, -300, 100, 0, 0, 0, 0, 0, 0, 4096, -3400, 1900, -800, 300, -100, 0, 0, 0, 0, 0};
  // out has no initial value; the rows that read it as input copy samples into it first.
  int16_t out[64], gain = 4096, budget = 0;
  PhaseDispersionState state{};
};

// An unchecked cast from the table's untyped entry, so Fn must be the exact type of the function
// stored there.
template <class Fn>
Fn As(PrimEntry e) {
  return reinterpret_cast<Fn>(e);
}
// Relies on a PrimEntry named e in the calling lambda and on every column of the row having the
// generic body's signature.
#define FN(name) As<decltype(&g729_generic::name)>(e)

using Bench = g729bench::RowBench<Buffers>;

// Registration keeps the address of each element's call, so this vector has to be static and must
// not change afterwards.
const std::vector<Bench>& Benches() {
  static const std::vector<Bench> benches = {
      {30,
       [](PrimEntry e, Buffers& b) {
         // Gives each search an unmodified matrix. The sizes match, so the assignment reuses
         // rrWork's storage, but the copy is timed in every column and pulls the ratios towards 1.
         b.rrWork = b.rr;
         FN(ScAlgebraicCodebookSearch)(b.dn.data(), b.rrWork.data(), b.work.data(), b.out, &b.budget, 0);
       }},
      {70,
       [](PrimEntry e, Buffers& b) {
         b.rrWork = b.rr;
         FN(ScAlgebraicCodebookSearchC)(b.dn.data(), b.rrWork.data(), b.work.data(), b.out);
       }},
      {61,
       [](PrimEntry e, Buffers& b) {
         FN(ScAlgebraicCodebookSearchMR1)(b.dn.data(), b.h.data(), b.work.data(), b.work.data() + 40, b.out, b.out + 1);
       }},
      {62,
       [](PrimEntry e, Buffers& b) {
         FN(ScAlgebraicCodebookSearchMR2)
         (1, b.speech.data() + 154, b.speech.data() + 100, b.h.data(), b.work.data(), b.work.data() + 40, b.out);
       }},
      {29,
       [](PrimEntry e, Buffers& b) {
         // The second pointer is 154 - 97 = 57 samples earlier, one period of the signal, so the
         // two stretches are alike apart from noise.
         FN(ScGainQuantize)
         (b.speech.data() + 154, b.speech.data() + 97, b.code.data(), b.y.data(), b.past, b.out, b.out + 2, 0);
       }},
      {60,
       [](PrimEntry e, Buffers& b) {
         FN(ScGainQuantizeMR)
         (b.speech.data() + 154, b.speech.data() + 97, b.code.data(), b.y.data(), b.past, b.out, b.out + 2, 0);
       }},
      {85,
       [](PrimEntry e, Buffers& b) {
         const int16_t idx[2] = {3, 9};
         // The first argument is 268369924, about the energy of the four pulses in code, and fits
         // in 32 bits.
         FN(ScGainDecode)(4 * 8191 * 8191, b.past, idx, b.out);
       }},
      {91,
       [](PrimEntry e, Buffers& b) {
         const int16_t idx[2] = {3, 5};
         FN(ScGainDecodeMR)(4 * 8191 * 8191, 1, b.past, idx, b.out);
       }},
      {90,
       [](PrimEntry e, Buffers& b) {
         // 80 bytes are 40 samples. work[0] to work[39] is reloaded for each call, and the second
         // half of work goes in as a separate area.
         std::memcpy(b.work.data(), b.code.data(), 80);
         FN(ScPhaseDispersion40)(b.speech.data(), b.work.data() + 40, 3000, 9000, b.work.data(), &b.state);
       }},
      {79,
       [](PrimEntry e, Buffers& b) {
         FN(ScLongTermPostFilter)
         (16384, 57, b.speech.data() + 160, b.out, b.out + 40);
       }},
      {84,
       [](PrimEntry e, Buffers& b) {
         FN(ScPostFilterPitchSearch)
         (57, b.speech.data() + 160, b.a, b.work.data(), b.out);
       }},
      {76,
       [](PrimEntry e, Buffers& b) {
         // out is reloaded with 40 samples so that a call does not start from the previous call's
         // output. gain is not reset and carries over.
         std::memcpy(b.out, b.speech.data() + 100, 80);
         FN(ScPostFilterGainControl)(b.speech.data() + 160, b.out, &b.gain);
       }},
      {77,
       [](PrimEntry e, Buffers& b) {
         FN(ScTiltCompensation)
         (-12000, b.speech.data() + 100, b.out);
       }},
      {80,
       [](PrimEntry e, Buffers& b) {
         // 82 bytes are 41 samples: one before the pointer work + 1 and 40 from it on.
         std::memcpy(b.work.data(), b.speech.data(), 82);
         FN(ScAutocorr20)(b.h.data(), b.work.data() + 1);
       }},
      {81,
       [](PrimEntry e, Buffers& b) {
         // 100 bytes are 50 samples, ten of them in front of work + 10 as history.
         std::memcpy(b.work.data(), b.speech.data(), 100);
         FN(ScPostFilterTilt20)(b.a, b.speech.data() + 160, b.work.data() + 10, b.out);
       }},
      {83,
       [](PrimEntry e, Buffers& b) {
         std::memcpy(b.work.data(), b.speech.data(), 82);
         FN(ScPostFilterTilt22)(b.a, b.work.data() + 1);
       }},
      {82,
       [](PrimEntry e, Buffers& b) {
         // Reloads the 40 samples for every call, while gain again runs on from one iteration to
         // the next.
         std::memcpy(b.out, b.speech.data() + 100, 80);
         FN(ScEnergyNormalize40)(b.speech.data() + 160, b.out, &b.gain);
       }},
      {92,
       [](PrimEntry e, Buffers& b) {
         // Touches nothing but state, which keeps changing through the run.
         FN(ScHistStateUpdate)
         (9000, 300, &b.state);
       }},
  };
  return benches;
}

// Registered so that each primitive's generic column runs before its other columns.
const bool kRegistered = g729bench::RegisterRowBenches(Benches(), [](Buffers&) {});

}  // namespace
