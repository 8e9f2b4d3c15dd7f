#include "media/coding/vad.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace dederi {

namespace {

constexpr int kInitCheck = 42;
constexpr int kBands = 4;
constexpr int kBlock8k = 80;  // 10 ms at 8 kHz

// Sum of the bands' rise above their floors (dB) a block needs to be active, by mode.
constexpr float kMarginDb[4] = {9.0f, 12.0f, 16.0f, 21.0f};
// Blocks the decision stays active after the last active one, by mode.
constexpr int kHangoverBlocks[4] = {10, 7, 4, 2};
// Below this level (dB over one unit, about -62 dB under full scale) nothing is speech.
constexpr float kMinLevelDb = 28.0f;

// How a floor follows its band: quickly down, slowly up while speech lasts, steadily in noise.
constexpr float kFloorDown = 0.3f;
constexpr float kFloorNoise = 0.1f;
constexpr float kFloorSpeech = 0.004f;

float Db(float meanSquare) {
  return 10.0f * std::log10(meanSquare + 1.0f);
}

// Splits x (n samples) into its lower and upper half band, n / 2 samples each.
void HalfBands(const float* x, int n, float* low, float* high) {
  for (int i = 0; i < n / 2; ++i) {
    low[i] = 0.5f * (x[2 * i] + x[2 * i + 1]);
    high[i] = 0.5f * (x[2 * i] - x[2 * i + 1]);
  }
}

float MeanSquare(const float* x, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += x[i] * x[i];
  return sum / static_cast<float>(n);
}

}  // namespace

struct VadInst {
  int initialised;
  int mode;
  int blocks;  // blocks seen since VadInit
  float floorDb[kBands];
  float smoothed[kBands];  // band energies
  int hangover;
  float dcIn;  // DC-removal filter state at 8 kHz
  float dcOut;
};

namespace {

// One 10 ms block, `decimation` input samples per 8 kHz sample. True when active.
bool ProcessBlock(VadInst* v, const int16_t* x, int decimation) {
  float y[kBlock8k];
  const float scale = 1.0f / static_cast<float>(decimation);
  for (int i = 0; i < kBlock8k; ++i) {
    int32_t sum = 0;
    for (int k = 0; k < decimation; ++k) sum += x[i * decimation + k];
    const float s = static_cast<float>(sum) * scale;
    // First-order high pass near 60 Hz: hum and offsets are not speech.
    v->dcOut = s - v->dcIn + 0.95f * v->dcOut;
    v->dcIn = s;
    y[i] = v->dcOut;
  }

  float l1[40], h1[40], l2[20], h2[20], l3[10], h3[10];
  HalfBands(y, kBlock8k, l1, h1);
  HalfBands(l1, 40, l2, h2);
  HalfBands(l2, 20, l3, h3);
  // Each split halves the amplitude of what it passes; undo that so bands compare.
  const float energy[kBands] = {MeanSquare(l3, 10) * 64.0f, MeanSquare(h3, 10) * 64.0f, MeanSquare(h2, 20) * 16.0f,
                                MeanSquare(h1, 40) * 4.0f};
  // A little memory across blocks steadies the narrow bands, which hold only a few samples.
  float bandDb[kBands];
  for (int b = 0; b < kBands; ++b) {
    v->smoothed[b] = v->blocks == 0 ? energy[b] : 0.5f * (v->smoothed[b] + energy[b]);
    bandDb[b] = Db(v->smoothed[b]);
  }
  const float levelDb = Db(MeanSquare(y, kBlock8k));

  if (v->blocks == 0) {
    for (int b = 0; b < kBands; ++b) v->floorDb[b] = bandDb[b];
  }
  ++v->blocks;

  float rise = 0.0f;
  for (int b = 0; b < kBands; ++b) rise += std::max(0.0f, bandDb[b] - v->floorDb[b]);
  const bool active = levelDb > kMinLevelDb && rise > kMarginDb[v->mode];

  for (int b = 0; b < kBands; ++b) {
    const float d = bandDb[b] - v->floorDb[b];
    if (d < 0.0f) {
      v->floorDb[b] += kFloorDown * d;
    } else {
      v->floorDb[b] += (active ? kFloorSpeech : kFloorNoise) * d;
    }
  }
  return active;
}

}  // namespace

bool VadValidRateAndFrameLength(int fs, int length) {
  if (fs != 8000 && fs != 16000 && fs != 32000 && fs != 48000) return false;
  const int per10ms = fs / 100;
  return length == per10ms || length == 2 * per10ms || length == 3 * per10ms;
}

int VadCreate(VadInst** inst) {
  if (inst == nullptr) return -1;
  *inst = new (std::nothrow) VadInst{};
  return *inst ? 0 : -1;
}

int VadFree(VadInst* inst) {
  delete inst;
  return 0;
}

int VadInit(VadInst* inst) {
  if (inst == nullptr) return -1;
  const int mode = inst->initialised == kInitCheck ? inst->mode : 0;
  *inst = VadInst{};
  inst->mode = mode;
  inst->initialised = kInitCheck;
  return 0;
}

int VadSetMode(VadInst* inst, int mode) {
  if (inst == nullptr || inst->initialised != kInitCheck) return -1;
  if (mode < 0 || mode > 3) return -1;
  inst->mode = mode;
  return 0;
}

int VadProcess(VadInst* inst, int fs, const int16_t* frame, int length) {
  if (inst == nullptr || inst->initialised != kInitCheck || frame == nullptr) return -1;
  if (!VadValidRateAndFrameLength(fs, length)) return -1;
  const int per10ms = fs / 100;
  bool any = false;
  for (int pos = 0; pos + per10ms <= length; pos += per10ms) {
    if (ProcessBlock(inst, frame + pos, fs / 8000)) {
      any = true;
      inst->hangover = kHangoverBlocks[inst->mode];
    } else if (inst->hangover > 0) {
      --inst->hangover;
      any = true;
    }
  }
  return any ? 1 : 0;
}

}  // namespace dederi
