// Speech for the coding tests: two phrases spoken by espeak-ng with quiet pauses of known
// length around them, at any of the module's rates, with a label for every 10 ms.
#pragma once

#include <speex/speex_resampler.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace coding_test {

inline bool HaveEspeak() {
  return std::system("command -v espeak-ng >/dev/null 2>&1") == 0;
}

enum class FrameLabel { kSpeech, kPause, kOther };

struct Speech {
  int rate = 0;
  std::vector<int16_t> samples;
  std::vector<FrameLabel> frames;   // one per 10 ms
  std::vector<size_t> phraseStart;  // sample index of each phrase
};

namespace detail {

// The 16-bit mono samples of a WAV file written by espeak-ng, and its rate.
inline std::vector<int16_t> ReadWav(const std::string& path, int* rate) {
  std::vector<int16_t> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  std::vector<uint8_t> b;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  auto u32 = [&](size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
  };
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = u32(at + 4);
    if (std::memcmp(&b[at], "fmt ", 4) == 0) *rate = static_cast<int>(u32(at + 12));
    if (std::memcmp(&b[at], "data", 4) == 0) {
      // espeak-ng streams to the file and may leave the size open; take what is there.
      size_t end = std::min<size_t>(b.size(), at + 8 + (size == 0xFFFFFFFF || size == 0 ? b.size() : size));
      for (size_t i = at + 8; i + 1 < end; i += 2) out.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
      break;
    }
    at += 8 + size + (size & 1);
  }
  return out;
}

inline std::vector<int16_t> Resample(const std::vector<int16_t>& in, int from, int to) {
  int error = 0;
  SpeexResamplerState* st = speex_resampler_init(1, from, to, 8, &error);
  std::vector<int16_t> padded(in);
  padded.resize(in.size() + from / 50, 0);  // flush the filter
  std::vector<int16_t> out(padded.size() * to / from + 64);
  spx_uint32_t inLen = static_cast<spx_uint32_t>(padded.size());
  spx_uint32_t outLen = static_cast<spx_uint32_t>(out.size());
  speex_resampler_skip_zeros(st);
  speex_resampler_process_int(st, 0, padded.data(), &inLen, out.data(), &outLen);
  speex_resampler_destroy(st);
  out.resize(std::min<size_t>(outLen, in.size() * to / from));
  return out;
}

// The two phrases as espeak-ng speaks them in `voice` (its default voice when empty), made once
// per voice.
inline const std::vector<std::vector<int16_t>>& Phrases(int* rate, const std::string& voice = "") {
  struct Spoken {
    std::vector<std::vector<int16_t>> phrases;
    int rate = 0;
  };
  static std::mutex lock;
  static std::map<std::string, Spoken> spoken;
  std::lock_guard<std::mutex> guard(lock);
  auto found = spoken.find(voice);
  if (found == spoken.end()) {
    Spoken& made = spoken[voice];
    found = spoken.find(voice);
    char dir[] = "/tmp/coding-speech-XXXXXX";
    if (mkdtemp(dir) != nullptr) {
      const char* texts[] = {"The quick brown fox jumps over the lazy dog.",
                             "Please call me back at your earliest convenience."};
      for (int i = 0; i < 2; ++i) {
        const std::string path = std::string(dir) + "/p" + std::to_string(i) + ".wav";
        const std::string cmd = "espeak-ng" + (voice.empty() ? std::string() : " -v '" + voice + "'") + " -w '" + path +
                                "' '" + texts[i] + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) break;
        made.phrases.push_back(ReadWav(path, &made.rate));
        std::remove(path.c_str());
      }
      rmdir(dir);
    }
  }
  *rate = found->second.rate;
  return found->second.phrases;
}

}  // namespace detail

// Pause, phrase, pause, phrase, pause; the pauses hold white noise at about -60 dB under
// full scale. Spoken in espeak-ng's `voice` (its default when empty). Empty when espeak-ng is
// missing.
inline Speech SpeechWithPauses(int rate, int pauseMs = 800, const std::string& voice = "") {
  Speech s;
  s.rate = rate;
  int espeakRate = 0;
  const auto& phrases = detail::Phrases(&espeakRate, voice);
  if (phrases.size() != 2 || espeakRate <= 0) return s;
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 30.0f);
  std::vector<bool> inPhrase;
  auto pause = [&](int ms) {
    for (int i = 0; i < rate * ms / 1000; ++i) {
      s.samples.push_back(static_cast<int16_t>(noise(random)));
      inPhrase.push_back(false);
    }
  };
  pause(pauseMs);
  for (const auto& p : phrases) {
    s.phraseStart.push_back(s.samples.size());
    for (int16_t v : detail::Resample(p, espeakRate, rate)) {
      s.samples.push_back(static_cast<int16_t>(std::clamp(v + noise(random), -32768.0f, 32767.0f)));
      inPhrase.push_back(true);
    }
    pause(pauseMs);
  }
  // Labels: loud frames of a phrase are speech; frames of a pause from 300 ms on are pause.
  const size_t n = static_cast<size_t>(rate / 100);
  std::vector<double> level;
  double peak = 0;
  for (size_t at = 0; at + n <= s.samples.size(); at += n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += double(s.samples[at + i]) * s.samples[at + i];
    level.push_back(10 * std::log10(e / n + 1));
    peak = std::max(peak, level.back());
  }
  size_t sinceSpeech = 1000;
  for (size_t f = 0; f < level.size(); ++f) {
    const bool phrase = inPhrase[f * n] && inPhrase[f * n + n - 1];
    sinceSpeech = phrase ? 0 : sinceSpeech + 1;
    if (phrase && level[f] > peak - 25)
      s.frames.push_back(FrameLabel::kSpeech);
    else if (!inPhrase[f * n] && sinceSpeech > 30)
      s.frames.push_back(FrameLabel::kPause);
    else
      s.frames.push_back(FrameLabel::kOther);
  }
  return s;
}

}  // namespace coding_test
