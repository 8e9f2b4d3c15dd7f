// Rows of filtered excitation and their block sums: every column against generic, and the cases
// that matter in every column.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "g729/kernels.h"
#include "harness.h"

namespace {

using namespace g729test;

// The Toeplitz table of h: row r holds h[r], h[r - 1], .. h[r - 7], zeros before h[0].
std::vector<int16_t> Toeplitz(const int16_t* h) {
  // Each of the 60 rows has 8 entries, so h[r - k] sits at 8 * r + k. The bound k <= r leaves the
  // leading zeros in place: row 2 is h[2], h[1], h[0] and five zeros.
  std::vector<int16_t> t(480, 0);
  for (int r = 0; r < 60; ++r)
    for (int k = 0; k <= r && k < 8; ++k) t[8 * r + k] = h[r - k];
  return t;
}

TEST(KrnRows, ColumnsAgree) {
  std::vector<Layout> few;
  // The buffers of the rows kernel have fixed sizes, so the layout length sizes nothing there and
  // the short layouts are enough.
  for (const Layout& l : StandardLayouts())
    if (l.n <= 4) few.push_back(l);
  few = SampledUnderSanitizers(few);
  using Rows = decltype(&g729_generic::KrnFilteredExcRows5);
  ExpectColumnsAgree(G729_COLUMNS(KrnFilteredExcRows5), few, [](Rows f, Scenario& s) {
    const int16_t* h = s.In16(60);
    const int16_t* e = s.In16(64);
    int16_t* t = s.InOut16(480);
    int16_t hv[60];
    std::memcpy(hv, h, sizeof hv);  // the buffers may sit at odd addresses
    const std::vector<int16_t> table = Toeplitz(hv);
    // The table has to come from the same h that the kernel receives: with unrelated contents, a
    // column reading h and one reading the table could rightly differ.
    std::memcpy(t, table.data(), table.size() * sizeof(int16_t));
    f(h, e, t, s.Out16(320));
    return 0;
  });
  const std::vector<Layout> layouts = SampledUnderSanitizers(StandardLayouts());
  using Blocks = decltype(&g729_generic::KrnBlockEnergy64);
  ExpectColumnsAgree(G729_COLUMNS(KrnBlockEnergy64), layouts, [](Blocks f, Scenario& s) {
    // Gives 1 to 6 blocks and never zero: a length of 64 becomes 64 % 6 + 1 = 5.
    const int32_t n = s.n() % 6 + 1;
    const int16_t* src = s.In16(64 * n);
    int16_t scratch[64];
    f(src, s.Out32(n), n, scratch);
    return 0;
  });
  using Dot = decltype(&g729_generic::KrnBlockDot64);
  ExpectColumnsAgree(G729_COLUMNS(KrnBlockDot64), layouts, [](Dot f, Scenario& s) {
    const int32_t n = s.n() % 6 + 1;
    const int16_t* a = s.In16(64);
    const int16_t* b = s.In16(64 * n);
    int16_t scratch[64];
    f(a, b, s.Out32(n), n, scratch);
    return 0;
  });
  using Table = decltype(&g729_generic::KrnTableDot20);
  ExpectColumnsAgree(G729_COLUMNS(KrnTableDot20), layouts, [](Table f, Scenario& s) {
    const int32_t n = s.n() % 9 + 1;
    const int16_t* a = s.In16(20);
    const int16_t* table = s.In16(20 * n);
    f(a, table, s.Out32(n), n);
    return 0;
  });
  using Norm = decltype(&g729_generic::KrnNormalize32To16);
  ExpectColumnsAgree(G729_COLUMNS(KrnNormalize32To16), layouts, [](Norm f, Scenario& s) {
    int32_t* src = s.InOut32();
    const int32_t down = s.Pick(0, 31);  // every normalisation shift
    // INT32_MIN is replaced because its magnitude does not fit in an int32_t. The shift varies the
    // headroom; at 31 every other value becomes 0 or -1.
    Rewrite(src, s.n(), [&](int32_t v) { return v == INT32_MIN ? 5 : v >> down; });
    f(src, s.Out16(), s.n());
    return 0;
  });
  using Double = decltype(&g729_generic::KrnDoubleSat32);
  ExpectColumnsAgree(G729_COLUMNS(KrnDoubleSat32), layouts, [](Double f, Scenario& s) {
    f(s.InOut32(), s.n());
    return 0;
  });
}

TEST(KrnRows, EdgeCasesInEveryColumn) {
  ForEachColumn([](int column) {
    // Rows: only e[0] set gives zero rows 1 .. 4 and row 0 = its rounded quarter, then the products.
    std::vector<int16_t> h(60), e(64, 0), rows(320, 9);
    for (int k = 0; k < 60; ++k) h[k] = static_cast<int16_t>(1000 * k - 29000);
    const std::vector<int16_t> t = Toeplitz(h.data());
    e[0] = -30001;
    G729_COLUMNS(KrnFilteredExcRows5)[column](h.data(), e.data(), t.data(), rows.data());
    EXPECT_EQ(std::vector<int16_t>(rows.begin() + 64, rows.end()), std::vector<int16_t>(256, 0));
    // The shift rounds down: -29999 >> 2 is -7500.
    EXPECT_EQ(rows[0], (-30001 + 2) >> 2);
    // For k = 1, h is -28000, and (840028000 + 16384) >> 15 is 25636.
    for (int k = 1; k < 60; ++k) EXPECT_EQ(rows[k], static_cast<int16_t>((h[k] * -30001 + 16384) >> 15)) << k;
    // A row is 64 wide but h has 60 samples. The buffer was filled with 9, so a 0 here shows that
    // the padding is written too.
    EXPECT_EQ(rows[60], 0);

    // Block dot: only the final addition overflows and saturates; all 64 full-scale terms wrap.
    std::vector<int16_t> a(64, 0), b(64, 0);
    // One product is 1073676289. Two add up to 2147352578, which still fits; the third brings the
    // sum to 3221028867, past INT32_MAX.
    for (int k : {0, 1, 4}) a[k] = b[k] = 32767;
    int32_t out = 0;
    G729_COLUMNS(KrnBlockDot64)[column](a.data(), b.data(), &out, 1, nullptr);
    EXPECT_EQ(out, INT32_MAX);
    // The true sum is 2^36 - 2^22 + 64, which modulo 2^32 is -4194240.
    a.assign(64, 32767);
    b.assign(64, 32767);
    G729_COLUMNS(KrnBlockDot64)[column](a.data(), b.data(), &out, 1, nullptr);
    EXPECT_EQ(out, -4194240);
    // Twenty such products would wrap to -1310700, so INT32_MAX here shows a clamp where the block
    // dot above wraps.
    std::vector<int16_t> row(20, 32767);
    G729_COLUMNS(KrnTableDot20)[column](a.data(), row.data(), &out, 1);
    EXPECT_EQ(out, INT32_MAX);
    std::vector<int16_t> low(20, -32768);
    G729_COLUMNS(KrnTableDot20)[column](low.data(), row.data(), &out, 1);
    EXPECT_EQ(out, INT32_MIN);

    // Normalisation: zeros stay zeros; 1 goes up by 14; 0x7FFFFFFF rounds its high half.
    const auto norm = G729_COLUMNS(KrnNormalize32To16)[column];
    std::vector<int32_t> src = {0, 0, 0};
    std::vector<int16_t> dst(3, 9);
    norm(src.data(), dst.data(), 3);
    EXPECT_EQ(dst, (std::vector<int16_t>{0, 0, 0}));
    src = {1, -1, 0};
    norm(src.data(), dst.data(), 3);
    EXPECT_EQ(dst, (std::vector<int16_t>{16384, -16384, 0}));
    // INT32_MAX has no headroom, so nothing is shifted up. 0x12348000 + 0x8000 carries into the
    // high half and gives 0x1235, while INT32_MAX has to clamp at 32767 instead of wrapping when
    // rounded.
    src = {INT32_MAX, 0x12348000, -0x40000000};
    norm(src.data(), dst.data(), 3);
    EXPECT_EQ(dst, (std::vector<int16_t>{32767, 0x1235, -16384}));

    // The values sit on both sides of each limit: 0x3FFFFFFF is the largest that doubles without
    // clamping, and -0x40000000 doubles to exactly INT32_MIN.
    std::vector<int32_t> v = {0x40000000, -0x40000001, 0x3FFFFFFF, -0x40000000, 5};
    G729_COLUMNS(KrnDoubleSat32)[column](v.data(), 5);
    EXPECT_EQ(v, (std::vector<int32_t>{INT32_MAX, INT32_MIN, 0x7FFFFFFE, INT32_MIN, 10}));
  });
}

}  // namespace
