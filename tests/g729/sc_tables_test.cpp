// The constant table module against the values the codec's documents quote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "g729/g729_tables.h"

namespace {

using namespace g729_tables;

// One run of quoted values and where to find it: the test compares values[k] with table[first +
// k]. The table pointer does not own anything; it points into the constant table itself.
struct Spot {
  const char* name;
  const int16_t* table;
  // Number of int16_t elements in the whole table, over both dimensions for a two-dimensional one.
  // It bounds first plus the length of values.
  int size;
  int first;
  std::vector<int16_t> values;
};

// Expands to the first three members of a Spot (name, table, size), so an entry adds only the
// start index and the values. The argument must be a real array of int16_t: with a pointer, sizeof
// would measure the pointer and the size would be wrong.
#define T(name) #name, &name[0], static_cast < int>(sizeof(name) / sizeof(int16_t))
// The same for a two-dimensional table, which is then read as one flat row-major run. With N
// columns, flat index N is row 1, column 0, so the values of an entry are listed row by row.
#define T2(name) #name, &name[0][0], static_cast < int>(sizeof(name) / sizeof(int16_t))

// Only the listed runs are compared. A change to an element outside them does not fail this test,
// so a new quoted value needs its own entry.
TEST(ScTables, QuotedValues) {
  // A table may have several entries with different start indexes. For example, kSlopeCos is
  // checked from 0 for three values, at 31 and 32 for the two values of -25726, and at 63 for one.
  const Spot spots[] = {
      {T(kMap1), 0, {5, 1, 4, 7, 3, 0, 6, 2}},
      {T(kMap2), 0, {4, 6, 0, 2, 12, 14, 8, 10, 15, 11, 9, 13, 7, 3, 1, 5}},
      {T(kMap1_6k), 0, {0, 4, 6, 5, 2, 1, 7, 3}},
      {T(kMap2_6k), 0, {0, 4, 3, 7, 5, 1, 6, 2}},
      {T(kImap1_6k), 0, {0, 5, 4, 7, 1, 3, 2, 6}},
      {T(kImap2_6k), 0, {0, 5, 7, 2, 1, 4, 6, 3}},
      {T2(kGbk1), 0, {1, 1516, 1551, 2425, 1831, 5022, 57, 5404, 1921, 9291, 3242, 9949, 356, 14756, 2678, 27162}},
      {T2(kGbk2), 0, {826,   2005,  1994,  0,     5142,  592,   6160,  2395,  8091,  4861,  9120,
                      525,   10573, 2966,  11569, 1196,  13260, 3256,  14194, 1630,  15132, 4914,
                      15161, 14276, 15434, 237,   16112, 3392,  17299, 1861,  18973, 5935}},
      {T2(kGbk1_6k),
       0,
       {5849, 0, 2929, 1078, 9425, 2731, 6068, 6093, 3617, 6747, 3171, 9280, 3915, 12872, 4987, 22294}},
      {T2(kGbk2_6k),
       0,
       {0, 4175, 3988, 0, 4478, 7324, 7876, 7821, 10291, 11385, 10828, 27602, 11956, 10735, 16423, 15724}},
      {T(kThr1_6k), 0, {9919, 19675}},
      {T(kThr2_6k), 0, {17233, 25144}},
      {T(kInter_3), 0, {29519, 24906, 13896, 2755, -3459, -3969, -1561, 534, 1023, 516, 0, -194, 0}},
      {T(kInter_3l), 0, {29443, 25207, 14701, 3143, -4402, -5850, -2783, 1211, 3130, 2259, 0,
                         -1652, -1666, -464,  756,  1099,  550,   -245,  -634, -451, 0,    308,
                         296,   78,    -120,  -165, -79,   34,    91,    70,   0}},
      {T(kLagH), 10, {28645, 27923}},
      {T(kLagL), 10, {22092, 12924}},
      {T(kTable), 0, {32767}},
      {T(kTable), 32, {0}},
      {T(kTable), 63, {-32729}},
      {T(kTable2), 0, {32767}},
      {T(kTable2), 32, {0}},
      {T(kTable2), 63, {-32729}},
      {T(kSlope), 0, {-26887, -8812, -5323}},
      {T(kSlopeAcos), 0, {-26887, -8812, -5323}},
      {T(kSlopeCos), 0, {-632, -1893, -3150}},
      {T(kSlopeCos), 31, {-25726, -25726}},
      {T(kSlopeCos), 63, {-632}},
      {T(kGridK), 0, {32760, 32723, 32588, 32364, 32051}},
      {T(kGridK), 20, {16384}},
      {T(kGridK), 30, {0}},
      {T(kGridK), 40, {-16384}},
      {T(kGridK), 60, {-32760}},
      {T(kGridA), 0, {32760, 32703, 32509, 32187, 31738}},
      {T(kGridA), 25, {0}},
      {T(kGridA), 50, {-32760}},
      {T(kTablog), 0, {0, 1455, 2866}},
      {T(kTablog), 31, {32023, 32767}},
      {T(kTabpow), 0, {16384, 16743, 17109}},
      {T(kTabpow), 31, {32066, 32767}},
      {T(kTabsqr), 0, {32767}},
      {T(kTabsqr), 48, {16384}},
      {T(kTabSidgain), 0, {2, 5, 8, 13, 20, 32}},
      {T(kTabSidgain), 29, {10071, 12679, 15962}},
      {T(kMarg), 0, {0, 0, 1}},
      {T(kLbfCorr), 0, {7869, 7011, 4838, 2299, 321, -660, -782, -484, -164, 3, 39, 21, 4}},
      {T(kFactorFx), 0, {32767, 16913}},
      {T(kFactorFx), 31, {32767, 0}},
      {T(kMp), 0, {8644, 16572}},
      {T(kFreqPrevReset), 0, {2339, 4679, 7018, 9358, 11698, 14037, 16377, 18717, 21056, 23396}},
      {T(kPred), 0, {5571, 4751, 2785, 1556}},
      {T(kA140), 0, {4096, 7807, -3733}},
      {T(kB140), 0, {1899, -3798, 1899}},
      {T(kA100), 0, {8192, 15836, -7667}},
      {T(kB100), 0, {7699, -15398, 7699}},
      {T(kBitsno), 0, {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7}},
      {T(kBitsno2), 0, {1, 5, 4, 5}},
      {T(kTrackTable0), 0, {1, 3, 6, 8, 11, 13, 16, 18, 21, 23, 26, 28, 31, 33, 36, 38}},
      {T(kTrackTable1), 0, {0,  2,  4,  5,  7,  9,  10, 12, 14, 15, 17, 19, 20, 22, 24, 25,
                            27, 29, 30, 32, 34, 35, 37, 39, 1,  6,  11, 16, 21, 26, 31, 36}},
      {T(kPhImpMid), 0, {30274, 3831,  -4037, 2972, -1049, -1003, 2477,  -3044, 2815, -2232, 1753, -1612, 1714,  -1776,
                         1543,  -1009, 429,   -170, 472,   -1265, 2176,  -2707, 2523, -1622, 344,  826,   -1530, 1724,
                         -1658, 1701,  -2064, 2644, -3061, 2897,  -1979, 557,   780,  -1370, 842,  655}},
      {T(kPhImpLow), 0, {14690, 11518, 1268,  -2762, -5672, 7514,  -36,  -2808, -3041, 4823,  2952, -8425, 3785, 1455,
                         2179,  -8638, 8051,  -2104, -1455, 777,   1108, -2386, 2254,  -364,  -675, -2104, 6046, -5682,
                         1072,  3123,  -5059, 5312,  -2330, -3729, 6924, -3890, 675,   -1776, 29,   10145}},
      // The documents list the doubled SID energy factors and the shifts as right shifts.
      {T(kFact), 0, {820 / 2, 52 / 2, 26 / 2}},
      {T(kShiftFx), 0, {15 - 15, 15 - 14}},
      {T(kShiftFx), 31, {15 - 10, 15 - 15}},
  };
  // The range check comes before the first read of a run. A failed ASSERT leaves the test function
  // at once, so a table that is too short is not read past its end; the remaining spots and the
  // coefficient checks below are then skipped too.
  for (const Spot& s : spots) {
    // Equality is allowed because the sum is one past the last index read: kTable at 63 with one
    // value gives 64, so the table needs at least 64 elements.
    ASSERT_LE(s.first + static_cast<int>(s.values.size()), s.size) << s.name;
    // A mismatch here does not stop the loop, so one run reports each differing element, with its
    // index in the table and not in the run.
    for (size_t k = 0; k < s.values.size(); ++k)
      EXPECT_EQ(s.table[s.first + k], s.values[k]) << s.name << "[" << s.first + k << "]";
  }
  // The coefficients of the gain pre-selection contain the quoted constants.
  auto contains = [](const int16_t* t, int n, int16_t v) { return std::find(t, t + n, v) != t + n; };
  // The search covers four elements in flat order and asks only whether the constant is present,
  // not at which row or column.
  EXPECT_TRUE(contains(&kCoef[0][0], 4, 31881));
  EXPECT_TRUE(contains(&kCoef[0][0], 4, 31548));
  for (int16_t v : {18756, 26166, 19322}) EXPECT_TRUE(contains(&kCoef_6k[0][0], 4, v)) << v;
}

// The value quoted at position i is stored at 144 - i, so the table needs at least 145 elements.
// Code that walks the window by increasing index meets the quoted values in reverse.
TEST(ScTables, HybridWindowIsStoredNewestFirst) {
  // Quoted oldest first: 14795, 14902, ... with the peak 32767 at 112 and 1565 last.
  EXPECT_EQ(kHw[144 - 0], 14795);
  EXPECT_EQ(kHw[144 - 1], 14902);
  // Quoted positions 109 and 110 land on 35 and 34, so the values rise towards the peak as the
  // stored index falls.
  EXPECT_EQ(kHw[144 - 109], 32403);
  EXPECT_EQ(kHw[144 - 110], 32599);
  // The peak, quoted at 112, is stored at 32.
  EXPECT_EQ(kHw[144 - 112], 32767);
  // In the quoted order 14795 would be at index 0, so the checks of the two ends fix the direction
  // of storage.
  EXPECT_EQ(kHw[144 - 144], 1565);
}

}  // namespace
