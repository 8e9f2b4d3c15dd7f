// Each column of each kernel at the sizes its callers use, with the time of every column also
// reported as a ratio to the generic column of the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "g729/g729_tables.h"
#include "g729/kernels.h"
#include "g729/kernels/gauss_jumps.h"
#include "g729/vec_columns.h"
#include "row_bench.h"

namespace {

// Speech-like 16-bit samples, 32-bit correlations of the same shape, and floats.
struct Buffers {
  // Sizes the four vectors and fills x, r and f from a fixed seed, so every run measures the same
  // data. y starts as zeros, and the arrays that depend on a kernel or on alignment are filled
  // later by the setup lambda at the end.
  Buffers() : x(4096), y(4096), r(4096), f(4096) {
    std::mt19937 rng(7);
    for (size_t i = 0; i < x.size(); ++i) {
      // The sine gives up to 3000 either way and the noise -100 to 99, so samples stay between
      // -3100 and 3099.
      x[i] = static_cast<int16_t>(3000 * std::sin(0.3 * static_cast<double>(i)) + static_cast<int>(rng() % 200) - 100);
      // The largest magnitude is 3100 * 40000 = 124,000,000, which fits in 32 bits with room for
      // the factor 9 that the setup applies to coeffs.
      r[i] = x[i] * 40000;
      f[i] = static_cast<float>(x[i]) / 7.0f;
    }
  }
  // An aligned copy of x, made by the setup. Offsets that are multiples of 8 samples stay on a
  // 16-byte boundary: block + 200 is 400 bytes in, or 25 * 16.
  alignas(16) int16_t block[4096];
  // Strictly falling, while freq below is strictly rising. Keep both orders when changing values,
  // since line spectral values are ordered by definition.
  int16_t lsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
  int16_t freq[10] = {600, 1500, 2700, 4000, 5500, 7000, 8600, 10400, 12600, 14800};
  int16_t a[11] = {};
  // Handed from KrnLspPolynomials to KrnPolynomialsToLpc.
  int32_t f1[6] = {}, f2[6] = {};
  // Two sets of 11 coefficients one after the other, each led by 4096.
  int16_t lpc[22] = {4096, -3000, 1500, -700, 300, -100, 50, -20, 10, -5, 2,
                     4096, -2500, 1200, -500, 200, -80,  40, -15, 8,  -4, 1};
  int16_t mem[10] = {};
  // Four rows of ten, filled again before each KrnLspQuantize call.
  int16_t lsfMem[40] = {};
  int16_t idx[4] = {};
  alignas(16) int16_t scratch[48];
  std::vector<int16_t> x, y;
  std::vector<int32_t> r;
  std::vector<float> f;
  int32_t lagsOut[16] = {};
  // Filled by the generic KrnImpulseCorrMatrix in the setup, so that the searches read a real
  // correlation matrix rather than zeros.
  int32_t matrix[616] = {};
  alignas(16) int32_t coeffs[32] = {}, coeffsNew[32] = {};
  // shifted holds the matrix scaled down by 15 bits and stays as the setup made it; work is the
  // copy that a search may change.
  alignas(16) int32_t shifted[616] = {}, work[616] = {};
  // Holds the setup's impulse response, one sample per 32-bit slot, as input for
  // KrnTrackCorrMatrix. Other entries pass it as their output.
  int32_t lagsSlots[40] = {};
  int16_t lags16[16] = {};
  // Results that a kernel returns or writes to a local are added here, so that they outlive the
  // call.
  double out = 0;
};

// Turns the untyped entry back into a function pointer. The call is defined only if Fn is the
// kernel's real type, which is why FN takes it from the generic column's declaration; all columns
// of a kernel must therefore share one signature.
template <class Fn>
Fn As(PrimEntry e) {
  return reinterpret_cast<Fn>(e);
}
// Works only where the entry parameter is named e, as in every lambda of the table.
#define FN(name) As<decltype(&g729_generic::name)>(e)
#define KERNEL(label, name) std::string(label), G729_KERNEL_ENTRIES(name)

// The table is built on first use, which happens while kRegistered is being initialized. An entry
// joins a label and the kernel's columns to a lambda that makes one call with fixed arguments, so
// the columns differ only in the entry they are handed.
const std::vector<g729bench::KernelBench<Buffers>>& Benches() {
  static const std::vector<g729bench::KernelBench<Buffers>> benches = {
      {KERNEL("KrnMulScaled16/240", KrnMulScaled16),
       [](PrimEntry e, Buffers& b) {
         FN(KrnMulScaled16)
         (b.x.data(), b.x.data() + 300, b.y.data(), 240, 15, 16384);
       }},
      {KERNEL("KrnMulConstInPlace/40", KrnMulConstInPlace),
       [](PrimEntry e, Buffers& b) {
         // y is both input and output, so a call starts from what an earlier one left there.
         FN(KrnMulConstInPlace)
         (29491, b.y.data(), 40, 15, 16384);
       }},
      {KERNEL("KrnMulConstScaled16/40", KrnMulConstScaled16),
       [](PrimEntry e, Buffers& b) {
         FN(KrnMulConstScaled16)
         (b.x.data(), 29491, b.y.data(), 40, 15, 16384);
       }},
      {KERNEL("KrnAutocorrLags/240x12", KrnAutocorrLags),
       [](PrimEntry e, Buffers& b) {
         FN(KrnAutocorrLags)
         (b.x.data(), 240, b.lagsOut, 12, 3, 1);
       }},
      {KERNEL("KrnAutocorrLagsRound/240x12", KrnAutocorrLagsRound),
       [](PrimEntry e, Buffers& b) {
         FN(KrnAutocorrLagsRound)
         (b.x.data(), b.lags16, 240, 13, 3);
       }},
      {KERNEL("KrnUpdateTarget40Unaligned", KrnUpdateTarget40Unaligned),
       [](PrimEntry e, Buffers& b) {
         // The starts lie 2 and 100 bytes into x, and neither offset is a multiple of 16, so the
         // two inputs cannot both be taken for aligned whenever x itself is.
         FN(KrnUpdateTarget40Unaligned)(b.x.data() + 1, b.x.data() + 50, b.y.data(), 9000);
       }},
      {KERNEL("KrnTargetImpulseCorr/40", KrnTargetImpulseCorr),
       [](PrimEntry e, Buffers& b) {
         const int32_t base = 2;
         FN(KrnTargetImpulseCorr)(b.x.data(), b.x.data() + 100, b.y.data(), 40, &base);
       }},
      {KERNEL("KrnImpulseCorrMatrix", KrnImpulseCorrMatrix),
       [](PrimEntry e, Buffers& b) {
         FN(KrnImpulseCorrMatrix)
         (b.block, b.matrix);
       }},
      {KERNEL("KrnAlgebraicCodebookSearch", KrnAlgebraicCodebookSearch),
       [](PrimEntry e, Buffers& b) {
         int32_t rr[616];
         // The same scaling as in shifted, but done into a local on every call, so its cost is
         // part of this entry for all columns alike.
         for (int k = 0; k < 616; ++k) rr[k] = b.matrix[k] >> 15;
         int16_t budget = 0, index[2];
         FN(KrnAlgebraicCodebookSearch)(b.x.data() + 40, rr, b.y.data(), 0, &budget, index);
         b.out += index[1];
       }},
      {KERNEL("KrnGainCodebookSearchMR", KrnGainCodebookSearchMR),
       [](PrimEntry e, Buffers& b) {
         const int32_t hi[5] = {1200, -3100, 900, -2200, 700}, lo[5] = {5000, 12000, 300, 22000, 9000};
         int16_t i, j;
         FN(KrnGainCodebookSearchMR)(12000, 1, 1, hi, lo, &i, &j, 0);
         b.out += i + j;
       }},
      {KERNEL("KrnImpulseMatrix2Pulse", KrnImpulseMatrix2Pulse),
       [](PrimEntry e, Buffers& b) { b.out += FN(KrnImpulseMatrix2Pulse)(b.x.data(), b.matrix); }},
      {KERNEL("KrnPairSearch2Pulse", KrnPairSearch2Pulse),
       [](PrimEntry e, Buffers& b) {
         // sq and alp are passed by address and set afresh here, so nothing a kernel writes to
         // them can reach the next call.
         int16_t py, px, sq = 0, alp = 32767;
         b.out +=
             FN(KrnPairSearch2Pulse)(b.block + 100, b.matrix, b.matrix + 40, b.matrix + 8, 0, 1, &py, &px, &sq, &alp);
       }},
      {KERNEL("KrnTrackCorrMatrix", KrnTrackCorrMatrix),
       [](PrimEntry e, Buffers& b) {
         int16_t diag[40];
         FN(KrnTrackCorrMatrix)(b.lagsSlots, diag, b.matrix + 100);
       }},
      {KERNEL("KrnTrackPairSearch", KrnTrackPairSearch),
       [](PrimEntry e, Buffers& b) {
         const int16_t tracks[2] = {1, 2};
         int16_t alp = 3000, ix, iy;
         FN(KrnTrackPairSearch)
         (tracks, 1200, &alp, &ix, &iy, b.block + 200, b.block + 240, b.block + 248, b.block + 256);
         b.out += ix + iy;
       }},
      {KERNEL("KrnResidualFilter10", KrnResidualFilter10),
       [](PrimEntry e, Buffers& b) {
         // Starting at sample 10 leaves ten earlier samples inside the vector, the history a
         // filter of order ten looks back on.
         FN(KrnResidualFilter10)
         (b.x.data() + 10, b.lpc, b.y.data());
       }},
      {KERNEL("KrnPoleZeroNumerator10", KrnPoleZeroNumerator10),
       [](PrimEntry e, Buffers& b) {
         FN(KrnPoleZeroNumerator10)
         (b.x.data() + 10, b.lpc, b.y.data());
       }},
      {KERNEL("KrnPoleZeroFilter10", KrnPoleZeroFilter10),
       [](PrimEntry e, Buffers& b) {
         FN(KrnPoleZeroFilter10)
         (b.lpc, b.x.data(), b.y.data(), b.mem, b.scratch);
       }},
      {KERNEL("KrnPreemphasis/11", KrnPreemphasis),
       [](PrimEntry e, Buffers& b) {
         int16_t m = 0;
         FN(KrnPreemphasis)(b.lpc, b.y.data(), 22938, 11, &m);
       }},
      {KERNEL("KrnTiltFilter/40", KrnTiltFilter),
       [](PrimEntry e, Buffers& b) {
         FN(KrnTiltFilter)
         (b.y.data(), 9000, 40, b.mem);
       }},
      {KERNEL("KrnGaussNoise/40", KrnGaussNoise),
       [](PrimEntry e, Buffers& b) {
         // The seed is reset on each call, so every call and every column starts the same noise
         // sequence.
         int16_t seed = 11111;
         FN(KrnGaussNoise)(&seed, b.y.data(), g729::kGaussJumps.mul, g729::kGaussJumps.add, 40);
       }},
      {KERNEL("KrnPitchMaxCorr/80x64", KrnPitchMaxCorr),
       [](PrimEntry e, Buffers& b) {
         int32_t max, lag;
         // Lags 80 to 143 are 143 - 80 + 1 = 64, as the label says. Looking back 143 samples from
         // 200 ends at sample 57, still inside x.
         FN(KrnPitchMaxCorr)(b.x.data() + 200, 80, 80, 143, &max, &lag);
         b.out += max;
       }},
      {KERNEL("KrnPitchMaxCorr/40x7", KrnPitchMaxCorr),
       [](PrimEntry e, Buffers& b) {
         int32_t max, lag;
         // The short case: lags 57 to 63 are seven.
         FN(KrnPitchMaxCorr)(b.x.data() + 200, 40, 57, 63, &max, &lag);
         b.out += max;
       }},
      {KERNEL("KrnClosedLoopLagSearch/40x10", KrnClosedLoopLagSearch),
       [](PrimEntry e, Buffers& b) {
         int32_t max, lag;
         // Lags 52 to 61 are the ten in the label.
         FN(KrnClosedLoopLagSearch)(b.x.data() + 300, b.x.data() + 200, 40, 52, 61, &max, &lag);
         b.out += max;
       }},
      {KERNEL("KrnDotProdDecim16/223", KrnDotProdDecim16),
       [](PrimEntry e, Buffers& b) {
         int32_t r;
         // Both inputs are the same samples, so the product sum is an energy. The start, 8 samples
         // in, is 16 bytes in and so still aligned.
         FN(KrnDotProdDecim16)(b.block + 8, b.block + 8, 223, &r);
         b.out += r;
       }},
      {KERNEL("KrnOpenLoopLagSearchA/20-143", KrnOpenLoopLagSearchA),
       [](PrimEntry e, Buffers& b) {
         // The three ranges of one frame; the frame starts on a 16-byte boundary.
         int32_t max[3], lag[3];
         FN(KrnOpenLoopLagSearchA)(b.block + 200, 20, 40, 1, &max[0], &lag[0]);
         FN(KrnOpenLoopLagSearchA)(b.block + 200, 40, 80, 1, &max[1], &lag[1]);
         // The longest lag of the three ranges, 143, reaches back to block[57], so a start at 200
         // leaves enough history.
         FN(KrnOpenLoopLagSearchA)(b.block + 200, 80, 143, 2, &max[2], &lag[2]);
         b.out += max[0] + max[1] + max[2];
       }},
      {KERNEL("KrnLevinsonCorr/15", KrnLevinsonCorr),
       [](PrimEntry e, Buffers& b) {
         int32_t t;
         // r is entered three 32-bit values in, an offset of 12 bytes, while coeffs is aligned.
         FN(KrnLevinsonCorr)(b.r.data() + 3, b.coeffs, 15, &t);
         b.out += t;
       }},
      {KERNEL("KrnLevinsonUpdate/15", KrnLevinsonUpdate),
       [](PrimEntry e, Buffers& b) { FN(KrnLevinsonUpdate)(b.coeffs, b.coeffsNew, -0x12345678 >> 1, 15); }},
      {KERNEL("KrnRoundShift15To16/30", KrnRoundShift15To16),
       [](PrimEntry e, Buffers& b) { FN(KrnRoundShift15To16)(b.coeffs, b.y.data() + 1, 30); }},
      {KERNEL("KrnCrossCorrImpulse/40", KrnCrossCorrImpulse),
       [](PrimEntry e, Buffers& b) { FN(KrnCrossCorrImpulse)(b.x.data() + 1, b.x.data() + 300, 40, b.lagsSlots, 0); }},
      {KERNEL("KrnAcelpDepthFirstSearch", KrnAcelpDepthFirstSearch),
       [](PrimEntry e, Buffers& b) {
         // The search folds the signs into the matrix: a fresh copy each time.
         std::memcpy(b.work, b.shifted, sizeof(b.work));
         int16_t out[2];
         FN(KrnAcelpDepthFirstSearch)(b.x.data() + 40, b.work, b.y.data(), out);
         b.out += out[1];
       }},
      {KERNEL("KrnAcelpPairStage", KrnAcelpPairStage),
       [](PrimEntry e, Buffers& b) {
         alignas(16) int16_t mag[16];
         // The mask keeps the low 13 bits, so every value is between 0 and 8191 whatever the sign
         // of x: -3100 becomes 8192 - 3100 = 5092.
         for (int k = 0; k < 16; ++k) mag[k] = static_cast<int16_t>(b.x[static_cast<size_t>(k)] & 0x1FFF);
         int32_t i, j;
         // Set again on each call, as the kernel gets their addresses.
         int16_t psk = -1, alpk = 1;
         b.out += FN(KrnAcelpPairStage)(mag, 9000, 900, b.shifted + 107, b.shifted + 171, b.shifted, b.shifted + 40, 8,
                                        &i, &j, &psk, &alpk);
       }},
      {KERNEL("KrnPitchPostFilter40", KrnPitchPostFilter40),
       [](PrimEntry e, Buffers& b) { FN(KrnPitchPostFilter40)(57, b.x.data() + 400, b.y.data()); }},
      {KERNEL("KrnPitchPostFilterMix40", KrnPitchPostFilterMix40),
       [](PrimEntry e, Buffers& b) { FN(KrnPitchPostFilterMix40)(21845, 10923, 57, b.x.data() + 400, b.y.data()); }},
      {KERNEL("KrnPostFilterGainApply40", KrnPostFilterGainApply40),
       [](PrimEntry e, Buffers& b) {
         // The gain is passed by address and starts from 0 each time, so calls do not build on one
         // another through it.
         int16_t g = 0;
         FN(KrnPostFilterGainApply40)(b.y.data(), 16000, 205, &g);
         b.out += g;
       }},
      {KERNEL("KrnMulInPlaceScaled16/40", KrnMulInPlaceScaled16),
       [](PrimEntry e, Buffers& b) { b.out += FN(KrnMulInPlaceScaled16)(b.x.data(), b.y.data(), 40, 14); }},
      {KERNEL("KrnTiltCompensate40", KrnTiltCompensate40),
       [](PrimEntry e, Buffers& b) { FN(KrnTiltCompensate40)(b.x.data() + 99, b.y.data(), -9000); }},
      {KERNEL("KrnMaxCorrLags/40x7", KrnMaxCorrLags),
       [](PrimEntry e, Buffers& b) {
         int32_t best;
         // The lagged input starts at block[143], which is 286 bytes in and off the 16-byte
         // boundary, while the fixed one at block[200] is on it.
         b.out += FN(KrnMaxCorrLags)(b.block + 200, 40, b.block + 200 - 57, 7, &best);
       }},
      {KERNEL("KrnAutocorrShiftLags/240x12", KrnAutocorrShiftLags),
       [](PrimEntry e, Buffers& b) { FN(KrnAutocorrShiftLags)(b.block + 8, 239, b.lagsOut, 12, 1); }},
      {KERNEL("KrnSynthesisFilter8or16/16x40", KrnSynthesisFilter8or16),
       [](PrimEntry e, Buffers& b) {
         alignas(16) int32_t scratch[64];
         // Seventeen values for order 16: the leading 4096 and sixteen more, the last four of them
         // zero. 4096 is 1 << 12, in step with the 12 passed below.
         int16_t a[17] = {4096, -2000, 900, -400, 200, -100, 50, -25, 12, -6, 3, -2, 1, 0, 0, 0, 0};
         b.out += FN(KrnSynthesisFilter8or16)(a, b.x.data() + 116, b.x.data() + 200, b.y.data(), 16, 40, 12, 2048,
                                              scratch);
       }},
      {KERNEL("KrnAutocorrLagsSelect/80x31", KrnAutocorrLagsSelect),
       [](PrimEntry e, Buffers& b) { FN(KrnAutocorrLagsSelect)(b.block + 40, 80, b.lagsSlots, 31); }},
      {KERNEL("KrnJustifyShift13", KrnJustifyShift13),
       [](PrimEntry e, Buffers& b) {
         int16_t shift;
         FN(KrnJustifyShift13)(b.x.data() + 3, &shift);
         b.out += shift;
       }},
      {KERNEL("KrnFirQ15/4x41", KrnFirQ15),
       [](PrimEntry e, Buffers& b) { b.out += FN(KrnFirQ15)(b.lpc, b.x.data() + 101, 4, b.y.data(), 41); }},
      {KERNEL("KrnFirQ15/16x40", KrnFirQ15),
       [](PrimEntry e, Buffers& b) { b.out += FN(KrnFirQ15)(b.lpc, b.x.data() + 101, 16, b.y.data(), 40); }},
      {KERNEL("KrnMaxCorr3Lags40", KrnMaxCorr3Lags40),
       [](PrimEntry e, Buffers& b) {
         int32_t best;
         b.out += FN(KrnMaxCorr3Lags40)(b.block + 200, b.block + 200 - 57, &best);
       }},
      {KERNEL("KrnCrossCorrLags/40x2", KrnCrossCorrLags),
       [](PrimEntry e, Buffers& b) { FN(KrnCrossCorrLags)(b.block + 200, b.x.data() + 301, 40, b.lagsOut, 2); }},
      {KERNEL("KrnCrossCorrLags/120x125", KrnCrossCorrLags),
       [](PrimEntry e, Buffers& b) {
         // A local array, because lagsOut has only 16 slots and this case writes 125 lags.
         int32_t out[125];
         FN(KrnCrossCorrLags)(b.block + 200, b.x.data() + 301, 120, out, 125);
         b.out += out[77];
       }},
      {KERNEL("KrnScaleSat32To16/40", KrnScaleSat32To16),
       [](PrimEntry e, Buffers& b) { FN(KrnScaleSat32To16)(b.r.data() + 3, 40, 9, b.y.data()); }},
      {KERNEL("KrnCrossCorrStride/40x8", KrnCrossCorrStride),
       [](PrimEntry e, Buffers& b) { FN(KrnCrossCorrStride)(b.x.data() + 40, b.x.data() + 201, 39, 5, b.y.data(), 8, 15); }},
      {KERNEL("KrnTrackCorrSign", KrnTrackCorrSign),
       [](PrimEntry e, Buffers& b) { FN(KrnTrackCorrSign)(b.block + 1000, b.x.data() + 7, b.x.data() + 99); }},
      {KERNEL("KrnPulseCorrMatrix", KrnPulseCorrMatrix),
       [](PrimEntry e, Buffers& b) {
         // The outputs are locals, so the shared buffers keep their contents; one element of rr is
         // then added to out.
         alignas(16) int16_t h[40], hNeg[40], diag[40], rr[320];
         FN(KrnPulseCorrMatrix)(b.x.data() + 40, b.x.data() + 7, b.x.data() + 99, h, hNeg, diag, rr);
         b.out += rr[100];
       }},
      {KERNEL("KrnBuildCodeword10", KrnBuildCodeword10),
       [](PrimEntry e, Buffers& b) {
         // Ten positions within 0 to 39, in pairs that share a remainder by 5: 0 and 25 give 0, 6
         // and 31 give 1, 12 and 37 give 2, 3 and 18 give 3, 14 and 29 give 4. Keep the pairing
         // when changing them.
         const int16_t pulses[10] = {0, 25, 6, 31, 12, 37, 3, 18, 14, 29};
         uint16_t tc[5];
         FN(KrnBuildCodeword10)(pulses, b.x.data() + 7, b.x.data() + 40, b.y.data(), b.y.data() + 40, tc);
         b.out += tc[2];
       }},
      {KERNEL("KrnPulseSearch10", KrnPulseSearch10),
       [](PrimEntry e, Buffers& b) {
         int16_t dn[40], index[5];
         // The search gets its own copy of the 40 values, so x stays the same for later calls even
         // if the kernel changes its input.
         std::memcpy(dn, b.x.data() + 120, sizeof(dn));
         // The two outputs are 40 samples apart in y, so they do not overlap.
         FN(KrnPulseSearch10)(dn, b.x.data() + 300, b.x.data() + 40, b.y.data(), b.y.data() + 40, index);
         b.out += index[0];
       }},
      {KERNEL("KrnPulseSearch12", KrnPulseSearch12),
       [](PrimEntry e, Buffers& b) {
         int16_t dn[40], index[5];
         // Copied afresh for the same reason as in KrnPulseSearch10, and from the same place, so
         // the two searches see equal input.
         std::memcpy(dn, b.x.data() + 120, sizeof(dn));
         FN(KrnPulseSearch12)(dn, b.x.data() + 300, b.x.data() + 40, b.y.data(), b.y.data() + 40, index);
         b.out += index[0];
       }},
      {KERNEL("KrnConvolve/40", KrnConvolve),
       [](PrimEntry e, Buffers& b) { b.out += FN(KrnConvolve)(b.x.data(), b.lpc, b.y.data(), 40, 12); }},
      {KERNEL("KrnNormCorr/40x17", KrnNormCorr),
       [](PrimEntry e, Buffers& b) {
         int16_t corr[160];
         FN(KrnNormCorr)(b.x.data() + 200, b.x.data() + 300, b.lpc, 60, 76, corr, 40);
         b.out += corr[70];
       }},
      {KERNEL("KrnPitchFracSearch", KrnPitchFracSearch),
       [](PrimEntry e, Buffers& b) {
         int32_t f, T;
         FN(KrnPitchFracSearch)(b.x.data(), 1, 60, 69, &f, &T);
         b.out += T;
       }},
      {KERNEL("KrnPitchSharpen4/T5", KrnPitchSharpen4),
       [](PrimEntry e, Buffers& b) {
         // Starts at sample 5, the lag, so that the first look back lands on y[0]; 5 + 35 covers a
         // subframe of 40.
         FN(KrnPitchSharpen4)
         (6554, 5, b.y.data() + 5, 35);
       }},
      {KERNEL("KrnPitchSharpen8/T20", KrnPitchSharpen8),
       [](PrimEntry e, Buffers& b) {
         // The same layout with lag 20: 20 samples of history and 20 to process make 40.
         FN(KrnPitchSharpen8)
         (6554, 20, b.y.data() + 20, 20);
       }},
      {KERNEL("KrnShiftSat32To16/320", KrnShiftSat32To16),
       [](PrimEntry e, Buffers& b) {
         FN(KrnShiftSat32To16)
         (b.r.data(), b.y.data(), 320, 15);
       }},
      {KERNEL("KrnEnergy16/40", KrnEnergy16),
       [](PrimEntry e, Buffers& b) {
         int32_t v;
         FN(KrnEnergy16)(b.x.data() + 1, 40, 0, &v);
         b.out += v;
       }},
      {KERNEL("KrnDotProd16/40", KrnDotProd16),
       [](PrimEntry e, Buffers& b) {
         int32_t v;
         FN(KrnDotProd16)(b.x.data() + 2, b.x.data() + 60, 40, &v);
         b.out += v;
       }},
      {KERNEL("KrnLspPolynomials", KrnLspPolynomials),
       [](PrimEntry e, Buffers& b) {
         FN(KrnLspPolynomials)
         (b.lsp, b.f1, b.f2);
       }},
      {KERNEL("KrnPolynomialsToLpc", KrnPolynomialsToLpc),
       [](PrimEntry e, Buffers& b) {
         // The polynomials come from the generic column whichever column is under test, so all of
         // them convert equal input. This extra work is part of every call and draws the ratios
         // between columns closer to 1.
         g729_generic::KrnLspPolynomials(b.lsp, b.f1, b.f2);
         FN(KrnPolynomialsToLpc)(b.a, b.f1, b.f2);
       }},
      {KERNEL("KrnLsfToLsp", KrnLsfToLsp),
       [](PrimEntry e, Buffers& b) { b.out += FN(KrnLsfToLsp)(g729_tables::kSlopeCos, 12, b.freq, b.a); }},
      {KERNEL("KrnLspWeights", KrnLspWeights),
       [](PrimEntry e, Buffers& b) {
         FN(KrnLspWeights)
         (b.freq, b.a);
       }},
      {KERNEL("KrnLspQuantize", KrnLspQuantize),
       [](PrimEntry e, Buffers& b) {
         // Each row becomes 2339, 4678 and so on up to 23390, which fits in 16 bits. Refilling on
         // each call keeps the quantizer's starting memory the same, whatever the call before
         // wrote there.
         for (int k = 0; k < 40; ++k) b.lsfMem[k] = static_cast<int16_t>(2339 * (k % 10 + 1));
         b.out += FN(KrnLspQuantize)(b.freq, b.lsfMem, b.a, b.idx);
       }},
      {KERNEL("KrnLpcToLsp/50", KrnLpcToLsp),
       [](PrimEntry e, Buffers& b) {
         // The result goes to a local, so b.lsp keeps the values that KrnLspPolynomials reads.
         int16_t lsp[10];
         b.out += FN(KrnLpcToLsp)(50, 2, 1, b.lpc, lsp, 12);
       }},
      {KERNEL("KrnLpcToLsp/60", KrnLpcToLsp),
       [](PrimEntry e, Buffers& b) {
         int16_t lsp[10];
         b.out += FN(KrnLpcToLsp)(60, 4, 0, b.lpc, lsp, 12);
       }},
      {KERNEL("KrnMinBlock16/4096", KrnMinBlock16),
       [](PrimEntry e, Buffers& b) { b.out += FN(KrnMinBlock16)(b.block, 4096); }},
      {KERNEL("KrnSumF32/4096", KrnSumF32), [](PrimEntry e, Buffers& b) { b.out += FN(KrnSumF32)(b.f.data(), 4096); }},
  };
  return benches;
}

// Registers the whole table before main starts. The setup lambda derives the remaining inputs from
// x in a fixed order: the response h first, then the matrix made from it, then the shifted copy of
// that matrix.
const bool kRegistered = g729bench::RegisterKernelBenches(Benches(), [](Buffers& b) {
  for (int i = 0; i < 4096; ++i) b.block[i] = b.x[static_cast<size_t>(i)];
  int16_t h[40];
  // A decaying, uneven response in integer arithmetic: h[0] is 4096, h[1] is 3993 / 2 = 1996, h[2]
  // is 3891 / 3 = 1297, and h[39] is 102. No value is negative.
  for (int i = 0; i < 40; ++i) h[i] = static_cast<int16_t>(4096 * (40 - i) / 40 / (1 + i % 3));
  // Calls the generic column directly, so the input of the searches does not depend on which
  // column is measured.
  g729_generic::KrnImpulseCorrMatrix(h, b.matrix);
  // Going through uint16_t leaves the upper half of each 32-bit slot zero.
  for (int m = 0; m < 40; ++m) b.lagsSlots[m] = static_cast<uint16_t>(h[m]);
  // At most 124,000,000 * 9 = 1,116,000,000 in magnitude, about half of the 32-bit range, so the
  // product cannot overflow.
  for (int j = 0; j < 32; ++j) b.coeffs[j] = b.r[static_cast<size_t>(j)] * 9;
  // Has to follow the call that fills matrix, or the codebook searches would run on zeros.
  for (int j = 0; j < 616; ++j) b.shifted[j] = b.matrix[j] >> 15;
});

}  // namespace
