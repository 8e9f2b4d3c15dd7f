/*
 * Checks how CPUID and XCR0 values become a feature word, how that leads to a dispatch column, and
 * how the primitives then run through the column stored in PrimDispatchIndex. Detection is fed
 * made-up register values first and the real processor afterwards. The dispatch tests change the
 * index directly and compare results between columns, also while other threads are calling. The
 * index is shared by the whole process, so each test that changes it sets it back to kPrimGeneric
 * at the end. The last test decodes cache sizes from made-up descriptor registers.
 */
#include "g729/prim_cpu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "g729/prim_dispatch.h"
#include "g729/prim_status.h"
#include "g729/vec.h"
#include "g729/vec_columns.h"
#include "harness.h"

namespace {

constexpr uint32_t kEdxSse2 = 1u << 26;
constexpr uint32_t kEcxSse3 = 1u << 0, kEcxSsse3 = 1u << 9, kEcxSse41 = 1u << 19;
constexpr uint32_t kEcxOsxsave = 1u << 27, kEcxAvx = 1u << 28;
constexpr uint32_t kEcxUpToSse41 = kEcxSse3 | kEcxSsse3 | kEcxSse41;

// CPUID leaf 0 returns the vendor text in the order EBX, EDX, ECX, so characters 4 to 7 go to EDX
// and the last four to ECX.
PrimCpuidRegs Vendor(const char* twelve) {
  PrimCpuidRegs r{};
  std::memcpy(&r.ebx, twelve, 4);
  std::memcpy(&r.edx, twelve + 4, 4);
  std::memcpy(&r.ecx, twelve + 8, 4);
  return r;
}

PrimCpuProbe Probe(uint32_t ecx, uint32_t edx, uint64_t xcr0, const char* vendor = "GenuineIntel") {
  PrimCpuProbe p{};
  p.has_cpuid = true;
  p.leaf0 = Vendor(vendor);
  p.leaf1 = PrimCpuidRegs{0, 0, ecx, edx};
  p.xcr0 = xcr0;
  return p;
}

TEST(PrimDetection, ColumnForEachCombinationOfFeatures) {
  struct Case {
    const char* what;
    uint32_t ecx, edx;
    uint64_t xcr0;
    int32_t column;
  };
  // In XCR0, bit 1 stands for SSE state and bit 2 for the AVX upper halves, so only 6 has both.
  // The value 2 or 4 alone must fall back to SSE4.1, as must a missing OSXSAVE bit.
  const Case cases[] = {
      {"nothing", 0, 0, 0, kPrimGeneric},
      {"SSE2 only", 0, kEdxSse2, 0, kPrimSse2},
      {"SSE3 without SSSE3", kEcxSse3, kEdxSse2, 0, kPrimSse3},
      {"SSSE3 without SSE4.1", kEcxSse3 | kEcxSsse3, kEdxSse2, 0, kPrimSsse3},
      {"SSE4.1 without AVX", kEcxUpToSse41, kEdxSse2, 0, kPrimSse41},
      {"AVX with its state enabled", kEcxUpToSse41 | kEcxOsxsave | kEcxAvx, kEdxSse2, 6, kPrimAvx},
      {"AVX, OS saves only SSE state", kEcxUpToSse41 | kEcxOsxsave | kEcxAvx, kEdxSse2, 2, kPrimSse41},
      {"AVX, OS saves only AVX upper halves", kEcxUpToSse41 | kEcxOsxsave | kEcxAvx, kEdxSse2, 4, kPrimSse41},
      {"AVX without OSXSAVE", kEcxUpToSse41 | kEcxAvx, kEdxSse2, 6, kPrimSse41},
      // The AVX column runs SSE4.1 code, and no column is chosen over a missing lower level.
      {"AVX state but no SSE4.1", kEcxSse3 | kEcxSsse3 | kEcxOsxsave | kEcxAvx, kEdxSse2, 6, kPrimSsse3},
      {"SSE4.1 but no SSSE3", kEcxSse3 | kEcxSse41, kEdxSse2, 0, kPrimSse3},
      {"SSE3 but no SSE2", kEcxSse3 | kEcxSsse3 | kEcxSse41, 0, 0, kPrimGeneric},
  };
  for (const Case& c : cases) {
    // Starts at a value that is no column, so a detection that stores nothing cannot pass.
    int32_t column = -1;
    EXPECT_EQ(PrimDetect(Probe(c.ecx, c.edx, c.xcr0), &column), kPrimOk) << c.what;
    EXPECT_EQ(column, c.column) << c.what;
  }
}

TEST(PrimDetection, CapabilityWordBits) {
  // XCR0 7 also has the x87 bit, which must not disturb the test for the two bits that AVX needs.
  const uint64_t all = PrimFeaturesFromCpuid({0, 0, kEcxUpToSse41 | kEcxOsxsave | kEcxAvx, kEdxSse2}, 7);
  EXPECT_EQ(all, kPrimFeatureSse2 | kPrimFeatureSse3 | kPrimFeatureSsse3 | kPrimFeatureSse41 | kPrimFeatureAvx |
                     kPrimFeatureAvxState);
  // Without OSXSAVE the OS state is not looked at, whatever XCR0 would say.
  EXPECT_EQ(PrimFeaturesFromCpuid({0, 0, kEcxAvx, 0}, 6), kPrimFeatureAvx);
  EXPECT_EQ(all >> 32, 0u);
}

TEST(PrimDetection, OtherVendorKeepsItsColumnButReportsStatus) {
  int32_t column = -1;
  EXPECT_EQ(PrimDetect(Probe(kEcxUpToSse41 | kEcxOsxsave | kEcxAvx, kEdxSse2, 6, "AuthenticAMD"), &column),
            kPrimCpuNotPreferred);
  EXPECT_EQ(column, kPrimAvx);
  // Differs from the preferred vendor in the last letter only, so a comparison that skips the end
  // of ECX would be caught.
  EXPECT_EQ(PrimDetect(Probe(0, kEdxSse2, 0, "GenuineIntek"), &column), kPrimCpuNotPreferred);
  EXPECT_EQ(column, kPrimSse2);
  EXPECT_EQ(PrimVendorIsPreferred(Vendor("GenuineIntel")), 1);
  // Register order matters: the same letters in EBX, ECX, EDX order are not the vendor.
  PrimCpuidRegs swapped = Vendor("GenuineIntel");
  std::swap(swapped.ecx, swapped.edx);
  EXPECT_EQ(PrimVendorIsPreferred(swapped), 0);
}

TEST(PrimDetection, NoCpuidMeansGenericAndStatus20) {
  PrimCpuProbe p = Probe(kEcxUpToSse41, kEdxSse2, 0);
  // The SSE4.1 feature bits are still set in the probe; they must be ignored once CPUID is
  // reported as absent.
  p.has_cpuid = false;
  int32_t column = -1;
  EXPECT_EQ(PrimDetect(p, &column), 20);
  EXPECT_EQ(column, kPrimGeneric);
}

TEST(PrimDetection, ThisMachine) {
  ASSERT_EQ(PrimHasCpuid(), 1);
  // Opposite starting patterns: the two results can agree only if the whole word is overwritten,
  // not merged into or left alone.
  uint64_t a = 0, b = ~uint64_t{0};
  ASSERT_EQ(PrimGetCpuFeatures(&a), 1);
  ASSERT_EQ(PrimGetCpuFeatures(&b), 1);
  EXPECT_EQ(a, b);
  EXPECT_NE(a & kPrimFeatureSse2, 0u);  // every x86-64 processor has it

  int32_t probed = -1;
  // Detection without the stored index gives the expected values; PrimInitCpu must then return the
  // same status and store the same column, also when called again.
  const int32_t expected_status = PrimDetect(PrimProbeThisCpu(), &probed);
  const int32_t first = PrimInitCpu();
  const int32_t index = PrimDispatchIndex.load();
  EXPECT_EQ(PrimInitCpu(), first);
  EXPECT_EQ(PrimDispatchIndex.load(), index);
  EXPECT_EQ(first, expected_status);
  EXPECT_EQ(index, probed);
  // The last supported column is the highest one, which is what detection should pick.
  EXPECT_EQ(index, g729test::SupportedColumns().back());
  PrimDispatchIndex.store(kPrimGeneric);
}

TEST(PrimDispatch, TableHoldsTheVectorRows) {
  const char* const names[] = {"VecMalloc",
                               "VecFree",
                               "VecZero16",
                               "VecSubInPlaceSat16",
                               "VecCopy16",
                               "VecMove16",
                               "VecSubSat16",
                               "VecShiftRightInPlace16",
                               "VecDotProdScaled16",
                               "VecSumScaled16",
                               "VecAbsInPlaceSat16",
                               "VecAddSat16",
                               "VecMin16",
                               "VecAddConstInPlaceSat16",
                               "VecShiftLeftInPlace16",
                               "VecShiftRight16",
                               "VecMax16",
                               "VecAddInPlaceScaled16",
                               "VecShiftLeft16"};
  for (int row = 0; row < 19; ++row) {
    ASSERT_NE(PrimDispatchTable[row].name, nullptr);
    EXPECT_EQ(std::string(PrimDispatchTable[row].name), names[row]);
    for (int c = 0; c < kPrimColumns; ++c) EXPECT_NE(PrimDispatchTable[row].column[c], nullptr) << row << "/" << c;
  }
  // Allocation and release have a single body that fills every column.
  for (int row : {0, 1})
    for (int c = 1; c < kPrimColumns; ++c)
      EXPECT_EQ(PrimDispatchTable[row].column[c], PrimDispatchTable[row].column[0]);
  // Each SIMD column of a vector row has its own body.
  for (int row = 2; row < 19; ++row)
    for (int c = 1; c < kPrimColumns; ++c)
      EXPECT_NE(PrimDispatchTable[row].column[c], PrimDispatchTable[row].column[c - 1]) << row;
}

TEST(PrimDispatch, EntryPointsFollowTheIndexOnEveryCall) {
  // The first two sums, 32768 and -32769, leave the 16-bit range at either end. Five elements are
  // fewer than one 128-bit vector holds.
  const int16_t a[5] = {32767, -32768, 5, -5, 100};
  const int16_t b[5] = {1, -1, 7, 9, -200};
  int16_t before[5], after[5];
  PrimDispatchIndex.store(kPrimGeneric);
  ASSERT_EQ(VecAddSat16(a, b, before, 5), kPrimOk);
  for (int column : g729test::SupportedColumns()) {
    PrimDispatchIndex.store(column);
    // Cleared each time, so a column that writes nothing cannot pass on the output of the one
    // before.
    std::memset(after, 0, sizeof after);
    ASSERT_EQ(VecAddSat16(a, b, after, 5), kPrimOk);
    EXPECT_EQ(0, std::memcmp(before, after, sizeof after)) << column;
  }
  PrimDispatchIndex.store(kPrimGeneric);
}

// Detection may run while other threads are inside primitives: every call finishes in a
// valid column with the same result.
TEST(PrimDispatch, IndexChangesUnderRunningCalls) {
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    const std::vector<int> columns = g729test::SupportedColumns();
    for (size_t i = 0; !stop.load(); ++i) {
      PrimDispatchIndex.store(columns[i % columns.size()]);
      // Detection also stores an index, so it is mixed in on every 64th pass, starting with the
      // first.
      if (i % 64 == 0) PrimInitCpu();
    }
  });
  std::vector<std::thread> callers;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&] {
      std::vector<int16_t> a(80, -32768);
      int32_t energy = 0;
      uint64_t features = 0;
      for (int i = 0; i < 2000; ++i) {
        // Each square is 2^30, and shifted right by 7 it is 2^23; 80 of them make 671088640, which
        // fits in 32 bits.
        if (VecDotProdScaled16(a.data(), a.data(), 80, &energy, 7) != kPrimOk || energy != 80 << 23) ++mismatches;
        if (PrimGetCpuFeatures(&features) != 1) ++mismatches;
      }
    });
  }
  // The callers are joined first so that the index keeps changing until their last call; the
  // flipper ends only once stop is set.
  for (auto& t : callers) t.join();
  stop.store(true);
  flipper.join();
  // Must come after the flipper is joined, or its next store could replace this value.
  PrimDispatchIndex.store(kPrimGeneric);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(PrimCacheSize, LargestListedDescriptorWins) {
  const PrimCpuidRegs intel = Vendor("GenuineIntel");
  struct Case {
    const char* what;
    PrimCpuidRegs leaf2;
    int32_t bytes;
  };
  // The registers are in the order EAX, EBX, ECX, EDX, and the low byte of EAX is the count. In
  // the case with bit 31 set, the EC in EBX would mean 24 MiB, but the whole register is dropped
  // and the 43 in ECX decides.
  const Case cases[] = {
      {"512 KiB", {0x00004301, 0, 0, 0}, 512 * 1024},
      {"largest first: 4 MiB and 24 MiB", {0x00004901, 0, 0, 0x0000EC00}, 24 * 1024 * 1024},
      {"6 MiB", {0x00000001, 0x4E, 0, 0}, 6 * 1024 * 1024},
      {"3 MiB", {0x00000001, 0, 0x48000000, 0}, 3 * 1024 * 1024},
      {"18 MiB", {0x00000001, 0, 0, 0xEB}, 18 * 1024 * 1024},
      {"register with bit 31 set is ignored", {0x00000001, 0x800000EC, 0x43, 0}, 512 * 1024},
      {"leaf must be run more than once", {0x00004302, 0, 0, 0}, -1},
      {"no listed descriptor", {0x00FF0001, 0x2C, 0, 0}, -1},
      {"the count byte is not a descriptor", {0x80000001, 0, 0, 0}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(PrimLargestCacheSizeFrom(intel, c.leaf2), c.bytes) << c.what;
  // The same leaf gave 512 KiB in the first case, so here the vendor alone causes the -1.
  EXPECT_EQ(PrimLargestCacheSizeFrom(Vendor("AuthenticAMD"), {0x00004301, 0, 0, 0}), -1);
}

}  // namespace
