// Encoder helpers of the 8 kbit/s codec: the taming of the pitch gain against error
// build-up in the excitation, and the filtered fixed-codebook vector.
#pragma once

#include <cstdint>

// 1 when an excitation zone reachable with delay t1 has a worst-case error above the limit.
int32_t G729TamingTest(int32_t t1, const int32_t err[4]);
// Shifts the error memory and stores the worst case for pitch gain g (Q14) and integer delay t0.
void G729TamingUpdate(int32_t g, int32_t t0, int32_t err[4]);
// Impulse response h filtered by the four signed pulses of a 13-bit position index; the signs
// are read from the code vector at the pulse positions. 40 samples, saturated.
void G729FilteredCodeVector(int32_t index, const int16_t* code, const int16_t* h, int16_t* out);
