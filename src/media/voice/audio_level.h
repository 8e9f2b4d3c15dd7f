// The speech level meter of the mixers and channels: fed one frame per 10 ms by the thread that
// owns the frames, it reports a 0..9 level and the full-range peak, both renewed every eleventh
// frame from the largest sample seen since the previous renewal (which then decays to a quarter).
// The two results may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace dederi {

class AudioFrame;

namespace voe {

class AudioLevel {
 public:
  void ComputeLevel(const AudioFrame& audioFrame);
  // 0..9.
  int8_t Level() const { return current_level_.load(std::memory_order_relaxed); }
  // 0..32767.
  int16_t LevelFullRange() const { return current_level_full_range_.load(std::memory_order_relaxed); }
  void Clear();

 private:
  int16_t abs_max_ = 0;
  int16_t count_ = 0;
  std::atomic<int8_t> current_level_{0};
  std::atomic<int16_t> current_level_full_range_{0};
};

// The 0..9 level for a peak position (peak / 1000, 0..32); shared with the conference mixer's meter.
int8_t LevelForPosition(int position);

}  // namespace voe
}  // namespace dederi
