// Post-filter of decoded speech: pitch post-filter on the residual, tilt compensation,
// short-term post-filter and gain control, one 40-sample subframe at a time.
#pragma once

#include <cstdint>

#include "g729/g729a_decoder.h"

// t0: integer delay of the subframe; offset: 0 or 40 into the frame's synthesis; lpc: the
// subframe's 11 quantised coefficients; kind: effective frame kind (3 for speech).
void G729PostFilterA(int32_t t0, int32_t offset, const int16_t* lpc, int16_t* out, int32_t kind, G729DecoderState* st);
