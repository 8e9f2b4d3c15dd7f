// Where the correlation of two pulse positions goes in the 616-entry impulse-response
// correlation matrix of the four-pulse codebook: positions 5i + t lie in track t at row i; the
// diagonal is five blocks of eight, one per track, then nine blocks of 64 for the track pairs
// (0,1), (0,2), (0,3), (0,4), (1,2), (1,3), (1,4), (2,3), (2,4), row of the lower track first.
// Tracks 3 and 4 together have no block.
#pragma once

#include <cstdint>

namespace g729 {

constexpr int32_t MatrixIndex(int32_t i, int32_t j) {
  const int32_t ti = i % 5, tj = j % 5, pi = i / 5, pj = j / 5;
  if (ti == tj) return i == j ? 8 * ti + pi : -1;
  int32_t a = ti, b = tj, pa = pi, pb = pj;
  if (a > b) a = tj, b = ti, pa = pj, pb = pi;
  if (a == 3) return -1;
  constexpr int16_t kBlock[3][5] = {{0, 40, 104, 168, 232}, {0, 0, 296, 360, 424}, {0, 0, 0, 488, 552}};
  return kBlock[a][b] + 8 * pa + pb;
}

struct MatrixIndexTable {
  int16_t at[40][40];
};

constexpr MatrixIndexTable MakeMatrixIndexTable() {
  MatrixIndexTable t{};
  for (int32_t i = 0; i < 40; ++i)
    for (int32_t j = 0; j < 40; ++j) t.at[i][j] = static_cast<int16_t>(MatrixIndex(i, j));
  return t;
}

// The entry of positions (i, j), or -1 when the matrix has none. One copy per unit.
constexpr MatrixIndexTable kMatrixIndex = MakeMatrixIndexTable();

}  // namespace g729
