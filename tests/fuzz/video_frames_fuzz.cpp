// Fuzz target: depacketised VP8 payloads into the video receiver (frame assembly in the jitter
// buffer, trimming of incomplete frames, NACK lists, the decoder and its renderer), as the RTP
// receiver hands them over. The first byte picks the protection mode; then come packets, each a
// flags byte (bit 0 first packet, 1 marker, 2 key frame, 3 decode after it, 4 non-reference,
// 5 start of partition, 6 layer sync), signed sequence step, timestamp step (x 300), partition,
// picture id, temporal index, milliseconds to move the clock, and the payload led by its length.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media/video/video_coding_module.h"

namespace {

class Clock : public dederi::VideoClock {
 public:
  int64_t NowMs() override { return now; }
  int64_t now = 100000;
};

class Sinks : public dederi::VideoReceiveCallback,
              public dederi::VideoFrameTypeRequestCallback,
              public dederi::VideoPacketRequestCallback {
 public:
  int32_t RenderFrame(const dederi::I420Picture& frame) override {
    // Every rendered byte is read, so a picture larger than its buffer shows up.
    for (dederi::PlaneType plane : {dederi::kYPlane, dederi::kUPlane, dederi::kVPlane}) {
      const uint8_t* p = frame.PlaneData(plane);
      for (int i = 0; p != nullptr && i < frame.PlaneSize(plane); ++i) sum += p[i];
    }
    return 0;
  }
  int32_t RequestKeyFrame() override { return 0; }
  int32_t RequestSliceLossIndication(uint64_t) override { return 0; }
  int32_t RequestRetransmission(const uint16_t* numbers, uint16_t count) override {
    for (uint16_t i = 0; i < count; ++i) sum += numbers[i];
    return 0;
  }
  uint32_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dederi;
  FuzzReader in(data, size);
  Clock clock;
  Sinks sinks;
  std::unique_ptr<VideoCodingModule> vcm(VideoCodingModule::Create(1, &clock));
  VideoCodec codec{};
  for (uint8_t i = 0; i < VideoCodingModule::NumberOfCodecs(); ++i) {
    if (VideoCodingModule::Codec(i, &codec) == 0 && codec.codecType == kVideoCodecVP8) break;
  }
  codec.width = 176;
  codec.height = 144;
  vcm->InitializeReceiver();
  if (vcm->RegisterReceiveCodec(&codec, 1) != 0) __builtin_trap();
  vcm->RegisterReceiveCallback(&sinks);
  vcm->RegisterFrameTypeCallback(&sinks);
  vcm->RegisterPacketRequestCallback(&sinks);
  const uint8_t mode = in.Byte();
  const VideoProtection protections[] = {kProtectionNackReceiver, kProtectionDualDecoder, kProtectionKeyOnLoss,
                                         kProtectionKeyOnKeyLoss, kProtectionNackFEC};
  vcm->SetVideoProtection(protections[mode % 5], true);
  if (mode & 0x80) vcm->SetVideoProtection(kProtectionKeyOnLoss, true);

  uint16_t seq = 1000;
  uint32_t timestamp = 90000;
  for (int n = 0; !in.empty() && n < 400; ++n) {
    const uint8_t flags = in.Byte();
    seq = static_cast<uint16_t>(seq + static_cast<int8_t>(in.Byte()));
    timestamp += in.Byte() * 300u;
    DedEriRTPHeader h{};
    h.header.payloadType = codec.plType;
    h.header.sequenceNumber = seq;
    h.header.timestamp = timestamp;
    h.header.markerBit = (flags & 2) != 0;
    h.frameType = (flags & 4) ? kVideoFrameKey : kVideoFrameDelta;
    h.type.Video.codec = kRTPVideoVP8;
    h.type.Video.width = 176;
    h.type.Video.height = 144;
    h.type.Video.isFirstPacket = (flags & 1) != 0;
    RTPVideoHeaderVP8& vp8 = h.type.Video.codecHeader;
    vp8.partitionId = in.Byte() & 7;
    vp8.beginningOfPartition = (flags & 0x20) != 0;
    vp8.nonReference = (flags & 0x10) != 0;
    vp8.layerSync = (flags & 0x40) != 0;
    const uint8_t picture = in.Byte();
    vp8.pictureId = picture == 0xFF ? -1 : picture;
    const uint8_t temporal = in.Byte();
    vp8.temporalIdx = temporal > 3 ? -1 : static_cast<int8_t>(temporal);
    vp8.tl0PicIdx = temporal > 3 ? -1 : picture;
    vp8.keyIdx = -1;
    clock.now += in.Byte();
    const std::vector<uint8_t> payload = in.Piece();
    vcm->IncomingPacket(payload.empty() ? nullptr : payload.data(), static_cast<uint32_t>(payload.size()), h);
    if (flags & 8) {
      if (mode % 5 == 1) vcm->DecodeOnDualDecoder(0);
      vcm->Decode(0);
    }
  }
  clock.now += 1000;
  vcm->Decode(0);
  return 0;
}
