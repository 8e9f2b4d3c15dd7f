// Comfort noise for silence periods: SID gain quantisation and the random excitation that
// encoder and decoder generate alike.
#pragma once

#include <cstdint>

// Left shifts that bring the highest set bit of a non-negative value to bit 30 (0 for 0).
int32_t G729Norm32(int32_t x);
// log2 of x > 0 as an exponent and a Q15 fraction; both 0 for x <= 0.
void G729Log2(int32_t x, int16_t* exponent, int16_t* fraction);
// Quantises a value in log2 steps: index 0..31 and the quantised energy.
void G729QuantEnergy(int32_t value, int32_t shift, int16_t* energy, int16_t* index);
// Average noise energy to SID gain index. count 0 takes one saved excitation energy (mantissa
// times 2^shift); 1 or 2 average that many residual energies (mantissas times 2^-exponent).
void G729SidGain(const int16_t* energies, const int16_t* exponents, int32_t count, int16_t* energy, int16_t* index);
// Gain of a SID gain index (masked to 5 bits).
int16_t G729SidGainValue(int32_t index);

// Random excitation of one 40-sample subframe at exc[154..193] (exc[0..153] the past), for the
// comfort-noise gain. Advances the seed and the Gaussian counter. Returns the random pitch gain
// (Q14) and delay through the optional pointers; the pitch gain is 0 when the adaptive part was
// dropped.
void G729NoiseExcitation(int16_t gain, int16_t* exc, int16_t* seed, int16_t* counter, int16_t* pitch_gain,
                         int16_t* delay);
