// Shared pieces of the audio device tests: a transport that plays a tone and keeps what it is
// given, speech made with espeak-ng, and tone measurements.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_device/audio_device.h"
#include "platform/wav_file.h"

namespace audiotest {

// Plays a 1 kHz tone of amplitude 8000 (the same on every channel) and keeps every recorded block.
class ToneTransport : public dederi::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                                  uint32_t samplesPerSec, uint32_t totalDelayMS, int32_t clockDrift,
                                  uint32_t currentMicLevel, uint32_t& newMicLevel) override {
    std::lock_guard<std::mutex> guard(lock_);
    const int16_t* s = static_cast<const int16_t*>(samples);
    recorded.insert(recorded.end(), s, s + nSamples * nBytesPerSample / 2);
    ++recordedBlocks;
    recordedSamples = recorded.size();
    recRate = samplesPerSec;
    recChannels = nChannels;
    recFrames = nSamples;
    lastDelay = totalDelayMS;
    lastDrift = clockDrift;
    lastMicLevel = currentMicLevel;
    if (micLevelToAsk) newMicLevel = micLevelToAsk;
    return 0;
  }
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t, uint8_t nChannels, uint32_t samplesPerSec, void* audioSamples,
                           uint32_t& nSamplesOut) override {
    std::lock_guard<std::mutex> guard(lock_);
    int16_t* out = static_cast<int16_t*>(audioSamples);
    for (uint32_t i = 0; i < nSamples; ++i) {
      const int16_t v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * 1000.0 * phase_ / samplesPerSec)));
      ++phase_;
      for (uint8_t c = 0; c < nChannels; ++c) {
        out[i * nChannels + c] = v;
        played.push_back(v);
      }
    }
    playRate = samplesPerSec;
    playChannels = nChannels;
    ++playBlocks;
    nSamplesOut = nSamples;
    return 0;
  }
  template <typename F>
  auto With(F f) {
    std::lock_guard<std::mutex> guard(lock_);
    return f();
  }
  // Polled without the lock, so that a waiting test never holds up the audio threads.
  int RecordedBlocks() const { return recordedBlocks; }
  int PlayBlocks() const { return playBlocks; }
  size_t RecordedSamples() const { return recordedSamples; }

  std::vector<int16_t> recorded, played;
  std::atomic<int> recordedBlocks{0}, playBlocks{0};
  std::atomic<size_t> recordedSamples{0};
  uint32_t recRate = 0, recChannels = 0, recFrames = 0, playRate = 0, playChannels = 0;
  uint32_t lastDelay = 0, lastMicLevel = 0, micLevelToAsk = 0;
  int32_t lastDrift = 0;

 private:
  std::mutex lock_;
  uint64_t phase_ = 0;
};

// Speech of a few seconds at `rate` and `channels`; false when espeak-ng or sox is missing.
inline bool Speech(const std::string& dir, uint32_t rate, uint16_t channels, wavtest::Wav* out) {
  const std::string raw = dir + "/speech-raw.wav", conv = dir + "/speech.wav";
  const std::string cmd = "espeak-ng -w " + raw +
                          " 'The quick brown fox jumps over the lazy dog, and then it runs away.' >/dev/null 2>&1"
                          " && sox " + raw + " -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                          " -b 16 -e signed-integer " + conv + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  return wavtest::ReadWav(conv, out) && out->rate == rate && out->channels == channels;
}

inline std::string TempDir() {
  char tmpl[] = "/tmp/zelcc-adm-XXXXXX";
  return mkdtemp(tmpl);
}

template <typename F>
bool WaitUntil(F done, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Index of the first non-zero sample, or the size.
inline size_t FirstSound(const std::vector<int16_t>& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == 0) ++i;
  return i;
}

}  // namespace audiotest
