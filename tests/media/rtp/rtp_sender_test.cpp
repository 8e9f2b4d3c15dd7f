/*
 * Checks RTPSender octet by octet: tests drive it through the fixture, and the packets it emits
 * land in a transport that keeps them for comparison. The fixture fixes SSRC, first sequence
 * number, start timestamp and one payload type, so expected values can be worked out by hand. Time
 * stands still unless a test advances the fake clock, which keeps the resend and pacing figures
 * exact. Tests of resending and pacing switch on packet storage before the first frame, because
 * both take packets from that history.
 */
#include "media/rtp/rtp_sender.h"

#include <gtest/gtest.h>

#include <vector>

#include "rtp_test_helpers.h"

namespace dederi {
namespace {

using testing::CapturingTransport;
using testing::FakeClock;
using testing::Seq;
using testing::Word;
using Bytes = std::vector<uint8_t>;

class RtpSenderTest : public ::testing::Test {
 protected:
  // Fixes the values the tests calculate from: the first packet is number 0x0102, and RTP
  // timestamps are 1000 plus the capture time, so capture 160 gives 1160. Passing true keeps 1000
  // in force when sending is switched on later.
  RtpSenderTest() {
    sender_.RegisterSendTransport(&transport_);
    sender_.SetSSRC(0x11223344);
    sender_.SetSequenceNumber(0x0102);
    sender_.SetStartTimestamp(1000, true);
    const char pcmu[kRtpPayloadNameSize] = "PCMU";
    sender_.RegisterPayload(pcmu, 0, 8000, 1, 64000);
  }

  // Each header built here uses up one sequence number, so the tests depend on how often they call
  // this. A failed build comes back as an empty vector.
  Bytes Header(int8_t pt = 0, bool marker = false, uint32_t capture = 160) {
    uint8_t buffer[kRtpMaxPacketSize] = {};
    const int32_t length = sender_.BuildRTPheader(buffer, pt, marker, capture);
    return length > 0 ? Bytes(buffer, buffer + length) : Bytes();
  }

  // Sends one speech frame of `size` octets through the audio path.
  int32_t SendFrame(uint32_t capture, size_t size = 20) {
    Bytes payload(size, 0x5A);
    return sender_.SendOutgoingData(kAudioFrameSpeech, 0, capture, -1, payload.data(),
                                    static_cast<uint32_t>(payload.size()), nullptr);
  }

  FakeClock clock_;
  CapturingTransport transport_;
  // Declared after the clock and transport it points to, so it is destroyed before them.
  RTPSender sender_{7, true, &clock_};
};

TEST_F(RtpSenderTest, HeaderWithThreeCsrcs) {
  const uint32_t csrcs[3] = {1, 2, 3};
  ASSERT_EQ(sender_.SetCSRCs(csrcs, 3), 0);
  // 0x83 is version 2 with a CSRC count of 3, and 0x80 is the marker bit over payload type 0. The
  // timestamp is 1000 + 160 = 1160 = 0x0488. Twelve fixed octets and three CSRCs of four make 24.
  const Bytes expected = {0x83, 0x80, 0x01, 0x02, 0x00, 0x00, 0x04, 0x88, 0x11, 0x22, 0x33, 0x44,
                          0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03};
  EXPECT_EQ(Header(0, true), expected);
  EXPECT_EQ(sender_.RTPHeaderLength(), 24);

  // Hides the CSRCs from new headers but keeps the list, which is still read back below.
  sender_.SetCSRCStatus(false);
  const Bytes bare = Header(0, false, 320);
  ASSERT_EQ(bare.size(), 12u);
  EXPECT_EQ(bare[0], 0x80);
  EXPECT_EQ(Seq(bare), 0x0103);
  EXPECT_EQ(Word(bare, 4), 1320u);

  // The header's count field has four bits, so 15 is the limit. The refused list must not replace
  // the earlier three.
  uint32_t too_many[16] = {};
  EXPECT_EQ(sender_.SetCSRCs(too_many, 16), -1);
  uint32_t out[15] = {};
  EXPECT_EQ(sender_.CSRCs(out), 3);
  EXPECT_EQ(out[2], 3u);
}

TEST_F(RtpSenderTest, SequenceNumbersAdvanceAcrossWrap) {
  sender_.SetSequenceNumber(65535);
  EXPECT_EQ(Seq(Header()), 65535);
  EXPECT_EQ(Seq(Header()), 0);
  EXPECT_EQ(sender_.SequenceNumber(), 1);
}

TEST_F(RtpSenderTest, ExtensionBlockOnlyForTransmissionOffset) {
  ASSERT_EQ(sender_.RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, 1), 0);
  EXPECT_EQ(Header().size(), 12u);  // the audio sender writes the level block itself

  ASSERT_EQ(sender_.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 3), 0);
  const Bytes h = Header();
  ASSERT_EQ(h.size(), 20u);
  EXPECT_EQ(h[0], 0x90);
  // 0xBEDE marks one-byte extension headers and 0x0001 is the length in 32-bit words. 0x32 holds
  // id 3 and, as length minus one, 2 for the three offset octets, which stay zero until the packet
  // is sent. These 8 octets raise the header from 12 to 20.
  EXPECT_EQ(Bytes(h.begin() + 12, h.end()), (Bytes{0xBE, 0xDE, 0x00, 0x01, 0x32, 0x00, 0x00, 0x00}));
  EXPECT_EQ(sender_.RTPHeaderLength(), 20);
  EXPECT_EQ(sender_.MaxDataPayloadLength(), 1472 - 20);
}

TEST_F(RtpSenderTest, SendPatchesTransmissionOffsetFromCaptureTime) {
  ASSERT_EQ(sender_.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 3), 0);
  uint8_t buffer[kRtpMaxPacketSize] = {};
  const int32_t headerLength = sender_.BuildRTPheader(buffer, 0, false, 160);
  buffer[headerLength] = 0x42;
  ASSERT_EQ(
      sender_.SendToNetwork(buffer, 1, static_cast<uint16_t>(headerLength), clock_.nowMs_ - 10, kAllowRetransmission),
      0);
  ASSERT_EQ(transport_.packets.size(), 1u);
  const Bytes& p = transport_.packets[0];
  EXPECT_EQ(Bytes(p.begin() + 16, p.begin() + 20), (Bytes{0x32, 0x00, 0x03, 0x84}));  // 10 ms * 90
  EXPECT_EQ(sender_.Packets(), 1u);
  EXPECT_EQ(sender_.Bytes(), 1u);
}

TEST_F(RtpSenderTest, MaxPayloadLengthBounds) {
  // Each limit is tried together with its neighbour outside. The order matters, as 1501 is refused
  // last and must leave the 1500 set before it.
  const struct {
    uint16_t length;
    int32_t result;
  } cases[] = {{99, -1}, {100, 0}, {1500, 0}, {1501, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(sender_.SetMaxPayloadLength(c.length, 28), c.result) << c.length;
  }
  EXPECT_EQ(sender_.MaxPayloadLength(), 1500);
}

TEST_F(RtpSenderTest, StreamIdentityRules) {
  // Re-setting the forced SSRC leaves the sequence number alone.
  EXPECT_EQ(sender_.SetSSRC(0x11223344), 0);
  EXPECT_EQ(sender_.SequenceNumber(), 0x0102);
  EXPECT_EQ(sender_.GenerateNewSSRC(), 0u);  // forced

  RTPSender other(8, true, &clock_);
  EXPECT_NE(other.SSRC(), sender_.SSRC());
  const uint32_t before = other.SSRC();
  other.SetSendingStatus(false);
  EXPECT_NE(other.SSRC(), before);

  // Start timestamp from the 8 kHz RTP time of the clock (100 s), unless forced.
  other.SetSendingStatus(true);
  EXPECT_EQ(other.StartTimestamp(), 800000u);
  sender_.SetSendingStatus(true);
  EXPECT_EQ(sender_.StartTimestamp(), 1000u);
}

TEST_F(RtpSenderTest, PayloadRegistry) {
  const char pcmu[kRtpPayloadNameSize] = "pcmu";
  const char pcma[kRtpPayloadNameSize] = "PCMA";
  EXPECT_EQ(sender_.RegisterPayload(pcmu, 0, 8000, 1, 0), 0);  // same codec, case and rate 0 tolerated
  EXPECT_EQ(sender_.RegisterPayload(pcma, 0, 8000, 1, 64000), -1);
  EXPECT_EQ(SendFrame(0), 0);
  EXPECT_EQ(sender_.SendPayloadType(), 0);
  Bytes payload(10, 1);
  EXPECT_EQ(sender_.SendOutgoingData(kAudioFrameSpeech, 8, 0, -1, payload.data(), 10, nullptr), -1);
  EXPECT_EQ(sender_.DeRegisterSendPayload(8), -1);
  EXPECT_EQ(sender_.SetSendingMediaStatus(false), 0);
  // With media switched off a frame is accepted but dropped, so the single packet is from the
  // first call.
  EXPECT_EQ(SendFrame(160), 0);
  EXPECT_EQ(transport_.packets.size(), 1u);
}

TEST_F(RtpSenderTest, NackResendsStoredPacketsWithinRateWindow) {
  sender_.SetStorePacketsStatus(true, 16);
  for (uint32_t i = 0; i < 6; ++i) {
    ASSERT_EQ(SendFrame(160 * i, 288), 0);  // 300-octet packets
  }
  transport_.packets.clear();
  sender_.SetTargetSendBitrate(8000);  // 1000 octets per second for resends

  const uint16_t first[] = {0x0100, 0x0102, 0x0103};  // 0x0100 was never sent
  sender_.OnReceivedNACK(3, first, 0);
  ASSERT_EQ(transport_.packets.size(), 2u);
  EXPECT_EQ(Seq(transport_.packets[0]), 0x0102);
  EXPECT_EQ(transport_.packets[0].size(), 300u);

  clock_.Advance(10);
  // 0x0102 again: its last resend is 10 ms old, past the 5 ms minimum.
  const uint16_t second[] = {0x0102, 0x0104, 0x0105};
  // The budget is checked before the list, not for each packet: 600 octets are still below 1000,
  // so three more go out.
  sender_.OnReceivedNACK(3, second, 0);
  EXPECT_EQ(transport_.packets.size(), 5u);  // 1500 octets resent in this second now

  clock_.Advance(10);
  const uint16_t third[] = {0x0106};
  sender_.OnReceivedNACK(1, third, 0);
  EXPECT_EQ(transport_.packets.size(), 5u);  // over budget: the whole list is skipped

  clock_.Advance(1000);
  sender_.OnReceivedNACK(1, third, 0);
  EXPECT_EQ(transport_.packets.size(), 6u);
  EXPECT_GT(sender_.Packets(), 6u);
}

TEST_F(RtpSenderTest, NackStopsAtRoundTripBudgetAndOnTransportFailure) {
  sender_.SetStorePacketsStatus(true, 16);
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(SendFrame(160 * i, 288), 0);
  }
  transport_.packets.clear();
  sender_.SetTargetSendBitrate(8000);
  const uint16_t list[] = {0x0102, 0x0103};
  sender_.OnReceivedNACK(2, list, 100);  // 8 kbit/s * 100 ms = 100 octets per round trip
  // The first packet has 300 octets and passes that budget, which stops the list after it.
  EXPECT_EQ(transport_.packets.size(), 1u);

  clock_.Advance(2000);
  // The transport stores a packet before reporting failure, so the failed attempt itself is the
  // one counted below.
  transport_.fail = true;
  transport_.packets.clear();
  sender_.OnReceivedNACK(2, list, 0);
  EXPECT_EQ(transport_.packets.size(), 1u);  // the first failure discards the rest
}

TEST_F(RtpSenderTest, RtxResendCarriesOriginalSequenceNumber) {
  sender_.SetStorePacketsStatus(true, 16);
  ASSERT_EQ(SendFrame(160, 4), 0);
  const Bytes original = transport_.packets[0];
  sender_.SetRTXStatus(true, true, 0xCAFEBABE);
  // 12 header octets, 4 of payload and 2 for the original sequence number.
  ASSERT_EQ(sender_.ReSendPacket(0x0102), 18);
  const Bytes& rtx = transport_.packets[1];
  Bytes expected = original;
  expected[2] = 0x00;  // RTX sequence numbers start at 0
  expected[3] = 0x00;
  expected[8] = 0xCA;
  expected[9] = 0xFE;
  expected[10] = 0xBA;
  expected[11] = 0xBE;
  expected.insert(expected.begin() + 12, {0x01, 0x02});
  EXPECT_EQ(rtx, expected);
  ASSERT_EQ(sender_.ReSendPacket(0x0102), 18);
  EXPECT_EQ(Seq(transport_.packets[2]), 1);
}

TEST_F(RtpSenderTest, RtxPacketTooLargeIsNotSent) {
  sender_.SetStorePacketsStatus(true, 16);
  ASSERT_EQ(SendFrame(160, 1460), 0);  // a full 1472-octet packet
  sender_.SetRTXStatus(true, true, 0xCAFEBABE);
  // The two extra octets would make 1474, over the 1472 limit; 0 reports that nothing was sent.
  EXPECT_EQ(sender_.ReSendPacket(0x0102), 0);
  EXPECT_EQ(transport_.packets.size(), 1u);
  sender_.SetRTXStatus(false, false, 0);
  EXPECT_EQ(sender_.ReSendPacket(0x0102), 1472);
}

TEST_F(RtpSenderTest, PaddingPacketSizes) {
  // Padding goes out in multiples of 32: 250 gives one packet with 224, and the 26 left over are
  // rounded to 32 in a second.
  ASSERT_EQ(sender_.SendPadData(0, 160, -1, 250), 0);
  ASSERT_EQ(transport_.packets.size(), 2u);
  const struct {
    size_t size;
    uint8_t count;
  } expected[] = {{12 + 224, 224}, {12 + 32, 32}};
  for (size_t i = 0; i < 2; ++i) {
    const Bytes& p = transport_.packets[i];
    EXPECT_EQ(p.size(), expected[i].size);
    EXPECT_EQ(p[0] & 0x20, 0x20);
    EXPECT_EQ(p.back(), expected[i].count);
  }
  transport_.packets.clear();
  ASSERT_EQ(sender_.SendPadData(0, 160, -1, 15), 0);  // rounds to nothing
  EXPECT_TRUE(transport_.packets.empty());
  transport_.fail = true;
  EXPECT_EQ(sender_.SendPadData(0, 160, -1, 250), -1);
}

TEST_F(RtpSenderTest, PacedSendingReleasesFromHistory) {
  sender_.SetStorePacketsStatus(true, 16);
  sender_.SetTransmissionSmoothingStatus(true);
  sender_.SetTargetSendBitrate(80000);
  // With smoothing on, the frame is put in the history and 0 returned, though nothing has been
  // sent yet.
  ASSERT_EQ(SendFrame(160), 0);
  EXPECT_TRUE(transport_.packets.empty());
  clock_.Advance(10);
  sender_.ProcessSendToNetwork();  // 150 octets of budget
  ASSERT_EQ(transport_.packets.size(), 1u);
  EXPECT_EQ(Seq(transport_.packets[0]), 0x0102);
  EXPECT_EQ(sender_.Packets(), 1u);
}

}  // namespace
}  // namespace dederi
