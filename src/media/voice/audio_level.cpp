/*
 * Gathers the peak sample over several frames, then maps it through a table that is finer for
 * quiet peaks.
 */
#include "media/voice/audio_level.h"

#include <algorithm>

#include "media/coding/audio_frame.h"
#include "media/voice/utility.h"

namespace dederi::voe {
namespace {

constexpr int8_t kPermutation[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                     7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

}  // namespace

int8_t LevelForPosition(int position) {
  return kPermutation[std::clamp(position, 0, 32)];
}

void AudioLevel::ComputeLevel(const AudioFrame& audioFrame) {
  const int16_t peak = MaxAbsValue(audioFrame.data_, audioFrame.samples_per_channel_ * audioFrame.num_channels_);
  if (peak > abs_max_) abs_max_ = peak;
  // Compares the count before incrementing, so calls that see 0 to 9 only gather.
  if (count_++ != 10) return;
  count_ = 0;
  current_level_full_range_ = abs_max_;
  int position = abs_max_ / 1000;
  // Peaks of 251 to 999 divide to 0 yet show level 1; 5200 gives position 5, level 4.
  if (position == 0 && abs_max_ > 250) position = 1;
  current_level_ = LevelForPosition(position);
  abs_max_ >>= 2;
}

// abs_max_ and count_ are not atomic, so this must not overlap ComputeLevel.
void AudioLevel::Clear() {
  abs_max_ = 0;
  count_ = 0;
  current_level_ = 0;
  current_level_full_range_ = 0;
}

}  // namespace dederi::voe
