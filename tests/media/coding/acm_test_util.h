// Helpers for the audio coding module tests: a recording packetization callback, frame
// makers and codec descriptions.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/coding/audio_coding_module.h"

namespace coding_test {

using namespace dederi;

inline CodecInst Codec(int pltype, const char* name, int freq, int pacsize, int channels, int rate) {
  CodecInst c{};
  c.pltype = pltype;
  std::strncpy(c.plname, name, sizeof(c.plname) - 1);
  c.plfreq = freq;
  c.pacsize = pacsize;
  c.channels = channels;
  c.rate = rate;
  return c;
}

// What one SendData call carried.
struct SentPacket {
  FrameType frameType;
  uint8_t payloadType;
  uint32_t timestamp;
  std::vector<uint8_t> payload;  // the delivered bytes; for RED the primary block
  bool red = false;
  uint32_t offsets[2] = {};
  uint32_t lengths[2] = {};
  uint16_t timeDiff = 0;
  uint8_t blockTypes[2] = {};
  std::vector<uint8_t> redundant;  // RED: the block at offsets[1]
  int16_t encodingType = -1;       // as the VAD callback was told
};

class PacketCollector : public AudioPacketizationCallback, public ACMVADCallback {
 public:
  int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timestamp, const uint8_t* data, uint16_t size,
                   const FragmentationInfo* fragmentation) override {
    std::lock_guard<std::mutex> guard(mutex);
    SentPacket p;
    p.frameType = frameType;
    p.payloadType = payloadType;
    p.timestamp = timestamp;
    if (fragmentation != nullptr) {
      p.red = true;
      for (int i = 0; i < 2; ++i) {
        p.offsets[i] = fragmentation->fragmentationOffset[i];
        p.lengths[i] = fragmentation->fragmentationLength[i];
        p.blockTypes[i] = fragmentation->fragmentationPlType[i];
      }
      p.timeDiff = fragmentation->fragmentationTimeDiff[1];
      p.payload.assign(data + p.offsets[0], data + p.offsets[0] + p.lengths[0]);
      p.redundant.assign(data + p.offsets[1], data + p.offsets[1] + p.lengths[1]);
      deliveredSizes.push_back(size);
    } else {
      p.payload.assign(data, data + size);
    }
    packets.push_back(p);
    return 0;
  }
  int32_t InFrameType(int16_t frameType) override {
    std::lock_guard<std::mutex> guard(mutex);
    if (!packets.empty()) packets.back().encodingType = frameType;
    return 0;
  }

  std::mutex mutex;
  std::vector<SentPacket> packets;
  std::vector<uint16_t> deliveredSizes;
};

// A 10 ms frame of `samples` (per channel, interleaved when stereo).
inline AudioFrame Frame(int rate, int channels, uint32_t timestamp, const int16_t* samples) {
  AudioFrame f;
  f.sample_rate_hz_ = rate;
  f.num_channels_ = channels;
  f.samples_per_channel_ = rate / 100;
  f.timestamp_ = timestamp;
  std::memcpy(f.data_, samples, sizeof(int16_t) * rate / 100 * channels);
  return f;
}

// A sine of `hz` at `amplitude`, continuing from sample index `start`.
inline std::vector<int16_t> Sine(int rate, int hz, double amplitude, size_t count, size_t start = 0) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * double(start + i) / rate)));
  }
  return out;
}

}  // namespace coding_test

namespace coding_test {

inline DedEriRTPHeader RtpHeader(uint8_t payloadType, uint16_t sequenceNumber, uint32_t timestamp, bool cng = false,
                                 uint8_t channels = 1) {
  DedEriRTPHeader h{};
  h.header.payloadType = payloadType;
  h.header.sequenceNumber = sequenceNumber;
  h.header.timestamp = timestamp;
  h.header.ssrc = 0x5A454C43;
  h.frameType = cng ? kAudioFrameCN : kAudioFrameSpeech;
  h.type.Audio.isCNG = cng;
  h.type.Audio.channel = channels;
  return h;
}

// Normalised cross-correlation of a and b (0 when either is silent).
inline double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

}  // namespace coding_test
