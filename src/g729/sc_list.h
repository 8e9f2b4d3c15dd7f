// The speech-coding primitives built so far, as an X-macro list of (name, return, params):
// the public entry points, the column bodies and the dispatch rows are generated from it.
#pragma once

#include <cstdint>

#include "g729/sc_iir_state.h"
#include "g729/sc_phase_state.h"

// X(row, name, params, args)
#define G729_SC_PRIMITIVES(X)                                                                                          \
  X(19, ScIirStateSize, (int32_t * size), (size))                                                                      \
  X(20, ScSynthesisFilter10InPlace, (const int16_t* a, int16_t* x, int32_t n, int32_t sf, const int16_t* mem),         \
    (a, x, n, sf, mem))                                                                                                \
  X(21, ScSynthesisFilter10,                                                                                           \
    (const int16_t* a, const int16_t* x, int16_t* y, int32_t n, int32_t sf, const int16_t* mem),                       \
    (a, x, y, n, sf, mem))                                                                                             \
  X(22, ScResidualFilter10x40, (const int16_t* x, const int16_t* a, int16_t* y), (x, a, y))                            \
  X(23, ScPreemphasis, (int32_t g, const int16_t* x, int16_t* y, int32_t n, int16_t* mem), (g, x, y, n, mem))          \
  X(24, ScMulScaled16, (const int16_t* a, const int16_t* b, int16_t* dst, int32_t n, int32_t sf), (a, b, dst, n, sf))  \
  X(25, ScSynthesisFilter10InPlaceSat, (const int16_t* a, int16_t* x, int32_t n, int32_t sf, const int16_t* mem),      \
    (a, x, n, sf, mem))                                                                                                \
  X(26, ScWeightLpc, (const int16_t* a, int32_t g, int16_t* dst, int32_t n, int32_t sf), (a, g, dst, n, sf))           \
  X(27, ScWeightedSum16,                                                                                               \
    (const int16_t* a, int32_t ga, const int16_t* b, int32_t gb, int16_t* dst, int32_t n, int32_t sf),                 \
    (a, ga, b, gb, dst, n, sf))                                                                                        \
  X(28, ScWeightedSumRound16,                                                                                          \
    (const int16_t* a, int32_t ga, const int16_t* b, int32_t gb, int16_t* dst, int32_t n, int32_t sf),                 \
    (a, ga, b, gb, dst, n, sf))                                                                                        \
  X(38, ScPoleZeroFilter10, (const int16_t* c, const int16_t* x, int16_t* y, int16_t* mem), (c, x, y, mem))            \
  X(41, ScAverage16, (const int16_t* a, const int16_t* b, int16_t* dst, int32_t n), (a, b, dst, n))                    \
  X(44, ScLevinson10, (const int32_t* r, int16_t* a, int16_t* rc, int16_t* err), (r, a, rc, err))                      \
  X(45, ScLagWindow, (int32_t * r, int32_t n), (r, n))                                                                 \
  X(46, ScAutocorrNormalize, (const int16_t* src, int32_t n, int32_t* r, int32_t nLags, int32_t* scale),               \
    (src, n, r, nLags, scale))                                                                                         \
  X(47, ScIirFilter2, (int16_t * x, int32_t n, int32_t sf, ScIirState * state), (x, n, sf, state))                     \
  X(48, ScState62Init, (int16_t * state), (state))                                                                     \
  X(49, ScState62Size, (int32_t * size), (size))                                                                       \
  X(50, ScIirStateInit, (const int16_t* coeffs, ScIirState* state), (coeffs, state))                                   \
  X(51, ScInvSqrt32, (int32_t * x, int32_t n), (x, n))                                                                 \
  X(52, ScGaussNoise, (int16_t * seed, int16_t * dst, int32_t n), (seed, dst, n))                                      \
  X(58, ScAutocorrScaled, (const int16_t* src, int32_t n, int16_t* r, int32_t nLags, int32_t* scale),                  \
    (src, n, r, nLags, scale))                                                                                         \
  X(59, ScDotProdAutoScale, (const int16_t* a, const int16_t* b, int32_t n, int32_t* value, int32_t* shift),           \
    (a, b, n, value, shift))                                                                                           \
  X(64, ScResidualFilter, (const int16_t* a, int32_t p, const int16_t* x, int16_t* y, int32_t n), (a, p, x, y, n))     \
  X(65, ScSynthesisFilterInPlace, (const int16_t* a, int32_t p, int16_t* x, int32_t n, const int16_t* mem),            \
    (a, p, x, n, mem))                                                                                                 \
  X(66, ScSynthesisFilter, (const int16_t* a, int32_t p, const int16_t* x, int16_t* y, int32_t n, const int16_t* mem), \
    (a, p, x, y, n, mem))                                                                                              \
  X(68, ScBackwardAutocorr30, (const int16_t* x, int32_t* r, int32_t* state), (x, r, state))                           \
  X(69, ScLevinson30, (const int32_t* r, int32_t m, int16_t* a, int16_t* rc, int16_t* err), (r, m, a, rc, err))        \
  X(73, ScImpulseResponse, (const int16_t* a, int16_t* h, int32_t n, int32_t sf), (a, h, n, sf))                       \
  X(78, ScMulConstInPlace, (int32_t c, int16_t * x, int32_t n, int32_t sf), (c, x, n, sf))                             \
  X(39, ScLspToLsfNorm, (const int16_t* lsp, int16_t* lsf), (lsp, lsf))                                                \
  X(40, ScLspToLpc, (const int16_t* lsp, int16_t* a), (lsp, a))                                                        \
  X(43, ScLpcToLsp60, (const int16_t* a, const int16_t* oldLsp, int16_t* lsp), (a, oldLsp, lsp))                       \
  X(54, ScLsfToLsp, (const int16_t* lsf, int16_t* lsp), (lsf, lsp))                                                    \
  X(56, ScLspToLsf, (const int16_t* lsp, int16_t* lsf), (lsp, lsf))                                                    \
  X(57, ScLpcToLsp50, (const int16_t* a, const int16_t* oldLsp, int16_t* lsp), (a, oldLsp, lsp))                       \
  X(42, ScLspQuantize, (const int16_t* lsp, int16_t* mem, int16_t* lspq, int16_t* packed), (lsp, mem, lspq, packed))   \
  X(55, ScLsfQuantizeSid, (const int16_t* lsf, int16_t* mem, int16_t* lsfq, int16_t* rec), (lsf, mem, lsfq, rec))      \
  X(67, ScLspQuantizeNoUpdate, (const int16_t* lsp, const int16_t* mem, int16_t* row, int16_t* lspq, int16_t* packed), \
    (lsp, mem, row, lspq, packed))                                                                                     \
  X(86, ScLspErasureUpdate, (int32_t mode, int16_t * mem, const int16_t* lsf), (mode, mem, lsf))                       \
  X(87, ScLspDecode, (const int16_t* rec, int16_t* mem, int16_t* lsfq), (rec, mem, lsfq))                              \
  X(88, ScLspDecodeSid, (const int16_t* rec, int16_t* mem, int16_t* lsfq), (rec, mem, lsfq))                           \
  X(31, ScImpulseCorrMatrix, (const int16_t* h, int32_t* rr), (h, rr))                                                 \
  X(32, ScTargetImpulseCorr, (const int16_t* h, const int16_t* x, int32_t n, int16_t* dn), (h, x, n, dn))              \
  X(33, ScUpdateTarget40, (int32_t g, const int16_t* y, const int16_t* x, int16_t* dst), (g, y, x, dst))               \
  X(34, ScPitchSharpen, (int32_t g, int32_t T, int16_t * x, int32_t n), (g, T, x, n))                                  \
  X(35, ScConvolvePitchGain, (const int16_t* xn, const int16_t* h, const int16_t* v, int16_t* y, int16_t* gain),       \
    (xn, h, v, y, gain))                                                                                               \
  X(36, ScClosedLoopPitch,                                                                                             \
    (int32_t T, const int16_t* xn, const int16_t* h, int16_t* exc, int16_t* delay, int16_t* vec, int32_t flag),        \
    (T, xn, h, exc, delay, vec, flag))                                                                                 \
  X(37, ScOpenLoopPitch, (const int16_t* src, int16_t* bestLag), (src, bestLag))                                       \
  X(53, ScAdaptiveVectorFrac3, (const int16_t* delay, int16_t* exc), (delay, exc))                                     \
  X(63, ScClosedLoopPitchMR,                                                                                           \
    (int32_t T, const int16_t* xn, const int16_t* h, const int16_t* exc, int32_t flag, int16_t* delay),                \
    (T, xn, h, exc, flag, delay))                                                                                      \
  X(71, ScSynthesisPitchGain, (const int16_t* xn, const int16_t* a, const int16_t* v, int16_t* y, int16_t* gain),      \
    (xn, a, v, y, gain))                                                                                               \
  X(72, ScClosedLoopPitchA,                                                                                            \
    (int32_t T, const int16_t* xn, const int16_t* h, int16_t* exc, int16_t* delay, int16_t* vec, int32_t flag),        \
    (T, xn, h, exc, delay, vec, flag))                                                                                 \
  X(74, ScOpenLoopPitchA, (const int16_t* src, int16_t* bestLag), (src, bestLag))                                      \
  X(70, ScAlgebraicCodebookSearchC, (const int16_t* dn, int32_t* rr, int16_t* code, int16_t* out),                     \
    (dn, rr, code, out))                                                                                               \
  X(29, ScGainQuantize,                                                                                                \
    (const int16_t* xn, const int16_t* y1, const int16_t* code, const int16_t* y2, int16_t* pastQuaEn, int16_t* gains, \
     int16_t* indices, int32_t tame),                                                                                  \
    (xn, y1, code, y2, pastQuaEn, gains, indices, tame))                                                               \
  X(85, ScGainDecode, (int32_t energy, int16_t * pastQuaEn, const int16_t* indices, int16_t* gains),                   \
    (energy, pastQuaEn, indices, gains))                                                                               \
  X(84, ScPostFilterPitchSearch, (int32_t T, const int16_t* x, const int16_t* a, int16_t* res, int16_t* out),          \
    (T, x, a, res, out))                                                                                               \
  X(83, ScPostFilterTilt22, (const int16_t* a, int16_t* x), (a, x))                                                    \
  X(82, ScEnergyNormalize40, (const int16_t* in, int16_t* out, int16_t* gain), (in, out, gain))                        \
  X(75, ScHistStateSize, (int32_t * size), (size))                                                                     \
  X(89, ScHistStateInit, (PhaseDispersionState * state), (state))                                                      \
  X(92, ScHistStateUpdate, (int32_t pitchGain, int32_t codeGain, PhaseDispersionState * state),                        \
    (pitchGain, codeGain, state))                                                                                      \
  X(60, ScGainQuantizeMR,                                                                                              \
    (const int16_t* xn, const int16_t* y1, const int16_t* code, const int16_t* y2, int16_t* pastQuaEn, int16_t* gains, \
     int16_t* indices, int32_t tame),                                                                                  \
    (xn, y1, code, y2, pastQuaEn, gains, indices, tame))                                                               \
  X(91, ScGainDecodeMR, (int32_t energy, int32_t factor, int16_t * pastQuaEn, const int16_t* indices, int16_t* gains), \
    (energy, factor, pastQuaEn, indices, gains))                                                                       \
  X(90, ScPhaseDispersion40,                                                                                           \
    (const int16_t* exc, int16_t* out, int32_t gainCode, int32_t gainPit, int16_t* code, PhaseDispersionState* state), \
    (exc, out, gainCode, gainPit, code, state))                                                                        \
  X(76, ScPostFilterGainControl, (const int16_t* in, int16_t* out, int16_t* gain), (in, out, gain))                    \
  X(77, ScTiltCompensation, (int32_t rc, const int16_t* src, int16_t* dst), (rc, src, dst))                            \
  X(80, ScAutocorr20, (const int16_t* h, int16_t* x), (h, x))                                                          \
  X(81, ScPostFilterTilt20, (const int16_t* a, const int16_t* in, int16_t* io, int16_t* h), (a, in, io, h))            \
  X(30, ScAlgebraicCodebookSearch,                                                                                     \
    (const int16_t* dn, int32_t* rr, int16_t* code, int16_t* out, int16_t* budget, int32_t subframe),                  \
    (dn, rr, code, out, budget, subframe))                                                                             \
  X(61, ScAlgebraicCodebookSearchMR1,                                                                                  \
    (const int16_t* dn, const int16_t* h, int16_t* code, int16_t* y, int16_t* sign, int16_t* index),                   \
    (dn, h, code, y, sign, index))                                                                                     \
  X(79, ScLongTermPostFilter, (int32_t gamma, int32_t T, const int16_t* in, int16_t* out, int16_t* delayOut),          \
    (gamma, T, in, out, delayOut))                                                                                     \
  X(62, ScAlgebraicCodebookSearchMR2,                                                                                  \
    (int32_t mode, const int16_t* x, const int16_t* cn, const int16_t* h, int16_t* code, int16_t* y, int16_t* index),  \
    (mode, x, cn, h, code, y, index))                                                                                  \
  X(93, ScMulConstScaled16, (const int16_t* src, int32_t c, int16_t* dst, int32_t n, int32_t sf), (src, c, dst, n, sf))
