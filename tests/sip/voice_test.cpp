// The call's voice-engine operations against a recording fake of the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/heap.h"
#include "sip/media.h"

namespace {

// Implements the engine interfaces in one object and writes each logged call as a line of text, so
// a test can compare arguments and order across interfaces with a single vector.
struct FakeEngine : SIPVoECodec, SIPVoEBase, SIPVoEDtmf, SIPVoEVolume, SIPVoERTP_RTCP {
  std::vector<std::string> calls;
  // Returned by the channel calls; setting it to nonzero plays an engine that refuses. The volume
  // and codec calls answer 0 regardless.
  int result = 0;
  std::vector<CodecInst> codecs;

  void Log(const std::string& call) { calls.push_back(call); }
  int NumOfCodecs() override { return static_cast<int>(codecs.size()); }
  int GetCodec(int index, CodecInst* codec) override {
    *codec = codecs[index];
    return 0;
  }
  int SetOnHoldStatus(int channel, bool enable, int mode) override {
    Log("hold " + std::to_string(channel) + " " + std::to_string(enable) + " " + std::to_string(mode));
    return result;
  }
  // Fills in port and address even when result reports a failure. The two source outputs are left
  // alone, so callers may pass null for them.
  int GetSendDestination(int channel, int* port, char* address, int*, int*) override {
    Log("getdest " + std::to_string(channel));
    *port = 7000;
    strcpy(address, "192.0.2.9");
    return result;
  }
  int SetSendDestination(int channel, int port, const char* address, int sourcePort, int rtcpPort) override {
    Log("dest " + std::to_string(channel) + " " + std::to_string(port) + " " + address + " " +
        std::to_string(sourcePort) + " " + std::to_string(rtcpPort));
    return result;
  }
  // The last two digits say whether address and multicast are null, so "11" means that neither was
  // given.
  int SetLocalReceiver(int channel, int port, int rtcpPort, const char* address, const char* multicast) override {
    Log("recv " + std::to_string(channel) + " " + std::to_string(port) + " " + std::to_string(rtcpPort) + " " +
        std::to_string(address == nullptr) + std::to_string(multicast == nullptr));
    return result;
  }
  int StartPlayout(int channel) override {
    Log("start " + std::to_string(channel));
    return result;
  }
  int StopPlayout(int channel) override {
    Log("stop " + std::to_string(channel));
    return result;
  }
  int SendTelephoneEvent(int channel, int event, bool outOfBand, int length, int attenuation) override {
    Log("dtmf " + std::to_string(channel) + " " + std::to_string(event) + " " + std::to_string(outOfBand) + " " +
        std::to_string(length) + " " + std::to_string(attenuation));
    return result;
  }
  int SetDtmfPlayoutStatus(int channel, bool enable) override {
    Log("dtmfplay " + std::to_string(channel) + " " + std::to_string(enable));
    return result;
  }
  int SetSendTelephoneEventPayloadType(int channel, unsigned char type) override {
    Log("dtmfpt " + std::to_string(channel) + " " + std::to_string(type));
    return result;
  }
  int SetSpeakerVolume(unsigned int volume) override {
    Log("speaker " + std::to_string(volume));
    return 0;
  }
  int SetMicVolume(unsigned int volume) override {
    Log("mic " + std::to_string(volume));
    return 0;
  }
  int GetMicVolume(unsigned int* volume) override {
    *volume = 33;
    return 0;
  }
  int SetRTCPStatus(int channel, bool enable) override {
    Log("rtcp " + std::to_string(channel) + " " + std::to_string(enable));
    return result;
  }

  // The wrapper points back into this object, so the fake must outlive it. Each assignment
  // converts to a different base interface.
  VOICEENGINE Wrapper() {
    VOICEENGINE w{};
    w.Codec = this;
    w.Dtmf = this;
    w.Volume = this;
    w.Base = this;
    w.RtpRtcp = this;
    return w;
  }
};

// Stores the last level as given, with no scaling, so a test sees exactly what the percent
// conversion produced.
struct Graph : SIPBasicAudio {
  long level = 0;
  long put_Volume(long value) override {
    level = value;
    return 0;
  }
  long get_Volume(long* value) override {
    *value = level;
    return 0;
  }
};

TEST(SipVoiceEngine, ChannelOperations) {
  FakeEngine fake;
  VOICEENGINE wrapper = fake.Wrapper();
  // The engine is set globally and Construct picks it up, so this comes first. The wrapper lives
  // on the stack, hence the reset to null at the end of the test.
  SIPSetVoiceEngine(&wrapper);
  SIPVOICEENGINE call;
  // Fills the memory with a nonzero pattern, so a field that Construct forgets does not pass for
  // zero by luck.
  memset(&call, 0x5a, sizeof(call));
  SIPVOICEENGINE::Construct(&call, 3);
  EXPECT_EQ(call.Wrapper, &wrapper);
  EXPECT_EQ(call.Value, 3);
  EXPECT_EQ(call.Channel, -1);
  // The OR is zero only if all four flags are.
  EXPECT_EQ(call.Playing | call.Sending | call.Receiving | call.CodecSet, 0);

  // Without a channel every operation answers -1 and the engine hears nothing.
  char address[64] = {};
  int port = 0;
  EXPECT_EQ(SIPVOICEENGINE::SetOnHold(&call, 1), -1);
  EXPECT_EQ(SIPVOICEENGINE::GetSendDestination(&call, address, &port, nullptr, nullptr), -1);
  EXPECT_EQ(SIPVOICEENGINE::SetSendDestination(&call, 1, "x"), -1);
  EXPECT_EQ(SIPVOICEENGINE::SetLocalReceiver(&call, 1), -1);
  EXPECT_EQ(SIPVOICEENGINE::SendDTMF(&call, 1, 1), -1);
  EXPECT_EQ(SIPVOICEENGINE::SetTelephoneEventPayload(&call, 101), -1);
  EXPECT_EQ(SIPVOICEENGINE::StartPlayout(&call), -1);
  EXPECT_EQ(SIPVOICEENGINE::StopPlayout(&call), -1);
  EXPECT_TRUE(fake.calls.empty());

  call.Channel = 4;
  // Any nonzero value means hold: the 7 reaches the engine as 1, together with mode 2.
  EXPECT_EQ(SIPVOICEENGINE::SetOnHold(&call, 7), 0);
  EXPECT_EQ(SIPVOICEENGINE::GetSendDestination(&call, address, &port, nullptr, nullptr), 0);
  EXPECT_EQ(port, 7000);
  EXPECT_EQ(SIPVOICEENGINE::SetSendDestination(&call, 5004, "198.51.100.7"), 0);
  EXPECT_EQ(SIPVOICEENGINE::SetLocalReceiver(&call, 4000), 0);
  EXPECT_EQ(SIPVOICEENGINE::SendDTMF(&call, 5, 1), 0);
  EXPECT_EQ(SIPVOICEENGINE::SetTelephoneEventPayload(&call, 101), 0);
  EXPECT_EQ(SIPVOICEENGINE::StartPlayout(&call), 0);
  EXPECT_EQ(call.Playing, 1);
  // The -1 entries stand where the caller gave no source or RTCP port. Sending the digit makes two
  // calls, the event with length 160 and attenuation 10, then the local tone setting from the last
  // argument. RTCP is switched on before playout starts.
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"hold 4 1 2", "getdest 4", "dest 4 5004 198.51.100.7 -1 -1", "recv 4 4000 -1 11",
                                      "dtmf 4 5 1 160 10", "dtmfplay 4 1", "dtmfpt 4 101", "rtcp 4 1", "start 4"}));
  fake.result = 9;
  // The engine's own code comes back unchanged, not turned into -1.
  EXPECT_EQ(SIPVOICEENGINE::StopPlayout(&call), 9);
  EXPECT_EQ(call.Playing, 1);  // a refused stop leaves playout marked
  fake.result = 0;
  EXPECT_EQ(SIPVOICEENGINE::StopPlayout(&call), 0);
  EXPECT_EQ(call.Playing, 0);

  // A wrapper that lacks the interface answers -1 as well.
  VOICEENGINE bare{};
  // Channel is still 4 here, so the -1 can come from the missing interface and not from the
  // channel check.
  call.Wrapper = &bare;
  EXPECT_EQ(SIPVOICEENGINE::SendDTMF(&call, 1, 0), -1);
  SIPSetVoiceEngine(nullptr);
}

TEST(SipVoiceEngine, FindCodec) {
  FakeEngine fake;
  CodecInst pcmu{};
  pcmu.pltype = 0;
  strcpy(pcmu.plname, "PCMU");
  pcmu.plfreq = 8000;
  CodecInst g722{};
  g722.pltype = 9;
  strcpy(g722.plname, "G722");
  g722.plfreq = 16000;
  // PCMU stands second, so the search has to go past the first entry.
  fake.codecs = {g722, pcmu};
  VOICEENGINE wrapper = fake.Wrapper();
  CodecInst* found = nullptr;
  // The name matches without regard to case. The result is a heap copy that belongs to the caller,
  // who frees it with HeapFreeExt.
  ASSERT_EQ(SIPFindCodec(&wrapper, "pcmu", 8000, &found), 1);
  EXPECT_EQ(found->pltype, 0);
  HeapFreeExt(found);
  // The name fits but the rate does not, which gives 0 for not found; -1 below means there is no
  // codec interface to ask.
  EXPECT_EQ(SIPFindCodec(&wrapper, "PCMU", 16000, &found), 0);
  VOICEENGINE bare{};
  EXPECT_EQ(SIPFindCodec(&bare, "PCMU", 8000, &found), -1);
}

TEST(SipVoiceEngine, GraphVolumePercent) {
  Graph graph;
  // Levels are hundredths of a decibel, 2000 * log10(percent / 100): 50 gives -602.06, cut to
  // -602, and 200 gives 602. Zero has no logarithm and takes the floor of -10000, while 1e9 would
  // give 14000 and is held at 10000.
  struct {
    double percent;
    long level;
  } rows[] = {{50, -602}, {100, 0}, {0, -10000}, {1e9, 10000}, {200, 602}};
  for (const auto& row : rows) {
    ASSERT_TRUE(SetGraphVolumePercent(&graph, row.percent));
    EXPECT_EQ(graph.level, row.level) << row.percent;
  }
  graph.level = -602;
  double percent = 0;
  ASSERT_TRUE(GetGraphVolumePercent(&graph, &percent));
  // -602 becomes -6 dB, and 10^(-6/20) is 0.5012, so 50.1 percent is read where 50 was set. The
  // tolerance is tight enough to reject a plain 50.0.
  EXPECT_NEAR(percent, 50.1, 0.05);  // read back in whole decibels
}

}  // namespace
