// Codec descriptions the RTP/RTCP module registers payloads from. The audio one belongs to
// the audio coding module.
#pragma once

#include <cstdint>

#include "media/coding/codec_inst.h"
#include "media/rtp/rtp_header.h"

namespace dederi {

enum VideoCodecType : int32_t {
  kVideoCodecVP8 = 0,
  kVideoCodecI420 = 1,
  kVideoCodecRED = 2,
  kVideoCodecULPFEC = 3,
  kVideoCodecUnknown = 4
};

struct SimulcastStream {
  uint32_t maxBitrate;  // kbit/s
};

enum { kMaxSimulcastStreams = 4 };

struct VideoCodec {
  VideoCodecType codecType = kVideoCodecUnknown;
  char plName[32] = {};
  uint8_t plType = 0;
  uint32_t maxBitrate = 0;  // kbit/s
  uint8_t numberOfSimulcastStreams = 0;
  SimulcastStream simulcastStream[kMaxSimulcastStreams] = {};
};

}  // namespace dederi
