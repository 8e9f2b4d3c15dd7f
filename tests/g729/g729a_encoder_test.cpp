#include "g729/g729a_encoder.h"

#include <gtest/gtest.h>

namespace {

TEST(G729Encoder, TamingTestZones) {
  // Zone k covers delays 40k..40k+39; the test spans t1 - 50 to t1 + 8.
  const struct {
    int32_t hotZone, t1, result;
  } cases[] = {{0, 20, 1}, {1, 20, 0},  {0, 31, 1},  {1, 32, 1},  {0, 90, 0}, {1, 90, 1},
               {2, 90, 1}, {3, 143, 1}, {2, 143, 1}, {1, 143, 0}, {0, 143, 0}};
  for (const auto& c : cases) {
    int32_t e[4] = {16384, 16384, 16384, 16384};
    e[c.hotZone] = 983040001;
    EXPECT_EQ(G729TamingTest(c.t1, e), c.result) << c.hotZone << " " << c.t1;
    e[c.hotZone] = 983040000;  // the limit itself is not too large
    EXPECT_EQ(G729TamingTest(c.t1, e), 0);
  }
}

TEST(G729Encoder, TamingUpdate) {
  // Gain 1.0 (Q14) adds the error to 16384; the memory shifts by one zone.
  int32_t e[4] = {100000, 200000, 300000, 400000};
  G729TamingUpdate(16384, 45, e);  // delays 5..44: zones 0 and 1, the worst is zone 1
  EXPECT_EQ(e[0], 16384 + 200000);
  EXPECT_EQ(e[1], 100000);
  EXPECT_EQ(e[3], 300000);
  int32_t f[4] = {100000, 200000, 300000, 400000};
  G729TamingUpdate(16384, 100, f);  // zones 1 and 2: the worst is zone 2
  EXPECT_EQ(f[0], 16384 + 300000);
  int32_t s[4] = {100000, 0, 0, 0};
  G729TamingUpdate(16384, 30, s);  // short delay: applied twice
  EXPECT_EQ(s[0], 16384 + 16384 + 100000);
  int32_t big[4] = {INT32_MAX, 0, 0, 0};
  G729TamingUpdate(16384, 30, big);
  EXPECT_EQ(big[0], INT32_MAX);  // saturates
  int32_t z[4] = {5, 5, 5, 5};
  G729TamingUpdate(0, 60, z);  // no gain: only the base remains
  EXPECT_EQ(z[0], 16384);
}

TEST(G729Encoder, FilteredCodeVector) {
  int16_t h[40];
  for (int i = 0; i < 40; ++i) h[i] = static_cast<int16_t>(1000 - 20 * i);
  int16_t code[40] = {};
  // Index with p0 = 10, p1 = 1, p2 = 22, p3 = 3 + 5 * 1 + 1 = 9 (bit 9 set).
  const int32_t index = 2 | (0 << 3) | (4 << 6) | (1 << 9) | (1 << 10);
  code[10] = 8191, code[1] = -8192, code[22] = 8191, code[9] = -8192;
  int16_t out[40];
  G729FilteredCodeVector(index, code, h, out);
  for (int i = 0; i < 40; ++i) {
    int32_t want = 0;
    if (i >= 1) want -= h[i - 1];
    if (i >= 9) want -= h[i - 9];
    if (i >= 10) want += h[i - 10];
    if (i >= 22) want += h[i - 22];
    ASSERT_EQ(out[i], want) << i;
  }
  // Saturation when the pulses add up.
  for (auto& v : h) v = 20000;
  for (auto& v : code) v = 1;
  G729FilteredCodeVector(0, code, h, out);  // positions 0, 1, 2, 3
  EXPECT_EQ(out[0], 20000);
  EXPECT_EQ(out[39], 32767);
}

}  // namespace
