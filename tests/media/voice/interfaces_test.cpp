// The engine's sub-interfaces over real channels: their argument and state checks (case tables of
// call, engine state, result and last error), and what they do end to end between two engines.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "media/coding/audio_coding_module.h"
#include "media/voice/voe_codec.h"
#include "media/voice/voe_dtmf.h"
#include "media/voice/voe_encryption.h"
#include "media/voice/voe_errors.h"
#include "media/voice/voe_neteq_stats.h"
#include "media/voice/voe_network.h"
#include "media/voice/voe_rtp_rtcp.h"
#include "media/voice/voe_video_sync.h"
#include "media/voice/voice_call_fixture.h"

namespace dederi {
namespace {

using voice_test::ChannelCall;
using voice_test::Side;

// Asks for the mono entry. The lookup's result is not looked at, so a mistyped name or frequency
// shows up only later, in the call that is given the codec.
CodecInst Codec(const char* name, int frequency) {
  CodecInst codec{};
  AudioCodingModule::CodecByName(name, &codec, frequency, 1);
  return codec;
}

// The interfaces of one engine, given back at the end.
struct Interfaces {
  // Takes one reference on each interface and keeps the raw pointers without a null check. Pass
  // the struct by reference: a copy would release the same six interfaces a second time.
  explicit Interfaces(VoiceEngine* e)
      : codec(VoECodec::GetInterface(e)),
        dtmf(VoEDtmf::GetInterface(e)),
        rtp(VoERTP_RTCP::GetInterface(e)),
        network(VoENetwork::GetInterface(e)),
        sync(VoEVideoSync::GetInterface(e)),
        stats(VoENetEqStats::GetInterface(e)) {}
  // Runs while the engine must still exist, so an Interfaces object is declared after the Side it
  // was made from; locals are destroyed in reverse order.
  ~Interfaces() {
    codec->Release();
    dtmf->Release();
    rtp->Release();
    network->Release();
    sync->Release();
    stats->Release();
  }
  VoECodec* codec;
  VoEDtmf* dtmf;
  VoERTP_RTCP* rtp;
  VoENetwork* network;
  VoEVideoSync* sync;
  VoENetEqStats* stats;
};

// Nothing here calls Init. The codec list answers all the same, while calls that need a channel
// are refused for the missing initialisation.
TEST(VoiceInterfaces, CodecListWorksBeforeInitAndChannelCallsDoNot) {
  Side side;
  Interfaces i(side.engine);
  EXPECT_EQ(i.codec->NumOfCodecs(), 22);
  CodecInst codec{};
  EXPECT_EQ(i.codec->GetCodec(0, codec), 0);
  // With 22 codecs the valid indices are 0 to 21, so 22 is the first one past the end.
  EXPECT_EQ(i.codec->GetCodec(22, codec), -1);
  EXPECT_EQ(side.base->LastError(), kVeInvalidListNr);
  // Channel 0 was never created either. The error is kVeNotInitialized and not kVeChannelNotFound,
  // which pins the order of the two checks.
  EXPECT_EQ(i.codec->SetSendCodec(0, Codec("PCMU", 8000)), -1);
  EXPECT_EQ(side.base->LastError(), kVeNotInitialized);
  EXPECT_EQ(i.rtp->SetRTCPStatus(0, true), -1);
  EXPECT_EQ(side.base->LastError(), kVeNotInitialized);
  // Gives kVeFunctionNotSupported even without Init: for this call the missing support outranks
  // the engine's state.
  EXPECT_EQ(i.codec->SetAMREncFormat(0, 0), -1);
  EXPECT_EQ(side.base->LastError(), kVeFunctionNotSupported);
}

// Adds the interfaces of both engines to the two-sided call. As members of the derived class they
// are built after a_ and b_ and destroyed before them, so the engines are there at both moments.
class VoiceInterfaceChecks : public ChannelCall {
 protected:
  Interfaces ia_{a_.engine};
  Interfaces ib_{b_.engine};
};

// One call of a sub-interface on engine A's channel (or on channel 9, which does not exist), its
// result and the last error it leaves (0: not checked).
struct Case {
  const char* what;
  // A std::function and not a plain function pointer, because the L16 case captures a local of the
  // test. The loop passes A's real channel; cases that want the unknown channel ignore it and use
  // 9.
  std::function<int(Interfaces&, int channel)> call;
  int result;
  int lastError;
};

// The cases run in order on one channel of one engine, and what a successful case sets stays set
// for the later ones. No case starts sending or playout, which the "not sending" and "nothing
// playing" rows depend on. A row that passes channel 9 and still expects an argument error proves
// that the argument is judged before the channel is looked up.
TEST_F(VoiceInterfaceChecks, ArgumentAndStateChecks) {
  CodecInst l16 = Codec("L16", 16000);
  const Case cases[] = {
      {"telephone-event is no send codec",
       [](Interfaces& i, int ch) {
         CodecInst c = Codec("telephone-event", 8000);
         // Changes the letter case of the name, so the refusal must come from a comparison that
         // ignores case.
         std::strcpy(c.plname, "Telephone-Event");
         return i.codec->SetSendCodec(ch, c);
       },
       -1, kVeInvalidArgument},
      {"CN is no send codec", [](Interfaces& i, int ch) { return i.codec->SetSendCodec(ch, Codec("CN", 8000)); }, -1,
       kVeInvalidArgument},
      {"L16 of 960 samples",
       [&](Interfaces& i, int ch) {
         // Works on a copy, as l16 itself is used again after the loop with its other fields
         // unchanged.
         CodecInst c = l16;
         // 960 is the first size the check refuses; the end of this test shows that 959 gets past
         // it.
         c.pacsize = 960;
         return i.codec->SetSendCodec(ch, c);
       },
       -1, kVeInvalidArgument},
      {"three channels",
       [](Interfaces& i, int ch) {
         CodecInst c = Codec("PCMU", 8000);
         c.channels = 3;
         return i.codec->SetSendCodec(ch, c);
       },
       -1, kVeInvalidArgument},
      {"G.722 send codec", [](Interfaces& i, int ch) { return i.codec->SetSendCodec(ch, Codec("G722", 16000)); }, 0, 0},
      {"iLBC send codec (no coder here)",
       [](Interfaces& i, int ch) {
         // Written out field by field instead of looked up: payload type 102, 8000 Hz, 240 samples
         // (30 ms), one channel, 13300 bit/s.
         return i.codec->SetSendCodec(ch, CodecInst{102, "iLBC", 8000, 240, 1, 13300});
       },
       -1, kVeInvalidArgument},
      {"CN payload type 95 before the lookup",
       [](Interfaces& i, int) { return i.codec->SetSendCNPayloadType(9, 95, 16000); }, -1, kVeInvalidPayloadType},
      {"CN at 8000 Hz before the lookup", [](Interfaces& i, int) { return i.codec->SetSendCNPayloadType(9, 98, 8000); },
       -1, kVeInvalidPayloadFrequency},
      {"CN 127 at 32000 Hz", [](Interfaces& i, int ch) { return i.codec->SetSendCNPayloadType(ch, 127, 32000); }, 0, 0},
      {"unknown channel", [](Interfaces& i, int) { return i.codec->SetSendCodec(9, Codec("PCMU", 8000)); }, -1,
       kVeChannelNotFound},
      {"audio-level id 0", [](Interfaces& i, int ch) { return i.rtp->SetRTPAudioLevelIndicationStatus(ch, true, 0); },
       -1, kVeInvalidArgument},
      {"audio-level id 15 before the lookup",
       [](Interfaces& i, int) { return i.rtp->SetRTPAudioLevelIndicationStatus(9, true, 15); }, -1, kVeInvalidArgument},
      {"audio-level id 14", [](Interfaces& i, int ch) { return i.rtp->SetRTPAudioLevelIndicationStatus(ch, true, 14); },
       0, 0},
      {"APP packet while not sending",
       [](Interfaces& i, int ch) { return i.rtp->SendApplicationDefinedRTCPPacket(ch, 1, 0x41424344, "abcdefgh", 8); },
       -1, kVeNotSending},
      {"telephone-event payload type 128",
       [](Interfaces& i, int ch) { return i.dtmf->SetSendTelephoneEventPayloadType(ch, 128); }, -1, kVeInvalidArgument},
      {"DTMF while not sending", [](Interfaces& i, int ch) { return i.dtmf->SendTelephoneEvent(ch, 1); }, -1,
       kVeNotSending},
      {"DTMF tone with nothing playing", [](Interfaces& i, int) { return i.dtmf->PlayDtmfTone(1); }, -1, kVeNotPlaying},
      {"DTMF detection", [](Interfaces& i, int ch) { return i.dtmf->DeRegisterTelephoneEventDetection(ch); }, -1,
       kVeFunctionNotSupported},
      {"RTP packet of 11 bytes",
       [](Interfaces& i, int ch) { return i.network->ReceivedRTPPacket(ch, "0123456789ab", 11); }, -1,
       kVeInvalidPacket},
      {"RTP packet of 808 bytes",
       [](Interfaces& i, int ch) {
         static const char big[808] = {};
         // The channel has no external transport at this point, yet the expected error is
         // kVeInvalidPacket. The 12-byte packet in the next case gets kVeInvalidOperation, so the
         // size is judged before the transport.
         return i.network->ReceivedRTPPacket(ch, big, 808);
       },
       -1, kVeInvalidPacket},
      {"RTP packet without external transport",
       [](Interfaces& i, int ch) { return i.network->ReceivedRTPPacket(ch, "0123456789ab", 12); }, -1,
       kVeInvalidOperation},
      {"RTCP packet of 3 bytes", [](Interfaces& i, int ch) { return i.network->ReceivedRTCPPacket(ch, "abc", 3); }, -1,
       kVeInvalidPacket},
      {"TOS priority with setsockopt", [](Interfaces& i, int ch) { return i.network->SetSendTOS(ch, 46, 3, true); }, -1,
       kVeInvalidArgument},
      {"TOS DSCP 64", [](Interfaces& i, int ch) { return i.network->SetSendTOS(ch, 64); }, -1, kVeInvalidArgument},
      {"TOS DSCP 46 by setsockopt", [](Interfaces& i, int ch) { return i.network->SetSendTOS(ch, 46, -1, true); }, 0,
       0},
      {"time-out of 151 s",
       [](Interfaces& i, int ch) { return i.network->SetPacketTimeoutNotification(ch, true, 151); }, -1,
       kVeInvalidArgument},
      {"time-out off with 0 s",
       [](Interfaces& i, int ch) { return i.network->SetPacketTimeoutNotification(ch, false, 0); }, 0, 0},
      {"source filter port 65536", [](Interfaces& i, int ch) { return i.network->SetSourceFilter(ch, 65536); }, -1,
       kVeInvalidPort},
      {"GQoS service type 4", [](Interfaces& i, int ch) { return i.network->SetSendGQoS(ch, true, 4); }, -1,
       kVeInvalidArgument},
      {"minimum playout delay 1001 ms", [](Interfaces& i, int ch) { return i.sync->SetMinimumPlayoutDelay(ch, 1001); },
       -1, kVeInvalidArgument},
  };
  // EXPECT and not ASSERT inside the loop: a failing case is reported under its name and the
  // remaining ones still run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(ia_, a_.channel), c.result);
    // In this table the zero goes with each case that succeeds, so the last error is read only
    // after a refusal.
    if (c.lastError != 0) {
      EXPECT_EQ(a_.base->LastError(), c.lastError);
    }
  }
  // The L16 size check lets 959 through to the codec database.
  voice_test::Traces traces;
  // All trace levels have to be on, otherwise the message could be missing merely because it was
  // filtered out and the check below would prove nothing.
  VoiceEngine::SetTraceFilter(kTraceAll);
  l16.pacsize = 959;
  // The result is left unchecked on purpose of the check below: the codec database may still
  // refuse 959 samples, and only the absence of the size check's own message matters.
  ia_.codec->SetSendCodec(a_.channel, l16);
  EXPECT_FALSE(traces.capture.Contains("SetSendCodec() invalid L16 packet size"));
}

// Writes each setting through one call and reads it back through its partner, first while idle and
// then, after StartSend, for the settings that are locked or depend on RTCP. The order matters:
// RTCP is switched off in the first half and the APP packet checks in the second half rely on it.
TEST_F(VoiceInterfaceChecks, SettingsReadBack) {
  ASSERT_EQ(ia_.codec->SetSendCodec(a_.channel, Codec("G722", 16000)), 0);
  CodecInst codec{};
  ASSERT_EQ(ia_.codec->GetSendCodec(a_.channel, codec), 0);
  EXPECT_STRCASEEQ(codec.plname, "G722");

  // The second pair casts 7, which is expected to be accepted and read back as kVadConventional
  // instead of being refused.
  for (auto [mode, expected] : {std::pair{kVadAggressiveHigh, kVadAggressiveHigh},
                                std::pair{static_cast<VadModes>(7), kVadConventional}}) {
    ASSERT_EQ(ia_.codec->SetVADStatus(a_.channel, true, mode, true), 0);
    bool enabled = false, disabledDtx = false;
    // Starts with a mode that neither pair expects, so a getter that writes nothing is noticed.
    VadModes read = kVadAggressiveLow;
    ASSERT_EQ(ia_.codec->GetVADStatus(a_.channel, enabled, read, disabledDtx), 0);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(read, expected);
    EXPECT_TRUE(disabledDtx);
  }

  ASSERT_EQ(ia_.rtp->SetLocalSSRC(a_.channel, 0x12345678), 0);
  unsigned int ssrc = 0;
  ASSERT_EQ(ia_.rtp->GetLocalSSRC(a_.channel, ssrc), 0);
  EXPECT_EQ(ssrc, 0x12345678u);
  ASSERT_EQ(ia_.rtp->SetRTCP_CNAME(a_.channel, "alice@example.test"), 0);
  char cname[256] = {};
  ASSERT_EQ(ia_.rtp->GetRTCP_CNAME(a_.channel, cname), 0);
  EXPECT_STREQ(cname, "alice@example.test");
  bool on = false;
  ASSERT_EQ(ia_.rtp->SetRTCPStatus(a_.channel, false), 0);
  ASSERT_EQ(ia_.rtp->GetRTCPStatus(a_.channel, on), 0);
  EXPECT_FALSE(on);

  // Disabling dead-or-alive keeps the sample time set before.
  bool enabled = false;
  int seconds = 0;
  ASSERT_EQ(ia_.network->SetPeriodicDeadOrAliveStatus(a_.channel, true, 7), 0);
  // The 3 passed along with "false" must not be stored; the getter below still has to return the 7
  // of the first call.
  ASSERT_EQ(ia_.network->SetPeriodicDeadOrAliveStatus(a_.channel, false, 3), 0);
  ASSERT_EQ(ia_.network->GetPeriodicDeadOrAliveStatus(a_.channel, enabled, seconds), 0);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(seconds, 7);

  ASSERT_EQ(ia_.network->SetPacketTimeoutNotification(a_.channel, true, 3), 0);
  ASSERT_EQ(ia_.network->GetPacketTimeoutNotification(a_.channel, enabled, seconds), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(seconds, 3);

  // Settings refused while sending.
  ASSERT_EQ(a_.base->StartSend(a_.channel), 0);
  // The refusals carry different codes: the SSRC gives kVeAlreadySending, the initial timestamp
  // and sequence number give kVeSendingSettingRefused.
  EXPECT_EQ(ia_.rtp->SetLocalSSRC(a_.channel, 1), -1);
  EXPECT_EQ(a_.base->LastError(), kVeAlreadySending);
  EXPECT_EQ(ia_.sync->SetInitTimestamp(a_.channel, 1), -1);
  EXPECT_EQ(a_.base->LastError(), kVeSendingSettingRefused);
  EXPECT_EQ(ia_.sync->SetInitSequenceNumber(a_.channel, 1), -1);
  EXPECT_EQ(a_.base->LastError(), kVeSendingSettingRefused);
  // RTCP is off: no APP packet.
  EXPECT_EQ(ia_.rtp->SendApplicationDefinedRTCPPacket(a_.channel, 1, 0x41424344, "abcdefgh", 8), -1);
  EXPECT_EQ(a_.base->LastError(), kVeRtcpError);
  // RTCP has to be on again before the length is tested, or the call would stop at kVeRtcpError as
  // it did above.
  ASSERT_EQ(ia_.rtp->SetRTCPStatus(a_.channel, true), 0);
  // The data of an APP packet is counted in whole 32-bit words, so 6 bytes are refused and the 8
  // bytes below are accepted.
  EXPECT_EQ(ia_.rtp->SendApplicationDefinedRTCPPacket(a_.channel, 1, 0x41424344, "abcdef", 6), -1);
  EXPECT_EQ(a_.base->LastError(), kVeInvalidArgument);
  EXPECT_EQ(ia_.rtp->SendApplicationDefinedRTCPPacket(a_.channel, 1, 0x41424344, "abcdefgh", 8), 0);

  char ip[64] = {};
  // A machine may have no local address to report, so a failure is tolerated. Only a returned
  // string is checked, for four dotted numbers.
  if (ia_.network->GetLocalIP(ip) == 0) {
    int a = -1, b = -1, c = -1, d = -1;
    EXPECT_EQ(std::sscanf(ip, "%d.%d.%d.%d", &a, &b, &c, &d), 4) << ip;
  }
}

// The iSAC limits need iSAC as the send codec; with it they reach the codec within their
// ranges, and the initial target rate needs channel-adaptive coding.
TEST_F(VoiceInterfaceChecks, IsacLimitsNeedAnIsacSendCodec) {
  ASSERT_EQ(ia_.codec->SetSendCodec(a_.channel, Codec("PCMU", 8000)), 0);
  // Both setters have the same signature, so one loop can call them through a member pointer. The
  // value 40000 goes to each; with PCMU as the send codec the answer is kVeCodecError.
  for (int (VoECodec::*set)(int, int) : {&VoECodec::SetISACMaxRate, &VoECodec::SetISACMaxPayloadSize}) {
    EXPECT_EQ((ia_.codec->*set)(a_.channel, 40000), -1);
    EXPECT_EQ(a_.base->LastError(), kVeCodecError);
  }
  EXPECT_EQ(ia_.codec->SetISACInitTargetRate(a_.channel, 20000), -1);
  EXPECT_EQ(a_.base->LastError(), kVeCodecError);

  CodecInst isac = Codec("ISAC", 16000);
  ASSERT_EQ(ia_.codec->SetSendCodec(a_.channel, isac), 0);
  EXPECT_EQ(ia_.codec->SetISACMaxRate(a_.channel, 40000), 0);
  // 40000 was accepted just before, so this is the range check and no longer the codec check: the
  // error changes from kVeCodecError to kVeInvalidArgument.
  EXPECT_EQ(ia_.codec->SetISACMaxRate(a_.channel, 60000), -1);
  EXPECT_EQ(a_.base->LastError(), kVeInvalidArgument);
  EXPECT_EQ(ia_.codec->SetISACMaxPayloadSize(a_.channel, 200), 0);
  // The codec is right now, but the rate that came with the looked-up entry means fixed-rate
  // coding, and the refusal comes from the coding module.
  EXPECT_EQ(ia_.codec->SetISACInitTargetRate(a_.channel, 20000), -1) << "fixed-rate coding";
  EXPECT_EQ(a_.base->LastError(), kVeAudioCodingModuleError);
  // A rate of -1 selects channel-adaptive coding. The struct is only a local copy, so the codec
  // has to be set again for it to take effect.
  isac.rate = -1;
  ASSERT_EQ(ia_.codec->SetSendCodec(a_.channel, isac), 0);
  EXPECT_EQ(ia_.codec->SetISACInitTargetRate(a_.channel, 20000), 0);
}

// The call statistics and the SSRCs after a few seconds of talk.
TEST_F(VoiceInterfaceChecks, StatisticsOfACall) {
  // Must come before Start(), since the SSRC can't be changed while the channel is sending.
  ASSERT_EQ(ia_.rtp->SetLocalSSRC(a_.channel, 0xA11CE), 0);
  Start();
  const std::vector<int16_t> tone = voice_test::Tone(440, 8000, 16000, 16000);
  std::vector<int16_t> outA, outB;
  // Both sides talk for 16000 samples at 16 kHz, which is 1 s. That is why B's sent and received
  // counts below are both 50.
  Run(tone, tone, 16000, outA, outB);
  unsigned int ssrc = 0;
  ASSERT_EQ(ib_.rtp->GetRemoteSSRC(b_.channel, ssrc), 0);
  EXPECT_EQ(ssrc, 0xA11CEu);
  CallStatistics stats{};
  ASSERT_EQ(ib_.rtp->GetRTCPStatistics(b_.channel, stats), 0);
  EXPECT_EQ(stats.packetsReceived, 50);  // 1 s of 20 ms packets
  EXPECT_EQ(stats.packetsSent, 50);
  EXPECT_EQ(stats.cumulativeLost, 0u);
  // The 99s are markers: a call that reported success without writing would leave discarded at 99
  // and fail the check.
  unsigned int jitter = 99, maxJitter = 99, discarded = 99;
  ASSERT_EQ(ib_.rtp->GetRTPStatistics(b_.channel, jitter, maxJitter, discarded), 0);
  EXPECT_EQ(discarded, 0u);
  NetworkStatistics network{};
  EXPECT_EQ(ib_.stats->GetNetworkStatistics(b_.channel, network), 0);
  int delay = -1;
  ASSERT_EQ(ib_.sync->GetDelayEstimate(b_.channel, delay), 0);
  // Loose bounds in milliseconds: at least one 20 ms packet of delay, and well under half a second
  // on the local machine.
  EXPECT_GE(delay, 20);
  EXPECT_LT(delay, 500);
}

// Out of band, a DTMF digit leaves as RFC 4733 packets with payload type 106: the event, its
// volume, a growing duration and three final packets with the end bit.
TEST_F(VoiceInterfaceChecks, OutOfBandDtmfLeavesAsTelephoneEventPackets) {
  // A plain socket takes B's place as the destination, so the test can read the raw packets that A
  // sends.
  dederi::testing::Peer peer;
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(a_.base->SetSendDestination(a_.channel, peer.port(), "127.0.0.1"), 0);
  ASSERT_EQ(a_.base->StartSend(a_.channel), 0);
  // Out of band any event up to 255 is taken; in band only the 16 DTMF events.
  EXPECT_EQ(ia_.dtmf->SendTelephoneEvent(a_.channel, 16, false), -1);
  EXPECT_EQ(a_.base->LastError(), kVeInvalidArgument);
  // Event 5, out of band, 160 ms long, at volume 10. These are the values looked for in the
  // packets below.
  ASSERT_EQ(ia_.dtmf->SendTelephoneEvent(a_.channel, 5, true, 160, 10), 0);
  const std::vector<int16_t> silence(160, 0);
  // Each block is 160 samples at 16 kHz, or 10 ms. The 40 blocks give 400 ms, enough for the 160
  // ms event and its final packets to leave.
  for (int block = 0; block < 40; ++block) a_.Capture(silence.data(), 16000);
  int events = 0, ends = 0;
  uint32_t lastDuration = 0;
  std::string data;
  // Ends at the first result shorter than a 12-byte RTP header, which includes the one that comes
  // when nothing more arrives.
  while (peer.Receive(&data) >= 12) {
    const auto* b = reinterpret_cast<const uint8_t*>(data.data());
    // The low seven bits of the second byte are the payload type and the top bit is the marker, so
    // it is masked off. Packets of other types, such as audio, are skipped.
    if ((b[1] & 0x7F) != 106) continue;
    // 12 bytes of RTP header and the 4 bytes of the event: code, then end bit and volume, then two
    // bytes of duration.
    ASSERT_EQ(data.size(), 16u);
    EXPECT_EQ(b[12], 5);
    EXPECT_EQ(b[13] & 0x3F, 10);
    const uint32_t duration = (uint32_t{b[14]} << 8) | b[15];
    // Equality is allowed because the final packets repeat the same duration.
    EXPECT_GE(duration, lastDuration);
    lastDuration = duration;
    ++events;
    if ((b[13] & 0x80) != 0) ++ends;
  }
  EXPECT_GT(events, 3);
  // Together with more than three events this means that at least one packet without the end bit
  // came too.
  EXPECT_EQ(ends, 3);
  EXPECT_EQ(lastDuration, 1280u);  // 160 ms at 8 kHz
}

// Keys queue while the capture is held: in band and out of band each queue takes 20, and the
// 21st is refused, not dropped with a success.
TEST_F(VoiceInterfaceChecks, AKeyBeyondAFullQueueIsRefused) {
  // Only a destination for the channel; the test reads nothing from it. No Capture() call follows,
  // so nothing takes keys off the queues while they are being filled.
  dederi::testing::Peer peer;
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(a_.base->SetSendDestination(a_.channel, peer.port(), "127.0.0.1"), 0);
  ASSERT_EQ(a_.base->StartSend(a_.channel), 0);
  // The in-band queue is still full when the second round starts, so the 20 keys accepted out of
  // band show that the two queues are separate.
  for (bool outOfBand : {false, true}) {
    SCOPED_TRACE(outOfBand ? "out of band" : "in band");
    for (int i = 0; i < 20; ++i) {
      // The remainder keeps the event within 0 to 15, the range allowed in band: key 17, for
      // example, is sent as event 1.
      ASSERT_EQ(ia_.dtmf->SendTelephoneEvent(a_.channel, i % 16, outOfBand, 100, 10), 0) << i;
    }
    // Event 3 with the same length and volume was accepted earlier, so only the full queue can be
    // the cause of this refusal.
    EXPECT_EQ(ia_.dtmf->SendTelephoneEvent(a_.channel, 3, outOfBand, 100, 10), -1);
    EXPECT_EQ(a_.base->LastError(), kVeSendDtmfFailed);
  }
}

// In band the tone replaces the speech; out of band the far end plays the event it receives.
// Either way B hears the digit's two frequencies.
TEST_F(VoiceInterfaceChecks, DtmfDigitsAreHeardAtTheFarEnd) {
  Start();
  for (bool outOfBand : {false, true}) {
    SCOPED_TRACE(outOfBand ? "out of band" : "in band");
    ASSERT_EQ(ia_.dtmf->SendTelephoneEvent(a_.channel, 1, outOfBand, 400, 6), 0);
    // Background at amplitude 300, far below the digit, so that the loudest stretch of the output
    // is the digit whichever way it travelled.
    const std::vector<int16_t> quiet = voice_test::Tone(300, 300, 16000, 16000);
    std::vector<int16_t> outA, outB;
    Run(quiet, quiet, 16000, outA, outB);
    // A fatal failure inside Run() only leaves Run(). Without this return the code below could
    // index into an output that was never filled.
    if (HasFatalFailure()) return;
    // The loudest 200 ms of B's output.
    size_t best = 0;
    double bestRms = 0;
    // The window is 3200 samples (200 ms) and moves by 320 (20 ms). The digit lasts 400 ms, so
    // some windows lie wholly inside it; for 16000 samples the starts run from 0 to 12800.
    for (size_t at = 0; at + 3200 <= outB.size(); at += 320) {
      const double rms = voice_test::Rms(&outB[at], 3200);
      if (rms > bestRms) {
        bestRms = rms;
        best = at;
      }
    }
    // Digit 1 is the pair 697 Hz and 1209 Hz. 941 Hz belongs to another row of the keypad and must
    // stay below a tenth of the low tone, so loud noise alone does not pass.
    const double low = voice_test::Goertzel(&outB[best], 3200, 697, 16000);
    const double high = voice_test::Goertzel(&outB[best], 3200, 1209, 16000);
    const double other = voice_test::Goertzel(&outB[best], 3200, 941, 16000);
    EXPECT_GT(low, 1000);
    EXPECT_GT(high, 1000);
    EXPECT_LT(other, low / 10);
  }
}

// Collects the codes that the engine reports, under a lock because the callback may come from a
// thread other than the test's. Codes are never removed, so Saw() means "at any time since
// registration".
class ErrorObserver : public VoiceEngineObserver {
 public:
  void CallbackOnError(int channel, int errCode) override {
    std::lock_guard<std::mutex> guard(lock_);
    codes_.push_back({channel, errCode});
  }
  // Takes the lock by itself, so it must not be called with lock_ held: std::mutex can't be locked
  // twice by one thread. The channel of the report is ignored.
  bool Saw(int code) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto [channel, c] : codes_) {
      if (c == code) return true;
    }
    return false;
  }
  // Polls every 5 ms and returns as soon as the code is there, so a generous limit costs time only
  // on failure. The steady clock keeps the limit free from changes of the system time.
  bool WaitFor(int code, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!Saw(code)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<int, int>> codes_;
};

// Once packets stop for the time-out the observer hears 8035; the first RTP packet after it
// gives 8082.
TEST_F(VoiceInterfaceChecks, PacketTimeoutAndRestart) {
  ErrorObserver observer;
  ASSERT_EQ(b_.base->RegisterVoiceEngineObserver(observer), 0);
  // The time-out is 1 s, well within the 10 s that the waits below allow.
  ASSERT_EQ(ib_.network->SetPacketTimeoutNotification(b_.channel, true, 1), 0);
  Start();
  const std::vector<int16_t> tone = voice_test::Tone(440, 8000, 16000, 160);
  // Four blocks of 10 ms make two 20 ms packets. After them A captures nothing, and that silence
  // on the wire is what triggers the time-out.
  for (int i = 0; i < 4; ++i) a_.Capture(tone.data(), 16000);
  // The packets must have reached B before the wait starts, so that the time-out follows real
  // reception.
  ASSERT_TRUE(ChannelCall::Delivered(a_, b_));
  ASSERT_TRUE(observer.WaitFor(kVeReceivePacketTimeout, std::chrono::seconds(10)));
  // Has to be checked before the next capture: once a packet arrives again, this code is expected.
  EXPECT_FALSE(observer.Saw(kVePacketReceiptRestarted));
  for (int i = 0; i < 2; ++i) a_.Capture(tone.data(), 16000);
  EXPECT_TRUE(observer.WaitFor(kVePacketReceiptRestarted, std::chrono::seconds(10)));
  // The engine holds on to the observer, which is a local of this test, so it is taken off before
  // it goes out of scope.
  b_.base->DeRegisterVoiceEngineObserver();
}

// Encrypts by flipping the payload bits after the 12-byte RTP header; `outLength` forces the
// length it reports (-1: the packet's own).
class XorEncryption : public Encryption {
 public:
  // XOR with a fixed byte undoes itself, so encrypting and decrypting are the same operation.
  void encrypt(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override { Xor(in, out, bytesIn, bytesOut); }
  void decrypt(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override { Xor(in, out, bytesIn, bytesOut); }
  // RTCP passes through unchanged and always reports its own length; outLength affects only RTP.
  void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override {
    std::memcpy(out, in, static_cast<size_t>(bytesIn));
    *bytesOut = bytesIn;
  }
  void decrypt_rtcp(int channel, unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) override {
    encrypt_rtcp(channel, in, out, bytesIn, bytesOut);
  }
  // Atomic, as the test changes it while the engine may be calling in from another thread.
  std::atomic<int> outLength{-1};

 private:
  // Writes exactly bytesIn bytes whatever length is reported, so a forced oversize length does not
  // itself write past the packet. The first 12 bytes stay readable, which lets the receiver parse
  // the RTP header.
  void Xor(const unsigned char* in, unsigned char* out, int bytesIn, int* bytesOut) {
    for (int i = 0; i < bytesIn; ++i) out[i] = static_cast<unsigned char>(i < 12 ? in[i] : in[i] ^ 0x5A);
    *bytesOut = outLength >= 0 ? outLength.load() : bytesIn;
  }
};

// Neither Init nor a channel exists, yet both calls answer kVeFunctionNotSupported, so that answer
// comes ahead of the state and channel checks.
TEST(VoiceInterfaces, SrtpIsRefusedEvenBeforeInit) {
  Side side;
  VoEEncryption* encryption = VoEEncryption::GetInterface(side.engine);
  const unsigned char key[30] = {};
  EXPECT_EQ(encryption->EnableSRTPSend(0, 1, 30, 1, 20, 4, 3, key), -1);
  EXPECT_EQ(side.base->LastError(), kVeFunctionNotSupported);
  EXPECT_EQ(encryption->DisableSRTPReceive(0), -1);
  EXPECT_EQ(side.base->LastError(), kVeFunctionNotSupported);
  // This interface is not part of Interfaces and has to be given back by hand.
  encryption->Release();
}

// First looks at A's encrypted packets on a plain socket, including what happens when the
// encryption reports an unusable length, then runs a call with both ends encrypting. The first
// part must undo its mute, forced length and destination, since the second uses the same channel.
TEST_F(VoiceInterfaceChecks, ExternalEncryptionOfTheSentAndReceivedPackets) {
  XorEncryption xorA, xorB;
  VoEEncryption* ea = VoEEncryption::GetInterface(a_.engine);
  VoEEncryption* eb = VoEEncryption::GetInterface(b_.engine);
  ASSERT_EQ(ea->RegisterExternalEncryption(a_.channel, xorA), 0);
  // One encryption per channel: even the same object is refused a second time until it has been
  // deregistered.
  EXPECT_EQ(ea->RegisterExternalEncryption(a_.channel, xorA), -1);
  EXPECT_EQ(a_.base->LastError(), kVeInvalidOperation);

  // On the wire: muted PCMU (0xFF) flipped.
  {
    dederi::testing::Peer peer;
    ASSERT_EQ(a_.base->SetSendDestination(a_.channel, peer.port(), "127.0.0.1"), 0);
    ASSERT_EQ(a_.base->StartSend(a_.channel), 0);
    // Muted audio gives a payload that is known in advance, 160 bytes of 0xFF, so the encrypted
    // bytes can be compared exactly.
    a_.With([](voe::VoiceChannel& c) { return c.SetMute(true); });
    const std::vector<int16_t> tone = voice_test::Tone(440, 8000, 16000, 160);
    for (int i = 0; i < 2; ++i) a_.Capture(tone.data(), 16000);
    std::string data;
    ASSERT_EQ(peer.Receive(&data), 172);
    // 0xFF ^ 0x5A is 0xA5 for each of the 160 payload bytes behind the 12-byte header.
    EXPECT_EQ(data.substr(12), std::string(160, '\xA5'));
    // Reads the big-endian RTP timestamp in bytes 4 to 7. It captures data by reference, so each
    // call reads the packet received last.
    auto timestamp = [&] {
      const auto* b = reinterpret_cast<const uint8_t*>(data.data());
      return (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
    };
    const uint32_t first = timestamp();
    // A result of no bytes, or more than the buffer holds, drops the packet (the RTP module's
    // failure is what stays in the last error).
    for (int length : {0, 1500 + 513}) {
      // A new capture in each round, so the message of the first length can't satisfy the check
      // for the second.
      voice_test::Traces traces;
      VoiceEngine::SetTraceFilter(kTraceAll);
      xorA.outLength = length;
      for (int i = 0; i < 2; ++i) a_.Capture(tone.data(), 16000);
      EXPECT_TRUE(traces.capture.Contains("Channel::SendPacket() encryption failed")) << length;
    }
    xorA.outLength = -1;
    for (int i = 0; i < 2; ++i) a_.Capture(tone.data(), 16000);
    // The next packet to arrive must already be the good one; a dropped packet that had left after
    // all would turn up here first and give a smaller timestamp difference.
    ASSERT_EQ(peer.Receive(&data), 172);
    // Timestamps advance for dropped packets too: the first packet at t, the dropped ones at t +
    // 160 and t + 320, this one at t + 480.
    EXPECT_EQ(timestamp() - first, 3 * 160u);  // the two dropped packets never left
    a_.With([](voe::VoiceChannel& c) { return c.SetMute(false); });
    ASSERT_EQ(a_.base->StopSend(a_.channel), 0);
    ASSERT_EQ(a_.base->SetSendDestination(a_.channel, b_.port, "127.0.0.1"), 0);
  }

  // Both ends encrypting: B decrypts and hears A.
  ASSERT_EQ(eb->RegisterExternalEncryption(b_.channel, xorB), 0);
  Start();
  const std::vector<int16_t> tone = voice_test::Tone(1000, 8000, 16000, 16000);
  std::vector<int16_t> outA, outB;
  Run(tone, tone, 16000, outA, outB);
  // Only the second half of the second is measured, past the start-up of playout. The tone should
  // come back near its amplitude of 8000; payload bytes left encrypted would not decode to it.
  EXPECT_NEAR(voice_test::Goertzel(&outB[8000], 8000, 1000, 16000), 8000, 1500);
  // Both must be deregistered before the test ends, because xorA and xorB are locals that the
  // channels refer to.
  EXPECT_EQ(ea->DeRegisterExternalEncryption(a_.channel), 0);
  EXPECT_EQ(eb->DeRegisterExternalEncryption(b_.channel), 0);
  ea->Release();
  eb->Release();
}

// Packets handed in through the network interface: an application transport on each side hands
// what its channel sends to the other engine.
class Forwarder : public Transport {
 public:
  // Must be called before the transport is registered: the send methods use to_ without a null
  // check.
  void To(VoENetwork* to, int channel) {
    to_ = to;
    channel_ = channel;
  }
  // Delivers within the sender's own call and reports the full length whatever the receiver
  // returns, so to the sending channel each packet counts as sent.
  int SendPacket(int, const void* data, int length) override {
    ++rtp;
    to_->ReceivedRTPPacket(channel_, data, static_cast<unsigned int>(length));
    return length;
  }
  int SendRTCPPacket(int, const void* data, int length) override {
    to_->ReceivedRTCPPacket(channel_, data, static_cast<unsigned int>(length));
    return length;
  }
  std::atomic<int> rtp{0};

 private:
  VoENetwork* to_ = nullptr;
  int channel_ = -1;
};

TEST(VoiceInterfaces, ApplicationTransportCarriesTheCall) {
  // Declared first, so that they outlive the engines that call them.
  Forwarder toB, toA;
  // Destruction runs backwards from here: first the interfaces, then the engines, then the two
  // transports.
  Side a, b;
  Interfaces ia(a.engine), ib(b.engine);
  for (Side* s : {&a, &b}) {
    ASSERT_EQ(s->base->Init(&s->adm), 0);
    s->channel = s->base->CreateChannel();
  }
  // The receiving ends are set before registration, so no packet can reach a transport that has no
  // target yet.
  toB.To(ib.network, b.channel);
  toA.To(ia.network, a.channel);
  ASSERT_EQ(ia.network->RegisterExternalTransport(a.channel, toB), 0);
  ASSERT_EQ(ib.network->RegisterExternalTransport(b.channel, toA), 0);
  EXPECT_EQ(ia.network->RegisterExternalTransport(a.channel, toB), -1);
  EXPECT_EQ(a.base->LastError(), kVeInvalidOperation);
  // The channel's own sockets are out of use.
  EXPECT_EQ(a.base->SetLocalReceiver(a.channel, 5000), -1);
  EXPECT_EQ(a.base->LastError(), kVeExternalTransportEnabled);
  int rtpPort = 0, rtcpPort = 0;
  char ip[64];
  EXPECT_EQ(ia.network->GetSourceInfo(a.channel, rtpPort, rtcpPort, ip), -1);
  EXPECT_EQ(a.base->LastError(), kVeExternalTransportEnabled);

  // Only A to B carries audio: B receives and plays, and A only sends.
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  const std::vector<int16_t> tone = voice_test::Tone(1000, 8000, 16000, 16000);
  std::vector<int16_t> out(16000);
  // Capture and playout alternate in 10 ms blocks of 160 samples, which keeps both ends in step.
  // 100 blocks fill exactly the 16000 samples of tone and out.
  for (size_t i = 0; i < 100; ++i) {
    a.Capture(&tone[i * 160], 16000);
    b.Play(&out[i * 160], 16000);
  }
  // 100 blocks of 10 ms at two blocks a packet give 50 RTP packets; RTCP is not counted.
  EXPECT_EQ(toB.rtp, 50);
  // The last half second carries the tone.
  EXPECT_NEAR(voice_test::Goertzel(&out[8000], 8000, 1000, 16000), 8000, 1500);
  EXPECT_EQ(ia.network->DeRegisterExternalTransport(a.channel), 0);
  EXPECT_EQ(ib.network->DeRegisterExternalTransport(b.channel), 0);
}

}  // namespace
}  // namespace dederi
