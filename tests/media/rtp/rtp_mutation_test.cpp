// Deterministic mutation run: received packets are untrusted, so mangled RED,
// ULPFEC, RTX, VP8 and RTCP payloads must be dropped or handled, never crash.
// Run under the address sanitizer to catch out-of-bounds reads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "media/rtp/rtcp_utility.h"
#include "media/rtp/rtp_receiver_video.h"
#include "media/rtp/rtp_rtcp.h"
#include "media/rtp/rtp_test_helpers.h"

namespace dederi {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FakeClock;

// Each packet is copied out of the caller's buffer, so the captured stream stays intact once the
// send call returns. Returning length reports the whole packet as sent.
class Capture : public Transport {
 public:
  int SendPacket(int, const void* data, int length) override {
    rtp.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    return length;
  }
  int SendRTCPPacket(int, const void* data, int length) override {
    rtcp.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    return length;
  }
  std::vector<Bytes> rtp, rtcp;
};

class NullSink : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* data, uint16_t size, const DedEriRTPHeader*) override {
    // Touch every delivered octet so a bad pointer or length shows up.
    for (uint16_t i = 0; i < size; ++i) sum += data[i];
    return 0;
  }
  // No check compares this total; it only gives the reads in the loop a result to feed.
  uint32_t sum = 0;
};

// Applies one to four random edits to a copy of the seed. The edits stack, so a later one works on
// whatever size an earlier one left, which is why the cases that index into the packet check its
// size first. The generator is taken by reference, so each call moves the same random sequence on.
Bytes Mutate(const Bytes& seed, std::mt19937& rng) {
  Bytes p = seed;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 6) {
      case 0:
        if (!p.empty()) p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!p.empty()) p[rng() % p.size()] = static_cast<uint8_t>(rng());
        break;
      case 2:
        // The new size is 0 to size - 1, so the packet always gets shorter, and a one-octet packet
        // becomes empty.
        if (!p.empty()) p.resize(rng() % p.size());
        break;
      case 3:
        for (uint32_t n = rng() % 40; n > 0; --n) p.push_back(static_cast<uint8_t>(rng()));
        break;
      case 4:  // a length-like field right after the fixed header
        if (p.size() > 16) {
          // The offset runs from 12 to size - 3, so at + 1 stays inside the packet. With 17 octets
          // it is 12 to 14, and the second write goes to 15 at most.
          const size_t at = 12 + rng() % (p.size() - 14);
          p[at] = 0xFF;
          p[at + 1] = static_cast<uint8_t>(rng());
        }
        break;
      case 5:
        if (p.size() > 4) p[2 + rng() % 2] = static_cast<uint8_t>(rng());  // RTCP length / RTP sequence
        break;
    }
  }
  return p;
}

// The tests declare clock, transport and sink before the module built from this configuration, so
// they are still alive when the module is destroyed.
RtpRtcpConfiguration Config(bool audio, FakeClock* clock, Transport* transport, RtpData* sink) {
  RtpRtcpConfiguration c;
  c.id = 7;
  c.audio = audio;
  c.clock = clock;
  c.outgoing_transport = transport;
  c.incoming_data = sink;
  return c;
}

VideoCodec Video(const char* name, uint8_t pt) {
  VideoCodec v;
  // For a name shorter than the limit strncpy fills the rest with zeros, which also ends the
  // string. The last octet of plName is never written here.
  std::strncpy(v.plName, name, sizeof(v.plName) - 1);
  v.plType = pt;
  return v;
}

// A real sender produces the seed packets, a receiver takes them unmodified, and then 20000
// mangled copies follow. The loop asserts nothing about results: the test passes if every call
// returns and, under the sanitizer, no bad read is reported.
TEST(RtpMutationTest, VideoRedFecRtxAndRtcpNeverCrash) {
  FakeClock clock(1000000);
  Capture wire;
  NullSink sink;
  // Sender: VP8 frames protected by RED/ULPFEC, plus every RTCP packet kind.
  std::unique_ptr<RtpRtcp> sender(RtpRtcp::CreateRtpRtcp(Config(false, &clock, &wire, &sink)));
  ASSERT_EQ(sender->RegisterSendPayload(Video("VP8", 100)), 0);
  // The receiver below registers the same numbers, 97 as red and 98 as ULPFEC, so the protected
  // seeds reach its RED and FEC handling.
  sender->SetGenericFECStatus(true, 97, 98);
  const FecProtectionParams params{200, false, 2, kFecMaskBursty};
  sender->SetFecParameters(&params, &params);
  sender->SetRTCPStatus(kRtcpCompound);
  sender->SetCNAME("fuzz@127.0.0.1");
  sender->SetSendingStatus(true);
  sender->SetStorePacketsStatus(true, 100);
  // A fixed seed makes mt19937 give the same sequence on each run, so a crash can be reproduced.
  std::mt19937 rng(20261212);
  for (int f = 0; f < 12; ++f) {
    Bytes frame(200 + rng() % 3000);
    for (auto& b : frame) b = static_cast<uint8_t>(rng());
    // The lowest bit of a VP8 frame's first octet is 0 for a key frame. It is cleared on frames 0,
    // 4 and 8, the same ones passed below as kVideoFrameKey.
    frame[0] = (f % 4 == 0) ? 0x00 : 0x01;
    RTPVideoHeader hdr{};
    // The values run 0, 300 and so on to 3300. Above 127 a picture ID no longer fits the 7-bit
    // form of the VP8 descriptor and needs the 15-bit one.
    hdr.codecHeader.pictureId = static_cast<int16_t>(f * 300);
    hdr.codecHeader.tl0PicIdx = static_cast<int16_t>(f);
    hdr.codecHeader.temporalIdx = static_cast<int8_t>(f % 2);
    hdr.codecHeader.keyIdx = f % 3 == 0 ? 2 : -1;
    sender->SendOutgoingData(f % 4 == 0 ? kVideoFrameKey : kVideoFrameDelta, 100, 3000u * f, -1, frame.data(),
                             static_cast<uint32_t>(frame.size()), nullptr, &hdr);
    clock.Advance(33);
  }
  const uint16_t nacks[] = {1, 2, 3, 20, 40};
  const uint32_t remb[] = {1, 2};
  const RTCPVoIPMetric metric{};
  const uint8_t app[] = {1, 2, 3, 4, 5, 6, 7, 8};
  sender->SetRTCPApplicationSpecificData(1, 0x41424344, app, 8);
  sender->SetRTCPVoIPMetrics(&metric);
  sender->SetREMBStatus(true);
  sender->SetREMBData(300000, 2, remb);
  sender->SetIJStatus(true);
  sender->SetNACKStatus(kNackRtcp);
  sender->SendNACK(nacks, 5);
  sender->SendRTCP(kRtcpPli | kRtcpFir | kRtcpSli | kRtcpBye | kRtcpSrReq);
  sender->SendRTCPReferencePictureSelection(0x123456789ull);
  // With no packets at all, rng() % seeds.size() below would divide by zero; with only one kind
  // present, the other kind's parsing would go without proper seeds.
  ASSERT_FALSE(wire.rtp.empty());
  ASSERT_FALSE(wire.rtcp.empty());

  // Receiver with VP8, RED, ULPFEC and an RTX stream.
  std::unique_ptr<RtpRtcp> receiver(RtpRtcp::CreateRtpRtcp(Config(false, &clock, &wire, &sink)));
  ASSERT_EQ(receiver->RegisterReceivePayload(Video("VP8", 100)), 0);
  ASSERT_EQ(receiver->RegisterReceivePayload(Video("red", 97)), 0);
  ASSERT_EQ(receiver->RegisterReceivePayload(Video("ULPFEC", 98)), 0);
  receiver->SetRTCPStatus(kRtcpCompound);
  receiver->SetRTXReceiveStatus(true, 0x5EED);
  // The copy matters: the receiver uses the same transport, so whatever it sends during the run is
  // appended to wire, while the seed list stays fixed.
  std::vector<Bytes> seeds = wire.rtp;
  for (size_t i = 0; i < 6 && i < wire.rtp.size(); ++i) {
    Bytes rtx = wire.rtp[i];
    // Octets 8 to 11 hold the SSRC in network order, here 0x00005EED, the one registered for RTX
    // above. No original sequence number is inserted, so the frame's own first two payload octets
    // stand in that place.
    rtx[8] = 0, rtx[9] = 0, rtx[10] = 0x5E, rtx[11] = 0xED;
    seeds.push_back(rtx);
  }
  seeds.insert(seeds.end(), wire.rtcp.begin(), wire.rtcp.end());
  // The unmodified stream goes through first.
  for (const Bytes& p : seeds) receiver->IncomingPacket(p.data(), static_cast<uint16_t>(p.size()));
  for (int i = 0; i < 20000; ++i) {
    const Bytes p = Mutate(seeds[rng() % seeds.size()], rng);
    // An empty packet goes in as a null pointer with length 0. The size cast cannot wrap for these
    // seeds, since four edits add at most 4 * 39 = 156 octets.
    receiver->IncomingPacket(p.empty() ? nullptr : p.data(), static_cast<uint16_t>(p.size()));
    // The RTCP parser also gets each packet directly, including those made from RTP seeds. The
    // loop has no body because walking the items until kNone is the whole exercise.
    RTCPUtility::RTCPParser parser(p.data(), p.size(), true);
    for (auto k = parser.Begin(); k != RTCPUtility::ItemKind::kNone; k = parser.Iterate()) {
    }
    // This runs 40 times, from i = 0 to 19500, so timer-driven work sees 1.6 seconds of fake time
    // in between the packets.
    if (i % 500 == 0) {
      clock.Advance(40);
      receiver->Process();
    }
  }
}

TEST(RtpMutationTest, AudioAndVp8PayloadsNeverCrash) {
  FakeClock clock(1000000);
  Capture wire;
  NullSink sink;
  std::unique_ptr<RtpRtcp> receiver(RtpRtcp::CreateRtpRtcp(Config(true, &clock, &wire, &sink)));
  CodecInst pcmu{0, "PCMU", 8000, 160, 1, 64000};
  CodecInst red{127, "red", 8000, 0, 1, 0};
  CodecInst te{101, "telephone-event", 8000, 0, 1, 0};
  CodecInst cn{13, "CN", 8000, 0, 1, 0};
  for (const CodecInst& c : {pcmu, red, te, cn}) ASSERT_EQ(receiver->RegisterReceivePayload(c), 0);
  receiver->SetTelephoneEventStatus(true, true, true);
  std::mt19937 rng(77);
  // The second octet selects the payload type: PCMU 0, red 127, telephone-event 101, CN 13. The
  // red seed announces a redundant block of 4 octets, then the 0x00 header of the primary, which
  // gets the remaining 3. First octet 0x90 sets the header extension bit; 0xA0 sets the padding
  // bit, with the final 2 as the padding count.
  const std::vector<Bytes> seeds = {
      {0x80, 0, 0, 1, 0, 0, 0, 160, 0, 0, 0, 9, 0xD5, 0xD5, 0xD5, 0xD5},
      {0x80, 127, 0, 2, 0, 0, 1, 64, 0, 0, 0, 9, 0x80, 0x00, 0x50, 0x04, 0x00, 1, 2, 3, 4, 5, 6, 7},
      {0x80, 101, 0, 3, 0, 0, 1, 64, 0, 0, 0, 9, 5, 10, 0, 160, 6, 0x8A, 1, 64},
      {0x90, 0, 0, 4, 0, 0, 2, 0, 0, 0, 0, 9, 0xBE, 0xDE, 0, 1, 0x10, 0x9E, 0, 0, 0xD5},
      {0xA0, 13, 0, 5, 0, 0, 2, 160, 0, 0, 0, 9, 40, 0, 0, 2},
  };
  for (int i = 0; i < 20000; ++i) {
    const Bytes p = Mutate(seeds[rng() % seeds.size()], rng);
    receiver->IncomingPacket(p.empty() ? nullptr : p.data(), static_cast<uint16_t>(p.size()));
  }
  // VP8 descriptors alone.
  const Bytes vp8 = {0x90, 0xF0, 0x81, 0x02, 0x05, 0x43, 0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xF0, 0x00};
  for (int i = 0; i < 20000; ++i) {
    const Bytes p = Mutate(vp8, rng);
    ModuleRTPUtility::RTPPayload parsed{};
    ModuleRTPUtility::RTPPayloadParser parser(kRtpVp8Video, p.data(), static_cast<uint16_t>(p.size()), 0);
    // Rejecting a mangled descriptor is a valid outcome, so a false result is not a failure.
    if (parser.Parse(parsed)) {
      // An accepted payload must end no later than the packet does; otherwise whoever reads
      // dataLength octets would run past the buffer.
      ASSERT_LE(parsed.VP8.data + parsed.VP8.dataLength, p.data() + p.size());
    }
  }
}

}  // namespace
}  // namespace dederi
