// The audio coding module against ffmpeg as an independent RTP peer on 127.0.0.1: ffmpeg
// decodes the RTP we send, we decode the RTP ffmpeg sends, and ffmpeg's G.729 decoder reads
// the frames our G.729 wrapper makes.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <platform/clock.h>
#include <platform/manualclock.h>

#include "../acm_test_util.h"
#include "../rtp_leg.h"
#include "../speech_fixture.h"
#include "media/rtp/udp_test_helpers.h"
#include "sip/peer/peer_process.h"

using namespace dederi;
using coding_test::Codec;

namespace {

const char* const kFfmpeg = "/usr/bin/ffmpeg";
constexpr int kRate = 16000;
constexpr int kDurationMs = 2500;

struct PeerCase {
  const char* label;
  CodecInst codec;
  const char* rtpmap;   // encoding name and clock as SDP writes them
  const char* encoder;  // ffmpeg's encoder for the other direction
  double minCorrelation;
};

void PrintTo(const PeerCase& c, std::ostream* os) {
  *os << c.label;
}

class FfmpegPeer : public ::testing::TestWithParam<PeerCase> {
 protected:
  void SetUp() override {
    if (!PeerProgramInstalled(kFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed; peer test skipped";
    if (!coding_test::HaveEspeak()) GTEST_SKIP() << "espeak-ng is not installed; speech test skipped";
    speech_ = coding_test::SpeechWithPauses(kRate, 300);
    ASSERT_FALSE(speech_.samples.empty());
    speech_.samples.resize(kRate * kDurationMs / 1000);
    folder_ = PeerTempFolder();
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    if (!folder_.empty()) PeerRemoveFolder(folder_);
  }

  std::vector<int16_t> ReadRaw(const std::string& path) {
    const std::string bytes = PeerReadFile(path);
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return out;
  }

  coding_test::Speech speech_;
  std::string folder_;
};

TEST_P(FfmpegPeer, FfmpegDecodesWhatWeSend) {
  const PeerCase& c = GetParam();
  const std::string sdp = folder_ + "/call.sdp";
  const std::string out = folder_ + "/out.raw";
  const std::string log = folder_ + "/ffmpeg.log";
  // ffmpeg binds the SDP's port pair on every address once it has started, which on a busy
  // machine takes a while. Until then another process may take the port we picked (ffmpeg then
  // fails to bind it and ends): that start is made again on another pair. Whether ffmpeg holds the
  // port is read from the system's socket table: a trial bind of ours would take the port from
  // under ffmpeg for that moment.
  PeerProcess ffmpeg;
  int port = 0;
  for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
    const int pair = PeerFreePortPair();
    ASSERT_NE(pair, 0);
    ASSERT_TRUE(PeerWriteFile(sdp, "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=zelcc\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                                       std::to_string(pair) + " RTP/AVP " + std::to_string(c.codec.pltype) +
                                       "\r\na=rtpmap:" + std::to_string(c.codec.pltype) + " " + c.rtpmap + "\r\n"));
    // Warnings are kept: a packet ffmpeg misses shows there ("RTP: missed").
    ASSERT_TRUE(ffmpeg.Start({kFfmpeg, "-nostdin", "-v", "warning", "-y", "-protocol_whitelist", "file,udp,rtp", "-i",
                              sdp, "-t", "2.2", "-f", "s16le", "-ar", "16000", "-ac", "1", out},
                             folder_, log));
    if (PeerWaitForPortOf(ffmpeg.Pid(), SOCK_DGRAM, pair, 60000)) {
      port = pair;
    } else {
      ASSERT_FALSE(ffmpeg.Running()) << "ffmpeg did not open the RTP port in a minute: " << PeerReadFile(log);
      ASSERT_NE(PeerReadFile(log).find("bind failed"), std::string::npos) << "ffmpeg ended: " << PeerReadFile(log);
      std::printf("port %d was taken before ffmpeg bound it; again on another\n", pair);
    }
  }
  ASSERT_NE(port, 0) << "ffmpeg found no free port in five starts";

  // A local port of our own: without one the transport would send from the peer's port number.
  // Bound at once, but picked a moment earlier: a port taken meanwhile is replaced.
  std::unique_ptr<coding_test::RtpLeg> leg;
  for (int attempt = 0; attempt < 5 && !leg; ++attempt) {
    leg = std::make_unique<coding_test::RtpLeg>(30);
    if (!leg->Open(static_cast<uint16_t>(PeerFreePortPair()), static_cast<uint16_t>(port))) leg.reset();
  }
  ASSERT_TRUE(leg);
  ASSERT_TRUE(leg->SetSendCodec(c.codec));
  coding_test::TenMsClock clock;
  const size_t frame = kRate / 100;
  for (size_t f = 0; f * frame < speech_.samples.size(); ++f) {
    ASSERT_GE(leg->acm()->Add10MsData(
                  coding_test::Frame(kRate, 1, static_cast<uint32_t>(f * frame), &speech_.samples[f * frame])),
              0);
    ASSERT_GE(leg->acm()->Process(), 0);
    clock.Wait();
  }
  // ffmpeg reads what its socket queued (the whole call fits there) and ends at 2.2 s of audio.
  EXPECT_EQ(ffmpeg.Wait(60000), 0) << PeerReadFile(log);
  const std::vector<int16_t> decoded = ReadRaw(out);
  ASSERT_GT(decoded.size(), static_cast<size_t>(kRate)) << PeerReadFile(log);
  // ffmpeg's output starts with the first packet, so the delay is the codec's alone.
  const coding_test::Alignment al = coding_test::Align(speech_.samples, decoded, kRate / 10, kRate / 10);
  std::printf("%s to ffmpeg: correlation %.3f at %zu ms\n", c.label, al.correlation, al.lag * 1000 / kRate);
  EXPECT_GT(al.correlation, c.minCorrelation) << leg->packetsSent() << " packets sent; " << PeerReadFile(log);
}

// ffmpeg sends in real time; what it sent is then played through our receiver on a manual
// clock, each packet arriving when its timestamp says it was sent, so that a busy machine's
// scheduling does not decide what the jitter buffer sees.
TEST_P(FfmpegPeer, WeDecodeWhatFfmpegSends) {
  const PeerCase& c = GetParam();
  // Our socket holds its port from the start; a pair picked and then taken by another process
  // before the bind is replaced.
  std::unique_ptr<dederi::testing::Peer> bound;
  for (int attempt = 0; attempt < 5 && !bound; ++attempt) {
    bound = std::make_unique<dederi::testing::Peer>(AF_INET, static_cast<uint16_t>(PeerFreePortPair()));
    if (!bound->ok() || bound->port() == 0) bound.reset();
  }
  ASSERT_TRUE(bound);
  dederi::testing::Peer& socket = *bound;
  const uint16_t port = socket.port();
  const std::string in = folder_ + "/in.raw";
  ASSERT_TRUE(PeerWriteFile(in, std::string(reinterpret_cast<const char*>(speech_.samples.data()),
                                            speech_.samples.size() * sizeof(int16_t))));
  const int codecRate = c.codec.plfreq;
  PeerProcess ffmpeg;
  ASSERT_TRUE(ffmpeg.Start({kFfmpeg,
                            "-nostdin",
                            "-v",
                            "error",
                            "-re",
                            "-f",
                            "s16le",
                            "-ar",
                            "16000",
                            "-ac",
                            "1",
                            "-i",
                            in,
                            "-ar",
                            std::to_string(codecRate),
                            "-ac",
                            "1",
                            "-c:a",
                            c.encoder,
                            "-b:a",
                            std::to_string(c.codec.rate),
                            "-payload_type",
                            std::to_string(c.codec.pltype),
                            "-packetsize",
                            "172",
                            "-f",
                            "rtp",
                            "rtp://127.0.0.1:" + std::to_string(port)},
                           folder_, folder_ + "/ffmpeg.log"));
  std::vector<std::string> packets;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::string datagram;
    if (socket.Receive(&datagram) > 12) {
      packets.push_back(datagram);
    } else if (!ffmpeg.Running() || std::chrono::steady_clock::now() > giveUp) {
      break;
    }
  }
  EXPECT_EQ(ffmpeg.Wait(30000), 0) << PeerReadFile(folder_ + "/ffmpeg.log");
  ASSERT_GT(packets.size(), 10u) << PeerReadFile(folder_ + "/ffmpeg.log");

  // The RTP clock as the SDP names it (G.722's is 8000 for 16 kHz audio).
  const int rtpClock = std::atoi(std::strchr(c.rtpmap, '/') + 1);
  auto timestamp = [](const std::string& p) {
    const auto* b = reinterpret_cast<const uint8_t*>(p.data());
    return static_cast<uint32_t>(b[4]) << 24 | static_cast<uint32_t>(b[5]) << 16 | static_cast<uint32_t>(b[6]) << 8 | b[7];
  };
  auto dueMs = [&](const std::string& p) {
    return static_cast<int64_t>(timestamp(p) - timestamp(packets.front())) * 1000 / rtpClock;
  };

  ManualClock manual(RealClockSource()->MonotonicNanoseconds());
  ScopedClockSource use(&manual);
  coding_test::RtpLeg leg(40);
  ASSERT_TRUE(leg.OpenWithoutTransport());
  ASSERT_TRUE(leg.SetReceiveCodec(c.codec));
  ASSERT_EQ(leg.acm()->SetMinimumDelay(100), 0);
  std::vector<int16_t> out;
  size_t next = 0;
  const int frames = static_cast<int>(dueMs(packets.back()) / 10) + 40;
  for (int f = 0; f < frames; ++f) {
    for (; next < packets.size() && dueMs(packets[next]) <= f * 10; ++next) leg.Inject(packets[next]);
    AudioFrame played;
    ASSERT_EQ(leg.acm()->PlayoutData10Ms(kRate, &played), 0);
    out.insert(out.end(), played.data_, played.data_ + played.samples_per_channel_);
    manual.AdvanceMilliseconds(10);
  }
  EXPECT_EQ(leg.packetsReceived(), static_cast<int>(packets.size()));
  const size_t maxLag = kRate * 3 / 10;  // the minimum delay and the jitter buffer's own
  const coding_test::Alignment al = coding_test::Align(speech_.samples, out, maxLag, kRate / 10);
  std::printf("%s from ffmpeg: correlation %.3f at %zu ms\n", c.label, al.correlation, al.lag * 1000 / kRate);
  EXPECT_GT(al.correlation, c.minCorrelation);
  EXPECT_LT(al.lag, maxLag);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, FfmpegPeer,
    ::testing::Values(PeerCase{"PCMU", Codec(0, "PCMU", 8000, 160, 1, 64000), "PCMU/8000", "pcm_mulaw", 0.85},
                      PeerCase{"PCMA", Codec(8, "PCMA", 8000, 160, 1, 64000), "PCMA/8000", "pcm_alaw", 0.85},
                      PeerCase{"G722", Codec(9, "G722", 16000, 320, 1, 64000), "G722/8000", "g722", 0.9},
                      PeerCase{"Opus", Codec(120, "opus", 48000, 960, 1, 32000), "opus/48000/2", "libopus", 0.8}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return info.param.label; });

// G.729 frames out of our wrapper, concatenated as the raw stream ffmpeg's decoder reads.
TEST(G729Peer, FfmpegDecodesOurFrames) {
  if (!PeerProgramInstalled(kFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed; peer test skipped";
  if (!coding_test::HaveEspeak()) GTEST_SKIP() << "espeak-ng is not installed; speech test skipped";
  coding_test::Speech speech = coding_test::SpeechWithPauses(8000, 300);
  ASSERT_FALSE(speech.samples.empty());
  std::unique_ptr<AudioCodingModule> sender(AudioCodingModule::Create(50));
  std::unique_ptr<AudioCodingModule> receiver(AudioCodingModule::Create(51));
  coding_test::PacketCollector sent;
  sender->RegisterPacketizationCallback(&sent);
  const CodecInst g729 = Codec(18, "G729", 8000, 160, 1, 8000);
  ASSERT_EQ(sender->RegisterSendCodec(g729), 0);
  ASSERT_EQ(receiver->RegisterReceiveCodec(g729), 0);
  std::string stream;
  std::vector<int16_t> ours;
  for (size_t f = 0; (f + 1) * 80 <= speech.samples.size(); ++f) {
    ASSERT_GE(sender->Add10MsData(coding_test::Frame(8000, 1, static_cast<uint32_t>(80 * f), &speech.samples[80 * f])),
              0);
    ASSERT_GE(sender->Process(), 0);
  }
  uint16_t seq = 0;
  for (const auto& p : sent.packets) {
    ASSERT_EQ(p.payload.size(), 20u);  // two speech frames per 20 ms packet
    stream.append(reinterpret_cast<const char*>(p.payload.data()), p.payload.size());
    ASSERT_EQ(receiver->IncomingPacket(p.payload.data(), 20, coding_test::RtpHeader(18, seq++, p.timestamp)), 0);
    for (int k = 0; k < 2; ++k) {
      AudioFrame out;
      ASSERT_EQ(receiver->PlayoutData10Ms(8000, &out), 0);
      ours.insert(ours.end(), out.data_, out.data_ + out.samples_per_channel_);
    }
  }
  const std::string folder = PeerTempFolder();
  ASSERT_TRUE(PeerWriteFile(folder + "/stream.g729", stream));
  PeerProcess ffmpeg;
  ASSERT_TRUE(ffmpeg.Start({kFfmpeg, "-nostdin", "-v", "error", "-y", "-f", "g729", "-i", folder + "/stream.g729", "-f",
                            "s16le", "-ar", "8000", "-ac", "1", folder + "/out.raw"},
                           folder, folder + "/ffmpeg.log"));
  ASSERT_EQ(ffmpeg.Wait(60000), 0) << PeerReadFile(folder + "/ffmpeg.log");
  const std::string bytes = PeerReadFile(folder + "/out.raw");
  PeerRemoveFolder(folder);
  std::vector<int16_t> theirs(bytes.size() / 2);
  std::memcpy(theirs.data(), bytes.data(), theirs.size() * 2);
  ASSERT_EQ(theirs.size(), stream.size() / 10 * 80);
  const coding_test::Alignment vsInput = coding_test::Align(speech.samples, theirs, 400, 800);
  const coding_test::Alignment vsOurs = coding_test::Align(theirs, ours, 800, 800);
  std::printf("G.729 in ffmpeg: %.3f against the input; our decoder against ffmpeg's %.3f\n", vsInput.correlation,
              vsOurs.correlation);
  EXPECT_GT(vsInput.correlation, 0.6);
  EXPECT_GT(vsOurs.correlation, 0.8);
}

}  // namespace
