// VP8 descriptors and packet sizes, ULPFEC generation and rebuilding, RED
// splitting, and the video sender's packetization.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "media/rtp/forward_error_correction.h"
#include "media/rtp/producer_fec.h"
#include "media/rtp/receiver_fec.h"
#include "media/rtp/rtp_format_vp8.h"
#include "media/rtp/rtp_receiver_video.h"
#include "media/rtp/rtp_sender.h"
#include "media/rtp/rtp_test_helpers.h"

namespace dederi {
namespace {

using Bytes = std::vector<uint8_t>;
using Fec = ForwardErrorCorrection;

// Cuts a generated frame into packets and, for frames of ten octets or more, parses them and joins
// the payloads again. Octet 0 of the frame is 0, so the P bit is clear and the first packet counts
// as a key frame, which the parser refuses below ten octets. A caller with a larger frame must
// therefore leave room for at least ten octets in the first packet.
std::vector<Bytes> Packetize(uint32_t frameSize, const VP8HeaderInfo& info, int maxPayload) {
  Bytes frame(frameSize);
  // The pattern wraps at 256 and, since 7 is odd, takes 256 steps to repeat, so a lost or
  // misplaced share shows up when joined is compared with frame.
  for (uint32_t i = 0; i < frameSize; ++i) frame[i] = static_cast<uint8_t>(i * 7);
  VP8Packetizer packetizer(frame.data(), frameSize, info, maxPayload);
  std::vector<Bytes> packets;
  bool last = false;
  while (!last) {
    uint8_t buffer[1500];
    int length = 0;
    // A negative result ends the loop and skips the joined check. If it comes on the first call,
    // the caller gets an empty vector.
    if (packetizer.TakeNextPacket(buffer, &length, &last) < 0) {
      return packets;
    }
    packets.emplace_back(buffer, buffer + length);
  }
  // Payload shares put back together give the frame.
  Bytes joined;
  for (const Bytes& p : packets) {
    ModuleRTPUtility::RTPPayload parsed{};
    if (frameSize >= 10) {
      ModuleRTPUtility::RTPPayloadParser parser(kRtpVp8Video, p.data(), static_cast<uint16_t>(p.size()), 0);
      EXPECT_TRUE(parser.Parse(parsed));
      joined.insert(joined.end(), parsed.VP8.data, parsed.VP8.data + parsed.VP8.dataLength);
    }
  }
  if (frameSize >= 10) {
    EXPECT_EQ(joined, frame);
  }
  return packets;
}

TEST(Vp8PacketizerTest, BalancedSizes) {
  struct Case {
    uint32_t frame;
    int room;
    std::vector<size_t> sizes;
  };
  // Shares differ by at most one octet: 2500 octets at 1000 per packet need three packets, and
  // 2500 = 834 + 833 + 833. A frame that exactly fills the room is still cut in two, while 999
  // octets stay whole.
  for (const Case& c : std::vector<Case>{
           {2500, 1000, {834, 833, 833}}, {1000, 1000, {500, 500}}, {999, 1000, {999}}, {5, 1, {1, 1, 1, 1, 1}}}) {
    // The extra octet holds the descriptor, which is one octet long when no optional field is set.
    // It is taken off again when the sizes are collected.
    const auto packets = Packetize(c.frame, EmptyVP8HeaderInfo(), c.room + 1);
    std::vector<size_t> sizes;
    for (const Bytes& p : packets) sizes.push_back(p.size() - 1);
    EXPECT_EQ(sizes, c.sizes) << c.frame;
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.front()[0], 0x10);  // S on the first packet only
    // The last packet carries S only if it is also the first, as in the 999-octet case.
    EXPECT_EQ(packets.back()[0], 0x00 | (packets.size() == 1 ? 0x10 : 0));
  }
}

TEST(Vp8PacketizerTest, DescriptorBytes) {
  struct Case {
    const char* name;
    int16_t pictureId;
    int8_t temporalIdx;
    bool layerSync;
    int32_t keyIdx;
    int16_t tl0;
    Bytes descriptor;
  };
  // A value of -1 leaves a field out. The first octet 0x90 is the extension bit plus S; the second
  // flags picture id (0x80), TL0 index (0x40), temporal index (0x20) and key index (0x10). Picture
  // ids above 127 take two octets with the top bit set: 0x1234 becomes 0x92 0x34. In the last row,
  // temporal 1 without sync and key index 3 share one octet: 0x40 | 0x03 = 0x43.
  for (const Case& c : std::vector<Case>{
           {"picture 127", 127, -1, false, -1, -1, {0x90, 0x80, 0x7F}},
           {"picture 128", 128, -1, false, -1, -1, {0x90, 0x80, 0x80, 0x80}},
           {"picture 0x1234", 0x1234, -1, false, -1, -1, {0x90, 0x80, 0x92, 0x34}},
           {"key index only", -1, -1, false, 5, -1, {0x90, 0x10, 0x05}},
           {"temporal 2 sync", -1, 2, true, -1, -1, {0x90, 0x20, 0xA0}},
           {"all", 5, 1, false, 3, 9, {0x90, 0xF0, 0x05, 0x09, 0x43}},
       }) {
    VP8HeaderInfo info = EmptyVP8HeaderInfo();
    info.pictureId = c.pictureId;
    info.temporalIdx = c.temporalIdx;
    info.layerSync = c.layerSync;
    info.keyIdx = c.keyIdx;
    info.tl0PicIdx = c.tl0;
    const auto packets = Packetize(20, info, 100);
    ASSERT_EQ(packets.size(), 1u) << c.name;
    EXPECT_EQ(Bytes(packets[0].begin(), packets[0].begin() + static_cast<long>(c.descriptor.size())), c.descriptor)
        << c.name;
  }
  VP8HeaderInfo info = EmptyVP8HeaderInfo();
  // Picture id 200 needs the two-octet form, so the descriptor alone takes four octets and cannot
  // fit a limit of two.
  info.pictureId = 200;
  EXPECT_TRUE(Packetize(20, info, 2).empty());
}

TEST(Vp8PayloadParserTest, Descriptors) {
  // Key frame header: P bit clear, 320x240 at octets 6-9.
  const Bytes keyFrame = {0x90, 0x80, 0x81, 0x02, 0x00, 0, 0, 0x9D, 0x01, 0x2A, 0x40, 0x01, 0xF0, 0x00};
  ModuleRTPUtility::RTPPayload parsed{};
  ASSERT_TRUE(ModuleRTPUtility::RTPPayloadParser(kRtpVp8Video, keyFrame.data(), 14, 0).Parse(parsed));
  // The top bit of 0x81 selects the two-octet form and is masked off: (0x01 << 8) | 0x02.
  EXPECT_EQ(parsed.VP8.pictureID, 0x0102);
  EXPECT_TRUE(parsed.VP8.beginningOfPartition);
  EXPECT_EQ(parsed.frameType, ModuleRTPUtility::kIFrame);
  // Sizes are little-endian in the key frame header: 0x40 0x01 is 0x0140, which is 320.
  EXPECT_EQ(parsed.VP8.frameWidth, 320);
  EXPECT_EQ(parsed.VP8.frameHeight, 240);
  // Fourteen octets less the four of the descriptor leave ten, just enough for a key frame.
  EXPECT_EQ(parsed.VP8.dataLength, 10);

  // 0x19 is S plus partition index 9 in the low four bits, which the parser refuses.
  const Bytes partition9 = {0x19, 0x01};
  EXPECT_FALSE(ModuleRTPUtility::RTPPayloadParser(kRtpVp8Video, partition9.data(), 2, 0).Parse(parsed));
  const Bytes descriptorOnly = {0x90, 0x80, 0x81};  // the second picture-id octet is missing
  EXPECT_FALSE(ModuleRTPUtility::RTPPayloadParser(kRtpVp8Video, descriptorOnly.data(), 3, 0).Parse(parsed));
  const Bytes shortKey = {0x10, 0x00, 1, 2};  // a key frame needs 10 octets
  EXPECT_FALSE(ModuleRTPUtility::RTPPayloadParser(kRtpVp8Video, shortKey.data(), 4, 0).Parse(parsed));
  // Without S and with the P bit set in the payload, a single payload octet is enough; the
  // ten-octet rule is for key frames.
  const Bytes delta = {0x00, 0x01};
  ASSERT_TRUE(ModuleRTPUtility::RTPPayloadParser(kRtpVp8Video, delta.data(), 2, 0).Parse(parsed));
  EXPECT_EQ(parsed.frameType, ModuleRTPUtility::kPFrame);
}

// ---- FEC ----

Fec::Packet MediaPacket(uint16_t seq, uint16_t payloadLength, std::mt19937& rng, bool marker = false) {
  Fec::Packet p;
  // The length counts the 12-octet RTP header as well as the payload.
  p.length = static_cast<uint16_t>(12 + payloadLength);
  p.data[0] = 0x80;
  p.data[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | 96);
  p.data[2] = static_cast<uint8_t>(seq >> 8);
  p.data[3] = static_cast<uint8_t>(seq);
  // Sequence number 2 gives 96000. RebuildsALostPacketFromRed repeats this formula to check the
  // rebuilt timestamp, so both must change together.
  const uint32_t ts = 90000u + seq * 3000u;
  for (int i = 0; i < 4; ++i) p.data[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
  const uint32_t ssrc = 0xCAFEBABE;
  for (int i = 0; i < 4; ++i) p.data[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  // Payload octets come from the caller's seeded generator, so a failing run can be repeated
  // exactly.
  for (int i = 12; i < p.length; ++i) p.data[i] = static_cast<uint8_t>(rng());
  return p;
}

TEST(FecTest, GenerationRules) {
  // 51 is a fifth of 255, so ten media packets get two FEC packets. Three packets at factor 1 come
  // to far less than one, yet still get one; factor 0 gives none.
  EXPECT_EQ(Fec::NumFecPackets(10, 51), 2);
  EXPECT_EQ(Fec::NumFecPackets(3, 1), 1);
  EXPECT_EQ(Fec::NumFecPackets(3, 0), 0);

  std::mt19937 rng(1);
  Fec fec(0);
  std::vector<Fec::Packet> media;
  for (uint16_t s = 0; s < 17; ++s) media.push_back(MediaPacket(static_cast<uint16_t>(100 + s), 50, rng));
  Fec::PacketList list;
  // Addresses are taken only after media is full, because push_back may move the elements and
  // leave earlier pointers dangling.
  for (auto& p : media) list.push_back(&p);
  Fec::PacketList out;
  ASSERT_EQ(fec.GenerateFEC(list, 255, 0, false, kFecMaskRandom, &out), 0);
  ASSERT_EQ(out.size(), 17u);
  // A short mask has 16 columns, so the 17th media packet forces the long form.
  EXPECT_EQ(out.front()->data[0] & 0x40, 0x40);  // long mask
  EXPECT_EQ(out.front()->length, 10 + 10 + 50);  // FEC header, long ULP header, payload

  // Sequence gap: 10, 11, 13 leave a zero column for 12.
  std::vector<Fec::Packet> gap = {MediaPacket(10, 20, rng), MediaPacket(11, 20, rng), MediaPacket(13, 20, rng)};
  Fec::PacketList gapList = {&gap[0], &gap[1], &gap[2]};
  Fec::PacketList gapOut;
  ASSERT_EQ(fec.GenerateFEC(gapList, 64, 0, false, kFecMaskRandom, &gapOut), 0);
  ASSERT_EQ(gapOut.size(), 1u);
  // The mask starts at octet 12, after the 10-octet FEC header and two octets of protection
  // length. 0xD0 is 1101 0000: counted from base 10 in octets 2 and 3, the columns of 10, 11 and
  // 13 are set and that of 12 is clear.
  EXPECT_EQ(gapOut.front()->data[12], 0xD0);
  EXPECT_EQ(gapOut.front()->data[13], 0x00);
  EXPECT_EQ(gapOut.front()->data[2], 0);
  EXPECT_EQ(gapOut.front()->data[3], 10);

  // The whole packet is 1455 octets, header included, and is refused for its size even though it
  // is the only one in the list.
  Fec::Packet big = MediaPacket(1, 1455 - 12, rng);
  Fec::PacketList bigList = {&big};
  Fec::PacketList bigOut;
  EXPECT_EQ(fec.GenerateFEC(bigList, 255, 0, false, kFecMaskRandom, &bigOut), -1);
  Fec::PacketList empty;
  EXPECT_EQ(fec.GenerateFEC(empty, 255, 0, false, kFecMaskRandom, &bigOut), -1);
  // The third argument asks for 4 packets out of a list of three, which is refused.
  EXPECT_EQ(fec.GenerateFEC(gapList, 255, 4, false, kFecMaskRandom, &bigOut), -1);

  // Quoted mask rows.
  EXPECT_EQ(FecPacketMaskRow(kFecMaskRandom, 4, 4, 2), 0b1100u);
  EXPECT_EQ(FecPacketMaskRow(kFecMaskBursty, 12, 12, 8), 0b110000000u);
  // With a single FEC packet, its row has all twelve columns set, so it covers every media packet.
  EXPECT_EQ(FecPacketMaskRow(kFecMaskBursty, 12, 1, 0), 0xFFFu);
}

TEST(FecTest, RandomLossRoundTripsAreByteIdentical) {
  // The fixed seed makes all 200 trials repeatable. A trial may lose more than its FEC packets can
  // repair; that is no failure, since the loop below checks only what was rebuilt.
  std::mt19937 rng(7);
  int rebuiltTotal = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const int k = 1 + static_cast<int>(rng() % 24);
    const uint8_t factor = static_cast<uint8_t>(40 + rng() % 216);
    const FecMaskType type = (rng() % 2) != 0 ? kFecMaskBursty : kFecMaskRandom;
    // 65520 + 16 wraps to 0, so media and FEC numbers can lie on both sides of the wrap.
    const uint16_t base = static_cast<uint16_t>(65520 + rng() % 30);  // crosses the wrap sometimes
    std::vector<Fec::Packet> media;
    for (int i = 0; i < k; ++i) {
      media.push_back(
          MediaPacket(static_cast<uint16_t>(base + i), static_cast<uint16_t>(1 + rng() % 400), rng, i == k - 1));
    }
    Fec::PacketList list;
    for (auto& p : media) list.push_back(&p);
    Fec sender(0);
    Fec::PacketList fecPackets;
    ASSERT_EQ(sender.GenerateFEC(list, factor, 0, false, type, &fecPackets), 0);

    Fec receiver(0);
    Fec::ReceivedPacketList received;
    std::map<uint16_t, const Fec::Packet*> lost;
    for (auto& p : media) {
      const uint16_t seq = static_cast<uint16_t>((p.data[2] << 8) | p.data[3]);
      // About a quarter of the media packets are dropped. FEC packets are not dropped, and lost
      // keeps pointers into media for the later comparison.
      if (rng() % 100 < 25) {
        lost[seq] = &p;
        continue;
      }
      Fec::ReceivedPacket r;
      r.seqNum = seq;
      r.ssrc = 0xCAFEBABE;
      // The receiver works on a copy, so nothing it does can change the originals that the rebuilt
      // packets are compared with.
      r.pkt = std::make_shared<Fec::Packet>(p);
      received.push_back(r);
    }
    // FEC packets continue the media numbering, and the 16-bit type makes both the cast and the
    // increment wrap.
    uint16_t fecSeq = static_cast<uint16_t>(base + k);
    for (Fec::Packet* f : fecPackets) {
      Fec::ReceivedPacket r;
      r.seqNum = fecSeq++;
      r.ssrc = 0xCAFEBABE;
      r.isFec = true;
      r.pkt = std::make_shared<Fec::Packet>(*f);
      received.push_back(r);
    }
    Fec::RecoveredPacketList recovered;
    ASSERT_EQ(receiver.DecodeFEC(&received, &recovered), 0);
    EXPECT_TRUE(received.empty());
    // The list holds received media as well as rebuilt packets; wasRecovered tells them apart.
    for (const Fec::RecoveredPacket& r : recovered) {
      if (!r.wasRecovered) continue;
      ++rebuiltTotal;
      auto it = lost.find(r.seqNum);
      // Looking in lost also catches a packet that was rebuilt although it had arrived.
      ASSERT_NE(it, lost.end());
      ASSERT_EQ(r.pkt->length, it->second->length);
      EXPECT_EQ(std::memcmp(r.pkt->data, it->second->data, r.pkt->length), 0) << "trial " << trial;
    }
    // A single loss under a row that covers everything is always rebuilt.
    if (fecPackets.size() == 1 && lost.size() == 1) {
      // The k - 1 received packets and the rebuilt one add up to the full count.
      EXPECT_EQ(recovered.size(), media.size());
    }
  }
  // Without this bound the test would pass even if the decoder rebuilt nothing.
  EXPECT_GT(rebuiltTotal, 100);
}

// Records delivered packets in callback order. The payload is copied, so items stay readable
// whatever happens to the receiver's buffer after the callback.
class Collector : public RecoveredPacketReceiver {
 public:
  int32_t ReceiveRecoveredPacketCallback(DedEriRTPHeader* header, const uint8_t* payload, uint16_t length) override {
    delivered.push_back({header->header, Bytes(payload, payload + length)});
    return 0;
  }
  struct Item {
    RTPHeader header;
    Bytes payload;
  };
  std::vector<Item> delivered;
};

// Parses the RTP header, adds the packet and then processes it. The receiver gets a pointer to the
// whole packet but a length without the header. If adding fails, that error is returned and
// processing is skipped; isFec may be null.
int32_t FeedRed(ReceiverFEC& receiver, const uint8_t* data, int length, bool* isFec) {
  DedEriRTPHeader header{};
  ModuleRTPUtility::RTPHeaderParser parser(data, static_cast<size_t>(length));
  EXPECT_TRUE(parser.Parse(header));
  bool fecFlag = false;
  const int32_t ret =
      receiver.AddReceivedFECPacket(&header, data, static_cast<uint16_t>(length - header.header.headerLength), fecFlag);
  if (isFec != nullptr) *isFec = fecFlag;
  return ret != 0 ? ret : receiver.ProcessReceivedFEC();
}

TEST(ReceiverFecTest, RebuildsALostPacketFromRed) {
  std::mt19937 rng(3);
  std::vector<Fec::Packet> media = {MediaPacket(1, 30, rng), MediaPacket(2, 45, rng, true), MediaPacket(3, 12, rng)};
  Fec fec(0);
  Fec::PacketList list = {&media[0], &media[1], &media[2]};
  Fec::PacketList out;
  // Three packets at factor 64 give one FEC packet. Its mask 0xE0 is 1110 0000, so it covers 1, 2
  // and 3, and one missing packet can be rebuilt from the other two.
  ASSERT_EQ(fec.GenerateFEC(list, 64, 0, false, kFecMaskRandom, &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front()->data[12], 0xE0);

  Collector collector;
  ReceiverFEC receiver(0, &collector);
  receiver.SetPayloadTypeFEC(98);
  // Index 1, sequence number 2, is left out and plays the lost packet.
  for (int i : {0, 2}) {
    auto red = ProducerFec::BuildRedPacket(media[i].data, media[i].length - 12, 12, 97);
    bool isFec = true;
    ASSERT_EQ(FeedRed(receiver, red->data(), red->length(), &isFec), 0);
    EXPECT_FALSE(isFec);
  }
  // The 13 extra octets are the RTP header and the one-octet RED block header. The RTP header is
  // borrowed from the last media packet, so its sequence number has to be moved on to 4.
  RedPacket fecRed(out.front()->length + 13);
  fecRed.CreateHeader(media[2].data, 12, 97, 98);
  fecRed.SetSeqNum(4);
  fecRed.ClearMarkerBit();
  fecRed.AssignPayload(out.front()->data, out.front()->length);
  bool isFec = false;
  ASSERT_EQ(FeedRed(receiver, fecRed.data(), fecRed.length(), &isFec), 0);
  EXPECT_TRUE(isFec);

  ASSERT_EQ(collector.delivered.size(), 3u);
  EXPECT_EQ(collector.delivered[0].header.sequenceNumber, 1);
  EXPECT_EQ(collector.delivered[1].header.sequenceNumber, 3);
  // The rebuilt packet comes last because it can only be made once the FEC packet is in, so
  // delivery order is 1, 3, 2.
  const Collector::Item& rebuilt = collector.delivered[2];
  EXPECT_EQ(rebuilt.header.sequenceNumber, 2);
  EXPECT_TRUE(rebuilt.header.markerBit);
  EXPECT_EQ(rebuilt.header.payloadType, 96);
  EXPECT_EQ(rebuilt.header.timestamp, 90000u + 2 * 3000u);
  // At 45 octets this is the longest of the three payloads, so its tail lies beyond the end of
  // both packets it is rebuilt from.
  EXPECT_EQ(rebuilt.payload, Bytes(media[1].data + 12, media[1].data + media[1].length));

  // The same FEC packet again rebuilds nothing new.
  ASSERT_EQ(FeedRed(receiver, fecRed.data(), fecRed.length(), nullptr), 0);
  EXPECT_EQ(collector.delivered.size(), 3u);
}

TEST(ReceiverFecTest, MalformedRedIsRefused) {
  Collector collector;
  ReceiverFEC receiver(0, &collector);
  // A bare 12-octet RTP header with RED type 97. Each case appends its blocks to a copy, and the
  // lengths passed below leave these 12 octets out.
  Bytes packet = {0x80, 97, 0, 5, 0, 0, 0, 1, 0, 0, 0, 2};
  bool isFec = false;
  DedEriRTPHeader header{};
  header.header.headerLength = 12;
  header.header.sequenceNumber = 5;
  // No FEC type set yet.
  Bytes single = packet;
  single.insert(single.end(), {96, 1, 2, 3});
  EXPECT_EQ(receiver.AddReceivedFECPacket(&header, single.data(), 4, isFec), -1);
  receiver.SetPayloadTypeFEC(98);
  // F set with a non-zero timestamp offset.
  Bytes offset = packet;
  // The three octets after the type hold a 14-bit offset and a 10-bit length: 0x00 0x04 0x02 is
  // offset 1, length 2.
  offset.insert(offset.end(), {0x80 | 96, 0x00, 0x04, 0x02, 98, 1, 2, 3, 4});
  EXPECT_EQ(receiver.AddReceivedFECPacket(&header, offset.data(), 9, isFec), -1);
  // First block longer than the payload.
  Bytes tooLong = packet;
  // The first block claims 0x20 = 32 octets, but only two follow the block headers.
  tooLong.insert(tooLong.end(), {0x80 | 96, 0x00, 0x00, 0x20, 98, 1, 2});
  EXPECT_EQ(receiver.AddReceivedFECPacket(&header, tooLong.data(), 7, isFec), -1);
  // Three blocks.
  Bytes three = packet;
  // The second block header has its top bit set too, which announces a third block.
  three.insert(three.end(), {0x80 | 96, 0x00, 0x00, 0x01, 0x80 | 96, 1, 2, 3});
  EXPECT_EQ(receiver.AddReceivedFECPacket(&header, three.data(), 8, isFec), -1);
  // Two good blocks: media delivered, the FEC block kept.
  Bytes two = packet;
  // The first block is two octets long, AA BB; the remaining twelve belong to the block of type
  // 98.
  two.insert(two.end(), {0x80 | 96, 0x00, 0x00, 0x02, 98, 0xAA, 0xBB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  ASSERT_EQ(receiver.AddReceivedFECPacket(&header, two.data(), static_cast<uint16_t>(two.size() - 12), isFec), 0);
  ASSERT_EQ(receiver.ProcessReceivedFEC(), 0);
  ASSERT_EQ(collector.delivered.size(), 1u);
  EXPECT_EQ(collector.delivered[0].payload, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(collector.delivered[0].header.payloadType, 96);
}

// ---- Video sender ----

struct VideoSender {
  // Members are built in declaration order, so clock and transport must stay declared before
  // sender, which holds pointers to them and is destroyed first.
  VideoSender() : clock(100000), sender(1, false, &clock) {
    sender.RegisterSendTransport(&transport);
    char i420[kRtpPayloadNameSize] = "I420";
    char vp8[kRtpPayloadNameSize] = "VP8";
    EXPECT_EQ(sender.RegisterPayload(i420, 96, 90000, 0, 0), 0);
    EXPECT_EQ(sender.RegisterPayload(vp8, 100, 90000, 0, 0), 0);
  }
  std::vector<size_t> PayloadSizes() {
    std::vector<size_t> sizes;
    // Subtracting 12 is right only for packets with a plain RTP header, without CSRCs or
    // extensions.
    for (const Bytes& p : transport.packets) sizes.push_back(p.size() - 12);
    return sizes;
  }
  testing::FakeClock clock;
  testing::CapturingTransport transport;
  RTPSender sender;
};

TEST(VideoSenderTest, GenericFramesAreCutToTheLargestChunks) {
  const Bytes frame(3000, 0x55);
  VideoSender v;
  ASSERT_EQ(v.sender.SendOutgoingData(kVideoFrameKey, 96, 1234, 100000, frame.data(), 3000, nullptr), 0);
  // Unlike VP8 shares, generic chunks are filled to the limit and the rest goes last: 3000 - 2 *
  // 1460 = 80.
  EXPECT_EQ(v.PayloadSizes(), (std::vector<size_t>{1460, 1460, 80}));
  for (size_t i = 0; i < v.transport.packets.size(); ++i) {
    const Bytes& p = v.transport.packets[i];
    // Only the last packet of the frame carries the marker bit.
    EXPECT_EQ((p[1] & 0x80) != 0, i == 2);
    EXPECT_EQ(testing::Word(p, 4), 1234u);
  }
  EXPECT_EQ(v.sender.SendOutgoingData(kVideoFrameKey, 96, 1234, 100000, frame.data(), 0, nullptr), -1);
  EXPECT_EQ(v.transport.packets.size(), 3u);

  VideoSender withFec;
  ASSERT_EQ(withFec.sender.SetGenericFECStatus(true, 97, 98), 0);
  ASSERT_EQ(withFec.sender.SendOutgoingData(kVideoFrameKey, 96, 1, 100000, frame.data(), 3000, nullptr), 0);
  // RED octet plus 1441-octet chunks.
  EXPECT_EQ(withFec.PayloadSizes(), (std::vector<size_t>{1442, 1442, 119}));
  // RTP carries the RED type 97, while the media type 96 moves into the first payload octet.
  EXPECT_EQ(withFec.transport.packets[0][1] & 0x7F, 97);
  EXPECT_EQ(withFec.transport.packets[0][12], 96);
}

TEST(VideoSenderTest, HigherTemporalLayersAreNotProtected) {
  const Bytes frame(400, 0x11);
  // Factor 255 is the strongest protection, so a run without FEC packets must come from the
  // temporal index.
  const FecProtectionParams params{255, false, 1, kFecMaskRandom};
  for (const auto& [temporalIdx, expectFec] : std::vector<std::pair<int8_t, bool>>{{0, true}, {1, false}}) {
    VideoSender v;
    v.sender.SetGenericFECStatus(true, 97, 98);
    v.sender.SetFecParameters(&params, &params);
    RTPVideoHeader hdr{};
    hdr.codecHeader = EmptyVP8HeaderInfo();
    hdr.codecHeader.temporalIdx = temporalIdx;
    ASSERT_EQ(v.sender.SendOutgoingData(kVideoFrameDelta, 100, 1, 100000, frame.data(), 400, nullptr, nullptr, &hdr),
              0);
    bool sawFec = false;
    // Octet 12 is the RED block header, so 98 there marks an FEC packet.
    for (const Bytes& p : v.transport.packets) sawFec = sawFec || p[12] == 98;
    EXPECT_EQ(sawFec, expectFec) << int(temporalIdx);
  }
}

}  // namespace
}  // namespace dederi
