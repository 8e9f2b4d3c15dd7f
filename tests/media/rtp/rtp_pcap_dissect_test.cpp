// Packets from the send path, written to a capture file and read back by an
// independent RTP dissector.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/rtp/rtp_sender.h"
#include "rtp_test_helpers.h"

namespace dederi {
namespace {

using testing::CapturingTransport;
using testing::FakeClock;
using Bytes = std::vector<uint8_t>;

void Put16(std::ofstream& out, uint16_t v) {
  out.write(reinterpret_cast<const char*>(&v), 2);
}
void Put32(std::ofstream& out, uint32_t v) {
  out.write(reinterpret_cast<const char*>(&v), 4);
}

// Ethernet / IPv4 / UDP to 127.0.0.1:5004 around each packet.
void WritePcap(const std::string& path, const std::vector<Bytes>& packets) {
  std::ofstream out(path, std::ios::binary);
  Put32(out, 0xA1B2C3D4);
  Put16(out, 2);
  Put16(out, 4);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 65535);
  Put32(out, 1);
  uint32_t second = 1700000000;
  for (const Bytes& rtp : packets) {
    Bytes frame = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0x08, 0x00};
    const uint16_t ipLength = static_cast<uint16_t>(20 + 8 + rtp.size());
    Bytes ip = {0x45,
                0,
                static_cast<uint8_t>(ipLength >> 8),
                static_cast<uint8_t>(ipLength),
                0,
                0,
                0x40,
                0,
                64,
                17,
                0,
                0,
                127,
                0,
                0,
                1,
                127,
                0,
                0,
                1};
    uint32_t sum = 0;
    for (size_t i = 0; i < ip.size(); i += 2) {
      sum += (ip[i] << 8) | ip[i + 1];
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = ~sum & 0xFFFF;
    ip[10] = static_cast<uint8_t>(sum >> 8);
    ip[11] = static_cast<uint8_t>(sum);
    const uint16_t udpLength = static_cast<uint16_t>(8 + rtp.size());
    Bytes udp = {0x13, 0x8C, 0x13, 0x8C, static_cast<uint8_t>(udpLength >> 8), static_cast<uint8_t>(udpLength), 0, 0};
    frame.insert(frame.end(), ip.begin(), ip.end());
    frame.insert(frame.end(), udp.begin(), udp.end());
    frame.insert(frame.end(), rtp.begin(), rtp.end());
    Put32(out, second++);
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(frame.size()));
    Put32(out, static_cast<uint32_t>(frame.size()));
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
}

std::vector<std::string> RunCommand(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return lines;
  }
  char line[4096];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
      s.pop_back();
    }
    lines.push_back(s);
  }
  pclose(pipe);
  return lines;
}

bool HaveTshark() {
  return system("command -v tshark >/dev/null 2>&1") == 0;
}

TEST(RtpPcapDissect, SpeechAndEventsAreValidRtp) {
  if (!HaveTshark()) {
    GTEST_SKIP() << "tshark is not installed; skipping the dissector check";
  }
  FakeClock clock;
  CapturingTransport transport;
  RTPSender sender(1, true, &clock);
  sender.RegisterSendTransport(&transport);
  sender.SetSSRC(0x11223344);
  sender.SetSequenceNumber(500);
  sender.SetStartTimestamp(0, true);
  char pcmu[kRtpPayloadNameSize] = "PCMU";
  char events[kRtpPayloadNameSize] = "telephone-event";
  ASSERT_EQ(sender.RegisterPayload(pcmu, 0, 8000, 1, 0), 0);
  ASSERT_EQ(sender.RegisterPayload(events, 101, 8000, 1, 0), 0);
  const uint32_t csrcs[3] = {0xA, 0xB, 0xC};
  sender.SetCSRCs(csrcs, 3);
  sender.SetAudioLevelIndicationStatus(true, 1);
  sender.SetAudioLevel(30);

  Bytes payload(160, 0xFF);
  ASSERT_EQ(sender.SendOutgoingData(kAudioFrameSpeech, 0, 0, -1, payload.data(), 160, nullptr), 0);
  ASSERT_EQ(sender.SendTelephoneEvent(9, 40, 10), 0);
  for (uint32_t ts = 160; ts <= 480; ts += 160) {
    clock.Advance(20);
    ASSERT_EQ(sender.SendOutgoingData(kAudioFrameSpeech, 0, ts, -1, payload.data(), 160, nullptr), 0);
  }
  ASSERT_EQ(transport.packets.size(), 5u);  // speech, event 160, three end packets at 320

  const std::string path = "/tmp/zelcc-rtp-" + std::to_string(getpid()) + ".pcap";
  WritePcap(path, transport.packets);
  const std::string command =
      "tshark -r " + path +
      " -d udp.port==5004,rtp -o rtpevent.event_payload_type_value:101 -T fields -E separator=, "
      "-e rtp.version -e rtp.seq -e rtp.p_type -e rtp.marker -e rtp.timestamp -e rtp.ssrc -e rtp.cc "
      "-e rtp.csrc.item -e rtpevent.event_id -e rtpevent.end_of_event -e rtpevent.duration 2>/dev/null";
  const std::vector<std::string> lines = RunCommand(command);
  unlink(path.c_str());
  ASSERT_EQ(lines.size(), 5u) << (lines.empty() ? std::string() : lines[0]);

  const std::vector<std::string> expected = {
      "2,500,0,1,0,0x11223344,3,0x0000000a,0x0000000b,0x0000000c,,,",
      "2,501,101,1,160,0x11223344,0,,9,0,160",
      "2,502,101,0,160,0x11223344,0,,9,1,320",
      "2,503,101,0,160,0x11223344,0,,9,1,320",
      "2,504,101,0,160,0x11223344,0,,9,1,320",
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i], expected[i]) << i;
  }
}

}  // namespace
}  // namespace dederi
