// Loss end to end on a simulated clock: our VP8 encoder through the video coding module and the
// RTP video sender, a link that drops chosen packets, the RTP receiver into a second module and
// its decoder. With NACK the receiver asks for exactly the lost packets and every frame is
// decoded whole; without it, the loss leads to a key-frame request and the picture recovers.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>

#include "media/rtp/rtp_rtcp.h"
#include "media/video/video_coding_module.h"
#include "video_test_util.h"

using namespace dederi;
using video_test::MakePicture;

namespace {

using Bytes = std::vector<uint8_t>;

class SharedClock : public RtpRtcpClock, public VideoClock {
 public:
  int64_t GetTimeInMS() override { return nowMs; }
  void CurrentNTP(uint32_t& secs, uint32_t& frac) override {
    secs = static_cast<uint32_t>(nowMs / 1000);
    frac = static_cast<uint32_t>((nowMs % 1000) * 4294967ull);
  }
  int64_t NowMs() override { return nowMs; }
  int64_t nowMs = 5000000;
};

// One direction of a link with a fixed delay; drops the first transmission of chosen RTP packets.
class Link : public Transport {
 public:
  Link(SharedClock& clock, int64_t delayMs) : clock_(clock), delayMs_(delayMs) {}
  int SendPacket(int, const void* data, int length) override {
    const auto* p = static_cast<const uint8_t*>(data);
    ++rtpSent_;
    const uint16_t seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
    const bool firstTime = seen_.insert(seq).second;
    if (firstTime && dropOrdinals.count(rtpSent_) != 0) {
      dropped.push_back(seq);
      return length;
    }
    if (!firstTime) retransmitted.push_back(seq);
    queue_.emplace_back(clock_.nowMs + delayMs_, Bytes(p, p + length));
    return length;
  }
  int SendRTCPPacket(int, const void* data, int length) override {
    const auto* p = static_cast<const uint8_t*>(data);
    queue_.emplace_back(clock_.nowMs + delayMs_, Bytes(p, p + length));
    return length;
  }
  void Deliver(RtpRtcp* to) {
    while (!queue_.empty() && queue_.front().first <= clock_.nowMs) {
      const Bytes p = queue_.front().second;
      queue_.pop_front();
      to->IncomingPacket(p.data(), static_cast<uint16_t>(p.size()));
    }
  }
  std::set<int> dropOrdinals;  // 1-based count of RTP packets sent
  std::vector<uint16_t> dropped, retransmitted;

 private:
  SharedClock& clock_;
  int64_t delayMs_;
  int rtpSent_ = 0;
  std::set<uint16_t> seen_;
  std::deque<std::pair<int64_t, Bytes>> queue_;
};

// The sending end: module output into the RTP sender, key-frame requests back into the module.
class SendSide : public VideoTransportCallback, public RTCPKeyFrameObserver {
 public:
  int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp, int64_t captureTimeMs,
                   const uint8_t* payloadData, uint32_t payloadSize, const FragmentationInfo& fragmentation,
                   const RTPVideoHeader* header) override {
    if (frameType == kVideoFrameKey) ++keyFramesSent;
    return rtp->SendOutgoingData(frameType, static_cast<int8_t>(payloadType), timeStamp, captureTimeMs, payloadData,
                                 payloadSize, &fragmentation, header);
  }
  void OnKeyFrameRequested(uint32_t) override {
    ++keyFrameRequests;
    vcm->ForceKeyFrame(0);
  }
  void OnSliceLossReceived(uint32_t, uint8_t) override {}
  void OnReferencePictureReceived(uint32_t, uint64_t) override {}
  void OnOwnSSRCChanged(uint32_t, uint32_t) override {}

  RtpRtcp* rtp = nullptr;
  VideoCodingModule* vcm = nullptr;
  int keyFramesSent = 0;
  int keyFrameRequests = 0;
};

// The receiving end: RTP payloads into the module, its requests out through RTCP, pictures kept.
class ReceiveSide : public RtpData,
                    public VideoPacketRequestCallback,
                    public VideoFrameTypeRequestCallback,
                    public VideoReceiveCallback {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t size, const DedEriRTPHeader* header) override {
    return vcm->IncomingPacket(payload, size, *header);
  }
  int32_t RequestRetransmission(const uint16_t* list, uint16_t count) override {
    nacked.insert(nacked.end(), list, list + count);
    return rtp->SendNACK(list, count);
  }
  int32_t RequestKeyFrame() override {
    ++keyFrameRequests;
    return rtp->RequestKeyFrame();
  }
  int32_t RequestSliceLossIndication(uint64_t) override { return 0; }
  int32_t RenderFrame(const I420Picture& frame) override {
    last.CopyPicture(frame);
    ++rendered;
    return 0;
  }

  RtpRtcp* rtp = nullptr;
  VideoCodingModule* vcm = nullptr;
  std::vector<uint16_t> nacked;
  int keyFrameRequests = 0;
  int rendered = 0;
  I420Picture last;
};

class LossTest : public ::testing::Test {
 protected:
  LossTest() : aToB_(clock_, 20), bToA_(clock_, 20) {}

  void SetUp() override {
    VideoCodec codec = video_test::Vp8Codec(352, 288, 800);

    RtpRtcpConfiguration a;
    a.id = 1;
    a.clock = &clock_;
    a.outgoing_transport = &aToB_;
    a.intra_frame_callback = &send_;
    a.incoming_data = &receive_;  // nothing comes this way
    sender_.reset(RtpRtcp::CreateRtpRtcp(a));
    ASSERT_EQ(sender_->RegisterSendPayload(codec), 0);
    sender_->SetRTCPStatus(kRtcpCompound);
    sender_->SetCNAME("sender@127.0.0.1");
    sender_->SetStorePacketsStatus(true, 600);
    sender_->SetSendingStatus(true);

    RtpRtcpConfiguration b;
    b.id = 2;
    b.clock = &clock_;
    b.outgoing_transport = &bToA_;
    b.incoming_data = &receive_;
    receiver_.reset(RtpRtcp::CreateRtpRtcp(b));
    ASSERT_EQ(receiver_->RegisterReceivePayload(codec), 0);
    receiver_->SetRTCPStatus(kRtcpCompound);
    receiver_->SetCNAME("receiver@127.0.0.1");
    receiver_->SetNACKStatus(kNackRtcp);
    receiver_->SetKeyFrameRequestMethod(kKeyFrameReqPliRtcp);

    sendVcm_.reset(VideoCodingModule::Create(1, &clock_));
    sendVcm_->InitializeSender();
    sendVcm_->RegisterTransportCallback(&send_);
    ASSERT_EQ(sendVcm_->RegisterSendCodec(&codec, 1, sender_->MaxDataPayloadLength()), 0);
    sendVcm_->EnableFrameDropper(false);
    send_.rtp = sender_.get();
    send_.vcm = sendVcm_.get();

    receiveVcm_.reset(VideoCodingModule::Create(2, &clock_));
    receiveVcm_->InitializeReceiver();
    ASSERT_EQ(receiveVcm_->RegisterReceiveCodec(&codec, 1), 0);
    receiveVcm_->RegisterReceiveCallback(&receive_);
    receiveVcm_->RegisterPacketRequestCallback(&receive_);
    receiveVcm_->RegisterFrameTypeCallback(&receive_);
    receive_.rtp = receiver_.get();
    receive_.vcm = receiveVcm_.get();
  }

  // Runs `frames` frames at 30 fps in 1 ms steps; answers the worst PSNR of the last 10 pictures.
  double Run(int frames) {
    double worst = 99;
    I420Picture in;
    const int64_t start = clock_.nowMs;
    int next = 0;
    for (int64_t t = 0; t < frames * 33 + 500; ++t) {
      clock_.nowMs = start + t;
      if (next < frames && t >= next * 33) {
        MakePicture(in, 352, 288, next);
        in.SetTimestamp(static_cast<uint32_t>(next) * 3000);
        in.SetRenderTimeMs(clock_.nowMs);
        EXPECT_EQ(sendVcm_->EncodeVideoFrame(in), 0);
        ++next;
      }
      aToB_.Deliver(receiver_.get());
      bToA_.Deliver(sender_.get());
      const int before = receive_.rendered;
      while (receiveVcm_->Decode(0) != kVcmNoFrameReady) {
      }
      if (receive_.rendered != before && next >= frames - 10) {
        I420Picture expected;
        MakePicture(expected, 352, 288, next - 1);
        worst = std::min(worst, video_test::LumaPsnr(expected, receive_.last));
      }
      // (Before anything is decoded, a NACK list would ask for a key frame instead.)
      if (sender_->TimeUntilNextProcess() <= 0) sender_->Process();
      if (receiver_->TimeUntilNextProcess() <= 0) receiver_->Process();
      if (receiveVcm_->TimeUntilNextProcess() <= 0) receiveVcm_->Process();
    }
    return worst;
  }

  SharedClock clock_;
  Link aToB_, bToA_;
  SendSide send_;
  ReceiveSide receive_;
  std::unique_ptr<RtpRtcp> sender_, receiver_;
  std::unique_ptr<VideoCodingModule> sendVcm_, receiveVcm_;
};

}  // namespace

TEST_F(LossTest, NackRecoversEveryLostPacket) {
  ASSERT_EQ(receiveVcm_->SetVideoProtection(kProtectionNack, true), 0);
  aToB_.dropOrdinals = {12, 40, 41, 95};
  const double worst = Run(90);
  ASSERT_EQ(aToB_.dropped.size(), 4u);
  for (uint16_t seq : aToB_.dropped) {
    EXPECT_NE(std::find(receive_.nacked.begin(), receive_.nacked.end(), seq), receive_.nacked.end()) << seq;
    EXPECT_NE(std::find(aToB_.retransmitted.begin(), aToB_.retransmitted.end(), seq), aToB_.retransmitted.end()) << seq;
  }
  // Nothing but the lost packets was asked for.
  for (uint16_t seq : receive_.nacked) {
    EXPECT_NE(std::find(aToB_.dropped.begin(), aToB_.dropped.end(), seq), aToB_.dropped.end()) << seq;
  }
  EXPECT_EQ(receive_.rendered, 90);
  EXPECT_EQ(send_.keyFrameRequests, 0);
  EXPECT_GT(worst, 30.0);
}

TEST_F(LossTest, KeyFrameOnLossRecoversThePicture) {
  ASSERT_EQ(receiveVcm_->SetVideoProtection(kProtectionKeyOnLoss, true), 0);
  aToB_.dropOrdinals = {40};
  const double worst = Run(90);
  ASSERT_EQ(aToB_.dropped.size(), 1u);
  EXPECT_TRUE(receive_.nacked.empty());
  EXPECT_GE(receive_.keyFrameRequests, 1);
  EXPECT_GE(send_.keyFrameRequests, 1);
  EXPECT_GE(send_.keyFramesSent, 2);  // the first one and the one asked for
  EXPECT_GT(receive_.rendered, 80);
  EXPECT_GT(worst, 30.0);
}
