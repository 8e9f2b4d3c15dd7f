#include "g729/g729a_postfilter.h"

#include <cstring>

#include "g729/sc.h"
#include "g729/vec.h"

namespace {

constexpr int16_t kGamma55[11] = {32767, 18022, 9912, 5451, 2998, 1649, 907, 499, 274, 151, 83};
constexpr int16_t kGamma70[11] = {32767, 22938, 16057, 11240, 7868, 5508, 3856, 2699, 1889, 1322, 925};
constexpr int kPad = 11;  // the pitch stage takes its residual pointer 154 samples before the current 40
constexpr int kResPast = 143;

}  // namespace

void G729PostFilterA(int32_t t0, int32_t offset, const int16_t* lpc, int16_t* out, int32_t kind, G729DecoderState* st) {
  const int16_t* s = st->syn + 10 + offset;
  int16_t a[22];
  ScMulScaled16(lpc, kGamma55, a, 11, 15);
  std::memcpy(st->pfLpc, a, 11 * sizeof(int16_t));
  ScMulScaled16(lpc, kGamma70, a + 11, 11, 15);

  int16_t buf[1 + 40];  // the tilt stage reads and writes the sample before the subframe
  int16_t* r = buf + 1;
  int16_t* cur = st->pfRes + kPad + kResPast;
  ScPostFilterPitchSearch(t0, s, a, st->pfRes + kPad + kResPast - 154, r);
  if (kind != 3) std::memcpy(r, cur, 40 * sizeof(int16_t));  // long-term stage for speech only
  VecMove16(st->pfRes + kPad + 40, st->pfRes + kPad, kResPast);

  buf[0] = st->tiltMem;
  st->tiltMem = r[39];
  ScPostFilterTilt22(a, r);

  int16_t y[40];
  ScSynthesisFilter10(a + 11, r, y, 40, 12, st->pfSynMem);
  std::memcpy(st->pfSynMem, y + 30, 10 * sizeof(int16_t));
  std::memcpy(out, y, sizeof y);
  ScEnergyNormalize40(s, out, &st->pfGain);
}
