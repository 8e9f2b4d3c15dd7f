// Public entry points of the speech-coding primitives. Each forwards, unchanged, to the body
// of its dispatch row in the column PrimDispatchIndex selects. Statuses are those of
// prim_status.h: 0 success, 12 a warning (a clamp or a rejected analysis), negative errors
// with nothing written.
#pragma once

#include <cstdint>

#include "g729/prim_status.h"
#include "g729/sc_iir_state.h"
#include "g729/sc_phase_state.h"

// Arithmetic.
int32_t ScMulScaled16(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n, int32_t sf);
int32_t ScWeightedSum16(const int16_t* a, int32_t ga, const int16_t* b, int32_t gb, int16_t* dst, int32_t n,
                        int32_t sf);
int32_t ScWeightedSumRound16(const int16_t* a, int32_t ga, const int16_t* b, int32_t gb, int16_t* dst, int32_t n,
                             int32_t sf);
int32_t ScAverage16(const int16_t* a, const int16_t* b, int16_t* dst, int32_t n);
int32_t ScInvSqrt32(int32_t* x, int32_t n);
int32_t ScGaussNoise(int16_t* seed, int16_t* dst, int32_t n);
int32_t ScMulConstInPlace(int32_t c, int16_t* x, int32_t n, int32_t sf);
int32_t ScMulConstScaled16(const int16_t* src, int32_t c, int16_t* dst, int32_t n, int32_t sf);

// All-pole synthesis (mem: the p previous outputs, oldest first, or null for a zero state)
// and all-zero residual filters.
int32_t ScSynthesisFilter10InPlace(const int16_t* a, int16_t* x, int32_t n, int32_t sf, const int16_t* mem);
int32_t ScSynthesisFilter10(const int16_t* a, const int16_t* x, int16_t* y, int32_t n, int32_t sf, const int16_t* mem);
int32_t ScSynthesisFilter10InPlaceSat(const int16_t* a, int16_t* x, int32_t n, int32_t sf, const int16_t* mem);
int32_t ScResidualFilter10x40(const int16_t* x, const int16_t* a, int16_t* y);
int32_t ScResidualFilter(const int16_t* a, int32_t p, const int16_t* x, int16_t* y, int32_t n);
int32_t ScSynthesisFilterInPlace(const int16_t* a, int32_t p, int16_t* x, int32_t n, const int16_t* mem);
int32_t ScSynthesisFilter(const int16_t* a, int32_t p, const int16_t* x, int16_t* y, int32_t n, const int16_t* mem);
int32_t ScImpulseResponse(const int16_t* a, int16_t* h, int32_t n, int32_t sf);

// Small fixed filters and their state.
int32_t ScIirStateSize(int32_t* size);
int32_t ScIirStateInit(const int16_t* coeffs, ScIirState* state);
int32_t ScIirFilter2(int16_t* x, int32_t n, int32_t sf, ScIirState* state);
int32_t ScPreemphasis(int32_t g, const int16_t* x, int16_t* y, int32_t n, int16_t* mem);
int32_t ScPoleZeroFilter10(const int16_t* c, const int16_t* x, int16_t* y, int16_t* mem);
int32_t ScState62Init(int16_t* state);
int32_t ScState62Size(int32_t* size);

// Autocorrelation and energy.
int32_t ScAutocorrNormalize(const int16_t* src, int32_t n, int32_t* r, int32_t nLags, int32_t* scale);
int32_t ScAutocorrScaled(const int16_t* src, int32_t n, int16_t* r, int32_t nLags, int32_t* scale);
int32_t ScDotProdAutoScale(const int16_t* a, const int16_t* b, int32_t n, int32_t* value, int32_t* shift);
int32_t ScBackwardAutocorr30(const int16_t* x, int32_t* r, int32_t* state);

// Lag window, Levinson-Durbin and LPC weighting.
int32_t ScLagWindow(int32_t* r, int32_t n);
int32_t ScLevinson30(const int32_t* r, int32_t m, int16_t* a, int16_t* rc, int16_t* err);
int32_t ScLevinson10(const int32_t* r, int16_t* a, int16_t* rc, int16_t* err);
int32_t ScWeightLpc(const int16_t* a, int32_t g, int16_t* dst, int32_t n, int32_t sf);

// LPC, LSP and LSF conversions (ten values; LSPs are Q15 cosines, LSFs Q13 radians or, for
// ScLspToLsfNorm, Q15 normalised frequencies). The root searches keep oldLsp when fewer than
// ten roots are found.
int32_t ScLpcToLsp60(const int16_t* a, const int16_t* oldLsp, int16_t* lsp);
int32_t ScLpcToLsp50(const int16_t* a, const int16_t* oldLsp, int16_t* lsp);
int32_t ScLspToLpc(const int16_t* lsp, int16_t* a);
int32_t ScLspToLsfNorm(const int16_t* lsp, int16_t* lsf);
int32_t ScLspToLsf(const int16_t* lsp, int16_t* lsf);
int32_t ScLsfToLsp(const int16_t* lsf, int16_t* lsp);

// LSP quantisation and decoding. mem is the predictor memory: four rows of ten Q13 values,
// row 0 the newest. A speech record is {mode 0..1, first 0..127, lower 0..31, upper 0..31},
// a comfort-noise record {mode 0..1, first 0..31, second 0..15}; indices outside give -11.
// The decoders return 13, 14 or 15 when the stability check raised the first LSF, lowered
// the last, or both.
int32_t ScLspQuantize(const int16_t* lsp, int16_t* mem, int16_t* lspq, int16_t* packed);
int32_t ScLspQuantizeNoUpdate(const int16_t* lsp, const int16_t* mem, int16_t* row, int16_t* lspq, int16_t* packed);
int32_t ScLsfQuantizeSid(const int16_t* lsf, int16_t* mem, int16_t* lsfq, int16_t* rec);
int32_t ScLspDecode(const int16_t* rec, int16_t* mem, int16_t* lsfq);
int32_t ScLspDecodeSid(const int16_t* rec, int16_t* mem, int16_t* lsfq);
int32_t ScLspErasureUpdate(int32_t mode, int16_t* mem, const int16_t* lsf);

// Pitch. src names the current 80-sample frame with 143 samples of history before it. exc is
// an excitation buffer of 154 past samples followed by the 40 of the current subframe; delay
// is {integer delay, fraction in thirds -1..1}; T and flag (0 first subframe, 1 second) are
// 16-bit values in 32-bit arguments.
int32_t ScOpenLoopPitch(const int16_t* src, int16_t* bestLag);
int32_t ScOpenLoopPitchA(const int16_t* src, int16_t* bestLag);
int32_t ScClosedLoopPitch(int32_t T, const int16_t* xn, const int16_t* h, int16_t* exc, int16_t* delay, int16_t* vec,
                          int32_t flag);
int32_t ScClosedLoopPitchMR(int32_t T, const int16_t* xn, const int16_t* h, const int16_t* exc, int32_t flag,
                            int16_t* delay);
int32_t ScClosedLoopPitchA(int32_t T, const int16_t* xn, const int16_t* h, int16_t* exc, int16_t* delay, int16_t* vec,
                           int32_t flag);
int32_t ScAdaptiveVectorFrac3(const int16_t* delay, int16_t* exc);

// Target update, pitch sharpening (x[-T] onwards must be readable) and the Q14 pitch gain of
// 40-sample subframes.
int32_t ScUpdateTarget40(int32_t g, const int16_t* y, const int16_t* x, int16_t* dst);
int32_t ScPitchSharpen(int32_t g, int32_t T, int16_t* x, int32_t n);
int32_t ScConvolvePitchGain(const int16_t* xn, const int16_t* h, const int16_t* v, int16_t* y, int16_t* gain);
int32_t ScSynthesisPitchGain(const int16_t* xn, const int16_t* a, const int16_t* v, int16_t* y, int16_t* gain);

// Impulse-response correlations for the codebook searches: the 616-term track matrix and the
// backward-filtered target.
int32_t ScImpulseCorrMatrix(const int16_t* h, int32_t* rr);
int32_t ScTargetImpulseCorr(const int16_t* h, const int16_t* x, int32_t n, int16_t* dn);

// Fixed-codebook search of the reduced-complexity encoder: rr (616 terms) is overwritten with
// scratch; out = {sign word, position index}.
int32_t ScAlgebraicCodebookSearchC(const int16_t* dn, int32_t* rr, int16_t* code, int16_t* out);
// The full search with its loop budget (carried in *budget from the frame's first subframe,
// subframe 0) and the two-pulse search of the lowest rate (y: the filtered codeword).
int32_t ScAlgebraicCodebookSearch(const int16_t* dn, int32_t* rr, int16_t* code, int16_t* out, int16_t* budget,
                                  int32_t subframe);
int32_t ScAlgebraicCodebookSearchMR1(const int16_t* dn, const int16_t* h, int16_t* code, int16_t* y, int16_t* sign,
                                     int16_t* index);
// The ten-pulse (mode 0) or twelve-pulse search of the highest rate; index: five words.
int32_t ScAlgebraicCodebookSearchMR2(int32_t mode, const int16_t* x, const int16_t* cn, const int16_t* h, int16_t* code,
                                     int16_t* y, int16_t* index);

// Gains: the 7-bit joint quantiser and its decoder (indices null for an erased subframe), with
// the caller's four past quantised energies. gains = {pitch Q14, code Q1}.
int32_t ScGainQuantize(const int16_t* xn, const int16_t* y1, const int16_t* code, const int16_t* y2, int16_t* pastQuaEn,
                       int16_t* gains, int16_t* indices, int32_t tame);
int32_t ScGainDecode(int32_t energy, int16_t* pastQuaEn, const int16_t* indices, int16_t* gains);
// The 6-bit quantiser and decoder of the lowest rate; an erased subframe scales both gains by
// factor (Q15).
int32_t ScGainQuantizeMR(const int16_t* xn, const int16_t* y1, const int16_t* code, const int16_t* y2,
                         int16_t* pastQuaEn, int16_t* gains, int16_t* indices, int32_t tame);
int32_t ScGainDecodeMR(int32_t energy, int32_t factor, int16_t* pastQuaEn, const int16_t* indices, int16_t* gains);
// Anti-sparseness of the lowest rate: code is replaced by its dispersed form, out receives
// the excitation rebuilt with it.
int32_t ScPhaseDispersion40(const int16_t* exc, int16_t* out, int32_t gainCode, int32_t gainPit, int16_t* code,
                            PhaseDispersionState* state);

// Reduced-complexity post-filter stages: the pitch post-filter on the residual (res: 154
// history samples before the subframe's 40), the tilt compensation and the gain control.
int32_t ScPostFilterPitchSearch(int32_t T, const int16_t* x, const int16_t* a, int16_t* res, int16_t* out);
int32_t ScPostFilterTilt22(const int16_t* a, int16_t* x);
int32_t ScEnergyNormalize40(const int16_t* in, int16_t* out, int16_t* gain);
// The full-complexity post-filter stages: gain control (Q14 gain state), tilt compensation
// (src[0] the previous sample), and the fixed-factor short-term filter with its tilt.
// The full-complexity pitch post-filter: in[-152..39] read, the chosen delay to *delayOut.
int32_t ScLongTermPostFilter(int32_t gamma, int32_t T, const int16_t* in, int16_t* out, int16_t* delayOut);
int32_t ScPostFilterGainControl(const int16_t* in, int16_t* out, int16_t* gain);
int32_t ScTiltCompensation(int32_t rc, const int16_t* src, int16_t* dst);
int32_t ScAutocorr20(const int16_t* h, int16_t* x);
int32_t ScPostFilterTilt20(const int16_t* a, const int16_t* in, int16_t* io, int16_t* h);

// The phase-dispersion history record.
int32_t ScHistStateSize(int32_t* size);
int32_t ScHistStateInit(PhaseDispersionState* state);
int32_t ScHistStateUpdate(int32_t pitchGain, int32_t codeGain, PhaseDispersionState* state);
