// Parsed RTP header record handed from the RTP module to the voice engine and
// the audio coding module, and the frame kinds that travel with it.
#pragma once

#include <cstdint>

namespace dederi {

enum FrameType : int32_t {
  kFrameEmpty = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
  kVideoFrameGolden = 5,
  kVideoFrameAltRef = 6,
};

enum { kRtpCsrcSize = 15 };

struct RTPHeader {
  bool markerBit;
  uint8_t payloadType;
  uint16_t sequenceNumber;
  uint32_t timestamp;
  uint32_t ssrc;
  uint8_t numCSRCs;
  uint32_t arrOfCSRCs[kRtpCsrcSize];
  uint8_t paddingLength;
  uint16_t headerLength;
};

struct RTPAudioHeader {
  uint8_t numEnergy;
  uint8_t arrOfEnergy[kRtpCsrcSize];
  bool isCNG;
  uint8_t channel;
};

enum RTPVideoCodecTypes : int32_t {
  kRTPVideoGeneric = 0,
  kRTPVideoVP8 = 8,
  kRTPVideoFEC = 11,
  kRTPVideoI420 = 12,
};

struct RTPVideoHeaderVP8 {
  bool nonReference;
  int16_t pictureId;
  int16_t tl0PicIdx;
  int8_t temporalIdx;
  bool layerSync;
  int32_t keyIdx;
  int32_t partitionId;
  bool beginningOfPartition;
  int32_t frameWidth;
  int32_t frameHeight;
};

struct RTPVideoHeader {
  uint16_t width;
  uint16_t height;
  bool isFirstPacket;
  uint8_t simulcastIdx;  // index of the simulcast stream the frame belongs to
  RTPVideoCodecTypes codec;
  RTPVideoHeaderVP8 codecHeader;
};

union RTPTypeHeader {
  RTPAudioHeader Audio;
  RTPVideoHeader Video;
};

struct RTPHeaderExtension {
  int32_t transmissionTimeOffset;
};

struct DedEriRTPHeader {
  RTPHeader header;
  FrameType frameType;
  RTPTypeHeader type;
  RTPHeaderExtension extension;
};

enum RtpVideoCodecTypes : int32_t {
  kRtpNoVideo = 0,
  kRtpFecVideo = 10,
  kRtpVp8Video = 11,
};

}  // namespace dederi
