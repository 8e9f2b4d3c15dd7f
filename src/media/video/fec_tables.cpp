// How the tables are made.
//
// Code rate: three reference rows (classes 0, 10 and 49) are known at nine loss columns
// (0, 1, 2, 5, 10, 20, 50, 100, 128). Each reference row is interpolated linearly between its
// columns; a row between two reference rows is the linear blend of the two, by class. Values
// are rounded to the nearest integer and never exceed 127.
//
// Average recovery: four reference rows ((1,1), (2,1), (10,3), (24,24)) are known at eight loss
// columns (0, 1, 5, 10, 25, 50, 100, 128) and are interpolated linearly between them. Every
// other row models the FEC packets as a code that repairs any pattern of at most `fec` lost
// packets in the block of source + fec packets, with independent losses of probability
// p = column / 255: a lost source packet is recovered when at most fec - 1 of the other
// source + fec - 1 packets are lost, so the recovered loss is
//   255 * p * P(Binomial(source + fec - 1, p) <= fec - 1), truncated.
// For (1,1) and (2,1) this model gives exactly the reference values.
#include "media/video/fec_tables.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace dederi {

namespace {

constexpr int kRecoveryRows = kFecMaxPackets * (kFecMaxPackets + 1) / 2;  // 300

int RecoveryRow(int source, int fec) {
  return (source - 1) * source / 2 + (fec - 1);
}

// Linear interpolation of samples (x ascending) at integer x.
double Interpolate(const int* xs, const int* ys, int n, int x) {
  for (int i = 0; i + 1 < n; ++i) {
    if (x <= xs[i + 1]) {
      const double t = static_cast<double>(x - xs[i]) / (xs[i + 1] - xs[i]);
      return ys[i] + t * (ys[i + 1] - ys[i]);
    }
  }
  return ys[n - 1];
}

struct Tables {
  std::array<uint8_t, kFecRateClasses * kFecLossColumns> codeRate{};
  std::array<uint8_t, kRecoveryRows * kFecLossColumns> recovery{};

  Tables() {
    static constexpr int kRateColumns[9] = {0, 1, 2, 5, 10, 20, 50, 100, 128};
    static constexpr int kRateRows[3] = {0, 10, 49};
    static constexpr int kRateSamples[3][9] = {
        {0, 0, 0, 0, 0, 0, 39, 51, 51}, {0, 0, 0, 43, 53, 87, 127, 127, 127}, {0, 13, 27, 54, 85, 112, 127, 127, 127}};
    for (int c = 0; c < kFecLossColumns; ++c) {
      double reference[3];
      for (int r = 0; r < 3; ++r) reference[r] = Interpolate(kRateColumns, kRateSamples[r], 9, c);
      for (int row = 0; row < kFecRateClasses; ++row) {
        const int seg = row <= kRateRows[1] ? 0 : 1;
        const double t = static_cast<double>(row - kRateRows[seg]) / (kRateRows[seg + 1] - kRateRows[seg]);
        const double value = reference[seg] + t * (reference[seg + 1] - reference[seg]);
        codeRate[row * kFecLossColumns + c] = static_cast<uint8_t>(std::min(127.0, std::floor(value + 0.5)));
      }
    }

    for (int source = 1; source <= kFecMaxPackets; ++source) {
      for (int fec = 1; fec <= source; ++fec) {
        uint8_t* row = &recovery[RecoveryRow(source, fec) * kFecLossColumns];
        const int others = source + fec - 1;
        for (int c = 0; c < kFecLossColumns; ++c) {
          const double p = c / 255.0;
          // P(at most fec - 1 of `others` packets lost).
          double term = std::pow(1.0 - p, others);
          double cumulative = 0;
          for (int k = 0; k <= fec - 1; ++k) {
            cumulative += term;
            if (p < 1.0) term *= static_cast<double>(others - k) / (k + 1) * p / (1.0 - p);
          }
          row[c] = static_cast<uint8_t>(std::min(255.0, 255.0 * p * cumulative + 1e-9));
        }
      }
    }
    static constexpr int kRecoveryColumns[8] = {0, 1, 5, 10, 25, 50, 100, 128};
    struct Reference {
      int source, fec;
      int samples[8];
    };
    static constexpr Reference kReferences[4] = {{1, 1, {0, 0, 4, 9, 22, 40, 60, 63}},
                                                 {2, 1, {0, 0, 4, 9, 20, 32, 36, 31}},
                                                 {10, 3, {0, 0, 4, 9, 19, 25, 13, 6}},
                                                 {24, 24, {0, 0, 4, 7, 4, 18, 41, 16}}};
    for (const Reference& ref : kReferences) {
      uint8_t* row = &recovery[RecoveryRow(ref.source, ref.fec) * kFecLossColumns];
      for (int c = 0; c < kFecLossColumns; ++c) {
        row[c] = static_cast<uint8_t>(std::floor(Interpolate(kRecoveryColumns, ref.samples, 8, c) + 0.5));
      }
    }
  }
};

const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

uint8_t FecCodeRate(int rateClass, int lossColumn) {
  rateClass = std::clamp(rateClass, 0, kFecRateClasses - 1);
  lossColumn = std::clamp(lossColumn, 0, kFecLossColumns - 1);
  return TheTables().codeRate[rateClass * kFecLossColumns + lossColumn];
}

uint8_t FecAverageRecovery(int sourcePackets, int fecPackets, int lossColumn) {
  sourcePackets = std::clamp(sourcePackets, 1, kFecMaxPackets);
  fecPackets = std::clamp(fecPackets, 1, sourcePackets);
  lossColumn = std::clamp(lossColumn, 0, kFecLossColumns - 1);
  return TheTables().recovery[RecoveryRow(sourcePackets, fecPackets) * kFecLossColumns + lossColumn];
}

}  // namespace dederi
