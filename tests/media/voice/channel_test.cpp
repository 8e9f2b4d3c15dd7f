// Voice channels over loopback RTP: two engines, each driven through its own device callbacks by
// the test (10 ms of capture, then 10 ms of playout, with every sent packet waited for at the far
// end), call each other with every voice codec in both directions at once; and the channel's own
// receive and send state.
#include <gtest/gtest.h>

#include "media/coding/audio_coding_module.h"
#include "media/coding/speech_fixture.h"
#include "media/voice/voe_errors.h"
#include "media/voice/voice_call_fixture.h"

namespace dederi {
namespace {

using voice_test::ChannelCall;
using voice_test::Compare;
using voice_test::Match;
using voice_test::Side;

struct CodecCase {
  const char* name;
  int frequency;  // the codec's, to pick it
  int rate;       // capture and playout
  double minCorrelation;
};

class ChannelCodecCall : public ChannelCall, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(ChannelCodecCall, CarriesSpeechBothWaysAtOnce) {
  const CodecCase& c = GetParam();
  const coding_test::Speech speech = coding_test::SpeechWithPauses(c.rate, 300);
  if (speech.samples.empty()) GTEST_SKIP() << "espeak-ng is missing";
  CodecInst codec{};
  ASSERT_EQ(AudioCodingModule::CodecByName(c.name, &codec, c.frequency, 1), 0);
  ASSERT_EQ(a_.With([&](voe::VoiceChannel& ch) { return ch.SetSendCodec(codec); }), 0);
  ASSERT_EQ(b_.With([&](voe::VoiceChannel& ch) { return ch.SetSendCodec(codec); }), 0);
  Start();
  // B speaks the same phrases backwards at half the level, so each output can only match the
  // far side's input.
  std::vector<int16_t> inA = speech.samples, inB(speech.samples.rbegin(), speech.samples.rend());
  for (int16_t& s : inB) s = static_cast<int16_t>(s / 2);
  std::vector<int16_t> outA, outB;
  Run(inA, inB, c.rate, outA, outB);
  if (HasFatalFailure()) return;

  const int maxLag = c.rate / 4;  // 250 ms
  for (auto [in, out, who] : {std::tuple{&inA, &outB, "A to B"}, std::tuple{&inB, &outA, "B to A"}}) {
    SCOPED_TRACE(who);
    const Match m = Compare(*in, *out, c.rate, maxLag);
    EXPECT_GT(m.correlation, c.minCorrelation);
    EXPECT_LT(m.maxDelay, maxLag);
    EXPECT_NEAR(m.levelDb, 0.0, 3.0);
    std::printf("%s %s: delay up to %.1f ms, correlation %.3f, level %.2f dB\n", c.name, who,
                m.maxDelay * 1000.0 / c.rate, m.correlation, m.levelDb);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChannelCodecCall,
                         ::testing::Values(CodecCase{"PCMU", 8000, 16000, 0.85}, CodecCase{"PCMA", 8000, 16000, 0.85},
                                           CodecCase{"G722", 16000, 16000, 0.85}, CodecCase{"opus", 48000, 48000, 0.7},
                                           CodecCase{"G729", 8000, 16000, 0.6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelCall, PayloadsBeforePlayoutAreDiscardedAndCountedUntilReceivingStartsAgain) {
  ASSERT_EQ(b_.base->StartReceive(b_.channel), 0);
  ASSERT_EQ(a_.base->StartSend(a_.channel), 0);
  const std::vector<int16_t> tone = voice_test::Tone(440, 8000, 16000, 1600);
  for (size_t i = 0; i < 10; ++i) {
    a_.Capture(&tone[i * 160], 16000);
    ASSERT_TRUE(Delivered(a_, b_));
  }
  // PCMU by default: a 20 ms packet every other block.
  EXPECT_EQ(a_.PacketsSent(), 5u);
  EXPECT_EQ(b_.With([](voe::VoiceChannel& c) { return c.DiscardedPackets(); }), 5u);
  ASSERT_EQ(b_.base->StopListen(b_.channel), 0);
  ASSERT_EQ(b_.base->StartReceive(b_.channel), 0);
  EXPECT_EQ(b_.With([](voe::VoiceChannel& c) { return c.DiscardedPackets(); }), 0u);
}

TEST_F(ChannelCall, ANewChannelSendsMonoPcmuWithTelephoneEvent106) {
  CodecInst codec{};
  ASSERT_EQ(a_.With([&](voe::VoiceChannel& c) { return c.GetSendCodec(codec); }), 0);
  EXPECT_STRCASEEQ(codec.plname, "PCMU");
  EXPECT_EQ(codec.pltype, 0);
  EXPECT_EQ(codec.plfreq, 8000);
  EXPECT_EQ(codec.channels, 1);
  unsigned char type = 0;
  a_.With([&](voe::VoiceChannel& c) { return c.GetSendTelephoneEventPayloadType(type); });
  EXPECT_EQ(type, 106);
}

// With the send input on hold nothing is encoded but the RTP timestamp keeps running, so the
// stream resumes with a gap as long as the hold; muted, the channel sends silence with advancing
// timestamps. A plain socket takes A's packets.
TEST_F(ChannelCall, HoldAndMute) {
  testing::Peer peer;
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(a_.base->SetSendDestination(a_.channel, peer.port(), "127.0.0.1"), 0);
  const std::vector<int16_t> tone = voice_test::Tone(440, 8000, 16000, 160);
  ASSERT_EQ(a_.base->StartSend(a_.channel), 0);
  struct Rtp {
    uint32_t timestamp = 0;
    std::string payload;
  };
  auto next = [&] {
    std::string data;
    Rtp rtp;
    if (peer.Receive(&data) < 12) return rtp;
    const auto* b = reinterpret_cast<const uint8_t*>(data.data());
    rtp.timestamp = (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
    rtp.payload = data.substr(12);
    return rtp;
  };
  for (int i = 0; i < 2; ++i) a_.Capture(tone.data(), 16000);
  const Rtp first = next();
  ASSERT_EQ(first.payload.size(), 160u);

  ASSERT_EQ(a_.base->SetOnHoldStatus(a_.channel, true, kHoldSendOnly), 0);
  bool enabled = false;
  OnHoldModes mode = kHoldSendAndPlay;
  ASSERT_EQ(a_.base->GetOnHoldStatus(a_.channel, enabled, mode), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(mode, kHoldSendOnly);
  for (int i = 0; i < 6; ++i) a_.Capture(tone.data(), 16000);
  EXPECT_EQ(a_.PacketsSent(), 1u);
  ASSERT_EQ(a_.base->SetOnHoldStatus(a_.channel, false, kHoldSendOnly), 0);
  ASSERT_EQ(a_.base->GetOnHoldStatus(a_.channel, enabled, mode), 0);
  EXPECT_FALSE(enabled);

  for (int i = 0; i < 2; ++i) a_.Capture(tone.data(), 16000);
  const Rtp resumed = next();
  EXPECT_EQ(resumed.timestamp - first.timestamp, 160u + 6 * 80u);
  EXPECT_NE(resumed.payload, std::string(160, '\xFF'));

  a_.With([](voe::VoiceChannel& c) { return c.SetMute(true); });
  for (int i = 0; i < 2; ++i) a_.Capture(tone.data(), 16000);
  const Rtp muted = next();
  EXPECT_EQ(muted.timestamp - resumed.timestamp, 160u);
  EXPECT_EQ(muted.payload, std::string(160, '\xFF'));  // mu-law silence

  // Mode 0 holds both ways, mode 2 the playout alone.
  for (OnHoldModes m : {kHoldSendAndPlay, kHoldPlayOnly}) {
    ASSERT_EQ(a_.base->SetOnHoldStatus(a_.channel, true, m), 0);
    ASSERT_EQ(a_.base->GetOnHoldStatus(a_.channel, enabled, mode), 0);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(mode, m);
    ASSERT_EQ(a_.base->SetOnHoldStatus(a_.channel, false, m), 0);
  }
}

TEST_F(ChannelCall, ReceiveAndSendSettingsAreRefusedInTheWrongState) {
  ASSERT_EQ(a_.base->StartSend(a_.channel), 0);
  EXPECT_EQ(a_.base->SetLocalReceiver(a_.channel, a_.port), -1);
  EXPECT_EQ(a_.base->LastError(), kVeAlreadySending);
  ASSERT_EQ(a_.base->StopSend(a_.channel), 0);
  ASSERT_EQ(a_.base->StartReceive(a_.channel), 0);
  EXPECT_EQ(a_.base->SetLocalReceiver(a_.channel, a_.port), -1);
  EXPECT_EQ(a_.base->LastError(), kVeAlreadyListening);
  CodecInst pcmu{};
  ASSERT_EQ(AudioCodingModule::CodecByName("PCMU", &pcmu, 8000, 1), 0);
  EXPECT_EQ(a_.With([&](voe::VoiceChannel& c) { return c.SetRecPayloadType(pcmu); }), -1);
  EXPECT_EQ(a_.base->LastError(), kVeAlreadyListening);

  // Telephone-event payload types above 127 are refused; 127 is taken.
  EXPECT_EQ(a_.With([](voe::VoiceChannel& c) { return c.SetSendTelephoneEventPayloadType(128); }), -1);
  EXPECT_EQ(a_.base->LastError(), kVeInvalidArgument);
  EXPECT_EQ(a_.With([](voe::VoiceChannel& c) { return c.SetSendTelephoneEventPayloadType(127); }), 0);

  // The minimum playout delay is 0..1000 ms; a negative one is refused too.
  for (const auto& [delay, result] : {std::pair{-1, -1}, {0, 0}, {1000, 0}, {1001, -1}}) {
    const int ms = delay;
    EXPECT_EQ(a_.With([&](voe::VoiceChannel& c) { return c.SetMinimumPlayoutDelay(ms); }), result) << ms;
  }
  EXPECT_EQ(a_.With([](voe::VoiceChannel& c) { return c.InsertExtraRTPPacket(128, false, "x", 1); }), -1);
  EXPECT_EQ(a_.base->LastError(), kVeInvalidPayloadType);
  EXPECT_EQ(a_.With([](voe::VoiceChannel& c) { return c.InsertExtraRTPPacket(100, false, "x", 1); }), -1);
  EXPECT_EQ(a_.base->LastError(), kVeNotSending);
}

}  // namespace
}  // namespace dederi

namespace dederi {
namespace {

// Telephone events on the payload type a call negotiated (not the engine's own 106): the sender
// puts them out of band, and the receiver, with DTMF playout on and that payload type registered
// for receiving, plays each key's two tones for the event's length.
class ChannelDtmfCall : public ChannelCall, public ::testing::WithParamInterface<const char*> {
 protected:
  // B plays `lead` blocks of 10 ms before A starts sending; A then sends `keys` of 160 ms, one
  // every 500 ms from block `first` on, and silence. The keys heard for at least 100 ms in what B
  // played.
  std::string Heard(const std::string& keys, int lead, int first) {
    CodecInst codec{};
    const std::string name = GetParam();
    EXPECT_EQ(AudioCodingModule::CodecByName(name.c_str(), &codec, name == "G722" ? 16000 : 8000, 1), 0);
    const CodecInst events{101, "telephone-event", 8000, 160, 1, 0};
    EXPECT_EQ(a_.With([&](voe::VoiceChannel& c) { return c.SetSendCodec(codec); }), 0);
    EXPECT_EQ(a_.With([&](voe::VoiceChannel& c) { return c.SetSendTelephoneEventPayloadType(101); }), 0);
    EXPECT_EQ(b_.With([&](voe::VoiceChannel& c) { return c.SetRecPayloadType(codec); }), 0);
    EXPECT_EQ(b_.With([&](voe::VoiceChannel& c) { return c.SetRecPayloadType(events); }), 0);
    EXPECT_EQ(b_.With([&](voe::VoiceChannel& c) { return c.SetDtmfPlayoutStatus(true); }), 0);
    Start();
    if (HasFailure()) return "";
    const int rate = 16000, block = rate / 100;
    std::vector<int16_t> silence(static_cast<size_t>(block)), outA(static_cast<size_t>(block)), outB;
    for (int i = 0; i < first + 50 * static_cast<int>(keys.size()) + 80; ++i) {
      if (i >= first && (i - first) % 50 == 0 && static_cast<size_t>((i - first) / 50) < keys.size()) {
        const char key = keys[static_cast<size_t>((i - first) / 50)];
        const unsigned char event = static_cast<unsigned char>(key == '#' ? 11 : key - '0');
        // The sender keeps 100 ms of its clock between two events; the blocks run faster than that.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(a_.With([&](voe::VoiceChannel& c) { return c.SendTelephoneEventOutband(event, 160, 10, false); }), 0);
      }
      if (i >= lead) a_.Capture(silence.data(), rate);
      b_.Capture(silence.data(), rate);
      if (!Delivered(a_, b_)) {
        ADD_FAILURE() << "block " << i << ": " << a_.PacketsSent() << " sent, " << b_.PacketsReceived();
        return "";
      }
      std::vector<int16_t> played(static_cast<size_t>(block));
      b_.Play(played.data(), rate);
      a_.Play(outA.data(), rate);
      outB.insert(outB.end(), played.begin(), played.end());
    }
    return voice_test::DetectDtmf(outB, rate, 300, 5);
  }
};

TEST_P(ChannelDtmfCall, ReceivedTelephoneEventsArePlayedOut) {
  EXPECT_EQ(Heard("159#", 0, 20), "159#");
}

// The key goes before A's first audio, so its event opens the stream, while B has played for
// 160 ms on its own clock.
TEST_P(ChannelDtmfCall, AKeyThatOpensTheStreamIsPlayedOut) {
  EXPECT_EQ(Heard("1590", 16, 16), "1590");
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChannelDtmfCall, ::testing::Values("PCMU", "G729", "G722"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace dederi
