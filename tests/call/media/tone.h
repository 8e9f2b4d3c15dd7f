// A sine tone as a mono WAV record for the call media tests' devices and peers.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/wav_file.h"

inline wavtest::Wav Tone(int rate, double hz, double seconds) {
  wavtest::Wav w;
  w.rate = static_cast<uint32_t>(rate);
  w.channels = 1;
  for (int i = 0; i < static_cast<int>(rate * seconds); ++i) {
    w.samples.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / rate)));
  }
  return w;
}
