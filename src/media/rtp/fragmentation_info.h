// Fragmentation record that travels with an encoded payload (RED blocks, VP8 partitions).
#pragma once

#include <cstdint>
#include <vector>

namespace dederi {

class FragmentationInfo {
 public:
  // Grows to `size` entries keeping the existing ones and zeroing the new; never shrinks.
  void VerifyAndAllocateFragmentationHeader(uint16_t size) {
    if (size > fragmentationVectorSize) {
      fragmentationOffset.resize(size);
      fragmentationLength.resize(size);
      fragmentationTimeDiff.resize(size);
      fragmentationPlType.resize(size);
      fragmentationVectorSize = size;
    }
  }

  uint16_t fragmentationVectorSize = 0;
  std::vector<uint32_t> fragmentationOffset;
  std::vector<uint32_t> fragmentationLength;
  std::vector<uint16_t> fragmentationTimeDiff;
  std::vector<uint8_t> fragmentationPlType;
};

}  // namespace dederi
