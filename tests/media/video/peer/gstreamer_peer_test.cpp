// VP8 over RTP against GStreamer on 127.0.0.1: a GStreamer VP8 stream received by our RTP module
// and decoded by our video coding module, and our module's stream decoded by GStreamer, both
// checked picture by picture against what was encoded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "../video_test_util.h"
#include "media/rtp/rtp_rtcp.h"
#include "media/rtp/udp_test_helpers.h"
#include "media/rtp/udp_transport.h"
#include "media/system/tick_util.h"
#include "media/video/video_coding_module.h"
#include "sip/peer/peer_process.h"

using namespace dederi;
using video_test::MakePicture;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// I420 holds a full-size luma plane and two quarter-size chroma planes, so a picture takes 320 x
// 240 x 3 / 2 = 115,200 bytes. Both tests use this to find picture n in a raw file.
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr int kFrames = 60;

// One end of a video call: our video coding module behind an RTP module and a UDP transport.
class VideoLeg : public VideoTransportCallback, public RtpData, public UdpTransportData, public VideoReceiveCallback {
 public:
  // The order matters: receiving stops first, then the RTP module goes away under its lock, so a
  // packet still inside Forward finishes and a later one finds null. The transport is destroyed
  // last because the RTP module was given it as its outgoing transport.
  ~VideoLeg() override {
    if (transport_ != nullptr) {
      transport_->StopReceiving();
      {
        std::lock_guard<std::mutex> guard(rtpLock_);
        rtp_.reset();
      }
      UdpTransport::Destroy(transport_);
    }
  }

  // A port of 0 switches that direction off: without a remote port no send codec or send socket is
  // set up, without a local port nothing is received. The first failing step returns false and
  // leaves the cleanup to the destructor.
  bool Open(uint16_t localPort, uint16_t remotePort, const VideoCodec& codec) {
    uint8_t threads = 1;
    transport_ = UdpTransport::Create(1, threads);
    if (transport_ == nullptr) return false;
    RtpRtcpConfiguration config;
    config.id = 1;
    config.outgoing_transport = transport_;
    config.incoming_data = this;
    {
      std::lock_guard<std::mutex> guard(rtpLock_);
      rtp_.reset(RtpRtcp::CreateRtpRtcp(config));
    }
    vcm_.reset(VideoCodingModule::Create(1));
    vcm_->InitializeSender();
    vcm_->InitializeReceiver();
    vcm_->RegisterTransportCallback(this);
    vcm_->RegisterReceiveCallback(this);
    if (rtp_->RegisterReceivePayload(codec) != 0 || vcm_->RegisterReceiveCodec(&codec, 1) != 0) return false;
    if (remotePort != 0) {
      if (rtp_->RegisterSendPayload(codec) != 0) return false;
      // The coding module is given the RTP module's largest payload, so that the pieces it hands
      // to SendData fit into one packet.
      if (vcm_->RegisterSendCodec(&codec, 1, rtp_->MaxDataPayloadLength()) != 0) return false;
      // The sending test matches pictures by their position, so the encoder must not leave any out
      // on purpose.
      vcm_->EnableFrameDropper(false);
      if (transport_->InitializeSendSockets("127.0.0.1", remotePort) != 0) return false;
    }
    if (localPort != 0) {
      if (transport_->InitializeReceiveSockets(this, localPort, "127.0.0.1") != 0) return false;
      // Receiving starts only after the codec is registered with both modules, so the first packet
      // to arrive already has a known payload type.
      if (transport_->StartReceiving(16) != 0) return false;
    }
    return rtp_->SetSendingStatus(true) == 0;
  }

  VideoCodingModule* vcm() { return vcm_.get(); }

  // The coding module calls this with encoded data; the RTP module packs it and sends it through
  // the transport given to it in Open.
  int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp, int64_t captureTimeMs,
                   const uint8_t* payload, uint32_t size, const FragmentationInfo& fragmentation,
                   const RTPVideoHeader* header) override {
    return rtp_->SendOutgoingData(frameType, static_cast<int8_t>(payloadType), timeStamp, captureTimeMs, payload, size,
                                  &fragmentation, header);
  }
  // Last step of the receiving path: the transport calls Forward, the RTP module parses the packet
  // and calls back here, and the payload waits in the coding module until a test calls Decode.
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t size, const DedEriRTPHeader* header) override {
    ++packets;
    return vcm_->IncomingPacket(payload, size, *header);
  }
  void IncomingRTPPacket(const int8_t* data, int32_t length, const char*, uint16_t) override { Forward(data, length); }
  void IncomingRTCPPacket(const int8_t* data, int32_t length, const char*, uint16_t) override { Forward(data, length); }
  // The picture is packed before the lock is taken, so the lock covers just the two containers
  // that the test reads. A second picture with the same timestamp would replace the first in the
  // map but still add an entry to the sizes.
  int32_t RenderFrame(const I420Picture& frame) override {
    std::vector<uint8_t> packed(static_cast<size_t>(PackedPictureSize(kVideoI420, frame.Width(), frame.Height())));
    PackPicture(frame, static_cast<int>(packed.size()), packed.data());
    std::lock_guard<std::mutex> guard(mutex_);
    sizes.emplace_back(frame.Width(), frame.Height());
    rendered[frame.Timestamp()] = std::move(packed);
    return 0;
  }

  std::mutex mutex_;
  std::map<uint32_t, std::vector<uint8_t>> rendered;  // by RTP timestamp
  std::vector<std::pair<int, int>> sizes;
  std::atomic<int> packets{0};

 private:
  // RTP and RTCP share this entry. The length fits 16 bits because a UDP datagram is never longer,
  // and a packet that arrives after the module was reset is dropped.
  void Forward(const int8_t* data, int32_t length) {
    std::lock_guard<std::mutex> guard(rtpLock_);
    if (rtp_) rtp_->IncomingPacket(reinterpret_cast<const uint8_t*>(data), static_cast<uint16_t>(length));
  }

  // (the RTP module's life against the packets handed to it; apart from `mutex_`, which the
  // decoder's callback takes under the coding module's lock while a packet handed on takes that
  // lock under this one)
  std::mutex rtpLock_;
  // Given back through UdpTransport::Destroy, not deleted. Null means Open never got a transport,
  // and then the destructor has nothing to stop.
  UdpTransport* transport_ = nullptr;
  std::unique_ptr<RtpRtcp> rtp_;
  std::unique_ptr<VideoCodingModule> vcm_;
};

// Luma PSNR of two packed I420 pictures of kWidth x kHeight.
double PackedPsnr(const uint8_t* a, const uint8_t* b) {
  double sum = 0;
  // The luma plane comes first in a packed picture, so the first 76,800 bytes are all that is
  // compared; errors in chroma alone go unnoticed.
  for (size_t i = 0; i < static_cast<size_t>(kWidth * kHeight); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  // Equal pictures would divide by zero, so they get 99. If each pixel is off by 8, the mean
  // square error is 64 and the result is about 30.1 dB, just above the limit both tests set.
  return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * kWidth * kHeight / sum);
}

class GstreamerPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also keeps the test body from running, so the tests can rely on the encoder and
    // payloader being present.
    if (!PeerProgramInstalled("/usr/bin/gst-launch-1.0") ||
        std::system("gst-inspect-1.0 vp8enc >/dev/null 2>&1 && gst-inspect-1.0 rtpvp8pay >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "gst-launch-1.0 with vp8enc and rtpvp8pay (gstreamer1.0-tools, gstreamer1.0-plugins-good) is "
                      "not installed";
    }
    folder_ = PeerTempFolder();
    ASSERT_FALSE(folder_.empty());
    // GStreamer caches its plugin registry; a folder of our own keeps parallel runs apart.
    setenv("GST_REGISTRY_1_0", (folder_ + "/registry.bin").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("GST_REGISTRY_1_0");
    // TearDown also runs after a skipped or failed SetUp, when the folder name is still empty and
    // there is nothing to remove.
    if (!folder_.empty()) PeerRemoveFolder(folder_);
  }

  std::string folder_;
};

}  // namespace

TEST_F(GstreamerPeer, WeDecodeWhatGstreamerSends) {
  const uint16_t port = dederi::testing::FreePortPair();
  ASSERT_NE(port, 0);
  VideoCodec codec = video_test::Vp8Codec(kWidth, kHeight, 1500);
  // Must equal the pt=96 given to rtpvp8pay below, or the RTP module would not know the payload
  // type.
  codec.plType = 96;
  VideoLeg leg;
  // The leg listens before GStreamer starts; otherwise the opening key frame could be lost and
  // nothing after it decoded.
  ASSERT_TRUE(leg.Open(port, 0, codec));

  const std::string reference = folder_ + "/reference.yuv";
  PeerProcess gst;
  // The tee splits the raw pictures: one branch writes them to the reference file, the other
  // encodes and sends them. Each branch needs its queue so that neither blocks the other. The live
  // source paces 60 pictures at 30 a second, and the pipeline then ends by itself.
  ASSERT_TRUE(gst.Start({"/usr/bin/gst-launch-1.0",
                         "-q",
                         "videotestsrc",
                         "is-live=true",
                         "num-buffers=" + std::to_string(kFrames),
                         "pattern=ball",
                         "!",
                         "video/x-raw,format=I420,width=320,height=240,framerate=30/1",
                         "!",
                         "tee",
                         "name=t",
                         "t.",
                         "!",
                         "queue",
                         "!",
                         "filesink",
                         "location=" + reference,
                         "t.",
                         "!",
                         "queue",
                         "!",
                         "vp8enc",
                         "deadline=1",
                         "target-bitrate=1500000",
                         "!",
                         "rtpvp8pay",
                         "pt=96",
                         "!",
                         "udpsink",
                         "host=127.0.0.1",
                         "port=" + std::to_string(port)},
                        folder_, folder_ + "/gst.log"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop takes -1000 from Wait as "still running"; another value is the exit status and ends
  // it.
  int status = -1000;
  while (status == -1000 && std::chrono::steady_clock::now() < deadline) {
    // Decoding happens on this thread, so it has to go on while GStreamer is still sending.
    leg.vcm()->Decode(20);
    status = gst.Wait(0);
  }
  ASSERT_EQ(status, 0) << PeerReadFile(folder_ + "/gst.log");
  // When the process has exited, its last packets may still be on their way or waiting for their
  // render time, so decoding goes on for another 600 ms.
  for (auto idle = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
       std::chrono::steady_clock::now() < idle;) {
    leg.vcm()->Decode(20);
  }

  const std::string raw = PeerReadFile(reference);
  ASSERT_EQ(raw.size(), kFrameBytes * kFrames);
  std::lock_guard<std::mutex> guard(leg.mutex_);
  EXPECT_GE(leg.rendered.size(), static_cast<size_t>(kFrames - 3));
  ASSERT_FALSE(leg.rendered.empty());
  for (const auto& size : leg.sizes) {
    EXPECT_EQ(size.first, kWidth);
    EXPECT_EQ(size.second, kHeight);
  }
  const uint32_t first = leg.rendered.begin()->first;
  double worst = 99;
  for (const auto& [timestamp, picture] : leg.rendered) {
    // At 90 kHz and 30 pictures a second a picture lasts 3,000 ticks: 6,000 ticks after the first
    // gives index 2. A lost picture therefore leaves a gap and does not shift those after it.
    const size_t index = (timestamp - first) / 3000;
    ASSERT_LT(index, static_cast<size_t>(kFrames));
    worst =
        std::min(worst, PackedPsnr(reinterpret_cast<const uint8_t*>(raw.data()) + index * kFrameBytes, picture.data()));
  }
  EXPECT_GT(worst, 30.0);
}

TEST_F(GstreamerPeer, GstreamerDecodesWhatWeSend) {
  // SetUp only checked the sending elements; this direction needs the decoder and the depayloader.
  if (std::system("gst-inspect-1.0 vp8dec >/dev/null 2>&1 && gst-inspect-1.0 rtpvp8depay >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "GStreamer's vp8dec or rtpvp8depay is not installed";
  }
  const uint16_t port = dederi::testing::FreePortPair();
  ASSERT_NE(port, 0);
  const std::string output = folder_ + "/decoded.yuv";
  PeerProcess gst;
  // udpsrc cannot tell from the packets what they carry, so the caps say it. Their payload=120 has
  // to agree with the payload type the codec below is registered with.
  ASSERT_TRUE(
      gst.Start({"/usr/bin/gst-launch-1.0", "-q", "-e", "udpsrc", "address=127.0.0.1", "port=" + std::to_string(port),
                 "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=120", "!",
                 "rtpjitterbuffer", "latency=200", "!", "rtpvp8depay", "!", "vp8dec", "!", "video/x-raw,format=I420",
                 "!", "filesink", "location=" + output},
                folder_, folder_ + "/gst.log"));
  // UDP sent to a port nobody has bound yet is lost, and the first picture is the key frame, so
  // nothing is sent before GStreamer holds the port.
  ASSERT_TRUE(PeerWaitForPortOf(gst.Pid(), SOCK_DGRAM, port, 60000)) << PeerReadFile(folder_ + "/gst.log");

  VideoLeg leg;
  const VideoCodec codec = video_test::Vp8Codec(kWidth, kHeight, 1500);
  const uint16_t ourPort = dederi::testing::FreePortPair();  // the transport sends from its own socket
  ASSERT_NE(ourPort, 0);
  ASSERT_TRUE(leg.Open(ourPort, port, codec));
  std::vector<std::vector<uint8_t>> sent;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    I420Picture picture;
    MakePicture(picture, kWidth, kHeight, i);
    picture.SetRenderTimeMs(TickTime::Now());
    ASSERT_EQ(leg.vcm()->EncodeVideoFrame(picture), 0);
    std::vector<uint8_t> packed(kFrameBytes);
    PackPicture(picture, static_cast<int>(packed.size()), packed.data());
    sent.push_back(std::move(packed));
    // Sleeping until a fixed time keeps the pace at 33 ms a picture; the time spent encoding does
    // not add up.
    next += std::chrono::milliseconds(33);
    std::this_thread::sleep_until(next);
  }
  // Leaves time for the 200 ms jitter buffer and the decoder to finish before the pipeline is told
  // to stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ::kill(gst.Pid(), SIGINT);  // with -e the pipeline ends through end-of-stream
  ASSERT_EQ(gst.Wait(10000), 0) << PeerReadFile(folder_ + "/gst.log");

  const std::string decoded = PeerReadFile(output);
  ASSERT_EQ(decoded.size() % kFrameBytes, 0u);
  const size_t count = decoded.size() / kFrameBytes;
  EXPECT_GE(count, static_cast<size_t>(kFrames - 3));
  // Also keeps the index into the sent pictures below within range.
  ASSERT_LE(count, static_cast<size_t>(kFrames));
  double worst = 99;
  // A raw file has no timestamps, so picture i is taken to be the i-th one sent. Pictures missing
  // at the end pass, but one missing in the middle sets each later comparison off by one.
  for (size_t i = 0; i < count; ++i) {
    worst =
        std::min(worst, PackedPsnr(sent[i].data(), reinterpret_cast<const uint8_t*>(decoded.data()) + i * kFrameBytes));
  }
  EXPECT_GT(worst, 30.0);
}
