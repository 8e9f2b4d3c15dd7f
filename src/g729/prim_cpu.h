// Processor detection and the dispatch index that selects a column of the primitive table.
//
// Detection is split into pure functions of the raw processor reports (vendor words, CPUID
// leaf 1, XCR0) so that every combination can be checked without the processor at hand.
#pragma once

#include <atomic>
#include <cstdint>

// Columns of the dispatch table, in the order of PrimDispatchIndex.
enum PrimColumn : int32_t {
  kPrimGeneric = 0,
  kPrimSse2 = 1,
  kPrimSse3 = 2,
  kPrimSsse3 = 3,
  kPrimSse41 = 4,
  kPrimAvx = 5,
};
constexpr int kPrimColumns = 6;

// Bits of the capability word.
constexpr uint64_t kPrimFeatureSse2 = uint64_t{1} << 2;
constexpr uint64_t kPrimFeatureSse3 = uint64_t{1} << 3;
constexpr uint64_t kPrimFeatureSsse3 = uint64_t{1} << 4;
constexpr uint64_t kPrimFeatureSse41 = uint64_t{1} << 6;
constexpr uint64_t kPrimFeatureAvx = uint64_t{1} << 8;
constexpr uint64_t kPrimFeatureAvxState = uint64_t{1} << 9;  // AVX registers enabled by the OS

// EAX, EBX, ECX, EDX of one CPUID query, in this order.
struct PrimCpuidRegs {
  uint32_t eax, ebx, ecx, edx;
};

// What detection needs to know about a processor.
struct PrimCpuProbe {
  bool has_cpuid;
  PrimCpuidRegs leaf0;  // vendor words
  PrimCpuidRegs leaf1;  // capability flags
  uint64_t xcr0;        // read only when leaf 1 reports OSXSAVE and AVX
};

// The column in use: one word, read once per call by every entry point. Any store (detection,
// or a caller that picks a column on purpose) also marks the column as chosen, so that the
// codec's first use leaves it alone.
class PrimColumnWord {
 public:
  int32_t load(std::memory_order order = std::memory_order_seq_cst) const { return column_.load(order); }
  void store(int32_t column, std::memory_order order = std::memory_order_seq_cst) {
    column_.store(column, order);
    chosen_.store(true, std::memory_order_release);
  }
  bool chosen() const { return chosen_.load(std::memory_order_acquire); }

 private:
  std::atomic<int32_t> column_{kPrimGeneric};
  std::atomic<bool> chosen_{false};
};
extern PrimColumnWord PrimDispatchIndex;

// Detects the processor, stores its column in PrimDispatchIndex. Returns 0, or
// kPrimCpuNotPreferred when there is no CPUID or the vendor is not the preferred one.
int32_t PrimInitCpu();

// Chooses the processor's column on the first call in the process, unless a column has been
// chosen already; thread-safe, and one load once chosen. Every codec entry point calls it, so
// a caller never runs the generic column by forgetting detection.
void PrimChooseColumnOnce();

// Writes the capability word (computed once per process) and returns 1; returns 0 and
// writes nothing when there is no CPUID instruction.
int32_t PrimGetCpuFeatures(uint64_t* features);

int32_t PrimHasCpuid();
int32_t PrimIsPreferredVendor();
void PrimCpuid(PrimCpuidRegs* regs, uint32_t leaf, uint32_t subleaf);

// Pure parts of detection.
uint64_t PrimFeaturesFromCpuid(const PrimCpuidRegs& leaf1, uint64_t xcr0);
int32_t PrimVendorIsPreferred(const PrimCpuidRegs& leaf0);
// A column is chosen only when every lower level is present too; the AVX column runs
// SSE4.1 code, so it also needs SSE4.1.
int32_t PrimColumnFromFeatures(uint64_t features);
// Detection over a probe: writes the column and returns the status PrimInitCpu would.
int32_t PrimDetect(const PrimCpuProbe& probe, int32_t* column);
// The probe of the processor we run on.
PrimCpuProbe PrimProbeThisCpu();
