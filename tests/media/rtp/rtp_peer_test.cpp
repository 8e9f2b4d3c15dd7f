// Independent peers: a GStreamer RTP receiver answers our PCMU stream with
// receiver reports that our RTCP receiver parses, and tshark dissects our
// compound RTCP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/rtp/pcap_test_helpers.h"
#include "media/rtp/rtcp_sender.h"
#include "media/rtp/rtp_rtcp.h"
#include "media/rtp/rtp_test_helpers.h"
#include "media/rtp/udp_test_helpers.h"
#include "media/rtp/udp_transport.h"
#include "sip/peer/peer_process.h"

namespace dederi {
namespace {

using Bytes = std::vector<uint8_t>;

// Supplies fixed figures in place of a live stream, so the reports under test have known content.
class Owner : public RTCPSenderOwner {
 public:
  int32_t ReportBlockStatistics(uint8_t* f, uint32_t* c, uint32_t* e, uint32_t* j, uint32_t* t) override {
    *f = 12, *c = 3, *e = 70000, *j = 40, *t = 41;
    return 0;
  }
  int32_t LastSRArrival(uint32_t* s, uint32_t* f, uint32_t* r) const override {
    *s = 99, *f = 0, *r = 0x00630000;
    return 0;
  }
  uint32_t CurrentSendFrequencyHz() const override { return 8000; }
  uint32_t PacketCountSent() const override { return 50; }
  uint32_t ByteCountSent() const override { return 8000; }
  void SendBitrates(uint32_t* t, uint32_t*, uint32_t*, uint32_t*) const override { *t = 64000; }
  int8_t SendPayloadType() const override { return 96; }
  // Returns -1 and leaves both arguments untouched, so no bounding set is supplied.
  int32_t BoundingSet(bool&, TMMBRSet*) override { return -1; }
};

// Keeps only the RTCP datagrams, one entry per send, which become the packets of the capture file.
class Datagrams : public Transport {
 public:
  int SendPacket(int, const void*, int length) override { return length; }
  int SendRTCPPacket(int, const void* data, int length) override {
    list.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    return length;
  }
  std::vector<Bytes> list;
};

// Configures the optional RTCP parts first, then sends three times, and looks for each expected
// part in tshark's text output.
TEST(RtcpPeerTest, TsharkDissectsCompoundRtcp) {
  if (!testing::HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed";
  testing::FakeClock clock(100000);
  Owner owner;
  Datagrams wire;
  RTCPSender sender(1, false, &clock, &owner);
  sender.RegisterSendTransport(&wire);
  sender.SetSSRC(0x11223344);
  sender.SetRemoteSSRC(0x55667788);
  sender.SetRTCPStatus(kRtcpCompound);
  sender.SetSendingStatus(true);
  sender.SetCNAME("zelcc@127.0.0.1");
  sender.AddMixedCNAME(0xA, "mixed@127.0.0.1");
  const uint32_t rembSsrcs[] = {0x55667788};
  sender.SetREMBStatus(true);
  sender.SetREMBData(512000, 1, rembSsrcs);
  const uint8_t app[] = {'d', 'a', 't', 'a'};
  // The application data is 4 octets long because RTCP requires it to fill whole 32-bit words.
  sender.SetApplicationSpecificData(2, 0x5A454C43, app, 4);
  RTCPVoIPMetric metric{};
  metric.lossRate = 3;
  metric.MOSLQ = 40;
  sender.SetRTCPVoIPMetrics(&metric);
  // One NACK item holds a base number and a 16-bit mask for the 16 numbers after it. Base 100
  // therefore covers 101, 115 and 116, while 300 needs a second item.
  const uint16_t nack[] = {100, 101, 115, 116, 300};
  ASSERT_EQ(sender.SendRTCP(kRtcpReport | kRtcpPli | kRtcpFir | kRtcpNack, 5, nack), 0);
  ASSERT_EQ(sender.SendRTCP(kRtcpReport | kRtcpSli | kRtcpRpsi, 0, nullptr, false, 300), 0);
  // (IJ is left out: this tshark's dissector misreads the length of RFC 5450 packets.)
  ASSERT_EQ(sender.SetSendingStatus(false), 0);  // RR, SDES and BYE

  char path[] = "/tmp/zelcc-rtcp-XXXXXX";
  // mkstemp replaces the X characters in place, so path must be a writable array. The descriptor
  // is closed because WritePcap works from the name.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  testing::WritePcap(path, wire.list, 5005);
  // Error output is joined in, so a failing tshark shows its reason in the messages printed below.
  const std::string out = testing::RunCommand(std::string("tshark -r ") + path + " -d udp.port==5005,rtcp -V 2>&1");
  unlink(path);
  // These two checks also hold for empty output; the list of parts that follows proves that the
  // packets were really dissected.
  EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
  EXPECT_EQ(out.find("Expert Info (Error"), std::string::npos) << out;
  for (const char* part : {"Sender Report", "Receiver Report", "Source description", "Goodbye", "Application specific",
                           "Extended report", "Generic negative acknowledgement", "Picture Loss Indication",
                           "Full Intra Request", "REMB: max bitrate=512000", "zelcc@127.0.0.1"}) {
    EXPECT_NE(out.find(part), std::string::npos) << part;
  }
}

// Hands datagrams from the socket to the RTP module and counts receiver reports. The module
// pointer is shared between the receiving side and the test, so it is used under lock.
class Receiver : public UdpTransportData, public RtcpFeedback {
 public:
  void IncomingRTPPacket(const int8_t* data, int32_t length, const char*, uint16_t) override { Forward(data, length); }
  void IncomingRTCPPacket(const int8_t* data, int32_t length, const char*, uint16_t) override { Forward(data, length); }
  void Forward(const int8_t* data, int32_t length) {
    // The lock is held for the whole call, so clearing module under the same lock waits until a
    // packet in progress is done. Datagrams that arrive while module is null are dropped.
    std::lock_guard<std::mutex> g(lock);
    if (module != nullptr)
      module->IncomingPacket(reinterpret_cast<const uint8_t*>(data), static_cast<uint16_t>(length));
  }
  void OnApplicationDataReceived(int32_t, uint8_t, uint32_t, uint16_t, const uint8_t*) override {}
  void OnReceiverReportReceived(int32_t, uint32_t) override { ++reports; }
  std::mutex lock;
  RtpRtcp* module = nullptr;
  // Atomic because the test reads it without taking lock.
  std::atomic<int> reports{0};
};

// GStreamer caches its plugin registry under $HOME; point it at a folder of the test's own.
class GstRegistryFolder {
 public:
  GstRegistryFolder() {
    char pattern[] = "/tmp/zelcc-gst-XXXXXX";
    // If no folder can be made, folder_ stays empty, the variable is not set, and the destructor
    // has nothing to delete.
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    setenv("GST_REGISTRY_1_0", (folder_ + "/registry.bin").c_str(), 1);
  }
  ~GstRegistryFolder() {
    unsetenv("GST_REGISTRY_1_0");
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, which matters inside
    // a destructor.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};

TEST(RtcpPeerTest, GstreamerReceiverReportsAreParsed) {
  // Created before the first GStreamer command, since child processes inherit the variable at
  // their start.
  GstRegistryFolder registry;
  if (!testing::HaveProgram("gst-launch-1.0") || system("gst-inspect-1.0 rtpbin >/dev/null 2>&1") != 0 ||
      system("gst-inspect-1.0 rtppcmudepay >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "gst-launch-1.0 with rtpbin (gstreamer1.0-tools, gstreamer1.0-plugins-good) is not installed";
  }
  // Each side uses two neighbouring ports, RTP on the returned one and RTCP on the next, as the +
  // 1 terms in the pipeline show.
  const uint16_t peerPort = testing::FreePortPair();
  const uint16_t ourPort = testing::FreePortPair();
  ASSERT_NE(peerPort, 0);
  ASSERT_NE(ourPort, 0);
  const std::string pipeline =
      "gst-launch-1.0 -q rtpbin name=rtpbin udpsrc address=127.0.0.1 port=" + std::to_string(peerPort) +
      " caps=\"application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0\" ! rtpbin.recv_rtp_sink_0"
      " rtpbin. ! rtppcmudepay ! fakesink udpsrc address=127.0.0.1 port=" +
      std::to_string(peerPort + 1) +
      " ! rtpbin.recv_rtcp_sink_0 rtpbin.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=" + std::to_string(ourPort + 1) +
      " sync=false async=false";
  // Read before the fork, because in the child getpid() would return the child's own number.
  const pid_t parent = getpid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PeerEndWithParent(parent);
    // The exec inside the command replaces the shell with gst-launch, so the child's process
    // number is that of GStreamer itself. Both the port lookup and the later SIGTERM depend on
    // this.
    execl("/bin/sh", "sh", "-c", ("exec " + pipeline).c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
  // GStreamer's sockets, seen in the system's socket table once it holds them.
  ASSERT_TRUE(PeerWaitForPortOf(child, SOCK_DGRAM, peerPort, 60000) &&
              PeerWaitForPortOf(child, SOCK_DGRAM, peerPort + 1, 60000))
      << "gst-launch-1.0 did not open its ports";

  uint8_t threads = 1;
  UdpTransport* socket = UdpTransport::Create(1, threads);
  ASSERT_NE(socket, nullptr);
  Receiver rx;
  ASSERT_EQ(socket->InitializeReceiveSockets(&rx, ourPort, "127.0.0.1"), 0);
  ASSERT_EQ(socket->InitializeSendSockets("127.0.0.1", peerPort), 0);
  ASSERT_EQ(socket->StartReceiving(8), 0);
  bool gotBlock = false;
  {
    RtpRtcpConfiguration config;
    config.id = 1;
    config.audio = true;
    config.outgoing_transport = socket;
    config.rtcp_feedback = &rx;
    // The module sends through socket, so it lives in this inner scope and is gone before the
    // socket is destroyed.
    std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
    CodecInst pcmu{0, "PCMU", 8000, 160, 1, 64000};
    ASSERT_EQ(module->RegisterSendPayload(pcmu), 0);
    module->SetRTCPStatus(kRtcpCompound);
    module->SetCNAME("zelcc@127.0.0.1");
    module->SetSendingStatus(true);
    {
      // Receiving has already started, so the pointer is published under the lock that Forward
      // takes.
      std::lock_guard<std::mutex> g(rx.lock);
      rx.module = module.get();
    }
    const Bytes frame(160, 0xFF);
    uint32_t ts = 0;
    // The peer reports every few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int frames = 0;
    // Each round sends 160 samples and sleeps 20 ms, which is real-time pace at 8 kHz. A report
    // follows every 25 frames, about twice a second, and the loop ends as soon as a matching block
    // appears.
    while (std::chrono::steady_clock::now() < deadline && !gotBlock) {
      module->SendOutgoingData(kAudioFrameSpeech, 0, ts, -1, frame.data(), 160);
      ts += 160;
      if (++frames % 25 == 0) module->SendRTCP(kRtcpReport);
      module->Process();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::vector<RTCPReportBlock> blocks;
      module->RemoteRTCPStat(&blocks);
      for (const RTCPReportBlock& b : blocks) {
        // The block must name our own SSRC as its source, and a nonzero highest sequence number
        // shows that the peer has received our RTP.
        if (b.sourceSSRC == module->SSRC() && b.extendedHighSeqNum != 0) gotBlock = true;
      }
    }
    EXPECT_GT(rx.reports.load(), 0);
    EXPECT_TRUE(gotBlock) << "no receiver report about our stream from the peer";
    uint16_t rtt = 0;
    if (gotBlock) {
      std::vector<RTCPReportBlock> blocks;
      module->RemoteRTCPStat(&blocks);
      module->RTT(blocks[0].remoteSSRC, &rtt, nullptr, nullptr, nullptr);
      EXPECT_LT(rtt, 1000);
      // The fraction is in units of 1/256, so anything below 10 means less than about 4 percent
      // loss.
      EXPECT_LT(blocks[0].fractionLost, 10);
    }
    // Called before rx.lock is taken, because a receive callback may still need that lock to
    // finish.
    socket->StopReceiving();
    std::lock_guard<std::mutex> g(rx.lock);
    // g is declared after module and therefore released first; by the time the module is
    // destroyed, the pointer to it is already cleared.
    rx.module = nullptr;
  }
  UdpTransport::Destroy(socket);
  kill(child, SIGTERM);
  // Waiting for the child collects its exit status, so no zombie process remains.
  waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace dederi
