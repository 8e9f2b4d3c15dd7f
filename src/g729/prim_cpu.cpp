/*
 * Turns raw CPUID and XCR0 reports into a capability word, and that word into the dispatch column
 * stored in PrimDispatchIndex. PrimChooseColumnOnce leads to PrimInitCpu, which gets the word from
 * PrimGetCpuFeatures and maps it with PrimColumnFromFeatures. The word is cached for the process
 * in g_features, guarded by g_features_filled. PrimProbeThisCpu and PrimDetect take the same
 * decisions over an explicit probe and touch neither the cache nor the index. The vendor affects
 * only the returned status, not the column.
 */
#include "g729/prim_cpu.h"

#include <mutex>

#include "g729/prim_status.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define G729_X86 1
#endif

PrimColumnWord PrimDispatchIndex;

namespace {

// The capability word is filled once; the word is stored before the flag so that a
// reader that sees the flag sees the word.
std::atomic<uint64_t> g_features{0};
std::atomic<bool> g_features_filled{false};

constexpr uint32_t kLeaf1EdxSse2 = 1u << 26;
constexpr uint32_t kLeaf1EcxSse3 = 1u << 0;
constexpr uint32_t kLeaf1EcxSsse3 = 1u << 9;
constexpr uint32_t kLeaf1EcxSse41 = 1u << 19;
constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;

uint64_t ReadXcr0() {
#if defined(G729_X86)
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
#else
  return 0;
#endif
}

// XGETBV faults as an invalid opcode unless the OS has set OSXSAVE, so callers test this before
// ReadXcr0.
bool NeedsXcr0(const PrimCpuidRegs& leaf1) {
  return (leaf1.ecx & kLeaf1EcxOsxsave) && (leaf1.ecx & kLeaf1EcxAvx);
}

}  // namespace

uint64_t PrimFeaturesFromCpuid(const PrimCpuidRegs& leaf1, uint64_t xcr0) {
  uint64_t f = 0;
  if (leaf1.edx & kLeaf1EdxSse2) f |= kPrimFeatureSse2;
  if (leaf1.ecx & kLeaf1EcxSse3) f |= kPrimFeatureSse3;
  if (leaf1.ecx & kLeaf1EcxSsse3) f |= kPrimFeatureSsse3;
  if (leaf1.ecx & kLeaf1EcxSse41) f |= kPrimFeatureSse41;
  if (leaf1.ecx & kLeaf1EcxAvx) f |= kPrimFeatureAvx;
  // XCR0 bit 1 covers the XMM state and bit 2 the upper YMM halves; both must be on. With xcr0 =
  // 3, 3 & 6 is 2, so the state bit stays clear and the column stops at SSE4.1 even if the
  // processor has AVX.
  if (NeedsXcr0(leaf1) && (xcr0 & 6) == 6) f |= kPrimFeatureAvxState;
  return f;
}

// Climbs one level at a time and stops at the first gap: SSE2, SSE3 and SSE4.1 without SSSE3 gives
// kPrimSse3.
int32_t PrimColumnFromFeatures(uint64_t f) {
  int32_t column = kPrimGeneric;
  if (!(f & kPrimFeatureSse2)) return column;
  column = kPrimSse2;
  if (!(f & kPrimFeatureSse3)) return column;
  column = kPrimSse3;
  if (!(f & kPrimFeatureSsse3)) return column;
  column = kPrimSsse3;
  if (!(f & kPrimFeatureSse41)) return column;
  column = kPrimSse41;
  if ((f & kPrimFeatureAvx) && (f & kPrimFeatureAvxState)) column = kPrimAvx;
  return column;
}

int32_t PrimVendorIsPreferred(const PrimCpuidRegs& leaf0) {
  // "GenuineIntel" spread over EBX, EDX, ECX, first character in the lowest byte.
  return leaf0.ebx == 0x756E6547u && leaf0.edx == 0x49656E69u && leaf0.ecx == 0x6C65746Eu ? 1 : 0;
}

int32_t PrimDetect(const PrimCpuProbe& probe, int32_t* column) {
  if (!probe.has_cpuid) {
    *column = kPrimGeneric;
    return kPrimCpuNotPreferred;
  }
  *column = PrimColumnFromFeatures(PrimFeaturesFromCpuid(probe.leaf1, probe.xcr0));
  return PrimVendorIsPreferred(probe.leaf0) ? kPrimOk : kPrimCpuNotPreferred;
}

int32_t PrimHasCpuid() {
#if defined(__x86_64__)
  // Flip the ID bit of the flags and see whether it sticks. The stack pointer is moved
  // past the red zone first, since the pushes below would overwrite it.
  uint64_t before = 0, after = 0;
  // The first pushed copy of the flags stays on the stack until the last popfq, which restores
  // them after the test.
  __asm__ volatile(
      "sub $128, %%rsp\n\t"
      "pushfq\n\t"
      "pushfq\n\t"
      "pop %0\n\t"
      "mov %0, %1\n\t"
      "xor $0x200000, %0\n\t"
      "push %0\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "pop %0\n\t"
      "popfq\n\t"
      "add $128, %%rsp"
      : "=&r"(after), "=&r"(before)
      :
      : "cc", "memory");
  return ((after ^ before) & 0x200000) ? 1 : 0;
#elif defined(__i386__)
  return __get_cpuid_max(0, nullptr) != 0 ? 1 : 0;
#else
  return 0;
#endif
}

void PrimCpuid(PrimCpuidRegs* regs, uint32_t leaf, uint32_t subleaf) {
#if defined(G729_X86)
  __cpuid_count(leaf, subleaf, regs->eax, regs->ebx, regs->ecx, regs->edx);
#else
  (void)leaf;
  (void)subleaf;
  *regs = PrimCpuidRegs{0, 0, 0, 0};
#endif
}

int32_t PrimIsPreferredVendor() {
  PrimCpuidRegs leaf0{};
  PrimCpuid(&leaf0, 0, 0);
  return PrimVendorIsPreferred(leaf0);
}

PrimCpuProbe PrimProbeThisCpu() {
  PrimCpuProbe probe{};
  probe.has_cpuid = PrimHasCpuid() != 0;
  if (!probe.has_cpuid) return probe;
  PrimCpuid(&probe.leaf0, 0, 0);
  PrimCpuid(&probe.leaf1, 1, 0);
  if (NeedsXcr0(probe.leaf1)) probe.xcr0 = ReadXcr0();
  return probe;
}

int32_t PrimGetCpuFeatures(uint64_t* features) {
  if (g_features_filled.load(std::memory_order_acquire)) {
    *features = g_features.load(std::memory_order_relaxed);
    return 1;
  }
  // This failure is not cached, so later calls test again. Threads racing past this point may each
  // query the processor; no lock is needed, since each stores its word before raising the flag.
  if (!PrimHasCpuid()) return 0;
  PrimCpuidRegs leaf1{};
  PrimCpuid(&leaf1, 1, 0);
  const uint64_t word = PrimFeaturesFromCpuid(leaf1, NeedsXcr0(leaf1) ? ReadXcr0() : 0);
  g_features.store(word, std::memory_order_relaxed);
  g_features_filled.store(true, std::memory_order_release);
  *features = word;
  return 1;
}

int32_t PrimInitCpu() {
  uint64_t features = 0;
  if (!PrimGetCpuFeatures(&features)) {
    // Storing the default column still matters, because store() also marks it as chosen.
    PrimDispatchIndex.store(kPrimGeneric, std::memory_order_relaxed);
    return kPrimCpuNotPreferred;
  }
  PrimDispatchIndex.store(PrimColumnFromFeatures(features), std::memory_order_relaxed);
  return PrimIsPreferredVendor() ? kPrimOk : kPrimCpuNotPreferred;
}

void PrimChooseColumnOnce() {
  if (PrimDispatchIndex.chosen()) return;
  static std::once_flag once;
  std::call_once(once, [] {
    // Checked again because another thread may have stored a column on purpose since the first
    // test. Threads arriving meanwhile wait in call_once, so they return with a column in place.
    if (!PrimDispatchIndex.chosen()) PrimInitCpu();
  });
}
