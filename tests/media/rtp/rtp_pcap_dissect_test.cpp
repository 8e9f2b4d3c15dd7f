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
#include "pcap_test_helpers.h"
#include "rtp_test_helpers.h"

namespace dederi {
namespace {

using testing::CapturingTransport;
using testing::FakeClock;
using Bytes = std::vector<uint8_t>;

// Sends one speech frame and one telephone event, then compares what tshark reads from the capture
// with hand-written rows.
TEST(RtpPcapDissect, SpeechAndEventsAreValidRtp) {
  if (!testing::HaveProgram("tshark")) {
    GTEST_SKIP() << "tshark is not installed; skipping the dissector check";
  }
  FakeClock clock;
  CapturingTransport transport;
  RTPSender sender(1, true, &clock);
  sender.RegisterSendTransport(&transport);
  sender.SetSSRC(0x11223344);
  sender.SetSequenceNumber(500);
  // Forcing the start timestamp to 0 makes the timestamps on the wire equal those passed in, so
  // the expected rows can be exact.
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
  // This sends nothing by itself; the audio calls in the loop drive the event, which takes the
  // place of their speech. Its 40 ms are 320 samples at 8 kHz.
  ASSERT_EQ(sender.SendTelephoneEvent(9, 40, 10), 0);
  for (uint32_t ts = 160; ts <= 480; ts += 160) {
    clock.Advance(20);
    ASSERT_EQ(sender.SendOutgoingData(kAudioFrameSpeech, 0, ts, -1, payload.data(), 160, nullptr), 0);
  }
  ASSERT_EQ(transport.packets.size(), 5u);  // speech, event 160, three end packets at 320

  // The process number keeps parallel runs from writing to the same file.
  const std::string path = "/tmp/zelcc-rtp-" + std::to_string(getpid()) + ".pcap";
  testing::WritePcap(path, transport.packets, 5004);
  // Neither the port nor payload type 101 identifies its content, so both are given to tshark. Its
  // warnings are discarded to keep them from being counted as rows.
  const std::string command =
      "tshark -r " + path +
      " -d udp.port==5004,rtp -o rtpevent.event_payload_type_value:101 -T fields -E separator=, "
      "-e rtp.version -e rtp.seq -e rtp.p_type -e rtp.marker -e rtp.timestamp -e rtp.ssrc -e rtp.cc "
      "-e rtp.csrc.item -e rtpevent.event_id -e rtpevent.end_of_event -e rtpevent.duration 2>/dev/null";
  std::vector<std::string> lines;
  std::istringstream output(testing::RunCommand(command));
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  // Removed before the assertions, so a failed check leaves no file behind.
  unlink(path.c_str());
  ASSERT_EQ(lines.size(), 5u) << (lines.empty() ? std::string() : lines[0]);

  // Rows follow the -e order. The speech row lists three CSRCs and ends in empty event fields. In
  // the event rows the timestamp stays at the start, 160, while the duration grows to 320; the end
  // packet appears three times, and only the first row has the marker.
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
