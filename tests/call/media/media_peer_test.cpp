// Calls between the agent and baresip carrying real audio: the agent's file device plays 440 Hz and
// records what the agent plays out; baresip plays 1 kHz from a file and records what it hears. Each
// side must hear the other's tone, the focus and hold gating must silence the call, and the end
// event must follow the media thread's stop. sipp offers one codec per call and plays a PCMU stream
// from a capture file: the agent answers each codec on an even port of the call's range.
#include <gtest/gtest.h>
#include <platform/sockets.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "call/agent/members.h"
#include "call/agent_harness.h"
#include "call/baresip_peer.h"
#include "call/call_peer_support.h"
#include "call/media/callmedia.h"
#include "call/media/tone.h"
#include "platform/audio_file_device.h"

namespace {

// The agent's audio device for the whole process (the engine opens it once). Each capture start
// plays the tone from its beginning and decodes the file anew, which takes the longer the longer
// the tone is (seconds for two minutes under the thread sanitizer): 20 s outlast any one stream.
wavtest::FileDevice* g_device = nullptr;
class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_device = new wavtest::FileDevice(Tone(16000, 440, 20)); }
  void TearDown() override {
    delete g_device;
    g_device = nullptr;
  }
};
const auto* const kDeviceEnvironment = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);

// The first channel's 16-bit samples of a WAV file that may still be growing (the sizes in its
// header are not trusted).
std::vector<int16_t> Samples(const std::string& path, int* rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44) return {};
  uint32_t r = 0;
  uint16_t channels = 1;
  std::memcpy(&r, &bytes[24], 4);
  std::memcpy(&channels, &bytes[22], 2);
  *rate = static_cast<int>(r);
  channels = std::max<uint16_t>(channels, 1);
  std::vector<int16_t> samples((bytes.size() - 44) / 2 / channels);
  for (size_t i = 0; i < samples.size(); ++i) std::memcpy(&samples[i], &bytes[44 + i * 2 * channels], 2);
  return samples;
}

// Amplitude of one frequency (Goertzel) over `n` samples from `from`.
double Goertzel(const std::vector<int16_t>& s, size_t from, size_t n, int rate, double hz) {
  if (n == 0 || rate == 0 || from + n > s.size()) return 0;
  const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < from + n; ++i) {
    const double s0 = s[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / static_cast<double>(n);
}

// Over the last `seconds` of the samples.
double ToneLevel(const std::vector<int16_t>& s, int rate, double hz, double seconds) {
  const size_t n = std::min(s.size(), static_cast<size_t>(rate * seconds));
  return Goertzel(s, s.size() - n, n, rate, hz);
}

// The recording as a string of 250-ms windows: 'T' where the tone is there, '.' where it is not.
std::string TonePattern(const std::vector<int16_t>& s, int rate, double hz, double threshold) {
  std::string pattern;
  const size_t window = static_cast<size_t>(rate / 4);
  for (size_t at = 0; rate > 0 && at + window <= s.size(); at += window) {
    pattern += Goertzel(s, at, window, rate, hz) > threshold ? 'T' : '.';
  }
  return pattern;
}

// baresip's recordings of what it heard (one file per stream start), oldest first.
std::vector<std::string> HeardByPeer(const BaresipPeer& peer) {
  std::vector<std::string> found;
  DIR* dir = opendir(peer.Folder().c_str());
  while (dirent* e = dir != nullptr ? readdir(dir) : nullptr) {
    const std::string name = e->d_name;
    if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0) found.push_back(peer.Folder() + "/" + name);
  }
  if (dir != nullptr) closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

// What the agent played out during the last second: the peer's 1 kHz, and none of its own 440 Hz.
void ExpectAgentHears(bool tone) {
  int rate = 0;
  const std::vector<int16_t> played = Samples(g_device->out, &rate);
  const double heard = ToneLevel(played, rate, 1000, 1.0), own = ToneLevel(played, rate, 440, 1.0);
  if (tone) {
    EXPECT_GT(heard, 1000) << "1 kHz: " << heard;
    EXPECT_LT(own, heard / 10) << "440 Hz: " << own;
  } else {
    EXPECT_LT(heard, 50) << "1 kHz: " << heard;
  }
}

// What baresip heard, once its recording is complete: the agent's tone and never its own. (Its
// recording ends with the first re-INVITE of the call, so the hold is checked on the agent's side.)
void ExpectPeerHeardTone(const BaresipPeer& peer) {
  std::string pattern, other;
  for (const std::string& file : HeardByPeer(peer)) {
    int rate = 0;
    const std::vector<int16_t> heard = Samples(file, &rate);
    pattern += TonePattern(heard, rate, 440, 300) + "|";
    other += TonePattern(heard, rate, 1000, 300);
  }
  EXPECT_NE(pattern.find("TTTT"), std::string::npos) << pattern;
  EXPECT_EQ(other.find('T'), std::string::npos) << other;  // never its own tone
}

class MediaPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PeerProgramInstalled(kBaresip)) GTEST_SKIP() << "baresip (package baresip-core) is not installed";
    tone_ = peerTone_.path + "/tone1k.wav";
    ASSERT_TRUE(wavtest::WriteWav(tone_, Tone(8000, 1000, 120)));
    ASSERT_TRUE(bob_.Start(false, tone_)) << bob_.Log();
    AgentSettings settings;
    settings.serverPort = bob_.SipPort();
    ASSERT_TRUE(agent_.Start(settings));
    ZELCallMediaInstall();
    // The calls measure the audio path, not the analog gain control: on the file device it keeps
    // lowering the steady tone's level for seconds, further the slower the process runs (under the
    // thread sanitizer below what the peer's recording is judged by).
    SIPSetMicrophoneAGC(0);
  }
  void TearDown() override {
    SIPSetMicrophoneAGC(1);
    ZELCallMediaUninstall();
    agent_.Stop();
  }
  std::string Logs() { return agent_.LogTail(60) + "\n--- baresip\n" + bob_.Log(); }

  // The call carries the peer's tone; unfocused it is held and silent; focused again it carries it.
  void CheckAudioAndGating(const SIPTransactionPtr& call) {
    // Both directions stream (the loop reports them after a second), then a second and a half of it.
    ASSERT_TRUE(agent_.Pump([&] { return agent_.Count("ZELOnRTPStartStreaming") == 2; }, 10000)) << Logs();
    agent_.Idle(1500);
    ExpectAgentHears(true);

    SIPFocusCall(call, 0);  // the call loses the focus: held, and silent both ways
    ASSERT_TRUE(agent_.Pump([&] { return call->LocalHold == 1; }, 8000)) << Logs();
    agent_.Idle(2500);
    ExpectAgentHears(false);

    SIPFocusCall(call, 1);
    ASSERT_TRUE(agent_.Pump([&] { return call->LocalHold == 0; }, 8000)) << Logs();
    agent_.Idle(2500);
    ExpectAgentHears(true);
  }
  void CheckEndAfterMedia(const SIPTransactionPtr& call) {
    ASSERT_TRUE(agent_.WaitEvent("ZELOnSIPInviteFinalized", 1, 8000)) << Logs();
    EXPECT_TRUE(SIPWaitMediaThreads(call, 5000));
    const std::vector<std::string> names = agent_.EventNames();
    const auto stop = std::find(names.begin(), names.end(), "ZELOnStopRTPMedia");
    const auto end = std::find(names.begin(), names.end(), "ZELOnSIPInviteFinalized");
    EXPECT_TRUE(stop < end) << Logs();
    EXPECT_EQ(agent_.Count("ZELOnRTPStopStreaming"), 2);
    EXPECT_EQ(agent_.Count("ZELOnSIPError"), 0) << Logs();
    EXPECT_EQ(call->Media.VoiceEngine.Channel, -1);  // deleted with the call's end
    ASSERT_TRUE(WaitPeer(agent_, bob_, "CALL_CLOSED", 1)) << Logs();  // its recording is complete
    agent_.Idle(300);
    ExpectPeerHeardTone(bob_);
  }

  PeerFolder peerTone_;
  std::string tone_;
  BaresipPeer bob_;
  AgentHarness agent_;
};

TEST_F(MediaPeer, AgentCallsBaresip) {
  SIPTransactionPtr call = agent_.NewCall();
  SIPFocusCall(call, 1);
  ASSERT_EQ(SIPMemberInvite(call, bob_.Uri().c_str()), ZELERROR_NOERROR);
  ASSERT_TRUE(agent_.WaitEvent("ZELOnAcceptSIPInvite", 1, 8000)) << Logs();
  CheckAudioAndGating(call);
  EXPECT_EQ(SIPMemberFinalizeSession(call, 0), ZELERROR_NOERROR);
  CheckEndAfterMedia(call);
}

TEST_F(MediaPeer, BaresipCallsAgent) {
  ASSERT_TRUE(bob_.Command("dial", "sip:alice@127.0.0.1:" + std::to_string(agent_.LocalPort())));
  ASSERT_TRUE(agent_.WaitEvent("ZELOnSIPInvite", 1, 8000)) << Logs();
  SIPTransactionPtr call;
  for (const AgentEvent& e : agent_.Events()) {
    if (e.name == "ZELOnSIPInvite") call = e.transaction;
  }
  SIPFocusCall(call, 1);
  EXPECT_EQ(SIPMemberAcceptInvite(call), ZELERROR_NOERROR);
  ASSERT_TRUE(WaitPeer(agent_, bob_, "CALL_ESTABLISHED", 1)) << Logs();
  CheckAudioAndGating(call);
  ASSERT_TRUE(bob_.Command("hangup"));
  CheckEndAfterMedia(call);
}

// ---- Codec offers from sipp ----

void Put16(std::string* out, unsigned value) {
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value & 0xFF));
}

void Put32(std::string* out, unsigned value) {
  Put16(out, value >> 16);
  Put16(out, value & 0xFFFF);
}

void PutLittle32(std::string* out, unsigned value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A capture file of one PCMU stream, 20 ms per packet, from 127.0.0.1:6000 to 127.0.0.1:6002: the
// payload is what ffmpeg encodes from a 1 kHz sine. Empty when ffmpeg fails.
std::string PcmuCapture(const std::string& folder, int seconds) {
  const std::string ulaw = folder + "/tone.ul";
  const std::string command = "ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=8000:duration=" +
                              std::to_string(seconds) + " -ac 1 -f mulaw " + ulaw;
  if (std::system(command.c_str()) != 0) return "";
  const std::string payload = PeerReadFile(ulaw);
  std::string file;
  // Magic, version 2.4, zone, accuracy, snap length, Ethernet.
  for (unsigned v : {0xA1B2C3D4u, 0x00040002u, 0u, 0u, 65535u, 1u}) PutLittle32(&file, v);
  for (size_t at = 0, n = 0; at + 160 <= payload.size(); at += 160, ++n) {
    std::string packet(12, '\0');  // Ethernet: no addresses needed
    Put16(&packet, 0x0800);
    const unsigned udpLength = 8 + 12 + 160;
    Put16(&packet, 0x4500);  // IPv4
    Put16(&packet, 20 + udpLength);
    Put32(&packet, 0);
    Put16(&packet, 0x4011);  // TTL 64, UDP
    Put16(&packet, 0);
    Put32(&packet, 0x7F000001);
    Put32(&packet, 0x7F000001);
    Put16(&packet, 6000);
    Put16(&packet, 6002);
    Put16(&packet, udpLength);
    Put16(&packet, 0);
    Put16(&packet, n == 0 ? 0x8080 : 0x8000);  // version 2, marker on the first, payload type 0
    Put16(&packet, static_cast<unsigned>(n));
    Put32(&packet, static_cast<unsigned>(n * 160));
    Put32(&packet, 0x1234ABCD);
    packet += payload.substr(at, 160);
    const unsigned micros = static_cast<unsigned>(n * 20000);
    for (unsigned v : {micros / 1000000, micros % 1000000, static_cast<unsigned>(packet.size()),
                       static_cast<unsigned>(packet.size())}) {
      PutLittle32(&file, v);
    }
    file += packet;
  }
  return file;
}

// The port and formats of the m= line of the agent's 200 answer to the INVITE; false without one.
bool AnsweredMedia(const AgentHarness& agent, int* port, std::string* formats) {
  for (const std::string& text : SentStarting(agent, "SIP/2.0 200")) {
    const size_t at = text.find("m=audio ");
    if (text.find("INVITE") == std::string::npos || at == std::string::npos) continue;
    const std::string line = text.substr(at, text.find_first_of("\r\n", at) - at);
    char proto[32] = {};
    int consumed = 0;
    if (std::sscanf(line.c_str(), "m=audio %d %31s %n", port, proto, &consumed) < 2 ||
        std::string(proto) != "RTP/AVP") {
      return false;
    }
    *formats = line.substr(static_cast<size_t>(consumed));
    return true;
  }
  return false;
}

struct CodecOffer {
  const char* name;
  const char* payload;  // offered payload type
  const char* rtpmap;   // its rtpmap value
  const char* answer;   // the formats the agent answers with
  bool hearsStream;     // the PCMU capture sipp plays is heard by the agent
};

// sipp offers one codec at a time; the agent, on the engine's codecs, answers with that codec on an
// even port of the call's range; the PCMU stream sipp plays from a capture reaches the speaker.
TEST(MediaSipp, EachOfferedCodecIsAnsweredAndPcmuIsHeard) {
  if (!PeerProgramInstalled(kSipp)) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  PeerFolder folder;
  const std::string capture = PcmuCapture(folder.path, 7);
  ASSERT_FALSE(capture.empty()) << "ffmpeg made no stream";
  ASSERT_TRUE(PeerWriteFile(folder.path + "/codec.pcap", capture));

  const std::vector<CodecOffer> offers = {
      {"PCMU", "0", "0 PCMU/8000", "0 101", true},
      {"PCMA", "8", "8 PCMA/8000", "8 101", false},
      {"G.722", "9", "9 G722/8000", "9 101", false},
      {"Opus", "111", "111 opus/48000/2", "111 101", false},
  };
  for (const CodecOffer& offer : offers) {
    SCOPED_TRACE(offer.name);
    const int sippPort = PeerFreePort(SOCK_DGRAM);
    AgentHarness agent;
    AgentSettings settings;
    settings.serverPort = sippPort;
    ASSERT_TRUE(agent.Start(settings));
    ZELCallMediaInstall();
    // The account takes its codecs from the engine, as a page's account does.
    SIPTransactionPtr account = agent.Account();
    account->Media.CodecCount = 0;
    ASSERT_TRUE(SIPSetRTP(account, nullptr));

    const int first = PeerFreePort(SOCK_DGRAM) & ~1;
    agent.OnEvent("ZELOnSIPInvite", [&](const AgentEvent& e) {
      SIPSetRTPPortRange(e.transaction, first, first + 20);
      SIPFocusCall(e.transaction, 1);
      return ZELACTION_CONTINUE;
    });
    PeerProcess sipp;
    std::vector<std::string> args =
        SippArguments(Scenario("codec_offer_uac.xml"), sippPort, false, "127.0.0.1:" + std::to_string(agent.LocalPort()));
    for (const std::string& extra : {std::string("-mi"), std::string("127.0.0.1"), std::string("-mp"),
                                     std::to_string(PeerFreePort(SOCK_DGRAM) & ~1), std::string("-key"),
                                     std::string("pt"), std::string(offer.payload), std::string("-key"),
                                     std::string("rtpmap"), std::string(offer.rtpmap), std::string("-d"),
                                     std::to_string(offer.hearsStream ? 6000 : 3000)}) {
      args.push_back(extra);
    }
    ASSERT_TRUE(sipp.Start(args, folder.path, folder.path + "/peer.log"));
    ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInvite", 1, 8000)) << folder.Log();
    SIPTransactionPtr call;
    for (const AgentEvent& e : agent.Events()) {
      if (e.name == "ZELOnSIPInvite") call = e.transaction;
    }
    EXPECT_EQ(SIPMemberAcceptInvite(call), ZELERROR_NOERROR);

    ASSERT_TRUE(agent.WaitEvent("ZELOnAcceptSIPInvite", 1, 8000)) << agent.LogTail(40) << folder.Log();
    int port = 0;
    std::string formats;
    ASSERT_TRUE(AnsweredMedia(agent, &port, &formats));
    EXPECT_EQ(formats, offer.answer);
    EXPECT_EQ(port % 2, 0) << port;
    EXPECT_TRUE(port >= first && port <= first + 20) << port << " outside " << first;
    if (offer.hearsStream) {
      // The capture plays from the ACK and the call lasts six seconds: starting the audio device can
      // take a good part of them (seconds under the thread sanitizer), so the stream is judged from
      // the first report of it, over the second half of the next one and a half seconds.
      ASSERT_TRUE(agent.Pump([&] { return agent.Count("ZELOnRTPStartStreaming") >= 1; }, 10000)) << agent.LogTail(40);
      agent.Idle(1500);
      ExpectAgentHears(true);
    }
    EXPECT_EQ(WaitForExit(agent, sipp, 20000), 0) << folder.Log();
    ASSERT_TRUE(agent.WaitEvent("ZELOnSIPInviteFinalized", 1, 8000)) << agent.LogTail(40);
    EXPECT_TRUE(SIPWaitMediaThreads(call, 5000));
    EXPECT_EQ(agent.Count("ZELOnSIPError"), 0) << agent.LogTail(40);
    ZELCallMediaUninstall();
    agent.Stop();
  }
}

}  // namespace
