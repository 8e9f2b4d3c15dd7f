// Two audio coding modules talk over RTP on loopback UDP, one codec at a time: spoken phrases
// go in at one end and must come out at the other, recognisably and without much delay.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "../acm_test_util.h"
#include "../rtp_leg.h"
#include "../speech_fixture.h"
#include "media/rtp/udp_test_helpers.h"

using namespace dederi;
using coding_test::Codec;

namespace {

struct LoopbackCase {
  const char* label;
  CodecInst codec;
  double minCorrelation;
};

void PrintTo(const LoopbackCase& c, std::ostream* os) {
  *os << c.label;
}

constexpr int kRate = 16000;             // what goes in and what is asked out
constexpr int kDurationMs = 2500;        // of the phrase fixture
constexpr size_t kMaxDelay = kRate / 5;  // 200 ms

class LoopbackTest : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(LoopbackTest, SpeechCrossesBetweenTwoModules) {
  if (!coding_test::HaveEspeak()) GTEST_SKIP() << "espeak-ng is not installed; speech test skipped";
  const LoopbackCase& c = GetParam();
  coding_test::Speech speech = coding_test::SpeechWithPauses(kRate, 300);
  ASSERT_FALSE(speech.samples.empty());
  speech.samples.resize(kRate * kDurationMs / 1000);

  const uint16_t portA = dederi::testing::FreePortPair();
  const uint16_t portB = dederi::testing::FreePortPair();
  ASSERT_NE(portA, 0);
  ASSERT_NE(portB, 0);
  coding_test::RtpLeg a(10);
  coding_test::RtpLeg b(20);
  ASSERT_TRUE(a.Open(portA, portB));
  ASSERT_TRUE(b.Open(portB, portA));
  ASSERT_TRUE(a.SetSendCodec(c.codec));
  ASSERT_TRUE(b.SetReceiveCodec(c.codec));

  std::vector<int16_t> out;
  coding_test::TenMsClock clock;
  const size_t frame = kRate / 100;
  const size_t frames = speech.samples.size() / frame + 30;  // and 300 ms for the tail
  std::vector<int16_t> silence(frame, 0);
  for (size_t f = 0; f < frames; ++f) {
    const int16_t* in = f * frame < speech.samples.size() ? &speech.samples[f * frame] : silence.data();
    ASSERT_GE(a.acm()->Add10MsData(coding_test::Frame(kRate, 1, static_cast<uint32_t>(f * frame), in)), 0);
    ASSERT_GE(a.acm()->Process(), 0);
    clock.Wait();
    // A loaded machine may hold the socket thread back; playout waits for what was sent
    // (bounded), so the comparison measures the codec path and not the scheduler.
    for (int wait = 0; wait < 200 && b.packetsReceived() < a.packetsSent(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    AudioFrame played;
    ASSERT_EQ(b.acm()->PlayoutData10Ms(kRate, &played), 0);
    ASSERT_EQ(played.samples_per_channel_, kRate / 100);
    out.insert(out.end(), played.data_, played.data_ + played.samples_per_channel_);
  }
  EXPECT_GT(a.packetsSent(), 0);
  const coding_test::Alignment al = coding_test::Align(speech.samples, out, kMaxDelay, kRate / 10);
  std::printf("%s: correlation %.3f at %zu ms delay\n", c.label, al.correlation, al.lag * 1000 / kRate);
  EXPECT_GT(al.correlation, c.minCorrelation);
  EXPECT_LT(al.lag, kMaxDelay);
  CodecInst last{};
  ASSERT_EQ(b.acm()->LastReceiveCodec(&last), 0);
  EXPECT_STRCASEEQ(last.plname, c.codec.plname);
}

INSTANTIATE_TEST_SUITE_P(Codecs, LoopbackTest,
                         // Narrowband codecs lose what the 16 kHz input has above 4 kHz.
                         ::testing::Values(LoopbackCase{"PCMU", Codec(0, "PCMU", 8000, 160, 1, 64000), 0.85},
                                           LoopbackCase{"PCMA", Codec(8, "PCMA", 8000, 160, 1, 64000), 0.85},
                                           LoopbackCase{"G722", Codec(9, "G722", 16000, 320, 1, 64000), 0.9},
                                           LoopbackCase{"L16", Codec(107, "L16", 16000, 320, 1, 256000), 0.95},
                                           LoopbackCase{"Opus", Codec(120, "opus", 48000, 960, 1, 32000), 0.8},
                                           LoopbackCase{"G729", Codec(18, "G729", 8000, 160, 1, 8000), 0.6},
                                           LoopbackCase{"iSAC", Codec(103, "ISAC", 16000, 480, 1, 32000), 0.8},
                                           LoopbackCase{"iSACSuperWideband", Codec(104, "ISAC", 32000, 960, 1, 56000),
                                                        0.8}),
                         [](const ::testing::TestParamInfo<LoopbackCase>& info) { return info.param.label; });

}  // namespace
