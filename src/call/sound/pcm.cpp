// PCM routines of the sound threads and the call hooks: silence, a test tone, saturating mixing,
// stereo folding, gain with level metering, and millisecond positions as byte offsets.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "call/sound/audio.h"

// Generates, combines and measures blocks of PCM audio in buffers the caller owns, taking 8-bit
// samples as unsigned around 128 and 16-bit ones as signed. Lengths are bytes for silence, tone
// and gain, but samples for mixing and frames for folding. The routines stand alone, except that
// PcmGainAndLevel passes the mean level of a metered block to PushMean, whose ring inside the
// meter smooths it from call to call. Blocks of different streams therefore need different meters.
BOOL PcmFillSilence(DWORD count, void* buffer, WORD bitsPerSample) {
  // 16-bit blocks are cleared by the callers.
  if (bitsPerSample == 8) std::memset(buffer, 0x80, count);
  return 1;
}

BOOL PcmTone(DWORD count, DWORD sampleRate, void* buffer, double frequency) {
  auto* out = static_cast<INT16*>(buffer);
  // Two pi as the constant 6.2832, as the tones have always been made.
  for (DWORD i = 0; i < count / 2; ++i) {
    // The phase restarts at 0 in each call, so a block opens on the crest, 8192, a quarter of full
    // scale. At 8000 samples a second a 1000 Hz tone repeats about every 8 samples.
    out[i] = static_cast<INT16>(std::cos(i * 6.2832 / sampleRate * frequency) * 8192);
  }
  return 1;
}

void PcmMixSaturate(DWORD samples, const INT16* source, INT16* destination) {
  for (DWORD i = 0; i < samples; ++i) {
    // The sum is formed in 32 bits before the clamp: 30000 + 10000 gives 32767 instead of wrapping
    // to a negative sample.
    destination[i] = static_cast<INT16>(std::clamp(source[i] + destination[i], -32768, 32767));
  }
}

const INT16* PcmStereoToMono(const INT16* stereo, DWORD frames, INT16* mono) {
  for (DWORD i = 0; i < frames; ++i, stereo += 2) {
    // The shift rounds downwards, so -3 and 0 give -2. Writing never overtakes reading, which lets
    // `mono` be the same buffer as `stereo`.
    mono[i] = static_cast<INT16>((static_cast<INT32>(stereo[0]) + stereo[1]) >> 1);
  }
  return stereo;
}

namespace {

// Overwrites the oldest entry and averages only the slots filled so far, so the first values are
// not diluted by empty ones. The capacity must not be 0, as it is the divisor of the wrap.
double PushMean(LevelAverage* ring, double value) {
  std::lock_guard<std::mutex> guard(ring->lock);
  ring->replaced = ring->items[ring->position];
  ring->items[ring->position] = value;
  ring->position = (ring->position + 1) % ring->capacity;
  if (ring->count < ring->capacity) ++ring->count;
  double sum = 0.0;
  for (int i = 0; i < ring->count; ++i) sum += ring->items[i];
  ring->average = sum == 0.0 ? 0.0 : sum / ring->count;
  return ring->average;
}

}  // namespace

BOOL PcmGainAndLevel(const void* input, void* output, DWORD count, WORD bitsPerSample, double gain, DWORD flags,
                     LevelMeter* meter) {
  // A negative gain is a divisor: -2 becomes 0.5.
  if (gain < 0) gain = 1.0 / std::fabs(gain);
  const DWORD samples = bitsPerSample == 16 ? count / 2 : count;
  const INT32 largest = bitsPerSample >= 1 && bitsPerSample <= 31 ? (1 << (bitsPerSample - 1)) - 1 : 0;
  const auto* in8 = static_cast<const BYTE*>(input);
  const auto* in16 = static_cast<const INT16*>(input);
  auto value = [&](DWORD i) -> INT32 {
    if (bitsPerSample == 8) return static_cast<INT32>(in8[i]) - 128;
    if (bitsPerSample == 16) return in16[i];
    return 0;
  };
  if (meter) {
    meter->mean = meter->decibels = meter->percent = meter->level = meter->energy = 0.0;
    meter->count1 = meter->count2 = 0;
    meter->peak = meter->positivePeak = meter->negativePeak = 0;
    meter->appliedGain = 0.0;
  }
  INT32 positive = 0, negative = 0, peak = 0;
  double energy = 0.0, sum = 0.0;
  for (DWORD i = 0; i < samples; ++i) {
    const INT32 v = value(i);
    positive = std::max(positive, v);
    negative = std::min(negative, v);
    peak = std::max(peak, v < 0 ? -v : v);
    if (!meter) continue;
    if (flags & PCM_LEVEL_ENERGY) energy += static_cast<double>(v) * v;
    sum += v < 0 ? -v : v;
    if (meter->threshold1 != 0 && peak >= meter->threshold1) ++meter->count1;
    if (meter->threshold2 != 0 && peak >= meter->threshold2) ++meter->count2;
  }
  if (!(flags & PCM_LEVEL_MEASURE_ONLY)) {
    // The block is measured before it is scaled so that its peak can limit the gain: with a 16-bit
    // peak of 20000, a gain of 2 drops to about 1.64 and the peak lands near 32767.
    if (gain != 1.0 && peak != 0) gain = std::min(gain, static_cast<double>(largest) / peak);
    if (output && (bitsPerSample == 8 || bitsPerSample == 16)) {
      if (gain == 1.0) {
        if (output != input) std::memmove(output, input, bitsPerSample == 16 ? samples * 2 : samples);
      } else if (bitsPerSample == 8) {
        auto* out = static_cast<BYTE*>(output);
        for (DWORD i = 0; i < samples; ++i) {
          const INT32 v = gain == 0.0 ? 0 : static_cast<INT32>((static_cast<INT32>(in8[i]) - 128) * gain);
          out[i] = static_cast<BYTE>(std::clamp(v, -128, 127) + 128);
        }
      } else {
        auto* out = static_cast<INT16*>(output);
        for (DWORD i = 0; i < samples; ++i) {
          const INT32 v = gain == 0.0 ? 0 : static_cast<INT32>(in16[i] * gain);
          out[i] = static_cast<INT16>(std::clamp(v, -32768, 32767));
        }
      }
    }
  }
  if (!meter) return 1;
  // The level describes the input before gain: the block's mean absolute value, averaged with
  // those of earlier blocks.
  meter->mean = PushMean(&meter->averaging, samples ? sum / samples : 0.0);
  meter->appliedGain = gain;
  const INT32 m = static_cast<INT32>(meter->mean);
  const INT32 reference = static_cast<INT32>(largest * meter->referencePercent / 100.0);
  // A mean below 1 truncates to 0 and takes the -90 dB floor, which keeps log10 away from 0. A
  // tenth of the reference gives -20 dB, and so 10 percent.
  meter->decibels = m == 0 || reference == 0 ? -90.0 : 20.0 * std::log10(static_cast<double>(m) / reference);
  meter->percent = std::max(0.0, 100.0 * std::pow(10.0, meter->decibels / 20.0));
  const double span = meter->ceiling - meter->floor;
  meter->level = span == 0.0 ? 0.0 : std::clamp((meter->decibels - meter->floor) / span * 100.0, 0.0, 100.0);
  meter->peak = peak;
  meter->positivePeak = positive;
  meter->negativePeak = negative;
  if (flags & PCM_LEVEL_ENERGY) meter->energy = std::sqrt(energy);
  if (flags & PCM_LEVEL_ACTIVITY) {
    meter->active = 1;
    if (meter->activityThreshold > meter->mean) {
      // Quiet: the signal stays active while the hang time lasts.
      if (meter->hangCounter > 0) {
        // The hang time is counted in samples: with a hang length of 8000 and blocks of 800, ten
        // quiet blocks still count as active and the eleventh does not.
        meter->hangCounter -= static_cast<INT32>(samples);
      } else {
        meter->active = 0;
      }
    } else {
      meter->hangCounter = meter->hangLength;
    }
  }
  return 1;
}

DWORD SoundMsToByteOffset(const WAVEFORMATEX* format, DWORD dataLength, double milliseconds) {
  if (!format || milliseconds <= 0) return 0;
  // The rate is cut to whole bytes per millisecond first: 176400 bytes a second counts as 176, so
  // 1000 ms is byte 176000. Working in double lets a huge position reach the clamp without
  // overflowing.
  const double offset = static_cast<double>(format->nAvgBytesPerSec / 1000) * std::trunc(milliseconds);
  return offset >= dataLength ? dataLength : static_cast<DWORD>(offset);
}
