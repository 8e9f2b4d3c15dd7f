// The two byte tables of the loss protection. Both are built once from reference samples and a
// rule (see fec_tables.cpp):
// - code rate: by effective bits-per-frame class (0..49) and packet loss in 1/255 (0..128), the
//   FEC protection factor in 1/255 (at most 127);
// - average recovery: by source and FEC packet counts (1 <= fec <= source <= 24) and packet loss
//   in 1/255 (0..128), the part of that loss FEC recovers on average, in 1/255.
#pragma once

#include <cstdint>

namespace dederi {

constexpr int kFecRateClasses = 50;
constexpr int kFecLossColumns = 129;
constexpr int kFecMaxPackets = 24;

// Arguments are clamped to the table.
uint8_t FecCodeRate(int rateClass, int lossColumn);
// fec is taken as at most source.
uint8_t FecAverageRecovery(int sourcePackets, int fecPackets, int lossColumn);

}  // namespace dederi
