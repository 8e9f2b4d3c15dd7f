// An RTP/RTCP module set up as a call's receiver, for the RTP and RTCP fuzz targets: audio with
// u-law, RED, telephone events and comfort noise, or video with VP8, RED, ULPFEC and an RTX stream;
// both with the header extensions registered. Time runs on the tests' fake clock, which the harness moves.
#pragma once

#include <cstring>
#include <memory>

#include "media/rtp/rtp_header_extension.h"
#include "media/rtp/rtp_rtcp.h"
#include "media/rtp/rtp_rtcp_codecs.h"
#include "media/rtp/rtp_rtcp_defines.h"
#include "media/rtp/rtp_test_helpers.h"

namespace fuzz {

class Sink : public dederi::Transport, public dederi::RtpData {
 public:
  int SendPacket(int, const void*, int length) override { return length; }
  int SendRTCPPacket(int, const void*, int length) override { return length; }
  int32_t OnReceivedPayloadData(const uint8_t* data, uint16_t size, const dederi::DedEriRTPHeader*) override {
    // Every delivered octet is read, so a payload pointer or length past the packet shows up.
    for (uint16_t i = 0; i < size; ++i) sum += data[i];
    return 0;
  }
  uint32_t sum = 0;
};

inline std::unique_ptr<dederi::RtpRtcp> MakeReceiver(bool audio, dederi::testing::FakeClock* clock, Sink* sink) {
  using namespace dederi;
  RtpRtcpConfiguration c;
  c.id = 1;
  c.audio = audio;
  c.clock = clock;
  c.outgoing_transport = sink;
  c.incoming_data = sink;
  std::unique_ptr<RtpRtcp> m(RtpRtcp::CreateRtpRtcp(c));
  if (audio) {
    const CodecInst codecs[] = {{0, "PCMU", 8000, 160, 1, 64000},
                                {127, "red", 8000, 0, 1, 0},
                                {101, "telephone-event", 8000, 0, 1, 0},
                                {13, "CN", 8000, 0, 1, 0}};
    for (const CodecInst& codec : codecs) m->RegisterReceivePayload(codec);
    m->SetTelephoneEventStatus(true, true, true);
  } else {
    const struct {
      const char* name;
      uint8_t pt;
    } codecs[] = {{"VP8", 100}, {"red", 97}, {"ULPFEC", 98}};
    for (const auto& codec : codecs) {
      VideoCodec v;
      std::strncpy(v.plName, codec.name, sizeof(v.plName) - 1);
      v.plType = codec.pt;
      m->RegisterReceivePayload(v);
    }
    m->SetRTXReceiveStatus(true, 0x5EED);
    m->SetREMBStatus(true);
    m->SetTMMBRStatus(true);
  }
  m->RegisterReceiveRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1);
  m->RegisterReceiveRtpHeaderExtension(kRtpExtensionAudioLevel, 2);
  m->SetSSRC(0x11223344);
  m->SetRTCPStatus(kRtcpCompound);
  m->SetSendingStatus(true);
  return m;
}

}  // namespace fuzz
