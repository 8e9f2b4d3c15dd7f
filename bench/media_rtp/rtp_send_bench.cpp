/*
 * Measures the RTP send path without a network, and the packet history on its own. The first
 * benchmark pushes audio frames through a sender into a transport that discards them, with the
 * history off and then on, so the difference is the cost of storing. The second stores numbered
 * packets and looks up older ones.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "media/rtp/rtp_clock.h"
#include "media/rtp/rtp_packet_history.h"
#include "media/rtp/rtp_sender.h"

namespace {

using namespace dederi;

class NullTransport : public Transport {
 public:
  // Returning the full length tells the sender that everything was sent.
  int SendPacket(int, const void*, int length) override { return length; }
  int SendRTCPPacket(int, const void*, int length) override { return length; }
};

// Packets built and handed to the transport per second: 20 ms G.711 frames.
void BM_AudioSenderSend(benchmark::State& state) {
  // The clock and transport are declared before the sender that uses them, so they are destroyed
  // after it.
  std::unique_ptr<RtpRtcpClock> clock(ModuleRTPUtility::GetSystemClock());
  NullTransport transport;
  RTPSender sender(1, true, clock.get());
  sender.RegisterSendTransport(&transport);
  const char pcmu[kRtpPayloadNameSize] = "PCMU";
  sender.RegisterPayload(pcmu, 0, 8000, 1, 64000);
  sender.SetStorePacketsStatus(state.range(0) != 0, 600);
  std::vector<uint8_t> payload(160, 0x55);
  uint32_t timestamp = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        sender.SendOutgoingData(kAudioFrameSpeech, 0, timestamp, -1, payload.data(), 160, nullptr));
    timestamp += 160;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AudioSenderSend)->Arg(0)->Arg(1)->ArgName("history");

// One store and one lookup of a recent packet per iteration.
void BM_PacketHistoryStoreAndLookup(benchmark::State& state) {
  std::unique_ptr<RtpRtcpClock> clock(ModuleRTPUtility::GetSystemClock());
  RTPPacketHistory history(clock.get());
  history.SetStorePacketsStatus(true, 600);
  // A 12-byte RTP header and 160 bytes of payload.
  std::vector<uint8_t> packet(172, 0x55);
  packet[0] = 0x80;
  uint8_t out[kRtpMaxPacketSize];
  uint16_t seq = 0;
  for (auto _ : state) {
    // The sequence number is in network byte order: 258 is stored as 1, 2.
    packet[2] = static_cast<uint8_t>(seq >> 8);
    packet[3] = static_cast<uint8_t>(seq);
    history.PutRTPPacket(packet.data(), static_cast<uint16_t>(packet.size()), 1472, -1, kAllowRetransmission);
    // Set to the buffer's capacity again on each pass, since GetRTPPacket can change it.
    uint16_t length = sizeof(out);
    int64_t stored = 0;
    StorageType type = kDontStore;
    // The cast wraps below zero: at seq 5 it asks for 65441. The first 100 lookups ask for packets
    // not yet stored.
    benchmark::DoNotOptimize(history.GetRTPPacket(static_cast<uint16_t>(seq - 100), 0, out, &length, &stored, &type));
    ++seq;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PacketHistoryStoreAndLookup);

}  // namespace
