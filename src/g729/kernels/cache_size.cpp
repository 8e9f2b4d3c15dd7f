// The largest cache a processor reports through CPUID leaf 2 descriptors. The zero and copy
// kernels ask for it on very large blocks to decide whether to stream past the caches.
#include "g729/prim_cpu.h"
#include "g729/vec_columns.h"

namespace {

// Descriptor byte and size code, largest sizes first; the size in bytes of a code is
// (code >> 4) * 2^(18 + (code & 15)).
constexpr unsigned char kCacheDescriptors[][2] = {
    {0xEC, 0xC3}, {0xEB, 0x93}, {0x4D, 0x16}, {0xEA, 0x34}, {0x4C, 0x34}, {0xE4, 0x15}, {0xDE, 0x15}, {0x4B, 0x15},
    {0x47, 0x15}, {0x4E, 0x33}, {0x4A, 0x33}, {0xE3, 0x14}, {0xDD, 0x14}, {0xD8, 0x14}, {0x49, 0x14}, {0x29, 0x14},
    {0x46, 0x14}, {0x48, 0x32}, {0xE2, 0x13}, {0xDC, 0x13}, {0xD7, 0x13}, {0xD2, 0x13}, {0x25, 0x13}, {0x7D, 0x13},
    {0x85, 0x13}, {0x45, 0x13}, {0xD6, 0x12}, {0xD1, 0x12}, {0x23, 0x12}, {0x87, 0x12}, {0x7C, 0x12}, {0x78, 0x12},
    {0x84, 0x12}, {0x44, 0x12}, {0xD0, 0x11}, {0x22, 0x11}, {0x7B, 0x11}, {0x80, 0x11}, {0x86, 0x11}, {0x3E, 0x11},
    {0x7F, 0x11}, {0x83, 0x11}, {0x43, 0x11},
};

}  // namespace

int32_t PrimLargestCacheSizeFrom(const PrimCpuidRegs& leaf0, const PrimCpuidRegs& leaf2) {
  if (!PrimVendorIsPreferred(leaf0)) return -1;
  if ((leaf2.eax & 0xFF) != 1) return -1;
  unsigned char bytes[16];
  int count = 0;
  const uint32_t regs[4] = {leaf2.eax, leaf2.ebx, leaf2.ecx, leaf2.edx};
  for (int r = 0; r < 4; ++r) {
    if (regs[r] & 0x80000000u) continue;  // this register holds no descriptors
    for (int b = r == 0 ? 1 : 0; b < 4; ++b) bytes[count++] = static_cast<unsigned char>(regs[r] >> (8 * b));
  }
  if (count == 0) return -1;
  for (const auto& row : kCacheDescriptors) {
    for (int i = 0; i < count; ++i) {
      if (bytes[i] == row[0]) return static_cast<int32_t>((row[1] >> 4) << (18 + (row[1] & 15)));
    }
  }
  return -1;
}

int32_t PrimLargestCacheSize() {
  PrimCpuidRegs leaf0{}, leaf2{};
  PrimCpuid(&leaf0, 0, 0);
  if (!PrimVendorIsPreferred(leaf0)) return -1;
  PrimCpuid(&leaf2, 2, 0);
  return PrimLargestCacheSizeFrom(leaf0, leaf2);
}
