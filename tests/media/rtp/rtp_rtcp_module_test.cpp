// Two RTP/RTCP modules talking: in memory with a controlled clock, then over
// loopback sockets; plus the module's routing, NACK, size and SSRC rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/rtp/rtp_rtcp.h"
#include "media/rtp/rtp_rtcp_impl.h"
#include "media/rtp/rtp_test_helpers.h"
#include "media/rtp/udp_test_helpers.h"

namespace dederi {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FakeClock;

// Holds every packet for a fixed delay; drops every n-th RTP packet when asked.
class DelayLink : public Transport {
 public:
  // The link only queues; nothing arrives until the test calls Deliver after advancing the clock
  // it shares with the modules.
  DelayLink(FakeClock& clock, int64_t delayMs) : clock_(clock), delayMs_(delayMs) {}
  int SendPacket(int, const void* data, int length) override {
    // With dropEvery_ at 0 the test short-circuits and rtpCount_ stays put. With 10, packets 10,
    // 20, 30 and so on vanish, yet length is still returned, so the sending module sees a
    // successful send and counts the packet as sent.
    if (dropEvery_ != 0 && ++rtpCount_ % dropEvery_ == 0) return length;
    return Queue(data, length);
  }
  int SendRTCPPacket(int, const void* data, int length) override {
    // RTCP is counted here and is never dropped, so reports get through even on a lossy link.
    ++rtcpCount;
    return Queue(data, length);
  }
  // Hands over packets whose due time has been reached. Looking only at the front is enough,
  // because one fixed delay and a clock that moves forward keep the queue sorted by due time.
  void Deliver(RtpRtcp* to) {
    while (!queue_.empty() && queue_.front().first <= clock_.nowMs_) {
      // The bytes are copied out before the pop, since pop_front destroys the entry and
      // IncomingPacket still needs them.
      const Bytes p = queue_.front().second;
      queue_.pop_front();
      to->IncomingPacket(p.data(), static_cast<uint16_t>(p.size()));
    }
  }
  void DropEvery(int n) { dropEvery_ = n; }
  int rtcpCount = 0;

 private:
  // Copies the caller's buffer, so the packet stays valid however long it waits for its due time.
  int Queue(const void* data, int length) {
    const auto* p = static_cast<const uint8_t*>(data);
    queue_.emplace_back(clock_.nowMs_ + delayMs_, Bytes(p, p + length));
    return length;
  }
  FakeClock& clock_;
  int64_t delayMs_;
  int dropEvery_ = 0;
  int rtpCount_ = 0;
  std::deque<std::pair<int64_t, Bytes>> queue_;
};

// Counts callbacks of each kind. The counters are raised under the mutex, so callbacks arriving on
// different threads lose no increments.
class Events : public RtpData, public RtcpFeedback {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, uint16_t, const DedEriRTPHeader*) override {
    std::lock_guard<std::mutex> g(lock);
    ++payloads;
    return 0;
  }
  void OnApplicationDataReceived(int32_t, uint8_t, uint32_t, uint16_t, const uint8_t*) override {}
  void OnSenderReportReceived(int32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {
    std::lock_guard<std::mutex> g(lock);
    ++srs;
  }
  void OnReceiverReportReceived(int32_t, uint32_t) override {
    std::lock_guard<std::mutex> g(lock);
    ++rrs;
  }
  std::mutex lock;
  int payloads = 0, srs = 0, rrs = 0;
};

// PCMU carries one octet per sample: 20 ms at 8000 Hz is 160 samples, hence 160 octets per frame
// and 64000 bit/s. The tests below send 160-octet frames and step timestamps by 160 to match.
CodecInst Pcmu() {
  CodecInst c{};
  c.pltype = 0;
  std::strcpy(c.plname, "PCMU");
  c.plfreq = 8000;
  c.pacsize = 160;
  c.channels = 1;
  c.rate = 64000;
  return c;
}

// Builds a module that sends and receives PCMU with compound RTCP. The configuration takes raw
// pointers, so each test declares the clock, transport and events before the module, and they are
// destroyed after it.
std::unique_ptr<RtpRtcp> MakeModule(int32_t id, RtpRtcpClock* clock, Transport* transport, Events* events) {
  RtpRtcpConfiguration config;
  config.id = id;
  config.audio = true;
  config.clock = clock;
  config.outgoing_transport = transport;
  config.incoming_data = events;
  config.rtcp_feedback = events;
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
  const CodecInst pcmu = Pcmu();
  EXPECT_EQ(module->RegisterSendPayload(pcmu), 0);
  EXPECT_EQ(module->RegisterReceivePayload(pcmu), 0);
  module->SetRTCPStatus(kRtcpCompound);
  // The id picks the CNAME; the in-memory test expects module 1 to be seen as alice by its peer.
  module->SetCNAME(id == 1 ? "alice@127.0.0.1" : "bob@127.0.0.1");
  module->SetSendingStatus(true);
  return module;
}

// Runs a lossy call on simulated time, then compares what each side believes about the other. Only
// the direction from a to b loses packets, so the loss figures are checked on a's stream.
TEST(RtpRtcpModuleTest, InMemoryExchangeConvergesOnRttAndAgreesOnStatistics) {
  FakeClock clock(1000000);
  DelayLink aToB(clock, 50);
  DelayLink bToA(clock, 50);
  Events aEvents, bEvents;
  auto a = MakeModule(1, &clock, &aToB, &aEvents);
  auto b = MakeModule(2, &clock, &bToA, &bEvents);
  aToB.DropEvery(10);

  const Bytes frame(160, 0xD5);
  uint32_t ts = 0;
  for (int step = 0; step < 1500; ++step) {  // 30 s of 20 ms frames
    a->SendOutgoingData(kAudioFrameSpeech, 0, ts, -1, frame.data(), 160);
    b->SendOutgoingData(kAudioFrameSpeech, 0, ts, -1, frame.data(), 160);
    ts += 160;
    // Four steps of 5 ms make up one 20 ms frame. The 50 ms delay is a multiple of 5, so a packet
    // queued on a step falls due exactly on a later step and gains no extra delay from the
    // polling.
    for (int ms = 0; ms < 20; ms += 5) {
      clock.Advance(5);
      a->Process();
      b->Process();
      aToB.Deliver(b.get());
      bToA.Deliver(a.get());
    }
  }
  uint16_t rtt = 0, avg = 0, minRtt = 0, maxRtt = 0;
  ASSERT_EQ(a->RTT(b->SSRC(), &rtt, &avg, &minRtt, &maxRtt), 0);
  // 50 ms each way gives 100 ms. The time the peer held the sender report before answering is
  // carried in its report and taken off, so the report interval does not inflate the result.
  EXPECT_NEAR(rtt, 100, 2);
  EXPECT_NEAR(avg, 100, 2);
  ASSERT_EQ(b->RTT(a->SSRC(), &rtt, nullptr, nullptr, nullptr), 0);
  EXPECT_NEAR(rtt, 100, 2);

  EXPECT_EQ(b->RemoteSSRC(), a->SSRC());
  char cname[256] = {};
  ASSERT_EQ(b->RemoteCNAME(a->SSRC(), cname), 0);
  EXPECT_STREQ(cname, "alice@127.0.0.1");

  // What B reported about A's stream matches what A sent and lost.
  std::vector<RTCPReportBlock> blocks;
  ASSERT_EQ(a->RemoteRTCPStat(&blocks), 0);
  ASSERT_EQ(blocks.size(), 1u);
  const RTCPReportBlock& block = blocks[0];
  EXPECT_EQ(block.sourceSSRC, a->SSRC());
  uint32_t bytesSent = 0, packetsSent = 0, bytesReceived = 0, packetsReceived = 0;
  a->DataCountersRTP(&bytesSent, &packetsSent, nullptr, nullptr);
  b->DataCountersRTP(nullptr, nullptr, &bytesReceived, &packetsReceived);
  // 1500 packets sent would give 1350 expected. The slack covers the frames of the last 40 ms,
  // which are still inside the 50 ms link when the loop ends.
  EXPECT_NEAR(packetsReceived, packetsSent * 9 / 10, 3);
  // The last report covers A's packets up to its extended highest sequence number.
  const uint16_t lastSent = static_cast<uint16_t>(a->SequenceNumber() - 1);
  // The low 16 bits of the extended number are the plain sequence number. The cast back to 16 bits
  // keeps the distance right across a wrap: lastSent 3 with a reported 65534 gives 5.
  const uint16_t notYetReported = static_cast<uint16_t>(lastSent - (block.extendedHighSeqNum & 0xFFFF));
  // Loss is compared only with packets the report could know about: 1500 sent with 40 not yet
  // reported gives 1460 / 10 = 146.
  EXPECT_NEAR(block.cumulativeLost, (packetsSent - notYetReported) / 10.0, 2);
  EXPECT_NEAR(block.fractionLost, 25, 3);  // 10 % of 255
  EXPECT_GT(aEvents.srs, 0);
  EXPECT_GT(bEvents.payloads, 1000);
  RTCPSenderInfo info{};
  ASSERT_EQ(b->RemoteRTCPStat(&info), 0);
  // This count comes from the last sender report b received, so it lags behind a's live counter.
  // The 400 packets allowed equal 8 s of 20 ms frames.
  EXPECT_NEAR(info.sendPacketCount, packetsSent, 400);
}

TEST(RtpRtcpModuleTest, RoutingAndSizes) {
  FakeClock clock(1000000);
  testing::CapturingTransport transport;
  Events events;
  auto m = MakeModule(1, &clock, &transport, &events);
  // Carries a valid version 2 first octet, so it is refused for its length alone.
  const Bytes seven = {0x80, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(m->IncomingPacket(seven.data(), 7), -1);
  // The top two bits of 0x40 are 01, which is version 1; RTP and RTCP use version 2. This and the
  // short packet above make up the two drops counted below.
  const Bytes version1 = {0x40, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1};
  EXPECT_EQ(m->IncomingPacket(version1.data(), 13), -1);
  EXPECT_EQ(static_cast<ModuleRtpRtcpImpl*>(m.get())->DroppedPackets(), 2u);
  // Second octet 200 goes the RTCP way.
  const Bytes sr = {0x80, 200, 0, 6, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5};
  // The length field 6 means seven 32-bit words, matching the 28 octets given: a sender report
  // without report blocks. Accepting it must raise exactly one callback.
  EXPECT_EQ(m->IncomingPacket(sr.data(), static_cast<uint16_t>(sr.size())), 0);
  EXPECT_EQ(events.rrs + events.srs, 1);

  EXPECT_EQ(m->SetMaxTransferUnit(1501), -1);
  ASSERT_EQ(m->SetMaxTransferUnit(1500), 0);
  // 1500 less 20 octets of IPv4 header and 8 of UDP is 1472. With the overhead changed below, the
  // 40-octet IPv6 header takes 20 more, leaving 1452.
  EXPECT_EQ(m->MaxPayloadLength(), 1472);
  ASSERT_EQ(m->SetTransportOverhead(false, true, 0), 0);
  EXPECT_EQ(m->MaxPayloadLength(), 1452);
}

TEST(RtpRtcpModuleTest, NackRequestsAndKeyFrames) {
  FakeClock clock(1000000);
  // Deliver is never called here; the link serves only to count outgoing RTCP packets.
  DelayLink link(clock, 0);
  Events events;
  auto m = MakeModule(1, &clock, &link, &events);
  m->SetNACKStatus(kNackRtcp);
  m->SetKeyFrameRequestMethod(kKeyFrameReqPliRtcp);
  const uint16_t list[] = {10, 11, 12};
  // A baseline, so that RTCP sent while setting up the module does not affect the counts.
  const int before = link.rtcpCount;
  EXPECT_EQ(m->SendNACK(list, 3), 0);
  EXPECT_EQ(link.rtcpCount, before + 1);
  clock.Advance(50);
  EXPECT_EQ(m->SendNACK(list, 3), 0);  // within the 100 ms wait: not again
  EXPECT_EQ(link.rtcpCount, before + 1);
  clock.Advance(60);
  // 110 ms have now passed since the list went out at time 0, so the same numbers may be requested
  // again.
  EXPECT_EQ(m->SendNACK(list, 3), 0);
  EXPECT_EQ(link.rtcpCount, before + 2);
  std::vector<uint16_t> tooMany(257, 1);
  // A list of 257 numbers is refused with -1, yet one RTCP packet still leaves: a key frame
  // request by the method set above replaces the NACK.
  EXPECT_EQ(m->SendNACK(tooMany.data(), 257), -1);
  EXPECT_EQ(link.rtcpCount, before + 3);  // the PLI
}

TEST(RtpRtcpModuleTest, SsrcCollisionAndDeadOrAlive) {
  FakeClock clock(1000000);
  testing::CapturingTransport transport;
  Events events;
  auto m = MakeModule(1, &clock, &transport, &events);
  const uint32_t own = m->SSRC();
  // Learning that the remote side uses our own SSRC makes the module pick a new one.
  m->SetRemoteSSRC(own);
  const uint32_t changed = m->SSRC();
  EXPECT_NE(changed, own);
  m->SetRemoteSSRC(changed);  // a second collision before the sending state changes
  EXPECT_EQ(m->SSRC(), changed);

  EXPECT_EQ(m->SetPeriodicDeadOrAliveStatus(false, 0), -1);
  ASSERT_EQ(m->SetPeriodicDeadOrAliveStatus(true, 2), 0);
  bool enabled = false;
  uint8_t seconds = 0;
  m->PeriodicDeadOrAliveStatus(enabled, seconds);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(seconds, 2);
  // A refused call must leave the earlier setting in place, so the status read back is still
  // enabled.
  EXPECT_EQ(m->SetPeriodicDeadOrAliveStatus(false, 0), -1);
  m->PeriodicDeadOrAliveStatus(enabled, seconds);
  EXPECT_TRUE(enabled);
}

// Passes socket data to a module. RTP and RTCP both go to IncomingPacket, which tells them apart
// itself. Packets that arrive while module is null are dropped.
class ModuleReceiver : public UdpTransportData {
 public:
  void IncomingRTPPacket(const int8_t* data, int32_t length, const char*, uint16_t) override { Forward(data, length); }
  void IncomingRTCPPacket(const int8_t* data, int32_t length, const char*, uint16_t) override { Forward(data, length); }
  void Forward(const int8_t* data, int32_t length) {
    // Held for the whole IncomingPacket call, so a thread that clears module under this lock first
    // waits for a call in progress and none can follow.
    std::lock_guard<std::mutex> g(lock);
    if (module != nullptr)
      module->IncomingPacket(reinterpret_cast<const uint8_t*>(data), static_cast<uint16_t>(length));
  }
  std::mutex lock;
  RtpRtcp* module = nullptr;
};

// Receiving starts before the modules exist, and the sockets outlive them because each module
// sends through its socket. The inner scope enforces that order.
TEST(RtpRtcpModuleTest, LoopbackSocketsCarryRtpAndRtcp) {
  uint8_t threads = 1;
  UdpTransport* aSocket = UdpTransport::Create(1, threads);
  UdpTransport* bSocket = UdpTransport::Create(2, threads);
  ASSERT_NE(aSocket, nullptr);
  ASSERT_NE(bSocket, nullptr);
  const uint16_t aPort = testing::FreePortPair();
  const uint16_t bPort = testing::FreePortPair();
  ASSERT_NE(aPort, 0);
  ASSERT_NE(bPort, 0);
  ModuleReceiver aRx, bRx;
  ASSERT_EQ(aSocket->InitializeReceiveSockets(&aRx, aPort, "127.0.0.1"), 0);
  ASSERT_EQ(bSocket->InitializeReceiveSockets(&bRx, bPort, "127.0.0.1"), 0);
  ASSERT_EQ(aSocket->InitializeSendSockets("127.0.0.1", bPort), 0);
  ASSERT_EQ(bSocket->InitializeSendSockets("127.0.0.1", aPort), 0);
  ASSERT_EQ(aSocket->StartReceiving(8), 0);
  ASSERT_EQ(bSocket->StartReceiving(8), 0);
  {
    Events aEvents, bEvents;
    std::unique_ptr<RtpRtcpClock> clock(ModuleRTPUtility::GetSystemClock());
    auto a = MakeModule(1, clock.get(), aSocket, &aEvents);
    auto b = MakeModule(2, clock.get(), bSocket, &bEvents);
    {
      std::lock_guard<std::mutex> g1(aRx.lock);
      aRx.module = a.get();
    }
    {
      std::lock_guard<std::mutex> g2(bRx.lock);
      bRx.module = b.get();
    }
    const Bytes frame(160, 0xD5);
    uint32_t ts = 0;
    uint16_t rtt = 0;
    // Five frames per round means at least 10 rounds to reach 50 payloads. The cap of 100 rounds
    // bounds the sleeping at about 2 s if no round-trip time ever appears.
    for (int round = 0; round < 100 && (rtt == 0 || bEvents.payloads < 50); ++round) {
      for (int i = 0; i < 5; ++i) {
        a->SendOutgoingData(kAudioFrameSpeech, 0, ts, -1, frame.data(), 160);
        ts += 160;
      }
      // A round-trip time needs a's sender report to reach b first and b's answering report to
      // come back, so each leg gets its own pause.
      a->SendRTCP(kRtcpSr);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      b->SendRTCP(kRtcpReport);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      a->RTT(b->SSRC(), &rtt, nullptr, nullptr, nullptr);
    }
    EXPECT_GT(rtt, 0);
    EXPECT_LT(rtt, 200);
    uint32_t packetsSent = 0, packetsReceived = 0;
    a->DataCountersRTP(nullptr, &packetsSent, nullptr, nullptr);
    b->DataCountersRTP(nullptr, nullptr, nullptr, &packetsReceived);
    EXPECT_EQ(packetsReceived, packetsSent);
    std::vector<RTCPReportBlock> blocks;
    a->RemoteRTCPStat(&blocks);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].cumulativeLost, 0u);
    // Receiving stops first, then the pointers are cleared under the locks. The guards are
    // declared after the modules, so they are released before b and a are destroyed.
    aSocket->StopReceiving();
    bSocket->StopReceiving();
    std::lock_guard<std::mutex> g1(aRx.lock);
    std::lock_guard<std::mutex> g2(bRx.lock);
    aRx.module = nullptr;
    bRx.module = nullptr;
  }
  UdpTransport::Destroy(aSocket);
  UdpTransport::Destroy(bSocket);
}

}  // namespace
}  // namespace dederi
