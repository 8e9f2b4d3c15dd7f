// Receive-side throughput: RTP packets through parsing, receive statistics and
// delivery, and compound RTCP datagrams through the parser and the receiver.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/rtp/rtcp_sender.h"
#include "media/rtp/rtcp_utility.h"
#include "media/rtp/rtp_rtcp.h"

namespace dederi {
namespace {

using Bytes = std::vector<uint8_t>;

// Times the receive path of an RTP/RTCP module on in-memory packets, with no network involved. The
// helper classes stand in for what the module needs from outside: a clock moved by hand, a data
// callback and a transport that sends nothing on. The RTP run rewrites one packet's header on each
// pass, while both RTCP runs reuse a datagram that CompoundRtcp obtains from an RTCPSender before
// timing starts. Helpers are passed as raw pointers, so they are declared before the module and
// destroyed after it.
class StepClock : public RtpRtcpClock {
 public:
  int64_t GetTimeInMS() override { return nowMs; }
  void CurrentNTP(uint32_t& secs, uint32_t& frac) override {
    secs = static_cast<uint32_t>(nowMs / 1000);
    // 4294967 is 2^32 / 1000 rounded down, which turns milliseconds into 32-bit fractions of a
    // second: 1000020 ms gives 1000 s and 20 * 4294967 = 85899340. The largest product, for 999
    // ms, is 4290672033 and still fits.
    frac = static_cast<uint32_t>((nowMs % 1000) * 4294967ull);
  }
  int64_t nowMs = 1000000;
};

class Sink : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* data, uint16_t size, const DedEriRTPHeader*) override {
    bytes += size;
    benchmark::DoNotOptimize(data);
    return 0;
  }
  uint64_t bytes = 0;
};

class Wire : public Transport {
 public:
  int SendPacket(int, const void*, int length) override { return length; }
  int SendRTCPPacket(int, const void* data, int length) override {
    // assign replaces the previous content, so only the latest datagram is kept, as a copy
    // independent of the caller's buffer.
    last.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    return length;
  }
  Bytes last;
};

void BM_RtpReceive(benchmark::State& state) {
  StepClock clock;
  Sink sink;
  Wire wire;
  RtpRtcpConfiguration config;
  config.id = 1;
  config.audio = true;
  config.clock = &clock;
  config.outgoing_transport = &wire;
  config.incoming_data = &sink;
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
  CodecInst pcmu{0, "PCMU", 8000, 160, 1, 64000};
  module->RegisterReceivePayload(pcmu);
  Bytes packet(12 + 160, 0xD5);
  // 0x80 is RTP version 2 with no padding, extension or CSRC entries, so the header is exactly the
  // 12 bytes reserved above.
  packet[0] = 0x80;
  packet[1] = 0;
  // Bytes 9 and 10 keep the 0xD5 fill, which makes the SSRC 0x12D5D534 in every packet.
  packet[8] = 0x12;
  packet[11] = 0x34;
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (auto _ : state) {
    packet[2] = static_cast<uint8_t>(seq >> 8);
    packet[3] = static_cast<uint8_t>(seq);
    packet[4] = static_cast<uint8_t>(ts >> 24);
    packet[5] = static_cast<uint8_t>(ts >> 16);
    packet[6] = static_cast<uint8_t>(ts >> 8);
    packet[7] = static_cast<uint8_t>(ts);
    module->IncomingPacket(packet.data(), static_cast<uint16_t>(packet.size()));
    ++seq;
    // 160 samples at 8000 Hz are 20 ms, so timestamp and clock advance in step and the packets
    // look evenly spaced. seq and ts wrap by unsigned overflow, as RTP expects.
    ts += 160;
    clock.nowMs += 20;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtpReceive);

class Figures : public RTCPSenderOwner {
 public:
  int32_t ReportBlockStatistics(uint8_t* f, uint32_t* c, uint32_t* e, uint32_t* j, uint32_t* t) override {
    *f = 1, *c = 2, *e = 3, *j = 4, *t = 5;
    return 0;
  }
  int32_t LastSRArrival(uint32_t* s, uint32_t* f, uint32_t* r) const override {
    *s = 1, *f = 0, *r = 0x10000;
    return 0;
  }
  uint32_t CurrentSendFrequencyHz() const override { return 8000; }
  uint32_t PacketCountSent() const override { return 1; }
  uint32_t ByteCountSent() const override { return 160; }
  void SendBitrates(uint32_t* t, uint32_t*, uint32_t*, uint32_t*) const override { *t = 64000; }
  int8_t SendPayloadType() const override { return 0; }
  int32_t BoundingSet(bool&, TMMBRSet*) override { return -1; }
};

// SR, SDES, NACK, PLI and REMB in one datagram.
Bytes CompoundRtcp(StepClock& clock) {
  Figures owner;
  Wire wire;
  RTCPSender sender(1, true, &clock, &owner);
  sender.RegisterSendTransport(&wire);
  sender.SetSSRC(0x1234);
  sender.SetRemoteSSRC(0x5678);
  sender.SetRTCPStatus(kRtcpCompound);
  sender.SetSendingStatus(true);
  sender.SetCNAME("bench@127.0.0.1");
  const uint32_t ssrcs[] = {0x5678};
  sender.SetREMBStatus(true);
  sender.SetREMBData(300000, 1, ssrcs);
  // 12 lies within the 16 numbers after 10, and 31 within those after 30, so RTCP's
  // packet-id-plus-bitmask form can hold this list in two entries.
  const uint16_t nacks[] = {10, 12, 30, 31};
  sender.SendRTCP(kRtcpReport | kRtcpNack | kRtcpPli, 4, nacks);
  return wire.last;
}

void BM_RtcpParse(benchmark::State& state) {
  StepClock clock;
  const Bytes datagram = CompoundRtcp(clock);
  for (auto _ : state) {
    RTCPUtility::RTCPParser parser(datagram.data(), datagram.size(), true);
    int items = 0;
    // Counting the items gives the walk a result that DoNotOptimize can keep alive.
    for (auto k = parser.Begin(); k != RTCPUtility::ItemKind::kNone; k = parser.Iterate()) ++items;
    benchmark::DoNotOptimize(items);
  }
  state.counters["datagrams/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtcpParse);

void BM_RtcpReceive(benchmark::State& state) {
  StepClock clock;
  const Bytes datagram = CompoundRtcp(clock);
  Wire wire;
  RtpRtcpConfiguration config;
  config.id = 2;
  config.audio = true;
  config.clock = &clock;
  config.outgoing_transport = &wire;
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
  module->SetRTCPStatus(kRtcpCompound);
  // CompoundRtcp names 0x5678 as the remote SSRC, so its feedback is addressed to this module.
  module->SetSSRC(0x5678);
  for (auto _ : state) {
    module->IncomingPacket(datagram.data(), static_cast<uint16_t>(datagram.size()));
  }
  state.counters["datagrams/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtcpReceive);

}  // namespace
}  // namespace dederi
