// The voice-engine wrapper's volume curve and life cycle, a call's RTP ports on the real engine,
// the SDP change test with its telephone-event rule, and the media thread's errors and hand-over.
#include <gtest/gtest.h>
#include <platform/sockets.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "call/agent/events.h"
#include "call/agent/media_table.h"
#include "call/agent_harness.h"
#include "call/media/callmedia.h"
#include "call/media/voiceengine.h"
#include "call/call_peer_support.h"
#include "call/media/tone.h"
#include "platform/audio_file_device.h"
#include "sip/sdp.h"

namespace {

// One file device for the whole process: the process-wide engine opens its streams on it.
class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { device_ = std::make_unique<wavtest::FileDevice>(Tone(16000, 440, 60)); }
  void TearDown() override { device_.reset(); }

 private:
  std::unique_ptr<wavtest::FileDevice> device_;
};
const auto* const kDeviceEnvironment = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);

TEST(VoiceEngineWrapper, SpeakerCurveAndAudioLayer) {
  struct Row {
    int request;
    unsigned device;
    float gain;
  };
  for (const Row& row : {Row{0, 0, 1.0f}, Row{100, 200, 1.0f}, Row{128, 255, 1.0f + 1.0f / 255}, Row{129, 255, 1.0f},
                         Row{150, 255, 1.0f}, Row{208, 255, 2.0f}, Row{300, 255, 1.0f + (1096 - 255) / 255.0f},
                         Row{600, 255, 10.0f}}) {
    unsigned device = 0;
    float gain = 0;
    ZELSpeakerVolumeCurve(row.request, &device, &gain);
    EXPECT_EQ(device, row.device) << row.request;
    EXPECT_NEAR(gain, row.gain, 1e-4) << row.request;
  }
  for (auto [text, layer] : {std::pair{"CORE", 2}, {"wave", 1}, {"Wave", 1}, {"direct", 0}, {"", 0}}) {
    EXPECT_EQ(ZELAudioLayerFromText(text), layer) << text;
  }
}

TEST(VoiceEngineWrapper, LifeCycleAndCachedSettings) {
  VOICEENGINE* w = ZELVoiceEngineNew();
  EXPECT_EQ(w->Terminate(), 0);  // no engine yet
  ASSERT_EQ(w->Initialize(), w);
  ASSERT_NE(w->_veBasePtr, nullptr);
  ASSERT_NE(w->Base, nullptr);  // the SIP code's seams
  EXPECT_EQ(w->_speakerVolume, -1);
  // The stored -1 is the first request's value: nothing is asked of the hardware.
  EXPECT_EQ(w->SetRecordingDevice(-1), 0);
  EXPECT_EQ(w->SetPlayoutDevice(0), 0);
  EXPECT_EQ(w->_playoutDevice, 0);
  const int result = w->SetSpeakerVolume(300);
  EXPECT_EQ(w->GetSpeakerVolume(), 300);  // kept whatever the device said
  if (result == 0) {
    EXPECT_NEAR(w->_speakerGain, 4.298f, 1e-3);
  }
  EXPECT_EQ(w->Initialize(), w);  // again: only the cached fields reset
  EXPECT_EQ(w->_speakerVolume, -1);
  EXPECT_EQ(w->Terminate(), 1);
  EXPECT_EQ(w->_vePtr, nullptr);
  EXPECT_EQ(w->Base, nullptr);
  ZELVoiceEngineFree(w);
}

// A call of the harness's account on the real engine.
class CallMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent_.Start(AgentSettings{}));
    ZELCallMediaInstall();
    call_ = agent_.NewCall();
    ASSERT_TRUE(call_.IsSet());
  }
  void TearDown() override {
    if (call_.IsSet()) SIPWaitMediaThreads(call_, 5000);
    call_ = SIPTransactionPtr();
    ZELCallMediaUninstall();
    agent_.Stop();
  }
  AgentHarness agent_;
  SIPTransactionPtr call_;
};

int BoundUdp(int port) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    closesocket(s);
    return -1;
  }
  return s;
}

TEST_F(CallMediaTest, PortsWithinTheRange) {
  // Any port: even, below 65535.
  SIPSetRTPPortRange(call_, 0, 0);
  ASSERT_TRUE(SIPSetRTP(call_, "127.0.0.1"));
  int rtp = 0, rtcp = 0;
  SIPGetRTPPorts(call_, &rtp, &rtcp);
  EXPECT_EQ(rtp % 2, 0);
  EXPECT_GT(rtp, 1024);
  EXPECT_LT(rtp, 65535);
  EXPECT_EQ(rtcp, rtp + 1);
  EXPECT_NE(call_->Media.Ssrc, 0u);
  EXPECT_NE(call_->Media.Cname[0], '\0');

  // An odd start tries the next even port; a busy port moves on to the next one in range.
  const int base = (PeerFreePort(SOCK_DGRAM) & ~1) + 10;
  SIPTransactionPtr second = agent_.NewCall();
  SIPSetRTPPortRange(second, base + 1, base + 10);
  ASSERT_TRUE(SIPSetRTP(second, "127.0.0.1"));
  SIPGetRTPPorts(second, &rtp, &rtcp);
  EXPECT_EQ(rtp, base + 2);

  const int busy = BoundUdp(base + 20);
  ASSERT_GE(busy, 0);
  SIPTransactionPtr third = agent_.NewCall();
  SIPSetRTPPortRange(third, base + 20, base + 30);
  ASSERT_TRUE(SIPSetRTP(third, "127.0.0.1"));
  SIPGetRTPPorts(third, &rtp, &rtcp);
  EXPECT_EQ(rtp, base + 22);
  EXPECT_TRUE(agent_.Logged("RTPAllocatePortRange: [SET PORTS FAILED]"));

  // A range whose only port is busy fails.
  SIPTransactionPtr fourth = agent_.NewCall();
  SIPSetRTPPortRange(fourth, base + 20, base + 20);
  EXPECT_FALSE(SIPSetRTP(fourth, "127.0.0.1"));
  EXPECT_TRUE(agent_.Logged("RTPAllocatePortRange: [INVALID RANGE]"));
  closesocket(busy);
  for (auto& t : {second, third, fourth}) SIPDestroyTransaction(t);
}

TEST_F(CallMediaTest, ConnectionAddressFromSettingAndStun) {
  SIPAccount* account = SIPGetRootAccount(call_.get());
  struct Row {
    const char* sdpAddress;
    const char* stun;
    const char* expected;
  };
  for (const Row& row : {Row{"", "", "127.0.0.1"}, Row{"192.0.2.7", "", "192.0.2.7"},
                         Row{"192.0.2.7", "198.51.100.9", "198.51.100.9"}}) {
    std::snprintf(account->SDPAddress, sizeof account->SDPAddress, "%s", row.sdpAddress);
    std::snprintf(account->PublicAddress, sizeof account->PublicAddress, "%s", row.stun);
    ASSERT_TRUE(SIPSetRTP(call_, "127.0.0.1"));
    std::string sdp;
    ASSERT_TRUE(SIPPrepareLocalSDP(&sdp, 1, call_));
    EXPECT_NE(sdp.find(std::string("c=IN IP4 ") + row.expected + "\r\n"), std::string::npos) << sdp;
  }
  account->SDPAddress[0] = account->PublicAddress[0] = '\0';
}

TEST_F(CallMediaTest, SessionChangeAndTelephoneEvents) {
  ASSERT_TRUE(SIPSetRTP(call_, "127.0.0.1"));
  SIPAccount* account = SIPGetRootAccount(call_.get());
  const int accountType = account->DTMFType;
  account->DTMFType = 0;
  auto sdp = [](const char* address, int port, const char* extra) {
    return std::string("v=0\r\no=- 1 1 IN IP4 ") + address + "\r\ns=-\r\nc=IN IP4 " + address + "\r\nt=0 0\r\nm=audio " +
           std::to_string(port) + " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n" + extra;
  };
  struct Row {
    std::string text;
    BOOL changed;
    int dtmfType;
    int dtmfPayload;  // -1: the account's
  };
  const Row rows[] = {
      {sdp("127.0.0.1", 40000, "a=rtpmap:101 telephone-event/8000\r\n"), 1, 2, 101},
      {sdp("127.0.0.1", 40000, "a=rtpmap:101 Telephone-Event/8000\r\n"), 0, 2, 101},  // same destination
      {sdp("127.0.0.1", 40002, ""), 1, 1, -1},                                          // new port
      {sdp("0.0.0.0", 40008, ""), 0, 1, -1},                                            // hold never changes
  };
  CallMedia* media = SIPCallMediaOf(call_);
  for (const Row& row : rows) {
    ASSERT_TRUE(SIPParseSDP(&call_->OfferSDP, row.text.c_str()));
    EXPECT_EQ(SIPSessionHasChanged(SIP_SDP_SOURCE_REMOTE, call_), row.changed) << row.text;
    if (row.changed) SIPCopySDPBySource(SIP_SDP_SOURCE_REMOTE, &media->currentMediaSdp, call_);
    EXPECT_EQ(call_->Media.DtmfType, row.dtmfType) << row.text;
    EXPECT_EQ(call_->Media.DtmfPayload, row.dtmfPayload == -1 ? account->DTMFPayload : row.dtmfPayload) << row.text;
  }
  CodecInst event{};
  ASSERT_EQ(SIPFindCallCodec(&call_->Media, "telephone-event", &event), 1);
  EXPECT_EQ(event.pltype, 101);
  account->DTMFType = accountType;
}

TEST_F(CallMediaTest, FinalizeTwiceCountsOnce) {
  ASSERT_TRUE(SIPSetRTP(call_, "127.0.0.1"));
  const LONG before = SIPVoiceEngineInitializedCount();
  CallMedia* media = SIPCallMediaOf(call_);
  EXPECT_EQ(SIPVoiceEngineFinalize(&call_->Media.VoiceEngine, media), 1);
  EXPECT_EQ(SIPVoiceEngineFinalize(&call_->Media.VoiceEngine, media), 1);
  EXPECT_EQ(SIPVoiceEngineInitializedCount(), before - 1);
  EXPECT_TRUE(agent_.Logged("Finalize: Not initialized..."));
}

}  // namespace

namespace {

// A UDP socket on 127.0.0.1 that stands for the peer's RTP port.
struct RtpSink {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  int port = 0;
  RtpSink() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
  }
  ~RtpSink() { closesocket(s); }
  // Packets that arrive within the time.
  int Receive(int milliseconds) {
    int count = 0;
    const DWORD until = GetTickCount() + static_cast<DWORD>(milliseconds);
    char buffer[2048];
    while (static_cast<LONG>(until - GetTickCount()) > 0) {
      timeval wait{0, 20000};
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(s, &readable);
      if (select(s + 1, &readable, nullptr, nullptr, &wait) > 0 && recv(s, buffer, sizeof buffer, 0) > 0) ++count;
    }
    return count;
  }
  // Whether a telephone-event packet of the payload type for the key arrives within the time.
  bool ReceiveKey(int payloadType, int key, int milliseconds) {
    const DWORD until = GetTickCount() + static_cast<DWORD>(milliseconds);
    unsigned char packet[2048];
    while (static_cast<LONG>(until - GetTickCount()) > 0) {
      timeval wait{0, 20000};
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(s, &readable);
      if (select(s + 1, &readable, nullptr, nullptr, &wait) <= 0) continue;
      const int length = static_cast<int>(recv(s, reinterpret_cast<char*>(packet), sizeof packet, 0));
      if (length == 16 && (packet[1] & 0x7F) == payloadType && packet[12] == key) return true;
    }
    return false;
  }
  // Whether `wanted` packets arrive within the time (a loaded machine delays a stream's start).
  bool ReceiveAtLeast(int wanted, int milliseconds) {
    int count = 0;
    const DWORD until = GetTickCount() + static_cast<DWORD>(milliseconds);
    while (count < wanted && static_cast<LONG>(until - GetTickCount()) > 0) count += Receive(20);
    return count >= wanted;
  }
};

std::string PeerSdp(int port) {
  return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + std::to_string(port) +
         " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
}

}  // namespace

// The call is answered, and its media thread started, before the channel sends (its capture device
// opens first; seconds on a busy machine): a key the page sends meanwhile goes out once the channel
// sends. (The channel refused it, and the page's first key was lost.) Here the media thread waits
// for the call's media lock, which the test holds.
TEST_F(CallMediaTest, AKeySentWhileTheMediaStartsGoesOutOnceTheChannelSends) {
  RtpSink peer;
  ASSERT_TRUE(SIPSetRTP(call_, "127.0.0.1"));
  SIPAccount* account = SIPGetRootAccount(call_.get());
  const int accountType = account->DTMFType;
  account->DTMFType = 2;  // RFC 2833 events
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                          std::to_string(peer.port) +
                          " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
  ASSERT_TRUE(SIPParseSDP(&call_->OfferSDP, sdp.c_str()));
  ASSERT_TRUE(SIPMatchSDPCodecs(&call_->OfferSDP, -1, 0, call_.get()));
  CallMedia* media = SIPCallMediaOf(call_);
  media->focus = 1;
  EXPECT_FALSE(sipagent::MediaSendKey(call_, 3, 1));  // no media started: not kept for a later start
  LockRecord(&media->mediaLock);
  ASSERT_TRUE(SIPSessionStart(call_, SIP_SDP_SOURCE_REMOTE));
  for (int i = 0; i < 3000 && media->mediaWaiters.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(sipagent::MediaIsStreaming(call_));  // what the page's SendDTMF asks first
  EXPECT_EQ(call_->Media.DtmfType, 2);
  EXPECT_TRUE(sipagent::MediaSendKey(call_, 5, 1));
  EXPECT_TRUE(sipagent::MediaSendKey(call_, 9, 1));
  UnlockRecord(&media->mediaLock);
  EXPECT_TRUE(peer.ReceiveKey(101, 5, 30000)) << agent_.LogTail(40);
  EXPECT_TRUE(peer.ReceiveKey(101, 9, 30000)) << agent_.LogTail(40);  // after it, in order
  // Once the channel sends, a key goes straight out.
  EXPECT_TRUE(sipagent::MediaSendKey(call_, 1, 1));
  EXPECT_TRUE(peer.ReceiveKey(101, 1, 30000));

  SIPSetTransactionEndReason(SIP_END_FINALIZED, 0, call_);
  SIPSessionSignalToTerminate(call_);
  ASSERT_TRUE(SIPWaitMediaThreads(call_, 30000));
  account->DTMFType = accountType;
}

TEST_F(CallMediaTest, OffersSettleOnlyOnCodecsTheEngineRuns) {
  ASSERT_TRUE(SIPSetRTP(call_, "127.0.0.1"));
  VOICEENGINE* engine = call_->Media.VoiceEngine.Wrapper;
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(engine->Codec, nullptr);
  // Every codec the engine lists, as a page that asks for all of them would have it.
  SIPCallMedia& media = call_->Media;
  media.CodecCount = 0;
  for (int i = 0; i < engine->Codec->NumOfCodecs() && media.CodecCount < SIP_MAX_CALL_CODECS; ++i) {
    CodecInst codec{};
    ASSERT_EQ(engine->Codec->GetCodec(i, &codec), 0);
    EXPECT_STRCASENE(codec.plname, "iLBC");
    media.Codecs[media.CodecCount++] = codec;
  }
  CodecInst* found = nullptr;
  EXPECT_EQ(SIPFindCodec(engine, "iLBC", 8000, &found), 0);

  const std::string offer =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 97 0\r\n"
      "a=rtpmap:97 iLBC/8000\r\na=fmtp:97 mode=20\r\na=rtpmap:0 PCMU/8000\r\n";
  ASSERT_TRUE(SIPParseSDP(&call_->OfferSDP, offer.c_str()));
  ASSERT_TRUE(SIPMatchSDPCodecs(&call_->OfferSDP, -1, 0, call_.get()));
  EXPECT_STREQ(media.VoiceEngine.Codec.plname, "PCMU");
  EXPECT_EQ(media.VoiceEngine.Codec.pltype, 0);
}

TEST_F(CallMediaTest, NewDestinationHandsTheChannelToANewThread) {
  RtpSink first, second;
  ASSERT_TRUE(SIPSetRTP(call_, "127.0.0.1"));
  ASSERT_TRUE(SIPParseSDP(&call_->OfferSDP, PeerSdp(first.port).c_str()));
  ASSERT_TRUE(SIPMatchSDPCodecs(&call_->OfferSDP, -1, 0, call_.get()));
  SIPCallMediaOf(call_)->focus = 1;
  ASSERT_TRUE(SIPSessionStart(call_, SIP_SDP_SOURCE_REMOTE));
  EXPECT_TRUE(first.ReceiveAtLeast(11, 6000)) << agent_.LogTail(40);
  // The same destination again starts nothing.
  EXPECT_TRUE(SIPSessionStart(call_, SIP_SDP_SOURCE_REMOTE));
  EXPECT_TRUE(agent_.Logged("SIPSessionStart: [UNCHANGED]"));

  ASSERT_TRUE(SIPParseSDP(&call_->OfferSDP, PeerSdp(second.port).c_str()));
  ASSERT_TRUE(SIPSessionStart(call_, SIP_SDP_SOURCE_REMOTE));
  EXPECT_TRUE(second.ReceiveAtLeast(11, 6000));
  first.Receive(200);  // what was under way
  EXPECT_EQ(first.Receive(500), 0);
  char address[64] = {};
  int port = 0;
  ASSERT_EQ(SIPVOICEENGINE::GetSendDestination(&call_->Media.VoiceEngine, address, &port, nullptr, nullptr), 0);
  EXPECT_EQ(port, second.port);
  EXPECT_EQ(agent_.Count("ZELOnStopRTPMedia"), 1);  // the first thread's loop ended

  // The call ends: the channel goes with the last thread.
  SIPSetTransactionEndReason(SIP_END_FINALIZED, 0, call_);
  SIPSessionSignalToTerminate(call_);
  ASSERT_TRUE(SIPWaitMediaThreads(call_, 5000));
  EXPECT_EQ(agent_.Count("ZELOnStopRTPMedia"), 2);
  EXPECT_EQ(call_->Media.VoiceEngine.Channel, -1);
  EXPECT_EQ(SIPCallMediaOf(call_)->mediaActive.load(), 0);
  EXPECT_EQ(agent_.Count("ZELOnSIPError"), 0);
}

// FinalizeSession asks the media thread to stop, and the answer to its BYE may come before the thread
// has left its loop: the end event still waits for the thread, which raises its stop events first.
TEST_F(CallMediaTest, AnEndRightAfterTheStopSignalWaitsForTheMediaThread) {
  RtpSink peer;
  call_->Type = SIP_TYPE_INVITE_CLIENT;
  ASSERT_TRUE(SIPSetRTP(call_, "127.0.0.1"));
  ASSERT_TRUE(SIPParseSDP(&call_->OfferSDP, PeerSdp(peer.port).c_str()));
  ASSERT_TRUE(SIPMatchSDPCodecs(&call_->OfferSDP, -1, 0, call_.get()));
  ASSERT_TRUE(SIPSessionStart(call_, SIP_SDP_SOURCE_REMOTE));
  ASSERT_TRUE(peer.ReceiveAtLeast(11, 6000)) << agent_.LogTail(40);

  SIPSetTransactionEndReason(SIP_END_FINALIZED, 0, call_);
  SIPSessionSignalToTerminate(call_);
  EXPECT_EQ(ZELInvokeSIPDestroyTransactionEvent(call_, nullptr), ZELACTION_IGNORE);  // held back
  ASSERT_TRUE(SIPWaitMediaThreads(call_, 5000));
  const std::vector<std::string> names = agent_.EventNames();
  const auto stop = std::find(names.begin(), names.end(), "ZELOnStopRTPMedia");
  const auto end = std::find(names.begin(), names.end(), "ZELOnSIPInviteFinalized");
  ASSERT_NE(end, names.end()) << agent_.LogTail(40);
  EXPECT_LT(stop, end);
}

TEST_F(CallMediaTest, MediaThreadErrorsTearDownCleanly) {
  RtpSink peer;
  struct Row {
    const char* name;
    INT32 error;
  };
  for (const Row& row : {Row{"already registered", 901}, Row{"codec refused", 904}}) {
    SCOPED_TRACE(row.name);
    SIPTransactionPtr call = agent_.NewCall();
    ASSERT_TRUE(SIPSetRTP(call, "127.0.0.1"));
    ASSERT_TRUE(SIPParseSDP(&call->OfferSDP, PeerSdp(peer.port).c_str()));
    ASSERT_TRUE(SIPMatchSDPCodecs(&call->OfferSDP, -1, 0, call.get()));
    if (row.error == 901) {
      ASSERT_TRUE(ZELVERegister(call, 1));
    }
    if (row.error == 904) call->Media.VoiceEngine.Codec.pacsize = 123;  // no PCMU packet has that size
    const int stops = agent_.Count("ZELOnStopRTPMedia");
    ASSERT_TRUE(SIPSessionStart(call, SIP_SDP_SOURCE_REMOTE));
    ASSERT_TRUE(SIPWaitMediaThreads(call, 5000));
    EXPECT_EQ(call->LastError, row.error);
    EXPECT_EQ(agent_.Count("ZELOnStopRTPMedia"), stops);  // the loop never ran
    EXPECT_EQ(call->Media.VoiceEngine.Sending, 0);
    EXPECT_EQ(call->Media.VoiceEngine.Receiving, 0);
    EXPECT_EQ(SIPCallMediaOf(call)->mediaActive.load(), 0);
    EXPECT_EQ(SIPCallMediaOf(call)->mediaWaiters.load(), 0);
    if (row.error == 901) ZELVERegister(call, 0);
    EXPECT_EQ(ZELVEActivityCount(SIPCallContainer(call)), 0);
    SIPDestroyTransaction(call);
  }
}

TEST_F(CallMediaTest, EndEventWaitsForTheMediaThread) {
  RtpSink peer;
  ASSERT_TRUE(SIPSetRTP(call_, "127.0.0.1"));
  ASSERT_TRUE(SIPParseSDP(&call_->OfferSDP, PeerSdp(peer.port).c_str()));
  ASSERT_TRUE(SIPMatchSDPCodecs(&call_->OfferSDP, -1, 0, call_.get()));
  ASSERT_TRUE(SIPSessionStart(call_, SIP_SDP_SOURCE_REMOTE));
  ASSERT_TRUE(peer.ReceiveAtLeast(5, 6000)) << agent_.LogTail(40);

  // A hang-up asks the media thread to stop, and the answer to the BYE raises the end event at once:
  // the event waits while the thread tears the media down.
  SIPSetTransactionEndReason(SIP_END_FINALIZED, 0, call_);
  SIPSessionSignalToTerminate(call_);
  EXPECT_EQ(ZELInvokeSIPDestroyTransactionEvent(call_, "ZELOnSIPInviteFinalized"), ZELACTION_IGNORE);
  EXPECT_EQ(agent_.Count("ZELOnSIPInviteFinalized"), 0);
  EXPECT_TRUE(SIPIsValidTransaction(call_));

  // The thread raises it once it has stopped, after the media's stop event, and the call goes.
  ASSERT_TRUE(SIPWaitMediaThreads(call_, 5000));
  const std::vector<std::string> names = agent_.EventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "ZELOnSIPInviteFinalized"), 1);
  EXPECT_LT(std::find(names.begin(), names.end(), "ZELOnStopRTPMedia"),
            std::find(names.begin(), names.end(), "ZELOnSIPInviteFinalized"));
  EXPECT_FALSE(SIPIsValidTransaction(call_));
  EXPECT_EQ(call_->Media.VoiceEngine.Channel, -1);
}

// A media start that gets the call only after the call ended (it waited for the lock while the older
// thread stopped for the end) starts nothing and releases the channel.
TEST_F(CallMediaTest, StartGrantedAfterTheEndStartsNothing) {
  RtpSink peer;
  ASSERT_TRUE(SIPSetRTP(call_, "127.0.0.1"));
  ASSERT_TRUE(SIPParseSDP(&call_->OfferSDP, PeerSdp(peer.port).c_str()));
  ASSERT_TRUE(SIPMatchSDPCodecs(&call_->OfferSDP, -1, 0, call_.get()));
  SIPSetTransactionEndReason(SIP_END_FINALIZED, 0, call_);
  ASSERT_TRUE(SIPSessionStart(call_, SIP_SDP_SOURCE_REMOTE));
  ASSERT_TRUE(SIPWaitMediaThreads(call_, 5000));
  EXPECT_EQ(peer.Receive(300), 0);
  EXPECT_EQ(agent_.Count("ZELOnPlayRTPMedia"), 0);
  EXPECT_EQ(call_->Media.VoiceEngine.Channel, -1);
  EXPECT_EQ(SIPCallMediaOf(call_)->mediaWaiters.load(), 0);
  EXPECT_EQ(SIPCallMediaOf(call_)->mediaRunning.load(), 0);
}

namespace {

// What the end of the process finds once the program's exit steps ran. Made before the engine, so
// it is destroyed after the engine's own end step and before the objects made earlier.
struct ExitWitness {
  CallMedia* media = nullptr;
  VOICEENGINE* engine = nullptr;
  ~ExitWitness() {
    const bool stopped = media != nullptr && media->threads.load() == 0 && engine != nullptr && engine->_vePtr == nullptr;
    // The process ends here, before the environment would remove the file device's folder.
    const std::string setting = std::getenv("ZELCC_AUDIO") != nullptr ? std::getenv("ZELCC_AUDIO") : "";
    const size_t slash = setting.find('/');
    const size_t end = setting.find("/in.wav");
    if (slash != std::string::npos && end != std::string::npos) {
      std::error_code ignored;
      std::filesystem::remove_all(setting.substr(slash, end - slash), ignored);
    }
    std::fflush(nullptr);
    std::_Exit(stopped ? 0 : 3);
  }
};

}  // namespace

// The program ends in the middle of a call: its exit ends the call's media thread and stops the
// engine's threads before static objects are destroyed (a thread left running then worked on freed
// memory: the audio layer's client set).
TEST_F(CallMediaTest, ExitDuringACallStopsTheMediaFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static ExitWitness witness;
        RtpSink peer;
        if (!SIPSetRTP(call_, "127.0.0.1") || !SIPParseSDP(&call_->OfferSDP, PeerSdp(peer.port).c_str()) ||
            !SIPMatchSDPCodecs(&call_->OfferSDP, -1, 0, call_.get()) ||
            !SIPSessionStart(call_, SIP_SDP_SOURCE_REMOTE) || !peer.ReceiveAtLeast(5, 6000)) {
          std::_Exit(4);
        }
        witness.media = SIPCallMediaOf(call_);
        witness.engine = call_->Media.VoiceEngine.Wrapper;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
