// The video codec settings record and the codec-type numbers. Header-only and free of other
// dependencies, because the RTP module registers video payloads from the same record; it lives
// here, below both modules, so that neither depends on the other for it.
#pragma once

#include <cstdint>

namespace dederi {

// Only these three values are produced or accepted by the video coding module.
enum VideoCodecType : int32_t {
  kVideoCodecVP8 = 0,
  kVideoCodecI420 = 1,
  kVideoCodecUnknown = 4,
};

// CPU effort of the VP8 encoder; every other value means the default effort.
enum VideoCodecComplexity : int32_t {
  kComplexityNormal = 0,
  kComplexityHigh = 1,
  kComplexityHigher = 2,
  kComplexityMax = 3,
};

enum VP8ResilienceMode : int32_t {
  kResilienceOff = 0,
  kResilientStream = 1,
  kResilientFrames = 2,  // independent partitions; the encoder refuses it
};

struct VideoCodecVP8 {
  bool feedbackModeOn = false;
  VideoCodecComplexity complexity = kComplexityNormal;
  VP8ResilienceMode resilience = kResilienceOff;
  uint8_t numberOfTemporalLayers = 0;
  bool denoisingOn = false;
  bool errorConcealmentOn = false;
  bool automaticResizeOn = false;
  bool frameDroppingOn = false;
};

// Per-stream rate cap, read by the RTP module when it splits a target rate over simulcast streams.
struct SimulcastStream {
  uint32_t maxBitrate = 0;  // kbit/s
};

enum { kMaxSimulcastStreams = 4 };

// Copied whole wherever it is stored. Rates are kbit/s.
struct VideoCodec {
  VideoCodecType codecType = kVideoCodecUnknown;
  char plName[32] = {};
  uint8_t plType = 0;  // 0 means "not set"
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t startBitrate = 0;
  uint32_t maxBitrate = 0;  // 0: the codec database derives it from size and frame rate
  uint32_t minBitrate = 0;
  uint8_t maxFramerate = 0;
  VideoCodecVP8 vp8;
  uint8_t numberOfSimulcastStreams = 0;  // 0 and 1 both mean one stream
  SimulcastStream simulcastStream[kMaxSimulcastStreams] = {};
};

}  // namespace dederi
