// Band split and join of the adaptive speech codec's lower band (two polyphase all-pass
// branches, zero phase with a 3 ms look-ahead on the analysis side) and the normalised
// lattice filters that whiten (encoder) and shape (decoder) each sub-band with one set of
// coefficients per 40-sample sub-frame.
#pragma once

#include <cstdint>

namespace dederi {

constexpr int kIsacHalfFrame = 480;  // samples at 16 kHz in one 30 ms half
constexpr int kIsacSubBand = 240;    // samples of one sub-band at 8 kHz
constexpr int kIsacLookAhead = 24;   // sub-band samples carried into the next half
constexpr int kIsacSubFrames = 6;    // 40-sample sub-frames per half
constexpr int kIsacSubFrameLength = 40;

struct IsacPreFilterBank {
  float highPass[2];
  float lookAheadOdd[kIsacLookAhead];
  float lookAheadEven[kIsacLookAhead];
  float forward1[2], forward2[2];
  float lookAheadState1[2], lookAheadState2[2];
};

struct IsacPostFilterBank {
  float forward1[2], forward2[2];
  float highPass1[2], highPass2[2];
};

// Splits 480 samples (16 kHz) into low and high sub-bands (240 each, delayed by the
// look-ahead) and into look-ahead sub-bands of the newest input (for analysis only).
void IsacSplitBands(const float* in, float* low, float* high, float* lookAheadLow, float* lookAheadHigh,
                    IsacPreFilterBank* bank);
// Joins two sub-bands of 240 into 480 samples.
void IsacJoinBands(const float* low, const float* high, float* out, IsacPostFilterBank* bank);

// The 32 kHz band split: 320 samples into 160 of the lower half (0-8 kHz) and 160 of the
// upper half (8-16 kHz, mirrored so that 8 kHz lies at its top), each at 16 kHz, and the
// join back. Each state holds the two all-pass sections of one polyphase branch.
void IsacQmfAnalysis(const int16_t* in, float* low, float* high, float* state1, float* state2);
void IsacQmfSynthesis(const int16_t* low, const int16_t* high, int16_t* out, float* state1, float* state2);

// Lattice states of one order: forward and backward values, order + 1 each.
struct IsacLatticeState {
  float f[13];
  float g[13];
};

// coefficients: per sub-frame the gain followed by a1..a_order (a0 = 1 implied).
void IsacLatticeAnalysis(int order, IsacLatticeState* state, const double* in, const double* coefficients, double* out);
void IsacLatticeSynthesis(int order, IsacLatticeState* state, const double* in, const double* coefficients,
                          double* out);
// Direct form (a[0] = 1, a[1..order]) to lattice sines and cosines. a is used as work space.
void IsacDirectToLattice(float* a, int order, float* sines, float* cosines);

}  // namespace dederi
