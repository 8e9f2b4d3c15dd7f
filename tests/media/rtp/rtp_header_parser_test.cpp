/*
 * Feeds hand-built byte arrays to the RTP header parser and checks which it accepts and which
 * fields it fills in. Most packets start as a 12-octet header from one helper, get CSRCs, an
 * extension block or payload added, and go through a second helper that runs the parser and hands
 * back its verdict and header. The remaining tests cover the RTCP check on the second octet, the
 * registry that ties extension ids to types, and the byte-order and string helpers. Each test
 * builds its own data, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "media/rtp/rtp_header_extension.h"
#include "media/rtp/rtp_utility.h"

namespace dederi {
namespace {

using ModuleRTPUtility::RTPHeaderParser;

// `first` holds version, padding, extension and CSRC count, so 0x80 is plain version 2 and 0x90
// adds the extension bit. The other octets are constant: marker set, payload type 0, timestamp
// 0x1F40 = 8000. `extra` appends zero octets for the caller to overwrite.
std::vector<uint8_t> FixedHeader(uint8_t first = 0x80, size_t extra = 0) {
  const uint8_t fixed[12] = {first, 0x80 | 0, 0x12, 0x34, 0x00, 0x00, 0x1F, 0x40, 0xDE, 0xAD, 0xBE, 0xEF};
  std::vector<uint8_t> p(12 + extra, 0);
  std::copy(std::begin(fixed), std::end(fixed), p.begin());
  return p;
}

// The header is zeroed before parsing, so a field the parser leaves alone reads as 0. It is copied
// to `out` even when parsing fails.
bool Parse(const std::vector<uint8_t>& p, DedEriRTPHeader* out = nullptr, const RtpHeaderExtensionMap* map = nullptr) {
  DedEriRTPHeader header{};
  bool ok = RTPHeaderParser(p.data(), p.size()).Parse(header, map);
  if (out != nullptr) {
    *out = header;
  }
  return ok;
}

TEST(RtpHeaderParser, AcceptanceTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    bool accepted;
    uint16_t headerLength;
  };
  // `words` is what the packet claims and `dataOctets` what it carries, so the two can disagree.
  // Only the low octet of the count is written, which limits `words` to 255.
  auto withExtension = [](uint16_t profile, uint16_t words, size_t dataOctets) {
    std::vector<uint8_t> p = FixedHeader(0x90, 4 + dataOctets);
    p[12] = static_cast<uint8_t>(profile >> 8);
    p[13] = static_cast<uint8_t>(profile);
    p[15] = static_cast<uint8_t>(words);
    return p;
  };
  // A CSRC count of 15 needs 15 * 4 = 60 octets, giving a 72-octet header; with 59 the last entry
  // is cut short.
  std::vector<uint8_t> cc15 = FixedHeader(0x8F, 60);
  std::vector<uint8_t> cc15Short = FixedHeader(0x8F, 59);
  std::vector<uint8_t> elevenOctets = FixedHeader();
  elevenOctets.pop_back();
  // Two words claim 8 octets, so 7 must fail. An accepted block adds its own 4 octets plus the
  // data: 12 + 4 + 4 = 20 for one word.
  const Case cases[] = {
      {"11 octets", elevenOctets, false, 0},
      {"bare 12 octets", FixedHeader(), true, 12},
      {"version 1", FixedHeader(0x7F), false, 0},
      {"version 3", FixedHeader(0xC0), false, 0},
      {"15 CSRCs fit", cc15, true, 72},
      {"15 CSRCs one octet short", cc15Short, false, 0},
      {"X with 3 octets after CSRCs", FixedHeader(0x90, 3), false, 0},
      {"word count past the end", withExtension(0xBEDE, 2, 7), false, 0},
      {"word count 0", withExtension(0xBEDE, 0, 0), true, 16},
      {"other profile skipped whole", withExtension(0x1000, 1, 4), true, 20},
  };
  for (const Case& c : cases) {
    DedEriRTPHeader header{};
    EXPECT_EQ(Parse(c.packet, &header), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(header.header.headerLength, c.headerLength) << c.name;
      EXPECT_EQ(header.extension.transmissionTimeOffset, 0) << c.name;
    }
  }
}

TEST(RtpHeaderParser, FieldsCsrcsAndPadding) {
  // 0xA2 is binary 10 1 0 0010. The two CSRCs end the header at 12 + 8 = 20, and the 3 octets
  // after them are not counted in it.
  std::vector<uint8_t> p = FixedHeader(0xA2, 8 + 3);  // P set, CC = 2
  p[12] = 0x01;
  p[15] = 0x02;
  p[19] = 0x03;
  p.back() = 0xEE;  // taken as the padding count whatever its value
  DedEriRTPHeader h{};
  ASSERT_TRUE(Parse(p, &h));
  EXPECT_TRUE(h.header.markerBit);
  EXPECT_EQ(h.header.payloadType, 0);
  EXPECT_EQ(h.header.sequenceNumber, 0x1234);
  EXPECT_EQ(h.header.timestamp, 8000u);
  EXPECT_EQ(h.header.ssrc, 0xDEADBEEFu);
  EXPECT_EQ(h.header.numCSRCs, 2);
  EXPECT_EQ(h.type.Audio.numEnergy, 2);
  EXPECT_EQ(h.header.arrOfCSRCs[0], 0x01000002u);
  EXPECT_EQ(h.header.arrOfCSRCs[1], 0x00000003u);
  EXPECT_EQ(h.header.paddingLength, 0xEE);
  EXPECT_EQ(h.header.headerLength, 20);
}

TEST(RtpHeaderParser, OneByteElements) {
  RtpHeaderExtensionMap map;
  ASSERT_EQ(map.Register(kRtpExtensionAudioLevel, 1), 0);
  ASSERT_EQ(map.Register(kRtpExtensionTransmissionTimeOffset, 3), 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> elements;  // padded to whole words
    int32_t offset;
  };
  // An element's first octet is the id in the high four bits and the data length minus one in the
  // low four: 0x32 is id 3 with 3 octets. Those form a signed 24-bit value, so FF FF FE gives -2.
  // In the "stops" rows the later offset element must stay unread.
  const Case cases[] = {
      {"negative offset", {0x32, 0xFF, 0xFF, 0xFE}, -2},
      {"positive offset", {0x32, 0x00, 0x00, 0x05}, 5},
      {"level then offset", {0x10, 0x9E, 0x00, 0x32, 0x00, 0x00, 0x07, 0x00}, 7},
      {"unregistered id stops", {0x52, 0x00, 0x00, 0x05, 0x32, 0x00, 0x00, 0x09}, 0},
      {"id 15 stops", {0xF0, 0x32, 0x00, 0x00}, 0},
      {"wrong offset length", {0x31, 0x00, 0x05, 0x00}, 0},
      {"element past the block", {0x10, 0x9E, 0x32, 0x00}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> p = FixedHeader(0x90);
    // The length field counts 32-bit words, so a row whose size is not a multiple of 4 would be
    // truncated here and understate the block.
    p.insert(p.end(), {0xBE, 0xDE, 0x00, static_cast<uint8_t>(c.elements.size() / 4)});
    p.insert(p.end(), c.elements.begin(), c.elements.end());
    p.push_back(0x55);  // payload
    DedEriRTPHeader h{};
    ASSERT_TRUE(Parse(p, &h, &map)) << c.name;
    EXPECT_EQ(h.extension.transmissionTimeOffset, c.offset) << c.name;
    // The whole block counts towards the header even when element parsing stopped early.
    EXPECT_EQ(h.header.headerLength, 16 + c.elements.size()) << c.name;
  }
}

TEST(RtpHeaderParser, RtcpSecondOctet) {
  struct Case {
    uint8_t second;
    bool rtcp;
  };
  const Case cases[] = {{192, true},  {195, true},  {200, true},  {207, true},
                        {193, false}, {196, false}, {208, false}, {0, false}};
  for (const Case& c : cases) {
    const uint8_t packet[2] = {0x80, c.second};
    EXPECT_EQ(RTPHeaderParser(packet, 2).RTCP(), c.rtcp) << int{c.second};
  }
  EXPECT_FALSE(RTPHeaderParser(nullptr, 0).RTCP());
}

// Ids 1 to 14 are usable, and one id cannot serve two types.
TEST(RtpHeaderExtensionMap, RegistryRules) {
  RtpHeaderExtensionMap map;
  EXPECT_EQ(map.Register(kRtpExtensionAudioLevel, 0), -1);
  EXPECT_EQ(map.Register(kRtpExtensionAudioLevel, 15), -1);
  EXPECT_EQ(map.Register(kRtpExtensionAudioLevel, 5), 0);
  EXPECT_EQ(map.Register(kRtpExtensionTransmissionTimeOffset, 5), -1);
  EXPECT_EQ(map.GetTotalLengthInBytes(), 0);  // the audio level block is written by the audio sender
  EXPECT_EQ(map.Register(kRtpExtensionTransmissionTimeOffset, 7), 0);
  // 4 octets of block header plus one id octet and 3 of offset.
  EXPECT_EQ(map.GetTotalLengthInBytes(), 8);
  EXPECT_EQ(map.GetLengthUntilBlockStartInBytes(kRtpExtensionTransmissionTimeOffset), 4);
  EXPECT_EQ(map.First(), kRtpExtensionAudioLevel);
  EXPECT_EQ(map.Next(kRtpExtensionAudioLevel), kRtpExtensionTransmissionTimeOffset);
  EXPECT_EQ(map.Next(kRtpExtensionTransmissionTimeOffset), kRtpExtensionNone);

  RtpHeaderExtensionMap copy;
  map.GetCopy(&copy);
  uint8_t id = 0;
  ASSERT_EQ(copy.GetId(kRtpExtensionTransmissionTimeOffset, &id), 0);
  EXPECT_EQ(id, 7);
  // Removing from the copy must leave the source map intact, which the final size check confirms.
  EXPECT_EQ(copy.Deregister(kRtpExtensionTransmissionTimeOffset), 0);
  EXPECT_EQ(copy.Deregister(kRtpExtensionTransmissionTimeOffset), 0);  // absent: still 0
  RTPExtensionType type = kRtpExtensionNone;
  EXPECT_EQ(copy.GetType(7, &type), -1);
  EXPECT_EQ(copy.GetLengthUntilBlockStartInBytes(kRtpExtensionTransmissionTimeOffset), -1);
  EXPECT_EQ(map.Size(), 2);
}

TEST(RtpUtility, BigEndianHelpersAndNames) {
  uint8_t b[4] = {};
  ModuleRTPUtility::AssignUWord32ToBuffer(b, 0x01020304);
  EXPECT_EQ(ModuleRTPUtility::BufferToUWord32(b), 0x01020304u);
  EXPECT_EQ(b[0], 0x01);
  // Only the low 24 bits are stored, so 0xAA is dropped and 0xBB comes first.
  ModuleRTPUtility::AssignUWord24ToBuffer(b, 0xAABBCCDD);
  EXPECT_EQ(b[0], 0xBB);
  EXPECT_EQ(b[2], 0xDD);
  ModuleRTPUtility::AssignUWord16ToBuffer(b, 0xBEDE);
  EXPECT_EQ(ModuleRTPUtility::BufferToUWord16(b), 0xBEDE);
  EXPECT_TRUE(ModuleRTPUtility::StringCompare("Telephone-Event", "telephone-event", 15));
  EXPECT_TRUE(ModuleRTPUtility::StringCompare("CN", "cn", 2));
  EXPECT_FALSE(ModuleRTPUtility::StringCompare("PCMU", "PCMA", 4));
}

}  // namespace
}  // namespace dederi
