// The adaptive speech codec's own tables: entropy-coding distributions, quantiser levels,
// decorrelating transforms and means, the LPC analysis window, the pitch gain and lag
// reconstruction tables and the envelope cosines. They are made by tools/isac_tables from
// synthetic speech (see isac_tables.cpp for the recipe); a far end needs the same tables,
// so this codec interoperates only with itself. Alphabet sizes and symbol orders are fixed
// by the payload format and live here as constants.
#pragma once

#include <cstdint>

namespace dederi {

constexpr int kIsacShapeValues = 108;  // 18 LARs (12 low, 6 high) x 6 sub-frames
constexpr int kIsacGainValues = 12;    // 2 gains x 6 sub-frames
constexpr int kIsacLpcWindowLength = 256;

// Alphabets in coding order (component j of the sub-frame transform x 18 + component i of
// the coefficient transform, both by ascending variance).
extern const int kIsacShapeAlphabet[kIsacShapeValues];
extern const int kIsacGainAlphabet[kIsacGainValues];
constexpr int kIsacMaxShapeAlphabet = 50;
constexpr int kIsacMaxGainAlphabet = 139;

constexpr int kIsacPitchGainIndices = 144;
constexpr int kIsacLagClasses = 3;
extern const int kIsacLagAlphabet[kIsacLagClasses][4];
extern const int kIsacLagBisectSize[kIsacLagClasses];
extern const int kIsacLagInit[kIsacLagClasses][4];
extern const double kIsacLagStep[kIsacLagClasses];
extern const int kIsacLagLower[kIsacLagClasses][4];  // smallest index value of each component

extern const int kIsacUpper12ShapeAlphabet[8];
extern const int kIsacUpper16ShapeAlphabet[16];
extern const int kIsacUpperGainAlphabet[6];

struct IsacTables {
  // Lower-band LPC.
  double lpcWindow[kIsacLpcWindowLength];
  double shapeMean[kIsacShapeValues];  // per sub-frame: 12 low then 6 high LARs
  double shapeT1[18][18];              // row i: coefficient-transform component i
  double shapeT2[6][6];                // row j: sub-frame-transform component j
  int16_t shapeOffset[kIsacShapeValues];
  double shapeLevels[kIsacShapeValues][kIsacMaxShapeAlphabet];
  uint16_t shapeCdf[kIsacShapeValues][kIsacMaxShapeAlphabet + 1];
  double gainMean[kIsacGainValues];  // per sub-frame: low, high
  double gainT2[2][2];
  double gainT6[6][6];
  int16_t gainOffset[kIsacGainValues];
  double gainLevels[kIsacGainValues][kIsacMaxGainAlphabet];
  uint16_t gainCdf[kIsacGainValues][kIsacMaxGainAlphabet + 1];
  // Pitch.
  int16_t pitchGains[kIsacPitchGainIndices][4];  // Q12
  uint16_t pitchGainCdf[256];                    // bisection table
  uint16_t lagCdf0[kIsacLagClasses][512];        // bisection tables of 128, 256, 512
  uint16_t lagCdf1[kIsacLagClasses][68];
  uint16_t lagCdf3[kIsacLagClasses][35];
  double lagLevels1[kIsacLagClasses][67];  // reconstruction of components 1 and 3
  double lagLevels3[kIsacLagClasses][34];
  double fractionalDelay[3][9];  // rows 1 to 3 of the 8-row fractional-delay filter
  // Spectrum.
  uint16_t reflectionCdf[6][12];
  uint16_t spectrumGainCdf[19];
  int16_t envelopeCos[6][60];  // Q9
  // Upper band.
  uint16_t upper12ShapeCdf[8][49];
  uint16_t upper16ShapeCdf[16][71];
  uint16_t upper12GainCdf[6][171];
  uint16_t upper16GainCdf[6][171];
};

// The tables in use: the committed set, unless the table-making program trains new ones.
const IsacTables& IsacTablesInUse();
// For the table-making program only: use these tables from now on (null: the committed set).
void IsacUseTables(const IsacTables* tables);
extern const IsacTables kIsacCommittedTables;

}  // namespace dederi
