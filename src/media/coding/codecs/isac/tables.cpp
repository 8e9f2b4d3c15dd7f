/*
 * Holds the alphabet sizes, search starts and lag grids of the payload format, and selects the
 * active table set through one atomic pointer. A null pointer selects the committed set.
 */
#include "media/coding/codecs/isac/tables.h"

#include <atomic>

namespace dederi {

const int kIsacShapeAlphabet[kIsacShapeValues] = {
    1, 1, 1, 1, 1, 1, 1,  1,  1,  2, 3, 3, 3, 3, 5, 5, 6,  7,  1, 1,  1,  1,  2,  1,  1,  1,  1,
    2, 3, 3, 3, 3, 4, 5,  6,  8,  1, 1, 1, 1, 3, 1, 3, 3,  3,  3, 4,  3,  3,  5,  5,  7,  7,  10,
    1, 1, 1, 1, 3, 3, 3,  3,  3,  3, 4, 3, 5, 5, 8, 8, 10, 14, 1, 1,  3,  3,  3,  3,  3,  3,  4,
    5, 6, 5, 7, 9, 9, 11, 17, 26, 1, 3, 3, 5, 6, 5, 5, 5,  8,  9, 10, 11, 14, 20, 18, 24, 26, 50};
const int kIsacGainAlphabet[kIsacGainValues] = {7, 13, 9, 15, 11, 20, 13, 32, 23, 57, 53, 139};

const int kIsacLagAlphabet[kIsacLagClasses][4] = {{121, 19, 1, 9}, {241, 35, 1, 19}, {473, 67, 1, 34}};
// Powers of two that hold the first component's alphabet: 121 fits 128, 241 fits 256 and 473 fits
// 512.
const int kIsacLagBisectSize[kIsacLagClasses] = {128, 256, 512};
const int kIsacLagInit[kIsacLagClasses][4] = {{0, 10, 1, 5}, {0, 18, 1, 10}, {0, 34, 1, 18}};
const double kIsacLagStep[kIsacLagClasses] = {2.0, 1.0, 0.5};
// Counted in units of kIsacLagStep, so -140 in the first class means -280.
const int kIsacLagLower[kIsacLagClasses][4] = {{-140, -9, 0, -4}, {-280, -17, 0, -9}, {-552, -34, 0, -16}};

const int kIsacUpper12ShapeAlphabet[8] = {13, 15, 19, 27, 19, 24, 32, 48};
const int kIsacUpper16ShapeAlphabet[16] = {13, 15, 17, 29, 15, 16, 20, 35, 20, 20, 27, 54, 25, 27, 33, 70};
const int kIsacUpperGainAlphabet[6] = {17, 20, 25, 45, 77, 170};

namespace {
std::atomic<const IsacTables*> g_tables{nullptr};
}

const IsacTables& IsacTablesInUse() {
  // Acquire pairs with the release store, so table contents written before the switch are visible
  // here.
  const IsacTables* t = g_tables.load(std::memory_order_acquire);
  return t != nullptr ? *t : kIsacCommittedTables;
}

// Only the pointer is kept, so the tables must outlive their use.
void IsacUseTables(const IsacTables* tables) {
  g_tables.store(tables, std::memory_order_release);
}

}  // namespace dederi
