// Voice activity detector of the audio coding module and of NetEq's post-decode hooks.
// Each 10 ms of the frame is brought to 8 kHz and split into four bands (0-0.5, 0.5-1, 1-2
// and 2-4 kHz); a band whose energy stands far enough above its slowly adapting noise floor
// marks the block active, and a short hangover keeps the decision up over word endings.
// Modes 0..3 grow more aggressive: a higher margin above the floor and a shorter hangover,
// so more frames come out passive.
#pragma once

#include <cstdint>

namespace dederi {

struct VadInst;

// 0 and a new detector, or -1. Free it with VadFree.
int VadCreate(VadInst** inst);
int VadFree(VadInst* inst);
// Forgets the noise floors and the hangover; the mode stays. 0, or -1 without an instance.
int VadInit(VadInst* inst);
// Mode 0..3; -1 for another mode or an uninitialised detector.
int VadSetMode(VadInst* inst, int mode);
// 1 active, 0 passive, -1 for an uninitialised detector or a rate and length the detector does
// not take: 8, 16, 32 or 48 kHz and 10, 20 or 30 ms.
int VadProcess(VadInst* inst, int sampleRateHz, const int16_t* frame, int length);
bool VadValidRateAndFrameLength(int sampleRateHz, int length);

}  // namespace dederi
