/*
 * Moves two real residuals to and from one quantised complex spectrum and codes that spectrum on
 * the entropy stream. Encoding draws dither from the stream's interval width, rounds the values
 * onto the dithered grid, fits and codes an envelope, then codes the values under it. Decoding
 * repeats the dither and envelope steps from the same stream state, so a change to symbol order,
 * dither or envelope arithmetic on one side must be made on the other. The trigonometric tables
 * are built once, on first use, and shared.
 */
#include "media/coding/codecs/isac/spectrum.h"

#include <cmath>
#include <complex>
#include <cstring>

#include "media/coding/codecs/isac/lpc.h"
#include "media/coding/codecs/isac/tables.h"

namespace dederi {

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr int kN = kIsacCoefficients;

struct TransformTables {
  // c1 and s1 shift the transform by half a bin; c2 and s2 turn bin k by (k + 0.5) * pi * 239 /
  // 240.
  double c1[kN], s1[kN], c2[kN / 2], s2[kN / 2];
  Complex twiddle[kN];  // exp(-2 pi i k / 240)
};

const TransformTables& Tables() {
  static const TransformTables t = [] {
    TransformTables v;
    for (int k = 0; k < kN; ++k) {
      v.c1[k] = std::cos(k * kPi / kN);
      v.s1[k] = std::sin(k * kPi / kN);
      v.twiddle[k] = Complex(std::cos(2 * kPi * k / kN), -std::sin(2 * kPi * k / kN));
    }
    for (int k = 0; k < kN / 2; ++k) {
      v.c2[k] = std::cos((k + 0.5) * kPi * 239 / kN);
      v.s2[k] = std::sin((k + 0.5) * kPi * 239 / kN);
    }
    return v;
  }();
  return t;
}

// Mixed-radix decimation in time over the factors of 240 (2, 3, 5). inverse conjugates the
// twiddles (no scaling here).
void Fft(const Complex* in, int stride, Complex* out, int n, bool inverse) {
  if (n == 1) {
    out[0] = in[0];
    return;
  }
  // Length 240 splits as 2, 2, 2, 2, 3, 5. A length with any other prime factor would wrongly
  // reach the radix-5 case, so n must divide 240.
  const int p = n % 2 == 0 ? 2 : (n % 3 == 0 ? 3 : 5);
  const int m = n / p;
  for (int r = 0; r < p; ++r) Fft(in + r * stride, stride * p, out + r * m, m, inverse);
  // A butterfly reads the outputs of all p sub-transforms, so results wait here until nothing in
  // out is needed any more.
  Complex tmp[kN];
  const TransformTables& t = Tables();
  const int step = kN / n;
  for (int k = 0; k < m; ++k) {
    for (int q = 0; q < p; ++q) {
      const int idx = k + q * m;
      Complex s = 0;
      for (int r = 0; r < p; ++r) {
        // The factor step maps a length-n angle onto the 240-entry table; for n = 60 it is 4.
        Complex w = t.twiddle[(r * idx * step) % kN];
        if (inverse) w = std::conj(w);
        s += out[r * m + k] * w;
      }
      tmp[idx] = s;
    }
  }
  for (int i = 0; i < n; ++i) out[i] = tmp[i];
}

int16_t RoundQ7(double v) {
  // Clamping comes before the cast, since converting an out-of-range double to int16_t is
  // undefined.
  const double r = std::nearbyint(128.0 * v);
  return static_cast<int16_t>(r > 32767 ? 32767 : (r < -32768 ? -32768 : r));
}

// Reflection coefficient quantiser (Q15): shared boundaries, levels per coefficient.
constexpr int32_t kReflectionBounds[12] = {-32768, -31441, -27566, -21458, -13612, -4663,
                                           4663,   13612,  21458,  27566,  31441,  32767};
// Level j lies between bounds j and j + 1, so both tables must change together. Index 5 is the
// cell around zero, where the decoder starts its search.
constexpr int32_t kReflectionLevels[6][11] = {
    {-32104, -29007, -23202, -15496, -9279, -2577, 5934, 17535, 24512, 29503, 32104},
    {-32104, -29503, -23494, -15261, -7309, -1399, 6158, 16381, 24512, 29503, 32104},
    {-32104, -29503, -23157, -15186, -7347, -1359, 5829, 17535, 24512, 29503, 32104},
    {-32104, -29503, -24512, -15362, -6665, -342, 6596, 14585, 24512, 29503, 32104},
    {-32104, -29503, -24512, -15005, -6564, -106, 7123, 14920, 24512, 29503, 32104},
    {-32104, -29503, -24512, -15096, -6656, -37, 7036, 14847, 24512, 29503, 32104}};
constexpr int kReflectionInit = 5;
// Level j stands for gains between bounds j and j + 1; the five lowest cells share the level 128.
constexpr int32_t kGainLevels[18] = {128,  128,  128,  128,   128,   215,   364,    709,    1268,
                                     1960, 3405, 6078, 11286, 17827, 51918, 134498, 487432, 2048000};
constexpr int64_t kGainBounds[19] = {0,    21,   35,   59,    99,    166,   280,    475,    815,       1414,
                                     2495, 4505, 8397, 16405, 34431, 81359, 240497, 921600, 2147483647};
constexpr int kGainInit = 11;

int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

// Counts how far v can be shifted left without changing its sign: 1 gives 30, and zero is defined
// as 0.
int NormBits(int32_t v) {  // redundant sign bits
  if (v == 0) return 0;
  uint32_t u = static_cast<uint32_t>(v < 0 ? ~v : v);
  int n = 0;
  while ((u & 0x40000000u) == 0 && n < 31) {
    u <<= 1;
    ++n;
  }
  return n;
}

// Q12 polynomial of the quantised reflection indices.
void PolynomialOf(const int* indices, int32_t* aQ12) {
  double k[6], a[7];
  for (int i = 0; i < 6; ++i) k[i] = kReflectionLevels[i][indices[i]] / 32768.0;
  IsacReflectionToPoly(k, 6, a);
  for (int i = 0; i <= 6; ++i) aQ12[i] = static_cast<int32_t>(std::lround(a[i] * 4096.0));
}

int ValueCount(IsacBand band) {
  return band == IsacBand::kUpper12 ? 240 : 480;
}

// The order decides which values share an envelope position. In kUpper16, bin i is followed by bin
// 239 - i, which holds the same frequency of the second residual. kUpper12 carries bins 0 to 119
// alone, because its second residual is zero.
void Interleave(const int16_t* re, const int16_t* im, IsacBand band, int16_t* v) {
  if (band == IsacBand::kLower) {
    for (int i = 0; i < kN; ++i) {
      v[2 * i] = re[i];
      v[2 * i + 1] = im[i];
    }
  } else if (band == IsacBand::kUpper12) {
    for (int i = 0; i < kN / 2; ++i) {
      v[2 * i] = re[i];
      v[2 * i + 1] = im[i];
    }
  } else {
    for (int i = 0; i < kN / 2; ++i) {
      v[4 * i] = re[i];
      v[4 * i + 1] = im[i];
      v[4 * i + 2] = re[kN - 1 - i];
      v[4 * i + 3] = im[kN - 1 - i];
    }
  }
}

// The array is static so that the returned pointer outlives the call, and it is refilled each time
// so that a switch of tables takes effect.
const uint16_t* const* ReflectionCdfs() {
  static const uint16_t* cdfs[6];
  const IsacTables& t = IsacTablesInUse();
  for (int i = 0; i < 6; ++i) cdfs[i] = t.reflectionCdf[i];
  return cdfs;
}

}  // namespace

// Packs x1 and x2 as the real and imaginary parts of one complex signal, so a single 240-point
// transform serves both. The half-bin shift makes bin k the mirror of bin 239 - k, which lets the
// two spectra be separated afterwards.
void IsacTimeToSpectrum(const double* x1, const double* x2, int16_t* re, int16_t* im) {
  const TransformTables& t = Tables();
  const double f = 0.5 / std::sqrt(240.0);
  Complex in[kN], out[kN];
  for (int k = 0; k < kN; ++k)
    in[k] = Complex(f * (x1[k] * t.c1[k] + x2[k] * t.s1[k]), f * (x2[k] * t.c1[k] - x1[k] * t.s1[k]));
  Fft(in, 1, out, kN, false);
  for (int k = 0; k < kN / 2; ++k) {
    const int j = kN - 1 - k;
    // (xr, xi) is the spectrum of x1 and (yr, yi) that of x2; the factor 0.5 in f is the halving
    // this split needs. After the phase turn, x1 goes to bins 0 to 119 and x2, negated with its
    // parts swapped, to the mirrored bins.
    const double xr = out[k].real() + out[j].real();
    const double yi = -out[k].real() + out[j].real();
    const double xi = out[k].imag() - out[j].imag();
    const double yr = out[k].imag() + out[j].imag();
    re[k] = RoundQ7(xr * t.c2[k] - xi * t.s2[k]);
    im[k] = RoundQ7(xr * t.s2[k] + xi * t.c2[k]);
    re[j] = RoundQ7(-yr * t.s2[k] - yi * t.c2[k]);
    im[j] = RoundQ7(-yr * t.c2[k] + yi * t.s2[k]);
  }
}

// Undoes IsacTimeToSpectrum step by step in reverse. It expects coefficients already divided by
// 128, not the Q7 integers.
void IsacSpectrumToTime(const double* re, const double* im, double* x1, double* x2) {
  const TransformTables& t = Tables();
  Complex in[kN], out[kN];
  for (int k = 0; k < kN / 2; ++k) {
    const int j = kN - 1 - k;
    const double xr = re[k] * t.c2[k] + im[k] * t.s2[k];
    const double xi = im[k] * t.c2[k] - re[k] * t.s2[k];
    const double yr = -im[j] * t.c2[k] - re[j] * t.s2[k];
    const double yi = -re[j] * t.c2[k] + im[j] * t.s2[k];
    in[k] = Complex(xr - yi, xi + yr);
    in[j] = Complex(xr + yi, -xi + yr);
  }
  Fft(in, 1, out, kN, true);
  const double f = std::sqrt(240.0) / kN;
  for (int k = 0; k < kN; ++k) {
    const double o1 = out[k].real() * f, o2 = out[k].imag() * f;
    x1[k] = o1 * t.c1[k] - o2 * t.s1[k];
    x2[k] = o2 * t.c1[k] + o1 * t.s1[k];
  }
}

void IsacDither(uint32_t seed, int averagePitchGainQ12, IsacBand band, int16_t* dither, int count) {
  auto draw = [&seed] {
    seed = seed * 196314165u + 907633515u;
    // Adding half of 2^25 before the shift rounds to the nearest step and yields -64 to 63, half a
    // quantiser step either way in Q7.
    return static_cast<int16_t>(static_cast<int32_t>(seed + 16777216u) >> 25);
  };
  std::memset(dither, 0, count * sizeof(int16_t));
  if (band != IsacBand::kLower) {
    for (int k = 0; k < count; ++k) dither[k] = static_cast<int16_t>(draw() >> 2);
  } else if (averagePitchGainQ12 < 614) {
    for (int k = 0; k + 2 < count; k += 3) {
      const int16_t d1 = draw(), d2 = draw();
      // Two of every three values get dither; the top seed bits choose which one stays zero.
      const uint32_t s = (seed >> 25) & 15;
      if (s < 5) {
        dither[k] = d1;
        dither[k + 1] = d2;
      } else if (s < 10) {
        dither[k] = d1;
        dither[k + 2] = d2;
      } else {
        dither[k + 1] = d1;
        dither[k + 2] = d2;
      }
    }
  } else {
    // Q14 scale that shrinks with the pitch gain: 614 gives 16388, about 1.0, and 1843 gives 4098,
    // about 0.25. Only one value of each pair is dithered here.
    const int32_t g = 22528 - 10 * averagePitchGainQ12;
    for (int k = 0; k + 1 < count; k += 2) {
      const int32_t d = draw();
      dither[k + ((seed >> 25) & 1)] = static_cast<int16_t>((g * d + 8192) >> 14);
    }
  }
}

void IsacInverseEnvelope(const int32_t* a, int32_t gain, int32_t* curve, uint16_t* envelope) {
  const IsacTables& t = IsacTablesInUse();
  int64_t s = 0;
  for (int n = 0; n <= 6; ++n) s += int64_t{a[n]} * a[n];
  // c[0] is the lag-0 term halved and raised by 65/64. The halving matches the cosine sum, where
  // each other lag counts once instead of twice; the small rise lifts the curve's floor.
  s = (((s >> 6) * 65 + 32768) >> 16);
  int32_t c[7];
  c[0] = Sat32((s * gain + 256) >> 9);
  int64_t g = gain, r = 256, h = 9;
  // Large gains lose three bits before the product and three from the later shift, so the scale is
  // unchanged. Both ends must take the same branch, since the rounding differs.
  if (gain > 400000) {
    g = gain >> 3;
    r = 32;
    h = 6;
  }
  for (int k = 1; k <= 6; ++k) {
    int64_t v = 16384;
    for (int n = k; n <= 6; ++n) v += int64_t{a[n - k]} * a[n];
    v >>= 15;
    c[k] = Sat32((v * g + r) >> h);
  }
  // Even lags have equal cosines at n and 119 - n and odd lags have opposite ones, so 60 table
  // columns serve 120 positions.
  int64_t wide[120];
  for (int n = 0; n < 60; ++n) {
    wide[n] = int64_t{c[0]} << 7;
    for (int k = 1; k <= 5; k += 2) wide[n] += (int64_t{t.envelopeCos[k][n]} * c[k + 1] + 2) >> 2;
  }
  const int bits = NormBits(c[1] != 0 ? c[1] : c[2]);
  // With 9 spare sign bits, c[1] times a Q9 cosine fits 32 bits. With fewer, low bits are dropped,
  // and that loss is part of the agreed result.
  const int sh = bits < 9 ? 9 - bits : 0;
  for (int n = 0; n < 60; ++n) {
    int64_t diff = 0;
    for (int k = 0; k <= 4; k += 2) diff += (int64_t{t.envelopeCos[k][n]} * (c[k + 1] >> sh) + 2) >> 2;
    // The mirrored position must be written first, while wide[n] still holds only the even-lag
    // sum.
    wide[119 - n] = wide[n] - diff * (int64_t{1} << sh);
    wide[n] = wide[n] + diff * (int64_t{1} << sh);
  }
  for (int n = 0; n < 120; ++n) curve[n] = Sat32(wide[n]);
  // Integer square roots by Newton steps, each starting from the previous root.
  int64_t x = 0;
  // Iteration is capped, so a root can depend on the one before it and the positions must run in
  // this order. The root stays at least 1 even for a zero curve value.
  for (int k = 0; k < 120; ++k) {
    const int64_t v = curve[k] < 0 ? -int64_t{curve[k]} : curve[k];
    if (k == 0) {
      int length = 0;
      while ((v >> length) != 0) ++length;
      x = int64_t{1} << (length / 2);
    }
    if (x < 1) x = 1;
    for (int step = 0; step < 11; ++step) {
      const int64_t next = (v / x + x) >> 1;
      if (next == x || next < 1) {
        if (next >= 1) x = next;
        break;
      }
      x = next;
    }
    envelope[k] = static_cast<uint16_t>(x > 65535 ? 65535 : x);
  }
}

int IsacEncodeSpectrum(const int16_t* re, const int16_t* im, int averagePitchGainQ12, IsacBand band, IsacBitStream* s,
                       int* envelopeIndices) {
  const int count = ValueCount(band);
  int16_t dither[480], values[480];
  // Must run before any symbol of this spectrum is coded, because coding changes the interval
  // width that the decoder will use as its seed.
  IsacDither(s->intervalWidth, averagePitchGainQ12, band, dither, count);
  Interleave(re, im, band, values);
  // Rounds to a multiple of 128 minus the dither: a value of 200 with dither 10 becomes 256 - 10 =
  // 246.
  for (int k = 0; k < count; ++k) values[k] = static_cast<int16_t>(((values[k] + dither[k] + 64) & ~127) - dither[k]);

  // Power per envelope position, then correlations by the envelope cosines.
  int64_t power[120];
  const int group = band == IsacBand::kUpper12 ? 2 : 4;
  for (int n = 0; n < 120; ++n) {
    int64_t p = 0;
    for (int i = 0; i < group; ++i) p += int64_t{values[group * n + i]} * values[group * n + i];
    power[n] = p / group;
  }
  const IsacTables& t = IsacTablesInUse();
  // The starting 2.0 keeps the lag-0 term positive for an all-zero spectrum.
  double corr[7] = {2.0, 0, 0, 0, 0, 0, 0};
  for (int n = 0; n < 60; ++n) {
    const double sum = static_cast<double>(power[n] + power[119 - n]) / 32.0;
    const double dif = static_cast<double>(power[n] - power[119 - n]) / 32.0;
    corr[0] += sum;
    for (int k = 0; k < 6; ++k) corr[k + 1] += t.envelopeCos[k][n] * (k % 2 == 0 ? dif : sum) / 512.0;
  }
  double a[7], refl[6];
  IsacLevinson(corr, a, refl, 6);
  int indices[6];
  for (int i = 0; i < 6; ++i) {
    const int32_t v = static_cast<int32_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, refl[i] * 32768.0))));
    int idx;
    // The search walks outwards from the middle cell: 10000 passes the bound 4663 but not 13612,
    // giving index 6.
    if (v > kReflectionBounds[5]) {
      idx = 5;
      while (idx < 10 && v > kReflectionBounds[idx + 1]) ++idx;
    } else {
      idx = 4;
      while (idx > 0 && kReflectionBounds[idx] > v) --idx;
    }
    indices[i] = idx;
  }
  IsacEncodeSymbols(s, indices, ReflectionCdfs(), 6);
  int32_t aQ12[7];
  PolynomialOf(indices, aQ12);

  // Residual energy of the quantised model; its inverse (Q10) is the envelope gain.
  double energy = 0.0;
  for (int i = 0; i <= 6; ++i)
    for (int j = 0; j <= 6; ++j) energy += (aQ12[i] / 4096.0) * corr[i > j ? i - j : j - i] * (aQ12[j] / 4096.0);
  // A mean square of one step is 128 * 128 = 16384; divided by 32 and summed over 120 positions it
  // gives 61440. Such a flat spectrum has a gain near 1024, which falls in cell 8 with level 1268.
  const double scale = 1024.0 * 61440.0;  // Q10 of 1 / (power per value in steps squared)
  const double gainValue = energy > 0.0 ? scale / energy : 2147483647.0;
  const int64_t gain = gainValue > 2147483647.0 ? 2147483647 : static_cast<int64_t>(gainValue);
  int gainIndex;
  if (gain >= 4506 && gain <= 8397) {
    gainIndex = 11;
  } else if (gain < 4506) {
    gainIndex = 10;
    while (gainIndex > 0 && kGainBounds[gainIndex] > gain) --gainIndex;
  } else {
    gainIndex = 12;
    while (gainIndex < 17 && kGainBounds[gainIndex + 1] < gain) ++gainIndex;
  }
  const uint16_t* gainCdf = t.spectrumGainCdf;
  IsacEncodeSymbols(s, &gainIndex, &gainCdf, 1);
  if (envelopeIndices != nullptr) {
    for (int i = 0; i < 6; ++i) envelopeIndices[i] = indices[i];
    envelopeIndices[6] = gainIndex;
  }

  int32_t curve[120];
  uint16_t envelope[120];
  IsacInverseEnvelope(aQ12, kGainLevels[gainIndex], curve, envelope);
  return IsacEncodeLogistic(s, values, envelope, count, band == IsacBand::kUpper12);
}

int IsacDecodeSpectrum(IsacBitStream* s, int averagePitchGainQ12, IsacBand band, double* re, double* im) {
  const int count = ValueCount(band);
  int16_t dither[480], values[480];
  // The seed is the width before any symbol of this spectrum, as the encoder saw it.
  IsacDither(s->intervalWidth, averagePitchGainQ12, band, dither, count);
  int indices[6];
  const int init[6] = {kReflectionInit, kReflectionInit, kReflectionInit,
                       kReflectionInit, kReflectionInit, kReflectionInit};
  // Symbols are read in the order they were coded: reflections, gain, then the values, whose model
  // needs the envelope built from the first two.
  if (IsacDecodeSymbolsStepwise(indices, s, ReflectionCdfs(), init, 6) < 0) return -6690;
  const IsacTables& t = IsacTablesInUse();
  const uint16_t* gainCdf = t.spectrumGainCdf;
  int gainIndex = 0;
  if (IsacDecodeSymbolsStepwise(&gainIndex, s, &gainCdf, &kGainInit, 1) < 0) return -6690;
  int32_t aQ12[7];
  PolynomialOf(indices, aQ12);
  int32_t curve[120];
  uint16_t envelope[120];
  IsacInverseEnvelope(aQ12, kGainLevels[gainIndex], curve, envelope);
  const int bytes = IsacDecodeLogistic(values, s, envelope, dither, count, band == IsacBand::kUpper12);
  if (bytes < 1) return -6690;

  if (band == IsacBand::kLower) {
    // Weak regions are attenuated, since the curve is an inverse power. Near zero the divisor is
    // 33 at low pitch gain, so the Q10 factor is 30720 / 33 = 930, about 0.91; when the rounded
    // curve adds another 33 it halves to 465.
    const int32_t p1 = averagePitchGainQ12 <= 614 ? 30 * 1024 : 36 * 1024;
    const int32_t p2 = averagePitchGainQ12 <= 614 ? 32768 + 33 * 65536 : 32768 + 40 * 65536;
    for (int k = 0; k < 120; ++k) {
      const int16_t divisor = static_cast<int16_t>((int64_t{curve[k]} + p2) >> 16);
      const int32_t gain = divisor != 0 ? p1 / divisor : 0x7FFF;
      for (int i = 0; i < 4; ++i) {
        const int v = 4 * k + i;
        const double scaled = static_cast<double>((int64_t{values[v]} * gain + 512) >> 10) / 128.0;
        (v % 2 == 0 ? re : im)[v / 2] = scaled;
      }
    }
  } else if (band == IsacBand::kUpper12) {
    for (int i = 0; i < kN / 2; ++i) {
      re[i] = values[2 * i] / 128.0;
      im[i] = values[2 * i + 1] / 128.0;
      // The upper half was never sent and belongs to the silent second residual, so it is cleared
      // for the inverse transform.
      re[kN / 2 + i] = 0.0;
      im[kN / 2 + i] = 0.0;
    }
  } else {
    for (int i = 0; i < kN / 2; ++i) {
      re[i] = values[4 * i] / 128.0;
      im[i] = values[4 * i + 1] / 128.0;
      re[kN - 1 - i] = values[4 * i + 2] / 128.0;
      im[kN - 1 - i] = values[4 * i + 3] / 128.0;
    }
  }
  return bytes;
}

}  // namespace dederi
