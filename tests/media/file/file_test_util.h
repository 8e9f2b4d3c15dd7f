// Helpers of the media file tests: a private temporary folder, whole-file reads and writes, WAV
// files built byte by byte (with any chunks around the data), tones and a FileCallback that
// keeps what it was told.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "media/file/media_file.h"

namespace file_test {

using Bytes = std::vector<uint8_t>;

// Owns one fresh directory per object. path_ stays empty when none could be made, and the
// destructor then deletes nothing.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelcc-mediafile-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so pattern itself holds the final name
    // after the call.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code error;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that cannot be opened gives the same empty result as an empty file.
inline Bytes ReadAll(const std::string& path) {
  Bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Low byte first, as RIFF files store numbers: 0x3E80 becomes 80 3E. Bits above the sixteenth are
// dropped.
inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not reach
// a sign bit. The caller must make sure that at + 3 is inside the vector.
inline uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint16_t Get16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Four characters one by one (GCC 12 misjudges ranged inserts into a growing vector).
inline void PutId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

// The size field holds the body length without the pad byte: a 5-byte body takes 4 + 4 + 5 + 1 =
// 14 bytes, with 5 as its size.
inline void PutChunk(Bytes& b, const char* id, const Bytes& body) {
  PutId(b, id);
  Put32(b, static_cast<uint32_t>(body.size()));
  for (uint8_t v : body) b.push_back(v);
  if (body.size() & 1) b.push_back(0);  // pad byte, not counted
}

// The tests fill this by position, so the field order is part of its use. before_data is borrowed
// and must stay alive until MakeWav returns.
struct WavLayout {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 16000;
  uint16_t bits = 16;
  const Bytes* before_data = nullptr;  // chunks placed between "fmt " and "data"
  bool data_chunk = true;
};

// The body is built first because the RIFF size in front of it depends on its length. Without
// extra chunks the data starts at byte 44: 12 for RIFF and WAVE, 24 for fmt, 8 for the data
// header.
inline Bytes MakeWav(const WavLayout& desc, const Bytes& data) {
  Bytes body;
  PutId(body, "WAVE");
  Bytes fmt;
  Put16(fmt, desc.tag);
  Put16(fmt, desc.channels);
  Put32(fmt, desc.rate);
  Put32(fmt, desc.rate * desc.channels * desc.bits / 8);
  Put16(fmt, desc.channels * desc.bits / 8);
  Put16(fmt, desc.bits);
  PutChunk(body, "fmt ", fmt);
  if (desc.before_data != nullptr) {
    for (uint8_t v : *desc.before_data) body.push_back(v);
  }
  if (desc.data_chunk) PutChunk(body, "data", data);
  Bytes file;
  PutId(file, "RIFF");
  Put32(file, static_cast<uint32_t>(body.size()));
  for (uint8_t v : body) file.push_back(v);
  return file;
}

inline Bytes Samples16(const std::vector<int16_t>& samples) {
  Bytes out;
  for (int16_t s : samples) Put16(out, static_cast<uint16_t>(s));
  return out;
}

// memcpy avoids reading int16_t through a byte pointer that may be unaligned. An odd last byte is
// dropped.
inline std::vector<int16_t> ToSamples(const int8_t* bytes, size_t count) {
  std::vector<int16_t> out(count / 2);
  std::memcpy(out.data(), bytes, out.size() * 2);
  return out;
}

// samples counts per channel; the channels are interleaved and carry the same value, so the result
// holds samples * channels entries.
inline std::vector<int16_t> Tone(double hz, int rate, size_t samples, double amplitude, int channels = 1) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rate)));
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

// Frequency by counting rising zero crossings, and RMS level.
inline double ToneFrequency(const std::vector<int16_t>& s, int rate) {
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  // N crossings enclose N - 1 periods. Crossings at 16, 32 and 48 at 16000 Hz give 2 * 16000 / 32
  // = 1000 Hz; fewer than two give 0.
  return crossings > 1 ? double(crossings - 1) * rate / double(last - first) : 0;
}

inline double Rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
}

// Keeps every notification in order as text.
class RecordingCallback : public dederi::FileCallback {
 public:
  void PlayNotification(int32_t id, uint32_t ms) override {
    Add("play " + std::to_string(id) + " " + std::to_string(ms));
  }
  void RecordNotification(int32_t id, uint32_t ms) override {
    Add("record " + std::to_string(id) + " " + std::to_string(ms));
  }
  void PlayFileEnded(int32_t id) override { Add("play ended " + std::to_string(id)); }
  void RecordFileEnded(int32_t id) override { Add("record ended " + std::to_string(id)); }
  // Returns a copy made under the lock. Nothing empties the list, so events add up over a whole
  // test.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }

 private:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(e);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace file_test
