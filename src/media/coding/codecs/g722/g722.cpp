/*
 * Codes audio as two adaptively quantised sub-bands. The encoder splits each pair of samples into
 * a low and a high value, quantises how far each lies from its band's prediction, and joins both
 * results into one code; the decoder rebuilds the bands and merges them. Both sides update a band
 * by the same steps, AdaptScale and then G722Block4, fed only with the dequantised difference, so
 * their predictions stay equal while codes arrive intact. That difference must be computed before
 * AdaptScale replaces det. All history lives in the state, so a stream needs its calls in order.
 */
#include "media/coding/codecs/g722/g722.h"

#include <cstdlib>
#include <cstring>

namespace dederi {

namespace {

// Used forwards on one half of the history and backwards on the other. The entries add up to 4096,
// so a constant input of 1000 encodes to a low value of 500 and a high value of 0, and the
// decoder's smaller shift restores 1000.
constexpr int32_t kQmfCoeffs[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

// Lower-band quantiser decision levels (30 levels).
constexpr int32_t kQ6[32] = {0,   35,  72,  110,  150,  190,  233,  276,  323,  370,  422,  473,  530,  587,  650, 714,
                             786, 858, 940, 1023, 1121, 1219, 1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 0,   0};
// Maps the interval found by the decision-level search to a 6-bit code for negative differences;
// kIlp does the same for the others.
constexpr int32_t kIln[32] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                              18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  0};
constexpr int32_t kIlp[32] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                              46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 0};
constexpr int32_t kWl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
// Folds codes of either sign onto one magnitude index into kWl, so adaptation depends on size
// alone.
constexpr int32_t kRl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
// One octave in 32 equal ratios, from 2048 to just under 4096; AdaptScale supplies the octave by
// shifting.
constexpr int32_t kIlb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                              2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                              3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};
// Output levels for 4-bit lower-band codes. kQm5 and kQm6 are the finer sets the decoder uses for
// 5 and 6 bits.
constexpr int32_t kQm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                              20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
constexpr int32_t kQm5[32] = {-280,  -280,  -23352, -17560, -14120, -11664, -9752, -8184, -6864, -5712, -4696,
                              -3784, -2960, -2208,  -1520,  -880,   23352,  17560, 14120, 11664, 9752,  8184,
                              6864,  5712,  4696,   3784,   2960,   2208,   1520,  880,   280,   -280};
constexpr int32_t kQm6[64] = {-136,   -136,   -136,  -136,  -24808, -21904, -19008, -16704, -14984, -13512, -12280,
                              -11192, -10232, -9360, -8576, -7856,  -7192,  -6576,  -6000,  -5456,  -4944,  -4464,
                              -4008,  -3576,  -3168, -2776, -2400,  -2032,  -1688,  -1360,  -1040,  -728,   24808,
                              21904,  19008,  16704, 14984, 13512,  12280,  11192,  10232,  9360,   8576,   7856,
                              7192,   6576,   6000,  5456,  4944,   4464,   4008,   3576,   3168,   2776,   2400,
                              2032,   1688,   1360,  1040,  728,    432,    136,    -432,   -136};
constexpr int32_t kQm2[4] = {-7408, -1616, 7408, 1616};
constexpr int32_t kIhn[3] = {0, 1, 0};
constexpr int32_t kIhp[3] = {0, 3, 2};
constexpr int32_t kWh[3] = {0, -214, 798};
constexpr int32_t kRh2[4] = {2, 1, 2, 1};

int32_t G722Sat16(int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return v;
}

// Scale-factor adaptation shared by the lower band (limit 18432, shift base 8)
// and the upper band (limit 22528, shift base 10).
void AdaptScale(G722Band* band, int32_t increment, int32_t limit, int32_t shiftBase) {
  // The old value decays by 1/128 before the increment is added, so the effect of a past mismatch
  // fades. Small codes have negative increments and large ones positive.
  int32_t nb = ((band->nb * 127) >> 7) + increment;
  if (nb < 0) nb = 0;
  if (nb > limit) nb = limit;
  band->nb = nb;
  int32_t wd1 = (nb >> 6) & 31;
  // Every 2048 in nb doubles det. At nb = 0 the lower band gives (2048 >> 8) << 2 = 32 and the
  // upper 8, the values G722Init sets; at their limits both bands reach 16384.
  int32_t wd2 = shiftBase - (nb >> 11);
  int32_t wd3 = wd2 < 0 ? (kIlb[wd1] << -wd2) : (kIlb[wd1] >> wd2);
  band->det = wd3 << 2;
}

}  // namespace

// Takes the dequantised difference d, adapts the predictor and leaves the prediction for the next
// sample in b->s. New coefficients are first built in ap and bp from the old ones, then moved into
// place together with the delay lines.
void G722Block4(G722Band* b, int32_t d) {
  // Reconstructed signal and partial reconstruction.
  b->d[0] = d;
  b->r[0] = G722Sat16(b->s + d);
  b->p[0] = G722Sat16(b->sz + d);

  // Second-order pole coefficient.
  for (int i = 0; i < 3; i++) b->sg[i] = b->p[i] >> 15;
  int32_t wd1 = G722Sat16(b->a[1] * 4);
  int32_t wd2 = (b->sg[0] == b->sg[1]) ? -wd1 : wd1;
  // Negating a saturated -32768 gives 32768, one above the range.
  if (wd2 > 32767) wd2 = 32767;
  int32_t wd3 = (b->sg[0] == b->sg[2]) ? 128 : -128;
  wd3 += wd2 >> 7;
  // Keeps 127/128 of the old coefficient; the first-order one below keeps 255/256.
  wd3 += (b->a[2] * 32512) >> 15;
  if (wd3 > 12288) wd3 = 12288;
  if (wd3 < -12288) wd3 = -12288;
  b->ap[2] = wd3;

  // First-order pole coefficient, bounded by 15360 - a2.
  b->sg[0] = b->p[0] >> 15;
  b->sg[1] = b->p[1] >> 15;
  wd1 = (b->sg[0] == b->sg[1]) ? 192 : -192;
  wd2 = (b->a[1] * 32640) >> 15;
  b->ap[1] = G722Sat16(wd1 + wd2);
  // The second-order coefficient has to be final here because it sets this bound: at 12288 the
  // first-order one is confined to -3072 to 3072.
  wd3 = G722Sat16(15360 - b->ap[2]);
  if (b->ap[1] > wd3) b->ap[1] = wd3;
  if (b->ap[1] < -wd3) b->ap[1] = -wd3;

  // Sixth-order zero coefficients.
  wd1 = (d == 0) ? 0 : 128;
  b->sg[0] = d >> 15;
  for (int i = 1; i < 7; i++) {
    b->sg[i] = b->d[i] >> 15;
    wd2 = (b->sg[i] == b->sg[0]) ? wd1 : -wd1;
    wd3 = (b->b[i] * 32640) >> 15;
    b->bp[i] = G722Sat16(wd2 + wd3);
  }

  // Delay lines.
  for (int i = 6; i > 0; i--) {
    b->d[i] = b->d[i - 1];
    b->b[i] = b->bp[i];
  }
  for (int i = 2; i > 0; i--) {
    b->r[i] = b->r[i - 1];
    b->p[i] = b->p[i - 1];
    b->a[i] = b->ap[i];
  }

  // Pole and zero predictor outputs.
  wd1 = G722Sat16(b->r[1] + b->r[1]);
  wd1 = (b->a[1] * wd1) >> 15;
  wd2 = G722Sat16(b->r[2] + b->r[2]);
  wd2 = (b->a[2] * wd2) >> 15;
  b->sp = G722Sat16(wd1 + wd2);

  b->sz = 0;
  for (int i = 6; i > 0; i--) {
    wd1 = G722Sat16(b->d[i] + b->d[i]);
    b->sz += (b->b[i] * wd1) >> 15;
  }
  b->sz = G722Sat16(b->sz);
  b->s = G722Sat16(b->sp + b->sz);
}

// The memory is not cleared; G722Init has to run before the state is used.
int16_t G722Create(G722State** state) {
  if (state == nullptr) return -1;
  *state = static_cast<G722State*>(std::malloc(sizeof(G722State)));
  return *state == nullptr ? -1 : 0;
}

// With a null state it allocates one, which the caller then owns and releases with G722Free. Rates
// other than 48000 and 56000 select 8 bits per code.
G722State* G722Init(G722State* s, int rate, int options) {
  if (s == nullptr) {
    s = static_cast<G722State*>(std::malloc(sizeof(G722State)));
    if (s == nullptr) return nullptr;
  }
  std::memset(s, 0, sizeof(*s));
  if (rate == 48000) {
    s->bitsPerCode = 6;
  } else if (rate == 56000) {
    s->bitsPerCode = 7;
  } else {
    s->bitsPerCode = 8;
  }
  if (options & kG722Sample8000) s->eightK = 1;
  // 8-bit codes already fill a byte, so the packed option has no effect on them.
  if ((options & kG722Packed) && s->bitsPerCode != 8) s->packed = 1;
  s->band[0].det = 32;
  s->band[1].det = 8;
  return s;
}

int16_t G722InitState(G722State* state) {
  return G722Init(state, 64000, kG722Packed) == nullptr ? -1 : 0;
}

int16_t G722Free(G722State* state) {
  std::free(state);
  return 0;
}

// Returns the number of bytes written. Without packing that is one per pair of samples, or one per
// sample in eightK mode.
int16_t G722Encode(G722State* s, const int16_t* amp, int16_t count, uint8_t* out) {
  if (s == nullptr || count <= 0) return 0;
  int bytes = 0;
  int32_t xlow = 0;
  int32_t xhigh = 0;
  // A trailing odd sample has no partner and is not coded.
  int step = s->eightK ? 1 : 2;
  for (int j = 0; j + step <= count; j += step) {
    if (s->testMode) {
      xlow = xhigh = amp[j] >> 1;
    } else if (s->eightK) {
      xlow = amp[j] >> 1;
    } else {
      // The history moves by two samples per code, halving the rate of each band. The sum of the
      // two partial filters is the low band and their difference the high band.
      for (int i = 0; i < 22; i++) s->x[i] = s->x[i + 2];
      s->x[22] = amp[j];
      s->x[23] = amp[j + 1];
      int32_t sumOdd = 0;
      int32_t sumEven = 0;
      for (int i = 0; i < 12; i++) {
        sumOdd += s->x[2 * i] * kQmfCoeffs[i];
        sumEven += s->x[2 * i + 1] * kQmfCoeffs[11 - i];
      }
      xlow = (sumEven + sumOdd) >> 14;
      xhigh = (sumEven - sumOdd) >> 14;
    }

    // Lower band.
    G722Band* lo = &s->band[0];
    int32_t el = G722Sat16(xlow - lo->s);
    // One's complement magnitude, so -1 counts as 0 and the sign is left to the choice of table.
    int32_t wd = el >= 0 ? el : -(el + 1);
    int i = 1;
    // The levels scale with det. In a fresh state an error of 0 stops at i = 4, the first level
    // above 0, giving code 58; i reaches 30 when the error exceeds them all.
    for (; i < 30; i++) {
      if (wd < ((kQ6[i] * lo->det) >> 12)) break;
    }
    int32_t ilow = el < 0 ? kIln[i] : kIlp[i];
    // Prediction uses only the top 4 bits, since the shorter codes drop the low ones; otherwise a
    // 6- or 7-bit decoder would drift away. Code 58 becomes 14, and dlow is (32 * 1200) >> 15 = 1.
    int32_t ril = ilow >> 2;
    int32_t dlow = (lo->det * kQm4[ril]) >> 15;
    AdaptScale(lo, kWl[kRl42[ril]], 18432, 8);
    G722Block4(lo, dlow);

    int32_t code;
    if (s->eightK) {
      // Without an upper band its two bits are fixed at 1.
      code = (0xC0 | ilow) >> (8 - s->bitsPerCode);
    } else {
      G722Band* hi = &s->band[1];
      int32_t eh = G722Sat16(xhigh - hi->s);
      wd = eh >= 0 ? eh : -(eh + 1);
      int32_t mih = wd >= ((564 * hi->det) >> 12) ? 2 : 1;
      int32_t ihigh = eh < 0 ? kIhn[mih] : kIhp[mih];
      int32_t dhigh = (hi->det * kQm2[ihigh]) >> 15;
      AdaptScale(hi, kWh[kRh2[ihigh]], 22528, 10);
      G722Block4(hi, dhigh);
      code = ((ihigh << 6) | ilow) >> (8 - s->bitsPerCode);
    }

    if (s->packed) {
      // Codes are packed from the low bit up, so four 6-bit codes fill three bytes. Fewer than 8
      // bits remain after each code, and they wait in the state for the next call.
      s->outBuffer |= static_cast<uint32_t>(code) << s->outBits;
      s->outBits += s->bitsPerCode;
      if (s->outBits >= 8) {
        out[bytes++] = static_cast<uint8_t>(s->outBuffer & 0xFF);
        s->outBits -= 8;
        s->outBuffer >>= 8;
      }
    } else {
      out[bytes++] = static_cast<uint8_t>(code);
    }
  }
  return static_cast<int16_t>(bytes);
}

int16_t G722Decode(G722State* s, const uint8_t* data, int16_t length, int16_t* amp, int16_t* speechType) {
  if (speechType) *speechType = 1;
  if (s == nullptr || length < 0) return 0;
  int out = 0;
  int j = 0;
  for (;;) {
    int32_t code;
    if (s->packed) {
      // One byte is always enough, since packed codes have at most 7 bits. When input runs out,
      // leftover bits are kept for the next call.
      if (s->inBits < s->bitsPerCode) {
        if (j >= length) break;
        s->inBuffer |= static_cast<uint32_t>(data[j++]) << s->inBits;
        s->inBits += 8;
      }
      code = static_cast<int32_t>(s->inBuffer & ((1u << s->bitsPerCode) - 1));
      s->inBuffer >>= s->bitsPerCode;
      s->inBits -= s->bitsPerCode;
    } else {
      if (j >= length) break;
      code = data[j++];
    }

    int32_t wd1;
    int32_t wd2;
    int32_t ihigh;
    // wd2 takes the finest level the code length offers, for the output, while wd1 is cut to 4
    // bits to match what the encoder fed to its predictor.
    switch (s->bitsPerCode) {
      case 7:
        wd1 = code & 0x1F;
        ihigh = (code >> 5) & 0x03;
        wd2 = kQm5[wd1];
        wd1 >>= 1;
        break;
      case 6:
        wd1 = code & 0x0F;
        ihigh = (code >> 4) & 0x03;
        wd2 = kQm4[wd1];
        break;
      default:
        wd1 = code & 0x3F;
        ihigh = (code >> 6) & 0x03;
        wd2 = kQm6[wd1];
        wd1 >>= 2;
        break;
    }

    // Lower band.
    G722Band* lo = &s->band[0];
    int32_t rlow = lo->s + ((lo->det * wd2) >> 15);
    // Limited to 15 bits so that doubling it below still fits in 16.
    if (rlow > 16383) rlow = 16383;
    if (rlow < -16384) rlow = -16384;
    int32_t dlow = (lo->det * kQm4[wd1]) >> 15;
    AdaptScale(lo, kWl[kRl42[wd1]], 18432, 8);
    G722Block4(lo, dlow);

    int32_t rhigh = 0;
    // In eightK mode the upper band's state is left alone, as in the encoder.
    if (!s->eightK) {
      G722Band* hi = &s->band[1];
      int32_t dhigh = (hi->det * kQm2[ihigh]) >> 15;
      rhigh = dhigh + hi->s;
      if (rhigh > 16383) rhigh = 16383;
      if (rhigh < -16384) rhigh = -16384;
      AdaptScale(hi, kWh[kRh2[ihigh]], 22528, 10);
      G722Block4(hi, dhigh);
    }

    if (s->testMode) {
      amp[out++] = static_cast<int16_t>(rlow << 1);
      amp[out++] = static_cast<int16_t>(rhigh << 1);
    } else if (s->eightK) {
      amp[out++] = static_cast<int16_t>(rlow << 1);
    } else {
      for (int i = 0; i < 22; i++) s->x[i] = s->x[i + 2];
      // Sum and difference of the bands enter the history as a pair, and two output samples are
      // produced from it. amp therefore needs room for two samples per code, or one in eightK
      // mode.
      s->x[22] = rlow + rhigh;
      s->x[23] = rlow - rhigh;
      int32_t xout1 = 0;
      int32_t xout2 = 0;
      for (int i = 0; i < 12; i++) {
        xout2 += s->x[2 * i] * kQmfCoeffs[i];
        xout1 += s->x[2 * i + 1] * kQmfCoeffs[11 - i];
      }
      amp[out++] = static_cast<int16_t>(G722Sat16(xout1 >> 11));
      amp[out++] = static_cast<int16_t>(G722Sat16(xout2 >> 11));
    }
  }
  return static_cast<int16_t>(out);
}

}  // namespace dederi
