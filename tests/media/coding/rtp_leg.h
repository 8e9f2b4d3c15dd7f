// One end of a call for the coding tests: an audio coding module behind an RTP/RTCP module and
// a UDP transport on 127.0.0.1. What the module encodes goes out as RTP; what arrives goes
// through the RTP receiver into the module's jitter buffer.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/coding/audio_coding_module.h"
#include "media/rtp/rtp_rtcp.h"
#include "media/rtp/udp_transport.h"

namespace coding_test {

using namespace dederi;

class RtpLeg : public AudioPacketizationCallback, public RtpData, public UdpTransportData {
 public:
  explicit RtpLeg(int32_t id) : id_(id), acm_(AudioCodingModule::Create(id)) {}

  ~RtpLeg() override {
    if (transport_) {
      transport_->StopReceiving();
      std::lock_guard<std::mutex> guard(mutex_);
      rtp_.reset();
    }
    if (transport_) UdpTransport::Destroy(transport_);
  }

  // Receives on localPort (0: no receiving) and sends to remotePort (0: no sending).
  bool Open(uint16_t localPort, uint16_t remotePort) {
    uint8_t threads = 1;
    transport_ = UdpTransport::Create(id_, threads);
    if (transport_ == nullptr) return false;
    RtpRtcpConfiguration config;
    config.id = id_;
    config.audio = true;
    config.outgoing_transport = transport_;
    config.incoming_data = this;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      rtp_.reset(RtpRtcp::CreateRtpRtcp(config));
    }
    if (!rtp_ || !acm_) return false;
    acm_->RegisterPacketizationCallback(this);
    if (remotePort != 0 && transport_->InitializeSendSockets("127.0.0.1", remotePort) != 0) return false;
    if (localPort != 0) {
      if (transport_->InitializeReceiveSockets(this, localPort, "127.0.0.1") != 0) return false;
      if (transport_->StartReceiving(8) != 0) return false;
    }
    return rtp_->SetSendingStatus(true) == 0;
  }

  // No sockets: datagrams come in through Inject on the caller's thread (a replay of packets
  // captured earlier, or a path the test runs, on a clock of the caller's choosing), and what the
  // module sends goes to `outgoing` (with none, nothing is sent).
  bool OpenWithoutTransport(Transport* outgoing = nullptr) {
    RtpRtcpConfiguration config;
    config.id = id_;
    config.audio = true;
    config.incoming_data = this;
    config.outgoing_transport = outgoing;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      rtp_.reset(RtpRtcp::CreateRtpRtcp(config));
    }
    if (!rtp_ || !acm_) return false;
    if (outgoing == nullptr) return true;
    acm_->RegisterPacketizationCallback(this);
    return rtp_->SetSendingStatus(true) == 0;
  }
  void Inject(const std::string& datagram) {
    Forward(reinterpret_cast<const int8_t*>(datagram.data()), static_cast<int32_t>(datagram.size()));
  }

  bool SetSendCodec(const CodecInst& codec) {
    return acm_->RegisterSendCodec(codec) == 0 && rtp_->RegisterSendPayload(codec) == 0;
  }
  bool SetReceiveCodec(const CodecInst& codec) {
    return acm_->RegisterReceiveCodec(codec) == 0 && rtp_->RegisterReceivePayload(codec) == 0;
  }

  AudioCodingModule* acm() { return acm_.get(); }
  int packetsSent() const { return packets_sent_; }
  int packetsReceived() const { return packets_received_; }

  // AudioPacketizationCallback: the module's payloads go out as RTP.
  int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timestamp, const uint8_t* data, uint16_t size,
                   const FragmentationInfo* fragmentation) override {
    if (size == 0) return 0;
    ++packets_sent_;
    return rtp_->SendOutgoingData(frameType, static_cast<int8_t>(payloadType), timestamp, -1, data, size,
                                  fragmentation);
  }
  // RtpData: parsed payloads into the module.
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t size, const DedEriRTPHeader* header) override {
    ++packets_received_;
    return acm_->IncomingPacket(payload, size, *header);
  }
  // UdpTransportData: datagrams into the RTP module (on the socket thread).
  void IncomingRTPPacket(const int8_t* data, int32_t length, const char*, uint16_t) override { Forward(data, length); }
  void IncomingRTCPPacket(const int8_t* data, int32_t length, const char*, uint16_t) override { Forward(data, length); }

 private:
  void Forward(const int8_t* data, int32_t length) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (rtp_) rtp_->IncomingPacket(reinterpret_cast<const uint8_t*>(data), static_cast<uint16_t>(length));
  }

  int32_t id_;
  std::unique_ptr<AudioCodingModule> acm_;
  UdpTransport* transport_ = nullptr;
  std::mutex mutex_;
  std::unique_ptr<RtpRtcp> rtp_;
  int packets_sent_ = 0;
  std::atomic<int> packets_received_{0};
};

// Paces a loop at 10 ms per turn in real time.
class TenMsClock {
 public:
  TenMsClock() : next_(std::chrono::steady_clock::now()) {}
  void Wait() {
    next_ += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next_);
  }

 private:
  std::chrono::steady_clock::time_point next_;
};

// How well `out` reproduces `ref`: each window of `ref` that holds speech is matched with the
// part of `out` up to maxLag samples later that correlates best (the jitter buffer may stretch
// or shorten the stream now and then, so one delay for the whole does not fit). Reports the
// mean of the windows' best correlations and the largest delay they needed; windows that `out`
// does not cover to the largest delay are left out.
struct Alignment {
  size_t lag = 0;
  double correlation = 0;
};

inline double CorrelationAt(const std::vector<int16_t>& ref, size_t begin, size_t length,
                            const std::vector<int16_t>& out, size_t lag, size_t step) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = begin; i < begin + length && i + lag < out.size() && i < ref.size(); i += step) {
    const double a = ref[i];
    const double b = out[i + lag];
    ab += a * b;
    aa += a * a;
    bb += b * b;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

inline Alignment Align(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, size_t maxLag, size_t window) {
  Alignment result;
  double sum = 0;
  int windows = 0;
  for (size_t begin = 0; begin + window <= ref.size() && begin + window + maxLag <= out.size(); begin += window) {
    double energy = 0;
    for (size_t i = begin; i < begin + window; ++i) energy += double(ref[i]) * ref[i];
    if (energy / window < 500.0 * 500.0) continue;  // quiet: nothing to recognise
    Alignment coarse;
    for (size_t lag = 0; lag <= maxLag; lag += 2) {
      const double c = CorrelationAt(ref, begin, window, out, lag, 2);
      if (c > coarse.correlation) coarse = {lag, c};
    }
    Alignment best;
    for (size_t lag = coarse.lag >= 4 ? coarse.lag - 4 : 0; lag <= coarse.lag + 4; ++lag) {
      const double c = CorrelationAt(ref, begin, window, out, lag, 1);
      if (c > best.correlation) best = {lag, c};
    }
    sum += best.correlation;
    ++windows;
    result.lag = std::max(result.lag, best.lag);
  }
  result.correlation = windows > 0 ? sum / windows : 0;
  return result;
}

}  // namespace coding_test
