// The module's receive path: comfort noise without registration, stereo separation, codec
// changes (also inside RED), bare payloads, playout rates, statistics and refused payloads.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "acm_test_util.h"
#include "media/coding/acm_codec_base.h"
#include "media/coding/acm_codec_database.h"
#include "media/coding/acm_neteq.h"
#include "media/coding/codecs/g711/g711.h"
#include "media/coding/codecs/g722/g722.h"
#include "media/system/trace_capture.h"

using namespace dederi;
using coding_test::Codec;
using coding_test::Correlation;
using coding_test::RtpHeader;
using coding_test::Sine;

namespace {

// Gives each test a fresh module with id 2, captures its trace output, and pulls playout in 10 ms
// steps. The trace is part of the checks, as many refusals return a bare -1 and explain themselves
// only there.
class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acm_.reset(AudioCodingModule::Create(2));
    ASSERT_NE(acm_, nullptr);
  }

  // Pulls `frames` x 10 ms; returns each channel's samples.
  std::vector<std::vector<int16_t>> Pull(int frames, int rate = -1) {
    // There are two vectors whatever the stream carries; for mono playout the second stays empty.
    // Samples in a frame are interleaved, so sample i of channel c sits at i * channels + c.
    std::vector<std::vector<int16_t>> channels(2);
    for (int f = 0; f < frames; ++f) {
      AudioFrame out;
      // A fatal assertion would not compile here, since those need a function returning void.
      EXPECT_EQ(acm_->PlayoutData10Ms(rate, &out), 0);
      for (int i = 0; i < out.samples_per_channel_; ++i) {
        for (int c = 0; c < out.num_channels_; ++c) channels[c].push_back(out.data_[i * out.num_channels_ + c]);
      }
      // Keeps the final frame, so that tests can look at its rate, channel count and speech type
      // after the pull.
      last_ = out;
    }
    return channels;
  }

  // The order of these members matters. The scope takes the address of the capture, so the capture
  // comes first, and the module comes later so that it is destroyed while its trace output can
  // still be captured.
  test::TraceCapture trace_;
  test::ScopedTraceCapture traceScope_{&trace_};
  std::unique_ptr<AudioCodingModule> acm_;
  AudioFrame last_;
};

// Each 10 ms of a received channel must match its own source and must not look like the
// other channel's source. (The tests play out in fax mode, which never time-stretches: the
// second channel follows the first channel's splices, which would blur the comparison.)
void ExpectChannelsFromTheirSources(const std::vector<std::vector<int16_t>>& out, const std::vector<int16_t>& left,
                                    const std::vector<int16_t>& right, size_t block) {
  // The sources are indexed like the output channels, so 1 - c picks the other channel's source.
  const std::vector<int16_t>* sources[2] = {&left, &right};
  for (int c = 0; c < 2; ++c) {
    for (size_t b = block; b + block <= out[c].size(); b += block) {  // the first block fades in
      const std::vector<int16_t> got(out[c].begin() + b, out[c].begin() + b + block);
      double own = 0, other = 0;
      // Decoding may shift the phase, so the best match over many shifts counts. The search starts
      // at the beginning of the source for every block, which works because the sources are steady
      // sines. The bound uses the length of the left source for both, so the right one must not be
      // shorter.
      for (size_t shift = 0; shift < 400 && shift + block <= left.size(); ++shift) {  // longer than every period
        own = std::max(own, Correlation(got, std::vector<int16_t>(sources[c]->begin() + shift,
                                                                  sources[c]->begin() + shift + block)));
        other = std::max(other, Correlation(got, std::vector<int16_t>(sources[1 - c]->begin() + shift,
                                                                      sources[1 - c]->begin() + shift + block)));
      }
      EXPECT_GT(own, 0.98) << "channel " << c << " block " << b / block;
      EXPECT_LT(other, 0.5) << "channel " << c << " block " << b / block;
    }
  }
}

std::vector<uint8_t> Ulaw(const std::vector<int16_t>& x) {
  std::vector<uint8_t> out;
  for (int16_t v : x) out.push_back(G711LinearToUlaw(v));
  return out;
}

}  // namespace

// Comfort noise is played from a fresh module with nothing registered, while PCMU on its usual
// type 0 is refused until someone registers it.
TEST_F(ReceiveTest, ComfortNoiseAndRedNeedNoRegistration) {
  uint8_t sid[] = {40, 130, 120, 127, 127, 127, 127, 127, 127};
  EXPECT_EQ(acm_->IncomingPacket(sid, sizeof(sid), RtpHeader(13, 1, 0, true)), 0);
  // Fifty milliseconds are pulled, and the checks that follow look at the last of the five frames.
  auto out = Pull(5);
  EXPECT_EQ(last_.speech_type_, AudioFrame::kCNG);
  EXPECT_EQ(last_.vad_activity_, AudioFrame::kVadPassive);
  EXPECT_EQ(last_.sample_rate_hz_, 8000);
  // A codec nobody registered is refused.
  std::vector<uint8_t> pcmu(160, 0xFF);
  EXPECT_EQ(acm_->IncomingPacket(pcmu.data(), 160, RtpHeader(0, 2, 400)), -1);
  EXPECT_TRUE(trace_.Contains("RECIN_UNKNOWNPAYLOAD"));
  // Comfort noise at the other rates is known as well.
  EXPECT_EQ(acm_->IncomingPacket(sid, sizeof(sid), RtpHeader(98, 3, 800, true)), 0);
  EXPECT_EQ(acm_->IncomingPacket(sid, sizeof(sid), RtpHeader(100, 4, 1200, true)), 0);
}

// Mono and stereo PCMU are registered side by side under types 0 and 110, so the payload type of
// the packet selects the stereo decoder.
TEST_F(ReceiveTest, StereoPcmuSplitsIntoTheRightChannels) {
  ASSERT_EQ(acm_->RegisterReceiveCodec(Codec(0, "PCMU", 8000, 160, 1, 64000)), 0);
  ASSERT_EQ(acm_->RegisterReceiveCodec(Codec(110, "PCMU", 8000, 160, 2, 64000)), 0);
  ASSERT_EQ(acm_->SetPlayoutMode(1), 0);
  const std::vector<int16_t> left = Sine(8000, 440, 8000, 1600);
  const std::vector<int16_t> right = Sine(8000, 1300, 6000, 1600);
  // One packet per 20 ms of playout, as they would arrive.
  std::vector<std::vector<int16_t>> out(2);
  for (int k = 0; k < 10; ++k) {
    std::vector<uint8_t> payload;
    // Stereo G.711 alternates one byte of left and one of right, so 160 samples per channel make a
    // payload of 320 bytes.
    for (int i = 0; i < 160; ++i) {
      payload.push_back(G711LinearToUlaw(left[160 * k + i]));
      payload.push_back(G711LinearToUlaw(right[160 * k + i]));
    }
    // The timestamp advances by samples per channel, 160 for each packet, and not by the 320
    // bytes.
    ASSERT_EQ(acm_->IncomingPacket(payload.data(), 320, RtpHeader(110, 10 + k, 160 * k, false, 2)), 0) << k;
    auto pulled = Pull(2);
    for (int c = 0; c < 2; ++c) out[c].insert(out[c].end(), pulled[c].begin(), pulled[c].end());
  }
  EXPECT_EQ(last_.num_channels_, 2);
  // Ten packets with two pulls of 80 samples each give 1600 samples per channel; a shorter vector
  // would let the comparison below skip blocks unnoticed.
  ASSERT_EQ(out[1].size(), 1600u);
  ExpectChannelsFromTheirSources(out, left, right, 80);
}

// Runs the whole path: interleaved 10 ms input, encoding in the sender, a hand-carried payload,
// then splitting and decoding in the receiver. The two tones differ clearly, so swapped or mixed
// channels show up in the correlation.
TEST_F(ReceiveTest, StereoG722RoundTripsThroughTheNibbleInterleave) {
  // Sender and receiver are two modules; the payload goes over by hand.
  std::unique_ptr<AudioCodingModule> sender(AudioCodingModule::Create(9));
  coding_test::PacketCollector collector;
  sender->RegisterPacketizationCallback(&collector);
  const CodecInst g722 = Codec(119, "G722", 16000, 320, 2, 64000);
  ASSERT_EQ(sender->RegisterSendCodec(g722), 0);
  ASSERT_EQ(acm_->RegisterReceiveCodec(g722), 0);
  ASSERT_EQ(acm_->SetPlayoutMode(1), 0);
  const std::vector<int16_t> left = Sine(16000, 500, 7000, 16000);
  const std::vector<int16_t> right = Sine(16000, 2200, 5000, 16000);
  for (int b = 0; b < 60; ++b) {
    int16_t x[320];
    for (int i = 0; i < 160; ++i) x[2 * i] = left[160 * b + i], x[2 * i + 1] = right[160 * b + i];
    ASSERT_GE(sender->Add10MsData(coding_test::Frame(16000, 2, 160 * b, x)), 0);
    ASSERT_GE(sender->Process(), 0);
  }
  // Sixty blocks of 10 ms at 20 ms per packet make 30 packets.
  ASSERT_EQ(collector.packets.size(), 30u);
  std::vector<std::vector<int16_t>> out(2);
  for (size_t k = 0; k < collector.packets.size(); ++k) {
    const auto& p = collector.packets[k];
    // At 64 kbit/s G.722 spends 4 bits on each 16 kHz sample, so 320 samples take 160 bytes per
    // channel and 320 for both.
    ASSERT_EQ(p.payload.size(), 320u);
    // Taking the difference from the first packet leaves the sender free to start at any
    // timestamp. Each packet holds 320 samples per channel but advances the clock by 160.
    EXPECT_EQ(p.timestamp - collector.packets[0].timestamp, 160u * k);  // 8 kHz RTP clock
    ASSERT_EQ(
        acm_->IncomingPacket(p.payload.data(), 320, RtpHeader(119, static_cast<uint16_t>(k), p.timestamp, false, 2)),
        0);
    auto pulled = Pull(2);
    for (int c = 0; c < 2; ++c) out[c].insert(out[c].end(), pulled[c].begin(), pulled[c].end());
  }
  EXPECT_EQ(last_.num_channels_, 2);
  EXPECT_EQ(last_.sample_rate_hz_, 16000);
  ExpectChannelsFromTheirSources(out, left, right, 160);
}

// Checks the wrapper's payload layout byte by byte against two separate encoders, then checks that
// the split undoes it.
TEST(G722WrapperTest, StereoPayloadCarriesOneCodeOfEachChannelPerBytePair) {
  const CodecInst g722 = Codec(119, "G722", 16000, 320, 2, 64000);
  std::unique_ptr<ACMCodecBase> wrapper(ACMCodecDB::CreateCodecInstance(&g722));
  ACMCodecParams params{g722, false, false, 0};
  ASSERT_EQ(wrapper->InitEncoder(&params, true), 0);
  const std::vector<int16_t> left = Sine(16000, 800, 9000, 320);
  const std::vector<int16_t> right = Sine(16000, 3000, 4000, 320);
  // The wrapper codes 20 ms at a time, so two 10 ms blocks must be added before Encode has a full
  // packet.
  for (int b = 0; b < 2; ++b) {
    int16_t x[320];
    for (int i = 0; i < 160; ++i) x[2 * i] = left[160 * b + i], x[2 * i + 1] = right[160 * b + i];
    ASSERT_EQ(wrapper->Add10MsData(2 * 160 * b, x, 160, 2), 0);
  }
  uint8_t payload[kACMMaxPayloadBytes];
  int16_t length = 0;
  uint32_t timestamp = 0;
  ACMEncodingType type;
  ASSERT_EQ(wrapper->Encode(payload, &length, &timestamp, &type), 320);

  // The same audio through two plain encoders.
  G722State* l = nullptr;
  G722State* r = nullptr;
  ASSERT_EQ(G722Create(&l), 0);
  ASSERT_EQ(G722Create(&r), 0);
  G722InitState(l);
  G722InitState(r);
  uint8_t lc[160], rc[160];
  ASSERT_EQ(G722Encode(l, left.data(), 320, lc), 160);
  ASSERT_EQ(G722Encode(r, right.data(), 320, rc), 160);
  G722Free(l);
  G722Free(r);
  for (int i = 0; i < 160; ++i) {
    // The first byte of a pair holds both high nibbles and the second both low ones, with left on
    // top. Codes 0xAB for left and 0xCD for right become 0xAC and 0xBD.
    ASSERT_EQ(payload[2 * i], (lc[i] & 0xF0) | (rc[i] >> 4)) << i;
    // The shift is done in int and would keep the high nibble above bit 7; the cast drops it, so
    // 0xAB0 becomes 0xB0.
    ASSERT_EQ(payload[2 * i + 1], static_cast<uint8_t>((lc[i] << 4) | (rc[i] & 0x0F))) << i;
  }
  int32_t splitLength = length;
  // The split works in place: the payload keeps its 320 bytes but now has all 160 left codes first
  // and then the right ones.
  wrapper->SplitStereoPayload(payload, &splitLength);
  EXPECT_EQ(splitLength, 320);
  EXPECT_EQ(0, std::memcmp(payload, lc, 160));
  EXPECT_EQ(0, std::memcmp(payload + 160, rc, 160));
}

// The receive codec follows the type inside the RED payload and not the RED type 127 itself. PCMA
// is received first, so the later PCMU result must come from the inner block.
TEST_F(ReceiveTest, RedInnerTypeChangesTheReceiveCodec) {
  ASSERT_EQ(acm_->RegisterReceiveCodec(Codec(0, "PCMU", 8000, 160, 1, 64000)), 0);
  ASSERT_EQ(acm_->RegisterReceiveCodec(Codec(8, "PCMA", 8000, 160, 1, 64000)), 0);
  std::vector<uint8_t> pcma(160, 0xD5);
  ASSERT_EQ(acm_->IncomingPacket(pcma.data(), 160, RtpHeader(8, 1, 0)), 0);
  CodecInst last{};
  ASSERT_EQ(acm_->LastReceiveCodec(&last), 0);
  EXPECT_STREQ(last.plname, "PCMA");
  // RED with one block of type 0: the block header byte, then PCMU.
  std::vector<uint8_t> red(161, 0xFF);
  // A clear top bit marks the last block and the low seven bits carry the payload type, so 0x00
  // means a single block of type 0.
  red[0] = 0x00;
  ASSERT_EQ(acm_->IncomingPacket(red.data(), 161, RtpHeader(127, 2, 160)), 0);
  ASSERT_EQ(acm_->LastReceiveCodec(&last), 0);
  EXPECT_STREQ(last.plname, "PCMU");
  EXPECT_EQ(acm_->ReceiveFrequency(), 8000);
  // An empty RED payload is refused before anything is read.
  EXPECT_EQ(acm_->IncomingPacket(nullptr, 0, RtpHeader(127, 3, 320)), -1);
  EXPECT_EQ(acm_->IncomingPacket(red.data(), -1, RtpHeader(0, 4, 480)), -1);
  EXPECT_TRUE(trace_.Contains("IncomingPacket() Error, payload-length cannot be negative"));
}

// Pulls the same stream at its own rate, resampled to 48000, and at a rate that the resampler
// refuses.
TEST_F(ReceiveTest, PlayoutAtTheDecodedRateOrResampled) {
  EXPECT_EQ(acm_->PlayoutFrequency(), 8000);
  const CodecInst l16 = Codec(107, "L16", 16000, 320, 1, 256000);
  ASSERT_EQ(acm_->RegisterReceiveCodec(l16), 0);
  const std::vector<int16_t> tone = Sine(16000, 1000, 8000, 3200);
  for (int k = 0; k < 10; ++k) {
    std::vector<uint8_t> p;
    // L16 goes over the wire with the high byte first, so a sample of 0x1234 is sent as 0x12,
    // 0x34. Each packet thus has 640 bytes for 320 samples.
    for (int i = 0; i < 320; ++i) {
      p.push_back(static_cast<uint8_t>(tone[320 * k + i] >> 8));
      p.push_back(static_cast<uint8_t>(tone[320 * k + i] & 0xFF));
    }
    ASSERT_EQ(acm_->IncomingPacket(p.data(), 640, RtpHeader(107, k, 320 * k)), 0);
  }
  AudioFrame out;
  // These stale values prove that playout overwrites the fields instead of leaving what the caller
  // passed in.
  out.timestamp_ = 77;
  out.energy_ = 5;
  ASSERT_EQ(acm_->PlayoutData10Ms(-1, &out), 0);
  EXPECT_EQ(out.sample_rate_hz_, 16000);
  EXPECT_EQ(out.samples_per_channel_, 160);
  EXPECT_EQ(out.num_channels_, 1);
  EXPECT_EQ(out.id_, 2);
  EXPECT_EQ(out.timestamp_, 0u);
  EXPECT_EQ(out.energy_, 0xFFFFFFFFu);
  EXPECT_EQ(acm_->PlayoutFrequency(), 16000);
  EXPECT_EQ(acm_->ReceiveFrequency(), 16000);
  // A 10 ms frame grows from 160 samples to 480 at 48000. The 200 ms queued above cover every pull
  // in this test.
  for (int f = 0; f < 5; ++f) {
    ASSERT_EQ(acm_->PlayoutData10Ms(48000, &out), 0);
    EXPECT_EQ(out.sample_rate_hz_, 48000);
    EXPECT_EQ(out.samples_per_channel_, 480);
  }
  EXPECT_EQ(acm_->PlayoutData10Ms(44100, &out), -1);
  EXPECT_TRUE(trace_.Contains("PlayoutData failed, resampler failed"));
}

// A bare payload comes without an RTP header. The first call sets the timestamp to 4000 and the
// next two leave it out, so they must follow on at 4160 and 4320 for playout to stay free of
// concealment.
TEST_F(ReceiveTest, BarePayloadsTakeConsecutiveTimestamps) {
  ASSERT_EQ(acm_->RegisterReceiveCodec(Codec(0, "PCMU", 8000, 160, 1, 64000)), 0);
  EXPECT_EQ(acm_->IncomingBarePayload(nullptr, -1, 0), -1);
  EXPECT_EQ(acm_->IncomingBarePayload(nullptr, 0, 96), -1);  // not registered
  const std::vector<int16_t> tone = Sine(8000, 600, 7000, 480);
  const std::vector<uint8_t> codes = Ulaw(tone);
  ASSERT_EQ(acm_->IncomingBarePayload(codes.data(), 160, 0, 4000), 0);
  ASSERT_EQ(acm_->IncomingBarePayload(codes.data() + 160, 160, 0), 0);
  ASSERT_EQ(acm_->IncomingBarePayload(codes.data() + 320, 160, 0), 0);
  // 60 ms of contiguous audio: no frame needs concealment, and playout follows the stream.
  for (int f = 0; f < 6; ++f) {
    AudioFrame out;
    ASSERT_EQ(acm_->PlayoutData10Ms(-1, &out), 0);
    EXPECT_EQ(out.speech_type_, AudioFrame::kNormalSpeech) << f;
  }
  uint32_t played = 0;
  ASSERT_EQ(acm_->PlayoutTimestamp(&played), 0);
  // Six frames of 80 samples reach 4480 at the most; the lower bound leaves room for audio that is
  // decoded but not yet played.
  EXPECT_GE(played, 4000u + 160u);
  EXPECT_LE(played, 4000u + 480u);
  CodecInst last{};
  ASSERT_EQ(acm_->LastReceiveCodec(&last), 0);
  EXPECT_STREQ(last.plname, "PCMU");
}

// Before any packet has been played there is nothing to measure, which all four waiting times
// report as -1.
TEST_F(ReceiveTest, NetworkStatisticsReportWaitingTimes) {
  ACMNetworkStats stats{};
  ASSERT_EQ(acm_->NetworkStatistics(&stats), 0);
  EXPECT_EQ(stats.meanWaitingTimeMs, -1);
  EXPECT_EQ(stats.medianWaitingTimeMs, -1);
  EXPECT_EQ(stats.minWaitingTimeMs, -1);
  EXPECT_EQ(stats.maxWaitingTimeMs, -1);
  ASSERT_EQ(acm_->RegisterReceiveCodec(Codec(0, "PCMU", 8000, 80, 1, 64000)), 0);
  // Four 10 ms packets at once wait 10, 20, 30 and 40 ms for their turn.
  std::vector<uint8_t> p(80, 0xFF);
  for (int k = 0; k < 4; ++k) ASSERT_EQ(acm_->IncomingPacket(p.data(), 80, RtpHeader(0, 100 + k, 8000 + 80 * k)), 0);
  Pull(4);
  ASSERT_EQ(acm_->NetworkStatistics(&stats), 0);
  // The mean is (10 + 20 + 30 + 40) / 4 = 25, and with an even count the median is the middle of
  // 20 and 30, also 25.
  EXPECT_EQ(stats.meanWaitingTimeMs, 25);
  EXPECT_EQ(stats.medianWaitingTimeMs, 25);
  EXPECT_EQ(stats.minWaitingTimeMs, 10);
  EXPECT_EQ(stats.maxWaitingTimeMs, 40);
}

// G.729 frames take 10 bytes and a closing comfort noise frame 2, so a length is accepted if it is
// whole frames with at most one such tail: 12 is 10 + 2, while 11 and 23 leave 1 and 3 bytes over.
TEST_F(ReceiveTest, PayloadsItCannotTakeAreRefusedWithoutReadingPastThem) {
  ASSERT_EQ(acm_->RegisterReceiveCodec(Codec(18, "G729", 8000, 80, 1, 8000)), 0);
  struct Case {
    size_t length;
    int32_t result;
  } cases[] = {{7, -1}, {10, 0}, {12, 0}, {2, 0}, {11, -1}, {23, -1}, {30, 0}};
  uint16_t seq = 1;
  uint32_t ts = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> payload(c.length, 0x5A);  // exactly as long as stated, so a sanitizer sees any over-read
    // Clearing ties the corrupt-packet line to this payload and not to an earlier refusal.
    trace_.Clear();
    EXPECT_EQ(acm_->IncomingPacket(payload.data(), static_cast<int32_t>(c.length), RtpHeader(18, seq++, ts)), c.result)
        << c.length;
    if (c.result < 0) {
      EXPECT_TRUE(trace_.Contains("RTP_CORRUPT_PACKET")) << c.length;
    }
    // The step is 30 ms at 8000 Hz, as long as the largest payload here (30 bytes, three frames),
    // so accepted packets do not overlap in time.
    ts += 240;
  }
  // Playing out makes the accepted payloads go through the decoder, and Pull checks that each call
  // succeeds.
  Pull(10);

  // A stereo payload longer than the split buffer.
  ASSERT_EQ(acm_->RegisterReceiveCodec(Codec(110, "PCMU", 8000, 160, 2, 64000)), 0);
  std::vector<uint8_t> stereo(320, 0xFF);
  // A stereo packet of normal size is accepted first, so the refusal below comes from the length
  // alone.
  ASSERT_EQ(acm_->IncomingPacket(stereo.data(), 320, RtpHeader(110, seq++, ts, false, 2)), 0);
  // Two bytes over the limit keep the length even, a whole number of left and right pairs, so an
  // odd length cannot be the cause.
  std::vector<uint8_t> huge(kACMStereoSplitBytes + 2, 0xFF);
  trace_.Clear();
  EXPECT_EQ(
      acm_->IncomingPacket(huge.data(), static_cast<int32_t>(huge.size()), RtpHeader(110, seq++, ts + 160, false, 2)),
      -1);
  EXPECT_TRUE(trace_.Contains("stereo payload of 2562 bytes"));
}

// Each setting is tried just outside its range and then, where there is one, with a value that
// must be accepted and read back if it has a getter.
TEST_F(ReceiveTest, SettingsOutsideTheirRangeFail) {
  EXPECT_EQ(acm_->SetMinimumDelay(1001), -1);
  EXPECT_TRUE(trace_.Contains("Delay must be in the range of 0-1000 milliseconds."));
  EXPECT_EQ(acm_->SetMinimumDelay(100), 0);
  EXPECT_EQ(acm_->SetPlayoutMode(3), -1);
  EXPECT_TRUE(trace_.Contains("Invalid playout mode."));
  EXPECT_EQ(acm_->SetPlayoutMode(1), 0);
  EXPECT_EQ(acm_->PlayoutMode(), 1);
  EXPECT_EQ(acm_->SetBackgroundNoiseMode(3), -1);
  EXPECT_TRUE(trace_.Contains("The specified background noise is out of range."));
  EXPECT_EQ(acm_->SetBackgroundNoiseMode(2), 0);
  int mode = -1;
  EXPECT_EQ(acm_->BackgroundNoiseMode(&mode), 0);
  EXPECT_EQ(mode, 2);
  // Removing a payload type that was not registered counts as success.
  EXPECT_EQ(acm_->RemoveReceiveCodec(55), 0);
  EXPECT_EQ(acm_->RegisterToneCallback(nullptr, 0), -1);
  EXPECT_EQ(acm_->DecoderEstimatedBandwidth(), -1);
  EXPECT_EQ(acm_->RegisterReceiveCodec(Codec(0, "PCMU", 8000, 160, 3, 64000)), -1);
  EXPECT_TRUE(trace_.Contains("More than 2 audio channel is not supported."));
  EXPECT_EQ(acm_->RegisterReceiveCodec(Codec(200, "PCMU", 8000, 160, 1, 64000)), -1);
  EXPECT_TRUE(trace_.Contains("Invalid payload-type 200 for PCMU."));

  // Used directly here, without the module. RemoveCodec takes a decoder index and not a payload
  // type, and both 0 and 41 lie outside the valid range.
  ACMNetEQ neteq;
  ASSERT_EQ(neteq.Init(), 0);
  EXPECT_EQ(neteq.CurrentSampFreqHz(), 8000);
  EXPECT_EQ(neteq.RemoveCodec(0, false), -1);
  EXPECT_EQ(neteq.RemoveCodec(41, false), -1);
  EXPECT_TRUE(trace_.Contains("RemoveCodec: NetEq error: could not Remove Codec, codec index out of range"));
}

// Stereo playout needs state for a second channel, which reinitialising takes away. Pulling with
// no decoder left must still succeed and give mono frames.
TEST_F(ReceiveTest, PlayoutGoesOnInMonoAfterTheReceiverIsReinitialisedFromStereo) {
  ASSERT_EQ(acm_->RegisterReceiveCodec(Codec(110, "PCMU", 8000, 160, 2, 64000)), 0);
  std::vector<uint8_t> p(320, 0xFF);
  ASSERT_EQ(acm_->IncomingPacket(p.data(), 320, RtpHeader(110, 1, 0, false, 2)), 0);
  Pull(2);
  EXPECT_EQ(last_.num_channels_, 2);
  ASSERT_EQ(acm_->InitializeReceiver(), 0);  // every decoder and the second channel go
  Pull(2);
  EXPECT_EQ(last_.num_channels_, 1);
}

// Registered codecs have to be registered again after InitializeReceiver, while comfort noise on
// type 13 works straight away.
TEST_F(ReceiveTest, ReinitialisingTheReceiverForgetsDecodersButKeepsComfortNoise) {
  ASSERT_EQ(acm_->RegisterReceiveCodec(Codec(0, "PCMU", 8000, 160, 1, 64000)), 0);
  ASSERT_EQ(acm_->RegisterReceiveCodec(Codec(110, "PCMU", 8000, 160, 2, 64000)), 0);
  ASSERT_EQ(acm_->InitializeReceiver(), 0);
  std::vector<uint8_t> p(160, 0xFF);
  EXPECT_EQ(acm_->IncomingPacket(p.data(), 160, RtpHeader(0, 1, 0)), -1);
  uint8_t sid[] = {50, 127, 127};
  EXPECT_EQ(acm_->IncomingPacket(sid, 3, RtpHeader(13, 2, 160, true)), 0);
  ASSERT_EQ(acm_->RegisterReceiveCodec(Codec(0, "PCMU", 8000, 160, 1, 64000)), 0);
  EXPECT_EQ(acm_->IncomingPacket(p.data(), 160, RtpHeader(0, 3, 320)), 0);
  // In contrast to reinitialising, this takes out a single payload type, and the next packet of
  // that type is refused.
  EXPECT_EQ(acm_->RemoveReceiveCodec(0), 0);
  EXPECT_EQ(acm_->IncomingPacket(p.data(), 160, RtpHeader(0, 4, 480)), -1);
}
